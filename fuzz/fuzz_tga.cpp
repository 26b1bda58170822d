// Fuzz target of the TGA reader: any input either loads or ends in EImagingError, never in a crash or
// a sanitizer report. What loads is decoded to A8R8G8B8, and a picture in a format the writer takes as
// it is goes through the run-length writer and back, which must give the same pixels.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_repeatable.h"
#include "lib/formats/Quelmar.Imaging.TGA.h"

namespace {

// A header may ask for up to 4 GiB of pixels (a run-length file for them holds a few tens of
// megabytes). Such inputs test the allocator, not the reader: keep them out of the run.
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 18;

bool TooLarge(const std::uint8_t* data, std::size_t size)
{
  if (size < 18)
    return false;
  const std::int64_t width = data[12] | (data[13] << 8), height = data[14] | (data[15] << 8);
  return width * height > kMaxPixels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  RepeatableInput();
  if (TooLarge(data, size))
    return 0;
  TTargaFileFormat format;
  TDynImageDataArray images;
  try {
    if (!format.LoadFromMemory(data, std::int32_t(size), images))
      return 0;
  } catch (const EImagingError&) {
    return 0;
  }

  TImageData& image = images[0];
  TImageData decoded{};
  CopyImageData(image, decoded);
  ConvertImageData(decoded, fmtA8R8G8B8);
  ReleaseImageData(decoded);

  if (format.SupportedFormats().Contains(image.Format)) {
    format.SetUseRLE(true);
    const std::int64_t worst = 18 + 768 + std::int64_t(image.Width) * image.Height * 5;
    std::vector<std::uint8_t> file(static_cast<std::size_t>(worst));
    std::int32_t written = std::int32_t(worst);
    const bool saved = format.SaveToMemory(file.data(), written, images);
    format.SetUseRLE(false);
    if (!saved)
      std::abort();
    TDynImageDataArray again;
    if (!format.LoadFromMemory(file.data(), written, again) || again[0].Format != image.Format ||
        again[0].Size != image.Size || std::memcmp(again[0].Bits, image.Bits, std::size_t(image.Size)) != 0)
      std::abort();
    ReleaseImageArray(again);
  }
  ReleaseImageArray(images);
  return 0;
}
