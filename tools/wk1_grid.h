// The worksheet as a spreadsheet shows it, for `wk1dump --grid`: column
// letters over columns as wide as their width records (9 without one), row
// numbers, and every cell's text as it is displayed.  A label shows its text
// from the column's left edge and runs on over the empty cells to its right;
// a number shows by its format byte as LibreOffice Calc shows it (its value
// to 15 significant digits, rounded half away from zero to the format's
// decimals), right-aligned with the column's last character left free as in
// Lotus 1-2-3, and asterisks where it does not fit.  (LibreOffice itself
// reads a WK1 number to 8 significant digits only.)
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/wk1_decode.h"

namespace celljet::tools {

inline constexpr int kDefaultColumnWidth = 9;

inline std::string ColumnLetters(int column) {
  std::string name;
  for (int c = column + 1; c > 0; c = (c - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
  return name;
}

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
  for (; *p != 'e'; ++p)
    if (*p != '.') decimal.digits += *p;
  decimal.point = std::atoi(p + 1) + 1;
  return decimal;
}

// The value to 15 significant digits, all a double holds of a decimal.
inline std::string SignificantText(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.14e", value);
  return text;
}

inline bool AllZero(const std::string& digits) { return digits.find_first_not_of('0') == std::string::npos; }

// "INT.FRACTION" with `places` decimals, rounded half away from zero; the
// minus only when the rounded value is not zero.
inline std::string Fixed(Decimal d, int places) {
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
  const grid_detail::Decimal d = grid_detail::ParseExponent(grid_detail::SignificantText(value).c_str());
  const int places = format & wk1::kPlacesMask;
  switch (format == wk1::kDefaultFormat ? 0xFF : format & wk1::kKindMask) {
    case wk1::kFixed: return grid_detail::Fixed(d, places);
    case wk1::kCurrency: {
      std::string text = grid_detail::Fixed(d, places);
      return text[0] == '-' ? "-$" + text.substr(1) : "$" + text;
    }
    case wk1::kPercent: {
      // The value times 100 as a double, to 15 significant digits.
      return grid_detail::Fixed(grid_detail::ParseExponent(grid_detail::SignificantText(value * 100.0).c_str()),
                                places) +
             "%";
    }
    default: return grid_detail::General(d, std::fabs(value));
  }
}

struct ShownCell {
  bool number = false;
  std::string text;  // the label's bytes, or the number's text by its format
};

// Every cell's text as the grid shows it (before a column's width cuts it),
// by (row, column).
inline std::map<std::pair<int, int>, ShownCell> ShownCells(const Wk1Sheet& sheet) {
  std::map<std::pair<int, int>, ShownCell> cells;
  for (const Wk1Cell& cell : sheet.cells) {
    ShownCell shown{cell.kind == Wk1Cell::kNumber, {}};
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
// columns run from the first to the last that hold a cell or a width.
inline std::string RenderGrid(const Wk1Sheet& sheet, std::size_t width) {
  const auto cells = ShownCells(sheet);
  const auto widths = ColumnWidths(sheet);
  int lastRow = -1;
  int lastColumn = -1;
  for (const auto& [at, cell] : cells) {
    lastRow = std::max(lastRow, at.first);
    lastColumn = std::max(lastColumn, at.second);
  }
  if (!widths.empty()) lastColumn = std::max(lastColumn, widths.rbegin()->first);
  if (lastColumn < 0) return "";

  // Where each column starts in a line, after the row numbers.
  const std::size_t border = std::max<std::size_t>(3, std::to_string(lastRow + 1).size()) + 1;
  std::vector<std::size_t> start;
  std::size_t end = border;
  for (int c = 0; c <= lastColumn; ++c) {
    start.push_back(end);
    const auto found = widths.find(c);
    end += static_cast<std::size_t>(found == widths.end() ? kDefaultColumnWidth : found->second);
  }
  start.push_back(end);
  // A label after the last column runs on into the columns beyond it.
  const auto finish = [width](std::string line) {
    line.resize(std::min(line.size(), width));
    line.erase(line.find_last_not_of(' ') + 1);
    return line + "\n";
  };
  std::string out;
  std::string header(end, ' ');
  for (int c = 0; c <= lastColumn; ++c) {
    const std::string letters = ColumnLetters(c);
    const std::size_t w = start[static_cast<std::size_t>(c) + 1] - start[static_cast<std::size_t>(c)];
    if (letters.size() > w) continue;
    header.replace(start[static_cast<std::size_t>(c)] + (w - letters.size()) / 2, letters.size(), letters);
  }
  out += finish(header);

  for (int row = 0; row <= lastRow; ++row) {
    std::string line(end, ' ');
    const std::string number = std::to_string(row + 1);
    line.replace(border - 1 - number.size(), number.size(), number);
    for (int c = 0; c <= lastColumn; ++c) {
      const auto found = cells.find({row, c});
      if (found == cells.end()) continue;
      const ShownCell& cell = found->second;
      const std::size_t from = start[static_cast<std::size_t>(c)];
      const std::size_t w = start[static_cast<std::size_t>(c) + 1] - from;
      if (w == 0) continue;  // a hidden column
      if (cell.number) {
        const std::size_t room = std::max<std::size_t>(w - 1, 1);
        const std::string text = cell.text.size() <= room ? cell.text : std::string(room, '*');
        line.replace(from + room - text.size(), text.size(), text);
        continue;
      }
      // A label runs on over the empty cells to its right.
      int next = c + 1;
      while (next <= lastColumn && !cells.contains({row, next})) ++next;
      std::size_t room = start[static_cast<std::size_t>(next)] - from;
      if (next > lastColumn) room = std::string::npos;
      std::string text = cell.text.substr(0, room);
      for (char& ch : text)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
      if (line.size() < from + text.size()) line.resize(from + text.size(), ' ');
      line.replace(from, text.size(), text);
    }
    out += finish(line);
  }
  return out;
}

}  // namespace celljet::tools
