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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/formats/Quelmar.Imaging.Formats.h"
#include "lib/formats/Quelmar.Imaging.Types.h"
#include "platform/Exceptions.h"

QV_DECLARE_EXCEPTION(EImagingError, Exception);

// Raises EImagingError with the text. Called inside a catch handler, it appends
// " Exception Message: " and the message of the exception being handled; a std::bad_alloc being
// handled passes on as it is, since memory is no fault of the image.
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

// ---- Image file formats --------------------------------------------------------------------------

class TStream;
using TImageHandle = void*;

// The base of every image file format. A format supplies TestFormat, ReadImages and WriteImages (and
// sets its name, masks, capabilities and writable pixel formats in its constructor); loading from and
// saving to files, streams and memory blocks is done here, through the I/O table of each.
class TImageFileFormat {
public:
  TImageFileFormat();
  virtual ~TImageFileFormat() = default;
  TImageFileFormat(const TImageFileFormat&) = delete;
  TImageFileFormat& operator=(const TImageFileFormat&) = delete;

  virtual TImageFormats GetSaveableFormats();
  // True when the handle (at its position) holds a picture of this format; the position is restored.
  virtual bool TestFormat(TImageHandle handle);

  bool LoadFromFile(const std::string& fileName, TDynImageDataArray& images, bool onlyFirstLevel = false);
  // A stream's messages name the file it reads (a file stream's own, or the one given for bytes read
  // from it); without one they speak of the stream. No message shows an address.
  bool LoadFromStream(TStream& stream, TDynImageDataArray& images, bool onlyFirstLevel = false);
  bool LoadFromStream(TStream& stream, const std::string& fileName, TDynImageDataArray& images,
                      bool onlyFirstLevel = false);
  bool LoadFromMemory(const void* data, std::int32_t size, TDynImageDataArray& images, bool onlyFirstLevel = false);
  bool SaveToFile(const std::string& fileName, const TDynImageDataArray& images, bool onlyFirstLevel = false);
  bool SaveToStream(TStream& stream, const TDynImageDataArray& images, bool onlyFirstLevel = false);
  // Size gives the block's size and returns the bytes written.
  bool SaveToMemory(void* data, std::int32_t& size, const TDynImageDataArray& images, bool onlyFirstLevel = false);

  // Compatible becomes the image in a format this format writes: the image itself (shallow) when it is
  // writable as it is, else a converted copy, which the caller releases when mustBeFreed.
  bool MakeCompatible(const TImageData& image, TImageData& compatible, bool& mustBeFreed);
  // The file-name part of the path matches one of the masks (case ignored, '*' and '?').
  bool TestFileName(const std::string& fileName) const;

  const std::string& Name() const { return FName; }
  const std::vector<std::string>& Extensions() const { return FExtensions; }
  const std::vector<std::string>& Masks() const { return FMasks; }
  bool CanLoad() const { return FCanLoad; }
  bool CanSave() const { return FCanSave; }
  bool IsMultiImageFormat() const { return FIsMultiImageFormat; }
  const TImageFormats& SupportedFormats() const { return FSupportedFormats; }

protected:
  virtual bool ReadImages(TImageHandle handle, TDynImageDataArray& images, bool onlyFirstLevel);
  // index: the image to write, or -1 for all (multi-image formats; FFirstIdx..FLastIdx).
  virtual bool WriteImages(TImageHandle handle, const TDynImageDataArray& images, std::int32_t index);
  virtual void ConvertToSaveable(TImageData& image, const TImageFormatDesc& info);
  virtual bool IsFormatSupported(const TImageData& image);
  virtual void CheckOptionsValidity();

  // Sets the masks from comma-separated text ("*.tga,*.targa") and the extensions from them.
  void AddMasks(std::string_view masks);
  bool PrepareSave(TImageHandle handle, const TDynImageDataArray& images, std::int32_t& index);

  std::vector<std::string> FExtensions;
  std::vector<std::string> FMasks;
  std::string FName;
  bool FCanLoad = false;
  bool FCanSave = false;
  bool FIsMultiImageFormat = false;
  TImageFormats FSupportedFormats;
  std::int32_t FFirstIdx = 0;
  std::int32_t FLastIdx = 0;

private:
  bool LoadThrough(TImageHandle handle, TDynImageDataArray& images, bool onlyFirstLevel,
                   const std::string& notValidMessage);
  bool SaveThrough(TImageHandle handle, const TDynImageDataArray& images, bool onlyFirstLevel);
  const std::string& FirstExtension() const;
};

// File-name mask matching: '?' any one character, '*' any run, other characters without regard to case.
bool MatchesFileMask(std::string_view name, std::string_view mask);

// The list of registered formats: one instance per registered class, made by an explicit call (never
// from a static initialiser) and freed by FreeImageFileFormats. Nothing in the system reads the list;
// callers make their own format objects.
void RegisterImageFormatClass(std::unique_ptr<TImageFileFormat> (*create)());
template <typename TFormat> void RegisterImageFormatClass()
{
  RegisterImageFormatClass([]() -> std::unique_ptr<TImageFileFormat> { return std::make_unique<TFormat>(); });
}
const std::vector<std::unique_ptr<TImageFileFormat>>& ImageFileFormats();
void FreeImageFileFormats();
