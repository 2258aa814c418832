// Reads the text file line by line: a line ends at a CR (one LF after it is
// swallowed) or at the end of the input; the input ends at the end of the file
// or at the first 1Ah byte.  NUL bytes are dropped.  An LF does not end a
// line: it is kept, with the LFs after it and the byte after them (a CR there
// is kept too instead of ending the line).
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error_catalogue.h"
#include "input/text_survey.h"
#include "platform/file.h"

namespace celljet::input {

class LineReader {
 public:
  // Longest line a text can hold; a longer one raises error 5.
  static constexpr std::size_t kMaxLine = 32766;
  // Most NUL bytes one line may drop; more raise error 5 too, so that an
  // endless input of NULs (/dev/zero), whose line never grows, ends.
  static constexpr std::size_t kMaxDroppedNuls = std::size_t{1} << 20;

  // Reads `file` in blocks of `blockSize` bytes (at least 1); the lines do not
  // depend on the block size.
  explicit LineReader(platform::File& file, std::size_t blockSize = 64 * 1024);

  // True when the end of the input is next.  Consumes nothing.
  bool AtEnd() { return Peek(sites::kTestRead) < 0; }
  // The next line, which stays valid until the next AtEnd or ReadLine.
  // Raises 62 when the end is next, 5 for a line longer than kMaxLine or
  // one that drops more than kMaxDroppedNuls NUL bytes, and the mapped error
  // of a refused read.
  std::string_view ReadLine() {
    // The common line, held whole by a block without NUL and 1Ah bytes:
    // plain bytes up to the next CR, with an LF right after it and none
    // before it.  It is handed out where it lies in the buffer.
    if (plainBlock_ && index_ < count_) {
      const char* from = Bytes() + index_;
      const std::size_t left = count_ - index_;
      if (const auto* cr = static_cast<const char*>(std::memchr(from, '\r', left))) {
        const auto run = static_cast<std::size_t>(cr - from);
        if (run + 1 < left && cr[1] == '\n' && run <= kMaxLine && std::memchr(from, '\n', run) == nullptr) {
          index_ += run + 2;
          return {from, run};
        }
      }
    }
    return ReadLineSlowly();
  }
  // The same into `line`, which is left unchanged when it raises.
  void ReadLine(std::string& line) { line.assign(ReadLine()); }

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
  // Any other line, byte by byte where it needs a decision.
  std::string_view ReadLineSlowly();
  void Append(const char* bytes, std::size_t count);
  void Append(char byte) { Append(&byte, 1); }
  const char* Bytes() const { return reinterpret_cast<const char*>(buffer_.get()); }

  platform::File& file_;
  // Only the bytes a read has put there are ever looked at: the block is
  // not cleared first.
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t size_;
  std::size_t count_ = 0;
  std::size_t index_ = 0;
  bool moreInput_ = true;
  bool plainBlock_ = false;  // the input goes on and the block holds no NUL or 1Ah byte
  std::string pending_;  // a line assembled byte by byte
  std::function<void()> beforeRead_;
  TextSurvey* survey_ = nullptr;
};

}  // namespace celljet::input
