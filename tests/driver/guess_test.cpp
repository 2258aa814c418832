// celljet --guess: the proposal for generated layouts converts back into
// exactly the layout's cells; the rules that place the widths; the outcome
// of files that cannot be read, as a conversion reports them.
#include <gtest/gtest.h>

#include <cctype>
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
  // Both ends are inclusive, so a column from 3 to 7 is 5 characters wide; the width is computed
  // as last - first + 1 wherever it is needed.
  int first = 0;     // 0-based extent: labels start at `first`, numbers end at `last`
  int last = 0;
};

// A generated file together with the structure it was made from, so that a guess made from `text`
// alone can be compared with `columns`.
struct Layout {
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> values;  // [line][column], "" for blank
  std::string text;                              // the file, CR LF line ends
};

// The alphabet has 41 characters, the divisor of the random index, and holds no digit, minus or
// blank. A generated label can therefore neither pass for a number nor fall apart into two runs
// unless MakeLayout puts blanks in.
std::string Letters(std::mt19937& random, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>("abcdefghijklmnopqrstuvwxyzABCDEFGH.,/()&#"[random() % 41]);
  return text;
}

// Without `leadingZeroAllowed` the first digit is 1 to 9. Whole parts need this, because
// IsPlainNumber rejects texts such as "007"; the digits after a decimal point may start with 0.
std::string Digits(std::mt19937& random, std::size_t length, bool leadingZeroAllowed) {
  std::string digits;
  for (std::size_t i = 0; i < length; ++i)
    digits += static_cast<char>('0' + (i == 0 && !leadingZeroAllowed ? 1 + random() % 9 : random() % 10));
  return digits;
}

// A number of exactly `length` characters with `decimals` decimals.
std::string NumberOfLength(std::mt19937& random, std::size_t length, int decimals, bool negative) {
  // The decimal point is counted with the decimals. Length 7 with 2 decimals and a minus gives
  // fraction 3 and whole 7 - 3 - 1 = 3, for example "-123.45".
  const std::size_t fraction = decimals > 0 ? static_cast<std::size_t>(decimals) + 1 : 0;
  // The subtraction is unsigned, so the caller must leave room for at least one whole digit;
  // otherwise it wraps to a huge length. MakeLayout asks for a minus only where a character is
  // left over for it.
  std::size_t whole = length - fraction - (negative ? 1 : 0);
  std::string text = negative ? "-" : "";
  // The whole part never starts with 0, so neither "-0" nor "0.5" can come from here; the single
  // value "0" is made by MakeLayout itself.
  text += whole == 1 ? std::string(1, static_cast<char>('1' + random() % 9)) : Digits(random, whole, false);
  if (decimals > 0) text += "." + Digits(random, static_cast<std::size_t>(decimals), true);
  return text;
}

// `full`: every column holds a value in every line.
Layout MakeLayout(std::mt19937& random, int lineCount, bool full) {
  Layout layout;
  const int count = 1 + static_cast<int>(random() % 10);
  // Up to three blanks may stand before the first column, which the guess has to give to its first
  // field.
  int position = static_cast<int>(random() % 4);
  for (int c = 0; c < count; ++c) {
    Column column;
    column.number = random() % 2 == 0;
    column.decimals = column.number ? static_cast<int>(random() % 5) : 0;
    // A number column is decimals + 2 to decimals + 9 wide: the least holds one whole digit, the
    // point and the decimals. With at most 4 decimals that is 13 characters, below the 15 digits
    // up to which IsPlainNumber accepts a number.
    const int width = column.number ? column.decimals + 2 + static_cast<int>(random() % 8)
                                    : 1 + static_cast<int>(random() % 30);
    column.first = position;
    column.last = position + width - 1;
    // The next column starts 2 to 5 positions after `last`, which leaves 1 to 4 blanks. If the gap
    // could be 0, two full columns would touch and nothing in the text would tell them apart.
    position = column.last + 2 + static_cast<int>(random() % 4);  // at least one blank between columns
    layout.columns.push_back(column);
  }

  // How full each column is: every line, half, a few, or one line only
  // (which may be the last).
  std::vector<double> fill;
  // Without such a line a sparse column might never reach its planned width, or might hold no
  // value at all.
  std::vector<int> covering;  // the line that fills the column's whole extent
  for (std::size_t c = 0; c < layout.columns.size(); ++c) {
    const double kinds[] = {1.0, 0.5, 0.03, 0.0};
    // A fill of 0.0 leaves the column with its covering line only, since no drawn number is below
    // 0.
    fill.push_back(full ? 1.0 : kinds[random() % 4]);
    // One time in three the covering line is forced to be the last one, so that a column whose
    // widest value comes only at the end of the file is tried often.
    covering.push_back(random() % 3 == 0 ? lineCount - 1 : static_cast<int>(random() % static_cast<unsigned>(lineCount)));
  }
  // The range excludes 1.0, so a column with fill 1.0 passes the comparison below in every line.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int line = 0; line < lineCount; ++line) {
    std::vector<std::string> row;
    std::string text;
    // About one line in twenty of a layout that is not full is left empty, but never the first.
    // The covering line is tested before this flag, so a covering value is written even into such
    // a line.
    const bool empty = !full && random() % 20 == 0 && line != 0;
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
      const Column& column = layout.columns[c];
      const auto width = static_cast<std::size_t>(column.last - column.first + 1);
      std::string value;
      if (line == covering[c]) {
        // The minus needs a width above one whole digit plus the fraction. With 2 decimals and
        // width 4 there is no room, and the value looks like "1.23"; width 5 allows "-1.23".
        value = column.number ? NumberOfLength(random, width, column.decimals, random() % 4 == 0 && width > 1 + static_cast<std::size_t>(column.decimals ? column.decimals + 1 : 0))
                              : Letters(random, width);
      } else if (!empty && unit(random) < fill[c]) {
        if (column.number) {
          // The shortest value of the column: one digit, or with decimals one digit, the point and
          // the decimals, so 4 characters for 2 decimals.
          const std::size_t least = column.decimals > 0 ? static_cast<std::size_t>(column.decimals) + 2 : 1;
          const std::size_t length = least + random() % (width - least + 1);
          // A minus takes one character from the whole part, so it is allowed only above the least
          // length, where a digit still remains.
          const bool negative = length > least && random() % 5 == 0;
          // Zero appears only in columns of whole numbers and ignores the drawn length; its place
          // is computed later from the value's own size.
          value = random() % 10 == 0 && column.decimals == 0 ? "0" : NumberOfLength(random, length, column.decimals, negative);
        } else {
          // Words with single blanks between them, from the extent's start.
          const std::size_t length = 1 + random() % width;
          // The loop below starts at the second character and stops before the last, so the label
          // keeps its first and last characters and still begins at the column's start.
          value = Letters(random, length);
          // (Not in a full layout: there a word after a blank that most
          // lines hold in the same place is a column of its own.)
          for (std::size_t i = 1; i + 1 < value.size() && !full; ++i)
            if (random() % 5 == 0) value[i] = ' ';
        }
      }
      // Blank values are stored too, which keeps the row's indices equal to the column numbers.
      row.push_back(value);
      // A blank value does not lengthen the text, so a line ends after its last value and can be
      // shorter than the columns to its right.
      if (value.empty()) continue;
      // Numbers are set flush right. With last = 9, "12.50" starts at 9 + 1 - 5 = 5 and fills
      // positions 5 to 9; labels start at `first`.
      const auto at = static_cast<std::size_t>(column.number ? column.last + 1 - static_cast<int>(value.size())
                                                             : column.first);
      // The gap is filled with blanks first, because replace() throws when its position lies
      // beyond the end of the string.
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

// Converting with the proposal keeps every character of any layout: each
// label cell holds its field's text, each number cell a plain number that
// gives back its text.  Where every column is full, the fields are the
// layout's columns, with their kinds and decimals.
TEST(GuessTest, ConvertingWithTheProposalKeepsEveryCharacter) {
  // The fixed seed repeats the same sequence of random numbers in each run, so a failing round can
  // be reproduced.
  std::mt19937 random(26);
  for (int round = 0; round < 400; ++round) {
    const bool full = round % 2 == 0;
    // Ten of the 400 rounds use 5000 lines. Their numbers are multiples of 40 and hence even, so
    // the long files are all full layouts; the other rounds have 3 to 62 lines.
    const int lineCount = round % 40 == 0 ? 5000 : 3 + static_cast<int>(random() % 60);
    const Layout layout = MakeLayout(random, lineCount, full);
    SCOPED_TRACE("round " + std::to_string(round) + ", file:\n" + layout.text.substr(0, 2000));

    std::vector<std::string> lines;
    // Each generated line ends in CR LF and no value contains either character, so find() always
    // succeeds and the loop ends exactly at the end of the text.
    for (std::size_t from = 0; from < layout.text.size();) {
      const std::size_t end = layout.text.find("\r\n", from);
      lines.push_back(layout.text.substr(from, end - from));
      from = end + 2;
    }
    const ColumnProposal proposal = GuessColumns(lines);
    {
      // The columns guessed from lines in memory and the command that Guess prints after reading
      // the same text from a file must agree, or the checks below would not speak for the printed
      // command.
      Harness harness;
      harness.files.AddFile("T.TXT", layout.text);
      const GuessOutcome guess = Guess(harness.files, "T.TXT", Shell::kPosix);
      ASSERT_EQ(guess.exitStatus, 0) << guess.standardError;
      ASSERT_EQ(guess.standardOutput.substr(0, guess.standardOutput.find('\n')),
                "celljet T.TXT " + SpecificationList(proposal.fields));
    }
    // The specifications carry widths but no positions, so a field starts where the widths before
    // it end. A gap or an overlap would shift every later field of the conversion.
    int next = 0;
    for (const GuessedField& field : proposal.fields) {
      EXPECT_EQ(field.start, next) << "fields tile the line";
      next = field.start + field.width;
    }
    if (full) {
      // This has to stop the test on a mismatch, since the loop below uses the same index for both
      // lists.
      ASSERT_EQ(proposal.fields.size(), layout.columns.size()) << SpecificationList(proposal.fields);
      for (std::size_t c = 0; c < proposal.fields.size(); ++c) {
        EXPECT_EQ(proposal.fields[c].number, layout.columns[c].number) << "column " << c;
        if (proposal.fields[c].number) {
          // A proposal marks a number field without a fixed format by -1, while the layout
          // describes whole numbers by 0 decimals.
          EXPECT_EQ(proposal.fields[c].decimals, layout.columns[c].decimals == 0 ? -1 : layout.columns[c].decimals);
        }
      }
    }

    Harness harness;
    harness.files.AddFile("T.TXT", layout.text);
    // The list goes straight into the command tail, with no shell between, so the double quotes
    // around a format reach the program as they stand.
    const testing::Conversion run = harness.Run("T.TXT " + SpecificationList(proposal.fields));
    ASSERT_EQ(run.outcome.exitStatus, 0) << run.outcome.standardError;
    ASSERT_TRUE(run.sheet.has_value());
    const tools::Wk1Sheet sheet = tools::DecodeWk1(testing::AsBytes(*run.sheet));
    ASSERT_EQ(sheet.error, "");
    // Counts the cells the worksheet must have. The loop over the cells checks only those that
    // exist, so a dropped field would show nowhere but in this count.
    std::size_t nonBlankFields = 0;
    for (const std::string& line : lines) {
      for (const GuessedField& field : proposal.fields) {
        const auto start = static_cast<std::size_t>(field.start);
        // A short line may end before the field starts. The test treats that as blank and also
        // keeps substr() from throwing on a start beyond the end.
        if (start < line.size() &&
            line.substr(start, static_cast<std::size_t>(field.width)).find_first_not_of(' ') != std::string::npos)
          ++nonBlankFields;
      }
    }
    EXPECT_EQ(sheet.cells.size(), nonBlankFields) << "a cell for every field that holds something";
    for (const tools::Wk1Cell& cell : sheet.cells) {
      // The cast turns a negative row or column into a huge number, so these two checks guard the
      // indexing below from both sides.
      ASSERT_LT(static_cast<std::size_t>(cell.row), lines.size());
      ASSERT_LT(static_cast<std::size_t>(cell.column), proposal.fields.size());
      const GuessedField& field = proposal.fields[static_cast<std::size_t>(cell.column)];
      const std::string& line = lines[static_cast<std::size_t>(cell.row)];
      std::string text = line.substr(static_cast<std::size_t>(field.start), static_cast<std::size_t>(field.width));
      SCOPED_TRACE("cell row " + std::to_string(cell.row) + " column " + std::to_string(cell.column) + ": " + text);
      if (cell.kind == tools::Wk1Cell::kLabel) {
        // Only trailing blanks are ignored; leading ones must match. For a text of blanks alone,
        // find_last_not_of gives npos, npos + 1 is 0, and the whole text is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        std::string shown = cell.text;
        shown.erase(shown.find_last_not_of(' ') + 1);
        EXPECT_EQ(shown, text);
      } else {
        // The reverse is not required: a number field may yield a label cell where its text is no
        // number, as "N/A" does in the report test below.
        ASSERT_TRUE(field.number);
        const std::size_t first = text.find_first_not_of(' ');
        const std::string value = text.substr(first, text.find_last_not_of(' ') - first + 1);
        int decimals = 0;
        EXPECT_TRUE(IsPlainNumber(value, decimals)) << "the value gives back its text";
        // Exact comparison of doubles is right here, because both sides come from the same digits
        // and should be the same double.
        EXPECT_EQ(cell.value, values::NumericValue(value));
        // 127 is the format byte expected for a field without fixed decimals; otherwise the byte
        // is the count of decimals, so N8 "F2" gives 2.
        EXPECT_EQ(cell.format, field.decimals < 0 ? 127 : field.decimals);
      }
    }
  }
}

// A text is plain only if the number can reproduce it. Leading zeros, a negative zero, a bare
// point, a plus sign or thousands commas would be lost in a number cell, so such values have to
// stay labels.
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
    // Starting from -1 shows that the function really sets the count, even where the expected
    // count is 0. For rejected values the count is not checked.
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
  // The widths show who gets the blanks. In "ab     34" five blanks lie between the runs: the
  // label takes 2 and becomes L4, the number takes 3 and becomes N5. In the last case the two
  // number fields stop at 255, and 602 - 2 * 255 = 92 characters remain for the blank label.
  const Case cases[] = {
      {"label, label: the first takes the blanks", {"ab   cd"}, "L5 L2"},
      {"number, number: the second takes them", {"12   34"}, "N2 N5"},
      {"label, number: shared, the number takes the odd one", {"ab     34"}, "L4 N5"},
      {"number, label: the label takes them, so a flush-right number keeps its blank", {"12   cd"}, "N2 L5"},
      {"leading blanks go to the first field", {"   ab", "  xy"}, "L5"},
      {"a sparse column late in the file", {"ab", "ab", "ab        7"}, "L6 N5"},
      {"values of one line in one field make a label", {"1 2", "123"}, "L3"},
      {"a value that is no plain number makes a label", {" 12", "N/A"}, "L3"},
      {"one count of decimals: fixed", {"1.50", "2.25"}, "N4 \"F2\""},
      {"mixed decimals: fixed with the most of them", {"1.5", "2.25"}, "N4 \"F2\""},
      {"whole numbers: the default format", {"15", "225"}, "N3"},
      {"the first line does not vote: a header over numbers", {"  PID", "    1", "   22"}, "N5"},
      {"a ruling line neither votes nor joins fields", {"ab  12", "------", "cd  34"}, "L3 N3"},
      {"a lone minus keeps a number field a label", {"x   1", "x   -", "x   2"}, "L4 L1"},
      {"a value that starts like a number but is none keeps a label", {"x   1", "x 007", "x   2"}, "L2 L3"},
      {"the next words of a sparse run join the value to their left",
       {"ab     1", "cd ef  2", "gh     3", "ij     4"}, "L6 N2"},
      {"more than 9 decimals: the default format", {"0.1234567890"}, "N12"},
      {"a label wider than a label cell is cut", {longLabel}, "L240 L10"},
      {"blanks beyond the widest number fields become a blank label", {"1" + std::string(600, ' ') + "2"},
       "N255 L92 N255"},
  };
  for (const Case& c : cases) EXPECT_EQ(SpecificationList(GuessColumns(c.lines).fields), c.list) << c.what;
}

TEST(GuessTest, FieldsBeyondTheWorksheetsColumnsAreJoinedIntoLabels) {
  std::string line;
  // Makes 400 one-letter runs, more than the 256 columns a worksheet has.
  for (int i = 0; i < 400; ++i) line += "a ";
  const ColumnProposal proposal = GuessColumns(std::vector<std::string>{line});
  // The count of runs found is kept as it was before joining, so it stays at 400 although at most
  // 256 fields are proposed.
  EXPECT_EQ(proposal.foundFields, 400);
  ASSERT_FALSE(proposal.tooManyColumns);
  EXPECT_LE(proposal.fields.size(), 256u);
  int next = 0;
  for (const GuessedField& field : proposal.fields) {
    EXPECT_EQ(field.start, next);
    next += field.width;
  }
  // 400 letters and the 399 blanks between them; the blank after the last letter belongs to no
  // field.
  EXPECT_EQ(next, 799);
}

// The printed command, pasted into the system's shell, names exactly the
// file read: POSIX names the tail must quote take the one-argument form.
TEST(GuessTest, TheCommandLineIsQuotedForItsShell) {
  const std::vector<GuessedField> fields = {{0, 5, false, -1, 0, {}}, {5, 8, true, 2, 0, {}}};
  struct Case {
    const char* name;
    Shell shell;
    const char* command;  // "" when no command line names the file
  };
  // A POSIX name with a blank needs double quotes inside the tail itself, so the whole tail
  // becomes one single-quoted argument. A leading double quote would be read as the start of a
  // quoted name, hence the "./" before it. A name with both a blank and double quotes has no form.
  // For cmd, special characters get a caret outside double quotes and none inside.
  const Case cases[] = {
      {"data.txt", Shell::kPosix, "celljet data.txt L5 N8 \"F2\""},
      {"it's (1).txt", Shell::kPosix, "celljet '\"it'\\''s (1).txt\" L5 N8 \"F2\"'"},
      {"a&b;c.txt", Shell::kPosix, "celljet 'a&b;c.txt' L5 N8 \"F2\""},
      {"\"quoted.txt", Shell::kPosix, "celljet './\"quoted.txt' L5 N8 \"F2\""},
      {"esc\x1b[2J.txt", Shell::kPosix, "celljet $'esc\\x1b[2J.txt' L5 N8 \"F2\""},
      {"a \"b\".txt", Shell::kPosix, ""},
      {"cr\r.txt", Shell::kPosix, ""},
      {"a&b.txt", Shell::kCmd, "celljet a^&b.txt L5 N8 \"F2\""},
      {"100%.txt", Shell::kCmd, "celljet 100^%.txt L5 N8 \"F2\""},
      {"(x)^y|z.txt", Shell::kCmd, "celljet ^(x^)^^y^|z.txt L5 N8 \"F2\""},
      {"C:\\data\\x.txt", Shell::kCmd, "celljet C:\\data\\x.txt L5 N8 \"F2\""},
      {"my file & 50%.txt", Shell::kCmd, "celljet \"my file & 50%.txt\" L5 N8 \"F2\""},
  };
  for (const Case& c : cases) EXPECT_EQ(ProposedCommand(c.name, fields, c.shell), c.command) << c.name;

  struct Report {
    const char* name;
    Shell shell;
    std::string head;  // the output up to its first empty line
  };
  const Report reports[] = {
      {"my file.txt", Shell::kPosix, "celljet '\"my file.txt\" L1 N2'\n"},
      {"my file.txt", Shell::kCmd, "celljet \"my file.txt\" L1 N2\r\n"},
      {"a \"b\".txt", Shell::kPosix,
       "(no command line names this file: rename it, then give it the list L1 N2)\n"},
      {"my %CD%.txt", Shell::kCmd,
       "celljet \"my %CD%.txt\" L1 N2\r\n(cmd expands %NAME% even inside double quotes: where such a variable is "
       "set, put the command in a batch file as celljet \"my %%CD%%.txt\" L1 N2)\r\n"},
  };
  for (const Report& r : reports) {
    Harness harness;
    // The file is stored in upper case but asked for by the name in the table, so the expected
    // command shows that the name is printed as typed, not as stored.
    std::string upper = r.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    harness.files.AddFile(upper, "a 1\r\n");
    const GuessOutcome guess = Guess(harness.files, r.name, r.shell);
    // Two line ends in a row mark the first empty line. Half of `end` is one line end, so the
    // compared head keeps the end of its own last line.
    const std::string end = r.shell == Shell::kCmd ? "\r\n\r\n" : "\n\n";
    EXPECT_EQ(guess.standardOutput.substr(0, guess.standardOutput.find(end) + end.size() / 2), r.head) << r.name;
    if (r.shell == Shell::kCmd) {
      EXPECT_EQ(guess.standardOutput.find("\n"), guess.standardOutput.find("\r\n") + 1) << "CR LF line ends";
    }
  }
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
    // Separate file systems keep the two runs independent: nothing the conversion writes can be
    // seen by the guess.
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
    // Comparing with a real conversion instead of a fixed text keeps the two messages tied
    // together, including the file name as typed and the line number.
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
    harness.files.AddFile("T.TXT", text);
    const GuessOutcome guess = Guess(harness.files, "T.TXT", Shell::kPosix);
    // A file without fields was still read in full, so this is an answer on standard output and
    // not an error.
    EXPECT_EQ(guess.exitStatus, 0);
    EXPECT_EQ(guess.standardOutput, said);
  }
}

// The whole report for a small file: the command, the fields, the ruler
// over the first lines, and their cells.  NUL is dropped and the line after
// a 1Ah byte is never read, as in a conversion.
TEST(GuessTest, ReportsTheCommandTheFieldsAndAPreview) {
  Harness harness;
  // The length is passed because the text contains a NUL, at which a string built from the bare
  // literal would end. The literal is split after \x1A since the "a" of "after" would otherwise be
  // read as another hex digit.
  harness.files.AddFile("S.TXT", std::string("Pens    12.50  Top\r\nClips    2.95\r\nLamp   148.00  N/A\r\nDesk   N/A  \r\n"
                                             "In\0k     1.00  Low\r\n\x1A" "after   9.99\r\n",
                                             97));
  const GuessOutcome guess = Guess(harness.files, "S.TXT", Shell::kPosix);
  EXPECT_EQ(guess.exitStatus, 0);
  EXPECT_EQ(harness.files.List(""), std::vector<std::string>{"S.TXT"}) << "no worksheet, no other file";
  // Column B stays a number field although row 4 holds "N/A" there; that row becomes a label cell
  // with its leading blank. The two blanks before "Top" go to the label on their right, hence '
  // Top' and the start of C at character 14.
  EXPECT_EQ(guess.standardOutput,
            "celljet S.TXT L6 N7 \"F2\" L5\n"
            "\n"
            "S.TXT: 5 lines, 3 fields\n"
            "  A    L6       characters 1-6       label\n"
            "  B    N7 \"F2\"  characters 7-13      number, fixed with 2 decimals\n"
            "  C    L5       characters 14-18     label\n"
            "\n"
            "         1\n"
            "123456789012345678\n"
            "A-----B------C----\n"
            "Pens    12.50  Top\n"
            "Clips    2.95\n"
            "Lamp   148.00  N/A\n"
            "Desk   N/A  \n"
            "Ink     1.00  Low\n"
            "\n"
            "Cells of the first rows (labels without their trailing blanks):\n"
            "  1  A1 'Pens'  B1 12.5  C1 '  Top'\n"
            "  2  A2 'Clips'  B2 2.95\n"
            "  3  A3 'Lamp'  B3 148  C3 '  N/A'\n"
            "  4  A4 'Desk'  B4 ' N/A'\n"
            "  5  A5 'Ink'  B5 1  C5 ' Low'\n");
}

}  // namespace
}  // namespace celljet::driver
