// What a replacement takes over on Windows beyond its attributes: the old
// file's access list.  The counterpart of the POSIX settings carry-over
// (system/posix/settings.h).
#pragma once

#include <windows.h>

namespace celljet::platform {

// The access list of the file `old` holds, given to the new file `handle`
// unless it has it already (as a file that inherits its directory's list
// does): those who could reach the old worksheet reach the new one, no one
// else.  Inherited entries come again from the directory, as the old file's
// did, unless the old file's list stood apart from its directory's.
// True when the new file now lets in exactly those the old one did (or the
// volume keeps no access lists); false sends the replacement policy to
// copying the finished bytes over the old file instead.
bool TakeAccessList(HANDLE old, HANDLE handle);

}  // namespace celljet::platform
