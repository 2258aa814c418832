// How the worksheet is written, decided from what the name leads to
// (DecideWay) and, where a temporary file is wanted, from how making it went
// (AfterTemporary): the whole decision, one row per case.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/error_catalogue.h"
#include "platform/file.h"
#include "platform/worksheet_file.h"

namespace celljet::platform {
namespace {

using Kind = FoundFile::Kind;

FoundFile Found(Kind kind, void (*set)(FoundFile&) = nullptr) {
  FoundFile found;
  found.kind = kind;
  if (set != nullptr) set(found);
  return found;
}

// The decision as the lifecycle takes it: rules 1 to 5, then the outcome of
// the temporary file for rule 6.
Decision Decide(const FoundFile& found, Temporary made, int16_t error, bool settingsKept) {
  const Decision way = DecideWay(found);
  if (way.way != WriteWay::kReplace && way.way != WriteWay::kWriteOver) return way;
  return AfterTemporary(found, way, made, error, settingsKept);
}

TEST(WorksheetDecision, EveryWayFromWhatTheNameLeadsTo) {
  constexpr int16_t k61 = err::kDiskFull;
  constexpr int16_t k70 = err::kPermissionDenied;
  constexpr int16_t k75 = err::kPathFileAccess;
  constexpr Temporary kMade = Temporary::kMade;
  constexpr Temporary kRefuses = Temporary::kDirectoryRefuses;
  constexpr Temporary kFails = Temporary::kFailed;
  struct Case {
    const char* what;
    FoundFile found;
    Temporary made;  // how making the temporary file went, where one is made
    int16_t error;   // that failure's number
    bool settingsKept;
    Decision want;
  };
  const Case cases[] = {
      // Nothing under the name: a new file, renamed at the end.
      {"a new name", Found(Kind::kNone), kMade, 0, false, {WriteWay::kReplace, 0}},
      {"a new name, settings of no matter", Found(Kind::kNone), kMade, 0, true, {WriteWay::kReplace, 0}},
      {"a new name where the directory refuses", Found(Kind::kNone), kRefuses, k75, false, {WriteWay::kRefused, k75}},
      {"a new name on a write-protected disk", Found(Kind::kNone), kRefuses, k70, false, {WriteWay::kRefused, k70}},
      {"a new name without room", Found(Kind::kNone), kFails, k61, false, {WriteWay::kRefused, k61}},
      {"a new name, a failure without a number", Found(Kind::kNone), kFails, 0, false, {WriteWay::kRefused, k75}},

      // A file: replaced where its settings go along, written over where not.
      {"a file", Found(Kind::kRegular), kMade, 0, true, {WriteWay::kReplace, 0}},
      {"a file whose settings cannot be kept", Found(Kind::kRegular), kMade, 0, false, {WriteWay::kWriteOver, 0}},
      {"a file where the directory refuses", Found(Kind::kRegular), kRefuses, k75, true, {WriteWay::kInPlace, 0}},
      {"a file without room beside it", Found(Kind::kRegular), kFails, k61, true, {WriteWay::kRefused, k61}},
      {"a file, too many files open", Found(Kind::kRegular), kFails, k75, true, {WriteWay::kRefused, k75}},
      {"a file, a failure without a number", Found(Kind::kRegular), kFails, 0, true, {WriteWay::kRefused, k75}},

      // A rename would not do: the journaled write over the old bytes.
      {"further names", Found(Kind::kRegular, [](FoundFile& f) { f.severalNames = true; }), kMade, 0, true,
       {WriteWay::kWriteOver, 0}},
      {"further names, settings unkept", Found(Kind::kRegular, [](FoundFile& f) { f.severalNames = true; }), kMade,
       0, false, {WriteWay::kWriteOver, 0}},
      {"a mount over the name", Found(Kind::kRegular, [](FoundFile& f) { f.mountedOver = true; }), kMade, 0, true,
       {WriteWay::kWriteOver, 0}},
      {"a sticky directory that keeps the rename out",
       Found(Kind::kRegular, [](FoundFile& f) { f.renameRefused = true; }), kMade, 0, true,
       {WriteWay::kWriteOver, 0}},
      {"further names where the directory refuses",
       Found(Kind::kRegular, [](FoundFile& f) { f.severalNames = true; }), kRefuses, k75, true,
       {WriteWay::kInPlace, 0}},
      {"further names without room beside them",
       Found(Kind::kRegular, [](FoundFile& f) { f.severalNames = true; }), kFails, k61, true,
       {WriteWay::kRefused, k61}},

      // Refused before anything is made, in the order of the rules.
      {"a directory", Found(Kind::kDirectory), kMade, 0, true, {WriteWay::kRefused, k75}},
      {"a disk or a serial port", Found(Kind::kForbidden), kMade, 0, true, {WriteWay::kRefused, k75}},
      {"a planted file", Found(Kind::kRegular, [](FoundFile& f) { f.planted = true; }), kMade, 0, true,
       {WriteWay::kRefused, k75}},
      {"a planted file that may only be read",
       Found(Kind::kRegular, [](FoundFile& f) { f.planted = true; f.writeRefusal = k75; }), kMade,
       0, true, {WriteWay::kRefused, k75}},
      {"a planted device", Found(Kind::kDevice, [](FoundFile& f) { f.planted = true; }), kMade, 0, true,
       {WriteWay::kRefused, k75}},
      {"a file held by another", Found(Kind::kRegular, [](FoundFile& f) { f.heldByAnother = true; }), kMade, 0,
       true, {WriteWay::kRefused, k70}},
      {"further names held by another",
       Found(Kind::kRegular, [](FoundFile& f) { f.heldByAnother = true; f.severalNames = true; }), kMade, 0, true,
       {WriteWay::kRefused, k70}},

      // Read only: opened, and the first write reports the refusal.
      {"a file that may only be read", Found(Kind::kRegular, [](FoundFile& f) { f.writeRefusal = k75; }), kMade, 0,
       true, {WriteWay::kReadOnly, k75}},
      {"a file on a write-protected disk", Found(Kind::kRegular, [](FoundFile& f) { f.writeRefusal = k70; }), kMade,
       0, true, {WriteWay::kReadOnly, k70}},
      {"read only comes before held",
       Found(Kind::kRegular, [](FoundFile& f) { f.writeRefusal = k75; f.heldByAnother = true; }), kMade, 0, true,
       {WriteWay::kReadOnly, k75}},

      // Devices, FIFOs and sockets are written through.
      {"a device", Found(Kind::kDevice), kMade, 0, true, {WriteWay::kThrough, 0}},
      {"a FIFO", Found(Kind::kDevice, [](FoundFile& f) { f.pipe = true; }), kMade, 0, true,
       {WriteWay::kThrough, 0}},
      {"a device with further names", Found(Kind::kDevice, [](FoundFile& f) { f.severalNames = true; }), kMade, 0,
       true, {WriteWay::kThrough, 0}},
      {"a device held by another", Found(Kind::kDevice, [](FoundFile& f) { f.heldByAnother = true; }), kMade, 0,
       true, {WriteWay::kRefused, k70}},
      {"a device that may only be read", Found(Kind::kDevice, [](FoundFile& f) { f.writeRefusal = k75; }), kMade, 0,
       true, {WriteWay::kReadOnly, k75}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decision got = Decide(c.found, c.made, c.error, c.settingsKept);
    EXPECT_EQ(static_cast<int>(got.way), static_cast<int>(c.want.way));
    EXPECT_EQ(got.error, c.want.error);
  }
}

}  // namespace
}  // namespace celljet::platform
