/*
 * Keeps a window in step with a screen model while sending few drawing operations. Changed limits
 * how often Refresh runs; Refresh takes the window over if needed, turns model scrolls into one
 * ScrollUp, then draws the rows that differ. Flush and Finish skip the time limit. What is
 * remembered about the rows counts only while active_ is set.
 */
#include "console/renderer.h"

#include <algorithm>

namespace celljet::console {

// A 100 × 20 window gets an 80 × 25 model, so the model can be larger than the window and Refresh
// must clip it.
WindowSize LayoutFor(WindowSize window) {
  if (window.columns < 80 || window.rows < 24) return {80, 25};
  return {std::min(window.columns, kMaxModel), std::min(window.rows, kMaxModel)};
}

std::chrono::steady_clock::time_point SampledClock::operator()() {
  if (calls_++ % kEvery == 0) last_ = std::chrono::steady_clock::now();
  return last_;
}

Refresher::Refresher(Renderer& renderer, WindowSize window, Clock clock)
    : renderer_(renderer), window_(window), clock_(std::move(clock)) {}

// The inner max keeps the upper bound at 1 or more, since std::clamp needs ordered bounds.
int Refresher::CursorRow(const ConsoleState& s) const { return std::clamp(s.cursorRow, 1, std::max(window_.rows, 1)); }

int Refresher::CursorColumn(const ConsoleState& s) const {
  return std::clamp(s.ShownColumn(), 1, std::max(window_.columns, 1));
}

void Refresher::Changed(const ScreenModel& model) {
  // No timer picks up a held change: it waits for a later Changed, Refresh or Flush.
  if (!active_ || clock_() - last_ >= kInterval) {
    Refresh(model);
  } else {
    pending_ = true;
  }
}

void Refresher::Refresh(const ScreenModel& model) {
  const ConsoleState& s = model.State();
  // A 25-row model in a 20-row window: min(24, 19) = 19 rows drawn.
  const int visibleRows = std::max(0, std::min(s.TextRows(), window_.rows - 1));
  const auto visibleColumns = static_cast<std::size_t>(std::max(0, std::min(s.width, window_.columns)));
  if (!active_) {
    renderer_.Begin(window_, visibleRows);
    shown_.assign(static_cast<std::size_t>(visibleRows), std::string());
    known_.assign(static_cast<std::size_t>(visibleRows), false);
    active_ = true;
  } else if (model.Scrolls() != scrollsSeen_) {
    const uint64_t delta = model.Scrolls() - scrollsSeen_;
    if (visibleRows >= 2 && delta < static_cast<uint64_t>(visibleRows)) {
      // The text area scrolls as the model did; only the rows that come in
      // at the bottom are drawn afterwards, if at all.
      const int count = static_cast<int>(delta);
      renderer_.ScrollUp(visibleRows, count);
      // With 24 rows and a count of 3, the entries of rows 1 to 3 move to 22 to 24 and are then
      // set to blanks.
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
  // Also set on a takeover, so that earlier scrolls are not replayed.
  scrollsSeen_ = model.Scrolls();

  for (int r = 1; r <= visibleRows; ++r) {
    want_.assign(model.Row(r), 0, visibleColumns);
    renderer_.ShownForm(want_);
    const auto i = static_cast<std::size_t>(r - 1);
    if (known_[i] && shown_[i] == want_) continue;
    renderer_.DrawRow(r, want_);
    shown_[i] = want_;
    known_[i] = true;
  }
  renderer_.PlaceCursor(CursorRow(s), CursorColumn(s));
  last_ = clock_();
  pending_ = false;
}

void Refresher::Flush(const ScreenModel& model) {
  if (active_ || pending_) Refresh(model);
}

void Refresher::Finish(const ScreenModel& model) {
  Flush(model);
  if (!active_) return;
  // Once handed back, a second Finish draws nothing.
  if (renderer_.HandBack(CursorRow(model.State()), CursorColumn(model.State()))) active_ = false;
}

}  // namespace celljet::console
