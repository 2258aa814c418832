// What the Win32 file back end raises for each system error code: the one
// table from Win32 error codes (winerror.h) to the error catalogue, as the
// POSIX back end maps errno.  It holds plain numbers so that it is read and
// tested on every platform; the Win32 back end checks them against
// winerror.h when it is compiled.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace celljet::platform {

// What the failing call was doing: codes without an entry of their own fall
// back to 53 ("File not found") when the text file is opened and to 75
// ("Path/File access error") otherwise, as on POSIX.
enum class Win32Call { kOpenTextFile, kOpenWorksheet, kReadOrWrite };

struct Win32ErrorEntry {
  uint32_t code;
  std::string_view name;  // as winerror.h spells it
  int16_t textFile;       // when the text file is opened
  int16_t worksheet;      // when the worksheet is opened
  int16_t transfer;       // when an open file is read or written
};

// Every code with an entry of its own.
std::span<const Win32ErrorEntry> Win32ErrorTable();

int16_t MapWin32Error(uint32_t code, Win32Call call);

}  // namespace celljet::platform
