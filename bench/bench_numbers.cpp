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

// Takes the views once the text has stopped growing: appending may move it.
void ViewNumbers(TNumberText& t, const std::vector<std::size_t>& ends)
{
  std::size_t start = 0;
  for (std::size_t end : ends) {
    t.Numbers.emplace_back(t.Text.data() + start, end - start);
    start = end;
  }
}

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
    ViewNumbers(t, ends);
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
    ViewNumbers(t, ends);
    return t;
  }();
  return texts;
}

// Parses every number of the text once an iteration into a TValue and sums them into a TSum, so
// that nothing is optimised away; each benchmark differs only in its parse call.
template <class TValue, class TSum, class FParse>
void ParseAll(benchmark::State& state, const TNumberText& texts, FParse parse)
{
  for (auto _ : state) {
    TSum sum = 0;
    for (std::string_view s : texts.Numbers) {
      TValue v = 0;
      parse(s, v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.Numbers.size()));
}

// A lambda rather than a function template, so that ParseAll inlines it as it does the others.
constexpr auto kFromChars = [](std::string_view s, auto& v) { std::from_chars(s.data(), s.data() + s.size(), v); };

void BM_TryStrToFloat(benchmark::State& state)
{
  ParseAll<double, double>(state, FloatTexts(), [](std::string_view s, double& v) { TryStrToFloat(s, v); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FloatTexts().Text.size()));
}
BENCHMARK(BM_TryStrToFloat)->Unit(benchmark::kMillisecond);

void BM_FromCharsDouble(benchmark::State& state)
{
  ParseAll<double, double>(state, FloatTexts(), kFromChars);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FloatTexts().Text.size()));
}
BENCHMARK(BM_FromCharsDouble)->Unit(benchmark::kMillisecond);

void BM_TryStrToFloatSingle(benchmark::State& state)
{
  ParseAll<float, float>(state, FloatTexts(), [](std::string_view s, float& v) { TryStrToFloat(s, v); });
}
BENCHMARK(BM_TryStrToFloatSingle)->Unit(benchmark::kMillisecond);

void BM_TryStrToInt(benchmark::State& state)
{
  ParseAll<int32_t, int64_t>(state, IntTexts(), [](std::string_view s, int32_t& v) { TryStrToInt(s, v); });
}
BENCHMARK(BM_TryStrToInt)->Unit(benchmark::kMillisecond);

void BM_FromCharsInt(benchmark::State& state)
{
  ParseAll<int32_t, int64_t>(state, IntTexts(), kFromChars);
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
