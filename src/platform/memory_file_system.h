// A file system held in memory, for in-process runs of the program (tests and
// fuzzers).  Paths are '/'-separated; relative paths start at the root, and
// "." and ".." components are resolved the usual way.
//
// The worksheet is written the way the replacement policy decides for the
// host's file systems (replacement_policy.h), from facts set up here: as a
// rule into a new file ".NAME.NNNNNN" beside the name, which takes the name
// at Commit and is removed when its handle goes without one; in place for a
// file with several names or in a directory that takes no new file; refused
// for a file another program holds; copied over the old file at Commit for
// one whose settings a replacement cannot take.  SetWrittenInPlace, for tests
// of the writer, bypasses the policy and writes every named file itself.  The
// file system must outlive the files it opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace celljet::platform {

class MemoryFileSystem : public FileSystem {
 public:
  struct Node;  // one file's bytes and settings, shared by its open handles

  MemoryFileSystem();
  ~MemoryFileSystem() override;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  // Set-up.  The parent directory must exist (AddDirectory creates parents).
  void AddDirectory(const std::string& path);
  void AddFile(const std::string& path, std::string_view contents);
  // Writes to the file are refused with `refusal` (75: a file that may only
  // be read; 70: a write-protected disk).  Applies to an existing file.
  void SetReadOnly(const std::string& path, int16_t refusal = 75);
  // Writes beyond `limit` bytes put only the bytes up to it into the file and
  // report a short write, like a file-size limit.  May be set before the file
  // exists; it applies when the file is created.
  void SetSizeLimit(const std::string& path, std::size_t limit);
  // The next write that reaches byte `offset` of the file puts the bytes
  // before it into the file and then reports `error` (once).
  void InjectWriteError(const std::string& path, std::size_t offset, int16_t error);
  // The next read of the file reports `error` (once).
  void InjectReadError(const std::string& path, int16_t error);

  // Reserve on the file promises room (the default) or never does, like a
  // file system without reservations.  Applies to an existing file.
  void SetReservable(const std::string& path, bool reservable);
  // Every later OpenOrCreate writes the named file itself, from its first
  // byte, instead of a replacement; a missing one is created.
  void SetWrittenInPlace(bool inPlace) { writtenInPlace_ = inPlace; }

  // Facts the replacement policy decides from, for an existing file: it has
  // further names; another program holds it; a replacement cannot be given
  // its owner, group or ACL.
  void SetSeveralNames(const std::string& path);
  void SetHeldByAnother(const std::string& path);
  void SetSettingsUnkept(const std::string& path);
  // Making a file in `directory` fails with `error`: a directory that
  // refuses new files (`refuses`), or another failure (no room, too many
  // files open).
  void FailNewFiles(const std::string& directory, int16_t error, bool refuses);

  // The settings above (size limit, injected errors, reservations) and the
  // counts below that name a file whose replacement is being written apply to
  // that replacement; a replacement takes them over from the file it
  // replaces.  Contents shows what the name holds.

  // Inspection.
  std::optional<std::string> Contents(const std::string& path) const;
  // Calls on the file's handles so far: writes that reached it and
  // reservations that were granted.
  struct WriteCounts {
    std::size_t writes = 0;
    std::size_t reservations = 0;
  };
  WriteCounts Counts(const std::string& path) const;

  OpenResult OpenForReading(const std::string& path) override;
  OpenResult OpenOrCreate(const std::string& path) override;
  EntryKind Kind(const std::string& path) override;
  std::vector<std::string> List(const std::string& directory) override;

 private:
  static std::string Normalize(const std::string& path);
  static std::string Parent(const std::string& normalized);
  std::shared_ptr<Node> Find(const std::string& normalized) const;
  // The file written under the name now: its replacement in progress, or
  // the file itself.
  std::shared_ptr<Node> FindWritten(const std::string& normalized) const;

  // A replacement takes its name, or goes without one.
  void Rename(const std::string& temporary, const std::string& target, const std::shared_ptr<Node>& node);
  void Drop(const std::string& temporary, const std::string& target, const std::shared_ptr<Node>& node);
  std::shared_ptr<Node> Existing(const std::string& path) const;

  struct NewFileFailure {
    int16_t error;
    bool refuses;
  };

 public:
  class Handle;  // an open file

 private:

  std::set<std::string> directories_;
  std::map<std::string, std::shared_ptr<Node>> files_;
  std::map<std::string, std::size_t> pendingLimits_;
  std::map<std::string, std::string> replacing_;  // name -> name of its replacement in progress
  std::map<std::string, NewFileFailure> newFileFailures_;  // directory -> why it makes no file
  uint64_t nextInode_ = 1;
  uint64_t nextTemporary_ = 1;
  bool writtenInPlace_ = false;
};

}  // namespace celljet::platform
