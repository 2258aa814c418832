// Name resolution on a file system that matches names itself (Windows): the
// names go to it as they stand, with no lookup and no length rule of the
// program's own.
#include <gtest/gtest.h>

#include <string>

#include "platform/memory_file_system.h"
#include "platform/name_resolution.h"

namespace celljet::platform {
namespace {

class SelfMatchingFileSystem : public MemoryFileSystem {
 public:
  bool MatchesNamesItself() const override { return true; }
};

TEST(SelfMatchingNames, TheTextFileAsTypedAndAFileToBeWrittenUpperCased) {
  SelfMatchingFileSystem fs;
  fs.AddFile("data.txt", "x\r");
  fs.AddFile("SALES.wk1", "old");
  struct Case {
    std::string typed;
    std::string expected;
  };
  // The file system finds "data.txt" under any spelling itself; a missing
  // file or directory, and a name too long, are its to report when opened.
  const Case texts[] = {
      {"Data.Txt", "Data.Txt"},
      {"missing.txt", "missing.txt"},
      {"nodir/x.txt", "nodir/x.txt"},
      {std::string(300, 'a'), std::string(300, 'a')},
  };
  for (const Case& c : texts) {
    SCOPED_TRACE(c.typed);
    std::string upper = c.typed;
    for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    const Resolved r = ResolveTextFile(fs, c.typed, upper);
    EXPECT_EQ(r.path, c.expected);
    EXPECT_EQ(r.error, 0);
  }
  // The worksheet keeps the upper-cased name DOS gave it; the system matches
  // it with an existing file of another spelling.
  const Resolved sheet = ResolveNewFile(fs, "c:\\work\\sales.wk1", "C:\\WORK\\SALES.WK1");
  EXPECT_EQ(sheet.path, "C:\\WORK\\SALES.WK1");
  EXPECT_EQ(sheet.error, 0);
}

}  // namespace
}  // namespace celljet::platform
