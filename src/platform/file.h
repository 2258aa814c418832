// The program's only way to the file system: small primitives that each
// system's back end carries out with its own calls.  Every failure is already
// mapped to an error catalogue number, and sorted into the few kinds the
// program decides on (Status), so callers never see errno or GetLastError.
//
// What the program does with a worksheet (which file it writes, how it puts
// it under its name, how a failure is rolled back) is decided once, in
// worksheet_file.h, over these primitives; no back end decides any of it.
//
// Every call is pure virtual, so a decorator (the tests' fault injector)
// forwards each one or does not compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace celljet::platform {

// Outcome of one read or write: the bytes moved and, when the system refused
// the call, the catalogue number of that refusal (0 when it did not).  A write
// that moved fewer bytes than asked without a refusal is a short write: no
// room (a full disk, a quota, the file-size limit).
struct IoResult {
  std::size_t count = 0;
  int16_t error = 0;
};

// How a call that is not a read or a write turned out.  `error` is its
// catalogue number whenever `kind` is not kDone.
struct Status {
  enum class Kind : uint8_t {
    kDone,
    kExists,    // a new name was asked for and the name is taken
    kMissing,   // the name holds nothing
    kRefused,   // not allowed: access rights, a read-only file system
    kBusy,      // another process holds the file (a lock, a sharing conflict)
    kNoRoom,    // no room, no inodes, a quota
    kNoLocks,   // the file system keeps no locks (ENOLCK)
    kFailed,    // anything else
  };
  Kind kind = Kind::kDone;
  int16_t error = 0;

  bool ok() const { return kind == Kind::kDone; }
  friend bool operator==(const Status&, const Status&) = default;
};

// Identity of an open file, to tell whether two names lead to the same file.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// The length of a file, or why it is not known.
struct SizeResult {
  uint64_t size = 0;
  int16_t error = 0;
};

enum class LockMode : uint8_t {
  kShared,     // others may take a shared lock too, none an exclusive one
  kExclusive,  // no one else holds any
};

// One open file.
class File {
 public:
  virtual ~File() = default;
  // At the file's own position: the text file, and a device or FIFO, which
  // have no offsets.
  virtual IoResult Read(std::span<std::byte> into) = 0;
  virtual IoResult Write(std::span<const std::byte> bytes) = 0;
  // At `offset` of a regular file; the file's position is not used.  A read
  // at the end gives 0 bytes.
  virtual IoResult ReadAt(uint64_t offset, std::span<std::byte> into) = 0;
  virtual IoResult WriteAt(uint64_t offset, std::span<const std::byte> bytes) = 0;
  // Cuts (or lengthens) the file to `length` bytes.
  virtual int16_t Truncate(uint64_t length) = 0;
  // Makes room ahead for the bytes [offset, offset + length) without changing
  // the file's length.  True only when writes into that range are then sure
  // to take every byte: the room is set aside on the disk and the range lies
  // within the file-size limit.  False (nothing promised) when the file cannot
  // promise that; writes work as before.  A later Truncate gives the room
  // beyond the new end back.
  virtual bool Reserve(uint64_t offset, uint64_t length) = 0;
  // The file's bytes (and its length) are on the disk when this returns 0.
  // A file that cannot be synced (a device, a FIFO) has nothing to wait for.
  virtual int16_t Sync() = 0;
  virtual SizeResult Size() = 0;
  // Takes the lock `mode` on the whole file, never waiting: kBusy when
  // another process holds a lock that excludes it, kNoLocks where the file
  // system keeps none.  The lock goes with the file's close.  A shared lock
  // may be made exclusive by a second call.
  virtual Status Lock(LockMode mode) = 0;
  virtual FileId Id() const = 0;
  // Closes the file.  A failure the system reports only at close (a late
  // ENOSPC or EDQUOT on a network file system, EIO) is returned as a
  // catalogue number.  Nothing may follow but the destruction.
  virtual int16_t Close() = 0;
};

// The access a new file is made with.
enum class NewAccess : uint8_t {
  kAsNewFile,  // as any new file of the runner's: 0666 before the umask, the directory's default ACL
  kOwnerOnly,  // the runner alone may open it
};

// What a name led to, in the directory that holds it.
struct Made {
  std::unique_ptr<File> file;  // null unless status is kDone
  Status status;
};

// A directory, held open so that the files in it are made, renamed and
// removed relative to it: the length of the whole path never depends on a
// file's name there, and a directory moved meanwhile takes its files along.
class Directory {
 public:
  virtual ~Directory() = default;
  // Makes the file `name`, which must not exist (kExists when it does), open
  // for reading and writing.  A file made `temporary` is removed should the
  // run be ended from outside before it is renamed or removed (a signal, a
  // console event; on Windows also a kill, as the system itself removes it);
  // a run has one such file at a time.
  virtual Made Create(const std::string& name, NewAccess access, bool temporary) = 0;
  // Opens the existing file `name` for reading and writing without following
  // a link, for a look at a file an earlier run may have left.  kMissing when
  // there is none; kRefused for anything but a regular file of the runner's
  // with one name (a link, a directory, another user's file): such a file is
  // never the program's.
  virtual Made OpenOwn(const std::string& name) = 0;
  // Gives the file `from` (open as `file`) the name `to`, in one step,
  // replacing what `to` held: a reader sees the old file or the new one,
  // never neither.  A holder of the old file that keeps the rename out
  // (Windows) gives kBusy.  On success the file is no longer `temporary`.
  virtual Status Rename(File& file, const std::string& from, const std::string& to) = 0;
  // Removes the name `name`.  kMissing when it holds nothing.
  virtual Status Remove(const std::string& name) = 0;
  // The directory's entries (a new name, a removal) are on the disk.
  virtual int16_t Sync() = 0;
  // The names in the directory, without "." and ".."; empty when it cannot
  // be read.
  virtual std::vector<std::string> List() = 0;
};

// What a back end found under the worksheet's name, links already followed.
struct FoundFile {
  enum class Kind : uint8_t {
    kNone,       // nothing: the name is to be made
    kRegular,    // a file
    kDevice,     // a device, FIFO or socket that is written through
    kDirectory,  // no worksheet
    kForbidden,  // a device that is never written: a disk, a serial port
  };
  Kind kind = Kind::kNone;
  // Non-zero: the file may only be read, and its writes report this error.
  int16_t writeRefusal = 0;
  bool heldByAnother = false;  // another process holds it for writing
  bool pipe = false;           // a FIFO: one writer at a time
  bool severalNames = false;   // further hard links
  bool mountedOver = false;    // a mount over the name: no rename over it
  bool renameRefused = false;  // the directory lets this runner write it, not replace it
  // Someone else's file in a directory anyone may write to, where the system
  // keeps a process from writing into a file planted there (Linux's
  // fs.protected_regular): a name that leads to it was put in this runner's
  // way.
  bool planted = false;
  friend bool operator==(const FoundFile&, const FoundFile&) = default;
};

// A look at the worksheet's name.
struct Inspection {
  // Non-zero: the name cannot be written at all (a missing directory, a link
  // that may not be followed, a name too long); nothing else is set.
  int16_t error = 0;
  FoundFile found;
  // The file the name leads to, for a found file but a directory: open for
  // reading and writing, or for reading only when `found.writeRefusal` is
  // set (a FIFO is opened for writing only).
  std::unique_ptr<File> old;
  // The directory that holds the final name, and that name in it.
  std::unique_ptr<Directory> directory;
  std::string name;
};

enum class EntryKind { kMissing, kFile, kDirectory, kOther };

// How an open for reading turned out.
struct OpenResult {
  std::unique_ptr<File> file;  // null when error != 0
  int16_t error = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file for reading.  Failures: 53, 76, 70, 75, 64, ...
  virtual OpenResult OpenForReading(const std::string& path) = 0;
  // Looks at the name the worksheet is to be written under, following links
  // to the name the file is finally under.
  virtual Inspection Inspect(const std::string& path) = 0;
  // Gives `to` (a new file of the runner's, still empty) the settings of
  // `from` that decide who may read and write it: owner, group, permission
  // bits, access list.  True exactly when `to` now lets the same people read,
  // write and run it as `from`.  When false, `to` is no more open than the
  // runner's own file made kOwnerOnly.
  virtual bool CarrySettings(File& from, File& to) = 0;
  // While held (nested calls count), a signal or console event that ends the
  // run waits until the last Release: the steps between are done whole.
  virtual void HoldEndings() = 0;
  virtual void ReleaseEndings() = 0;
  // Waits about `milliseconds`.
  virtual void Pause(int milliseconds) = 0;
  virtual EntryKind Kind(const std::string& path) = 0;
  // True when the name is a directory entry of any kind, a dangling symbolic
  // link included: one look-up of that exact name, never a listing.
  virtual bool HasEntry(const std::string& path) = 0;
  // Names in a directory ("" is the current directory), without "." and "..".
  // Empty when it cannot be read.
  virtual std::vector<std::string> List(const std::string& directory) = 0;
  // True when the system itself matches names without regard to case and
  // decides which names are valid (Windows): names are then opened as they
  // stand, without a lookup of the program's own (name_resolution.h).
  virtual bool MatchesNamesItself() const = 0;
};

// Holds the ending of the run for as long as it lives.
class EndingsHeld {
 public:
  explicit EndingsHeld(FileSystem& fs) : fs_(fs) { fs_.HoldEndings(); }
  ~EndingsHeld() { fs_.ReleaseEndings(); }
  EndingsHeld(const EndingsHeld&) = delete;
  EndingsHeld& operator=(const EndingsHeld&) = delete;

 private:
  FileSystem& fs_;
};

}  // namespace celljet::platform
