#include "system/pending_removal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace celljet::platform {

namespace {

// NAME_MAX bytes and the terminating NUL: the file is named relative to its
// directory's descriptor, however long the directory's own path.
constexpr std::size_t kNameBuffer = 256;

char pendingName[kNameBuffer];
volatile std::sig_atomic_t pendingDirectory = AT_FDCWD;
volatile std::sig_atomic_t pendingNoted = 0;

}  // namespace

void NotePendingFileAt(int directory, std::string_view name) noexcept {
  pendingNoted = 0;
  if (name.empty() || name.size() >= kNameBuffer) return;
  std::memcpy(pendingName, name.data(), name.size());
  pendingName[name.size()] = '\0';
  pendingDirectory = directory;
  // The name is whole before a handler can see it noted.
  std::atomic_signal_fence(std::memory_order_release);
  pendingNoted = 1;
}

void ForgetPendingFile() noexcept { pendingNoted = 0; }

void RemovePendingFile() noexcept {
  if (pendingNoted == 0) return;
  pendingNoted = 0;
  std::atomic_signal_fence(std::memory_order_acquire);
  static_cast<void>(::unlinkat(pendingDirectory, pendingName, 0));
}

}  // namespace celljet::platform
