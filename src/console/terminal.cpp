#include "console/terminal.h"

#include <algorithm>

namespace celljet::console {

// --- Sizes -------------------------------------------------------------------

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
  SetScreenWatched(renderer_ != nullptr);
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

// --- SampledClock -----------------------------------------------------------------

std::chrono::steady_clock::time_point SampledClock::operator()() {
  if (calls_++ % kEvery == 0) last_ = std::chrono::steady_clock::now();
  return last_;
}

}  // namespace celljet::console
