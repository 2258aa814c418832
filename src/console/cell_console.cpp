/*
 * Carries a screen model's changes to a window of character cells, as the console's whole output
 * or beside a redirected stream. ScreenChanged hands a change to the renderer, which redraws at
 * once or notes it as pending; Flush draws what was held back. The renderer's record of shown rows
 * and scrolls must stay in step with the device, since later refreshes are decided from it alone.
 */
#include "console/cell_console.h"

#include <algorithm>

namespace celljet::console {

// --- CellRenderer --------------------------------------------------------------

CellRenderer::CellRenderer(CellDevice& device, WindowSize window, Clock clock)
    : device_(device), window_(window), clock_(std::move(clock)) {}

void CellRenderer::Changed(const ScreenModel& model) {
  // No timer draws a change that comes too early: it waits for a later change or a Flush.
  if (!active_ || clock_() - last_ >= kInterval) {
    Refresh(model);
  } else {
    pending_ = true;
  }
}

void CellRenderer::Refresh(const ScreenModel& model) {
  const ConsoleState& s = model.State();
  // A window of 25 rows allows at most 24 text rows, and one of a single row gives 0.
  const int visibleRows = std::max(0, std::min(s.TextRows(), window_.rows - 1));
  const auto visibleColumns = static_cast<std::size_t>(std::max(0, std::min(s.width, window_.columns)));
  if (!active_) {
    // No row counts as known at first, so whatever the window held is overwritten.
    shown_.assign(static_cast<std::size_t>(visibleRows), std::string());
    known_.assign(static_cast<std::size_t>(visibleRows), false);
    active_ = true;
  } else if (model.Scrolls() != scrollsSeen_) {
    const uint64_t delta = model.Scrolls() - scrollsSeen_;
    if (visibleRows >= 2 && delta < static_cast<uint64_t>(visibleRows)) {
      // The text area's rectangle scrolls as the model did; only the rows
      // that come in at the bottom are drawn afterwards, if at all.
      const int count = static_cast<int>(delta);
      device_.ScrollUp(0, visibleRows - 1, count, window_.columns, kScreenAttribute);
      // The record moves with the cells: with 24 rows and a count of 3, entry 3 becomes entry 0
      // and entries 21 to 23 become blanks, so a new row that is still blank is not written.
      std::rotate(shown_.begin(), shown_.begin() + count, shown_.end());
      std::rotate(known_.begin(), known_.begin() + count, known_.end());
      for (auto r = shown_.size() - static_cast<std::size_t>(count); r < shown_.size(); ++r) {
        shown_[r].assign(visibleColumns, ' ');
        known_[r] = true;
      }
    } else {
      std::fill(known_.begin(), known_.end(), false);
    }
  }
  scrollsSeen_ = model.Scrolls();

  for (int r = 1; r <= visibleRows; ++r) {
    const auto i = static_cast<std::size_t>(r - 1);
    const std::string_view want = std::string_view(model.Row(r)).substr(0, visibleColumns);
    if (known_[i] && shown_[i] == want) continue;
    device_.WriteRow(r - 1, want, window_.columns, kScreenAttribute);
    shown_[i] = want;
    known_[i] = true;
  }
  // Column 81 in a window of 80 becomes cell 79; the inner max keeps clamp's upper bound from
  // falling below its lower one.
  device_.PlaceCursor(std::clamp(s.cursorRow, 1, std::max(window_.rows, 1)) - 1,
                      std::clamp(s.ShownColumn(), 1, std::max(window_.columns, 1)) - 1);
  last_ = clock_();
  pending_ = false;
}

void CellRenderer::Flush(const ScreenModel& model) {
  // Before the first refresh both flags are false, and the window is left untouched.
  if (active_ || pending_) Refresh(model);
}

// --- CellScreenConsole -----------------------------------------------------------

CellScreenConsole::CellScreenConsole(std::unique_ptr<CellDevice> device, WindowSize window, Clock clock)
    : ModelConsole(LayoutFor(window).columns, LayoutFor(window).rows, true),
      device_(std::move(device)),
      renderer_(*device_, window, std::move(clock)) {}

CellScreenConsole::~CellScreenConsole() { CellScreenConsole::Finish(); }

void CellScreenConsole::ScreenChanged() { renderer_.Changed(Screen()); }
void CellScreenConsole::Flush() { renderer_.Flush(Screen()); }
void CellScreenConsole::Finish() { renderer_.Flush(Screen()); }

// --- CellStreamConsole -----------------------------------------------------------

namespace {
WindowSize StreamLayout(bool haveScreen, WindowSize window) {
  return haveScreen ? LayoutFor(window) : WindowSize{80, 25};
}
}  // namespace

// The base is built before screen_ takes the pointer, so its null tests still see the argument.
CellStreamConsole::CellStreamConsole(std::unique_ptr<OutputSink> out, std::unique_ptr<CellDevice> screen,
                                     WindowSize window, Clock clock, std::size_t bufferSize)
    : ModelConsole(StreamLayout(screen != nullptr, window).columns, StreamLayout(screen != nullptr, window).rows,
                   false),
      out_(std::move(out)),
      screen_(std::move(screen)) {
  if (screen_) renderer_ = std::make_unique<CellRenderer>(*screen_, window, std::move(clock));
  SetScreenWatched(renderer_ != nullptr);
  const std::size_t block = std::max<std::size_t>(bufferSize, 1);
  SetStreamBlock(block);
  StreamBytes().Reserve(block + 256);
}

CellStreamConsole::~CellStreamConsole() { CellStreamConsole::Finish(); }

void CellStreamConsole::ScreenChanged() {
  if (renderer_) renderer_->Changed(Screen());
}

void CellStreamConsole::StreamBlockFull() {
  // The bytes are written before Clear, as the view refers to the buffer itself.
  out_->Write(StreamBytes().View());
  StreamBytes().Clear();
}

void CellStreamConsole::Flush() {
  if (!StreamBytes().Empty()) StreamBlockFull();
  if (renderer_) renderer_->Flush(Screen());
}

}  // namespace celljet::console
