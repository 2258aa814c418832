// The console operations carried out on a model of the text screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/byte_buffer.h"
#include "console/console.h"
#include "console/screen_model.h"
#include "console/stream_columns.h"

namespace celljet::console {

// The console operations carried out on a ScreenModel.  When the standard
// output is not the screen, texts and direct bytes go to a character stream
// instead, while ClearScreen and PlaceCursor still act on the screen.
class ModelConsole : public Console {
 public:
  void ClearScreen() override;
  void PlaceCursor(int16_t row, int16_t column) override;
  void ShowText(std::string_view text) override;
  void ShowLine(std::string_view text) override;
  void ShowInteger(int16_t value) override;
  void ShowTexts(std::span<const std::string_view> texts, bool lineEnd) override;
  void ShowLines(const Display& display) override;
  void WriteDirect(std::string_view bytes) override;
  bool OnScreen() const override { return onScreen_; }
  const ConsoleState& State() const override { return screen_.State(); }
  // Final: ShowLines takes and releases the hold without the calls.
  void HoldRefresh() final { ++holds_; }
  void ReleaseRefresh() final {
    if (--holds_ == 0 && heldChange_) {
      heldChange_ = false;
      ScreenChanged();
    }
  }

  const ScreenModel& Screen() const { return screen_; }

 protected:
  ModelConsole(int width, int rows, bool onScreen);
  void SetStreamMode(bool onScreen) { onScreen_ = onScreen; }
  // Called after every operation that changed the screen model, unless the
  // back end has said that nothing watches it (a redirected standard output
  // without a terminal beside it).
  virtual void ScreenChanged() {}
  void SetScreenWatched(bool watched) { screenWatched_ = watched; }

  // The bytes meant for the stream (only when not on screen) collect in one
  // buffer, appended in place.  Once an operation leaves it holding at least
  // the block size, StreamBlockFull is called to take them.
  ByteBuffer& StreamBytes() { return streamBytes_; }
  void SetStreamBlock(std::size_t block) { streamBlock_ = block; }
  virtual void StreamBlockFull() {}

 private:
  // Every text but the common one of a redirected run: on the screen, or in
  // the stream when it does not fit on the stream's line or in the buffer.
  // Kept out of line, so that the common case runs straight through.
  [[gnu::noinline]] void ShowTextSlowly(std::string_view text, bool lineEnd);
  // Out of line, so that the stream's way stays short.
  [[gnu::noinline]] void ShowLinesOnScreen(const Display& display);
  bool ScreenTakesWhole(const Display& display) const;
  bool StreamTakesWhole(const Display& display) const;
  void ShowLinesOneByOne(std::span<const DisplayLine> lines);
  void Place(int16_t row, int16_t column);  // PlaceCursor, without the call
  void StreamAdded() {
    if (streamBytes_.Size() >= streamBlock_) StreamBlockFull();
  }
  // Every change of the screen model comes here.
  void Changed() {
    if (!screenWatched_) return;
    if (holds_ != 0) {
      heldChange_ = true;
      return;
    }
    ScreenChanged();
  }

  ScreenModel screen_;
  StreamColumns stream_;
  bool onScreen_;
  bool screenWatched_ = true;
  ByteBuffer streamBytes_;
  std::size_t streamBlock_ = static_cast<std::size_t>(-1);  // never full
  int holds_ = 0;
  bool heldChange_ = false;
};

}  // namespace celljet::console
