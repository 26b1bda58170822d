// The invariant number parser against std::from_chars, over a few million numbers of the kind
// model files carry (coordinates, normals, colours, with and without exponents).
#include <benchmark/benchmark.h>

#include <charconv>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SysUtils.h"

namespace {

constexpr std::size_t kCount = 2'000'000;

// The numbers as one text with their views, built once.
struct TNumberText {
  std::string Text;
  std::vector<std::string_view> Numbers;
};

const TNumberText& FloatTexts()
{
  static const TNumberText texts = [] {
    TNumberText t;
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<std::size_t> ends;
    char buffer[FloatToStrBufferSize];
    for (std::size_t i = 0; i < kCount; ++i) {
      double v;
      switch (i % 4) {
      case 0: v = coordinate(rng); break;
      case 1: v = static_cast<float>(unit(rng)); break; // a single widened to double: 15 digits
      case 2: v = unit(rng) * 1e-7; break;              // exponent form
      default: v = static_cast<double>(static_cast<int>(coordinate(rng))); break;
      }
      t.Text.append(buffer, FloatToStrBuf(buffer, v));
      ends.push_back(t.Text.size());
    }
    std::size_t start = 0;
    for (std::size_t end : ends) {
      t.Numbers.emplace_back(t.Text.data() + start, end - start);
      start = end;
    }
    return t;
  }();
  return texts;
}

const TNumberText& IntTexts()
{
  static const TNumberText texts = [] {
    TNumberText t;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> index(0, 1'000'000);
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < kCount; ++i) {
      t.Text += std::to_string(index(rng));
      ends.push_back(t.Text.size());
    }
    std::size_t start = 0;
    for (std::size_t end : ends) {
      t.Numbers.emplace_back(t.Text.data() + start, end - start);
      start = end;
    }
    return t;
  }();
  return texts;
}

void BM_TryStrToFloat(benchmark::State& state)
{
  const auto& numbers = FloatTexts().Numbers;
  for (auto _ : state) {
    double sum = 0;
    for (std::string_view s : numbers) {
      double v = 0;
      TryStrToFloat(s, v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * numbers.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FloatTexts().Text.size()));
}
BENCHMARK(BM_TryStrToFloat)->Unit(benchmark::kMillisecond);

void BM_FromCharsDouble(benchmark::State& state)
{
  const auto& numbers = FloatTexts().Numbers;
  for (auto _ : state) {
    double sum = 0;
    for (std::string_view s : numbers) {
      double v = 0;
      std::from_chars(s.data(), s.data() + s.size(), v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * numbers.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FloatTexts().Text.size()));
}
BENCHMARK(BM_FromCharsDouble)->Unit(benchmark::kMillisecond);

void BM_TryStrToFloatSingle(benchmark::State& state)
{
  const auto& numbers = FloatTexts().Numbers;
  for (auto _ : state) {
    float sum = 0;
    for (std::string_view s : numbers) {
      float v = 0;
      TryStrToFloat(s, v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * numbers.size()));
}
BENCHMARK(BM_TryStrToFloatSingle)->Unit(benchmark::kMillisecond);

void BM_TryStrToInt(benchmark::State& state)
{
  const auto& numbers = IntTexts().Numbers;
  for (auto _ : state) {
    int64_t sum = 0;
    for (std::string_view s : numbers) {
      int32_t v = 0;
      TryStrToInt(s, v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * numbers.size()));
}
BENCHMARK(BM_TryStrToInt)->Unit(benchmark::kMillisecond);

void BM_FromCharsInt(benchmark::State& state)
{
  const auto& numbers = IntTexts().Numbers;
  for (auto _ : state) {
    int64_t sum = 0;
    for (std::string_view s : numbers) {
      int32_t v = 0;
      std::from_chars(s.data(), s.data() + s.size(), v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * numbers.size()));
}
BENCHMARK(BM_FromCharsInt)->Unit(benchmark::kMillisecond);

void BM_FloatToStrBuf(benchmark::State& state)
{
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
  std::vector<double> values(kCount / 4);
  for (double& v : values)
    v = coordinate(rng);
  for (auto _ : state) {
    std::size_t total = 0;
    char buffer[FloatToStrBufferSize];
    for (double v : values)
      total += static_cast<std::size_t>(FloatToStrBuf(buffer, v) - buffer);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_FloatToStrBuf)->Unit(benchmark::kMillisecond);

} // namespace
