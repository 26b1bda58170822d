// The copy of decoded images into platform bitmaps: every format arrives as B, G, R, A bytes with
// straight alpha, in the image's (block-rounded) size, and the caller's image stays as it was.
#include "lib/formats/Quelmar.Imaging.Import.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "lib/formats/Quelmar.Imaging.DDS.h"
#include "lib/formats/Quelmar.Imaging.TGA.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"

namespace {

TEST(ImagingImport, StraightAlphaAcrossUnchanged)
{
  TImageData image{};
  CreateImageData(2, 1, fmtA8R8G8B8, image);
  const std::uint32_t pixels[2] = {0x40FF8000, 0x00123456};
  std::memcpy(image.Bits, pixels, sizeof pixels);
  TBitmap bitmap;
  ConvertImageToBitmap(image, bitmap);
  EXPECT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.Height(), 1);
  EXPECT_EQ(bitmap.Pixel(0, 0), 0x40FF8000u);
  EXPECT_EQ(bitmap.Pixel(1, 0), 0x00123456u);
  ReleaseImageData(image);
}

TEST(ImagingImport, IndexedTargaShowsItsPaletteWithAlpha)
{
  // 2x1 colour-mapped TGA with two 32-bit entries B, G, R, A.
  const std::vector<std::uint8_t> file = {0, 1, 1, 0, 0, 2, 0, 32, 0, 0, 0, 0, 2, 0, 1, 0, 8, 0x20,
                                          10, 20, 30, 128, 40, 50, 60, 255, 1, 0};
  TTargaFileFormat format;
  TDynImageDataArray images;
  ASSERT_TRUE(format.LoadFromMemory(file.data(), std::int32_t(file.size()), images));
  TBitmap bitmap;
  ConvertImageToBitmap(images[0], bitmap);
  EXPECT_EQ(bitmap.Pixel(0, 0), 0xFF3C3228u);
  EXPECT_EQ(bitmap.Pixel(1, 0), 0x801E140Au);
  EXPECT_EQ(images[0].Format, fmtIndex8);
  ReleaseImageArray(images);
}

TEST(ImagingImport, FormatsThroughTheirConversions)
{
  // White R5G6B5 widens to 255 per channel with alpha 255.
  TImageData r5g6b5{};
  CreateImageData(2, 2, fmtR5G6B5, r5g6b5);
  std::memset(r5g6b5.Bits, 0xFF, std::size_t(r5g6b5.Size));
  TDynImageDataArray saved{r5g6b5};
  TDDSFileFormat dds;
  TBytesStream stream;
  ASSERT_TRUE(dds.SaveToStream(stream, saved));
  stream.SetPosition(0);
  TDynImageDataArray images;
  ASSERT_TRUE(dds.LoadFromStream(stream, images));
  TBitmap bitmap;
  ConvertImageToBitmap(images[0], bitmap);
  EXPECT_EQ(bitmap.Pixel(1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(images[0].Format, fmtR5G6B5);
  ReleaseImageArray(images);
  ReleaseImageData(r5g6b5);

  // A DXT1 picture of 30x30 is stored in 8x8 blocks and arrives as 30x30.
  TImageData dxt1{};
  CreateImageData(30, 30, fmtDXT1, dxt1);
  ConvertImageToBitmap(dxt1, bitmap);
  EXPECT_EQ(bitmap.Width(), 30);
  EXPECT_EQ(bitmap.Height(), 30);
  EXPECT_EQ(dxt1.Format, fmtDXT1);
  ReleaseImageData(dxt1);

  // Float channels are clamped to 0..1: R32F 2.0 is opaque red.
  TImageData r32f{};
  CreateImageData(1, 1, fmtR32F, r32f);
  *static_cast<float*>(r32f.Bits) = 2.0f;
  ConvertImageToBitmap(r32f, bitmap);
  EXPECT_EQ(bitmap.Pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(*static_cast<float*>(r32f.Bits), 2.0f);
  ReleaseImageData(r32f);
}

TEST(ImagingImport, InvalidImagesRaise)
{
  TImageData empty{};
  TBitmap bitmap;
  EXPECT_THROW(ConvertImageToBitmap(empty, bitmap), EImagingError);
}

} // namespace
