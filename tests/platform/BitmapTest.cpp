// The platform bitmap: memory layout, mapping, copies, flips and the codecs. The suite runs without any
// Qt application object, which is how the texture decoding of packages uses it.
#include "platform/Bitmap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "platform/ZLib.h"

namespace {

// 2x2: red, green / blue, half-transparent white.
TBitmap* MakeSample(TBitmap& bitmap)
{
  bitmap.SetSize(2, 2);
  bitmap.SetPixel(0, 0, 0xFFFF0000);
  bitmap.SetPixel(1, 0, 0xFF00FF00);
  bitmap.SetPixel(0, 1, 0xFF0000FF);
  bitmap.SetPixel(1, 1, 0x80FFFFFF);
  return &bitmap;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
  std::ofstream(path, std::ios::binary) << bytes;
}

// Pixel text of an image file as ImageMagick reads it, one "x,y: (r,g,b[,a])" line per pixel.
std::string MagickPixels(const std::string& path)
{
  std::string command = "convert '" + path + "' -depth 8 txt:- 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, pipe))
      if (line[0] != '#')
        out += std::string(line).substr(0, std::string(line).find(')') + 1) + "\n";
    pclose(pipe);
  }
  return out;
}

// A 2x1 GIF (red, blue) written by an independent encoder; Qt has no GIF writer.
const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x01, 0x00, 0xf0, 0x00, 0x00, 0xff, 0x00,
                              0x00, 0x00, 0x00, 0xff, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
                              0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x0a, 0x00, 0x3b};

} // namespace

TEST(Bitmap, SizeAndInitialPixels)
{
  TBitmap bitmap;
  EXPECT_TRUE(bitmap.IsEmpty());
  EXPECT_EQ(bitmap.Width(), 0);
  bitmap.SetSize(3, 2);
  EXPECT_FALSE(bitmap.IsEmpty());
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Height(), 2);
  EXPECT_EQ(bitmap.Pixel(2, 1), 0x00000000u); // transparent black
  bitmap.SetSize(-4, 5);
  EXPECT_TRUE(bitmap.IsEmpty());
  EXPECT_EQ(bitmap.Height(), 0);
  EXPECT_EQ(TBitmap(4, 4).Width(), 4);
}

TEST(Bitmap, MemoryLayoutIsBlueGreenRedAlphaStraight)
{
  TBitmap bitmap(2, 1);
  bitmap.SetPixel(0, 0, 0x80FF4020); // alpha $80, red $FF, green $40, blue $20
  TBitmapData data;
  ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
  EXPECT_EQ(data.Pitch, 8);
  EXPECT_EQ(data.Width, 2);
  const auto* bytes = static_cast<const unsigned char*>(data.GetScanline(0));
  // Straight alpha: the colour bytes are not multiplied by the alpha.
  EXPECT_EQ(bytes[0], 0x20);
  EXPECT_EQ(bytes[1], 0x40);
  EXPECT_EQ(bytes[2], 0xFF);
  EXPECT_EQ(bytes[3], 0x80);
  bitmap.Unmap(data);
  EXPECT_EQ(data.Data, nullptr);
}

TEST(Bitmap, MapRules)
{
  TBitmap empty;
  TBitmapData data;
  EXPECT_FALSE(empty.Map(TMapAccess::ReadWrite, data));

  TBitmap bitmap(2, 2);
  int changes = 0;
  bitmap.OnChange = [&](TBitmap&) { ++changes; };
  ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
  TBitmapData second;
  EXPECT_FALSE(bitmap.Map(TMapAccess::Read, second)) << "a mapped bitmap cannot be mapped again";
  bitmap.Unmap(data);
  EXPECT_EQ(changes, 0) << "reading changes nothing";

  ASSERT_TRUE(bitmap.Map(TMapAccess::ReadWrite, data));
  data.SetPixel(1, 1, 0xFF123456);
  bitmap.Unmap(data);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(bitmap.Pixel(1, 1), 0xFF123456u);
}

TEST(Bitmap, AssignCopiesAndStaysIndependent)
{
  TBitmap source;
  MakeSample(source);
  source.SetBitmapScale(2.0f);
  TBitmap copy;
  copy.Assign(&source);
  EXPECT_EQ(copy.Width(), 2);
  EXPECT_EQ(copy.BitmapScale(), 2.0f);
  EXPECT_EQ(copy.Pixel(1, 1), 0x80FFFFFFu);

  // Writing through a mapping of the copy must not reach the source's pixels.
  TBitmapData data;
  ASSERT_TRUE(copy.Map(TMapAccess::Write, data));
  data.SetPixel(0, 0, 0xFF000000);
  copy.Unmap(data);
  EXPECT_EQ(source.Pixel(0, 0), 0xFFFF0000u);

  copy.Assign(nullptr);
  EXPECT_TRUE(copy.IsEmpty());
}

TEST(Bitmap, ClearAndFlips)
{
  TBitmap bitmap;
  MakeSample(bitmap);
  bitmap.FlipVertical();
  EXPECT_EQ(bitmap.Pixel(0, 0), 0xFF0000FFu);
  EXPECT_EQ(bitmap.Pixel(1, 0), 0x80FFFFFFu);
  EXPECT_EQ(bitmap.Pixel(0, 1), 0xFFFF0000u);
  bitmap.FlipHorizontal();
  EXPECT_EQ(bitmap.Pixel(0, 0), 0x80FFFFFFu);
  EXPECT_EQ(bitmap.Pixel(1, 0), 0xFF0000FFu);
  EXPECT_EQ(bitmap.Pixel(1, 1), 0xFFFF0000u);
  bitmap.Clear(0x40102030);
  EXPECT_EQ(bitmap.Pixel(1, 1), 0x40102030u);
  EXPECT_THROW(bitmap.Pixel(2, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(bitmap.SetPixel(0, -1, 0), EArgumentOutOfRangeException);
}

TEST(Bitmap, ResizeScalesThePicture)
{
  TBitmap bitmap(4, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      bitmap.SetPixel(x, y, x < 2 ? 0xFFFF0000u : 0xFF0000FFu);
  int changes = 0;
  bitmap.OnChange = [&](TBitmap&) { ++changes; };
  bitmap.Resize(8, 8);
  EXPECT_EQ(bitmap.Width(), 8);
  EXPECT_EQ(bitmap.Height(), 8);
  EXPECT_EQ(bitmap.Image().format(), QImage::Format_ARGB32);
  EXPECT_EQ(bitmap.Pixel(0, 0), 0xFFFF0000u); // the left half stays red, the right half blue
  EXPECT_EQ(bitmap.Pixel(7, 7), 0xFF0000FFu);
  bitmap.Resize(8, 8); // the same size: no change
  EXPECT_EQ(changes, 1);
  bitmap.Resize(0, 5);
  EXPECT_TRUE(bitmap.IsEmpty());
  bitmap.Resize(3, 2); // an empty bitmap only takes the size
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Pixel(1, 1), 0u);
}

TEST(Bitmap, PixelFormatOrdinalIsKept)
{
  TBitmap bitmap(1, 1);
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::BGRA);
  bitmap.SetPixelFormat(static_cast<TPixelFormat>(34)); // beyond the platform's own formats
  EXPECT_EQ(static_cast<int>(bitmap.PixelFormat()), 34);
}

// Every codec the platform writes, read back; lossless ones exactly, JPEG approximately.
TEST(Bitmap, CodecRoundTrips)
{
  struct Case {
    const char* extension;
    bool keepsAlpha;
    bool exact;
  };
  const Case cases[] = {{".png", true, true}, {".bmp", false, true}, {".tif", false, true}, {".JPG", false, false}};
  TBitmap source(16, 16);
  source.Clear(0xFF336699);
  source.SetPixel(0, 0, 0x80FF0000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::vector<std::uint8_t> bytes = source.SaveToBytes(c.extension);
    TBitmap back;
    back.LoadFromBytes(bytes.data(), bytes.size());
    ASSERT_EQ(back.Width(), 16);
    ASSERT_EQ(back.Height(), 16);
    const TAlphaColor p = back.Pixel(15, 15);
    if (c.exact) {
      EXPECT_EQ(p, 0xFF336699u);
    } else {
      EXPECT_NEAR(int((p >> 16) & 0xFF), 0x33, 6);
      EXPECT_NEAR(int(p & 0xFF), 0x99, 6);
    }
    if (c.keepsAlpha) {
      EXPECT_EQ(back.Pixel(0, 0), 0x80FF0000u);
    }
  }
}

TEST(Bitmap, LoadsByContentNotByName)
{
  qvtest::TempDir dir;
  TBitmap source(3, 1);
  source.SetPixel(2, 0, 0xFF00FF00);
  const std::vector<std::uint8_t> png = source.SaveToBytes(".png");
  // Packages hold PNG bytes under the imported file's name, such as wood.jpg.
  const std::string path = dir.file("wood.jpg");
  WriteFile(path, std::string(png.begin(), png.end()));
  TBitmap back;
  back.LoadFromFile(path);
  EXPECT_EQ(back.Pixel(2, 0), 0xFF00FF00u);

  TBitmap gif;
  gif.LoadFromBytes(kGif, sizeof kGif);
  ASSERT_EQ(gif.Width(), 2);
  EXPECT_EQ(gif.Pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(gif.Pixel(1, 0), 0xFF0000FFu);
}

TEST(Bitmap, TiffWithAlphaReadsAsStraightAlpha)
{
  // Qt hands TIFF pictures over premultiplied; the bitmap must store them straight.
  QImage image(1, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, 0x80FF0000u);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(QImageWriter(&buffer, "tiff").write(image));
  TBitmap bitmap;
  bitmap.LoadFromBytes(bytes.constData(), std::size_t(bytes.size()));
  const TAlphaColor p = bitmap.Pixel(0, 0);
  EXPECT_EQ(p >> 24, 0x80u);
  EXPECT_EQ((p >> 16) & 0xFF, 0xFFu);
  EXPECT_EQ(p & 0xFFFF, 0u);
}

TEST(Bitmap, RejectsWhatIsNoPlatformPicture)
{
  TBitmap bitmap;
  MakeSample(bitmap);
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  // An uncompressed 1x1 TGA: Qt could read it, but TGA belongs to the framework's own formats.
  const std::string tga("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x20\x28\1\2\3\4", 22);
  // Without a name the message names none.
  const std::string none = "Loading bitmap failed: the bytes are not a BMP, GIF, JPEG, PNG or TIFF picture.";
  const Case cases[] = {
      {"empty", "", "Loading bitmap failed: it is empty."},
      {"text", "hello, not a picture", none},
      {"tga", tga, none},
      {"cut png", "\x89PNG\r\n\x1a\n",
       "Loading bitmap failed: the PNG data is truncated: it ends after 8 bytes, where another chunk should begin."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      bitmap.LoadFromBytes(c.bytes.data(), c.bytes.size());
      ADD_FAILURE() << "no exception";
    } catch (const EBitmapLoadingFailed& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(bitmap.Width(), 2) << "a failed load leaves the bitmap as it was";
    EXPECT_EQ(bitmap.Pixel(1, 1), 0x80FFFFFFu);
  }

  qvtest::TempDir dir;
  WriteFile(dir.file("x.png"), "garbage");
  try {
    bitmap.LoadFromFile(dir.file("x.png"));
    ADD_FAILURE() << "no exception";
  } catch (const EBitmapLoadingFailed& e) {
    EXPECT_EQ(e.Message(), "Loading bitmap failed (" + dir.file("x.png") + "): the bytes are not a PNG picture.");
  }
  EXPECT_THROW(bitmap.LoadFromFile(dir.file("missing.png")), EFOpenError);
}

// A picture file larger than any picture may be is refused by its size, naming it, before a byte of
// it is read: a sparse file of 2 GiB stands in for one on the disk, and the refusal takes no time.
TEST(Bitmap, AFileLargerThanAnyPictureIsRefusedBeforeItIsRead)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("huge.png");
  WriteFile(path, "\x89PNG\r\n\x1a\n");
  std::filesystem::resize_file(path, MaxPictureFileSize + 1);
  const std::string message =
      "Loading bitmap failed (" + path + "): its 2147483648 bytes are more than a picture may have.";
  TBitmap bitmap;
  EXPECT_EQ(qvtest::MessageOf<EBitmapLoadingFailed>([&] { bitmap.LoadFromFile(path); }), message);
  TFileStream stream(path, fmOpenRead);
  EXPECT_EQ(qvtest::MessageOf<EBitmapLoadingFailed>([&] { bitmap.LoadFromStream(stream); }), message);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(qvtest::MessageOf<EBitmapLoadingFailed>([] { RefuseOversizedEncoding(MaxPictureFileSize, "x"); }), "");
  EXPECT_TRUE(bitmap.IsEmpty());
}

TEST(Bitmap, SavingErrors)
{
  TBitmap bitmap(1, 1);
  EXPECT_THROW(bitmap.SaveToBytes(".gif"), EBitmapSavingFailed); // the platform reads GIF only
  EXPECT_THROW(bitmap.SaveToBytes(".dds"), EBitmapSavingFailed);
  EXPECT_THROW(TBitmap().SaveToBytes(".png"), EBitmapSavingFailed);
  EXPECT_THROW(bitmap.SaveToFile("/nonexistent-folder/x.png"), EFCreateError);
  // A failure to encode names the file it was for.
  EXPECT_EQ(qvtest::MessageOf<EBitmapSavingFailed>([&] { bitmap.SaveToFile("/nonexistent-folder/x.dds"); }),
            "Saving bitmap failed (/nonexistent-folder/x.dds): no encoder for \".dds\".");
}

// Reading and writing PNG have one limit on a side, PNG's own: a picture two million pixels wide,
// which libpng's writer refused by default ("Invalid IHDR data", its reason dropped) after its reader
// had read it, goes both ways.
TEST(Bitmap, APngReadCanBeWrittenAgainWhateverItsSides)
{
  TBitmap wide(2000000, 1);
  wide.Clear(0xFF336699u);
  wide.SetPixel(1999999, 0, 0x80FF0000u);
  TBitmap read;
  const std::vector<std::uint8_t> bytes = wide.SaveToBytes(".png");
  read.LoadFromBytes(bytes.data(), bytes.size(), "wide.png");
  ASSERT_EQ(read.Width(), 2000000);
  EXPECT_EQ(read.Pixel(0, 0), 0xFF336699u);
  EXPECT_EQ(read.Pixel(1999999, 0), 0x80FF0000u);
  EXPECT_EQ(read.SaveToBytes(".png"), bytes);
}

TEST(Bitmap, SavedFilesReadByAnIndependentDecoder)
{
  qvtest::TempDir dir;
  TBitmap bitmap(2, 1);
  bitmap.SetPixel(0, 0, 0x80FF0000);
  bitmap.SetPixel(1, 0, 0xFF0000FF);
  bitmap.SaveToFile(dir.file("a.png"));
  EXPECT_EQ(MagickPixels(dir.file("a.png")), "0,0: (255,0,0,128)\n1,0: (0,0,255,255)\n");
  bitmap.Clear(0xFF102030);
  bitmap.SaveToFile(dir.file("b.TIFF"));
  EXPECT_EQ(MagickPixels(dir.file("b.TIFF")), "0,0: (16,32,48,255)\n1,0: (16,32,48,255)\n");
}

TEST(Bitmap, Streams)
{
  TBitmap source(2, 1);
  source.SetPixel(1, 0, 0xFFABCDEF);
  TMemoryStream stream;
  stream.WriteBuffer("head", 4);
  source.SaveToStream(stream);
  const std::int64_t end = stream.Position();
  // PNG signature right after the bytes already in the stream.
  stream.SetPosition(4);
  unsigned char signature[4];
  stream.ReadBuffer(signature, 4);
  EXPECT_EQ(std::memcmp(signature, "\x89PNG", 4), 0);

  stream.SetPosition(4);
  TBitmap back;
  back.LoadFromStream(stream);
  EXPECT_EQ(back.Pixel(1, 0), 0xFFABCDEFu);
  EXPECT_EQ(stream.Position(), end);

  TMemoryStream empty;
  EXPECT_EQ(qvtest::MessageOf<EBitmapLoadingFailed>([&] { back.LoadFromStream(empty); }),
            "Loading bitmap failed: it is empty.");
  EXPECT_EQ(back.Width(), 2);
}

TEST(Bitmap, LargeTexturesDecode)
{
  // 6000 x 6000 x 4 bytes lie above Qt's default decoding cap of 128 MiB.
  TBitmap big(6000, 6000);
  big.Clear(0xFF204060);
  const std::vector<std::uint8_t> png = big.SaveToBytes(".png");
  TBitmap back;
  back.LoadFromBytes(png.data(), png.size());
  EXPECT_EQ(back.Width(), 6000);
  EXPECT_EQ(back.Pixel(5999, 5999), 0xFF204060u);
}

TEST(Bitmap, ExtensionsOfTheCodecs)
{
  for (const char* e : {".bmp", ".GIF", ".jpg", ".jpeg", ".png", ".tif", ".Tiff"})
    EXPECT_TRUE(IsBitmapFileExtension(e)) << e;
  for (const char* e : {".tga", ".dds", "png", ""})
    EXPECT_FALSE(IsBitmapFileExtension(e)) << e;
}

namespace {

void PutChunk(std::string& APng, const char* AType, const TBytes& AData)
{
  auto put32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i)
      APng += static_cast<char>(v >> (8 * i));
  };
  put32(static_cast<uint32_t>(AData.size()));
  std::string body(AType, 4);
  body.append(AData.begin(), AData.end());
  APng += body;
  put32(Crc32(0, body.data(), body.size()));
}

// The signature and the header chunk of a PNG of that size, bits a channel and colour type (not
// interlaced).
std::string PngStart(uint32_t AWidth, uint32_t AHeight, uint8_t ADepth, uint8_t AColourType)
{
  std::string png = "\x89PNG\r\n\x1a\n";
  TBytes header;
  for (uint32_t v : {AWidth, AHeight})
    for (int i = 3; i >= 0; --i)
      header.push_back(static_cast<uint8_t>(v >> (8 * i)));
  header.insert(header.end(), {ADepth, AColourType, 0, 0, 0});
  PutChunk(png, "IHDR", header);
  return png;
}

// A PNG of one bit a pixel, all black: some 40 KB for 16384 x 16384 pixels, which the bitmap
// would hold in 1 GiB.
std::string FlatPng(uint32_t AWidth, uint32_t AHeight)
{
  std::string png = PngStart(AWidth, AHeight, 1, 0); // one bit a pixel, grey
  const size_t row = 1 + (AWidth + 7) / 8;
  TBytesStream deflated;
  {
    TZCompressionStream z(deflated, zcMax, ZWindowZLib);
    const TBytes rows(row * 64, 0);
    for (uint32_t y = 0; y < AHeight; y += 64)
      z.WriteBuffer(rows.data(), static_cast<int64_t>(row * std::min<uint32_t>(64, AHeight - y)));
    z.Finish();
  }
  PutChunk(png, "IDAT", deflated.Bytes());
  PutChunk(png, "IEND", {});
  return png;
}

} // namespace

// A picture that would take far more than the bytes it came in is refused by the size its header
// gives, before it is decoded: 100 times its encoded size, at least 256 MiB, at most 1 GiB.
TEST(Bitmap, APictureFarLargerThanItsBytesIsRefusedBeforeItIsDecoded)
{
  const std::string bomb = FlatPng(16384, 16384);
  ASSERT_LT(bomb.size(), 100u << 10);
  TBitmap bitmap;
  EXPECT_EQ(qvtest::MessageOf<EInflateBoundError>([&] { bitmap.LoadFromBytes(bomb.data(), bomb.size()); }),
            Format("Loading bitmap failed: picture of 16384 x 16384 pixels refused - it inflates beyond 268435456 "
                   "bytes, the most for its %d compressed bytes",
                   static_cast<int64_t>(bomb.size())));
  EXPECT_EQ(bitmap.Width(), 0);
  // One within the floor loads.
  const std::string small = FlatPng(4096, 4096);
  bitmap.LoadFromBytes(small.data(), small.size());
  EXPECT_EQ(bitmap.Width(), 4096);
  EXPECT_EQ(bitmap.Pixel(4095, 4095), 0xFF000000u);
}

namespace {

// A 64 x 64 picture of noise (so that no codec makes it small) in one of Qt's writers' formats.
std::string NoisePicture(const char* AFormat, QImage::Format APixels = QImage::Format_ARGB32)
{
  QImage image(64, 64, QImage::Format_ARGB32);
  uint32_t state = 12345;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      state = state * 1664525u + 1013904223u;
      image.setPixel(x, y, state | 0xFF000000u);
    }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(QImageWriter(&buffer, AFormat).write(image.convertToFormat(APixels))) << AFormat;
  return bytes.toStdString();
}

std::string RandomBytes(size_t ACount, uint32_t ASeed)
{
  std::string bytes(ACount, '\0');
  for (char& c : bytes) {
    ASeed = ASeed * 1664525u + 1013904223u;
    c = char(ASeed >> 24);
  }
  return bytes;
}

} // namespace

// A PNG whose header states a picture of AWidth x AHeight, with a few bytes of pixel data: a few
// hundred bytes in all.
std::string PngHeaderOnly(uint32_t AWidth, uint32_t AHeight)
{
  std::string png = PngStart(AWidth, AHeight, 8, 6); // 8 bits a channel, RGBA
  PutChunk(png, "IDAT", TBytes(200, 0));
  PutChunk(png, "IEND", {});
  return png;
}

// Every failure names the picture and says what is wrong with it; the picture libraries print
// nothing, neither to the terminal nor to the debug log.
TEST(Bitmap, DamagedPicturesNameTheFileAndWhatIsWrong)
{
  const std::string png = NoisePicture("png"), jpg = NoisePicture("jpeg"), bmp = NoisePicture("bmp");
  const std::string tif = NoisePicture("tiff"), gif(reinterpret_cast<const char*>(kGif), sizeof kGif);
  std::string badCrc = png;
  badCrc[30] ^= 0x55; // in the header chunk's check sum
  const std::string huge = PngHeaderOnly(65536, 65536);
  ASSERT_LT(huge.size(), 300u);
  struct Case {
    std::string Name, Bytes, Message;
    bool Bound = false;
  };
  const auto failed = [](const std::string& AName) { return "Loading bitmap failed (" + AName + "): "; };
  const Case cases[] = {
      {"wood.png", png.substr(0, png.size() / 2),
       failed("wood.png") + Format("the PNG data is truncated: it ends after %d bytes, inside its IDAT chunk.",
                                   int64_t(png.size() / 2))},
      {"noise.png", RandomBytes(300, 1), failed("noise.png") + "the bytes are not a PNG picture."},
      {"noise.jpg", RandomBytes(300, 2), failed("noise.jpg") + "the bytes are not a JPEG picture."},
      {"noise.bmp", RandomBytes(300, 3), failed("noise.bmp") + "the bytes are not a BMP picture."},
      {"noise.webp", RandomBytes(300, 4), failed("noise.webp") + "the bytes are not a BMP, GIF, JPEG, PNG or TIFF picture."},
      {"TEXTURE/{1}/empty.png", "", failed("TEXTURE/{1}/empty.png") + "it is empty."},
      {"sum.png", badCrc, failed("sum.png") + "the PNG data cannot be decoded: IHDR: CRC error."},
      {"huge.png", huge,
       failed("huge.png") + Format("picture of 65536 x 65536 pixels refused - it inflates beyond 268435456 bytes, the "
                                   "most for its %d compressed bytes",
                                   int64_t(huge.size())),
       true},
      {"wood.jpg", jpg.substr(0, jpg.size() / 2),
       failed("wood.jpg") + Format("the JPEG data is truncated: it ends after %d bytes, before the picture does.",
                                   int64_t(jpg.size() / 2))},
      {"head.jpg", jpg.substr(0, 20),
       failed("head.jpg") + "the JPEG data is truncated: it ends after 20 bytes, before the picture does."},
      {"markers.jpg", "\xFF\xD8\xFF\xD9",
       failed("markers.jpg") + "the JPEG data cannot be decoded: JPEG datastream contains no image."},
      {"wood.bmp", bmp.substr(0, 6000),
       failed("wood.bmp") + "the BMP data is truncated: it ends after 6000 bytes, before its rows do (64 x 64 pixels "
                            "in 12288 bytes from byte 54)."},
      {"leaf.gif", gif.substr(0, gif.size() - 3),
       failed("leaf.gif") + "the GIF data is truncated: it ends after 40 bytes, before its first image is complete."},
  };
  TLogCapture log;
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap bitmap(1, 1);
    try {
      bitmap.LoadFromBytes(c.Bytes.data(), c.Bytes.size(), c.Name);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_EQ(dynamic_cast<const EInflateBoundError*>(&e) != nullptr, c.Bound);
      EXPECT_EQ(dynamic_cast<const EBitmapLoadingFailed*>(&e) != nullptr, !c.Bound);
    }
    EXPECT_EQ(bitmap.Width(), 1) << "a failed load leaves the bitmap as it was";
  }
  // libtiff's own words follow the fixed text: here of a compression scheme it does not know.
  std::string unknownScheme = tif;
  const std::string plain("\x03\x01\x03\x00\x01\x00\x00\x00\x01\x00", 10); // compression: none
  const size_t scheme = unknownScheme.find(plain);
  ASSERT_NE(scheme, std::string::npos);
  unknownScheme[scheme + 8] = '\x77';
  unknownScheme[scheme + 9] = '\x77';
  TMemoryStream damaged;
  damaged.WriteBuffer(unknownScheme.data(), int64_t(unknownScheme.size()));
  damaged.SetPosition(0);
  const std::string message =
      qvtest::MessageOf<EBitmapLoadingFailed>([&] { TBitmap().LoadFromStream(damaged, "bark.tif"); });
  EXPECT_EQ(message.rfind(failed("bark.tif") + "the TIFF data cannot be decoded: ", 0), 0u) << message;
  EXPECT_GT(message.size(), failed("bark.tif").size() + 40) << message;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(log.Lines(), std::vector<std::string>());
}

// A picture that decodes in spite of what its library says loads; the words go to the debug log.
TEST(Bitmap, WarningsOfAPictureThatDecodesGoToTheDebugLog)
{
  // Two bytes between the start marker and the next one.
  std::string jpg = NoisePicture("jpeg");
  ASSERT_EQ(jpg.substr(0, 3), "\xFF\xD8\xFF");
  jpg.insert(2, std::string(2, '\0'));
  TLogCapture log;
  testing::internal::CaptureStderr();
  TBitmap bitmap;
  bitmap.LoadFromBytes(jpg.data(), jpg.size(), "odd.jpg");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(bitmap.Width(), 64);
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"<WARNING> picture odd.jpg: Corrupt JPEG data: 2 extraneous bytes before marker 0xe0"});
  // A file that lacks no more than its end marker decodes whole, without a word.
  log.Clear();
  const std::string whole = NoisePicture("jpeg");
  bitmap.LoadFromBytes(whole.data(), whole.size() - 2, "short.jpg");
  EXPECT_EQ(log.Lines(), std::vector<std::string>());
}

// PNG pictures are decoded by libpng directly: every kind of them gives the pixels Qt's reader gives.
TEST(Bitmap, EveryKindOfPngDecodesAsQtDecodesIt)
{
  QImage source(37, 23, QImage::Format_ARGB32);
  uint32_t state = 99;
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) {
      state = state * 1664525u + 1013904223u;
      // Alpha in steps, so that a palette of the picture stays small enough to keep it.
      source.setPixel(x, y, (state & 0x00FFFFFFu) | (uint32_t((x % 4) * 85) << 24));
    }
  struct Case {
    const char* Name;
    QImage Image;
  };
  const Case cases[] = {
      {"RGBA", source},
      {"RGB", source.convertToFormat(QImage::Format_RGB32)},
      {"palette with alpha", source.convertToFormat(QImage::Format_Indexed8)},
      {"grey", source.convertToFormat(QImage::Format_Grayscale8)},
      {"grey, 16 bits", source.convertToFormat(QImage::Format_Grayscale16)},
      {"RGBA, 16 bits", source.convertToFormat(QImage::Format_RGBA64)},
      {"one bit", source.convertToFormat(QImage::Format_Mono)},
  };
  qvtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&buffer, "png").write(c.Image));
    // The same picture interlaced, as ImageMagick writes it.
    const std::string plain = dir.file("plain.png"), interlaced = dir.file("interlaced.png");
    WriteFile(plain, bytes.toStdString());
    ASSERT_EQ(std::system(("convert '" + plain + "' -interlace PNG 'PNG00:" + interlaced + "' 2>/dev/null").c_str()), 0);
    for (const std::string& path : {plain, interlaced}) {
      QImage expected;
      ASSERT_TRUE(expected.load(QString::fromStdString(path), "png"));
      expected = expected.convertToFormat(QImage::Format_ARGB32);
      TBitmap bitmap;
      bitmap.LoadFromFile(path);
      ASSERT_EQ(bitmap.Width(), expected.width());
      ASSERT_EQ(bitmap.Height(), expected.height());
      int differing = 0;
      for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
          differing += bitmap.Pixel(x, y) != expected.pixel(x, y);
      EXPECT_EQ(differing, 0) << path;
    }
  }
}
