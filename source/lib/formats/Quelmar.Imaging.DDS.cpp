#include "lib/formats/Quelmar.Imaging.DDS.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lib/formats/Quelmar.Imaging.Formats.h"
#include "lib/formats/Quelmar.Imaging.IO.h"
#include "platform/ByteOrder.h"

namespace {

// ---- File layout -----------------------------------------------------------------------------------

constexpr std::uint32_t FourCC(char a, char b, char c, char d)
{
  return std::uint32_t(std::uint8_t(a)) | (std::uint32_t(std::uint8_t(b)) << 8) |
         (std::uint32_t(std::uint8_t(c)) << 16) | (std::uint32_t(std::uint8_t(d)) << 24);
}

constexpr std::uint32_t DDSMagic = FourCC('D', 'D', 'S', ' ');
constexpr std::int32_t DDSFileHeaderBytes = 128; // magic and header

// Header flags. Writers set the pitch and linear-size flags wrong too often for them to say how many
// bytes an image takes; the pitch flag only lets the field give the first image's row stride.
constexpr std::uint32_t DDSD_PITCH = 0x8;
constexpr std::uint32_t DDSD_DEPTH = 0x800000;
constexpr std::uint32_t DDSFlagsPlain = 0x81007;  // caps, height, width, pixel format, linear size
constexpr std::uint32_t DDSFlagsMipMaps = 0xA1007; // the same with the mipmap count
// Pixel-format flags.
constexpr std::uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr std::uint32_t DDPF_FOURCC = 0x4;
constexpr std::uint32_t DDPF_RGB = 0x40;
constexpr std::uint32_t DDPF_LUMINANCE = 0x20000;
constexpr std::uint32_t DDPF_BUMPLUMINANCE = 0x40000;
constexpr std::uint32_t DDPF_BUMPDUDV = 0x80000;
// Caps.
constexpr std::uint32_t DDSCAPS_COMPLEX = 0x8;
constexpr std::uint32_t DDSCAPS_TEXTURE = 0x1000;
constexpr std::uint32_t DDSCAPS_MIPMAPS = 0x401008;
constexpr std::uint32_t DDSCAPS2_CUBEMAP = 0x200;
constexpr std::uint32_t DDSCAPS2_POSITIVEX = 0x400; // the six face bits follow: -X, +Y, -Y, +Z, -Z
constexpr std::uint32_t DDSCAPS2_ALLFACES = 0xFC00;
constexpr std::uint32_t DDSCAPS2_VOLUME = 0x200000;

struct TDDSPixelFormat {
  std::uint32_t Size, Flags, FourCC, BitCount, RedMask, GreenMask, BlueMask, AlphaMask;
};

// Magic and header, in file order.
struct TDDSFileHeader {
  std::uint32_t Magic, Size, Flags, Height, Width, PitchOrLinearSize, Depth, MipMapCount;
  std::uint32_t Reserved1[11];
  TDDSPixelFormat PixelFormat;
  std::uint32_t Caps, Caps2, Caps3, Caps4, Reserved2;
};
static_assert(sizeof(TDDSFileHeader) == DDSFileHeaderBytes);

// The header is 32 little-endian words: read them one by one, whatever the machine's byte order.
TDDSFileHeader ParseHeader(const std::uint8_t* bytes)
{
  std::uint32_t words[DDSFileHeaderBytes / 4];
  for (int i = 0; i < DDSFileHeaderBytes / 4; ++i)
    words[i] = LoadLE<std::uint32_t>(bytes + 4 * i);
  TDDSFileHeader header;
  std::memcpy(&header, words, sizeof header);
  return header;
}

void StoreHeader(const TDDSFileHeader& header, std::uint8_t* bytes)
{
  std::uint32_t words[DDSFileHeaderBytes / 4];
  std::memcpy(words, &header, sizeof words);
  for (int i = 0; i < DDSFileHeaderBytes / 4; ++i)
    StoreLE(bytes + 4 * i, words[i]);
}

// ---- Process-wide options --------------------------------------------------------------------------

struct TDDSOptions {
  std::int32_t LoadedCubeMap = 0;
  std::int32_t LoadedVolume = 0;
  std::int32_t LoadedMipMapCount = 1;
  std::int32_t LoadedDepth = 1;
  std::int32_t SaveCubeMap = 0;
  std::int32_t SaveVolume = 0;
  std::int32_t SaveMipMapCount = 1;
  std::int32_t SaveDepth = 1;
};

// Constant-initialised: no code runs for it at start-up.
constinit TDDSOptions gOptions;

constexpr std::int32_t Bool32(bool value) { return value ? -1 : 0; }

// ---- Pixel formats ---------------------------------------------------------------------------------

bool MasksMatch(TImageFormat format, const TDDSPixelFormat& pf)
{
  const TChannelMasks* masks = FindImageFormatDesc(format)->ChannelMasks;
  return masks->RMask == pf.RedMask && masks->GMask == pf.GreenMask && masks->BMask == pf.BlueMask &&
         masks->AMask == pf.AlphaMask;
}

// The formats stored under a FourCC code, both ways: the reader looks the code up, the writer the format.
struct TFourCCFormat {
  std::uint32_t Code;
  TImageFormat Format;
};
constexpr TFourCCFormat kFourCCFormats[] = {
    {36, fmtA16B16G16R16},
    {111, fmtR16F},
    {113, fmtA16B16G16R16F},
    {114, fmtR32F},
    {116, fmtA32B32G32R32F},
    {FourCC('D', 'X', 'T', '1'), fmtDXT1},
    {FourCC('D', 'X', 'T', '3'), fmtDXT3},
    {FourCC('D', 'X', 'T', '5'), fmtDXT5},
    {FourCC('A', 'T', 'I', '1'), fmtATI1N},
    {FourCC('A', 'T', 'I', '2'), fmtATI2N},
};

TImageFormat FourCCFormat(std::uint32_t code)
{
  for (const TFourCCFormat& entry : kFourCCFormats)
    if (entry.Code == code)
      return entry.Format;
  return fmtUnknown;
}

// The FourCC code a format is written under, or 0 when it is written by its channel masks.
std::uint32_t FormatFourCC(TImageFormat format)
{
  for (const TFourCCFormat& entry : kFourCCFormats)
    if (entry.Format == format)
      return entry.Code;
  return 0;
}

// How the reader turns a file's uncompressed pixels into the image's: as they stand, with red and
// blue exchanged, or channel by channel through the file's masks.
enum class TDDSChannelOrder { AsStored, SwapRB, ByMasks };

struct TDDSPixelLayout {
  TImageFormat Format = fmtUnknown;
  TDDSChannelOrder Order = TDDSChannelOrder::AsStored;
  // For ByMasks: the masks of blue, green, red and alpha within the 24- or 32-bit pixel (0: the
  // channel is missing).
  std::uint32_t Masks[4] = {};
};

// A mask is one run of bits within the pixel's bits, or 0.
bool IsChannelMask(std::uint32_t mask, std::uint32_t bitCount)
{
  if (mask == 0)
    return true;
  if (bitCount < 32 && (mask >> bitCount) != 0)
    return false;
  const std::uint32_t run = mask >> std::countr_zero(mask);
  return (run & (run + 1)) == 0;
}

// 24- and 32-bit pixels are laid out by their masks. The two usual byte orders keep their formats (red
// in the third byte, or red and blue exchanged); any other layout of disjoint channels is decoded
// channel by channel. A file that states no colour masks at all is taken as the usual order, as the
// writers that leave them out lay their bytes; masks that overlap or scatter their bits name no layout.
void WideRGBLayout(const TDDSPixelFormat& pf, TDDSPixelLayout& layout)
{
  const bool alphaFlag = (pf.Flags & DDPF_ALPHAPIXELS) != 0;
  const std::uint32_t alpha = alphaFlag ? pf.AlphaMask : 0;
  const TImageFormat plain = pf.BitCount == 24 ? fmtR8G8B8 : alphaFlag ? fmtA8R8G8B8 : fmtX8R8G8B8;
  const bool usualAlpha = alpha == 0 || alpha == 0xFF000000;
  if ((pf.RedMask | pf.GreenMask | pf.BlueMask) == 0 ||
      (pf.RedMask == 0xFF0000 && pf.GreenMask == 0xFF00 && pf.BlueMask == 0xFF && usualAlpha)) {
    layout.Format = plain;
    return;
  }
  if (pf.RedMask == 0xFF && pf.GreenMask == 0xFF00 && pf.BlueMask == 0xFF0000 && usualAlpha) {
    layout.Format = plain;
    layout.Order = TDDSChannelOrder::SwapRB;
    return;
  }
  const std::uint32_t masks[4] = {pf.BlueMask, pf.GreenMask, pf.RedMask, alpha};
  std::uint32_t taken = 0;
  for (const std::uint32_t mask : masks) {
    if (!IsChannelMask(mask, pf.BitCount) || (taken & mask) != 0)
      return;
    taken |= mask;
  }
  layout.Format = pf.BitCount == 24 ? fmtR8G8B8 : alpha != 0 ? fmtA8R8G8B8 : fmtX8R8G8B8;
  layout.Order = TDDSChannelOrder::ByMasks;
  std::copy(std::begin(masks), std::end(masks), layout.Masks);
}

void RGBLayout(const TDDSPixelFormat& pf, TDDSPixelLayout& layout)
{
  if (pf.BitCount == 32 || (pf.BitCount == 24 && (pf.Flags & DDPF_ALPHAPIXELS) == 0)) {
    WideRGBLayout(pf, layout);
    return;
  }
  if ((pf.Flags & DDPF_ALPHAPIXELS) != 0) {
    if (pf.BitCount == 16)
      for (TImageFormat f : {fmtA4R4G4B4, fmtA1R5G5B5})
        if (MasksMatch(f, pf))
          layout.Format = f;
    return;
  }
  if (pf.BitCount == 8 && MasksMatch(fmtR3G3B2, pf))
    layout.Format = fmtR3G3B2;
  if (pf.BitCount == 16)
    for (TImageFormat f : {fmtX4R4G4B4, fmtX1R5G5B5, fmtR5G6B5})
      if (MasksMatch(f, pf))
        layout.Format = f;
}

// Grey in the low byte or word and alpha in the high byte; a file that states no masks is taken so
// too, one whose masks place them elsewhere is not read as if they were there.
TImageFormat LuminanceFormat(const TDDSPixelFormat& pf)
{
  if ((pf.Flags & DDPF_ALPHAPIXELS) != 0) {
    const bool usual = (pf.RedMask == 0xFF && pf.AlphaMask == 0xFF00) || (pf.RedMask == 0 && pf.AlphaMask == 0);
    return pf.BitCount == 16 && usual ? fmtA8Gray8 : fmtUnknown;
  }
  if (pf.BitCount == 8 && (pf.RedMask == 0 || pf.RedMask == 0xFF))
    return fmtGray8;
  if (pf.BitCount == 16 && (pf.RedMask == 0 || pf.RedMask == 0xFFFF))
    return fmtGray16;
  return fmtUnknown;
}

// The groups are tried in the order FourCC, RGB, luminance, bump luminance, bump DuDv; the first
// group that recognises the layout decides.
TDDSPixelLayout RecognizePixelFormat(const TDDSPixelFormat& pf)
{
  TDDSPixelLayout layout;
  if ((pf.Flags & DDPF_FOURCC) != 0)
    layout.Format = FourCCFormat(pf.FourCC);
  if (layout.Format == fmtUnknown && (pf.Flags & DDPF_RGB) != 0)
    RGBLayout(pf, layout);
  if (layout.Format == fmtUnknown && (pf.Flags & DDPF_LUMINANCE) != 0)
    layout.Format = LuminanceFormat(pf);
  if (layout.Format == fmtUnknown && (pf.Flags & DDPF_BUMPLUMINANCE) != 0 && pf.BitCount == 32 &&
      pf.BlueMask == 0xFF0000) {
    layout.Format = fmtX8R8G8B8;
    layout.Order = TDDSChannelOrder::SwapRB;
  }
  if (layout.Format == fmtUnknown && (pf.Flags & DDPF_BUMPDUDV) != 0) {
    if (pf.BitCount == 16) {
      layout.Format = fmtA8Gray8;
    } else if (pf.BitCount == 32 && pf.AlphaMask == 0xFF000000) {
      layout.Format = fmtA8R8G8B8;
      layout.Order = TDDSChannelOrder::SwapRB;
    } else if (pf.BitCount == 64) {
      layout.Format = fmtA16B16G16R16;
    }
  }
  return layout;
}

// Rewrites each 24- or 32-bit pixel, as the file laid it out, into B, G, R (and A) bytes: every
// channel its mask names is widened or narrowed to 8 bits, a missing colour channel is 0 and a
// missing alpha opaque.
void DecodeByMasks(TImageData& image, const TDDSPixelLayout& layout)
{
  const std::size_t bpp = std::size_t(FindImageFormatDesc(image.Format)->BytesPerPixel);
  std::uint32_t shift[4], bits[4];
  for (int c = 0; c < 4; ++c) {
    const std::uint32_t mask = layout.Masks[c];
    shift[c] = mask == 0 ? 0 : std::uint32_t(std::countr_zero(mask));
    bits[c] = std::uint32_t(std::popcount(mask));
  }
  auto* p = static_cast<std::uint8_t*>(image.Bits);
  const std::size_t pixels = std::size_t(image.Width) * std::size_t(image.Height);
  for (std::size_t i = 0; i < pixels; ++i, p += bpp) {
    std::uint32_t v = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
    if (bpp == 4)
      v |= std::uint32_t(p[3]) << 24;
    for (std::size_t c = 0; c < bpp; ++c)
      p[c] = c == 3 && layout.Masks[3] == 0
                 ? 255
                 : std::uint8_t(WidenBits((v & layout.Masks[c]) >> shift[c], bits[c]));
  }
}

TDDSPixelFormat WriterPixelFormat(const TImageFormatDesc& info)
{
  TDDSPixelFormat pf{};
  pf.Size = 32;
  pf.FourCC = FormatFourCC(info.Format);
  if (pf.FourCC != 0) {
    pf.Flags = DDPF_FOURCC;
    return pf;
  }
  pf.BitCount = std::uint32_t(info.BytesPerPixel) * 8;
  if (info.HasGrayChannel) {
    pf.Flags = DDPF_LUMINANCE | (info.HasAlphaChannel ? DDPF_ALPHAPIXELS : 0);
    pf.RedMask = info.BytesPerPixel == 2 && !info.HasAlphaChannel ? 0xFFFF : 0xFF;
    pf.AlphaMask = info.HasAlphaChannel ? 0xFF00 : 0;
    return pf;
  }
  pf.Flags = DDPF_RGB | (info.HasAlphaChannel ? DDPF_ALPHAPIXELS : 0);
  if (info.HasChannelMasks) {
    pf.RedMask = info.ChannelMasks->RMask;
    pf.GreenMask = info.ChannelMasks->GMask;
    pf.BlueMask = info.ChannelMasks->BMask;
    pf.AlphaMask = info.ChannelMasks->AMask;
  } else {
    pf.RedMask = 0xFF0000;
    pf.GreenMask = 0xFF00;
    pf.BlueMask = 0xFF;
    pf.AlphaMask = info.HasAlphaChannel ? 0xFF000000 : 0;
  }
  return pf;
}

// ---- Level arithmetic ------------------------------------------------------------------------------

// Levels of a full chain down to 1x1.
std::int32_t FullChainLength(std::int64_t width, std::int64_t height)
{
  std::int32_t levels = 1;
  while (width > 1 || height > 1) {
    width = std::max<std::int64_t>(width >> 1, 1);
    height = std::max<std::int64_t>(height >> 1, 1);
    ++levels;
  }
  return levels;
}

std::int64_t SlicesAt(std::int64_t depth, std::int64_t level) { return level >= 63 ? 1 : std::max<std::int64_t>(depth >> level, 1); }

// Slices of a volume over all its levels; past 63 halvings every level has one slice.
std::int64_t SliceTotal(std::int64_t depth, std::int64_t levels)
{
  std::int64_t total = 0;
  for (std::int64_t k = 0; k < std::min<std::int64_t>(levels, 63); ++k)
    total += SlicesAt(depth, k);
  return total + std::max<std::int64_t>(levels - 63, 0);
}

// How the reader takes one image's bytes from the file.
struct TDDSImagePlan {
  std::int32_t Width = 0, Height = 0;
  std::int64_t Size = 0;     // bytes of the image: packed rows, or its blocks
  std::int64_t DataSize = 0; // bytes it takes from the file
  std::int64_t Pitch = 0;    // the file's row stride when wider than the packed row, else 0
};

struct TDDSLayout {
  TImageFormat Format = fmtUnknown;
  TDDSPixelLayout Pixels;
  std::int32_t Width = 0, Height = 0;
  std::int32_t Levels = 1;
  std::int64_t Depth = 0;
  bool IsCubeMap = false, IsVolume = false;
  std::int64_t Count = 0;
  std::uint32_t FirstField = 0; // pitch or linear size of image 0, as the header states it
  bool PitchFlag = false;       // the header says the field holds a pitch
  std::int64_t FirstPitch = 0;  // the row stride image 0 is read at, 0 for packed rows
  std::int64_t FirstData = 0;   // with a stride: the bytes image 0 takes from the file
};

// Every image's bytes follow from its format, width and height alone: rows packed to the byte, or
// 4x4 blocks. The header's pitch-or-linear-size field and the flags that say which of the two it
// holds are set wrong by many writers, so neither decides how much an image takes.
TDDSImagePlan PlanImage(const TDDSLayout& layout, std::int64_t n)
{
  const TImageFormatDesc& info = *FindImageFormatDesc(layout.Format);
  TDDSImagePlan plan;
  const TDDSLevelSize level =
      ReadDDSLevelSize(n, layout.Width, layout.Height, layout.Levels, layout.Depth, layout.IsCubeMap, layout.IsVolume);
  plan.Width = level.Width;
  plan.Height = level.Height;
  plan.Size = info.GetPixelsSize(layout.Format, level.Width, level.Height);
  plan.DataSize = plan.Size;
  if (n == 0 && layout.FirstPitch != 0) {
    plan.Pitch = layout.FirstPitch;
    plan.DataSize = layout.FirstData;
  }
  return plan;
}

// The one use the field keeps: the first image's rows stored at a stride wider than the packed row,
// as writers that pad rows state it with the pitch flag. A field that holds the level's linear size
// is no stride, and neither is one longer than all the bytes after the header: no second row of this
// file starts there. Such a field, and a field without the flag, leaves the rows packed.
std::int64_t FirstRowStride(const TDDSLayout& layout, const TDDSImagePlan& first, std::int64_t available)
{
  const TImageFormatDesc& info = *FindImageFormatDesc(layout.Format);
  if (!layout.PitchFlag || info.IsBlockCompressed || info.BytesPerPixel <= 0)
    return 0;
  const std::int64_t rowBytes = std::int64_t(first.Width) * info.BytesPerPixel;
  const std::int64_t field = layout.FirstField;
  if (field <= rowBytes || field == first.Size || field > available)
    return 0;
  return field;
}

[[noreturn]] void Refuse(const std::string& message) { throw EImagingError(message); }

// needed: the bytes the header's images take, or, with more, the bytes of the images counted before
// the file ran out, which those after them exceed.
[[noreturn]] void RefuseTruncated(std::int64_t needed, bool more, std::int64_t available)
{
  Refuse("The DDS file is truncated: its header states images of " + std::string(more ? "more than " : "") +
         std::to_string(needed) + " bytes, but only " + std::to_string(available) + " bytes follow it.");
}

// Every size the header states is checked against what the file holds before anything is allocated:
// the images must fit into the rest of it. Decides the first image's row stride.
void CheckLayout(TDDSLayout& layout, std::int64_t available)
{
  // Each image holds at least one byte, which bounds the count before the images are walked.
  if (layout.Count > available)
    Refuse("The DDS file is truncated: its header states " + std::to_string(layout.Count) + " images, but only " +
           std::to_string(available) + " bytes follow it.");
  layout.FirstPitch = 0;
  std::int64_t imageBytes = 0;
  for (std::int64_t n = 0; n < layout.Count; ++n) {
    const TDDSImagePlan plan = PlanImage(layout, n);
    if (plan.Size <= 0)
      Refuse("The DDS header states an image of " + std::to_string(plan.Width) + "x" + std::to_string(plan.Height) +
             " pixels, more than an image can hold.");
    imageBytes += plan.Size;
    if (imageBytes > available)
      RefuseTruncated(imageBytes, n + 1 < layout.Count, available);
  }
  if (layout.Count == 0)
    return;
  const TDDSImagePlan first = PlanImage(layout, 0);
  const std::int64_t stride = FirstRowStride(layout, first, available);
  if (stride == 0)
    return;
  // A stride wider than the row: the bytes after the header decide how the rows lie, and padding is
  // never taken for pixels.
  // - They hold every row where the stride puts it (the last row of a file's only image needs no
  //   padding after it; the images that follow begin after the first one's padded rows): the rows
  //   are read at the stride.
  // - They are exactly what packed rows take, all images together: the rows are packed, as writers
  //   that state a pitch wider than the rows they write lay them (rounded up to 4 bytes, 4 bytes a
  //   pixel of 24 bits, the whole chain's size). A padded file cut at exactly that length reads so
  //   too: no byte tells the two apart.
  // - Anything else is a padded file cut short, refused as truncated with the bytes its rows take.
  const std::int64_t rowBytes = std::int64_t(first.Width) * FindImageFormatDesc(layout.Format)->BytesPerPixel;
  const std::int64_t rest = imageBytes - first.Size;
  const std::int64_t data = layout.Count == 1 ? (first.Height - 1) * stride + rowBytes : first.Height * stride;
  if (data + rest <= available) {
    layout.FirstPitch = stride;
    layout.FirstData = data;
  } else if (available != imageBytes) {
    RefuseTruncated(data + rest, false, available);
  }
}

// Reads one image's data as the plan says: straight into the image, or row by row at the stride.
void ReadImageData(const TImageIOTable& io, TImageHandle handle, const TDDSImagePlan& plan, TImageData& image,
                   std::vector<std::uint8_t>& scratch)
{
  if (plan.Pitch == 0) {
    io.Read(handle, image.Bits, image.Size);
    return;
  }
  const TImageFormatDesc& info = *FindImageFormatDesc(image.Format);
  const std::size_t rowBytes = std::size_t(image.Width) * std::size_t(info.BytesPerPixel);
  scratch.resize(std::size_t(plan.DataSize));
  io.Read(handle, scratch.data(), std::int32_t(plan.DataSize));
  auto* bits = static_cast<std::uint8_t*>(image.Bits);
  for (std::int32_t y = 0; y < image.Height; ++y)
    std::memcpy(bits + std::size_t(y) * rowBytes, scratch.data() + std::size_t(y) * std::size_t(plan.Pitch), rowBytes);
}

} // namespace

// ---- Level sizes -----------------------------------------------------------------------------------

TDDSLevelSize ReadDDSLevelSize(std::int64_t n, std::int32_t width, std::int32_t height, std::int32_t mipMapCount,
                               std::int64_t depth, bool isCubeMap, bool isVolume)
{
  TDDSLevelSize size{width, height};
  if (mipMapCount <= 1)
    return size;
  std::int64_t levels;
  if (isVolume) {
    // The level whose running slice total first exceeds n.
    levels = 0;
    std::int64_t total = SlicesAt(depth, 0);
    while (total <= n && levels + 1 < mipMapCount && (size.Width > 1 || size.Height > 1)) {
      ++levels;
      total += SlicesAt(depth, levels);
      size.Width = std::max(size.Width >> 1, 1);
      size.Height = std::max(size.Height >> 1, 1);
    }
    return size;
  }
  levels = isCubeMap ? n % mipMapCount : n;
  for (std::int64_t k = 0; k < levels && (size.Width > 1 || size.Height > 1); ++k) {
    size.Width = std::max(size.Width >> 1, 1);
    size.Height = std::max(size.Height >> 1, 1);
  }
  return size;
}

// ---- Options ---------------------------------------------------------------------------------------

void RegisterDDSImageOptions()
{
  RegisterImageOption(ImagingDDSLoadedCubeMap, &gOptions.LoadedCubeMap);
  RegisterImageOption(ImagingDDSLoadedVolume, &gOptions.LoadedVolume);
  RegisterImageOption(ImagingDDSLoadedMipMapCount, &gOptions.LoadedMipMapCount);
  RegisterImageOption(ImagingDDSLoadedDepth, &gOptions.LoadedDepth);
  RegisterImageOption(ImagingDDSSaveCubeMap, &gOptions.SaveCubeMap);
  RegisterImageOption(ImagingDDSSaveVolume, &gOptions.SaveVolume);
  RegisterImageOption(ImagingDDSSaveMipMapCount, &gOptions.SaveMipMapCount);
  RegisterImageOption(ImagingDDSSaveDepth, &gOptions.SaveDepth);
}

void RegisterDDSFileFormat()
{
  RegisterDDSImageOptions();
  RegisterImageFormatClass<TDDSFileFormat>();
}

bool TDDSFileFormat::LoadedCubeMap() const { return gOptions.LoadedCubeMap != 0; }
bool TDDSFileFormat::LoadedVolume() const { return gOptions.LoadedVolume != 0; }
std::int32_t TDDSFileFormat::LoadedMipMapCount() const { return gOptions.LoadedMipMapCount; }
std::int32_t TDDSFileFormat::LoadedDepth() const { return gOptions.LoadedDepth; }
bool TDDSFileFormat::SaveCubeMap() const { return gOptions.SaveCubeMap != 0; }
void TDDSFileFormat::SetSaveCubeMap(bool value) { gOptions.SaveCubeMap = Bool32(value); }
bool TDDSFileFormat::SaveVolume() const { return gOptions.SaveVolume != 0; }
void TDDSFileFormat::SetSaveVolume(bool value) { gOptions.SaveVolume = Bool32(value); }
std::int32_t TDDSFileFormat::SaveMipMapCount() const { return gOptions.SaveMipMapCount; }
void TDDSFileFormat::SetSaveMipMapCount(std::int32_t value) { gOptions.SaveMipMapCount = value; }
std::int32_t TDDSFileFormat::SaveDepth() const { return gOptions.SaveDepth; }
void TDDSFileFormat::SetSaveDepth(std::int32_t value) { gOptions.SaveDepth = value; }

// ---- The format ------------------------------------------------------------------------------------

TDDSFileFormat::TDDSFileFormat()
{
  FName = "DirectDraw Surface";
  FCanLoad = true;
  FCanSave = true;
  FIsMultiImageFormat = true;
  FSupportedFormats = {fmtGray8,    fmtA8Gray8,      fmtGray16, fmtR3G3B2,        fmtR5G6B5, fmtA1R5G5B5,
                       fmtA4R4G4B4, fmtX1R5G5B5,     fmtX4R4G4B4, fmtR8G8B8,      fmtA8R8G8B8, fmtX8R8G8B8,
                       fmtA16B16G16R16, fmtR32F,     fmtA32B32G32R32F, fmtR16F,     fmtA16B16G16R16F,
                       fmtDXT1,     fmtDXT3,         fmtDXT5,   fmtATI1N,         fmtATI2N};
  AddMasks("*.dds");
  RegisterDDSImageOptions();
}

void TDDSFileFormat::CheckOptionsValidity()
{
  // A cube map wins when both kinds are asked for.
  if (gOptions.SaveCubeMap != 0)
    gOptions.SaveVolume = 0;
  if (gOptions.SaveVolume != 0)
    gOptions.SaveCubeMap = 0;
  if (gOptions.SaveDepth <= 0)
    gOptions.SaveDepth = 1;
  if (gOptions.SaveMipMapCount <= 0)
    gOptions.SaveMipMapCount = 1;
}

bool TDDSFileFormat::TestFormat(TImageHandle handle)
{
  if (handle == nullptr)
    return false;
  const TImageIOTable io = CurrentImageIO();
  std::uint8_t bytes[DDSFileHeaderBytes] = {};
  const std::int32_t read = io.Read(handle, bytes, DDSFileHeaderBytes);
  io.Seek(handle, -read, 1);
  if (read != DDSFileHeaderBytes)
    return false;
  const TDDSFileHeader header = ParseHeader(bytes);
  return header.Magic == DDSMagic && (header.Caps & DDSCAPS_TEXTURE) != 0;
}

void TDDSFileFormat::ConvertToSaveable(TImageData& image, const TImageFormatDesc& info)
{
  TImageFormat target;
  if (info.IsIndexed || info.IsBlockCompressed)
    target = fmtA8R8G8B8;
  else if (info.IsFloatingPoint)
    target = info.Format == fmtA16R16G16B16F ? fmtA16B16G16R16F : fmtA32B32G32R32F;
  else if (info.HasGrayChannel)
    target = info.HasAlphaChannel ? fmtA8Gray8 : info.BytesPerPixel == 1 ? fmtGray8 : fmtGray16;
  else if (info.BytesPerPixel >= 5)
    target = fmtA16B16G16R16;
  else if (info.HasAlphaChannel)
    target = fmtA8R8G8B8;
  else
    target = fmtX8R8G8B8;
  ConvertImageData(image, target);
}

bool TDDSFileFormat::ReadImages(TImageHandle handle, TDynImageDataArray& images, bool)
{
  const TImageIOTable io = CurrentImageIO();
  gOptions.LoadedMipMapCount = 1;
  gOptions.LoadedDepth = 1;
  gOptions.LoadedCubeMap = 0;
  gOptions.LoadedVolume = 0;

  std::uint8_t bytes[DDSFileHeaderBytes] = {};
  if (io.Read(handle, bytes, DDSFileHeaderBytes) != DDSFileHeaderBytes)
    Refuse("The DDS file is truncated: its header is incomplete.");
  const TDDSFileHeader header = ParseHeader(bytes);

  TDDSLayout layout;
  layout.Pixels = RecognizePixelFormat(header.PixelFormat);
  layout.Format = layout.Pixels.Format;
  if (layout.Format == fmtUnknown)
    return false;
  constexpr std::uint32_t maxSide = std::uint32_t(std::numeric_limits<std::int32_t>::max());
  if (header.Width == 0 || header.Height == 0 || header.Width > maxSide || header.Height > maxSide)
    Refuse("The DDS header states an image of " + std::to_string(header.Width) + "x" + std::to_string(header.Height) +
           " pixels.");
  // No format holds more than 2^32 pixels in an image's 32-bit size; refusing them here also keeps
  // the size arithmetic of every level far from 64-bit overflow.
  if (std::uint64_t(header.Width) * header.Height > (std::uint64_t(1) << 32))
    Refuse("The DDS header states an image of " + std::to_string(header.Width) + "x" + std::to_string(header.Height) +
           " pixels, more than an image can hold.");
  layout.Width = std::int32_t(header.Width);
  layout.Height = std::int32_t(header.Height);
  layout.FirstField = header.PitchOrLinearSize;
  layout.PitchFlag = (header.Flags & DDSD_PITCH) != 0;

  // A mipmap count beyond the full chain names levels that cannot exist.
  if (header.MipMapCount > 1)
    layout.Levels = std::int32_t(std::min<std::uint32_t>(header.MipMapCount, std::uint32_t(FullChainLength(layout.Width, layout.Height))));
  gOptions.LoadedMipMapCount = layout.Levels;
  std::int64_t count = layout.Levels;
  if ((header.Caps2 & DDSCAPS2_VOLUME) != 0 && (header.Flags & DDSD_DEPTH) != 0) {
    if (header.Depth > maxSide)
      Refuse("The DDS header states a volume of " + std::to_string(header.Depth) + " slices.");
    layout.IsVolume = true;
    layout.Depth = header.Depth;
    gOptions.LoadedVolume = -1;
    gOptions.LoadedDepth = std::int32_t(header.Depth);
    count = SliceTotal(layout.Depth, layout.Levels);
  }
  if ((header.Caps2 & DDSCAPS2_CUBEMAP) != 0) {
    const int faces = std::popcount(header.Caps2 & DDSCAPS2_ALLFACES);
    layout.IsCubeMap = true;
    gOptions.LoadedCubeMap = -1;
    gOptions.LoadedDepth = faces;
    count *= faces;
  }
  // ReadDDSLevelSize takes the volume's depth from the file; a cube map does not use it.
  layout.Depth = header.Depth;
  layout.Count = count;

  const std::int32_t position = io.Tell(handle);
  const std::int32_t end = io.Seek(handle, 0, 2);
  io.Seek(handle, position, 0);
  CheckLayout(layout, std::max<std::int64_t>(std::int64_t(end) - position, 0));

  images.assign(std::size_t(count), TImageData{});
  std::vector<std::uint8_t> scratch;
  for (std::int64_t n = 0; n < count; ++n) {
    const TDDSImagePlan plan = PlanImage(layout, n);
    TImageData& image = images[std::size_t(n)];
    CreateImageData(plan.Width, plan.Height, layout.Format, image);
    ReadImageData(io, handle, plan, image, scratch);
    if (layout.Pixels.Order == TDDSChannelOrder::SwapRB)
      SwapImageChannels(image, 2, 0);
    else if (layout.Pixels.Order == TDDSChannelOrder::ByMasks)
      DecodeByMasks(image, layout.Pixels);
  }
  return true;
}

bool TDDSFileFormat::WriteImages(TImageHandle handle, const TDynImageDataArray& images, std::int32_t)
{
  const TImageIOTable io = CurrentImageIO();
  const std::int64_t available = std::int64_t(FLastIdx) - FFirstIdx + 1;
  const TImageData& first = images[std::size_t(FFirstIdx)];
  const std::int64_t saveDepth = gOptions.SaveDepth, saveLevels = gOptions.SaveMipMapCount;
  const bool cubeMap = gOptions.SaveCubeMap != 0 && available >= saveLevels * saveDepth;
  const bool volume = !cubeMap && gOptions.SaveVolume != 0 && available >= SliceTotal(saveDepth, saveLevels);

  std::int64_t levels, count;
  if (cubeMap) {
    levels = saveLevels;
    count = saveDepth * saveLevels;
  } else if (volume) {
    levels = saveLevels;
    count = SliceTotal(saveDepth, saveLevels);
  } else {
    levels = std::min<std::int64_t>(available, FullChainLength(first.Width, first.Height));
    count = levels;
  }

  TImageData compatible{};
  bool mustBeFreed = false;
  if (!MakeCompatible(first, compatible, mustBeFreed)) {
    if (mustBeFreed)
      ReleaseImageData(compatible);
    return false;
  }
  TImageData noImage{};
  TImageDataGuard compatibleGuard(mustBeFreed ? compatible : noImage);
  const TImageFormatDesc& info = *FindImageFormatDesc(compatible.Format);

  TDDSFileHeader header{};
  header.Magic = DDSMagic;
  header.Size = 124;
  header.Flags = DDSFlagsPlain;
  header.Width = std::uint32_t(compatible.Width);
  header.Height = std::uint32_t(compatible.Height);
  header.PitchOrLinearSize = std::uint32_t(compatible.Size);
  header.Caps = DDSCAPS_TEXTURE;
  if (levels > 1) {
    header.Flags = DDSFlagsMipMaps;
    header.Caps = DDSCAPS_MIPMAPS;
    header.MipMapCount = std::uint32_t(levels);
  }
  if (cubeMap) {
    header.Caps |= DDSCAPS_COMPLEX;
    header.Caps2 = DDSCAPS2_CUBEMAP;
    // A cube has six faces: a larger face count sets no bits beyond them (nor shifts past the word).
    for (std::int64_t face = 0; face < std::min<std::int64_t>(saveDepth, 6); ++face)
      header.Caps2 |= DDSCAPS2_POSITIVEX << face;
  } else if (volume) {
    header.Flags |= DDSD_DEPTH;
    header.Caps |= DDSCAPS_COMPLEX;
    header.Caps2 = DDSCAPS2_VOLUME;
    header.Depth = std::uint32_t(saveDepth);
  }
  header.PixelFormat = WriterPixelFormat(info);

  std::uint8_t bytes[DDSFileHeaderBytes];
  StoreHeader(header, bytes);
  io.Write(handle, bytes, DDSFileHeaderBytes);
  io.Write(handle, compatible.Bits, compatible.Size);

  for (std::int64_t n = 1; n < count; ++n) {
    const TImageData& image = images[std::size_t(FFirstIdx + n)];
    const TDDSLevelSize level = ReadDDSLevelSize(n, compatible.Width, compatible.Height,
                                                 std::int32_t(header.MipMapCount), header.Depth, cubeMap, volume);
    if (image.Format == compatible.Format && image.Width == level.Width && image.Height == level.Height) {
      io.Write(handle, image.Bits, image.Size);
      continue;
    }
    TImageData copy{};
    TImageDataGuard copyGuard(copy);
    CopyImageData(image, copy);
    ConvertImageData(copy, compatible.Format);
    ResizeImageData(copy, level.Width, level.Height, rfBilinear);
    io.Write(handle, copy.Bits, copy.Size);
  }
  return true;
}
