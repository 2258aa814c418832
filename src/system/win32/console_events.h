// The console's control events on Windows for the run: Ctrl-C and
// Ctrl-Break never interrupt a conversion; closing the console window,
// logging off or shutting down still end the process, and the worksheet's
// name keeps what it held (the system removes the temporary file, marked
// for removal by the file back end).  While the file back end holds the
// ending (a rename, a removal, the write over an old file), an event waits
// until it lets go, so those steps are done whole.
#pragma once

namespace celljet::driver {

void HandleConsoleEvents();

// The event handler waits from the first call of the one until the call of
// the other that matches it (they nest); calls come in pairs, from the one
// thread that converts.
void HoldConsoleEvents() noexcept;
void ReleaseConsoleEvents() noexcept;

}  // namespace celljet::driver
