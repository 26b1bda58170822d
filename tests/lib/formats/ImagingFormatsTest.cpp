// The pixel-format table, the channel masks, the half floats and the single-pixel accessors: exact
// numeric code, checked as tables.
#include "lib/formats/Quelmar.Imaging.Formats.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib/formats/Quelmar.Imaging.h"

namespace {

// Names the set of accessor functions a descriptor should carry. General and GeneralFloat share
// the 32-bit colour accessors and differ in the floating-point ones.
enum Family { None, Direct, Byte, General, GeneralFloat };

// One expected descriptor. Properties that are plain yes or no are packed into Flags, so a letter
// that is absent is checked as false.
struct DescRow {
  TImageFormat Format;
  const char* Name;
  // Bpp is 0 for block formats, where a single pixel has no bytes of its own.
  int Bpp, Channels;
  const char* Flags; // G grey, A alpha, F float, M masks, S swapped, I indexed, B block
  // The format with red and blue exchanged, or fmtUnknown if there is none. Pairs point at each
  // other, as R16G16B16 and B16G16R16 do.
  TImageFormat Swapped;
  Family Access;
  // What a block format unpacks to; fmtUnknown for formats that store plain pixels.
  TImageFormat Decoded;
};

// The descriptor table as the format documentation gives it.
const DescRow kRows[] = {
    {fmtIndex8, "Index8", 1, 1, "AI", fmtUnknown, General, fmtUnknown},
    {fmtGray8, "Gray8", 1, 1, "G", fmtUnknown, Byte, fmtUnknown},
    {fmtA8Gray8, "A8Gray8", 2, 2, "GA", fmtUnknown, Byte, fmtUnknown},
    {fmtGray16, "Gray16", 2, 1, "G", fmtUnknown, General, fmtUnknown},
    {fmtGray32, "Gray32", 4, 1, "G", fmtUnknown, General, fmtUnknown},
    {fmtGray64, "Gray64", 8, 1, "G", fmtUnknown, General, fmtUnknown},
    {fmtA16Gray16, "A16Gray16", 4, 2, "GA", fmtUnknown, General, fmtUnknown},
    {fmtX5R1G1B1, "X5R1G1B1", 1, 3, "M", fmtUnknown, General, fmtUnknown},
    {fmtR3G3B2, "R3G3B2", 1, 3, "M", fmtUnknown, General, fmtUnknown},
    {fmtR5G6B5, "R5G6B5", 2, 3, "M", fmtUnknown, General, fmtUnknown},
    {fmtA1R5G5B5, "A1R5G5B5", 2, 4, "AM", fmtUnknown, General, fmtUnknown},
    {fmtA4R4G4B4, "A4R4G4B4", 2, 4, "AM", fmtUnknown, General, fmtUnknown},
    {fmtX1R5G5B5, "X1R5G5B5", 2, 3, "M", fmtUnknown, General, fmtUnknown},
    {fmtX4R4G4B4, "X4R4G4B4", 2, 3, "M", fmtUnknown, General, fmtUnknown},
    {fmtR8G8B8, "R8G8B8", 3, 3, "", fmtUnknown, Byte, fmtUnknown},
    {fmtA8R8G8B8, "A8R8G8B8", 4, 4, "A", fmtUnknown, Direct, fmtUnknown},
    {fmtX8R8G8B8, "X8R8G8B8", 4, 3, "", fmtUnknown, Byte, fmtUnknown},
    {fmtR16G16B16, "R16G16B16", 6, 3, "", fmtB16G16R16, General, fmtUnknown},
    {fmtA16R16G16B16, "A16R16G16B16", 8, 4, "A", fmtA16B16G16R16, General, fmtUnknown},
    {fmtB16G16R16, "B16G16R16", 6, 3, "S", fmtR16G16B16, General, fmtUnknown},
    {fmtA16B16G16R16, "A16B16G16R16", 8, 4, "AS", fmtA16R16G16B16, General, fmtUnknown},
    {fmtR32F, "R32F", 4, 1, "F", fmtUnknown, GeneralFloat, fmtUnknown},
    {fmtA32R32G32B32F, "A32R32G32B32F", 16, 4, "AF", fmtA32B32G32R32F, GeneralFloat, fmtUnknown},
    {fmtA32B32G32R32F, "A32B32G32R32F", 16, 4, "AFS", fmtA32R32G32B32F, GeneralFloat, fmtUnknown},
    {fmtR16F, "R16F", 2, 1, "F", fmtUnknown, General, fmtUnknown},
    {fmtA16R16G16B16F, "A16R16G16B16F", 8, 4, "AF", fmtA16B16G16R16F, General, fmtUnknown},
    {fmtA16B16G16R16F, "A16B16G16R16F", 8, 4, "AFS", fmtA16R16G16B16F, General, fmtUnknown},
    {fmtDXT1, "DXT1", 0, 4, "AB", fmtUnknown, None, fmtA8R8G8B8},
    {fmtDXT3, "DXT3", 0, 4, "AB", fmtUnknown, None, fmtA8R8G8B8},
    {fmtDXT5, "DXT5", 0, 4, "AB", fmtUnknown, None, fmtA8R8G8B8},
    {fmtBTC, "BTC", 0, 1, "B", fmtUnknown, None, fmtGray8},
    {fmtATI1N, "ATI1N", 0, 1, "B", fmtUnknown, None, fmtGray8},
    {fmtATI2N, "ATI2N", 0, 2, "B", fmtUnknown, None, fmtA8R8G8B8},
};

bool Has(const char* flags, char f) { return std::strchr(flags, f) != nullptr; }

// Color packs the channels as 0xAARRGGBB, so 0x80102030 is alpha 0x80, red 0x10, green 0x20 and
// blue 0x30.
TColor32Rec C32(std::uint32_t v)
{
  TColor32Rec c;
  c.Color = v;
  return c;
}

// The arguments run B, G, R, A, the reverse of how colours are usually read: FP(0, 0, 1, 1) is
// opaque red.
TColorFPRec FP(float b, float g, float r, float a)
{
  TColorFPRec c;
  c.B = b;
  c.G = g;
  c.R = r;
  c.A = a;
  return c;
}

} // namespace

TEST(ImagingFormats, DescriptorTable)
{
  const auto& table = ImageFormatDescTable();
  // Asserted rather than expected, because the loop indexes kRows by positions of the real table
  // and would run past the end if the sizes differed.
  ASSERT_EQ(std::size(kRows), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const DescRow& want = kRows[i];
    const TImageFormatDesc& d = table[i];
    SCOPED_TRACE(want.Name);
    EXPECT_EQ(d.Format, want.Format);
    // Comparing addresses shows that the lookup hands out the table's own entry and not a copy.
    EXPECT_EQ(FindImageFormatDesc(want.Format), &d);
    EXPECT_STREQ(d.Name, want.Name);
    EXPECT_EQ(d.BytesPerPixel, want.Bpp);
    EXPECT_EQ(d.ChannelCount, want.Channels);
    EXPECT_EQ(d.HasGrayChannel, Has(want.Flags, 'G'));
    EXPECT_EQ(d.HasAlphaChannel, Has(want.Flags, 'A'));
    EXPECT_EQ(d.IsFloatingPoint, Has(want.Flags, 'F'));
    EXPECT_EQ(d.HasChannelMasks, Has(want.Flags, 'M'));
    // The pointer must be null for formats without masks, so a caller may test it in place of the
    // flag.
    EXPECT_EQ(d.ChannelMasks != nullptr, Has(want.Flags, 'M'));
    EXPECT_EQ(d.IsRBSwapped, Has(want.Flags, 'S'));
    EXPECT_EQ(d.IsIndexed, Has(want.Flags, 'I'));
    // A palette has 256 entries for an indexed format and none for the others.
    EXPECT_EQ(d.PaletteEntries, Has(want.Flags, 'I') ? 256 : 0);
    EXPECT_EQ(d.IsBlockCompressed, Has(want.Flags, 'B'));
    EXPECT_EQ(d.SwappedFormat, want.Swapped);
    EXPECT_EQ(d.DecodedFormat, want.Decoded);
    // The accessors are plain function pointers, so comparing addresses shows which family a
    // format was given. A wrong family could still return right colours for some pixels and slip
    // through the value tests below.
    switch (want.Access) {
    case None:
      // Block formats have no accessors at all. Callers must decode to DecodedFormat first, since
      // calling through a null pointer would crash.
      EXPECT_EQ(d.GetPixel32, nullptr);
      EXPECT_EQ(d.SetPixelFP, nullptr);
      break;
    case Direct:
      EXPECT_EQ(d.GetPixel32, &GetPixel32Direct);
      EXPECT_EQ(d.SetPixelFP, &SetPixelFPDirect);
      break;
    case Byte:
      EXPECT_EQ(d.GetPixel32, &GetPixel32Byte);
      EXPECT_EQ(d.SetPixelFP, &SetPixelFPByte);
      break;
    case General:
      EXPECT_EQ(d.GetPixel32, &GetPixel32Generic);
      EXPECT_EQ(d.GetPixelFP, &GetPixelFPGeneric);
      EXPECT_EQ(d.SetPixelFP, &SetPixelFPGeneric);
      break;
    case GeneralFloat:
      // 32-bit colours take the general path, while floating-point access has its own functions
      // that move the stored values without scaling or clamping.
      EXPECT_EQ(d.GetPixel32, &GetPixel32Generic);
      EXPECT_EQ(d.SetPixel32, &SetPixel32Generic);
      EXPECT_EQ(d.GetPixelFP, &GetPixelFPFloat32);
      EXPECT_EQ(d.SetPixelFP, &SetPixelFPFloat32);
      break;
    }
  }
}

TEST(ImagingFormats, SlotsAndNames)
{
  // fmtDefault is an alias: it leads to the very same descriptor as A8R8G8B8, so it also reports
  // that name and counts as valid.
  EXPECT_EQ(FindImageFormatDesc(fmtDefault), FindImageFormatDesc(fmtA8R8G8B8));
  EXPECT_EQ(ImageFormatName(fmtDefault), "A8R8G8B8");
  // Mixes unused numbers between real formats with numbers past the table's range and a negative
  // one. The lookup has to reject them all without reading outside its storage.
  for (int ordinal : {0, 2, 5, 46, 226, 231, 255, 256, 1000, -1}) {
    SCOPED_TRACE(ordinal);
    const auto f = static_cast<TImageFormat>(ordinal);
    EXPECT_EQ(FindImageFormatDesc(f), nullptr);
    EXPECT_FALSE(IsImageFormatValid(f));
    EXPECT_EQ(ImageFormatName(f), "Unknown and unsupported format");
  }
  EXPECT_TRUE(IsImageFormatValid(fmtDefault));
  TImageFormatDesc desc;
  // A value no descriptor has, so that the 0 expected after the failed lookup proves the output
  // was cleared and not just left alone.
  desc.BytesPerPixel = 77;
  EXPECT_FALSE(ImageFormatDescOf(static_cast<TImageFormat>(5), desc));
  EXPECT_EQ(desc.BytesPerPixel, 0) << "cleared";
  ASSERT_TRUE(ImageFormatDescOf(fmtR5G6B5, desc));
  EXPECT_EQ(desc.BytesPerPixel, 2);
}

TEST(ImagingFormats, ChannelMasks)
{
  struct Row {
    TImageFormat Format;
    TChannelMasks Masks;
  };
  // Each row lists four groups in the order A, R, G, B: bit counts, masks, shifts and largest
  // values. For R5G6B5, red has 5 bits, mask 0xF800, shift 11 and maximum 31. A channel without
  // bits gets the mask 0 but the maximum 1, and its shift is the position just above the used
  // bits.
  const Row rows[] = {
      {fmtX5R1G1B1, {0, 1, 1, 1, 0, 0x4, 0x2, 0x1, 3, 2, 1, 0, 1, 1, 1, 1}},
      {fmtR3G3B2, {0, 3, 3, 2, 0, 0xE0, 0x1C, 0x3, 8, 5, 2, 0, 1, 7, 7, 3}},
      {fmtR5G6B5, {0, 5, 6, 5, 0, 0xF800, 0x07E0, 0x001F, 16, 11, 5, 0, 1, 31, 63, 31}},
      {fmtA1R5G5B5, {1, 5, 5, 5, 0x8000, 0x7C00, 0x03E0, 0x001F, 15, 10, 5, 0, 1, 31, 31, 31}},
      {fmtA4R4G4B4, {4, 4, 4, 4, 0xF000, 0x0F00, 0x00F0, 0x000F, 12, 8, 4, 0, 15, 15, 15, 15}},
      {fmtX1R5G5B5, {0, 5, 5, 5, 0, 0x7C00, 0x03E0, 0x001F, 15, 10, 5, 0, 1, 31, 31, 31}},
      {fmtX4R4G4B4, {0, 4, 4, 4, 0, 0x0F00, 0x00F0, 0x000F, 12, 8, 4, 0, 1, 15, 15, 15}},
  };
  for (const Row& row : rows) {
    const TChannelMasks& m = *FindImageFormatDesc(row.Format)->ChannelMasks;
    SCOPED_TRACE(ImageFormatName(row.Format));
    // Compares the whole record at once. The two named fields after it tie the positions in the
    // rows to the right members, and give a readable value on failure.
    EXPECT_EQ(std::memcmp(&m, &row.Masks, sizeof m), 0);
    EXPECT_EQ(m.RMask, row.Masks.RMask);
    EXPECT_EQ(m.AMax, row.Masks.AMax);
  }
}

TEST(ImagingFormats, PixelSizes)
{
  struct Row {
    TImageFormat Format;
    // W and H are asked for, StoredW and StoredH are what the image should report, and Size is in
    // bytes.
    int W, H, StoredW, StoredH, Size;
  };
  // A 5 x 3 picture needs two blocks of 4 x 4. That makes 16 bytes for DXT1 and ATI1N at 8 bytes a
  // block, 8 for BTC at 4, and 32 for ATI2N at 16. Even a 1 x 1 DXT5 picture takes one full block
  // of 16. Plain formats are width times height times pixel size: 3 * 2 * 3 = 18 for R8G8B8.
  const Row rows[] = {
      // Block formats keep the picture's size; their storage holds whole blocks.
      {fmtDXT1, 5, 3, 5, 3, 16},     {fmtATI1N, 5, 3, 5, 3, 16},    {fmtBTC, 5, 3, 5, 3, 8},
      {fmtDXT3, 4, 4, 4, 4, 16},     {fmtDXT5, 1, 1, 1, 1, 16},     {fmtATI2N, 5, 3, 5, 3, 32},
      {fmtR8G8B8, 3, 2, 3, 2, 18},   {fmtIndex8, 7, 1, 7, 1, 7},    {fmtA32R32G32B32F, 2, 2, 2, 2, 64},
      {fmtR16F, 3, 3, 3, 3, 18},     {fmtGray64, 1, 2, 1, 2, 16},   {fmtDefault, 2, 2, 2, 2, 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ImageFormatName(row.Format) + " " + std::to_string(row.W) + "x" + std::to_string(row.H));
    TImageData image;
    ASSERT_TRUE(CreateImageData(row.W, row.H, row.Format, image));
    EXPECT_EQ(image.Width, row.StoredW);
    EXPECT_EQ(image.Height, row.StoredH);
    EXPECT_EQ(image.Size, row.Size);
    // The alias is resolved on creation, so an image carries A8R8G8B8 and not fmtDefault.
    EXPECT_EQ(image.Format, row.Format == fmtDefault ? fmtA8R8G8B8 : row.Format);
    // Only the indexed format in these rows gets a palette allocated with its pixels.
    EXPECT_EQ(image.Palette != nullptr, row.Format == fmtIndex8);
    ReleaseImageData(image);
  }
  // Formats without descriptor have no size, so no image of theirs is ever valid.
  const TImageFormatDesc& plain = *FindImageFormatDesc(fmtA8R8G8B8);
  // An unknown format gives 0, while a size that cannot be represented gives -1; the two cases
  // stay distinguishable.
  EXPECT_EQ(plain.GetPixelsSize(fmtUnknown, 4, 4), 0);
  EXPECT_EQ(plain.GetPixelsSize(static_cast<TImageFormat>(2), 4, 4), 0);
  // Byte counts that do not fit 32 bits, and negative dimensions, give a size no image can carry.
  EXPECT_EQ(plain.GetPixelsSize(fmtA8R8G8B8, 40000, 40000), -1);
  // Multiplied out, -1 * -1 * 4 would be a harmless-looking 4, so the sign of the dimensions has
  // to be checked before the product.
  EXPECT_EQ(plain.GetPixelsSize(fmtA8R8G8B8, -1, -1), -1);
  // The largest dimensions times 16 bytes a pixel would pass 64 bits.
  EXPECT_EQ(plain.GetPixelsSize(fmtA32B32G32R32F, 1600000000, 1800000000), -1);
  // The extreme case, close to 2^66 bytes; a product that wraps in 64 bits must not be taken for a
  // size.
  EXPECT_EQ(plain.GetPixelsSize(fmtA32B32G32R32F, INT32_MAX, INT32_MAX), -1);
  const TImageFormatDesc& dxt = *FindImageFormatDesc(fmtDXT5);
  // Block formats need the same limit: 12500 * 12500 blocks of 16 bytes are 2,500,000,000 bytes,
  // more than a signed 32-bit size can hold.
  EXPECT_EQ(dxt.GetPixelsSize(fmtDXT5, 50000, 50000), -1);
  std::int32_t w = 5, h = 3;
  // Rounds both values up in place to multiples of 4, the padded size behind the byte count. The
  // image itself keeps 5 x 3, as the rows above show.
  dxt.CheckDimensions(fmtDXT5, w, h);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 4);
}

TEST(ImagingFormats, HalfFloats)
{
  struct Row {
    float Value;
    std::uint16_t Half;
  };
  // The rows sit on the edges of the range. 65504 is the largest finite half, and 65520 lies
  // halfway to the next step, 65536, so it becomes infinity while 65519 stays finite. 2^-24 is the
  // smallest denormal and 2^-14 the smallest normal value. Negative zero loses its sign in this
  // direction.
  const Row toHalf[] = {
      {0.0f, 0x0000},       {-0.0f, 0x0000},      {1.0f, 0x3C00},     {-2.0f, 0xC000},
      {65504.0f, 0x7BFF},   {65520.0f, 0x7C00},   {65519.0f, 0x7BFF}, {1e9f, 0x7C00},
      {0.5f, 0x3800},       {5.9604645e-8f, 0x0001} /* 2^-24 */,      {1e-9f, 0x0000},
      {-1e-9f, 0x0000} /* below the denormals: positive zero */,      {6.1035156e-5f, 0x0400},
      {1.00048828125f, 0x3C01} /* exactly half a step rounds up */,
  };
  for (const Row& row : toHalf)
    EXPECT_EQ(FloatToHalf(row.Value), row.Half) << row.Value;
  // 1 + 2^-10 is exactly one step above 1. The last row above, 1 + 2^-11, lies halfway and reaches
  // the same half, where rounding to even would give 0x3C00.
  EXPECT_EQ(FloatToHalf(1.0009765625f), 0x3C01);
  // The bit patterns are written out to get exact values: both infinities keep their sign, and the
  // quiet NaN keeps its top payload bit.
  EXPECT_EQ(FloatToHalf(std::bit_cast<float>(0x7F800000u)), 0x7C00);
  EXPECT_EQ(FloatToHalf(std::bit_cast<float>(0xFF800000u)), 0xFC00);
  EXPECT_EQ(FloatToHalf(std::bit_cast<float>(0x7FC00000u)), 0x7E00);
  // A NaN whose payload lies below the bits a half keeps stays a NaN.
  EXPECT_EQ(FloatToHalf(std::bit_cast<float>(0x7F800001u)), 0x7C01);

  // These values are exact, so plain equality is right. 0x03FF is the largest denormal, 1023 *
  // 2^-24, and 0x3555 is 1365 / 1024 / 4 = 0.333251953125.
  const Row toFloat[] = {
      {1.0f, 0x3C00},     {-2.0f, 0xC000},          {65504.0f, 0x7BFF},      {0.0f, 0x0000},
      {std::ldexp(1.0f, -24), 0x0001},              {std::ldexp(1.0f, -14), 0x0400},
      {std::ldexp(1023.0f, -24), 0x03FF},           {0.333251953125f, 0x3555},
  };
  for (const Row& row : toFloat)
    EXPECT_EQ(HalfToFloat(row.Half), row.Value) << std::hex << row.Half;
  // Compared as bits because -0.0f == 0.0f holds; the sign of zero is kept in this direction.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(HalfToFloat(0x8000)), 0x80000000u);
  EXPECT_TRUE(std::isinf(HalfToFloat(0x7C00)));
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7C01)));
  // Runs from 0 through the denormals and normals up to 0x7BFF, stopping short of infinity at
  // 0x7C00. The ASSERT ends the test at the first mismatch instead of printing thousands.
  for (std::uint32_t h = 0; h < 0x7C00; ++h)
    ASSERT_EQ(FloatToHalf(HalfToFloat(std::uint16_t(h))), h) << "every finite half survives the round trip";
}

// GetPixel32 through each descriptor on one pixel's bytes.
TEST(ImagingFormats, GetPixel32)
{
  // A single entry is filled in, so the Index8 row can succeed only by looking up entry 3; its
  // alpha of 0x80 must come through as stored.
  TColor32Rec palette[256] = {};
  palette[3].Color = 0x80102030;
  struct Row {
    TImageFormat Format;
    std::uint64_t Bytes; // little-endian pixel bytes
    std::uint32_t Expected;
  };
  // 16-bit channels are scaled by 255 / 65535 and cut off: 32768 gives 127.502, hence 0x7F and not
  // 0x80. Formats without alpha report 255. Bit replication repeats a channel's own bits below it:
  // 5-bit 16 is 10000, widened to 10000100 = 0x84, and 6-bit 32 is 100000, widened to 10000010 =
  // 0x82.
  const Row rows[] = {
      {fmtGray8, 128, 0xFF808080},
      {fmtA8Gray8, 0x4080, 0x40808080},
      {fmtGray16, 32768, 0xFF7F7F7F},
      {fmtGray32, 0xFFFFFFFF, 0xFFFFFFFF},
      {fmtA16Gray16, 0x8000FFFF, 0x7FFFFFFF},
      {fmtR8G8B8, 0x030201, 0xFF030201},
      {fmtX8R8G8B8, 0x09030201, 0xFF030201},
      {fmtA8R8G8B8, 0x80FF0000, 0x80FF0000},
      // Packed channels widen by bit replication: the largest value is 255, 0 stays 0.
      {fmtR3G3B2, 0xFF, 0xFFFFFFFF},
      {fmtR3G3B2, 0x49, 0xFF494955}, // 2, 2, 1: 0x49, 0x49, 0x55
      {fmtR5G6B5, 0xF800, 0xFFFF0000},
      {fmtR5G6B5, 0x8410, 0xFF848284}, // 16, 32, 16: 0x84, 0x82, 0x84
      {fmtA4R4G4B4, 0xF000, 0xFF000000},
      {fmtA4R4G4B4, 0x7A5F, 0x77AA55FF},
      {fmtA1R5G5B5, 0x801F, 0xFF0000FF},
      {fmtX1R5G5B5, 0x0421, 0xFF080808}, // 1 widens to 8
      {fmtX5R1G1B1, 0x04, 0xFFFF0000},
      {fmtIndex8, 3, 0x80102030},
      {fmtR16G16B16, 0xFFFF00000000ull, 0xFFFF0000}, // B, G, R words: red full
      {fmtB16G16R16, 0xFFFF00000000ull, 0xFF0000FF}, // R, G, B words: blue full
      {fmtA16B16G16R16, 0xFFFF00000000FFFFull, 0xFFFF0000},
      {fmtR32F, std::bit_cast<std::uint32_t>(0.5f), 0xFF800000}, // 127.5 rounds to even
      {fmtR16F, 0x3C00, 0xFFFF0000},
      {fmtA16R16G16B16F, 0x3800000000003C00ull, 0x800000FF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ImageFormatName(row.Format));
    const TImageFormatDesc* d = FindImageFormatDesc(row.Format);
    // Sixteen zeroed bytes hold the largest pixel, so copying all eight bytes of the row fits
    // whatever the format's pixel size is.
    std::uint8_t pixel[16] = {};
    std::memcpy(pixel, &row.Bytes, sizeof row.Bytes);
    // The descriptor is passed to its own accessor because that is a plain function, and the
    // shared general one learns the pixel's layout from this argument.
    EXPECT_EQ(d->GetPixel32(pixel, d, palette).Color, row.Expected);
    // The general family must agree when called for any plain format.
    EXPECT_EQ(GetPixel32Generic(pixel, d, palette).Color, row.Expected);
  }
}

TEST(ImagingFormats, SetPixel32)
{
  // Three opaque colours, black, red and green; the other 253 entries stay fully zero.
  TColor32Rec palette[256] = {};
  palette[0].Color = 0xFF000000;
  palette[1].Color = 0xFFFF0000;
  palette[2].Color = 0xFF00FF00;
  struct Row {
    TImageFormat Format;
    std::uint32_t Color;
    std::uint64_t Expected; // pixel bytes, little-endian, BytesPerPixel of them
    std::uint8_t Fill;      // what the buffer held before
  };
  // The Index8 colour is one step away from entry 1 in each colour channel, so no entry matches
  // exactly and the nearest is taken. A1R5G5B5 keeps the top bit of each channel's range: alpha
  // 0x80 sets 0x8000 and full red 0x7C00, together 0xFC00. The R32F value repeats the
  // multiplication by a single-precision 1/255, since dividing 128 by 255 directly may differ in
  // the last bit.
  const Row rows[] = {
      {fmtGray8, 0xFFFF0000, 76, 0},                  // Round(0.299 * 255)
      {fmtA8Gray8, 0x40FFFFFF, 0x40FF, 0},
      {fmtGray16, 0xFFFFFFFF, 0xFFFF, 0},
      {fmtA16Gray16, 0x80000000, 0x80800000, 0},      // alpha 128 * 65535 div 255
      {fmtR8G8B8, 0x12345678, 0x345678, 0},
      {fmtX8R8G8B8, 0x12345678, 0xAA345678, 0xAA},   // the fourth byte is not written
      {fmtA8R8G8B8, 0x12345678, 0x12345678, 0},
      {fmtR5G6B5, 0xFFFFFFFF, 0xFFFF, 0},
      {fmtA1R5G5B5, 0x80FF0000, 0xFC00, 0},
      {fmtIndex8, 0xFFFE0101, 1, 0xAA},               // nearest palette entry
      {fmtR32F, 0xFF800000, std::bit_cast<std::uint32_t>(float(128.0 * double(1.0f / 255.0f))), 0},
      {fmtR16F, 0xFFFF0000, 0x3C00, 0},
      {fmtA16B16G16R16, 0xFF0000FF, 0xFFFFFFFF00000000ull, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ImageFormatName(row.Format));
    const TImageFormatDesc* d = FindImageFormatDesc(row.Format);
    std::uint8_t pixel[16];
    // The fill shows which bytes an accessor leaves alone, as with the fourth byte of X8R8G8B8.
    std::memset(pixel, row.Fill, sizeof pixel);
    d->SetPixel32(pixel, d, palette, C32(row.Color));
    std::uint64_t got = 0;
    // Takes the pixel's own bytes, at most eight, into a zeroed number. Bytes behind the pixel
    // therefore do not enter the comparison.
    std::memcpy(&got, pixel, std::size_t(std::min(d->BytesPerPixel, 8)));
    EXPECT_EQ(got, row.Expected);
  }
}

TEST(ImagingFormats, FloatAccessors)
{
  const TImageFormatDesc* argb = FindImageFormatDesc(fmtA8R8G8B8);
  std::uint32_t pixel = 0x80FF0000;
  const TColorFPRec c = argb->GetPixelFP(&pixel, argb, nullptr);
  EXPECT_EQ(c.B, 0.0f);
  EXPECT_EQ(c.G, 0.0f);
  EXPECT_EQ(c.R, 1.0f);
  // 0x80 is 128, and 128 / 255 is about 0.50196. It has no exact float, so this check allows a
  // small rounding difference, unlike the 0 and 1 above.
  EXPECT_FLOAT_EQ(c.A, 0.50196081f);
  pixel = 0;
  // Red 1.0 and alpha 0.50196 scale back to 255 and 128, so reading and writing an 8-bit channel
  // loses nothing here.
  argb->SetPixelFP(&pixel, argb, nullptr, c);
  EXPECT_EQ(pixel, 0x80FF0000u) << "written back unchanged";
  // By channel: blue -1 is clamped to 0, green 2 to 255, red NaN becomes 0, and alpha 0.5 * 255 =
  // 127.5 goes to the even 128, which is 0x80.
  argb->SetPixelFP(&pixel, argb, nullptr, FP(-1.0f, 2.0f, NAN, 0.5f));
  EXPECT_EQ(pixel, 0x8000FF00u) << "clamped; 127.5 rounds to even; NaN gives 0";

  struct Row {
    TImageFormat Format;
    TColorFPRec Value;
    std::uint64_t Expected;
    std::uint8_t Fill;
  };
  // Integer formats clamp and scale: alpha 0.25 * 255 = 63.75 gives 0x40, and the alpha of 2 in
  // A16R16G16B16 is held at 0xFFFF. R32F keeps 3.5 unclamped and drops the other channels. In the
  // last row the 1 is blue, FP's first argument, and it lands in the third 16-bit word.
  const Row rows[] = {
      {fmtGray8, FP(0, 0, 1, 1), 76, 0},
      {fmtA8Gray8, FP(1, 1, 1, 0.25f), 0x40FF, 0},
      {fmtX8R8G8B8, FP(1, 0, 0, 0), 0x550000FF, 0x55},
      {fmtGray16, FP(1, 1, 1, 1), 0xFFFF, 0},
      {fmtA16Gray16, FP(0, 0, 0, 0.5f), 0x80000000, 0},  // 32767.5 rounds to even
      {fmtR5G6B5, FP(0, 1, 0, 1), 0x07E0, 0},
      {fmtA16R16G16B16, FP(1, 0, 0, 2), 0xFFFF00000000FFFFull, 0},
      {fmtR32F, FP(9, 9, 3.5f, 9), std::bit_cast<std::uint32_t>(3.5f), 0},
      {fmtA16B16G16R16F, FP(1, 0, 0, 0), 0x00003C0000000000ull /* R, G, B, A: red stored third */, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ImageFormatName(row.Format));
    const TImageFormatDesc* d = FindImageFormatDesc(row.Format);
    std::uint8_t bytes[16];
    std::memset(bytes, row.Fill, sizeof bytes);
    d->SetPixelFP(bytes, d, nullptr, row.Value);
    std::uint64_t got = 0;
    std::memcpy(&got, bytes, std::size_t(std::min(d->BytesPerPixel, 8)));
    EXPECT_EQ(got, row.Expected);
  }

  // A32B32G32R32F stores R, G, B, A: the float accessors exchange red and blue.
  const TImageFormatDesc* abgr = FindImageFormatDesc(fmtA32B32G32R32F);
  // Four different values, so that a channel read from the wrong place cannot pass by chance.
  float stored[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  const TColorFPRec read = abgr->GetPixelFP(stored, abgr, nullptr);
  EXPECT_EQ(read.R, 0.25f);
  EXPECT_EQ(read.B, 0.75f);
  const TImageFormatDesc* r32 = FindImageFormatDesc(fmtR32F);
  // Reads just the first float of the same buffer. The channels the format does not store are
  // filled in as 0 for colour and 1 for alpha, which makes the pixel opaque.
  const TColorFPRec single = r32->GetPixelFP(stored, r32, nullptr);
  EXPECT_EQ(single.R, 0.25f);
  EXPECT_EQ(single.G, 0.0f);
  EXPECT_EQ(single.A, 1.0f);
}
