#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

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

// --- Sizes -------------------------------------------------------------------

WindowSize WindowSizeOf(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    return {ws.ws_col, ws.ws_row};
  }
  return {80, 25};
}

WindowSize LayoutFor(WindowSize window) {
  if (window.columns < 80 || window.rows < 24) return {80, 25};
  return {std::min(window.columns, kMaxModel), std::min(window.rows, kMaxModel)};
}

// --- TerminalRenderer --------------------------------------------------------

namespace {

void MoveTo(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

// The terminal gets printable ASCII only, so that every byte stays one cell
// and no stray control code can move its cursor.
char Printable(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 32 && code <= 126 ? c : '?';
}

}  // namespace

TerminalRenderer::TerminalRenderer(OutputSink& sink, WindowSize window, Clock clock)
    : sink_(sink), window_(window), clock_(std::move(clock)) {}

void TerminalRenderer::Start(std::string& out, int visibleRows) {
  out += "\x1b[0;37;40m";  // light grey on black, also for every erased cell
  if (visibleRows >= 2) {
    // Scrolling region over the text area, so that nothing ever scrolls the
    // window's last row.
    out += "\x1b[1;";
    out += std::to_string(visibleRows);
    out += 'r';
  }
  shown_.assign(static_cast<std::size_t>(visibleRows), std::string());
  known_.assign(static_cast<std::size_t>(visibleRows), false);
  active_ = true;
}

void TerminalRenderer::Changed(const ScreenModel& model) {
  if (!active_ || clock_() - last_ >= kInterval) {
    Refresh(model);
  } else {
    pending_ = true;
  }
}

void TerminalRenderer::Refresh(const ScreenModel& model) {
  const ConsoleState& s = model.State();
  const int visibleRows = std::max(0, std::min(s.TextRows(), window_.rows - 1));
  const auto visibleColumns = static_cast<std::size_t>(std::max(0, std::min(s.width, window_.columns)));
  std::string out;
  if (!active_) {
    Start(out, visibleRows);
  } else if (model.Scrolls() != scrollsSeen_) {
    const uint64_t delta = model.Scrolls() - scrollsSeen_;
    if (visibleRows >= 2 && delta < static_cast<uint64_t>(visibleRows)) {
      // Let the terminal scroll its region as the model did; only the rows
      // that come in at the bottom need drawing then.
      MoveTo(out, visibleRows, 1);
      out.append(static_cast<std::size_t>(delta), '\n');
      const auto d = static_cast<std::ptrdiff_t>(delta);
      std::rotate(shown_.begin(), shown_.begin() + d, shown_.end());
      std::rotate(known_.begin(), known_.begin() + d, known_.end());
      for (auto r = shown_.size() - static_cast<std::size_t>(delta); r < shown_.size(); ++r) {
        shown_[r].assign(visibleColumns, ' ');
        known_[r] = true;
      }
    } else {
      std::fill(known_.begin(), known_.end(), false);
    }
  }
  scrollsSeen_ = model.Scrolls();

  std::string want;
  for (int r = 1; r <= visibleRows; ++r) {
    const std::string& row = model.Row(r);
    want.assign(row, 0, visibleColumns);
    std::transform(want.begin(), want.end(), want.begin(), Printable);
    const auto i = static_cast<std::size_t>(r - 1);
    if (known_[i] && shown_[i] == want) continue;
    MoveTo(out, r, 1);
    const std::size_t end = want.find_last_not_of(' ');
    const std::size_t used = end == std::string::npos ? 0 : end + 1;
    out.append(want, 0, used);
    // The erase also blanks whatever a window wider than the screen shows
    // right of it.  A row written up to the window's last column needs none
    // (and one there would hit that column while the terminal waits to wrap).
    if (used < static_cast<std::size_t>(window_.columns)) out += "\x1b[K";
    shown_[i] = want;
    known_[i] = true;
  }
  MoveTo(out, std::clamp(s.cursorRow, 1, std::max(window_.rows, 1)),
         std::clamp(s.ShownColumn(), 1, std::max(window_.columns, 1)));
  sink_.Write(out);
  last_ = clock_();
  pending_ = false;
}

void TerminalRenderer::Flush(const ScreenModel& model) {
  if (active_ || pending_) Refresh(model);
}

void TerminalRenderer::Finish(const ScreenModel& model) {
  Flush(model);
  if (!active_) return;
  std::string out = "\x1b[r\x1b[0m";  // whole-window scrolling, default attributes
  const ConsoleState& s = model.State();
  MoveTo(out, std::clamp(s.cursorRow, 1, std::max(window_.rows, 1)),
         std::clamp(s.ShownColumn(), 1, std::max(window_.columns, 1)));
  sink_.Write(out);
  active_ = false;
}

// --- TerminalConsole -----------------------------------------------------------

TerminalConsole::TerminalConsole(std::unique_ptr<OutputSink> sink, WindowSize window, Clock clock)
    : ModelConsole(LayoutFor(window).columns, LayoutFor(window).rows, true),
      sink_(std::move(sink)),
      renderer_(*sink_, window, std::move(clock)) {}

TerminalConsole::~TerminalConsole() { TerminalConsole::Finish(); }

void TerminalConsole::ScreenChanged() { renderer_.Changed(Screen()); }
void TerminalConsole::Flush() { renderer_.Flush(Screen()); }
void TerminalConsole::Finish() { renderer_.Finish(Screen()); }

// --- StreamConsole -------------------------------------------------------------

namespace {
WindowSize StreamLayout(bool haveTty, WindowSize ttyWindow) {
  return haveTty ? LayoutFor(ttyWindow) : WindowSize{80, 25};
}
}  // namespace

StreamConsole::StreamConsole(std::unique_ptr<OutputSink> out, std::unique_ptr<OutputSink> tty, WindowSize ttyWindow,
                             Clock clock, std::size_t bufferSize)
    : ModelConsole(StreamLayout(tty != nullptr, ttyWindow).columns, StreamLayout(tty != nullptr, ttyWindow).rows,
                   false),
      out_(std::move(out)),
      tty_(std::move(tty)) {
  if (tty_) renderer_ = std::make_unique<TerminalRenderer>(*tty_, ttyWindow, std::move(clock));
  const std::size_t block = std::max<std::size_t>(bufferSize, 1);
  SetStreamBlock(block);
  // Room for a whole block and the operation that fills it, so that the
  // buffer is not grown again while the run goes on.
  StreamBytes().Reserve(block + 256);
}

StreamConsole::~StreamConsole() { StreamConsole::Finish(); }

void StreamConsole::ScreenChanged() {
  if (renderer_) renderer_->Changed(Screen());
}

void StreamConsole::StreamBlockFull() {
  out_->Write(StreamBytes().View());
  StreamBytes().Clear();
}

void StreamConsole::Flush() {
  if (!StreamBytes().Empty()) StreamBlockFull();
  if (renderer_) renderer_->Flush(Screen());
}

void StreamConsole::Finish() {
  Flush();
  if (renderer_) renderer_->Finish(Screen());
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
class SystemTerminalConsole final : public TerminalConsole {
 public:
  SystemTerminalConsole(WindowSize window, Clock clock)
      : TerminalConsole(std::make_unique<FdSink>(STDOUT_FILENO, false), window, std::move(clock)) {
    if (::tcgetattr(STDOUT_FILENO, &saved_) == 0) {
      TakeTerminal(STDOUT_FILENO, saved_);
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      restore_ = ::tcsetattr(STDOUT_FILENO, TCSANOW, &quiet) == 0;
    }
  }
  ~SystemTerminalConsole() override { SystemTerminalConsole::Finish(); }

  void Finish() override {
    TerminalConsole::Finish();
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
      : StreamConsole(std::make_unique<FdSink>(STDOUT_FILENO, false), std::make_unique<FdSink>(ttyFd, true),
                      ttyWindow, std::move(clock)) {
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

namespace {

// The steady clock, read afresh on every 16th call only.  The renderer asks
// for the time after every console operation, and one reading costs as much
// as the operation itself; the refresh interval is 33 ms, so a reading a few
// operations old decides as well (a read of the text file and the end of the
// run flush the screen whatever the clock says).
class SampledClock {
 public:
  std::chrono::steady_clock::time_point operator()() {
    if (calls_++ % kEvery == 0) last_ = std::chrono::steady_clock::now();
    return last_;
  }

 private:
  static constexpr unsigned kEvery = 16;
  unsigned calls_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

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
