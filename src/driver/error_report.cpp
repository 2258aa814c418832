#include "driver/error_report.h"

#include <string>

#include "core/error_catalogue.h"
#include "worksheet/record_writer.h"

namespace celljet::driver {

namespace {

// A name as the standard-error line shows it: on one line, so control
// characters (a name may hold any byte but the blank) become "?".
std::string Printable(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7F) c = '?';
  }
  return shown;
}

}  // namespace

void ErrorReport::Note(const RunError& error) {
  if (firstError_ != 0) return;
  firstError_ = error.number;
  firstPlace_ = PlaceOf(error);
}

// A failure of the worksheet file itself (opening, a write, closing) names
// the worksheet wherever in the run it comes up; any other error names what
// the run was working on.
std::string ErrorReport::PlaceOf(const RunError& error) const {
  if (subject_ == Subject::kWorksheet || worksheet::sites::IsFileFailure(error.site)) return Printable(sheetName_);
  switch (subject_) {
    case Subject::kTextFile: return Printable(textName_);
    case Subject::kLine: return Printable(textName_) + ":" + std::to_string(lineNumber_);
    case Subject::kCommandTail:
    case Subject::kWorksheet: break;
  }
  return {};
}

std::string ErrorReport::StandardErrorText() const {
  std::string text;
  if (survey_.LfWithoutCr()) {
    text += "celljet: warning: " + Printable(textName_) + " has no CR line ends; it was read as one line\n";
  }
  if (survey_.Utf8()) {
    text += "celljet: warning: " + Printable(textName_) +
            " holds UTF-8 text; field widths count bytes, not characters\n";
  }
  if (firstError_ != 0) {
    text += "celljet: ";
    if (!firstPlace_.empty()) text += firstPlace_ + ": ";
    text += ErrorMessage(firstError_);
    text += " (error " + std::to_string(firstError_) + ")\n";
  }
  return text;
}

}  // namespace celljet::driver
