// The formats that Qt's plugins still decode, behind the checks of their readers.
#include <cstring>
#include <string>

#include <QBuffer>
#include <QImageReader>

#include "platform/PictureReaders.h"
#include "platform/SysUtils.h"

namespace qvpicture {

QImage DecodeThroughQt(const QByteArray& ABytes, const char* AQtFormat, const TPictureFormat& AFormat,
                       const std::string& AName, const TPictureReport& AReport, const std::string& ATruncation,
                       bool ARunLength)
{
  QBuffer buffer;
  buffer.setData(ABytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, AQtFormat);
  // Only the format the signature names: another handler must not try its luck on the bytes.
  reader.setAutoDetectImageFormat(false);
  // Refused by the size its header gives, before anything is decoded; the reader's own limit (on
  // the picture as the codec makes it) holds too, in whole MiB.
  const QSize declared = reader.size();
  if (declared.isValid())
    CheckPictureSize(AName, declared.width(), declared.height(), ABytes.size());
  if (!ATruncation.empty())
    RefusePicture(AName, ATruncation);
  const uint64_t bound = PictureBudget(AName, declared.width(), declared.height(), ABytes.size()).Limit();
  reader.setAllocationLimit(static_cast<int>((bound + (1 << 20) - 1) >> 20));
  // The reader decodes into a picture of its size and format when it is given one, so that what it
  // leaves out is what this one was filled with, never what the memory held before. (Qt's GIF reader
  // tells its format only once it has read the picture, and fills its pictures itself.)
  QImage image;
  const QImage::Format format = reader.imageFormat();
  if (declared.isValid() && !declared.isEmpty() && format != QImage::Format_Invalid) {
    image = NewPicture(AName, declared.width(), declared.height(), format);
    // The pixels a run-length stream skips take the palette's first colour, whatever the fill.
    if (ARunLength)
      std::memset(image.bits(), 0, size_t(image.sizeInBytes()));
  }
  if (!reader.read(&image) || image.isNull()) {
    if (reader.error() == QImageReader::UnsupportedFormatError)
      RefusePicture(AName, Format("no decoder for %s pictures is installed", AFormat.Name));
    RefusePicture(AName, Undecodable(AFormat, AReport.Summary()));
  }
  // A picture of one bit or one byte a pixel grows fourfold or more when it is converted.
  CheckPictureSize(AName, image.width(), image.height(), ABytes.size());
  return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace qvpicture
