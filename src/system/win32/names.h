// How Windows writes names, for the portable rules of platform::NameRules:
// the lead bytes of the code page names are converted with (the system's
// OEM code page, as file_system.h converts them) and the long form of a
// short (8.3) name.
#pragma once

#include <string>

#include "platform/name_resolution.h"

namespace celljet::platform {

NameRules SystemNameRules();

// GetLongPathNameW of `path` in the OEM code page; empty when it fails or
// the long name holds a character the code page lacks.
std::string LongPathName(const std::string& path);

}  // namespace celljet::platform
