// Fuzz target of the platform's picture decoding (BMP, GIF, JPEG, PNG, TIFF): any input either loads
// or ends in the system's exception, never in a crash or a sanitizer report. What loads is decoded
// again into pictures filled with another byte first, which must give the same pixels (a pixel no
// decoder wrote would show the fill), and written as PNG and read again, which must give them too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_repeatable.h"
#include "platform/Bitmap.h"
#include "platform/PictureDecoder.h"

namespace {

void ExpectSamePixels(const QImage& a, const QImage& b)
{
  if (a.size() != b.size())
    std::abort();
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), std::size_t(a.width()) * 4) != 0)
      std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // A header may ask for a picture of up to 1 GiB, which the bound admits; a picture of some
  // megapixels tests the allocator and the clock, not the reader: the decoder refuses more than a
  // megapixel here, as it refuses any picture beyond its bound, before it decodes.
  SetPictureCapForTesting(std::uint64_t(4) << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  RepeatableInput();
  TBitmap bitmap;
  bool loaded = true;
  try {
    bitmap.LoadFromBytes(data, size, "fuzz.png");
  } catch (const Exception&) {
    loaded = false;
  }
  TBitmap filled;
  SetPictureFillForTesting(0xA5);
  try {
    filled.LoadFromBytes(data, size, "fuzz.png");
  } catch (const Exception&) {
    SetPictureFillForTesting(0);
    if (loaded)
      std::abort();
    return 0;
  }
  SetPictureFillForTesting(0);
  if (!loaded || bitmap.IsEmpty())
    std::abort();
  ExpectSamePixels(bitmap.Image(), filled.Image());
  const std::vector<std::uint8_t> png = bitmap.SaveToBytes(".png");
  TBitmap again;
  again.LoadFromBytes(png.data(), png.size(), "again.png");
  ExpectSamePixels(bitmap.Image(), again.Image());
  return 0;
}
