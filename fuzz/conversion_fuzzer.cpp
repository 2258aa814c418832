// libFuzzer target: a random command tail and text file through the whole program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/checks/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string problem = celljet::fuzz::CheckConversion({data, size});
  if (!problem.empty()) {
    std::fprintf(stderr, "conversion: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
