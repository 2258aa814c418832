// Names as Windows users have them, in whole runs on the Win32 file back end
// with the system's own name rules (under wine in CI): folders whose names
// hold a period, 8.3 short names, and a double-byte code page.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "console/virtual_console.h"
#include "driver/program.h"
#include "system/win32/file_system.h"
#include "system/win32/names.h"
#include "tests/support/win32_temp_dir.h"

namespace celljet::driver {
namespace {

using platform::testing::InDirectory;
using platform::testing::Win32TempDir;

Outcome RunIn(const Win32TempDir& dir, std::string_view tail) {
  InDirectory here(dir);
  platform::Win32FileSystem files;
  console::VirtualConsole screen;
  Program program({files, screen, nullptr, platform::SystemNameRules()});
  return program.Run(tail);
}

constexpr std::string_view kText = "Alpha     12.5\r\n";

// March and April each get their own worksheet beside their text file;
// nothing is written beside the folders.
TEST(Win32Names, APeriodInAFolderNameDoesNotNameTheWorksheet) {
  Win32TempDir dir;
  std::filesystem::create_directory(dir.path() / "2024.03");
  std::filesystem::create_directory(dir.path() / "2024.04");
  dir.Write("2024.03\\REPORT", "March     3\r\n");
  dir.Write("2024.04\\REPORT.TXT", "April     4\r\n");
  const struct {
    std::string tail;
    std::string sheet;
  } cases[] = {
      {dir / "2024.03\\REPORT L10 N5", "2024.03\\REPORT.WK1"},     // a whole path with its drive
      {"2024.04\\report.txt L10 N5", "2024.04\\REPORT.WK1"},
      {"2024.03/REPORT L10 N5", "2024.03\\REPORT.WK1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    const Outcome run = RunIn(dir, c.tail);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardError, "");
    EXPECT_TRUE(dir.Exists(c.sheet));
    EXPECT_FALSE(dir.Exists("2024.WK1"));
  }
  EXPECT_EQ(dir.Count(), 2u);
}

// A text file named by its 8.3 short name writes the worksheet of its long
// name, beside the one a run on the long name wrote.
TEST(Win32Names, AShortNameWritesTheLongNamesWorksheet) {
  Win32TempDir dir;
  dir.Write("My file.2024.txt", std::string(kText));
  wchar_t shortPath[MAX_PATH] = {};
  const DWORD n = ::GetShortPathNameW((dir.path() / "My file.2024.txt").c_str(), shortPath, MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
  const std::filesystem::path shortName = std::filesystem::path(shortPath).filename();
  ASSERT_NE(shortName.wstring(), L"My file.2024.txt") << "the system made no short name";
  const std::string typed = platform::OemFromWide(shortName.wstring());
  SCOPED_TRACE(typed);

  const Outcome first = RunIn(dir, "\"My file.2024.txt\" L10 N5");
  ASSERT_EQ(first.exitStatus, 0);
  const std::string longSheet = dir.Read("MY FILE.2024.WK1");
  ASSERT_FALSE(longSheet.empty());
  for (const std::string& tail : {typed + " L10 N5", dir / typed + " L10 N5"}) {
    SCOPED_TRACE(tail);
    std::filesystem::remove(dir.path() / "MY FILE.2024.WK1");
    const Outcome run = RunIn(dir, tail);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(dir.Read("MY FILE.2024.WK1"), longSheet);
    EXPECT_EQ(dir.Count(), 2u);  // no worksheet under the short name
  }
}

// kText into a file of a name beyond the ANSI code page of the C runtime.
void WriteWide(const std::filesystem::path& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError() << " " << path.string();
  DWORD written = 0;
  ::WriteFile(file, kText.data(), static_cast<DWORD>(kText.size()), &written, nullptr);
  ::CloseHandle(file);
  ASSERT_EQ(written, kText.size());
}

// On code page 932 a to z inside a two-byte character are not upper-cased:
// "データ.txt" (83 66 81 5B 83 5E) writes "データ.WK1", not "ェータ.WK1"
// (83 46 ...).  CI runs it in a wine of its own with LANG=ja_JP.UTF-8.
TEST(Win32NamesDbcs, LettersInsideTwoByteCharactersKeepTheirCase) {
  if (::GetOEMCP() != 932) GTEST_SKIP() << "code page " << ::GetOEMCP() << ", not 932";
  Win32TempDir dir;
  WriteWide(dir.path() / L"\u30C7\u30FC\u30BF.txt");
  // The katakana SO (83 5C) ends in a backslash byte, which no folder ends.
  WriteWide(dir.path() / L"a.b\u30BD.txt");
  const struct {
    std::string tail;
    std::wstring sheet;
  } cases[] = {
      {"\x83\x66\x81\x5B\x83\x5E.txt L10 N5", L"\u30C7\u30FC\u30BF.WK1"},
      {"a.b\x83\x5C.txt L10 N5", L"A.B\u30BD.WK1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    const Outcome run = RunIn(dir, c.tail);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardError, "");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / c.sheet));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / L"\u30A7\u30FC\u30BF.WK1"));
  EXPECT_EQ(dir.Count(), 4u);
}

}  // namespace
}  // namespace celljet::driver
