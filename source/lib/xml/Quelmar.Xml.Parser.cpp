#include "lib/xml/Quelmar.Xml.Parser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Windows-1252 for 0x80..0x9F; the five bytes it leaves undefined map to the same code point.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Length of the UTF-8 sequence a lead byte starts and the allowed range of its second byte; 0 for
// a byte that cannot start one. The narrowed second-byte ranges reject overlong forms,
// surrogates and code points beyond U+10FFFF.
struct Utf8Lead {
  uint8_t length;
  uint8_t lo;
  uint8_t hi;
};

Utf8Lead utf8Lead(uint8_t b)
{
  if (b >= 0xC2 && b <= 0xDF)
    return {2, 0x80, 0xBF};
  if (b == 0xE0)
    return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
    return {3, 0x80, 0xBF};
  if (b == 0xED)
    return {3, 0x80, 0x9F};
  if (b == 0xF0)
    return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3)
    return {4, 0x80, 0xBF};
  if (b == 0xF4)
    return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Widens the run of ASCII bytes at the start of p[0..count) into out and returns its length.
// Markup and number lists are almost all ASCII, so this carries nearly every byte of a typical
// document: sixteen bytes per step, one test for the whole block.
size_t widenAscii(const uint8_t* p, size_t count, char16_t* out)
{
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(bytes) != 0)
      break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ull)
      break;
    for (int k = 0; k < 8; ++k)
      out[i + k] = p[i + k];
  }
  for (; i < count && p[i] < 0x80; ++i)
    out[i] = p[i];
  return i;
}

// Decodes UTF-8 into out (room for count units) and returns the units written. Invalid sequences
// become U+FFFD, one per maximal invalid subpart. A valid but incomplete sequence at the end is
// left undecoded unless final; consumed tells how many bytes were used.
size_t decodeUtf8(const uint8_t* p, size_t count, bool final, char16_t* out, size_t& consumed)
{
  size_t i = 0;
  char16_t* o = out;
  while (i < count) {
    const size_t ascii = widenAscii(p + i, count - i, o);
    o += ascii;
    i += ascii;
    if (i >= count)
      break;
    const uint8_t b = p[i];
    const Utf8Lead lead = utf8Lead(b);
    if (lead.length == 0) {
      *o++ = kReplacement;
      ++i;
      continue;
    }
    size_t k = 1;
    bool valid = true;
    for (; k < lead.length; ++k) {
      if (i + k >= count)
        break;
      const uint8_t c = p[i + k];
      const uint8_t lo = k == 1 ? lead.lo : 0x80;
      const uint8_t hi = k == 1 ? lead.hi : 0xBF;
      if (c < lo || c > hi) {
        valid = false;
        break;
      }
    }
    if (valid && k < lead.length) {
      // The chunk ends inside a character: keep its bytes for the next chunk.
      if (!final)
        break;
      valid = false;
    }
    if (!valid) {
      *o++ = kReplacement;
      i += k;
      continue;
    }
    char32_t cp = b & (0xFF >> (lead.length + 1));
    for (k = 1; k < lead.length; ++k)
      cp = (cp << 6) | (p[i + k] & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(cp);
    }
    i += lead.length;
  }
  consumed = i;
  return static_cast<size_t>(o - out);
}

} // namespace

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// Room for at least `bytes`; `bytes` is raised to what was actually obtained. Blocks of several
// huge pages are aligned to them and offered to the kernel as huge-page candidates.
char16_t* allocateText(size_t& bytes)
{
  void* p;
  if (bytes >= 2 * kHugePage) {
    bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    p = std::aligned_alloc(kHugePage, bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p)
      madvise(p, bytes, MADV_HUGEPAGE); // only advice: without huge pages the block works as well
#endif
  } else {
    p = std::malloc(bytes);
  }
  if (!p)
    throw std::bad_alloc();
  return static_cast<char16_t*>(p);
}

} // namespace

void detail::TQx_TextBuffer::TFree::operator()(char16_t* p) const
{
  std::free(p);
}

void detail::TQx_TextBuffer::reserve(size_t capacity)
{
  if (capacity <= FCapacity)
    return;
  size_t bytes = capacity * sizeof(char16_t);
  std::unique_ptr<char16_t[], TFree> grown(allocateText(bytes));
  if (FSize > 0)
    std::memcpy(grown.get(), FData.get(), FSize * sizeof(char16_t));
  FData = std::move(grown);
  FCapacity = bytes / sizeof(char16_t);
}

TQx_StreamReader::TQx_StreamReader(TStream* Stream)
{
  init(Stream, TTextEncoding::Utf8, true, DefaultBufferSize);
}

TQx_StreamReader::TQx_StreamReader(TStream* Stream, bool DetectBOM)
{
  init(Stream, TTextEncoding::Utf8, DetectBOM, DefaultBufferSize);
}

TQx_StreamReader::TQx_StreamReader(TStream* Stream, TTextEncoding Encoding, bool DetectBOM, int32_t BufferSize)
{
  init(Stream, Encoding, DetectBOM, BufferSize);
}

TQx_StreamReader::TQx_StreamReader(std::unique_ptr<TStream> Stream, TTextEncoding Encoding, bool DetectBOM,
                                   int32_t BufferSize)
{
  init(Stream.get(), Encoding, DetectBOM, BufferSize);
  FOwnedStream = std::move(Stream);
}

TQx_StreamReader::TQx_StreamReader(const std::string& Filename, TTextEncoding Encoding, bool DetectBOM,
                                   int32_t BufferSize)
    : TQx_StreamReader(std::make_unique<TFileStream>(Filename, fmOpenRead | fmShareDenyWrite), Encoding, DetectBOM,
                       BufferSize)
{
}

TQx_StreamReader::TQx_StreamReader(const std::string& Filename, bool DetectBOM)
    : TQx_StreamReader(Filename, TTextEncoding::Utf8, DetectBOM, DefaultBufferSize)
{
}

TQx_StreamReader::TQx_StreamReader(const std::string& Filename)
    : TQx_StreamReader(Filename, TTextEncoding::Utf8, true, DefaultBufferSize)
{
}

TQx_StreamReader::~TQx_StreamReader()
{
  Close();
}

void TQx_StreamReader::init(TStream* stream, TTextEncoding encoding, bool detectBOM, int32_t bufferSize)
{
  if (!stream)
    throw EArgumentNilException("Stream");
  FStream = stream;
  FEncoding = encoding;
  FDetectBOM = detectBOM;
  FSkipPreamble = !detectBOM;
  FBufferSize = std::max(bufferSize, MinBufferSize);
  FInternalIndex = 0;
  FNoDataInStream = false;
}

void TQx_StreamReader::Close()
{
  FOwnedStream.reset();
  FStream = nullptr;
  FNoDataInStream = true;
  FBufferedData.release();
  TBytes().swap(FChunk);
  FCarry = 0;
}

void TQx_StreamReader::DiscardBufferedData()
{
  FInternalIndex = 0;
  FBufferedData.clear();
  FCarry = 0;
  FNoDataInStream = FStream == nullptr;
}

bool TQx_StreamReader::IsDataToBuffer(int64_t pCount, int64_t pOffset)
{
  int64_t i = FInternalIndex;
  if (pOffset >= 1)
    i += pOffset;
  if (i + pCount < static_cast<int64_t>(FBufferedData.size()))
    return false;
  return FStream && i < FStream->Size();
}

bool TQx_StreamReader::EndOfStream()
{
  if (FBufferedData.empty())
    loadChunk();
  return FNoDataInStream && FBufferedData.empty();
}

int32_t TQx_StreamReader::Peek()
{
  if (EndOfStream())
    return -1;
  if (IsDataToBuffer(1, 1))
    loadChunk();
  const int64_t p = FInternalIndex + 1;
  return (p >= 0 && p < static_cast<int64_t>(FBufferedData.size())) ? FBufferedData[static_cast<size_t>(p)] : -1;
}

int32_t TQx_StreamReader::ReadSlow()
{
  if (EndOfStream())
    return -1;
  if (IsDataToBuffer(1, 0))
    loadChunk();
  const int32_t c = Current();
  ++FInternalIndex;
  return c;
}

int32_t TQx_StreamReader::Read(std::u16string& Buffer, int32_t Index, int32_t Count)
{
  if (Index < 0 || Count < 0 || static_cast<size_t>(Index) + static_cast<size_t>(Count) > Buffer.size())
    throw EArgumentOutOfRangeException("Argument out of range");
  if (EndOfStream())
    return -1;
  while (!FNoDataInStream && IsDataToBuffer(Count, 0))
    if (!loadChunk())
      break;
  const int64_t size = static_cast<int64_t>(FBufferedData.size());
  if (FInternalIndex < 0 || FInternalIndex >= size)
    return 0;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, size - FInternalIndex));
  std::memcpy(Buffer.data() + Index, FBufferedData.data() + FInternalIndex, static_cast<size_t>(n) * sizeof(char16_t));
  FInternalIndex += n;
  return n;
}

int32_t TQx_StreamReader::ReadBlock(std::u16string& Buffer, int32_t Index, int32_t Count)
{
  if (Index < 0 || Count < 0)
    throw EArgumentOutOfRangeException("Argument out of range");
  const size_t need = static_cast<size_t>(Index) + static_cast<size_t>(Count);
  if (Buffer.size() < need)
    Buffer.resize(need, u'\0');
  return Read(Buffer, Index, Count);
}

std::string TQx_StreamReader::ReadLine()
{
  if (FInternalIndex < 0)
    FInternalIndex = 0;
  int64_t i = FInternalIndex;
  while (EnsureDecoded(i)) {
    const char16_t c = FBufferedData[static_cast<size_t>(i)];
    if (c == u'\r' || c == u'\n') {
      std::string line = Utf16ToUtf8(Decoded().substr(
          static_cast<size_t>(FInternalIndex), static_cast<size_t>(i - FInternalIndex)));
      ++i;
      if (c == u'\r' && EnsureDecoded(i) && FBufferedData[static_cast<size_t>(i)] == u'\n')
        ++i;
      FInternalIndex = i;
      return line;
    }
    ++i;
  }
  return ReadToEnd();
}

std::string TQx_StreamReader::ReadToEnd()
{
  while (loadChunk()) {
  }
  const int64_t size = static_cast<int64_t>(FBufferedData.size());
  if (FInternalIndex < 0)
    FInternalIndex = 0;
  if (FInternalIndex >= size)
    return std::string();
  std::string rest = Utf16ToUtf8(Decoded().substr(static_cast<size_t>(FInternalIndex)));
  FInternalIndex = size;
  return rest;
}

void TQx_StreamReader::revert(int64_t pCount)
{
  FInternalIndex -= pCount;
  if (FInternalIndex < 0)
    throw Exception("invalid internal index revert");
}

void TQx_StreamReader::forward(int64_t pCount)
{
  FInternalIndex += pCount;
  if (FBufferedData.empty() || IsDataToBuffer(1, 0))
    loadChunk();
}

// The encoding's preamble to skip on the first chunk: with detection a byte-order mark chooses the
// encoding (UTF-8 without one, unless the system code page was asked for); without detection only
// the requested encoding's own mark is skipped.
size_t TQx_StreamReader::skipPreamble(const uint8_t* data, size_t count)
{
  const bool utf8Mark = count >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
  const bool leMark = count >= 2 && data[0] == 0xFF && data[1] == 0xFE;
  const bool beMark = count >= 2 && data[0] == 0xFE && data[1] == 0xFF;
  if (FDetectBOM) {
    FDetectBOM = false;
    if (utf8Mark) {
      FEncoding = TTextEncoding::Utf8;
      return 3;
    }
    if (leMark) {
      FEncoding = TTextEncoding::Utf16LE;
      return 2;
    }
    if (beMark) {
      FEncoding = TTextEncoding::Utf16BE;
      return 2;
    }
    if (FEncoding != TTextEncoding::Ansi)
      FEncoding = TTextEncoding::Utf8;
    return 0;
  }
  if (FSkipPreamble) {
    FSkipPreamble = false;
    switch (FEncoding) {
    case TTextEncoding::Utf8:
      return utf8Mark ? 3 : 0;
    case TTextEncoding::Utf16LE:
      return leMark ? 2 : 0;
    case TTextEncoding::Utf16BE:
      return beMark ? 2 : 0;
    case TTextEncoding::Ansi:
      return 0;
    }
  }
  return 0;
}

void TQx_StreamReader::decode(const uint8_t* data, size_t count, bool final, size_t& consumed)
{
  // Every encoding here yields at most one UTF-16 unit per byte.
  char16_t* out = FBufferedData.extend(count);
  size_t written = 0;
  switch (FEncoding) {
  case TTextEncoding::Utf8:
    written = decodeUtf8(data, count, final, out, consumed);
    break;
  case TTextEncoding::Utf16LE:
  case TTextEncoding::Utf16BE: {
    const bool le = FEncoding == TTextEncoding::Utf16LE;
    const size_t pairs = count / 2;
    for (size_t i = 0; i < pairs; ++i) {
      const uint8_t a = data[2 * i];
      const uint8_t b = data[2 * i + 1];
      out[i] = le ? static_cast<char16_t>(a | (b << 8)) : static_cast<char16_t>((a << 8) | b);
    }
    written = pairs;
    consumed = pairs * 2;
    if (final && consumed < count) {
      out[written++] = kReplacement;
      consumed = count;
    }
    break;
  }
  case TTextEncoding::Ansi:
    for (size_t i = 0; i < count; ++i) {
      const uint8_t b = data[i];
      out[i] = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
    }
    written = count;
    consumed = count;
    break;
  }
  FBufferedData.commit(written);
}

// Decodes the next chunk of FBufferSize bytes. Bytes of a character cut by the chunk's end are
// carried over to the next chunk, so a multi-byte character is always decoded whole.
bool TQx_StreamReader::loadChunk()
{
  if (!FStream || FNoDataInStream)
    return false;
  const size_t want = static_cast<size_t>(FBufferSize);
  if (FChunk.size() < FCarry + want)
    FChunk.resize(FCarry + want);
  const int64_t got = FStream->Read(FChunk.data() + FCarry, static_cast<int64_t>(want));
  const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
  if (n < want)
    FNoDataInStream = true;
  size_t total = FCarry + n;
  size_t skip = 0;
  if (FFirstChunk) {
    FFirstChunk = false;
    skip = skipPreamble(FChunk.data(), total);
    // The whole text is kept, so reserving for the rest of the stream up front saves the copies of
    // repeated growth on large documents (one unit per byte at most).
    const int64_t remaining = FStream->Size() - FStream->Position() + static_cast<int64_t>(total);
    if (remaining > 0 && remaining < (int64_t(1) << 31))
      FBufferedData.reserve(static_cast<size_t>(remaining));
  }
  const size_t before = FBufferedData.size();
  size_t consumed = 0;
  decode(FChunk.data() + skip, total - skip, FNoDataInStream, consumed);
  FCarry = total - skip - consumed;
  if (FCarry > 0)
    std::memmove(FChunk.data(), FChunk.data() + skip + consumed, FCarry);
  return FBufferedData.size() > before || !FNoDataInStream;
}
