#pragma once
// The Truevision TGA file format: colour-mapped, true-colour and grey images, uncompressed or run-length
// encoded, with the optional extension area and footer of version 2 files. One file holds one image.
// A file that ends before its colour map or its pixels do is refused as truncated, and one of a layout
// the reader does not decode (colour-map indices of other than 8 bits or without a map, grey of other
// than 1, 8 or 16 bits, run-length 1-bit pixels) as such, never read as another layout.
#include <cstdint>

#include "lib/formats/Quelmar.Imaging.h"

// Numbered option of the format: write run-length encoded data (0 or -1, default 0). A process-wide
// value shared by every TGA format object.
inline constexpr std::int32_t ImagingTargaRLE = 13;

class TTargaFileFormat : public TImageFileFormat {
public:
  TTargaFileFormat();

  bool TestFormat(TImageHandle handle) override;

  bool UseRLE() const;
  void SetUseRLE(bool value);

protected:
  bool ReadImages(TImageHandle handle, TDynImageDataArray& images, bool onlyFirstLevel) override;
  bool WriteImages(TImageHandle handle, const TDynImageDataArray& images, std::int32_t index) override;
  void ConvertToSaveable(TImageData& image, const TImageFormatDesc& info) override;
};

// Registers the TGA option and enters the format in the list of image file formats.
void RegisterTargaFileFormat();
// Registers only the option (every TGA format object does this too).
void RegisterTargaImageOptions();
