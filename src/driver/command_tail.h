// The command tail: the program's arguments joined into the one text the
// conversion reads, as DOS handed it to the program.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace celljet::driver {

// Longest command tail the program takes; a longer one raises error 5 at
// start-up.  Every position the scan reaches in an accepted tail, its length
// + 1 included, is a 16-bit integer.
inline constexpr std::size_t kMaxCommandTail = 32766;

// Joins the arguments (without the program name) by single blanks.  A POSIX
// shell strips the double quotes DOS users typed around a format code, so an
// argument from the third on that directly follows one beginning with N or n
// and consists of C, F or P (either case) and digits only is joined wrapped in
// double quotes again: `Test.txt L25 N10 C2` becomes `Test.txt L25 N10 "C2"`.
std::string JoinArguments(std::span<const std::string_view> args);

// The tail as the conversion reads it, and as it was typed (same length and
// positions), for finding files whose names are not upper case.
struct CommandTail {
  std::string typed;  // leading blanks removed, cut at the first CR or NUL
  std::string upper;  // the same with a to z upper-cased
};

CommandTail FormCommandTail(std::string_view joined);

}  // namespace celljet::driver
