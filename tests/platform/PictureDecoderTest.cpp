// The picture decoder: a file whose bytes end before its pixels do is refused as truncated, in every
// format; no pixel of a decoded picture comes from the memory it was made in; alpha is read as the
// file stores it. The files are made here, by Qt's writers, libjpeg, libtiff and ImageMagick, or by
// hand.
#include "platform/PictureDecoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <gif_lib.h>
#include <jpeglib.h>

#include <gtest/gtest.h>

#include "common/BmpFiles.h"
#include "common/PictureFiles.h"
#include "common/TestSupport.h"
#include "platform/Bitmap.h"
#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "TiffWriting.h"

namespace {

// Structure and noise, so that every codec has work to do; alpha from 0 up when asked.
QImage SamplePicture(int AWidth, int AHeight, bool AAlpha = false)
{
  QImage image(AWidth, AHeight, QImage::Format_ARGB32);
  uint32_t state = 4711;
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      state = state * 1664525u + 1013904223u;
      const uint32_t colour = (x / 4 + y / 4) % 2 ? (state >> 8) & 0x00FFFFFFu : 0x00C81E3Cu + uint32_t(x * 5);
      const uint32_t alpha = AAlpha ? uint32_t((x * 7 + y * 3) % 256) : 0xFFu;
      image.setPixel(x, y, colour | alpha << 24);
    }
  return image;
}

std::string Written(const QImage& AImage, const char* AFormat)
{
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(QImageWriter(&buffer, AFormat).write(AImage)) << AFormat;
  return bytes.toStdString();
}

// The picture as ImageMagick writes it with the options given ("-interlace PNG", "GIF:").
std::string ConvertedByMagick(const QImage& AImage, const std::string& AOptions, const std::string& AOutput)
{
  qvtest::TempDir dir;
  const std::string in = dir.file("in.png"), out = dir.file("out");
  std::ofstream(in, std::ios::binary) << Written(AImage, "png");
  const std::string command = "convert '" + in + "' " + AOptions + " '" + AOutput + out + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

QImage DecodedByQt(const std::string& ABytes)
{
  QByteArray bytes(ABytes.data(), qsizetype(ABytes.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  return QImageReader(&buffer).read().convertToFormat(QImage::Format_ARGB32);
}

// ---- JPEG, as libjpeg writes it ----

using TJpegWriting = qvtest::TJpegWriting;

// ---- BMP stored as a run-length stream ----

// Palette colour of an index; index 0 is the colour skipped pixels take.
uint32_t PaletteColour(int AIndex)
{
  return 0xFF000000u | uint32_t(AIndex * 37 % 256) << 16 | uint32_t(AIndex * 91 % 256) << 8 |
         uint32_t(AIndex * 53 % 256);
}

int IndexAt(int AX, int AY, int AColours)
{
  return (AX + AY) % 7 ? (AX / 3 + AY * 5) % AColours : (AX * AY) % AColours;
}

// A BMP of palette indices (RLE8, or RLE4 with AFourBits) whose stream gives every pixel in runs and
// in pixels as they are, row by row from the bottom, and ends in an end-of-bitmap. With ASkipping, the
// stream's second row stops halfway (an end of line) and its fourth starts with a move past five pixels.
std::string RunLengthBmp(int AWidth, int AHeight, bool AFourBits, bool ASkipping = false)
{
  const int colours = AFourBits ? 16 : 200;
  std::string stream;
  const auto put = [&](std::initializer_list<int> ABytes) {
    for (int b : ABytes)
      stream += char(b);
  };
  const auto pair = [&](int AIndex) { return AFourBits ? AIndex << 4 | AIndex : AIndex; };
  for (int row = 0; row < AHeight; ++row) {
    const int y = AHeight - 1 - row;
    const int end = ASkipping && row == 1 ? AWidth / 2 : AWidth;
    for (int x = 0; x < end;) {
      if (ASkipping && row == 3 && x == 0) {
        put({0, 2, 5, 0});
        x += 5;
        continue;
      }
      int run = 1;
      while (x + run < end && run < 255 && IndexAt(x + run, y, colours) == IndexAt(x, y, colours))
        ++run;
      if (run >= 2 || end - x < 3) {
        put({run, pair(IndexAt(x, y, colours))});
        x += run;
        continue;
      }
      const int count = std::min(end - x, 5 + x % 4);
      put({0, count});
      std::string data;
      for (int i = 0; i < count; ++i) {
        const int index = IndexAt(x + i, y, colours);
        if (!AFourBits)
          data += char(index);
        else if (i % 2 == 0)
          data += char(index << 4);
        else
          data.back() = char(data.back() | index);
      }
      if (data.size() % 2)
        data += '\0';
      stream += data;
      x += count;
    }
    put({0, row == AHeight - 1 ? 1 : 0});
  }
  std::string bmp = "BM";
  const auto put32 = [&](uint32_t AValue) {
    char bytes[4];
    StoreLE(bytes, AValue);
    bmp.append(bytes, 4);
  };
  const auto put16 = [&](uint16_t AValue) {
    char bytes[2];
    StoreLE(bytes, AValue);
    bmp.append(bytes, 2);
  };
  const uint32_t offset = 14 + 40 + uint32_t(colours) * 4;
  put32(offset + uint32_t(stream.size()));
  put32(0);
  put32(offset);
  put32(40);
  put32(uint32_t(AWidth));
  put32(uint32_t(AHeight));
  put16(1);
  put16(AFourBits ? 4 : 8);
  put32(AFourBits ? 2 : 1);
  put32(uint32_t(stream.size()));
  put32(2835);
  put32(2835);
  put32(uint32_t(colours));
  put32(0);
  for (int i = 0; i < colours; ++i)
    put32(PaletteColour(i) & 0x00FFFFFFu);
  return bmp + stream;
}

QImage RunLengthPixels(int AWidth, int AHeight, bool AFourBits)
{
  QImage image(AWidth, AHeight, QImage::Format_ARGB32);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x)
      image.setPixel(x, y, PaletteColour(IndexAt(x, y, AFourBits ? 16 : 200)));
  return image;
}

// ---- BMP of other kinds ----

// ImageMagick's writer scales each channel down to its bits and drops the fraction: given the least
// 8-bit value of each level's range, it stores the level whatever it does with fractions.
QImage LeastOfLevels(const QImage& AQuantised, const std::array<int, 3>& ABits)
{
  QImage picture = AQuantised;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb pixel = picture.pixel(x, y);
      std::array<int, 3> channels{qRed(pixel), qGreen(pixel), qBlue(pixel)};
      for (size_t c = 0; c < 3; ++c) {
        const int largest = (1 << ABits[c]) - 1, level = (channels[c] * largest * 2 + 255) / 510;
        channels[c] = (level * 255 + largest - 1) / largest;
      }
      picture.setPixel(x, y, qRgba(channels[0], channels[1], channels[2], qAlpha(pixel)));
    }
  return picture;
}

// A picture of palette indices (IndexAt) and AColours colours (PaletteColour), as Qt's writer takes
// it: in one bit a pixel for two colours, else in a byte.
QImage IndexedPicture(int AWidth, int AHeight, int AColours)
{
  QImage image(AWidth, AHeight, AColours == 2 ? QImage::Format_Mono : QImage::Format_Indexed8);
  QList<QRgb> colours;
  for (int i = 0; i < AColours; ++i)
    colours.push_back(PaletteColour(i));
  image.setColorTable(colours);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x)
      image.setPixel(x, y, uint(IndexAt(x, y, AColours)));
  return image;
}

// ---- GIF, as giflib writes it ----

// An image of a GIF: where it lies on the screen, its local table when it has one (else the global
// table colours it), its transparent index (-1 for none) and its indices, row by row from the top.
struct TGifFrame {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool Interlaced = false;
  std::vector<QRgb> LocalTable;
  int Transparent = -1;
  std::vector<uint8_t> Indices;
};

// A GIF of the frames, written by giflib (LZW codes as a writer makes them, sub-blocks of 255 bytes).
// AFirstEnd, when given, takes how many bytes the file holds up to the end of its first image.
std::string Gif(int AWidth, int AHeight, const std::vector<QRgb>& AGlobal, int ABackground,
                const std::vector<TGifFrame>& AFrames, size_t* AFirstEnd = nullptr)
{
  const auto table = [](const std::vector<QRgb>& AColours) {
    std::vector<GifColorType> colours;
    for (const QRgb c : AColours)
      colours.push_back({uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c))});
    return colours.empty() ? nullptr : GifMakeMapObject(int(colours.size()), colours.data());
  };
  std::string bytes;
  const auto write = [](GifFileType* AFile, const GifByteType* AData, int ACount) {
    static_cast<std::string*>(AFile->UserData)->append(reinterpret_cast<const char*>(AData), size_t(ACount));
    return ACount;
  };
  int error = 0;
  GifFileType* file = EGifOpen(&bytes, write, &error);
  EXPECT_NE(file, nullptr);
  EGifSetGifVersion(file, true);
  ColorMapObject* global = table(AGlobal);
  EXPECT_EQ(EGifPutScreenDesc(file, AWidth, AHeight, 8, ABackground, global), GIF_OK);
  GifFreeMapObject(global);
  if (AFrames.size() > 1) { // loop for ever
    EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(file, 11, "NETSCAPE2.0");
    EGifPutExtensionBlock(file, 3, "\x01\x00\x00");
    EGifPutExtensionTrailer(file);
  }
  for (const TGifFrame& frame : AFrames) {
    if (frame.Transparent >= 0 || AFrames.size() > 1) {
      const GifByteType control[4] = {uint8_t(frame.Transparent >= 0 ? 1 : 0), 10, 0,
                                      uint8_t(std::max(frame.Transparent, 0))};
      EXPECT_EQ(EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, 4, control), GIF_OK);
    }
    ColorMapObject* local = table(frame.LocalTable);
    EXPECT_EQ(EGifPutImageDesc(file, frame.Left, frame.Top, frame.Width, frame.Height, frame.Interlaced, local), GIF_OK);
    GifFreeMapObject(local);
    std::vector<int> rows;
    for (const auto& [first, step] : frame.Interlaced ? std::vector<std::pair<int, int>>{{0, 8}, {4, 8}, {2, 4}, {1, 2}}
                                                      : std::vector<std::pair<int, int>>{{0, 1}})
      for (int y = first; y < frame.Height; y += step)
        rows.push_back(y);
    for (const int y : rows) {
      std::vector<GifPixelType> line(frame.Indices.begin() + y * frame.Width, frame.Indices.begin() + (y + 1) * frame.Width);
      EXPECT_EQ(EGifPutLine(file, line.data(), frame.Width), GIF_OK);
    }
    // giflib writes an image's last sub-block and its terminator with its last line.
    if (AFirstEnd && &frame == &AFrames.front())
      *AFirstEnd = bytes.size();
  }
  EXPECT_EQ(EGifCloseFile(file, &error), GIF_OK);
  return bytes;
}

TGifFrame GifFrame(int ALeft, int ATop, int AWidth, int AHeight, int AColours)
{
  TGifFrame frame{ALeft, ATop, AWidth, AHeight, false, {}, -1, {}};
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x)
      frame.Indices.push_back(uint8_t(IndexAt(x, y, AColours)));
  return frame;
}

std::vector<QRgb> GifTable(int AColours, int AShift = 0)
{
  std::vector<QRgb> table;
  for (int i = 0; i < AColours; ++i)
    table.push_back(PaletteColour(i + AShift));
  return table;
}

// The picture a frame gives on a screen of AWidth x AHeight, AAround where it is not; its
// transparent index has alpha 0.
QImage GifPixels(int AWidth, int AHeight, QRgb AAround, const TGifFrame& AFrame, const std::vector<QRgb>& ATable)
{
  QImage image(AWidth, AHeight, QImage::Format_ARGB32);
  image.fill(AAround);
  for (int y = 0; y < AFrame.Height; ++y)
    for (int x = 0; x < AFrame.Width; ++x) {
      const int index = AFrame.Indices[size_t(y * AFrame.Width + x)];
      const QRgb colour = ATable[size_t(index)];
      image.setPixel(AFrame.Left + x, AFrame.Top + y, index == AFrame.Transparent ? colour & 0x00FFFFFFu : colour);
    }
  return image;
}

// ---- TIFF, by hand ----

enum class TAlpha { None, Associated = 1, Straight = 2 };

// An uncompressed TIFF of one strip after its header: the samples of each pixel (grey or R, G, B, then
// alpha when there is one) as given. ACompression other than 1 names a scheme the samples are not in.
std::string Tiff(int AWidth, int AHeight, int AColours, TAlpha AAlpha, const std::string& ASamples,
                 uint16_t ACompression = 1)
{
  const uint16_t samples = uint16_t(AColours + (AAlpha == TAlpha::None ? 0 : 1));
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count, Value;
  };
  constexpr uint16_t Short = 3, Long = 4;
  std::vector<TEntry> entries = {
      {256, Long, 1, uint32_t(AWidth)},
      {257, Long, 1, uint32_t(AHeight)},
      {258, Short, samples, 0}, // bits per sample: placed after the directory
      {259, Short, 1, ACompression},
      {262, Short, 1, AColours == 3 ? 2u : 1u},
      {273, Long, 1, 0}, // where the strip starts: after the bits per sample
      {277, Short, 1, samples},
      {278, Long, 1, uint32_t(AHeight)},
      {279, Long, 1, uint32_t(ASamples.size())},
  };
  if (AAlpha != TAlpha::None)
    entries.push_back({338, Short, 1, uint32_t(AAlpha)});
  const uint32_t bitsAt = 8 + 2 + uint32_t(entries.size()) * 12 + 4;
  const uint32_t stripAt = bitsAt + samples * 2u;
  entries[2].Value = samples <= 2 ? 8u | (samples == 2 ? 8u << 16 : 0u) : bitsAt;
  entries[5].Value = stripAt;
  std::string tiff("II*\0\x08\0\0\0", 8);
  const auto put = [&](uint32_t AValue, int ABytes) {
    for (int i = 0; i < ABytes; ++i)
      tiff += char(AValue >> (8 * i));
  };
  put(uint32_t(entries.size()), 2);
  for (const TEntry& entry : entries) {
    put(entry.Tag, 2);
    put(entry.Type, 2);
    put(entry.Count, 4);
    put(entry.Value, 4);
  }
  put(0, 4); // no further directory
  for (uint16_t i = 0; i < samples; ++i)
    put(8, 2);
  return tiff + ASamples;
}

// The samples of a picture of straight alpha, R, G, B (or grey), A, with colour where alpha is 0 and
// in every step of little alpha.
std::string StraightSamples(const QImage& AImage, int AColours)
{
  std::string samples;
  for (int y = 0; y < AImage.height(); ++y)
    for (int x = 0; x < AImage.width(); ++x) {
      const QRgb pixel = AImage.pixel(x, y);
      if (AColours == 3)
        samples += {char(qRed(pixel)), char(qGreen(pixel)), char(qBlue(pixel))};
      else
        samples += char(qGreen(pixel));
      samples += char(qAlpha(pixel));
    }
  return samples;
}

QImage GreyPicture(const QImage& AImage)
{
  QImage grey = AImage;
  for (int y = 0; y < grey.height(); ++y)
    for (int x = 0; x < grey.width(); ++x) {
      const QRgb pixel = grey.pixel(x, y);
      grey.setPixel(x, y, qRgba(qGreen(pixel), qGreen(pixel), qGreen(pixel), qAlpha(pixel)));
    }
  return grey;
}

// ---- TIFF of every kind, written with libtiff ----

using qvtifftest::TTiffKind;

// A level of 8 bits as a sample of 16 that rounds back to it, half a step below or above: a reader
// that took the high byte would read one level less for half of them.
uint32_t Wide(int ALevel, int AX, int AY)
{
  return uint32_t(std::clamp(ALevel * 257 + ((AX + AY) % 2 ? 128 : -128), 0, 65535));
}

// R, G, B, then alpha, of a pixel.
int Channel(QRgb APixel, int AChannel)
{
  return AChannel == 0 ? qRed(APixel) : AChannel == 1 ? qGreen(APixel) : AChannel == 2 ? qBlue(APixel) : qAlpha(APixel);
}

// The picture in pixels of the same size, each made by AMake from the pixel at its place.
QImage Remade(const QImage& AImage, const std::function<QRgb(int, int)>& AMake)
{
  QImage image(AImage.size(), QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, AMake(x, y));
  return image;
}

// A picture's colour samples (grey: its green) as 8 or 16 bits, then its alpha when the kind has it,
// then 0 for any further sample. AAssociated: the colours multiplied by alpha, at their bits.
qvtifftest::TSampleOf SamplesOf(const QImage& AImage, const TTiffKind& AKind)
{
  const int colours = qvtifftest::TiffColours(AKind.Photometric);
  return [&AImage, AKind, colours](int AX, int AY, int ASample) -> uint32_t {
    const QRgb pixel = AImage.pixel(AX, AY);
    if (ASample > colours || (ASample == colours && AKind.Alpha < 0))
      return 0;
    const int channel = ASample == colours ? 3 : colours == 1 ? 1 : ASample;
    const uint32_t level = uint32_t(Channel(pixel, channel));
    const uint32_t sample = AKind.Bits == 16 ? Wide(int(level), AX, AY) : level;
    if (ASample == colours || AKind.Alpha != EXTRASAMPLE_ASSOCALPHA)
      return sample;
    const uint32_t alpha = AKind.Bits == 16 ? Wide(qAlpha(pixel), AX, AY) : uint32_t(qAlpha(pixel));
    const uint32_t top = AKind.Bits == 16 ? 65535 : 255;
    uint32_t associated = (sample * alpha + top / 2) / top;
    // A colour that divides back to a half, or within a hair of one, is moved off it: which way a
    // half rounds is the business of the findings' test (PictureTiffTest).
    while (associated > 0 && std::abs(std::fmod(associated * 255.0 / alpha, 1.0) - 0.5) < 0.01)
      --associated;
    return associated;
  };
}

// What a picture of associated alpha, as SamplesOf stores it, reads as: each colour divided by
// alpha, rounded, at most 255; 0 where alpha is 0.
QImage Unassociated(const QImage& AImage, int AColours, uint16_t ABits)
{
  TTiffKind kind;
  kind.Photometric = AColours == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
  kind.Bits = ABits;
  kind.Alpha = EXTRASAMPLE_ASSOCALPHA;
  const qvtifftest::TSampleOf samples = SamplesOf(AImage, kind);
  const uint32_t top = ABits == 16 ? 65535 : 255;
  return Remade(AImage, [&](int AX, int AY) {
    const uint32_t alpha = samples(AX, AY, AColours);
    std::array<int, 3> colour{};
    for (int c = 0; c < 3; ++c) {
      const uint64_t sample = samples(AX, AY, AColours == 1 ? 0 : c);
      if (alpha > 0)
        colour[size_t(c)] = int(std::min<uint64_t>(255, (sample * 255 * 2 + alpha) / (2 * uint64_t(alpha))));
    }
    return qRgba(colour[0], colour[1], colour[2], int((alpha * 255 + top / 2) / top));
  });
}

// A float's bits, or (AHalf) those of the nearest half-precision float, for a level of 0 to 255.
uint32_t FloatBits(int ALevel, bool AHalf)
{
  const float value = float(ALevel) / 255.0f;
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  if (!AHalf || ALevel == 0)
    return AHalf ? 0 : bits;
  int exponent = 0;
  const float mantissa = std::frexp(value, &exponent); // value = mantissa * 2^exponent, mantissa in [0.5, 1)
  uint32_t fraction = uint32_t(std::lround((mantissa * 2 - 1) * 1024));
  exponent += 14;
  if (fraction == 1024) {
    fraction = 0;
    ++exponent;
  }
  return uint32_t(exponent) << 10 | fraction;
}

// The rows of the table for TIFF files written with libtiff: every kind the decoder reads, each laid
// out with its tags first, so that its prefixes are cut in its samples.
void AddTiffFiles(const QImage& AOpaque, const QImage& AAlpha,
                  const std::function<void(std::string, std::string, std::string, size_t, QImage, int)>& AAdd)
{
  const int w = AOpaque.width(), h = AOpaque.height();
  const auto written = [&](const TTiffKind& AKind, const qvtifftest::TSampleOf& ASamples) {
    return qvtifftest::DirectoryFirst(qvtifftest::WrittenTiff(w, h, AKind, ASamples));
  };
  const auto file = [&](const TTiffKind& AKind, const QImage& ASource) {
    return written(AKind, SamplesOf(ASource, AKind));
  };
  const auto add = [&](const std::string& AName, const std::string& ABytes, const QImage& AExpected) {
    AAdd(AName, "TIFF", ABytes, 0, AExpected, 0);
  };
  // Grey of 1, 2, 4, 8 and 16 bits, from black or from white, in each compression of its kind.
  const auto greyOf = [&](int AShift, bool AWhite) {
    return [=](int AX, int AY, int) -> uint32_t {
      const uint32_t level = uint32_t(qGreen(AOpaque.pixel(AX, AY))) >> AShift;
      return AWhite ? (255u >> AShift) - level : level;
    };
  };
  const auto greyRead = [&](int AShift) {
    return Remade(AOpaque, [&](int AX, int AY) {
      const int level = (qGreen(AOpaque.pixel(AX, AY)) >> AShift) * 255 / (255 >> AShift);
      return qRgb(level, level, level);
    });
  };
  for (const auto& [name, bits, white, compression] : std::vector<std::tuple<std::string, int, bool, uint16_t>>{
           {"grey1.tif", 1, false, COMPRESSION_NONE},
           {"fax4.tif", 1, true, COMPRESSION_CCITTFAX4},
           {"fax3.tif", 1, true, COMPRESSION_CCITTFAX3},
           {"fax-runs.tif", 1, true, COMPRESSION_CCITTRLE},
           {"grey2-white.tif", 2, true, COMPRESSION_LZW},
           {"grey4.tif", 4, false, COMPRESSION_PACKBITS},
           {"grey8-white.tif", 8, true, COMPRESSION_ADOBE_DEFLATE}}) {
    TTiffKind kind;
    kind.Photometric = white ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    kind.Bits = uint16_t(bits);
    kind.Compression = compression;
    kind.RowsPerStrip = 5;
    add(name, written(kind, greyOf(8 - bits, white)), greyRead(8 - bits));
  }
  const QImage grey = GreyPicture(AOpaque), greyAlpha = GreyPicture(AAlpha);
  TTiffKind kind;
  kind.Photometric = PHOTOMETRIC_MINISBLACK;
  kind.Bits = 16;
  kind.Compression = COMPRESSION_ADOBE_DEFLATE;
  kind.Predictor = PREDICTOR_HORIZONTAL;
  add("grey16.tif", file(kind, AOpaque), grey);
  kind.Predictor = 0;
  kind.Compression = COMPRESSION_NONE;
  kind.Alpha = EXTRASAMPLE_UNASSALPHA;
  add("grey-alpha16.tif", file(kind, AAlpha), greyAlpha);
  kind.Alpha = EXTRASAMPLE_ASSOCALPHA;
  add("grey-alpha16-associated.tif", file(kind, AAlpha), Unassociated(AAlpha, 1, 16));
  kind.Bits = 8;
  add("grey-alpha8-associated.tif", file(kind, AAlpha), Unassociated(AAlpha, 1, 8));
  // RGB of 16 bits, with straight or associated alpha, in strips, in planes, big-endian.
  kind = TTiffKind();
  kind.Bits = 16;
  kind.Compression = COMPRESSION_LZW;
  kind.Predictor = PREDICTOR_HORIZONTAL;
  kind.RowsPerStrip = 4;
  add("rgb16.tif", file(kind, AOpaque), AOpaque);
  kind.Predictor = 0;
  kind.Compression = COMPRESSION_NONE;
  kind.Alpha = EXTRASAMPLE_UNASSALPHA;
  add("rgba16.tif", file(kind, AAlpha), AAlpha);
  kind.Alpha = EXTRASAMPLE_ASSOCALPHA;
  add("rgba16-associated.tif", file(kind, AAlpha), Unassociated(AAlpha, 3, 16));
  kind.Alpha = EXTRASAMPLE_UNASSALPHA;
  kind.Planar = true;
  kind.RowsPerStrip = 5;
  kind.Compression = COMPRESSION_ADOBE_DEFLATE;
  add("planes16.tif", file(kind, AAlpha), AAlpha);
  kind = TTiffKind();
  kind.Bits = 16;
  kind.BigEndian = true;
  add("big-endian16.tif", file(kind, AOpaque), AOpaque);
  // Palettes of 1, 2, 4 and 8 bits, their levels of 16 bits rounded to 8.
  for (const int bits : {1, 2, 4, 8}) {
    kind = TTiffKind();
    kind.Photometric = PHOTOMETRIC_PALETTE;
    kind.Bits = uint16_t(bits);
    kind.Compression = bits == 4 ? COMPRESSION_LZW : COMPRESSION_NONE;
    const int colours = 1 << bits;
    kind.Palette.resize(size_t(colours) * 3);
    for (int i = 0; i < colours; ++i)
      for (int c = 0; c < 3; ++c)
        kind.Palette[size_t(c * colours + i)] = uint16_t(Wide(PaletteColour(i) >> (16 - 8 * c) & 0xFF, i, c));
    const auto index = [colours](int AX, int AY) { return (AX * 3 + AY * 5) % colours; };
    const auto indices = [&](int AX, int AY, int) { return uint32_t(index(AX, AY)); };
    add(Format("palette%d.tif", int64_t(bits)), written(kind, indices),
        Remade(AOpaque, [&](int AX, int AY) { return PaletteColour(index(AX, AY)); }));
  }
  // RGB of 8 bits in strips of several rows, the last one short, and in tiles, those at the right and
  // bottom edges reaching past the picture; uncompressed, LZW and deflate, with and without the
  // predictor; and BigTIFF, of either byte order.
  for (const auto& [name, compression, predictor, rows, tiles, bigTiff, motorola] :
       std::vector<std::tuple<std::string, uint16_t, uint16_t, uint32_t, uint32_t, bool, bool>>{
           {"rgb8-strips.tif", COMPRESSION_NONE, 0, 5, 0, false, false},
           {"rgb8-lzw.tif", COMPRESSION_LZW, 0, 4, 0, false, false},
           {"rgb8-lzw-predictor.tif", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 6, 0, false, false},
           {"rgb8-deflate-predictor.tif", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 7, 0, false, false},
           {"rgb8-tiles.tif", COMPRESSION_NONE, 0, 0, 16, false, false},
           {"rgb8-deflate-tiles.tif", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 0, 16, false, false},
           {"bigtiff.tif", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 6, 0, true, false},
           {"bigtiff-tiles-motorola.tif", COMPRESSION_LZW, 0, 0, 16, true, true}}) {
    kind = TTiffKind();
    kind.Compression = compression;
    kind.Predictor = predictor;
    kind.RowsPerStrip = rows;
    kind.TileWidth = kind.TileHeight = tiles;
    kind.BigTiff = bigTiff;
    kind.BigEndian = motorola;
    add(name, file(kind, AOpaque), AOpaque);
  }
  kind = TTiffKind();
  kind.Alpha = EXTRASAMPLE_UNASSALPHA;
  kind.Compression = COMPRESSION_ADOBE_DEFLATE;
  kind.RowsPerStrip = 4;
  kind.BigTiff = true;
  add("bigtiff-alpha.tif", file(kind, AAlpha), AAlpha);
  // Tiles: larger than the picture; in planes.
  kind = TTiffKind();
  kind.TileWidth = kind.TileHeight = 32;
  add("large-tiles.tif", file(kind, AOpaque), AOpaque);
  kind.TileWidth = kind.TileHeight = 16;
  kind.Planar = true;
  kind.Alpha = EXTRASAMPLE_UNASSALPHA;
  kind.Compression = COMPRESSION_LZW;
  add("tiled-planes.tif", file(kind, AAlpha), AAlpha);
  // The other compressions libtiff has for 8-bit samples.
  for (const auto& [name, compression] : std::vector<std::pair<std::string, uint16_t>>{
           {"packbits.tif", COMPRESSION_PACKBITS},
           {"zstd.tif", COMPRESSION_ZSTD},
           {"lzma.tif", COMPRESSION_LZMA},
           {"webp.tif", COMPRESSION_WEBP}}) {
    // WebP keeps no colour where alpha is 0, even lossless: its picture is opaque.
    const bool webp = compression == COMPRESSION_WEBP;
    kind = TTiffKind();
    kind.Alpha = webp ? -1 : EXTRASAMPLE_UNASSALPHA;
    kind.Compression = compression;
    kind.RowsPerStrip = 3;
    add(name, file(kind, webp ? AOpaque : AAlpha), webp ? AOpaque : AAlpha);
  }
  // CMYK with alpha: cyan, magenta and yellow the colours' complements, black in steps across.
  kind = TTiffKind();
  kind.Photometric = PHOTOMETRIC_SEPARATED;
  kind.Alpha = EXTRASAMPLE_UNASSALPHA;
  const auto black = [](int AX) { return (AX * 9) % 128; };
  const auto inks = [&](int AX, int AY, int ASample) -> uint32_t {
    const QRgb pixel = AAlpha.pixel(AX, AY);
    return ASample == 3   ? uint32_t(black(AX))
           : ASample == 4 ? uint32_t(qAlpha(pixel))
                          : 255u - uint32_t(Channel(pixel, ASample));
  };
  const QImage inksRead = Remade(AAlpha, [&](int AX, int AY) {
    const QRgb pixel = AAlpha.pixel(AX, AY);
    const auto light = [&](int ALevel) { return (ALevel * (255 - black(AX)) * 2 + 255) / 510; };
    return qRgba(light(qRed(pixel)), light(qGreen(pixel)), light(qBlue(pixel)), qAlpha(pixel));
  });
  add("cmyk.tif", written(kind, inks), inksRead);
  // Floats of 32 bits (with their own predictor) and 16, 0 to 1.
  for (const bool half : {false, true}) {
    kind = TTiffKind();
    kind.Format = SAMPLEFORMAT_IEEEFP;
    kind.Bits = half ? 16 : 32;
    kind.Alpha = half ? EXTRASAMPLE_UNASSALPHA : -1;
    kind.Compression = half ? COMPRESSION_NONE : COMPRESSION_ADOBE_DEFLATE;
    kind.Predictor = half ? 0 : PREDICTOR_FLOATINGPOINT;
    const QImage& source = half ? AAlpha : AOpaque;
    const auto floats = [&](int AX, int AY, int ASample) {
      return FloatBits(Channel(source.pixel(AX, AY), ASample), half);
    };
    add(half ? "half-alpha.tif" : "float.tif", written(kind, floats), source);
  }
  // JPEG, of RGB and of YCbCr (tiled and in strips), and YCbCr through libtiff's RGBA interface: the
  // pixels libtiff gives Qt's reader.
  for (const auto& [name, photometric, compression, tiles] :
       std::vector<std::tuple<std::string, uint16_t, uint16_t, uint32_t>>{
           {"jpeg.tif", PHOTOMETRIC_RGB, COMPRESSION_JPEG, 0},
           {"ycbcr-jpeg.tif", PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 16},
           {"ycbcr-jpeg-strips.tif", PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 0},
           {"ycbcr.tif", PHOTOMETRIC_YCBCR, COMPRESSION_NONE, 16}}) {
    kind = TTiffKind();
    kind.Photometric = photometric;
    kind.Compression = compression;
    kind.TileWidth = kind.TileHeight = tiles;
    kind.RowsPerStrip = 16;
    const std::string bytes = file(kind, AOpaque);
    // Qt's reader reads no uncompressed tile of a size other than a multiple of 1 KiB: the same
    // picture in strips gives the pixels.
    kind.TileWidth = kind.TileHeight = compression == COMPRESSION_NONE ? 0 : tiles;
    add(name, bytes, DecodedByQt(file(kind, AOpaque)));
  }
  // CIE L*a*b* of 16 bits, relative to D65: the picture.
  kind = TTiffKind();
  kind.Photometric = PHOTOMETRIC_CIELAB;
  kind.Bits = 16;
  kind.WhitePoint = qvtifftest::D65;
  kind.RowsPerStrip = 16;
  add("lab.tif", written(kind, [&](int AX, int AY, int ASample) {
        return qvtifftest::LabSample(qvtifftest::LabOfSrgb(AOpaque.pixel(AX, AY)), ASample, 16);
      }),
      AOpaque);
}

// ---- the table ----

struct TPictureFile {
  std::string Name;      // as messages name it; its extension names the format
  std::string Kind;      // as messages name the format
  std::string Bytes;
  // How many of the last bytes a file may lack and still decode: its end marker; of a GIF, its trailer
  // and its first image's block terminator, or everything after its first image.
  size_t Trailer = 0;
  QImage Expected;       // the pixels
  int Tolerance = 0;     // in levels of each channel
};

const std::vector<TPictureFile>& PictureFiles()
{
  static const std::vector<TPictureFile> files = [] {
    const int w = 23, h = 17;
    const QImage opaque = SamplePicture(w, h), alpha = SamplePicture(w, h, true);
    std::vector<TPictureFile> table;
    const auto add = [&](std::string AName, std::string AKind, std::string ABytes, size_t ATrailer, QImage AExpected,
                         int ATolerance = 0) {
      table.push_back({std::move(AName), std::move(AKind), std::move(ABytes), ATrailer,
                       AExpected.convertToFormat(QImage::Format_ARGB32), ATolerance});
    };
    // A PNG may lack its IEND chunk (12 bytes) once every row has come. (ImageMagick's text chunks
    // after the pixels are left out here: a file cut between two chunks after the pixels gives the
    // whole picture as well, PngEdges.)
    add("rgba.png", "PNG", Written(alpha, "png"), 12, alpha);
    add("interlaced.png", "PNG",
        ConvertedByMagick(alpha, "-interlace PNG -define png:exclude-chunks=date,time", "PNG32:"), 12, alpha);
    // BMP of every depth and header kind. Qt's writer: 24 bits, and palettes of 1, 4 and 8 bits
    // (of 2, 12 and 200 colours) after a 40-byte header.
    add("rgb.bmp", "BMP", Written(opaque, "bmp"), 0, opaque);
    for (const int colours : {2, 12, 200}) {
      const QImage indexed = IndexedPicture(w, h, colours);
      add(Format("palette%d.bmp", int64_t(colours)), "BMP", Written(indexed, "bmp"), 0, indexed);
    }
    // Each run-length stream lacking its end-of-bitmap still gives every pixel.
    add("rle8.bmp", "BMP", RunLengthBmp(w, h, false), 2, RunLengthPixels(w, h, false));
    add("rle4.bmp", "BMP", RunLengthBmp(w, h, true), 2, RunLengthPixels(w, h, true));
    // ImageMagick's writer: RLE8, the 12-byte header (24 bits, and a palette of B, G, R), the
    // 124-byte header with bit fields (16 bits as 5-6-5 and 4-4-4-4 with alpha; 32 bits with alpha).
    // Channels of fewer than 8 bits are given at their own levels, each full channel read as 255.
    const QImage indexed = IndexedPicture(w, h, 200).convertToFormat(QImage::Format_ARGB32);
    // Its rows hold as many pixels as their four-byte width does, the last a padding one: the stream
    // may lack that, its end of line and its end-of-bitmap.
    add("magick-rle8.bmp", "BMP", ConvertedByMagick(indexed, "-alpha off -type Palette", "BMP3:"), 6, indexed);
    add("core.bmp", "BMP", ConvertedByMagick(opaque, "-alpha off", "BMP2:"), 0, opaque);
    add("core-palette.bmp", "BMP", ConvertedByMagick(indexed, "-alpha off -type Palette", "BMP2:"), 0, indexed);
    const QImage rgb565 = qvtest::QuantisedPicture(opaque, {5, 6, 5, 0});
    add("565.bmp", "BMP",
        ConvertedByMagick(LeastOfLevels(rgb565, {5, 6, 5}), "-alpha off -define bmp:subtype=RGB565", "BMP:"), 0,
        rgb565);
    const QImage argb4444 = qvtest::QuantisedPicture(alpha, {4, 4, 4, 4});
    add("4444.bmp", "BMP", ConvertedByMagick(argb4444, "-define bmp:subtype=ARGB4444", "BMP:"), 0, argb4444);
    add("argb.bmp", "BMP", ConvertedByMagick(alpha, "", "BMP:"), 0, alpha);
    // By hand: 16 bits with no masks (5-5-5), 32 with none (its fourth byte is not alpha), the
    // 108-byte header, the 52- and 56-byte ones with their masks, a 40-byte one followed by four
    // masks (alpha bit fields), and rows stored from the top.
    const QImage rgb555 = qvtest::QuantisedPicture(opaque, {5, 5, 5, 0});
    const auto bmp = [&](uint32_t AHeaderSize, uint16_t ADepth, uint32_t ACompression, std::array<uint32_t, 4> AMasks,
                         const std::string& APixels, bool ATopDown = false) {
      qvtest::TBmpHeader header{.Size = AHeaderSize, .Width = w, .Height = ATopDown ? -h : h, .Depth = ADepth,
                                .Compression = ACompression, .Masks = AMasks};
      return qvtest::BmpFile(header, APixels);
    };
    add("555.bmp", "BMP", bmp(40, 16, 0, {}, qvtest::BmpMaskedPixels(rgb555, 16, {0x7C00, 0x3E0, 0x1F, 0})), 0, rgb555);
    const std::array<uint32_t, 4> argb32{0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
    const std::string xrgb = qvtest::BmpMaskedPixels(opaque, 32, {0xFF0000, 0xFF00, 0xFF, 0}, false, 7);
    add("xrgb.bmp", "BMP", bmp(40, 32, 0, {}, xrgb), 0, opaque);
    const std::array<uint32_t, 4> argb1555{0x7C00, 0x3E0, 0x1F, 0x8000};
    const QImage rgba5551 = qvtest::QuantisedPicture(alpha, {5, 5, 5, 1});
    add("v4.bmp", "BMP", bmp(108, 16, 3, argb1555, qvtest::BmpMaskedPixels(rgba5551, 16, argb1555)), 0, rgba5551);
    const std::array<uint32_t, 4> masks565{0xF800, 0x7E0, 0x1F, 0};
    add("v2.bmp", "BMP", bmp(52, 16, 3, masks565, qvtest::BmpMaskedPixels(rgb565, 16, masks565)), 0, rgb565);
    add("v3.bmp", "BMP", bmp(56, 32, 3, argb32, qvtest::BmpMaskedPixels(alpha, 32, argb32)), 0, alpha);
    add("alpha-bit-fields.bmp", "BMP", bmp(40, 16, 6, argb1555, qvtest::BmpMaskedPixels(rgba5551, 16, argb1555)), 0,
        rgba5551);
    add("top-down.bmp", "BMP", bmp(40, 24, 0, {}, qvtest::BmpTrueColourPixels(opaque, true), true), 0, opaque);
    // Found: palettes given by the pixel offset (after OS/2's 12-byte header; after a 40-byte one
    // that states none), and OS/2 2.x's 64-byte header, of 8 and 24 bits.
    for (const auto& [name, reference] : std::vector<std::pair<std::string, std::string>>{
             {"bmp_os2_palette5.bmp", "bmp_os2_palette5.pil.png"},
             {"bmp_palette16_clrused0.bmp", "bmp_palette16_clrused0.pil.png"},
             {"bmp_os2v2_24.bmp", "bmp_os2v2_24.pil.png"},
             {"bmp_os2v2_8.bmp", "bmp_os2v2_8.expected.png"}}) {
      const std::string png = qvtest::PictureFixture(reference);
      add(name, "BMP", qvtest::PictureFixture(name), 0, DecodedByQt(png));
    }
    // A GIF may lack its trailer byte and its first image's block terminator: once the image's data
    // have given every pixel, nothing more is read. The picture is the logical screen.
    const std::string gif = ConvertedByMagick(opaque, "-colors 64", "GIF:");
    add("palette.gif", "GIF", gif, 2, DecodedByQt(gif));
    const std::vector<QRgb> gifTable = GifTable(64);
    const TGifFrame plain = GifFrame(0, 0, w, h, 64);
    add("plain.gif", "GIF", Gif(w, h, gifTable, 0, {plain}), 2, GifPixels(w, h, 0, plain, gifTable));
    TGifFrame interlaced = plain;
    interlaced.Interlaced = true;
    add("interlaced.gif", "GIF", Gif(w, h, gifTable, 0, {interlaced}), 2, GifPixels(w, h, 0, interlaced, gifTable));
    TGifFrame transparent = plain;
    transparent.Transparent = 5;
    add("transparent.gif", "GIF", Gif(w, h, gifTable, 0, {transparent}), 2, GifPixels(w, h, 0, transparent, gifTable));
    TGifFrame local = plain;
    local.LocalTable = GifTable(64, 100);
    add("local-table.gif", "GIF", Gif(w, h, GifTable(4), 0, {local}), 2, GifPixels(w, h, 0, local, local.LocalTable));
    // The first frame is the picture: a file cut anywhere after it decodes.
    TGifFrame second = GifFrame(3, 2, 11, 7, 64), third = GifFrame(0, 0, w, h, 16);
    second.Transparent = 0;
    size_t firstEnd = 0;
    const std::string animated = Gif(w, h, gifTable, 0, {plain, second, third}, &firstEnd);
    add("animated.gif", "GIF", animated, animated.size() - firstEnd + 1, GifPixels(w, h, 0, plain, gifTable));
    // Around an image smaller than the screen: the screen's background colour.
    const TGifFrame small = GifFrame(5, 4, 15, 9, 64);
    add("small.gif", "GIF", Gif(w, h, gifTable, 7, {small}), 2, GifPixels(w, h, gifTable[7], small, gifTable));
    // JPEG pictures give the pixels Qt's reader gives; each may lack its end marker, but the
    // arithmetic decoder cannot tell a cut in its data from the end (a cut arithmetic-coded scan is
    // the whole scan of another picture: PictureJpegTest).
    for (const auto& [name, writing] : std::vector<std::pair<std::string, TJpegWriting>>{
             {"baseline.jpg", {}},
             {"progressive.jpg", {.Progressive = true}},
             {"progressive444.jpg", {.Progressive = true, .FullChroma = true}},
             {"restarts.jpg", {.RestartInterval = 1}},
             {"scans.jpg", {.ScanPerComponent = true}},
             {"arithmetic.jpg", {.Arithmetic = true}},
             {"grey.jpg", {.Inks = TJpegWriting::TInks::Grey}},
             {"inks.jpg", {.Inks = TJpegWriting::TInks::Cmyk}}}) {
      const std::string jpeg = qvtest::JpegFile(opaque, writing);
      add(name, "JPEG", jpeg, writing.Arithmetic ? 0 : 2, DecodedByQt(jpeg));
    }
    add("rgb.tif", "TIFF", Written(opaque, "tiff"), 0, opaque);
    // Straight alpha as the file stores it, colour where alpha is 0 included; premultiplied alpha
    // within a level.
    add("straight.tif", "TIFF", Tiff(w, h, 3, TAlpha::Straight, StraightSamples(alpha, 3)), 0, alpha);
    add("grey-straight.tif", "TIFF", Tiff(w, h, 1, TAlpha::Straight, StraightSamples(alpha, 1)), 0, GreyPicture(alpha));
    const std::string straight = "-define tiff:alpha=unassociated ";
    add("planes.tif", "TIFF", ConvertedByMagick(alpha, straight + "-interlace plane", "TIFF:"), 0, alpha);
    add("tiles.tif", "TIFF",
        ConvertedByMagick(alpha, straight + "-define tiff:tile-geometry=16x16 -compress zip", "TIFF:"), 0, alpha);
    add("lzw.tif", "TIFF", ConvertedByMagick(alpha, straight + "-compress lzw", "TIFF:"), 0, alpha);
    // Premultiplied samples, and the colours they stand for.
    std::string premultiplied;
    QImage unpremultiplied(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const QRgb pixel = alpha.pixel(x, y);
        const int a = qAlpha(pixel);
        int channels[3] = {qRed(pixel), qGreen(pixel), qBlue(pixel)};
        for (int& channel : channels) {
          channel = (channel * a + 127) / 255;
          premultiplied += char(channel);
          channel = a == 0 ? 0 : std::min(255, (channel * 255 + a / 2) / a);
        }
        premultiplied += char(a);
        unpremultiplied.setPixel(x, y, qRgba(channels[0], channels[1], channels[2], a));
      }
    add("associated.tif", "TIFF", Tiff(w, h, 3, TAlpha::Associated, premultiplied), 0, unpremultiplied, 1);
    AddTiffFiles(opaque, alpha, add);
    return table;
  }();
  return files;
}

using qvtest::PixelDifference;

// Fills the pictures decoded while it lives with a byte of its own.
class TPictureFill {
public:
  explicit TPictureFill(uint8_t AByte) { SetPictureFillForTesting(AByte); }
  ~TPictureFill() { SetPictureFillForTesting(0); }
  TPictureFill(const TPictureFill&) = delete;
  TPictureFill& operator=(const TPictureFill&) = delete;
};

QImage Decode(const std::string& ABytes, const std::string& AName)
{
  return DecodePicture(QByteArray(ABytes.data(), qsizetype(ABytes.size())), AName);
}

} // namespace

// Every kind of file decodes to its pixels; of every prefix of it, only those that lack no more than
// its end marker decode (to the same pixels), and every other is refused as truncated.
TEST(PictureDecoder, OnlyAWholePictureDecodes)
{
  for (const TPictureFile& file : PictureFiles()) {
    SCOPED_TRACE(file.Name);
    ASSERT_GT(file.Bytes.size(), 100u);
    QImage whole;
    ASSERT_NO_THROW(whole = Decode(file.Bytes, file.Name));
    EXPECT_EQ(PixelDifference(whole, file.Expected, file.Tolerance), "");
    const std::string failed = "Loading bitmap failed (" + file.Name + "): ";
    // BigTIFF's signature takes in the size of its offsets and two bytes of 0.
    const bool bigTiff = file.Kind == "TIFF" && (file.Bytes[2] == '+' || file.Bytes[3] == '+');
    const size_t signature =
        file.Kind == "PNG" ? 8 : file.Kind == "GIF" ? 6 : file.Kind == "TIFF" ? (bigTiff ? 8 : 4) : 2;
    // The prefixes that decode though they should not, and the first few that fail otherwise than
    // they should.
    std::vector<size_t> decoded;
    std::vector<std::string> wrong;
    for (size_t size = 1; size < file.Bytes.size(); ++size) {
      const std::string prefix = file.Bytes.substr(0, size);
      if (size + file.Trailer >= file.Bytes.size()) {
        try {
          if (const std::string difference = PixelDifference(Decode(prefix, file.Name), whole, 0); !difference.empty())
            wrong.push_back(Format("%d bytes: %s", int64_t(size), difference));
        } catch (const Exception& e) {
          wrong.push_back(Format("%d bytes: %s", int64_t(size), e.Message()));
        }
        continue;
      }
      const std::string message = qvtest::MessageOf<EBitmapLoadingFailed>([&] { Decode(prefix, file.Name); });
      if (message.empty()) {
        decoded.push_back(size);
        continue;
      }
      const bool truncated = message.starts_with(failed + "the " + file.Kind + " data is truncated: ") &&
                             message.find(Format("ends after %d bytes", int64_t(size))) != std::string::npos;
      const bool refused =
          size < signature ? message == failed + "the bytes are not a " + file.Kind + " picture." : truncated;
      if (!refused && wrong.size() < 3)
        wrong.push_back(Format("%d bytes: %s", int64_t(size), message));
    }
    EXPECT_EQ(decoded, std::vector<size_t>()) << decoded.size() << " of " << file.Bytes.size() << " prefixes decode";
    EXPECT_EQ(wrong, std::vector<std::string>());
  }
}

// A picture is filled before any decoder writes into it, so its pixels are the file's whatever the
// memory held: the same under two fills. The pixels a run-length stream skips take the palette's
// first colour.
TEST(PictureDecoder, NoPixelComesFromTheMemoryThePictureWasMadeIn)
{
  const int w = 23, h = 17;
  std::vector<std::pair<std::string, std::string>> files;
  for (const TPictureFile& file : PictureFiles())
    files.emplace_back(file.Name, file.Bytes);
  files.emplace_back("skipping-rle8.bmp", RunLengthBmp(w, h, false, true));
  files.emplace_back("skipping-rle4.bmp", RunLengthBmp(w, h, true, true));
  // A palette shorter than its pixels' indices, which read opaque black.
  const qvtest::TBmpHeader shortPalette{
      .Width = w, .Height = h, .Depth = 8, .Palette = {PaletteColour(1), PaletteColour(2)}};
  const auto index = [](int x, int y) { return x * y; };
  files.emplace_back("short-palette.bmp", qvtest::BmpFile(shortPalette, qvtest::BmpIndexPixels(w, h, 8, index)));
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    QImage under[2];
    for (const uint8_t fill : {0x00, 0xA5}) {
      TPictureFill filled(fill);
      under[fill != 0] = Decode(bytes, name);
    }
    EXPECT_EQ(PixelDifference(under[1], under[0], 0), "");
  }
  for (const bool fourBits : {false, true}) {
    SCOPED_TRACE(fourBits ? "RLE4" : "RLE8");
    QImage expected = RunLengthPixels(w, h, fourBits);
    for (int x = w / 2; x < w; ++x)
      expected.setPixel(x, h - 2, PaletteColour(0)); // the second row from the bottom stops halfway
    for (int x = 0; x < 5; ++x)
      expected.setPixel(x, h - 4, PaletteColour(0)); // the fourth moves past five pixels
    TPictureFill filled(0xA5);
    EXPECT_EQ(PixelDifference(Decode(RunLengthBmp(w, h, fourBits, true), "skipping.bmp"), expected, 0), "");
  }
}

// Every scan of a progressive file passes over the whole picture, so a file of a few kilobytes of
// scans would keep the decoder busy for long: past 500 scans a file is refused. The file here is a
// progressive one whose DC refinement scan is repeated: it holds a bit for each block whatever came
// before it, so each copy is whole (libjpeg warns of the bogus progression and goes on).
TEST(PictureDecoder, AJpegOfTooManyScansIsRefused)
{
  const std::string jpeg = qvtest::JpegFile(SamplePicture(23, 17), {.Progressive = true});
  std::string scan;
  for (size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos && scan.empty(); at = jpeg.find("\xFF\xDA", at + 2)) {
    const size_t header = (size_t(uint8_t(jpeg[at + 2])) << 8 | uint8_t(jpeg[at + 3])) + 2;
    // Its header ends with the spectral range (0 to 0) and the bit positions (from bit 1 to bit 0).
    if (jpeg[at + header - 3] != 0 || jpeg[at + header - 2] != 0 || jpeg[at + header - 1] != 0x10)
      continue;
    size_t end = at + header;
    while (end + 1 < jpeg.size() && !(uint8_t(jpeg[end]) == 0xFF && jpeg[end + 1] != 0))
      ++end;
    scan = jpeg.substr(at, end - at);
  }
  ASSERT_FALSE(scan.empty());
  const auto withScans = [&](int ACount) {
    std::string bytes = jpeg.substr(0, jpeg.size() - 2);
    for (int i = 0; i < ACount; ++i)
      bytes += scan;
    return bytes + "\xFF\xD9";
  };
  // jpeg_simple_progression gives a colour picture ten scans.
  EXPECT_NO_THROW(Decode(withScans(490), "many.jpg"));
  EXPECT_EQ(qvtest::MessageOf<EBitmapLoadingFailed>([&] { Decode(withScans(491), "many.jpg"); }),
            "Loading bitmap failed (many.jpg): the JPEG data cannot be decoded: it holds more than 500 scans.");
}

// A BMP whose stated pixel offset points into its header has its pixels read from the header's end:
// whether they are all there is judged from there too. Cut, it used to decode with rows nobody wrote.
TEST(PictureDecoder, ABmpWhosePixelOffsetPointsIntoItsHeaderIsJudgedFromItsHeadersEnd)
{
  const QImage opaque = SamplePicture(23, 17);
  std::string bmp = Written(opaque, "bmp");
  ASSERT_EQ(uint8_t(bmp[10]), 54); // a 40-byte header, no palette
  bmp[10] = 50;
  EXPECT_EQ(PixelDifference(Decode(bmp, "offset.bmp"), opaque.convertToFormat(QImage::Format_ARGB32), 0), "");
  const std::string cut = bmp.substr(0, bmp.size() - 10);
  EXPECT_EQ(qvtest::MessageOf<EBitmapLoadingFailed>([&] { Decode(cut, "offset.bmp"); }),
            Format("Loading bitmap failed (offset.bmp): the BMP data is truncated: it ends after %d bytes, before its "
                   "rows do (23 x 17 pixels in 1224 bytes from byte 54).",
                   int64_t(cut.size())));
}

// A PNG whose bytes end once every row has come, after whole chunks and no more than a first part of
// an IEND chunk, gives the whole picture: here ImageMagick's, whose text chunks follow the pixels.
// Cut anywhere else (inside the last IDAT chunk's check sum, inside a text chunk) it is refused as
// truncated.
TEST(PictureDecoder, APngLackingNoMoreThanItsEndDecodes)
{
  const QImage alpha = SamplePicture(23, 17, true);
  const std::string png = ConvertedByMagick(alpha, "-interlace PNG", "PNG32:");
  // The chunks' ends, from the signature on.
  std::vector<size_t> ends{8};
  size_t lastPixels = 0;
  for (size_t at = 8; at + 8 <= png.size();) {
    size_t length = 0;
    for (size_t i = 0; i < 4; ++i)
      length = length << 8 | uint8_t(png[at + i]);
    if (png.compare(at + 4, 4, "IDAT") == 0)
      lastPixels = at + length + 12;
    at += length + 12;
    ends.push_back(at);
  }
  ASSERT_EQ(ends.back(), png.size());
  ASSERT_GT(png.size() - lastPixels, 12u) << "text chunks after the pixels";
  const QImage expected = alpha.convertToFormat(QImage::Format_ARGB32);
  for (size_t size = lastPixels - 4; size < png.size(); ++size) {
    SCOPED_TRACE(size);
    const std::string prefix = png.substr(0, size);
    // Whole chunks, then a first part of the IEND chunk's 12 bytes (which never vary).
    const size_t chunks = *std::prev(std::upper_bound(ends.begin(), ends.end(), size));
    const bool whole = std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12).starts_with(prefix.substr(chunks));
    if (whole) {
      EXPECT_EQ(PixelDifference(Decode(prefix, "cut.png"), expected, 0), "");
      continue;
    }
    const std::string message = qvtest::MessageOf<EBitmapLoadingFailed>([&] { Decode(prefix, "cut.png"); });
    EXPECT_TRUE(message.starts_with(
        Format("Loading bitmap failed (cut.png): the PNG data is truncated: it ends after %d bytes, ", int64_t(size))))
        << message;
  }
}

// While a picture memory scope stands on a thread, every picture decoded there is claimed from it,
// four bytes a pixel, before its pixels are allocated; a claim that raises refuses the picture with
// its own exception. Outside the scope nothing is claimed.
TEST(PictureDecoder, EveryPictureIsClaimedBeforeItsPixelsAreAllocated)
{
  struct TMemory final : IPictureMemory {
    std::vector<std::tuple<std::string, int64_t, int64_t, uint64_t>> Claims;
    bool Refuse = false;
    void Claim(const std::string& AName, int64_t AWidth, int64_t AHeight, uint64_t ABytes) override
    {
      Claims.emplace_back(AName, AWidth, AHeight, ABytes);
      if (Refuse)
        throw EArgumentException("no room");
    }
  };
  for (const char* format : {"png", "bmp", "jpg"}) {
    SCOPED_TRACE(format);
    QImage picture(37, 11, QImage::Format_RGB32);
    picture.fill(0xFF408020u);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, format));
    TMemory memory;
    {
      TPictureMemoryScope scope(memory);
      EXPECT_EQ(DecodePicture(bytes, "p").width(), 37);
      memory.Refuse = true;
      EXPECT_EQ(qvtest::MessageOf<EArgumentException>([&] { DecodePicture(bytes, "p"); }), "no room");
    }
    DecodePicture(bytes, "p");
    ASSERT_EQ(memory.Claims.size(), 2u);
    EXPECT_EQ(memory.Claims[0], std::make_tuple(std::string("p"), int64_t(37), int64_t(11), uint64_t(37 * 11 * 4)));
  }
}
