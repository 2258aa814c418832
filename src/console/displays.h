// The program's fixed displays: the progress line, the done message and the
// usage screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "core/int16.h"

namespace celljet::console {

// A fixed text of a display and where it starts (row and column, 1-based).
struct ShownText {
  int16_t row;
  int16_t column;
  std::string_view text;
};

inline constexpr ShownText kTitle{1, 1, "CELLJET     Version 1.1     July 15, 1989"};
// The progress line begins with this; the row number and the worksheet's
// name follow.
inline constexpr ShownText kProgress{10, 23, "Writing Row Number "};
inline constexpr ShownText kDone{14, 35, "All Done"};
// The usage screen's first line and the start of its example.
inline constexpr ShownText kUsageLead{7, 20, "Celljet was not used as designed."};
inline constexpr ShownText kUsageExample{22, 3, "Purely Theoretical Example: Celljet Test.txt L25 L17 L20 N10 "};

// The progress line of one worksheet, shown after every line read: the
// title, then "Writing Row Number ", the row number as ShowInteger spells
// it, " of ", the worksheet's base name and ".WK1".  What depends on the name
// only is composed once; a row number one above the last one shown is
// spelled by counting on in place.
class ProgressDisplay {
 public:
  explicit ProgressDisplay(std::string_view baseName);
  // The texts are views of the object's own line.
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // The display for row `rowNumber` (0-based; the number shown is one more,
  // wrapping like every 16-bit integer of the program).  Inline: it runs for
  // every line of the text.
  void Show(Console& console, int16_t rowNumber) {
    const int16_t number = WrapAdd(rowNumber, 1);
    if (number != number_) {
      // Mostly the last digit counts on; Spell does the rest.
      if (number_ > 0 && number == number_ + 1 && *lastDigit_ != '9') {
        ++*lastDigit_;
        number_ = number;
      } else {
        Spell(number);
      }
    }
    console.ShowLines(display_);
  }

 private:
  void Spell(int16_t number);
  void Compose(int16_t number);

  std::string name_;
  // The stream's bytes of the display: the title and the progress line, each
  // with its line end.  The lines' texts are views of it.
  std::string stream_;
  char* lastDigit_ = nullptr;  // of the number's text in stream_
  int16_t number_ = 0;         // the number stream_ shows
  std::array<std::string_view, 5> texts_{};
  std::array<DisplayLine, 2> lines_{};  // the title's, then the progress line's
  Display display_;
};

// Displays, built from the console operations.
void ShowProgress(Console& console, int16_t rowNumber, std::string_view baseName);
void ShowDone(Console& console);
void ShowUsageScreen(Console& console);

}  // namespace celljet::console
