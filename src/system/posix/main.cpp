// celljet: converts a column-aligned text file into a WK1 worksheet.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_catalogue.h"
#include "driver/command_tail.h"
#include "driver/guess.h"
#include "driver/information.h"
#include "driver/program.h"
#include "system/pending_removal.h"
#include "system/posix/ending_signals.h"
#include "system/posix/file_system.h"
#include "system/system.h"

namespace {

// Writes a text to standard output; the exit status tells whether it got there.
int Print(std::string_view text) { return celljet::driver::WriteInformation(stdout, stderr, text); }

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

// The standard-error line when memory ran out where no trap could take it.
void ReportDirectly(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The error line without its place, built without allocating: the run had
// no memory left to form the whole line.
void ReportByNumber(int16_t number) {
  char line[128];
  const std::string_view message = celljet::ErrorMessage(number);
  const int n = std::snprintf(line, sizeof line, "celljet: %.*s (error %d)\n", static_cast<int>(message.size()),
                              message.data(), number);
  if (n > 0) ReportDirectly(std::string_view(line, std::min(static_cast<std::size_t>(n), sizeof line - 1)));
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

}  // namespace

int main(int argc, char** argv) {
  // Nothing is opened, not even by the standard library, before this.
  if (!StandardDescriptorsOpen()) return 1;
  try {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    // --help and --version touch no file and leave the screen alone.
    switch (celljet::driver::RequestedInformation(args)) {
      case celljet::driver::InformationRequest::kHelp: return Print(celljet::driver::HelpText());
      case celljet::driver::InformationRequest::kVersion: return Print(celljet::driver::VersionText());
      case celljet::driver::InformationRequest::kNone: break;
    }
    // --guess FILE reads the text file only, and leaves the screen alone.
    if (celljet::driver::IsGuessRequest(args)) {
      celljet::platform::PosixFileSystem files;
      const auto guess = celljet::driver::Guess(files, args[1], celljet::driver::Shell::kPosix);
      const int printed = Print(guess.standardOutput);
      std::fwrite(guess.standardError.data(), 1, guess.standardError.size(), stderr);
      return guess.exitStatus != 0 ? guess.exitStatus : printed;
    }

    // The break key never interrupts a conversion, a closed output pipe must
    // not end the run before the worksheet is finished, and a file-size limit
    // fills the disk ("Disk full") instead of killing the program.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    HandleEndingSignals();

    const std::string joined = celljet::driver::JoinArguments(args);

    celljet::platform::PosixFileSystem files;
    auto console = celljet::console::MakeSystemConsole();
    auto keys = celljet::console::MakeTerminalKeyReader();
    celljet::driver::Program program({files, *console, keys.get()});
    const celljet::driver::Outcome outcome = program.Run(joined);
    console->Finish();  // leaves the terminal as the screen model says

    // Warnings and the error line come after all screen work.
    std::fwrite(outcome.standardError.data(), 1, outcome.standardError.size(), stderr);
    if (outcome.firstError != 0 && outcome.standardError.empty()) ReportByNumber(outcome.firstError);
    return outcome.exitStatus;
  } catch (const std::bad_alloc&) {
    // Memory ran out before the run or at its very end; the worksheet's name
    // and the terminal are already handed back by then.
    ReportDirectly("celljet: Out of string space (error 14)\n");
  } catch (...) {
    ReportDirectly("celljet: Unprintable error\n");
  }
  return 1;
}
