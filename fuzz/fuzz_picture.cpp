// Fuzz target of the platform's picture decoding (BMP, GIF, JPEG, PNG, TIFF): any input either loads
// or ends in the system's exception, never in a crash or a sanitizer report. What loads is written
// as PNG and read again, which must give the same pixels.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "platform/Bitmap.h"

namespace {

// A header may ask for a picture of up to 1 GiB, which the bound admits for large inputs only; a
// picture of some megapixels tests the allocator and the clock, not the reader: keep them out.
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 20;

bool TooLarge(const std::uint8_t* data, std::size_t size)
{
  QBuffer buffer;
  buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize declared = reader.size();
  return declared.isValid() && std::int64_t(declared.width()) * declared.height() > kMaxPixels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (TooLarge(data, size))
    return 0;
  TBitmap bitmap;
  try {
    bitmap.LoadFromBytes(data, size, "fuzz.png");
  } catch (const Exception&) {
    return 0;
  }
  if (bitmap.IsEmpty())
    std::abort();
  const std::vector<std::uint8_t> png = bitmap.SaveToBytes(".png");
  TBitmap again;
  again.LoadFromBytes(png.data(), png.size(), "again.png");
  const QImage& a = bitmap.Image();
  const QImage& b = again.Image();
  if (a.size() != b.size())
    std::abort();
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), std::size_t(a.width()) * 4) != 0)
      std::abort();
  return 0;
}
