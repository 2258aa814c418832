// The worksheet's temporary file on Windows, for the end of the process by
// closing its console window, logging off or shutting down (the console
// control handler runs in a thread of its own).
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/pending_removal.h"
#include "platform/win32_file_system.h"

namespace celljet::platform {

namespace {

// MAX_PATH and more: the longest name the wide calls take, with its NUL.
constexpr std::size_t kPathBuffer = 32768;

wchar_t pendingPath[kPathBuffer];
std::atomic<bool> pendingNoted = false;

}  // namespace

void NotePendingFile(std::string_view path) noexcept {
  pendingNoted = false;
  if (path.empty()) return;
  try {
    const std::wstring wide = WideFromOem(path);
    if (wide.empty() || wide.size() >= kPathBuffer) return;
    wide.copy(pendingPath, wide.size());
    pendingPath[wide.size()] = L'\0';
    pendingNoted = true;
  } catch (...) {
    // Out of memory: the file is not noted.
  }
}

void ForgetPendingFile() noexcept { pendingNoted = false; }

void RemovePendingFile() noexcept {
  if (!pendingNoted.exchange(false)) return;
  ::DeleteFileW(pendingPath);
}

}  // namespace celljet::platform
