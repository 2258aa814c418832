// `celljet --guess FILE`: reads the text file as a conversion would and
// prints the command line that converts it, the column specification list
// proposed by the file's own layout (driver/column_guess.h), then a preview:
// the first lines under a ruler that marks each field, and their cells.
// Writes no file and leaves the screen alone.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/column_guess.h"
#include "platform/file.h"

namespace celljet::driver {

// How the command line is quoted for the shell users type it into.
enum class Shell {
  kPosix,  // sh: a name with other characters than letters, digits and ._-+,:@%/= in single quotes
  kCmd,    // cmd.exe: the name as it is, a caret before & | < > ^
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

// The whole command line, the name quoted for `shell`.
std::string ProposedCommand(std::string_view name, const std::vector<GuessedField>& fields, Shell shell);

}  // namespace celljet::driver
