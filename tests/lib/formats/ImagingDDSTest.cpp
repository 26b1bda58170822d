// The DDS format: files built as bytes here are read (mip chains, cube maps, volumes, every pixel
// layout the reader knows, channel masks, pitch and linear-size data, rows padded to a stride, fields
// and flags that disagree with the format), and so are files of pictures/ whose pitch field is wider
// than the packed rows they hold; hostile headers are refused without reading or writing past a
// buffer, and the writer's headers and round trips are checked.
#include "lib/formats/Quelmar.Imaging.DDS.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/PictureFiles.h"
#include "lib/formats/Quelmar.Imaging.Import.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"

#include "ShownPixels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct DdsHeader {
  std::uint32_t Flags = 0x81007;
  std::uint32_t Height = 4, Width = 4;
  std::uint32_t PitchOrLinearSize = 0;
  std::uint32_t Depth = 0;
  std::uint32_t MipMapCount = 0;
  std::uint32_t PfFlags = 0x20000; // luminance
  std::uint32_t FourCC = 0;
  std::uint32_t BitCount = 8;
  std::uint32_t RMask = 0xFF, GMask = 0, BMask = 0, AMask = 0;
  std::uint32_t Caps = 0x1000, Caps2 = 0;
};

void Put32(Bytes& out, std::size_t at, std::uint32_t v)
{
  for (int b = 0; b < 4; ++b)
    out[at + std::size_t(b)] = std::uint8_t(v >> (8 * b));
}

std::uint32_t Get32(const Bytes& in, std::size_t at)
{
  return std::uint32_t(in[at]) | (std::uint32_t(in[at + 1]) << 8) | (std::uint32_t(in[at + 2]) << 16) |
         (std::uint32_t(in[at + 3]) << 24);
}

constexpr std::uint32_t Code(const char (&s)[5])
{
  return std::uint32_t(std::uint8_t(s[0])) | (std::uint32_t(std::uint8_t(s[1])) << 8) |
         (std::uint32_t(std::uint8_t(s[2])) << 16) | (std::uint32_t(std::uint8_t(s[3])) << 24);
}

// Magic and header as the writer lays them out.
Bytes Header(const DdsHeader& h)
{
  Bytes out(128, 0);
  std::memcpy(out.data(), "DDS ", 4);
  Put32(out, 4, 124);
  Put32(out, 8, h.Flags);
  Put32(out, 12, h.Height);
  Put32(out, 16, h.Width);
  Put32(out, 20, h.PitchOrLinearSize);
  Put32(out, 24, h.Depth);
  Put32(out, 28, h.MipMapCount);
  Put32(out, 76, 32);
  Put32(out, 80, h.PfFlags);
  Put32(out, 84, h.FourCC);
  Put32(out, 88, h.BitCount);
  Put32(out, 92, h.RMask);
  Put32(out, 96, h.GMask);
  Put32(out, 100, h.BMask);
  Put32(out, 104, h.AMask);
  Put32(out, 108, h.Caps);
  Put32(out, 112, h.Caps2);
  return out;
}

// Appends size bytes of the value, so that each image of a file can be told apart.
void Fill(Bytes& out, std::size_t size, std::uint8_t value) { out.insert(out.end(), size, value); }

Bytes operator+(Bytes a, const Bytes& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An A8R8G8B8 picture of 4x4 pixels, masks as the writer states them.
DdsHeader Argb()
{
  DdsHeader h;
  h.PfFlags = 0x41;
  h.BitCount = 32;
  h.RMask = 0xFF0000;
  h.GMask = 0xFF00;
  h.BMask = 0xFF;
  h.AMask = 0xFF000000;
  return h;
}

// The DDS options are process-wide: each test puts them back.
class DDSTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(PushImageOptions()); }
  void TearDown() override
  {
    ReleaseImageArray(Images);
    PopImageOptions();
  }

  bool Load(const Bytes& file) { return Format.LoadFromMemory(file.data(), std::int32_t(file.size()), Images); }

  // The message of the error a load raises, or "" when it raises none.
  std::string LoadError(const Bytes& file)
  {
    try {
      Load(file);
    } catch (const EImagingError& e) {
      EXPECT_TRUE(Images.empty());
      return e.Message();
    }
    return "";
  }

  Bytes Save(const TDynImageDataArray& images)
  {
    TBytesStream stream;
    EXPECT_TRUE(Format.SaveToStream(stream, images));
    return stream.Bytes();
  }

  const std::uint8_t* Pixel(std::size_t image, std::size_t offset = 0) const
  {
    return static_cast<const std::uint8_t*>(Images[image].Bits) + offset;
  }

  TDDSFileFormat Format;
  TDynImageDataArray Images;
};

TEST_F(DDSTest, Dxt1MipChain)
{
  DdsHeader h;
  h.Width = h.Height = 256;
  h.Flags = 0xA1007;
  h.Caps = 0x401008;
  h.MipMapCount = 9;
  h.PitchOrLinearSize = 32768;
  h.PfFlags = 0x4;
  h.FourCC = Code("DXT1");
  h.BitCount = h.RMask = 0;
  Bytes file = Header(h);
  const std::int32_t sizes[9] = {32768, 8192, 2048, 512, 128, 32, 8, 8, 8};
  for (int level = 0; level < 9; ++level)
    Fill(file, std::size_t(sizes[level]), std::uint8_t(level + 1));

  ASSERT_TRUE(Load(file));
  ASSERT_EQ(Images.size(), 9u);
  // The 2x2 and 1x1 levels keep their size; their data is one whole block each.
  const std::int32_t widths[9] = {256, 128, 64, 32, 16, 8, 4, 2, 1};
  for (int level = 0; level < 9; ++level) {
    EXPECT_EQ(Images[std::size_t(level)].Format, fmtDXT1);
    EXPECT_EQ(Images[std::size_t(level)].Width, widths[level]) << level;
    EXPECT_EQ(Images[std::size_t(level)].Size, sizes[level]) << level;
    EXPECT_EQ(*Pixel(std::size_t(level)), level + 1) << level;
    EXPECT_EQ(*Pixel(std::size_t(level), std::size_t(sizes[level] - 1)), level + 1) << level;
  }
  EXPECT_EQ(Format.LoadedMipMapCount(), 9);
  EXPECT_FALSE(Format.LoadedCubeMap());
  EXPECT_EQ(GetImageOption(ImagingDDSLoadedMipMapCount), 9);

  // Written back, the file is the same to the byte: the 2x2 and 1x1 levels (held as one block each)
  // are taken as they are, not decoded and encoded again.
  EXPECT_EQ(Save(Images), file);

  // A mipmap count beyond the full chain is clamped to it.
  Put32(file, 28, 0xFFFFFFFF);
  ASSERT_TRUE(Load(file));
  EXPECT_EQ(Images.size(), 9u);
  EXPECT_EQ(Format.LoadedMipMapCount(), 9);
}

// Block formats hold sizes that are not multiples of 4 in whole blocks, but the pictures, the bitmap and
// the header keep the true size: the padding never shows as pixels.
TEST_F(DDSTest, BlockPicturesKeepTheirTrueSize)
{
  DdsHeader h;
  h.Width = 53;
  h.Height = 41;
  h.Flags = 0xA1007;
  h.Caps = 0x401008;
  h.MipMapCount = 6; // 53x41, 26x20, 13x10, 6x5, 3x2, 1x1
  h.PfFlags = 0x4;
  h.FourCC = Code("DXT1");
  h.BitCount = h.RMask = 0;
  const std::int32_t widths[6] = {53, 26, 13, 6, 3, 1}, heights[6] = {41, 20, 10, 5, 2, 1};
  Bytes file = Header(h);
  for (int level = 0; level < 6; ++level)
    Fill(file, std::size_t((widths[level] + 3) / 4 * ((heights[level] + 3) / 4) * 8), std::uint8_t(level));
  ASSERT_TRUE(Load(file));
  ASSERT_EQ(Images.size(), 6u);
  for (int level = 0; level < 6; ++level) {
    EXPECT_EQ(Images[std::size_t(level)].Width, widths[level]) << level;
    EXPECT_EQ(Images[std::size_t(level)].Height, heights[level]) << level;
  }
  TBitmap bitmap;
  ConvertImageToBitmap(Images[0], bitmap);
  EXPECT_EQ(bitmap.Width(), 53);
  EXPECT_EQ(bitmap.Height(), 41);

  // A 53x41 picture saved as DXT5 states 53x41 and reads back so, its edge pixels intact.
  TImageData picture{};
  ASSERT_TRUE(CreateImageData(53, 41, fmtA8R8G8B8, picture));
  TImageDataGuard guard(picture);
  auto* pixels = static_cast<std::uint32_t*>(picture.Bits);
  for (std::int32_t i = 0; i < 53 * 41; ++i)
    pixels[i] = 0xFF0000FFu;
  pixels[52] = pixels[53 * 41 - 1] = 0xFFFF0000u; // right end of the first and last row
  ASSERT_TRUE(ConvertImageData(picture, fmtDXT5));
  EXPECT_EQ(picture.Width, 53);
  EXPECT_EQ(picture.Size, 14 * 11 * 16);
  TBytesStream stream;
  ASSERT_TRUE(Format.SaveToStream(stream, TDynImageDataArray{picture}));
  const Bytes saved = stream.Bytes();
  EXPECT_EQ(Get32(saved, 12), 41u);
  EXPECT_EQ(Get32(saved, 16), 53u);
  EXPECT_EQ(Get32(saved, 20), std::uint32_t(14 * 11 * 16));
  ReleaseImageArray(Images);
  ASSERT_TRUE(Load(saved));
  ASSERT_EQ(Images.size(), 1u);
  ConvertImageToBitmap(Images[0], bitmap);
  ASSERT_EQ(bitmap.Width(), 53);
  ASSERT_EQ(bitmap.Height(), 41);
  EXPECT_EQ(bitmap.Pixel(0, 0), 0xFF0000FFu);
  EXPECT_EQ(bitmap.Pixel(52, 0), 0xFFFF0000u);
  EXPECT_EQ(bitmap.Pixel(52, 40), 0xFFFF0000u);
  EXPECT_EQ(bitmap.Pixel(51, 40), 0xFF0000FFu);
}

TEST_F(DDSTest, CubeMapFacesInFileOrder)
{
  DdsHeader h;
  h.Flags = 0xA1007;
  h.Caps = 0x401008;
  h.MipMapCount = 3;
  h.Caps2 = 0xFE00;
  Bytes file = Header(h);
  for (int face = 0; face < 6; ++face)
    for (int level = 0; level < 3; ++level)
      Fill(file, std::size_t(16 >> (2 * level)), std::uint8_t(face * 16 + level));

  ASSERT_TRUE(Load(file));
  ASSERT_EQ(Images.size(), 18u);
  for (int n = 0; n < 18; ++n) {
    EXPECT_EQ(Images[std::size_t(n)].Width, 4 >> (n % 3)) << n;
    EXPECT_EQ(*Pixel(std::size_t(n)), (n / 3) * 16 + n % 3) << n;
  }
  EXPECT_TRUE(Format.LoadedCubeMap());
  EXPECT_EQ(Format.LoadedDepth(), 6);

  // Only the faces whose bits are set are in the file.
  Put32(file, 112, 0x200 | 0x400 | 0x2000);
  file.resize(128 + 2 * 21);
  ASSERT_TRUE(Load(file));
  EXPECT_EQ(Images.size(), 6u);
  EXPECT_EQ(Format.LoadedDepth(), 2);
}

TEST_F(DDSTest, VolumeSlicesLevelByLevel)
{
  DdsHeader h;
  h.Width = h.Height = 8;
  h.Flags = 0xA1007 | 0x800000;
  h.Caps = 0x401008;
  h.MipMapCount = 3;
  h.Depth = 4;
  h.Caps2 = 0x200000;
  Bytes file = Header(h);
  for (int slice = 0; slice < 4; ++slice)
    Fill(file, 64, std::uint8_t(slice));
  for (int slice = 0; slice < 2; ++slice)
    Fill(file, 16, std::uint8_t(10 + slice));
  Fill(file, 4, 20);

  ASSERT_TRUE(Load(file));
  ASSERT_EQ(Images.size(), 7u);
  const int widths[7] = {8, 8, 8, 8, 4, 4, 2};
  const int marks[7] = {0, 1, 2, 3, 10, 11, 20};
  for (int n = 0; n < 7; ++n) {
    EXPECT_EQ(Images[std::size_t(n)].Width, widths[n]) << n;
    EXPECT_EQ(*Pixel(std::size_t(n)), marks[n]) << n;
  }
  EXPECT_TRUE(Format.LoadedVolume());
  EXPECT_EQ(Format.LoadedDepth(), 4);
  EXPECT_EQ(Format.LoadedMipMapCount(), 3);
}

TEST_F(DDSTest, PixelLayouts)
{
  struct Case {
    const char* Name;
    std::uint32_t PfFlags, FourCC, Bits, R, G, B, A;
    TImageFormat Expected;
  };
  const Case cases[] = {
      {"fourcc 36", 0x4, 36, 0, 0, 0, 0, 0, fmtA16B16G16R16},
      {"fourcc 111", 0x4, 111, 0, 0, 0, 0, 0, fmtR16F},
      {"fourcc 113", 0x4, 113, 0, 0, 0, 0, 0, fmtA16B16G16R16F},
      {"fourcc 114", 0x4, 114, 0, 0, 0, 0, 0, fmtR32F},
      {"fourcc 116", 0x4, 116, 0, 0, 0, 0, 0, fmtA32B32G32R32F},
      {"DXT3", 0x4, Code("DXT3"), 0, 0, 0, 0, 0, fmtDXT3},
      {"DXT5", 0x4, Code("DXT5"), 0, 0, 0, 0, 0, fmtDXT5},
      {"ATI1", 0x4, Code("ATI1"), 0, 0, 0, 0, 0, fmtATI1N},
      {"ATI2", 0x4, Code("ATI2"), 0, 0, 0, 0, 0, fmtATI2N},
      {"A4R4G4B4", 0x41, 0, 16, 0xF00, 0xF0, 0xF, 0xF000, fmtA4R4G4B4},
      {"A1R5G5B5", 0x41, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, fmtA1R5G5B5},
      {"A8R8G8B8", 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, fmtA8R8G8B8},
      {"R3G3B2", 0x40, 0, 8, 0xE0, 0x1C, 0x3, 0, fmtR3G3B2},
      {"X4R4G4B4", 0x40, 0, 16, 0xF00, 0xF0, 0xF, 0, fmtX4R4G4B4},
      {"X1R5G5B5", 0x40, 0, 16, 0x7C00, 0x3E0, 0x1F, 0, fmtX1R5G5B5},
      {"R5G6B5", 0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0, fmtR5G6B5},
      {"R8G8B8", 0x40, 0, 24, 0, 0, 0, 0, fmtR8G8B8},
      {"X8R8G8B8", 0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, fmtX8R8G8B8},
      {"L8", 0x20000, 0, 8, 0xFF, 0, 0, 0, fmtGray8},
      {"L16", 0x20000, 0, 16, 0xFFFF, 0, 0, 0, fmtGray16},
      {"A8L8", 0x20001, 0, 16, 0xFF, 0, 0, 0xFF00, fmtA8Gray8},
      {"bump luminance", 0x40000, 0, 32, 0, 0, 0xFF0000, 0, fmtX8R8G8B8},
      {"bump DuDv 16", 0x80000, 0, 16, 0, 0, 0, 0, fmtA8Gray8},
      {"bump DuDv 32", 0x80000, 0, 32, 0, 0, 0, 0xFF000000, fmtA8R8G8B8},
      {"bump DuDv 64", 0x80000, 0, 64, 0, 0, 0, 0, fmtA16B16G16R16},
      // 24- and 32-bit layouts of other channel orders and widths are decoded by their masks.
      {"B8G8R8", 0x40, 0, 24, 0xFF, 0xFF00, 0xFF0000, 0, fmtR8G8B8},
      {"R8G8B8A8 byte order", 0x41, 0, 32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF, fmtA8R8G8B8},
      {"A2B10G10R10", 0x41, 0, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, fmtA8R8G8B8},
      {"G16R16", 0x40, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0, fmtX8R8G8B8},
      {"DXT2", 0x4, Code("DXT2"), 0, 0, 0, 0, 0, fmtUnknown},
      {"16-bit masks of no format", 0x40, 0, 16, 0xF000, 0xF00, 0xF0, 0, fmtUnknown},
      // Masks that share bits, scatter them or lie beyond the pixel name no layout; neither do grey and
      // alpha masks placed elsewhere than the grey formats hold them.
      {"overlapping masks", 0x40, 0, 32, 0xFF0000, 0xFFFF00, 0xFF, 0, fmtUnknown},
      {"scattered mask", 0x40, 0, 32, 0xFF0000, 0xFF00, 0xF000000F, 0, fmtUnknown},
      {"24-bit mask beyond the pixel", 0x40, 0, 24, 0xFF000000, 0xFF00, 0xFF, 0, fmtUnknown},
      {"alpha in the low byte of A8L8", 0x20001, 0, 16, 0xFF00, 0, 0, 0xFF, fmtUnknown},
      {"L8 in four bits", 0x20000, 0, 8, 0xF, 0, 0, 0, fmtUnknown},
      {"palette", 0x20, 0, 8, 0, 0, 0, 0, fmtUnknown},
  };
  for (const Case& c : cases) {
    DdsHeader h;
    h.PfFlags = c.PfFlags;
    h.FourCC = c.FourCC;
    h.BitCount = c.Bits;
    h.RMask = c.R;
    h.GMask = c.G;
    h.BMask = c.B;
    h.AMask = c.A;
    Bytes file = Header(h);
    Fill(file, 4 * 4 * 16, 0x11);
    if (c.Expected == fmtUnknown) {
      EXPECT_FALSE(Load(file)) << c.Name;
      EXPECT_TRUE(Images.empty()) << c.Name;
      continue;
    }
    ASSERT_TRUE(Load(file)) << c.Name;
    ASSERT_EQ(Images.size(), 1u) << c.Name;
    EXPECT_EQ(Images[0].Format, c.Expected) << c.Name;
  }
}

TEST_F(DDSTest, RedAndBlueExchangedWhenTheMasksSaySo)
{
  DdsHeader h;
  h.Width = 1;
  h.Height = 1;
  h.PfFlags = 0x41;
  h.BitCount = 32;
  h.RMask = 0xFF;
  h.GMask = 0xFF00;
  h.BMask = 0xFF0000;
  h.AMask = 0xFF000000;
  Bytes file = Header(h);
  file.insert(file.end(), {10, 20, 30, 40}); // R, G, B, A
  ASSERT_TRUE(Load(file));
  EXPECT_EQ(Images[0].Format, fmtA8R8G8B8);
  EXPECT_EQ(*static_cast<const std::uint32_t*>(Images[0].Bits), 0x280A141Eu); // A 40, R 10, G 20, B 30

  // The usual masks read as they stand.
  Put32(file, 92, 0xFF0000);
  Put32(file, 100, 0xFF);
  ASSERT_TRUE(Load(file));
  EXPECT_EQ(*static_cast<const std::uint32_t*>(Images[0].Bits), 0x281E140Au);
}

// Files other readers misread, with the pixels their format gives (A, R, G, B as the bitmap a texture
// asset shows holds them) or the refusal they earn: rows padded to a stride, whole or without the last
// row's padding, cut inside the last row or stating levels they do not hold; and one red pixel in
// channel layouts other than the usual ones.
TEST_F(DDSTest, PaddedRowsAndChannelMasksAsTheirFormatGivesThem)
{
  const DdsHeader l8{.Flags = 0x100F, .Height = 3, .Width = 5, .PitchOrLinearSize = 8};
  DdsHeader l8Levels = l8;
  l8Levels.Flags = 0x2100F;
  l8Levels.MipMapCount = 3;
  const Bytes l8Rows = {10,  20,  30,  40,  50,  238, 238, 238, 60,  70,  80,  90,
                        100, 238, 238, 238, 110, 120, 130, 140, 150, 238, 238, 238};
  const DdsHeader rgb{.Flags = 0x100F, .Height = 2, .Width = 5, .PitchOrLinearSize = 16, .PfFlags = 0x40,
                      .BitCount = 24, .RMask = 0xFF0000, .GMask = 0xFF00, .BMask = 0xFF};
  Bytes rgbRows;
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 5; ++x)
      rgbRows.insert(rgbRows.end(), {0, 0, 255});
    rgbRows.push_back(0);
  }
  auto onePixel = [](std::uint32_t pfFlags, std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                     std::uint32_t a, const Bytes& pixel) {
    return Header(DdsHeader{.Flags = 0x100F, .Height = 1, .Width = 1, .PitchOrLinearSize = bits / 8,
                            .PfFlags = pfFlags, .BitCount = bits, .RMask = r, .GMask = g, .BMask = b, .AMask = a}) +
           pixel;
  };
  auto cut = [](const Bytes& file, std::size_t bytes) { return Bytes(file.begin(), file.end() - std::ptrdiff_t(bytes)); };
  std::vector<std::uint32_t> grey;
  for (std::uint32_t v = 10; v <= 150; v += 10)
    grey.push_back(0xFF000000 | v * 0x010101);
  const std::vector<std::uint32_t> red(10, 0xFFFF0000);
  const struct {
    const char* Name;
    Bytes File;
    std::vector<std::uint32_t> Pixels; // row by row, or none when the file is refused with Message
    std::string Message;
  } cases[] = {
      {"padded rows whole, L8 5x3", Header(l8) + l8Rows, grey, ""},
      {"padded rows whole, RGB24 5x2", Header(rgb) + rgbRows, red, ""},
      {"last row without its padding, L8 5x3", cut(Header(l8) + l8Rows, 3), grey, ""},
      {"last row without its padding, RGB24 5x2", cut(Header(rgb) + rgbRows, 1), red, ""},
      {"cut in the last row, L8 5x3", cut(Header(l8) + l8Rows, 5), {},
       "The DDS file is truncated: its header states images of 21 bytes, but only 19 bytes follow it."},
      {"three levels stated, one held, L8 5x3", Header(l8Levels) + l8Rows, {},
       "The DDS file is truncated: its header states images of 27 bytes, but only 24 bytes follow it."},
      {"B8G8R8", onePixel(0x40, 24, 0xFF, 0xFF00, 0xFF0000, 0, {255, 0, 0}), {0xFFFF0000}, ""},
      {"R8G8B8A8 byte order", onePixel(0x41, 32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF, {255, 0, 0, 255}), {0xFFFF0000},
       ""},
      {"A2B10G10R10", onePixel(0x41, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, {0xFF, 0x03, 0x00, 0xC0}),
       {0xFFFF0000}, ""},
      {"A2R10G10B10", onePixel(0x41, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, {0x00, 0x00, 0xF0, 0xFF}),
       {0xFFFF0000}, ""},
      {"G16R16", onePixel(0x40, 32, 0xFFFF, 0xFFFF0000, 0, 0, {0xFF, 0xFF, 0, 0}), {0xFFFF0000}, ""},
      // Narrow channels widen by bit replication, wide ones keep their top bits; the alpha of 2 bits
      // gives 0, 85, 170 or 255.
      {"A2R10G10B10, steps", onePixel(0x41, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, {0x00, 0x00, 0x01, 0x50}),
       {0x55401000}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytesStream stream(c.File);
    try {
      ASSERT_TRUE(Format.LoadFromStream(stream, "/pictures/wall.dds", Images));
      ASSERT_TRUE(c.Message.empty()) << "read, not refused";
    } catch (const EImagingError& e) {
      EXPECT_EQ(e.Message(), "Error while loading images from file \"/pictures/wall.dds\" (file format: dds). "
                             "Exception Message: " +
                                 c.Message);
      EXPECT_TRUE(Images.empty());
      continue;
    }
    EXPECT_EQ(ShownPixels(Images[0]), c.Pixels);
  }
}

// Files whose pitch field is wider than a row (the row rounded up to 4 bytes, 4 bytes a pixel of 24
// bits, the whole chain's size) while the data after the header is exactly what packed rows take, one
// image or a whole chain: read packed, to the pixels their bytes hold (each beside its .rgba: RGBA, top
// row first, the first image). A byte more is neither packed nor padded rows, and is refused stating
// what the padded rows take.
TEST_F(DDSTest, RowsPackedUnderAWiderPitchReadPacked)
{
  const struct {
    const char* Name;
    std::size_t Images;
    std::int64_t Padded; // bytes the images take with the first one's rows at the stated pitch
  } cases[] = {
      {"dds_pitch_rounded_up_rows_packed_BGR24_7x7", 1, 165},
      {"dds_pitch_rounded_up_rows_packed_L8_33x9", 1, 321},
      {"dds_pitch_rounded_up_rows_packed_R5G6B5_255x4", 1, 2046},
      {"dds_pitch_rounded_up_rows_packed_mip_chain_A8L8_101x77", 7, 20736},
      {"dds_pitch_rounded_up_rows_packed_mip_chain_BGR24_7x7", 3, 198},
      {"dds_pitch_the_whole_chain_s_size_rows_packed_mip_chain_A8R8G8B8_4x4", 3, 356},
      {"dds_pitch_width_times_4_rows_packed_BGR24_64x48", 1, 12224},
      {"dds_pitch_width_times_4_rows_packed_mip_chain_BGR24_64x48", 7, 15357},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = std::string(c.Name) + ".dds";
    const std::string bytes = qvtest::PictureFixture(name), rgba = qvtest::PictureFixture(std::string(c.Name) + ".rgba");
    Bytes file(bytes.begin(), bytes.end());
    TBytesStream stream(file);
    ASSERT_TRUE(Format.LoadFromStream(stream, name, Images));
    ASSERT_EQ(Images.size(), c.Images);
    const std::vector<std::uint32_t> shown = ShownPixels(Images[0]);
    ASSERT_EQ(shown.size() * 4, rgba.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const std::uint32_t p = shown[i];
      const int channels[4] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF), int(p >> 24)};
      for (std::size_t k = 0; k < 4; ++k)
        ASSERT_LE(std::abs(channels[k] - int(std::uint8_t(rgba[4 * i + k]))), 1) << "pixel " << i << ", channel " << k;
    }

    ReleaseImageArray(Images);
    const std::int64_t data = std::int64_t(file.size()) - 128;
    file.push_back(0);
    TBytesStream longer(file);
    try {
      Format.LoadFromStream(longer, name, Images);
      ADD_FAILURE() << "no error";
    } catch (const EImagingError& e) {
      EXPECT_EQ(e.Message(), "Error while loading images from file \"" + name + "\" (file format: dds). Exception "
                             "Message: The DDS file is truncated: its header states images of " +
                                 std::to_string(c.Padded) + " bytes, but only " + std::to_string(data + 1) +
                                 " bytes follow it.");
    }
    EXPECT_TRUE(Images.empty());
  }
}

TEST_F(DDSTest, PitchAndLinearSizeData)
{
  // Pitch 8 for rows of 6 bytes, the pitch flag set and the file long enough: each row's first 6
  // bytes are taken at that stride.
  DdsHeader h;
  h.Width = h.Height = 2;
  h.Flags = 0x1007 | 0x8;
  h.PfFlags = 0x40;
  h.BitCount = 24;
  h.RMask = 0xFF0000;
  h.GMask = 0xFF00;
  h.BMask = 0xFF;
  h.PitchOrLinearSize = 8;
  Bytes file = Header(h);
  file.insert(file.end(), {1, 2, 3, 4, 5, 6, 99, 99, 7, 8, 9, 10, 11, 12, 99, 99});
  ASSERT_TRUE(Load(file));
  const std::uint8_t wide[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(std::memcmp(Images[0].Bits, wide, 12), 0);
  // The last row needs no padding after it.
  ASSERT_TRUE(Load(Bytes(file.begin(), file.end() - 2)));
  EXPECT_EQ(std::memcmp(Images[0].Bits, wide, 12), 0);

  // The same field without the flag, a pitch no wider than a row, a field of 0, or one longer than
  // all the file's data: the rows lie packed, as the format gives them.
  const std::uint8_t packed[12] = {1, 2, 3, 4, 5, 6, 99, 99, 7, 8, 9, 10};
  const struct {
    const char* Name;
    std::uint32_t Flags, Field;
  } packedCases[] = {
      {"no pitch flag", 0x1007, 8},
      {"pitch narrower than a row", 0x100F, 4},
      {"pitch 0", 0x100F, 0},
      {"pitch beyond the file", 0x100F, 17},
  };
  for (const auto& c : packedCases) {
    Bytes changed = file;
    Put32(changed, 8, c.Flags);
    Put32(changed, 20, c.Field);
    ASSERT_TRUE(Load(changed)) << c.Name;
    EXPECT_EQ(std::memcmp(Images[0].Bits, packed, 12), 0) << c.Name;
  }

  // Cut inside the last row: the padding is never taken for pixels. Cut where packed rows end, the
  // data is exactly what packed rows take, and is read so.
  EXPECT_NE(LoadError(Bytes(file.begin(), file.begin() + 128 + 13))
                .find("The DDS file is truncated: its header states images of 14 bytes, but only 13 bytes follow it."),
            std::string::npos);
  ASSERT_TRUE(Load(Bytes(file.begin(), file.begin() + 128 + 12)));
  EXPECT_EQ(std::memcmp(Images[0].Bits, packed, 12), 0);

  // A block format with the pitch flag reads its blocks.
  DdsHeader blocks;
  blocks.Flags = 0x1007 | 0x8;
  blocks.PfFlags = 0x4;
  blocks.FourCC = Code("DXT5");
  Bytes blockFile = Header(blocks);
  Fill(blockFile, 16, 7);
  ASSERT_TRUE(Load(blockFile));
  EXPECT_EQ(Images[0].Size, 16);
  EXPECT_EQ(*Pixel(0, 15), 7);

  // A linear size beyond the first image takes nothing of the next level's bytes.
  DdsHeader l;
  l.Flags = 0xA1007;
  l.Caps = 0x401008;
  l.MipMapCount = 2;
  l.PitchOrLinearSize = 20;
  Bytes linear = Header(l);
  Fill(linear, 16, 1);
  Fill(linear, 4, 2);
  Fill(linear, 4, 3);
  ASSERT_TRUE(Load(linear));
  ASSERT_EQ(Images.size(), 2u);
  EXPECT_EQ(*Pixel(0, 15), 1);
  EXPECT_EQ(*Pixel(1), 2);
  EXPECT_EQ(*Pixel(1, 3), 2);
}

// Files whose pitch-or-linear-size field or flags disagree with the format read whole all the same:
// every level's bytes follow from its format, width and height. Each file's data is a run of values
// that tells every byte apart; the images, one after another, must hold exactly the data.
TEST_F(DDSTest, TheFieldAndFlagsNeverDecideAnImagesSize)
{
  const DdsHeader argb = Argb();
  DdsHeader dxt1;
  dxt1.Width = dxt1.Height = 64;
  dxt1.MipMapCount = 7;
  dxt1.Caps = 0x401008;
  dxt1.PfFlags = 0x4;
  dxt1.FourCC = Code("DXT1");
  dxt1.BitCount = dxt1.RMask = 0;
  DdsHeader l8;
  l8.MipMapCount = 2;
  l8.Caps = 0x401008;
  auto with = [](DdsHeader h, std::uint32_t flags, std::uint32_t field, std::uint32_t width, std::uint32_t height) {
    h.Flags = flags;
    h.PitchOrLinearSize = field;
    h.Width = width;
    h.Height = height;
    return h;
  };
  const struct {
    const char* Name;
    DdsHeader Header;
    std::vector<std::size_t> Sizes; // bytes of each image
  } cases[] = {
      // The row pitch without the pitch flag was taken for the linear size: one row read, the rest black.
      {"rows by pitch without the pitch flag", with(argb, 0x1007, 16, 4, 4), {64}},
      {"rows by pitch with the pitch flag", with(argb, 0x100F, 16, 4, 4), {64}},
      {"317x349 without the pitch flag", with(argb, 0x1007, 1268, 317, 349), {317 * 349 * 4}},
      // Block data with the pitch flag read as rows gave a black picture, or was refused.
      {"dxt1, pitch flag, field 0", with(dxt1, 0xA100F, 0, 64, 64), {2048, 512, 128, 32, 8, 8, 8}},
      {"dxt1, pitch flag, the linear size", with(dxt1, 0x2100F, 2048, 64, 64), {2048, 512, 128, 32, 8, 8, 8}},
      {"dxt1, no flags, field 0", with(dxt1, 0x21007, 0, 64, 64), {2048, 512, 128, 32, 8, 8, 8}},
      // Smaller levels' rows are packed to the byte, not padded to 4.
      {"L8 6x4, two levels, pitch flag", with(l8, 0x2100F, 6, 6, 4), {24, 6}},
      {"L8 6x4, two levels, no flag", with(l8, 0x21007, 0, 6, 4), {24, 6}},
      {"L8 8x4, two levels, pitch flag", with(l8, 0x2100F, 8, 8, 4), {32, 8}},
      // A field far beyond the file names neither a size nor a stride.
      {"huge pitch", with(l8, 0x2100F, 0xFFFFFFFF, 4, 4), {16, 4}},
      {"huge linear size", with(l8, 0xA1007, 0x80000000, 4, 4), {16, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes data;
    for (std::size_t size : c.Sizes)
      for (std::size_t i = 0; i < size; ++i)
        data.push_back(std::uint8_t(data.size() * 7 + data.size() / 251));
    const Bytes file = Header(c.Header) + data;
    ASSERT_TRUE(Load(file));
    ASSERT_EQ(Images.size(), c.Sizes.size());
    Bytes read;
    for (std::size_t n = 0; n < Images.size(); ++n) {
      ASSERT_EQ(std::size_t(Images[n].Size), c.Sizes[n]) << n;
      read.insert(read.end(), Pixel(n), Pixel(n) + Images[n].Size);
    }
    EXPECT_TRUE(read == data);

    // One byte short of its images, the file is refused as truncated, by its name.
    const Bytes cut(file.begin(), file.end() - 1);
    TBytesStream stream(cut);
    try {
      Format.LoadFromStream(stream, "/pictures/cut.dds", Images);
      ADD_FAILURE() << "no error";
    } catch (const EImagingError& e) {
      EXPECT_EQ(e.Message(), "Error while loading images from file \"/pictures/cut.dds\" (file format: dds). Exception "
                             "Message: The DDS file is truncated: its header states images of " +
                                 std::to_string(data.size()) + " bytes, but only " + std::to_string(data.size() - 1) +
                                 " bytes follow it.");
    }
    EXPECT_TRUE(Images.empty());
  }

  // The DXT1 blocks of a single colour show it: the picture read with the pitch flag is not black.
  Bytes red = Header(with(dxt1, 0xA100F, 0, 64, 64));
  for (int block = 0; block < 256 + 64 + 16 + 4 + 3; ++block)
    red.insert(red.end(), {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0});
  ASSERT_TRUE(Load(red));
  TBitmap bitmap;
  ConvertImageToBitmap(Images[0], bitmap);
  EXPECT_EQ(bitmap.Pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(bitmap.Pixel(63, 63), 0xFFFF0000u);
}

TEST_F(DDSTest, HostileHeadersAreRefused)
{
  DdsHeader chain;
  chain.Width = chain.Height = 256;
  chain.Flags = 0xA1007;
  chain.Caps = 0x401008;
  chain.MipMapCount = 9;
  chain.PfFlags = 0x4;
  chain.FourCC = Code("DXT1");
  Bytes truncated = Header(chain);
  Fill(truncated, 43704 - 1, 0);

  struct Case {
    const char* Name;
    Bytes File;
    std::string Message;
  };
  auto header = [](auto change) {
    DdsHeader h;
    change(h);
    Bytes file = Header(h);
    Fill(file, 64, 0);
    return file;
  };
  const Case cases[] = {
      {"zero width", header([](DdsHeader& h) { h.Width = 0; }), "The DDS header states an image of 0x4 pixels."},
      {"width beyond 32 bits", header([](DdsHeader& h) { h.Width = 0xFFFFFFFF; }),
       "The DDS header states an image of 4294967295x4 pixels."},
      {"size beyond an image", header([](DdsHeader& h) {
         h.Width = h.Height = 65536;
         h.PfFlags = 0x41;
         h.BitCount = 32;
       }),
       "The DDS header states an image of 65536x65536 pixels, more than an image can hold."},
      {"pixel count beyond 64-bit byte counts", header([](DdsHeader& h) {
         h.Width = 0x63784539;
         h.Height = 0x6E6F6974;
         h.PfFlags = 0x4;
         h.FourCC = 116;
       }),
       "The DDS header states an image of 1668826425x1852795252 pixels, more than an image can hold."},
      {"more bytes than the file", header([](DdsHeader& h) {
         h.Width = h.Height = 40000;
         h.PfFlags = 0x4;
         h.FourCC = Code("DXT1");
       }),
       "The DDS file is truncated: its header states images of 800000000 bytes, but only 64 bytes follow it."},
      {"truncated chain", truncated,
       "The DDS file is truncated: its header states images of 43704 bytes, but only 43703 bytes follow it."},
      // Counted no further than the level the file ends in, the images take more than those before it.
      {"chain cut in its first level", Bytes(truncated.begin(), truncated.begin() + 128 + 100),
       "The DDS file is truncated: its header states images of more than 32768 bytes, but only 100 bytes follow it."},
      {"slices beyond 32 bits", header([](DdsHeader& h) {
         h.Flags |= 0x800000;
         h.Caps2 = 0x200000;
         h.Depth = 0xFFFFFFFF;
       }),
       "The DDS header states a volume of 4294967295 slices."},
      {"more slices than bytes", header([](DdsHeader& h) {
         h.Flags |= 0x800000;
         h.Caps2 = 0x200000;
         h.Depth = 0x7FFFFFFF;
       }),
       "The DDS file is truncated: its header states 2147483647 images, but only 64 bytes follow it."},
  };
  for (const Case& c : cases) {
    const std::string message = LoadError(c.File);
    EXPECT_NE(message.find(" Exception Message: "), std::string::npos) << c.Name;
    EXPECT_NE(message.find(c.Message), std::string::npos) << c.Name << ": " << message;
    EXPECT_EQ(message.rfind("Error while loading images from memory ", 0), 0u) << c.Name;
  }
}

TEST_F(DDSTest, OtherPicturesRaiseAndKeepTheStreamPosition)
{
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  Bytes bytes = {1, 2, 3};
  bytes.insert(bytes.end(), png, png + sizeof png);
  bytes.resize(300, 0);
  TBytesStream stream(bytes);
  stream.SetPosition(3);
  try {
    Format.LoadFromStream(stream, Images);
    FAIL() << "no error";
  } catch (const EImagingError& e) {
    EXPECT_EQ(e.Message(), "Error while loading images from stream (file format: dds). Exception Message: Stream "
                           "does not contain valid image in \"DirectDraw Surface\" format.");
  }
  EXPECT_EQ(stream.Position(), 3);

  // A DDS header without the texture cap is not taken either.
  DdsHeader h;
  h.Caps = 0;
  Bytes file = Header(h);
  Fill(file, 16, 0);
  EXPECT_THROW(Load(file), EImagingError);
}

TEST_F(DDSTest, ATruncatedFileIsRefusedByItsName)
{
  // A 64x64 A8R8G8B8 picture cut short, read from the bytes of a file as an import does: the message
  // names the file and says what is wrong, with no address of the stream in it.
  DdsHeader h = Argb();
  h.Width = h.Height = 64;
  Bytes file = Header(h);
  Fill(file, 1000, 7);
  TBytesStream stream(file);
  try {
    Format.LoadFromStream(stream, "/pictures/wall.dds", Images);
    FAIL() << "no error";
  } catch (const EImagingError& e) {
    EXPECT_EQ(e.Message(), "Error while loading images from file \"/pictures/wall.dds\" (file format: dds). Exception "
                           "Message: The DDS file is truncated: its header states images of 16384 bytes, but only "
                           "1000 bytes follow it.");
  }
  EXPECT_TRUE(Images.empty());
  EXPECT_EQ(stream.Position(), 0);
}

TEST_F(DDSTest, WriterHeaders)
{
  // One Gray16 image.
  TImageData gray{};
  CreateImageData(4, 4, fmtGray16, gray);
  TDynImageDataArray one{gray};
  Bytes file = Save(one);
  ASSERT_EQ(file.size(), 128u + 32u);
  EXPECT_EQ(std::memcmp(file.data(), "DDS ", 4), 0);
  EXPECT_EQ(Get32(file, 4), 124u);
  EXPECT_EQ(Get32(file, 8), 0x81007u);
  EXPECT_EQ(Get32(file, 20), 32u);
  EXPECT_EQ(Get32(file, 28), 0u);
  EXPECT_EQ(Get32(file, 76), 32u);
  EXPECT_EQ(Get32(file, 80), 0x20000u);
  EXPECT_EQ(Get32(file, 88), 16u);
  EXPECT_EQ(Get32(file, 92), 0xFFFFu);
  EXPECT_EQ(Get32(file, 108), 0x1000u);
  EXPECT_EQ(Get32(file, 112), 0u);
  ReleaseImageData(gray);

  // An Index8 image is written as A8R8G8B8.
  TImageData indexed{};
  CreateImageData(2, 2, fmtIndex8, indexed);
  indexed.Palette[0].Color = 0x80112233;
  TDynImageDataArray idx{indexed};
  file = Save(idx);
  EXPECT_EQ(Get32(file, 80), 0x41u);
  EXPECT_EQ(Get32(file, 88), 32u);
  EXPECT_EQ(Get32(file, 92), 0xFF0000u);
  EXPECT_EQ(Get32(file, 104), 0xFF000000u);
  EXPECT_EQ(Get32(file, 128), 0x80112233u);
  ReleaseImageData(indexed);
}

TDynImageDataArray Chain(std::initializer_list<std::int32_t> sides, TImageFormat format)
{
  TDynImageDataArray images;
  std::uint8_t mark = 1;
  for (std::int32_t side : sides) {
    TImageData image{};
    CreateImageData(side, side, format, image);
    std::memset(image.Bits, mark++, std::size_t(image.Size));
    images.push_back(image);
  }
  return images;
}

TEST_F(DDSTest, WriterMipChains)
{
  // Five levels with flags $A1007 and caps $401008; a sixth image is beyond the chain and ignored.
  TDynImageDataArray images = Chain({16, 8, 4, 2, 1, 1}, fmtA8R8G8B8);
  Bytes file = Save(images);
  EXPECT_EQ(Get32(file, 8), 0xA1007u);
  EXPECT_EQ(Get32(file, 28), 5u);
  EXPECT_EQ(Get32(file, 108), 0x401008u);
  EXPECT_EQ(file.size(), 128u + 4u * (256 + 64 + 16 + 4 + 1));
  ASSERT_TRUE(Load(file));
  ASSERT_EQ(Images.size(), 5u);
  for (std::size_t n = 0; n < 5; ++n)
    EXPECT_EQ(std::memcmp(Images[n].Bits, images[n].Bits, std::size_t(images[n].Size)), 0) << n;
  ReleaseImageArray(images);

  // A level of the wrong size or format is converted and resized to what the chain expects.
  images = Chain({8, 8}, fmtA8R8G8B8);
  ConvertImageData(images[1], fmtR8G8B8);
  file = Save(images);
  EXPECT_EQ(file.size(), 128u + 4u * (64 + 16));
  ASSERT_TRUE(Load(file));
  ASSERT_EQ(Images.size(), 2u);
  EXPECT_EQ(Images[1].Width, 4);
  EXPECT_EQ(*static_cast<const std::uint32_t*>(Images[1].Bits), 0xFF020202u);
  ReleaseImageArray(images);
}

TEST_F(DDSTest, WriterCubeMapsAndVolumes)
{
  Format.SetSaveCubeMap(true);
  Format.SetSaveDepth(6);
  Format.SetSaveMipMapCount(2);
  TDynImageDataArray faces = Chain({4, 2, 4, 2, 4, 2, 4, 2, 4, 2, 4, 2}, fmtA8R8G8B8);
  Bytes file = Save(faces);
  EXPECT_EQ(Get32(file, 8), 0xA1007u);
  EXPECT_EQ(Get32(file, 108), 0x401008u);
  EXPECT_EQ(Get32(file, 112), 0xFE00u);
  ASSERT_TRUE(Load(file));
  ASSERT_EQ(Images.size(), 12u);
  EXPECT_TRUE(Format.LoadedCubeMap());
  EXPECT_EQ(*Pixel(11), 12);

  // Face bits exist for six faces only.
  Format.SetSaveDepth(40);
  Format.SetSaveMipMapCount(1);
  TDynImageDataArray many = Chain({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                  fmtGray8);
  file = Save(many);
  EXPECT_EQ(Get32(file, 112), 0xFE00u);
  ReleaseImageArray(many);
  Format.SetSaveDepth(6);
  Format.SetSaveMipMapCount(2);

  // Too few images for the cube: a plain texture of as many levels as the first image has.
  ReleaseImageData(faces[11]);
  faces.resize(11);
  file = Save(faces);
  EXPECT_EQ(Get32(file, 112), 0u);
  EXPECT_EQ(Get32(file, 28), 3u);
  ReleaseImageArray(faces);

  // A cube map wins when both kinds are asked for; a depth of 0 counts as 1.
  Format.SetSaveVolume(true);
  Format.SetSaveDepth(0);
  TDynImageDataArray single = Chain({4}, fmtGray8);
  Save(single);
  EXPECT_TRUE(Format.SaveCubeMap());
  EXPECT_FALSE(Format.SaveVolume());
  EXPECT_EQ(Format.SaveDepth(), 1);
  ReleaseImageArray(single);

  Format.SetSaveCubeMap(false);
  Format.SetSaveVolume(true);
  Format.SetSaveDepth(4);
  Format.SetSaveMipMapCount(3);
  TDynImageDataArray slices = Chain({8, 8, 8, 8, 4, 4, 2}, fmtGray8);
  file = Save(slices);
  EXPECT_EQ(Get32(file, 8), 0xA1007u | 0x800000u);
  EXPECT_EQ(Get32(file, 24), 4u);
  EXPECT_EQ(Get32(file, 112), 0x200000u);
  EXPECT_EQ(file.size(), 128u + 4 * 64 + 2 * 16 + 4);
  ASSERT_TRUE(Load(file));
  ASSERT_EQ(Images.size(), 7u);
  EXPECT_TRUE(Format.LoadedVolume());
  EXPECT_EQ(*Pixel(6), 7);
  ReleaseImageArray(slices);
}

TEST_F(DDSTest, OptionsOutliveTheFormatObjects)
{
  {
    TDDSFileFormat shortLived;
    shortLived.SetSaveDepth(3);
  }
  // The option reads the process-wide value, not the memory of the object that set it.
  EXPECT_EQ(GetImageOption(ImagingDDSSaveDepth), 3);
  EXPECT_TRUE(SetImageOption(ImagingDDSSaveMipMapCount, 4));
  EXPECT_EQ(Format.SaveMipMapCount(), 4);
  EXPECT_EQ(GetImageOption(ImagingDDSSaveCubeMap), 0);
  Format.SetSaveCubeMap(true);
  EXPECT_EQ(GetImageOption(ImagingDDSSaveCubeMap), -1);
}

TEST(DDSLevelSize, Rules)
{
  EXPECT_EQ(ReadDDSLevelSize(3, 16, 8, 1, 0, false, false).Width, 16);
  const TDDSLevelSize third = ReadDDSLevelSize(3, 16, 8, 5, 0, false, false);
  EXPECT_EQ(third.Width, 2);
  EXPECT_EQ(third.Height, 1);
  EXPECT_EQ(ReadDDSLevelSize(40, 16, 8, 5, 0, false, false).Width, 1);
  EXPECT_EQ(ReadDDSLevelSize(7, 16, 16, 3, 0, true, false).Width, 8); // face 2, level 1
  EXPECT_EQ(ReadDDSLevelSize(3, 16, 16, 3, 4, false, true).Width, 16); // slices 4 + 2 + 1
  EXPECT_EQ(ReadDDSLevelSize(5, 16, 16, 3, 4, false, true).Width, 8);
  EXPECT_EQ(ReadDDSLevelSize(6, 16, 16, 3, 4, false, true).Width, 4);
  EXPECT_EQ(ReadDDSLevelSize(9, 16, 16, 3, 4, false, true).Width, 4);
}

} // namespace
