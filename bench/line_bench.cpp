// The per-line work in-process, for profiling: a line of the usage example's
// shape (labels of 25, 17 and 20 characters, a number field of 10 shown as
// currency) cut into fields and written to a worksheet held in memory.
//
//   BM_LineThroughWriter   the record writer and NumericValue driven directly,
//                          one flush per line (what the program does);
//   BM_LineThroughProgram  whole runs of the program over an in-memory text
//                          file, reported per line;
//   BM_WideLineThroughProgram  the same for lines of 40 number fields of 8.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "console/virtual_console.h"
#include "driver/program.h"
#include "platform/memory_file_system.h"
#include "platform/worksheet_file.h"
#include "values/numeric_value.h"
#include "worksheet/record_writer.h"

namespace {

using celljet::platform::MemoryFileSystem;

std::string Pad(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string RightAlign(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Line `i` of the usage example's shape, without its line end.
std::string ExampleLine(int i) {
  char number[32];
  std::snprintf(number, sizeof number, "%d.%02d", (i * 7919) % 100000, i % 100);
  return Pad("Name" + std::to_string(i), 25) + Pad("City" + std::to_string(i % 9999), 17) +
         Pad("Dept-" + std::to_string(i % 37), 20) + RightAlign(number, 10);
}

std::string WideLine(int i) {
  std::string line;
  for (int f = 0; f < 40; ++f) {
    char number[16];
    std::snprintf(number, sizeof number, "%d.%d", (i * 31 + f * 17) % 10000, f % 10);
    line += RightAlign(number, 8);
  }
  return line;
}

std::string TextFile(int lines, std::string (*makeLine)(int)) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += makeLine(i) + "\r\n";
  return text;
}

// A fresh worksheet in a fresh in-memory file system.
struct Sheet {
  MemoryFileSystem files;
  celljet::worksheet::WidthWritten widths{};
  std::unique_ptr<celljet::worksheet::RecordWriter> writer;

  Sheet() {
    celljet::platform::WorksheetFile::Opened opened = celljet::platform::WorksheetFile::Open(files, "T.WK1");
    writer = std::make_unique<celljet::worksheet::RecordWriter>(std::move(opened.file), false, widths);
    writer->WriteBof();
    writer->Flush();
  }
};

void BM_LineThroughWriter(benchmark::State& state) {
  constexpr int kRows = 32768;  // a fresh sheet after this many rows keeps memory bounded
  const std::string line = ExampleLine(12345);
  const int16_t widths[] = {25, 17, 20};
  const std::string widthText = "10 ";
  auto sheet = std::make_unique<Sheet>();
  int16_t row = 0;
  std::string text;
  for (auto _ : state) {
    if (row == kRows) {
      state.PauseTiming();
      sheet = std::make_unique<Sheet>();
      row = 0;
      state.ResumeTiming();
    }
    std::size_t start = 0;
    for (int16_t column = 0; column < 3; ++column) {
      const auto width = static_cast<std::size_t>(widths[column]);
      text.assign(std::string_view(line).substr(start, width));
      sheet->writer->WriteLabelCell(row, column, widths[column], text);
      start += width;
    }
    const int16_t numberWidth = celljet::values::RoundToInteger(celljet::values::NumericValue(widthText));
    const std::string_view field = std::string_view(line).substr(start, 10);
    const double value = celljet::values::NumericValue(field);
    sheet->writer->WriteNumberCell(row, 3, numberWidth, "C2", value, field.substr(field.find_first_not_of(' ')));
    sheet->writer->Flush();
    row = static_cast<int16_t>(row + 1);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size() + 2));
}

void RunProgram(benchmark::State& state, const std::string& text, std::string_view arguments, int lines) {
  for (auto _ : state) {
    state.PauseTiming();
    MemoryFileSystem files;
    files.AddFile("T.TXT", text);
    celljet::console::VirtualConsole screen;
    screen.SetOnScreen(false);  // the stream back end's path: texts to standard output
    state.ResumeTiming();
    celljet::driver::Program program({files, screen, nullptr});
    benchmark::DoNotOptimize(program.Run(arguments));
  }
  state.SetItemsProcessed(state.iterations() * lines);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_LineThroughProgram(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  RunProgram(state, TextFile(lines, ExampleLine), "T.TXT L25 L17 L20 N10 \"C2\"", lines);
}

void BM_WideLineThroughProgram(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  std::string arguments = "T.TXT";
  for (int f = 0; f < 40; ++f) arguments += " N8";
  RunProgram(state, TextFile(lines, WideLine), arguments, lines);
}

}  // namespace

BENCHMARK(BM_LineThroughWriter);
BENCHMARK(BM_LineThroughProgram)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WideLineThroughProgram)->Arg(256)->Unit(benchmark::kMicrosecond);
