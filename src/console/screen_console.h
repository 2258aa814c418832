// The two back ends of the console over a renderer (renderer.h): the
// standard output is the screen, or it is redirected and the screen, when
// there is one beside it, only shows ClearScreen and PlaceCursor.
#pragma once

#include <cstddef>
#include <memory>

#include "console/model_console.h"
#include "console/renderer.h"

namespace celljet::console {

// Standard output is the screen: everything goes to the model, and the
// window is refreshed from it.
class ScreenConsole : public ModelConsole {
 public:
  ScreenConsole(std::unique_ptr<Renderer> renderer, WindowSize window, Clock clock);
  ~ScreenConsole() override;
  ScreenConsole(const ScreenConsole&) = delete;
  ScreenConsole& operator=(const ScreenConsole&) = delete;

  void Flush() override;
  void Finish() override;

 protected:
  void ScreenChanged() override;
  // Takes the window over afresh and draws all of it (after another program
  // had it).
  void Redraw();

 private:
  std::unique_ptr<Renderer> renderer_;
  Refresher refresher_;
};

// Standard output is not the screen: texts go to it as a character stream,
// buffered in large blocks.  ClearScreen and PlaceCursor act on the screen
// when there is one (`screen` may be null); the model then has the window's
// layout, else the standard 80 × 25.
class StreamConsole : public ModelConsole {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  StreamConsole(std::unique_ptr<OutputSink> out, std::unique_ptr<Renderer> screen, WindowSize window, Clock clock,
                std::size_t bufferSize = kBufferSize);
  ~StreamConsole() override;
  StreamConsole(const StreamConsole&) = delete;
  StreamConsole& operator=(const StreamConsole&) = delete;

  void Flush() override;
  void Finish() override;

 protected:
  void ScreenChanged() override;
  void StreamBlockFull() override;
  // As ScreenConsole::Redraw, when there is a screen.
  void Redraw();

 private:
  std::unique_ptr<OutputSink> out_;
  std::unique_ptr<Renderer> screen_;
  std::unique_ptr<Refresher> refresher_;  // null without a screen
};

}  // namespace celljet::console
