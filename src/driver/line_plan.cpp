#include "driver/line_plan.h"

#include <algorithm>

namespace celljet::driver {

void LinePlan::StartRecording() {
  recording_ = true;
  specs_.clear();
  reach_ = 0;
  columnsHaveWidth_ = false;
  widthsSeen_ = -1;
  specs_.reserve(kSpecTableSize);
}

void LinePlan::Note(bool number, int16_t column, int16_t width, std::string_view format) {
  // The field's cut has raised for a width below 0 or a start before the
  // line.
  const auto start = static_cast<std::size_t>(s_.fieldStart) - 1;
  specs_.push_back({number, column, width, start, NumberFormat{format}});
  reach_ = std::max(reach_, start + static_cast<std::size_t>(width));
}

void LinePlan::FinishRecording() {
  lastSite_ = s_.site;
  recording_ = false;
  ready_ = true;
}

// Once every column of the plan has its width record, the replay writes
// the cells without that test.  A record is only ever added, so the columns
// are looked at again only after the writer has added one.
void LinePlan::NoteColumnWidths() {
  const int written = s_.writer->ColumnWidthsWritten();
  if (written == widthsSeen_) return;
  widthsSeen_ = written;
  columnsHaveWidth_ = std::all_of(specs_.begin(), specs_.end(),
                                  [this](const PlannedSpec& spec) { return s_.writer->HasColumnWidth(spec.column); });
}

}  // namespace celljet::driver
