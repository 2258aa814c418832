// The worksheet's temporary file, for a terminating signal.
//
// This is the one piece of global mutable state beside the run state: a
// signal handler can reach nothing else.  While the run's temporary file
// exists its path sits here, copied into a buffer prepared ahead, and
// RemovePendingFile unlinks it with nothing but async-signal-safe calls.  A
// run has one temporary file at a time; noting another replaces the first.
#pragma once

#include <string_view>

namespace celljet::platform {

// Windows: notes `path` as the file to remove on a terminating signal.  A path that
// does not fit the buffer (longer than any path the system takes) is not
// noted.
void NotePendingFile(std::string_view path) noexcept;
// POSIX: notes the file `name` in the directory open as descriptor
// `directory` (which stays open while the file is noted).  A name longer than
// a file system takes for one is not noted.
void NotePendingFileAt(int directory, std::string_view name) noexcept;
// The file is gone or has its final name: nothing to remove any more.
void ForgetPendingFile() noexcept;
// Removes the noted file, if any.  Async-signal-safe.
void RemovePendingFile() noexcept;

}  // namespace celljet::platform
