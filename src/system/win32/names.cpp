/*
 * Hands the portable name rules the OEM code page's lead bytes and LongPathName as a callback.
 */
#include "system/win32/names.h"

#include <windows.h>

#include "system/win32/file_system.h"

namespace celljet::platform {

std::string LongPathName(const std::string& path) {
  const std::wstring wide = WideFromOem(path);
  const DWORD size = ::GetLongPathNameW(wide.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring longer(size, L'\0');
  const DWORD length = ::GetLongPathNameW(wide.c_str(), longer.data(), size);
  // Success returns a length without the terminator that size counts, so size or more means the
  // name grew between the calls.
  if (length == 0 || length >= size) return {};
  longer.resize(length);
  bool exact = false;
  std::string oem = OemFromWide(longer, &exact);
  return exact ? oem : std::string();
}

NameRules SystemNameRules() {
  std::bitset<256> lead;
  const UINT codePage = ::GetOEMCP();
  // Bytes below 0x80 are not asked about and stay false.
  for (unsigned b = 0x80; b < 256; ++b) lead[b] = ::IsDBCSLeadByteEx(codePage, static_cast<BYTE>(b)) != 0;
  return WindowsNameRules(lead, &LongPathName);
}

}  // namespace celljet::platform
