/*
 * Keeps a whole file system in memory, with switches that make chosen calls fail, stop short or
 * die with the run. Two tables keyed by normalized path hold the state: a set of directories and a
 * map from name to a shared node, so a file's bytes live as long as a name or an open handle
 * refers to them. Handles and directories remember the epoch they were opened in, and Crash moves
 * the epoch on, after which their calls change no bytes or names. Set-up calls act on nodes, and
 * they also look for the open temporary file that is about to replace the named one, since that is
 * where the writes go. The set-up calls throw std::logic_error when the file they need is absent,
 * while the file calls answer with catalogue numbers.
 */
#include "platform/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/error_catalogue.h"
#include "platform/temporary_name.h"
#include "platform/worksheet_file.h"

namespace celljet::platform {

// One file's bytes and injected behaviour, apart from its names. Several entries of files_ and
// several handles may share a node, so a change made through one is seen through the others.
struct MemoryFileSystem::Node {
  std::vector<std::byte> bytes;
  uint64_t inode = 0;
  int16_t writeRefusal = 0;
  // The largest length the file may reach in bytes; writes past it are cut short without an error,
  // and Truncate past it reports a full disk.
  std::size_t sizeLimit = std::numeric_limits<std::size_t>::max();
  // Offset of the first byte that a write cannot store, or empty when no failure is armed. It
  // fires once: the write that runs into it clears it.
  std::optional<std::size_t> writeErrorAt;
  int16_t writeError = 0;
  // Returned by the next read and then cleared; 0 means that no failure is armed.
  int16_t readError = 0;
  bool reservable = true;        // Reserve may promise room
  std::size_t writes = 0;        // write calls that reached the file
  std::size_t reservations = 0;  // Reserve calls that promised room
  std::size_t namesElsewhere = 0;  // names outside the view (SetSeveralNames)
  bool heldByAnother = false;
  // CarrySettings from this file then fails and leaves the new file owner-only.
  bool settingsUnkept = false;
  bool ownerOnly = false;
  bool temporary = false;  // made temporary, not yet renamed
  // Handle objects that exist, closed ones included, because the count falls in the destructor and
  // not in Close. FindWritten uses it to tell a temporary file in use from an abandoned one.
  std::size_t handles = 0;
  // Locks by handle, each with the run (epoch) that took it.
  struct Lock {
    uint64_t handle;
    uint64_t epoch;
    LockMode mode;
  };
  // Kept on the node, so handles opened through different names of one file still exclude each
  // other.
  std::vector<Lock> locks;
};

namespace {

// A dead run's calls: they change nothing.
constexpr int16_t kDead = err::kDeviceIoError;

Status Failure(Status::Kind kind, int16_t error) { return {kind, error}; }

// The memory the file system keeps its names and bytes in is its disk: where
// it runs out, a call that needed it finds no room, as on a full disk.
Status NoRoom() { return {Status::Kind::kNoRoom, err::kDiskFull}; }

// The worksheet's name in a temporary file's name (".NAME.XXXXXX"), when it
// is one of that name's set.
std::optional<std::string> TemporaryFor(const std::string& name) {
  // The shortest match is a dot, one character, a dot and the suffix, hence 3 + kLength. The check
  // also keeps the subtraction below from wrapping.
  if (name.size() < 3 + TemporaryNames::kLength || name.front() != '.') return std::nullopt;
  // Position of the second dot. With a suffix of 6, ".A.XXXXXX" has 9 characters, so dot is 9 - 6
  // - 1 = 2 and the target is the 1 character from index 1, "A".
  const std::size_t dot = name.size() - TemporaryNames::kLength - 1;
  if (name[dot] != '.') return std::nullopt;
  std::string target = name.substr(1, dot - 1);
  // The shape alone is not enough: only a name that NameOfSet really yields for this target
  // counts, so a user's file that merely looks similar gets no set-up carried over.
  for (int i = 0; i < kTemporaryNames; ++i) {
    if (NameOfSet(target, i) == name) return target;
  }
  return std::nullopt;
}

}  // namespace

// One open file: a position for Read and Write, a lock, and the run it
// belongs to.
class MemoryFileSystem::Handle final : public File {
 public:
  Handle(MemoryFileSystem& fs, std::shared_ptr<Node> node, bool writable, uint64_t id)
      : fs_(fs), node_(std::move(node)), writable_(writable), id_(id), epoch_(fs.epoch_) {
    ++node_->handles;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Drops the lock even when Close was never called or the run is dead. Locks are matched by
  // handle id, so a later run's locks on the same node stay.
  ~Handle() override {
    --node_->handles;
    Unlock();
  }

  // Reads at the handle's own position and advances by the bytes really moved, so after a short or
  // failed transfer the next call goes on from the right byte.
  IoResult Read(std::span<std::byte> into) override {
    const IoResult got = ReadAt(position_, into);
    position_ += got.count;
    return got;
  }
  IoResult Write(std::span<const std::byte> bytes) override {
    const IoResult put = WriteAt(position_, bytes);
    position_ += put.count;
    return put;
  }
  IoResult ReadAt(uint64_t offset, std::span<std::byte> into) override;
  IoResult WriteAt(uint64_t offset, std::span<const std::byte> bytes) override;
  int16_t Truncate(uint64_t length) override;
  bool Reserve(uint64_t offset, uint64_t length) override;
  int16_t Sync() override { return Alive() ? int16_t{0} : kDead; }
  SizeResult Size() override {
    if (!Alive()) return {0, kDead};
    return {node_->bytes.size(), 0};
  }
  Status Lock(LockMode mode) override;
  FileId Id() const override { return {1, node_->inode}; }
  // A second Close, or one after a crash, reports kDead, as closed_ and the epoch both count in
  // Alive.
  int16_t Close() override {
    if (!Alive()) return kDead;
    Unlock();
    closed_ = true;
    return 0;
  }

  Node& node() const { return *node_; }
  const std::shared_ptr<Node>& shared() const { return node_; }
  bool Alive() const { return epoch_ == fs_.epoch_ && !closed_; }

 private:
  // A handle may be read-only because the file refuses writes, or because it was opened for
  // reading. The file's own number wins; the other case gets the general access error.
  int16_t Refusal() const { return node_->writeRefusal != 0 ? node_->writeRefusal : err::kPathFileAccess; }
  void Unlock() {
    auto& locks = node_->locks;
    locks.erase(std::remove_if(locks.begin(), locks.end(), [&](const Node::Lock& l) { return l.handle == id_; }),
                locks.end());
  }

  MemoryFileSystem& fs_;
  std::shared_ptr<Node> node_;
  bool writable_;
  uint64_t id_;
  uint64_t epoch_;
  bool closed_ = false;
  uint64_t position_ = 0;
};

using MemoryFile = MemoryFileSystem::Handle;

IoResult MemoryFile::ReadAt(uint64_t offset, std::span<std::byte> into) {
  if (!Alive()) return {0, kDead};
  Node& node = *node_;
  // The exchange makes the failure one-shot: a retry of the same read gets the bytes.
  if (node.readError != 0) return {0, std::exchange(node.readError, int16_t{0})};
  // End of file is 0 bytes with no error. Past this test the offset is below the vector's size, so
  // the cast and the subtraction cannot lose anything.
  if (offset >= node.bytes.size()) return {0, 0};
  const auto at = static_cast<std::size_t>(offset);
  const std::size_t n = std::min(into.size(), node.bytes.size() - at);
  std::memcpy(into.data(), node.bytes.data() + at, n);
  return {n, 0};
}

// Works out how many bytes to accept first from the armed error and then from the size limit, and
// only then grows the file. A write beyond the current end fills the gap with zero bytes, as
// resize does.
IoResult MemoryFile::WriteAt(uint64_t offset, std::span<const std::byte> bytes) {
  if (!Alive()) return {0, kDead};
  Node& node = *node_;
  // Counted before the access test, so a refused write shows in Counts too; a dead handle's does
  // not.
  ++node.writes;
  if (!writable_) return {0, Refusal()};
  // at + bytes.size() below must not wrap. Such a range can never fit, so it ends as a short write
  // of 0 bytes.
  if (offset > std::numeric_limits<std::size_t>::max() - bytes.size()) return {0, 0};
  const auto at = static_cast<std::size_t>(offset);
  std::size_t accepted = bytes.size();
  int16_t error = 0;
  // The bytes before the armed offset are still taken. With the error at 10, a write of 5 bytes at
  // 8 ends at 13, accepts 10 - 8 = 2 and returns the error; a write that ends exactly at 10 does
  // not set it off.
  if (node.writeErrorAt && *node.writeErrorAt < at + bytes.size()) {
    accepted = *node.writeErrorAt > at ? *node.writeErrorAt - at : 0;
    error = node.writeError;
    node.writeErrorAt.reset();
  }
  // Zero when the write starts at or past the limit. With a limit of 9, the 2 bytes accepted at 8
  // in the example above shrink to 1, and the error is dropped.
  const std::size_t room = node.sizeLimit > at ? node.sizeLimit - at : 0;
  if (accepted > room) {
    accepted = room;
    error = 0;  // the size limit comes first: a short write
  }
  if (accepted != 0 && node.bytes.size() < at + accepted) {
    try {
      node.bytes.resize(at + accepted);
    } catch (const std::bad_alloc&) {
      return {0, 0};  // no memory is no room: a short write
    }
  }
  if (accepted != 0) std::memcpy(node.bytes.data() + at, bytes.data(), accepted);
  return {accepted, error};
}

// Lengthening fills with zero bytes. Unlike a write, it is all or nothing: a length above the
// limit changes nothing.
int16_t MemoryFile::Truncate(uint64_t length) {
  if (!Alive()) return kDead;
  if (!writable_) return Refusal();
  if (length > node_->sizeLimit) return err::kDiskFull;
  try {
    node_->bytes.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return err::kDiskFull;
  }
  return 0;
}

// The bytes are sure to fit when the range is writable, lies within the size
// limit and holds no injected write error.
bool MemoryFile::Reserve(uint64_t offset, uint64_t length) {
  if (!Alive()) return false;
  Node& node = *node_;
  if (!writable_ || length == 0 || !node.reservable) return false;
  // Unsigned addition may wrap, which shows as an end below the offset and is refused on the next
  // line.
  const uint64_t end = offset + length;
  if (end < offset || end > node.sizeLimit) return false;
  // The same comparison as in WriteAt, but the error stays armed. An error at 10 allows a range
  // that ends at 10 and refuses one that ends at 11.
  if (node.writeErrorAt && *node.writeErrorAt < end) return false;
  ++node.reservations;
  return true;
}

// As open file descriptions lock: one handle against every other, a run's
// own handles included; the locks of a killed run are gone.
Status MemoryFile::Lock(LockMode mode) {
  if (!Alive()) return Failure(Status::Kind::kFailed, kDead);
  if (fs_.lockless_) return {Status::Kind::kNoLocks, err::kPathFileAccess};
  auto& locks = node_->locks;
  // A killed run's handle objects may still exist and would block the next run, so their locks go
  // before the conflicts are looked for.
  locks.erase(std::remove_if(locks.begin(), locks.end(), [&](const Node::Lock& l) { return l.epoch != fs_.epoch_; }),
              locks.end());
  // Conflicts are checked before this handle's own entry is touched, so a failed upgrade keeps the
  // shared lock. If A and B both hold shared locks, A's request for an exclusive one gives kBusy
  // and A stays shared.
  for (const Node::Lock& l : locks) {
    if (l.handle == id_) continue;
    if (mode == LockMode::kExclusive || l.mode == LockMode::kExclusive) {
      return Failure(Status::Kind::kBusy, err::kPermissionDenied);
    }
  }
  // A handle has at most one entry: a second call changes its mode in place rather than adding
  // another.
  for (Node::Lock& l : locks) {
    if (l.handle == id_) {
      l.mode = mode;
      return {};
    }
  }
  locks.push_back({id_, epoch_, mode});
  return {};
}

// An open directory: its names, relative to it.
class MemoryFileSystem::Directory final : public platform::Directory {
 public:
  Directory(MemoryFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)), epoch_(fs.epoch_) {}

  Made Create(const std::string& name, NewAccess access, bool temporary) override;
  Made OpenOwn(const std::string& name) override;
  Status Rename(File& file, const std::string& from, const std::string& to) override;
  Status Remove(const std::string& name) override;
  int16_t Sync() override { return Alive() ? int16_t{0} : kDead; }
  std::vector<std::string> List() override { return Alive() ? fs_.List(path_) : std::vector<std::string>{}; }

 private:
  // Also false once the path is not in the set of directories, so the calls below need not check
  // that the parent exists.
  bool Alive() const { return epoch_ == fs_.epoch_ && fs_.directories_.count(path_) != 0; }
  std::string Full(const std::string& name) const { return Join(path_, name); }

  MemoryFileSystem& fs_;
  std::string path_;
  uint64_t epoch_;
};

// Tests the injected refusals before the name, so a directory set to fail reports that failure
// even when the name is taken. The node enters files_ only as the last step.
Made MemoryFileSystem::Directory::Create(const std::string& name, NewAccess access, bool temporary) try {
  if (!Alive()) return {nullptr, Failure(Status::Kind::kFailed, kDead)};
  if (fs_.writtenInPlace_) return {nullptr, Failure(Status::Kind::kRefused, err::kPathFileAccess)};
  if (const auto failure = fs_.newFileFailures_.find(path_); failure != fs_.newFileFailures_.end()) {
    const NewFileFailure& f = failure->second;
    // An explicit refusal wins over the number: with refuses set, even kDiskFull is reported as
    // kRefused. Otherwise kDiskFull becomes kNoRoom and other numbers kFailed.
    const Status::Kind kind = f.refuses                    ? Status::Kind::kRefused
                              : f.error == err::kDiskFull ? Status::Kind::kNoRoom
                                                          : Status::Kind::kFailed;
    return {nullptr, Failure(kind, f.error)};
  }
  const std::string full = Full(name);
  if (fs_.files_.count(full) != 0 || fs_.directories_.count(full) != 0) {
    return {nullptr, Failure(Status::Kind::kExists, err::kPathFileAccess)};
  }
  std::shared_ptr<Node> node = fs_.NewNode(full);
  node->ownerOnly = access == NewAccess::kOwnerOnly;
  node->temporary = temporary;
  if (temporary) {
    // The set-up of the name it is to replace goes with it.
    if (const auto target = TemporaryFor(name)) {
      const std::string targetPath = Join(path_, *target);
      // A limit may have been set for a worksheet that does not exist yet. If the file does exist,
      // its own limit replaces this one just below.
      if (const auto it = fs_.pendingLimits_.find(targetPath); it != fs_.pendingLimits_.end()) {
        node->sizeLimit = it->second;
      }
      if (const auto old = fs_.Find(targetPath)) {
        node->sizeLimit = old->sizeLimit;
        // Moved, not copied: the error armed on the old file must fire in the file that is really
        // written, and only once. The limit and the reservable flag are copied, so the old file
        // keeps its own.
        node->writeErrorAt = std::exchange(old->writeErrorAt, std::nullopt);
        node->writeError = old->writeError;
        node->reservable = old->reservable;
      }
    }
  }
  // The handle first: should the memory run out on the way, the name is not
  // left behind.
  auto handle = fs_.Open(node, true);
  fs_.files_[full] = std::move(node);
  return {std::move(handle), {}};
} catch (const std::bad_alloc&) {
  return {nullptr, NoRoom()};
}

Made MemoryFileSystem::Directory::OpenOwn(const std::string& name) try {
  if (!Alive()) return {nullptr, Failure(Status::Kind::kFailed, kDead)};
  const std::string full = Full(name);
  const auto node = fs_.Find(full);
  if (!node) {
    if (fs_.directories_.count(full) != 0) return {nullptr, Failure(Status::Kind::kRefused, err::kPathFileAccess)};
    return {nullptr, Failure(Status::Kind::kMissing, err::kFileNotFound)};
  }
  // A file with a second name, whether a link in files_ or one counted by SetSeveralNames, is not
  // the program's own and must not be opened for writing here.
  if (fs_.Names(*node) > 1) return {nullptr, Failure(Status::Kind::kRefused, err::kPathFileAccess)};
  return {fs_.Open(node, node->writeRefusal == 0), {}};
} catch (const std::bad_alloc&) {
  return {nullptr, NoRoom()};
}

Status MemoryFileSystem::Directory::Rename(File& file, const std::string& from, const std::string& to) try {
  if (!Alive()) return Failure(Status::Kind::kFailed, kDead);
  const std::string source = Full(from);
  const std::string target = Full(to);
  const auto node = fs_.Find(source);
  if (!node) return Failure(Status::Kind::kMissing, err::kFileNotFound);
  const auto* handle = dynamic_cast<const Handle*>(&file);
  // The handle must be open on the very node that `from` names; one on another file, or a File of
  // another class, is turned down before any name changes.
  if (handle == nullptr || &handle->node() != node.get()) return Failure(Status::Kind::kFailed, err::kPathFileAccess);
  if (fs_.directories_.count(target) != 0) return Failure(Status::Kind::kRefused, err::kPathFileAccess);
  // Without this early return the erase below would delete the only name of the file.
  if (source == target) return {};
  // The new entry comes first, since it is the step that may need memory: if it fails, the file is
  // still under its old name. The replaced node loses this name only, so a handle open on it goes
  // on reading the old bytes.
  fs_.files_[target] = node;
  fs_.files_.erase(source);
  node->temporary = false;
  return {};
} catch (const std::bad_alloc&) {
  return NoRoom();
}

Status MemoryFileSystem::Directory::Remove(const std::string& name) try {
  if (!Alive()) return Failure(Status::Kind::kFailed, kDead);
  const std::string full = Full(name);
  if (fs_.directories_.count(full) != 0) return Failure(Status::Kind::kRefused, err::kPathFileAccess);
  // Removes the name alone; the bytes stay reachable through other names and open handles.
  if (fs_.files_.erase(full) == 0) return Failure(Status::Kind::kMissing, err::kFileNotFound);
  return {};
} catch (const std::bad_alloc&) {
  return NoRoom();
}

// The empty string is the root. Parent gives "" for a name without a slash, so top-level files
// need this entry to have a directory.
MemoryFileSystem::MemoryFileSystem() { directories_.insert(""); }
MemoryFileSystem::~MemoryFileSystem() = default;

// Gives each path one spelling, the key used in the tables. "/a//./b/../c" becomes "a/c": empty
// and "." parts drop out, ".." removes the part before it, and at the root it does nothing. The
// views point into `path`, which outlives them.
std::string MemoryFileSystem::Normalize(const std::string& path) {
  std::vector<std::string_view> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string MemoryFileSystem::Parent(const std::string& normalized) {
  const auto slash = normalized.rfind('/');
  return slash == std::string::npos ? std::string{} : normalized.substr(0, slash);
}

// No slash is put after the root, so the result stays in the form Normalize gives.
std::string MemoryFileSystem::Join(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::Find(const std::string& normalized) const {
  const auto it = files_.find(normalized);
  return it == files_.end() ? nullptr : it->second;
}

// Find for set-up calls: a missing file is a mistake in the caller's set-up, so it throws instead
// of returning null.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::Existing(const std::string& path) const {
  const auto node = Find(Normalize(path));
  if (!node) throw std::logic_error("MemoryFileSystem: no file " + path);
  return node;
}

// Compares node addresses, not contents, and walks the whole table, so the cost grows with the
// number of files.
std::size_t MemoryFileSystem::Names(const Node& node) const {
  std::size_t names = node.namesElsewhere;
  for (const auto& [name, n] : files_) names += n.get() == &node ? 1 : 0;
  return names;
}

// The node is not yet under any name; the caller enters it in files_. A limit set earlier for this
// name applies from the start.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::NewNode(const std::string& normalized) {
  auto node = std::make_shared<Node>();
  node->inode = nextInode_++;
  if (const auto it = pendingLimits_.find(normalized); it != pendingLimits_.end()) node->sizeLimit = it->second;
  return node;
}

std::unique_ptr<MemoryFile> MemoryFileSystem::Open(std::shared_ptr<Node> node, bool writable) {
  return std::make_unique<MemoryFile>(*this, std::move(node), writable, nextHandle_++);
}

// Finds the node that writes meant for this name reach now. During a save of "d/A" that is the
// open temporary file of A's set in "d"; before the save, or once the file is renamed or its
// handles are gone, it is the node under the name itself. May return null.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::FindWritten(const std::string& normalized) const {
  const std::string directory = Parent(normalized);
  const std::string name = normalized.substr(directory.empty() ? 0 : directory.size() + 1);
  for (int i = 0; i < kTemporaryNames; ++i) {
    const auto node = Find(Join(directory, NameOfSet(name, i)));
    if (node && node->temporary && node->handles != 0) return node;
  }
  return Find(normalized);
}

void MemoryFileSystem::AddDirectory(const std::string& path) {
  std::string dir = Normalize(path);
  // Enters the parents too, up to the root: "a/b/c" adds "a/b/c", "a/b" and "a".
  while (!dir.empty()) {
    if (files_.count(dir) != 0) throw std::logic_error("MemoryFileSystem: a file is in the way: " + dir);
    directories_.insert(dir);
    dir = Parent(dir);
  }
}

// Adding over an existing file gives the name a fresh node with a new inode; handles on the old
// one keep the old bytes. The parent directory must exist.
void MemoryFileSystem::AddFile(const std::string& path, std::string_view contents) {
  const std::string name = Normalize(path);
  if (directories_.count(Parent(name)) == 0 || directories_.count(name) != 0) {
    throw std::logic_error("MemoryFileSystem: cannot add file " + path);
  }
  auto node = NewNode(name);
  const auto* data = reinterpret_cast<const std::byte*>(contents.data());
  node->bytes.assign(data, data + contents.size());
  files_[name] = std::move(node);
}

void MemoryFileSystem::AddLink(const std::string& path, const std::string& link) {
  const std::string name = Normalize(link);
  if (directories_.count(Parent(name)) == 0 || directories_.count(name) != 0 || files_.count(name) != 0) {
    throw std::logic_error("MemoryFileSystem: cannot add link " + link);
  }
  // Both names share one node, so Names gives 2 and Inspect reports several names.
  files_[name] = Existing(path);
}

void MemoryFileSystem::SetReadOnly(const std::string& path, int16_t refusal) { Existing(path)->writeRefusal = refusal; }

void MemoryFileSystem::SetSizeLimit(const std::string& path, std::size_t limit) {
  const std::string name = Normalize(path);
  // Remembered for nodes made later under this name, then applied to the file there now and to the
  // temporary file being written. When no save is under way the last two are the same node.
  pendingLimits_[name] = limit;
  if (const auto node = Find(name)) node->sizeLimit = limit;
  if (const auto node = FindWritten(name)) node->sizeLimit = limit;
}

// Arms one failure at `offset`, replacing any armed before. Set ahead of a save it lands on the
// old file, and Create hands it to the temporary one; set during a save it goes straight to that
// file.
void MemoryFileSystem::InjectWriteError(const std::string& path, std::size_t offset, int16_t error) {
  const auto node = FindWritten(Normalize(path));
  if (!node) throw std::logic_error("MemoryFileSystem: no file " + path);
  node->writeErrorAt = offset;
  node->writeError = error;
}

void MemoryFileSystem::InjectReadError(const std::string& path, int16_t error) {
  const auto node = FindWritten(Normalize(path));
  if (!node) throw std::logic_error("MemoryFileSystem: no file " + path);
  node->readError = error;
}

void MemoryFileSystem::SetReservable(const std::string& path, bool reservable) {
  const auto node = FindWritten(Normalize(path));
  if (!node) throw std::logic_error("MemoryFileSystem: no file " + path);
  node->reservable = reservable;
}

void MemoryFileSystem::SetSeveralNames(const std::string& path) { ++Existing(path)->namesElsewhere; }
void MemoryFileSystem::SetHeldByAnother(const std::string& path) { Existing(path)->heldByAnother = true; }
void MemoryFileSystem::SetSettingsUnkept(const std::string& path) { Existing(path)->settingsUnkept = true; }

void MemoryFileSystem::FailNewFiles(const std::string& directory, int16_t error, bool refuses) {
  newFileFailures_[Normalize(directory)] = {error, refuses};
}

// Bytes and names stay exactly as they were, so a temporary file that was not yet renamed is still
// there to be found. The epoch kills existing handles and directories, and down_ turns away new
// opens.
void MemoryFileSystem::Crash() {
  ++epoch_;
  down_ = true;
}

// Looks at the name itself, not at a temporary file, so during a save it gives the old contents.
// An empty file gives an empty string, an absent one no value.
std::optional<std::string> MemoryFileSystem::Contents(const std::string& path) const {
  const auto node = Find(Normalize(path));
  if (!node) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(node->bytes.data()), node->bytes.size());
}

bool MemoryFileSystem::OwnerOnly(const std::string& path) const { return Existing(path)->ownerOnly; }

// Follows the temporary file during a save, unlike Contents. The counts belong to the node, so
// after the rename they are found under the worksheet's name.
MemoryFileSystem::WriteCounts MemoryFileSystem::Counts(const std::string& path) const {
  const auto node = FindWritten(Normalize(path));
  if (!node) return {};
  return {node->writes, node->reservations};
}

OpenResult MemoryFileSystem::OpenForReading(const std::string& path) try {
  if (down_) return {nullptr, kDead};
  const std::string name = Normalize(path);
  // The handle is read-only whatever the file allows, so writes through it are refused.
  if (const auto node = Find(name)) return {Open(node, false), 0};
  if (directories_.count(name) != 0) return {nullptr, err::kPathFileAccess};
  if (directories_.count(Parent(name)) == 0) return {nullptr, err::kPathNotFound};
  return {nullptr, err::kFileNotFound};
} catch (const std::bad_alloc&) {
  return {nullptr, err::kDiskFull};
}

Inspection MemoryFileSystem::Inspect(const std::string& path) try {
  Inspection look;
  if (down_) {
    look.error = kDead;
    return look;
  }
  const std::string name = Normalize(path);
  const std::string parent = Parent(name);
  // An empty name is the root itself, which cannot be a worksheet; it is told apart from a missing
  // parent by its error number.
  if (name.empty() || directories_.count(parent) == 0) {
    look.error = name.empty() ? err::kPathFileAccess : err::kPathNotFound;
    return look;
  }
  // In this mode Create refuses new files, so a missing worksheet is made here, empty, and then
  // found as a regular file that can be written directly.
  if (writtenInPlace_ && directories_.count(name) == 0 && !Find(name)) AddFile(name, {});
  look.directory = std::make_unique<Directory>(*this, parent);
  look.name = name.substr(parent.empty() ? 0 : parent.size() + 1);
  if (directories_.count(name) != 0) {
    look.found.kind = FoundFile::Kind::kDirectory;
    return look;
  }
  const auto node = Find(name);
  // Nothing under the name: kind stays kNone, but directory and name are already set, so the
  // caller can create the file.
  if (!node) return look;
  look.found.kind = FoundFile::Kind::kRegular;
  look.found.writeRefusal = node->writeRefusal;
  look.found.heldByAnother = node->heldByAnother;
  look.found.severalNames = Names(*node) > 1;
  look.old = Open(node, node->writeRefusal == 0);
  return look;
} catch (const std::bad_alloc&) {
  Inspection failed;
  failed.error = err::kDiskFull;
  return failed;
}

// Owner-only access is the one setting modelled here. Both files must be live handles of this
// class, or nothing is changed.
bool MemoryFileSystem::CarrySettings(File& from, File& to) {
  if (down_) return false;
  auto* source = dynamic_cast<Handle*>(&from);
  auto* target = dynamic_cast<Handle*>(&to);
  if (source == nullptr || target == nullptr || !source->Alive() || !target->Alive()) return false;
  if (source->node().settingsUnkept) {
    // A false result promises that the target is no more open than an owner-only file, so it is
    // closed down before returning.
    target->node().ownerOnly = true;
    return false;
  }
  target->node().ownerOnly = source->node().ownerOnly;
  return true;
}

// Only counts the call, so retries that wait take no real time.
void MemoryFileSystem::Pause(int /*milliseconds*/) { ++pauses_; }

EntryKind MemoryFileSystem::Kind(const std::string& path) {
  const std::string name = Normalize(path);
  if (files_.count(name) != 0) return EntryKind::kFile;
  if (directories_.count(name) != 0) return EntryKind::kDirectory;
  return EntryKind::kMissing;
}

bool MemoryFileSystem::HasEntry(const std::string& path) { return Kind(path) != EntryKind::kMissing; }

std::vector<std::string> MemoryFileSystem::List(const std::string& directory) {
  const std::string dir = Normalize(directory);
  std::vector<std::string> names;
  if (directories_.count(dir) == 0) return names;
  const auto childName = [&](const std::string& full) -> std::optional<std::string> {
    // Direct children only: for "a", "a/b" qualifies and "a/b/c" does not. The root must be
    // skipped by hand, because Parent("") is "" and it would be listed as its own child.
    if (full.empty() || Parent(full) != dir) return std::nullopt;
    return dir.empty() ? full : full.substr(dir.size() + 1);
  };
  // Directories come before files, so the result as a whole is not sorted by name.
  for (const auto& d : directories_) {
    if (auto n = childName(d)) names.push_back(std::move(*n));
  }
  for (const auto& [f, node] : files_) {
    if (auto n = childName(f)) names.push_back(std::move(*n));
  }
  return names;
}

}  // namespace celljet::platform
