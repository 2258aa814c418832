// The worksheet as a spreadsheet shows it, for `wk1dump --grid`: column
// letters over columns as wide as their width records (9 without one), row
// numbers, and every cell's text as it is displayed.  A label shows its text
// from the column's left edge and runs on over the empty cells to its right;
// a number shows by its format byte as LibreOffice Calc shows it (fixed,
// currency and percent rounded half away from zero from the shortest digits
// that give the double back, the percent from the value times 100; the
// default format to 15 significant digits), right-aligned with the column's
// last character left free as in Lotus 1-2-3, and asterisks where it does
// not fit, where LibreOffice shrinks a general number to fit.  (LibreOffice
// itself reads a WK1 number to 8 significant digits only.)  Labels with the
// " prefix are right-aligned, ^ centred and \ repeated across the column.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/printable.h"
#include "tools/wk1_decode.h"

namespace celljet::tools {

inline constexpr int kDefaultColumnWidth = 9;

using celljet::ColumnLetters;

namespace grid_detail {

// A value as decimal digits: `digits` with `point` of them before the
// decimal point (point may be below 0 or beyond the digits).
struct Decimal {
  bool negative = false;
  std::string digits;
  int point = 0;
};

// A number printed as "%.Ne": its digits and where the point goes.
inline Decimal ParseExponent(const char* text) {
  Decimal decimal;
  const char* p = text;
  if (*p == '-') {
    decimal.negative = true;
    ++p;
  }
  for (; *p != 'e' && *p != '\0'; ++p)
    if (*p != '.') decimal.digits += *p;
  decimal.point = *p == 'e' ? std::atoi(p + 1) + 1 : static_cast<int>(decimal.digits.size());
  return decimal;
}

// The value to 15 significant digits, all a double holds of a decimal.
inline std::string SignificantText(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.14e", value);
  return text;
}

// A finite value's shortest digits that read back as the same double, the
// digits LibreOffice rounds a fixed or percent value from (1.005 is 1.005
// and shows 1.01 with 2 decimals; 1.005 * 100 is 100.49999999999999 and
// shows 100%).
inline Decimal ShortestDecimal(double value) {
  char text[40];
  const auto end = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::scientific).ptr;
  *end = '\0';
  return ParseExponent(text);
}

// The digits rounded half away from zero to at most `count` significant
// ones: where the places asked for go past 15 significant digits,
// LibreOffice rounds to 15 and fills zeros after them.
inline Decimal Significant(Decimal d, std::size_t count) {
  const std::size_t lead = d.digits.find_first_not_of('0');
  if (lead == std::string::npos) return d;
  d.digits.erase(0, lead);
  d.point -= static_cast<int>(lead);
  if (d.digits.size() <= count) return d;
  const bool up = d.digits[count] >= '5';
  d.digits.resize(count);
  if (up) {
    std::size_t i = count;
    while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
    if (i == 0) {
      d.digits.insert(d.digits.begin(), '1');
      ++d.point;
    } else {
      ++d.digits[i - 1];
    }
  }
  return d;
}

inline bool AllZero(const std::string& digits) { return digits.find_first_not_of('0') == std::string::npos; }

// "INT.FRACTION" with `places` decimals, rounded half away from zero; the
// minus only when the rounded value is not zero.
inline std::string Fixed(Decimal d, int places) {
  // More places than 15 significant digits reach: those 15, then zeros.
  {
    const std::size_t lead = d.digits.find_first_not_of('0');
    if (lead != std::string::npos && d.point - static_cast<int>(lead) + places > 15) d = Significant(std::move(d), 15);
  }
  std::string s = d.digits;
  int point = d.point;
  if (point < 1) {
    s.insert(0, static_cast<std::size_t>(1 - point), '0');
    point = 1;
  }
  if (static_cast<int>(s.size()) < point + places) s.append(static_cast<std::size_t>(point + places) - s.size(), '0');
  const auto keep = static_cast<std::size_t>(point + places);
  const bool up = s.size() > keep && s[keep] >= '5';
  s.resize(keep);
  if (up) {
    std::size_t i = s.size();
    while (i > 0 && s[i - 1] == '9') s[--i] = '0';
    if (i == 0) {
      s.insert(s.begin(), '1');
      ++point;
    } else {
      ++s[i - 1];
    }
  }
  std::string whole = s.substr(0, static_cast<std::size_t>(point));
  const std::size_t lead = whole.find_first_not_of('0');
  whole = lead == std::string::npos ? "0" : whole.substr(lead);
  std::string text = (d.negative && !AllZero(s) ? "-" : "") + whole;
  if (places > 0) text += "." + s.substr(static_cast<std::size_t>(point));
  return text;
}

// LibreOffice's general format: the digits without trailing zeros, plain
// from 1E-9 to below 2^53, otherwise as mantissa and exponent (E+016, E-10).
inline std::string General(Decimal d, double magnitude) {
  if (AllZero(d.digits)) return "0";
  const std::string sign = d.negative ? "-" : "";
  std::string digits = d.digits;
  digits.erase(digits.find_last_not_of('0') + 1);
  const int exponent = d.point - 1;
  if (magnitude >= 9007199254740992.0 || exponent <= -10) {
    std::string text = sign + digits.substr(0, 1);
    if (digits.size() > 1) text += "." + digits.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, exponent > 0 ? "E+%03d" : "E-%02d", exponent > 0 ? exponent : -exponent);
    return text + e;
  }
  if (d.point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-d.point), '0') + digits;
  if (static_cast<int>(digits.size()) <= d.point)
    return sign + digits + std::string(static_cast<std::size_t>(d.point) - digits.size(), '0');
  return sign + digits.substr(0, static_cast<std::size_t>(d.point)) + "." + digits.substr(static_cast<std::size_t>(d.point));
}

}  // namespace grid_detail

// The text of a number cell by its format byte: fixed "1234.50", currency
// "$1234.50" and "-$59.90", percent "12.5%", the default format as general.
inline std::string NumberText(double value, uint8_t format) {
  if (!std::isfinite(value)) return "Err:502";
  const grid_detail::Decimal d = grid_detail::ShortestDecimal(value);
  const int places = format & wk1::kPlacesMask;
  switch (format == wk1::kDefaultFormat ? 0xFF : format & wk1::kKindMask) {
    case wk1::kFixed: return grid_detail::Fixed(d, places);
    case wk1::kCurrency: {
      std::string text = grid_detail::Fixed(d, places);
      return text[0] == '-' ? "-$" + text.substr(1) : "$" + text;
    }
    case wk1::kPercent: {
      // The value times 100 as a double, rounded from its shortest digits
      // as LibreOffice rounds it (1.005 shows 100%, 8.325 832%).  Beyond
      // about 1.8E306 the product is no double: the value's own digits, the
      // point moved by two (asterisks in any column).
      const double hundred = value * 100.0;
      grid_detail::Decimal shifted = d;
      if (std::isfinite(hundred)) {
        shifted = grid_detail::ShortestDecimal(hundred);
      } else {
        shifted.point += 2;
      }
      return grid_detail::Fixed(shifted, places) + "%";
    }
    default:
      return grid_detail::General(grid_detail::ParseExponent(grid_detail::SignificantText(value).c_str()),
                                  std::fabs(value));
  }
}

struct ShownCell {
  bool number = false;
  std::string text;  // the label's bytes, or the number's text by its format
  char prefix = '\'';  // a label's alignment: ' left, " right, ^ centred, \\ repeated
};

// Every cell's text as the grid shows it (before a column's width cuts it),
// by (row, column).
inline std::map<std::pair<int, int>, ShownCell> ShownCells(const Wk1Sheet& sheet) {
  std::map<std::pair<int, int>, ShownCell> cells;
  for (const Wk1Cell& cell : sheet.cells) {
    ShownCell shown{cell.kind == Wk1Cell::kNumber, {}, cell.prefix};
    shown.text = shown.number ? NumberText(cell.value, cell.format) : cell.text;
    cells[{cell.row, cell.column}] = std::move(shown);
  }
  return cells;
}

// The first width record of each column, as the spreadsheet takes it.
inline std::map<int, int> ColumnWidths(const Wk1Sheet& sheet) {
  std::map<int, int> widths;
  for (const auto& [column, width] : sheet.widths) widths.emplace(column, width);
  return widths;
}

// The grid, lines cut to `width` characters and ended by LF.  Rows and
// columns run from the first to the last that hold a cell or a width; only
// the columns that start within `width` are laid out, and each row looks at
// its own cells only, so the time goes with the cells and the lines shown.
// Control characters in labels show as \xHH.
inline std::string RenderGrid(const Wk1Sheet& sheet, std::size_t width) {
  struct Placed {
    int row;
    int column;
    const Wk1Cell* cell;
  };
  // The last record of a cell is the one that counts.
  std::vector<Placed> placed;
  placed.reserve(sheet.cells.size());
  for (const Wk1Cell& cell : sheet.cells) placed.push_back({cell.row, cell.column, &cell});
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Placed& a, const Placed& b) { return a.row != b.row ? a.row < b.row : a.column < b.column; });
  std::vector<Placed> cells;
  for (const Placed& p : placed) {
    if (!cells.empty() && cells.back().row == p.row && cells.back().column == p.column) {
      cells.back() = p;
    } else {
      cells.push_back(p);
    }
  }
  const auto widths = ColumnWidths(sheet);
  int lastRow = -1;
  int lastColumn = -1;
  for (const Placed& p : cells) {
    lastRow = std::max(lastRow, p.row);
    lastColumn = std::max(lastColumn, p.column);
  }
  if (!widths.empty()) lastColumn = std::max(lastColumn, widths.rbegin()->first);
  if (lastColumn < 0) return "";

  // Where each column starts in a line, after the row numbers, for the
  // columns that start within the width (and the one after them).
  const std::size_t border = std::max<std::size_t>(3, std::to_string(lastRow + 1).size()) + 1;
  std::vector<std::size_t> start;
  std::size_t end = border;
  int laid = 0;  // columns laid out: 0 .. laid-1
  for (; laid <= lastColumn && end < width; ++laid) {
    start.push_back(end);
    const auto found = widths.find(laid);
    end += static_cast<std::size_t>(found == widths.end() ? kDefaultColumnWidth : found->second);
  }
  start.push_back(end);
  const bool allLaid = laid > lastColumn;
  const auto columnStart = [&](int c) { return start[static_cast<std::size_t>(c)]; };
  const auto finish = [width](std::string line) {
    line.resize(std::min(line.size(), width));
    line.erase(line.find_last_not_of(' ') + 1);
    return line + "\n";
  };
  std::string out;
  std::string header(end, ' ');
  for (int c = 0; c < laid; ++c) {
    const std::string letters = ColumnLetters(c);
    const std::size_t w = columnStart(c + 1) - columnStart(c);
    if (letters.size() > w) continue;
    header.replace(columnStart(c) + (w - letters.size()) / 2, letters.size(), letters);
  }
  out += finish(header);

  std::size_t next = 0;  // the first cell of the row
  for (int row = 0; row <= lastRow; ++row) {
    std::string line(end, ' ');
    const std::string number = std::to_string(row + 1);
    line.replace(border - 1 - number.size(), number.size(), number);
    std::size_t rowEnd = next;
    while (rowEnd < cells.size() && cells[rowEnd].row == row) ++rowEnd;
    for (std::size_t i = next; i < rowEnd; ++i) {
      const int c = cells[i].column;
      if (c < 0 || c >= laid) continue;
      const Wk1Cell& cell = *cells[i].cell;
      const std::size_t from = columnStart(c);
      const std::size_t w = columnStart(c + 1) - from;
      if (w == 0) continue;  // a hidden column
      if (cell.kind == Wk1Cell::kNumber) {
        const std::string shown = NumberText(cell.value, cell.format);
        const std::size_t room = std::max<std::size_t>(w - 1, 1);
        const std::string text = shown.size() <= room ? shown : std::string(room, '*');
        line.replace(from + room - text.size(), text.size(), text);
        continue;
      }
      // What the label shows: only what can reach the width is escaped.
      const std::string text = Printable(std::string_view(cell.text).substr(0, width));
      if (cell.prefix == '\\') {
        // Repeated across its own column.
        if (text.empty()) continue;
        std::string fill;
        while (fill.size() < w) fill += text;
        line.replace(from, w, fill.substr(0, w));
        continue;
      }
      if ((cell.prefix == '"' || cell.prefix == '^') && text.size() <= w) {
        const std::size_t offset = cell.prefix == '"' ? w - text.size() : (w - text.size()) / 2;
        line.replace(from + offset, text.size(), text);
        continue;
      }
      // A label runs on over the empty cells to its right.
      const bool last = i + 1 == rowEnd;
      std::size_t room = std::string::npos;
      if (!last) {
        const int stop = std::min(cells[i + 1].column, laid);
        room = columnStart(stop) - from;
      } else if (!allLaid) {
        room = std::string::npos;
      }
      const std::string shown = text.substr(0, std::min(room, text.size()));
      if (line.size() < from + shown.size()) line.resize(from + shown.size(), ' ');
      line.replace(from, shown.size(), shown);
    }
    next = rowEnd;
    out += finish(line);
  }
  return out;
}

}  // namespace celljet::tools
