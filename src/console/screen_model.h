// The text screen as the program sees it: a grid of character cells, a cursor
// and the rules for rows that fill up and for line ends.  Every console back
// end keeps one of these and carries it to its device.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace celljet::console {

// Position and geometry of the screen.
struct ConsoleState {
  int cursorRow = 1;
  int cursorColumn = 1;  // 1 .. width + 1; width + 1 means "row just filled"
  int width = 80;
  int rows = 25;         // text area is rows 1 .. rows - 1

  int TextRows() const { return rows - 1; }
  int FullRowColumn() const { return width + 1; }
  // Where the cursor is drawn: a just-filled row shows it on its last column.
  int ShownColumn() const { return cursorColumn > width ? width : cursorColumn; }
};

class ScreenModel {
 public:
  // A screen of `width` columns and `rows` rows (at least 1 × 2), all blank,
  // cursor at row 1, column 1.
  ScreenModel(int width, int rows);

  const ConsoleState& State() const { return state_; }

  // True for the positions that a cursor placement accepts: rows 1 .. last
  // row, columns 1 .. width.
  bool Accepts(int row, int column) const {
    return row >= 1 && row <= state_.rows && column >= 1 && column <= state_.width;
  }

  // Every cell of the text area becomes blank; cursor to row 1, column 1.
  // The last row is left alone.
  void Clear();
  // Moves the cursor; the position must be one that Accepts.
  void Place(int row, int column) {
    state_.cursorRow = row;
    state_.cursorColumn = column;
  }
  // Shows a text at the cursor: the fit rule once for the whole text, then
  // each character, running on at column 1 of the next row when a row fills.
  void Show(std::string_view text);
  // Show for a text that fits on the rest of the cursor's row (the fit rule
  // and the run-on leave it alone); false, with nothing shown, for another.
  bool Fits(std::size_t n) const { return n <= static_cast<std::size_t>(state_.FullRowColumn() - state_.cursorColumn); }
  bool ShowFitting(std::string_view text) {
    const std::size_t n = text.size();
    if (!Fits(n)) return false;
    if (n != 0) {
      std::memcpy(cells_[static_cast<std::size_t>(state_.cursorRow - 1)].data() + (state_.cursorColumn - 1),
                  text.data(), n);
    }
    state_.cursorColumn += static_cast<int>(n);
    return true;
  }
  // Place, then ShowFitting of a text that fits on the rest of that row.
  void ShowFittingAt(int row, int column, std::string_view text) {
    const std::size_t n = text.size();
    if (n != 0) std::memcpy(cells_[static_cast<std::size_t>(row - 1)].data() + (column - 1), text.data(), n);
    state_.cursorRow = row;
    state_.cursorColumn = column + static_cast<int>(n);
  }
  // Column 1 of the next row; at the bottom of the text area (or below it)
  // the text area scrolls up by one row instead.
  void LineEnd();
  // Bytes written past the console rules: CR goes to column 1, LF one row
  // down (scrolling at the bottom of the text area), any other byte is put at
  // the cursor like a character of a text, without the fit rule.
  void Direct(std::string_view bytes);

  // Row `row` (1-based) as `width` characters.
  const std::string& Row(int row) const { return cells_[static_cast<std::size_t>(row - 1)]; }
  // How often the text area has scrolled since the model was made.
  uint64_t Scrolls() const { return scrolls_; }

 private:
  void Put(char c);

  ConsoleState state_;
  std::vector<std::string> cells_;
  uint64_t scrolls_ = 0;
};

}  // namespace celljet::console
