// celljet --guess: the proposal for generated layouts converts back into
// exactly the layout's cells; the rules that place the widths; the outcome
// of files that cannot be read, as a conversion reports them.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/column_guess.h"
#include "driver/guess.h"
#include "tests/driver/harness.h"
#include "values/numeric_value.h"

namespace celljet::driver {
namespace {

using testing::Harness;

// A layout: columns at fixed positions, each a label or a number column
// (with a count of decimals), and each line's values.
struct Column {
  bool number = false;
  int decimals = 0;  // 0: whole numbers
  int first = 0;     // 0-based extent: labels start at `first`, numbers end at `last`
  int last = 0;
};

// Holds the expected cells beside the input that should produce them: MakeLayout puts the same
// strings into `values` and `text`, so a test can look up any worksheet cell by line and column
// without parsing the file itself.
struct Layout {
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> values;  // [line][column], "" for blank
  std::string text;                              // the file, CR LF line ends
};

// The alphabet has 41 characters, which the modulus must match. It holds no digit, so a label
// cannot pass for a plain number, and no blank, so a label is one unbroken run until MakeLayout
// puts blanks in.
std::string Letters(std::mt19937& random, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>("abcdefghijklmnopqrstuvwxyzABCDEFGH.,/()&#"[random() % 41]);
  return text;
}

// With `leadingZeroAllowed` false the first digit is 1 to 9. Whole parts need that, since "007" is
// not a plain number; decimals may start with a zero, as in 3.05.
std::string Digits(std::mt19937& random, std::size_t length, bool leadingZeroAllowed) {
  std::string digits;
  for (std::size_t i = 0; i < length; ++i)
    digits += static_cast<char>('0' + (i == 0 && !leadingZeroAllowed ? 1 + random() % 9 : random() % 10));
  return digits;
}

// A number of exactly `length` characters with `decimals` decimals.
std::string NumberOfLength(std::mt19937& random, std::size_t length, int decimals, bool negative) {
  // The point counts as part of the fraction. For length 7, 2 decimals and a minus, the fraction
  // takes 3 and the sign 1, leaving 3 whole digits, as in "-123.45". Callers must leave room for
  // at least one whole digit, because the unsigned subtraction below would wrap on a shorter
  // length.
  const std::size_t fraction = decimals > 0 ? static_cast<std::size_t>(decimals) + 1 : 0;
  std::size_t whole = length - fraction - (negative ? 1 : 0);
  std::string text = negative ? "-" : "";
  text += whole == 1 ? std::string(1, static_cast<char>('1' + random() % 9)) : Digits(random, whole, false);
  if (decimals > 0) text += "." + Digits(random, static_cast<std::size_t>(decimals), true);
  return text;
}

// Fixes the columns' extents first, then how often each is filled, then writes the lines from left
// to right. `lineCount` must be at least 1, because it is the divisor when the covering line is
// drawn.
Layout MakeLayout(std::mt19937& random, int lineCount) {
  Layout layout;
  const int count = 1 + static_cast<int>(random() % 10);
  int position = static_cast<int>(random() % 4);
  for (int c = 0; c < count; ++c) {
    Column column;
    column.number = random() % 2 == 0;
    column.decimals = column.number ? static_cast<int>(random() % 5) : 0;
    // A number column has room for one whole digit, the point and its decimals: with 4 decimals
    // the narrowest is 6, as in "1.2345". The widest is 13 characters, so a value stays below the
    // 16 digits at which a number stops being plain.
    const int width = column.number ? column.decimals + 2 + static_cast<int>(random() % 8)
                                    : 1 + static_cast<int>(random() % 30);
    column.first = position;
    column.last = position + width - 1;
    position = column.last + 2 + static_cast<int>(random() % 4);  // at least one blank between columns
    layout.columns.push_back(column);
  }

  // How full each column is: every line, half, a few, or one line only
  // (which may be the last).
  std::vector<double> fill;
  // Each column gets one such line because the guess sees only characters: if no value reached
  // both ends of the extent, or a label had a blank at the same place in every line, the fields
  // found could differ from the layout.
  std::vector<int> covering;  // the line that fills the column's whole extent
  for (std::size_t c = 0; c < layout.columns.size(); ++c) {
    const double kinds[] = {1.0, 0.5, 0.03, 0.0};
    fill.push_back(kinds[random() % 4]);
    // At least one column in three is covered on the last line, so a guess that stopped reading
    // early would miss its extent.
    covering.push_back(random() % 3 == 0 ? lineCount - 1 : static_cast<int>(random() % static_cast<unsigned>(lineCount)));
  }
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Values are drawn from [0, 1), so a fill of 1.0 takes every line that is not `empty`, and a
  // fill of 0.0 leaves the covering line as the column's sole value.
  for (int line = 0; line < lineCount; ++line) {
    std::vector<std::string> row;
    std::string text;
    const bool empty = random() % 20 == 0 && line != 0;
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
      const Column& column = layout.columns[c];
      const auto width = static_cast<std::size_t>(column.last - column.first + 1);
      std::string value;
      // Tested before `empty`, so a line drawn as empty still carries the values of the columns it
      // covers.
      if (line == covering[c]) {
        // The minus is allowed only where a whole digit still fits behind it. Width 6 with 4
        // decimals gives 6 > 1 + 5, which is false, so that column is covered by an unsigned
        // number.
        value = column.number ? NumberOfLength(random, width, column.decimals, random() % 4 == 0 && width > 1 + static_cast<std::size_t>(column.decimals ? column.decimals + 1 : 0))
                              : Letters(random, width);
      } else if (!empty && unit(random) < fill[c]) {
        if (column.number) {
          // The shortest value is one digit, or a digit, the point and the decimals. With width 8
          // and 2 decimals the length runs from 4 to 8, and a minus needs at least 5.
          const std::size_t least = column.decimals > 0 ? static_cast<std::size_t>(column.decimals) + 2 : 1;
          const std::size_t length = least + random() % (width - least + 1);
          const bool negative = length > least && random() % 5 == 0;
          value = random() % 10 == 0 && column.decimals == 0 ? "0" : NumberOfLength(random, length, column.decimals, negative);
        } else {
          // Words with single blanks between them, from the extent's start.
          const std::size_t length = 1 + random() % width;
          value = Letters(random, length);
          // The first and last characters are left alone: a blank there would be lost when the
          // test strips the cell's padding, and the comparison with `value` would fail.
          for (std::size_t i = 1; i + 1 < value.size(); ++i)
            if (random() % 5 == 0) value[i] = ' ';
        }
      }
      // Blank values are stored too, so that an index into the row stays the column's number.
      row.push_back(value);
      if (value.empty()) continue;
      // Numbers are aligned on their last character: with `last` at 11, a value of 4 characters
      // starts at 8. Labels start at `first`. Either way the value stays inside its extent, which
      // keeps the gaps between columns blank in every line.
      const auto at = static_cast<std::size_t>(column.number ? column.last + 1 - static_cast<int>(value.size())
                                                             : column.first);
      if (text.size() < at + value.size()) text.resize(at + value.size(), ' ');
      text.replace(at, value.size(), value);
    }
    // Ragged ends: some lines carry blanks after their last value.
    if (random() % 3 == 0) text.append(random() % 4, ' ');
    layout.text += text + "\r\n";
    layout.values.push_back(row);
  }
  return layout;
}

// The fields the guess finds for the layout's file, and the worksheet the
// conversion with its proposal writes.
TEST(GuessTest, ConvertingWithTheProposalGivesTheLayoutsCells) {
  // The fixed seed repeats the same generator sequence on each run, so a failing round can be
  // reached again.
  std::mt19937 random(26);
  for (int round = 0; round < 400; ++round) {
    // Ten of the 400 rounds use 5000 lines, where a column filled on one line may first appear
    // thousands of lines down. That stays below the 32,769 lines at which a conversion overflows.
    const int lineCount = round % 40 == 0 ? 5000 : 1 + static_cast<int>(random() % 60);
    const Layout layout = MakeLayout(random, lineCount);
    SCOPED_TRACE("round " + std::to_string(round) + ", file:\n" + layout.text.substr(0, 2000));

    // The survey is fed by hand because Guess returns printed text, while the checks below need
    // the fields themselves. Guess runs on the same text to show that the route through the file
    // system succeeds.
    ColumnSurvey survey;
    {
      Harness harness;
      harness.files.AddFile("T.TXT", layout.text);
      const GuessOutcome guess = Guess(harness.files, "T.TXT", Shell::kPosix);
      ASSERT_EQ(guess.exitStatus, 0) << guess.standardError;
      ASSERT_EQ(guess.standardError, "");
    }
    std::size_t from = 0;
    while (from < layout.text.size()) {
      // The search cannot fail: every line was written with CR LF at its end, and no value
      // contains either character.
      const std::size_t end = layout.text.find("\r\n", from);
      survey.Add(std::string_view(layout.text).substr(from, end - from));
      from = end + 2;
    }
    const ColumnProposal proposal = survey.Propose();
    ASSERT_EQ(proposal.fields.size(), layout.columns.size()) << SpecificationList(proposal.fields);
    int next = 0;
    for (std::size_t c = 0; c < proposal.fields.size(); ++c) {
      const GuessedField& field = proposal.fields[c];
      EXPECT_EQ(field.start, next) << "fields tile the line";
      next = field.start + field.width;
      EXPECT_EQ(field.number, layout.columns[c].number) << "column " << c;
      if (field.number) {
        // A decimals value of -1 means no fixed format. The conversion then writes format 127,
        // which is what the cell check below expects for whole numbers.
        EXPECT_EQ(field.decimals, layout.columns[c].decimals == 0 ? -1 : layout.columns[c].decimals);
      }
    }

    Harness harness;
    harness.files.AddFile("T.TXT", layout.text);
    const testing::Conversion run = harness.Run("T.TXT " + SpecificationList(proposal.fields));
    ASSERT_EQ(run.outcome.exitStatus, 0) << run.outcome.standardError;
    ASSERT_TRUE(run.sheet.has_value());
    const tools::Wk1Sheet sheet = tools::DecodeWk1(testing::AsBytes(*run.sheet));
    ASSERT_EQ(sheet.error, "");
    std::size_t expectedCells = 0;
    for (const auto& row : layout.values)
      for (const std::string& value : row) expectedCells += value.empty() ? 0 : 1;
    // The loop below visits only cells that exist, so a value dropped by the conversion would go
    // unnoticed without this count.
    EXPECT_EQ(sheet.cells.size(), expectedCells);
    for (const tools::Wk1Cell& cell : sheet.cells) {
      // These two must be assertions that stop the test, since the indexing below depends on them.
      // The cast turns a negative row or column into a huge number, which fails as well.
      ASSERT_LT(static_cast<std::size_t>(cell.row), layout.values.size());
      ASSERT_LT(static_cast<std::size_t>(cell.column), layout.columns.size());
      const std::string& value = layout.values[static_cast<std::size_t>(cell.row)][static_cast<std::size_t>(cell.column)];
      const Column& column = layout.columns[static_cast<std::size_t>(cell.column)];
      SCOPED_TRACE("cell row " + std::to_string(cell.row) + " column " + std::to_string(cell.column) + ": " + value);
      ASSERT_FALSE(value.empty());
      if (column.number) {
        ASSERT_EQ(cell.kind, tools::Wk1Cell::kNumber);
        EXPECT_EQ(cell.value, values::NumericValue(value));
        EXPECT_EQ(cell.format, column.decimals == 0 ? 127 : column.decimals);
      } else {
        ASSERT_EQ(cell.kind, tools::Wk1Cell::kLabel);
        // A label field also covers blanks next to its column, such as those before the first
        // column, so the cell's text may be padded. Values begin and end with a letter, and
        // stripping the blanks gives them back exactly.
        const std::size_t first = cell.text.find_first_not_of(' ');
        const std::size_t last = cell.text.find_last_not_of(' ');
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(cell.text.substr(first, last - first + 1), value);
      }
    }
  }
}

TEST(GuessTest, PlainNumbersAreThoseANumberCellGivesBackWhole) {
  struct Case {
    const char* value;
    bool plain;
    int decimals;
  };
  const Case cases[] = {
      {"0", true, 0},         {"42", true, 0},          {"-42", true, 0},       {"1234.50", true, 2},
      {"0.125", true, 3},     {"-0.5", true, 1},        {"123456789012345", true, 0},
      {"1234567890123456", false, 0},  // 16 digits: the double does not hold them all
      {"007", false, 0},      {"00.5", false, 0},       {"-0", false, 0},       {"-0.00", false, 0},
      {".5", false, 0},       {"5.", false, 0},         {"+4", false, 0},       {"-", false, 0},
      {"1,234", false, 0},    {"12.50-", false, 0},     {"1e5", false, 0},      {"12%", false, 0},
      {"1.2.3", false, 0},    {"N/A", false, 0},        {"", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1, a count no plain number has, so a call that accepts the value without setting
    // the count fails the check below.
    int decimals = -1;
    EXPECT_EQ(IsPlainNumber(c.value, decimals), c.plain) << c.value;
    if (c.plain) {
      EXPECT_EQ(decimals, c.decimals) << c.value;
    }
  }
}

// The blanks between runs, and the limits of a field.
TEST(GuessTest, BlanksGoToTheNeighboursAndFieldsKeepToTheirLimits) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string list;
  };
  const std::string longLabel(250, 'x');
  // Widths add up to the longest line. In "ab     34" five blanks are shared as 2 and 3, giving L4
  // and N5. In the last case the line has 602 characters: two number fields of 255 leave 92 for
  // the blank label.
  const Case cases[] = {
      {"label, label: the first takes the blanks", {"ab   cd"}, "L5 L2"},
      {"number, number: the second takes them", {"12   34"}, "N2 N5"},
      {"label, number: shared, the number takes the odd one", {"ab     34"}, "L4 N5"},
      {"number, label: the number takes them", {"12   cd"}, "N5 L2"},
      {"leading blanks go to the first field", {"   ab", "  12"}, "L5"},
      {"a sparse column late in the file", {"ab", "ab", "ab        7"}, "L6 N5"},
      {"values of one line in one field make a label", {"1 2", "123"}, "L3"},
      {"a value that is no plain number makes a label", {" 12", "N/A"}, "L3"},
      {"one count of decimals: fixed", {"1.50", "2.25"}, "N4 \"F2\""},
      {"mixed decimals: the default format", {"1.5", "2.25"}, "N4"},
      {"more than 9 decimals: the default format", {"0.1234567890"}, "N12"},
      {"a label wider than a label cell is cut", {longLabel}, "L240 L10"},
      {"blanks beyond the widest number fields become a blank label", {"1" + std::string(600, ' ') + "2"},
       "N255 L92 N255"},
  };
  for (const Case& c : cases) {
    ColumnSurvey survey;
    for (const std::string& line : c.lines) survey.Add(line);
    EXPECT_EQ(SpecificationList(survey.Propose().fields), c.list) << c.what;
  }
}

TEST(GuessTest, FieldsBeyondTheWorksheetsColumnsAreJoinedIntoLabels) {
  std::string line;
  // Makes 400 one-character runs at positions 0, 2, up to 798, well over the 256 columns allowed
  // below.
  for (int i = 0; i < 400; ++i) line += "a ";
  ColumnSurvey survey;
  survey.Add(line);
  const ColumnProposal proposal = survey.Propose();
  EXPECT_EQ(proposal.foundFields, 400);
  ASSERT_FALSE(proposal.tooManyColumns);
  EXPECT_LE(proposal.fields.size(), 256u);
  int next = 0;
  for (const GuessedField& field : proposal.fields) {
    EXPECT_EQ(field.start, next);
    next += field.width;
  }
  // The line has 800 characters, but the last is a blank after the final run, and the fields end
  // with that run.
  EXPECT_EQ(next, 799);
}

TEST(GuessTest, TheCommandLineIsQuotedForItsShell) {
  // The second field starts where the first ends, at 5. The -1 gives L5 no format, while the 2 on
  // the number field becomes "F2".
  const std::vector<GuessedField> fields = {{0, 5, false, -1, 0, {}}, {5, 8, true, 2, 0, {}}};
  EXPECT_EQ(ProposedCommand("data.txt", fields, Shell::kPosix), "celljet data.txt L5 N8 \"F2\"");
  // A single quote cannot stand inside a single-quoted shell word, so the word is closed, an
  // escaped quote is added and the word is opened again.
  EXPECT_EQ(ProposedCommand("it's (1).txt", fields, Shell::kPosix), "celljet 'it'\\''s (1).txt' L5 N8 \"F2\"");
  EXPECT_EQ(ProposedCommand("a&b.txt", fields, Shell::kCmd), "celljet a^&b.txt L5 N8 \"F2\"");
  EXPECT_EQ(ProposedCommand("C:\\data\\x.txt", fields, Shell::kCmd), "celljet C:\\data\\x.txt L5 N8 \"F2\"");

  // The conversion ends the name at its first blank: the report says so.
  Harness harness;
  harness.files.AddFile("MY FILE.TXT", "a 1\r\n");
  const GuessOutcome guess = Guess(harness.files, "my file.txt", Shell::kPosix);
  // Compares only the text before the first empty line, which is the command and the remark about
  // the blank, not the field list after it.
  EXPECT_EQ(guess.standardOutput.substr(0, guess.standardOutput.find("\n\n")),
            "celljet 'my file.txt' L1 N2\n"
            "(celljet ends the file name at its first blank: give the file a name without blanks first)");
}

// A file the guess cannot read whole gives the standard-error line and the
// exit status a conversion gives; no proposal is printed.
TEST(GuessTest, AFileThatCannotBeReadFailsAsAConversionDoes) {
  struct Case {
    const char* what;
    std::string text;  // empty: no such file
  };
  std::string tooLong = "ok\r\n" + std::string(32767, 'x') + "\r\n";
  std::string tooMany;
  for (int i = 0; i < 32769; ++i) tooMany += "1\r\n";
  const Case cases[] = {{"missing", ""}, {"a line too long", tooLong}, {"too many lines", tooMany}};
  for (const Case& c : cases) {
    // The conversion's own message serves as the expected text. Each side has its own file system,
    // so nothing the conversion does to its files can affect the guess.
    Harness guessFiles;
    Harness convertFiles;
    if (!c.text.empty()) {
      guessFiles.files.AddFile("T.TXT", c.text);
      convertFiles.files.AddFile("T.TXT", c.text);
    }
    const GuessOutcome guess = Guess(guessFiles.files, "t.txt", Shell::kPosix);
    const testing::Conversion run = convertFiles.Run("t.txt L1");
    EXPECT_EQ(guess.exitStatus, 1) << c.what;
    EXPECT_EQ(guess.standardOutput, "") << c.what;
    EXPECT_EQ(guess.standardError, run.outcome.standardError) << c.what;
    EXPECT_EQ(run.outcome.exitStatus, 1) << c.what;
  }
}

TEST(GuessTest, SaysWhenAFileHasNoFields) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "T.TXT: no fields: the file holds no line\n"},
      {"   \r\n\r\n", "T.TXT: no fields: every one of its 2 lines is blank\n"},
  };
  for (const auto& [text, said] : cases) {
    Harness harness;
    // An empty text here is an existing file of zero bytes, which ends with status 0, unlike the
    // missing file of the test above.
    harness.files.AddFile("T.TXT", text);
    const GuessOutcome guess = Guess(harness.files, "T.TXT", Shell::kPosix);
    EXPECT_EQ(guess.exitStatus, 0);
    EXPECT_EQ(guess.standardOutput, said);
  }
}

// The whole report for a small file: the command, the fields, the ruler
// over the first lines, and their cells.  NUL is dropped and the line after
// a 1Ah byte is never read, as in a conversion.
TEST(GuessTest, ReportsTheCommandTheFieldsAndAPreview) {
  Harness harness;
  // The explicit length is needed because the text holds a NUL, at which a plain C string would
  // end. The literal is split after \x1A because the "af" of "after" would otherwise be read as
  // more hex digits.
  harness.files.AddFile("S.TXT", std::string("Pens    12.50  Top\r\nClips    2.95\r\nLamp   148.00  N/A\r\nDesk   N/A  \r\n"
                                             "In\0k     1.00  Low\r\n\x1A" "after   9.99\r\n",
                                             97));
  const GuessOutcome guess = Guess(harness.files, "S.TXT", Shell::kPosix);
  EXPECT_EQ(guess.exitStatus, 0);
  EXPECT_EQ(harness.files.List(""), std::vector<std::string>{"S.TXT"}) << "no worksheet, no other file";
  EXPECT_EQ(guess.standardOutput,
            "celljet S.TXT L7 L7 L4\n"
            "\n"
            "S.TXT: 5 lines, 3 fields\n"
            "  A    L7  characters 1-7       label\n"
            "  B    L7  characters 8-14      label (line 4 holds N/A)\n"
            "  C    L4  characters 15-18     label\n"
            "\n"
            "         1\n"
            "123456789012345678\n"
            "A------B------C---\n"
            "Pens    12.50  Top\n"
            "Clips    2.95\n"
            "Lamp   148.00  N/A\n"
            "Desk   N/A  \n"
            "Ink     1.00  Low\n"
            "\n"
            "Cells of the first rows (labels without their trailing blanks):\n"
            "  1  A1 'Pens'  B1 ' 12.50'  C1 ' Top'\n"
            "  2  A2 'Clips'  B2 '  2.95'\n"
            "  3  A3 'Lamp'  B3 '148.00'  C3 ' N/A'\n"
            "  4  A4 'Desk'  B4 'N/A'\n"
            "  5  A5 'Ink'  B5 ' 1.00'  C5 'Low'\n");
}

}  // namespace
}  // namespace celljet::driver
