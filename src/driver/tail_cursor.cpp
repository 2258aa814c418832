#include "driver/tail_cursor.h"

#include <algorithm>

#include "core/error_catalogue.h"
#include "values/numeric_value.h"

namespace celljet::driver {

int TailCursor::CharAt(int16_t pos1) const {
  const auto& tail = s_.commandTail;
  if (pos1 < 1 || static_cast<std::size_t>(pos1) > tail.size()) return kNoChar;
  return static_cast<unsigned char>(tail[static_cast<std::size_t>(pos1) - 1]);
}

void TailCursor::NextSpecChar() {
  s_.specPos = WrapAdd(s_.specPos, 1);
  if (s_.specPos < 1) RaiseError(err::kIllegalFunctionCall, sites::kSpecChar);
  s_.specChar = CharAt(s_.specPos);
}

void TailCursor::BeginSpecification() {
  if (s_.columnNumber < 0 || s_.columnNumber > kLastColumn) {
    RaiseError(err::kIllegalFunctionCall, sites::kColumnLimit);
  }
  ClearSpecTable();
}

void TailCursor::ClearSpecTable() {
  for (int i = 0; i < filledCount_; ++i) s_.specTable[static_cast<std::size_t>(filledSpecs_[i])] = {};
  filledCount_ = 0;
}

// The texts are runs of consecutive characters of the command tail, so they
// are held as views of it.
void TailCursor::AppendSpecChar(int index) {
  if (s_.specChar == kNoChar) return;
  auto& text = SpecText(index);
  const char* at = s_.commandTail.data() + (s_.specPos - 1);
  text = text.empty() ? std::string_view(at, 1) : std::string_view(text.data(), text.size() + 1);
}

// A text that is empty and about to be filled is noted for ClearSpecTable.
std::string_view& TailCursor::SpecText(int index) {
  auto& text = s_.specTable[static_cast<std::size_t>(index)];
  if (text.empty()) filledSpecs_[static_cast<std::size_t>(filledCount_++)] = index;
  return text;
}

// Done as one run: the cursor stops on the first blank after it or at
// bound + 1, and the text is everything it passed over.
void TailCursor::ScanWidthText(int bound) {
  auto& s = s_;
  if (s.specChar == kBlank || s.specPos > bound) return;
  const auto& tail = s.commandTail;
  const auto tailLength = static_cast<int>(tail.size());
  int stop = bound + 1;
  const int searchEnd = std::min(stop, tailLength + 1);
  for (int pos = s.specPos + 1; pos < searchEnd; ++pos) {
    if (tail[static_cast<std::size_t>(pos) - 1] == ' ') {
      stop = pos;
      break;
    }
  }
  // The cursor cannot pass 32767: there NextSpecChar raises error 5.
  if (stop > 32767) {
    s.specPos = 32767;
    NextSpecChar();
  }
  const int last = std::min(stop, tailLength);
  if (last > s.specPos) {
    const auto from = static_cast<std::size_t>(s.specPos);
    SpecText(s.columnNumber) = std::string_view(tail).substr(from, static_cast<std::size_t>(last) - from);
  }
  s.specPos = static_cast<int16_t>(stop);
  s.specChar = CharAt(s.specPos);
}

int16_t TailCursor::Width(std::string_view widthText) {
  return values::RoundToInteger(values::NumericValue(widthText));
}

std::string_view TailCursor::Field(int16_t width) const {
  if (width < 0 || s_.fieldStart < 1) RaiseError(err::kIllegalFunctionCall);
  const std::string_view line = s_.inputLine;
  const auto start = static_cast<std::size_t>(s_.fieldStart) - 1;
  if (start >= line.size()) return {};
  return line.substr(start, static_cast<std::size_t>(width));
}

}  // namespace celljet::driver
