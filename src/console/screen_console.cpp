/*
 * Joins the console model to its devices. Changes of the model reach a Refresher through
 * ScreenChanged, while redirected text collects in the stream buffer and leaves through
 * StreamBlockFull. Both destructors call Finish, so held-back output still goes out while the
 * renderer and sink exist.
 */
#include "console/screen_console.h"

#include <algorithm>

namespace celljet::console {

// --- ScreenConsole ---------------------------------------------------------------

ScreenConsole::ScreenConsole(std::unique_ptr<Renderer> renderer, WindowSize window, Clock clock)
    : ModelConsole(LayoutFor(window).columns, LayoutFor(window).rows, true),
      renderer_(std::move(renderer)),
      refresher_(*renderer_, window, std::move(clock)) {}

ScreenConsole::~ScreenConsole() { ScreenConsole::Finish(); }

void ScreenConsole::ScreenChanged() { refresher_.Changed(Screen()); }
void ScreenConsole::Flush() { refresher_.Flush(Screen()); }
void ScreenConsole::Finish() { refresher_.Finish(Screen()); }

// Without Forget, rows that match the remembered ones would be skipped even though the window no
// longer shows them.
void ScreenConsole::Redraw() {
  refresher_.Forget();
  refresher_.Refresh(Screen());
}

// --- StreamConsole ---------------------------------------------------------------

namespace {
WindowSize StreamLayout(bool haveScreen, WindowSize window) {
  return haveScreen ? LayoutFor(window) : WindowSize{80, 25};
}
}  // namespace

// The base class is initialized first, so `screen` is tested for the layout before it is moved
// into screen_.
StreamConsole::StreamConsole(std::unique_ptr<OutputSink> out, std::unique_ptr<Renderer> screen, WindowSize window,
                             Clock clock, std::size_t bufferSize)
    : ModelConsole(StreamLayout(screen != nullptr, window).columns, StreamLayout(screen != nullptr, window).rows,
                   false),
      out_(std::move(out)),
      screen_(std::move(screen)) {
  if (screen_) refresher_ = std::make_unique<Refresher>(*screen_, window, std::move(clock));
  SetScreenWatched(refresher_ != nullptr);
  // A block of 0 would count even an empty buffer as full.
  const std::size_t block = std::max<std::size_t>(bufferSize, 1);
  SetStreamBlock(block);
  // Room for a whole block and the operation that fills it, so that the
  // buffer is not grown again while the run goes on.
  StreamBytes().Reserve(block + 256);
}

StreamConsole::~StreamConsole() { StreamConsole::Finish(); }

void StreamConsole::ScreenChanged() {
  if (refresher_) refresher_->Changed(Screen());
}

// Passes on the whole buffer, not just one block: 65530 bytes plus a 20-byte text leave as 65550.
void StreamConsole::StreamBlockFull() {
  out_->Write(StreamBytes().View());
  StreamBytes().Clear();
}

void StreamConsole::Flush() {
  if (!StreamBytes().Empty()) StreamBlockFull();
  if (refresher_) refresher_->Flush(Screen());
}

// Can run again from the destructor, as the stream bytes are cleared once written.
void StreamConsole::Finish() {
  if (!StreamBytes().Empty()) StreamBlockFull();
  if (refresher_) refresher_->Finish(Screen());
}

void StreamConsole::Redraw() {
  if (!refresher_) return;
  refresher_->Forget();
  refresher_->Refresh(Screen());
}

}  // namespace celljet::console
