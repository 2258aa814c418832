// The worksheet's lifecycle where the file system keeps no locks (NFS
// without its lock daemon: ENOLCK): the run's own temporary file is used
// unlocked and removed by the run itself, whether it commits or gives up;
// a leftover it cannot lock is left alone, since it might be another run's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory_file_system.h"
#include "platform/worksheet_file.h"

namespace celljet::platform {
namespace {

std::span<const std::byte> Bytes(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

std::vector<std::string> Names(MemoryFileSystem& fs) {
  std::vector<std::string> names = fs.List("");
  std::sort(names.begin(), names.end());
  return names;
}

// Writes `text` as the whole worksheet T.WK1 and commits it, or gives it up.
void Convert(MemoryFileSystem& fs, std::string_view text, bool commit) {
  WorksheetFile::Opened opened = WorksheetFile::Open(fs, "T.WK1");
  ASSERT_EQ(opened.error, 0);
  ASSERT_EQ(opened.file->Write(Bytes(text)).count, text.size());
  ASSERT_EQ(opened.file->Truncate(text.size()), 0);
  if (commit) {
    ASSERT_EQ(opened.file->Close(), 0);
    ASSERT_EQ(opened.file->Commit(), 0);
  }
}

TEST(WorksheetFileWithoutLocks, EveryRunRemovesItsOwnFile) {
  for (const bool severalNames : {false, true}) {
    SCOPED_TRACE(severalNames ? "written over" : "replaced");
    MemoryFileSystem fs;
    fs.AddFile("T.WK1", "old");
    if (severalNames) fs.SetSeveralNames("T.WK1");
    fs.SetLockless(true);
    Convert(fs, "given up", false);
    EXPECT_EQ(fs.Contents("T.WK1"), "old");
    EXPECT_EQ(Names(fs), std::vector<std::string>{"T.WK1"});
    Convert(fs, "new", true);
    EXPECT_EQ(fs.Contents("T.WK1"), "new");
    EXPECT_EQ(Names(fs), std::vector<std::string>{"T.WK1"});
  }
}

TEST(WorksheetFileWithoutLocks, ALeftoverThatCannotBeLockedStaysUntilLocksWork) {
  MemoryFileSystem fs;
  fs.AddFile("T.WK1", "old");
  {
    WorksheetFile::Opened killed = WorksheetFile::Open(fs, "T.WK1");
    ASSERT_EQ(killed.error, 0);
    ASSERT_EQ(killed.file->Write(Bytes("half")).count, 4u);
    fs.Crash();
  }
  fs.Restart();
  const std::string leftover = NameOfSet("T.WK1", 0);
  ASSERT_EQ(Names(fs), (std::vector<std::string>{leftover, "T.WK1"}));
  fs.SetLockless(true);
  Convert(fs, "new", true);
  EXPECT_EQ(fs.Contents("T.WK1"), "new");
  EXPECT_EQ(fs.Contents(leftover), "half");
  EXPECT_EQ(Names(fs), (std::vector<std::string>{leftover, "T.WK1"}));
  fs.SetLockless(false);
  Convert(fs, "newer", true);
  EXPECT_EQ(fs.Contents("T.WK1"), "newer");
  EXPECT_EQ(Names(fs), std::vector<std::string>{"T.WK1"});
}

}  // namespace
}  // namespace celljet::platform
