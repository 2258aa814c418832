// The stream back end (standard output redirected) and the file-descriptor
// sink under failing and slow devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "console/displays.h"
#include "console/ecma48_renderer.h"
#include "console/fatal_report.h"
#include "console/screen_console.h"
#include "console/virtual_console.h"
#include "system/posix/terminal.h"
#include "test_support.h"
#include "vt_screen.h"

namespace celljet::console {
namespace {

using testing::Capture;
using testing::CaptureSink;
using testing::FakeClock;
using testing::VtScreen;

const std::string kTitleLine = "CELLJET     Version 1.1     July 15, 1989\r\n";

// A conversion of three lines of TEST.TXT as the program shows it.
void Convert(Console& con) {
  con.ClearScreen();
  for (int16_t row = 0; row < 3; ++row) ShowProgress(con, row, "TEST");
  ShowDone(con);
}

// The two spaces on each side of the number come from two sources: the number's own text is " 1 ",
// with a place for the sign and a space after it, and the texts around it bring one space each.
const std::string kConverted = kTitleLine + "Writing Row Number  1  of TEST.WK1\r\n" + kTitleLine +
                               "Writing Row Number  2  of TEST.WK1\r\n" + kTitleLine +
                               "Writing Row Number  3  of TEST.WK1\r\n" + "All Done\r\n";

TEST(StreamConsole, TitleAndProgressOncePerLineThenAllDone) {
  Capture out;
  FakeClock clock;
  StreamConsole con(std::make_unique<CaptureSink>(out), nullptr, {}, clock.AsClock());
  EXPECT_FALSE(con.OnScreen());
  Convert(con);
  // The 247 bytes of the conversion stay below the default block size, so nothing reaches the sink
  // until Flush, which then sends them in a single write.
  EXPECT_TRUE(out.bytes.empty()) << "written before the buffer was full or flushed";
  con.Flush();
  EXPECT_EQ(out.bytes, kConverted);
  EXPECT_EQ(out.writes.size(), 1u);
}

TEST(StreamConsole, WritesInLargeBlocksWhenTheBufferFills) {
  Capture out;
  FakeClock clock;
  const std::size_t block = 100;
  StreamConsole con(std::make_unique<CaptureSink>(out), nullptr, {}, clock.AsClock(), block);
  Convert(con);
  con.Flush();
  EXPECT_EQ(out.bytes, kConverted);
  ASSERT_GE(out.writes.size(), 2u);
  // Only the last write, the rest sent by Flush, may be shorter than a block. Writing the bound as
  // i + 1 also keeps the unsigned size from wrapping if there were no writes.
  for (std::size_t i = 0; i + 1 < out.writes.size(); ++i) EXPECT_GE(out.writes[i], block);
}

TEST(StreamConsole, DirectBytesGoIntoTheStreamInOrder) {
  Capture out;
  FakeClock clock;
  StreamConsole con(std::make_unique<CaptureSink>(out), nullptr, {}, clock.AsClock());
  con.ClearScreen();
  ShowDone(con);
  // The report begins with a line end of its own. After the one that closes "All Done" this gives
  // the empty line in the expected bytes.
  con.WriteDirect(FatalReportText(52, {0x0ABC, 0x0001}));
  con.Finish();
  EXPECT_EQ(out.bytes, "All Done\r\n\r\nBad file name or number in line 0 of module CELLJET  at address 0ABC:0001\r\n");
}

TEST(StreamConsole, ClearsAndPlacesOnTheControllingTerminalOnly) {
  Capture out;
  Capture tty;
  FakeClock clock;
  VtScreen vt(80, 25);
  for (int r = 1; r <= 24; ++r) vt.Preload(r, "old shell output");
  vt.Preload(25, "LAST ROW");
  {
    // The inner scope ends the console before the last checks, so that tty.bytes then also holds
    // what its destructor sends to the terminal.
    StreamConsole con(std::make_unique<CaptureSink>(out),
                      std::make_unique<Ecma48Renderer>(std::make_unique<CaptureSink>(tty)), {80, 25}, clock.AsClock());
    Convert(con);
    // Row 0 is off the screen. The refused placement must leave the cursor where ShowDone put it,
    // as the cursor checks below confirm.
    EXPECT_THROW(con.PlaceCursor(0, 1), RunError);
    con.Flush();
    vt.Feed(tty.bytes);
    for (int r = 1; r <= 24; ++r) EXPECT_EQ(vt.Row(r), std::string(80, ' ')) << r;
    EXPECT_EQ(vt.Row(25).substr(0, 8), "LAST ROW");
    // The placement for "All Done" reaches the terminal but its text goes to the stream, so the
    // cursor stays at row 14, column 35.
    EXPECT_EQ(vt.CursorRow(), 14);
    EXPECT_EQ(vt.CursorColumn(), 35);
    EXPECT_EQ(vt.WholeScreenErases(), 0);
    EXPECT_EQ(vt.LastRowTouches(), 0);
  }
  EXPECT_EQ(out.bytes, kConverted);
  EXPECT_EQ(tty.bytes.find("Writing"), std::string::npos);
  // A fresh screen takes the whole byte sequence, including the end of the run, and must finish
  // with its scrolling region back at all 25 rows.
  VtScreen after(80, 25);
  after.Feed(tty.bytes);
  EXPECT_EQ(after.RegionBottom(), 25);
  EXPECT_EQ(after.Fg(), -1);
}

// The fit rule and the run-on counted on the stream's own columns, each
// row end as CR LF.  The same bytes must come out of the test console and of
// the stream back end whatever its block size, including a block smaller
// than one text and a text longer than the buffer's first room.
TEST(StreamConsole, FitRuleAndRunOnCountTheStreamsColumns) {
  const auto dots = [](std::size_t n) { return std::string(n, '.'); };
  const auto xs = [](std::size_t n) { return std::string(n, 'x'); };
  struct Case {
    const char* name;
    // Runs once on the virtual console and once for each block size, so it must not carry state
    // from one call to the next.
    std::function<void(Console&)> show;
    std::string stream;
  };
  // A text that would pass column 80 moves whole to a new line; one that starts at column 1 runs
  // on in rows of 80. For example, 69 + 11 = 80 fits, but 69 + 12 = 81 moves. The line end of
  // ShowLine does not count: 76 + 4 fits, 77 + 4 moves.
  const Case cases[] = {
      {"fits exactly, then the next text starts a new line",
       [&](Console& c) {
         // The 80th column is filled here, but the CR LF is held back until "y" needs a new row.
         c.ShowText(dots(69));
         c.ShowText(xs(11));
         c.ShowText("y");
       },
       dots(69) + xs(11) + "\r\ny"},
      {"one too long moves whole", [&](Console& c) { c.ShowText(dots(69)); c.ShowText(xs(12)); },
       dots(69) + "\r\n" + xs(12)},
      {"long text at column 1 runs on", [&](Console& c) { c.ShowText(xs(100)); }, xs(80) + "\r\n" + xs(20)},
      {"longer than a line from mid-line", [&](Console& c) { c.ShowText(dots(40)); c.ShowText(xs(90)); },
       dots(40) + "\r\n" + xs(80) + "\r\n" + xs(10)},
      {"line end from a filled line is one CR LF", [&](Console& c) { c.ShowText(xs(80)); c.ShowLine(""); },
       xs(80) + "\r\n"},
      {"empty text on a filled line adds nothing",
       [&](Console& c) {
         c.ShowText(xs(80));
         // An empty text must not release the row end still owed by the filled line; only the "a"
         // after it does.
         c.ShowText("");
         c.ShowText("a");
       },
       xs(80) + "\r\na"},
      {"a line over two rows ends once", [&](Console& c) { c.ShowLine(xs(170)); },
       xs(80) + "\r\n" + xs(80) + "\r\n" + xs(10) + "\r\n"},
      {"a line that fits after text", [&](Console& c) { c.ShowText(dots(76)); c.ShowLine(".WK1"); c.ShowText("z"); },
       dots(76) + ".WK1\r\nz"},
      {"a line one too long", [&](Console& c) { c.ShowText(dots(77)); c.ShowLine(".WK1"); },
       dots(77) + "\r\n.WK1\r\n"},
      {"the whole number text moves", [&](Console& c) { c.ShowText(dots(75)); c.ShowInteger(-32768); },
       dots(75) + "\r\n-32768 "},
      {"direct bytes count, CR resets",
       [&](Console& c) {
         // The direct bytes use three columns, and 3 + 78 = 81 moves the next text. The bare CR
         // then returns the count to column 1, so 80 more characters fit without a line end.
         c.WriteDirect("abc");
         c.ShowText(xs(78));
         c.WriteDirect("\r");
         c.ShowText(xs(80));
       },
       "abc\r\n" + xs(78) + "\r" + xs(80)},
      {"a text longer than the buffer's first room", [&](Console& c) { c.ShowText(dots(3)); c.ShowLine(xs(300)); },
       dots(3) + "\r\n" + xs(80) + "\r\n" + xs(80) + "\r\n" + xs(80) + "\r\n" + xs(60) + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualConsole virtualCon;
    virtualCon.SetOnScreen(false);
    c.show(virtualCon);
    EXPECT_EQ(virtualCon.Stream(), c.stream);
    for (std::size_t block : {std::size_t{1}, std::size_t{7}, StreamConsole::kBufferSize}) {
      SCOPED_TRACE(block);
      Capture out;
      FakeClock clock;
      {
        // No Flush or Finish is called: the destructor has to send what is left, so the bytes are
        // compared only after this scope.
        StreamConsole con(std::make_unique<CaptureSink>(out), nullptr, {}, clock.AsClock(), block);
        c.show(con);
      }
      EXPECT_EQ(out.bytes, c.stream);
    }
  }
}

// A pipe whose reading end is closed and a full disk: output is dropped,
// the run goes on.
TEST(FdSink, WriteErrorsAreIgnored) {
  // By default SIGPIPE would end the test process at the first write; ignored, it lets the write
  // fail with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  {
    FdSink closedPipe(fds[1], true);
    EXPECT_NO_THROW(closedPipe.Write("nobody reads this"));
    EXPECT_NO_THROW(closedPipe.Write("nor this"));
  }
  // Writes to this device fail with ENOSPC. Where the device does not exist, this half of the test
  // is passed over.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full >= 0) {
    // Blocks of 16 bytes make the writes fail already during Convert, not only at the final Flush.
    StreamConsole con(std::make_unique<FdSink>(full, true), nullptr, {}, [] { return std::chrono::steady_clock::now(); },
                      16);
    EXPECT_NO_THROW(Convert(con));
    EXPECT_NO_THROW(con.Flush());
  }
}

// A non-blocking pipe takes a large block in pieces (short writes, and
// EAGAIN while the reader lags); every byte must still arrive, in order.
TEST(FdSink, ShortWritesAreContinued) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Only the writing end is non-blocking; the reader still waits in read for more bytes.
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string sent;
  // A megabyte is far more than a pipe holds by default, and the numbered lines make a lost or
  // reordered piece show up.
  for (int i = 0; sent.size() < 1'000'000; ++i) sent += "line " + std::to_string(i) + "\r\n";
  std::string received;
  // The reader must be running before Write, since nothing else empties the pipe. It stops at end
  // of file, and `received` may be read only after the join.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
  });
  {
    // The sink owns the descriptor and closes it at the end of this scope. Without that the reader
    // would never see end of file and the join would hang.
    FdSink sink(fds[1], true);
    sink.Write(sent);
  }
  reader.join();
  EXPECT_EQ(received.size(), sent.size());
  // Compared as a plain condition, so that a mismatch does not print both megabyte strings.
  EXPECT_TRUE(received == sent);
}

}  // namespace
}  // namespace celljet::console
