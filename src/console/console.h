// Everything the program shows: the console operations on a model of the text
// screen and the program's fixed displays.  A back end carries the model to a
// real terminal (control sequences) or to a redirected standard output (plain
// character stream); tests use a virtual screen.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_catalogue.h"
#include "console/screen_model.h"

namespace celljet::console {

class Console {
 public:
  virtual ~Console() = default;

  // Console operations.
  virtual void ClearScreen() = 0;
  virtual void PlaceCursor(int16_t row, int16_t column) = 0;  // raises 5 outside the screen
  virtual void ShowText(std::string_view text) = 0;
  virtual void ShowLine(std::string_view text) = 0;
  virtual void ShowInteger(int16_t value) = 0;

  // Bytes written straight to the standard output, not through the fit rule
  // (the fatal report and the key prompt); CR and LF move the cursor.
  virtual void WriteDirect(std::string_view bytes) = 0;

  // Brings the terminal or the stream up to date with everything shown so far.
  virtual void Flush() = 0;

  // Flush, then hands the terminal back to the shell: attributes and
  // scrolling region reset, the cursor where the screen model has it.  Safe
  // to call more than once; the destructors of the system back ends call it.
  virtual void Finish() { Flush(); }

  // True when the standard output goes to the screen (not redirected).
  virtual bool OnScreen() const = 0;

  // While held (the calls nest), the changes of the screen are noted but not
  // carried to the terminal; the release carries them on as one change.  A
  // display that is shown whole holds the refresh meanwhile.
  virtual void HoldRefresh() {}
  virtual void ReleaseRefresh() {}

  virtual const ConsoleState& State() const = 0;
};

// The console of the real program: the terminal back end when the standard
// output is a terminal, the stream back end otherwise.
std::unique_ptr<Console> MakeSystemConsole();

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
  void WriteDirect(std::string_view bytes) override;
  bool OnScreen() const override { return onScreen_; }
  const ConsoleState& State() const override { return screen_.State(); }
  void HoldRefresh() override { ++holds_; }
  void ReleaseRefresh() override {
    if (--holds_ == 0 && heldChange_) {
      heldChange_ = false;
      ScreenChanged();
    }
  }

  const ScreenModel& Screen() const { return screen_; }

 protected:
  ModelConsole(int width, int rows, bool onScreen);
  void SetStreamMode(bool onScreen) { onScreen_ = onScreen; }
  // Called after every operation that changed the screen model.
  virtual void ScreenChanged() {}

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
  void StreamAdded() {
    if (streamBytes_.Size() >= streamBlock_) StreamBlockFull();
  }
  // Every change of the screen model comes here.
  void Changed() {
    if (holds_ != 0) {
      heldChange_ = true;
      return;
    }
    ScreenChanged();
  }

  ScreenModel screen_;
  StreamColumns stream_;
  bool onScreen_;
  ByteBuffer streamBytes_;
  std::size_t streamBlock_ = static_cast<std::size_t>(-1);  // never full
  int holds_ = 0;
  bool heldChange_ = false;
};

// Holds the console's refresh for its lifetime.
class RefreshHold {
 public:
  explicit RefreshHold(Console& console) : console_(console) { console_.HoldRefresh(); }
  ~RefreshHold() { console_.ReleaseRefresh(); }
  RefreshHold(const RefreshHold&) = delete;
  RefreshHold& operator=(const RefreshHold&) = delete;

 private:
  Console& console_;
};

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

// Displays, built from the console operations.
void ShowProgress(Console& console, int16_t rowNumber, std::string_view baseName);
void ShowDone(Console& console);
void ShowUsageScreen(Console& console);

// The fatal report, as written with WriteDirect: CR LF, the message, where
// the error happened, CR LF.
std::string FatalReportText(int16_t number, celljet::ErrorSite site);

// The one key read of the key prompt.
class KeyReader {
 public:
  virtual ~KeyReader() = default;
  // True when the standard input is a terminal (not redirected).
  virtual bool InputIsTerminal() const = 0;
  // Drops every key typed so far and not yet read.
  virtual void DiscardTypeahead() = 0;
  // Waits for one key press, without echo; returns at once when no terminal
  // can be read.
  virtual void WaitForKey() = 0;
};

// Reads the controlling terminal in raw mode for WaitForKey.
std::unique_ptr<KeyReader> MakeTerminalKeyReader();

bool StdinIsTerminal();

// Line end, "Hit any key to return to system", a short pause, typed-ahead
// keys dropped, one key read, line end.  The caller decides whether the
// prompt is wanted (only when neither input nor output is redirected).
void ShowKeyPrompt(Console& console, KeyReader& keys,
                   std::chrono::milliseconds pause = std::chrono::milliseconds(100));

}  // namespace celljet::console
