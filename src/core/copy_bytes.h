// The copy of a short run of bytes, the commonest copy of the per-line path:
// a label's text into its record, a display's pieces into the stream.
#pragma once

#include <cstddef>
#include <cstring>

namespace celljet {

// Copies `n` bytes from `from` to `to` (the two do not overlap).  A run of
// up to 128 bytes goes as two blocks of one fixed size, the largest of 4, 8,
// 16, 32 and 64 that is not longer than the run, one from its start and one
// ending at its end (they overlap where the run is shorter than both): the
// compiler turns each into plain moves, with no call and no loop.  A run of
// one to three bytes is its first, middle and last byte; a longer one goes
// through memcpy.
namespace detail {

template <std::size_t kBlock>
inline void CopyAsTwoBlocks(unsigned char* to, const unsigned char* from, std::size_t n) {
  std::memcpy(to, from, kBlock);
  std::memcpy(to + n - kBlock, from + n - kBlock, kBlock);
}

}  // namespace detail

inline void CopyBytes(void* to, const void* from, std::size_t n) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (n >= 16) {
    if (n <= 32) return detail::CopyAsTwoBlocks<16>(d, s, n);
    if (n <= 64) return detail::CopyAsTwoBlocks<32>(d, s, n);
    if (n <= 128) return detail::CopyAsTwoBlocks<64>(d, s, n);
    std::memcpy(d, s, n);
  } else if (n >= 8) {
    detail::CopyAsTwoBlocks<8>(d, s, n);
  } else if (n >= 4) {
    detail::CopyAsTwoBlocks<4>(d, s, n);
  } else if (n != 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

}  // namespace celljet
