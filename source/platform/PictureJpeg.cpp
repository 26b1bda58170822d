// JPEG, read with libjpeg from a source that gives one end marker when the bytes run out, and then
// refuses: a cut file is refused rather than shown with grey or blurred rows. So is a file whose scan
// data stop early though its bytes go on (cut, with the end marker put back), which libjpeg decodes
// all the same with a warning.
#include <algorithm>
#include <array>
#include <climits>
#include <csetjmp>
#include <new>
#include <cstdio>
#include <string>

// libjpeg's header needs FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "platform/Exceptions.h"
#include "platform/PictureDecoder.h"
#include "platform/PictureReaders.h"
#include "platform/SysUtils.h"

namespace qvpicture {
namespace {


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
  // A warning of pixels lost (JpegWarningLosesPixels) while the bytes had not run out, and its text;
  // whether it was a marker that came where a scan's data or a restart marker should.
  bool Damaged = false;
  bool ScanEnded = false;
  std::array<char, JMSG_LENGTH_MAX> DamageText{};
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
  if (TPictureReport* report = TPictureReport::Current())
    report->Add(text.data());
}

[[noreturn]] void JpegErrorExit(j_common_ptr AInfo)
{
  ReportJpegMessage(AInfo);
  std::longjmp(JpegReaderOf(AInfo).Errors.Jump, 1);
}

// libjpeg's warnings, of two kinds: those after which libjpeg goes on with pixels it did not read
// from the file (zeros in their place, grey or blurred blocks, or blocks read out of step), which
// refuse the picture, and those that lose no pixel, which it decodes as libjpeg does.
// Lose pixels:
// - JWRN_HIT_MARKER: a marker came where the scan's data should go on; the blocks still to come are
//   decoded from zeros.
// - JWRN_HUFF_BAD_CODE: a code that is in no table; libjpeg takes a zero and reads the rest of the
//   segment out of step. (libjpeg-turbo's fast decoder, which reads all but the last few kilobytes,
//   takes the zero without a word: the data read out of step then mostly run into a marker.)
// - JWRN_ARITH_BAD_CODE: the arithmetic decoder went out of range; the rest of the segment is zeros.
// - JWRN_MUST_RESYNC: a restart marker out of order, or another marker in its place (the scan's data
//   ended early); libjpeg skips data or makes up blocks of zeros to get back in step.
// - JWRN_JPEG_EOF: libjpeg's own sources say the file ended (this source never does).
// Lose none:
// - JWRN_EXTRANEOUS_DATA: bytes between a segment, or a scan's data, and the next marker: webcams,
//   scanners and cameras write them. They are skipped once the scan has had all its blocks. (Data
//   read out of step that end before their marker look the same, and cannot be told apart.)
// - JWRN_ADOBE_XFORM: an unknown colour transform code; libjpeg takes the components as YCbCr.
// - JWRN_BOGUS_PROGRESSION: a progressive scan refines coefficients out of the usual order; its data
//   are read whole all the same.
// - JWRN_JFIF_MAJOR: an unknown JFIF version; JWRN_NOT_SEQUENTIAL: a sequential scan's header gives
//   progressive parameters, which libjpeg ignores; JWRN_BOGUS_ICC: a malformed colour profile, which
//   is not read here; JWRN_TOO_MUCH_DATA: more lines asked for than the picture has (never here).
bool JpegWarningLosesPixels(int ACode)
{
  switch (ACode) {
  case JWRN_HIT_MARKER:
  case JWRN_HUFF_BAD_CODE:
  case JWRN_ARITH_BAD_CODE:
  case JWRN_MUST_RESYNC:
  case JWRN_JPEG_EOF:
    return true;
  default:
    return false;
  }
}

// Warnings (ALevel -1): one that loses pixels ends the decode, as a cut file once the bytes have run
// out (the decoder went past the end marker this source made up), else as damaged data; the first
// of the others goes into the report, as libjpeg's own handler passes on the first one.
void JpegMessage(j_common_ptr AInfo, int ALevel)
{
  if (ALevel >= 0)
    return;
  TJpegReader& reader = JpegReaderOf(AInfo);
  TJpegErrors& errors = reader.Errors;
  if (JpegWarningLosesPixels(errors.msg_code)) {
    if (reader.Source.RanOut || errors.msg_code == JWRN_JPEG_EOF)
      JpegTruncated(AInfo);
    errors.Damaged = true;
    const int marker = errors.msg_parm.i[0];
    errors.ScanEnded = errors.msg_code == JWRN_HIT_MARKER ||
                       (errors.msg_code == JWRN_MUST_RESYNC && (marker < JPEG_RST0 || marker > JPEG_RST0 + 7));
    AInfo->err->format_message(AInfo, errors.DamageText.data());
    std::longjmp(errors.Jump, 1);
  }
  if (errors.num_warnings++ == 0)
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
// bytes each, in blocks rounded up to whole MCUs, as libjpeg allocates them.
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

// What rounding to whole MCUs adds to the coefficients of four components: an MCU is at most 32
// pixels wide and high (blocks of 8 at a sampling factor of up to 4), so each component's blocks
// reach at most 31 pixels past each side, of at most JPEG_MAX_DIMENSION; two bytes a coefficient.
constexpr uint64_t JpegBlockRounding = uint64_t(32) << 20;
static_assert(JpegBlockRounding >= 4 * 2 * (31 * 2 * uint64_t(JPEG_MAX_DIMENSION) + 31 * 31));

// What libjpeg may take while it decodes a picture: the most any picture within the picture's bound
// can take. A file of several scans keeps every coefficient until its last scan, two bytes for each
// of a component's samples, and a picture that decodes has at most four components (grey, colour or
// inks): eight bytes a pixel, where the picture takes four, so twice the picture's bound, and what
// rounding to whole MCUs adds. No picture within the picture's bound passes it; a file that declares
// more components, which no conversion takes, may.
uint64_t JpegWorkingBound(uint64_t AEncoded)
{
  return 2 * PictureBound(AEncoded) + JpegBlockRounding;
}

// What libjpeg allocates besides the coefficients: tables, and rows of a few blocks' height (some
// megabytes for a picture 65,500 pixels wide).
constexpr uint64_t JpegTablesAndRows = uint64_t(64) << 20;

// Refuses a picture whose decoding takes more than the working bound: ACoefficients, when not 0, are
// the bytes its scans would keep.
[[noreturn]] void RefuseJpegWorkingMemory(const std::string& AName, const jpeg_decompress_struct& AInfo,
                                          uint64_t AEncoded, uint64_t ACoefficients)
{
  throw EInflateBoundError(
      Format("%s: picture of %d x %d pixels refused - decoding it takes more working memory than the %d bytes the "
             "JPEG decoder may take for its %d encoded bytes",
             PictureFailurePrefix(AName), int64_t(AInfo.image_width), int64_t(AInfo.image_height),
             int64_t(JpegWorkingBound(AEncoded)), int64_t(AEncoded)) +
      (ACoefficients ? Format(" (its coefficients take %d bytes)", int64_t(ACoefficients)) : std::string()));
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

} // namespace

QImage DecodeJpeg(const QByteArray& ABytes, const std::string& AName, TPictureReport& AReport)
{
  TJpegReader reader;
  // Whatever fails once the bytes ran out fails for want of them.
  const auto fail = [&]() {
    // libjpeg found no memory for its work (its allocator is malloc): no fault of the picture, the
    // decoding ends as any failed allocation does.
    if (reader.Errors.msg_code == JERR_OUT_OF_MEMORY)
      throw std::bad_alloc();
    if (reader.Scans.TooMany)
      RefusePicture(AName, Undecodable(JpegPicture, Format("it holds more than %d scans", int64_t(MaxJpegScans))));
    if (reader.Errors.msg_code == JERR_NO_BACKING_STORE)
      RefuseJpegWorkingMemory(AName, reader.Info, uint64_t(ABytes.size()), 0);
    if (reader.Errors.Truncated || reader.Source.RanOut)
      RefusePicture(AName, Truncation(JpegPicture, uint64_t(ABytes.size()), "before the picture does"));
    if (reader.Errors.Damaged && reader.Errors.ScanEnded)
      RefusePicture(AName, "the JPEG data is damaged: its scan ends before the picture does");
    if (reader.Errors.Damaged)
      RefusePicture(AName, Undecodable(JpegPicture, QuoteForMessage(reader.Errors.DamageText.data(), 200)));
    RefusePicture(AName, Undecodable(JpegPicture, AReport.Summary()));
  };
  if (!ReadJpegHeader(reader, ABytes))
    fail();
  jpeg_decompress_struct& info = reader.Info;
  CheckPictureSize(AName, info.image_width, info.image_height, ABytes.size());
  const uint64_t coefficients = JpegCoefficientBytes(info);
  if (coefficients > JpegWorkingBound(uint64_t(ABytes.size())))
    RefuseJpegWorkingMemory(AName, info, uint64_t(ABytes.size()), coefficients);
  // libjpeg holds to the bound too, with room for its tables and rows besides the coefficients: past
  // it, it would want a backing store, which this build of it does not have, and fails ("Backing
  // store not supported"), which refuses the picture by the same bound.
  info.mem->max_memory_to_use =
      long(std::min<uint64_t>(JpegWorkingBound(uint64_t(ABytes.size())) + JpegTablesAndRows, LONG_MAX));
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
  // nothing when data are missing; and since its encoder leaves out the zeros that would end a scan,
  // a scan cut short is, byte for byte, the whole scan of another picture. No reader can tell the
  // two apart, so a file of it whose bytes ran out counts as cut, even one that lacks no more than
  // its end marker.
  if (reader.Source.RanOut && (info.arith_code || !JpegScansComplete(reader)))
    RefusePicture(AName, Truncation(JpegPicture, uint64_t(ABytes.size()), "before the picture does"));
  if (info.out_color_space == JCS_CMYK)
    InksToColours(image);
  return image;
}

} // namespace qvpicture
