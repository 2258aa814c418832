/*
 * Reads the access lists behind two open handles and writes the first one's to the second only
 * when they differ. The list pointer leads into the descriptor that the same AccessList object
 * frees, so that object has to outlive the SetSecurityInfo call.
 */
#include "system/win32/settings.h"

#include <aclapi.h>

#include <cstring>

namespace celljet::platform {

namespace {

// Frees what the security functions return.
struct LocalMemory {
  void* memory = nullptr;
  LocalMemory() = default;
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (memory != nullptr) ::LocalFree(memory);
  }
};

// A file's access list and whether it stands apart from its directory's.
struct AccessList {
  LocalMemory descriptor;
  PACL list = nullptr;
  bool apart = false;

  explicit AccessList(HANDLE handle) {
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                          &descriptor.memory) != ERROR_SUCCESS) {
      descriptor.memory = nullptr;
      return;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (::GetSecurityDescriptorControl(descriptor.memory, &control, &revision)) apart = (control & SE_DACL_PROTECTED) != 0;
  }
  // Tells a failed read from a null list: a file read successfully may have no list at all, which
  // Windows treats as full access for everyone.
  bool known() const { return descriptor.memory != nullptr; }
  bool operator==(const AccessList& other) const {
    if (apart != other.apart || (list == nullptr) != (other.list == nullptr)) return false;
    // Equal sizes come first, so memcmp stays inside both lists. Entry order counts: the same
    // entries in another order compare unequal and merely cause a write.
    return list == nullptr || (list->AclSize == other.list->AclSize && std::memcmp(list, other.list, list->AclSize) == 0);
  }
};

}  // namespace

bool TakeAccessList(HANDLE old, HANDLE handle) {
  // A volume without access lists (FAT, exFAT) has nothing to keep.
  DWORD volumeFlags = 0;
  if (::GetVolumeInformationByHandleW(old, nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0) &&
      (volumeFlags & FILE_PERSISTENT_ACLS) == 0) {
    return true;
  }
  const AccessList before(old);
  if (!before.known()) return false;
  // An unreadable list on the new file is no failure here; the write below is then tried
  // regardless.
  if (const AccessList now(handle); now.known() && now == before) return true;
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION | (before.apart ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  return ::SetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr, before.list, nullptr) == ERROR_SUCCESS;
}

}  // namespace celljet::platform
