#include "console/screen_model.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace celljet::console {

ScreenModel::ScreenModel(int width, int rows) {
  state_.width = std::max(width, 1);
  state_.rows = std::max(rows, 2);
  cells_.assign(static_cast<std::size_t>(state_.rows),
                std::string(static_cast<std::size_t>(state_.width), ' '));
}

void ScreenModel::Clear() {
  for (int r = 0; r < state_.TextRows(); ++r) {
    std::fill(cells_[static_cast<std::size_t>(r)].begin(), cells_[static_cast<std::size_t>(r)].end(), ' ');
  }
  state_.cursorRow = 1;
  state_.cursorColumn = 1;
}

void ScreenModel::LineEnd() {
  state_.cursorColumn = 1;
  const int last = state_.TextRows();
  if (state_.cursorRow < last) {
    ++state_.cursorRow;
    return;
  }
  // Scroll the text area only: its top row is lost, its last row comes in
  // blank, and the screen's last row stays where it is.
  auto first = cells_.begin();
  std::rotate(first, first + 1, first + last);
  std::fill(cells_[static_cast<std::size_t>(last - 1)].begin(), cells_[static_cast<std::size_t>(last - 1)].end(), ' ');
  state_.cursorRow = last;
  ++scrolls_;
}

void ScreenModel::Put(char c) {
  if (state_.cursorColumn == state_.FullRowColumn()) LineEnd();
  cells_[static_cast<std::size_t>(state_.cursorRow - 1)][static_cast<std::size_t>(state_.cursorColumn - 1)] = c;
  ++state_.cursorColumn;
}

void ScreenModel::Show(std::string_view text) {
  const int fullRow = state_.FullRowColumn();
  if (state_.cursorColumn > 1 && text.size() > static_cast<std::size_t>(fullRow - state_.cursorColumn)) LineEnd();
  // The text goes in as runs: each run is the part that fits on the rest of
  // the cursor's row, and a filled row continues at column 1 of the next.
  while (!text.empty()) {
    if (state_.cursorColumn == fullRow) LineEnd();
    const std::size_t run = std::min(static_cast<std::size_t>(fullRow - state_.cursorColumn), text.size());
    std::string& row = cells_[static_cast<std::size_t>(state_.cursorRow - 1)];
    std::copy_n(text.data(), run, row.begin() + (state_.cursorColumn - 1));
    state_.cursorColumn += static_cast<int>(run);
    text.remove_prefix(run);
  }
}

void ScreenModel::Direct(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\r') {
      state_.cursorColumn = 1;
    } else if (c == '\n') {
      const int column = state_.cursorColumn;
      LineEnd();
      state_.cursorColumn = column;
    } else {
      Put(c);
    }
  }
}

}  // namespace celljet::console
