// Ctrl-C and Ctrl-Break sent to the process on a real console (wine's, with
// a terminal, in CI): the run's handler takes them, so the process goes on.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "system/win32/console_events.h"

namespace celljet::driver {
namespace {

std::atomic<int> seen{0};

// Put in after the run's handler, so it is asked first; it passes every
// event on.
BOOL WINAPI Probe(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ++seen;
  return FALSE;
}

TEST(ConsoleEvents, CtrlCDoesNotEndTheRun) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
  const bool attached = console != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(console, &info);
  if (console != INVALID_HANDLE_VALUE) ::CloseHandle(console);
  if (!attached) GTEST_SKIP() << "no console to send the events on";

  HandleConsoleEvents();
  ASSERT_TRUE(::SetConsoleCtrlHandler(Probe, TRUE));
  int sent = 0;
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  ++sent;
  // Ctrl-Break cannot be sent to the whole console everywhere (wine refuses
  // it); where it can, it must be ignored too.
  if (::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) ++sent;
  // Each event comes in a thread of its own; without the run's handler the
  // system's would end the process there.  Wine may be slow to start those
  // threads on a loaded machine: up to thirty seconds.
  for (int i = 0; i < 1500 && seen < sent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(seen, sent);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::SetConsoleCtrlHandler(Probe, FALSE);
}

}  // namespace
}  // namespace celljet::driver
