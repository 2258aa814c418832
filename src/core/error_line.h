// The lines the program writes to the standard error: the line of an error,
// "celljet: PLACE: MESSAGE (error N)" ("celljet: MESSAGE (error N)" when
// there is no place), and a warning, "celljet: warning: NAME ...".  A place
// or a name comes from the command line or a file and may hold any byte: it
// is shown with its control characters escaped (Printable), so that nothing
// it holds drives the reader's terminal.  Every line ends with LF alone, on
// every system.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error_catalogue.h"
#include "core/printable.h"

namespace celljet {

// "celljet: PLACE: MESSAGE (error N)\n"; an empty place is left out.
inline std::string ErrorLine(std::string_view place, int number) {
  std::string line = "celljet: ";
  if (!place.empty()) line += Printable(place) + ": ";
  line += ErrorMessage(number);
  line += " (error " + std::to_string(number) + ")\n";
  return line;
}

// "celljet: warning: NAME" + `rest` + "\n": `rest` is the program's own text.
inline std::string WarningLine(std::string_view name, std::string_view rest) {
  return "celljet: warning: " + Printable(name) + std::string(rest) + "\n";
}

// The error line without a place, made without allocating: for the run that
// has no memory left to form a string.
class FixedErrorLine {
 public:
  explicit FixedErrorLine(int number) noexcept {
    Add("celljet: ");
    Add(ErrorMessage(number));
    Add(" (error ");
    char digits[12];
    std::size_t n = 0;
    const bool negative = number < 0;
    auto magnitude = static_cast<unsigned long long>(negative ? -static_cast<long long>(number) : number);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0 && n < sizeof digits);
    if (negative) Add("-");
    while (n > 0) Add(std::string_view(&digits[--n], 1));
    Add(")\n");
  }
  std::string_view View() const noexcept { return {text_, size_}; }

 private:
  void Add(std::string_view part) noexcept {
    const std::size_t n = std::min(part.size(), sizeof text_ - size_);
    std::copy_n(part.data(), n, text_ + size_);
    size_ += n;
  }
  char text_[128] = {};
  std::size_t size_ = 0;
};

}  // namespace celljet
