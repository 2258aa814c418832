// The program's one numeric conversion: text to double by its lenient number
// grammar, in software extended precision, and the rounding of a value to a
// 16-bit integer.  Both raise catalogue errors (6 Overflow, 13 Type mismatch)
// through RaiseError and never return them.
#pragma once

#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/byte_words.h"

namespace celljet::values {

// Text to double.  Raises 6 for a magnitude beyond a double, 13 for a type
// mark ("%" or "&") the number does not fit.
double NumericValue(std::string_view text);

// NumericValue(field) for the commonest number field of a column-aligned
// file, taken in line where fields are converted by the thousand: `blanks`
// is the count of the field's leading blanks (all of them), and what follows
// the blanks is one to eight characters to the field's end: digits (at
// least one before the point) with at most one point and at most two digits
// after it.  True with the value, and nothing is raised; false for any
// other field, which NumericValue decides.
[[gnu::always_inline]] inline bool PlainFieldValue(std::string_view field, std::size_t blanks, double& value);

// Round to nearest, ties to even; raises 6 outside -32768..32767 (and for an
// infinite or NaN value).
int16_t RoundToInteger(double x);

// RoundToInteger(addend + value), the sum formed in the extended format and
// rounded to nearest before the integer rounding (a format's offset added to
// its count of decimal places, a text position advanced past a field).
int16_t RoundSumToInteger(int16_t addend, double value);

// RoundToInteger(position + NumericValue(widthText)), the sum formed in the
// extended format and rounded to nearest before the integer rounding.
int16_t AdvancePosition(int16_t position, std::string_view widthText);

// The general procedures behind the four above, which take shortcuts for
// the common texts and values (plain decimals, whole numbers) and give the
// same results bit for bit.  For the tests that compare the two.
namespace detail {
double NumericValueGeneral(std::string_view text);
int16_t RoundToIntegerGeneral(double x);
int16_t RoundSumToIntegerGeneral(int16_t addend, double value);
int16_t AdvancePositionGeneral(int16_t position, std::string_view widthText);

// One correctly rounded division of an exact digit string by 10 or 100 is
// what the shortcuts' proof needs (numeric_value.cpp): doubles evaluated as
// doubles, IEEE 754, round to nearest.
inline constexpr bool kDivisionRoundsOnce = FLT_EVAL_METHOD == 0 && std::numeric_limits<double>::is_iec559 &&
                                            std::numeric_limits<double>::round_style == std::round_to_nearest;

// The value of a digit string N with k = 0, 1 or 2 digits after the point:
// N / 10^k, N below 10^15 (N and 10^k are exact, so k = 0 divides by 1).
inline double ScaledDigits(uint64_t digits, unsigned fractionDigits) {
  // Static: a table in the program's constants, not built on the stack at
  // every call.
  static constexpr double kPowersOfTen[] = {1.0, 10.0, 100.0};
  return static_cast<double>(digits) / kPowersOfTen[fractionDigits];
}

// PlainFieldValue for a field of at least eight characters whose number
// (from the first non-blank at `start` to the end, one to eight characters)
// lies in its last eight, read as one word: the blanks below the number
// count as leading zeros.  False for a text that is no such number.  Such a
// number is a short decimal without a sign, whose value N / 10^k is the
// general conversion's (the proof is at ReadShortDecimal).
inline bool EightByteFieldValue(std::string_view field, std::size_t start, double& value) {
  using words::kHigh;
  using words::kOnes;
  const char* const end = field.data() + field.size();
  // Byte i of the word is character size - 8 + i (memory order): the number
  // is in the top bytes from `first` on, the field's blanks below it.  Each
  // byte becomes its digit's value (a digit's code ^ 30h), the blanks zeros.
  const auto first = static_cast<unsigned>(start + 8 - field.size());
  uint64_t digits = (words::Load(end - 8) ^ (kOnes * '0')) & (~uint64_t{0} << (8 * first));
  // A point can only be one of the last three characters.  Its byte leaves
  // the word: the bytes before it move up by one, a zero comes in at the
  // bottom.  A second point stays and fails the digit test below.
  const auto dropPoint = [&digits](unsigned at) {
    const uint64_t before = (uint64_t{1} << (8 * at)) - 1;
    const uint64_t after = at == 7 ? 0 : ~uint64_t{0} << (8 * (at + 1));
    digits = ((digits & before) << 8) | (digits & after);
  };
  unsigned fraction = 0;
  if (end[-3] == '.') {
    if (first >= 5) return false;  // no digit before the point
    dropPoint(5);
    fraction = 2;
  } else if (end[-2] == '.') {
    if (first >= 6) return false;
    dropPoint(6);
    fraction = 1;
  } else if (end[-1] == '.') {
    if (first >= 7) return false;
    dropPoint(7);
  }
  // Every byte a digit's value: none above 9 (a high bit of its own or
  // after adding 76h; a carry out of a byte comes only from a marked one).
  if (((digits | (digits + kOnes * (0x80 - 10))) & kHigh) != 0) return false;
  // Eight digits to their value, the first character the most significant.
  uint64_t v = digits;
  v = (v * 10) + (v >> 8);
  v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
       (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >> 32;
  value = ScaledDigits(v, fraction);
  return true;
}

// PlainFieldValue for a field of fewer than eight characters, read byte by
// byte from its first non-blank at `start`: digits, a point and at most two
// more digits to the end, so at most seven digits.
inline bool ShortFieldValue(std::string_view field, std::size_t start, double& value) {
  const char* p = field.data() + start;
  const char* const end = field.data() + field.size();
  uint64_t digits = 0;
  const auto readDigits = [&p, end, &digits] {
    const char* const first = p;
    unsigned digit;
    while (p != end && (digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') < 10) {
      digits = digits * 10 + digit;
      ++p;
    }
    return static_cast<unsigned>(p - first);
  };
  if (readDigits() == 0) return false;
  unsigned fraction = 0;
  if (p != end && *p == '.') {
    ++p;
    fraction = readDigits();
  }
  if (p != end || fraction > 2) return false;
  value = ScaledDigits(digits, fraction);
  return true;
}
}  // namespace detail

inline bool PlainFieldValue(std::string_view field, std::size_t blanks, double& value) {
  if constexpr (!detail::kDivisionRoundsOnce) {
    return false;
  } else if (field.size() < 8) {
    return detail::ShortFieldValue(field, blanks, value);
  } else if constexpr (std::endian::native == std::endian::little) {
    return field.size() - blanks - 1 < 8 && detail::EightByteFieldValue(field, blanks, value);
  } else {
    return false;
  }
}

}  // namespace celljet::values
