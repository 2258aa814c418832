// The worksheet's temporary file on Windows at the end of the process by
// closing its console window, logging off or shutting down.
//
// Nothing is noted and nothing is removed here: the Win32 back end marks the
// temporary file for removal at its close from its creation until its
// rename (file_system.cpp), so the system itself removes it however
// the process ends, and the file is shared with no one, which would keep a
// removal by name from the console handler out anyway.  A file that a
// system crash leaves, or one whose file system refused the mark, is
// removed by the next run on the same worksheet.
#include "system/pending_removal.h"

namespace celljet::platform {

void ForgetPendingFile() noexcept {}

void RemovePendingFile() noexcept {}

}  // namespace celljet::platform
