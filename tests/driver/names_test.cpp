// Names as users have them, in whole runs: the worksheet of a text file in a
// folder whose name holds a period, and the warnings about a text file's
// byte-order mark.
#include <gtest/gtest.h>

#include <string>

#include "tests/driver/harness.h"

namespace celljet::driver {
namespace {

using testing::Harness;
using Records = std::vector<std::string>;

// A period in a folder's name never cuts the worksheet's name: the
// unrelated worksheet beside the folder stays as it was.
TEST(Names, APeriodInAFolderNameDoesNotNameTheWorksheet) {
  const struct {
    const char* tail;
    const char* file;
    const char* sheet;
  } cases[] = {
      {"john.smith/report L3", "john.smith/report", "john.smith/REPORT.WK1"},
      {"john.smith/report.txt L3", "john.smith/report.txt", "john.smith/REPORT.WK1"},
      {"john.smith/.txt L3", "john.smith/.txt", "john.smith/.TXT.WK1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    Harness harness;
    harness.files.AddDirectory("john.smith");
    harness.files.AddFile(c.file, "abc\r");
    harness.files.AddFile("JOHN.WK1", "an unrelated worksheet");
    const auto run = harness.Run(c.tail, c.sheet);
    EXPECT_EQ(run.outcome.exitStatus, 0);
    EXPECT_EQ(run.records, (Records{"L 0,0 'abc'", "W 0=3", "EOF"}));
    EXPECT_EQ(harness.files.Contents("JOHN.WK1"), "an unrelated worksheet");
  }
}

// A byte-order mark is named on the standard error with what to do; the
// worksheet is the one the same bytes give without the warning.
TEST(Names, AByteOrderMarkIsNamedAndTheConversionStaysAsItWas) {
  const std::string utf16 =
      "celljet: warning: T.TXT is UTF-16 text (it begins with a byte-order mark) and was read byte by byte:"
      " convert it to the code page first\n";
  const std::string utf8Mark =
      "celljet: warning: T.TXT begins with a UTF-8 byte-order mark, read as 3 bytes of its first line:"
      " drop the mark or convert the file to the code page first\n";
  const std::string utf8 = "celljet: warning: T.TXT holds UTF-8 text; field widths count bytes, not characters\n";
  const struct {
    const char* what;
    std::string text;
    Records records;
    std::string standardError;
  } cases[] = {
      // PowerShell 5.1's `>`: "Alpha     12.5" CR LF in UTF-16 LE.  The NULs
      // are dropped, the CR ends the line and the LF after it begins row 2.
      {"UTF-16 LE",
       std::string("\xFF\xFE" "A\0l\0p\0h\0a\0 \0 \0 \0 \0 \0" "1\0" "2\0.\0" "5\0\r\0\n\0", 34),
       {"L 0,0 '\xFF\xFE" "Alpha   '", "W 0=10", "N 0,1 12 #127", "W 1=5", "L 1,0 '\n       '", "EOF"}, utf16},
      {"UTF-8 mark", "\xEF\xBB\xBF" "Alpha     12.5\r\n",
       // Row 1 is shifted by the mark's 3 bytes: ".5" falls out of the number.
       {"L 0,0 '\xEF\xBB\xBF" "Alpha  '", "W 0=10", "N 0,1 12 #127", "W 1=5", "EOF"}, utf8Mark + utf8},
      {"no mark", "Alpha     12.5\r\n", {"L 0,0 'Alpha     '", "W 0=10", "N 0,1 12.5 #127", "W 1=5", "EOF"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness harness;
    harness.files.AddFile("T.TXT", c.text);
    const auto run = harness.Run("T.TXT L10 N5", "T.WK1");
    EXPECT_EQ(run.records, c.records);
    EXPECT_EQ(run.outcome.exitStatus, 0);
    EXPECT_EQ(run.outcome.standardError, c.standardError);
  }
}

}  // namespace
}  // namespace celljet::driver
