#include "system/win32/console_events.h"

#include <windows.h>

namespace celljet::driver {

namespace {

// The one state the handler reaches: it runs in a thread that the system
// starts for the event, with nothing but its number.  Taken for writing by
// the run while it holds the ending, for reading by the handler, which so
// waits for the release.
// Nested holds count in `depth`, touched only by the thread that holds.
constinit SRWLOCK held = SRWLOCK_INIT;
constinit int depth = 0;

// The other events end the process as ever once the hold is let go; the
// system then removes the worksheet's temporary file, which the back end
// marked for that.  The system allows a handler of a closed window some
// seconds before it ends the process anyway.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  ::AcquireSRWLockShared(&held);
  ::ReleaseSRWLockShared(&held);
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

}  // namespace

void HandleConsoleEvents() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void HoldConsoleEvents() noexcept {
  if (depth++ == 0) ::AcquireSRWLockExclusive(&held);
}

void ReleaseConsoleEvents() noexcept {
  if (depth > 0 && --depth == 0) ::ReleaseSRWLockExclusive(&held);
}

}  // namespace celljet::driver
