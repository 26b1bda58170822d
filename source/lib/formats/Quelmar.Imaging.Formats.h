#pragma once
// The pixel-format descriptor table, the pixel accessors, the whole-buffer converters, colour
// reduction and the resampling machinery. Every numeric rule of pixel handling lives here; the image
// operations of Quelmar.Imaging reach pixels only through these.
#include <array>
#include <cstdint>
#include <vector>

#include "lib/formats/Quelmar.Imaging.Types.h"

// ---- Descriptor table ----------------------------------------------------------------------------

// The format fmtDefault stands for; nothing changes it.
inline constexpr TImageFormat DefaultImageFormat = fmtA8R8G8B8;

// The descriptor of an ordinal (fmtDefault gives the A8R8G8B8 row), or nullptr when it has none.
const TImageFormatDesc* FindImageFormatDesc(TImageFormat format) noexcept;
// The 33 rows in ordinal order.
const std::array<TImageFormatDesc, 33>& ImageFormatDescTable() noexcept;

// Grey levels are formed from colours with these weights (32-bit floats, products in double).
inline constexpr float GrayWeightR = 0.299f;
inline constexpr float GrayWeightG = 0.587f;
inline constexpr float GrayWeightB = 0.114f;

// ---- Channel-level readers and writers -----------------------------------------------------------

// Every plain format belongs to one kind, tested in this order.
enum class TPixelKind { Indexed, Gray, Float, Channel };
TPixelKind PixelKindOf(const TImageFormatDesc& info) noexcept;

// An n-bit channel value (n from 1 to 8) widened to 8 bits by bit replication: 0 stays 0, the largest
// value becomes 255.
std::uint32_t WidenBits(std::uint32_t value, std::uint32_t bits) noexcept;
TColor64Rec ReadChannelPixel(const void* pixel, const TImageFormatDesc* info) noexcept;
void WriteChannelPixel(void* pixel, const TImageFormatDesc* info, TColor64Rec color) noexcept;
// Grey is a 64-bit level whose top 16 bits are the 16-bit grey; alpha is a separate word.
void ReadGrayPixel(const void* pixel, const TImageFormatDesc* info, std::uint64_t& gray, std::uint16_t& alpha) noexcept;
void WriteGrayPixel(void* pixel, const TImageFormatDesc* info, std::uint64_t gray, std::uint16_t alpha) noexcept;
TColorFPRec ReadFloatPixel(const void* pixel, const TImageFormatDesc* info) noexcept;
void WriteFloatPixel(void* pixel, const TImageFormatDesc* info, TColorFPRec color) noexcept;
std::int32_t ReadIndexPixel(const void* pixel, const TImageFormatDesc* info) noexcept;
void WriteIndexPixel(void* pixel, const TImageFormatDesc* info, std::int32_t index) noexcept;

// IEEE 754 binary16 <-> binary32.
float HalfToFloat(std::uint16_t half) noexcept;
std::uint16_t FloatToHalf(float value) noexcept;

// ---- Pixel accessors -----------------------------------------------------------------------------
// The four families the descriptors point at. The general family also serves any plain format when
// called directly (colour reduction reads every source through it). No checks: the caller passes a
// valid pixel address and, for indexed formats, the palette.

TColor32Rec GetPixel32Direct(const void* bits, const TImageFormatDesc* info, const TColor32Rec* palette);
void SetPixel32Direct(void* bits, const TImageFormatDesc* info, const TColor32Rec* palette, const TColor32Rec& color);
TColorFPRec GetPixelFPDirect(const void* bits, const TImageFormatDesc* info, const TColor32Rec* palette);
void SetPixelFPDirect(void* bits, const TImageFormatDesc* info, const TColor32Rec* palette, const TColorFPRec& color);

TColor32Rec GetPixel32Byte(const void* bits, const TImageFormatDesc* info, const TColor32Rec* palette);
void SetPixel32Byte(void* bits, const TImageFormatDesc* info, const TColor32Rec* palette, const TColor32Rec& color);
TColorFPRec GetPixelFPByte(const void* bits, const TImageFormatDesc* info, const TColor32Rec* palette);
void SetPixelFPByte(void* bits, const TImageFormatDesc* info, const TColor32Rec* palette, const TColorFPRec& color);

TColor32Rec GetPixel32Generic(const void* bits, const TImageFormatDesc* info, const TColor32Rec* palette);
void SetPixel32Generic(void* bits, const TImageFormatDesc* info, const TColor32Rec* palette, const TColor32Rec& color);
TColorFPRec GetPixelFPGeneric(const void* bits, const TImageFormatDesc* info, const TColor32Rec* palette);
void SetPixelFPGeneric(void* bits, const TImageFormatDesc* info, const TColor32Rec* palette, const TColorFPRec& color);

TColorFPRec GetPixelFPFloat32(const void* bits, const TImageFormatDesc* info, const TColor32Rec* palette);
void SetPixelFPFloat32(void* bits, const TImageFormatDesc* info, const TColor32Rec* palette, const TColorFPRec& color);

// ---- Converters ----------------------------------------------------------------------------------

// Converts count pixels between two plain formats (the converter of the two kinds, with its byte
// fast paths). The target buffer and palette are zeroed by the caller; an indexed target gets its
// palette here.
void ConvertPixels(const void* source, void* target, std::int64_t count, const TImageFormatDesc& sourceInfo,
                   const TImageFormatDesc& targetInfo, const TColor32Rec* sourcePalette, TColor32Rec* targetPalette);

// ---- Colour reduction ----------------------------------------------------------------------------

enum TReduceColorsAction : std::uint32_t {
  raCreateHistogram = 1, // clear the colour table
  raUpdateHistogram = 2, // add the source pixels
  raMakeColorMap = 4,    // build the boxes and the palette
  raMapImage = 8,        // map every source pixel to a palette index
};
inline constexpr std::uint32_t raAll = raCreateHistogram | raUpdateHistogram | raMakeColorMap | raMapImage;

// The working storage of one colour reduction. Keep one object across calls to add several pictures
// to the same colour table; ReduceColors uses a fresh one per call, so reductions on different
// threads never meet.
class TColorReducer {
public:
  TColorReducer();
  void ClearTable();
  void AddPixels(const void* source, std::int64_t count, const TImageFormatDesc& info, std::uint8_t channelMask);
  // Cuts boxes and fills colourCount palette entries (2..4096).
  void MakeColorMap(std::int32_t colorCount, std::uint8_t channelMask, TColor32Rec* palette);
  void MapPixels(const void* source, void* target, std::int64_t count, const TImageFormatDesc& sourceInfo,
                 const TImageFormatDesc& targetInfo) const;

private:
  struct TColorNode {
    std::uint8_t B, G, R, A;
    std::int64_t Count;
    std::int32_t Next;
  };
  struct TColorBox {
    std::int32_t AMin, AMax, RMin, RMax, GMin, GMax, BMin, BMax;
    std::int64_t Total;
    TColor32Rec Color;
    std::size_t First, Count; // the box's nodes: FOrder[First .. First + Count)
  };
  void ResetBox(TColorBox& box) const;
  void GrowBox(TColorBox& box, const TColorNode& node) const;
  static std::int64_t BoxExtent(const TColorBox& box, int& channel);

  std::vector<std::int32_t> FChains;
  std::vector<TColorNode> FNodes;
  std::vector<std::int32_t> FOrder;
  std::vector<TColorBox> FBoxes;
};

// Builds a palette of at most colourCount colours and maps every source pixel to it. The source must
// be neither block-compressed nor indexed when pixels are added or mapped.
void ReduceColors(std::int64_t pixelCount, const void* source, void* target, const TImageFormatDesc& sourceInfo,
                  const TImageFormatDesc& targetInfo, std::int32_t colorCount, std::uint8_t channelMask,
                  TColor32Rec* targetPalette, std::uint32_t actions = raAll);

// ---- Resampling ----------------------------------------------------------------------------------

using TFilterFunction = float (*)(float value);

struct TFilterKernel {
  TFilterFunction Function;
  float Radius;
};
// The ten kernels: 0 box, 1 triangle, 2 cosine, 3 Hermite, 4 quadratic, 5 Gaussian, 6 B-spline,
// 7 Lanczos (3 lobes), 8 Mitchell, 9 Catmull-Rom.
const std::array<TFilterKernel, 10>& FilterKernels() noexcept;

// Resize filter argument of the image operations.
enum TResizeFilter : std::int32_t { rfNearest = 0, rfBilinear = 1, rfBicubic = 2 };

struct TPointRec {
  std::int32_t Pos;
  float Weight;
};
using TCluster = std::vector<TPointRec>;
using TMappingTable = std::vector<TCluster>;

TMappingTable BuildMappingTable(std::int32_t dstLow, std::int32_t dstHigh, std::int32_t srcLow, std::int32_t srcHigh,
                                TFilterFunction filter, float radius);

// Both copy between two images of the same format; the rectangles must lie inside their images.
void StretchNearest(const TImageData& source, std::int32_t srcX, std::int32_t srcY, std::int32_t srcWidth,
                    std::int32_t srcHeight, TImageData& target, std::int32_t dstX, std::int32_t dstY,
                    std::int32_t dstWidth, std::int32_t dstHeight);
void StretchResample(const TImageData& source, std::int32_t srcX, std::int32_t srcY, std::int32_t srcWidth,
                     std::int32_t srcHeight, TImageData& target, std::int32_t dstX, std::int32_t dstY,
                     std::int32_t dstWidth, std::int32_t dstHeight, TFilterFunction filter, float radius);

// ---- Block formats -------------------------------------------------------------------------------

// Every conversion with a block-compressed format on either side (the image is valid, the two
// descriptors differ).
void ConvertBlockFormat(TImageData& image, const TImageFormatDesc& sourceInfo, const TImageFormatDesc& targetInfo);
