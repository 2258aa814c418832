// The signals that end a run on a POSIX system once the worksheet's
// temporary file is removed (pending_removal.h): the driver's handler takes
// them, and the file system holds them back while it creates and notes that
// file, so that none of them comes between the two.
#pragma once

#include <csignal>

namespace celljet::platform {

inline constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

}  // namespace celljet::platform
