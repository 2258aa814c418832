// The console operations and displays on the screen model.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>

#include "console/displays.h"
#include "console/fatal_report.h"
#include "console/virtual_console.h"
#include "core/error_catalogue.h"
#include "tests/support/expect_raises.h"


namespace celljet::console {
namespace {

// Drives a VirtualConsole through its operations and through the displays built on them, then
// compares rows, cursor and stream with exact expectations. Rows and columns count from 1 on a
// screen of 25 by 80, and rows 1 to 24 form the text area that clears and scrolls. A cursor column
// of 81 means the row is full and the move to the next row is still pending. The early tests pin
// down fitting, line ends and cursor placement, and the later ones rely on those rules to explain
// where each display's text lands.
std::string Blank(int n = 80) { return std::string(static_cast<std::size_t>(n), ' '); }

// The text of `row` from `column` on, `length` characters.
std::string At(const VirtualConsole& c, int row, int column, std::size_t length) {
  // Columns start at 1 and string indexes at 0, so column 49 is index 48. A length that reaches
  // past column 80 gives a shorter string, not an error.
  return c.Row(row).substr(static_cast<std::size_t>(column - 1), length);
}

TEST(FitRule, MovesAWholeTextToTheNextRowOnlyWhenItDoesNotFit) {
  struct Case {
    const char* name;
    int fillTo;       // columns 1..fillTo of row 5 already used (0: start at column 1)
    std::size_t length;
    int firstRow, firstColumn;  // where the text's first character lands
    int cursorRow, cursorColumn;
  };
  // With 69 columns used, 70 to 80 are free: 11 characters fill them and leave the cursor at 81,
  // while 12 go whole to row 6 and end at column 13. A text already at column 1 gains nothing by
  // moving, so 100 characters put 80 on row 5 and 20 on row 6.
  const Case cases[] = {
      {"fits exactly", 69, 11, 5, 70, 5, 81},
      {"one too long", 69, 12, 6, 1, 6, 13},
      {"long text at column 1 runs on", 0, 100, 5, 1, 6, 21},
      {"full row at column 1", 0, 80, 5, 1, 5, 81},
      {"row just filled", 80, 1, 6, 1, 6, 2},
      {"empty text on a filled row", 80, 0, 0, 0, 5, 81},
      {"empty text mid-row", 40, 0, 0, 0, 5, 41},
      {"longer than a row from mid-row", 40, 90, 6, 1, 7, 11},
      {"over two row ends at column 1", 0, 170, 5, 1, 7, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualConsole con;
    con.ClearScreen();
    con.PlaceCursor(5, 1);
    if (c.fillTo > 0) con.ShowText(std::string(static_cast<std::size_t>(c.fillTo), '.'));
    con.ShowText(std::string(c.length, 'x'));
    // A first row of 0 marks the empty texts, which have no character to look for and must leave
    // even a pending column 81 as it is.
    if (c.firstRow > 0) {
      EXPECT_EQ(con.Row(c.firstRow)[static_cast<std::size_t>(c.firstColumn - 1)], 'x');
      if (c.firstColumn > 1) {
        // The cell to the left must not hold an x, or the text would have begun earlier than
        // expected.
        EXPECT_NE(con.Row(c.firstRow)[static_cast<std::size_t>(c.firstColumn - 2)], 'x');
      }
    }
    EXPECT_EQ(con.State().cursorRow, c.cursorRow);
    EXPECT_EQ(con.State().cursorColumn, c.cursorColumn);
  }
}

TEST(FitRule, AppliesOnceToTheWholeTextNotToEachPart) {
  // A text that runs on past the end of row 6 gets no line end of its own:
  // its rest continues right at column 1 of row 7, leaving no blank row.
  VirtualConsole con;
  con.ClearScreen();
  con.PlaceCursor(6, 1);
  // These 82 characters start at column 1, so they are split as 80 and 2 without first moving
  // down.
  con.ShowText(std::string(80, 'a') + "bc");
  EXPECT_EQ(con.Row(6), std::string(80, 'a'));
  EXPECT_EQ(At(con, 7, 1, 3), "bc ");

  // Running on at the bottom of the text area scrolls it, as often as the
  // text needs; the last row stays out of it.
  VirtualConsole bottom;
  bottom.PlaceCursor(25, 1);
  // The status text is written before the clear, so it also has to survive that as well as the
  // scrolling below.
  bottom.ShowText("status");
  bottom.ClearScreen();
  bottom.PlaceCursor(24, 71);
  bottom.ShowText(std::string(10, 'p'));
  // The p's have filled row 24, so the 162 characters need a scroll before the q's, one before the
  // r's and one before "st". Three scrolls carry the p's from row 24 to row 21.
  bottom.ShowText(std::string(80, 'q') + std::string(80, 'r') + "st");
  EXPECT_EQ(bottom.Row(21), Blank(70) + std::string(10, 'p'));
  EXPECT_EQ(bottom.Row(22), std::string(80, 'q'));
  EXPECT_EQ(bottom.Row(23), std::string(80, 'r'));
  EXPECT_EQ(At(bottom, 24, 1, 3), "st ");
  EXPECT_EQ(At(bottom, 25, 1, 6), "status");
  EXPECT_EQ(bottom.Screen().Scrolls(), 3u);
}

TEST(ShowTexts, IsShowTextOfEachAndShowLineOfTheLast) {
  // From every column of a row, on the screen and in the stream, texts that
  // fit together, fit only one by one, or run on: the screen, the cursor and
  // the stream come out as from the single operations.
  std::mt19937 rnd(42);
  // The generator has a fixed seed, so a failing combination comes back on the next run.
  for (const bool onScreen : {true, false}) {
    for (int start = 1; start <= 81; ++start) {
      for (int round = 0; round < 20; ++round) {
        std::array<std::string, 4> texts;
        std::array<std::string_view, 4> views;
        const int count = 1 + static_cast<int>(rnd() % 4);
        for (int i = 0; i < count; ++i) {
          // About one text in three may reach 89 characters and the others at most 11, so empty
          // texts, short runs and texts longer than a row all occur. Each text has its own letter,
          // which shows in a failure where it landed.
          texts[static_cast<std::size_t>(i)] =
              std::string(rnd() % 3 == 0 ? rnd() % 90 : rnd() % 12, static_cast<char>('a' + i));
          // The view points into the string stored in texts, which therefore must stay unchanged
          // until both consoles have been written.
          views[static_cast<std::size_t>(i)] = texts[static_cast<std::size_t>(i)];
        }
        const bool lineEnd = rnd() % 2 == 0;
        VirtualConsole one;
        VirtualConsole each;
        for (VirtualConsole* con : {&one, &each}) {
          con->SetOnScreen(onScreen);
          con->ClearScreen();
          // Starting on the last row of the text area makes every move to a next row scroll, so
          // scrolling is compared too.
          con->PlaceCursor(24, 1);
          // Dots bring both the screen and the stream to the start column, which PlaceCursor could
          // not do for the stream. A start of 81 needs 80 dots and leaves the row full.
          con->ShowText(std::string(static_cast<std::size_t>(start - 1), '.'));
        }
        one.ShowTexts(std::span<const std::string_view>(views.data(), static_cast<std::size_t>(count)), lineEnd);
        for (int i = 0; i < count; ++i) {
          // The line end belongs to the last text alone; the ones before it are shown without one.
          if (lineEnd && i + 1 == count) {
            each.ShowLine(views[static_cast<std::size_t>(i)]);
          } else {
            each.ShowText(views[static_cast<std::size_t>(i)]);
          }
        }
        // A text after them shows where they left the cursor.
        one.ShowText("after");
        each.ShowText("after");
        SCOPED_TRACE(std::to_string(start) + (onScreen ? " on screen" : " in the stream"));
        EXPECT_EQ(one.Rows(), each.Rows());
        EXPECT_EQ(one.State().cursorRow, each.State().cursorRow);
        EXPECT_EQ(one.State().cursorColumn, each.State().cursorColumn);
        EXPECT_EQ(one.Stream(), each.Stream());
      }
    }
  }
}

TEST(LineEnd, FromAFilledRowAdvancesOneRowOnly) {
  VirtualConsole con;
  con.ClearScreen();
  con.PlaceCursor(3, 41);
  con.ShowLine(std::string(40, 'z'));  // ends exactly at column 80
  // The pending move from column 81 and the line end count as one step, so the cursor goes from
  // row 3 to row 4 and not to row 5.
  EXPECT_EQ(con.State().cursorRow, 4);
  EXPECT_EQ(con.State().cursorColumn, 1);
  con.ShowLine("next");
  EXPECT_EQ(At(con, 4, 1, 5), "next ");
}

TEST(LineEnd, ScrollsTheTextAreaAndKeepsTheLastRow) {
  struct Case {
    int startRow;
    int scrolls;  // how far row 1's text moves up (out)
  };
  // From row 23 a line end moves down; from 24 (the text area's last row)
  // and 25 (below it) the text area scrolls and the cursor stays on 24.
  const Case cases[] = {{23, 0}, {24, 1}, {25, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startRow);
    VirtualConsole con;
    con.PlaceCursor(25, 1);
    con.ShowText("status row");
    con.ClearScreen();
    for (int r = 1; r <= 24; ++r) {
      con.PlaceCursor(static_cast<int16_t>(r), 1);
      // Each row carries its own number, so the text found on row 1 afterwards tells how far the
      // area moved.
      con.ShowText("row " + std::to_string(r));
    }
    con.PlaceCursor(static_cast<int16_t>(c.startRow), 70);
    con.ShowLine("");
    // From row 23 the cursor reaches 24; from 24 and 25 it ends on 24, so a line end begun on the
    // last row brings the cursor back into the text area.
    EXPECT_EQ(con.State().cursorRow, std::min(c.startRow + 1, 24));
    EXPECT_EQ(con.State().cursorColumn, 1);
    EXPECT_EQ(At(con, 1, 1, 6), c.scrolls ? "row 2 " : "row 1 ");
    // A scroll leaves row 24 blank, whereas a plain move down from row 23 keeps the text already
    // there.
    EXPECT_EQ(con.Row(24), c.scrolls ? Blank() : "row 24" + Blank(74));
    EXPECT_EQ(At(con, 25, 1, 10), "status row");
  }
}

TEST(ClearScreen, BlanksTheTextAreaButNotTheLastRow) {
  VirtualConsole con;
  con.PlaceCursor(25, 1);
  con.ShowText("kept");
  con.PlaceCursor(24, 75);
  // The word lies on row 24, the last row that the clear has to reach, right above the row it must
  // spare.
  con.ShowText("gone");
  con.ClearScreen();
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(con.Row(r), Blank()) << r;
  EXPECT_EQ(At(con, 25, 1, 4), "kept");
  EXPECT_EQ(con.State().cursorRow, 1);
  EXPECT_EQ(con.State().cursorColumn, 1);
}

TEST(PlaceCursor, AcceptsTheScreenAndRaisesFiveOutsideIt) {
  struct Case {
    int16_t row, column;
    bool ok;
  };
  // The limits are 1 to 25 and 1 to 80, tested on both sides. Column 81 is refused here although
  // writing can leave the cursor there.
  const Case cases[] = {{1, 1, true},   {25, 80, true}, {24, 1, true},   {0, 1, false},     {26, 1, false},
                        {1, 0, false},  {1, 81, false}, {-1, -1, false}, {32767, 1, false}, {1, -32768, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
    VirtualConsole con;
    // A known starting position away from the corner makes an unwanted move by a refused call
    // visible.
    con.PlaceCursor(3, 3);
    if (c.ok) {
      con.PlaceCursor(c.row, c.column);
      EXPECT_EQ(con.State().cursorRow, c.row);
      EXPECT_EQ(con.State().cursorColumn, c.column);
    } else {
      EXPECT_RAISES(con.PlaceCursor(c.row, c.column), err::kIllegalFunctionCall, ErrorSite{});
      EXPECT_EQ(con.State().cursorRow, 3);  // a refused position moves nothing
    }
  }
}

TEST(ShowInteger, SignPlaceDigitsAndOneBlank) {
  struct Case {
    int16_t value;
    const char* text;
  };
  // A number that is not negative has a blank where the minus would stand, so 1 takes three
  // columns and -32768 takes seven.
  const Case cases[] = {{1, " 1 "}, {-32768, "-32768 "}, {0, " 0 "}, {32767, " 32767 "}, {-1, "-1 "}, {10, " 10 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    VirtualConsole con;
    con.PlaceCursor(2, 5);
    con.ShowInteger(c.value);
    const std::string text = c.text;
    // One cell more than the text is read, to show that nothing was written behind the trailing
    // blank.
    EXPECT_EQ(At(con, 2, 5, text.size() + 1), text + " ");
    EXPECT_EQ(con.State().cursorColumn, 5 + static_cast<int>(text.size()));
  }
}

TEST(ShowInteger, TheFitRuleTakesTheWholeNumberText) {
  VirtualConsole con;
  con.PlaceCursor(2, 76);  // five columns left; "-32768 " needs seven
  con.ShowInteger(-32768);
  EXPECT_EQ(At(con, 3, 1, 8), "-32768  ");
  // Row 2 stays blank because the number is placed as one text; written piece by piece, its sign
  // would have stayed behind in column 76.
  EXPECT_EQ(con.Row(2), Blank());
}

TEST(ShowProgress, TitleAndProgressLineOfTheFirstLine) {
  VirtualConsole con;
  con.ClearScreen();
  // The row number passed in counts from 0 and the display from 1, so 0 shows as 1.
  ShowProgress(con, 0, "TEST");
  EXPECT_EQ(con.Row(1), "CELLJET     Version 1.1     July 15, 1989" + Blank(39));
  EXPECT_EQ(con.Row(10), Blank(22) + "Writing Row Number  1  of TEST.WK1" + Blank(24));
  EXPECT_EQ(con.State().cursorRow, 11);
  EXPECT_EQ(con.State().cursorColumn, 1);
}

TEST(ShowProgress, WhereTheWorksheetNameGoesForEachLength) {
  struct Case {
    int16_t rowNumber;
    std::size_t nameLength;
    int nameRow, nameColumn;
    int wk1Row, wk1Column;
    int cursorRow;
  };
  // The progress text starts at column 23 and takes 26 columns with a one-digit number, so the
  // name begins at column 49. A name of 28 ends at 76 and leaves just room for ".WK1"; with 29
  // only three columns remain and ".WK1" moves down. The number 10 shifts the name to column 50,
  // and -32768 shifts it to 53.
  const Case cases[] = {
      {0, 28, 10, 49, 10, 77, 11},  // all on row 10, ".WK1" in 77..80
      {0, 29, 10, 49, 11, 1, 12},   // ".WK1" alone on row 11
      {0, 32, 10, 49, 11, 1, 12},   // name fills row 10 to column 80
      {0, 33, 11, 1, 11, 34, 12},   // whole name on row 11
      {9, 27, 10, 50, 10, 77, 11},  // one more digit: every limit one lower
      {9, 28, 10, 50, 11, 1, 12},
      {9, 31, 10, 50, 11, 1, 12},
      {9, 32, 11, 1, 11, 33, 12},
      {-1, 10, 10, 49, 10, 59, 11},   // 65535 + 1 wraps to 0
      {32767, 10, 10, 53, 10, 63, 11},  // wraps to -32768
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.rowNumber) + ", name " + std::to_string(c.nameLength));
    VirtualConsole con;
    con.ClearScreen();
    std::string name(c.nameLength, 'N');
    name.back() = 'E';
    ShowProgress(con, c.rowNumber, name);
    EXPECT_EQ(At(con, c.nameRow, c.nameColumn, name.size()), name);
    EXPECT_EQ(At(con, c.wk1Row, c.wk1Column, 4), ".WK1");
    // When ".WK1" ends exactly at column 80 the cursor still goes to row 11 only, as a line end
    // from a full row advances once.
    EXPECT_EQ(con.State().cursorRow, c.cursorRow);
    EXPECT_EQ(con.State().cursorColumn, 1);
  }
}

TEST(ShowProgress, WrappedRowNumbersShowTheirSign) {
  VirtualConsole con;
  ShowProgress(con, 32767, "X");
  EXPECT_EQ(At(con, 10, 23, 31), "Writing Row Number -32768  of X");
  ShowProgress(con, -1, "X");
  // This display is four columns shorter than the one before it, whose ".WK1" therefore remains to
  // its right. The comparison stops after 31 characters, just ahead of that remainder.
  EXPECT_EQ(At(con, 10, 23, 31), "Writing Row Number  0  of X.WK1");
}

TEST(ShowProgress, AGrowingNumberOverwritesAndBlanksNothing) {
  VirtualConsole con;
  con.ClearScreen();
  const std::string shortName = "TEST";
  ShowProgress(con, 8, shortName);
  EXPECT_EQ(At(con, 10, 23, 35), "Writing Row Number  9  of TEST.WK1 ");
  ShowProgress(con, 9, shortName);
  EXPECT_EQ(At(con, 10, 23, 36), "Writing Row Number  10  of TEST.WK1 ");

  // A 32-character name fits on row 10 behind " 9 " but moves to row 11
  // behind " 10 "; what the shorter display left on row 10 stays there.
  VirtualConsole wide;
  wide.ClearScreen();
  const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  ShowProgress(wide, 8, name);
  EXPECT_EQ(wide.Row(10), Blank(22) + "Writing Row Number  9  of " + name);
  EXPECT_EQ(wide.Row(11), ".WK1" + Blank(76));
  ShowProgress(wide, 9, name);
  // The longer number pushes the blank after "of" into column 49, over the A of the old name. The
  // letters from B on still stand in columns 50 to 80.
  EXPECT_EQ(wide.Row(10), Blank(22) + "Writing Row Number  10  of " + name.substr(1));
  // The name now starts row 11 and overwrites the old ".WK1" there; the new one follows in columns
  // 33 to 36.
  EXPECT_EQ(wide.Row(11), name + ".WK1" + Blank(44));
  EXPECT_EQ(wide.State().cursorRow, 12);
}

TEST(ShowDone, AtRowFourteenAndTheCursorBelow) {
  VirtualConsole con;
  con.ClearScreen();
  ShowDone(con);
  // The text occupies columns 35 to 42, and the blanks on both sides make up the full 80 columns.
  EXPECT_EQ(con.Row(14), Blank(34) + "All Done" + Blank(38));
  EXPECT_EQ(con.State().cursorRow, 15);
  EXPECT_EQ(con.State().cursorColumn, 1);
}

TEST(UsageScreen, EveryRowInPlaceAndTheCursorOnRow23) {
  VirtualConsole con;
  con.ClearScreen();
  ShowUsageScreen(con);
  const std::vector<std::pair<int, std::string>> expected = {
      {1, "CELLJET     Version 1.1     July 15, 1989"},
      {7, Blank(19) + "Celljet was not used as designed."},
      {11, "  Type the Command - Celljet - then"},
      {13, "  Filename of file to be converted.   Either L or N (Label or Number)."},
      {14, "  Then a number that corresponds with the width you want to have selected"},
      {15, "  from text file you're reading from."},
      {17, "  N(umber) also has has an option that will set numeric format."},
      {18, "  \"C\" for Currency, \"F\" for Fixed, and \"P\" for Percent."},
      {19, "  Then add number of decimal places.  \"F0\" = Fixed Format, Zero Decimal Places."},
      {22, "  Purely Theoretical Example: Celljet Test.txt L25 L17 L20 N10 \"C2\""},
  };
  // All 25 rows start out blank and only the listed ones are filled in, so stray text on any other
  // row fails the comparison as well.
  std::vector<std::string> want(25, Blank());
  for (const auto& [row, text] : expected) want[static_cast<std::size_t>(row - 1)] = text + Blank(80 - static_cast<int>(text.size()));
  EXPECT_EQ(con.Rows(), want);
  EXPECT_EQ(con.Row(19)[78], '.');  // the longest row ends at column 79
  EXPECT_EQ(con.State().cursorRow, 23);
  EXPECT_EQ(con.State().cursorColumn, 1);
}

TEST(WriteDirect, FatalReportAndKeyPromptRowsAfterAllDone) {
  VirtualConsole con;
  con.ClearScreen();
  ShowDone(con);
  con.WriteDirect(FatalReportText(52, {0x1A2B, 0x003C}));
  // The report opens with a line end of its own, which leaves row 15 empty and puts the text on
  // row 16. Its closing line end then moves the cursor to row 17.
  EXPECT_EQ(con.Row(15), Blank());
  const std::string report = "Bad file name or number in line 0 of module CELLJET  at address 1A2B:003C";
  EXPECT_EQ(con.Row(16), report + Blank(80 - static_cast<int>(report.size())));
  EXPECT_EQ(con.State().cursorRow, 17);
  EXPECT_EQ(con.State().cursorColumn, 1);
}

TEST(WriteDirect, CarriageReturnAndLineFeedMoveLikeAConsole) {
  struct Case {
    const char* name;
    int16_t row, column;
    std::string bytes;
    int cursorRow, cursorColumn;
  };
  // Direct bytes are placed one at a time: from column 78, "abc" fills the row and "def" goes to
  // row 6, leaving the cursor at column 4. ShowText would have moved all six characters down
  // together.
  const Case cases[] = {
      {"LF keeps the column", 5, 10, "\n", 6, 10},
      {"CR goes to column 1", 5, 10, "ab\r", 5, 1},
      {"LF at the text area's bottom scrolls", 24, 3, "\n", 24, 3},
      {"bytes run on past column 80", 5, 79, "abc", 6, 2},
      {"no fit rule", 5, 78, "abcdef", 6, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualConsole con;
    con.PlaceCursor(24, 1);
    con.ShowText("bottom");
    con.PlaceCursor(c.row, c.column);
    con.WriteDirect(c.bytes);
    EXPECT_EQ(con.State().cursorRow, c.cursorRow);
    EXPECT_EQ(con.State().cursorColumn, c.cursorColumn);
    // The marker moves up to row 23 only in the case that starts on row 24; in the others nothing
    // may scroll.
    EXPECT_EQ(At(con, c.row == 24 ? 23 : 24, 1, 6), "bottom");
  }
}

TEST(StreamMode, TextsGoToTheStreamAndTheScreenOnlyClearsAndPlaces) {
  VirtualConsole con;
  con.SetOnScreen(false);
  EXPECT_FALSE(con.OnScreen());
  con.ClearScreen();
  ShowProgress(con, 0, "TEST");
  ShowDone(con);
  // Clearing and placing the cursor add nothing to the stream, so the three lines follow each
  // other without the gaps they have on the screen.
  EXPECT_EQ(con.Stream(),
            "CELLJET     Version 1.1     July 15, 1989\r\n"
            "Writing Row Number  1  of TEST.WK1\r\n"
            "All Done\r\n");
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(con.Row(r), Blank()) << r;
  // Row 14, column 35 is where ShowDone placed the cursor; text sent to the stream does not move
  // it on.
  EXPECT_EQ(con.State().cursorRow, 14);
  EXPECT_EQ(con.State().cursorColumn, 35);
  // The stream counts its own columns: 26 used, so a 55-character name does
  // not fit on the progress line and starts a new stream line.
  VirtualConsole longName;
  longName.SetOnScreen(false);
  // The 26 columns used and 55 more make 81, one over the limit, so the name starts a new line; 54
  // characters would still have fitted.
  ShowProgress(longName, 0, std::string(55, 'Q'));
  EXPECT_EQ(longName.Stream(), "CELLJET     Version 1.1     July 15, 1989\r\nWriting Row Number  1  of \r\n" +
                                   std::string(55, 'Q') + ".WK1\r\n");
  // Positions are checked in stream mode too, even though no text is drawn at them.
  EXPECT_THROW(longName.PlaceCursor(26, 1), RunError);
}

}  // namespace
}  // namespace celljet::console
