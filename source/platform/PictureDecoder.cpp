#include "platform/PictureDecoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include <tiffio.h>

#include "platform/Bitmap.h"
#include "platform/Log.h"
#include "platform/PictureReaders.h"
#include "platform/ProcessMemory.h"
#include "platform/SysUtils.h"
#include "platform/ZLib.h"

namespace qvpicture {

namespace {

// What every new picture is filled with before a decoder writes into it: transparent black (or, in
// pictures of palette indices, the palette's first colour), unless a test asks for another byte.
std::atomic<uint8_t> GPictureFill{0};

// A lower cap on every picture, set by tests (SetPictureCapForTesting); 0 when none.
std::atomic<uint64_t> GPictureTestCap{0};

thread_local TPictureReport* GPictureReport = nullptr;

// Where this thread's pictures are claimed from (TPictureMemoryScope), or nowhere.
thread_local IPictureMemory* GPictureMemory = nullptr;

// libtiff reports through two process-wide handlers, which print to the terminal unless replaced.
// The TIFF reader opens its pictures with handlers of their own (PictureTiff.cpp), through which
// libtiff says all it says of a reading, so these never hear of one; Qt's TIFF writer, which a bitmap
// is saved as .tif through, opens its files with none. Nothing else in the process uses libtiff, so
// the replacements stay, and their lines go to the debug log.
void RouteTiffMessage(const char* AModule, const char* AFormat, va_list AArguments)
{
  std::array<char, 512> text{};
  std::vsnprintf(text.data(), text.size(), AFormat, AArguments);
  std::string_view line(text.data());
  // Qt opens every TIFF file under the name "foo", which libtiff puts before most of its lines.
  if (line.starts_with("foo: "))
    line.remove_prefix(5);
  Log::d("<WARNING> libtiff: " + (AModule ? std::string(AModule) + ": " : std::string()) + std::string(line));
}

} // namespace

[[noreturn]] void RefusePicture(const std::string& AName, const std::string& AReason)
{
  throw EBitmapLoadingFailed(PictureFailurePrefix(AName) + ": " + AReason + ".");
}

std::string Undecodable(const TPictureFormat& AFormat, const std::string& ASaid)
{
  return Format("the %s data cannot be decoded", AFormat.Name) + (ASaid.empty() ? std::string() : ": " + ASaid);
}

std::string Truncation(const TPictureFormat& AFormat, uint64_t ASize, const std::string& AWhere)
{
  return Format("the %s data is truncated: it ends after %d bytes, %s", AFormat.Name, int64_t(ASize), AWhere);
}

// ---- the bound ------------------------------------------------------------------------------------

// What a decoded picture may take, four bytes a pixel as the bitmap holds it: 100 times its encoded
// size (a flat picture deflates a thousandfold, so a few hundred kilobytes could ask for
// gigabytes), at least 256 MiB, which admits 8192 x 8192, and at most 1 GiB (16384 x 16384).
constexpr uint64_t PictureFloor = uint64_t(256) << 20;
constexpr uint64_t PictureCap = uint64_t(1) << 30;

uint64_t PictureBound(uint64_t AEncoded)
{
  const uint64_t bound = std::min(PictureCap, InflateBoundFor(AEncoded, PictureFloor));
  const uint64_t testCap = GPictureTestCap.load(std::memory_order_relaxed);
  return testCap != 0 ? std::min(bound, testCap) : bound;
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

// A picture of the size in the format, filled (GPictureFill), so that a pixel no decoder writes can
// never show what the memory held before.
QImage NewPicture(const std::string& AName, int AWidth, int AHeight, QImage::Format AFormat)
{
  if (IPictureMemory* memory = GPictureMemory)
    memory->Claim(AName, AWidth, AHeight, uint64_t(std::max(AWidth, 0)) * uint64_t(std::max(AHeight, 0)) * 4);
  // A row of more pixels than a bitmap's row can hold (its bits counted in an int) makes no picture
  // whatever the memory: that is the picture's size refused. Any other picture Qt does not make
  // found no memory, as any failed allocation.
  if (int64_t(AWidth) * QImage::toPixelFormat(AFormat).bitsPerPixel() + 31 > INT_MAX)
    throw EBitmapSizeTooBig(Format("%s: there is no memory for a picture of %d x %d pixels.",
                                   PictureFailurePrefix(AName), int64_t(AWidth), int64_t(AHeight)));
  QImage image(AWidth, AHeight, AFormat);
  if (image.isNull())
    throw EDataOutOfMemory(Format("a picture of %d x %d pixels", int64_t(AWidth), int64_t(AHeight)));
  std::memset(image.bits(), GPictureFill.load(std::memory_order_relaxed), size_t(image.sizeInBytes()));
  return image;
}

// ---- what the libraries say -----------------------------------------------------------------------


TPictureReport::TPictureReport() : FOuter(GPictureReport)
{
  static std::once_flag tiffRoute;
  std::call_once(tiffRoute, [] {
    TIFFSetErrorHandler(RouteTiffMessage);
    TIFFSetWarningHandler(RouteTiffMessage);
  });
  GPictureReport = this;
}

TPictureReport::~TPictureReport()
{
  GPictureReport = FOuter;
}

void TPictureReport::Add(std::string_view ALine) noexcept
{
  while (!ALine.empty() && (ALine.back() == '\n' || ALine.back() == '.' || ALine.back() == ' '))
    ALine.remove_suffix(1);
  if (ALine.empty())
    return;
  if (FLines.size() == MaxLines) {
    ++FDropped;
    return;
  }
  try {
    FLines.push_back(QuoteForMessage(ALine, 200));
  } catch (const std::exception&) {
    // A line that finds no memory is dropped: the libraries call from C, which no exception crosses.
    ++FDropped;
  }
}

std::string TPictureReport::Summary() const
{
  std::string summary;
  for (const std::string& line : FLines) {
    if (!summary.empty())
      summary += "; ";
    summary += line;
  }
  return summary;
}

void TPictureReport::WriteToLog(const std::string& AName) const
{
  const std::string what = AName.empty() ? "picture" : "picture " + AName;
  for (const std::string& line : FLines)
    Log::d("<WARNING> " + what + ": " + line);
  if (FDropped > 0)
    Log::d(Format("<WARNING> %s: %d more messages", what, int64_t(FDropped)));
}

TPictureReport* TPictureReport::Current()
{
  return GPictureReport;
}

namespace {

// ---- the formats ----------------------------------------------------------------------------------

// The platform's picture formats, told by their signatures. Other formats (TGA, DDS) are the
// framework's own business; and a format without a signature such as TGA would take random bytes
// for a picture.
const TPictureFormat* PictureFormatOf(std::string_view ABytes)
{
  if (ABytes.starts_with("\x89PNG\r\n\x1a\n"))
    return &PngPicture;
  if (ABytes.starts_with("\xFF\xD8"))
    return &JpegPicture;
  if (ABytes.starts_with("GIF87a") || ABytes.starts_with("GIF89a"))
    return &GifPicture;
  // TIFF, and BigTIFF (version 43, offsets of 8 bytes, then two bytes of 0).
  if (ABytes.starts_with(std::string_view("II*\0", 4)) || ABytes.starts_with(std::string_view("MM\0*", 4)) ||
      ABytes.starts_with(std::string_view("II+\0\x08\0\0\0", 8)) ||
      ABytes.starts_with(std::string_view("MM\0+\0\x08\0\0", 8)))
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

} // namespace

} // namespace qvpicture

TPictureMemoryScope::TPictureMemoryScope(IPictureMemory& AMemory) : FOuter(qvpicture::GPictureMemory)
{
  qvpicture::GPictureMemory = &AMemory;
}

TPictureMemoryScope::~TPictureMemoryScope() { qvpicture::GPictureMemory = FOuter; }

void SetPictureFillForTesting(uint8_t AByte)
{
  qvpicture::GPictureFill.store(AByte, std::memory_order_relaxed);
}

void SetPictureCapForTesting(uint64_t ABytes)
{
  qvpicture::GPictureTestCap.store(ABytes, std::memory_order_relaxed);
}

std::string PictureFailurePrefix(const std::string& AName)
{
  return AName.empty() ? std::string("Loading bitmap failed") : "Loading bitmap failed (" + AName + ")";
}

QImage DecodePicture(const QByteArray& ABytes, const std::string& AName)
{
  using namespace qvpicture;
  if (ABytes.isEmpty())
    RefusePicture(AName, "it is empty");
  const TPictureFormat* format = PictureFormatOf(std::string_view(ABytes.constData(), size_t(ABytes.size())));
  if (!format)
    RefusePicture(AName, NotAPicture(AName));
  TPictureReport report;
  QImage image = format == &PngPicture    ? DecodePng(ABytes, AName, report)
                 : format == &JpegPicture ? DecodeJpeg(ABytes, AName, report)
                 : format == &BmpPicture  ? DecodeBmp(ABytes, AName, report)
                 : format == &GifPicture  ? DecodeGif(ABytes, AName, report)
                                          : DecodeTiff(ABytes, AName, report);
  report.WriteToLog(AName);
  return image;
}
