// The POSIX side of the console: descriptors as output devices, the window
// size of a terminal, the terminal handed back on a terminating signal and
// across a stop (SIGTSTP, SIGCONT), and the choice between the terminal and
// the stream back ends for the real standard output.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console/ecma48_renderer.h"
#include "console/screen_console.h"
#include "system/posix/terminal.h"
#include "system/system.h"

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

// What a signal handler needs to hand the terminal back and take it again:
// its descriptor, its modes as found and as the run had them when it was
// stopped, set while a system console holds the terminal.  The one piece of
// global state of the console; a signal handler can reach nothing else.
struct TakenTerminal {
  int fd = -1;
  termios found{};
  termios running{};  // the modes when stopped, given back on SIGCONT
  struct sigaction stopBefore {};
  struct sigaction continueBefore {};
  bool handlersSet = false;
  volatile std::sig_atomic_t taken = 0;
  // Stopped, or continued in the background: the shell has the terminal,
  // and nothing is drawn on it.
  volatile std::sig_atomic_t handedBack = 0;
  volatile std::sig_atomic_t redrawWanted = 0;  // taken again: draw it all
};
TakenTerminal terminal;

// A sequence cut off by the signal is cancelled (CAN) before the resets.
// The cursor is kept where it is across the reset of the scrolling region
// (which moves it home).
constexpr std::string_view kResetAfterSignal = "\x18\x1b" "7\x1b[r\x1b" "8\x1b[0m\x1b[?25h\r\n";

// SIGTTOU held back, so that a run in the background may still set the
// terminal's modes instead of being stopped in a signal handler.
class TtouHeld {
 public:
  TtouHeld() noexcept {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    static_cast<void>(::sigprocmask(SIG_BLOCK, &ttou, &before_));
  }
  ~TtouHeld() { static_cast<void>(::sigprocmask(SIG_SETMASK, &before_, nullptr)); }
  TtouHeld(const TtouHeld&) = delete;
  TtouHeld& operator=(const TtouHeld&) = delete;

 private:
  sigset_t before_{};
};

// Async-signal-safe: the resets, then the modes as found.
void HandBackNow() noexcept {
  const TtouHeld held;
  std::string_view rest = kResetAfterSignal;
  while (!rest.empty()) {
    const ssize_t n = ::write(terminal.fd, rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  static_cast<void>(::tcsetattr(terminal.fd, TCSANOW, &terminal.found));
}

// Async-signal-safe, after a stop: in the foreground the run takes the
// terminal again with the modes it had and draws the whole screen at its
// next change (the shell has written on it); in the background it goes on
// without drawing until it is brought to the foreground (SIGCONT again).
void TakeBackIfForeground() noexcept {
  if (terminal.handedBack != 0) {
    if (::tcgetpgrp(terminal.fd) != ::getpgrp()) return;
    const TtouHeld held;
    static_cast<void>(::tcsetattr(terminal.fd, TCSANOW, &terminal.running));
    terminal.handedBack = 0;
  }
  terminal.redrawWanted = 1;
}

extern "C" void StopWithTerminalHandedBack(int) {
  const int savedErrno = errno;
  if (terminal.taken != 0 && terminal.handedBack == 0 && ::tcgetattr(terminal.fd, &terminal.running) == 0) {
    terminal.handedBack = 1;
    HandBackNow();
  }
  // Stop by the default action: raised while held back, it takes effect as
  // the signal is let through.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  static_cast<void>(::sigaction(SIGTSTP, &stop, &ours));
  sigset_t tstp, held;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  static_cast<void>(::raise(SIGTSTP));
  static_cast<void>(::sigprocmask(SIG_UNBLOCK, &tstp, &held));
  // Continued, or never stopped: an orphaned process group discards it.
  static_cast<void>(::sigprocmask(SIG_SETMASK, &held, nullptr));
  static_cast<void>(::sigaction(SIGTSTP, &ours, nullptr));
  if (terminal.taken != 0) TakeBackIfForeground();
  errno = savedErrno;
}

extern "C" void TakeTerminalAgain(int) {
  const int savedErrno = errno;
  if (terminal.taken != 0) TakeBackIfForeground();
  errno = savedErrno;
}

// Notes the terminal for the handlers and takes over SIGTSTP (unless the
// caller ignores it) and SIGCONT.
void TakeTerminal(int fd, const termios& modes) {
  terminal.fd = fd;
  terminal.found = modes;
  terminal.handedBack = 0;
  terminal.redrawWanted = 0;
  struct sigaction action {};
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  action.sa_handler = StopWithTerminalHandedBack;
  if (::sigaction(SIGTSTP, nullptr, &terminal.stopBefore) == 0 && terminal.stopBefore.sa_handler != SIG_IGN) {
    ::sigaction(SIGTSTP, &action, nullptr);
  }
  action.sa_handler = TakeTerminalAgain;
  ::sigaction(SIGCONT, &action, &terminal.continueBefore);
  terminal.handlersSet = true;
  terminal.taken = 1;
}

// The terminal is the shell's again, and so are SIGTSTP and SIGCONT.
void ReleaseTerminal() {
  terminal.taken = 0;
  if (!terminal.handlersSet) return;
  terminal.handlersSet = false;
  ::sigaction(SIGTSTP, &terminal.stopBefore, nullptr);
  ::sigaction(SIGCONT, &terminal.continueBefore, nullptr);
}

bool HandedBack() { return terminal.handedBack != 0; }

// Whether the terminal was taken again after a stop since the last call.
// A job that a shell continued in the background and then brought to the
// foreground gets no SIGCONT for that: the run looks for it here, before
// each drawing.
bool RedrawWanted() {
  if (terminal.taken != 0 && terminal.handedBack != 0) TakeBackIfForeground();
  if (terminal.redrawWanted == 0) return false;
  terminal.redrawWanted = 0;
  return true;
}

// The terminal's descriptor: nothing is drawn while the shell has it.
class TerminalSink final : public FdSink {
 public:
  using FdSink::FdSink;
  void Write(std::string_view bytes) override {
    if (!HandedBack()) FdSink::Write(bytes);
  }
};

// A system console on the real terminal: after a stop, the next change (or
// flush, or block of the stream) draws the whole screen.
template <typename Base>
class TerminalHolder : public Base {
 public:
  using Base::Base;
  void Flush() override {
    if (RedrawWanted()) this->Redraw();
    Base::Flush();
  }

 protected:
  void ScreenChanged() override {
    if (RedrawWanted()) {
      this->Redraw();
    } else {
      Base::ScreenChanged();
    }
  }
  void StreamBlockFull() override {
    Base::StreamBlockFull();
    if (RedrawWanted()) this->Redraw();
  }
};

// The real terminal: keys typed during the run (Ctrl-C among them) are not
// echoed into the screen the program draws; the modes come back at the end.
class SystemTerminalConsole final : public TerminalHolder<ScreenConsole> {
 public:
  SystemTerminalConsole(WindowSize window, Clock clock)
      : TerminalHolder(std::make_unique<Ecma48Renderer>(std::make_unique<TerminalSink>(STDOUT_FILENO, false)), window,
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
    if (RedrawWanted()) Redraw();
    ScreenConsole::Finish();
    // A run that ended in the background left the modes as found.
    if (restore_ && !HandedBack()) ::tcsetattr(STDOUT_FILENO, TCSANOW, &saved_);
    restore_ = false;
    ReleaseTerminal();
  }

 private:
  termios saved_{};
  bool restore_ = false;
};

// A redirected standard output with a controlling terminal: the terminal
// shows the screen, so a signal hands it back as well.
class SystemStreamConsole final : public TerminalHolder<StreamConsole> {
 public:
  SystemStreamConsole(int ttyFd, WindowSize ttyWindow, Clock clock)
      : TerminalHolder(std::make_unique<FdSink>(STDOUT_FILENO, false),
                       std::make_unique<Ecma48Renderer>(std::make_unique<TerminalSink>(ttyFd, true)), ttyWindow,
                       std::move(clock)) {
    termios modes{};
    if (::tcgetattr(ttyFd, &modes) == 0) TakeTerminal(ttyFd, modes);
  }
  ~SystemStreamConsole() override { SystemStreamConsole::Finish(); }

  void Finish() override {
    if (RedrawWanted()) Redraw();
    StreamConsole::Finish();
    ReleaseTerminal();
  }
};

}  // namespace

void RestoreTerminalNow() noexcept {
  if (terminal.taken == 0) return;
  terminal.taken = 0;
  if (terminal.handedBack == 0) HandBackNow();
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
