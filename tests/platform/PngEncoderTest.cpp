// The PNG encoder: what it writes decodes to exactly the pixels given (alpha or not, any size and
// row pitch, every compression setting), through the platform's decoder and through Qt's; opaque
// pictures go out without an alpha channel; what it refuses it says.
#include "platform/PngEncoder.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

namespace {

// Pixels B, G, R, A with rows `pitch` bytes apart (the bytes between rows hold garbage that must
// not be written). Alpha varies over the whole range, 0 included under every colour, unless opaque.
struct TPicture {
  int Width = 0, Height = 0;
  std::ptrdiff_t Pitch = 0;
  std::vector<std::uint8_t> Bytes;

  TPicture(int width, int height, bool opaque, int padding = 0)
      : Width(width), Height(height), Pitch(std::ptrdiff_t(width) * 4 + padding),
        Bytes(size_t(Pitch) * size_t(height), 0xA5)
  {
    std::uint32_t seed = std::uint32_t(width * 7919 + height * 131 + (opaque ? 1 : 0));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = &Bytes[size_t(y) * size_t(Pitch) + size_t(x) * 4];
        for (int c = 0; c < 4; ++c) {
          seed = seed * 1664525u + 1013904223u;
          p[c] = std::uint8_t(seed >> 24);
        }
        if (opaque)
          p[3] = 0xFF;
        else if ((x + y) % 5 == 0)
          p[3] = 0; // colour under full transparency is kept too (straight alpha)
      }
  }

  std::uint32_t Pixel(int x, int y) const
  {
    std::uint32_t v;
    std::memcpy(&v, &Bytes[size_t(y) * size_t(Pitch) + size_t(x) * 4], 4);
    return v; // A R G B as a number, as TBitmap::Pixel gives it
  }
};

// The PNG's colour type (IHDR): 2 RGB, 6 RGBA.
int ColourType(const std::vector<std::uint8_t>& png) { return png.size() > 25 ? png[25] : -1; }

// Every pixel of the picture, decoded by the platform's decoder and by Qt's, compared exactly.
void ExpectSamePixels(const std::vector<std::uint8_t>& png, const TPicture& picture)
{
  TBitmap ours;
  ours.LoadFromBytes(png.data(), png.size());
  QImage theirs;
  ASSERT_TRUE(theirs.loadFromData(QByteArray::fromRawData(reinterpret_cast<const char*>(png.data()), qsizetype(png.size()))));
  theirs = theirs.convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(ours.Width(), picture.Width);
  ASSERT_EQ(ours.Height(), picture.Height);
  ASSERT_EQ(theirs.width(), picture.Width);
  ASSERT_EQ(theirs.height(), picture.Height);
  int wrong = 0;
  for (int y = 0; y < picture.Height; ++y)
    for (int x = 0; x < picture.Width; ++x) {
      const std::uint32_t want = picture.Pixel(x, y);
      wrong += ours.Pixel(x, y) != want;
      wrong += reinterpret_cast<const std::uint32_t*>(theirs.constScanLine(y))[x] != want;
    }
  EXPECT_EQ(wrong, 0);
}

} // namespace

TEST(PngEncoder, WhatItWritesDecodesToExactlyThePixelsGiven)
{
  struct TCase {
    int Width, Height;
    bool Opaque;
    int Padding; // bytes between rows beyond the pixels
  };
  const TCase cases[] = {
      {1, 1, false, 0},  {1, 1, true, 0},    {3, 5, false, 0},  {3, 5, true, 0},  {17, 1, false, 0},
      {1, 17, true, 0},  {64, 33, false, 0}, {64, 33, true, 0}, {257, 3, true, 12}, {5, 7, false, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + (c.Opaque ? " opaque" : " alpha") +
                 " padding " + std::to_string(c.Padding));
    const TPicture picture(c.Width, c.Height, c.Opaque, c.Padding);
    const std::vector<std::uint8_t> png = EncodePng(picture.Bytes.data(), c.Width, c.Height, picture.Pitch);
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    // An opaque picture goes out without alpha; one alpha below 255 keeps the channel.
    EXPECT_EQ(ColourType(png), c.Opaque ? 2 : 6);
    ExpectSamePixels(png, picture);
  }

  // One pixel not quite opaque, the last one, is enough to keep the alpha channel.
  TPicture nearly(9, 4, true);
  nearly.Bytes[size_t(3) * size_t(nearly.Pitch) + 8 * 4 + 3] = 0xFE;
  const std::vector<std::uint8_t> png = EncodePng(nearly.Bytes.data(), 9, 4, nearly.Pitch);
  EXPECT_EQ(ColourType(png), 6);
  ExpectSamePixels(png, nearly);
}

TEST(PngEncoder, EveryCompressionSettingKeepsThePixels)
{
  const TPicture picture(37, 19, false);
  const TPicture opaque(37, 19, true);
  const unsigned filterSets[] = {pfNone, pfSub, pfUp, pfAverage, pfPaeth, pfAll, pfSub | pfUp};
  const TPngStrategy strategies[] = {TPngStrategy::Filtered, TPngStrategy::Default, TPngStrategy::RunLength,
                                     TPngStrategy::HuffmanOnly, TPngStrategy::BySample};
  for (int level = 0; level <= 9; ++level)
    for (unsigned filters : filterSets)
      for (TPngStrategy strategy : strategies) {
        SCOPED_TRACE("level " + std::to_string(level) + " filters " + std::to_string(filters) + " strategy " +
                     std::to_string(int(strategy)));
        const TPngSettings settings{level, filters, strategy};
        ExpectSamePixels(EncodePng(picture.Bytes.data(), picture.Width, picture.Height, picture.Pitch, settings),
                         picture);
        ExpectSamePixels(EncodePng(opaque.Bytes.data(), opaque.Width, opaque.Height, opaque.Pitch, settings), opaque);
      }
}

// By default the strategy is chosen for each picture by a sample of its rows: noise, which no match
// shortens, goes out by run-length matching; a smooth picture by the search for matches, which
// finds its repeats. Either way the file is the one those settings write.
TEST(PngEncoder, NoiseIsDeflatedByRunLengthAndSmoothPicturesBySearching)
{
  TPicture noise(300, 90, true);
  TPicture smooth(300, 90, true);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 300; ++x) {
      std::uint8_t* p = &smooth.Bytes[size_t(y) * size_t(smooth.Pitch) + size_t(x) * 4];
      p[0] = std::uint8_t(x / 3 + y);
      p[1] = std::uint8_t(128 + 100 * ((x / 20 + y / 15) % 2));
      p[2] = std::uint8_t((x * y) / 64);
    }
  for (const TPicture* picture : {&noise, &smooth}) {
    const bool noisy = picture == &noise;
    SCOPED_TRACE(noisy ? "noise" : "smooth");
    const TPngSettings chosen{4, pfSub, noisy ? TPngStrategy::RunLength : TPngStrategy::Filtered};
    const TPngSettings other{4, pfSub, noisy ? TPngStrategy::Filtered : TPngStrategy::RunLength};
    const std::vector<std::uint8_t> png = EncodePng(picture->Bytes.data(), 300, 90, picture->Pitch);
    EXPECT_EQ(png, EncodePng(picture->Bytes.data(), 300, 90, picture->Pitch, chosen));
    EXPECT_NE(png, EncodePng(picture->Bytes.data(), 300, 90, picture->Pitch, other));
    ExpectSamePixels(png, *picture);
  }
}

TEST(PngEncoder, TheBitmapWritesPngThroughTheEncoder)
{
  TBitmap bitmap(6, 3);
  bitmap.Clear(0xFF336699);
  bitmap.SetPixel(2, 1, 0x00FF0000);
  TBitmapData data;
  ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
  const std::vector<std::uint8_t> expected = EncodePng(data.Data, data.Width, data.Height, data.Pitch);
  bitmap.Unmap(data);
  EXPECT_EQ(bitmap.SaveToBytes(".png"), expected);
  EXPECT_EQ(bitmap.SaveToBytes(".PNG"), expected);
}

TEST(PngEncoder, RefusesWhatItCannotWrite)
{
  const TPicture picture(4, 4, false);
  struct TCase {
    const char* What;
    const void* Pixels;
    int Width, Height;
    std::ptrdiff_t Pitch;
    TPngSettings Settings;
    std::string Message;
  };
  const std::string empty = "Saving bitmap failed: the bitmap is empty.";
  const std::string shortRow = "Saving bitmap failed: a row of its pixels is shorter than its width.";
  const std::string noSuch = "Saving bitmap failed: no such PNG compression.";
  const TCase cases[] = {
      {"no pixels", nullptr, 4, 4, 16, {}, empty},
      {"no width", picture.Bytes.data(), 0, 4, 16, {}, empty},
      {"a negative height", picture.Bytes.data(), 4, -1, 16, {}, empty},
      {"rows closer than a row", picture.Bytes.data(), 4, 4, 15, {}, shortRow},
      {"level 10", picture.Bytes.data(), 4, 4, 16, {10, pfSub, TPngStrategy::Filtered}, noSuch},
      {"level -1", picture.Bytes.data(), 4, 4, 16, {-1, pfSub, TPngStrategy::Filtered}, noSuch},
      {"no filter", picture.Bytes.data(), 4, 4, 16, {4, 0, TPngStrategy::Filtered}, noSuch},
      {"a filter PNG lacks", picture.Bytes.data(), 4, 4, 16, {4, pfSub | (1u << 7), TPngStrategy::Filtered}, noSuch},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    try {
      EncodePng(c.Pixels, c.Width, c.Height, c.Pitch, c.Settings);
      ADD_FAILURE() << "no exception";
    } catch (const EBitmapSavingFailed& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}
