// How the worksheet is written: the one decision every file system back end
// follows, made here from the few facts a back end reports about the file the
// worksheet's name leads to (links already followed).  The back ends keep
// their system calls and their locking; none of them decides on its own.
//
// The rule, in the order it is applied:
//
//   1. A directory under the name is no worksheet: 75.
//   2. A file that may only be read is opened for reading; its first write
//      reports the refusal (75, or 70 for a write-protected disk), and the
//      name keeps the file.
//   3. A file that another process holds (a lock, or on Windows a sharing
//      conflict) is refused with 70 before anything is written.
//   4. A device, FIFO or socket is written through and never cut.
//   5. Every name of a file with several must see the new worksheet, and a
//      file mounted over its name cannot be renamed over, so both are written
//      in place, as is a file whose directory lets this runner write it but
//      not rename over it (a sticky directory).
//   6. Everything else is replaced whole: a new file beside the name takes
//      it in one step at Commit, or is removed.  Making that file:
//        - the directory refuses new files (EACCES, EPERM, EROFS): an
//          existing file is written in place, the one way left; a new name
//          cannot be made at all (the refusal's error);
//        - any other failure (no room or no inodes, a quota, too many open
//          files, ...) is raised before the old file is touched: 61 for no
//          room, 75 for the rest.  Writing in place then would give up the
//          old worksheet for nothing.
//   7. A replacement that cannot be given the old file's owner, group or
//      access ACL would change who may read the worksheet.  It is still
//      written whole beside the name, and at Commit its bytes are copied
//      over the old file's own (cut to length), then it is removed: every
//      failure before that copy leaves the old worksheet untouched.
#pragma once

#include <cstdint>

namespace celljet::platform {

// What a back end found under the worksheet's name.
struct FoundFile {
  enum class Kind : uint8_t { kNone, kRegular, kDevice, kDirectory };
  Kind kind = Kind::kNone;
  // Non-zero: the file may only be read, and its writes report this error.
  int16_t writeRefusal = 0;
  bool heldByAnother = false;   // another process holds it for writing
  bool severalNames = false;    // further hard links
  bool mountedOver = false;     // a mount over the name: no rename over it
  bool renameRefused = false;   // the directory lets this runner write it, not replace it
};

// How the worksheet is written.
enum class WriteWay : uint8_t {
  kReplace,   // a new file beside the name, which takes it at Commit
  kCopyBack,  // a new file beside the name, copied over the old file at Commit
  kInPlace,   // the old file from its first byte, cut to length at the end
  kThrough,   // a device: written through, never cut
  kReadOnly,  // opened for reading only: the first write reports `error`
  kRefused,   // not opened: `error`
};

struct Decision {
  WriteWay way = WriteWay::kReplace;
  int16_t error = 0;
  friend bool operator==(const Decision&, const Decision&) = default;
};

// How making the file beside the name went.
enum class Temporary : uint8_t {
  kMade,
  kDirectoryRefuses,  // the directory takes no new file (EACCES, EPERM, EROFS)
  kFailed,            // anything else
};

class ReplacementPolicy {
 public:
  // Rules 1 to 6 up to the making of the new file: kReplace means "make one
  // and ask AfterTemporary".
  static Decision Decide(const FoundFile& found);
  // Rule 6's outcomes.  `error` is the catalogue number of the failure.
  // `settingsKept` (for a made file replacing an existing one): the new file
  // has the old one's owner, group, permission bits and access ACL.
  static Decision AfterTemporary(const FoundFile& found, Temporary made, int16_t error, bool settingsKept);
};

}  // namespace celljet::platform
