// WorksheetFile::Open of a worksheet while memory runs out at each of its
// allocations in turn: whether it throws or returns a file that is then let
// go without Commit, the directory holds what it held, byte for byte (no
// temporary file beside the name), and no descriptor or handle stays open
// (a next open of the same name works).  Each system's test file runs it with
// its own file system, temporary directory and count of open handles.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <string>

#include "platform/worksheet_file.h"
#include "tests/support/failing_allocation.h"

namespace celljet::platform::testing {

inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return files;
}

template <typename HostFileSystem, typename Dir, typename CountHandles>
void ExpectNoTraceOfAnOpenWithoutMemory(const Dir& dir, const std::string& name, CountHandles openHandles) {
  const auto before = Snapshot(dir.path());
  const long handles = openHandles();
  for (long failAt = 1;; ++failAt) {
    SCOPED_TRACE(name + ", allocation " + std::to_string(failAt));
    bool failed = false;
    {
      HostFileSystem fs;
      try {
        FailingAllocation failing(failAt);
        const auto opened = WorksheetFile::Open(fs, dir / name);
        failed = FailingAllocation::Failed();
      } catch (const std::bad_alloc&) {
        failed = true;
      }
    }
    EXPECT_EQ(Snapshot(dir.path()), before);
    EXPECT_EQ(openHandles(), handles);
    HostFileSystem fs;
    EXPECT_EQ(WorksheetFile::Open(fs, dir / name).error, 0);
    if (!failed) break;
  }
}

}  // namespace celljet::platform::testing
