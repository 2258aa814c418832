// Reads the text file line by line: a line ends at a CR (one LF after it is
// swallowed) or at the end of the input; the input ends at the end of the file
// or at the first 1Ah byte.  NUL bytes are dropped.  An LF does not end a
// line: it is kept, with the LFs after it and the byte after them (a CR there
// is kept too instead of ending the line).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/error_catalogue.h"
#include "input/text_survey.h"
#include "platform/file.h"

namespace celljet::input {

class LineReader {
 public:
  // Longest line a text can hold; a longer one raises error 5.
  static constexpr std::size_t kMaxLine = 32766;

  // Reads `file` in blocks of `blockSize` bytes (at least 1); the lines do not
  // depend on the block size.
  explicit LineReader(platform::File& file, std::size_t blockSize = 64 * 1024);

  // True when the end of the input is next.  Consumes nothing.
  bool AtEnd() { return Peek(sites::kTestRead) < 0; }
  // Replaces `line` with the next line.  Raises 62 when the end is next, 5 for
  // a line longer than kMaxLine, and the mapped error of a refused read.
  // `line` is left unchanged when it raises.
  void ReadLine(std::string& line);

  // Called before every block read, which may wait (on a pipe or a slow
  // device): the program brings its screen up to date there.
  void SetBeforeRead(std::function<void()> hook) { beforeRead_ = std::move(hook); }
  // Shown every block read, for the program's warnings about the text.
  void SetSurvey(TextSurvey* survey) { survey_ = survey; }

 private:
  // The next byte without taking it, or -1 at the end of the input (which is
  // then final).  Reads a block when the buffer is used up.
  int Peek(ErrorSite site) {
    if (moreInput_ && index_ < count_) {
      const auto c = static_cast<unsigned char>(buffer_[index_]);
      if (c != 0x1A) return c;
    }
    return PeekSlowly(site);
  }
  // Peek at the end of the buffer or at the end of the input.
  int PeekSlowly(ErrorSite site);
  void Append(const char* bytes, std::size_t count);
  void Append(char byte) { Append(&byte, 1); }

  platform::File& file_;
  std::vector<std::byte> buffer_;
  std::size_t count_ = 0;
  std::size_t index_ = 0;
  bool moreInput_ = true;
  bool plainBlock_ = false;  // the block holds no NUL, LF or 1Ah byte
  std::string pending_;  // the line being assembled
  std::function<void()> beforeRead_;
  TextSurvey* survey_ = nullptr;
};

}  // namespace celljet::input
