// libFuzzer target: any bytes through wk1dump's record reader and grid.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/checks/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string problem = celljet::fuzz::CheckWk1Dump({data, size});
  if (!problem.empty()) {
    std::fprintf(stderr, "wk1dump: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
