// The whole program in-process, on a random command tail and a random text
// file.  Whatever the input, the run must end by one of its defined paths,
// and the worksheet it leaves must be whole or absent (no worksheet exists
// before the run, and no other file may be left):
//   normal end          no error, "All Done", worksheet ends with EOF;
//   usage               no error, usage screen, no worksheet;
//   usage after error   an error, usage screen, no worksheet;
//   finish after error  an error, "All Done", worksheet ends with EOF;
//   fatal report        the report on the screen, no worksheet.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/virtual_console.h"
#include "core/ascii.h"
#include "core/error_catalogue.h"
#include "driver/program.h"
#include "fuzz/checks/checks.h"
#include "platform/memory_file_system.h"
#include "tests/support/screen_probes.h"
#include "tools/wk1_decode.h"
#include "worksheet/wk1_format.h"

namespace celljet::fuzz {
namespace {

namespace wk1 = worksheet::wk1;

constexpr std::string_view kReportPiece = " in line 0 of module CELLJET  at address ";

bool EndsWithIgnoringCase(std::string_view name, std::string_view end) {
  if (name.size() < end.size()) return false;
  return std::equal(end.begin(), end.end(), name.end() - static_cast<long>(end.size()), [](char a, char b) {
    return AsciiUpper(a) == AsciiUpper(b);
  });
}

// The worksheet's records: framing, the first and the last record, the
// cells' places and formats, and each column's width record right after its
// first cell.
std::string CheckSheet(std::string_view bytes) {
  const tools::Wk1Sheet sheet = tools::DecodeWk1(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  if (!sheet.error.empty()) return "worksheet broken: " + sheet.error;
  if (!sheet.hasBof) return "worksheet without BOF";
  if (!sheet.hasEof) return "worksheet without EOF";

  std::set<int> columnsSeen;
  std::set<int> widthsSeen;
  int lastRow = 0;
  std::size_t cell = 0, width = 0;
  const auto& records = sheet.records;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const uint16_t type = records[i].type;
    if (type == wk1::kBof || type == wk1::kEof) continue;
    if (type == wk1::kColw1) {
      const auto [column, w] = sheet.widths[width++];
      if (column < 0 || column >= wk1::kColumns) return "COLW1 column " + std::to_string(column);
      if (!widthsSeen.insert(column).second) return "second COLW1 for column " + std::to_string(column);
      const uint16_t before = records[i - 1].type;
      if (before != wk1::kNumber && before != wk1::kLabel) return "COLW1 not after a cell";
      if (sheet.cells[cell - 1].column != column) return "COLW1 after a cell of another column";
      static_cast<void>(w);
      continue;
    }
    const tools::Wk1Cell& c = sheet.cells[cell++];
    const std::string at = " at row " + std::to_string(c.row) + ", column " + std::to_string(c.column);
    if (c.row < 0) return "cell outside rows 0..32767" + at;
    if (c.column < 0 || c.column >= wk1::kColumns) return "cell outside columns 0..255" + at;
    if (c.row < lastRow) return "cells out of row order" + at;
    lastRow = c.row;
    if (c.kind == tools::Wk1Cell::kLabel) {
      if (c.format != wk1::kDefaultFormat) return "label format " + std::to_string(c.format) + at;
      if (c.text.size() > wk1::kMaxLabel) return "label of " + std::to_string(c.text.size()) + " characters" + at;
    } else if (!wk1::IsWrittenFormat(c.format)) {
      return "number format " + std::to_string(c.format) + at;
    }
    if (columnsSeen.insert(c.column).second) {
      // The first cell of a column carries the width record, unless the
      // width could not be written and the conversion ended there.
      const bool last = cell == sheet.cells.size();
      const bool widthNext = i + 1 < records.size() && records[i + 1].type == wk1::kColw1;
      if (!widthNext && !last) return "first cell of a column without COLW1" + at;
    }
  }
  return {};
}

}  // namespace

std::string CheckConversion(std::span<const uint8_t> data) {
  std::string_view input(reinterpret_cast<const char*>(data.data()), data.size());
  // An input that starts with FFh and two bytes sets a size limit (low byte
  // first) on the worksheet: the disk fills up there.
  std::optional<std::size_t> sizeLimit;
  if (input.size() >= 3 && static_cast<unsigned char>(input[0]) == 0xFF) {
    sizeLimit = static_cast<unsigned char>(input[1]) | static_cast<std::size_t>(static_cast<unsigned char>(input[2])) << 8;
    input.remove_prefix(3);
  }
  const std::size_t split = input.find('\n');
  const std::string_view tail = input.substr(0, split);
  const std::string_view text = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

  platform::MemoryFileSystem files;
  files.AddDirectory("SUB");
  if (sizeLimit) {
    for (const char* sheet : {"T.WK1", "SUB/DATA.2.WK1"}) files.SetSizeLimit(sheet, *sizeLimit);
  }
  files.AddFile("T.TXT", text);
  files.AddFile("SUB/Data.2.txt", text);
  const std::set<std::string> inputs = {"T.TXT", "SUB/Data.2.txt"};
  console::VirtualConsole screen;

  driver::Outcome outcome;
  {
    driver::Program program({files, screen, nullptr});
    outcome = program.Run(tail);
  }

  // The worksheet: any new file of the file system.
  std::vector<std::string> created;
  for (const std::string dir : {"", "SUB"}) {
    for (const std::string& name : files.List(dir)) {
      const std::string path = dir.empty() ? name : dir + "/" + name;
      if (files.Kind(path) == platform::EntryKind::kFile && !inputs.contains(path)) created.push_back(path);
    }
  }
  for (const std::string& path : inputs) {
    if (files.Contents(path) != std::string(text)) return "the text file " + path + " was changed";
  }
  if (created.size() > 1) return "more than one file created";
  const bool hasSheet = !created.empty();
  if (hasSheet && !EndsWithIgnoringCase(created.front(), ".WK1")) return "created " + created.front();
  const std::string sheet = hasSheet ? *files.Contents(created.front()) : std::string();

  const std::vector<std::string> rows = screen.Rows();
  const bool usage = test_support::Shows(rows, console::kUsageLead);
  const bool done = test_support::ShowsDone(rows);
  bool reported = false;
  for (const std::string& row : rows) reported = reported || row.find(kReportPiece) != std::string::npos;
  const bool error = outcome.firstError != 0;
  const std::string status = " (exit status " + std::to_string(outcome.exitStatus) + ", first error " +
                             std::to_string(outcome.firstError) + ")";

  if (outcome.fatalReport) {
    if (!reported) return "fatal report not on the screen" + status;
    if (!error) return "fatal report without an error";
    // Only a finished worksheet takes its name.
    return hasSheet ? "a fatal report left a worksheet" + status : std::string();
  }
  if (reported) return "report on the screen without a fatal report";
  if (usage && done) return "usage screen and done message together" + status;
  if (usage) {
    if (outcome.exitStatus != (error ? 1 : 2)) return "usage path with the wrong exit status" + status;
    return hasSheet ? "the usage screen left a worksheet" + status : std::string();
  }
  if (done) {
    if (outcome.exitStatus != (error ? 1 : 0)) return "finish with the wrong exit status" + status;
    if (!hasSheet) return "finish without a worksheet" + status;
    return CheckSheet(sheet);
  }
  return "run ended by no defined path" + status;
}

}  // namespace celljet::fuzz
