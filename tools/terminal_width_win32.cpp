/*
 * Measures the visible console window, not its buffer; inclusive edges 0 and 79 make 80 columns.
 */
#include <windows.h>

#include "tools/terminal_width.h"

namespace celljet::tools {

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace celljet::tools
