// libFuzzer target: any text through celljet --guess and a conversion with its proposal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/checks/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string problem = celljet::fuzz::CheckGuess({data, size});
  if (!problem.empty()) {
    std::fprintf(stderr, "guess: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
