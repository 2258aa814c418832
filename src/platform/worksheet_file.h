// The worksheet file, from its name to its commit: the one lifecycle every
// system follows, over the primitives of file.h.
//
// A run either leaves the name holding the old worksheet, or the new one
// whole.  How that is reached depends on what the name leads to (Inspect),
// decided here and nowhere else, in this order:
//
//   1. A directory, or a device that is never written (a disk, a serial
//      port): 75.
//   2. Someone else's file planted in a directory anyone may write to, where
//      the system protects such files (fs.protected_regular): 75.
//   3. A file that may only be read is opened for reading; its first write
//      reports the refusal (75, or 70 for a write-protected disk).
//   4. A file that another process holds: 70, before anything is written.
//   5. A device, FIFO or socket is written through and never cut (a FIFO by
//      one run at a time).
//   6. Everything else is written whole into a new file beside the name, the
//      temporary file, and synced.  At Commit:
//        - kReplace: the temporary file is renamed over the name, in one
//          step.  It has the old file's settings (owner, group, mode, access
//          list) before it holds a byte.
//        - kWriteOver: where a rename would not do (the file has further
//          names, which must all see the new worksheet; a mount over the
//          name; a sticky directory that lets this runner write the file but
//          not replace it; a replacement that cannot be given the old file's
//          owner, group or access list), the new bytes are written over the
//          old file's own.  First the old bytes about to be overwritten go
//          into a rollback journal beside the name (owner-only, synced);
//          then the new bytes, synced; then the journal goes.  A failure
//          before the end puts the old bytes back from the journal; a run
//          killed or cut off by a power loss meanwhile leaves the journal,
//          and the next run on the name puts the old bytes back before
//          anything else.  The temporary file is owner-only: it stands for a
//          file whose settings it does not have.
//      Making the temporary file:
//        - the directory refuses new files (access rights, a read-only file
//          system): an existing file is written in place from its first byte
//          (kInPlace), the one way left and the one way in which a run that
//          is killed can leave old and new bytes mixed; a new name cannot be
//          made at all (the refusal's error);
//        - any other failure (no room or no inodes, a quota, too many open
//          files, ...) is raised before the old file is touched: 61 for no
//          room, 75 for the rest.
//
// The temporary file and the journal have names from a set fixed by the
// worksheet's name: ".NAME." and six letters or digits drawn from a sequence
// seeded with the name, the first kTemporaryNames for temporary files, the
// next one for the journal.  A run removes the temporary files of that set
// that earlier runs left (killed, or cut off by a power loss) and no running
// run holds locked; nothing else in the directory is ever touched.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace celljet::platform {

// How the worksheet is written.
enum class WriteWay : uint8_t {
  kReplace,    // the temporary file takes the name at Commit
  kWriteOver,  // the temporary file's bytes go over the old file's, with a journal
  kInPlace,    // the old file from its first byte, cut to length at the end
  kThrough,    // a device: written through, never cut
  kReadOnly,   // opened for reading only: the first write reports `error`
  kRefused,    // not opened: `error`
};

struct Decision {
  WriteWay way = WriteWay::kReplace;
  int16_t error = 0;
  friend bool operator==(const Decision&, const Decision&) = default;
};

// How making the temporary file went.
enum class Temporary : uint8_t {
  kMade,
  kDirectoryRefuses,  // the directory takes no new file
  kFailed,            // anything else
};

// Rules 1 to 6 up to the making of the temporary file: kReplace and
// kWriteOver mean "make one and ask AfterTemporary".
Decision DecideWay(const FoundFile& found);
// Rule 6's outcomes.  `error` is the catalogue number of the failure.
// `settingsKept` (for a made file replacing an existing one): the temporary
// file has the old one's owner, group, permission bits and access list.
Decision AfterTemporary(const FoundFile& found, Decision way, Temporary made, int16_t error, bool settingsKept);

// How many names of the set a temporary file tries; the next is the journal's.
// Sixteen: as many runs on one worksheet at once; a seventeenth is refused
// with 70 as one that finds the worksheet held.
inline constexpr int kTemporaryNames = 16;
// The names of the set for the worksheet named `name` in its directory: index
// 0 to kTemporaryNames - 1 for temporary files, kTemporaryNames for the
// journal.
std::string NameOfSet(std::string_view name, int index);

// The journal's fixed part, ahead of the old bytes it keeps.
inline constexpr std::size_t kJournalHeader = 48;

class WorksheetFile {
 public:
  struct Opened {
    std::unique_ptr<WorksheetFile> file;  // null when error != 0
    int16_t error = 0;
    bool readOnly = false;  // opened for reading only: the first write fails
  };
  // Opens the file that is to be written under `path`, by the rules above.
  // A journal an earlier run left is played back first.
  static Opened Open(FileSystem& fs, const std::string& path);

  // Only Open makes one.
  class Key {
    Key() = default;
    friend class WorksheetFile;
  };
  WorksheetFile(Key, FileSystem& fs, WriteWay way, int16_t writeRefusal);
  ~WorksheetFile();  // without a successful Commit: Abandon()
  WorksheetFile(const WorksheetFile&) = delete;
  WorksheetFile& operator=(const WorksheetFile&) = delete;

  // The worksheet's bytes in order, from its first.
  IoResult Write(std::span<const std::byte> bytes);
  // Cuts what was written to `length` bytes (a device: nothing).
  int16_t Truncate(uint64_t length);
  // File::Reserve, for the bytes ahead of the writing.
  bool Reserve(uint64_t offset, uint64_t length);
  // Identity of the file the name leads to: the old one while there is one.
  FileId Id() const { return id_; }
  WriteWay Way() const { return way_; }
  // The name held a worksheet (a regular file) that a Commit replaces.
  // False where it is written in place: its old bytes are gone either way.
  bool KeepsOldUntilCommit() const { return way_ == WriteWay::kReplace ? hadOld_ : way_ == WriteWay::kWriteOver; }

  // Ends the writing: what was written is on the disk.  A failure the system
  // reports only then is returned as a catalogue number.  Nothing but Commit
  // may follow.
  int16_t Close();
  // Puts the finished worksheet under its name (Close first if not done):
  // the rename, or the journaled write over the old file.  A catalogue
  // number or 0; on a failure the name holds the old worksheet.
  int16_t Commit();
  // Gives the work up: the temporary file goes, the name keeps what it held
  // (written in place: what was written).
  void Abandon() noexcept;

 private:
  File& Target() const { return temporary_ ? *temporary_ : *old_; }
  Status MakeTemporary(NewAccess access);
  int16_t WriteOver();
  int16_t RemoveTemporary() noexcept;

  FileSystem& fs_;
  WriteWay way_;
  int16_t writeRefusal_ = 0;
  FileId id_{};
  bool hadOld_ = false;
  bool closed_ = false;
  bool committed_ = false;
  uint64_t position_ = 0;
  std::unique_ptr<Directory> directory_;
  std::string name_;           // the worksheet's name in directory_
  std::string temporaryName_;  // the temporary file's, until it is renamed or removed
  std::unique_ptr<File> old_;
  std::unique_ptr<File> temporary_;
};

// The journal of the old file `old` (open for reading and writing; null when
// this run may not write it, or `nameHoldsFile` is false: the name holds no
// file) in `directory`, under the name `journal`, played back: the old bytes
// it holds go back over `old`, which is cut to its old length and synced,
// and the journal is removed.  An incomplete journal (its writer never
// touched the old file), and one of a file the name no longer holds, are
// removed.  0, or the catalogue number that stops the run: 70 while another
// run holds the journal or the file, 75 for one that is not the runner's,
// that belongs to another file than `old`, or that cannot be played back
// here (it is left for a later run, or for a person).
int16_t PlayBackJournal(FileSystem& fs, Directory& directory, const std::string& journal, File* old,
                        bool nameHoldsFile);

}  // namespace celljet::platform
