// The command tail on Windows: the raw command line (GetCommandLineW) after
// the program's name, as DOS handed a program everything typed after its
// name, quotes included.
#pragma once

#include <string_view>

namespace celljet::driver {

// Skips the program name by the rule the C runtime applies to the first
// argument: it runs to the first blank or tab outside double quotes, each
// double quote opening or closing a quoted part and backslashes being plain
// characters.  What follows, from that blank on, is the tail; nothing in it
// is removed or changed (FormCommandTail drops the leading blanks).
template <typename Char>
std::basic_string_view<Char> TailAfterProgramName(std::basic_string_view<Char> commandLine) {
  bool quoted = false;
  std::size_t i = 0;
  for (; i < commandLine.size(); ++i) {
    const Char c = commandLine[i];
    if (c == Char('"')) {
      quoted = !quoted;
    } else if (!quoted && (c == Char(' ') || c == Char('\t'))) {
      break;
    }
  }
  return commandLine.substr(i);
}

}  // namespace celljet::driver
