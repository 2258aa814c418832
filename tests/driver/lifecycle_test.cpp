// The worksheet's life on a real file system, with the real program: it is
// replaced whole or not at all, whatever ends the run (an error, a full
// disk, a signal, another run on the same name), and it is written in place
// only where no replacement can stand for it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/wk1_decode.h"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
#define CELLJET_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define CELLJET_SANITIZED 1
#endif
#endif
#ifndef CELLJET_SANITIZED
#define CELLJET_SANITIZED 0
#endif
constexpr bool kSanitized = CELLJET_SANITIZED != 0;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Lines of a label and a number, as many as asked.
std::string Lines(int count, const std::string& label = "Item") {
  std::string text;
  for (int i = 0; i < count; ++i) text += (label + std::to_string(i) + "          ").substr(0, 10) + std::to_string(i % 1000) + "\r\n";
  return text;
}

// Polls `done` until it holds or thirty seconds have passed: a loaded machine
// may take its time to start a run.
template <typename Done>
bool Eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Whether process `pid` holds a flock(2) lock on `path` (from /proc/locks).
bool HoldsFlock(pid_t pid, const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(st.st_ino);
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, owner, id;
    fields >> number >> kind >> mode >> access >> owner >> id;
    if (kind == "FLOCK" && owner == std::to_string(pid) && id.size() > inode.size() &&
        id.compare(id.size() - inode.size(), inode.size(), inode) == 0)
      return true;
  }
  return false;
}

bool IsWholeWorksheet(const std::string& bytes) {
  const celljet::tools::Wk1Sheet sheet = celljet::tools::DecodeWk1({bytes.begin(), bytes.end()});
  return sheet.error.empty() && sheet.hasBof && sheet.hasEof;
}

// One run of the program in the background in `dir`: standard output and
// error to files (in `outputs`, by default `dir`), standard input from
// /dev/null.  `inChild` runs in the child just before the program starts
// (limits, closed descriptors, another user).
class Child {
 public:
  Child(const fs::path& dir, const std::vector<std::string>& args, rlim_t sizeLimit = RLIM_INFINITY,
        const fs::path& outputs = {}, const std::function<void()>& inChild = {})
      : dir_(outputs.empty() ? dir : outputs), tag_(std::to_string(++count_)) {
    const std::string outPath = (dir_ / (".out" + tag_)).string();
    const std::string errPath = (dir_ / (".err" + tag_)).string();
    pid_ = ::fork();
    if (pid_ != 0) return;
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (sizeLimit != RLIM_INFINITY) {
      const rlimit limit{sizeLimit, sizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::close(in);
    ::close(out);
    ::close(err);
    if (inChild) inChild();
    std::vector<char*> argv{const_cast<char*>(CELLJET_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(CELLJET_BINARY, argv.data());
    ::_exit(127);
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove(dir_ / (".out" + tag_), ignored);
    fs::remove(dir_ / (".err" + tag_), ignored);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running() {
    if (status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    status_ = status;
    return false;
  }
  // The raw wait status; waits at most thirty seconds (nullopt: still
  // running).
  std::optional<int> Wait() {
    Eventually([this] { return !Running(); });
    return status_;
  }
  int ExitStatus() {
    const auto status = Wait();
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }
  std::string Err() const { return ReadFile(dir_ / (".err" + tag_)); }

 private:
  fs::path dir_;
  std::string tag_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  static inline int count_ = 0;
};

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/celljet-life-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Every name in the directory but the runs' own output files, sorted.
  std::vector<std::string> Names(const fs::path& in) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(in)) {
      const std::string name = entry.path().filename();
      if (name.rfind(".out", 0) != 0 && name.rfind(".err", 0) != 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> Names() const { return Names(dir_); }

  // The worksheet a run alone makes of `text`.
  std::string Reference(const std::string& text, const std::vector<std::string>& specs) {
    const fs::path sub = dir_ / "reference";
    fs::create_directories(sub);
    WriteFile(sub / "REF.TXT", text);
    std::vector<std::string> args{"REF.TXT"};
    args.insert(args.end(), specs.begin(), specs.end());
    Child run(sub, args);
    EXPECT_EQ(run.ExitStatus(), 0);
    const std::string sheet = ReadFile(sub / "REF.WK1");
    fs::remove_all(sub);
    return sheet;
  }

  fs::path dir_;
};

// A failing run leaves the previous worksheet byte for byte: an error before
// the first number field, a file-size limit (a full disk), a command tail
// that is too long.  And a finished run leaves nothing beside it.
TEST_F(Lifecycle, AFailingRunLeavesThePreviousWorksheet) {
  WriteFile(dir_ / "TEST.TXT", Lines(40));
  ASSERT_EQ(Child(dir_, {"TEST.TXT", "L10", "N3"}).ExitStatus(), 0);
  const std::string good = ReadFile(dir_ / "TEST.WK1");
  ASSERT_TRUE(IsWholeWorksheet(good));
  EXPECT_EQ(Names(), (std::vector<std::string>{"TEST.TXT", "TEST.WK1"}));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    rlim_t sizeLimit;
    std::string err;
  };
  const Case cases[] = {
      {"a negative width", {"TEST.TXT", "L-5"}, RLIM_INFINITY, "celljet: TEST.TXT:1: Illegal function call (error 5)\n"},
      {"a label width above 255", {"TEST.TXT", "L300"}, RLIM_INFINITY,
       "celljet: TEST.TXT:1: Illegal function call (error 5)\n"},
      {"ulimit -f 0", {"TEST.TXT", "L10", "N3"}, 0, "celljet: TEST.WK1: Disk full (error 61)\n"},
      {"a file-size limit inside the conversion", {"TEST.TXT", "L10", "N3"}, 300,
       "celljet: TEST.WK1: Disk full (error 61)\n"},
      {"a command tail of 32,767 characters", {"TEST.TXT", "L10" + std::string(32767 - 13, ' ') + "X"}, RLIM_INFINITY,
       "celljet: Illegal function call (error 5)\n"},
      // After the first number field: "All Done", but the run failed.
      {"a lone minus on line 30", {"LONE.TXT", "L10", "N3"}, RLIM_INFINITY,
       "celljet: LONE.TXT:30: Illegal function call (error 5)\n"},
  };
  // Line 30's number field is a lone minus sign.
  WriteFile(dir_ / "LONE.TXT", Lines(29) + "Lone        -\r\n" + Lines(10, "Rest"));
  fs::copy_file(dir_ / "TEST.WK1", dir_ / "LONE.WK1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Child run(dir_, c.args, c.sizeLimit);
    EXPECT_EQ(run.ExitStatus(), 1);
    // Under a limit of 0 bytes the standard-error file cannot take the line.
    if (c.sizeLimit != 0) {
      EXPECT_EQ(run.Err(), c.err);
    }
    EXPECT_EQ(ReadFile(dir_ / "TEST.WK1"), good);
    EXPECT_EQ(ReadFile(dir_ / "LONE.WK1"), good);
    EXPECT_EQ(Names(), (std::vector<std::string>{"LONE.TXT", "LONE.WK1", "TEST.TXT", "TEST.WK1"}));
  }
  // With no worksheet there, the rows before the error are the worksheet.
  fs::remove(dir_ / "LONE.WK1");
  Child fresh(dir_, {"LONE.TXT", "L10", "N3"});
  EXPECT_EQ(fresh.ExitStatus(), 1);
  const std::string rows = ReadFile(dir_ / "LONE.WK1");
  EXPECT_TRUE(IsWholeWorksheet(rows));
  const celljet::tools::Wk1Sheet sheet = celljet::tools::DecodeWk1({rows.begin(), rows.end()});
  EXPECT_EQ(sheet.cells.size(), 29u * 2 + 1);  // 29 rows, and line 30's label
}

// A full disk: a tmpfs of 64 KiB holding an old worksheet of about 48 KiB
// (the text file lies outside, behind a link).  The same worksheet again
// does not fit beside the old one, which stays whole: while a run lasts the
// disk needs room for both.
TEST_F(Lifecycle, AFullDiskLeavesThePreviousWorksheet) {
  const fs::path mount = dir_ / "small";
  fs::create_directory(mount);
  if (::geteuid() != 0 || ::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): the full disk is not tried";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount};
  WriteFile(dir_ / "DATA.TXT", Lines(1250));
  fs::create_symlink("../DATA.TXT", mount / "DATA.TXT");
  Child first(mount, {"DATA.TXT", "L10", "N3"}, RLIM_INFINITY, dir_);
  ASSERT_EQ(first.ExitStatus(), 0) << first.Err();
  const std::string old = ReadFile(mount / "DATA.WK1");
  ASSERT_TRUE(IsWholeWorksheet(old));
  ASSERT_GT(old.size(), 40000u);
  Child again(mount, {"DATA.TXT", "L10", "N3"}, RLIM_INFINITY, dir_);
  EXPECT_EQ(again.ExitStatus(), 1);
  EXPECT_EQ(again.Err(), "celljet: DATA.WK1: Disk full (error 61)\n");
  EXPECT_EQ(ReadFile(mount / "DATA.WK1"), old);
  EXPECT_EQ(Names(mount), (std::vector<std::string>{"DATA.TXT", "DATA.WK1"}));
}

// A worksheet name that is a link: the link stays, its target gets the
// worksheet; a dangling link creates its target; a link into a missing
// directory is "Path not found".  None of them may hang.
TEST_F(Lifecycle, LinksAreFollowedWithoutLoops) {
  WriteFile(dir_ / "TEST.TXT", Lines(3));
  fs::create_directory(dir_ / "out");
  fs::create_symlink("out/TEST.WK1", dir_ / "TEST.WK1");
  Child dangling(dir_, {"TEST.TXT", "L10", "N3"});
  ASSERT_TRUE(dangling.Wait().has_value()) << "the run did not end";
  EXPECT_EQ(dangling.ExitStatus(), 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "TEST.WK1"));
  EXPECT_TRUE(IsWholeWorksheet(ReadFile(dir_ / "out" / "TEST.WK1")));

  fs::remove(dir_ / "TEST.WK1");
  fs::create_symlink("nodir/TEST.WK1", dir_ / "TEST.WK1");
  Child lost(dir_, {"TEST.TXT", "L10", "N3"});
  ASSERT_TRUE(lost.Wait().has_value()) << "the run did not end";
  EXPECT_EQ(lost.ExitStatus(), 1);
  EXPECT_EQ(lost.Err(), "celljet: TEST.WK1: Path not found (error 76)\n");
}

// The new worksheet keeps the old one's permission bits; a new one gets
// 0666 less the umask.
TEST_F(Lifecycle, PermissionBitsAreKept) {
  WriteFile(dir_ / "OLD.TXT", Lines(3));
  WriteFile(dir_ / "OLD.WK1", "old");
  ASSERT_EQ(::chmod((dir_ / "OLD.WK1").c_str(), 0604), 0);
  WriteFile(dir_ / "NEW.TXT", Lines(3));
  const mode_t mask = ::umask(027);
  Child old(dir_, {"OLD.TXT", "L10"});
  Child fresh(dir_, {"NEW.TXT", "L10"});
  ::umask(mask);
  ASSERT_EQ(old.ExitStatus(), 0);
  ASSERT_EQ(fresh.ExitStatus(), 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "OLD.WK1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  ASSERT_EQ(::stat((dir_ / "NEW.WK1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Where no rename can stand for the file, the new worksheet goes over the
// old one's bytes at the end: a worksheet with a second name (both see the
// new worksheet, cut to its length); /dev/null is written through (never
// cut, no error).
TEST_F(Lifecycle, AHardLinkIsWrittenOverAndADeviceThrough) {
  WriteFile(dir_ / "TEST.TXT", Lines(3));
  WriteFile(dir_ / "TEST.WK1", std::string(5000, 'x'));
  ASSERT_EQ(::link((dir_ / "TEST.WK1").c_str(), (dir_ / "OTHER.WK1").c_str()), 0);
  ASSERT_EQ(Child(dir_, {"TEST.TXT", "L10", "N3"}).ExitStatus(), 0);
  const std::string sheet = ReadFile(dir_ / "TEST.WK1");
  EXPECT_TRUE(IsWholeWorksheet(sheet));
  EXPECT_EQ(ReadFile(dir_ / "OTHER.WK1"), sheet);
  EXPECT_EQ(Names(), (std::vector<std::string>{"OTHER.WK1", "TEST.TXT", "TEST.WK1"}));

  WriteFile(dir_ / "NUL.TXT", Lines(3));
  fs::create_symlink("/dev/null", dir_ / "NUL.WK1");
  Child null(dir_, {"NUL.TXT", "L10", "N3"});
  EXPECT_EQ(null.ExitStatus(), 0);
  EXPECT_EQ(null.Err(), "");
  EXPECT_TRUE(fs::is_symlink(dir_ / "NUL.WK1"));

  // A disk is never a worksheet: its first sectors would be lost.
  WriteFile(dir_ / "DISK.TXT", Lines(3));
  const char* const disks[] = {"/dev/loop0", "/dev/ram0", "/dev/sda", "/dev/vda", "/dev/nvme0n1"};
  for (const char* disk : disks) {
    struct stat st {};
    if (::stat(disk, &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    fs::create_symlink(disk, dir_ / "DISK.WK1");
    Child refused(dir_, {"DISK.TXT", "L10", "N3"});
    EXPECT_EQ(refused.ExitStatus(), 1);
    EXPECT_EQ(refused.Err(), "celljet: DISK.WK1: Path/File access error (error 75)\n");
    break;
  }
}

// A run on a worksheet with a second name, killed while it converts, and
// one that fails: both names keep the old worksheet, and the next run
// leaves nothing beside them.
TEST_F(Lifecycle, AHardLinkedWorksheetKeepsItsOldBytesWhenTheRunEndsEarly) {
  const std::string text = Lines(3000);
  const std::string old = Reference(Lines(2000, "Old"), {"L10", "N3"});
  WriteFile(dir_ / "DATA.WK1", old);
  ASSERT_EQ(::link((dir_ / "DATA.WK1").c_str(), (dir_ / "OTHER.WK1").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir_ / "DATA.TXT").c_str(), 0600), 0);
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    Child run(dir_, {"DATA.TXT", "L10", "N3"});
    std::ofstream feed(dir_ / "DATA.TXT", std::ios::binary);
    feed << text.substr(0, text.size() / 2) << std::flush;
    ASSERT_TRUE(Eventually([&] { return Names().size() == 4u; })) << "no temporary file while the run goes on";
    ASSERT_EQ(::kill(run.Pid(), signal), 0);
    run.Wait();
    EXPECT_EQ(ReadFile(dir_ / "DATA.WK1"), old);
    EXPECT_EQ(ReadFile(dir_ / "OTHER.WK1"), old);
  }
  fs::remove(dir_ / "DATA.TXT");
  WriteFile(dir_ / "DATA.TXT", Lines(2500) + "Lone        -\r\n" + Lines(499, "Rest"));
  Child failing(dir_, {"DATA.TXT", "L10", "N3"});
  EXPECT_EQ(failing.ExitStatus(), 1);
  EXPECT_EQ(ReadFile(dir_ / "DATA.WK1"), old);
  EXPECT_EQ(ReadFile(dir_ / "OTHER.WK1"), old);
  EXPECT_EQ(Names(), (std::vector<std::string>{"DATA.TXT", "DATA.WK1", "OTHER.WK1"}));
}

// A run killed by SIGTERM while it waits on a slowly fed FIFO ends by that
// signal and leaves the old worksheet as it was, with no file beside it.
TEST_F(Lifecycle, SigtermLeavesTheOldWorksheet) {
  const std::string text = Lines(3000);
  WriteFile(dir_ / "DATA.WK1", Reference(text, {"L10", "N3"}));
  const std::string old = ReadFile(dir_ / "DATA.WK1");
  ASSERT_TRUE(IsWholeWorksheet(old));
  ASSERT_EQ(::mkfifo((dir_ / "DATA.TXT").c_str(), 0600), 0);
  Child run(dir_, {"DATA.TXT", "L10", "N3"});
  {
    std::ofstream feed(dir_ / "DATA.TXT", std::ios::binary);
    feed << text.substr(0, text.size() / 2) << std::flush;
    ASSERT_TRUE(Eventually([&] { return Names().size() == 3u; })) << "no temporary file while the run goes on";
    ASSERT_EQ(::kill(run.Pid(), SIGTERM), 0);
    const auto status = run.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
  }
  EXPECT_EQ(ReadFile(dir_ / "DATA.WK1"), old);
  EXPECT_EQ(Names(), (std::vector<std::string>{"DATA.TXT", "DATA.WK1"}));
}

// Two runs on one name: DATA.TXT fed slowly through a FIFO and DATA.DAT of
// ten lines.  The short run finishes first and its worksheet takes the name
// whole; the long one then replaces it whole.  The name never holds a mix.
TEST_F(Lifecycle, OverlappingRunsNeverMix) {
  const std::string longText = Lines(3000, "Long");
  const std::string shortText = Lines(10, "Short");
  const std::string longSheet = Reference(longText, {"L10", "N3"});
  const std::string shortSheet = Reference(shortText, {"L10", "N3"});
  ASSERT_EQ(::mkfifo((dir_ / "DATA.TXT").c_str(), 0600), 0);
  WriteFile(dir_ / "DATA.DAT", shortText);
  Child slow(dir_, {"DATA.TXT", "L10", "N3"});
  {
    std::ofstream feed(dir_ / "DATA.TXT", std::ios::binary);
    feed << longText.substr(0, 1000) << std::flush;
    std::this_thread::sleep_for(200ms);
    Child quick(dir_, {"DATA.DAT", "L10", "N3"});
    EXPECT_EQ(quick.ExitStatus(), 0);
    EXPECT_EQ(ReadFile(dir_ / "DATA.WK1"), shortSheet);
    feed << longText.substr(1000);
  }
  EXPECT_EQ(slow.ExitStatus(), 0);
  EXPECT_EQ(ReadFile(dir_ / "DATA.WK1"), longSheet);
  EXPECT_EQ(Names(), (std::vector<std::string>{"DATA.DAT", "DATA.TXT", "DATA.WK1"}));
}

// Five runs of each of two text files that give the same worksheet name, all
// at once: whenever the name is looked at, it holds the old worksheet or one
// of the two whole worksheets, never a mix, and nothing is left beside it.
TEST_F(Lifecycle, ManyOverlappingRunsLeaveOneWholeWorksheetAtEveryMoment) {
  const std::string alpha = Lines(20000, "Alpha");
  const std::string beta = Lines(12000, "B");
  const std::string alphaSheet = Reference(alpha, {"L10", "N3"});
  const std::string betaSheet = Reference(beta, {"L10", "N3"});
  ASSERT_NE(alphaSheet.size(), betaSheet.size());
  WriteFile(dir_ / "DATA.TXT", alpha);
  WriteFile(dir_ / "DATA.DAT", beta);
  WriteFile(dir_ / "DATA.WK1", "old");
  std::vector<std::unique_ptr<Child>> runs;
  for (int i = 0; i < 10; ++i) {
    runs.push_back(std::make_unique<Child>(dir_, std::vector<std::string>{i % 2 == 0 ? "DATA.TXT" : "DATA.DAT", "L10", "N3"}));
  }
  int looks = 0, mixed = 0;
  const auto look = [&] {
    const std::string now = ReadFile(dir_ / "DATA.WK1");
    ++looks;
    if (now != "old" && now != alphaSheet && now != betaSheet) ++mixed;
  };
  for (bool running = true; running;) {
    look();
    running = false;
    for (auto& run : runs) running = run->Running() || running;
  }
  look();
  EXPECT_EQ(mixed, 0) << "of " << looks << " looks";
  for (auto& run : runs) EXPECT_EQ(run->ExitStatus(), 0) << run->Err();
  const std::string last = ReadFile(dir_ / "DATA.WK1");
  EXPECT_TRUE(last == alphaSheet || last == betaSheet);
  EXPECT_EQ(Names(), (std::vector<std::string>{"DATA.DAT", "DATA.TXT", "DATA.WK1"}));
}

// A worksheet written in place (it has a second name) is held by its run:
// a second run on it is refused at the open with 70 and touches nothing.
TEST_F(Lifecycle, ASecondRunOnAWorksheetWrittenInPlaceIsRefused) {
  const std::string longText = Lines(3000, "Long");
  const std::string longSheet = Reference(longText, {"L10", "N3"});
  WriteFile(dir_ / "DATA.WK1", "old");
  ASSERT_EQ(::link((dir_ / "DATA.WK1").c_str(), (dir_ / "SHARED.WK1").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir_ / "DATA.TXT").c_str(), 0600), 0);
  WriteFile(dir_ / "DATA.DAT", Lines(10, "Short"));
  Child slow(dir_, {"DATA.TXT", "L10", "N3"});
  {
    std::ofstream feed(dir_ / "DATA.TXT", std::ios::binary);
    feed << longText.substr(0, 1000) << std::flush;
    ASSERT_TRUE(Eventually([&] { return HoldsFlock(slow.Pid(), dir_ / "DATA.WK1"); }))
        << "the first run does not hold the worksheet";
    const std::string during = ReadFile(dir_ / "DATA.WK1");
    Child refused(dir_, {"DATA.DAT", "L10", "N3"});
    EXPECT_EQ(refused.ExitStatus(), 1);
    EXPECT_EQ(refused.Err(), "celljet: DATA.WK1: Permission denied (error 70)\n");
    EXPECT_EQ(ReadFile(dir_ / "DATA.WK1"), during);
    feed << longText.substr(1000);
  }
  EXPECT_EQ(slow.ExitStatus(), 0);
  EXPECT_EQ(ReadFile(dir_ / "DATA.WK1"), longSheet);
  EXPECT_EQ(ReadFile(dir_ / "SHARED.WK1"), longSheet);
}

// Started with standard descriptors closed (cron, `ssh host cmd`), the run
// must not take their numbers for its files: the worksheet equals the one a
// normal run makes, new or replaced.
TEST_F(Lifecycle, ClosedStandardDescriptorsKeepTheWorksheetApart) {
  const std::string text = Lines(300);
  const std::string sheet = Reference(text, {"L10", "N3"});
  WriteFile(dir_ / "DATA.TXT", text);
  struct Case {
    const char* what;
    std::vector<int> closed;
  };
  const Case cases[] = {{"input and output", {0, 1}}, {"output", {1}}, {"all three", {0, 1, 2}}};
  for (const Case& c : cases) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (replacing ? ", replacing" : ", new"));
      fs::remove(dir_ / "DATA.WK1");
      if (replacing) WriteFile(dir_ / "DATA.WK1", "old");
      Child run(dir_, {"DATA.TXT", "L10", "N3"}, RLIM_INFINITY, {}, [&] {
        for (const int fd : c.closed) ::close(fd);
      });
      EXPECT_EQ(run.ExitStatus(), 0);
      EXPECT_EQ(ReadFile(dir_ / "DATA.WK1"), sheet);
      EXPECT_EQ(Names(), (std::vector<std::string>{"DATA.TXT", "DATA.WK1"}));
    }
  }
}

// A temporary file that cannot be made for any reason but a directory that
// refuses new files is an error before the old worksheet is touched: too
// few descriptors (at the directory, at the temporary file), no inodes left.
TEST_F(Lifecycle, ATemporaryFileThatCannotBeMadeLeavesThePreviousWorksheet) {
  WriteFile(dir_ / "TEST.TXT", Lines(40));
  WriteFile(dir_ / "TEST.WK1", "the old worksheet");
  // A sanitizer's runtime needs descriptors of its own (a pipe to test
  // memory), so under sanitizers the descriptor limit is not tried.
  const bool sanitized = kSanitized;
  for (const rlim_t files : {rlim_t{5}, rlim_t{6}}) {
    if (sanitized) break;
    SCOPED_TRACE(files);
    Child run(dir_, {"TEST.TXT", "L10", "N3"}, RLIM_INFINITY, {}, [files] {
      const rlimit limit{files, files};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    EXPECT_EQ(run.ExitStatus(), 1);
    EXPECT_EQ(run.Err(), "celljet: TEST.WK1: Path/File access error (error 75)\n");
    EXPECT_EQ(ReadFile(dir_ / "TEST.WK1"), "the old worksheet");
    EXPECT_EQ(Names(), (std::vector<std::string>{"TEST.TXT", "TEST.WK1"}));
  }

  const fs::path mount = dir_ / "few";
  fs::create_directory(mount);
  if (::geteuid() != 0 || ::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=1m,nr_inodes=3") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): no inodes left is not tried";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount};
  WriteFile(mount / "TEST.TXT", Lines(40));
  WriteFile(mount / "TEST.WK1", "the old worksheet");
  Child run(mount, {"TEST.TXT", "L10", "N3"}, RLIM_INFINITY, dir_);
  EXPECT_EQ(run.ExitStatus(), 1);
  EXPECT_EQ(run.Err(), "celljet: TEST.WK1: Disk full (error 61)\n");
  EXPECT_EQ(ReadFile(mount / "TEST.WK1"), "the old worksheet");
  EXPECT_EQ(Names(mount), (std::vector<std::string>{"TEST.TXT", "TEST.WK1"}));
}

// A worksheet whose whole path is as long as the system takes is made and
// replaced like any other: the temporary name never lengthens the path.
TEST_F(Lifecycle, AWorksheetAtTheLongestPathIsReplacedWhole) {
  fs::path deep = dir_;
  while (deep.string().size() + 256 < 4080) deep /= std::string(200, 'd');
  fs::create_directories(deep);
  const std::size_t room = 4089 - deep.string().size() - 1;
  const std::string base(room - 4, 'T');
  ASSERT_LT(room, 256u);
  WriteFile(deep / (base + ".TXT"), Lines(5));
  const std::string sheet = Reference(Lines(5), {"L10", "N3"});
  const fs::path name = deep / (base + ".WK1");
  ASSERT_EQ(name.string().size(), 4089u);
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "new");
    struct stat before {};
    if (replacing) {
      WriteFile(name, std::string(5000, 'x'));
      ASSERT_EQ(::stat(name.c_str(), &before), 0);
    }
    Child run("/", {(deep / (base + ".TXT")).string(), "L10", "N3"}, RLIM_INFINITY, dir_);
    EXPECT_EQ(run.ExitStatus(), 0) << run.Err();
    EXPECT_EQ(ReadFile(name), sheet);
    struct stat after {};
    ASSERT_EQ(::stat(name.c_str(), &after), 0);
    if (replacing) {
      EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
    }
    EXPECT_EQ(Names(deep).size(), 2u);
  }
}

// A worksheet that another program holds for writing (an exclusive flock,
// an fcntl write lock) is refused with 70 before the conversion; a reader's
// shared lock does not keep the run out.
TEST_F(Lifecycle, AWorksheetHeldByAnotherProgramIsRefused) {
  WriteFile(dir_ / "TEST.TXT", Lines(40));
  struct Case {
    const char* what;
    std::function<bool(int)> hold;
    int status;
  };
  const auto fcntlLock = [](int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &lock) == 0;
  };
  const Case cases[] = {
      {"flock, exclusive", [](int fd) { return ::flock(fd, LOCK_EX) == 0; }, 1},
      {"fcntl, write", [&](int fd) { return fcntlLock(fd, F_WRLCK); }, 1},
      {"flock, shared", [](int fd) { return ::flock(fd, LOCK_SH) == 0; }, 0},
      {"fcntl, read", [&](int fd) { return fcntlLock(fd, F_RDLCK); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "TEST.WK1", "the old worksheet");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The holder is a process of its own: fcntl locks of this process
    // would not keep this process's children out.
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      const int fd = ::open((dir_ / "TEST.WK1").c_str(), O_RDWR);
      const char ok = fd >= 0 && c.hold(fd) ? 'y' : 'n';
      static_cast<void>(::write(ready[1], &ok, 1));
      ::pause();
      ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(ok, 'y');
    Child run(dir_, {"TEST.TXT", "L10", "N3"});
    EXPECT_EQ(run.ExitStatus(), c.status);
    if (c.status != 0) {
      EXPECT_EQ(run.Err(), "celljet: TEST.WK1: Permission denied (error 70)\n");
      EXPECT_EQ(ReadFile(dir_ / "TEST.WK1"), "the old worksheet");
    } else {
      EXPECT_TRUE(IsWholeWorksheet(ReadFile(dir_ / "TEST.WK1")));
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"TEST.TXT", "TEST.WK1"}));
  }
}

// The value of a sysctl, set for a test and put back after it.
class Sysctl {
 public:
  Sysctl(std::string path, const std::string& value) : path_(std::move(path)), old_(ReadFile(path_)) {
    std::ofstream(path_) << value;
    set_ = ReadFile(path_) == value + "\n";
  }
  ~Sysctl() { std::ofstream(path_) << old_; }
  bool set() const { return set_; }

 private:
  std::string path_;
  std::string old_;
  bool set_ = false;
};

// In a sticky directory anyone may write to, a link that someone else
// planted is followed only where the kernel itself would follow it
// (fs.protected_symlinks): otherwise 75 before anything is written.
TEST_F(Lifecycle, LinksInAStickyDirectoryAreFollowedAsTheKernelDoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  WriteFile(dir_ / "precious", "precious");
  WriteFile(shared / "T.TXT", Lines(5));
  struct Case {
    const char* what;
    const char* protect;
    uid_t owner;
    int status;
  };
  const Case cases[] = {
      {"another user's link, protected", "1", 65534, 1},
      {"the runner's own link, protected", "1", 0, 0},
      {"another user's link, unprotected", "0", 65534, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Sysctl protect("/proc/sys/fs/protected_symlinks", c.protect);
    if (!protect.set()) GTEST_SKIP() << "cannot set fs.protected_symlinks here";
    WriteFile(dir_ / "precious", "precious");
    fs::remove(shared / "T.WK1");
    fs::create_symlink(dir_ / "precious", shared / "T.WK1");
    ASSERT_EQ(::lchown((shared / "T.WK1").c_str(), c.owner, c.owner), 0);
    Child run(shared, {"T.TXT", "L10", "N3"}, RLIM_INFINITY, dir_);
    EXPECT_EQ(run.ExitStatus(), c.status);
    if (c.status != 0) {
      EXPECT_EQ(run.Err(), "celljet: T.WK1: Path/File access error (error 75)\n");
      EXPECT_EQ(ReadFile(dir_ / "precious"), "precious");
    } else {
      EXPECT_TRUE(IsWholeWorksheet(ReadFile(dir_ / "precious")));
    }
    EXPECT_TRUE(fs::is_symlink(shared / "T.WK1"));
  }
}

// A run killed by SIGKILL leaves its temporary file; the next run on the
// same worksheet removes it, but not the one a run still going holds.
TEST_F(Lifecycle, LeftoversOfKilledRunsAreRemovedByTheNextRun) {
  const std::string text = Lines(3000);
  WriteFile(dir_ / "DATA.WK1", "old");
  WriteFile(dir_ / "DATA.DAT", Lines(10));
  ASSERT_EQ(::mkfifo((dir_ / "DATA.TXT").c_str(), 0600), 0);
  // The temporary files beside the worksheet, by name and inode, and
  // whether one of them is the leftover, marked by a time long ago (a run on
  // the same worksheet takes the same names, and a new file may get a
  // removed one's inode).
  constexpr time_t kLongAgo = 946684800;
  const auto temporaries = [&] {
    std::vector<std::string> files;
    for (const std::string& name : Names()) {
      struct stat st {};
      if (name.rfind(".DATA.WK1.", 0) == 0 && ::stat((dir_ / name).c_str(), &st) == 0) {
        files.push_back(name + ":" + std::to_string(st.st_ino) + (st.st_mtim.tv_sec == kLongAgo ? " (left)" : ""));
      }
    }
    return files;
  };
  {
    Child killed(dir_, {"DATA.TXT", "L10", "N3"});
    std::ofstream feed(dir_ / "DATA.TXT", std::ios::binary);
    feed << text.substr(0, 1000) << std::flush;
    ASSERT_TRUE(Eventually([&] { return temporaries().size() == 1u; }));
    ASSERT_EQ(::kill(killed.Pid(), SIGKILL), 0);
    killed.Wait();
  }
  for (const std::string& name : Names()) {
    const timespec times[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
    if (name.rfind(".DATA.WK1.", 0) == 0) {
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / name).c_str(), times, 0), 0);
    }
  }
  const std::vector<std::string> left = temporaries();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_NE(left[0].find("(left)"), std::string::npos);

  Child slow(dir_, {"DATA.TXT", "L10", "N3"});
  std::ofstream feed(dir_ / "DATA.TXT", std::ios::binary);
  feed << text.substr(0, 1000) << std::flush;
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> now = temporaries();
    return now.size() == 1u && now[0].find("(left)") == std::string::npos;
  })) << "the leftover stays";
  const std::vector<std::string> held = temporaries();

  Child quick(dir_, {"DATA.DAT", "L10", "N3"});
  EXPECT_EQ(quick.ExitStatus(), 0);
  EXPECT_EQ(temporaries(), held) << "a running program's file went";
  feed << text.substr(1000);
  feed.close();
  EXPECT_EQ(slow.ExitStatus(), 0);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// A runner who may write the worksheet but not give a new file its owner
// gets the new worksheet in the old file itself, at the very end: the
// owner, group and mode stay, and so does the file.
TEST_F(Lifecycle, AWorksheetOfAnotherOwnerIsWrittenOverAtTheEnd) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  WriteFile(dir_ / "T.TXT", Lines(40));
  const std::string sheet = Reference(Lines(40), {"L10", "N3"});
  WriteFile(dir_ / "T.WK1", std::string(9000, 'x'));
  ASSERT_EQ(::chown((dir_ / "T.WK1").c_str(), 1, 1), 0);
  ASSERT_EQ(::chmod((dir_ / "T.WK1").c_str(), 0666), 0);
  struct stat before {};
  ASSERT_EQ(::stat((dir_ / "T.WK1").c_str(), &before), 0);
  Child run(dir_, {"T.TXT", "L10", "N3"}, RLIM_INFINITY, {}, [] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
  });
  ASSERT_EQ(run.ExitStatus(), 0) << run.Err();
  struct stat after {};
  ASSERT_EQ(::stat((dir_ / "T.WK1").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 1u);
  EXPECT_EQ(after.st_gid, 1u);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  EXPECT_EQ(ReadFile(dir_ / "T.WK1"), sheet);
  EXPECT_EQ(Names(), (std::vector<std::string>{"T.TXT", "T.WK1"}));
}

// In a sticky directory anyone may write to, someone else's worksheet that
// a user planted there gets nothing from the runner while the system
// protects such files (fs.protected_regular): 75 before anything is
// written, as the kernel refuses `cat T.TXT > T.WK1` there.  The runner's
// own file, and the directory owner's, are written as anywhere.
TEST_F(Lifecycle, AWorksheetPlantedInAStickyDirectoryIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's file";
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  WriteFile(shared / "R.TXT", Lines(5));
  struct Case {
    const char* what;
    const char* protect;
    uid_t owner;
    int status;
  };
  const Case cases[] = {
      {"another user's file, protected", "1", 65534, 1},
      {"another user's file, protected in group-writable ones too", "2", 65534, 1},
      {"the runner's own file, protected", "1", 0, 0},
      {"another user's file, unprotected", "0", 65534, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Sysctl protect("/proc/sys/fs/protected_regular", c.protect);
    if (!protect.set()) GTEST_SKIP() << "cannot set fs.protected_regular here";
    WriteFile(shared / "R.WK1", "planted");
    ASSERT_EQ(::chown((shared / "R.WK1").c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod((shared / "R.WK1").c_str(), 0666), 0);
    Child run(shared, {"R.TXT", "L10", "N3"}, RLIM_INFINITY, dir_);
    EXPECT_EQ(run.ExitStatus(), c.status);
    if (c.status != 0) {
      EXPECT_EQ(run.Err(), "celljet: R.WK1: Path/File access error (error 75)\n");
      EXPECT_EQ(ReadFile(shared / "R.WK1"), "planted");
    } else {
      EXPECT_TRUE(IsWholeWorksheet(ReadFile(shared / "R.WK1")));
    }
    EXPECT_EQ(Names(shared), (std::vector<std::string>{"R.TXT", "R.WK1"}));
  }
}

// Files of the user's own whose names look like the program's (a dot, the
// worksheet's name, a dot and six letters) are never touched: the program
// removes only names of its own fixed set.
TEST_F(Lifecycle, AUsersFilesBesideTheWorksheetAreNeverRemoved) {
  WriteFile(dir_ / "TEST.TXT", Lines(5));
  WriteFile(dir_ / "TEST.WK1", "old");
  const std::vector<std::string> mine = {".TEST.WK1.backup", ".TEST.WK1.copy01", ".TEST.WK1.ABCDEF", ".TEST.WK1."};
  for (const std::string& name : mine) WriteFile(dir_ / name, "the user's " + name);
  for (int run = 0; run < 2; ++run) {
    Child convert(dir_, {"TEST.TXT", "L10", "N3"});
    EXPECT_EQ(convert.ExitStatus(), 0) << convert.Err();
  }
  for (const std::string& name : mine) EXPECT_EQ(ReadFile(dir_ / name), "the user's " + name);
  EXPECT_EQ(Names().size(), 2 + mine.size());
}

// A worksheet that another user converts into through its ACL: the file the
// run writes beside it is that user's alone while the run goes on, not open
// to whom the old file's ACL keeps out; at the end the old file holds the new
// bytes with its owner and ACL, and nothing is left beside it.
TEST_F(Lifecycle, AWriteOverIsOpenToNoOneTheOldFileKeepsOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (std::system("command -v setfacl >/dev/null && command -v getfacl >/dev/null") != 0) {
    GTEST_SKIP() << "needs setfacl and getfacl (Debian: acl)";
  }
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const std::string text = Lines(3000);
  const std::string sheet = Reference(text, {"L10", "N3"});
  WriteFile(dir_ / "T.WK1", "old worksheet");
  const std::string sheetPath = (dir_ / "T.WK1").string();
  ASSERT_EQ(std::system(("chmod 664 " + sheetPath + " && setfacl -m u:nobody:rw,u:1234:--- " + sheetPath).c_str()), 0);
  const auto acl = [&] {
    std::string out;
    if (FILE* p = ::popen(("getfacl -c " + sheetPath + " 2>/dev/null").c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
      ::pclose(p);
    }
    return out;
  };
  const std::string before = acl();
  ASSERT_EQ(::mkfifo((dir_ / "T.TXT").c_str(), 0666), 0);
  Child run(dir_, {"T.TXT", "L10", "N3"}, RLIM_INFINITY, {}, [] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
  });
  {
    std::ofstream feed(dir_ / "T.TXT", std::ios::binary);
    feed << text.substr(0, 1000) << std::flush;
    ASSERT_TRUE(Eventually([&] { return Names().size() == 3u; })) << "no temporary file while the run goes on";
    for (const std::string& name : Names()) {
      if (name.rfind(".T.WK1.", 0) != 0) continue;
      struct stat st {};
      ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
      EXPECT_EQ(::getxattr((dir_ / name).c_str(), "system.posix_acl_access", nullptr, 0), -1) << name;
    }
    feed << text.substr(1000);
  }
  ASSERT_EQ(run.ExitStatus(), 0) << run.Err();
  EXPECT_EQ(ReadFile(dir_ / "T.WK1"), sheet);
  EXPECT_EQ(acl(), before);
  EXPECT_EQ(Names(), (std::vector<std::string>{"T.TXT", "T.WK1"}));
}

// Memory that runs out anywhere ends the run (14 on standard error, or the
// run's own end where it did not run out) instead of going round for ever,
// and leaves the old worksheet or the new one whole, nothing beside it.  (A
// sanitizer's runtime reserves more address space than any limit tried, so
// a sanitized build has no such test.)
#if !CELLJET_SANITIZED
TEST_F(Lifecycle, MemoryThatRunsOutEndsTheRun) {
  const std::string text = Lines(200);
  const std::string sheet = Reference(text, {"L10", "N3"});
  WriteFile(dir_ / "T.TXT", text);
  int ended = 0;
  for (rlim_t kib = 1500; kib <= 2600; kib += 20) {
    SCOPED_TRACE(kib);
    WriteFile(dir_ / "T.WK1", "old");
    Child run(dir_, {"T.TXT", "L10", "N3"}, RLIM_INFINITY, {}, [kib] {
      const rlimit limit{kib * 1024, kib * 1024};
      ::setrlimit(RLIMIT_AS, &limit);
    });
    const auto status = run.Wait();
    ASSERT_TRUE(status.has_value()) << "the run did not end";
    // Too little to start the program at all: the kernel ends it at exec.
    if (WIFSIGNALED(*status)) continue;
    ++ended;
    const int exit = WEXITSTATUS(*status);
    EXPECT_TRUE(exit == 0 || exit == 1) << exit;
    if (exit == 1) {
      EXPECT_NE(run.Err().find("Out of string space (error 14)"), std::string::npos) << run.Err();
    }
    const std::string now = ReadFile(dir_ / "T.WK1");
    EXPECT_EQ(now, exit == 0 ? sheet : "old");
    EXPECT_EQ(Names(), (std::vector<std::string>{"T.TXT", "T.WK1"}));
  }
  EXPECT_GT(ended, 0);
}
#endif

}  // namespace
