// Where each error leads: the usage screen before the first number field, the
// orderly finish after it, the fatal report when the finish itself fails.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "tests/support/screen_probes.h"

namespace celljet::driver {
namespace {

using testing::Convert;
using testing::Harness;
using test_support::ShowsDone;
using test_support::ShowsUsage;
using test_support::TextAt;
using Records = std::vector<std::string>;

std::string Blank() { return std::string(80, ' '); }
// The row of the progress line, and the first row below the done message.
constexpr std::size_t kProgressRow = console::kProgress.row - 1;
constexpr std::size_t kBelowDone = console::kDone.row;

TEST(ErrorPaths, UsageScreenWithoutAnError) {
  // Blanks and tabs at the end of the tail do not make a bare file name a
  // conversion (cmd keeps the blank before a redirection: `celljet
  // ONLY.TXT >log`); a quoted name that ends the tail is bare too.
  for (const char* tail : {"", "   ", "ONLY.TXT", "ONLY.TXT ", "ONLY.TXT \t \t", " \t", "\"ONLY.TXT\"",
                           "\"ONLY.TXT\" ", "/?", "/? "}) {
    for (const bool oldSheet : {false, true}) {
      SCOPED_TRACE(std::string("tail <") + tail + ">" + (oldSheet ? ", over an old worksheet" : ""));
      Harness harness;
      harness.files.AddFile("ONLY.TXT", "abc\r");
      if (oldSheet) harness.files.AddFile("ONLY.WK1", "the old worksheet");
      const auto run = harness.Run(tail, "ONLY.WK1");
      EXPECT_TRUE(ShowsUsage(run.screen));
      EXPECT_EQ(TextAt(run.screen, console::kTitle, 41), "CELLJET     Version 1.1     July 15, 1989");
      EXPECT_EQ(run.screen[kProgressRow], Blank());  // no progress line beside it
      EXPECT_EQ(harness.screen.State().cursorRow, 23);
      EXPECT_EQ(harness.screen.State().cursorColumn, 1);
      EXPECT_EQ(run.sheet, oldSheet ? std::optional<std::string>("the old worksheet") : std::nullopt);
      EXPECT_EQ(run.outcome.exitStatus, 2);
      EXPECT_EQ(run.outcome.firstError, 0);
      EXPECT_EQ(run.outcome.standardError, "");
    }
  }
}

TEST(ErrorPaths, ErrorsBeforeTheFirstNumberFieldShowTheUsageScreen) {
  struct Case {
    const char* what;
    std::string specs;
    std::string text;
    int16_t error;
  };
  const Case cases[] = {
      {"a negative label width on line 1", "L-5", "abc\r", 5},
      {"a width too large in the first number field", "L1 N70000", "ab\r", 6},
      {"a width text with a type mark that does not fit", "L1 N1.5%", "ab\r", 13},
      {"a label width above 255 for the column's first cell", "L300", "abc\r", 5},
  };
  for (const Case& c : cases) {
    for (const bool oldSheet : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (oldSheet ? ", over an old worksheet" : ""));
      Harness harness;
      harness.files.AddFile("T.TXT", c.text);
      if (oldSheet) harness.files.AddFile("T.WK1", "the old worksheet");
      const auto run = harness.Run("T.TXT " + c.specs);
      EXPECT_TRUE(ShowsUsage(run.screen));
      EXPECT_EQ(run.screen[kProgressRow], Blank());  // the error trap cleared the progress line
      // No worksheet was finished: the name keeps what it held.
      EXPECT_EQ(run.sheet, oldSheet ? std::optional<std::string>("the old worksheet") : std::nullopt);
      EXPECT_EQ(harness.files.List("").size(), oldSheet ? 2u : 1u);
      EXPECT_EQ(run.outcome.firstError, c.error);
      EXPECT_EQ(run.outcome.exitStatus, 1);
    }
  }
}

// A file name in double quotes must be closed, hold a character and be
// followed by a blank; otherwise it is error 64 before any file is looked
// at, whatever files exist.
TEST(ErrorPaths, MalformedQuotedFileNamesAreBadFileNames) {
  for (const char* tail : {"\"T.TXT L5", "\"\" L5", "\"\"", "\"T.TXT\"L5", "\"T\".TXT L5", "\"T.TXT  ",
                           "\"T.TXT L5 N5 \"C2"}) {
    SCOPED_TRACE(tail);
    Harness harness;
    harness.files.AddFile("T.TXT", "abc\r");
    harness.files.AddFile("T.WK1", "the old worksheet");
    const auto run = harness.Run(tail);
    EXPECT_TRUE(ShowsUsage(run.screen));
    EXPECT_EQ(run.sheet, "the old worksheet");
    EXPECT_EQ(harness.files.List("").size(), 2u);
    EXPECT_EQ(run.outcome.firstError, 64);
    EXPECT_EQ(run.outcome.exitStatus, 1);
    EXPECT_EQ(run.outcome.standardError, "celljet: Bad file name (error 64)\n");
  }
}

TEST(ErrorPaths, MissingTextFileCreatesNoWorksheet) {
  struct Case {
    std::string tail;
    int16_t error;
  };
  const Case cases[] = {{"MISSING.TXT L5", 53}, {"NODIR/MISSING.TXT L5", 76}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    Harness harness;
    const auto run = harness.Run(c.tail, "MISSING.WK1");
    EXPECT_TRUE(ShowsUsage(run.screen));
    EXPECT_FALSE(run.sheet.has_value());
    EXPECT_EQ(run.outcome.firstError, c.error);
    EXPECT_EQ(run.outcome.exitStatus, 1);
  }
}

TEST(ErrorPaths, NamesTheSystemCannotTakeAreBadFileNames) {
  // A text file name of 300 characters; a text file of 253 whose worksheet
  // name would be 257.
  const std::string longName(300, 'X');
  const std::string nearlyLong(253, 'Y');
  struct Case {
    std::string tail;
    std::string existing;
  };
  const Case cases[] = {{longName + " L5", ""}, {nearlyLong + " L5", nearlyLong}};
  for (const Case& c : cases) {
    Harness harness;
    if (!c.existing.empty()) harness.files.AddFile(c.existing, "abc\r");
    const auto run = harness.Run(c.tail);
    EXPECT_TRUE(ShowsUsage(run.screen));
    EXPECT_EQ(run.outcome.firstError, 64);
  }
}

TEST(ErrorPaths, ErrorsAfterTheFirstNumberFieldFinishTheWorksheet) {
  // The lone minus is in the first number field of the run: the trap is
  // already the finish when its missing second character is taken.
  const auto run = Convert("L3 N3", "ab   1\rcd   -\ref   2\r");
  EXPECT_EQ(run.records, (Records{"L 0,0 'ab '", "W 0=3", "N 0,1 1 #127", "W 1=3", "L 1,0 'cd '", "EOF"}));
  EXPECT_TRUE(ShowsDone(run.screen));
  EXPECT_EQ(TextAt(run.screen, console::kProgress, 34), "Writing Row Number  2  of T.WK1   ");
  EXPECT_EQ(run.outcome.firstError, 5);
  EXPECT_EQ(run.outcome.exitStatus, 1);
  EXPECT_FALSE(run.outcome.fatalReport);
}

// The worksheet of the runs below holds 6 + 24 + 17 * (lines - 1) bytes
// before its EOF record.
std::string NumberLines(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += "12345\r";
  return text;
}

TEST(ErrorPaths, DiskFullInACellAfterTheFirstNumberFieldGivesTheFatalReport) {
  Harness harness;
  harness.files.AddFile("T.TXT", NumberLines(5));
  harness.files.AddFile("T.WK1", "the old worksheet");
  harness.files.SetSizeLimit("T.WK1", 60);  // inside the third cell
  const auto run = harness.Run("T.TXT N5", "T.WK1");
  EXPECT_EQ(run.sheet, "the old worksheet");
  EXPECT_TRUE(ShowsDone(run.screen));
  EXPECT_EQ(run.screen[kBelowDone], Blank());
  const std::string report = "Bad file name or number in line 0 of module CELLJET  at address 1F6C:0071";
  EXPECT_EQ(run.screen[kBelowDone + 1].substr(0, report.size()), report);
  EXPECT_EQ(run.outcome.firstError, 61);
  EXPECT_TRUE(run.outcome.fatalReport);
  EXPECT_EQ(run.outcome.exitStatus, 1);
}

TEST(ErrorPaths, DiskFullExactlyAtTheEofRecord) {
  const std::size_t beforeEof = 6 + 24 + 17 * 2;

  // With the finish as the trap it runs a second time: "All Done" twice, and
  // the second attempt to write EOF finds the file closed.
  Harness numbers;
  numbers.files.AddFile("T.TXT", NumberLines(3));
  numbers.files.SetSizeLimit("T.WK1", beforeEof);
  numbers.screen.SetOnScreen(false);
  const auto finished = numbers.Run("T.TXT N5", "T.WK1");
  EXPECT_FALSE(finished.sheet.has_value());
  EXPECT_EQ(numbers.files.List(""), std::vector<std::string>{"T.TXT"});
  const std::string done = "All Done\r\n";
  const std::string report =
      "\r\nBad file name or number in line 0 of module CELLJET  at address 1F6C:0071\r\n";
  ASSERT_GE(finished.stream.size(), 2 * done.size() + report.size());
  EXPECT_EQ(finished.stream.substr(finished.stream.size() - 2 * done.size() - report.size()),
            done + done + report);
  EXPECT_EQ(finished.outcome.firstError, 61);
  EXPECT_TRUE(finished.outcome.fatalReport);

  // Without a number field the error trap is still the usage screen.
  Harness labels;
  std::string text;
  for (int i = 0; i < 3; ++i) text += "abcde\r";
  labels.files.AddFile("T.TXT", text);
  labels.files.AddFile("T.WK1", "the old worksheet");
  labels.files.SetSizeLimit("T.WK1", 6 + 23 + 16 * 2);
  const auto usage = labels.Run("T.TXT L5", "T.WK1");
  EXPECT_EQ(usage.sheet, "the old worksheet");
  EXPECT_TRUE(ShowsUsage(usage.screen));
  EXPECT_EQ(usage.outcome.firstError, 61);
  EXPECT_FALSE(usage.outcome.fatalReport);
  EXPECT_EQ(usage.outcome.exitStatus, 1);
}

// A worksheet the program may not write: the usage screen, and the file
// keeps what it held.
TEST(ErrorPaths, WorksheetsThatMayNotBeWrittenAreRefused) {
  struct Case {
    const char* what;
    std::string tail;
    std::string sheetName;
    void (*setUp)(platform::MemoryFileSystem&);
    std::string sheet;  // what the worksheet's name holds after the run
  };
  const Case cases[] = {
      {"a read-only worksheet refuses its first write", "T.TXT N2", "T.WK1",
       [](platform::MemoryFileSystem& fs) {
         fs.AddFile("T.TXT", "12\r");
         fs.AddFile("T.WK1", "old bytes");
         fs.SetReadOnly("T.WK1");
       },
       "old bytes"},
      {"a worksheet that would be the text file itself", "data.wk1 N2", "DATA.WK1",
       [](platform::MemoryFileSystem& fs) { fs.AddFile("DATA.WK1", "12\r"); }, "12\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness harness;
    c.setUp(harness.files);
    const auto run = harness.Run(c.tail, c.sheetName);
    EXPECT_EQ(*run.sheet, c.sheet);
    EXPECT_TRUE(ShowsUsage(run.screen));
    EXPECT_EQ(run.outcome.firstError, 75);
  }
}

// Every tail the program takes can be scanned to its length + 1 without
// the 16-bit cursor wrapping: 32,766 characters convert, one more raises 5
// at start-up, before the worksheet is opened.
TEST(ErrorPaths, CommandTailLongerThan32766Characters) {
  for (const std::size_t length : {std::size_t{32766}, std::size_t{32767}, std::size_t{40000}}) {
    SCOPED_TRACE(length);
    Harness harness;
    harness.files.AddFile("T.TXT", "abc\r");
    harness.files.AddFile("T.WK1", "the old worksheet");
    // Blanks at the end do not count: the tail ends in a character that is
    // skipped between specifications.
    std::string tail = "T.TXT L1";
    tail.append(length - tail.size() - 1, ' ');
    tail += 'X';
    const auto run = harness.Run(tail, "T.WK1");
    if (length == 32766) {
      EXPECT_EQ(run.outcome.firstError, 0);
      EXPECT_EQ(run.records, (Records{"L 0,0 'a'", "W 0=1", "EOF"}));
      continue;
    }
    EXPECT_TRUE(ShowsUsage(run.screen));
    EXPECT_EQ(run.screen[kProgressRow], Blank());  // no line was converted
    EXPECT_EQ(run.sheet, "the old worksheet");
    EXPECT_EQ(run.outcome.firstError, 5);
  }
}

// The standard-error line names where the first error arose: the line of
// the text file being read or converted, the text file at its opening, the
// worksheet for a failure of the worksheet file wherever it comes up, and
// nothing for the command tail.
TEST(ErrorPaths, StandardErrorLineNamesWhereTheErrorArose) {
  struct Case {
    const char* what;
    std::string tail;
    std::string text;  // T.TXT's bytes
    void (*setUp)(platform::MemoryFileSystem&);
    std::string standardError;
  };
  const auto none = [](platform::MemoryFileSystem&) {};
  std::string rows32769(32769, '\r');
  const Case cases[] = {
      {"command tail too long", "T.TXT L1" + std::string(32767, ' ') + "X", "abc\r", none,
       "celljet: Illegal function call (error 5)\n"},
      {"text file missing, named as typed", "missing.Txt L5", "", none,
       "celljet: missing.Txt: File not found (error 53)\n"},
      {"text file's directory missing", "nodir/x.txt L5", "", none,
       "celljet: nodir/x.txt: Path not found (error 76)\n"},
      {"text file found without regard to case", "t.txt L-5", "abc\r", none,
       "celljet: t.txt:1: Illegal function call (error 5)\n"},
      {"block read refused at line 1", "T.TXT L5", "abc\r",
       [](platform::MemoryFileSystem& fs) { fs.InjectReadError("T.TXT", 70); },
       "celljet: T.TXT:1: Permission denied (error 70)\n"},
      {"lone minus on line 2", "T.TXT L3 N3", "ab   1\rcd   -\r", none,
       "celljet: T.TXT:2: Illegal function call (error 5)\n"},
      {"column width check of the writer, first cell of B on line 2", "T.TXT L1 L300", "a\rbcd\r", none,
       "celljet: T.TXT:2: Illegal function call (error 5)\n"},
      {"format check of the writer, even for a blank field", "T.TXT L1 N2 \"F%\"", "a\rb\rc 1\r", none,
       "celljet: T.TXT:1: Type mismatch (error 13)\n"},
      {"line too long on line 2", "T.TXT L1", "a\r" + std::string(32767, 'x') + "\r", none,
       "celljet: T.TXT:2: Illegal function call (error 5)\n"},
      {"the 32,769th line", "T.TXT L1", rows32769, none, "celljet: T.TXT:32769: Overflow (error 6)\n"},
      {"worksheet that is the text file", "t.wk1 N2", "", [](platform::MemoryFileSystem& fs) { fs.AddFile("T.WK1", "12\r"); },
       "celljet: T.WK1: Path/File access error (error 75)\n"},
      {"read-only worksheet", "T.TXT N2", "12\r",
       [](platform::MemoryFileSystem& fs) {
         fs.AddFile("t.wk1", "old");
         fs.SetReadOnly("t.wk1");
       },
       "celljet: t.wk1: Path/File access error (error 75)\n"},
      {"disk full in a cell on line 3", "T.TXT N5", NumberLines(5),
       [](platform::MemoryFileSystem& fs) { fs.SetSizeLimit("T.WK1", 60); },
       "celljet: T.WK1: Disk full (error 61)\n"},
      {"disk full before the first number field", "T.TXT L5", "abcde\rabcde\rabcde\r",
       [](platform::MemoryFileSystem& fs) { fs.SetSizeLimit("T.WK1", 40); },
       "celljet: T.WK1: Disk full (error 61)\n"},
      {"write refused at the EOF record", "T.TXT N5", NumberLines(2),
       [](platform::MemoryFileSystem& fs) {
         fs.AddFile("T.WK1", "");
         fs.InjectWriteError("T.WK1", 6 + 24 + 17, 57);
       },
       "celljet: T.WK1: Device I/O error (error 57)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness harness;
    if (!c.text.empty()) harness.files.AddFile("T.TXT", c.text);
    c.setUp(harness.files);
    const auto run = harness.Run(c.tail);
    EXPECT_EQ(run.outcome.exitStatus, 1);
    EXPECT_EQ(run.outcome.standardError, c.standardError);
  }
}

TEST(StartUp, WorksheetNameFromTheFileNameToken) {
  struct Case {
    std::string file, tail, worksheet;
  };
  const Case cases[] = {
      {"test.txt", "test.txt L3", "TEST.WK1"},
      {"DATA", "DATA L3", "DATA.WK1"},
      {"A.B.C", "a.b.c L3", "A.B.WK1"},
      {".TXT", ".txt L3", ".TXT.WK1"},
      // Cut at the last period of the last component only.
      {"rel.2/data", "rel.2/data L3", "rel.2/DATA.WK1"},
      {"rel.2/data.txt", "rel.2/data.txt L3", "rel.2/DATA.WK1"},
      {"sub/Sales.Txt", "sub/sales.txt L3", "sub/SALES.WK1"},
      {"T.TXT", "   T.TXT L3", "T.WK1"},
      // A name in double quotes is the name without them; it may hold
      // blanks, and the specifications follow the blank after it.
      {"T.TXT", "\"T.TXT\" L3", "T.WK1"},
      {"my file.txt", "\"My File.txt\" L3", "MY FILE.WK1"},
      {"two  blanks", "\"two  blanks\"  L3", "TWO  BLANKS.WK1"},
      {"sub/Sales 2026.Txt", "\"sub/sales 2026.txt\" L3", "sub/SALES 2026.WK1"},
      {"a.b c.txt", "\"a.b c.txt\" L3", "A.B C.WK1"},
      {"L3", "\"L3\" L3", "L3.WK1"},
      // Blanks and tabs at the end are dropped before the tail is read.
      {"T.TXT", "T.TXT L3 \t ", "T.WK1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    Harness harness;
    harness.files.AddDirectory("rel.2");
    harness.files.AddDirectory("sub");
    harness.files.AddFile(c.file, "abc\r");
    const auto run = harness.Run(c.tail, c.worksheet);
    EXPECT_EQ(run.records, (Records{"L 0,0 'abc'", "W 0=3", "EOF"}));
    EXPECT_EQ(run.outcome.exitStatus, 0);
  }
}

TEST(StartUp, ExistingLongerWorksheetIsCutToTheNewBytes) {
  Harness harness;
  harness.files.AddFile("T.TXT", "");
  harness.files.AddFile("t.wk1", std::string(100, 'x'));
  const auto run = harness.Run("T.TXT L1", "t.wk1");
  EXPECT_EQ(*run.sheet, std::string("\x00\x00\x02\x00\x06\x04\x01\x00\x00\x00", 10));
  EXPECT_FALSE(harness.files.Contents("T.WK1").has_value());
}

TEST(StartUp, EmptyTextFileShowsOnlyTheDoneMessage) {
  const auto run = Convert("L1", "");
  EXPECT_EQ(*run.sheet, std::string("\x00\x00\x02\x00\x06\x04\x01\x00\x00\x00", 10));
  EXPECT_EQ(run.screen[0], Blank());
  EXPECT_TRUE(ShowsDone(run.screen));
  EXPECT_EQ(run.outcome.exitStatus, 0);
}

}  // namespace
}  // namespace celljet::driver
