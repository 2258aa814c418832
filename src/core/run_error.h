// Run-time errors of the program: a catalogue number and the place of the
// failing call.  Raising one never returns; the driver's step loop catches it
// and hands it to the active error trap.
#pragma once

#include <cstdint>

namespace celljet {

// The two 16-bit values the fatal report shows as SSSS:OOOO.  Each place in
// the code that can raise has its own fixed pair; a default-constructed site
// means "the caller's current site".
struct ErrorSite {
  uint16_t segment = 0;
  uint16_t offset = 0;
  constexpr bool unset() const { return segment == 0 && offset == 0; }
  friend constexpr bool operator==(ErrorSite, ErrorSite) = default;
};

struct RunError {
  int16_t number;
  ErrorSite site{};
};

// Catalogue numbers the program raises.
namespace err {
inline constexpr int16_t kIllegalFunctionCall = 5;
inline constexpr int16_t kOverflow = 6;
inline constexpr int16_t kTypeMismatch = 13;
inline constexpr int16_t kOutOfStringSpace = 14;
inline constexpr int16_t kDeviceTimeout = 24;
inline constexpr int16_t kDeviceFault = 25;
inline constexpr int16_t kOutOfPaper = 27;
inline constexpr int16_t kBadFileNameOrNumber = 52;
inline constexpr int16_t kFileNotFound = 53;
inline constexpr int16_t kDeviceIoError = 57;
inline constexpr int16_t kDiskFull = 61;
inline constexpr int16_t kInputPastEnd = 62;
inline constexpr int16_t kBadFileName = 64;
inline constexpr int16_t kDeviceUnavailable = 68;
inline constexpr int16_t kPermissionDenied = 70;
inline constexpr int16_t kDiskNotReady = 71;
inline constexpr int16_t kDiskMediaError = 72;
inline constexpr int16_t kPathFileAccess = 75;
inline constexpr int16_t kPathNotFound = 76;
}  // namespace err

[[noreturn]] inline void RaiseError(int16_t number, ErrorSite site = {}) {
  throw RunError{number, site};
}

}  // namespace celljet
