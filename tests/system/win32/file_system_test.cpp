// The Win32 file back end on the real file system (under wine in CI).
#include "system/win32/file_system.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "core/error_catalogue.h"
#include "platform/worksheet_file.h"
#include "tests/support/win32_temp_dir.h"
#include "tests/system/open_under_failing_allocation.h"

namespace celljet::platform {
namespace {

using testing::Win32TempDir;

std::span<const std::byte> Bytes(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

IoResult WriteText(File& file, std::string_view text) { return file.Write(Bytes(text)); }
IoResult WriteText(WorksheetFile& file, std::string_view text) { return file.Write(Bytes(text)); }

// The worksheet `path` opened, written with `text` and put under its name.
int16_t Convert(FileSystem& fs, const std::string& path, std::string_view text) {
  WorksheetFile::Opened r = WorksheetFile::Open(fs, path);
  if (r.error != 0) return r.error;
  if (const IoResult wrote = WriteText(*r.file, text); wrote.error != 0) return wrote.error;
  return r.file->Commit();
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
    std::string text = "abc\r\n";
  };
  const Case cases[] = {
      {dir / "TEXT.TXT", 0},
      {dir / "text.txt", 0},  // names are matched without regard to case
      {dir / "MISSING.TXT", err::kFileNotFound},
      {dir / "NODIR\\TEXT.TXT", err::kPathNotFound},
      {dir / "SUB", err::kPathFileAccess},  // a directory is no text file
      {dir / "A?B.TXT", err::kBadFileName},
      {dir / "A*B.TXT", err::kBadFileName},
      // A device that a read would wait on for ever is refused; NUL is empty.
      {"NUL", 0, ""},
      {"CON", err::kPathFileAccess},
      {"AUX", err::kPathFileAccess},
      {"COM1", err::kPathFileAccess},
      {"LPT1", err::kPathFileAccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const OpenResult r = fs.OpenForReading(c.path);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.file != nullptr, c.error == 0);
    if (r.file) {
      EXPECT_EQ(ReadAll(*r.file), c.text);
    }
  }
  // Where the system takes "aux.txt" for AUX (up to Windows 10, and wine),
  // it is the device, refused; elsewhere a file like any other.
  dir.Write("aux.txt", "abc\r\n");
  dir.Write("com1.txt", "abc\r\n");
  for (const char* name : {"aux.txt", "com1.txt"}) {
    SCOPED_TRACE(name);
    wchar_t full[MAX_PATH];
    const std::wstring wide = (dir.path() / name).wstring();
    const bool device = ::GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr) > 0 &&
                        std::wstring_view(full).starts_with(L"\\\\.\\");
    const OpenResult r = fs.OpenForReading(dir / name);
    EXPECT_EQ(r.error, device ? err::kPathFileAccess : 0);
  }
}

TEST(Win32FileSystem, TheWorksheetReplacesTheOldFileWholeOnlyAtCommit) {
  Win32TempDir dir;
  dir.Write("OLD.WK1", "the old worksheet, longer than the new one");
  Win32FileSystem fs;
  {
    WorksheetFile::Opened r = WorksheetFile::Open(fs, dir / "OLD.WK1");
    ASSERT_EQ(r.error, 0);
    ASSERT_FALSE(r.readOnly);
    EXPECT_EQ(r.file->Way(), WriteWay::kReplace);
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
    WorksheetFile::Opened r = WorksheetFile::Open(fs, dir / "OLD.WK1");
    ASSERT_EQ(r.error, 0);
    WriteText(*r.file, "abandoned");
    WorksheetFile::Opened fresh = WorksheetFile::Open(fs, dir / "NEW.WK1");
    ASSERT_EQ(fresh.error, 0);
    WriteText(*fresh.file, "abandoned");
    EXPECT_EQ(dir.Count(), 3u);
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
    EXPECT_EQ(Convert(fs, dir / name, "sheet"), 0);
    EXPECT_EQ(dir.Read(name), "sheet");
    EXPECT_EQ(dir.Count(), 1u);
    std::filesystem::remove(dir.path() / name);
  }
}

TEST(Win32FileSystem, ASecondWriterOfTheSameWorksheetMeetsASharingViolation) {
  Win32TempDir dir;
  dir.Write("HELD.WK1", "as it was");
  Win32FileSystem fs;
  WorksheetFile::Opened first = WorksheetFile::Open(fs, dir / "HELD.WK1");
  ASSERT_EQ(first.error, 0);
  const WorksheetFile::Opened second = WorksheetFile::Open(fs, dir / "held.wk1");
  EXPECT_EQ(second.error, err::kPermissionDenied);
  EXPECT_EQ(second.file, nullptr);
  // Readers may share it: a text file of that name opens.
  EXPECT_EQ(fs.OpenForReading(dir / "HELD.WK1").error, 0);
  first.file.reset();
  EXPECT_EQ(dir.Read("HELD.WK1"), "as it was");
  EXPECT_EQ(dir.Count(), 1u);
  EXPECT_EQ(WorksheetFile::Open(fs, dir / "HELD.WK1").error, 0);

  // A program that keeps the worksheet open for writing keeps the run out too.
  const HANDLE other = ::CreateFileW((dir.path() / "HELD.WK1").c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WorksheetFile::Open(fs, dir / "HELD.WK1").error, err::kPermissionDenied);
  ::CloseHandle(other);
}

// Two runs that both found the name empty each put a whole worksheet under
// it: the later commit's stands, and neither leaves a file behind.
TEST(Win32FileSystem, TwoRunsOnANewNameLeaveOneWholeWorksheet) {
  Win32TempDir dir;
  Win32FileSystem fs;
  WorksheetFile::Opened first = WorksheetFile::Open(fs, dir / "NEW.WK1");
  WorksheetFile::Opened second = WorksheetFile::Open(fs, dir / "NEW.WK1");
  ASSERT_EQ(first.error, 0);
  ASSERT_EQ(second.error, 0);  // nothing to hold yet
  WriteText(*first.file, "first");
  WriteText(*second.file, "second");
  EXPECT_EQ(dir.Count(), 2u);  // the two temporary files
  EXPECT_EQ(second.file->Commit(), 0);
  EXPECT_EQ(first.file->Commit(), 0);
  first.file.reset();
  second.file.reset();
  EXPECT_EQ(dir.Read("NEW.WK1"), "first");
  EXPECT_EQ(dir.Count(), 1u);
}

// What cannot be written: the first write of a file that may only be read
// reports the refusal, the rest are refused at the open.
TEST(Win32FileSystem, AWorksheetThatCannotBeWrittenIsRefusedWithItsError) {
  Win32TempDir dir;
  dir.Write("RO.WK1", "keep");
  ASSERT_TRUE(::SetFileAttributesW((dir.path() / "RO.WK1").c_str(), FILE_ATTRIBUTE_READONLY));
  Win32FileSystem fs;
  {
    WorksheetFile::Opened r = WorksheetFile::Open(fs, dir / "RO.WK1");
    ASSERT_EQ(r.error, 0);
    EXPECT_TRUE(r.readOnly);
    EXPECT_EQ(WriteText(*r.file, "x").error, err::kPathFileAccess);
  }
  EXPECT_EQ(dir.Read("RO.WK1"), "keep");
  EXPECT_EQ(dir.Count(), 1u);
  std::filesystem::create_directory(dir.path() / "DIR.WK1");
  struct Case {
    std::string path;
    int16_t error;
  };
  const Case cases[] = {
      {dir / "DIR.WK1", err::kPathFileAccess},  // a directory
      {dir / "NODIR\\X.WK1", err::kPathNotFound},
      {dir / "A|B.WK1", err::kBadFileName},
      // Character devices but NUL are never written.
      {"CON.WK1", err::kPathFileAccess},
      {"AUX.WK1", err::kPathFileAccess},
      {"COM1.WK1", err::kPathFileAccess},
      {"PRN.WK1", err::kPathFileAccess},
      {"LPT1.WK1", err::kPathFileAccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(WorksheetFile::Open(fs, c.path).error, c.error);
  }
  EXPECT_EQ(dir.Count(), 2u);
  // NUL is written through.
  WorksheetFile::Opened nul = WorksheetFile::Open(fs, "NUL.WK1");
  ASSERT_EQ(nul.error, 0);
  EXPECT_EQ(nul.file->Way(), WriteWay::kThrough);
  EXPECT_EQ(WriteText(*nul.file, "gone").count, 4u);
  EXPECT_EQ(nul.file->Commit(), 0);
}

// A file with several names gets the new worksheet through every one of
// them, written over its own bytes at the end (the old ones kept in a
// journal meanwhile), and nothing is left beside it.
TEST(Win32FileSystem, AFileWithSeveralNamesGetsTheNewBytesThroughEveryName) {
  for (const std::string_view now : {std::string_view("abc"), std::string_view("the new worksheet, longer")}) {
    SCOPED_TRACE(now);
    Win32TempDir dir;
    dir.Write("ONE.WK1", "0123456789");
    ASSERT_TRUE(::CreateHardLinkW((dir.path() / "TWO.WK1").c_str(), (dir.path() / "ONE.WK1").c_str(), nullptr));
    Win32FileSystem fs;
    {
      WorksheetFile::Opened r = WorksheetFile::Open(fs, dir / "ONE.WK1");
      ASSERT_EQ(r.error, 0);
      EXPECT_EQ(r.file->Way(), WriteWay::kWriteOver);
      WriteText(*r.file, now);
      EXPECT_EQ(r.file->Truncate(now.size()), 0);
      EXPECT_EQ(r.file->Close(), 0);
      EXPECT_EQ(dir.Read("ONE.WK1"), "0123456789");
      EXPECT_EQ(r.file->Commit(), 0);
    }
    EXPECT_EQ(dir.Read("ONE.WK1"), now);
    EXPECT_EQ(dir.Read("TWO.WK1"), now);
    EXPECT_EQ(dir.Count(), 2u);
  }
}

// Memory that runs out while a worksheet is opened leaves no temporary file
// and no open handle (one would keep the next open out with a sharing
// conflict): for a new name, a file to be replaced and one with two names.
TEST(Win32FileSystem, AnOpenWithoutMemoryLeavesNothingBehind) {
  Win32TempDir dir;
  dir.Write("OLD.WK1", "the old worksheet");
  dir.Write("LINKED.WK1", "written over");
  ASSERT_TRUE(::CreateHardLinkW((dir.path() / "SECOND").c_str(), (dir.path() / "LINKED.WK1").c_str(), nullptr));
  const auto openHandles = [] {
    DWORD count = 0;
    return ::GetProcessHandleCount(::GetCurrentProcess(), &count) ? static_cast<long>(count) : -1L;
  };
  for (const std::string name : {"NEW.WK1", "OLD.WK1", "LINKED.WK1"}) {
    testing::ExpectNoTraceOfAnOpenWithoutMemory<Win32FileSystem>(dir, name, openHandles);
  }
}

TEST(Win32FileSystem, TheSameFileUnderTwoNamesHasOneIdentity) {
  Win32TempDir dir;
  dir.Write("SAME.WK1", "x");
  Win32FileSystem fs;
  const OpenResult text = fs.OpenForReading(dir / "same.wk1");
  ASSERT_EQ(text.error, 0);
  const WorksheetFile::Opened sheet = WorksheetFile::Open(fs, dir / "SAME.WK1");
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
    const WorksheetFile::Opened r = WorksheetFile::Open(fs, dir / "HELD.WK1");
    EXPECT_EQ(r.error, err::kPermissionDenied);
    EXPECT_EQ(r.file, nullptr);
    ::CloseHandle(other);
    EXPECT_EQ(dir.Read("HELD.WK1"), "as it was");
    EXPECT_EQ(dir.Count(), 1u);
    // Let go, it is replaced.
    EXPECT_EQ(Convert(fs, dir / "HELD.WK1", ""), 0);
    EXPECT_EQ(dir.Read("HELD.WK1"), "");
  }
}

// A holder that opens the old worksheet after the run looked at it keeps the
// rename out: it is tried again for a few seconds, then the run gives up with
// 70, the old worksheet as it was and the temporary file gone.  Let go in
// time, the rename goes through.
TEST(Win32FileSystem, AHolderThatComesDuringTheRunKeepsTheOldWorksheet) {
  Win32TempDir dir;
  dir.Write("T.WK1", "the old worksheet");
  Win32FileSystem fs;
  WorksheetFile::Opened r = WorksheetFile::Open(fs, dir / "T.WK1");
  ASSERT_EQ(r.error, 0);
  WriteText(*r.file, "the new worksheet");
  const HANDLE viewer = ::CreateFileW((dir.path() / "T.WK1").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  const ULONGLONG start = ::GetTickCount64();
  EXPECT_EQ(r.file->Commit(), err::kPermissionDenied);
  const ULONGLONG waited = ::GetTickCount64() - start;
  EXPECT_GE(waited, 2000u);
  EXPECT_LE(waited, 30000u);
  r.file.reset();
  ::CloseHandle(viewer);
  EXPECT_EQ(dir.Read("T.WK1"), "the old worksheet");
  EXPECT_EQ(dir.Count(), 1u);

  // A holder that lets go while the rename is tried again.
  WorksheetFile::Opened again = WorksheetFile::Open(fs, dir / "T.WK1");
  ASSERT_EQ(again.error, 0);
  WriteText(*again.file, "the new worksheet");
  HANDLE brief = ::CreateFileW((dir.path() / "T.WK1").c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(brief, INVALID_HANDLE_VALUE);
  struct Closer {
    static DWORD WINAPI Run(void* handle) {
      ::Sleep(500);
      ::CloseHandle(static_cast<HANDLE>(handle));
      return 0;
    }
  };
  const HANDLE thread = ::CreateThread(nullptr, 0, &Closer::Run, brief, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(again.file->Commit(), 0);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  again.file.reset();
  EXPECT_EQ(dir.Read("T.WK1"), "the new worksheet");
  EXPECT_EQ(dir.Count(), 1u);
}

// The temporary files of runs that were cut off (a crash: a killed run's
// goes with it) are removed by the next run on the same worksheet: the
// names of its set that no one holds.  A file that is held open (a run
// still going), a user's own files however alike their names, another
// worksheet's stay.
TEST(Win32FileSystem, TheNextRunRemovesOnlyTheProgramsOwnLeftovers) {
  Win32TempDir dir;
  dir.Write("TEST.WK1", "old");
  const std::string held = NameOfSet("TEST.WK1", 1);
  std::vector<std::string> stay = {".TEST.WK1.backup", ".test.wk1.copy01", ".TEST.WK1.ABC123", ".TEST.WK1.ABC12",
                                   "TEST.WK1.ABC123", NameOfSet("OTHER.WK1", 0), held};
  for (const std::string& name : stay) dir.Write(name, "stays");
  const std::vector<std::string> left = {NameOfSet("TEST.WK1", 0), NameOfSet("TEST.WK1", 2),
                                         NameOfSet("TEST.WK1", kTemporaryNames - 1)};
  for (const std::string& name : left) dir.Write(name, "left by a run that was cut off");
  const HANDLE running = ::CreateFileW((dir.path() / held).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);
  Win32FileSystem fs;
  EXPECT_EQ(Convert(fs, dir / "TEST.WK1", "new"), 0);
  ::CloseHandle(running);
  EXPECT_EQ(dir.Read("TEST.WK1"), "new");
  for (const std::string& name : left) EXPECT_FALSE(dir.Exists(name)) << name;
  for (const std::string& name : stay) EXPECT_EQ(dir.Read(name), "stays") << name;
  EXPECT_EQ(dir.Count(), 1 + stay.size());
}

// A device has no identity of its own on the disk: the text file NUL and
// the worksheet NUL.WK1 (the same device) are not one file to be refused.
TEST(Win32FileSystem, TwoDevicesAreNeverTheSameFile) {
  Win32FileSystem fs;
  const OpenResult text = fs.OpenForReading("NUL");
  ASSERT_EQ(text.error, 0);
  const WorksheetFile::Opened sheet = WorksheetFile::Open(fs, "NUL.WK1");
  ASSERT_EQ(sheet.error, 0);
  EXPECT_NE(text.file->Id(), sheet.file->Id());
  EXPECT_NE(fs.OpenForReading("NUL").file->Id(), text.file->Id());
}

// The primitives as the lifecycle uses them.
TEST(Win32FileSystem, TheDirectoryMakesOpensRenamesAndRemovesFiles) {
  Win32TempDir dir;
  dir.Write("T.WK1", "old");
  dir.Write("LINKED", "x");
  ASSERT_TRUE(::CreateHardLinkW((dir.path() / "LINK2").c_str(), (dir.path() / "LINKED").c_str(), nullptr));
  Win32FileSystem fs;
  Inspection look = fs.Inspect(dir / "T.WK1");
  ASSERT_EQ(look.error, 0);
  EXPECT_EQ(look.found.kind, FoundFile::Kind::kRegular);
  EXPECT_EQ(look.name, "T.WK1");
  ASSERT_NE(look.directory, nullptr);
  look.old.reset();  // as the lifecycle lets it go before the rename
  Directory& d = *look.directory;

  EXPECT_EQ(d.Create("T.WK1", NewAccess::kAsNewFile, false).status.kind, Status::Kind::kExists);
  EXPECT_EQ(d.OpenOwn("MISSING").status.kind, Status::Kind::kMissing);
  EXPECT_EQ(d.OpenOwn("LINKED").status.kind, Status::Kind::kRefused);  // two names: never the program's
  EXPECT_EQ(d.Remove("MISSING").kind, Status::Kind::kMissing);

  // A temporary file goes at its close; it is this run's own for OpenOwn.
  {
    Made temp = d.Create(".T.WK1.one", NewAccess::kOwnerOnly, true);
    ASSERT_TRUE(temp.status.ok());
    Made again = d.OpenOwn(".T.WK1.one");
    ASSERT_TRUE(again.status.ok());
    EXPECT_EQ(again.file->Id(), temp.file->Id());
    again.file.reset();
    EXPECT_TRUE(dir.Exists(".T.WK1.one"));
    EXPECT_EQ(temp.file->Close(), 0);
    EXPECT_FALSE(dir.Exists(".T.WK1.one"));
  }
  // Renamed, it is no longer temporary: it stays after its close.
  {
    Made temp = d.Create(".T.WK1.two", NewAccess::kAsNewFile, true);
    ASSERT_TRUE(temp.status.ok());
    EXPECT_EQ(WriteText(*temp.file, "new").count, 3u);
    // A holder of the file it replaces keeps the rename out, and the file
    // stays temporary.
    const HANDLE viewer = ::CreateFileW((dir.path() / "T.WK1").c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    const Status busy = d.Rename(*temp.file, ".T.WK1.two", "T.WK1");
    EXPECT_EQ(busy.kind, Status::Kind::kBusy);
    EXPECT_EQ(busy.error, err::kPermissionDenied);
    ::CloseHandle(viewer);
    EXPECT_EQ(dir.Read("T.WK1"), "old");
    EXPECT_TRUE(d.Rename(*temp.file, ".T.WK1.two", "T.WK1").ok());
    EXPECT_EQ(temp.file->Close(), 0);
  }
  EXPECT_EQ(dir.Read("T.WK1"), "new");
  EXPECT_FALSE(dir.Exists(".T.WK1.two"));
  // A file another process holds shared with no one is busy.
  {
    dir.Write("ALONE", "x");
    const HANDLE alone = ::CreateFileW((dir.path() / "ALONE").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(alone, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.OpenOwn("ALONE").status.kind, Status::Kind::kBusy);
    ::CloseHandle(alone);
    EXPECT_TRUE(d.Remove("ALONE").ok());
    EXPECT_FALSE(dir.Exists("ALONE"));
  }
}

// The runs' locks keep other runs out and no reader or writer of the bytes:
// Windows' locks are mandatory, so they lie beyond the file's end.
TEST(Win32FileSystem, LocksKeepOtherRunsOutButNotTheBytes) {
  Win32TempDir dir;
  dir.Write("F", "0123456789");
  Win32FileSystem fs;
  Inspection look = fs.Inspect(dir / "F");
  ASSERT_EQ(look.error, 0);
  look.old.reset();
  Made first = look.directory->OpenOwn("F");
  Made second = look.directory->OpenOwn("F");
  ASSERT_TRUE(first.status.ok());
  ASSERT_TRUE(second.status.ok());
  EXPECT_TRUE(first.file->Lock(LockMode::kShared).ok());
  EXPECT_TRUE(second.file->Lock(LockMode::kShared).ok());
  EXPECT_EQ(second.file->Lock(LockMode::kExclusive).kind, Status::Kind::kBusy);
  EXPECT_TRUE(second.file->Lock(LockMode::kShared).ok());  // still held shared
  first.file.reset();
  EXPECT_TRUE(second.file->Lock(LockMode::kExclusive).ok());
  EXPECT_TRUE(second.file->Lock(LockMode::kExclusive).ok());  // held already
  Made third = look.directory->OpenOwn("F");
  ASSERT_TRUE(third.status.ok());
  EXPECT_EQ(third.file->Lock(LockMode::kShared).kind, Status::Kind::kBusy);
  // The bytes themselves stay free to every handle.
  EXPECT_EQ(second.file->WriteAt(2, Bytes("ab")).count, 2u);
  EXPECT_EQ(third.file->WriteAt(8, Bytes("yz")).count, 2u);
  std::byte read[16];
  const IoResult got = third.file->ReadAt(0, read);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read), got.count), "01ab4567yz");
  EXPECT_EQ(third.file->ReadAt(10, read).count, 0u);  // the end
  EXPECT_EQ(third.file->Truncate(4), 0);
  EXPECT_EQ(second.file->Size().size, 4u);
  EXPECT_EQ(second.file->Sync(), 0);
  EXPECT_EQ(second.file->Close(), 0);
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

// The access list that lets the runner alone in, nothing inherited.
std::wstring OwnersAlone() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD size = 0;
  const bool got = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  ::CloseHandle(token);
  LPWSTR sid = nullptr;
  if (!got || !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return {};
  std::wstring list = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
  ::LocalFree(sid);
  return list;
}

// Whom the access list `sddl` lets in: the trustee of each entry that
// allows, in the order of the list.
std::vector<std::wstring> AllowedIn(std::wstring_view sddl) {
  std::vector<std::wstring> allowed;
  for (std::size_t at = sddl.find(L"(A;"); at != std::wstring_view::npos; at = sddl.find(L"(A;", at + 1)) {
    const std::size_t end = sddl.find(L')', at);
    const std::wstring_view entry = sddl.substr(at, end - at);
    allowed.emplace_back(entry.substr(entry.rfind(L';') + 1));
  }
  return allowed;
}

// A file made for the runner alone lets no one else in: on Windows its list
// holds the runner alone, nothing inherited; wine turns the list into the
// permission bits 0600 and shows them as the runner and SYSTEM.  One made as
// a new file has what any new file there has.
TEST(Win32FileSystem, AnOwnerOnlyFileLetsTheRunnerAloneIn) {
  Win32TempDir dir;
  dir.Write("PLAIN.TXT", "");
  Win32FileSystem fs;
  Inspection look = fs.Inspect(dir / "X.WK1");
  ASSERT_EQ(look.error, 0);
  ASSERT_TRUE(look.directory->Create("OWNER", NewAccess::kOwnerOnly, false).status.ok());
  ASSERT_TRUE(look.directory->Create("NEW", NewAccess::kAsNewFile, false).status.ok());
  EXPECT_EQ(AccessListOf(dir.path() / "NEW"), AccessListOf(dir.path() / "PLAIN.TXT"));
  const std::wstring owner = AccessListOf(dir.path() / "OWNER");
  const std::wstring alone = OwnersAlone();
  ASSERT_FALSE(alone.empty());
  const std::wstring runner = AllowedIn(alone).at(0);
  const std::vector<std::wstring> allowed = AllowedIn(owner);
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), runner), allowed.end()) << owner;
  for (const std::wstring& trustee : allowed) {
    EXPECT_TRUE(trustee == runner || trustee == L"SY") << owner;
  }
  EXPECT_NE(owner, AccessListOf(dir.path() / "PLAIN.TXT"));
}

// The replacement keeps the old worksheet's hidden and system marks and its
// access list: no one reaches the new worksheet whom the old one kept out.
TEST(Win32FileSystem, AReplacementKeepsTheAttributesAndTheAccessList) {
  Win32TempDir dir;
  dir.Write("KEPT.WK1", "old");
  dir.Write("NEW.TXT", "");
  const std::filesystem::path kept = dir.path() / "KEPT.WK1";
  // The owner's alone.
  const std::wstring ownersAlone = OwnersAlone();
  ASSERT_FALSE(ownersAlone.empty());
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
    WorksheetFile::Opened r = WorksheetFile::Open(fs, dir / "KEPT.WK1");
    ASSERT_EQ(r.error, 0);
    // Where the list cannot be given, the new bytes go over the old file.
    EXPECT_EQ(r.file->Way(), WriteWay::kReplace);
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
    EXPECT_EQ(Convert(fs, dir / "\x81\x42\x45R.WK1", ""), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / L"\u00FC" L"BER.WK1"));
  }
}

}  // namespace
}  // namespace celljet::platform
