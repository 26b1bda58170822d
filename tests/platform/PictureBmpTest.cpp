// The BMP reader: the files found to read wrong, bit fields scaled to full levels, every header kind
// with its masks and palette, rows from the top, run-length streams and what they skip, and the
// files it refuses, each with its message. Files are made by hand (common/BmpFiles.h) or kept in
// pictures/.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QImage>

#include <gtest/gtest.h>

#include "common/BmpFiles.h"
#include "common/PictureFiles.h"
#include "common/TestSupport.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/PictureDecoder.h"
#include "platform/SysUtils.h"

namespace {

using qvtest::BmpFile;
using qvtest::TBmpHeader;

QImage Decode(const std::string& ABytes, const std::string& AName = "test.bmp")
{
  return DecodePicture(QByteArray(ABytes.data(), qsizetype(ABytes.size())), AName);
}

// The pixels, row by row from the top, as #AARRGGBB text: a difference shows where it is.
std::vector<std::string> Pixels(const QImage& AImage)
{
  std::vector<std::string> rows;
  for (int y = 0; y < AImage.height(); ++y) {
    std::string row;
    for (int x = 0; x < AImage.width(); ++x)
      row += Format("%s%.8x", x ? " " : "", int64_t(AImage.pixel(x, y)));
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> RowPixels(const std::vector<std::vector<QRgb>>& ARows)
{
  QImage image(int(ARows[0].size()), int(ARows.size()), QImage::Format_ARGB32);
  for (size_t y = 0; y < ARows.size(); ++y)
    for (size_t x = 0; x < ARows[y].size(); ++x)
      image.setPixel(int(x), int(y), ARows[y][x]);
  return Pixels(image);
}

// Structure and noise, alpha from 0 up when asked.
QImage SamplePicture(int AWidth, int AHeight, bool AAlpha)
{
  QImage image(AWidth, AHeight, QImage::Format_ARGB32);
  uint32_t state = 99;
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      state = state * 1664525u + 1013904223u;
      const uint32_t alpha = AAlpha ? uint32_t((x * 29 + y * 11) % 256) : 0xFFu;
      image.setPixel(x, y, ((state >> 8) & 0x00FFFFFFu) | alpha << 24);
    }
  return image;
}

QRgb PaletteColour(int AIndex)
{
  return qRgb(AIndex * 37 % 256, AIndex * 91 % 256, 255 - AIndex * 53 % 256);
}

std::vector<QRgb> Palette(int AColours)
{
  std::vector<QRgb> palette;
  for (int i = 0; i < AColours; ++i)
    palette.push_back(PaletteColour(i));
  return palette;
}

const std::array<uint32_t, 4> Argb32{0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
const QRgb White = qRgb(255, 255, 255);
const QRgb Black = qRgb(0, 0, 0);

} // namespace

// The files found to read wrong: 16-bit channels that were widened by shifting (white as 248 or
// 252, alpha as 240) read 255; a header of 0 bytes and a run-length picture stored from the top
// are refused. Palettes sized by the pixel offset (5 entries after OS/2's 12-byte header, 16 after a
// 40-byte one that states none) and OS/2 2.x's 64-byte header (of which the writer wrote 60 bytes)
// read as PIL and ImageMagick read them (the 8-bit OS/2 2.x file, which they read differently, as
// its 12 colours from the header's end as written: bmp_os2v2_8.expected.png).
TEST(PictureBmp, TheFilesFoundReadAsTheyShould)
{
  const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255);
  struct TCase {
    std::string File;
    std::vector<std::vector<QRgb>> Rows;
    std::string Message;
    std::string Reference = {}; // a PNG of the pixels, when they are not given as rows
  };
  const std::vector<TCase> cases = {
      {"bmp16_555_white.bmp", {{White, red, green, blue}, {White, red, green, blue}}, ""},
      {"bmp16_565_white.bmp", {{White, red, green, blue}, {White, red, green, blue}}, ""},
      {"bmp16_4444_white.bmp", {{White, red}}, ""},
      {"bmp_header0.bmp",
       {},
       "Loading bitmap failed (bmp_header0.bmp): the BMP data cannot be decoded: its header of 0 bytes is of no kind "
       "this reader knows (12, 40, 52, 56, 64, 108 or 124 bytes)."},
      {"bmp_rle4_topdown.bmp",
       {},
       "Loading bitmap failed (bmp_rle4_topdown.bmp): the BMP data cannot be decoded: its height of -3 rows says "
       "top-down, but run-length pictures are stored bottom-up."},
      {"bmp_os2_palette5.bmp", {}, "", "bmp_os2_palette5.pil.png"},
      {"bmp_palette16_clrused0.bmp", {}, "", "bmp_palette16_clrused0.pil.png"},
      {"bmp_os2v2_24.bmp", {}, "", "bmp_os2v2_24.pil.png"},
      {"bmp_os2v2_8.bmp", {}, "", "bmp_os2v2_8.expected.png"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string bytes = qvtest::PictureFixture(c.File);
    if (!c.Reference.empty())
      EXPECT_EQ(Pixels(Decode(bytes, c.File)), Pixels(Decode(qvtest::PictureFixture(c.Reference), c.Reference)));
    else if (c.Message.empty())
      EXPECT_EQ(Pixels(Decode(bytes, c.File)), RowPixels(c.Rows));
    else
      EXPECT_EQ(qvtest::MessageOf<EBitmapLoadingFailed>([&] { Decode(bytes, c.File); }), c.Message);
  }
}

// A channel of n bits is scaled to 8 as value x 255 / (2^n - 1), rounded: its full value is 255
// whatever its width, from 1 bit to 24, in 16- and 32-bit pixels; a channel without a mask is 0,
// alpha without one 255.
TEST(PictureBmp, BitFieldsAreScaledToFullLevels)
{
  struct TCase {
    const char* What;
    uint16_t Depth;
    std::array<uint32_t, 4> Masks; // R, G, B, A
    uint32_t Pixel;
    QRgb Expected;
  };
  const std::array<uint32_t, 4> rgb555{0x7C00, 0x3E0, 0x1F, 0}, rgb565{0xF800, 0x7E0, 0x1F, 0},
      argb4444{0xF00, 0xF0, 0xF, 0xF000}, argb1555{0x7C00, 0x3E0, 0x1F, 0x8000},
      argb2101010{0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u};
  const std::vector<TCase> cases = {
      {"5-5-5 white", 16, rgb555, 0x7FFF, White},
      {"5-5-5 1, 16, 3 of 31", 16, rgb555, 1 << 10 | 16 << 5 | 3, qRgb(8, 132, 25)},
      {"5-6-5 white", 16, rgb565, 0xFFFF, White},
      {"5-6-5 green 32 of 63", 16, rgb565, 31u << 11 | 32 << 5, qRgb(255, 130, 0)},
      {"4-4-4-4", 16, argb4444, 0xF8F0, qRgba(136, 255, 0, 255)},
      {"1-5-5-5 opaque", 16, argb1555, 0xFFFF, qRgba(255, 255, 255, 255)},
      {"1-5-5-5 transparent, its colour kept", 16, argb1555, 0x7FFF, qRgba(255, 255, 255, 0)},
      {"2-10-10-10 alpha 1 of 3", 32, argb2101010, 1u << 30 | 1023u << 20 | 512u << 10 | 1, qRgba(255, 128, 0, 85)},
      {"2-10-10-10 alpha 2 of 3", 32, argb2101010, 2u << 30 | 1023, qRgba(0, 0, 255, 170)},
      {"16-bit channels", 32, {0xFFFF0000u, 0xFFFF, 0, 0}, 0x8000FFFFu, qRgb(128, 255, 0)},
      {"a 24-bit channel", 32, {0xFFFFFF00u, 0, 0, 0xFF}, 0x80000040u, qRgba(128, 0, 0, 0x40)},
      {"channels in another order", 32, {0xFF, 0xFF00, 0xFF000000u, 0xFF0000}, 0x11223344u,
       qRgba(0x44, 0x33, 0x11, 0x22)},
      {"no masks but red", 16, {0x7C00, 0, 0, 0}, 0xFFFF, qRgb(255, 0, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::string pixels(4, '\0');
    StoreLE(pixels.data(), c.Pixel);
    pixels.resize(c.Depth / 8);
    pixels.resize(4, '\0');
    const TBmpHeader header{.Size = 56, .Width = 1, .Height = 1, .Depth = c.Depth, .Compression = 3, .Masks = c.Masks};
    EXPECT_EQ(Pixels(Decode(BmpFile(header, pixels))), RowPixels({{c.Expected}}));
  }
}

// Masks come from the header when it has room for them (52 bytes: red, green, blue; 56 and more:
// alpha too), and otherwise right after it: three with bit fields, four with alpha bit fields. Alpha
// is read where there is an alpha mask, and only there.
TEST(PictureBmp, EachHeaderKindGivesItsMasks)
{
  const int w = 9, h = 5;
  const QImage alpha = SamplePicture(w, h, true);
  const QImage opaque = alpha.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32);
  struct TCase {
    uint32_t HeaderSize, Compression;
    const QImage& Expected;
  };
  const std::vector<TCase> cases = {
      {40, 3, opaque}, {40, 6, alpha}, {52, 3, opaque}, {52, 6, alpha},
      {56, 3, alpha},  {108, 3, alpha}, {124, 3, alpha}, {124, 6, alpha},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Format("%d-byte header, compression %d", int64_t(c.HeaderSize), int64_t(c.Compression)));
    const TBmpHeader header{.Size = c.HeaderSize, .Width = w, .Height = h, .Depth = 32, .Compression = c.Compression,
                            .Masks = Argb32};
    EXPECT_EQ(Pixels(Decode(BmpFile(header, qvtest::BmpMaskedPixels(alpha, 32, Argb32)))), Pixels(c.Expected));
  }
  // The 12-byte header: a palette of B, G, R entries, as many as the pixels can index.
  const TBmpHeader core{.Size = 12, .Width = w, .Height = h, .Depth = 4, .Palette = Palette(16)};
  const auto index = [](int x, int y) { return (x + 3 * y) % 16; };
  QImage expected(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      expected.setPixel(x, y, PaletteColour(index(x, y)));
  EXPECT_EQ(Pixels(Decode(BmpFile(core, qvtest::BmpIndexPixels(w, h, 4, index)))), Pixels(expected));
}

// Pixels of 32 bits without bit fields are B, G, R and a fourth byte that is not alpha (as most
// writers and readers take it: many leave it 0): the picture is opaque, whatever the header. The same
// bytes with an alpha mask have their alpha.
TEST(PictureBmp, TheFourthByteOfPlain32BitPixelsIsNotAlpha)
{
  const int w = 7, h = 3;
  const QImage alpha = SamplePicture(w, h, true);
  const QImage opaque = alpha.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32);
  const std::string pixels = qvtest::BmpMaskedPixels(alpha, 32, Argb32);
  for (const uint32_t headerSize : {40u, 108u, 124u}) {
    SCOPED_TRACE(headerSize);
    TBmpHeader header{.Size = headerSize, .Width = w, .Height = h, .Depth = 32, .Masks = Argb32};
    EXPECT_EQ(Pixels(Decode(BmpFile(header, pixels))), Pixels(opaque));
    header.Compression = headerSize == 40 ? 6 : 3;
    EXPECT_EQ(Pixels(Decode(BmpFile(header, pixels))), Pixels(alpha));
  }
}

// A palette holds as many colours as its header states, no more than the pixels can index (as many
// as they can when it states none): an index beyond it reads opaque black, never a byte past it.
// The fourth byte of an entry is not alpha.
TEST(PictureBmp, PaletteIndicesBeyondThePaletteReadBlack)
{
  // The 4-bit pixels 0 to 15 and a palette of three.
  TBmpHeader header{.Width = 16, .Height = 1, .Depth = 4, .Palette = Palette(3), .ColoursUsed = 3};
  const std::string indices = qvtest::BmpIndexPixels(16, 1, 4, [](int x, int) { return x; });
  std::vector<QRgb> row{PaletteColour(0), PaletteColour(1), PaletteColour(2)};
  row.resize(16, Black);
  EXPECT_EQ(Pixels(Decode(BmpFile(header, indices))), RowPixels({row}));
  // A palette stated as none: 16 colours.
  header.Palette = Palette(16);
  header.ColoursUsed = 0;
  std::vector<QRgb> all;
  for (int i = 0; i < 16; ++i)
    all.push_back(PaletteColour(i));
  EXPECT_EQ(Pixels(Decode(BmpFile(header, indices))), RowPixels({all}));
  // A palette stated as 300 colours for 8-bit pixels: 256 of them are read, the pixels start where
  // the file header says (after the 300).
  header = {.Width = 4, .Height = 1, .Depth = 8, .Palette = Palette(300), .ColoursUsed = 300};
  const std::string last = qvtest::BmpIndexPixels(4, 1, 8, [](int x, int) { return 252 + x; });
  EXPECT_EQ(Pixels(Decode(BmpFile(header, last))),
            RowPixels({{PaletteColour(252), PaletteColour(253), PaletteColour(254), PaletteColour(255)}}));
}

// A negative height stores the rows from the top: every depth reads the same picture as from the
// bottom.
TEST(PictureBmp, TopDownRowsReadFromTheTop)
{
  const int w = 13, h = 6;
  const QImage alpha = SamplePicture(w, h, true);
  const auto index = [](int x, int y) { return (x * 5 + y * 3) % 2; };
  QImage indexed(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      indexed.setPixel(x, y, PaletteColour(index(x, y)));
  const std::array<uint32_t, 4> argb4444{0xF00, 0xF0, 0xF, 0xF000};
  for (const uint16_t depth : {1, 4, 8, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    const QImage expected = depth <= 8   ? indexed
                            : depth == 16 ? qvtest::QuantisedPicture(alpha, {4, 4, 4, 4})
                            : depth == 24 ? qvtest::QuantisedPicture(alpha, {8, 8, 8, 0})
                                          : alpha;
    for (const bool topDown : {false, true}) {
      TBmpHeader header{.Width = w, .Height = topDown ? -h : h, .Depth = depth};
      std::string pixels;
      if (depth <= 8) {
        header.Palette = Palette(2);
        pixels = qvtest::BmpIndexPixels(w, h, depth, index, topDown);
      } else if (depth == 24) {
        pixels = qvtest::BmpTrueColourPixels(alpha, topDown);
      } else {
        header.Compression = 6;
        header.Masks = depth == 16 ? argb4444 : Argb32;
        pixels = qvtest::BmpMaskedPixels(alpha, depth, header.Masks, topDown);
      }
      EXPECT_EQ(Pixels(Decode(BmpFile(header, pixels))), Pixels(expected)) << (topDown ? "top-down" : "bottom-up");
    }
  }
}

// The palette holds the entries that lie between the header and the pixel offset, no more than the
// header states, and the pixels start at the offset; an offset of 0 or into the header means right
// after the palette the header states.
TEST(PictureBmp, ThePaletteEndsAndThePixelsStartAtTheStatedOffset)
{
  const auto index = [](int x, int) { return x; };
  const std::string pixels = qvtest::BmpIndexPixels(4, 1, 8, index);
  const std::vector<QRgb> four{PaletteColour(0), PaletteColour(1), PaletteColour(2), PaletteColour(3)};
  TBmpHeader header{.Width = 4, .Height = 1, .Depth = 8, .Palette = Palette(4), .ColoursUsed = 4};
  const size_t tablesEnd = 14 + 40 + 16;
  for (const uint32_t offset : {0u, 20u}) {
    SCOPED_TRACE(offset);
    header.PixelOffset = offset;
    EXPECT_EQ(Pixels(Decode(BmpFile(header, pixels))), RowPixels({four}));
  }
  // An offset inside the fourth entry: three colours, and the pixels from there (the entry's last
  // byte, an index beyond the palette, then 0, 1, 2).
  header.PixelOffset = uint32_t(tablesEnd - 1);
  EXPECT_EQ(Pixels(Decode(BmpFile(header, pixels))),
            RowPixels({{Black, PaletteColour(0), PaletteColour(1), PaletteColour(2)}}));
  // Bytes between the palette the header states and the pixels are skipped.
  header.PixelOffset = uint32_t(tablesEnd + 4);
  EXPECT_EQ(Pixels(Decode(BmpFile(header, std::string(4, '\x07') + pixels))), RowPixels({four}));
  // Fewer entries than the header states (or, stating none, than the pixels can index) before the
  // offset: those there are the palette.
  for (const uint32_t stated : {0u, 4u}) {
    SCOPED_TRACE(stated);
    const TBmpHeader shorter{.Width = 4, .Height = 1, .Depth = 8, .Palette = Palette(3), .ColoursUsed = stated};
    EXPECT_EQ(Pixels(Decode(BmpFile(shorter, pixels))),
              RowPixels({{PaletteColour(0), PaletteColour(1), PaletteColour(2), Black}}));
  }
}

// A run-length stream (RLE8, RLE4) paints a picture of its palette's first colour, bottom row first:
// runs (of one index, or of two in turn for RLE4), pixels as they are (padded to two bytes), ends
// of line, moves right and up, its end. What reaches past a row's end is cut there, a move past the
// last row ends the picture, an index beyond the palette reads black.
TEST(PictureBmp, RunLengthStreamsPaintWhatTheySay)
{
  struct TCase {
    const char* What;
    bool FourBits;
    std::string Stream;
    std::vector<std::string> Rows; // indices from the top; '*' an index beyond the palette
  };
  const auto bytes = [](std::initializer_list<int> AValues) {
    std::string s;
    for (const int value : AValues)
      s += char(value);
    return s;
  };
  const std::vector<TCase> cases = {
      {"runs, pixels as they are, a first colour after the end",
       false,
       bytes({3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 6, 5, 0, 0, 2, 6, 0, 1}),
       {"660000", "555555", "111234"}},
      {"a run and pixels as they are cut at the row's end",
       false,
       bytes({9, 1, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 1, 0, 0, 0, 1}),
       {"000000", "123456", "111111"}},
      {"a move skips pixels, which keep the first colour",
       false,
       bytes({2, 1, 0, 2, 3, 1, 1, 2, 0, 1}),
       {"000000", "000002", "110000"}},
      {"a move past the row's end draws nothing more on that row",
       false,
       bytes({0, 2, 200, 0, 2, 1, 0, 0, 2, 2, 0, 1}),
       {"000000", "220000", "000000"}},
      {"a move past the last row ends the picture",
       false,
       bytes({2, 1, 0, 2, 0, 5, 3, 3}),
       {"000000", "000000", "110000"}},
      {"ends of line past the last row end it", false, bytes({0, 0, 0, 0, 1, 3, 0, 0}), {"300000", "000000", "000000"}},
      {"an index beyond the palette", false, bytes({2, 200, 0, 1}), {"000000", "000000", "**0000"}},
      {"RLE4: a run gives its two indices in turn, pixels as they are high first",
       true,
       bytes({5, 0x12, 0, 3, 0x34, 0x50, 0, 0, 2, 0x77, 0, 1}),
       {"000000", "770000", "121213"}},
      {"RLE4: pixels as they are cut at the row's end", true, bytes({0, 9, 0x12, 0x34, 0x56, 0x78, 0x90, 0, 0, 1}),
       {"000000", "000000", "123456"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const int colours = c.FourBits ? 16 : 8;
    const TBmpHeader header{.Width = 6, .Height = 3, .Depth = uint16_t(c.FourBits ? 4 : 8),
                            .Compression = c.FourBits ? 2u : 1u, .Palette = Palette(colours),
                            .ColoursUsed = uint32_t(colours)};
    std::vector<std::vector<QRgb>> expected;
    for (const std::string& row : c.Rows) {
      expected.emplace_back();
      for (const char index : row)
        expected.back().push_back(index == '*' ? Black : PaletteColour(std::stoi(std::string(1, index), nullptr, 16)));
    }
    EXPECT_EQ(Pixels(Decode(BmpFile(header, c.Stream))), RowPixels(expected));
  }
}

// What the reader refuses, and what it says.
TEST(PictureBmp, RefusalsSayWhatIsWrong)
{
  const QImage picture = SamplePicture(4, 3, false);
  const std::string rgb = qvtest::BmpTrueColourPixels(picture);
  const auto file = [&](TBmpHeader AHeader, const std::string& APixels = "") {
    AHeader.Width = AHeader.Width ? AHeader.Width : 4;
    AHeader.Height = AHeader.Height ? AHeader.Height : 3;
    return BmpFile(AHeader, APixels.empty() ? rgb : APixels);
  };
  const auto withHeaderSize = [&](uint32_t ASize) {
    std::string bytes = file({});
    StoreLE(bytes.data() + 14, ASize);
    return bytes;
  };
  const std::string rle8 =
      file({.Depth = 8, .Compression = 1, .Palette = Palette(2)}, std::string("\x04\x01\x00\x00", 4));
  const std::string masked = file({.Size = 40, .Depth = 16, .Compression = 3, .Masks = {0xF800, 0x7E0, 0x1F, 0}});
  const std::string palette =
      file({.Depth = 8, .Palette = Palette(256)}, qvtest::BmpIndexPixels(4, 3, 8, [](int x, int y) { return x + y; }));
  std::string zeroWidth = file({}), zeroHeight = file({});
  StoreLE(zeroWidth.data() + 18, int32_t(0));
  StoreLE(zeroHeight.data() + 22, int32_t(0));
  const std::string cut = "Loading bitmap failed (test.bmp): the BMP data is truncated: it ends after ";
  const std::string bad = "Loading bitmap failed (test.bmp): the BMP data cannot be decoded: ";
  struct TCase {
    const char* What;
    std::string Bytes;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"a header of 16 bytes", withHeaderSize(16),
       bad + "its header of 16 bytes is of no kind this reader knows (12, 40, 52, 56, 64, 108 or 124 bytes)."},
      {"OS/2's Huffman 1D", file({.Size = 64, .Depth = 1, .Compression = 3, .Palette = Palette(2)}),
       bad + "its pixels are compressed by OS/2's Huffman 1D method, which this reader does not know (it knows none, "
             "RLE8 and RLE4 under this header)."},
      {"OS/2's RLE24", file({.Size = 64, .Compression = 4}),
       bad + "its pixels are compressed by OS/2's RLE24 method, which this reader does not know (it knows none, RLE8 "
             "and RLE4 under this header)."},
      {"two planes", file({.Planes = 2}), bad + "its header states 2 colour planes, not 1."},
      {"no columns", zeroWidth, bad + "its header states 0 x 3 pixels."},
      {"no rows", zeroHeight, bad + "its header states 4 x 0 pixels."},
      {"a negative width", file({.Width = -4}), bad + "its header states -4 x 3 pixels."},
      {"2-bit pixels", file({.Depth = 2, .Palette = Palette(4)}),
       bad + "its pixels of 2 bits are of no depth this reader knows (1, 4, 8, 16, 24 or 32)."},
      {"JPEG pixels", file({.Compression = 4}),
       bad + "its pixels are compressed by method 4, which this reader does not know (it knows none, RLE8, RLE4 and "
             "bit fields)."},
      {"RLE8 of 4-bit pixels", file({.Depth = 4, .Compression = 1, .Palette = Palette(16)}),
       bad + "RLE8 is for 8-bit pixels, but its pixels have 4 bits."},
      {"RLE4 of 8-bit pixels", file({.Depth = 8, .Compression = 2, .Palette = Palette(16)}),
       bad + "RLE4 is for 4-bit pixels, but its pixels have 8 bits."},
      {"bit fields of 24-bit pixels", file({.Depth = 24, .Compression = 3}),
       bad + "bit fields are for 16- and 32-bit pixels, but its pixels have 24 bits."},
      {"RLE8 stored from the top",
       file({.Height = -3, .Depth = 8, .Compression = 1, .Palette = Palette(2)}, std::string("\x00\x01", 2)),
       bad + "its height of -3 rows says top-down, but run-length pictures are stored bottom-up."},
      {"masks beyond 16 bits", file({.Size = 56, .Depth = 16, .Compression = 3, .Masks = {0x1F0000, 0x7E0, 0x1F, 0}}),
       bad + "its colour masks reach beyond its 16-bit pixels."},
      {"cut in the file header", palette.substr(0, 4), cut + "4 bytes, inside its header."},
      {"cut in the info header", palette.substr(0, 40), cut + "40 bytes, inside its header."},
      {"cut in the masks", masked.substr(0, 60), cut + "60 bytes, inside its colour masks."},
      {"cut in the palette", palette.substr(0, 1000), cut + "1000 bytes, inside its palette."},
      {"cut in the rows", palette.substr(0, palette.size() - 1),
       Format("%s%d bytes, before its rows do (4 x 3 pixels in 12 bytes from byte 1078).", cut,
              int64_t(palette.size() - 1))},
      {"rows beyond the end", file({.PixelOffset = 5000}),
       Format("%s%d bytes, before its rows do (4 x 3 pixels in 36 bytes from byte 5000).", cut,
              int64_t(file({}).size()))},
      {"a stream that ends before its picture", rle8, Format("%s%d bytes, inside its run-length pixel data.", cut,
                                                             int64_t(rle8.size()))},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(qvtest::MessageOf<EBitmapLoadingFailed>([&] { Decode(c.Bytes); }), c.Message);
  }
}

// A picture beyond the bound is refused by the size its header states, before anything is made for
// it: a run-length stream may paint a large picture from a few bytes, and a height of -2^31 has no
// positive counterpart in 32 bits.
TEST(PictureBmp, APictureBeyondTheBoundIsRefusedByItsHeader)
{
  for (const auto& [width, height] : std::vector<std::pair<int32_t, int32_t>>{{8193, 8192}, {1, INT32_MIN}}) {
    const TBmpHeader header{
        .Width = width, .Height = height, .Depth = 8, .Compression = height > 0 ? 1u : 0u, .Palette = Palette(2)};
    const std::string bytes = BmpFile(header, std::string("\x00\x01", 2));
    EXPECT_EQ(qvtest::MessageOf<Exception>([&] { Decode(bytes); }),
              Format("Loading bitmap failed (test.bmp): picture of %d x %d pixels refused - it inflates beyond "
                     "268435456 bytes, the most for its %d compressed bytes",
                     int64_t(width), std::abs(int64_t(height)), int64_t(bytes.size())));
  }
}
