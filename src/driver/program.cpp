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

Outcome Program::Run(std::string_view joinedArguments) {
  joined_ = joinedArguments;
  Step step = Step::kStartUp;
  while (step != Step::kExit) {
    try {
      switch (step) {
        case Step::kStartUp: step = StartUp(); break;
        case Step::kRowLoop: step = RowLoop(); break;
        case Step::kColumnLoop: step = ColumnLoop(); break;
        case Step::kLabelSpecification: step = LabelSpecification(); break;
        case Step::kNumberSpecification: step = NumberSpecification(); break;
        case Step::kSkipToNextSpec: step = SkipToNextSpec(); break;
        case Step::kNextRow: step = NextRow(); break;
        case Step::kNumberCell: step = NumberCell(); break;
        case Step::kFinishWorksheet: step = FinishWorksheet(); break;
        case Step::kErrorTrap: step = ErrorTrap(); break;
        case Step::kShowUsage: step = ShowUsage(); break;
        case Step::kFatalReport: step = FatalReport(); break;
        case Step::kExit: break;
      }
    } catch (const RunError& error) {
      step = Raise(error);
    } catch (const std::bad_alloc&) {
      step = OutOfMemory(step);
    }
  }
  Outcome outcome;
  outcome.firstError = firstError_;
  outcome.fatalReport = fatal_;
  outcome.exitStatus = firstError_ != 0 ? 1 : usageShown_ ? 2 : 0;
  try {
    outcome.standardError = StandardErrorText();
  } catch (const std::bad_alloc&) {
    // No room for the line: the caller reports the error by its number.
  }
  return outcome;
}

// Memory ran out where step `failed` needed it: "Out of string space" there,
// handled by the active trap like any error.  Should even the end after a
// fatal report need memory it cannot get, the run ends without it.
Program::Step Program::OutOfMemory(Step failed) {
  if (failed != Step::kFatalReport) return Raise(RunError{err::kOutOfStringSpace, {}});
  try {
    return EndProgram(true);
  } catch (const std::bad_alloc&) {
    return Step::kExit;
  }
}

// RaiseError's transfer: the worksheet is brought up to date first, and a
// failure found there is the error that happened first.
Program::Step Program::Raise(RunError error) {
  if (error.site.unset()) error.site = site_;
  if (writer_) {
    try {
      writer_->Flush();
    } catch (const RunError& earlier) {
      error = earlier;
      if (error.site.unset()) error.site = site_;
    }
  }
  errors_.pendingError = error.number;
  errors_.errorLocation = error.site;
  if (firstError_ == 0) {
    firstError_ = error.number;
    firstPlace_ = PlaceOf(error);
  }
  if (errors_.handlerRunning || errors_.activeTrap == Trap::kNone) return Step::kFatalReport;
  errors_.handlerRunning = true;
  return errors_.activeTrap == Trap::kErrorTrap ? Step::kErrorTrap : Step::kFinishWorksheet;
}

void Program::ChangeErrorTrap(Trap trap) {
  if (writer_) writer_->Flush();
  errors_.activeTrap = trap;
}

void Program::Checkpoint() {
  if (writer_) writer_->Checkpoint();
}

Program::Step Program::StartUp() {
  auto& s = state_;
  Checkpoint();
  ports_.console.ClearScreen();

  CommandTail tail = FormCommandTail(joined_);
  s.commandTail = std::move(tail.upper);
  typedTail_ = std::move(tail.typed);
  if (s.commandTail.empty()) return Step::kShowUsage;

  SetErrorTrap(Trap::kErrorTrap);
  if (s.commandTail.size() > kMaxCommandTail) RaiseError(err::kIllegalFunctionCall, sites::kTailTooLong);

  // The file name is everything before the first blank.
  s.specChar = CharAt(1);
  while (s.specChar != kBlank) {
    s.specPos = WrapAdd(s.specPos, 1);
    if (static_cast<std::size_t>(s.specPos) > s.commandTail.size()) return Step::kShowUsage;
    s.sourceName += static_cast<char>(s.specChar);
    if (s.specChar == '.') s.baseName.assign(s.sourceName, 0, s.sourceName.size() - 1);
    s.specChar = CharAt(s.specPos);
  }
  if (s.baseName.empty()) s.baseName = s.sourceName;

  const std::string_view typedName = std::string_view(typedTail_).substr(0, s.sourceName.size());
  const std::string_view typedBase = typedName.substr(0, s.baseName.size());

  subject_ = Subject::kTextFile;
  textName_ = typedName;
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
  reader_->SetSurvey(&survey_);

  subject_ = Subject::kWorksheet;
  At(sites::kOpenWorksheet);
  // The worksheet is named after the text file, up to its last period.
  const std::string typedSheet = std::string(typedBase) + std::string(worksheet::wk1::kExtension);
  const std::string upperSheet = s.baseName + std::string(worksheet::wk1::kExtension);
  const platform::Resolved sheetPath = platform::ResolveNewFile(ports_.files, typedSheet, upperSheet);
  sheetName_ = sheetPath.path;
  if (sheetPath.error != 0) RaiseError(sheetPath.error);
  platform::OpenResult sheet = ports_.files.OpenOrCreate(sheetPath.path);
  if (sheet.error != 0) RaiseError(sheet.error);
  // A worksheet that is the text file itself would destroy the input as it
  // is read: refuse it before a byte is written.
  if (sheet.file->Id() == textFile_->Id()) RaiseError(err::kPathFileAccess, sites::kSameFile);
  writer_.emplace(std::move(sheet.file), sheet.readOnly, s.widthWritten);

  At(sites::kBof);
  writer_->WriteBof();

  NextSpecChar();
  s.specStartPos = s.specPos;
  startChar_ = s.specChar;
  return Step::kRowLoop;
}

Program::Step Program::RowLoop() {
  auto& s = state_;
  subject_ = Subject::kLine;
  // The lines the line plan takes go round here, row after row, without a
  // step of their own.
  for (;;) {
    ++lineNumber_;
    if (reader_->AtEnd()) return Step::kFinishWorksheet;
    // Row 32767 is the last a worksheet row number can hold.
    if (s.rowNumber < 0) RaiseError(err::kOverflow, sites::kRowLimit);
    At(sites::kReadLine);
    // The line as the reader holds it, valid until the next line is read;
    // the walk works on a copy, which it may lengthen.
    const std::string_view line = reader_->ReadLine();
    const bool planned = options_.linePlan && FitsLinePlan(line.size());
    const bool replayed = planned && plan_.ready;
    if (!replayed) s.inputLine.assign(line);
    Checkpoint();
    if (!progress_) progress_.emplace(s.baseName);  // the name is settled before the first row
    progress_->Show(ports_.console, s.rowNumber);
    if (replayed) {
      ReplayLine(line);
      AdvanceRow();
      continue;
    }
    if (planned && !plan_.recording) {
      plan_.recording = true;
      plan_.specs.clear();
      plan_.reach = 0;
      plan_.columnsHaveWidth = false;
      plan_.widthsSeen = -1;
      plan_.specs.reserve(kSpecTableSize);
    }
    return Step::kColumnLoop;
  }
}

// The line's cells, by the plan the first line that fits it noted.  The
// walk's cursor (fieldStart, columnNumber, widthIndex) is not moved along:
// nothing reads it before NextRow's reset, and an error on the way ends the
// row loop.
void Program::ReplayLine(std::string_view line) {
  ++plan_.replayed;
  if (plan_.columnsHaveWidth) {
    ReplayCells<true>(line);
  } else {
    ReplayCells<false>(line);
    NoteColumnWidths();
  }
  At(plan_.lastSite);
}

template <bool kHasWidth>
void Program::ReplayCells(std::string_view line) {
  // Most lines hold every field whole: their fields are cut without a test
  // of each against the line's end.
  const bool whole = line.size() >= plan_.reach;
  for (PlannedSpec& spec : plan_.specs) {
    const auto width = static_cast<std::size_t>(spec.width);
    const std::string_view field = whole                     ? std::string_view(line.data() + spec.start, width)
                                   : spec.start >= line.size() ? std::string_view{}
                                                               : line.substr(spec.start, width);
    if (spec.number) {
      NumberFieldCell<kHasWidth>(spec.column, spec.width, field, spec.format);
    } else {
      LabelCell<kHasWidth>(spec.column, spec.width, field);
    }
  }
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
  BeginSpecification();
  const auto column = static_cast<std::size_t>(s.columnNumber);

  // The bound is the line's length + 1, not the tail's: on a short line the
  // scan stops early, and after the last specification it runs on past the
  // end of the tail, collecting nothing there.
  ScanWidthText(static_cast<int>(s.inputLine.size()) + 1);

  const std::string_view widthText = s.specTable[column];
  At(sites::kLabelWidth);
  const int16_t width = Width(widthText);
  At(sites::kLabelField);
  const std::string_view field = Field(width);
  if (plan_.recording) PlanSpec(false, s.columnNumber, width, {});
  LabelCell(s.columnNumber, width, field);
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
  BeginSpecification();

  ScanWidthText(tailLength);
  while (s.specChar == kBlank && s.specPos < tailLength) NextSpecChar();

  if (s.specChar != kQuote || s.specPos >= tailLength) {
    s.columnNumber = WrapAdd(s.columnNumber, 1);
    SpecText(s.columnNumber) = "G1";
  }
  if (s.specChar != kQuote) return Step::kNumberCell;

  NextSpecChar();
  s.columnNumber = WrapAdd(s.columnNumber, 1);
  while (s.specChar != kQuote && s.specPos < tailLength) {
    AppendSpecChar(s.columnNumber);
    NextSpecChar();
  }
  NextSpecChar();
  return Step::kNumberCell;
}

Program::Step Program::NumberCell() {
  auto& s = state_;
  s.widthIndex = WrapAdd(s.columnNumber, -1);
  const std::string_view widthText = s.specTable[static_cast<std::size_t>(s.widthIndex)];

  At(sites::kNumberWidth);
  const int16_t width = Width(widthText);
  At(sites::kNumberField);
  const std::string_view field = Field(width);
  NumberFormat format{s.specTable[static_cast<std::size_t>(s.columnNumber)]};
  if (plan_.recording) PlanSpec(true, s.widthIndex, width, format.text);
  NumberFieldCell(s.widthIndex, width, field, format);

  At(sites::kNumberAdvance);
  s.fieldStart = values::AdvancePosition(s.fieldStart, widthText);
  s.columnNumber = WrapAdd(s.widthIndex, 1);
  return Step::kSkipToNextSpec;
}

Program::Step Program::SkipToNextSpec() {
  auto& s = state_;
  const auto tailLength = static_cast<int>(s.commandTail.size());
  while (AsciiUpper(s.specChar) != 'L' && AsciiUpper(s.specChar) != 'N' && s.specPos <= tailLength) NextSpecChar();
  return Step::kColumnLoop;
}

Program::Step Program::NextRow() {
  if (plan_.recording) {
    plan_.lastSite = site_;
    plan_.recording = false;
    plan_.ready = true;
  }
  AdvanceRow();
  return Step::kRowLoop;
}

void Program::AdvanceRow() {
  auto& s = state_;
  s.rowNumber = WrapAdd(s.rowNumber, 1);
  s.columnNumber = 0;
  s.specPos = s.specStartPos;
  s.specChar = startChar_;
  s.fieldStart = 1;
}

Program::Step Program::FinishWorksheet() {
  subject_ = Subject::kWorksheet;
  Checkpoint();
  console::ShowDone(ports_.console);
  At(sites::kEof);
  writer_->WriteEof();
  // The record reaches the file before it is closed, so a refused write
  // leaves the file open for the trap to write it again.
  writer_->Flush();
  At(sites::kClose);
  CloseAllFiles(true);
  return EndProgram(false);
}

void Program::CloseAllFiles(bool worksheetFinished) {
  reader_.reset();
  textFile_.reset();
  if (!writer_) return;
  // Only a finished worksheet takes the worksheet's name.  Close raises a
  // failure it meets, but the file is closed in any case; a closed writer
  // stays, so that a later write raises "Bad file name or number" as a
  // write to a closed file does.
  if (worksheetFinished) {
    writer_->Close();
  } else {
    writer_->Abandon();
  }
}

Program::Step Program::ErrorTrap() {
  Checkpoint();
  ports_.console.ClearScreen();
  // Resume at the usage screen: the error is handled.
  errors_.pendingError = 0;
  errors_.handlerRunning = false;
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
  ports_.console.WriteDirect(console::FatalReportText(errors_.pendingError, errors_.errorLocation));
  return EndProgram(true);
}

Program::Step Program::EndProgram(bool afterFatalReport) {
  if (!afterFatalReport) errors_.pendingError = 0;
  // Every end but FinishWorksheet's leaves the worksheet's name as it was.
  CloseAllFiles(false);
  auto& console = ports_.console;
  if (errors_.pendingError != 0 && console.OnScreen() && ports_.keys != nullptr &&
      ports_.keys->InputIsTerminal()) {
    console::ShowKeyPrompt(console, *ports_.keys);
  }
  console.Flush();
  return Step::kExit;
}

}  // namespace celljet::driver
