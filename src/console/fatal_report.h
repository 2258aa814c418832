// The text of the fatal report.
#pragma once

#include <cstdint>
#include <string>

#include "core/run_error.h"

namespace celljet::console {

// The fatal report, as written with WriteDirect: CR LF, the message, where
// the error happened, CR LF.
std::string FatalReportText(int16_t number, celljet::ErrorSite site);

}  // namespace celljet::console
