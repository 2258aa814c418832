// Fakes for the console back ends: an output sink that keeps its bytes and a
// clock that moves only when told.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "console/renderer.h"

namespace celljet::console::testing {

struct Capture {
  std::string bytes;
  std::vector<std::size_t> writes;  // size of each Write
};

class CaptureSink : public OutputSink {
 public:
  explicit CaptureSink(Capture& capture) : capture_(capture) {}
  void Write(std::string_view bytes) override {
    capture_.bytes += bytes;
    capture_.writes.push_back(bytes.size());
  }

 private:
  Capture& capture_;
};

struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  Clock AsClock() {
    return [this] { return now; };
  }
  void Advance(std::chrono::milliseconds d) { now += d; }
};

}  // namespace celljet::console::testing
