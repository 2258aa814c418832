// The console API back end on a real console screen buffer (wine's console
// in CI).  A process without a console gets one of its own; where none can
// be had the tests skip.
#include "system/win32/console.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/displays.h"
#include "console/key_reader.h"
#include "console/screen_console.h"
#include "system/system.h"
#include "test_support.h"

namespace celljet::console {
namespace {

using testing::FakeClock;

// A screen buffer of its own, 80 × 25 with an 80 × 25 window, full of '#' in
// attribute 1Fh.
class ScreenBuffer {
 public:
  ScreenBuffer() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) ::AllocConsole();
    handle_ = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return;
    const SMALL_RECT small{0, 0, 0, 0};
    ::SetConsoleWindowInfo(handle_, TRUE, &small);
    ::SetConsoleScreenBufferSize(handle_, COORD{80, 25});
    const SMALL_RECT window{0, 0, 79, 24};
    ::SetConsoleWindowInfo(handle_, TRUE, &window);
    DWORD n = 0;
    ::FillConsoleOutputCharacterA(handle_, '#', 80 * 25, COORD{0, 0}, &n);
    ::FillConsoleOutputAttribute(handle_, 0x1F, 80 * 25, COORD{0, 0}, &n);
  }
  ~ScreenBuffer() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  ScreenBuffer(const ScreenBuffer&) = delete;
  ScreenBuffer& operator=(const ScreenBuffer&) = delete;

  bool Usable() const {
    const auto window = ConsoleWindowOf(handle_);
    return window && window->columns == 80 && window->rows == 25;
  }
  HANDLE Handle() const { return handle_; }

  std::string Row(int row) const {
    std::string text(80, '\0');
    DWORD n = 0;
    ::ReadConsoleOutputCharacterA(handle_, text.data(), 80, COORD{0, static_cast<SHORT>(row)}, &n);
    return text;
  }
  std::vector<WORD> Attributes(int row) const {
    std::vector<WORD> attributes(80);
    DWORD n = 0;
    ::ReadConsoleOutputAttribute(handle_, attributes.data(), 80, COORD{0, static_cast<SHORT>(row)}, &n);
    return attributes;
  }
  COORD Cursor() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(handle_, &info);
    return info.dwCursorPosition;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

bool AllAre(const std::vector<WORD>& attributes, WORD value) {
  for (const WORD a : attributes) {
    if (a != value) return false;
  }
  return true;
}

TEST(Win32Console, CellsWrittenScrolledAndTheCursorPlacedInTheBuffer) {
  ScreenBuffer buffer;
  if (!buffer.Usable()) GTEST_SKIP() << "no console screen buffer of 80 x 25 to be had";
  auto cells = MakeConsoleCells(buffer.Handle(), Handle::kBorrowed);
  cells->WriteRow(0, "first", 80, kScreenAttribute);
  cells->WriteRow(1, "second", 80, kScreenAttribute);
  cells->WriteRow(2, "third", 80, kScreenAttribute);
  EXPECT_EQ(buffer.Row(0), "first" + std::string(75, ' '));
  EXPECT_TRUE(AllAre(buffer.Attributes(0), kScreenAttribute));
  // Rows 0 to 2 move up by one: row 2 comes in blank; row 3 stays.
  cells->ScrollUp(0, 2, 1, 80, kScreenAttribute);
  EXPECT_EQ(buffer.Row(0), "second" + std::string(74, ' '));
  EXPECT_EQ(buffer.Row(1), "third" + std::string(75, ' '));
  EXPECT_EQ(buffer.Row(2), std::string(80, ' '));
  EXPECT_TRUE(AllAre(buffer.Attributes(2), kScreenAttribute));
  EXPECT_EQ(buffer.Row(3), std::string(80, '#'));
  EXPECT_TRUE(AllAre(buffer.Attributes(3), 0x1F));
  cells->PlaceCursor(14, 34);
  EXPECT_EQ(buffer.Cursor().Y, 14);
  EXPECT_EQ(buffer.Cursor().X, 34);
}

TEST(Win32Console, TheScreenBackEndDrawsTheDisplaysAndLeavesTheLastRow) {
  ScreenBuffer buffer;
  if (!buffer.Usable()) GTEST_SKIP() << "no console screen buffer of 80 x 25 to be had";
  FakeClock clock;
  {
    ScreenConsole con(std::make_unique<CellRenderer>(MakeConsoleCells(buffer.Handle(), Handle::kBorrowed)),
                      *ConsoleWindowOf(buffer.Handle()), clock.AsClock());
    con.ClearScreen();
    ShowProgress(con, 0, "TEST");
    ShowDone(con);
    con.Finish();
    for (int r = 0; r < 24; ++r) {
      SCOPED_TRACE(r);
      EXPECT_EQ(buffer.Row(r), con.Screen().Row(r + 1));
      EXPECT_TRUE(AllAre(buffer.Attributes(r), kScreenAttribute));
    }
  }
  EXPECT_EQ(buffer.Row(9).substr(22, 34), "Writing Row Number  1  of TEST.WK1");
  EXPECT_EQ(buffer.Row(13).substr(34, 8), "All Done");
  EXPECT_EQ(buffer.Row(24), std::string(80, '#'));
  EXPECT_TRUE(AllAre(buffer.Attributes(24), 0x1F));
  EXPECT_EQ(buffer.Cursor().Y, 14);
  EXPECT_EQ(buffer.Cursor().X, 0);
}

}  // namespace
}  // namespace celljet::console

namespace celljet::console {
namespace {

INPUT_RECORD KeyDown(wchar_t c, WORD key, DWORD state = 0) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = TRUE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = key;
  record.Event.KeyEvent.uChar.UnicodeChar = c;
  record.Event.KeyEvent.dwControlKeyState = state;
  return record;
}

// The characters of the key presses waiting in the console input, taken
// out of it.  (A console on a terminal may also get events of its own, such
// as the terminal's answers to its queries, at any time.)
std::wstring TakePending(HANDLE in) {
  std::wstring keys;
  DWORD n = 0;
  while (::GetNumberOfConsoleInputEvents(in, &n) && n > 0) {
    INPUT_RECORD record{};
    if (!::ReadConsoleInputW(in, &record, 1, &n) || n == 0) break;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
      keys += record.Event.KeyEvent.uChar.UnicodeChar;
    }
  }
  return keys;
}

TEST(ConsoleKeys, AKeyPressIsAKeyDownButNotAShiftKeyAlone) {
  struct Case {
    INPUT_RECORD record;
    bool press;
    const char* what;
  };
  INPUT_RECORD up = KeyDown(L'a', 'A');
  up.Event.KeyEvent.bKeyDown = FALSE;
  INPUT_RECORD mouse{};
  mouse.EventType = MOUSE_EVENT;
  const Case cases[] = {
      {KeyDown(L'a', 'A'), true, "a letter"},
      {KeyDown(L'\r', VK_RETURN), true, "Enter"},
      {KeyDown(3, 'C', LEFT_CTRL_PRESSED), true, "Ctrl-C"},
      {KeyDown(0, VK_F1), true, "F1, no character"},
      {KeyDown(0, VK_SHIFT, SHIFT_PRESSED), false, "Shift alone"},
      {KeyDown(0, VK_CONTROL, LEFT_CTRL_PRESSED), false, "Ctrl alone"},
      {KeyDown(0, VK_MENU, LEFT_ALT_PRESSED), false, "Alt alone"},
      {KeyDown(0, VK_CAPITAL), false, "Caps Lock"},
      {up, false, "a key let go"},
      {mouse, false, "the mouse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsKeyPress(c.record), c.press);
  }
}

// The key prompt's read from the console input: typed-ahead keys are
// dropped, Ctrl-C is a key press, the input's modes come back.
TEST(ConsoleKeys, TypeaheadIsDroppedAndOneKeyPressIsRead) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(in, &mode)) GTEST_SKIP() << "the standard input is no console";
  auto keys = MakeTerminalKeyReader();
  EXPECT_TRUE(keys->InputIsTerminal());
  DWORD n = 0;
  const INPUT_RECORD typed[] = {KeyDown(L'a', 'A'), KeyDown(L'b', 'B')};
  ASSERT_TRUE(::WriteConsoleInputW(in, typed, 2, &n));
  keys->DiscardTypeahead();
  const std::wstring left = TakePending(in);
  EXPECT_EQ(left.find_first_of(L"ab"), std::wstring::npos);

  // Ctrl-C pressed at the prompt is a key press like any other (the prompt
  // takes the console's processing of it away, as this test must before it
  // puts the key into the input); what follows it is dropped.
  const DWORD unprocessed = mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT);
  ASSERT_TRUE(::SetConsoleMode(in, unprocessed));
  const INPUT_RECORD press[] = {KeyDown(3, 'C', LEFT_CTRL_PRESSED), KeyDown(L'z', 'Z')};
  ASSERT_TRUE(::WriteConsoleInputW(in, press, 2, &n));
  keys->WaitForKey();
  EXPECT_EQ(TakePending(in).find(L'z'), std::wstring::npos);
  DWORD after = 0;
  ASSERT_TRUE(::GetConsoleMode(in, &after));
  EXPECT_EQ(after, unprocessed);
  ::SetConsoleMode(in, mode);
}

}  // namespace
}  // namespace celljet::console
