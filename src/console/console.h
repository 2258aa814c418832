// Everything the program shows: the console operations on a model of the text
// screen and the program's fixed displays.  A back end carries the model to a
// real terminal (control sequences) or to a redirected standard output (plain
// character stream); tests use a virtual screen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace celljet::console {

// Position and geometry of the screen model.
struct ConsoleState {
  int cursorRow = 1;
  int cursorColumn = 1;  // 1 .. width + 1; width + 1 means "row just filled"
  int width = 80;
  int rows = 25;         // text area is rows 1 .. rows - 1
};

class Console {
 public:
  virtual ~Console() = default;

  // Console operations.
  virtual void ClearScreen() = 0;
  virtual void PlaceCursor(int16_t row, int16_t column) = 0;  // raises 5 outside the screen
  virtual void ShowText(std::string_view text) = 0;
  virtual void ShowLine(std::string_view text) = 0;
  virtual void ShowInteger(int16_t value) = 0;

  // Bytes written straight to the standard output, not through the fit rule
  // (the fatal report and the key prompt); CR and LF move the cursor.
  virtual void WriteDirect(std::string_view bytes) = 0;

  // Brings the terminal or the stream up to date with everything shown so far.
  virtual void Flush() = 0;

  // True when the standard output goes to the screen (not redirected).
  virtual bool OnScreen() const = 0;

  virtual const ConsoleState& State() const = 0;
};

// Displays, built from the console operations.
void ShowProgress(Console& console, int16_t rowNumber, std::string_view baseName);
void ShowDone(Console& console);
void ShowUsageScreen(Console& console);

// Error catalogue: the message of a number, "Unprintable error" for others.
std::string_view ErrorMessage(int number);

}  // namespace celljet::console
