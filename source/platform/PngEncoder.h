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
// smooth (gradients and soft waves). zlib's level 4 with the Sub filter on every row and libpng's
// filtered strategy takes about a third of the time of libpng's defaults (level 6, every filter
// tried on every row) and writes the noisy picture a seventh smaller than RGBA at those defaults
// (what the package stored before) and the smooth one a sixteenth larger. Run-length matching is
// faster still and as good on noise, but a sixth larger on smooth pictures; levels 1 to 3 lose more
// on them than they save in time; trying every filter per row doubles the time for nothing.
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
enum class TPngStrategy { Filtered, Default, RunLength, HuffmanOnly };

struct TPngSettings {
  int Level = 4;              // zlib's level, 0 (stored) to 9
  unsigned Filters = pfSub;   // TPngFilter bits, at least one
  TPngStrategy Strategy = TPngStrategy::Filtered;
};

// Encodes width x height pixels, `pitch` bytes from one row's start to the next, as a whole PNG
// file. Raises EBitmapSavingFailed "Saving bitmap failed: <what is wrong>" for an empty picture, a
// size PNG cannot hold or settings out of range, or with what libpng reports.
std::vector<std::uint8_t> EncodePng(const void* pixels, int width, int height, std::ptrdiff_t pitch,
                                    const TPngSettings& settings = {});
