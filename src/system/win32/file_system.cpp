#include "system/win32/file_system.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "core/error_catalogue.h"
#include "platform/temporary_name.h"
#include "platform/win32_errors.h"
#include "system/pending_removal.h"

namespace celljet::platform {

// The table holds plain numbers; they are winerror.h's.
static_assert(ERROR_FILE_NOT_FOUND == 2 && ERROR_PATH_NOT_FOUND == 3 && ERROR_ACCESS_DENIED == 5);
static_assert(ERROR_INVALID_DRIVE == 15 && ERROR_WRITE_PROTECT == 19 && ERROR_BAD_UNIT == 20);
static_assert(ERROR_NOT_READY == 21 && ERROR_CRC == 23 && ERROR_NOT_DOS_DISK == 26);
static_assert(ERROR_SECTOR_NOT_FOUND == 27 && ERROR_OUT_OF_PAPER == 28 && ERROR_WRITE_FAULT == 29);
static_assert(ERROR_READ_FAULT == 30 && ERROR_GEN_FAILURE == 31 && ERROR_SHARING_VIOLATION == 32);
static_assert(ERROR_LOCK_VIOLATION == 33 && ERROR_HANDLE_DISK_FULL == 39 && ERROR_BAD_NETPATH == 53);
static_assert(ERROR_BAD_NET_NAME == 67 && ERROR_DISK_FULL == 112 && ERROR_SEM_TIMEOUT == 121);
static_assert(ERROR_INVALID_NAME == 123 && ERROR_BAD_PATHNAME == 161 && ERROR_FILENAME_EXCED_RANGE == 206);
static_assert(ERROR_DIRECTORY == 267 && ERROR_IO_DEVICE == 1117 && ERROR_UNRECOGNIZED_MEDIA == 1785);

std::wstring WideFromOem(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int n = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, wide.data(), n);
  return wide;
}

std::string OemFromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_OEMCP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_OEMCP, 0, text.data(), size, bytes.data(), n, nullptr, nullptr);
  return bytes;
}

namespace {

// How a handle came to be, and so what closing it means.
enum class Role : uint8_t {
  kPlain,          // the text file, or a file that may only be read
  kInPlace,        // an existing file with several names, written from its first byte, cut at the end
  kInPlaceDevice,  // a device (CON, NUL, a port): written, never cut
  kReplacement,    // a new file beside the worksheet's name, moved over it at Commit
};

int16_t Failed(Win32Call call) { return MapWin32Error(::GetLastError(), call); }

FileId IdOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return {};
  return {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Owns one handle.  A file opened for reading only may carry the error its
// writes report.  A replacement also owns its temporary name, removed unless
// Commit gave the file its final name, and holds the file it replaces open
// (`guard`) until then, so that no other run writes that file meanwhile.
class Win32File final : public File {
 public:
  Win32File(HANDLE handle, Role role, int16_t writeRefusal = 0)
      : handle_(handle), role_(role), id_(IdOf(handle)), writeRefusal_(writeRefusal) {}
  Win32File(HANDLE handle, HANDLE guard, std::wstring temporary, std::wstring target)
      : handle_(handle),
        guard_(guard),
        role_(Role::kReplacement),
        id_(IdOf(guard != INVALID_HANDLE_VALUE ? guard : handle)),
        temporary_(std::move(temporary)),
        target_(std::move(target)) {}
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;
  ~Win32File() override {
    Release(handle_);
    Release(guard_);
    if (!temporary_.empty()) {
      ::DeleteFileW(temporary_.c_str());
      ForgetPendingFile();
    }
  }

  IoResult Read(std::span<std::byte> into) override {
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    if (::ReadFile(handle_, into.data(), ask, &n, nullptr)) return {n, 0};
    const DWORD error = ::GetLastError();
    // The writing end of a pipe closed: the end of the file.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return {0, 0};
    return {0, MapWin32Error(error, Win32Call::kReadOrWrite)};
  }

  IoResult Write(std::span<const std::byte> bytes) override {
    if (writeRefusal_ != 0) return {0, writeRefusal_};
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD n = 0;
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      if (!::WriteFile(handle_, bytes.data() + done, ask, &n, nullptr)) {
        const DWORD error = ::GetLastError();
        // No room: a short write, not a refusal.
        if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return {done, 0};
        return {done, MapWin32Error(error, Win32Call::kReadOrWrite)};
      }
      if (n == 0) return {done, 0};
      done += n;
    }
    return {done, 0};
  }

  int16_t Truncate(uint64_t length) override {
    if (writeRefusal_ != 0) return writeRefusal_;
    if (role_ == Role::kInPlaceDevice) return 0;  // a device has no length to cut
    // SetEndOfFile cuts at the file pointer; the pointer comes back after.
    LARGE_INTEGER here{};
    if (!::SetFilePointerEx(handle_, LARGE_INTEGER{}, &here, FILE_CURRENT)) return Failed(Win32Call::kReadOrWrite);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN)) return Failed(Win32Call::kReadOrWrite);
    const bool cut = ::SetEndOfFile(handle_) != 0;
    const DWORD error = cut ? 0 : ::GetLastError();
    ::SetFilePointerEx(handle_, here, nullptr, FILE_BEGIN);
    return cut ? 0 : MapWin32Error(error, Win32Call::kReadOrWrite);
  }

  FileId Id() const override { return id_; }

  int16_t Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return 0;
    // Everything written must be on the disk before the name moves to it.
    const bool flushed = role_ != Role::kReplacement || ::FlushFileBuffers(handle_);
    const DWORD error = flushed ? 0 : ::GetLastError();
    const bool closed = ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
    if (!flushed) return MapWin32Error(error, Win32Call::kReadOrWrite);
    return closed ? 0 : Failed(Win32Call::kReadOrWrite);
  }

  int16_t Commit() override {
    if (role_ != Role::kReplacement || temporary_.empty()) return 0;
    if (const int16_t closed = Close(); closed != 0) return closed;
    // The old file is let go only now; the move replaces it in one step.
    // A name that held nothing at the start is taken only if it still holds
    // nothing: a file that another run (or anyone) put there meanwhile stays,
    // and this run meets the sharing conflict instead.
    const bool replacing = guard_ != INVALID_HANDLE_VALUE;
    Release(guard_);
    const DWORD how = MOVEFILE_WRITE_THROUGH | (replacing ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(temporary_.c_str(), target_.c_str(), how)) {
      const DWORD error = ::GetLastError();
      if (!replacing && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) return err::kPermissionDenied;
      return MapWin32Error(error, Win32Call::kReadOrWrite);
    }
    temporary_.clear();
    ForgetPendingFile();
    return 0;
  }

 private:
  static void Release(HANDLE& handle) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(std::exchange(handle, INVALID_HANDLE_VALUE));
  }

  HANDLE handle_;
  HANDLE guard_ = INVALID_HANDLE_VALUE;
  Role role_;
  FileId id_;
  int16_t writeRefusal_ = 0;
  std::wstring temporary_;  // a replacement's own name until Commit
  std::wstring target_;     // the name a replacement takes at Commit
};

// Owns a handle until a Win32File takes it, so that it is closed should
// memory run out on the way.
class Handle {
 public:
  explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  HANDLE get() const noexcept { return handle_; }
  HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

OpenResult Opened(Handle& handle, Role role, int16_t writeRefusal = 0) {
  auto file = std::make_unique<Win32File>(handle.get(), role, writeRefusal);
  handle.release();
  return {std::move(file), 0, writeRefusal != 0};
}

HANDLE Open(const std::wstring& name, DWORD access, DWORD share, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return ::CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// A new file beside `target`: a dot, the worksheet's name, a dot and six
// random letters or digits.  Tries a bounded number of names.  Removed again
// unless a replacement takes it over.
struct Temporary {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path;
  DWORD error = 0;

  Temporary() = default;
  Temporary(Temporary&& other) noexcept
      : handle(std::exchange(other.handle, INVALID_HANDLE_VALUE)), path(std::move(other.path)), error(other.error) {}
  Temporary& operator=(Temporary&&) = delete;
  ~Temporary() {
    if (handle == INVALID_HANDLE_VALUE) return;
    ::CloseHandle(handle);
    ::DeleteFileW(path.c_str());
    ForgetPendingFile();
  }
};

// The open replacement of the file `guard` holds (none for a new name),
// which from now on owns the temporary file and the guard.
// The name is copied, not moved: should memory run out on the way, the
// temporary file still knows the name it removes.
OpenResult Replacement(Temporary& temp, Handle& guard, const std::wstring& target) {
  auto file = std::make_unique<Win32File>(temp.handle, guard.get(), temp.path, target);
  temp.handle = INVALID_HANDLE_VALUE;
  guard.release();
  return {std::move(file), 0, false};
}

Temporary CreateTemporary(const std::wstring& target) {
  constexpr int kAttempts = 64;
  const std::wstring head = TemporaryNames::HeadBeside(target, L"\\/:");
  LARGE_INTEGER counter{};
  ::QueryPerformanceCounter(&counter);
  TemporaryNames names(static_cast<uint64_t>(counter.QuadPart) ^
                       (static_cast<uint64_t>(::GetCurrentProcessId()) << 40) ^ ::GetTickCount64());
  Temporary temp;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temp.path = head;
    names.AppendNext(temp.path);
    temp.handle = Open(temp.path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    if (temp.handle != INVALID_HANDLE_VALUE) {
      NotePendingWideFile(temp.path);
      return temp;
    }
    temp.error = ::GetLastError();
    if (temp.error != ERROR_FILE_EXISTS && temp.error != ERROR_ALREADY_EXISTS) return temp;
  }
  return temp;
}

bool IsDirectory(const std::wstring& name) {
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

OpenResult Win32FileSystem::OpenForReading(const std::string& path) {
  const std::wstring name = WideFromOem(path);
  Handle h(Open(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN));
  if (h.get() != INVALID_HANDLE_VALUE) return Opened(h, Role::kPlain);
  return {nullptr, Failed(Win32Call::kOpenTextFile)};
}

OpenResult Win32FileSystem::OpenOrCreate(const std::string& path) {
  const std::wstring name = WideFromOem(path);
  // A file marked read-only may only be read, whoever runs the program (the
  // system refuses its writing to everyone but an administrator's backup
  // tools; wine maps the mark to permission bits, which root passes).
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    Handle h(Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    if (h.get() != INVALID_HANDLE_VALUE) return Opened(h, Role::kPlain, err::kPathFileAccess);
    return {nullptr, Failed(Win32Call::kOpenWorksheet)};
  }
  // The file the name holds, opened for writing: readers may share it (and
  // it may be renamed over), another writer may not, and one that already
  // writes it (another run, a program that holds the worksheet open) keeps
  // this run out with ERROR_SHARING_VIOLATION.
  Handle old(Open(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING));
  if (old.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      // Nothing under the name yet: the new file gets it at Commit.
      Temporary temp = CreateTemporary(name);
      if (temp.handle == INVALID_HANDLE_VALUE) return {nullptr, MapWin32Error(temp.error, Win32Call::kOpenWorksheet)};
      return Replacement(temp, old, name);
    }
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) && !IsDirectory(name)) {
      // An existing file that may only be read: open it for reading; its
      // first write reports the refusal, and the name keeps the file.
      Handle h(Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
      if (h.get() != INVALID_HANDLE_VALUE) {
        return Opened(h, Role::kPlain, error == ERROR_WRITE_PROTECT ? err::kPermissionDenied : err::kPathFileAccess);
      }
      return {nullptr, Failed(Win32Call::kOpenWorksheet)};
    }
    return {nullptr, MapWin32Error(error, Win32Call::kOpenWorksheet)};
  }
  // A device is written through, never cut; every name of a file with
  // several must see the new worksheet, so it is written in place.
  if (::GetFileType(old.get()) != FILE_TYPE_DISK) return Opened(old, Role::kInPlaceDevice);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(old.get(), &info) && info.nNumberOfLinks > 1) return Opened(old, Role::kInPlace);
  Temporary temp = CreateTemporary(name);
  // A directory that takes no new file: in place, as the only way left.
  if (temp.handle == INVALID_HANDLE_VALUE) return Opened(old, Role::kInPlace);
  return Replacement(temp, old, name);
}

EntryKind Win32FileSystem::Kind(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WideFromOem(path.empty() ? "." : path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
  return EntryKind::kFile;
}

std::vector<std::string> Win32FileSystem::List(const std::string& directory) {
  std::vector<std::string> names;
  std::wstring pattern = WideFromOem(directory);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  const std::unique_ptr<void, BOOL (*)(HANDLE)> closer(search, &::FindClose);
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(OemFromWide(name));
  } while (::FindNextFileW(search, &found));
  return names;
}

}  // namespace celljet::platform
