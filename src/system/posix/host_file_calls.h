// The few file calls that Linux has beyond POSIX, behind one face: the
// POSIX file system uses these, and the build takes linux_file_calls.cpp on
// Linux and portable_file_calls.cpp elsewhere, whose fallbacks promise less
// but never more.
#pragma once

#include <cstdint>
#include <optional>

namespace celljet::platform::host {

// Sets the bytes [offset, offset + length) of the file aside on the disk
// without changing its length.  False when nothing is promised (no such
// call, not a regular file, no room: errno tells).
bool Allocate(int fd, uint64_t offset, uint64_t length);
// Gives room set aside past `length` back (best effort).
void Deallocate(int fd, uint64_t length, uint64_t end);
// Whether the open file is the root of a mount of its own; nullopt where
// the system cannot say.
std::optional<bool> IsMountRoot(int fd);
// Whether the system itself refuses to follow links in sticky directories
// anyone may write to unless the link is the follower's or the directory
// owner's (Linux's fs.protected_symlinks); true where it cannot be read.
bool ProtectsLinks();
// How far the system keeps a process from writing into someone else's file
// in a shared sticky directory (Linux's fs.protected_regular): 0 not at all,
// 1 in one anyone may write to, 2 also in one its group may write to.  1
// where it cannot be read.
int ProtectsRegular();
// open(2) flags for a directory that is only named relative to (O_PATH
// where the system has it: no read permission needed).
int DirectoryOpenFlags();
// fcntl(2) command that sets a lock of the open file description (Linux's
// OFD locks), or, elsewhere, of the process.
int SetLockCommand();

}  // namespace celljet::platform::host
