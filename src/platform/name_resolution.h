// Finding the files the user named.  The command tail arrives upper-cased, as
// the program was written for a file system that ignores case; on a file
// system whose names are case-sensitive every path component is looked up as
// typed, then upper-cased, then as the one directory entry that matches it
// without regard to (ASCII) case.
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
// for the text file (missing: 76); the file reuses an existing entry equal to
// the upper-cased last component without regard to case (the upper-cased
// spelling first), otherwise it is the upper-cased last component, to be
// created.
Resolved ResolveNewFile(FileSystem& fs, std::string_view typed, std::string_view upper);

// On a file system that matches names itself (FileSystem::MatchesNamesItself)
// both take the name as it stands: the text file as typed, a file to be
// written upper-cased, as DOS named it.

// ASCII case-insensitive equality.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace celljet::platform
