// Any other POSIX system: owner, group and permission bits only.  Such a
// system's ACLs and attributes are not known here, so a file that has them
// loses them to its replacement; the result says only whether owner, group
// and mode were reproduced.
#include <sys/stat.h>
#include <unistd.h>

#include "system/posix/settings.h"

namespace celljet::platform {

bool CarrySettings(int oldFd, int newFd) noexcept {
  struct stat old {};
  struct stat now {};
  if (::fstat(oldFd, &old) != 0 || ::fstat(newFd, &now) != 0) return false;
  bool ownerKept = now.st_uid == old.st_uid && now.st_gid == old.st_gid;
  if (!ownerKept) ownerKept = ::fchown(newFd, old.st_uid, old.st_gid) == 0;
  // Without the old owner and group the file stays the runner's alone.
  if (!ownerKept) return false;
  const mode_t mode = old.st_mode & 07777;
  if ((now.st_mode & 07777) != mode) static_cast<void>(::fchmod(newFd, mode));
  if (::fstat(newFd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
      (now.st_mode & 07777) == mode) {
    return true;
  }
  static_cast<void>(::fchmod(newFd, 0600));
  return false;
}

}  // namespace celljet::platform
