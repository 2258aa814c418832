// The program's fixed screens and its messages.
#include <array>
#include <cstdio>
#include <utility>

#include "console/displays.h"
#include "console/integer_text.h"
#include "core/int16.h"

namespace celljet::console {

namespace {

constexpr std::string_view kQuote = "\"";
constexpr std::string_view kOf = " of ";
constexpr std::string_view kExtension = ".WK1";
constexpr std::array<std::string_view, 1> kTitleTexts{kTitle.text};

}  // namespace

ProgressDisplay::ProgressDisplay(std::string_view baseName) : name_(baseName) { Compose(0); }

// Built aside and then taken over, so that memory running out on the way
// leaves the display as it was.
void ProgressDisplay::Compose(int16_t number) {
  const IntegerText text(number);
  std::string composed;
  composed.reserve(kTitle.text.size() + kProgress.text.size() + text.View().size() + kOf.size() + name_.size() +
                   kExtension.size() + 2 * kStreamLineEnd.size());
  composed.append(kTitle.text).append(kStreamLineEnd);
  const std::size_t lineStart = composed.size();
  composed.append(kProgress.text).append(text.View()).append(kOf).append(name_).append(kExtension);
  const std::size_t lineEnd = composed.size();
  composed.append(kStreamLineEnd);
  stream_ = std::move(composed);
  number_ = number;

  const std::string_view bytes = stream_;
  std::size_t at = lineStart;
  for (std::size_t i = 0; const std::size_t length : {kProgress.text.size(), text.View().size(), kOf.size(),
                                                     name_.size(), kExtension.size()}) {
    texts_[i++] = bytes.substr(at, length);
    at += length;
  }
  // The text ends in a blank.
  lastDigit_ = stream_.data() + lineStart + kProgress.text.size() + text.View().size() - 2;
  lines_ = {{
      {kTitle.row, kTitle.column, kTitleTexts, bytes.substr(0, kTitle.text.size())},
      {kProgress.row, kProgress.column, texts_, bytes.substr(lineStart, lineEnd - lineStart)},
  }};
  display_ = MakeDisplay(lines_, bytes);
}

// The number's text is a sign place, the digits and a blank.  Counting on
// from a positive number changes its digits in place, unless every digit is
// a 9 and the text grows.
void ProgressDisplay::Spell(int16_t number) {
  if (number_ > 0 && number == number_ + 1) {
    char* digit = lastDigit_;
    while (*digit == '9') *digit-- = '0';
    if (*digit != ' ') {
      ++*digit;
      number_ = number;
      return;
    }
  }
  Compose(number);
}

void ShowProgress(Console& console, int16_t rowNumber, std::string_view baseName) {
  ProgressDisplay(baseName).Show(console, rowNumber);
}

void ShowDone(Console& console) {
  console.PlaceCursor(kDone.row, kDone.column);
  console.ShowLine(kDone.text);
}

void ShowUsageScreen(Console& console) {
  struct UsageRow {
    int16_t row;
    int16_t column;
    std::vector<std::string_view> texts;  // shown in turn, the last as a line
  };
  const std::array<UsageRow, 10> rows{{
      {kTitle.row, kTitle.column, {kTitle.text}},
      {kUsageLead.row, kUsageLead.column, {kUsageLead.text}},
      {11, 3, {"Type the Command - Celljet - then"}},
      {13, 3, {"Filename of file to be converted.   Either L or N (Label or Number)."}},
      {14, 3, {"Then a number that corresponds with the width you want to have selected"}},
      {15, 3, {"from text file you're reading from. "}},
      {17, 3, {"N(umber) also has has an option that will set numeric format. "}},
      {18, 3, {kQuote, "C", kQuote, " for Currency, ", kQuote, "F", kQuote, " for Fixed, and ", kQuote, "P",
               kQuote, " for Percent."}},
      {19, 3, {"Then add number of decimal places.  ", kQuote, "F0", kQuote, " = Fixed Format, Zero Decimal Places."}},
      {kUsageExample.row, kUsageExample.column, {kUsageExample.text, kQuote, "C2", kQuote}},
  }};
  for (const UsageRow& row : rows) {
    console.PlaceCursor(row.row, row.column);
    for (std::size_t i = 0; i + 1 < row.texts.size(); ++i) console.ShowText(row.texts[i]);
    console.ShowLine(row.texts.back());
  }
}

}  // namespace celljet::console
