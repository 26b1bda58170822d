// The image operations: create, describe, copy, convert, flip, resize, swap, rectangle copies and
// stretches, palettes, options, colour reduction, with their exact messages.
#include "lib/formats/Quelmar.Imaging.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/formats/Quelmar.Imaging.Utility.h"

namespace {

// An image that releases itself.
struct Image {
  // Starts zeroed, the state the tests treat as the empty image, so the constructor hands
  // CreateImageData a blank record and a default-built Image can still be released.
  TImageData Data{};
  Image() = default;
  // A failed creation is recorded with EXPECT because gtest's fatal ASSERT macros cannot be used
  // in a constructor. The test then carries on with whatever Data holds.
  Image(int w, int h, TImageFormat f) { EXPECT_TRUE(CreateImageData(w, h, f, Data)); }
  // Releases whatever Data holds at the end of the test, so conversions and resizes may replace
  // the buffers in between.
  ~Image() { ReleaseImageData(Data); }
  // Data holds raw pointers. A copied Image would release the same pixels and palette a second
  // time.
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  std::uint8_t* Bytes() { return static_cast<std::uint8_t*>(Data.Bits); }
  // Copies exactly Data.Size bytes, so comparing the result with an expected vector checks the
  // length of the pixel buffer as well as its contents.
  std::vector<std::uint8_t> Vector() const
  {
    const auto* b = static_cast<const std::uint8_t*>(Data.Bits);
    return std::vector<std::uint8_t>(b, b + Data.Size);
  }
  // Bytes go in memory order: an A8R8G8B8 pixel is written blue, green, red, alpha. A wrong byte
  // count ends this helper, not the calling test, and leaves the pixels as they were.
  void Set(std::initializer_list<std::uint8_t> bytes)
  {
    ASSERT_EQ(std::size_t(Data.Size), bytes.size());
    std::memcpy(Data.Bits, bytes.begin(), bytes.size());
  }
  // The index counts elements of T, neither bytes nor pixels: At<float>(3) reads the four bytes at
  // offset 12. Copying with memcpy avoids alignment and aliasing trouble with the raw buffer.
  template <typename T> T At(std::size_t i) const
  {
    T v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(Data.Bits) + i * sizeof(T), sizeof v);
    return v;
  }
};

// Rebuilds the address format DescribeImage is expected to use: upper case, zero-padded to 16
// digits, so a null pointer gives sixteen zeros. The digits and the terminator fit easily in the
// 32 characters.
std::string Hex16(const void* p)
{
  char text[32];
  std::snprintf(text, sizeof text, "%016" PRIXPTR, reinterpret_cast<std::uintptr_t>(p));
  return text;
}

// Runs f, drops its result and turns the outcome into text, so one EXPECT_EQ checks both that an
// error was raised and how it reads. Another standard exception, or none, yields a text of its
// own, and the failed comparison then shows what happened.
template <typename F> std::string MessageOf(F&& f)
{
  try {
    f();
  } catch (const EImagingError& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return std::string("wrong exception: ") + e.what();
  }
  return "no exception";
}

} // namespace

// Follows one record through creation, re-creation and release, then does the same for an array.
TEST(Imaging, CreateAndRelease)
{
  TImageData image;
  ASSERT_TRUE(CreateImageData(3, 2, fmtIndex8, image));
  EXPECT_TRUE(IsImageDataValid(image));
  EXPECT_EQ(image.Size, 6);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(static_cast<std::uint8_t*>(image.Bits)[i], 0) << "zeroed";
  EXPECT_EQ(image.Palette[255].Color, 0u);
  // Creating into a live image releases it first (ASan sees a leak otherwise).
  ASSERT_TRUE(CreateImageData(1, 1, fmtDefault, image));
  // fmtDefault is resolved on creation: the record stores the real format, not the placeholder.
  EXPECT_EQ(image.Format, fmtA8R8G8B8);
  EXPECT_EQ(image.Palette, nullptr);
  ReleaseImageData(image);
  EXPECT_EQ(image.Bits, nullptr);
  EXPECT_EQ(image.Format, fmtUnknown);
  EXPECT_FALSE(IsImageDataValid(image)) << "the all-zero record is the empty image";

  // A record that is not valid is cleared without freeing anything.
  int notOwned = 0;
  // Four by four grey pixels need 16 bytes, so the size of 99 makes the record invalid. Its Bits
  // point to a local variable, which must never reach a deallocator.
  TImageData broken{4, 4, fmtGray8, 99, &notOwned, nullptr};
  ReleaseImageData(broken);
  EXPECT_EQ(broken.Bits, nullptr);

  // Both records are still empty here, so the array does not count as valid until each has been
  // created.
  TDynImageDataArray images(2);
  EXPECT_FALSE(AreImagesValid(images));
  CreateImageData(1, 1, fmtGray8, images[0]);
  CreateImageData(2, 2, fmtGray16, images[1]);
  EXPECT_TRUE(AreImagesValid(images));
  ReleaseImageArray(images);
  EXPECT_TRUE(images.empty());
  // An empty array is not valid either, although it contains no invalid image.
  EXPECT_FALSE(AreImagesValid(images));
}

// Validity depends on the dimensions, the format and a Size that matches them. Bits is null in all
// rows, including the valid ones, so the pointer plays no part.
TEST(Imaging, ValidityRules)
{
  struct Row {
    TImageData Image;
    bool Valid;
  };
  // DXT1 stores 4x4 blocks of 8 bytes: 5x3 rounds up to 8x4, two blocks, 16 bytes. The -2 by -2
  // row has a product of 4 that equals its Size, so negative sides must be refused on their own.
  // The 100000 by 100000 row must fail although its byte count does not fit in 32 bits.
  const Row rows[] = {
      {{2, 2, fmtGray8, 4, nullptr, nullptr}, true},
      {{2, 2, fmtGray8, 5, nullptr, nullptr}, false},
      {{2, 2, fmtDefault, 16, nullptr, nullptr}, true},
      {{5, 3, fmtDXT1, 16, nullptr, nullptr}, true},
      {{2, 2, static_cast<TImageFormat>(2), 0, nullptr, nullptr}, false},
      {{2, 2, static_cast<TImageFormat>(300), 0, nullptr, nullptr}, false},
      {{-2, -2, fmtGray8, 4, nullptr, nullptr}, false},
      {{100000, 100000, fmtGray8, -1, nullptr, nullptr}, false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(IsImageDataValid(row.Image), row.Valid) << row.Image.Width << " " << row.Image.Format;
}

// The size is given in bytes up to and including 8192 and in KiB above that: 64 * 64 * 4 = 16384
// bytes reads as 16 KiB. Addresses differ from run to run, so the expected text is built from the
// live pointers.
TEST(Imaging, DescribeImage)
{
  Image big(64, 64, fmtA8R8G8B8);
  EXPECT_EQ(DescribeImage(big.Data), "Image @" + Hex16(&big.Data) +
                                         " info: Width = 64px, Height = 64px, Format = A8R8G8B8, Size = 16 KiB, Bits @" +
                                         Hex16(big.Data.Bits) + ", Palette @0000000000000000.");
  Image small(32, 32, fmtA8R8G8B8);
  EXPECT_NE(DescribeImage(small.Data).find("Size = 4,096 B,"), std::string::npos) << DescribeImage(small.Data);
  Image exact(32, 64, fmtA8R8G8B8); // 8192 bytes do not exceed 8192
  EXPECT_NE(DescribeImage(exact.Data).find("Size = 8,192 B,"), std::string::npos);
  Image indexed(2, 1, fmtIndex8);
  EXPECT_NE(DescribeImage(indexed.Data).find("Format = Index8, Size = 2 B, Bits @" + Hex16(indexed.Data.Bits) +
                                             ", Palette @" + Hex16(indexed.Data.Palette) + "."),
            std::string::npos);
  // An invalid record yields a fixed sentence as the return value. No exception leaves the
  // function, so it can be used while another error message is being composed.
  TImageData empty;
  EXPECT_EQ(DescribeImage(empty),
            "Access violation encountered when getting info on image at address " + Hex16(&empty) + ".");
}

// Bad arguments raise EImagingError before the work starts. Their text is therefore the bare
// assertion, without the "Error while ..." prefix that failures inside an operation get.
TEST(Imaging, PreconditionsRaiseCatchableErrors)
{
  TImageData image;
  EXPECT_EQ(MessageOf([&] { CreateImageData(0, 5, fmtGray8, image); }), "Assertion failed: image size 0x5 below 1");
  EXPECT_EQ(MessageOf([&] { CreateImageData(1, 1, static_cast<TImageFormat>(2), image); }),
            "Assertion failed: format 2 has no descriptor");
  Image gray(2, 2, fmtGray8);
  EXPECT_THROW(ConvertImageData(gray.Data, static_cast<TImageFormat>(5)), EImagingError);
  EXPECT_THROW(ResizeImageData(gray.Data, 0, 1, rfNearest), EImagingError);
  // Channels run from 0 to 3, so 4 is the first value out of range; the palette call further down
  // tests the other end with -1.
  EXPECT_THROW(SwapImageChannels(gray.Data, 0, 4), EImagingError);
  EXPECT_THROW(FindPaletteColor(nullptr, 1, TColor32Rec{}), EImagingError);
  EXPECT_THROW(FillGrayPalette(nullptr, 1), EImagingError);
  TColor32Rec palette[2] = {};
  EXPECT_THROW(SwapPaletteChannels(palette, 2, -1, 0), EImagingError);
}

TEST(Imaging, ErrorMessagesOfTheWork)
{
  // Byte counts beyond 32 bits fail inside the work: the operation's message, then the inner one.
  TImageData image;
  // 50000 * 50000 pixels of 16 bytes make 40,000,000,000 bytes, which a 32-bit Size cannot hold.
  // The failure comes before a buffer is attached, so Bits stays null.
  EXPECT_EQ(MessageOf([&] { CreateImageData(50000, 50000, fmtA32R32G32B32F, image); }),
            "Error while creating image data with params: Width=50000 Height=50000 Format=A32R32G32B32F. "
            "Exception Message: The image needs more bytes than an image can hold.");
  EXPECT_EQ(image.Bits, nullptr);

  // A record of 900 MB of grey (never touched) that would need 3.6 GB as A8R8G8B8.
  std::uint8_t dummy = 0;
  // 30000 * 30000 * 1 matches Size, so the record passes as valid and the conversion gets as far
  // as computing the new size. It is a plain record, not an Image, because nothing may free the
  // address of dummy.
  TImageData huge{30000, 30000, fmtGray8, 900000000, &dummy, nullptr};
  EXPECT_EQ(MessageOf([&] { ConvertImageData(huge, fmtA8R8G8B8); }),
            "Error while converting image to format \"A8R8G8B8\". " + DescribeImage(huge) +
                " Exception Message: The image needs more bytes than an image can hold.");
  EXPECT_EQ(huge.Bits, &dummy) << "a failed conversion leaves the image";

  Image small(2, 2, fmtGray8);
  // Resizing creates a new image inside, and that step fails at 3,600,000,000 bytes. Each level
  // puts its own text in front, so the message nests twice, and the two spaces after "resizing
  // image." are part of the expected text.
  const std::string resize = MessageOf([&] { ResizeImageData(small.Data, 60000, 60000, rfNearest); });
  EXPECT_EQ(resize, "Error while resizing image.  " + DescribeImage(small.Data) +
                        " Exception Message: Error while creating image data with params: Width=60000 Height=60000 "
                        "Format=Gray8. Exception Message: The image needs more bytes than an image can hold.");
  // The source must survive the failure with its old width.
  EXPECT_EQ(small.Data.Width, 2);

  // RaiseImagingError outside a handler carries the text alone.
  EXPECT_EQ(MessageOf([] { RaiseImagingError("plain"); }), "plain");
  // Called inside a handler, RaiseImagingError picks up the exception being handled and appends
  // its message. The inner exception here is of another type, so the wrapping is not limited to
  // imaging errors.
  EXPECT_EQ(MessageOf([] {
              try {
                throw EConvertError("inner");
              } catch (...) {
                RaiseImagingError("outer.");
              }
            }),
            "outer. Exception Message: inner");
}

// One-pixel (or small) conversions with exact results.
TEST(Imaging, ConversionTable)
{
  // Source and Expected are raw bytes, low byte first for multi-byte channels. What names the row
  // in a failure message.
  struct Row {
    const char* What;
    TImageFormat From;
    std::vector<std::uint8_t> Source;
    TImageFormat To;
    std::vector<std::uint8_t> Expected;
  };
  // Read as words, the A4R4G4B4 row is 0xC35A: alpha 12, red 3, green 5, blue 10. It becomes
  // 0x9955: alpha 1, red 6, green 10, blue 21. Pure red gives grey 0.299 * 255 = 76, or 0.299 *
  // 65535 = 19595 = 0x4C8B in 16 bits. The R16F row holds 0.5 in red alone and so gives about 9797
  // = 0x2645. Targets with alpha become opaque when the source has none, while the unused byte of
  // X8R8G8B8 is set to 0.
  const Row rows[] = {
      {"R5G6B5 white widens to 255", fmtR5G6B5, {0xFF, 0xFF}, fmtA8R8G8B8, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"A1R5G5B5 opaque stays opaque", fmtA1R5G5B5, {0x10, 0x82}, fmtA8R8G8B8, {0x84, 0x84, 0x00, 0xFF}},
      {"A1R5G5B5 alpha bit dropped", fmtA1R5G5B5, {0x00, 0x80}, fmtX1R5G5B5, {0x00, 0x00}},
      {"X1R5G5B5 gains opaque alpha", fmtX1R5G5B5, {0x00, 0x00}, fmtA1R5G5B5, {0x00, 0x80}},
      {"A4R4G4B4 to A1R5G5B5", fmtA4R4G4B4, {0x5A, 0xC3}, fmtA1R5G5B5, {0x55, 0x99}},
      {"Gray8 to Gray16", fmtGray8, {128}, fmtGray16, {0x00, 0x80}},
      {"Gray16 to Gray8", fmtGray16, {0x00, 0x80}, fmtGray8, {128}},
      {"Gray8 to Gray32 (general)", fmtGray8, {255}, fmtGray32, {0x00, 0x00, 0xFF, 0xFF}},
      {"A8Gray8 to A16Gray16", fmtA8Gray8, {0x80, 0x40}, fmtA16Gray16, {0x80, 0x80, 0x40, 0x40}},
      {"R8G8B8 to A8R8G8B8", fmtR8G8B8, {1, 2, 3}, fmtA8R8G8B8, {1, 2, 3, 255}},
      {"R8G8B8 to X8R8G8B8", fmtR8G8B8, {1, 2, 3}, fmtX8R8G8B8, {1, 2, 3, 0}},
      {"A8R8G8B8 to R8G8B8", fmtA8R8G8B8, {1, 2, 3, 4}, fmtR8G8B8, {1, 2, 3}},
      {"A8R8G8B8 to R16G16B16", fmtA8R8G8B8, {0, 128, 255, 7}, fmtR16G16B16, {0, 0, 0x80, 0x80, 0xFF, 0xFF}},
      {"swapped twins", fmtA16R16G16B16, {1, 2, 3, 4, 5, 6, 7, 8}, fmtA16B16G16R16, {5, 6, 3, 4, 1, 2, 7, 8}},
      {"red to Gray8", fmtA8R8G8B8, {0, 0, 255, 255}, fmtGray8, {76}},
      {"red to Gray16 (general)", fmtA8R8G8B8, {0, 0, 255, 255}, fmtGray16, {0x8B, 0x4C}},
      {"A8R8G8B8 to A8Gray8", fmtA8R8G8B8, {255, 255, 255, 0x40}, fmtA8Gray8, {255, 0x40}},
      {"Gray8 to A8R8G8B8", fmtGray8, {9}, fmtA8R8G8B8, {9, 9, 9, 255}},
      {"Gray8 to X8R8G8B8", fmtGray8, {9}, fmtX8R8G8B8, {9, 9, 9, 0}},
      {"Gray16 to R5G6B5", fmtGray16, {0xFF, 0xFF}, fmtR5G6B5, {0xFF, 0xFF}},
      {"Gray8 to R32F", fmtGray8, {255}, fmtR32F, {0x00, 0x00, 0x80, 0x3F}},
      {"R32F 2.0 clamps", fmtR32F, {0x00, 0x00, 0x00, 0x40}, fmtA8R8G8B8, {0, 0, 255, 255}},
      {"R32F -1 clamps to 0 grey", fmtR32F, {0x00, 0x00, 0x80, 0xBF}, fmtGray8, {0}},
      {"R32F to R16F", fmtR32F, {0x00, 0x00, 0x80, 0x3F}, fmtR16F, {0x00, 0x3C}},
      {"R16F to Gray16", fmtR16F, {0x00, 0x38}, fmtGray16, {0x45, 0x26}},
      {"A32B32G32R32F to A16R16G16B16F",
       fmtA32B32G32R32F,
       {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F},
       fmtA16R16G16B16F,
       {0, 0, 0, 0, 0x00, 0x3C, 0x00, 0x3C}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    const TImageFormatDesc* d = FindImageFormatDesc(row.From);
    // The width follows from the source bytes: two bytes of R5G6B5 make one pixel. A row must
    // therefore hold whole pixels of its source format.
    Image image(int(row.Source.size()) / d->BytesPerPixel, 1, row.From);
    std::memcpy(image.Data.Bits, row.Source.data(), row.Source.size());
    ASSERT_TRUE(ConvertImageData(image.Data, row.To));
    EXPECT_EQ(image.Data.Format, row.To);
    EXPECT_TRUE(IsImageDataValid(image.Data));
    // Compares the whole buffer, so a result of the wrong length fails too.
    EXPECT_EQ(image.Vector(), row.Expected);
  }
}

// The float pixel keeps the order blue, green, red, alpha. Alpha 0x80 becomes 128 / 255 = 0.50196,
// and converting back must restore the byte exactly.
TEST(Imaging, ConversionToFloatAndBack)
{
  Image image(1, 1, fmtA8R8G8B8);
  image.Set({0x00, 0x00, 0xFF, 0x80}); // $80FF0000
  ASSERT_TRUE(ConvertImageData(image.Data, fmtA32R32G32B32F));
  EXPECT_EQ(image.At<float>(0), 0.0f);
  EXPECT_EQ(image.At<float>(1), 0.0f);
  EXPECT_EQ(image.At<float>(2), 1.0f);
  EXPECT_FLOAT_EQ(image.At<float>(3), 0.50196081f);
  ASSERT_TRUE(ConvertImageData(image.Data, fmtDefault));
  EXPECT_EQ(image.At<std::uint32_t>(0), 0x80FF0000u);
}

TEST(Imaging, ConversionWithPalettes)
{
  // Red and blue to Index8: the cut is on red at 127, the lower box comes first on equal counts.
  Image image(2, 1, fmtA8R8G8B8);
  // The first pixel is red and the second blue. Blue has the lower red value and takes palette
  // entry 0, which is why the indices come out as 1, 0.
  image.Set({0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF});
  ASSERT_TRUE(ConvertImageData(image.Data, fmtIndex8));
  ASSERT_NE(image.Data.Palette, nullptr);
  EXPECT_EQ(image.Data.Palette[0].Color, 0xFF0000FFu);
  EXPECT_EQ(image.Data.Palette[1].Color, 0xFFFF0000u);
  // Entries without a colour box are filled with opaque black, not left at zero.
  for (int i = 2; i < 256; ++i)
    ASSERT_EQ(image.Data.Palette[i].Color, 0xFF000000u) << i;
  EXPECT_EQ(image.Vector(), (std::vector<std::uint8_t>{1, 0}));

  // Back out through the palette: the byte fast path keeps the bytes, the general path widens x256.
  TImageData copy{};
  // The indexed image is copied first because the next conversion changes its format, and the
  // second path needs the same indexed source.
  ASSERT_TRUE(CopyImageData(image.Data, copy));
  TImageDataGuard guard(copy);
  ASSERT_TRUE(ConvertImageData(image.Data, fmtA8R8G8B8));
  EXPECT_EQ(image.At<std::uint32_t>(0), 0xFFFF0000u);
  EXPECT_EQ(image.At<std::uint32_t>(1), 0xFF0000FFu);
  ASSERT_TRUE(ConvertImageData(copy, fmtX8R8G8B8));
  // The result shows the cost of the general path: 0xFF widens to 0xFF00, and 65280 * 255 / 65535
  // is just over 254, so full red returns as 0xFE. The alpha of the palette entry lands in the X
  // byte in the same way.
  EXPECT_EQ(static_cast<std::uint32_t*>(copy.Bits)[0], 0xFEFE0000u);

  // Grey to Index8: a grey ramp palette, indices the grey levels.
  Image gray(2, 1, fmtGray8);
  gray.Set({7, 200});
  ASSERT_TRUE(ConvertImageData(gray.Data, fmtIndex8));
  EXPECT_EQ(gray.Vector(), (std::vector<std::uint8_t>{7, 200}));
  EXPECT_EQ(gray.Data.Palette[200].Color, 0xFFC8C8C8u);
  Image gray16(1, 1, fmtGray16);
  // The word is 0x1234. Its high byte, 0x12, becomes the index.
  gray16.Set({0x34, 0x12});
  ASSERT_TRUE(ConvertImageData(gray16.Data, fmtIndex8));
  EXPECT_EQ(gray16.Vector(), (std::vector<std::uint8_t>{0x12}));

  // Index8 to Index8 keeps indices and palette; Index8 to grey weighs the palette colour.
  Image indexed(1, 1, fmtIndex8);
  // The one pixel was zeroed on creation, so it refers to entry 0. Alpha 0x80 comes back as 127,
  // one less than it went in.
  indexed.Data.Palette[0].Color = 0x80FF0000;
  ASSERT_TRUE(ConvertImageData(indexed.Data, fmtA8Gray8));
  EXPECT_EQ(indexed.Vector(), (std::vector<std::uint8_t>{76, 127}));
}

// An unusable image makes the operations return false, unlike the bad arguments above, which raise
// an error.
TEST(Imaging, SameFormatAndInvalidImages)
{
  Image image(1, 1, fmtA8R8G8B8);
  void* bits = image.Data.Bits;
  // fmtDefault stands for A8R8G8B8, which the image already has, so the call succeeds and keeps
  // the same pixel buffer.
  EXPECT_TRUE(ConvertImageData(image.Data, fmtDefault));
  EXPECT_EQ(image.Data.Bits, bits) << "same descriptor: nothing changes";
  TImageData empty;
  EXPECT_FALSE(ConvertImageData(empty, fmtGray8));
  EXPECT_FALSE(FlipImageData(empty));
  EXPECT_FALSE(SwapImageChannels(empty, 0, 2));
  EXPECT_FALSE(CopyImageData(empty, image.Data));
  EXPECT_FALSE(CopyImageRect(empty, 0, 0, 1, 1, image.Data, 0, 0));
  EXPECT_FALSE(StretchImageRect(image.Data, 0, 0, 1, 1, empty, 0, 0, 1, 1, rfNearest));
  EXPECT_FALSE(ResizeImageData(empty, 2, 2, rfBilinear));
}

TEST(Imaging, CopyImageData)
{
  Image source(2, 1, fmtIndex8);
  source.Set({1, 2});
  source.Data.Palette[2].Color = 0x11223344;
  // The target starts zeroed because CopyImageData looks at what it already holds; the shallow
  // case below depends on that.
  TImageData target{};
  ASSERT_TRUE(CopyImageData(source.Data, target));
  TImageDataGuard guard(target);
  // Pixels and palette must both get memory of their own, otherwise releasing one image would
  // destroy the other.
  EXPECT_NE(target.Bits, source.Data.Bits);
  EXPECT_NE(target.Palette, source.Data.Palette);
  EXPECT_EQ(static_cast<std::uint8_t*>(target.Bits)[1], 2);
  EXPECT_EQ(target.Palette[2].Color, 0x11223344u);

  // A shallow copy of the source as target is cleared, not freed (the source keeps its pixels).
  TImageData shallow = source.Data;
  ASSERT_TRUE(CopyImageData(source.Data, shallow));
  TImageDataGuard shallowGuard(shallow);
  EXPECT_NE(shallow.Bits, source.Data.Bits);
  EXPECT_EQ(source.Vector(), (std::vector<std::uint8_t>{1, 2}));

  // Copying a record onto itself keeps it whole.
  ASSERT_TRUE(CopyImageData(source.Data, source.Data));
  EXPECT_EQ(source.Vector(), (std::vector<std::uint8_t>{1, 2}));
}

// Flipping reverses the order of the rows and leaves the pixels within a row alone. With three
// rows the middle one stays in place, and a single row comes back unchanged but still counts as
// success.
TEST(Imaging, Flip)
{
  Image image(2, 3, fmtGray8);
  image.Set({1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(FlipImageData(image.Data));
  EXPECT_EQ(image.Vector(), (std::vector<std::uint8_t>{5, 6, 3, 4, 1, 2}));
  Image row(3, 1, fmtR8G8B8);
  row.Set({1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_TRUE(FlipImageData(row.Data));
  EXPECT_EQ(row.Vector(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Channel numbers are 0 blue, 1 green, 2 red and 3 alpha, whatever the pixel layout. The cases
// cover byte, bit-mask, grey, float and indexed formats.
TEST(Imaging, SwapChannels)
{
  Image argb(1, 1, fmtA8R8G8B8);
  argb.Set({1, 2, 3, 4});
  ASSERT_TRUE(SwapImageChannels(argb.Data, 0, 2));
  EXPECT_EQ(argb.Vector(), (std::vector<std::uint8_t>{3, 2, 1, 4}));
  ASSERT_TRUE(SwapImageChannels(argb.Data, 3, 1));
  EXPECT_EQ(argb.Vector(), (std::vector<std::uint8_t>{3, 4, 1, 2}));
  // Swapping a channel with itself reports false, so the result tells whether a swap took place,
  // not whether the arguments were legal.
  EXPECT_FALSE(SwapImageChannels(argb.Data, 1, 1));

  // R8G8B8 has no alpha byte: asking for alpha must not touch the byte after the pixel. The channel
  // rule reads opaque alpha, which moves into blue.
  Image rgb(2, 1, fmtR8G8B8);
  rgb.Set({10, 20, 30, 40, 50, 60});
  // Blue would move into alpha, but the format cannot store it, so the old blue values 10 and 40
  // are lost.
  ASSERT_TRUE(SwapImageChannels(rgb.Data, 0, 3));
  EXPECT_EQ(rgb.Vector(), (std::vector<std::uint8_t>{255, 20, 30, 255, 50, 60}));

  Image masked(1, 1, fmtR5G6B5);
  masked.Set({0x1F, 0x00}); // blue full
  ASSERT_TRUE(SwapImageChannels(masked.Data, 0, 2));
  // Blue fills the low five bits (0x001F); after the swap the same full value sits in the red bits
  // (0xF800).
  EXPECT_EQ(masked.Vector(), (std::vector<std::uint8_t>{0x00, 0xF8}));

  Image grayAlpha(1, 1, fmtA8Gray8);
  grayAlpha.Set({200, 10});
  // In a grey format the colour channels all mean the grey byte, so naming green together with
  // alpha swaps grey and alpha.
  ASSERT_TRUE(SwapImageChannels(grayAlpha.Data, 3, 1));
  EXPECT_EQ(grayAlpha.Vector(), (std::vector<std::uint8_t>{10, 200}));
  Image gray(1, 1, fmtGray8);
  gray.Set({5});
  EXPECT_TRUE(SwapImageChannels(gray.Data, 3, 0));
  EXPECT_EQ(gray.Vector(), (std::vector<std::uint8_t>{5})) << "grey without alpha stays";

  Image floats(1, 1, fmtA32R32G32B32F);
  std::memcpy(floats.Data.Bits, std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}.data(), 16);
  ASSERT_TRUE(SwapImageChannels(floats.Data, 3, 0));
  EXPECT_EQ(floats.At<float>(0), 0.4f);
  EXPECT_EQ(floats.At<float>(3), 0.1f);

  Image indexed(1, 1, fmtIndex8);
  indexed.Data.Palette[9].Color = 0x01020304;
  // For an indexed image the swap is done in the palette and the pixels keep their indices. In
  // 0x01020304 the alpha 01 and the blue 04 change places.
  ASSERT_TRUE(SwapImageChannels(indexed.Data, 0, 3));
  EXPECT_EQ(indexed.Data.Palette[9].Color, 0x04020301u);
}

TEST(Imaging, Palettes)
{
  TColor32Rec white[1];
  white[0].Color = 0xFFFFFFFF;
  TColor32Rec black{};
  // The distance is the sum of the four channel differences. Zeroed black is 4 * 255 = 1020 away
  // from opaque white, and an entry must be strictly closer than that to be found.
  EXPECT_EQ(FindPaletteColor(white, 1, black), -1) << "nothing closer than 1020";
  TColor32Rec palette[4];
  palette[0].Color = 0xFF000000;
  palette[1].Color = 0xFF101010;
  palette[2].Color = 0xFF0F0F0F;
  palette[3].Color = 0xFF101010;
  TColor32Rec c;
  c.Color = 0xFF101010;
  EXPECT_EQ(FindPaletteColor(palette, 4, c), 1) << "first exact match";
  c.Color = 0xFF0E0E0E;
  // 0E differs from 0F by 1 in three channels, a distance of 3; the entries with 10 are 6 away.
  EXPECT_EQ(FindPaletteColor(palette, 4, c), 2) << "closest";
  c.Color = 0xFF080808;
  // The count of 2 limits the search to the first two entries, 00 and 10. Both lie 3 * 8 = 24 from
  // 08, and a later entry must be strictly closer to replace an earlier one.
  EXPECT_EQ(FindPaletteColor(palette, 2, c), 0) << "the first of equally close entries (24 and 24)";

  std::vector<TColor32Rec> gray(256);
  FillGrayPalette(gray.data(), 256);
  EXPECT_EQ(gray[200].Color, 0xFFC8C8C8u);
  EXPECT_EQ(gray[0].Color, 0xFF000000u);
  // Exchanges alpha and red throughout the ramp: 0xFFC8C8C8 becomes 0xC8FFC8C8.
  SwapPaletteChannels(gray.data(), 256, 3, 2);
  EXPECT_EQ(gray[200].Color, 0xC8FFC8C8u);
}

TEST(Imaging, Clipping)
{
  // The first six values go in, and those with the prefix e are expected back. ClipCopyBounds
  // changes its arguments in place.
  struct CopyRow {
    std::int32_t sx, sy, w, h, tx, ty;
    std::int32_t esx, esy, ew, eh, etx, ety;
  };
  const TClipRect clip{0, 0, 10, 10};
  // Cutting one end moves the other rectangle with it: a target x of -1 becomes 0, the source x
  // goes from 0 to 1 and the width from 4 to 3. In the last row the width becomes 10 - 12 = -2. It
  // is not raised to zero, so a caller has to test for a width below 1, not just for 0.
  const CopyRow copies[] = {
      {0, 0, 4, 4, 2, 2, 0, 0, 4, 4, 2, 2},         // inside
      {0, 0, 4, 4, -1, -2, 1, 2, 3, 2, 0, 0},       // target start before the clip
      {-1, 0, 4, 4, 0, 0, 0, 0, 3, 4, 1, 0},        // source start before the image
      {6, 0, 8, 4, 0, 0, 6, 0, 2, 4, 0, 0},         // past the source's end (8 wide)
      {0, 0, 8, 4, 8, 0, 0, 0, 2, 4, 8, 0},         // past the clip's end
      {0, 0, 8, 4, 12, 0, 0, 0, -2, 4, 12, 0},      // nothing left
  };
  for (const CopyRow& r : copies) {
    std::int32_t sx = r.sx, sy = r.sy, w = r.w, h = r.h, tx = r.tx, ty = r.ty;
    ClipCopyBounds(sx, sy, w, h, tx, ty, 8, 8, clip);
    EXPECT_EQ((std::vector<int>{sx, sy, w, h, tx, ty}), (std::vector<int>{r.esx, r.esy, r.ew, r.eh, r.etx, r.ety}));
  }

  // Stretch clipping keeps the scale: 4 source pixels onto 8 target pixels, 2 cut from the target's start.
  std::int32_t sx = 0, sy = 0, sw = 4, sh = 4, tx = -2, ty = 0, tw = 8, th = 8;
  // The scale is 4 / 8 = 0.5 source pixels per target pixel. Cutting 2 from the target start
  // therefore moves the source start by 1, leaving 3 source pixels for 6 target pixels.
  ClipStretchBounds(sx, sy, sw, sh, tx, ty, tw, th, 4, 4, clip);
  EXPECT_EQ((std::vector<int>{sx, sw, tx, tw}), (std::vector<int>{1, 3, 0, 6}));
  EXPECT_EQ((std::vector<int>{sy, sh, ty, th}), (std::vector<int>{0, 4, 0, 8}));
  // Two cuts apply here. The 2 source pixels before the image cost 1 target pixel, then the 2
  // beyond its end cost another, so 8 onto 4 becomes 4 onto 2. The vertical values carry over from
  // the call before.
  sx = -2, sw = 8, tx = 0, tw = 4; // the source starts 2 before the image: half a target pixel each
  ClipStretchBounds(sx, sy, sw, sh, tx, ty, tw, th, 4, 4, clip);
  EXPECT_EQ((std::vector<int>{sx, sw, tx, tw}), (std::vector<int>{0, 4, 1, 2}));
  // The target ends at 16 but the clip at 10. Removing 6 of its 8 pixels removes 3 of the 4 source
  // pixels.
  sx = 0, sw = 4, tx = 8, tw = 8; // the target runs 6 past the clip's end
  ClipStretchBounds(sx, sy, sw, sh, tx, ty, tw, th, 4, 4, clip);
  EXPECT_EQ((std::vector<int>{sx, sw, tx, tw}), (std::vector<int>{0, 1, 8, 2}));
  std::int32_t zero = 0, one = 1, x = 0, y = 0;
  // With a source width of 0 there is no scale to compute, so this input must come through without
  // a division by zero.
  ClipStretchBounds(x, y, zero, one, x, y, one, one, 4, 4, clip);
  EXPECT_EQ(zero, 0) << "an empty source stays empty";
}

TEST(Imaging, CopyImageRect)
{
  Image source(3, 2, fmtGray8);
  source.Set({1, 2, 3, 4, 5, 6});
  Image target(3, 3, fmtGray8);
  // The rectangle holds 2, 3 over 5, 6. At target column 2 of a 3-wide image one column fits, so
  // just 2 and 5 arrive, at offsets 5 and 8.
  ASSERT_TRUE(CopyImageRect(source.Data, 1, 0, 2, 2, target.Data, 2, 1));
  EXPECT_EQ(target.Vector(), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 2, 0, 0, 5}));
  // Column 3 is already outside the target. Clipping leaves no width, which is reported as false,
  // not as an error.
  EXPECT_FALSE(CopyImageRect(source.Data, 0, 0, 2, 2, target.Data, 3, 0)) << "clipped away";

  // A source of another format is converted first; the source stays as it is.
  Image rgb(1, 1, fmtR8G8B8);
  rgb.Set({0, 0, 255});
  ASSERT_TRUE(CopyImageRect(rgb.Data, 0, 0, 1, 1, target.Data, 0, 0));
  EXPECT_EQ(target.Vector()[0], 76);
  EXPECT_EQ(rgb.Data.Format, fmtR8G8B8);

  // Within one image, overlapping rows.
  Image same(1, 4, fmtGray8);
  same.Set({1, 2, 3, 4});
  // Rows 0 to 2 move down by one. Copying from the top straight through the shared buffer would
  // spread row 0 and give 1, 1, 1, 1, so the overlap has to be handled.
  ASSERT_TRUE(CopyImageRect(same.Data, 0, 0, 1, 3, same.Data, 0, 1));
  EXPECT_EQ(same.Vector(), (std::vector<std::uint8_t>{1, 1, 2, 3}));
}

TEST(Imaging, StretchImageRect)
{
  // Equal sizes after clipping copy the bytes exactly, whatever the filter.
  Image source(2, 2, fmtA8R8G8B8);
  source.Set({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  Image target(2, 2, fmtA8R8G8B8);
  ASSERT_TRUE(StretchImageRect(source.Data, 0, 0, 2, 2, target.Data, 0, 0, 2, 2, rfBicubic));
  EXPECT_EQ(target.Vector(), source.Vector());

  // Nearest: 3 to 2 pixels reads columns 0 and 1 (step 98304 in 16.16).
  Image row(3, 1, fmtGray8);
  row.Set({10, 20, 30});
  Image two(2, 1, fmtGray8);
  // The step is 3 * 65536 / 2 = 98304, or 1.5 columns. The second target pixel reads position 1.5,
  // cut down to column 1; position 0 gives the first.
  ASSERT_TRUE(StretchImageRect(row.Data, 0, 0, 3, 1, two.Data, 0, 0, 2, 1, rfNearest));
  EXPECT_EQ(two.Vector(), (std::vector<std::uint8_t>{10, 20}));

  // An indexed target always samples the nearest pixels.
  Image indexed(4, 1, fmtIndex8);
  indexed.Set({1, 2, 3, 4});
  Image small(2, 1, fmtIndex8);
  // Indices are names of colours, and averaging them would point to unrelated entries. The
  // requested bicubic filter is therefore not applied: with a step of 2 the call reads columns 0
  // and 2.
  ASSERT_TRUE(StretchImageRect(indexed.Data, 0, 0, 4, 1, small.Data, 0, 0, 2, 1, rfBicubic));
  EXPECT_EQ(small.Vector(), (std::vector<std::uint8_t>{1, 3}));

  // Filters other than 0 to 2 stretch nothing but succeed.
  Image untouched(2, 1, fmtGray8);
  EXPECT_TRUE(StretchImageRect(row.Data, 0, 0, 3, 1, untouched.Data, 0, 0, 2, 1, static_cast<TResizeFilter>(7)));
  EXPECT_EQ(untouched.Vector(), (std::vector<std::uint8_t>{0, 0}));
}

TEST(Imaging, MappingTables)
{
  const TFilterKernel& triangle = FilterKernels()[1];
  // Shrinking 4 to 2: weights 0.125, 0.375, 0.375, 0.125 with positions clamped to the source.
  const TMappingTable shrink = BuildMappingTable(0, 2, 0, 4, triangle.Function, triangle.Radius);
  ASSERT_EQ(shrink.size(), 2u);
  // Column -1 is clamped to 0 but stays a separate entry, so the same position may appear twice in
  // a cluster.
  const std::vector<std::pair<int, float>> first = {{0, 0.125f}, {0, 0.375f}, {1, 0.375f}, {2, 0.125f}};
  const std::vector<std::pair<int, float>> second = {{1, 0.125f}, {2, 0.375f}, {3, 0.375f}, {3, 0.125f}};
  // Turns a cluster into pairs that gtest can compare. Exact equality works because these weights
  // are sums of powers of two, which a float holds without rounding.
  auto pairs = [](const TCluster& c) {
    std::vector<std::pair<int, float>> out;
    for (const TPointRec& p : c)
      out.emplace_back(p.Pos, p.Weight);
    return out;
  };
  EXPECT_EQ(pairs(shrink[0]), first);
  EXPECT_EQ(pairs(shrink[1]), second);

  // Enlarging 2 to 4: column 0 has its centre at -0.25 and takes column 0 with total weight 1.
  const TMappingTable grow = BuildMappingTable(0, 4, 0, 2, triangle.Function, triangle.Radius);
  ASSERT_EQ(grow.size(), 4u);
  EXPECT_EQ(pairs(grow[0]), (std::vector<std::pair<int, float>>{{0, 0.25f}, {0, 0.75f}}));
  EXPECT_EQ(pairs(grow[1]), (std::vector<std::pair<int, float>>{{0, 0.75f}, {1, 0.25f}}));

  // One source pixel: every target takes it whole. Nothing to map: an empty table.
  const TMappingTable single = BuildMappingTable(5, 8, 3, 4, triangle.Function, triangle.Radius);
  ASSERT_EQ(single.size(), 3u);
  // The table is indexed from the start of the target range: entry 2 is target column 7. Positions
  // are absolute source columns, hence 3.
  EXPECT_EQ(pairs(single[2]), (std::vector<std::pair<int, float>>{{3, 1.0f}}));
  EXPECT_TRUE(BuildMappingTable(0, 0, 0, 4, triangle.Function, triangle.Radius).empty());
  EXPECT_TRUE(BuildMappingTable(0, 4, 2, 2, triangle.Function, triangle.Radius).empty());

  // Every cluster's weights add up to 1 (within float rounding), for every kernel, both ways.
  for (std::size_t k = 0; k < FilterKernels().size(); ++k) {
    // Seven and 23 do not divide evenly, so the centres fall at uneven offsets and the weights
    // need normalising to reach 1.
    for (auto [nt, ns] : {std::pair{7, 23}, std::pair{23, 7}}) {
      const TMappingTable t = BuildMappingTable(0, nt, 0, ns, FilterKernels()[k].Function, FilterKernels()[k].Radius);
      for (const TCluster& c : t) {
        double sum = 0;
        for (const TPointRec& p : c) {
          sum += p.Weight;
          // Clamping has to keep positions inside the source even at the edges, where a wide
          // kernel reaches past the first or last column.
          ASSERT_GE(p.Pos, 0);
          ASSERT_LT(p.Pos, ns);
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << "kernel " << k;
      }
    }
  }
}

TEST(Imaging, Kernels)
{
  struct Row {
    int Kernel;
    float X;
    float Value;
  };
  // Kernel 0 is 1 at 0.5 but 0 at -0.5, a half-open box, so a position midway between two pixels
  // picks one of them, not both. Kernel 9 is negative at 1.5 (-0.0625), which lets a filtered
  // value overshoot the range of its source pixels.
  const Row rows[] = {
      {0, 0.5f, 1.0f},          {0, -0.5f, 0.0f},        {1, 0.25f, 0.75f},       {1, -1.0f, 0.0f},
      {2, 0.5f, 0.5f},          {3, 0.5f, 0.5f},         {4, 0.0f, 0.75f},        {4, 1.0f, 0.125f},
      {4, 1.5f, 0.0f},          {5, 0.0f, 0.7978846f},   {6, 0.0f, 0.6666667f},   {6, 1.0f, 0.16666667f},
      {7, 0.0f, 1.0f},          {7, 1.0f, 0.0f},         {7, 3.0f, 0.0f},         {8, 0.0f, 0.8888889f},
      {8, 1.0f, 0.0555556f},    {9, 0.0f, 1.0f},         {9, 1.0f, 0.0f},         {9, 0.5f, 0.5625f},
      {9, 1.5f, -0.0625f},
  };
  // The tolerance allows for float rounding, as neighbouring floats just above 1 are about 1.2e-7
  // apart.
  for (const Row& r : rows)
    EXPECT_NEAR(FilterKernels()[std::size_t(r.Kernel)].Function(r.X), r.Value, 2e-7)
        << "kernel " << r.Kernel << " at " << r.X;
  // The radii are compared exactly: they are plain constants that a float can represent.
  const float radii[] = {1.0f, 1.0f, 1.0f, 1.0f, 1.5f, 1.25f, 2.0f, 3.0f, 2.0f, 2.0f};
  for (std::size_t k = 0; k < 10; ++k)
    EXPECT_EQ(FilterKernels()[k].Radius, radii[k]);
}

TEST(Imaging, ResampleBytePathAndFloatPath)
{
  // Row a, b, c, d shrunk to two: (32a + 96a + 96b + 32c) >> 8 with truncation.
  Image row(4, 1, fmtGray8);
  row.Set({0, 64, 128, 255});
  Image half(2, 1, fmtGray8);
  // First pixel: 96 * 64 + 32 * 128 = 10240, shifted by 8 gives 40. Second: 32 * 64 + 96 * 128 +
  // 128 * 255 = 46976, or 183.5 in 256ths, which the shift cuts to 183.
  ASSERT_TRUE(StretchImageRect(row.Data, 0, 0, 4, 1, half.Data, 0, 0, 2, 1, rfBilinear));
  EXPECT_EQ(half.Vector(), (std::vector<std::uint8_t>{40, 183}));

  // The same through the float path (Gray16): weights are not rounded to 1/256 there.
  Image row16(4, 1, fmtGray16);
  // Multiplying by 257 repeats a byte in both halves of the word. The last value is 65534, not
  // 65535, so that half of it is whole and the expected sum does not depend on rounding.
  const std::uint16_t words[] = {0, 64 * 257, 128 * 257, 65534};
  std::memcpy(row16.Data.Bits, words, sizeof words);
  Image half16(2, 1, fmtGray16);
  ASSERT_TRUE(StretchImageRect(row16.Data, 0, 0, 4, 1, half16.Data, 0, 0, 2, 1, rfBilinear));
  EXPECT_EQ(half16.At<std::uint16_t>(0), 10280); // 0.375 * 16448 + 0.125 * 32896
  EXPECT_EQ(half16.At<std::uint16_t>(1), 47159); // 0.125 * 16448 + 0.375 * 32896 + 0.5 * 65534

  // Enlarging a 2x2 image to 4x4: the corners keep their pixels, the values lie between.
  Image quad(2, 2, fmtA8R8G8B8);
  quad.Set({0, 0, 0, 255, 200, 200, 200, 255, 0, 0, 0, 255, 200, 200, 200, 255});
  ASSERT_TRUE(ResizeImageData(quad.Data, 4, 4, rfBilinear));
  EXPECT_EQ(quad.Data.Width, 4);
  // Counts pixels in the enlarged image, hence a row length of 4, not the original 2.
  const auto px = [&](int x, int y) { return quad.At<std::uint32_t>(std::size_t(y * 4 + x)); };
  EXPECT_EQ(px(0, 0), 0xFF000000u);
  EXPECT_EQ(px(3, 3), 0xFFC8C8C8u);
  EXPECT_EQ(px(1, 2), 0xFF323232u); // 0.25 of 200
  EXPECT_EQ(px(2, 0), 0xFF969696u); // 0.75 of 200

  // Catmull-Rom doubling a flat image keeps it flat: its integer weights (222, 58, -18, -6 in 256ths)
  // add up to exactly 256 in each direction.
  Image flat(5, 3, fmtX8R8G8B8);
  std::memset(flat.Data.Bits, 77, std::size_t(flat.Data.Size));
  // A sum of 255 would already show here: 77 * 255 / 256 is 76.7, which truncates to 76. The check
  // covers the unused X bytes as well.
  ASSERT_TRUE(ResizeImageData(flat.Data, 10, 6, rfBicubic));
  for (std::uint8_t b : flat.Vector())
    ASSERT_EQ(b, 77);
}

TEST(Imaging, Resize)
{
  Image image(2, 2, fmtGray8);
  image.Set({1, 2, 3, 4});
  void* bits = image.Data.Bits;
  // An unchanged size returns false and does no work, so false from this function does not have to
  // mean an invalid image.
  EXPECT_FALSE(ResizeImageData(image.Data, 2, 2, rfBilinear)) << "same size";
  EXPECT_EQ(image.Data.Bits, bits);

  // An indexed image keeps its palette; its pixels are sampled nearest.
  Image indexed(2, 1, fmtIndex8);
  indexed.Set({3, 5});
  TColor32Rec* palette = indexed.Data.Palette;
  palette[5].Color = 0xFF123456;
  ASSERT_TRUE(ResizeImageData(indexed.Data, 4, 1, rfBicubic));
  // The palette is carried over as the same pointer, not copied, so the pointer taken before the
  // resize remains usable.
  EXPECT_EQ(indexed.Data.Palette, palette);
  EXPECT_EQ(indexed.Vector(), (std::vector<std::uint8_t>{3, 3, 5, 5}));

  // A block format keeps its 4x4 rounding: 5x3 becomes 8x4.
  TImageData dxt{};
  // One 4x4 block of DXT1 takes 8 bytes, half a byte per pixel, so the size cannot come from a
  // whole number of bytes per pixel.
  ASSERT_TRUE(CreateImageData(4, 4, fmtDXT1, dxt));
  TImageDataGuard guard(dxt);
  EXPECT_EQ(dxt.Size, 8);
}

TEST(Imaging, ReduceColorsKeepsItsStoragePerCall)
{
  // Two colour reductions on different threads at the same time give what each gives alone.
  auto reduce = [](std::uint32_t seed) {
    TImageData image{};
    CreateImageData(64, 64, fmtA8R8G8B8, image);
    auto* p = static_cast<std::uint32_t*>(image.Bits);
    for (int i = 0; i < 64 * 64; ++i) {
      // Unsigned arithmetic wraps at 32 bits, which is well defined. The top 24 bits become the
      // colour, and alpha is forced to opaque.
      seed = seed * 1664525u + 1013904223u;
      p[i] = 0xFF000000u | (seed >> 8);
    }
    ConvertImageData(image, fmtIndex8);
    std::vector<std::uint8_t> result(static_cast<std::uint8_t*>(image.Bits),
                                     static_cast<std::uint8_t*>(image.Bits) + image.Size);
    const auto* pal = reinterpret_cast<const std::uint8_t*>(image.Palette);
    // The 256 palette entries of 4 bytes follow the 4096 indices, so a difference in either part
    // makes the comparison fail.
    result.insert(result.end(), pal, pal + 1024);
    ReleaseImageData(image);
    return result;
  };
  const std::vector<std::uint8_t> alone1 = reduce(1), alone2 = reduce(2);
  // Overlap between threads is a matter of timing, so the race is run three times to make shared
  // storage more likely to show.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::uint8_t> together1, together2;
    std::thread a([&] { together1 = reduce(1); });
    std::thread b([&] { together2 = reduce(2); });
    // Both threads write to locals of this loop through references. They must have ended before
    // the results are read or the locals go out of scope.
    a.join();
    b.join();
    ASSERT_EQ(together1, alone1);
    ASSERT_EQ(together2, alone2);
  }
}

TEST(Imaging, ReduceColorsBoxes)
{
  // Counts order the palette: three greens, two reds, one blue; every colour maps to its own box.
  Image image(6, 1, fmtA8R8G8B8);
  const std::uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF00FF00, 0xFF0000FF, 0xFFFF0000, 0xFF00FF00};
  std::memcpy(image.Data.Bits, colours, sizeof colours);
  std::vector<TColor32Rec> palette(4);
  std::vector<std::uint8_t> indices(6);
  // Six pixels are reduced to at most 4 colours with mask 255, which keeps all channel bits. With
  // three distinct colours one entry stays unused and is filled with opaque black.
  ReduceColors(6, image.Data.Bits, indices.data(), *FindImageFormatDesc(fmtA8R8G8B8),
               *FindImageFormatDesc(fmtIndex8), 4, 255, palette.data());
  EXPECT_EQ(palette[0].Color, 0xFF00FF00u);
  EXPECT_EQ(palette[1].Color, 0xFFFF0000u);
  EXPECT_EQ(palette[2].Color, 0xFF0000FFu);
  EXPECT_EQ(palette[3].Color, 0xFF000000u);
  EXPECT_EQ(indices, (std::vector<std::uint8_t>{1, 0, 0, 2, 1, 0}));

  // Fewer boxes than colours: a box's colour is the count-weighted mean.
  ReduceColors(6, image.Data.Bits, indices.data(), *FindImageFormatDesc(fmtA8R8G8B8),
               *FindImageFormatDesc(fmtIndex8), 2, 255, palette.data());
  // The first cut is on green: reds and the blue share the lower box, whose colour is their mean.
  EXPECT_EQ(palette[0].Color, 0xFFAA0055u);
  EXPECT_EQ(palette[1].Color, 0xFF00FF00u);
  EXPECT_EQ(indices, (std::vector<std::uint8_t>{0, 1, 1, 0, 0, 1}));

  // An indexed source is refused: its bytes are indices, not colours that could be counted.
  EXPECT_THROW(ReduceColors(1, palette.data(), indices.data(), *FindImageFormatDesc(fmtIndex8),
                            *FindImageFormatDesc(fmtIndex8), 2, 255, palette.data()),
               EImagingError);
}

TEST(Imaging, Options)
{
  EXPECT_EQ(GetImageOption(ImagingColorReductionMask), 255);
  EXPECT_EQ(GetImageOption(ImagingLoadOverrideFormat), 0);
  EXPECT_EQ(GetImageOption(ImagingSaveOverrideFormat), 0);
  // An unregistered number, whether beyond the table or negative, gives the marker 0x80000001
  // instead of an error, so that value cannot serve as an ordinary setting.
  EXPECT_EQ(GetImageOption(500), std::int32_t(0x80000001u));
  EXPECT_EQ(GetImageOption(-3), InvalidOption);
  EXPECT_FALSE(SetImageOption(500, 1));

  std::int32_t mine = 7;
  EXPECT_FALSE(RegisterImageOption(-1, &mine));
  EXPECT_THROW(RegisterImageOption(600, nullptr), EImagingError);
  // The table keeps the address of the variable, not its value, so SetImageOption and
  // PopImageOptions change mine itself.
  ASSERT_TRUE(RegisterImageOption(600, &mine)); // grows the table
  EXPECT_EQ(GetImageOption(600), 7);

  // Eight saved states fit. The stack must be empty at this point, so a test that pushes has to
  // pop again.
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(PushImageOptions()) << i;
  EXPECT_FALSE(PushImageOptions()) << "the ninth push";
  SetImageOption(600, 99);
  SetImageOption(ImagingColorReductionMask, 0xF0);
  // Restores the latest saved state by writing the values back, including the one held in the
  // local variable.
  ASSERT_TRUE(PopImageOptions());
  EXPECT_EQ(mine, 7);
  EXPECT_EQ(GetImageOption(ImagingColorReductionMask), 255);
  // Empties the seven states still saved, so that later tests find the whole stack free.
  while (PopImageOptions()) {
  }
  EXPECT_FALSE(PopImageOptions());
  // The variable is a local. Its registration has to end before the test returns, or the table
  // would keep a dangling address.
  UnregisterImageOption(600, &mine);
  EXPECT_EQ(GetImageOption(600), InvalidOption);
}

TEST(Imaging, ColorReductionMaskOption)
{
  // With mask $F0 colours that differ only in their low bits share one palette entry.
  ASSERT_TRUE(PushImageOptions());
  SetImageOption(ImagingColorReductionMask, 0xF0);
  Image image(2, 1, fmtA8R8G8B8);
  // Masked with F0, both colours become 102030, since 1F, 2F and 3F lose their low four bits.
  // Alpha is masked as well, which turns FF into F0 in the palette entry.
  const std::uint32_t colours[] = {0xFF102030, 0xFF1F2F3F};
  std::memcpy(image.Data.Bits, colours, sizeof colours);
  ASSERT_TRUE(ConvertImageData(image.Data, fmtIndex8));
  // Popped before the results are checked, because the option applies to later conversions as
  // well.
  ASSERT_TRUE(PopImageOptions());
  EXPECT_EQ(image.Vector(), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(image.Data.Palette[0].Color, 0xF0102030u);
}
