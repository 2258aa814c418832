// celljet --guess and wk1dump --grid in a real terminal (a tmux window of
// 60 x 20 on a private server): the guess leaves the screen as it found it
// and only adds its lines; the grid is cut to the window's width.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

class Window {
 public:
  Window() {
    std::string pattern = (fs::temp_directory_path() / "celljet-guess-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    socket_ = "celljet-guess-" + std::to_string(::getpid());
  }
  ~Window() {
    Tmux("kill-server 2>/dev/null");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& Dir() const { return dir_; }
  void Write(const std::string& name, const std::string& bytes) { std::ofstream(dir_ / name, std::ios::binary) << bytes; }

  // Runs `command` after a line "EARLIER" in a window of 60 x 20; the
  // window's rows once it has ended (empty when it did not end in time).
  std::vector<std::string> Show(const std::string& command) {
    Write("tmux.conf", "set -g status off\n");
    Write("run.sh", "echo EARLIER\n" + command + "\ntouch ended\nexec sleep 120\n");
    Tmux("-f tmux.conf new-session -d -x 60 -y 20 -c '" + dir_.string() + "' 'sh run.sh'");
    for (int i = 0; i < 600 && !fs::exists(dir_ / "ended"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(dir_ / "ended")) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> rows;
    std::istringstream pane(Tmux("capture-pane -p"));
    for (std::string line; std::getline(pane, line);) rows.push_back(line.erase(line.find_last_not_of(' ') + 1));
    return rows;
  }

 private:
  std::string Tmux(const std::string& args) {
    return Shell("cd '" + dir_.string() + "' && env -u TMUX tmux -L " + socket_ + " " + args);
  }
  fs::path dir_;
  std::string socket_;
};

// A tmux test like those of the console (left out where the program runs
// under an emulator).
TEST(TmuxTest, GuessAddsItsLinesAndTheGridKeepsToTheWindow) {
  if (Shell("command -v tmux").empty()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "tmux is not installed";
    GTEST_SKIP() << "tmux is not installed";
  }
  Window window;
  std::string text;
  for (int i = 1; i <= 3; ++i) text += "Item" + std::to_string(i) + std::string(60, '.') + "  " + std::to_string(i * 1000) + ".50\r\n";
  window.Write("T.TXT", text);
  ASSERT_EQ(Shell("cd '" + window.Dir().string() + "' && '" CELLJET_BINARY "' T.TXT L66 N8 F2 </dev/null >/dev/null && echo ok"),
            "ok\n");
  const std::vector<std::string> rows =
      window.Show("'" CELLJET_BINARY "' --guess T.TXT | head -1; '" WK1DUMP_BINARY "' --grid T.WK1");
  std::string shown;
  for (const std::string& row : rows) shown += row + "\n";
  SCOPED_TRACE("the window:\n" + shown);
  ASSERT_GE(rows.size(), 6u) << "the commands did not end";
  EXPECT_EQ(rows[0], "EARLIER") << "the screen was cleared";
  EXPECT_EQ(rows[1], "celljet T.TXT L66 N8 \"F2\"");
  // The grid is 78 characters wide: cut to the window's 60.
  EXPECT_EQ(rows[2], std::string(36, ' ') + "A");
  EXPECT_EQ(rows[3], "  1 Item1" + std::string(51, '.'));
  for (const std::string& row : rows) EXPECT_LE(row.size(), 60u) << row;
}

// A file whose name and lines hold control sequences (clear the screen, set
// the title, a C1 CSI in UTF-8): the guess, the listing and the grid show
// them as \xHH, and the window keeps what it showed before.
TEST(TmuxTest, NoNameOrLabelDrivesTheTerminal) {
  if (Shell("command -v tmux").empty()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "tmux is not installed";
    GTEST_SKIP() << "tmux is not installed";
  }
  Window window;
  const std::string name = "E\x1b[2J.TXT";
  window.Write(name, "\x1b]0;OWNED\x07" "ab  1\r\n\xc2\x9b" "2Jcd  2\r\n");
  ASSERT_EQ(Shell("cd '" + window.Dir().string() + "' && '" CELLJET_BINARY "' \"$(printf 'E\\033[2J.TXT')\" L14 N3 "
                  "</dev/null >/dev/null && echo ok"),
            "ok\n");
  const std::vector<std::string> rows = window.Show(
      "N=$(printf 'E\\033[2J'); '" CELLJET_BINARY "' --guess \"$N.TXT\" 2>/dev/null | head -3; '" WK1DUMP_BINARY
      "' \"$N.WK1\" | sed -n 2p; '" WK1DUMP_BINARY "' --grid \"$N.WK1\" | sed -n 2p");
  std::string shown;
  for (const std::string& row : rows) shown += row + "\n";
  SCOPED_TRACE("the window:\n" + shown);
  ASSERT_GE(rows.size(), 6u) << "the commands did not end";
  EXPECT_EQ(rows[0], "EARLIER") << "the screen was cleared";
  EXPECT_EQ(rows[1].rfind("celljet $'E\\x1b[2J.TXT' L", 0), 0u);
  EXPECT_EQ(rows[3].rfind("E\\x1b[2J.TXT: 2 lines, ", 0), 0u);
  EXPECT_EQ(rows[4], "LABEL  A1     '\\x1b]0;OWNED\\x07ab  '");
  EXPECT_EQ(rows[5].rfind("  1 \\x1b]0;OWNED", 0), 0u);
  EXPECT_EQ(shown.find("OWNED\n"), std::string::npos);
}

// The command the guess prints, pasted into bash, converts exactly the file
// read: names with blanks, quotes, shell characters and a leading quote.
TEST(GuessCommandTest, ThePrintedCommandConvertsTheFileRead) {
  const char* names[] = {"my file.txt", "it's (1).txt", "a$b `x` &;.txt", "\"lead.txt", "100% of 50%.txt", "-dash.txt",
                         "tab\tname.txt"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string pattern = (fs::temp_directory_path() / "celljet-paste-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    std::ofstream(dir / name, std::ios::binary) << "Pens   12.50\r\nClips   2.95\r\n";
    // The name reaches --guess as one argument, through the environment.
    ::setenv("CELLJET_PASTE_NAME", name, 1);
    const std::string command =
        Shell("cd '" + dir.string() + "' && '" CELLJET_BINARY "' --guess \"$CELLJET_PASTE_NAME\" | head -1");
    ::unsetenv("CELLJET_PASTE_NAME");
    ASSERT_EQ(command.rfind("celljet ", 0), 0u) << command;
    std::ofstream(dir / "paste.sh") << "cd '" << dir.string() << "' || exit 9\n"
                                    << "celljet() { '" CELLJET_BINARY "' \"$@\" </dev/null >/dev/null; }\n"
                                    << command;
    EXPECT_EQ(Shell("bash '" + (dir / "paste.sh").string() + "'; echo $?"), "0\n") << command;
    std::string sheet = name;
    sheet = sheet.substr(0, sheet.rfind('.'));
    for (char& c : sheet) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(fs::exists(dir / (sheet + ".WK1"))) << command;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 3u) << "the text file, paste.sh and one worksheet: " << command;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

}  // namespace
