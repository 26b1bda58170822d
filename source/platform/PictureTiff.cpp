// TIFF, opened with libtiff first: everything its header points to, and every strip or tile, must
// lie within the bytes.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <tiffio.h>

#include "platform/PictureReaders.h"
#include "platform/SysUtils.h"

namespace qvpicture {
namespace {


// libtiff reads the bytes through these procedures, which note when it asks for bytes past their end,
// and keeps what it says of this picture apart from Qt's reading of it.
struct TTiffInput {
  const uint8_t* Data = nullptr;
  uint64_t Size = 0;
  uint64_t At = 0;
  bool RanOut = false;
  std::vector<std::string> Lines; // the first few
};

// The name libtiff opens the picture under, which it puts before some of its lines.
constexpr const char* TiffName = "picture";

tmsize_t ReadTiffBytes(thandle_t AInput, void* AOut, tmsize_t ACount)
{
  auto& input = *static_cast<TTiffInput*>(AInput);
  if (ACount < 0)
    return -1;
  const uint64_t left = input.At < input.Size ? input.Size - input.At : 0;
  const uint64_t count = std::min(uint64_t(ACount), left);
  if (count < uint64_t(ACount))
    input.RanOut = true;
  if (count > 0)
    std::memcpy(AOut, input.Data + input.At, size_t(count));
  input.At += count;
  return tmsize_t(count);
}

tmsize_t WriteTiffBytes(thandle_t, void*, tmsize_t)
{
  return -1;
}

toff_t SeekTiff(thandle_t AInput, toff_t AOffset, int AWhence)
{
  auto& input = *static_cast<TTiffInput*>(AInput);
  const uint64_t base = AWhence == SEEK_CUR ? input.At : AWhence == SEEK_END ? input.Size : 0;
  input.At = base + AOffset;
  return input.At;
}

int CloseTiff(thandle_t)
{
  return 0;
}

toff_t TiffSize(thandle_t AInput)
{
  return static_cast<TTiffInput*>(AInput)->Size;
}

// Not mapped: every read goes through ReadTiffBytes, which sees the end.
int MapTiff(thandle_t, void**, toff_t*)
{
  return 0;
}

void UnmapTiff(thandle_t, void*, toff_t) {}

int KeepTiffLine(TIFF*, void* AInput, const char*, const char* AFormat, va_list AArguments)
{
  auto& input = *static_cast<TTiffInput*>(AInput);
  std::array<char, 512> text{};
  std::vsnprintf(text.data(), text.size(), AFormat, AArguments);
  std::string_view line(text.data());
  if (const std::string prefix = std::string(TiffName) + ": "; line.starts_with(prefix))
    line.remove_prefix(prefix.size());
  if (input.Lines.size() < 8)
    input.Lines.emplace_back(line);
  return 1;
}

using TTiffFile = std::unique_ptr<TIFF, void (*)(TIFF*)>;

TTiffFile OpenTiff(TTiffInput& AInput, tmsize_t ALargestAllocation)
{
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options)
    throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepTiffLine, &AInput);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), KeepTiffLine, &AInput);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), ALargestAllocation);
  return TTiffFile(TIFFClientOpenExt(TiffName, "rm", &AInput, ReadTiffBytes, WriteTiffBytes, SeekTiff, CloseTiff,
                                     TiffSize, MapTiff, UnmapTiff, options.get()),
                   TIFFClose);
}

// Whether every strip or tile of the picture lies within the bytes. Each has its place in a table the
// file holds, so there are no more of them than bytes.
bool TiffStripsPresent(TIFF* ATiff, uint64_t ASize)
{
  const uint32_t count = TIFFIsTiled(ATiff) ? TIFFNumberOfTiles(ATiff) : TIFFNumberOfStrips(ATiff);
  if (count > ASize)
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    int error = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(ATiff, i, &error);
    const uint64_t bytes = TIFFGetStrileByteCountWithErr(ATiff, i, &error);
    if (error || offset > ASize || bytes > ASize - offset)
      return false;
  }
  return true;
}

// A picture of 8-bit samples, RGB or grey, with one more sample of straight (unassociated) alpha.
// Qt's reader hands such a picture over premultiplied, which loses the colour of every pixel of
// little alpha and all of it where there is none; read here, the samples stay as the file has them.
struct TTiffStraightAlpha {
  int Colours = 0;       // 3 (R, G, B) or 1 (grey)
  bool Inverted = false; // grey from white to black
  bool Planar = false;   // each sample in planes of its own
};

bool HasStraightAlpha(TIFF* ATiff, TTiffStraightAlpha& ALayout)
{
  uint16_t bits = 0, samples = 0, planar = 0, format = 0, photometric = 0, extraCount = 0;
  uint16_t* extras = nullptr;
  TIFFGetFieldDefaulted(ATiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(ATiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(ATiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(ATiff, TIFFTAG_SAMPLEFORMAT, &format);
  if (!TIFFGetField(ATiff, TIFFTAG_PHOTOMETRIC, &photometric) ||
      !TIFFGetField(ATiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extras) || extraCount != 1 || !extras ||
      extras[0] != EXTRASAMPLE_UNASSALPHA)
    return false;
  ALayout.Colours = photometric == PHOTOMETRIC_RGB                                                 ? 3
                    : photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ? 1
                                                                                                     : 0;
  ALayout.Inverted = photometric == PHOTOMETRIC_MINISWHITE;
  ALayout.Planar = planar == PLANARCONFIG_SEPARATE;
  return ALayout.Colours > 0 && bits == 8 && format == SAMPLEFORMAT_UINT && samples == ALayout.Colours + 1;
}

// ACount pixels' samples as stored (all of each pixel's, or, with APlane >= 0, that one) into B, G, R, A.
void PutTiffSamples(const uint8_t* AIn, uint8_t* AOut, uint32_t ACount, const TTiffStraightAlpha& ALayout, int APlane)
{
  const int alpha = ALayout.Colours;
  const int first = APlane < 0 ? 0 : APlane, last = APlane < 0 ? alpha : APlane;
  for (uint32_t i = 0; i < ACount; ++i, AOut += 4)
    for (int sample = first; sample <= last; ++sample) {
      const uint8_t value = *AIn++;
      if (sample == alpha)
        AOut[3] = value;
      else if (ALayout.Colours == 1)
        AOut[0] = AOut[1] = AOut[2] = ALayout.Inverted ? uint8_t(255 - value) : value;
      else
        AOut[2 - sample] = value;
    }
}

// Reads the samples into AImage: false when libtiff could not (it said why).
bool ReadStraightTiff(TIFF* ATiff, const TTiffStraightAlpha& ALayout, QImage& AImage, const std::string& AName,
                      uint64_t AEncoded)
{
  const uint32_t width = uint32_t(AImage.width()), height = uint32_t(AImage.height());
  const int planes = ALayout.Planar ? ALayout.Colours + 1 : 1;
  const uint64_t pixelBytes = ALayout.Planar ? 1 : uint64_t(ALayout.Colours) + 1;
  if (TIFFIsTiled(ATiff)) {
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(ATiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(ATiff, TIFFTAG_TILELENGTH, &tileHeight);
    // A tile may be larger than the picture; it is held whole while it is read.
    CheckPictureSize(AName, tileWidth, tileHeight, int64_t(AEncoded));
    if (tileWidth == 0 || tileHeight == 0 || TIFFTileSize64(ATiff) != uint64_t(tileWidth) * tileHeight * pixelBytes)
      return false;
    std::vector<uint8_t> tile(size_t(TIFFTileSize64(ATiff)));
    for (int plane = 0; plane < planes; ++plane)
      for (uint32_t y = 0; y < height; y += tileHeight)
        for (uint32_t x = 0; x < width; x += tileWidth) {
          if (TIFFReadTile(ATiff, tile.data(), x, y, 0, uint16_t(plane)) < 0)
            return false;
          for (uint32_t row = 0; row < tileHeight && y + row < height; ++row)
            PutTiffSamples(tile.data() + uint64_t(row) * tileWidth * pixelBytes, AImage.scanLine(int(y + row)) + x * 4,
                           std::min(tileWidth, width - x), ALayout, ALayout.Planar ? plane : -1);
        }
    return true;
  }
  if (TIFFScanlineSize64(ATiff) != width * pixelBytes)
    return false;
  std::vector<uint8_t> line(size_t(width * pixelBytes));
  for (int plane = 0; plane < planes; ++plane)
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(ATiff, line.data(), y, uint16_t(plane)) < 0)
        return false;
      PutTiffSamples(line.data(), AImage.scanLine(int(y)), width, ALayout, ALayout.Planar ? plane : -1);
    }
  return true;
}

// A TIFF is opened here first: everything its header points to, and every strip or tile, must lie
} // namespace

// within the bytes. libtiff passes over a tag whose values it cannot read, with a warning, and Qt's
// reader would show a cut file's missing strips as whatever the library made of them. A picture with
// straight alpha is read here (TTiffStraightAlpha), any other by Qt's reader.
QImage DecodeTiff(const QByteArray& ABytes, const std::string& AName, TPictureReport& AReport)
{
  TTiffInput input;
  input.Data = reinterpret_cast<const uint8_t*>(ABytes.constData());
  input.Size = uint64_t(ABytes.size());
  const uint64_t bound = PictureBound(input.Size);
  TTiffFile tiff = OpenTiff(input, tmsize_t(bound));
  const std::string truncated =
      Format("the TIFF data is truncated: it ends after %d bytes, before the picture does", int64_t(ABytes.size()));
  const auto fail = [&]() {
    for (const std::string& line : input.Lines)
      AReport.Add(line, true);
    RefusePicture(AName, input.RanOut ? truncated : Undecodable(TiffPicture, AReport.Summary()));
  };
  if (!tiff || input.RanOut)
    fail();
  uint32_t width = 0, height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  CheckPictureSize(AName, width, height, ABytes.size());
  if (!TiffStripsPresent(tiff.get(), input.Size)) {
    input.RanOut = true;
    fail();
  }
  TTiffStraightAlpha layout;
  if (width == 0 || height == 0 || !HasStraightAlpha(tiff.get(), layout)) {
    // Qt's reader opens the file again and says again what libtiff says of it.
    tiff.reset();
    return DecodeThroughQt(ABytes, "tiff", TiffPicture, AName, AReport, std::string(), false);
  }
  QImage image = NewPicture(AName, int(width), int(height), QImage::Format_ARGB32);
  if (!ReadStraightTiff(tiff.get(), layout, image, AName, input.Size) || input.RanOut)
    fail();
  for (const std::string& line : input.Lines)
    AReport.Add(line, true);
  return image;
}

} // namespace qvpicture
