// wk1dump: shows what a WK1 worksheet written by celljet holds, one record a
// line, or with --grid as a spreadsheet shows it.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/printable.h"
#include "tools/terminal_width.h"
#include "tools/wk1_decode.h"
#include "tools/wk1_grid.h"
#include "worksheet/wk1_format.h"

namespace {

using celljet::ColumnLetters;
using celljet::Printable;

namespace wk1 = celljet::worksheet::wk1;

// The default format is one whole byte value, so it is compared before the byte is split into kind
// and places.
std::string FormatName(uint8_t format) {
  if (format == wk1::kDefaultFormat) return "default";
  const unsigned places = format & wk1::kPlacesMask;
  switch (format & wk1::kKindMask) {
    case wk1::kFixed: return "fixed " + std::to_string(places);
    case wk1::kCurrency: return "currency " + std::to_string(places);
    case wk1::kPercent: return "percent " + std::to_string(places);
    default: return "format " + std::to_string(format);
  }
}

constexpr const char* kUsage = "usage: wk1dump [--grid [--width N]] FILE.WK1\n";

}  // namespace

int main(int argc, char** argv) {
  // wk1dump FILE, or wk1dump --grid [--width N] FILE.
  bool grid = false;
  long columns = 0;
  int at = 1;
  if (at < argc && std::strcmp(argv[at], "--grid") == 0) {
    grid = true;
    ++at;
    if (at + 1 < argc && std::strcmp(argv[at], "--width") == 0) {
      char* end = nullptr;
      columns = std::strtol(argv[at + 1], &end, 10);
      if (*argv[at + 1] == '\0' || *end != '\0' || columns < 1 || columns > 100000) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
      }
      at += 2;
    }
  }
  if (at + 1 != argc) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  const char* name = argv[at];
  // Record by record: the listing prints each as it comes and keeps
  // nothing; the grid keeps the cells and widths only, each label cut to
  // what the width can show.  istream::read turns a failing read (a
  // directory, an I/O error) into the bad state instead of an exception.
  errno = 0;
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "wk1dump: %s: %s\n", Printable(name).c_str(), errno != 0 ? std::strerror(errno) : "cannot be read");
    return 1;
  }
  if (grid && columns == 0) columns = celljet::tools::TerminalColumns();
  if (grid && columns == 0) columns = 80;
  // The grid shows only the columns that start within the width: a first
  // pass over a file that can be read again finds them from the width
  // records, so that the cells of the others are not kept.
  int lastShown = std::numeric_limits<int>::max();
  if (grid && in.tellg() == std::streampos(0)) {
    std::map<int, int> widths;
    for (uint8_t header[wk1::kHeaderLength];;) {
      in.read(reinterpret_cast<char*>(header), sizeof header);
      if (in.gcount() != static_cast<std::streamsize>(sizeof header)) break;
      const uint16_t length = celljet::tools::Wk1Word(header + 2);
      if (celljet::tools::Wk1Word(header) == wk1::kColw1 && length == wk1::kColw1Length) {
        uint8_t body[wk1::kColw1Length];
        in.read(reinterpret_cast<char*>(body), sizeof body);
        widths.emplace(static_cast<int16_t>(celljet::tools::Wk1Word(body)), body[2]);
      } else {
        in.ignore(length);
      }
      if (!in) break;
    }
    in.clear();
    in.seekg(0);
    {
      // Row numbers take at least 4 characters before the first column.
      long start = 4;
      int c = 0;
      for (; start < columns && c < std::numeric_limits<int16_t>::max(); ++c) {
        const auto found = widths.find(c);
        start += found == widths.end() ? celljet::tools::kDefaultColumnWidth : found->second;
      }
      lastShown = c;
    }
  }
  int droppedRow = -1;
  int droppedColumn = -1;
  celljet::tools::Wk1Sheet sheet;
  std::size_t offset = 0;
  std::size_t cells = 0;
  std::string error;
  for (;;) {
    uint8_t header[wk1::kHeaderLength];
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    if (got < sizeof header) {
      error = sheet.hasEof ? "bytes after EOF" : "truncated record header";
      break;
    }
    celljet::tools::Wk1Record record;
    record.type = celljet::tools::Wk1Word(header);
    const uint16_t length = celljet::tools::Wk1Word(header + 2);
    record.body.resize(length);
    in.read(reinterpret_cast<char*>(record.body.data()), length);
    if (static_cast<std::size_t>(in.gcount()) < length) {
      error = sheet.hasEof ? "bytes after EOF" : "truncated record body";
      break;
    }
    const uint16_t type = record.type;
    const std::size_t cellsBefore = sheet.cells.size();
    const std::size_t widthsBefore = sheet.widths.size();
    error = celljet::tools::DecodeWk1Record(sheet, std::move(record), celljet::tools::Wk1Records::kAnyProgram, false);
    if (!error.empty()) break;
    offset += wk1::kHeaderLength + length;
    cells += sheet.cells.size() - cellsBefore;
    if (grid) {
      if (sheet.cells.size() > cellsBefore) {
        celljet::tools::Wk1Cell& cell = sheet.cells.back();
        if (cell.column > lastShown) {
          droppedRow = std::max(droppedRow, static_cast<int>(cell.row));
          droppedColumn = std::max(droppedColumn, static_cast<int>(cell.column));
          sheet.cells.pop_back();
        } else if (cell.kind == celljet::tools::Wk1Cell::kLabel && cell.text.size() > static_cast<std::size_t>(columns)) {
          cell.text.resize(static_cast<std::size_t>(columns));
          cell.text.shrink_to_fit();
        }
      }
      continue;
    }
    if (type == wk1::kBof) {
      std::printf("BOF    version %u\n", static_cast<unsigned>(wk1::kFileVersion));
    } else if (type == wk1::kEof) {
      std::printf("EOF\n");
    } else if (sheet.widths.size() > widthsBefore) {
      const auto& [column, w] = sheet.widths.back();
      std::printf("COLW1  column %s width %u\n", ColumnLetters(column).c_str(), static_cast<unsigned>(w));
    } else if (sheet.cells.size() > cellsBefore) {
      const auto& c = sheet.cells.back();
      const std::string ref = ColumnLetters(c.column) + std::to_string(c.row + 1);
      if (c.kind == celljet::tools::Wk1Cell::kLabel) {
        const std::string prefix = c.prefix == '\'' ? "" : std::string(" prefix ") + c.prefix;
        std::printf("LABEL  %-6s '%s'%s\n", ref.c_str(), Printable(c.text).c_str(), prefix.c_str());
      } else {
        char value[32];
        const auto end = std::to_chars(value, value + sizeof value, c.value).ptr;
        std::printf("NUMBER %-6s %.*s (%s)\n", ref.c_str(), static_cast<int>(end - value), value,
                    FormatName(c.format).c_str());
      }
    } else {
      std::printf("RECORD type %u, %u bytes\n", static_cast<unsigned>(type), static_cast<unsigned>(length));
    }
    sheet.cells.clear();
    sheet.widths.clear();
  }
  if (!error.empty()) error += " at offset " + std::to_string(offset);
  if (error.empty() && (in.bad() || !in.eof())) error = errno != 0 ? std::strerror(errno) : "cannot be read";
  if (grid) {
    // The cells left out still reach as far as they did: one empty label
    // where the last of them stood keeps the rows and columns they span.
    if (droppedColumn >= 0) {
      celljet::tools::Wk1Cell far;
      far.row = static_cast<int16_t>(droppedRow);
      far.column = static_cast<int16_t>(droppedColumn);
      sheet.cells.push_back(far);
    }
    const std::string shown = celljet::tools::RenderGrid(sheet, static_cast<std::size_t>(columns));
    std::fwrite(shown.data(), 1, shown.size(), stdout);
  } else {
    std::printf("%zu bytes, %zu cells\n", offset, cells);
  }
  if (!error.empty()) {
    std::fprintf(stderr, "wk1dump: %s: %s\n", Printable(name).c_str(), error.c_str());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
