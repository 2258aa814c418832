// One run of the program: start-up, the row loop, the error traps and the end,
// as a step machine over ConversionState.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "core/run_error.h"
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

// How a run ended, for the process exit status and the standard-error line.
struct Outcome {
  int exitStatus = 0;      // 0 finished, 1 an error was raised, 2 usage without error
  int16_t firstError = 0;  // catalogue number of the first error raised, 0 for none
  bool fatalReport = false;
};

enum class Trap { kNone, kErrorTrap, kFinishWorksheet };

struct ErrorState {
  Trap activeTrap = Trap::kNone;
  int16_t pendingError = 0;
  bool handlerRunning = false;
  ErrorSite errorLocation{};
};

class Program {
 public:
  explicit Program(Ports ports);
  ~Program();

  // Runs the conversion for the command tail as the arguments were joined.
  Outcome Run(std::string_view joinedArguments);

  const ConversionState& State() const { return state_; }
  const ErrorState& Errors() const { return errors_; }

 private:
  enum class Step {
    kStartUp,
    kRowLoop,
    kColumnLoop,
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

  // Where a raised error goes.
  Step Raise(RunError error);
  void SetErrorTrap(Trap trap);

  void NextSpecChar();
  int CharAt(int16_t pos1) const;
  void BeginSpecification();
  void ClearSpecTable();
  void AppendSpecChar(int index);
  std::string_view& SpecText(int index);
  void ScanWidthText(int bound);
  int16_t Width(std::string_view widthText);
  std::string_view Field(int16_t width) const;
  console::Console& Screen();  // the console, with the worksheet brought up to date
  void CloseAllFiles();
  void At(ErrorSite site) { site_ = site; }

  Ports ports_;
  ConversionState state_;
  ErrorState errors_;
  std::string_view joined_;  // the arguments as Run received them
  std::string typedTail_;    // the command tail before upper-casing
  std::unique_ptr<platform::File> textFile_;
  std::optional<input::LineReader> reader_;
  std::optional<worksheet::RecordWriter> writer_;
  std::array<int, 3> filledSpecs_{};  // specTable elements that are not empty
  int filledCount_ = 0;
  ErrorSite site_{};
  int16_t firstError_ = 0;
  bool usageShown_ = false;
  bool fatal_ = false;
};

}  // namespace celljet::driver
