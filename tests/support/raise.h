// The one way the tests and the fuzz checks look at a raised error: what an
// action raised, or its result with the catalogue number raised instead.
// EXPECT_RAISES (expect_raises.h) is built on Raised.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "core/run_error.h"

namespace celljet::test_support {

// The RunError `action` raises, or none.
template <typename Action>
std::optional<RunError> Raised(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const RunError& e) {
    return e;
  }
  return std::nullopt;
}

// A call's result, or the catalogue number it raised (value then default).
template <typename T>
struct ValueOrError {
  int16_t error = 0;
  T value{};
};

template <typename Call>
auto ValueOrErrorOf(Call&& call) -> ValueOrError<std::invoke_result_t<Call>> {
  try {
    return {0, std::forward<Call>(call)()};
  } catch (const RunError& e) {
    return {e.number, {}};
  }
}

}  // namespace celljet::test_support
