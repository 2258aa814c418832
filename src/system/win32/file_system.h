// The file system of Windows: the primitives of platform/file.h as Win32
// calls (CreateFileW, ReadFile and WriteFile at an offset, LockFileEx,
// SetFileInformationByHandle), every failure mapped to its catalogue number by
// the table of win32_errors.h.  Names arrive as the bytes the user typed in
// the console's OEM code page and are converted to UTF-16 here, at the edge;
// Windows matches them without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace celljet::platform {

class Win32FileSystem final : public FileSystem {
 public:
  // Opens read-only, sharing the file with every other reader and writer.  A
  // character device but NUL (CON, AUX, COM1, LPT1, ... and "aux.txt" where
  // the system takes it for AUX) is refused with 75 before it is opened: a
  // read of it would wait for a key or a line that never comes.
  OpenResult OpenForReading(const std::string& path) override;
  // A name that reaches the file through a link (a symbolic link, a junction
  // on the way) is followed to the file's final name.  The old file stays
  // open for reading and writing, sharing it with readers and with its
  // removal (which a rename over it is), so that another run or a program
  // that writes it meets a sharing conflict; one that anyone but this run's
  // own text file holds open at all (even a reader that shares everything:
  // the rename at the end could not replace it) is reported held.  A file
  // whose writing is refused (the read-only attribute, access rights, a
  // write-protected disk: 70) is opened for reading.  NUL is a device that
  // is written through; every other character device is never written.
  Inspection Inspect(const std::string& path) override;
  // The old file's access list (settings.h) and its hidden, system and
  // not-indexed attributes.
  bool CarrySettings(File& from, File& to) override;
  // A console event that ends the run (its window closed, a log-off, a
  // shutdown) waits while held (console_events.h).
  void HoldEndings() override;
  void ReleaseEndings() override;
  void Pause(int milliseconds) override;
  EntryKind Kind(const std::string& path) override;
  bool HasEntry(const std::string& path) override;  // a link is not followed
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
