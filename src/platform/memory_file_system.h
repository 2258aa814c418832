// A file system held in memory, for in-process runs of the program (tests and
// fuzzers).  Paths are '/'-separated; relative paths start at the root, and
// "." and ".." components are resolved the usual way.
//
// It carries out the primitives of file.h and nothing more: what the program
// does with a worksheet is worksheet_file.h's, so an in-process run goes
// through the same calls, in the same order, as a run on the host.  A file is
// a node that one or more names lead to (AddLink); its handles lock it as
// open file descriptions do, one handle against another.  The facts a back
// end reports about a name (held by another program, settings that cannot be
// carried over, further names elsewhere) are set up here, as are failures:
// a size limit, an injected read or write error, a directory that makes no
// new file.  Crash() stands for a run that is killed: every handle and
// directory it holds goes dead at once, whatever its owner does with it
// afterwards, and what the run left stays as it was.  The file system must
// outlive the files it opened.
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
  struct Node;  // one file's bytes and settings, shared by its names and open handles

  MemoryFileSystem();
  ~MemoryFileSystem() override;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  // Set-up.  The parent directory must exist (AddDirectory creates parents).
  void AddDirectory(const std::string& path);
  void AddFile(const std::string& path, std::string_view contents);
  // A further name `link` for the file `path`: a hard link, the same node.
  void AddLink(const std::string& path, const std::string& link);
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
  // From now on Inspect makes a missing name an empty file, and no directory
  // takes a new file (Create is refused), so every worksheet is written in
  // place: for the tests of the record writer, which look at every byte as
  // it reaches the file.
  void SetWrittenInPlace(bool inPlace) { writtenInPlace_ = inPlace; }

  // Facts of an existing file that Inspect and CarrySettings report: it has
  // a further name outside this file system's view (AddLink makes one that
  // is seen); another program holds it; a new file cannot be given its
  // owner, group or access list (CarrySettings is false).
  void SetSeveralNames(const std::string& path);
  void SetHeldByAnother(const std::string& path);
  void SetSettingsUnkept(const std::string& path);
  // Making a file in `directory` fails with `error`: refused (`refuses`:
  // access rights, a read-only file system), or another failure, which is
  // kNoRoom for 61 and kFailed otherwise.
  void FailNewFiles(const std::string& directory, int16_t error, bool refuses);

  // A run killed: every open handle and directory goes dead (its calls fail
  // and change nothing, its destruction removes nothing), its locks go, and
  // so do the file system's calls until Restart().
  void Crash();
  void Restart() { down_ = false; }
  // Every Lock reports kNoLocks, as on a file system that keeps none.
  void SetLockless(bool lockless) { lockless_ = lockless; }

  // The settings above (size limit, injected errors, reservations) and the
  // counts below that name a file whose temporary file is being written
  // apply to that temporary file, which takes them over from the file it is
  // to replace when it is made.  Contents shows what the name holds.

  // Inspection.
  std::optional<std::string> Contents(const std::string& path) const;
  // The file lets its owner alone open it.
  bool OwnerOnly(const std::string& path) const;
  // Calls on the file's handles so far: writes that reached it and
  // reservations that were granted.
  struct WriteCounts {
    std::size_t writes = 0;
    std::size_t reservations = 0;
  };
  WriteCounts Counts(const std::string& path) const;
  // How often the run waited (Pause) and how deep the endings are held now.
  int Pauses() const { return pauses_; }
  int EndingsHeldNow() const { return endingsHeld_; }

  OpenResult OpenForReading(const std::string& path) override;
  Inspection Inspect(const std::string& path) override;
  bool CarrySettings(File& from, File& to) override;
  void HoldEndings() override { ++endingsHeld_; }
  void ReleaseEndings() override { --endingsHeld_; }
  void Pause(int milliseconds) override;
  EntryKind Kind(const std::string& path) override;
  bool HasEntry(const std::string& path) override;
  std::vector<std::string> List(const std::string& directory) override;
  bool MatchesNamesItself() const override { return false; }

  class Handle;     // an open file
  class Directory;  // an open directory

 private:
  friend class Handle;
  friend class Directory;

  static std::string Normalize(const std::string& path);
  static std::string Parent(const std::string& normalized);
  static std::string Join(const std::string& directory, const std::string& name);
  std::shared_ptr<Node> Find(const std::string& normalized) const;
  std::shared_ptr<Node> Existing(const std::string& path) const;
  // The file written for the name now: its temporary file while one is open,
  // or the file itself.
  std::shared_ptr<Node> FindWritten(const std::string& normalized) const;
  // How many names lead to the node, those outside the view included.
  std::size_t Names(const Node& node) const;
  std::shared_ptr<Node> NewNode(const std::string& normalized);
  std::unique_ptr<Handle> Open(std::shared_ptr<Node> node, bool writable);

  struct NewFileFailure {
    int16_t error;
    bool refuses;
  };

  std::set<std::string> directories_;
  std::map<std::string, std::shared_ptr<Node>> files_;
  std::map<std::string, std::size_t> pendingLimits_;
  std::map<std::string, NewFileFailure> newFileFailures_;  // directory -> why it makes no file
  uint64_t nextInode_ = 1;
  uint64_t nextHandle_ = 1;
  uint64_t epoch_ = 1;  // the run the handles belong to: Crash() ends it
  bool down_ = false;
  bool lockless_ = false;
  bool writtenInPlace_ = false;
  int endingsHeld_ = 0;
  int pauses_ = 0;
};

}  // namespace celljet::platform
