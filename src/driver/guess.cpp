/*
 * Reads a text file once and answers with a celljet command whose specification list fits it,
 * followed by a report that lets the user check the list. Guess finds and opens the file, gives
 * each line to the column survey and keeps the first few as a preview, then passes the proposal
 * and the preview to Report. Command and field table both take their specifications from Spec, so
 * they agree. A failure to open or read the file, or too many fields, gives exit status 1 and a
 * standard-error text instead of a report.
 */
#include "driver/guess.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/ascii.h"
#include "core/error_catalogue.h"
#include "input/line_reader.h"
#include "input/text_survey.h"
#include "platform/name_resolution.h"
#include "values/numeric_value.h"

namespace celljet::driver {
namespace {

constexpr int32_t kMostLines = 32768;     // rows 0 to 32767
constexpr std::size_t kPreviewLines = 5;  // lines shown under the ruler, and rows shown as cells
constexpr std::size_t kPreviewWidth = 80;

// A name or a line on one line of output: control characters become "?".
std::string Printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, fall below 0x20
    // and turn into "?".
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7F) c = '?';
  }
  return shown;
}

// Takes a 0-based column. The letters have no zero digit, hence the c - 1 in both the remainder
// and the quotient: 25 gives Z, while 26 starts at c = 27, gives A, goes on with c = 1 and gives A
// again, so AA.
std::string ColumnLetters(int column) {
  std::string name;
  for (int c = column + 1; c > 0; c = (c - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
  return name;
}

std::string ErrorLine(std::string_view place, int16_t number) {
  return "celljet: " + Printable(place) + ": " + std::string(ErrorMessage(number)) + " (error " +
         std::to_string(number) + ")\n";
}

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

// For cmd each special character gets a caret and no quotes are added. For a POSIX shell a name of
// plain characters stays as it is; any other, the empty one included, goes in single quotes, where
// a quote inside closes the text, follows escaped and opens it again: it's becomes 'it'\''s'.
std::string QuotedName(std::string_view name, Shell shell) {
  std::string quoted;
  if (shell == Shell::kCmd) {
    for (const char c : name) {
      if (std::string_view("&|<>^").find(c) != std::string_view::npos) quoted += '^';
      quoted += c;
    }
    return quoted;
  }
  if (!name.empty() && std::all_of(name.begin(), name.end(), PosixSafe)) return std::string(name);
  quoted = "'";
  for (const char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The cells the conversion makes of a line's fields: a label with its text
// (shown without its trailing blanks), a number with its value.
std::string CellsOfLine(std::string_view line, int row, const std::vector<GuessedField>& fields) {
  std::string text;
  for (std::size_t c = 0; c < fields.size(); ++c) {
    const GuessedField& field = fields[c];
    const auto start = static_cast<std::size_t>(field.start);
    // A short line may end before the field begins, and substr throws for a start past the end.
    const std::string_view cut =
        start >= line.size() ? std::string_view{} : line.substr(start, static_cast<std::size_t>(field.width));
    const std::size_t last = cut.find_last_not_of(' ');
    if (last == std::string_view::npos) continue;  // blank: no cell
    text += "  " + ColumnLetters(static_cast<int>(c)) + std::to_string(row) + " ";
    if (field.number) {
      // to_chars writes the shortest text that reads back as the same double, at most 24
      // characters, so the buffer suffices and the result needs no error check.
      char value[32];
      const double number = values::NumericValue(cut);
      text.append(value, std::to_chars(value, value + sizeof value, number).ptr);
    } else {
      text += "'" + Printable(cut.substr(0, last + 1)) + "'";
    }
  }
  return text;
}

// Needs at least one field, since the ruler's length comes from fields.back(); Guess returns
// earlier when there is none.
std::string Report(std::string_view name, const ColumnSurvey& survey, const ColumnProposal& proposal,
                   const std::vector<std::string>& preview, Shell shell) {
  const std::vector<GuessedField>& fields = proposal.fields;
  std::string out = ProposedCommand(name, fields, shell) + "\n";
  if (name.find(' ') != std::string_view::npos)
    out += "(celljet ends the file name at its first blank: give the file a name without blanks first)\n";
  out += "\n" + Printable(name) + ": " + std::to_string(survey.Lines()) +
         (survey.Lines() == 1 ? " line, " : " lines, ") + std::to_string(fields.size()) +
         (fields.size() == 1 ? " field\n" : " fields\n");
  std::size_t specWidth = 0;
  for (const GuessedField& field : fields) specWidth = std::max(specWidth, Spec(field).size());
  for (std::size_t c = 0; c < fields.size(); ++c) {
    const GuessedField& field = fields[c];
    std::string line = "  " + ColumnLetters(static_cast<int>(c));
    // Two blanks and at most two letters (column 255 is IV) fit in 7, so this only pads and never
    // cuts.
    line.resize(7, ' ');
    std::string spec = Spec(field);
    spec.resize(specWidth + 2, ' ');
    line += spec + "characters " + std::to_string(field.start + 1) + "-" + std::to_string(field.start + field.width);
    // The text before the range is specWidth + 20 long, so ranges of up to 8 characters leave the
    // descriptions aligned at specWidth + 30. A longer one, such as 1001-1010, pushes its own
    // description right but keeps two blanks before it.
    line.resize(std::max<std::size_t>(line.size() + 2, specWidth + 30), ' ');
    if (field.number) {
      line += field.decimals >= 0 ? "number, fixed with " + std::to_string(field.decimals) + " decimals" : "number";
    } else {
      line += "label";
      if (field.exampleLine != 0 && !field.example.empty()) {
        line += " (line " + std::to_string(field.exampleLine) + " holds " + Printable(field.example) + ")";
      } else if (field.exampleLine != 0) {
        line += " (line " + std::to_string(field.exampleLine) + " holds two values here)";
      }
    }
    out += line + "\n";
  }

  // The ruler: tens above, units, then each field from its first character,
  // its column letters followed by dashes.
  const std::size_t end = static_cast<std::size_t>(fields.back().start + fields.back().width);
  const std::size_t shown = std::min(end, kPreviewWidth);
  std::string tens(shown, ' ');
  std::string units(shown, ' ');
  std::string marks(shown, '-');
  for (std::size_t p = 0; p < shown; ++p) {
    // Positions are 0-based and the ruler 1-based: p = 9 shows unit 0 with a 1 above it.
    units[p] = static_cast<char>('0' + (p + 1) % 10);
    if ((p + 1) % 10 == 0) tens[p] = static_cast<char>('0' + (p + 1) / 10 % 10);
  }
  for (std::size_t c = 0; c < fields.size(); ++c) {
    const std::string letters = ColumnLetters(static_cast<int>(c));
    for (std::size_t k = 0; k < letters.size(); ++k) {
      // Fields are marked from left to right, so where a name is longer than its field, the next
      // field's letters replace the overhang and each field's first character keeps its own
      // letter.
      const std::size_t p = static_cast<std::size_t>(fields[c].start) + k;
      if (p < shown) marks[p] = letters[k];
    }
  }
  out += "\n";
  if (end > kPreviewWidth) out += "Characters 1-" + std::to_string(kPreviewWidth) + " of " + std::to_string(end) + ":\n";
  // With fewer than 10 characters shown there is no tens digit: npos + 1 wraps to 0 and the whole
  // line is erased, leaving an empty one.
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
  return "celljet " + QuotedName(name, shell) + " " + SpecificationList(fields);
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

  input::TextSurvey bytes;
  input::LineReader reader(*text.file);
  reader.SetSurvey(&bytes);
  ColumnSurvey survey;
  std::vector<std::string> preview;
  int32_t lineNumber = 0;
  std::optional<std::string> failure;
  try {
    for (;;) {
      // Counted before the end test, so that an error raised by AtEnd or ReadLine names the line
      // being sought.
      ++lineNumber;
      // Tested before the limit, so a file of exactly 32768 lines ends here with lineNumber 32769
      // and raises nothing; one more line raises the overflow.
      if (reader.AtEnd()) break;
      // The conversion's last row is 32767: it stops at the next line.
      if (lineNumber > kMostLines) RaiseError(err::kOverflow);
      const std::string_view line = reader.ReadLine();
      if (preview.size() < kPreviewLines) preview.emplace_back(line);
      survey.Add(line);
    }
  } catch (const RunError& raised) {
    failure = ErrorLine(std::string(name) + ":" + std::to_string(lineNumber), raised.number);
  }

  // The warnings stand outside the try block, so a read that failed midway still reports what the
  // bytes up to there showed, ahead of its error.
  if (bytes.LfWithoutCr())
    outcome.standardError += "celljet: warning: " + Printable(name) + " has no CR line ends; it was read as one line\n";
  if (bytes.Utf8())
    outcome.standardError +=
        "celljet: warning: " + Printable(name) + " holds UTF-8 text; field widths count bytes, not characters\n";
  // No list is proposed from part of a file: later lines could widen a field or make it a label.
  if (failure) {
    outcome.exitStatus = 1;
    outcome.standardError += *failure;
    return outcome;
  }

  const ColumnProposal proposal = survey.Propose();
  if (proposal.tooManyColumns) {
    outcome.exitStatus = 1;
    outcome.standardError += "celljet: " + Printable(name) + ": " + std::to_string(proposal.foundFields) +
                             " fields, more than the " + std::to_string(kGuessColumns) +
                             " columns of a worksheet hold\n";
    return outcome;
  }
  // The survey found no non-blank position: either there was no line, or each line was empty or
  // held blanks only.
  if (proposal.fields.empty()) {
    outcome.standardOutput = Printable(name) + ": no fields: " +
                             (survey.Lines() == 0 ? std::string("the file holds no line")
                                                  : "every one of its " + std::to_string(survey.Lines()) +
                                                        (survey.Lines() == 1 ? " line" : " lines") + " is blank") +
                             "\n";
    return outcome;
  }
  outcome.standardOutput = Report(name, survey, proposal, preview, shell);
  return outcome;
}

}  // namespace celljet::driver
