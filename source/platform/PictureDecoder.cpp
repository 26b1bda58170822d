#include "platform/PictureDecoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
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
// libjpeg's header needs FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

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

uint64_t PictureBound(uint64_t AEncoded)
{
  return std::min(PictureCap, InflateBoundFor(AEncoded, PictureFloor));
}

TInflateBudget PictureBudget(const std::string& AName, int64_t AWidth, int64_t AHeight, int64_t AEncoded)
{
  return TInflateBudget(PictureFailurePrefix(AName) + Format(": picture of %d x %d pixels", AWidth, AHeight),
                        PictureBound(static_cast<uint64_t>(AEncoded)), static_cast<uint64_t>(AEncoded));
}

void CheckPictureSize(const std::string& AName, int64_t AWidth, int64_t AHeight, int64_t AEncoded)
{
  const uint64_t pixels = uint64_t(std::max<int64_t>(AWidth, 0)) * uint64_t(std::max<int64_t>(AHeight, 0));
  PictureBudget(AName, AWidth, AHeight, AEncoded).Check(pixels > (UINT64_MAX >> 2) ? UINT64_MAX : pixels * 4);
}

// ---- the pixels ------------------------------------------------------------------------------------

// What every new picture is filled with before a decoder writes into it: transparent black (or, in
// pictures of palette indices, the palette's first colour), unless a test asks for another byte.
std::atomic<uint8_t> GPictureFill{0};

// A picture of the size in the format, filled (GPictureFill), so that a pixel no decoder writes can
// never show what the memory held before.
QImage NewPicture(const std::string& AName, int AWidth, int AHeight, QImage::Format AFormat)
{
  QImage image(AWidth, AHeight, AFormat);
  if (image.isNull())
    throw EBitmapSizeTooBig(Format("%s: there is no memory for a picture of %d x %d pixels.",
                                   PictureFailurePrefix(AName), int64_t(AWidth), int64_t(AHeight)));
  std::memset(image.bits(), GPictureFill.load(std::memory_order_relaxed), size_t(image.sizeInBytes()));
  return image;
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

// libtiff reports through two process-wide handlers, which print to the terminal unless replaced;
// Qt's TIFF plugin opens its files with no handlers of their own (the decoder's own TIFF files have
// theirs, KeepTiffLine). Nothing else in the process uses libtiff, so the replacements stay: outside
// a decode their lines go to the debug log.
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
  QImage image = NewPicture(AName, int(width), int(height), QImage::Format_ARGB32);
  if (!ReadPngPixels(reader.Png(), image, passes))
    fail();
  return image;
}

// ---- JPEG -----------------------------------------------------------------------------------------

// libjpeg reads the bytes through this source. When they run out it is given an end marker, once:
// a file that lacks no more than its end marker still ends there. libjpeg's own memory source, like
// Qt's reader, makes up an end marker as often as it is asked, so that the pixels a cut file lacks
// come out grey, or, of a progressive file, blurred.
struct TJpegSource : jpeg_source_mgr {
  bool RanOut = false;
};

struct TJpegErrors : jpeg_error_mgr {
  std::jmp_buf Jump;
  // The decoder needed bytes the file does not have.
  bool Truncated = false;
};

// Which coefficients of which components the scans read so far hold, to the last bit: -1 where no
// scan held one, else the lowest bit a scan has brought (0 when whole). A progressive file gives a
// coarse picture first and refines it scan by scan; a sequential file may give each component in a
// scan of its own.
struct TJpegScans : jpeg_progress_mgr {
  int Noted = 0; // the scans noted so far
  bool TooMany = false; // the file held more than MaxJpegScans
  std::array<std::array<int8_t, DCTSIZE2>, MAX_COMPONENTS> Bits;
};

constexpr JOCTET JpegEnd[2] = {0xFF, JPEG_EOI};

// Each scan of a progressive file passes over every block of the picture, however few bytes it
// takes: a few kilobytes of empty scans would keep the decoder busy for minutes on a large picture.
// Files that writers make hold about ten.
constexpr int MaxJpegScans = 500;

struct TJpegReader {
  jpeg_decompress_struct Info{};
  TJpegErrors Errors{};
  TJpegSource Source{};
  TJpegScans Scans{};

  TJpegReader() { Info.client_data = this; }
  // Safe before libjpeg set anything up: the structure starts zeroed.
  ~TJpegReader() { jpeg_destroy_decompress(&Info); }
  TJpegReader(const TJpegReader&) = delete;
  TJpegReader& operator=(const TJpegReader&) = delete;
};

TJpegReader& JpegReaderOf(j_common_ptr AInfo)
{
  return *static_cast<TJpegReader*>(AInfo->client_data);
}

TJpegReader& JpegReaderOf(j_decompress_ptr AInfo)
{
  return *static_cast<TJpegReader*>(AInfo->client_data);
}

[[noreturn]] void JpegTruncated(j_common_ptr AInfo)
{
  TJpegReader& reader = JpegReaderOf(AInfo);
  reader.Errors.Truncated = true;
  std::longjmp(reader.Errors.Jump, 1);
}

void StartJpegInput(j_decompress_ptr) {}
void EndJpegInput(j_decompress_ptr) {}

boolean FillJpegInput(j_decompress_ptr AInfo)
{
  TJpegSource& source = JpegReaderOf(AInfo).Source;
  // Past the end marker given already: what the decoder is after is missing.
  if (source.RanOut)
    JpegTruncated(reinterpret_cast<j_common_ptr>(AInfo));
  source.RanOut = true;
  source.next_input_byte = JpegEnd;
  source.bytes_in_buffer = sizeof JpegEnd;
  return TRUE;
}

void SkipJpegInput(j_decompress_ptr AInfo, long ACount)
{
  jpeg_source_mgr& source = *AInfo->src;
  while (ACount > long(source.bytes_in_buffer)) {
    ACount -= long(source.bytes_in_buffer);
    source.fill_input_buffer(AInfo);
  }
  if (ACount > 0) {
    source.next_input_byte += ACount;
    source.bytes_in_buffer -= size_t(ACount);
  }
}

// What libjpeg says goes into the picture's report; it never prints.
void ReportJpegMessage(j_common_ptr AInfo)
{
  std::array<char, JMSG_LENGTH_MAX> text{};
  AInfo->err->format_message(AInfo, text.data());
  if (GPictureReport)
    GPictureReport->Add(text.data(), true);
}

[[noreturn]] void JpegErrorExit(j_common_ptr AInfo)
{
  ReportJpegMessage(AInfo);
  std::longjmp(JpegReaderOf(AInfo).Errors.Jump, 1);
}

// Warnings (ALevel -1) as libjpeg's own handler passes them on: the first one. Scan data that ends
// before the decoder has what it needs, once the file has ended, is a cut file rather than corrupt data.
void JpegMessage(j_common_ptr AInfo, int ALevel)
{
  if (ALevel >= 0)
    return;
  TJpegReader& reader = JpegReaderOf(AInfo);
  if (reader.Errors.msg_code == JWRN_HIT_MARKER && reader.Source.RanOut)
    JpegTruncated(AInfo);
  if (reader.Errors.num_warnings++ == 0)
    ReportJpegMessage(AInfo);
}

// Called by libjpeg as it goes: notes what the scan it reads holds, once for each scan.
void NoteJpegScan(j_common_ptr AInfo)
{
  TJpegReader& reader = JpegReaderOf(AInfo);
  const jpeg_decompress_struct& info = reader.Info;
  TJpegScans& scans = reader.Scans;
  if (info.input_scan_number == scans.Noted || info.comps_in_scan <= 0)
    return;
  scans.Noted = info.input_scan_number;
  if (scans.Noted > MaxJpegScans) {
    scans.TooMany = true;
    std::longjmp(reader.Errors.Jump, 1);
  }
  // A sequential scan holds its components whole; libjpeg checks a progressive scan's range only when
  // it starts reading it.
  const bool progressive = info.progressive_mode;
  const int first = progressive ? info.Ss : 0, last = progressive ? info.Se : DCTSIZE2 - 1;
  const int bit = progressive ? info.Al : 0;
  if (first < 0 || last >= DCTSIZE2 || first > last || bit < 0 || bit > 13)
    return;
  for (int i = 0; i < info.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
    const int component = info.cur_comp_info[i] ? info.cur_comp_info[i]->component_index : -1;
    if (component < 0 || component >= MAX_COMPONENTS)
      continue;
    for (int k = first; k <= last; ++k)
      scans.Bits[size_t(component)][size_t(k)] = int8_t(bit);
  }
}

// Whether the scans read hold every coefficient of every component to its last bit.
bool JpegScansComplete(const TJpegReader& AReader)
{
  for (int c = 0; c < AReader.Info.num_components && c < MAX_COMPONENTS; ++c)
    for (const int8_t bit : AReader.Scans.Bits[size_t(c)])
      if (bit != 0)
        return false;
  return true;
}

// libjpeg reports failures by a long jump, so each step sets its own landing point and holds nothing
// that would need destroying: false when libjpeg failed.
bool ReadJpegHeader(TJpegReader& AReader, const QByteArray& ABytes)
{
  jpeg_decompress_struct& info = AReader.Info;
  info.err = jpeg_std_error(&AReader.Errors);
  AReader.Errors.error_exit = JpegErrorExit;
  AReader.Errors.emit_message = JpegMessage;
  AReader.Errors.output_message = ReportJpegMessage;
  if (setjmp(AReader.Errors.Jump))
    return false;
  jpeg_create_decompress(&info);
  TJpegSource& source = AReader.Source;
  source.init_source = StartJpegInput;
  source.fill_input_buffer = FillJpegInput;
  source.skip_input_data = SkipJpegInput;
  source.resync_to_restart = jpeg_resync_to_restart;
  source.term_source = EndJpegInput;
  source.next_input_byte = reinterpret_cast<const JOCTET*>(ABytes.constData());
  source.bytes_in_buffer = size_t(ABytes.size());
  info.src = &source;
  for (auto& component : AReader.Scans.Bits)
    component.fill(-1);
  AReader.Scans.progress_monitor = NoteJpegScan;
  info.progress = &AReader.Scans;
  jpeg_read_header(&info, TRUE);
  // The header ends with the first scan's.
  NoteJpegScan(reinterpret_cast<j_common_ptr>(&info));
  // B, G, R, A as the bitmap holds them; inks (CMYK, YCCK) as they are, converted below.
  const bool inks = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = inks ? JCS_CMYK : JCS_EXT_BGRA;
  return true;
}

// The memory a picture of several scans keeps while it is read: each component's coefficients, two
// bytes each.
uint64_t JpegCoefficientBytes(jpeg_decompress_struct& AInfo)
{
  if (!jpeg_has_multiple_scans(&AInfo))
    return 0;
  const auto roundUp = [](uint64_t AValue, int AStep) {
    const uint64_t step = uint64_t(std::max(AStep, 1));
    return (AValue + step - 1) / step * step;
  };
  uint64_t bytes = 0;
  for (int c = 0; c < AInfo.num_components; ++c) {
    const jpeg_component_info& component = AInfo.comp_info[c];
    bytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
             roundUp(component.height_in_blocks, component.v_samp_factor) * DCTSIZE2 * sizeof(JCOEF);
  }
  return bytes;
}

bool StartJpegPixels(TJpegReader& AReader)
{
  if (setjmp(AReader.Errors.Jump))
    return false;
  jpeg_start_decompress(&AReader.Info);
  return true;
}

bool ReadJpegPixels(TJpegReader& AReader, QImage& AImage)
{
  jpeg_decompress_struct& info = AReader.Info;
  if (setjmp(AReader.Errors.Jump))
    return false;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = AImage.scanLine(int(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return true;
}

// Inks as Adobe's programs store them (inverted) into B, G, R, A, as Qt's reader turns them.
void InksToColours(QImage& AImage)
{
  for (int y = 0; y < AImage.height(); ++y) {
    uint8_t* pixel = AImage.scanLine(y);
    for (int x = 0; x < AImage.width(); ++x, pixel += 4) {
      const unsigned c = pixel[0], m = pixel[1], yellow = pixel[2], k = pixel[3];
      pixel[0] = uint8_t(k * yellow / 255);
      pixel[1] = uint8_t(k * m / 255);
      pixel[2] = uint8_t(k * c / 255);
      pixel[3] = 0xFF;
    }
  }
}

std::string JpegTruncation(const QByteArray& ABytes)
{
  return Format("the JPEG data is truncated: it ends after %d bytes, before the picture does", int64_t(ABytes.size()));
}

QImage DecodeJpeg(const QByteArray& ABytes, const std::string& AName, const TPictureReport& AReport)
{
  TJpegReader reader;
  // Whatever fails once the bytes ran out fails for want of them.
  const auto fail = [&]() {
    if (reader.Scans.TooMany)
      RefusePicture(AName, Undecodable(JpegPicture, Format("it holds more than %d scans", int64_t(MaxJpegScans))));
    const bool truncated = reader.Errors.Truncated || reader.Source.RanOut;
    RefusePicture(AName, truncated ? JpegTruncation(ABytes) : Undecodable(JpegPicture, AReport.Summary()));
  };
  if (!ReadJpegHeader(reader, ABytes))
    fail();
  jpeg_decompress_struct& info = reader.Info;
  CheckPictureSize(AName, info.image_width, info.image_height, ABytes.size());
  PictureBudget(AName, info.image_width, info.image_height, ABytes.size()).Check(JpegCoefficientBytes(info));
  if (!StartJpegPixels(reader))
    fail();
  if (info.output_width != info.image_width || info.output_height != info.image_height || info.output_components != 4)
    RefusePicture(AName, Undecodable(JpegPicture, "its pixel layout cannot be converted"));
  QImage image = NewPicture(AName, int(info.output_width), int(info.output_height), QImage::Format_ARGB32);
  if (!ReadJpegPixels(reader, image))
    fail();
  // The bytes ended before the end marker: the picture is whole only if its scans brought every
  // coefficient; a file cut between two scans would end there without a word from the decoder. The
  // arithmetic decoder reads zeros past the end of a scan's data as a matter of course and says
  // nothing when data are missing, so a file of it whose bytes ran out counts as cut.
  if (reader.Source.RanOut && (info.arith_code || !JpegScansComplete(reader)))
    RefusePicture(AName, JpegTruncation(ABytes));
  if (info.out_color_space == JCS_CMYK)
    InksToColours(image);
  return image;
}

// ---- the formats Qt reads -------------------------------------------------------------------------

// Whether a run-length stream (RLE8, RLE4) from AAt reaches its end-of-bitmap, or at least its last
// pixel, within the bytes. Qt's reader leaves the pixels it finds no command for as they were.
bool RunLengthComplete(const uint8_t* ABytes, size_t ASize, size_t AAt, bool AFourBits, uint64_t AWidth,
                       uint64_t AHeight)
{
  uint64_t x = 0, y = 0;
  const auto lastPixelPassed = [&]() { return y >= AHeight || (y + 1 == AHeight && x >= AWidth); };
  while (y < AHeight) {
    if (ASize - AAt < 2)
      return lastPixelPassed();
    const uint8_t count = ABytes[AAt], code = ABytes[AAt + 1];
    AAt += 2;
    if (count > 0) { // a run of count pixels
      x += count;
      continue;
    }
    switch (code) {
    case 0: // end of line
      x = 0;
      ++y;
      break;
    case 1: // end of bitmap
      return true;
    case 2: // a move right and up
      if (ASize - AAt < 2)
        return lastPixelPassed();
      x += ABytes[AAt];
      y += ABytes[AAt + 1];
      AAt += 2;
      break;
    default: { // code pixels as they are, padded to two bytes
      size_t bytes = AFourBits ? (size_t(code) + 1) / 2 : code;
      bytes += bytes & 1;
      if (ASize - AAt < bytes)
        return lastPixelPassed();
      AAt += bytes;
      x += code;
    }
    }
  }
  return true;
}

constexpr uint32_t BmpPlain = 0, BmpRunLength8 = 1, BmpRunLength4 = 2, BmpBitFields = 3, BmpAlphaBitFields = 6;

// The bytes a BMP declares for its pixels must all be there: rows stored as they are take as many bytes
// as the header says, a run-length stream must reach its end (RunLengthComplete). Qt's reader shows
// what is missing as empty rows or as whatever the memory held. "" when nothing is missing, or when the
// header is not one this check knows, which the reader then judges.
std::string BmpTruncation(const QByteArray& ABytes)
{
  const auto* bytes = reinterpret_cast<const uint8_t*>(ABytes.constData());
  const size_t size = size_t(ABytes.size());
  const std::string inHeader =
      Format("the BMP data is truncated: it ends after %d bytes, inside its header", int64_t(size));
  if (size < 18)
    return inHeader;
  const uint32_t offset = LoadLE<uint32_t>(bytes + 10);
  const uint32_t headerSize = LoadLE<uint32_t>(bytes + 14);
  // The header sizes of Windows' and OS/2's versions.
  constexpr std::array<uint32_t, 7> KnownHeaders{12, 40, 52, 56, 64, 108, 124};
  if (std::find(KnownHeaders.begin(), KnownHeaders.end(), headerSize) == KnownHeaders.end())
    return {};
  if (size < 14 + size_t(headerSize))
    return inHeader;
  int64_t width = 0, height = 0;
  uint32_t depth = 0, compression = BmpPlain;
  if (headerSize == 12) {
    width = LoadLE<uint16_t>(bytes + 18);
    height = LoadLE<uint16_t>(bytes + 20);
    depth = LoadLE<uint16_t>(bytes + 24);
  } else {
    width = LoadLE<int32_t>(bytes + 18);
    height = LoadLE<int32_t>(bytes + 22);
    depth = LoadLE<uint16_t>(bytes + 28);
    compression = LoadLE<uint32_t>(bytes + 30);
  }
  height = height < 0 ? -height : height;
  if (width <= 0)
    return {};
  // The pixels start where the header says, but never before the end of what precedes them: the
  // colour masks that follow a 40-byte header, and the palette of a picture of 8 bits or fewer. The
  // reader starts there when the stated start lies before it (or is not given).
  uint64_t start = 14 + uint64_t(headerSize);
  if (headerSize == 40 && (compression == BmpBitFields || compression == BmpAlphaBitFields))
    start += compression == BmpBitFields ? 12 : 16;
  if (depth <= 8) {
    const uint32_t used = headerSize == 12 ? 0 : LoadLE<uint32_t>(bytes + 46);
    start += (used != 0 ? uint64_t(used) : uint64_t(1) << depth) * (headerSize == 12 ? 3 : 4);
  }
  start = std::max(start, uint64_t(offset));
  if (compression == BmpRunLength8 || compression == BmpRunLength4) {
    if (start <= size &&
        RunLengthComplete(bytes, size, size_t(start), compression == BmpRunLength4, uint64_t(width), uint64_t(height)))
      return {};
    return Format("the BMP data is truncated: it ends after %d bytes, inside its run-length pixel data", int64_t(size));
  }
  if (compression != BmpPlain && compression != BmpBitFields && compression != BmpAlphaBitFields)
    return {};
  const uint64_t rows = (uint64_t(width) * depth + 31) / 32 * 4 * uint64_t(height);
  if (start + rows <= size)
    return {};
  return Format("the BMP data is truncated: its header states %d x %d pixels in %d bytes from byte %d, but it ends "
                "after %d bytes",
                width, height, int64_t(rows), int64_t(start), int64_t(size));
}

// Whether a BMP is stored as a run-length stream, whose commands may skip pixels: those take the
// palette's first colour.
bool BmpRunLength(const QByteArray& ABytes)
{
  if (ABytes.size() < 34 || LoadLE<uint32_t>(ABytes.constData() + 14) < 40)
    return false;
  const uint32_t compression = LoadLE<uint32_t>(ABytes.constData() + 30);
  return compression == BmpRunLength8 || compression == BmpRunLength4;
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
  // The reader decodes into a picture of its size and format when it is given one, so that what it
  // leaves out is what this one was filled with, never what the memory held before. (Qt's GIF reader
  // tells its format only once it has read the picture, and fills its pictures itself.)
  QImage image;
  const QImage::Format format = reader.imageFormat();
  if (declared.isValid() && !declared.isEmpty() && format != QImage::Format_Invalid) {
    image = NewPicture(AName, declared.width(), declared.height(), format);
    // The pixels a run-length stream skips take the palette's first colour, whatever the fill.
    if (&AFormat == &BmpPicture && BmpRunLength(ABytes))
      std::memset(image.bits(), 0, size_t(image.sizeInBytes()));
  }
  if (!reader.read(&image) || image.isNull()) {
    if (reader.error() == QImageReader::UnsupportedFormatError)
      RefusePicture(AName, Format("no decoder for %s pictures is installed", AFormat.Name));
    RefusePicture(AName, Undecodable(AFormat, AReport.Summary()));
  }
  // A picture of one bit or one byte a pixel grows fourfold or more when it is converted.
  CheckPictureSize(AName, image.width(), image.height(), ABytes.size());
  return image.convertToFormat(QImage::Format_ARGB32);
}

// ---- TIFF -----------------------------------------------------------------------------------------

// libtiff reads the bytes through these procedures, which note when it asks for bytes past their end,
// and keeps what it says of this picture apart from Qt's reading of it.
struct TTiffInput {
  const uint8_t* Data = nullptr;
  uint64_t Size = 0;
  uint64_t At = 0;
  bool RanOut = false;
  std::vector<std::string> Lines; // the first few
};

// The name libtiff opens the picture under, which it puts before some of its lines.
constexpr const char* TiffName = "picture";

tmsize_t ReadTiffBytes(thandle_t AInput, void* AOut, tmsize_t ACount)
{
  auto& input = *static_cast<TTiffInput*>(AInput);
  if (ACount < 0)
    return -1;
  const uint64_t left = input.At < input.Size ? input.Size - input.At : 0;
  const uint64_t count = std::min(uint64_t(ACount), left);
  if (count < uint64_t(ACount))
    input.RanOut = true;
  if (count > 0)
    std::memcpy(AOut, input.Data + input.At, size_t(count));
  input.At += count;
  return tmsize_t(count);
}

tmsize_t WriteTiffBytes(thandle_t, void*, tmsize_t)
{
  return -1;
}

toff_t SeekTiff(thandle_t AInput, toff_t AOffset, int AWhence)
{
  auto& input = *static_cast<TTiffInput*>(AInput);
  const uint64_t base = AWhence == SEEK_CUR ? input.At : AWhence == SEEK_END ? input.Size : 0;
  input.At = base + AOffset;
  return input.At;
}

int CloseTiff(thandle_t)
{
  return 0;
}

toff_t TiffSize(thandle_t AInput)
{
  return static_cast<TTiffInput*>(AInput)->Size;
}

// Not mapped: every read goes through ReadTiffBytes, which sees the end.
int MapTiff(thandle_t, void**, toff_t*)
{
  return 0;
}

void UnmapTiff(thandle_t, void*, toff_t) {}

int KeepTiffLine(TIFF*, void* AInput, const char*, const char* AFormat, va_list AArguments)
{
  auto& input = *static_cast<TTiffInput*>(AInput);
  std::array<char, 512> text{};
  std::vsnprintf(text.data(), text.size(), AFormat, AArguments);
  std::string_view line(text.data());
  if (const std::string prefix = std::string(TiffName) + ": "; line.starts_with(prefix))
    line.remove_prefix(prefix.size());
  if (input.Lines.size() < 8)
    input.Lines.emplace_back(line);
  return 1;
}

using TTiffFile = std::unique_ptr<TIFF, void (*)(TIFF*)>;

TTiffFile OpenTiff(TTiffInput& AInput, tmsize_t ALargestAllocation)
{
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options)
    throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepTiffLine, &AInput);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), KeepTiffLine, &AInput);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), ALargestAllocation);
  return TTiffFile(TIFFClientOpenExt(TiffName, "rm", &AInput, ReadTiffBytes, WriteTiffBytes, SeekTiff, CloseTiff,
                                     TiffSize, MapTiff, UnmapTiff, options.get()),
                   TIFFClose);
}

// Whether every strip or tile of the picture lies within the bytes. Each has its place in a table the
// file holds, so there are no more of them than bytes.
bool TiffStripsPresent(TIFF* ATiff, uint64_t ASize)
{
  const uint32_t count = TIFFIsTiled(ATiff) ? TIFFNumberOfTiles(ATiff) : TIFFNumberOfStrips(ATiff);
  if (count > ASize)
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    int error = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(ATiff, i, &error);
    const uint64_t bytes = TIFFGetStrileByteCountWithErr(ATiff, i, &error);
    if (error || offset > ASize || bytes > ASize - offset)
      return false;
  }
  return true;
}

// A picture of 8-bit samples, RGB or grey, with one more sample of straight (unassociated) alpha.
// Qt's reader hands such a picture over premultiplied, which loses the colour of every pixel of
// little alpha and all of it where there is none; read here, the samples stay as the file has them.
struct TTiffStraightAlpha {
  int Colours = 0;       // 3 (R, G, B) or 1 (grey)
  bool Inverted = false; // grey from white to black
  bool Planar = false;   // each sample in planes of its own
};

bool HasStraightAlpha(TIFF* ATiff, TTiffStraightAlpha& ALayout)
{
  uint16_t bits = 0, samples = 0, planar = 0, format = 0, photometric = 0, extraCount = 0;
  uint16_t* extras = nullptr;
  TIFFGetFieldDefaulted(ATiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(ATiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(ATiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(ATiff, TIFFTAG_SAMPLEFORMAT, &format);
  if (!TIFFGetField(ATiff, TIFFTAG_PHOTOMETRIC, &photometric) ||
      !TIFFGetField(ATiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extras) || extraCount != 1 || !extras ||
      extras[0] != EXTRASAMPLE_UNASSALPHA)
    return false;
  ALayout.Colours = photometric == PHOTOMETRIC_RGB                                                 ? 3
                    : photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ? 1
                                                                                                     : 0;
  ALayout.Inverted = photometric == PHOTOMETRIC_MINISWHITE;
  ALayout.Planar = planar == PLANARCONFIG_SEPARATE;
  return ALayout.Colours > 0 && bits == 8 && format == SAMPLEFORMAT_UINT && samples == ALayout.Colours + 1;
}

// ACount pixels' samples as stored (all of each pixel's, or, with APlane >= 0, that one) into B, G, R, A.
void PutTiffSamples(const uint8_t* AIn, uint8_t* AOut, uint32_t ACount, const TTiffStraightAlpha& ALayout, int APlane)
{
  const int alpha = ALayout.Colours;
  const int first = APlane < 0 ? 0 : APlane, last = APlane < 0 ? alpha : APlane;
  for (uint32_t i = 0; i < ACount; ++i, AOut += 4)
    for (int sample = first; sample <= last; ++sample) {
      const uint8_t value = *AIn++;
      if (sample == alpha)
        AOut[3] = value;
      else if (ALayout.Colours == 1)
        AOut[0] = AOut[1] = AOut[2] = ALayout.Inverted ? uint8_t(255 - value) : value;
      else
        AOut[2 - sample] = value;
    }
}

// Reads the samples into AImage: false when libtiff could not (it said why).
bool ReadStraightTiff(TIFF* ATiff, const TTiffStraightAlpha& ALayout, QImage& AImage, const std::string& AName,
                      uint64_t AEncoded)
{
  const uint32_t width = uint32_t(AImage.width()), height = uint32_t(AImage.height());
  const int planes = ALayout.Planar ? ALayout.Colours + 1 : 1;
  const uint64_t pixelBytes = ALayout.Planar ? 1 : uint64_t(ALayout.Colours) + 1;
  if (TIFFIsTiled(ATiff)) {
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(ATiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(ATiff, TIFFTAG_TILELENGTH, &tileHeight);
    // A tile may be larger than the picture; it is held whole while it is read.
    CheckPictureSize(AName, tileWidth, tileHeight, int64_t(AEncoded));
    if (tileWidth == 0 || tileHeight == 0 || TIFFTileSize64(ATiff) != uint64_t(tileWidth) * tileHeight * pixelBytes)
      return false;
    std::vector<uint8_t> tile(size_t(TIFFTileSize64(ATiff)));
    for (int plane = 0; plane < planes; ++plane)
      for (uint32_t y = 0; y < height; y += tileHeight)
        for (uint32_t x = 0; x < width; x += tileWidth) {
          if (TIFFReadTile(ATiff, tile.data(), x, y, 0, uint16_t(plane)) < 0)
            return false;
          for (uint32_t row = 0; row < tileHeight && y + row < height; ++row)
            PutTiffSamples(tile.data() + uint64_t(row) * tileWidth * pixelBytes, AImage.scanLine(int(y + row)) + x * 4,
                           std::min(tileWidth, width - x), ALayout, ALayout.Planar ? plane : -1);
        }
    return true;
  }
  if (TIFFScanlineSize64(ATiff) != width * pixelBytes)
    return false;
  std::vector<uint8_t> line(size_t(width * pixelBytes));
  for (int plane = 0; plane < planes; ++plane)
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(ATiff, line.data(), y, uint16_t(plane)) < 0)
        return false;
      PutTiffSamples(line.data(), AImage.scanLine(int(y)), width, ALayout, ALayout.Planar ? plane : -1);
    }
  return true;
}

// A TIFF is opened here first: everything its header points to, and every strip or tile, must lie
// within the bytes. libtiff passes over a tag whose values it cannot read, with a warning, and Qt's
// reader would show a cut file's missing strips as whatever the library made of them. A picture with
// straight alpha is read here (TTiffStraightAlpha), any other by Qt's reader.
QImage DecodeTiff(const QByteArray& ABytes, const std::string& AName, TPictureReport& AReport)
{
  TTiffInput input;
  input.Data = reinterpret_cast<const uint8_t*>(ABytes.constData());
  input.Size = uint64_t(ABytes.size());
  const uint64_t bound = PictureBound(input.Size);
  TTiffFile tiff = OpenTiff(input, tmsize_t(bound));
  const std::string truncated =
      Format("the TIFF data is truncated: it ends after %d bytes, before the picture does", int64_t(ABytes.size()));
  const auto fail = [&]() {
    for (const std::string& line : input.Lines)
      AReport.Add(line, true);
    RefusePicture(AName, input.RanOut ? truncated : Undecodable(TiffPicture, AReport.Summary()));
  };
  if (!tiff || input.RanOut)
    fail();
  uint32_t width = 0, height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  CheckPictureSize(AName, width, height, ABytes.size());
  if (!TiffStripsPresent(tiff.get(), input.Size)) {
    input.RanOut = true;
    fail();
  }
  TTiffStraightAlpha layout;
  if (width == 0 || height == 0 || !HasStraightAlpha(tiff.get(), layout)) {
    // Qt's reader opens the file again and says again what libtiff says of it.
    tiff.reset();
    return DecodeThroughQt(ABytes, TiffPicture, AName, AReport);
  }
  QImage image = NewPicture(AName, int(width), int(height), QImage::Format_ARGB32);
  if (!ReadStraightTiff(tiff.get(), layout, image, AName, input.Size) || input.RanOut)
    fail();
  for (const std::string& line : input.Lines)
    AReport.Add(line, true);
  return image;
}

} // namespace

void SetPictureFillForTesting(uint8_t AByte)
{
  GPictureFill.store(AByte, std::memory_order_relaxed);
}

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
  QImage image = format == &PngPicture    ? DecodePng(ABytes, AName)
                 : format == &JpegPicture ? DecodeJpeg(ABytes, AName, report)
                 : format == &TiffPicture ? DecodeTiff(ABytes, AName, report)
                                          : DecodeThroughQt(ABytes, *format, AName, report);
  report.WriteToLog(AName);
  return image;
}
