#include "console/console.h"

#include <algorithm>

namespace celljet::console {

Display MakeDisplay(std::span<const DisplayLine> lines, std::string_view streamBytes) {
  Display display{lines, streamBytes};
  display.placedInside = !lines.empty();
  for (const DisplayLine& line : lines) {
    display.placedInside = display.placedInside && line.row >= 1 && line.column >= 1;
    display.lastRow = std::max(display.lastRow, line.row);
    display.lastColumn = std::max(display.lastColumn, line.column);
    display.longest = std::max(display.longest, line.joined.size());
  }
  return display;
}

// Out of line, so that a display's caller is not given a guessed copy of it.
void Console::ShowLines(const Display& display) {
  const RefreshHold hold(*this);
  for (const DisplayLine& line : display.lines) {
    PlaceCursor(line.row, line.column);
    ShowTexts(line.texts, true);
  }
}

}  // namespace celljet::console
