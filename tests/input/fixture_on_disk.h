// The line reader on a real file through the host's file system: CR LF, an
// LF with a CR after it, an empty line, a NUL, a lone CR and a ^Z with text
// behind it.  Each system's test file runs it with its own file system.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/line_reader.h"

namespace celljet::input::testing {

template <typename HostFileSystem>
void ExpectFixtureLinesOnDisk() {
  constexpr std::size_t kBlockSizes[] = {1, 2, 3, 512, 64 * 1024};
  for (const std::size_t block : kBlockSizes) {
    SCOPED_TRACE("block " + std::to_string(block));
    HostFileSystem fs;
    auto opened = fs.OpenForReading(CELLJET_FIXTURES "/input/mixed_endings.txt");
    ASSERT_EQ(opened.error, 0);
    LineReader reader(*opened.file, block);
    std::vector<std::string> lines;
    std::string line;
    while (!reader.AtEnd()) {
      reader.ReadLine(line);
      lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two\n\rthree", "", "fourfive", "six"}));
  }
}

}  // namespace celljet::input::testing
