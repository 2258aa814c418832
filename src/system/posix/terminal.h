// The POSIX console's pieces that its tests use beside it: descriptors as
// output sinks and the window size of a terminal.  The console device itself
// is made by MakeSystemConsole (system/system.h).
#pragma once

#include <memory>
#include <string_view>

#include "console/console.h"
#include "console/renderer.h"

namespace celljet::console {

// Writes to a file descriptor, riding out interrupted and short writes; after
// a hard failure (a closed pipe, a full disk) it drops everything quietly.
class FdSink : public OutputSink {
 public:
  // With `owned`, the descriptor is closed with the sink.
  FdSink(int fd, bool owned);
  ~FdSink() override;
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;
  void Write(std::string_view bytes) override;
  int Fd() const { return fd_; }

 private:
  int fd_;
  bool owned_;
  bool broken_ = false;
};

// The size of the terminal on `fd`; 80 × 25 when it cannot be told.
WindowSize WindowSizeOf(int fd);

}  // namespace celljet::console
