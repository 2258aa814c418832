#include "system/posix/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "platform/temporary_name.h"

namespace celljet::platform {

namespace {

// The first names a worksheet's temporary file tries are the same for every
// run on that worksheet, so that a later run finds the files that runs ended
// by SIGKILL or a power loss left there, and removes those nobody holds.
// Further names are random.
constexpr int kKnownNames = 8;
constexpr int kAttempts = 64;

uint64_t NameSeed(std::string_view name) {
  uint64_t hash = 0xCBF29CE484222325u;  // FNV-1a
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  return hash;
}

// Removes the temporary file `name` if it is a leftover: a plain file of
// this runner's with one name, which no running program holds locked.
// True when the name is free afterwards.
bool RemoveIfLeftOver(int directory, const std::string& name) {
  Descriptor fd(OpenAtRetrying(directory, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return errno == ENOENT;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
    return false;
  }
  if (!LockWhole(fd.get(), F_WRLCK)) return false;
  // Still the same file under the name: then nobody can take it meanwhile.
  struct stat now {};
  if (::fstatat(directory, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (IdOf(now) != IdOf(st)) return false;
  return ::unlinkat(directory, name.c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace

Made MakeTemporary(int directory, const std::string& worksheet, mode_t mode) {
  const std::string head = TemporaryNames::HeadBeside(worksheet, "/");
  TemporaryNames known(NameSeed(head));
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  TemporaryNames random(static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                        (static_cast<uint64_t>(::getpid()) << 12));
  Made made;
  int attempt = 0;
  for (; attempt < kAttempts; ++attempt) {
    std::string name = head;
    (attempt < kKnownNames ? known : random).AppendNext(name);
    for (int tries = 0; tries < 2; ++tries) {
      int fd;
      {
        // A terminating signal between the creation and the note would
        // leave the file behind.
        const EndingSignalsHeld held;
        fd = OpenAtRetrying(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        made.error = errno;
        if (fd >= 0) NotePendingFileAt(directory, name);
      }
      if (fd >= 0) {
        Descriptor owned(fd);
        TemporaryName temporary(directory, name);
        // Locked, and still under its name: a later run that looked at it
        // between its creation and the lock may have taken it for a
        // leftover.
        struct stat mine {};
        struct stat there {};
        if (LockWhole(fd, F_RDLCK) && ::fstat(fd, &mine) == 0 &&
            ::fstatat(directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && IdOf(mine) == IdOf(there)) {
          made.fd = std::move(owned);
          made.name = std::move(temporary);
          break;
        }
        temporary.Forget();  // the name is no longer this file's
        break;
      }
      if (made.error != EEXIST) return made;
      // Taken: by a running program, or left by one that ended without
      // removing it.
      if (attempt >= kKnownNames || !RemoveIfLeftOver(directory, name)) break;
    }
    if (made.fd.get() >= 0) break;
  }
  if (made.fd.get() < 0) {
    if (made.error == 0 || made.error == EEXIST) made.error = EEXIST;
    return made;
  }
  // The known names this run did not take: leftovers there go too.
  for (++attempt; attempt < kKnownNames; ++attempt) {
    std::string name = head;
    known.AppendNext(name);
    RemoveIfLeftOver(directory, name);
  }
  return made;
}

}  // namespace celljet::platform
