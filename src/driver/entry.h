// The program's entry, the same on every system: --help, --version and
// --guess answered without a conversion, the command tail formed, the run
// and its outcome reported.  Each system's main (src/system/*/main.cpp)
// gives it the system's own calls and nothing else.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/key_reader.h"
#include "driver/guess.h"
#include "platform/file.h"
#include "platform/name_resolution.h"

namespace celljet::driver {

// What a system is like, for the decisions the entry makes.
struct SystemFacts {
  // How the system's own texts end their lines on standard output: "\n",
  // or "\r\n" on Windows.  The standard-error lines end with LF everywhere.
  std::string_view lineEnd = "\n";
  // The shell users type the printed commands into, and whose help text is
  // shown (cmd: the help for cmd and PowerShell).
  Shell shell = Shell::kPosix;
  platform::NameRules names;
};

// The calls a system gives the entry.
class System {
 public:
  virtual ~System() = default;
  virtual SystemFacts Facts() const = 0;
  // The command tail as the system hands it over, where it has one (the raw
  // command line of Windows); none where it is joined from the arguments.
  virtual std::optional<std::string> RawTail() = 0;
  // Writes `text` whole to standard output: an empty text when it got there,
  // else the system's reason ("No space left on device").
  virtual std::string WriteOutput(std::string_view text) = 0;
  // Writes to standard error, without a report of its own failure; it must
  // not allocate.
  virtual void WriteError(std::string_view text) noexcept = 0;
  virtual platform::FileSystem& Files() = 0;
  // Before a conversion: the break key ignored, the handlers of an ending
  // signal or console event set, and so on.
  virtual void PrepareConversion() = 0;
  virtual std::unique_ptr<console::Console> MakeConsole() = 0;
  virtual std::unique_ptr<console::KeyReader> MakeKeyReader() = 0;
};

// Runs the program for the arguments (without the program's name); returns
// the exit status.
int Enter(System& system, std::span<const std::string_view> args) noexcept;

// `text` with every LF that is not already after a CR ended by `lineEnd`.
std::string WithLineEnds(std::string_view text, std::string_view lineEnd);

}  // namespace celljet::driver
