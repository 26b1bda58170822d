#include "platform/Bitmap.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "platform/ZLib.h"

namespace {

// The codecs the platform offers. Qt reads more (TGA, WebP, ...), but those are either the
// framework's own business (TGA) or not part of the platform; and a format without a signature such
// as TGA would make content sniffing accept random bytes.
constexpr std::array<std::string_view, 5> kReadableFormats = {"bmp", "gif", "jpeg", "png", "tiff"};

// What a decoded picture may take, four bytes a pixel as the bitmap holds it: 100 times its encoded
// size (a flat picture deflates a thousandfold, so a few hundred kilobytes could ask for
// gigabytes), at least 256 MiB, which admits 8192 x 8192, and at most 1 GiB (16384 x 16384).
constexpr uint64_t kPictureFloor = uint64_t(256) << 20;
constexpr uint64_t kPictureCap = uint64_t(1) << 30;

TInflateBudget PictureBudget(const QSize& size, qsizetype encoded)
{
  const uint64_t bound = std::min(kPictureCap, InflateBoundFor(static_cast<uint64_t>(encoded), kPictureFloor));
  return TInflateBudget(Format("picture of %d x %d pixels", int64_t(size.width()), int64_t(size.height())), bound,
                        static_cast<uint64_t>(encoded));
}

uint64_t PixelBytes(const QSize& size) { return uint64_t(std::max(size.width(), 0)) * uint64_t(std::max(size.height(), 0)) * 4; }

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

// Decodes a whole encoded picture; a null image when the bytes hold none of the platform's formats.
QImage DecodeImage(const QByteArray& bytes)
{
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  const std::string format = LowerCase(reader.format().toStdString());
  if (std::find(kReadableFormats.begin(), kReadableFormats.end(), format) == kReadableFormats.end())
    return {};
  // Refused by the size its header gives, before anything is decoded; the reader's own limit (on
  // the picture as the codec makes it) holds too, in whole MiB.
  const QSize declared = reader.size();
  if (declared.isValid())
    PictureBudget(declared, bytes.size()).Check(PixelBytes(declared));
  const uint64_t bound = PictureBudget(declared, bytes.size()).Limit();
  reader.setAllocationLimit(static_cast<int>((bound + (1 << 20) - 1) >> 20));
  QImage image = reader.read();
  if (image.isNull())
    return {};
  // A picture of one bit or one byte a pixel grows fourfold or more when it is converted.
  PictureBudget(image.size(), bytes.size()).Check(PixelBytes(image.size()));
  return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray EncodeImage(const QImage& image, std::string_view extension)
{
  const char* format = WriterFormatOf(extension);
  if (format == nullptr)
    throw EBitmapSavingFailed("Saving bitmap failed: no encoder for \"" + std::string(extension) + "\".");
  if (image.isNull())
    throw EBitmapSavingFailed("Saving bitmap failed: the bitmap is empty.");
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.write(image))
    throw EBitmapSavingFailed("Saving bitmap failed: " + writer.errorString().toStdString());
  return bytes;
}

} // namespace

bool IsBitmapFileExtension(std::string_view extension)
{
  const std::string ext = LowerCase(extension);
  return ext == ".bmp" || ext == ".gif" || ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".tif" ||
         ext == ".tiff";
}

TBitmap::TBitmap(int width, int height)
{
  SetSize(width, height);
}

void TBitmap::SetSize(int width, int height)
{
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == Width() && height == Height())
    return;
  if (width == 0 || height == 0) {
    FImage = QImage();
  } else {
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull())
      throw EBitmapSizeTooBig("Bitmap size too big.");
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
    throw EBitmapSizeTooBig("Bitmap size too big.");
  FImage = scaled.convertToFormat(QImage::Format_ARGB32);
  DoChange();
}

bool TBitmap::Map(TMapAccess access, TBitmapData& data)
{
  if (FMapped || FImage.isNull())
    return false;
  // Writing access detaches a shared copy, so the caller never writes into another bitmap's pixels.
  data.Data = access == TMapAccess::Read ? const_cast<uchar*>(std::as_const(FImage).constBits()) : FImage.bits();
  data.Pitch = int(FImage.bytesPerLine());
  data.Width = FImage.width();
  data.Height = FImage.height();
  data.PixelFormat = TPixelFormat::BGRA;
  data.Access = access;
  FMapped = true;
  return true;
}

void TBitmap::Unmap(TBitmapData& data)
{
  if (!FMapped)
    return;
  FMapped = false;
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
  FImage.fill(uint(color));
  DoChange();
}

void TBitmap::FlipVertical()
{
  if (FImage.isNull())
    return;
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
  if (x < 0 || y < 0 || x >= Width() || y >= Height())
    throw EArgumentOutOfRangeException("Pixel coordinates out of range");
  return reinterpret_cast<const TAlphaColor*>(FImage.constScanLine(y))[x];
}

void TBitmap::SetPixel(int x, int y, TAlphaColor color)
{
  if (x < 0 || y < 0 || x >= Width() || y >= Height())
    throw EArgumentOutOfRangeException("Pixel coordinates out of range");
  reinterpret_cast<TAlphaColor*>(FImage.scanLine(y))[x] = color;
  DoChange();
}

void TBitmap::LoadFromBytes(const void* data, std::size_t size)
{
  if (size > std::size_t(std::numeric_limits<int>::max()))
    throw EBitmapLoadingFailed("Loading bitmap failed.");
  QImage image = DecodeImage(QByteArray::fromRawData(static_cast<const char*>(data), qsizetype(size)));
  if (image.isNull())
    throw EBitmapLoadingFailed("Loading bitmap failed.");
  SetImage(image);
}

void TBitmap::LoadFromFile(const std::string& fileName)
{
  QFile file(QString::fromStdString(fileName));
  if (!file.open(QIODevice::ReadOnly))
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + file.errorString().toStdString());
  QImage image = DecodeImage(file.readAll());
  if (image.isNull())
    throw EBitmapLoadingFailed("Loading bitmap failed (" + fileName + ").");
  SetImage(image);
}

void TBitmap::SaveToFile(const std::string& fileName) const
{
  const QByteArray bytes = EncodeImage(FImage, ExtensionOf(fileName));
  QFile file(QString::fromStdString(fileName));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + file.errorString().toStdString());
  if (file.write(bytes) != bytes.size())
    throw EBitmapSavingFailed("Saving bitmap failed (" + fileName + ").");
}

std::vector<std::uint8_t> TBitmap::SaveToBytes(std::string_view extension) const
{
  const QByteArray bytes = EncodeImage(FImage, extension);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void TBitmap::LoadFromStream(TStream& stream)
{
  const std::int64_t remaining = stream.Size() - stream.Position();
  if (remaining <= 0 || remaining > std::numeric_limits<int>::max())
    throw EBitmapLoadingFailed("Loading bitmap failed.");
  QByteArray bytes(qsizetype(remaining), Qt::Uninitialized);
  stream.ReadBuffer(bytes.data(), std::int64_t(remaining));
  QImage image = DecodeImage(bytes);
  if (image.isNull())
    throw EBitmapLoadingFailed("Loading bitmap failed.");
  SetImage(image);
}

void TBitmap::SaveToStream(TStream& stream, std::string_view extension) const
{
  const QByteArray bytes = EncodeImage(FImage, extension);
  stream.WriteBuffer(bytes.constData(), bytes.size());
}

void TBitmap::SetImage(const QImage& image)
{
  FImage = image.isNull() || image.format() == QImage::Format_ARGB32 ? image
                                                                     : image.convertToFormat(QImage::Format_ARGB32);
  DoChange();
}

void TBitmap::DoChange()
{
  if (OnChange)
    OnChange(*this);
}
