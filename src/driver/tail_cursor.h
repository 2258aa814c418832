// The cursor over the command tail: specPos and specChar, the start every
// row's walk returns to, and the work texts of the specification the walk
// stands at, all held in the conversion state.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "driver/conversion_state.h"

namespace celljet::driver {

class TailCursor {
 public:
  explicit TailCursor(ConversionState& state) : s_(state) {}
  TailCursor(const TailCursor&) = delete;
  TailCursor& operator=(const TailCursor&) = delete;

  // The character at 1-based position pos1 of the tail, or kNoChar outside it.
  int CharAt(int16_t pos1) const;
  // specPos one on, specChar the character there; raises 5 past 32767.
  void NextSpecChar();

  // specStartPos is where the cursor stands now: every row's walk starts
  // there.
  void MarkRowStart() {
    s_.specStartPos = s_.specPos;
    startChar_ = s_.specChar;
  }
  // Back to specStartPos for the next row.
  void ToRowStart() {
    s_.specPos = s_.specStartPos;
    s_.specChar = startChar_;
  }

  // Every label and number specification starts in a column the worksheet
  // holds (5 otherwise), with its work texts cleared.
  void BeginSpecification();
  // Appends specChar to the work text at `index`; nothing past the tail.
  void AppendSpecChar(int index);
  // The work text at `index`, to be filled.
  std::string_view& SpecText(int index);
  // The width scan: while specChar is not the blank and specPos is at most
  // `bound`, NextSpecChar and append specChar to the current column's width
  // text.
  void ScanWidthText(int bound);

  // A width text as a 16-bit integer (NumericValue, rounded).
  static int16_t Width(std::string_view widthText);
  // The field of `width` characters at fieldStart of the input line, cut
  // where the line ends; 5 for a width below 0 or a start before the line.
  std::string_view Field(int16_t width) const;

 private:
  void ClearSpecTable();

  ConversionState& s_;
  int startChar_ = kNoChar;           // the character at specStartPos
  std::array<int, 3> filledSpecs_{};  // specTable elements that are not empty
  int filledCount_ = 0;
};

}  // namespace celljet::driver
