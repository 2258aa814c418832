#include "system/win32/console_events.h"

#include <windows.h>

#include "system/pending_removal.h"

namespace celljet::driver {

namespace {

// Runs in a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  platform::RemovePendingFile();
  return FALSE;
}

}  // namespace

void HandleConsoleEvents() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

}  // namespace celljet::driver
