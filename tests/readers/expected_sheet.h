// What a worksheet converted from a text file should hold, worked out from
// the text file and its column specifications alone: the cell of every field,
// its number format and each column's width.  The readers' views of the
// worksheet are compared with this.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace celljet::readers {

// One field of the column specification list: 'L' or 'N', its width and, for
// a number field, the format code between the quotes ("C2", "F0", "P9") or
// nothing for the worksheet's default format.
struct Spec {
  char kind = 'L';
  int width = 0;
  std::string format;
};

enum class FormatKind { kFixed, kCurrency, kPercent, kDefault };

struct CellFormat {
  FormatKind kind = FormatKind::kDefault;
  int places = 0;
  bool operator==(const CellFormat&) const = default;
};

struct ExpectedCell {
  bool isNumber = false;
  std::string text;  // label text, the text file's bytes
  double value = 0;
  CellFormat format;
};

using CellPosition = std::pair<int, int>;  // row, column

struct ExpectedSheet {
  std::map<CellPosition, ExpectedCell> cells;
  std::map<int, int> widths;  // column, width in characters
};

// The list as typed after the file name: L25 L17 L20 N10 "C2".
inline std::string SpecText(const std::vector<Spec>& specs) {
  std::string text;
  for (const Spec& spec : specs) {
    if (!text.empty()) text += ' ';
    text += spec.kind + std::to_string(spec.width);
    if (!spec.format.empty()) text += " \"" + spec.format + "\"";
  }
  return text;
}

// A format code is a letter F, C or P and the count of decimal places.
inline CellFormat FormatOf(const std::string& code) {
  if (code.empty()) return {};
  if (code.size() != 2 || !std::isdigit(static_cast<unsigned char>(code[1])))
    throw std::invalid_argument("format code " + code + " is not a letter and one digit");
  const int places = code[1] - '0';
  switch (code[0]) {
    case 'F': return {FormatKind::kFixed, places};
    case 'C': return {FormatKind::kCurrency, places};
    case 'P': return {FormatKind::kPercent, places};
    default: throw std::invalid_argument("format code " + code + " has no F, C or P");
  }
}

// The lines of a text file whose lines all end in CR LF.
inline std::vector<std::string_view> LinesOf(std::string_view file) {
  std::vector<std::string_view> lines;
  while (!file.empty()) {
    const std::size_t end = file.find("\r\n");
    if (end == std::string_view::npos) throw std::invalid_argument("last line has no CR LF");
    const std::string_view line = file.substr(0, end);
    if (line.find_first_of("\r\n\x1a") != std::string_view::npos)
      throw std::invalid_argument("a line holds a lone CR, a lone LF or a Ctrl-Z");
    lines.push_back(line);
    file.remove_prefix(end + 2);
  }
  return lines;
}

// Every field becomes a cell in its own column: a label field that is not
// all blank a label with the field's text (trailing blanks kept, at most 240
// characters); a number field that starts, after its blanks, with a digit or a
// minus and a digit a number in the field's format; any other number field
// that is not blank a label with the whole field.  Each column gets the width
// of its field.  The fixtures keep to plain decimal numbers and to lines that
// hold every field that is not blank in full, so that this simple reading is
// the whole story; a fixture that does not is refused.
inline ExpectedSheet Expect(const std::vector<Spec>& specs, std::string_view file) {
  constexpr std::size_t kLongestLabel = 240;
  ExpectedSheet sheet;
  const std::vector<std::string_view> lines = LinesOf(file);
  for (std::size_t row = 0; row < lines.size(); ++row) {
    const std::string_view line = lines[row];
    std::size_t start = 0;
    for (std::size_t column = 0; column < specs.size(); ++column) {
      const Spec& spec = specs[column];
      const std::size_t width = static_cast<std::size_t>(spec.width);
      const std::string field{start < line.size() ? line.substr(start, width) : std::string_view{}};
      start += width;
      const std::size_t firstNonBlank = field.find_first_not_of(' ');
      if (firstNonBlank == std::string::npos) continue;  // blank: no cell
      if (field.size() < width)
        throw std::invalid_argument("line " + std::to_string(row + 1) + " ends inside field " +
                                    std::to_string(column + 1));
      ExpectedCell cell;
      const std::string_view digits = std::string_view(field).substr(firstNonBlank);
      const bool number = spec.kind == 'N' && (std::isdigit(static_cast<unsigned char>(digits[0])) ||
                                               (digits[0] == '-' && digits.size() > 1 &&
                                                std::isdigit(static_cast<unsigned char>(digits[1]))));
      if (number) {
        char* end = nullptr;
        cell.isNumber = true;
        cell.value = std::strtod(field.c_str(), &end);
        if (std::string_view(end).find_first_not_of(' ') != std::string_view::npos)
          throw std::invalid_argument("field '" + field + "' is not a plain decimal number");
        cell.format = FormatOf(spec.format);
      } else {
        cell.text = field.substr(0, kLongestLabel);
      }
      sheet.cells.emplace(CellPosition{static_cast<int>(row), static_cast<int>(column)}, cell);
      sheet.widths.emplace(static_cast<int>(column), spec.width);
    }
  }
  return sheet;
}

}  // namespace celljet::readers
