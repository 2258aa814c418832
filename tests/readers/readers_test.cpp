// Converts a set of text files and opens every worksheet in two spreadsheet
// programs from Debian, Gnumeric (ssconvert) and LibreOffice (soffice), then
// compares cell by cell what each of them shows with what the text file held.
// The readers run once per test binary: ssconvert once per worksheet (under a
// tenth of a second for a small one), soffice once for all of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/readers/code_pages.h"
#include "tests/readers/expected_sheet.h"
#include "tests/readers/shown_sheet.h"

namespace celljet::readers {
namespace {

using platform::testing::TempDir;

struct Fixture {
  std::string name;  // the text file's name; the worksheet is NAME.WK1
  std::vector<Spec> specs;
  std::string text;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Spec> FormatColumns() {
  std::vector<Spec> specs;
  for (const char kind : {'F', 'C', 'P'})
    for (char places = '0'; places <= '9'; ++places)
      specs.push_back({'N', 10 + static_cast<int>(specs.size()) % 3, std::string{kind, places}});
  specs.push_back({'N', 10 + static_cast<int>(specs.size()) % 3, ""});
  return specs;
}

// The last row a worksheet can hold: 32,768 lines, rows 0 to 32767. Every
// eighth line and the last 16 hold a label and a number (the row number);
// the lines between are empty and leave their rows without cells. (Filling
// every row makes LibreOffice take 8 seconds instead of 2.)
Fixture RowsFixture() {
  Fixture fixture{"ROWS.TXT", {{'L', 6, ""}, {'N', 8, "F0"}}, {}};
  char line[32];
  for (int row = 0; row <= 32767; ++row) {
    if (row % 8 == 0 || row >= 32752) {
      std::snprintf(line, sizeof line, "R%05d%8d\r\n", row, row);
      fixture.text += line;
    } else {
      fixture.text += "\r\n";
    }
  }
  return fixture;
}

// The widest row a worksheet can hold: 256 columns, 0 to 255, of widths 2 to
// 6. Every fourth column is a number column in one of the formats, the others
// are label columns. Row 0 leaves the last two columns blank, so that column
// 255 gets its first cell (and its width) in row 1; row 2 fills only the even
// columns.
Fixture ColumnsFixture() {
  Fixture fixture{"COLS.TXT", {}, {}};
  for (int column = 0; column < 256; ++column) {
    Spec spec{column % 4 == 3 ? 'N' : 'L', 2 + column % 5, ""};
    if (spec.kind == 'N' && column % 7 != 0)
      spec.format = std::string{"FCP"[(column / 4) % 3], static_cast<char>('0' + (column / 12) % 10)};
    fixture.specs.push_back(spec);
  }
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 256; ++column) {
      const std::size_t width = static_cast<std::size_t>(fixture.specs[static_cast<std::size_t>(column)].width);
      std::string field;
      const bool blank = (row == 0 && column >= 254) || (row == 2 && column % 2 == 1);
      if (blank) {
        field.assign(width, ' ');
      } else if (fixture.specs[static_cast<std::size_t>(column)].kind == 'N') {
        field = std::to_string((column + row) % 97);
        field.insert(0, width - field.size(), ' ');
      } else {
        field = {static_cast<char>('A' + column % 26), static_cast<char>('a' + row)};
        field.resize(width, ' ');
      }
      fixture.text += field;
    }
    fixture.text += "\r\n";
  }
  return fixture;
}

std::vector<Fixture> MakeFixtures() {
  const std::filesystem::path dir = std::filesystem::path(CELLJET_FIXTURES) / "readers";
  std::vector<Fixture> fixtures = {
      // The usage screen's example.
      {"STOCK.TXT", {{'L', 25, ""}, {'L', 17, ""}, {'L', 20, ""}, {'N', 10, "C2"}}, {}},
      // Trailing and leading blanks, bytes from 80h up, a 240-character
      // label and a 250-character field cut to 240.
      {"LABELS.TXT", {{'L', 12, ""}, {'L', 240, ""}, {'L', 250, ""}, {'L', 6, ""}}, {}},
      // Numbers to the last bit, negatives, fields that become labels, blank
      // fields; column 2 gets its first cell in row 3.
      {"NUMBERS.TXT", {{'L', 10, ""}, {'N', 24, ""}, {'N', 12, "C2"}}, {}},
      // Fixed, currency and percent with 0 to 9 places, then the default.
      {"FORMATS.TXT", FormatColumns(), {}},
  };
  for (Fixture& fixture : fixtures) fixture.text = ReadFile(dir / fixture.name);
  fixtures.push_back(RowsFixture());
  fixtures.push_back(ColumnsFixture());
  return fixtures;
}

const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> fixtures = MakeFixtures();
  return fixtures;
}

std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string BaseName(const std::string& file) { return file.substr(0, file.rfind('.')); }

// Runs a shell command with its output in `log`; the log's text on failure.
std::string RunCommand(const std::string& command, const std::string& log) {
  const int status = std::system((command + " >" + Quoted(log) + " 2>&1").c_str());
  if (status == 0) return {};
  std::string text;
  try {
    text = ReadFile(log);
  } catch (const std::exception&) {
  }
  return "`" + command + "` failed (status " + std::to_string(status) + "):\n" + text;
}

// The worksheets of all fixtures, made by the program in a scratch directory.
struct Worksheets {
  TempDir dir;
  std::string error;

  Worksheets() {
    for (const Fixture& fixture : Fixtures()) {
      dir.Write(fixture.name, fixture.text);
      error += RunCommand("cd " + Quoted(dir.path().string()) + " && " + Quoted(CELLJET_BINARY) + " " +
                              fixture.name + " " + Quoted(SpecText(fixture.specs)),
                          dir / (fixture.name + ".log"));
      if (!std::filesystem::exists(dir / (BaseName(fixture.name) + ".WK1")))
        error += "no worksheet for " + fixture.name + "\n";
    }
  }
  std::string Sheet(const Fixture& fixture) const { return dir / (BaseName(fixture.name) + ".WK1"); }
};

const Worksheets& TheWorksheets() {
  static const Worksheets worksheets;
  return worksheets;
}

enum class Reader { kGnumeric, kLibreOffice };

void PrintTo(Reader reader, std::ostream* out) { *out << (reader == Reader::kGnumeric ? "Gnumeric" : "LibreOffice"); }

struct ReaderInfo {
  const char* name;
  const char* program;
  const char* package;
};

ReaderInfo Info(Reader reader) {
  return reader == Reader::kGnumeric ? ReaderInfo{"Gnumeric", "ssconvert", "gnumeric"}
                                     : ReaderInfo{"LibreOffice", "soffice", "libreoffice-calc-nogui"};
}

bool Installed(Reader reader) {
  return std::system(("command -v " + std::string(Info(reader).program) + " >/dev/null 2>&1").c_str()) == 0;
}

struct ReaderRun {
  std::map<std::string, ShownSheet> sheets;  // by fixture name
  std::string error;
  double seconds = 0;
};

// The readers run with a fixed locale, so that nothing they show depends on
// the machine's settings.
constexpr const char* kReaderEnvironment = "timeout 600 env LC_ALL=C.UTF-8 ";

ReaderRun RunGnumeric() {
  ReaderRun run;
  const Worksheets& worksheets = TheWorksheets();
  run.error = worksheets.error;
  const auto start = std::chrono::steady_clock::now();
  for (const Fixture& fixture : Fixtures()) {
    const std::string out = worksheets.dir / (BaseName(fixture.name) + ".gnumeric.xml");
    const std::string failure =
        RunCommand(std::string(kReaderEnvironment) + "ssconvert --export-type=Gnumeric_XmlIO:sax " +
                       Quoted(worksheets.Sheet(fixture)) + " " + Quoted(out),
                   out + ".log");
    if (!failure.empty()) {
      run.error += failure;
      continue;
    }
    try {
      run.sheets[fixture.name] = ParseGnumeric(ReadFile(out));
    } catch (const std::exception& e) {
      run.error += fixture.name + ": " + e.what() + "\n";
    }
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

ReaderRun RunLibreOffice() {
  ReaderRun run;
  const Worksheets& worksheets = TheWorksheets();
  run.error = worksheets.error;
  const auto start = std::chrono::steady_clock::now();
  // A profile of its own, so that runs side by side (and as root) work.
  std::string command = std::string(kReaderEnvironment) + "soffice -env:UserInstallation=file://" +
                        (worksheets.dir / "lo-profile") + " --headless --norestore --convert-to fods --outdir " +
                        Quoted(worksheets.dir / "lo");
  for (const Fixture& fixture : Fixtures()) {
    command += ' ';
    command += Quoted(worksheets.Sheet(fixture));
  }
  run.error += RunCommand(command, worksheets.dir / "soffice.log");
  for (const Fixture& fixture : Fixtures()) {
    const std::string out = worksheets.dir / ("lo/" + BaseName(fixture.name) + ".fods");
    try {
      run.sheets[fixture.name] = ParseFlatOds(ReadFile(out));
    } catch (const std::exception& e) {
      run.error += fixture.name + ": " + e.what() + "\n";
    }
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

const ReaderRun& ReadAll(Reader reader) {
  if (reader == Reader::kGnumeric) {
    static const ReaderRun gnumeric = RunGnumeric();
    return gnumeric;
  }
  static const ReaderRun libreOffice = RunLibreOffice();
  return libreOffice;
}

// What each reader shows for a cell the worksheet means to hold.

// Gnumeric 1.12.55 reads label bytes from 80h up in code page 850, the first
// group of the Lotus multi-byte character set; LibreOffice 7.4 (which reads
// WK1 files through libwps) in code page 437.
std::string ShownText(Reader reader, const std::string& bytes) {
  return Decode(bytes, reader == Reader::kGnumeric ? kCodePage850 : kCodePage437);
}

// Gnumeric keeps every double exactly. LibreOffice 7.4 keeps 8 significant
// digits: libwps hands each value on as decimal text of that length
// (123456789.12345678 becomes 123456790, 2^53 becomes 9.0071993E+15).
double ShownValue(Reader reader, double value) {
  if (reader == Reader::kGnumeric) return value;
  char text[32];
  std::snprintf(text, sizeof text, "%.7e", value);
  return std::strtod(text, nullptr);
}

std::string Places(int places) { return places == 0 ? "" : "." + std::string(static_cast<std::size_t>(places), '0'); }

// The format codes each reader gives the worksheet's formats; label cells
// carry the default format.
std::string ShownFormat(Reader reader, const CellFormat& format) {
  const std::string places = Places(format.places);
  const std::string count = std::to_string(format.places);
  if (reader == Reader::kGnumeric) {
    switch (format.kind) {
      case FormatKind::kFixed: return "0" + places;
      case FormatKind::kCurrency: return "$#,##0" + places + "_);[Red]($#,##0" + places + ")";
      case FormatKind::kPercent: return "0" + places + "%";
      case FormatKind::kDefault: return "General";
    }
  }
  switch (format.kind) {
    case FormatKind::kFixed: return "number:" + count;
    case FormatKind::kCurrency: return "currency:$:" + count;
    case FormatKind::kPercent: return "percentage:" + count;
    case FormatKind::kDefault: return "general";
  }
  return {};
}

// LibreOffice gives a column of w characters 8 points a character, held in
// hundredths of a millimetre in 16 bits: above 655.35 mm (232 characters)
// the width wraps around (240 characters show as 22 mm).
double ShownPoints(int width) {
  const double hundredthsOfMm = std::fmod(std::round(width * 8.0 / 72.0 * 2540.0), 65536.0);
  return hundredthsOfMm / 2540.0 * 72.0;
}

std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return "'" + out + "'";
}

std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string Where(const CellPosition& at) {
  return "row " + std::to_string(at.first) + " column " + std::to_string(at.second) + ": ";
}

// Every difference between what the reader shows and what the text file held.
std::vector<std::string> Differences(Reader reader, const ExpectedSheet& expected, const ShownSheet& shown) {
  std::vector<std::string> problems;
  for (const auto& [at, cell] : expected.cells) {
    const auto found = shown.cells.find(at);
    const std::string want = cell.isNumber ? "number " + Number(cell.value) : "label " + Printable(cell.text);
    if (found == shown.cells.end()) {
      problems.push_back(Where(at) + "no cell, expected " + want);
      continue;
    }
    const ShownCell& seen = found->second;
    if (seen.isNumber != cell.isNumber) {
      problems.push_back(Where(at) + "expected " + want + ", shown " +
                         (seen.isNumber ? "number " + Number(seen.value) : "text " + seen.text));
      continue;
    }
    if (cell.isNumber && !(seen.value == ShownValue(reader, cell.value)))
      problems.push_back(Where(at) + "expected " + want + " (shown as " + Number(ShownValue(reader, cell.value)) +
                         "), shown " + Number(seen.value));
    if (!cell.isNumber && seen.text != ShownText(reader, cell.text))
      problems.push_back(Where(at) + "expected " + want + " (shown as '" + ShownText(reader, cell.text) +
                         "'), shown '" + seen.text + "'");
    const std::string format = ShownFormat(reader, cell.format);
    if (seen.format != format)
      problems.push_back(Where(at) + "expected format " + format + ", shown " + seen.format);
  }
  for (const auto& [at, seen] : shown.cells)
    if (!expected.cells.contains(at))
      problems.push_back(Where(at) + "unexpected cell " + (seen.isNumber ? Number(seen.value) : seen.text));

  if (reader == Reader::kGnumeric) {
    // Gnumeric 1.12.55 ignores the COLW1 records: every column keeps the
    // default width and its file lists no column of its own.
    for (const auto& [column, points] : shown.columnPoints)
      problems.push_back("column " + std::to_string(column) + " has a width of its own: " + Number(points) + " pt");
  } else {
    for (const auto& [column, width] : expected.widths) {
      const auto found = shown.columnPoints.find(column);
      const double want = ShownPoints(width);
      if (found == shown.columnPoints.end())
        problems.push_back("column " + std::to_string(column) + ": no width, expected " + std::to_string(width));
      else if (std::fabs(found->second - want) > 0.05)
        problems.push_back("column " + std::to_string(column) + ": expected width " + std::to_string(width) + " (" +
                           Number(want) + " pt), shown " + Number(found->second) + " pt");
    }
  }
  return problems;
}

std::string Summary(const std::vector<std::string>& problems) {
  constexpr std::size_t kShown = 20;
  std::string text;
  for (std::size_t i = 0; i < problems.size() && i < kShown; ++i) text += problems[i] + "\n";
  if (problems.size() > kShown) text += "... and " + std::to_string(problems.size() - kShown) + " more\n";
  return text;
}

class ReaderTest : public ::testing::TestWithParam<Reader> {};

TEST_P(ReaderTest, ShowsEveryCellWithItsFormatAndWidth) {
  const Reader reader = GetParam();
  const ReaderInfo info = Info(reader);
  if (!Installed(reader)) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true")
      FAIL() << info.program << " is not installed (Debian package " << info.package << ")";
    GTEST_SKIP() << info.program << " is not installed (Debian package " << info.package
                 << "): the worksheets are not checked against " << info.name;
  }
  const ReaderRun& run = ReadAll(reader);
  ASSERT_EQ(run.error, "");
  std::printf("[ readers  ] %s read %zu worksheets in %.2f s\n", info.name, run.sheets.size(), run.seconds);
  for (const Fixture& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.name + " " + SpecText(fixture.specs).substr(0, 60));
    const ExpectedSheet expected = Expect(fixture.specs, fixture.text);
    ASSERT_FALSE(expected.cells.empty());
    const auto shown = run.sheets.find(fixture.name);
    ASSERT_NE(shown, run.sheets.end());
    const std::vector<std::string> problems = Differences(reader, expected, shown->second);
    EXPECT_TRUE(problems.empty()) << problems.size() << " differences:\n" << Summary(problems);
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderTest, ::testing::Values(Reader::kGnumeric, Reader::kLibreOffice),
                         [](const ::testing::TestParamInfo<Reader>& param) {
                           return std::string(Info(param.param).name);
                         });

}  // namespace
}  // namespace celljet::readers
