// hold_worksheet [--read] NAME: opens the worksheet NAME the way a run of
// celljet opens it (WorksheetFile::Open on the Win32 file system), or with
// --read the way a viewer, a virus scanner or an indexer does (for reading,
// sharing everything); writes "held" and a line end to standard output and
// keeps the file open until its standard input ends; then lets it go
// without a word, as a run that is stopped does.  For the checks that a
// second run, a process of its own, is refused with 70 while another holds
// the worksheet (scripts/ci/windows.sh), that a killed run leaves nothing
// behind, and that a holder that comes during a run keeps the old worksheet.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/worksheet_file.h"
#include "system/win32/file_system.h"

int main(int argc, char** argv) {
  const bool viewer = argc == 3 && std::strcmp(argv[1], "--read") == 0;
  if (argc != 2 && !viewer) {
    std::fprintf(stderr, "usage: hold_worksheet [--read] NAME\n");
    return 2;
  }
  const char* name = argv[argc - 1];
  celljet::platform::Win32FileSystem files;
  std::unique_ptr<celljet::platform::WorksheetFile> held;
  HANDLE read = INVALID_HANDLE_VALUE;
  if (viewer) {
    read = ::CreateFileW(celljet::platform::WideFromOem(name).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (read == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "hold_worksheet: %s: system error %lu\n", name, ::GetLastError());
      return 1;
    }
  } else {
    celljet::platform::WorksheetFile::Opened opened = celljet::platform::WorksheetFile::Open(files, name);
    if (opened.error != 0) {
      std::fprintf(stderr, "hold_worksheet: %s: error %d\n", name, opened.error);
      return 1;
    }
    held = std::move(opened.file);
  }
  std::printf("held\n");
  std::fflush(stdout);
  char buffer[256];
  DWORD n = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
  }
  if (read != INVALID_HANDLE_VALUE) ::CloseHandle(read);
  return 0;
}
