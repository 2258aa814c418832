// Differential test against the x87 unit: on x86-64, long double is the
// 80-bit extended format with a 64-bit significand and rounds to nearest, so
// the same products formed in hardware are an independent oracle for the
// software arithmetic and the whole conversion.
#include <gtest/gtest.h>

#if defined(__x86_64__)

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "core/error_catalogue.h"
#include "values/extended.h"
#include "values/numeric_value.h"
#include "values/power_table.h"
#include "tests/support/raise.h"

namespace celljet::values {
namespace {

static_assert(LDBL_MANT_DIG == 64, "long double must be the x87 extended format");

constexpr uint64_t kTop = uint64_t{1} << 63;

long double ToHardware(const Extended& x) {
  const long double magnitude = std::ldexp(static_cast<long double>(x.significand), x.exponent - 63);
  return x.negative ? -magnitude : magnitude;
}

Extended FromHardware(long double v) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &v, sizeof bytes);
  uint64_t significand;
  uint16_t signAndExponent;
  std::memcpy(&significand, bytes, 8);
  std::memcpy(&signAndExponent, bytes + 8, 2);
  Extended x;
  x.negative = (signAndExponent >> 15) != 0;
  if (significand != 0) {
    x.significand = significand;
    x.exponent = static_cast<int32_t>(signAndExponent & 0x7FFFu) - kExtendedBias;
  }
  return x;
}

const long double kHardwareThreshold = ToHardware({0xFFFFFFFFFFFFFC00u, 1023, false});

class HardwareOracle : public testing::Test {
 protected:
  void SetUp() override {
    uint16_t control = 0;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    // Precision control 64 bits, rounding to nearest.
    ASSERT_EQ(control & 0x0F00u, 0x0300u) << std::hex << control;
    for (const PowerOfTen& entry : kPowersOfTen) powers_[entry.power] = ToHardware(entry.value);
  }

  // S * 10^e with hardware products, one per octal digit of |e|, by the
  // power 10^(d * 8^r) looked up by its value.
  long double OracleScale(uint64_t s, int e) const {
    long double v = static_cast<long double>(s);
    const int magnitude = e < 0 ? -e : e;
    int unit = 1;
    for (int row = 0; row < 3; ++row, unit *= 8) {
      const int digit = (magnitude / unit) % 8;
      if (digit != 0) v *= powers_.at(e < 0 ? -digit * unit : digit * unit);
    }
    return v;
  }

  std::map<int, long double> powers_;
};

// A random exponent, mostly near the two ends of the range and the
// boundaries where results become subnormal, underflow or overflow.
int RandomExponent(std::mt19937_64& random) {
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  switch (random() % 10) {
    case 0:
    case 1:
      return pick(kMinDecimalExponent, kMaxDecimalExponent);
    case 2:
    case 3:
      return pick(kMinDecimalExponent, kMinDecimalExponent + 12);  // zero and tiny subnormals
    case 4:
    case 5:
      return pick(-343, -322);  // subnormal range and the smallest normals
    case 6:
    case 7:
      return pick(285, kMaxDecimalExponent);  // around the overflow threshold
    default:
      return pick(-40, 40);
  }
}

uint64_t RandomSignificand(std::mt19937_64& random) {
  constexpr uint64_t kLow = 100000000000000000u;
  constexpr uint64_t kHigh = 999999999999999999u;
  switch (random() % 6) {
    case 0:
      return kLow + random() % 1000;
    case 1:
      return kHigh - random() % 1000;
    case 2: {
      // Short texts: few significant digits, the rest zeros.
      uint64_t s = 1 + random() % 9999;
      while (s < kLow) s *= 10;
      return s;
    }
    case 3:
      return 179769313486231570u + random() % 100000;  // the largest double's digits
    default:
      return std::uniform_int_distribution<uint64_t>(kLow, kHigh)(random);
  }
}

TEST_F(HardwareOracle, ScalingAndConversionMatchOneMillionPairs) {
  std::mt19937_64 random(0xCE11'1E7);
  constexpr int kPairs = 1'000'000;
  int mismatches = 0;
  int overflows = 0;
  int subnormals = 0;
  int zeros = 0;
  int ties = 0;
  char text[64];
  for (int i = 0; i < kPairs && mismatches < 10; ++i) {
    const uint64_t s = RandomSignificand(random);
    const int e = RandomExponent(random);
    const bool negative = (random() & 1u) != 0;

    const Extended scaled = ScaleByPowerOfTen(s, e);
    const long double oracle = OracleScale(s, e);
    const bool oracleOverflows = std::fabs(oracle) >= kHardwareThreshold;
    if (!(scaled == FromHardware(oracle))) {
      ++mismatches;
      ADD_FAILURE() << "product differs for " << s << "E" << e;
      continue;
    }
    ASSERT_EQ(ReachesDoubleOverflow(scaled), oracleOverflows) << s << "E" << e;
    if (!oracleOverflows && (scaled.significand & 0x7FFu) == 0x400u) ++ties;

    // The same number as text, written three ways so that D and Z vary.
    const char* sign = negative ? "-" : "";
    switch (i % 3) {
      case 0:
        std::snprintf(text, sizeof text, "%s%lluE%d", sign, static_cast<unsigned long long>(s), e);
        break;
      case 1:
        std::snprintf(text, sizeof text, "%s0.%lluE%d", sign, static_cast<unsigned long long>(s),
                      e + 18);
        break;
      default:
        std::snprintf(text, sizeof text, " %s 0.000%llu D%+d", sign,
                      static_cast<unsigned long long>(s), e + 21);
        break;
    }
    if (oracleOverflows) {
      ++overflows;
      const auto raised = test_support::Raised([&] { static_cast<void>(NumericValue(text)); });
      if (!raised) {
        ++mismatches;
        ADD_FAILURE() << "no overflow for " << text;
      } else {
        EXPECT_EQ(raised->number, err::kOverflow) << text;
      }
      continue;
    }
    const double expected = static_cast<double>(negative ? -oracle : oracle);
    const double got = NumericValue(text);
    if (std::memcmp(&expected, &got, sizeof got) != 0) {
      ++mismatches;
      ADD_FAILURE() << text << ": got " << got << ", hardware " << expected;
    }
    if (expected == 0) {
      ++zeros;
    } else if (std::fabs(expected) < DBL_MIN) {
      ++subnormals;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The sample must really reach the boundary regions.
  EXPECT_GT(overflows, kPairs / 20);
  EXPECT_GT(subnormals, kPairs / 20);
  EXPECT_GT(zeros, kPairs / 50);
  EXPECT_GT(ties, 100);
  std::printf("[ oracle   ] %d pairs: %d overflow, %d subnormal, %d zero, %d extended ties\n",
              kPairs, overflows, subnormals, zeros, ties);
}

TEST_F(HardwareOracle, ExactMidpointsBetweenDoubles) {
  // S * 10^e that is exactly a midpoint between two doubles: e = 0 and
  // e = 1 keep the integer exact, so the tie reaches the final rounding.
  std::mt19937_64 random(77);
  int checked = 0;
  for (int i = 0; i < 200000; ++i) {
    const int e = static_cast<int>(random() % 2);
    const int binade = 57 + static_cast<int>(random() % (e == 0 ? 3 : 6));  // 2^binade <= S*10^e
    const int step = binade - 53;  // a midpoint is an odd multiple of 2^step
    uint64_t odd = (random() >> (64 - 54)) | (uint64_t{1} << 53) | 1u;  // 54 bits, odd
    if (e == 1) {
      odd -= odd % 10;
      odd += 5;  // odd and divisible by 5
    }
    const uint64_t value = odd << step;
    const uint64_t s = e == 0 ? value : value / 10;
    if (s < 100000000000000000u || s > 999999999999999999u) continue;
    const Extended scaled = ScaleByPowerOfTen(s, e);
    const long double oracle = OracleScale(s, e);
    ASSERT_EQ(scaled, FromHardware(oracle)) << s << "E" << e;
    ASSERT_EQ(oracle, static_cast<long double>(value));
    const double expected = static_cast<double>(oracle);
    ASSERT_EQ(RoundToDouble(scaled), expected) << s << "E" << e;
    ++checked;
  }
  EXPECT_GT(checked, 100000);
}

TEST_F(HardwareOracle, RoundToDoubleAcrossTheWholeRange) {
  std::mt19937_64 random(1234);
  for (int i = 0; i < 400000; ++i) {
    Extended x;
    x.significand = random() | kTop;
    x.negative = (random() & 1u) != 0;
    switch (random() % 4) {
      case 0:
        x.exponent = std::uniform_int_distribution<int32_t>(-1080, 1024)(random);
        break;
      case 1:
        x.exponent = std::uniform_int_distribution<int32_t>(-1080, -1018)(random);
        break;
      default:
        x.exponent = std::uniform_int_distribution<int32_t>(1018, 1024)(random);
        break;
    }
    // Put the bits below the double's last place on or next to a tie.
    const int dropped = x.exponent >= -1022 ? 11 : static_cast<int>(std::min<int64_t>(64, -int64_t{x.exponent} - 1011));
    if (dropped < 64 && random() % 2 == 0) {
      const uint64_t mask = (uint64_t{1} << dropped) - 1;
      const uint64_t half = uint64_t{1} << (dropped - 1);
      const uint64_t choices[] = {half, half - 1, half + 1, 0, mask};
      x.significand = (x.significand & ~mask) | choices[random() % 5];
    }
    const long double hardware = ToHardware(x);
    const bool overflows = std::fabs(hardware) >= kHardwareThreshold;
    ASSERT_EQ(ReachesDoubleOverflow(x), overflows) << std::hex << x.significand << " e" << std::dec << x.exponent;
    if (overflows) continue;
    const double expected = static_cast<double>(hardware);
    const double got = RoundToDouble(x);
    ASSERT_EQ(std::memcmp(&expected, &got, sizeof got), 0)
        << std::hex << x.significand << " e" << std::dec << x.exponent;
  }
}

TEST_F(HardwareOracle, MultiplyAndAdd) {
  std::mt19937_64 random(99);
  for (int i = 0; i < 300000; ++i) {
    Extended a{random() | kTop, std::uniform_int_distribution<int32_t>(-200, 200)(random), (random() & 1u) != 0};
    Extended b{random() | kTop, std::uniform_int_distribution<int32_t>(-200, 200)(random), (random() & 1u) != 0};
    if (i % 4 == 0) {
      // Factors whose product ends exactly half a unit beyond 64 bits
      // whenever the product of the short parts is odd.
      a.significand = ((random() >> 31) | (uint64_t{1} << 32)) << 31;
      b.significand = ((random() >> 32) | (uint64_t{1} << 31)) << 32;
    }
    ASSERT_EQ(Multiply(a, b), FromHardware(ToHardware(a) * ToHardware(b)))
        << std::hex << a.significand << " * " << b.significand;

    // Sums: exponent distances from 0 to 70, and the program's own case of
    // a 16-bit position plus a double.
    Extended c = a;
    c.exponent = a.exponent - static_cast<int32_t>(random() % 71);
    c.significand = i % 3 == 0 ? (random() | kTop) & ~uint64_t{0xFF} : (random() | kTop);
    if (i % 5 == 0) c.significand = kTop | (random() % 4);
    c.negative = (random() & 1u) != 0;
    if (i % 7 == 0) a.significand = kTop;
    const long double sum = ToHardware(a) + ToHardware(c);
    ASSERT_EQ(Add(a, c), FromHardware(sum))
        << std::hex << a.significand << " e" << std::dec << a.exponent << " + " << std::hex
        << c.significand << " e" << std::dec << c.exponent << (a.negative != c.negative ? " (opposite)" : "");

    const auto position = static_cast<int16_t>(random());
    const double width = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 80));
    const long double hardwareSum = static_cast<long double>(position) + static_cast<long double>(width);
    ASSERT_EQ(Add(ExtendedFromInteger(position), ExtendedFromDouble(width)), FromHardware(hardwareSum))
        << position << " + " << width;
  }
}

}  // namespace
}  // namespace celljet::values

#endif  // defined(__x86_64__)
