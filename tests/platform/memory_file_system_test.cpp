// The in-memory file system's primitives, and the worksheet's lifecycle run
// over them the way every in-process run of the program takes it.
#include "platform/memory_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/error_catalogue.h"
#include "platform/worksheet_file.h"

namespace celljet::platform {
namespace {

// A view without a copy: the string must outlive it. A temporary made from a literal lasts until
// the end of the full expression, long enough for a Write in the same statement.
std::span<const std::byte> AsBytes(const std::string& s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::string Read(File& file) {
  std::string bytes(64, '\0');
  const IoResult got = file.ReadAt(0, std::as_writable_bytes(std::span<char>(bytes.data(), bytes.size())));
  bytes.resize(got.count);
  return bytes;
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
    EXPECT_EQ(WorksheetFile::Open(fs, c.path).error, c.writing);
  }
  EXPECT_EQ(fs.Contents("d/missing.txt"), std::nullopt);  // its temporary file was never committed
  EXPECT_EQ(fs.Contents("d/f.txt"), "x");
  EXPECT_EQ(fs.List("d"), std::vector<std::string>{"f.txt"});
}

// What the primitives do on their own, one row each: names, locks, access.
TEST(MemoryFileSystemTest, DirectoryPrimitives) {
  MemoryFileSystem fs;
  fs.AddDirectory("d/sub");
  fs.AddFile("d/f", "old");
  Inspection look = fs.Inspect("d/f");
  ASSERT_EQ(look.error, 0);
  ASSERT_TRUE(look.directory && look.old);
  EXPECT_EQ(look.name, "f");
  Directory& dir = *look.directory;

  Made made = dir.Create("n", NewAccess::kOwnerOnly, false);
  ASSERT_TRUE(made.status.ok());
  EXPECT_TRUE(fs.OwnerOnly("d/n"));
  EXPECT_EQ(dir.Create("n", NewAccess::kAsNewFile, false).status.kind, Status::Kind::kExists);
  EXPECT_EQ(dir.Create("sub", NewAccess::kAsNewFile, false).status.kind, Status::Kind::kExists);
  EXPECT_TRUE(dir.Create("m", NewAccess::kAsNewFile, false).status.ok());
  EXPECT_FALSE(fs.OwnerOnly("d/m"));

  EXPECT_EQ(dir.OpenOwn("none").status.kind, Status::Kind::kMissing);
  EXPECT_EQ(dir.OpenOwn("sub").status.kind, Status::Kind::kRefused);
  EXPECT_TRUE(dir.OpenOwn("n").status.ok());
  fs.AddLink("d/m", "d/sub/other");
  EXPECT_EQ(dir.OpenOwn("m").status.kind, Status::Kind::kRefused);  // a file with two names is never a leftover

  // A rename replaces the name in one step; the file keeps its identity.
  ASSERT_EQ(made.file->WriteAt(0, AsBytes("new")).count, 3u);
  const FileId id = made.file->Id();
  EXPECT_TRUE(dir.Rename(*made.file, "n", "f").ok());
  EXPECT_EQ(fs.Contents("d/f"), "new");
  EXPECT_EQ(fs.Contents("d/n"), std::nullopt);
  EXPECT_EQ(fs.Inspect("d/f").old->Id(), id);
  EXPECT_EQ(Read(*look.old), "old");  // the old file lives on while it is open
  EXPECT_EQ(dir.Rename(*made.file, "n", "f").kind, Status::Kind::kMissing);
  EXPECT_EQ(dir.Rename(*made.file, "m", "x").kind, Status::Kind::kFailed);  // not the file under that name

  EXPECT_TRUE(dir.Remove("m").ok());
  EXPECT_EQ(dir.Remove("m").kind, Status::Kind::kMissing);
  EXPECT_EQ(dir.Remove("sub").kind, Status::Kind::kRefused);
  EXPECT_EQ(fs.Contents("d/sub/other"), "");  // the link's other name stays
  EXPECT_EQ(Sorted(fs.List("d")), (std::vector<std::string>{"f", "sub"}));
}

TEST(MemoryFileSystemTest, LocksHoldOneHandleAgainstAnother) {
  MemoryFileSystem fs;
  fs.AddFile("f", "");
  auto a = fs.Inspect("f").old;
  auto b = fs.Inspect("f").old;
  EXPECT_TRUE(a->Lock(LockMode::kShared).ok());
  EXPECT_TRUE(b->Lock(LockMode::kShared).ok());
  EXPECT_EQ(b->Lock(LockMode::kExclusive).kind, Status::Kind::kBusy);  // a holds a shared lock
  b.reset();                                                          // the lock goes with the handle
  EXPECT_TRUE(a->Lock(LockMode::kExclusive).ok());                    // made exclusive by a second call
  auto c = fs.Inspect("f").old;
  EXPECT_EQ(c->Lock(LockMode::kShared).kind, Status::Kind::kBusy);
  EXPECT_EQ(a->Close(), 0);  // and with its close
  EXPECT_TRUE(c->Lock(LockMode::kExclusive).ok());
}

// A crash ends every handle of the run at once: its calls fail and change
// nothing, its locks are gone, its temporary file stays where it was.
TEST(MemoryFileSystemTest, ACrashKillsEveryHandleAndKeepsWhatTheRunLeft) {
  MemoryFileSystem fs;
  fs.AddFile("w", "old");
  WorksheetFile::Opened opened = WorksheetFile::Open(fs, "w");
  ASSERT_EQ(opened.error, 0);
  ASSERT_EQ(opened.file->Write(AsBytes("new")).count, 3u);
  const std::string temporary = NameOfSet("w", 0);
  EXPECT_EQ(Sorted(fs.List("")), (std::vector<std::string>{temporary, "w"}));
  fs.Crash();
  EXPECT_NE(opened.file->Write(AsBytes("more")).error, 0);
  EXPECT_NE(opened.file->Commit(), 0);
  EXPECT_NE(fs.OpenForReading("w").error, 0);
  opened.file.reset();  // its removal of the temporary file is a dead run's
  EXPECT_EQ(fs.Contents("w"), "old");
  EXPECT_EQ(fs.Contents(temporary), "new");

  // The next run sweeps the leftover away.
  fs.Restart();
  WorksheetFile::Opened next = WorksheetFile::Open(fs, "w");
  ASSERT_EQ(next.error, 0);
  next.file.reset();
  EXPECT_EQ(fs.List(""), std::vector<std::string>{"w"});
}

TEST(MemoryFileSystemTest, WritesInPlaceFromTheStartOverExistingBytes) {
  MemoryFileSystem fs;
  fs.SetWrittenInPlace(true);
  fs.AddFile("w", "0123456789");
  WorksheetFile::Opened opened = WorksheetFile::Open(fs, "w");
  ASSERT_EQ(opened.error, 0);
  EXPECT_EQ(opened.file->Way(), WriteWay::kInPlace);
  const IoResult wrote = opened.file->Write(AsBytes("AB"));
  EXPECT_EQ(wrote.count, 2u);
  EXPECT_EQ(fs.Contents("w"), "AB23456789");
  EXPECT_EQ(opened.file->Truncate(2), 0);
  EXPECT_EQ(fs.Contents("w"), "AB");
  EXPECT_EQ(fs.OpenForReading("w").file->Id(), opened.file->Id());
  // A missing name is made and written in place too.
  WorksheetFile::Opened fresh = WorksheetFile::Open(fs, "new");
  ASSERT_EQ(fresh.error, 0);
  EXPECT_EQ(fresh.file->Way(), WriteWay::kInPlace);
  ASSERT_EQ(fresh.file->Write(AsBytes("xy")).count, 2u);
  EXPECT_EQ(fs.Contents("new"), "xy");
}

// As on the host: a file beside the name takes it at Commit, and goes
// without a trace otherwise; the settings of the name apply to it.
TEST(MemoryFileSystemTest, WritesATemporaryFileThatTakesTheNameAtCommit) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "dropped");
    MemoryFileSystem fs;
    fs.AddDirectory("d");
    fs.AddFile("d/w", "0123456789");
    const FileId old = fs.OpenForReading("d/w").file->Id();
    {
      WorksheetFile::Opened opened = WorksheetFile::Open(fs, "d/w");
      ASSERT_EQ(opened.error, 0);
      EXPECT_EQ(opened.file->Id(), old);
      fs.InjectWriteError("d/w", 1, err::kDeviceIoError);
      const IoResult wrote = opened.file->Write(AsBytes("AB"));
      EXPECT_EQ(wrote.count, 1u);
      EXPECT_EQ(wrote.error, err::kDeviceIoError);
      EXPECT_EQ(opened.file->Write(AsBytes("C")).count, 1u);
      EXPECT_EQ(fs.Contents("d/w"), "0123456789");
      EXPECT_EQ(Sorted(fs.List("d")), (std::vector<std::string>{NameOfSet("w", 0), "w"}));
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
  WorksheetFile::Opened opened = WorksheetFile::Open(fs, "w");
  ASSERT_EQ(opened.error, 0);
  const IoResult first = opened.file->Write(AsBytes("abc"));
  EXPECT_EQ(first.count, 3u);
  const IoResult second = opened.file->Write(AsBytes("defg"));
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
  WorksheetFile::Opened ro = WorksheetFile::Open(fs, "ro");
  ASSERT_EQ(ro.error, 0);
  EXPECT_TRUE(ro.readOnly);
  EXPECT_EQ(ro.file->Write(AsBytes("x")).error, err::kPermissionDenied);
  EXPECT_EQ(fs.Contents("ro"), "keep");

  fs.AddFile("w", "");
  fs.InjectWriteError("w", 4, err::kDeviceIoError);
  WorksheetFile::Opened w = WorksheetFile::Open(fs, "w");
  ASSERT_EQ(w.error, 0);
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
    WorksheetFile::Opened opened = WorksheetFile::Open(fs, "w");
    ASSERT_EQ(opened.error, 0);
    EXPECT_EQ(opened.file->Reserve(c.offset, c.length), c.promised);
    EXPECT_EQ(fs.Contents("w"), "old");  // a reservation changes no byte and no length
    EXPECT_EQ(fs.Counts("w").reservations, c.promised ? 1u : 0u);
    EXPECT_EQ(fs.Counts("w").writes, 0u);
  }
}

TEST(MemoryFileSystemTest, CountsWritesThatReachTheFile) {
  MemoryFileSystem fs;
  WorksheetFile::Opened opened = WorksheetFile::Open(fs, "w");
  ASSERT_EQ(opened.error, 0);
  opened.file->Write(AsBytes("ab"));
  opened.file->Write(AsBytes("c"));
  EXPECT_EQ(fs.Counts("w").writes, 2u);
  EXPECT_EQ(fs.Counts("missing").writes, 0u);
}

TEST(MemoryFileSystemTest, KindAndList) {
  MemoryFileSystem fs;
  fs.AddDirectory("a/b");
  fs.AddFile("a/x.txt", "");
  fs.AddFile("top", "");
  EXPECT_EQ(fs.Kind("a"), EntryKind::kDirectory);
  EXPECT_EQ(fs.Kind("a/x.txt"), EntryKind::kFile);
  EXPECT_EQ(fs.Kind("a/none"), EntryKind::kMissing);
  EXPECT_EQ(fs.Kind(""), EntryKind::kDirectory);
  EXPECT_TRUE(fs.HasEntry("a/x.txt"));
  EXPECT_FALSE(fs.HasEntry("a/none"));
  EXPECT_EQ(Sorted(fs.List("a")), (std::vector<std::string>{"b", "x.txt"}));
  EXPECT_EQ(Sorted(fs.List("")), (std::vector<std::string>{"a", "top"}));
  EXPECT_TRUE(fs.List("a/x.txt").empty());
}

// The ways a worksheet is written, as the lifecycle decides them from what
// the memory file system reports.  Each case writes "new" and commits: what
// the name holds while the file is open and after, whether the name still
// leads to the old file, and who may open it.
TEST(MemoryFileSystemTest, WritesTheWayTheLifecycleDecides) {
  enum class Seen { kOldUntilCommit, kNewAtOnce, kRefused, kReadOnly };
  struct Case {
    const char* what;
    bool existing;
    void (*setUp)(MemoryFileSystem&);
    Seen seen;
    int16_t error;
    WriteWay way;
    bool sameFile;  // after Commit the name still leads to the old file
  };
  const Case cases[] = {
      {"a plain file", true, [](MemoryFileSystem&) {}, Seen::kOldUntilCommit, 0, WriteWay::kReplace, false},
      {"a new name", false, [](MemoryFileSystem&) {}, Seen::kOldUntilCommit, 0, WriteWay::kReplace, false},
      {"further names elsewhere", true, [](MemoryFileSystem& fs) { fs.SetSeveralNames("d/w"); },
       Seen::kOldUntilCommit, 0, WriteWay::kWriteOver, true},
      {"a hard link beside it", true, [](MemoryFileSystem& fs) { fs.AddLink("d/w", "d/link"); },
       Seen::kOldUntilCommit, 0, WriteWay::kWriteOver, true},
      {"held by another program", true, [](MemoryFileSystem& fs) { fs.SetHeldByAnother("d/w"); }, Seen::kRefused,
       err::kPermissionDenied, WriteWay::kRefused, true},
      {"read only", true, [](MemoryFileSystem& fs) { fs.SetReadOnly("d/w"); }, Seen::kReadOnly,
       err::kPathFileAccess, WriteWay::kReadOnly, true},
      {"a directory that refuses new files", true,
       [](MemoryFileSystem& fs) { fs.FailNewFiles("d", err::kPathFileAccess, true); }, Seen::kNewAtOnce, 0,
       WriteWay::kInPlace, true},
      {"a new name where the directory refuses new files", false,
       [](MemoryFileSystem& fs) { fs.FailNewFiles("d", err::kPathFileAccess, true); }, Seen::kRefused,
       err::kPathFileAccess, WriteWay::kRefused, false},
      {"no room for a new file", true, [](MemoryFileSystem& fs) { fs.FailNewFiles("d", err::kDiskFull, false); },
       Seen::kRefused, err::kDiskFull, WriteWay::kRefused, true},
      {"too many files open", true,
       [](MemoryFileSystem& fs) { fs.FailNewFiles("d", err::kPathFileAccess, false); }, Seen::kRefused,
       err::kPathFileAccess, WriteWay::kRefused, true},
      {"settings a new file cannot take", true, [](MemoryFileSystem& fs) { fs.SetSettingsUnkept("d/w"); },
       Seen::kOldUntilCommit, 0, WriteWay::kWriteOver, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    fs.AddDirectory("d");
    if (c.existing) fs.AddFile("d/w", "old");
    c.setUp(fs);
    const OpenResult before = fs.OpenForReading("d/w");
    const FileId oldId = before.file ? before.file->Id() : FileId{};
    const std::vector<std::string> names = Sorted(fs.List("d"));
    WorksheetFile::Opened opened = WorksheetFile::Open(fs, "d/w");
    if (c.seen == Seen::kRefused) {
      EXPECT_EQ(opened.error, c.error);
      EXPECT_EQ(opened.file, nullptr);
      EXPECT_EQ(fs.Contents("d/w"), c.existing ? std::optional<std::string>("old") : std::nullopt);
      EXPECT_EQ(Sorted(fs.List("d")), names);
      continue;
    }
    ASSERT_EQ(opened.error, 0);
    EXPECT_EQ(opened.file->Way(), c.way);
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
    opened.file.reset();
    EXPECT_EQ(fs.Contents("d/w"), "new");
    if (c.existing) {
      EXPECT_EQ(fs.OpenForReading("d/w").file->Id() == oldId, c.sameFile);
    }
    // A written-over file keeps its settings; a replacement has the old
    // file's, and a new name a new file's.
    EXPECT_FALSE(fs.OwnerOnly("d/w"));
    EXPECT_EQ(Sorted(fs.List("d")), names.empty() ? std::vector<std::string>{"w"} : names);
    if (fs.Contents("d/link")) {
      EXPECT_EQ(fs.Contents("d/link"), "new");  // every name sees the new sheet
    }
  }
}

// The temporary file that stands for a file whose settings it cannot be
// given lets no one else open it; one that has them is as open as the old.
TEST(MemoryFileSystemTest, TheTemporaryFileIsNoMoreOpenThanTheSheet) {
  for (const bool unkept : {false, true}) {
    SCOPED_TRACE(unkept ? "settings unkept" : "settings carried over");
    MemoryFileSystem fs;
    fs.AddFile("w", "old");
    if (unkept) fs.SetSettingsUnkept("w");
    WorksheetFile::Opened opened = WorksheetFile::Open(fs, "w");
    ASSERT_EQ(opened.error, 0);
    EXPECT_EQ(fs.OwnerOnly(NameOfSet("w", 0)), unkept);
  }
}

}  // namespace
}  // namespace celljet::platform
