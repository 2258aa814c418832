// The whole program in-process on the Win32 file back end (under wine in
// CI): what it writes there is what it writes in memory, and a worksheet
// that another run holds open is refused with 70.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "console/virtual_console.h"
#include "driver/program.h"
#include "system/win32/file_system.h"
#include "tests/driver/harness.h"
#include "tests/support/screen_probes.h"
#include "tests/support/win32_temp_dir.h"

namespace celljet::driver {
namespace {

using platform::testing::Win32TempDir;

// Runs with the temporary directory as the current one, so that the command
// tail names the files as a user in that directory types them.
class InDirectory {
 public:
  explicit InDirectory(const Win32TempDir& dir) {
    ::GetCurrentDirectoryW(MAX_PATH, before_);
    ::SetCurrentDirectoryW(dir.path().c_str());
  }
  ~InDirectory() { ::SetCurrentDirectoryW(before_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  wchar_t before_[MAX_PATH] = {};
};

struct Finished {
  Outcome outcome;
  std::vector<std::string> screen;
};

Finished RunIn(const Win32TempDir& dir, std::string_view tail) {
  InDirectory here(dir);
  platform::Win32FileSystem files;
  console::VirtualConsole screen;
  Program program({files, screen, nullptr});
  Finished run{program.Run(tail), {}};
  run.screen = screen.Rows();
  return run;
}

constexpr std::string_view kText = "Alpha     12.5\r\nBeta      -7\r\n\r\nGamma     1E3 \r\n";

TEST(Win32Program, WritesTheWorksheetItWritesInMemory) {
  struct Case {
    std::string_view tail;
    std::string_view name;   // the text file's name in the directory
    std::string_view sheet;  // the worksheet's name the run gives it
  };
  const Case cases[] = {
      {R"(Test.txt L10 N5 "C2")", "Test.txt", "TEST.WK1"},
      {"test.TXT l10 n5", "Test.txt", "TEST.WK1"},  // matched without regard to case
      {R"(DATA L4 L6 N5 "P1")", "DATA", "DATA.WK1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    Win32TempDir dir;
    dir.Write(std::string(c.name), std::string(kText));
    const Finished run = RunIn(dir, c.tail);
    EXPECT_EQ(run.outcome.exitStatus, 0);
    EXPECT_EQ(run.outcome.standardError, "");
    ASSERT_TRUE(dir.Exists(std::string(c.sheet)));
    EXPECT_EQ(dir.Count(), 2u);  // no temporary file left

    testing::Harness memory;
    memory.files.AddFile(std::string(c.name), kText);
    const testing::Conversion expected = memory.Run(c.tail, std::string(c.sheet));
    ASSERT_TRUE(expected.sheet.has_value());
    EXPECT_EQ(dir.Read(std::string(c.sheet)), *expected.sheet);
    EXPECT_EQ(run.screen, expected.screen);
  }
}

TEST(Win32Program, AWorksheetThatAnotherRunHoldsIsRefusedWith70) {
  Win32TempDir dir;
  dir.Write("T.TXT", std::string(kText));
  dir.Write("T.WK1", "the first run's worksheet");
  // The first run: it has opened the worksheet and is still converting.
  platform::Win32FileSystem files;
  platform::OpenResult first = files.OpenOrCreate(dir / "T.WK1");
  ASSERT_EQ(first.error, 0);

  const Finished second = RunIn(dir, "t.txt L10 N5");
  EXPECT_EQ(second.outcome.exitStatus, 1);
  EXPECT_EQ(second.outcome.firstError, 70);
  EXPECT_EQ(second.outcome.standardError, "celljet: T.WK1: Permission denied (error 70)\n");
  EXPECT_TRUE(test_support::ShowsUsage(second.screen));
  first.file.reset();
  EXPECT_EQ(dir.Read("T.WK1"), "the first run's worksheet");
  EXPECT_EQ(dir.Count(), 2u);

  // Once the first run is over the same command converts.
  EXPECT_EQ(RunIn(dir, "t.txt L10 N5").outcome.exitStatus, 0);
}

TEST(Win32Program, RefusesAWorksheetThatIsTheTextFile) {
  Win32TempDir dir;
  dir.Write("T.WK1", "12\r\n");
  const Finished run = RunIn(dir, "t.wk1 N2");
  EXPECT_EQ(run.outcome.firstError, 75);
  EXPECT_EQ(dir.Read("T.WK1"), "12\r\n");
  EXPECT_EQ(dir.Count(), 1u);
}

}  // namespace
}  // namespace celljet::driver
