// The cells of a field, once the walk (or the line plan) has cut it: a label
// cell, a number cell, and the label cell of a number field that holds no
// number.  The commonest cells are written in line by the writer's quick
// writes; every other field takes the general way from the start.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/conversion_state.h"
#include "worksheet/record_writer.h"

namespace celljet::driver {

// A number specification's format text and its format byte once it has been
// computed (-1 before): a pure result of the text, computed where the writer
// would compute it, so that its error comes at the same point.  One argument
// for the two, so that a number cell's arguments all go in registers.
struct NumberFormat {
  std::string_view text;
  int byte = -1;
};

// The cells hold nothing of their own: each takes the conversion state it
// writes from (the row, the worksheet, the trap) and leaves its work fields
// and site there, as its first argument, so that a cell of the line plan's
// replay costs no more than a call.  The worksheet is open before the first
// cell.
class Cells {
 public:
  Cells() = delete;

  // The cell of a label field and of a number field, in row rowNumber, at
  // the worksheet column `column` (widthIndex of a number), with the width
  // the column gets.  kHasWidth: the column is known to have its width
  // record.
  template <bool kHasWidth = false>
  static void Label(ConversionState& s, int16_t column, int16_t width, std::string_view field);
  template <bool kHasWidth = false>
  static void NumberField(ConversionState& s, int16_t widthIndex, int16_t width, std::string_view field,
                          NumberFormat& format);

 private:
  // The general ways of the two, and NumberField's label cell for a field
  // that holds no number.
  [[gnu::noinline]] static void LabelSlowly(ConversionState& s, int16_t column, int16_t width,
                                            std::string_view field);
  [[gnu::noinline]] static void NumberFieldSlowly(ConversionState& s, int16_t widthIndex, int16_t width,
                                                  std::string_view field, NumberFormat& format);
  [[gnu::noinline]] static void Fallback(ConversionState& s, int16_t widthIndex, int16_t width,
                                         std::string_view field);
};

extern template void Cells::Label<false>(ConversionState& s, int16_t column, int16_t width, std::string_view field);
extern template void Cells::Label<true>(ConversionState& s, int16_t column, int16_t width, std::string_view field);
extern template void Cells::NumberField<false>(ConversionState& s, int16_t widthIndex, int16_t width,
                                               std::string_view field, NumberFormat& format);
extern template void Cells::NumberField<true>(ConversionState& s, int16_t widthIndex, int16_t width,
                                              std::string_view field, NumberFormat& format);

}  // namespace celljet::driver
