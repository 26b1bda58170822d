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

// A file of several scans keeps every coefficient until its last scan: at full resolution (4:4:4)
// six bytes a pixel, where the picture takes four. That working memory has a bound of its own, twice
// the picture's: a picture within its bound decodes whatever its kind (7000 x 7000 progressive 4:4:4
// files were refused, their coefficients measured against the picture's bound), and one whose
// coefficients alone pass twice it, as a picture one pixel wide of subsampled colour (blocks of 16
// columns), is refused by the working bound. The bounds are made small for the test.
TEST(PictureJpeg, WorkingMemoryHasABoundOfItsOwn)
{
  struct TCap {
    explicit TCap(uint64_t ABytes) { SetPictureCapForTesting(ABytes); }
    ~TCap() { SetPictureCapForTesting(0); }
  };
  const std::string full = Jpeg(256, 256, {.Progressive = true, .FullChroma = true});
  {
    const TCap cap(256 * 256 * 4); // the picture exactly; its coefficients take 393216 bytes
    const QImage image = Decode(full, "full.jpg");
    EXPECT_EQ(image.size(), QSize(256, 256));
  }
  const std::string narrow = Jpeg(1, 4096, {.Progressive = true});
  const TCap cap(65536);
  EXPECT_EQ(Decode(Jpeg(1, 4096, {}), "sequential.jpg").height(), 4096); // keeps no coefficients
  EXPECT_EQ(qvtest::MessageOf<EInflateBoundError>([&] { Decode(narrow, "narrow.jpg"); }),
            Format("Loading bitmap failed (narrow.jpg): picture of 1 x 4096 pixels refused - decoding it takes more "
                   "working memory than the 131072 bytes the JPEG decoder may take for its %d encoded bytes (its "
                   "coefficients take 196608 bytes)",
                   int64_t(narrow.size())));
}
