// The program's fixed displays: the progress line, the done message and the
// usage screen.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.h"

namespace celljet::console {

// A fixed text of a display and where it starts (row and column, 1-based).
struct ShownText {
  int16_t row;
  int16_t column;
  std::string_view text;
};

inline constexpr ShownText kTitle{1, 1, "CELLJET     Version 1.1     July 15, 1989"};
// The progress line begins with this; the row number and the worksheet's
// name follow.
inline constexpr ShownText kProgress{10, 23, "Writing Row Number "};
inline constexpr ShownText kDone{14, 35, "All Done"};
// The usage screen's first line and the start of its example.
inline constexpr ShownText kUsageLead{7, 20, "Celljet was not used as designed."};
inline constexpr ShownText kUsageExample{22, 3, "Purely Theoretical Example: Celljet Test.txt L25 L17 L20 N10 "};

// Displays, built from the console operations.
void ShowProgress(Console& console, int16_t rowNumber, std::string_view baseName);
void ShowDone(Console& console);
void ShowUsageScreen(Console& console);

}  // namespace celljet::console
