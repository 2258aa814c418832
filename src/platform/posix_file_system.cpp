#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "core/error_catalogue.h"

namespace celljet::platform {

namespace {

// Owns one descriptor.  A file opened for reading only may carry the error
// its writes report (75 for a file that may only be read, 70 on a read-only
// file system).
class PosixFile final : public File {
 public:
  PosixFile(int fd, int16_t writeRefusal) : fd_(fd), writeRefusal_(writeRefusal) {}
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile() override { ::close(fd_); }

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

  FileId Id() const override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }

 private:
  int fd_;
  int16_t writeRefusal_;
  uint64_t reservedEnd_ = 0;  // end of the room set aside by Reserve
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

OpenResult Opened(int fd, int16_t writeRefusal = 0) {
  return {std::make_unique<PosixFile>(fd, writeRefusal), 0, writeRefusal != 0};
}

}  // namespace

int16_t MapOpenErrno(int error, bool textFile) {
  switch (error) {
    case ENOENT:
      // For the worksheet a missing file is created, so ENOENT means that a
      // directory on the way is missing.
      return textFile ? err::kFileNotFound : err::kPathNotFound;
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
      return textFile ? err::kFileNotFound : err::kPathFileAccess;
  }
}

int16_t MapIoErrno(int error) {
  return error == ENOENT ? err::kPathFileAccess : MapOpenErrno(error, false);
}

OpenResult PosixFileSystem::OpenForReading(const std::string& path) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);  // a directory opens, but it is no text file
      return {nullptr, err::kPathFileAccess};
    }
    return Opened(fd);
  }
  const int error = errno;
  if (error == ENOENT && !DirectoryExists(ParentOf(path))) return {nullptr, err::kPathNotFound};
  return {nullptr, MapOpenErrno(error, true)};
}

OpenResult PosixFileSystem::OpenOrCreate(const std::string& path) {
  for (;;) {
    int fd = OpenRetrying(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) return Opened(fd);
    const int error = errno;
    if (error == ENOENT) {
      fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd >= 0) return Opened(fd);
      if (errno == EEXIST) continue;  // created by someone else meanwhile: open it
      return {nullptr, MapOpenErrno(errno, false)};
    }
    if (error == EACCES || error == EPERM || error == EROFS) {
      // An existing file that may only be read: open it for reading; its
      // first write reports the refusal.
      fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
      if (fd >= 0) return Opened(fd, error == EROFS ? err::kPermissionDenied : err::kPathFileAccess);
      return {nullptr, MapOpenErrno(errno, false)};
    }
    return {nullptr, MapOpenErrno(error, false)};
  }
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
