#include "driver/program.h"

#include <new>
#include <utility>

#include "console/displays.h"
#include "console/fatal_report.h"
#include "console/key_prompt.h"
#include "core/ascii.h"
#include "driver/command_tail.h"
#include "platform/name_resolution.h"
#include "values/numeric_value.h"

namespace celljet::driver {

Program::Program(Ports ports, Options options) : ports_(ports), options_(options) {}
Program::~Program() = default;

inline Program::Step Program::Take(Step step) {
  switch (step) {
    case Step::kStartUp: return StartUp();
    case Step::kRowLoop: return RowLoop();
    case Step::kReplayLine: return ReplayLine();
    case Step::kColumnLoop: return ColumnLoop();
    case Step::kLabelSpecification: return LabelSpecification();
    case Step::kNumberSpecification: return NumberSpecification();
    case Step::kSkipToNextSpec: return SkipToNextSpec();
    case Step::kNextRow: return NextRow();
    case Step::kNumberCell: return NumberCell();
    case Step::kFinishWorksheet: return FinishWorksheet();
    case Step::kErrorTrap: return ErrorTrap();
    case Step::kShowUsage: return ShowUsage();
    case Step::kFatalReport: return FatalReport();
    case Step::kExit: break;
  }
  return Step::kExit;
}

Outcome Program::Run(std::string_view joinedArguments) {
  joined_ = joinedArguments;
  Step step = Step::kStartUp;
  while (step != Step::kExit) {
    // The steps follow one another inside one try: it is entered again only
    // after an error, and the step that raised is the one `step` names.
    try {
      do {
        step = Take(step);
      } while (step != Step::kExit);
    } catch (const RunError& error) {
      step = Raise(error);
    } catch (const std::bad_alloc&) {
      step = OutOfMemory(step);
    }
  }
  Outcome outcome;
  outcome.firstError = report_.FirstError();
  outcome.fatalReport = fatal_;
  outcome.exitStatus = outcome.firstError != 0 ? 1 : usageShown_ ? 2 : 0;
  try {
    outcome.standardError = report_.StandardErrorText();
  } catch (const std::bad_alloc&) {
    // No room for the line: the caller reports the error by its number.
  }
  return outcome;
}

// Memory ran out where step `failed` needed it: "Out of string space" there,
// handled by the active trap like any error.  Should even the end after a
// fatal report need memory it cannot get, the run ends without it.
Program::Step Program::OutOfMemory(Step failed) {
  // Once: should the trap's own steps (the usage screen, the finish) run
  // out too, the run ends with the fatal report instead of going round.
  if (failed != Step::kFatalReport && !outOfMemory_) {
    outOfMemory_ = true;
    return Raise(RunError{err::kOutOfStringSpace, {}});
  }
  if (failed != Step::kFatalReport) {
    state_.errors.pendingError = err::kOutOfStringSpace;
    report_.Note(RunError{err::kOutOfStringSpace, state_.site});
  }
  try {
    return EndProgram(true);
  } catch (const std::bad_alloc&) {
    return Step::kExit;
  }
}

// RaiseError's transfer: the worksheet is brought up to date first, and a
// failure found there is the error that happened first.
Program::Step Program::Raise(RunError error) {
  if (error.site.unset()) error.site = state_.site;
  if (state_.writer) {
    try {
      state_.writer->Flush();
    } catch (const RunError& earlier) {
      error = earlier;
      if (error.site.unset()) error.site = state_.site;
    }
  }
  auto& errors = state_.errors;
  errors.pendingError = error.number;
  errors.errorLocation = error.site;
  if (worksheet::sites::IsFileFailure(error.site)) sheetFailed_ = true;
  report_.Note(error);
  if (errors.handlerRunning || errors.activeTrap == Trap::kNone) return Step::kFatalReport;
  errors.handlerRunning = true;
  return errors.activeTrap == Trap::kErrorTrap ? Step::kErrorTrap : Step::kFinishWorksheet;
}

void Program::Checkpoint() {
  if (state_.writer) state_.writer->Checkpoint();
}

Program::Step Program::StartUp() {
  auto& s = state_;
  Checkpoint();
  ports_.console.ClearScreen();

  CommandTail tail = FormCommandTail(joined_, ports_.names.leadBytes);
  s.commandTail = std::move(tail.upper);
  typedTail_ = std::move(tail.typed);
  if (s.commandTail.empty()) return Step::kShowUsage;

  s.errors.SetTrap(Trap::kErrorTrap, s.writer);
  if (s.commandTail.size() > kMaxCommandTail) RaiseError(err::kIllegalFunctionCall, sites::kTailTooLong);

  // The file name is everything before the first blank, or a name in
  // double quotes; a name that ends the tail leaves nothing to convert.
  const FileNameToken name = FindFileName(s.commandTail);
  if (name.form == FileNameToken::Form::kBad) RaiseError(err::kBadFileName, sites::kOpenText);
  if (name.form == FileNameToken::Form::kBare) return Step::kShowUsage;
  s.sourceName = s.commandTail.substr(name.start, name.length);
  // The worksheet's name is the text file's up to the last period of its
  // last path component.
  const std::string_view typedName = std::string_view(typedTail_).substr(name.start, name.length);
  platform::BaseName base = platform::WorksheetBaseName(typedName, s.sourceName, ports_.names);
  s.baseName = std::move(base.upper);
  // The cursor stands on the blank after the name.
  s.specPos = static_cast<int16_t>(name.blank + 1);
  s.specChar = kBlank;

  const std::string_view typedBase = base.typed;

  report_.WorkOn(ErrorReport::Subject::kTextFile);
  report_.NameTextFile(typedName);
  At(sites::kOpenText);
  const platform::Resolved textPath = platform::ResolveTextFile(ports_.files, typedName, s.sourceName);
  if (textPath.error != 0) RaiseError(textPath.error);
  platform::OpenResult text = ports_.files.OpenForReading(textPath.path);
  if (text.error != 0) RaiseError(text.error);
  textFile_ = std::move(text.file);
  reader_.emplace(*textFile_);
  // A read may wait on a pipe or a device: what was shown so far must be
  // visible then.  A regular file's reads do not wait, and the console goes
  // on in its own blocks and refreshes.
  if (ports_.files.Kind(textPath.path) != platform::EntryKind::kFile) {
    reader_->SetBeforeRead([this] { ports_.console.Flush(); });
  }
  reader_->SetSurvey(&report_.Survey());

  report_.WorkOn(ErrorReport::Subject::kWorksheet);
  At(sites::kOpenWorksheet);
  // The worksheet is named after the text file, up to its last period.
  const std::string typedSheet = std::string(typedBase) + std::string(worksheet::wk1::kExtension);
  const std::string upperSheet = s.baseName + std::string(worksheet::wk1::kExtension);
  const platform::Resolved sheetPath = platform::ResolveNewFile(ports_.files, typedSheet, upperSheet);
  report_.NameWorksheet(sheetPath.path);
  if (sheetPath.error != 0) RaiseError(sheetPath.error);
  platform::WorksheetFile::Opened sheet = platform::WorksheetFile::Open(ports_.files, sheetPath.path);
  if (sheet.error != 0) RaiseError(sheet.error);
  // A worksheet that is the text file itself would destroy the input as it
  // is read: refuse it before a byte is written.
  if (sheet.file->Id() == textFile_->Id()) RaiseError(err::kPathFileAccess, sites::kSameFile);
  s.writer.emplace(std::move(sheet.file), sheet.readOnly, s.widthWritten);

  At(sites::kBof);
  s.writer->WriteBof();

  cursor_.NextSpecChar();
  cursor_.MarkRowStart();
  return Step::kRowLoop;
}

inline Program::Step Program::RowLoop() {
  auto& s = state_;
  report_.WorkOn(ErrorReport::Subject::kLine);
  report_.NextLine();
  if (reader_->AtEnd()) return Step::kFinishWorksheet;
  // Row 32767 is the last a worksheet row number can hold.
  if (s.rowNumber < 0) RaiseError(err::kOverflow, sites::kRowLimit);
  At(sites::kReadLine);
  // The line as the reader holds it, valid until the next line is read;
  // the walk works on a copy, which it may lengthen.
  const std::string_view line = reader_->ReadLine();
  const bool planned = options_.linePlan && plan_.Fits(line.size());
  const bool replayed = planned && plan_.Ready();
  if (!replayed) s.inputLine.assign(line);
  Checkpoint();
  if (!progress_) progress_.emplace(s.baseName);  // the name is settled before the first row
  progress_->Show(ports_.console, s.rowNumber);
  if (replayed) {
    line_ = line;
    return Step::kReplayLine;
  }
  if (planned && !plan_.Recording()) plan_.StartRecording();
  return Step::kColumnLoop;
}

// A line the line plan takes: its cells by the plan the first line that fits
// it noted, instead of the walk through the specification list.
inline Program::Step Program::ReplayLine() {
  plan_.Replay(line_);
  AdvanceRow();
  return Step::kRowLoop;
}

Program::Step Program::ColumnLoop() {
  auto& s = state_;
  const auto tailLength = static_cast<int>(s.commandTail.size());
  if (s.specPos > tailLength) return Step::kNextRow;

  const auto length = static_cast<int>(s.inputLine.size());
  if (length <= s.specPos) s.inputLine.append(static_cast<std::size_t>(s.specPos - length + 1), ' ');

  if (AsciiUpper(s.specChar) == 'L') return Step::kLabelSpecification;
  if (AsciiUpper(s.specChar) == 'N') return Step::kNumberSpecification;
  return Step::kSkipToNextSpec;
}

Program::Step Program::LabelSpecification() {
  auto& s = state_;
  cursor_.BeginSpecification();
  const auto column = static_cast<std::size_t>(s.columnNumber);

  // The bound is the line's length + 1, not the tail's: on a short line the
  // scan stops early, and after the last specification it runs on past the
  // end of the tail, collecting nothing there.
  cursor_.ScanWidthText(static_cast<int>(s.inputLine.size()) + 1);

  const std::string_view widthText = s.specTable[column];
  At(sites::kLabelWidth);
  const int16_t width = TailCursor::Width(widthText);
  At(sites::kLabelField);
  const std::string_view field = cursor_.Field(width);
  if (plan_.Recording()) plan_.Note(false, s.columnNumber, width, {});
  Cells::Label(s, s.columnNumber, width, field);
  At(sites::kLabelAdvance);
  s.fieldStart = values::AdvancePosition(s.fieldStart, widthText);
  s.columnNumber = WrapAdd(s.columnNumber, 1);
  // On to ColumnLoop's N test, not to ColumnLoop: a number specification
  // right after the label starts without the test for the end of the tail
  // and without the line being lengthened.
  return AsciiUpper(s.specChar) == 'N' ? Step::kNumberSpecification : Step::kSkipToNextSpec;
}

Program::Step Program::NumberSpecification() {
  auto& s = state_;
  const auto tailLength = static_cast<int>(s.commandTail.size());
  cursor_.BeginSpecification();

  cursor_.ScanWidthText(tailLength);
  while (s.specChar == kBlank && s.specPos < tailLength) cursor_.NextSpecChar();

  if (s.specChar != kQuote || s.specPos >= tailLength) {
    s.columnNumber = WrapAdd(s.columnNumber, 1);
    cursor_.SpecText(s.columnNumber) = "G1";
  }
  if (s.specChar != kQuote) return Step::kNumberCell;

  cursor_.NextSpecChar();
  s.columnNumber = WrapAdd(s.columnNumber, 1);
  while (s.specChar != kQuote && s.specPos < tailLength) {
    cursor_.AppendSpecChar(s.columnNumber);
    cursor_.NextSpecChar();
  }
  cursor_.NextSpecChar();
  return Step::kNumberCell;
}

Program::Step Program::NumberCell() {
  auto& s = state_;
  s.widthIndex = WrapAdd(s.columnNumber, -1);
  const std::string_view widthText = s.specTable[static_cast<std::size_t>(s.widthIndex)];

  At(sites::kNumberWidth);
  const int16_t width = TailCursor::Width(widthText);
  At(sites::kNumberField);
  const std::string_view field = cursor_.Field(width);
  NumberFormat format{s.specTable[static_cast<std::size_t>(s.columnNumber)]};
  if (plan_.Recording()) plan_.Note(true, s.widthIndex, width, format.text);
  Cells::NumberField(s, s.widthIndex, width, field, format);

  At(sites::kNumberAdvance);
  s.fieldStart = values::AdvancePosition(s.fieldStart, widthText);
  s.columnNumber = WrapAdd(s.widthIndex, 1);
  return Step::kSkipToNextSpec;
}

Program::Step Program::SkipToNextSpec() {
  auto& s = state_;
  const auto tailLength = static_cast<int>(s.commandTail.size());
  while (AsciiUpper(s.specChar) != 'L' && AsciiUpper(s.specChar) != 'N' && s.specPos <= tailLength) cursor_.NextSpecChar();
  return Step::kColumnLoop;
}

Program::Step Program::NextRow() {
  if (plan_.Recording()) plan_.FinishRecording();
  AdvanceRow();
  return Step::kRowLoop;
}

void Program::AdvanceRow() {
  auto& s = state_;
  s.rowNumber = WrapAdd(s.rowNumber, 1);
  s.columnNumber = 0;
  cursor_.ToRowStart();
  s.fieldStart = 1;
}

Program::Step Program::FinishWorksheet() {
  report_.WorkOn(ErrorReport::Subject::kWorksheet);
  Checkpoint();
  console::ShowDone(ports_.console);
  At(sites::kEof);
  auto& writer = state_.writer;
  writer->WriteEof();
  // The record reaches the file before it is closed, so a refused write
  // leaves the file open for the trap to write it again.
  writer->Flush();
  At(sites::kClose);
  CloseAllFiles(KeepsWork());
  return EndProgram(false);
}

// A run that failed leaves an older worksheet as it was: only a run without
// an error replaces one.  Where the name held none, the rows before the
// error are the worksheet, unless the error was the worksheet's own (a write,
// the cut): a file that failed is never put under the name.
bool Program::KeepsWork() const {
  if (report_.FirstError() == 0) return true;
  if (sheetFailed_) return false;
  return !state_.writer || !state_.writer->KeepsOldUntilCommit();
}

void Program::CloseAllFiles(bool worksheetFinished) {
  reader_.reset();
  textFile_.reset();
  auto& writer = state_.writer;
  if (!writer) return;
  // Only a finished worksheet takes the worksheet's name.  Close raises a
  // failure it meets, but the file is closed in any case; a closed writer
  // stays, so that a later write raises "Bad file name or number" as a
  // write to a closed file does.
  if (worksheetFinished) {
    writer->Close();
  } else {
    writer->Abandon();
  }
}

Program::Step Program::ErrorTrap() {
  Checkpoint();
  ports_.console.ClearScreen();
  // Resume at the usage screen: the error is handled.
  state_.errors.pendingError = 0;
  state_.errors.handlerRunning = false;
  return Step::kShowUsage;
}

Program::Step Program::ShowUsage() {
  usageShown_ = true;
  Checkpoint();
  console::ShowUsageScreen(ports_.console);
  return EndProgram(false);
}

Program::Step Program::FatalReport() {
  fatal_ = true;
  ports_.console.WriteDirect(console::FatalReportText(state_.errors.pendingError, state_.errors.errorLocation));
  return EndProgram(true);
}

Program::Step Program::EndProgram(bool afterFatalReport) {
  auto& errors = state_.errors;
  if (!afterFatalReport) errors.pendingError = 0;
  // Every end but FinishWorksheet's leaves the worksheet's name as it was.
  CloseAllFiles(false);
  auto& console = ports_.console;
  if (errors.pendingError != 0 && console.OnScreen() && ports_.keys != nullptr &&
      ports_.keys->InputIsTerminal()) {
    console::ShowKeyPrompt(console, *ports_.keys);
  }
  console.Flush();
  return Step::kExit;
}

}  // namespace celljet::driver
