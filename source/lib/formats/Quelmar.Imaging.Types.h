#pragma once
// The records of the imaging subsystem: one decoded picture (TImageData), the pixel-format ordinals,
// the colour records (memory order blue first) and the descriptor record every pixel operation looks
// its format up in.
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <vector>

// Pixel formats. The ordinals have gaps and are stored in files and options, so they never change.
enum TImageFormat : std::int32_t {
  fmtUnknown = 0,
  fmtDefault = 1,
  fmtIndex8 = 10,
  fmtGray8 = 40,
  fmtA8Gray8 = 41,
  fmtGray16 = 42,
  fmtGray32 = 43,
  fmtGray64 = 44,
  fmtA16Gray16 = 45,
  fmtX5R1G1B1 = 80,
  fmtR3G3B2 = 81,
  fmtR5G6B5 = 82,
  fmtA1R5G5B5 = 83,
  fmtA4R4G4B4 = 84,
  fmtX1R5G5B5 = 85,
  fmtX4R4G4B4 = 86,
  fmtR8G8B8 = 87,
  fmtA8R8G8B8 = 88,
  fmtX8R8G8B8 = 89,
  fmtR16G16B16 = 90,
  fmtA16R16G16B16 = 91,
  fmtB16G16R16 = 92,
  fmtA16B16G16R16 = 93,
  fmtR32F = 170,
  fmtA32R32G32B32F = 171,
  fmtA32B32G32R32F = 172,
  fmtR16F = 173,
  fmtA16R16G16B16F = 174,
  fmtA16B16G16R16F = 175,
  fmtDXT1 = 220,
  fmtDXT3 = 221,
  fmtDXT5 = 222,
  fmtBTC = 223,
  fmtATI1N = 224,
  fmtATI2N = 225,
};

// A set of pixel formats over the ordinals 0..231 (the formats a file format writes as they are).
class TImageFormats {
public:
  static constexpr int Capacity = 232;
  TImageFormats() = default;
  TImageFormats(std::initializer_list<TImageFormat> formats)
  {
    for (TImageFormat f : formats)
      Include(f);
  }
  void Include(TImageFormat f)
  {
    if (f >= 0 && f < Capacity)
      FBits.set(std::size_t(f));
  }
  void Exclude(TImageFormat f)
  {
    if (f >= 0 && f < Capacity)
      FBits.reset(std::size_t(f));
  }
  bool Contains(TImageFormat f) const { return f >= 0 && f < Capacity && FBits.test(std::size_t(f)); }
  bool IsEmpty() const { return FBits.none(); }
  bool operator==(const TImageFormats&) const = default;

private:
  std::bitset<Capacity> FBits;
};

struct TColor24Rec {
  std::uint8_t B, G, R;
};

// A 32-bit colour; as a number it reads $AARRGGBB.
union TColor32Rec {
  std::uint32_t Color;
  struct {
    std::uint8_t B, G, R, A;
  };
  std::uint8_t Channels[4];
  TColor24Rec Color24Rec;
};
static_assert(sizeof(TColor32Rec) == 4);

// Channel values 0.0 to 1.0.
union TColorFPRec {
  struct {
    float B, G, R, A;
  };
  float Channels[4];
};
static_assert(sizeof(TColorFPRec) == 16);

// The working record of pixel conversions: channel words 0 to 65535.
union TColor64Rec {
  struct {
    std::uint16_t B, G, R, A;
  };
  std::uint16_t Channels[4];
  std::uint64_t Color;
};
static_assert(sizeof(TColor64Rec) == 8);

using TColor32RecArray = TColor32Rec[];
using PPalette32 = TColor32Rec*;

// One picture: a mipmap level, a cube face or a volume slice. The record owns Bits and Palette
// (allocated by the imaging operations, released by ReleaseImageData); copying the record copies the
// pointers only. An all-zero record is the empty image.
struct TImageData {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  TImageFormat Format = fmtUnknown;
  std::int32_t Size = 0;
  void* Bits = nullptr;
  PPalette32 Palette = nullptr;
};

using TDynImageDataArray = std::vector<TImageData>;

// Bit layout of a packed 1- or 2-byte format.
struct TChannelMasks {
  std::uint8_t ABits, RBits, GBits, BBits;
  std::uint32_t AMask, RMask, GMask, BMask;
  std::uint8_t AShift, RShift, GShift, BShift;
  std::uint8_t AMax, RMax, GMax, BMax;
};

struct TImageFormatDesc;

using TFormatGetPixelsSizeFunc = std::int32_t (*)(TImageFormat format, std::int32_t width, std::int32_t height);
using TFormatCheckDimensionsProc = void (*)(TImageFormat format, std::int32_t& width, std::int32_t& height);
using TGetPixel32Func = TColor32Rec (*)(const void* bits, const TImageFormatDesc* info, const TColor32Rec* palette);
using TGetPixelFPFunc = TColorFPRec (*)(const void* bits, const TImageFormatDesc* info, const TColor32Rec* palette);
using TSetPixel32Proc = void (*)(void* bits, const TImageFormatDesc* info, const TColor32Rec* palette,
                                 const TColor32Rec& color);
using TSetPixelFPProc = void (*)(void* bits, const TImageFormatDesc* info, const TColor32Rec* palette,
                                 const TColorFPRec& color);

// Everything a pixel format implies; one constant record per format.
struct TImageFormatDesc {
  TImageFormat Format;
  const char* Name;
  std::int32_t BytesPerPixel; // 0 for block-compressed formats
  std::int32_t ChannelCount;
  std::int32_t PaletteEntries;
  bool HasGrayChannel;
  bool HasAlphaChannel;
  bool IsFloatingPoint;
  bool HasChannelMasks;
  bool IsRBSwapped;
  TImageFormat SwappedFormat;
  bool IsIndexed;
  bool IsBlockCompressed;
  const TChannelMasks* ChannelMasks;
  TFormatGetPixelsSizeFunc GetPixelsSize;
  TFormatCheckDimensionsProc CheckDimensions;
  TGetPixel32Func GetPixel32; // nullptr for block-compressed formats, as are the other three
  TGetPixelFPFunc GetPixelFP;
  TSetPixel32Proc SetPixel32;
  TSetPixelFPProc SetPixelFP;
  TImageFormat DecodedFormat; // block formats: the plain format blocks decode to
};
