// The program's only way to the file system.  Every failure is already mapped
// to an error catalogue number, so callers never see errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace celljet::platform {

// Outcome of one read or write: the bytes moved and, when the system refused
// the call, the catalogue number of that refusal (0 when it did not).  A write
// that moved fewer bytes than asked without a refusal is a short write.
struct IoResult {
  std::size_t count = 0;
  int16_t error = 0;
};

// Identity of an open file, to tell whether two names lead to the same file.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

class File {
 public:
  virtual ~File() = default;
  virtual IoResult Read(std::span<std::byte> into) = 0;
  virtual IoResult Write(std::span<const std::byte> bytes) = 0;
  // Cuts the file to `length` bytes; returns a catalogue number or 0.
  virtual int16_t Truncate(uint64_t length) = 0;
  // Makes room ahead for the bytes [offset, offset + length) without changing
  // the file's length.  True only when writes into that range are then sure
  // to take every byte: the room is set aside on the disk and the range lies
  // within the file-size limit.  False (nothing promised) when the file cannot
  // promise that; writes work as before.  A later Truncate gives the room
  // beyond the new end back.
  virtual bool Reserve(uint64_t offset, uint64_t length) {
    static_cast<void>(offset);
    static_cast<void>(length);
    return false;
  }
  // Identity of the file the name leads to.  For a replacement that is the
  // file it is going to replace (its own while the name holds none).
  virtual FileId Id() const = 0;

  // Ends the writing: closes the file.  A failure the system reports only at
  // close (a late ENOSPC or EDQUOT on a network file system, EIO) is returned
  // as a catalogue number, like a failing write.  Nothing but Commit may
  // follow.
  virtual int16_t Close() { return 0; }
  // Puts a file written as a replacement under its name, in one step (a
  // rename); nothing for a file written in place.  Returns a catalogue number
  // or 0.  A replacement that is destroyed without a successful Commit is
  // removed, and the name keeps what it held.
  virtual int16_t Commit() { return 0; }
};

// How a write-side open turned out.
struct OpenResult {
  std::unique_ptr<File> file;  // null when error != 0
  int16_t error = 0;
  bool readOnly = false;  // opened for reading only: the first write fails
};

enum class EntryKind { kMissing, kFile, kDirectory, kOther };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file for reading.  Failures: 53, 76, 70, 75, 64, ...
  virtual OpenResult OpenForReading(const std::string& path) = 0;
  // Opens the file that is to be written under `path`.  As a rule that is a
  // new file beside the one the name leads to, which replaces it whole at
  // Commit.  Where no replacement can be made the existing file is written in
  // place from its first byte, without shortening it until its end is known
  // (a file with further names, a device or FIFO, a directory in which no new
  // file can be made).  An existing file that may only be read is opened for
  // reading only: its first write fails.
  virtual OpenResult OpenOrCreate(const std::string& path) = 0;
  virtual EntryKind Kind(const std::string& path) = 0;
  // True when the name is a directory entry of any kind, a dangling symbolic
  // link included: one look-up of that exact name, never a listing.
  virtual bool HasEntry(const std::string& path) { return Kind(path) != EntryKind::kMissing; }
  // Names in a directory ("" is the current directory), without "." and "..".
  // Empty when it cannot be read.
  virtual std::vector<std::string> List(const std::string& directory) = 0;
  // True when the system itself matches names without regard to case and
  // decides which names are valid (Windows): names are then opened as they
  // stand, without a lookup of the program's own (name_resolution.h).
  virtual bool MatchesNamesItself() const { return false; }
};

}  // namespace celljet::platform
