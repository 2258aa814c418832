// Texts shown to a person: names, labels and lines as the program's own
// output holds them, and the column letters a worksheet names its columns by.
//
// A file name, a line of a text file or a label may hold any byte.  Shown as
// it stands, such a text could drive the reader's terminal: ESC starts a
// control sequence (clear the screen, set the title, OSC 52 sets the
// clipboard), and in UTF-8 the two bytes C2 9B are CSI too.  Printable shows
// every control character as "\xHH" instead:
//   - C0 (00-1F) and DEL (7F);
//   - C1 (U+0080-U+009F), written in UTF-8 as C2 80-C2 9F: both bytes of the
//     pair.
// Every other byte is kept, so UTF-8 text and the letters of a DOS or
// Windows code page show as the terminal shows them.  A byte 80-9F that is
// no part of a UTF-8 sequence is such a letter (in code page 437 80h is
// "\u00c7", 81h "\u00fc"; in 932 a lead byte), which a terminal that decodes
// UTF-8, and the Windows console, show and never act on.  A backslash is kept
// as it is: Windows paths are full of them, and no terminal acts on one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace celljet {

namespace printable_detail {

inline void AppendEscaped(std::string& out, unsigned char code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[code >> 4];
  out += kHex[code & 0x0F];
}

// The length of the well-formed UTF-8 sequence at `text[at]` (a lead byte
// C2-F4), or 0 when there is none.
inline std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = byte(at + i);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

}  // namespace printable_detail

// `text` with its control characters shown as "\xHH" (see above).
inline std::string Printable(std::string_view text) {
  using printable_detail::AppendEscaped;
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto code = static_cast<unsigned char>(text[i]);
    if (code < 0x20 || code == 0x7F) {
      AppendEscaped(shown, code);
      ++i;
      continue;
    }
    if (code < 0x80) {
      shown += static_cast<char>(code);
      ++i;
      continue;
    }
    const std::size_t length = printable_detail::Utf8SequenceAt(text, i);
    if (length == 0) {
      // A byte of a code page, not UTF-8: kept.
      shown += static_cast<char>(code);
      ++i;
      continue;
    }
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (code == 0xC2 && second <= 0x9F) {
      AppendEscaped(shown, code);
      AppendEscaped(shown, second);
    } else {
      shown.append(text, i, length);
    }
    i += length;
  }
  return shown;
}

// The worksheet's name for the 0-based `column`: A..Z, AA..AZ, ..., as far
// as an int reaches.
inline std::string ColumnLetters(int column) {
  std::string name;
  for (long long c = static_cast<long long>(column) + 1; c > 0; c = (c - 1) / 26) {
    name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
  }
  return name;
}

}  // namespace celljet
