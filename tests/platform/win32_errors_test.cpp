/*
 * Checks the translation of a Win32 error code, taken together with the kind of call that failed,
 * into a catalogue number. The first test sends chosen pairs through MapWin32Error, including
 * codes that have no entry; the second walks the rows of Win32ErrorTable and checks the table as
 * data.
 */
#include "platform/win32_errors.h"

#include <gtest/gtest.h>

#include <set>

#include "core/error_catalogue.h"

namespace celljet::platform {
namespace {

using enum Win32Call;

TEST(Win32Errors, MapEachFailureToItsCatalogueNumber) {
  struct Case {
    uint32_t code;
    // The call decides between answers for the same code: 4 gives kFileNotFound for kOpenTextFile
    // but kPathFileAccess for kOpenWorksheet.
    Win32Call call;
    int16_t number;
  };
  const Case cases[] = {
      {2, kOpenTextFile, err::kFileNotFound},        // ERROR_FILE_NOT_FOUND
      {2, kOpenWorksheet, err::kPathNotFound},       // created when missing: the way is gone
      {3, kOpenTextFile, err::kPathNotFound},        // ERROR_PATH_NOT_FOUND
      {3, kOpenWorksheet, err::kPathNotFound},
      {5, kOpenTextFile, err::kPathFileAccess},      // ERROR_ACCESS_DENIED
      {5, kReadOrWrite, err::kPathFileAccess},
      {32, kOpenWorksheet, err::kPermissionDenied},  // ERROR_SHARING_VIOLATION
      {32, kOpenTextFile, err::kPermissionDenied},
      {33, kReadOrWrite, err::kPermissionDenied},    // ERROR_LOCK_VIOLATION
      {19, kOpenWorksheet, err::kPermissionDenied},  // ERROR_WRITE_PROTECT
      {112, kOpenWorksheet, err::kDiskFull},         // ERROR_DISK_FULL
      {39, kReadOrWrite, err::kDiskFull},            // ERROR_HANDLE_DISK_FULL
      {123, kOpenTextFile, err::kBadFileName},       // ERROR_INVALID_NAME
      {161, kOpenWorksheet, err::kBadFileName},      // ERROR_BAD_PATHNAME
      {206, kOpenTextFile, err::kBadFileName},       // ERROR_FILENAME_EXCED_RANGE
      {21, kOpenTextFile, err::kDiskNotReady},       // ERROR_NOT_READY
      {15, kOpenTextFile, err::kPathNotFound},       // ERROR_INVALID_DRIVE
      {28, kReadOrWrite, err::kOutOfPaper},          // ERROR_OUT_OF_PAPER
      {29, kReadOrWrite, err::kDeviceFault},         // ERROR_WRITE_FAULT
      {31, kReadOrWrite, err::kDeviceIoError},       // ERROR_GEN_FAILURE
      {1785, kOpenTextFile, err::kDiskMediaError},   // ERROR_UNRECOGNIZED_MEDIA
      // Codes without an entry: as for errno values without one.
      {4, kOpenTextFile, err::kFileNotFound},        // ERROR_TOO_MANY_OPEN_FILES
      {4, kOpenWorksheet, err::kPathFileAccess},
      {87, kReadOrWrite, err::kPathFileAccess},      // ERROR_INVALID_PARAMETER
  };
  for (const Case& c : cases) {
    // Several codes occur in more than one row, so the trace needs the call as well to identify
    // the failing case.
    SCOPED_TRACE(testing::Message() << "code " << c.code << ", call " << static_cast<int>(c.call));
    EXPECT_EQ(MapWin32Error(c.code, c.call), c.number);
  }
}

TEST(Win32Errors, TableNamesEachCodeOnceAndRaisesOnlyCatalogueNumbers) {
  // The permitted numbers are written out here independently of the table, so a mistyped number in
  // a row cannot vouch for itself.
  const std::set<int16_t> catalogue = {5, 6, 13, 14, 24, 25, 27, 52, 53, 57, 61, 62, 64, 68, 70, 71, 72, 75, 76};
  std::set<uint32_t> codes;
  for (const Win32ErrorEntry& e : Win32ErrorTable()) {
    SCOPED_TRACE(e.name);
    // insert reports false for a code already in the set, so a second row for the same code fails
    // here.
    EXPECT_TRUE(codes.insert(e.code).second);
    EXPECT_TRUE(e.name.starts_with("ERROR_"));
    // Each of the row's three numbers must be in the catalogue. Since 0 is not, a column left at
    // zero fails too.
    EXPECT_TRUE(catalogue.contains(e.textFile));
    EXPECT_TRUE(catalogue.contains(e.worksheet));
    EXPECT_TRUE(catalogue.contains(e.transfer));
  }
}

}  // namespace
}  // namespace celljet::platform
