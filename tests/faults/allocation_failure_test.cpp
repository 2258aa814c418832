// Memory that runs out: every allocation of a conversion fails in turn.  The
// run must never end by an escaping exception; the failing step raises 14,
// "Out of string space", which the active trap handles like any error, and
// the worksheet's name holds the old worksheet or a whole new one, with
// nothing left beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "console/virtual_console.h"
#include "driver/program.h"
#include "platform/memory_file_system.h"
#include "tests/support/failing_allocation.h"
#include "tools/wk1_decode.h"

namespace celljet {
namespace {

const std::string kOldSheet = "the old worksheet";

struct Attempt {
  driver::Outcome outcome;
  bool escaped = false;  // an exception left Program::Run
  std::optional<std::string> sheet;
  std::size_t files = 0;
  long allocations = 0;
};

Attempt Convert(long fail) {
  platform::MemoryFileSystem memory;
  memory.AddFile("SALES.TXT", "Alpha  12.5Wxyz\r\nBeta    -3 long\r\nGamma 1E3  long\r\nOmega     7");
  memory.AddFile("SALES.WK1", kOldSheet);
  console::VirtualConsole screen;
  Attempt run;
  {
    driver::Program program({memory, screen, nullptr});
    platform::testing::FailingAllocation armed(fail);
    try {
      run.outcome = program.Run("sales.txt L5 N6 L4");
    } catch (...) {
      run.escaped = true;
    }
    run.allocations = platform::testing::FailingAllocation::Count();
  }
  run.sheet = memory.Contents("SALES.WK1");
  run.files = memory.List("").size();
  return run;
}

TEST(AllocationFailure, EveryAllocationFailsInTurnAndRaises14) {
  const Attempt clean = Convert(0);
  ASSERT_FALSE(clean.escaped);
  ASSERT_EQ(clean.outcome.firstError, 0);
  ASSERT_GT(clean.allocations, 10);
  int usage = 0, finished = 0;
  for (long n = 1; n <= clean.allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(clean.allocations));
    const Attempt run = Convert(n);
    ASSERT_FALSE(run.escaped);
    // The in-memory file system's own bytes are its disk: no memory there is
    // no room, a short write (61).
    EXPECT_TRUE(run.outcome.firstError == err::kOutOfStringSpace || run.outcome.firstError == err::kDiskFull)
        << run.outcome.firstError;
    EXPECT_EQ(run.outcome.exitStatus, 1);
    EXPECT_EQ(run.files, 2u);  // nothing left beside the worksheet
    ASSERT_TRUE(run.sheet.has_value());
    if (*run.sheet == kOldSheet) {
      ++usage;
      continue;
    }
    ++finished;
    const tools::Wk1Sheet sheet = tools::DecodeWk1({run.sheet->begin(), run.sheet->end()});
    EXPECT_EQ(sheet.error, "");
    EXPECT_TRUE(sheet.hasEof) << "a worksheet without its end took the name";
  }
  // Both traps were reached: the usage screen before the first number field,
  // the finished worksheet after it.
  EXPECT_GT(usage, 0);
  EXPECT_GT(finished, 0);
  std::printf("[ alloc    ] %ld allocations failed in turn: %d left the old worksheet, %d a finished one\n",
              clean.allocations, usage, finished);
}

}  // namespace
}  // namespace celljet
