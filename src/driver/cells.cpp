#include "driver/cells.h"

#include <bit>

#include "core/ascii.h"
#include "core/byte_words.h"
#include "core/error_catalogue.h"
#include "values/numeric_value.h"

namespace celljet::driver {
namespace {

// The count of blanks `field` starts with; the first eight characters of a
// field that long are looked at as one word.
std::size_t LeadingBlanks(std::string_view field) {
  std::size_t blanks = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (field.size() >= 8) {
      const uint64_t others = words::Load(field.data()) ^ (words::kOnes * ' ');  // zero bytes: the blanks
      if (others != 0) return static_cast<std::size_t>(std::countr_zero(others) / 8);
      blanks = 8;
    }
  }
  while (blanks < field.size() && field[blanks] == ' ') ++blanks;
  return blanks;
}

}  // namespace

// The commonest label, a short one that starts with a non-blank and that
// the writer takes in line, is written here; it leaves what LabelSlowly
// leaves (the text is emptied after the write).  Any other field is
// LabelSlowly's from the start.
template <bool kHasWidth>
void Cells::Label(ConversionState& s, int16_t column, int16_t width, std::string_view field) {
  if (!field.empty() && field.size() <= worksheet::record_bytes::kShortText && field[0] != ' ' &&
      s.writer->WriteLabelCellQuickly<kHasWidth>(s.rowNumber, column, field)) {
    s.site = sites::kLabelWrite;
    return;
  }
  LabelSlowly(s, column, width, field);
}
template void Cells::Label<false>(ConversionState& s, int16_t column, int16_t width, std::string_view field);
template void Cells::Label<true>(ConversionState& s, int16_t column, int16_t width, std::string_view field);

void Cells::LabelSlowly(ConversionState& s, int16_t column, int16_t width, std::string_view field) {
  // Not blank once its trailing blanks are removed: it holds a non-blank.
  if (field.find_first_not_of(' ') == std::string_view::npos) return;
  s.site = sites::kLabelWrite;
  // A long label, or one after blanks, may still go without the general
  // write.
  std::string_view text = field;
  if (!s.writer->WriteLabelCellQuickly(s.rowNumber, column, text)) {
    s.writer->WriteLabelCell(s.rowNumber, column, width, text);
  }
}

// The commonest field is written here in line: once the trap is
// FinishWorksheet (setting it again does nothing) and the format byte is
// known (computing it again raises nothing), a plain number (whose value
// the shortcut gives as NumericValue would, raising nothing) in a column
// that has its width record, when its record fits the buffer.  Nothing on
// this way can fail, and it leaves what the general way leaves.  Any other
// field takes NumberFieldSlowly from the start.
template <bool kHasWidth>
void Cells::NumberField(ConversionState& s, int16_t widthIndex, int16_t width, std::string_view field,
                        NumberFormat& format) {
  const std::size_t blanks = LeadingBlanks(field);
  double value;
  if (s.errors.activeTrap == Trap::kFinishWorksheet && format.byte >= 0 &&
      values::PlainFieldValue(field, blanks, value) &&
      s.writer->WriteNumberCellQuickly<kHasWidth>(s.rowNumber, widthIndex, static_cast<uint8_t>(format.byte), value)) {
    s.site = sites::kNumberWrite;
    return;
  }
  NumberFieldSlowly(s, widthIndex, width, field, format);
}
template void Cells::NumberField<false>(ConversionState& s, int16_t widthIndex, int16_t width, std::string_view field,
                                        NumberFormat& format);
template void Cells::NumberField<true>(ConversionState& s, int16_t widthIndex, int16_t width, std::string_view field,
                                       NumberFormat& format);

void Cells::NumberFieldSlowly(ConversionState& s, int16_t widthIndex, int16_t width, std::string_view field,
                              NumberFormat& format) {
  const std::size_t firstNonBlank = field.find_first_not_of(' ');
  const std::string_view numberText =
      firstNonBlank == std::string_view::npos ? std::string_view{} : field.substr(firstNonBlank);
  int firstCode = numberText.empty() ? '0' : static_cast<unsigned char>(numberText[0]);

  s.errors.SetTrap(Trap::kFinishWorksheet, s.writer);

  if (firstCode == '-') {
    if (numberText.size() < 2) RaiseError(err::kIllegalFunctionCall, sites::kLoneMinus);
    firstCode = static_cast<unsigned char>(numberText[1]);
  }

  if (IsAsciiDigit(firstCode)) {
    s.site = sites::kNumberValue;
    const double value = values::NumericValue(field);
    s.site = sites::kNumberWrite;
    if (format.byte < 0) format.byte = worksheet::FormatByte(format.text);
    s.writer->WriteNumberCell(s.rowNumber, widthIndex, width, static_cast<uint8_t>(format.byte), value, numberText);
  } else {
    Fallback(s, widthIndex, width, field);
  }
}

// A number field that holds no number: a label cell with the field's text.
void Cells::Fallback(ConversionState& s, int16_t widthIndex, int16_t width, std::string_view field) {
  s.site = sites::kFallbackWrite;
  std::string_view text = field;
  s.writer->WriteLabelCell(s.rowNumber, widthIndex, width, text);
}

}  // namespace celljet::driver
