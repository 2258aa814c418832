// Lines longer than the command tail: the walk through the specification
// list that the first such line took, noted and replayed.
#include "driver/program.h"

namespace celljet::driver {

// A line longer than the command tail is never lengthened (every
// specification's letter lies inside the tail), and a label's width scan
// always ends at a blank of the tail or runs past the tail's end, whatever
// the length.  Past 32765 characters the run past the end would move the
// cursor beyond 32767.
bool Program::FitsLinePlan() const {
  const std::size_t length = state_.inputLine.size();
  return length > state_.commandTail.size() && length <= 32765;
}

// The line's cells, by the plan the first line that fits it noted.
Program::Step Program::ReplayLine() {
  auto& s = state_;
  const std::string_view line = s.inputLine;
  ++plan_.replayed;
  for (PlannedSpec& spec : plan_.specs) {
    s.fieldStart = spec.fieldStart;
    const auto start = static_cast<std::size_t>(spec.fieldStart) - 1;
    const std::string_view field =
        start >= line.size() ? std::string_view{} : line.substr(start, static_cast<std::size_t>(spec.width));
    if (spec.number) {
      s.columnNumber = spec.formatColumn;
      s.widthIndex = spec.column;
      NumberFieldCell(spec.column, spec.width, field, spec.format, spec.formatByte);
    } else {
      s.columnNumber = spec.column;
      LabelCell(spec.column, spec.width, field);
    }
  }
  // The walk leaves the last specification's work texts; a replayed line
  // left them as the one before it, unless a walked line came between.
  if (!plan_.tableLeft) {
    ClearSpecTable();
    for (int i = 0; i < plan_.filledCount; ++i) {
      SpecText(plan_.filledSpecs[static_cast<std::size_t>(i)]) = plan_.filledTexts[static_cast<std::size_t>(i)];
    }
    plan_.tableLeft = true;
  }
  s.fieldStart = plan_.lastFieldStart;
  s.columnNumber = plan_.lastColumn;
  At(plan_.lastSite);
  return Step::kNextRow;
}

}  // namespace celljet::driver
