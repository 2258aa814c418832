/*
 * Keeps a whole file tree in maps from normalized path to shared Node, and lets callers open,
 * write, replace and inspect files without a disk. Public calls normalize their path first, so the
 * private helpers expect normalized names. OpenOrCreate gathers facts about the name, asks
 * ReplacementPolicy how to write it, and may hand out a Handle on a temporary Node; Commit then
 * puts that Node under the name or copies its bytes over the old file, while destroying the Handle
 * without Commit removes the temporary. Set-up calls change Node fields that Read, Write and
 * Reserve consult later. Replacement handles point back to the file system, so it must outlive
 * them.
 */
#include "platform/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/error_catalogue.h"
#include "platform/replacement_policy.h"

namespace celljet::platform {

// The name map and the open handles share ownership, so a Node that has lost its name keeps its
// bytes until the last handle on it goes.
struct MemoryFileSystem::Node {
  std::vector<std::byte> bytes;
  uint64_t inode = 0;
  // Zero means writes are allowed. Any other value goes to the replacement policy and is the error
  // that handles opened without write access report.
  int16_t writeRefusal = 0;
  std::size_t sizeLimit = std::numeric_limits<std::size_t>::max();
  // Empty when no error is waiting. Write clears it once a write runs past this offset, so the
  // error fires once.
  std::optional<std::size_t> writeErrorAt;
  int16_t writeError = 0;
  int16_t readError = 0;
  bool reservable = true;     // Reserve may promise room
  std::size_t writes = 0;     // Write calls that reached the file
  std::size_t reservations = 0;  // Reserve calls that promised room
  bool severalNames = false;
  bool heldByAnother = false;
  bool settingsUnkept = false;
};

// One open file.  A replacement also carries its own name and the name it
// takes at Commit.
class MemoryFileSystem::Handle final : public File {
 public:
  // The members are declared in the order node_, writable_, id_, so node_ is already filled when
  // the inode is read through it. The node must not be null when id is zero.
  Handle(std::shared_ptr<MemoryFileSystem::Node> node, bool writable, uint64_t id = 0)
      : node_(std::move(node)), writable_(writable), id_(id != 0 ? id : node_->inode) {}
  Handle(MemoryFileSystem& owner, std::shared_ptr<MemoryFileSystem::Node> node, uint64_t id, std::string temporary,
         std::string target, std::shared_ptr<MemoryFileSystem::Node> copyBackTo = nullptr)
      : node_(std::move(node)),
        writable_(true),
        id_(id),
        owner_(&owner),
        temporary_(std::move(temporary)),
        target_(std::move(target)),
        copyBackTo_(std::move(copyBackTo)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // An owner still set here means the replacement was not committed, so its temporary name is
  // taken back and the target keeps what it held.
  ~Handle() override {
    if (owner_ != nullptr) owner_->Drop(temporary_, target_, node_);
  }

  IoResult Read(std::span<std::byte> into) override;
  IoResult Write(std::span<const std::byte> bytes) override;
  int16_t Truncate(uint64_t length) override;
  bool Reserve(uint64_t offset, uint64_t length) override;
  FileId Id() const override;
  // A handle without an owner, whether opened directly or already committed, has nothing to
  // publish and returns 0, so a second Commit changes nothing.
  int16_t Commit() override {
    if (owner_ == nullptr) return 0;
    if (copyBackTo_) {
      // The old file keeps its inode and settings and takes the new bytes.
      copyBackTo_->bytes = node_->bytes;
      owner_->Drop(temporary_, target_, node_);
    } else {
      owner_->Rename(temporary_, target_, node_);
    }
    // Clearing the owner stops the destructor from dropping names that this handle no longer
    // holds.
    owner_ = nullptr;
    return 0;
  }

 private:
  std::shared_ptr<MemoryFileSystem::Node> node_;
  bool writable_;
  uint64_t id_;
  MemoryFileSystem* owner_ = nullptr;  // set for a replacement until Commit
  std::string temporary_;
  std::string target_;
  std::shared_ptr<MemoryFileSystem::Node> copyBackTo_;  // the old file, for a copy at Commit
  // Each handle has its own position, shared by its reads and writes. Truncate leaves it where it
  // is.
  std::size_t position_ = 0;
};

using MemoryFile = MemoryFileSystem::Handle;

IoResult MemoryFile::Read(std::span<std::byte> into) {
  MemoryFileSystem::Node& node = *node_;
  // The exchange clears the error as it is reported, so the next read carries on from the
  // unchanged position.
  if (node.readError != 0) return {0, std::exchange(node.readError, int16_t{0})};
  // Besides marking the end of the file, this keeps the subtraction below from wrapping when the
  // file was shortened to before this position.
  if (position_ >= node.bytes.size()) return {0, 0};
  const std::size_t n = std::min(into.size(), node.bytes.size() - position_);
  std::memcpy(into.data(), node.bytes.data() + position_, n);
  position_ += n;
  return {n, 0};
}

// Works out how many bytes go in, first against the injected error and then against the size
// limit, and stores just those. A count below the requested one with error 0 is a short write.
IoResult MemoryFile::Write(std::span<const std::byte> bytes) {
  MemoryFileSystem::Node& node = *node_;
  // Counted before the access check, so refused calls are included.
  ++node.writes;
  if (!writable_) return {0, node.writeRefusal != 0 ? node.writeRefusal : err::kPathFileAccess};
  std::size_t accepted = bytes.size();
  int16_t error = 0;
  // With the error at offset 10, a write of 6 bytes from position 4 ends at 10 and passes. A write
  // of 8 bytes would end at 12, so 6 are accepted and the error is reported with them.
  if (node.writeErrorAt && *node.writeErrorAt < position_ + bytes.size()) {
    accepted = *node.writeErrorAt > position_ ? *node.writeErrorAt - position_ : 0;
    error = node.writeError;
    node.writeErrorAt.reset();
  }
  // Stays at zero when the position is already at or past the limit, where a plain subtraction
  // would wrap.
  const std::size_t room = node.sizeLimit > position_ ? node.sizeLimit - position_ : 0;
  if (accepted > room) {
    accepted = room;
    error = 0;  // the size limit comes first: a short write
  }
  // The file grows only when the write passes its end. If it was shortened to before the position,
  // resize fills the gap with zero bytes.
  if (node.bytes.size() < position_ + accepted) {
    try {
      node.bytes.resize(position_ + accepted);
    } catch (const std::bad_alloc&) {
      return {0, 0};  // no memory is no room: a short write
    }
  }
  if (accepted != 0) std::memcpy(node.bytes.data() + position_, bytes.data(), accepted);
  position_ += accepted;
  return {accepted, error};
}

// Can lengthen the file as well as shorten it; added bytes are zero.
int16_t MemoryFile::Truncate(uint64_t length) {
  if (!writable_) return node_->writeRefusal != 0 ? node_->writeRefusal : err::kPathFileAccess;
  node_->bytes.resize(static_cast<std::size_t>(length));
  return 0;
}

// The bytes are sure to fit when the range is writable, lies within the size
// limit and holds no injected write error.
bool MemoryFile::Reserve(uint64_t offset, uint64_t length) {
  const MemoryFileSystem::Node& node = *node_;
  if (!writable_ || length == 0 || !node.reservable) return false;
  const uint64_t end = offset + length;
  // The first test catches an offset and length whose sum wraps past 64 bits, which would
  // otherwise look like a small end.
  if (end < offset || end > node.sizeLimit) return false;
  // Uses the same strict comparison as Write, so a range that ends exactly at the error offset can
  // still be promised.
  if (node.writeErrorAt && *node.writeErrorAt < end) return false;
  ++node_->reservations;
  return true;
}

// The first part is the same for all files here, so id_ alone tells them apart. A replacement for
// an existing file reports the old file's inode.
FileId MemoryFile::Id() const { return {1, id_}; }

// The empty string is the root, matching what Normalize gives for "/" and what Parent gives for a
// name without a slash.
MemoryFileSystem::MemoryFileSystem() { directories_.insert(""); }
MemoryFileSystem::~MemoryFileSystem() = default;

// Drops empty and "." components and lets ".." remove the one before it, so "/a/./b//../c" becomes
// "a/c". A ".." at the root has nothing to remove and is ignored.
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

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::Find(const std::string& normalized) const {
  const auto it = files_.find(normalized);
  return it == files_.end() ? nullptr : it->second;
}

// Climbs from the deepest directory to the root, adding each level; one that already exists is
// left as it is.
void MemoryFileSystem::AddDirectory(const std::string& path) {
  std::string dir = Normalize(path);
  while (!dir.empty()) {
    if (files_.count(dir) != 0) throw std::logic_error("MemoryFileSystem: a file is in the way: " + dir);
    directories_.insert(dir);
    dir = Parent(dir);
  }
}

// Adding over an existing file puts a new Node with a new inode under the name, while handles
// already open stay with the old Node. The root is itself a directory, so an empty name is
// refused.
void MemoryFileSystem::AddFile(const std::string& path, std::string_view contents) {
  const std::string name = Normalize(path);
  if (directories_.count(Parent(name)) == 0 || directories_.count(name) != 0) {
    throw std::logic_error("MemoryFileSystem: cannot add file " + path);
  }
  auto node = std::make_shared<Node>();
  node->inode = nextInode_++;
  const auto* data = reinterpret_cast<const std::byte*>(contents.data());
  node->bytes.assign(data, data + contents.size());
  if (const auto it = pendingLimits_.find(name); it != pendingLimits_.end()) node->sizeLimit = it->second;
  files_[name] = std::move(node);
}

void MemoryFileSystem::SetReadOnly(const std::string& path, int16_t refusal) {
  const auto node = Find(Normalize(path));
  if (!node) throw std::logic_error("MemoryFileSystem: no file " + path);
  node->writeRefusal = refusal;
}

// The limit is remembered by name for files created later, and also set on both the current file
// and any replacement in progress.
void MemoryFileSystem::SetSizeLimit(const std::string& path, std::size_t limit) {
  const std::string name = Normalize(path);
  pendingLimits_[name] = limit;
  if (const auto node = Find(name)) node->sizeLimit = limit;
  if (const auto node = FindWritten(name)) node->sizeLimit = limit;
}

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

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::Existing(const std::string& path) const {
  const auto node = Find(Normalize(path));
  if (!node) throw std::logic_error("MemoryFileSystem: no file " + path);
  return node;
}

void MemoryFileSystem::SetSeveralNames(const std::string& path) { Existing(path)->severalNames = true; }
void MemoryFileSystem::SetHeldByAnother(const std::string& path) { Existing(path)->heldByAnother = true; }
void MemoryFileSystem::SetSettingsUnkept(const std::string& path) { Existing(path)->settingsUnkept = true; }

// The failure stays in force for later opens. The key is the normalized directory because
// OpenOrCreate looks it up by the parent of the file's name.
void MemoryFileSystem::FailNewFiles(const std::string& directory, int16_t error, bool refuses) {
  newFileFailures_[Normalize(directory)] = {error, refuses};
}

MemoryFileSystem::WriteCounts MemoryFileSystem::Counts(const std::string& path) const {
  const auto node = FindWritten(Normalize(path));
  if (!node) return {};
  return {node->writes, node->reservations};
}

// Looks at the name itself rather than at a replacement in progress, so the old bytes show until
// Commit.
std::optional<std::string> MemoryFileSystem::Contents(const std::string& path) const {
  const auto node = Find(Normalize(path));
  if (!node) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(node->bytes.data()), node->bytes.size());
}

// The error tells apart a name that is a directory, a missing parent directory and a file missing
// from an existing directory.
OpenResult MemoryFileSystem::OpenForReading(const std::string& path) {
  const std::string name = Normalize(path);
  if (const auto node = Find(name)) return {std::make_unique<MemoryFile>(node, false), 0, false};
  if (directories_.count(name) != 0) return {nullptr, err::kPathFileAccess};
  if (directories_.count(Parent(name)) == 0) return {nullptr, err::kPathNotFound};
  return {nullptr, err::kFileNotFound};
}

OpenResult MemoryFileSystem::OpenOrCreate(const std::string& path) {
  const std::string name = Normalize(path);
  const auto old = Find(name);
  // A file with a write refusal still goes through the policy, even when writing in place is
  // switched on.
  if (writtenInPlace_ && !(old && old->writeRefusal != 0)) {
    if (!old) {
      // These checks come first because AddFile would throw for the same cases instead of
      // returning an error.
      if (directories_.count(name) != 0) return {nullptr, err::kPathFileAccess};
      if (directories_.count(Parent(name)) == 0) return {nullptr, err::kPathNotFound};
      AddFile(name, {});
    }
    return {std::make_unique<MemoryFile>(Find(name), true), 0, false};
  }
  // A name that is itself a directory passes on, so that the policy decides the answer for it.
  if (!old && directories_.count(name) == 0 && directories_.count(Parent(name)) == 0) {
    return {nullptr, err::kPathNotFound};
  }

  FoundFile found;
  if (directories_.count(name) != 0) found.kind = FoundFile::Kind::kDirectory;
  if (old) {
    found.kind = FoundFile::Kind::kRegular;
    found.writeRefusal = old->writeRefusal;
    found.severalNames = old->severalNames;
    found.heldByAnother = old->heldByAnother;
  }
  Decision decision = ReplacementPolicy::Decide(found);
  // Replacing is settled in two steps: the policy first wants a temporary, then is told whether
  // one could be made and whether it can take the old settings. The second answer may be a
  // different way of writing.
  if (decision.way == WriteWay::kReplace) {
    const auto failure = newFileFailures_.find(Parent(name));
    if (failure == newFileFailures_.end()) {
      decision = ReplacementPolicy::AfterTemporary(found, Temporary::kMade, 0, !(old && old->settingsUnkept));
    } else {
      decision = ReplacementPolicy::AfterTemporary(
          found, failure->second.refuses ? Temporary::kDirectoryRefuses : Temporary::kFailed, failure->second.error,
          false);
    }
  }
  switch (decision.way) {
    case WriteWay::kRefused:
      return {nullptr, decision.error};
    case WriteWay::kReadOnly:
      // This way and the in-place ones need an existing file, since the handle reads the inode
      // through old.
      return {std::make_unique<MemoryFile>(old, false), 0, true};
    case WriteWay::kInPlace:
    case WriteWay::kThrough:
      return {std::make_unique<MemoryFile>(old, true), 0, false};
    case WriteWay::kReplace:
    case WriteWay::kCopyBack:
      break;
  }
  // A replacement beside the name, with the settings meant for the file.
  auto node = std::make_shared<Node>();
  node->inode = nextInode_++;
  if (const auto it = pendingLimits_.find(name); it != pendingLimits_.end()) node->sizeLimit = it->second;
  if (old) {
    node->sizeLimit = old->sizeLimit;
    // The pending error moves rather than being copied, so it can fire on the replacement but not
    // again on the old file.
    node->writeErrorAt = std::exchange(old->writeErrorAt, std::nullopt);
    node->writeError = old->writeError;
    node->reservable = old->reservable;
  }
  const auto slash = name.rfind('/');
  // The name goes beside the target with a leading dot and a number padded to six digits:
  // "dir/sales.wk1" with number 12 gives "dir/.sales.wk1.000012". Longer numbers are not cut.
  std::string temporary = name.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." +
                          name.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
  const std::string number = std::to_string(nextTemporary_++);
  temporary += std::string(number.size() < 6 ? 6 - number.size() : 0, '0') + number;
  const uint64_t id = old ? old->inode : node->inode;
  // The handle first: should the file system run out of memory on the way,
  // it takes the names back.
  auto handle = std::make_unique<MemoryFile>(*this, node, id, temporary, name,
                                             decision.way == WriteWay::kCopyBack ? old : nullptr);
  files_[temporary] = std::move(node);
  // A newer replacement for the same name takes over this entry, while the earlier one keeps its
  // own temporary file.
  replacing_[name] = std::move(temporary);
  return {std::move(handle), 0, false};
}

void MemoryFileSystem::Rename(const std::string& temporary, const std::string& target,
                              const std::shared_ptr<Node>& node) {
  if (const auto it = files_.find(temporary); it != files_.end() && it->second == node) files_.erase(it);
  // The entry goes only if it still names this temporary; otherwise it belongs to a later
  // replacement of the same target.
  if (const auto it = replacing_.find(target); it != replacing_.end() && it->second == temporary) replacing_.erase(it);
  // Handles open on the previous file keep its Node and go on reading the old bytes.
  files_[target] = node;
}

void MemoryFileSystem::Drop(const std::string& temporary, const std::string& target,
                            const std::shared_ptr<Node>& node) {
  // Finding nothing is fine: the handle may be destroyed before its names were entered, when
  // OpenOrCreate fails part way.
  if (const auto it = files_.find(temporary); it != files_.end() && it->second == node) files_.erase(it);
  if (const auto it = replacing_.find(target); it != replacing_.end() && it->second == temporary) replacing_.erase(it);
}

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::FindWritten(const std::string& normalized) const {
  if (const auto it = replacing_.find(normalized); it != replacing_.end()) {
    if (auto node = Find(it->second)) return node;
  }
  return Find(normalized);
}

EntryKind MemoryFileSystem::Kind(const std::string& path) {
  const std::string name = Normalize(path);
  if (files_.count(name) != 0) return EntryKind::kFile;
  if (directories_.count(name) != 0) return EntryKind::kDirectory;
  return EntryKind::kMissing;
}

// Gives the names of direct children, directories first and then files, each group in sorted
// order. Replacements in progress appear under their temporary names, and a missing directory
// gives an empty list.
std::vector<std::string> MemoryFileSystem::List(const std::string& directory) {
  const std::string dir = Normalize(directory);
  std::vector<std::string> names;
  if (directories_.count(dir) == 0) return names;
  const auto childName = [&](const std::string& full) -> std::optional<std::string> {
    // The root has to be skipped by hand because its parent is also the empty string, which would
    // make it its own child.
    if (full.empty() || Parent(full) != dir) return std::nullopt;
    return dir.empty() ? full : full.substr(dir.size() + 1);
  };
  for (const auto& d : directories_) {
    if (auto n = childName(d)) names.push_back(std::move(*n));
  }
  for (const auto& [f, node] : files_) {
    if (auto n = childName(f)) names.push_back(std::move(*n));
  }
  return names;
}

}  // namespace celljet::platform
