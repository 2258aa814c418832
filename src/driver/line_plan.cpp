// Lines longer than the command tail: the walk through the specification
// list that the first such line took, noted here and replayed by the row
// loop (ReplayLine, in line there).  The cells of a field are here too, for
// the walk and the replay alike.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/ascii.h"
#include "core/byte_words.h"
#include "driver/program.h"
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

// Once every column of the plan has its width record, the replay writes
// the cells without that test.  A record is only ever added, so the columns
// are looked at again only after the writer has added one.
void Program::NoteColumnWidths() {
  const int written = writer_->ColumnWidthsWritten();
  if (written == plan_.widthsSeen) return;
  plan_.widthsSeen = written;
  plan_.columnsHaveWidth = std::all_of(plan_.specs.begin(), plan_.specs.end(),
                                       [this](const PlannedSpec& spec) { return writer_->HasColumnWidth(spec.column); });
}

void Program::PlanSpec(bool number, int16_t column, int16_t width, std::string_view format) {
  // Field() has raised for a width below 0 or a start before the line.
  const auto start = static_cast<std::size_t>(state_.fieldStart) - 1;
  plan_.specs.push_back({number, column, width, start, NumberFormat{format}});
  plan_.reach = std::max(plan_.reach, start + static_cast<std::size_t>(width));
}

// The commonest label, a short one that starts with a non-blank and that
// the writer takes in line, is written here; it leaves what LabelCellSlowly
// leaves (the text is emptied after the write).  Any other field is
// LabelCellSlowly's from the start.
template <bool kHasWidth>
void Program::LabelCell(int16_t column, int16_t width, std::string_view field) {
  auto& s = state_;
  if (!field.empty() && field.size() <= worksheet::record_bytes::kShortText && field[0] != ' ' &&
      writer_->WriteLabelCellQuickly<kHasWidth>(s.rowNumber, column, field)) {
    s.labelWidth = width;
    s.labelText = {};
    At(sites::kLabelWrite);
    return;
  }
  LabelCellSlowly(column, width, field);
}
template void Program::LabelCell<false>(int16_t column, int16_t width, std::string_view field);
template void Program::LabelCell<true>(int16_t column, int16_t width, std::string_view field);

void Program::LabelCellSlowly(int16_t column, int16_t width, std::string_view field) {
  auto& s = state_;
  // Not blank once its trailing blanks are removed: it holds a non-blank.
  if (field.find_first_not_of(' ') == std::string_view::npos) return;
  s.labelWidth = width;
  s.labelText = field;
  At(sites::kLabelWrite);
  // A long label, or one after blanks, may still go without the general
  // write.
  if (!writer_->WriteLabelCellQuickly(s.rowNumber, column, s.labelText)) {
    writer_->WriteLabelCell(s.rowNumber, column, s.labelWidth, s.labelText);
  }
  s.labelText = {};
}

// The commonest field is written here in line: once the trap is
// FinishWorksheet (setting it again does nothing) and the format byte is
// known (computing it again raises nothing), a plain number (whose value
// the shortcut gives as NumericValue would, raising nothing) in a column
// that has its width record, when its record fits the buffer.  Nothing on
// this way can fail: it sets numberText and firstCode as the general way
// does first, and leaves what that way leaves.  Any other field takes
// NumberFieldCellSlowly from the start.
template <bool kHasWidth>
void Program::NumberFieldCell(int16_t widthIndex, int16_t width, std::string_view field, NumberFormat& format) {
  auto& s = state_;
  const std::size_t blanks = LeadingBlanks(field);
  s.numberText = std::string_view(field.data() + blanks, field.size() - blanks);
  s.firstCode = s.numberText.empty() ? '0' : static_cast<unsigned char>(s.numberText[0]);
  double value;
  if (errors_.activeTrap == Trap::kFinishWorksheet && format.byte >= 0 && values::PlainFieldValue(field, blanks, value) &&
      writer_->WriteNumberCellQuickly<kHasWidth>(s.rowNumber, widthIndex, static_cast<uint8_t>(format.byte), value)) {
    s.numberWidth = width;
    s.cellValue = value;
    At(sites::kNumberWrite);
    return;
  }
  NumberFieldCellSlowly(widthIndex, width, field, format);
}
template void Program::NumberFieldCell<false>(int16_t widthIndex, int16_t width, std::string_view field,
                                              NumberFormat& format);
template void Program::NumberFieldCell<true>(int16_t widthIndex, int16_t width, std::string_view field,
                                             NumberFormat& format);

void Program::NumberFieldCellSlowly(int16_t widthIndex, int16_t width, std::string_view field, NumberFormat& format) {
  auto& s = state_;
  const std::size_t firstNonBlank = field.find_first_not_of(' ');
  s.numberText = firstNonBlank == std::string_view::npos ? std::string_view{} : field.substr(firstNonBlank);
  s.firstCode = s.numberText.empty() ? '0' : static_cast<unsigned char>(s.numberText[0]);

  SetErrorTrap(Trap::kFinishWorksheet);

  if (s.firstCode == '-') {
    if (s.numberText.size() < 2) RaiseError(err::kIllegalFunctionCall, sites::kLoneMinus);
    s.firstCode = static_cast<unsigned char>(s.numberText[1]);
  }

  if (IsAsciiDigit(s.firstCode)) {
    s.numberWidth = width;
    At(sites::kNumberValue);
    s.cellValue = values::NumericValue(field);
    At(sites::kNumberWrite);
    if (format.byte < 0) format.byte = worksheet::FormatByte(format.text);
    writer_->WriteNumberCell(s.rowNumber, widthIndex, s.numberWidth, static_cast<uint8_t>(format.byte), s.cellValue,
                             s.numberText);
  } else {
    FallbackCell(widthIndex, width, field);
  }
}

// A number field that holds no number: a label cell with the field's text.
void Program::FallbackCell(int16_t widthIndex, int16_t width, std::string_view field) {
  auto& s = state_;
  s.fallbackWidth = width;
  s.fallbackText = field;
  At(sites::kFallbackWrite);
  writer_->WriteLabelCell(s.rowNumber, widthIndex, s.fallbackWidth, s.fallbackText);
  s.fallbackText = {};
}

}  // namespace celljet::driver
