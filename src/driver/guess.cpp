#include "driver/guess.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/ascii.h"
#include "core/error_catalogue.h"
#include "core/error_line.h"
#include "core/printable.h"
#include "driver/error_report.h"
#include "input/line_reader.h"
#include "input/text_survey.h"
#include "platform/name_resolution.h"
#include "values/numeric_value.h"

namespace celljet::driver {
namespace {

constexpr int32_t kMostLines = 32768;     // rows 0 to 32767
constexpr std::size_t kPreviewLines = 5;  // lines shown under the ruler, and rows shown as cells
constexpr std::size_t kPreviewWidth = 80;
// Lines the second pass reads from memory up to this many bytes; a longer
// file is opened and read again.
constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

// A number field of width 8 with two decimals gives N8 "F2"; without a fixed count it is N8 alone.
// If a POSIX shell strips the quotes, JoinArguments puts them back, because the code directly
// follows an argument beginning with N.
std::string Spec(const GuessedField& field) {
  std::string spec = (field.number ? "N" : "L") + std::to_string(field.width);
  if (field.number && field.decimals >= 0) spec += " \"F" + std::to_string(field.decimals) + "\"";
  return spec;
}

bool PosixSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(c) ||
         std::string_view("._-+,:@%/=").find(c) != std::string_view::npos;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// One word for sh: as it is, in single quotes, or in $'...' where a control
// character must be written as \xHH.
std::string ShellWord(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), PosixSafe)) return std::string(word);
  const bool control = std::any_of(word.begin(), word.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); });
  if (!control) {
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  std::string quoted = "$'";
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : word) {
    const auto code = static_cast<unsigned char>(c);
    if (IsControl(code)) {
      quoted += "\\x";
      quoted += kHex[code >> 4];
      quoted += kHex[code & 0x0F];
    } else if (c == '\'' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The command tail cuts the name at its first blank unless the tail begins
// with a double quote: then the name runs to the next one.
bool NeedsTailQuotes(std::string_view name) { return name.find(' ') != std::string_view::npos; }

std::string PosixCommand(std::string_view name, const std::string& list) {
  if (name.find('\r') != std::string_view::npos) return {};
  if (!NeedsTailQuotes(name)) {
    // A name that begins with a double quote would open a quoted name: it
    // is given as ./NAME (a relative name) instead.
    std::string shown(name);
    if (!shown.empty() && shown[0] == '"') shown.insert(0, "./");
    return "celljet " + ShellWord(shown) + " " + list;
  }
  if (name.find('"') != std::string_view::npos) return {};
  // The one-argument form: the tail as one word, the name in double quotes.
  return "celljet " + ShellWord("\"" + std::string(name) + "\" " + list);
}

std::string CmdCommand(std::string_view name, const std::string& list) {
  if (name.find_first_of("\"\r") != std::string_view::npos ||
      std::any_of(name.begin(), name.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
    return {};
  if (NeedsTailQuotes(name)) return "celljet \"" + std::string(name) + "\" " + list;
  std::string quoted;
  for (const char c : name) {
    if (std::string_view("&|<>^()%").find(c) != std::string_view::npos) quoted += '^';
    quoted += c;
  }
  return "celljet " + quoted + " " + list;
}

// cmd expands %NAME% inside double quotes too: a quoted name with two
// percent signs may name another file when pasted.
bool CmdMayExpand(std::string_view name, Shell shell) {
  return shell == Shell::kCmd && NeedsTailQuotes(name) && std::count(name.begin(), name.end(), '%') >= 2;
}

// The cells the conversion makes of a line's fields: a label with its text
// (shown without its trailing blanks), a number with its value.
std::string CellsOfLine(std::string_view line, int row, const std::vector<GuessedField>& fields) {
  std::string text;
  for (std::size_t c = 0; c < fields.size(); ++c) {
    const GuessedField& field = fields[c];
    const auto start = static_cast<std::size_t>(field.start);
    const std::string_view cut =
        start >= line.size() ? std::string_view{} : line.substr(start, static_cast<std::size_t>(field.width));
    const std::size_t last = cut.find_last_not_of(' ');
    if (last == std::string_view::npos) continue;  // blank: no cell
    text += "  " + ColumnLetters(static_cast<int>(c)) + std::to_string(row) + " ";
    const std::size_t first = cut.find_first_not_of(' ');
    const bool number = field.number && (IsAsciiDigit(cut[first]) || cut[first] == '-') &&
                        !(cut[first] == '-' && (first + 1 == cut.size() || !IsAsciiDigit(cut[first + 1])));
    if (number) {
      char value[32];
      const double parsed = values::NumericValue(cut);
      text.append(value, std::to_chars(value, value + sizeof value, parsed).ptr);
    } else {
      text += "'" + Printable(cut.substr(0, last + 1)) + "'";
    }
  }
  return text;
}

// The first line's words over a field, when they name it: the first line is
// no row of numbers in the number fields.
std::vector<std::string> ColumnNames(std::string_view firstLine, const std::vector<GuessedField>& fields) {
  std::vector<std::string> names(fields.size());
  for (std::size_t c = 0; c < fields.size(); ++c) {
    const auto start = static_cast<std::size_t>(fields[c].start);
    if (start >= firstLine.size()) continue;
    std::string_view cut = firstLine.substr(start, static_cast<std::size_t>(fields[c].width));
    const std::size_t first = cut.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;
    cut = cut.substr(first, cut.find_last_not_of(' ') - first + 1);
    int decimals = 0;
    if (fields[c].number && IsPlainNumber(cut, decimals)) return {};
    names[c] = std::string(cut.substr(0, 20));
  }
  return names;
}

std::string Report(std::string_view name, int32_t lineCount, const ColumnProposal& proposal,
                   const std::vector<std::string>& preview, Shell shell) {
  const std::vector<GuessedField>& fields = proposal.fields;
  const std::string command = ProposedCommand(name, fields, shell);
  std::string out;
  if (command.empty()) {
    out += "(no command line names this file: rename it, then give it the list " + SpecificationList(fields) + ")\n";
  } else {
    out += command + "\n";
  }
  if (CmdMayExpand(name, shell)) {
    std::string doubled;
    for (const char c : name) doubled += c == '%' ? std::string("%%") : std::string(1, c);
    out += "(cmd expands %NAME% even inside double quotes: where such a variable is set, put the command in a "
           "batch file as celljet \"" +
           doubled + "\" " + SpecificationList(fields) + ")\n";
  }
  out += "\n" + Printable(name) + ": " + std::to_string(lineCount) + (lineCount == 1 ? " line, " : " lines, ") +
         std::to_string(fields.size()) + (fields.size() == 1 ? " field\n" : " fields\n");
  // The column names come from the first line that is no ruling line.
  std::vector<std::string> names;
  for (const std::string& line : preview) {
    if (line.find_first_not_of(' ') == std::string::npos || IsRulingLine(line)) continue;
    names = ColumnNames(line, fields);
    break;
  }
  std::size_t specWidth = 0;
  for (const GuessedField& field : fields) specWidth = std::max(specWidth, Spec(field).size());
  for (std::size_t c = 0; c < fields.size(); ++c) {
    const GuessedField& field = fields[c];
    std::string line = "  " + ColumnLetters(static_cast<int>(c));
    line.resize(std::max<std::size_t>(line.size() + 1, 7), ' ');
    std::string spec = Spec(field);
    spec.resize(specWidth + 2, ' ');
    line += spec + "characters " + std::to_string(field.start + 1) + "-" + std::to_string(field.start + field.width);
    line.resize(std::max<std::size_t>(line.size() + 2, specWidth + 30), ' ');
    std::string kind;
    if (field.number) {
      kind = field.decimals >= 0 ? "number, fixed with " + std::to_string(field.decimals) + " decimals" : "number";
    } else {
      kind = "label";
      if (field.exampleLine != 0 && !field.example.empty()) {
        kind += " (line " + std::to_string(field.exampleLine) + " holds " + Printable(field.example) + ")";
      } else if (field.exampleLine != 0) {
        kind += " (line " + std::to_string(field.exampleLine) + " holds two values here)";
      }
    }
    if (!names.empty() && !names[c].empty()) {
      kind.resize(std::max<std::size_t>(kind.size() + 2, 28), ' ');
      kind += Printable(names[c]);
    }
    out += line + kind + "\n";
  }

  // The ruler: tens above, units, then each field from its first character,
  // its column letters followed by dashes.
  const std::size_t end = static_cast<std::size_t>(fields.back().start + fields.back().width);
  const std::size_t shown = std::min(end, kPreviewWidth);
  std::string tens(shown, ' ');
  std::string units(shown, ' ');
  std::string marks(shown, '-');
  for (std::size_t p = 0; p < shown; ++p) {
    units[p] = static_cast<char>('0' + (p + 1) % 10);
    if ((p + 1) % 10 == 0) tens[p] = static_cast<char>('0' + (p + 1) / 10 % 10);
  }
  for (std::size_t c = 0; c < fields.size(); ++c) {
    const std::string letters = ColumnLetters(static_cast<int>(c));
    for (std::size_t k = 0; k < letters.size(); ++k) {
      const std::size_t p = static_cast<std::size_t>(fields[c].start) + k;
      if (p < shown) marks[p] = letters[k];
    }
  }
  out += "\n";
  if (end > kPreviewWidth) out += "Characters 1-" + std::to_string(kPreviewWidth) + " of " + std::to_string(end) + ":\n";
  tens.erase(tens.find_last_not_of(' ') + 1);
  out += tens + "\n" + units + "\n" + marks + "\n";
  for (const std::string& line : preview) out += Printable(line.substr(0, std::min(line.size(), shown))) + "\n";

  out += "\nCells of the first rows (labels without their trailing blanks):\n";
  for (std::size_t row = 0; row < preview.size(); ++row) {
    const std::string cells = CellsOfLine(preview[row], static_cast<int>(row) + 1, fields);
    out += "  " + std::to_string(row + 1) + (cells.empty() ? "  (no cells)" : cells) + "\n";
  }
  return out;
}

std::string WithLineEnds(std::string text, Shell shell) {
  if (shell != Shell::kCmd) return text;
  std::string lines;
  lines.reserve(text.size() + text.size() / 32);
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return lines;
}

// The text file read through a limit: past kGuessMostBytes a read fails.
class BoundedFile : public platform::File {
 public:
  explicit BoundedFile(platform::File& file) : file_(file) {}
  platform::IoResult Read(std::span<std::byte> into) override {
    if (read_ >= kGuessMostBytes) return {0, err::kIllegalFunctionCall};
    const platform::IoResult got = file_.Read(into.first(std::min<uint64_t>(into.size(), kGuessMostBytes - read_)));
    read_ += got.count;
    return got;
  }
  // The guess only reads; the rest goes to the file as it is.
  platform::IoResult Write(std::span<const std::byte> bytes) override { return file_.Write(bytes); }
  platform::IoResult ReadAt(uint64_t offset, std::span<std::byte> into) override { return file_.ReadAt(offset, into); }
  platform::IoResult WriteAt(uint64_t offset, std::span<const std::byte> bytes) override {
    return file_.WriteAt(offset, bytes);
  }
  int16_t Truncate(uint64_t length) override { return file_.Truncate(length); }
  bool Reserve(uint64_t offset, uint64_t length) override { return file_.Reserve(offset, length); }
  int16_t Sync() override { return file_.Sync(); }
  platform::SizeResult Size() override { return file_.Size(); }
  platform::Status Lock(platform::LockMode mode) override { return file_.Lock(mode); }
  platform::FileId Id() const override { return file_.Id(); }
  int16_t Close() override { return file_.Close(); }

 private:
  platform::File& file_;
  uint64_t read_ = 0;
};

// Reads every line of the text file as a conversion does, handing each to
// `take`; the error line of the first failure, if any.
template <typename Take>
std::optional<std::string> ReadLines(platform::File& file, std::string_view name, input::TextSurvey* bytes,
                                     Take take) {
  BoundedFile bounded(file);
  input::LineReader reader(bounded);
  if (bytes != nullptr) reader.SetSurvey(bytes);
  int32_t lineNumber = 0;
  try {
    for (;;) {
      ++lineNumber;
      if (reader.AtEnd()) break;
      // The conversion's last row is 32767: it stops at the next line.
      if (lineNumber > kMostLines) RaiseError(err::kOverflow);
      take(reader.ReadLine());
    }
  } catch (const RunError& raised) {
    return ErrorLine(std::string(name) + ":" + std::to_string(lineNumber), raised.number);
  }
  return std::nullopt;
}

}  // namespace

bool IsGuessRequest(std::span<const std::string_view> args) { return args.size() == 2 && args[0] == "--guess"; }

std::string SpecificationList(const std::vector<GuessedField>& fields) {
  std::string list;
  for (const GuessedField& field : fields) {
    if (!list.empty()) list += ' ';
    list += Spec(field);
  }
  return list;
}

std::string ProposedCommand(std::string_view name, const std::vector<GuessedField>& fields, Shell shell) {
  const std::string list = SpecificationList(fields);
  return shell == Shell::kCmd ? CmdCommand(name, list) : PosixCommand(name, list);
}

GuessOutcome Guess(platform::FileSystem& files, std::string_view name, Shell shell) {
  GuessOutcome outcome;
  std::string upper(name);
  for (char& c : upper) c = AsciiUpper(c);

  // Found and opened as the conversion finds and opens it.
  const platform::Resolved path = platform::ResolveTextFile(files, name, upper);
  int16_t error = path.error;
  platform::OpenResult text;
  if (error == 0) {
    text = files.OpenForReading(path.path);
    error = text.error;
  }
  if (error != 0) {
    outcome.exitStatus = 1;
    outcome.standardError = ErrorLine(name, error);
    return outcome;
  }

  // The first pass: the survey, the preview, and the lines kept for the
  // second pass while they are few.
  input::TextSurvey bytes;
  ColumnSurvey survey;
  std::vector<std::string> preview;
  std::vector<std::string> kept;
  std::size_t keptBytes = 0;
  bool keptAll = true;
  int32_t longLine = 0;  // the first line of kMaxLine characters
  std::optional<std::string> failure = ReadLines(*text.file, name, &bytes, [&](std::string_view line) {
    if (preview.size() < kPreviewLines) preview.emplace_back(line);
    survey.Add(line);
    if (longLine == 0 && line.size() >= input::LineReader::kMaxLine) longLine = survey.Lines();
    if (keptAll && keptBytes + line.size() <= kKeptBytes) {
      kept.emplace_back(line);
      keptBytes += line.size();
    } else {
      keptAll = false;
      kept.clear();
    }
  });

  outcome.standardError += SurveyWarnings(name, bytes);
  if (failure) {
    outcome.exitStatus = 1;
    outcome.standardError += *failure;
    return outcome;
  }

  // The second pass: the check of the number fields.
  ProposalCheck check(survey.Propose());
  if (keptAll) {
    for (const std::string& line : kept) check.Add(line);
  } else {
    platform::OpenResult again = files.OpenForReading(path.path);
    if (again.error == 0) failure = ReadLines(*again.file, name, nullptr, [&](std::string_view line) { check.Add(line); });
    if (again.error != 0 || failure) {
      outcome.exitStatus = 1;
      outcome.standardError += again.error != 0 ? ErrorLine(name, again.error) : *failure;
      return outcome;
    }
  }
  const ColumnProposal proposal = check.Finish();
  if (proposal.tooManyColumns) {
    outcome.exitStatus = 1;
    outcome.standardError += "celljet: " + Printable(name) + ": " + std::to_string(proposal.foundFields) +
                             " fields, more than the " + std::to_string(kGuessColumns) +
                             " columns of a worksheet hold\n";
    return outcome;
  }
  if (proposal.fields.empty()) {
    outcome.standardOutput = WithLineEnds(
        Printable(name) + ": no fields: " +
            (survey.Lines() == 0 ? std::string("the file holds no line")
                                 : "every one of its " + std::to_string(survey.Lines()) +
                                       (survey.Lines() == 1 ? " line" : " lines") + " is blank") +
            "\n",
        shell);
    return outcome;
  }
  // A label specification that ends the list scans the command tail up to
  // one past the line's length: on a line of kMaxLine characters that passes
  // the cursor's last position, and the conversion stops with error 5.
  if (longLine != 0 && !proposal.fields.back().number) {
    outcome.exitStatus = 1;
    outcome.standardError += ErrorLine(std::string(name) + ":" + std::to_string(longLine), err::kIllegalFunctionCall);
    return outcome;
  }
  outcome.standardOutput = WithLineEnds(Report(name, survey.Lines(), proposal, preview, shell), shell);
  return outcome;
}

}  // namespace celljet::driver
