/*
 * Drives the Windows console for the program's output and its key prompt. MakeSystemConsole asks
 * ConsoleWindowOf whether standard output is a console screen buffer: if it is, a ScreenConsole
 * draws through ConsoleCells; if not, a StreamConsole writes bytes through HandleSink and also
 * gets a cell renderer on the process's console when there is one. MakeConsoleCells relies on
 * ConsoleWindowOf having succeeded for the same handle. The key reader looks up standard input
 * afresh in each call and changes the console mode only while it waits.
 */
#include "system/win32/console.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "console/key_reader.h"
#include "console/screen_console.h"

namespace celljet::console {

// --- Window and cells ------------------------------------------------------------

std::optional<WindowSize> ConsoleWindowOf(void* handle) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(handle, &info)) {
    return std::nullopt;
  }
  // srWindow's edges are inclusive, hence the + 1: Left 0 and Right 79 make 80 columns. The window
  // is measured, not the whole buffer, which may be much taller.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (columns <= 0 || rows <= 0) return std::nullopt;
  return WindowSize{columns, rows};
}

namespace {

// Rows and columns arrive relative to the window; left_ and top_ shift them to the buffer
// coordinates the console API expects.
class ConsoleCells final : public CellDevice {
 public:
  ConsoleCells(HANDLE handle, bool owned, SHORT left, SHORT top)
      : handle_(handle), owned_(owned), left_(left), top_(top) {}
  ~ConsoleCells() override {
    if (owned_) ::CloseHandle(handle_);
  }
  ConsoleCells(const ConsoleCells&) = delete;
  ConsoleCells& operator=(const ConsoleCells&) = delete;

  void WriteRow(int row, std::string_view text, int width, uint16_t attribute) override {
    // A negative width would turn into a huge size in the cast below.
    if (width <= 0) return;
    cells_.resize(static_cast<std::size_t>(width));
    // Text shorter than the width is padded with blanks, which wipes what the row showed before;
    // longer text is cut at the width.
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      cells_[i].Char.AsciiChar = i < text.size() ? text[i] : ' ';
      cells_[i].Attributes = attribute;
    }
    // Both corners are inclusive: with left_ 0, top_ 100, row 3 and width 80 the area runs from
    // column 0 to column 79 of buffer row 103.
    SMALL_RECT area{left_, At(top_, row), At(left_, width - 1), At(top_, row)};
    ::WriteConsoleOutputA(handle_, cells_.data(), COORD{static_cast<SHORT>(width), 1}, COORD{0, 0}, &area);
  }

  void ScrollUp(int top, int bottom, int count, int width, uint16_t attribute) override {
    if (width <= 0 || count <= 0 || bottom < top) return;
    const SMALL_RECT area{left_, At(top_, top), At(left_, width - 1), At(top_, bottom)};
    CHAR_INFO fill{};
    fill.Char.AsciiChar = ' ';
    fill.Attributes = attribute;
    // For rows 0 to 23, a count of 23 still moves one row up, but 24 leaves none: the moved
    // rectangle below would start at row 24, under its own bottom.
    if (count > bottom - top) {
      // Everything scrolls out: the whole rectangle becomes blank.
      for (int row = top; row <= bottom; ++row) WriteRow(row, {}, width, attribute);
      return;
    }
    // The rows below the first `count` move up to the rectangle's top,
    // clipped to the rectangle: the rows above it and the window's last row
    // stay as they are, the rows left behind become blank.
    const SMALL_RECT moved{left_, At(top_, top + count), At(left_, width - 1), At(top_, bottom)};
    ::ScrollConsoleScreenBufferA(handle_, &moved, &area, COORD{left_, At(top_, top)}, &fill);
  }

  void PlaceCursor(int row, int column) override {
    ::SetConsoleCursorPosition(handle_, COORD{At(left_, column), At(top_, row)});
  }

 private:
  static SHORT At(SHORT origin, int offset) { return static_cast<SHORT>(origin + offset); }

  HANDLE handle_;
  bool owned_;
  SHORT left_;
  SHORT top_;
  // Kept between calls so that rows of the same width reuse the allocation.
  std::vector<CHAR_INFO> cells_;
};

}  // namespace

std::unique_ptr<CellDevice> MakeConsoleCells(void* handle, Handle ownership) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(handle, &info);
  return std::make_unique<ConsoleCells>(handle, ownership == Handle::kOwned, info.srWindow.Left, info.srWindow.Top);
}

// --- HandleSink -------------------------------------------------------------------

void HandleSink::Write(std::string_view bytes) {
  while (!bytes.empty() && !broken_) {
    DWORD n = 0;
    // Asking for at most 1 MiB at a time keeps the size within a DWORD; the loop sends the rest.
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    // A write that succeeds with zero bytes counts as a failure too, or the loop would never end.
    if (!::WriteFile(handle_, bytes.data(), ask, &n, nullptr) || n == 0) {
      broken_ = true;  // closed pipe, full disk
      return;
    }
    bytes.remove_prefix(n);
  }
}

// --- Factory ----------------------------------------------------------------------

std::unique_ptr<Console> MakeSystemConsole() {
  Clock clock = SampledClock();
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (const auto window = ConsoleWindowOf(out)) {
    return std::make_unique<ScreenConsole>(std::make_unique<CellRenderer>(MakeConsoleCells(out, Handle::kBorrowed)),
                                           *window, std::move(clock));
  }
  // Redirected: the stream, and the console window (when the process has
  // one) for clearing the screen and placing the cursor.
  std::unique_ptr<Renderer> screen;
  WindowSize window;
  // CONOUT$ reaches the console even when standard output is redirected. Querying the window needs
  // read access, drawing needs write access.
  const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
  // On success the cell device takes over the handle and closes it; a handle opened without a
  // usable window is closed here instead. Without a window, screen stays null.
  if (const auto size = ConsoleWindowOf(console)) {
    window = *size;
    screen = std::make_unique<CellRenderer>(MakeConsoleCells(console, Handle::kOwned));
  } else if (console != INVALID_HANDLE_VALUE) {
    ::CloseHandle(console);
  }
  return std::make_unique<StreamConsole>(std::make_unique<HandleSink>(out), std::move(screen), window,
                                         std::move(clock));
}

// --- Key prompt --------------------------------------------------------------------

namespace {

bool IsConsoleInput(HANDLE handle) {
  DWORD mode = 0;
  // GetConsoleMode fails for files and pipes, so its success is what tells a console from
  // redirected input.
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// Shift, Ctrl, Alt and the lock keys alone are no key press, as on DOS.
bool IsShiftKey(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    // The Windows keys are passed over as well, so pressing one alone does not end the prompt.
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsKeyPress(const INPUT_RECORD& record) {
  // Key releases arrive as KEY_EVENT records too; without the bKeyDown test, letting go of a key
  // pressed earlier would end the prompt.
  return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
         !IsShiftKey(record.Event.KeyEvent.wVirtualKeyCode);
}

namespace {

class ConsoleKeyReader final : public KeyReader {
 public:
  bool InputIsTerminal() const override { return StdinIsTerminal(); }

  void DiscardTypeahead() override {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (IsConsoleInput(in)) ::FlushConsoleInputBuffer(in);
  }

  void WaitForKey() override {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    // With redirected input there is no key to wait for, so the call returns at once and leaves
    // the mode alone.
    if (!IsConsoleInput(in) || !::GetConsoleMode(in, &saved)) return;
    // Ctrl-C is a key like any other here, not a break; nothing is echoed.
    ::SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    for (;;) {
      INPUT_RECORD record{};
      DWORD n = 0;
      // Blocks until a record arrives. A failed read leaves the loop rather than the function, so
      // the saved mode is still restored.
      if (!::ReadConsoleInputW(in, &record, 1, &n)) break;
      // Other records, such as mouse, focus or key release events, are consumed and the wait goes
      // on.
      if (n == 1 && IsKeyPress(record)) break;
    }
    ::FlushConsoleInputBuffer(in);
    ::SetConsoleMode(in, saved);
  }
};

}  // namespace

bool StdinIsTerminal() { return IsConsoleInput(::GetStdHandle(STD_INPUT_HANDLE)); }

std::unique_ptr<KeyReader> MakeTerminalKeyReader() { return std::make_unique<ConsoleKeyReader>(); }

}  // namespace celljet::console
