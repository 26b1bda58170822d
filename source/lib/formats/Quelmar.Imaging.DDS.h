#pragma once
// The DirectDraw Surface file format: plain 2D textures with or without mipmaps, cube maps and volume
// textures, in uncompressed RGB, luminance, 16-bit-per-channel and float layouts and in the DXT1,
// DXT3, DXT5, ATI1 and ATI2 block layouts. 24- and 32-bit RGB pixels are decoded by their channel
// masks; a layout the reader does not know loads nothing.
#include <cstdint>

#include "lib/formats/Quelmar.Imaging.h"

// Numbered options of the format (GetImageOption/SetImageOption). They are process-wide values, shared
// by every DDS format object, so that reading them stays safe after the object that set them is gone.
// Booleans hold 0 or -1.
inline constexpr std::int32_t ImagingDDSLoadedCubeMap = 14;     // set by each read
inline constexpr std::int32_t ImagingDDSLoadedVolume = 15;      // set by each read
inline constexpr std::int32_t ImagingDDSLoadedMipMapCount = 16; // set by each read
inline constexpr std::int32_t ImagingDDSLoadedDepth = 17;       // set by each read: slices or faces
inline constexpr std::int32_t ImagingDDSSaveCubeMap = 18;       // default false
inline constexpr std::int32_t ImagingDDSSaveVolume = 19;        // default false
inline constexpr std::int32_t ImagingDDSSaveMipMapCount = 20;   // default 1
inline constexpr std::int32_t ImagingDDSSaveDepth = 21;         // default 1: slices or faces

class TDDSFileFormat : public TImageFileFormat {
public:
  TDDSFileFormat();

  bool TestFormat(TImageHandle handle) override;

  // What the last read found (process-wide).
  bool LoadedCubeMap() const;
  bool LoadedVolume() const;
  std::int32_t LoadedMipMapCount() const;
  std::int32_t LoadedDepth() const;

  // What the writer makes of the images it is given (process-wide).
  bool SaveCubeMap() const;
  void SetSaveCubeMap(bool value);
  bool SaveVolume() const;
  void SetSaveVolume(bool value);
  std::int32_t SaveMipMapCount() const;
  void SetSaveMipMapCount(std::int32_t value);
  std::int32_t SaveDepth() const;
  void SetSaveDepth(std::int32_t value);

protected:
  bool ReadImages(TImageHandle handle, TDynImageDataArray& images, bool onlyFirstLevel) override;
  bool WriteImages(TImageHandle handle, const TDynImageDataArray& images, std::int32_t index) override;
  void ConvertToSaveable(TImageData& image, const TImageFormatDesc& info) override;
  void CheckOptionsValidity() override;
};

struct TDDSLevelSize {
  std::int32_t Width;
  std::int32_t Height;
};

// The width and height of image n of a file: mipmap levels halve (never below 1); a cube map repeats
// its levels per face; a volume has max(depth shr k, 1) slices at level k.
TDDSLevelSize ReadDDSLevelSize(std::int64_t n, std::int32_t width, std::int32_t height, std::int32_t mipMapCount,
                               std::int64_t depth, bool isCubeMap, bool isVolume);

// Registers the DDS options and enters the format in the list of image file formats.
void RegisterDDSFileFormat();
// Registers only the options (every DDS format object does this too).
void RegisterDDSImageOptions();
