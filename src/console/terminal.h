// What the system back ends (posix_console.cpp, win32_console.cpp) give the
// console: the console of the real program and, on POSIX, descriptors as
// output sinks, the window size of a terminal and the terminal handed back on
// a signal.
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

// For a terminating signal: hands the terminal back as the program found it
// (its modes, the whole window as scrolling region, default attributes,
// the cursor shown), if the program changed it.  Async-signal-safe: it uses
// nothing but what the system terminal console prepared when it took the
// terminal over, the one global of the console.
void RestoreTerminalNow() noexcept;

// The console of the real program: the terminal back end when the standard
// output is a terminal, the stream back end otherwise.
std::unique_ptr<Console> MakeSystemConsole();

}  // namespace celljet::console
