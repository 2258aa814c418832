// The command tail, quoted names included: forming the tail, finding the
// file's name, the base name's cut by each system's rules, the words that
// set no format, and the standard-error lines made of them.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <bitset>
#include <string>
#include <string_view>

#include "core/error_line.h"
#include "driver/command_tail.h"
#include "fuzz/checks/checks.h"
#include "platform/name_resolution.h"

namespace celljet::fuzz {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The code point of the well-formed UTF-8 sequence at `at` and its length,
// or a length of 0 (RFC 3629: no overlong forms, surrogates or values above
// U+10FFFF).
std::pair<uint32_t, std::size_t> Utf8At(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return {0, 0};
  uint32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[at + i]);
    if ((c & 0xC0) != 0x80) return {0, 0};
    code = (code << 6) | (c & 0x3F);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {code, length};
}

// A line for a person: ends with its one LF, and holds no C0 control or DEL
// before it, and no C1 control in UTF-8 (U+0080-U+009F).
bool IsSafeLine(std::string_view line) {
  if (line.empty() || line.back() != '\n') return false;
  line.remove_suffix(1);
  for (std::size_t i = 0; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (IsControl(c)) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    const auto [code, length] = Utf8At(line, i);
    if (length == 0) {
      // A byte of a code page, which no terminal that decodes UTF-8 acts on.
      ++i;
      continue;
    }
    if (code <= 0x9F) return false;
    i += length;
  }
  return true;
}

bool Within(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

std::bitset<256> ShiftJisLeadBytes() {
  std::bitset<256> lead;
  for (int b = 0x81; b <= 0x9F; ++b) lead.set(static_cast<std::size_t>(b));
  for (int b = 0xE0; b <= 0xFC; ++b) lead.set(static_cast<std::size_t>(b));
  return lead;
}

// The cut must stand on a period of the last component that is not its first
// character, or be the whole name.
std::string CheckCut(std::string_view name, const platform::NameRules& rules, const char* which) {
  const std::size_t cut = platform::BaseNameLength(name, rules);
  if (cut > name.size()) return std::string(which) + ": cut beyond the name";
  if (cut == name.size()) return {};
  if (name[cut] != '.') return std::string(which) + ": cut not at a period";
  const std::size_t start = platform::LastComponentStart(name, rules);
  if (cut <= start) return std::string(which) + ": cut outside the last component";
  const std::string_view after = name.substr(cut + 1);
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (rules.leadBytes[static_cast<unsigned char>(after[i])]) {
      ++i;
      continue;
    }
    if (after[i] == '.') return std::string(which) + ": a later period in the last component";
    if (rules.separators.find(after[i]) != std::string_view::npos) return std::string(which) + ": a separator after the cut";
  }
  return {};
}

}  // namespace

std::string CheckCommandTail(std::span<const uint8_t> data) {
  // The first byte picks the code page: odd, Shift-JIS's lead bytes.
  const bool dbcs = !data.empty() && (data[0] & 1) != 0;
  if (!data.empty()) data = data.subspan(1);
  const std::bitset<256> lead = dbcs ? ShiftJisLeadBytes() : std::bitset<256>{};
  const std::string joined(data.begin(), data.end());

  const driver::CommandTail tail = driver::FormCommandTail(joined, lead);
  const std::string& typed = tail.typed;
  if (tail.upper.size() != typed.size()) return "the upper-cased tail has another length";
  if (typed.find('\r') != std::string::npos || typed.find('\0') != std::string::npos) return "a CR or NUL in the tail";
  if (!typed.empty() && typed[0] == ' ') return "a leading blank in the tail";
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const char c = typed[i];
    const char u = tail.upper[i];
    if (lead[static_cast<unsigned char>(c)] && i + 1 < typed.size()) {
      if (u != c || tail.upper[i + 1] != typed[i + 1]) return "a two-byte character changed";
      ++i;
      continue;
    }
    const char want = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (u != want) return "a byte upper-cased wrongly";
  }

  const driver::FileNameToken name = driver::FindFileName(typed);
  using Form = driver::FileNameToken::Form;
  if (name.form != Form::kBad) {
    if (name.start + name.length > typed.size()) return "the name runs past the tail";
    const std::string_view token = std::string_view(typed).substr(name.start, name.length);
    const bool quoted = !typed.empty() && typed[0] == '"';
    if (quoted && (name.start != 1 || token.find('"') != std::string_view::npos || token.empty())) {
      return "a quoted name holds a quote or is empty";
    }
    if (!quoted && token.find(' ') != std::string_view::npos) return "a bare name holds a blank";
    if (name.form == Form::kNamed && (name.blank >= typed.size() || typed[name.blank] != ' ')) {
      return "no blank after the name";
    }
    for (const auto& [rules, which] : {std::pair{platform::PosixNameRules(), "POSIX"},
                                       std::pair{platform::WindowsNameRules(lead), "Windows"}}) {
      if (std::string problem = CheckCut(token, rules, which); !problem.empty()) return problem;
      const platform::BaseName base =
          platform::WorksheetBaseName(token, std::string_view(tail.upper).substr(name.start, name.length), rules);
      if (base.typed.size() != base.upper.size()) return std::string(which) + ": base names of other lengths";
    }
    // The error line about the name is one safe line.
    if (!IsSafeLine(ErrorLine(token, 53))) return "the error line lets a control character through";
  }

  for (const driver::UnsetFormat& unset : driver::FindUnsetFormats(typed)) {
    if (!Within(unset.spec, typed) || !Within(unset.word, typed) || !Within(unset.code, unset.word)) {
      return "an unset format outside the tail";
    }
    if (unset.spec.empty() || (unset.spec[0] != 'N' && unset.spec[0] != 'n')) return "no number specification";
    if (unset.code.size() < 2) return "a code of less than two characters";
    if (unset.word.find(' ') != std::string_view::npos) return "a word with a blank";
  }
  const std::string warnings = driver::UnsetFormatWarnings(typed);
  for (std::size_t at = 0; at < warnings.size();) {
    const std::size_t end = warnings.find('\n', at);
    if (end == std::string::npos) return "a warning without its line end";
    const std::string_view line = std::string_view(warnings).substr(at, end + 1 - at);
    if (!line.starts_with("celljet: warning: ") || !IsSafeLine(line)) return "an unsafe warning line";
    at = end + 1;
  }
  return {};
}

}  // namespace celljet::fuzz
