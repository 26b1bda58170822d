// The TGA format: files built as bytes here (orientation, colour maps of 15 to 32 bits, 16-bit
// attribute bits, 1-bit pictures, sides up to 65,535, trailing extension areas and footers, run-length
// data including packets that run past the picture), the writer's headers and packets, refusals (cut
// files, layouts the reader does not decode) and numbered saves.
#include "lib/formats/Quelmar.Imaging.TGA.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/formats/Quelmar.Imaging.Import.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"

#include "ShownPixels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct TgaHeader {
  std::uint8_t ColorMapType = 0;
  std::uint8_t ImageType = 2;
  std::uint16_t ColorMapFirst = 0;
  std::uint16_t ColorMapLength = 0;
  std::uint8_t ColorMapEntrySize = 0;
  std::uint16_t Width = 1, Height = 1;
  std::uint8_t PixelDepth = 24;
  std::uint8_t Descriptor = 0x20;
  std::uint8_t IDLength = 0;
};

Bytes Header(const TgaHeader& h)
{
  return Bytes{h.IDLength,
               h.ColorMapType,
               h.ImageType,
               std::uint8_t(h.ColorMapFirst),
               std::uint8_t(h.ColorMapFirst >> 8),
               std::uint8_t(h.ColorMapLength),
               std::uint8_t(h.ColorMapLength >> 8),
               h.ColorMapEntrySize,
               0,
               0,
               0,
               0,
               std::uint8_t(h.Width),
               std::uint8_t(h.Width >> 8),
               std::uint8_t(h.Height),
               std::uint8_t(h.Height >> 8),
               h.PixelDepth,
               h.Descriptor};
}

Bytes operator+(Bytes a, const Bytes& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Footer()
{
  Bytes footer(26, 0);
  std::memcpy(footer.data() + 8, "TRUEVISION-XFILE", 16);
  footer[24] = '.';
  return footer;
}

// The TGA option is process-wide: each test puts it back.
class TGATest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(PushImageOptions()); }
  void TearDown() override
  {
    ReleaseImageArray(Images);
    PopImageOptions();
  }

  // Loads from a stream and returns where the stream stands afterwards.
  std::int64_t Load(const Bytes& file)
  {
    TBytesStream stream(file);
    EXPECT_TRUE(Format.LoadFromStream(stream, Images));
    return stream.Position();
  }

  std::string LoadError(const Bytes& file)
  {
    try {
      Format.LoadFromMemory(file.data(), std::int32_t(file.size()), Images);
    } catch (const EImagingError& e) {
      return e.Message();
    }
    return "";
  }

  Bytes Save(const TImageData& image)
  {
    TBytesStream stream;
    EXPECT_TRUE(Format.SaveToStream(stream, TDynImageDataArray{image}));
    return stream.Bytes();
  }

  Bytes Pixels(std::size_t image = 0) const
  {
    const auto* p = static_cast<const std::uint8_t*>(Images[image].Bits);
    return Bytes(p, p + Images[image].Size);
  }

  TTargaFileFormat Format;
  TDynImageDataArray Images;
};

TImageData Gray(std::int32_t width, std::int32_t height, const Bytes& values)
{
  TImageData image{};
  CreateImageData(width, height, fmtGray8, image);
  std::memcpy(image.Bits, values.data(), values.size());
  return image;
}

TEST_F(TGATest, RowOrderByDescriptor)
{
  const Bytes rows = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  // Bit 5 clear means bottom-up rows, bit 4 pixels stored right to left; the other bits (alpha bits,
  // interleaving) say nothing of the order.
  struct Case {
    std::uint8_t Descriptor;
    Bytes Expected;
  };
  const Bytes flipped = {3, 3, 3, 4, 4, 4, 1, 1, 1, 2, 2, 2};
  const Bytes mirrored = {2, 2, 2, 1, 1, 1, 4, 4, 4, 3, 3, 3};
  const Bytes both = {4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1};
  const Case cases[] = {{0, flipped},    {0x20, rows},   {31, both},      {30, both},
                        {0x28, rows},    {0x10, both},   {0x30, mirrored}, {0x18, both},
                        {0x40, flipped}, {0x60, rows},   {0xC8, flipped}, {0x3F, mirrored}};
  for (const Case& c : cases) {
    TgaHeader h;
    h.Width = h.Height = 2;
    h.Descriptor = c.Descriptor;
    Load(Header(h) + rows);
    ASSERT_EQ(Images.size(), 1u);
    EXPECT_EQ(Images[0].Format, fmtR8G8B8);
    EXPECT_EQ(Pixels(), c.Expected) << int(c.Descriptor);
  }
}

TEST_F(TGATest, FormatsByTypeAndDepth)
{
  struct Case {
    std::uint8_t Type, Depth;
    Bytes Data;
    TImageFormat Expected;
  };
  const Case cases[] = {
      {2, 16, {0x00, 0x7C, 0x1F, 0x00}, fmtX1R5G5B5}, // no attribute bit set
      {2, 16, {0x00, 0x80, 0x1F, 0x00}, fmtA1R5G5B5},
      {2, 15, {0x00, 0x80, 0x1F, 0x00}, fmtX1R5G5B5},
      {2, 32, Bytes(8, 9), fmtA8R8G8B8},
      {3, 8, {5, 6}, fmtGray8},
      {3, 16, {5, 6, 7, 8}, fmtA8Gray8}, // grey with alpha
      {11, 16, {0x81, 5, 6}, fmtA8Gray8},
      {0, 8, {5, 6}, fmtGray8},
      {0, 24, Bytes(6, 1), fmtR8G8B8},
      {1, 8, {9, 9, 9, 0, 0}, fmtIndex8}, // a colour map of one entry, then the indices
      {3, 1, {0x80}, fmtGray8},           // one bit a pixel
  };
  for (const Case& c : cases) {
    TgaHeader h;
    h.Width = 2;
    h.ImageType = c.Type;
    h.PixelDepth = c.Depth;
    if (c.Type == 1) {
      h.ColorMapType = 1;
      h.ColorMapLength = 1;
      h.ColorMapEntrySize = 24;
    }
    Load(Header(h) + c.Data);
    ASSERT_EQ(Images.size(), 1u);
    EXPECT_EQ(Images[0].Format, c.Expected) << int(c.Type) << "/" << int(c.Depth);
  }
}

TEST_F(TGATest, ColourMaps)
{
  // 24-bit entries B, G, R: (255, 0, 0) is blue with alpha 255.
  TgaHeader h;
  h.Width = 3;
  h.ImageType = 1;
  h.ColorMapType = 1;
  h.ColorMapLength = 2;
  h.ColorMapEntrySize = 24;
  h.PixelDepth = 8;
  h.IDLength = 2;
  Load(Header(h) + Bytes{'i', 'd'} + Bytes{255, 0, 0, 0, 128, 0} + Bytes{1, 0, 1});
  EXPECT_EQ(Images[0].Palette[0].Color, 0xFF0000FFu);
  EXPECT_EQ(Images[0].Palette[1].Color, 0xFF008000u);
  EXPECT_EQ(Pixels(), (Bytes{1, 0, 1}));

  // 32-bit entries B, G, R, A; 16-bit entries with the attribute bit as alpha.
  h.ColorMapEntrySize = 32;
  h.IDLength = 0;
  Load(Header(h) + Bytes{1, 2, 3, 4, 5, 6, 7, 8} + Bytes{0, 1, 0});
  EXPECT_EQ(Images[0].Palette[0].Color, 0x04030201u);
  EXPECT_EQ(Images[0].Palette[1].Color, 0x08070605u);
  // Their 5-bit fields widen by bit replication: full red is 255, not 248.
  h.ColorMapEntrySize = 16;
  Load(Header(h) + Bytes{0x00, 0xFC, 0x1F, 0x00} + Bytes{0, 1, 0});
  EXPECT_EQ(Images[0].Palette[0].Color, 0xFFFF0000u);
  EXPECT_EQ(Images[0].Palette[1].Color, 0x000000FFu);
  Load(Header(h) + Bytes{0xFF, 0xFF, 0x21, 0x84} + Bytes{0, 1, 0});
  EXPECT_EQ(Images[0].Palette[0].Color, 0xFFFFFFFFu);
  EXPECT_EQ(Images[0].Palette[1].Color, 0xFF080808u);

  // A map of 300 entries fills 256 and the pixels follow the whole map.
  h.ColorMapEntrySize = 24;
  h.ColorMapLength = 300;
  Bytes map(300 * 3, 0);
  map[255 * 3] = 77;
  map[299 * 3] = 99;
  Load(Header(h) + map + Bytes{255, 7, 8});
  EXPECT_EQ(Images[0].Palette[255].Color, 0xFF00004Du);
  EXPECT_EQ(Pixels(), (Bytes{255, 7, 8}));

  // A colour map on a true-colour picture is skipped.
  TgaHeader t;
  t.ColorMapType = 1;
  t.ColorMapLength = 2;
  t.ColorMapEntrySize = 16;
  Load(Header(t) + Bytes{9, 9, 9, 9} + Bytes{1, 2, 3});
  EXPECT_EQ(Pixels(), (Bytes{1, 2, 3}));
}

// Files as other tools write them, seen through the bitmap a texture asset shows.
TEST_F(TGATest, FilesOtherToolsWrite)
{
  struct Case {
    const char* What;
    TgaHeader Header;
    Bytes Data;
    std::uint32_t Pixel0, Pixel1; // the bitmap's first two pixels (A, R, G, B)
  };
  TgaHeader greyAlpha;
  greyAlpha.Width = 4;
  greyAlpha.Height = 2;
  greyAlpha.ImageType = 3;
  greyAlpha.PixelDepth = 16;
  TgaHeader greyAlphaRle = greyAlpha;
  greyAlphaRle.ImageType = 11;
  TgaHeader mapped;
  mapped.Width = 2;
  mapped.ImageType = 1;
  mapped.ColorMapType = 1;
  mapped.ColorMapFirst = 5;
  mapped.ColorMapLength = 2;
  mapped.ColorMapEntrySize = 24;
  mapped.PixelDepth = 8;
  TgaHeader packed;
  packed.Width = 2;
  packed.PixelDepth = 16;
  TgaHeader rightToLeft;
  rightToLeft.Width = 2;
  rightToLeft.Descriptor = 0x30;
  const Case cases[] = {
      // Grey 200 with alpha 100, raw and run-length encoded.
      {"grey+alpha", greyAlpha, Bytes{200, 100, 200, 100, 200, 100, 200, 100, 200, 100, 200, 100, 200, 100, 200, 100},
       0x64C8C8C8, 0x64C8C8C8},
      {"grey+alpha rle", greyAlphaRle, Bytes{0x87, 200, 100}, 0x64C8C8C8, 0x64C8C8C8},
      // Pixel values 5 and 6 name the map's first and second entries.
      {"first map index", mapped, Bytes{0, 0, 255, 0, 255, 0} + Bytes{5, 6}, 0xFFFF0000, 0xFF00FF00},
      // An opaque white A1R5G5B5 pixel and a 5-bit step of one.
      {"a1r5g5b5", packed, Bytes{0xFF, 0xFF, 0x21, 0x84}, 0xFFFFFFFF, 0xFF080808},
      {"right to left", rightToLeft, Bytes{1, 2, 3, 4, 5, 6}, 0xFF060504, 0xFF030201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Load(Header(c.Header) + c.Data);
    ASSERT_EQ(Images.size(), 1u);
    TBitmap bitmap;
    ConvertImageToBitmap(Images[0], bitmap);
    ASSERT_EQ(bitmap.Width(), c.Header.Width);
    EXPECT_EQ(bitmap.Pixel(0, 0), c.Pixel0);
    EXPECT_EQ(bitmap.Pixel(1, 0), c.Pixel1);
    if (c.Header.Height == 2) {
      EXPECT_EQ(bitmap.Pixel(3, 1), c.Pixel0);
    }
  }
}

// Files common readers read whole, seen through the bitmap: 16-bit colour-map entries with no
// attribute bit set are opaque, as 16-bit pixels are; 15-bit entries are read as 16-bit ones, opaque;
// sides from 32,768 to 65,535 pixels are read as the unsigned sizes they are.
TEST_F(TGATest, FilesCommonReadersRead)
{
  struct Case {
    const char* What;
    Bytes File;
    std::int32_t Width, Height;
    std::uint32_t First, Last; // the bitmap's first and last pixel (A, R, G, B)
  };
  TgaHeader map16{.ColorMapType = 1, .ImageType = 1, .ColorMapLength = 1, .ColorMapEntrySize = 16, .Width = 4,
                  .Height = 2, .PixelDepth = 8, .Descriptor = 0};
  const TgaHeader trueColour16{.Width = 4, .Height = 2, .PixelDepth = 16, .Descriptor = 0};
  const TgaHeader map15{.ColorMapType = 1, .ImageType = 1, .ColorMapFirst = 2, .ColorMapLength = 2,
                        .ColorMapEntrySize = 15, .Width = 3, .Height = 2, .PixelDepth = 8, .IDLength = 3};
  const TgaHeader grey{.ImageType = 3, .PixelDepth = 8, .Descriptor = 0};
  const TgaHeader rgb{.PixelDepth = 24, .Descriptor = 0};
  Bytes ramp(65535);
  for (std::size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = std::uint8_t(i % 251);
  auto wide = [&](TgaHeader h, std::uint16_t width, std::size_t bytesPerPixel) {
    h.Width = width;
    return Header(h) + Bytes(ramp.begin(), ramp.begin() + std::ptrdiff_t(width)) +
           Bytes(std::size_t(width) * (bytesPerPixel - 1), 0);
  };
  // The last pixel of a ramp of n: value (n - 1) mod 251, in blue for the RGB file (B, G, R).
  const Case cases[] = {
      // An X1R5G5B5 red map entry: opaque red, not transparent.
      {"16-bit map entries, no attribute bit", Header(map16) + Bytes{0x00, 0x7C} + Bytes(8, 0), 4, 2, 0xFFFF0000,
       0xFFFF0000},
      {"16-bit pixels, no attribute bit", Header(trueColour16) + Bytes{0x00, 0x7C, 0x00, 0x7C, 0x00, 0x7C, 0x00, 0x7C,
                                                                       0x00, 0x7C, 0x00, 0x7C, 0x00, 0x7C, 0x00, 0x7C},
       4, 2, 0xFFFF0000, 0xFFFF0000},
      // Entries for pixel values 2 and 3: red with the top bit clear, green with it set; both opaque.
      {"15-bit map entries", Header(map15) + Bytes{'i', 'd', '!'} + Bytes{0x00, 0x7C, 0xE0, 0x83} +
                                 Bytes{2, 3, 2, 3, 3, 3},
       3, 2, 0xFFFF0000, 0xFF00FF00},
      {"grey 32767x1", wide(grey, 32767, 1), 32767, 1, 0xFF000000, 0xFF000000 | 0x010101u * (32766 % 251)},
      {"grey 32768x1", wide(grey, 32768, 1), 32768, 1, 0xFF000000, 0xFF000000 | 0x010101u * (32767 % 251)},
      {"grey 65535x1", wide(grey, 65535, 1), 65535, 1, 0xFF000000, 0xFF000000 | 0x010101u * (65534 % 251)},
      {"rgb 65535x1", [&] {
         TgaHeader h = rgb;
         h.Width = 65535;
         Bytes file = Header(h);
         for (std::size_t i = 0; i < 65535; ++i)
           file.insert(file.end(), {ramp[i], 0, 0});
         return file;
       }(),
       65535, 1, 0xFF000000, 0xFF000000 | (65534 % 251)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Load(c.File);
    ASSERT_EQ(Images.size(), 1u);
    TBitmap bitmap;
    ConvertImageToBitmap(Images[0], bitmap);
    ASSERT_EQ(bitmap.Width(), c.Width);
    ASSERT_EQ(bitmap.Height(), c.Height);
    EXPECT_EQ(bitmap.Pixel(0, 0), c.First);
    EXPECT_EQ(bitmap.Pixel(c.Width - 1, c.Height - 1), c.Last);
  }

  // A map in which some 16-bit entry has its attribute bit set keeps the bits as alpha.
  map16.ColorMapLength = 2;
  Load(Header(map16) + Bytes{0x00, 0x7C, 0x00, 0xFC} + Bytes{0, 1, 0, 1, 0, 1, 0, 1});
  EXPECT_EQ(Images[0].Palette[0].Color, 0x00FF0000u);
  EXPECT_EQ(Images[0].Palette[1].Color, 0xFFFF0000u);
}

// Files other readers read, or this one misread, with the pixels their format gives (A, R, G, B as the
// bitmap a texture asset shows holds them): 1-bit pictures as a common writer writes them (eight
// pixels a byte, the first in the top bit, each row starting on a byte), and bottom-up rows whose
// descriptor has other bits set beside the origin's. The stream ends after the footer of a file that
// has one, so the pixels took the bytes they should.
TEST_F(TGATest, PicturesAsTheirFormatGivesThem)
{
  const TgaHeader oneBit{.ImageType = 3, .Width = 3, .Height = 2, .PixelDepth = 1, .Descriptor = 0};
  const TgaHeader oneWhite{.ImageType = 3, .PixelDepth = 1};
  const TgaHeader eightWide{.ImageType = 3, .Width = 8, .Height = 2, .PixelDepth = 1};
  auto bottomLeft = [](std::uint8_t descriptor) {
    // Rows bottom first: red, green, then blue, white (B, G, R).
    return Header(TgaHeader{.Width = 2, .Height = 2, .PixelDepth = 24, .Descriptor = descriptor}) +
           Bytes{0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};
  };
  constexpr std::uint32_t W = 0xFFFFFFFF, K = 0xFF000000, R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF;
  const struct {
    const char* Name;
    Bytes File;
    std::vector<std::uint32_t> Pixels; // row by row from the top
  } cases[] = {
      {"1 bit, 3x2, bottom up, before a footer", Header(oneBit) + Bytes{0x40, 0xA0} + Footer(), {W, K, W, K, W, K}},
      {"1 bit, one white pixel", Header(oneWhite) + Bytes{0x80}, {W}},
      {"1 bit, 8x2, before a footer", Header(eightWide) + Bytes{0xFF, 0x00} + Footer(),
       {W, W, W, W, W, W, W, W, K, K, K, K, K, K, K, K}},
      {"bottom left, descriptor 0x40", bottomLeft(0x40), {B, W, R, G}},
      {"bottom right, descriptor 0x10", bottomLeft(0x10), {W, B, G, R}},
      {"bottom right, descriptor 0x1F", bottomLeft(0x1F), {W, B, G, R}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Load(c.File), std::int64_t(c.File.size()));
    ASSERT_EQ(Images.size(), 1u);
    EXPECT_EQ(ShownPixels(Images[0]), c.Pixels);
  }
}

// A layout the reader does not decode is refused with the file's name, never read as another one:
// run-length data of 1-bit pixels, 16-bit colour-map indices (here into a map of 300 entries), indices
// with no colour map, and grey or colour-mapped pixels of depths those types do not have. A 1-bit
// picture cut short says how many bytes its rows take.
TEST_F(TGATest, LayoutsNotDecodedAreRefusedByName)
{
  Bytes map300;
  for (int i = 0; i < 300; ++i)
    map300.insert(map300.end(), {50, std::uint8_t(i < 256 ? 0 : 100), std::uint8_t(i)});
  const Bytes indices16 = {0, 0, 1, 0, 255, 0, 0, 1, 43, 1, 10, 0};
  const TgaHeader mapped16{.ColorMapType = 1, .ImageType = 1, .ColorMapLength = 300, .ColorMapEntrySize = 24,
                           .Width = 3, .Height = 2, .PixelDepth = 16};
  TgaHeader mapped16Rle = mapped16;
  mapped16Rle.ImageType = 9;
  const TgaHeader oneBitRle{.ImageType = 11, .Width = 3, .Height = 2, .PixelDepth = 1, .Descriptor = 0};
  const TgaHeader noMap{.ImageType = 1, .Width = 2, .Height = 2, .PixelDepth = 8};
  TgaHeader emptyMap = noMap;
  emptyMap.ColorMapType = 1;
  emptyMap.ColorMapEntrySize = 24;
  const TgaHeader grey24{.ImageType = 3, .PixelDepth = 24};
  const TgaHeader mapped1{.ColorMapType = 1, .ImageType = 1, .ColorMapLength = 2, .ColorMapEntrySize = 24,
                          .Width = 8, .PixelDepth = 1};
  const TgaHeader oneBit16{.ImageType = 3, .Width = 16, .Height = 16, .PixelDepth = 1};
  const struct {
    const char* Name;
    Bytes File;
    const char* Message;
  } cases[] = {
      {"1 bit, run-length encoded", Header(oneBitRle) + Bytes{0, 0x40, 0x81, 0, 0, 0xA0, 0x81, 0} + Footer(),
       "The TGA pixel depth 1 is not supported in a run-length encoded image."},
      {"16-bit indices", Header(mapped16) + map300 + indices16,
       "The TGA pixel depth 16 is not supported in a colour-mapped image."},
      {"16-bit indices, run-length encoded", Header(mapped16Rle) + map300 + Bytes{5} + indices16,
       "The TGA pixel depth 16 is not supported in a colour-mapped image."},
      {"colour-mapped without a map", Header(noMap) + Bytes{1, 2, 3, 4},
       "The TGA header states a colour-mapped image without a colour map."},
      {"colour map of no entries", Header(emptyMap) + Bytes{1, 2, 3, 4},
       "The TGA header states a colour-mapped image without a colour map."},
      {"grey of 24 bits", Header(grey24) + Bytes{1, 2, 3}, "The TGA pixel depth 24 is not supported in a grey image."},
      {"colour-mapped, 1 bit", Header(mapped1) + Bytes(6, 0) + Bytes{0x55},
       "The TGA pixel depth 1 is not supported in a colour-mapped image."},
      {"1 bit, 16x16, cut", Header(oneBit16) + Bytes(31, 0xFF),
       "The TGA file is truncated: its header states 16x16 pixels in 32 bytes, but only 31 of them follow."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytesStream stream(c.File);
    try {
      Format.LoadFromStream(stream, "/pictures/wall.tga", Images);
      ADD_FAILURE() << "no error";
    } catch (const EImagingError& e) {
      EXPECT_EQ(e.Message(), std::string("Error while loading images from file \"/pictures/wall.tga\" (file format: "
                                         "tga). Exception Message: ") +
                                 c.Message);
    }
    EXPECT_TRUE(Images.empty());
  }
}

TEST_F(TGATest, TrailingAreas)
{
  TgaHeader h;
  const Bytes image = Header(h) + Bytes{1, 2, 3};

  // A footer directly after the pixels: the stream ends up at the end of the file.
  EXPECT_EQ(Load(image + Footer()), std::int64_t(image.size() + 26));

  // An extension area and a footer.
  Bytes extension(495, 0);
  extension[0] = 0xEF;
  extension[1] = 0x01;
  const Bytes full = image + extension + Footer();
  EXPECT_EQ(Load(full), std::int64_t(full.size()));

  // An extension area cut short: the skip seeks past the end of a memory block, and the footer read
  // from there transfers nothing.
  const Bytes cut = image + Bytes{0xEF, 0x01, 1, 2, 3};
  EXPECT_TRUE(Format.LoadFromMemory(cut.data(), std::int32_t(cut.size()), Images));
  EXPECT_EQ(Pixels(), (Bytes{1, 2, 3}));

  // Other bytes after the pixels stay unread.
  EXPECT_EQ(Load(image + Bytes(40, 'x')), std::int64_t(image.size()));
  EXPECT_EQ(Load(image + Bytes{7}), std::int64_t(image.size()) + 1); // a short read leaves the position
  EXPECT_EQ(Load(image), std::int64_t(image.size()));
}

TEST_F(TGATest, WriterHeaders)
{
  TImageData argb{};
  CreateImageData(3, 1, fmtA8R8G8B8, argb);
  Bytes file = Save(argb);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), (Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0, 32, 40}));
  EXPECT_EQ(file.size(), 18u + 12u);
  ReleaseImageData(argb);

  // Index8: a 24-bit colour map of 256 entries B, G, R before the pixels.
  TImageData indexed{};
  CreateImageData(1, 1, fmtIndex8, indexed);
  indexed.Palette[0].Color = 0x80112233;
  file = Save(indexed);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), (Bytes{0, 1, 1, 0, 0, 0, 1, 24, 0, 0, 0, 0, 1, 0, 1, 0, 8, 32}));
  EXPECT_EQ(file.size(), 18u + 768u + 1u);
  EXPECT_EQ(Bytes(file.begin() + 18, file.begin() + 21), (Bytes{0x33, 0x22, 0x11}));
  ReleaseImageData(indexed);

  // Formats the writer does not take as they are.
  struct Case {
    TImageFormat Source;
    std::uint8_t Type, Depth, Descriptor;
  };
  for (const Case c : {Case{fmtR5G6B5, 2, 16, 0x21}, Case{fmtA4R4G4B4, 2, 32, 0x28}, Case{fmtGray16, 3, 8, 0x20},
                       Case{fmtA8Gray8, 2, 32, 0x28}, Case{fmtX8R8G8B8, 2, 24, 0x20}, Case{fmtDXT1, 2, 32, 0x28}}) {
    TImageData image{};
    CreateImageData(4, 4, c.Source, image);
    file = Save(image);
    EXPECT_EQ(file[2], c.Type) << ImageFormatName(c.Source);
    EXPECT_EQ(file[16], c.Depth) << ImageFormatName(c.Source);
    EXPECT_EQ(file[17], c.Descriptor) << ImageFormatName(c.Source);
    ReleaseImageData(image);
  }
}

TEST_F(TGATest, RunLengthPackets)
{
  Format.SetUseRLE(true);
  EXPECT_EQ(GetImageOption(ImagingTargaRLE), -1);
  struct Case {
    const char* Name;
    Bytes Row;
    Bytes Packets;
  };
  const Case cases[] = {
      {"run, raw, last", {1, 1, 1, 2, 3, 4}, {130, 1, 1, 2, 3, 0, 4}},
      {"raw before a run", {1, 2, 2}, {0, 1, 129, 2}},
      {"single", {9}, {0, 9}},
      {"200 equal", Bytes(200, 5), {255, 5, 199, 5}},
  };
  for (const Case& c : cases) {
    TImageData image = Gray(std::int32_t(c.Row.size()), 1, c.Row);
    const Bytes file = Save(image);
    EXPECT_EQ(file[2], 11) << c.Name;
    EXPECT_EQ(Bytes(file.begin() + 18, file.end()), c.Packets) << c.Name;
    Load(file);
    EXPECT_EQ(Pixels(), c.Row) << c.Name;
    ReleaseImageData(image);
  }

  // 300 different pixels: raw packets of at most 128, the last pixel alone.
  Bytes distinct(300);
  for (std::size_t i = 0; i < distinct.size(); ++i)
    distinct[i] = std::uint8_t(i % 2 ? i % 100 : 200 + i % 50);
  TImageData wide = Gray(300, 1, distinct);
  Bytes file = Save(wide);
  EXPECT_EQ(file.size(), 18u + 300u + 4u);
  EXPECT_EQ(file[18], 127);
  EXPECT_EQ(file[18 + 129], 127);
  EXPECT_EQ(file[18 + 258], 42);
  EXPECT_EQ(file[18 + 302], 0);
  Load(file);
  EXPECT_EQ(Pixels(), distinct);
  ReleaseImageData(wide);

  // Packets never span rows; 32-bit pixels compare as four bytes; rows read back in order.
  TImageData colour{};
  CreateImageData(3, 2, fmtA8R8G8B8, colour);
  auto* px = static_cast<std::uint32_t*>(colour.Bits);
  const std::uint32_t values[6] = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0x00000001, 0x00000001};
  std::memcpy(px, values, sizeof values);
  file = Save(colour);
  EXPECT_EQ(file.size(), 18u + 3u * 5u);
  Load(file);
  EXPECT_EQ(std::memcmp(Images[0].Bits, values, sizeof values), 0);
  ReleaseImageData(colour);
}

TEST_F(TGATest, HostileRunLengthDataStopsAtThePictureEnd)
{
  TgaHeader h;
  h.Width = 2;
  h.ImageType = 11;
  h.PixelDepth = 8;
  // What follows the packets is at least a footer's length, so that the search for trailing areas
  // gives it back.
  const Bytes after(30, 'x');
  struct Case {
    const char* Name;
    Bytes Data;
    Bytes Pixels;
    std::size_t Consumed; // bytes of data the reader takes
  };
  const Case cases[] = {
      {"run past the end", Bytes{255, 7} + after, {7, 7}, 2},
      {"raw past the end", Bytes{3, 1, 2, 3, 4} + after, {1, 2}, 5},
  };
  for (const Case& c : cases) {
    const Bytes header = Header(h);
    EXPECT_EQ(Load(header + c.Data), std::int64_t(header.size() + c.Consumed)) << c.Name;
    EXPECT_EQ(Pixels(), c.Pixels) << c.Name;
  }
  // Data that ends before the picture does is refused, never shown with the rest black: found by
  // decoding, or, for fewer bytes than the picture's packets could ever take, before anything is
  // allocated.
  const struct {
    const char* Name;
    Bytes Data;
    const char* Message;
  } cut[] = {
      {"data ends early", {0, 5}, "its header states 2x1 pixels, but the run-length data ends after 1 of them."},
      {"raw packet cut short", {1, 6}, "its header states 2x1 pixels, but the run-length data ends after 0 of them."},
      {"no data", {}, "its header states 2x1 pixels, which take at least 2 bytes of run-length data, but only 0 bytes "
                      "follow."},
      {"run without its pixel", {200}, "which take at least 2 bytes of run-length data, but only 1 bytes follow."},
  };
  for (const auto& c : cut) {
    const std::string message = LoadError(Header(h) + c.Data);
    EXPECT_NE(message.find("Exception Message: The TGA file is truncated: "), std::string::npos) << c.Name;
    EXPECT_NE(message.find(c.Message), std::string::npos) << c.Name << ": " << message;
  }

  // A few bytes that state a picture of 32767 x 32767 pixels: refused before 4 GiB are asked for.
  TgaHeader huge;
  huge.Width = huge.Height = 32767;
  huge.PixelDepth = 32;
  for (const std::uint8_t type : {2, 10}) {
    huge.ImageType = type;
    EXPECT_NE(LoadError(Header(huge) + Bytes(64, 1)).find("The TGA file is truncated: its header states 32767x32767 "
                                                         "pixels"),
              std::string::npos);
  }

  // A wide picture whose packets cross the reader's block boundaries decodes whole.
  TgaHeader big;
  big.Width = 4000;
  big.Height = 100;
  big.ImageType = 10;
  big.PixelDepth = 24;
  Bytes data;
  for (int row = 0; row < 100; ++row)
    for (int x = 0; x < 4000; x += 2)
      data.insert(data.end(), {1, std::uint8_t(x), std::uint8_t(row), 3, std::uint8_t(x), std::uint8_t(row), 4});
  const Bytes file = Header(big) + data + after;
  EXPECT_EQ(Load(file), std::int64_t(file.size() - after.size()));
  const auto* p = static_cast<const std::uint8_t*>(Images[0].Bits);
  EXPECT_EQ(p[(99 * 4000 + 3999) * 3], std::uint8_t(3998));
  EXPECT_EQ(p[(99 * 4000 + 3999) * 3 + 1], 99);
  EXPECT_EQ(p[(99 * 4000 + 3999) * 3 + 2], 4);
}

TEST_F(TGATest, BadFilesEndInImagingErrors)
{
  TgaHeader h;
  h.PixelDepth = 1;
  EXPECT_NE(LoadError(Header(h) + Bytes(8, 0)).find("Exception Message: The TGA pixel depth 1 is not supported."),
            std::string::npos);
  h.PixelDepth = 8;
  h.Width = 0;
  EXPECT_NE(LoadError(Header(h)).find("The TGA header states an image of 0x1 pixels."), std::string::npos);
  h.Width = 1;
  h.ImageType = 5;
  EXPECT_NE(LoadError(Header(h) + Bytes{1}).find("does not contain valid image in \"Truevision Targa Image\" format."),
            std::string::npos);
  EXPECT_TRUE(Images.empty());
}

TEST_F(TGATest, TruncatedFilesAreRefused)
{
  // A 64x64 true-colour picture and a colour-mapped one, cut at several places, read from the bytes of
  // a file as an import reads them: refused with the file's name and what is missing.
  TgaHeader rgb;
  rgb.Width = rgb.Height = 64;
  const Bytes picture = Header(rgb) + Bytes(64 * 64 * 3, 9);
  TgaHeader mapped;
  mapped.ColorMapType = 1;
  mapped.ImageType = 1;
  mapped.ColorMapLength = 256;
  mapped.ColorMapEntrySize = 24;
  mapped.PixelDepth = 8;
  mapped.Width = mapped.Height = 16;
  const Bytes indexed = Header(mapped) + Bytes(256 * 3, 1) + Bytes(16 * 16, 2);
  const struct {
    const char* Name;
    Bytes File;
    std::string Message;
  } cases[] = {
      {"pixels cut", Bytes(picture.begin(), picture.begin() + 5000),
       "The TGA file is truncated: its header states 64x64 pixels in 12288 bytes, but only 4982 of them follow."},
      {"no pixels", Header(rgb), "its header states 64x64 pixels in 12288 bytes, but only 0 of them follow."},
      {"ID field past the end", [&] {
         TgaHeader id = rgb;
         id.IDLength = 200;
         return Header(id) + Bytes(100, 1);
       }(),
       "its header states 64x64 pixels in 12288 bytes, but only 0 of them follow."},
      {"colour map cut", Bytes(indexed.begin(), indexed.begin() + 18 + 300),
       "The TGA file is truncated: its header states a colour map of 768 bytes, but only 300 bytes follow the "
       "header."},
      {"indexed pixels cut", Bytes(indexed.begin(), indexed.end() - 1),
       "its header states 16x16 pixels in 256 bytes, but only 255 of them follow."},
      // Sides from 32,768 up are sizes, not negative numbers: such a file cut short is truncated.
      {"32768 wide, cut", [] {
         TgaHeader wide;
         wide.ImageType = 3;
         wide.PixelDepth = 8;
         wide.Width = 32768;
         return Header(wide) + Bytes(32767, 1);
       }(),
       "its header states 32768x1 pixels in 32768 bytes, but only 32767 of them follow."},
      {"65535 high, no pixels", [] {
         TgaHeader high;
         high.Height = 65535;
         return Header(high);
       }(),
       "its header states 1x65535 pixels in 196605 bytes, but only 0 of them follow."},
      // 15-bit entries take two bytes each.
      {"15-bit colour map cut", [&] {
         TgaHeader map15 = mapped;
         map15.ColorMapEntrySize = 15;
         map15.ColorMapLength = 3;
         return Header(map15) + Bytes(5, 0);
       }(),
       "its header states a colour map of 6 bytes, but only 5 bytes follow the header."},
  };
  for (const auto& c : cases) {
    TBytesStream stream(c.File);
    try {
      Format.LoadFromStream(stream, "/pictures/wall.tga", Images);
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const EImagingError& e) {
      EXPECT_EQ(e.Message().rfind("Error while loading images from file \"/pictures/wall.tga\" (file format: tga). "
                                  "Exception Message: The TGA file is truncated: ",
                                  0),
                0u)
          << c.Name << ": " << e.Message();
      EXPECT_NE(e.Message().find(c.Message), std::string::npos) << c.Name << ": " << e.Message();
    }
    EXPECT_TRUE(Images.empty()) << c.Name;
  }
  // Whole, both load.
  EXPECT_EQ(Load(picture), std::int64_t(picture.size()));
  EXPECT_EQ(Load(indexed), std::int64_t(indexed.size()));
}

TEST_F(TGATest, PicturesWiderThanTheHeaderHoldsAreRefused)
{
  TImageData wide{};
  CreateImageData(65536, 1, fmtGray8, wide);
  TBytesStream stream;
  try {
    Format.SaveToStream(stream, TDynImageDataArray{wide});
    ADD_FAILURE() << "no error";
  } catch (const EImagingError& e) {
    EXPECT_NE(e.Message().find("An image of 65536x1 pixels is too large for a TGA file (at most 65535 pixels a side)."),
              std::string::npos);
  }
  EXPECT_EQ(stream.Size(), 0);
  ReleaseImageData(wide);

  // 65535 still fits.
  CreateImageData(65535, 1, fmtGray8, wide);
  const Bytes file = Save(wide);
  EXPECT_EQ(file[12], 0xFF);
  EXPECT_EQ(file[13], 0xFF);
  ReleaseImageData(wide);
}

TEST_F(TGATest, NumberedSavesOfSeveralImages)
{
  qvtest::TempDir dir;
  TDynImageDataArray images{Gray(1, 1, {10}), Gray(2, 1, {20, 21}), Gray(1, 2, {30, 31})};
  ASSERT_TRUE(Format.SaveToFile(dir.file("x.tga"), images));
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.tga")));
  for (int i = 0; i < 3; ++i) {
    const std::string name = dir.file("x00" + std::to_string(i) + ".tga");
    ASSERT_TRUE(Format.LoadFromFile(name, Images)) << name;
    EXPECT_EQ(Images[0].Width, images[std::size_t(i)].Width);
    EXPECT_EQ(*static_cast<const std::uint8_t*>(Images[0].Bits), 10 * (i + 1));
  }
  ReleaseImageArray(images);
}

} // namespace
