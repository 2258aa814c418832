#include "values/numeric_value.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/error_catalogue.h"
#include "tests/support/expect_raises.h"
#include "tests/support/raise.h"

namespace celljet::values {
namespace {

using namespace std::string_view_literals;

constexpr uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }

// The catalogue number NumericValue raises for text, or 0 when it returns.
int16_t ErrorOf(std::string_view text) {
  const auto raised = test_support::Raised([&] { static_cast<void>(NumericValue(text)); });
  return raised ? raised->number : int16_t{0};
}

struct ValueCase {
  std::string_view text;
  uint64_t bits;  // compared bit for bit, so +0 and -0 differ
};

void ExpectValues(const ValueCase* begin, const ValueCase* end) {
  for (const ValueCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(testing::Message() << "text <" << c->text << ">");
    double value = 0;
    ASSERT_NO_THROW(value = NumericValue(c->text));
    EXPECT_EQ(Bits(value), c->bits) << "got " << value << ", expected "
                                    << std::bit_cast<double>(c->bits);
  }
}

constexpr uint64_t kPlusZero = 0;
constexpr uint64_t kMinusZero = 0x8000000000000000u;

TEST(NumericValue, DecimalForm) {
  const ValueCase cases[] = {
      {""sv, kPlusZero},
      {"   "sv, kPlusZero},
      {"abc"sv, kPlusZero},
      {"$5"sv, kPlusZero},
      {"."sv, kPlusZero},
      {"25 "sv, Bits(25)},
      {"  -12.5"sv, Bits(-12.5)},
      {"1 2 3"sv, Bits(123)},
      {"- 5"sv, Bits(-5)},
      {"3 . 5"sv, Bits(3.5)},
      {"\t\n\r 1\r2"sv, Bits(12)},
      {"+4"sv, Bits(4)},
      {".5"sv, Bits(0.5)},
      {"1,234"sv, Bits(1)},
      {"12-"sv, Bits(12)},
      {"1.2.3"sv, Bits(1.2)},
      {"-"sv, kPlusZero},
      {"-0"sv, kPlusZero},
      {"-0.000"sv, kPlusZero},
      {"0E5"sv, kPlusZero},
      {"-0E-999"sv, kPlusZero},
      {"1e3"sv, Bits(1000)},
      {"1D3"sv, Bits(1000)},
      {"1d3"sv, Bits(1000)},
      {"1 E + 3"sv, Bits(1000)},
      {"2 Each"sv, Bits(2)},
      {"1E"sv, Bits(1)},
      {"5E-1"sv, Bits(0.5)},
      {"1E-400"sv, kPlusZero},
      {"-1E-400"sv, kMinusZero},
      {"1.7976931348623158e308"sv, 0x7FEFFFFFFFFFFFFFu},
      {"1234567890123456789"sv, Bits(1234567890123456768.0)},
      {"5.017401"sv, 0x401411D19157ABB8u},
      {"0.1"sv, Bits(0.1)},
      {"12.5"sv, Bits(12.5)},
      {"99.99"sv, Bits(99.99)},
      {"1234.50"sv, Bits(1234.50)},
      {"   1234.50"sv, Bits(1234.50)},
      {"0.05"sv, Bits(0.05)},
      {"-3.5"sv, Bits(-3.5)},
      {"007"sv, Bits(7)},
      {"100"sv, Bits(100)},
      {"10.05"sv, Bits(10.05)},
  };
  ExpectValues(std::begin(cases), std::end(cases));
}

TEST(NumericValue, SignificandKeepsEighteenDigits) {
  // Digits after the 18th are dropped without rounding; those before the
  // point still count towards the magnitude.
  struct Case {
    std::string_view text;
    std::string_view same;
  };
  const Case cases[] = {
      {"1234567890123456789", "123456789012345678E1"},
      {"1234567890123456789999", "123456789012345678E4"},
      {"0.0001234567890123456789", "123456789012345678E-21"},
      {"99999999999999999999", "999999999999999999E2"},
      {"0.000000000000000000000000000001", "1E-30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Bits(NumericValue(c.text)), Bits(NumericValue(c.same)));
  }
  // Dropping, not rounding: without its 19th digit, 1799999999999998089 is
  // 1799999999999998080, exactly halfway between two doubles, and goes to
  // the even one below; the correctly rounded double lies above.
  EXPECT_EQ(NumericValue("1799999999999998089"), 1799999999999997952.0);
  EXPECT_EQ(NumericValue("1799999999999998080"), 1799999999999997952.0);
  EXPECT_NE(NumericValue("1799999999999998089"), 1799999999999998089.0);
}

TEST(NumericValue, ExponentSaturates) {
  // X stops at 32767 in magnitude; the zeros before the digit cannot pull a
  // saturated exponent back into range.
  std::string hugeExponent = "1E";
  hugeExponent.append(40, '9');
  EXPECT_EQ(ErrorOf(hugeExponent), err::kOverflow);
  std::string tinyExponent = "1E-";
  tinyExponent.append(40, '9');
  EXPECT_EQ(Bits(NumericValue(tinyExponent)), kPlusZero);
  EXPECT_EQ(Bits(NumericValue("-" + tinyExponent)), kMinusZero);
  // Z and D offset X: 0.001E310 is 1E307.
  EXPECT_EQ(Bits(NumericValue("0.001E310")), Bits(1e307));
  EXPECT_EQ(Bits(NumericValue("1000E-310")), Bits(NumericValue("1E-307")));
}

TEST(NumericValue, Errors) {
  struct Case {
    std::string_view text;
    int16_t number;
  };
  const Case cases[] = {
      {"1E400", err::kOverflow},
      {"-1E400", err::kOverflow},
      {"1.7976931348623159e308", err::kOverflow},
      {"  1E99999", err::kOverflow},
      {"1E99999999", err::kOverflow},
      {"1E400#", err::kOverflow},  // only "%" and "&" are tested
      {"12.5%", err::kTypeMismatch},
      {"12.0%", err::kTypeMismatch},
      {"40000%", err::kTypeMismatch},
      {"%", err::kTypeMismatch},
      {"-%", err::kTypeMismatch},
      {"1E2%", err::kTypeMismatch},
      {"1E400%", err::kTypeMismatch},  // the type mark is tested first
      {"32768%", err::kTypeMismatch},
      {"-32769%", err::kTypeMismatch},
      {"99999999999999999999%", err::kTypeMismatch},
      {"2147483648&", err::kTypeMismatch},
      {"-2147483649&", err::kTypeMismatch},
      {"1.5&", err::kTypeMismatch},
      {"E5%", err::kTypeMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text <" << c.text << ">");
    EXPECT_EQ(ErrorOf(c.text), c.number);
  }
}

TEST(NumericValue, TypeMarksThatFit) {
  const ValueCase cases[] = {
      {"12%"sv, Bits(12)},
      {"12 %"sv, Bits(12)},
      {"32767%"sv, Bits(32767)},
      {"-32768%"sv, Bits(-32768)},
      {"-0%"sv, kPlusZero},
      {"0000000000000000000000000012%"sv, Bits(12)},
      {"40000&"sv, Bits(40000)},
      {"2147483647&"sv, Bits(2147483647)},
      {"-2147483648&"sv, Bits(-2147483648.0)},
      {"12.5#"sv, Bits(12.5)},
      {"12.5!"sv, Bits(12.5)},
  };
  ExpectValues(std::begin(cases), std::end(cases));
}

TEST(NumericValue, SingleCharacters) {
  // The count of decimal places comes from one character: a digit gives its
  // value, "%" is a type mismatch, anything else ("&" included) gives 0.
  for (int code = 0; code < 256; ++code) {
    const char c = static_cast<char>(code);
    SCOPED_TRACE(code);
    const std::string_view text(&c, 1);
    if (c == '%') {
      EXPECT_EQ(ErrorOf(text), err::kTypeMismatch);
    } else if (c >= '0' && c <= '9') {
      EXPECT_EQ(NumericValue(text), code - '0');
    } else {
      EXPECT_EQ(Bits(NumericValue(text)), kPlusZero);
    }
  }
}

TEST(NumericValue, RadixForm) {
  const ValueCase cases[] = {
      {"&H1F"sv, Bits(31)},
      {"&h1f"sv, Bits(31)},
      {"  &H1F"sv, Bits(31)},
      {"&HFFFF"sv, Bits(-1)},
      {"&H8000"sv, Bits(-32768)},
      {"&H7FFF"sv, Bits(32767)},
      {"&HFFFF&"sv, Bits(65535)},
      {"&H10000"sv, Bits(65536)},
      {"&HFFFFFFFF"sv, Bits(-1)},
      {"&H-10"sv, Bits(-16)},
      {"&H+10"sv, Bits(16)},
      {"&O17"sv, Bits(15)},
      {"&o17"sv, Bits(15)},
      {"&17"sv, Bits(15)},
      {"&-17"sv, Bits(-15)},
      {"&O18"sv, Bits(1)},
      {"&"sv, kPlusZero},
      {"&H"sv, kPlusZero},
      {"&H 1"sv, kPlusZero},
      {"&H1 2"sv, Bits(1)},
      {"& 17"sv, kPlusZero},
      {"&HFFFF%"sv, Bits(-1)},
      {"&H-10%"sv, Bits(-16)},
      {"&HFFFF8000%"sv, Bits(-32768)},
      {"&H7FFFFFFF&"sv, Bits(2147483647)},
      {"&H-80000000&"sv, Bits(-2147483648.0)},
      {"&H1F#"sv, Bits(31)},
      // Digits beyond 32 bits: the low 32 bits are kept.
      {"&H100000001"sv, Bits(1)},
      {"&H1FFFFFFFF"sv, Bits(-1)},
      {"&O77777777777"sv, Bits(-1)},
  };
  ExpectValues(std::begin(cases), std::end(cases));

  struct ErrorCase {
    std::string_view text;
  };
  const ErrorCase errors[] = {{"&H10000%"}, {"&H80000000&"}, {"&HFFFFFFFF&"}, {"&H%"},
                              {"&%"},       {"&H-%"},        {"&H&"},         {"&H100000000&"}};
  for (const ErrorCase& c : errors) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrorOf(c.text), err::kTypeMismatch);
  }
}

TEST(NumericValue, ScanLimitOf255Characters) {
  // The 255th character after the leading blanks is still read, the 256th
  // counts as the end of the text.
  const auto withGap = [](std::string_view head, size_t gap, std::string_view tail) {
    std::string text(head);
    text.append(gap, ' ');
    text.append(tail);
    return text;
  };
  EXPECT_EQ(NumericValue(withGap("1", 253, "2")), 12);
  EXPECT_EQ(NumericValue(withGap("1", 254, "2")), 1);
  // Leading blanks, tabs and line feeds do not count; a carriage return does.
  EXPECT_EQ(NumericValue(withGap("", 300, withGap("1", 253, "2"))), 12);
  EXPECT_EQ(NumericValue(withGap("\r", 0, withGap("1", 253, "2"))), 1);
  // A type mark beyond the limit is no type mark.
  EXPECT_EQ(ErrorOf(withGap("1.5", 251, "%")), err::kTypeMismatch);
  EXPECT_EQ(NumericValue(withGap("1.5", 252, "%")), 1.5);
  // Digits beyond the limit do not count towards the magnitude either.
  EXPECT_EQ(NumericValue("1" + std::string(299, '0')), NumericValue("1E254"));
  // Radix form: the limit starts at the digits, after "&H".
  EXPECT_EQ(NumericValue("&H" + std::string(254, '0') + "1"), 1);
  EXPECT_EQ(NumericValue("&H" + std::string(255, '0') + "1"), 0);
  EXPECT_EQ(NumericValue("&" + std::string(254, '0') + "7"), 7);
  EXPECT_EQ(NumericValue("&" + std::string(255, '0') + "7"), 0);
}

TEST(RoundToInteger, TiesToEvenAndRange) {
  struct Case {
    double x;
    int16_t expected;  // ignored when overflow
    bool overflow;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {2.5, 2, false},
      {3.5, 4, false},
      {-2.5, -2, false},
      {0.5, 0, false},
      {-0.5, 0, false},
      {1.5, 2, false},
      {-1.5, -2, false},
      {0.49999999999999994, 0, false},
      {2.5000000000000004, 3, false},
      {4.9406564584124654e-324, 0, false},
      {-0.0, 0, false},
      {32767.49, 32767, false},
      {32767.5, 0, true},
      {-32768.5, -32768, false},
      {-32768.51, 0, true},
      {40000, 0, true},
      {1e300, 0, true},
      {-1e300, 0, true},
      {inf, 0, true},
      {-inf, 0, true},
      {std::numeric_limits<double>::quiet_NaN(), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    if (c.overflow) {
      EXPECT_RAISES(static_cast<void>(RoundToInteger(c.x)), err::kOverflow, ErrorSite{});
    } else {
      EXPECT_EQ(RoundToInteger(c.x), c.expected);
    }
  }
}

TEST(AdvancePosition, SumIsRoundedNotTheWidth) {
  struct Case {
    int16_t position;
    std::string_view widthText;
    int16_t width;        // RoundToInteger(NumericValue(widthText))
    int16_t newPosition;  // AdvancePosition(position, widthText)
  };
  const Case cases[] = {
      {1, "2.5", 2, 4},  {1, "1.5", 2, 2},    {1, "25 ", 25, 26}, {1, "", 0, 1},
      {1, "L", 0, 1},    {1, "7.5 ", 8, 8},   {1, "6.5 ", 6, 8},  {10, "-3", -3, 7},
      {0, "0.5", 0, 0},  {32000, "767", 767, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " + <" << c.widthText << ">");
    EXPECT_EQ(RoundToInteger(NumericValue(c.widthText)), c.width);
    EXPECT_EQ(AdvancePosition(c.position, c.widthText), c.newPosition);
  }
  EXPECT_RAISES(static_cast<void>(AdvancePosition(32000, "767.5")), err::kOverflow, ErrorSite{});
}

TEST(RoundSumToInteger, SumHasSixtyFourBits) {
  // 0.5 - 2^-54: beside 3 the exact sum fits 64 bits and stays below the
  // half (a double sum would round up to 3.5 and then to 4); beside 16385
  // it needs 69 bits and rounds to 16385.5, which goes to the even 16386.
  const double justBelowHalf = std::nextafter(0.5, 0.0);
  EXPECT_EQ(RoundSumToInteger(3, justBelowHalf), 3);
  EXPECT_EQ(RoundSumToInteger(16385, justBelowHalf), 16386);
  EXPECT_EQ(RoundSumToInteger(16384, justBelowHalf), 16384);
  EXPECT_EQ(RoundSumToInteger(32, NumericValue("2")), 34);
  EXPECT_EQ(RoundSumToInteger(-32768, -0.5), -32768);
  EXPECT_EQ(RoundSumToInteger(5, -0.0), 5);
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                     32767.5 - 1.0}) {
    SCOPED_TRACE(bad);
    EXPECT_RAISES(static_cast<void>(RoundSumToInteger(1, bad)), err::kOverflow, ErrorSite{});
  }
}

}  // namespace
}  // namespace celljet::values
