// BMP: for now Qt's plugin decodes it, behind a check that every byte its header declares is there.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/ByteOrder.h"
#include "platform/PictureReaders.h"
#include "platform/SysUtils.h"

namespace qvpicture {
namespace {


// Whether a run-length stream (RLE8, RLE4) from AAt reaches its end-of-bitmap, or at least its last
// pixel, within the bytes. Qt's reader leaves the pixels it finds no command for as they were.
bool RunLengthComplete(const uint8_t* ABytes, size_t ASize, size_t AAt, bool AFourBits, uint64_t AWidth,
                       uint64_t AHeight)
{
  uint64_t x = 0, y = 0;
  const auto lastPixelPassed = [&]() { return y >= AHeight || (y + 1 == AHeight && x >= AWidth); };
  while (y < AHeight) {
    if (ASize - AAt < 2)
      return lastPixelPassed();
    const uint8_t count = ABytes[AAt], code = ABytes[AAt + 1];
    AAt += 2;
    if (count > 0) { // a run of count pixels
      x += count;
      continue;
    }
    switch (code) {
    case 0: // end of line
      x = 0;
      ++y;
      break;
    case 1: // end of bitmap
      return true;
    case 2: // a move right and up
      if (ASize - AAt < 2)
        return lastPixelPassed();
      x += ABytes[AAt];
      y += ABytes[AAt + 1];
      AAt += 2;
      break;
    default: { // code pixels as they are, padded to two bytes
      size_t bytes = AFourBits ? (size_t(code) + 1) / 2 : code;
      bytes += bytes & 1;
      if (ASize - AAt < bytes)
        return lastPixelPassed();
      AAt += bytes;
      x += code;
    }
    }
  }
  return true;
}

constexpr uint32_t BmpPlain = 0, BmpRunLength8 = 1, BmpRunLength4 = 2, BmpBitFields = 3, BmpAlphaBitFields = 6;

// The bytes a BMP declares for its pixels must all be there: rows stored as they are take as many bytes
// as the header says, a run-length stream must reach its end (RunLengthComplete). Qt's reader shows
// what is missing as empty rows or as whatever the memory held. "" when nothing is missing, or when the
// header is not one this check knows, which the reader then judges.
std::string BmpTruncation(const QByteArray& ABytes)
{
  const auto* bytes = reinterpret_cast<const uint8_t*>(ABytes.constData());
  const size_t size = size_t(ABytes.size());
  const std::string inHeader =
      Format("the BMP data is truncated: it ends after %d bytes, inside its header", int64_t(size));
  if (size < 18)
    return inHeader;
  const uint32_t offset = LoadLE<uint32_t>(bytes + 10);
  const uint32_t headerSize = LoadLE<uint32_t>(bytes + 14);
  // The header sizes of Windows' and OS/2's versions.
  constexpr std::array<uint32_t, 7> KnownHeaders{12, 40, 52, 56, 64, 108, 124};
  if (std::find(KnownHeaders.begin(), KnownHeaders.end(), headerSize) == KnownHeaders.end())
    return {};
  if (size < 14 + size_t(headerSize))
    return inHeader;
  int64_t width = 0, height = 0;
  uint32_t depth = 0, compression = BmpPlain;
  if (headerSize == 12) {
    width = LoadLE<uint16_t>(bytes + 18);
    height = LoadLE<uint16_t>(bytes + 20);
    depth = LoadLE<uint16_t>(bytes + 24);
  } else {
    width = LoadLE<int32_t>(bytes + 18);
    height = LoadLE<int32_t>(bytes + 22);
    depth = LoadLE<uint16_t>(bytes + 28);
    compression = LoadLE<uint32_t>(bytes + 30);
  }
  height = height < 0 ? -height : height;
  if (width <= 0)
    return {};
  // The pixels start where the header says, but never before the end of what precedes them: the
  // colour masks that follow a 40-byte header, and the palette of a picture of 8 bits or fewer. The
  // reader starts there when the stated start lies before it (or is not given).
  uint64_t start = 14 + uint64_t(headerSize);
  if (headerSize == 40 && (compression == BmpBitFields || compression == BmpAlphaBitFields))
    start += compression == BmpBitFields ? 12 : 16;
  if (depth <= 8) {
    const uint32_t used = headerSize == 12 ? 0 : LoadLE<uint32_t>(bytes + 46);
    start += (used != 0 ? uint64_t(used) : uint64_t(1) << depth) * (headerSize == 12 ? 3 : 4);
  }
  start = std::max(start, uint64_t(offset));
  if (compression == BmpRunLength8 || compression == BmpRunLength4) {
    if (start <= size &&
        RunLengthComplete(bytes, size, size_t(start), compression == BmpRunLength4, uint64_t(width), uint64_t(height)))
      return {};
    return Format("the BMP data is truncated: it ends after %d bytes, inside its run-length pixel data", int64_t(size));
  }
  if (compression != BmpPlain && compression != BmpBitFields && compression != BmpAlphaBitFields)
    return {};
  const uint64_t rows = (uint64_t(width) * depth + 31) / 32 * 4 * uint64_t(height);
  if (start + rows <= size)
    return {};
  return Format("the BMP data is truncated: its header states %d x %d pixels in %d bytes from byte %d, but it ends "
                "after %d bytes",
                width, height, int64_t(rows), int64_t(start), int64_t(size));
}

// Whether a BMP is stored as a run-length stream, whose commands may skip pixels: those take the
// palette's first colour.
bool BmpRunLength(const QByteArray& ABytes)
{
  if (ABytes.size() < 34 || LoadLE<uint32_t>(ABytes.constData() + 14) < 40)
    return false;
  const uint32_t compression = LoadLE<uint32_t>(ABytes.constData() + 30);
  return compression == BmpRunLength8 || compression == BmpRunLength4;
}

} // namespace

QImage DecodeBmp(const QByteArray& ABytes, const std::string& AName, TPictureReport& AReport)
{
  return DecodeThroughQt(ABytes, "bmp", BmpPicture, AName, AReport, BmpTruncation(ABytes), BmpRunLength(ABytes));
}

} // namespace qvpicture
