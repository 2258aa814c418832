// Linux: fallocate, statx, O_PATH, OFD locks and /proc/sys.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system/posix/host_file_calls.h"

namespace celljet::platform::host {

bool Allocate(int fd, uint64_t offset, uint64_t length) {
  for (;;) {
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length)) == 0) return true;
    // An interrupted call is repeated with the same range; any other errno is left for the caller.
    if (errno != EINTR) return false;
  }
}

void Deallocate(int fd, uint64_t length, uint64_t end) {
  // The kernel takes PUNCH_HOLE only together with KEEP_SIZE; length 4096 and end 10240 ask for
  // 6144 bytes back.
  static_cast<void>(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(length),
                                static_cast<off_t>(end - length)));
}

std::optional<bool> IsMountRoot(int fd) {
  struct statx sx {};
  // Without the mask test, a kernel that does not report this attribute would look like a plain
  // no.
  if (::statx(fd, "", AT_EMPTY_PATH, 0, &sx) != 0 || (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) {
    return std::nullopt;
  }
  return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

bool ProtectsLinks() {
  int fd;
  do {
    fd = ::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return true;
  char value = '1';
  const bool read = ::read(fd, &value, 1) == 1;
  ::close(fd);
  // Only a '0' actually read means unprotected.
  return !read || value != '0';
}

int ProtectsRegular() {
  int fd;
  do {
    fd = ::open("/proc/sys/fs/protected_regular", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return 1;
  char value = '1';
  const bool read = ::read(fd, &value, 1) == 1;
  ::close(fd);
  // A character outside '0' to '2' counts as 1, like a failed read.
  if (!read || value < '0' || value > '2') return 1;
  return value - '0';
}

int DirectoryOpenFlags() { return O_PATH | O_DIRECTORY | O_CLOEXEC; }

// Such a lock survives the closing of another descriptor of the same file, which would drop an
// F_SETLK lock.
int SetLockCommand() { return F_OFD_SETLK; }

}  // namespace celljet::platform::host
