// The JPEG reader's judgement of libjpeg's warnings: a scan whose data stop before its picture does,
// or that the decoder reads out of step, refuses the picture; bytes that lose no pixel do not. The
// files are written here with libjpeg and then damaged, besides the two found.
#include "platform/PictureDecoder.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "common/PictureFiles.h"
#include "common/TestSupport.h"
#include "platform/Bitmap.h"
#include "platform/SysUtils.h"

namespace {

using TJpegWriting = qvtest::TJpegWriting;

// A colour picture with structure and noise, written by libjpeg at quality 85.
std::string Jpeg(int AWidth, int AHeight, const TJpegWriting& AWriting)
{
  QImage image(AWidth, AHeight, QImage::Format_ARGB32);
  uint32_t state = 4711;
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      std::array<int, 3> channels{};
      for (int c = 0; c < 3; ++c) {
        state = state * 1664525u + 1013904223u;
        channels[size_t(c)] = (x / 4 + y / 4) % 2 ? int(state >> 24) : uint8_t(x * 5 + y * 3 + c * 60);
      }
      image.setPixel(x, y, qRgb(channels[0], channels[1], channels[2]));
    }
  return qvtest::JpegFile(image, AWriting);
}

// Where the first scan's entropy-coded data start: after its SOS segment.
size_t ScanData(const std::string& AJpeg)
{
  const size_t sos = AJpeg.find("\xFF\xDA");
  EXPECT_NE(sos, std::string::npos);
  return sos + 2 + (size_t(uint8_t(AJpeg[sos + 2])) << 8 | uint8_t(AJpeg[sos + 3]));
}

QImage Decode(const std::string& ABytes, const std::string& AName)
{
  return DecodePicture(QByteArray(ABytes.data(), qsizetype(ABytes.size())), AName);
}

std::string Refusal(const std::string& ABytes, const std::string& AName)
{
  return qvtest::MessageOf<EBitmapLoadingFailed>([&] { Decode(ABytes, AName); });
}

const std::string Damaged = "the JPEG data is damaged: its scan ends before the picture does.";

} // namespace

// A file cut inside a scan, with its end marker put back: libjpeg warns that the scan's data ended
// early and decodes the rest as grey or blurred blocks. The two files found and files cut here, of
// one scan, of several, and with restart markers, are refused; the bytes did not run out, so the
// file is damaged rather than truncated.
TEST(PictureJpeg, AScanThatEndsBeforeThePictureIsRefused)
{
  const auto cutHalfway = [](const std::string& AJpeg) {
    const size_t data = ScanData(AJpeg);
    return AJpeg.substr(0, data + (AJpeg.size() - data) / 2) + "\xFF\xD9";
  };
  struct TCase {
    std::string Name;
    std::string Bytes;
  };
  const std::vector<TCase> cases = {
      {"jpg_cut_eoi.jpg", qvtest::PictureFixture("jpg_cut_eoi.jpg")},
      {"jpg_prog_cut_eoi.jpg", qvtest::PictureFixture("jpg_prog_cut_eoi.jpg")},
      {"baseline.jpg", cutHalfway(Jpeg(64, 48, {}))},
      {"progressive.jpg", cutHalfway(Jpeg(64, 48, {.Progressive = true}))},
      {"restarts.jpg", cutHalfway(Jpeg(64, 48, {.RestartInterval = 2}))},
  };
  ASSERT_EQ(cases[0].Bytes.size(), 1202u);
  ASSERT_EQ(cases[1].Bytes.size(), 1002u);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Refusal(c.Bytes, c.Name), "Loading bitmap failed (" + c.Name + "): " + Damaged);
  }
}

// Scan data that libjpeg reads out of step: a code in no Huffman table (a run of one bits), a restart
// marker out of order. libjpeg would go on with blocks it made up. (libjpeg-turbo reports a bad code
// only in the last few kilobytes of a file: its fast decoder takes it for a zero, so the file here is
// small.)
TEST(PictureJpeg, DataReadOutOfStepAreRefused)
{
  std::string badCode = Jpeg(23, 17, {});
  ASSERT_LT(badCode.size(), 3000u);
  const std::string ones("\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00", 12);
  badCode.replace(ScanData(badCode) + 40, ones.size(), ones);
  std::string restarts = Jpeg(64, 48, {.RestartInterval = 1});
  const size_t rst0 = restarts.find("\xFF\xD0", ScanData(restarts));
  ASSERT_NE(rst0, std::string::npos);
  restarts[rst0 + 1] = char(0xD3);
  EXPECT_EQ(Refusal(badCode, "code.jpg"),
            "Loading bitmap failed (code.jpg): the JPEG data cannot be decoded: Corrupt JPEG data: bad Huffman code.");
  EXPECT_EQ(Refusal(restarts, "restart.jpg"), "Loading bitmap failed (restart.jpg): the JPEG data cannot be decoded: "
                                               "Corrupt JPEG data: found marker 0xd3 instead of RST0.");
}

// Bytes before a marker that belong to no segment (cameras pad their files so) lose no pixel: the
// picture decodes as it does without them, between two header segments, after a scan, and before a
// restart marker.
TEST(PictureJpeg, ExtraneousBytesBeforeAMarkerLoseNoPixel)
{
  const std::string padding("\x00\x00junk", 6);
  for (const TJpegWriting& options : {TJpegWriting{}, TJpegWriting{.Progressive = true}, TJpegWriting{.RestartInterval = 1}}) {
    SCOPED_TRACE(options.Progressive ? "progressive" : options.RestartInterval ? "restarts" : "baseline");
    const std::string jpeg = Jpeg(64, 48, options);
    std::string padded = jpeg;
    padded.insert(padded.size() - 2, padding); // before the end marker
    if (options.RestartInterval)
      padded.insert(padded.find("\xFF\xD0", ScanData(padded)), padding);
    const size_t table = padded.find("\xFF\xDB");
    ASSERT_NE(table, std::string::npos);
    padded.insert(table, padding);
    const QImage whole = Decode(jpeg, "whole.jpg");
    QImage decoded;
    ASSERT_NO_THROW(decoded = Decode(padded, "padded.jpg"));
    EXPECT_TRUE(decoded == whole);
  }
}

// Why an arithmetic-coded file whose bytes end is refused, even one that lacks no more than its end
// marker: the arithmetic decoder reads zeros past a scan's data by convention, and the encoder leaves
// out the zeros that would end them, so a scan cut short is, byte for byte, the whole scan of another
// picture. No reader can tell the two apart; a cut file is refused, and so is the whole one.
TEST(PictureJpeg, ACutArithmeticCodedScanIsTheWholeScanOfAnotherPicture)
{
  const std::string jpeg = Jpeg(23, 17, {.Arithmetic = true});
  const std::string whole = jpeg.substr(0, jpeg.size() - 2), cut = jpeg.substr(0, jpeg.size() - 3);
  // The picture the cut file decodes to, written again by libjpeg.
  jpeg_decompress_struct in{};
  jpeg_error_mgr inErrors{};
  in.err = jpeg_std_error(&inErrors);
  inErrors.emit_message = [](j_common_ptr, int) {}; // "premature end of JPEG file"
  jpeg_create_decompress(&in);
  jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(cut.data()), cut.size());
  jpeg_read_header(&in, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
  jpeg_compress_struct out{};
  jpeg_error_mgr outErrors{};
  out.err = jpeg_std_error(&outErrors);
  jpeg_create_compress(&out);
  unsigned char* written = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&out, &written, &size);
  jpeg_copy_critical_parameters(&in, &out);
  out.arith_code = TRUE;
  jpeg_write_coefficients(&out, coefficients);
  jpeg_finish_compress(&out);
  const std::string again(reinterpret_cast<const char*>(written), size);
  jpeg_destroy_compress(&out);
  jpeg_destroy_decompress(&in);
  std::free(written);
  EXPECT_EQ(again, cut + "\xFF\xD9");
  EXPECT_FALSE(Decode(cut + "\xFF\xD9", "other.jpg") == Decode(jpeg, "whole.jpg"));
  for (const std::string& bytes : {whole, cut})
    EXPECT_EQ(Refusal(bytes, "arithmetic.jpg"),
              Format("Loading bitmap failed (arithmetic.jpg): the JPEG data is truncated: it ends after %d bytes, "
                     "before the picture does.",
                     int64_t(bytes.size())));
}

namespace {

// The header of a progressive file declaring a picture of AComponents components, each sampled
// ASampling x ASampling (so each at full resolution, in MCUs of 8 x ASampling pixels a side), up to
// its first scan's data, which are missing: a few dozen bytes.
std::string DeclaredProgressiveJpeg(int AWidth, int AHeight, int AComponents, int ASampling = 1)
{
  std::string jpeg = "\xFF\xD8";
  const auto segment = [&](int AMarker, const std::string& ABody) {
    const size_t length = ABody.size() + 2;
    jpeg += {char(0xFF), char(AMarker), char(length >> 8), char(length & 0xFF)};
    jpeg += ABody;
  };
  segment(0xDB, std::string(1, '\0') + std::string(DCTSIZE2, '\1')); // one table of ones
  std::string frame = {8, char(AHeight >> 8), char(AHeight & 0xFF), char(AWidth >> 8), char(AWidth & 0xFF),
                       char(AComponents)};
  for (int c = 0; c < AComponents; ++c)
    frame += {char(c + 1), char(ASampling << 4 | ASampling), 0};
  segment(0xC2, frame);
  segment(0xC4, std::string("\0\1", 2) + std::string(16, '\0')); // one DC code, of one bit
  segment(0xDA, std::string("\1\1\0\0\0\0", 6)); // the first component's DC
  return jpeg;
}

struct TPictureCap {
  explicit TPictureCap(uint64_t ABytes) { SetPictureCapForTesting(ABytes); }
  ~TPictureCap() { SetPictureCapForTesting(0); }
  TPictureCap(const TPictureCap&) = delete;
  TPictureCap& operator=(const TPictureCap&) = delete;
};

} // namespace

// A file of several scans keeps every coefficient until its last scan: two bytes for each sample of
// each component, in blocks rounded up to whole MCUs, where the picture takes four bytes a pixel. A
// picture within the picture's bound decodes whatever its kind: CMYK at full resolution, or a
// picture whose blocks reach far past its sides, one pixel wide, its coefficients twelve times its
// pixels (it was refused by the working bound, and so was CMYK just under 8192 x 8192, its
// coefficients measured against twice the picture's bound). The picture bound is made as small as
// each picture.
TEST(PictureJpeg, APictureWithinThePictureBoundDecodesWhateverItsKind)
{
  struct TCase {
    std::string Name;
    int Width, Height;
    TJpegWriting Writing;
  };
  const TCase cases[] = {
      {"full.jpg", 256, 256, {.Progressive = true, .FullChroma = true}}, // coefficients 393216 bytes
      {"narrow.jpg", 1, 4096, {.Progressive = true}},                    // 196608 bytes, for 16384
      {"inks.jpg", 65, 63, {.Inks = TJpegWriting::TInks::Cmyk, .Progressive = true}}, // 36864, for 16380
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string jpeg = Jpeg(c.Width, c.Height, c.Writing);
    TJpegWriting sequential = c.Writing;
    sequential.Progressive = false;
    const QImage expected = Decode(Jpeg(c.Width, c.Height, sequential), "sequential.jpg");
    const TPictureCap cap(uint64_t(c.Width) * c.Height * 4);
    QImage image;
    ASSERT_NO_THROW(image = Decode(jpeg, c.Name));
    EXPECT_EQ(qvtest::PixelDifference(image, expected), "");
  }
}

// The pictures at the picture bound of a small file (256 MiB, 8192 x 8192) as large as its bound
// admits, of four components at full resolution: libjpeg takes their coefficients, more than twice
// the picture's bytes, and then finds their scans missing. The first as a file found: 8199 x 8185,
// 537,395,200 bytes of coefficients. A picture past the bound is refused by it, before libjpeg takes
// anything.
TEST(PictureJpeg, TheLargestPicturesOfASmallFileGetTheirWorkingMemory)
{
  struct TCase {
    int Width, Height, Sampling;
  };
  const TCase taken[] = {
      {8199, 8185, 1},  // in blocks of 8: 8200 x 8192
      {8161, 8193, 4},  // in MCUs of 32: 8192 x 8224
      {65500, 1024, 4}, // the widest JPEG: its rows
  };
  for (const TCase& c : taken) {
    SCOPED_TRACE(Format("%d x %d", int64_t(c.Width), int64_t(c.Height)));
    const std::string jpeg = DeclaredProgressiveJpeg(c.Width, c.Height, 4, c.Sampling);
    EXPECT_EQ(Refusal(jpeg, "inks.jpg"), Format("Loading bitmap failed (inks.jpg): the JPEG data is truncated: it ends "
                                                "after %d bytes, before the picture does.",
                                                int64_t(jpeg.size())));
  }
  for (const auto& [width, height] : {std::pair{8193, 8192}, std::pair{16384, 16384}}) {
    const std::string jpeg = DeclaredProgressiveJpeg(width, height, 4);
    EXPECT_EQ(qvtest::MessageOf<EInflateBoundError>([&] { Decode(jpeg, "inks.jpg"); }),
              Format("Loading bitmap failed (inks.jpg): picture of %d x %d pixels refused - it inflates beyond "
                     "268435456 bytes, the most for its %d compressed bytes",
                     int64_t(width), int64_t(height), int64_t(jpeg.size())));
  }
}

// The working bound, twice the picture's and what MCUs add, is the most a picture within the picture
// bound can take. What passes it is a file of more components than any picture has (ten, at full
// resolution: twenty bytes a pixel), refused before libjpeg takes a byte of it.
TEST(PictureJpeg, TheWorkingBoundRefusesMoreComponentsThanAPictureHas)
{
  const std::string jpeg = DeclaredProgressiveJpeg(8192, 8192, 10);
  EXPECT_EQ(qvtest::MessageOf<EInflateBoundError>([&] { Decode(jpeg, "ten.jpg"); }),
            Format("Loading bitmap failed (ten.jpg): picture of 8192 x 8192 pixels refused - decoding it takes more "
                   "working memory than the 570425344 bytes the JPEG decoder may take for its %d encoded bytes (its "
                   "coefficients take 1342177280 bytes)",
                   int64_t(jpeg.size())));
}
