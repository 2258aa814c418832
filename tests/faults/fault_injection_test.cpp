// Failures at the file-system boundary, injected at every primitive call of
// a conversion in turn and with every errno the program maps, on the
// in-memory file system with the POSIX back end's mapping, for each way a
// worksheet is written: each run must end by the path of its phase, a failed
// run never replaces an older worksheet, and every name holds the old
// worksheet byte for byte or a whole new one (the plan and its rules:
// fault_plan.h).  A run killed at each call in turn leaves the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "console/virtual_console.h"
#include "driver/program.h"
#include "platform/memory_file_system.h"
#include "platform/worksheet_file.h"
#include "system/posix/file_system.h"
#include "tests/faults/fault_plan.h"

namespace celljet::faults {
namespace {

// The POSIX back end's mapping; ENOSPC, EFBIG and EDQUOT make a write short.
const ErrorMapping kPosix = {
    [](int error) { return platform::MapOpenErrno(error, platform::Opening::kTextFile); },
    [](int error) { return platform::MapOpenErrno(error, platform::Opening::kWorksheet); },
    [](int error) { return platform::MapIoErrno(error); },
    [](int error) { return platform::MapCloseErrno(error); },
    [](int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; },
    platform::StatusOfErrno,
};

const std::vector<SystemError> kErrnos = {
    {ENOSPC, "ENOSPC"},   {EFBIG, "EFBIG"},   {EDQUOT, "EDQUOT"}, {EIO, "EIO"},     {EACCES, "EACCES"},
    {EPERM, "EPERM"},     {EROFS, "EROFS"},   {ENAMETOOLONG, "ENAMETOOLONG"},       {ENOENT, "ENOENT"},
    {ENOTDIR, "ENOTDIR"}, {EISDIR, "EISDIR"}, {EAGAIN, "EAGAIN"}, {EBUSY, "EBUSY"}, {ETXTBSY, "ETXTBSY"},
    {ENXIO, "ENXIO"},     {ENODEV, "ENODEV"}, {EINVAL, "EINVAL"}, {EEXIST, "EEXIST"}, {ENOLCK, "ENOLCK"},
};

Seen Look(platform::MemoryFileSystem& memory) {
  Seen seen;
  seen.sheet = memory.Contents(kSheetName);
  seen.other = memory.Contents(kOtherName);
  seen.names = memory.List("");
  std::sort(seen.names.begin(), seen.names.end());
  return seen;
}

Conversion Convert(Way way, Fault fault) {
  platform::MemoryFileSystem memory;
  memory.AddFile("SALES.TXT", Text());
  if (const auto old = OldSheet(way)) memory.AddFile(kSheetName, *old);
  if (way == Way::kSeveralNames) memory.AddLink(kSheetName, kOtherName);
  if (way == Way::kSettingsUnkept) memory.SetSettingsUnkept(kSheetName);
  Conversion run;
  {
    FaultyFileSystem files(memory, fault, kPosix, [&] { memory.Crash(); });
    console::VirtualConsole screen;
    {
      driver::Program program({files, screen, nullptr});
      run.outcome = program.Run(kTail);
    }
    run.rows = screen.Rows();
    run.calls = files.Calls();
  }
  memory.Restart();
  run.after = Look(memory);
  // The next run opens the worksheet and gives it up.
  static_cast<void>(platform::WorksheetFile::Open(memory, kSheetName));
  run.next = Look(memory);
  return run;
}

constexpr Way kWays[] = {Way::kNewSheet, Way::kReplacement, Way::kSeveralNames, Way::kSettingsUnkept};

// Each way reaches the calls it is made of, and together they reach every
// primitive the program uses on a regular file.
TEST(FaultInjection, TheFaultFreeRunsReachEveryKindOfCall) {
  std::vector<int> total(kCallKinds);
  for (const Way way : kWays) {
    const Conversion clean = Convert(way, {});
    const std::vector<int> counts = CheckTheFaultFreeRun(clean, way);
    std::string calls;
    for (std::size_t i = 0; i < clean.calls.size(); ++i) {
      calls += (i == 0 ? "" : ", ") + std::string(Name(clean.calls[i].kind));
      if (static_cast<int>(i) + 1 == LastCallBeforeTheNumberField(clean)) calls += " | first number field";
    }
    std::printf("[ faults   ] %s: %s\n", Name(way), calls.c_str());
    for (int k = 0; k < kCallKinds; ++k) total[static_cast<std::size_t>(k)] += counts[static_cast<std::size_t>(k)];
    const auto count = [&](CallKind kind) { return counts[static_cast<std::size_t>(kind)]; };
    SCOPED_TRACE(Name(way));
    EXPECT_EQ(count(CallKind::kInspect), 1);
    EXPECT_GE(count(CallKind::kCreate), 1);
    EXPECT_GE(count(CallKind::kWriteAt), 2);  // the cells before the first number field, the rest
    EXPECT_EQ(count(CallKind::kCarrySettings), way == Way::kNewSheet || way == Way::kSeveralNames ? 0 : 1);
    // Commit: a rename, or the journal made, written, synced and removed.
    const bool over = way == Way::kSeveralNames || way == Way::kSettingsUnkept;
    EXPECT_EQ(count(CallKind::kRename), over ? 0 : 1);
    EXPECT_EQ(count(CallKind::kRemove), over ? 2 : 0);  // the journal, then the temporary file
    EXPECT_GE(count(CallKind::kReadAt), over ? 2 : 0);
  }
  for (int k = 0; k < kCallKinds; ++k) {
    const auto kind = static_cast<CallKind>(k);
    if (kind == CallKind::kWrite) continue;  // at the file's own position: a device's, never a regular file's
    EXPECT_GT(total[static_cast<std::size_t>(k)], 0) << Name(kind) << " is never called";
  }
}

class FaultInjectionByWay : public ::testing::TestWithParam<Way> {};

TEST_P(FaultInjectionByWay, EveryCallFailsWithEveryErrno) {
  const int runs = CheckEveryCall(GetParam(), Convert, kErrnos);
  std::printf("[ faults   ] %s: %d runs\n", Name(GetParam()), runs);
}

TEST_P(FaultInjectionByWay, ARunKilledAtEveryCallLeavesTheOldWorksheetOrTheNew) {
  const int runs = CheckACrashAtEveryCall(GetParam(), Convert);
  EXPECT_GT(runs, 0);
  std::printf("[ faults   ] %s: killed at each of %d calls\n", Name(GetParam()), runs);
}

INSTANTIATE_TEST_SUITE_P(Ways, FaultInjectionByWay, ::testing::ValuesIn(kWays),
                         ParamName);

}  // namespace
}  // namespace celljet::faults
