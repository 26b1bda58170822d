#pragma once
// TIFF files of every kind the picture decoder reads, written with libtiff for the picture tests, and
// laid out again with their tags first (DirectoryFirst): libtiff writes a file's tags after its
// samples, so that a file cut anywhere would be cut in its tags.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <QImage>

#include <tiffio.h>

#include <gtest/gtest.h>

#include "common/TestSupport.h"

namespace qvtifftest {

// What a file is: its tags as libtiff writes them.
struct TTiffKind {
  uint16_t Photometric = PHOTOMETRIC_RGB;
  int Colours = 0; // colour samples; 0: as many as the photometric has (L*a*b* may hold L* alone)
  uint16_t Bits = 8;
  uint16_t Format = SAMPLEFORMAT_UINT;
  int Alpha = -1;       // none, or the alpha's kind (EXTRASAMPLE_ASSOCALPHA, _UNASSALPHA, _UNSPECIFIED)
  uint16_t Extra = 0;   // further extra samples (of unspecified data) after the alpha
  bool ListExtras = true; // the ExtraSamples tag names them
  bool Planar = false;
  uint32_t TileWidth = 0, TileHeight = 0; // 0: in strips
  uint32_t RowsPerStrip = 0;              // 0: the whole picture in one strip
  uint16_t Compression = COMPRESSION_NONE;
  uint16_t Predictor = 0;
  uint16_t Orientation = ORIENTATION_TOPLEFT;
  uint16_t InkSet = INKSET_CMYK;
  bool BigEndian = false;
  bool BigTiff = false;
  std::vector<uint16_t> Palette; // red, green, blue levels of each index, for PHOTOMETRIC_PALETTE
  std::vector<float> WhitePoint;  // x, y of the WhitePoint tag; none when empty
};

// Sample ASample of pixel AX, AY as stored: an integer of the kind's bits, or a float's bits.
using TSampleOf = std::function<uint32_t(int AX, int AY, int ASample)>;

inline int TiffColours(uint16_t APhotometric)
{
  return APhotometric == PHOTOMETRIC_RGB || APhotometric == PHOTOMETRIC_YCBCR || APhotometric == PHOTOMETRIC_CIELAB ? 3
         : APhotometric == PHOTOMETRIC_SEPARATED                                                                    ? 4
                                                                                                                    : 1;
}

// Stores AValue as the AIndex-th sample of ABits bits in a row.
inline void PutTiffSample(std::vector<uint8_t>& ARow, size_t AIndex, uint16_t ABits, uint32_t AValue)
{
  if (ABits >= 8) {
    const size_t bytes = ABits / 8;
    if (bytes == 1)
      ARow[AIndex] = uint8_t(AValue);
    else if (bytes == 2) {
      const uint16_t value = uint16_t(AValue);
      std::memcpy(&ARow[AIndex * 2], &value, 2);
    } else
      std::memcpy(&ARow[AIndex * 4], &AValue, 4);
    return;
  }
  const size_t bit = AIndex * ABits;
  ARow[bit / 8] = uint8_t(ARow[bit / 8] | (AValue & ((1u << ABits) - 1)) << (8 - ABits - bit % 8));
}

// D65's chromaticity, sRGB's white.
inline const std::vector<float> D65 = {0.3127f, 0.3290f};

// The CIE L*a*b* of an sRGB colour, relative to D65: from the sRGB curve to linear levels, to XYZ by
// the matrix of IEC 61966-2-1, to L*a*b*.
inline std::array<double, 3> LabOfSrgb(QRgb AColour)
{
  const auto linear = [](int ALevel) {
    const double v = ALevel / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const double r = linear(qRed(AColour)), g = linear(qGreen(AColour)), b = linear(qBlue(AColour));
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / (0.3127 / 0.3290);
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / ((1 - 0.3127 - 0.3290) / 0.3290);
  const auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16) / 116; };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// An L*a*b* sample as TIFF stores it: of 8 bits, L* of 0 to 255 for 0 to 100, a* and b* signed
// bytes; of 16 bits, L* of 0 to 65535, a* and b* signed in 256ths.
inline uint32_t LabSample(const std::array<double, 3>& ALab, int ASample, uint16_t ABits)
{
  const double value = ASample == 0 ? ALab[0] * (ABits == 8 ? 2.55 : 655.35) : ALab[size_t(ASample)] * (ABits == 8 ? 1 : 256);
  const long largest = ASample == 0 ? (ABits == 8 ? 255 : 65535) : (ABits == 8 ? 127 : 32767);
  const long smallest = ASample == 0 ? 0 : -largest - 1;
  return uint32_t(std::clamp(std::lround(value), smallest, largest)) & (ABits == 8 ? 0xFFu : 0xFFFFu);
}

// Writes one page; ASecond, when given, a second one of the same kind.
inline std::string WrittenTiff(int AWidth, int AHeight, const TTiffKind& AKind, const TSampleOf& ASample,
                               const TSampleOf& ASecond = nullptr)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("picture.tif");
  TIFF* tiff = TIFFOpen(path.c_str(), AKind.BigTiff ? (AKind.BigEndian ? "wb8" : "wl8") : AKind.BigEndian ? "wb" : "wl");
  EXPECT_NE(tiff, nullptr);
  if (!tiff)
    return {};
  const int colours = AKind.Colours ? AKind.Colours : TiffColours(AKind.Photometric);
  const uint16_t samples = uint16_t(colours + (AKind.Alpha >= 0 ? 1 : 0) + AKind.Extra);
  for (const TSampleOf* page : {&ASample, &ASecond}) {
    if (!*page)
      continue;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(AWidth));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(AHeight));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, AKind.Bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, AKind.Format);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, AKind.Planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, AKind.Photometric);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, AKind.Orientation);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, AKind.Compression);
    if (AKind.Photometric == PHOTOMETRIC_SEPARATED)
      TIFFSetField(tiff, TIFFTAG_INKSET, AKind.InkSet);
    if (AKind.Predictor)
      TIFFSetField(tiff, TIFFTAG_PREDICTOR, AKind.Predictor);
    if (!AKind.WhitePoint.empty())
      TIFFSetField(tiff, TIFFTAG_WHITEPOINT, AKind.WhitePoint.data());
    if (AKind.Compression == COMPRESSION_WEBP)
      TIFFSetField(tiff, TIFFTAG_WEBP_LOSSLESS, 1);
    if (AKind.Compression == COMPRESSION_JPEG) {
      TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
      if (AKind.Photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      }
    } else if (AKind.Photometric == PHOTOMETRIC_YCBCR) {
      TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    }
    std::vector<uint16_t> extras;
    if (AKind.Alpha >= 0)
      extras.push_back(uint16_t(AKind.Alpha));
    extras.resize(extras.size() + AKind.Extra, EXTRASAMPLE_UNSPECIFIED);
    if (!extras.empty() && AKind.ListExtras)
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(extras.size()), extras.data());
    if (!AKind.Palette.empty()) {
      const size_t count = AKind.Palette.size() / 3;
      TIFFSetField(tiff, TIFFTAG_COLORMAP, AKind.Palette.data(), AKind.Palette.data() + count,
                   AKind.Palette.data() + 2 * count);
    }
    const int planes = AKind.Planar ? samples : 1, perPixel = AKind.Planar ? 1 : samples;
    if (AKind.TileWidth) {
      TIFFSetField(tiff, TIFFTAG_TILEWIDTH, AKind.TileWidth);
      TIFFSetField(tiff, TIFFTAG_TILELENGTH, AKind.TileHeight);
      const size_t rowBytes = (size_t(AKind.TileWidth) * perPixel * AKind.Bits + 7) / 8;
      for (int p = 0; p < planes; ++p)
        for (uint32_t ty = 0; ty < uint32_t(AHeight); ty += AKind.TileHeight)
          for (uint32_t tx = 0; tx < uint32_t(AWidth); tx += AKind.TileWidth) {
            std::vector<uint8_t> tile(size_t(TIFFTileSize(tiff)));
            for (uint32_t y = 0; y < AKind.TileHeight && ty + y < uint32_t(AHeight); ++y) {
              std::vector<uint8_t> row(rowBytes);
              for (uint32_t x = 0; x < AKind.TileWidth && tx + x < uint32_t(AWidth); ++x)
                for (int s = 0; s < perPixel; ++s)
                  PutTiffSample(row, size_t(x) * perPixel + s, AKind.Bits,
                                (*page)(int(tx + x), int(ty + y), AKind.Planar ? p : s));
              std::memcpy(tile.data() + y * rowBytes, row.data(), rowBytes);
            }
            EXPECT_GE(TIFFWriteTile(tiff, tile.data(), tx, ty, 0, uint16_t(p)), 0);
          }
    } else {
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, AKind.RowsPerStrip ? AKind.RowsPerStrip : uint32_t(AHeight));
      for (int p = 0; p < planes; ++p)
        for (int y = 0; y < AHeight; ++y) {
          std::vector<uint8_t> row(size_t(TIFFScanlineSize(tiff)) + 4);
          for (int x = 0; x < AWidth; ++x)
            for (int s = 0; s < perPixel; ++s)
              PutTiffSample(row, size_t(x) * perPixel + s, AKind.Bits, (*page)(x, y, AKind.Planar ? p : s));
          EXPECT_GE(TIFFWriteScanline(tiff, row.data(), uint32_t(y), uint16_t(p)), 0);
        }
    }
    EXPECT_TRUE(TIFFWriteDirectory(tiff));
  }
  TIFFClose(tiff);
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A file of one page laid out again as header, tags, the tags' values, then every strip or tile in
// order, each at its new place. Classic TIFF, or BigTIFF (offsets, counts and tags' fields of 8 bytes).
inline std::string DirectoryFirst(const std::string& ATiff)
{
  const bool motorola = ATiff.compare(0, 2, "MM") == 0;
  const auto get = [&](size_t AAt, int ABytes) {
    uint64_t value = 0;
    for (int i = 0; i < ABytes; ++i)
      value |= uint64_t(uint8_t(ATiff.at(AAt + size_t(motorola ? ABytes - 1 - i : i)))) << (8 * i);
    return value;
  };
  const auto put = [&](std::string& AOut, size_t AAt, uint64_t AValue, int ABytes) {
    for (int i = 0; i < ABytes; ++i)
      AOut[AAt + size_t(motorola ? ABytes - 1 - i : i)] = char(AValue >> (8 * i));
  };
  const bool bigTiff = get(2, 2) == 43;
  // The sizes of offsets and counts, of the count of tags, of a tag, and of the header.
  const int offset = bigTiff ? 8 : 4, counted = bigTiff ? 8 : 2;
  const size_t entrySize = bigTiff ? 20 : 12, header = bigTiff ? 16 : 8;
  const uint64_t directory = get(bigTiff ? 8 : 4, offset), count = get(directory, counted);
  struct TEntry {
    uint64_t Tag, Type, Count, Field, Size;
    std::string Values;
  };
  static const uint64_t typeSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  std::vector<TEntry> entries;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = directory + counted + i * entrySize;
    TEntry entry{get(at, 2), get(at + 2, 2), get(at + 4, offset), get(at + 4 + offset, offset), 0, {}};
    entry.Size = entry.Count * (entry.Type < 19 ? typeSizes[entry.Type] : 1);
    entry.Values = entry.Size <= uint64_t(offset) ? ATiff.substr(at + 4 + offset, offset)
                                                  : ATiff.substr(entry.Field, entry.Size);
    entries.push_back(std::move(entry));
  }
  EXPECT_EQ(get(directory + counted + count * entrySize, offset), 0u) << "one page only";
  const auto valueOf = [&](const TEntry& AEntry, uint64_t AIndex) {
    const int bytes = AEntry.Type == TIFF_SHORT ? 2 : AEntry.Type == TIFF_LONG8 ? 8 : 4;
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value |= uint64_t(uint8_t(AEntry.Values[AIndex * bytes + size_t(motorola ? bytes - 1 - i : i)])) << (8 * i);
    return value;
  };
  const auto find = [&](uint64_t ATag) -> TEntry* {
    for (TEntry& entry : entries)
      if (entry.Tag == ATag)
        return &entry;
    return nullptr;
  };
  TEntry* offsets = find(TIFFTAG_STRIPOFFSETS) ? find(TIFFTAG_STRIPOFFSETS) : find(TIFFTAG_TILEOFFSETS);
  TEntry* counts = find(TIFFTAG_STRIPBYTECOUNTS) ? find(TIFFTAG_STRIPBYTECOUNTS) : find(TIFFTAG_TILEBYTECOUNTS);
  EXPECT_TRUE(offsets && counts && (offsets->Type == TIFF_LONG || offsets->Type == TIFF_LONG8));
  if (!offsets || !counts || (offsets->Type != TIFF_LONG && offsets->Type != TIFF_LONG8))
    return ATiff;
  const int placeBytes = offsets->Type == TIFF_LONG8 ? 8 : 4;
  uint64_t at = header + counted + count * entrySize + offset;
  for (TEntry& entry : entries)
    if (entry.Size > uint64_t(offset)) {
      entry.Field = at;
      at += (entry.Size + 1) & ~uint64_t(1);
    }
  std::string samples;
  for (uint64_t i = 0; i < offsets->Count; ++i) {
    const uint64_t from = valueOf(*offsets, i), size = valueOf(*counts, i);
    put(offsets->Values, i * placeBytes, at + samples.size(), placeBytes);
    samples += ATiff.substr(from, size);
  }
  std::string out = ATiff.substr(0, header);
  put(out, bigTiff ? 8 : 4, header, offset);
  out += std::string(counted + count * entrySize + offset, '\0');
  put(out, header, count, counted);
  for (uint64_t i = 0; i < count; ++i) {
    const TEntry& entry = entries[i];
    const size_t place = header + counted + i * entrySize;
    put(out, place, entry.Tag, 2);
    put(out, place + 2, entry.Type, 2);
    put(out, place + 4, entry.Count, offset);
    if (entry.Size <= uint64_t(offset))
      out.replace(place + 4 + offset, offset, entry.Values.substr(0, offset));
    else
      put(out, place + 4 + offset, entry.Field, offset);
  }
  for (const TEntry& entry : entries)
    if (entry.Size > uint64_t(offset)) {
      out += entry.Values;
      if (entry.Size % 2)
        out += '\0';
    }
  return out + samples;
}

} // namespace qvtifftest
