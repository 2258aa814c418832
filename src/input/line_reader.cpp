#include "input/line_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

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
    : file_(file),
      buffer_(std::make_unique_for_overwrite<std::byte[]>(std::max<std::size_t>(blockSize, 1))),
      size_(std::max<std::size_t>(blockSize, 1)) {}

int LineReader::PeekSlowly(ErrorSite site) {
  if (!moreInput_) return -1;
  if (index_ == count_) {
    if (beforeRead_) beforeRead_();
    const platform::IoResult got = file_.Read(std::span<std::byte>(buffer_.get(), size_));
    if (got.error != 0) RaiseError(got.error, site);
    index_ = 0;
    count_ = got.count;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.get());
    plainBlock_ = std::memchr(bytes, kNul, count_) == nullptr && std::memchr(bytes, kEndOfInput, count_) == nullptr;
    if (survey_ != nullptr) {
      if (count_ == 0) survey_->End();
      survey_->Look(bytes, count_);
    }
    if (count_ == 0) {
      moreInput_ = false;
      plainBlock_ = false;
      return -1;
    }
  }
  const auto c = static_cast<unsigned char>(buffer_[index_]);
  if (c == kEndOfInput) {
    moreInput_ = false;  // the 1Ah byte and everything after it stay unread
    plainBlock_ = false;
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

std::string_view LineReader::ReadLineSlowly() {
  // In a block with NUL or 1Ah bytes the common line is found by a scan
  // for any of them and for CR and LF, and is taken whole as well.
  if (!plainBlock_ && moreInput_ && index_ < count_) {
    const auto* begin = reinterpret_cast<const unsigned char*>(buffer_.get());
    const std::size_t run = PlainRun(begin + index_, begin + count_);
    const std::size_t end = index_ + run;
    if (end + 1 < count_ && begin[end] == kCr && begin[end + 1] == kLf && run <= kMaxLine) {
      const std::string_view line(Bytes() + index_, run);
      index_ = end + 2;
      return line;
    }
  }
  if (Peek(sites::kLineRead) < 0) RaiseError(err::kInputPastEnd, sites::kPastEnd);
  pending_.clear();
  std::size_t dropped = 0;
  for (;;) {
    const int c = Peek(sites::kLineRead);
    if (c < 0) break;  // a last line without CR
    if (IsPlain(static_cast<unsigned char>(c))) {
      const auto* begin = reinterpret_cast<const unsigned char*>(buffer_.get());
      const std::size_t run = PlainRun(begin + index_, begin + count_);
      Append(reinterpret_cast<const char*>(begin + index_), run);
      index_ += run;
      continue;
    }
    ++index_;
    if (c == kNul) {
      if (++dropped > kMaxDroppedNuls) RaiseError(err::kIllegalFunctionCall, sites::kTooLong);
      continue;
    }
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
    if (next != kNul) {
      Append(static_cast<char>(next));
    } else if (++dropped > kMaxDroppedNuls) {
      RaiseError(err::kIllegalFunctionCall, sites::kTooLong);
    }
  }
  return pending_;
}

}  // namespace celljet::input
