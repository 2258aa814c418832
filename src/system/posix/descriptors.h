// The POSIX back end's small pieces shared by its files: a descriptor owned
// until a file takes it, the ending signals held back around what the signal
// handler may also touch, calls retried on EINTR, and a file's identity.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "platform/file.h"
#include "system/posix/ending_signals.h"
#include "system/posix/host_file_calls.h"

namespace celljet::platform {

// Holds the ending signals back for its lifetime: what the signal handler
// removes (pending_removal.h) and what the file system does to the same name
// never come between each other.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() noexcept {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : kEndingSignals) sigaddset(&ending, signal);
    ::sigprocmask(SIG_BLOCK, &ending, &before_);
  }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
  ~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

// Owns a descriptor until a PosixFile takes it, so that it is closed should
// memory run out on the way.
class Descriptor {
 public:
  Descriptor() noexcept = default;
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

inline int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

inline int OpenAtRetrying(int directory, const char* name, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::openat(directory, name, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

inline int LockRetrying(int fd, int how) {
  for (;;) {
    const int result = ::flock(fd, how | LOCK_NB);
    if (result == 0 || errno != EINTR) return result;
  }
}

// A temporary file in use carries a read lock of its open file description
// (Linux's OFD locks; elsewhere the process's own), for as long as the run
// holds it; a run that removes a leftover takes a write lock on it first.
// These are fcntl locks, apart from the flock(2) locks by which runs hold a
// worksheet itself, so that a replacement just renamed over the name is not
// taken for a worksheet held by another run.
inline bool LockWhole(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, host::SetLockCommand(), &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

inline FileId IdOf(const struct stat& st) { return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}; }

inline FileId IdOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return IdOf(st);
}

}  // namespace celljet::platform
