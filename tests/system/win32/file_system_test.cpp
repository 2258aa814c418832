// The Win32 file back end on the real file system (under wine in CI).
#include "system/win32/file_system.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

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

// A program that holds the worksheet open, even only to read it, keeps the
// rename at the end from replacing it: the run is refused at the open, before
// it converts anything, whatever the holder shares.
TEST(Win32FileSystem, AWorksheetThatAnyoneHoldsOpenIsRefusedAtTheOpen) {
  struct Case {
    const char* holder;
    DWORD access;
    DWORD share;
  };
  const Case cases[] = {
      {"a writer sharing reading", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ},
      {"a reader sharing reading and writing", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
      {"a reader sharing everything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    Win32TempDir dir;
    dir.Write("HELD.WK1", "as it was");
    const HANDLE other = ::CreateFileW((dir.path() / "HELD.WK1").c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    Win32FileSystem fs;
    const OpenResult r = fs.OpenOrCreate(dir / "HELD.WK1");
    EXPECT_EQ(r.error, err::kPermissionDenied);
    EXPECT_EQ(r.file, nullptr);
    ::CloseHandle(other);
    EXPECT_EQ(dir.Read("HELD.WK1"), "as it was");
    EXPECT_EQ(dir.Count(), 1u);
    // Let go, it is replaced.
    OpenResult again = fs.OpenOrCreate(dir / "HELD.WK1");
    ASSERT_EQ(again.error, 0);
    EXPECT_EQ(again.file->Close(), 0);
    EXPECT_EQ(again.file->Commit(), 0);
    EXPECT_EQ(dir.Read("HELD.WK1"), "");
  }
}

// The temporary files of runs that were killed are removed by the next run
// on the same worksheet; a file that is held open (a run still going), a
// name that is not one of them, another worksheet's stay.
TEST(Win32FileSystem, TheNextRunRemovesTheTemporaryFilesOfKilledRuns) {
  Win32TempDir dir;
  dir.Write("T.WK1", "old");
  const std::vector<std::string> stay = {".T.WK1.HELD00", ".T.WK1.ABC12", ".T.WK1.ABC12-", ".U.WK1.ABC123",
                                         "T.WK1.ABC123"};
  for (const std::string& name : stay) dir.Write(name, "stays");
  dir.Write(".T.WK1.ABC123", "left by a killed run");
  dir.Write(".t.wk1.xyz789", "left by a killed run");
  const HANDLE running = ::CreateFileW((dir.path() / ".T.WK1.HELD00").c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);
  Win32FileSystem fs;
  {
    OpenResult r = fs.OpenOrCreate(dir / "T.WK1");
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(WriteText(*r.file, "new").count, 3u);
    EXPECT_EQ(r.file->Close(), 0);
    EXPECT_EQ(r.file->Commit(), 0);
  }
  ::CloseHandle(running);
  EXPECT_EQ(dir.Read("T.WK1"), "new");
  EXPECT_FALSE(dir.Exists(".T.WK1.ABC123"));
  EXPECT_FALSE(dir.Exists(".t.wk1.xyz789"));
  for (const std::string& name : stay) EXPECT_EQ(dir.Read(name), "stays") << name;
  EXPECT_EQ(dir.Count(), 1 + stay.size());
}

// A device has no identity of its own on the disk: the text file NUL and
// the worksheet NUL.WK1 (the same device) are not one file to be refused.
TEST(Win32FileSystem, TwoDevicesAreNeverTheSameFile) {
  Win32FileSystem fs;
  const OpenResult text = fs.OpenForReading("NUL");
  ASSERT_EQ(text.error, 0);
  const OpenResult sheet = fs.OpenOrCreate("NUL.WK1");
  ASSERT_EQ(sheet.error, 0);
  EXPECT_NE(text.file->Id(), sheet.file->Id());
  EXPECT_NE(fs.OpenForReading("NUL").file->Id(), text.file->Id());
}

// The access list of a file, as text.
std::wstring AccessListOf(const std::filesystem::path& path) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"(none)";
  }
  LPWSTR text = nullptr;
  std::wstring shown = L"(none)";
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
    shown = text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return shown;
}

// The replacement keeps the old worksheet's hidden and system marks and its
// access list: no one reaches the new worksheet whom the old one kept out.
TEST(Win32FileSystem, AReplacementKeepsTheAttributesAndTheAccessList) {
  Win32TempDir dir;
  dir.Write("KEPT.WK1", "old");
  dir.Write("NEW.TXT", "");
  const std::filesystem::path kept = dir.path() / "KEPT.WK1";
  // The owner's alone.
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD size = 0;
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
  ::CloseHandle(token);
  LPWSTR sid = nullptr;
  ASSERT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid));
  const std::wstring ownersAlone = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
  ::LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(ownersAlone.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL list = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted));
  std::wstring name = kept.wstring();
  ASSERT_EQ(::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    list, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  ::LocalFree(descriptor);
  const std::wstring before = AccessListOf(kept);
  // Wine keeps no access list of a file: there only the attributes are seen.
  const bool lists = before != AccessListOf(dir.path() / "NEW.TXT");
  if (!lists) std::printf("[ note     ] access lists are not kept by this system: only the attributes checked\n");
  ASSERT_TRUE(::SetFileAttributesW(kept.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

  Win32FileSystem fs;
  {
    OpenResult r = fs.OpenOrCreate(dir / "KEPT.WK1");
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(WriteText(*r.file, "new").count, 3u);
    EXPECT_EQ(r.file->Close(), 0);
    EXPECT_EQ(r.file->Commit(), 0);
  }
  EXPECT_EQ(dir.Read("KEPT.WK1"), "new");
  const DWORD attributes = ::GetFileAttributesW(kept.c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
  if (lists) {
    EXPECT_EQ(AccessListOf(kept), before);
  }
  EXPECT_EQ(dir.Count(), 2u);
}

// A name with a character that the OEM code page lacks becomes '?', which
// no file name may hold, never a look-alike that names another file ("a"
// for "\u0101"); a directory's names that the code page cannot spell are
// left out of its list.
TEST(Win32FileSystem, ACharacterTheCodePageLacksIsNoLookAlike) {
  const UINT page = ::GetOEMCP();
  if (page != 437 && page != 850) GTEST_SKIP() << "code page " << page;
  struct Case {
    const wchar_t* wide;
    std::string oem;
    bool exact;
  };
  const Case cases[] = {
      {L"\u0101.txt", "?.txt", false},
      {L"\u0141\u00F3d\u017A.txt", "?\xA2" "d?.txt", false},
      {L"\u20AC.txt", "?.txt", false},
      {L"\u00FC" L"ber.txt", "\x81" "ber.txt", true},
      {L"plain.txt", "plain.txt", true},
  };
  for (const Case& c : cases) {
    bool exact = !c.exact;
    EXPECT_EQ(OemFromWide(c.wide, &exact), c.oem);
    EXPECT_EQ(exact, c.exact);
  }
  Win32TempDir dir;
  dir.Write("a.txt", "WRONG 1\r\n");
  std::ofstream(dir.path() / L"\u0101.txt", std::ios::binary) << "RIGHT 2\r\n";
  Win32FileSystem fs;
  EXPECT_EQ(fs.List(dir.path().string()), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(fs.OpenForReading(dir / OemFromWide(L"\u0101.txt")).error, err::kBadFileName);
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
