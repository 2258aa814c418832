// NumericValue on the texts the program converts most: field contents and
// width texts, beside the C library's strtod on the same texts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "values/numeric_value.h"

namespace {

const char* const kTexts[] = {"   1234.50", "12", "-3.5", "25 ", "0.05"};

void BM_NumericValue(benchmark::State& state) {
  const std::string text = kTexts[state.range(0)];
  for (auto _ : state) {
    benchmark::DoNotOptimize(celljet::values::NumericValue(text));
  }
  state.SetLabel(text);
}

void BM_Strtod(benchmark::State& state) {
  const std::string text = kTexts[state.range(0)];
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::strtod(text.c_str(), nullptr));
  }
  state.SetLabel(text);
}

// One field of each kind per iteration.
void BM_NumericValueMix(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* text : kTexts) benchmark::DoNotOptimize(celljet::values::NumericValue(text));
  }
}

void BM_StrtodMix(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* text : kTexts) benchmark::DoNotOptimize(std::strtod(text, nullptr));
  }
}

// A text position advanced past a field of each width text.
void BM_AdvancePosition(benchmark::State& state) {
  const std::string text = kTexts[state.range(0)];
  int16_t position = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(position);
    benchmark::DoNotOptimize(celljet::values::AdvancePosition(position, text));
  }
  state.SetLabel(text);
}

BENCHMARK(BM_NumericValue)->DenseRange(0, 4);
BENCHMARK(BM_AdvancePosition)->DenseRange(1, 4);
BENCHMARK(BM_Strtod)->DenseRange(0, 4);
BENCHMARK(BM_NumericValueMix);
BENCHMARK(BM_StrtodMix);

}  // namespace
