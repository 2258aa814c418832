// LineReader against a short statement of the line rules:
//   - the input ends at the end of the file or before the first 1Ah byte;
//   - a CR ends a line and is dropped, and one LF right after it goes with it;
//   - NUL bytes are dropped;
//   - an LF is kept and does not end the line; the LFs after it are kept, and
//     so is the byte after them, a CR too (it then ends nothing); a NUL
//     there is dropped;
//   - the end of the input ends the last line, which may lack its CR;
//   - a line longer than 32766 characters raises error 5;
// and its survey of the bytes read (an LF without any CR; UTF-8 text) against
// a plain decoder of the bytes before the first 1Ah.
#include <cstddef>
#include <string>
#include <vector>

#include "core/error_catalogue.h"
#include "fuzz/checks/checks.h"
#include "tests/support/raise.h"
#include "input/line_reader.h"
#include "input/text_survey.h"
#include "platform/memory_file_system.h"

namespace celljet::fuzz {
namespace {

constexpr char kNul = 0x00, kLf = 0x0A, kCr = 0x0D, kCtrlZ = 0x1A;

struct Lines {
  std::vector<std::string> lines;
  bool tooLong = false;  // the line after `lines` raises error 5
};

Lines ModelLines(std::string_view file) {
  const std::string_view input = file.substr(0, file.find(kCtrlZ));
  Lines out;
  std::size_t i = 0;
  while (i < input.size()) {
    std::string line;
    bool ended = false;
    while (!ended && i < input.size()) {
      const char c = input[i++];
      if (c == kNul) continue;
      if (c == kCr) {
        if (i < input.size() && input[i] == kLf) ++i;
        ended = true;
      } else if (c == kLf) {
        line += c;
        while (i < input.size() && input[i] == kLf) line += input[i++];
        if (i < input.size()) {
          const char after = input[i++];
          if (after != kNul) line += after;
        }
      } else {
        line += c;
      }
    }
    if (line.size() > input::LineReader::kMaxLine) {
      out.tooLong = true;
      return out;
    }
    out.lines.push_back(std::move(line));
  }
  return out;
}

// A well-formed sequence of two or more bytes and no byte from 80h up outside
// one: each sequence decoded to its code point, which must need its length
// and be no surrogate and at most U+10FFFF; lead bytes from F8h up begin
// no sequence.
bool ModelUtf8(std::string_view input) {
  bool multiByte = false;
  for (std::size_t i = 0; i < input.size();) {
    const auto lead = static_cast<unsigned char>(input[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || input.size() - i < length) return false;
    uint32_t code = lead & (0xFFu >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(input[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3Fu);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    multiByte = true;
    i += length;
  }
  return multiByte;
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "\"";
}

}  // namespace

std::string CheckLineReader(std::span<const uint8_t> data) {
  const std::string_view file(reinterpret_cast<const char*>(data.data()), data.size());
  const Lines expected = ModelLines(file);
  const std::string_view read = file.substr(0, file.find(kCtrlZ));
  const bool lfWithoutCr = read.find(kLf) != std::string_view::npos && read.find(kCr) == std::string_view::npos;
  const bool utf8 = ModelUtf8(read);

  for (const std::size_t blockSize : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                      std::size_t{512}, std::size_t{64 * 1024}}) {
    const std::string where = "block size " + std::to_string(blockSize) + ": ";
    platform::MemoryFileSystem files;
    files.AddFile("IN.TXT", file);
    platform::OpenResult opened = files.OpenForReading("IN.TXT");
    if (!opened.file) return where + "cannot open the file";
    input::LineReader reader(*opened.file, blockSize);
    input::TextSurvey survey;
    reader.SetSurvey(&survey);

    std::size_t n = 0;
    for (;; ++n) {
      // The end-of-input test consumes nothing: asking twice changes nothing.
      const bool atEnd = reader.AtEnd();
      if (n % 2 == 1 && reader.AtEnd() != atEnd) return where + "a second end-of-input test answers differently";
      if (atEnd) break;
      std::string line = "\x01unchanged";
      if (const auto error = test_support::Raised([&] { reader.ReadLine(line); })) {
        if (expected.tooLong && n == expected.lines.size() && error->number == err::kIllegalFunctionCall) {
          if (line != "\x01unchanged") return where + "a line that raises changes the target text";
          break;
        }
        return where + "line " + std::to_string(n + 1) + " raises error " + std::to_string(error->number);
      }
      if (n >= expected.lines.size()) {
        return where + "line " + std::to_string(n + 1) + " " + Quote(line) + " after the last line";
      }
      if (line != expected.lines[n]) {
        return where + "line " + std::to_string(n + 1) + " is " + Quote(line) + ", expected " +
               Quote(expected.lines[n]);
      }
    }
    if (expected.tooLong) {
      if (n != expected.lines.size()) return where + "the over-long line did not raise error 5";
      continue;
    }
    if (n != expected.lines.size()) {
      return where + std::to_string(n) + " lines, expected " + std::to_string(expected.lines.size());
    }
    // At the end the test stays true and a read raises 62 without storing.
    std::string line = "kept";
    const auto pastEnd = test_support::Raised([&] { reader.ReadLine(line); });
    if (!pastEnd) return where + "reading past the end raises nothing";
    if (pastEnd->number != err::kInputPastEnd) {
      return where + "reading past the end raises " + std::to_string(pastEnd->number);
    }
    if (line != "kept") return where + "reading past the end changes the target text";
    if (!reader.AtEnd()) return where + "the end of the input does not last";
    if (survey.LfWithoutCr() != lfWithoutCr) return where + "the survey's LF-without-CR verdict is wrong";
    if (survey.Utf8() != utf8) return where + "the survey's UTF-8 verdict is wrong";
  }
  return {};
}

}  // namespace celljet::fuzz
