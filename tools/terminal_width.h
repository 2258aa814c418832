// The width of the terminal that standard output goes to, for wk1dump's grid.
#pragma once

namespace celljet::tools {

// Columns of the terminal on standard output; 0 when standard output is no
// terminal or its size is unknown.
int TerminalColumns();

}  // namespace celljet::tools
