#pragma once
// The free operations on decoded images: format lookups, create, validate, release, copy, convert,
// flip, resize, swap channels, rectangle copies and stretches, palette helpers; the numbered image
// options and the imaging error.
//
// Operations report ordinary failure (an image that is not valid, nothing to do) by returning false.
// Errors inside the work raise EImagingError with the operation's message, the inner message
// appended. Broken preconditions (a size below 1, a format without descriptor, a channel index
// outside 0..3) raise EImagingError too, so that a bad file can never end the process.
#include <cstdint>
#include <string>

#include "lib/formats/Quelmar.Imaging.Formats.h"
#include "lib/formats/Quelmar.Imaging.Types.h"
#include "platform/Exceptions.h"

QV_DECLARE_EXCEPTION(EImagingError, Exception);

// Raises EImagingError with the text. Called inside a catch handler, it appends
// " Exception Message: " and the message of the exception being handled.
[[noreturn]] void RaiseImagingError(std::string message);

// ---- Format lookups ------------------------------------------------------------------------------

inline constexpr const char* SUnknownFormat = "Unknown and unsupported format";

bool IsImageFormatValid(TImageFormat format) noexcept;
// Clears desc, then copies the format's descriptor; false when it has none.
bool ImageFormatDescOf(TImageFormat format, TImageFormatDesc& desc) noexcept;
std::string ImageFormatName(TImageFormat format);
// The text every error message of the image operations carries.
std::string DescribeImage(const TImageData& image);

// ---- Image data ----------------------------------------------------------------------------------

void ClearImageData(TImageData& image) noexcept;
bool CreateImageData(std::int32_t width, std::int32_t height, TImageFormat format, TImageData& image);
bool IsImageDataValid(const TImageData& image) noexcept;
void ReleaseImageData(TImageData& image);
void ReleaseImageArray(TDynImageDataArray& images);
bool AreImagesValid(const TDynImageDataArray& images) noexcept;
bool CopyImageData(const TImageData& source, TImageData& target);
bool ConvertImageData(TImageData& image, TImageFormat format);
bool FlipImageData(TImageData& image);
bool ResizeImageData(TImageData& image, std::int32_t width, std::int32_t height, TResizeFilter filter);
// Channel indices: 0 blue, 1 green, 2 red, 3 alpha.
bool SwapImageChannels(TImageData& image, std::int32_t srcChannel, std::int32_t dstChannel);
bool CopyImageRect(const TImageData& source, std::int32_t srcX, std::int32_t srcY, std::int32_t width,
                   std::int32_t height, TImageData& target, std::int32_t dstX, std::int32_t dstY);
bool StretchImageRect(const TImageData& source, std::int32_t srcX, std::int32_t srcY, std::int32_t srcWidth,
                      std::int32_t srcHeight, TImageData& target, std::int32_t dstX, std::int32_t dstY,
                      std::int32_t dstWidth, std::int32_t dstHeight, TResizeFilter filter);

// Releases the image when the guard ends: for temporaries that an exception must not leak.
class TImageDataGuard {
public:
  explicit TImageDataGuard(TImageData& image) : FImage(&image) {}
  ~TImageDataGuard();
  TImageDataGuard(const TImageDataGuard&) = delete;
  TImageDataGuard& operator=(const TImageDataGuard&) = delete;
  void Dismiss() { FImage = nullptr; }

private:
  TImageData* FImage;
};

// ---- Palettes ------------------------------------------------------------------------------------

// The first exact match, else the first closest entry by the sum of channel differences; -1 when no
// entry is closer than 1020.
std::int32_t FindPaletteColor(const TColor32Rec* palette, std::int32_t entries, TColor32Rec color);
void FillGrayPalette(TColor32Rec* palette, std::int32_t entries);
void SwapPaletteChannels(TColor32Rec* palette, std::int32_t entries, std::int32_t srcChannel, std::int32_t dstChannel);

// ---- Numbered options ----------------------------------------------------------------------------
// Process-wide integers owned by the imaging unit and the file formats. Loads and saves that read them
// must not run on several threads at once.

inline constexpr std::int32_t ImagingColorReductionMask = 128; // default 255
inline constexpr std::int32_t ImagingLoadOverrideFormat = 129; // default 0 (none)
inline constexpr std::int32_t ImagingSaveOverrideFormat = 130; // default 0 (none)
inline constexpr std::int32_t InvalidOption = std::int32_t(0x80000001u);

// Points the id at the variable (which must outlive the registration); false for a negative id.
bool RegisterImageOption(std::int32_t id, std::int32_t* variable);
// Removes the entry when it still points at the variable (for owners that go away).
void UnregisterImageOption(std::int32_t id, const std::int32_t* variable);
// The variable's value, or InvalidOption when the id has none.
std::int32_t GetImageOption(std::int32_t id);
// False when the id has no variable.
bool SetImageOption(std::int32_t id, std::int32_t value);
// Snapshots of every registered option, at most eight deep.
bool PushImageOptions();
bool PopImageOptions();
