#include "platform/worksheet_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "core/error_catalogue.h"
#include "platform/temporary_name.h"

namespace celljet::platform {

namespace {

using Kind = FoundFile::Kind;

// A rename that a holder keeps out (Windows: a viewer, a virus scanner, an
// indexer that opened the old worksheet meanwhile) is tried again for this
// long before the run gives up with 70.
constexpr int kRenameTries = 50;
constexpr int kRenamePauseMs = 100;

// The block the journal and the write over the old file copy in.
constexpr std::size_t kBlock = 64 * 1024;

uint64_t NameSeed(std::string_view name) {
  uint64_t hash = 0xCBF29CE484222325u;  // FNV-1a
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  return hash;
}

// The journal: a fixed header of 64-bit words, low byte first, then the old
// bytes it keeps.
//   0  magic          "celljet" and 1Ah
//   8  old length     the old file's length before the write over it
//  16  kept           how many of its first bytes follow the header (all)
//  24  device, 32 inode  the file they belong to
//  40  check          FNV-1a over bytes 0-39 and the kept bytes
// A journal is played back only when it is whole: its length is the header's
// and the kept bytes', and the check holds.  Its writer syncs it before the
// first old byte is overwritten, so a journal that is not whole belongs to a
// run that never touched the old file.
constexpr std::array<unsigned char, 8> kJournalMagic = {'c', 'e', 'l', 'l', 'j', 'e', 't', 0x1A};

void PutWord(std::byte* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
}

uint64_t WordAt(const std::byte* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | std::to_integer<uint64_t>(at[i]);
  return value;
}

uint64_t Fnv(uint64_t hash, std::span<const std::byte> bytes) {
  for (const std::byte b : bytes) hash = (hash ^ std::to_integer<uint64_t>(b)) * 0x100000001B3u;
  return hash;
}

// Writes all of `bytes` at `offset`: 0, 61 for a short write, or the refusal.
int16_t WriteAllAt(File& file, uint64_t offset, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const IoResult wrote = file.WriteAt(offset, bytes);
    if (wrote.error != 0) return wrote.error;
    if (wrote.count == 0) return err::kDiskFull;
    offset += wrote.count;
    bytes = bytes.subspan(wrote.count);
  }
  return 0;
}

// Reads exactly `into.size()` bytes at `offset`; a file that ends first is 75.
int16_t ReadAllAt(File& file, uint64_t offset, std::span<std::byte> into) {
  while (!into.empty()) {
    const IoResult read = file.ReadAt(offset, into);
    if (read.error != 0) return read.error;
    if (read.count == 0) return err::kPathFileAccess;
    offset += read.count;
    into = into.subspan(read.count);
  }
  return 0;
}

// Copies the bytes [0, length) of `from` to the same offsets of `to`.
// Copies `length` bytes from `fromAt` in `from` to `toAt` in `to`, through
// `block`; with `hash`, folds them into it (Fnv).
int16_t CopyRange(File& from, uint64_t fromAt, File& to, uint64_t toAt, uint64_t length, std::vector<std::byte>& block,
                  uint64_t* hash = nullptr) {
  for (uint64_t at = 0; at < length;) {
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(block.size(), length - at));
    const std::span<std::byte> part(block.data(), n);
    if (const int16_t read = ReadAllAt(from, fromAt + at, part); read != 0) return read;
    if (const int16_t wrote = WriteAllAt(to, toAt + at, part); wrote != 0) return wrote;
    if (hash != nullptr) *hash = Fnv(*hash, part);
    at += n;
  }
  return 0;
}

int16_t TruncateAndSync(File& file, uint64_t length) {
  const SizeResult size = file.Size();
  if (size.error != 0) return size.error;
  if (size.size != length) {
    if (const int16_t cut = file.Truncate(length); cut != 0) return cut;
  }
  return file.Sync();
}

// The journal's header for `kept` old bytes of the file `id` (old length
// `oldLength`), with the check `keptCheck`.
std::array<std::byte, kJournalHeader> JournalHeader(uint64_t oldLength, uint64_t kept, FileId id,
                                                    uint64_t keptCheck) {
  std::array<std::byte, kJournalHeader> header{};
  std::memcpy(header.data(), kJournalMagic.data(), kJournalMagic.size());
  PutWord(header.data() + 8, oldLength);
  PutWord(header.data() + 16, kept);
  PutWord(header.data() + 24, id.device);
  PutWord(header.data() + 32, id.inode);
  PutWord(header.data() + 40, keptCheck);
  return header;
}

// The check of a journal starts from this hash of its first 40 header bytes
// and folds in the kept bytes.
uint64_t HeaderHash(std::span<const std::byte> header) { return Fnv(0xCBF29CE484222325u, header.first(40)); }

// Puts the kept bytes of `journal` back over `old`, cuts it to its old length
// and syncs it.
int16_t RestoreFrom(File& journal, File& old, uint64_t oldLength, uint64_t kept) {
  std::vector<std::byte> block(kBlock);
  if (const int16_t copied = CopyRange(journal, kJournalHeader, old, 0, kept, block); copied != 0) return copied;
  return TruncateAndSync(old, oldLength);
}

// What a journal file holds.
struct JournalContents {
  bool whole = false;
  uint64_t oldLength = 0;
  uint64_t kept = 0;
  FileId id{};
  int16_t error = 0;  // it could not be read
};

JournalContents ReadJournal(File& journal) {
  JournalContents contents;
  const SizeResult size = journal.Size();
  if (size.error != 0) {
    contents.error = size.error;
    return contents;
  }
  if (size.size < kJournalHeader) return contents;
  std::array<std::byte, kJournalHeader> header{};
  if (const int16_t read = ReadAllAt(journal, 0, header); read != 0) {
    contents.error = read;
    return contents;
  }
  if (std::memcmp(header.data(), kJournalMagic.data(), kJournalMagic.size()) != 0) return contents;
  contents.oldLength = WordAt(header.data() + 8);
  contents.kept = WordAt(header.data() + 16);
  contents.id = {WordAt(header.data() + 24), WordAt(header.data() + 32)};
  if (contents.kept > contents.oldLength || size.size - kJournalHeader != contents.kept) return contents;
  uint64_t hash = HeaderHash(header);
  std::vector<std::byte> block(kBlock);
  for (uint64_t at = 0; at < contents.kept;) {
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(block.size(), contents.kept - at));
    const std::span<std::byte> part(block.data(), n);
    if (const int16_t read = ReadAllAt(journal, kJournalHeader + at, part); read != 0) {
      contents.error = read;
      return contents;
    }
    hash = Fnv(hash, part);
    at += n;
  }
  contents.whole = hash == WordAt(header.data() + 40);
  return contents;
}

// Removes the temporary files of the set that earlier runs left: a regular
// file of the runner's with one name that no running run holds locked.  The
// name is looked at once more after the lock: a run that had just made it
// and not yet locked it has lost it, and finds that out itself.
void RemoveLeftovers(FileSystem& fs, Directory& directory, std::string_view name) {
  for (int i = 0; i < kTemporaryNames; ++i) {
    const std::string leftover = NameOfSet(name, i);
    Made found = directory.OpenOwn(leftover);
    if (!found.status.ok()) continue;
    if (!found.file->Lock(LockMode::kExclusive).ok()) continue;  // in use, or no locks to tell
    Made again = directory.OpenOwn(leftover);
    if (!again.status.ok() || again.file->Id() != found.file->Id()) continue;
    again.file.reset();
    const EndingsHeld held(fs);
    static_cast<void>(directory.Remove(leftover));
  }
}

bool SameFile(FileId journal, FileId file) { return journal.inode == file.inode; }

// The journals beside the file `old` under another of its names in the same
// directory: a run through that name was cut off writing over the file.
// Each name of the directory that is the journal's name of the set of some
// worksheet name, and whose header names this file.
std::vector<std::string> JournalsOfOtherNames(Directory& directory, std::string_view name, File& old) {
  std::vector<std::string> found;
  const std::string own = NameOfSet(name, kTemporaryNames);
  for (const std::string& entry : directory.List()) {
    // ".NAME." and six characters.
    if (entry == own || entry.size() < 2 + TemporaryNames::kLength + 1 || entry.front() != '.') continue;
    const std::string_view other = std::string_view(entry).substr(1, entry.size() - 2 - TemporaryNames::kLength);
    if (entry[entry.size() - 1 - TemporaryNames::kLength] != '.' || NameOfSet(other, kTemporaryNames) != entry) {
      continue;
    }
    Made journal = directory.OpenOwn(entry);
    if (!journal.status.ok()) continue;
    const JournalContents contents = ReadJournal(*journal.file);
    if (contents.whole && SameFile(contents.id, old.Id())) found.push_back(entry);
  }
  return found;
}

Temporary Outcome(const Status& status) {
  if (status.ok()) return Temporary::kMade;
  return status.kind == Status::Kind::kRefused ? Temporary::kDirectoryRefuses : Temporary::kFailed;
}

int16_t TemporaryError(const Status& status) {
  switch (status.kind) {
    case Status::Kind::kNoRoom: return err::kDiskFull;
    case Status::Kind::kBusy: return err::kPermissionDenied;
    // The directory's refusal: 75, or 70 for a read-only file system.
    case Status::Kind::kRefused: return status.error != 0 ? status.error : err::kPathFileAccess;
    default: return err::kPathFileAccess;
  }
}

}  // namespace

std::string NameOfSet(std::string_view name, int index) {
  const std::string head = TemporaryNames::HeadBeside(std::string(name), "/");
  TemporaryNames names(NameSeed(head));
  std::string result;
  for (int i = 0; i <= index; ++i) {
    result = head;
    names.AppendNext(result);
  }
  return result;
}

Decision DecideWay(const FoundFile& found) {
  switch (found.kind) {
    case Kind::kDirectory:
    case Kind::kForbidden:
      return {WriteWay::kRefused, err::kPathFileAccess};
    case Kind::kNone:
      return {WriteWay::kReplace, 0};
    case Kind::kDevice:
    case Kind::kRegular:
      break;
  }
  if (found.planted) return {WriteWay::kRefused, err::kPathFileAccess};
  if (found.writeRefusal != 0) return {WriteWay::kReadOnly, found.writeRefusal};
  if (found.heldByAnother) return {WriteWay::kRefused, err::kPermissionDenied};
  if (found.kind == Kind::kDevice) return {WriteWay::kThrough, 0};
  if (found.severalNames || found.mountedOver || found.renameRefused) return {WriteWay::kWriteOver, 0};
  return {WriteWay::kReplace, 0};
}

Decision AfterTemporary(const FoundFile& found, Decision way, Temporary made, int16_t error, bool settingsKept) {
  const bool existing = found.kind == Kind::kRegular;
  switch (made) {
    case Temporary::kMade:
      if (way.way == WriteWay::kReplace && existing && !settingsKept) return {WriteWay::kWriteOver, 0};
      return way;
    case Temporary::kDirectoryRefuses:
      if (existing) return {WriteWay::kInPlace, 0};
      return {WriteWay::kRefused, error != 0 ? error : err::kPathFileAccess};
    case Temporary::kFailed:
      break;
  }
  return {WriteWay::kRefused, error != 0 ? error : err::kPathFileAccess};
}

int16_t PlayBackJournal(FileSystem& fs, Directory& directory, const std::string& journal, File* old,
                        bool nameHoldsFile) {
  Made found = directory.OpenOwn(journal);
  if (found.status.kind == Status::Kind::kMissing) return 0;
  // Not the runner's: another user's run was cut off writing over the old
  // file, and only that user can read what it kept.
  if (!found.status.ok()) return found.status.kind == Status::Kind::kBusy ? err::kPermissionDenied : err::kPathFileAccess;
  const Status locked = found.file->Lock(LockMode::kExclusive);
  if (locked.kind == Status::Kind::kBusy) return err::kPermissionDenied;  // its run is still at work
  const JournalContents contents = ReadJournal(*found.file);
  if (contents.error != 0) return err::kPathFileAccess;
  if (contents.whole && old != nullptr) {
    // A whole journal of another file than the one the name leads to is
    // kept: only a person can tell what it belongs to.  The file is known by
    // its inode alone, as the journal beside it is on the same file system:
    // the device number may be another after a restart (a USB disk, device
    // mapper, btrfs).
    if (!SameFile(contents.id, old->Id())) return err::kPathFileAccess;
    // The old file is this run's alone while its bytes go back.
    if (old->Lock(LockMode::kExclusive).kind == Status::Kind::kBusy) return err::kPermissionDenied;
    const EndingsHeld held(fs);
    if (RestoreFrom(*found.file, *old, contents.oldLength, contents.kept) != 0) return err::kPathFileAccess;
  } else if (contents.whole && nameHoldsFile) {
    // The file is there but this run may not write it: the journal stays
    // for a run that may.
    return err::kPathFileAccess;
  }
  // Played back; or never whole, so its writer never touched the old file;
  // or the name holds no file any more to put the bytes back into.
  found.file.reset();
  const EndingsHeld held(fs);
  const Status removed = directory.Remove(journal);
  if (!removed.ok() && removed.kind != Status::Kind::kMissing) return err::kPathFileAccess;
  static_cast<void>(directory.Sync());
  return 0;
}

WorksheetFile::WorksheetFile(Key /*only Open makes one*/, FileSystem& fs, WriteWay way, int16_t writeRefusal)
    : fs_(fs), way_(way), writeRefusal_(writeRefusal) {}

WorksheetFile::~WorksheetFile() { Abandon(); }

WorksheetFile::Opened WorksheetFile::Open(FileSystem& fs, const std::string& path) {
  Inspection look = fs.Inspect(path);
  if (look.error != 0) return {nullptr, look.error, false};
  const FoundFile& found = look.found;
  Decision decision = DecideWay(found);
  if (decision.way == WriteWay::kRefused) return {nullptr, decision.error, false};

  const bool existing = found.kind == Kind::kRegular;
  if (existing || found.kind == Kind::kNone) {
    // A journal first: the old file holds what its run wrote over it only
    // in part, until the journal puts the old bytes back.
    if (const int16_t played = PlayBackJournal(fs, *look.directory, NameOfSet(look.name, kTemporaryNames),
                                               existing && found.writeRefusal == 0 ? look.old.get() : nullptr,
                                               existing);
        played != 0) {
      return {nullptr, played, false};
    }
    // A file with further names may have a journal under another of them.
    if (existing && found.severalNames && found.writeRefusal == 0) {
      for (const std::string& other : JournalsOfOtherNames(*look.directory, look.name, *look.old)) {
        if (const int16_t played = PlayBackJournal(fs, *look.directory, other, look.old.get(), true); played != 0) {
          return {nullptr, played, false};
        }
      }
    }
  }

  auto file = std::make_unique<WorksheetFile>(Key{}, fs, decision.way, decision.error);
  file->hadOld_ = existing;
  file->id_ = look.old ? look.old->Id() : FileId{};
  file->directory_ = std::move(look.directory);
  file->name_ = std::move(look.name);
  file->old_ = std::move(look.old);

  if (decision.way == WriteWay::kReadOnly) return {std::move(file), 0, true};
  if (decision.way == WriteWay::kThrough) {
    // A FIFO has one writer at a time: two runs would mix their records.
    if (found.pipe && file->old_->Lock(LockMode::kExclusive).kind == Status::Kind::kBusy) {
      file.reset();
      return {nullptr, err::kPermissionDenied, false};
    }
    return {std::move(file), 0, false};
  }

  // The temporary file, owner-only until it has the old file's settings.
  RemoveLeftovers(fs, *file->directory_, file->name_);
  const NewAccess access = existing ? NewAccess::kOwnerOnly : NewAccess::kAsNewFile;
  const Status made = file->MakeTemporary(access);
  bool kept = false;
  if (made.ok() && existing && decision.way == WriteWay::kReplace) kept = fs.CarrySettings(*file->old_, *file->temporary_);
  decision = AfterTemporary(found, decision, Outcome(made), TemporaryError(made), kept);
  file->way_ = decision.way;
  if (decision.way == WriteWay::kRefused) {
    file.reset();
    return {nullptr, decision.error, false};
  }
  if (!existing) file->id_ = file->temporary_->Id();
  // A file written over, in place or through the journal, is held by its run
  // alone: a second run on it is refused before it touches it.
  if (decision.way == WriteWay::kWriteOver || decision.way == WriteWay::kInPlace) {
    if (file->old_->Lock(LockMode::kExclusive).kind == Status::Kind::kBusy) {
      file.reset();
      return {nullptr, err::kPermissionDenied, false};
    }
  }
  return {std::move(file), 0, false};
}

IoResult WorksheetFile::Write(std::span<const std::byte> bytes) {
  if (way_ == WriteWay::kReadOnly) return {0, writeRefusal_};
  if (way_ == WriteWay::kThrough) return old_->Write(bytes);
  const IoResult wrote = Target().WriteAt(position_, bytes);
  position_ += wrote.count;
  return wrote;
}

int16_t WorksheetFile::Truncate(uint64_t length) {
  if (way_ == WriteWay::kReadOnly) return writeRefusal_;
  if (way_ == WriteWay::kThrough) return 0;  // a device has no length to cut
  // A file that already has the length is not cut: some file systems (FAT
  // through FUSE) refuse even a cut to the length a file has.
  const SizeResult size = Target().Size();
  if (size.error == 0 && size.size == length) return 0;
  if (const int16_t cut = Target().Truncate(length); cut != 0) return cut;
  position_ = std::min(position_, length);
  return 0;
}

bool WorksheetFile::Reserve(uint64_t offset, uint64_t length) {
  if (way_ == WriteWay::kReadOnly || way_ == WriteWay::kThrough || length == 0) return false;
  return Target().Reserve(offset, length);
}

// What was written is on the disk before a name points to it: a power loss
// after the rename then finds the new worksheet whole, not a file of the
// right length that was never written.
int16_t WorksheetFile::Close() {
  if (closed_) return 0;
  closed_ = true;
  switch (way_) {
    case WriteWay::kReadOnly:
    case WriteWay::kRefused:
      return 0;
    case WriteWay::kThrough: {
      // Late failures of a device or FIFO show at its close.
      const int16_t closed = old_->Close();
      old_.reset();
      return closed;
    }
    case WriteWay::kInPlace:
    case WriteWay::kReplace:
    case WriteWay::kWriteOver:
      break;
  }
  return Target().Sync();
}

int16_t WorksheetFile::Commit() {
  if (committed_) return 0;
  if (const int16_t closed = Close(); closed != 0) return closed;
  if (way_ == WriteWay::kWriteOver) {
    if (const int16_t over = WriteOver(); over != 0) return over;
    committed_ = true;
    return 0;
  }
  if (way_ != WriteWay::kReplace) {
    committed_ = true;
    return 0;
  }
  // The old file is let go only now, and the rename replaces it in one step.
  // A holder of the old file that keeps the rename out (Windows) is waited
  // for a while.
  old_.reset();
  Status renamed;
  for (int tries = 0;; ++tries) {
    {
      const EndingsHeld held(fs_);
      renamed = directory_->Rename(*temporary_, temporaryName_, name_);
      if (renamed.ok()) temporaryName_.clear();
    }
    if (renamed.kind != Status::Kind::kBusy || tries + 1 == kRenameTries) break;
    fs_.Pause(kRenamePauseMs);
  }
  if (!renamed.ok()) {
    if (renamed.kind == Status::Kind::kBusy) return err::kPermissionDenied;
    return renamed.error != 0 ? renamed.error : err::kPathFileAccess;
  }
  // The new name on the disk too.
  static_cast<void>(directory_->Sync());
  static_cast<void>(temporary_->Close());
  temporary_.reset();
  committed_ = true;
  return 0;
}

// The journaled write of the finished temporary file over the old file.
// Until the journal is synced the old file is untouched; from then on a
// failure puts the old bytes back, and should even that fail, the journal
// stays for the next run.  Ending signals wait meanwhile, so a terminated run
// never leaves the old file half written.
int16_t WorksheetFile::WriteOver() {
  const SizeResult newSize = temporary_->Size();
  if (newSize.error != 0) return newSize.error;
  const SizeResult oldSize = old_->Size();
  if (oldSize.error != 0) return oldSize.error;
  // Room for a longer worksheet, asked for ahead: a full disk then shows
  // before the old file is touched where the file system can tell.  Where it
  // cannot (an overwrite that needs fresh room, as on a copy-on-write file
  // system), the journal puts the old bytes back.
  if (newSize.size > oldSize.size) static_cast<void>(old_->Reserve(oldSize.size, newSize.size - oldSize.size));
  // The whole old file: the bytes the new ones overwrite, and the tail the
  // cut to a shorter worksheet takes away.
  const uint64_t kept = oldSize.size;
  const std::string journalName = NameOfSet(name_, kTemporaryNames);
  std::vector<std::byte> block(kBlock);

  const EndingsHeld held(fs_);
  Made journal = directory_->Create(journalName, NewAccess::kOwnerOnly, false);
  if (!journal.status.ok()) return TemporaryError(journal.status);
  static_cast<void>(journal.file->Lock(LockMode::kExclusive));
  const auto dropJournal = [&] {
    journal.file.reset();
    static_cast<void>(directory_->Remove(journalName));
  };

  // The journal: the old bytes that the new ones overwrite, then the header
  // with their check, synced with its name before the first overwrite.
  uint64_t hash = 0;
  {
    hash = HeaderHash(JournalHeader(oldSize.size, kept, old_->Id(), 0));
    if (const int16_t copied = CopyRange(*old_, 0, *journal.file, kJournalHeader, kept, block, &hash); copied != 0) {
      dropJournal();
      return copied;
    }
  }
  int16_t failed = WriteAllAt(*journal.file, 0, JournalHeader(oldSize.size, kept, old_->Id(), hash));
  if (failed == 0) failed = journal.file->Sync();
  if (failed == 0) failed = directory_->Sync();
  if (failed != 0) {
    dropJournal();
    return failed;
  }

  // The new bytes over the old, cut to length, synced.
  failed = CopyRange(*temporary_, 0, *old_, 0, newSize.size, block);
  if (failed == 0) failed = TruncateAndSync(*old_, newSize.size);
  if (failed != 0) {
    // The old bytes back; the journal goes only when they are.
    if (RestoreFrom(*journal.file, *old_, oldSize.size, kept) == 0) dropJournal();
    return failed;
  }
  // The new worksheet stands once the journal can no longer be played back:
  // removed, or where that fails, emptied (the next run removes an empty
  // journal without a playback; should a power loss bring it back whole, it
  // puts back the old worksheet, never a mix).  A journal that can be
  // neither is still whole: the old bytes go back from it, or where it
  // cannot be read, the next run puts them back.  No later run may put them
  // back over a worksheet this run reported done.
  journal.file.reset();
  if (const Status removed = directory_->Remove(journalName); !removed.ok()) {
    Made again = directory_->OpenOwn(journalName);
    if (again.status.ok() && again.file->Truncate(0) == 0) {
      static_cast<void>(again.file->Sync());
    } else if (again.status.kind != Status::Kind::kMissing) {
      if (again.file && RestoreFrom(*again.file, *old_, oldSize.size, kept) == 0) {
        again.file.reset();
        static_cast<void>(directory_->Remove(journalName));
      }
      return removed.error != 0 ? removed.error : err::kPathFileAccess;
    }
  }
  static_cast<void>(directory_->Sync());
  static_cast<void>(RemoveTemporary());
  return 0;
}

// The temporary file, made as one of the set's names, and this file's from
// the moment it exists, so that it goes with this file whatever follows
// (memory that runs out included).  A name another run holds is passed
// over; one that was lost to another run's sweep between its making and its
// lock is made again.
Status WorksheetFile::MakeTemporary(NewAccess access) {
  Status status;
  for (int i = 0; i < kTemporaryNames; ++i) {
    std::string candidate = NameOfSet(name_, i);
    for (int tries = 0; tries < 2; ++tries) {
      Made created = directory_->Create(candidate, access, true);
      status = created.status;
      if (status.kind == Status::Kind::kExists) break;  // another run's: the next name
      if (!status.ok()) return status;
      temporary_ = std::move(created.file);
      temporaryName_.swap(candidate);
      // Locked, and still under its name: a sweep that looked at it between
      // its making and the lock may have taken it for a leftover.  Where the
      // file system keeps no locks the file is used unlocked: no sweep can
      // lock it either, so none removes it, and this run removes it itself.
      const Status locked = temporary_->Lock(LockMode::kShared);
      Made there = directory_->OpenOwn(temporaryName_);
      const bool mine = there.status.ok() && there.file->Id() == temporary_->Id();
      there.file.reset();
      if (mine && (locked.ok() || locked.kind == Status::Kind::kNoLocks)) return {};
      // Not this run's any more, or held by a sweep: let go, and removed
      // only where it is still this run's own file.
      if (!mine) {
        temporary_.reset();
        candidate.swap(temporaryName_);
        temporaryName_.clear();
      } else {
        static_cast<void>(RemoveTemporary());
      }
      candidate = NameOfSet(name_, i);
      if (locked.kind != Status::Kind::kBusy) break;
    }
  }
  // Every name of the set is held by running runs.
  return {Status::Kind::kBusy, err::kPermissionDenied};
}

int16_t WorksheetFile::RemoveTemporary() noexcept {
  if (temporary_) {
    static_cast<void>(temporary_->Close());
    temporary_.reset();
  }
  if (temporaryName_.empty() || !directory_) return 0;
  const EndingsHeld held(fs_);
  const Status removed = directory_->Remove(temporaryName_);
  temporaryName_.clear();
  return removed.ok() || removed.kind == Status::Kind::kMissing ? int16_t{0} : removed.error;
}

void WorksheetFile::Abandon() noexcept {
  committed_ = true;  // nothing more to do, whatever follows
  static_cast<void>(RemoveTemporary());
  old_.reset();
}

}  // namespace celljet::platform
