// The TIFF reader: the pictures found to read wrong read as ImageMagick reads them; what libtiff
// cannot read is refused in its words; the Orientation tag is not applied; the first page is the
// picture; which sample is alpha; libtiff prints nothing. Every kind of TIFF and its cut files are in
// PictureDecoderTest's table.
#include "platform/PictureDecoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <QImage>

#include <gtest/gtest.h>

#include "common/PictureFiles.h"
#include "common/TestSupport.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "TiffWriting.h"

namespace {

using qvtifftest::TTiffKind;

QImage Decode(const std::string& ABytes, const std::string& AName)
{
  return DecodePicture(QByteArray(ABytes.data(), qsizetype(ABytes.size())), AName);
}

std::string RefusalOf(const std::string& ABytes, const std::string& AName)
{
  return qvtest::MessageOf<Exception>([&] { Decode(ABytes, AName); });
}

// ImageMagick's reading of a file, at its 16 bits, each level rounded to 8.
QImage ReadByMagick(const std::string& APath, int AWidth, int AHeight)
{
  const std::string command = "convert '" + APath + "' -depth 16 rgba:- 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::vector<uint16_t> levels(size_t(AWidth) * AHeight * 4);
  const size_t read = pipe ? std::fread(levels.data(), 2, levels.size(), pipe) : 0;
  if (pipe)
    pclose(pipe);
  EXPECT_EQ(read, levels.size()) << command;
  QImage image(AWidth, AHeight, QImage::Format_ARGB32);
  const auto byte = [&](size_t AAt) { return int((uint32_t(levels[AAt]) * 255 + 32767) / 65535); };
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      const size_t at = (size_t(y) * AWidth + x) * 4;
      image.setPixel(x, y, qRgba(byte(at), byte(at + 1), byte(at + 2), byte(at + 3)));
    }
  return image;
}

// A small picture of 8-bit samples: each a level of its own.
uint32_t Level(int AX, int AY, int ASample)
{
  return uint32_t((AX * 37 + AY * 101 + ASample * 59) % 256);
}

std::string Written(int AWidth, int AHeight, const TTiffKind& AKind,
                    const qvtifftest::TSampleOf& ASamples = Level, const qvtifftest::TSampleOf& ASecond = nullptr)
{
  return qvtifftest::DirectoryFirst(qvtifftest::WrittenTiff(AWidth, AHeight, AKind, ASamples, ASecond));
}

// A file's first strip's byte count, as it stands in the tags.
void SetFirstByteCount(std::string& ATiff, uint32_t ACount)
{
  const uint32_t directory = uint8_t(ATiff[4]) | uint8_t(ATiff[5]) << 8, count = uint8_t(ATiff[directory]);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = directory + 2 + i * 12;
    if (uint16_t(uint8_t(ATiff[at]) | uint8_t(ATiff[at + 1]) << 8) == TIFFTAG_STRIPBYTECOUNTS) {
      ASSERT_EQ(uint8_t(ATiff[at + 4]), 1) << "one strip";
      const bool shortType = uint8_t(ATiff[at + 2]) == TIFF_SHORT;
      for (int b = 0; b < (shortType ? 2 : 4); ++b)
        ATiff[at + 8 + size_t(b)] = char(ACount >> (8 * b));
      return;
    }
  }
  FAIL() << "no StripByteCounts";
}


// The greatest difference of two pictures of one size in any channel.
int LargestDifference(const QImage& AOne, const QImage& AOther)
{
  EXPECT_EQ(AOne.size(), AOther.size());
  int largest = 0;
  for (int y = 0; y < std::min(AOne.height(), AOther.height()); ++y)
    for (int x = 0; x < std::min(AOne.width(), AOther.width()); ++x) {
      const QRgb a = AOne.pixel(x, y), b = AOther.pixel(x, y);
      largest = std::max({largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
    }
  return largest;
}

} // namespace

// The grey+alpha pictures that lost their alpha read as ImageMagick reads them: straight alpha kept
// (16 bits rounded to 8), associated alpha divided back out, as ImageMagick divides it.
TEST(PictureTiff, TheFoundGreyAlphaPicturesReadAsImageMagickReadsThem)
{
  struct TPixel {
    std::string File;
    int X, Y;
    int Grey, Alpha;
    const char* What;
  };
  const TPixel pixels[] = {
      {"tif_la16_straight.tif", 4, 0, 34, 28, "8738 under 7196: read opaque before"},
      {"tif_la16_straight.tif", 11, 0, 28, 0, "the colour where alpha is 0 stays"},
      {"tif_la16_straight.tif", 20, 0, 65, 1, "alpha 257 of 65535 rounds to 1"},
      {"tif_la8_assoc.tif", 4, 0, 36, 28, "4 under 28: read as 4, opaque, before"},
      {"tif_la16_assoc.tif", 4, 0, 36, 28, "1028 under 7196"},
      {"tif_la8_assoc.tif", 28, 8, 127, 220, "110 under 220, a half: rounded down, as ImageMagick has it"},
      {"tif_la16_assoc.tif", 28, 8, 127, 220, "28270 under 56540, a half"},
      {"tif_la8_assoc.tif", 35, 27, 229, 70, "63 under 70: 229.5"},
      {"tif_la8_assoc.tif", 0, 0, 0, 0, "nothing under nothing"},
  };
  for (const TPixel& pixel : pixels) {
    SCOPED_TRACE(pixel.File + ": " + pixel.What);
    const QImage image = Decode(qvtest::PictureFixture(pixel.File), pixel.File);
    ASSERT_EQ(image.size(), QSize(36, 28));
    EXPECT_EQ(image.pixel(pixel.X, pixel.Y), qRgba(pixel.Grey, pixel.Grey, pixel.Grey, pixel.Alpha));
  }
  for (const char* file : {"tif_la16_straight.tif", "tif_la8_assoc.tif", "tif_la16_assoc.tif"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(qvtest::PixelDifference(Decode(qvtest::PictureFixture(file), file),
                                      ReadByMagick(qvtest::PictureFixturePath(file), 36, 28)),
              "");
  }
}

// CIE L*a*b* reads as TIFF encodes it (8 bits: L* of 0 to 255 for 0 to 100, a* and b* signed bytes;
// 16 bits: L* of 0 to 65535, a* and b* signed in 256ths), relative to the white of its WhitePoint
// tag, else (or when the tag's is no colour) to D50, and goes to sRGB. The colours' L*a*b* relative
// to D50 are LittleCMS's for sRGB (its Bradford transform), those relative to D65 the usual
// reference values. 8 bits hold a* and b* to a unit (and a unit moves a saturated colour by several
// levels): they read as the same L*a*b* in 16 bits.
TEST(PictureTiff, LabReadsRelativeToItsWhitePointAsSrgb)
{
  struct TCase {
    const char* What;
    std::vector<float> White; // of the WhitePoint tag, if any
    std::array<double, 3> Lab;
    QRgb Srgb;
  };
  const TCase cases[] = {
      {"white", {}, {100, 0, 0}, qRgb(255, 255, 255)},
      {"black", {}, {0, 0, 0}, qRgb(0, 0, 0)},
      {"grey", {}, {53.5850, 0, 0}, qRgb(128, 128, 128)},
      {"red", {}, {54.2896, 80.8144, 69.8897}, qRgb(255, 0, 0)},
      {"green", {}, {87.8194, -79.2749, 80.9927}, qRgb(0, 255, 0)},
      {"blue", {}, {29.5659, 68.2862, -112.0329}, qRgb(0, 0, 255)},
      {"orange", {}, {58.4560, 27.8285, 54.5878}, qRgb(200, 120, 40)},
      {"dark: the sRGB curve's straight part", {}, {0.5927, 0.1678, 0.4777}, qRgb(3, 2, 1)},
      {"red, of a white point that is no colour: D50", {0.7f, 0.6f}, {54.2896, 80.8144, 69.8897}, qRgb(255, 0, 0)},
      {"white of D65", qvtifftest::D65, {100, 0, 0}, qRgb(255, 255, 255)},
      {"red of D65", qvtifftest::D65, {53.2408, 80.0925, 67.2032}, qRgb(255, 0, 0)},
      {"green of D65", qvtifftest::D65, {87.7347, -86.1827, 83.1793}, qRgb(0, 255, 0)},
      {"blue of D65", qvtifftest::D65, {32.2970, 79.1875, -107.8602}, qRgb(0, 0, 255)},
  };
  const auto decoded = [](const std::array<double, 3>& ALab, uint16_t ABits, const std::vector<float>& AWhite) {
    TTiffKind kind;
    kind.Photometric = PHOTOMETRIC_CIELAB;
    kind.Bits = ABits;
    kind.WhitePoint = AWhite;
    const QImage image = Decode(Written(2, 1, kind, [&](int, int, int ASample) {
                                  return qvtifftest::LabSample(ALab, ASample, ABits);
                                }),
                                "lab.tif");
    EXPECT_EQ(image.size(), QSize(2, 1));
    return image.copy(0, 0, 1, 1);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    QImage expected(1, 1, QImage::Format_ARGB32);
    expected.setPixel(0, 0, c.Srgb);
    EXPECT_EQ(qvtest::PixelDifference(decoded(c.Lab, 16, c.White), expected), "");
    // In 8 bits, the colour of L*a*b* as 8 bits hold it, which 16 bits hold too.
    const std::array<double, 3> held = {std::round(c.Lab[0] * 2.55) / 2.55, std::round(c.Lab[1]), std::round(c.Lab[2])};
    EXPECT_EQ(qvtest::PixelDifference(decoded(held, 8, c.White), decoded(held, 16, c.White), 1), "");
  }
}

// L*a*b* with alpha: straight, as stored; associated, L*, a* and b* divided back out.
TEST(PictureTiff, LabAlphaIsReadAsOtherAlpha)
{
  const std::array<double, 3> orange = {58.4560, 27.8285, 54.5878}; // (200, 120, 40) relative to D50
  for (const int alpha : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA}) {
    SCOPED_TRACE(alpha);
    TTiffKind kind;
    kind.Photometric = PHOTOMETRIC_CIELAB;
    kind.Bits = 16;
    kind.Alpha = alpha;
    const auto samples = [&](int AX, int, int ASample) -> uint32_t {
      const double part = AX == 0 ? 1.0 : AX == 1 ? 0.25 : 0.0; // opaque, a quarter, nothing
      if (ASample == 3)
        return uint32_t(std::lround(part * 65535));
      std::array<double, 3> lab = orange;
      if (alpha == EXTRASAMPLE_ASSOCALPHA)
        for (double& value : lab)
          value *= part;
      return qvtifftest::LabSample(lab, ASample, 16);
    };
    const QImage image = Decode(Written(3, 1, kind, samples), "lab.tif");
    ASSERT_EQ(image.size(), QSize(3, 1));
    EXPECT_EQ(image.pixel(0, 0), qRgba(200, 120, 40, 255));
    EXPECT_EQ(image.pixel(1, 0), qRgba(200, 120, 40, 64));
    EXPECT_EQ(image.pixel(2, 0), alpha == EXTRASAMPLE_ASSOCALPHA ? qRgba(0, 0, 0, 0) : qRgba(200, 120, 40, 0));
  }
}

// L* alone (one colour sample, which TIFF allows) is the grey of its lightness: Y/Yn through sRGB's
// curve, whatever the white, in 8 and 16 bits, with alpha beside it as any alpha.
TEST(PictureTiff, LabOfLightnessAloneReadsAsItsGrey)
{
  const auto grey = [](double AL) {
    const double y = AL > 8 ? std::pow((AL + 16) / 116, 3) : AL / (24389.0 / 27.0);
    const double level = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1 / 2.4) - 0.055;
    return int(std::lround(level * 255));
  };
  const double lightness[] = {0, 1.5, 25, 50, 53.585, 75, 100};
  EXPECT_EQ(grey(53.585), 128);
  for (const uint16_t bits : {uint16_t(8), uint16_t(16)})
    for (const int alpha : {-1, int(EXTRASAMPLE_UNASSALPHA)}) {
      SCOPED_TRACE(std::to_string(bits) + (alpha < 0 ? " bits" : " bits, with alpha"));
      TTiffKind kind;
      kind.Photometric = PHOTOMETRIC_CIELAB;
      kind.Colours = 1;
      kind.Bits = bits;
      kind.Alpha = alpha;
      kind.WhitePoint = qvtifftest::D65;
      const int count = int(std::size(lightness));
      const QImage image = Decode(Written(count, 1, kind, [&](int AX, int, int ASample) {
                                    if (ASample == 1)
                                      return uint32_t(bits == 8 ? 128 : 32768);
                                    return qvtifftest::LabSample({lightness[AX], 0, 0}, 0, bits);
                                  }),
                                  "lightness.tif");
      ASSERT_EQ(image.size(), QSize(count, 1));
      for (int x = 0; x < count; ++x) {
        // The lightness as the bits hold it.
        const double held = bits == 8 ? std::round(lightness[x] * 2.55) / 2.55 : std::round(lightness[x] * 655.35) / 655.35;
        const int level = grey(held);
        EXPECT_EQ(image.pixel(x, 0), qRgba(level, level, level, alpha < 0 ? 255 : 128)) << lightness[x];
      }
    }
}

// The found pictures, from one source, and the source as TIFF encodes L*a*b* (relative to D65, as
// theirs): of 16 bits, the source again; of 8 bits, within the levels that a* and b* in whole units
// lose (ImageMagick reads its own such file 15 levels from the source). ImageMagick wrote the found
// ones with a* and b* of its own scale: in 16 bits 257 a unit where TIFF has 256, so that a saturated
// colour reads up to 8 levels off; in 8 bits half a unit low, up to 33 levels off at the edge of what
// sRGB holds. They were read through libtiff's RGBA interface, with a display's curve for sRGB's,
// 41 and 28 levels off.
TEST(PictureTiff, LabPicturesReadCloseToTheirSource)
{
  const QImage source = Decode(qvtest::PictureFixture("tiff_lab_source.png"), "tiff_lab_source.png");
  ASSERT_EQ(source.size(), QSize(96, 64));
  struct TCase {
    std::string Name;
    uint16_t Bits;
    int Largest;
  };
  for (const TCase& c : {TCase{"tiff_lab_16bit.tif", 16, 0}, TCase{"tiff_lab_8bit.tif", 8, 15}}) {
    SCOPED_TRACE(c.Bits);
    TTiffKind kind;
    kind.Photometric = PHOTOMETRIC_CIELAB;
    kind.Bits = c.Bits;
    kind.WhitePoint = qvtifftest::D65;
    kind.Compression = COMPRESSION_ADOBE_DEFLATE;
    const std::string tiff = Written(96, 64, kind, [&](int AX, int AY, int ASample) {
      return qvtifftest::LabSample(qvtifftest::LabOfSrgb(source.pixel(AX, AY)), ASample, c.Bits);
    });
    EXPECT_EQ(LargestDifference(Decode(tiff, "lab.tif"), source), c.Largest);
    EXPECT_EQ(LargestDifference(Decode(qvtest::PictureFixture(c.Name), c.Name), source), c.Bits == 16 ? 8 : 33);
  }
}

// BigTIFF, as ImageMagick and tiffcp write it, reads as tiffcp's classic copy of it does, whose
// pixels are PIL's. The signature takes in the size of the offsets (8) and the two bytes of 0 after
// it; bytes of any other are no TIFF.
TEST(PictureTiff, BigTiffReadsAsItsClassicCopy)
{
  const QImage classic = Decode(qvtest::PictureFixture("tif_bigtiff_classic.tif"), "tif_bigtiff_classic.tif");
  ASSERT_EQ(classic.size(), QSize(67, 45));
  EXPECT_EQ(classic.pixel(0, 0), qRgb(2, 0, 136));
  EXPECT_EQ(classic.pixel(33, 20), qRgb(123, 104, 196));
  EXPECT_EQ(classic.pixel(66, 44), qRgb(255, 248, 123));
  for (const char* file : {"tif_bigtiff_imagemagick.tif", "tif_bigtiff_tiffcp.tif"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(qvtest::PixelDifference(Decode(qvtest::PictureFixture(file), file), classic), "");
  }
  std::string big = qvtest::PictureFixture("tif_bigtiff_tiffcp.tif");
  for (const auto& [at, byte] : std::vector<std::pair<size_t, char>>{{4, 4}, {5, 1}, {6, 1}, {7, 1}}) {
    SCOPED_TRACE(at);
    std::string odd = big;
    odd[at] = byte;
    EXPECT_EQ(RefusalOf(odd, "odd.tif"), "Loading bitmap failed (odd.tif): the bytes are not a TIFF picture.");
  }
}

// What libtiff cannot read, or reads short, is refused in its words. The pictures whose BitsPerSample
// lists four sizes are RGB of one sample to libtiff (they list no SamplesPerPixel); 12 of their 15
// pixels came from the memory the picture was made in.
TEST(PictureTiff, WhatLibtiffCannotReadIsRefusedInItsWords)
{
  const auto failed = [](const std::string& AName, const std::string& AWhat) {
    return "Loading bitmap failed (" + AName + "): the TIFF data cannot be decoded: " + AWhat + ".";
  };
  struct TCase {
    std::string Name, Bytes, Message;
  };
  std::vector<TCase> cases = {
      {"tif_extra16_nocounts.tif", qvtest::PictureFixture("tif_extra16_nocounts.tif"),
       failed("tif_extra16_nocounts.tif", "Sorry, can not handle RGB image with Color channels=1")},
      {"tif_extra16_b.tif", qvtest::PictureFixture("tif_extra16_b.tif"),
       failed("tif_extra16_b.tif", "Sorry, can not handle RGB image with Color channels=1")},
  };
  // One strip whose byte count is halved: its codec runs out of data halfway (the rest of the bytes
  // are there, unread). The strip is decoded whole, so libtiff names the strip's first row.
  for (const auto& [name, compression, photometric, said] :
       std::vector<std::tuple<std::string, uint16_t, uint16_t, std::string>>{
           {"short-lzw.tif", COMPRESSION_LZW, PHOTOMETRIC_RGB, "LZWDecode: Strip 0 not terminated with EOI code"},
           {"short-deflate.tif", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, "Decoding error at scanline 0"},
           {"short-packbits.tif", COMPRESSION_PACKBITS, PHOTOMETRIC_RGB, "Not enough data for scanline 0"},
           {"short-zstd.tif", COMPRESSION_ZSTD, PHOTOMETRIC_RGB, "Not enough data at scanline 0 (short 3072 bytes)"},
           {"short-jpeg.tif", COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, "Premature end of JPEG file"},
           {"short-fax4.tif", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE,
            "Premature EOF at line 10 of strip 0 (x 6)"},
           {"short-fax3.tif", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE,
            "Premature EOL at line 12 of strip 0 (got 21, expected 32)"},
       }) {
    TTiffKind kind;
    kind.Compression = compression;
    kind.Photometric = photometric;
    kind.Bits = photometric == PHOTOMETRIC_MINISWHITE ? 1 : 8;
    std::string tiff = Written(32, 32, kind, [&](int AX, int AY, int ASample) {
      return kind.Bits == 1 ? uint32_t(AX / 3 + AY / 5) % 2 : Level(AX, AY, ASample);
    });
    const uint32_t whole = uint32_t(tiff.size());
    SetFirstByteCount(tiff, (whole - 200) / 2);
    cases.push_back({name, tiff, failed(name, said)});
  }
  // Kinds libtiff reads no pixels of.
  TTiffKind inks;
  inks.Photometric = PHOTOMETRIC_SEPARATED;
  inks.InkSet = INKSET_MULTIINK;
  cases.push_back(
      {"inks.tif", Written(8, 8, inks), failed("inks.tif", "Sorry, can not handle separated image with InkSet=2")});
  TTiffKind lab4;
  lab4.Photometric = PHOTOMETRIC_CIELAB;
  lab4.Bits = 4;
  cases.push_back({"lab4.tif", Written(8, 8, lab4), failed("lab4.tif", "Sorry, can not handle image with Samples/pixel=3, colorchannels=3 and Bits/sample=4")});
  TTiffKind twelve;
  twelve.Bits = 12;
  cases.push_back(
      {"twelve.tif", Written(8, 8, twelve), failed("twelve.tif", "Sorry, can not handle images with 12-bit samples")});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RefusalOf(c.Bytes, c.Name), c.Message);
  }
}

// A file cut in its samples is refused as truncated; a picture beyond the bound, and a tile beyond
// it, by the size the tags state, before anything is allocated for them.
TEST(PictureTiff, CutFilesAndPicturesBeyondTheBoundAreRefusedByTheirTags)
{
  const std::string tiff = Written(16, 16, TTiffKind());
  const std::string cut = tiff.substr(0, tiff.size() - 100);
  EXPECT_EQ(RefusalOf(cut, "cut.tif"), Format("Loading bitmap failed (cut.tif): the TIFF data is truncated: it "
                                               "ends after %d bytes, before the picture does.",
                                               int64_t(cut.size())));
  // ImageWidth and ImageLength (SHORT), TileWidth and TileLength as stored.
  const auto withValues = [&](std::string ATiff, uint16_t AFirst, uint16_t ASecond, uint16_t AValue) {
    const uint32_t count = uint8_t(ATiff[8]);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = 10 + i * 12;
      const uint16_t tag = uint16_t(uint8_t(ATiff[at]) | uint8_t(ATiff[at + 1]) << 8);
      if (tag == AFirst || tag == ASecond) {
        ATiff[at + 8] = char(AValue & 0xFF);
        ATiff[at + 9] = char(AValue >> 8);
      }
    }
    return ATiff;
  };
  const std::string huge = withValues(tiff, TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, 60000);
  EXPECT_EQ(RefusalOf(huge, "huge.tif"),
            Format("Loading bitmap failed (huge.tif): picture of 60000 x 60000 pixels refused - it inflates beyond "
                   "268435456 bytes, the most for its %d compressed bytes",
                   int64_t(huge.size())));
  TTiffKind tiled;
  tiled.TileWidth = tiled.TileHeight = 16;
  const std::string tiles = withValues(Written(16, 16, tiled), TIFFTAG_TILEWIDTH, TIFFTAG_TILELENGTH, 32768);
  EXPECT_EQ(RefusalOf(tiles, "tiles.tif"),
            Format("Loading bitmap failed (tiles.tif): picture of 32768 x 32768 pixels refused - it inflates beyond "
                   "268435456 bytes, the most for its %d compressed bytes",
                   int64_t(tiles.size())));
}

// The Orientation tag is not applied, as it was not when Qt's reader read TIFF: the picture shows as
// its rows are stored, whether read sample by sample (RGB, with or without alpha) or through libtiff's
// RGBA interface (YCbCr), as ImageMagick shows it.
TEST(PictureTiff, TheOrientationTagIsNotApplied)
{
  TTiffKind rgb, alpha, ycbcr;
  alpha.Alpha = EXTRASAMPLE_ASSOCALPHA;
  ycbcr.Photometric = PHOTOMETRIC_YCBCR;
  for (TTiffKind kind : {rgb, alpha, ycbcr}) {
    SCOPED_TRACE(kind.Photometric == PHOTOMETRIC_YCBCR ? "YCbCr" : kind.Alpha >= 0 ? "alpha" : "RGB");
    const QImage stored = Decode(Written(9, 5, kind), "stored.tif");
    if (kind.Photometric == PHOTOMETRIC_RGB && kind.Alpha < 0) {
      EXPECT_EQ(stored.pixel(7, 3), qRgb(int(Level(7, 3, 0)), int(Level(7, 3, 1)), int(Level(7, 3, 2))));
    }
    for (uint16_t orientation = ORIENTATION_TOPRIGHT; orientation <= ORIENTATION_LEFTBOT; ++orientation) {
      SCOPED_TRACE(orientation);
      kind.Orientation = orientation;
      EXPECT_EQ(qvtest::PixelDifference(Decode(Written(9, 5, kind), "turned.tif"), stored), "");
    }
  }
}

// Of a file of several pages, the first is the picture.
TEST(PictureTiff, TheFirstPageIsThePicture)
{
  const auto second = [](int AX, int AY, int ASample) { return 255 - Level(AX, AY, ASample); };
  const std::string pages = qvtifftest::WrittenTiff(7, 6, TTiffKind(), Level, second);
  const QImage image = Decode(pages, "pages.tif");
  ASSERT_EQ(image.size(), QSize(7, 6));
  EXPECT_EQ(image.pixel(5, 4), qRgb(int(Level(5, 4, 0)), int(Level(5, 4, 1)), int(Level(5, 4, 2))));
  EXPECT_EQ(qvtest::PixelDifference(image, Decode(qvtifftest::WrittenTiff(7, 6, TTiffKind(), Level), "one.tif")), "");
}

// Alpha is the first extra sample, straight unless the file says associated, when the file lists it
// or lists it as of unspecified data, and the fourth sample of RGB when the file lists none; further
// extra samples are passed over, in pixels or in planes; a second sample of grey that the file does
// not list is no alpha.
TEST(PictureTiff, WhichSampleIsAlpha)
{
  struct TCase {
    const char* Name;
    uint16_t Photometric;
    int Alpha;
    uint16_t Extra;
    bool Listed, Planar, HasAlpha;
  };
  const TCase cases[] = {
      {"rgb-unlisted.tif", PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, 0, false, false, true},
      {"rgb-unspecified.tif", PHOTOMETRIC_RGB, EXTRASAMPLE_UNSPECIFIED, 0, true, false, true},
      {"grey-extras.tif", PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA, 2, true, false, true},
      {"grey-extras-planes.tif", PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA, 2, true, true, true},
      {"rgb-extras-planes.tif", PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, 1, true, true, true},
      {"grey-unlisted.tif", PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA, 0, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTiffKind kind;
    kind.Photometric = c.Photometric;
    kind.Alpha = c.Alpha;
    kind.Extra = c.Extra;
    kind.ListExtras = c.Listed;
    kind.Planar = c.Planar;
    const QImage image = Decode(Written(6, 5, kind), c.Name);
    const int colours = c.Photometric == PHOTOMETRIC_RGB ? 3 : 1;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        const auto level = [&](int ASample) { return int(Level(x, y, colours == 1 ? 0 : ASample)); };
        const int alpha = c.HasAlpha ? int(Level(x, y, colours)) : 255;
        ASSERT_EQ(image.pixel(x, y), qRgba(level(0), level(1), level(2), alpha)) << x << ", " << y;
      }
  }
}

// A palette whose 16-bit levels all lie below 256 was written by a program that took them for 8-bit
// ones: it reads as the same palette written right.
TEST(PictureTiff, APaletteOfEightBitLevelsReadsAsSuch)
{
  TTiffKind kind;
  kind.Photometric = PHOTOMETRIC_PALETTE;
  kind.Palette.resize(256 * 3);
  for (size_t i = 0; i < kind.Palette.size(); ++i)
    kind.Palette[i] = uint16_t((i * 73) % 256);
  const auto index = [](int AX, int AY, int) { return uint32_t(AX * 11 + AY * 29) % 256; };
  const QImage eightBits = Decode(Written(8, 8, kind, index), "eight.tif");
  for (uint16_t& level : kind.Palette)
    level = uint16_t(level * 257);
  EXPECT_EQ(qvtest::PixelDifference(eightBits, Decode(Written(8, 8, kind, index), "sixteen.tif")), "");
  const size_t at = index(3, 2, 0);
  EXPECT_EQ(eightBits.pixel(3, 2), qRgb(int(at * 73 % 256), int((256 + at) * 73 % 256), int((512 + at) * 73 % 256)));
}

// libtiff says what it says into the picture's report, never to the terminal: of files it refuses
// and of files it reads in spite of their tags.
TEST(PictureTiff, LibtiffPrintsNothing)
{
  testing::internal::CaptureStderr();
  for (const char* file : {"tif_extra16_nocounts.tif", "tif_extra16_b.tif"})
    EXPECT_NE(RefusalOf(qvtest::PictureFixture(file), file), "");
  TTiffKind kind;
  kind.Compression = COMPRESSION_JPEG;
  kind.Photometric = PHOTOMETRIC_YCBCR;
  std::string tiff = Written(32, 32, kind);
  SetFirstByteCount(tiff, 300);
  EXPECT_NE(RefusalOf(tiff, "short.tif"), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
