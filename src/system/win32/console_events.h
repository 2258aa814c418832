// The console's control events on Windows for the run: Ctrl-C and
// Ctrl-Break never interrupt a conversion; closing the console window,
// logging off or shutting down still end the process, and the worksheet's
// name keeps what it held (the system removes the temporary file, marked
// for removal by the file back end).
#pragma once

namespace celljet::driver {

void HandleConsoleEvents();

}  // namespace celljet::driver
