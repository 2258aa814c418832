// NumericValue against a second, independent reading of the number grammar.
//
// The decimal form is parsed here into its sign, the significand S of the
// first 18 significant digits and the decimal exponent e, and S * 10^e is
// formed with long double products: on x86-64 long double is the extended
// format with a 64-bit significand, rounding to nearest, ties to even, so the
// products are the ones the program's software arithmetic must reproduce.
// The powers of ten come from the C library's strtold, which rounds each to
// the nearest extended value.  The radix form is checked where its value is
// fixed (digits that fit in 32 bits).
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/ascii.h"
#include "core/int16.h"
#include "core/error_catalogue.h"
#include "fuzz/checks/checks.h"
#include "tests/support/raise.h"
#include "values/numeric_value.h"

namespace celljet::fuzz {
namespace {

// What a conversion gives: a double, or a catalogue error.
using Result = test_support::ValueOrError<double>;

std::string Describe(const Result& r) {
  if (r.error != 0) return "error " + std::to_string(r.error);
  char buffer[64];
  uint64_t bits;
  std::memcpy(&bits, &r.value, sizeof bits);
  std::snprintf(buffer, sizeof buffer, "%.17g (bits %016llx)", r.value, static_cast<unsigned long long>(bits));
  return buffer;
}

bool SameResult(const Result& a, const Result& b) {
  if (a.error != 0 || b.error != 0) return a.error == b.error;
  return std::memcmp(&a.value, &b.value, sizeof a.value) == 0;
}

constexpr std::size_t kScanLimit = 255;

constexpr bool Ignored(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

#if defined(__x86_64__) && LDBL_MANT_DIG == 64
#define CELLJET_LONG_DOUBLE_ORACLE 1

long double PowerOfTen(int power) {
  static const std::map<int, long double> table = [] {
    std::map<int, long double> t;
    for (int unit : {1, 8, 64}) {
      for (int digit = 1; digit <= 7; ++digit) {
        for (int sign : {1, -1}) {
          const int p = sign * digit * unit;
          const std::string text = "1e" + std::to_string(p);
          t[p] = std::strtold(text.c_str(), nullptr);
        }
      }
    }
    return t;
  }();
  return table.at(power);
}

// The decimal form, from the first character after the skipped leading
// blanks, tabs and line feeds.
Result DecimalOracle(std::string_view text) {
  text = text.substr(0, kScanLimit);
  std::size_t p = 0;
  // The next character that is not ignored, upper-cased; -1 at the end.
  const auto peek = [&]() -> int {
    while (p < text.size() && Ignored(static_cast<unsigned char>(text[p]))) ++p;
    return p < text.size() ? AsciiUpper(static_cast<unsigned char>(text[p])) : -1;
  };

  bool negative = false;
  int c = peek();
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++p;
  }

  uint64_t s = 0;
  int kept = 0;        // digits in s
  int before = 0;      // D: digits before the point from the first nonzero one
  int zeros = 0;       // Z: zeros between the point and the first nonzero digit
  bool point = false, anyDigit = false, nonzero = false;
  long long whole = 0;  // W, saturated far beyond every range it is tested against
  for (;;) {
    c = peek();
    if (c >= '0' && c <= '9') {
      anyDigit = true;
      whole = std::min(whole * 10 + (c - '0'), 1LL << 40);
      if (c != '0' || nonzero) {
        nonzero = true;
        if (kept < 18) {
          s = s * 10 + static_cast<uint64_t>(c - '0');
          ++kept;
        }
        if (!point) ++before;
      } else if (point) {
        ++zeros;
      }
      ++p;
    } else if (c == '.' && !point) {
      point = true;
      ++p;
    } else {
      break;
    }
  }

  bool exponentLetter = false;
  int x = 0;
  if (c == 'E' || c == 'D') {
    exponentLetter = true;
    ++p;
    bool exponentNegative = false;
    c = peek();
    if (c == '+' || c == '-') {
      exponentNegative = c == '-';
      ++p;
    }
    while ((c = peek()) >= '0' && c <= '9') {
      x = std::min(x * 10 + (c - '0'), 32767);
      ++p;
    }
    if (exponentNegative) x = -x;
  }
  const int mark = peek();

  const bool isWhole = anyDigit && !point && !exponentLetter;
  const long long w = negative ? -whole : whole;
  if (mark == '%' && !(isWhole && w >= -32768 && w <= 32767)) return {err::kTypeMismatch, 0};
  if (mark == '&' && !(isWhole && w >= -2147483648LL && w <= 2147483647LL)) return {err::kTypeMismatch, 0};

  if (!nonzero) return {0, 0.0};
  while (kept < 18) {
    s *= 10;
    ++kept;
  }
  int e = x - 18 + before - zeros;
  e = std::max(-346, std::min(314, e));

  long double v = static_cast<long double>(s);
  const int magnitude = e < 0 ? -e : e;
  for (int r = 0, unit = 1; r < 3; ++r, unit *= 8) {
    const int digit = (magnitude / unit) % 8;
    if (digit != 0) v *= PowerOfTen(e < 0 ? -digit * unit : digit * unit);
  }
  const long double threshold = ldexpl(1.0L, 1024) - ldexpl(1.0L, 970);
  if (v >= threshold) return {err::kOverflow, 0};
  const double d = static_cast<double>(v);
  return {0, negative ? -d : d};
}
#endif

// The radix form, from the character after "&".  Empty when the value is
// not fixed (digits beyond 32 bits without an "&" mark).
std::optional<Result> RadixOracle(std::string_view rest) {
  std::size_t p = 0;
  int radix = 8;
  if (!rest.empty() && AsciiUpper(static_cast<unsigned char>(rest[0])) == 'H') {
    radix = 16;
    p = 1;
  } else if (!rest.empty() && AsciiUpper(static_cast<unsigned char>(rest[0])) == 'O') {
    p = 1;
  }
  rest = rest.substr(p, kScanLimit);
  p = 0;
  bool negative = false;
  if (p < rest.size() && (rest[p] == '+' || rest[p] == '-')) {
    negative = rest[p] == '-';
    ++p;
  }
  uint64_t digits = 0;  // saturated
  bool any = false;
  for (; p < rest.size(); ++p) {
    const int c = AsciiUpper(static_cast<unsigned char>(rest[p]));
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      break;
    }
    if (d >= radix) break;
    any = true;
    digits = std::min<uint64_t>(digits * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d), uint64_t{1} << 40);
  }
  const int mark = p < rest.size() ? static_cast<unsigned char>(rest[p]) : -1;
  const bool fits32 = digits <= 0xFFFFFFFFu;
  if (mark == '&') {
    const long long signedDigits = negative ? -static_cast<long long>(digits) : static_cast<long long>(digits);
    if (!any || signedDigits < -2147483648LL || signedDigits > 2147483647LL) return Result{err::kTypeMismatch, 0};
  }
  if (!fits32) return std::nullopt;
  uint32_t pattern = static_cast<uint32_t>(digits);
  if (negative) pattern = 0u - pattern;
  const double value = (pattern >> 16) == 0 && mark != '&'
                           ? static_cast<double>(Wrap16(pattern))
                           : static_cast<double>(static_cast<int32_t>(pattern));
  if (mark == '%' && (!any || value < -32768 || value > 32767)) return Result{err::kTypeMismatch, 0};
  return Result{0, value};
}

// RoundToInteger of an extended value: nearest integer, ties to even, error 6
// outside the 16-bit range.
Result RoundOracle(long double x) {
  const long double r = std::nearbyintl(x);
  if (!(r >= -32768.0L && r <= 32767.0L)) return {err::kOverflow, 0};
  return {0, static_cast<double>(static_cast<int>(r))};  // an integer has no sign
}

}  // namespace

std::string CheckNumeric(std::span<const uint8_t> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const Result got = test_support::ValueOrErrorOf([&] { return values::NumericValue(text); });

  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n')) ++start;
  std::optional<Result> expected;
  if (start < text.size() && text[start] == '&') {
    expected = RadixOracle(text.substr(start + 1));
  } else {
#ifdef CELLJET_LONG_DOUBLE_ORACLE
    expected = DecimalOracle(text.substr(start));
#endif
  }
  if (expected && !SameResult(got, *expected)) {
    return "NumericValue gives " + Describe(got) + ", expected " + Describe(*expected);
  }
  if (got.error != 0) {
    if (got.error != err::kOverflow && got.error != err::kTypeMismatch) {
      return "NumericValue raised error " + std::to_string(got.error);
    }
    return {};
  }

  // The integer rounding of the value, and a position advanced by it.
  const Result rounded = test_support::ValueOrErrorOf([&] { return static_cast<double>(values::RoundToInteger(got.value)); });
  const Result roundExpected = RoundOracle(static_cast<long double>(got.value));
  if (!SameResult(rounded, roundExpected)) {
    return "RoundToInteger gives " + Describe(rounded) + ", expected " + Describe(roundExpected);
  }
#ifdef CELLJET_LONG_DOUBLE_ORACLE
  for (const int16_t position : {int16_t{1}, int16_t{-32768}, int16_t{32767}}) {
    const Result advanced = test_support::ValueOrErrorOf([&] { return static_cast<double>(values::AdvancePosition(position, text)); });
    // The sum is formed in the extended format, rounded to nearest.
    const long double sum = static_cast<long double>(position) + static_cast<long double>(got.value);
    const Result advanceExpected = RoundOracle(sum);
    if (!SameResult(advanced, advanceExpected)) {
      return "AdvancePosition(" + std::to_string(position) + ") gives " + Describe(advanced) + ", expected " +
             Describe(advanceExpected);
    }
  }
#endif
  return {};
}

}  // namespace celljet::fuzz
