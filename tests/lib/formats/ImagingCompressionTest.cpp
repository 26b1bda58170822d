// Block codecs: single blocks decoded to known pixels, encoder decisions, round trips of whole images
// and the conversions with a block format on either side.
#include "lib/formats/Quelmar.Imaging.Compression.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "lib/formats/Quelmar.Imaging.h"

namespace {

using Block8 = std::array<std::uint8_t, 8>;
using Block16 = std::array<std::uint8_t, 16>;
using Pixels = std::array<std::uint32_t, 16>; // A8R8G8B8 values $AARRGGBB

constexpr std::uint32_t Argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// A colour block: two 5:6:5 endpoints and 16 two-bit indices.
Block8 ColorBlock(std::uint16_t c0, std::uint16_t c1, const std::array<int, 16>& indices)
{
  std::uint32_t bits = 0;
  for (int p = 0; p < 16; ++p)
    bits |= std::uint32_t(indices[std::size_t(p)]) << (2 * p);
  return Block8{std::uint8_t(c0), std::uint8_t(c0 >> 8), std::uint8_t(c1), std::uint8_t(c1 >> 8),
                std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16), std::uint8_t(bits >> 24)};
}

// An alpha block: two endpoints and 16 three-bit indices.
Block8 AlphaBlock(std::uint8_t a0, std::uint8_t a1, const std::array<int, 16>& indices)
{
  std::uint64_t bits = 0;
  for (int p = 0; p < 16; ++p)
    bits |= std::uint64_t(indices[std::size_t(p)]) << (3 * p);
  Block8 b{a0, a1};
  for (int k = 0; k < 6; ++k)
    b[std::size_t(2 + k)] = std::uint8_t(bits >> (8 * k));
  return b;
}

Block16 Join(const Block8& a, const Block8& b)
{
  Block16 out{};
  std::memcpy(out.data(), a.data(), 8);
  std::memcpy(out.data() + 8, b.data(), 8);
  return out;
}

Pixels DecodeColors(TImageFormat format, const void* block)
{
  Pixels out{};
  DecodeBlock(format, block, out.data());
  return out;
}

std::array<std::uint8_t, 16> DecodeGrays(TImageFormat format, const void* block)
{
  std::array<std::uint8_t, 16> out{};
  DecodeBlock(format, block, out.data());
  return out;
}

constexpr std::array<int, 16> kIndexRamp{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};

TEST(ImagingBlocks, DecodeDXT1)
{
  // Equal endpoints: the three-colour palette, whose entry 3 is transparent black.
  const Pixels red = DecodeColors(fmtDXT1, ColorBlock(0xF800, 0xF800, kIndexRamp).data());
  for (int p = 0; p < 16; ++p)
    EXPECT_EQ(red[std::size_t(p)], p % 4 == 3 ? 0u : Argb(255, 255, 0, 0)) << p;

  // color0 > color1: four colours, thirds rounded.
  const Pixels four = DecodeColors(fmtDXT1, ColorBlock(0xF800, 0x001F, kIndexRamp).data());
  EXPECT_EQ(four[0], Argb(255, 255, 0, 0));
  EXPECT_EQ(four[1], Argb(255, 0, 0, 255));
  EXPECT_EQ(four[2], Argb(255, 170, 0, 85));
  EXPECT_EQ(four[3], Argb(255, 85, 0, 170));

  // color0 < color1: the midpoint and transparent black.
  const Pixels three = DecodeColors(fmtDXT1, ColorBlock(0x001F, 0xF800, kIndexRamp).data());
  EXPECT_EQ(three[2], Argb(255, 127, 0, 127));
  EXPECT_EQ(three[3], 0u);

  // Endpoints widen 5:6:5 to 8 bits: green 6 bits x 255 div 63.
  const Pixels green = DecodeColors(fmtDXT1, ColorBlock(0x07E0 | 0x0020, 0x0020, kIndexRamp).data());
  EXPECT_EQ(green[0], Argb(255, 0, 255, 0));
  EXPECT_EQ(green[1], Argb(255, 0, 4, 0));
}

TEST(ImagingBlocks, DecodeDXT3AndDXT5)
{
  // DXT3: nibble p of the alpha words, times 17; the colour block always has four colours.
  Block8 alpha{};
  for (int p = 0; p < 16; ++p)
    alpha[std::size_t(p / 2)] |= std::uint8_t((p % 16) << (4 * (p % 2)));
  const Pixels dxt3 = DecodeColors(fmtDXT3, Join(alpha, ColorBlock(0x001F, 0xF800, kIndexRamp)).data());
  for (int p = 0; p < 16; ++p)
    EXPECT_EQ(dxt3[std::size_t(p)] >> 24, std::uint32_t(p * 17)) << p;
  EXPECT_EQ(dxt3[2] & 0xFFFFFF, Argb(0, 85, 0, 170) & 0xFFFFFF);

  // DXT5: a0 > a1 gives eight values, a0 <= a1 six plus 0 and 255.
  const std::array<int, 16> eight{0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 7};
  const Pixels high = DecodeColors(fmtDXT5, Join(AlphaBlock(200, 60, eight), ColorBlock(0, 0, {})).data());
  const std::uint32_t expectHigh[8] = {200, 60, 180, 160, 140, 120, 100, 80};
  for (int p = 0; p < 8; ++p)
    EXPECT_EQ(high[std::size_t(p)] >> 24, expectHigh[p]) << p;
  EXPECT_EQ(high[15] >> 24, 80u);

  const Pixels low = DecodeColors(fmtDXT5, Join(AlphaBlock(60, 200, eight), ColorBlock(0, 0, {})).data());
  const std::uint32_t expectLow[8] = {60, 200, 88, 116, 144, 172, 0, 255};
  for (int p = 0; p < 8; ++p)
    EXPECT_EQ(low[std::size_t(p)] >> 24, expectLow[p]) << p;
}

// DXT3 holds 16 alpha levels: the encoder picks the nearest, so no alpha is off by more than 8.
TEST(ImagingBlocks, DXT3AlphaRoundsToTheNearestLevel)
{
  Pixels pixels{};
  for (int p = 0; p < 16; ++p)
    pixels[std::size_t(p)] = Argb(std::uint8_t(p * 16 + 8 + (p % 3)), 0, 0, 0);
  pixels[0] = Argb(255, 0, 0, 0);
  pixels[1] = Argb(8, 0, 0, 0);
  pixels[2] = Argb(9, 0, 0, 0);
  std::uint8_t block[16];
  EncodeBlock(fmtDXT3, pixels.data(), block);
  Pixels decoded{};
  DecodeBlock(fmtDXT3, block, decoded.data());
  for (int p = 0; p < 16; ++p) {
    const int in = int(pixels[std::size_t(p)] >> 24), out = int(decoded[std::size_t(p)] >> 24);
    EXPECT_LE(std::abs(in - out), 8) << p << ": " << in << " -> " << out;
  }
  EXPECT_EQ(decoded[0] >> 24, 255u);
  EXPECT_EQ(decoded[1] >> 24, 0u);
  EXPECT_EQ(decoded[2] >> 24, 17u);
}

TEST(ImagingBlocks, DecodeATIAndBTC)
{
  const std::array<int, 16> idx{0, 1, 2, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const auto grey = DecodeGrays(fmtATI1N, AlphaBlock(255, 0, idx).data());
  EXPECT_EQ(grey[0], 255);
  EXPECT_EQ(grey[1], 0);
  EXPECT_EQ(grey[2], 219); // (6 x 255 + 3) div 7
  EXPECT_EQ(grey[3], 36);
  EXPECT_EQ(grey[15], 0);

  // ATI2N: red from the first block, green from the second, blue 0, alpha 255.
  const Pixels rg = DecodeColors(fmtATI2N, Join(AlphaBlock(100, 100, {}), AlphaBlock(30, 30, {})).data());
  for (std::uint32_t p : rg)
    EXPECT_EQ(p, Argb(255, 100, 30, 0));

  // BTC: mask bit p set takes the high value.
  const std::uint8_t btc[4] = {10, 200, 0x0F, 0x80};
  const auto bt = DecodeGrays(fmtBTC, btc);
  for (int p = 0; p < 16; ++p)
    EXPECT_EQ(bt[std::size_t(p)], (p < 4 || p == 15) ? 200 : 10) << p;
}

TEST(ImagingBlocks, EncoderDecisions)
{
  // A uniform opaque block: equal endpoints, all indices 0, and the same colour back.
  Pixels uniform;
  uniform.fill(Argb(255, 255, 0, 0));
  Block8 dxt1{};
  EncodeBlock(fmtDXT1, uniform.data(), dxt1.data());
  EXPECT_EQ(dxt1, ColorBlock(0xF800, 0xF800, {}));
  EXPECT_EQ(DecodeColors(fmtDXT1, dxt1.data()), uniform);

  // One pixel below half alpha: three-colour mode, that pixel index 3 and transparent black.
  Pixels holed = uniform;
  holed[5] = Argb(100, 255, 0, 0);
  holed[9] = Argb(255, 0, 0, 255);
  EncodeBlock(fmtDXT1, holed.data(), dxt1.data());
  const std::uint16_t c0 = std::uint16_t(dxt1[0] | (dxt1[1] << 8)), c1 = std::uint16_t(dxt1[2] | (dxt1[3] << 8));
  EXPECT_LE(c0, c1);
  const Pixels holedBack = DecodeColors(fmtDXT1, dxt1.data());
  EXPECT_EQ(holedBack[5], 0u);
  EXPECT_EQ(holedBack[0], Argb(255, 255, 0, 0));
  EXPECT_EQ(holedBack[9], Argb(255, 0, 0, 255));

  // Four-colour mode orders the endpoints color0 > color1.
  Pixels twoColors = uniform;
  twoColors[3] = Argb(255, 0, 0, 255);
  EncodeBlock(fmtDXT1, twoColors.data(), dxt1.data());
  EXPECT_GT(dxt1[0] | (dxt1[1] << 8), dxt1[2] | (dxt1[3] << 8));
  EXPECT_EQ(DecodeColors(fmtDXT1, dxt1.data()), twoColors);

  // DXT3 alpha: 255 -> nibble 15 -> 255, 200 -> 12 -> 204; the even pixel in the low nibble.
  Pixels alphas = uniform;
  alphas[0] = Argb(200, 255, 0, 0);
  Block16 dxt3{};
  EncodeBlock(fmtDXT3, alphas.data(), dxt3.data());
  EXPECT_EQ(dxt3[0], 0xFC);
  EXPECT_EQ(dxt3[1], 0xFF);
  const Pixels alphasBack = DecodeColors(fmtDXT3, dxt3.data());
  EXPECT_EQ(alphasBack[0] >> 24, 204u);
  EXPECT_EQ(alphasBack[1] >> 24, 255u);

  // DXT5 alpha all 77: a0 = a1 = 77 with indices 0, decoded as 77.
  Pixels flat;
  flat.fill(Argb(77, 10, 20, 30));
  Block16 dxt5{};
  EncodeBlock(fmtDXT5, flat.data(), dxt5.data());
  EXPECT_EQ(dxt5[0], 77);
  EXPECT_EQ(dxt5[1], 77);
  for (int k = 2; k < 8; ++k)
    EXPECT_EQ(dxt5[std::size_t(k)], 0);
  for (std::uint32_t p : DecodeColors(fmtDXT5, dxt5.data()))
    EXPECT_EQ(p >> 24, 77u);

  // BTC: eight 10s and eight 200s: mean 105, low 10, high 200.
  std::uint8_t values[16];
  for (int p = 0; p < 16; ++p)
    values[p] = p % 2 ? 200 : 10;
  std::uint8_t btc[4];
  EncodeBlock(fmtBTC, values, btc);
  EXPECT_EQ(btc[0], 10);
  EXPECT_EQ(btc[1], 200);
  EXPECT_EQ(btc[2] | (btc[3] << 8), 0xAAAA);
}

// A picture whose colours lie on one line through colour space, as block codecs like them: every
// channel follows t = x + y.
TImageData Gradient(std::int32_t width, std::int32_t height, TImageFormat format)
{
  TImageData image{};
  CreateImageData(width, height, format, image);
  auto* bits = static_cast<std::uint8_t*>(image.Bits);
  const int bpp = format == fmtGray8 ? 1 : 4;
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint8_t* p = bits + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(bpp);
      const int t = (x + y) * 255 / std::max(width + height - 2, 1);
      p[0] = std::uint8_t(t);
      if (bpp == 4) {
        p[1] = std::uint8_t(255 - t);
        p[2] = std::uint8_t(t / 2);
        p[3] = std::uint8_t(255 - t / 3);
      }
    }
  return image;
}

int MaxDifference(const TImageData& a, const TImageData& b, bool withAlpha)
{
  const auto* pa = static_cast<const std::uint8_t*>(a.Bits);
  const auto* pb = static_cast<const std::uint8_t*>(b.Bits);
  int worst = 0;
  for (std::int32_t i = 0; i < a.Size; ++i)
    if (withAlpha || a.Format != fmtA8R8G8B8 || i % 4 != 3)
      worst = std::max(worst, std::abs(int(pa[i]) - int(pb[i])));
  return worst;
}

TEST(ImagingBlocks, ImageRoundTrips)
{
  struct Case {
    TImageFormat Format;
    TImageFormat Decoded;
    bool Alpha;
    int Tolerance;
  };
  const Case cases[] = {{fmtDXT1, fmtA8R8G8B8, false, 12}, {fmtDXT3, fmtA8R8G8B8, true, 16},
                        {fmtDXT5, fmtA8R8G8B8, true, 12},  {fmtATI1N, fmtGray8, true, 12},
                        {fmtBTC, fmtGray8, true, 40}};
  for (const Case& c : cases) {
    TImageData source = Gradient(32, 16, c.Decoded);
    TImageData encoded{};
    CreateImageData(32, 16, c.Format, encoded);
    EncodeBlockImage(source.Bits, encoded, c.Format);
    TImageData decoded{};
    CreateImageData(32, 16, c.Decoded, decoded);
    DecodeBlockImage(encoded, decoded.Bits, c.Format);
    EXPECT_LE(MaxDifference(source, decoded, c.Alpha), c.Tolerance) << ImageFormatName(c.Format);
    ReleaseImageData(source);
    ReleaseImageData(encoded);
    ReleaseImageData(decoded);
  }

  // ATI2N keeps red and green only: blue becomes 0 and alpha 255.
  TImageData source = Gradient(8, 8, fmtA8R8G8B8);
  ASSERT_TRUE(ConvertImageData(source, fmtATI2N));
  ASSERT_TRUE(ConvertImageData(source, fmtA8R8G8B8));
  const auto* p = static_cast<const std::uint8_t*>(source.Bits);
  EXPECT_EQ(p[0], 0);
  EXPECT_NEAR(p[4 * 63 + 2], 127, 2);
  EXPECT_EQ(p[3], 255);
  ReleaseImageData(source);
}

TEST(ImagingBlocks, PartialBlocksStayInsideThePicture)
{
  // A 5x3 DXT1 record stored as two blocks: decoding writes exactly 15 pixels (the sanitizer watches
  // the buffer's end), and encoding repeats the last row and column into the edge block.
  std::vector<std::uint8_t> blocks(16);
  const Block8 red = ColorBlock(0xF800, 0xF800, {});
  std::memcpy(blocks.data(), red.data(), 8);
  std::memcpy(blocks.data() + 8, red.data(), 8);
  TImageData image{5, 3, fmtDXT1, 16, blocks.data(), nullptr};
  auto pixels = std::make_unique<std::uint32_t[]>(15);
  DecodeBlockImage(image, pixels.get(), fmtDXT1);
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(pixels[std::size_t(i)], Argb(255, 255, 0, 0));

  for (int i = 0; i < 15; ++i)
    pixels[std::size_t(i)] = i % 5 == 4 ? Argb(255, 0, 0, 255) : Argb(255, 0, 255, 0);
  EncodeBlockImage(pixels.get(), image, fmtDXT1);
  Pixels edge{};
  DecodeBlock(fmtDXT1, blocks.data() + 8, edge.data());
  for (std::uint32_t px : edge)
    EXPECT_EQ(px, Argb(255, 0, 0, 255));

  // Too few blocks for the stated size is an error, not a read past the data.
  TImageData shortImage{8, 8, fmtDXT1, 16, blocks.data(), nullptr};
  EXPECT_THROW(DecodeBlockImage(shortImage, pixels.get(), fmtDXT1), EImagingError);
  EXPECT_THROW(DecodeBlockImage(image, pixels.get(), fmtA8R8G8B8), EImagingError);
}

TEST(ImagingBlocks, Conversions)
{
  // A 6x6 picture converted to DXT5 keeps its size in four blocks.
  TImageData image = Gradient(6, 6, fmtA8R8G8B8);
  ASSERT_TRUE(ConvertImageData(image, fmtDXT5));
  EXPECT_EQ(image.Width, 6);
  EXPECT_EQ(image.Height, 6);
  EXPECT_EQ(image.Size, 64);
  EXPECT_TRUE(IsImageDataValid(image));

  // Block to block through the decoded formats, block to plain, plain grey to a grey block.
  ASSERT_TRUE(ConvertImageData(image, fmtDXT1));
  EXPECT_EQ(image.Size, 32);
  ASSERT_TRUE(ConvertImageData(image, fmtATI1N));
  EXPECT_EQ(image.Format, fmtATI1N);
  ASSERT_TRUE(ConvertImageData(image, fmtR8G8B8));
  EXPECT_EQ(image.Format, fmtR8G8B8);
  EXPECT_EQ(image.Size, 6 * 6 * 3);
  ReleaseImageData(image);

  // Two grey levels survive BTC exactly.
  TImageData grey{};
  CreateImageData(4, 4, fmtGray8, grey);
  for (int p = 0; p < 16; ++p)
    static_cast<std::uint8_t*>(grey.Bits)[p] = p % 3 ? 10 : 200;
  TImageData original{};
  CopyImageData(grey, original);
  ASSERT_TRUE(ConvertImageData(grey, fmtBTC));
  EXPECT_EQ(grey.Size, 4);
  ASSERT_TRUE(ConvertImageData(grey, fmtGray8));
  EXPECT_EQ(std::memcmp(grey.Bits, original.Bits, 16), 0);
  ReleaseImageData(grey);
  ReleaseImageData(original);
}

} // namespace
