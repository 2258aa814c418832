#include "system/posix/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error_catalogue.h"
#include "system/pending_removal.h"
#include "system/posix/descriptors.h"
#include "system/posix/host_file_calls.h"
#include "system/posix/settings.h"

namespace celljet::platform {

namespace {

int16_t ReportedClose(int result) {
  // Linux releases the descriptor also when close is interrupted.
  if (result != 0 && errno != EINTR) return MapCloseErrno(errno);
  return 0;
}

// The bytes [offset, offset + length) are sure to be taken by writes: room
// set aside on the disk and within the file-size limit.
bool ReserveRoom(int fd, uint64_t offset, uint64_t length) {
  const uint64_t end = offset + length;
  if (end < offset || end > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  // The file-size limit is not checked by a reservation that keeps the
  // length, so it is checked here: a write past it would come back short.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  if (limit.rlim_cur != RLIM_INFINITY && end > static_cast<uint64_t>(limit.rlim_cur)) return false;
  // Not a regular file, a file system without it, no room: no promise.
  return host::Allocate(fd, offset, length);
}

// A write's failure: no room (a full disk, a quota, the file-size limit) is
// a short write, anything else a refusal.
IoResult WriteFailure(std::size_t done, int error) {
  if (error == ENOSPC || error == EFBIG || error == EDQUOT) return {done, 0};
  return {done, MapIoErrno(error)};
}


class PosixFile final : public File {
 public:
  explicit PosixFile(Descriptor fd) noexcept : fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  void Adopt(int fd) noexcept { fd_.reset(fd); }

  IoResult Read(std::span<std::byte> into) override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), into.data(), into.size());
      if (n >= 0) return {static_cast<std::size_t>(n), 0};
      if (errno != EINTR) return {0, MapIoErrno(errno)};
    }
  }

  IoResult Write(std::span<const std::byte> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) return {done, 0};
      if (errno != EINTR) return WriteFailure(done, errno);
    }
    return {done, 0};
  }

  IoResult ReadAt(uint64_t offset, std::span<std::byte> into) override {
    for (;;) {
      const ssize_t n = ::pread(fd_.get(), into.data(), into.size(), static_cast<off_t>(offset));
      if (n >= 0) return {static_cast<std::size_t>(n), 0};
      if (errno != EINTR) return {0, MapIoErrno(errno)};
    }
  }

  IoResult WriteAt(uint64_t offset, std::span<const std::byte> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) return {done, 0};
      if (errno != EINTR) return WriteFailure(done, errno);
    }
    return {done, 0};
  }

  int16_t Truncate(uint64_t length) override {
    for (;;) {
      if (::ftruncate(fd_.get(), static_cast<off_t>(length)) == 0) break;
      if (errno != EINTR) return MapIoErrno(errno);
    }
    // Room set aside past the new end is given back (some file systems keep
    // it past a truncation).
    if (reservedEnd_ > length) {
      host::Deallocate(fd_.get(), length, reservedEnd_);
      reservedEnd_ = length;
    }
    return 0;
  }

  bool Reserve(uint64_t offset, uint64_t length) override {
    if (length == 0 || !ReserveRoom(fd_.get(), offset, length)) return false;
    reservedEnd_ = std::max(reservedEnd_, offset + length);
    return true;
  }

  int16_t Sync() override {
    for (;;) {
      if (::fdatasync(fd_.get()) == 0) return 0;
      // A descriptor that cannot be synced (a FIFO, some special files) has
      // nothing to wait for.
      if (errno == EINVAL || errno == EROFS) return 0;
      if (errno != EINTR) return MapCloseErrno(errno);
    }
  }

  SizeResult Size() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return {0, MapIoErrno(errno)};
    return {static_cast<uint64_t>(st.st_size), 0};
  }

  // flock(2) locks, of the open file description: a run holds the worksheet
  // with one, its temporary file and journal too.
  Status Lock(LockMode mode) override {
    if (LockRetrying(fd_.get(), mode == LockMode::kShared ? LOCK_SH : LOCK_EX) == 0) return {};
    return StatusOfErrno(errno, err::kPathFileAccess);
  }

  FileId Id() const override { return IdOf(fd_.get()); }

  int16_t Close() override {
    if (fd_.get() < 0) return 0;
    return ReportedClose(::close(fd_.release()));
  }

 private:
  Descriptor fd_;
  uint64_t reservedEnd_ = 0;  // end of the room set aside by Reserve
};

// The names of the open directory `dir` (null: none), without "." and "..";
// the directory is closed.
std::vector<std::string> NamesIn(DIR* dir) {
  std::vector<std::string> names;
  if (dir == nullptr) return names;
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// A directory held open (O_PATH where the system has it), so that its files
// are made, renamed and removed relative to it.
class PosixDirectory final : public Directory {
 public:
  explicit PosixDirectory(Descriptor fd) noexcept : fd_(std::move(fd)) {}
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;
  ~PosixDirectory() override {
    // The signal handler names its file relative to this descriptor.
    if (!noted_.empty()) ForgetPendingFile();
  }

  int fd() const { return fd_.get(); }

  Made Create(const std::string& name, NewAccess access, bool temporary) override {
    const mode_t mode = access == NewAccess::kOwnerOnly ? 0600 : 0666;
    // Everything that takes memory comes first: once the file exists,
    // nothing may fail before the caller holds it.
    auto file = std::make_unique<PosixFile>(Descriptor());
    std::string noted = temporary ? name : std::string();
    int fd;
    int error;
    {
      // A terminating signal between the creation and the note would leave
      // the file behind.
      const EndingSignalsHeld held;
      fd = OpenAtRetrying(fd_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
      error = errno;
      if (fd >= 0 && temporary) {
        noted_.swap(noted);
        NotePendingFileAt(fd_.get(), noted_);
      }
    }
    if (fd < 0) return {nullptr, StatusOfErrno(error, MapOpenErrno(error, Opening::kWorksheet))};
    file->Adopt(fd);
    return {std::move(file), {}};
  }

  Made OpenOwn(const std::string& name) override {
    Descriptor fd(OpenAtRetrying(fd_.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
      const int error = errno;
      if (error == ENOENT) return {nullptr, {Status::Kind::kMissing, err::kPathFileAccess}};
      return {nullptr, {Status::Kind::kRefused, err::kPathFileAccess}};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
      return {nullptr, {Status::Kind::kRefused, err::kPathFileAccess}};
    }
    return {std::make_unique<PosixFile>(std::move(fd)), {}};
  }

  Status Rename(File& file, const std::string& from, const std::string& to) override {
    static_cast<void>(file);
    const EndingSignalsHeld held;
    if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0) {
      return StatusOfErrno(errno, MapCloseErrno(errno));
    }
    Forget(from);
    return {};
  }

  Status Remove(const std::string& name) override {
    const EndingSignalsHeld held;
    const int result = ::unlinkat(fd_.get(), name.c_str(), 0);
    const int error = errno;
    Forget(name);
    if (result != 0) return StatusOfErrno(error, MapCloseErrno(error));
    return {};
  }

  // An O_PATH descriptor cannot be synced: the directory is opened for
  // reading for it.  One the runner may not read cannot be synced by it.
  int16_t Sync() override {
    Descriptor dir(OpenAtRetrying(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return 0;
    for (;;) {
      if (::fsync(dir.get()) == 0) return 0;
      if (errno == EINVAL || errno == EROFS) return 0;
      if (errno != EINTR) return MapCloseErrno(errno);
    }
  }

  // Read through a descriptor of its own: an O_PATH one cannot be.
  std::vector<std::string> List() override {
    const int fd = OpenAtRetrying(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    DIR* const dir = ::fdopendir(fd);
    if (dir == nullptr) ::close(fd);
    return NamesIn(dir);
  }

 private:
  void Forget(const std::string& name) {
    if (noted_.empty() || name != noted_) return;
    noted_.clear();
    ForgetPendingFile();
  }

  Descriptor fd_;
  std::string noted_;  // the temporary file the signal handler would remove
};

// The directory part of `path` ("" for a bare name).
std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string LastComponentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool DirectoryExists(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A sticky directory that anyone may write to (or, where the system says
// so, also one its group may write to), and its owner.
bool SharedSticky(const struct stat& dir, int level) {
  if ((dir.st_mode & S_ISVTX) == 0) return false;
  if ((dir.st_mode & S_IWOTH) != 0) return true;
  return level >= 2 && (dir.st_mode & S_IWGRP) != 0;
}

// The kernel's own rule for following a link: in a sticky directory that
// anyone may write to, only a link of the follower or of the directory's
// owner is followed.  The program follows links itself, one by one, so it
// applies the same rule.
bool MayFollow(const std::string& link, const struct stat& linkSt) {
  if (linkSt.st_uid == ::geteuid()) return true;
  struct stat dir {};
  const std::string parent = ParentOf(link);
  if (::stat(parent.empty() ? "." : parent.c_str(), &dir) != 0) return true;
  if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  if (dir.st_uid == linkSt.st_uid) return true;
  return !host::ProtectsLinks();
}

// The same rule for a regular file that the worksheet's name finds: the
// kernel refuses to open someone else's file planted in such a directory for
// writing into (fs.protected_regular), and so does the program.
bool Planted(int directory, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_uid == ::geteuid()) return false;
  struct stat dir {};
  if (::fstat(directory, &dir) != 0 || dir.st_uid == st.st_uid) return false;
  const int level = host::ProtectsRegular();
  return level >= 1 && SharedSticky(dir, level);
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
    if (!MayFollow(t.path, t.st)) {
      t.error = MapOpenErrno(EACCES, Opening::kWorksheet);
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

// In a sticky directory only the owner of a file (or of the directory) may
// rename over it; anyone else who may write the file writes it in place.
bool RenameRefused(int directory, const struct stat& old) {
  const uid_t me = ::geteuid();
  if (me == 0 || old.st_uid == me) return false;
  struct stat dir {};
  if (::fstat(directory, &dir) != 0) return false;
  return (dir.st_mode & S_ISVTX) != 0 && dir.st_uid != me;
}

// A file mounted over its name (a bind mount, as a container's volume) cannot
// be renamed over: the rename fails with EBUSY.  Known from the file's mount
// attribute, or, where the system gives none, from a device other than its
// directory's.
bool IsMountPoint(int fd, const struct stat& st, int directory) {
  if (const std::optional<bool> root = host::IsMountRoot(fd)) return *root;
  struct stat dir {};
  return ::fstat(directory, &dir) == 0 && dir.st_dev != st.st_dev;
}

// Whether another process holds the file for writing: an exclusive flock(2)
// lock (this run then keeps a shared one, so that none is taken while it
// runs) or a POSIX write lock (fcntl, on the file or a part of it).
bool HeldByAnother(int fd) {
  if (LockRetrying(fd, LOCK_SH) != 0) return errno == EWOULDBLOCK;
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  return ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
}

PosixFile* PosixOf(File& file) { return dynamic_cast<PosixFile*>(&file); }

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
      // Only a missing text file is "File not found"; too many open files,
      // a loop of links and the rest are the access error they are.
      return err::kPathFileAccess;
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

Status StatusOfErrno(int error, int16_t number) {
  using K = Status::Kind;
  switch (error) {
    case 0: return {};
    case EEXIST: return {K::kExists, number};
    case ENOENT: return {K::kMissing, number};
    case EACCES:
    case EPERM:
    case EROFS: return {K::kRefused, number};
    case EWOULDBLOCK: return {K::kBusy, err::kPermissionDenied};
    case ENOSPC:
    case EDQUOT: return {K::kNoRoom, err::kDiskFull};
    case ENOLCK: return {K::kNoLocks, number};
    default: return {K::kFailed, number};
  }
}

OpenResult PosixFileSystem::OpenForReading(const std::string& path) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    Descriptor owned(fd);
    struct stat st {};
    // A directory opens, but it is no text file.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return {nullptr, err::kPathFileAccess};
    return {std::make_unique<PosixFile>(std::move(owned)), 0};
  }
  const int error = errno;
  if (error == ENOENT && !DirectoryExists(ParentOf(path))) return {nullptr, err::kPathNotFound};
  return {nullptr, MapOpenErrno(error, Opening::kTextFile)};
}

Inspection PosixFileSystem::Inspect(const std::string& path) {
  Inspection look;
  const Target target = FinalTarget(path);
  if (target.error != 0) {
    look.error = target.error;
    return look;
  }
  FoundFile& found = look.found;
  Descriptor old;
  struct stat st = target.st;
  if (target.exists) {
    if (S_ISDIR(st.st_mode)) {
      found.kind = FoundFile::Kind::kDirectory;
      return look;
    }
    if (S_ISBLK(st.st_mode)) {
      found.kind = FoundFile::Kind::kForbidden;
      return look;
    }
    // The existing file, to learn whether it may be written at all and how.
    // A FIFO is opened for writing only, as any writer of one: the open
    // waits for a reader, and a reader that leaves ends the writing (EPIPE).
    // Opened for reading too, the run would be a reader itself and, once the
    // pipe is full, wait for ever for one that is gone.
    const int access = S_ISFIFO(st.st_mode) ? O_WRONLY : O_RDWR;
    old.reset(OpenRetrying(target.path.c_str(), access | O_CLOEXEC | O_NOCTTY));
    if (old.get() < 0) {
      const int error = errno;
      if (error != EACCES && error != EPERM && error != EROFS) {
        look.error = MapOpenErrno(error, Opening::kWorksheet);
        return look;
      }
      // An existing file that may only be read: it is opened for reading,
      // and never read, so a FIFO's open need not wait for a writer.
      old.reset(OpenRetrying(target.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
      if (old.get() < 0) {
        look.error = MapOpenErrno(errno, Opening::kWorksheet);
        return look;
      }
      found.writeRefusal = error == EROFS ? err::kPermissionDenied : err::kPathFileAccess;
    }
    if (::fstat(old.get(), &st) != 0) st = target.st;
    if (S_ISBLK(st.st_mode)) {
      found.kind = FoundFile::Kind::kForbidden;
      return look;
    }
    found.kind = S_ISREG(st.st_mode) ? FoundFile::Kind::kRegular : FoundFile::Kind::kDevice;
    found.pipe = S_ISFIFO(st.st_mode);
  }
  Descriptor directory(OpenRetrying(ParentOf(target.path).empty() ? "." : ParentOf(target.path).c_str(),
                                    host::DirectoryOpenFlags()));
  if (directory.get() < 0) {
    look.error = MapOpenErrno(errno, Opening::kWorksheet);
    return look;
  }
  if (found.kind == FoundFile::Kind::kRegular) {
    found.severalNames = st.st_nlink > 1;
    found.mountedOver = IsMountPoint(old.get(), st, directory.get());
    found.renameRefused = RenameRefused(directory.get(), st);
    found.planted = Planted(directory.get(), st);
  }
  if (found.kind != FoundFile::Kind::kNone && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
    found.heldByAnother = HeldByAnother(old.get());
  }
  if (old.get() >= 0) look.old = std::make_unique<PosixFile>(std::move(old));
  look.directory = std::make_unique<PosixDirectory>(std::move(directory));
  look.name = LastComponentOf(target.path);
  return look;
}

bool PosixFileSystem::CarrySettings(File& from, File& to) {
  PosixFile* const old = PosixOf(from);
  PosixFile* const made = PosixOf(to);
  if (old == nullptr || made == nullptr) return false;
  return platform::CarrySettings(old->fd(), made->fd());
}

void PosixFileSystem::HoldEndings() {
  if (held_++ != 0) return;
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal : kEndingSignals) sigaddset(&ending, signal);
  ::sigprocmask(SIG_BLOCK, &ending, &before_);
}

void PosixFileSystem::ReleaseEndings() {
  if (held_ == 0 || --held_ != 0) return;
  ::sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void PosixFileSystem::Pause(int milliseconds) {
  timespec wait{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

EntryKind PosixFileSystem::Kind(const std::string& path) {
  struct stat st {};
  if (::stat(path.empty() ? "." : path.c_str(), &st) != 0) return EntryKind::kMissing;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

bool PosixFileSystem::HasEntry(const std::string& path) {
  struct stat st {};
  return ::lstat(path.empty() ? "." : path.c_str(), &st) == 0;
}

std::vector<std::string> PosixFileSystem::List(const std::string& directory) {
  return NamesIn(::opendir(directory.empty() ? "." : directory.c_str()));
}

}  // namespace celljet::platform
