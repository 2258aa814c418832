/*
 * Splits long text into rows or passes bytes through uncut, both keeping one column count.
 */
#include "console/stream_columns.h"

#include <algorithm>

namespace celljet::console {

void StreamColumns::ShowRunOn(std::string_view text, ByteBuffer& out) {
  const int fullRow = width_ + 1;
  if (column_ > 1) LineEnd(out);
  while (!text.empty()) {
    // Breaks only when more text follows: 160 characters from column 1 at width 80 get one line
    // end.
    if (column_ == fullRow) LineEnd(out);
    const std::size_t run = std::min(static_cast<std::size_t>(fullRow - column_), text.size());
    out.Append(text.substr(0, run));
    column_ += static_cast<int>(run);
    text.remove_prefix(run);
  }
}

void StreamColumns::Direct(std::string_view bytes, ByteBuffer& out) {
  out.Append(bytes);
  for (char c : bytes) {
    if (c == '\r') {
      column_ = 1;
    } else if (c != '\n') {
      // The cap keeps the remaining room from going negative and turning huge when cast to
      // unsigned.
      column_ = std::min(column_ + 1, width_ + 1);
    }
  }
}

}  // namespace celljet::console
