#include "platform/PictureDecoder.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include <QBuffer>
#include <QImageReader>
#include <QtGlobal>

#include <png.h>
#include <tiffio.h>

#include "platform/Bitmap.h"
#include "platform/ByteOrder.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"
#include "platform/ZLib.h"

namespace {

// ---- the formats ----------------------------------------------------------------------------------

// The platform's picture formats, told by their signatures (the same ones Qt's handlers test). Qt
// reads more (TGA, WebP, ...), but those are either the framework's own business (TGA) or not part
// of the platform; and a format without a signature such as TGA would take random bytes for a
// picture.
struct TPictureFormat {
  const char* Name;     // as messages name it
  const char* QtFormat; // Qt's reader
};

constexpr TPictureFormat PngPicture{"PNG", "png"};
constexpr TPictureFormat JpegPicture{"JPEG", "jpeg"};
constexpr TPictureFormat BmpPicture{"BMP", "bmp"};
constexpr TPictureFormat GifPicture{"GIF", "gif"};
constexpr TPictureFormat TiffPicture{"TIFF", "tiff"};

const TPictureFormat* PictureFormatOf(std::string_view ABytes)
{
  if (ABytes.starts_with("\x89PNG\r\n\x1a\n"))
    return &PngPicture;
  if (ABytes.starts_with("\xFF\xD8"))
    return &JpegPicture;
  if (ABytes.starts_with("GIF87a") || ABytes.starts_with("GIF89a"))
    return &GifPicture;
  if (ABytes.starts_with(std::string_view("II*\0", 4)) || ABytes.starts_with(std::string_view("MM\0*", 4)))
    return &TiffPicture;
  if (ABytes.starts_with("BM"))
    return &BmpPicture;
  return nullptr;
}

// What bytes of no known signature are not: the format the name's extension promises, or else any
// of the platform's.
std::string NotAPicture(const std::string& AName)
{
  const auto dot = AName.rfind('.');
  const auto slash = AName.find_last_of("/\\");
  const bool named = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string extension = named ? LowerCase(AName.substr(dot)) : std::string();
  const char* promised = nullptr;
  if (extension == ".png")
    promised = PngPicture.Name;
  else if (extension == ".jpg" || extension == ".jpeg")
    promised = JpegPicture.Name;
  else if (extension == ".bmp")
    promised = BmpPicture.Name;
  else if (extension == ".gif")
    promised = GifPicture.Name;
  else if (extension == ".tif" || extension == ".tiff")
    promised = TiffPicture.Name;
  if (promised)
    return Format("the bytes are not a %s picture", promised);
  return "the bytes are not a BMP, GIF, JPEG, PNG or TIFF picture";
}

[[noreturn]] void RefusePicture(const std::string& AName, const std::string& AReason)
{
  throw EBitmapLoadingFailed(PictureFailurePrefix(AName) + ": " + AReason + ".");
}

// ---- the bound ------------------------------------------------------------------------------------

// What a decoded picture may take, four bytes a pixel as the bitmap holds it: 100 times its encoded
// size (a flat picture deflates a thousandfold, so a few hundred kilobytes could ask for
// gigabytes), at least 256 MiB, which admits 8192 x 8192, and at most 1 GiB (16384 x 16384).
constexpr uint64_t PictureFloor = uint64_t(256) << 20;
constexpr uint64_t PictureCap = uint64_t(1) << 30;

TInflateBudget PictureBudget(const std::string& AName, int64_t AWidth, int64_t AHeight, int64_t AEncoded)
{
  const uint64_t bound = std::min(PictureCap, InflateBoundFor(static_cast<uint64_t>(AEncoded), PictureFloor));
  return TInflateBudget(PictureFailurePrefix(AName) + Format(": picture of %d x %d pixels", AWidth, AHeight), bound,
                        static_cast<uint64_t>(AEncoded));
}

void CheckPictureSize(const std::string& AName, int64_t AWidth, int64_t AHeight, int64_t AEncoded)
{
  const uint64_t pixels = uint64_t(std::max<int64_t>(AWidth, 0)) * uint64_t(std::max<int64_t>(AHeight, 0));
  PictureBudget(AName, AWidth, AHeight, AEncoded).Check(pixels > (UINT64_MAX >> 2) ? UINT64_MAX : pixels * 4);
}

// ---- what the libraries say -----------------------------------------------------------------------

// The lines the picture libraries write while this thread decodes one picture. Only the first few
// are kept: a hostile file can make a library warn once for each of thousands of fields.
class TPictureReport {
public:
  TPictureReport();
  ~TPictureReport();
  TPictureReport(const TPictureReport&) = delete;
  TPictureReport& operator=(const TPictureReport&) = delete;

  // ADecoder: the line comes from a decoder (libpng, libjpeg, libtiff, Qt's image handlers) rather
  // than from another part of Qt (its buffer, its image class).
  void Add(std::string_view ALine, bool ADecoder);
  bool Holds(std::string_view AText) const;
  // What the decoders said, or, when they said nothing, what the rest of Qt did; "" when nobody spoke.
  std::string Summary() const;
  // Every line as a warning of the debug log (for a picture that decoded all the same).
  void WriteToLog(const std::string& AName) const;

private:
  static constexpr size_t MaxLines = 8;
  struct TLine {
    std::string Text;
    bool Decoder;
  };
  std::vector<TLine> FLines;
  size_t FDropped = 0;
  TPictureReport* FOuter;
};

thread_local TPictureReport* GPictureReport = nullptr;

// Qt has one message handler for the whole process. While any thread decodes a picture, the
// picture route stands in front of the handler that was there: the decoding threads' messages go
// into their reports, every other thread's go on as before. The last decode to end puts the
// handler back, unless another one was installed meanwhile, which then stays.
std::mutex GQtRouteLock;
int GQtRouteUsers = 0;
QtMessageHandler GQtRoutePrevious = nullptr;

void RouteQtPictureMessage(QtMsgType AType, const QMessageLogContext& AContext, const QString& AMessage)
{
  if (GPictureReport && AType != QtFatalMsg) {
    const std::string_view category = AContext.category ? AContext.category : "";
    GPictureReport->Add(AMessage.toStdString(),
                        category.starts_with("qt.gui.imageio") || category.starts_with("qt.imageformats"));
    return;
  }
  QtMessageHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(GQtRouteLock);
    previous = GQtRoutePrevious;
  }
  if (previous)
    previous(AType, AContext, AMessage);
}

// libtiff reports through two process-wide handlers, which print to the terminal unless replaced.
// Nothing else in the process uses libtiff, so the replacements stay: outside a decode their lines
// go to the debug log.
void RouteTiffMessage(const char* AModule, const char* AFormat, va_list AArguments)
{
  std::array<char, 512> text{};
  std::vsnprintf(text.data(), text.size(), AFormat, AArguments);
  std::string_view line(text.data());
  // Qt opens every TIFF picture under the name "foo", which libtiff puts before most of its lines.
  if (line.starts_with("foo: "))
    line.remove_prefix(5);
  if (GPictureReport)
    GPictureReport->Add(line, true);
  else
    Log::d("<WARNING> libtiff: " + (AModule ? std::string(AModule) + ": " : std::string()) + std::string(line));
}

TPictureReport::TPictureReport() : FOuter(GPictureReport)
{
  static std::once_flag tiffRoute;
  std::call_once(tiffRoute, [] {
    TIFFSetErrorHandler(RouteTiffMessage);
    TIFFSetWarningHandler(RouteTiffMessage);
  });
  {
    std::lock_guard<std::mutex> lock(GQtRouteLock);
    if (GQtRouteUsers++ == 0)
      GQtRoutePrevious = qInstallMessageHandler(RouteQtPictureMessage);
  }
  GPictureReport = this;
}

TPictureReport::~TPictureReport()
{
  GPictureReport = FOuter;
  std::lock_guard<std::mutex> lock(GQtRouteLock);
  if (--GQtRouteUsers == 0) {
    const QtMessageHandler current = qInstallMessageHandler(GQtRoutePrevious);
    if (current != RouteQtPictureMessage)
      qInstallMessageHandler(current);
  }
}

void TPictureReport::Add(std::string_view ALine, bool ADecoder)
{
  while (!ALine.empty() && (ALine.back() == '\n' || ALine.back() == '.' || ALine.back() == ' '))
    ALine.remove_suffix(1);
  if (ALine.empty())
    return;
  if (FLines.size() == MaxLines) {
    ++FDropped;
    return;
  }
  FLines.push_back({QuoteForMessage(ALine, 200), ADecoder});
}

bool TPictureReport::Holds(std::string_view AText) const
{
  return std::any_of(FLines.begin(), FLines.end(),
                     [&](const TLine& ALine) { return ALine.Text.find(AText) != std::string::npos; });
}

std::string TPictureReport::Summary() const
{
  const bool decoders = std::any_of(FLines.begin(), FLines.end(), [](const TLine& ALine) { return ALine.Decoder; });
  std::string summary;
  for (const TLine& line : FLines)
    if (line.Decoder == decoders) {
      if (!summary.empty())
        summary += "; ";
      summary += line.Text;
    }
  return summary;
}

void TPictureReport::WriteToLog(const std::string& AName) const
{
  const std::string what = AName.empty() ? "picture" : "picture " + AName;
  for (const TLine& line : FLines)
    Log::d("<WARNING> " + what + ": " + line.Text);
  if (FDropped > 0)
    Log::d(Format("<WARNING> %s: %d more messages", what, int64_t(FDropped)));
}

// "the PNG data cannot be decoded", with what the library said.
std::string Undecodable(const TPictureFormat& AFormat, const std::string& ASaid)
{
  return Format("the %s data cannot be decoded", AFormat.Name) + (ASaid.empty() ? std::string() : ": " + ASaid);
}

// ---- PNG ------------------------------------------------------------------------------------------

struct TPngInput {
  const png_byte* Data = nullptr;
  size_t Size = 0;
  size_t At = 0;
  bool Truncated = false;
  std::string Error;
};

void ReadPngBytes(png_structp APng, png_bytep AOut, size_t ACount)
{
  auto* input = static_cast<TPngInput*>(png_get_io_ptr(APng));
  if (ACount > input->Size - input->At) {
    input->Truncated = true;
    png_error(APng, "truncated");
  }
  std::memcpy(AOut, input->Data + input->At, ACount);
  input->At += ACount;
}

// libpng's own error handler prints the text before it jumps back: this one only keeps it.
void KeepPngError(png_structp APng, png_const_charp AMessage)
{
  static_cast<TPngInput*>(png_get_error_ptr(APng))->Error = AMessage ? AMessage : "";
  png_longjmp(APng, 1);
}

void KeepPngWarning(png_structp, png_const_charp AMessage)
{
  if (GPictureReport && AMessage)
    GPictureReport->Add(AMessage, true);
}

class TPngReader {
public:
  explicit TPngReader(TPngInput& AInput)
      : FPng(png_create_read_struct(PNG_LIBPNG_VER_STRING, &AInput, KeepPngError, KeepPngWarning)),
        FInfo(FPng ? png_create_info_struct(FPng) : nullptr)
  {
    if (!FInfo)
      throw std::bad_alloc();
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
  // The picture bound judges the size, with a message of its own.
  png_set_user_limits(APng, 0x7fffffff, 0x7fffffff);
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
bool ReadPngPixels(png_structp APng, QImage& AImage, int APasses)
{
  if (setjmp(png_jmpbuf(APng)))
    return false;
  for (int pass = 0; pass < APasses; ++pass)
    for (int y = 0; y < AImage.height(); ++y)
      png_read_row(APng, AImage.scanLine(y), nullptr);
  png_read_end(APng, nullptr);
  return true;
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
  return Format("the PNG data is truncated: it ends after %d bytes, %s", int64_t(ASize), where);
}

QImage DecodePng(const QByteArray& ABytes, const std::string& AName)
{
  TPngInput input;
  input.Data = reinterpret_cast<const png_byte*>(ABytes.constData());
  input.Size = size_t(ABytes.size());
  TPngReader reader(input);
  png_uint_32 width = 0, height = 0;
  int passes = 1;
  const auto fail = [&]() {
    RefusePicture(AName,
                  input.Truncated ? PngTruncation(reader.Png(), input.Size) : Undecodable(PngPicture, input.Error));
  };
  if (!ReadPngHeader(reader.Png(), reader.Info(), input, width, height, passes))
    fail();
  CheckPictureSize(AName, width, height, ABytes.size());
  if (png_get_rowbytes(reader.Png(), reader.Info()) != size_t(width) * 4)
    RefusePicture(AName, Undecodable(PngPicture, "its pixel layout cannot be converted"));
  QImage image(int(width), int(height), QImage::Format_ARGB32);
  if (image.isNull())
    throw EBitmapSizeTooBig(Format("%s: there is no memory for a picture of %d x %d pixels.",
                                   PictureFailurePrefix(AName), int64_t(width), int64_t(height)));
  if (!ReadPngPixels(reader.Png(), image, passes))
    fail();
  return image;
}

// ---- the formats Qt reads -------------------------------------------------------------------------

// A BMP whose rows are stored as they are tells how many bytes they take; Qt's reader shows the
// rows that are missing as empty ones. Compressed rows are judged by the reader alone. "" when
// nothing is missing.
std::string BmpTruncation(const QByteArray& ABytes)
{
  const auto* bytes = reinterpret_cast<const uint8_t*>(ABytes.constData());
  const size_t size = size_t(ABytes.size());
  if (size < 26)
    return size < 18 ? Format("the BMP data is truncated: it ends after %d bytes, inside its header", int64_t(size))
                     : std::string();
  const uint32_t offset = LoadLE<uint32_t>(bytes + 10);
  const uint32_t headerSize = LoadLE<uint32_t>(bytes + 14);
  int64_t width = 0, height = 0;
  uint32_t depth = 0, compression = 0;
  if (headerSize == 12) {
    width = LoadLE<uint16_t>(bytes + 18);
    height = LoadLE<uint16_t>(bytes + 20);
    depth = LoadLE<uint16_t>(bytes + 24);
  } else if (headerSize >= 40 && size >= 34) {
    width = LoadLE<int32_t>(bytes + 18);
    height = LoadLE<int32_t>(bytes + 22);
    depth = LoadLE<uint16_t>(bytes + 28);
    compression = LoadLE<uint32_t>(bytes + 30);
  } else {
    return {};
  }
  height = height < 0 ? -height : height;
  constexpr uint32_t Plain = 0, BitFields = 3, AlphaBitFields = 6;
  if ((compression != Plain && compression != BitFields && compression != AlphaBitFields) || width <= 0 ||
      uint64_t(offset) < 14 + uint64_t(headerSize))
    return {};
  const uint64_t rows = (uint64_t(width) * depth + 31) / 32 * 4 * uint64_t(height);
  if (uint64_t(offset) + rows <= size)
    return {};
  return Format("the BMP data is truncated: its header states %d x %d pixels in %d bytes from byte %d, but it ends "
                "after %d bytes",
                width, height, int64_t(rows), int64_t(offset), int64_t(size));
}

// Qt's GIF reader shows what a cut file lacks of its first image as empty pixels. The blocks up to
// the end of the first image tell whether it is all there: "" when it is (or when the blocks are
// not what a GIF holds, which the reader then judges).
std::string GifTruncation(const QByteArray& ABytes)
{
  const auto* bytes = reinterpret_cast<const uint8_t*>(ABytes.constData());
  const size_t size = size_t(ABytes.size());
  const std::string truncated =
      Format("the GIF data is truncated: it ends after %d bytes, before its first image is complete", int64_t(size));
  size_t at = 13;
  const auto colourTable = [&](uint8_t APacked) { return (APacked & 0x80) ? size_t(3) << ((APacked & 7) + 1) : 0; };
  // Data sub-blocks: a length byte, that many bytes, until a length of 0.
  const auto subBlocks = [&]() {
    while (at < size && bytes[at] != 0)
      at += size_t(bytes[at]) + 1;
    return at++ < size;
  };
  if (size < at)
    return truncated;
  at += colourTable(bytes[10]);
  while (at < size) {
    switch (bytes[at]) {
    case 0x21: // an extension: its label, then its sub-blocks
      at += 2;
      if (!subBlocks())
        return truncated;
      break;
    case 0x2C: // an image: its descriptor, its colour table, the code size, then its sub-blocks
      if (at + 10 > size)
        return truncated;
      at += 10 + colourTable(bytes[at + 9]) + 1;
      return subBlocks() ? std::string() : truncated;
    default: // the trailer, or what the reader judges
      return {};
    }
  }
  return truncated;
}

QImage DecodeThroughQt(const QByteArray& ABytes, const TPictureFormat& AFormat, const std::string& AName,
                       const TPictureReport& AReport)
{
  QBuffer buffer;
  buffer.setData(ABytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, AFormat.QtFormat);
  // Only the format the signature names: another handler must not try its luck on the bytes.
  reader.setAutoDetectImageFormat(false);
  // Refused by the size its header gives, before anything is decoded; the reader's own limit (on
  // the picture as the codec makes it) holds too, in whole MiB.
  const QSize declared = reader.size();
  if (declared.isValid())
    CheckPictureSize(AName, declared.width(), declared.height(), ABytes.size());
  if (const std::string truncated = &AFormat == &BmpPicture   ? BmpTruncation(ABytes)
                                    : &AFormat == &GifPicture ? GifTruncation(ABytes)
                                                              : std::string();
      !truncated.empty())
    RefusePicture(AName, truncated);
  const uint64_t bound = PictureBudget(AName, declared.width(), declared.height(), ABytes.size()).Limit();
  reader.setAllocationLimit(static_cast<int>((bound + (1 << 20) - 1) >> 20));
  QImage image = reader.read();
  // libjpeg makes up the rows a cut file lacks, and only warns that its data end early. A file that
  // lacks no more than its end marker decodes whole, without a word.
  if (&AFormat == &JpegPicture && !ABytes.endsWith("\xFF\xD9") &&
      (AReport.Holds("premature end of data segment") || AReport.Holds("Premature end of JPEG file")))
    RefusePicture(AName, Format("the JPEG data is truncated: it ends after %d bytes, before the picture does",
                                int64_t(ABytes.size())));
  if (image.isNull()) {
    if (reader.error() == QImageReader::UnsupportedFormatError)
      RefusePicture(AName, Format("no decoder for %s pictures is installed", AFormat.Name));
    RefusePicture(AName, Undecodable(AFormat, AReport.Summary()));
  }
  // A picture of one bit or one byte a pixel grows fourfold or more when it is converted.
  CheckPictureSize(AName, image.width(), image.height(), ABytes.size());
  return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

std::string PictureFailurePrefix(const std::string& AName)
{
  return AName.empty() ? std::string("Loading bitmap failed") : "Loading bitmap failed (" + AName + ")";
}

QImage DecodePicture(const QByteArray& ABytes, const std::string& AName)
{
  if (ABytes.isEmpty())
    RefusePicture(AName, "it is empty");
  const TPictureFormat* format = PictureFormatOf(std::string_view(ABytes.constData(), size_t(ABytes.size())));
  if (!format)
    RefusePicture(AName, NotAPicture(AName));
  TPictureReport report;
  QImage image = format == &PngPicture ? DecodePng(ABytes, AName) : DecodeThroughQt(ABytes, *format, AName, report);
  report.WriteToLog(AName);
  return image;
}
