// The progress display, composed once and counted on, against the same
// display made of the single console operations: every row number, names of
// every length, every stream column, small screens and the back ends; and
// the console's display of whole lines against its lines one by one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/displays.h"
#include "console/ecma48_renderer.h"
#include "console/screen_console.h"
#include "console/virtual_console.h"
#include "core/int16.h"
#include "core/run_error.h"
#include "tests/console/test_support.h"
#include "tests/support/raise.h"

namespace celljet::console {
namespace {

// The progress display as the single operations show it: the title, then
// the texts of the progress line one by one, the number by ShowInteger, all
// under one refresh hold.
void ShowOneByOne(Console& console, int16_t rowNumber, std::string_view baseName) {
  const RefreshHold hold(console);
  console.PlaceCursor(kTitle.row, kTitle.column);
  console.ShowLine(kTitle.text);
  console.PlaceCursor(kProgress.row, kProgress.column);
  console.ShowText(kProgress.text);
  console.ShowInteger(WrapAdd(rowNumber, 1));
  console.ShowText(" of ");
  console.ShowText(baseName);
  console.ShowLine(".WK1");
}

// A virtual console that notes where the cursor was at each change carried
// on to the terminal.  Its stream buffer starts with room, as a system back
// end's does, unless `roomy` is false.
class WatchedConsole : public VirtualConsole {
 public:
  explicit WatchedConsole(int width = 80, int rows = 25, bool roomy = true) : VirtualConsole(width, rows) {
    if (roomy) StreamBytes().Reserve(1024);
  }
  std::vector<std::pair<int, int>> changes;

 protected:
  void ScreenChanged() override { changes.emplace_back(State().cursorRow, State().cursorColumn); }
};

// The error number an action raises, 0 for none.
template <typename Action>
int16_t RaisedNumber(Action&& action) {
  const std::optional<RunError> raised = test_support::Raised(std::forward<Action>(action));
  return raised ? raised->number : int16_t{0};
}

void ExpectSame(const WatchedConsole& general, const WatchedConsole& shortcut) {
  EXPECT_EQ(general.Rows(), shortcut.Rows());
  EXPECT_EQ(general.State().cursorRow, shortcut.State().cursorRow);
  EXPECT_EQ(general.State().cursorColumn, shortcut.State().cursorColumn);
  EXPECT_EQ(general.Stream(), shortcut.Stream());
  EXPECT_EQ(general.changes, shortcut.changes);
}

TEST(ProgressDisplay, EveryRowNumberCountedOnShowsAsTheSingleOperations) {
  // From the first row number to the last, through every carry, the wrap to
  // -32768 and the negative numbers; names that fit, that put ".WK1" at the
  // screen's edge, and that push the stream's line past 80 columns as the
  // number grows.
  for (const bool onScreen : {false, true}) {
    for (const std::size_t nameLength : {4u, 28u, 49u}) {
      const std::string name(nameLength, 'N');
      SCOPED_TRACE((onScreen ? "on screen, name " : "in the stream, name ") + std::to_string(nameLength));
      WatchedConsole general;
      WatchedConsole shortcut;
      for (WatchedConsole* con : {&general, &shortcut}) {
        con->SetOnScreen(onScreen);
        con->ClearScreen();
      }
      ProgressDisplay display(name);
      std::size_t checked = 0;  // stream bytes compared so far
      for (int row = -32768; row <= 32767; ++row) {
        const auto rowNumber = static_cast<int16_t>(row);
        ShowOneByOne(general, rowNumber, name);
        display.Show(shortcut, rowNumber);
        ASSERT_EQ(general.Stream().size(), shortcut.Stream().size()) << "row number " << row;
        ASSERT_EQ(general.Stream().compare(checked, std::string::npos, shortcut.Stream(), checked), 0)
            << "row number " << row;
        checked = general.Stream().size();
        ASSERT_EQ(general.changes.size(), shortcut.changes.size()) << "row number " << row;
        if (!general.changes.empty()) {
          ASSERT_EQ(general.changes.back(), shortcut.changes.back()) << "row number " << row;
        }
        for (const int screenRow : {1, 10, 11, 12}) {
          ASSERT_EQ(general.Row(screenRow), shortcut.Row(screenRow)) << "row number " << row;
        }
      }
      ExpectSame(general, shortcut);
    }
  }
}

TEST(ProgressDisplay, NamesOfEveryLengthFromEveryStreamColumn) {
  // A name from empty to longer than a row, a number of each length and
  // sign, the stream's line already used to some column (so that the title
  // meets the fit rule or runs on), a fresh display and then one counted on.
  // At column 2 the stream buffer has yet to grow.
  const int16_t rowNumbers[] = {-1, 0, 8, 9, 98, 99, 998, 9998, 32766, 32767, -32768, -2};
  for (const bool onScreen : {false, true}) {
    for (std::size_t nameLength = 0; nameLength <= 130; ++nameLength) {
      std::string name;
      for (std::size_t i = 0; i < nameLength; ++i) name += static_cast<char>('A' + i % 26);
      for (const int16_t rowNumber : rowNumbers) {
        for (const int column : {1, 2, 40, 41, 42, 80, 81}) {
          const bool roomy = column != 2;
          SCOPED_TRACE((onScreen ? "on screen" : "in the stream") + std::string(", name ") +
                       std::to_string(nameLength) + ", row " + std::to_string(rowNumber) + ", column " +
                       std::to_string(column) + (roomy ? "" : ", no room in the buffer yet"));
          WatchedConsole general(80, 25, roomy);
          WatchedConsole shortcut(80, 25, roomy);
          for (WatchedConsole* con : {&general, &shortcut}) {
            con->SetOnScreen(onScreen);
            con->ClearScreen();
            con->PlaceCursor(5, 1);
            con->ShowText(std::string(static_cast<std::size_t>(column - 1), '.'));
          }
          ProgressDisplay display(name);
          ShowOneByOne(general, rowNumber, name);
          display.Show(shortcut, rowNumber);
          ShowOneByOne(general, WrapAdd(rowNumber, 1), name);
          display.Show(shortcut, WrapAdd(rowNumber, 1));
          for (WatchedConsole* con : {&general, &shortcut}) con->ShowText("after");
          ExpectSame(general, shortcut);
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST(ProgressDisplay, NumbersThatJumpAreSpelledAfresh) {
  // Row numbers that go back, repeat, skip or step by one, in any order.
  std::mt19937 rnd(17);
  for (const bool onScreen : {false, true}) {
    WatchedConsole general;
    WatchedConsole shortcut;
    for (WatchedConsole* con : {&general, &shortcut}) con->SetOnScreen(onScreen);
    ProgressDisplay display("JUMPS");
    auto rowNumber = static_cast<int16_t>(0);
    for (int i = 0; i < 5000; ++i) {
      switch (rnd() % 4) {
        case 0: rowNumber = static_cast<int16_t>(rnd()); break;
        case 1: break;
        case 2: rowNumber = WrapAdd(rowNumber, static_cast<int16_t>(-static_cast<int>(rnd() % 3))); break;
        default: rowNumber = WrapAdd(rowNumber, 1); break;
      }
      ShowOneByOne(general, rowNumber, "JUMPS");
      display.Show(shortcut, rowNumber);
    }
    ExpectSame(general, shortcut);
  }
}

TEST(ProgressDisplay, SmallScreensRaiseFiveAtTheSamePlacement) {
  // A screen without row 10 or column 23 refuses the progress line's
  // placement after the title is shown; what came before stays, and the
  // hold is released.  Within and without an outer hold.
  for (const bool onScreen : {false, true}) {
    for (const int width : {1, 22, 23, 40, 41, 57, 58, 80}) {
      for (const int rows : {2, 9, 10, 11, 25}) {
        for (const bool outerHold : {false, true}) {
          SCOPED_TRACE((onScreen ? "on screen " : "in the stream ") + std::to_string(width) + "x" +
                       std::to_string(rows) + (outerHold ? " within a hold" : ""));
          WatchedConsole general(width, rows);
          WatchedConsole shortcut(width, rows);
          std::vector<int16_t> raised;
          for (WatchedConsole* con : {&general, &shortcut}) {
            con->SetOnScreen(onScreen);
            ProgressDisplay display("SMALL");
            std::unique_ptr<RefreshHold> hold;
            if (outerHold) hold = std::make_unique<RefreshHold>(*con);
            raised.push_back(RaisedNumber([&] {
              if (con == &general) {
                ShowOneByOne(*con, 41, "SMALL");
              } else {
                display.Show(*con, 41);
              }
            }));
            con->ShowText("after");
            hold.reset();
            con->ShowText("released");
          }
          EXPECT_EQ(raised[0], width < kProgress.column || rows < kProgress.row ? 5 : 0);
          EXPECT_EQ(raised[0], raised[1]);
          ExpectSame(general, shortcut);
        }
      }
    }
  }
}

TEST(ShowLines, IsPlaceCursorAndShowTextsOfEachLine) {
  // Displays of a few lines anywhere on the screen or off it, with texts
  // that fit, meet the fit rule or run on, from any stream column, against
  // the lines shown one by one with the single operations.
  std::mt19937 rnd(23);
  for (int round = 0; round < 20000; ++round) {
    const bool onScreen = rnd() % 2 == 0;
    const bool roomy = rnd() % 4 != 0;
    const auto lineCount = static_cast<std::size_t>(rnd() % 4);
    std::vector<std::vector<std::string>> texts(lineCount);
    std::vector<std::vector<std::string_view>> views(lineCount);
    std::vector<std::string> joined(lineCount);
    std::vector<DisplayLine> lines;
    std::string streamBytes;
    for (std::size_t i = 0; i < lineCount; ++i) {
      const auto pieces = 1 + rnd() % 3;
      for (std::size_t p = 0; p < pieces; ++p) {
        texts[i].emplace_back(rnd() % 5 == 0 ? rnd() % 60 : rnd() % 25, static_cast<char>('a' + i * 3 + p));
      }
      for (const std::string& text : texts[i]) {
        views[i].push_back(text);
        joined[i] += text;
      }
      lines.push_back({static_cast<int16_t>(static_cast<int>(rnd() % 28) - 1),
                       static_cast<int16_t>(rnd() % 3 == 0 ? static_cast<int>(rnd() % 84) - 1 : 1 + rnd() % 10),
                       views[i], joined[i]});
      streamBytes += joined[i];
      streamBytes += kStreamLineEnd;
    }
    const Display display = MakeDisplay(lines, streamBytes);
    const auto column = static_cast<std::size_t>(rnd() % 3 == 0 ? rnd() % 81 : 0);
    const bool outerHold = rnd() % 5 == 0;
    SCOPED_TRACE("round " + std::to_string(round));

    WatchedConsole general(80, 25, roomy);
    WatchedConsole shortcut(80, 25, roomy);
    std::vector<int16_t> raised;
    for (WatchedConsole* con : {&general, &shortcut}) {
      con->SetOnScreen(onScreen);
      con->PlaceCursor(24, 1);
      con->ShowText(std::string(column, '.'));
      std::unique_ptr<RefreshHold> hold;
      if (outerHold) hold = std::make_unique<RefreshHold>(*con);
      raised.push_back(RaisedNumber([&] {
        if (con == &general) {
          con->Console::ShowLines(display);
        } else {
          con->ShowLines(display);
        }
      }));
      hold.reset();
      con->ShowText("after");
    }
    EXPECT_EQ(raised[0], raised[1]);
    ExpectSame(general, shortcut);
    if (HasFailure()) return;
  }
}

// The bytes a back end sends for a run of progress displays, the clock
// moving on by 7 ms each.
struct Sent {
  testing::Capture out;
  testing::Capture tty;
};

enum class BackEnd { kTerminal, kStreamBesideATerminal, kStreamAlone };

template <typename Show>
Sent SendProgress(BackEnd backEnd, std::size_t bufferSize, const Show& show) {
  Sent sent;
  testing::FakeClock clock;
  std::unique_ptr<ModelConsole> con;
  if (backEnd == BackEnd::kTerminal) {
    auto terminal = std::make_unique<Ecma48Renderer>(std::make_unique<testing::CaptureSink>(sent.tty));
    con = std::make_unique<ScreenConsole>(std::move(terminal), WindowSize{80, 25}, clock.AsClock());
  } else {
    std::unique_ptr<Renderer> tty;
    if (backEnd == BackEnd::kStreamBesideATerminal) {
      tty = std::make_unique<Ecma48Renderer>(std::make_unique<testing::CaptureSink>(sent.tty));
    }
    con = std::make_unique<StreamConsole>(std::make_unique<testing::CaptureSink>(sent.out), std::move(tty),
                                          WindowSize{80, 25}, clock.AsClock(), bufferSize);
  }
  con->ClearScreen();
  for (int16_t row = 0; row < 3000; ++row) {
    show(*con, row);
    clock.Advance(std::chrono::milliseconds(7));
  }
  con->Finish();
  return sent;
}

TEST(ProgressDisplay, TheBackEndsSendTheSameBytes) {
  // The terminal's refreshes, and the redirected stream in blocks of any
  // size, with the controlling terminal beside it and without one.
  for (const BackEnd backEnd : {BackEnd::kTerminal, BackEnd::kStreamBesideATerminal, BackEnd::kStreamAlone}) {
    for (const std::size_t bufferSize : {std::size_t{1}, std::size_t{100}, StreamConsole::kBufferSize}) {
      SCOPED_TRACE("back end " + std::to_string(static_cast<int>(backEnd)) + ", block " + std::to_string(bufferSize));
      const Sent general =
          SendProgress(backEnd, bufferSize, [](Console& con, int16_t row) { ShowOneByOne(con, row, "TEST"); });
      ProgressDisplay display("TEST");
      const Sent shortcut =
          SendProgress(backEnd, bufferSize, [&](Console& con, int16_t row) { display.Show(con, row); });
      EXPECT_EQ(general.out.bytes, shortcut.out.bytes);
      EXPECT_EQ(general.tty.bytes, shortcut.tty.bytes);
      EXPECT_EQ(general.tty.writes, shortcut.tty.writes);
      EXPECT_EQ(general.tty.bytes.empty(), backEnd == BackEnd::kStreamAlone);
      if (backEnd == BackEnd::kTerminal) break;  // the block size is the stream's
      EXPECT_FALSE(general.out.bytes.empty());
    }
  }
}

}  // namespace
}  // namespace celljet::console
