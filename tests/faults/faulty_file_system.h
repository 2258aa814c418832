// A file system that passes every call to another one, counts the calls that
// can fail (opening, reading, writing, cutting, closing a file and giving it
// its name) and fails one of them: the Nth, with a given errno, mapped the
// way the POSIX file system maps it.  Opening the worksheet is where its
// temporary file is made.
// A write that fails may first put some of its bytes into the file; ENOSPC,
// EFBIG and EDQUOT make it a short write (fewer bytes taken, no refusal),
// every other errno a refused write.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"
#include "system/posix/file_system.h"

namespace celljet::faults {

enum class CallKind { kOpenForReading, kOpenOrCreate, kRead, kWrite, kTruncate, kClose, kCommit };

inline const char* Name(CallKind kind) {
  switch (kind) {
    case CallKind::kOpenForReading: return "open for reading";
    case CallKind::kOpenOrCreate: return "open or create";
    case CallKind::kRead: return "read";
    case CallKind::kWrite: return "write";
    case CallKind::kTruncate: return "truncate";
    case CallKind::kClose: return "close";
    case CallKind::kCommit: return "rename";
  }
  return "?";
}

// Which call fails and how.  call 0: none.
struct Fault {
  int call = 0;
  int error = 0;
  // For a write: the failing write first puts this share of its bytes into
  // the file (0: none, 1: half of them, rounded down).
  int halves = 0;
};

// A failure of a write with this errno is a short write, not a refusal.
inline bool IsShortWrite(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

// One counted call, as it went.
struct Call {
  CallKind kind;
  std::size_t size = 0;      // bytes asked to read or write
  std::size_t moved = 0;     // bytes read or written
  uint64_t writtenBefore = 0;  // bytes written to all files before the call
  bool failed = false;
};

class FaultyFileSystem final : public platform::FileSystem {
 public:
  FaultyFileSystem(platform::FileSystem& inner, Fault fault) : inner_(inner), fault_(fault) {}

  const std::vector<Call>& Calls() const { return calls_; }

  platform::OpenResult OpenForReading(const std::string& path) override {
    if (Count(CallKind::kOpenForReading, 0)) {
      return {nullptr, platform::MapOpenErrno(fault_.error, platform::Opening::kTextFile)};
    }
    return Wrap(inner_.OpenForReading(path));
  }
  platform::OpenResult OpenOrCreate(const std::string& path) override {
    if (Count(CallKind::kOpenOrCreate, 0)) {
      return {nullptr, platform::MapOpenErrno(fault_.error, platform::Opening::kWorksheet)};
    }
    return Wrap(inner_.OpenOrCreate(path));
  }
  platform::EntryKind Kind(const std::string& path) override { return inner_.Kind(path); }
  std::vector<std::string> List(const std::string& directory) override { return inner_.List(directory); }

 private:
  class FaultyFile final : public platform::File {
   public:
    FaultyFile(FaultyFileSystem& owner, std::unique_ptr<platform::File> inner)
        : owner_(owner), inner_(std::move(inner)) {}

    platform::IoResult Read(std::span<std::byte> into) override {
      if (owner_.Count(CallKind::kRead, into.size())) return {0, platform::MapIoErrno(owner_.fault_.error)};
      const platform::IoResult got = inner_->Read(into);
      owner_.calls_.back().moved = got.count;
      return got;
    }

    platform::IoResult Write(std::span<const std::byte> bytes) override {
      if (owner_.Count(CallKind::kWrite, bytes.size())) {
        const std::size_t part = owner_.fault_.halves == 0 ? 0 : bytes.size() / 2;
        std::size_t took = 0;
        if (part != 0) took = inner_->Write(bytes.first(part)).count;
        owner_.calls_.back().moved = took;
        owner_.written_ += took;
        if (IsShortWrite(owner_.fault_.error)) return {took, 0};
        return {took, platform::MapIoErrno(owner_.fault_.error)};
      }
      const platform::IoResult put = inner_->Write(bytes);
      owner_.calls_.back().moved = put.count;
      owner_.written_ += put.count;
      return put;
    }

    int16_t Truncate(uint64_t length) override {
      if (owner_.Count(CallKind::kTruncate, 0)) return platform::MapIoErrno(owner_.fault_.error);
      return inner_->Truncate(length);
    }

    platform::FileId Id() const override { return inner_->Id(); }

    int16_t Close() override {
      if (owner_.Count(CallKind::kClose, 0)) {
        static_cast<void>(inner_->Close());
        return platform::MapCloseErrno(owner_.fault_.error);
      }
      return inner_->Close();
    }

    // A failing rename leaves the file without its name: the inner file is
    // dropped uncommitted.
    int16_t Commit() override {
      if (owner_.Count(CallKind::kCommit, 0)) return platform::MapCloseErrno(owner_.fault_.error);
      return inner_->Commit();
    }

   private:
    FaultyFileSystem& owner_;
    std::unique_ptr<platform::File> inner_;
  };

  // Records the call; true when it is the one to fail.
  bool Count(CallKind kind, std::size_t size) {
    const bool fail = static_cast<int>(calls_.size()) + 1 == fault_.call;
    calls_.push_back({kind, size, 0, written_, fail});
    return fail;
  }

  platform::OpenResult Wrap(platform::OpenResult opened) {
    if (opened.file) opened.file = std::make_unique<FaultyFile>(*this, std::move(opened.file));
    return opened;
  }

  platform::FileSystem& inner_;
  Fault fault_;
  std::vector<Call> calls_;
  uint64_t written_ = 0;
};

}  // namespace celljet::faults
