#include "values/numeric_value.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "console/run_error.h"
#include "values/extended.h"

namespace celljet::values {
namespace {

// At most this many characters are examined after the start of the number.
constexpr size_t kScanLimit = 255;
// Digits that form the significand S.
constexpr int kSignificandDigits = 18;
// Saturation of the exponent value X.
constexpr int32_t kExponentLimit = 32767;
// Whole-number magnitudes are counted up to here; anything larger fits no
// type mark.
constexpr uint64_t kWholeLimit = uint64_t{1} << 40;

// 10^0 .. 10^17: fills S up to 18 digits.
constexpr std::array<uint64_t, kSignificandDigits> kPowersOfTenInteger = {
    1u,
    10u,
    100u,
    1000u,
    10000u,
    100000u,
    1000000u,
    10000000u,
    100000000u,
    1000000000u,
    10000000000u,
    100000000000u,
    1000000000000u,
    10000000000000u,
    100000000000000u,
    1000000000000000u,
    10000000000000000u,
    100000000000000000u,
};

constexpr bool IsLeadingSkip(unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; }
constexpr bool IsIgnored(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

// The characters of one scan: the text up to the scan limit, read byte by
// byte, with the ignored characters skipped on request.
class Cursor {
 public:
  Cursor(std::string_view text, size_t start)
      : text_(text), pos_(start), end_(std::min(text.size(), start + kScanLimit)) {}

  bool AtEnd() const { return pos_ >= end_; }
  unsigned char Peek() const { return static_cast<unsigned char>(text_[pos_]); }
  void Advance() { ++pos_; }
  void SkipIgnored() {
    while (pos_ < end_ && IsIgnored(Peek())) ++pos_;
  }
  // The type mark: the character where the number ended, or none (0 is not
  // a type mark) at the end of the scan.
  unsigned char Mark() const { return AtEnd() ? 0 : Peek(); }

 private:
  std::string_view text_;
  size_t pos_;
  size_t end_;
};

// A whole number with its sign fits the type mark, or error 13.
void CheckTypeMark(unsigned char mark, bool whole, bool negative, uint64_t magnitude) {
  if (mark != '%' && mark != '&') return;
  const uint64_t limit = mark == '%' ? (negative ? 32768u : 32767u)
                                     : (negative ? 2147483648u : 2147483647u);
  if (!whole || magnitude > limit) RaiseError(err::kTypeMismatch);
}

// "&" form: "&H" hexadecimal, "&O" or "&" octal, a 32-bit result.  No
// character is ignored here.
double RadixValue(std::string_view text, size_t afterAmpersand) {
  unsigned radix = 8;
  size_t start = afterAmpersand;
  if (start < text.size()) {
    const unsigned char selector = Upper(static_cast<unsigned char>(text[start]));
    if (selector == 'H') {
      radix = 16;
      ++start;
    } else if (selector == 'O') {
      ++start;
    }
  }
  Cursor cursor(text, start);
  bool negative = false;
  if (!cursor.AtEnd() && (cursor.Peek() == '+' || cursor.Peek() == '-')) {
    negative = cursor.Peek() == '-';
    cursor.Advance();
  }
  uint32_t pattern = 0;    // the digits modulo 2^32
  uint64_t magnitude = 0;  // the digits' value, saturating
  bool anyDigit = false;
  while (!cursor.AtEnd()) {
    const unsigned char c = Upper(cursor.Peek());
    unsigned digit;
    if (IsDigit(c)) {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A') + 10u;
    } else {
      break;
    }
    if (digit >= radix) break;
    anyDigit = true;
    pattern = pattern * radix + digit;
    magnitude = std::min(magnitude * radix + digit, kWholeLimit);
    cursor.Advance();
  }
  const unsigned char mark = cursor.Mark();
  if (negative) pattern = 0u - pattern;

  // Sixteen bits are read as a 16-bit integer unless the mark asks for 32.
  const int32_t value = ((pattern >> 16) == 0 && mark != '&')
                            ? static_cast<int16_t>(static_cast<uint16_t>(pattern))
                            : static_cast<int32_t>(pattern);
  if (mark == '%' && (!anyDigit || value < -32768 || value > 32767)) {
    RaiseError(err::kTypeMismatch);
  }
  if (mark == '&') CheckTypeMark(mark, anyDigit, negative, magnitude);
  return static_cast<double>(value);
}

}  // namespace

double NumericValue(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && IsLeadingSkip(static_cast<unsigned char>(text[start]))) ++start;
  if (start < text.size() && text[start] == '&') return RadixValue(text, start + 1);

  Cursor cursor(text, start);
  cursor.SkipIgnored();
  bool negative = false;
  if (!cursor.AtEnd() && (cursor.Peek() == '+' || cursor.Peek() == '-')) {
    negative = cursor.Peek() == '-';
    cursor.Advance();
  }

  // Significand: S from the first 18 significant digits, D digits before the
  // point from the first nonzero one, Z zeros after the point before it.
  uint64_t s = 0;
  int stored = 0;
  int32_t before = 0;
  int32_t zeros = 0;
  bool point = false;
  bool anyDigit = false;
  bool significant = false;
  for (;;) {
    cursor.SkipIgnored();
    if (cursor.AtEnd()) break;
    const unsigned char c = cursor.Peek();
    if (IsDigit(c)) {
      const unsigned digit = c - '0';
      anyDigit = true;
      if (significant || digit != 0) {
        significant = true;
        if (!point) ++before;
        if (stored < kSignificandDigits) {
          s = s * 10 + digit;
          ++stored;
        }
      } else if (point) {
        ++zeros;
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    cursor.Advance();
  }

  // Exponent part: E or D, an optional sign, digits; X saturates at 32767.
  bool exponentLetter = false;
  int32_t exponentValue = 0;
  if (!cursor.AtEnd() && (Upper(cursor.Peek()) == 'E' || Upper(cursor.Peek()) == 'D')) {
    exponentLetter = true;
    cursor.Advance();
    cursor.SkipIgnored();
    bool exponentNegative = false;
    if (!cursor.AtEnd() && (cursor.Peek() == '+' || cursor.Peek() == '-')) {
      exponentNegative = cursor.Peek() == '-';
      cursor.Advance();
    }
    for (;;) {
      cursor.SkipIgnored();
      if (cursor.AtEnd() || !IsDigit(cursor.Peek())) break;
      exponentValue = std::min(exponentValue * 10 + (cursor.Peek() - '0'), kExponentLimit);
      cursor.Advance();
    }
    if (exponentNegative) exponentValue = -exponentValue;
  }

  // A whole number's digits are all in S unless there are more than 18 of
  // them, and then it fits no type mark.
  const uint64_t whole = before <= kSignificandDigits ? s : kWholeLimit;
  CheckTypeMark(cursor.Mark(), anyDigit && !point && !exponentLetter, negative, whole);
  if (!significant) return 0.0;

  s *= kPowersOfTenInteger[static_cast<std::size_t>(kSignificandDigits - stored)];
  const int32_t e = std::clamp(exponentValue - kSignificandDigits + before - zeros,
                               kMinDecimalExponent, kMaxDecimalExponent);
  Extended scaled = ScaleByPowerOfTen(s, e);
  if (ReachesDoubleOverflow(scaled)) RaiseError(err::kOverflow);
  scaled.negative = negative;
  return RoundToDouble(scaled);
}

int16_t RoundToInteger(double x) {
  if (!std::isfinite(x)) RaiseError(err::kOverflow);
  return RoundExtendedToInteger(ExtendedFromDouble(x));
}

int16_t RoundSumToInteger(int16_t addend, double value) {
  if (!std::isfinite(value)) RaiseError(err::kOverflow);
  return RoundExtendedToInteger(Add(ExtendedFromInteger(addend), ExtendedFromDouble(value)));
}

int16_t AdvancePosition(int16_t position, std::string_view widthText) {
  return RoundSumToInteger(position, NumericValue(widthText));
}

}  // namespace celljet::values
