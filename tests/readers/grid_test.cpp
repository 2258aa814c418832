// wk1dump --grid: every cell's text against LibreOffice's CSV export of the
// same worksheet with "save cell contents as shown", for the bundled example
// (converted with the usage screen's list and with the list celljet --guess
// proposes), the readers' fixtures and a generated sheet of every number
// format with 0 to 9 decimals; and the layout of the grid itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/readers/code_pages.h"
#include "tests/support/temp_dir.h"
#include "tools/wk1_grid.h"

namespace celljet::readers {
namespace {

using platform::testing::TempDir;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

tools::Wk1Sheet Decoded(const std::filesystem::path& path) {
  const std::string bytes = ReadFile(path);
  return tools::DecodeWk1(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What LibreOffice 7.4 showed for these values (its CSV export, as shown):
// rounded half away from zero; currency without grouping and with the
// minus before the $; general plain from 1E-9 to below 2^53.  The last
// ones have more than the 8 significant digits LibreOffice reads of a WK1
// number: the grid shows their 15.
TEST(GridTest, NumbersShowByTheirFormatAsLibreOfficeShowsThem) {
  struct Case {
    double value;
    uint8_t format;
    const char* shown;
  };
  const Case cases[] = {
      {1234.5, 0x02, "1234.50"},       {0.125, 0x02, "0.13"},           {-0.005, 0x02, "-0.01"},
      {-0.001, 0x02, "0.00"},          {1.005, 0x02, "1.01"},           {2.5, 0x00, "3"},
      {-2.5, 0x00, "-3"},              {-0.0000001, 0x09, "-0.000000100"}, {1234.5, 0x22, "$1234.50"},
      {-59.9, 0x22, "-$59.90"},        {-0.001, 0x23, "-$0.001"},       {1234.5, 0x31, "123450.0%"},
      {0.045, 0x30, "5%"},             {-0.001, 0x30, "0%"},            {1.005, 0x30, "100%"},
      {8.325, 0x30, "832%"},           {0.000012345, 0x36, "0.001235%"},
      {0.125, 0x31, "12.5%"},          {1234.5, 127, "1234.5"},
      {0, 127, "0"},                   {0.000012345, 127, "0.000012345"}, {1e-10, 127, "1E-10"},
      {1.5e-13, 127, "1.5E-13"},       {1.5e20, 127, "1.5E+020"},       {1e15, 127, "1000000000000000"},
      {1e16, 127, "1E+016"},           {1234567800000000, 127, "1234567800000000"},
      {123456789, 0x02, "123456789.00"}, {12345678901, 0x20, "$12345678901"}, {3.14159265, 127, "3.14159265"},
      {-98765432109876, 127, "-98765432109876"}, {0.1 + 0.2, 127, "0.3"},   {9007199254740992, 127, "9.00719925474099E+015"},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::NumberText(c.value, c.format), c.shown) << c.value;
}

// A percent value whose product with 100 is no double (above about 1.8E306)
// once made the grid read past a stack buffer: every finite value shows its
// digits, and asterisks in any column.
TEST(GridTest, PercentValuesBeyondADoubleTimes100ShowAsterisks) {
  for (const double value : {2e306, -1e308, 1.7976931348623157e308}) {
    const std::string text = tools::NumberText(value, 0x32);
    EXPECT_EQ(text.back(), '%') << value;
    EXPECT_GT(text.size(), 300u) << value;
    EXPECT_EQ(text.find_first_not_of("-0123456789.%"), std::string::npos) << text;
    tools::Wk1Sheet sheet;
    sheet.cells.push_back({tools::Wk1Cell::kNumber, 0, 0, 0x32, {}, value});
    sheet.widths = {{0, 8}};
    EXPECT_EQ(tools::RenderGrid(sheet, 80), "       A\n  1 *******\n");
  }
}

// Labels as other programs write them: right-aligned ("), centred (^) and
// repeated (\), read by wk1dump as they are; a label too long for its
// column runs on as a left-aligned one does.
TEST(GridTest, LabelPrefixesAlignCentreAndRepeat) {
  std::vector<uint8_t> bytes = {0, 0, 2, 0, 6, 4};
  const auto label = [&bytes](int row, int column, char prefix, const std::string& text) {
    const auto length = static_cast<uint8_t>(7 + text.size());
    bytes.insert(bytes.end(), {15, 0, length, 0, 0xFF, static_cast<uint8_t>(column), 0, static_cast<uint8_t>(row), 0,
                               static_cast<uint8_t>(prefix)});
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  };
  bytes.insert(bytes.end(), {8, 0, 3, 0, 0, 0, 8});  // column A 8 wide
  label(0, 0, '"', "right");
  label(1, 0, '^', "mid");
  label(2, 0, '\\', "-=");
  label(3, 0, '"', "far too long");
  label(0, 1, '\'', "left");
  bytes.insert(bytes.end(), {13, 0, 7, 0, 0x02, 1, 0, 1, 0, 0x2A, 0});  // INTEGER 42 in B2, fixed 2
  bytes.insert(bytes.end(), {1, 0, 0, 0});
  EXPECT_NE(tools::DecodeWk1(bytes).error, "") << "celljet itself writes the ' prefix only";
  const tools::Wk1Sheet sheet = tools::DecodeWk1(bytes, tools::Wk1Records::kAnyProgram);
  ASSERT_EQ(sheet.error, "");
  EXPECT_EQ(tools::RenderGrid(sheet, 80),
            "       A        B\n"
            "  1    rightleft\n"
            "  2   mid      42.00\n"
            "  3 -=-=-=-=\n"
            "  4 far too long\n");
}

TEST(GridTest, ShowsColumnsRowsAndCellsAsASpreadsheetDoes) {
  tools::Wk1Sheet sheet;
  auto label = [&sheet](int row, int column, const std::string& text) {
    sheet.cells.push_back({tools::Wk1Cell::kLabel, static_cast<int16_t>(row), static_cast<int16_t>(column), 127, text, 0});
  };
  auto number = [&sheet](int row, int column, uint8_t format, double value) {
    sheet.cells.push_back({tools::Wk1Cell::kNumber, static_cast<int16_t>(row), static_cast<int16_t>(column), format, {}, value});
  };
  sheet.widths = {{0, 6}, {1, 4}, {3, 3}};
  label(0, 0, "runs on over empty cells");
  label(1, 0, "cut at B");
  number(1, 1, 0x02, 1.5);    // too wide for a column of 4: asterisks
  number(1, 3, 127, 42);      // column D, 3 wide: two characters
  label(3, 2, "x\ty");        // column C keeps the default width; a tab shows as \x09
  EXPECT_EQ(tools::RenderGrid(sheet, 80),
            "      A    B      C     D\n"
            "  1 runs on over empty cells\n"
            "  2 cut at***          42\n"
            "  3\n"
            "  4           x\\x09y\n");
  EXPECT_EQ(tools::RenderGrid(sheet, 12),
            "      A    B\n"
            "  1 runs on\n"
            "  2 cut at**\n"
            "  3\n"
            "  4\n");
}

// One CSV record per line; quoted fields may hold commas, quotes and line
// ends.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\n') {
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
    } else {
      field += c;
    }
  }
  if (!field.empty() || !rows.back().empty()) rows.back().push_back(field);
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// Number fields of every format: F, C and P with 0 to 9 decimals, then the
// default; values of every size, signs, halves at the rounding points.
std::string FormatsText(std::string& specs) {
  std::vector<std::string> formats;
  for (const char kind : {'F', 'C', 'P'})
    for (char d = '0'; d <= '9'; ++d) formats.push_back(std::string{kind, d});
  formats.emplace_back();
  for (const std::string& f : formats) specs += " N24" + (f.empty() ? std::string() : " \"" + f + "\"");
  std::mt19937 random(437);
  const char* fixed[] = {"0", "0.125", "2.5", "-2.5", "1.005", "0.045", "-0.001", "1234.5", "-59.9", "1E15",
                         "1.5E-13", "0.000012345", "123456789", "99.995", "0.5", "-0.0000001", "8.325", "497001.1"};
  constexpr std::size_t kFixed = std::size(fixed);
  std::string text;
  for (int row = 0; row < 80; ++row) {
    for (std::size_t c = 0; c < formats.size(); ++c) {
      std::string value;
      if (static_cast<std::size_t>(row) < kFixed) {
        value = fixed[(static_cast<std::size_t>(row) + c) % kFixed];
      } else {
        const int digits = 1 + static_cast<int>(random() % (row % 4 == 0 ? 14 : 8));
        for (int i = 0; i < digits; ++i) value += static_cast<char>('0' + (i == 0 ? 1 + random() % 9 : random() % 10));
        const int point = static_cast<int>(random() % 14) - 4;
        if (point <= 0) value = "0." + std::string(static_cast<std::size_t>(-point), '0') + value;
        else if (point < digits) value.insert(static_cast<std::size_t>(point), ".");
        if (random() % 3 == 0) value = "-" + value;
      }
      text += std::string(24 - value.size(), ' ') + value;
    }
    text += "\r\n";
  }
  return text;
}

// A number whose 15 significant digits are not those of its first 8.
bool BeyondEightDigits(const tools::Wk1Sheet& sheet, int row, int column) {
  for (const tools::Wk1Cell& cell : sheet.cells) {
    if (cell.row != row || cell.column != column) continue;
    char eight[40];
    std::snprintf(eight, sizeof eight, "%.7e", cell.value);
    return tools::grid_detail::SignificantText(cell.value) !=
           tools::grid_detail::SignificantText(std::strtod(eight, nullptr));
  }
  return false;
}

// The list of the readers' FORMATS.TXT: F, C and P with 0 to 9 decimals,
// then the default, widths 10 to 12 in turn.
std::string BundledFormatsSpecs() {
  std::string specs;
  int n = 0;
  for (const char kind : {'F', 'C', 'P'})
    for (char d = '0'; d <= '9'; ++d, ++n) specs += "N" + std::to_string(10 + n % 3) + " \"" + kind + d + "\" ";
  return specs + "N" + std::to_string(10 + n % 3);
}

TEST(GridTest, EveryCellShowsWhatLibreOfficeShows) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "soffice is not installed (libreoffice-calc-nogui)";
    GTEST_SKIP() << "soffice is not installed (libreoffice-calc-nogui): the grid is not checked against LibreOffice";
  }
  TempDir dir;
  const std::filesystem::path fixtures = std::filesystem::path(CELLJET_FIXTURES) / "readers";
  const std::string example = ReadFile(std::filesystem::path(CELLJET_FIXTURES) / "../../examples/TEST.TXT");
  std::string formatSpecs;
  const std::string formats = FormatsText(formatSpecs);
  struct Sheet {
    std::string text;
    std::string file;
    std::string specs;  // empty: the list celljet --guess proposes
  };
  const std::vector<Sheet> sheets = {
      {example, "TEST.TXT", "L25 L17 L20 N10 C2"},
      {example, "GUESSED.TXT", ""},
      {ReadFile(fixtures / "STOCK.TXT"), "STOCK.TXT", "L25 L17 L20 N10 C2"},
      {ReadFile(fixtures / "NUMBERS.TXT"), "NUMBERS.TXT", "L10 N24 N12 C2"},
      {ReadFile(fixtures / "LABELS.TXT"), "LABELS.TXT", "L12 L240 L250 L6"},
      {ReadFile(fixtures / "FORMATS.TXT"), "FORMATS0.TXT", BundledFormatsSpecs()},
      {formats, "FORMATS.TXT", formatSpecs},
  };
  std::string command = "timeout 600 env LC_ALL=C.UTF-8 soffice -env:UserInstallation=file://" +
                        (dir.path() / "lo-profile").string() +
                        " --headless --norestore --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true'"
                        " --outdir " + Quoted(dir.path() / "csv");
  for (const Sheet& sheet : sheets) {
    dir.Write(sheet.file, sheet.text);
    std::string specs = sheet.specs;
    if (specs.empty()) {
      const std::string guess = dir.path() / "guess.out";
      ASSERT_EQ(std::system(("cd " + Quoted(dir.path()) + " && " + CELLJET_BINARY + " --guess " + sheet.file + " >" +
                             Quoted(guess)).c_str()),
                0);
      const std::string proposal = ReadFile(guess);
      const std::string first = proposal.substr(0, proposal.find('\n'));
      specs = first.substr(std::string("celljet ").size() + sheet.file.size() + 1);
    }
    ASSERT_EQ(std::system(("cd " + Quoted(dir.path()) + " && " + CELLJET_BINARY + " " + sheet.file + " " + specs +
                           " >/dev/null 2>&1 </dev/null").c_str()),
              0)
        << sheet.file << " " << specs;
    command += " " + Quoted(dir.path() / (sheet.file.substr(0, sheet.file.find('.')) + ".WK1"));
  }
  ASSERT_EQ(std::system((command + " >" + Quoted(dir.path() / "soffice.log") + " 2>&1").c_str()), 0)
      << ReadFile(dir.path() / "soffice.log");

  std::size_t compared = 0;
  std::size_t tooWide = 0;
  std::size_t beyondEight = 0;
  for (const Sheet& sheet : sheets) {
    const std::string base = sheet.file.substr(0, sheet.file.find('.'));
    SCOPED_TRACE(base);
    const tools::Wk1Sheet wk1 = Decoded(dir.path() / (base + ".WK1"));
    ASSERT_EQ(wk1.error, "");
    const auto csv = ParseCsv(ReadFile(dir.path() / "csv" / (base + ".csv")));
    const auto widths = tools::ColumnWidths(wk1);
    for (const auto& [at, cell] : tools::ShownCells(wk1)) {
      const auto [row, column] = at;
      const std::string lo = static_cast<std::size_t>(row) < csv.size() &&
                                     static_cast<std::size_t>(column) < csv[static_cast<std::size_t>(row)].size()
                                 ? csv[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]
                                 : "(no cell)";
      if (cell.number) {
        // LibreOffice reads a WK1 number to 8 significant digits.
        if (BeyondEightDigits(wk1, row, column)) {
          ++beyondEight;
          continue;
        }
        const int width = widths.contains(column) ? widths.at(column) : tools::kDefaultColumnWidth;
        // The grid shows asterisks there; LibreOffice's export has no width.
        if (cell.text.size() > static_cast<std::size_t>(std::max(width - 1, 1))) {
          ++tooWide;
          continue;
        }
        EXPECT_EQ(cell.text, lo) << tools::ColumnLetters(column) << row + 1;
      } else {
        EXPECT_EQ(Decode(cell.text, kCodePage437), lo) << tools::ColumnLetters(column) << row + 1;
      }
      ++compared;
    }
  }
  std::printf("[ grid     ] %zu cells as LibreOffice shows them; %zu numbers too wide for their column; "
              "%zu numbers of more than 8 digits\n",
              compared, tooWide, beyondEight);
  EXPECT_GT(beyondEight, 0u);
  EXPECT_GT(compared, 2000u);

  // wk1dump --grid prints the grid, cut to --width.
  const std::string out = dir.path() / "grid.out";
  const std::string sheetPath = dir.path() / "TEST.WK1";
  ASSERT_EQ(std::system((std::string(WK1DUMP_BINARY) + " --grid --width 50 " + Quoted(sheetPath) + " >" + Quoted(out)).c_str()), 0);
  EXPECT_EQ(ReadFile(out), tools::RenderGrid(Decoded(sheetPath), 50));
  EXPECT_NE(std::system((std::string(WK1DUMP_BINARY) + " --grid --width x " + Quoted(sheetPath) + " 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace celljet::readers
