#include "values/extended.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/error_catalogue.h"
#include "values/power_table.h"

namespace celljet::values {
namespace {

constexpr uint64_t kTopBit = uint64_t{1} << 63;

// Rounds significand + remainder / 2^64 to nearest, ties to even, where the
// remainder holds the bits below the significand's last place.  Returns the
// rounded significand and sets carried when it wrapped past 2^64 - 1 (the
// result is then 2^63 one binade higher).
constexpr uint64_t RoundNearestEven(uint64_t significand, uint64_t remainder, bool& carried) {
  const bool half = (remainder & kTopBit) != 0;
  const bool beyondHalf = (remainder << 1) != 0;
  carried = false;
  if (half && (beyondHalf || (significand & 1u) != 0)) {
    ++significand;
    if (significand == 0) {
      carried = true;
      return kTopBit;
    }
  }
  return significand;
}

}  // namespace

Wide MultiplyWidePortable(uint64_t a, uint64_t b) {
  const uint64_t aLow = a & 0xFFFFFFFFu;
  const uint64_t aHigh = a >> 32;
  const uint64_t bLow = b & 0xFFFFFFFFu;
  const uint64_t bHigh = b >> 32;
  const uint64_t lowLow = aLow * bLow;
  const uint64_t lowHigh = aLow * bHigh;
  const uint64_t highLow = aHigh * bLow;
  const uint64_t highHigh = aHigh * bHigh;
  const uint64_t middle = (lowLow >> 32) + (lowHigh & 0xFFFFFFFFu) + (highLow & 0xFFFFFFFFu);
  return Wide{highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32),
              (middle << 32) | (lowLow & 0xFFFFFFFFu)};
}

Wide MultiplyWide(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
  __extension__ using Unsigned128 = unsigned __int128;
  const Unsigned128 product = static_cast<Unsigned128>(a) * b;
  return Wide{static_cast<uint64_t>(product >> 64), static_cast<uint64_t>(product)};
#else
  return MultiplyWidePortable(a, b);
#endif
}

Extended ExtendedFromUnsigned(uint64_t value) {
  if (value == 0) return Extended{};
  const int shift = std::countl_zero(value);
  return Extended{value << shift, 63 - shift, false};
}

Extended ExtendedFromInteger(int32_t value) {
  const bool negative = value < 0;
  const uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(value))
               : static_cast<uint64_t>(value);
  Extended result = ExtendedFromUnsigned(magnitude);
  result.negative = negative;
  return result;
}

Extended ExtendedFromDouble(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const auto biased = static_cast<int32_t>((bits >> 52) & 0x7FFu);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  Extended result;
  if (biased == 0) {
    // Zero or subnormal: fraction * 2^-1074.
    result = ExtendedFromUnsigned(fraction);
    if (!result.IsZero()) result.exponent -= 1074;
  } else {
    result = Extended{(fraction | (uint64_t{1} << 52)) << 11, biased - 1023, false};
  }
  result.negative = negative;
  return result;
}

Extended Multiply(const Extended& a, const Extended& b) {
  const bool negative = a.negative != b.negative;
  if (a.IsZero() || b.IsZero()) return Extended{0, 0, negative};
  const Wide product = MultiplyWide(a.significand, b.significand);
  // Both factors lie in [2^63, 2^64), so the product lies in [2^126, 2^128).
  int32_t exponent = a.exponent + b.exponent;
  uint64_t significand;
  uint64_t remainder;
  if ((product.high & kTopBit) != 0) {
    significand = product.high;
    remainder = product.low;
    ++exponent;
  } else {
    significand = (product.high << 1) | (product.low >> 63);
    remainder = product.low << 1;
  }
  bool carried;
  significand = RoundNearestEven(significand, remainder, carried);
  if (carried) ++exponent;
  return Extended{significand, exponent, negative};
}

Extended Add(const Extended& x, const Extended& y) {
  if (x.IsZero()) {
    // -0 + -0 is -0; any other sum with a zero is the other operand, +0 for
    // +0 + -0 (rounding to nearest).
    if (y.IsZero()) return Extended{0, 0, x.negative && y.negative};
    return y;
  }
  if (y.IsZero()) return x;

  // a is the operand of larger magnitude.
  const bool yLarger = y.exponent > x.exponent ||
                       (y.exponent == x.exponent && y.significand > x.significand);
  const Extended& a = yLarger ? y : x;
  const Extended& b = yLarger ? x : y;
  const bool subtract = a.negative != b.negative;
  const int64_t distance = static_cast<int64_t>(a.exponent) - b.exponent;

  if (distance >= 65) {
    // |b| < 2^(a.exponent - 64): less than half a unit of a, and less than a
    // quarter of one below a power of two when distance >= 66.  Only a
    // subtraction from a power of two at distance 65 can leave a.
    if (distance == 65 && subtract && a.significand == kTopBit && b.significand != kTopBit) {
      return Extended{~uint64_t{0}, a.exponent - 1, a.negative};
    }
    return a;
  }

  // Exact 128-bit alignment: a in the high word, b shifted right by distance.
  const auto shift = static_cast<int>(distance);
  uint64_t bHigh;
  uint64_t bLow;
  if (shift == 0) {
    bHigh = b.significand;
    bLow = 0;
  } else if (shift < 64) {
    bHigh = b.significand >> shift;
    bLow = b.significand << (64 - shift);
  } else {
    bHigh = 0;
    bLow = b.significand;
  }

  uint64_t high;
  uint64_t low;
  int32_t exponent = a.exponent;
  if (!subtract) {
    low = bLow;
    high = a.significand + bHigh;
    if (high < a.significand) {
      // Carry out of the top: shift the 129-bit sum right by one, keeping the
      // dropped bit as a sticky bit (low's last bit is below any rounding
      // decision taken at bit 63 of low).
      const uint64_t dropped = low & 1u;
      low = (low >> 1) | (high << 63) | dropped;
      high = (high >> 1) | kTopBit;
      ++exponent;
    }
  } else {
    low = uint64_t{0} - bLow;
    high = a.significand - bHigh - (bLow != 0 ? 1u : 0u);
    if (high == 0 && low == 0) return Extended{};  // exact cancellation gives +0
    int leading = high != 0 ? std::countl_zero(high) : 64 + std::countl_zero(low);
    if (leading >= 64) {
      high = low << (leading - 64);
      low = 0;
    } else if (leading > 0) {
      high = (high << leading) | (low >> (64 - leading));
      low <<= leading;
    }
    exponent -= leading;
  }
  bool carried;
  high = RoundNearestEven(high, low, carried);
  if (carried) ++exponent;
  return Extended{high, exponent, a.negative};
}

bool ReachesDoubleOverflow(const Extended& x) {
  if (x.IsZero()) return false;
  return x.exponent > 1023 || (x.exponent == 1023 && x.significand >= 0xFFFFFFFFFFFFFC00u);
}

double RoundToDouble(const Extended& x) {
  const uint64_t sign = x.negative ? kTopBit : 0;
  if (x.IsZero()) return std::bit_cast<double>(sign);
  if (x.exponent > 1023) return std::bit_cast<double>(sign | 0x7FF0000000000000u);
  uint64_t bits;
  if (x.exponent >= -1022) {
    // Normal: keep 53 bits.  A carry out of the 53 bits moves into the
    // exponent field by itself.
    uint64_t kept = x.significand >> 11;
    const uint64_t remainder = x.significand << 53;
    bool carried;
    kept = RoundNearestEven(kept, remainder, carried);
    bits = (static_cast<uint64_t>(x.exponent + 1022) << 52) + kept;
  } else {
    // Subnormal: the last place is 2^-1074.  A carry into 2^52 gives the
    // smallest normal number's bit pattern by itself.
    const int64_t shift = -static_cast<int64_t>(x.exponent) - 1011;  // 12 and up
    if (shift > 64) return std::bit_cast<double>(sign);
    const uint64_t kept = shift == 64 ? 0 : x.significand >> shift;
    const uint64_t remainder = shift == 64 ? x.significand : x.significand << (64 - shift);
    bool carried;
    bits = RoundNearestEven(kept, remainder, carried);
  }
  return std::bit_cast<double>(sign | bits);
}

int16_t RoundExtendedToInteger(const Extended& x) {
  if (x.IsZero() || x.exponent < -1) return 0;  // |x| < 0.5
  if (x.exponent >= 16) RaiseError(err::kOverflow);
  // exponent in -1..15: the integer part is significand >> (63 - exponent).
  const int shift = 63 - x.exponent;  // 48..64
  const uint64_t whole = shift == 64 ? 0 : x.significand >> shift;
  const uint64_t fraction = shift == 64 ? x.significand : x.significand << (64 - shift);
  bool carried;
  const uint64_t rounded = RoundNearestEven(whole, fraction, carried);
  if (x.negative) {
    if (rounded > 32768u) RaiseError(err::kOverflow);
    return static_cast<int16_t>(-static_cast<int32_t>(rounded));
  }
  if (rounded > 32767u) RaiseError(err::kOverflow);
  return static_cast<int16_t>(rounded);
}

Extended ScaleByPowerOfTen(uint64_t s, int32_t e) {
  Extended value = ExtendedFromUnsigned(s);
  const bool negative = e < 0;
  const auto magnitude = static_cast<uint32_t>(negative ? -e : e);
  const std::size_t half = negative ? kPowerHalfSize : 0;
  for (std::size_t row = 0; row < kPowerRowStart.size(); ++row) {
    const uint32_t digit = (magnitude >> (3 * row)) & 7u;
    if (digit != 0) {
      value = Multiply(value, kPowersOfTen[half + kPowerRowStart[row] + digit - 1].value);
    }
  }
  return value;
}

}  // namespace celljet::values
