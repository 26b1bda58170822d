// PNG, read with libpng from a source that tells where the bytes end. A file that lacks no more than
// its end marker (the IEND chunk, or a first part of it) after every row has come decodes, as a JPEG
// lacking its end marker does; a file cut anywhere else is refused as truncated.
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <png.h>

#include "platform/Allocation.h"
#include "platform/Exceptions.h"
#include "platform/PictureReaders.h"
#include "platform/PngEncoder.h"
#include "platform/SysUtils.h"

namespace qvpicture {
namespace {

struct TPngInput : TByteCursor {
  using TByteCursor::TByteCursor;
  bool Truncated = false;
  // No exception may cross libpng's C frames: what it says is kept in an array of its own.
  std::array<char, 256> Error{};
};

void ReadPngBytes(png_structp APng, png_bytep AOut, size_t ACount)
{
  auto* input = static_cast<TPngInput*>(png_get_io_ptr(APng));
  if (ACount > input->Left()) {
    input->Truncated = true;
    png_error(APng, "truncated");
  }
  input->Read(AOut, ACount);
}

// libpng's own error handler prints the text before it jumps back: this one only keeps it.
void KeepPngError(png_structp APng, png_const_charp AMessage)
{
  std::array<char, 256>& error = static_cast<TPngInput*>(png_get_error_ptr(APng))->Error;
  std::snprintf(error.data(), error.size(), "%s", AMessage ? AMessage : "");
  png_longjmp(APng, 1);
}

void KeepPngWarning(png_structp, png_const_charp AMessage)
{
  if (TPictureReport* report = TPictureReport::Current(); report && AMessage)
    report->Add(AMessage);
}

class TPngReader {
public:
  explicit TPngReader(TPngInput& AInput)
      : FPng(png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &AInput, KeepPngError, KeepPngWarning, nullptr,
                                      PngAllocate, PngFree)),
        FInfo(FPng ? png_create_info_struct(FPng) : nullptr)
  {
    if (!FInfo) {
      // No destructor runs for a constructor that raises: the read struct goes here.
      png_destroy_read_struct(&FPng, nullptr, nullptr);
      throw std::bad_alloc();
    }
  }
  ~TPngReader() { png_destroy_read_struct(&FPng, &FInfo, nullptr); }
  TPngReader(const TPngReader&) = delete;
  TPngReader& operator=(const TPngReader&) = delete;

  png_structp Png() const { return FPng; }
  png_infop Info() const { return FInfo; }

private:
  png_structp FPng;
  png_infop FInfo;
};

// libpng reports failures by a long jump, so each of the two steps sets its own landing point and
// holds nothing that would need destroying: false when libpng failed.
// The header, and the transformations that turn every kind of PNG into 8-bit B, G, R, A with
// straight alpha, as Qt's reader makes it.
// APasses: how many times the rows are read (7 for an interlaced picture, else 1).
bool ReadPngHeader(png_structp APng, png_infop AInfo, TPngInput& AInput, png_uint_32& AWidth, png_uint_32& AHeight,
                   int& APasses)
{
  if (setjmp(png_jmpbuf(APng)))
    return false;
  png_set_read_fn(APng, &AInput, ReadPngBytes);
  // The picture bound judges the size, with a message of its own; a side may be as long as PNG allows,
  // as the encoder writes it.
  png_set_user_limits(APng, PngLargestSide, PngLargestSide);
  // Streams whose header asks for too small a window, as some writers make them, read as Qt reads them.
  png_set_option(APng, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
  png_read_info(APng, AInfo);
  AWidth = png_get_image_width(APng, AInfo);
  AHeight = png_get_image_height(APng, AInfo);
  const int depth = png_get_bit_depth(APng, AInfo);
  const int type = png_get_color_type(APng, AInfo);
  if (type == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb(APng);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
    png_set_expand_gray_1_2_4_to_8(APng);
  if (png_get_valid(APng, AInfo, PNG_INFO_tRNS))
    png_set_tRNS_to_alpha(APng);
  if (depth == 16)
    png_set_scale_16(APng);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(APng);
  png_set_bgr(APng);
  png_set_filler(APng, 0xFF, PNG_FILLER_AFTER);
  APasses = png_set_interlace_handling(APng);
  png_read_update_info(APng, AInfo);
  return true;
}

// Row by row into the image, with no table of row pointers: a picture one pixel wide would make
// that table twice the picture's size.
// ARowsRead: set once every row of every pass has come, before the chunks after the pixels are read.
bool ReadPngPixels(png_structp APng, QImage& AImage, int APasses, bool& ARowsRead)
{
  if (setjmp(png_jmpbuf(APng)))
    return false;
  for (int pass = 0; pass < APasses; ++pass)
    for (int y = 0; y < AImage.height(); ++y)
      png_read_row(APng, AImage.scanLine(y), nullptr);
  ARowsRead = true;
  png_read_end(APng, nullptr);
  return true;
}

// Whether the bytes hold whole chunks from the signature on, then no more than a first part of an
// IEND chunk (its 12 bytes never vary): the file lacks its end marker and nothing else.
bool LacksOnlyItsEnd(const uint8_t* ABytes, size_t ASize)
{
  static constexpr uint8_t End[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  size_t at = 8;
  while (ASize - at >= 12) {
    const uint64_t length = uint64_t(ABytes[at]) << 24 | uint64_t(ABytes[at + 1]) << 16 |
                            uint64_t(ABytes[at + 2]) << 8 | ABytes[at + 3];
    if (length + 12 > ASize - at)
      return false;
    at += size_t(length) + 12;
  }
  return std::memcmp(ABytes + at, End, ASize - at) == 0;
}

// Where the bytes ran out, from what libpng was reading.
std::string PngTruncation(png_structp APng, size_t ASize)
{
  std::string where;
  if (png_get_io_state(APng) & PNG_IO_CHUNK_HDR) {
    where = "where another chunk should begin";
  } else {
    const png_uint_32 type = png_get_io_chunk_type(APng);
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8)
      name += char((type >> shift) & 0xFF);
    where = "inside its " + QuoteForMessage(name, 4) + " chunk";
  }
  return Truncation(PngPicture, ASize, where);
}

} // namespace

QImage DecodePng(const QByteArray& ABytes, const std::string& AName, TPictureReport&)
{
  TPngInput input(ABytes);
  const uint64_t heapFailures = HeapFailuresOnThread();
  TPngReader reader(input);
  png_uint_32 width = 0, height = 0;
  int passes = 1;
  const auto fail = [&]() {
    // Memory is no fault of the picture: the decoding ends as any failed allocation does.
    if (HeapFailuresOnThread() != heapFailures)
      throw std::bad_alloc();
    RefusePicture(AName, input.Truncated ? PngTruncation(reader.Png(), input.Size)
                                         : Undecodable(PngPicture, input.Error.data()));
  };
  if (!ReadPngHeader(reader.Png(), reader.Info(), input, width, height, passes))
    fail();
  CheckPictureSize(AName, width, height, ABytes.size());
  if (png_get_rowbytes(reader.Png(), reader.Info()) != size_t(width) * 4)
    RefusePicture(AName, Undecodable(PngPicture, "its pixel layout cannot be converted"));
  QImage image = NewPicture(AName, int(width), int(height), QImage::Format_ARGB32);
  bool rowsRead = false;
  if (!ReadPngPixels(reader.Png(), image, passes, rowsRead) &&
      !(rowsRead && input.Truncated && LacksOnlyItsEnd(input.Bytes, input.Size)))
    fail();
  return image;
}

} // namespace qvpicture
