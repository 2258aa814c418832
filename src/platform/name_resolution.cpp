#include "platform/name_resolution.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/ascii.h"
#include "core/error_catalogue.h"

namespace celljet::platform {

namespace {

// The components of a '/'-separated path; a leading "/" gives an empty first
// component.
std::vector<std::string_view> Split(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

bool KeptAsTyped(std::string_view component) {
  return component.empty() || component == "." || component == "..";
}

// Builds the resolved path one component at a time.
class PathBuilder {
 public:
  // The directory the next component is looked up in ("" = current).
  std::string Directory() const {
    if (count_ == 0) return {};
    return path_.empty() ? std::string("/") : path_;
  }
  std::string With(std::string_view component) const {
    std::string next = path_;
    if (count_ != 0) next += '/';
    next += component;
    return next;
  }
  void Add(std::string_view component) {
    path_ = With(component);
    ++count_;
  }

 private:
  std::string path_;
  std::size_t count_ = 0;
};

// The unique entry of `directory` equal to `name` without regard to case.
std::optional<std::string> UniqueMatch(FileSystem& fs, const std::string& directory, std::string_view name) {
  std::optional<std::string> found;
  for (auto& entry : fs.List(directory)) {
    if (!EqualIgnoringCase(entry, name)) continue;
    if (found) return std::nullopt;  // ambiguous
    found = std::move(entry);
  }
  return found;
}

// Looks a component up as typed, upper-cased, then by a unique match without
// regard to case; `wanted` tells whether a found entry will do.
template <typename Accept>
std::optional<std::string> FindComponent(FileSystem& fs, const PathBuilder& at, std::string_view typed,
                                         std::string_view upper, Accept wanted) {
  if (wanted(fs.Kind(at.With(typed)))) return std::string(typed);
  if (upper != typed && wanted(fs.Kind(at.With(upper)))) return std::string(upper);
  if (auto match = UniqueMatch(fs, at.Directory(), typed)) {
    if (wanted(fs.Kind(at.With(*match)))) return match;
  }
  return std::nullopt;
}

bool IsDirectory(EntryKind kind) { return kind == EntryKind::kDirectory; }
bool Exists(EntryKind kind) { return kind != EntryKind::kMissing; }

// Resolves every component but the last; returns false (with `out` set to
// the error and a best-guess path) when a directory is missing.
bool ResolveDirectories(FileSystem& fs, const std::vector<std::string_view>& typed,
                        const std::vector<std::string_view>& upper, PathBuilder& at, Resolved& out) {
  for (std::size_t i = 0; i + 1 < typed.size(); ++i) {
    if (KeptAsTyped(typed[i])) {
      at.Add(typed[i]);
      continue;
    }
    auto found = FindComponent(fs, at, typed[i], upper[i], IsDirectory);
    if (!found) {
      std::string rest;
      for (std::size_t j = i; j < typed.size(); ++j) {
        rest += typed[j];
        if (j + 1 < typed.size()) rest += '/';
      }
      out = {at.With(rest), err::kPathNotFound};
      return false;
    }
    at.Add(*found);
  }
  return true;
}

// A name the system cannot take: a component longer than NAME_MAX or a path
// of PATH_MAX bytes or more.
bool TooLong(std::string_view path, const std::vector<std::string_view>& parts) {
  constexpr std::size_t kNameMax = 255;
  constexpr std::size_t kPathMax = 4096;
  if (path.size() >= kPathMax) return true;
  for (const std::string_view part : parts) {
    if (part.size() > kNameMax) return true;
  }
  return false;
}

// The spellings an existing file to be written is looked for under, in
// turn: the name up to its last period upper-cased, as typed, lower-cased,
// each with the rest (the extension) upper-cased, then lower-cased; a
// spelling that repeats an earlier one is left out.  Each is one look-up of
// its own, so the cost does not grow with the directory.
std::vector<std::string> Spellings(std::string_view typed, std::string_view upper) {
  const auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  const std::size_t dot = typed.rfind('.');
  const std::size_t cut = dot == std::string_view::npos ? typed.size() : dot;
  const std::string bases[] = {std::string(upper.substr(0, cut)), std::string(typed.substr(0, cut)),
                               lower(typed.substr(0, cut))};
  const std::string extensions[] = {std::string(upper.substr(cut)), lower(typed.substr(cut))};
  std::vector<std::string> names;
  names.reserve(6);
  for (const std::string& base : bases) {
    for (const std::string& extension : extensions) {
      std::string name = base + extension;
      bool repeated = false;
      for (const std::string& earlier : names) repeated = repeated || earlier == name;
      if (!repeated) names.push_back(std::move(name));
    }
  }
  return names;
}

}  // namespace

namespace {

bool IsDriveLetter(char c) { return AsciiUpper(c) >= 'A' && AsciiUpper(c) <= 'Z'; }

}  // namespace

std::size_t LastComponentStart(std::string_view name, const NameRules& rules) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (rules.leadBytes[c] && i + 1 < name.size()) {
      ++i;  // the trail byte is part of the character
    } else if (rules.separators.find(static_cast<char>(c)) != std::string_view::npos) {
      start = i + 1;
    } else if (rules.driveColon && c == ':' && i == 1 && IsDriveLetter(name[0])) {
      start = 2;
    }
  }
  return start;
}

std::size_t BaseNameLength(std::string_view name, const NameRules& rules) {
  const std::size_t start = LastComponentStart(name, rules);
  std::size_t period = std::string_view::npos;
  for (std::size_t i = start; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (rules.leadBytes[c] && i + 1 < name.size()) {
      ++i;
    } else if (c == '.') {
      period = i;
    }
  }
  return period == std::string_view::npos || period == start ? name.size() : period;
}

std::string UpperSingleBytes(std::string_view text, const std::bitset<256>& leadBytes) {
  std::string upper(text);
  for (std::size_t i = 0; i < upper.size(); ++i) {
    const auto c = static_cast<unsigned char>(upper[i]);
    if (leadBytes[c]) {
      ++i;
    } else {
      upper[i] = AsciiUpper(upper[i]);
    }
  }
  return upper;
}

BaseName WorksheetBaseName(std::string_view typed, std::string_view upper, const NameRules& rules) {
  if (rules.longName != nullptr) {
    const std::size_t start = LastComponentStart(typed, rules);
    const std::string longPath = rules.longName(std::string(typed));
    const std::string_view longLast = std::string_view(longPath).substr(LastComponentStart(longPath, rules));
    if (!longLast.empty() && !EqualIgnoringCase(longLast, typed.substr(start))) {
      std::string full = std::string(typed.substr(0, start)) + std::string(longLast);
      full.resize(BaseNameLength(full, rules));
      std::string shout = UpperSingleBytes(full, rules.leadBytes);
      return {std::move(full), std::move(shout)};
    }
  }
  const std::size_t cut = BaseNameLength(typed, rules);
  return {std::string(typed.substr(0, cut)), std::string(upper.substr(0, std::min(cut, upper.size())))};
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

namespace {

// A name split into its components (as typed and upper-cased) with its
// directories resolved into `at`.
struct Walk {
  std::vector<std::string_view> typed;
  std::vector<std::string_view> upper;
  PathBuilder at;
};

// False, with `out` the result to give, when the name is too long or one of
// its directories is missing.
bool WalkToLast(FileSystem& fs, std::string_view typed, std::string_view upper, Walk& walk, Resolved& out) {
  walk.typed = Split(typed);
  walk.upper = Split(upper.size() == typed.size() ? upper : typed);
  if (TooLong(typed, walk.typed)) {
    out = {std::string(typed), err::kBadFileName};
    return false;
  }
  return ResolveDirectories(fs, walk.typed, walk.upper, walk.at, out);
}

}  // namespace

Resolved ResolveTextFile(FileSystem& fs, std::string_view typed, std::string_view upper) {
  if (fs.MatchesNamesItself()) return {std::string(typed), 0};
  Walk walk;
  Resolved out;
  if (!WalkToLast(fs, typed, upper, walk, out)) return out;
  const std::string_view last = walk.typed.back();
  if (KeptAsTyped(last)) return {walk.at.With(last), 0};
  if (auto found = FindComponent(fs, walk.at, last, walk.upper.back(), Exists)) return {walk.at.With(*found), 0};
  return {walk.at.With(last), err::kFileNotFound};
}

Resolved ResolveNewFile(FileSystem& fs, std::string_view typed, std::string_view upper) {
  if (fs.MatchesNamesItself()) return {std::string(upper.size() == typed.size() ? upper : typed), 0};
  Walk walk;
  Resolved out;
  if (!WalkToLast(fs, typed, upper, walk, out)) return out;
  const std::string_view upperName = walk.upper.back();
  for (const std::string& name : Spellings(walk.typed.back(), upperName)) {
    if (fs.HasEntry(walk.at.With(name))) return {walk.at.With(name), 0};
  }
  return {walk.at.With(upperName), 0};
}

}  // namespace celljet::platform
