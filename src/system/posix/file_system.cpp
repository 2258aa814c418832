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
#include "platform/replacement_policy.h"
#include "system/pending_removal.h"
#include "system/posix/descriptors.h"
#include "system/posix/host_file_calls.h"
#include "system/posix/settings.h"
#include "system/posix/temporary_file.h"

namespace celljet::platform {

namespace {

int16_t ReportedClose(int result) {
  // Linux releases the descriptor also when close is interrupted.
  if (result != 0 && errno != EINTR) return MapCloseErrno(errno);
  return 0;
}

int16_t SyncData(int fd) {
  for (;;) {
    if (::fdatasync(fd) == 0) return 0;
    // A descriptor that cannot be synced (a FIFO, some special files) has
    // nothing to wait for.
    if (errno == EINVAL || errno == EROFS) return 0;
    if (errno != EINTR) return MapCloseErrno(errno);
  }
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

// Writes all of `bytes` at `offset`; a catalogue number or 0.
int16_t WriteAllAt(int fd, const std::byte* bytes, std::size_t size, off_t offset) {
  while (size != 0) {
    const ssize_t n = ::pwrite(fd, bytes, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? err::kDiskFull : MapCloseErrno(errno);
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return 0;
}

// One open file, as the replacement policy decided it is written.
//   kPlain:    the text file, or a worksheet that may only be read (its
//              writes report `writeRefusal`);
//   kInPlace:  an existing file from its first byte, cut at the end;
//   kThrough:  a device, FIFO or socket: written, never cut;
//   kReplace:  a new file in `directory`, synced and renamed over the name
//              at Commit, removed otherwise;
//   kCopyBack: the same new file, whose bytes go over the old file's own at
//              Commit (the old file stays open as `old`), then removed.
// A replacement holds the old file with a shared lock while the run lives,
// and its own file with a lock that tells a later run that the file is no
// leftover (MakeTemporary).
enum class Role : uint8_t { kPlain, kInPlace, kThrough, kReplace, kCopyBack };

class PosixFile final : public File {
 public:
  PosixFile(Descriptor fd, Role role, FileId id, int16_t writeRefusal = 0) noexcept
      : fd_(std::move(fd)), role_(role), id_(id), writeRefusal_(writeRefusal) {}
  PosixFile(Descriptor fd, Role role, FileId id, std::shared_ptr<Descriptor> directory, TemporaryName temporary,
            std::string target, Descriptor old) noexcept
      : fd_(std::move(fd)),
        role_(role),
        id_(id),
        directory_(std::move(directory)),
        temporary_(std::move(temporary)),
        target_(std::move(target)),
        old_(std::move(old)) {}
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile() override {
    // The descriptor first: its lock is what tells a later run that the
    // temporary file is still in use, and the name goes right after.
    fd_.reset();
    temporary_.Remove();
  }

  IoResult Read(std::span<std::byte> into) override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), into.data(), into.size());
      if (n >= 0) return {static_cast<std::size_t>(n), 0};
      if (errno != EINTR) return {0, MapIoErrno(errno)};
    }
  }

  IoResult Write(std::span<const std::byte> bytes) override {
    if (writeRefusal_ != 0) return {0, writeRefusal_};
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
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
    if (role_ == Role::kThrough) return 0;
    // A file that already has the length is not cut: some file systems
    // (FAT through FUSE) refuse even a cut to the length a file has.
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) != length) {
      for (;;) {
        if (::ftruncate(fd_.get(), static_cast<off_t>(length)) == 0) break;
        if (errno != EINTR) return MapIoErrno(errno);
      }
    }
    // Room set aside past the new end is given back (some file systems keep
    // it past a truncation to the same length).
    if (reservedEnd_ > length) {
      host::Deallocate(fd_.get(), length, reservedEnd_);
      reservedEnd_ = length;
    }
    return 0;
  }

  bool Reserve(uint64_t offset, uint64_t length) override {
    if (writeRefusal_ != 0 || length == 0 || !ReserveRoom(fd_.get(), offset, length)) return false;
    reservedEnd_ = std::max(reservedEnd_, offset + length);
    return true;
  }

  FileId Id() const override { return id_; }

  // A replacement's bytes are on the disk before its name points to them:
  // a power loss after the rename then finds the new worksheet whole, not a
  // file of the right length that was never written.  The descriptor stays
  // open, and locked, until Commit.
  int16_t Close() override {
    if (fd_.get() < 0) return 0;
    if (role_ == Role::kReplace || role_ == Role::kCopyBack) {
      if (closed_) return 0;
      closed_ = true;
      return SyncData(fd_.get());
    }
    return ReportedClose(::close(fd_.release()));
  }

  int16_t Commit() override {
    if (temporary_.empty()) return 0;
    if (role_ == Role::kCopyBack) return CopyBack();
    if (const int16_t closed = Close(); closed != 0) return closed;
    {
      const EndingSignalsHeld held;
      if (::renameat(directory_->get(), temporary_.name().c_str(), directory_->get(), target_.c_str()) != 0) {
        return MapCloseErrno(errno);
      }
      temporary_.Forget();
    }
    fd_.reset();
    return 0;
  }

 private:
  // The finished worksheet over the old file's own bytes, the old file cut
  // to its length, then the temporary file removed.  Room for the whole is
  // set aside first, so that a full disk is found before the old file is
  // touched.
  int16_t CopyBack() {
    if (const int16_t closed = Close(); closed != 0) return closed;
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return MapCloseErrno(errno);
    const auto length = static_cast<uint64_t>(st.st_size);
    struct stat oldSt {};
    if (::fstat(old_.get(), &oldSt) != 0) return MapCloseErrno(errno);
    if (length > static_cast<uint64_t>(oldSt.st_size) && !ReserveRoom(old_.get(), 0, length) &&
        (errno == ENOSPC || errno == EDQUOT)) {
      return err::kDiskFull;
    }
    std::vector<std::byte> block(64 * 1024);
    for (uint64_t at = 0; at < length;) {
      const ssize_t n = ::pread(fd_.get(), block.data(), block.size(), static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0 ? err::kPathFileAccess : MapCloseErrno(errno);
      if (const int16_t wrote = WriteAllAt(old_.get(), block.data(), static_cast<std::size_t>(n),
                                           static_cast<off_t>(at));
          wrote != 0) {
        return wrote;
      }
      at += static_cast<uint64_t>(n);
    }
    if (length != static_cast<uint64_t>(oldSt.st_size)) {
      while (::ftruncate(old_.get(), static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) return MapCloseErrno(errno);
      }
    }
    if (const int16_t synced = SyncData(old_.get()); synced != 0) return synced;
    fd_.reset();
    temporary_.Remove();
    return ReportedClose(::close(old_.release()));
  }

  Descriptor fd_;
  Role role_;
  FileId id_;
  int16_t writeRefusal_ = 0;
  std::shared_ptr<Descriptor> directory_;  // a replacement's directory
  TemporaryName temporary_;                // a replacement's own name until Commit
  std::string target_;                     // the name it takes at Commit
  Descriptor old_;                         // the file a replacement stands for
  uint64_t reservedEnd_ = 0;               // end of the room set aside by Reserve
  bool closed_ = false;                    // a replacement's Close has been done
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

OpenResult Opened(Descriptor& fd, Role role, FileId id, int16_t writeRefusal = 0) {
  auto file = std::make_unique<PosixFile>(std::move(fd), role, id, writeRefusal);
  return {std::move(file), 0, writeRefusal != 0};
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

// The directory a worksheet is made in, held open so that its temporary file
// is made, renamed and removed relative to it: the length of the whole path
// never depends on the temporary name.
int OpenDirectory(const std::string& dir) {
  return OpenRetrying(dir.empty() ? "." : dir.c_str(), host::DirectoryOpenFlags());
}

// A new worksheet's mode, 0666 before the umask, as any new file's.
constexpr mode_t kNewFileMode = 0666;
// A replacement's until it has the old file's settings: its owner's alone,
// so that no one whom the old file kept out opens the new one meanwhile (or
// for good, should its settings not take).
constexpr mode_t kReplacementMode = 0600;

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

// The temporary file's failure as the policy sees it, and its error: no
// room is 61, a read-only file system 70, anything else 75.
Temporary Outcome(int error) {
  return error == EACCES || error == EPERM || error == EROFS ? Temporary::kDirectoryRefuses : Temporary::kFailed;
}

int16_t TemporaryError(int error) {
  if (error == ENOSPC || error == EDQUOT) return err::kDiskFull;
  return error == EROFS ? err::kPermissionDenied : err::kPathFileAccess;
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
    return Opened(owned, Role::kPlain, IdOf(st));
  }
  const int error = errno;
  if (error == ENOENT && !DirectoryExists(ParentOf(path))) return {nullptr, err::kPathNotFound};
  return {nullptr, MapOpenErrno(error, Opening::kTextFile)};
}

OpenResult PosixFileSystem::OpenOrCreate(const std::string& path) {
  const Target target = FinalTarget(path);
  if (target.error != 0) return {nullptr, target.error};

  FoundFile found;
  Descriptor old;
  struct stat st = target.st;
  if (target.exists) {
    if (S_ISDIR(st.st_mode)) return {nullptr, err::kPathFileAccess};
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
        return {nullptr, MapOpenErrno(error, Opening::kWorksheet)};
      }
      // An existing file that may only be read: it is opened for reading,
      // and never read, so a FIFO's open need not wait for a writer.
      old.reset(OpenRetrying(target.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
      if (old.get() < 0) return {nullptr, MapOpenErrno(errno, Opening::kWorksheet)};
      found.writeRefusal = error == EROFS ? err::kPermissionDenied : err::kPathFileAccess;
    }
    if (::fstat(old.get(), &st) != 0) st = target.st;
    found.kind = S_ISREG(st.st_mode) ? FoundFile::Kind::kRegular : FoundFile::Kind::kDevice;
  }
  Descriptor openDirectory(OpenDirectory(ParentOf(target.path)));
  if (openDirectory.get() < 0) return {nullptr, MapOpenErrno(errno, Opening::kWorksheet)};
  const auto directory = std::make_shared<Descriptor>(std::move(openDirectory));
  if (found.kind == FoundFile::Kind::kRegular) {
    found.severalNames = st.st_nlink > 1;
    found.mountedOver = IsMountPoint(old.get(), st, directory->get());
    found.renameRefused = RenameRefused(directory->get(), st);
  }
  if (found.kind != FoundFile::Kind::kNone && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
    found.heldByAnother = HeldByAnother(old.get());
  }
  Decision decision = ReplacementPolicy::Decide(found);

  Made made;
  if (decision.way == WriteWay::kReplace) {
    const bool existing = found.kind == FoundFile::Kind::kRegular;
    made = MakeTemporary(directory->get(), LastComponentOf(target.path), existing ? kReplacementMode : kNewFileMode);
    const bool kept = made.fd.get() >= 0 && existing && CarrySettings(old.get(), made.fd.get());
    decision = ReplacementPolicy::AfterTemporary(found, made.fd.get() >= 0 ? Temporary::kMade : Outcome(made.error),
                                                 TemporaryError(made.error), kept);
  }
  // A file written over in place is held by its run alone: a second run on
  // it is refused before it touches it, so that two runs never mix bytes.
  if (decision.way == WriteWay::kInPlace || decision.way == WriteWay::kCopyBack ||
      (decision.way == WriteWay::kThrough && S_ISFIFO(st.st_mode))) {
    if (LockRetrying(old.get(), LOCK_EX) != 0 && errno == EWOULDBLOCK) decision = {WriteWay::kRefused, err::kPermissionDenied};
  }
  switch (decision.way) {
    case WriteWay::kRefused:
      return {nullptr, decision.error};
    case WriteWay::kInPlace:
      return Opened(old, Role::kInPlace, IdOf(st));
    case WriteWay::kThrough:
      return Opened(old, Role::kThrough, IdOf(st));
    case WriteWay::kReplace:
    case WriteWay::kCopyBack: {
      const FileId id = found.kind == FoundFile::Kind::kNone ? IdOf(made.fd.get()) : IdOf(st);
      const Role role = decision.way == WriteWay::kReplace ? Role::kReplace : Role::kCopyBack;
      auto file = std::make_unique<PosixFile>(std::move(made.fd), role, id, directory,
                                              std::move(made.name), LastComponentOf(target.path), std::move(old));
      return {std::move(file), 0, false};
    }
    case WriteWay::kReadOnly:
      break;
  }
  return Opened(old, Role::kPlain, IdOf(st), decision.error);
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
