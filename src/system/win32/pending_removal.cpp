// The worksheet's temporary file on Windows, for the end of the process by
// closing its console window, logging off or shutting down (the console
// control handler runs in a thread of its own).
#include <windows.h>

#include <atomic>
#include <string>

#include "system/pending_removal.h"
#include "system/win32/file_system.h"

namespace celljet::platform {

namespace {

// MAX_PATH and more: the longest name the wide calls take, with its NUL.
constexpr std::size_t kPathBuffer = 32768;

wchar_t pendingPath[kPathBuffer];
std::atomic<bool> pendingNoted = false;

}  // namespace

void NotePendingWideFile(std::wstring_view path) noexcept {
  pendingNoted = false;
  if (path.empty() || path.size() >= kPathBuffer) return;
  path.copy(pendingPath, path.size());
  pendingPath[path.size()] = L'\0';
  pendingNoted = true;
}

void NotePendingFile(std::string_view path) noexcept {
  try {
    NotePendingWideFile(WideFromOem(path));
  } catch (...) {
    pendingNoted = false;  // out of memory: the file is not noted
  }
}

void ForgetPendingFile() noexcept { pendingNoted = false; }

void RemovePendingFile() noexcept {
  if (!pendingNoted.exchange(false)) return;
  ::DeleteFileW(pendingPath);
}

}  // namespace celljet::platform
