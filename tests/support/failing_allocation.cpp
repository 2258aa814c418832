/*
 * Routes the replaced global operator new forms through one malloc-backed function that counts
 * requests and throws at a chosen one; constructing a FailingAllocation restarts that shared count
 * and destroying it stops it.
 */
#include "tests/support/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {

long allocations = 0;
long failAt = 0;
bool armed = false;

void* Allocate(std::size_t size) {
  // Equality makes a single request fail: with failAt 3, requests 1 and 2 pass, 3 throws and 4
  // passes again.
  if (armed && ++allocations == failAt) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for exhausted memory, so an empty request takes
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms too (std::stable_sort's buffer takes one): each form's
// memory must go back through the same allocator it came from.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace celljet::platform::testing {

FailingAllocation::FailingAllocation(long fail) {
  allocations = 0;
  failAt = fail;
  armed = true;
}

// Only disarms: the count and failAt stay, so Failed and Count still answer for this run until the
// next arming.
FailingAllocation::~FailingAllocation() { armed = false; }

bool FailingAllocation::Failed() { return allocations >= failAt; }

long FailingAllocation::Count() { return allocations; }

}  // namespace celljet::platform::testing
