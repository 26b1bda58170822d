#include "lib/formats/Quelmar.Imaging.TGA.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/formats/Quelmar.Imaging.Formats.h"
#include "lib/formats/Quelmar.Imaging.IO.h"
#include "platform/ByteOrder.h"

namespace {

constexpr std::int32_t TargaHeaderBytes = 18;
constexpr std::int32_t TargaFooterBytes = 26;
constexpr std::int32_t TargaExtensionBytes = 495;
constexpr char TargaSignature[] = "TRUEVISION-XFILE";
constexpr std::int32_t TargaMaxSide = 65535;

// Constant-initialised: no code runs for it at start-up.
constinit std::int32_t gUseRLE = 0;

struct TTargaHeader {
  std::uint8_t IDLength;
  std::uint8_t ColorMapType;
  std::uint8_t ImageType;
  std::uint16_t ColorMapFirst; // the pixel value of the map's first entry
  std::uint16_t ColorMapLength;
  std::uint8_t ColorMapEntrySize;
  std::int32_t Width, Height; // unsigned 16-bit values: up to 65,535 a side
  std::uint8_t PixelDepth;
  std::uint8_t Descriptor;
};

TTargaHeader ParseHeader(const std::uint8_t* b)
{
  TTargaHeader h;
  h.IDLength = b[0];
  h.ColorMapType = b[1];
  h.ImageType = b[2];
  h.ColorMapFirst = LoadLE<std::uint16_t>(b + 3);
  h.ColorMapLength = LoadLE<std::uint16_t>(b + 5);
  h.ColorMapEntrySize = b[7];
  h.Width = LoadLE<std::uint16_t>(b + 12);
  h.Height = LoadLE<std::uint16_t>(b + 14);
  h.PixelDepth = b[16];
  h.Descriptor = b[17];
  return h;
}

TImageFormat FormatByDepth(std::uint8_t depth)
{
  switch (depth) {
  case 8:
    return fmtGray8;
  case 15:
    return fmtX1R5G5B5;
  case 16:
    return fmtA1R5G5B5;
  case 24:
    return fmtR8G8B8;
  case 32:
    return fmtA8R8G8B8;
  default:
    return fmtUnknown;
  }
}

// The image type decides first; the pixel depth decides what the type leaves open. Colour-mapped
// pictures have 8-bit indices and grey ones 8 bits (16 with alpha, or 1, one bit a pixel): any other
// depth is a layout of those types the reader does not decode, refused by name rather than read as
// another.
TImageFormat ChooseFormat(const TTargaHeader& h)
{
  switch (h.ImageType) {
  case 1:
  case 9:
    return h.PixelDepth == 8 ? fmtIndex8 : fmtUnknown;
  case 3:
  case 11:
    // Grey with alpha (16 bits: grey byte, then alpha byte) as other tools write it.
    if (h.PixelDepth == 16)
      return fmtA8Gray8;
    return h.PixelDepth == 8 || (h.PixelDepth == 1 && h.ImageType == 3) ? fmtGray8 : fmtUnknown;
  default:
    return FormatByDepth(h.PixelDepth);
  }
}

std::string UnsupportedDepthText(const TTargaHeader& h)
{
  const std::string depth = "The TGA pixel depth " + std::to_string(h.PixelDepth) + " is not supported";
  switch (h.ImageType) {
  case 1:
  case 9:
    return depth + " in a colour-mapped image.";
  case 3:
    return depth + " in a grey image.";
  case 11:
    return depth + (h.PixelDepth == 1 ? " in a run-length encoded image." : " in a grey image.");
  default:
    return depth + ".";
  }
}

// Bytes of raw pixel data: 1-bit pictures hold eight pixels a byte, each row starting on a byte.
std::int64_t RawPixelBytes(const TTargaHeader& h, TImageFormat format)
{
  if (h.PixelDepth == 1)
    return std::int64_t(h.Height) * ((std::int64_t(h.Width) + 7) / 8);
  return std::int64_t(h.Width) * h.Height * FindImageFormatDesc(format)->BytesPerPixel;
}

// Widens 1-bit rows (the first pixel in the top bit) into grey bytes: a set bit is white, a clear one
// black.
void ExpandBits(const std::uint8_t* packed, TImageData& image)
{
  const std::size_t width = std::size_t(image.Width), stride = (width + 7) / 8;
  auto* out = static_cast<std::uint8_t*>(image.Bits);
  for (std::int32_t y = 0; y < image.Height; ++y, packed += stride)
    for (std::size_t x = 0; x < width; ++x)
      *out++ = (packed[x / 8] & (0x80 >> (x % 8))) != 0 ? 255 : 0;
}

// Whether any of count little-endian 16-bit values (pixels or colour-map entries) has its top
// (attribute) bit set.
bool HasAttributeBit(const std::uint8_t* values, std::size_t count)
{
  for (std::size_t i = 0; i < count; ++i)
    if ((values[2 * i + 1] & 0x80) != 0)
      return true;
  return false;
}

// 24-bit entries are B, G, R; 32-bit B, G, R, A; 15- and 16-bit A RRRRR GGGGG BBBBB. The top bit is
// alpha (set: opaque, clear: transparent) only where attributeAlpha says so; otherwise every entry is
// opaque.
void FillPalette(const std::uint8_t* map, std::int32_t entries, std::int32_t entryBytes, bool attributeAlpha,
                 TColor32Rec* palette)
{
  for (std::int32_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = map + std::size_t(i) * std::size_t(entryBytes);
    TColor32Rec& c = palette[i];
    if (entryBytes == 3) {
      c.B = e[0];
      c.G = e[1];
      c.R = e[2];
      c.A = 255;
    } else if (entryBytes == 4) {
      c.B = e[0];
      c.G = e[1];
      c.R = e[2];
      c.A = e[3];
    } else if (entryBytes == 2) {
      const std::uint32_t v = LoadLE<std::uint16_t>(e);
      c.R = std::uint8_t(WidenBits((v >> 10) & 31, 5));
      c.G = std::uint8_t(WidenBits((v >> 5) & 31, 5));
      c.B = std::uint8_t(WidenBits(v & 31, 5));
      c.A = !attributeAlpha || (v & 0x8000) != 0 ? 255 : 0;
    }
  }
}

// Reads the input in blocks and hands out bytes; what was read but not taken is given back at the end.
class TBlockReader {
public:
  TBlockReader(const TImageIOTable& io, TImageHandle handle, std::size_t blockSize)
      : FIO(io), FHandle(handle), FBuffer(blockSize)
  {
  }

  // Copies up to count bytes; fewer when the input ends.
  std::size_t Take(std::uint8_t* target, std::size_t count)
  {
    std::size_t taken = 0;
    while (taken < count && Fill()) {
      const std::size_t n = std::min(count - taken, FLength - FPosition);
      if (target != nullptr)
        std::memcpy(target + taken, FBuffer.data() + FPosition, n);
      FPosition += n;
      taken += n;
    }
    return taken;
  }

  // Moves the input position back over the bytes read but not taken.
  void GiveBack()
  {
    if (FLength > FPosition)
      FIO.Seek(FHandle, -std::int32_t(FLength - FPosition), 1);
    FLength = FPosition = 0;
  }

private:
  bool Fill()
  {
    if (FPosition < FLength)
      return true;
    if (FEnded)
      return false;
    const std::int32_t read = FIO.Read(FHandle, FBuffer.data(), std::int32_t(FBuffer.size()));
    FPosition = 0;
    FLength = read > 0 ? std::size_t(read) : 0;
    FEnded = FLength < FBuffer.size();
    return FLength > 0;
  }

  const TImageIOTable& FIO;
  TImageHandle FHandle;
  std::vector<std::uint8_t> FBuffer;
  std::size_t FPosition = 0, FLength = 0;
  bool FEnded = false;
};

// A file that ends before its pictures does: refused, never shown with the rest black.
[[noreturn]] void RefuseTruncated(const std::string& what)
{
  throw EImagingError("The TGA file is truncated: " + what + ".");
}

// Repeats one pixel of N bytes count times: with N known, each copy is a single store.
template <std::size_t N>
void RepeatPixel(std::uint8_t* out, const std::uint8_t* pixel, std::size_t count)
{
  for (std::size_t i = 0; i < count; ++i)
    std::memcpy(out + i * N, pixel, N);
}

void RepeatPixel(std::uint8_t* out, const std::uint8_t* pixel, std::size_t bpp, std::size_t count)
{
  switch (bpp) {
  case 1:
    std::memset(out, pixel[0], count);
    break;
  case 2:
    RepeatPixel<2>(out, pixel, count);
    break;
  case 3:
    RepeatPixel<3>(out, pixel, count);
    break;
  default:
    RepeatPixel<4>(out, pixel, count);
    break;
  }
}

// Decodes run-length packets into the image's pixels. Decoding stops at the image's end (a packet that
// runs past it is consumed whole but written only up to the last pixel); the input is left right after
// the last packet taken. Returns the pixels produced: fewer than the image's when the data ends first.
std::size_t ReadTargaRLE(const TImageIOTable& io, TImageHandle handle, TImageData& image)
{
  const std::size_t bpp = std::size_t(FindImageFormatDesc(image.Format)->BytesPerPixel);
  const std::size_t total = std::size_t(image.Width) * std::size_t(image.Height);
  // The worst case is one header byte per pixel: fetch that much, but in bounded blocks.
  const std::size_t blockSize = std::clamp<std::size_t>(total * (bpp + 1), 256, 1 << 18);
  TBlockReader input(io, handle, blockSize);
  auto* bits = static_cast<std::uint8_t*>(image.Bits);
  std::size_t produced = 0;
  std::uint8_t pixel[4];
  while (produced < total) {
    std::uint8_t header;
    if (input.Take(&header, 1) != 1)
      break;
    const std::size_t count = header < 128 ? std::size_t(header) + 1 : std::size_t(header) - 127;
    const std::size_t stored = std::min(count, total - produced);
    std::uint8_t* out = bits + produced * bpp;
    if (header < 128) {
      const std::size_t wanted = stored * bpp;
      if (input.Take(out, wanted) != wanted)
        break;
      if (input.Take(nullptr, (count - stored) * bpp) != (count - stored) * bpp)
        break;
    } else {
      if (input.Take(pixel, bpp) != bpp)
        break;
      RepeatPixel(out, pixel, bpp, stored);
    }
    produced += stored;
  }
  input.GiveBack();
  return produced;
}

// Encodes one row into packets that never leave it. The raw count stops before the first pixel that
// equals its predecessor; with no equal neighbours left, the last pixel gets a packet of its own.
void WriteTargaRLERow(const std::uint8_t* row, std::int32_t width, std::size_t bpp, std::vector<std::uint8_t>& out)
{
  auto same = [&](std::int32_t a, std::int32_t b) {
    return std::memcmp(row + std::size_t(a) * bpp, row + std::size_t(b) * bpp, bpp) == 0;
  };
  std::int32_t i = 0;
  while (i < width) {
    const std::int32_t remaining = width - i;
    std::int32_t raw;
    if (remaining == 1) {
      raw = 1;
    } else {
      // Only whether the raw count reaches 128 matters beyond that, so the scan stops there.
      const std::int32_t limit = std::min(width, i + 130);
      std::int32_t j = i + 1;
      while (j < limit && !same(j, j - 1))
        ++j;
      raw = j < width && j < limit ? j - i - 1 : remaining - 1;
    }
    std::int32_t run = 1;
    while (run < 128 && i + run < width && same(i + run, i))
      ++run;
    raw = std::min(raw, 128);
    if (raw > 0) {
      out.push_back(std::uint8_t(raw - 1));
      out.insert(out.end(), row + std::size_t(i) * bpp, row + std::size_t(i + raw) * bpp);
      i += raw;
    } else {
      out.push_back(std::uint8_t(run - 1 + 128));
      out.insert(out.end(), row + std::size_t(i) * bpp, row + std::size_t(i + 1) * bpp);
      i += run;
    }
  }
}

void WriteAll(const TImageIOTable& io, TImageHandle handle, const std::uint8_t* data, std::size_t size)
{
  // The table counts in 32-bit values.
  constexpr std::size_t chunk = std::size_t(1) << 30;
  for (std::size_t done = 0; done < size; done += chunk)
    io.Write(handle, data + done, std::int32_t(std::min(chunk, size - done)));
}

void WriteTargaRLE(const TImageIOTable& io, TImageHandle handle, const TImageData& image)
{
  const std::size_t bpp = std::size_t(FindImageFormatDesc(image.Format)->BytesPerPixel);
  const std::size_t rowBytes = std::size_t(image.Width) * bpp;
  constexpr std::size_t flushAt = std::size_t(1) << 20;
  std::vector<std::uint8_t> out;
  out.reserve(flushAt + std::size_t(image.Width) * (bpp + 1));
  const auto* bits = static_cast<const std::uint8_t*>(image.Bits);
  for (std::int32_t y = 0; y < image.Height; ++y) {
    WriteTargaRLERow(bits + std::size_t(y) * rowBytes, image.Width, bpp, out);
    if (out.size() >= flushAt) {
      WriteAll(io, handle, out.data(), out.size());
      out.clear();
    }
  }
  WriteAll(io, handle, out.data(), out.size());
}

// Skips any extension area and footer that directly follow the image data.
void SkipTrailingAreas(const TImageIOTable& io, TImageHandle handle)
{
  bool found = true;
  while (found) {
    found = false;
    std::uint8_t size[2];
    if (io.Read(handle, size, 2) == 2) {
      if (LoadLE<std::uint16_t>(size) == TargaExtensionBytes) {
        io.Seek(handle, TargaExtensionBytes - 2, 1);
        found = true;
      } else {
        io.Seek(handle, -2, 1);
      }
    }
    std::uint8_t footer[TargaFooterBytes];
    if (io.Read(handle, footer, TargaFooterBytes) == TargaFooterBytes) {
      if (std::memcmp(footer + 8, TargaSignature, 16) == 0)
        found = true;
      else
        io.Seek(handle, -TargaFooterBytes, 1);
    }
  }
}

// Reverses the pixels of every row (1 to 4 bytes each).
void MirrorRows(TImageData& image)
{
  const std::size_t bpp = std::size_t(FindImageFormatDesc(image.Format)->BytesPerPixel);
  const std::size_t width = std::size_t(image.Width), rowBytes = width * bpp;
  auto* bits = static_cast<std::uint8_t*>(image.Bits);
  std::uint8_t scratch[16];
  for (std::int32_t y = 0; y < image.Height; ++y) {
    std::uint8_t* row = bits + std::size_t(y) * rowBytes;
    for (std::size_t a = 0, b = width - 1; a < b; ++a, --b) {
      std::memcpy(scratch, row + a * bpp, bpp);
      std::memcpy(row + a * bpp, row + b * bpp, bpp);
      std::memcpy(row + b * bpp, scratch, bpp);
    }
  }
}

} // namespace

void RegisterTargaImageOptions() { RegisterImageOption(ImagingTargaRLE, &gUseRLE); }

void RegisterTargaFileFormat()
{
  RegisterTargaImageOptions();
  RegisterImageFormatClass<TTargaFileFormat>();
}

TTargaFileFormat::TTargaFileFormat()
{
  FName = "Truevision Targa Image";
  FCanLoad = true;
  FCanSave = true;
  FIsMultiImageFormat = false;
  FSupportedFormats = {fmtIndex8, fmtGray8, fmtA1R5G5B5, fmtR8G8B8, fmtA8R8G8B8};
  AddMasks("*.tga");
  RegisterTargaImageOptions();
}

bool TTargaFileFormat::UseRLE() const { return gUseRLE != 0; }
void TTargaFileFormat::SetUseRLE(bool value) { gUseRLE = value ? -1 : 0; }

bool TTargaFileFormat::TestFormat(TImageHandle handle)
{
  if (handle == nullptr)
    return false;
  const TImageIOTable io = CurrentImageIO();
  std::uint8_t bytes[TargaHeaderBytes] = {};
  const std::int32_t read = io.Read(handle, bytes, TargaHeaderBytes);
  io.Seek(handle, -read, 1);
  if (read != TargaHeaderBytes)
    return false;
  const TTargaHeader h = ParseHeader(bytes);
  const auto oneOf = [](std::uint8_t v, std::initializer_list<std::uint8_t> values) {
    return std::find(values.begin(), values.end(), v) != values.end();
  };
  return oneOf(h.ImageType, {0, 1, 2, 3, 9, 10, 11}) && oneOf(h.PixelDepth, {1, 8, 15, 16, 24, 32}) &&
         oneOf(h.ColorMapEntrySize, {0, 15, 16, 24, 32});
}

void TTargaFileFormat::ConvertToSaveable(TImageData& image, const TImageFormatDesc& info)
{
  TImageFormat target;
  if (info.HasGrayChannel)
    target = info.HasAlphaChannel ? fmtA8R8G8B8 : fmtGray8;
  else if (info.IsIndexed)
    target = fmtIndex8;
  else if (info.HasAlphaChannel)
    target = fmtA8R8G8B8;
  else if (info.HasChannelMasks)
    target = fmtA1R5G5B5;
  else
    target = fmtR8G8B8;
  ConvertImageData(image, target);
}

bool TTargaFileFormat::ReadImages(TImageHandle handle, TDynImageDataArray& images, bool)
{
  const TImageIOTable io = CurrentImageIO();
  images.assign(1, TImageData{});
  TImageData& image = images[0];

  std::uint8_t bytes[TargaHeaderBytes];
  if (io.Read(handle, bytes, TargaHeaderBytes) != TargaHeaderBytes)
    throw EImagingError("The TGA header is incomplete.");
  const TTargaHeader h = ParseHeader(bytes);
  io.Seek(handle, h.IDLength, 1);

  const TImageFormat format = ChooseFormat(h);
  if (format == fmtUnknown)
    throw EImagingError(UnsupportedDepthText(h));
  if (h.Width < 1 || h.Height < 1)
    throw EImagingError("The TGA header states an image of " + std::to_string(h.Width) + "x" +
                        std::to_string(h.Height) + " pixels.");
  // A 15-bit entry takes two bytes, as a 16-bit one does.
  const std::int32_t entryBytes = (h.ColorMapEntrySize + 7) / 8;
  const std::int32_t mapBytes = std::int32_t(h.ColorMapLength) * entryBytes;
  const bool colourMapped = format == fmtIndex8;
  // Indices into no colour at all make no picture.
  if (colourMapped && (h.ColorMapType != 1 || mapBytes == 0))
    throw EImagingError("The TGA header states a colour-mapped image without a colour map.");
  const std::int64_t pixels = std::int64_t(h.Width) * h.Height;
  const std::int64_t pixelBytes = RawPixelBytes(h, format);
  const std::string picture = std::to_string(h.Width) + "x" + std::to_string(h.Height) + " pixels";
  const auto shortMap = [&](std::int64_t AHeld) {
    RefuseTruncated("its header states a colour map of " + std::to_string(mapBytes) + " bytes, but only " +
                    std::to_string(std::max<std::int64_t>(AHeld, 0)) + " bytes follow the header");
  };
  const auto shortPixels = [&](std::int64_t AHeld) {
    RefuseTruncated("its header states " + picture + " in " + std::to_string(pixelBytes) + " bytes, but only " +
                    std::to_string(std::max<std::int64_t>(AHeld, 0)) + " of them follow");
  };

  // What the header states must fit into what follows it before anything is allocated: a few bytes
  // never ask for gigabytes. Run-length data holds at most 128 pixels a packet.
  {
    const std::int32_t position = io.Tell(handle);
    const std::int64_t available = std::max<std::int64_t>(std::int64_t(io.Seek(handle, 0, 2)) - position, 0);
    io.Seek(handle, position, 0);
    const std::int64_t map = h.ColorMapType == 1 ? mapBytes : 0;
    const std::int64_t leastRunLength = (pixels + 127) / 128 * (FindImageFormatDesc(format)->BytesPerPixel + 1);
    if (available < map)
      shortMap(available);
    if (h.ImageType <= 3 && available - map < pixelBytes)
      shortPixels(available - map);
    if (h.ImageType > 3 && available - map < leastRunLength)
      RefuseTruncated("its header states " + picture + ", which take at least " + std::to_string(leastRunLength) +
                      " bytes of run-length data, but only " + std::to_string(available - map) + " bytes follow");
  }
  CreateImageData(h.Width, h.Height, format, image);

  if (h.ColorMapType == 1 && colourMapped) {
    std::vector<std::uint8_t> map(std::size_t(mapBytes), 0);
    const std::int32_t read = io.Read(handle, map.data(), mapBytes);
    if (read != mapBytes)
      shortMap(read);
    // The map's first entry stands for pixel value ColorMapFirst, so the entries start there; entries the
    // file does not fill completely stay 0, and the palette has room for 256.
    const std::int32_t first = std::min<std::int32_t>(h.ColorMapFirst, 256);
    const std::int32_t entries = entryBytes > 0 ? std::min<std::int32_t>(mapBytes / entryBytes, 256 - first) : 0;
    // 16-bit entries follow the rule of 16-bit pixels: a map in which no entry has its attribute bit
    // set has no alpha, and is opaque. 15-bit entries have no attribute bit.
    const bool attributeAlpha = h.ColorMapEntrySize == 16 && HasAttributeBit(map.data(), std::size_t(entries));
    FillPalette(map.data(), entries, entryBytes, attributeAlpha, image.Palette + first);
  } else if (h.ColorMapType == 1) {
    io.Seek(handle, mapBytes, 1);
  }

  if (h.ImageType <= 3 && h.PixelDepth == 1) {
    std::vector<std::uint8_t> packed(std::size_t(pixelBytes), 0);
    const std::int32_t read = io.Read(handle, packed.data(), std::int32_t(pixelBytes));
    if (read != pixelBytes)
      shortPixels(read);
    ExpandBits(packed.data(), image);
  } else if (h.ImageType <= 3) {
    const std::int32_t read = io.Read(handle, image.Bits, image.Size);
    if (read != image.Size)
      shortPixels(read);
  } else {
    const std::size_t produced = ReadTargaRLE(io, handle, image);
    if (produced != std::size_t(pixels))
      RefuseTruncated("its header states " + picture + ", but the run-length data ends after " +
                      std::to_string(produced) + " of them");
  }

  if (image.Format == fmtA1R5G5B5 &&
      !HasAttributeBit(static_cast<const std::uint8_t*>(image.Bits), std::size_t(pixels)))
    image.Format = fmtX1R5G5B5;

  SkipTrailingAreas(io, handle);

  // The descriptor's bit 5 places the first row at the top; clear, rows are stored bottom-up. Its other
  // bits (alpha bits, interleaving) say nothing of the row order.
  if ((h.Descriptor & 0x20) == 0)
    FlipImageData(image);
  // Bit 4: pixels stored right to left.
  if ((h.Descriptor & 0x10) != 0)
    MirrorRows(image);
  return true;
}

bool TTargaFileFormat::WriteImages(TImageHandle handle, const TDynImageDataArray& images, std::int32_t index)
{
  const TImageIOTable io = CurrentImageIO();
  const TImageData& source = images[std::size_t(index)];
  // The header holds 16 bits per side: a larger image would be written with its size cut.
  if (source.Width > TargaMaxSide || source.Height > TargaMaxSide)
    throw EImagingError("An image of " + std::to_string(source.Width) + "x" + std::to_string(source.Height) +
                        " pixels is too large for a TGA file (at most " + std::to_string(TargaMaxSide) +
                        " pixels a side).");
  TImageData image{};
  bool mustBeFreed = false;
  const bool compatible = MakeCompatible(source, image, mustBeFreed);
  TImageData noImage{};
  TImageDataGuard guard(mustBeFreed ? image : noImage);
  if (!compatible)
    return false;
  const TImageFormatDesc& info = *FindImageFormatDesc(image.Format);
  const bool rle = gUseRLE != 0;

  std::uint8_t header[TargaHeaderBytes] = {};
  header[1] = info.PaletteEntries > 0 ? 1 : 0;
  header[2] = std::uint8_t((info.IsIndexed ? 1 : info.HasGrayChannel ? 3 : 2) + (rle ? 8 : 0));
  StoreLE(header + 5, std::uint16_t(info.PaletteEntries));
  header[7] = info.PaletteEntries > 0 ? 24 : 0;
  StoreLE(header + 12, std::uint16_t(image.Width));
  StoreLE(header + 14, std::uint16_t(image.Height));
  header[16] = std::uint8_t(info.BytesPerPixel * 8);
  header[17] = std::uint8_t(0x20 | (image.Format == fmtA8R8G8B8 ? 8 : 0) | (image.Format == fmtA1R5G5B5 ? 1 : 0));
  io.Write(handle, header, TargaHeaderBytes);

  if (info.PaletteEntries > 0) {
    std::vector<std::uint8_t> map(std::size_t(info.PaletteEntries) * 3);
    for (std::int32_t i = 0; i < info.PaletteEntries; ++i) {
      map[std::size_t(i) * 3] = image.Palette[i].B;
      map[std::size_t(i) * 3 + 1] = image.Palette[i].G;
      map[std::size_t(i) * 3 + 2] = image.Palette[i].R;
    }
    io.Write(handle, map.data(), std::int32_t(map.size()));
  }

  if (rle)
    WriteTargaRLE(io, handle, image);
  else
    io.Write(handle, image.Bits, image.Size);
  return true;
}
