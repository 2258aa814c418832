// The state every step of the conversion shares, alive for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/int16.h"
#include "core/run_error.h"
#include "worksheet/record_writer.h"

namespace celljet::driver {

// Index of the first specTable element a specification above the last column
// could use: a number specification reaches columnNumber + 2 when its quote
// is the last character of the command tail.
inline constexpr int kLastColumn = worksheet::kColumns - 1;
inline constexpr int kSpecTableSize = worksheet::kColumns + 2;

// A character of the command tail, or kNoChar past its end; the two the
// scan looks for.
inline constexpr int kNoChar = -1;
inline constexpr int kQuote = '"';
inline constexpr int kBlank = ' ';

// The error traps: which step a raised error goes to, and the error that is
// being handled.
enum class Trap { kNone, kErrorTrap, kFinishWorksheet };

struct ErrorState {
  Trap activeTrap = Trap::kNone;
  int16_t pendingError = 0;
  bool handlerRunning = false;
  ErrorSite errorLocation{};

  // Sets the trap; the worksheet is brought up to date first, so that a
  // failure of the writes before goes to the trap that was set for them.
  void SetTrap(Trap trap, std::optional<worksheet::RecordWriter>& writer) {
    if (activeTrap == trap) return;
    if (writer) writer->Flush();
    activeTrap = trap;
  }
};

struct ConversionState {
  std::string commandTail;
  int16_t specPos = 1;
  int specChar = kNoChar;  // the byte at specPos, or kNoChar
  int16_t specStartPos = 0;
  std::string sourceName;
  std::string baseName;
  std::string inputLine;
  int16_t fieldStart = 1;
  int16_t rowNumber = 0;
  int16_t columnNumber = 0;
  // Work texts of the current specification: runs of the command tail (or
  // the default format "G1"), so views of it.
  std::array<std::string_view, kSpecTableSize> specTable{};
  worksheet::WidthWritten widthWritten{};
  // The worksheet, from its opening at start-up to the end of the run.
  std::optional<worksheet::RecordWriter> writer;

  // The number specification in hand: the index of its width text (its
  // format text is the next).
  int16_t widthIndex = 0;

  // Where the run stands: an error raised without a site of its own is
  // reported at this one.
  ErrorSite site{};
  ErrorState errors;
};

}  // namespace celljet::driver
