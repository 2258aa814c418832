// `celljet --guess FILE`: reads the text file as a conversion would and
// prints the command line that converts it, the column specification list
// proposed by the file's own layout (driver/column_guess.h), then a preview:
// the first lines under a ruler that marks each field, and their cells.
// Writes no file and leaves the screen alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/column_guess.h"
#include "platform/file.h"

namespace celljet::driver {

// The shell users paste the proposed command into, given by the system
// layer: how the name is quoted, and how the output's lines end.
enum class Shell {
  // sh and bash: the command tail is the arguments joined by blanks, so a
  // name that the tail must quote (a blank in it) goes in the one-argument
  // form, celljet '"my file.txt" L5 N2'; other names are quoted for the
  // shell alone (single quotes, $'\x1b' for a control character).  Lines
  // end with LF.
  kPosix,
  // cmd.exe: the program reads the raw command line, so a name with a blank
  // goes in double quotes; outside them a caret goes before & | < > ^ ( )
  // and %, which cmd would otherwise act on or expand.  Lines end with CR LF,
  // as Windows' own texts do.
  kCmd,
};

// Exactly two arguments, the first "--guess" (a file named --guess is
// converted as ./--guess).
bool IsGuessRequest(std::span<const std::string_view> args);

struct GuessOutcome {
  int exitStatus = 0;  // 0 proposed (or no fields), 1 the file could not be read whole
  std::string standardOutput;
  std::string standardError;  // the conversion's warnings and error line
};

GuessOutcome Guess(platform::FileSystem& files, std::string_view name, Shell shell);

// "L25 L17 N10 \"F2\"": the list as the proposal's command line spells it.
std::string SpecificationList(const std::vector<GuessedField>& fields);

// The whole command line, the name quoted for `shell`, or the empty text
// when no command line of that shell names the file (a name with a blank
// and a double quote, or with a CR, which ends the command tail).
std::string ProposedCommand(std::string_view name, const std::vector<GuessedField>& fields, Shell shell);

// Most bytes the guess reads: more than a conversion can ever take in (its
// 32,768 lines of 32,766 characters, twice over for NUL bytes, which the
// line reader drops), so that an endless input such as /dev/zero ends with
// error 5 instead of running on.
inline constexpr uint64_t kGuessMostBytes = uint64_t{2} * 32768 * 32768;

}  // namespace celljet::driver
