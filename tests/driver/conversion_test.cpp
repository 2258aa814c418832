// Whole runs of the conversion: the worked examples byte for byte, every kind
// of number field, and the quirks of the column specification scan.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "values/numeric_value.h"
#include "tests/support/screen_probes.h"

namespace celljet::driver {
namespace {

using testing::Convert;
using testing::Harness;
using Records = std::vector<std::string>;

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(CELLJET_FIXTURES) + "/driver/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "0F 00 7F" -> the three bytes.
std::string Hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

TEST(WorkedExamples, FourFieldLineMatchesTheRecordsByteForByte) {
  Harness harness;
  harness.files.AddFile("Test.txt", Fixture("example1.txt"));
  const auto run = harness.Run(R"(Test.txt L25 L17 L20 N10 "C2")", "TEST.WK1");
  const std::string expected =
      Hex("00 00 02 00 06 04 ") +
      Hex("0F 00 20 00 7F 00 00 00 00 27 ") + "Blue ink pens            " + Hex("00 ") +
      Hex("08 00 03 00 00 00 19 ") +
      Hex("0F 00 18 00 7F 01 00 00 00 27 ") + "Stationery       " + Hex("00 ") +
      Hex("08 00 03 00 01 00 11 ") +
      Hex("0F 00 1B 00 7F 02 00 00 00 27 ") + "Warehouse 4         " + Hex("00 ") +
      Hex("08 00 03 00 02 00 14 ") +
      Hex("0E 00 0D 00 22 03 00 00 00 00 00 00 00 00 4A 93 40 ") +
      Hex("08 00 03 00 03 00 0A ") +
      Hex("01 00 00 00 ");
  ASSERT_TRUE(run.sheet.has_value());
  EXPECT_EQ(*run.sheet, expected);
  EXPECT_EQ(run.outcome.exitStatus, 0);
  EXPECT_EQ(run.outcome.firstError, 0);
}

TEST(WorkedExamples, ShortSecondLineIsLengthenedWithBlanks) {
  Harness harness;
  harness.files.AddFile("sales.txt", Fixture("example2.txt"));
  const auto run = harness.Run(R"(sales.txt L10 N5 N8 "f2")", "SALES.WK1");
  const std::string expected =
      Hex("00 00 02 00 06 04 ") +
      Hex("0F 00 11 00 7F 00 00 00 00 27 ") + "Widgets   " + Hex("00 ") +
      Hex("08 00 03 00 00 00 0A ") +
      Hex("0E 00 0D 00 7F 01 00 00 00 00 00 00 00 00 00 28 40 ") +
      Hex("08 00 03 00 01 00 05 ") +
      Hex("0E 00 0D 00 02 02 00 00 00 00 00 00 00 00 71 97 40 ") +
      Hex("08 00 03 00 02 00 08 ") +
      Hex("0F 00 11 00 7F 00 00 01 00 27 ") + "Gadgets   " + Hex("00 ") +
      Hex("01 00 00 00 ");
  ASSERT_TRUE(run.sheet.has_value());
  EXPECT_EQ(*run.sheet, expected);

  // With the list beginning at position 5 the first pass does not lengthen
  // the line, so the label holds the seven letters alone.
  const auto early = Convert(R"(L10 N5 N8 "f2")", "Gadgets\r", "S.T");
  EXPECT_EQ(early.records, (Records{"L 0,0 'Gadgets'", "W 0=10", "EOF"}));
}

// Each number field alone on its line, in a number specification of its own
// width: the cell it becomes, or the error that ends the conversion there.
TEST(NumberFields, FieldBecomesNumberLabelNothingOrError) {
  struct Case {
    std::string field;
    std::string record;  // first record after BOF
    int16_t error;
  };
  const Case cases[] = {
      {"      12", "N 0,0 12 #127", 0},
      {"   -3.5 ", "N 0,0 -3.5 #127", 0},
      {"1234.50", "N 0,0 1234.5 #127", 0},
      {"0012", "N 0,0 12 #127", 0},
      {"1,234", "N 0,0 1 #127", 0},
      {"1 000 000", "N 0,0 1000000 #127", 0},
      {"12.50-", "N 0,0 12.5 #127", 0},
      {"12/31/89", "N 0,0 12 #127", 0},
      {"7 apples", "N 0,0 7 #127", 0},
      {"3 Eggs", "N 0,0 3 #127", 0},
      {"12%", "N 0,0 12 #127", 0},
      {"0x1F", "N 0,0 0 #127", 0},
      {"12.5%", "EOF", 13},
      {"1E999", "EOF", 6},
      {".5", "L 0,0 '.5'", 0},
      {"+4", "L 0,0 '+4'", 0},
      {"$5", "L 0,0 '$5'", 0},
      {"(12.50)", "L 0,0 '(12.50)'", 0},
      {"N/A", "L 0,0 'N/A'", 0},
      {"- 5", "L 0,0 '- 5'", 0},
      {"-.5", "L 0,0 '-.5'", 0},
      {"--5", "L 0,0 '--5'", 0},
      {"\t12", "L 0,0 '\t12'", 0},
      {"  Third ", "L 0,0 '  Third '", 0},
      {"-", "EOF", 5},
      {"     -", "EOF", 5},
      {"-   ", "L 0,0 '-   '", 0},
      {"     ", "EOF", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("field <" + c.field + ">");
    std::string specs = "N";
    specs += std::to_string(c.field.size());
    const auto run = Convert(specs, c.field + "\r\n");
    ASSERT_FALSE(run.records.empty());
    EXPECT_EQ(run.records.front(), c.record);
    EXPECT_EQ(run.records.back(), "EOF");
    EXPECT_EQ(run.outcome.firstError, c.error);
    EXPECT_EQ(run.outcome.exitStatus, c.error == 0 ? 0 : 1);
  }
}

// Numbers at every place of fields of 1 to 12 characters, four fields to a
// line, many lines (taken by the line plan where a line is longer than the
// command tail): each cell holds the general conversion's value of its whole
// field, and each column gets its width record with its first cell.
TEST(NumberFields, EveryPlaceOfANumberInItsField) {
  const std::string_view numbers[] = {"5",       "42",      "3.5",     "0.05",     "1.",        "10.1",
                                      "1234.50", "98765.43", "12345678", "7 1",     "0012.3",    "99999999.9",
                                      "3.141",   "1.2.3",   "6-",      "12345.6.", "123456.78"};
  for (std::size_t width = 1; width <= 12; ++width) {
    SCOPED_TRACE(width);
    std::vector<std::string> fields;
    for (const std::string_view number : numbers) {
      for (std::size_t blanks = 0; blanks + number.size() <= width; ++blanks) {
        std::string field(width, ' ');
        field.replace(blanks, number.size(), number);
        fields.push_back(field);
      }
    }
    while (fields.size() % 4 != 0) fields.push_back(fields.front());
    std::string text;
    Records expected;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      text += fields[i];
      if (i % 4 == 3) text += "\r\n";
      const auto row = static_cast<int>(i / 4);
      const auto column = static_cast<int>(i % 4);
      char record[64];
      std::snprintf(record, sizeof record, "N %d,%d %.17g #127", row, column,
                    values::detail::NumericValueGeneral(fields[i]));
      expected.emplace_back(record);
      if (row == 0) expected.push_back("W " + std::to_string(column) + "=" + std::to_string(width));
    }
    expected.emplace_back("EOF");
    const std::string spec = "N" + std::to_string(width);
    const auto run = Convert(spec + " " + spec + " " + spec + " " + spec, text);
    EXPECT_EQ(run.records, expected);
    EXPECT_EQ(run.outcome.exitStatus, 0);
  }
}

TEST(ColumnSpecifications, ScanQuirksThatCommandLinesRelyOn) {
  struct Case {
    const char* what;
    std::string specs;
    std::string text;
    Records records;
  };
  const Case cases[] = {
      {"filler between specifications is skipped", "L5 X7 N3", "hello 12\r",
       {"L 0,0 'hello'", "W 0=5", "N 0,1 12 #127", "W 1=3", "EOF"}},
      {"lower case is accepted everywhere", R"(l5 n8 "c2")", "hello    12.5\r",
       {"L 0,0 'hello'", "W 0=5", "N 0,1 12.5 #34", "W 1=8", "EOF"}},
      {"L5N5 is one label specification", "L5N5", "abcdefghij\r", {"L 0,0 'abcde'", "W 0=5", "EOF"}},
      {"a format needs a blank before its quote", R"(N10"C2")", "   1234.50\r",
       {"N 0,0 1234.5 #127", "W 0=10", "EOF"}},
      {"an L without a width takes a column and no characters", "L N3", "abc\r",
       {"L 0,1 'abc'", "W 1=3", "EOF"}},
      {"a quote left open ends before the last character", R"(N8 "F2)", "     1.5\r",
       {"N 0,0 1.5 #0", "W 0=8", "EOF"}},
      {"a quote as the last character gives width 0", R"(N8 ")", "12345678\r", {"EOF"}},
      {"format codes and their decimal places", R"(N3 "F0" N3 "P1" N3 "C12" N3 "CX" N3 "G%")",
       "  1  2  3  4  5\r",
       {"N 0,0 1 #0", "W 0=3", "N 0,1 2 #49", "W 1=3", "N 0,2 3 #34", "W 2=3", "N 0,3 4 #32", "W 3=3",
        "N 0,4 5 #127", "W 4=3", "EOF"}},
      {"a short line bounds the label width scan", "L0025", "abc\rabcdefghijklmnopqrstuvwxyz0123\r",
       {"L 0,0 'ab'", "W 0=2", "L 1,0 'abcdefghijklmnopqrstuvwxy'", "EOF"}},
      {"a fraction moves the field start by the rounded sum", "L2.5 L3", "abcdefgh\r",
       {"L 0,0 'ab'", "W 0=2", "L 0,1 'def'", "W 1=3", "EOF"}},
      {"a width of 1.5 makes the next field overlap", "L1.5 L3", "abcdefgh\r",
       {"L 0,0 'ab'", "W 0=2", "L 0,1 'bcd'", "W 1=3", "EOF"}},
      {"7.5 rounds to the even 8, 6.5 to 6, and 1 + 7.5 to 8", "L7.5 L6.5", "abcdefghijklmnop\r",
       {"L 0,0 'abcdefgh'", "W 0=8", "L 0,1 'hijklm'", "W 1=6", "EOF"}},
      {"blank number fields write nothing; the width record comes with the first cell", "L2 N5",
       "a      \rb   42\r\r",
       {"L 0,0 'a '", "W 0=2", "L 1,0 'b '", "N 1,1 42 #127", "W 1=5", "EOF"}},
      {"a label field of blanks writes nothing", "L3 L3", "   abc\r", {"L 0,1 'abc'", "W 1=3", "EOF"}},
      {"a second cell in a column writes no width record", "N2", "12\r 3\r",
       {"N 0,0 12 #127", "W 0=2", "N 1,0 3 #127", "EOF"}},
      {"a number field that falls back to a label ignores its format", R"(N6 "C2")", " N/A  \r",
       {"L 0,0 ' N/A  '", "W 0=6", "EOF"}},
      {"a list of nothing but filler makes every line an empty row", "X", "abc\rdef\r", {"EOF"}},
      {"a label text keeps bytes from 80h up", "L4", "caf\xe9\r", {"L 0,0 'caf\xe9'", "W 0=4", "EOF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = Convert(c.specs, c.text);
    EXPECT_EQ(run.records, c.records);
    EXPECT_EQ(run.outcome.firstError, 0);
  }
}

TEST(ColumnSpecifications, WidthTooLargeBeforeAndAfterTheFirstNumberField) {
  // First number field of the run: the error comes before the trap switch.
  const auto first = Convert("N70000 ", "12\r");
  EXPECT_EQ(first.records, Records{});
  EXPECT_EQ(first.outcome.firstError, 6);
  EXPECT_TRUE(test_support::Shows(first.screen, console::kUsageLead));

  // After a number field, in the same row or a later one, it finishes the
  // worksheet.
  const auto later = Convert("N2 N70000 ", "12\r");
  EXPECT_EQ(later.records, (Records{"N 0,0 12 #127", "W 0=2", "EOF"}));
  EXPECT_EQ(later.outcome.firstError, 6);
  EXPECT_TRUE(test_support::ShowsDone(later.screen));
}

TEST(Limits, ColumnsRowsAndTheSpecificationCursor) {
  std::string specs;
  for (int i = 0; i < 256; ++i) specs += "L1 ";
  const std::string line = std::string(300, 'x') + "\r";

  const auto widest = Convert(specs, line);
  ASSERT_EQ(widest.records.size(), 2u * 256u + 1u);
  EXPECT_EQ(widest.records[2 * 255], "L 0,255 'x'");
  EXPECT_EQ(widest.outcome.firstError, 0);

  const auto tooWide = Convert(specs + "L1", line);
  EXPECT_FALSE(tooWide.sheet.has_value());  // the usage screen followed: no worksheet
  EXPECT_EQ(tooWide.outcome.firstError, 5);
  const auto tooWideAfterNumber = Convert("N1 " + specs.substr(3) + "N1", "1" + line);
  EXPECT_EQ(tooWideAfterNumber.records.back(), "EOF");
  EXPECT_EQ(tooWideAfterNumber.outcome.firstError, 5);

  // A label specification last in the list scans up to the line's length + 1;
  // on a line of 32766 characters the cursor would pass 32767.
  const auto wrapped = Convert("L", std::string(32766, 'y') + "\r");
  EXPECT_EQ(wrapped.records, Records{});
  EXPECT_EQ(wrapped.outcome.firstError, 5);
}

TEST(Limits, RowsUpTo32767ConvertWholeAndTheNextLineOverflows) {
  std::string lines;
  for (int i = 0; i < 32768; ++i) lines += "1\r";
  const auto whole = Convert("N1", lines);
  ASSERT_GE(whole.records.size(), 2u);
  EXPECT_EQ(whole.records[whole.records.size() - 2], "N 32767,0 1 #127");
  EXPECT_EQ(whole.records.back(), "EOF");
  EXPECT_EQ(whole.outcome.firstError, 0);

  const auto over = Convert("N1", lines + "1\r");
  EXPECT_EQ(over.records[over.records.size() - 2], "N 32767,0 1 #127");
  EXPECT_EQ(over.records.back(), "EOF");
  EXPECT_EQ(over.outcome.firstError, 6);

  // Without a number field the same overflow shows the usage screen.
  std::string labels;
  for (int i = 0; i < 32769; ++i) labels += "a\r";
  const auto overLabels = Convert("L1", labels);
  EXPECT_FALSE(overLabels.sheet.has_value());
  EXPECT_EQ(overLabels.outcome.firstError, 6);
}

// Warnings about the text file go to the standard error only, once each and
// before the error line, and change nothing else: the cells and the exit
// status are those of the same run without them.
TEST(Warnings, LineEndsAndUtf8TextOfTheTextFile) {
  const std::string noCr = "celljet: warning: T.TXT has no CR line ends; it was read as one line\n";
  const std::string utf8 = "celljet: warning: T.TXT holds UTF-8 text; field widths count bytes, not characters\n";
  struct Case {
    const char* what;
    std::string specs;
    std::string text;
    Records records;
    int status;
    std::string standardError;
  };
  const Case cases[] = {
      {"ASCII with CR LF", "L3 N2", "abc12\r\ndef34\r\n",
       {"L 0,0 'abc'", "W 0=3", "N 0,1 12 #127", "W 1=2", "L 1,0 'def'", "N 1,1 34 #127", "EOF"}, 0, ""},
      {"CP437 with a lone 82h", "L5", "Caf\x82s\r\n", {"L 0,0 'Caf\x82s'", "W 0=5", "EOF"}, 0, ""},
      {"LF line ends: one row", "L3", "ab\ncd\n", {"L 0,0 'ab\n'", "W 0=3", "EOF"}, 0, noCr},
      // The two bytes of each accented letter push ".67" out of the field.
      {"UTF-8: widths count bytes", "L13 N8 \"F2\"", "Caf\xC3\xA9 M\xC3\xBCller  12345.67\r\n",
       {"L 0,0 'Caf\xC3\xA9 M\xC3\xBCller'", "W 0=13", "N 0,1 12345 #2", "W 1=8", "EOF"}, 0, utf8},
      {"both, then the error of the overlong line", "L1", std::string(20000, '\n') + "\xC3\xA9" + std::string(20000, 'x'),
       {}, 1, noCr + utf8 + "celljet: T.TXT:1: Illegal function call (error 5)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = Convert(c.specs, c.text);
    EXPECT_EQ(run.records, c.records);
    EXPECT_EQ(run.outcome.exitStatus, c.status);
    EXPECT_EQ(run.outcome.standardError, c.standardError);
  }
}

}  // namespace
}  // namespace celljet::driver
