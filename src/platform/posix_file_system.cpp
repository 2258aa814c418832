#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "core/error_catalogue.h"
#include "platform/ending_signals.h"
#include "platform/pending_removal.h"
#include "platform/temporary_name.h"

namespace celljet::platform {

namespace {

// How a descriptor came to be, and so what closing it means.
enum class Role : uint8_t {
  kPlain,          // the text file, or a file that may only be read
  kInPlace,        // an existing regular file written from its first byte, cut at the end
  kInPlaceDevice,  // a device, FIFO or socket: written, never cut
  kReplacement,    // a new file beside the worksheet's name, renamed over it at Commit
};

// Owns one descriptor.  A file opened for reading only may carry the error
// its writes report (75 for a file that may only be read, 70 on a read-only
// file system).  A replacement also owns its temporary name: it is removed
// unless Commit gave the file its final name.
class PosixFile final : public File {
 public:
  PosixFile(int fd, Role role, FileId id, int16_t writeRefusal = 0) noexcept
      : fd_(fd), role_(role), id_(id), writeRefusal_(writeRefusal) {}
  PosixFile(int fd, FileId id, std::string temporary, std::string target) noexcept
      : fd_(fd), role_(Role::kReplacement), id_(id), temporary_(std::move(temporary)), target_(std::move(target)) {}
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (role_ == Role::kReplacement && !temporary_.empty()) {
      ::unlink(temporary_.c_str());
      ForgetPendingFile();
    }
  }

  IoResult Read(std::span<std::byte> into) override {
    for (;;) {
      const ssize_t n = ::read(fd_, into.data(), into.size());
      if (n >= 0) return {static_cast<std::size_t>(n), 0};
      if (errno != EINTR) return {0, MapIoErrno(errno)};
    }
  }

  IoResult Write(std::span<const std::byte> bytes) override {
    if (writeRefusal_ != 0) return {0, writeRefusal_};
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // No room (full disk, quota, file-size limit) or a write that moves
      // nothing: a short write, not a refusal.
      if (n == 0 || errno == ENOSPC || errno == EFBIG || errno == EDQUOT) return {done, 0};
      return {done, MapIoErrno(errno)};
    }
    return {done, 0};
  }

  int16_t Truncate(uint64_t length) override {
    if (writeRefusal_ != 0) return writeRefusal_;
    // A device or FIFO has no length to cut: what was written went through.
    if (role_ == Role::kInPlaceDevice) return 0;
    for (;;) {
      if (::ftruncate(fd_, static_cast<off_t>(length)) == 0) break;
      if (errno != EINTR) return MapIoErrno(errno);
    }
    // Room set aside past the new end is given back (some file systems keep
    // it past a truncation to the same length).
    if (reservedEnd_ > length) {
      static_cast<void>(::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                    static_cast<off_t>(length), static_cast<off_t>(reservedEnd_ - length)));
      reservedEnd_ = length;
    }
    return 0;
  }

  bool Reserve(uint64_t offset, uint64_t length) override {
    if (writeRefusal_ != 0 || length == 0) return false;
    const uint64_t end = offset + length;
    if (end < offset || end > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
    // The file-size limit is not checked by a reservation that keeps the
    // length, so it is checked here: a write past it would come back short.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    if (limit.rlim_cur != RLIM_INFINITY && end > static_cast<uint64_t>(limit.rlim_cur)) return false;
    for (;;) {
      if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length)) == 0) {
        reservedEnd_ = std::max(reservedEnd_, end);
        return true;
      }
      // Not a regular file, a file system without it, no room: no promise.
      if (errno != EINTR) return false;
    }
  }

  FileId Id() const override { return id_; }

  int16_t Close() override {
    if (fd_ < 0) return 0;
    const int result = ::close(std::exchange(fd_, -1));
    // Linux releases the descriptor also when close is interrupted.
    if (result != 0 && errno != EINTR) return MapCloseErrno(errno);
    return 0;
  }

  int16_t Commit() override {
    if (role_ != Role::kReplacement || temporary_.empty()) return 0;
    if (const int16_t closed = Close(); closed != 0) return closed;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return MapCloseErrno(errno);
    temporary_.clear();
    ForgetPendingFile();
    return 0;
  }

 private:
  int fd_;
  Role role_;
  FileId id_;
  int16_t writeRefusal_ = 0;
  std::string temporary_;  // a replacement's own name until Commit
  std::string target_;     // the name a replacement takes at Commit
  uint64_t reservedEnd_ = 0;  // end of the room set aside by Reserve
};

// Owns a descriptor until a PosixFile takes it, so that it is closed should
// memory run out on the way.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// The directory part of `path` ("" for a bare name).
std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool DirectoryExists(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileId IdOf(const struct stat& st) { return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}; }

FileId IdOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return IdOf(st);
}

OpenResult Opened(Descriptor& fd, Role role, FileId id, int16_t writeRefusal = 0) {
  auto file = std::make_unique<PosixFile>(fd.get(), role, id, writeRefusal);
  fd.release();
  return {std::move(file), 0, writeRefusal != 0};
}

OpenResult Opened(Descriptor& fd, Role role, int16_t writeRefusal = 0) {
  return Opened(fd, role, IdOf(fd.get()), writeRefusal);
}

// The name a file is finally under: symbolic links followed one by one (a
// relative one from its own directory), so that a link stays a link and its
// target is what gets written.  A dangling link leads to the name it points
// to, which is then created.
struct Target {
  std::string path;
  bool exists = false;
  struct stat st {};
  int16_t error = 0;
};

constexpr int kMaxLinks = 40;  // as the system's own limit for a path

Target FinalTarget(const std::string& path) {
  Target t;
  t.path = path;
  for (int links = 0;; ++links) {
    if (::lstat(t.path.c_str(), &t.st) != 0) {
      // Missing: to be created (a missing directory shows when it is).
      if (errno != ENOENT) t.error = MapOpenErrno(errno, Opening::kWorksheet);
      return t;
    }
    if (!S_ISLNK(t.st.st_mode)) {
      t.exists = true;
      return t;
    }
    if (links == kMaxLinks) {
      t.error = MapOpenErrno(ELOOP, Opening::kWorksheet);
      return t;
    }
    char buffer[4096];
    const ssize_t n = ::readlink(t.path.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) {
      t.error = MapOpenErrno(n < 0 ? errno : ENAMETOOLONG, Opening::kWorksheet);
      return t;
    }
    std::string link(buffer, static_cast<std::size_t>(n));
    if (link.front() != '/') {
      const std::string dir = ParentOf(t.path);
      if (!dir.empty()) link = (dir == "/" ? dir : dir + "/") + link;
    }
    t.path = std::move(link);
  }
}

// A new file beside `target`, named so that a user sees what it is: a dot,
// the worksheet's name, a dot and six random letters or digits, created with
// `mode` before the umask.  Tries a bounded number of names.  Removed again
// unless a replacement takes it over.
struct Temporary {
  int fd = -1;
  std::string path;
  int error = 0;

  Temporary() = default;
  Temporary(Temporary&& other) noexcept
      : fd(std::exchange(other.fd, -1)), path(std::move(other.path)), error(other.error) {}
  Temporary& operator=(Temporary&&) = delete;
  ~Temporary() {
    if (fd < 0) return;
    ::close(fd);
    ::unlink(path.c_str());
    ForgetPendingFile();
  }
};

// A new worksheet's mode, 0666 before the umask, as any new file's.
constexpr mode_t kNewFileMode = 0666;
// A replacement's until it has the old file's settings: its owner's alone,
// so that no one whom the old file kept out opens the new one meanwhile (or
// for good, should its settings not take).
constexpr mode_t kReplacementMode = 0600;

Temporary CreateTemporary(const std::string& target, mode_t mode) {
  constexpr int kAttempts = 64;
  const std::string head = TemporaryNames::HeadBeside(target, "/");

  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  TemporaryNames names(static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                       (static_cast<uint64_t>(::getpid()) << 12));
  Temporary temp;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temp.path = head;
    names.AppendNext(temp.path);
    // A terminating signal between the creation and the note would leave
    // the file behind: the two happen with those signals held back.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (const int signal : kEndingSignals) sigaddset(&ending, signal);
    ::sigprocmask(SIG_BLOCK, &ending, &before);
    temp.fd = OpenRetrying(temp.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    temp.error = errno;
    if (temp.fd >= 0) NotePendingFile(temp.path);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (temp.fd >= 0) return temp;
    if (temp.error != EEXIST) return temp;
  }
  return temp;
}

// The open replacement, which from now on owns the temporary file.
// The name is copied, not moved: should memory run out on the way, the
// temporary file still knows the name it removes.
OpenResult Replacement(Temporary& temp, FileId id, const std::string& target) {
  auto file = std::make_unique<PosixFile>(temp.fd, id, temp.path, target);
  temp.fd = -1;
  return {std::move(file), 0, false};
}

// The replacement takes the old file's owner and group where the process
// may set them, then its permission bits.  Set-user-ID and set-group-ID are
// kept only with the owner they were set for: on the runner's own file they
// would hand the runner's rights to whoever may write it.
void KeepSettings(int fd, const struct stat& old) {
  mode_t mode = old.st_mode & 07777;
  struct stat now {};
  if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), old.st_gid));
      mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
  }
  static_cast<void>(::fchmod(fd, mode));
}

// In a sticky directory only the owner of a file (or of the directory) may
// rename over it; anyone else who may write the file writes it in place.
bool MayReplace(const std::string& target, const struct stat& old) {
  const uid_t me = ::geteuid();
  if (me == 0 || old.st_uid == me) return true;
  struct stat dir {};
  const std::string parent = ParentOf(target);
  if (::stat(parent.empty() ? "." : parent.c_str(), &dir) != 0) return true;
  return (dir.st_mode & S_ISVTX) == 0 || dir.st_uid == me;
}

// A file mounted over its name (a bind mount, as a container's volume) cannot
// be renamed over: the rename fails with EBUSY.  Known from the file's mount
// attribute, or, where the system gives none, from a device other than its
// directory's.
bool IsMountPoint(int fd, const struct stat& st, const std::string& target) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, 0, &sx) == 0 && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  struct stat dir {};
  const std::string parent = ParentOf(target);
  return ::stat(parent.empty() ? "." : parent.c_str(), &dir) == 0 && dir.st_dev != st.st_dev;
}

}  // namespace

int16_t MapOpenErrno(int error, Opening opening) {
  switch (error) {
    case ENOENT:
      // For the worksheet a missing file is created, so ENOENT means that a
      // directory on the way is missing.
      return opening == Opening::kTextFile ? err::kFileNotFound : err::kPathNotFound;
    case ENOTDIR:
      return err::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return err::kPathFileAccess;
    case EROFS:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ETXTBSY:
    case EBUSY:
      return err::kPermissionDenied;
    case ENAMETOOLONG:
      return err::kBadFileName;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return err::kDiskFull;
    case EIO:
      return err::kDeviceIoError;
    case ENXIO:
    case ENODEV:
      return err::kDeviceUnavailable;
    default:
      return opening == Opening::kTextFile ? err::kFileNotFound : err::kPathFileAccess;
  }
}

int16_t MapIoErrno(int error) {
  return error == ENOENT ? err::kPathFileAccess : MapOpenErrno(error, Opening::kWorksheet);
}

int16_t MapCloseErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return err::kDiskFull;
    case EIO:
      return err::kDeviceIoError;
    default:
      return err::kPathFileAccess;
  }
}

OpenResult PosixFileSystem::OpenForReading(const std::string& path) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    Descriptor owned(fd);
    struct stat st {};
    // A directory opens, but it is no text file.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return {nullptr, err::kPathFileAccess};
    return Opened(owned, Role::kPlain);
  }
  const int error = errno;
  if (error == ENOENT && !DirectoryExists(ParentOf(path))) return {nullptr, err::kPathNotFound};
  return {nullptr, MapOpenErrno(error, Opening::kTextFile)};
}

OpenResult PosixFileSystem::OpenOrCreate(const std::string& path) {
  const Target target = FinalTarget(path);
  if (target.error != 0) return {nullptr, target.error};
  if (!target.exists) {
    Temporary temp = CreateTemporary(target.path, kNewFileMode);
    if (temp.fd < 0) return {nullptr, MapOpenErrno(temp.error, Opening::kWorksheet)};
    return Replacement(temp, IdOf(temp.fd), target.path);
  }
  if (S_ISDIR(target.st.st_mode)) return {nullptr, err::kPathFileAccess};

  // The existing file, to learn whether it may be written at all and how.  A
  // FIFO is opened for writing only, as any writer of one: the open waits for
  // a reader, and a reader that leaves ends the writing (EPIPE).  Opened for
  // reading too, the run would be a reader itself and, once the pipe is full,
  // wait for ever for one that is gone.
  const int access = S_ISFIFO(target.st.st_mode) ? O_WRONLY : O_RDWR;
  Descriptor fd(OpenRetrying(target.path.c_str(), access | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EROFS) {
      // An existing file that may only be read: open it for reading; its
      // first write reports the refusal, and the name keeps the file.  It is
      // never read, so a FIFO's open need not wait for a writer.
      Descriptor readFd(OpenRetrying(target.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
      if (readFd.get() >= 0) {
        return Opened(readFd, Role::kPlain, error == EROFS ? err::kPermissionDenied : err::kPathFileAccess);
      }
      return {nullptr, MapOpenErrno(errno, Opening::kWorksheet)};
    }
    return {nullptr, MapOpenErrno(error, Opening::kWorksheet)};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) st = target.st;
  const bool regular = S_ISREG(st.st_mode);
  // A file with one name is replaced whole.  Every name of a file with
  // several must see the new worksheet, so it is written in place, as is a
  // file mounted over its name and one in a directory that takes no new file.
  if (regular && st.st_nlink == 1 && !IsMountPoint(fd.get(), st, target.path) && MayReplace(target.path, st)) {
    Temporary temp = CreateTemporary(target.path, kReplacementMode);
    if (temp.fd >= 0) {
      KeepSettings(temp.fd, st);
      return Replacement(temp, IdOf(st), target.path);
    }
  }
  // Written in place: a second run on the same file is refused before it
  // touches it, so that two runs never mix their bytes.
  if (regular || S_ISFIFO(st.st_mode)) {
    int locked;
    do {
      locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno == EWOULDBLOCK) return {nullptr, err::kPermissionDenied};
  }
  return Opened(fd, regular ? Role::kInPlace : Role::kInPlaceDevice, IdOf(st));
}

EntryKind PosixFileSystem::Kind(const std::string& path) {
  struct stat st {};
  if (::stat(path.empty() ? "." : path.c_str(), &st) != 0) return EntryKind::kMissing;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

std::vector<std::string> PosixFileSystem::List(const std::string& directory) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.empty() ? "." : directory.c_str()),
                                                &::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

}  // namespace celljet::platform
