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
  mode_t mode = old.st_mode & 07777;
  if (!ownerKept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID | 070);
  if ((now.st_mode & 07777) != mode) static_cast<void>(::fchmod(newFd, mode));
  if (::fstat(newFd, &now) != 0) return false;
  return now.st_uid == old.st_uid && now.st_gid == old.st_gid && (now.st_mode & 07777) == (old.st_mode & 07777);
}

}  // namespace celljet::platform
