// The console of the tests: a screen model and a captured stream.
#pragma once

#include <string>
#include <vector>

#include "console/model_console.h"

namespace celljet::console {

// A console for tests: the screen model and a captured stream, nothing sent
// anywhere.  On screen by default; SetOnScreen(false) makes it behave like a
// redirected standard output.
class VirtualConsole : public ModelConsole {
 public:
  // Every operation hands its stream bytes on at once, so Stream() is always
  // complete.
  explicit VirtualConsole(int width = 80, int rows = 25) : ModelConsole(width, rows, true) { SetStreamBlock(1); }

  void SetOnScreen(bool onScreen) { SetStreamMode(onScreen); }
  void Flush() override { ++flushes_; }

  // Screen row `row` (1-based), `width` characters.
  const std::string& Row(int row) const { return Screen().Row(row); }
  std::vector<std::string> Rows() const;
  // Everything that went to the stream while not on screen.
  const std::string& Stream() const { return stream_; }
  int Flushes() const { return flushes_; }

 protected:
  void StreamBlockFull() override {
    stream_ += StreamBytes().View();
    StreamBytes().Clear();
  }

 private:
  std::string stream_;
  int flushes_ = 0;
};

}  // namespace celljet::console
