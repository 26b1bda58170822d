// DXT1 and DXT5 encoding and decoding of a 2048 x 2048 picture, beside libsquish on the same pixels
// in the same run.
//
// Our encoder takes the farthest pair of a block's colours as endpoints (a 120-pair search) and picks
// each pixel's nearest palette entry. libsquish is timed with its range fit (the same kind of endpoint
// choice, from the block's colour range) and its default cluster fit (a much slower search for better
// endpoints). Each encode reports the root-mean-square error of its decoded result against the source
// (counter "rmse", over the colour channels and, for DXT5, alpha), so speed can be weighed against
// quality. Both sides get the same bytes; libsquish takes them as R, G, B, A, which changes nothing
// for its work because red and blue both keep 5 bits.
//
// Debian's libsquish spreads the blocks of an image over all cores with OpenMP, while ours works on
// one: compare wall times for what a user waits, or run with OMP_NUM_THREADS=1 to compare one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <squish.h>

#include "lib/formats/Quelmar.Imaging.Compression.h"
#include "lib/formats/Quelmar.Imaging.h"

namespace {

constexpr int kSize = 2048;

// Smooth gradients, soft shapes and some noise: a photograph-like mix, not one flat colour.
const std::vector<std::uint8_t>& Picture()
{
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> p(std::size_t(kSize) * kSize * 4);
    std::mt19937 rng(11);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const int noise = int(rng() & 0xF);
        std::uint8_t* px = p.data() + (std::size_t(y) * kSize + std::size_t(x)) * 4;
        const double wave = std::sin(x * 0.01) * std::cos(y * 0.013);
        px[0] = std::uint8_t(std::clamp(int(128 + 100 * wave) + noise, 0, 255));
        px[1] = std::uint8_t((x / 8 + noise) & 0xFF);
        px[2] = std::uint8_t(((x + y) / 16) ^ (noise << 1));
        px[3] = std::uint8_t(std::clamp(int(200 + 55 * wave) - noise, 0, 255));
      }
    return p;
  }();
  return pixels;
}

double Rmse(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, bool withAlpha)
{
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!withAlpha && i % 4 == 3)
      continue;
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
    ++count;
  }
  return std::sqrt(sum / double(count));
}

TImageData BlockImage(TImageFormat format)
{
  TImageData image{};
  CreateImageData(kSize, kSize, format, image);
  return image;
}

void SetThroughput(benchmark::State& state)
{
  state.SetItemsProcessed(state.iterations() * std::int64_t(kSize) * kSize);
  state.SetBytesProcessed(state.iterations() * std::int64_t(kSize) * kSize * 4);
}

// ---- Ours --------------------------------------------------------------------------------------------

void QuelmarEncode(benchmark::State& state, TImageFormat format)
{
  const std::vector<std::uint8_t>& source = Picture();
  TImageData image = BlockImage(format);
  for (auto _ : state) {
    EncodeBlockImage(source.data(), image, format);
    benchmark::DoNotOptimize(image.Bits);
  }
  std::vector<std::uint8_t> decoded(source.size());
  DecodeBlockImage(image, decoded.data(), format);
  state.counters["rmse"] = Rmse(source, decoded, format == fmtDXT5);
  SetThroughput(state);
  ReleaseImageData(image);
}

void QuelmarDecode(benchmark::State& state, TImageFormat format)
{
  const std::vector<std::uint8_t>& source = Picture();
  TImageData image = BlockImage(format);
  EncodeBlockImage(source.data(), image, format);
  std::vector<std::uint8_t> decoded(source.size());
  for (auto _ : state) {
    DecodeBlockImage(image, decoded.data(), format);
    benchmark::DoNotOptimize(decoded.data());
  }
  SetThroughput(state);
  ReleaseImageData(image);
}

// ---- libsquish ---------------------------------------------------------------------------------------

void SquishEncode(benchmark::State& state, int flags)
{
  const std::vector<std::uint8_t>& source = Picture();
  std::vector<std::uint8_t> blocks(std::size_t(squish::GetStorageRequirements(kSize, kSize, flags)));
  for (auto _ : state) {
    squish::CompressImage(source.data(), kSize, kSize, blocks.data(), flags);
    benchmark::DoNotOptimize(blocks.data());
  }
  std::vector<std::uint8_t> decoded(source.size());
  squish::DecompressImage(decoded.data(), kSize, kSize, blocks.data(), flags);
  state.counters["rmse"] = Rmse(source, decoded, (flags & squish::kDxt5) != 0);
  SetThroughput(state);
}

void SquishDecode(benchmark::State& state, int flags)
{
  const std::vector<std::uint8_t>& source = Picture();
  flags |= squish::kColourRangeFit;
  std::vector<std::uint8_t> blocks(std::size_t(squish::GetStorageRequirements(kSize, kSize, flags)));
  squish::CompressImage(source.data(), kSize, kSize, blocks.data(), flags);
  std::vector<std::uint8_t> decoded(source.size());
  for (auto _ : state) {
    squish::DecompressImage(decoded.data(), kSize, kSize, blocks.data(), flags);
    benchmark::DoNotOptimize(decoded.data());
  }
  SetThroughput(state);
}

} // namespace

BENCHMARK_CAPTURE(QuelmarEncode, DXT1, fmtDXT1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SquishEncode, DXT1_RangeFit, squish::kDxt1 | squish::kColourRangeFit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SquishEncode, DXT1_ClusterFit, squish::kDxt1 | squish::kColourClusterFit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QuelmarEncode, DXT5, fmtDXT5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SquishEncode, DXT5_RangeFit, squish::kDxt5 | squish::kColourRangeFit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SquishEncode, DXT5_ClusterFit, squish::kDxt5 | squish::kColourClusterFit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QuelmarDecode, DXT1, fmtDXT1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SquishDecode, DXT1, squish::kDxt1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QuelmarDecode, DXT5, fmtDXT5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SquishDecode, DXT5, squish::kDxt5)->Unit(benchmark::kMillisecond);
