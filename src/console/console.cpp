#include "console/console.h"

namespace celljet::console {

// Out of line, so that a display's caller is not given a guessed copy of it.
void Console::ShowLines(std::span<const DisplayLine> lines, std::string_view /*streamBytes*/) {
  const RefreshHold hold(*this);
  for (const DisplayLine& line : lines) {
    PlaceCursor(line.row, line.column);
    ShowTexts(line.texts, true);
  }
}

}  // namespace celljet::console
