// celljet: converts a column-aligned text file into a WK1 worksheet.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_line.h"
#include "driver/entry.h"
#include "system/pending_removal.h"
#include "system/posix/ending_signals.h"
#include "system/posix/file_system.h"
#include "system/system.h"

namespace {

// The ending signals (kEndingSignals: TERM, HUP, QUIT, ALRM, USR1, USR2,
// XCPU, VTALRM, PROF): the worksheet's name keeps what it held (the
// temporary file goes), the terminal is handed back as found, and the
// program ends by the same signal, so that its parent sees why.
extern "C" void EndBySignal(int signal) {
  celljet::platform::RemovePendingFile();
  celljet::console::RestoreTerminalNow();
  // The handler was reset to the default on entry: unblocked, the signal
  // ends the process here.
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal);
  static_cast<void>(::raise(signal));
  static_cast<void>(::sigprocmask(SIG_UNBLOCK, &own, nullptr));
}

using celljet::platform::kEndingSignals;

void HandleEndingSignals() {
  struct sigaction action {};
  action.sa_handler = EndBySignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
  for (const int signal : kEndingSignals) {
    struct sigaction before {};
    // A signal the caller ignores (nohup, a shell's background job) stays
    // ignored.
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

// Writes all of `text` to `fd`; the errno of a failure, 0 when it got there
// (-1 for a write that took nothing without a reason).
int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return -1;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Standard input, output and error that the caller closed (cron, some
// remote shells and CI runners) are opened on /dev/null before any other
// file: otherwise the text file or the worksheet would take their numbers,
// and the progress text would go into the worksheet.  False when one of
// them can be neither found open nor opened.
bool StandardDescriptorsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

class PosixSystem final : public celljet::driver::System {
 public:
  celljet::driver::SystemFacts Facts() const override {
    return {"\n", celljet::driver::Shell::kPosix, celljet::platform::PosixNameRules()};
  }
  // The tail is joined from the arguments.
  std::optional<std::string> RawTail() override { return std::nullopt; }
  std::string WriteOutput(std::string_view text) override {
    const int failure = WriteAll(STDOUT_FILENO, text);
    if (failure == 0) return {};
    return failure > 0 ? std::strerror(failure) : "output refused";
  }
  void WriteError(std::string_view text) noexcept override { static_cast<void>(WriteAll(STDERR_FILENO, text)); }
  celljet::platform::FileSystem& Files() override {
    if (!files_) files_.emplace();
    return *files_;
  }
  // The break key never interrupts a conversion, a closed output pipe must
  // not end the run before the worksheet is finished, and a file-size limit
  // fills the disk ("Disk full") instead of killing the program.
  void PrepareConversion() override {
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    HandleEndingSignals();
  }
  std::unique_ptr<celljet::console::Console> MakeConsole() override { return celljet::console::MakeSystemConsole(); }
  std::unique_ptr<celljet::console::KeyReader> MakeKeyReader() override {
    return celljet::console::MakeTerminalKeyReader();
  }

 private:
  std::optional<celljet::platform::PosixFileSystem> files_;  // made for a run that reads files
};

}  // namespace

int main(int argc, char** argv) {
  // Nothing is opened, not even by the standard library, before this.
  if (!StandardDescriptorsOpen()) return 1;
  try {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    PosixSystem system;
    return celljet::driver::Enter(system, args);
  } catch (...) {
    // No room for the arguments' list.
    static_cast<void>(WriteAll(STDERR_FILENO, celljet::FixedErrorLine(celljet::err::kOutOfStringSpace).View()));
  }
  return 1;
}
