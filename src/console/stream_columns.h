// The column rules of the redirected standard output.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/byte_buffer.h"

namespace celljet::console {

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
  // Whether `length` characters fit on a line of their own.
  bool FitsOnALine(std::size_t length) const { return length <= static_cast<std::size_t>(width_); }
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

}  // namespace celljet::console
