// Failures of the Win32 file back end, injected at every primitive call of a
// conversion on the real file system (under wine in CI) in turn and with
// every Windows error code the program maps, for a new sheet, a replacement
// and a write over a file with two names: each run must end by the path of
// its phase, a failed run never replaces an older worksheet, every name holds
// the old worksheet byte for byte or a whole new one, and after the next
// run's opening nothing is left beside them (the plan and its rules:
// fault_plan.h).  Settings that a new file cannot take, and a killed run,
// are the in-memory sweep's alone: neither can be set up here.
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
#include "platform/worksheet_file.h"
#include "system/win32/file_system.h"
#include "tests/faults/fault_plan.h"
#include "tests/support/win32_temp_dir.h"

namespace celljet::faults {
namespace {

using platform::Win32Call;

int16_t Mapped(int code, Win32Call call) { return platform::MapWin32Error(static_cast<uint32_t>(code), call); }

// How the Win32 back end sorts a code for the lifecycle (system/win32/
// file_system.cpp).
platform::Status Win32Status(int code, int16_t number) {
  using K = platform::Status::Kind;
  switch (static_cast<DWORD>(code)) {
    case ERROR_SUCCESS: return {};
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return {K::kExists, number};
    case ERROR_FILE_NOT_FOUND: return {K::kMissing, number};
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return {K::kRefused, number};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return {K::kBusy, err::kPermissionDenied};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return {K::kNoRoom, err::kDiskFull};
    default: return {K::kFailed, number};
  }
}

// The Win32 back end's mapping; a full disk makes a write short.
const ErrorMapping kWin32 = {
    [](int code) { return Mapped(code, Win32Call::kOpenTextFile); },
    [](int code) { return Mapped(code, Win32Call::kOpenWorksheet); },
    [](int code) { return Mapped(code, Win32Call::kReadOrWrite); },
    [](int code) { return Mapped(code, Win32Call::kReadOrWrite); },
    [](int code) {
      const auto c = static_cast<DWORD>(code);
      return c == ERROR_DISK_FULL || c == ERROR_HANDLE_DISK_FULL;
    },
    Win32Status,
};

// Every code of the table, and one without an entry of its own.
const std::vector<SystemError>& Codes() {
  static const std::vector<SystemError> codes = [] {
    std::vector<SystemError> all;
    for (const platform::Win32ErrorEntry& e : platform::Win32ErrorTable()) {
      all.push_back({static_cast<int>(e.code), std::string(e.name)});
    }
    all.push_back({static_cast<int>(ERROR_INVALID_PARAMETER), "ERROR_INVALID_PARAMETER"});
    all.push_back({static_cast<int>(ERROR_ALREADY_EXISTS), "ERROR_ALREADY_EXISTS"});
    return all;
  }();
  return codes;
}

Seen Look(const platform::testing::Win32TempDir& dir) {
  Seen seen;
  if (dir.Exists(kSheetName)) seen.sheet = dir.Read(kSheetName);
  if (dir.Exists(kOtherName)) seen.other = dir.Read(kOtherName);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    seen.names.push_back(entry.path().filename().string());
  }
  std::sort(seen.names.begin(), seen.names.end());
  return seen;
}

Conversion Convert(Way way, Fault fault) {
  platform::testing::Win32TempDir dir;
  dir.Write("SALES.TXT", Text());
  if (const auto old = OldSheet(way)) dir.Write(kSheetName, *old);
  if (way == Way::kSeveralNames) std::filesystem::create_hard_link(dir.path() / kSheetName, dir.path() / kOtherName);
  Conversion run;
  {
    platform::testing::InDirectory here(dir);
    platform::Win32FileSystem back;
    {
      FaultyFileSystem files(back, fault, kWin32);
      console::VirtualConsole screen;
      {
        driver::Program program({files, screen, nullptr});
        run.outcome = program.Run(kTail);
      }
      run.rows = screen.Rows();
      run.calls = files.Calls();
    }
    run.after = Look(dir);
    // The next run opens the worksheet and gives it up.
    static_cast<void>(platform::WorksheetFile::Open(back, kSheetName));
  }
  run.next = Look(dir);
  return run;
}

constexpr Way kWays[] = {Way::kNewSheet, Way::kReplacement, Way::kSeveralNames};

TEST(Win32FaultInjection, TheFaultFreeRunsReachTheirCalls) {
  for (const Way way : kWays) {
    const std::vector<int> counts = CheckTheFaultFreeRun(Convert(way, {}), way);
    SCOPED_TRACE(Name(way));
    EXPECT_EQ(counts[static_cast<std::size_t>(CallKind::kInspect)], 1);
    EXPECT_GE(counts[static_cast<std::size_t>(CallKind::kCreate)], 1);
    EXPECT_GE(counts[static_cast<std::size_t>(CallKind::kWriteAt)], 2);
    EXPECT_EQ(counts[static_cast<std::size_t>(CallKind::kRename)], way == Way::kSeveralNames ? 0 : 1);
  }
}

class Win32FaultInjectionByWay : public ::testing::TestWithParam<Way> {};

TEST_P(Win32FaultInjectionByWay, EveryCallFailsWithEveryMappedCode) {
  const int runs = CheckEveryCall(GetParam(), Convert, Codes());
  std::printf("[ faults   ] %s: %d runs\n", Name(GetParam()), runs);
}

INSTANTIATE_TEST_SUITE_P(Ways, Win32FaultInjectionByWay, ::testing::ValuesIn(kWays),
                         ParamName);

}  // namespace
}  // namespace celljet::faults
