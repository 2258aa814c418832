// Reads the text file line by line: a line ends at a CR (one LF after it is
// swallowed) or at the end of the input; the input ends at the end of the file
// or at the first 1Ah byte.  NUL bytes are dropped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/file.h"

namespace celljet::input {

class LineReader {
 public:
  // Longest line a text can hold; a longer one raises error 5.
  static constexpr std::size_t kMaxLine = 32766;

  explicit LineReader(platform::File& file, std::size_t blockSize = 64 * 1024);

  // True when the end of the input is next.  Consumes nothing.
  bool AtEnd();
  // Replaces `line` with the next line.  Raises 62 when the end is next, 5 for
  // a line longer than kMaxLine, and the mapped error of a refused read.
  void ReadLine(std::string& line);

 private:
  // (implementation-defined members)
  platform::File& file_;
  std::vector<std::byte> buffer_;
  std::size_t count_ = 0;
  std::size_t index_ = 0;
  bool moreInput_ = true;
};

}  // namespace celljet::input
