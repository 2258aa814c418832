// The screen console on a terminal (the ECMA-48 renderer), replayed on a
// small VT100 interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "console/displays.h"
#include "console/fatal_report.h"
#include "console/key_prompt.h"
#include "console/key_reader.h"
#include "console/screen_model.h"
#include "console/ecma48_renderer.h"
#include "console/screen_console.h"
#include "test_support.h"
#include "vt_screen.h"

namespace celljet::console {
namespace {

using testing::Capture;
using testing::CaptureSink;
using testing::FakeClock;
using testing::VtScreen;
using namespace std::chrono_literals;

// A screen console on a terminal wired to a capture and a fake clock, and the window the
// captured bytes are replayed on.  The window starts full of '#' with
// "LAST ROW" on its last row, as if a shell had been there.
struct Rig {
  explicit Rig(WindowSize w) : window(w), vt(w.columns, w.rows) {
    for (int r = 1; r < w.rows; ++r) vt.Preload(r, std::string(static_cast<std::size_t>(w.columns), '#'));
    vt.Preload(w.rows, "LAST ROW");
    con = std::make_unique<ScreenConsole>(std::make_unique<Ecma48Renderer>(std::make_unique<CaptureSink>(capture)), w,
                                          clock.AsClock());
  }
  // Replays what was sent since the last call; returns those bytes.
  std::string Pump() {
    std::string fresh = capture.bytes.substr(fed);
    fed = capture.bytes.size();
    vt.Feed(fresh);
    return fresh;
  }

  WindowSize window;
  Capture capture;
  FakeClock clock;
  VtScreen vt;
  std::unique_ptr<ScreenConsole> con;
  std::size_t fed = 0;
};

char Shown(char c) { return static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126 ? c : '?'; }

// The window shows the model wherever both exist, in light grey on black;
// below the text area nothing was touched.
void ExpectWindowShowsModel(const Rig& rig) {
  const ScreenModel& model = rig.con->Screen();
  const ConsoleState& s = model.State();
  const int visibleRows = std::max(0, std::min(s.TextRows(), rig.window.rows - 1));
  const int visibleColumns = std::min(s.width, rig.window.columns);
  for (int r = 1; r < rig.window.rows; ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    const std::string shown = rig.vt.Row(r);
    if (r > visibleRows) {
      EXPECT_EQ(shown, std::string(shown.size(), '#'));
      continue;
    }
    std::string want = model.Row(r).substr(0, static_cast<std::size_t>(visibleColumns));
    std::transform(want.begin(), want.end(), want.begin(), Shown);
    EXPECT_EQ(shown.substr(0, want.size()), want);
    // Right of a narrower screen the window's row is blank.
    EXPECT_EQ(shown.substr(want.size()), std::string(shown.size() - want.size(), ' '));
    for (int c = 1; c <= visibleColumns; ++c) {
      const VtScreen::Cell& cell = rig.vt.CellAt(r, c);
      ASSERT_TRUE(cell.fg == 7 && cell.bg == 0) << "column " << c;
    }
  }
  EXPECT_EQ(rig.vt.Row(rig.window.rows).substr(0, std::min(8, rig.window.columns)),
            std::string("LAST ROW").substr(0, static_cast<std::size_t>(std::min(8, rig.window.columns))));
  EXPECT_EQ(rig.vt.LastRowTouches(), 0);
  EXPECT_EQ(rig.vt.WholeScreenErases(), 0);
  EXPECT_TRUE(rig.vt.Unknown().empty()) << rig.vt.Unknown().front();
  EXPECT_EQ(rig.vt.CursorRow(), std::clamp(s.cursorRow, 1, rig.window.rows));
  EXPECT_EQ(rig.vt.CursorColumn(), std::clamp(s.ShownColumn(), 1, rig.window.columns));
}

class NoKeys : public KeyReader {
 public:
  bool InputIsTerminal() const override { return true; }
  void DiscardTypeahead() override {}
  void WaitForKey() override {}
};

TEST(TerminalScreen, EveryWindowSizeShowsTheModelAndSparesTheLastRow) {
  struct Case {
    WindowSize window;
    WindowSize model;
  };
  const Case cases[] = {
      {{80, 25}, {80, 25}},   {{120, 40}, {120, 40}}, {{80, 24}, {80, 24}},     {{60, 20}, {80, 25}},
      {{200, 10}, {80, 25}},  {{79, 60}, {80, 25}},   {{1, 1}, {80, 25}},       {{2, 2}, {80, 25}},
      {{1200, 30}, {1000, 30}}, {{81, 26}, {81, 26}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.window.columns) + "x" + std::to_string(c.window.rows));
    Rig rig(c.window);
    EXPECT_EQ(rig.con->State().width, c.model.columns);
    EXPECT_EQ(rig.con->State().rows, c.model.rows);
    rig.con->ClearScreen();
    for (int16_t line = 0; line < 12; ++line) {
      ShowProgress(*rig.con, line, line < 8 ? "TEST" : "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
      rig.clock.Advance(std::chrono::milliseconds(line * 7));
    }
    ShowDone(*rig.con);
    rig.con->WriteDirect(FatalReportText(52, {0x1234, 0x5678}));
    NoKeys keys;
    ShowKeyPrompt(*rig.con, keys, 0ms);
    rig.Pump();
    ExpectWindowShowsModel(rig);
    // Usage screen afterwards, and enough direct lines to scroll the text
    // area several times over.
    rig.con->ClearScreen();
    ShowUsageScreen(*rig.con);
    for (int k = 0; k < 60; ++k) {
      rig.con->WriteDirect("\r\nline " + std::to_string(k));
      if (k % 7 == 0) rig.clock.Advance(40ms);
      if (k % 9 == 0) {
        rig.con->Flush();
        rig.Pump();
        ExpectWindowShowsModel(rig);
      }
    }
    rig.con->Flush();
    rig.Pump();
    ExpectWindowShowsModel(rig);
  }
}

TEST(TerminalScreen, ScrollsOfEveryDistanceBetweenRefreshes) {
  // Between two refreshes the model may scroll by any number of rows; the
  // window must come out the same whether the terminal scrolled its region
  // or the rows were drawn again.
  for (int distance : {1, 2, 5, 23, 24, 25, 40}) {
    SCOPED_TRACE(distance);
    Rig rig({80, 25});
    rig.con->ClearScreen();
    for (int r = 1; r <= 24; ++r) {
      rig.con->PlaceCursor(static_cast<int16_t>(r), static_cast<int16_t>(r));
      rig.con->ShowText("row " + std::to_string(r));
    }
    rig.con->PlaceCursor(24, 1);
    rig.con->Flush();
    for (int k = 0; k < distance; ++k) rig.con->WriteDirect("\ns" + std::to_string(k));
    rig.con->Flush();
    rig.Pump();
    ExpectWindowShowsModel(rig);
  }
}

TEST(TerminalScreen, RefreshesAtMostEveryIntervalAndAlwaysOnFlush) {
  Rig rig({80, 25});
  rig.con->ClearScreen();  // the first operation is sent at once
  EXPECT_EQ(rig.capture.writes.size(), 1u);
  rig.con->PlaceCursor(5, 1);
  rig.con->ShowText("abc");
  rig.clock.Advance(20ms);
  rig.con->ShowText("d");
  EXPECT_EQ(rig.capture.writes.size(), 1u);
  rig.Pump();
  EXPECT_EQ(rig.vt.Row(5).substr(0, 4), "    ");
  rig.clock.Advance(13ms);  // 33 ms after the last refresh
  rig.con->ShowText("e");
  EXPECT_EQ(rig.capture.writes.size(), 2u);
  rig.Pump();
  EXPECT_EQ(rig.vt.Row(5).substr(0, 6), "abcde ");
  rig.con->ShowText("f");
  EXPECT_EQ(rig.capture.writes.size(), 2u);
  rig.con->Flush();
  EXPECT_EQ(rig.capture.writes.size(), 3u);
  rig.Pump();
  EXPECT_EQ(rig.vt.Row(5).substr(0, 7), "abcdef ");
  ExpectWindowShowsModel(rig);
}

TEST(TerminalScreen, SendsOnlyTheRowsThatChangedEachOneWhole) {
  Rig rig({80, 25});
  rig.con->ClearScreen();
  ShowProgress(*rig.con, 8, "TEST");
  rig.con->Flush();
  rig.Pump();
  ShowProgress(*rig.con, 9, "TEST");
  rig.con->Flush();
  const std::string sent = rig.Pump();
  EXPECT_EQ(sent, "\x1b[10;1H" + std::string(22, ' ') + "Writing Row Number  10  of TEST.WK1\x1b[K\x1b[11;1H");
  ExpectWindowShowsModel(rig);
}

TEST(TerminalScreen, FullRowsAndControlBytesComeOutRight) {
  Rig rig({80, 25});
  rig.con->ClearScreen();
  rig.con->PlaceCursor(3, 1);
  rig.con->ShowText(std::string(79, 'x') + "Y");  // up to the last column
  rig.con->PlaceCursor(4, 1);
  rig.con->ShowText("a\x1b[2J\x07z");
  rig.con->Flush();
  rig.Pump();
  EXPECT_EQ(rig.vt.Row(3), std::string(79, 'x') + "Y");
  EXPECT_EQ(rig.vt.Row(4).substr(0, 8), "a?[2J?z ");
  ExpectWindowShowsModel(rig);
}

TEST(TerminalScreen, FinishHandsTheTerminalBack) {
  struct Case {
    const char* name;
    bool usage;
    int cursorRow;
  };
  const Case cases[] = {{"after All Done", false, 15}, {"after the usage screen", true, 23}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({80, 25});
    rig.con->ClearScreen();
    if (c.usage) {
      ShowUsageScreen(*rig.con);
    } else {
      ShowProgress(*rig.con, 0, "TEST");
      ShowDone(*rig.con);
    }
    rig.con->Finish();
    rig.Pump();
    EXPECT_EQ(rig.vt.RegionTop(), 1);
    EXPECT_EQ(rig.vt.RegionBottom(), 25);
    EXPECT_EQ(rig.vt.Fg(), -1);
    EXPECT_EQ(rig.vt.Bg(), -1);
    EXPECT_EQ(rig.vt.CursorRow(), c.cursorRow);
    EXPECT_EQ(rig.vt.CursorColumn(), 1);
    EXPECT_EQ(rig.vt.Row(25).substr(0, 8), "LAST ROW");
    const std::size_t before = rig.capture.bytes.size();
    rig.con->Finish();  // a second Finish and the destructor add nothing
    rig.con.reset();
    EXPECT_EQ(rig.capture.bytes.size(), before);
  }
}

TEST(TerminalScreen, TheDestructorFinishes) {
  Rig rig({80, 25});
  rig.con->ClearScreen();
  rig.con->PlaceCursor(12, 7);
  rig.con->ShowText("held back");  // within the interval: not sent yet
  rig.con.reset();
  rig.Pump();
  EXPECT_EQ(rig.vt.Row(12).substr(6, 9), "held back");
  EXPECT_EQ(rig.vt.RegionBottom(), 25);
  EXPECT_EQ(rig.vt.CursorRow(), 12);
  EXPECT_EQ(rig.vt.CursorColumn(), 16);
}

TEST(LayoutFor, SmallWindowsGetTheStandardScreen) {
  struct Case {
    WindowSize window;
    WindowSize layout;
  };
  const Case cases[] = {{{80, 25}, {80, 25}}, {{80, 24}, {80, 24}}, {{79, 50}, {80, 25}}, {{132, 23}, {80, 25}},
                        {{132, 60}, {132, 60}}, {{0, 0}, {80, 25}}, {{65535, 65535}, {kMaxModel, kMaxModel}}};
  for (const Case& c : cases) {
    const WindowSize got = LayoutFor(c.window);
    EXPECT_EQ(got.columns, c.layout.columns) << c.window.columns << "x" << c.window.rows;
    EXPECT_EQ(got.rows, c.layout.rows) << c.window.columns << "x" << c.window.rows;
  }
}

}  // namespace
}  // namespace celljet::console
