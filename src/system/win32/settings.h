// Who may reach a file on Windows: the access list and the attributes a
// replacement takes over from the file it replaces, the list of a file that
// the runner alone may open, and whether a file is the runner's.  The
// counterpart of the POSIX settings carry-over (system/posix/settings.h).
#pragma once

#include <windows.h>

namespace celljet::platform {

// The access list of the file `old` holds, given to the new file `handle`
// unless it has it already (as a file that inherits its directory's list
// does): those who could reach the old worksheet reach the new one, no one
// else.  Inherited entries come again from the directory, as the old file's
// did, unless the old file's list stood apart from its directory's.
// True when the new file now lets in exactly those the old one did (or the
// volume keeps no access lists); false leaves the new file's list as it was.
bool TakeAccessList(HANDLE old, HANDLE handle);

// The hidden, system and not-indexed attributes of `old`, given to `handle`
// (read-only never reaches here; archive is set, as on every file that
// changed).  Who may open the file does not depend on them.
void TakeAttributes(HANDLE old, HANDLE handle);

// A security descriptor whose access list lets the runner alone in, and
// nothing inherited from the directory, for a new file's creation.
// `attributes()` is null when it cannot be made: the file then gets the
// directory's list.
class OwnerOnly {
 public:
  OwnerOnly();
  ~OwnerOnly();
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  SECURITY_ATTRIBUTES* attributes() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// The file `handle` holds is owned by the user the process runs as.
bool OwnedByRunner(HANDLE handle);

}  // namespace celljet::platform
