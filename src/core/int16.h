// The program's integers are 16-bit two's complement and are incremented
// without overflow tests: every place that wraps around says so with these.
#pragma once

#include <cstdint>

namespace celljet {

// The low 16 bits of a value, as a signed 16-bit integer (65535 is -1).
constexpr int16_t Wrap16(long long value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

// value + delta, wrapping around at the ends of the 16-bit range.
constexpr int16_t WrapAdd(int16_t value, int delta) {
  return static_cast<int16_t>(static_cast<uint16_t>(value) + static_cast<uint16_t>(delta));
}

}  // namespace celljet
