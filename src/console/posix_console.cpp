// The POSIX side of the console: descriptors as output devices, the window
// size of a terminal, the terminal handed back on a signal, and the choice
// between the terminal and the stream back ends for the real standard output.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console/ecma48_renderer.h"
#include "console/screen_console.h"
#include "console/terminal.h"

namespace celljet::console {

// --- FdSink ----------------------------------------------------------------

FdSink::FdSink(int fd, bool owned) : fd_(fd), owned_(owned) {}

FdSink::~FdSink() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

void FdSink::Write(std::string_view bytes) {
  while (!bytes.empty() && !broken_) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      // A device that stays blocked for a second loses this block, not the run.
      if (::poll(&p, 1, 1000) <= 0) return;
    } else {
      broken_ = true;  // closed pipe, full disk, vanished terminal
    }
  }
}

// --- Window size ---------------------------------------------------------------

WindowSize WindowSizeOf(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    return {ws.ws_col, ws.ws_row};
  }
  return {80, 25};
}

// --- Factory -------------------------------------------------------------------

namespace {

// What a terminating signal needs to hand the terminal back: its descriptor
// and its modes as found, set while the system terminal console holds it.
// The one piece of global state of the console; a signal handler can reach
// nothing else.
struct TerminalAsFound {
  int fd = -1;
  termios modes{};
};
TerminalAsFound terminalAsFound;
volatile std::sig_atomic_t terminalTaken = 0;

// A sequence cut off by the signal is cancelled (CAN) before the resets.
// The cursor is kept where it is across the reset of the scrolling region
// (which moves it home).
constexpr std::string_view kResetAfterSignal = "\x18\x1b" "7\x1b[r\x1b" "8\x1b[0m\x1b[?25h\r\n";

void TakeTerminal(int fd, const termios& modes) {
  terminalAsFound = {fd, modes};
  terminalTaken = 1;
}

// The real terminal: keys typed during the run (Ctrl-C among them) are not
// echoed into the screen the program draws; the modes come back at the end.
class SystemTerminalConsole final : public ScreenConsole {
 public:
  SystemTerminalConsole(WindowSize window, Clock clock)
      : ScreenConsole(std::make_unique<Ecma48Renderer>(std::make_unique<FdSink>(STDOUT_FILENO, false)), window,
                      std::move(clock)) {
    if (::tcgetattr(STDOUT_FILENO, &saved_) == 0) {
      TakeTerminal(STDOUT_FILENO, saved_);
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      restore_ = ::tcsetattr(STDOUT_FILENO, TCSANOW, &quiet) == 0;
    }
  }
  ~SystemTerminalConsole() override { SystemTerminalConsole::Finish(); }

  void Finish() override {
    ScreenConsole::Finish();
    if (restore_) ::tcsetattr(STDOUT_FILENO, TCSANOW, &saved_);
    restore_ = false;
    terminalTaken = 0;
  }

 private:
  termios saved_{};
  bool restore_ = false;
};

// A redirected standard output with a controlling terminal: the terminal
// shows the screen, so a signal hands it back as well.
class SystemStreamConsole final : public StreamConsole {
 public:
  SystemStreamConsole(int ttyFd, WindowSize ttyWindow, Clock clock)
      : StreamConsole(std::make_unique<FdSink>(STDOUT_FILENO, false),
                      std::make_unique<Ecma48Renderer>(std::make_unique<FdSink>(ttyFd, true)), ttyWindow,
                      std::move(clock)) {
    termios modes{};
    if (::tcgetattr(ttyFd, &modes) == 0) TakeTerminal(ttyFd, modes);
  }
  ~SystemStreamConsole() override { SystemStreamConsole::Finish(); }

  void Finish() override {
    StreamConsole::Finish();
    terminalTaken = 0;
  }
};

}  // namespace

void RestoreTerminalNow() noexcept {
  if (terminalTaken == 0) return;
  terminalTaken = 0;
  const int fd = terminalAsFound.fd;
  std::string_view rest = kResetAfterSignal;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  static_cast<void>(::tcsetattr(fd, TCSANOW, &terminalAsFound.modes));
}

std::unique_ptr<Console> MakeSystemConsole() {
  Clock clock = SampledClock();
  if (::isatty(STDOUT_FILENO)) {
    return std::make_unique<SystemTerminalConsole>(WindowSizeOf(STDOUT_FILENO), std::move(clock));
  }
  const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) return std::make_unique<SystemStreamConsole>(fd, WindowSizeOf(fd), std::move(clock));
  return std::make_unique<StreamConsole>(std::make_unique<FdSink>(STDOUT_FILENO, false), nullptr, WindowSize{},
                                         std::move(clock));
}

}  // namespace celljet::console
