// The signals that end a run on a POSIX system once the worksheet's
// temporary file is removed (pending_removal.h): the driver's handler takes
// them, and the file system holds them back while it creates and notes that
// file, so that none of them comes between the two.
#pragma once

#include <csignal>

namespace celljet::platform {

// Every signal whose default action ends the process and that a user, a
// timer or a resource limit sends: not SIGINT (ignored), SIGPIPE and SIGXFSZ
// (ignored, so that the run reports the failing write), nor the signals of
// a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), after which nothing
// can be trusted to run, nor SIGKILL, which cannot be caught.
inline constexpr int kEndingSignals[] = {SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM, SIGUSR1,
                                         SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

}  // namespace celljet::platform
