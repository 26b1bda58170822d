#pragma once
// What the picture tests share: JPEG files written with libjpeg from a picture, the way a test asks
// (colour, grey or inks; sequential, progressive, with restart markers, one scan a component,
// arithmetic-coded), and the first pixel at which two pictures differ.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QImage>
#include <QString>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "platform/SysUtils.h"

namespace qvtest {

// Where a picture of the tests' folder pictures/ lies: beside the test's source, whose folder CTest
// gives as QV_TEST_DATA.
inline std::string PictureFixturePath(const std::string& AName)
{
  const char* folder = std::getenv("QV_TEST_DATA");
  return std::string(folder ? folder : ".") + "/pictures/" + AName;
}

// That picture's bytes; a failure of the test when there is none.
inline std::string PictureFixture(const std::string& AName)
{
  std::ifstream file(PictureFixturePath(AName), std::ios::binary);
  if (!file)
    ADD_FAILURE() << "no picture " << AName;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The first pixel of AActual more than ATolerance levels from AExpected in any channel, or "" when
// there is none.
inline std::string PixelDifference(const QImage& AActual, const QImage& AExpected, int ATolerance = 0)
{
  if (AActual.size() != AExpected.size())
    return Format("%d x %d pixels, not %d x %d", int64_t(AActual.width()), int64_t(AActual.height()),
                  int64_t(AExpected.width()), int64_t(AExpected.height()));
  for (int y = 0; y < AExpected.height(); ++y)
    for (int x = 0; x < AExpected.width(); ++x) {
      const QRgb a = AActual.pixel(x, y), e = AExpected.pixel(x, y);
      if (std::abs(qRed(a) - qRed(e)) > ATolerance || std::abs(qGreen(a) - qGreen(e)) > ATolerance ||
          std::abs(qBlue(a) - qBlue(e)) > ATolerance || std::abs(qAlpha(a) - qAlpha(e)) > ATolerance)
        return Format("pixel %d, %d is %s, not %s", int64_t(x), int64_t(y),
                      QString::number(a, 16).toStdString(), QString::number(e, 16).toStdString());
    }
  return {};
}

// How a JPEG is written.
struct TJpegWriting {
  enum class TInks { Colour, Grey, Cmyk };
  TInks Inks = TInks::Colour; // CMYK inverted, as Adobe's programs store inks
  bool Progressive = false;
  bool Arithmetic = false;
  int RestartInterval = 0; // in MCUs; 0 for none
  bool ScanPerComponent = false; // a sequential file of three scans, one for each component, whole
  bool FullChroma = false; // every component at full resolution (4:4:4), else libjpeg's 4:2:0
};

// AImage (any format; alpha is not written) as a JPEG of quality 85.
inline std::string JpegFile(const QImage& AImage, const TJpegWriting& AWriting = {})
{
  const QImage image = AImage.convertToFormat(QImage::Format_ARGB32);
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = JDIMENSION(image.width());
  info.image_height = JDIMENSION(image.height());
  const bool grey = AWriting.Inks == TJpegWriting::TInks::Grey, inks = AWriting.Inks == TJpegWriting::TInks::Cmyk;
  info.input_components = grey ? 1 : 4;
  info.in_color_space = grey ? JCS_GRAYSCALE : inks ? JCS_CMYK : JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 85, TRUE);
  if (AWriting.FullChroma)
    for (int c = 0; c < info.num_components; ++c)
      info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  std::array<jpeg_scan_info, 3> scans{};
  if (AWriting.Progressive)
    jpeg_simple_progression(&info);
  if (AWriting.ScanPerComponent) {
    for (int c = 0; c < 3; ++c)
      scans[size_t(c)] = {1, {c, 0, 0, 0}, 0, DCTSIZE2 - 1, 0, 0};
    info.scan_info = scans.data();
    info.num_scans = 3;
  }
  info.arith_code = AWriting.Arithmetic;
  info.restart_interval = unsigned(AWriting.RestartInterval);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(size_t(image.width()) * 4);
  while (info.next_scanline < info.image_height) {
    const uint8_t* pixels = image.constScanLine(int(info.next_scanline));
    for (int x = 0; x < image.width(); ++x) {
      const uint8_t* p = pixels + x * 4; // B, G, R, A
      if (grey)
        row[size_t(x)] = p[1];
      else if (inks) {
        const std::array<uint8_t, 4> cmyk{p[2], p[1], p[0], uint8_t(255 - (x * 9) % 128)};
        std::copy_n(cmyk.data(), 4, &row[size_t(x) * 4]);
      } else
        std::copy_n(p, 4, &row[size_t(x) * 4]);
    }
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

} // namespace qvtest
