#include "system/posix/settings.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace celljet::platform {
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The flags an owner may set on a file of their own without further
// privileges; immutable and append-only (CAP_LINUX_IMMUTABLE) and data
// journalling (CAP_SYS_RESOURCE) are not among them.
constexpr int kOwnersFlags =
    FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOMP_FL | FS_NOCOW_FL;

// What reading an extended attribute found.  A file system without extended
// attributes (ENOTSUP) holds none.
enum class Found { kValue, kNone, kUnknown };

// Reads attribute `name` into `value`, again when it grew between asking
// its size and reading it.
Found ReadAttribute(int fd, const char* name, std::vector<char>& value) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return errno == ENODATA || errno == ENOTSUP ? Found::kNone : Found::kUnknown;
    value.resize(static_cast<std::size_t>(size) + 1);
    const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return Found::kValue;
    }
    if (errno == ENODATA) return Found::kNone;
    if (errno != ERANGE) return Found::kUnknown;
  }
  return Found::kUnknown;
}

// The names of the file's extended attributes, each ended by a NUL.
bool ListAttributes(int fd, std::vector<char>& names) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return false;
    names.resize(static_cast<std::size_t>(size) + 1);
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// Every user.* attribute the runner may read on the old file; one that
// cannot be read or set is left out.
void CarryUserAttributes(int oldFd, int newFd) {
  try {
    std::vector<char> names;
    std::vector<char> value;
    if (!ListAttributes(oldFd, names)) return;
    for (std::size_t at = 0; at < names.size();) {
      const char* name = names.data() + at;
      const std::size_t length = ::strnlen(name, names.size() - at);
      if (length == names.size() - at) break;  // not ended by a NUL
      at += length + 1;
      if (!std::string_view(name, length).starts_with("user.")) continue;
      if (ReadAttribute(oldFd, name, value) != Found::kValue) continue;
      static_cast<void>(::fsetxattr(newFd, name, value.data(), value.size(), 0));
    }
  } catch (const std::bad_alloc&) {
    // Attributes do not decide who may read the file: go on without them.
  }
}

void CarryFlags(int oldFd, int newFd) {
  int old = 0;
  int now = 0;
  if (::ioctl(oldFd, FS_IOC_GETFLAGS, &old) != 0 || ::ioctl(newFd, FS_IOC_GETFLAGS, &now) != 0) return;
  int wanted = (now & ~kOwnersFlags) | (old & kOwnersFlags);
  if (wanted != now) static_cast<void>(::ioctl(newFd, FS_IOC_SETFLAGS, &wanted));
}

// The new file back to the runner's alone, as it was made: for a file whose
// settings could not all be carried.  Always false.
bool KeepOwnerOnly(int newFd) {
  static_cast<void>(::fremovexattr(newFd, kAccessAcl));
  static_cast<void>(::fchmod(newFd, 0600));
  return false;
}

bool Carry(int oldFd, int newFd) {
  struct stat old {};
  struct stat now {};
  if (::fstat(oldFd, &old) != 0 || ::fstat(newFd, &now) != 0) return KeepOwnerOnly(newFd);
  std::vector<char> acl;
  const Found oldAcl = ReadAttribute(oldFd, kAccessAcl, acl);
  if (oldAcl == Found::kUnknown) return KeepOwnerOnly(newFd);

  // While the new file is still the runner's own and writable.
  CarryUserAttributes(oldFd, newFd);
  CarryFlags(oldFd, newFd);

  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    if (::fchown(newFd, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid) {
      static_cast<void>(::fchown(newFd, static_cast<uid_t>(-1), old.st_gid));
    }
    if (::fstat(newFd, &now) != 0) return false;
  }
  // Without the old owner and group the new file cannot let the same people
  // in: it stays the runner's alone (it is then never renamed over the old
  // one, only its bytes are copied).  Nothing below widens it before the
  // access list is whole: the access ACL, when there is one, sets every
  // permission bit at once.
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) return KeepOwnerOnly(newFd);
  if (oldAcl == Found::kNone) {
    // A file made in a directory with a default ACL has an access ACL of its
    // own, whose named entries the mode below would widen.
    if (::fremovexattr(newFd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) return KeepOwnerOnly(newFd);
  } else if (::fsetxattr(newFd, kAccessAcl, acl.data(), acl.size(), 0) != 0) {
    return KeepOwnerOnly(newFd);
  }
  const mode_t mode = old.st_mode & 07777;
  if (::fstat(newFd, &now) != 0) return KeepOwnerOnly(newFd);
  if ((now.st_mode & 07777) != mode) static_cast<void>(::fchmod(newFd, mode));

  // Judged by what the new file shows, not by which call failed: on a file
  // system that ignores or refuses a change the result may still be right.
  if (::fstat(newFd, &now) != 0) return KeepOwnerOnly(newFd);
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid || (now.st_mode & 07777) != mode) {
    return KeepOwnerOnly(newFd);
  }
  std::vector<char> carried;
  const Found newAcl = ReadAttribute(newFd, kAccessAcl, carried);
  if (newAcl != oldAcl || (newAcl == Found::kValue && carried != acl)) return KeepOwnerOnly(newFd);
  return true;
}

}  // namespace

bool CarrySettings(int oldFd, int newFd) noexcept {
  try {
    return Carry(oldFd, newFd);
  } catch (const std::bad_alloc&) {
    return KeepOwnerOnly(newFd);
  }
}

}  // namespace celljet::platform
