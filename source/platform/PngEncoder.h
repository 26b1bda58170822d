#pragma once
// PNG encoding with libpng, for the pictures the system stores (a package's textures) and writes
// (TBitmap::SaveToFile and SaveToStream with ".png").
//
// The pixels are a bitmap's: 4 bytes each, B, G, R, A in memory, straight alpha, rows top to
// bottom. They are written as 8-bit RGBA, or as 8-bit RGB when every alpha is 255: the picture then
// holds a quarter less to filter and deflate, and decodes to the same pixels (opaque). Nothing but
// the picture is written (no gamma, no text). Decoding what is written gives back exactly the pixels
// given, colour under full transparency included.
//
// How hard the rows are compressed is a trade of time for bytes, and the encoder's time was most of
// a textured model's import. The defaults were chosen by measurement (bench/bench_texture_import.cpp,
// BM_PngSettings) on a 2048 x 2048 texture of each kind: noisy (gradients with 5 bits of noise) and
// smooth (gradients and soft waves). Every row takes the Sub filter (trying every filter on every
// row, as libpng's defaults do, doubles the time for nothing). Smooth pictures are deflated at
// zlib's level 4 with libpng's filtered strategy: a quarter of the time of libpng's defaults (level
// 6) for a file a sixteenth larger than RGBA at those defaults (what the package stored before);
// levels 1 to 3 lose more bytes than they save time. Noise is deflated by run-length matching: the
// level's search for matches finds nothing in it, and run-length matching gives as few bytes in a
// quarter of the time (a tenth of libpng's defaults, and a seventh smaller). On a smooth picture
// run-length matching would give a sixth more bytes, so the strategy is chosen for each picture by
// a sample of its rows (TPngStrategy::BySample).
#include <cstddef>
#include <cstdint>
#include <vector>

// The row filters the encoder may choose among, as a set; with more than one, libpng picks one per
// row by trying each (which costs a pass over the row per filter).
enum TPngFilter : unsigned {
  pfNone = 1u << 0,
  pfSub = 1u << 1,
  pfUp = 1u << 2,
  pfAverage = 1u << 3,
  pfPaeth = 1u << 4,
  pfAll = pfNone | pfSub | pfUp | pfAverage | pfPaeth,
};

// zlib's strategies as libpng passes them on: filtered is libpng's own choice for filtered rows.
// BySample chooses between run-length matching and filtered for each picture, by deflating a
// sample of its rows both ways: run-length matching when it does within 2% as well (noise).
enum class TPngStrategy { Filtered, Default, RunLength, HuffmanOnly, BySample };

struct TPngSettings {
  int Level = 4;              // zlib's level, 0 (stored) to 9
  unsigned Filters = pfSub;   // TPngFilter bits, at least one
  TPngStrategy Strategy = TPngStrategy::BySample;
};

// The longest side of a PNG the platform reads or writes: the format's own limit (2^31 - 1), rather
// than libpng's default of a million pixels. What a picture read may take is bounded by its pixels
// (PictureDecoder.h), so every picture read can be written again.
inline constexpr std::uint32_t PngLargestSide = 0x7fffffff;

// libpng's allocation functions (its png_malloc_ptr and png_free_ptr) over the heap's hooks
// (Allocation.h), for every png struct of the platform, read or written: a block libpng cannot have
// is told by HeapFailuresOnThread, and the decoder or encoder raises std::bad_alloc for it.
struct png_struct_def;
void* PngAllocate(png_struct_def* APng, std::size_t ASize);
void PngFree(png_struct_def* APng, void* ABlock);

// Encodes width x height pixels, `pitch` bytes from one row's start to the next, as a whole PNG
// file. Raises EBitmapSavingFailed "Saving bitmap failed: <what is wrong>." for an empty picture or
// settings out of range, or with what libpng reports: its error, and the warning that gave its
// reason ("Invalid IHDR data (Image width exceeds user limit in IHDR)").
std::vector<std::uint8_t> EncodePng(const void* pixels, int width, int height, std::ptrdiff_t pitch,
                                    const TPngSettings& settings = {});
