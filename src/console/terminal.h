// The system back ends of the console: a terminal driven by ECMA-48 control
// sequences, and a redirected standard output written as a plain stream.
// Both take their output device and clock from outside so that tests can
// watch every byte.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/byte_buffer.h"
#include "console/console.h"
#include "console/model_console.h"
#include "console/screen_model.h"

namespace celljet::console {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Where the bytes of a back end go.  Writing never fails the run.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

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

struct WindowSize {
  int columns = 80;
  int rows = 25;
};

// The size of the terminal on `fd`; 80 × 25 when it cannot be told.
WindowSize WindowSizeOf(int fd);

// The screen model laid out for a window: the window's own size, or 80 × 25
// when the window is smaller than 80 × 24 (and at most kMaxModel each way).
WindowSize LayoutFor(WindowSize window);
inline constexpr int kMaxModel = 1000;

// Keeps a terminal showing a screen model.  It remembers what it has sent, so
// a refresh sends only the rows that differ (each row whole, then an erase of
// the rest of that row) and the cursor.  Only the text area's rows that the
// window has, above the window's own last row, are ever written.
class TerminalRenderer {
 public:
  static constexpr std::chrono::milliseconds kInterval{33};

  TerminalRenderer(OutputSink& sink, WindowSize window, Clock clock);

  // A refresh, unless the last one was less than kInterval ago.
  void Changed(const ScreenModel& model);
  void Refresh(const ScreenModel& model);
  // Refresh when anything may differ from what the terminal shows.
  void Flush(const ScreenModel& model);
  // Refresh, then attributes and scrolling region back to the terminal's
  // defaults and the cursor where the model has it.
  void Finish(const ScreenModel& model);

 private:
  void Start(std::string& out, int visibleRows);

  OutputSink& sink_;
  WindowSize window_;
  Clock clock_;
  bool active_ = false;
  bool pending_ = false;  // a change held back by the interval
  std::chrono::steady_clock::time_point last_{};
  uint64_t scrollsSeen_ = 0;
  std::vector<std::string> shown_;  // what each window row shows
  std::vector<bool> known_;         // whether shown_ is what the row holds
};

// Standard output is a terminal: everything goes to the model, and the
// terminal is refreshed from it.
class TerminalConsole : public ModelConsole {
 public:
  TerminalConsole(std::unique_ptr<OutputSink> sink, WindowSize window, Clock clock);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void Flush() override;
  void Finish() override;

 protected:
  void ScreenChanged() override;

 private:
  std::unique_ptr<OutputSink> sink_;
  TerminalRenderer renderer_;
};

// Standard output is not a terminal: texts go to it as a character stream,
// buffered in large blocks.  ClearScreen and PlaceCursor act on the
// controlling terminal when there is one (`tty` may be null).
class StreamConsole : public ModelConsole {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  StreamConsole(std::unique_ptr<OutputSink> out, std::unique_ptr<OutputSink> tty, WindowSize ttyWindow,
                Clock clock, std::size_t bufferSize = kBufferSize);
  ~StreamConsole() override;
  StreamConsole(const StreamConsole&) = delete;
  StreamConsole& operator=(const StreamConsole&) = delete;

  void Flush() override;
  void Finish() override;

 protected:
  void ScreenChanged() override;
  void StreamBlockFull() override;

 private:
  std::unique_ptr<OutputSink> out_;
  std::unique_ptr<OutputSink> tty_;
  std::unique_ptr<TerminalRenderer> renderer_;  // null without a terminal
};

// The steady clock, read afresh on every 16th call only.  The renderer asks
// for the time after every console operation, and one reading costs as much
// as the operation itself; the refresh interval is 33 ms, so a reading a few
// operations old decides as well (a read of the text file and the end of the
// run flush the screen whatever the clock says).
class SampledClock {
 public:
  std::chrono::steady_clock::time_point operator()();

 private:
  static constexpr unsigned kEvery = 16;
  unsigned calls_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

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
