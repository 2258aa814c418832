// A console window of character cells as the console API keeps it, for the
// cell back end: every cell has its character and attribute, every call is
// counted.  The window starts full of '#' in attribute 1Fh, with "LAST ROW"
// on its last row, as if a shell had been there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/cell_renderer.h"

namespace celljet::console::testing {

struct Cells {
  int columns;
  int rows;
  std::vector<std::string> text;
  std::vector<std::vector<uint16_t>> attributes;
  int cursorRow = -1;
  int cursorColumn = -1;
  int rowWrites = 0;
  int scrolls = 0;
  bool outOfWindow = false;  // a call reached past the window

  Cells(int c, int r)
      : columns(c), rows(r), text(static_cast<std::size_t>(r), std::string(static_cast<std::size_t>(c), '#')),
        attributes(static_cast<std::size_t>(r), std::vector<uint16_t>(static_cast<std::size_t>(c), 0x1F)) {
    text.back().replace(0, 8, "LAST ROW");
  }
};

class FakeCellDevice : public CellDevice {
 public:
  explicit FakeCellDevice(Cells& cells) : cells_(cells) {}

  void WriteRow(int row, std::string_view text, int width, uint16_t attribute) override {
    ++cells_.rowWrites;
    if (row < 0 || row >= cells_.rows || width > cells_.columns || text.size() > static_cast<std::size_t>(width)) {
      cells_.outOfWindow = true;
      return;
    }
    for (int c = 0; c < width; ++c) {
      const auto i = static_cast<std::size_t>(c);
      cells_.text[static_cast<std::size_t>(row)][i] = i < text.size() ? text[i] : ' ';
      cells_.attributes[static_cast<std::size_t>(row)][i] = attribute;
    }
  }

  void ScrollUp(int top, int bottom, int count, int width, uint16_t attribute) override {
    ++cells_.scrolls;
    if (top < 0 || bottom >= cells_.rows || width > cells_.columns || count <= 0) {
      cells_.outOfWindow = true;
      return;
    }
    for (int r = top; r <= bottom; ++r) {
      const auto to = static_cast<std::size_t>(r);
      for (int c = 0; c < width; ++c) {
        const auto i = static_cast<std::size_t>(c);
        if (r + count <= bottom) {
          cells_.text[to][i] = cells_.text[to + static_cast<std::size_t>(count)][i];
          cells_.attributes[to][i] = cells_.attributes[to + static_cast<std::size_t>(count)][i];
        } else {
          cells_.text[to][i] = ' ';
          cells_.attributes[to][i] = attribute;
        }
      }
    }
  }

  void PlaceCursor(int row, int column) override {
    if (row < 0 || row >= cells_.rows || column < 0 || column >= cells_.columns) cells_.outOfWindow = true;
    cells_.cursorRow = row;
    cells_.cursorColumn = column;
  }

 private:
  Cells& cells_;
};

}  // namespace celljet::console::testing
