// Any other POSIX system: posix_fallocate would change the file's length, so
// no room is set aside and the writer checks every write instead; mounts are
// told by their device; links are taken as protected; locks are the
// process's.
#include <fcntl.h>

#include "system/posix/host_file_calls.h"

namespace celljet::platform::host {

bool Allocate(int, uint64_t, uint64_t) { return false; }
void Deallocate(int, uint64_t, uint64_t) {}
std::optional<bool> IsMountRoot(int) { return std::nullopt; }
bool ProtectsLinks() { return true; }

int ProtectsRegular() { return 1; }
int DirectoryOpenFlags() { return O_RDONLY | O_DIRECTORY | O_CLOEXEC; }
int SetLockCommand() { return F_SETLK; }

}  // namespace celljet::platform::host
