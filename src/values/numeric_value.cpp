#include "values/numeric_value.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/ascii.h"
#include "core/int16.h"
#include "core/error_catalogue.h"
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
constexpr bool IsDigit(unsigned char c) { return IsAsciiDigit(c); }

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
    const unsigned char selector = AsciiUpper(static_cast<unsigned char>(text[start]));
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
    const unsigned char c = AsciiUpper(cursor.Peek());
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
                            ? Wrap16(pattern)
                            : static_cast<int32_t>(pattern);
  if (mark == '%' && (!anyDigit || value < -32768 || value > 32767)) {
    RaiseError(err::kTypeMismatch);
  }
  if (mark == '&') CheckTypeMark(mark, anyDigit, negative, magnitude);
  return static_cast<double>(value);
}


// A text made of a sign, decimal digits with at most one point, and ignored
// characters before, after and behind the sign: the common case of width texts ("25 ")
// and plain number fields ("   1234.50").
struct ShortDecimal {
  uint64_t digits = 0;  // every digit of the text, the point left out
  int fractionDigits = 0;
  bool negative = false;
};

// Digits a short decimal may have: its digit string N stays below 10^15 <
// 2^53, so N is a double exactly.
constexpr size_t kShortDigits = 15;
// Digits after the point a short decimal may have.
constexpr size_t kShortFractionDigits = 2;

// Reads the text as a short decimal, or gives up (false) on anything else:
// another character, too many digits, a text longer than one scan.  The
// general conversion gives the same value for every short decimal:
//
// N (the digits) and the number of fraction digits k <= 2 make the exact
// value q = N / 10^k.  The general conversion forms S exactly and scales it
// by |e| < 64, at most two table constants (each within 2^-64 of its power
// of ten, relatively) and two rounded multiplications (each within 2^-64),
// so its extended result x is within 4.0001 * 2^-64 < 2^-61.99 of q,
// relatively.  q is no midpoint between two doubles (that would need
// N >= 2^53 * 5^k for k >= 1, and for k = 0 q is an integer below 2^53), and
// its distance to any midpoint, an integer multiple of 1 / (10^k * 2^(54-E))
// for q in [2^E, 2^(E+1)), is at least 2^-55 / 10^k > 2^-61.65 of q.  So x
// and q round to the same double, the nearest one to q -- which is what one
// division of N (exact) by 10^k (exact) gives.  A zero is +0 whatever the
// sign, as in the general conversion.
bool ReadShortDecimal(std::string_view text, ShortDecimal& out) {
  if (text.size() > kScanLimit) return false;
  const char* p = text.data();
  const char* const end = p + text.size();
  const auto skipIgnored = [&p, end] {
    while (p != end && IsIgnored(static_cast<unsigned char>(*p))) ++p;
  };
  // Appends a run of digits to N and gives its length.
  uint64_t digits = 0;
  const auto readDigits = [&p, end, &digits] {
    const char* const first = p;
    unsigned digit;
    while (p != end && (digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') < 10) {
      digits = digits * 10 + digit;  // wraps only past the digit limit
      ++p;
    }
    return static_cast<size_t>(p - first);
  };

  skipIgnored();
  bool negative = false;
  if (p != end && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
    skipIgnored();
  }
  size_t count = readDigits();
  size_t fraction = 0;
  if (p != end && *p == '.') {
    ++p;
    fraction = readDigits();
    count += fraction;
  }
  skipIgnored();
  // Ignored characters between digits ("1 2"), a second point or any other
  // character: the general way.
  if (p != end || count > kShortDigits || fraction > kShortFractionDigits) return false;
  out.digits = digits;
  out.fractionDigits = static_cast<int>(fraction);
  out.negative = negative;
  return true;
}

// The commonest short decimal, a width text: digits from the first
// character on, then blanks only ("25 ").  False for anything else.
bool ReadPlainWhole(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > kScanLimit) return false;
  const char* p = text.data();
  const char* const end = p + text.size();
  uint64_t n = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
  if (n >= 10) return false;
  unsigned digit;
  while (++p != end && (digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') < 10) {
    n = n * 10 + digit;  // wraps only past the digit limit
  }
  if (static_cast<size_t>(p - text.data()) > kShortDigits) return false;
  while (p != end && *p == ' ') ++p;
  value = n;
  return p == end;
}

// The commonest texts of all after their leading blanks, a width text
// ("25 ") and a number field ("   1234.50" from "1234.50" on): digits from
// the first character on, at most one point with at most two digits after
// it, then blanks only.  Short decimals without a sign, so the proof above
// holds.  False for anything else.
bool ReadPlainDecimal(std::string_view text, ShortDecimal& out) {
  if (text.empty() || text.size() > kScanLimit) return false;
  const char* p = text.data();
  const char* const end = p + text.size();
  uint64_t n = 0;
  unsigned digit;
  while (p != end && (digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') < 10) {
    n = n * 10 + digit;  // wraps only past the digit limit
    ++p;
  }
  std::size_t count = static_cast<std::size_t>(p - text.data());
  if (count == 0) return false;
  std::size_t fraction = 0;
  if (p != end && *p == '.') {
    const char* const first = ++p;
    while (p != end && (digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') < 10) {
      n = n * 10 + digit;
      ++p;
    }
    fraction = static_cast<std::size_t>(p - first);
    count += fraction;
  }
  if (count > kShortDigits || fraction > kShortFractionDigits) return false;
  while (p != end && *p == ' ') ++p;
  out.digits = n;
  out.fractionDigits = static_cast<int>(fraction);
  out.negative = false;
  return p == end;
}

// The double of a short decimal; false where it needs the general way.
bool ShortDecimalValue(const ShortDecimal& d, double& value) {
  if (d.fractionDigits != 0 && !detail::kDivisionRoundsOnce) return false;
  const double v = detail::ScaledDigits(d.digits, static_cast<unsigned>(d.fractionDigits));
  value = (d.negative && d.digits != 0) ? -v : v;
  return true;
}

// The sum of a position and a whole number, both exact in the extended
// format and so is their sum; only the range is left to check.
int16_t WholeSumToInteger(int64_t sum) {
  if (sum < std::numeric_limits<int16_t>::min() || sum > std::numeric_limits<int16_t>::max()) {
    RaiseError(err::kOverflow);
  }
  return static_cast<int16_t>(sum);
}

}  // namespace

namespace detail {

double NumericValueGeneral(std::string_view text) {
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
  if (!cursor.AtEnd() && (AsciiUpper(cursor.Peek()) == 'E' || AsciiUpper(cursor.Peek()) == 'D')) {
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

int16_t RoundToIntegerGeneral(double x) {
  if (!std::isfinite(x)) RaiseError(err::kOverflow);
  return RoundExtendedToInteger(ExtendedFromDouble(x));
}

int16_t RoundSumToIntegerGeneral(int16_t addend, double value) {
  if (!std::isfinite(value)) RaiseError(err::kOverflow);
  return RoundExtendedToInteger(Add(ExtendedFromInteger(addend), ExtendedFromDouble(value)));
}

int16_t AdvancePositionGeneral(int16_t position, std::string_view widthText) {
  return RoundSumToIntegerGeneral(position, NumericValueGeneral(widthText));
}

}  // namespace detail

double NumericValue(std::string_view text) {
  // Leading blanks are skipped by every form of the text, and the scan
  // limit counts from the first character after them.
  std::size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  double value;
  if (PlainFieldValue(text, start, value)) return value;
  ShortDecimal d;
  if (ReadPlainDecimal(text.substr(start), d) && ShortDecimalValue(d, value)) return value;
  if (ReadShortDecimal(text, d) && ShortDecimalValue(d, value)) return value;
  return detail::NumericValueGeneral(text);
}

// A whole value within the 16-bit range is its own rounding.
int16_t RoundToInteger(double x) {
  if (x >= -32768.0 && x <= 32767.0) {
    const auto whole = static_cast<int32_t>(x);
    if (static_cast<double>(whole) == x) return static_cast<int16_t>(whole);
  }
  return detail::RoundToIntegerGeneral(x);
}

// A whole value below 2^31 and the addend sum exactly in the extended format.
int16_t RoundSumToInteger(int16_t addend, double value) {
  if (value >= -2147483648.0 && value <= 2147483647.0) {
    const auto whole = static_cast<int32_t>(value);
    if (static_cast<double>(whole) == value) return WholeSumToInteger(int64_t{addend} + whole);
  }
  return detail::RoundSumToIntegerGeneral(addend, value);
}

int16_t AdvancePosition(int16_t position, std::string_view widthText) {
  uint64_t whole;
  if (ReadPlainWhole(widthText, whole)) return WholeSumToInteger(position + static_cast<int64_t>(whole));
  ShortDecimal d;
  if (ReadShortDecimal(widthText, d) && d.fractionDigits == 0) {
    const auto magnitude = static_cast<int64_t>(d.digits);
    return WholeSumToInteger(position + (d.negative ? -magnitude : magnitude));
  }
  return RoundSumToInteger(position, NumericValue(widthText));
}

}  // namespace celljet::values
