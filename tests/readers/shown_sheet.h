// What a spreadsheet reader made of a worksheet, read back from the file it
// saved: Gnumeric's XML or LibreOffice's flat XML spreadsheet (.fods).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace celljet::readers {

struct ShownCell {
  bool isNumber = false;
  std::string text;    // UTF-8, for a text cell
  double value = 0;    // for a number cell
  std::string format;  // the reader's own description of the number format
};

struct ShownSheet {
  std::map<std::pair<int, int>, ShownCell> cells;  // (row, column)
  // Widths in points of the columns the file gives a width of their own.
  std::map<int, double> columnPoints;
};

// Gnumeric_XmlIO (plain, not gzipped). The format of a cell is the Format
// attribute of the style region that holds it ("General", "0.00", ...).
ShownSheet ParseGnumeric(std::string_view xml);

// The first table of a .fods document. The format of a cell is built from the
// data style of its cell style (its own, else its column's default):
// "general", "number:2", "percentage:2", "currency:$:2", or the kind of any
// other data style ("text", "date"); ",grouped" is
// appended when the style groups thousands.
ShownSheet ParseFlatOds(std::string_view xml);

// Replaces the XML character references and the five predefined entities.
std::string XmlUnescape(std::string_view text);

}  // namespace celljet::readers
