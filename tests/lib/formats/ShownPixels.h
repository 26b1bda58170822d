#pragma once
// The pixels a texture asset shows of a decoded image: the bitmap the import makes of it, read row by
// row from the top, each pixel as the bitmap holds it (A, R, G, B from the top byte down).
#include <cstdint>
#include <vector>

#include "lib/formats/Quelmar.Imaging.Import.h"
#include "platform/Bitmap.h"

inline std::vector<std::uint32_t> ShownPixels(const TImageData& image)
{
  TBitmap bitmap;
  ConvertImageToBitmap(image, bitmap);
  std::vector<std::uint32_t> pixels;
  for (std::int32_t y = 0; y < bitmap.Height(); ++y)
    for (std::int32_t x = 0; x < bitmap.Width(); ++x)
      pixels.push_back(bitmap.Pixel(x, y));
  return pixels;
}
