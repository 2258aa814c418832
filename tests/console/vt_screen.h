// A small VT100/ECMA-48 interpreter: enough of a terminal to replay what the
// terminal back end sends and to see the resulting cell grid, with a record
// of everything that a well-behaved back end must never do.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace celljet::console::testing {

// Bytes given to Feed pass one at a time through a three-state parser: printable ones go to Print,
// while a CSI sequence gathers its parameters and ends in Dispatch. Both work on the same grid,
// cursor, colours and scroll region. Rows and columns are 1-based in the public interface and
// 0-based in the fields. The parser's state is kept between calls, so a sequence may be split over
// several Feeds. Sequences it does not handle are noted as text, and display erases and last-row
// changes are counted, for a test to check afterwards.
class VtScreen {
 public:
  struct Cell {
    char ch = ' ';
    int fg = -1;  // -1: the terminal's default
    int bg = -1;
  };

  VtScreen(int columns, int rows) : columns_(columns), rows_(rows), bottom_(rows - 1) {
    grid_.assign(static_cast<std::size_t>(rows), std::vector<Cell>(static_cast<std::size_t>(columns)));
  }

  // Puts text on a row without going through the byte stream (what the
  // window showed before the program started).
  void Preload(int row1, std::string_view text) {
    for (std::size_t i = 0; i < text.size() && i < static_cast<std::size_t>(columns_); ++i)
      At(row1 - 1, static_cast<int>(i)).ch = text[i];
  }

  void Feed(std::string_view bytes) {
    for (char c : bytes) FeedOne(c);
  }

  std::string Row(int row1) const {
    std::string s;
    for (const Cell& c : grid_[static_cast<std::size_t>(row1 - 1)]) s += c.ch;
    return s;
  }
  const Cell& CellAt(int row1, int column1) const {
    return grid_[static_cast<std::size_t>(row1 - 1)][static_cast<std::size_t>(column1 - 1)];
  }
  int CursorRow() const { return row_ + 1; }
  int CursorColumn() const { return col_ + 1; }
  int RegionTop() const { return top_ + 1; }
  int RegionBottom() const { return bottom_ + 1; }
  int Fg() const { return fg_; }
  int Bg() const { return bg_; }

  // Things a back end must not do.
  int WholeScreenErases() const { return wholeErases_; }
  int LastRowTouches() const { return lastRowTouches_; }
  const std::vector<std::string>& Unknown() const { return unknown_; }

 private:
  Cell& At(int r, int c) { return grid_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]; }

  // Counts printed characters and erases on the screen's last row, wherever the scroll region
  // ends. Preload goes straight through At and so is not counted.
  void Touch(int r) {
    if (r == rows_ - 1) ++lastRowTouches_;
  }

  // Column from is included, to is not. The blanks take the current colours: after SGR 44 the
  // erased cells have bg 4.
  void Erase(int r, int from, int to) {
    Touch(r);
    for (int c = from; c < to; ++c) At(r, c) = Cell{' ', fg_, bg_};
  }

  void ScrollUp() {
    // Top to bottom, so that each row is copied up before it is overwritten. The row at bottom_
    // still holds its old text after the loop and is blanked next.
    for (int r = top_; r < bottom_; ++r) grid_[static_cast<std::size_t>(r)] = grid_[static_cast<std::size_t>(r) + 1];
    Erase(bottom_, 0, columns_);
  }

  void LineFeed() {
    wrapPending_ = false;
    // Only the region's bottom row scrolls. A cursor below the region moves down until the last
    // row and then stays there. The column is kept, since only a carriage return resets it.
    if (row_ == bottom_) {
      ScrollUp();
    } else if (row_ < rows_ - 1) {
      ++row_;
    }
  }

  void Print(char ch) {
    // The wrap is put off until another character comes: on 80 columns the 80th leaves the cursor
    // at col_ 79, and the 81st goes to column 0 of the next row. A full bottom row thus does not
    // scroll by itself.
    if (wrapPending_) {
      col_ = 0;
      LineFeed();
    }
    Touch(row_);
    At(row_, col_) = Cell{ch, fg_, bg_};
    if (col_ == columns_ - 1) {
      wrapPending_ = true;
    } else {
      ++col_;
    }
  }

  int Param(std::size_t i, int def) const {
    return i < params_.size() && params_[i] > 0 ? params_[i] : def;
  }

  void Dispatch(char final) {
    // The record holds the number of parameters, not their values: ESC [ ? 25 l becomes "CSI ?1l".
    const std::string seq = "CSI " + std::string(privateMark_ ? "?" : "") + std::to_string(params_.size()) + final;
    if (privateMark_) {
      unknown_.push_back(seq);
      return;
    }
    switch (final) {
      case 'H':
      case 'f':
        row_ = std::min(Param(0, 1), rows_) - 1;
        col_ = std::min(Param(1, 1), columns_) - 1;
        wrapPending_ = false;
        break;
      case 'K': {
        const int mode = params_.empty() ? 0 : params_[0];
        if (mode == 0) Erase(row_, col_, columns_);
        // The cursor's own cell is erased too, hence the + 1.
        if (mode == 1) Erase(row_, 0, col_ + 1);
        if (mode == 2) Erase(row_, 0, columns_);
        break;
      }
      case 'J':
        ++wholeErases_;  // any display erase reaches beyond single rows
        break;
      case 'r':
        top_ = Param(0, 1) - 1;
        // Both ends are inclusive: "1;24" on 25 rows gives top_ 0 and bottom_ 23, which keeps the
        // last row out of scrolls.
        bottom_ = std::min(Param(1, rows_), rows_) - 1;
        row_ = 0;
        col_ = 0;
        wrapPending_ = false;
        break;
      case 'm':
        if (params_.empty()) params_.push_back(0);
        for (int p : params_) {
          if (p == 0) fg_ = bg_ = -1;
          else if (p >= 30 && p <= 37) fg_ = p - 30;
          else if (p >= 40 && p <= 47) bg_ = p - 40;
          else unknown_.push_back("SGR " + std::to_string(p));
        }
        break;
      default:
        unknown_.push_back(seq);
    }
  }

  void FeedOne(char c) {
    switch (state_) {
      case State::kGround:
        if (c == '\x1b') {
          state_ = State::kEscape;
        } else if (c == '\r') {
          col_ = 0;
          wrapPending_ = false;
        } else if (c == '\n') {
          LineFeed();
        } else if (static_cast<unsigned char>(c) >= 32 && c != 127) {
          Print(c);
        } else {
          unknown_.push_back("C0 " + std::to_string(static_cast<unsigned char>(c)));
        }
        break;
      case State::kEscape:
        if (c == '[') {
          state_ = State::kCsi;
          params_.clear();
          current_ = -1;
          privateMark_ = false;
        } else {
          unknown_.push_back(std::string("ESC ") + c);
          state_ = State::kGround;
        }
        break;
      case State::kCsi:
        if (c >= '0' && c <= '9') {
          // -1 means no digit yet, so "12" runs from -1 to 1 to 12.
          current_ = (current_ < 0 ? 0 : current_ * 10) + (c - '0');
        } else if (c == ';') {
          // An empty parameter is stored as 0, which Param later turns into the default.
          params_.push_back(current_ < 0 ? 0 : current_);
          current_ = -1;
        } else if (c == '?') {
          privateMark_ = true;
        } else {
          if (current_ >= 0) params_.push_back(current_);
          Dispatch(c);
          state_ = State::kGround;
        }
        break;
    }
  }

  enum class State { kGround, kEscape, kCsi };

  int columns_;
  int rows_;
  std::vector<std::vector<Cell>> grid_;
  int row_ = 0;
  int col_ = 0;
  bool wrapPending_ = false;
  int top_ = 0;
  int bottom_;
  int fg_ = -1;
  int bg_ = -1;
  State state_ = State::kGround;
  std::vector<int> params_;
  int current_ = -1;
  bool privateMark_ = false;
  int wholeErases_ = 0;
  int lastRowTouches_ = 0;
  std::vector<std::string> unknown_;
};

}  // namespace celljet::console::testing
