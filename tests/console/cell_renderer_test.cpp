// The consoles on a window of cells (the cell renderer: the Windows console
// API's operations) against a fake window of cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "console/cell_renderer.h"
#include "console/displays.h"
#include "console/screen_console.h"
#include "fake_cells.h"
#include "test_support.h"

namespace celljet::console {
namespace {

using testing::Capture;
using testing::CaptureSink;
using testing::Cells;
using testing::FakeCellDevice;
using testing::FakeClock;
using namespace std::chrono_literals;

struct Rig {
  explicit Rig(WindowSize w) : window(w), cells(w.columns, w.rows) {
    con = std::make_unique<ScreenConsole>(std::make_unique<CellRenderer>(std::make_unique<FakeCellDevice>(cells)), w,
                                          clock.AsClock());
  }
  WindowSize window;
  Cells cells;
  FakeClock clock;
  std::unique_ptr<ScreenConsole> con;
};

// The window shows the model wherever both exist, every such cell in light
// grey on black; the window's last row and anything below the text area
// were never touched.
void ExpectWindowShowsModel(const Rig& rig) {
  const ScreenModel& model = rig.con->Screen();
  const ConsoleState& s = model.State();
  const int visibleRows = std::max(0, std::min(s.TextRows(), rig.window.rows - 1));
  const auto visibleColumns = static_cast<std::size_t>(std::min(s.width, rig.window.columns));
  EXPECT_FALSE(rig.cells.outOfWindow);
  for (int r = 0; r < rig.window.rows; ++r) {
    SCOPED_TRACE("window row " + std::to_string(r));
    const auto i = static_cast<std::size_t>(r);
    if (r < visibleRows) {
      std::string want = model.Row(r + 1).substr(0, visibleColumns);
      want.resize(static_cast<std::size_t>(rig.window.columns), ' ');
      EXPECT_EQ(rig.cells.text[i], want);
      EXPECT_TRUE(std::all_of(rig.cells.attributes[i].begin(), rig.cells.attributes[i].end(),
                              [](uint16_t a) { return a == kScreenAttribute; }));
    } else if (r == rig.window.rows - 1) {
      EXPECT_EQ(rig.cells.text[i].substr(0, 8), "LAST ROW");
      EXPECT_EQ(rig.cells.attributes[i][0], 0x1F);
    } else {
      EXPECT_EQ(rig.cells.text[i], std::string(static_cast<std::size_t>(rig.window.columns), '#'));
    }
  }
  EXPECT_EQ(rig.cells.cursorRow, std::clamp(s.cursorRow, 1, rig.window.rows) - 1);
  EXPECT_EQ(rig.cells.cursorColumn, std::clamp(s.ShownColumn(), 1, rig.window.columns) - 1);
}

TEST(CellScreen, DisplaysReachTheWindowInTheirColoursAndLeaveTheLastRowAlone) {
  struct Case {
    WindowSize window;
    const char* what;
  };
  const Case cases[] = {
      {{80, 25}, "the standard screen"},
      {{120, 50}, "a taller and wider window: the model takes its size"},
      {{60, 20}, "a window too small: the standard model, cut to the window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.window);
    rig.con->ClearScreen();
    ShowProgress(*rig.con, 0, "TEST");
    ShowDone(*rig.con);
    rig.con->Flush();
    ExpectWindowShowsModel(rig);

    Rig usage(c.window);
    usage.con->ClearScreen();
    ShowUsageScreen(*usage.con);
    usage.con->Finish();
    ExpectWindowShowsModel(usage);
  }
}

TEST(CellScreen, ScrollingMovesTheTextAreaOnlyAndDrawsOnlyWhatCameIn) {
  Rig rig({80, 25});
  rig.con->ClearScreen();
  rig.con->Flush();
  ExpectWindowShowsModel(rig);
  const int writesAfterClear = rig.cells.rowWrites;
  // The fatal report's line ends at the bottom of the text area scroll it,
  // one refresh per operation (the clock moves past the interval each time).
  for (int i = 0; i < 40; ++i) {
    rig.clock.Advance(50ms);
    rig.con->WriteDirect("line " + std::to_string(i) + "\r\n");
  }
  rig.con->Flush();
  ExpectWindowShowsModel(rig);
  EXPECT_GT(rig.cells.scrolls, 0);
  // Each refresh draws the one row that came in (and the row the text went
  // to), never the whole text area again.
  EXPECT_LE(rig.cells.rowWrites - writesAfterClear, 2 * 40);
}

TEST(CellScreen, RefreshesAreHeldBackWithinTheIntervalAndFlushedAtTheEnd) {
  Rig rig({80, 25});
  rig.con->ClearScreen();  // the first change is drawn at once
  const int first = rig.cells.rowWrites;
  EXPECT_EQ(first, 24);
  for (int16_t row = 0; row < 50; ++row) ShowProgress(*rig.con, row, "TEST");
  EXPECT_EQ(rig.cells.rowWrites, first);  // the clock did not move
  rig.clock.Advance(Refresher::kInterval);
  ShowProgress(*rig.con, 50, "TEST");
  EXPECT_GT(rig.cells.rowWrites, first);
  ShowDone(*rig.con);
  rig.con->Finish();
  ExpectWindowShowsModel(rig);
}

TEST(CellStream, TextsGoToTheStreamWhileTheWindowIsOnlyCleared) {
  Capture capture;
  Cells cells(80, 25);
  FakeClock clock;
  {
    StreamConsole con(std::make_unique<CaptureSink>(capture),
                      std::make_unique<CellRenderer>(std::make_unique<FakeCellDevice>(cells)), {80, 25},
                      clock.AsClock());
    con.ClearScreen();
    ShowProgress(con, 0, "TEST");
    ShowDone(con);
    con.Finish();
  }
  EXPECT_EQ(capture.bytes,
            "CELLJET     Version 1.1     July 15, 1989\r\nWriting Row Number  1  of TEST.WK1\r\nAll Done\r\n");
  for (int r = 0; r < 24; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(cells.text[static_cast<std::size_t>(r)], std::string(80, ' '));
    EXPECT_EQ(cells.attributes[static_cast<std::size_t>(r)][0], kScreenAttribute);
  }
  EXPECT_EQ(cells.text[24].substr(0, 8), "LAST ROW");

  // Without a console window the stream is all there is.
  Capture alone;
  {
    StreamConsole con(std::make_unique<CaptureSink>(alone), nullptr, {}, clock.AsClock());
    con.ClearScreen();
    ShowDone(con);
  }
  EXPECT_EQ(alone.bytes, "All Done\r\n");
}

}  // namespace
}  // namespace celljet::console
