// Pixel conversion and resampling of a 4096 x 4096 picture with the byte fast paths, beside
// ImageMagick's convert doing the same work on the same pixels in the same run.
//
// Our side converts R8G8B8 -> A8R8G8B8 and A8R8G8B8 -> Gray8 (the byte converters), and shrinks
// A8R8G8B8 to 2048 x 2048 and enlarges it to 6144 x 6144 with the linear and Catmull-Rom kernels (the
// integer byte path of the resampler). The general per-pixel path (R5G6B5 -> A16R16G16B16) and the
// float resampling path (A16R16G16B16) are timed too, to show what the fast paths save.
//
// The ImageMagick side runs `convert` as a subprocess on the same pixels stored as raw BGRA: its times
// include starting the process and reading and writing the raw files, which BM_Magick_ReadWriteOnly
// measures alone (subtract it for the work itself). ImageMagick works in 16 bits per channel (Q16).
// Without `convert` on the PATH those benchmarks report an error and the others still run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "lib/formats/Quelmar.Imaging.h"

namespace {

constexpr int kSize = 4096;

// A picture with smooth gradients and noise, so that no converter meets only one colour.
void FillPicture(TImageData& image)
{
  std::mt19937 rng(7);
  auto* p = static_cast<std::uint8_t*>(image.Bits);
  const int bpp = FindImageFormatDesc(image.Format)->BytesPerPixel;
  for (int y = 0; y < image.Height; ++y)
    for (int x = 0; x < image.Width; ++x, p += bpp) {
      const unsigned noise = rng() & 0x1F;
      p[0] = std::uint8_t((x >> 4) + noise);
      p[1] = std::uint8_t((y >> 4) + noise);
      p[2] = std::uint8_t(((x + y) >> 5) ^ noise);
      if (bpp == 4)
        p[3] = std::uint8_t(255 - (noise << 2));
    }
}

// The source picture of one format, made once.
const TImageData& Source(TImageFormat format)
{
  static TImageData rgb{}, argb{};
  TImageData& image = format == fmtR8G8B8 ? rgb : argb;
  if (image.Bits == nullptr) {
    CreateImageData(kSize, kSize, format, image);
    FillPicture(image);
  }
  return image;
}

void Convert(benchmark::State& state, TImageFormat from, TImageFormat to)
{
  TImageData source{};
  CopyImageData(Source(from == fmtR8G8B8 ? fmtR8G8B8 : fmtA8R8G8B8), source);
  if (from != source.Format)
    ConvertImageData(source, from);
  for (auto _ : state) {
    state.PauseTiming();
    TImageData work{};
    CopyImageData(source, work);
    state.ResumeTiming();
    ConvertImageData(work, to);
    benchmark::DoNotOptimize(work.Bits);
    state.PauseTiming();
    ReleaseImageData(work);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(kSize) * kSize);
  ReleaseImageData(source);
}

void Resize(benchmark::State& state, TImageFormat format, int size, TResizeFilter filter)
{
  TImageData source{};
  CopyImageData(Source(fmtA8R8G8B8), source);
  ConvertImageData(source, format);
  TImageData target{};
  CreateImageData(size, size, format, target);
  for (auto _ : state) {
    StretchImageRect(source, 0, 0, kSize, kSize, target, 0, 0, size, size, filter);
    benchmark::DoNotOptimize(target.Bits);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(size) * size);
  ReleaseImageData(target);
  ReleaseImageData(source);
}

void BM_Convert_R8G8B8_To_A8R8G8B8(benchmark::State& s) { Convert(s, fmtR8G8B8, fmtA8R8G8B8); }
void BM_Convert_A8R8G8B8_To_Gray8(benchmark::State& s) { Convert(s, fmtA8R8G8B8, fmtGray8); }
void BM_Convert_General_R5G6B5_To_A16R16G16B16(benchmark::State& s) { Convert(s, fmtR5G6B5, fmtA16R16G16B16); }
void BM_Resize_Linear_Shrink(benchmark::State& s) { Resize(s, fmtA8R8G8B8, kSize / 2, rfBilinear); }
void BM_Resize_CatmullRom_Shrink(benchmark::State& s) { Resize(s, fmtA8R8G8B8, kSize / 2, rfBicubic); }
void BM_Resize_Linear_Enlarge(benchmark::State& s) { Resize(s, fmtA8R8G8B8, kSize * 3 / 2, rfBilinear); }
void BM_Resize_Nearest_Shrink(benchmark::State& s) { Resize(s, fmtA8R8G8B8, kSize / 2, rfNearest); }
void BM_Resize_FloatPath_Linear_Shrink(benchmark::State& s) { Resize(s, fmtA16R16G16B16, kSize / 2, rfBilinear); }

BENCHMARK(BM_Convert_R8G8B8_To_A8R8G8B8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert_A8R8G8B8_To_Gray8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert_General_R5G6B5_To_A16R16G16B16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_Linear_Shrink)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_CatmullRom_Shrink)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_Linear_Enlarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_Nearest_Shrink)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_FloatPath_Linear_Shrink)->Unit(benchmark::kMillisecond);

// ---- ImageMagick on the same pixels ----------------------------------------------------------------

// The A8R8G8B8 source as a raw BGRA file, written once.
const std::string& RawSource()
{
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "qv_bench_imaging_4096.bgra").string();
    const TImageData& image = Source(fmtA8R8G8B8);
    std::ofstream(p, std::ios::binary).write(static_cast<const char*>(image.Bits), image.Size);
    return p;
  }();
  return path;
}

void Magick(benchmark::State& state, const std::string& operation, const std::string& output)
{
  if (std::system("command -v convert >/dev/null 2>&1") != 0) {
    state.SkipWithError("ImageMagick's convert is not on the PATH");
    return;
  }
  const std::string out = (std::filesystem::temp_directory_path() / "qv_bench_imaging_out.raw").string();
  const std::string command = "convert -size " + std::to_string(kSize) + "x" + std::to_string(kSize) +
                              " -depth 8 bgra:" + RawSource() + " " + operation + " -depth 8 " + output + ":" + out;
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
  std::filesystem::remove(out);
}

void BM_Magick_ReadWriteOnly(benchmark::State& s) { Magick(s, "", "bgra"); }
void BM_Magick_To_Gray8(benchmark::State& s) { Magick(s, "-colorspace Gray", "gray"); }
void BM_Magick_Resize_Linear_Shrink(benchmark::State& s)
{
  Magick(s, "-filter Triangle -resize " + std::to_string(kSize / 2) + "x" + std::to_string(kSize / 2) + "!", "bgra");
}
void BM_Magick_Resize_CatmullRom_Shrink(benchmark::State& s)
{
  Magick(s, "-filter Catrom -resize " + std::to_string(kSize / 2) + "x" + std::to_string(kSize / 2) + "!", "bgra");
}
void BM_Magick_Resize_Linear_Enlarge(benchmark::State& s)
{
  Magick(s, "-filter Triangle -resize " + std::to_string(kSize * 3 / 2) + "x" + std::to_string(kSize * 3 / 2) + "!",
         "bgra");
}
void BM_Magick_Resize_Nearest_Shrink(benchmark::State& s)
{
  Magick(s, "-sample " + std::to_string(kSize / 2) + "x" + std::to_string(kSize / 2) + "!", "bgra");
}

BENCHMARK(BM_Magick_ReadWriteOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Magick_To_Gray8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Magick_Resize_Linear_Shrink)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Magick_Resize_CatmullRom_Shrink)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Magick_Resize_Linear_Enlarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Magick_Resize_Nearest_Shrink)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
