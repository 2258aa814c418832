// Finding the files the user named.  The command tail arrives upper-cased, as
// the program was written for a file system that ignores case; on a file
// system whose names are case-sensitive the text file and each directory are
// looked up as typed, then upper-cased, then as the one directory entry that
// matches without regard to (ASCII) case; a file to be written is looked up
// under a fixed few spellings (ResolveNewFile).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace celljet::platform {

struct Resolved {
  std::string path;   // the path to open (best guess when error != 0)
  int16_t error = 0;  // catalogue number to raise instead of opening, or 0
};

// The text file.  `typed` is the name as the user typed it, `upper` the same
// text with a-z upper-cased (same length).  '/' separates components; "",
// "." and ".." (and so a leading "/") are kept as they are.  A directory
// component that cannot be found gives 76, the last component 53.
Resolved ResolveTextFile(FileSystem& fs, std::string_view typed, std::string_view upper);

// A file to be written, such as the worksheet (its name is the driver's
// business): `typed`/`upper` as for the text file.  Directories resolve as
// for the text file (missing: 76).  The file reuses the first of these
// spellings of the last component that is an entry of the directory (of any
// kind, a dangling link included): the part before its last period
// upper-cased, as typed, lower-cased, each with the part from that period on
// upper-cased, then lower-cased ("Sales.WK1": SALES.WK1, SALES.wk1,
// Sales.WK1, Sales.wk1, sales.WK1, sales.wk1).  Each is one look-up, never a
// listing of the directory, so its cost is the same in a directory of any
// size; an entry spelt otherwise (Sales.Wk1) is not reused.  When none
// exists the file is the upper-cased last component, to be created.
Resolved ResolveNewFile(FileSystem& fs, std::string_view typed, std::string_view upper);

// On a file system that matches names itself (FileSystem::MatchesNamesItself)
// both take the name as it stands: the text file as typed, a file to be
// written upper-cased, as DOS named it.

// How the system the program runs on writes names.  Each system's main
// fills this in from its own calls; the rules that use it are portable.
struct NameRules {
  // The characters that end a path component ('/'; on Windows also '\').
  std::string_view separators = "/";
  // A drive's colon ends the first component too ("C:REPORT.TXT").
  bool driveColon = false;
  // The bytes that begin a two-byte character of the code page names are
  // in (Windows' double-byte code pages, such as 932); the byte after such
  // a lead byte is never a separator, a period or a letter of its own.
  std::bitset<256> leadBytes;
  // The long form of an existing file's name (Windows' 8.3 short names:
  // MY_F~QBX.TXT is "My file.txt"), in the code page of the names; empty when
  // the system has none, or none that the code page can spell.
  std::string (*longName)(const std::string& path) = nullptr;
};

// The rules of POSIX systems: '/' alone.
inline NameRules PosixNameRules() { return {}; }
// The rules of Windows: '/', '\' and a drive's colon, with the lead bytes
// and the long-name lookup of the running system.
inline NameRules WindowsNameRules(const std::bitset<256>& leadBytes = {},
                                  std::string (*longName)(const std::string&) = nullptr) {
  return {"/\\", true, leadBytes, longName};
}

// Where the last component of `name` starts.
std::size_t LastComponentStart(std::string_view name, const NameRules& rules);

// The length of the worksheet's base name within `name`: up to the last
// period of the name's last component, the whole name when that component
// holds no period or its only one is its first character (".TXT"), so that a
// period in a folder's name (john.smith/report) never cuts the name.
std::size_t BaseNameLength(std::string_view name, const NameRules& rules);

// The worksheet's base name for the text file's name as typed and
// upper-cased (`upper` as FormCommandTail makes it: the same length, a to z
// upper-cased outside two-byte characters): the name up to the cut
// BaseNameLength finds.  Where the system knows a long form of the file's
// last component (`rules.longName`), the base is cut from that instead, with
// the folders as typed, so that a short name writes the long name's
// worksheet.  The upper-cased base is the typed one upper-cased the same way.
struct BaseName {
  std::string typed;
  std::string upper;
};
BaseName WorksheetBaseName(std::string_view typed, std::string_view upper, const NameRules& rules);

// a to z upper-cased, except the second byte of a two-byte character.
std::string UpperSingleBytes(std::string_view text, const std::bitset<256>& leadBytes);

// ASCII case-insensitive equality.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace celljet::platform
