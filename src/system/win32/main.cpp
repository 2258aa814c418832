// celljet for Windows: converts a column-aligned text file into a WK1
// worksheet.  The command tail is the raw command line after the program
// name, in the OEM code page, as DOS handed it over; everything else is the
// portable entry's (driver/entry.h).
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_catalogue.h"
#include "core/error_line.h"
#include "driver/entry.h"
#include "system/system.h"
#include "system/win32/command_line.h"
#include "system/win32/console_events.h"
#include "system/win32/file_system.h"
#include "system/win32/names.h"

namespace {

// Writes all of `text` to a standard handle: 0 when it got there, else the
// system's error code.
DWORD WriteAll(DWORD which, std::string_view text) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  while (!text.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr)) return ::GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    text.remove_prefix(written);
  }
  return 0;
}

// The system's text for an error code, without its line end and period.
std::string ReasonOf(DWORD code) {
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string reason = n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                             reason.back() == '.')) {
    reason.pop_back();
  }
  return reason;
}

class Win32System final : public celljet::driver::System {
 public:
  celljet::driver::SystemFacts Facts() const override {
    return {"\r\n", celljet::driver::Shell::kCmd, celljet::platform::SystemNameRules()};
  }
  std::optional<std::string> RawTail() override {
    return celljet::platform::OemFromWide(celljet::driver::TailAfterProgramName(std::wstring_view(::GetCommandLineW())));
  }
  std::string WriteOutput(std::string_view text) override {
    const DWORD failure = WriteAll(STD_OUTPUT_HANDLE, text);
    return failure == 0 ? std::string() : ReasonOf(failure);
  }
  void WriteError(std::string_view text) noexcept override { static_cast<void>(WriteAll(STD_ERROR_HANDLE, text)); }
  celljet::platform::FileSystem& Files() override {
    if (!files_) files_.emplace();
    return *files_;
  }
  // Ctrl-C and Ctrl-Break never interrupt a conversion; a drive that is not
  // ready or a write-protected disk fails the operation (and raises its
  // error) instead of asking the user in a dialog box.
  void PrepareConversion() override {
    celljet::driver::HandleConsoleEvents();
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  }
  std::unique_ptr<celljet::console::Console> MakeConsole() override { return celljet::console::MakeSystemConsole(); }
  std::unique_ptr<celljet::console::KeyReader> MakeKeyReader() override {
    return celljet::console::MakeTerminalKeyReader();
  }

 private:
  std::optional<celljet::platform::Win32FileSystem> files_;  // made for a run that reads files
};

// The arguments by Windows' own rules, for --help, --version and --guess;
// the conversion reads the raw command line.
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
    const std::vector<std::string> args = Arguments(::GetCommandLineW());
    const std::vector<std::string_view> views(args.begin(), args.end());
    Win32System system;
    return celljet::driver::Enter(system, views);
  } catch (...) {
    // No room for the arguments' list.
    static_cast<void>(WriteAll(STD_ERROR_HANDLE, celljet::FixedErrorLine(celljet::err::kOutOfStringSpace).View()));
  }
  return 1;
}
