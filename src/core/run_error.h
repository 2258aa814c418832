// Run-time errors of the program: a catalogue number (core/error_catalogue.h)
// and the place of the failing call.  Raising one never returns; the driver's step loop catches it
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

[[noreturn]] inline void RaiseError(int16_t number, ErrorSite site = {}) {
  throw RunError{number, site};
}

}  // namespace celljet
