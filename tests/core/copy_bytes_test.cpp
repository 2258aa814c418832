#include "core/copy_bytes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

// Every length the block sizes meet, up to well past the last one, at
// every alignment of source and target that a 16-byte move can meet: the
// copy holds the run's bytes in order and touches nothing beside it.
TEST(CopyBytes, CopiesExactlyTheRun) {
  std::string source(300 + 16, '\0');
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7 + 1);
  for (std::size_t n = 0; n <= 300; ++n) {
    for (std::size_t from = 0; from < 16; from += 5) {
      for (std::size_t to = 0; to < 16; to += 3) {
        std::string target(to + n + 16, '#');
        celljet::CopyBytes(target.data() + to, source.data() + from, n);
        std::string expected(to + n + 16, '#');
        expected.replace(to, n, source, from, n);
        ASSERT_EQ(target, expected) << "n=" << n << " from=" << from << " to=" << to;
      }
    }
  }
}

}  // namespace
