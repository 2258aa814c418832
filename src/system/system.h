// What a system gives the program.  Each system the program runs on has a
// folder of its own under src/system/ (posix/, win32/), and the build takes
// exactly one of them; nothing outside these folders includes them.  A
// system's folder holds:
//
//   - its file system, the primitives of platform/file.h
//     (posix/file_system.h: PosixFileSystem; win32/file_system.h:
//     Win32FileSystem): the facts about a name, and the calls that the
//     worksheet's one lifecycle (platform/worksheet_file.h) is made of;
//   - the removal of the worksheet's temporary file when the run is ended
//     from outside: on POSIX by the signal handler (pending_removal.h); on
//     Windows the system removes the file itself, marked for removal at its
//     close until it is renamed;
//   - its console device and key reader, declared below;
//   - main: the command tail from the system's command line, the ports put
//     together, driver::Program run, and its outcome reported.
#pragma once

#include <memory>

#include "console/console.h"
#include "console/key_reader.h"

namespace celljet::console {

// The console of the real program: the screen back end when the standard
// output is a terminal (or a console), the stream back end otherwise.
std::unique_ptr<Console> MakeSystemConsole();

// Reads the controlling terminal (or the console) without echo for the key
// prompt's WaitForKey.
std::unique_ptr<KeyReader> MakeTerminalKeyReader();

// True when the standard input is a terminal (or a console), not redirected.
bool StdinIsTerminal();

// For a run ended from outside (a terminating signal, a console event): hands
// the terminal back as the program found it (its modes, the whole window as
// scrolling region, default attributes, the cursor shown), if the program
// changed it.  Async-signal-safe: it uses nothing but what the console
// prepared when it took the terminal over, the one global of the console.
void RestoreTerminalNow() noexcept;

}  // namespace celljet::console
