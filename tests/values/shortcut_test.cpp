// The shortcuts of the conversion (plain decimals, whole values) against the
// general procedures they stand in for: the same value bit for bit and the
// same error, on every text and value of the shortcut's domain that can be
// enumerated, on random ones beyond, and on texts just outside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "core/error_catalogue.h"
#include "values/numeric_value.h"
#include "tests/support/raise.h"

namespace celljet::values {
namespace {

// A result or the catalogue number raised instead (the value's bits when
// none was).
struct Outcome {
  int16_t error = 0;
  uint64_t bits = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

template <typename Result>
Outcome OutcomeOf(const std::function<Result()>& call) {
  const auto r = test_support::ValueOrErrorOf(call);
  if (r.error != 0) return Outcome{r.error, 0};
  if constexpr (std::is_same_v<Result, double>) {
    return Outcome{0, std::bit_cast<uint64_t>(r.value)};
  } else {
    return Outcome{0, static_cast<uint64_t>(static_cast<uint16_t>(r.value))};
  }
}

std::string Shown(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\t') shown += "\\t";
    else if (c == '\r') shown += "\\r";
    else if (c == '\n') shown += "\\n";
    else shown += c;
  }
  return shown;
}

// Counts mismatches (reporting the first few) so that a million texts stay
// fast when they all agree.
class Comparison {
 public:
  void Text(std::string_view text) {
    const Outcome fast = OutcomeOf<double>([&] { return NumericValue(text); });
    const Outcome general = OutcomeOf<double>([&] { return detail::NumericValueGeneral(text); });
    if (fast != general) Report(testing::Message() << "NumericValue <" << Shown(text) << ">", fast, general);
    Field(text, general);
  }
  // The driver's shortcut for a number field: where it gives a value, the
  // general conversion gives the same and raises nothing.
  void Field(std::string_view text, const Outcome& general) {
    const std::size_t blanks = std::min(text.find_first_not_of(' '), text.size());
    double value = 0;
    if (!PlainFieldValue(text, blanks, value)) return;
    ++plainFields_;
    const Outcome plain{0, std::bit_cast<uint64_t>(value)};
    if (plain != general) Report(testing::Message() << "PlainFieldValue <" << Shown(text) << ">", plain, general);
  }
  // Texts PlainFieldValue gave a value for.
  int PlainFields() const { return plainFields_; }
  void Advance(int16_t position, std::string_view text) {
    const Outcome fast = OutcomeOf<int16_t>([&] { return AdvancePosition(position, text); });
    const Outcome general =
        OutcomeOf<int16_t>([&] { return detail::AdvancePositionGeneral(position, text); });
    if (fast != general) {
      Report(testing::Message() << "AdvancePosition " << position << " <" << Shown(text) << ">", fast, general);
    }
  }
  void Round(double x) {
    const Outcome fast = OutcomeOf<int16_t>([&] { return RoundToInteger(x); });
    const Outcome general = OutcomeOf<int16_t>([&] { return detail::RoundToIntegerGeneral(x); });
    if (fast != general) Report(testing::Message() << "RoundToInteger " << x, fast, general);
  }
  void RoundSum(int16_t addend, double x) {
    const Outcome fast = OutcomeOf<int16_t>([&] { return RoundSumToInteger(addend, x); });
    const Outcome general =
        OutcomeOf<int16_t>([&] { return detail::RoundSumToIntegerGeneral(addend, x); });
    if (fast != general) {
      Report(testing::Message() << "RoundSumToInteger " << addend << " + " << x, fast, general);
    }
  }
  ~Comparison() { EXPECT_EQ(mismatches_, 0) << "mismatches in total"; }

 private:
  void Report(const testing::Message& what, const Outcome& fast, const Outcome& general) {
    if (++mismatches_ <= 10) {
      ADD_FAILURE() << what << ": shortcut error " << fast.error << " bits " << std::hex << fast.bits
                    << ", general error " << std::dec << general.error << " bits " << std::hex
                    << general.bits;
    }
  }
  int mismatches_ = 0;
  int plainFields_ = 0;
};

// Every digit string of one to four digits, with a sign or blank before and
// up to two blanks after, whole and with the point at every place.
TEST(Shortcut, EveryShortDigitString) {
  Comparison compare;
  const std::string_view before[] = {"", "-", "+", " ", "\t- "};
  const std::string_view after[] = {"", " ", "  ", "\r"};
  for (int length = 1; length <= 4; ++length) {
    int limit = 1;
    for (int i = 0; i < length; ++i) limit *= 10;
    for (int n = 0; n < limit; ++n) {
      std::string digits = std::to_string(n);
      digits.insert(0, static_cast<size_t>(length) - digits.size(), '0');
      for (size_t point = 0; point <= digits.size() + 1; ++point) {
        std::string body = digits;
        if (point <= digits.size()) body.insert(point, 1, '.');
        for (const std::string_view b : before) {
          for (const std::string_view a : after) compare.Text(std::string(b) + body + std::string(a));
        }
      }
    }
  }
}

// Every whole number below 10^6 and every one with one or two decimals: the
// widths and the usual number fields.
TEST(Shortcut, EveryNumberBelowAMillion) {
  Comparison compare;
  for (int n = 0; n < 1000000; ++n) {
    const std::string digits = std::to_string(n);
    compare.Text(digits);
    for (size_t decimals = 1; decimals <= 2 && decimals < digits.size(); ++decimals) {
      std::string text = digits;
      text.insert(text.size() - decimals, 1, '.');
      compare.Text(text);
    }
  }
}

// Number fields as a column-aligned file holds them: every number below
// 10^5 with none, one or two decimals, right-aligned behind up to three
// blanks, with and without a minus and a blank after it; then random ones of
// up to 15 digits and a text longer than one scan behind its blanks.
TEST(Shortcut, RightAlignedFields) {
  Comparison compare;
  for (int n = 0; n < 100000; ++n) {
    const std::string digits = std::to_string(n);
    for (size_t decimals = 0; decimals <= 2 && decimals < digits.size(); ++decimals) {
      std::string text = digits;
      if (decimals != 0) text.insert(text.size() - decimals, 1, '.');
      const auto blanks = static_cast<size_t>(n % 4);
      compare.Text(std::string(blanks, ' ') + text);
      if (n % 7 == 0) compare.Text(std::string(blanks, ' ') + "-" + text);
      if (n % 11 == 0) compare.Text(std::string(blanks, ' ') + text + " ");
    }
  }
  std::mt19937_64 random(1989);
  for (int i = 0; i < 200000; ++i) {
    std::string text(random() % 6, ' ');
    const int length = 1 + static_cast<int>(random() % 16);
    for (int d = 0; d < length; ++d) text += static_cast<char>('0' + random() % 10);
    const auto decimals = static_cast<size_t>(random() % 4);
    if (decimals < static_cast<size_t>(length)) text.insert(text.size() - decimals, 1, '.');
    compare.Text(text);
  }
  compare.Text(std::string(300, ' ') + "12.5");
  compare.Text(std::string(10, ' ') + std::string(250, '0') + "1.25");
}

// Texts of 8 to 12 characters, the number fields that are read eight bytes
// at a time: blanks, then digits with points anywhere (none, one, two),
// signs, letters and blanks mixed in, in every position of the last eight.
TEST(Shortcut, EightByteFields) {
  Comparison compare;
  std::mt19937_64 random(88);
  const std::string_view odd = " .-+eE%x\t";
  for (int i = 0; i < 400000; ++i) {
    const auto size = static_cast<size_t>(8 + random() % 5);
    const auto blanks = static_cast<size_t>(random() % (size + 1));
    std::string text(blanks, ' ');
    while (text.size() < size) text += static_cast<char>('0' + random() % 10);
    const int points = static_cast<int>(random() % 4);
    for (int k = 0; k < points && k < 2 && blanks < size; ++k) text[blanks + random() % (size - blanks)] = '.';
    if (random() % 4 == 0) text[random() % size] = odd[random() % odd.size()];
    compare.Text(text);
  }
  // Every place of one point in eight digits behind every count of blanks.
  for (size_t blanks = 0; blanks <= 4; ++blanks) {
    for (size_t point = 0; point <= 8; ++point) {
      std::string text = std::string(blanks, ' ') + "98765432";
      if (point < 8) text[blanks + point] = '.';
      compare.Text(text);
      compare.Text(text.substr(0, text.size() - 1));
    }
  }
}

// Every field of one to eight characters, and of nine behind a blank, made
// of blanks, digits, points and the characters next to them in code order:
// PlainFieldValue gives a value exactly for the plain ones (blanks, then
// digits with at most one point and two decimals after it to the end), and
// that value is the general conversion's.
TEST(Shortcut, EveryShortFieldShape) {
  Comparison compare;
  const std::string_view alphabet = " 07./:";
  const auto isPlain = [](std::string_view text) {
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos) return false;
    std::size_t before = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++before;
    if (before == 0) return false;
    if (i < text.size() && text[i] == '.') {
      std::size_t after = 0;
      ++i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++after;
      if (after > 2) return false;
    }
    // Eight characters and more are read as one word, on a little-endian
    // machine only.
    return i == text.size() && detail::kDivisionRoundsOnce &&
           (text.size() < 8 || std::endian::native == std::endian::little);
  };
  int plainEights = 0;
  int plainFields = 0;
  int wrongDomain = 0;
  for (std::size_t size = 1; size <= 8; ++size) {
    int count = 1;
    for (std::size_t i = 0; i < size; ++i) count *= 6;
    std::string text(size, ' ');
    for (int code = 0; code < count; ++code) {
      int rest = code;
      for (char& c : text) {
        c = alphabet[static_cast<std::size_t>(rest % 6)];
        rest /= 6;
      }
      if (size == 8 && isPlain(text)) ++plainEights;
      for (const std::string& field : {text, " " + text}) {
        double value = 0;
        const std::size_t blanks = std::min(field.find_first_not_of(' '), field.size());
        const bool taken = PlainFieldValue(field, blanks, value);
        if (taken != isPlain(field) && ++wrongDomain <= 10) {
          ADD_FAILURE() << "taken " << taken << ": <" << field << ">";
        }
        if (taken) {
          ++plainFields;
          compare.Field(field, OutcomeOf<double>([&] { return detail::NumericValueGeneral(field); }));
        }
      }
    }
  }
  EXPECT_EQ(wrongDomain, 0);
  EXPECT_EQ(compare.PlainFields(), plainFields);
  // Numbers of L = 1..8 characters of the digits 0 and 7 behind 8 - L
  // blanks: 2^L without a point, and 2^(L-1) with one for each of the 0, 1
  // or 2 decimals that leave a digit before it.
  if constexpr (std::endian::native == std::endian::little && detail::kDivisionRoundsOnce) {
    EXPECT_EQ(plainEights, 510 + 2 + 2 * 4 + 3 * (8 + 16 + 32 + 64 + 128));
  }
}

// Random texts: up to 15 digits with 0..3 decimals and ignored characters
// anywhere (the shortcut's domain and just past it), then arbitrary strings
// of the characters the grammar gives a meaning to.
TEST(Shortcut, RandomTexts) {
  Comparison compare;
  std::mt19937_64 random(20240611);
  const std::string_view ignored = " \t\r\n";
  for (int i = 0; i < 300000; ++i) {
    const int length = 1 + static_cast<int>(random() % 16);
    std::string text;
    if (random() % 4 == 0) text += (random() % 2) ? '-' : '+';
    for (int d = 0; d < length; ++d) {
      text += static_cast<char>('0' + random() % 10);
      if (random() % 8 == 0) text += ignored[random() % ignored.size()];
    }
    const auto decimals = static_cast<size_t>(random() % 5);
    if (decimals < 4 && decimals <= text.size()) text.insert(text.size() - decimals, 1, '.');
    if (random() % 3 == 0) text += ' ';
    compare.Text(text);
  }
  const std::string_view alphabet = "0123456789 .\t\r\n+-E%&Hx";
  for (int i = 0; i < 300000; ++i) {
    const auto length = static_cast<size_t>(random() % 20);
    std::string text;
    for (size_t c = 0; c < length; ++c) text += alphabet[random() % alphabet.size()];
    compare.Text(text);
  }
}

// Texts at the edges: the digit limit, type marks, a second sign, a long
// text past one scan.
TEST(Shortcut, EdgesOfTheDomain) {
  Comparison compare;
  const std::string_view texts[] = {
      "999999999999999", "9999999999999999", "999999999999999.9", "99999999999999.99",
      "000000000000000000025", "12%", "40000%", "12&", "1 2", "+-5", "5-", "-", "-0", "-0.00",
      ".", "-.", "1.", ".5", "..5", "1.2.3", "25 x", "1e2", "1d2", "&H10", " &O17", "\r&10",
      "2.5", "0.125", "1234.50", "   1234.50", "0.05", "-3.5",
  };
  for (const std::string_view text : texts) compare.Text(text);
  compare.Text(std::string(300, ' ') + "7");
  compare.Text(std::string(254, ' ') + "7");
  compare.Text(std::string(255, ' ') + "7");
  compare.Text("7" + std::string(300, ' ') + "8");
}

// Every position with the width texts of a column specification, whole and
// fractional, small and past the 16-bit range.
TEST(Shortcut, AdvanceFromEveryPosition) {
  Comparison compare;
  const std::string_view widths[] = {"0",    "1",     "5",     "25 ",      "17 ",  "-3",
                                     "1 2",  "32767", "65535", "2.5",      "0.5",  "-0.5",
                                     "1.25", "",      "12%",   "99999999999999"};
  for (int position = -32768; position <= 32767; ++position) {
    for (const std::string_view width : widths) compare.Advance(static_cast<int16_t>(position), width);
  }
}

// Whole values, halves and values around the ends of the 16-bit and 32-bit
// ranges, alone and added to every addend from a spread of them.
TEST(Shortcut, RoundingWholeValues) {
  Comparison compare;
  const double inf = std::numeric_limits<double>::infinity();
  for (int n = -70000; n <= 70000; ++n) {
    compare.Round(n);
    compare.Round(n + 0.5);
    compare.Round(std::nextafter(static_cast<double>(n), inf));
  }
  const double specials[] = {-0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                             2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0,
                             4294967296.0, 1e300, -1e-300, 32767.5, -32768.5, 32766.5};
  for (const double x : specials) compare.Round(x);
  for (int addend = -32768; addend <= 32767; addend += 257) {
    for (const double x : specials) compare.RoundSum(static_cast<int16_t>(addend), x);
    for (int n = -70000; n <= 70000; n += 997) {
      compare.RoundSum(static_cast<int16_t>(addend), n);
      compare.RoundSum(static_cast<int16_t>(addend), n + 0.5);
    }
  }
}

}  // namespace
}  // namespace celljet::values
