#include "system/win32/console_events.h"

#include <windows.h>

namespace celljet::driver {

namespace {

// Runs in a thread of its own that the system starts for the event.  The
// other events end the process as ever; the system then removes the
// worksheet's temporary file, which the back end marked for that.
BOOL WINAPI OnConsoleEvent(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

}  // namespace

void HandleConsoleEvents() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

}  // namespace celljet::driver
