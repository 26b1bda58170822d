// The GIF reader: the first image on its logical screen, what lies around it, colour tables and the
// transparent index, and the files it refuses, with their messages. The files are put together here
// block by block, their image data in LZW codes that each give one pixel.
#include "platform/PictureDecoder.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include "common/PictureFiles.h"
#include "common/TestSupport.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace {

// Colour i of a table: opaque, and no two alike.
QRgb TableColour(int AIndex)
{
  return qRgb(AIndex * 40 % 256, 255 - AIndex * 17 % 256, AIndex * 91 % 256);
}

std::vector<QRgb> Table(int ACount)
{
  std::vector<QRgb> table;
  for (int i = 0; i < ACount; ++i)
    table.push_back(TableColour(i));
  return table;
}

void Put16(std::string& AOut, int AValue)
{
  AOut += char(AValue & 0xFF);
  AOut += char(AValue >> 8 & 0xFF);
}

// The packed size field of a colour table of ACount (a power of 2, 2 to 256) entries, and its bytes.
int TableBits(size_t ACount)
{
  int bits = 0;
  while ((size_t(2) << bits) < ACount)
    ++bits;
  return bits;
}

std::string TableBytes(const std::vector<QRgb>& ATable)
{
  std::string bytes;
  for (const QRgb colour : ATable)
    bytes += {char(qRed(colour)), char(qGreen(colour)), char(qBlue(colour))};
  return bytes;
}

// Codes of ACodeSize + 1 bits, packed from the lowest bit, cut into sub-blocks of at most 255 bytes
// and ended by a block terminator.
std::string SubBlocks(const std::string& AData)
{
  std::string out;
  for (size_t at = 0; at < AData.size(); at += 255) {
    const std::string block = AData.substr(at, 255);
    out += char(block.size());
    out += block;
  }
  return out + '\0';
}

std::string PackCodes(const std::vector<int>& ACodes, int AWidth)
{
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const int code : ACodes) {
    bits |= uint32_t(code) << count;
    count += AWidth;
    for (; count >= 8; count -= 8, bits >>= 8)
      out += char(bits & 0xFF);
  }
  if (count > 0)
    out += char(bits & 0xFF);
  return out;
}

// One code a pixel, with a clear code often enough that the table never grows into wider codes.
std::vector<int> PixelCodes(const std::vector<int>& AIndices, int ACodeSize)
{
  const int clear = 1 << ACodeSize, perClear = clear - 2;
  std::vector<int> codes{clear};
  for (size_t i = 0; i < AIndices.size(); ++i) {
    if (i > 0 && i % size_t(perClear) == 0)
      codes.push_back(clear);
    codes.push_back(AIndices[i]);
  }
  codes.push_back(clear + 1); // end of information
  return codes;
}

struct TGifImage {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::vector<int> Indices; // row by row, top first, whatever the order the file gives them in
  std::vector<QRgb> LocalTable;
  bool Interlaced = false;
  int CodeSize = 8;
};

// The image's descriptor, local table and LZW code size; its data follow.
std::string ImageHead(const TGifImage& AImage)
{
  std::string out = ",";
  Put16(out, AImage.Left);
  Put16(out, AImage.Top);
  Put16(out, AImage.Width);
  Put16(out, AImage.Height);
  const bool local = !AImage.LocalTable.empty();
  out += char((local ? 0x80 | TableBits(AImage.LocalTable.size()) : 0) | (AImage.Interlaced ? 0x40 : 0));
  if (local)
    out += TableBytes(AImage.LocalTable);
  return out + char(AImage.CodeSize);
}

// The rows in the order an interlaced file gives them.
std::vector<int> FileOrder(const TGifImage& AImage)
{
  std::vector<int> rows;
  if (!AImage.Interlaced)
    for (int y = 0; y < AImage.Height; ++y)
      rows.push_back(y);
  else
    for (const auto& [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
      for (int y = first; y < AImage.Height; y += step)
        rows.push_back(y);
  std::vector<int> indices;
  for (const int y : rows)
    for (int x = 0; x < AImage.Width; ++x)
      indices.push_back(AImage.Indices[size_t(y * AImage.Width + x)]);
  return indices;
}

std::string ImageData(const TGifImage& AImage)
{
  return SubBlocks(PackCodes(PixelCodes(FileOrder(AImage), AImage.CodeSize), AImage.CodeSize + 1));
}

// A GIF's header and logical screen, with its global table when it has one.
std::string Screen(int AWidth, int AHeight, const std::vector<QRgb>& AGlobal = {}, int ABackground = 0,
                   const char* AVersion = "GIF89a")
{
  std::string out = AVersion;
  Put16(out, AWidth);
  Put16(out, AHeight);
  out += char(AGlobal.empty() ? 0 : 0x80 | TableBits(AGlobal.size()));
  out += char(ABackground);
  out += '\0';
  return out + TableBytes(AGlobal);
}

// A graphic control extension, with a transparent index when ATransparent is not negative.
std::string Control(int ATransparent)
{
  std::string out("!\xF9\x04", 3);
  out += char(ATransparent >= 0 ? 1 : 0);
  out += std::string(2, '\0');
  out += char(ATransparent >= 0 ? ATransparent : 0);
  return out + '\0';
}

std::string Image(const TGifImage& AImage)
{
  return ImageHead(AImage) + ImageData(AImage);
}

TGifImage Pattern(int ALeft, int ATop, int AWidth, int AHeight, int AColours)
{
  TGifImage image{ALeft, ATop, AWidth, AHeight, {}, {}, false, 8};
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x)
      image.Indices.push_back((x * 3 + y * 5 + x * y) % AColours);
  return image;
}

// The picture AImage gives on a screen of AWidth x AHeight: AAround where the image is not, and the
// image's pixels through AColour.
QImage Expected(int AWidth, int AHeight, QRgb AAround, const TGifImage& AImage, const std::function<QRgb(int)>& AColour)
{
  QImage picture(AWidth, AHeight, QImage::Format_ARGB32);
  picture.fill(AAround);
  for (int y = 0; y < AImage.Height; ++y)
    for (int x = 0; x < AImage.Width; ++x)
      if (AImage.Left + x < AWidth && AImage.Top + y < AHeight)
        picture.setPixel(AImage.Left + x, AImage.Top + y, AColour(AImage.Indices[size_t(y * AImage.Width + x)]));
  return picture;
}

QImage Decode(const std::string& ABytes, const std::string& AName)
{
  return DecodePicture(QByteArray(ABytes.data(), qsizetype(ABytes.size())), AName);
}

std::string Refusal(const std::string& ABytes, const std::string& AName)
{
  return qvtest::MessageOf<EBitmapLoadingFailed>([&] { Decode(ABytes, AName); });
}

constexpr QRgb OpaqueBlack = 0xFF000000u;

QRgb Clear(QRgb AColour)
{
  return AColour & 0x00FFFFFFu;
}

} // namespace

// Where the first image lies on the screen, which table colours it, what the transparent index does
// and what an index beyond the table shows: each file against its exact pixels.
TEST(PictureGif, TheFirstImageIsPlacedOnItsScreen)
{
  const std::vector<QRgb> four = Table(4), sixteen = Table(16);
  const auto from = [](const std::vector<QRgb>& ATable, int ATransparent = -1) {
    return [ATable, ATransparent](int AIndex) {
      const QRgb colour = size_t(AIndex) < ATable.size() ? ATable[size_t(AIndex)] : OpaqueBlack;
      return AIndex == ATransparent ? Clear(colour) : colour;
    };
  };
  const TGifImage whole = Pattern(0, 0, 7, 5, 4), inside = Pattern(2, 1, 4, 3, 4);
  TGifImage interlaced = Pattern(0, 0, 5, 11, 16);
  interlaced.Interlaced = true;
  TGifImage local = inside;
  local.LocalTable = sixteen;
  TGifImage beyond = Pattern(0, 0, 7, 5, 200); // indices up to 199 on a table of four
  TGifImage small = Pattern(0, 0, 7, 5, 4);
  small.CodeSize = 2;
  TGifImage tall = Pattern(1, 2, 3, 9, 16); // interlaced, its lower rows past the screen's bottom
  tall.Interlaced = true;
  struct TCase {
    const char* Name;
    std::string Bytes;
    QImage Pixels;
  };
  const std::vector<TCase> cases = {
      {"whole screen", Screen(7, 5, four) + Image(whole) + ";", Expected(7, 5, 0, whole, from(four))},
      {"GIF87a, code size 2", Screen(7, 5, four, 0, "GIF87a") + Image(small) + ";", Expected(7, 5, 0, small, from(four))},
      {"interlaced", Screen(5, 11, sixteen) + Image(interlaced) + ";", Expected(5, 11, 0, interlaced, from(sixteen))},
      // Around the image: the screen's background colour, from the global table.
      {"inside, background", Screen(7, 5, four, 3) + Image(inside) + ";", Expected(7, 5, four[3], inside, from(four))},
      // A background index beyond the global table, or no global table: opaque black.
      {"background beyond the table", Screen(7, 5, four, 9) + Image(inside) + ";",
       Expected(7, 5, OpaqueBlack, inside, from(four))},
      {"local table, background from the global one", Screen(7, 5, four, 2) + Image(local) + ";",
       Expected(7, 5, four[2], local, from(sixteen))},
      {"local table, no global table", Screen(7, 5) + Image(local) + ";", Expected(7, 5, OpaqueBlack, local, from(sixteen))},
      // The transparent index: alpha 0, its colour kept; around the image, the same.
      {"transparent", Screen(7, 5, four, 3) + Control(1) + Image(inside) + ";",
       Expected(7, 5, Clear(four[1]), inside, from(four, 1))},
      // Of several controls before the image, the last one counts; one too short says nothing.
      {"the last control counts", Screen(7, 5, four) + Control(1) + Control(-1) + Image(whole) + ";",
       Expected(7, 5, 0, whole, from(four))},
      {"a control too short", Screen(7, 5, four) + std::string("!\xF9\x03\x01\x00\x00\x00", 7) + Image(whole) + ";",
       Expected(7, 5, 0, whole, from(four))},
      // Indices beyond the table (or with no table at all) are opaque black; the transparent one is
      // clear black.
      {"indices beyond the table", Screen(7, 5, four) + Image(beyond) + ";", Expected(7, 5, 0, beyond, from(four))},
      {"no table at all", Screen(7, 5) + Control(2) + Image(whole) + ";", Expected(7, 5, 0, whole, from({}, 2))},
      {"transparent index beyond the table", Screen(7, 5, four) + Control(9) + Image(beyond) + ";",
       Expected(7, 5, 0, beyond, from(four, 9))},
      // A screen of no size reaches as far as the image; an image past the screen is cut off.
      {"screen of no size", Screen(0, 0, four, 3) + Image(inside) + ";", Expected(6, 4, four[3], inside, from(four))},
      {"reaching past the screen", Screen(4, 3, four, 3) + Image(inside) + ";", Expected(4, 3, four[3], inside, from(four))},
      {"beside the screen", Screen(2, 2, four, 3) + Image(inside) + ";", Expected(2, 2, four[3], inside, from(four))},
      {"interlaced, past the screen", Screen(5, 6, sixteen, 3) + Image(tall) + ";",
       Expected(5, 6, sixteen[3], tall, from(sixteen))},
      // Only the first image is read: what follows it may be anything.
      {"animated", Screen(7, 5, four) + Control(-1) + Image(whole) + Control(2) + Image(inside) + ";",
       Expected(7, 5, 0, whole, from(four))},
      {"anything after the first image", Screen(7, 5, four) + Image(whole) + "not a block",
       Expected(7, 5, 0, whole, from(four))},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QImage decoded;
    ASSERT_NO_THROW(decoded = Decode(c.Bytes, "case.gif"));
    EXPECT_EQ(qvtest::PixelDifference(decoded, c.Pixels), "");
  }
}

// A file whose image data end before its pixels do is refused, as is one whose bytes end first, or
// whose data the decoder cannot read; each with its message.
TEST(PictureGif, AFileWithoutTheWholeFirstImageIsRefused)
{
  const std::vector<QRgb> four = Table(4);
  const TGifImage image = Pattern(0, 0, 7, 5, 4);
  const std::string head = Screen(7, 5, four) + ImageHead(image);
  const std::vector<int> codes = PixelCodes(FileOrder(image), 8);
  // The end-of-information code after 20 of the 35 pixels.
  std::vector<int> early(codes.begin(), codes.begin() + 21);
  early.push_back(257);
  // After a clear code, a code that is in no table yet.
  std::vector<int> unknown{256, 1, 256, 300};
  unknown.insert(unknown.end(), codes.begin() + 1, codes.end());
  std::string cut = Screen(7, 5, four) + Image(image);
  cut.resize(cut.size() - 4);
  std::string wideCodes = head;
  wideCodes.back() = char(9);
  wideCodes += ImageData(image) + ";";
  TGifImage empty = image;
  empty.Width = 0;
  const std::string failed = "Loading bitmap failed (case.gif): ";
  const std::string damaged = failed + "the GIF data is damaged: its first image's data end before its pixels do.";
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"end of information early", head + SubBlocks(PackCodes(early, 9)) + ";", damaged},
      {"block terminator early", head + SubBlocks(PackCodes(codes, 9).substr(0, 20)) + ";", damaged},
      {"code in no table", head + SubBlocks(PackCodes(unknown, 9)) + ";",
       failed + "the GIF data cannot be decoded: Image is defective, decoding aborted."},
      {"cut in its data", cut,
       failed + Format("the GIF data is truncated: it ends after %d bytes, before its first image is complete.",
                       int64_t(cut.size()))},
      {"cut in its screen", Screen(7, 5, four).substr(0, 11),
       failed + "the GIF data is truncated: it ends after 11 bytes, before its first image is complete."},
      {"code size above 8", wideCodes, failed + "the GIF data cannot be decoded: the code size of its first image is above 8."},
      {"no image", Screen(7, 5, four) + Control(1) + ";", failed + "the GIF data cannot be decoded: it holds no image."},
      {"no block", Screen(7, 5, four) + "x" + Image(image) + ";",
       failed + "the GIF data cannot be decoded: Wrong record type detected."},
      {"an image of no pixels", Screen(7, 5, four) + ImageHead(empty) + SubBlocks(PackCodes({256, 257}, 9)) + ";",
       failed + "the GIF data cannot be decoded: its first image has no pixels."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Refusal(c.Bytes, "case.gif"), c.Message);
  }
}

// The file found: LZW data cut at half, then the block terminator and the trailer. It decoded with
// 1,194 black pixels.
TEST(PictureGif, TheFileWhoseDataStopAtHalfIsRefused)
{
  const std::string bytes = qvtest::PictureFixture("gif_lzw_short.gif");
  ASSERT_EQ(bytes.size(), 849u);
  EXPECT_EQ(Refusal(bytes, "gif_lzw_short.gif"), "Loading bitmap failed (gif_lzw_short.gif): the GIF data is "
                                                 "damaged: its first image's data end before its pixels do.");
}

// Refused by the size the screen or the first image states, before a pixel is decoded: the picture
// is the screen, and every pixel of the image is decoded, shown or not.
TEST(PictureGif, APictureBeyondTheBoundIsRefusedByItsHeader)
{
  const std::vector<QRgb> four = Table(4);
  const TGifImage image = Pattern(0, 0, 7, 5, 4);
  TGifImage huge = image;
  huge.Width = huge.Height = 60000; // its data hold 35 pixels
  const std::string screen = Screen(60000, 60000, four) + Image(image) + ";";
  const std::string tall = Screen(7, 5, four) + ImageHead(huge) + ImageData(image) + ";";
  const auto message = [](const std::string& ABytes) {
    return qvtest::MessageOf<EInflateBoundError>([&] { Decode(ABytes, "big.gif"); });
  };
  EXPECT_EQ(message(screen), Format("Loading bitmap failed (big.gif): picture of 60000 x 60000 pixels refused - it "
                                    "inflates beyond 268435456 bytes, the most for its %d compressed bytes",
                                    int64_t(screen.size())));
  EXPECT_EQ(message(tall), Format("Loading bitmap failed (big.gif): picture of 60000 x 60000 pixels refused - it "
                                  "inflates beyond 268435456 bytes, the most for its %d compressed bytes",
                                  int64_t(tall.size())));
}
