// The record writer on real files: short writes from a file-size limit, a
// worksheet that may only be read, an old worksheet replaced whole, and the
// cut of a stale tail where the worksheet is written over an old file.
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

#include "platform/worksheet_file.h"
#include "system/posix/file_system.h"
#include "worksheet/record_writer.h"
#include "writer_test_support.h"

namespace celljet::worksheet {
namespace {

using testing::Bytes;

class PosixWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "celljet-ws-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const char* name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // The names in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir_;
};

// BOF, then the label "XY" in column 0 with its width record.
const std::string kSample = Bytes({0x00, 0x00, 0x02, 0x00, 0x06, 0x04,                         //
                                   0x0F, 0x00, 0x09, 0x00, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x27,  //
                                   0x58, 0x59, 0x00,                                            //
                                   0x08, 0x00, 0x03, 0x00, 0x00, 0x00, 0x06});

void WriteSample(RecordWriter& writer) {
  std::string text = "XY";
  writer.WriteBof();
  writer.WriteLabelCell(0, 0, 6, text);
}

// In a child process whose files may not grow past `limit` bytes (SIGXFSZ
// ignored, so the writes come back short): writes the sample and reports
// through the exit status whether the flush raised 61 at `site`, closed the
// file and refused the next write with 52.
int ChildWithSizeLimit(const std::string& path, rlim_t limit, ErrorSite site) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit rl{limit, limit};
  if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return 10;
  platform::PosixFileSystem fs;
  auto opened = platform::WorksheetFile::Open(fs, path);
  if (opened.error != 0) return 11;
  WidthWritten widths{};
  RecordWriter writer(std::move(opened.file), opened.readOnly, widths);
  WriteSample(writer);
  const auto raised = celljet::test_support::Raised([&] { writer.Flush(); });
  if (!raised || raised->number != err::kDiskFull) return 12;
  if (raised->site != site) return 13;
  if (writer.IsOpen()) return 14;
  const auto after = celljet::test_support::Raised([&] { writer.WriteEof(); });
  if (!after || after->number != err::kBadFileNameOrNumber || after->site != sites::kEofWord1) return 15;
  writer.Close();
  return 0;
}

// A short write closes the worksheet; nothing unfinished takes its name, so
// the name keeps the old worksheet (or stays free) and no file is left.
TEST_F(PosixWriterTest, FileSizeLimitGivesAShortWrite) {
  struct Case {
    rlim_t limit;
    ErrorSite site;
  };
  const Case cases[] = {
      {0, sites::kBofWord1},  {1, sites::kBofWord1},     {5, sites::kBofWord3},
      {8, sites::kLabelLength}, {17, sites::kLabelText}, {19, sites::kColwType},
      {25, sites::kColwWidth},
  };
  const std::string path = Path("LIMIT.WK1");
  for (const bool oldFile : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("limit " + std::to_string(c.limit) + (oldFile ? ", over an old worksheet" : ""));
      std::filesystem::remove(path);
      if (oldFile) Write(path, "the old worksheet");
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) ::_exit(ChildWithSizeLimit(path, c.limit, c.site));
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(std::filesystem::exists(path), oldFile);
      if (oldFile) {
        EXPECT_EQ(Read(path), "the old worksheet");
      }
      EXPECT_EQ(Names().size(), oldFile ? 1u : 0u);
    }
  }
}

// The bytes go to a new file beside the old worksheet, which the name keeps
// until Close has finished the new one.
TEST_F(PosixWriterTest, CloseReplacesAnOldWorksheetWhole) {
  const std::string path = Path("OLD.WK1");
  Write(path, std::string(1000, 'z'));
  platform::PosixFileSystem fs;
  auto opened = platform::WorksheetFile::Open(fs, path);
  ASSERT_EQ(opened.error, 0);
  WidthWritten widths{};
  RecordWriter writer(std::move(opened.file), opened.readOnly, widths);
  WriteSample(writer);
  writer.Flush();
  EXPECT_EQ(Read(path), std::string(1000, 'z'));
  const std::vector<std::string> during = Names();
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(during[0].rfind(".OLD.WK1.", 0), 0u) << during[0];
  EXPECT_EQ(during[0].size(), std::string(".OLD.WK1.").size() + 6);
  writer.WriteEof();
  writer.Close();
  EXPECT_EQ(Read(path), kSample + Bytes({0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Names(), std::vector<std::string>{"OLD.WK1"});
}

// Every name of a file with several must see the new worksheet: the file
// keeps the old bytes until Close writes the finished worksheet over them,
// cut after its end.
TEST_F(PosixWriterTest, CloseWritesOverAFileWithSeveralNamesAndCutsItsTail) {
  const std::string path = Path("OLD.WK1");
  Write(path, std::string(1000, 'z'));
  ASSERT_EQ(::link(path.c_str(), Path("OTHER").c_str()), 0);
  platform::PosixFileSystem fs;
  auto opened = platform::WorksheetFile::Open(fs, path);
  ASSERT_EQ(opened.error, 0);
  WidthWritten widths{};
  RecordWriter writer(std::move(opened.file), opened.readOnly, widths);
  WriteSample(writer);
  writer.Flush();
  EXPECT_EQ(Read(path), std::string(1000, 'z'));
  writer.WriteEof();
  writer.Close();
  EXPECT_EQ(Read(path), kSample + Bytes({0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Read(Path("OTHER")), Read(path));
  EXPECT_EQ(Names(), (std::vector<std::string>{"OLD.WK1", "OTHER"}));
}

// Opens the read-only `path` and checks that the first write raises 75 at
// the BOF site, the file stays open and Close raises 75 as well; returns 0
// when all held.
int ReadOnlyCheck(const std::string& path) {
  platform::PosixFileSystem fs;
  auto opened = platform::WorksheetFile::Open(fs, path);
  if (opened.error != 0) return 20;
  if (!opened.readOnly) return 21;
  WidthWritten widths{};
  RecordWriter writer(std::move(opened.file), opened.readOnly, widths);
  writer.WriteBof();
  const auto first = celljet::test_support::Raised([&] { writer.Flush(); });
  if (!first || first->number != err::kPathFileAccess || first->site != sites::kBofWord1) return 22;
  if (!writer.IsOpen()) return 23;
  writer.WriteEof();
  const auto atClose = celljet::test_support::Raised([&] { writer.Close(); });
  if (!atClose || atClose->number != err::kPathFileAccess || atClose->site != sites::kEofWord1) return 24;
  return 0;
}

TEST_F(PosixWriterTest, ReadOnlyWorksheetRaises75AndKeepsItsBytes) {
  const std::string path = Path("RO.WK1");
  Write(path, "keep me");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(ReadOnlyCheck(path), 0);
  } else {
    // Permissions do not bind root: check as the unprivileged user "nobody".
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(30);
      ::_exit(ReadOnlyCheck(path));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 30) GTEST_SKIP() << "cannot switch to an unprivileged user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(Read(path), "keep me");
}

}  // namespace
}  // namespace celljet::worksheet
