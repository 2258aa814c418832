// How ShowInteger spells a number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace celljet::console {

// The text of ShowInteger: sign place, digits, one blank.  Held in place, so
// that showing a number needs no string of its own.
class IntegerText {
 public:
  explicit IntegerText(int16_t value) {
    static constexpr std::string_view kPairs =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    const int wide = value;
    auto magnitude = static_cast<unsigned>(wide < 0 ? -wide : wide);
    start_ = chars_.size();
    chars_[--start_] = ' ';
    while (magnitude >= 100u) {
      const unsigned pair = 2u * (magnitude % 100u);
      magnitude /= 100u;
      chars_[--start_] = kPairs[pair + 1u];
      chars_[--start_] = kPairs[pair];
    }
    if (magnitude >= 10u) {
      chars_[--start_] = kPairs[2u * magnitude + 1u];
      chars_[--start_] = kPairs[2u * magnitude];
    } else {
      chars_[--start_] = static_cast<char>('0' + magnitude);
    }
    chars_[--start_] = wide < 0 ? '-' : ' ';
  }
  std::string_view View() const { return {chars_.data() + start_, chars_.size() - start_}; }

 private:
  std::array<char, 7> chars_{};  // "-32768 " is the longest
  std::size_t start_ = 0;
};

}  // namespace celljet::console
