#include "input/line_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/byte_words.h"

namespace celljet::input {

namespace {

constexpr unsigned char kNul = 0x00;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kEndOfInput = 0x1A;

// Every byte that needs a decision of its own is below 1Bh.
constexpr bool IsPlain(unsigned char c) { return c != kNul && c != kLf && c != kCr && c != kEndOfInput; }

// Nonzero exactly when some byte of the eight at `p` is below 1Bh.
uint64_t AnyBelow1B(const unsigned char* p) { return words::MarkBytesBelow(words::Load(p), 0x1B); }

// Length of the run of plain bytes at the start of [p, end): 32 and then
// eight bytes at a time while none of them is below 1Bh, then byte by byte.
std::size_t PlainRun(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p;
  while (end - q >= 32) {
    if ((AnyBelow1B(q) | AnyBelow1B(q + 8) | AnyBelow1B(q + 16) | AnyBelow1B(q + 24)) != 0) break;
    q += 32;
  }
  while (end - q >= 8) {
    if (AnyBelow1B(q) != 0) break;
    q += 8;
  }
  while (q != end && IsPlain(*q)) ++q;
  return static_cast<std::size_t>(q - p);
}

}  // namespace

LineReader::LineReader(platform::File& file, std::size_t blockSize)
    : file_(file), buffer_(std::max<std::size_t>(blockSize, 1)) {}

int LineReader::PeekSlowly(ErrorSite site) {
  if (!moreInput_) return -1;
  if (index_ == count_) {
    if (beforeRead_) beforeRead_();
    const platform::IoResult got = file_.Read(buffer_);
    if (got.error != 0) RaiseError(got.error, site);
    index_ = 0;
    count_ = got.count;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data());
    plainBlock_ = std::memchr(bytes, kNul, count_) == nullptr && std::memchr(bytes, kEndOfInput, count_) == nullptr;
    if (survey_ != nullptr) {
      if (count_ == 0) survey_->End();
      survey_->Look(reinterpret_cast<const unsigned char*>(buffer_.data()), count_);
    }
    if (count_ == 0) {
      moreInput_ = false;
      return -1;
    }
  }
  const auto c = static_cast<unsigned char>(buffer_[index_]);
  if (c == kEndOfInput) {
    moreInput_ = false;  // the 1Ah byte and everything after it stay unread
    return -1;
  }
  return c;
}

void LineReader::Append(const char* bytes, std::size_t count) {
  if (count > kMaxLine - pending_.size()) {
    RaiseError(err::kIllegalFunctionCall, sites::kTooLong);
  }
  pending_.append(bytes, count);
}

void LineReader::ReadLine(std::string& line) {
  // The common line, held whole by the buffer: plain bytes, then CR and LF.
  // In a block without NUL and 1Ah bytes that is the next CR, when the next
  // LF is the one right after it.
  if (moreInput_ && index_ < count_) {
    const auto* begin = reinterpret_cast<const unsigned char*>(buffer_.data());
    const auto* from = begin + index_;
    const std::size_t left = count_ - index_;
    std::size_t run = 0;
    if (plainBlock_) {
      const auto* cr = static_cast<const unsigned char*>(std::memchr(from, kCr, left));
      // The LF is looked for up to the byte after the CR only.
      if (cr != nullptr && cr + 1 < begin + count_ &&
          std::memchr(from, kLf, static_cast<std::size_t>(cr - from) + 2) == cr + 1) {
        run = static_cast<std::size_t>(cr - from);
      }
    } else {
      run = PlainRun(from, begin + count_);
    }
    const std::size_t end = index_ + run;
    if (end + 1 < count_ && begin[end] == kCr && begin[end + 1] == kLf && run <= kMaxLine) {
      line.assign(reinterpret_cast<const char*>(begin + index_), run);
      index_ = end + 2;
      return;
    }
  }
  if (Peek(sites::kLineRead) < 0) RaiseError(err::kInputPastEnd, sites::kPastEnd);
  pending_.clear();
  for (;;) {
    const int c = Peek(sites::kLineRead);
    if (c < 0) break;  // a last line without CR
    if (IsPlain(static_cast<unsigned char>(c))) {
      const auto* begin = reinterpret_cast<const unsigned char*>(buffer_.data());
      const std::size_t run = PlainRun(begin + index_, begin + count_);
      Append(reinterpret_cast<const char*>(begin + index_), run);
      index_ += run;
      continue;
    }
    ++index_;
    if (c == kNul) continue;
    if (c == kCr) {
      if (Peek(sites::kLineRead) == kLf) ++index_;
      break;
    }
    // An LF stays in the line together with the LFs after it; the byte after
    // them is kept as well (a CR there does not end the line), unless it is
    // a NUL.
    Append(static_cast<char>(kLf));
    int next;
    while ((next = Peek(sites::kLineRead)) == kLf) {
      ++index_;
      Append(static_cast<char>(kLf));
    }
    if (next < 0) break;
    ++index_;
    if (next != kNul) Append(static_cast<char>(next));
  }
  line.swap(pending_);
}

}  // namespace celljet::input
