// `celljet --help` and `celljet --version`: plain texts on standard output
// instead of a conversion.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace celljet::driver {

enum class InformationRequest { kNone, kHelp, kVersion };

// What the arguments (without the program name) ask for: only "--help" or
// "--version" spelled exactly so and as the one argument asks for a text;
// every other argument list is a command tail ("--help L10" names a file).
InformationRequest RequestedInformation(std::span<const std::string_view> args);

// The help text: synopsis, the column specifications, an example and where
// the manual is.  Ends with a line end.
std::string_view HelpText();

// The help text of celljet.exe: the same, told for cmd.exe and PowerShell
// (the double quotes around a format are typed, no shell restores them) and
// pointing to the documents beside the program.  Lines end with LF, as in
// HelpText; the entry (entry.h) writes them with the system's line ends.
std::string_view WindowsHelpText();

// "celljet VERSION" and a line end.
std::string VersionText();

}  // namespace celljet::driver
