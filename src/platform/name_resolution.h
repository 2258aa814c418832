// Finding the files the user named.  The command tail arrives upper-cased, as
// the program was written for a file system that ignores case; on a file
// system whose names are case-sensitive the text file and each directory are
// looked up as typed, then upper-cased, then as the one directory entry that
// matches without regard to (ASCII) case; a file to be written is looked up
// under a fixed few spellings (ResolveNewFile).
#pragma once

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

// ASCII case-insensitive equality.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace celljet::platform
