#include "console/screen_model.h"

#include <algorithm>
#include <cstdlib>

namespace celljet::console {

ScreenModel::ScreenModel(int width, int rows) {
  state_.width = std::max(width, 1);
  state_.rows = std::max(rows, 2);
  cells_.assign(static_cast<std::size_t>(state_.rows),
                std::string(static_cast<std::size_t>(state_.width), ' '));
}

bool ScreenModel::Accepts(int row, int column) const {
  return row >= 1 && row <= state_.rows && column >= 1 && column <= state_.width;
}

void ScreenModel::Clear() {
  for (int r = 0; r < state_.TextRows(); ++r) {
    std::fill(cells_[static_cast<std::size_t>(r)].begin(), cells_[static_cast<std::size_t>(r)].end(), ' ');
  }
  state_.cursorRow = 1;
  state_.cursorColumn = 1;
}

void ScreenModel::Place(int row, int column) {
  state_.cursorRow = row;
  state_.cursorColumn = column;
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
  const std::size_t left = static_cast<std::size_t>(state_.FullRowColumn() - state_.cursorColumn);
  if (state_.cursorColumn > 1 && text.size() > left) LineEnd();
  for (char c : text) Put(c);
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

void StreamColumns::LineEnd(std::string& out) {
  out += "\r\n";
  column_ = 1;
}

void StreamColumns::Show(std::string_view text, std::string& out) {
  const std::size_t left = static_cast<std::size_t>(width_ + 1 - column_);
  if (column_ > 1 && text.size() > left) LineEnd(out);
  for (char c : text) {
    if (column_ == width_ + 1) LineEnd(out);
    out += c;
    ++column_;
  }
}

void StreamColumns::Direct(std::string_view bytes, std::string& out) {
  out += bytes;
  for (char c : bytes) {
    if (c == '\r') {
      column_ = 1;
    } else if (c != '\n') {
      column_ = std::min(column_ + 1, width_ + 1);
    }
  }
}

std::string IntegerText(int16_t value) {
  const int wide = value;
  std::string text(1, wide < 0 ? '-' : ' ');
  text += std::to_string(std::abs(wide));
  text += ' ';
  return text;
}

}  // namespace celljet::console
