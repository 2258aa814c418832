// The text screen as the program sees it: a grid of character cells, a cursor
// and the rules for rows that fill up and for line ends.  Every console back
// end keeps one of these and carries it to its device.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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
  bool ShowFitting(std::string_view text) {
    const std::size_t n = text.size();
    if (n > static_cast<std::size_t>(state_.FullRowColumn() - state_.cursorColumn)) return false;
    if (n != 0) {
      std::memcpy(cells_[static_cast<std::size_t>(state_.cursorRow - 1)].data() + (state_.cursorColumn - 1),
                  text.data(), n);
    }
    state_.cursorColumn += static_cast<int>(n);
    return true;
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

// Bytes collected for a device, appended in place.  It grows by doubling
// when an append does not fit, so a buffer that is emptied as it fills stops
// growing early in a run.
class ByteBuffer {
 public:
  std::string_view View() const { return {data_.get(), size_}; }
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  void Clear() { size_ = 0; }
  // Room for at least `capacity` bytes in all.
  void Reserve(std::size_t capacity);
  bool HasRoom(std::size_t n) const { return n <= capacity_ - size_; }
  void Append(std::string_view bytes) {
    if (!HasRoom(bytes.size())) Reserve(std::max(2 * capacity_, size_ + bytes.size()));
    Put(bytes);
  }
  void AppendLineEnd() {
    if (!HasRoom(2)) Reserve(std::max(2 * capacity_, size_ + 2));
    PutLineEnd();
  }
  // Appends into room that HasRoom has confirmed.
  void Put(std::string_view bytes) {
    const std::size_t size = size_;
    if (!bytes.empty()) CopyBytes(data_.get() + size, bytes.data(), bytes.size());
    size_ = size + bytes.size();
  }
  void PutLineEnd() {
    const std::size_t size = size_;
    std::memcpy(data_.get() + size, "\r\n", 2);
    size_ = size + 2;
  }

 private:
  // Most pieces are a few bytes long: those are copied as two overlapping
  // blocks of a fixed size, which the compiler turns into plain moves; only
  // longer ones go through memcpy.  `n` is at least 1.
  static void CopyBytes(char* to, const char* from, std::size_t n) {
    if (n >= 16) {
      if (n > 32) {
        std::memcpy(to, from, n);
        return;
      }
      std::memcpy(to, from, 16);
      std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The column counting of a plain character stream (the redirected standard
// output): the same fit rule and run-on as on the screen, a line end being
// the two bytes CR LF and nothing else.  Everything is appended to `out`.
class StreamColumns {
 public:
  explicit StreamColumns(int width = 80) : width_(width) {}
  // The fit rule once, then the text.  A text that fits on the rest of the
  // stream's line goes in whole; any other takes the general way.
  void Show(std::string_view text, ByteBuffer& out) {
    if (Fits(text.size())) {
      Advance(text.size());
      out.Append(text);
      return;
    }
    ShowRunOn(text, out);
  }
  void LineEnd(ByteBuffer& out) {
    out.AppendLineEnd();
    column_ = 1;
  }
  // Whether `length` characters fit on the rest of the line, so that the fit
  // rule leaves them alone and they run on nowhere; Advance counts them.
  bool Fits(std::size_t length) const { return length <= static_cast<std::size_t>(width_ + 1 - column_); }
  void Advance(std::size_t length) { column_ += static_cast<int>(length); }
  void LineEnded() { column_ = 1; }
  // Bytes that bypass the rules; CR resets the column count.
  void Direct(std::string_view bytes, ByteBuffer& out);
  int Column() const { return column_; }

 private:
  // A text longer than the rest of the line: a line end first unless at
  // column 1, then runs, each the part that fits on the rest of the line, a
  // filled line continuing after a line end.
  void ShowRunOn(std::string_view text, ByteBuffer& out);

  int width_;
  int column_ = 1;
};

// The text of ShowInteger: sign place, digits, one blank.  Held in place, so
// that showing a number needs no string of its own.
class IntegerText {
 public:
  explicit IntegerText(int16_t value) {
    static constexpr std::string_view kPairs =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    const int wide = value;
    auto magnitude = static_cast<unsigned>(wide < 0 ? -wide : wide);
    start_ = chars_.size();
    chars_[--start_] = ' ';
    while (magnitude >= 100u) {
      const unsigned pair = 2u * (magnitude % 100u);
      magnitude /= 100u;
      chars_[--start_] = kPairs[pair + 1u];
      chars_[--start_] = kPairs[pair];
    }
    if (magnitude >= 10u) {
      chars_[--start_] = kPairs[2u * magnitude + 1u];
      chars_[--start_] = kPairs[2u * magnitude];
    } else {
      chars_[--start_] = static_cast<char>('0' + magnitude);
    }
    chars_[--start_] = wide < 0 ? '-' : ' ';
  }
  std::string_view View() const { return {chars_.data() + start_, chars_.size() - start_}; }

 private:
  std::array<char, 7> chars_{};  // "-32768 " is the longest
  std::size_t start_ = 0;
};

}  // namespace celljet::console
