// celljet: converts a column-aligned text file into a WK1 worksheet.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "driver/command_tail.h"
#include "driver/information.h"
#include "driver/program.h"
#include "platform/posix_file_system.h"

namespace {

// Writes a text to standard output; the exit status tells whether it got there.
int Print(std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return written && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // --help and --version touch no file and leave the screen alone.
  switch (celljet::driver::RequestedInformation(args)) {
    case celljet::driver::InformationRequest::kHelp: return Print(celljet::driver::HelpText());
    case celljet::driver::InformationRequest::kVersion: return Print(celljet::driver::VersionText());
    case celljet::driver::InformationRequest::kNone: break;
  }

  // The break key never interrupts a conversion, a closed output pipe must
  // not end the run before the worksheet is finished, and a file-size limit
  // fills the disk ("Disk full") instead of killing the program.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  const std::string joined = celljet::driver::JoinArguments(args);

  celljet::platform::PosixFileSystem files;
  auto console = celljet::console::MakeSystemConsole();
  auto keys = celljet::console::MakeTerminalKeyReader();
  celljet::driver::Program program({files, *console, keys.get()});
  const celljet::driver::Outcome outcome = program.Run(joined);
  console->Finish();  // leaves the terminal as the screen model says

  // Warnings and the error line come after all screen work.
  std::fwrite(outcome.standardError.data(), 1, outcome.standardError.size(), stderr);
  return outcome.exitStatus;
}
