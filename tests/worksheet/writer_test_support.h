// Helpers shared by the worksheet tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error_catalogue.h"
#include "tests/support/expect_raises.h"

namespace celljet::worksheet::testing {

// Bytes from a list of values 0..255.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

}  // namespace celljet::worksheet::testing
