// TIFF, classic or BigTIFF, read with libtiff, which sees every byte: the header and the tags
// through the procedures here, which note where the bytes run out, and every strip or tile, each of
// which must lie within the bytes before any is decoded. Grey, palette, RGB and CMYK pictures (1 to
// 16 bits, or 16- and 32-bit floats) and CIE L*a*b* (8 or 16 bits) are read sample by sample, a
// strip or tile at a time, and converted here, their alpha as stored; every other kind libtiff reads
// (YCbCr, LogLuv, old-style JPEG, ...) through libtiff's RGBA interface. The first page is the
// picture; its Orientation tag is not applied: the picture shows as its rows are stored, as
// ImageMagick shows it.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <tiffio.h>

#include "platform/ByteOrder.h"
#include "platform/PictureReaders.h"
#include "platform/SysUtils.h"

namespace qvpicture {
namespace {

// ---- the bytes, and what libtiff says of them ------------------------------------------------------

// libtiff reads the bytes through these procedures, which note when it asks for bytes past their end.
// What it says goes into the picture's report; its errors are kept apart as the reason a picture is
// refused.
struct TTiffInput : TByteCursor {
  using TByteCursor::TByteCursor;
  bool RanOut = false;
  TPictureReport* Report = nullptr;
  std::vector<std::string> Errors; // the last few
  bool Decoding = false;           // the pixels are being decoded
  bool Mapped = false;             // opened a second time, mapped (ReadTiffThroughRgba)
  std::string ShortRead;           // the warning of a codec that ran out of data, while decoding
  // libtiff found no memory (its allocator, malloc, said so by errno as it reported the failure), or
  // a handler found none for what libtiff said.
  bool OutOfMemory = false;
};

// The name libtiff opens the picture under, which it puts before some of its lines.
constexpr const char* TiffName = "picture";

tmsize_t ReadTiffBytes(thandle_t AInput, void* AOut, tmsize_t ACount)
{
  auto& input = *static_cast<TTiffInput*>(AInput);
  if (ACount < 0)
    return -1;
  const size_t count = input.Read(AOut, size_t(ACount));
  if (count < size_t(ACount))
    input.RanOut = true;
  return tmsize_t(count);
}

tmsize_t WriteTiffBytes(thandle_t, void*, tmsize_t)
{
  return -1;
}

toff_t SeekTiff(thandle_t AInput, toff_t AOffset, int AWhence)
{
  auto& input = *static_cast<TTiffInput*>(AInput);
  // A seek may go past the end, where Left() is 0 and every read runs out.
  const uint64_t base = AWhence == SEEK_CUR ? input.At : AWhence == SEEK_END ? input.Size : 0;
  input.At = size_t(base + AOffset);
  return input.At;
}

int CloseTiff(thandle_t)
{
  return 0;
}

toff_t TiffSize(thandle_t AInput)
{
  return static_cast<TTiffInput*>(AInput)->Size;
}

// Not mapped, unless opened a second time as such: every read goes through ReadTiffBytes, which sees
// the end.
int MapTiff(thandle_t AInput, void** ABase, toff_t* ASize)
{
  const auto& input = *static_cast<TTiffInput*>(AInput);
  if (!input.Mapped)
    return 0;
  *ABase = const_cast<uint8_t*>(input.Bytes);
  *ASize = input.Size;
  return 1;
}

void UnmapTiff(thandle_t, void*, toff_t) {}

std::string TiffLine(const char* AFormat, va_list AArguments)
{
  std::array<char, 512> text{};
  std::vsnprintf(text.data(), text.size(), AFormat, AArguments);
  std::string_view line(text.data());
  if (const std::string prefix = std::string(TiffName) + ": "; line.starts_with(prefix))
    line.remove_prefix(prefix.size());
  while (!line.empty() && (line.back() == '\n' || line.back() == '.' || line.back() == ' ' || line.back() == ':'))
    line.remove_suffix(1);
  return std::string(line);
}

int KeepTiffError(TIFF*, void* AInput, const char*, const char* AFormat, va_list AArguments)
{
  auto& input = *static_cast<TTiffInput*>(AInput);
  if (errno == ENOMEM)
    input.OutOfMemory = true;
  if (input.Mapped && !input.Decoding)
    return 1; // what it said when the tags were read the first time
  // No exception may cross libtiff's C frames.
  try {
    const std::string line = TiffLine(AFormat, AArguments);
    // The last few: when libtiff gives up, its reason comes last.
    if (input.Errors.size() == 4)
      input.Errors.erase(input.Errors.begin());
    input.Errors.push_back(line);
    input.Report->Add(line);
  } catch (const std::bad_alloc&) {
    input.OutOfMemory = true;
  }
  return 1;
}

// A codec whose data end before its strip or tile does says so in a warning and makes up the rest:
// libjpeg's "Premature end of JPEG file", the fax codecs' "Premature EOL". Such a picture is refused.
int KeepTiffWarning(TIFF*, void* AInput, const char*, const char* AFormat, va_list AArguments)
{
  auto& input = *static_cast<TTiffInput*>(AInput);
  if (input.Mapped && !input.Decoding)
    return 1;
  try {
    const std::string line = TiffLine(AFormat, AArguments);
    if (input.Decoding && input.ShortRead.empty() &&
        (line.find("Premature") != std::string::npos || line.find("premature") != std::string::npos))
      input.ShortRead = line;
    input.Report->Add(line);
  } catch (const std::bad_alloc&) {
    input.OutOfMemory = true;
  }
  return 1;
}

using TTiffFile = std::unique_ptr<TIFF, void (*)(TIFF*)>;

TTiffFile OpenTiff(TTiffInput& AInput, tmsize_t ALargestAllocation)
{
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options)
    throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepTiffError, &AInput);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), KeepTiffWarning, &AInput);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), ALargestAllocation);
  return TTiffFile(TIFFClientOpenExt(TiffName, AInput.Mapped ? "r" : "rm", &AInput, ReadTiffBytes, WriteTiffBytes,
                                     SeekTiff, CloseTiff, TiffSize, MapTiff, UnmapTiff, options.get()),
                   TIFFClose);
}

// Whether every strip or tile of the picture lies within the bytes. Each has its place in a table the
// file holds, so there are no more of them than bytes.
bool TiffStripsPresent(TIFF* ATiff, uint64_t ASize)
{
  const uint32_t count = TIFFIsTiled(ATiff) ? TIFFNumberOfTiles(ATiff) : TIFFNumberOfStrips(ATiff);
  if (count > ASize)
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    int error = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(ATiff, i, &error);
    const uint64_t bytes = TIFFGetStrileByteCountWithErr(ATiff, i, &error);
    if (error || offset > ASize || bytes > ASize - offset)
      return false;
  }
  return true;
}

// ---- the kinds read sample by sample -----------------------------------------------------------------

enum class TTiffColours { Grey, Palette, Rgb, Inks, Lab };

// A picture whose samples are read here: its colour samples (grey or a palette index, R, G, B, C, M,
// Y, K, or L*, a*, b*), then, when it has alpha, the first extra sample. Further extra samples are
// passed over.
struct TTiffLayout {
  uint32_t Width = 0, Height = 0;
  TTiffColours Colours = TTiffColours::Grey;
  int ColourCount = 1;   // 1, 1, 3, 4 or 3 samples (1: L* alone)
  uint16_t Bits = 8;     // of each sample: 1, 2, 4, 8 or 16; 16 or 32 for floats
  bool Float = false;    // IEEE floating point, 0 to 1
  uint16_t Samples = 1;  // stored for each pixel
  bool Inverted = false; // grey from white to black
  bool Alpha = false;    // sample ColourCount is alpha
  bool Associated = false;
  bool Planar = false;   // each sample in planes of its own
  std::array<std::array<uint8_t, 3>, 256> Palette{};
  // L*a*b*: from X/Xn, Y/Yn, Z/Zn (relative to the picture's white) to linear sRGB, by rows.
  std::array<double, 9> LabToRgb{};

  // The samples read: the colours, and alpha.
  int Needed() const { return ColourCount + (Alpha ? 1 : 0); }
  // Bytes of ACount pixels' samples in a row, all of each pixel's or (planar) one of each.
  uint64_t RowBytes(uint64_t ACount) const { return (ACount * (Planar ? 1 : Samples) * Bits + 7) / 8; }
};

// A palette's 16-bit levels in 8 bits. A palette whose levels all lie below 256 was written by a
// program that took them for 8-bit ones, and is read as such (as libtiff and ImageMagick read it).
void TakeTiffPalette(const uint16_t* const AMaps[3], uint32_t ACount, TTiffLayout& ALayout)
{
  bool eightBits = true;
  for (int c = 0; c < 3; ++c)
    for (uint32_t i = 0; i < ACount; ++i)
      eightBits = eightBits && AMaps[c][i] < 256;
  for (int c = 0; c < 3; ++c)
    for (uint32_t i = 0; i < ACount; ++i) {
      const uint32_t level = eightBits ? AMaps[c][i] * 257u : AMaps[c][i];
      ALayout.Palette[i][size_t(c)] = uint8_t((level * 255 + 32767) / 65535);
    }
}

// ---- CIE L*a*b* ----

using TMatrix3 = std::array<double, 9>;

TMatrix3 Times(const TMatrix3& A, const TMatrix3& B)
{
  TMatrix3 product{};
  for (size_t row = 0; row < 3; ++row)
    for (size_t column = 0; column < 3; ++column)
      for (size_t k = 0; k < 3; ++k)
        product[row * 3 + column] += A[row * 3 + k] * B[k * 3 + column];
  return product;
}

using TWhite = std::array<double, 3>; // X, Y, Z of a white, Y = 1

// The white of a chromaticity x, y.
TWhite WhiteOf(double AX, double AY)
{
  return {AX / AY, 1.0, (1.0 - AX - AY) / AY};
}

// D50, as colour management has it: the white of L*a*b* whose file states none (as Adobe's writers
// mean it), or whose WhitePoint tag is no colour.
constexpr TWhite D50 = {0.9642, 1.0, 0.8249};

// The matrix that takes the XYZ of a colour, relative to the picture's white (X/Xn, Y/Yn, Z/Zn as
// L*a*b* gives them), to linear sRGB, whose white is D65. Bradford's transform carries the one white
// to the other, as colour management does; it leaves D65 as it is.
TMatrix3 LabToRgbFrom(const TWhite& AWhite)
{
  // XYZ (of D65) to linear sRGB, as IEC 61966-2-1 gives it.
  constexpr TMatrix3 xyzToRgb = {3.2406255, -1.5372080, -0.4986286, -0.9689307, 1.8757561,
                                 0.0415175, 0.0557101,  -0.2040211, 1.0569959};
  // XYZ to the cone responses of Bradford's transform, and back.
  constexpr TMatrix3 toCones = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
  constexpr TMatrix3 fromCones = {0.9869929, -0.1470543, 0.1599627, 0.4323053, 0.5183603,
                                  0.0492912, -0.0085287, 0.0400428,  0.9684867};
  const TWhite d65 = WhiteOf(0.3127, 0.3290);
  TMatrix3 scale{}, gain{};
  for (size_t i = 0; i < 3; ++i) {
    scale[i * 4] = AWhite[i];
    double from = 0, to = 0;
    for (size_t k = 0; k < 3; ++k) {
      from += toCones[i * 3 + k] * AWhite[k];
      to += toCones[i * 3 + k] * d65[k];
    }
    gain[i * 4] = to / from;
  }
  return Times(xyzToRgb, Times(fromCones, Times(gain, Times(toCones, scale))));
}

// A linear sRGB level (0 to 1, held within) as a byte, through sRGB's curve: a table of 2^16 steps,
// finer than a byte's near black, where the curve is steepest (12.92 x 255 bytes for 1).
uint8_t SrgbByte(double ALinear)
{
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> table(65536);
    for (size_t i = 0; i < table.size(); ++i) {
      const double linear = double(i) / 65535.0;
      const double level = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
      table[i] = uint8_t(std::lround(level * 255.0));
    }
    return table;
  }();
  if (!(ALinear > 0.0))
    return 0;
  return ALinear >= 1.0 ? 255 : bytes[size_t(ALinear * 65535.0 + 0.5)];
}

// A colour of L*a*b* as stored into B, G, R: 8 bits, L* of 0 to 255 for 0 to 100, a* and b* signed
// bytes; 16 bits, L* of 0 to 65535, a* and b* signed in 256ths. Of associated alpha (AAlpha of 16
// bits), each is divided back out; 0 where alpha is 0. L* alone is the grey of its lightness.
void PutLab(const TTiffLayout& ALayout, uint32_t AL, uint32_t AA, uint32_t AB, uint32_t AAlpha, uint8_t* AOut)
{
  const bool bytes = ALayout.Bits == 8;
  double l = bytes ? AL * (100.0 / 255.0) : AL * (100.0 / 65535.0);
  double a = bytes ? double(int8_t(AA)) : int16_t(AA) / 256.0;
  double b = bytes ? double(int8_t(AB)) : int16_t(AB) / 256.0;
  if (ALayout.Associated) {
    const double part = AAlpha / 65535.0;
    l = part > 0 ? std::min(l / part, 100.0) : 0;
    a = part > 0 ? a / part : 0;
    b = part > 0 ? b / part : 0;
  }
  // From L*a*b* to X/Xn, Y/Yn, Z/Zn: the cube, or below 6/29 the straight line that meets it.
  const auto relative = [](double AF) {
    constexpr double edge = 6.0 / 29.0;
    return AF > edge ? AF * AF * AF : 3 * edge * edge * (AF - 4.0 / 29.0);
  };
  const double fy = (l + 16) / 116;
  if (ALayout.ColourCount == 1) {
    // a* and b* of 0: every white is the same grey to the eye, so the grey's sRGB level is Y/Yn.
    AOut[0] = AOut[1] = AOut[2] = SrgbByte(relative(fy));
    return;
  }
  const std::array<double, 3> xyz = {relative(fy + a / 500), relative(fy), relative(fy - b / 200)};
  const TMatrix3& m = ALayout.LabToRgb;
  for (size_t c = 0; c < 3; ++c)
    AOut[2 - c] = SrgbByte(m[c * 3] * xyz[0] + m[c * 3 + 1] * xyz[1] + m[c * 3 + 2] * xyz[2]);
}

// Whether the picture is of a kind read here (and then its layout); any other goes to libtiff's RGBA
// interface. A picture of JPEG-compressed YCbCr is read as the RGB libjpeg makes of it.
bool TiffLayoutOf(TIFF* ATiff, TTiffLayout& ALayout)
{
  uint16_t photometric = 0, bits = 0, samples = 0, format = 0, planar = 0, compression = 0, inks = 0;
  if (!TIFFGetField(ATiff, TIFFTAG_PHOTOMETRIC, &photometric))
    return false;
  TIFFGetFieldDefaulted(ATiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(ATiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(ATiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(ATiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(ATiff, TIFFTAG_COMPRESSION, &compression);
  ALayout.Planar = planar == PLANARCONFIG_SEPARATE;
  ALayout.Samples = samples;
  ALayout.Bits = bits;
  switch (photometric) {
  case PHOTOMETRIC_MINISWHITE:
  case PHOTOMETRIC_MINISBLACK:
    ALayout.Colours = TTiffColours::Grey;
    ALayout.ColourCount = 1;
    ALayout.Inverted = photometric == PHOTOMETRIC_MINISWHITE;
    break;
  case PHOTOMETRIC_PALETTE:
    ALayout.Colours = TTiffColours::Palette;
    ALayout.ColourCount = 1;
    break;
  case PHOTOMETRIC_RGB:
    ALayout.Colours = TTiffColours::Rgb;
    ALayout.ColourCount = 3;
    break;
  case PHOTOMETRIC_SEPARATED:
    TIFFGetFieldDefaulted(ATiff, TIFFTAG_INKSET, &inks);
    if (inks != INKSET_CMYK)
      return false;
    ALayout.Colours = TTiffColours::Inks;
    ALayout.ColourCount = 4;
    break;
  case PHOTOMETRIC_YCBCR:
    if (compression != COMPRESSION_JPEG || ALayout.Planar || samples != 3 || bits != 8 ||
        !TIFFSetField(ATiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
      return false;
    ALayout.Colours = TTiffColours::Rgb;
    ALayout.ColourCount = 3;
    break;
  case PHOTOMETRIC_CIELAB: {
    float* white = nullptr;
    const bool stated = TIFFGetField(ATiff, TIFFTAG_WHITEPOINT, &white) && white && white[0] > 0.0f &&
                        white[1] > 0.0f && white[0] + white[1] < 1.0f;
    ALayout.Colours = TTiffColours::Lab;
    // L* alone, which TIFF allows (one sample beside the extra ones), is a grey picture.
    uint16_t extraCount = 0;
    uint16_t* extras = nullptr;
    if (!TIFFGetField(ATiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extras))
      extraCount = 0;
    ALayout.ColourCount = samples == 1 + extraCount ? 1 : 3;
    ALayout.LabToRgb = LabToRgbFrom(stated ? WhiteOf(white[0], white[1]) : D50);
    break;
  }
  default:
    return false;
  }
  if (samples < ALayout.ColourCount)
    return false;
  // L*a*b* is of 8 or 16 bits, its a* and b* signed whatever the sample format says.
  const bool lab = ALayout.Colours == TTiffColours::Lab;
  if (format == SAMPLEFORMAT_IEEEFP) {
    if ((bits != 16 && bits != 32) || ALayout.Colours == TTiffColours::Palette || lab)
      return false;
    ALayout.Float = true;
  } else if ((format != SAMPLEFORMAT_UINT && !(lab && (format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_VOID))) ||
             (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) ||
             (ALayout.Colours == TTiffColours::Palette && bits > 8) || (lab && bits < 8)) {
    return false;
  }
  // Alpha: the first extra sample the file lists, whatever it calls it (data of no stated kind is
  // taken for straight alpha, as ImageMagick takes it), or the fourth sample of an RGB picture that
  // lists none, as ImageMagick and many writers take it.
  uint16_t extraCount = 0;
  uint16_t* extras = nullptr;
  if (samples > ALayout.ColourCount) {
    if (TIFFGetField(ATiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extras) && extraCount > 0 && extras) {
      ALayout.Alpha = true;
      ALayout.Associated = extras[0] == EXTRASAMPLE_ASSOCALPHA;
    } else {
      ALayout.Alpha = ALayout.Colours == TTiffColours::Rgb && samples == 4;
    }
  }
  if (ALayout.Colours == TTiffColours::Palette) {
    const uint16_t* maps[3] = {};
    if (!TIFFGetField(ATiff, TIFFTAG_COLORMAP, &maps[0], &maps[1], &maps[2]) || !maps[0] || !maps[1] || !maps[2])
      return false;
    TakeTiffPalette(maps, 1u << bits, ALayout);
  }
  return true;
}

// ---- from samples to pixels ----------------------------------------------------------------------

// A level of 16 bits in 8, rounded.
inline uint8_t TiffByte(uint32_t ALevel)
{
  return uint8_t((ALevel * 255 + 32767) / 65535);
}

// A colour of associated alpha with the alpha divided back out, both of 16 bits; 0 where alpha is 0.
// Divided as ImageMagick divides it, in doubles over the alpha as a part of its range, so that a
// colour that falls on a half rounds the same way.
inline uint16_t TiffUnassociated(uint32_t AColour, uint32_t AAlpha)
{
  if (AAlpha == 0)
    return 0;
  const double colour = 1.0 / ((1.0 / 65535.0) * AAlpha) * AColour;
  return colour >= 65535.0 ? 65535 : uint16_t(colour + 0.5);
}

// Cyan, magenta or yellow of 16 bits under black of 16 bits, in the light left: (1 - c) * (1 - k),
// computed as ImageMagick computes it.
inline uint16_t TiffInkLight(uint32_t AInk, uint32_t ABlack)
{
  const double light = 65535.0 - ((1.0 / 65535.0) * AInk * (65535.0 - ABlack) + ABlack);
  return light <= 0.0 ? 0 : light >= 65535.0 ? 65535 : uint16_t(light + 0.5);
}

// A floating-point sample of 0 to 1 in 16 bits; anything else is held within them, and NaN is 0.
inline uint16_t TiffFloatLevel(double AScaled)
{
  if (!(AScaled > 0.0))
    return 0;
  return AScaled >= 65535.0 ? 65535 : uint16_t(AScaled + 0.5);
}

float TiffHalf(uint16_t AHalf)
{
  const int exponent = (AHalf >> 10) & 0x1F, mantissa = AHalf & 0x3FF;
  const float value = exponent == 0    ? std::ldexp(float(mantissa), -24)
                      : exponent == 31 ? (mantissa ? NAN : INFINITY)
                                       : std::ldexp(float(mantissa | 0x400), exponent - 25);
  return AHalf & 0x8000 ? -value : value;
}

// The samples of a run of pixels (a row, or a tile's part of one): sample s of pixel i is the
// (Start[s] + i * Step[s])-th sample of Row[s].
struct TTiffRun {
  std::array<const uint8_t*, 5> Row{};
  std::array<size_t, 5> Start{};
  std::array<size_t, 5> Step{};
};

// Writes runs of pixels into the picture, each pixel whole from its samples.
class TTiffPixels {
public:
  TTiffPixels(const TTiffLayout& ALayout, QImage& AImage, uint32_t ALongestRun)
      : FLayout(ALayout), FImage(AImage), FFast(ALayout.Bits == 8 && !ALayout.Float && !ALayout.Associated &&
                                                ALayout.Colours != TTiffColours::Inks &&
                                                ALayout.Colours != TTiffColours::Lab)
  {
    if (!FFast)
      for (int s = 0; s < ALayout.Needed(); ++s)
        FLevels[size_t(s)].resize(ALongestRun);
  }

  void Put(uint32_t AX, uint32_t AY, uint32_t ACount, const TTiffRun& ARun)
  {
    uint8_t* out = FImage.scanLine(int(AY)) + size_t(AX) * 4;
    if (FFast)
      PutBytes(ARun, ACount, out);
    else
      PutLevels(ARun, ACount, out);
  }

private:
  // R, G, B (and alpha) of ACount pixels side by side into the pixels. Each pixel is read as one word
  // of four bytes (R, G, B, then alpha or the next pixel's R) and written as one; the last of a run
  // of three samples a pixel, whose word would reach past the run, from its bytes.
  template <bool AAlpha>
  static void PutColours(const uint8_t* AIn, uint32_t ACount, uint8_t* AOut)
  {
    constexpr size_t step = AAlpha ? 4 : 3;
    const uint32_t words = AAlpha || ACount == 0 ? ACount : ACount - 1;
    for (uint32_t i = 0; i < words; ++i, AIn += step, AOut += 4) {
      const uint32_t word = LoadLE<uint32_t>(AIn);
      const QRgb pixel = AAlpha ? (word & 0xFF00FF00u) | (word & 0xFFu) << 16 | (word >> 16 & 0xFFu)
                                : 0xFF000000u | __builtin_bswap32(word) >> 8;
      std::memcpy(AOut, &pixel, 4);
    }
    if (words < ACount) {
      const QRgb pixel = qRgb(AIn[0], AIn[1], AIn[2]);
      std::memcpy(AOut, &pixel, 4);
    }
  }

  // 8-bit samples straight into the pixels: RGB of three or four samples a pixel a word at a time
  // (several times faster); any other sample by sample.
  void PutBytes(const TTiffRun& ARun, uint32_t ACount, uint8_t* AOut) const
  {
    const TTiffLayout& layout = FLayout;
    if (layout.Colours == TTiffColours::Rgb && !layout.Planar && (layout.Samples == 3 || layout.Samples == 4)) {
      // Four samples of RGB are always R, G, B and alpha.
      const uint8_t* in = ARun.Row[0] + ARun.Start[0];
      if (layout.Samples == 3)
        PutColours<false>(in, ACount, AOut);
      else
        PutColours<true>(in, ACount, AOut);
      return;
    }
    const int alpha = layout.ColourCount;
    for (uint32_t i = 0; i < ACount; ++i, AOut += 4) {
      const auto sample = [&](int s) { return ARun.Row[size_t(s)][ARun.Start[size_t(s)] + i * ARun.Step[size_t(s)]]; };
      switch (layout.Colours) {
      case TTiffColours::Grey:
        AOut[0] = AOut[1] = AOut[2] = layout.Inverted ? uint8_t(255 - sample(0)) : sample(0);
        break;
      case TTiffColours::Palette: {
        const auto& colour = layout.Palette[sample(0)];
        AOut[0] = colour[2];
        AOut[1] = colour[1];
        AOut[2] = colour[0];
        break;
      }
      default:
        AOut[0] = sample(2);
        AOut[1] = sample(1);
        AOut[2] = sample(0);
        break;
      }
      AOut[3] = layout.Alpha ? sample(alpha) : 255;
    }
  }

  // Any other samples as levels of 16 bits first (a palette's as its indices, L*a*b* as stored), then
  // into pixels.
  void PutLevels(const TTiffRun& ARun, uint32_t ACount, uint8_t* AOut)
  {
    const TTiffLayout& layout = FLayout;
    const bool lab = layout.Colours == TTiffColours::Lab;
    for (int s = 0; s < layout.Needed(); ++s)
      ReadLevels(ARun.Row[size_t(s)], ARun.Start[size_t(s)], ARun.Step[size_t(s)], ACount,
                 (s == 0 && layout.Colours == TTiffColours::Palette) || (lab && s < layout.ColourCount),
                 FLevels[size_t(s)].data());
    const int alpha = layout.ColourCount;
    for (uint32_t i = 0; i < ACount; ++i, AOut += 4) {
      const uint32_t a = layout.Alpha ? FLevels[size_t(alpha)][i] : 65535;
      std::array<uint32_t, 4> level{};
      for (int c = 0; c < layout.ColourCount; ++c) {
        level[size_t(c)] = FLevels[size_t(c)][i];
        if (layout.Inverted)
          level[size_t(c)] = 65535 - level[size_t(c)];
        if (layout.Associated && layout.Colours != TTiffColours::Palette && !lab)
          level[size_t(c)] = TiffUnassociated(level[size_t(c)], a);
      }
      switch (layout.Colours) {
      case TTiffColours::Grey:
        AOut[0] = AOut[1] = AOut[2] = TiffByte(level[0]);
        break;
      case TTiffColours::Palette: {
        const auto& colour = layout.Palette[level[0]];
        AOut[0] = colour[2];
        AOut[1] = colour[1];
        AOut[2] = colour[0];
        break;
      }
      case TTiffColours::Rgb:
        AOut[0] = TiffByte(level[2]);
        AOut[1] = TiffByte(level[1]);
        AOut[2] = TiffByte(level[0]);
        break;
      case TTiffColours::Inks:
        AOut[0] = TiffByte(TiffInkLight(level[2], level[3]));
        AOut[1] = TiffByte(TiffInkLight(level[1], level[3]));
        AOut[2] = TiffByte(TiffInkLight(level[0], level[3]));
        break;
      case TTiffColours::Lab:
        PutLab(layout, level[0], level[1], level[2], a, AOut);
        break;
      }
      AOut[3] = TiffByte(a);
    }
  }

  // ACount samples as levels of 16 bits (AAsStored: as they are).
  void ReadLevels(const uint8_t* ARow, size_t AStart, size_t AStep, uint32_t ACount, bool AAsStored,
                  uint16_t* AOut) const
  {
    const uint16_t bits = FLayout.Bits;
    if (FLayout.Float) {
      for (uint32_t i = 0; i < ACount; ++i) {
        const size_t at = AStart + i * AStep;
        if (bits == 32) {
          float value;
          std::memcpy(&value, ARow + at * 4, 4);
          AOut[i] = TiffFloatLevel(double(value * 65535.0f));
        } else {
          uint16_t half;
          std::memcpy(&half, ARow + at * 2, 2);
          AOut[i] = TiffFloatLevel(65535.0 * double(TiffHalf(half)));
        }
      }
      return;
    }
    if (bits == 16) {
      for (uint32_t i = 0; i < ACount; ++i)
        std::memcpy(&AOut[i], ARow + (AStart + i * AStep) * 2, 2);
      return;
    }
    const uint32_t largest = (1u << bits) - 1, scale = AAsStored ? 1 : 65535 / largest;
    for (uint32_t i = 0; i < ACount; ++i) {
      const size_t bit = (AStart + i * AStep) * bits;
      AOut[i] = uint16_t(((ARow[bit / 8] >> (8 - bits - bit % 8)) & largest) * scale);
    }
  }

  const TTiffLayout& FLayout;
  QImage& FImage;
  const bool FFast;
  std::array<std::vector<uint16_t>, 5> FLevels;
};

// ---- reading the samples -----------------------------------------------------------------------------

// Buffers for the samples libtiff decodes, each refused beyond the picture bound.
std::vector<uint8_t> TiffBuffer(uint64_t ABytes, const std::string& AName, const TTiffLayout& ALayout,
                                uint64_t AEncoded)
{
  PictureBudget(AName, ALayout.Width, ALayout.Height, int64_t(AEncoded)).Check(ABytes);
  return std::vector<uint8_t>(size_t(ABytes));
}

// Whether libtiff ran out of bytes, or a codec out of data: the rest is not read.
bool TiffCutShort(TIFF* ATiff)
{
  const auto& input = *static_cast<const TTiffInput*>(TIFFClientdata(ATiff));
  return input.RanOut || !input.ShortRead.empty();
}

// Rows of samples of every kind, one after the other: a strip too large to be held whole.
bool ReadTiffRows(TIFF* ATiff, const TTiffLayout& ALayout, TTiffPixels& APixels, std::vector<uint8_t>& ARow)
{
  TTiffRun run;
  for (int s = 0; s < ALayout.Needed(); ++s) {
    run.Row[size_t(s)] = ARow.data();
    run.Start[size_t(s)] = size_t(s);
    run.Step[size_t(s)] = ALayout.Samples;
  }
  for (uint32_t y = 0; y < ALayout.Height; ++y) {
    if (TIFFReadScanline(ATiff, ARow.data(), y, 0) < 0 || TiffCutShort(ATiff))
      return false;
    APixels.Put(0, y, ALayout.Width, run);
  }
  return true;
}

// Strips or tiles, each decoded whole (libtiff's codecs are fastest so: deflate decodes a whole
// strip in one call), of all samples or (planar) one each: for each strip or tile, that of every
// sample read, then its rows as far as the picture reaches. A strip is a tile as wide as the
// picture, whose last one may hold fewer rows.
bool ReadTiffUnits(TIFF* ATiff, const TTiffLayout& ALayout, TTiffPixels& APixels,
                   std::vector<std::vector<uint8_t>>& AUnits, uint32_t AUnitWidth, uint32_t AUnitHeight)
{
  const bool tiled = TIFFIsTiled(ATiff);
  const uint64_t rowBytes = ALayout.RowBytes(AUnitWidth);
  const int planes = ALayout.Planar ? ALayout.Needed() : 1;
  TTiffRun run;
  for (int s = 0; s < ALayout.Needed(); ++s) {
    run.Start[size_t(s)] = ALayout.Planar ? 0 : size_t(s);
    run.Step[size_t(s)] = ALayout.Planar ? 1 : ALayout.Samples;
  }
  for (uint32_t y = 0; y < ALayout.Height; y += AUnitHeight) {
    const uint32_t rows = std::min(AUnitHeight, ALayout.Height - y);
    // A tile is decoded whole, rows past the picture included; a strip as far as the picture goes.
    const tmsize_t bytes = tmsize_t(rowBytes * (tiled ? AUnitHeight : rows));
    for (uint32_t x = 0; x < ALayout.Width; x += AUnitWidth) {
      for (int p = 0; p < planes; ++p) {
        uint8_t* unit = AUnits[size_t(p)].data();
        const tmsize_t read =
            tiled ? TIFFReadEncodedTile(ATiff, TIFFComputeTile(ATiff, x, y, 0, uint16_t(p)), unit, bytes)
                  : TIFFReadEncodedStrip(ATiff, TIFFComputeStrip(ATiff, y, uint16_t(p)), unit, bytes);
        if (read != bytes || TiffCutShort(ATiff))
          return false;
      }
      const uint32_t count = std::min(AUnitWidth, ALayout.Width - x);
      for (uint32_t row = 0; row < rows; ++row) {
        for (int s = 0; s < ALayout.Needed(); ++s)
          run.Row[size_t(s)] = AUnits[ALayout.Planar ? size_t(s) : 0].data() + row * rowBytes;
        APixels.Put(x, y + row, count, run);
      }
    }
  }
  return true;
}

// What a strip or tile that libtiff decodes short is refused for, when libtiff says nothing.
constexpr const char* TiffShortUnit = "a strip or tile holds fewer samples than the picture needs";
constexpr const char* TiffOddLayout = "its samples are not laid out as its tags say";

// The samples of the picture into AImage: "" once every pixel is written, else why not (when libtiff
// could not read them, it said why).
std::string ReadTiffSamples(TIFF* ATiff, const TTiffLayout& ALayout, QImage& AImage, const std::string& AName,
                            uint64_t AEncoded)
{
  const int buffers = ALayout.Planar ? ALayout.Needed() : 1;
  std::vector<std::vector<uint8_t>> units(static_cast<size_t>(buffers));
  uint32_t unitWidth = ALayout.Width, unitHeight = 0;
  uint64_t unitBytes = 0;
  if (TIFFIsTiled(ATiff)) {
    TIFFGetField(ATiff, TIFFTAG_TILEWIDTH, &unitWidth);
    TIFFGetField(ATiff, TIFFTAG_TILELENGTH, &unitHeight);
    // A tile may be larger than the picture; it is held whole while it is read.
    CheckPictureSize(AName, unitWidth, unitHeight, int64_t(AEncoded));
    unitBytes = TIFFTileSize64(ATiff);
    if (unitWidth == 0 || unitHeight == 0 || TIFFTileRowSize64(ATiff) != ALayout.RowBytes(unitWidth) ||
        unitBytes != ALayout.RowBytes(unitWidth) * unitHeight)
      return TiffOddLayout;
  } else {
    TIFFGetFieldDefaulted(ATiff, TIFFTAG_ROWSPERSTRIP, &unitHeight);
    unitHeight = std::min(unitHeight, ALayout.Height);
    unitBytes = TIFFStripSize64(ATiff);
    if (unitHeight == 0 || TIFFScanlineSize64(ATiff) != ALayout.RowBytes(ALayout.Width) ||
        unitBytes != ALayout.RowBytes(ALayout.Width) * unitHeight)
      return TiffOddLayout;
  }
  TTiffPixels pixels(ALayout, AImage, unitWidth);
  // A strip of all samples that takes more than the whole picture does (a picture of 16-bit samples
  // in one strip) is read row by row: holding it would more than double what the picture takes.
  // Strips of one sample each, and tiles, are held whole, within the picture bound.
  if (!TIFFIsTiled(ATiff) && !ALayout.Planar && unitBytes > uint64_t(ALayout.Width) * ALayout.Height * 4) {
    units[0] = TiffBuffer(TIFFScanlineSize64(ATiff), AName, ALayout, AEncoded);
    return ReadTiffRows(ATiff, ALayout, pixels, units[0]) ? "" : TiffShortUnit;
  }
  for (auto& unit : units)
    unit = TiffBuffer(unitBytes, AName, ALayout, AEncoded);
  return ReadTiffUnits(ATiff, ALayout, pixels, units, unitWidth, unitHeight) ? "" : TiffShortUnit;
}

// ---- the other kinds -----------------------------------------------------------------------------

// The picture through libtiff's RGBA interface, into AImage, rows as stored. Its alpha comes
// associated and is divided back out. "" once every pixel is written, else why not.
// The picture is opened a second time, mapped: read through the procedures, libtiff 4.5 refuses an
// uncompressed tile of this interface whose size is not a multiple of 1 KiB ("Invalid tile byte
// count"). Its tags were read from the bytes once already, and every strip and tile lies within them.
std::string ReadTiffThroughRgba(TTiffInput& AInput, tmsize_t ALargestAllocation, QImage& AImage)
{
  AInput.Decoding = false;
  AInput.Mapped = true;
  AInput.At = 0;
  TTiffFile tiff = OpenTiff(AInput, ALargestAllocation);
  AInput.Decoding = true;
  if (!tiff)
    return TiffShortUnit;
  const uint32_t width = uint32_t(AImage.width()), height = uint32_t(AImage.height());
  std::array<char, 1024> reason{};
  TIFFRGBAImage rgba{};
  if (!TIFFRGBAImageBegin(&rgba, tiff.get(), 1, reason.data()))
    return reason.data();
  rgba.req_orientation = rgba.orientation;
  // The pixels are copied from a raster of their own: one libtiff left out would be 0, never the
  // picture's fill.
  std::vector<uint32_t> raster(size_t(width) * height);
  const bool read = TIFFRGBAImageGet(&rgba, raster.data(), width, height) != 0;
  const bool alpha = rgba.alpha != 0;
  TIFFRGBAImageEnd(&rgba);
  if (!read)
    return TiffShortUnit;
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t* in = raster.data() + size_t(y) * width;
    uint8_t* out = AImage.scanLine(int(y));
    for (uint32_t x = 0; x < width; ++x, out += 4) {
      const uint32_t pixel = in[x], a = TIFFGetA(pixel);
      const std::array<uint32_t, 3> colour{TIFFGetB(pixel), TIFFGetG(pixel), TIFFGetR(pixel)};
      for (size_t c = 0; c < 3; ++c)
        out[c] = alpha ? TiffByte(TiffUnassociated(colour[c] * 257, a * 257)) : uint8_t(colour[c]);
      out[3] = uint8_t(a);
    }
  }
  return std::string();
}

} // namespace

QImage DecodeTiff(const QByteArray& ABytes, const std::string& AName, TPictureReport& AReport)
{
  TTiffInput input(ABytes);
  input.Report = &AReport;
  const tmsize_t largestAllocation = tmsize_t(PictureBound(input.Size));
  errno = 0;
  TTiffFile tiff = OpenTiff(input, largestAllocation);
  // Refused as truncated when libtiff ran out of bytes, else with what it said (its errors, or the
  // warning that a codec's data ended early), or else AReason. Memory is no fault of the picture: the
  // decoding ends as any failed allocation does.
  const auto fail = [&](const std::string& AReason = std::string()) {
    if (input.OutOfMemory)
      throw std::bad_alloc();
    if (input.RanOut)
      RefusePicture(AName, Truncation(TiffPicture, input.Size, "before the picture does"));
    std::string said;
    for (const std::string& line : input.Errors)
      said += (said.empty() ? "" : "; ") + QuoteForMessage(line, 200);
    if (said.empty())
      said = input.ShortRead.empty() ? AReason : QuoteForMessage(input.ShortRead, 200);
    RefusePicture(AName, Undecodable(TiffPicture, said));
  };
  if (!tiff || input.RanOut)
    fail();
  // What libtiff said of tags it passed over is no reason to refuse the picture: from here on, only
  // what it says of the pixels is.
  input.Errors.clear();
  TTiffLayout layout;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &layout.Width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &layout.Height);
  CheckPictureSize(AName, layout.Width, layout.Height, ABytes.size());
  if (!TiffStripsPresent(tiff.get(), input.Size)) {
    input.RanOut = true;
    fail();
  }
  if (layout.Width == 0 || layout.Height == 0)
    fail(Format("it states a picture of %d x %d pixels", int64_t(layout.Width), int64_t(layout.Height)));
  const bool samples = TiffLayoutOf(tiff.get(), layout);
  std::array<char, 1024> unreadable{};
  if (!samples && !TIFFRGBAImageOK(tiff.get(), unreadable.data()))
    fail(QuoteForMessage(unreadable.data(), 200));
  QImage image = NewPicture(AName, int(layout.Width), int(layout.Height), QImage::Format_ARGB32);
  input.Decoding = true;
  const std::string failure = samples ? ReadTiffSamples(tiff.get(), layout, image, AName, input.Size)
                                      : ReadTiffThroughRgba(input, largestAllocation, image);
  if (!failure.empty() || input.RanOut || !input.ShortRead.empty())
    fail(failure);
  return image;
}

} // namespace qvpicture
