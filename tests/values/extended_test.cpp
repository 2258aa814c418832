// The software extended format on its own, independent of any hardware.
#include "values/extended.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>

#include "core/error_catalogue.h"

namespace celljet::values {
namespace {

constexpr uint64_t kTop = uint64_t{1} << 63;

uint64_t DoubleBits(const Extended& x) { return std::bit_cast<uint64_t>(RoundToDouble(x)); }

TEST(Extended, WideProductMatchesPortableRoutine) {
  std::mt19937_64 random(20240601);
  const uint64_t edges[] = {0, 1, 0xFFFFFFFFu, 0x100000000u, kTop, ~uint64_t{0}, ~uint64_t{0} - 1};
  for (uint64_t a : edges) {
    for (uint64_t b : edges) {
      const Wide fast = MultiplyWide(a, b);
      const Wide portable = MultiplyWidePortable(a, b);
      EXPECT_EQ(fast.high, portable.high);
      EXPECT_EQ(fast.low, portable.low);
    }
  }
  const Wide largest = MultiplyWidePortable(~uint64_t{0}, ~uint64_t{0});
  EXPECT_EQ(largest.high, ~uint64_t{0} - 1);  // (2^64-1)^2 = 2^128 - 2^65 + 1
  EXPECT_EQ(largest.low, 1u);
  for (int i = 0; i < 100000; ++i) {
    const uint64_t a = random();
    const uint64_t b = random();
    const Wide fast = MultiplyWide(a, b);
    const Wide portable = MultiplyWidePortable(a, b);
    ASSERT_EQ(fast.high, portable.high) << a << " * " << b;
    ASSERT_EQ(fast.low, portable.low) << a << " * " << b;
  }
}

TEST(Extended, MultiplyRoundsToNearestEven) {
  struct Case {
    uint64_t a;
    uint64_t b;
    uint64_t significand;
    int32_t exponent;  // a and b are taken with exponent 0
  };
  // (2^63 + 1) * 2^63-scaled values: products whose dropped half is exactly
  // 1/2, above it or below it.
  const Case cases[] = {
      // 1 * 1
      {kTop, kTop, kTop, 0},
      // (1 + 2^-63)(1 + 2^-63) = 1 + 2^-62 + 2^-126: below half, kept
      {kTop | 1u, kTop | 1u, kTop | 2u, 0},
      // (1 + 2^-63)(1 + 2^-1) = 1.5 + 2^-63 + 2^-64: exactly half above an
      // odd last place: rounds up to even
      {kTop | 1u, kTop | (kTop >> 1), 0xC000000000000002u, 0},
      // (1 + 2^-1 + 2^-63) * 1.5 crosses into the next binade
      {kTop | (kTop >> 1) | 1u, kTop | (kTop >> 1), 0x9000000000000001u, 1},
      // (2 - 2^-63)^2 = 4 - 2^-61 + 2^-126: the tiny tail is dropped
      {~uint64_t{0}, ~uint64_t{0}, 0xFFFFFFFFFFFFFFFEu, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.a << " * " << c.b);
    const Extended product = Multiply(Extended{c.a, 0, false}, Extended{c.b, 0, false});
    EXPECT_EQ(product.significand, c.significand);
    EXPECT_EQ(product.exponent, c.exponent);
  }
  // A tie onto an even last place stays: (1 + 3 * 2^-63) * 1.5 =
  // 1.5 + 4.5 * 2^-63, half a unit above the even ...04.
  const Extended even = Multiply(Extended{kTop | 3u, 0, false}, Extended{kTop | (kTop >> 1), 0, false});
  EXPECT_EQ(even.significand, 0xC000000000000004u);
  // Signs and zeros.
  EXPECT_TRUE(Multiply(Extended{kTop, 0, true}, Extended{kTop, 0, false}).negative);
  EXPECT_TRUE(Multiply(Extended{}, Extended{kTop, 0, true}).IsZero());
}

TEST(Extended, RoundToDoubleNormalSubnormalAndZero) {
  struct Case {
    Extended x;
    uint64_t bits;
  };
  const Case cases[] = {
      {{kTop, 0, false}, 0x3FF0000000000000u},
      {{kTop | 0x400u, 0, false}, 0x3FF0000000000000u},       // tie, even stays
      {{kTop | 0xC00u, 0, false}, 0x3FF0000000000002u},       // tie, odd rounds up
      {{kTop | 0x401u, 0, false}, 0x3FF0000000000001u},       // above the tie
      {{kTop | 0x3FFu, 0, true}, 0xBFF0000000000000u},        // below the tie
      {{~uint64_t{0}, 0, false}, 0x4000000000000000u},        // carries into 2.0
      {{0xFFFFFFFFFFFFFBFFu, 1023, false}, 0x7FEFFFFFFFFFFFFFu},
      {{kTop, -1022, false}, 0x0010000000000000u},            // smallest normal
      {{~uint64_t{0}, -1023, false}, 0x0010000000000000u},    // rounds up to it
      {{kTop, -1023, false}, 0x0008000000000000u},
      {{kTop | 0x800u, -1023, false}, 0x0008000000000000u},   // tie at the subnormal place
      {{kTop | 0x801u, -1023, false}, 0x0008000000000001u},
      {{kTop, -1074, false}, 0x0000000000000001u},            // smallest subnormal
      {{kTop, -1075, false}, 0x0000000000000000u},            // tie between 0 and it
      {{kTop | 1u, -1075, false}, 0x0000000000000001u},
      {{0xC000000000000000u, -1075, true}, 0x8000000000000001u},
      {{~uint64_t{0}, -1076, false}, 0x0000000000000000u},
      {{kTop, -1100, true}, 0x8000000000000000u},             // negative zero
      {{0, 0, false}, 0x0000000000000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.x.significand << " e" << std::dec
                                    << c.x.exponent);
    EXPECT_EQ(DoubleBits(c.x), c.bits);
  }
}

TEST(Extended, OverflowThreshold) {
  EXPECT_TRUE(ReachesDoubleOverflow({0xFFFFFFFFFFFFFC00u, 1023, false}));
  EXPECT_TRUE(ReachesDoubleOverflow({0xFFFFFFFFFFFFFC00u, 1023, true}));
  EXPECT_TRUE(ReachesDoubleOverflow({kTop, 1024, false}));
  EXPECT_FALSE(ReachesDoubleOverflow({0xFFFFFFFFFFFFFBFFu, 1023, false}));
  EXPECT_FALSE(ReachesDoubleOverflow({}));
  // As an 80-bit value the threshold has the biased exponent 0x43FE.
  EXPECT_EQ(1023 + kExtendedBias, 0x43FE);
}

TEST(Extended, ConversionsAreExact) {
  const Extended one = ExtendedFromDouble(1.0);
  EXPECT_EQ(one, (Extended{kTop, 0, false}));
  const Extended minSubnormal = ExtendedFromDouble(std::bit_cast<double>(uint64_t{1}));
  EXPECT_EQ(minSubnormal, (Extended{kTop, -1074, false}));
  const Extended minusZero = ExtendedFromDouble(-0.0);
  EXPECT_TRUE(minusZero.IsZero());
  EXPECT_TRUE(minusZero.negative);
  EXPECT_EQ(ExtendedFromInteger(-32768), (Extended{kTop, 15, true}));
  EXPECT_EQ(ExtendedFromInteger(3), (Extended{0xC000000000000000u, 1, false}));
  for (uint64_t bits : {0x3FF0000000000001u, 0x000FFFFFFFFFFFFFu, 0x7FEFFFFFFFFFFFFFu,
                        0xC01411D19157ABB8u}) {
    SCOPED_TRACE(bits);
    EXPECT_EQ(DoubleBits(ExtendedFromDouble(std::bit_cast<double>(bits))), bits);
  }
}

TEST(Extended, AddAlignsAndRounds) {
  struct Case {
    Extended a;
    Extended b;
    Extended sum;
  };
  const Extended one{kTop, 0, false};
  const Case cases[] = {
      {one, one, {kTop, 1, false}},
      {one, {kTop, 0, true}, {0, 0, false}},                           // x - x = +0
      {{0, 0, true}, {0, 0, true}, {0, 0, true}},                      // -0 + -0 = -0
      {{0, 0, true}, {0, 0, false}, {0, 0, false}},
      {{0xC000000000000000u, 1, false}, {0xFFFFFFFFFFFFFFF8u, -2, false},  // 3 + (0.5 - 2^-62)
       {0xDFFFFFFFFFFFFFFFu, 1, false}},
      {one, {kTop, -64, false}, one},                                  // tie, even stays
      {{kTop | 1u, 0, false}, {kTop, -64, false}, {kTop | 2u, 0, false}},  // tie, odd goes up
      {one, {kTop, -64, true}, {~uint64_t{0}, -1, false}},             // 1 - 2^-64 is exact
      {one, {kTop, -65, true}, one},                                   // 1 - 2^-65: tie, to 1
      {one, {kTop | 1u, -65, true}, {~uint64_t{0}, -1, false}},        // just above the tie
      {one, {~uint64_t{0}, -66, true}, one},                           // just below the tie
      {one, {~uint64_t{0}, -66, false}, one},
      {{kTop, 100, false}, {kTop, -100, true}, {kTop, 100, false}},
      {{0xA000000000000000u, 3, true}, {0xC000000000000000u, 1, false},  // -10 + 3
       {0xE000000000000000u, 2, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.a.significand << " e" << std::dec
                                    << c.a.exponent << " + " << std::hex << c.b.significand
                                    << " e" << std::dec << c.b.exponent);
    EXPECT_EQ(Add(c.a, c.b), c.sum);
    EXPECT_EQ(Add(c.b, c.a), c.sum);
  }
}

TEST(Extended, RoundExtendedToInteger) {
  struct Case {
    Extended x;
    int16_t expected;
  };
  const Case cases[] = {
      {{kTop, -1, false}, 0},                      // 0.5
      {{0xC000000000000000u, 0, false}, 2},        // 1.5
      {{0xA000000000000000u, 1, true}, -2},        // -2.5
      {{0xFFFEFFFFFFFFFFFFu, 14, false}, 32767},   // just below 32767.5
      {{kTop, 15, true}, -32768},
      {{kTop | 0x800000000000u, 15, true}, -32768},  // -32768.5, tie to even
      {{0xFFFFFFFFFFFFFFFFu, -2, false}, 0},       // just below 0.5
      {{kTop | 1u, -1, false}, 1},                 // just above 0.5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.x.significand << " e" << std::dec
                                    << c.x.exponent);
    EXPECT_EQ(RoundExtendedToInteger(c.x), c.expected);
  }
  const Extended tooLarge[] = {{0xFFFF000000000000u, 14, false},  // 32767.5
                               {kTop | 0x800000000001u, 15, true}, // just below -32768.5
                               {kTop, 15, false}};                 // 32768
  for (const Extended& x : tooLarge) {
    EXPECT_THROW(static_cast<void>(RoundExtendedToInteger(x)), RunError);
  }
}

TEST(Extended, ScalingFollowsTheDigitOrder) {
  // 12.5 is scaled by one product, 0.1 by two; both end on the correctly
  // rounded double.  5.017401 ends exactly on a midpoint between two
  // doubles and goes to the even one.
  EXPECT_EQ(RoundToDouble(ScaleByPowerOfTen(125000000000000000u, -16)), 12.5);
  EXPECT_EQ(RoundToDouble(ScaleByPowerOfTen(100000000000000000u, -18)), 0.1);
  const Extended midpoint = ScaleByPowerOfTen(501740100000000000u, -17);
  EXPECT_EQ(midpoint.significand & 0x7FFu, 0x400u);
  EXPECT_EQ(DoubleBits(midpoint), 0x401411D19157ABB8u);
  // No power of ten: S itself.
  EXPECT_EQ(ScaleByPowerOfTen(123456789012345678u, 0), ExtendedFromUnsigned(123456789012345678u));
}

}  // namespace
}  // namespace celljet::values
