// The real program as a user runs it: files in a temporary directory, the
// exit status, the standard-error line and real short writes from a
// file-size limit (the program itself ignores SIGXFSZ).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/celljet-cli-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs celljet in the directory with standard output and error in files,
  // standard input from /dev/null, and optionally a file-size limit or
  // standard output going to another file, such as /dev/full.
  Result Run(const std::vector<std::string>& args, rlim_t sizeLimit = RLIM_INFINITY, const fs::path& output = {}) {
    return RunProgram(CELLJET_BINARY, args, sizeLimit, output);
  }
  Result RunProgram(const char* program, const std::vector<std::string>& args, rlim_t sizeLimit = RLIM_INFINITY,
                    const fs::path& output = {}) {
    const fs::path out = output.empty() ? dir_ / ".out" : output, err = dir_ / ".err";
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      const int in = open("/dev/null", O_RDONLY);
      const int o = output.empty() ? open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : open(out.c_str(), O_WRONLY);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(o, 1);
      dup2(e, 2);
      if (sizeLimit != RLIM_INFINITY) {
        // SIGXFSZ keeps its default action: the program must ignore it itself.
        signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{sizeLimit, sizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      std::vector<char*> argv{const_cast<char*>(program)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program, argv.data());
      _exit(127);
    }
    Result result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = ReadFile(err);
    fs::remove(err);
    if (output.empty()) {
      result.out = ReadFile(out);
      fs::remove(out);
    }
    return result;
  }

  fs::path dir_;
};

// wk1dump names the file it cannot read or decode, as `wk1dump: FILE: why`,
// and ends with 1; a directory is a read error, not a crash.
TEST_F(Cli, Wk1dumpNamesTheFileItCannotList) {
  fs::create_directory(dir_ / "DIR.WK1");
  WriteFile(dir_ / "SHORT.WK1", std::string("\x00\x00\x02", 3));
  struct Case {
    std::string name;
    std::string err;
  };
  const Case cases[] = {
      {"NOPE.WK1", "wk1dump: NOPE.WK1: No such file or directory\n"},
      {"DIR.WK1", "wk1dump: DIR.WK1: Is a directory\n"},
      {"SHORT.WK1", "wk1dump: SHORT.WK1: truncated record header at offset 0\n"},
  };
  for (const Case& c : cases) {
    const Result r = RunProgram(WK1DUMP_BINARY, {c.name});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

const std::string kEmptySheet("\x00\x00\x02\x00\x06\x04\x01\x00\x00\x00", 10);

TEST_F(Cli, EmptyTextFileGivesTheTenByteWorksheet) {
  WriteFile(dir_ / "EMPTY.TXT", "");
  const Result r = Run({"EMPTY.TXT", "L5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir_ / "EMPTY.WK1"), kEmptySheet);
  EXPECT_EQ(r.out, "All Done\r\n");
}

TEST_F(Cli, ExitStatusAndTheStandardErrorLine) {
  WriteFile(dir_ / "data.txt", "ab   1\r\ncd   -\r\n");
  fs::create_symlink("/dev/zero", dir_ / "zero");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{}, 2, ""},
      {{"data.txt"}, 2, ""},
      {{"data.txt", "L3", "N3"}, 1, "celljet: data.txt:2: Illegal function call (error 5)\n"},
      {{"missing.txt", "L3"}, 1, "celljet: missing.txt: File not found (error 53)\n"},
      {{"nodir/missing.txt", "L3"}, 1, "celljet: nodir/missing.txt: Path not found (error 76)\n"},
      {{"data.txt", "L3", "N70000"}, 1, "celljet: data.txt:1: Overflow (error 6)\n"},
      // Standard input is /dev/null: a text file whose worksheet cannot be made.
      {{"/proc/self/fd/0", "L3"}, 1, "celljet: /proc/self/fd/0.WK1: Path/File access error (error 75)\n"},
      {{"data.txt", std::string(32767, 'L')}, 1, "celljet: Illegal function call (error 5)\n"},
      // An endless line of NULs (which a line never takes) ends with an error.
      {{"zero", "L3"}, 1, "celljet: zero:1: Illegal function call (error 5)\n"},
      {{"zero", "L3", "N2"}, 1, "celljet: zero:1: Illegal function call (error 5)\n"},
      {{"data.txt", "L3"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(dir_ / "MISSING.WK1"));
}

// Blanks at the end of the command tail, and a file name in double quotes
// within the tail: the shell's own quotes are gone before the arguments are
// joined, so a name with blanks reaches the program in quotes only when the
// tail is given as one argument.
TEST_F(Cli, TrailingBlanksAndQuotedFileNames) {
  WriteFile(dir_ / "my file.txt", "ab   1\r\n");
  WriteFile(dir_ / "S.TXT", "ab   1\r\n");
  WriteFile(dir_ / "S.WK1", "the old worksheet");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    const char* sheet;  // the worksheet the run makes, or null
  };
  const Case cases[] = {
      {{"S.TXT", ""}, 2, "", nullptr},
      {{"S.TXT", "\t"}, 2, "", nullptr},
      {{"/?", ""}, 2, "", nullptr},
      {{"\"my file.txt\" L3 N3"}, 0, "", "MY FILE.WK1"},
      {{"\"my file.txt\" L3 N3 "}, 0, "", "MY FILE.WK1"},
      {{"my file.txt", "L3", "N3"}, 1, "celljet: my: File not found (error 53)\n", nullptr},
      {{"\"my file.txt L3 N3"}, 1, "celljet: Bad file name (error 64)\n", nullptr},
      {{"\"my file.txt\"L3 N3"}, 1, "celljet: Bad file name (error 64)\n", nullptr},
      {{"\"\" L3 N3"}, 1, "celljet: Bad file name (error 64)\n", nullptr},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "<" + a + ">";
    SCOPED_TRACE(shown);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status != 0) {
      EXPECT_EQ(r.out.substr(0, 43), "CELLJET     Version 1.1     July 15, 1989\r\n");
    }
    EXPECT_EQ(ReadFile(dir_ / "S.WK1"), "the old worksheet");
    if (c.sheet != nullptr) {
      EXPECT_EQ(celljet::driver::testing::Describe(ReadFile(dir_ / c.sheet)),
                (std::vector<std::string>{"L 0,0 'ab '", "W 0=3", "N 0,1 1 #127", "W 1=3", "EOF"}));
      fs::remove(dir_ / c.sheet);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"S.TXT", "S.WK1", "my file.txt"}));
  }
}

TEST_F(Cli, UsageScreenGoesToARedirectedOutputAsAStream) {
  const Result r = Run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.substr(0, 43), "CELLJET     Version 1.1     July 15, 1989\r\n");
  EXPECT_NE(r.out.find("Purely Theoretical Example: Celljet Test.txt L25 L17 L20 N10 \"C2\"\r\n"),
            std::string::npos);
}

// The directory's entries, to see that a run touched no file.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Cli, HelpAndVersionAsTheOnlyArgument) {
  WriteFile(dir_ / "--HELP.TXT", "12\r\n");
  const std::vector<std::string> before = Entries(dir_);

  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: celljet FILE SPEC...\n", 0), 0u) << help.out;
  for (const char* part : {"\n  Lw ", "\n  Nw ", "\"Cd\"", "\"Fd\"", "\"Pd\"",
                           "\n  celljet Test.txt L25 L17 L20 N10 \"C2\"\n", "man celljet"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  // A plain text: no screen control, no title, CR-free lines.
  EXPECT_EQ(help.out.find_first_of("\x1b\r"), std::string::npos);
  EXPECT_EQ(help.out.find("CELLJET     Version"), std::string::npos);

  const Result version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, "celljet " CELLJET_VERSION "\n");
  EXPECT_EQ(Entries(dir_), before);

  // Anywhere else they are a command tail like any other: here a file name.
  const Result named = Run({"--help", "L10"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err, "celljet: --help: File not found (error 53)\n");
  EXPECT_NE(named.out.find("Celljet was not used as designed."), std::string::npos);
  const Result converted = Run({"--help.txt", "L2"});
  EXPECT_EQ(converted.status, 0);
  EXPECT_TRUE(fs::exists(dir_ / "--HELP.WK1"));
  EXPECT_EQ(Run({"--version", "--help"}).status, 1);  // the file --version does not exist
}

// A text that cannot be written says why on standard error, as cat does.
TEST_F(Cli, HelpAndVersionThatCannotBeWrittenSayWhy) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const Result r = Run({option}, RLIM_INFINITY, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "celljet: write error: No space left on device\n");
  }
}

TEST_F(Cli, WarningsBeforeTheErrorLineAndOnlyOnStandardError) {
  WriteFile(dir_ / "unix.txt", "Caf\xC3\xA9 12\n" + std::string(40000, 'x'));
  const Result both = Run({"unix.txt", "L4", "N3"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err,
            "celljet: warning: unix.txt has no CR line ends; it was read as one line\n"
            "celljet: warning: unix.txt holds UTF-8 text; field widths count bytes, not characters\n"
            "celljet: unix.txt:1: Illegal function call (error 5)\n");
  EXPECT_EQ(both.out.find("warning"), std::string::npos);

  WriteFile(dir_ / "dos.txt", "Caf\x82 12\r\n");
  const Result none = Run({"dos.txt", "L4", "N3"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.err, "");
}

TEST_F(Cli, ShellStrippedFormatQuotesAreRestored) {
  WriteFile(dir_ / "Test.txt", "Blue ink pens              1234.50\r\n");
  ASSERT_EQ(Run({"Test.txt", "L25", "N10", "C2"}).status, 0);
  const std::string sheet = ReadFile(dir_ / "TEST.WK1");
  ASSERT_GT(sheet.size(), 60u);
  // The NUMBER record's format byte: currency, 2 places.
  const std::size_t number = sheet.find(std::string("\x0E\x00\x0D\x00", 4));
  ASSERT_NE(number, std::string::npos);
  EXPECT_EQ(static_cast<unsigned char>(sheet[number + 4]), 0x22);
}

TEST_F(Cli, FindsTheTextFileWithoutRegardToCaseAndReusesTheWorksheet) {
  fs::create_directory(dir_ / "Reports");
  WriteFile(dir_ / "Reports" / "June.Txt", "abc\r\n");
  WriteFile(dir_ / "Reports" / "june.wk1", std::string(50, 'x'));
  const Result r = Run({"reports/JUNE.txt", "L3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir_ / "Reports" / "june.wk1").size(), 6u + 14u + 7u + 4u);  // cut to the new bytes
  EXPECT_FALSE(fs::exists(dir_ / "Reports" / "JUNE.WK1"));
}

TEST_F(Cli, RefusesAWorksheetThatIsTheTextFileItself) {
  WriteFile(dir_ / "SHEET.WK1", "12\r\n");
  fs::create_symlink("SHEET.WK1", dir_ / "link.wk1");
  for (const char* name : {"sheet.wk1", "link.wk1"}) {
    SCOPED_TRACE(name);
    const Result r = Run({name, "N2"});
    EXPECT_EQ(r.status, 1);
    // The worksheet as it was found: the existing entry, in its spelling.
    EXPECT_EQ(r.err, std::string("celljet: ") + (name[0] == 's' ? "SHEET.WK1" : "link.wk1") +
                         ": Path/File access error (error 75)\n");
    EXPECT_EQ(ReadFile(dir_ / "SHEET.WK1"), "12\r\n");
  }
}

// Twelve lines of a number and a 141-character label hold 2048 bytes before
// the EOF record; eleven lines of a 174-character label hold 2035 + 13.
std::string Lines(int count, const std::string& line) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line + "\r\n";
  return text;
}

TEST_F(Cli, DiskFullFromAFileSizeLimit) {
  const std::string numberLine = "1" + std::string(140, 'a') + "z";
  WriteFile(dir_ / "N.TXT", Lines(12, numberLine));
  ASSERT_EQ(Run({"N.TXT", "N1", "L141"}).status, 0);
  const std::string full = ReadFile(dir_ / "N.WK1");
  ASSERT_EQ(full.size(), 2048u + 4u);
  fs::remove(dir_ / "N.WK1");
  const std::string old = "the old worksheet";

  struct Case {
    const char* what;
    rlim_t limit;
    std::string outEnd;
    int16_t error;
  };
  const std::string report =
      "\r\nBad file name or number in line 0 of module CELLJET  at address 1F6C:0071\r\n";
  const Case cases[] = {
      {"inside a cell after the first number field", 1000, "All Done\r\n" + report, 61},
      {"exactly at the EOF record, finish as the trap", 2048, "All Done\r\nAll Done\r\n" + report, 61},
  };
  // Nothing unfinished takes the worksheet's name: it keeps the old
  // worksheet byte for byte, or stays free, and no other file is left.
  for (const Case& c : cases) {
    for (const bool oldSheet : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (oldSheet ? ", over an old worksheet" : ""));
      if (oldSheet) WriteFile(dir_ / "N.WK1", old);
      const Result r = Run({"N.TXT", "N1", "L141"}, c.limit);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "celljet: N.WK1: Disk full (error 61)\n");
      ASSERT_GE(r.out.size(), c.outEnd.size());
      EXPECT_EQ(r.out.substr(r.out.size() - c.outEnd.size()), c.outEnd);
      EXPECT_EQ(fs::exists(dir_ / "N.WK1"), oldSheet);
      if (oldSheet) {
        EXPECT_EQ(ReadFile(dir_ / "N.WK1"), old);
      }
      EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), oldSheet ? 2 : 1);
      fs::remove(dir_ / "N.WK1");
    }
  }

  // Without a number field the usage screen follows instead.
  WriteFile(dir_ / "L.TXT", Lines(11, std::string(174, 'b')));
  WriteFile(dir_ / "L.WK1", old);
  const Result r = Run({"L.TXT", "L174"}, 2048);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "celljet: L.WK1: Disk full (error 61)\n");
  EXPECT_NE(r.out.find("Celljet was not used as designed."), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "L.WK1"), old);
}

}  // namespace
