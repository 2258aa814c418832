#include "system/posix/file_system.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <filesystem>
#include <cstddef>
#include <string>
#include <vector>

#include "core/error_catalogue.h"
#include "platform/worksheet_file.h"
#include "tests/support/temp_dir.h"
#include "tests/system/open_under_failing_allocation.h"

namespace celljet::platform {
namespace {

using testing::TempDir;

std::span<const std::byte> AsBytes(const std::string& s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

std::string ReadAll(File& file, std::size_t block = 3) {
  std::string out;
  std::vector<std::byte> buffer(block);
  for (;;) {
    const IoResult got = file.Read(buffer);
    EXPECT_EQ(got.error, 0);
    if (got.count == 0 || got.error != 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), got.count);
  }
}

TEST(ErrnoMappingTest, Table) {
  struct Case {
    int error;
    int16_t textFile;
    int16_t worksheet;
    int16_t io;
  };
  const Case cases[] = {
      {ENOENT, 53, 76, 75},      {ENOTDIR, 76, 76, 76},  {EACCES, 75, 75, 75}, {EPERM, 75, 75, 75},
      {EISDIR, 75, 75, 75},      {EROFS, 70, 70, 70},    {EAGAIN, 70, 70, 70}, {EWOULDBLOCK, 70, 70, 70},
      {ETXTBSY, 70, 70, 70},     {EBUSY, 70, 70, 70},    {ENAMETOOLONG, 64, 64, 64},
      {ENOSPC, 61, 61, 61},      {EFBIG, 61, 61, 61},    {EDQUOT, 61, 61, 61}, {EIO, 57, 57, 57},
      {ENXIO, 68, 68, 68},       {ENODEV, 68, 68, 68},   {ELOOP, 75, 75, 75},  {EINVAL, 75, 75, 75},
      {EMFILE, 75, 75, 75},      {ENFILE, 75, 75, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(MapOpenErrno(c.error, Opening::kTextFile), c.textFile);
    EXPECT_EQ(MapOpenErrno(c.error, Opening::kWorksheet), c.worksheet);
    EXPECT_EQ(MapIoErrno(c.error), c.io);
  }
}

TEST(PosixFileSystemTest, OpenForReadingFailures) {
  TempDir dir;
  dir.Write("plain.txt", "x");
  std::filesystem::create_directory(dir.path() / "sub");
  struct Case {
    std::string path;
    int16_t error;
  };
  const Case cases[] = {
      {dir / "missing.txt", err::kFileNotFound},
      {dir / "nodir/missing.txt", err::kPathNotFound},
      {dir / "plain.txt/x", err::kPathNotFound},
      {dir / "sub", err::kPathFileAccess},
      {dir / (std::string(300, 'n') + ".txt"), err::kBadFileName},
  };
  PosixFileSystem fs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const OpenResult opened = fs.OpenForReading(c.path);
    EXPECT_EQ(opened.error, c.error);
    EXPECT_EQ(opened.file, nullptr);
  }
}

TEST(PosixFileSystemTest, ReadsAFileInBlocks) {
  TempDir dir;
  dir.Write("in.txt", std::string("ab\0\x1a\r\ncd", 8));
  PosixFileSystem fs;
  OpenResult opened = fs.OpenForReading(dir / "in.txt");
  ASSERT_EQ(opened.error, 0);
  EXPECT_EQ(ReadAll(*opened.file), std::string("ab\0\x1a\r\ncd", 8));
  EXPECT_EQ(opened.file->Write(AsBytes("x")).error, err::kPathFileAccess);  // EBADF
}

// The names in a directory, sorted.
std::vector<std::string> Names(const TempDir& dir, const std::string& sub = "") {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / sub)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The temporary file beside `name`: ".NAME." and six letters or digits.
bool IsTemporaryOf(const std::string& entry, const std::string& name) {
  const std::string head = "." + name + ".";
  if (entry.size() != head.size() + 6 || entry.rfind(head, 0) != 0) return false;
  return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(head.size()), entry.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The worksheet goes to a new file beside the name, which keeps the old
// bytes until Commit; a replacement that is not committed is removed.
TEST(PosixFileSystemTest, OpenWritesAReplacementBesideTheName) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "not committed");
    TempDir dir;
    dir.Write("ws.wk1", "0123456789");
    ASSERT_EQ(::chmod((dir / "ws.wk1").c_str(), 0640), 0);
    PosixFileSystem fs;
    {
      WorksheetFile::Opened opened = WorksheetFile::Open(fs, dir / "ws.wk1");
      ASSERT_EQ(opened.error, 0);
      EXPECT_FALSE(opened.readOnly);
      const IoResult wrote = opened.file->Write(AsBytes("AB"));
      EXPECT_EQ(wrote.count, 2u);
      EXPECT_EQ(wrote.error, 0);
      EXPECT_EQ(dir.Read("ws.wk1"), "0123456789");
      const std::vector<std::string> during = Names(dir);
      ASSERT_EQ(during.size(), 2u);
      EXPECT_TRUE(IsTemporaryOf(during[0], "ws.wk1")) << during[0];
      EXPECT_EQ(ModeOf(dir / during[0]), 0640u);  // the old file's permission bits
      // The identity is the old file's, for telling whether it is the text file.
      EXPECT_EQ(opened.file->Id(), fs.OpenForReading(dir / "ws.wk1").file->Id());
      if (commit) {
        EXPECT_EQ(opened.file->Close(), 0);
        EXPECT_EQ(opened.file->Commit(), 0);
      }
    }
    EXPECT_EQ(dir.Read("ws.wk1"), commit ? "AB" : "0123456789");
    EXPECT_EQ(ModeOf(dir / "ws.wk1"), 0640u);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"ws.wk1"});
  }
}

TEST(PosixFileSystemTest, OpenMakesANewWorksheetWithTheUmasksMode) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    TempDir dir;
    PosixFileSystem fs;
    const mode_t oldMask = ::umask(mask);
    WorksheetFile::Opened opened = WorksheetFile::Open(fs, dir / "NEW.WK1");
    ::umask(oldMask);
    ASSERT_EQ(opened.error, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "NEW.WK1"));
    EXPECT_EQ(opened.file->Write(AsBytes("xyz")).count, 3u);
    EXPECT_EQ(opened.file->Close(), 0);
    EXPECT_EQ(opened.file->Commit(), 0);
    EXPECT_EQ(dir.Read("NEW.WK1"), "xyz");
    EXPECT_EQ(ModeOf(dir / "NEW.WK1"), 0666u & ~mask);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"NEW.WK1"});
  }
}

// A replacement that cannot take the old file's owner (the process may not
// give a file away) would hand the worksheet to the runner: the finished
// bytes go over the old file's own instead, so that it keeps its owner and
// group, and the system drops set-user-ID and set-group-ID as for any write
// by another user.  Runs as "nobody" on a file of "daemon" (root only).
int ReplaceAnotherUsersFile(const TempDir& dir) {
  PosixFileSystem fs;
  {
    WorksheetFile::Opened opened = WorksheetFile::Open(fs, dir / "ws.wk1");
    if (opened.error != 0) return 20;
    if (opened.file->Write(AsBytes("the new one")).count != 11) return 25;
    if (opened.file->Truncate(11) != 0) return 26;
    if (opened.file->Close() != 0 || opened.file->Commit() != 0) return 21;
  }
  struct stat st {};
  if (::stat((dir / "ws.wk1").c_str(), &st) != 0) return 22;
  if (st.st_uid != 1 || st.st_gid != 1) return 23;
  if ((st.st_mode & 07777) != 0777) return 24;
  if (dir.Read("ws.wk1") != "the new one") return 27;
  if (Names(dir) != std::vector<std::string>{"ws.wk1"}) return 28;
  return 0;
}

TEST(PosixFileSystemTest, OpenDropsSetIdBitsWithTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  TempDir dir;
  dir.Write("ws.wk1", "old");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(::chown((dir / "ws.wk1").c_str(), 1, 1), 0);
  ASSERT_EQ(::chmod((dir / "ws.wk1").c_str(), 06777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(30);
    ::_exit(ReplaceAnotherUsersFile(dir));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 30) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Makes every later fchmod of this process fail with EPERM (a seccomp
// filter), as on a file system that refuses to change modes.  False where
// the filter cannot be set.
bool RefuseFchmod() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0 && ::fchmod(-1, 0) != 0 && errno == EPERM;
}

// A replacement whose permission bits cannot be set is no more open than
// the old file was: until it has them it may be opened by its owner alone
// (a private worksheet never becomes readable by others, not even for a
// moment).  Runs in a child process.
TEST(PosixFileSystemTest, AReplacementIsOnlyTheOwnersUntilItHasTheOldSettings) {
  TempDir dir;
  dir.Write("ws.wk1", "private");
  ASSERT_EQ(::chmod((dir / "ws.wk1").c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::umask(022);
    if (!RefuseFchmod()) ::_exit(30);
    PosixFileSystem fs;
    WorksheetFile::Opened opened = WorksheetFile::Open(fs, dir / "ws.wk1");
    if (opened.error != 0) ::_exit(20);
    if (opened.file->Close() != 0 || opened.file->Commit() != 0) ::_exit(21);
    ::_exit(ModeOf(dir / "ws.wk1") == 0600 ? 0 : 22);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 30) GTEST_SKIP() << "cannot make fchmod fail here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Links are followed to the name the file is finally under: the link stays
// a link and its target gets the worksheet; a dangling link creates its
// target.  A link into a missing directory and a loop end with an error at
// once.
TEST(PosixFileSystemTest, OpenFollowsSymbolicLinks) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "out");
  dir.Write("out/OLD.WK1", "old");
  std::filesystem::create_symlink("out/OLD.WK1", dir.path() / "OLD.WK1");
  std::filesystem::create_symlink("out/NEW.WK1", dir.path() / "NEW.WK1");       // dangling
  std::filesystem::create_symlink("NEW.WK1", dir.path() / "CHAIN.WK1");         // a link to a link
  std::filesystem::create_symlink("nodir/X.WK1", dir.path() / "LOST.WK1");      // into a missing directory
  std::filesystem::create_symlink("LOOP.WK1", dir.path() / "LOOP.WK1");
  PosixFileSystem fs;
  for (const char* name : {"OLD.WK1", "CHAIN.WK1"}) {
    SCOPED_TRACE(name);
    WorksheetFile::Opened opened = WorksheetFile::Open(fs, dir / name);
    ASSERT_EQ(opened.error, 0);
    EXPECT_EQ(opened.file->Write(AsBytes(name)).error, 0);
    EXPECT_EQ(opened.file->Close(), 0);
    EXPECT_EQ(opened.file->Commit(), 0);
  }
  EXPECT_EQ(dir.Read("out/OLD.WK1"), "OLD.WK1");
  EXPECT_EQ(dir.Read("out/NEW.WK1"), "CHAIN.WK1");
  for (const char* link : {"OLD.WK1", "NEW.WK1", "CHAIN.WK1"}) {
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / link)) << link;
  }
  EXPECT_EQ(Names(dir, "out"), (std::vector<std::string>{"NEW.WK1", "OLD.WK1"}));
  EXPECT_EQ(WorksheetFile::Open(fs, dir / "LOST.WK1").error, err::kPathNotFound);
  EXPECT_EQ(WorksheetFile::Open(fs, dir / "LOOP.WK1").error, err::kPathFileAccess);
}

// Where a rename cannot stand for the file, the new bytes go over the old
// ones at Commit: a file with several names (all must see the new
// worksheet); until then the old file is untouched.  A device or a FIFO is
// written through (never cut, and cutting is no error).
TEST(PosixFileSystemTest, OpenWritesOverWhereNoReplacementCanStand) {
  TempDir dir;
  dir.Write("ws.wk1", "0123456789");
  ASSERT_EQ(::link((dir / "ws.wk1").c_str(), (dir / "other").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.wk1").c_str(), 0600), 0);
  PosixFileSystem fs;
  {
    WorksheetFile::Opened opened = WorksheetFile::Open(fs, dir / "ws.wk1");
    ASSERT_EQ(opened.error, 0);
    EXPECT_EQ(opened.file->Way(), WriteWay::kWriteOver);
    EXPECT_EQ(opened.file->Write(AsBytes("AB")).count, 2u);
    EXPECT_EQ(opened.file->Truncate(2), 0);
    EXPECT_EQ(opened.file->Close(), 0);
    EXPECT_EQ(dir.Read("ws.wk1"), "0123456789");
    EXPECT_EQ(opened.file->Commit(), 0);
  }
  EXPECT_EQ(dir.Read("ws.wk1"), "AB");
  EXPECT_EQ(dir.Read("other"), "AB");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"other", "pipe.wk1", "ws.wk1"}));
  // The FIFO's writer waits for a reader.
  const int reader = ::open((dir / "pipe.wk1").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const std::string& device : {std::string("/dev/null"), dir / "pipe.wk1"}) {
    SCOPED_TRACE(device);
    WorksheetFile::Opened opened = WorksheetFile::Open(fs, device);
    ASSERT_EQ(opened.error, 0);
    EXPECT_EQ(opened.file->Write(AsBytes("abc")).count, 3u);
    EXPECT_EQ(opened.file->Truncate(3), 0);
    EXPECT_EQ(opened.file->Close(), 0);
    EXPECT_EQ(opened.file->Commit(), 0);
  }
  ::close(reader);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"other", "pipe.wk1", "ws.wk1"}));
}

// A FIFO's reader that leaves ends the writing with a refusal (75) instead of
// a run that fills the pipe and then waits for ever; a FIFO that may only be
// read opens at once, without a writer, and refuses its first write.  Runs in
// a child process, as "nobody" when root, with an alarm against a hang.
int WriteToAFifo(const TempDir& dir) {
  ::signal(SIGPIPE, SIG_IGN);
  ::alarm(10);
  PosixFileSystem fs;
  const int reader = ::open((dir / "pipe.wk1").c_str(), O_RDONLY | O_NONBLOCK);
  if (reader < 0) return 20;
  WorksheetFile::Opened opened = WorksheetFile::Open(fs, dir / "pipe.wk1");
  if (opened.error != 0) return 21;
  if (opened.file->Write(AsBytes("abc")).count != 3) return 22;
  char got[8] = {};
  if (::read(reader, got, sizeof got) != 3 || std::string(got, 3) != "abc") return 23;
  ::close(reader);
  if (opened.file->Write(AsBytes("def")).error != err::kPathFileAccess) return 24;

  WorksheetFile::Opened readOnly = WorksheetFile::Open(fs, dir / "read-only.wk1");
  if (readOnly.error != 0 || !readOnly.readOnly) return 25;
  if (readOnly.file->Write(AsBytes("abc")).error != err::kPathFileAccess) return 26;
  return 0;
}

TEST(PosixFileSystemTest, OpenWritesAFifoAsItsWriterOnly) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.wk1").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo((dir / "read-only.wk1").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((dir / "pipe.wk1").c_str(), 0666), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(30);
    ::_exit(WriteToAFifo(dir));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 30) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A worksheet that is a mount point of its own (a file bind-mounted over the
// name, as a container's volume) cannot be renamed over (EBUSY): the new
// worksheet is written over it at the end, and the file mounted there gets
// it; until then it keeps its bytes.
TEST(PosixFileSystemTest, OpenWritesAMountedFileOver) {
  TempDir dir;
  dir.Write("source", "0123456789");
  dir.Write("ws.wk1", "");
  if (::mount((dir / "source").c_str(), (dir / "ws.wk1").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount a file here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir / "ws.wk1"};
  PosixFileSystem fs;
  {
    WorksheetFile::Opened opened = WorksheetFile::Open(fs, dir / "ws.wk1");
    ASSERT_EQ(opened.error, 0);
    EXPECT_EQ(opened.file->Way(), WriteWay::kWriteOver);
    EXPECT_EQ(opened.file->Write(AsBytes("AB")).count, 2u);
    EXPECT_EQ(opened.file->Truncate(2), 0);
    EXPECT_EQ(opened.file->Close(), 0);
    EXPECT_EQ(dir.Read("source"), "0123456789");
    EXPECT_EQ(opened.file->Commit(), 0);
  }
  EXPECT_EQ(dir.Read("source"), "AB");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"source", "ws.wk1"}));
}

// In a directory that takes no new file, a worksheet that may be written is
// written in place; a missing one cannot be created (75).  Permissions do
// not bind root: as root the check runs as the unprivileged user "nobody".
int WriteInAClosedDirectory(const TempDir& dir) {
  PosixFileSystem fs;
  WorksheetFile::Opened opened = WorksheetFile::Open(fs, dir / "ws.wk1");
  if (opened.error != 0) return 20;
  if (opened.file->Write(AsBytes("AB")).count != 2) return 21;
  if (dir.Read("ws.wk1") != "AB23456789") return 22;  // in place: the name shows the bytes at once
  if (opened.file->Truncate(2) != 0 || opened.file->Close() != 0 || opened.file->Commit() != 0) return 23;
  if (dir.Read("ws.wk1") != "AB") return 24;
  if (WorksheetFile::Open(fs, dir / "new.wk1").error != err::kPathFileAccess) return 25;
  return 0;
}

TEST(PosixFileSystemTest, OpenWritesInPlaceInADirectoryThatTakesNoNewFile) {
  TempDir dir;
  dir.Write("ws.wk1", "0123456789");
  ASSERT_EQ(::chmod((dir / "ws.wk1").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  int result = 0;
  if (::geteuid() != 0) {
    result = WriteInAClosedDirectory(dir);
  } else {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(30);
      ::_exit(WriteInAClosedDirectory(dir));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    result = WEXITSTATUS(status);
  }
  ::chmod(dir.path().c_str(), 0700);
  if (result == 30) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"ws.wk1"});
}

// A file written over is held by the run that opened it: a second open
// is refused with 70 ("Permission denied", a sharing conflict) before it
// touches the file, and works again once the first is closed.
TEST(PosixFileSystemTest, OpenRefusesASecondWriterOfAFileWrittenOver) {
  TempDir dir;
  dir.Write("ws.wk1", "0123456789");
  ASSERT_EQ(::link((dir / "ws.wk1").c_str(), (dir / "other").c_str()), 0);
  PosixFileSystem fs;
  {
    WorksheetFile::Opened first = WorksheetFile::Open(fs, dir / "ws.wk1");
    ASSERT_EQ(first.error, 0);
    const WorksheetFile::Opened second = WorksheetFile::Open(fs, dir / "other");
    EXPECT_EQ(second.error, err::kPermissionDenied);
    EXPECT_EQ(second.file, nullptr);
    EXPECT_EQ(dir.Read("ws.wk1"), "0123456789");
  }
  EXPECT_EQ(WorksheetFile::Open(fs, dir / "other").error, 0);
}

// The temporary file's name stays within the 255 bytes a name may have,
// whatever the worksheet's own length up to that limit.
TEST(PosixFileSystemTest, OpenTakesANameOfEveryLengthTheSystemTakes) {
  TempDir dir;
  PosixFileSystem fs;
  for (const std::size_t length : {std::size_t{5}, std::size_t{247}, std::size_t{248}, std::size_t{255}}) {
    const std::string name = std::string(length - 4, 'N') + ".WK1";
    SCOPED_TRACE(length);
    {
      WorksheetFile::Opened opened = WorksheetFile::Open(fs, dir / name);
      ASSERT_EQ(opened.error, 0);
      EXPECT_EQ(opened.file->Close(), 0);
      EXPECT_EQ(opened.file->Commit(), 0);
    }
    EXPECT_EQ(Names(dir), std::vector<std::string>{name});
    std::filesystem::remove(dir.path() / name);
  }
}

// A rename that fails is a failing write: 75 here (the name became a
// directory meanwhile); the replacement is removed and the name untouched.
TEST(PosixFileSystemTest, AFailingRenameRemovesTheReplacement) {
  TempDir dir;
  PosixFileSystem fs;
  WorksheetFile::Opened opened = WorksheetFile::Open(fs, dir / "X.WK1");
  ASSERT_EQ(opened.error, 0);
  std::filesystem::create_directory(dir.path() / "X.WK1");
  dir.Write("X.WK1/inside", "");
  EXPECT_EQ(opened.file->Close(), 0);
  EXPECT_EQ(opened.file->Commit(), err::kPathFileAccess);
  opened.file.reset();
  EXPECT_EQ(Names(dir), std::vector<std::string>{"X.WK1"});
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "X.WK1"));
}

TEST(ErrnoMappingTest, CloseAndRenameFailuresAreWriteFailures) {
  EXPECT_EQ(MapCloseErrno(ENOSPC), err::kDiskFull);
  EXPECT_EQ(MapCloseErrno(EDQUOT), err::kDiskFull);
  EXPECT_EQ(MapCloseErrno(EFBIG), err::kDiskFull);
  EXPECT_EQ(MapCloseErrno(EIO), err::kDeviceIoError);
  for (const int other : {EACCES, EPERM, EROFS, EISDIR, EBUSY, EINVAL, ENOENT}) {
    EXPECT_EQ(MapCloseErrno(other), err::kPathFileAccess) << other;
  }
}

TEST(PosixFileSystemTest, OpenFailures) {
  TempDir dir;
  dir.Write("plain", "x");
  std::filesystem::create_directory(dir.path() / "sub.WK1");
  struct Case {
    std::string path;
    int16_t error;
  };
  const Case cases[] = {
      {dir / "nodir/X.WK1", err::kPathNotFound},
      {dir / "plain/X.WK1", err::kPathNotFound},
      {dir / "sub.WK1", err::kPathFileAccess},
      {dir / (std::string(300, 'n') + ".WK1"), err::kBadFileName},
  };
  PosixFileSystem fs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(WorksheetFile::Open(fs, c.path).error, c.error);
  }
}

// A write past a file-size limit comes back short (SIGXFSZ ignored) and is
// reported as such, not as a refusal.  Runs in a child process.
TEST(PosixFileSystemTest, WritePastTheFileSizeLimitIsShort) {
  TempDir dir;
  const std::string path = dir / "big.wk1";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{10, 10};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(10);
    PosixFileSystem fs;
    WorksheetFile::Opened opened = WorksheetFile::Open(fs, path);
    if (opened.error != 0) ::_exit(11);
    const IoResult first = opened.file->Write(AsBytes(std::string(25, 'a')));
    if (first.count != 10 || first.error != 0) ::_exit(12);
    const IoResult second = opened.file->Write(AsBytes("b"));
    if (second.count != 0 || second.error != 0) ::_exit(13);
    opened.file.reset();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Names(dir).empty());  // never committed: nothing left
}

// Room set aside ahead keeps the file's length and bytes; a truncation gives
// the room beyond the new end back.
TEST(PosixFileSystemTest, ReserveKeepsTheLengthAndTruncateGivesTheRoomBack) {
  TempDir dir;
  dir.Write("r.wk1", "abc");
  PosixFileSystem fs;
  Inspection look = fs.Inspect(dir / "r.wk1");
  ASSERT_EQ(look.error, 0);
  File& file = *look.old;
  constexpr uint64_t kRoom = 4 << 20;
  if (!file.Reserve(0, kRoom)) GTEST_SKIP() << "the temporary directory's file system has no reservations";
  struct stat st {};
  ASSERT_EQ(::stat((dir / "r.wk1").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, kRoom);
  EXPECT_EQ(dir.Read("r.wk1"), "abc");
  EXPECT_EQ(file.WriteAt(0, AsBytes("xy")).count, 2u);
  EXPECT_EQ(file.Truncate(2), 0);
  ASSERT_EQ(::stat((dir / "r.wk1").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{1} << 20);
  EXPECT_EQ(dir.Read("r.wk1"), "xy");
}

// No promise where a write could still fail: past the file-size limit, on a
// file opened for reading only, on a device.
TEST(PosixFileSystemTest, ReserveRefusesWhatItCannotPromise) {
  TempDir dir;
  PosixFileSystem fs;
  {
    WorksheetFile::Opened device = WorksheetFile::Open(fs, "/dev/null");
    ASSERT_EQ(device.error, 0);
    EXPECT_FALSE(device.file->Reserve(0, 4096));
  }
  dir.Write("ro.wk1", "keep");
  ::chmod((dir / "ro.wk1").c_str(), 0444);
  if (::geteuid() != 0) {  // root may write anyway
    WorksheetFile::Opened ro = WorksheetFile::Open(fs, dir / "ro.wk1");
    ASSERT_EQ(ro.error, 0);
    ASSERT_TRUE(ro.readOnly);
    EXPECT_FALSE(ro.file->Reserve(0, 10));
  }
  const std::string path = dir / "limited.wk1";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{1000, 1000};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(10);
    WorksheetFile::Opened opened = WorksheetFile::Open(fs, path);
    if (opened.error != 0) ::_exit(11);
    if (opened.file->Reserve(0, 1001)) ::_exit(12);
    if (opened.file->Reserve(500, 501)) ::_exit(13);
    // Within the limit the answer is the file system's: no promise is no fault.
    static_cast<void>(opened.file->Reserve(0, 1000));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Memory that runs out while a worksheet is opened leaves no temporary file
// and no open descriptor: for a new name, a file to be replaced, one written
// in place (held against a second writer while open) and a device.
TEST(PosixFileSystemTest, AnOpenWithoutMemoryLeavesNothingBehind) {
  TempDir dir;
  dir.Write("OLD.WK1", "the old worksheet");
  dir.Write("LINKED.WK1", "written in place");
  ASSERT_EQ(::link((dir / "LINKED.WK1").c_str(), (dir / "SECOND").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", (dir / "NUL.WK1").c_str()), 0);
  const auto openDescriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  for (const std::string name : {"NEW.WK1", "OLD.WK1", "LINKED.WK1", "NUL.WK1"}) {
    testing::ExpectNoTraceOfAnOpenWithoutMemory<PosixFileSystem>(dir, name, openDescriptors);
  }
}

TEST(PosixFileSystemTest, KindAndList) {
  TempDir dir;
  dir.Write("a.txt", "");
  std::filesystem::create_directory(dir.path() / "Sub");
  PosixFileSystem fs;
  EXPECT_EQ(fs.Kind(dir / "a.txt"), EntryKind::kFile);
  EXPECT_EQ(fs.Kind(dir / "Sub"), EntryKind::kDirectory);
  EXPECT_EQ(fs.Kind(dir / "nothing"), EntryKind::kMissing);
  EXPECT_EQ(fs.Kind("/dev/null"), EntryKind::kOther);
  EXPECT_EQ(fs.Kind(""), EntryKind::kDirectory);
  auto names = fs.List(dir.path().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Sub", "a.txt"}));
  EXPECT_TRUE(fs.List(dir / "nothing").empty());
}

}  // namespace
}  // namespace celljet::platform
