// celljet --guess on any text.  Whatever the bytes, the guess ends with a
// proposal, a "no fields" line or an error line; what it prints holds no
// control character but its own line ends; and a proposal, converted, keeps
// every character: each label cell holds its field's text, each number cell
// a plain number that gives back its field's text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/virtual_console.h"
#include "driver/column_guess.h"
#include "driver/guess.h"
#include "driver/program.h"
#include "fuzz/checks/checks.h"
#include "input/line_reader.h"
#include "platform/memory_file_system.h"
#include "tools/wk1_decode.h"
#include "values/numeric_value.h"

namespace celljet::fuzz {
namespace {

// Any control character but LF (and CR right before it, for cmd).
std::optional<std::size_t> StrayControl(std::string_view text, bool crlf) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') continue;
    if (crlf && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c < 0x20 || c == 0x7F) return i;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return i;
  }
  return std::nullopt;
}

}  // namespace

std::string CheckGuess(std::span<const uint8_t> data) {
  // The first byte picks the shell, the rest is the text file.
  const bool cmd = !data.empty() && (data[0] & 1) != 0;
  const std::string text(data.begin() + (data.empty() ? 0 : 1), data.end());
  platform::MemoryFileSystem files;
  files.AddFile("T.TXT", text);
  const driver::GuessOutcome guess = driver::Guess(files, "T.TXT", cmd ? driver::Shell::kCmd : driver::Shell::kPosix);
  if (guess.exitStatus != 0 && guess.exitStatus != 1) return "exit status " + std::to_string(guess.exitStatus);
  if (const auto at = StrayControl(guess.standardOutput, cmd)) return "control character in the output at " + std::to_string(*at);
  if (const auto at = StrayControl(guess.standardError, false)) return "control character on standard error at " + std::to_string(*at);
  if (guess.exitStatus != 0) {
    if (!guess.standardOutput.empty()) return "output after an error";
    if (guess.standardError.rfind("celljet: ") == std::string::npos) return "no error line";
    return {};
  }
  const std::string& out = guess.standardOutput;
  const std::string prefix = "celljet T.TXT ";
  if (out.rfind(prefix, 0) != 0) {
    if (out.find("T.TXT: no fields: ") == 0) return {};
    return "neither a proposal nor no fields: " + out.substr(0, 80);
  }
  const std::string list = out.substr(prefix.size(), out.find(cmd ? "\r\n" : "\n") - prefix.size());

  // The conversion with the list, and its cells against the fields.
  console::VirtualConsole screen;
  driver::Outcome outcome;
  {
    driver::Program program({files, screen, nullptr});
    outcome = program.Run("T.TXT " + list);
  }
  if (outcome.exitStatus != 0) return "the proposal " + list + " fails: " + outcome.standardError;
  const auto sheetBytes = files.Contents("T.WK1");
  if (!sheetBytes) return "no worksheet";
  const tools::Wk1Sheet sheet = tools::DecodeWk1(std::vector<uint8_t>(sheetBytes->begin(), sheetBytes->end()));
  if (!sheet.error.empty()) return "worksheet broken: " + sheet.error;

  // The fields of the list.
  std::vector<std::pair<int, int>> fields;  // start, width
  int at = 0;
  for (std::size_t i = 0; i < list.size();) {
    const char kind = list[i];
    std::size_t j = i + 1;
    while (j < list.size() && list[j] != ' ') ++j;
    if (kind == 'L' || kind == 'N') {
      const int width = std::stoi(list.substr(i + 1, j - i - 1));
      fields.emplace_back(at, width);
      at += width;
    }
    i = j + 1;
  }
  // The lines as the conversion read them.
  std::vector<std::string> lines;
  {
    platform::OpenResult opened = files.OpenForReading("T.TXT");
    if (opened.error != 0) return "the text file cannot be opened again";
    input::LineReader reader(*opened.file);
    while (!reader.AtEnd()) lines.emplace_back(reader.ReadLine());
  }
  const auto trimmed = [](std::string_view t) {
    const std::size_t first = t.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::string_view{};
    return t.substr(first, t.find_last_not_of(' ') - first + 1);
  };
  for (const tools::Wk1Cell& cell : sheet.cells) {
    if (cell.column < 0 || static_cast<std::size_t>(cell.column) >= fields.size()) return "a cell beyond the fields";
    if (cell.row < 0 || static_cast<std::size_t>(cell.row) >= lines.size()) return "a cell beyond the lines";
    const auto [start, width] = fields[static_cast<std::size_t>(cell.column)];
    const std::string& line = lines[static_cast<std::size_t>(cell.row)];
    const std::string_view field =
        static_cast<std::size_t>(start) >= line.size()
            ? std::string_view{}
            : std::string_view(line).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(width));
    const std::string where = " in row " + std::to_string(cell.row + 1) + " column " + std::to_string(cell.column + 1);
    if (cell.kind == tools::Wk1Cell::kLabel) {
      if (trimmed(cell.text) != trimmed(field)) return "a label that is not its field's text" + where;
    } else {
      int decimals = 0;
      if (!driver::IsPlainNumber(trimmed(field), decimals) || values::NumericValue(field) != cell.value)
        return "a number cell that does not give back its field" + where;
    }
  }
  return {};
}

}  // namespace celljet::fuzz
