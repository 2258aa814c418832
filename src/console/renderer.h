// Keeping a window showing a screen model.  The rules of what is drawn where
// and when (only the rows that differ, a scroll of the model as a scroll of
// the text area, at most one refresh every kInterval, never the window's last
// row) live in the Refresher, apart from any one kind of screen; a Renderer
// carries its few drawing operations to one kind: a terminal driven by
// ECMA-48 control sequences (ecma48_renderer.h) or a window of character
// cells such as the Windows console (cell_renderer.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen_model.h"

namespace celljet::console {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The steady clock, read afresh on every 16th call only.  The refresher asks
// for the time after every console operation, and one reading costs as much
// as the operation itself; the refresh interval is 33 ms, so a reading a few
// operations old decides as well (a read of the text file and the end of the
// run flush the screen whatever the clock says).
class SampledClock {
 public:
  std::chrono::steady_clock::time_point operator()();

 private:
  static constexpr unsigned kEvery = 16;
  unsigned calls_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

// Where the bytes of a stream or a terminal go.  Writing never fails the run.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

struct WindowSize {
  int columns = 80;
  int rows = 25;
};

// The screen model laid out for a window: the window's own size, or 80 × 25
// when the window is smaller than 80 × 24 (and at most kMaxModel each way).
WindowSize LayoutFor(WindowSize window);
inline constexpr int kMaxModel = 1000;

// The drawing operations of one kind of screen.  Rows and columns are
// 1-based and relative to the window's top left cell; the text area is the
// window's rows 1 .. textRows, and nothing below it is ever drawn.
class Renderer {
 public:
  virtual ~Renderer() = default;
  // The window is taken over (again): whatever it shows is unknown.
  virtual void Begin(WindowSize window, int textRows) = 0;
  // What the bytes of a row look like on this screen, one cell each: the
  // refresher compares rows in this form with what the window shows.
  virtual void ShownForm(std::string& text) const { static_cast<void>(text); }
  // The text area moves up by `count` rows (1 .. textRows - 1); blank rows
  // come in at its bottom.
  virtual void ScrollUp(int textRows, int count) = 0;
  // Row `row` shows `text` (in its shown form, at most the window's width),
  // then blanks up to the window's right edge.
  virtual void DrawRow(int row, std::string_view text) = 0;
  // The cursor; the last operation of every refresh.
  virtual void PlaceCursor(int row, int column) = 0;
  // The window handed back to whoever had it: the screen's own defaults, the
  // cursor at `row`, `column`.  True when that undid what Begin set up, so
  // that a later drawing must begin again; a screen with nothing of its own
  // to hand back keeps what it shows known.
  virtual bool HandBack(int row, int column) = 0;
};

// Keeps a renderer's window showing a screen model.  It remembers what each
// row of the text area shows, so a refresh draws only the rows that differ
// and the cursor.  Only the text area's rows that the window has, above the
// window's own last row, are ever drawn.
class Refresher {
 public:
  static constexpr std::chrono::milliseconds kInterval{33};

  Refresher(Renderer& renderer, WindowSize window, Clock clock);

  // A refresh, unless the last one was less than kInterval ago.
  void Changed(const ScreenModel& model);
  void Refresh(const ScreenModel& model);
  // Refresh when anything may differ from what the window shows.
  void Flush(const ScreenModel& model);
  // Refresh, then the window handed back (Renderer::HandBack).
  void Finish(const ScreenModel& model);
  // The window shows something else now (another program drew on it):
  // the next refresh takes it over afresh and draws every row.
  void Forget() { active_ = false; }

 private:
  int CursorRow(const ConsoleState& s) const;
  int CursorColumn(const ConsoleState& s) const;

  Renderer& renderer_;
  WindowSize window_;
  Clock clock_;
  bool active_ = false;
  bool pending_ = false;  // a change held back by the interval
  std::chrono::steady_clock::time_point last_{};
  uint64_t scrollsSeen_ = 0;
  std::vector<std::string> shown_;  // what each text area row shows
  std::vector<bool> known_;         // whether shown_ is what the row holds
  std::string want_;                // the row being compared, reused
};

}  // namespace celljet::console
