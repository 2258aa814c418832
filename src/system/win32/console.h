// The Windows side of the console: the console API as a cell device, console
// handles and redirected handles as output devices, the key read of the key
// prompt from the console input.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string_view>

#include "console/cell_renderer.h"
#include "system/system.h"

namespace celljet::console {

// A console screen buffer (a HANDLE): its window's size, when it is one.
std::optional<WindowSize> ConsoleWindowOf(void* handle);

// The cells of the window of the console screen buffer `handle`, which must
// be one (ConsoleWindowOf gives a size).  The window's place in the buffer is
// taken once, here: row 0 is the window's top row.  Characters are written
// as the bytes they are, shown in the console's output code page.  An owned
// handle is closed with the device.
enum class Handle { kBorrowed, kOwned };
std::unique_ptr<CellDevice> MakeConsoleCells(void* handle, Handle ownership);

// Whether a console input event ends the key prompt: a key pressed down,
// but not Shift, Ctrl, Alt or a lock key alone.
bool IsKeyPress(const INPUT_RECORD& record);

// Writes to a file or pipe handle (WriteFile), riding out short writes; after
// a failure it drops everything quietly.  The handle is not closed.
class HandleSink final : public OutputSink {
 public:
  explicit HandleSink(void* handle) : handle_(handle) {}
  void Write(std::string_view bytes) override;

 private:
  void* handle_;
  bool broken_ = false;
};

}  // namespace celljet::console
