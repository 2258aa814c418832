#include "driver/command_tail.h"

#include <algorithm>

#include "core/ascii.h"
#include "platform/name_resolution.h"

namespace celljet::driver {
namespace {

bool BeginsWithN(std::string_view arg) { return !arg.empty() && (arg[0] == 'N' || arg[0] == 'n'); }

bool IsBareFormatCode(std::string_view arg) {
  if (arg.empty()) return false;
  const char letter = AsciiUpper(arg[0]);
  if (letter != 'C' && letter != 'F' && letter != 'P') return false;
  return std::all_of(arg.begin() + 1, arg.end(), [](char c) { return IsAsciiDigit(c); });
}

}  // namespace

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
  const std::size_t close = tail.find('"', 1);
  if (close == std::string_view::npos || close == 1) return {Form::kBad};
  const std::size_t after = close + 1;
  if (after == tail.size()) return {Form::kBare, 1, close - 1, 0};
  if (tail[after] != ' ') return {Form::kBad};
  return {Form::kNamed, 1, close - 1, after};
}

}  // namespace celljet::driver
