#include "platform/PngEncoder.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <string>

#include <png.h>
#include <zlib.h>

#include "platform/Allocation.h"
#include "platform/Bitmap.h"
#include "platform/ZLib.h"

namespace {

// What the write callbacks and the error handler share with the encoder. libpng leaves by
// longjmp: nothing with a destructor lives in the frame that calls setjmp, and no exception may
// cross libpng's C frames, so the callbacks keep what they are told in arrays of their own.
struct TPngOutput {
  std::vector<std::uint8_t>* Bytes = nullptr;
  std::array<char, 256> Error{};
  // libpng often gives the reason of an error in a warning just before it ("Image width exceeds user
  // limit in IHDR", then "Invalid IHDR data"): the first is kept for the message.
  std::array<char, 256> Warning{};
  bool OutOfMemory = false; // the bytes found no memory
};

void KeepText(std::array<char, 256>& AInto, png_const_charp AText)
{
  std::snprintf(AInto.data(), AInto.size(), "%s", AText ? AText : "");
}

void AppendPngBytes(png_structp png, png_bytep data, size_t count)
{
  auto* output = static_cast<TPngOutput*>(png_get_io_ptr(png));
  try {
    output->Bytes->insert(output->Bytes->end(), data, data + count);
  } catch (const std::bad_alloc&) {
    // libpng leaves by its own error road; the encoder raises std::bad_alloc from there.
    output->OutOfMemory = true;
    png_error(png, "out of memory");
  }
}

void FlushPngBytes(png_structp) {}

void KeepPngWriteError(png_structp png, png_const_charp message)
{
  KeepText(static_cast<TPngOutput*>(png_get_error_ptr(png))->Error, message);
  png_longjmp(png, 1);
}

void KeepPngWriteWarning(png_structp png, png_const_charp message)
{
  auto* output = static_cast<TPngOutput*>(png_get_error_ptr(png));
  if (output->Warning[0] == 0)
    KeepText(output->Warning, message);
}

int PngFilterMask(unsigned filters)
{
  int mask = 0;
  if (filters & pfNone)
    mask |= PNG_FILTER_NONE;
  if (filters & pfSub)
    mask |= PNG_FILTER_SUB;
  if (filters & pfUp)
    mask |= PNG_FILTER_UP;
  if (filters & pfAverage)
    mask |= PNG_FILTER_AVG;
  if (filters & pfPaeth)
    mask |= PNG_FILTER_PAETH;
  return mask;
}

int ZlibStrategy(TPngStrategy strategy)
{
  switch (strategy) {
  case TPngStrategy::Default: return Z_DEFAULT_STRATEGY;
  case TPngStrategy::RunLength: return Z_RLE;
  case TPngStrategy::HuffmanOnly: return Z_HUFFMAN_ONLY;
  case TPngStrategy::Filtered:
  case TPngStrategy::BySample: break;
  }
  return Z_FILTERED;
}

// The bytes zlib makes of `data` at the level and strategy; 0 when it cannot.
size_t DeflatedSize(const std::vector<std::uint8_t>& data, int level, int strategy)
{
  struct TDeflater {
    z_stream z{};
    bool Ready = false;
    ~TDeflater()
    {
      if (Ready)
        deflateEnd(&z);
    }
  } d;
  d.z.zalloc = ZlibAllocate;
  d.z.zfree = ZlibFree;
  const int init = deflateInit2(&d.z, level, Z_DEFLATED, 15, 8, strategy);
  if (init == Z_MEM_ERROR)
    throw std::bad_alloc();
  if (init != Z_OK)
    return 0;
  d.Ready = true;
  std::vector<std::uint8_t> out(deflateBound(&d.z, uLong(data.size())));
  d.z.next_in = const_cast<Bytef*>(data.data());
  d.z.avail_in = uInt(data.size());
  d.z.next_out = out.data();
  d.z.avail_out = uInt(out.size());
  const int rc = deflate(&d.z, Z_FINISH);
  return rc == Z_STREAM_END ? size_t(d.z.total_out) : 0;
}

// Run-length matching or libpng's filtered strategy, by a sample of the rows: four runs of eight
// rows spread over the picture, filtered by Sub when the settings allow no other (as the defaults
// write them), else left as they are, and deflated both ways. A picture that run-length matching compresses within 2% of
// what the level's search for matches gives (noise: what a match would shorten, nothing repeats) is
// written with it, four times as fast; any other (smooth gradients, shapes, text) with the search.
int StrategyBySample(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t pitch, bool opaque,
                     const TPngSettings& settings)
{
  const size_t channels = opaque ? 3 : 4;
  const bool sub = settings.Filters == pfSub;
  constexpr int Runs = 4, RowsPerRun = 8;
  std::vector<std::uint8_t> sample;
  sample.reserve(size_t(Runs) * RowsPerRun * (size_t(width) * channels + 1));
  const int runs = std::max(1, std::min(Runs, height / RowsPerRun));
  for (int r = 0; r < runs; ++r) {
    const int first = int(std::int64_t(height) * r / runs);
    for (int y = first; y < std::min(height, first + RowsPerRun); ++y) {
      const std::uint8_t* row = pixels + std::ptrdiff_t(y) * pitch;
      sample.push_back(sub ? 1 : 0); // the row's filter byte
      for (int x = 0; x < width; ++x)
        for (size_t c = 0; c < channels; ++c) {
          const std::uint8_t left = sub && x > 0 ? row[4 * (x - 1) + c] : 0;
          sample.push_back(std::uint8_t(row[4 * x + c] - left));
        }
    }
  }
  const size_t searched = DeflatedSize(sample, settings.Level, Z_FILTERED);
  const size_t runLength = DeflatedSize(sample, settings.Level, Z_RLE);
  return searched != 0 && runLength != 0 && runLength * 100 <= searched * 102 ? Z_RLE : Z_FILTERED;
}

bool IsOpaque(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t pitch)
{
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + std::ptrdiff_t(y) * pitch;
    unsigned all = 0xFF;
    for (int x = 0; x < width; ++x)
      all &= row[4 * x + 3];
    if (all != 0xFF)
      return false;
  }
  return true;
}

// The whole write, between setjmp and libpng's longjmp on an error: false then.
bool WritePng(png_structp png, png_infop info, const std::uint8_t* pixels, int width, int height,
              std::ptrdiff_t pitch, bool opaque, const TPngSettings& settings, TPngOutput& output)
{
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_set_write_fn(png, &output, AppendPngBytes, FlushPngBytes);
  png_set_user_limits(png, PngLargestSide, PngLargestSide);
  png_set_compression_level(png, settings.Level);
  png_set_compression_strategy(png, settings.Strategy == TPngStrategy::BySample
                                        ? StrategyBySample(pixels, width, height, pitch, opaque, settings)
                                        : ZlibStrategy(settings.Strategy));
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PngFilterMask(settings.Filters));
  // Larger IDAT chunks than libpng's 8 KiB: fewer chunk headers and calls, the same pixels.
  png_set_compression_buffer_size(png, 256 * 1024);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  // The rows go in as they lie: B, G, R, A, the alpha byte dropped for an opaque picture.
  png_set_bgr(png);
  if (opaque)
    png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < height; ++y)
    png_write_row(png, pixels + std::ptrdiff_t(y) * pitch);
  png_write_end(png, nullptr);
  return true;
}

struct TPngWriteStruct {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  ~TPngWriteStruct() { png_destroy_write_struct(&Png, Info ? &Info : nullptr); }
};

} // namespace

std::vector<std::uint8_t> EncodePng(const void* pixels, int width, int height, std::ptrdiff_t pitch,
                                    const TPngSettings& settings)
{
  if (pixels == nullptr || width <= 0 || height <= 0)
    throw EBitmapSavingFailed("Saving bitmap failed: the bitmap is empty.");
  // Each row is read from its start, pitch bytes after the last one's: the rows must not overlap.
  if (pitch < std::ptrdiff_t(width) * 4)
    throw EBitmapSavingFailed("Saving bitmap failed: a row of its pixels is shorter than its width.");
  if (settings.Level < 0 || settings.Level > 9 || (settings.Filters & pfAll) == 0 || (settings.Filters & ~unsigned(pfAll)))
    throw EBitmapSavingFailed("Saving bitmap failed: no such PNG compression.");
  const auto* rows = static_cast<const std::uint8_t*>(pixels);
  const bool opaque = IsOpaque(rows, width, height, pitch);

  std::vector<std::uint8_t> bytes;
  // What deflate can give at worst (stored blocks), so that the buffer never grows: untouched
  // capacity costs no memory.
  const std::size_t raw = std::size_t(height) * (std::size_t(width) * (opaque ? 3 : 4) + 1);
  bytes.reserve(raw + raw / 1000 * 5 + raw / (64 * 1024) * 12 + 1024);
  TPngOutput output;
  output.Bytes = &bytes;
  const uint64_t heapFailures = HeapFailuresOnThread();
  TPngWriteStruct write;
  write.Png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &output, KeepPngWriteError, KeepPngWriteWarning,
                                        nullptr, PngAllocate, PngFree);
  if (write.Png)
    write.Info = png_create_info_struct(write.Png);
  if (!write.Png || !write.Info)
    throw std::bad_alloc();
  if (!WritePng(write.Png, write.Info, rows, width, height, pitch, opaque, settings, output)) {
    // Memory is no fault of the picture: the encoding ends as any failed allocation does.
    if (output.OutOfMemory || HeapFailuresOnThread() != heapFailures)
      throw std::bad_alloc();
    const std::string warning = output.Warning.data();
    throw EBitmapSavingFailed("Saving bitmap failed: " + std::string(output.Error.data()) +
                              (warning.empty() ? std::string() : " (" + warning + ")") + ".");
  }
  return bytes;
}

void* PngAllocate(png_struct_def*, std::size_t ASize) { return HeapAllocate(ASize); }

void PngFree(png_struct_def*, void* ABlock) { HeapFree(ABlock); }
