/*
 * Keeps a picture in one QImage that is either null or Format_ARGB32, and moves it to and from
 * encoded bytes. The loaders check the encoded size, decode with DecodePicture and hand the result
 * to SetImage, which restores the format; the savers share EncodeImage. New pixels are prepared in
 * a local image and moved in once complete, so a failed allocation or decode leaves the old
 * picture. Operations that change the picture end in DoChange, which calls OnChange. QImage shares
 * pixels between copies until one is written, so the choice between const and writing access
 * matters throughout.
 */
#include "platform/Bitmap.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageWriter>

#include "platform/PictureDecoder.h"
#include "platform/PngEncoder.h"
#include "platform/ProcessMemory.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

namespace {

// Keeps the dot and looks in the last path part alone: "a/b.tar.png" gives ".png", while
// "dir.v2/pic" gives an empty string, for which EncodeImage finds no encoder.
std::string ExtensionOf(const std::string& fileName)
{
  const auto slash = fileName.find_last_of("/\\");
  const auto dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return {};
  return fileName.substr(dot);
}

// Qt's writer name for an extension, or nullptr when the platform cannot encode it.
const char* WriterFormatOf(std::string_view extension)
{
  const std::string ext = LowerCase(extension);
  if (ext == ".png")
    return "png";
  if (ext == ".jpg" || ext == ".jpeg")
    return "jpeg";
  if (ext == ".bmp")
    return "bmp";
  if (ext == ".tif" || ext == ".tiff")
    return "tiff";
  return nullptr;
}

// PNG is written by the platform's own encoder (libpng directly, platform/PngEncoder); the other
// formats by Qt's writers.
std::vector<std::uint8_t> EncodeImage(const QImage& image, std::string_view extension)
{
  const char* format = WriterFormatOf(extension);
  // The extension is tested before the image, so an empty bitmap with an unknown extension reports
  // the missing encoder.
  if (format == nullptr)
    throw EBitmapSavingFailed("Saving bitmap failed: no encoder for \"" + std::string(extension) + "\".");
  if (image.isNull())
    throw EBitmapSavingFailed("Saving bitmap failed: the bitmap is empty.");
  // The encoder gets the raw rows and their stride, and so relies on the image being
  // Format_ARGB32.
  if (std::strcmp(format, "png") == 0)
    return EncodePng(image.constBits(), image.width(), image.height(), std::ptrdiff_t(image.bytesPerLine()));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.write(image))
    throw EBitmapSavingFailed("Saving bitmap failed: " + writer.errorString().toStdString());
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

} // namespace

// An encoded picture is read whole into memory: beyond 2 GiB it is refused before its bytes are read.
void RefuseOversizedEncoding(uint64_t size, const std::string& name)
{
  // The limit itself passes: 2147483647 bytes are accepted, 2147483648 are refused.
  if (size > MaxPictureFileSize)
    throw EBitmapLoadingFailed(
        Format("%s: its %d bytes are more than a picture may have.", PictureFailurePrefix(name), int64_t(size)));
}

bool IsBitmapFileExtension(std::string_view extension)
{
  // The dot is required and case is ignored. ".gif" counts here although WriterFormatOf has no
  // writer for it: such pictures can be read but not saved under that extension.
  const std::string ext = LowerCase(extension);
  return ext == ".bmp" || ext == ".gif" || ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".tif" ||
         ext == ".tiff";
}

namespace {

// Qt made no picture of the size: one whose rows are wider than a row's bits counted in an int can
// be made by no memory; any other found no memory, as any failed allocation.
[[noreturn]] void RaiseNoBitmap(int AWidth, int AHeight)
{
  // Computed in 64 bits because the product may not fit an int. A width of 67108863 gives exactly
  // INT_MAX and counts as lack of memory; 67108864 is too big.
  if (int64_t(AWidth) * 32 + 31 > INT_MAX)
    throw EBitmapSizeTooBig("Bitmap size too big.");
  throw EDataOutOfMemory(Format("a picture of %d x %d pixels", int64_t(AWidth), int64_t(AHeight)));
}

} // namespace

TBitmap::TBitmap(int width, int height)
{
  // A DoChange from here runs TBitmap's own version, not an override, and finds no OnChange
  // handler yet.
  SetSize(width, height);
}

void TBitmap::SetSize(int width, int height)
{
  width = std::max(width, 0);
  height = std::max(height, 0);
  // The same size keeps the pixels and announces nothing; to blank a bitmap without resizing it,
  // use Clear.
  if (width == Width() && height == Height())
    return;
  if (width == 0 || height == 0) {
    // One zero side is enough to empty the bitmap, and both Width and Height then read 0.
    FImage = QImage();
  } else {
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull())
      RaiseNoBitmap(width, height);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(0u);
    FImage = std::move(image);
  }
  DoChange();
}

void TBitmap::Resize(int width, int height)
{
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (FImage.isNull() || width == 0 || height == 0) {
    SetSize(width, height);
    return;
  }
  if (width == Width() && height == Height())
    return;
  QImage scaled = FImage.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (scaled.isNull())
    RaiseNoBitmap(width, height);
  // Smooth scaling may return another format, such as one with premultiplied alpha; the pixel
  // methods need Format_ARGB32.
  if (scaled.format() != QImage::Format_ARGB32) {
    scaled = scaled.convertToFormat(QImage::Format_ARGB32);
    if (scaled.isNull())
      RaiseNoBitmap(width, height);
  }
  FImage = std::move(scaled);
  DoChange();
}

bool TBitmap::Map(TMapAccess access, TBitmapData& data)
{
  // One mapping at a time: a second Map fails until Unmap, and data is then left untouched.
  if (FMapped || FImage.isNull())
    return false;
  // Writing access detaches a shared copy, so the caller never writes into another bitmap's pixels.
  data.Data = access == TMapAccess::Read ? const_cast<uchar*>(std::as_const(FImage).constBits()) : FImage.bits();
  // Rows must be stepped by this stride rather than by a computed width.
  data.Pitch = int(FImage.bytesPerLine());
  data.Width = FImage.width();
  data.Height = FImage.height();
  data.PixelFormat = TPixelFormat::BGRA;
  data.Access = access;
  FMapped = true;
  return true;
}

// Takes the access mode from data, so it must be given the view that Map filled.
void TBitmap::Unmap(TBitmapData& data)
{
  if (!FMapped)
    return;
  // Cleared before DoChange, so an OnChange handler can map the bitmap again.
  FMapped = false;
  // Read before data is reset, since a fresh TBitmapData has Read access and the change would go
  // unannounced.
  const bool written = data.Access != TMapAccess::Read;
  data = TBitmapData();
  if (written)
    DoChange();
}

void TBitmap::Assign(const TBitmap* source)
{
  if (source == this)
    return;
  if (source == nullptr) {
    // FBitmapScale keeps its value when the bitmap is emptied this way.
    FImage = QImage();
  } else {
    FImage = source->FImage; // implicitly shared; detached on the first write
    FBitmapScale = source->FBitmapScale;
  }
  DoChange();
}

void TBitmap::Clear(TAlphaColor color)
{
  if (FImage.isNull())
    return;
  // Stores the colour as the raw pixel value, alpha included, without blending: 0x80FF0000 makes
  // every pixel half-transparent red.
  FImage.fill(uint(color));
  DoChange();
}

void TBitmap::FlipVertical()
{
  if (FImage.isNull())
    return;
  // The first flag mirrors left to right, the second top to bottom.
  FImage.mirror(false, true);
  DoChange();
}

void TBitmap::FlipHorizontal()
{
  if (FImage.isNull())
    return;
  FImage.mirror(true, false);
  DoChange();
}

TAlphaColor TBitmap::Pixel(int x, int y) const
{
  // An empty bitmap has width and height 0, so any coordinate raises here.
  if (x < 0 || y < 0 || x >= Width() || y >= Height())
    throw EArgumentOutOfRangeException("Pixel coordinates out of range");
  return reinterpret_cast<const TAlphaColor*>(FImage.constScanLine(y))[x];
}

void TBitmap::SetPixel(int x, int y, TAlphaColor color)
{
  if (x < 0 || y < 0 || x >= Width() || y >= Height())
    throw EArgumentOutOfRangeException("Pixel coordinates out of range");
  // scanLine detaches pixels shared with another bitmap before the write; constScanLine in Pixel
  // does not copy.
  reinterpret_cast<TAlphaColor*>(FImage.scanLine(y))[x] = color;
  // Announced for each pixel. For many pixels, Map and Unmap announce a single change.
  DoChange();
}

void TBitmap::LoadFromBytes(const void* data, std::size_t size, const std::string& name)
{
  RefuseOversizedEncoding(uint64_t(size), name);
  // fromRawData wraps the caller's bytes without copying them, so they must stay valid until
  // decoding returns.
  SetImage(DecodePicture(QByteArray::fromRawData(static_cast<const char*>(data), qsizetype(size)), name));
}

void TBitmap::LoadFromFile(const std::string& fileName)
{
  QFile file(QString::fromStdString(fileName));
  if (!file.open(QIODevice::ReadOnly))
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + file.errorString().toStdString());
  // Measured before it is read: a file of gigabytes would be read whole only to be refused.
  RefuseOversizedEncoding(uint64_t(std::max<qint64>(file.size(), 0)), fileName);
  // Decoding ends before SetImage runs, so a broken file leaves the present picture in place. The
  // max above keeps a negative size from turning into a huge unsigned one.
  SetImage(DecodePicture(file.readAll(), fileName));
}

void TBitmap::SaveToFile(const std::string& fileName) const
{
  std::vector<std::uint8_t> bytes;
  try {
    // Encoded before the file is opened: opening truncates it, and a failed encoding would
    // otherwise destroy an existing file.
    bytes = EncodeImage(FImage, ExtensionOf(fileName));
  } catch (const EBitmapSavingFailed& e) {
    // The encoders know no file: the message names it, as a loading failure does.
    static constexpr std::string_view Unnamed = "Saving bitmap failed: ";
    const std::string& message = e.Message();
    if (!message.starts_with(Unnamed))
      throw;
    // Puts the file into the message: "Saving bitmap failed: the bitmap is empty." becomes "Saving
    // bitmap failed (a.png): the bitmap is empty." Messages with another beginning are rethrown
    // unchanged.
    throw EBitmapSavingFailed("Saving bitmap failed (" + fileName + "): " + message.substr(Unnamed.size()));
  }
  QFile file(QString::fromStdString(fileName));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + file.errorString().toStdString());
  // A short write, as on a full disk, counts as a failure; the file has been truncated by then.
  if (file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()))
    throw EBitmapSavingFailed("Saving bitmap failed (" + fileName + ").");
}

std::vector<std::uint8_t> TBitmap::SaveToBytes(std::string_view extension) const
{
  return EncodeImage(FImage, extension);
}

void TBitmap::LoadFromStream(TStream& stream, const std::string& name)
{
  // A file stream knows its file, which the messages then name.
  const auto* file = dynamic_cast<const TFileStream*>(&stream);
  const std::string& shown = name.empty() && file ? file->FileName() : name;
  // A stream of 100 bytes at position 40 gives 60; a position past the end gives 0 instead of a
  // negative length.
  const std::int64_t remaining = std::max<std::int64_t>(stream.Size() - stream.Position(), 0);
  RefuseOversizedEncoding(uint64_t(remaining), shown);
  QByteArray bytes(qsizetype(remaining), Qt::Uninitialized);
  stream.ReadBuffer(bytes.data(), std::int64_t(remaining));
  SetImage(DecodePicture(bytes, shown));
}

void TBitmap::SaveToStream(TStream& stream, std::string_view extension) const
{
  // The whole picture is encoded before the first write, so a failed encoding leaves the stream as
  // it was.
  const std::vector<std::uint8_t> bytes = EncodeImage(FImage, extension);
  stream.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
}

void TBitmap::SetImage(const QImage& image)
{
  if (image.isNull() || image.format() == QImage::Format_ARGB32) {
    // Shares the pixels with the caller's image; a null image empties the bitmap.
    FImage = image;
  } else {
    // Map, Pixel and the PNG path read rows as four bytes a pixel with straight alpha, so other
    // formats are converted on entry.
    QImage converted = image.convertToFormat(QImage::Format_ARGB32);
    if (converted.isNull())
      RaiseNoBitmap(image.width(), image.height());
    FImage = std::move(converted);
  }
  DoChange();
}

// Runs after the new state is in place, so a handler sees the finished picture. An override has to
// call this version for OnChange to be raised, and a handler that changes the bitmap again comes
// back in here.
void TBitmap::DoChange()
{
  if (OnChange)
    OnChange(*this);
}
