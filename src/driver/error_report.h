// The error report of a run: what it works on (the command tail, the text
// file, a line of it, the worksheet), the first error raised and where, and
// the standard-error text made of them and of the warnings about the text
// file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/run_error.h"
#include "input/text_survey.h"

namespace celljet::driver {

// The warnings about the bytes read from the text file `name`, one
// standard-error line each: a byte-order mark, LF without CR, UTF-8 text.
std::string SurveyWarnings(std::string_view name, const input::TextSurvey& survey);

class ErrorReport {
 public:
  // What the run works on, for the place the standard-error line names.
  enum class Subject { kCommandTail, kTextFile, kLine, kWorksheet };

  void WorkOn(Subject subject) { subject_ = subject; }
  void NameTextFile(std::string_view typedName) { textName_ = typedName; }
  void NameWorksheet(std::string path) { sheetName_ = std::move(path); }
  // The next line is being read (or converted).
  void NextLine() { ++lineNumber_; }
  // The survey of the text file's bytes behind the warnings, filled by the
  // line reader.
  input::TextSurvey& Survey() { return survey_; }

  // A raised error: the first one is kept, with the place it names.
  void Note(const RunError& error);
  // Catalogue number of the first error raised, 0 for none.
  int16_t FirstError() const { return firstError_; }

  // What goes to the standard error after all screen work: the warnings
  // about the text file, then the line of the first error, such as
  // "celljet: data.txt:3: Overflow (error 6)".  Empty for a clean run.
  std::string StandardErrorText() const;

 private:
  std::string PlaceOf(const RunError& error) const;

  Subject subject_ = Subject::kCommandTail;
  int32_t lineNumber_ = 0;  // 1-based number of the line being read or converted; does not wrap
  std::string textName_;    // the text file's name as typed
  std::string sheetName_;   // the worksheet's path as opened or created
  input::TextSurvey survey_;
  int16_t firstError_ = 0;
  std::string firstPlace_;  // where the first error arose: "NAME:LINE", "NAME", "WKNAME" or empty, as it stands
};

}  // namespace celljet::driver
