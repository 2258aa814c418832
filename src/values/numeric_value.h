// The program's one numeric conversion: text to double by its lenient number
// grammar, in software extended precision, and the rounding of a value to a
// 16-bit integer.  Both raise catalogue errors (6 Overflow, 13 Type mismatch)
// through RaiseError and never return them.
#pragma once

#include <cstdint>
#include <string_view>

namespace celljet::values {

// Text to double.  Raises 6 for a magnitude beyond a double, 13 for a type
// mark ("%" or "&") the number does not fit.
double NumericValue(std::string_view text);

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
}  // namespace detail

}  // namespace celljet::values
