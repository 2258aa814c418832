// Helpers shared by the worksheet tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error_catalogue.h"

namespace celljet::worksheet::testing {

// Bytes from a list of values 0..255.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

// The RunError `action` raises, or none.
inline std::optional<RunError> Raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunError& e) {
    return e;
  }
  return std::nullopt;
}

#define EXPECT_RAISES(action, expectedNumber, expectedSite)                       \
  do {                                                                           \
    const auto raised_ = ::celljet::worksheet::testing::Raised([&] { action; }); \
    ASSERT_TRUE(raised_.has_value()) << "nothing raised";                        \
    EXPECT_EQ(raised_->number, (expectedNumber));                                \
    EXPECT_EQ(raised_->site, (expectedSite));                                    \
  } while (false)

}  // namespace celljet::worksheet::testing
