#include "lib/formats/Quelmar.Imaging.Compression.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/formats/Quelmar.Imaging.Formats.h"
#include "lib/formats/Quelmar.Imaging.h"
#include "platform/ByteOrder.h"

namespace {

// ---- Little-endian fields --------------------------------------------------------------------------

// The 48-bit index fields of alpha blocks.
std::uint64_t Le48(const std::uint8_t* p)
{
  return std::uint64_t(LoadLE<std::uint32_t>(p)) | (std::uint64_t(LoadLE<std::uint16_t>(p + 4)) << 32);
}

// Pixels are A8R8G8B8 values: $AARRGGBB, stored B, G, R, A.
constexpr std::uint32_t Bgra(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
  return (a << 24) | (r << 16) | (g << 8) | b;
}
constexpr std::uint32_t RedOf(std::uint32_t c) { return (c >> 16) & 0xFF; }
constexpr std::uint32_t GreenOf(std::uint32_t c) { return (c >> 8) & 0xFF; }
constexpr std::uint32_t BlueOf(std::uint32_t c) { return c & 0xFF; }
constexpr std::uint32_t AlphaOf(std::uint32_t c) { return c >> 24; }

struct TRgb {
  std::int32_t R, G, B;
};

// A 5:6:5 endpoint widened to 8 bits per channel.
TRgb Expand565(std::uint32_t c)
{
  return TRgb{std::int32_t(((c >> 11) & 31) * 255 / 31), std::int32_t(((c >> 5) & 63) * 255 / 63),
              std::int32_t((c & 31) * 255 / 31)};
}

std::uint32_t Pack565(std::uint32_t pixel)
{
  return ((RedOf(pixel) >> 3) << 11) | ((GreenOf(pixel) >> 2) << 5) | (BlueOf(pixel) >> 3);
}

// ---- Decoding --------------------------------------------------------------------------------------

// A colour block: DXT1 picks the three-colour palette when color0 <= color1; DXT3 and DXT5 always use
// four colours. Alpha of the colours is 255, but for the transparent entry of three-colour blocks.
void DecodeColorBlock(const std::uint8_t* block, bool dxt1, std::uint32_t pixels[16])
{
  const std::uint32_t color0 = LoadLE<std::uint16_t>(block), color1 = LoadLE<std::uint16_t>(block + 2);
  const TRgb c0 = Expand565(color0), c1 = Expand565(color1);
  std::uint32_t palette[4];
  palette[0] = Bgra(std::uint32_t(c0.R), std::uint32_t(c0.G), std::uint32_t(c0.B), 255);
  palette[1] = Bgra(std::uint32_t(c1.R), std::uint32_t(c1.G), std::uint32_t(c1.B), 255);
  if (!dxt1 || color0 > color1) {
    palette[2] = Bgra(std::uint32_t((2 * c0.R + c1.R + 1) / 3), std::uint32_t((2 * c0.G + c1.G + 1) / 3),
                      std::uint32_t((2 * c0.B + c1.B + 1) / 3), 255);
    palette[3] = Bgra(std::uint32_t((c0.R + 2 * c1.R + 1) / 3), std::uint32_t((c0.G + 2 * c1.G + 1) / 3),
                      std::uint32_t((c0.B + 2 * c1.B + 1) / 3), 255);
  } else {
    palette[2] = Bgra(std::uint32_t((c0.R + c1.R) / 2), std::uint32_t((c0.G + c1.G) / 2),
                      std::uint32_t((c0.B + c1.B) / 2), 255);
    palette[3] = 0;
  }
  const std::uint32_t indices = LoadLE<std::uint32_t>(block + 4);
  for (int p = 0; p < 16; ++p)
    pixels[p] = palette[(indices >> (2 * p)) & 3];
}

// The eight values an alpha block's 3-bit indices choose from.
void AlphaTable(std::uint32_t a0, std::uint32_t a1, std::uint8_t table[8])
{
  table[0] = std::uint8_t(a0);
  table[1] = std::uint8_t(a1);
  if (a0 > a1) {
    for (std::uint32_t k = 1; k <= 6; ++k)
      table[k + 1] = std::uint8_t(((7 - k) * a0 + k * a1 + 3) / 7);
  } else {
    for (std::uint32_t k = 1; k <= 4; ++k)
      table[k + 1] = std::uint8_t(((5 - k) * a0 + k * a1 + 2) / 5);
    table[6] = 0;
    table[7] = 255;
  }
}

// An alpha block (DXT5 alpha, ATI1N grey, either ATI2N channel): 16 values.
void DecodeAlphaBlock(const std::uint8_t* block, std::uint8_t values[16])
{
  std::uint8_t table[8];
  AlphaTable(block[0], block[1], table);
  const std::uint64_t indices = Le48(block + 2);
  for (int p = 0; p < 16; ++p)
    values[p] = table[(indices >> (3 * p)) & 7];
}

void DecodeDXT1(const std::uint8_t* block, std::uint32_t pixels[16]) { DecodeColorBlock(block, true, pixels); }

void DecodeDXT3(const std::uint8_t* block, std::uint32_t pixels[16])
{
  DecodeColorBlock(block + 8, false, pixels);
  // Pixel (row, column) is bits 4 x column .. 4 x column + 3 of little-endian word row: nibble p of
  // the 64-bit value.
  const std::uint64_t alpha = LoadLE<std::uint64_t>(block);
  for (int p = 0; p < 16; ++p)
    pixels[p] = (pixels[p] & 0x00FFFFFFu) | (std::uint32_t((alpha >> (4 * p)) & 0xF) * 17u << 24);
}

void DecodeDXT5(const std::uint8_t* block, std::uint32_t pixels[16])
{
  DecodeColorBlock(block + 8, false, pixels);
  std::uint8_t alpha[16];
  DecodeAlphaBlock(block, alpha);
  for (int p = 0; p < 16; ++p)
    pixels[p] = (pixels[p] & 0x00FFFFFFu) | (std::uint32_t(alpha[p]) << 24);
}

void DecodeATI2N(const std::uint8_t* block, std::uint32_t pixels[16])
{
  std::uint8_t red[16], green[16];
  DecodeAlphaBlock(block, red);
  DecodeAlphaBlock(block + 8, green);
  for (int p = 0; p < 16; ++p)
    pixels[p] = Bgra(red[p], green[p], 0, 255);
}

void DecodeATI1N(const std::uint8_t* block, std::uint8_t values[16]) { DecodeAlphaBlock(block, values); }

void DecodeBTC(const std::uint8_t* block, std::uint8_t values[16])
{
  const std::uint32_t mask = LoadLE<std::uint16_t>(block + 2);
  for (int p = 0; p < 16; ++p)
    values[p] = (mask >> p) & 1 ? block[1] : block[0];
}

// ---- Encoding --------------------------------------------------------------------------------------

// Channel values of a block's 16 pixels, one array per channel, so that the searches below run over
// all pixels at once. Floats hold every squared distance of 8-bit values exactly.
struct TBlockChannels {
  float R[16], G[16], B[16];
};

// The first pair (i < j, in pixel order) with the largest squared distance of their colours. Written
// lane by lane (four lanes of four pixels), so that compilers turn it into vector code.
void FarthestPair(const TBlockChannels& c, int& first, int& second)
{
  float best = -1.0f;
  first = 0;
  second = 1;
  for (int i = 0; i < 15; ++i) {
    float d[16];
    for (int j = 0; j < 16; ++j) {
      const float dr = c.R[j] - c.R[i], dg = c.G[j] - c.G[i], db = c.B[j] - c.B[i];
      d[j] = dr * dr + dg * dg + db * db;
    }
    // The largest distance of pixel i may be to an earlier pixel j; that pair was weighed when j was
    // the first, so it never beats the best so far, and a largest distance that does is to a later one.
    float lanes[4];
    for (int k = 0; k < 4; ++k)
      lanes[k] = std::max(std::max(d[k], d[k + 4]), std::max(d[k + 8], d[k + 12]));
    const float largest = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    if (largest > best) {
      best = largest;
      first = i;
      second = int(std::find(d + i + 1, d + 16, largest) - d);
    }
  }
}

// Each pixel's palette entry of the smallest squared distance, the first on ties. Branch-free per
// pixel, so that compilers turn it into vector code.
void NearestEntries(const TBlockChannels& c, const TRgb* palette, int entries, std::uint8_t index[16])
{
  float nearest[16], chosen[16];
  auto distance = [&](int e, int p) {
    const float dr = c.R[p] - float(palette[e].R), dg = c.G[p] - float(palette[e].G), db = c.B[p] - float(palette[e].B);
    return dr * dr + dg * dg + db * db;
  };
  for (int p = 0; p < 16; ++p) {
    nearest[p] = distance(0, p);
    chosen[p] = 0.0f;
  }
  for (int e = 1; e < entries; ++e)
    for (int p = 0; p < 16; ++p) {
      // Arithmetic rather than a branch, so that it vectorises; exact, as all values are integers.
      const float d = distance(e, p);
      const float closer = float(d < nearest[p]);
      chosen[p] += closer * (float(e) - chosen[p]);
      nearest[p] += closer * (d - nearest[p]);
    }
  for (int p = 0; p < 16; ++p)
    index[p] = std::uint8_t(chosen[p]);
}

// A colour block from 16 A8R8G8B8 pixels. Endpoints are the farthest pair of colours (the first such
// pair); DXT1 switches to three colours plus transparent black when any pixel is below half alpha.
void EncodeColorBlock(const std::uint32_t pixels[16], bool dxt1, std::uint8_t* block)
{
  TBlockChannels channels;
  bool transparent = false;
  for (int p = 0; p < 16; ++p) {
    channels.R[p] = float(RedOf(pixels[p]));
    channels.G[p] = float(GreenOf(pixels[p]));
    channels.B[p] = float(BlueOf(pixels[p]));
    transparent = transparent || AlphaOf(pixels[p]) < 128;
  }
  const bool threeColors = dxt1 && transparent;

  int first, second;
  FarthestPair(channels, first, second);
  std::uint32_t color0 = Pack565(pixels[first]), color1 = Pack565(pixels[second]);
  if (threeColors ? color1 < color0 : color0 < color1)
    std::swap(color0, color1);

  const TRgb c0 = Expand565(color0), c1 = Expand565(color1);
  TRgb palette[4] = {c0, c1, {}, {}};
  if (threeColors) {
    palette[2] = TRgb{(c0.R + c1.R) / 2, (c0.G + c1.G) / 2, (c0.B + c1.B) / 2};
    palette[3] = palette[2];
  } else {
    palette[2] = TRgb{(2 * c0.R + c1.R + 1) / 3, (2 * c0.G + c1.G + 1) / 3, (2 * c0.B + c1.B + 1) / 3};
    palette[3] = TRgb{(c0.R + 2 * c1.R + 1) / 3, (c0.G + 2 * c1.G + 1) / 3, (c0.B + 2 * c1.B + 1) / 3};
  }

  std::uint8_t index[16];
  NearestEntries(channels, palette, threeColors ? 3 : 4, index);
  std::uint32_t indices = 0;
  for (int p = 0; p < 16; ++p) {
    const std::uint32_t i = threeColors && AlphaOf(pixels[p]) < 128 ? 3u : index[p];
    indices |= i << (2 * p);
  }
  StoreLE(block, std::uint16_t(color0));
  StoreLE(block + 2, std::uint16_t(color1));
  StoreLE(block + 4, indices);
}

// An alpha block from 16 values: the largest and smallest as endpoints, the eight-value table, each
// value to the nearest entry (the first on ties).
void EncodeAlphaBlock(const std::uint8_t values[16], std::uint8_t* block)
{
  const std::uint8_t a0 = *std::max_element(values, values + 16);
  const std::uint8_t a1 = *std::min_element(values, values + 16);
  std::int32_t table[8];
  table[0] = a0;
  table[1] = a1;
  for (std::int32_t k = 1; k <= 6; ++k)
    table[k + 1] = ((7 - k) * a0 + k * a1 + 3) / 7;
  // 16-bit lanes: differences of bytes fit, and vector units have 16-bit minimum and maximum.
  std::int16_t v[16], nearest[16], index[16];
  for (int p = 0; p < 16; ++p) {
    v[p] = std::int16_t(values[p]);
    nearest[p] = std::int16_t(std::max(v[p], std::int16_t(table[0])) - std::min(v[p], std::int16_t(table[0])));
    index[p] = 0;
  }
  for (std::int16_t e = 1; e < 8; ++e) {
    const auto t = std::int16_t(table[e]);
    for (int p = 0; p < 16; ++p) {
      const auto d = std::int16_t(std::max(v[p], t) - std::min(v[p], t));
      index[p] = d < nearest[p] ? e : index[p];
      nearest[p] = d < nearest[p] ? d : nearest[p];
    }
  }
  std::uint64_t indices = 0;
  for (int p = 0; p < 16; ++p)
    indices |= std::uint64_t(index[p]) << (3 * p);
  block[0] = a0;
  block[1] = a1;
  StoreLE(block + 2, std::uint32_t(indices));
  StoreLE(block + 6, std::uint16_t(indices >> 32));
}

void EncodeDXT1(const std::uint32_t pixels[16], std::uint8_t* block) { EncodeColorBlock(pixels, true, block); }

// The nearest of the 16 levels a DXT3 alpha can hold (the decoder widens n to n * 17), so the error is
// at most 8 levels where truncation would lose up to 15.
std::uint32_t Alpha4(std::uint32_t alpha) { return (alpha + 8) / 17; }

void EncodeDXT3(const std::uint32_t pixels[16], std::uint8_t* block)
{
  for (int k = 0; k < 8; ++k)
    block[k] = std::uint8_t(Alpha4(AlphaOf(pixels[2 * k])) | (Alpha4(AlphaOf(pixels[2 * k + 1])) << 4));
  EncodeColorBlock(pixels, false, block + 8);
}

void EncodeDXT5(const std::uint32_t pixels[16], std::uint8_t* block)
{
  std::uint8_t alpha[16];
  for (int p = 0; p < 16; ++p)
    alpha[p] = std::uint8_t(AlphaOf(pixels[p]));
  EncodeAlphaBlock(alpha, block);
  EncodeColorBlock(pixels, false, block + 8);
}

void EncodeATI2N(const std::uint32_t pixels[16], std::uint8_t* block)
{
  std::uint8_t red[16], green[16];
  for (int p = 0; p < 16; ++p) {
    red[p] = std::uint8_t(RedOf(pixels[p]));
    green[p] = std::uint8_t(GreenOf(pixels[p]));
  }
  EncodeAlphaBlock(red, block);
  EncodeAlphaBlock(green, block + 8);
}

void EncodeATI1N(const std::uint8_t values[16], std::uint8_t* block) { EncodeAlphaBlock(values, block); }

// Pixels above the mean take the high value: the mean of those above; the others the mean of the rest.
void EncodeBTC(const std::uint8_t values[16], std::uint8_t* block)
{
  std::uint32_t sum = 0;
  for (int p = 0; p < 16; ++p)
    sum += values[p];
  const std::uint32_t mean = sum / 16;
  std::uint32_t mask = 0, highSum = 0, highCount = 0;
  for (int p = 0; p < 16; ++p)
    if (values[p] > mean) {
      mask |= 1u << p;
      highSum += values[p];
      ++highCount;
    }
  const std::uint32_t lowSum = sum - highSum, lowCount = 16 - highCount;
  block[0] = std::uint8_t(lowCount > 0 ? std::min<std::uint32_t>(lowSum / lowCount, 255) : 0);
  block[1] = std::uint8_t(highCount > 0 ? std::min<std::uint32_t>(highSum / highCount, 255) : 0);
  StoreLE(block + 2, std::uint16_t(mask));
}

// ---- Whole images ----------------------------------------------------------------------------------

// Which codec a format uses, and whether its pixels are 4-byte colours or grey bytes.
struct TBlockCodec {
  std::int32_t BlockBytes;
  void (*DecodeColor)(const std::uint8_t*, std::uint32_t*);
  void (*EncodeColor)(const std::uint32_t*, std::uint8_t*);
  void (*DecodeGray)(const std::uint8_t*, std::uint8_t*);
  void (*EncodeGray)(const std::uint8_t*, std::uint8_t*);
};

const TBlockCodec* CodecOf(TImageFormat format)
{
  static const TBlockCodec dxt1{8, DecodeDXT1, EncodeDXT1, nullptr, nullptr};
  static const TBlockCodec dxt3{16, DecodeDXT3, EncodeDXT3, nullptr, nullptr};
  static const TBlockCodec dxt5{16, DecodeDXT5, EncodeDXT5, nullptr, nullptr};
  static const TBlockCodec ati2n{16, DecodeATI2N, EncodeATI2N, nullptr, nullptr};
  static const TBlockCodec ati1n{8, nullptr, nullptr, DecodeATI1N, EncodeATI1N};
  static const TBlockCodec btc{4, nullptr, nullptr, DecodeBTC, EncodeBTC};
  switch (format) {
  case fmtDXT1:
    return &dxt1;
  case fmtDXT3:
    return &dxt3;
  case fmtDXT5:
    return &dxt5;
  case fmtATI2N:
    return &ati2n;
  case fmtATI1N:
    return &ati1n;
  case fmtBTC:
    return &btc;
  default:
    return nullptr;
  }
}

const TBlockCodec& RequireCodec(TImageFormat format)
{
  const TBlockCodec* codec = CodecOf(format);
  if (codec == nullptr)
    throw EImagingError("Assertion failed: format " + ImageFormatName(format) + " is not block-compressed");
  return *codec;
}

struct TBlockGrid {
  std::int32_t Columns, Rows;
};

// The blocks an image of the format needs; raises when its data holds fewer.
TBlockGrid CheckBlockData(const TImageData& image, const TBlockCodec& codec)
{
  if (image.Width < 1 || image.Height < 1 || image.Bits == nullptr)
    throw EImagingError("Assertion failed: block image without pixels");
  const TBlockGrid grid{std::int32_t((std::int64_t(image.Width) + 3) / 4),
                        std::int32_t((std::int64_t(image.Height) + 3) / 4)};
  if (std::int64_t(grid.Columns) * grid.Rows * codec.BlockBytes > image.Size)
    throw EImagingError("Block data of " + std::to_string(image.Size) + " bytes is too small for an image of " +
                        std::to_string(image.Width) + "x" + std::to_string(image.Height) + " pixels.");
  return grid;
}

// Copies a decoded block (16 pixels of PixelBytes each) into the picture, clipped to its size.
template <std::size_t PixelBytes>
void StoreBlock(const void* decoded, std::uint8_t* target, std::int32_t width, std::int32_t height, std::int32_t x,
                std::int32_t y)
{
  const auto* src = static_cast<const std::uint8_t*>(decoded);
  const std::size_t stride = std::size_t(width) * PixelBytes;
  std::uint8_t* dst = target + std::size_t(y) * stride + std::size_t(x) * PixelBytes;
  if (x + 4 <= width && y + 4 <= height) {
    for (std::size_t r = 0; r < 4; ++r)
      std::memcpy(dst + r * stride, src + r * 4 * PixelBytes, 4 * PixelBytes);
    return;
  }
  const std::int32_t columns = std::min(4, width - x), rows = std::min(4, height - y);
  for (std::int32_t r = 0; r < rows; ++r)
    std::memcpy(dst + std::size_t(r) * stride, src + std::size_t(r) * 4 * PixelBytes, std::size_t(columns) * PixelBytes);
}

// Gathers a block's 16 pixels; coordinates past the picture repeat its last column and row.
template <std::size_t PixelBytes>
void LoadBlock(const std::uint8_t* source, std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y,
               void* gathered)
{
  auto* dst = static_cast<std::uint8_t*>(gathered);
  const std::size_t stride = std::size_t(width) * PixelBytes;
  if (x + 4 <= width && y + 4 <= height) {
    const std::uint8_t* src = source + std::size_t(y) * stride + std::size_t(x) * PixelBytes;
    for (std::size_t r = 0; r < 4; ++r)
      std::memcpy(dst + r * 4 * PixelBytes, src + r * stride, 4 * PixelBytes);
    return;
  }
  for (std::int32_t r = 0; r < 4; ++r)
    for (std::int32_t c = 0; c < 4; ++c) {
      const std::int32_t sx = std::min(x + c, width - 1), sy = std::min(y + r, height - 1);
      std::memcpy(dst + std::size_t(r * 4 + c) * PixelBytes,
                  source + std::size_t(sy) * stride + std::size_t(sx) * PixelBytes, PixelBytes);
    }
}

// The block loops, once for 4-byte colour pixels and once for grey bytes.
template <typename TPixel>
void DecodeBlocks(const TImageData& image, const TBlockGrid& grid, std::int32_t blockBytes,
                  void (*decode)(const std::uint8_t*, TPixel*), void* target)
{
  const auto* block = static_cast<const std::uint8_t*>(image.Bits);
  auto* out = static_cast<std::uint8_t*>(target);
  TPixel pixels[16];
  for (std::int32_t by = 0; by < grid.Rows; ++by)
    for (std::int32_t bx = 0; bx < grid.Columns; ++bx, block += blockBytes) {
      decode(block, pixels);
      StoreBlock<sizeof(TPixel)>(pixels, out, image.Width, image.Height, bx * 4, by * 4);
    }
}

template <typename TPixel>
void EncodeBlocks(const void* source, TImageData& image, const TBlockGrid& grid, std::int32_t blockBytes,
                  void (*encode)(const TPixel*, std::uint8_t*))
{
  const auto* in = static_cast<const std::uint8_t*>(source);
  auto* block = static_cast<std::uint8_t*>(image.Bits);
  TPixel pixels[16];
  for (std::int32_t by = 0; by < grid.Rows; ++by)
    for (std::int32_t bx = 0; bx < grid.Columns; ++bx, block += blockBytes) {
      LoadBlock<sizeof(TPixel)>(in, image.Width, image.Height, bx * 4, by * 4, pixels);
      encode(pixels, block);
    }
}

} // namespace

std::int32_t BlockBytesOf(TImageFormat format) noexcept
{
  const TBlockCodec* codec = CodecOf(format);
  return codec != nullptr ? codec->BlockBytes : 0;
}

void DecodeBlock(TImageFormat format, const void* block, void* pixels)
{
  const TBlockCodec& codec = RequireCodec(format);
  const auto* src = static_cast<const std::uint8_t*>(block);
  if (codec.DecodeColor != nullptr) {
    std::uint32_t decoded[16];
    codec.DecodeColor(src, decoded);
    std::memcpy(pixels, decoded, sizeof decoded);
  } else {
    codec.DecodeGray(src, static_cast<std::uint8_t*>(pixels));
  }
}

void EncodeBlock(TImageFormat format, const void* pixels, void* block)
{
  const TBlockCodec& codec = RequireCodec(format);
  auto* dst = static_cast<std::uint8_t*>(block);
  if (codec.EncodeColor != nullptr) {
    std::uint32_t gathered[16];
    std::memcpy(gathered, pixels, sizeof gathered);
    codec.EncodeColor(gathered, dst);
  } else {
    codec.EncodeGray(static_cast<const std::uint8_t*>(pixels), dst);
  }
}

void DecodeBlockImage(const TImageData& image, void* target, TImageFormat format)
{
  const TBlockCodec& codec = RequireCodec(format);
  const TBlockGrid grid = CheckBlockData(image, codec);
  if (codec.DecodeColor != nullptr)
    DecodeBlocks<std::uint32_t>(image, grid, codec.BlockBytes, codec.DecodeColor, target);
  else
    DecodeBlocks<std::uint8_t>(image, grid, codec.BlockBytes, codec.DecodeGray, target);
}

void EncodeBlockImage(const void* source, TImageData& image, TImageFormat format)
{
  const TBlockCodec& codec = RequireCodec(format);
  const TBlockGrid grid = CheckBlockData(image, codec);
  if (codec.EncodeColor != nullptr)
    EncodeBlocks<std::uint32_t>(source, image, grid, codec.BlockBytes, codec.EncodeColor);
  else
    EncodeBlocks<std::uint8_t>(source, image, grid, codec.BlockBytes, codec.EncodeGray);
}

// ---- Conversions with a block format on either side ------------------------------------------------

namespace {

// Decodes a block image into a new image of its decoded format with the same dimensions.
TImageData DecodeToTemporary(const TImageData& image, const TImageFormatDesc& info)
{
  TImageData decoded{};
  TImageDataGuard guard(decoded);
  CreateImageData(image.Width, image.Height, info.DecodedFormat, decoded);
  DecodeBlockImage(image, decoded.Bits, info.Format);
  guard.Dismiss();
  return decoded;
}

// A new block image of the target format encoded from the picture (in the target's decoded format).
TImageData EncodeToNew(const TImageData& picture, const TImageFormatDesc& target)
{
  TImageData encoded{};
  TImageDataGuard guard(encoded);
  CreateImageData(picture.Width, picture.Height, target.Format, encoded);
  EncodeBlockImage(picture.Bits, encoded, target.Format);
  guard.Dismiss();
  return encoded;
}

// The image gets the result only once it is complete, so that a failure leaves it as it was.
void Replace(TImageData& image, TImageData& result)
{
  ReleaseImageData(image);
  image = result;
  ClearImageData(result);
}

} // namespace

void ConvertBlockFormat(TImageData& image, const TImageFormatDesc& sourceInfo, const TImageFormatDesc& targetInfo)
{
  TImageData temporary{};
  TImageDataGuard temporaryGuard(temporary);
  if (sourceInfo.IsBlockCompressed) {
    temporary = DecodeToTemporary(image, sourceInfo);
    if (targetInfo.IsBlockCompressed) {
      ConvertImageData(temporary, targetInfo.DecodedFormat);
      TImageData encoded = EncodeToNew(temporary, targetInfo);
      Replace(image, encoded);
    } else {
      ConvertImageData(temporary, targetInfo.Format);
      Replace(image, temporary);
    }
    return;
  }
  // A plain source already in the decoded format is encoded as it is. Pictures of any size are
  // encoded at that size: the blocks on the right and bottom edges repeat the last column and row.
  const TImageData* picture = &image;
  if (image.Format != targetInfo.DecodedFormat) {
    CopyImageData(image, temporary);
    ConvertImageData(temporary, targetInfo.DecodedFormat);
    picture = &temporary;
  }
  TImageData encoded = EncodeToNew(*picture, targetInfo);
  Replace(image, encoded);
}
