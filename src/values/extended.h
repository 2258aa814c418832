// Software model of the 80-bit extended floating-point format (sign, 64-bit
// significand with an explicit leading bit, binary exponent) and the few
// operations the numeric conversion needs, each rounded to nearest with ties
// to even exactly as the hardware format does.  The exponent range of the
// hardware format (about 2^-16382 to 2^16383) is never approached by the
// values the program forms, so it is not modelled: exponents are plain
// 32-bit integers and there are no extended subnormals.
#pragma once

#include <cstdint>

namespace celljet::values {

struct Extended {
  uint64_t significand = 0;  // bit 63 set, or 0 for a zero
  int32_t exponent = 0;      // value = significand * 2^(exponent - 63)
  bool negative = false;

  constexpr bool IsZero() const { return significand == 0; }
  friend constexpr bool operator==(const Extended&, const Extended&) = default;
};

// Bias of the 15-bit exponent field of the hardware format.
inline constexpr int32_t kExtendedBias = 16383;

// The full 128-bit product of two 64-bit integers.
struct Wide {
  uint64_t high = 0;
  uint64_t low = 0;
};
Wide MultiplyWide(uint64_t a, uint64_t b);          // the one the program uses
Wide MultiplyWidePortable(uint64_t a, uint64_t b);  // 32-bit halves only

// Exact conversions into the format.
Extended ExtendedFromUnsigned(uint64_t value);
Extended ExtendedFromInteger(int32_t value);
Extended ExtendedFromDouble(double value);  // finite values only

// Arithmetic, each result rounded to a 64-bit significand.
Extended Multiply(const Extended& a, const Extended& b);
Extended Add(const Extended& a, const Extended& b);

// |x| >= 2^1024 - 2^970: the largest double plus half a unit in its last
// place, where rounding to a double would give infinity.
bool ReachesDoubleOverflow(const Extended& x);

// Round to the nearest double, ties to even, subnormals and zero included.
// Precondition: !ReachesDoubleOverflow(x).
double RoundToDouble(const Extended& x);

// Round to the nearest integer, ties to even; raises error 6 outside
// -32768..32767.
int16_t RoundExtendedToInteger(const Extended& x);

// s * 10^e for 10^17 <= s < 10^18 and -346 <= e <= 314, scaled by the
// power-of-ten table: |e| written in octal as d0 + 8*d1 + 64*d2, then one
// rounded multiplication for each nonzero digit, d0 first.
Extended ScaleByPowerOfTen(uint64_t s, int32_t e);

inline constexpr int32_t kMinDecimalExponent = -346;
inline constexpr int32_t kMaxDecimalExponent = 314;

}  // namespace celljet::values
