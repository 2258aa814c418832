// Runs the whole program in-process against an in-memory file system and a
// virtual screen, and describes the worksheet it wrote.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "console/virtual_console.h"
#include "driver/program.h"
#include "platform/memory_file_system.h"
#include "tools/wk1_decode.h"

namespace celljet::driver::testing {

inline std::vector<uint8_t> AsBytes(const std::string& s) { return {s.begin(), s.end()}; }

// One line per record after BOF: "L r,c 'text'", "N r,c value #format",
// "W c=width", "EOF".
inline std::vector<std::string> Describe(const std::string& bytes) {
  const tools::Wk1Sheet sheet = tools::DecodeWk1(AsBytes(bytes));
  std::vector<std::string> lines;
  std::size_t cell = 0, width = 0;
  for (std::size_t i = 1; i < sheet.records.size(); ++i) {
    char buffer[64];
    switch (sheet.records[i].type) {
      case 1: lines.emplace_back("EOF"); break;
      case 8:
        std::snprintf(buffer, sizeof buffer, "W %d=%u", sheet.widths[width].first,
                      static_cast<unsigned>(sheet.widths[width].second));
        ++width;
        lines.emplace_back(buffer);
        break;
      default: {
        const tools::Wk1Cell& c = sheet.cells[cell++];
        if (c.kind == tools::Wk1Cell::kLabel) {
          lines.push_back("L " + std::to_string(c.row) + "," + std::to_string(c.column) + " '" + c.text + "'");
        } else {
          std::snprintf(buffer, sizeof buffer, "N %d,%d %.17g #%u", c.row, c.column, c.value,
                        static_cast<unsigned>(c.format));
          lines.emplace_back(buffer);
        }
      }
    }
  }
  if (!sheet.error.empty()) lines.push_back("BROKEN: " + sheet.error);
  return lines;
}

struct Conversion {
  Outcome outcome;
  std::optional<std::string> sheet;  // the worksheet's bytes, when it exists
  std::vector<std::string> screen;   // rows of the virtual screen
  std::string stream;                // what went to standard output as a stream
  std::vector<std::string> records;  // Describe(sheet)
};

class Harness {
 public:
  platform::MemoryFileSystem files;
  console::VirtualConsole screen;

  Conversion Run(std::string_view joinedArguments, const std::string& worksheet = "T.WK1") {
    Program program({files, screen, nullptr});
    Conversion result;
    result.outcome = program.Run(joinedArguments);
    result.sheet = files.Contents(worksheet);
    result.screen = screen.Rows();
    result.stream = screen.Stream();
    if (result.sheet) result.records = Describe(*result.sheet);
    return result;
  }
};

// Converts `text` held in T.TXT (or `name`) with the column specification
// list `specs`.
inline Conversion Convert(std::string_view specs, std::string_view text, const std::string& name = "T.TXT") {
  Harness harness;
  harness.files.AddFile(name, text);
  const std::string sheet = name.substr(0, name.rfind('.')) + ".WK1";
  return harness.Run(name + " " + std::string(specs), sheet);
}

}  // namespace celljet::driver::testing
