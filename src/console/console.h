// The console port: the operations through which the program writes to the
// screen.  Its back ends keep a model of the text screen (model_console.h) and
// carry it to a screen or a redirected standard output (screen_console.h);
// tests use a virtual screen (virtual_console.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/screen_model.h"

namespace celljet::console {

// A line end in the redirected stream.
inline constexpr std::string_view kStreamLineEnd = "\r\n";

// A line of a fixed display: its texts shown in turn at `row` and `column`,
// the last one ending the line.  `joined` holds the same texts one after
// another, so that a back end can show them at once where they fit on the
// line together (as ShowTexts does, the fit rule then meets none of them).
struct DisplayLine {
  int16_t row;
  int16_t column;
  std::span<const std::string_view> texts;
  std::string_view joined;
};

// A fixed display of whole lines, and what a redirected stream needs to take
// it at once: `streamBytes`, each line's joined text followed by
// kStreamLineEnd, and the display's extent, measured by MakeDisplay.
struct Display {
  std::span<const DisplayLine> lines;
  std::string_view streamBytes;
  bool placedInside = false;  // some lines, every row and column at least 1
  int16_t lastRow = 0;        // the largest row and column placed at
  int16_t lastColumn = 0;
  std::size_t longest = 0;    // of the joined texts
};

Display MakeDisplay(std::span<const DisplayLine> lines, std::string_view streamBytes);

class Console {
 public:
  virtual ~Console() = default;

  // Console operations.
  virtual void ClearScreen() = 0;
  virtual void PlaceCursor(int16_t row, int16_t column) = 0;  // raises 5 outside the screen
  virtual void ShowText(std::string_view text) = 0;
  virtual void ShowLine(std::string_view text) = 0;
  virtual void ShowInteger(int16_t value) = 0;
  // ShowText of each text in turn, the last one with ShowLine when
  // `lineEnd`: one call for the texts of a display's row.
  virtual void ShowTexts(std::span<const std::string_view> texts, bool lineEnd) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (lineEnd && i + 1 == texts.size()) {
        ShowLine(texts[i]);
      } else {
        ShowText(texts[i]);
      }
    }
  }

  // The lines of a display under one refresh hold: PlaceCursor and
  // ShowTexts(texts, true) of each line in turn.
  virtual void ShowLines(const Display& display);

  // Bytes written straight to the standard output, not through the fit rule
  // (the fatal report and the key prompt); CR and LF move the cursor.
  virtual void WriteDirect(std::string_view bytes) = 0;

  // Brings the terminal or the stream up to date with everything shown so far.
  virtual void Flush() = 0;

  // Flush, then hands the terminal back to the shell: attributes and
  // scrolling region reset, the cursor where the screen model has it.  Safe
  // to call more than once; the destructors of the system back ends call it.
  virtual void Finish() { Flush(); }

  // True when the standard output goes to the screen (not redirected).
  virtual bool OnScreen() const = 0;

  // While held (the calls nest), the changes of the screen are noted but not
  // carried to the terminal; the release carries them on as one change.  A
  // display that is shown whole holds the refresh meanwhile.
  virtual void HoldRefresh() {}
  virtual void ReleaseRefresh() {}

  virtual const ConsoleState& State() const = 0;
};

// Holds the console's refresh for its lifetime.
class RefreshHold {
 public:
  explicit RefreshHold(Console& console) : console_(console) { console_.HoldRefresh(); }
  ~RefreshHold() { console_.ReleaseRefresh(); }
  RefreshHold(const RefreshHold&) = delete;
  RefreshHold& operator=(const RefreshHold&) = delete;

 private:
  Console& console_;
};

}  // namespace celljet::console
