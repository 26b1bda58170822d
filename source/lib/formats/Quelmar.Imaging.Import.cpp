/*
 * Checks the source, converts a private copy when the format differs, then fills the resized and
 * mapped bitmap row by row.
 */
#include "lib/formats/Quelmar.Imaging.Import.h"

#include <cstring>

#include "lib/formats/Quelmar.Imaging.h"
#include "platform/Bitmap.h"

void ConvertImageToBitmap(const TImageData& image, TBitmap& bitmap)
{
  if (!IsImageDataValid(image))
    throw EImagingError("Assertion failed: the image to copy into a bitmap is not valid. " + DescribeImage(image));
  // Only an image of another format needs a converted copy; one in A8R8G8B8 is read as it is.
  TImageData converted{};
  // Declared before the copy is filled, so it also covers a conversion that throws and the early
  // return below.
  TImageDataGuard guard(converted);
  const TImageData* pixels = &image;
  if (image.Format != fmtA8R8G8B8) {
    CopyImageData(image, converted);
    ConvertImageData(converted, fmtA8R8G8B8);
    pixels = &converted;
  }
  bitmap.SetSize(pixels->Width, pixels->Height);
  TBitmapData data;
  if (!bitmap.Map(TMapAccess::ReadWrite, data))
    return;
  const std::size_t rowBytes = std::size_t(pixels->Width) * 4;
  const auto* bits = static_cast<const std::uint8_t*>(pixels->Bits);
  // Source rows are packed without padding, while the bitmap supplies each row's address itself:
  // at width 3, row 2 starts at source byte 24.
  for (std::int32_t y = 0; y < pixels->Height; ++y)
    std::memcpy(data.GetScanline(y), bits + std::size_t(y) * rowBytes, rowBytes);
  bitmap.Unmap(data);
}
