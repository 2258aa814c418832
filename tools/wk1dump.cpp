// wk1dump: shows what a WK1 worksheet written by celljet holds, one record a
// line, or with --grid as a spreadsheet shows it.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/terminal_width.h"
#include "tools/wk1_decode.h"
#include "tools/wk1_grid.h"
#include "worksheet/wk1_format.h"

namespace {

// Letters count from 1 without a zero digit, hence the c - 1 in each step: 0 is A, 25 is Z, and 26
// starts at c = 27, gives A, goes on with c = 1 and ends as AA. A negative column gives an empty
// name.
std::string ColumnName(int column) {
  std::string name;
  for (int c = column + 1; c > 0; c = (c - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
  return name;
}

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
  // 0 stands for no width given; the option itself accepts only 1 to 100000.
  long columns = 0;
  int at = 1;
  if (at < argc && std::strcmp(argv[at], "--grid") == 0) {
    grid = true;
    ++at;
    if (at + 1 < argc && std::strcmp(argv[at], "--width") == 0) {
      char* end = nullptr;
      columns = std::strtol(argv[at + 1], &end, 10);
      // An empty argument needs its own test, because strtol then leaves end at the terminator as
      // it does after a good number. A number too large for long comes back as LONG_MAX or
      // LONG_MIN and fails the range test.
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
  // Read through istream::read, which turns a failing read (a directory,
  // an I/O error) into the bad state instead of an exception.
  errno = 0;
  std::ifstream in(name, std::ios::binary);
  std::vector<uint8_t> bytes;
  if (in) {
    char block[64 * 1024];
    do {
      in.read(block, sizeof block);
      // The last read is usually short and sets the fail state, yet gcount still counts its bytes,
      // so they are appended before the loop tests the stream. A file of 70000 bytes arrives as
      // 65536 and then 4464.
      bytes.insert(bytes.end(), block, block + in.gcount());
    } while (in);
  }
  // Reaching the end of the file is the one good outcome. A file that did not open never sets eof,
  // so it is reported here too.
  if (!in.eof() || in.bad()) {
    std::fprintf(stderr, "wk1dump: %s: %s\n", name, errno != 0 ? std::strerror(errno) : "cannot be read");
    return 1;
  }
  const celljet::tools::Wk1Sheet sheet = celljet::tools::DecodeWk1(bytes);
  if (grid) {
    if (columns == 0) columns = celljet::tools::TerminalColumns();
    if (columns == 0) columns = 80;
    const std::string shown = celljet::tools::RenderGrid(sheet, static_cast<std::size_t>(columns));
    // The rows decoded before a fault are still shown; the fault then goes to standard error with
    // status 1.
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    if (!sheet.error.empty()) {
      std::fprintf(stderr, "wk1dump: %s: %s\n", name, sheet.error.c_str());
      return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // Positions in sheet.cells and sheet.widths, each advanced only by a record of its own kind, to
  // keep them in step with the records.
  std::size_t cell = 0;
  std::size_t width = 0;
  for (const auto& record : sheet.records) {
    switch (record.type) {
      // The decoder accepts no other version, so the constant is what the file holds.
      case wk1::kBof: std::printf("BOF    version %u\n", static_cast<unsigned>(wk1::kFileVersion)); break;
      case wk1::kEof: std::printf("EOF\n"); break;
      case wk1::kColw1: {
        const auto& [column, w] = sheet.widths[width++];
        std::printf("COLW1  column %s width %u\n", ColumnName(column).c_str(), static_cast<unsigned>(w));
        break;
      }
      // Only NUMBER and LABEL records are left here, since decoding stops at an unknown type.
      default: {
        const auto& c = sheet.cells[cell++];
        const std::string ref = ColumnName(c.column) + std::to_string(c.row + 1);
        if (c.kind == celljet::tools::Wk1Cell::kLabel) {
          std::printf("LABEL  %-6s '%s'\n", ref.c_str(), c.text.c_str());
        } else {
          char value[32];
          // Gives the shortest text that reads back as the same double, so 0.1 prints as 0.1. No
          // terminator is written, hence the explicit length in the printf.
          const auto end = std::to_chars(value, value + sizeof value, c.value).ptr;
          std::printf("NUMBER %-6s %.*s (%s)\n", ref.c_str(), static_cast<int>(end - value), value,
                      FormatName(c.format).c_str());
        }
      }
    }
  }
  std::printf("%zu bytes, %zu cells\n", bytes.size(), sheet.cells.size());
  if (!sheet.error.empty()) {
    std::fprintf(stderr, "wk1dump: %s: %s\n", name, sheet.error.c_str());
    return 1;
  }
  return 0;
}
