#include "input/text_survey.h"

#include <cstdint>
#include <cstring>

namespace celljet::input {
namespace {

constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kEndOfInput = 0x1A;

// Whether any of the kChunk bytes at p is from 80h up.  Four interleaved
// runs of byte ORs with a fixed count, which compilers turn into vector ORs.
constexpr std::size_t kChunk = 1024;
bool AnyHighByte(const unsigned char* p) {
  constexpr std::size_t kQuarter = kChunk / 4;
  unsigned char any = 0;
  for (std::size_t i = 0; i < kQuarter; ++i) {
    any |= static_cast<unsigned char>(p[i] | p[i + kQuarter] | p[i + 2 * kQuarter] | p[i + 3 * kQuarter]);
  }
  return (any & 0x80) != 0;
}

// The first byte from 80h up in [p, end), or end: a chunk at a time, then
// eight bytes at a time while none has its high bit set.
const unsigned char* FirstHighByte(const unsigned char* p, const unsigned char* end) {
  while (static_cast<std::size_t>(end - p) >= kChunk && !AnyHighByte(p)) p += kChunk;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if ((word & kHigh) != 0) break;
    p += 8;
  }
  while (p != end && *p < 0x80) ++p;
  return p;
}

bool Holds(const unsigned char* p, const unsigned char* end, unsigned char byte) {
  return p != end && std::memchr(p, byte, static_cast<std::size_t>(end - p)) != nullptr;
}

}  // namespace

void TextSurvey::Look(const unsigned char* bytes, std::size_t count) {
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

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
void TextSurvey::Validate(const unsigned char* p, const unsigned char* end) {
  while (p != end) {
    if (pending_ == 0) {
      p = FirstHighByte(p, end);
      if (p == end) return;
      const unsigned char lead = *p++;
      low_ = 0x80;
      high_ = 0xBF;
      if (lead >= 0xC2 && lead <= 0xDF) {
        pending_ = 1;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        pending_ = 2;
        if (lead == 0xE0) low_ = 0xA0;
        if (lead == 0xED) high_ = 0x9F;
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        pending_ = 3;
        if (lead == 0xF0) low_ = 0x90;
        if (lead == 0xF4) high_ = 0x8F;
      } else {
        stray_ = true;
        return;
      }
      continue;
    }
    const unsigned char next = *p++;
    if (next < low_ || next > high_) {
      stray_ = true;
      return;
    }
    low_ = 0x80;
    high_ = 0xBF;
    if (--pending_ == 0) multiByte_ = true;
  }
}

}  // namespace celljet::input
