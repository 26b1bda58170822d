// BMP, read here whole: the headers of 12 (OS/2 1.x), 40, 52, 56, 64 (OS/2 2.x), 108 and 124 bytes; pixels of 1, 4
// and 8 bits through a palette, of 16 and 32 bits through colour masks, of 24 bits as B, G, R; rows
// stored as they are (bottom-up, or top-down for a negative height) or as an RLE8 or RLE4 stream.
// Every offset and count the header gives is checked against the bytes before it is used, and every
// pixel of the picture is written here: a row as it is stored gives each of its pixels, a run-length
// stream starts from a picture of the palette's first colour.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/PictureReaders.h"
#include "platform/SysUtils.h"

namespace qvpicture {
namespace {

constexpr uint32_t BmpPlain = 0, BmpRunLength8 = 1, BmpRunLength4 = 2, BmpBitFields = 3, BmpAlphaBitFields = 6;
constexpr size_t BmpFileHeaderBytes = 14;
// The info header of Windows (40 bytes), whose later versions add the colour masks (52: red, green,
// blue; 56: alpha too) and then colour space (108) and colour profile (124) fields, which are not
// read: the pixels are taken as sRGB. OS/2 2.x's header (64 bytes) begins as the 40-byte one and
// adds fields of its own (units, halftoning, colour encoding) that change nothing for the kinds read
// here; its compression methods 3 and 4 are its own (Huffman 1D, RLE24), not bit fields and JPEG.
constexpr uint32_t BmpCoreHeaderBytes = 12, BmpInfoHeaderBytes = 40, BmpOs2HeaderBytes = 64;
constexpr std::array<uint32_t, 7> BmpHeaderKinds{BmpCoreHeaderBytes, BmpInfoHeaderBytes, 52, 56,
                                                 BmpOs2HeaderBytes, 108, 124};
constexpr uint32_t BmpOs2Huffman = 3, BmpOs2RunLength24 = 4;

// One colour mask of pixels of 16 or 32 bits, and the 8-bit level of each value under it: the value
// scaled from the mask's largest to 255 and rounded, so that a full channel of any width is 255.
class TBmpChannel {
public:
  explicit TBmpChannel(uint32_t AMask)
      : FMask(AMask), FShift(AMask ? std::countr_zero(AMask) : 0), FLargest(AMask >> FShift)
  {
    // A table for masks of up to 16 bits (all of a 16-bit pixel's, and the usual 8 of a 32-bit one);
    // wider ones are scaled pixel by pixel.
    if (FLargest > 0 && FLargest <= 0xFFFF) {
      FLevels.resize(size_t(FLargest) + 1);
      for (uint32_t value = 0; value <= FLargest; ++value)
        FLevels[value] = Scale(value);
    }
  }

  bool Present() const { return FMask != 0; }

  uint32_t Level(uint32_t APixel) const
  {
    // A mask whose bits are not contiguous still gives values no larger than FLargest.
    const uint32_t value = (APixel & FMask) >> FShift;
    return FLevels.empty() ? Scale(value) : FLevels[value];
  }

private:
  uint8_t Scale(uint32_t AValue) const
  {
    return FLargest == 0 ? 0 : uint8_t((uint64_t(AValue) * 510 + FLargest) / (uint64_t(FLargest) * 2));
  }

  uint32_t FMask;
  int FShift;
  uint32_t FLargest;
  std::vector<uint8_t> FLevels;
};

// What the headers say, checked.
struct TBmpLayout {
  int64_t Width = 0, Height = 0; // the height as a count of rows
  bool TopDown = false;
  uint32_t Depth = 0, Compression = BmpPlain;
  // B, G, R, A of pixels of 16 and 32 bits.
  std::array<uint32_t, 4> Masks{};
  // The colours of pixels of 8 bits or fewer.
  TPicturePalette Palette = BlackPalette();
  uint64_t PixelStart = 0;
};

[[noreturn]] void RefuseBmp(const std::string& AName, const std::string& AWhat)
{
  RefusePicture(AName, Undecodable(BmpPicture, AWhat));
}

[[noreturn]] void RefuseCutBmp(const std::string& AName, size_t ASize, const std::string& AWhere)
{
  RefusePicture(AName, Truncation(BmpPicture, ASize, AWhere));
}

// The headers, their colour masks and palette, judged and read; the picture's size is bound before
// anything else is read.
TBmpLayout ReadBmpLayout(const uint8_t* ABytes, size_t ASize, const std::string& AName)
{
  if (ASize < BmpFileHeaderBytes + 4)
    RefuseCutBmp(AName, ASize, "inside its header");
  const uint32_t headerSize = LoadLE<uint32_t>(ABytes + 14);
  if (std::find(BmpHeaderKinds.begin(), BmpHeaderKinds.end(), headerSize) == BmpHeaderKinds.end())
    RefuseBmp(AName, Format("its header of %d bytes is of no kind this reader knows (12, 40, 52, 56, 64, 108 or "
                            "124 bytes)",
                            int64_t(headerSize)));
  if (ASize < BmpFileHeaderBytes + headerSize)
    RefuseCutBmp(AName, ASize, "inside its header");
  const uint8_t* header = ABytes + BmpFileHeaderBytes;
  const bool core = headerSize == BmpCoreHeaderBytes;
  TBmpLayout layout;
  uint32_t planes = 0, coloursUsed = 0;
  if (core) { // unsigned sides of 16 bits, no compression, palette entries of B, G, R
    layout.Width = LoadLE<uint16_t>(header + 4);
    layout.Height = LoadLE<uint16_t>(header + 6);
    planes = LoadLE<uint16_t>(header + 8);
    layout.Depth = LoadLE<uint16_t>(header + 10);
  } else {
    layout.Width = LoadLE<int32_t>(header + 4);
    layout.Height = LoadLE<int32_t>(header + 8);
    planes = LoadLE<uint16_t>(header + 12);
    layout.Depth = LoadLE<uint16_t>(header + 14);
    layout.Compression = LoadLE<uint32_t>(header + 16);
    coloursUsed = LoadLE<uint32_t>(header + 32);
  }
  if (planes != 1)
    RefuseBmp(AName, Format("its header states %d colour planes, not 1", int64_t(planes)));
  if (layout.Width <= 0 || layout.Height == 0)
    RefuseBmp(AName, Format("its header states %d x %d pixels", layout.Width, layout.Height));
  const uint32_t depth = layout.Depth;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
    RefuseBmp(AName, Format("its pixels of %d bits are of no depth this reader knows (1, 4, 8, 16, 24 or 32)",
                            int64_t(depth)));
  const uint32_t compression = layout.Compression;
  if (headerSize == BmpOs2HeaderBytes && (compression == BmpOs2Huffman || compression == BmpOs2RunLength24))
    RefuseBmp(AName, Format("its pixels are compressed by OS/2's %s method, which this reader does not know (it "
                            "knows none, RLE8 and RLE4 under this header)",
                            compression == BmpOs2Huffman ? "Huffman 1D" : "RLE24"));
  const bool runLength = compression == BmpRunLength8 || compression == BmpRunLength4;
  const bool bitFields = compression == BmpBitFields || compression == BmpAlphaBitFields;
  if (compression != BmpPlain && !runLength && !bitFields)
    RefuseBmp(AName, Format("its pixels are compressed by method %d, which this reader does not know (it knows "
                            "none, RLE8, RLE4 and bit fields)",
                            int64_t(compression)));
  if (runLength && depth != (compression == BmpRunLength8 ? 8u : 4u))
    RefuseBmp(AName, Format("%s is for %d-bit pixels, but its pixels have %d bits",
                            compression == BmpRunLength8 ? "RLE8" : "RLE4",
                            int64_t(compression == BmpRunLength8 ? 8 : 4), int64_t(depth)));
  if (bitFields && depth != 16 && depth != 32)
    RefuseBmp(AName, Format("bit fields are for 16- and 32-bit pixels, but its pixels have %d bits", int64_t(depth)));
  if (layout.Height < 0) {
    // A run-length stream's deltas move up the picture: the format defines it bottom-up only.
    if (runLength)
      RefuseBmp(AName, Format("its height of %d rows says top-down, but run-length pictures are stored bottom-up",
                              layout.Height));
    layout.TopDown = true;
    layout.Height = -layout.Height;
  }
  CheckPictureSize(AName, layout.Width, layout.Height, int64_t(ASize));

  // The colour masks: those of the header (52 bytes and more hold red, green and blue, 56 and more
  // alpha too), then those it lacks, right after it. Without bit fields, the format's own: 5-5-5 for
  // 16 bits, 8-8-8 for 32 (whose fourth byte is then not alpha: the picture is opaque).
  // The masks and palette follow the header. OS/2 2.x's header may be of any length from 16 to 64
  // bytes, and writers write fewer than the 64 they state: it then ends where the palette it states
  // (as many colours as it says, ending at the pixel offset) or, without one, the pixels begin. The
  // first 40 bytes are always there.
  const uint64_t stated = LoadLE<uint32_t>(ABytes + 10);
  uint64_t tableAt = BmpFileHeaderBytes + headerSize;
  if (headerSize == BmpOs2HeaderBytes && (depth > 8 || (coloursUsed != 0 && coloursUsed <= (1u << depth)))) {
    const uint64_t paletteBytes = depth > 8 ? 0 : uint64_t(coloursUsed) * 4;
    if (stated >= BmpFileHeaderBytes + BmpInfoHeaderBytes + paletteBytes && stated - paletteBytes < tableAt)
      tableAt = stated - paletteBytes;
  }
  if (bitFields) {
    const uint32_t inHeader = headerSize >= 56 ? 4 : headerSize >= 52 ? 3 : 0;
    const uint32_t count = std::max(inHeader, compression == BmpAlphaBitFields ? 4u : 3u);
    const uint64_t after = uint64_t(count - inHeader) * 4;
    if (ASize < tableAt + after)
      RefuseCutBmp(AName, ASize, "inside its colour masks");
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* at = i < inHeader ? header + 40 + 4 * i : ABytes + tableAt + 4 * (i - inHeader);
      layout.Masks[size_t(i < 3 ? 2 - i : 3)] = LoadLE<uint32_t>(at); // stored R, G, B, A
    }
    tableAt += after;
    const uint32_t stored = depth == 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
    if ((layout.Masks[0] | layout.Masks[1] | layout.Masks[2] | layout.Masks[3]) & ~stored)
      RefuseBmp(AName, Format("its colour masks reach beyond its %d-bit pixels", int64_t(depth)));
  } else if (depth == 16) {
    layout.Masks = {0x001F, 0x03E0, 0x7C00, 0};
  } else if (depth == 32) {
    layout.Masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0};
  }

  // The palette: B, G, R and a byte that is not alpha (B, G, R alone after the 12-byte header), its
  // entries opaque. It holds the entries that lie between the header (and masks) and the pixels, at
  // most as many as the header states or else as the pixels can index: writers size it by the pixel
  // offset as often as by the count (OS/2's header states none; a count of 0 means as many as the
  // pixels can index, but fewer may be written). An offset of 0 or into the header, as some writers
  // leave it, means the pixels follow the palette the header states.
  if (depth <= 8) {
    const uint32_t indexable = 1u << depth;
    uint64_t colours = core || coloursUsed == 0 || coloursUsed > indexable ? indexable : coloursUsed;
    const uint32_t entryBytes = core ? 3 : 4;
    if (stated > tableAt)
      colours = std::min(colours, (stated - tableAt) / entryBytes);
    if (ASize < tableAt + colours * entryBytes)
      RefuseCutBmp(AName, ASize, "inside its palette");
    for (uint32_t i = 0; i < colours; ++i) {
      const uint8_t* entry = ABytes + tableAt + size_t(i) * entryBytes;
      layout.Palette[i] = OpaqueColour(entry[2], entry[1], entry[0]);
    }
    tableAt += colours * entryBytes;
  }
  // The pixels start where the file header says, but never before the end of what precedes them.
  layout.PixelStart = std::max<uint64_t>(tableAt, stated);
  return layout;
}

// ---- rows stored as they are ----

// One row of palette indices of 1, 4 or 8 bits, the first pixel in the high bits of its byte.
void BmpIndexRow(const uint8_t* ARow, uint32_t* AOut, int64_t AWidth, uint32_t ADepth,
                 const TPicturePalette& APalette)
{
  if (ADepth == 8) {
    for (int64_t x = 0; x < AWidth; ++x)
      AOut[x] = APalette[ARow[x]];
    return;
  }
  const uint32_t perByte = 8 / ADepth, mask = (1u << ADepth) - 1;
  for (int64_t x = 0; x < AWidth; ++x) {
    const uint32_t slot = uint32_t(x) % perByte;
    AOut[x] = APalette[(ARow[x / perByte] >> (8 - ADepth * (slot + 1))) & mask];
  }
}

void BmpTrueColourRow(const uint8_t* ARow, uint32_t* AOut, int64_t AWidth)
{
  for (int64_t x = 0; x < AWidth; ++x, ARow += 3)
    AOut[x] = OpaqueColour(ARow[2], ARow[1], ARow[0]);
}

// Pixels of 16 or 32 bits through their masks. ALevels: B, G, R, A.
void BmpMaskedRow(const uint8_t* ARow, uint32_t* AOut, int64_t AWidth, uint32_t ADepth,
                  const std::array<TBmpChannel, 4>& ALevels)
{
  const bool alpha = ALevels[3].Present();
  for (int64_t x = 0; x < AWidth; ++x) {
    const uint32_t pixel = ADepth == 16 ? LoadLE<uint16_t>(ARow + 2 * x) : LoadLE<uint32_t>(ARow + 4 * x);
    AOut[x] = (alpha ? ALevels[3].Level(pixel) << 24 : OpaqueBlack) | ALevels[2].Level(pixel) << 16 |
              ALevels[1].Level(pixel) << 8 | ALevels[0].Level(pixel);
  }
}

// Every row, each padded to four bytes; the caller has checked that they are all there.
void ReadBmpRows(const uint8_t* ABytes, const TBmpLayout& ALayout, QImage& AImage)
{
  const uint64_t stride = (uint64_t(ALayout.Width) * ALayout.Depth + 31) / 32 * 4;
  const uint32_t depth = ALayout.Depth;
  const auto& m = ALayout.Masks;
  // 8-8-8 masks with alpha in the fourth byte, or none: the bytes are the picture's as they are.
  const bool plain32 = depth == 32 && m[0] == 0xFF && m[1] == 0xFF00 && m[2] == 0xFF0000 &&
                       (m[3] == 0 || m[3] == 0xFF000000u);
  const uint32_t plainOpaque = m[3] == 0 ? OpaqueBlack : 0;
  std::array<TBmpChannel, 4> levels{TBmpChannel(0), TBmpChannel(0), TBmpChannel(0), TBmpChannel(0)};
  if ((depth == 16 || depth == 32) && !plain32)
    levels = {TBmpChannel(m[0]), TBmpChannel(m[1]), TBmpChannel(m[2]), TBmpChannel(m[3])};
  uint8_t* bits = AImage.bits();
  const qsizetype bytesPerLine = AImage.bytesPerLine();
  for (int64_t row = 0; row < ALayout.Height; ++row) {
    const uint8_t* in = ABytes + ALayout.PixelStart + uint64_t(row) * stride;
    const int64_t y = ALayout.TopDown ? row : ALayout.Height - 1 - row;
    auto* out = reinterpret_cast<uint32_t*>(bits + y * bytesPerLine);
    if (depth <= 8)
      BmpIndexRow(in, out, ALayout.Width, depth, ALayout.Palette);
    else if (depth == 24)
      BmpTrueColourRow(in, out, ALayout.Width);
    else if (plain32)
      for (int64_t x = 0; x < ALayout.Width; ++x)
        out[x] = LoadLE<uint32_t>(in + 4 * x) | plainOpaque;
    else
      BmpMaskedRow(in, out, ALayout.Width, depth, levels);
  }
}

// ---- run-length streams ----

// Decodes an RLE8 or RLE4 stream from the layout's pixel start into a picture of the palette's first
// colour, bottom row first. A run, or pixels given as they are, that reach past the row's end are
// cut there; a move (delta) past the last row ends the picture. False when the bytes end before the
// stream reaches its end-of-bitmap or at least its last pixel.
bool ReadBmpRunLength(const uint8_t* ABytes, size_t ASize, const TBmpLayout& ALayout, QImage& AImage)
{
  const bool fourBits = ALayout.Compression == BmpRunLength4;
  const uint64_t width = uint64_t(ALayout.Width), height = uint64_t(ALayout.Height);
  const auto& palette = ALayout.Palette;
  uint8_t* bits = AImage.bits();
  const qsizetype bytesPerLine = AImage.bytesPerLine();
  for (uint64_t y = 0; y < height; ++y)
    std::fill_n(reinterpret_cast<uint32_t*>(bits + qsizetype(y) * bytesPerLine), width, palette[0]);
  size_t at = size_t(ALayout.PixelStart);
  uint64_t x = 0, y = 0;
  const auto lastPixelPassed = [&]() { return y >= height || (y + 1 == height && x >= width); };
  // The pixels of the row from x that a command of ACount pixels may write.
  const auto inRow = [&](uint64_t ACount) { return x >= width ? uint64_t(0) : std::min(ACount, width - x); };
  const auto rowOut = [&]() { return reinterpret_cast<uint32_t*>(bits + qsizetype(height - 1 - y) * bytesPerLine); };
  while (y < height) {
    if (ASize - at < 2)
      return lastPixelPassed();
    const uint8_t count = ABytes[at], code = ABytes[at + 1];
    at += 2;
    if (count > 0) { // a run of count pixels: one index, or two in turn
      const uint32_t first = palette[fourBits ? code >> 4 : code], second = palette[fourBits ? code & 15 : code];
      if (const uint64_t drawn = inRow(count); drawn > 0) {
        uint32_t* out = rowOut() + x;
        for (uint64_t i = 0; i < drawn; ++i)
          out[i] = i % 2 ? second : first;
      }
      x += count;
      continue;
    }
    switch (code) {
    case 0: // end of line
      x = 0;
      ++y;
      break;
    case 1: // end of bitmap
      return true;
    case 2: // a move right and up
      if (ASize - at < 2)
        return lastPixelPassed();
      x += ABytes[at];
      y += ABytes[at + 1];
      at += 2;
      break;
    default: { // code pixels as they are, padded to two bytes
      size_t bytes = fourBits ? (size_t(code) + 1) / 2 : code;
      bytes += bytes & 1;
      if (ASize - at < bytes)
        return lastPixelPassed();
      if (const uint64_t drawn = inRow(code); drawn > 0) {
        uint32_t* out = rowOut() + x;
        for (uint64_t i = 0; i < drawn; ++i)
          out[i] = palette[fourBits ? (ABytes[at + i / 2] >> (i % 2 ? 0 : 4)) & 15 : ABytes[at + i]];
      }
      at += bytes;
      x += code;
    }
    }
  }
  return true;
}

} // namespace

QImage DecodeBmp(const QByteArray& ABytes, const std::string& AName, TPictureReport&)
{
  const auto* bytes = reinterpret_cast<const uint8_t*>(ABytes.constData());
  const size_t size = size_t(ABytes.size());
  const TBmpLayout layout = ReadBmpLayout(bytes, size, AName);
  const bool runLength = layout.Compression == BmpRunLength8 || layout.Compression == BmpRunLength4;
  if (!runLength) {
    const uint64_t rows = (uint64_t(layout.Width) * layout.Depth + 31) / 32 * 4 * uint64_t(layout.Height);
    if (layout.PixelStart > size || rows > size - layout.PixelStart)
      RefuseCutBmp(AName, size,
                   Format("before its rows do (%d x %d pixels in %d bytes from byte %d)", layout.Width, layout.Height,
                          int64_t(rows), int64_t(layout.PixelStart)));
  }
  QImage image = NewPicture(AName, int(layout.Width), int(layout.Height));
  if (!runLength)
    ReadBmpRows(bytes, layout, image);
  else if (layout.PixelStart > size || !ReadBmpRunLength(bytes, size, layout, image))
    RefuseCutBmp(AName, size, "inside its run-length pixel data");
  return image;
}

} // namespace qvpicture
