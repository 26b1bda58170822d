/*
 * Keeps a constant table of pixel format descriptors and, driven by it, reads, writes, converts,
 * colour-reduces and rescales raw pixel buffers. A descriptor carries its size rules and accessor
 * pointers, so a format is looked up once and then handled through its descriptor. ConvertPixels
 * picks a converter by the kinds of source and target; it goes through a common working form
 * (16-bit words, 64-bit grey or four floats) unless a shortcut loop fits the pair. Colour and
 * float sources reach indexed formats through TColorReducer, whose steps run in a fixed order:
 * histogram, colour map, mapping. Resampling builds a weight table per axis, then filters
 * vertically before horizontally.
 */
#include "lib/formats/Quelmar.Imaging.Formats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "lib/formats/Quelmar.Imaging.h"

namespace {

// ---- Small numeric helpers -------------------------------------------------------------------------

// x/255 and x/65535 multiply by the reciprocal held as a 32-bit float.
constexpr float kOneDiv8Bit = 1.0f / 255.0f;
constexpr float kOneDiv16Bit = 1.0f / 65535.0f;

// The product is formed in double and rounded once to float, which makes full scale exact: 255
// times the float reciprocal is about 1.00000006 and rounds to 1.0f.
inline float Scale8(std::uint32_t v) { return float(double(v) * double(kOneDiv8Bit)); }
inline float Scale16(std::uint32_t v) { return float(double(v) * double(kOneDiv16Bit)); }

// Round half to even, then limit to 0..hi; NaN gives 0.
inline std::uint32_t ClampRound(double v, std::uint32_t hi)
{
  // nearbyint follows the current rounding mode; the half-to-even result holds for the default
  // mode, where 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(v);
  // The negated test is what catches NaN: a comparison with NaN is false, so writing r <= 0.0
  // instead would let NaN through to the cast below, which is undefined for it.
  if (!(r > 0.0))
    return 0;
  // The upper limit is applied before the cast because converting a double beyond the integer's
  // range, infinity included, is undefined.
  if (r >= double(hi))
    return hi;
  return std::uint32_t(r);
}

// The result has the scale of its inputs. Callers pass bytes, 16-bit words or 0..1 floats and do
// the rounding and limiting themselves.
inline double GrayOf(double r, double g, double b)
{
  return double(GrayWeightR) * r + double(GrayWeightG) * g + double(GrayWeightB) * b;
}

// NaN fails both comparisons and is returned unchanged; ClampRound, which the callers apply
// afterwards, turns it into 0.
inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Pixel addresses need not be aligned for their width: load and store through memcpy.
template <typename T> inline T Load(const void* p)
{
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T> inline void Store(void* p, T v) { std::memcpy(p, &v, sizeof v); }

inline const std::uint8_t* Bytes(const void* p) { return static_cast<const std::uint8_t*>(p); }
inline std::uint8_t* Bytes(void* p) { return static_cast<std::uint8_t*>(p); }

// ---- Size rules ------------------------------------------------------------------------------------

// Sizes are formed in 64 bits: a count that does not fit the 32-bit Size (or negative dimensions) gives
// -1, which no image can carry, so such a record is never valid and never allocated.
std::int32_t FitSize(std::int64_t bytes) { return bytes < 0 || bytes > INT32_MAX ? -1 : std::int32_t(bytes); }

// Byte size of an image whose rows are packed without padding, which is also the pitch the
// stretching functions below assume. An unknown format gives 0, while negative or oversized
// dimensions give -1. A 100 x 50 R8G8B8 image takes 5000 * 3 = 15000 bytes.
std::int32_t PlainPixelsSize(TImageFormat format, std::int32_t width, std::int32_t height)
{
  const TImageFormatDesc* info = FindImageFormatDesc(format);
  if (info == nullptr)
    return 0;
  if (width < 0 || height < 0)
    return -1;
  // width * height fits 62 bits; checking it before the multiplication by up to 16 bytes per pixel
  // keeps the product within 64 bits.
  const std::int64_t area = std::int64_t(width) * height;
  // Nothing valid is lost by refusing here: a plain format has at least one byte per pixel, so
  // such an area could not fit the 32-bit size anyway.
  if (area > INT32_MAX)
    return -1;
  return FitSize(area * info->BytesPerPixel);
}

// Formats stored pixel by pixel accept the dimensions as they are. The empty function lets callers
// use the descriptor's pointer without a null test.
void PlainCheckDimensions(TImageFormat, std::int32_t&, std::int32_t&) {}

// Adds 3 and clears the two low bits: 5 becomes 8, and 8 stays 8. The sum is formed in 64 bits,
// and a value whose rounded form would pass INT32_MAX comes back unrounded instead of wrapping to
// a negative number.
std::int32_t RoundUpTo4(std::int32_t v)
{
  const std::int64_t r = (std::int64_t(v) + 3) & ~std::int64_t(3);
  return r > INT32_MAX ? v : std::int32_t(r);
}

// Blocks cover 4 x 4 pixels, so a 5 x 3 image occupies 8 x 4. The caller's variables are changed
// in place.
void BlockCheckDimensions(TImageFormat, std::int32_t& width, std::int32_t& height)
{
  width = RoundUpTo4(width);
  height = RoundUpTo4(height);
}

// Width and height are copies here, so rounding them to whole blocks leaves the caller's values
// alone. A 5 x 5 image counts as 8 x 8 = 64 pixels, which is 32 bytes in DXT1, 64 in DXT5 and 16
// in BTC.
std::int32_t BlockPixelsSize(TImageFormat format, std::int32_t width, std::int32_t height)
{
  BlockCheckDimensions(format, width, height);
  if (width < 0 || height < 0)
    return -1;
  // No limit is needed before this product: two 32-bit factors fit 64 bits, and the area is
  // afterwards divided or kept, not multiplied.
  const std::int64_t area = std::int64_t(width) * height;
  switch (format) {
  // Half a byte per pixel, that is 8 bytes for a 4 x 4 block.
  case fmtDXT1:
  case fmtATI1N:
    return FitSize(area / 2);
  // One byte per pixel, that is 16 bytes for a 4 x 4 block.
  case fmtDXT3:
  case fmtDXT5:
  case fmtATI2N:
    return FitSize(area);
  // A quarter of a byte per pixel, that is 4 bytes for a 4 x 4 block.
  case fmtBTC:
    return FitSize(area / 4);
  default:
    return 0;
  }
}

// ---- The descriptor table --------------------------------------------------------------------------

constexpr TChannelMasks MakeMasks(unsigned a, unsigned r, unsigned g, unsigned b)
{
  // Channels are packed with blue in the lowest bits, then green, red and alpha. For the widths 0,
  // 5, 6, 5 this gives a red mask of 0xF800 with shift 11, a green mask of 0x07E0 with shift 5 and
  // a blue mask of 0x001F with shift 0.
  auto ones = [](unsigned n) { return (1u << n) - 1u; };
  // A channel that is absent gets the maximum 1, so a stored maximum is never 0.
  auto maxOf = [](unsigned n) { return std::uint8_t(n == 0 ? 1u : (1u << n) - 1u); };
  // The values are positional and must follow the field order of TChannelMasks: widths, masks,
  // shifts, maxima, each group in the order A, R, G, B.
  return TChannelMasks{std::uint8_t(a),         std::uint8_t(r),     std::uint8_t(g),    std::uint8_t(b),
                       ones(a) << (r + g + b),  ones(r) << (g + b),  ones(g) << b,       ones(b),
                       std::uint8_t(r + g + b), std::uint8_t(g + b), std::uint8_t(b),    0,
                       maxOf(a),                maxOf(r),            maxOf(g),           maxOf(b)};
}

// The X formats pass 0 alpha bits. Their spare high bits lie outside the masks, so reading ignores
// them and writing leaves them 0.
constexpr TChannelMasks kMasksX5R1G1B1 = MakeMasks(0, 1, 1, 1);
constexpr TChannelMasks kMasksR3G3B2 = MakeMasks(0, 3, 3, 2);
constexpr TChannelMasks kMasksR5G6B5 = MakeMasks(0, 5, 6, 5);
constexpr TChannelMasks kMasksA1R5G5B5 = MakeMasks(1, 5, 5, 5);
constexpr TChannelMasks kMasksA4R4G4B4 = MakeMasks(4, 4, 4, 4);
constexpr TChannelMasks kMasksX1R5G5B5 = MakeMasks(0, 5, 5, 5);
constexpr TChannelMasks kMasksX4R4G4B4 = MakeMasks(0, 4, 4, 4);

// Column flags for the table, distinct powers of two so that they combine with |. Row turns them
// into descriptor fields: grey, alpha, floating point, channel masks, red and blue swapped,
// indexed, block-compressed.
enum : unsigned { G = 1, A = 2, F = 4, M = 8, S = 16, I = 32, B = 64 };

// The four accessors of a format travel as one value, so a table row names a matching set instead
// of four separate functions.
struct TAccessors {
  TGetPixel32Func Get32;
  TGetPixelFPFunc GetFP;
  TSetPixel32Proc Set32;
  TSetPixelFPProc SetFP;
};
// Copies the pixel as one 32-bit word, which works only for A8R8G8B8 because that is the layout of
// TColor32Rec itself.
constexpr TAccessors kDirect{GetPixel32Direct, GetPixelFPDirect, SetPixel32Direct, SetPixelFPDirect};
// For formats with one byte per channel and no palette; grey and colour layouts are told apart
// inside the functions.
constexpr TAccessors kByte{GetPixel32Byte, GetPixelFPByte, SetPixel32Byte, SetPixelFPByte};
// Goes through the pixel kind and the channel-level readers and writers; slower, but it covers
// masked, 16-bit, half-float and indexed layouts alike.
constexpr TAccessors kGeneral{GetPixel32Generic, GetPixelFPGeneric, SetPixel32Generic, SetPixelFPGeneric};
// For 32-bit floats, which can be copied directly. Half-float formats use the general set because
// their channels need HalfToFloat and FloatToHalf.
constexpr TAccessors kGeneralFloat{GetPixel32Generic, GetPixelFPFloat32, SetPixel32Generic, SetPixelFPFloat32};
// Single pixels of a block-compressed image cannot be addressed, so the pointers are null. Check
// IsBlockCompressed before calling through a descriptor.
constexpr TAccessors kNone{nullptr, nullptr, nullptr, nullptr};

// Expands one table line into a full descriptor. The initialiser is positional and must keep the
// field order of TImageFormatDesc. The index flag also sets 256 palette entries, and the block
// flag selects the size and dimension functions; only block rows name a decoded format.
constexpr TImageFormatDesc Row(TImageFormat format, const char* name, int bpp, int channels, unsigned flags,
                               TImageFormat swapped, const TChannelMasks* masks, TAccessors access,
                               TImageFormat decoded = fmtUnknown)
{
  const bool block = (flags & B) != 0;
  return TImageFormatDesc{format,
                          name,
                          bpp,
                          channels,
                          (flags & I) ? 256 : 0,
                          (flags & G) != 0,
                          (flags & A) != 0,
                          (flags & F) != 0,
                          (flags & M) != 0,
                          (flags & S) != 0,
                          swapped,
                          (flags & I) != 0,
                          block,
                          masks,
                          block ? BlockPixelsSize : PlainPixelsSize,
                          block ? BlockCheckDimensions : PlainCheckDimensions,
                          access.Get32,
                          access.GetFP,
                          access.Set32,
                          access.SetFP,
                          decoded};
}

// Short form for the table's swapped-twin column, meaning that the format has no twin.
constexpr TImageFormat None = fmtUnknown;

// format, name, bytes per pixel, channels, flags, swapped twin, masks, accessors, decoded format.
constexpr std::array<TImageFormatDesc, 33> kDescriptors = {
    Row(fmtIndex8, "Index8", 1, 1, A | I, None, nullptr, kGeneral),
    Row(fmtGray8, "Gray8", 1, 1, G, None, nullptr, kByte),
    Row(fmtA8Gray8, "A8Gray8", 2, 2, G | A, None, nullptr, kByte),
    Row(fmtGray16, "Gray16", 2, 1, G, None, nullptr, kGeneral),
    Row(fmtGray32, "Gray32", 4, 1, G, None, nullptr, kGeneral),
    Row(fmtGray64, "Gray64", 8, 1, G, None, nullptr, kGeneral),
    Row(fmtA16Gray16, "A16Gray16", 4, 2, G | A, None, nullptr, kGeneral),
    Row(fmtX5R1G1B1, "X5R1G1B1", 1, 3, M, None, &kMasksX5R1G1B1, kGeneral),
    Row(fmtR3G3B2, "R3G3B2", 1, 3, M, None, &kMasksR3G3B2, kGeneral),
    Row(fmtR5G6B5, "R5G6B5", 2, 3, M, None, &kMasksR5G6B5, kGeneral),
    Row(fmtA1R5G5B5, "A1R5G5B5", 2, 4, A | M, None, &kMasksA1R5G5B5, kGeneral),
    Row(fmtA4R4G4B4, "A4R4G4B4", 2, 4, A | M, None, &kMasksA4R4G4B4, kGeneral),
    Row(fmtX1R5G5B5, "X1R5G5B5", 2, 3, M, None, &kMasksX1R5G5B5, kGeneral),
    Row(fmtX4R4G4B4, "X4R4G4B4", 2, 3, M, None, &kMasksX4R4G4B4, kGeneral),
    Row(fmtR8G8B8, "R8G8B8", 3, 3, 0, None, nullptr, kByte),
    Row(fmtA8R8G8B8, "A8R8G8B8", 4, 4, A, None, nullptr, kDirect),
    Row(fmtX8R8G8B8, "X8R8G8B8", 4, 3, 0, None, nullptr, kByte),
    Row(fmtR16G16B16, "R16G16B16", 6, 3, 0, fmtB16G16R16, nullptr, kGeneral),
    Row(fmtA16R16G16B16, "A16R16G16B16", 8, 4, A, fmtA16B16G16R16, nullptr, kGeneral),
    Row(fmtB16G16R16, "B16G16R16", 6, 3, S, fmtR16G16B16, nullptr, kGeneral),
    Row(fmtA16B16G16R16, "A16B16G16R16", 8, 4, A | S, fmtA16R16G16B16, nullptr, kGeneral),
    Row(fmtR32F, "R32F", 4, 1, F, None, nullptr, kGeneralFloat),
    Row(fmtA32R32G32B32F, "A32R32G32B32F", 16, 4, A | F, fmtA32B32G32R32F, nullptr, kGeneralFloat),
    Row(fmtA32B32G32R32F, "A32B32G32R32F", 16, 4, A | F | S, fmtA32R32G32B32F, nullptr, kGeneralFloat),
    Row(fmtR16F, "R16F", 2, 1, F, None, nullptr, kGeneral),
    Row(fmtA16R16G16B16F, "A16R16G16B16F", 8, 4, A | F, fmtA16B16G16R16F, nullptr, kGeneral),
    Row(fmtA16B16G16R16F, "A16B16G16R16F", 8, 4, A | F | S, fmtA16R16G16B16F, nullptr, kGeneral),
    Row(fmtDXT1, "DXT1", 0, 4, A | B, None, nullptr, kNone, fmtA8R8G8B8),
    Row(fmtDXT3, "DXT3", 0, 4, A | B, None, nullptr, kNone, fmtA8R8G8B8),
    Row(fmtDXT5, "DXT5", 0, 4, A | B, None, nullptr, kNone, fmtA8R8G8B8),
    Row(fmtBTC, "BTC", 0, 1, B, None, nullptr, kNone, fmtGray8),
    Row(fmtATI1N, "ATI1N", 0, 1, B, None, nullptr, kNone, fmtGray8),
    Row(fmtATI2N, "ATI2N", 0, 2, B, None, nullptr, kNone, fmtA8R8G8B8),
};

// 256 slots, all empty except the 33 formats and fmtDefault.
constexpr std::array<const TImageFormatDesc*, 256> kSlots = [] {
  // Slots are filled by the descriptor's own format number, so the order of the table rows does
  // not matter here, and numbers without a row stay null.
  std::array<const TImageFormatDesc*, 256> slots{};
  for (const TImageFormatDesc& d : kDescriptors)
    slots[std::size_t(d.Format)] = &d;
  // Must come after the loop, because it copies a pointer the loop has set. A lookup of fmtDefault
  // therefore yields the default format's descriptor, whose Format field names the real format and
  // not fmtDefault.
  slots[fmtDefault] = slots[DefaultImageFormat];
  return slots;
}();

// ---- Whole-buffer converters -----------------------------------------------------------------------

struct TConvertArgs {
  const std::uint8_t* Src;
  std::uint8_t* Dst;
  // Number of pixels, not bytes; the converters step by BytesPerPixel of either side.
  std::int64_t Count;
  const TImageFormatDesc& SI;
  const TImageFormatDesc& DI;
  // Read by the converters from indexed sources. All of them but IndexedToIndexed use it without a
  // null test.
  const TColor32Rec* SrcPal;
  // Written by the converters to indexed targets; it needs room for the target format's
  // PaletteEntries colours.
  TColor32Rec* DstPal;
};

// Blue comes first and alpha last. The parameters share one type, so a mistaken order would
// compile without complaint.
inline TColor64Rec Words(std::uint16_t b, std::uint16_t g, std::uint16_t r, std::uint16_t a)
{
  TColor64Rec c;
  c.B = b;
  c.G = g;
  c.R = r;
  c.A = a;
  return c;
}

// Two byte-copying shortcuts serve the common 24- and 32-bit pairs. Other pairs go through 16-bit
// words, where the channel order is already normalised, so masks and swapped red and blue need no
// special case here.
void ChannelToChannel(const TConvertArgs& a)
{
  const int sb = a.SI.BytesPerPixel, db = a.DI.BytesPerPixel;
  const std::uint8_t* s = a.Src;
  std::uint8_t* d = a.Dst;
  // The target gains a fourth byte: 0xFF for A8R8G8B8, while for X8R8G8B8 it is left as it was.
  if (a.SI.Format == fmtR8G8B8 && (a.DI.Format == fmtA8R8G8B8 || a.DI.Format == fmtX8R8G8B8)) {
    const bool alpha = a.DI.HasAlphaChannel;
    for (std::int64_t i = 0; i < a.Count; ++i, s += 3, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      if (alpha)
        d[3] = 0xFF;
    }
  } else if (sb == 4 && !a.SI.HasChannelMasks && a.DI.Format == fmtR8G8B8) {
    // Among channel formats, four bytes without masks means A8R8G8B8 or X8R8G8B8, so dropping the
    // fourth byte is all there is to do.
    for (std::int64_t i = 0; i < a.Count; ++i, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  } else {
    // Widening a byte multiplies it by 257 and narrowing undoes that exactly, so 8-bit channels
    // survive this detour unchanged.
    for (std::int64_t i = 0; i < a.Count; ++i, s += sb, d += db)
      WriteChannelPixel(d, &a.DI, ReadChannelPixel(s, &a.SI));
  }
}

// The shortcut weighs the bytes directly and drops alpha, since Gray8 has none. Otherwise the
// weighing is done on 16-bit words, which keeps the precision of 16-bit sources.
void ChannelToGray(const TConvertArgs& a)
{
  const int sb = a.SI.BytesPerPixel, db = a.DI.BytesPerPixel;
  const std::uint8_t* s = a.Src;
  std::uint8_t* d = a.Dst;
  if ((sb == 3 || sb == 4) && !a.SI.HasChannelMasks && a.DI.Format == fmtGray8) {
    for (std::int64_t i = 0; i < a.Count; ++i, s += sb, ++d)
      *d = std::uint8_t(ClampRound(GrayOf(s[2], s[1], s[0]), 255));
  } else {
    for (std::int64_t i = 0; i < a.Count; ++i, s += sb, d += db) {
      const TColor64Rec c = ReadChannelPixel(s, &a.SI);
      const std::uint64_t top = ClampRound(GrayOf(c.R, c.G, c.B), 65535);
      // Grey travels as a 64-bit number with its most significant bits at the top, so a word of
      // 0x8000 becomes 0x8000000000000000 and the writer cuts off as many top bits as the target
      // holds.
      WriteGrayPixel(d, &a.DI, top << 48, c.A);
    }
  }
}

// Words of 0..65535 become 0..1. A source without alpha is read as 0xFFFF and so ends up fully
// opaque; a single-channel float target keeps just the red value.
void ChannelToFloat(const TConvertArgs& a)
{
  const int sb = a.SI.BytesPerPixel, db = a.DI.BytesPerPixel;
  const std::uint8_t* s = a.Src;
  std::uint8_t* d = a.Dst;
  for (std::int64_t i = 0; i < a.Count; ++i, s += sb, d += db) {
    const TColor64Rec c = ReadChannelPixel(s, &a.SI);
    TColorFPRec f;
    f.B = Scale16(c.B);
    f.G = Scale16(c.G);
    f.R = Scale16(c.R);
    f.A = Scale16(c.A);
    WriteFloatPixel(d, &a.DI, f);
  }
}

// Serves both colour and float sources. One call builds the histogram, writes the target palette
// and maps the pixels. The mask from the shared option decides which low channel bits are ignored
// when colours are counted.
void ToIndexed(const TConvertArgs& a)
{
  const std::uint8_t mask = std::uint8_t(GetImageOption(ImagingColorReductionMask));
  ReduceColors(a.Count, a.Src, a.Dst, a.SI, a.DI, a.DI.PaletteEntries, mask, a.DstPal, raAll);
}

void GrayToGray(const TConvertArgs& a)
{
  const int sb = a.SI.BytesPerPixel, db = a.DI.BytesPerPixel;
  const std::uint8_t* s = a.Src;
  std::uint8_t* d = a.Dst;
  // The byte goes into the high half of the word: 0xAB becomes 0xAB00, and the opposite shortcut
  // below shifts it back to 0xAB without loss.
  if (a.SI.Format == fmtGray8 && a.DI.Format == fmtGray16) {
    for (std::int64_t i = 0; i < a.Count; ++i, ++s, d += 2)
      Store<std::uint16_t>(d, std::uint16_t(*s << 8));
  } else if (a.SI.Format == fmtGray16 && a.DI.Format == fmtGray8) {
    // Keeps the high byte and cuts off the rest, so 0x12FF gives 0x12.
    for (std::int64_t i = 0; i < a.Count; ++i, s += 2, ++d)
      *d = std::uint8_t(Load<std::uint16_t>(s) >> 8);
  } else {
    // The 64-bit working value lets Gray32 and Gray64 exchange their full common precision instead
    // of being cut to 16 bits.
    for (std::int64_t i = 0; i < a.Count; ++i, s += sb, d += db) {
      std::uint64_t gray;
      std::uint16_t alpha;
      ReadGrayPixel(s, &a.SI, gray, alpha);
      WriteGrayPixel(d, &a.DI, gray, alpha);
    }
  }
}

void GrayToChannel(const TConvertArgs& a)
{
  const int sb = a.SI.BytesPerPixel, db = a.DI.BytesPerPixel;
  const std::uint8_t* s = a.Src;
  std::uint8_t* d = a.Dst;
  // Grey is simply repeated in blue, green and red. As in ChannelToChannel, the fourth byte is
  // written only when the target has alpha.
  if (a.SI.Format == fmtGray8 && (db == 3 || db == 4) && !a.DI.HasChannelMasks) {
    const bool alpha = a.DI.HasAlphaChannel;
    for (std::int64_t i = 0; i < a.Count; ++i, ++s, d += db) {
      d[0] = d[1] = d[2] = *s;
      if (alpha)
        d[3] = 0xFF;
    }
  } else {
    for (std::int64_t i = 0; i < a.Count; ++i, s += sb, d += db) {
      std::uint64_t gray;
      std::uint16_t alpha;
      ReadGrayPixel(s, &a.SI, gray, alpha);
      // Only the top 16 bits of the grey survive here, because a channel word holds no more.
      const auto top = std::uint16_t(gray >> 48);
      WriteChannelPixel(d, &a.DI, Words(top, top, top, alpha));
    }
  }
}

void GrayToFloat(const TConvertArgs& a)
{
  const int sb = a.SI.BytesPerPixel, db = a.DI.BytesPerPixel;
  const std::uint8_t* s = a.Src;
  std::uint8_t* d = a.Dst;
  for (std::int64_t i = 0; i < a.Count; ++i, s += sb, d += db) {
    std::uint64_t gray;
    std::uint16_t alpha;
    ReadGrayPixel(s, &a.SI, gray, alpha);
    TColorFPRec f;
    // All three colours get the grey value, so a target that stores just red still receives it.
    f.B = f.G = f.R = Scale16(std::uint32_t(gray >> 48));
    f.A = Scale16(alpha);
    WriteFloatPixel(d, &a.DI, f);
  }
}

// Works without the colour reducer, since a grey ramp already holds a fitting entry for each
// index.
void GrayToIndexed(const TConvertArgs& a)
{
  // The target palette is a grey ramp for both paths, so that indices keep meaning their grey level.
  FillGrayPalette(a.DstPal, a.DI.PaletteEntries);
  const int sb = a.SI.BytesPerPixel, db = a.DI.BytesPerPixel;
  const std::uint8_t* s = a.Src;
  std::uint8_t* d = a.Dst;
  // With a 256-entry ramp the grey byte is the index itself, so the pixels can be copied as a
  // block.
  if (a.SI.Format == fmtGray8 && a.DI.Format == fmtIndex8) {
    std::memcpy(d, s, std::size_t(a.Count));
    return;
  }
  const std::uint32_t entries = std::uint32_t(a.DI.PaletteEntries);
  int bits = 255;
  if (entries >= 1 && entries <= (1u << 30) && std::has_single_bit(entries))
    bits = std::countr_zero(entries);
  // For 256 entries bits is 8 and the shift is 8, so a grey word of 0xABCD gives index 0xAB. The
  // double remainder keeps the shift within 0..31, where shifting a 32-bit value is defined; in
  // C++ the first % alone could be negative.
  const int shift = (((16 - bits) % 32) + 32) % 32;
  for (std::int64_t i = 0; i < a.Count; ++i, s += sb, d += db) {
    std::uint64_t gray;
    std::uint16_t alpha;
    ReadGrayPixel(s, &a.SI, gray, alpha);
    WriteIndexPixel(d, &a.DI, std::int32_t(std::uint32_t(gray >> 48) >> shift));
  }
}

// Values outside 0..1 are passed on, not limited. A single-channel source arrives with green and
// blue 0 and alpha 1, so it turns red, not grey, in a four-channel target.
void FloatToFloat(const TConvertArgs& a)
{
  const int sb = a.SI.BytesPerPixel, db = a.DI.BytesPerPixel;
  const std::uint8_t* s = a.Src;
  std::uint8_t* d = a.Dst;
  for (std::int64_t i = 0; i < a.Count; ++i, s += sb, d += db)
    WriteFloatPixel(d, &a.DI, ReadFloatPixel(s, &a.SI));
}

void FloatToChannel(const TConvertArgs& a)
{
  const int sb = a.SI.BytesPerPixel, db = a.DI.BytesPerPixel;
  const std::uint8_t* s = a.Src;
  std::uint8_t* d = a.Dst;
  for (std::int64_t i = 0; i < a.Count; ++i, s += sb, d += db) {
    const TColorFPRec f = ReadFloatPixel(s, &a.SI);
    // Limiting first maps out-of-range light to 0 or 65535, and NaN ends as 0. For example 0.5
    // gives 32767.5, which rounds to the even 32768.
    auto word = [](float c) { return std::uint16_t(ClampRound(double(Clamp01(c)) * 65535.0, 65535)); };
    WriteChannelPixel(d, &a.DI, Words(word(f.B), word(f.G), word(f.R), word(f.A)));
  }
}

void FloatToGray(const TConvertArgs& a)
{
  const int sb = a.SI.BytesPerPixel, db = a.DI.BytesPerPixel;
  const std::uint8_t* s = a.Src;
  std::uint8_t* d = a.Dst;
  for (std::int64_t i = 0; i < a.Count; ++i, s += sb, d += db) {
    const TColorFPRec f = ReadFloatPixel(s, &a.SI);
    const auto alpha = std::uint16_t(ClampRound(double(Clamp01(f.A)) * 65535.0, 65535));
    // Channels are limited before they are weighed, so a red of 4.0 counts as 1.0 and cannot make
    // up for missing green or blue.
    const std::uint64_t top = ClampRound(GrayOf(Clamp01(f.R), Clamp01(f.G), Clamp01(f.B)) * 65535.0, 65535);
    WriteGrayPixel(d, &a.DI, top << 48, alpha);
  }
}

// Indices are copied as they are, so they keep their meaning only because the matching palette
// entries go along.
void IndexedToIndexed(const TConvertArgs& a)
{
  const int sb = a.SI.BytesPerPixel, db = a.DI.BytesPerPixel;
  const std::uint8_t* s = a.Src;
  std::uint8_t* d = a.Dst;
  for (std::int64_t i = 0; i < a.Count; ++i, s += sb, d += db)
    WriteIndexPixel(d, &a.DI, ReadIndexPixel(s, &a.SI));
  // The smaller count bounds the copy on both sides. Target entries beyond it keep their former
  // contents, as does the whole target palette when the source has none.
  const std::int32_t entries = std::min(a.SI.PaletteEntries, a.DI.PaletteEntries);
  if (a.SrcPal != nullptr && entries > 0)
    std::memcpy(a.DstPal, a.SrcPal, std::size_t(entries) * sizeof(TColor32Rec));
}

void IndexedToChannel(const TConvertArgs& a)
{
  const int sb = a.SI.BytesPerPixel, db = a.DI.BytesPerPixel;
  const std::uint8_t* s = a.Src;
  std::uint8_t* d = a.Dst;
  const TColor32Rec* pal = a.SrcPal;
  if (a.SI.Format == fmtIndex8 && a.DI.Format == fmtR8G8B8) {
    for (std::int64_t i = 0; i < a.Count; ++i, ++s, d += 3) {
      // One byte indexes the palette, so the palette must hold all 256 entries for this to stay in
      // bounds.
      const TColor32Rec& c = pal[*s];
      d[0] = c.B;
      d[1] = c.G;
      d[2] = c.R;
    }
  } else if (a.SI.Format == fmtIndex8 && a.DI.Format == fmtA8R8G8B8) {
    // Takes the palette entry as a whole word, its alpha included.
    for (std::int64_t i = 0; i < a.Count; ++i, ++s, d += 4)
      Store<std::uint32_t>(d, pal[*s].Color);
  } else {
    for (std::int64_t i = 0; i < a.Count; ++i, s += sb, d += db) {
      const TColor32Rec& c = pal[ReadIndexPixel(s, &a.SI)];
      // Palette bytes go into the high half of each word, which is the half the masked writer
      // takes its bits from.
      WriteChannelPixel(d, &a.DI,
                        Words(std::uint16_t(c.B << 8), std::uint16_t(c.G << 8), std::uint16_t(c.R << 8),
                              std::uint16_t(c.A << 8)));
    }
  }
}

void IndexedToGray(const TConvertArgs& a)
{
  const int sb = a.SI.BytesPerPixel, db = a.DI.BytesPerPixel;
  const std::uint8_t* s = a.Src;
  std::uint8_t* d = a.Dst;
  const TColor32Rec* pal = a.SrcPal;
  if (a.SI.Format == fmtIndex8 && a.DI.Format == fmtGray8) {
    for (std::int64_t i = 0; i < a.Count; ++i, ++s, ++d) {
      const TColor32Rec& c = pal[*s];
      *d = std::uint8_t(ClampRound(GrayOf(c.R, c.G, c.B), 255));
    }
  } else {
    for (std::int64_t i = 0; i < a.Count; ++i, s += sb, d += db) {
      const TColor32Rec& c = pal[ReadIndexPixel(s, &a.SI)];
      // Grey is rounded to 8 bits first and then multiplied by 65535 / 255 = 257, so 128 becomes
      // 32896 and narrows back to 128.
      const std::uint64_t top = ClampRound(GrayOf(c.R, c.G, c.B), 255) * 65535u / 255u;
      WriteGrayPixel(d, &a.DI, top << 48, std::uint16_t(c.A << 8));
    }
  }
}

void IndexedToFloat(const TConvertArgs& a)
{
  const int sb = a.SI.BytesPerPixel, db = a.DI.BytesPerPixel;
  const std::uint8_t* s = a.Src;
  std::uint8_t* d = a.Dst;
  for (std::int64_t i = 0; i < a.Count; ++i, s += sb, d += db) {
    // The palette's own alpha is used, so entries that are partly transparent stay so in a float
    // target with alpha.
    const TColor32Rec& c = a.SrcPal[ReadIndexPixel(s, &a.SI)];
    TColorFPRec f;
    f.B = Scale8(c.B);
    f.G = Scale8(c.G);
    f.R = Scale8(c.R);
    f.A = Scale8(c.A);
    WriteFloatPixel(d, &a.DI, f);
  }
}

using TConverter = void (*)(const TConvertArgs&);

// [source kind][target kind], kinds in the order Indexed, Gray, Float, Channel.
constexpr TConverter kConverters[4][4] = {
    {IndexedToIndexed, IndexedToGray, IndexedToFloat, IndexedToChannel},
    {GrayToIndexed, GrayToGray, GrayToFloat, GrayToChannel},
    {ToIndexed, FloatToGray, FloatToFloat, FloatToChannel},
    {ToIndexed, ChannelToGray, ChannelToFloat, ChannelToChannel},
};

// ---- Filter kernels --------------------------------------------------------------------------------

float FilterBox(float value)
{
  // The interval is open on one side so that a target centre halfway between two source pixels
  // takes one of them: 0.5 counts and -0.5 does not.
  const double x = value;
  return (x > -0.5 && x <= 0.5) ? 1.0f : 0.0f;
}

// Falls in a straight line from 1 at the centre to 0 at distance 1. When enlarging this is linear
// interpolation: a pixel 0.25 away weighs 0.75.
float FilterTriangle(float value)
{
  const double x = std::fabs(double(value));
  return x < 1.0 ? float(1.0 - x) : 0.0f;
}

// A raised cosine: 1 at the centre, 0.5 at distance 0.5 and 0 at distance 1, where it ends with a
// flat slope.
float FilterCosine(float value)
{
  const double x = value;
  return std::fabs(x) < 1.0 ? float((std::cos(x * std::numbers::pi) + 1.0) / 2.0) : 0.0f;
}

// The cubic 2x^3 - 3x^2 + 1, which is flat at both ends and passes through 0.5 at distance 0.5.
float FilterHermite(float value)
{
  const double x = std::fabs(double(value));
  return x < 1.0 ? float((2.0 * x - 3.0) * x * x + 1.0) : 0.0f;
}

// Two parabolas that meet at distance 0.5, where both give 0.5; the outer one reaches 0 at 1.5,
// the radius in the kernel table.
float FilterQuadratic(float value)
{
  const double x = std::fabs(double(value));
  if (x < 0.5)
    return float(0.75 - x * x);
  if (x < 1.5) {
    const double t = x - 1.5;
    return float(0.5 * t * t);
  }
  return 0.0f;
}

// Has no end of its own: the weight shrinks but does not become 0 nearby, so the radius of 1.25 in
// the table is what limits how many source pixels take part.
float FilterGaussian(float value)
{
  const double x = value;
  return float(std::exp(-2.0 * x * x) * std::sqrt(2.0 / std::numbers::pi));
}

// Weighs the centre 2/3 and a neighbour at distance 1 by 1/6, which add up to 1. It therefore
// smooths even where a target centre falls exactly on a source pixel.
float FilterBSpline(float value)
{
  const double x = std::fabs(double(value));
  if (x < 1.0)
    return float(0.5 * x * x * x - x * x + 2.0 / 3.0);
  if (x < 2.0) {
    const double t = 2.0 - x;
    return float(t * t * t / 6.0);
  }
  return 0.0f;
}

// The centre is handled apart because the formula would divide 0 by 0 there; 1 is its limit.
double Sinc(double t)
{
  if (t == 0.0)
    return 1.0;
  const double p = t * std::numbers::pi;
  return std::sin(p) / p;
}

// A sinc faded out by a second one three times as wide. Weights between distances 1 and 2 are
// negative, so filtered sums can leave the range of the source and must be limited afterwards.
float FilterLanczos(float value)
{
  const double x = value;
  return std::fabs(x) < 3.0 ? float(Sinc(x) * Sinc(x / 3.0)) : 0.0f;
}

// The two cubics meet at distance 1 with the value 1/18 and end at 0 at distance 2. The centre
// weighs 8/9, so there is a slight blur even without a change of size.
float FilterMitchell(float value)
{
  const double x = std::fabs(double(value));
  const double x2 = x * x, x3 = x2 * x;
  if (x < 1.0)
    return float((7.0 * x3 - 12.0 * x2 + 16.0 / 3.0) / 6.0);
  if (x < 2.0)
    return float((-7.0 / 3.0 * x3 + 12.0 * x2 - 20.0 * x + 32.0 / 3.0) / 6.0);
  return 0.0f;
}

// Gives 1 at the centre and 0 at distances 1 and 2, so a target centre that falls on a source
// pixel reproduces it. Between 1 and 2 it is negative, for example -0.0625 at 1.5, which sharpens
// edges and can overshoot.
float FilterCatmullRom(float value)
{
  const double x = std::fabs(double(value));
  if (x < 1.0)
    return float((x * x * (3.0 * x - 5.0) + 2.0) / 2.0);
  if (x < 2.0)
    return float((x * (x * (5.0 - x) - 8.0) + 4.0) / 2.0);
  return 0.0f;
}

// Pairs a kernel with the distance up to which source pixels are asked for a weight. A radius
// wider than needed, as for the box, costs little because BuildMappingTable drops zero weights.
// FilterKernels hands the table out, so callers see the row order.
constexpr std::array<TFilterKernel, 10> kKernels = {{
    {FilterBox, 1.0f},
    {FilterTriangle, 1.0f},
    {FilterCosine, 1.0f},
    {FilterHermite, 1.0f},
    {FilterQuadratic, 1.5f},
    {FilterGaussian, 1.25f},
    {FilterBSpline, 2.0f},
    {FilterLanczos, 3.0f},
    {FilterMitchell, 2.0f},
    {FilterCatmullRom, 2.0f},
}};

// Throws unless the rectangle lies wholly inside the image; empty rectangles pass. The sums are
// formed in 64 bits so that a huge offset cannot wrap and slip through. With a width of 100, x =
// 90 and w = 10 is accepted and w = 11 is not.
void CheckRect(const TImageData& image, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
               const char* what)
{
  if (x < 0 || y < 0 || w < 0 || h < 0 || std::int64_t(x) + w > image.Width || std::int64_t(y) + h > image.Height)
    throw EImagingError(std::string("Assertion failed: ") + what + " rectangle outside its image");
}

} // namespace

// ---- Descriptor lookup -----------------------------------------------------------------------------

const TImageFormatDesc* FindImageFormatDesc(TImageFormat format) noexcept
{
  // Numbers outside 0..255 and those without a descriptor give null, which callers must test.
  // Other results point into the constant table and stay valid for the whole run.
  return format >= 0 && format < 256 ? kSlots[std::size_t(format)] : nullptr;
}

// Holds one row per real format; the fmtDefault alias exists only in the lookup slots.
const std::array<TImageFormatDesc, 33>& ImageFormatDescTable() noexcept { return kDescriptors; }

// The result indexes the converter table, so the enumerators must keep the order used there.
// Channel is what remains when no other flag is set, and block-compressed formats land there too;
// callers have to keep those away from the pixel functions.
TPixelKind PixelKindOf(const TImageFormatDesc& info) noexcept
{
  if (info.IsIndexed)
    return TPixelKind::Indexed;
  if (info.HasGrayChannel)
    return TPixelKind::Gray;
  if (info.IsFloatingPoint)
    return TPixelKind::Float;
  return TPixelKind::Channel;
}

// ---- Channel-level readers and writers -------------------------------------------------------------

// An n-bit channel value widened to 8 bits by repeating its bits (x << 3 | x >> 2 for five bits), so the
// largest value becomes 255 and every step lands where the other tools put it; widening the 8-bit
// result by 257 keeps 255 at 65535 for the 16-bit working form.
std::uint32_t WidenBits(std::uint32_t value, std::uint32_t bits) noexcept
{
  // Zero bits must leave here, since the loop below would not advance with a step of 0. With eight
  // bits or more the top eight are kept.
  if (bits == 0 || bits >= 8)
    return bits == 0 ? 0 : value >> (bits - 8);
  std::uint32_t result = 0;
  // The first copy sits at the top of the byte and further copies follow below it. The five-bit
  // value 19 (10011) gives 19 << 3 = 152, then 19 >> 2 = 4, together 156. A one-bit 1 is repeated
  // eight times and gives 255.
  for (std::int32_t shift = 8 - std::int32_t(bits); shift > -std::int32_t(bits); shift -= std::int32_t(bits))
    result |= shift >= 0 ? value << shift : value >> -shift;
  return result & 0xFFu;
}

// Brings a colour pixel into four 16-bit words in one fixed channel order, whatever its layout.
// WriteChannelPixel is the counterpart, and both choose the layout by bytes per pixel alone.
TColor64Rec ReadChannelPixel(const void* pixel, const TImageFormatDesc* info) noexcept
{
  TColor64Rec c;
  c.Color = 0;
  const std::uint8_t* p = Bytes(pixel);
  switch (info->BytesPerPixel) {
  case 1:
  case 2: {
    const std::uint32_t v = info->BytesPerPixel == 1 ? p[0] : Load<std::uint16_t>(p);
    // Colour formats of one or two bytes must have a mask record; it is used without a null test.
    const TChannelMasks& m = *info->ChannelMasks;
    // In R5G6B5 the pixel 0xF800 has a red field of 31, which widens to 255 and then to 65535.
    auto channel = [v](std::uint32_t mask, std::uint8_t shift, std::uint8_t bits) {
      return std::uint16_t(WidenBits((v & mask) >> shift, bits) * 257u);
    };
    c.A = channel(m.AMask, m.AShift, m.ABits);
    c.R = channel(m.RMask, m.RShift, m.RBits);
    c.G = channel(m.GMask, m.GShift, m.GBits);
    c.B = channel(m.BMask, m.BShift, m.BBits);
    break;
  }
  case 3:
    // 65535 / 255 is exactly 257, so 128 becomes 32896 with no remainder.
    c.B = std::uint16_t(p[0] * 65535u / 255u);
    c.G = std::uint16_t(p[1] * 65535u / 255u);
    c.R = std::uint16_t(p[2] * 65535u / 255u);
    break;
  case 4:
    c.B = std::uint16_t(p[0] * 65535u / 255u);
    c.G = std::uint16_t(p[1] * 65535u / 255u);
    c.R = std::uint16_t(p[2] * 65535u / 255u);
    c.A = std::uint16_t(p[3] * 65535u / 255u);
    break;
  case 6:
    c.B = Load<std::uint16_t>(p);
    c.G = Load<std::uint16_t>(p + 2);
    c.R = Load<std::uint16_t>(p + 4);
    break;
  case 8:
    // The stored pixel has the layout of the working form, so it is loaded as one word; a swapped
    // order is put right below.
    c.Color = Load<std::uint64_t>(p);
    break;
  default:
    break;
  }
  // Runs after the switch so that it also replaces the unused fourth byte of X8R8G8B8 and the
  // empty alpha field of masked formats: no alpha channel means opaque.
  if (!info->HasAlphaChannel)
    c.A = 0xFFFF;
  // Comes last, once the channels are in place, so one swap serves both the 6- and the 8-byte
  // layouts.
  if (info->IsRBSwapped)
    std::swap(c.R, c.B);
  return c;
}

void WriteChannelPixel(void* pixel, const TImageFormatDesc* info, TColor64Rec c) noexcept
{
  // The colour was passed by value, so the swap does not reach the caller.
  if (info->IsRBSwapped)
    std::swap(c.R, c.B);
  std::uint8_t* p = Bytes(pixel);
  switch (info->BytesPerPixel) {
  case 1:
  case 2: {
    const TChannelMasks& m = *info->ChannelMasks;
    auto field = [](std::uint16_t word, std::uint8_t bits, std::uint8_t shift) {
      // Takes the high byte of the word and keeps its top bits: 156 with five bits gives (156 <<
      // 5) >> 8 = 19, the value WidenBits had made into 156. With zero bits the field is 0, so
      // absent channels add nothing.
      const std::uint32_t b = word >> 8;
      return ((b << bits) >> 8) << shift;
    };
    const std::uint32_t v = field(c.A, m.ABits, m.AShift) | field(c.R, m.RBits, m.RShift) |
                            field(c.G, m.GBits, m.GShift) | field(c.B, m.BBits, m.BShift);
    if (info->BytesPerPixel == 1)
      p[0] = std::uint8_t(v);
    else
      Store<std::uint16_t>(p, std::uint16_t(v));
    break;
  }
  case 3:
    // Integer division cuts the fraction off: 65535 gives 255, but 65534 already gives 254. The
    // product stays within 32 bits.
    p[0] = std::uint8_t(c.B * 255u / 65535u);
    p[1] = std::uint8_t(c.G * 255u / 65535u);
    p[2] = std::uint8_t(c.R * 255u / 65535u);
    break;
  case 4:
    p[0] = std::uint8_t(c.B * 255u / 65535u);
    p[1] = std::uint8_t(c.G * 255u / 65535u);
    p[2] = std::uint8_t(c.R * 255u / 65535u);
    // X8R8G8B8 passes here as well and stores the alpha it was given; readers of that format
    // ignore the byte.
    p[3] = std::uint8_t(c.A * 255u / 65535u);
    break;
  case 6:
    Store<std::uint16_t>(p, c.B);
    Store<std::uint16_t>(p + 2, c.G);
    Store<std::uint16_t>(p + 4, c.R);
    break;
  case 8:
    Store<std::uint64_t>(p, c.Color);
    break;
  default:
    break;
  }
}

// Grey comes back as a 64-bit number aligned to its top bits, so formats of different depth
// compare directly; bits the source does not have are 0, except that a byte fills the top 16 bits
// by repetition.
void ReadGrayPixel(const void* pixel, const TImageFormatDesc* info, std::uint64_t& gray, std::uint16_t& alpha) noexcept
{
  const std::uint8_t* p = Bytes(pixel);
  gray = 0;
  alpha = 0;
  switch (info->BytesPerPixel) {
  case 1:
    gray = std::uint64_t(p[0] * 65535u / 255u) << 48;
    break;
  case 2:
    // Two bytes may be A8Gray8 or Gray16; the alpha flag is what tells them apart. With alpha,
    // grey is stored first and alpha after it.
    if (info->HasAlphaChannel) {
      gray = std::uint64_t(p[0] * 65535u / 255u) << 48;
      alpha = std::uint16_t(p[1] * 65535u / 255u);
    } else {
      gray = std::uint64_t(Load<std::uint16_t>(p)) << 48;
    }
    break;
  case 4:
    // The same distinction for four bytes: A16Gray16 with alpha, Gray32 without.
    if (info->HasAlphaChannel) {
      gray = std::uint64_t(Load<std::uint16_t>(p)) << 48;
      alpha = Load<std::uint16_t>(p + 2);
    } else {
      gray = std::uint64_t(Load<std::uint32_t>(p)) << 32;
    }
    break;
  case 8:
    gray = Load<std::uint64_t>(p);
    break;
  default:
    break;
  }
  if (!info->HasAlphaChannel)
    alpha = 0xFFFF;
}

void WriteGrayPixel(void* pixel, const TImageFormatDesc* info, std::uint64_t gray, std::uint16_t alpha) noexcept
{
  std::uint8_t* p = Bytes(pixel);
  // Formats up to 16 bits of grey use just this top word; Gray32 and Gray64 take their bits from
  // the full value. Narrowing cuts off and does not round.
  const auto top = std::uint32_t(gray >> 48);
  switch (info->BytesPerPixel) {
  case 1:
    p[0] = std::uint8_t(top * 255u / 65535u);
    break;
  case 2:
    if (info->HasAlphaChannel) {
      p[1] = std::uint8_t(alpha * 255u / 65535u);
      p[0] = std::uint8_t(top * 255u / 65535u);
    } else {
      Store<std::uint16_t>(p, std::uint16_t(top));
    }
    break;
  case 4:
    if (info->HasAlphaChannel) {
      Store<std::uint16_t>(p, std::uint16_t(top));
      Store<std::uint16_t>(p + 2, alpha);
    } else {
      Store<std::uint32_t>(p, std::uint32_t(gray >> 32));
    }
    break;
  case 8:
    Store<std::uint64_t>(p, gray);
    break;
  default:
    break;
  }
}

// Channels the format lacks come back as 0, apart from alpha, which becomes 1. Nothing is limited
// to 0..1.
TColorFPRec ReadFloatPixel(const void* pixel, const TImageFormatDesc* info) noexcept
{
  const std::uint8_t* p = Bytes(pixel);
  TColorFPRec c{};
  switch (info->BytesPerPixel) {
  // Among float formats four bytes are a single 32-bit value, held in red, and two bytes are a
  // single half float. The byte count is thus enough to tell the layouts apart.
  case 4:
    c.R = Load<float>(p);
    break;
  case 16:
    c.B = Load<float>(p);
    c.G = Load<float>(p + 4);
    c.R = Load<float>(p + 8);
    c.A = Load<float>(p + 12);
    break;
  case 2:
    c.R = HalfToFloat(Load<std::uint16_t>(p));
    break;
  case 8:
    c.B = HalfToFloat(Load<std::uint16_t>(p));
    c.G = HalfToFloat(Load<std::uint16_t>(p + 2));
    c.R = HalfToFloat(Load<std::uint16_t>(p + 4));
    c.A = HalfToFloat(Load<std::uint16_t>(p + 6));
    break;
  default:
    break;
  }
  if (!info->HasAlphaChannel)
    c.A = 1.0f;
  if (info->IsRBSwapped)
    std::swap(c.R, c.B);
  return c;
}

void WriteFloatPixel(void* pixel, const TImageFormatDesc* info, TColorFPRec c) noexcept
{
  // Done first on the local copy, the mirror image of ReadFloatPixel, which swaps last; a pixel
  // read and written in the same format keeps its channel order.
  if (info->IsRBSwapped)
    std::swap(c.R, c.B);
  std::uint8_t* p = Bytes(pixel);
  switch (info->BytesPerPixel) {
  case 4:
    Store<float>(p, c.R);
    break;
  case 16:
    Store<float>(p, c.B);
    Store<float>(p + 4, c.G);
    Store<float>(p + 8, c.R);
    Store<float>(p + 12, c.A);
    break;
  case 2:
    Store<std::uint16_t>(p, FloatToHalf(c.R));
    break;
  case 8:
    Store<std::uint16_t>(p, FloatToHalf(c.B));
    Store<std::uint16_t>(p + 2, FloatToHalf(c.G));
    Store<std::uint16_t>(p + 4, FloatToHalf(c.R));
    Store<std::uint16_t>(p + 6, FloatToHalf(c.A));
    break;
  default:
    break;
  }
}

// Only one-byte indices are read; with another pixel size the result is 0.
std::int32_t ReadIndexPixel(const void* pixel, const TImageFormatDesc* info) noexcept
{
  return info->BytesPerPixel == 1 ? Bytes(pixel)[0] : 0;
}

// Stores the low bits of the index without a range test, so 256 would turn into 0 in a byte. The
// index has to be below the palette size already.
void WriteIndexPixel(void* pixel, const TImageFormatDesc* info, std::int32_t index) noexcept
{
  switch (info->BytesPerPixel) {
  case 1:
    Bytes(pixel)[0] = std::uint8_t(index);
    break;
  case 2:
    Store<std::uint16_t>(pixel, std::uint16_t(index));
    break;
  case 4:
    Store<std::uint32_t>(pixel, std::uint32_t(index));
    break;
  default:
    break;
  }
}

// ---- Half floats -----------------------------------------------------------------------------------

float HalfToFloat(std::uint16_t half) noexcept
{
  // Moves the sign from bit 15 to bit 31; it is kept for zeros, infinities and NaNs as well.
  const std::uint32_t sign = std::uint32_t(half >> 15) << 31;
  std::int32_t e = (half >> 10) & 0x1F;
  std::uint32_t m = half & 0x3FF;
  std::uint32_t bits;
  if (e == 0) {
    if (m == 0) {
      bits = sign;
    } else {
      // Normalise the denormal: shift until the hidden bit appears, lowering the exponent.
      while ((m & 0x400) == 0) {
        m <<= 1;
        --e;
      }
      // Denormals have the scale of exponent 1, not 0, hence the correction. For 0x0001 ten shifts
      // lower e to -10, this makes it -9, and -9 + 112 = 103 stands for 2^-24, the smallest half.
      ++e;
      // The leading bit is implied in a normal float and must not be stored.
      m &= ~0x400u;
      bits = sign | (std::uint32_t(e + 112) << 23) | (m << 13);
    }
  } else if (e == 31) {
    // An empty mantissa makes this an infinity, any other a NaN whose payload is carried over.
    bits = sign | 0x7F800000u | (m << 13);
  } else {
    // 112 is the difference of the exponent biases, 127 and 15, and 13 that of the mantissa
    // widths, 23 and 10. For example 0x3C00 has e = 15, which becomes 127, and so yields 1.0.
    bits = sign | (std::uint32_t(e + 112) << 23) | (m << 13);
  }
  return std::bit_cast<float>(bits);
}

std::uint16_t FloatToHalf(float value) noexcept
{
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  if (bits == 0)
    return 0;
  const std::uint32_t sign = (bits >> 16) & 0x8000;
  const std::int32_t floatExponent = std::int32_t((bits >> 23) & 0xFF);
  // The exponent in the bias of a half: 1.0 has 127 and gives 15. Results from 1 to 30 are normal
  // halves; the rest needs its own treatment.
  std::int32_t e = floatExponent - 112;
  std::uint32_t m = bits & 0x7FFFFF;
  if (e <= 0) {
    // 2^-25 has e = -10 and still rounds up to the smallest half. Smaller magnitudes, a negative
    // zero among them, return positive zero.
    if (e < -10)
      return 0;
    // A denormal has no implied leading bit, so it is made explicit before the mantissa is shifted
    // to the fixed scale.
    m |= 0x800000;
    m >>= std::uint32_t(1 - e);
    // Bit 12 is the highest bit about to be dropped, so adding 0x2000 rounds up. A carry past the
    // mantissa lands in the exponent field and correctly gives the smallest normal half.
    if (m & 0x1000)
      m += 0x2000;
    return std::uint16_t(sign | (m >> 13));
  }
  // The top finite exponent is handled apart because rounding can push it to 31, which means
  // infinity.
  if (e >= 30) {
    if (floatExponent == 255) {
      if (m == 0)
        return std::uint16_t(sign | 0x7C00);
      // A NaN whose payload lies only in the low bits must stay a NaN, not turn into infinity.
      const std::uint32_t payload = m >> 13;
      return std::uint16_t(sign | 0x7C00 | (payload != 0 ? payload : 1u));
    }
    if (m & 0x1000) {
      m += 0x2000;
      if (m & 0x800000) {
        m = 0;
        ++e;
      }
    }
    // 65504 is the largest finite half. 65520 has the mantissa 0x7FF000, rounds past it and
    // becomes infinity, while 65519 is still rounded down to 65504.
    if (e > 30)
      return std::uint16_t(sign | 0x7C00);
    return std::uint16_t(sign | (std::uint32_t(e) << 10) | (m >> 13));
  }
  // Adds half of the last kept unit, so the cut below rounds to nearest with ties away from zero.
  // 0x3F801000 has the mantissa 0x1000, which becomes 0x2000 and gives 0x3C01.
  m += 0x1000;
  if (m & 0x800000) {
    // The mantissa ran over: the value is now exactly the next power of two, with an empty
    // mantissa and an exponent one higher.
    m = 0;
    ++e;
  }
  return std::uint16_t(sign | (std::uint32_t(e) << 10) | (m >> 13));
}

// ---- Accessors: direct (A8R8G8B8) ------------------------------------------------------------------

TColor32Rec GetPixel32Direct(const void* bits, const TImageFormatDesc*, const TColor32Rec*)
{
  TColor32Rec c;
  c.Color = Load<std::uint32_t>(bits);
  return c;
}

void SetPixel32Direct(void* bits, const TImageFormatDesc*, const TColor32Rec*, const TColor32Rec& color)
{
  Store<std::uint32_t>(bits, color.Color);
}

TColorFPRec GetPixelFPDirect(const void* bits, const TImageFormatDesc*, const TColor32Rec*)
{
  const std::uint8_t* p = Bytes(bits);
  TColorFPRec c;
  c.B = Scale8(p[0]);
  c.G = Scale8(p[1]);
  c.R = Scale8(p[2]);
  c.A = Scale8(p[3]);
  return c;
}

void SetPixelFPDirect(void* bits, const TImageFormatDesc*, const TColor32Rec*, const TColorFPRec& color)
{
  std::uint8_t* p = Bytes(bits);
  // Relies on Channels holding blue, green, red, alpha, the order of the bytes in the pixel.
  // Values outside 0..1 are limited and NaN is stored as 0.
  for (int i = 0; i < 4; ++i)
    p[i] = std::uint8_t(ClampRound(double(color.Channels[i]) * 255.0, 255));
}

// ---- Accessors: byte (Gray8, A8Gray8, R8G8B8, X8R8G8B8) --------------------------------------------

TColor32Rec GetPixel32Byte(const void* bits, const TImageFormatDesc* info, const TColor32Rec*)
{
  const std::uint8_t* p = Bytes(bits);
  TColor32Rec c;
  // The grey formats of this set have alpha, if present, in the second byte. Colour formats report
  // 0xFF, also for the unused byte of X8R8G8B8.
  if (info->HasGrayChannel) {
    c.B = c.G = c.R = p[0];
    c.A = info->HasAlphaChannel ? p[1] : 0xFF;
  } else {
    c.B = p[0];
    c.G = p[1];
    c.R = p[2];
    c.A = 0xFF;
  }
  return c;
}

void SetPixel32Byte(void* bits, const TImageFormatDesc* info, const TColor32Rec*, const TColor32Rec& color)
{
  std::uint8_t* p = Bytes(bits);
  if (info->HasGrayChannel) {
    p[0] = std::uint8_t(ClampRound(GrayOf(color.R, color.G, color.B), 255));
    if (info->HasAlphaChannel)
      p[1] = color.A;
  } else {
    // The fourth byte of X8R8G8B8 is not written and keeps its old value; for R8G8B8 that byte
    // would belong to the next pixel.
    p[0] = color.B;
    p[1] = color.G;
    p[2] = color.R;
  }
}

TColorFPRec GetPixelFPByte(const void* bits, const TImageFormatDesc* info, const TColor32Rec*)
{
  const std::uint8_t* p = Bytes(bits);
  TColorFPRec c;
  if (info->HasGrayChannel) {
    c.B = c.G = c.R = Scale8(p[0]);
    c.A = info->HasAlphaChannel ? Scale8(p[1]) : 1.0f;
  } else {
    c.B = Scale8(p[0]);
    c.G = Scale8(p[1]);
    c.R = Scale8(p[2]);
    c.A = 1.0f;
  }
  return c;
}

void SetPixelFPByte(void* bits, const TImageFormatDesc* info, const TColor32Rec*, const TColorFPRec& color)
{
  std::uint8_t* p = Bytes(bits);
  if (info->HasGrayChannel) {
    if (info->HasAlphaChannel)
      p[1] = std::uint8_t(ClampRound(double(color.A) * 255.0, 255));
    // Here only the weighted sum is limited, not each channel as in FloatToGray, so a red above
    // 1.0 can raise the grey further.
    p[0] = std::uint8_t(ClampRound(GrayOf(color.R, color.G, color.B) * 255.0, 255));
  } else {
    p[0] = std::uint8_t(ClampRound(double(color.B) * 255.0, 255));
    p[1] = std::uint8_t(ClampRound(double(color.G) * 255.0, 255));
    p[2] = std::uint8_t(ClampRound(double(color.R) * 255.0, 255));
  }
}

// ---- Accessors: general ----------------------------------------------------------------------------

TColor32Rec GetPixel32Generic(const void* bits, const TImageFormatDesc* info, const TColor32Rec* palette)
{
  const std::uint8_t* p = Bytes(bits);
  TColor32Rec c;
  c.Color = 0;
  // Two frequent formats are served before the switch by kind; they would take the longer way
  // through 16-bit words otherwise.
  if (info->Format == fmtA8R8G8B8) {
    c.Color = Load<std::uint32_t>(p);
  } else if (info->Format == fmtR8G8B8) {
    c.B = p[0];
    c.G = p[1];
    c.R = p[2];
    c.A = 0xFF;
  } else {
    switch (PixelKindOf(*info)) {
    case TPixelKind::Float: {
      const TColorFPRec f = ReadFloatPixel(p, info);
      // Float channels are limited to 0..1 and rounded, whereas the grey and channel cases below
      // cut their 16-bit words down by integer division.
      for (int i = 0; i < 4; ++i)
        c.Channels[i] = std::uint8_t(ClampRound(double(f.Channels[i]) * 255.0, 255));
      break;
    }
    case TPixelKind::Gray: {
      std::uint64_t gray;
      std::uint16_t alpha;
      ReadGrayPixel(p, info, gray, alpha);
      c.B = c.G = c.R = std::uint8_t(std::uint32_t(gray >> 48) * 255u / 65535u);
      c.A = std::uint8_t(alpha * 255u / 65535u);
      break;
    }
    case TPixelKind::Indexed:
      // The palette must be given for indexed formats. Other kinds do not look at it, which is why
      // the colour reducer may pass null.
      c = palette[ReadIndexPixel(p, info)];
      break;
    case TPixelKind::Channel: {
      const TColor64Rec w = ReadChannelPixel(p, info);
      for (int i = 0; i < 4; ++i)
        c.Channels[i] = std::uint8_t(w.Channels[i] * 255u / 65535u);
      break;
    }
    }
  }
  return c;
}

void SetPixel32Generic(void* bits, const TImageFormatDesc* info, const TColor32Rec* palette, const TColor32Rec& color)
{
  std::uint8_t* p = Bytes(bits);
  if (info->Format == fmtA8R8G8B8) {
    Store<std::uint32_t>(p, color.Color);
    return;
  }
  if (info->Format == fmtR8G8B8) {
    p[0] = color.B;
    p[1] = color.G;
    p[2] = color.R;
    return;
  }
  switch (PixelKindOf(*info)) {
  case TPixelKind::Float: {
    TColorFPRec f;
    for (int i = 0; i < 4; ++i)
      f.Channels[i] = Scale8(color.Channels[i]);
    WriteFloatPixel(p, info, f);
    break;
  }
  case TPixelKind::Gray: {
    const auto alpha = std::uint16_t(color.A * 65535u / 255u);
    // Rounds the grey to 8 bits before widening it, so a 16-bit target receives a multiple of 257.
    const std::uint64_t top = ClampRound(GrayOf(color.R, color.G, color.B), 255) * 65535u / 255u;
    WriteGrayPixel(p, info, top << 48, alpha);
    break;
  }
  case TPixelKind::Indexed:
    // Writing to an indexed pixel leaves the palette alone; the pixel gets the index that
    // FindPaletteColor returns, at the cost of a call per pixel.
    WriteIndexPixel(p, info, FindPaletteColor(palette, info->PaletteEntries, color));
    break;
  case TPixelKind::Channel: {
    TColor64Rec w;
    for (int i = 0; i < 4; ++i)
      w.Channels[i] = std::uint16_t(color.Channels[i] * 65535u / 255u);
    WriteChannelPixel(p, info, w);
    break;
  }
  }
}

TColorFPRec GetPixelFPGeneric(const void* bits, const TImageFormatDesc* info, const TColor32Rec* palette)
{
  TColorFPRec c{};
  switch (PixelKindOf(*info)) {
  case TPixelKind::Float:
    c = ReadFloatPixel(bits, info);
    break;
  case TPixelKind::Gray: {
    std::uint64_t gray;
    std::uint16_t alpha;
    ReadGrayPixel(bits, info, gray, alpha);
    // Grey beyond 16 bits is dropped, so Gray32 and Gray64 deliver no finer steps than Gray16
    // here.
    c.B = c.G = c.R = Scale16(std::uint32_t(gray >> 48));
    c.A = Scale16(alpha);
    break;
  }
  case TPixelKind::Indexed: {
    const TColor32Rec& e = palette[ReadIndexPixel(bits, info)];
    for (int i = 0; i < 4; ++i)
      c.Channels[i] = Scale8(e.Channels[i]);
    break;
  }
  case TPixelKind::Channel: {
    const TColor64Rec w = ReadChannelPixel(bits, info);
    for (int i = 0; i < 4; ++i)
      c.Channels[i] = Scale16(w.Channels[i]);
    break;
  }
  }
  return c;
}

void SetPixelFPGeneric(void* bits, const TImageFormatDesc* info, const TColor32Rec* palette, const TColorFPRec& color)
{
  switch (PixelKindOf(*info)) {
  case TPixelKind::Float:
    // Float formats take the colour as it is, outside 0..1 too; the other kinds below limit it.
    WriteFloatPixel(bits, info, color);
    break;
  case TPixelKind::Gray: {
    const auto alpha = std::uint16_t(ClampRound(double(color.A) * 65535.0, 65535));
    const std::uint64_t top = ClampRound(GrayOf(color.R, color.G, color.B) * 65535.0, 65535);
    WriteGrayPixel(bits, info, top << 48, alpha);
    break;
  }
  case TPixelKind::Indexed: {
    // Palette entries have 8 bits per channel, so the colour is brought to that precision before
    // the search.
    TColor32Rec c;
    for (int i = 0; i < 4; ++i)
      c.Channels[i] = std::uint8_t(ClampRound(double(color.Channels[i]) * 255.0, 255));
    WriteIndexPixel(bits, info, FindPaletteColor(palette, info->PaletteEntries, c));
    break;
  }
  case TPixelKind::Channel: {
    TColor64Rec w;
    for (int i = 0; i < 4; ++i)
      w.Channels[i] = std::uint16_t(ClampRound(double(color.Channels[i]) * 65535.0, 65535));
    WriteChannelPixel(bits, info, w);
    break;
  }
  }
}

// ---- Accessors: float (R32F, A32R32G32B32F, A32B32G32R32F) -----------------------------------------

TColorFPRec GetPixelFPFloat32(const void* bits, const TImageFormatDesc* info, const TColor32Rec*)
{
  const std::uint8_t* p = Bytes(bits);
  TColorFPRec c{};
  // R32F holds red alone: green and blue stay 0 from the initialisation, and alpha is set to
  // opaque.
  if (info->BytesPerPixel == 4) {
    c.R = Load<float>(p);
    c.A = 1.0f;
  } else {
    std::memcpy(c.Channels, p, 16);
    if (info->IsRBSwapped)
      std::swap(c.R, c.B);
  }
  return c;
}

void SetPixelFPFloat32(void* bits, const TImageFormatDesc* info, const TColor32Rec*, const TColorFPRec& color)
{
  std::uint8_t* p = Bytes(bits);
  if (info->BytesPerPixel == 4) {
    Store<float>(p, color.R);
  } else {
    // Works on a copy, since the caller's colour must not be changed by the swap.
    TColorFPRec c = color;
    if (info->IsRBSwapped)
      std::swap(c.R, c.B);
    std::memcpy(p, c.Channels, 16);
  }
}

// ---- Converters ------------------------------------------------------------------------------------

void ConvertPixels(const void* source, void* target, std::int64_t count, const TImageFormatDesc& sourceInfo,
                   const TImageFormatDesc& targetInfo, const TColor32Rec* sourcePalette, TColor32Rec* targetPalette)
{
  // Both buffers must hold count pixels of their format and must not overlap, because a widening
  // conversion would write over pixels it has yet to read. Neither format may be block-compressed:
  // with 0 bytes per pixel the loops would not advance. An indexed source needs its palette, and
  // an indexed target needs room for one.
  const TConvertArgs args{Bytes(source), Bytes(target), count, sourceInfo, targetInfo, sourcePalette, targetPalette};
  kConverters[int(PixelKindOf(sourceInfo))][int(PixelKindOf(targetInfo))](args);
}

// ---- Colour reduction ------------------------------------------------------------------------------

namespace {
// Number of hash chains. The hash in AddPixels reaches 255 * (1 + 11 + 59 + 119) = 48450, so the
// remainder there is needed to stay inside the table.
constexpr std::int32_t kChainCount = 32768;
}

// A chain head of -1 means that no colour has hashed there yet.
TColorReducer::TColorReducer() : FChains(kChainCount, -1) {}

// Forgets the histogram and the boxes. Without this call AddPixels goes on adding to the colours
// counted before.
void TColorReducer::ClearTable()
{
  std::fill(FChains.begin(), FChains.end(), -1);
  FNodes.clear();
  FOrder.clear();
  FBoxes.clear();
}

// Counts how often each masked colour occurs, in a hash table whose chains are linked by node
// index. Indices stay valid when FNodes grows and moves, which pointers would not. Calls add up,
// so several images can share one palette. The format must not be indexed, as no palette is passed
// on.
void TColorReducer::AddPixels(const void* source, std::int64_t count, const TImageFormatDesc& info,
                              std::uint8_t channelMask)
{
  const std::uint8_t* p = Bytes(source);
  for (std::int64_t i = 0; i < count; ++i, p += info.BytesPerPixel) {
    TColor32Rec c = GetPixel32Generic(p, &info, nullptr);
    // Repeats the mask in all four bytes, so alpha is reduced as well: 0xF8 becomes 0xF8F8F8F8,
    // and colours that differ in the three low bits count as one.
    c.Color &= std::uint32_t(channelMask) * 0x01010101u;
    const std::int32_t chain = (c.A + 11 * c.B + 59 * c.R + 119 * c.G) % kChainCount;
    std::int32_t n = FChains[std::size_t(chain)];
    while (n >= 0) {
      TColorNode& node = FNodes[std::size_t(n)];
      if (node.B == c.B && node.G == c.G && node.R == c.R && node.A == c.A)
        break;
      n = node.Next;
    }
    if (n >= 0) {
      ++FNodes[std::size_t(n)].Count;
    } else {
      // The new node becomes the head of its chain. It has to take over the old head as its
      // successor before that head is replaced in the next statement.
      FNodes.push_back(TColorNode{c.B, c.G, c.R, c.A, 1, FChains[std::size_t(chain)]});
      FChains[std::size_t(chain)] = std::int32_t(FNodes.size() - 1);
    }
  }
}

// Starts with an inverted range, just outside 0..255 at both ends, so the first GrowBox sets
// minimum and maximum together. A box left like this has a negative extent and is never chosen for
// splitting.
void TColorReducer::ResetBox(TColorBox& box) const
{
  box.AMin = box.RMin = box.GMin = box.BMin = 256;
  box.AMax = box.RMax = box.GMax = box.BMax = -1;
  box.Total = 0;
}

// Total counts pixels, while the box's Count is the number of distinct colours in its range.
void TColorReducer::GrowBox(TColorBox& box, const TColorNode& node) const
{
  box.AMin = std::min<std::int32_t>(box.AMin, node.A);
  box.AMax = std::max<std::int32_t>(box.AMax, node.A);
  box.RMin = std::min<std::int32_t>(box.RMin, node.R);
  box.RMax = std::max<std::int32_t>(box.RMax, node.R);
  box.GMin = std::min<std::int32_t>(box.GMin, node.G);
  box.GMax = std::max<std::int32_t>(box.GMax, node.G);
  box.BMin = std::min<std::int32_t>(box.BMin, node.B);
  box.BMax = std::max<std::int32_t>(box.BMax, node.B);
  box.Total += node.Count;
}

// The weighted extent of a box and the first channel (0 A, 1 R, 2 G, 3 B) that has it.
std::int64_t TColorReducer::BoxExtent(const TColorBox& box, int& channel)
{
  // The weights make a step in green count more than one in red or blue. A red range of 100 gives
  // 61200 and a green range of 60 gives 72120, so green is cut first. On a tie the earlier channel
  // wins, alpha before the others.
  const std::int64_t extents[4] = {std::int64_t(box.AMax - box.AMin) * 1024, std::int64_t(box.RMax - box.RMin) * 612,
                                   std::int64_t(box.GMax - box.GMin) * 1202, std::int64_t(box.BMax - box.BMin) * 234};
  const std::int64_t largest = *std::max_element(extents, extents + 4);
  channel = int(std::find(extents, extents + 4, largest) - extents);
  return largest;
}

// Splits the box with the widest weighted range until there are colorCount boxes or nothing is
// left to split, then makes a palette colour of each. AddPixels must have run before, and
// MapPixels needs the boxes exactly as they are left here.
void TColorReducer::MakeColorMap(std::int32_t colorCount, std::uint8_t channelMask, TColor32Rec* palette)
{
  // At least two entries are written even if fewer are asked for, so the palette must have room
  // for them.
  colorCount = std::clamp(colorCount, 2, 4096);
  // Box 0 takes every node.
  FOrder.resize(FNodes.size());
  // FOrder is a permutation of the node numbers. A box owns one contiguous stretch of it, so
  // splitting reorders numbers within that stretch and does not move nodes.
  for (std::size_t i = 0; i < FNodes.size(); ++i)
    FOrder[i] = std::int32_t(i);
  FBoxes.assign(1, TColorBox{});
  ResetBox(FBoxes[0]);
  FBoxes[0].First = 0;
  FBoxes[0].Count = FOrder.size();
  for (const TColorNode& node : FNodes)
    GrowBox(FBoxes[0], node);

  while (std::int32_t(FBoxes.size()) != colorCount) {
    std::size_t best = 0;
    std::int64_t bestExtent = 0;
    int channel = 0;
    for (std::size_t b = 0; b < FBoxes.size(); ++b) {
      int c;
      const std::int64_t extent = BoxExtent(FBoxes[b], c);
      // The strict comparison keeps the earliest of equal boxes and skips boxes that hold a single
      // colour.
      if (extent > bestExtent) {
        bestExtent = extent;
        best = b;
        channel = c;
      }
    }
    // Ends early when the image has no more distinct colours than boxes, and also when no pixels
    // were counted.
    if (bestExtent <= 0)
      break;
    // This reference dies when push_back makes FBoxes grow, so the new box is built on the side
    // and appended as the last step.
    TColorBox& old = FBoxes[best];
    const std::int32_t mins[4] = {old.AMin, old.RMin, old.GMin, old.BMin};
    const std::int32_t maxs[4] = {old.AMax, old.RMax, old.GMax, old.BMax};
    // The chosen channel has a minimum below its maximum, and the halved sum rounds down, so the
    // minimum stays and the maximum moves: neither half is empty. From 10 to 11, for example, the
    // cut is 10.
    const std::int32_t cut = (mins[channel] + maxs[channel]) / 2;
    auto valueOf = [channel](const TColorNode& n) {
      return channel == 0 ? n.A : channel == 1 ? n.R : channel == 2 ? n.G : n.B;
    };
    // Nodes at most the cut stay, the others move to the new box (which takes the tail of the range).
    const auto begin = FOrder.begin() + std::ptrdiff_t(old.First);
    const auto end = begin + std::ptrdiff_t(old.Count);
    const auto mid = std::partition(begin, end, [&](std::int32_t n) { return valueOf(FNodes[std::size_t(n)]) <= cut; });
    TColorBox added{};
    ResetBox(added);
    added.First = std::size_t(mid - FOrder.begin());
    added.Count = std::size_t(end - mid);
    // Ranges are measured anew from the nodes of each half, so they shrink to the colours present
    // instead of stopping at the cut. First stays the same because the old box keeps the front of
    // its stretch.
    ResetBox(old);
    old.Count = std::size_t(mid - begin);
    for (auto it = begin; it != mid; ++it)
      GrowBox(old, FNodes[std::size_t(*it)]);
    for (auto it = mid; it != end; ++it)
      GrowBox(added, FNodes[std::size_t(*it)]);
    FBoxes.push_back(added);
  }

  // Box colours are the count-weighted means; ranges widen to what the mask dropped.
  const std::int32_t mask = channelMask, fill = 255 - channelMask;
  for (TColorBox& box : FBoxes) {
    std::int64_t sum[4] = {0, 0, 0, 0}, total = 0;
    for (std::size_t i = box.First; i < box.First + box.Count; ++i) {
      const TColorNode& n = FNodes[std::size_t(FOrder[i])];
      sum[0] += n.Count * n.B;
      sum[1] += n.Count * n.G;
      sum[2] += n.Count * n.R;
      sum[3] += n.Count * n.A;
      total += n.Count;
    }
    // The division cuts the fraction off. Total is 0 only if no pixels were counted; the test
    // avoids dividing by it.
    for (int c = 0; c < 4; ++c)
      box.Color.Channels[c] = total > 0 ? std::uint8_t(sum[c] / total) : 0;
    box.AMin &= mask, box.RMin &= mask, box.GMin &= mask, box.BMin &= mask;
    box.AMax = (box.AMax & mask) + fill, box.RMax = (box.RMax & mask) + fill;
    box.GMax = (box.GMax & mask) + fill, box.BMax = (box.BMax & mask) + fill;
  }

  // Largest count first: selection, the first box with the strictly largest count wins.
  for (std::size_t i = 0; i < FBoxes.size(); ++i) {
    // This has to happen before the palette is written, because from here on the position of a box
    // is its palette index. It also puts common colours first, which shortens the search in
    // MapPixels.
    std::size_t best = i;
    for (std::size_t j = i + 1; j < FBoxes.size(); ++j)
      if (FBoxes[j].Total > FBoxes[best].Total)
        best = j;
    if (best != i)
      std::swap(FBoxes[i], FBoxes[best]);
  }

  // Entries without a box are set to opaque black, so the caller's palette is defined up to
  // colorCount.
  for (std::int32_t i = 0; i < colorCount; ++i)
    palette[i].Color = std::size_t(i) < FBoxes.size() ? FBoxes[std::size_t(i)].Color.Color : 0xFF000000u;
}

void TColorReducer::MapPixels(const void* source, void* target, std::int64_t count, const TImageFormatDesc& sourceInfo,
                              const TImageFormatDesc& targetInfo) const
{
  const std::uint8_t* s = Bytes(source);
  std::uint8_t* d = Bytes(target);
  // Equal colours map to equal indices; remembering the last one spares the box search on runs.
  std::uint32_t lastColor = 0;
  // -1 means that no colour has been looked up yet. The colour alone could not say so, since 0 is
  // a possible pixel value.
  std::int32_t lastIndex = -1;
  for (std::int64_t i = 0; i < count; ++i, s += sourceInfo.BytesPerPixel, d += targetInfo.BytesPerPixel) {
    const TColor32Rec c = GetPixel32Generic(s, &sourceInfo, nullptr);
    if (lastIndex < 0 || c.Color != lastColor) {
      // Index 0 stands if no box contains the colour, as can happen for pixels that were not part
      // of the histogram.
      lastIndex = 0;
      for (std::size_t b = 0; b < FBoxes.size(); ++b) {
        const TColorBox& x = FBoxes[b];
        if (c.A >= x.AMin && c.A <= x.AMax && c.R >= x.RMin && c.R <= x.RMax && c.G >= x.GMin && c.G <= x.GMax &&
            c.B >= x.BMin && c.B <= x.BMax) {
          lastIndex = std::int32_t(b);
          break;
        }
      }
      lastColor = c.Color;
    }
    WriteIndexPixel(d, &targetInfo, lastIndex);
  }
}

// Runs the chosen steps in their one workable order. The reducer lives for a single call, so a
// call that maps pixels must also ask for the histogram and the colour map.
void ReduceColors(std::int64_t pixelCount, const void* source, void* target, const TImageFormatDesc& sourceInfo,
                  const TImageFormatDesc& targetInfo, std::int32_t colorCount, std::uint8_t channelMask,
                  TColor32Rec* targetPalette, std::uint32_t actions)
{
  // Making the colour map alone does not read the source, so its format is not tested in that
  // case.
  if ((actions & (raUpdateHistogram | raMapImage)) != 0 && (sourceInfo.IsBlockCompressed || sourceInfo.IsIndexed))
    throw EImagingError("Assertion failed: colour reduction needs a source that is neither block-compressed nor "
                        "indexed");
  TColorReducer reducer;
  if (actions & raUpdateHistogram)
    reducer.AddPixels(source, pixelCount, sourceInfo, channelMask);
  if (actions & raMakeColorMap)
    reducer.MakeColorMap(colorCount, channelMask, targetPalette);
  if (actions & raMapImage)
    reducer.MapPixels(source, target, pixelCount, sourceInfo, targetInfo);
}

// ---- Resampling ------------------------------------------------------------------------------------

const std::array<TFilterKernel, 10>& FilterKernels() noexcept { return kKernels; }

// For each target position lists the source positions that contribute and their weights; the high
// bounds are exclusive. Enlarging 2 pixels to 4 with the triangle filter puts the first centre at
// -0.25: source -1 weighs 0.25 and is moved to 0, source 0 weighs 0.75, so the pixel is a plain
// copy of source 0.
TMappingTable BuildMappingTable(std::int32_t dstLow, std::int32_t dstHigh, std::int32_t srcLow, std::int32_t srcHigh,
                                TFilterFunction filter, float radius)
{
  const std::int64_t ns = std::int64_t(srcHigh) - srcLow;
  const std::int64_t nt = std::int64_t(dstHigh) - dstLow;
  TMappingTable table;
  // An empty range gives an empty table, which StretchResample takes as nothing to do.
  if (ns <= 0 || nt <= 0)
    return table;
  table.resize(std::size_t(nt));
  // With one source pixel there is nothing to filter; each target position copies it.
  if (ns == 1) {
    for (TCluster& cluster : table)
      cluster.assign(1, TPointRec{srcLow, 1.0f});
    return table;
  }
  const float k = float(double(nt) / double(ns));
  const bool shrinking = k < 1.0f;
  // When shrinking, the kernel is stretched so that no source pixel is skipped: from 8 to 4 pixels
  // k is 0.5, and a radius of 1 reaches 2 source pixels to either side.
  const float width = shrinking ? float(double(radius) / double(k)) : radius;
  const float invK = float(1.0 / double(k));
  for (std::int64_t i = 0; i < nt; ++i) {
    TCluster& cluster = table[std::size_t(i)];
    // Pixels are taken at their centres, hence the halves. From 8 to 4 the first target pixel lies
    // at 0.5 / 0.5 - 0.5 = 0.5, midway between source pixels 0 and 1; without the halves the
    // picture would shift.
    const float centre = shrinking ? float(double(srcLow) + (double(i) + 0.5) / double(k) - 0.5)
                                   : float(double(srcLow) + (double(i) + 0.5) * double(invK) - 0.5);
    const auto left = std::int64_t(std::floor(double(centre) - double(width)));
    const auto right = std::int64_t(std::ceil(double(centre) + double(width)));
    // Starts at -1, so after the loop it holds the amount by which the weights miss or exceed 1.
    float sum = -1.0f;
    for (std::int64_t j = left; j <= right; ++j) {
      // The stretched kernel meets 1 / k times as many pixels; the factor k brings their sum back
      // to about 1.
      const float weight = shrinking ? float(double(filter(float((double(centre) - double(j)) * double(k)))) * double(k))
                                     : filter(float(double(centre) - double(j)));
      if (weight == 0.0f)
        continue;
      sum = float(double(sum) + double(weight));
      // Positions beyond the edge use the border pixel. It may then appear several times in one
      // cluster, which is harmless because the weights simply add up.
      const auto pos = std::int32_t(std::clamp<std::int64_t>(j, srcLow, std::int64_t(srcHigh) - 1));
      cluster.push_back(TPointRec{pos, weight});
    }
    if (cluster.empty()) {
      cluster.push_back(TPointRec{std::int32_t(std::floor(double(centre))), 1.0f});
    } else if (sum != 0.0f) {
      // Let the weights add up to exactly 1.
      TPointRec& middle = cluster[(cluster.size() - 1) / 2];
      // The remainder goes to the middle entry, near the centre of the kernel. If the weights add
      // up to 0.98, sum is -0.02 and the entry grows by 0.02. Uneven sums would show as brighter
      // and darker stripes.
      middle.Weight = float(double(middle.Weight) - double(sum));
    }
  }
  return table;
}

// Copies whole pixels without mixing them, so it also works for indexed images; palettes are left
// untouched. Both rectangles are checked before the first pixel is written.
void StretchNearest(const TImageData& source, std::int32_t srcX, std::int32_t srcY, std::int32_t srcWidth,
                    std::int32_t srcHeight, TImageData& target, std::int32_t dstX, std::int32_t dstY,
                    std::int32_t dstWidth, std::int32_t dstHeight)
{
  const TImageFormatDesc* info = FindImageFormatDesc(source.Format);
  if (info == nullptr || source.Format != target.Format)
    throw EImagingError("Assertion failed: nearest stretching needs two images of the same format");
  if (info->IsBlockCompressed)
    throw EImagingError("Assertion failed: nearest stretching cannot work on block-compressed images");
  CheckRect(source, srcX, srcY, srcWidth, srcHeight, "source");
  CheckRect(target, dstX, dstY, dstWidth, dstHeight, "target");
  // Returns before the steps are computed, which would otherwise divide by 0.
  if (dstWidth < 1 || dstHeight < 1)
    return;
  const std::int64_t bpp = info->BytesPerPixel;
  // 16.16 fixed-point steps, formed in 64 bits so that sources of 32768 pixels or more stay exact.
  const std::int64_t xs = (std::int64_t(srcWidth) << 16) / dstWidth;
  const std::int64_t ys = (std::int64_t(srcHeight) << 16) / dstHeight;
  const auto* src = static_cast<const std::uint8_t*>(source.Bits);
  auto* dst = static_cast<std::uint8_t*>(target.Bits);
  // Rows follow each other without padding and span the whole image, not just the rectangle.
  const std::int64_t srcPitch = std::int64_t(source.Width) * bpp, dstPitch = std::int64_t(target.Width) * bpp;
  std::int64_t yAcc = 0;
  for (std::int32_t r = 0; r < dstHeight; ++r, yAcc += ys) {
    const std::uint8_t* srcRow = src + (srcY + (yAcc >> 16)) * srcPitch + std::int64_t(srcX) * bpp;
    std::uint8_t* dstPixel = dst + (dstY + r) * dstPitch + std::int64_t(dstX) * bpp;
    std::int64_t xAcc = 0;
    for (std::int32_t c = 0; c < dstWidth; ++c, xAcc += xs, dstPixel += bpp)
      std::memcpy(dstPixel, srcRow + (xAcc >> 16) * bpp, std::size_t(bpp));
  }
}

// Filters in two passes per target row: the needed source rows are summed into one line, then that
// line is filtered across. Indexed images are refused because a mean of indices has no meaning as
// a colour. Source and target must not share pixels, since rows are written while later ones still
// read the source.
void StretchResample(const TImageData& source, std::int32_t srcX, std::int32_t srcY, std::int32_t srcWidth,
                     std::int32_t srcHeight, TImageData& target, std::int32_t dstX, std::int32_t dstY,
                     std::int32_t dstWidth, std::int32_t dstHeight, TFilterFunction filter, float radius)
{
  const TImageFormatDesc* info = FindImageFormatDesc(source.Format);
  if (info == nullptr || source.Format != target.Format)
    throw EImagingError("Assertion failed: resampling needs two images of the same format");
  if (info->IsIndexed || info->IsBlockCompressed)
    throw EImagingError("Assertion failed: resampling cannot work on indexed or block-compressed images");
  CheckRect(source, srcX, srcY, srcWidth, srcHeight, "source");
  CheckRect(target, dstX, dstY, dstWidth, dstHeight, "target");

  // The rectangles have been checked against their images, so these sums cannot overflow.
  const TMappingTable columns = BuildMappingTable(dstX, dstX + dstWidth, srcX, srcX + srcWidth, filter, radius);
  const TMappingTable rows = BuildMappingTable(dstY, dstY + dstHeight, srcY, srcY + srcHeight, filter, radius);
  if (columns.empty() || rows.empty())
    return;
  // Finds the source columns that are really used; the line buffer covers just these, and its
  // index 0 stands for xMin.
  std::int32_t xMin = INT32_MAX, xMax = INT32_MIN;
  for (const TCluster& cluster : columns)
    for (const TPointRec& p : cluster) {
      xMin = std::min(xMin, p.Pos);
      xMax = std::max(xMax, p.Pos);
    }
  const std::size_t span = std::size_t(xMax - xMin + 1);
  const std::int64_t bpp = info->BytesPerPixel;
  const auto* src = static_cast<const std::uint8_t*>(source.Bits);
  auto* dst = static_cast<std::uint8_t*>(target.Bits);
  const std::int64_t srcPitch = std::int64_t(source.Width) * bpp, dstPitch = std::int64_t(target.Width) * bpp;
  // Integer division lets X8R8G8B8 in as 4 / 3 = 1, so its fourth byte is filtered along with the
  // others. Masked formats must stay out, because their bytes are not channels.
  const bool bytePath = info->BytesPerPixel / info->ChannelCount == 1 && !info->HasChannelMasks;

  if (bytePath) {
    // Integer weights with 8 fractional bits in each direction: sums carry 16 fractional bits.
    std::vector<std::int32_t> rowWeights, colWeights;
    // Flattens the weights in table order, which the loops below must follow exactly. They are
    // rounded one by one, so three weights of 1/3 give 85 each and add up to 255, not 256.
    auto intWeights = [](const TMappingTable& table, std::vector<std::int32_t>& out) {
      for (const TCluster& cluster : table)
        for (const TPointRec& p : cluster)
          out.push_back(std::int32_t(std::nearbyint(double(p.Weight) * 256.0)));
    };
    intWeights(rows, rowWeights);
    intWeights(columns, colWeights);
    const std::size_t channels = std::size_t(bpp);
    std::vector<std::int32_t> line(span * channels);
    // Runs on from one target row to the next and is not reset, unlike colWeight, which starts
    // again for each row because the columns are walked anew.
    std::size_t rowWeight = 0;
    for (std::int32_t r = 0; r < dstHeight; ++r) {
      std::fill(line.begin(), line.end(), 0);
      // Vertical pass: the line gathers weighted bytes and is not shifted back yet, so no
      // precision is lost between the passes.
      for (const TPointRec& p : rows[std::size_t(r)]) {
        const std::int32_t w = rowWeights[rowWeight++];
        const std::uint8_t* s = src + p.Pos * srcPitch + std::int64_t(xMin) * bpp;
        for (std::size_t i = 0; i < span * channels; ++i)
          line[i] += s[i] * w;
      }
      std::uint8_t* d = dst + (dstY + r) * dstPitch + std::int64_t(dstX) * bpp;
      std::size_t colWeight = 0;
      for (std::int32_t c = 0; c < dstWidth; ++c, d += bpp) {
        // Four sums are enough, as the byte formats have at most four bytes per pixel.
        std::int32_t sum[4] = {0, 0, 0, 0};
        for (const TPointRec& p : columns[std::size_t(c)]) {
          const std::int32_t w = colWeights[colWeight++];
          const std::int32_t* pixel = &line[std::size_t(p.Pos - xMin) * channels];
          for (std::size_t ch = 0; ch < channels; ++ch)
            sum[ch] += pixel[ch] * w;
        }
        // A full byte with full weight is 255 * 256 * 256 = 0xFF0000. Kernels with negative lobes
        // can go beyond that or below 0, so the sum is limited before the shift.
        for (std::size_t ch = 0; ch < channels; ++ch)
          d[ch] = std::uint8_t(std::clamp(sum[ch], 0, 0xFF0000) >> 16);
      }
    }
    return;
  }

  // The other formats go through the descriptor's float accessors, which hide masks, 16-bit words
  // and half floats.
  std::vector<TColorFPRec> line(span);
  for (std::int32_t r = 0; r < dstHeight; ++r) {
    std::fill(line.begin(), line.end(), TColorFPRec{});
    for (const TPointRec& p : rows[std::size_t(r)]) {
      const std::uint8_t* s = src + p.Pos * srcPitch + std::int64_t(xMin) * bpp;
      for (std::size_t x = 0; x < span; ++x, s += bpp) {
        const TColorFPRec pixel = info->GetPixelFP(s, info, source.Palette);
        // Sums are formed in double and rounded to float at each step, so the order of the rows
        // affects the last bits of the result.
        for (int ch = 0; ch < 4; ++ch)
          line[x].Channels[ch] = float(double(line[x].Channels[ch]) + double(pixel.Channels[ch]) * double(p.Weight));
      }
    }
    std::uint8_t* d = dst + (dstY + r) * dstPitch + std::int64_t(dstX) * bpp;
    for (std::int32_t c = 0; c < dstWidth; ++c, d += bpp) {
      TColorFPRec sum{};
      for (const TPointRec& p : columns[std::size_t(c)]) {
        const TColorFPRec& pixel = line[std::size_t(p.Pos - xMin)];
        for (int ch = 0; ch < 4; ++ch)
          sum.Channels[ch] = float(double(sum.Channels[ch]) + double(pixel.Channels[ch]) * double(p.Weight));
      }
      // Integer formats limit overshoot when they store the sum, while float formats keep it as it
      // is.
      info->SetPixelFP(d, info, target.Palette, sum);
    }
  }
}
