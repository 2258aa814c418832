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
#include "platform/win32_errors.h"
#include "system/win32/console_events.h"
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

using K = Status::Kind;

int16_t Failed(Win32Call call) { return MapWin32Error(::GetLastError(), call); }

// Sorts a system error code into what the lifecycle decides on.
Status StatusOf(DWORD error, Win32Call call) {
  switch (error) {
    case ERROR_SUCCESS:
      return {};
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return {K::kExists, MapWin32Error(error, call)};
    case ERROR_FILE_NOT_FOUND:
      return {K::kMissing, MapWin32Error(error, call)};
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return {K::kRefused, MapWin32Error(error, call)};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return {K::kBusy, err::kPermissionDenied};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return {K::kNoRoom, err::kDiskFull};
    default:
      return {K::kFailed, MapWin32Error(error, call)};
  }
}

// A file's volume and index.  A device (NUL, a pipe) or anything else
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
// back.  While it is marked no one may open it, and the system removes it
// however the process ends: closed, killed, its console window closed.
bool SetRemovedAtClose(HANDLE handle, bool removed) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(removed ? TRUE : FALSE)};
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// One handle, closed with its owner.  A file and the directory that made it
// share it (the directory only while the file lives).
struct OwnedHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) noexcept : handle(h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  HANDLE release() noexcept { return std::exchange(handle, INVALID_HANDLE_VALUE); }
};

// Windows' locks are mandatory: a locked range refuses other handles' reads
// and writes, and under a shared lock even the locker's own writes.  The
// runs' lock is therefore one byte far beyond any worksheet's bytes, which
// no one reads or writes: it keeps other runs out and no reader.
OVERLAPPED LockByte() {
  OVERLAPPED at{};
  at.Offset = 0;
  at.OffsetHigh = 0x40000000u;  // 2^62
  return at;
}

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

constexpr DWORD kMaxTransfer = 1u << 30;

class Win32File final : public File {
 public:
  explicit Win32File(std::shared_ptr<OwnedHandle> handle) noexcept : handle_(std::move(handle)) {}
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  HANDLE handle() const { return handle_->handle; }
  const std::shared_ptr<OwnedHandle>& shared() const { return handle_; }
  bool marked() const { return marked_; }
  void SetMarked(bool marked) { marked_ = marked; }

  IoResult Read(std::span<std::byte> into) override {
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(into.size(), kMaxTransfer));
    if (::ReadFile(handle(), into.data(), ask, &n, nullptr)) return {n, 0};
    return ReadFailure(::GetLastError());
  }

  IoResult Write(std::span<const std::byte> bytes) override { return WriteFrom(nullptr, bytes); }

  IoResult ReadAt(uint64_t offset, std::span<std::byte> into) override {
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(into.size(), kMaxTransfer));
    OVERLAPPED at = At(offset);
    if (::ReadFile(handle(), into.data(), ask, &n, &at)) return {n, 0};
    return ReadFailure(::GetLastError());
  }

  IoResult WriteAt(uint64_t offset, std::span<const std::byte> bytes) override { return WriteFrom(&offset, bytes); }

  int16_t Truncate(uint64_t length) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (::SetFileInformationByHandle(handle(), FileEndOfFileInfo, &end, sizeof end)) return 0;
    return Failed(Win32Call::kReadOrWrite);
  }

  // No promise: NTFS gives room set aside beyond the end back when the
  // handle closes, and where a file is compressed, sparse or on ReFS an
  // overwrite itself takes fresh room, so writes may still come back short.
  bool Reserve(uint64_t /*offset*/, uint64_t /*length*/) override { return false; }

  int16_t Sync() override {
    if (::FlushFileBuffers(handle())) return 0;
    // A device or a pipe has nothing to wait for.
    if (::GetFileType(handle()) != FILE_TYPE_DISK) return 0;
    return Failed(Win32Call::kReadOrWrite);
  }

  SizeResult Size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle(), &size)) return {0, Failed(Win32Call::kReadOrWrite)};
    return {static_cast<uint64_t>(size.QuadPart), 0};
  }

  // A second call for a lock the file has is done already; a shared lock
  // made exclusive is let go first, as Windows puts no exclusive lock over
  // a shared one, and taken again should the exclusive one be refused.
  Status Lock(LockMode mode) override {
    if (locked_ == Locked::kExclusive || (locked_ == Locked::kShared && mode == LockMode::kShared)) return {};
    if (locked_ == Locked::kShared) {
      OVERLAPPED at = LockByte();
      ::UnlockFileEx(handle(), 0, 1, 0, &at);
      locked_ = Locked::kNone;
    }
    if (Take(mode == LockMode::kExclusive)) {
      locked_ = mode == LockMode::kExclusive ? Locked::kExclusive : Locked::kShared;
      return {};
    }
    const DWORD error = ::GetLastError();
    if (mode == LockMode::kExclusive && Take(false)) locked_ = Locked::kShared;
    switch (error) {
      case ERROR_LOCK_VIOLATION:
      case ERROR_SHARING_VIOLATION:
      case ERROR_IO_PENDING:
        return {K::kBusy, err::kPermissionDenied};
      case ERROR_INVALID_FUNCTION:
      case ERROR_NOT_SUPPORTED:
        return {K::kNoLocks, err::kPathFileAccess};
      default:
        return {K::kFailed, MapWin32Error(error, Win32Call::kReadOrWrite)};
    }
  }

  FileId Id() const override { return IdOf(handle()); }

  int16_t Close() override {
    if (handle() == INVALID_HANDLE_VALUE) return 0;
    return ::CloseHandle(handle_->release()) ? 0 : Failed(Win32Call::kReadOrWrite);
  }

 private:
  enum class Locked : uint8_t { kNone, kShared, kExclusive };

  bool Take(bool exclusive) {
    OVERLAPPED at = LockByte();
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return ::LockFileEx(handle(), flags, 0, 1, 0, &at) != 0;
  }

  static IoResult ReadFailure(DWORD error) {
    // The end of the file, or the writing end of a pipe closed.
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return {0, 0};
    return {0, MapWin32Error(error, Win32Call::kReadOrWrite)};
  }

  // At the file's position (`offset` null) or at *offset.
  IoResult WriteFrom(const uint64_t* offset, std::span<const std::byte> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD n = 0;
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, kMaxTransfer));
      OVERLAPPED at = At(offset != nullptr ? *offset + done : 0);
      if (!::WriteFile(handle(), bytes.data() + done, ask, &n, offset != nullptr ? &at : nullptr)) {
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

  std::shared_ptr<OwnedHandle> handle_;
  bool marked_ = false;  // marked for removal at its close
  Locked locked_ = Locked::kNone;
};

Win32File* Win32Of(File& file) { return dynamic_cast<Win32File*>(&file); }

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
  bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// The file `handle` holds as a File; the handle is the file's from now on.
std::unique_ptr<File> FileOf(Handle& handle) {
  auto owned = std::make_shared<OwnedHandle>();
  auto file = std::make_unique<Win32File>(owned);
  owned->handle = handle.release();
  return file;
}

HANDLE Open(const std::wstring& name, DWORD access, DWORD share, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return ::CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The whole path of `path`, as the system makes it ("" when it cannot).
std::wstring FullPathOf(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
}

bool SameText(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// What the system makes of a name as a device: its whole path is then
// "\\.\NAME" (AUX, COM1, CON, LPT1, PRN, NUL; "aux.txt" too where the
// system takes it for AUX, as every Windows up to 10 does).
enum class DeviceName : uint8_t { kNone, kNul, kOther };

DeviceName DeviceOf(const std::wstring& name) {
  const std::wstring full = FullPathOf(name);
  if (!full.starts_with(L"\\\\.\\")) return DeviceName::kNone;
  const std::wstring_view device = std::wstring_view(full).substr(4);
  // "\\.\C:\DIR\NAME" and "\\.\pipe\NAME" are files and pipes, no device.
  if (device.find_first_of(L"\\/") != std::wstring_view::npos) return DeviceName::kNone;
  return SameText(device, L"NUL") ? DeviceName::kNul : DeviceName::kOther;
}

// The system's own spelling of a path, as a rename by handle takes it:
// "\??\C:\DIR\NAME", "\??\UNC\SERVER\SHARE\NAME".  Empty when the path
// cannot be made whole.
std::wstring NtPathOf(const std::wstring& path) {
  const std::wstring full = FullPathOf(path);
  if (full.empty()) return {};
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return L"\\??\\" + full.substr(4);
  if (full.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// FILE_RENAME_INFO for the rename to `name` (as NtPathOf gives it), kept in
// 64-bit words for the handle it holds.
std::vector<uint64_t> RenameInfo(std::wstring_view name) {
  const std::size_t bytes = offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t);
  std::vector<uint64_t> words((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(words.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  name.copy(info->FileName, name.size());
  return words;
}

// The whole path of the file `handle` leads to, should the name `name` reach
// it through a link (a symbolic link, a junction on the way): the file is
// written there, so that the link stays and its target gets the new
// worksheet.  The whole path of `name` itself when it leads there directly
// (or the system cannot say).
std::wstring FinalPath(HANDLE handle, const std::wstring& name) {
  std::wstring full = FullPathOf(name);
  if (full.empty()) full = name;
  if (handle == INVALID_HANDLE_VALUE) return full;
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return full;
    if (n < final.size()) {
      final.resize(n);
      break;
    }
    final.resize(n);
  }
  // "\\?\C:\..." or "\\?\UNC\server\share\..." against "C:\..." or "\\server\...".
  std::wstring_view plain = final;
  std::wstring_view whole = full;
  if (plain.starts_with(L"\\\\?\\UNC\\")) {
    plain.remove_prefix(8);
    if (whole.starts_with(L"\\\\")) whole.remove_prefix(2);
  } else if (plain.starts_with(L"\\\\?\\")) {
    plain.remove_prefix(4);
  }
  return SameText(plain, whole) ? full : final;
}

// Where the last component of a whole path begins.
std::size_t LastComponentAt(std::wstring_view path) {
  const std::size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring_view::npos ? 0 : cut + 1;
}

// The names that the search `pattern` finds, without "." and "..": those the
// code page can spell (another could not be opened again).
std::vector<std::string> NamesMatching(const std::wstring& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  const std::unique_ptr<void, BOOL (*)(HANDLE)> closer(search, &::FindClose);
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    bool exact = true;
    std::string oem = OemFromWide(name, &exact);
    if (exact) names.push_back(std::move(oem));
  } while (::FindNextFileW(search, &found));
  return names;
}

// A directory as its path: Windows makes, renames and removes files by
// their whole names, and a directory cannot be moved while a file in it is
// open, so the path stays true while the run holds the worksheet.
class Win32Directory final : public Directory {
 public:
  explicit Win32Directory(std::wstring path) : path_(std::move(path)) {}

  Made Create(const std::string& name, NewAccess access, bool temporary) override {
    // Everything that takes memory comes first: once the file exists,
    // nothing may fail before the caller holds it.
    std::wstring path = PathOf(name);
    auto owned = std::make_shared<OwnedHandle>();
    auto file = std::make_unique<Win32File>(owned);
    std::wstring noted = temporary ? path : std::wstring();
    std::string notedName = temporary ? name : std::string();
    OwnerOnly ownerOnly;
    SECURITY_ATTRIBUTES* security = nullptr;
    if (access == NewAccess::kOwnerOnly) {
      security = ownerOnly.attributes();
      // A file that should be the runner's alone is not made open to more.
      if (security == nullptr) return {nullptr, {K::kFailed, err::kPathFileAccess}};
    }
    // Shared with no one: no one opens it before it has its access list,
    // nor removes it while the run lasts.
    owned->handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, 0,
                                  security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (owned->handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      // A missing directory shows here: 76.
      if (error == ERROR_PATH_NOT_FOUND) return {nullptr, {K::kFailed, MapWin32Error(error, Win32Call::kOpenWorksheet)}};
      return {nullptr, StatusOf(error, Win32Call::kOpenWorksheet)};
    }
    if (temporary) {
      // A file system that refuses the mark leaves the file to the next
      // run's sweep should this one be killed.
      file->SetMarked(SetRemovedAtClose(owned->handle, true));
      made_ = owned;
      madePath_.swap(noted);
      madeName_.swap(notedName);
    }
    return {std::move(file), {}};
  }

  Made OpenOwn(const std::string& name) override {
    const std::wstring path = PathOf(name);
    // This run's own temporary file, marked for removal and shared with no
    // one, opens for no one, this run included.  No one else can have
    // renamed or removed it either (either needs an open), so it is still
    // under its name: a second handle of it is its open.
    if (const std::shared_ptr<OwnedHandle> made = made_.lock();
        made && made->handle != INVALID_HANDLE_VALUE && SameText(path, madePath_)) {
      Handle again(INVALID_HANDLE_VALUE);
      HANDLE duplicate = INVALID_HANDLE_VALUE;
      if (::DuplicateHandle(::GetCurrentProcess(), made->handle, ::GetCurrentProcess(), &duplicate, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
        Handle owned(duplicate);
        return {FileOf(owned), {}};
      }
      return {nullptr, {K::kFailed, err::kPathFileAccess}};
    }
    Handle h(Open(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!h.valid()) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return {nullptr, {K::kMissing, err::kPathFileAccess}};
      }
      if (error == ERROR_SHARING_VIOLATION) return {nullptr, {K::kBusy, err::kPermissionDenied}};
      return {nullptr, {K::kRefused, err::kPathFileAccess}};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &info) ||
        (info.dwFileAttributes & kNotPlain) != 0 || info.nNumberOfLinks != 1 || !OwnedByRunner(h.get())) {
      return {nullptr, {K::kRefused, err::kPathFileAccess}};
    }
    return {FileOf(h), {}};
  }

  Status Rename(File& file, const std::string& from, const std::string& to) override {
    Win32File* const own = Win32Of(file);
    if (own == nullptr) return {K::kFailed, err::kPathFileAccess};
    const std::wstring target = PathOf(to);
    const std::wstring system = NtPathOf(target);
    if (system.empty()) return StatusOf(::GetLastError(), Win32Call::kReadOrWrite);
    const std::vector<uint64_t> info = RenameInfo(system);
    const HANDLE h = own->handle();
    // A marked file cannot be renamed: the mark comes off first, and goes
    // back on should the rename fail.
    const bool marked = own->marked();
    if (marked && !SetRemovedAtClose(h, false)) return StatusOf(::GetLastError(), Win32Call::kReadOrWrite);
    if (!::SetFileInformationByHandle(h, FileRenameInfo, const_cast<uint64_t*>(info.data()),
                                      static_cast<DWORD>(info.size() * sizeof(uint64_t)))) {
      const DWORD error = ::GetLastError();
      if (marked) SetRemovedAtClose(h, true);
      return RenameRefusal(error, target);
    }
    own->SetMarked(false);
    Forget(from);
    // The new name on the disk with the file's data.
    ::FlushFileBuffers(h);
    return {};
  }

  // The temporary file's own removal takes no memory: the lifecycle gives
  // its work up with it where nothing may throw.
  Status Remove(const std::string& name) override {
    const bool made = !madeName_.empty() && name == madeName_;
    if (::DeleteFileW(made ? madePath_.c_str() : PathOf(name).c_str())) {
      Forget(name);
      return {};
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      Forget(name);
      return {K::kMissing, err::kPathFileAccess};
    }
    return StatusOf(error, Win32Call::kReadOrWrite);
  }

  // Windows has no call that writes a directory's entries out: NTFS logs a
  // change of names in its journal, and a file renamed by handle is flushed
  // (Rename above), which commits its new name with it.  A removal is not
  // made lasting beyond that; a file that comes back after a crash is one of
  // the set, which the next run sweeps.
  int16_t Sync() override { return 0; }

  std::vector<std::string> List() override { return NamesMatching(path_ + L"*"); }

 private:
  std::wstring PathOf(const std::string& name) const { return path_ + WideFromOem(name); }

  void Forget(const std::string& name) noexcept {
    if (!madeName_.empty() && name == madeName_) {
      made_.reset();
      madePath_.clear();
      madeName_.clear();
    }
  }

  // A rename that a holder of the old file keeps out (any open handle, even
  // a reader's that shares everything: the file it replaces must go) is
  // told from one the runner's rights refuse by an open of the target that
  // shares nothing.
  static Status RenameRefusal(DWORD error, const std::wstring& target) {
    if (error == ERROR_ACCESS_DENIED) {
      const Handle probe(Open(target, DELETE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
      if (!probe.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION) return {K::kBusy, err::kPermissionDenied};
      return {K::kRefused, MapWin32Error(error, Win32Call::kReadOrWrite)};
    }
    return StatusOf(error, Win32Call::kReadOrWrite);
  }

  std::wstring path_;                // the directory's whole path and a separator
  std::weak_ptr<OwnedHandle> made_;  // the temporary file made here, while it is under its name
  std::wstring madePath_;            // its whole path
  std::string madeName_;             // and its name as the lifecycle gives it
};

// The directory and the last component of the whole path `path`, into
// `look`.  The name goes back to the code page's bytes; a final name the
// code page cannot spell (a link's target) falls back to `typed`'s.
void PlaceIn(Inspection& look, const std::wstring& path, const std::wstring& typed) {
  bool exact = true;
  std::size_t at = LastComponentAt(path);
  std::string name = OemFromWide(std::wstring_view(path).substr(at), &exact);
  std::wstring directory = path.substr(0, at);
  if (!exact) {
    std::wstring full = FullPathOf(typed);
    if (full.empty()) full = typed;
    at = LastComponentAt(full);
    name = OemFromWide(std::wstring_view(full).substr(at));
    directory = full.substr(0, at);
  }
  look.directory = std::make_unique<Win32Directory>(std::move(directory));
  look.name = std::move(name);
}

}  // namespace

OpenResult Win32FileSystem::OpenForReading(const std::string& path) {
  const std::wstring name = WideFromOem(path);
  if (DeviceOf(name) == DeviceName::kOther) return {nullptr, err::kPathFileAccess};
  Handle h(Open(name, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN));
  if (!h.valid()) return {nullptr, Failed(Win32Call::kOpenTextFile)};
  // A console or a port that the name did not show.
  if (::GetFileType(h.get()) == FILE_TYPE_CHAR && DeviceOf(name) != DeviceName::kNul) {
    return {nullptr, err::kPathFileAccess};
  }
  OpenResult opened{FileOf(h), 0};
  reading_ = opened.file->Id();
  return opened;
}

Inspection Win32FileSystem::Inspect(const std::string& path) {
  Inspection look;
  FoundFile& found = look.found;
  const std::wstring name = WideFromOem(path);
  switch (DeviceOf(name)) {
    case DeviceName::kOther:
      found.kind = FoundFile::Kind::kForbidden;
      return look;
    case DeviceName::kNul: {
      Handle nul(Open(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
      if (!nul.valid()) {
        look.error = Failed(Win32Call::kOpenWorksheet);
        return look;
      }
      found.kind = FoundFile::Kind::kDevice;
      look.old = FileOf(nul);
      return look;
    }
    case DeviceName::kNone:
      break;
  }
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
      look.error = MapWin32Error(error, Win32Call::kOpenWorksheet);
      return look;
    }
    PlaceIn(look, FinalPath(INVALID_HANDLE_VALUE, name), name);
    return look;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    found.kind = FoundFile::Kind::kDirectory;
    return look;
  }
  found.kind = FoundFile::Kind::kRegular;
  // An existing file that may only be read: opened for reading, its first
  // write reports the refusal.  A file marked read-only may only be read,
  // whoever runs the program (the system refuses its writing to everyone
  // but an administrator's backup tools; wine maps the mark to permission
  // bits, which root passes).
  const auto readOnly = [&](int16_t refusal) {
    Handle h(Open(name, GENERIC_READ, kShareAll, OPEN_EXISTING));
    if (!h.valid()) {
      look.error = Failed(Win32Call::kOpenWorksheet);
      return;
    }
    found.writeRefusal = refusal;
    PlaceIn(look, FinalPath(h.get(), name), name);
    look.old = FileOf(h);
  };
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    readOnly(err::kPathFileAccess);
    return look;
  }
  // The rename at the end replaces the old file only when no one holds it
  // open, not even a reader that shares everything: asked for the access the
  // rename needs and shared with no one, the open fails now if anyone does.
  bool held = false;
  {
    const Handle alone(Open(name, GENERIC_READ | GENERIC_WRITE | DELETE, 0, OPEN_EXISTING));
    held = !alone.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION;
  }
  // The file the name holds, opened for writing: readers may share it (and
  // it may be renamed over), another writer may not, and one that already
  // writes it (another run, a program that holds the worksheet open) keeps
  // this run out with a sharing conflict.
  Handle old(Open(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING));
  if (!old.valid()) {
    const DWORD error = ::GetLastError();
    switch (error) {
      case ERROR_ACCESS_DENIED:
        readOnly(err::kPathFileAccess);
        return look;
      case ERROR_WRITE_PROTECT:
        readOnly(err::kPermissionDenied);
        return look;
      case ERROR_SHARING_VIOLATION:
        found.heldByAnother = true;
        return look;
      default:
        look.error = MapWin32Error(error, Win32Call::kOpenWorksheet);
        return look;
    }
  }
  switch (::GetFileType(old.get())) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_PIPE:
      found.kind = FoundFile::Kind::kDevice;
      found.pipe = true;
      look.old = FileOf(old);
      return look;
    default:  // a console, a port: never written
      found.kind = FoundFile::Kind::kForbidden;
      return look;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  found.severalNames = ::GetFileInformationByHandle(old.get(), &info) && info.nNumberOfLinks > 1;
  // Held by this run itself as the text file, it is refused as such.
  found.heldByAnother = held && IdOf(old.get()) != reading_;
  PlaceIn(look, FinalPath(old.get(), name), name);
  look.old = FileOf(old);
  return look;
}

bool Win32FileSystem::CarrySettings(File& from, File& to) {
  Win32File* const old = Win32Of(from);
  Win32File* const made = Win32Of(to);
  if (old == nullptr || made == nullptr) return false;
  TakeAttributes(old->handle(), made->handle());
  const bool taken = TakeAccessList(old->handle(), made->handle());
  // Wine forgets the removal mark when a file's list or attributes are set.
  if (made->marked()) made->SetMarked(SetRemovedAtClose(made->handle(), true));
  return taken;
}

void Win32FileSystem::HoldEndings() { driver::HoldConsoleEvents(); }

void Win32FileSystem::ReleaseEndings() { driver::ReleaseConsoleEvents(); }

void Win32FileSystem::Pause(int milliseconds) { ::Sleep(static_cast<DWORD>(std::max(milliseconds, 0))); }

EntryKind Win32FileSystem::Kind(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WideFromOem(path.empty() ? "." : path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
  return EntryKind::kFile;
}

bool Win32FileSystem::HasEntry(const std::string& path) {
  // GetFileAttributesW looks at a link itself, not at what it leads to.
  return ::GetFileAttributesW(WideFromOem(path.empty() ? "." : path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> Win32FileSystem::List(const std::string& directory) {
  std::wstring pattern = WideFromOem(directory);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  return NamesMatching(pattern + L'*');
}

}  // namespace celljet::platform
