// Failures of the Win32 file back end, injected at every call of a
// conversion on the real file system (under wine in CI) in turn and with
// every Windows error code the program maps: each run must end by the path
// of its phase, the worksheet's name must hold either the old worksheet byte
// for byte or a whole new one, and the back end must leave no temporary file
// (the plan and its expectations: fault_plan.h).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console/virtual_console.h"
#include "driver/program.h"
#include "platform/win32_errors.h"
#include "system/win32/file_system.h"
#include "tests/faults/fault_plan.h"
#include "tests/support/win32_temp_dir.h"

namespace celljet::faults {
namespace {

using platform::Win32Call;

int16_t Mapped(int code, Win32Call call) { return platform::MapWin32Error(static_cast<uint32_t>(code), call); }

// The Win32 back end's mapping; a full disk makes a write short, as
// Win32File::Write does.
const ErrorMapping kWin32 = {
    [](int code) { return Mapped(code, Win32Call::kOpenTextFile); },
    [](int code) { return Mapped(code, Win32Call::kOpenWorksheet); },
    [](int code) { return Mapped(code, Win32Call::kReadOrWrite); },
    [](int code) { return Mapped(code, Win32Call::kReadOrWrite); },
    [](int code) {
      const auto c = static_cast<DWORD>(code);
      return c == ERROR_DISK_FULL || c == ERROR_HANDLE_DISK_FULL;
    },
};

// Every code of the table, and one without an entry of its own.
const std::vector<SystemError>& Codes() {
  static const std::vector<SystemError> codes = [] {
    std::vector<SystemError> all;
    for (const platform::Win32ErrorEntry& e : platform::Win32ErrorTable()) {
      all.push_back({static_cast<int>(e.code), std::string(e.name)});
    }
    all.push_back({static_cast<int>(ERROR_INVALID_PARAMETER), "ERROR_INVALID_PARAMETER"});
    return all;
  }();
  return codes;
}

Conversion Convert(Fault fault) {
  platform::testing::Win32TempDir dir;
  dir.Write("SALES.TXT", Text());
  dir.Write("SALES.WK1", kOldSheet);
  Conversion run;
  {
    platform::testing::InDirectory here(dir);
    platform::Win32FileSystem back;
    FaultyFileSystem files(back, fault, kWin32);
    console::VirtualConsole screen;
    {
      driver::Program program({files, screen, nullptr});
      run.outcome = program.Run(kTail);
    }
    run.rows = screen.Rows();
    run.calls = files.Calls();
  }
  if (dir.Exists("SALES.WK1")) run.sheet = dir.Read("SALES.WK1");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    run.names.push_back(entry.path().filename().string());
  }
  std::sort(run.names.begin(), run.names.end());
  return run;
}

const Conversion& Clean() {
  static const Conversion run = Convert({});
  return run;
}

TEST(Win32FaultInjection, TheFaultFreeRunReachesEveryKindOfCall) { CheckTheFaultFreeRun(Clean()); }

TEST(Win32FaultInjection, EveryCallFailsWithEveryMappedCodeAndEndsByItsPhasesPath) {
  const Conversion& clean = Clean();
  ASSERT_TRUE(clean.sheet.has_value());
  const int runs = CheckEveryCall(clean, Convert, Codes(), kWin32);
  std::printf("[ faults   ] %zu calls x %zu codes: %d runs\n", clean.calls.size(), Codes().size(), runs);
}

TEST(Win32FaultInjection, ARefusedEndOfFileWriteIsWrittenAgainByTheTrap) {
  CheckARefusedEndOfFileWrite(Clean(), Convert, Codes(), kWin32);
}

// When the cut, the close or the rename fails, the name keeps the old
// worksheet and the back end removes the new one.
TEST(Win32FaultInjection, AFailingCutCloseOrRenameAtTheEndLeavesTheOldWorksheet) {
  EXPECT_EQ(CheckTheEnd(Clean(), Convert, Codes(), kWin32), 3 * static_cast<int>(Codes().size()));
}

}  // namespace
}  // namespace celljet::faults
