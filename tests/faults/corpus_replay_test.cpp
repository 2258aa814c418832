// Every file of the committed fuzz corpora, run through its target's check on
// the normal build: the seeds and every input a fuzzer once found to fail
// keep guarding after CI.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/checks/checks.h"

namespace celljet::faults {
namespace {

// Pairs a corpus subdirectory with the check that replays it; each pair becomes one parameterized
// test. The test feeds every regular file's raw bytes to the check, which answers with an empty
// string for a pass and otherwise with text that the failure prints.
struct Target {
  const char* name;
  std::string (*check)(std::span<const uint8_t>);
  // GoogleTest finds this by argument-dependent lookup; without it a parameter prints as raw
  // bytes, pointers included.
  friend void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }
};

class CorpusReplay : public testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EveryFilePassesItsCheck) {
  const std::filesystem::path dir = std::filesystem::path(CELLJET_FUZZ_CORPUS) / GetParam().name;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Subdirectories are neither entered nor counted, so a corpus holding only those fails as
    // empty.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SCOPED_TRACE(entry.path().filename().string());
    // EXPECT lets the remaining files run after a failure.
    EXPECT_EQ(GetParam().check(bytes), "");
    ++files;
  }
  EXPECT_GT(files, 0) << "empty corpus " << dir;
}

// The name is also the directory, so it must stay unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay,
                         testing::Values(Target{"numeric", fuzz::CheckNumeric},
                                         Target{"line_reader", fuzz::CheckLineReader},
                                         Target{"conversion", fuzz::CheckConversion},
                                         Target{"command_tail", fuzz::CheckCommandTail},
                                         Target{"guess", fuzz::CheckGuess}, Target{"wk1dump", fuzz::CheckWk1Dump}),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace celljet::faults
