#include "input/text_survey.h"

#include <cstdint>
#include <cstring>

#include "core/byte_words.h"

namespace celljet::input {
namespace {

constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kEndOfInput = 0x1A;

// Whether any of the kChunk bytes at p is from 80h up.  Eight interleaved
// runs of byte ORs with a fixed count, which compilers turn into vector ORs.
constexpr std::size_t kChunk = 1024;
bool AnyHighByte(const unsigned char* p) {
  constexpr std::size_t kEighth = kChunk / 8;
  unsigned char any = 0;
  for (std::size_t i = 0; i < kEighth; ++i) {
    any |= static_cast<unsigned char>(p[i] | p[i + kEighth] | p[i + 2 * kEighth] | p[i + 3 * kEighth] |
                                      p[i + 4 * kEighth] | p[i + 5 * kEighth] | p[i + 6 * kEighth] |
                                      p[i + 7 * kEighth]);
  }
  return (any & 0x80) != 0;
}

// The first byte from 80h up in [p, end), or end, eight bytes at a time.
const unsigned char* FirstHighByteByWords(const unsigned char* p, const unsigned char* end) {
  while (end - p >= 8) {
    const uint64_t marks = words::Load(p) & words::kHigh;
    if (marks != 0) return p + words::FirstMarkedByte(marks);
    p += 8;
  }
  while (p != end && *p < 0x80) ++p;
  return p;
}

// The first byte from 80h up in [p, end), or end.  The next few words are
// looked at first, since in text that holds such bytes the next one is
// seldom far; then a chunk at a time.
const unsigned char* FirstHighByte(const unsigned char* p, const unsigned char* end) {
  constexpr std::ptrdiff_t kNear = 128;
  const unsigned char* near = end - p > kNear ? p + kNear : end;
  p = FirstHighByteByWords(p, near);
  if (p != near || p == end) return p;
  while (static_cast<std::size_t>(end - p) >= kChunk && !AnyHighByte(p)) p += kChunk;
  return FirstHighByteByWords(p, end);
}

bool Holds(const unsigned char* p, const unsigned char* end, unsigned char byte) {
  return p != end && std::memchr(p, byte, static_cast<std::size_t>(end - p)) != nullptr;
}

}  // namespace

void TextSurvey::TakeHead(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count && headCount_ < sizeof head_; ++i) {
    if (bytes[i] == kEndOfInput) {
      headDone_ = true;
      return;
    }
    head_[headCount_++] = bytes[i];
  }
}

TextSurvey::Mark TextSurvey::ByteOrderMark() const {
  if (headCount_ >= 2 && ((head_[0] == 0xFF && head_[1] == 0xFE) || (head_[0] == 0xFE && head_[1] == 0xFF))) {
    return Mark::kUtf16;
  }
  if (headCount_ == 3 && head_[0] == 0xEF && head_[1] == 0xBB && head_[2] == 0xBF) return Mark::kUtf8;
  return Mark::kNone;
}

void TextSurvey::Look(const unsigned char* bytes, std::size_t count) {
  if (headCount_ < sizeof head_ && !headDone_ && !ended_) TakeHead(bytes, count);
  const bool lineEndsOpen = !sawCr_;
  const bool charsetOpen = !stray_;
  if (ended_ || count == 0 || (!lineEndsOpen && !charsetOpen)) return;
  const unsigned char* end = bytes + count;
  const unsigned char* high = charsetOpen ? FirstHighByte(bytes, end) : end;
  // Where the input ends matters only for what is still looked for.
  bool stopped = false;
  if (lineEndsOpen || high != end || pending_ != 0) {
    if (const void* stop = std::memchr(bytes, kEndOfInput, count)) {
      end = static_cast<const unsigned char*>(stop);
      stopped = true;
    }
  }
  if (lineEndsOpen) {
    sawLf_ = sawLf_ || Holds(bytes, end, kLf);
    sawCr_ = Holds(bytes, end, kCr);
  }
  if (charsetOpen) {
    const unsigned char* from = pending_ != 0 ? bytes : high;
    if (from < end) Validate(from, end);
  }
  if (stopped) End();
}

void TextSurvey::End() {
  if (ended_) return;
  ended_ = true;
  if (pending_ != 0) stray_ = true;
}

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.  The
// state is held in locals while the bytes are walked: the byte pointer may
// alias the members for all the compiler knows.
void TextSurvey::Validate(const unsigned char* p, const unsigned char* end) {
  int pending = pending_;
  unsigned char low = low_, high = high_;
  bool multiByte = multiByte_;
  bool stray = false;
  while (p != end) {
    if (pending == 0) {
      if (*p < 0x80) {
        p = FirstHighByte(p, end);
        if (p == end) break;
      }
      const unsigned char lead = *p++;
      // The two-byte letters of Latin scripts, whole in one step.
      if (lead >= 0xC2 && lead <= 0xDF && p != end && (*p & 0xC0) == 0x80) {
        ++p;
        multiByte = true;
        continue;
      }
      low = 0x80;
      high = 0xBF;
      if (lead >= 0xC2 && lead <= 0xDF) {
        pending = 1;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        pending = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        pending = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
      } else {
        stray = true;
        break;
      }
      continue;
    }
    const unsigned char next = *p++;
    if (next < low || next > high) {
      stray = true;
      break;
    }
    low = 0x80;
    high = 0xBF;
    if (--pending == 0) multiByte = true;
  }
  pending_ = pending;
  low_ = low;
  high_ = high;
  multiByte_ = multiByte;
  stray_ = stray_ || stray;
}

}  // namespace celljet::input
