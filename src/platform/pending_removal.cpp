#include "platform/pending_removal.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace celljet::platform {

namespace {

// PATH_MAX bytes and the terminating NUL.
constexpr std::size_t kPathBuffer = 4097;

char pendingPath[kPathBuffer];
volatile std::sig_atomic_t pendingNoted = 0;

}  // namespace

void NotePendingFile(std::string_view path) noexcept {
  pendingNoted = 0;
  if (path.empty() || path.size() >= kPathBuffer) return;
  std::memcpy(pendingPath, path.data(), path.size());
  pendingPath[path.size()] = '\0';
  // The path is whole before a handler can see it noted.
  std::atomic_signal_fence(std::memory_order_release);
  pendingNoted = 1;
}

void ForgetPendingFile() noexcept { pendingNoted = 0; }

void RemovePendingFile() noexcept {
  if (pendingNoted == 0) return;
  pendingNoted = 0;
  std::atomic_signal_fence(std::memory_order_acquire);
  static_cast<void>(::unlink(pendingPath));
}

}  // namespace celljet::platform
