// The whole program in-process on the Win32 file back end (under wine in
// CI): what it writes there is what it writes in memory, and a worksheet
// that another run holds open is refused with 70.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

// A process that holds a worksheet as a run does (or, `viewer`, as a
// program that opens it to read it: a viewer, a virus scanner, an indexer),
// until it is ended.
class Holder {
 public:
  Holder(const Win32TempDir& dir, const std::string& name, bool viewer = false) {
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
    std::wstring line = L"\"" + std::filesystem::path(HOLD_WORKSHEET_BINARY).wstring() + L"\" " +
                        (viewer ? L"--read " : L"") + L"\"" + (dir.path() / name).wstring() + L"\"";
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

// A file system that lets a viewer open the worksheet at the moment the run
// puts it under its name, after the run looked at it and found no one: all
// else is the Win32 back end's.
class ViewerAtTheRename final : public platform::FileSystem {
 public:
  explicit ViewerAtTheRename(const Win32TempDir& dir) : dir_(dir) {}
  bool ViewerHeld() const { return viewer_ && viewer_->Holds(); }
  void LetGo() { viewer_.reset(); }

  platform::OpenResult OpenForReading(const std::string& path) override { return real_.OpenForReading(path); }
  platform::Inspection Inspect(const std::string& path) override {
    platform::Inspection look = real_.Inspect(path);
    if (look.directory) look.directory = std::make_unique<Directory>(*this, std::move(look.directory));
    return look;
  }
  bool CarrySettings(platform::File& from, platform::File& to) override { return real_.CarrySettings(from, to); }
  void HoldEndings() override { real_.HoldEndings(); }
  void ReleaseEndings() override { real_.ReleaseEndings(); }
  void Pause(int milliseconds) override {
    ++pauses_;
    real_.Pause(milliseconds);
  }
  platform::EntryKind Kind(const std::string& path) override { return real_.Kind(path); }
  bool HasEntry(const std::string& path) override { return real_.HasEntry(path); }
  std::vector<std::string> List(const std::string& directory) override { return real_.List(directory); }
  bool MatchesNamesItself() const override { return real_.MatchesNamesItself(); }
  int pauses() const { return pauses_; }

 private:
  class Directory final : public platform::Directory {
   public:
    Directory(ViewerAtTheRename& fs, std::unique_ptr<platform::Directory> real) : fs_(fs), real_(std::move(real)) {}
    platform::Made Create(const std::string& name, platform::NewAccess access, bool temporary) override {
      return real_->Create(name, access, temporary);
    }
    platform::Made OpenOwn(const std::string& name) override { return real_->OpenOwn(name); }
    platform::Status Rename(platform::File& file, const std::string& from, const std::string& to) override {
      if (!fs_.viewer_) fs_.viewer_ = std::make_unique<Holder>(fs_.dir_, to, true);
      return real_->Rename(file, from, to);
    }
    platform::Status Remove(const std::string& name) override { return real_->Remove(name); }
    int16_t Sync() override { return real_->Sync(); }
    std::vector<std::string> List() override { return real_->List(); }

   private:
    ViewerAtTheRename& fs_;
    std::unique_ptr<platform::Directory> real_;
  };

  const Win32TempDir& dir_;
  platform::Win32FileSystem real_;
  std::unique_ptr<Holder> viewer_;
  int pauses_ = 0;
};

// A viewer that opens the old worksheet during the run keeps the rename out
// for as long as it holds it: the run tries again for a few seconds, then
// ends with 70 on the screen and on standard error, the old worksheet as it
// was and no temporary file left.
TEST(Win32Program, AHolderThatComesDuringTheRunEndsItWith70AndKeepsTheOldWorksheet) {
  Win32TempDir dir;
  dir.Write("T.TXT", std::string(kText));
  dir.Write("T.WK1", "the old worksheet");
  ViewerAtTheRename files(dir);
  console::VirtualConsole screen;
  Outcome outcome;
  {
    InDirectory here(dir);
    Program program({files, screen, nullptr});
    outcome = program.Run("t.txt L10 N5");
  }
  EXPECT_TRUE(files.ViewerHeld());
  EXPECT_GT(files.pauses(), 10);  // tried again, for seconds
  files.LetGo();
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.firstError, 70);
  EXPECT_EQ(outcome.standardError, "celljet: T.WK1: Permission denied (error 70)\n");
  // The fatal report names the error by its message.
  const std::vector<std::string> rows = screen.Rows();
  std::string shown;
  for (const std::string& row : rows) shown += row + "\n";
  EXPECT_NE(shown.find("Permission denied in line"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Bad file name or number"), std::string::npos) << shown;
  EXPECT_EQ(dir.Read("T.WK1"), "the old worksheet");
  EXPECT_EQ(dir.Count(), 2u);  // no temporary file
}

// celljet.exe run in `dir` on `tail`, its output let go.
class Celljet {
 public:
  Celljet(const Win32TempDir& dir, const std::string& tail) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    nul_ = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul_;
    startup.hStdOutput = nul_;
    startup.hStdError = nul_;
    std::wstring line = L"\"" + std::filesystem::path(CELLJET_BINARY).wstring() + L"\" " +
                        std::filesystem::path(tail).wstring();
    const std::wstring where = dir.path().wstring();
    started_ = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, where.c_str(), &startup,
                                &process_) != 0;
  }
  ~Celljet() {
    if (started_) {
      ::TerminateProcess(process_.hProcess, 9);
      ::WaitForSingleObject(process_.hProcess, 30000);
      ::CloseHandle(process_.hProcess);
      ::CloseHandle(process_.hThread);
    }
    if (nul_ != INVALID_HANDLE_VALUE) ::CloseHandle(nul_);
  }
  Celljet(const Celljet&) = delete;
  Celljet& operator=(const Celljet&) = delete;

  bool started() const { return started_; }
  // Its exit status once it ends, -1 when it does not within a minute.
  int Wait() {
    if (!started_ || ::WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0) return -1;
    DWORD status = 0;
    ::GetExitCodeProcess(process_.hProcess, &status);
    return static_cast<int>(status);
  }
  // Ends it as `taskkill /F` does; true when it was still running.
  bool Kill() {
    const bool running = ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
    ::TerminateProcess(process_.hProcess, 9);
    ::WaitForSingleObject(process_.hProcess, 30000);
    return running;
  }

 private:
  HANDLE nul_ = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

// A worksheet with two names gets the new bytes through both; a run killed
// at any moment (taskkill /F: nothing of it runs any more) leaves both names
// the old worksheet or the new one, or, killed while it wrote over the old
// file, a journal from which the next run puts the old bytes back first: a
// run that then fails (exit 1) leaves the old worksheet, whole, and no file
// of the program's behind.
TEST(Win32Program, AWorksheetWithTwoNamesIsOldOrNewHoweverTheRunIsKilled) {
  std::string text;
  for (int i = 0; i < 30000; ++i) {
    text += "Row" + std::to_string(100000 + i) + "  " + std::to_string(i % 977) + "." + std::to_string(i % 10) +
            "\r\n";
  }
  const std::string tail = "T.TXT L11 N8";
  const std::string failing = "T L10 N5";  // the same worksheet, T.WK1, and an overflow: exit 1
  // The new worksheet, and how long a whole run takes.
  std::string fresh;
  ULONGLONG took = 0;
  {
    Win32TempDir dir;
    dir.Write("T.TXT", text);
    Celljet run(dir, tail);
    ASSERT_TRUE(run.started());
    const ULONGLONG start = ::GetTickCount64();
    ASSERT_EQ(run.Wait(), 0);
    took = ::GetTickCount64() - start;
    fresh = dir.Read("T.WK1");
    ASSERT_GT(fresh.size(), 100000u);
  }
  const std::string old(fresh.size() + 4096, 'o');
  const std::string journal = platform::NameOfSet("T.WK1", platform::kTemporaryNames);
  int keptOld = 0, gotNew = 0, playedBack = 0;
  // A run killed after `delay` ms: what the names held then, and after the
  // next run.  True when it had got as far as the new worksheet or the
  // journal.
  const auto killedAfter = [&](DWORD delay) {
    SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
    Win32TempDir dir;
    dir.Write("T.TXT", text);
    dir.Write("T", "Alpha     1E999\r\n");
    dir.Write("T.WK1", old);
    EXPECT_TRUE(::CreateHardLinkW((dir.path() / "OTHER.WK1").c_str(), (dir.path() / "T.WK1").c_str(), nullptr));
    {
      Celljet run(dir, tail);
      EXPECT_TRUE(run.started());
      ::Sleep(delay);
      run.Kill();
    }
    // The system lets the process's files go as it ends; wine may take a moment.
    for (int i = 0; i < 100 && dir.Count() > 5u; ++i) ::Sleep(50);
    const std::string one = dir.Read("T.WK1");
    EXPECT_EQ(dir.Read("OTHER.WK1"), one);
    const bool journaled = dir.Exists(journal);
    if (!journaled) {
      EXPECT_TRUE(one == old || one == fresh) << one.size() << " bytes";
      EXPECT_EQ(dir.Count(), 4u);  // no temporary file
    }
    {
      Celljet next(dir, failing);
      EXPECT_TRUE(next.started());
      EXPECT_EQ(next.Wait(), 1);
    }
    const std::string after = dir.Read("T.WK1");
    EXPECT_TRUE(journaled ? after == old : after == one) << after.size() << " bytes";
    EXPECT_EQ(dir.Read("OTHER.WK1"), after);
    EXPECT_EQ(dir.Count(), 4u);  // T.TXT, T and the two names: nothing left
    (journaled ? playedBack : after == old ? keptOld : gotNew) += 1;
    return journaled || one == fresh;
  };
  // Spread from the middle of the conversion to past its end, then halving
  // the span between the last kill that found the old worksheet and the
  // first that found the new, where the old file is written over.
  DWORD before = 0;
  DWORD past = static_cast<DWORD>(took * 2);
  for (int k = 0; k < 6; ++k) {
    const auto delay = static_cast<DWORD>(took * (3 + k) / 6);
    if (killedAfter(delay)) {
      past = std::min(past, delay);
    } else {
      before = std::max(before, delay);
    }
  }
  for (int k = 0; k < 8 && past > before + 1; ++k) {
    const DWORD delay = before + (past - before) / 2;
    if (killedAfter(delay)) {
      past = delay;
    } else {
      before = delay;
    }
  }
  std::printf("[ note     ] old kept %d, new %d, old put back from the journal %d\n", keptOld, gotNew, playedBack);
  EXPECT_GT(keptOld, 0);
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
