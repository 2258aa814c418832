// The Win32 file back end on the real file system (under wine in CI).
#include "system/win32/file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>

#include "core/error_catalogue.h"
#include "tests/support/win32_temp_dir.h"
#include "tests/system/open_under_failing_allocation.h"

namespace celljet::platform {
namespace {

using testing::Win32TempDir;

IoResult WriteText(File& file, std::string_view text) {
  return file.Write(std::as_bytes(std::span(text.data(), text.size())));
}

std::string ReadAll(File& file) {
  std::string all;
  std::byte block[512];
  for (;;) {
    const IoResult r = file.Read(block);
    if (r.count == 0) return all;
    all.append(reinterpret_cast<const char*>(block), r.count);
  }
}

TEST(Win32FileSystem, OpeningTheTextFileFailsWithTheCatalogueNumbers) {
  Win32TempDir dir;
  dir.Write("TEXT.TXT", "abc\r\n");
  std::filesystem::create_directory(dir.path() / "SUB");
  Win32FileSystem fs;
  struct Case {
    std::string path;
    int16_t error;
  };
  const Case cases[] = {
      {dir / "TEXT.TXT", 0},
      {dir / "text.txt", 0},  // names are matched without regard to case
      {dir / "MISSING.TXT", err::kFileNotFound},
      {dir / "NODIR\\TEXT.TXT", err::kPathNotFound},
      {dir / "SUB", err::kPathFileAccess},  // a directory is no text file
      {dir / "A?B.TXT", err::kBadFileName},
      {dir / "A*B.TXT", err::kBadFileName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const OpenResult r = fs.OpenForReading(c.path);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.file != nullptr, c.error == 0);
    if (r.file) {
      EXPECT_EQ(ReadAll(*r.file), "abc\r\n");
    }
  }
}

TEST(Win32FileSystem, TheWorksheetReplacesTheOldFileWholeOnlyAtCommit) {
  Win32TempDir dir;
  dir.Write("OLD.WK1", "the old worksheet, longer than the new one");
  Win32FileSystem fs;
  {
    OpenResult r = fs.OpenOrCreate(dir / "OLD.WK1");
    ASSERT_EQ(r.error, 0);
    ASSERT_FALSE(r.readOnly);
    EXPECT_EQ(WriteText(*r.file, "new").count, 3u);
    // Until the end the name keeps what it held; the new bytes are beside it.
    EXPECT_EQ(dir.Read("OLD.WK1"), "the old worksheet, longer than the new one");
    EXPECT_EQ(dir.Count(), 2u);
    EXPECT_EQ(r.file->Close(), 0);
    EXPECT_EQ(r.file->Commit(), 0);
  }
  EXPECT_EQ(dir.Read("OLD.WK1"), "new");
  EXPECT_EQ(dir.Count(), 1u);

  // A run that ends without Commit leaves the name as it was and no file
  // behind, for an existing worksheet and for a new one.
  {
    OpenResult r = fs.OpenOrCreate(dir / "OLD.WK1");
    ASSERT_EQ(r.error, 0);
    WriteText(*r.file, "abandoned");
    OpenResult fresh = fs.OpenOrCreate(dir / "NEW.WK1");
    ASSERT_EQ(fresh.error, 0);
    WriteText(*fresh.file, "abandoned");
  }
  EXPECT_EQ(dir.Read("OLD.WK1"), "new");
  EXPECT_FALSE(dir.Exists("NEW.WK1"));
  EXPECT_EQ(dir.Count(), 1u);
}

// The temporary file's name stays within the 255 characters a name may
// have, whatever the worksheet's own length up to that limit.
TEST(Win32FileSystem, ANameOfEveryLengthTheSystemTakesIsWritten) {
  Win32TempDir dir;
  Win32FileSystem fs;
  for (const std::size_t length : {std::size_t{5}, std::size_t{247}, std::size_t{248}, std::size_t{255}}) {
    const std::string name = std::string(length - 4, 'N') + ".WK1";
    SCOPED_TRACE(length);
    {
      OpenResult r = fs.OpenOrCreate(dir / name);
      ASSERT_EQ(r.error, 0);
      EXPECT_EQ(r.file->Close(), 0);
      EXPECT_EQ(r.file->Commit(), 0);
    }
    EXPECT_TRUE(dir.Exists(name));
    EXPECT_EQ(dir.Count(), 1u);
    std::filesystem::remove(dir.path() / name);
  }
}

TEST(Win32FileSystem, ASecondWriterOfTheSameWorksheetMeetsASharingViolation) {
  Win32TempDir dir;
  dir.Write("HELD.WK1", "as it was");
  Win32FileSystem fs;
  OpenResult first = fs.OpenOrCreate(dir / "HELD.WK1");
  ASSERT_EQ(first.error, 0);
  const OpenResult second = fs.OpenOrCreate(dir / "held.wk1");
  EXPECT_EQ(second.error, err::kPermissionDenied);
  EXPECT_EQ(second.file, nullptr);
  // Readers may share it: a text file of that name opens.
  EXPECT_EQ(fs.OpenForReading(dir / "HELD.WK1").error, 0);
  first.file.reset();
  EXPECT_EQ(dir.Read("HELD.WK1"), "as it was");
  EXPECT_EQ(fs.OpenOrCreate(dir / "HELD.WK1").error, 0);

  // A program that keeps the worksheet open for writing keeps the run out too.
  const HANDLE other = ::CreateFileW((dir.path() / "HELD.WK1").c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fs.OpenOrCreate(dir / "HELD.WK1").error, err::kPermissionDenied);
  ::CloseHandle(other);
}

TEST(Win32FileSystem, ANewNameIsTakenOnlyIfItStillHoldsNothing) {
  Win32TempDir dir;
  Win32FileSystem fs;
  OpenResult first = fs.OpenOrCreate(dir / "NEW.WK1");
  OpenResult second = fs.OpenOrCreate(dir / "NEW.WK1");
  ASSERT_EQ(first.error, 0);
  ASSERT_EQ(second.error, 0);  // nothing to hold yet
  WriteText(*first.file, "first");
  WriteText(*second.file, "second");
  EXPECT_EQ(second.file->Close(), 0);
  EXPECT_EQ(second.file->Commit(), 0);
  EXPECT_EQ(first.file->Close(), 0);
  EXPECT_EQ(first.file->Commit(), err::kPermissionDenied);
  first.file.reset();
  second.file.reset();
  EXPECT_EQ(dir.Read("NEW.WK1"), "second");
  EXPECT_EQ(dir.Count(), 1u);
}

TEST(Win32FileSystem, AReadOnlyWorksheetIsOpenedForReadingAndRefusesItsFirstWrite) {
  Win32TempDir dir;
  dir.Write("RO.WK1", "keep");
  ASSERT_TRUE(::SetFileAttributesW((dir.path() / "RO.WK1").c_str(), FILE_ATTRIBUTE_READONLY));
  Win32FileSystem fs;
  {
    OpenResult r = fs.OpenOrCreate(dir / "RO.WK1");
    ASSERT_EQ(r.error, 0);
    EXPECT_TRUE(r.readOnly);
    EXPECT_EQ(WriteText(*r.file, "x").error, err::kPathFileAccess);
  }
  EXPECT_EQ(dir.Read("RO.WK1"), "keep");
  // A directory under the worksheet's name cannot be written at all.
  std::filesystem::create_directory(dir.path() / "DIR.WK1");
  EXPECT_EQ(fs.OpenOrCreate(dir / "DIR.WK1").error, err::kPathFileAccess);
  EXPECT_EQ(fs.OpenOrCreate(dir / "NODIR\\X.WK1").error, err::kPathNotFound);
  EXPECT_EQ(fs.OpenOrCreate(dir / "A|B.WK1").error, err::kBadFileName);
}

TEST(Win32FileSystem, AFileWithSeveralNamesIsWrittenInPlace) {
  Win32TempDir dir;
  dir.Write("ONE.WK1", "0123456789");
  if (!::CreateHardLinkW((dir.path() / "TWO.WK1").c_str(), (dir.path() / "ONE.WK1").c_str(), nullptr)) {
    GTEST_SKIP() << "no hard links here";
  }
  Win32FileSystem fs;
  {
    OpenResult r = fs.OpenOrCreate(dir / "ONE.WK1");
    ASSERT_EQ(r.error, 0);
    WriteText(*r.file, "abc");
    EXPECT_EQ(r.file->Truncate(3), 0);
    EXPECT_EQ(r.file->Close(), 0);
    EXPECT_EQ(r.file->Commit(), 0);
  }
  EXPECT_EQ(dir.Read("ONE.WK1"), "abc");
  EXPECT_EQ(dir.Read("TWO.WK1"), "abc");
}

// Memory that runs out while a worksheet is opened leaves no temporary file
// and no open handle (one would keep the next open out with a sharing
// conflict): for a new name, a file to be replaced and one written in place.
TEST(Win32FileSystem, AnOpenWithoutMemoryLeavesNothingBehind) {
  Win32TempDir dir;
  dir.Write("OLD.WK1", "the old worksheet");
  dir.Write("LINKED.WK1", "written in place");
  const bool linked = ::CreateHardLinkW((dir.path() / "SECOND").c_str(), (dir.path() / "LINKED.WK1").c_str(), nullptr);
  const auto openHandles = [] {
    DWORD count = 0;
    return ::GetProcessHandleCount(::GetCurrentProcess(), &count) ? static_cast<long>(count) : -1L;
  };
  for (const std::string name : {"NEW.WK1", "OLD.WK1", "LINKED.WK1"}) {
    if (name == "LINKED.WK1" && !linked) continue;
    testing::ExpectNoTraceOfAnOpenWithoutMemory<Win32FileSystem>(dir, name, openHandles);
  }
}

TEST(Win32FileSystem, TheSameFileUnderTwoNamesHasOneIdentity) {
  Win32TempDir dir;
  dir.Write("SAME.WK1", "x");
  Win32FileSystem fs;
  const OpenResult text = fs.OpenForReading(dir / "same.wk1");
  ASSERT_EQ(text.error, 0);
  const OpenResult sheet = fs.OpenOrCreate(dir / "SAME.WK1");
  ASSERT_EQ(sheet.error, 0);
  EXPECT_EQ(text.file->Id(), sheet.file->Id());
  dir.Write("OTHER.TXT", "y");
  EXPECT_NE(fs.OpenForReading(dir / "OTHER.TXT").file->Id(), sheet.file->Id());
}

TEST(Win32FileSystem, NamesAreTheOemCodePagesBytes) {
  // Every byte of the OEM code page (437 or 850 on the machines meant) is a
  // character of its own and comes back as the same byte.
  std::string all;
  for (int b = 32; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(OemFromWide(WideFromOem(all)), all);
  const UINT page = ::GetOEMCP();
  if (page == 437 || page == 850) {
    EXPECT_EQ(WideFromOem("\x81\x84\x94"), L"\u00FC\u00E4\u00F6");
    Win32TempDir dir;
    Win32FileSystem fs;
    OpenResult r = fs.OpenOrCreate(dir / "\x81\x42\x45R.WK1");
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.file->Close(), 0);
    EXPECT_EQ(r.file->Commit(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / L"\u00FC" L"BER.WK1"));
  }
}

}  // namespace
}  // namespace celljet::platform
