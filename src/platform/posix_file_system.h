// The file system of the host: POSIX open/read/write/ftruncate/rename, every
// failure mapped to its catalogue number (see MapOpenErrno, MapIoErrno and
// MapCloseErrno in file.h).
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"

namespace celljet::platform {

class PosixFileSystem final : public FileSystem {
 public:
  // Opens read-only.  ENOENT gives 53, or 76 when the directory is missing.
  OpenResult OpenForReading(const std::string& path) override;
  // The worksheet.  Symbolic links are followed to the name the file is
  // finally under (a dangling link: the name it points to).  As a rule the
  // bytes go to a new file beside that name, ".NAME.XXXXXX" (mode of the old
  // file, owner and group where the process may set them, else 0666 before
  // umask), renamed over the name at Commit and removed otherwise.  Written in
  // place instead: a file with several hard links, a device or FIFO (never
  // cut), a file in a directory where no new file can be made; a second run
  // on a file written in place is refused with 70 while the first holds it.
  // An existing file whose writing is refused (EACCES/EPERM, or EROFS) is
  // opened read-only; its first write then reports 75 (70 for a read-only
  // file system).
  OpenResult OpenOrCreate(const std::string& path) override;
  EntryKind Kind(const std::string& path) override;
  std::vector<std::string> List(const std::string& directory) override;
};

}  // namespace celljet::platform
