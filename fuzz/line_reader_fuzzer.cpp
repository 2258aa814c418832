// libFuzzer target: random file contents through LineReader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/checks/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string problem = celljet::fuzz::CheckLineReader({data, size});
  if (!problem.empty()) {
    std::fprintf(stderr, "line_reader: %s\n", problem.c_str());
    // Returning would count as a pass; aborting makes libFuzzer stop and save the input, with the
    // reason already on stderr.
    std::abort();
  }
  return 0;
}
