// One run of the program: start-up, the row loop, the error traps and the end,
// as a step machine over ConversionState.  The pieces the steps work with
// have their own classes over the same state: the cursor over the command
// tail (tail_cursor.h), the cells of a field (cells.h), the line plan
// (line_plan.h) and the error report (error_report.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/displays.h"
#include "core/error_catalogue.h"
#include "driver/cells.h"
#include "driver/conversion_state.h"
#include "driver/error_report.h"
#include "driver/line_plan.h"
#include "driver/tail_cursor.h"
#include "input/line_reader.h"
#include "platform/file.h"
#include "platform/name_resolution.h"
#include "worksheet/record_writer.h"

namespace celljet::console {
class KeyReader;
}

namespace celljet::driver {

// The platform the run works against; tests pass in-memory stand-ins.
struct Ports {
  platform::FileSystem& files;
  console::Console& console;
  console::KeyReader* keys = nullptr;  // null: no key prompt
  platform::NameRules names = platform::PosixNameRules();  // how the system writes names
};

// How a run ended, for the process exit status and the standard error.
struct Outcome {
  int exitStatus = 0;      // 0 finished, 1 an error was raised, 2 usage without error
  int16_t firstError = 0;  // catalogue number of the first error raised, 0 for none
  bool fatalReport = false;
  // What goes to the standard error after all screen work: the warnings
  // about the text file, then the line of the first error, such as
  // "celljet: data.txt:3: Overflow (error 6)".  Empty for a clean run.
  std::string standardError;
};

// How a run may work.  Tests turn the line plan off to compare a run that
// takes it with one that walks the specification list for every line.
struct Options {
  bool linePlan = true;
};

class Program {
 public:
  explicit Program(Ports ports, Options options = {});
  ~Program();

  // Runs the conversion for the command tail as the arguments were joined.
  Outcome Run(std::string_view joinedArguments);

  // Lines whose cells were written by the line plan.
  int PlannedLines() const { return plan_.Replayed(); }

 private:
  enum class Step {
    kStartUp,
    kRowLoop,
    kReplayLine,
    kColumnLoop,
    kLabelSpecification,
    kNumberSpecification,
    kSkipToNextSpec,
    kNextRow,
    kNumberCell,
    kFinishWorksheet,
    kErrorTrap,
    kShowUsage,
    kFatalReport,
    kExit,
  };

  // Runs one step; the next step it returns.
  [[gnu::always_inline]] inline Step Take(Step step);
  Step StartUp();
  // The two steps every line takes go in line in Run's loop.
  [[gnu::always_inline]] inline Step RowLoop();
  [[gnu::always_inline]] inline Step ReplayLine();
  Step ColumnLoop();
  Step LabelSpecification();
  Step NumberSpecification();
  Step SkipToNextSpec();
  Step NextRow();
  Step NumberCell();
  Step FinishWorksheet();
  Step ErrorTrap();
  Step ShowUsage();
  Step FatalReport();
  Step EndProgram(bool afterFatalReport);
  // The start of the next row, for NextRow and ReplayLine.
  void AdvanceRow();

  // Where a raised error goes.
  Step Raise(RunError error);
  Step OutOfMemory(Step failed);

  // Where the screen can observe the worksheet: before anything is shown,
  // the worksheet is brought up to date.
  void Checkpoint();
  // Closes the text file and the worksheet; the worksheet is committed only
  // when it is finished (FinishWorksheet), abandoned otherwise.
  void CloseAllFiles(bool worksheetFinished);
  bool KeepsWork() const;
  void At(ErrorSite site) { state_.site = site; }

  Ports ports_;
  Options options_;
  ConversionState state_;
  TailCursor cursor_{state_};
  LinePlan plan_{state_};
  ErrorReport report_;
  std::string_view joined_;  // the arguments as Run received them
  std::string typedTail_;    // the command tail before upper-casing
  std::unique_ptr<platform::File> textFile_;
  std::optional<input::LineReader> reader_;
  std::optional<console::ProgressDisplay> progress_;  // composed at the first row
  std::string_view line_;  // the line RowLoop read for ReplayLine, in the reader's buffer
  bool usageShown_ = false;
  bool sheetFailed_ = false;  // an error of the worksheet file itself was raised
  bool outOfMemory_ = false;  // memory ran out once already
  bool fatal_ = false;
};

}  // namespace celljet::driver
