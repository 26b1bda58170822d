#pragma once
// The platform bitmap: a 32-bit picture whose pixels are stored B, G, R, A in memory with straight
// (not premultiplied) alpha, rows top to bottom. It is held in a QImage of Format_ARGB32, which has
// exactly that memory layout on little-endian machines. Decoding goes through platform/PictureDecoder,
// PNG encoding through platform/PngEncoder (libpng), the other encodings through Qt's image plugins;
// none needs a display or an application object.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>

#include "platform/Exceptions.h"
#include "platform/Types3D.h"

class TStream;

QV_DECLARE_EXCEPTION(EBitmapLoadingFailed, Exception);
QV_DECLARE_EXCEPTION(EBitmapSavingFailed, Exception);
QV_DECLARE_EXCEPTION(EBitmapSizeTooBig, Exception);

// The pixel formats a bitmap can be made with (ordinals as the platform numbers them). A texture bitmap
// may store ordinals beyond the last one; the pixels a TBitmap holds are always 4-byte B, G, R, A.
enum class TPixelFormat : int {
  None, RGB, RGBA, BGR, BGRA, RGBA16, BGR_565, BGRA4, BGR4, BGR5_A1, BGR5, BGR10_A2, RGB10_A2,
  L, LA, LA4, L16, A, R16F, RG16F, RGBA16F, R32F, RG32F, RGBA32F
};

enum class TMapAccess { Read, Write, ReadWrite };

// A view of a mapped bitmap's pixels; valid until the matching Unmap.
struct TBitmapData {
  void* Data = nullptr;
  int Pitch = 0;    // bytes from one row to the next
  int Width = 0;
  int Height = 0;
  TPixelFormat PixelFormat = TPixelFormat::BGRA;
  TMapAccess Access = TMapAccess::Read;

  void* GetScanline(int row) const { return static_cast<std::uint8_t*>(Data) + std::ptrdiff_t(row) * Pitch; }
  TAlphaColor GetPixel(int x, int y) const { return static_cast<const TAlphaColor*>(GetScanline(y))[x]; }
  void SetPixel(int x, int y, TAlphaColor color) { static_cast<TAlphaColor*>(GetScanline(y))[x] = color; }
  int BytesPerPixel() const { return 4; }
};

class TBitmap {
public:
  TBitmap() = default;
  TBitmap(int width, int height);
  virtual ~TBitmap() = default;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return FImage.width(); }
  int Height() const { return FImage.height(); }
  bool IsEmpty() const { return FImage.isNull(); }
  // A new size drops the old pixels; the new ones are transparent black. Negative sizes count as 0.
  void SetSize(int width, int height);
  // Scales the picture to the size (smoothly, ignoring the aspect ratio); an empty bitmap just
  // takes the size. Negative sizes count as 0.
  void Resize(int width, int height);

  float BitmapScale() const { return FBitmapScale; }
  void SetBitmapScale(float scale) { FBitmapScale = scale; }
  // The stored ordinal is kept as given, also beyond the platform's own formats.
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  virtual void SetPixelFormat(TPixelFormat format) { FPixelFormat = format; }

  // False for an empty bitmap or one that is mapped already. Writing access announces a change on Unmap.
  bool Map(TMapAccess access, TBitmapData& data);
  void Unmap(TBitmapData& data);
  bool IsMapped() const { return FMapped; }

  // Copies size, pixels and scale; nullptr empties the bitmap.
  virtual void Assign(const TBitmap* source);
  void Clear(TAlphaColor color);
  void FlipVertical();
  void FlipHorizontal();

  // Single pixels; coordinates outside the bitmap raise EArgumentOutOfRangeException.
  TAlphaColor Pixel(int x, int y) const;
  void SetPixel(int x, int y, TAlphaColor color);

  // Decodes by content: BMP, GIF, JPEG, PNG or TIFF (platform/PictureDecoder). Anything else raises
  // EBitmapLoadingFailed and leaves the bitmap unchanged; its message names the picture and says what
  // is wrong: "Loading bitmap failed (<name>): the PNG data is truncated: it ends after 213 bytes,
  // inside its IDAT chunk." The name is the file's, or the one given (the file as the user knows it,
  // a package entry); without one, "Loading bitmap failed: ...". The picture libraries print nothing:
  // what they report goes into the message, or into the debug log when the picture decodes.
  // A picture takes at most 100 times the bytes it was given, at least 256 MiB and never more than
  // 1 GiB (16384 x 16384 pixels), counted as the bitmap holds it (four bytes a pixel): a larger one
  // raises EInflateBoundError 'Loading bitmap failed (<name>): picture of <w> x <h> pixels refused -
  // it inflates beyond <n> bytes, the most for its <m> compressed bytes' before its pixels are
  // decoded, when its header tells its size, or else before they are converted.
  // A file or stream of more than MaxPictureFileSize bytes is refused by its size before a byte of
  // it is read (RefuseOversizedEncoding).
  void LoadFromFile(const std::string& fileName);
  void LoadFromBytes(const void* data, std::size_t size, const std::string& name = {});
  // Reads the stream from its position to its end. A file stream names its file when no name is given.
  void LoadFromStream(TStream& stream, const std::string& name = {});

  // Encodes by extension (".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff"; case ignored); PNG as
  // EncodePng writes it with its default settings. An unknown extension, an empty bitmap or a
  // failing encoder raises EBitmapSavingFailed "Saving bitmap failed: <reason>." (SaveToFile:
  // "Saving bitmap failed (<file>): <reason>."). Every picture LoadFromFile reads can be saved as PNG.
  void SaveToFile(const std::string& fileName) const;
  std::vector<std::uint8_t> SaveToBytes(std::string_view extension = ".png") const;
  // Writes PNG at the stream's position unless another extension is named.
  void SaveToStream(TStream& stream, std::string_view extension = ".png") const;

  // Qt interop (views, painting). The image is always Format_ARGB32 or null.
  const QImage& Image() const { return FImage; }
  void SetImage(const QImage& image);

  std::function<void(TBitmap&)> OnChange;

protected:
  // Called after every change of size or pixels.
  virtual void DoChange();

private:
  QImage FImage;
  float FBitmapScale = 1.0f;
  TPixelFormat FPixelFormat = TPixelFormat::BGRA;
  bool FMapped = false;
};

// The file extensions the bitmap codecs read (lower case, with the dot).
bool IsBitmapFileExtension(std::string_view extension);

// The most bytes an encoded picture may have: it is decoded from one piece of memory, which the
// picture libraries count in an int. No picture of more is ever read; whoever reads a picture file
// whole (a texture a model names) measures it against this before reading a byte.
inline constexpr std::uint64_t MaxPictureFileSize = INT_MAX;
// Raises EBitmapLoadingFailed "Loading bitmap failed (<name>): its <size> bytes are more than a
// picture may have." when size passes MaxPictureFileSize; nothing otherwise.
void RefuseOversizedEncoding(std::uint64_t size, const std::string& name);
