// hold_worksheet NAME: opens the worksheet NAME the way a run of celljet
// opens it (Win32FileSystem::OpenOrCreate), writes "held" and a line end to
// standard output and keeps the file open until its standard input ends;
// then lets it go without a word, as a run that is stopped does.  For the
// check that a second run, a process of its own, is refused with 70 while
// another holds the worksheet (scripts/ci/windows.sh).
#include <windows.h>

#include <cstdio>
#include <string>

#include "system/win32/file_system.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hold_worksheet NAME\n");
    return 2;
  }
  celljet::platform::Win32FileSystem files;
  const celljet::platform::OpenResult held = files.OpenOrCreate(argv[1]);
  if (held.error != 0) {
    std::fprintf(stderr, "hold_worksheet: %s: error %d\n", argv[1], held.error);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char buffer[256];
  DWORD n = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
  }
  return 0;
}
