// Failures at the file-system boundary, injected at every call of a
// conversion in turn and with every errno the program maps, on the in-memory
// file system with the POSIX back end's mapping: each run must end by the
// path of its phase, and the worksheet's name must hold either the old
// worksheet byte for byte or a whole new one, never anything else (the plan
// and its expectations: fault_plan.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "console/virtual_console.h"
#include "driver/program.h"
#include "platform/memory_file_system.h"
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
};

const std::vector<SystemError> kErrnos = {
    {ENOSPC, "ENOSPC"}, {EFBIG, "EFBIG"},     {EDQUOT, "EDQUOT"}, {EIO, "EIO"},         {EACCES, "EACCES"},
    {EPERM, "EPERM"},   {EROFS, "EROFS"},     {ENAMETOOLONG, "ENAMETOOLONG"},           {ENOENT, "ENOENT"},
    {ENOTDIR, "ENOTDIR"}, {EISDIR, "EISDIR"}, {EAGAIN, "EAGAIN"}, {EBUSY, "EBUSY"},     {ETXTBSY, "ETXTBSY"},
    {ENXIO, "ENXIO"},   {ENODEV, "ENODEV"},   {EINVAL, "EINVAL"},
};

Conversion Convert(Fault fault) {
  platform::MemoryFileSystem memory;
  memory.AddFile("SALES.TXT", Text());
  memory.AddFile("SALES.WK1", kOldSheet);
  FaultyFileSystem files(memory, fault, kPosix);
  console::VirtualConsole screen;
  Conversion run;
  {
    driver::Program program({files, screen, nullptr});
    run.outcome = program.Run(kTail);
  }
  run.sheet = memory.Contents("SALES.WK1");
  run.rows = screen.Rows();
  run.calls = files.Calls();
  run.names = memory.List("");
  std::sort(run.names.begin(), run.names.end());
  return run;
}

// The fault-free conversion, the measure of every faulty one.
const Conversion& Clean() {
  static const Conversion run = Convert({});
  return run;
}

TEST(FaultInjection, TheFaultFreeRunReachesEveryKindOfCall) { CheckTheFaultFreeRun(Clean()); }

TEST(FaultInjection, EveryCallFailsWithEveryErrnoAndEndsByItsPhasesPath) {
  const Conversion& clean = Clean();
  ASSERT_TRUE(clean.sheet.has_value());
  const int runs = CheckEveryCall(clean, Convert, kErrnos, kPosix);
  std::string calls;
  for (std::size_t i = 0; i < clean.calls.size(); ++i) {
    calls += (i == 0 ? "" : ", ") + std::string(Name(clean.calls[i].kind));
    if (static_cast<int>(i) + 1 == LastCallBeforeTheNumberField(clean)) calls += " | first number field";
  }
  std::printf("[ faults   ] calls: %s\n", calls.c_str());
  std::printf("[ faults   ] %zu calls x %zu errno values: %d runs\n", clean.calls.size(), kErrnos.size(), runs);
}

TEST(FaultInjection, ARefusedEndOfFileWriteIsWrittenAgainByTheTrap) {
  CheckARefusedEndOfFileWrite(Clean(), Convert, kErrnos, kPosix);
}

TEST(FaultInjection, AFailingCutCloseOrRenameAtTheEndLeavesTheOldWorksheet) {
  EXPECT_EQ(CheckTheEnd(Clean(), Convert, kErrnos, kPosix), 3 * static_cast<int>(kErrnos.size()));
}

}  // namespace
}  // namespace celljet::faults
