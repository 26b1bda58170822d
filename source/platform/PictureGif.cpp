// GIF: for now Qt's plugin decodes it, behind a check that the blocks of its first image are there.
#include <string>

#include "platform/PictureReaders.h"
#include "platform/SysUtils.h"

namespace qvpicture {
namespace {

// Qt's GIF reader shows what a cut file lacks of its first image as empty pixels. The blocks up to
// the end of the first image tell whether it is all there: "" when it is (or when the blocks are
// not what a GIF holds, which the reader then judges).
std::string GifTruncation(const QByteArray& ABytes)
{
  const auto* bytes = reinterpret_cast<const uint8_t*>(ABytes.constData());
  const size_t size = size_t(ABytes.size());
  const std::string truncated =
      Format("the GIF data is truncated: it ends after %d bytes, before its first image is complete", int64_t(size));
  size_t at = 13;
  const auto colourTable = [&](uint8_t APacked) { return (APacked & 0x80) ? size_t(3) << ((APacked & 7) + 1) : 0; };
  // Data sub-blocks: a length byte, that many bytes, until a length of 0.
  const auto subBlocks = [&]() {
    while (at < size && bytes[at] != 0)
      at += size_t(bytes[at]) + 1;
    return at++ < size;
  };
  if (size < at)
    return truncated;
  at += colourTable(bytes[10]);
  while (at < size) {
    switch (bytes[at]) {
    case 0x21: // an extension: its label, then its sub-blocks
      at += 2;
      if (!subBlocks())
        return truncated;
      break;
    case 0x2C: // an image: its descriptor, its colour table, the code size, then its sub-blocks
      if (at + 10 > size)
        return truncated;
      at += 10 + colourTable(bytes[at + 9]) + 1;
      return subBlocks() ? std::string() : truncated;
    default: // the trailer, or what the reader judges
      return {};
    }
  }
  return truncated;
}
} // namespace

QImage DecodeGif(const QByteArray& ABytes, const std::string& AName, TPictureReport& AReport)
{
  return DecodeThroughQt(ABytes, "gif", GifPicture, AName, AReport, GifTruncation(ABytes), false);
}

} // namespace qvpicture
