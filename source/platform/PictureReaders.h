#pragma once
// What the picture decoder (PictureDecoder.cpp) and its readers share: one reader for each format, in
// a file of its own (PicturePng.cpp, PictureJpeg.cpp, PictureBmp.cpp, PictureGif.cpp,
// PictureTiff.cpp). The decoder tells the format by the bytes' signature and hands the bytes over; a
// reader decodes them whole, into a picture it makes with NewPicture, and raises the failure itself
// (RefusePicture). Each reader sees every byte it decodes: what it accepts is what it drew.
// Internal to the platform: nothing outside these files includes it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QImage>

#include "platform/ZLib.h"

namespace qvpicture {

// A format as messages name it ("PNG").
struct TPictureFormat {
  const char* Name;
};

inline constexpr TPictureFormat PngPicture{"PNG"};
inline constexpr TPictureFormat JpegPicture{"JPEG"};
inline constexpr TPictureFormat BmpPicture{"BMP"};
inline constexpr TPictureFormat GifPicture{"GIF"};
inline constexpr TPictureFormat TiffPicture{"TIFF"};

// Raises EBitmapLoadingFailed "Loading bitmap failed (<name>): <reason>.".
[[noreturn]] void RefusePicture(const std::string& AName, const std::string& AReason);

// "the PNG data cannot be decoded", with what the library said (when it said anything).
std::string Undecodable(const TPictureFormat& AFormat, const std::string& ASaid);

// "the PNG data is truncated: it ends after <size> bytes, <where>".
std::string Truncation(const TPictureFormat& AFormat, uint64_t ASize, const std::string& AWhere);

// ---- the bound ----

// What a decoded picture may take, four bytes a pixel as the bitmap holds it: 100 times its encoded
// size, at least 256 MiB (8192 x 8192), at most 1 GiB (16384 x 16384).
uint64_t PictureBound(uint64_t AEncoded);

// The bound as a budget whose refusal names the picture and its size ("Loading bitmap failed
// (<name>): picture of <w> x <h> pixels refused - ...").
TInflateBudget PictureBudget(const std::string& AName, int64_t AWidth, int64_t AHeight, int64_t AEncoded);

// Refuses a picture of AWidth x AHeight pixels (four bytes each) beyond the bound.
void CheckPictureSize(const std::string& AName, int64_t AWidth, int64_t AHeight, int64_t AEncoded);

// ---- the pixels ----

// A picture of the size, in Format_ARGB32 unless asked otherwise, filled with the byte every new
// picture is filled with (0, or another under SetPictureFillForTesting) before a reader writes into
// it, so that a pixel no reader writes can never show what the memory held before. Raises
// EBitmapSizeTooBig for rows wider than a bitmap's row holds, and EDataOutOfMemory ("a picture of
// <w> x <h> pixels") when there is no memory for it.
QImage NewPicture(const std::string& AName, int AWidth, int AHeight,
                  QImage::Format AFormat = QImage::Format_ARGB32);

// Pixels of palette indices as ARGB: 256 entries whatever the file's table holds, those it does not
// give opaque black, so that an index beyond the table reads black and never past it.
inline constexpr uint32_t OpaqueBlack = 0xFF000000u;
using TPicturePalette = std::array<uint32_t, 256>;

inline TPicturePalette BlackPalette()
{
  TPicturePalette palette;
  palette.fill(OpaqueBlack);
  return palette;
}

inline uint32_t OpaqueColour(uint8_t ARed, uint8_t AGreen, uint8_t ABlue)
{
  return OpaqueBlack | uint32_t(ARed) << 16 | uint32_t(AGreen) << 8 | ABlue;
}

// ---- the bytes ----

// The bytes a library reads through a reader's callbacks, and how far it has read (or sought: a
// library may seek past the end, where nothing is left to read).
struct TByteCursor {
  const uint8_t* Bytes = nullptr;
  size_t Size = 0;
  size_t At = 0;

  explicit TByteCursor(const QByteArray& ABytes)
      : Bytes(reinterpret_cast<const uint8_t*>(ABytes.constData())), Size(size_t(ABytes.size()))
  {
  }
  size_t Left() const { return At < Size ? Size - At : 0; }
  // Copies up to ACount bytes into AOut and moves past them: how many there were.
  size_t Read(void* AOut, size_t ACount)
  {
    const size_t count = std::min(ACount, Left());
    if (count > 0)
      std::memcpy(AOut, Bytes + At, count);
    At += count;
    return count;
  }
};

// ---- what the libraries say ----

// The lines the picture libraries (libpng, libjpeg, libtiff) write while this thread decodes one
// picture, through the handlers each reader gives its library. Only the first few are kept: a
// hostile file can make a library warn once for each of thousands of fields.
class TPictureReport {
public:
  TPictureReport();
  ~TPictureReport();
  TPictureReport(const TPictureReport&) = delete;
  TPictureReport& operator=(const TPictureReport&) = delete;

  // Never raises: the libraries call it from their C code (a line that finds no memory is dropped).
  void Add(std::string_view ALine) noexcept;
  // What the libraries said, "; " between lines; "" when they said nothing.
  std::string Summary() const;
  // Every line as a warning of the debug log (for a picture that decoded all the same).
  void WriteToLog(const std::string& AName) const;

  // The report of the picture this thread decodes, or nullptr outside a decode.
  static TPictureReport* Current();

private:
  static constexpr size_t MaxLines = 8;
  std::vector<std::string> FLines;
  size_t FDropped = 0;
  TPictureReport* FOuter;
};

// ---- the readers ----
// Each decodes the whole of ABytes (which begin with its format's signature) into Format_ARGB32 with
// straight alpha, or refuses them. AReport holds what the library said while it decoded.

QImage DecodePng(const QByteArray& ABytes, const std::string& AName, TPictureReport& AReport);
QImage DecodeJpeg(const QByteArray& ABytes, const std::string& AName, TPictureReport& AReport);
QImage DecodeBmp(const QByteArray& ABytes, const std::string& AName, TPictureReport& AReport);
QImage DecodeGif(const QByteArray& ABytes, const std::string& AName, TPictureReport& AReport);
QImage DecodeTiff(const QByteArray& ABytes, const std::string& AName, TPictureReport& AReport);

} // namespace qvpicture
