// Failures at the file-system boundary, injected at every call of a
// conversion in turn and with every errno the program maps: each run must
// end by the path of its phase, and the worksheet's name must hold either
// the old worksheet byte for byte or a whole new one, never anything else.
//   - before the first number field: the usage screen, the old worksheet;
//   - after it: "All Done", and a new worksheet of the bytes written so far
//     and the end-of-file record;
//   - a short write (no room) closes the worksheet: "All Done", then the
//     end-of-file record cannot be written, the fatal report follows and the
//     old worksheet stays;
//   - a failing cut, close or rename at the end is a failing write of the
//     finished worksheet: the same as a short write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "console/virtual_console.h"
#include "driver/program.h"
#include "platform/memory_file_system.h"
#include "system/posix/file_system.h"
#include "tests/faults/faulty_file_system.h"
#include "tests/support/screen_probes.h"
#include "tools/wk1_decode.h"

namespace celljet::faults {
namespace {

constexpr std::string_view kTail = "sales.txt L5 N6 L4";
constexpr std::string_view kEof = std::string_view("\x01\x00\x00\x00", 4);
constexpr std::string_view kReport = " in line 0 of module CELLJET  at address ";

// Five lines, three of them long enough that the text file takes more than
// one block read: reads fail before the first number field and after it.
std::string Text() {
  std::string text = "Alpha  12.5Wxyz\r\n";
  for (const char* start : {"Beta    -3 long", "Gamma 1E3  long", "Delta   abclong"}) {
    text += start;
    text.append(30000, 'x');
    text += "\r\n";
  }
  text += "Omega     7";  // the last line has no CR
  return text;
}

// The worksheet a run finds under the name.
const std::string kOldSheet = "the old worksheet, which is no WK1 file at all";

struct Conversion {
  driver::Outcome outcome;
  std::optional<std::string> sheet;
  std::vector<std::string> rows;
  std::vector<Call> calls;
  std::vector<std::string> names;  // every file left
};

Conversion Convert(Fault fault) {
  platform::MemoryFileSystem memory;
  memory.AddFile("SALES.TXT", Text());
  memory.AddFile("SALES.WK1", kOldSheet);
  FaultyFileSystem files(memory, fault);
  console::VirtualConsole screen;
  Conversion run;
  {
    driver::Program program({files, screen, nullptr});
    run.outcome = program.Run(kTail);
  }
  run.sheet = memory.Contents("SALES.WK1");
  run.rows = screen.Rows();
  run.calls = files.Calls();
  run.names = memory.List("");
  std::sort(run.names.begin(), run.names.end());
  return run;
}

bool ShowsUsage(const Conversion& run) { return test_support::Shows(run.rows, console::kUsageLead); }
bool ShowsDone(const Conversion& run) { return test_support::ShowsDone(run.rows); }
// The fatal report's row: the message, then where it happened.
std::optional<std::string> Report(const Conversion& run) {
  for (const std::string& row : run.rows) {
    const std::size_t at = row.find(kReport);
    if (at != std::string::npos) return row.substr(0, at);
  }
  return std::nullopt;
}

// The fault-free conversion, the measure of every faulty one.
const Conversion& Clean() {
  static const Conversion run = Convert({});
  return run;
}

TEST(FaultInjection, TheFaultFreeRunReachesEveryKindOfCall) {
  const Conversion& run = Clean();
  ASSERT_EQ(run.outcome.firstError, 0);
  ASSERT_TRUE(ShowsDone(run));
  ASSERT_TRUE(run.sheet.has_value());
  const tools::Wk1Sheet sheet = tools::DecodeWk1({run.sheet->begin(), run.sheet->end()});
  EXPECT_EQ(sheet.error, "");
  EXPECT_TRUE(sheet.hasEof);
  EXPECT_EQ(sheet.cells.size(), 14u);  // 3 in each row but the last, whose last field is blank
  int counts[7] = {};
  for (const Call& call : run.calls) ++counts[static_cast<int>(call.kind)];
  EXPECT_EQ(counts[static_cast<int>(CallKind::kOpenForReading)], 1);
  EXPECT_EQ(counts[static_cast<int>(CallKind::kOpenOrCreate)], 1);
  EXPECT_GE(counts[static_cast<int>(CallKind::kRead)], 3);  // two blocks and the end
  EXPECT_GE(counts[static_cast<int>(CallKind::kWrite)], 3);
  // The end: cut, close, rename, once each and in this order.
  ASSERT_GE(run.calls.size(), 3u);
  EXPECT_EQ(run.calls[run.calls.size() - 3].kind, CallKind::kTruncate);
  EXPECT_EQ(run.calls[run.calls.size() - 2].kind, CallKind::kClose);
  EXPECT_EQ(run.calls[run.calls.size() - 1].kind, CallKind::kCommit);
  EXPECT_EQ(counts[static_cast<int>(CallKind::kCommit)], 1);
  uint64_t written = 0;
  for (const Call& call : run.calls) written += call.kind == CallKind::kWrite ? call.moved : 0;
  EXPECT_EQ(written, run.sheet->size());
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

struct Errno {
  int value;
  const char* name;
};

constexpr Errno kErrnos[] = {
    {ENOSPC, "ENOSPC"}, {EFBIG, "EFBIG"},     {EDQUOT, "EDQUOT"}, {EIO, "EIO"},         {EACCES, "EACCES"},
    {EPERM, "EPERM"},   {EROFS, "EROFS"},     {ENAMETOOLONG, "ENAMETOOLONG"},           {ENOENT, "ENOENT"},
    {ENOTDIR, "ENOTDIR"}, {EISDIR, "EISDIR"}, {EAGAIN, "EAGAIN"}, {EBUSY, "EBUSY"},     {ETXTBSY, "ETXTBSY"},
    {ENXIO, "ENXIO"},   {ENODEV, "ENODEV"},   {EINVAL, "EINVAL"},
};

// What a run with `fault` must give, from the fault-free run.
struct Expected {
  enum Path { kUsage, kFinish, kFinishThenReport } path;
  int16_t firstError;
  std::optional<std::string> sheet;           // nullopt: no worksheet file
  std::optional<std::string> otherSheet = {};  // a second admissible worksheet
};

Expected Expect(const Conversion& clean, int lastBefore, Fault fault) {
  const Call& call = clean.calls[static_cast<std::size_t>(fault.call) - 1];
  const std::string& whole = *clean.sheet;
  const bool before = fault.call <= lastBefore;
  const auto prefix = [&](uint64_t n) { return whole.substr(0, static_cast<std::size_t>(n)); };
  // Before the first number field no worksheet is finished: the old one stays.
  const auto finish = [&](const std::string& bytes) { return before ? kOldSheet : bytes + std::string(kEof); };
  const Expected::Path trapPath = before ? Expected::kUsage : Expected::kFinish;
  switch (call.kind) {
    case CallKind::kOpenForReading:
      return {Expected::kUsage, platform::MapOpenErrno(fault.error, platform::Opening::kTextFile), kOldSheet};
    case CallKind::kOpenOrCreate:
      return {Expected::kUsage, platform::MapOpenErrno(fault.error, platform::Opening::kWorksheet), kOldSheet};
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
      return {trapPath, platform::MapIoErrno(fault.error), finish(prefix(call.writtenBefore)),
              finish(prefix(upTo))};
    }
    case CallKind::kWrite: {
      const std::string kept = prefix(call.writtenBefore + (fault.halves != 0 ? call.size / 2 : 0));
      if (IsShortWrite(fault.error)) {
        return {before ? Expected::kUsage : Expected::kFinishThenReport, err::kDiskFull, kOldSheet};
      }
      return {trapPath, platform::MapIoErrno(fault.error), finish(kept)};
    }
    case CallKind::kTruncate:
      return {Expected::kFinishThenReport, platform::MapIoErrno(fault.error), kOldSheet};
    case CallKind::kClose:
    case CallKind::kCommit:
      return {Expected::kFinishThenReport, platform::MapCloseErrno(fault.error), kOldSheet};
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

// Where the standard-error line must place a failure of call n: the text
// file at its opening, the line being read at a block read, the worksheet at
// every call on the worksheet file.
std::string ExpectedPlace(const std::vector<Call>& calls, int n) {
  switch (calls[static_cast<std::size_t>(n) - 1].kind) {
    case CallKind::kOpenForReading: return "sales.txt";
    case CallKind::kRead: {
      std::size_t at = 0;  // the offset of the block the read was to bring
      for (int i = 0; i + 1 < n; ++i) {
        if (calls[static_cast<std::size_t>(i)].kind == CallKind::kRead) at += calls[static_cast<std::size_t>(i)].moved;
      }
      const std::string text = Text();
      const auto crs = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\r');
      // Right after a CR the read looks for an LF of the same line end.
      const bool afterCr = at > 0 && text[at - 1] == '\r';
      return "sales.txt:" + std::to_string(crs + (afterCr ? 0 : 1));
    }
    default: return "SALES.WK1";
  }
}

// One faulty run (fault at call n) against what its phase demands.
void Check(const Conversion& run, int n, const Expected& want, const testing::Message& what) {
  SCOPED_TRACE(what);
  ASSERT_GE(run.calls.size(), static_cast<std::size_t>(n));
  ASSERT_TRUE(run.calls[static_cast<std::size_t>(n) - 1].failed);
  EXPECT_EQ(run.outcome.firstError, want.firstError);
  const std::string place = "celljet: " + ExpectedPlace(run.calls, n) + ": ";
  EXPECT_EQ(run.outcome.standardError.substr(0, place.size()), place) << run.outcome.standardError;
  EXPECT_EQ(run.outcome.exitStatus, 1);
  EXPECT_EQ(ShowsUsage(run), want.path == Expected::kUsage);
  EXPECT_EQ(ShowsDone(run), want.path != Expected::kUsage);
  EXPECT_EQ(run.outcome.fatalReport, want.path == Expected::kFinishThenReport);
  if (want.path == Expected::kFinishThenReport) {
    EXPECT_EQ(Report(run), std::optional<std::string>("Bad file name or number"));
  } else {
    EXPECT_EQ(Report(run), std::nullopt);
  }
  // Nothing but the text file and the worksheet's name is left.
  EXPECT_EQ(run.names, (std::vector<std::string>{"SALES.TXT", "SALES.WK1"}));
  if (want.otherSheet && run.sheet == want.otherSheet) return;
  ASSERT_EQ(run.sheet.has_value(), want.sheet.has_value());
  if (want.sheet) {
    EXPECT_EQ(run.sheet->size(), want.sheet->size());
    EXPECT_TRUE(*run.sheet == *want.sheet) << "the worksheet is not the fault-free prefix";
  }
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

TEST(FaultInjection, EveryCallFailsWithEveryErrnoAndEndsByItsPhasesPath) {
  const Conversion& clean = Clean();
  ASSERT_TRUE(clean.sheet.has_value());
  const int lastBefore = LastCallBeforeTheNumberField(clean);
  ASSERT_GT(lastBefore, 0) << "no write completes the cells before the first number field";

  const int eofWrite = EndOfFileWrite(clean);
  ASSERT_GT(eofWrite, 0);

  int runs = 0;
  for (int n = 1; n <= static_cast<int>(clean.calls.size()); ++n) {
    const Call& call = clean.calls[static_cast<std::size_t>(n) - 1];
    // The end of a finished worksheet (cut, close, rename): its own test.
    if (call.kind == CallKind::kTruncate || call.kind == CallKind::kClose || call.kind == CallKind::kCommit) {
      continue;
    }
    for (const Errno& e : kErrnos) {
      // A refused end-of-file write at the normal finish: its own test.
      if (n == eofWrite && !IsShortWrite(e.value)) continue;
      for (int halves = 0; halves <= (call.kind == CallKind::kWrite ? 1 : 0); ++halves) {
        const Fault fault{n, e.value, halves};
        const Expected want = Expect(clean, lastBefore, fault);
        ++runs;
        Check(Convert(fault), n, want, testing::Message()
                                        << "call " << n << " (" << Name(call.kind) << ", " << call.size
                                        << " bytes" << (halves != 0 ? ", half taken" : "") << ") fails with "
                                        << e.name << "; expected: " << PathName(want.path) << ", error "
                                        << want.firstError);
      }
    }
  }
  std::string calls;
  for (std::size_t i = 0; i < clean.calls.size(); ++i) {
    calls += (i == 0 ? "" : ", ") + std::string(Name(clean.calls[i].kind));
    if (static_cast<int>(i) + 1 == lastBefore) calls += " | first number field";
  }
  std::printf("[ faults   ] calls: %s\n", calls.c_str());
  std::printf("[ faults   ] %zu calls x %zu errno values: %d runs\n", clean.calls.size(), std::size(kErrnos), runs);
}

// At a normal finish the end-of-file record is the last write.  When the
// system refuses it, the file stays open, FinishWorksheet runs again as the
// trap ("All Done" once more) and writes the record again.
TEST(FaultInjection, ARefusedEndOfFileWriteIsWrittenAgainByTheTrap) {
  const Conversion& clean = Clean();
  const int eofWrite = EndOfFileWrite(clean);
  ASSERT_GT(eofWrite, 0);
  for (const Errno& e : kErrnos) {
    if (IsShortWrite(e.value)) continue;
    for (int halves = 0; halves <= 1; ++halves) {
      const Fault fault{eofWrite, e.value, halves};
      Check(Convert(fault), eofWrite, Expect(clean, LastCallBeforeTheNumberField(clean), fault),
            testing::Message() << "end-of-file write fails with " << e.name << (halves != 0 ? ", half taken" : ""));
    }
  }
}

// The finished worksheet's end: the cut to its length (giving back room set
// aside past it), the close and the rename over the name.  Each is a write:
// when one fails, FinishWorksheet runs again as the trap, finds the file
// closed (52, the fatal report), and the name keeps the old worksheet.
TEST(FaultInjection, AFailingCutCloseOrRenameAtTheEndLeavesTheOldWorksheet) {
  const Conversion& clean = Clean();
  const int lastBefore = LastCallBeforeTheNumberField(clean);
  int runs = 0;
  for (int n = static_cast<int>(clean.calls.size()) - 2; n <= static_cast<int>(clean.calls.size()); ++n) {
    const Call& call = clean.calls[static_cast<std::size_t>(n) - 1];
    for (const Errno& e : kErrnos) {
      const Fault fault{n, e.value, 0};
      const Expected want = Expect(clean, lastBefore, fault);
      ++runs;
      Check(Convert(fault), n, want,
            testing::Message() << Name(call.kind) << " fails with " << e.name << "; expected error "
                               << want.firstError);
    }
  }
  EXPECT_EQ(runs, 3 * static_cast<int>(std::size(kErrnos)));
}

}  // namespace
}  // namespace celljet::faults
