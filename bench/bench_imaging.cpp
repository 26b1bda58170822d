// Pixel conversion and resampling of a 4096 x 4096 picture with the byte fast paths, beside
// ImageMagick's convert doing the same work on the same pixels in the same run.
//
// Our side converts R8G8B8 -> A8R8G8B8 and A8R8G8B8 -> Gray8 (the byte converters), and shrinks
// A8R8G8B8 to 2048 x 2048 and enlarges it to 6144 x 6144 with the linear and Catmull-Rom kernels (the
// integer byte path of the resampler). The general per-pixel path (R5G6B5 -> A16R16G16B16) and the
// float resampling path (A16R16G16B16) are timed too, to show what the fast paths save.
//
// The DDS and TGA readers are timed on 2048 x 2048 files held in memory (BM_Load_*): A8R8G8B8 and
// a DXT1 mip chain as writers lay them out, R8G8B8 rows at a padded pitch, and TGA true colour,
// run-length encoded and colour-mapped with 16-bit entries; beside them the floor, a plain copy of
// the A8R8G8B8 file's pixels into a new buffer (BM_Load_Floor_Copy). Freed memory stays in the
// process, so that no round pays the page faults of its pictures again.
//
// The ImageMagick side runs `convert` as a subprocess on the same pixels stored as raw BGRA: its times
// include starting the process and reading and writing the raw files, which BM_Magick_ReadWriteOnly
// measures alone (subtract it for the work itself). ImageMagick works in 16 bits per channel (Q16).
// Without `convert` on the PATH those benchmarks report an error and the others still run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lib/formats/Quelmar.Imaging.DDS.h"
#include "lib/formats/Quelmar.Imaging.TGA.h"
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

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFileSide = 2048;

void KeepFreedMemory()
{
  static const bool settled = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
  }();
  (void)settled;
}

void Put32(Bytes& out, std::size_t at, std::uint32_t v)
{
  for (int b = 0; b < 4; ++b)
    out[at + std::size_t(b)] = std::uint8_t(v >> (8 * b));
}

// size bytes of the A8R8G8B8 picture, repeated as far as needed.
Bytes PictureBytes(std::size_t size)
{
  const auto* picture = static_cast<const std::uint8_t*>(Source(fmtA8R8G8B8).Bits);
  const std::size_t pictureSize = std::size_t(Source(fmtA8R8G8B8).Size);
  Bytes out;
  out.reserve(size);
  while (out.size() < size)
    out.insert(out.end(), picture, picture + std::min(pictureSize, size - out.size()));
  return out;
}

// A DDS file: flags, the pitch-or-linear-size field, mipmap count, pixel-format flags, FourCC, bits
// and masks as given, and bytes of the picture (repeated) as its data.
Bytes DdsFile(std::uint32_t flags, std::uint32_t field, std::uint32_t mips, std::uint32_t pfFlags, std::uint32_t fourCC,
              std::uint32_t bits, std::size_t dataSize)
{
  Bytes file(128, 0);
  std::memcpy(file.data(), "DDS ", 4);
  Put32(file, 4, 124);
  Put32(file, 8, flags);
  Put32(file, 12, kFileSide);
  Put32(file, 16, kFileSide);
  Put32(file, 20, field);
  Put32(file, 28, mips);
  Put32(file, 76, 32);
  Put32(file, 80, pfFlags);
  Put32(file, 84, fourCC);
  Put32(file, 88, bits);
  if (bits != 0) {
    Put32(file, 92, 0xFF0000);
    Put32(file, 96, 0xFF00);
    Put32(file, 100, 0xFF);
    Put32(file, 104, bits == 32 ? 0xFF000000 : 0);
  }
  Put32(file, 108, mips > 1 ? 0x401008 : 0x1000);
  const Bytes data = PictureBytes(dataSize);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// A TGA file of the image type, pixel depth and colour map given, with the picture's bytes as pixel
// data (or its run-length packets).
Bytes TgaFile(std::uint8_t imageType, std::uint8_t depth, const Bytes& colourMap, std::uint8_t entryBits,
              const Bytes& data)
{
  const std::uint16_t entries = std::uint16_t(entryBits == 0 ? 0 : colourMap.size() / (entryBits / 8));
  Bytes file(18 + colourMap.size() + data.size(), 0);
  file[1] = colourMap.empty() ? 0 : 1;
  file[2] = imageType;
  file[5] = std::uint8_t(entries);
  file[6] = std::uint8_t(entries >> 8);
  file[7] = entryBits;
  file[12] = file[14] = std::uint8_t(kFileSide);
  file[13] = file[15] = std::uint8_t(kFileSide >> 8);
  file[16] = depth;
  std::copy(data.begin(), data.end(), std::copy(colourMap.begin(), colourMap.end(), file.begin() + 18));
  return file;
}

// Run-length packets of the picture's A8R8G8B8 pixels: runs of 8 equal pixels (the picture's noise
// taken in steps), so that both kinds of packet are decoded.
Bytes TgaRunLength()
{
  const auto* pixels = static_cast<const std::uint8_t*>(Source(fmtA8R8G8B8).Bits);
  Bytes out;
  for (std::size_t i = 0; i < std::size_t(kFileSide) * kFileSide; i += 16) {
    out.push_back(0x80 + 7);
    out.insert(out.end(), pixels + i * 4, pixels + i * 4 + 4);
    out.push_back(7);
    out.insert(out.end(), pixels + (i + 8) * 4, pixels + (i + 16) * 4);
  }
  return out;
}

void Load(benchmark::State& state, TImageFileFormat& format, const Bytes& file)
{
  KeepFreedMemory();
  for (auto _ : state) {
    TDynImageDataArray images;
    if (!format.LoadFromMemory(file.data(), std::int32_t(file.size()), images)) {
      state.SkipWithError("the file did not load");
      break;
    }
    benchmark::DoNotOptimize(images[0].Bits);
    ReleaseImageArray(images);
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(file.size()));
}

Bytes DdsA8R8G8B8()
{
  return DdsFile(0x81007, kFileSide * kFileSide * 4, 0, 0x41, 0, 32, std::size_t(kFileSide) * kFileSide * 4);
}

void BM_Load_Floor_Copy(benchmark::State& s)
{
  KeepFreedMemory();
  const Bytes file = DdsA8R8G8B8();
  const std::size_t size = file.size() - 128;
  for (auto _ : s) {
    auto* pixels = static_cast<std::uint8_t*>(std::malloc(size));
    std::memcpy(pixels, file.data() + 128, size);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
  }
  s.SetBytesProcessed(s.iterations() * std::int64_t(file.size()));
}
void BM_Load_DDS_A8R8G8B8(benchmark::State& s)
{
  TDDSFileFormat dds;
  Load(s, dds, DdsA8R8G8B8());
}
void BM_Load_DDS_R8G8B8_PaddedPitch(benchmark::State& s)
{
  constexpr std::uint32_t pitch = kFileSide * 3 + 16;
  TDDSFileFormat dds;
  Load(s, dds, DdsFile(0x100F, pitch, 0, 0x40, 0, 24, std::size_t(pitch) * kFileSide));
}
void BM_Load_DDS_DXT1_MipChain(benchmark::State& s)
{
  std::size_t chain = 0;
  for (std::uint32_t side = kFileSide; side >= 1; side /= 2)
    chain += std::size_t(std::max(1u, side / 4)) * std::size_t(std::max(1u, side / 4)) * 8;
  TDDSFileFormat dds;
  Load(s, dds, DdsFile(0xA1007, kFileSide * kFileSide / 2, 12, 0x4, 0x31545844, 0, chain));
}
void BM_Load_TGA_R8G8B8(benchmark::State& s)
{
  TTargaFileFormat tga;
  Load(s, tga, TgaFile(2, 24, {}, 0, PictureBytes(std::size_t(kFileSide) * kFileSide * 3)));
}
void BM_Load_TGA_A8R8G8B8_RunLength(benchmark::State& s)
{
  TTargaFileFormat tga;
  Load(s, tga, TgaFile(10, 32, {}, 0, TgaRunLength()));
}
void BM_Load_TGA_ColourMap16(benchmark::State& s)
{
  Bytes map(256 * 2);
  for (std::size_t i = 0; i < map.size(); ++i)
    map[i] = std::uint8_t(i * 37 & 0x7F);
  TTargaFileFormat tga;
  Load(s, tga, TgaFile(1, 8, map, 16, PictureBytes(std::size_t(kFileSide) * kFileSide)));
}

BENCHMARK(BM_Convert_R8G8B8_To_A8R8G8B8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert_A8R8G8B8_To_Gray8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert_General_R5G6B5_To_A16R16G16B16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_Linear_Shrink)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_CatmullRom_Shrink)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_Linear_Enlarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_Nearest_Shrink)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_FloatPath_Linear_Shrink)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Floor_Copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_DDS_A8R8G8B8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_DDS_R8G8B8_PaddedPitch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_DDS_DXT1_MipChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_TGA_R8G8B8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_TGA_A8R8G8B8_RunLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_TGA_ColourMap16)->Unit(benchmark::kMillisecond);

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
