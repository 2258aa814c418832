/*
 * Joins the program's arguments into one command tail, locates the file name at its front and
 * warns of format codes that take no effect. FormCommandTail trims the joined text; FindFileName
 * measures the name by offsets, and FindUnsetFormats starts its walk from the blank those offsets
 * give. No state is kept between calls, and the views in the results point into the caller's text,
 * which must outlive them.
 */
#include "driver/command_tail.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/error_line.h"
#include "core/printable.h"
#include "platform/name_resolution.h"

namespace celljet::driver {
namespace {

bool BeginsWithN(std::string_view arg) { return !arg.empty() && (arg[0] == 'N' || arg[0] == 'n'); }

bool IsBareFormatCode(std::string_view arg) {
  if (arg.empty()) return false;
  const char letter = AsciiUpper(arg[0]);
  if (letter != 'C' && letter != 'F' && letter != 'P') return false;
  // A letter alone passes, since all_of is true for an empty range; CodeIn adds its own length
  // check.
  return std::all_of(arg.begin() + 1, arg.end(), [](char c) { return IsAsciiDigit(c); });
}

}  // namespace

// An argument that still carries its double quotes fails IsBareFormatCode, so it is not wrapped
// twice.
std::string JoinArguments(std::span<const std::string_view> args) {
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    // Index 2 is the third argument (the file name is the first).
    if (i >= 2 && BeginsWithN(args[i - 1]) && IsBareFormatCode(args[i])) {
      joined += '"';
      joined += args[i];
      joined += '"';
    } else {
      joined += args[i];
    }
  }
  return joined;
}

CommandTail FormCommandTail(std::string_view joined, const std::bitset<256>& leadBytes) {
  // A missing character gives npos, the largest value, so min picks the earlier one present, and
  // substr keeps the whole text when there is neither.
  const std::size_t end = std::min(joined.find('\r'), joined.find('\0'));
  std::string_view tail = joined.substr(0, end);
  const std::size_t first = tail.find_first_not_of(' ');
  tail = first == std::string_view::npos ? std::string_view{} : tail.substr(first);
  if (std::count(tail.begin(), tail.end(), '"') % 2 == 0) {
    const std::size_t last = tail.find_last_not_of(" \t");
    tail = last == std::string_view::npos ? std::string_view{} : tail.substr(0, last + 1);
  }

  return {std::string(tail), platform::UpperSingleBytes(tail, leadBytes)};
}

FileNameToken FindFileName(std::string_view tail) {
  using Form = FileNameToken::Form;
  if (tail.empty() || tail[0] != '"') {
    const std::size_t blank = tail.find(' ');
    if (blank == std::string_view::npos) return {Form::kBare, 0, tail.size(), 0};
    return {Form::kNamed, 0, blank, blank};
  }
  // For `"a b" L5` the closing quote is at 4, which gives start 1, length 3 and blank 5.
  const std::size_t close = tail.find('"', 1);
  if (close == std::string_view::npos || close == 1) return {Form::kBad};
  const std::size_t after = close + 1;
  if (after == tail.size()) return {Form::kBare, 1, close - 1, 0};
  if (tail[after] != ' ') return {Form::kBad};
  return {Form::kNamed, 1, close - 1, after};
}

namespace {

bool IsLetter(char c, char upper) { return AsciiUpper(c) == upper; }

// The code inside a word that looks like one, or empty.
std::string_view CodeIn(std::string_view word) {
  constexpr std::string_view kAround = "\\\"'`";
  const std::size_t first = word.find_first_not_of(kAround);
  if (first == std::string_view::npos) return {};
  const std::size_t last = word.find_last_not_of(kAround);
  const std::string_view code = word.substr(first, last - first + 1);
  // For \"C2\" the trimming leaves C2; a lone C is refused here, though JoinArguments would quote
  // it.
  if (code.size() < 2 || !IsBareFormatCode(code)) return {};
  return code;
}

}  // namespace

std::vector<UnsetFormat> FindUnsetFormats(std::string_view typed) {
  std::vector<UnsetFormat> found;
  const FileNameToken name = FindFileName(typed);
  if (name.form != FileNameToken::Form::kNamed) return found;
  const std::size_t end = typed.size();
  std::size_t pos = name.blank + 1;
  const auto wordEnd = [&](std::size_t from) { return std::min(typed.find(' ', from), end); };
  for (;;) {
    while (pos < end && !IsLetter(typed[pos], 'L') && !IsLetter(typed[pos], 'N')) ++pos;
    if (pos >= end) return found;
    const bool number = IsLetter(typed[pos], 'N');
    const std::size_t specStart = pos;
    // Starting one past the letter keeps an L or N inside the width text from being taken for a
    // new specification.
    pos = wordEnd(pos + 1);  // the width text runs to the next blank
    if (!number) continue;
    const std::string_view spec = typed.substr(specStart, pos - specStart);
    while (pos < end && typed[pos] == ' ') ++pos;
    // A double quote that is not the tail's last character opens a format.
    if (pos + 1 < end && typed[pos] == '"') {
      const std::size_t close = typed.find('"', pos + 1);
      if (close == std::string_view::npos) return found;
      pos = close + 1;
      continue;
    }
    // pos stays at the word's start, so in `N10 L25` the word L25, which is no code, is met again
    // as the next specification.
    const std::string_view word = typed.substr(pos, wordEnd(pos) - pos);
    const std::string_view code = CodeIn(word);
    if (!code.empty()) found.push_back({spec, word, code});
  }
}

// The code goes out without Printable because CodeIn lets through only a letter and digits.
std::string UnsetFormatWarnings(std::string_view typed) {
  std::string lines;
  for (const UnsetFormat& unset : FindUnsetFormats(typed)) {
    lines += WarningLine(unset.word, " after " + Printable(unset.spec) +
                                         " sets no format; type the code in double quotes: " +
                                         Printable(unset.spec) + " \"" + std::string(unset.code) + "\"");
  }
  return lines;
}

}  // namespace celljet::driver
