// What a replacement file takes over from the file it replaces.
//
// A worksheet is replaced by writing a new file beside it and renaming that
// over the old name.  The new file is created by the runner, mode 0600; for
// the rename to change nothing but the bytes it must first be given the old
// file's settings, and where it cannot be given those that decide who may
// read and write it, the worksheet's bytes go over the old file's own
// instead (platform/worksheet_file.h), and the new file stays the runner's
// alone.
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
// In this order, each step leaving the new file no more open than the
// runner's own 0600 file until the old file's access is whole on it:
//
//  1. every `user.*` extended attribute, with its value;
//  2. the file flags an owner may set (no-dump, no-atime, synchronous,
//     compression, no-copy-on-write, secure and undo deletion); never
//     immutable or append-only, nor flags that need further privileges;
//  3. owner and group, with fchown only where they differ from the new
//     file's (on a file system without owners, such as vfat, both show the
//     mount's owner and no chown is tried); where both cannot be set, the
//     group alone (a group the runner belongs to).  Without both the new
//     file cannot let the same people in, and nothing more is tried;
//  4. the old file's access ACL, which sets every permission bit at once;
//     or, where the old file has none, the removal of an access ACL the
//     new file inherited from the directory's default ACL;
//  5. the permission bits, with fchmod only where they differ (the set-id
//     bits among them).
//
// Returns true exactly when the new file now lets the same people read,
// write and run it as the old one does: owner, group and the mode bits
// (set-id bits included) equal the old file's, and its access ACL equals the
// old one's, or neither file has one (a file system without extended
// attributes, ENOTSUP, counts as no ACL).  Extended attributes and flags
// that fail are left out and do not count.  Whenever it returns false
// (settings that cannot be read or set, memory that runs out) the new file
// is put back to mode 0600 without an access ACL: the runner's alone, as it
// was made.  errno is unspecified on return.
[[nodiscard]] bool CarrySettings(int oldFd, int newFd) noexcept;

}  // namespace celljet::platform
