// The file system of the host: POSIX open/read/write/ftruncate/rename, every
// failure mapped to its catalogue number (MapOpenErrno, MapIoErrno and
// MapCloseErrno below).
#pragma once

#include <cstdint>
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
  bool HasEntry(const std::string& path) override;  // lstat: a link is not followed
  std::vector<std::string> List(const std::string& directory) override;
};

// Which file an open was for: failures without an entry of their own map
// differently for the text file and the worksheet.
enum class Opening { kTextFile, kWorksheet };

// errno of a failed open to its catalogue number.
int16_t MapOpenErrno(int error, Opening opening);
// errno of a failed read or write.
int16_t MapIoErrno(int error);
// errno of a failed close or rename of the worksheet: like a failing write,
// 61 for no room (ENOSPC, EDQUOT, EFBIG), 57 for EIO, 75 for the rest.
int16_t MapCloseErrno(int error);

}  // namespace celljet::platform
