// The whole program in-process on the Win32 file back end (under wine in
// CI): what it writes there is what it writes in memory, and a worksheet
// that another run holds open is refused with 70.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "console/virtual_console.h"
#include "driver/program.h"
#include "platform/worksheet_file.h"
#include "system/win32/file_system.h"
#include "tests/driver/harness.h"
#include "tests/support/screen_probes.h"
#include "tests/support/win32_temp_dir.h"

namespace celljet::driver {
namespace {

using platform::testing::InDirectory;
using platform::testing::Win32TempDir;

struct Finished {
  Outcome outcome;
  std::vector<std::string> screen;
};

Finished RunIn(const Win32TempDir& dir, std::string_view tail) {
  InDirectory here(dir);
  platform::Win32FileSystem files;
  console::VirtualConsole screen;
  Program program({files, screen, nullptr});
  Finished run{program.Run(tail), {}};
  run.screen = screen.Rows();
  return run;
}

constexpr std::string_view kText = "Alpha     12.5\r\nBeta      -7\r\n\r\nGamma     1E3 \r\n";

TEST(Win32Program, WritesTheWorksheetItWritesInMemory) {
  struct Case {
    std::string_view tail;
    std::string_view name;   // the text file's name in the directory
    std::string_view sheet;  // the worksheet's name the run gives it
  };
  const Case cases[] = {
      {R"(Test.txt L10 N5 "C2")", "Test.txt", "TEST.WK1"},
      {"test.TXT l10 n5", "Test.txt", "TEST.WK1"},  // matched without regard to case
      {R"(DATA L4 L6 N5 "P1")", "DATA", "DATA.WK1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    Win32TempDir dir;
    dir.Write(std::string(c.name), std::string(kText));
    const Finished run = RunIn(dir, c.tail);
    EXPECT_EQ(run.outcome.exitStatus, 0);
    EXPECT_EQ(run.outcome.standardError, "");
    ASSERT_TRUE(dir.Exists(std::string(c.sheet)));
    EXPECT_EQ(dir.Count(), 2u);  // no temporary file left

    testing::Harness memory;
    memory.files.AddFile(std::string(c.name), kText);
    const testing::Conversion expected = memory.Run(c.tail, std::string(c.sheet));
    ASSERT_TRUE(expected.sheet.has_value());
    EXPECT_EQ(dir.Read(std::string(c.sheet)), *expected.sheet);
    EXPECT_EQ(run.screen, expected.screen);
  }
}

TEST(Win32Program, AWorksheetThatAnotherRunHoldsIsRefusedWith70) {
  Win32TempDir dir;
  dir.Write("T.TXT", std::string(kText));
  dir.Write("T.WK1", "the first run's worksheet");
  // The first run: it has opened the worksheet and is still converting.
  platform::Win32FileSystem files;
  platform::WorksheetFile::Opened first = platform::WorksheetFile::Open(files, dir / "T.WK1");
  ASSERT_EQ(first.error, 0);

  const Finished second = RunIn(dir, "t.txt L10 N5");
  EXPECT_EQ(second.outcome.exitStatus, 1);
  EXPECT_EQ(second.outcome.firstError, 70);
  EXPECT_EQ(second.outcome.standardError, "celljet: T.WK1: Permission denied (error 70)\n");
  EXPECT_TRUE(test_support::ShowsUsage(second.screen));
  first.file.reset();
  EXPECT_EQ(dir.Read("T.WK1"), "the first run's worksheet");
  EXPECT_EQ(dir.Count(), 2u);

  // Once the first run is over the same command converts.
  EXPECT_EQ(RunIn(dir, "t.txt L10 N5").outcome.exitStatus, 0);
}

TEST(Win32Program, RefusesAWorksheetThatIsTheTextFile) {
  Win32TempDir dir;
  dir.Write("T.WK1", "12\r\n");
  const Finished run = RunIn(dir, "t.wk1 N2");
  EXPECT_EQ(run.outcome.firstError, 75);
  EXPECT_EQ(dir.Read("T.WK1"), "12\r\n");
  EXPECT_EQ(dir.Count(), 1u);
}

// A name with a character that the console's code page lacks is refused
// (64), not taken for a file of a similar name: "\u0101.txt" beside "a.txt".
// The tail is the one the program makes of the command line.
TEST(Win32Program, ANameOutsideTheCodePageIsABadFileName) {
  if (::GetOEMCP() != 437 && ::GetOEMCP() != 850) GTEST_SKIP() << "code page " << ::GetOEMCP();
  Win32TempDir dir;
  dir.Write("a.txt", "WRONG 1\r\n");
  std::ofstream(dir.path() / L"\u0101.txt", std::ios::binary) << "RIGHT 2\r\n";
  for (const wchar_t* typed : {L"\u0101.txt L6 N2", L"\u0141\u00F3d\u017A.txt L6 N2"}) {
    SCOPED_TRACE(platform::OemFromWide(typed));
    const Finished run = RunIn(dir, platform::OemFromWide(typed));
    EXPECT_EQ(run.outcome.firstError, 64);
    EXPECT_EQ(run.outcome.exitStatus, 1);
    EXPECT_FALSE(dir.Exists("A.WK1"));
    EXPECT_EQ(dir.Count(), 2u);
  }
}

// A program that holds the old worksheet open, even a reader that shares
// everything, would make the rename at the end fail: the run is refused at
// the open, before its first record, and the worksheet stays as it was.
TEST(Win32Program, AWorksheetThatAReaderHoldsIsRefusedBeforeTheFirstRecord) {
  for (const DWORD share : {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE},
                            DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
    SCOPED_TRACE(share);
    Win32TempDir dir;
    dir.Write("S.TXT", std::string(kText));
    dir.Write("S.WK1", "the old worksheet");
    const HANDLE reader = ::CreateFileW((dir.path() / "S.WK1").c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const Finished run = RunIn(dir, "s.txt L10 N5");
    ::CloseHandle(reader);
    EXPECT_EQ(run.outcome.firstError, 70);
    EXPECT_EQ(run.outcome.standardError, "celljet: S.WK1: Permission denied (error 70)\n");
    EXPECT_FALSE(run.outcome.fatalReport);
    EXPECT_TRUE(test_support::ShowsUsage(run.screen));
    EXPECT_EQ(dir.Read("S.WK1"), "the old worksheet");
    EXPECT_EQ(dir.Count(), 2u);
  }
}

// NUL as the text file: an empty file, and a worksheet on the NUL device;
// the two devices are not one file.
TEST(Win32Program, NulIsAnEmptyTextFileAndNotTheWorksheet) {
  Win32TempDir dir;
  const Finished run = RunIn(dir, "NUL L5 N2");
  testing::Harness memory;
  memory.files.AddFile("NUL", "");
  const testing::Conversion expected = memory.Run("NUL L5 N2", "NUL.WK1");
  EXPECT_NE(run.outcome.firstError, 75);
  EXPECT_EQ(run.outcome.firstError, expected.outcome.firstError);
  EXPECT_EQ(run.outcome.exitStatus, expected.outcome.exitStatus);
  EXPECT_EQ(run.screen, expected.screen);
  EXPECT_EQ(dir.Count(), 0u);
}

// A process that holds a worksheet as a run does, until it is ended.
class Holder {
 public:
  explicit Holder(const Win32TempDir& dir, const std::string& name) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0) || !::CreatePipe(&inRead_, &inWrite_, &inherit, 0)) return;
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(inWrite_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead_;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    std::wstring line = L"\"" + std::filesystem::path(HOLD_WORKSHEET_BINARY).wstring() + L"\" \"" +
                        (dir.path() / name).wstring() + L"\"";
    started_ = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                &process_) != 0;
    ::CloseHandle(outWrite);
    if (started_) {
      char buffer[64];
      DWORD n = 0;
      while (said_.find('\n') == std::string::npos && ::ReadFile(outRead, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        said_.append(buffer, n);
      }
    }
    ::CloseHandle(outRead);
  }
  ~Holder() {
    if (started_) {
      Kill();
      ::CloseHandle(process_.hProcess);
      ::CloseHandle(process_.hThread);
    }
    if (inRead_ != nullptr) ::CloseHandle(inRead_);
    if (inWrite_ != nullptr) ::CloseHandle(inWrite_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool Holds() const { return started_ && said_.starts_with("held"); }
  // Ends the process as `taskkill /F` does: nothing of it runs any more.
  void Kill() {
    ::TerminateProcess(process_.hProcess, 1);
    ::WaitForSingleObject(process_.hProcess, 30000);
  }

 private:
  PROCESS_INFORMATION process_{};
  HANDLE inRead_ = nullptr;
  HANDLE inWrite_ = nullptr;
  bool started_ = false;
  std::string said_;
};

// A run that is killed (taskkill /F, or its console window closed: the
// system ends the process) leaves no temporary file: the system removes it
// with the process.  The worksheet keeps what it held.
TEST(Win32Program, AKilledRunLeavesNoTemporaryFile) {
  Win32TempDir dir;
  dir.Write("OLD.WK1", "the old worksheet");
  for (const std::string name : {"OLD.WK1", "NEW.WK1"}) {
    SCOPED_TRACE(name);
    Holder run(dir, name);
    ASSERT_TRUE(run.Holds());
    EXPECT_EQ(dir.Count(), 2u);  // the old worksheet and the temporary file
    run.Kill();
    // The system lets the process's files go as it ends; wine may take a moment.
    for (int i = 0; i < 100 && dir.Count() != 1u; ++i) ::Sleep(50);
    EXPECT_EQ(dir.Count(), 1u);
    EXPECT_EQ(dir.Read("OLD.WK1"), "the old worksheet");
  }
}

// celljet.exe carries its application manifest: paths beyond 260
// characters (where Windows allows them), run as the user who starts it.
// Wine reads no manifest setting, so only its presence is checked here.
TEST(Win32Program, TheProgramCarriesItsManifest) {
  const HMODULE program = ::LoadLibraryExW(std::filesystem::path(CELLJET_BINARY).wstring().c_str(), nullptr,
                                           LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr);
  const HRSRC found = ::FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no manifest";
  const HGLOBAL loaded = ::LoadResource(program, found);
  ASSERT_NE(loaded, nullptr);
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(program, found));
  ::FreeLibrary(program);
  EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);  // Windows 10 and 11
}

}  // namespace
}  // namespace celljet::driver
