// Memory that runs out on purpose: while armed, the allocation numbered
// `failAt` (from 1) throws std::bad_alloc; failAt 0 fails none and only
// counts.  A test binary that compiles failing_allocation.cpp has its
// operator new replaced for this; unarmed it allocates as usual.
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
  // The allocations counted since the last arming.
  static long Count();
};

}  // namespace celljet::platform::testing
