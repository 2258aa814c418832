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

}  // namespace

void ShowProgress(Console& console, int16_t rowNumber, std::string_view baseName) {
  const RefreshHold hold(console);
  console.PlaceCursor(kTitle.row, kTitle.column);
  console.ShowLine(kTitle.text);
  console.PlaceCursor(kProgress.row, kProgress.column);
  // ShowText of "Writing Row Number ", ShowInteger of the row number (its
  // text shown like ShowText), ShowText of " of " and of the name, ShowLine
  // of ".WK1".  The row counter wraps like every 16-bit integer of the
  // program.
  const IntegerText number(WrapAdd(rowNumber, 1));
  const std::array<std::string_view, 5> texts{kProgress.text, number.View(), " of ", baseName, ".WK1"};
  console.ShowTexts(texts, true);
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
