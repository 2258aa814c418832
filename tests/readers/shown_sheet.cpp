/*
 * Reads the XML that two spreadsheet programs write and reduces both forms to one ShownSheet:
 * cells keyed by row and column, each with its value or text and a format string, plus column
 * widths in points. A small forward-only tag scanner feeds both parsers; it knows nothing of
 * nesting, so each parser keeps its own state about the element it is in. The Gnumeric parser
 * collects style regions and cells and joins them at the end. The flat ODS parser resolves styles
 * as it goes, so it relies on the styles standing before the table. Malformed input ends in an
 * exception, not in a partial sheet.
 */
#include "tests/readers/shown_sheet.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

namespace celljet::readers {
namespace {

// One tag of an XML document. Text lies between the end of one tag and the
// start of the next.
struct Tag {
  // The name and the attributes are views into the scanned document, so a tag is usable only as
  // long as that text lives. The attributes keep their leading blank, which Attribute needs to
  // recognise the start of the first name.
  std::string_view name;
  std::string_view attributes;
  bool closing = false;      // </name>
  bool selfClosing = false;  // <name .../>
  // The two offsets let a parser cut out element text: the text runs from the end of the opening
  // tag to the begin of the next one.
  std::size_t begin = 0;     // offset of '<'
  std::size_t end = 0;       // offset after '>'
};

// Walks the document once, front to back, and holds only a view of it. Opening and closing tags
// come out one by one without being matched; pairing them is left to the caller.
class TagScanner {
 public:
  explicit TagScanner(std::string_view xml) : xml_(xml) {}

  // The next element tag; declarations, comments and processing
  // instructions are passed over.
  std::optional<Tag> Next() {
    while (true) {
      const std::size_t open = xml_.find('<', pos_);
      if (open == std::string_view::npos) return std::nullopt;
      // Comments are tested before the general declaration case, because they also start with "<!"
      // but may hold a '>' that would end the skip too early.
      if (xml_.compare(open, 4, "<!--") == 0) {
        pos_ = Skip(open, "-->");
        continue;
      }
      if (xml_.compare(open, 2, "<?") == 0 || xml_.compare(open, 2, "<!") == 0) {
        pos_ = Skip(open, ">");
        continue;
      }
      const std::size_t close = xml_.find('>', open);
      if (close == std::string_view::npos) throw std::runtime_error("unterminated tag");
      Tag tag;
      tag.begin = open;
      tag.end = close + 1;
      std::string_view inner = xml_.substr(open + 1, close - open - 1);
      if (!inner.empty() && inner.front() == '/') {
        tag.closing = true;
        inner.remove_prefix(1);
      }
      // A self-closing tag is reported once and no closing tag follows it, so callers have to
      // finish such an element at once.
      if (!inner.empty() && inner.back() == '/') {
        tag.selfClosing = true;
        inner.remove_suffix(1);
      }
      // With no blank in the tag, the name is everything: substr with npos takes the rest of the
      // text, and the attributes stay empty.
      const std::size_t space = inner.find_first_of(" \t\r\n");
      tag.name = inner.substr(0, space);
      tag.attributes = space == std::string_view::npos ? std::string_view{} : inner.substr(space);
      pos_ = tag.end;
      return tag;
    }
  }

  std::string_view Between(std::size_t from, std::size_t to) const { return xml_.substr(from, to - from); }

 private:
  // Returns the offset just after the terminator, where scanning resumes. A missing terminator
  // throws, since the rest of the document would be swallowed.
  std::size_t Skip(std::size_t from, std::string_view terminator) const {
    const std::size_t at = xml_.find(terminator, from);
    if (at == std::string_view::npos) throw std::runtime_error("unterminated markup");
    return at + terminator.size();
  }

  std::string_view xml_;
  std::size_t pos_ = 0;
};

// Finds the attribute by text search and returns its unescaped value, or nothing if it is absent.
// An attribute that is present but empty gives an empty string, not nothing.
std::optional<std::string> Attribute(const Tag& tag, std::string_view name) {
  std::string_view rest = tag.attributes;
  while (true) {
    const std::size_t at = rest.find(name);
    if (at == std::string_view::npos) return std::nullopt;
    // The name must follow a blank and be followed by =" to count. Without this, looking for
    // "Format" would also hit the tail of "ValueFormat". A false hit is stepped over and the
    // search goes on behind it.
    const bool startsName = at > 0 && (rest[at - 1] == ' ' || rest[at - 1] == '\t' || rest[at - 1] == '\n' ||
                                       rest[at - 1] == '\r');
    const std::size_t valueAt = at + name.size();
    if (startsName && rest.compare(valueAt, 2, "=\"") == 0) {
      const std::size_t close = rest.find('"', valueAt + 2);
      if (close == std::string_view::npos) throw std::runtime_error("unterminated attribute");
      return XmlUnescape(rest.substr(valueAt + 2, close - valueAt - 2));
    }
    rest.remove_prefix(at + name.size());
  }
}

// The fallback stands in only for an absent attribute; a value that does not start with a number
// makes std::stoi throw.
int IntAttribute(const Tag& tag, std::string_view name, int fallback) {
  const std::optional<std::string> text = Attribute(tag, name);
  return text ? std::stoi(*text) : fallback;
}

// The whole text has to be a number. Empty text throws too, which is how callers that pass
// value_or("") reject a missing attribute.
double ParseDouble(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') throw std::runtime_error("not a number: " + text);
  return value;
}

// Encodes one code point in one to four bytes, six bits in each byte after the first. For example,
// E9h gives C3h A9h, and 20ACh gives E2h 82h ACh.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A length such as "1.111in", "2.5cm" or "72pt" in points.
double Points(const std::string& length) {
  // Points per unit, with 72 points to the inch: "2.54cm" and "25.4mm" both come to 72.
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"in", 72.0}, {"cm", 72.0 / 2.54}, {"mm", 72.0 / 25.4}, {"pt", 1.0}, {"pc", 12.0}};
  for (const auto& [unit, points] : kUnits) {
    // The length must be longer than the unit, so that a bare "in" is not taken for a measure
    // without a number.
    if (length.size() > unit.size() && length.compare(length.size() - unit.size(), unit.size(), unit) == 0)
      return ParseDouble(length.substr(0, length.size() - unit.size())) * points;
  }
  throw std::runtime_error("length without a known unit: " + length);
}

// number:number-style, number:text-style, number:date-style, ...
bool IsDataStyle(std::string_view name) {
  // The prefix and the suffix take 13 characters together. Asking for more leaves at least one for
  // the kind, which ParseFlatOds cuts out of the middle.
  return name.starts_with("number:") && name.ends_with("-style") && name.size() > 13;
}

}  // namespace

// Replaces the five named entities and numeric references, decimal or hexadecimal: both "&#233;"
// and "&#xE9;" become the UTF-8 bytes C3h A9h. Any other entity throws, so that no unexpanded text
// reaches the comparison.
std::string XmlUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t semicolon = text.find(';', i);
    if (semicolon == std::string_view::npos) throw std::runtime_error("unterminated entity");
    const std::string_view entity = text.substr(i + 1, semicolon - i - 1);
    if (entity == "amp") out += '&';
    else if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "quot") out += '"';
    else if (entity == "apos") out += '\'';
    else if (entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x' || entity[1] == 'X';
      const std::string digits(entity.substr(hex ? 2 : 1));
      AppendUtf8(out, static_cast<uint32_t>(std::stoul(digits, nullptr, hex ? 16 : 10)));
    } else {
      throw std::runtime_error("unknown entity &" + std::string(entity) + ";");
    }
    // Moves to the semicolon; the loop's own increment then steps past it.
    i = semicolon;
  }
  return out;
}

// Reads one pass over the tags into cells, regions and widths, then fills in the formats of cells
// that carry none of their own.
ShownSheet ParseGnumeric(std::string_view xml) {
  // 1Fh 8Bh is the gzip signature. Compressed bytes hold no usable tags, so this gives a clear
  // message in place of a confusing result.
  if (xml.size() >= 2 && static_cast<unsigned char>(xml[0]) == 0x1F && static_cast<unsigned char>(xml[1]) == 0x8B)
    throw std::runtime_error("Gnumeric file is gzipped");
  // A rectangle of cells sharing one format; both ends are inclusive.
  struct Region {
    int startColumn, startRow, endColumn, endRow;
    std::string format;
  };
  std::vector<Region> regions;
  ShownSheet sheet;
  TagScanner scanner(xml);
  std::optional<Region> pendingRegion;  // waits for its gnm:Style
  while (std::optional<Tag> tag = scanner.Next()) {
    if (tag->closing) continue;
    if (tag->name == "gnm:StyleRegion") {
      pendingRegion = Region{IntAttribute(*tag, "startCol", 0), IntAttribute(*tag, "startRow", 0),
                             IntAttribute(*tag, "endCol", 0), IntAttribute(*tag, "endRow", 0), {}};
    } else if (tag->name == "gnm:Style" && pendingRegion) {
      // The format sits on the style element inside the region, so the region is stored only once
      // that element has been met. A style outside a region is ignored.
      pendingRegion->format = Attribute(*tag, "Format").value_or("");
      regions.push_back(std::move(*pendingRegion));
      pendingRegion.reset();
    } else if (tag->name == "gnm:ColInfo") {
      const int first = IntAttribute(*tag, "No", 0);
      const int count = IntAttribute(*tag, "Count", 1);
      const double points = ParseDouble(Attribute(*tag, "Unit").value_or(""));
      // One entry covers a run of equal columns: No 2 with Count 3 sets columns 2, 3 and 4.
      for (int c = first; c < first + count; ++c) sheet.columnPoints[c] = points;
    } else if (tag->name == "gnm:Cell") {
      const int row = IntAttribute(*tag, "Row", -1);
      const int column = IntAttribute(*tag, "Col", -1);
      const int type = IntAttribute(*tag, "ValueType", 0);
      std::string content;
      if (!tag->selfClosing) {
        // Takes the closing tag out of the scanner here, so the main loop does not see it. Cell
        // content has to be plain text; a nested tag throws.
        const std::optional<Tag> close = scanner.Next();
        if (!close || !close->closing || close->name != "gnm:Cell") throw std::runtime_error("gnm:Cell not closed");
        content = XmlUnescape(scanner.Between(tag->end, close->begin));
      }
      ShownCell cell;
      if (type == 40) {  // a floating-point value
        cell.isNumber = true;
        cell.value = ParseDouble(content);
      } else if (type == 60) {  // a string
        cell.text = content;
      } else {
        throw std::runtime_error("cell with ValueType " + std::to_string(type));
      }
      // A format on the cell itself takes precedence; the region lookup below skips cells that
      // already have one.
      if (const std::optional<std::string> format = Attribute(*tag, "ValueFormat")) cell.format = *format;
      sheet.cells[{row, column}] = std::move(cell);
    }
  }
  // Done after the scan, so it does not matter whether regions or cells come first in the file.
  // The first region that contains the cell decides, and a cell in no region keeps an empty
  // format.
  for (auto& [position, cell] : sheet.cells) {
    if (!cell.format.empty()) continue;
    for (const Region& region : regions) {
      if (position.first >= region.startRow && position.first <= region.endRow &&
          position.second >= region.startColumn && position.second <= region.endColumn) {
        cell.format = region.format;
        break;
      }
    }
  }
  return sheet;
}

// Runs as a state machine over the tags: style elements fill the lookup maps, column elements
// build the column list, and each row gathers its cells and writes them to the sheet when it
// closes. Only the first table is read.
ShownSheet ParseFlatOds(std::string_view xml) {
  // A cell's format is found in two steps: from its cell style to a data style here, then from the
  // data style to a description in formatOfDataStyle.
  std::map<std::string, std::string, std::less<>> dataStyleOfCellStyle;  // cell style -> data style
  std::map<std::string, std::string, std::less<>> parentOfCellStyle;
  std::map<std::string, double, std::less<>> pointsOfColumnStyle;
  std::map<std::string, std::string, std::less<>> formatOfDataStyle;

  struct Column {
    double points;
    std::string defaultCellStyle;
  };
  std::vector<Column> columns;
  ShownSheet sheet;

  TagScanner scanner(xml);
  std::string currentStyle, currentStyleFamily;
  std::string dataStyle, dataStyleKind, places, symbol;
  bool grouped = false;
  std::size_t symbolTextStart = 0;
  int tables = 0;
  int row = 0;

  // The cell being read.
  struct PendingCell {
    ShownCell cell;
    bool hasValue = false;
    int repeat = 1;
    std::string style;
    bool inParagraph = false;
    int paragraphs = 0;
    std::size_t textStart = 0;
  };
  std::optional<PendingCell> pending;
  // The cells with a value in the current row. They are held back until the row closes, because a
  // repeated row writes them several times.
  std::vector<std::pair<int, PendingCell>> rowCells;  // column, cell
  int column = 0;
  int rowRepeat = 1;

  // Records a completed cell under each column it covers and moves the column on. Cells without a
  // value type are not recorded but still advance the column, or later cells would land too far
  // left.
  auto finishCell = [&](PendingCell&& cell) {
    if (cell.hasValue) {
      std::string style = cell.style;
      // A cell without a style of its own uses its column's default; the bounds check covers cells
      // beyond the listed columns.
      if (style.empty() && static_cast<std::size_t>(column) < columns.size())
        style = columns[static_cast<std::size_t>(column)].defaultCellStyle;
      std::string format = "general";
      // Follow the parent styles until one names a data style.
      for (int depth = 0; !style.empty() && depth < 16; ++depth) {
        if (const auto data = dataStyleOfCellStyle.find(style); data != dataStyleOfCellStyle.end()) {
          const auto described = formatOfDataStyle.find(data->second);
          format = described == formatOfDataStyle.end() ? "unknown data style " + data->second : described->second;
          break;
        }
        const auto parent = parentOfCellStyle.find(style);
        style = parent == parentOfCellStyle.end() ? std::string{} : parent->second;
      }
      cell.cell.format = format;
      for (int i = 0; i < cell.repeat; ++i) rowCells.emplace_back(column + i, cell);
    }
    column += cell.repeat;
  };

  while (std::optional<Tag> tag = scanner.Next()) {
    const std::string_view name = tag->name;
    // Cells of a second table would overwrite the first table's positions.
    if (tables > 1) break;
    // Styles.
    if (name == "style:style" && !tag->closing) {
      currentStyle = Attribute(*tag, "style:name").value_or("");
      currentStyleFamily = Attribute(*tag, "style:family").value_or("");
      if (currentStyleFamily == "table-cell") {
        if (auto data = Attribute(*tag, "style:data-style-name")) dataStyleOfCellStyle[currentStyle] = *data;
        if (auto parent = Attribute(*tag, "style:parent-style-name")) parentOfCellStyle[currentStyle] = *parent;
      }
    } else if (name == "style:table-column-properties" && currentStyleFamily == "table-column") {
      if (auto width = Attribute(*tag, "style:column-width")) pointsOfColumnStyle[currentStyle] = Points(*width);
    } else if (IsDataStyle(name) && !tag->closing && !tag->selfClosing) {
      dataStyle = Attribute(*tag, "style:name").value_or("");
      // Cuts the kind out of the element name: "number:percentage-style" becomes "percentage". The
      // places, symbol and grouping are then cleared so that nothing carries over from the
      // previous data style.
      dataStyleKind = name.substr(std::string_view("number:").size());
      dataStyleKind.resize(dataStyleKind.size() - std::string_view("-style").size());
      places.clear();
      symbol.clear();
      grouped = false;
    } else if (name == "number:number" && !dataStyle.empty()) {
      places = Attribute(*tag, "number:decimal-places").value_or("");
      grouped = Attribute(*tag, "number:grouping").value_or("false") == "true";
    } else if (name == "number:currency-symbol" && !dataStyle.empty()) {
      // The symbol is element text, so its start is noted at the opening tag and the text is taken
      // at the closing one.
      if (!tag->closing) symbolTextStart = tag->end;
      else symbol = XmlUnescape(scanner.Between(symbolTextStart, tag->begin));
    } else if (IsDataStyle(name) && tag->closing) {
      std::string format;
      // This test comes first because a number style without decimal places is the general format
      // and would otherwise read "number:". A currency style with symbol $ and 2 places becomes
      // "currency:$:2", the form the test expects.
      if (dataStyleKind == "number" && places.empty()) format = "general";
      else if (dataStyleKind == "currency") format = "currency:" + symbol + ":" + places;
      else if (dataStyleKind == "number" || dataStyleKind == "percentage") format = dataStyleKind + ":" + places;
      else format = dataStyleKind;  // text, date, time, boolean
      if (grouped) format += ",grouped";
      formatOfDataStyle[dataStyle] = format;
      // An empty name marks that no data style is open, so number elements elsewhere are ignored.
      dataStyle.clear();
    }
    // The table.
    else if (name == "table:table" && !tag->closing) {
      ++tables;
      row = 0;
    } else if (name == "table:table-column" && tables == 1) {
      const int repeat = IntAttribute(*tag, "table:number-columns-repeated", 1);
      const std::string style = Attribute(*tag, "table:style-name").value_or("");
      const std::string cellStyle = Attribute(*tag, "table:default-cell-style-name").value_or("");
      const auto points = pointsOfColumnStyle.find(style);
      // The cap of 256 columns, the widest a worksheet can be, keeps a long repeat count for
      // unused columns from filling the list. A column whose style has no known width gets 0.
      for (int i = 0; i < repeat && columns.size() < 256; ++i)
        columns.push_back({points == pointsOfColumnStyle.end() ? 0.0 : points->second, cellStyle});
    } else if (name == "table:table-row" && tables == 1) {
      if (!tag->closing) {
        rowRepeat = IntAttribute(*tag, "table:number-rows-repeated", 1);
        rowCells.clear();
        column = 0;
        // A self-closing row has no closing tag to advance the row number, so it happens here.
        if (tag->selfClosing) row += rowRepeat;
      } else {
        // A repeated row without cells skips the loop and only moves the row number on, so a long
        // run of blank rows costs nothing.
        for (int i = 0; i < rowRepeat && !rowCells.empty(); ++i)
          for (const auto& [c, cell] : rowCells) sheet.cells[{row + i, c}] = cell.cell;
        row += rowRepeat;
      }
    } else if ((name == "table:table-cell" || name == "table:covered-table-cell") && tables == 1) {
      if (tag->closing) {
        if (pending) finishCell(std::move(*pending));
        pending.reset();
        continue;
      }
      PendingCell cell;
      cell.repeat = IntAttribute(*tag, "table:number-columns-repeated", 1);
      cell.style = Attribute(*tag, "table:style-name").value_or("");
      if (const auto type = Attribute(*tag, "office:value-type")) {
        cell.hasValue = true;
        if (*type == "string") {
          cell.cell.isNumber = false;
        } else if (*type == "float" || *type == "currency" || *type == "percentage") {
          cell.cell.isNumber = true;
          cell.cell.value = ParseDouble(Attribute(*tag, "office:value").value_or(""));
        } else {
          throw std::runtime_error("cell of value type " + *type);
        }
      }
      // A self-closing cell is complete at once; any other stays pending until its closing tag,
      // while its paragraphs add text.
      if (tag->selfClosing) finishCell(std::move(cell));
      else pending = std::move(cell);
    } else if (pending && name == "text:p") {
      if (!tag->closing) {
        // Paragraphs after the first are joined with a line feed, so two paragraphs "a" and "b"
        // give "a\nb".
        if (pending->paragraphs++ > 0) pending->cell.text += '\n';
        pending->inParagraph = !tag->selfClosing;
        pending->textStart = tag->end;
      } else {
        pending->cell.text += XmlUnescape(scanner.Between(pending->textStart, tag->begin));
        pending->inParagraph = false;
      }
    } else if (pending && pending->inParagraph) {
      // Markup inside a paragraph: keep the text before it, then what it stands for.
      pending->cell.text += XmlUnescape(scanner.Between(pending->textStart, tag->begin));
      // Runs of blanks are stored as an element with a count: "a", then text:s with text:c 3, then
      // "b" becomes "a", three blanks and "b". A missing count means one.
      if (name == "text:s" && !tag->closing) pending->cell.text.append(IntAttribute(*tag, "text:c", 1), ' ');
      else if (name == "text:tab" && !tag->closing) pending->cell.text += '\t';
      else if (name == "text:line-break" && !tag->closing) pending->cell.text += '\n';
      // The next stretch of text starts after this tag. Other markup, such as a span, adds nothing
      // itself, and its inner text is still kept.
      pending->textStart = tag->end;
    }
  }
  // Every listed column gets an entry, including those with width 0.
  for (std::size_t c = 0; c < columns.size(); ++c) sheet.columnPoints[static_cast<int>(c)] = columns[c].points;
  return sheet;
}

}  // namespace celljet::readers
