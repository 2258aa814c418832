// The key prompt after a fatal report.
#pragma once

#include <chrono>

#include "console/console.h"
#include "console/key_reader.h"

namespace celljet::console {

// Line end, "Hit any key to return to system", a short pause, typed-ahead
// keys dropped, one key read, line end.  The caller decides whether the
// prompt is wanted (only when neither input nor output is redirected).
void ShowKeyPrompt(Console& console, KeyReader& keys,
                   std::chrono::milliseconds pause = std::chrono::milliseconds(100));

}  // namespace celljet::console
