#include "system/win32/file_system.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/error_catalogue.h"
#include "platform/replacement_policy.h"
#include "platform/temporary_name.h"
#include "platform/win32_errors.h"
#include "system/pending_removal.h"
#include "system/win32/settings.h"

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

std::string OemFromWide(std::wstring_view text, bool* exact) {
  if (exact != nullptr) *exact = true;
  if (text.empty()) return {};
  // No best fit: a character the code page lacks becomes '?', never a
  // look-alike ("a" for "\u0101"), which would name another file.  '?' is
  // refused in every file name, so such a name cannot be opened (64).
  constexpr DWORD kFlags = WC_NO_BEST_FIT_CHARS;
  static constexpr char kDefault[] = "?";
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_OEMCP, kFlags, text.data(), size, nullptr, 0, kDefault, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  BOOL usedDefault = FALSE;
  if (n > 0) ::WideCharToMultiByte(CP_OEMCP, kFlags, text.data(), size, bytes.data(), n, kDefault, &usedDefault);
  if (exact != nullptr) *exact = usedDefault == FALSE;
  return bytes;
}

namespace {

// How a handle came to be, and so what closing it means.
enum class Role : uint8_t {
  kPlain,          // the text file, or a file that may only be read
  kInPlace,        // an existing file with several names, written from its first byte, cut at the end
  kInPlaceDevice,  // a device (CON, NUL, a port): written, never cut
  kReplacement,    // a new file beside the worksheet's name, moved over it at Commit
  kCopyBack,       // the same new file, copied over the old file's own bytes at Commit
};

int16_t Failed(Win32Call call) { return MapWin32Error(::GetLastError(), call); }

// A file's volume and index.  A device (NUL, CON, a port) or anything else
// without them is a thing of its own for as long as its handle is open: the
// handle itself stands for it, so that two devices are never the same file.
FileId IdOf(HANDLE handle) {
  constexpr uint64_t kNoVolume = ~uint64_t{0};
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info)) {
    return {kNoVolume, reinterpret_cast<uintptr_t>(handle)};
  }
  return {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Marks a file to be removed when its last handle closes, or takes the mark
// back.  While it is marked no one else may open it, and the system removes
// it however the process ends: closed, killed, its console window closed.
bool SetRemovedAtClose(HANDLE handle, bool removed) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(removed ? TRUE : FALSE)};
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// The last component of a path ("C:NAME" and "DIR/NAME" included).
std::wstring_view LastComponent(std::wstring_view path) {
  const std::size_t cut = path.find_last_of(L"\\/:");
  return cut == std::wstring_view::npos ? path : path.substr(cut + 1);
}

// The system's own spelling of a path, as a rename by handle takes it:
// "\??\C:\DIR\NAME", "\??\UNC\SERVER\SHARE\NAME".  Empty when the path
// cannot be made whole.
std::wstring NtPathOf(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return L"\\??\\" + full.substr(4);
  if (full.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// FILE_RENAME_INFO for the rename to `name` (as NtPathOf gives it), kept in
// 64-bit words for the handle it holds.
std::vector<uint64_t> RenameInfo(std::wstring_view name, bool replaceExisting) {
  const std::size_t bytes = offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t);
  std::vector<uint64_t> words((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(words.data());
  info->ReplaceIfExists = static_cast<BOOLEAN>(replaceExisting ? TRUE : FALSE);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  name.copy(info->FileName, name.size());
  return words;
}

// Owns one handle.  A file opened for reading only may carry the error its
// writes report.  A replacement also owns its temporary name, removed unless
// Commit gave the file its final name, and holds the file it replaces open
// (`guard`) until then, so that no other run writes that file meanwhile.
// The temporary file is marked to be removed at its close until Commit
// renames it (through its own handle, which stays open until then).
class Win32File final : public File {
 public:
  Win32File(HANDLE handle, Role role, int16_t writeRefusal = 0)
      : handle_(handle), role_(role), id_(IdOf(handle)), writeRefusal_(writeRefusal) {}
  Win32File(HANDLE handle, HANDLE guard, std::wstring temporary, std::wstring_view target, Role role)
      : handle_(handle),
        guard_(guard),
        role_(role),
        id_(IdOf(guard != INVALID_HANDLE_VALUE ? guard : handle)),
        temporary_(std::move(temporary)),
        rename_(RenameInfo(target, guard != INVALID_HANDLE_VALUE)) {}
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;
  ~Win32File() override {
    Release(handle_);
    Release(guard_);
    if (!temporary_.empty()) {
      ::DeleteFileW(temporary_.c_str());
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
    if (handle_ == INVALID_HANDLE_VALUE || flushed_) return 0;
    if (role_ == Role::kReplacement || role_ == Role::kCopyBack) {
      // Everything written must be on the disk before the name moves to it;
      // the handle stays open for the rename, so that the file stays marked
      // for removal until then.
      if (!::FlushFileBuffers(handle_)) return Failed(Win32Call::kReadOrWrite);
      flushed_ = true;
      return 0;
    }
    return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) ? 0 : Failed(Win32Call::kReadOrWrite);
  }

  int16_t Commit() override {
    if ((role_ != Role::kReplacement && role_ != Role::kCopyBack) || temporary_.empty()) return 0;
    if (const int16_t closed = Close(); closed != 0) return closed;
    if (role_ == Role::kCopyBack) return CopyBack();
    // The old file is let go only now; the rename replaces it in one step.
    // A name that held nothing at the start is taken only if it still holds
    // nothing: a file that another run (or anyone) put there meanwhile stays,
    // and this run meets the sharing conflict instead.
    const bool replacing = guard_ != INVALID_HANDLE_VALUE;
    Release(guard_);
    if (!SetRemovedAtClose(handle_, false)) return Failed(Win32Call::kReadOrWrite);
    const auto* info = reinterpret_cast<const FILE_RENAME_INFO*>(rename_.data());
    if (!::SetFileInformationByHandle(handle_, FileRenameInfo, const_cast<FILE_RENAME_INFO*>(info),
                                      static_cast<DWORD>(rename_.size() * sizeof(uint64_t)))) {
      const DWORD error = ::GetLastError();
      SetRemovedAtClose(handle_, true);
      if (!replacing && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) return err::kPermissionDenied;
      return MapWin32Error(error, Win32Call::kReadOrWrite);
    }
    // The new name on the disk too, then the file is let go.
    ::FlushFileBuffers(handle_);
    Release(handle_);
    temporary_.clear();
    return 0;
  }

 private:
  // The finished worksheet over the old file's own bytes (the file `guard_`
  // holds keeps its access list and owner), the old file cut to its length
  // and flushed; the temporary file, still marked, goes at its close.
  int16_t CopyBack() {
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handle_, &length)) return Failed(Win32Call::kReadOrWrite);
    if (!::SetFilePointerEx(handle_, LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
        !::SetFilePointerEx(guard_, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
      return Failed(Win32Call::kReadOrWrite);
    }
    std::vector<std::byte> block(64 * 1024);
    for (LONGLONG left = length.QuadPart; left > 0;) {
      DWORD got = 0;
      const DWORD ask = static_cast<DWORD>(std::min<LONGLONG>(left, static_cast<LONGLONG>(block.size())));
      if (!::ReadFile(handle_, block.data(), ask, &got, nullptr)) return Failed(Win32Call::kReadOrWrite);
      if (got == 0) return err::kPathFileAccess;
      DWORD put = 0;
      if (!::WriteFile(guard_, block.data(), got, &put, nullptr)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? err::kDiskFull
                                                                            : MapWin32Error(error, Win32Call::kReadOrWrite);
      }
      if (put != got) return err::kDiskFull;
      left -= got;
    }
    if (!::SetEndOfFile(guard_) || !::FlushFileBuffers(guard_)) return Failed(Win32Call::kReadOrWrite);
    Release(guard_);
    Release(handle_);
    temporary_.clear();
    return 0;
  }

  static void Release(HANDLE& handle) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(std::exchange(handle, INVALID_HANDLE_VALUE));
  }

  HANDLE handle_;
  HANDLE guard_ = INVALID_HANDLE_VALUE;
  Role role_;
  FileId id_;
  int16_t writeRefusal_ = 0;
  bool flushed_ = false;         // a replacement that Close has flushed
  std::wstring temporary_;       // a replacement's own name until Commit
  std::vector<uint64_t> rename_;  // the rename to the name it takes at Commit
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
struct TemporaryFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path;
  DWORD error = 0;

  TemporaryFile() = default;
  TemporaryFile(TemporaryFile&& other) noexcept
      : handle(std::exchange(other.handle, INVALID_HANDLE_VALUE)), path(std::move(other.path)), error(other.error) {}
  TemporaryFile& operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
      Drop();
      handle = std::exchange(other.handle, INVALID_HANDLE_VALUE);
      path = std::move(other.path);
      error = other.error;
    }
    return *this;
  }
  ~TemporaryFile() { Drop(); }
  void Drop() noexcept {
    if (handle == INVALID_HANDLE_VALUE) return;
    ::CloseHandle(handle);
    ::DeleteFileW(path.c_str());
  }
};

// The open replacement of the file `guard` holds (none for a new name),
// which from now on owns the temporary file and the guard.
// The name is copied, not moved: should memory run out on the way, the
// temporary file still knows the name it removes.
OpenResult Replacement(TemporaryFile& temp, Handle& guard, const std::wstring& target, Role role = Role::kReplacement) {
  const std::wstring system = NtPathOf(target);
  if (system.empty()) return {nullptr, Failed(Win32Call::kOpenWorksheet)};
  auto file = std::make_unique<Win32File>(temp.handle, guard.get(), temp.path, system, role);
  temp.handle = INVALID_HANDLE_VALUE;
  guard.release();
  return {std::move(file), 0, false};
}

// Removes the temporary files of earlier runs on the same worksheet that
// ended without removing theirs (killed, or cut off by a crash): the names
// `head` and six letters or digits that no running program holds open.  A
// running run's file is marked for removal and shared with no one, so it
// cannot be deleted here.
void RemoveLeftovers(const std::wstring& head) {
  const std::wstring_view prefix = LastComponent(head);
  const std::wstring directory = head.substr(0, head.size() - prefix.size());
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW((head + L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                           nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  const std::unique_ptr<void, BOOL (*)(HANDLE)> closer(search, &::FindClose);
  do {
    const std::wstring_view name = found.cFileName;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) continue;
    if (name.size() != prefix.size() + TemporaryNames::kLength) continue;
    if (::CompareStringOrdinal(name.data(), static_cast<int>(prefix.size()), prefix.data(),
                               static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL) {
      continue;
    }
    const std::wstring_view random = name.substr(prefix.size());
    const bool ours = std::all_of(random.begin(), random.end(), [](wchar_t c) {
      return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
    });
    if (ours) ::DeleteFileW((directory + std::wstring(name)).c_str());
  } while (::FindNextFileW(search, &found));
}

// The attributes a replacement keeps (read-only never reaches here; archive
// is set, as on every file that changed).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The temporary file for `target`, with `attributes`, marked for removal at
// its close as soon as it is made.  It is shared with no one, so that no one
// opens it before it has its access list (nor removes it while the run
// lasts).  With `old` (the file it is to replace) it gets the old file's
// access list; `listTaken` tells whether it did.
TemporaryFile CreateTemporary(const std::wstring& target, DWORD attributes, HANDLE old, bool& listTaken) {
  listTaken = false;
  constexpr int kAttempts = 64;
  const std::wstring head = TemporaryNames::HeadBeside(target, L"\\/:");
  RemoveLeftovers(head);
  LARGE_INTEGER counter{};
  ::QueryPerformanceCounter(&counter);
  TemporaryNames names(static_cast<uint64_t>(counter.QuadPart) ^
                       (static_cast<uint64_t>(::GetCurrentProcessId()) << 40) ^ ::GetTickCount64());
  TemporaryFile temp;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temp.path = head;
    names.AppendNext(temp.path);
    temp.handle = ::CreateFileW(temp.path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                                0, nullptr, CREATE_NEW, attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (temp.handle != INVALID_HANDLE_VALUE) {
      // The list first: wine forgets the mark when a list is set.
      listTaken = old != INVALID_HANDLE_VALUE && TakeAccessList(old, temp.handle);
      SetRemovedAtClose(temp.handle, true);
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

// The path of the file `handle` leads to when the name reaches it through a
// link (a symbolic link, a junction on the way): the replacement is made
// there, so that the link stays and its target gets the new worksheet.
// `name` itself when it leads there directly (or the system cannot say).
std::wstring FinalTarget(HANDLE handle, const std::wstring& name) {
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return name;
    if (n < final.size()) {
      final.resize(n);
      break;
    }
    final.resize(n);
  }
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return name;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  // "\\?\C:\..." or "\\?\UNC\server\share\..." against "C:\..." or "\\server\...".
  std::wstring_view plain = final;
  if (plain.starts_with(L"\\\\?\\UNC\\")) {
    plain.remove_prefix(8);
    if (full.starts_with(L"\\\\")) full.erase(0, 2);
  } else if (plain.starts_with(L"\\\\?\\")) {
    plain.remove_prefix(4);
  }
  const bool same = ::CompareStringOrdinal(plain.data(), static_cast<int>(plain.size()), full.data(),
                                           static_cast<int>(full.size()), TRUE) == CSTR_EQUAL;
  return same ? name : final;
}

// An existing file that may only be read, opened for reading: its first
// write reports the policy's error.
OpenResult ReadOnly(const std::wstring& name, Decision decision) {
  Handle h(Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  if (h.get() == INVALID_HANDLE_VALUE) return {nullptr, Failed(Win32Call::kOpenWorksheet)};
  return Opened(h, Role::kPlain, decision.error);
}

}  // namespace

OpenResult Win32FileSystem::OpenForReading(const std::string& path) {
  const std::wstring name = WideFromOem(path);
  Handle h(Open(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN));
  if (h.get() == INVALID_HANDLE_VALUE) return {nullptr, Failed(Win32Call::kOpenTextFile)};
  OpenResult opened = Opened(h, Role::kPlain);
  reading_ = opened.file->Id();
  return opened;
}

OpenResult Win32FileSystem::OpenOrCreate(const std::string& path) {
  const std::wstring name = WideFromOem(path);
  FoundFile found;
  // A file marked read-only may only be read, whoever runs the program (the
  // system refuses its writing to everyone but an administrator's backup
  // tools; wine maps the mark to permission bits, which root passes).
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    found = {FoundFile::Kind::kRegular, err::kPathFileAccess};
    return ReadOnly(name, ReplacementPolicy::Decide(found));
  }
  // The rename at the end replaces the old file only when no one holds it
  // open, not even a reader that shares everything: asked for the access the
  // rename needs and shared with no one, the open fails now if anyone does.
  bool held = false;
  {
    Handle alone(Open(name, GENERIC_READ | GENERIC_WRITE | DELETE, 0, OPEN_EXISTING));
    held = alone.get() == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION;
  }
  // The file the name holds, opened for writing: readers may share it (and
  // it may be renamed over), another writer may not, and one that already
  // writes it (another run, a program that holds the worksheet open) keeps
  // this run out with ERROR_SHARING_VIOLATION.
  Handle old(Open(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING));
  if (old.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) && !IsDirectory(name)) {
      // An existing file that may only be read: its first write reports the
      // refusal, and the name keeps the file.
      found = {FoundFile::Kind::kRegular, error == ERROR_WRITE_PROTECT ? err::kPermissionDenied : err::kPathFileAccess};
      return ReadOnly(name, ReplacementPolicy::Decide(found));
    }
    if (error != ERROR_FILE_NOT_FOUND) return {nullptr, MapWin32Error(error, Win32Call::kOpenWorksheet)};
  } else if (::GetFileType(old.get()) != FILE_TYPE_DISK) {
    found.kind = FoundFile::Kind::kDevice;
  } else {
    found.kind = FoundFile::Kind::kRegular;
    BY_HANDLE_FILE_INFORMATION info{};
    found.severalNames = ::GetFileInformationByHandle(old.get(), &info) && info.nNumberOfLinks > 1;
    // Held by this run itself as the text file, it is refused as such.
    found.heldByAnother = held && IdOf(old.get()) != reading_;
  }
  Decision decision = ReplacementPolicy::Decide(found);
  TemporaryFile temp;
  std::wstring target = name;
  if (decision.way == WriteWay::kReplace) {
    const bool existing = found.kind == FoundFile::Kind::kRegular;
    if (existing) target = FinalTarget(old.get(), name);
    bool listTaken = false;
    temp = CreateTemporary(target, existing && attributes != INVALID_FILE_ATTRIBUTES ? attributes & kKeptAttributes : 0,
                           existing ? old.get() : INVALID_HANDLE_VALUE, listTaken);
    Temporary made = Temporary::kMade;
    int16_t error = 0;
    if (temp.handle == INVALID_HANDLE_VALUE) {
      // A directory that takes no new file (in place, the one way left for
      // an existing file), or any other failure, raised before the old file
      // is touched.
      const bool refuses = temp.error == ERROR_ACCESS_DENIED || temp.error == ERROR_WRITE_PROTECT;
      const bool full = temp.error == ERROR_DISK_FULL || temp.error == ERROR_HANDLE_DISK_FULL;
      made = refuses ? Temporary::kDirectoryRefuses : Temporary::kFailed;
      error = refuses || !existing ? MapWin32Error(temp.error, Win32Call::kOpenWorksheet)
                                   : (full ? err::kDiskFull : err::kPathFileAccess);
    }
    decision = ReplacementPolicy::AfterTemporary(found, made, error, listTaken);
  }
  switch (decision.way) {
    case WriteWay::kRefused:
      return {nullptr, decision.error};
    case WriteWay::kInPlace:
      return Opened(old, Role::kInPlace);
    case WriteWay::kThrough:
      return Opened(old, Role::kInPlaceDevice);
    case WriteWay::kReplace:
      return Replacement(temp, old, target);
    case WriteWay::kCopyBack:
      return Replacement(temp, old, target, Role::kCopyBack);
    case WriteWay::kReadOnly:
      break;
  }
  return ReadOnly(name, decision);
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
    if (name == L"." || name == L"..") continue;
    // A name the code page cannot spell could not be opened again.
    bool exact = true;
    std::string oem = OemFromWide(name, &exact);
    if (exact) names.push_back(std::move(oem));
  } while (::FindNextFileW(search, &found));
  return names;
}

}  // namespace celljet::platform
