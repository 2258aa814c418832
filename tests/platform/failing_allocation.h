// Memory that runs out on purpose: while armed, the allocation numbered
// `failAt` (from 1) throws std::bad_alloc.  The binary's operator new is
// replaced for this (failing_allocation.cpp); unarmed it allocates as usual.
#pragma once

namespace celljet::platform::testing {

class FailingAllocation {
 public:
  explicit FailingAllocation(long failAt);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  // Whether the allocation numbered failAt was reached.
  static bool Failed();
};

}  // namespace celljet::platform::testing
