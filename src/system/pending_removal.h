// The worksheet's temporary file, for a run ended from outside (POSIX).
//
// This is the one piece of global mutable state beside the run
// state: a signal handler can reach nothing else.  While the run's temporary
// file exists its name and its directory's descriptor sit here, copied into
// a buffer prepared ahead, and RemovePendingFile unlinks it with nothing but
// async-signal-safe calls.  A run has one temporary file at a time; noting
// another replaces the first.  (On Windows the system itself removes the
// file, which is marked for removal at its close until its rename.)
#pragma once

#include <string_view>

namespace celljet::platform {

// POSIX: notes the file `name` in the directory open as descriptor
// `directory` (which stays open while the file is noted).  A name longer than
// a file system takes for one is not noted.
void NotePendingFileAt(int directory, std::string_view name) noexcept;
// The file is gone or has its final name: nothing to remove any more.
void ForgetPendingFile() noexcept;
// Removes the noted file, if any.  Async-signal-safe.
void RemovePendingFile() noexcept;

}  // namespace celljet::platform
