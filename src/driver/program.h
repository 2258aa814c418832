// One run of the program: start-up, the row loop, the error traps and the end,
// as a step machine over ConversionState.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/displays.h"
#include "core/error_catalogue.h"
#include "driver/conversion_state.h"
#include "input/line_reader.h"
#include "platform/file.h"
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

enum class Trap { kNone, kErrorTrap, kFinishWorksheet };

// How a run may work.  Tests turn the line plan off to compare a run that
// takes it with one that walks the specification list for every line.
struct Options {
  bool linePlan = true;
};

struct ErrorState {
  Trap activeTrap = Trap::kNone;
  int16_t pendingError = 0;
  bool handlerRunning = false;
  ErrorSite errorLocation{};
};

class Program {
 public:
  explicit Program(Ports ports, Options options = {});
  ~Program();

  // Runs the conversion for the command tail as the arguments were joined.
  Outcome Run(std::string_view joinedArguments);

  // Lines whose cells were written by the line plan.
  int PlannedLines() const { return plan_.replayed; }

 private:
  enum class Step {
    kStartUp,
    kRowLoop,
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

  Step StartUp();
  Step RowLoop();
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
  // The cells of a line the line plan takes, and the start of the next row,
  // which NextRow takes too.
  [[gnu::always_inline]] inline void ReplayLine(std::string_view line);
  template <bool kHasWidth>
  [[gnu::always_inline]] inline void ReplayCells(std::string_view line);
  void NoteColumnWidths();
  void AdvanceRow();

  // Where a raised error goes.
  Step Raise(RunError error);
  Step OutOfMemory(Step failed);
  void SetErrorTrap(Trap trap) {
    if (errors_.activeTrap != trap) ChangeErrorTrap(trap);
  }
  void ChangeErrorTrap(Trap trap);

  void NextSpecChar();
  int CharAt(int16_t pos1) const;
  void BeginSpecification();
  void ClearSpecTable();
  void AppendSpecChar(int index);
  std::string_view& SpecText(int index);
  void ScanWidthText(int bound);
  int16_t Width(std::string_view widthText);
  std::string_view Field(int16_t width) const;
  // Where the screen can observe the worksheet: before anything is shown,
  // the worksheet is brought up to date.
  void Checkpoint();
  // Closes the text file and the worksheet; the worksheet is committed only
  // when it is finished (FinishWorksheet), abandoned otherwise.
  void CloseAllFiles(bool worksheetFinished);
  void At(ErrorSite site) { site_ = site; }
  // A number specification's format text and its format byte once it has
  // been computed (-1 before): a pure result of the text, computed where the
  // writer would compute it, so that its error comes at the same point.  One
  // argument for the two, so that a number cell's arguments all go in
  // registers.
  struct NumberFormat {
    std::string_view text;
    int byte = -1;
  };
  // The cell of a label field, and of a number field, after the field has
  // been taken: what the specification writes, whether its walk through the
  // command tail was done for this line or taken from the line plan.
  // kHasWidth: the column is known to have its width record.
  template <bool kHasWidth = false>
  void LabelCell(int16_t column, int16_t width, std::string_view field);
  template <bool kHasWidth = false>
  void NumberFieldCell(int16_t widthIndex, int16_t width, std::string_view field, NumberFormat& format);
  // The general ways of the two, and NumberFieldCell's label cell for a
  // field that holds no number.
  [[gnu::noinline]] void LabelCellSlowly(int16_t column, int16_t width, std::string_view field);
  [[gnu::noinline]] void NumberFieldCellSlowly(int16_t widthIndex, int16_t width, std::string_view field,
                                               NumberFormat& format);
  [[gnu::noinline]] void FallbackCell(int16_t widthIndex, int16_t width, std::string_view field);
  // Notes a specification whose field has just been cut, at fieldStart.
  void PlanSpec(bool number, int16_t column, int16_t width, std::string_view format);
  // A line longer than the command tail is never lengthened (every
  // specification's letter lies inside the tail), and a label's width scan
  // always ends at a blank of the tail or runs past the tail's end, whatever
  // the length.  Past 32765 characters the run past the end would move the
  // cursor beyond 32767.
  bool FitsLinePlan(std::size_t lineLength) const {
    return lineLength > state_.commandTail.size() && lineLength <= 32765;
  }

  // The walk through the specification list depends on the line only by the
  // line's length (the lengthening, the bound of a label's width scan).  For
  // every line longer than the command tail it is the same walk, with the
  // same width texts, widths, field starts and format texts: these pure
  // results of the command tail are noted on the first such line and taken
  // from here for the others, whose fields are then cut and written at once.
  // Everything that depends on the line's contents (blank tests, number
  // values, the writes and their failures) happens as on the walk, in the
  // same order and at the same sites.
  struct PlannedSpec {
    bool number = false;
    int16_t column = 0;       // the worksheet column (widthIndex of a number)
    int16_t width = 0;        // at least 0
    std::size_t start = 0;    // the field's offset in the line, fieldStart - 1
    NumberFormat format;      // a number's
  };
  struct LinePlan {
    bool recording = false;
    bool ready = false;
    int replayed = 0;
    std::vector<PlannedSpec> specs;
    // Where the field that ends last ends: a line of this length or longer
    // holds every field whole.
    std::size_t reach = 0;
    // Every column of the plan has its width record (they are never taken
    // away): the cells are written without that test.  Looked at after a
    // line whenever the writer has added width records since the last look.
    bool columnsHaveWidth = false;
    int widthsSeen = -1;
    // The site the walk stands at when the list is exhausted: the end of the
    // run's checkpoint raises there.  What else a line leaves (fieldStart,
    // columnNumber, the work texts) is never read: NextRow resets the first
    // two and every specification clears its work texts before it reads them.
    ErrorSite lastSite{};
  };
  std::string PlaceOf(const RunError& error) const;
  std::string StandardErrorText() const;

  // What the run works on, for the place the standard-error line names.
  enum class Subject { kCommandTail, kTextFile, kLine, kWorksheet };

  Ports ports_;
  Options options_;
  LinePlan plan_;
  ConversionState state_;
  ErrorState errors_;
  std::string_view joined_;  // the arguments as Run received them
  std::string typedTail_;    // the command tail before upper-casing
  std::unique_ptr<platform::File> textFile_;
  std::optional<input::LineReader> reader_;
  std::optional<worksheet::RecordWriter> writer_;
  std::optional<console::ProgressDisplay> progress_;  // composed at the first row
  std::array<int, 3> filledSpecs_{};  // specTable elements that are not empty
  int filledCount_ = 0;
  ErrorSite site_{};
  int startChar_ = kNoChar;  // the character at specStartPos, where every row's walk starts
  Subject subject_ = Subject::kCommandTail;
  int32_t lineNumber_ = 0;  // 1-based number of the line being read or converted; does not wrap
  std::string textName_;    // the text file's name as typed
  std::string sheetName_;   // the worksheet's path as opened or created
  input::TextSurvey survey_;
  int16_t firstError_ = 0;
  std::string firstPlace_;  // where the first error arose: "NAME:LINE", "NAME", "WKNAME" or empty
  bool usageShown_ = false;
  bool fatal_ = false;
};

}  // namespace celljet::driver
