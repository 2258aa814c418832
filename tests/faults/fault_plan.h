// The plan shared by the fault-injection tests of every file system back end
// (fault_injection_test.cpp: the POSIX errno values on the in-memory file
// system, which runs the lifecycle's own calls; win32_fault_injection_test.cpp:
// the Windows error codes on the real Win32 back end, under wine in CI).
//
// A file system that passes every primitive of file.h to another one
// (FileSystem, the Directory and File it hands out), counts the calls that can
// fail and fails one of them: the Nth, with a given system error, mapped the
// way the back end maps it for that call.  A write that fails may first put
// some of its bytes into the file; the back end's "no room" errors make it a
// short write (fewer bytes taken, no refusal), every other error a refused
// write.  A failing Reserve promises nothing and a failing CarrySettings keeps
// nothing, whatever the error.  Where the back end can stand for a killed run
// (the in-memory one's Crash), the Nth call may instead be where the run dies.
//
// Each faulty run is held to the rules of the worksheet's life, for each way
// it is written (a new sheet, a replacement, a write over a file with several
// names or with settings a new file cannot take):
//   - a run that ends with exit status 0 leaves the new worksheet whole;
//   - one that ends with 1 shows the usage screen when the failure came
//     before the first number field, "All Done" after it;
//   - it never replaces an older worksheet: every name holds the old bytes;
//   - with none there, the rows before the error are written (a worksheet
//     that decodes, ends with the end-of-file record and begins as the
//     fault-free one), unless the failure was in writing the worksheet
//     itself: then there is none;
//   - the next run's opening (which plays back a journal a run left and
//     sweeps its leftovers) changes none of that, and leaves nothing beside
//     the names.
// A killed run leaves every name, once the next run has opened it, holding
// the old bytes or the new, and nothing beside it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/displays.h"
#include "core/error_catalogue.h"
#include "driver/program.h"
#include "platform/file.h"
#include "tests/support/screen_probes.h"
#include "tools/wk1_decode.h"

namespace celljet::faults {

enum class CallKind {
  kOpenForReading,
  kInspect,
  kCarrySettings,
  kRead,
  kWrite,
  kReadAt,
  kWriteAt,
  kTruncate,
  kReserve,
  kSync,
  kSize,
  kLock,
  kClose,
  kCreate,
  kOpenOwn,
  kRename,
  kRemove,
  kSyncDirectory,
  kList,
};
inline constexpr int kCallKinds = static_cast<int>(CallKind::kList) + 1;

inline const char* Name(CallKind kind) {
  switch (kind) {
    case CallKind::kOpenForReading: return "open for reading";
    case CallKind::kInspect: return "inspect";
    case CallKind::kCarrySettings: return "carry settings";
    case CallKind::kRead: return "read";
    case CallKind::kWrite: return "write";
    case CallKind::kReadAt: return "read at";
    case CallKind::kWriteAt: return "write at";
    case CallKind::kTruncate: return "truncate";
    case CallKind::kReserve: return "reserve";
    case CallKind::kSync: return "sync";
    case CallKind::kSize: return "size";
    case CallKind::kLock: return "lock";
    case CallKind::kClose: return "close";
    case CallKind::kCreate: return "create";
    case CallKind::kOpenOwn: return "open own";
    case CallKind::kRename: return "rename";
    case CallKind::kRemove: return "remove";
    case CallKind::kSyncDirectory: return "sync directory";
    case CallKind::kList: return "list";
  }
  return "?";
}

// A call whose failure does not depend on the error: it is tried once.
inline bool FailsAlike(CallKind kind) { return kind == CallKind::kReserve || kind == CallKind::kCarrySettings; }
inline bool IsWrite(CallKind kind) { return kind == CallKind::kWrite || kind == CallKind::kWriteAt; }

// Which call fails and how.  call 0: none.
struct Fault {
  int call = 0;
  int error = 0;  // the system's error: an errno value, a Windows error code
  // For a write: the failing write first puts this share of its bytes into
  // the file (0: none, 1: half of them, rounded down).
  int halves = 0;
  bool crash = false;  // the run dies at the call instead: it is never made
};

// How a back end maps a system error to what its primitives report.
struct ErrorMapping {
  int16_t (*openText)(int error);
  int16_t (*openWorksheet)(int error);  // Inspect, Create
  int16_t (*io)(int error);             // a read, a write, a cut, a length
  int16_t (*close)(int error);          // a close, a sync, a rename, a removal
  bool (*shortWrite)(int error);        // "no room": a short write, not a refusal
  // How a directory's call or a lock sorts the error, with its number.
  platform::Status (*status)(int error, int16_t number);
};

// One system error of a test's table.
struct SystemError {
  int value;
  std::string name;
};

// One counted call, as it went.
struct Call {
  CallKind kind;
  bool onText = false;         // a call on the text file, not the worksheet's
  std::size_t size = 0;        // bytes asked to read or write
  std::size_t moved = 0;       // bytes read or written
  uint64_t writtenBefore = 0;  // bytes written to all files before the call
  bool failed = false;
  int16_t reported = 0;  // the failing call's catalogue number (0: none, as for a short write)
};

class FaultyFileSystem final : public platform::FileSystem {
 public:
  // `crash` kills the run (a Fault with `crash`).
  FaultyFileSystem(platform::FileSystem& inner, Fault fault, const ErrorMapping& mapping,
                   std::function<void()> crash = {})
      : inner_(inner), fault_(fault), mapping_(mapping), crash_(std::move(crash)) {}

  const std::vector<Call>& Calls() const { return calls_; }

  platform::OpenResult OpenForReading(const std::string& path) override {
    if (Count(CallKind::kOpenForReading, true)) return {nullptr, Error(mapping_.openText)};
    platform::OpenResult opened = inner_.OpenForReading(path);
    if (opened.file) opened.file = Wrap(std::move(opened.file), true);
    return opened;
  }
  platform::Inspection Inspect(const std::string& path) override {
    if (Count(CallKind::kInspect)) {
      platform::Inspection failed;
      failed.error = Error(mapping_.openWorksheet);
      return failed;
    }
    platform::Inspection look = inner_.Inspect(path);
    if (look.old) look.old = Wrap(std::move(look.old), false);
    if (look.directory) look.directory = std::make_unique<FaultyDirectory>(*this, std::move(look.directory));
    return look;
  }
  bool CarrySettings(platform::File& from, platform::File& to) override {
    if (Count(CallKind::kCarrySettings)) return false;
    return inner_.CarrySettings(Inner(from), Inner(to));
  }
  void HoldEndings() override { inner_.HoldEndings(); }
  void ReleaseEndings() override { inner_.ReleaseEndings(); }
  void Pause(int milliseconds) override { inner_.Pause(milliseconds); }
  platform::EntryKind Kind(const std::string& path) override { return inner_.Kind(path); }
  bool HasEntry(const std::string& path) override { return inner_.HasEntry(path); }
  std::vector<std::string> List(const std::string& directory) override { return inner_.List(directory); }
  bool MatchesNamesItself() const override { return inner_.MatchesNamesItself(); }

 private:
  class FaultyFile final : public platform::File {
   public:
    FaultyFile(FaultyFileSystem& owner, std::unique_ptr<platform::File> inner, bool text)
        : owner_(owner), inner_(std::move(inner)), text_(text) {}

    platform::File& inner() { return *inner_; }

    platform::IoResult Read(std::span<std::byte> into) override {
      if (Count(CallKind::kRead, into.size())) return {0, owner_.Error(owner_.mapping_.io)};
      return Moved(inner_->Read(into));
    }
    platform::IoResult Write(std::span<const std::byte> bytes) override {
      if (Count(CallKind::kWrite, bytes.size())) {
        return FailedWrite(bytes, [&](std::span<const std::byte> part) { return inner_->Write(part); });
      }
      return Written(inner_->Write(bytes));
    }
    platform::IoResult ReadAt(uint64_t offset, std::span<std::byte> into) override {
      if (Count(CallKind::kReadAt, into.size())) return {0, owner_.Error(owner_.mapping_.io)};
      return Moved(inner_->ReadAt(offset, into));
    }
    platform::IoResult WriteAt(uint64_t offset, std::span<const std::byte> bytes) override {
      if (Count(CallKind::kWriteAt, bytes.size())) {
        return FailedWrite(bytes, [&](std::span<const std::byte> part) { return inner_->WriteAt(offset, part); });
      }
      return Written(inner_->WriteAt(offset, bytes));
    }
    int16_t Truncate(uint64_t length) override {
      if (Count(CallKind::kTruncate)) return owner_.Error(owner_.mapping_.io);
      return inner_->Truncate(length);
    }
    bool Reserve(uint64_t offset, uint64_t length) override {
      if (Count(CallKind::kReserve)) return false;
      return inner_->Reserve(offset, length);
    }
    int16_t Sync() override {
      if (Count(CallKind::kSync)) return owner_.Error(owner_.mapping_.close);
      return inner_->Sync();
    }
    platform::SizeResult Size() override {
      if (Count(CallKind::kSize)) return {0, owner_.Error(owner_.mapping_.io)};
      return inner_->Size();
    }
    platform::Status Lock(platform::LockMode mode) override {
      if (Count(CallKind::kLock)) return owner_.StatusError(err::kPathFileAccess);
      return inner_->Lock(mode);
    }
    platform::FileId Id() const override { return inner_->Id(); }
    // A close that fails has let the file go all the same.
    int16_t Close() override {
      if (Count(CallKind::kClose)) {
        static_cast<void>(inner_->Close());
        return owner_.Error(owner_.mapping_.close);
      }
      return inner_->Close();
    }

   private:
    bool Count(CallKind kind, std::size_t size = 0) { return owner_.Count(kind, text_, size); }
    platform::IoResult Moved(platform::IoResult got) {
      owner_.calls_.back().moved = got.count;
      return got;
    }
    platform::IoResult Written(platform::IoResult put) {
      owner_.written_ += put.count;
      return Moved(put);
    }
    template <typename Put>
    platform::IoResult FailedWrite(std::span<const std::byte> bytes, Put put) {
      const std::size_t part = owner_.fault_.halves == 0 ? 0 : bytes.size() / 2;
      std::size_t took = 0;
      if (part != 0) took = put(bytes.first(part)).count;
      Written({took, 0});
      if (owner_.mapping_.shortWrite(owner_.fault_.error)) return {took, 0};
      return {took, owner_.Error(owner_.mapping_.io)};
    }

    FaultyFileSystem& owner_;
    std::unique_ptr<platform::File> inner_;
    bool text_;
  };

  class FaultyDirectory final : public platform::Directory {
   public:
    FaultyDirectory(FaultyFileSystem& owner, std::unique_ptr<platform::Directory> inner)
        : owner_(owner), inner_(std::move(inner)) {}

    platform::Made Create(const std::string& name, platform::NewAccess access, bool temporary) override {
      if (owner_.Count(CallKind::kCreate)) {
        return {nullptr, owner_.StatusError(owner_.Error(owner_.mapping_.openWorksheet))};
      }
      return Wrapped(inner_->Create(name, access, temporary));
    }
    // As the back ends do: kMissing when there is nothing, kRefused for
    // every other failure.
    platform::Made OpenOwn(const std::string& name) override {
      if (owner_.Count(CallKind::kOpenOwn)) {
        platform::Status status = owner_.StatusError(err::kPathFileAccess);
        if (status.kind != platform::Status::Kind::kMissing) {
          status = {platform::Status::Kind::kRefused, err::kPathFileAccess};
          owner_.calls_.back().reported = status.error;
        }
        return {nullptr, status};
      }
      return Wrapped(inner_->OpenOwn(name));
    }
    platform::Status Rename(platform::File& file, const std::string& from, const std::string& to) override {
      if (owner_.Count(CallKind::kRename)) return owner_.StatusError(owner_.Error(owner_.mapping_.close));
      return inner_->Rename(Inner(file), from, to);
    }
    platform::Status Remove(const std::string& name) override {
      if (owner_.Count(CallKind::kRemove)) return owner_.StatusError(owner_.Error(owner_.mapping_.close));
      return inner_->Remove(name);
    }
    int16_t Sync() override {
      if (owner_.Count(CallKind::kSyncDirectory)) return owner_.Error(owner_.mapping_.close);
      return inner_->Sync();
    }
    // A listing that fails is an empty one.
    std::vector<std::string> List() override {
      if (owner_.Count(CallKind::kList)) return {};
      return inner_->List();
    }

   private:
    platform::Made Wrapped(platform::Made made) {
      if (made.file) made.file = owner_.Wrap(std::move(made.file), false);
      return made;
    }

    FaultyFileSystem& owner_;
    std::unique_ptr<platform::Directory> inner_;
  };

  // Records the call; true when it is the one to fail.
  bool Count(CallKind kind, bool text = false, std::size_t size = 0) {
    const bool fail = static_cast<int>(calls_.size()) + 1 == fault_.call;
    calls_.push_back({kind, text, size, 0, written_, fail});
    if (!fail || !fault_.crash) return fail;
    // Killed: the call goes to a back end whose run is over, and makes
    // nothing.
    if (crash_) crash_();
    return false;
  }
  int16_t Error(int16_t (*map)(int)) { return calls_.back().reported = map(fault_.error); }
  platform::Status StatusError(int16_t number) {
    const platform::Status status = mapping_.status(fault_.error, number);
    calls_.back().reported = status.error;
    return status;
  }

  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file, bool text) {
    return std::make_unique<FaultyFile>(*this, std::move(file), text);
  }
  // The back end's own file behind one of ours.
  static platform::File& Inner(platform::File& file) {
    auto* faulty = dynamic_cast<FaultyFile*>(&file);
    return faulty != nullptr ? faulty->inner() : file;
  }

  platform::FileSystem& inner_;
  Fault fault_;
  const ErrorMapping& mapping_;
  std::function<void()> crash_;
  std::vector<Call> calls_;
  uint64_t written_ = 0;
};

// The conversion every fault is tried on.
inline constexpr std::string_view kTail = "sales.txt L5 N6 L4";
inline constexpr std::string_view kEof = std::string_view("\x01\x00\x00\x00", 4);
inline constexpr std::string_view kReport = " in line 0 of module CELLJET  at address ";
// The worksheet a run finds under the name, where there is one: shorter than
// the new one, or (a file with several names) longer, so that a write over
// it has both to lengthen the old file and to cut it.
inline const std::string kOldSheet = "the old worksheet, which is no WK1 file at all";
inline const std::string kLongOldSheet = [] {
  std::string sheet;
  for (int i = 0; i < 40; ++i) sheet += "line " + std::to_string(i) + " of a long old worksheet\n";
  return sheet;
}();
inline const std::string kSheetName = "SALES.WK1";
inline const std::string kOtherName = "OTHER.WK1";  // the further name of the worksheet, where it has one

// Five lines, three of them long enough that the text file takes more than
// one block read: reads fail before the first number field and after it.
inline std::string Text() {
  std::string text = "Alpha  12.5Wxyz\r\n";
  for (const char* start : {"Beta    -3 long", "Gamma 1E3  long", "Delta   abclong"}) {
    text += start;
    text.append(30000, 'x');
    text += "\r\n";
  }
  text += "Omega     7";  // the last line has no CR
  return text;
}

// How the worksheet is written, from what its name holds before the run.
enum class Way {
  kNewSheet,        // nothing
  kReplacement,     // an old worksheet
  kSeveralNames,    // an old worksheet, also named OTHER.WK1: written over
  kSettingsUnkept,  // an old worksheet whose owner, group or access list a new file cannot take: written over
};

inline const char* Name(Way way) {
  switch (way) {
    case Way::kNewSheet: return "a new sheet";
    case Way::kReplacement: return "a replacement";
    case Way::kSeveralNames: return "a write over a file with several names";
    case Way::kSettingsUnkept: return "a write over a file whose settings cannot be kept";
  }
  return "?";
}

// The way as a test parameter's name.
inline std::string ParamName(const ::testing::TestParamInfo<Way>& info) {
  switch (info.param) {
    case Way::kNewSheet: return "NewSheet";
    case Way::kReplacement: return "Replacement";
    case Way::kSeveralNames: return "SeveralNames";
    case Way::kSettingsUnkept: return "SettingsUnkept";
  }
  return "Unknown";
}

inline bool HasOld(Way way) { return way != Way::kNewSheet; }
inline std::optional<std::string> OldSheet(Way way) {
  if (!HasOld(way)) return std::nullopt;
  return way == Way::kSeveralNames ? kLongOldSheet : kOldSheet;
}
inline bool HasOther(Way way) { return way == Way::kSeveralNames; }

// What a directory looks like: each name with its bytes.
struct Seen {
  std::optional<std::string> sheet;
  std::optional<std::string> other;
  std::vector<std::string> names;  // every file, sorted
};

// Every file the directory holds when nothing is left beside the names.
inline std::vector<std::string> TheNames(const Seen& seen) {
  std::vector<std::string> names = {"SALES.TXT"};
  if (seen.other) names.push_back(kOtherName);
  if (seen.sheet) names.push_back(kSheetName);
  std::sort(names.begin(), names.end());
  return names;
}

// One conversion of SALES.TXT, as it went: right after it, and after the
// next run's opening of the worksheet (given up at once).
struct Conversion {
  driver::Outcome outcome;
  std::vector<std::string> rows;
  std::vector<Call> calls;
  Seen after;
  Seen next;
};

using Converter = std::function<Conversion(Way, Fault)>;

// The number of the last call made before the first number field: the write
// that completes the cells in front of it (BOF, then the label of row 0 and
// its column width).
inline int LastCallBeforeTheNumberField(const Conversion& clean) {
  const std::string& whole = *clean.after.sheet;
  const tools::Wk1Sheet sheet = tools::DecodeWk1({whole.begin(), whole.end()});
  std::size_t boundary = 0;
  for (std::size_t i = 0; i < 3 && i < sheet.records.size(); ++i) boundary += 4 + sheet.records[i].body.size();
  for (std::size_t i = 0; i < clean.calls.size(); ++i) {
    const Call& call = clean.calls[i];
    if (IsWrite(call.kind) && call.writtenBefore + call.moved == boundary) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Where the standard-error line must place a failure of call n: the text
// file at its opening, the line being read at a block read, the worksheet at
// every call on the worksheet's files.
inline std::string ExpectedPlace(const std::vector<Call>& calls, int n) {
  const Call& failed = calls[static_cast<std::size_t>(n) - 1];
  if (!failed.onText) return kSheetName;
  if (failed.kind == CallKind::kOpenForReading) return "sales.txt";
  std::size_t at = 0;  // the offset of the block the read was to bring
  for (int i = 0; i + 1 < n; ++i) {
    const Call& call = calls[static_cast<std::size_t>(i)];
    if (call.onText && call.kind == CallKind::kRead) at += call.moved;
  }
  const std::string text = Text();
  const auto crs = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\r');
  // Right after a CR the read looks for an LF of the same line end.
  const bool afterCr = at > 0 && text[at - 1] == '\r';
  return "sales.txt:" + std::to_string(crs + (afterCr ? 0 : 1));
}

// The rows before an error, as a worksheet of its own: it decodes, ends with
// the end-of-file record, holds at least the cells before the first number
// field and otherwise begins as the fault-free worksheet.
inline ::testing::AssertionResult IsTheStartOf(const std::string& sheet, const std::string& whole,
                                               std::size_t atLeast) {
  const tools::Wk1Sheet decoded = tools::DecodeWk1({sheet.begin(), sheet.end()});
  if (!decoded.error.empty() || !decoded.hasEof) {
    return ::testing::AssertionFailure() << "not a whole worksheet: " << decoded.error;
  }
  const std::size_t body = sheet.size() - kEof.size();
  if (sheet.substr(body) != kEof || body < atLeast || body > whole.size() - kEof.size() ||
      sheet.compare(0, body, whole, 0, body) != 0) {
    return ::testing::AssertionFailure() << "not the fault-free worksheet's start (" << sheet.size() << " bytes)";
  }
  return ::testing::AssertionSuccess();
}

// Bytes up to the first number field's cells.
inline std::size_t BytesBeforeTheNumberField(const Conversion& clean) {
  const int n = LastCallBeforeTheNumberField(clean);
  const Call& call = clean.calls[static_cast<std::size_t>(n) - 1];
  return static_cast<std::size_t>(call.writtenBefore + call.moved);
}

// One faulty run (fault at call n) of `way` against the rules.
inline void Check(const Conversion& run, const Conversion& clean, Way way, const Fault& fault,
                  const ::testing::Message& what) {
  SCOPED_TRACE(what);
  const std::size_t n = static_cast<std::size_t>(fault.call);
  ASSERT_GE(run.calls.size(), n);
  ASSERT_TRUE(run.calls[n - 1].failed);
  const std::optional<std::string> old = OldSheet(way);
  const std::string& whole = *clean.after.sheet;

  // The next run finds the old worksheet or the new, whole, under every
  // name, and nothing beside them.
  const auto oldOrNew = [&](const Seen& seen) {
    EXPECT_TRUE(seen.sheet == old || seen.sheet == whole) << "neither the old worksheet nor the new";
    if (HasOther(way)) {
      EXPECT_EQ(seen.other, seen.sheet) << "the names differ";
    }
  };
  EXPECT_EQ(run.next.names, TheNames(run.next)) << "a leftover beside the worksheet";
  if (fault.crash) {
    oldOrNew(run.next);
    return;
  }

  // The run itself, and the next run's opening keeps what it left.
  EXPECT_EQ(run.next.sheet, run.after.sheet) << "the next run's opening changed the worksheet";
  if (HasOther(way)) {
    EXPECT_EQ(run.after.other, run.after.sheet) << "the names differ";
  }
  const Call& failed = run.calls[n - 1];
  if (run.outcome.exitStatus == 0) {
    EXPECT_EQ(run.outcome.firstError, 0);
    EXPECT_TRUE(test_support::ShowsDone(run.rows));
    EXPECT_FALSE(test_support::ShowsUsage(run.rows));
    EXPECT_TRUE(run.after.sheet == whole) << "an exit status of 0 without the new worksheet";
    return;
  }
  EXPECT_EQ(run.outcome.exitStatus, 1);
  EXPECT_NE(run.outcome.firstError, 0);
  // The failing call's own number; 61 for a short write; 75 for a file the
  // lifecycle could not make or open beside the name (the temporary file, the
  // journal), whatever the reason but no room.
  const bool folded = (failed.kind == CallKind::kCreate || failed.kind == CallKind::kOpenOwn) &&
                      run.outcome.firstError == err::kPathFileAccess;
  const int16_t own = failed.reported != 0 ? failed.reported : err::kDiskFull;
  EXPECT_TRUE(run.outcome.firstError == own || folded) << "error " << run.outcome.firstError << ", not " << own;
  const std::string place = "celljet: " + ExpectedPlace(run.calls, fault.call) + ": ";
  EXPECT_EQ(run.outcome.standardError.substr(0, place.size()), place) << run.outcome.standardError;
  const bool before = fault.call <= LastCallBeforeTheNumberField(clean);
  EXPECT_EQ(test_support::ShowsUsage(run.rows), before);
  EXPECT_EQ(test_support::ShowsDone(run.rows), !before);
  if (before) {
    EXPECT_FALSE(run.outcome.fatalReport);
  }
  if (old) {
    EXPECT_TRUE(run.after.sheet == old) << "a failed run replaced the old worksheet";
  } else if (before || !failed.onText) {
    EXPECT_EQ(run.after.sheet, std::nullopt) << "a worksheet that failed took the name";
  } else {
    ASSERT_TRUE(run.after.sheet.has_value()) << "the rows before the error are lost";
    EXPECT_TRUE(IsTheStartOf(*run.after.sheet, whole, BytesBeforeTheNumberField(clean)));
  }
}

// The fault-free run of a way: the worksheet whole under every name, nothing
// beside it.  Returns how often each kind of call was made.
inline std::vector<int> CheckTheFaultFreeRun(const Conversion& run, Way way) {
  SCOPED_TRACE(Name(way));
  std::vector<int> counts(kCallKinds);
  EXPECT_EQ(run.outcome.exitStatus, 0) << run.outcome.standardError;
  EXPECT_TRUE(test_support::ShowsDone(run.rows));
  EXPECT_TRUE(run.after.sheet.has_value());
  if (!run.after.sheet) return counts;
  const tools::Wk1Sheet sheet = tools::DecodeWk1({run.after.sheet->begin(), run.after.sheet->end()});
  EXPECT_EQ(sheet.error, "");
  EXPECT_TRUE(sheet.hasEof);
  EXPECT_EQ(sheet.cells.size(), 14u);  // 3 in each row but the last, whose last field is blank
  if (HasOther(way)) {
    EXPECT_EQ(run.after.other, run.after.sheet);
  }
  EXPECT_EQ(run.after.names, TheNames(run.after));
  EXPECT_EQ(run.next.sheet, run.after.sheet);
  EXPECT_EQ(run.next.names, run.after.names);
  EXPECT_GT(LastCallBeforeTheNumberField(run), 0) << "no write completes the cells before the first number field";
  for (const Call& call : run.calls) ++counts[static_cast<std::size_t>(call.kind)];
  return counts;
}

// Every call of the way's fault-free run fails in turn with every error of
// the table (a write also with half its bytes taken).  Returns the number of
// runs.
// Failures so far in the running test: a sweep stops after a few failing
// runs rather than print thousands.
inline int FailuresSoFar() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}
inline constexpr int kFailingRunsShown = 8;

inline int CheckEveryCall(Way way, const Converter& convert, const std::vector<SystemError>& errors) {
  const Conversion clean = convert(way, {});
  CheckTheFaultFreeRun(clean, way);
  if (::testing::Test::HasFatalFailure() || !clean.after.sheet) return 0;
  int runs = 0;
  int failing = 0;
  for (int n = 1; n <= static_cast<int>(clean.calls.size()); ++n) {
    const Call& call = clean.calls[static_cast<std::size_t>(n) - 1];
    for (const SystemError& e : errors) {
      for (int halves = 0; halves <= (IsWrite(call.kind) ? 1 : 0); ++halves) {
        const Fault fault{n, e.value, halves, false};
        ++runs;
        const int before = FailuresSoFar();
        Check(convert(way, fault), clean, way, fault,
              ::testing::Message() << Name(way) << ": call " << n << " (" << Name(call.kind)
                                   << (call.onText ? " of the text file" : "") << ", " << call.size << " bytes"
                                   << (halves != 0 ? ", half taken" : "") << ") fails with " << e.name);
        if (FailuresSoFar() != before && ++failing == kFailingRunsShown) {
          ADD_FAILURE() << "the sweep stops after " << failing << " failing runs";
          return runs;
        }
      }
      if (FailsAlike(call.kind)) break;
    }
  }
  return runs;
}

// The run dies at each call of the way's fault-free run in turn.  Returns
// the number of runs.
inline int CheckACrashAtEveryCall(Way way, const Converter& convert) {
  const Conversion clean = convert(way, {});
  if (!clean.after.sheet) return 0;
  int runs = 0;
  int failing = 0;
  for (int n = 1; n <= static_cast<int>(clean.calls.size()); ++n) {
    const Call& call = clean.calls[static_cast<std::size_t>(n) - 1];
    const Fault fault{n, 0, 0, true};
    ++runs;
    const int before = FailuresSoFar();
    Check(convert(way, fault), clean, way, fault,
          ::testing::Message() << Name(way) << ": killed at call " << n << " (" << Name(call.kind) << ")");
    if (FailuresSoFar() != before && ++failing == kFailingRunsShown) {
      ADD_FAILURE() << "the sweep stops after " << failing << " failing runs";
      return runs;
    }
  }
  return runs;
}

}  // namespace celljet::faults
