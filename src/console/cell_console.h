// A screen of character cells reached through whole-cell operations (the
// Windows console API: cells written with their attribute, a rectangle
// scrolled, the cursor placed), kept showing a screen model.  The back end
// proper only carries these operations to its device, so the rules of what
// is drawn where live here, apart from any one system.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/terminal.h"

namespace celljet::console {

// Light grey on black: every character shown and every cell blanked.
inline constexpr uint16_t kScreenAttribute = 0x07;

// The cells of a console window.  Rows and columns are 0-based and relative
// to the window's top left cell.
class CellDevice {
 public:
  virtual ~CellDevice() = default;
  // Row `row`, columns 0 .. width - 1: the characters of `text` (at most
  // `width`), then blanks, all with `attribute`.
  virtual void WriteRow(int row, std::string_view text, int width, uint16_t attribute) = 0;
  // Rows top .. bottom, columns 0 .. width - 1, move up by `count` rows; the
  // rows that come in at the bottom are blanks with `attribute`.  Nothing
  // outside the rectangle changes.
  virtual void ScrollUp(int top, int bottom, int count, int width, uint16_t attribute) = 0;
  virtual void PlaceCursor(int row, int column) = 0;
};

// Keeps a cell device showing a screen model.  It remembers what each row
// shows, so a refresh writes only the rows that differ; a scroll of the model
// becomes one scroll of the text area's rectangle.  Only the text area's rows
// that the window has, above the window's own last row, are ever written.
// Refreshes come at most every kInterval, as on a terminal.
class CellRenderer {
 public:
  static constexpr std::chrono::milliseconds kInterval = TerminalRenderer::kInterval;

  CellRenderer(CellDevice& device, WindowSize window, Clock clock);

  // A refresh, unless the last one was less than kInterval ago.
  void Changed(const ScreenModel& model);
  void Refresh(const ScreenModel& model);
  // Refresh when anything may differ from what the window shows.
  void Flush(const ScreenModel& model);

 private:
  CellDevice& device_;
  WindowSize window_;
  Clock clock_;
  bool active_ = false;
  bool pending_ = false;
  std::chrono::steady_clock::time_point last_{};
  uint64_t scrollsSeen_ = 0;
  std::vector<std::string> shown_;
  std::vector<bool> known_;
};

// Standard output is the console: everything goes to the model, and the
// window is refreshed from it.
class CellScreenConsole : public ModelConsole {
 public:
  CellScreenConsole(std::unique_ptr<CellDevice> device, WindowSize window, Clock clock);
  ~CellScreenConsole() override;
  CellScreenConsole(const CellScreenConsole&) = delete;
  CellScreenConsole& operator=(const CellScreenConsole&) = delete;

  void Flush() override;
  void Finish() override;

 protected:
  void ScreenChanged() override;

 private:
  std::unique_ptr<CellDevice> device_;
  CellRenderer renderer_;
};

// Standard output is redirected: texts go to it as a character stream in
// large blocks; ClearScreen and PlaceCursor act on the console window when
// the process has one (`screen` may be null).
class CellStreamConsole : public ModelConsole {
 public:
  static constexpr std::size_t kBufferSize = StreamConsole::kBufferSize;

  CellStreamConsole(std::unique_ptr<OutputSink> out, std::unique_ptr<CellDevice> screen, WindowSize window,
                    Clock clock, std::size_t bufferSize = kBufferSize);
  ~CellStreamConsole() override;
  CellStreamConsole(const CellStreamConsole&) = delete;
  CellStreamConsole& operator=(const CellStreamConsole&) = delete;

  void Flush() override;
  void Finish() override { Flush(); }

 protected:
  void ScreenChanged() override;
  void StreamBlockFull() override;

 private:
  std::unique_ptr<OutputSink> out_;
  std::unique_ptr<CellDevice> screen_;
  std::unique_ptr<CellRenderer> renderer_;  // null without a console window
};

}  // namespace celljet::console
