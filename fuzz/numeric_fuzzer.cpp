// libFuzzer target: random texts into NumericValue.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/checks/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string problem = celljet::fuzz::CheckNumeric({data, size});
  if (!problem.empty()) {
    std::fprintf(stderr, "numeric: %s\n", problem.c_str());
    std::abort();
  }
  // Zero tells libFuzzer the input was handled and may join the corpus; -1 would keep it out.
  return 0;
}
