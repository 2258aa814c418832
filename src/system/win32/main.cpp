// celljet for Windows: converts a column-aligned text file into a WK1
// worksheet.  The command tail is the raw command line after the program
// name, in the OEM code page, as DOS handed it over.
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_reader.h"
#include "driver/guess.h"
#include "driver/information.h"
#include "driver/program.h"
#include "system/system.h"
#include "system/win32/command_line.h"
#include "system/win32/console_events.h"
#include "system/win32/file_system.h"

namespace {

void Write(DWORD which, std::string_view text) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// `text` with CR LF line ends, as Windows' own texts have them.
void WriteLines(DWORD which, std::string_view text) {
  std::string lines;
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  Write(which, lines);
}

// The arguments by Windows' own rules, for --help and --version only; the
// conversion reads the raw command line.
std::vector<std::string> Arguments(const wchar_t* line) {
  std::vector<std::string> args;
  int count = 0;
  const std::unique_ptr<LPWSTR, HLOCAL (*)(HLOCAL)> argv(::CommandLineToArgvW(line, &count), &::LocalFree);
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(celljet::platform::OemFromWide(argv.get()[i]));
  return args;
}

}  // namespace

int main() {
  try {
    const wchar_t* line = ::GetCommandLineW();
    const std::vector<std::string> args = Arguments(line);
    const std::vector<std::string_view> views(args.begin(), args.end());
    // --help and --version touch no file and leave the screen alone.
    switch (celljet::driver::RequestedInformation(views)) {
      case celljet::driver::InformationRequest::kHelp:
        WriteLines(STD_OUTPUT_HANDLE, celljet::driver::WindowsHelpText());
        return 0;
      case celljet::driver::InformationRequest::kVersion:
        Write(STD_OUTPUT_HANDLE, celljet::driver::VersionText());
        return 0;
      case celljet::driver::InformationRequest::kNone:
        break;
    }
    // --guess FILE reads the text file only, and leaves the console alone.
    if (celljet::driver::IsGuessRequest(views)) {
      celljet::platform::Win32FileSystem files;
      const auto guess = celljet::driver::Guess(files, views[1], celljet::driver::Shell::kCmd);
      Write(STD_OUTPUT_HANDLE, guess.standardOutput);
      Write(STD_ERROR_HANDLE, guess.standardError);
      return guess.exitStatus;
    }

    celljet::driver::HandleConsoleEvents();
    // A drive that is not ready or a write-protected disk fails the operation
    // (and raises its error) instead of asking the user in a dialog box.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

    const std::string tail =
        celljet::platform::OemFromWide(celljet::driver::TailAfterProgramName(std::wstring_view(line)));

    celljet::platform::Win32FileSystem files;
    auto console = celljet::console::MakeSystemConsole();
    auto keys = celljet::console::MakeTerminalKeyReader();
    celljet::driver::Program program({files, *console, keys.get()});
    const celljet::driver::Outcome outcome = program.Run(tail);
    console->Finish();

    // Warnings and the error line come after all screen work, byte for byte
    // as on the other systems.
    Write(STD_ERROR_HANDLE, outcome.standardError);
    return outcome.exitStatus;
  } catch (const std::bad_alloc&) {
    Write(STD_ERROR_HANDLE, "celljet: Out of string space (error 14)\n");
  } catch (...) {
    Write(STD_ERROR_HANDLE, "celljet: Unprintable error\n");
  }
  return 1;
}
