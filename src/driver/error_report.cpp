#include "driver/error_report.h"

#include <string>

#include "core/error_line.h"
#include "worksheet/record_writer.h"

namespace celljet::driver {

void ErrorReport::Note(const RunError& error) {
  if (firstError_ != 0) return;
  firstError_ = error.number;
  firstPlace_ = PlaceOf(error);
}

// A failure of the worksheet file itself (opening, a write, closing) names
// the worksheet wherever in the run it comes up; any other error names what
// the run was working on.  The place is kept as it stands: ErrorLine shows
// its control characters escaped.
std::string ErrorReport::PlaceOf(const RunError& error) const {
  if (subject_ == Subject::kWorksheet || worksheet::sites::IsFileFailure(error.site)) return sheetName_;
  switch (subject_) {
    case Subject::kTextFile: return textName_;
    case Subject::kLine: return textName_ + ":" + std::to_string(lineNumber_);
    case Subject::kCommandTail:
    case Subject::kWorksheet: break;
  }
  return {};
}

std::string SurveyWarnings(std::string_view name, const input::TextSurvey& survey) {
  std::string text;
  switch (survey.ByteOrderMark()) {
    case input::TextSurvey::Mark::kUtf16:
      text += WarningLine(name,
                          " is UTF-16 text (it begins with a byte-order mark) and was read byte by byte:"
                          " convert it to the code page first");
      break;
    case input::TextSurvey::Mark::kUtf8:
      text += WarningLine(name,
                          " begins with a UTF-8 byte-order mark, read as 3 bytes of its first line:"
                          " drop the mark or convert the file to the code page first");
      break;
    case input::TextSurvey::Mark::kNone: break;
  }
  if (survey.LfWithoutCr()) text += WarningLine(name, " has no CR line ends; it was read as one line");
  if (survey.Utf8()) text += WarningLine(name, " holds UTF-8 text; field widths count bytes, not characters");
  return text;
}

std::string ErrorReport::StandardErrorText() const {
  std::string text = SurveyWarnings(textName_, survey_);
  if (firstError_ != 0) text += ErrorLine(firstPlace_, firstError_);
  return text;
}

}  // namespace celljet::driver
