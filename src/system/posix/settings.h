// What a replacement file takes over from the file it replaces.
//
// A worksheet is replaced by writing a new file beside it and renaming that
// over the old name.  The new file is created by the runner, mode 0600; for
// the rename to change nothing but the bytes it must first be given the old
// file's settings, and where it cannot be given those that decide who may
// read and write it, the caller writes the old file in place instead.
//
// On Linux (linux_settings.cpp) the access ACL and the extended attributes
// are read and set with the *xattr calls, the file flags (chattr) with
// FS_IOC_GETFLAGS and FS_IOC_SETFLAGS.  No libacl: the access ACL is carried
// as the opaque value of its attribute.  Other POSIX systems
// (portable_settings.cpp) carry owner, group and mode only.
#pragma once

namespace celljet::platform {

// Gives the file open on `newFd` the settings of the file open on `oldFd`.
// Both are ordinary open descriptors (any access mode; not O_PATH), normally
// of two files in the same directory; `newFd` is the runner's fresh file,
// best still empty: copy-on-write and compression flags take effect only on
// data written after them.
//
// In this order, each step leaving the new file no more open than the old
// one (or than the runner's own 0600 file) at any moment:
//
//  1. every `user.*` extended attribute, with its value;
//  2. the file flags an owner may set (no-dump, no-atime, synchronous,
//     compression, no-copy-on-write, secure and undo deletion); never
//     immutable or append-only, nor flags that need further privileges;
//  3. owner and group, with fchown only where they differ from the new
//     file's (on a file system without owners, such as vfat, both show the
//     mount's owner and no chown is tried); where both cannot be set, the
//     group alone (a group the runner belongs to);
//  4. an access ACL the new file inherited from the directory's default ACL
//     is removed when the old file has none;
//  5. the permission bits, with fchmod only where they differ: set-user-ID
//     and set-group-ID only when the owner was reproduced, set-group-ID and
//     the group bits only when the group was (else the new file's group
//     would get them);
//  6. the old file's access ACL, when the group was reproduced (its
//     group-owner entry names the group).  Until then the group bits stay
//     clear, as the old file's group bits are the ACL's mask, which may
//     exceed the group-owner entry.
//
// Returns true exactly when the new file now lets the same people read,
// write and run it as the old one does: owner, group and the mode bits
// (set-id bits included) equal the old file's, and its access ACL equals the
// old one's, or neither file has one (a file system without extended
// attributes, ENOTSUP, counts as no ACL).  Extended attributes and flags
// that fail are left out and do not count.  False too where the old file's
// settings cannot be read (fstat, or its ACL, fails) or memory runs out:
// the caller then keeps the old file and writes its bytes in place.  A
// failing chown or chmod is not by itself false: what counts is what the
// new file shows in the end.  errno is unspecified on return.
[[nodiscard]] bool CarrySettings(int oldFd, int newFd) noexcept;

}  // namespace celljet::platform
