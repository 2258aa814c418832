#include "platform/win32_errors.h"

#include <array>

#include "core/error_catalogue.h"

namespace celljet::platform {

namespace {

using namespace celljet::err;

// Codes, names and what they raise, in winerror.h's order.  The three
// columns: opening the text file, opening (or creating) the worksheet,
// reading or writing an open file.  A full disk on a write is a short write,
// not a refusal (the writer raises 61 itself), so the entries for 39 and 112
// matter only where the system refuses an open or a transfer outright.
constexpr std::array kTable = {
    // A missing file: the text file is "File not found"; the worksheet is
    // created when it is missing, so the code can only mean that something on
    // the way is gone.
    Win32ErrorEntry{2, "ERROR_FILE_NOT_FOUND", kFileNotFound, kPathNotFound, kPathFileAccess},
    Win32ErrorEntry{3, "ERROR_PATH_NOT_FOUND", kPathNotFound, kPathNotFound, kPathNotFound},
    Win32ErrorEntry{5, "ERROR_ACCESS_DENIED", kPathFileAccess, kPathFileAccess, kPathFileAccess},
    Win32ErrorEntry{15, "ERROR_INVALID_DRIVE", kPathNotFound, kPathNotFound, kPathNotFound},
    Win32ErrorEntry{19, "ERROR_WRITE_PROTECT", kPermissionDenied, kPermissionDenied, kPermissionDenied},
    Win32ErrorEntry{20, "ERROR_BAD_UNIT", kDeviceUnavailable, kDeviceUnavailable, kDeviceUnavailable},
    Win32ErrorEntry{21, "ERROR_NOT_READY", kDiskNotReady, kDiskNotReady, kDiskNotReady},
    Win32ErrorEntry{23, "ERROR_CRC", kDeviceIoError, kDeviceIoError, kDeviceIoError},
    Win32ErrorEntry{26, "ERROR_NOT_DOS_DISK", kDiskMediaError, kDiskMediaError, kDiskMediaError},
    Win32ErrorEntry{27, "ERROR_SECTOR_NOT_FOUND", kDeviceIoError, kDeviceIoError, kDeviceIoError},
    Win32ErrorEntry{28, "ERROR_OUT_OF_PAPER", kOutOfPaper, kOutOfPaper, kOutOfPaper},
    Win32ErrorEntry{29, "ERROR_WRITE_FAULT", kDeviceFault, kDeviceFault, kDeviceFault},
    Win32ErrorEntry{30, "ERROR_READ_FAULT", kDeviceIoError, kDeviceIoError, kDeviceIoError},
    Win32ErrorEntry{31, "ERROR_GEN_FAILURE", kDeviceIoError, kDeviceIoError, kDeviceIoError},
    Win32ErrorEntry{32, "ERROR_SHARING_VIOLATION", kPermissionDenied, kPermissionDenied, kPermissionDenied},
    Win32ErrorEntry{33, "ERROR_LOCK_VIOLATION", kPermissionDenied, kPermissionDenied, kPermissionDenied},
    Win32ErrorEntry{39, "ERROR_HANDLE_DISK_FULL", kDiskFull, kDiskFull, kDiskFull},
    Win32ErrorEntry{53, "ERROR_BAD_NETPATH", kPathNotFound, kPathNotFound, kPathNotFound},
    Win32ErrorEntry{67, "ERROR_BAD_NET_NAME", kPathNotFound, kPathNotFound, kPathNotFound},
    Win32ErrorEntry{112, "ERROR_DISK_FULL", kDiskFull, kDiskFull, kDiskFull},
    Win32ErrorEntry{121, "ERROR_SEM_TIMEOUT", kDeviceTimeout, kDeviceTimeout, kDeviceTimeout},
    Win32ErrorEntry{123, "ERROR_INVALID_NAME", kBadFileName, kBadFileName, kBadFileName},
    Win32ErrorEntry{161, "ERROR_BAD_PATHNAME", kBadFileName, kBadFileName, kBadFileName},
    Win32ErrorEntry{206, "ERROR_FILENAME_EXCED_RANGE", kBadFileName, kBadFileName, kBadFileName},
    // A name part that is a file where a directory must be.
    Win32ErrorEntry{267, "ERROR_DIRECTORY", kPathNotFound, kPathNotFound, kPathNotFound},
    Win32ErrorEntry{1117, "ERROR_IO_DEVICE", kDeviceIoError, kDeviceIoError, kDeviceIoError},
    Win32ErrorEntry{1785, "ERROR_UNRECOGNIZED_MEDIA", kDiskMediaError, kDiskMediaError, kDiskMediaError},
};

}  // namespace

std::span<const Win32ErrorEntry> Win32ErrorTable() { return kTable; }

int16_t MapWin32Error(uint32_t code, Win32Call call) {
  for (const Win32ErrorEntry& e : kTable) {
    if (e.code != code) continue;
    switch (call) {
      case Win32Call::kOpenTextFile:
        return e.textFile;
      case Win32Call::kOpenWorksheet:
        return e.worksheet;
      case Win32Call::kReadOrWrite:
        return e.transfer;
    }
  }
  return call == Win32Call::kOpenTextFile ? kFileNotFound : kPathFileAccess;
}

}  // namespace celljet::platform
