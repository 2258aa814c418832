#include "system/win32/settings.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <string>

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

// One SID of the process's token: the user it runs as (TokenUser), or the
// owner its new files get (TokenOwner: the Administrators group for an
// elevated administrator).  Null when the token cannot be read.
class RunnerSid {
 public:
  explicit RunnerSid(TOKEN_INFORMATION_CLASS which) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD needed = 0;
    if (::GetTokenInformation(token, which, bytes_, sizeof bytes_, &needed)) {
      // TOKEN_USER and TOKEN_OWNER both begin with the SID's pointer.
      sid_ = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(bytes_)->User.Sid
                                : reinterpret_cast<TOKEN_OWNER*>(bytes_)->Owner;
    }
    ::CloseHandle(token);
  }
  PSID get() const { return sid_; }

 private:
  alignas(TOKEN_USER) unsigned char bytes_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  PSID sid_ = nullptr;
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

void TakeAttributes(HANDLE old, HANDLE handle) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(old, FileBasicInfo, &info, sizeof info)) return;
  const DWORD kept = info.FileAttributes & kKept;
  if (kept == 0) return;
  FILE_BASIC_INFO set{};  // times of 0: left as they are
  set.FileAttributes = kept | FILE_ATTRIBUTE_ARCHIVE;
  ::SetFileInformationByHandle(handle, FileBasicInfo, &set, sizeof set);
}

OwnerOnly::OwnerOnly() {
  const RunnerSid runner(TokenUser);
  LPWSTR text = nullptr;
  if (runner.get() == nullptr || !::ConvertSidToStringSidW(runner.get(), &text)) return;
  // P: protected, nothing inherited; the runner has full access, no one else
  // any.
  wchar_t sddl[128] = L"D:P(A;;FA;;;";
  const std::size_t used = std::wcslen(sddl);
  const std::size_t length = std::wcslen(text);
  if (used + length + 2 <= std::size(sddl)) {
    std::wmemcpy(sddl + used, text, length);
    sddl[used + length] = L')';
    sddl[used + length + 1] = L'\0';
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor_, nullptr)) {
      descriptor_ = nullptr;
    }
  }
  ::LocalFree(text);
  attributes_ = {sizeof attributes_, descriptor_, FALSE};
}

OwnerOnly::~OwnerOnly() {
  if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}

bool OwnedByRunner(HANDLE handle) {
  PSID owner = nullptr;
  LocalMemory descriptor;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor.memory) != ERROR_SUCCESS) {
    descriptor.memory = nullptr;
    return false;
  }
  if (owner == nullptr) return false;
  for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
    const RunnerSid runner(which);
    if (runner.get() != nullptr && ::EqualSid(owner, runner.get())) return true;
  }
  return false;
}

}  // namespace celljet::platform
