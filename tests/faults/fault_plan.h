// The plan shared by the fault-injection tests of every file system back end
// (fault_injection_test.cpp: the POSIX errno values on the in-memory file
// system; win32_fault_injection_test.cpp: the Windows error codes on the real
// Win32 back end, under wine in CI).
//
// A file system that passes every call to another one, counts the calls that
// can fail (opening, reading, writing, cutting, closing a file and giving it
// its name) and fails one of them: the Nth, with a given system error,
// mapped the way the back end maps it.  Opening the worksheet is where its
// temporary file is made.  A write that fails may first put some of its bytes
// into the file; the back end's "no room" errors make it a short write (fewer
// bytes taken, no refusal), every other error a refused write.
//
// From the fault-free run of the same conversion, Expect says what a run with
// a fault must give, and Check holds a faulty run to it:
//   - before the first number field: the usage screen, the old worksheet;
//   - after it: "All Done", and a new worksheet of the bytes written so far
//     and the end-of-file record;
//   - a short write (no room) closes the worksheet: "All Done", then the
//     end-of-file record cannot be written, the fatal report follows and the
//     old worksheet stays;
//   - a failing cut, close or rename at the end is a failing write of the
//     finished worksheet: the same as a short write.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
  int error = 0;  // the system's error: an errno value, a Windows error code
  // For a write: the failing write first puts this share of its bytes into
  // the file (0: none, 1: half of them, rounded down).
  int halves = 0;
};

// How a back end maps a system error to its catalogue number, call by call.
struct ErrorMapping {
  int16_t (*openText)(int error);
  int16_t (*openWorksheet)(int error);
  int16_t (*io)(int error);     // a read, a write, a cut
  int16_t (*close)(int error);  // a close, a rename
  bool (*shortWrite)(int error);  // "no room": a short write, not a refusal
};

// One system error of a test's table.
struct SystemError {
  int value;
  std::string name;
};

// One counted call, as it went.
struct Call {
  CallKind kind;
  std::size_t size = 0;        // bytes asked to read or write
  std::size_t moved = 0;       // bytes read or written
  uint64_t writtenBefore = 0;  // bytes written to all files before the call
  bool failed = false;
};

class FaultyFileSystem final : public platform::FileSystem {
 public:
  FaultyFileSystem(platform::FileSystem& inner, Fault fault, const ErrorMapping& mapping)
      : inner_(inner), fault_(fault), mapping_(mapping) {}

  const std::vector<Call>& Calls() const { return calls_; }

  platform::OpenResult OpenForReading(const std::string& path) override {
    if (Count(CallKind::kOpenForReading, 0)) return {nullptr, mapping_.openText(fault_.error)};
    return Wrap(inner_.OpenForReading(path));
  }
  platform::OpenResult OpenOrCreate(const std::string& path) override {
    if (Count(CallKind::kOpenOrCreate, 0)) return {nullptr, mapping_.openWorksheet(fault_.error)};
    return Wrap(inner_.OpenOrCreate(path));
  }
  platform::EntryKind Kind(const std::string& path) override { return inner_.Kind(path); }
  std::vector<std::string> List(const std::string& directory) override { return inner_.List(directory); }
  bool MatchesNamesItself() const override { return inner_.MatchesNamesItself(); }

 private:
  class FaultyFile final : public platform::File {
   public:
    FaultyFile(FaultyFileSystem& owner, std::unique_ptr<platform::File> inner)
        : owner_(owner), inner_(std::move(inner)) {}

    platform::IoResult Read(std::span<std::byte> into) override {
      if (owner_.Count(CallKind::kRead, into.size())) return {0, owner_.mapping_.io(owner_.fault_.error)};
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
        if (owner_.mapping_.shortWrite(owner_.fault_.error)) return {took, 0};
        return {took, owner_.mapping_.io(owner_.fault_.error)};
      }
      const platform::IoResult put = inner_->Write(bytes);
      owner_.calls_.back().moved = put.count;
      owner_.written_ += put.count;
      return put;
    }

    int16_t Truncate(uint64_t length) override {
      if (owner_.Count(CallKind::kTruncate, 0)) return owner_.mapping_.io(owner_.fault_.error);
      return inner_->Truncate(length);
    }

    platform::FileId Id() const override { return inner_->Id(); }

    int16_t Close() override {
      if (owner_.Count(CallKind::kClose, 0)) {
        static_cast<void>(inner_->Close());
        return owner_.mapping_.close(owner_.fault_.error);
      }
      return inner_->Close();
    }

    // A failing rename leaves the file without its name: the inner file is
    // dropped uncommitted, and must then remove its temporary file.
    int16_t Commit() override {
      if (owner_.Count(CallKind::kCommit, 0)) return owner_.mapping_.close(owner_.fault_.error);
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
  const ErrorMapping& mapping_;
  std::vector<Call> calls_;
  uint64_t written_ = 0;
};

// The conversion every fault is tried on.
inline constexpr std::string_view kTail = "sales.txt L5 N6 L4";
inline constexpr std::string_view kEof = std::string_view("\x01\x00\x00\x00", 4);
inline constexpr std::string_view kReport = " in line 0 of module CELLJET  at address ";
// The worksheet a run finds under the name.
inline const std::string kOldSheet = "the old worksheet, which is no WK1 file at all";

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

// One conversion of SALES.TXT over the old SALES.WK1, as it went.
struct Conversion {
  driver::Outcome outcome;
  std::optional<std::string> sheet;
  std::vector<std::string> rows;
  std::vector<Call> calls;
  std::vector<std::string> names;  // every file left, sorted
};

// The fatal report's row: the message, then where it happened.
inline std::optional<std::string> Report(const Conversion& run) {
  for (const std::string& row : run.rows) {
    const std::size_t at = row.find(kReport);
    if (at != std::string::npos) return row.substr(0, at);
  }
  return std::nullopt;
}

// The number of the last call made before the first number field: the write
// that completes the cells in front of it (BOF, then the label of row 0 and
// its column width).
inline int LastCallBeforeTheNumberField(const Conversion& clean) {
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
inline int EndOfFileWrite(const Conversion& clean) {
  for (std::size_t i = clean.calls.size(); i-- > 0;) {
    const Call& call = clean.calls[i];
    if (call.kind != CallKind::kWrite) continue;
    const bool eofAlone = call.size == kEof.size() && clean.sheet->size() == call.writtenBefore + call.size &&
                          clean.sheet->substr(static_cast<std::size_t>(call.writtenBefore)) == kEof;
    return eofAlone ? static_cast<int>(i) + 1 : 0;
  }
  return 0;
}

// What a run with `fault` must give, from the fault-free run.
struct Expected {
  enum Path { kUsage, kFinish, kFinishThenReport } path;
  int16_t firstError;
  std::optional<std::string> sheet;            // nullopt: no worksheet file
  std::optional<std::string> otherSheet = {};  // a second admissible worksheet
};

inline Expected Expect(const Conversion& clean, int lastBefore, Fault fault, const ErrorMapping& mapping) {
  const Call& call = clean.calls[static_cast<std::size_t>(fault.call) - 1];
  const std::string& whole = *clean.sheet;
  const bool before = fault.call <= lastBefore;
  const auto prefix = [&](uint64_t n) { return whole.substr(0, static_cast<std::size_t>(n)); };
  // Before the first number field no worksheet is finished: the old one stays.
  const auto finish = [&](const std::string& bytes) { return before ? kOldSheet : bytes + std::string(kEof); };
  const Expected::Path trapPath = before ? Expected::kUsage : Expected::kFinish;
  switch (call.kind) {
    case CallKind::kOpenForReading:
      return {Expected::kUsage, mapping.openText(fault.error), kOldSheet};
    case CallKind::kOpenOrCreate:
      return {Expected::kUsage, mapping.openWorksheet(fault.error), kOldSheet};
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
      return {trapPath, mapping.io(fault.error), finish(prefix(call.writtenBefore)), finish(prefix(upTo))};
    }
    case CallKind::kWrite: {
      const std::string kept = prefix(call.writtenBefore + (fault.halves != 0 ? call.size / 2 : 0));
      if (mapping.shortWrite(fault.error)) {
        return {before ? Expected::kUsage : Expected::kFinishThenReport, err::kDiskFull, kOldSheet};
      }
      return {trapPath, mapping.io(fault.error), finish(kept)};
    }
    case CallKind::kTruncate:
      return {Expected::kFinishThenReport, mapping.io(fault.error), kOldSheet};
    case CallKind::kClose:
    case CallKind::kCommit:
      return {Expected::kFinishThenReport, mapping.close(fault.error), kOldSheet};
  }
  return {Expected::kFinish, 0, whole};
}

inline const char* PathName(Expected::Path path) {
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
inline std::string ExpectedPlace(const std::vector<Call>& calls, int n) {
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
inline void Check(const Conversion& run, int n, const Expected& want, const testing::Message& what) {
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

// The tests every back end runs, on its own conversion (`convert`), from its
// fault-free run (`clean`), with its table of errors.
using Converter = Conversion (*)(Fault);

// The fault-free run: the worksheet whole, every kind of call reached, the
// end cut, closed and renamed once each, in this order.
inline void CheckTheFaultFreeRun(const Conversion& run) {
  ASSERT_EQ(run.outcome.firstError, 0);
  ASSERT_TRUE(test_support::ShowsDone(run.rows));
  ASSERT_TRUE(run.sheet.has_value());
  const tools::Wk1Sheet sheet = tools::DecodeWk1({run.sheet->begin(), run.sheet->end()});
  EXPECT_EQ(sheet.error, "");
  EXPECT_TRUE(sheet.hasEof);
  EXPECT_EQ(sheet.cells.size(), 14u);  // 3 in each row but the last, whose last field is blank
  EXPECT_EQ(run.names, (std::vector<std::string>{"SALES.TXT", "SALES.WK1"}));
  int counts[7] = {};
  for (const Call& call : run.calls) ++counts[static_cast<int>(call.kind)];
  EXPECT_EQ(counts[static_cast<int>(CallKind::kOpenForReading)], 1);
  EXPECT_EQ(counts[static_cast<int>(CallKind::kOpenOrCreate)], 1);
  EXPECT_GE(counts[static_cast<int>(CallKind::kRead)], 3);  // two blocks and the end
  EXPECT_GE(counts[static_cast<int>(CallKind::kWrite)], 3);
  ASSERT_GE(run.calls.size(), 3u);
  EXPECT_EQ(run.calls[run.calls.size() - 3].kind, CallKind::kTruncate);
  EXPECT_EQ(run.calls[run.calls.size() - 2].kind, CallKind::kClose);
  EXPECT_EQ(run.calls[run.calls.size() - 1].kind, CallKind::kCommit);
  EXPECT_EQ(counts[static_cast<int>(CallKind::kCommit)], 1);
  uint64_t written = 0;
  for (const Call& call : run.calls) written += call.kind == CallKind::kWrite ? call.moved : 0;
  EXPECT_EQ(written, run.sheet->size());
}

// Every call but the end's fails with every error of the table (a write
// also with half its bytes taken); a refused end-of-file write at the normal
// finish has its own check.  Returns the number of runs.
inline int CheckEveryCall(const Conversion& clean, Converter convert, const std::vector<SystemError>& errors,
                          const ErrorMapping& mapping) {
  const int lastBefore = LastCallBeforeTheNumberField(clean);
  EXPECT_GT(lastBefore, 0) << "no write completes the cells before the first number field";
  const int eofWrite = EndOfFileWrite(clean);
  EXPECT_GT(eofWrite, 0);
  int runs = 0;
  for (int n = 1; n <= static_cast<int>(clean.calls.size()); ++n) {
    const Call& call = clean.calls[static_cast<std::size_t>(n) - 1];
    if (call.kind == CallKind::kTruncate || call.kind == CallKind::kClose || call.kind == CallKind::kCommit) {
      continue;
    }
    for (const SystemError& e : errors) {
      if (n == eofWrite && !mapping.shortWrite(e.value)) continue;
      for (int halves = 0; halves <= (call.kind == CallKind::kWrite ? 1 : 0); ++halves) {
        const Fault fault{n, e.value, halves};
        const Expected want = Expect(clean, lastBefore, fault, mapping);
        ++runs;
        Check(convert(fault), n, want,
              testing::Message() << "call " << n << " (" << Name(call.kind) << ", " << call.size << " bytes"
                                 << (halves != 0 ? ", half taken" : "") << ") fails with " << e.name
                                 << "; expected: " << PathName(want.path) << ", error " << want.firstError);
      }
    }
  }
  return runs;
}

// At a normal finish the end-of-file record is the last write.  When the
// system refuses it, the file stays open, FinishWorksheet runs again as the
// trap ("All Done" once more) and writes the record again.
inline void CheckARefusedEndOfFileWrite(const Conversion& clean, Converter convert,
                                        const std::vector<SystemError>& errors, const ErrorMapping& mapping) {
  const int eofWrite = EndOfFileWrite(clean);
  ASSERT_GT(eofWrite, 0);
  for (const SystemError& e : errors) {
    if (mapping.shortWrite(e.value)) continue;
    for (int halves = 0; halves <= 1; ++halves) {
      const Fault fault{eofWrite, e.value, halves};
      Check(convert(fault), eofWrite, Expect(clean, LastCallBeforeTheNumberField(clean), fault, mapping),
            testing::Message() << "end-of-file write fails with " << e.name << (halves != 0 ? ", half taken" : ""));
    }
  }
}

// The finished worksheet's end: the cut to its length, the close and the
// rename over the name.  Each is a write: when one fails, FinishWorksheet
// runs again as the trap, finds the file closed (52, the fatal report), and
// the name keeps the old worksheet.  Returns the number of runs.
inline int CheckTheEnd(const Conversion& clean, Converter convert, const std::vector<SystemError>& errors,
                       const ErrorMapping& mapping) {
  const int lastBefore = LastCallBeforeTheNumberField(clean);
  int runs = 0;
  for (int n = static_cast<int>(clean.calls.size()) - 2; n <= static_cast<int>(clean.calls.size()); ++n) {
    const Call& call = clean.calls[static_cast<std::size_t>(n) - 1];
    for (const SystemError& e : errors) {
      const Fault fault{n, e.value, 0};
      const Expected want = Expect(clean, lastBefore, fault, mapping);
      ++runs;
      Check(convert(fault), n, want,
            testing::Message() << Name(call.kind) << " fails with " << e.name << "; expected error "
                               << want.firstError);
    }
  }
  return runs;
}

}  // namespace celljet::faults
