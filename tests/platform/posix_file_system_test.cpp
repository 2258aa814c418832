/*
 * Checks how errno values map to catalogue numbers, then drives PosixFileSystem against real files
 * in temporary directories. A typical test opens a path, looks at the error before it touches the
 * returned File, works through that handle and confirms the effect from outside with dir.Read or
 * stat. Two tests lower RLIMIT_FSIZE, which holds for a whole process, so they do it in a forked
 * child. The child answers through its exit status, because a gtest failure recorded there would
 * stay in the child's copy of memory.
 */
#include "platform/posix_file_system.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "core/error_catalogue.h"
#include "tests/support/temp_dir.h"

namespace celljet::platform {
namespace {

using testing::TempDir;

// The span only borrows the string's bytes. A temporary argument lives until the end of the full
// expression, so passing the result straight to Write works, but keeping it in a variable would
// leave it dangling.
std::span<const std::byte> AsBytes(const std::string& s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

// The small default block forces several reads: the 8 bytes of in.txt need at least three calls
// with data, then one that returns 0 for the end of the file.
std::string ReadAll(File& file, std::size_t block = 3) {
  std::string out;
  std::vector<std::byte> buffer(block);
  for (;;) {
    const IoResult got = file.Read(buffer);
    EXPECT_EQ(got.error, 0);
    // EXPECT_EQ does not stop the function, so a read error has to end the loop here too.
    if (got.count == 0 || got.error != 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), got.count);
  }
}

TEST(ErrnoMappingTest, Table) {
  struct Case {
    int error;
    // The first two numbers are what MapOpenErrno gives with true and with false, the third is
    // MapIoErrno's. ENOENT differs in all three: 53, 76 and 75. Opening a worksheet creates a
    // missing file, so there ENOENT points to the directory.
    int16_t textFile;
    int16_t worksheet;
    int16_t io;
  };
  const Case cases[] = {
      {ENOENT, 53, 76, 75},      {ENOTDIR, 76, 76, 76},  {EACCES, 75, 75, 75}, {EPERM, 75, 75, 75},
      {EISDIR, 75, 75, 75},      {EROFS, 70, 70, 70},    {EAGAIN, 70, 70, 70}, {EWOULDBLOCK, 70, 70, 70},
      {ETXTBSY, 70, 70, 70},     {EBUSY, 70, 70, 70},    {ENAMETOOLONG, 64, 64, 64},
      {ENOSPC, 61, 61, 61},      {EFBIG, 61, 61, 61},    {EDQUOT, 61, 61, 61}, {EIO, 57, 57, 57},
      {ENXIO, 68, 68, 68},       {ENODEV, 68, 68, 68},   {ELOOP, 53, 75, 75},  {EINVAL, 53, 75, 75},
      {EMFILE, 53, 75, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(MapOpenErrno(c.error, true), c.textFile);
    EXPECT_EQ(MapOpenErrno(c.error, false), c.worksheet);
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
  // Using plain.txt as a directory counts as a bad path, not as a missing file. POSIX lets a
  // directory be opened for reading, so refusing "sub" takes more than a plain read-only open. The
  // last name has 304 characters, over the usual limit of 255.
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
    // A failed open hands back no File, so callers must check the error before using the pointer.
    EXPECT_EQ(opened.file, nullptr);
  }
}

TEST(PosixFileSystemTest, ReadsAFileInBlocks) {
  TempDir dir;
  // The explicit length of 8 is needed because the literal holds a NUL; without it the string
  // would end after "ab". NUL, Ctrl-Z and CR LF must all come back unchanged.
  dir.Write("in.txt", std::string("ab\0\x1a\r\ncd", 8));
  PosixFileSystem fs;
  OpenResult opened = fs.OpenForReading(dir / "in.txt");
  ASSERT_EQ(opened.error, 0);
  // The flag stays false although this handle cannot write. It is set when OpenOrCreate gets a
  // file it may only read, as with ro.wk1 below.
  EXPECT_FALSE(opened.readOnly);
  EXPECT_EQ(ReadAll(*opened.file), std::string("ab\0\x1a\r\ncd", 8));
  EXPECT_EQ(opened.file->Write(AsBytes("x")).error, err::kPathFileAccess);  // EBADF
}

TEST(PosixFileSystemTest, OpenOrCreateKeepsAnExistingFileAndWritesFromTheStart) {
  TempDir dir;
  dir.Write("ws.wk1", "0123456789");
  PosixFileSystem fs;
  OpenResult opened = fs.OpenOrCreate(dir / "ws.wk1");
  ASSERT_EQ(opened.error, 0);
  EXPECT_FALSE(opened.readOnly);
  EXPECT_EQ(dir.Read("ws.wk1"), "0123456789");
  // Opening neither shortens the file nor moves to its end, so two bytes replace "01" and the old
  // tail stays until Truncate(2) cuts it.
  const IoResult wrote = opened.file->Write(AsBytes("AB"));
  EXPECT_EQ(wrote.count, 2u);
  EXPECT_EQ(wrote.error, 0);
  EXPECT_EQ(dir.Read("ws.wk1"), "AB23456789");
  EXPECT_EQ(opened.file->Truncate(2), 0);
  EXPECT_EQ(dir.Read("ws.wk1"), "AB");
}

TEST(PosixFileSystemTest, OpenOrCreateCreatesAMissingFile) {
  TempDir dir;
  PosixFileSystem fs;
  // The mask belongs to the whole process. Fixing it at 022 makes the mode expected below
  // independent of the environment, and it is put back before the first ASSERT, which could leave
  // the test early.
  const mode_t oldMask = ::umask(022);
  OpenResult opened = fs.OpenOrCreate(dir / "NEW.WK1");
  ::umask(oldMask);
  ASSERT_EQ(opened.error, 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "NEW.WK1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(opened.file->Write(AsBytes("xyz")).count, 3u);
  EXPECT_EQ(dir.Read("NEW.WK1"), "xyz");
  // The same file under both names.
  OpenResult again = fs.OpenForReading(dir / "./NEW.WK1");
  ASSERT_EQ(again.error, 0);
  // The two paths differ as text, so Id must identify the file itself and not the name it was
  // opened by.
  EXPECT_EQ(again.file->Id(), opened.file->Id());
}

TEST(PosixFileSystemTest, OpenOrCreateFailures) {
  TempDir dir;
  dir.Write("plain", "x");
  std::filesystem::create_directory(dir.path() / "sub.WK1");
  struct Case {
    std::string path;
    int16_t error;
  };
  // A missing file is no failure here, but a missing directory is: only the last part of the path
  // gets created.
  const Case cases[] = {
      {dir / "nodir/X.WK1", err::kPathNotFound},
      {dir / "plain/X.WK1", err::kPathNotFound},
      {dir / "sub.WK1", err::kPathFileAccess},
      {dir / (std::string(300, 'n') + ".WK1"), err::kBadFileName},
  };
  PosixFileSystem fs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fs.OpenOrCreate(c.path).error, c.error);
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
    // Both the soft and the hard limit drop to 10 bytes, and an unprivileged process cannot raise
    // the hard one again.
    const rlimit rl{10, 10};
    // Each step has its own exit code, which shows the parent where the child stopped. _exit also
    // skips destructors, so the child's copy of dir does not run its own.
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(10);
    PosixFileSystem fs;
    OpenResult opened = fs.OpenOrCreate(path);
    if (opened.error != 0) ::_exit(11);
    // Of 25 bytes only 10 fit, so the count is 10 with no error. The next write starts at the
    // limit and gives count 0, again with error 0: callers must compare the count, not just test
    // the error.
    const IoResult first = opened.file->Write(AsBytes(std::string(25, 'a')));
    if (first.count != 10 || first.error != 0) ::_exit(12);
    const IoResult second = opened.file->Write(AsBytes("b"));
    if (second.count != 0 || second.error != 0) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.Read("big.wk1"), std::string(10, 'a'));
}

// Room set aside ahead keeps the file's length and bytes; a truncation gives
// the room beyond the new end back.
TEST(PosixFileSystemTest, ReserveKeepsTheLengthAndTruncateGivesTheRoomBack) {
  TempDir dir;
  dir.Write("r.wk1", "abc");
  PosixFileSystem fs;
  OpenResult opened = fs.OpenOrCreate(dir / "r.wk1");
  ASSERT_EQ(opened.error, 0);
  constexpr uint64_t kRoom = 4 << 20;
  if (!opened.file->Reserve(0, kRoom)) GTEST_SKIP() << "the temporary directory's file system has no reservations";
  struct stat st {};
  ASSERT_EQ(::stat((dir / "r.wk1").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3);
  // st_blocks counts units of 512 bytes, so 4 MiB must show as at least 8192 blocks while st_size
  // stays 3.
  EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, kRoom);
  EXPECT_EQ(dir.Read("r.wk1"), "abc");
  EXPECT_EQ(opened.file->Write(AsBytes("xy")).count, 2u);
  EXPECT_EQ(opened.file->Truncate(2), 0);
  ASSERT_EQ(::stat((dir / "r.wk1").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2);
  // The bound of 1 MiB is far below the 4 MiB reserved, yet leaves slack for the file system's own
  // block size.
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{1} << 20);
  EXPECT_EQ(dir.Read("r.wk1"), "xy");
}

// No promise where a write could still fail: past the file-size limit, on a
// file opened for reading only, on a device.
TEST(PosixFileSystemTest, ReserveRefusesWhatItCannotPromise) {
  TempDir dir;
  PosixFileSystem fs;
  {
    OpenResult device = fs.OpenOrCreate("/dev/null");
    ASSERT_EQ(device.error, 0);
    EXPECT_FALSE(device.file->Reserve(0, 4096));
  }
  dir.Write("ro.wk1", "keep");
  ::chmod((dir / "ro.wk1").c_str(), 0444);
  if (::geteuid() != 0) {  // root may write anyway
    // Without write permission the open still succeeds, with error 0 and readOnly set, so the
    // error alone does not tell a caller that it can write.
    OpenResult ro = fs.OpenOrCreate(dir / "ro.wk1");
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
    OpenResult opened = fs.OpenOrCreate(path);
    if (opened.error != 0) ::_exit(11);
    if (opened.file->Reserve(0, 1001)) ::_exit(12);
    // The length of 501 is within the limit of 1000, but the range ends at 500 + 501 = 1001, so
    // the offset has to count as well.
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
  // Directory order is unspecified, hence the sort. It compares bytes, which puts "Sub" before
  // "a.txt".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Sub", "a.txt"}));
  // A missing directory lists like an empty one; Kind is what tells them apart.
  EXPECT_TRUE(fs.List(dir / "nothing").empty());
}

}  // namespace
}  // namespace celljet::platform
