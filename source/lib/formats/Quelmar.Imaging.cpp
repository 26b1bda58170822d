/*
 * Holds the core of an imaging library: the life cycle of image records, pixel operations on them,
 * numbered options, and the base class through which file formats load and save. An image record
 * owns its Bits and Palette blocks, and operations first ask IsImageDataValid, which recomputes
 * Size from format and dimensions. Work that needs plain pixels turns compressed blocks into
 * fmtA8R8G8B8 and back. Loads and saves select a file, stream or memory I/O table, open a handle
 * with it and run the format's virtual methods. Errors caught on the way go through
 * RaiseImagingError, which puts context before the caught text. Options and registered formats
 * live in process-wide statics.
 */
#include "lib/formats/Quelmar.Imaging.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "lib/formats/Quelmar.Imaging.IO.h"
#include "lib/formats/Quelmar.Imaging.Utility.h"
#include "platform/Allocation.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

namespace {

// ---- Message text ----------------------------------------------------------------------------------

// Pointers print as 16 upper-case hexadecimal digits.
std::string PointerText(const void* p)
{
  static const char digits[] = "0123456789ABCDEF";
  auto v = reinterpret_cast<std::uintptr_t>(p);
  std::string text(16, '0');
  // Digits are filled in from the right until the value is used up, so 0x1A2B gives
  // "0000000000001A2B" and a null pointer sixteen zeros.
  for (int i = 15; i >= 0 && v != 0; --i, v >>= 4)
    text[std::size_t(i)] = digits[v & 0xF];
  return text;
}

// What a failed load of a file's bytes says, whether they were read from the file or a stream.
std::string FileNotValidText(const std::string& fileName, const std::string& formatName)
{
  return "File \"" + fileName + "\" is not valid image in \"" + formatName + "\" format.";
}

std::string FileLoadErrorText(const std::string& fileName, const std::string& extension)
{
  return "Error while loading images from file \"" + fileName + "\" (file format: " + extension + ").";
}

// A whole number with ',' between groups of three digits, whatever the locale.
std::string ThousandsText(std::int64_t value)
{
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in front of a digit when the number of digits still to come, itself included,
    // is a multiple of three: "1234567" gets one at i = 1 (6 left) and at i = 4 (3 left), giving
    // "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0)
      text += ',';
    text += digits[i];
  }
  return value < 0 ? "-" + text : text;
}

// Callers run these checks before their try blocks, so the message reaches the caller without the
// context that RaiseImagingError would add.
[[noreturn]] void Precondition(const std::string& what) { throw EImagingError("Assertion failed: " + what); }

// Channel numbers index the Channels arrays and raw pixel bytes directly, so they must be checked
// before either is touched. Channel 3 is alpha.
void CheckChannel(std::int32_t channel)
{
  if (channel < 0 || channel > 3)
    Precondition("channel index " + std::to_string(channel) + " outside 0..3");
}

// ---- Zeroed heap blocks for Bits and Palette -------------------------------------------------------

void* AllocZeroed(std::size_t size)
{
  // A null result becomes bad_alloc, which RaiseImagingError passes on unchanged. The blocks are
  // given back with std::free, so the allocator used here must stay one that std::free can
  // release.
  void* p = HeapAllocateZeroed(size);
  if (p == nullptr)
    throw std::bad_alloc();
  return p;
}

PPalette32 AllocPalette(std::int32_t entries)
{
  // Formats with no palette entries get a null Palette, which the rest of the code takes as "no
  // palette".
  return entries > 0 ? static_cast<PPalette32>(AllocZeroed(std::size_t(entries) * sizeof(TColor32Rec))) : nullptr;
}

// The descriptor pointer is dereferenced unchecked: call this only for an image whose format is
// known to have a descriptor, normally after IsImageDataValid.
const TImageFormatDesc& DescOf(const TImageData& image) { return *FindImageFormatDesc(image.Format); }

// Holds for formats with whole bytes per pixel and no row padding. Block-compressed images must be
// converted first, as FlipImageData and TRectWork do.
std::size_t RowBytes(const TImageData& image) { return std::size_t(image.Width) * std::size_t(DescOf(image).BytesPerPixel); }

void FlipRows(TImageData& image)
{
  const std::size_t row = RowBytes(image);
  std::vector<std::uint8_t> scratch(row);
  auto* bits = static_cast<std::uint8_t*>(image.Bits);
  // Row i changes places with row Height - 1 - i. With a height of 5 the pairs are 0 and 4, then 1
  // and 3; the middle row stays where it is.
  for (std::int32_t i = 0; i < image.Height / 2; ++i) {
    std::uint8_t* a = bits + std::size_t(i) * row;
    std::uint8_t* b = bits + std::size_t(image.Height - 1 - i) * row;
    std::memcpy(scratch.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, scratch.data(), row);
  }
}

// Expects a valid image and checked channel numbers, which SwapImageChannels provides. The first
// matching branch wins, from the cheapest byte exchange down to the general read and write of a
// pixel record.
void SwapPixelChannels(TImageData& image, std::int32_t a, std::int32_t b)
{
  const TImageFormatDesc& info = DescOf(image);
  const std::int64_t count = std::int64_t(image.Width) * image.Height;
  const std::int64_t bpp = info.BytesPerPixel;
  auto* p = static_cast<std::uint8_t*>(image.Bits);
  // Swaps with alpha are kept out of the direct byte exchange, because a three-byte pixel has no
  // byte 3 and p[3] would already belong to the next pixel.
  const bool noAlphaInvolved = a != 3 && b != 3;
  if ((image.Format == fmtR8G8B8 || image.Format == fmtA8R8G8B8) && noAlphaInvolved) {
    for (std::int64_t i = 0; i < count; ++i, p += bpp)
      std::swap(p[a], p[b]);
  } else if (info.IsIndexed) {
    // The pixels are indices, so changing the palette entries recolours the picture and the
    // indices stay as they are.
    SwapPaletteChannels(image.Palette, info.PaletteEntries, a, b);
  } else if (info.IsFloatingPoint) {
    for (std::int64_t i = 0; i < count; ++i, p += bpp) {
      TColorFPRec c = ReadFloatPixel(p, &info);
      std::swap(c.Channels[a], c.Channels[b]);
      WriteFloatPixel(p, &info, c);
    }
  } else if (info.IsBlockCompressed) {
    // The format is noted first because the conversion overwrites image.Format. The nested call
    // then sees fmtA8R8G8B8 and so cannot come back to this branch.
    const TImageFormat format = image.Format;
    ConvertImageData(image, fmtA8R8G8B8);
    SwapPixelChannels(image, a, b);
    ConvertImageData(image, format);
  } else if (info.HasGrayChannel) {
    // Only the exchange of grey and alpha means something for grey pixels; other requests leave
    // the image as it is.
    if (!info.HasAlphaChannel || noAlphaInvolved)
      return;
    for (std::int64_t i = 0; i < count; ++i, p += bpp) {
      std::uint64_t gray;
      std::uint16_t alpha;
      ReadGrayPixel(p, &info, gray, alpha);
      // Grey is held in 64 bits and alpha in 16, so alpha trades places with the top 16 bits of
      // grey and the lower 48 stay. Grey 0x1234567800000000 with alpha 0xFFFF becomes grey
      // 0xFFFF567800000000 with alpha 0x1234.
      const auto top = std::uint16_t(gray >> 48);
      gray = (gray & 0x0000FFFFFFFFFFFFull) | (std::uint64_t(alpha) << 48);
      WriteGrayPixel(p, &info, gray, top);
    }
  } else {
    for (std::int64_t i = 0; i < count; ++i, p += bpp) {
      TColor64Rec c = ReadChannelPixel(p, &info);
      std::swap(c.Channels[a], c.Channels[b]);
      WriteChannelPixel(p, &info, c);
    }
  }
}

// ---- Numbered options ------------------------------------------------------------------------------

struct TImageOptions {
  // Indexed by option id. The entries point to variables owned elsewhere, or to the members below;
  // a null entry means that the id is not registered.
  std::vector<std::int32_t*> Table = std::vector<std::int32_t*>(256, nullptr);
  // The snapshots hold values by id, not pointers, so a pop writes to whatever variable is
  // registered at that time.
  std::vector<std::vector<std::int32_t>> Stack;
  std::int32_t ColorReductionMask = 255;
  std::int32_t LoadOverrideFormat = 0;
  std::int32_t SaveOverrideFormat = 0;

  // The table points at members of this same object. A copy would still write to the original's
  // fields, so the object must be used by reference, as Options() hands it out.
  TImageOptions()
  {
    Table[ImagingColorReductionMask] = &ColorReductionMask;
    Table[ImagingLoadOverrideFormat] = &LoadOverrideFormat;
    Table[ImagingSaveOverrideFormat] = &SaveOverrideFormat;
  }
};

// The limit on nested pushes: with eight snapshots held, PushImageOptions refuses the ninth.
constexpr std::size_t kOptionStackDepth = 8;

// Made on first use (not by a static initialiser), together with the imaging unit's own options.
TImageOptions& Options()
{
  static TImageOptions options;
  return options;
}

// Rectangle operations work on a target of a plain format and a source of the target's format: these
// hold what they had to convert and put the target back afterwards.
struct TRectWork {
  // Points either to the caller's image or to Converted, so it must not be used once this object
  // or the caller's image is gone.
  const TImageData* Source = nullptr;
  TImageData Converted{};
  TImageFormat TargetBlockFormat = fmtUnknown;

  // The target goes first because the source is compared with the format the target has after its
  // conversion. If both are the same record, that conversion changes both, the formats agree and
  // no copy is made.
  void Prepare(const TImageData& source, TImageData& target)
  {
    if (DescOf(target).IsBlockCompressed) {
      TargetBlockFormat = target.Format;
      ConvertImageData(target, fmtA8R8G8B8);
    }
    Source = &source;
    if (source.Format != target.Format) {
      // The caller's source is const and must keep its format, so the conversion is done on a
      // private copy that the destructor releases.
      CopyImageData(source, Converted);
      ConvertImageData(Converted, target.Format);
      Source = &Converted;
    }
  }
  // Call this after the last pixel is written. The destructor releases the copied source but does
  // not bring the target back to its block format.
  void Finish(TImageData& target)
  {
    if (TargetBlockFormat != fmtUnknown)
      ConvertImageData(target, TargetBlockFormat);
  }
  ~TRectWork() { ReleaseImageData(Converted); }
};

} // namespace

// ---- Errors ----------------------------------------------------------------------------------------

void RaiseImagingError(std::string message)
{
  // Meant to be called from a catch block, where the current exception supplies the text to
  // append. Outside one, current_exception is null and the message is thrown as given. With nested
  // operations the outermost context comes first, and each inner message follows after " Exception
  // Message: ".
  if (std::exception_ptr handled = std::current_exception()) {
    try {
      std::rethrow_exception(handled);
    } catch (const std::bad_alloc&) {
      // Memory is no fault of the image: the work ends as any failed allocation does.
      throw;
    } catch (const Exception& e) {
      message += " Exception Message: " + e.Message();
    } catch (const std::exception& e) {
      message += std::string(" Exception Message: ") + e.what();
    } catch (...) {
    }
  }
  throw EImagingError(message);
}

// ---- Format lookups --------------------------------------------------------------------------------

bool IsImageFormatValid(TImageFormat format) noexcept { return FindImageFormatDesc(format) != nullptr; }

bool ImageFormatDescOf(TImageFormat format, TImageFormatDesc& desc) noexcept
{
  // Cleared before the lookup, so that an unknown format leaves an empty descriptor and no remains
  // of an earlier one.
  desc = TImageFormatDesc{};
  const TImageFormatDesc* found = FindImageFormatDesc(format);
  if (found == nullptr)
    return false;
  desc = *found;
  return true;
}

std::string ImageFormatName(TImageFormat format)
{
  const TImageFormatDesc* desc = FindImageFormatDesc(format);
  return desc != nullptr ? std::string(desc->Name) : std::string(SUnknownFormat);
}

std::string DescribeImage(const TImageData& image)
{
  if (!IsImageDataValid(image))
    return "Access violation encountered when getting info on image at address " + PointerText(&image) + ".";
  // Byte counts are printed in full up to 8192 and in whole KiB above, rounded down: 8192 gives
  // "8,192 B", while 10,000 gives "9 KiB".
  const bool kibibytes = image.Size > 8192;
  const std::int64_t size = kibibytes ? image.Size / 1024 : image.Size;
  return "Image @" + PointerText(&image) + " info: Width = " + std::to_string(image.Width) +
         "px, Height = " + std::to_string(image.Height) + "px, Format = " + ImageFormatName(image.Format) +
         ", Size = " + ThousandsText(size) + (kibibytes ? " KiB" : " B") + ", Bits @" + PointerText(image.Bits) +
         ", Palette @" + PointerText(image.Palette) + ".";
}

// ---- Image data ------------------------------------------------------------------------------------

void ClearImageData(TImageData& image) noexcept { image = TImageData{}; }

// Returns false when the format's size rule gives 0 bytes and throws for bad arguments or a size
// that does not fit. The image passed in must be a cleared or filled record, since its old
// contents are released first.
bool CreateImageData(std::int32_t width, std::int32_t height, TImageFormat format, TImageData& image)
{
  if (width < 1 || height < 1)
    Precondition("image size " + std::to_string(width) + "x" + std::to_string(height) + " below 1");
  if (!IsImageFormatValid(format))
    Precondition("format " + std::to_string(std::int32_t(format)) + " has no descriptor");
  // The old blocks go before the new ones are allocated, so after a later failure the image is
  // empty and does not hold its former picture.
  ReleaseImageData(image);
  // Kept for the error message, which names the format the caller asked for even after fmtDefault
  // has been replaced.
  const TImageFormat requested = format;
  try {
    if (format == fmtDefault)
      format = DefaultImageFormat;
    // Block formats keep the picture's own size; only their storage is padded to whole blocks, which
    // GetPixelsSize accounts for, so the padding never shows as pixels.
    const TImageFormatDesc& info = *FindImageFormatDesc(format);
    // Zero and negative results differ: zero makes the call return false, while a negative value
    // means that the byte count does not fit and throws.
    const std::int32_t size = info.GetPixelsSize(format, width, height);
    if (size == 0)
      return false;
    if (size < 0)
      throw EImagingError("The image needs more bytes than an image can hold.");
    TImageData created{width, height, format, size, nullptr, nullptr};
    // Until Dismiss, the guard releases whatever has been allocated, for example Bits when the
    // palette allocation throws. Without Dismiss it would also free the blocks that the caller's
    // record points to after the assignment.
    TImageDataGuard guard(created);
    created.Bits = AllocZeroed(std::size_t(size));
    created.Palette = AllocPalette(info.PaletteEntries);
    guard.Dismiss();
    image = created;
    return IsImageDataValid(image);
  } catch (...) {
    RaiseImagingError("Error while creating image data with params: Width=" + std::to_string(width) +
                      " Height=" + std::to_string(height) + " Format=" + ImageFormatName(requested) + ".");
  }
}

// Width, Height, Format and Size must agree, so code that changes one of them by hand must keep
// the others in step. The Bits and Palette pointers are not looked at.
bool IsImageDataValid(const TImageData& image) noexcept
{
  if (image.Format < 0 || image.Format > fmtATI2N)
    return false;
  const TImageFormatDesc* info = FindImageFormatDesc(image.Format);
  // A negative Size is what the size rules give for byte counts that do not fit: never valid.
  return info != nullptr && image.Size >= 0 && info->GetPixelsSize(image.Format, image.Width, image.Height) == image.Size;
}

void ReleaseImageData(TImageData& image)
{
  // Blocks are freed just for a record whose Size matches its format and dimensions. For other
  // records the pointers may be leftovers, so they are dropped without being freed. Either way the
  // record ends cleared, and a second call finds no pointers to free.
  if (IsImageDataValid(image)) {
    std::free(image.Bits);
    std::free(image.Palette);
  }
  ClearImageData(image);
}

void ReleaseImageArray(TDynImageDataArray& images)
{
  for (TImageData& image : images)
    ReleaseImageData(image);
  images.clear();
}

bool AreImagesValid(const TDynImageDataArray& images) noexcept
{
  // An empty array counts as invalid, so loads that yield no pictures and saves without pictures
  // report false.
  return !images.empty() && std::all_of(images.begin(), images.end(), IsImageDataValid);
}

TImageDataGuard::~TImageDataGuard()
{
  // A null FImage means that there is nothing to release. Otherwise an early return or exception
  // gives back the guarded record's blocks.
  if (FImage != nullptr)
    ReleaseImageData(*FImage);
}

bool CopyImageData(const TImageData& source, TImageData& target)
{
  if (!IsImageDataValid(source))
    return false;
  // Copying a record onto itself would clear the source before reading it.
  if (&source == &target)
    return true;
  try {
    const TImageData src = source;
    // If the target already holds the source's Bits pointer, it is a plain copy of the record. It
    // is then cleared and not released, because freeing it would take away the pixels that are
    // about to be copied.
    if (IsImageDataValid(target) && target.Bits != src.Bits)
      ReleaseImageData(target);
    else
      ClearImageData(target);
    TImageData copy = src;
    // Both pointers are nulled before the guard takes over. Otherwise a failed allocation would
    // make the guard free the source's own blocks.
    copy.Bits = nullptr;
    copy.Palette = nullptr;
    TImageDataGuard guard(copy);
    copy.Bits = AllocZeroed(std::size_t(src.Size));
    std::memcpy(copy.Bits, src.Bits, std::size_t(src.Size));
    const std::int32_t entries = DescOf(src).PaletteEntries;
    copy.Palette = AllocPalette(entries);
    if (copy.Palette != nullptr && src.Palette != nullptr)
      std::memcpy(copy.Palette, src.Palette, std::size_t(entries) * sizeof(TColor32Rec));
    guard.Dismiss();
    target = copy;
    return true;
  } catch (...) {
    RaiseImagingError("Error while cloning image. " + DescribeImage(source));
  }
}

// Changes the image in place. An invalid image gives false, an unknown target format throws, and
// an image already in the wanted format gives true with nothing done.
bool ConvertImageData(TImageData& image, TImageFormat format)
{
  const TImageFormatDesc* dst = FindImageFormatDesc(format);
  if (dst == nullptr)
    Precondition("target format " + std::to_string(std::int32_t(format)) + " has no descriptor");
  if (!IsImageDataValid(image))
    return false;
  if (format == fmtDefault)
    format = DefaultImageFormat;
  const TImageFormatDesc* src = FindImageFormatDesc(image.Format);
  // Descriptors are compared by address, which relies on the lookup handing out one object per
  // format.
  if (src == dst)
    return true;
  try {
    // When two formats name each other as swapped, they differ in the order of channels 0 and 2,
    // so the pixels are changed in place with no new allocation. The swap must come before the new
    // Format is set, because it reads the pixels by the old one.
    if (src->SwappedFormat == dst->Format && dst->SwappedFormat == src->Format) {
      SwapImageChannels(image, 2, 0);
      image.Format = format;
    } else if (src->IsBlockCompressed || dst->IsBlockCompressed) {
      ConvertBlockFormat(image, *src, *dst);
    } else {
      const std::int32_t size = dst->GetPixelsSize(format, image.Width, image.Height);
      if (size < 0)
        throw EImagingError("The image needs more bytes than an image can hold.");
      // The result is built beside the original, which is released once ConvertPixels has
      // finished. If something throws before that, the image is still whole and can be described
      // in the error message.
      TImageData converted{image.Width, image.Height, format, size, nullptr, nullptr};
      TImageDataGuard guard(converted);
      converted.Bits = AllocZeroed(std::size_t(size));
      converted.Palette = AllocPalette(dst->PaletteEntries);
      ConvertPixels(image.Bits, converted.Bits, std::int64_t(image.Width) * image.Height, *src, *dst, image.Palette,
                    converted.Palette);
      guard.Dismiss();
      ReleaseImageData(image);
      image = converted;
    }
    return true;
  } catch (...) {
    RaiseImagingError("Error while converting image to format \"" + ImageFormatName(format) + "\". " +
                      DescribeImage(image));
  }
}

bool FlipImageData(TImageData& image)
{
  if (!IsImageDataValid(image))
    return false;
  try {
    // In a block format one pixel row is not a run of bytes of its own, so rows cannot be
    // exchanged directly. The picture is unpacked, flipped and encoded again.
    if (DescOf(image).IsBlockCompressed) {
      const TImageFormat format = image.Format;
      ConvertImageData(image, fmtA8R8G8B8);
      FlipRows(image);
      ConvertImageData(image, format);
    } else {
      FlipRows(image);
    }
    return true;
  } catch (...) {
    RaiseImagingError("Error while flipping image. " + DescribeImage(image));
  }
}

// False also stands for "already this size", so callers must not take it as a failure. New
// dimensions below 1 throw, even for an invalid image.
bool ResizeImageData(TImageData& image, std::int32_t width, std::int32_t height, TResizeFilter filter)
{
  if (width < 1 || height < 1)
    Precondition("new size " + std::to_string(width) + "x" + std::to_string(height) + " below 1");
  if (!IsImageDataValid(image) || (image.Width == width && image.Height == height))
    return false;
  try {
    TImageData resized{};
    TImageDataGuard guard(resized);
    // The new image has the source's format, so the stretch writes pixels of the same kind, or
    // indices that still fit the old palette.
    CreateImageData(width, height, image.Format, resized);
    StretchImageRect(image, 0, 0, image.Width, image.Height, resized, 0, 0, resized.Width, resized.Height, filter);
    // The image keeps its own palette: indices were copied, not remapped.
    std::free(resized.Palette);
    resized.Palette = image.Palette;
    // Bits is freed by itself because ReleaseImageData would also free the palette that resized
    // now points to. Dismiss follows for the same reason: the guard must not free what the image
    // takes over.
    std::free(image.Bits);
    guard.Dismiss();
    image = resized;
    return true;
  } catch (...) {
    RaiseImagingError("Error while resizing image.  " + DescribeImage(image));
  }
}

bool SwapImageChannels(TImageData& image, std::int32_t srcChannel, std::int32_t dstChannel)
{
  CheckChannel(srcChannel);
  CheckChannel(dstChannel);
  // Equal channels give false, as an invalid image does, although out-of-range channel numbers
  // have already thrown by then.
  if (!IsImageDataValid(image) || srcChannel == dstChannel)
    return false;
  try {
    SwapPixelChannels(image, srcChannel, dstChannel);
    return true;
  } catch (...) {
    RaiseImagingError("Error while swapping channels of image. " + DescribeImage(image));
  }
}

bool CopyImageRect(const TImageData& source, std::int32_t srcX, std::int32_t srcY, std::int32_t width,
                   std::int32_t height, TImageData& target, std::int32_t dstX, std::int32_t dstY)
{
  if (!IsImageDataValid(source) || !IsImageDataValid(target))
    return false;
  // Clipping changes all six values, so from here on they describe just the part that lies inside
  // both images. A rectangle wholly outside ends as a size below 1, and the result is false.
  ClipCopyBounds(srcX, srcY, width, height, dstX, dstY, source.Width, source.Height,
                 TClipRect{0, 0, target.Width, target.Height});
  if (width < 1 || height < 1)
    return false;
  try {
    TRectWork work;
    work.Prepare(source, target);
    // Sizes and pointers are taken after Prepare, since a conversion may have replaced Bits and
    // changed the pixel size. Source and target now share one format, so one bpp serves both,
    // while each keeps its own pitch.
    const std::size_t bpp = std::size_t(DescOf(target).BytesPerPixel);
    const std::size_t srcPitch = std::size_t(work.Source->Width) * bpp, dstPitch = std::size_t(target.Width) * bpp;
    const auto* src = static_cast<const std::uint8_t*>(work.Source->Bits) + std::size_t(srcY) * srcPitch + srcX * bpp;
    auto* dst = static_cast<std::uint8_t*>(target.Bits) + std::size_t(dstY) * dstPitch + dstX * bpp;
    const std::size_t rowBytes = std::size_t(width) * bpp;
    // Source and target may be the same image: rows are moved, and in the order that reads each
    // source row before it is overwritten.
    if (work.Source->Bits == target.Bits && dstY > srcY) {
      for (std::int32_t r = height - 1; r >= 0; --r)
        std::memmove(dst + std::size_t(r) * dstPitch, src + std::size_t(r) * srcPitch, rowBytes);
    } else {
      for (std::int32_t r = 0; r < height; ++r)
        std::memmove(dst + std::size_t(r) * dstPitch, src + std::size_t(r) * srcPitch, rowBytes);
    }
    work.Finish(target);
    return true;
  } catch (...) {
    RaiseImagingError("Error while copying rect from image " + DescribeImage(source) + " to image " +
                      DescribeImage(target) + ".");
  }
}

bool StretchImageRect(const TImageData& source, std::int32_t srcX, std::int32_t srcY, std::int32_t srcWidth,
                      std::int32_t srcHeight, TImageData& target, std::int32_t dstX, std::int32_t dstY,
                      std::int32_t dstWidth, std::int32_t dstHeight, TResizeFilter filter)
{
  if (!IsImageDataValid(source) || !IsImageDataValid(target))
    return false;
  ClipStretchBounds(srcX, srcY, srcWidth, srcHeight, dstX, dstY, dstWidth, dstHeight, source.Width, source.Height,
                    TClipRect{0, 0, target.Width, target.Height});
  // Compared after clipping. Equal sizes need no scaling, so the plain row copy takes over
  // whatever the filter, and it makes its own check for sizes below 1.
  if (srcWidth == dstWidth && srcHeight == dstHeight)
    return CopyImageRect(source, srcX, srcY, srcWidth, srcHeight, target, dstX, dstY);
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1)
    return false;
  try {
    TRectWork work;
    work.Prepare(source, target);
    const TImageData& src = *work.Source;
    // Palette indices cannot be blended, since the average of two indices names an unrelated
    // colour. Indexed targets therefore take the nearest pixel whatever filter was asked for.
    if (DescOf(target).IsIndexed || filter == rfNearest) {
      StretchNearest(src, srcX, srcY, srcWidth, srcHeight, target, dstX, dstY, dstWidth, dstHeight);
    } else if (filter == rfBilinear || filter == rfBicubic) {
      // The positions 1 and 9 tie this line to the order of the FilterKernels table; reordering
      // that table would change which kernel a filter gets.
      const TFilterKernel& kernel = FilterKernels()[filter == rfBilinear ? 1 : 9];
      StretchResample(src, srcX, srcY, srcWidth, srcHeight, target, dstX, dstY, dstWidth, dstHeight, kernel.Function,
                      kernel.Radius);
    }
    work.Finish(target);
    return true;
  } catch (...) {
    RaiseImagingError("Error while stretching rect from image " + DescribeImage(source) + " to image " +
                      DescribeImage(target) + ".");
  }
}

// ---- Palettes --------------------------------------------------------------------------------------

std::int32_t FindPaletteColor(const TColor32Rec* palette, std::int32_t entries, TColor32Rec color)
{
  if (palette == nullptr)
    Precondition("no palette to find a colour in");
  // An exact match on the whole 32-bit value wins at once; the distance search below runs when
  // there is none.
  for (std::int32_t i = 0; i < entries; ++i)
    if (palette[i].Color == color.Color)
      return i;
  // 1020 is four channels times 255, the largest possible distance, and the comparison is strict.
  // An empty palette gives -1, and so does one whose entries all lie at that full distance. On a
  // tie the lowest index stays.
  std::int32_t best = -1, bestDistance = 1020;
  for (std::int32_t i = 0; i < entries; ++i) {
    const TColor32Rec& e = palette[i];
    // The distance is the sum of the channel differences, alpha included: red 10 against 20 and
    // alpha 255 against 250, with the rest equal, make 15.
    const std::int32_t distance = std::abs(e.B - color.B) + std::abs(e.G - color.G) + std::abs(e.R - color.R) +
                                  std::abs(e.A - color.A);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

void FillGrayPalette(TColor32Rec* palette, std::int32_t entries)
{
  if (palette == nullptr)
    Precondition("no palette to fill");
  for (std::int32_t i = 0; i < entries; ++i) {
    // Entry i becomes the opaque grey i, so entry 128 is 128, 128, 128 with alpha 255. The index
    // is cut to a byte, which means that grey starts again at 0 from entry 256.
    palette[i].B = palette[i].G = palette[i].R = std::uint8_t(i);
    palette[i].A = 0xFF;
  }
}

void SwapPaletteChannels(TColor32Rec* palette, std::int32_t entries, std::int32_t srcChannel, std::int32_t dstChannel)
{
  if (palette == nullptr)
    Precondition("no palette to swap channels in");
  CheckChannel(srcChannel);
  CheckChannel(dstChannel);
  for (std::int32_t i = 0; i < entries; ++i)
    std::swap(palette[i].Channels[srcChannel], palette[i].Channels[dstChannel]);
}

// ---- Numbered options ------------------------------------------------------------------------------

bool RegisterImageOption(std::int32_t id, std::int32_t* variable)
{
  if (variable == nullptr)
    Precondition("no variable for image option " + std::to_string(id));
  if (id < 0)
    return false;
  TImageOptions& options = Options();
  // Growth leaves 256 entries from the new id onwards, so nearby ids need no further resize: id
  // 300 makes a table of 556 entries.
  if (std::size_t(id) >= options.Table.size())
    options.Table.resize(std::size_t(id) + 256, nullptr);
  options.Table[std::size_t(id)] = variable;
  return true;
}

void UnregisterImageOption(std::int32_t id, const std::int32_t* variable)
{
  TImageOptions& options = Options();
  // The slot is cleared just when it still points to this variable, so a late call from a former
  // owner does not remove the variable that replaced it.
  if (id >= 0 && std::size_t(id) < options.Table.size() && options.Table[std::size_t(id)] == variable)
    options.Table[std::size_t(id)] = nullptr;
}

// Unknown ids give InvalidOption. A variable that happens to hold that same value cannot be told
// apart from a missing one.
std::int32_t GetImageOption(std::int32_t id)
{
  const TImageOptions& options = Options();
  if (id < 0 || std::size_t(id) >= options.Table.size() || options.Table[std::size_t(id)] == nullptr)
    return InvalidOption;
  return *options.Table[std::size_t(id)];
}

bool SetImageOption(std::int32_t id, std::int32_t value)
{
  // The value goes straight into the registered variable, with no range check, so code that reads
  // the variable itself sees the change too.
  TImageOptions& options = Options();
  if (id < 0 || std::size_t(id) >= options.Table.size() || options.Table[std::size_t(id)] == nullptr)
    return false;
  *options.Table[std::size_t(id)] = value;
  return true;
}

bool PushImageOptions()
{
  TImageOptions& options = Options();
  if (options.Stack.size() >= kOptionStackDepth)
    return false;
  // Unregistered ids keep a 0 in the snapshot as a placeholder, so that positions go on matching
  // ids.
  std::vector<std::int32_t> snapshot(options.Table.size(), 0);
  for (std::size_t i = 0; i < options.Table.size(); ++i)
    if (options.Table[i] != nullptr)
      snapshot[i] = *options.Table[i];
  options.Stack.push_back(std::move(snapshot));
  return true;
}

bool PopImageOptions()
{
  TImageOptions& options = Options();
  if (options.Stack.empty())
    return false;
  const std::vector<std::int32_t>& snapshot = options.Stack.back();
  // The table returns to the length it had at the push, so one index serves both arrays in the
  // loop. Ids beyond that length lose their registration, and ids unregistered since the push are
  // skipped.
  options.Table.resize(snapshot.size(), nullptr);
  for (std::size_t i = 0; i < snapshot.size(); ++i)
    if (options.Table[i] != nullptr)
      *options.Table[i] = snapshot[i];
  // Must stay last: snapshot refers to the element that is removed here.
  options.Stack.pop_back();
  return true;
}

// ---- Image file formats ----------------------------------------------------------------------------

namespace {

// UTF-8 to code points, so that '?' stands for one character whatever its length in bytes.
std::u32string CodePoints(std::string_view text)
{
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length of the sequence: 110xxxxx starts two bytes, 1110xxxx three
    // and 11110xxx four. Any other byte, such as a stray continuation byte, stands for itself.
    int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is taken one byte at a time, so the loop does not
    // read past the end and still moves forward.
    if (i + std::size_t(length) > text.size())
      length = 1;
    // The mask strips the length bits from the lead byte, and each further byte adds six bits. C3
    // A9 gives 3 from the lead byte, then 3 * 64 + 0x29 = 0xE9.
    char32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + std::size_t(k)]) & 0x3F);
    out.push_back(cp);
    i += std::size_t(length);
  }
  return out;
}

// Compares name from n with mask from m. Characters are consumed in step until a '*', where the
// rest of the mask is tried against each remaining tail of the name.
bool MatchFrom(const std::u32string& name, std::size_t n, const std::u32string& mask, std::size_t m)
{
  while (true) {
    if (m == mask.size())
      return n == name.size();
    // Once the name is used up, the rest of the mask may consist of '*' and '?' alone. A trailing
    // '?' can therefore stand for no character: "A?" matches "A".
    if (n == name.size()) {
      while (m < mask.size() && (mask[m] == U'*' || mask[m] == U'?'))
        ++m;
      return m == mask.size();
    }
    if (mask[m] == U'*') {
      while (m < mask.size() && mask[m] == U'*')
        ++m;
      if (m == mask.size())
        return true;
      // The tails include the empty one at name.size(). For "A.TGA" against "*.TGA", k = 0 fails
      // on 'A' and k = 1 matches ".TGA".
      for (std::size_t k = n; k <= name.size(); ++k)
        if (MatchFrom(name, k, mask, m))
          return true;
      return false;
    }
    if (mask[m] != U'?' && mask[m] != name[n])
      return false;
    ++n;
    ++m;
  }
}

std::string ThreeDigits(std::size_t i)
{
  // Pads to three digits and does not cut longer numbers: 7 gives "007" and 1234 stays "1234".
  std::string text = std::to_string(i);
  return text.size() < 3 ? std::string(3 - text.size(), '0') + text : text;
}

// Owns the registered format objects, in order of registration. Being made on first use, it is
// ready even for registrations that run during static initialisation.
std::vector<std::unique_ptr<TImageFileFormat>>& FormatList()
{
  static std::vector<std::unique_ptr<TImageFileFormat>> list;
  return list;
}

// Closes a handle on the error road without letting a second error hide the first.
void CloseQuietly(const TImageIOTable& io, TImageHandle handle)
{
  try {
    io.Close(handle);
  } catch (...) {
  }
}

} // namespace

bool MatchesFileMask(std::string_view name, std::string_view mask)
{
  if (mask.empty())
    return true;
  // Both sides are put into upper case, so letter case in names and masks makes no difference.
  return MatchFrom(CodePoints(AnsiUpperCase(name)), 0, CodePoints(AnsiUpperCase(mask)), 0);
}

TImageFileFormat::TImageFileFormat() : FName(SUnknownFormat) {}

TImageFormats TImageFileFormat::GetSaveableFormats() { return FSupportedFormats; }

// A format that does not override this has its loads end in the "not valid image" error, because
// LoadThrough asks here first.
bool TImageFileFormat::TestFormat(TImageHandle) { return false; }

bool TImageFileFormat::ReadImages(TImageHandle, TDynImageDataArray&, bool)
{
  throw EImagingError("Image Format \"" + FName + "\" does not support loading images.");
}

bool TImageFileFormat::WriteImages(TImageHandle, const TDynImageDataArray&, std::int32_t)
{
  throw EImagingError("Image Format \"" + FName + "\" does not support saving images.");
}

// Does nothing by default, so MakeCompatible reports false for unsupported images unless a format
// supplies its own conversion.
void TImageFileFormat::ConvertToSaveable(TImageData&, const TImageFormatDesc&) {}

bool TImageFileFormat::IsFormatSupported(const TImageData& image)
{
  return image.Format <= 231 && GetSaveableFormats().Contains(image.Format);
}

void TImageFileFormat::CheckOptionsValidity() {}

const std::string& TImageFileFormat::FirstExtension() const
{
  // A static empty string, so that the returned reference stays valid when there are no
  // extensions.
  static const std::string none;
  return FExtensions.empty() ? none : FExtensions.front();
}

void TImageFileFormat::AddMasks(std::string_view masks)
{
  // The lists are replaced, not extended, so one call must name all masks of the format. "*.tga,
  // *.targa" gives those two masks and the extensions "tga" and "targa".
  FExtensions.clear();
  FMasks.clear();
  std::size_t start = 0;
  while (start <= masks.size()) {
    // With no comma left, the minimum turns npos into the end of the text. The start then moves
    // one past it, which ends the loop.
    const std::size_t comma = std::min(masks.find(',', start), masks.size());
    std::string mask = Trim(masks.substr(start, comma - start));
    if (!mask.empty()) {
      std::string ext = ExtractFileExt(mask);
      if (ext.size() > 1)
        ext.erase(0, 1);
      // A mask such as "*.*" is kept for matching but adds no extension, so FirstExtension does
      // not return "*".
      if (!ext.empty() && ext != "*")
        FExtensions.push_back(ext);
      FMasks.push_back(std::move(mask));
    }
    start = comma + 1;
  }
}

bool TImageFileFormat::TestFileName(const std::string& fileName) const
{
  // Masks are matched against the bare name, so folders play no part. A format without masks
  // matches no file.
  const std::string name = ExtractFileName(fileName);
  return std::any_of(FMasks.begin(), FMasks.end(), [&](const std::string& mask) { return MatchesFileMask(name, mask); });
}

// The index goes in and out: callers pass a request and hand the corrected value on to
// WriteImages. For multi-image formats a negative index means all images.
bool TImageFileFormat::PrepareSave(TImageHandle, const TDynImageDataArray& images, std::int32_t& index)
{
  CheckOptionsValidity();
  if (!FCanSave)
    return false;
  if (images.empty())
    Precondition("no images to save");
  const auto count = std::int32_t(images.size());
  if (!FIsMultiImageFormat) {
    // A single-image format falls back to the first image for an index out of range, and leaves
    // FFirstIdx and FLastIdx as they were.
    if (index < 0 || index >= count)
      index = 0;
    return IsImageDataValid(images[std::size_t(index)]);
  }
  if (index >= count)
    index = 0;
  // With three images, -1 gives the range 0 to 2 and index 0, 1 gives 1 to 1, and 5, already reset
  // to 0 above, gives 0 to 0. The images in the chosen range must be valid, or the save is
  // refused.
  if (index < 0) {
    index = 0;
    FFirstIdx = 0;
    FLastIdx = count - 1;
  } else {
    FFirstIdx = FLastIdx = index;
  }
  for (std::int32_t i = FFirstIdx; i <= FLastIdx; ++i)
    if (!IsImageDataValid(images[std::size_t(i)]))
      return false;
  return true;
}

bool TImageFileFormat::LoadThrough(TImageHandle handle, TDynImageDataArray& images, bool onlyFirstLevel,
                                   const std::string& notValidMessage)
{
  // Unrecognised data throws, whereas a reader that reports failure or yields invalid images gives
  // false. Callers clean up the image array just for the exception.
  if (!TestFormat(handle))
    throw EImagingError(notValidMessage);
  ReleaseImageArray(images);
  if (!ReadImages(handle, images, onlyFirstLevel) || !AreImagesValid(images))
    return false;
  // 0 means that the pictures keep the formats they were read in; another value is taken as the
  // format to convert them to.
  const std::int32_t override = GetImageOption(ImagingLoadOverrideFormat);
  if (override != 0)
    for (TImageData& image : images)
      ConvertImageData(image, static_cast<TImageFormat>(override));
  return true;
}

bool TImageFileFormat::SaveThrough(TImageHandle handle, const TDynImageDataArray& images, bool onlyFirstLevel)
{
  if (FIsMultiImageFormat || onlyFirstLevel) {
    // -1 asks PrepareSave for the whole range of images. It needs a variable, because PrepareSave
    // writes the corrected index back.
    std::int32_t index = onlyFirstLevel ? 0 : -1;
    return PrepareSave(handle, images, index) && WriteImages(handle, images, index);
  }
  bool result = false;
  // A single-image format writes its images one after another to the same handle and stops at the
  // first that fails. What was written before stays in place.
  for (std::size_t i = 0; i < images.size(); ++i) {
    std::int32_t index = std::int32_t(i);
    result = PrepareSave(handle, images, index) && WriteImages(handle, images, index);
    if (!result)
      break;
  }
  return result;
}

bool TImageFileFormat::LoadFromFile(const std::string& fileName, TDynImageDataArray& images, bool onlyFirstLevel)
{
  if (!FCanLoad)
    return false;
  UseFileIO();
  // Copied, so that the handle is closed by the table that opened it even if another load or save
  // selects different I/O in between.
  const TImageIOTable io = CurrentImageIO();
  TImageHandle handle = nullptr;
  try {
    handle = io.OpenRead(fileName.c_str());
    const bool result = LoadThrough(handle, images, onlyFirstLevel, FileNotValidText(fileName, FName));
    // The handle is cleared before Close runs, so if Close throws, the handler below does not
    // close it a second time.
    TImageHandle closing = std::exchange(handle, nullptr);
    io.Close(closing);
    return result;
  } catch (...) {
    if (handle != nullptr)
      CloseQuietly(io, handle);
    // A load that fails hands back no half-read pictures.
    ReleaseImageArray(images);
    RaiseImagingError(FileLoadErrorText(fileName, FirstExtension()));
  }
}

bool TImageFileFormat::LoadFromStream(TStream& stream, TDynImageDataArray& images, bool onlyFirstLevel)
{
  // A file stream knows its file, which the messages then name; any other stream is only a stream.
  const auto* file = dynamic_cast<const TFileStream*>(&stream);
  return LoadFromStream(stream, file ? file->FileName() : std::string(), images, onlyFirstLevel);
}

bool TImageFileFormat::LoadFromStream(TStream& stream, const std::string& fileName, TDynImageDataArray& images,
                                      bool onlyFirstLevel)
{
  // Noted so that an exception can put the stream back where it was. A plain false result leaves
  // it where the reader stopped.
  const std::int64_t position = stream.Position();
  if (!FCanLoad)
    return false;
  UseStreamIO();
  const TImageIOTable io = CurrentImageIO();
  // Opened before the try block, so an error from opening goes to the caller as it is, without the
  // load message.
  TImageHandle handle = io.OpenRead(&stream);
  // Messages name the file the bytes came from, as a file's load does, never where they lie in memory.
  const bool named = !fileName.empty();
  const std::string notValid =
      named ? FileNotValidText(fileName, FName) : "Stream does not contain valid image in \"" + FName + "\" format.";
  try {
    const bool result = LoadThrough(handle, images, onlyFirstLevel, notValid);
    io.Close(handle);
    return result;
  } catch (...) {
    CloseQuietly(io, handle);
    ReleaseImageArray(images);
    stream.SetPosition(position);
    RaiseImagingError(named ? FileLoadErrorText(fileName, FirstExtension())
                            : "Error while loading images from stream (file format: " + FirstExtension() + ").");
  }
}

bool TImageFileFormat::LoadFromMemory(const void* data, std::int32_t size, TDynImageDataArray& images,
                                      bool onlyFirstLevel)
{
  if (!FCanLoad)
    return false;
  // The I/O record has a writable pointer because saving uses it too; here it is opened for
  // reading. A negative size counts as an empty block.
  TMemoryIORec memory{const_cast<void*>(data), 0, std::max(size, 0)};
  UseMemoryIO();
  const TImageIOTable io = CurrentImageIO();
  TImageHandle handle = io.OpenRead(&memory);
  const std::string where = "Memory (" + std::to_string(size) + " Bytes)";
  try {
    const bool result = LoadThrough(handle, images, onlyFirstLevel,
                                    where + " does not contain valid image in \"" + FName + "\" format.");
    io.Close(handle);
    return result;
  } catch (...) {
    CloseQuietly(io, handle);
    ReleaseImageArray(images);
    RaiseImagingError("Error while loading images from memory (" + std::to_string(size) + " Bytes) (file format: " +
                      FirstExtension() + ").");
  }
}

bool TImageFileFormat::SaveToFile(const std::string& fileName, const TDynImageDataArray& images, bool onlyFirstLevel)
{
  if (!FCanSave || !AreImagesValid(images))
    return false;
  UseFileIO();
  const TImageIOTable io = CurrentImageIO();
  TImageHandle handle = nullptr;
  try {
    bool result = false;
    // A format that holds one picture per file spreads several images over numbered files, unless
    // just the first is wanted. A failure stops the run, and the files written earlier remain.
    if (!FIsMultiImageFormat && images.size() > 1 && !onlyFirstLevel) {
      // One file per image: a.tga becomes a000.tga, a001.tga, ...
      const std::string extension = ExtractFileExt(fileName);
      // The extension is cut from the end so that the number can go between stem and extension.
      // Image 1000 gets four digits, as in a1000.tga.
      const std::string stem = fileName.substr(0, fileName.size() - extension.size());
      for (std::size_t i = 0; i < images.size(); ++i) {
        handle = io.OpenWrite((stem + ThreeDigits(i) + extension).c_str());
        std::int32_t index = std::int32_t(i);
        result = PrepareSave(handle, images, index) && WriteImages(handle, images, index);
        io.Close(std::exchange(handle, nullptr));
        if (!result)
          break;
      }
    } else {
      handle = io.OpenWrite(fileName.c_str());
      result = SaveThrough(handle, images, onlyFirstLevel);
      io.Close(std::exchange(handle, nullptr));
    }
    return result;
  } catch (...) {
    if (handle != nullptr)
      CloseQuietly(io, handle);
    RaiseImagingError("Error while saving images to file \"" + fileName + "\" (file format: " + FirstExtension() +
                      ").");
  }
}

bool TImageFileFormat::SaveToStream(TStream& stream, const TDynImageDataArray& images, bool onlyFirstLevel)
{
  if (!FCanSave || !AreImagesValid(images))
    return false;
  const std::int64_t position = stream.Position();
  UseStreamIO();
  const TImageIOTable io = CurrentImageIO();
  TImageHandle handle = io.OpenWrite(&stream);
  try {
    const bool result = SaveThrough(handle, images, onlyFirstLevel);
    io.Close(handle);
    return result;
  } catch (...) {
    CloseQuietly(io, handle);
    // Moves the position back but does not take back bytes already written to the stream.
    stream.SetPosition(position);
    RaiseImagingError("Error while saving images to stream (file format: " + FirstExtension() + ").");
  }
}

bool TImageFileFormat::SaveToMemory(void* data, std::int32_t& size, const TDynImageDataArray& images,
                                    bool onlyFirstLevel)
{
  if (!FCanSave || !AreImagesValid(images))
    return false;
  // On entry size is the room in the caller's buffer. On return it is the position where writing
  // ended, so a buffer of 65,536 bytes may come back with size 1200. After an exception it keeps
  // its old value.
  TMemoryIORec memory{data, 0, std::max(size, 0)};
  UseMemoryIO();
  const TImageIOTable io = CurrentImageIO();
  TImageHandle handle = io.OpenWrite(&memory);
  try {
    const bool result = SaveThrough(handle, images, onlyFirstLevel);
    io.Close(handle);
    size = memory.Position;
    return result;
  } catch (...) {
    CloseQuietly(io, handle);
    RaiseImagingError("Error while saving images to memory (" + std::to_string(size) + " Bytes) (file format: " +
                      FirstExtension() + ").");
  }
}

// Yields an image the format can save. It may share its blocks with the original, so the caller
// must release it just when mustBeFreed is true.
bool TImageFileFormat::MakeCompatible(const TImageData& image, TImageData& compatible, bool& mustBeFreed)
{
  ClearImageData(compatible);
  bool result;
  const std::int32_t override = GetImageOption(ImagingSaveOverrideFormat);
  if (override != 0) {
    CopyImageData(image, compatible);
    ConvertImageData(compatible, static_cast<TImageFormat>(override));
    // The override is a wish: if the format cannot store it, ConvertToSaveable gets a chance to
    // change the copy, and the result tells whether that worked.
    if (!IsFormatSupported(compatible))
      ConvertToSaveable(compatible, *FindImageFormatDesc(compatible.Format));
    result = IsFormatSupported(compatible);
  } else if (IsFormatSupported(image)) {
    // Copies the record but not the pixels; both records now point to the same blocks.
    compatible = image;
    result = true;
  } else {
    CopyImageData(image, compatible);
    if (const TImageFormatDesc* info = FindImageFormatDesc(compatible.Format))
      ConvertToSaveable(compatible, *info);
    result = IsFormatSupported(compatible);
  }
  // Different Bits pointers mean that a copy with its own blocks was made. Equal pointers mean
  // sharing, where a release would free the original's pixels.
  mustBeFreed = compatible.Bits != image.Bits;
  return result;
}

void RegisterImageFormatClass(std::unique_ptr<TImageFileFormat> (*create)())
{
  if (create == nullptr)
    Precondition("no image format class to register");
  // The object is created at once, and the list owns it until FreeImageFileFormats.
  FormatList().push_back(create());
}

const std::vector<std::unique_ptr<TImageFileFormat>>& ImageFileFormats() { return FormatList(); }

// Destroys the format objects, so pointers to them taken from ImageFileFormats must not be used
// afterwards.
void FreeImageFileFormats() { FormatList().clear(); }
