// GIF, read with giflib from memory: the file's first image is the picture, placed on its logical
// screen. Only the records up to the first image and that image's own lines are read: a long
// animation costs no more than its first frame, and nothing after the first image is looked at.
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "platform/PictureReaders.h"
#include "platform/SysUtils.h"

namespace qvpicture {
namespace {

// The bytes giflib reads. giflib reads the data of an image a whole sub-block at a time, and after
// an image's last line it reads on to the block terminator (a sub-block of length 0).
struct TGifInput : TByteCursor {
  using TByteCursor::TByteCursor;
  // giflib asked for bytes the file does not have.
  bool RanOut = false;
  // Set while the first image's last line is read: once its pixels are all there, the file may end
  // where the image's block terminator would be, which is then given as if it were there. A file
  // that lacks no more than that terminator and the trailer byte has given every pixel.
  bool TerminatorMayBeMissing = false;
};

int ReadGifBytes(GifFileType* AFile, GifByteType* AOut, int ACount)
{
  TGifInput& input = *static_cast<TGifInput*>(AFile->UserData);
  const size_t wanted = ACount > 0 ? size_t(ACount) : 0;
  const size_t count = input.Read(AOut, wanted);
  if (count == wanted)
    return ACount;
  // Only a sub-block's length is read alone, one byte: this is the terminator, given once.
  const bool terminator = input.TerminatorMayBeMissing && !input.RanOut && wanted == 1;
  input.RanOut = true;
  if (!terminator)
    return int(count);
  AOut[0] = 0;
  return 1;
}

struct TGifCloser {
  void operator()(GifFileType* AFile) const
  {
    int error = 0;
    DGifCloseFile(AFile, &error);
  }
};
using TGifFile = std::unique_ptr<GifFileType, TGifCloser>;

// What a colour table holds, as the picture's pixels. An index beyond the image's colour table (or
// of an image that has no table at all) is opaque black; the transparent index, whatever its colour,
// has alpha 0 and keeps its colour (black when the table lacks it).
TPicturePalette GifPalette(const ColorMapObject* ATable, int ATransparent)
{
  TPicturePalette palette = BlackPalette();
  const int count = ATable && ATable->Colors ? std::clamp(ATable->ColorCount, 0, 256) : 0;
  for (int i = 0; i < count; ++i) {
    const GifColorType& c = ATable->Colors[i];
    palette[size_t(i)] = OpaqueColour(c.Red, c.Green, c.Blue);
  }
  if (ATransparent >= 0 && ATransparent < 256)
    palette[size_t(ATransparent)] &= 0x00FFFFFFu;
  return palette;
}

// The rows of an image in the order its lines come: an interlaced image gives every eighth row from
// the first, every eighth from the fifth, every fourth from the third, then every second from the
// second.
std::vector<int> GifRowOrder(int AHeight, bool AInterlaced)
{
  std::vector<int> rows;
  rows.reserve(size_t(AHeight));
  if (!AInterlaced) {
    for (int y = 0; y < AHeight; ++y)
      rows.push_back(y);
    return rows;
  }
  constexpr int first[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = first[pass]; y < AHeight; y += step[pass])
      rows.push_back(y);
  return rows;
}

// Whether the last byte giflib read is a sub-block of length 0 among the data of an image that start
// at ADataStart: the data ended before the image's pixels did.
bool GifDataEndedEarly(const TGifInput& AInput, size_t ADataStart)
{
  size_t at = ADataStart;
  while (at + 1 < AInput.At && AInput.Bytes[at] != 0)
    at += size_t(AInput.Bytes[at]) + 1;
  return at + 1 == AInput.At && AInput.Bytes[at] == 0;
}

std::string GifSaid(int AError)
{
  // giflib found no memory for its work: no fault of the picture, the decoding ends as any failed
  // allocation does.
  if (AError == D_GIF_ERR_NOT_ENOUGH_MEM)
    throw std::bad_alloc();
  const char* said = GifErrorString(AError);
  return said ? said : Format("giflib error %d", int64_t(AError));
}

} // namespace

QImage DecodeGif(const QByteArray& ABytes, const std::string& AName, TPictureReport&)
{
  TGifInput input(ABytes);
  const auto refuse = [&](const std::string& AReason) {
    if (input.RanOut)
      RefusePicture(AName, Truncation(GifPicture, input.Size, "before its first image is complete"));
    RefusePicture(AName, AReason);
  };
  int error = 0;
  TGifFile file(DGifOpen(&input, ReadGifBytes, &error));
  // giflib reads the screen descriptor only to its end and fails it for want of bytes or of memory
  // for its colour table, reporting either as no screen descriptor: with every byte it asked for
  // given, it was the memory.
  if (!file && error == D_GIF_ERR_NO_SCRN_DSCR && !input.RanOut)
    throw std::bad_alloc();
  if (!file)
    refuse(Undecodable(GifPicture, GifSaid(error)));

  // The records before the first image: extensions, of which the last graphic control extension
  // says whether the image has a transparent index. giflib reads each extension's sub-blocks through
  // a buffer of its own, keeping none of them.
  int transparent = -1;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(file.get(), &record) == GIF_ERROR)
      refuse(Undecodable(GifPicture, GifSaid(file->Error)));
    if (record == IMAGE_DESC_RECORD_TYPE)
      break;
    if (record == TERMINATE_RECORD_TYPE)
      refuse(Undecodable(GifPicture, "it holds no image"));
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(file.get(), &code, &block) == GIF_ERROR)
      refuse(Undecodable(GifPicture, GifSaid(file->Error)));
    // Its first sub-block: flags (bit 0: there is a transparent index), delay (2 bytes), the index.
    if (code == GRAPHICS_EXT_FUNC_CODE)
      transparent = block && block[0] >= 4 && (block[1] & 1) ? block[4] : -1;
    while (block)
      if (DGifGetExtensionNext(file.get(), &block) == GIF_ERROR)
        refuse(Undecodable(GifPicture, GifSaid(file->Error)));
  }
  if (DGifGetImageDesc(file.get()) == GIF_ERROR) {
    // giflib fails a read that it did get when the image's code size is above 8.
    if (file->Error == D_GIF_ERR_READ_FAILED && !input.RanOut)
      refuse(Undecodable(GifPicture, "the code size of its first image is above 8"));
    refuse(Undecodable(GifPicture, GifSaid(file->Error)));
  }
  const size_t dataStart = input.At;
  const GifImageDesc& image = file->Image;
  if (image.Width <= 0 || image.Height <= 0)
    refuse(Undecodable(GifPicture, "its first image has no pixels"));
  // The picture is the logical screen; a screen of no width or height reaches as far as the image
  // does. The image is drawn where it lies on the screen, and what lies outside is cut off.
  const int width = file->SWidth > 0 ? file->SWidth : image.Left + image.Width;
  const int height = file->SHeight > 0 ? file->SHeight : image.Top + image.Height;
  CheckPictureSize(AName, width, height, ABytes.size());
  // Every pixel of the image is decoded, shown or not.
  CheckPictureSize(AName, image.Width, image.Height, ABytes.size());

  const TPicturePalette palette = GifPalette(image.ColorMap ? image.ColorMap : file->SColorMap, transparent);
  // Around the image: its transparent colour when it has one, else the screen's background colour
  // (from the global table), else opaque black.
  const uint32_t background = transparent >= 0 ? palette[size_t(transparent)]
                              : file->SColorMap ? GifPalette(file->SColorMap, -1)[size_t(file->SBackGroundColor & 0xFF)]
                                                : OpaqueBlack;
  QImage picture = NewPicture(AName, width, height);
  const auto row = [&](int AY) { return reinterpret_cast<uint32_t*>(picture.scanLine(AY)); };
  // Rows the image covers are written whole as its lines come, each once; the others here.
  const int top = std::min(image.Top, height), bottom = std::min(image.Top + image.Height, height);
  for (int y = 0; y < height; ++y)
    if (y < top || y >= bottom)
      std::fill_n(row(y), width, background);
  const int left = std::min(image.Left, width), shown = std::min(image.Width, width - left);

  std::vector<GifPixelType> line(size_t(image.Width));
  const std::vector<int> rows = GifRowOrder(image.Height, image.Interlace);
  for (size_t i = 0; i < rows.size(); ++i) {
    input.TerminatorMayBeMissing = i + 1 == rows.size();
    if (DGifGetLine(file.get(), line.data(), image.Width) == GIF_ERROR) {
      // The image's data ended, by their terminator or by the code that ends them, before its pixels.
      const bool ended = file->Error == D_GIF_ERR_EOF_TOO_SOON ||
                          (file->Error == D_GIF_ERR_IMAGE_DEFECT && GifDataEndedEarly(input, dataStart));
      refuse(ended ? "the GIF data is damaged: its first image's data end before its pixels do"
                    : Undecodable(GifPicture, GifSaid(file->Error)));
    }
    const int y = image.Top + rows[i];
    if (y >= height)
      continue;
    uint32_t* out = row(y);
    std::fill_n(out, left, background);
    for (int x = 0; x < shown; ++x)
      out[left + x] = palette[line[size_t(x)]];
    std::fill_n(out + left + shown, width - left - shown, background);
  }
  return picture;
}

} // namespace qvpicture
