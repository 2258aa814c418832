// Failures of the Win32 file back end, injected at every call of a
// conversion on the real file system (under wine in CI) in turn and with
// every Windows error code the program maps: each run must end by the path
// of its phase, the worksheet's name must hold either the old worksheet byte
// for byte or a whole new one, and the back end must leave no temporary file.
//   - before the first number field: the usage screen, the old worksheet;
//   - after it: "All Done", and a new worksheet of the bytes written so far
//     and the end-of-file record;
//   - a full disk on a write is a short write, which closes the worksheet:
//     "All Done", then the end-of-file record cannot be written, the fatal
//     report follows and the old worksheet stays;
//   - a failing cut, close or rename at the end is a failing write of the
//     finished worksheet: the same as a short write.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/virtual_console.h"
#include "driver/program.h"
#include "platform/win32_errors.h"
#include "system/win32/file_system.h"
#include "tests/support/screen_probes.h"
#include "tests/support/win32_temp_dir.h"
#include "tools/wk1_decode.h"

namespace celljet::faults {
namespace {

using platform::Win32Call;

enum class CallKind { kOpenForReading, kOpenOrCreate, kRead, kWrite, kTruncate, kClose, kCommit };

const char* Name(CallKind kind) {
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
  uint32_t code = 0;  // the Windows error code
  // For a write: the failing write first puts this share of its bytes into
  // the file (0: none, 1: half of them, rounded down).
  int halves = 0;
};

// A full disk on a write is a short write, as Win32File::Write makes it.
bool IsShortWrite(uint32_t code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

struct Call {
  CallKind kind;
  std::size_t size = 0;        // bytes asked to read or write
  std::size_t moved = 0;       // bytes read or written
  uint64_t writtenBefore = 0;  // bytes written to all files before the call
  bool failed = false;
};

// Passes every call to the Win32 back end, counts the calls that can fail
// and fails one of them with a Windows error code, mapped as the back end
// maps it.  A failing open opens nothing; a failing rename drops the
// back end's file uncommitted, which must then remove its temporary file.
class FaultyWin32FileSystem final : public platform::FileSystem {
 public:
  explicit FaultyWin32FileSystem(Fault fault) : fault_(fault) {}

  const std::vector<Call>& Calls() const { return calls_; }

  platform::OpenResult OpenForReading(const std::string& path) override {
    if (Count(CallKind::kOpenForReading, 0)) return {nullptr, Mapped(Win32Call::kOpenTextFile)};
    return Wrap(inner_.OpenForReading(path));
  }
  platform::OpenResult OpenOrCreate(const std::string& path) override {
    if (Count(CallKind::kOpenOrCreate, 0)) return {nullptr, Mapped(Win32Call::kOpenWorksheet)};
    return Wrap(inner_.OpenOrCreate(path));
  }
  platform::EntryKind Kind(const std::string& path) override { return inner_.Kind(path); }
  std::vector<std::string> List(const std::string& directory) override { return inner_.List(directory); }
  bool MatchesNamesItself() const override { return inner_.MatchesNamesItself(); }

 private:
  class FaultyFile final : public platform::File {
   public:
    FaultyFile(FaultyWin32FileSystem& owner, std::unique_ptr<platform::File> inner)
        : owner_(owner), inner_(std::move(inner)) {}

    platform::IoResult Read(std::span<std::byte> into) override {
      if (owner_.Count(CallKind::kRead, into.size())) return {0, owner_.Mapped(Win32Call::kReadOrWrite)};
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
        if (IsShortWrite(owner_.fault_.code)) return {took, 0};
        return {took, owner_.Mapped(Win32Call::kReadOrWrite)};
      }
      const platform::IoResult put = inner_->Write(bytes);
      owner_.calls_.back().moved = put.count;
      owner_.written_ += put.count;
      return put;
    }

    int16_t Truncate(uint64_t length) override {
      if (owner_.Count(CallKind::kTruncate, 0)) return owner_.Mapped(Win32Call::kReadOrWrite);
      return inner_->Truncate(length);
    }

    platform::FileId Id() const override { return inner_->Id(); }

    int16_t Close() override {
      if (owner_.Count(CallKind::kClose, 0)) {
        static_cast<void>(inner_->Close());
        return owner_.Mapped(Win32Call::kReadOrWrite);
      }
      return inner_->Close();
    }

    int16_t Commit() override {
      if (owner_.Count(CallKind::kCommit, 0)) return owner_.Mapped(Win32Call::kReadOrWrite);
      return inner_->Commit();
    }

   private:
    FaultyWin32FileSystem& owner_;
    std::unique_ptr<platform::File> inner_;
  };

  int16_t Mapped(Win32Call call) const { return platform::MapWin32Error(fault_.code, call); }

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

  platform::Win32FileSystem inner_;
  Fault fault_;
  std::vector<Call> calls_;
  uint64_t written_ = 0;
};

constexpr std::string_view kTail = "sales.txt L5 N6 L4";
constexpr std::string_view kEof = std::string_view("\x01\x00\x00\x00", 4);
constexpr std::string_view kReport = " in line 0 of module CELLJET  at address ";
const std::string kOldSheet = "the old worksheet, which is no WK1 file at all";

// Five lines, three of them long enough that the text file takes more than
// one block read: reads fail before the first number field and after it.
std::string Text() {
  std::string text = "Alpha  12.5Wxyz\r\n";
  for (const char* start : {"Beta    -3 long", "Gamma 1E3  long", "Delta   abclong"}) {
    text += start;
    text.append(30000, 'x');
    text += "\r\n";
  }
  text += "Omega     7";
  return text;
}

// Runs with the temporary directory as the current one, as a user there.
class InDirectory {
 public:
  explicit InDirectory(const platform::testing::Win32TempDir& dir) {
    ::GetCurrentDirectoryW(MAX_PATH, before_);
    ::SetCurrentDirectoryW(dir.path().c_str());
  }
  ~InDirectory() { ::SetCurrentDirectoryW(before_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  wchar_t before_[MAX_PATH] = {};
};

struct Conversion {
  driver::Outcome outcome;
  std::optional<std::string> sheet;
  std::vector<std::string> rows;
  std::vector<Call> calls;
  std::vector<std::string> names;  // every file left
};

Conversion Convert(Fault fault) {
  platform::testing::Win32TempDir dir;
  dir.Write("SALES.TXT", Text());
  dir.Write("SALES.WK1", kOldSheet);
  Conversion run;
  {
    InDirectory here(dir);
    FaultyWin32FileSystem files(fault);
    console::VirtualConsole screen;
    {
      driver::Program program({files, screen, nullptr});
      run.outcome = program.Run(kTail);
    }
    run.rows = screen.Rows();
    run.calls = files.Calls();
  }
  if (dir.Exists("SALES.WK1")) run.sheet = dir.Read("SALES.WK1");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    run.names.push_back(entry.path().filename().string());
  }
  std::sort(run.names.begin(), run.names.end());
  return run;
}

const Conversion& Clean() {
  static const Conversion run = Convert({});
  return run;
}

// The number of the last call made before the first number field: the write
// that completes the cells in front of it (BOF, then the label of row 0 and
// its column width).
int LastCallBeforeTheNumberField(const Conversion& clean) {
  const tools::Wk1Sheet sheet = tools::DecodeWk1({clean.sheet->begin(), clean.sheet->end()});
  std::size_t boundary = 0;
  for (std::size_t i = 0; i < 3 && i < sheet.records.size(); ++i) boundary += 4 + sheet.records[i].body.size();
  for (std::size_t i = 0; i < clean.calls.size(); ++i) {
    const Call& call = clean.calls[i];
    if (call.kind == CallKind::kWrite && call.writtenBefore + call.moved == boundary) return static_cast<int>(i) + 1;
  }
  return 0;
}

// The number of the write that carries the end-of-file record alone.
int EndOfFileWrite(const Conversion& clean) {
  for (std::size_t i = clean.calls.size(); i-- > 0;) {
    const Call& call = clean.calls[i];
    if (call.kind != CallKind::kWrite) continue;
    const bool eofAlone = call.size == kEof.size() && clean.sheet->size() == call.writtenBefore + call.size &&
                          clean.sheet->substr(static_cast<std::size_t>(call.writtenBefore)) == kEof;
    return eofAlone ? static_cast<int>(i) + 1 : 0;
  }
  return 0;
}

struct Expected {
  enum Path { kUsage, kFinish, kFinishThenReport } path;
  int16_t firstError;
  std::optional<std::string> sheet;
  std::optional<std::string> otherSheet = {};  // a second admissible worksheet
};

Expected Expect(const Conversion& clean, int lastBefore, Fault fault) {
  const Call& call = clean.calls[static_cast<std::size_t>(fault.call) - 1];
  const std::string& whole = *clean.sheet;
  const bool before = fault.call <= lastBefore;
  const auto prefix = [&](uint64_t n) { return whole.substr(0, static_cast<std::size_t>(n)); };
  const auto finish = [&](const std::string& bytes) { return before ? kOldSheet : bytes + std::string(kEof); };
  const Expected::Path trapPath = before ? Expected::kUsage : Expected::kFinish;
  const auto mapped = [&](Win32Call on) { return platform::MapWin32Error(fault.code, on); };
  switch (call.kind) {
    case CallKind::kOpenForReading:
      return {Expected::kUsage, mapped(Win32Call::kOpenTextFile), kOldSheet};
    case CallKind::kOpenOrCreate:
      return {Expected::kUsage, mapped(Win32Call::kOpenWorksheet), kOldSheet};
    case CallKind::kRead: {
      // Cells made before the read may still wait for the next write of the
      // fault-free run; the worksheet holds all or none of that write.
      uint64_t upTo = call.writtenBefore;
      for (std::size_t i = static_cast<std::size_t>(fault.call); i < clean.calls.size(); ++i) {
        if (clean.calls[i].kind == CallKind::kWrite) {
          upTo = clean.calls[i].writtenBefore + clean.calls[i].moved;
          break;
        }
      }
      return {trapPath, mapped(Win32Call::kReadOrWrite), finish(prefix(call.writtenBefore)), finish(prefix(upTo))};
    }
    case CallKind::kWrite: {
      const std::string kept = prefix(call.writtenBefore + (fault.halves != 0 ? call.size / 2 : 0));
      if (IsShortWrite(fault.code)) {
        return {before ? Expected::kUsage : Expected::kFinishThenReport, err::kDiskFull, kOldSheet};
      }
      return {trapPath, mapped(Win32Call::kReadOrWrite), finish(kept)};
    }
    case CallKind::kTruncate:
    case CallKind::kClose:
    case CallKind::kCommit:
      return {Expected::kFinishThenReport, mapped(Win32Call::kReadOrWrite), kOldSheet};
  }
  return {Expected::kFinish, 0, whole};
}

const char* PathName(Expected::Path path) {
  switch (path) {
    case Expected::kUsage: return "usage screen";
    case Expected::kFinish: return "All Done";
    case Expected::kFinishThenReport: return "All Done, then the fatal report";
  }
  return "?";
}

struct Code {
  uint32_t value;
  std::string name;
};

// Every code of the table, and one without an entry of its own.
const std::vector<Code>& Codes() {
  static const std::vector<Code> codes = [] {
    std::vector<Code> all;
    for (const platform::Win32ErrorEntry& e : platform::Win32ErrorTable()) all.push_back({e.code, std::string(e.name)});
    all.push_back({ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"});
    return all;
  }();
  return codes;
}

// Where the standard-error line must place a failure of call n: the text
// file at its opening, the line being read at a block read, the worksheet at
// every call on the worksheet file.
std::string ExpectedPlace(const std::vector<Call>& calls, int n) {
  switch (calls[static_cast<std::size_t>(n) - 1].kind) {
    case CallKind::kOpenForReading: return "sales.txt";
    case CallKind::kRead: {
      std::size_t at = 0;
      for (int i = 0; i + 1 < n; ++i) {
        if (calls[static_cast<std::size_t>(i)].kind == CallKind::kRead) at += calls[static_cast<std::size_t>(i)].moved;
      }
      const std::string text = Text();
      const auto crs = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\r');
      const bool afterCr = at > 0 && text[at - 1] == '\r';
      return "sales.txt:" + std::to_string(crs + (afterCr ? 0 : 1));
    }
    default: return "SALES.WK1";
  }
}

std::optional<std::string> Report(const Conversion& run) {
  for (const std::string& row : run.rows) {
    const std::size_t at = row.find(kReport);
    if (at != std::string::npos) return row.substr(0, at);
  }
  return std::nullopt;
}

void Check(const Conversion& run, int n, const Expected& want, const testing::Message& what) {
  SCOPED_TRACE(what);
  ASSERT_GE(run.calls.size(), static_cast<std::size_t>(n));
  ASSERT_TRUE(run.calls[static_cast<std::size_t>(n) - 1].failed);
  EXPECT_EQ(run.outcome.firstError, want.firstError);
  const std::string place = "celljet: " + ExpectedPlace(run.calls, n) + ": ";
  EXPECT_EQ(run.outcome.standardError.substr(0, place.size()), place) << run.outcome.standardError;
  EXPECT_EQ(run.outcome.exitStatus, 1);
  EXPECT_EQ(test_support::Shows(run.rows, console::kUsageLead), want.path == Expected::kUsage);
  EXPECT_EQ(test_support::ShowsDone(run.rows), want.path != Expected::kUsage);
  EXPECT_EQ(run.outcome.fatalReport, want.path == Expected::kFinishThenReport);
  if (want.path == Expected::kFinishThenReport) {
    EXPECT_EQ(Report(run), std::optional<std::string>("Bad file name or number"));
  } else {
    EXPECT_EQ(Report(run), std::nullopt);
  }
  // Nothing but the text file and the worksheet's name is left: no
  // temporary file of the back end.
  EXPECT_EQ(run.names, (std::vector<std::string>{"SALES.TXT", "SALES.WK1"}));
  if (want.otherSheet && run.sheet == want.otherSheet) return;
  ASSERT_EQ(run.sheet.has_value(), want.sheet.has_value());
  if (want.sheet) {
    EXPECT_EQ(run.sheet->size(), want.sheet->size());
    EXPECT_TRUE(*run.sheet == *want.sheet) << "the worksheet is not the fault-free prefix";
  }
}

TEST(Win32FaultInjection, TheFaultFreeRunReachesEveryKindOfCall) {
  const Conversion& run = Clean();
  ASSERT_EQ(run.outcome.firstError, 0);
  ASSERT_TRUE(test_support::ShowsDone(run.rows));
  ASSERT_TRUE(run.sheet.has_value());
  const tools::Wk1Sheet sheet = tools::DecodeWk1({run.sheet->begin(), run.sheet->end()});
  EXPECT_EQ(sheet.error, "");
  EXPECT_TRUE(sheet.hasEof);
  EXPECT_EQ(sheet.cells.size(), 14u);
  EXPECT_EQ(run.names, (std::vector<std::string>{"SALES.TXT", "SALES.WK1"}));
  ASSERT_GE(run.calls.size(), 3u);
  EXPECT_EQ(run.calls[run.calls.size() - 3].kind, CallKind::kTruncate);
  EXPECT_EQ(run.calls[run.calls.size() - 2].kind, CallKind::kClose);
  EXPECT_EQ(run.calls[run.calls.size() - 1].kind, CallKind::kCommit);
  uint64_t written = 0;
  for (const Call& call : run.calls) written += call.kind == CallKind::kWrite ? call.moved : 0;
  EXPECT_EQ(written, run.sheet->size());
}

// Every call, every code of the table; the end of the finished worksheet and
// a refused end-of-file write at the normal finish have their own tests.
TEST(Win32FaultInjection, EveryCallFailsWithEveryMappedCodeAndEndsByItsPhasesPath) {
  const Conversion& clean = Clean();
  ASSERT_TRUE(clean.sheet.has_value());
  const int lastBefore = LastCallBeforeTheNumberField(clean);
  ASSERT_GT(lastBefore, 0) << "no write completes the cells before the first number field";
  const int eofWrite = EndOfFileWrite(clean);
  ASSERT_GT(eofWrite, 0);
  int runs = 0;
  for (int n = 1; n <= static_cast<int>(clean.calls.size()); ++n) {
    const Call& call = clean.calls[static_cast<std::size_t>(n) - 1];
    if (call.kind == CallKind::kTruncate || call.kind == CallKind::kClose || call.kind == CallKind::kCommit) continue;
    for (const Code& e : Codes()) {
      if (n == eofWrite && !IsShortWrite(e.value)) continue;
      for (int halves = 0; halves <= (call.kind == CallKind::kWrite ? 1 : 0); ++halves) {
        const Fault fault{n, e.value, halves};
        const Expected want = Expect(clean, lastBefore, fault);
        ++runs;
        Check(Convert(fault), n, want,
              testing::Message() << "call " << n << " (" << Name(call.kind) << ", " << call.size << " bytes"
                                 << (halves != 0 ? ", half taken" : "") << ") fails with " << e.name
                                 << "; expected: " << PathName(want.path) << ", error " << want.firstError);
      }
    }
  }
  std::printf("[ faults   ] %zu calls x %zu codes: %d runs\n", clean.calls.size(), Codes().size(), runs);
}

// A refused end-of-file write at the normal finish: the trap writes it again.
TEST(Win32FaultInjection, ARefusedEndOfFileWriteIsWrittenAgainByTheTrap) {
  const Conversion& clean = Clean();
  const int eofWrite = EndOfFileWrite(clean);
  ASSERT_GT(eofWrite, 0);
  for (const Code& e : Codes()) {
    if (IsShortWrite(e.value)) continue;
    for (int halves = 0; halves <= 1; ++halves) {
      const Fault fault{eofWrite, e.value, halves};
      Check(Convert(fault), eofWrite, Expect(clean, LastCallBeforeTheNumberField(clean), fault),
            testing::Message() << "end-of-file write fails with " << e.name << (halves != 0 ? ", half taken" : ""));
    }
  }
}

// The cut, the close and the rename of the finished worksheet: when one
// fails, the name keeps the old worksheet and the back end removes the new
// one.
TEST(Win32FaultInjection, AFailingCutCloseOrRenameAtTheEndLeavesTheOldWorksheet) {
  const Conversion& clean = Clean();
  const int lastBefore = LastCallBeforeTheNumberField(clean);
  int runs = 0;
  for (int n = static_cast<int>(clean.calls.size()) - 2; n <= static_cast<int>(clean.calls.size()); ++n) {
    const Call& call = clean.calls[static_cast<std::size_t>(n) - 1];
    for (const Code& e : Codes()) {
      const Fault fault{n, e.value, 0};
      const Expected want = Expect(clean, lastBefore, fault);
      ++runs;
      Check(Convert(fault), n, want,
            testing::Message() << Name(call.kind) << " fails with " << e.name << "; expected error " << want.firstError);
    }
  }
  EXPECT_EQ(runs, 3 * static_cast<int>(Codes().size()));
}

}  // namespace
}  // namespace celljet::faults
