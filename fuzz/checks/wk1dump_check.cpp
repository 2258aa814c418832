// wk1dump's record reader and grid on any bytes.  Whatever the bytes, the
// reader ends with cells or a named error, and the grid it draws holds lines
// no wider than asked, with no control character but their line ends.  (A
// percent value beyond a double times 100 once read past a stack buffer
// here; the sanitizers watch for that kind of fault.)
#include <string>
#include <vector>

#include "fuzz/checks/checks.h"
#include "tools/wk1_decode.h"
#include "tools/wk1_grid.h"

namespace celljet::fuzz {

std::string CheckWk1Dump(std::span<const uint8_t> data) {
  // The first byte picks the grid's width (1 to 256), the rest is the file.
  const std::size_t width = data.empty() ? 80 : std::size_t{data[0]} + 1;
  const std::vector<uint8_t> bytes(data.begin() + (data.empty() ? 0 : 1), data.end());
  for (const tools::Wk1Records accepted : {tools::Wk1Records::kCelljet, tools::Wk1Records::kAnyProgram}) {
    const tools::Wk1Sheet sheet = tools::DecodeWk1(bytes, accepted);
    if (sheet.error.empty() && !bytes.empty() && !sheet.hasBof) return "cells without BOF";
    for (const tools::Wk1Cell& cell : sheet.cells) {
      if (cell.kind == tools::Wk1Cell::kNumber) {
        const std::string text = tools::NumberText(cell.value, cell.format);
        if (text.empty()) return "an empty number text";
      }
    }
    const std::string grid = tools::RenderGrid(sheet, width);
    std::size_t column = 0;
    for (const char c : grid) {
      const auto code = static_cast<unsigned char>(c);
      if (c == '\n') {
        column = 0;
        continue;
      }
      if (code < 0x20 || code == 0x7F) return "a control character in the grid";
      if (++column > width) return "a grid line wider than " + std::to_string(width);
    }
  }
  return {};
}

}  // namespace celljet::fuzz
