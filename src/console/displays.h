// The program's fixed displays: the progress line, the done message and the
// usage screen.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.h"


namespace celljet::console {

// Displays, built from the console operations.
void ShowProgress(Console& console, int16_t rowNumber, std::string_view baseName);
void ShowDone(Console& console);
void ShowUsageScreen(Console& console);

}  // namespace celljet::console
