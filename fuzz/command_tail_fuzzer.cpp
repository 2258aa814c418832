// libFuzzer target: random command lines, quoted names included, through the command tail.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/checks/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string problem = celljet::fuzz::CheckCommandTail({data, size});
  if (!problem.empty()) {
    std::fprintf(stderr, "command_tail: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
