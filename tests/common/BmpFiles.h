#pragma once
// BMP files written by hand for the picture tests: every header kind (12, 40, 52, 56, 108 and 124
// bytes), pixels of every depth, stored as the tests ask (top-down, through any masks, with palettes
// shorter than their depth indexes), so that each case is the one file it names.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "platform/ByteOrder.h"

namespace qvtest {

// What the headers of a hand-made BMP say.
struct TBmpHeader {
  uint32_t Size = 40;
  int32_t Width = 0, Height = 0; // the height as stored: negative for rows from the top
  uint16_t Depth = 24;
  uint32_t Compression = 0; // 1 RLE8, 2 RLE4, 3 bit fields, 6 bit fields with alpha
  // R, G, B, A as stored: in the header when it has room for them (52 bytes: R, G, B; 56 and more:
  // all four); with bit fields, those it has no room for right after it (of R, G, B, and A for
  // compression 6).
  std::array<uint32_t, 4> Masks{};
  std::vector<QRgb> Palette{}; // each entry written with its fourth byte 0x99, which is not alpha
  std::optional<uint32_t> ColoursUsed{}; // as the header states it; by default the palette's size
  uint16_t Planes = 1;
  std::optional<uint32_t> PixelOffset{}; // as the file header states it; by default where they start
};

// The file: its headers, masks, palette and then APixels as they are.
inline std::string BmpFile(const TBmpHeader& AHeader, const std::string& APixels)
{
  std::string info;
  const auto put = [&](std::string& ATo, auto AValue) {
    char bytes[sizeof AValue];
    StoreLE(bytes, AValue);
    ATo.append(bytes, sizeof AValue);
  };
  put(info, AHeader.Size);
  if (AHeader.Size == 12) {
    put(info, uint16_t(AHeader.Width));
    put(info, uint16_t(AHeader.Height));
    put(info, AHeader.Planes);
    put(info, AHeader.Depth);
  } else {
    put(info, AHeader.Width);
    put(info, AHeader.Height);
    put(info, AHeader.Planes);
    put(info, AHeader.Depth);
    put(info, AHeader.Compression);
    put(info, uint32_t(APixels.size()));
    put(info, int32_t(2835));
    put(info, int32_t(2835));
    put(info, AHeader.ColoursUsed.value_or(uint32_t(AHeader.Palette.size())));
    put(info, uint32_t(0));
    for (size_t i = 0; i < 4 && info.size() < AHeader.Size; ++i)
      put(info, AHeader.Masks[i]);
    if (info.size() < AHeader.Size)
      info += "BGRs"; // the colour space, then its end points, gamma and profile fields, all 0
    info.resize(AHeader.Size, '\0');
  }
  std::string tables;
  if (AHeader.Size != 12 && (AHeader.Compression == 3 || AHeader.Compression == 6)) {
    const size_t inHeader = AHeader.Size >= 56 ? 4 : AHeader.Size >= 52 ? 3 : 0;
    for (size_t i = inHeader; i < (AHeader.Compression == 3 ? 3u : 4u); ++i)
      put(tables, AHeader.Masks[i]);
  }
  for (const QRgb colour : AHeader.Palette) {
    tables += {char(qBlue(colour)), char(qGreen(colour)), char(qRed(colour))};
    if (AHeader.Size != 12)
      tables += char(0x99);
  }
  const uint32_t start = uint32_t(14 + info.size() + tables.size());
  std::string file = "BM";
  put(file, uint32_t(start + APixels.size()));
  put(file, uint32_t(0));
  put(file, AHeader.PixelOffset.value_or(start));
  return file + info + tables + APixels;
}

// Rows, each padded to four bytes, in the order the header's height says (from the bottom unless
// ATopDown); ARow appends the bytes of row y of the picture.
inline std::string BmpRows(int AWidth, int AHeight, bool ATopDown, int ABitsPerPixel,
                           const std::function<void(int, std::string&)>& ARow)
{
  std::string rows;
  const size_t stride = (size_t(AWidth) * size_t(ABitsPerPixel) + 31) / 32 * 4;
  for (int i = 0; i < AHeight; ++i) {
    std::string row;
    ARow(ATopDown ? i : AHeight - 1 - i, row);
    row.resize(stride, '\0');
    rows += row;
  }
  return rows;
}

// The picture's pixels as B, G, R bytes.
inline std::string BmpTrueColourPixels(const QImage& APicture, bool ATopDown = false)
{
  return BmpRows(APicture.width(), APicture.height(), ATopDown, 24, [&](int y, std::string& ARow) {
    for (int x = 0; x < APicture.width(); ++x) {
      const QRgb pixel = APicture.pixel(x, y);
      ARow += {char(qBlue(pixel)), char(qGreen(pixel)), char(qRed(pixel))};
    }
  });
}

// The picture's pixels of 16 or 32 bits through masks R, G, B, A, each channel rounded to its
// mask's levels. AFourthByte, when given, fills the bits no mask takes (32-bit pixels whose fourth
// byte is not alpha).
inline std::string BmpMaskedPixels(const QImage& APicture, int ADepth, const std::array<uint32_t, 4>& AMasks,
                                   bool ATopDown = false, std::optional<uint8_t> AFourthByte = std::nullopt)
{
  return BmpRows(APicture.width(), APicture.height(), ATopDown, ADepth, [&](int y, std::string& ARow) {
    for (int x = 0; x < APicture.width(); ++x) {
      const QRgb pixel = APicture.pixel(x, y);
      const std::array<int, 4> channels{qRed(pixel), qGreen(pixel), qBlue(pixel), qAlpha(pixel)};
      uint32_t value = AFourthByte ? uint32_t((*AFourthByte + x) & 0xFF) << 24 : 0;
      for (size_t c = 0; c < 4; ++c)
        if (const uint32_t mask = AMasks[c]; mask != 0) {
          const int shift = __builtin_ctz(mask);
          const uint64_t largest = mask >> shift;
          value |= uint32_t((uint64_t(channels[c]) * largest * 2 + 255) / 510) << shift;
        }
      char bytes[4];
      StoreLE(bytes, value);
      ARow.append(bytes, size_t(ADepth / 8));
    }
  });
}

// Palette indices of 1, 4 or 8 bits, the first pixel in the high bits of its byte.
inline std::string BmpIndexPixels(int AWidth, int AHeight, int ADepth, const std::function<int(int, int)>& AIndex,
                                  bool ATopDown = false)
{
  return BmpRows(AWidth, AHeight, ATopDown, ADepth, [&](int y, std::string& ARow) {
    const int perByte = 8 / ADepth;
    for (int x = 0; x < AWidth; x += perByte) {
      int byte = 0;
      for (int i = 0; i < perByte; ++i)
        byte = byte << ADepth | (x + i < AWidth ? AIndex(x + i, y) : 0);
      ARow += char(byte);
    }
  });
}

// The picture with each channel at the nearest of the levels of its width in bits (R, G, B, A; an
// alpha of 0 bits makes it opaque): what a file of such channels holds, as 8-bit levels.
inline QImage QuantisedPicture(const QImage& APicture, const std::array<int, 4>& ABits)
{
  QImage quantised = APicture.convertToFormat(QImage::Format_ARGB32);
  const auto level = [](int AValue, int ABitCount) {
    const int largest = (1 << ABitCount) - 1;
    return ((AValue * largest * 2 + 255) / 510 * 510 + largest) / (2 * largest);
  };
  for (int y = 0; y < quantised.height(); ++y)
    for (int x = 0; x < quantised.width(); ++x) {
      const QRgb pixel = quantised.pixel(x, y);
      quantised.setPixel(x, y, qRgba(level(qRed(pixel), ABits[0]), level(qGreen(pixel), ABits[1]),
                                     level(qBlue(pixel), ABits[2]), ABits[3] ? level(qAlpha(pixel), ABits[3]) : 255));
    }
  return quantised;
}

} // namespace qvtest
