// The fatal report and the key prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "console/displays.h"
#include "console/fatal_report.h"
#include "console/key_prompt.h"
#include "console/key_reader.h"
#include "console/virtual_console.h"
#include "system/system.h"


namespace celljet::console {
namespace {

using namespace std::chrono_literals;

// Checks what a user meets when a run ends: the wording of the fatal report, the prompt that waits
// for a key, and the reader that takes the key. The prompt tests pair a VirtualConsole with a key
// reader that only logs its calls, so the order of output and input can be compared as text. The
// last test uses the real reader in a forked child and reports its verdict through the exit
// status.
TEST(FatalReportText, MessageModuleAndAddress) {
  struct Case {
    int16_t number;
    celljet::ErrorSite site;
    const char* text;
  };
  // Both halves of the address print as four upper-case hex digits with leading zeros, so 0x000F
  // gives 000F. Numbers 99 and -1 share one fallback wording.
  const Case cases[] = {
      {52, {0x1234, 0xABCD}, "\r\nBad file name or number in line 0 of module CELLJET  at address 1234:ABCD\r\n"},
      {6, {0, 0}, "\r\nOverflow in line 0 of module CELLJET  at address 0000:0000\r\n"},
      {99, {0xFFFF, 0x000F}, "\r\nUnprintable error in line 0 of module CELLJET  at address FFFF:000F\r\n"},
      {-1, {0x00A0, 0x0B00}, "\r\nUnprintable error in line 0 of module CELLJET  at address 00A0:0B00\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FatalReportText(c.number, c.site), c.text) << c.number;
}

// Records what the console showed when each key-reader step ran.
class RecordingKeys : public KeyReader {
 public:
  explicit RecordingKeys(const VirtualConsole& con) : con_(con) {}
  bool InputIsTerminal() const override { return true; }
  // The flush count at this moment goes into the log, which lets a plain string comparison prove
  // that the prompt was flushed before old input was dropped.
  void DiscardTypeahead() override { log += "discard(flushes=" + std::to_string(con_.Flushes()) + ")"; }
  void WaitForKey() override {
    log += " wait";
    // The row is copied during the wait, since a look after the return could not tell whether the
    // prompt was up in time.
    promptRow = con_.Row(18);
  }
  std::string log;
  std::string promptRow;

 private:
  const VirtualConsole& con_;
};

TEST(ShowKeyPrompt, PromptShownAndFlushedBeforeTheKeyIsRead) {
  VirtualConsole con;
  con.ClearScreen();
  ShowDone(con);
  con.WriteDirect(FatalReportText(52, {1, 2}));
  RecordingKeys keys(con);
  const auto start = std::chrono::steady_clock::now();
  ShowKeyPrompt(con, keys, 50ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(keys.log, "discard(flushes=1) wait");
  EXPECT_EQ(keys.promptRow, "Hit any key to return to system" + std::string(49, ' '));
  // ShowDone leaves the cursor on row 15 and the report on row 17. The prompt's leading line end
  // then skips row 17, puts the text on row 18 and leaves the cursor on row 19.
  EXPECT_EQ(con.Row(17), std::string(80, ' '));
  EXPECT_EQ(con.State().cursorRow, 19);
  EXPECT_EQ(con.State().cursorColumn, 1);
  EXPECT_EQ(con.Flushes(), 2);
}

TEST(ShowKeyPrompt, RedirectedOutputGetsThePromptInTheStream) {
  VirtualConsole con;
  con.SetOnScreen(false);
  RecordingKeys keys(con);
  ShowKeyPrompt(con, keys, 0ms);
  EXPECT_EQ(con.Stream(), "\r\nHit any key to return to system\r\n");
}

// The terminal key reader on a pseudo-terminal that a child process makes
// its controlling terminal: Ctrl-C is read as a key (the child is not
// interrupted) and the terminal's modes come back afterwards.
TEST(TerminalKeyReader, CtrlCIsAKeyAndTheModesAreRestored) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slaveName = ::ptsname(master);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setsid();
    const int slave = ::open(slaveName.c_str(), O_RDWR);
    // TIOCSCTTY needs a session leader without a controlling terminal, which setsid has just
    // provided. Exit code 10 means the setup failed, 11 that the modes differ.
    if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(10);
    termios before{};
    ::tcgetattr(slave, &before);
    auto keys = MakeTerminalKeyReader();
    keys->DiscardTypeahead();
    keys->WaitForKey();
    termios after{};
    ::tcgetattr(slave, &after);
    ::_exit(after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag ? 0 : 11);
  }

  // Wait until the child has the terminal in raw mode, then type Ctrl-C.
  bool raw = false;
  for (int i = 0; i < 3000 && !raw; ++i) {  // up to thirty seconds
    termios t{};
    // Typing must wait for this: while ISIG is set the terminal turns the byte into an interrupt
    // signal instead of delivering it.
    raw = ::tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) == 0 && (t.c_lflag & ISIG) == 0;
    if (!raw) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(raw) << "the key reader never switched the terminal to raw mode";
  const char ctrlC = 3;
  ASSERT_EQ(::write(master, &ctrlC, 1), 1);

  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 3000 && done == 0; ++i) {
    // WNOHANG gives 0 while the child still runs, so a reader that never returns fails the test
    // instead of hanging it.
    done = ::waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(10ms);
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ADD_FAILURE() << "the key reader did not return after a key";
  } else {
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ::close(master);
}

}  // namespace
}  // namespace celljet::console
