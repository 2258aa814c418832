// The error catalogue: every error the program raises, with its number and
// message, and every place that raises one, with what it guards.  This is the
// only list: the err:: constants, ErrorMessage and the site constants of the
// driver, the line reader and the record writer are made from it below, and
// tests/core checks the manual page's list of errors against it.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/run_error.h"

namespace celljet {

// X(number, constant, message).  An empty message is a number the catalogue
// has no text for: it is shown as "Unprintable error".
#define CELLJET_ERRORS(X)                                                     \
  X(5, kIllegalFunctionCall, "Illegal function call")                         \
  X(6, kOverflow, "Overflow")                                                 \
  X(13, kTypeMismatch, "Type mismatch")                                       \
  X(14, kOutOfStringSpace, "Out of string space")                             \
  X(24, kDeviceTimeout, "Device timeout")                                     \
  X(25, kDeviceFault, "Device fault")                                         \
  X(27, kOutOfPaper, "Out of paper")                                          \
  X(52, kBadFileNameOrNumber, "Bad file name or number")                      \
  X(53, kFileNotFound, "File not found")                                      \
  X(57, kDeviceIoError, "Device I/O error")                                   \
  X(61, kDiskFull, "Disk full")                                               \
  /* Input past end of file.  The line reader raises it for a read past the   \
     end of the text file, its contract to any caller; the row loop tests for \
     the end before every read, so the program itself never reaches it, and  \
     the catalogue the program has always shipped carries no text for it.     \
     Like any number without a text it shows as "Unprintable error". */       \
  X(62, kInputPastEnd, "")                                                    \
  X(64, kBadFileName, "Bad file name")                                        \
  X(68, kDeviceUnavailable, "Device unavailable")                             \
  X(70, kPermissionDenied, "Permission denied")                               \
  X(71, kDiskNotReady, "Disk not ready")                                      \
  X(72, kDiskMediaError, "Disk-media error")                                  \
  X(75, kPathFileAccess, "Path/File access error")                            \
  X(76, kPathNotFound, "Path not found")

// The places that raise, module by module: X(constant, offset, what it
// guards).  Each module's places share one segment; the fatal report shows
// segment:offset.  The numeric conversion, the name resolution and the file
// system ports raise at the place of the driver step that called them.
#define CELLJET_DRIVER_SEGMENT 0x1A3C
#define CELLJET_DRIVER_SITES(X)                                                         \
  X(kTailTooLong, 0x0052, "start-up: a command tail longer than 32766 characters (5)") \
  X(kOpenText, 0x00E7, "start-up: resolving and opening the text file")                \
  X(kOpenWorksheet, 0x0131, "start-up: resolving and creating the worksheet")          \
  X(kSameFile, 0x0146, "start-up: a worksheet that is the text file itself (75)")     \
  X(kBof, 0x0175, "start-up: the worksheet's first record")                            \
  X(kRowLimit, 0x01A2, "row loop: a row past 32767 (6)")                               \
  X(kReadLine, 0x01B8, "row loop: reading the next line of the text file")             \
  X(kSpecChar, 0x01E3, "the specification cursor moved past 32767 (5)")               \
  X(kColumnLimit, 0x0204, "a specification past the last worksheet column (5)")       \
  X(kLabelWidth, 0x0291, "label: its width text as a 16-bit integer")                  \
  X(kLabelField, 0x02A6, "label: cutting its field (5)")                               \
  X(kLabelWrite, 0x02D9, "label: writing its cell and column width")                   \
  X(kLabelAdvance, 0x0307, "label: moving the field start on by its width")            \
  X(kNumberWidth, 0x0412, "number: its width text as a 16-bit integer")                \
  X(kNumberField, 0x0427, "number: cutting its field (5)")                             \
  X(kLoneMinus, 0x0468, "number: a field that is a lone minus sign (5)")               \
  X(kNumberValue, 0x049A, "number: converting its text")                               \
  X(kNumberWrite, 0x04C5, "number: writing its cell and column width")                 \
  X(kFallbackWrite, 0x0503, "number: writing a field that is no number as a label")    \
  X(kNumberAdvance, 0x0531, "number: moving the field start on by its width")          \
  X(kEof, 0x05B4, "finish: the worksheet's end-of-file record")                        \
  X(kClose, 0x05C9, "finish: closing all files")

#define CELLJET_INPUT_SEGMENT 0x1E8A
#define CELLJET_INPUT_SITES(X)                                                       \
  X(kTestRead, 0x0034, "a block read in the end-of-input test")                     \
  X(kPastEnd, 0x0098, "reading a line at the end of the input (62)")               \
  X(kLineRead, 0x00B2, "a block read while reading a line")                         \
  X(kTooLong, 0x0146, "a line longer than a text can hold (5)")

// The record writer raises at the field write of a record that a failed
// write reached, and at its argument checks.
#define CELLJET_WORKSHEET_SEGMENT 0x1F6C
#define CELLJET_WORKSHEET_SITES(X)                                                   \
  X(kBofWord1, 0x0021, "BOF record: its type")                                      \
  X(kBofWord2, 0x0039, "BOF record: its length")                                    \
  X(kBofWord3, 0x0051, "BOF record: the file version")                              \
  X(kEofWord1, 0x0071, "EOF record: its type")                                      \
  X(kEofWord2, 0x0089, "EOF record: its length")                                    \
  X(kColwCheck, 0x00B3, "column width: a column or width outside the record's (5)") \
  X(kColwType, 0x00CF, "COLW1 record: its type")                                    \
  X(kColwLength, 0x00E3, "COLW1 record: its length")                                \
  X(kColwColumn, 0x00F7, "COLW1 record: the column")                                \
  X(kColwWidth, 0x010B, "COLW1 record: the width")                                  \
  X(kLabelType, 0x0141, "LABEL record: its type")                                   \
  X(kLabelLength, 0x0155, "LABEL record: its length")                               \
  X(kLabelFormat, 0x0169, "LABEL record: the format byte")                          \
  X(kLabelColumn, 0x017D, "LABEL record: the column")                               \
  X(kLabelRow, 0x0191, "LABEL record: the row")                                     \
  X(kLabelPrefix, 0x01A5, "LABEL record: the label prefix")                         \
  X(kLabelText, 0x01B9, "LABEL record: the text")                                   \
  X(kLabelEnd, 0x01CD, "LABEL record: the terminating zero")                        \
  X(kFormatDigit, 0x0205, "a format whose last character is \"%\" (13)")            \
  X(kNumberType, 0x0263, "NUMBER record: its type")                                 \
  X(kNumberLength, 0x0277, "NUMBER record: its length")                             \
  X(kNumberFormat, 0x028B, "NUMBER record: the format byte")                        \
  X(kNumberColumn, 0x029F, "NUMBER record: the column")                             \
  X(kNumberRow, 0x02B3, "NUMBER record: the row")                                   \
  X(kNumberValue, 0x02C7, "NUMBER record: the value")                               \
  X(kTruncate, 0x02F1, "closing: cutting the worksheet to its written length")     \
  X(kClose, 0x0305, "closing: the close of the finished worksheet")               \
  X(kCommit, 0x0319, "closing: the rename that gives the finished worksheet its name")

namespace err {
#define CELLJET_ERROR_CONSTANT(number, name, message) inline constexpr int16_t name = number;
CELLJET_ERRORS(CELLJET_ERROR_CONSTANT)
#undef CELLJET_ERROR_CONSTANT
}  // namespace err

struct CatalogueEntry {
  int16_t number;
  std::string_view message;  // empty: shown as "Unprintable error"
};

inline constexpr CatalogueEntry kCatalogue[] = {
#define CELLJET_ERROR_ENTRY(number, name, message) {number, message},
    CELLJET_ERRORS(CELLJET_ERROR_ENTRY)
#undef CELLJET_ERROR_ENTRY
};

inline constexpr std::string_view kUnprintableError = "Unprintable error";

// The message of a number: its catalogue text, "Unprintable error" for a
// number the catalogue has no text for.
constexpr std::string_view ErrorMessage(int number) {
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.number == number) return entry.message.empty() ? kUnprintableError : entry.message;
  }
  return kUnprintableError;
}

struct SiteEntry {
  std::string_view module;
  std::string_view name;
  ErrorSite site;
  std::string_view guards;
};

#define CELLJET_SITE_CONSTANT(name, offset, guards) inline constexpr ErrorSite name{kSegment, offset};
namespace driver::sites {
inline constexpr uint16_t kSegment = CELLJET_DRIVER_SEGMENT;
CELLJET_DRIVER_SITES(CELLJET_SITE_CONSTANT)
}  // namespace driver::sites
namespace input::sites {
inline constexpr uint16_t kSegment = CELLJET_INPUT_SEGMENT;
CELLJET_INPUT_SITES(CELLJET_SITE_CONSTANT)
}  // namespace input::sites
namespace worksheet::sites {
inline constexpr uint16_t kSegment = CELLJET_WORKSHEET_SEGMENT;
CELLJET_WORKSHEET_SITES(CELLJET_SITE_CONSTANT)
}  // namespace worksheet::sites
#undef CELLJET_SITE_CONSTANT

// Every site, for the checks that they are distinct.
inline constexpr SiteEntry kSites[] = {
#define CELLJET_DRIVER_SITE(name, offset, guards) {"driver", #name, driver::sites::name, guards},
#define CELLJET_INPUT_SITE(name, offset, guards) {"input", #name, input::sites::name, guards},
#define CELLJET_WORKSHEET_SITE(name, offset, guards) {"worksheet", #name, worksheet::sites::name, guards},
    CELLJET_DRIVER_SITES(CELLJET_DRIVER_SITE)
    CELLJET_INPUT_SITES(CELLJET_INPUT_SITE)
    CELLJET_WORKSHEET_SITES(CELLJET_WORKSHEET_SITE)
#undef CELLJET_DRIVER_SITE
#undef CELLJET_INPUT_SITE
#undef CELLJET_WORKSHEET_SITE
};

}  // namespace celljet
