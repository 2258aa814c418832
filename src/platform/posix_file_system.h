// The file system of the host: POSIX open/read/write/ftruncate, every failure
// mapped to its catalogue number (see MapOpenErrno/MapIoErrno in file.h).
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"

namespace celljet::platform {

class PosixFileSystem final : public FileSystem {
 public:
  // Opens read-only.  ENOENT gives 53, or 76 when the directory is missing.
  OpenResult OpenForReading(const std::string& path) override;
  // Opens an existing file read-write without shortening it (position 0), or
  // creates it (mode 0666 before umask).  An existing file whose writing is
  // refused (EACCES/EPERM, or EROFS) is opened read-only; its first write then
  // reports 75 (70 for a read-only file system).
  OpenResult OpenOrCreate(const std::string& path) override;
  EntryKind Kind(const std::string& path) override;
  std::vector<std::string> List(const std::string& directory) override;
};

}  // namespace celljet::platform
