// The command tail: the program's arguments joined into the one text the
// conversion reads, as DOS handed it to the program.
#pragma once

#include <bitset>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
  // Cut at the first CR or NUL, leading blanks removed, and the blanks and
  // tabs at its end removed too unless they stand inside a double quote
  // that is never closed (the quotes in the tail are odd in number).  A
  // shell that keeps the blank before a redirection (cmd's `celljet s.txt
  // >log`) thus hands over the same tail as one that does not.
  std::string typed;
  std::string upper;  // the same with a to z upper-cased (single-byte characters only)
};

// `leadBytes`: the bytes that begin a two-byte character of the code page
// (platform::NameRules); the byte after one is never upper-cased.
CommandTail FormCommandTail(std::string_view joined, const std::bitset<256>& leadBytes = {});

// Where the text file's name stands at the start of a tail.  The name is
// everything before the first blank; a tail that begins with a double quote
// gives the name between it and the next double quote, blanks included,
// which must be followed by a blank or the end of the tail.
struct FileNameToken {
  enum class Form {
    kNamed,  // a name followed by a blank and the column specification list
    kBare,   // a name that ends the tail: nothing to convert
    kBad,    // a quoted name that is empty, never closed or not followed by a blank
  };
  Form form = Form::kBare;
  std::size_t start = 0;   // offset of the name's first character
  std::size_t length = 0;  // the name's length
  std::size_t blank = 0;   // offset of the blank after the name (kNamed)
};

FileNameToken FindFileName(std::string_view tail);

// A word after a number specification that looks like a format code but sets
// none: the walk of the specifications finds no double quote there, so the
// cells get the default format.  Callers that pass an argument array on
// Windows (Python's subprocess with a list, .NET's ArgumentList, Node) turn
// "C2" into \"C2\"; cmd users type N10 C2; the one-argument form may hold
// either.  The word looks like a code when, without the backslashes and
// quotes (" ' `) around it, it is C, F or P and digits.
struct UnsetFormat {
  std::string_view spec;  // the number specification before it, "N10"
  std::string_view word;  // the word, as \"C2\" or C2
  std::string_view code;  // the code in it, "C2"
};

// The unset formats of a tail that FormCommandTail made (`typed`), found by
// the walk the conversion makes on a line long enough for every field.
std::vector<UnsetFormat> FindUnsetFormats(std::string_view typed);

// The warning lines for them: "celljet: warning: \"C2\" after N10 sets no
// format; type the code in double quotes: N10 "C2"".
std::string UnsetFormatWarnings(std::string_view typed);

}  // namespace celljet::driver
