/*
 * Returns the column count the terminal driver reports, asking only when standard output is a
 * terminal.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "tools/terminal_width.h"

namespace celljet::tools {

int TerminalColumns() {
  winsize size{};
  if (::isatty(STDOUT_FILENO) == 0 || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace celljet::tools
