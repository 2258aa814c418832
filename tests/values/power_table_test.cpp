// The power-of-ten literals are checked with exact integer arithmetic: each
// must be the extended value nearest to its power of ten.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "values/power_table.h"

namespace celljet::values {
namespace {

// Just enough of an arbitrary-precision unsigned integer for the check:
// construction, multiplication by a small factor, shifts, subtraction,
// comparison.
class BigUnsigned {
 public:
  // Limbs are stored least significant first, and zero becomes an empty vector because the loop
  // never runs.
  explicit BigUnsigned(uint64_t value) {
    while (value != 0) {
      limbs_.push_back(static_cast<uint32_t>(value));
      value >>= 32;
    }
  }

  // Schoolbook multiplication in base 2^32. The largest product plus carry, (2^32 - 1)^2 + (2^32 -
  // 1), still fits 64 bits, so the carry always fits one new limb.
  BigUnsigned& MultiplySmall(uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t& limb : limbs_) {
      const uint64_t product = uint64_t{limb} * factor + carry;
      limb = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<uint32_t>(carry));
    Trim();
    return *this;
  }

  BigUnsigned& MultiplyByPowerOfTen(int count) {
    for (int i = 0; i < count; ++i) MultiplySmall(10);
    return *this;
  }

  // Doubles once per bit; a count of zero or less leaves the value unchanged, so callers must
  // scale enough to keep the count from going negative.
  BigUnsigned& ShiftLeft(int bits) {
    for (int i = 0; i < bits; ++i) MultiplySmall(2);
    return *this;
  }

  // |a - b|.
  static BigUnsigned Distance(const BigUnsigned& a, const BigUnsigned& b) {
    // Ordering the operands first keeps the subtraction from ending with a borrow left over.
    const BigUnsigned& large = Compare(a, b) >= 0 ? a : b;
    const BigUnsigned& small = Compare(a, b) >= 0 ? b : a;
    BigUnsigned result(0);
    result.limbs_ = large.limbs_;
    int64_t borrow = 0;
    for (size_t i = 0; i < result.limbs_.size(); ++i) {
      int64_t digit = int64_t{result.limbs_[i]} - borrow -
                      (i < small.limbs_.size() ? int64_t{small.limbs_[i]} : 0);
      borrow = digit < 0 ? 1 : 0;
      // A negative digit takes 2^32 from the next limb, which the borrow repays in the following
      // round.
      if (digit < 0) digit += int64_t{1} << 32;
      result.limbs_[i] = static_cast<uint32_t>(digit);
    }
    result.Trim();
    return result;
  }

  // Comparing sizes first is valid only because neither number has zero limbs at its top end,
  // which Trim ensures after each operation that could leave some.
  static int Compare(const BigUnsigned& a, const BigUnsigned& b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    for (size_t i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  void Trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  std::vector<uint32_t> limbs_;
};

// True when significand * 2^(exponent - 63) is the extended value nearest to
// 10^power: normalised, in the binade of 10^power, and within half a unit.
// Everything is scaled by 2^a * 10^b to stay in integers.
testing::AssertionResult IsNearestExtended(int power, const Extended& value) {
  if ((value.significand >> 63) == 0) return testing::AssertionFailure() << "not normalised";
  const int e = value.exponent;
  // With a = max(0, 63 - e) the shift e - 63 + a below is never negative, and b clears the
  // denominator of a negative power. For 10^-1, e is -4, so a = 67 and b = 1: the target is 2^67,
  // the unit 10, and the binade runs from 10 * 2^63 up to but not including 10 * 2^64.
  const int a = std::max(0, 63 - e);
  const int b = std::max(0, -power);
  const int positive = std::max(0, power);

  BigUnsigned target(1);
  target.MultiplyByPowerOfTen(positive).ShiftLeft(a);  // 10^power * 2^a * 10^b
  BigUnsigned candidate(value.significand);
  candidate.ShiftLeft(e - 63 + a).MultiplyByPowerOfTen(b);
  BigUnsigned unit(1);  // one unit in the last place, scaled
  unit.ShiftLeft(e - 63 + a).MultiplyByPowerOfTen(b);
  BigUnsigned binadeLow(1);
  binadeLow.ShiftLeft(e + a).MultiplyByPowerOfTen(b);
  BigUnsigned binadeHigh(2);
  binadeHigh.ShiftLeft(e + a).MultiplyByPowerOfTen(b);

  if (BigUnsigned::Compare(binadeLow, target) > 0 || BigUnsigned::Compare(target, binadeHigh) >= 0) {
    return testing::AssertionFailure() << "wrong binade";
  }
  // Doubling the distance allows comparison with a whole unit, so half a unit never has to be
  // represented.
  BigUnsigned twiceDistance = BigUnsigned::Distance(candidate, target);
  twiceDistance.MultiplySmall(2);
  const int order = BigUnsigned::Compare(twiceDistance, unit);
  if (order > 0) return testing::AssertionFailure() << "more than half a unit away";
  if (order == 0 && (value.significand & 1u) != 0) {
    return testing::AssertionFailure() << "tie not rounded to even";
  }
  return testing::AssertionSuccess();
}

TEST(PowerTable, EveryEntryIsTheNearestExtendedValue) {
  // The expected order is 1 to 7, 8 to 56 in steps of 8, 64 to 320 in steps of 64, then the same
  // 19 powers negated.
  std::vector<int> expectedPowers;
  for (int sign : {1, -1}) {
    for (int k = 1; k <= 7; ++k) expectedPowers.push_back(sign * k);
    for (int k = 1; k <= 7; ++k) expectedPowers.push_back(sign * 8 * k);
    for (int k = 1; k <= 5; ++k) expectedPowers.push_back(sign * 64 * k);
  }
  // Must stop the test on failure, since the loop indexes expectedPowers by table position.
  ASSERT_EQ(expectedPowers.size(), kPowersOfTen.size());
  for (size_t i = 0; i < kPowersOfTen.size(); ++i) {
    const PowerOfTen& entry = kPowersOfTen[i];
    SCOPED_TRACE(testing::Message() << "10^" << entry.power);
    EXPECT_EQ(entry.power, expectedPowers[i]);
    // IsNearestExtended ignores the sign flag, so it is checked here.
    EXPECT_FALSE(entry.value.negative);
    EXPECT_TRUE(IsNearestExtended(entry.power, entry.value));
  }
}

TEST(PowerTable, RowStartsMatchTheLayout) {
  for (std::size_t half = 0; half < 2; ++half) {
    for (std::size_t row = 0; row < kPowerRowStart.size(); ++row) {
      // The first power in a row is 8^row: 1, 8, then 64.
      int unit = 1;
      for (std::size_t r = 0; r < row; ++r) unit *= 8;
      const PowerOfTen& first = kPowersOfTen[half * kPowerHalfSize + kPowerRowStart[row]];
      EXPECT_EQ(first.power, half == 0 ? unit : -unit);
    }
  }
}

TEST(PowerTable, KnownBitPatterns) {
  struct Case {
    int power;
    uint64_t significand;
    int32_t biasedExponent;
  };
  const Case cases[] = {
      {-1, 0xCCCCCCCCCCCCCCCDu, 0x3FFB},
      {-2, 0xA3D70A3D70A3D70Au, 0x3FF8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.power);
    const auto found = std::find_if(kPowersOfTen.begin(), kPowersOfTen.end(),
                                    [&](const PowerOfTen& p) { return p.power == c.power; });
    // Must stop the test here, because found is dereferenced next.
    ASSERT_NE(found, kPowersOfTen.end());
    EXPECT_EQ(found->value.significand, c.significand);
    EXPECT_EQ(found->value.exponent + kExtendedBias, c.biasedExponent);
  }
}

TEST(PowerTable, CheckerRejectsNeighbours) {
  // The check itself must fail for the values one unit off.
  const Extended tenth = kPowersOfTen[kPowerHalfSize].value;
  Extended below = tenth;
  --below.significand;
  Extended above = tenth;
  ++above.significand;
  // The stored significand times 10 is 2^67 + 2, a distance of 2 against a unit of 10. One step
  // down gives a distance of 8 and one step up 12; doubled, both exceed 10.
  EXPECT_FALSE(IsNearestExtended(-1, below));
  EXPECT_FALSE(IsNearestExtended(-1, above));
  Extended otherBinade = tenth;
  // Exponent -3 puts the lower end of the binade at 0.125, above 0.1, so the binade check rejects
  // it.
  ++otherBinade.exponent;
  EXPECT_FALSE(IsNearestExtended(-1, otherBinade));
}

}  // namespace
}  // namespace celljet::values
