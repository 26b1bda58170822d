// Fuzz target of the DDS reader: any input either loads or ends in EImagingError, never in a crash or
// a sanitizer report. What loads is decoded to A8R8G8B8, and a plain texture is written and read back,
// which must give the same images byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_repeatable.h"
#include "lib/formats/Quelmar.Imaging.DDS.h"

namespace {

bool SameImages(const TDynImageDataArray& a, const TDynImageDataArray& b)
{
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].Format != b[i].Format || a[i].Width != b[i].Width || a[i].Height != b[i].Height ||
        a[i].Size != b[i].Size || std::memcmp(a[i].Bits, b[i].Bits, std::size_t(a[i].Size)) != 0)
      return false;
  return true;
}

// The writer derives every level's size from the first image as stored. For a block format whose file
// sizes were not multiples of 4 that chain can differ from the file's (a 9x9 file holds 12x12, 4x4,
// 4x4, ...; 12x12 halves to 8x8): the writer then resizes, and bytes cannot match.
bool LevelsAsWritten(const TDynImageDataArray& images)
{
  const auto count = std::int32_t(images.size());
  const TImageFormatDesc& info = *FindImageFormatDesc(images[0].Format);
  for (std::int32_t n = 0; n < count; ++n) {
    const TDDSLevelSize level = ReadDDSLevelSize(n, images[0].Width, images[0].Height, count, 0, false, false);
    std::int32_t width = level.Width, height = level.Height;
    info.CheckDimensions(images[0].Format, width, height);
    if (width != images[std::size_t(n)].Width || height != images[std::size_t(n)].Height)
      return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  RepeatableInput();
  TDDSFileFormat format;
  TDynImageDataArray images;
  try {
    if (!format.LoadFromMemory(data, std::int32_t(size), images))
      return 0;
  } catch (const EImagingError&) {
    return 0;
  }

  TImageData decoded{};
  CopyImageData(images[0], decoded);
  ConvertImageData(decoded, fmtA8R8G8B8);
  ReleaseImageData(decoded);

  if (!format.LoadedCubeMap() && !format.LoadedVolume() && LevelsAsWritten(images)) {
    // The writer keeps as many levels as the first image's chain has.
    std::int64_t total = 128;
    for (const TImageData& image : images)
      total += image.Size;
    std::vector<std::uint8_t> file(static_cast<std::size_t>(total));
    std::int32_t written = std::int32_t(total);
    if (!format.SaveToMemory(file.data(), written, images))
      std::abort();
    TDynImageDataArray again;
    if (!format.LoadFromMemory(file.data(), written, again))
      std::abort();
    TDynImageDataArray expected(images.begin(), images.begin() + std::ptrdiff_t(again.size()));
    if (again.size() > images.size() || !SameImages(expected, again))
      std::abort();
    ReleaseImageArray(again);
  }
  ReleaseImageArray(images);
  return 0;
}
