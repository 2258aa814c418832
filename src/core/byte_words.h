// Eight bytes at a time: the patterns and tests that the word-at-a-time
// scans of texts share.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace celljet::words {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;  // 01h in every byte
inline constexpr uint64_t kHigh = 0x8080808080808080ULL;  // the high bit of every byte

// The eight bytes at `p` as they stand in memory.
inline uint64_t Load(const void* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Marks (the high bit) the bytes of `word` below `n`, for n up to 80h:
// nonzero exactly when there is one.  The lowest marked byte is such a byte;
// a higher mark may be a false alarm.
constexpr uint64_t MarkBytesBelow(uint64_t word, uint64_t n) { return (word - kOnes * n) & ~word & kHigh; }

// The index in memory order of the first byte that `marks` (high bits only,
// not zero) has marked.
constexpr int FirstMarkedByte(uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(marks) / 8;
  return std::countl_zero(marks) / 8;
}

}  // namespace celljet::words
