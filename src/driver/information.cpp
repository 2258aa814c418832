/*
 * Answers the two requests that need no conversion, by classifying the argument list and supplying
 * the matching text. The caller asks for the classification first and prints a text only when the
 * result is not kNone; otherwise the arguments go on to the conversion. Both help texts are built
 * from the same literal pieces around wording of their own, so a change to a shared piece reaches
 * both systems. Nothing here keeps state or does any output.
 */
#include "driver/information.h"

#ifndef CELLJET_VERSION
#error "CELLJET_VERSION must be defined by the build"
#endif

namespace celljet::driver {

InformationRequest RequestedInformation(std::span<const std::string_view> args) {
  // The count is tested before args[0] is read, so an empty list is never indexed.
  if (args.size() != 1) return InformationRequest::kNone;
  // The whole argument is compared, case included: "--HELP" or "--help " falls through to kNone
  // and is taken as a command tail.
  if (args[0] == "--help") return InformationRequest::kHelp;
  if (args[0] == "--version") return InformationRequest::kVersion;
  return InformationRequest::kNone;
}

// The parts of the help that both systems' texts share, pasted into each at
// compile time.
#define CELLJET_HELP_HEAD                                                              \
  "Usage: celljet FILE SPEC...\n"                                                     \
  "       celljet --guess FILE\n"                                                     \
  "Converts the column-aligned text file FILE into a Lotus 1-2-3 WK1 worksheet\n"    \
  "named after FILE up to its last period, followed by .WK1 (data.txt gives\n"       \
  "DATA.WK1).  Every line becomes a row, every field a cell.\n"                      \
  "\n"                                                                                \
  "Each SPEC cuts the next field of every line; fields follow one another:\n"        \
  "  Lw          a label field of w characters\n"                                     \
  "  Nw          a number field of w characters, in the default format\n"             \
  "  Nw \"Cd\"     a number field shown as currency with d decimal places (0-9)\n"   \
  "  Nw \"Fd\"     ... fixed with d decimal places\n"                                \
  "  Nw \"Pd\"     ... percent with d decimal places\n"
// Starts and ends with an empty line, so the text pasted before and after it needs none. The
// example's fields start at characters 1, 26, 43 and 63 and use 25 + 17 + 20 + 10 = 72 characters
// of each line.
#define CELLJET_HELP_EXAMPLE                  \
  "\n"                                        \
  "Example:\n"                                \
  "  celljet Test.txt L25 L17 L20 N10 \"C2\"\n" \
  "\n"
#define CELLJET_HELP_OPTIONS                                                      \
  "\n"                                                                           \
  "  --guess FILE  print the command line that converts FILE, with the list\n"  \
  "                its layout suggests, and a preview; FILE is only read.\n"     \
  "                Fields are the runs of positions that most lines hold;\n"     \
  "                the first line and ruling lines do not decide a type; a\n"    \
  "                field is N where its values are plain numbers (\"Fd\" when\n"  \
  "                none has more than d decimals); every character is kept.\n"   \
  "  --help     show this help and exit\n"                                       \
  "  --version  show the version and exit\n"                                     \
  "\n"

// Adjacent literals join into one static array, so the returned view stays valid for the whole
// run. The pieces must remain macros: a named constant cannot be pasted between literals. The exit
// statuses described must match Program::Run, where an error that ends at the usage screen still
// gives 1, not 2.
std::string_view HelpText() {
  return CELLJET_HELP_HEAD
         "Letters may be typed in either case; the double quotes around a format may\n"
         "be left to the shell (N10 C2).  Widths count bytes: a tab is one character,\n"
         "a UTF-8 letter may be two or more.  Lines end at a CR (CR LF); an LF alone\n"
         "does not end a line.\n"
         CELLJET_HELP_EXAMPLE
         "Exit status: 0 converted, 1 an error was raised, 2 usage screen only.\n"
         CELLJET_HELP_OPTIONS
         "Full documentation: man celljet (doc/celljet.1 in the sources).\n";
}

// The advice on quotes follows from NumberSpecification: in N10 C2 it meets C where a quote would
// open a format, stores "G1", and SkipToNextSpec then passes over C2.
std::string_view WindowsHelpText() {
  return CELLJET_HELP_HEAD
         "Letters may be typed in either case.  Type the double quotes around a\n"
         "format: without them (N10 C2) the number gets the default format.  In\n"
         "PowerShell put --% after the program's name: celljet --% FILE SPEC...\n"
         "Names and text are in the system's OEM code page (437 or 850; chcp does not\n"
         "change it); widths count its characters, a tab is one.  Lines end at a CR\n"
         "(CR LF, as Notepad saves).  A name with blanks goes in double quotes.\n"
         CELLJET_HELP_EXAMPLE
         "Exit status (ERRORLEVEL): 0 converted, 1 an error was raised, 2 usage\n"
         "screen only.  Give standard input from NUL (<NUL) in batch files.\n"
         CELLJET_HELP_OPTIONS
         "Full documentation: celljet.html and README.txt beside celljet.exe.\n";
}

#undef CELLJET_HELP_HEAD
#undef CELLJET_HELP_EXAMPLE
#undef CELLJET_HELP_OPTIONS

// The first operand must be a std::string, because two character arrays cannot be joined with +.
std::string VersionText() { return std::string("celljet ") + CELLJET_VERSION + "\n"; }

}  // namespace celljet::driver
