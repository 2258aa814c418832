// Memory that runs out: every allocation of a conversion fails in turn.  The
// run must never end by an escaping exception; the failing step raises 14,
// "Out of string space", which the active trap handles like any error.  The
// run fails, so an old worksheet stays as it was; where there was none, the
// name holds nothing or a whole worksheet of the rows before the failure,
// and nothing is left beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "console/virtual_console.h"
#include "driver/program.h"
#include "platform/memory_file_system.h"
#include "platform/worksheet_file.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/screen_probes.h"
#include "tools/wk1_decode.h"

namespace celljet {
namespace {

const std::string kOldSheet = "the old worksheet";

struct Attempt {
  driver::Outcome outcome;
  bool escaped = false;  // an exception left Program::Run, or the next run's opening changed the worksheet
  std::optional<std::string> sheet;
  std::vector<std::string> rows;
  std::size_t files = 0;
  long allocations = 0;
};

// What the name holds before the run.
enum class Before { kNothing, kOldSheet, kOldSheetWithTwoNames };

Attempt Convert(long fail, Before before) {
  platform::MemoryFileSystem memory;
  memory.AddFile("SALES.TXT", "Alpha  12.5Wxyz\r\nBeta    -3 long\r\nGamma 1E3  long\r\nOmega     7");
  if (before != Before::kNothing) memory.AddFile("SALES.WK1", kOldSheet);
  if (before == Before::kOldSheetWithTwoNames) memory.SetSeveralNames("SALES.WK1");  // written over, with a journal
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
  run.rows = screen.Rows();
  run.sheet = memory.Contents("SALES.WK1");
  // A temporary file the run could no longer tell for its own stays for the
  // next run, whose opening removes it.
  static_cast<void>(platform::WorksheetFile::Open(memory, "SALES.WK1"));
  if (memory.Contents("SALES.WK1") != run.sheet) run.escaped = true;
  run.files = memory.List("").size();
  return run;
}

// A failed allocation that a file system call reports as a failure of its
// own the lifecycle may do without (a name it need not look at): the run
// then ends as the fault-free one.
TEST(AllocationFailure, EveryAllocationFailsInTurnAndRaises14) {
  for (const Before before : {Before::kOldSheet, Before::kNothing, Before::kOldSheetWithTwoNames}) {
    const bool old = before != Before::kNothing;
    const char* what = before == Before::kNothing    ? "no worksheet before"
                       : before == Before::kOldSheet ? "over an old worksheet"
                                                     : "over an old worksheet with two names";
    SCOPED_TRACE(what);
    const Attempt clean = Convert(0, before);
    ASSERT_FALSE(clean.escaped);
    ASSERT_EQ(clean.outcome.firstError, 0);
    ASSERT_TRUE(clean.sheet.has_value());
    ASSERT_GT(clean.allocations, 10);
    int usage = 0, finished = 0, absorbed = 0;
    for (long n = 1; n <= clean.allocations; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(clean.allocations));
      const Attempt run = Convert(n, before);
      ASSERT_FALSE(run.escaped);
      EXPECT_EQ(run.files, run.sheet ? 2u : 1u);  // nothing left beside the worksheet after the next run
      if (run.outcome.exitStatus == 0) {
        ++absorbed;
        EXPECT_EQ(run.sheet, clean.sheet);
        continue;
      }
      // 14 where the program's own allocation failed; the in-memory file
      // system's memory is its disk: no memory there is no room (61), or a
      // file the lifecycle cannot open beside the name (75).
      EXPECT_TRUE(run.outcome.firstError == err::kOutOfStringSpace || run.outcome.firstError == err::kDiskFull ||
                  run.outcome.firstError == err::kPathFileAccess)
          << run.outcome.firstError;
      EXPECT_EQ(run.outcome.exitStatus, 1);
      if (old) {
        EXPECT_EQ(run.sheet, kOldSheet) << "a failed run replaced the old worksheet";
        ++(test_support::ShowsUsage(run.rows) ? usage : finished);
        continue;
      }
      if (!run.sheet) {
        ++usage;
        continue;
      }
      ++finished;
      const tools::Wk1Sheet sheet = tools::DecodeWk1({run.sheet->begin(), run.sheet->end()});
      EXPECT_EQ(sheet.error, "");
      EXPECT_TRUE(sheet.hasEof) << "a worksheet without its end took the name";
    }
    // Both traps were reached: the usage screen before the first number
    // field, the finish after it.
    EXPECT_GT(usage, 0);
    EXPECT_GT(finished, 0);
    std::printf("[ alloc    ] %s: %ld allocations failed in turn: %d before the first number field, %d after, "
                "%d without a failure of the run\n",
                what, clean.allocations, usage, finished, absorbed);
  }
}

}  // namespace
}  // namespace celljet
