// The file system of the host: the primitives of platform/file.h as POSIX
// calls, files in a directory named relative to a descriptor of it (openat,
// renameat, unlinkat), every failure mapped to its catalogue number
// (MapOpenErrno, MapIoErrno and MapCloseErrno below).
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace celljet::platform {

class PosixFileSystem final : public FileSystem {
 public:
  // Opens read-only.  ENOENT gives 53, or 76 when the directory is missing;
  // every other failure its own error.
  OpenResult OpenForReading(const std::string& path) override;
  // Symbolic links are followed one by one to the name the file is finally
  // under (a dangling link: the name it points to), with the kernel's rule
  // for links in shared sticky directories.  The old file is opened for
  // reading and writing (a FIFO for writing only), or for reading only when
  // its writing is refused (EACCES/EPERM, or EROFS: 70); it is held with a
  // shared flock(2) lock from here on.  A block device is never written.
  Inspection Inspect(const std::string& path) override;
  bool CarrySettings(File& from, File& to) override;
  // The ending signals (ending_signals.h) are blocked while held.
  void HoldEndings() override;
  void ReleaseEndings() override;
  void Pause(int milliseconds) override;
  EntryKind Kind(const std::string& path) override;
  bool HasEntry(const std::string& path) override;  // lstat: a link is not followed
  std::vector<std::string> List(const std::string& directory) override;
  bool MatchesNamesItself() const override { return false; }

 private:
  int held_ = 0;  // HoldEndings calls not yet released
  sigset_t before_{};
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
// errno of a failed primitive sorted into what the lifecycle decides on,
// with `number` as its catalogue number where the kind has none of its own.
Status StatusOfErrno(int error, int16_t number);

}  // namespace celljet::platform
