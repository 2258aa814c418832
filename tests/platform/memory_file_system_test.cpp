/*
 * Pins down how the in-memory file system behaves, since other tests rely on it to stand in for a
 * real disk. Files and directories are set up by name, along with limits, injected errors and
 * refusals, and the tests then open, write and commit through the returned file. By default
 * OpenOrCreate writes to a replacement that takes the name only at Commit, so many checks compare
 * Contents before and after that call. Other settings make writes land in the old file at once,
 * fail, or be refused at opening.
 */
#include "platform/memory_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/error_catalogue.h"

namespace celljet::platform {
namespace {

// A view without a copy: the string must outlive it. A temporary made from a literal lasts until
// the end of the full expression, long enough for a Write in the same statement.
std::span<const std::byte> AsBytes(const std::string& s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

TEST(MemoryFileSystemTest, OpenFailuresLikeTheRealOne) {
  MemoryFileSystem fs;
  fs.AddDirectory("d");
  fs.AddFile("d/f.txt", "x");
  struct Case {
    const char* path;
    int16_t reading;
    int16_t writing;  // 0: opens
  };
  // A missing name in an existing directory can be opened for writing but not for reading; a
  // missing directory fails both ways.
  const Case cases[] = {
      {"d/missing.txt", err::kFileNotFound, 0},
      {"nodir/x.txt", err::kPathNotFound, err::kPathNotFound},
      {"d", err::kPathFileAccess, err::kPathFileAccess},
      {"d/f.txt", 0, 0},
      {"./d/../d/f.txt", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fs.OpenForReading(c.path).error, c.reading);
    // The result is a temporary, so the file is dropped uncommitted at the end of this statement.
    EXPECT_EQ(fs.OpenOrCreate(c.path).error, c.writing);
  }
  EXPECT_EQ(fs.Contents("d/missing.txt"), std::nullopt);  // its replacement was never committed
  EXPECT_EQ(fs.List("d"), std::vector<std::string>{"f.txt"});
}

TEST(MemoryFileSystemTest, WritesInPlaceFromTheStartOverExistingBytes) {
  MemoryFileSystem fs;
  // Without this the writes would go to a replacement and Contents would not change until Commit.
  fs.SetWrittenInPlace(true);
  fs.AddFile("w", "0123456789");
  OpenResult opened = fs.OpenOrCreate("w");
  const IoResult wrote = opened.file->Write(AsBytes("AB"));
  EXPECT_EQ(wrote.count, 2u);
  // Opening does not cut the file: "AB" covers "01" and the other eight bytes stay until Truncate.
  EXPECT_EQ(fs.Contents("w"), "AB23456789");
  EXPECT_EQ(opened.file->Truncate(2), 0);
  EXPECT_EQ(fs.Contents("w"), "AB");
  EXPECT_EQ(fs.OpenForReading("w").file->Id(), opened.file->Id());
}

// As on the host: a file beside the name takes it at Commit, and goes
// without a trace otherwise; the settings of the name apply to it.
TEST(MemoryFileSystemTest, WritesAReplacementThatTakesTheNameAtCommit) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "dropped");
    MemoryFileSystem fs;
    fs.AddDirectory("d");
    fs.AddFile("d/w", "0123456789");
    const FileId old = fs.OpenForReading("d/w").file->Id();
    {
      OpenResult opened = fs.OpenOrCreate("d/w");
      ASSERT_EQ(opened.error, 0);
      // The open file reports the identity of the file under the name, although its bytes go to
      // the replacement.
      EXPECT_EQ(opened.file->Id(), old);
      // Set on the name after opening, yet it hits the replacement: one byte is taken, then the
      // error comes.
      fs.InjectWriteError("d/w", 1, err::kDeviceIoError);
      const IoResult wrote = opened.file->Write(AsBytes("AB"));
      EXPECT_EQ(wrote.count, 1u);
      EXPECT_EQ(wrote.error, err::kDeviceIoError);
      // Writing goes on after the byte that was taken, so "A" and "C" end up side by side as "AC".
      EXPECT_EQ(opened.file->Write(AsBytes("C")).count, 1u);
      EXPECT_EQ(fs.Contents("d/w"), "0123456789");
      EXPECT_EQ(fs.List("d"), (std::vector<std::string>{".w.000001", "w"}));
      // The write that failed after one byte counts as well.
      EXPECT_EQ(fs.Counts("d/w").writes, 2u);
      if (commit) {
        EXPECT_EQ(opened.file->Close(), 0);
        EXPECT_EQ(opened.file->Commit(), 0);
      }
    }
    EXPECT_EQ(fs.Contents("d/w"), commit ? "AC" : "0123456789");
    EXPECT_EQ(fs.List("d"), std::vector<std::string>{"w"});
  }
}

TEST(MemoryFileSystemTest, SizeLimitGivesShortWrites) {
  MemoryFileSystem fs;
  fs.SetSizeLimit("w", 5);  // before the file exists
  OpenResult opened = fs.OpenOrCreate("w");
  const IoResult first = opened.file->Write(AsBytes("abc"));
  EXPECT_EQ(first.count, 3u);
  const IoResult second = opened.file->Write(AsBytes("defg"));
  // Three of the five bytes are used, so only "de" fits. The error stays 0, and the short count is
  // the only sign that the limit was reached.
  EXPECT_EQ(second.count, 2u);
  EXPECT_EQ(second.error, 0);
  EXPECT_EQ(opened.file->Write(AsBytes("h")).count, 0u);
  EXPECT_EQ(opened.file->Commit(), 0);
  EXPECT_EQ(fs.Contents("w"), "abcde");
}

TEST(MemoryFileSystemTest, ReadOnlyAndInjectedFailures) {
  MemoryFileSystem fs;
  fs.AddFile("ro", "keep");
  fs.SetReadOnly("ro", err::kPermissionDenied);
  OpenResult ro = fs.OpenOrCreate("ro");
  // A read-only file still opens; the flag tells the caller, and the error set above appears at
  // the first write.
  ASSERT_EQ(ro.error, 0);
  EXPECT_TRUE(ro.readOnly);
  EXPECT_EQ(ro.file->Write(AsBytes("x")).error, err::kPermissionDenied);
  EXPECT_EQ(fs.Contents("ro"), "keep");

  fs.AddFile("w", "");
  // The position counts bytes over all writes: "ab" takes two, "cdef" gets "cd" in before the
  // error, and "g" then lands fifth.
  fs.InjectWriteError("w", 4, err::kDeviceIoError);
  OpenResult w = fs.OpenOrCreate("w");
  EXPECT_EQ(w.file->Write(AsBytes("ab")).error, 0);
  const IoResult failed = w.file->Write(AsBytes("cdef"));
  EXPECT_EQ(failed.count, 2u);
  EXPECT_EQ(failed.error, err::kDeviceIoError);
  EXPECT_EQ(w.file->Write(AsBytes("g")).error, 0);  // once only
  EXPECT_EQ(w.file->Commit(), 0);
  EXPECT_EQ(fs.Contents("w"), "abcdg");

  fs.InjectReadError("w", err::kPermissionDenied);
  OpenResult r = fs.OpenForReading("w");
  std::vector<std::byte> buffer(10);
  // The injected read error also strikes once; the next read returns all five bytes.
  EXPECT_EQ(r.file->Read(buffer).error, err::kPermissionDenied);
  EXPECT_EQ(r.file->Read(buffer).count, 5u);
}

// Room is promised only where every byte would be taken: inside the size
// limit, before an injected write error, on a writable, reservable file.
TEST(MemoryFileSystemTest, ReservePromisesOnlyWhatWritesWouldTake) {
  struct Case {
    const char* name;
    std::size_t sizeLimit;     // 0: none
    std::size_t errorAt;       // 0: none
    bool readOnly;
    bool reservable;
    uint64_t offset, length;
    bool promised;
  };
  // The edges are exact: 40 + 60 reaches the limit of 100 and is promised, 40 + 61 is not. In the
  // last case 10 + (2^64 - 1) wraps round to 9, so a plain sum would look small enough.
  const Case cases[] = {
      {"plain", 0, 0, false, true, 0, 1 << 20, true},
      {"up to the size limit", 100, 0, false, true, 40, 60, true},
      {"one past the size limit", 100, 0, false, true, 40, 61, false},
      {"ends before the injected error", 0, 50, false, true, 0, 50, true},
      {"holds the injected error", 0, 50, false, true, 0, 51, false},
      {"read-only file", 0, 0, true, true, 0, 10, false},
      {"not reservable", 0, 0, false, false, 0, 10, false},
      {"empty range", 0, 0, false, true, 5, 0, false},
      {"range that wraps", 0, 0, false, true, 10, ~uint64_t{0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    fs.AddFile("w", "old");
    if (c.sizeLimit != 0) fs.SetSizeLimit("w", c.sizeLimit);
    if (c.errorAt != 0) fs.InjectWriteError("w", c.errorAt, err::kDeviceIoError);
    if (c.readOnly) fs.SetReadOnly("w");
    if (!c.reservable) fs.SetReservable("w", false);
    OpenResult opened = fs.OpenOrCreate("w");
    ASSERT_EQ(opened.error, 0);
    EXPECT_EQ(opened.file->Reserve(c.offset, c.length), c.promised);
    EXPECT_EQ(fs.Contents("w"), "old");  // a reservation changes no byte and no length
    // Only a promise that was given is counted, not a refused request.
    EXPECT_EQ(fs.Counts("w").reservations, c.promised ? 1u : 0u);
    EXPECT_EQ(fs.Counts("w").writes, 0u);
  }
}

TEST(MemoryFileSystemTest, CountsWritesThatReachTheFile) {
  MemoryFileSystem fs;
  OpenResult opened = fs.OpenOrCreate("w");
  opened.file->Write(AsBytes("ab"));
  opened.file->Write(AsBytes("c"));
  // Counted as they happen, with no Commit needed.
  EXPECT_EQ(fs.Counts("w").writes, 2u);
  EXPECT_EQ(fs.Counts("missing").writes, 0u);
}

TEST(MemoryFileSystemTest, KindAndList) {
  MemoryFileSystem fs;
  // Creates the parent "a" too, as the checks below show.
  fs.AddDirectory("a/b");
  fs.AddFile("a/x.txt", "");
  fs.AddFile("top", "");
  EXPECT_EQ(fs.Kind("a"), EntryKind::kDirectory);
  EXPECT_EQ(fs.Kind("a/x.txt"), EntryKind::kFile);
  EXPECT_EQ(fs.Kind("a/none"), EntryKind::kMissing);
  // The empty path is the root of the tree.
  EXPECT_EQ(fs.Kind(""), EntryKind::kDirectory);
  auto inA = fs.List("a");
  // Sorted so that the check does not depend on the order List returns.
  std::sort(inA.begin(), inA.end());
  EXPECT_EQ(inA, (std::vector<std::string>{"b", "x.txt"}));
  auto top = fs.List("");
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"a", "top"}));
  EXPECT_TRUE(fs.List("a/x.txt").empty());
}

// The ways a worksheet is written, as the replacement policy decides them
// from what is found under the name.  Each case writes "new" and commits:
// what the name holds while the file is open and after, and whether the
// name still leads to the old file.
TEST(MemoryFileSystemTest, WritesTheWayThePolicyDecides) {
  // What a reader of the name sees after the write: the old contents until Commit, the new ones at
  // once, or no change because the opening or the write was refused.
  enum class Seen { kOldUntilCommit, kNewAtOnce, kRefused, kReadOnly };
  struct Case {
    const char* what;
    bool existing;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*setUp)(MemoryFileSystem&);
    Seen seen;
    int16_t error;
    // Compared only in cases that reach Commit.
    bool sameFile;  // after Commit the name still leads to the old file
  };
  // An existing file in a directory that refuses new files is written in place, but a new name
  // there has nothing to fall back on and is refused. A full disk refuses even an existing file.
  // With settings that cannot be kept, the old contents stay until Commit and the new ones then go
  // into the old file, so its identity survives.
  const Case cases[] = {
      {"a plain file", true, [](MemoryFileSystem&) {}, Seen::kOldUntilCommit, 0, false},
      {"a new name", false, [](MemoryFileSystem&) {}, Seen::kOldUntilCommit, 0, false},
      {"further names", true, [](MemoryFileSystem& fs) { fs.SetSeveralNames("d/w"); }, Seen::kNewAtOnce, 0, true},
      {"held by another program", true, [](MemoryFileSystem& fs) { fs.SetHeldByAnother("d/w"); }, Seen::kRefused,
       err::kPermissionDenied, true},
      {"read only", true, [](MemoryFileSystem& fs) { fs.SetReadOnly("d/w"); }, Seen::kReadOnly,
       err::kPathFileAccess, true},
      {"a directory that refuses new files", true,
       [](MemoryFileSystem& fs) { fs.FailNewFiles("d", err::kPathFileAccess, true); }, Seen::kNewAtOnce, 0, true},
      {"a new name where the directory refuses new files", false,
       [](MemoryFileSystem& fs) { fs.FailNewFiles("d", err::kPathFileAccess, true); }, Seen::kRefused,
       err::kPathFileAccess, false},
      {"no room for a new file", true, [](MemoryFileSystem& fs) { fs.FailNewFiles("d", err::kDiskFull, false); },
       Seen::kRefused, err::kDiskFull, true},
      {"settings a replacement cannot take", true, [](MemoryFileSystem& fs) { fs.SetSettingsUnkept("d/w"); },
       Seen::kOldUntilCommit, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    fs.AddDirectory("d");
    if (c.existing) fs.AddFile("d/w", "old");
    // Runs after the file exists and before it is opened, since the way of writing is chosen at
    // opening.
    c.setUp(fs);
    const OpenResult before = fs.OpenForReading("d/w");
    // Taken before the writing starts, to tell later whether the name was given to another file. A
    // new name has no file here, so an empty id stands in.
    const FileId oldId = before.file ? before.file->Id() : FileId{};
    OpenResult opened = fs.OpenOrCreate("d/w");
    if (c.seen == Seen::kRefused) {
      EXPECT_EQ(opened.error, c.error);
      EXPECT_EQ(opened.file, nullptr);
      EXPECT_EQ(fs.Contents("d/w"), c.existing ? std::optional<std::string>("old") : std::nullopt);
      // Nothing was opened, so there is nothing to write or commit.
      continue;
    }
    ASSERT_EQ(opened.error, 0);
    EXPECT_EQ(opened.readOnly, c.seen == Seen::kReadOnly);
    const IoResult wrote = opened.file->Write(AsBytes("new"));
    if (c.seen == Seen::kReadOnly) {
      EXPECT_EQ(wrote.error, c.error);
      EXPECT_EQ(fs.Contents("d/w"), "old");
      continue;
    }
    EXPECT_EQ(wrote.count, 3u);
    const std::optional<std::string> old = c.existing ? std::optional<std::string>("old") : std::nullopt;
    EXPECT_EQ(fs.Contents("d/w"), c.seen == Seen::kNewAtOnce ? std::optional<std::string>("new") : old);
    EXPECT_EQ(opened.file->Commit(), 0);
    EXPECT_EQ(fs.Contents("d/w"), "new");
    EXPECT_EQ(fs.OpenForReading("d/w").file->Id() == oldId, c.sameFile);
    // Whichever way was taken, no replacement is left beside the name.
    EXPECT_EQ(fs.List("d"), std::vector<std::string>{"w"});
  }
}

}  // namespace
}  // namespace celljet::platform
