// The real program on a real terminal: each test runs the celljet binary in a
// detached tmux session of a given size, on a private tmux server, and
// compares the whole window row by row with the screen it must show.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace celljet::console {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

std::string RightTrim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Screen {
  std::vector<std::string> rows;  // right-trimmed, one per window row
  int cursorRow = 0;              // 1-based
  int cursorColumn = 0;
  std::string exitCode;
};

// One run of the program in its own directory and on its own tmux server.
class TmuxRun {
 public:
  TmuxRun() {
    std::string pattern = (fs::temp_directory_path() / "celljet-tmux-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    socket_ = "celljet-console-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_);
  }
  ~TmuxRun() {
    Tmux("kill-server 2>/dev/null");
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  TmuxRun(const TmuxRun&) = delete;
  TmuxRun& operator=(const TmuxRun&) = delete;

  const fs::path& Dir() const { return dir_; }

  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  // Fills the window with '#' and puts "LAST ROW" on its last row, then runs
  // `command` (a shell command line; "$CELLJET" is the program) in a new
  // session of the given size.
  void Launch(int columns, int rows, const std::string& command) {
    rows_ = rows;
    std::string before;
    for (int r = 1; r < rows; ++r)
      before += "\x1b[" + std::to_string(r) + ";1H" + std::string(static_cast<std::size_t>(columns), '#');
    before += "\x1b[" + std::to_string(rows) + ";1HLAST ROW";
    WriteFile("before.txt", before);
    WriteFile("tmux.conf", "set -g status off\n");
    WriteFile("run.sh", "CELLJET='" CELLJET_BINARY "'\ncat before.txt\n" + command +
                            "\necho $? > exitcode.tmp && printf '\\033]2;" + kEndedTitle +
                            "\\033\\\\' && mv exitcode.tmp exitcode\nexec sleep 120\n");
    Tmux("-f tmux.conf new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -c '" +
         dir_.string() + "' 'sh run.sh'");
  }

  // Polls `done` for up to thirty seconds: a loaded machine may take its
  // time to start tmux and the program.
  template <typename Done>
  static bool WaitUntil(Done done) {
    for (int i = 0; i < 600; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }

  // The command has ended and tmux has taken in all it wrote: the shell
  // sets the pane's title after the command and before it writes
  // "exitcode", and tmux reads the terminal's output in order.
  bool Ended() const {
    return fs::exists(dir_ / "exitcode") && Tmux("display -p '#{pane_title}'") == std::string(kEndedTitle) + "\n";
  }

  // The process id that the command wrote to "pid", once it has set
  // SIGINT to be ignored (0 if it has not within the time WaitUntil gives).
  pid_t IgnoringSigint() const {
    pid_t pid = 0;
    WaitUntil([&] {
      std::istringstream(ReadFile(dir_ / "pid")) >> pid;
      std::ifstream status("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; pid > 0 && std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
      }
      return false;
    });
    return pid;
  }

  void SendKeys(const std::string& keys) { Tmux("send-keys " + keys); }

  // The terminal device of the window, as another process reaches it.
  std::string PaneTty() const {
    std::string tty = Tmux("display -p '#{pane_tty}'");
    return tty.substr(0, tty.find('\n'));
  }

  Screen Capture() {
    Screen screen;
    std::istringstream pane(Tmux("capture-pane -p"));
    for (std::string line; std::getline(pane, line);) screen.rows.push_back(RightTrim(line));
    screen.rows.resize(static_cast<std::size_t>(rows_));
    std::istringstream cursor(Tmux("display -p '#{cursor_y} #{cursor_x}'"));
    cursor >> screen.cursorRow >> screen.cursorColumn;
    ++screen.cursorRow;
    ++screen.cursorColumn;
    if (Ended()) {
      const std::string code = ReadFile(dir_ / "exitcode");
      screen.exitCode = code.substr(0, code.find('\n'));
    }
    return screen;
  }

  // The window's rows with their attributes as control sequences.
  std::string CaptureWithAttributes() { return Tmux("capture-pane -p -e"); }

  // Runs the program with `args` (and `redirect` for the shell), waits for
  // it to end and reads the window.  False when it did not end in time.
  bool Start(int columns, int rows, const std::string& args, const std::string& redirect, Screen& screen) {
    Launch(columns, rows, "\"$CELLJET\" " + args + " " + redirect);
    const bool ended = WaitUntil([this] { return Ended(); });
    screen = Capture();
    return ended;
  }

 private:
  std::string Tmux(const std::string& args) const {
    return Run("cd '" + dir_.string() + "' && env -u TMUX tmux -L " + socket_ + " " + args);
  }

  static constexpr const char* kEndedTitle = "celljet-test-ended";
  static inline int counter_ = 0;
  int rows_ = 25;
  fs::path dir_;
  std::string socket_;
};

// The screen the program lays out (80 × 25, or the window's size when it is
// at least 80 × 24), as (row, column, text) placements.
struct Placement {
  int row;
  int column;
  std::string text;
};

const std::string kTitle = "CELLJET     Version 1.1     July 15, 1989";

// What a window of columns × rows must show: the placements that fall in the
// text area of the laid-out screen and inside the window above its last
// row, clipped at the window's right edge; "LAST ROW" on the last row.
std::vector<std::string> Expected(int columns, int rows, const std::vector<Placement>& placements) {
  const bool standard = columns < 80 || rows < 24;
  const int modelRows = standard ? 25 : rows;
  std::vector<std::string> want(static_cast<std::size_t>(rows));
  for (const Placement& p : placements) {
    if (p.row >= modelRows || p.row >= rows) continue;
    std::string& line = want[static_cast<std::size_t>(p.row - 1)];
    const auto start = static_cast<std::size_t>(p.column - 1);
    if (line.size() < start + p.text.size()) line.resize(start + p.text.size(), ' ');
    line.replace(start, p.text.size(), p.text);
  }
  for (std::string& line : want) {
    if (line.size() > static_cast<std::size_t>(columns)) line.resize(static_cast<std::size_t>(columns));
    line = RightTrim(line);
  }
  want.back() = std::string("LAST ROW").substr(0, static_cast<std::size_t>(columns));
  return want;
}

const std::vector<Placement> kUsage = {
    {1, 1, kTitle},
    {7, 20, "Celljet was not used as designed."},
    {11, 3, "Type the Command - Celljet - then"},
    {13, 3, "Filename of file to be converted.   Either L or N (Label or Number)."},
    {14, 3, "Then a number that corresponds with the width you want to have selected"},
    {15, 3, "from text file you're reading from."},
    {17, 3, "N(umber) also has has an option that will set numeric format."},
    {18, 3, "\"C\" for Currency, \"F\" for Fixed, and \"P\" for Percent."},
    {19, 3, "Then add number of decimal places.  \"F0\" = Fixed Format, Zero Decimal Places."},
    {22, 3, "Purely Theoretical Example: Celljet Test.txt L25 L17 L20 N10 \"C2\""},
};

const std::string kThreeLines = "Apples    12\r\nPears      7\r\nPlums     30\r\n";

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    if (!fs::exists(CELLJET_BINARY)) GTEST_SKIP() << "the celljet binary is not built: " << CELLJET_BINARY;
  }

  // The exit status is the driver's affair; only a finished conversion is
  // checked for status 0 here.
  static void ExpectScreen(const Screen& got, const std::vector<std::string>& want, int cursorRow, int cursorColumn,
                           const char* exitCode = "0") {
    ASSERT_EQ(got.rows.size(), want.size());
    for (std::size_t r = 0; r < want.size(); ++r) EXPECT_EQ(got.rows[r], want[r]) << "row " << r + 1;
    EXPECT_EQ(got.cursorRow, cursorRow);
    EXPECT_EQ(got.cursorColumn, cursorColumn);
    if (exitCode != nullptr) {
      EXPECT_EQ(got.exitCode, exitCode);
    }
  }
};

TEST_F(TmuxTest, ConversionInEveryWindowSize) {
  struct Case {
    int columns, rows;
  };
  for (const Case& c : {Case{80, 25}, Case{120, 40}, Case{80, 24}, Case{60, 20}}) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    TmuxRun run;
    run.WriteFile("TEST.TXT", kThreeLines);
    Screen screen;
    ASSERT_TRUE(run.Start(c.columns, c.rows, "TEST.TXT L10 N5", "", screen)) << "the program did not end";
    ExpectScreen(screen,
                 Expected(c.columns, c.rows,
                          {{1, 1, kTitle}, {10, 23, "Writing Row Number  3  of TEST.WK1"}, {14, 35, "All Done"}}),
                 15, 1);
    EXPECT_TRUE(fs::exists(run.Dir() / "TEST.WK1"));
  }
}

TEST_F(TmuxTest, EmptyTextFileShowsOnlyAllDone) {
  TmuxRun run;
  run.WriteFile("EMPTY.TXT", "");
  Screen screen;
  ASSERT_TRUE(run.Start(80, 25, "EMPTY.TXT L5", "", screen)) << "the program did not end";
  ExpectScreen(screen, Expected(80, 25, {{14, 35, "All Done"}}), 15, 1);
}

TEST_F(TmuxTest, UsageScreenWithoutArguments) {
  struct Case {
    int columns, rows;
    int cursorRow;
  };
  // In a window too small for it the usage screen is cut at the window's
  // edges, and the cursor cannot go below the window.
  for (const Case& c : {Case{80, 25, 23}, Case{100, 30, 23}, Case{60, 20, 20}}) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    TmuxRun run;
    Screen screen;
    ASSERT_TRUE(run.Start(c.columns, c.rows, "", "", screen)) << "the program did not end";
    ExpectScreen(screen, Expected(c.columns, c.rows, kUsage), c.cursorRow, 1, "2");
  }
}

TEST_F(TmuxTest, RedirectedOutputGetsTheTextsAndTheTerminalIsCleared) {
  TmuxRun run;
  run.WriteFile("TEST.TXT", kThreeLines);
  Screen screen;
  ASSERT_TRUE(run.Start(80, 25, "TEST.TXT L10 N5", "> out.txt", screen)) << "the program did not end";
  ExpectScreen(screen, Expected(80, 25, {}), 14, 35);
  std::string want;
  for (int line = 1; line <= 3; ++line)
    want += kTitle + "\r\nWriting Row Number  " + std::to_string(line) + "  of TEST.WK1\r\n";
  want += "All Done\r\n";
  EXPECT_EQ(ReadFile(run.Dir() / "out.txt"), want);
}

// A name that holds control sequences reaches the terminal in the
// standard-error line escaped: its cursor move and text do not land on the
// screen, the line shows "\x1b" instead.
TEST_F(TmuxTest, TheStandardErrorLineEscapesTheControlCharactersOfAName) {
  TmuxRun run;
  Screen screen;
  ASSERT_TRUE(run.Start(80, 25, R"sh("$(printf 'x\033[5;1HINJECTED\033]2;PWNED\007.txt')" L5)sh", ">/dev/null", screen))
      << "the program did not end";
  EXPECT_EQ(screen.exitCode, "1");
  std::string shown;
  for (const std::string& row : screen.rows) {
    EXPECT_NE(row.rfind("INJECTED", 0), 0u) << row;
    shown += row;
  }
  EXPECT_NE(shown.find(R"(celljet: x\x1b[5;1HINJECTED\x1b]2;PWNED\x07.txt: File not found (error 53))"), std::string::npos)
      << shown;
}

TEST_F(TmuxTest, FatalReportAndKeyPromptAfterAFullDisk) {
  // A file size limit of 1024 bytes fills the disk inside a cell after the
  // first number field: "All Done", then the end-of-file record fails as
  // well and the fatal report follows, then the key prompt.  Ctrl-C is the
  // key: it must not interrupt the program.
  TmuxRun run;
  std::string lines;
  for (int i = 0; i < 12; ++i) lines += "1" + std::string(140, 'a') + "z\r\n";
  run.WriteFile("N.TXT", lines);
  run.Launch(80, 25, "trap '' XFSZ; ulimit -f 2; \"$CELLJET\" N.TXT N1 L141 2>stderr.txt");
  const bool prompted = TmuxRun::WaitUntil([&] {
    const Screen s = run.Capture();
    return s.rows[17] == "Hit any key to return to system" && s.cursorColumn == 32;
  });
  const Screen before = run.Capture();
  ASSERT_TRUE(prompted) << "no key prompt; row 18: " << before.rows[17];
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(run.Ended()) << "the program did not wait for a key";
  const std::string report = "Bad file name or number in line 0 of module CELLJET  at address ";
  std::vector<std::string> want =
      Expected(80, 25, {{1, 1, kTitle}, {14, 35, "All Done"}, {18, 1, "Hit any key to return to system"}});
  // The address (SSSS:OOOO) is the driver's, and the progress line depends
  // on where the disk filled up.
  EXPECT_EQ(before.rows[15].substr(0, report.size()), report);
  EXPECT_EQ(before.rows[15].size(), report.size() + 9);
  want[15] = before.rows[15];
  EXPECT_EQ(before.rows[9].substr(0, 41), std::string(22, ' ') + "Writing Row Number ");
  want[9] = before.rows[9];
  for (std::size_t r = 0; r < want.size(); ++r) EXPECT_EQ(before.rows[r], want[r]) << "row " << r + 1;
  EXPECT_EQ(before.cursorRow, 18);

  run.SendKeys("C-c");
  ASSERT_TRUE(TmuxRun::WaitUntil([&] { return run.Ended(); })) << "the key press did not end the program";
  const Screen after = run.Capture();
  EXPECT_EQ(after.rows, before.rows);
  EXPECT_EQ(after.cursorRow, 19);
  EXPECT_EQ(after.cursorColumn, 1);
  EXPECT_EQ(after.exitCode, "1");
  EXPECT_EQ(ReadFile(run.Dir() / "stderr.txt"), "celljet: N.WK1: Disk full (error 61)\n");
}

TEST_F(TmuxTest, CtrlCDoesNotInterruptAConversion) {
  // The text file is a named pipe: the program waits on it while Ctrl-C is
  // pressed, before its first line and between lines.  The wrapper shell
  // catches SIGINT so that it survives; a caught signal is reset to its
  // default in the program, which must ignore it by itself.
  TmuxRun run;
  const fs::path pipe = run.Dir() / "PIPE.TXT";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  run.Launch(80, 25, "trap 'true' INT; sh -c 'echo $$ > pid; exec \"$0\" PIPE.TXT L10 N5' \"$CELLJET\"");
  // Ctrl-C once the program has taken over SIGINT (earlier it would end the
  // shell in between, which cannot ignore it).
  ASSERT_GT(run.IgnoringSigint(), 0) << "the program did not start or does not ignore SIGINT";
  run.SendKeys("C-c");
  std::this_thread::sleep_for(200ms);
  {
    std::ofstream feed(pipe, std::ios::binary);
    feed << "Apples    12\r\n" << std::flush;
    ASSERT_TRUE(TmuxRun::WaitUntil([&] { return run.Capture().rows[9].find("Row Number  1 ") != std::string::npos; }));
    run.SendKeys("C-c");
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(run.Ended()) << "Ctrl-C ended the conversion";
    feed << "Pears      7\r\n";
  }
  ASSERT_TRUE(TmuxRun::WaitUntil([&] { return run.Ended(); })) << "the program did not end";
  const Screen screen = run.Capture();
  ExpectScreen(screen,
               Expected(80, 25, {{1, 1, kTitle}, {10, 23, "Writing Row Number  2  of PIPE.WK1"}, {14, 35, "All Done"}}),
               15, 1);
  EXPECT_EQ(ReadFile(run.Dir() / "PIPE.WK1").size(), 6u + 2 * (11u + 10u) + 7u + 17u + 7u + 17u + 4u);
}

// The terminal's modes as `stty -a` wrote them: its words.
std::vector<std::string> SttyWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text + " ") {
    if (c == ' ' || c == ';' || c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

// After SIGTERM, SIGHUP, SIGQUIT or any other signal whose default ends a
// process and that a user, a timer or a CPU limit sends, the program hands
// the terminal back as it found it and dies by that signal; the worksheet's name keeps the old
// worksheet and no temporary file is left.  The shell then shows the modes
// (echo and canonical input back) and prints 60 lines, which scroll the
// whole window (the scrolling region is reset: "LAST ROW" scrolls away) in
// the default attributes.
TEST_F(TmuxTest, ASignalHandsTheTerminalBackAndLeavesTheOldWorksheet) {
  struct Case {
    const char* name;
    int signal;
    bool atKeyPrompt;
  };
  const Case cases[] = {
      {"TERM", SIGTERM, false}, {"HUP", SIGHUP, false},       {"QUIT", SIGQUIT, false},
      {"ALRM", SIGALRM, false}, {"USR1", SIGUSR1, false},     {"USR2", SIGUSR2, false},
      {"XCPU", SIGXCPU, false}, {"VTALRM", SIGVTALRM, false}, {"PROF", SIGPROF, false},
      {"TERM", SIGTERM, true},  {"USR1", SIGUSR1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("SIG") + c.name + (c.atKeyPrompt ? " at the key prompt" : " during the conversion"));
    TmuxRun run;
    const std::string old = "the old worksheet";
    std::string program;
    std::ofstream feed;
    if (c.atKeyPrompt) {
      std::string lines;
      for (int i = 0; i < 12; ++i) lines += "1" + std::string(140, 'a') + "z\r\n";
      run.WriteFile("N.TXT", lines);
      run.WriteFile("N.WK1", old);
      program = "trap \"\" XFSZ; ulimit -f 2; exec \"$0\" N.TXT N1 L141";
    } else {
      ASSERT_EQ(::mkfifo((run.Dir() / "PIPE.TXT").c_str(), 0600), 0);
      run.WriteFile("PIPE.WK1", old);
      program = "exec \"$0\" PIPE.TXT L10 N5";
    }
    // The shell that runs the program keeps its process id in "pid"; ulimit
    // -c 0 keeps SIGQUIT and SIGXCPU from leaving a core file.
    run.Launch(80, 25,
               "ulimit -c 0; sh -c 'echo $$ > pid; " + program + "' \"$CELLJET\"; echo $? > status.txt; "
               "stty -a > stty.txt; seq 1 60");
    if (c.atKeyPrompt) {
      ASSERT_TRUE(TmuxRun::WaitUntil([&] { return run.Capture().rows[17] == "Hit any key to return to system"; }));
      std::this_thread::sleep_for(300ms);  // the pause, then the key read in raw mode
    } else {
      feed.open(run.Dir() / "PIPE.TXT", std::ios::binary);
      feed << "Apples    12\r\n" << std::flush;
      ASSERT_TRUE(TmuxRun::WaitUntil([&] { return run.Capture().rows[9].find("Row Number  1 ") != std::string::npos; }));
    }
    const std::string pid = ReadFile(run.Dir() / "pid");
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(std::system(("kill -" + std::string(c.name) + " " + pid).c_str()), 0);
    ASSERT_TRUE(TmuxRun::WaitUntil([&] { return run.Ended(); })) << "the shell did not go on";
    feed.close();

    EXPECT_EQ(ReadFile(run.Dir() / "status.txt"), std::to_string(128 + c.signal) + "\n");
    const std::vector<std::string> modes = SttyWords(ReadFile(run.Dir() / "stty.txt"));
    for (const char* mode : {"echo", "icanon", "isig"}) {
      EXPECT_NE(std::find(modes.begin(), modes.end(), mode), modes.end()) << mode << " is off";
    }
    const Screen screen = run.Capture();
    EXPECT_EQ(screen.rows[23], "60");
    EXPECT_EQ(std::find(screen.rows.begin(), screen.rows.end(), "LAST ROW"), screen.rows.end())
        << "the last row did not scroll";
    // The attributes as tmux keeps them: the shell's lines carry none.
    std::istringstream attributes(run.CaptureWithAttributes());
    std::vector<std::string> withAttributes;
    for (std::string line; std::getline(attributes, line);) withAttributes.push_back(line);
    ASSERT_GE(withAttributes.size(), 24u);
    EXPECT_EQ(withAttributes[23], "60");
    EXPECT_EQ(ReadFile(run.Dir() / (c.atKeyPrompt ? "N.WK1" : "PIPE.WK1")), old);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(run.Dir())) {
      const std::string name = entry.path().filename();
      if (name.front() == '.') names.push_back(name);
    }
    EXPECT_TRUE(names.empty()) << names.front() << " was left";
  }
}

// The state letter of a process (R, S, T, ...) from /proc, or 0.
char ProcessState(const std::string& pid) {
  const std::string stat = ReadFile("/proc/" + pid + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// SIGTSTP hands the terminal back and stops the run: echo on and the whole
// window as scrolling region while it is stopped (lines written to the
// terminal then scroll "LAST ROW" away, as a shell's would).  The shell's fg
// (SIGCONT) gives it the terminal again, without echo, and the next change
// draws the whole screen, not only the rows that changed.  The run then ends
// as usual.  The shell runs with job control, so that the program's process
// group may stop.
TEST_F(TmuxTest, AStopHandsTheTerminalBackAndFgDrawsTheWholeScreen) {
  TmuxRun run;
  ASSERT_EQ(::mkfifo((run.Dir() / "PIPE.TXT").c_str(), 0600), 0);
  run.Launch(80, 25,
             "set -m; sh -c 'echo $$ > pid; exec \"$0\" PIPE.TXT L10 N5' \"$CELLJET\"; status=$?\n"
             "if [ $status -eq 148 ]; then touch stopped; while [ ! -e go ]; do sleep 0.05; done; "
             "fg >/dev/null; status=$?; fi\n"
             "echo $status > status.txt; stty -a > stty.txt");
  std::ofstream feed(run.Dir() / "PIPE.TXT", std::ios::binary);
  feed << "Apples    12\r\n" << std::flush;
  ASSERT_TRUE(TmuxRun::WaitUntil([&] { return run.Capture().rows[9].find("Row Number  1 ") != std::string::npos; }));
  std::string pid = ReadFile(run.Dir() / "pid");
  pid = pid.substr(0, pid.find('\n'));
  ASSERT_FALSE(pid.empty());
  const std::string tty = run.PaneTty();
  ASSERT_FALSE(tty.empty());
  const auto has = [&](const char* mode) {
    const std::vector<std::string> modes = SttyWords(celljet::console::Run("stty -a < '" + tty + "'"));
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
  };
  EXPECT_TRUE(has("-echo")) << "the run does not hold the terminal";

  ASSERT_EQ(std::system(("kill -TSTP " + pid).c_str()), 0);
  ASSERT_TRUE(TmuxRun::WaitUntil([&] { return fs::exists(run.Dir() / "stopped"); })) << "the run did not stop";
  EXPECT_EQ(ProcessState(pid), 'T');
  EXPECT_TRUE(has("echo")) << "echo is off while the run is stopped";
  EXPECT_TRUE(has("icanon"));
  ASSERT_EQ(std::system(("seq 1 30 > '" + tty + "'").c_str()), 0);
  ASSERT_TRUE(TmuxRun::WaitUntil([&] { return run.Capture().rows[23] == "30"; }));
  const Screen stopped = run.Capture();
  EXPECT_EQ(std::find(stopped.rows.begin(), stopped.rows.end(), "LAST ROW"), stopped.rows.end())
      << "the scrolling region was left set";

  run.WriteFile("go", "");
  ASSERT_TRUE(TmuxRun::WaitUntil([&] { return ProcessState(pid) != 'T' && has("-echo"); }))
      << "the terminal was not taken again";
  feed << "Pears      7\r\n" << std::flush;
  ASSERT_TRUE(TmuxRun::WaitUntil([&] { return run.Capture().rows[9].find("Row Number  2 ") != std::string::npos; }));
  const Screen continued = run.Capture();
  const std::vector<std::string> want =
      Expected(80, 25, {{1, 1, kTitle}, {10, 23, "Writing Row Number  2  of PIPE.WK1"}});
  for (std::size_t r = 0; r + 1 < want.size(); ++r) EXPECT_EQ(continued.rows[r], want[r]) << "row " << r + 1;
  EXPECT_EQ(continued.cursorRow, 11);
  EXPECT_EQ(continued.cursorColumn, 1);

  feed.close();
  ASSERT_TRUE(TmuxRun::WaitUntil([&] { return run.Ended(); })) << "the program did not end";
  EXPECT_EQ(ReadFile(run.Dir() / "status.txt"), "0\n");
  const std::vector<std::string> after = SttyWords(ReadFile(run.Dir() / "stty.txt"));
  EXPECT_NE(std::find(after.begin(), after.end(), "echo"), after.end()) << "echo is off after the run";
  EXPECT_EQ(ReadFile(run.Dir() / "PIPE.WK1").size(), 6u + 2 * (11u + 10u) + 7u + 17u + 7u + 17u + 4u);
}
}  // namespace
}  // namespace celljet::console
