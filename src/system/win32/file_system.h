// The file system of Windows: CreateFileW, ReadFile, WriteFile, every
// failure mapped to its catalogue number by the table of win32_errors.h.
// Names arrive as the bytes the user typed in the console's OEM code page and
// are converted to UTF-16 here, at the edge; Windows matches them without
// regard to case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace celljet::platform {

class Win32FileSystem final : public FileSystem {
 public:
  // Opens read-only, sharing the file with every other reader and writer.
  OpenResult OpenForReading(const std::string& path) override;
  // The worksheet.  As a rule the bytes go to a new file beside the name,
  // ".NAME.XXXXXX", renamed over the name at Commit (through its own handle,
  // replacing what the name held) and removed otherwise: it is marked for
  // removal at its close from its creation until the rename, so the system
  // removes it however the process ends.  Temporary files of that name that
  // earlier runs left (killed ones) and that no one holds open are removed
  // first.  The file the name holds stays open for writing meanwhile,
  // sharing it with readers only, so a second run on it (or a program that
  // writes it) meets ERROR_SHARING_VIOLATION and raises 70; so does a file
  // that anyone else holds open at all, even a reader, since the rename
  // could not replace it.  The replacement has the old file's hidden,
  // system and not-indexed marks and its access list; a name that reaches
  // the file through a link is replaced at the link's target, and the link
  // stays.  A name that held nothing at the start is taken at Commit only if
  // it still holds nothing; otherwise Commit gives 70 and what another run
  // put there stays.  A file whose access list cannot be given to a new one
  // is refused with 75 before anything is written.  Written in place
  // instead: a file with several names (hard links), a device (never cut), a
  // file in a directory that takes no new file.  An
  // existing file whose writing is refused (read-only attribute, access
  // rights, a write-protected disk) is opened read-only; its first write
  // then reports 75 (70 when the disk is write-protected).
  OpenResult OpenOrCreate(const std::string& path) override;
  EntryKind Kind(const std::string& path) override;
  std::vector<std::string> List(const std::string& directory) override;
  bool MatchesNamesItself() const override { return true; }

 private:
  FileId reading_{};  // the file last opened for reading (the text file)
};

// The OEM code page's bytes to UTF-16 and back.  A character the code page
// lacks becomes '?' (no look-alike of the code page stands in for it), and
// `exact`, when given, tells whether the text had none.
std::wstring WideFromOem(std::string_view bytes);
std::string OemFromWide(std::wstring_view text, bool* exact = nullptr);

}  // namespace celljet::platform
