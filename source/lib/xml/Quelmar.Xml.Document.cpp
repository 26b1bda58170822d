#include "lib/xml/Quelmar.Xml.Document.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <typeinfo>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char16_t kEndMark = 0xFFFF; // what a 16-bit character holds when the reader has no more

inline bool isBlank(char16_t c)
{
  return c == 8 || c == 9 || c == 10 || c == 13 || c == 32;
}

struct TTokenTable {
  bool token[256] = {};
  constexpr TTokenTable()
  {
    for (int c = 'A'; c <= 'Z'; ++c)
      token[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
      token[c] = true;
    for (int c = '0'; c <= '9'; ++c)
      token[c] = true;
    token[static_cast<int>('_')] = token[static_cast<int>('-')] = token[static_cast<int>('.')] = true;
  }
};
constexpr TTokenTable kTokens;

inline bool isTokenChar(char16_t c)
{
  return c < 128 && kTokens.token[c];
}

inline char16_t readChar(TQx_StreamReader& r)
{
  return static_cast<char16_t>(r.Read());
}

// The code point of the valid UTF-8 character at p, and its length in bytes.
char32_t decodeUtf8At(const char* s, size_t& length)
{
  const auto* p = reinterpret_cast<const uint8_t*>(s);
  if (p[0] < 0x80) {
    length = 1;
    return p[0];
  }
  if (p[0] < 0xE0) {
    length = 2;
    return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
  }
  if (p[0] < 0xF0) {
    length = 3;
    return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  }
  length = 4;
  return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
         (p[3] & 0x3F);
}

inline uint8_t byteAt(const TQx_StreamReader& r, int64_t i)
{
  return static_cast<uint8_t>(r.TextData()[i]);
}

// The index of the first byte from `from` on that `find` picks in the reader's text, decoding as
// needed; the end of the text when there is none. find(p, n) returns the index of its byte in
// p[0..n), or n. The decoder never cuts a character, so a match never straddles two chunks.
template <class Find>
int64_t scanReader(TQx_StreamReader& r, int64_t from, Find find)
{
  int64_t i = from;
  for (;;) {
    const int64_t n = r.TextSize();
    if (i < n) {
      const size_t hit = find(r.TextData() + i, static_cast<size_t>(n - i));
      if (hit < static_cast<size_t>(n - i))
        return i + static_cast<int64_t>(hit);
      i = n;
    }
    if (!r.DecodeNextChunk())
      return i;
  }
}

size_t findByte(const char* p, size_t n, char c)
{
  const void* hit = std::memchr(p, c, n);
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - p) : n;
}

// The same in line, sixteen bytes a step: for the short spans of text runs and attribute values,
// where the library call costs more than the scan itself.
inline size_t findByteShort(const char* p, size_t n, char c)
{
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), wanted)));
    if (mask != 0)
      return i + static_cast<size_t>(std::countr_zero(mask));
  }
#endif
  for (; i < n; ++i)
    if (p[i] == c)
      return i;
  return n;
}

// The first byte of a text run's end: character 0, '<', '>' when asked, or 0xEF, the lead byte of
// U+FFFF, which the caller tells apart from the other characters it starts. Element text (long
// number lists in model files) makes this one of the parser's busiest scans: sixteen bytes a step.
// With `reference`, it is also set when an '&' stands before the stop, so that text without any
// needs no second look.
[[gnu::always_inline]] inline size_t findTextStop(const char* p, size_t n, bool stopAtGreater,
                                                  bool* reference = nullptr)
{
  size_t i = 0;
  bool ampersand = false;
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8(stopAtGreater ? '>' : '<');
  const __m128i nul = _mm_setzero_si128();
  const __m128i ef = _mm_set1_epi8(static_cast<char>(0xEF));
  const __m128i amp = _mm_set1_epi8('&');
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, lt), _mm_cmpeq_epi8(b, gt)),
                                      _mm_or_si128(_mm_cmpeq_epi8(b, nul), _mm_cmpeq_epi8(b, ef)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    const auto ampersands = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, amp)));
    if (mask != 0) {
      // The ampersands below the first stop.
      ampersand = ampersand || (ampersands & (mask ^ (mask - 1))) != 0;
      if (reference)
        *reference = *reference || ampersand;
      return i + static_cast<size_t>(std::countr_zero(mask));
    }
    ampersand = ampersand || ampersands != 0;
  }
#endif
  for (; i < n; ++i) {
    const char c = p[i];
    if (c == '<' || c == 0 || c == '\xEF' || (c == '>' && stopAtGreater))
      break;
    ampersand = ampersand || c == '&';
  }
  if (reference)
    *reference = *reference || ampersand;
  return i;
}

// True when the bytes at i are U+FFFF, the character the parser takes for the end of the text.
inline bool isEndMarkAt(const TQx_StreamReader& r, int64_t i)
{
  return i + 2 < r.TextSize() && byteAt(r, i) == 0xEF && byteAt(r, i + 1) == 0xBF && byteAt(r, i + 2) == 0xBF;
}

// The end of a text run from `from`: the first character 0, '<', U+FFFF (and '>' when asked).
int64_t findTextRunEnd(TQx_StreamReader& r, int64_t from, bool stopAtGreater)
{
  int64_t i = from;
  for (;;) {
    i = scanReader(r, i, [stopAtGreater](const char* p, size_t n) { return findTextStop(p, n, stopAtGreater); });
    if (i >= r.TextSize() || byteAt(r, i) != 0xEF || isEndMarkAt(r, i))
      return i;
    ++i;
  }
}

// The first occurrence of the bytes t from `from` on, decoding as needed; the end of the text
// when there is none.
int64_t findText(TQx_StreamReader& r, int64_t from, std::string_view t)
{
  int64_t i = from;
  for (;;) {
    i = scanReader(r, i, [c = t[0]](const char* p, size_t n) { return findByte(p, n, c); });
    if (!r.EnsureDecoded(i))
      return r.TextSize();
    size_t k = 1;
    while (k < t.size() && r.EnsureDecoded(i + static_cast<int64_t>(k)) &&
           r.TextData()[i + static_cast<int64_t>(k)] == t[k])
      ++k;
    if (k == t.size())
      return i;
    ++i;
  }
}

// The value of each byte as a hexadecimal digit of either case, 99 for any other byte: a
// character reference's digits are read with one lookup each.
struct TDigitValues {
  uint8_t of[256];
};
constexpr TDigitValues kDigitValues = [] {
  TDigitValues t{};
  for (int c = 0; c < 256; ++c)
    t.of[c] = static_cast<uint8_t>(HexDigitValue(static_cast<char>(c)) < 0 ? 99 : HexDigitValue(static_cast<char>(c)));
  return t;
}();

// Reads the entity reference at p[0] == '&' (n bytes available). On success stores the code point
// and the length of the reference including '&' and ';'.
bool readEntity(const char* p, size_t n, char32_t& cp, size_t& length)
{
  // The longest form worth reading: "&#x10FFFF;" and "&#1114111;" (padded with zeros up to a bound).
  constexpr size_t maxLength = 12;
  size_t semi = 1;
#if defined(__SSE2__)
  if (n >= 16) {
    // The ';' among the bytes that can hold it, found at once: a loop per byte would end at a
    // different count for each kind of reference, which the processor cannot foresee.
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(';'))));
    semi = std::min<size_t>(std::countr_zero((mask & ((1u << maxLength) - 1)) | (1u << maxLength)), maxLength);
  } else
#endif
    while (semi < n && semi < maxLength && p[semi] != ';')
      ++semi;
  if (semi >= n || p[semi] != ';' || semi < 2)
    return false;
  const std::string_view name(p + 1, semi - 1);
  length = semi + 1;
  // The five predefined names told apart by their first letter and length, without a string
  // comparison each: references are frequent in text (every "&amp;" of a title or a link).
  const auto is = [&name](std::string_view known) {
    return name.size() == known.size() && std::memcmp(name.data(), known.data(), known.size()) == 0;
  };
  if (name[0] == 'a' && is("amp"))
    cp = '&';
  else if (name[0] == 'l' && is("lt"))
    cp = '<';
  else if (name[0] == 'g' && is("gt"))
    cp = '>';
  else if (name[0] == 'q' && is("quot"))
    cp = '"';
  else if (name[0] == 'a' && is("apos"))
    cp = '\'';
  else if (name[0] == '#') {
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    const size_t first = hex ? 2 : 1;
    if (first >= name.size())
      return false;
    const int base = hex ? 16 : 10;
    char32_t value = 0;
    for (size_t i = first; i < name.size(); ++i) {
      const int digit = kDigitValues.of[static_cast<uint8_t>(name[i])];
      if (digit >= base)
        return false;
      value = value * static_cast<char32_t>(base) + static_cast<char32_t>(digit);
      if (value > 0x10FFFF)
        return false;
    }
    // Code points XML cannot carry stay as written; U+FFFF is also what the reader gives at the
    // end of the text, so decoded it would cut the document short when its text is read again.
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE || value == 0xFFFF)
      return false;
    cp = value;
  } else
    return false;
  return true;
}

// The reference at p[0] == '&' (n bytes available) decoded to o, or the '&' kept as written when
// it starts none; advances both.
inline void decodeReference(char*& o, const char*& p, size_t n)
{
  char32_t cp;
  size_t length;
  if (readEntity(p, n, cp, length)) {
    o = detail::QxPutUtf8(o, cp);
    p += length;
  } else {
    *o++ = '&';
    ++p;
  }
}

// Writes UTF-8 text with the predefined entities and character references decoded to out, which
// has room for n bytes (decoding never lengthens the text); any other '&' is kept as written.
// Returns the length written.
size_t decodeInto(char* out, const char* p, size_t n)
{
  char* o = out;
  const char* const end = p + n;
#if defined(__SSE2__)
  // Sixteen bytes at a time are stored whole, then the part up to the first '&' is kept: the
  // output never runs ahead of the input, so a whole store stays within the room for n bytes.
  while (end - p >= 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), b);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8('&'))));
    if (mask == 0) {
      p += 16;
      o += 16;
      continue;
    }
    const auto before = static_cast<size_t>(std::countr_zero(mask));
    p += before;
    o += before;
    decodeReference(o, p, static_cast<size_t>(end - p));
  }
  // The last bytes: the sixteen that end the text when it has as many, with those already done
  // shifted out of the mask.
  if (n >= 16) {
    const unsigned ampersands = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)), _mm_set1_epi8('&'))));
    while (p < end) {
      const auto rest = static_cast<size_t>(end - p);
      const unsigned mask = ampersands >> (16 - rest);
      const size_t before = mask == 0 ? rest : static_cast<size_t>(std::countr_zero(mask));
      detail::QxCopyBytes(o, p, before);
      p += before;
      o += before;
      if (p < end)
        decodeReference(o, p, rest - before);
    }
    return static_cast<size_t>(o - out);
  }
#endif
  for (;;) {
    const size_t before = findByteShort(p, static_cast<size_t>(end - p), '&');
    detail::QxCopyBytes(o, p, before);
    p += before;
    o += before;
    if (p >= end)
      break;
    decodeReference(o, p, static_cast<size_t>(end - p));
  }
  return static_cast<size_t>(o - out);
}

// The same appended to out.
void appendDecoded(std::string& out, const char* p, size_t n)
{
  const size_t old = out.size();
  out.resize(old + n);
  out.resize(old + decodeInto(out.data() + old, p, n));
}

// The first quote character or '&' in p[0..n), or n: an attribute value's end and whether it has
// anything to decode, in one pass over the short values most attributes have.
size_t findQuoteOrAmpersand(const char* p, size_t n, char quote)
{
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i q = _mm_set1_epi8(quote);
  const __m128i amp = _mm_set1_epi8('&');
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(b, q), _mm_cmpeq_epi8(b, amp)));
    if (mask != 0)
      return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i)
    if (p[i] == quote || p[i] == '&')
      return i;
  return n;
}

// Most attribute values are short: their end and any reference are found in one pass. Beyond the
// first bytes the library's wider scans serve better (long number lists in model files), the end
// first, then a reference.
constexpr size_t kShortValue = 64;

// The end of an attribute value from p, quoted by quote, in the n bytes available (n when the
// quote never comes), and whether the value holds a reference to decode.
size_t findValueEnd(const char* p, size_t n, char quote, bool& decode)
{
  const size_t head = std::min(n, kShortValue);
  const size_t hit = findQuoteOrAmpersand(p, head, quote);
  decode = false;
  if (hit >= head) {
    const size_t close = head + findByte(p + head, n - head, quote);
    decode = close < n && close > kShortValue && std::memchr(p + head, '&', close - head) != nullptr;
    return close;
  }
  if (p[hit] != '&')
    return hit;
  decode = true;
  return hit + 1 + findByteShort(p + hit + 1, n - hit - 1, quote);
}

// Byte classes of the one-pass reader: white space between markup and the bytes of names.
constexpr uint8_t kBlankClass = 1;
constexpr uint8_t kNameClass = 2;
struct TByteClasses {
  uint8_t of[256] = {};
  constexpr TByteClasses()
  {
    for (int c : {8, 9, 10, 13, 32})
      of[c] |= kBlankClass;
    for (int c = 0; c < 256; ++c)
      if (kTokens.token[c])
        of[c] |= kNameClass;
  }
};
constexpr TByteClasses kClasses;

inline bool isBlankByte(char c)
{
  return (kClasses.of[static_cast<uint8_t>(c)] & kBlankClass) != 0;
}

inline bool isNameByte(char c)
{
  return (kClasses.of[static_cast<uint8_t>(c)] & kNameClass) != 0;
}

inline const char* skipBlanks(const char* p, const char* end)
{
  // Blanks are control characters or the space: a byte above the space ends the run at once,
  // which is the common case inside a tag.
  if (p >= end || static_cast<uint8_t>(*p) > ' ')
    return p;
  // One blank alone, as between attributes.
  if (end - p >= 2 && static_cast<uint8_t>(p[1]) > ' ')
    return isBlankByte(*p) ? p + 1 : p;
#if defined(__SSE2__)
  // Between tags stand a line end and indentation, sixteen bytes classified at once.
  if (end - p >= 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i blank =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(b, _mm_set1_epi8('\n'))),
                     _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('\r')),
                                  _mm_cmpeq_epi8(_mm_or_si128(b, _mm_set1_epi8(1)), _mm_set1_epi8(9)))); // 8 and 9
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(blank));
    if (mask != 0xFFFF)
      return p + std::countr_one(mask);
    p += 16;
  }
#endif
  while (p < end && isBlankByte(*p))
    ++p;
  return p;
}

inline const char* skipName(const char* p, const char* end)
{
#if defined(__SSE2__)
  // Sixteen bytes classified at once: the end of a name is found without a branch per byte, which
  // the processor mispredicts at the end of nearly every name. Bytes from 0x80 on are negative
  // here, outside every range.
  const __m128i alphaLow = _mm_set1_epi8('a' - 1);
  const __m128i alphaHigh = _mm_set1_epi8('z' + 1);
  const __m128i digitLow = _mm_set1_epi8('-' - 1); // '-', '.', '/' and the digits
  const __m128i digitHigh = _mm_set1_epi8('9' + 1);
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i underscore = _mm_set1_epi8('_');
  const __m128i caseBit = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lower = _mm_or_si128(b, caseBit);
    const __m128i alpha = _mm_and_si128(_mm_cmpgt_epi8(lower, alphaLow), _mm_cmplt_epi8(lower, alphaHigh));
    const __m128i digit = _mm_andnot_si128(_mm_cmpeq_epi8(b, slash),
                                           _mm_and_si128(_mm_cmpgt_epi8(b, digitLow), _mm_cmplt_epi8(b, digitHigh)));
    const unsigned name = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(alpha, digit), _mm_cmpeq_epi8(b, underscore))));
    if (name != 0xFFFF)
      return p + std::countr_one(name);
    p += 16;
  }
#endif
  while (p < end && isNameByte(*p))
    ++p;
  return p;
}

// True when the n bytes at a and b are equal; names are short, so compared in line rather than
// through a library call, a word at a time (the last word overlapping the one before), reading
// nothing outside the n bytes.
inline bool sameBytes(const char* a, const char* b, size_t n)
{
  const auto word = [](const char* p, auto zero) {
    decltype(zero) w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (word(a + i, uint64_t()) != word(b + i, uint64_t()))
        return false;
    return word(a + n - 8, uint64_t()) == word(b + n - 8, uint64_t());
  }
  if (n >= 4)
    return word(a, uint32_t()) == word(b, uint32_t()) && word(a + n - 4, uint32_t()) == word(b + n - 4, uint32_t());
  // One to three bytes: the first, the middle and the last, without a loop (n is never read
  // past, and n == 0 compares nothing).
  if (n == 0)
    return true;
  return ((a[0] ^ b[0]) | (a[n / 2] ^ b[n / 2]) | (a[n - 1] ^ b[n - 1])) == 0;
}

// The "xml" prefix, bound by definition.
inline bool isXmlPrefix(std::string_view prefix)
{
  return prefix.size() == 3 && prefix[0] == 'x' && prefix[1] == 'm' && prefix[2] == 'l';
}

// The parts of an attribute of the form name="value" as the text holds it.
struct TPlainAttribute {
  const char* nameEnd;  // the end of the prefix, or of the whole name when it has none
  const char* localEnd; // the end of the whole name
  const char* value;
  size_t length;
  bool decode; // the value holds a reference
};

// Reads name="value" at p into pFound; false for any other form, and for a value that is never
// closed or longer than a packed entry records.
[[gnu::always_inline]] inline bool readPlainAttribute(const char* p, const char* pEnd, TPlainAttribute& pFound)
{
  const char* const nameEnd = skipName(p, pEnd);
  if (nameEnd == p)
    return false;
  const char* localEnd = nameEnd;
  if (nameEnd < pEnd && *nameEnd == ':') {
    localEnd = skipName(nameEnd + 1, pEnd);
    if (localEnd == nameEnd + 1)
      return false;
  }
  const char* q = skipBlanks(localEnd, pEnd);
  if (q >= pEnd || *q != '=')
    return false;
  q = skipBlanks(q + 1, pEnd);
  if (q >= pEnd || (*q != '"' && *q != '\''))
    return false;
  const char* const value = q + 1;
  bool decode;
  const size_t length = findValueEnd(value, static_cast<size_t>(pEnd - value), *q, decode);
  if (value + length >= pEnd || length > UINT32_MAX / 2)
    return false;
  pFound = TPlainAttribute{nameEnd, localEnd, value, length, decode};
  return true;
}

#if defined(__SSE2__)
// Sixteen bytes of ones, then sixteen of zeros: the vector at kKeepFirst + 16 - n keeps the first n
// bytes of another.
alignas(16) constexpr uint8_t kKeepFirst[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

#endif

// True when the packed entries in pImage hold the name numbered pId.
bool packedHoldsName(std::string_view pImage, uint32_t pId)
{
  for (size_t at = 0; at < pImage.size();) {
    uint32_t head[2];
    std::memcpy(head, pImage.data() + at, sizeof head);
    if ((head[0] >> 1) == pId)
      return true;
    at += detail::QxPackedEntrySize(head[1]);
  }
  return false;
}

// A read-only stream over bytes the caller keeps alive, so that loading text does not copy it.
class TBorrowedMemoryStream : public TCustomMemoryStream {
public:
  TBorrowedMemoryStream(const void* data, size_t size)
  {
    SetPointer(static_cast<uint8_t*>(const_cast<void*>(data)), static_cast<int64_t>(size));
  }
  int64_t Write(const void*, int64_t) override { return 0; }
};

// Keeps the nesting depth of the element being parsed.
struct TDepthGuard {
  int32_t& depth;
  explicit TDepthGuard(int32_t& d) : depth(d) { ++depth; }
  ~TDepthGuard() { --depth; }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Exceptions

namespace {
std::string positionedMessage(std::string_view message, const TQx_XmlDocument* document, int64_t position)
{
  std::string text(message);
  text += " [\"";
  if (document)
    text += document->filename();
  text += "\" at ";
  text += IntToStr(position);
  text += ']';
  return text;
}
} // namespace

EQx_XmlParseError::EQx_XmlParseError(const TQx_XmlDocument* pDocument, const TQx_StreamReader* pStream,
                                     std::string_view pMessage)
    : Exception(positionedMessage(pMessage, pDocument, pStream ? pStream->position() : 0))
{
}

EQx_XmlStoringError::EQx_XmlStoringError(const TQx_XmlDocument* pDocument, const TQx_StreamWriter*,
                                         std::string_view pMessage)
    : Exception(positionedMessage(pMessage, pDocument, 0))
{
}

// ---------------------------------------------------------------------------------------------
// Document

TQx_XmlDocument::TQx_XmlDocument() = default;

TQx_XmlDocument::~TQx_XmlDocument()
{
  // The nodes the parser made go with the arena, released in bulk rather than one by one; a tree
  // left as it was loaded is not even visited.
  if (Froot && Froot.get() == FLoadedRoot && detail::QxNodeMemoryEpoch() == FLoadedEpoch)
    FArena.releaseWhole(std::move(Froot));
  else
    detail::QxReleaseTree(std::move(Froot), FArena);
}

TQx_XmlElement* TQx_XmlDocument::rootElement() const
{
  return dynamic_cast<TQx_XmlElement*>(Froot.get());
}

TQx_XmlElement* TQx_XmlDocument::documentElement() const
{
  const TQx_XmlElement* root = rootElement();
  if (!root || !root->nodes())
    return nullptr;
  for (TQx_XmlElement* child : *root->nodes())
    if (child->kind() == qxDefault)
      return child;
  return nullptr;
}

void TQx_XmlDocument::fail(TQx_StreamReader& pStream, std::string_view pMessage) const
{
  throw EQx_XmlParseError(this, &pStream, pMessage);
}

// ---- loading ----

void TQx_XmlDocument::loadFromStream(TStream& pStream)
{
  TQx_StreamReader reader(&pStream, TTextEncoding::Utf8, true, TQx_StreamReader::DefaultBufferSize);
  pStream.SetPosition(0);
  // Text in memory is parsed where it lies: nothing changes those streams while the load runs, and
  // their Read gives their bytes as they are.
  const std::type_info& type = typeid(pStream);
  if (type == typeid(TBorrowedMemoryStream) || type == typeid(TMemoryStream) || type == typeid(TBytesStream) ||
      type == typeid(TStringStream))
    reader.ReadInPlace();
  const bool hadRoot = Froot != nullptr;
  FDepth = 0;
  FInUnknownMarkup = false;
  FPending.clear();
  FTextRuns.clear();
  FChildren.clear();
  FCollecting = nullptr;
  FDeclared.clear();
  ++FScopeVersion;
  FOpen.clear();
  const uint64_t epoch = detail::QxNodeMemoryEpoch();
  const size_t largeMark = FArena.largeMark();
  try {
    // A hook makes nodes of its own, which may belong to anything: only the parser's own nodes come
    // from the document's arena.
    const detail::TQx_NodeArenaScope arena(FonCreateNode ? nullptr : &FArena);
    parseContentOf(reader, nullptr, nullptr);
  } catch (...) {
    // The tree of a failed load goes; a tree loaded earlier is never touched by a later load.
    FChildren.clear();
    FCollecting = nullptr;
    FPending.clear();
    if (!hadRoot)
      Froot.reset();
    throw;
  }
  // Markup without any root to stand under (a text of comments only) is not kept.
  FPending.clear();
  if (!hadRoot && Froot && !FonCreateNode && detail::QxNodeMemoryEpoch() == epoch) {
    // Nothing of this load was released on the way: the arena's large objects since the mark are
    // all this tree's (those before belonged to failed loads, and went with them).
    FLoadedRoot = Froot.get();
    FLoadedEpoch = epoch;
    FArena.forgetLargeBefore(largeMark);
  }
}

void TQx_XmlDocument::loadFromString(std::string_view pData)
{
  TBorrowedMemoryStream stream(pData.data(), pData.size());
  loadFromStream(stream);
}

void TQx_XmlDocument::loadFromBytes(const TBytes& pData)
{
  TBorrowedMemoryStream stream(pData.data(), pData.size());
  loadFromStream(stream);
}

void TQx_XmlDocument::loadFromFile(const std::string& pFilename)
{
  TFileStream stream(pFilename, fmOpenRead | fmShareDenyNone);
  Ffilename = pFilename;
  loadFromStream(stream);
}

// ---- saving ----

// About the length of the text a tree writes: names twice, values, the markup around them and a
// line of indentation per node. Reserving it up front spares a large save the copies and the
// fresh pages of a doubling text; it is only a hint, escapes may make the text a little longer.
size_t TQx_XmlDocument::estimateText(const TQx_XmlNode& pNode, size_t pDepth)
{
  constexpr size_t markup = 12; // "<", "</", ">", " />", line breaks
  size_t size = 2 * (pNode.namespace_().size() + pNode.name().size()) + pNode.rawText().size() + markup +
                2 * pDepth;
  const auto* element = dynamic_cast<const TQx_XmlElement*>(&pNode);
  if (!element)
    return size;
  if (const uint32_t* block = element->packed())
    size += block[0] + 16 * block[1]; // names by number: a few bytes more each
  else if (const TQx_XmlAttributes* attributes = element->dictionary())
    for (const TQx_XmlAttribute* attribute : *attributes)
      size += attribute->namespace_().size() + attribute->name().size() + attribute->rawText().size() + 10;
  if (const TQx_XmlNodes* children = element->nodes())
    for (const TQx_XmlElement* child : *children)
      size += estimateText(*child, pDepth + 1);
  return size;
}

namespace {

// Writes the tree into the writer, which has room reserved for it.
void writeTree(TQx_XmlNode& pRoot, TQx_StreamWriter& pWriter, size_t estimate)
{
  pWriter.reserve(estimate + estimate / 16);
  pRoot.toStream(pWriter);
}

} // namespace

void TQx_XmlDocument::saveToStream(TStream& pStream, bool pBeautify)
{
  if (!Froot)
    return;
  TQx_StreamWriter writer(&pStream, pBeautify);
  writeTree(*Froot, writer, estimateText(*Froot, 0));
  writer.flush();
}

std::string TQx_XmlDocument::renderText(bool pBeautify)
{
  if (!Froot)
    return std::string();
  TQx_StreamWriter writer(nullptr, pBeautify);
  writeTree(*Froot, writer, estimateText(*Froot, 0));
  return writer.takeText();
}

std::string TQx_XmlDocument::saveToString(bool pBeautify)
{
  return renderText(pBeautify);
}

TBytes TQx_XmlDocument::saveToBytes(bool pBeautify)
{
  const std::string text = renderText(pBeautify);
  return TBytes(text.begin(), text.end());
}

void TQx_XmlDocument::saveToFile(const std::string& pFilename, bool pBeautify)
{
  Ffilename = pFilename;
  // The text is complete before the file is replaced, so a tree that cannot be written leaves an
  // existing file as it was.
  const std::string text = renderText(pBeautify);
  TFileStream file(pFilename, fmCreate);
  file.WriteBuffer(std::string_view(text));
}

// ---- text reading ----

std::string_view TQx_XmlDocument::textOf(const TQx_StreamReader& pStream, TTextRange pRange) const
{
  if (pRange.empty())
    return std::string_view();
  return std::string_view(pStream.TextData() + pRange.begin, static_cast<size_t>(pRange.end - pRange.begin));
}

// Returned by value, in registers: a range stored field by field and read back whole stalls the
// processor on every name.
TQx_XmlDocument::TTextRange TQx_XmlDocument::readTokenRange(TQx_StreamReader& pStream)
{
  const auto tokenLength = [](const char* q, size_t n) {
    size_t i = 0;
    while (i < n && kTokens.token[static_cast<uint8_t>(q[i])])
      ++i;
    return i;
  };
  // The common case, a name right at the cursor, scanned where it lies.
  if (const int64_t at = pStream.Offset(); !pStream.InSecondUnit() && at < pStream.TextSize()) {
    const char* const text = pStream.TextData();
    const char* const end = text + pStream.TextSize();
    const char* p = text + at;
    if (kTokens.token[static_cast<uint8_t>(*p)]) {
      while (p < end && kTokens.token[static_cast<uint8_t>(*p)])
        ++p;
      const int64_t tokenEnd = p < end ? p - text : scanReader(pStream, p - text, tokenLength);
      pStream.SetOffset(tokenEnd);
      return TTextRange{at, tokenEnd};
    }
  }
  char16_t c;
  do
    c = readChar(pStream);
  while (isBlank(c));
  if (c == 0 || c == kEndMark)
    return TTextRange{};
  if (!isTokenChar(c))
    fail(pStream, "invalid character for token");
  // The character just read is ASCII: one byte back is its start.
  const int64_t begin = pStream.Offset() - 1;
  const int64_t tokenEnd = scanReader(pStream, begin + 1, tokenLength);
  pStream.SetOffset(tokenEnd);
  return TTextRange{begin, tokenEnd};
}

std::string TQx_XmlDocument::readToken(TQx_StreamReader& pStream)
{
  return std::string(textOf(pStream, readTokenRange(pStream)));
}

TQx_XmlDocument::TTextRange TQx_XmlDocument::readUntilRange(TQx_StreamReader& pStream, std::string_view pTerminator)
{
  const int64_t start = pStream.Offset();
  if (pTerminator.empty())
    return TTextRange{};
  const int64_t end = findText(pStream, start, pTerminator);
  if (end >= pStream.TextSize()) {
    pStream.SetOffset(std::max(start, pStream.TextSize()));
    return TTextRange{};
  }
  pStream.SetOffset(end);
  return TTextRange{start, end};
}

std::string TQx_XmlDocument::readUntilText(TQx_StreamReader& pStream, std::string_view pTerminator)
{
  return std::string(textOf(pStream, readUntilRange(pStream, pTerminator)));
}

void TQx_XmlDocument::storeText(TQx_XmlNode* pNode, std::string_view pText)
{
  // A hook's node may keep its text its own way: it is given a string through its setter.
  if (FonCreateNode)
    pNode->setRawValue(std::string(pText));
  else
    pNode->setParsedText(pText);
}

std::string TQx_XmlDocument::readUntil(TQx_StreamReader& pStream, std::u16string_view pTerminator)
{
  return readUntilText(pStream, Utf16ToUtf8(pTerminator));
}

std::string TQx_XmlDocument::readUntilChars(TQx_StreamReader& pStream, std::u16string_view pChars)
{
  const int64_t start = pStream.Offset();
  int64_t end;
  if (pChars.empty()) {
    end = findTextRunEnd(pStream, start, true);
  } else {
    // Walks character by character: any set, also one with characters beyond ASCII.
    end = start;
    while (pStream.EnsureDecoded(end)) {
      size_t length;
      const char32_t c = decodeUtf8At(pStream.TextData() + end, length);
      // A character beyond U+FFFF is compared by its first unit, as the reader delivers it.
      const char16_t unit = c < 0x10000 ? static_cast<char16_t>(c) : static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      if (pChars.find(unit) != std::u16string_view::npos)
        break;
      end += static_cast<int64_t>(length);
    }
  }
  std::string text;
  if (end > start)
    text.assign(pStream.TextData() + start, static_cast<size_t>(end - start));
  pStream.SetOffset(std::max(start, end));
  return text;
}

std::string TQx_XmlDocument::readQuotedValue(TQx_StreamReader& pStream, std::u16string_view pQuotes)
{
  char16_t c;
  do
    c = readChar(pStream);
  while (isBlank(c));
  if (c == 0)
    return std::string();
  if (pQuotes.find(c) == std::u16string_view::npos)
    fail(pStream, "invalid character");
  const std::string quote = Utf16ToUtf8(std::u16string_view(&c, 1));
  const int64_t start = pStream.Offset();
  const int64_t end = findText(pStream, start, quote);
  if (end >= pStream.TextSize()) {
    pStream.SetOffset(std::max(start, end));
    return std::string();
  }
  std::string text(pStream.TextData() + start, static_cast<size_t>(end - start));
  pStream.SetOffset(end + static_cast<int64_t>(quote.size()));
  return text;
}

// readQuotedValue with the double and the single quote, decoding entity references on the way.
void TQx_XmlDocument::readQuotedInto(TQx_StreamReader& pStream, std::string& pOut)
{
  pOut.clear();
  char16_t c;
  do
    c = readChar(pStream);
  while (isBlank(c));
  if (c == 0)
    return;
  if (c != u'"' && c != u'\'')
    fail(pStream, "invalid character");
  const int64_t start = pStream.Offset();
  const int64_t end = scanReader(pStream, start, [q = static_cast<char>(c)](const char* p, size_t n) {
    return findByte(p, n, q);
  });
  if (end >= pStream.TextSize()) {
    pStream.SetOffset(std::max(start, end));
    return;
  }
  const char* text = pStream.TextData() + start;
  const size_t length = static_cast<size_t>(end - start);
  if (std::memchr(text, '&', length))
    appendDecoded(pOut, text, length);
  else
    pOut.assign(text, length);
  pStream.SetOffset(end + 1);
}

void TQx_XmlDocument::parseNamespaceValue(TQx_StreamReader& pStream, TQx_XmlNode* pNode)
{
  parseNodeValue(pStream, pNode, dynamic_cast<TQx_XmlNamespace*>(pNode) != nullptr, "namespace");
}

void TQx_XmlDocument::parseAttributeValue(TQx_StreamReader& pStream, TQx_XmlNode* pNode)
{
  parseNodeValue(pStream, pNode, dynamic_cast<TQx_XmlAttribute*>(pNode) != nullptr, "attribute");
}

void TQx_XmlDocument::parseNodeValue(TQx_StreamReader& pStream, TQx_XmlNode* pNode, bool pAssignable,
                                     const char* pKind)
{
  const auto name = [pNode] { return pNode ? pNode->getQualifiedName() : std::string(); };
  while (pStream.EnsureDecoded(pStream.Offset())) {
    const char16_t c = readChar(pStream);
    if (isBlank(c))
      continue;
    switch (c) {
    case u'/':
    case u'>':
      pStream.SetOffset(pStream.Offset() - 1);
      return;
    case u'=': {
      if (!pAssignable)
        throw EQx_XmlParseError::CreateFmt(this, &pStream, "invalid character for assigning value to %s \"%s\"",
                                           pKind, name());
      std::string value;
      readQuotedInto(pStream, value);
      pNode->setRawValue(std::move(value));
      return;
    }
    case 0:
      fail(pStream, "unexpected end of data (#0)");
    case kEndMark:
      fail(pStream, "unexpected end of data (#$FFFF)");
    default:
      throw EQx_XmlParseError::CreateFmt(this, &pStream, "invalid character while parsing %s \"%s\"", pKind,
                                         name());
    }
  }
}

// ---- structure ----

void TQx_XmlDocument::readQualifiedName(TQx_StreamReader& pStream, TTextRange& pPrefix, TTextRange& pLocal)
{
  const TTextRange token = readTokenRange(pStream);
  if (pStream.Current() == u':') {
    pPrefix = token;
    pStream.SetOffset(pStream.Offset() + 1);
    pLocal = readTokenRange(pStream);
  } else {
    pPrefix = TTextRange{};
    pLocal = token;
  }
}

std::unique_ptr<TQx_XmlNode> TQx_XmlDocument::callHook(TQx_StreamReader& pStream, TQx_XmlNode* pCurrent,
                                                      const std::string& pNamespace, const std::string& pName,
                                                      TQx_XmlNodeKind pKind)
{
  std::unique_ptr<TQx_XmlNode> node;
  if (FonCreateNode)
    FonCreateNode(this, &pStream, pCurrent, pNamespace, pName, pKind, node);
  return node;
}

TQx_XmlNode* TQx_XmlDocument::placeNode(std::unique_ptr<TQx_XmlNode> pNode, std::unique_ptr<TQx_XmlNode>& pKeep)
{
  if (dynamic_cast<TQx_XmlElement*>(pNode->parent()))
    return TQx_XmlNode::Attach(std::move(pNode));
  if (!pNode->parent() && !Froot) {
    if (auto* element = dynamic_cast<TQx_XmlElement*>(pNode.get())) {
      pNode.release();
      FPending.emplace_back(element);
      return element;
    }
  }
  // Not enterable anywhere: kept only while it is parsed.
  pKeep = std::move(pNode);
  return pKeep.get();
}

TQx_XmlElement* TQx_XmlDocument::placeElement(std::unique_ptr<TQx_XmlElement> pNode, TQx_XmlElement* pParent,
                                              std::unique_ptr<TQx_XmlNode>& pKeep)
{
  if (pParent && pParent == FCollecting) {
    FChildren.push_back(std::move(pNode));
    return FChildren.back().get();
  }
  if (pParent)
    return pParent->add(std::move(pNode));
  return static_cast<TQx_XmlElement*>(placeNode(std::move(pNode), pKeep));
}

TQx_XmlNode* TQx_XmlDocument::makeMarkupNode(TQx_StreamReader& pStream, TQx_XmlNode* pNode, TQx_XmlElement* pElement,
                                             const std::string& pName, TQx_XmlNodeKind pKind,
                                             std::unique_ptr<TQx_XmlNode>& pKeep)
{
  if (std::unique_ptr<TQx_XmlNode> hooked = callHook(pStream, pNode, std::string(), pName, pKind))
    return placeNode(std::move(hooked), pKeep);
  auto created = std::make_unique<TQx_XmlElement>(this, pNode, "", pName);
  created->setKind(pKind);
  return placeElement(std::move(created), pElement, pKeep);
}

void TQx_XmlDocument::adoptPending()
{
  auto* root = dynamic_cast<TQx_XmlElement*>(Froot.get());
  if (root)
    for (std::unique_ptr<TQx_XmlElement>& node : FPending) {
      node->setParent(root);
      root->add(std::move(node));
    }
  FPending.clear();
}

void TQx_XmlDocument::expectChar(TQx_StreamReader& pStream, char16_t pChar, const char* pMessage)
{
  if (readChar(pStream) != pChar)
    fail(pStream, pMessage);
}

bool TQx_XmlDocument::parseAttributes(TQx_StreamReader& pStream, TQx_XmlNode* pNode)
{
  return parseAttributesOf(pStream, pNode, dynamic_cast<TQx_XmlElement*>(pNode));
}

bool TQx_XmlDocument::parseAttributesOf(TQx_StreamReader& pStream, TQx_XmlNode* pNode, TQx_XmlElement* pElement)
{
  // A start tag without attributes, ended right behind its name: most elements of a document.
  if (const int64_t at = pStream.Offset(); !pStream.InSecondUnit() && pStream.EnsureDecoded(at + 1)) {
    const char* p = pStream.TextData() + at;
    if (p[0] == '>') {
      pStream.SetOffset(at + 1);
      return true;
    }
    if (p[0] == '/' && p[1] == '>' && pNode->kind() != qxDocument && pNode->kind() != qxStylesheet) {
      pNode->setClosed(true);
      pStream.SetOffset(at + 2);
      return false;
    }
  }
  // The attributes of an element this parser made are packed (see the storage note of the node
  // model), unless a hook takes part: it is asked for every attribute and sees them as nodes.
  bool packing = !FonCreateNode && pElement && pElement->FAttributes == 0 && pElement->document() == this;
  if (packing) {
    FAttributeSlots.clear();
    FPackSize = 0;
    FPackRepeated = false;
    FPrefixedAttributes.clear();
    ++FStartTag;
  }
  // Prefixed attribute names are checked once the tag is read, as a prefix may be declared by an
  // "xmlns:" attribute further on in the same start tag. The "xml" prefix is bound by definition.
  std::vector<std::pair<std::string, std::string>> prefixed;
  const auto endOfTag = [&] {
    if (packing)
      finishPackedTag(pStream, pElement);
    for (const auto& [prefix, local] : prefixed)
      if (!pNode->defined(prefix))
        throw EQx_XmlParseError::CreateFmt(this, &pStream, "namespace \"%s\" not defined for attribute \"%s\"",
                                           prefix, local);
  };
  TTextRange prefix;
  TTextRange local;
  for (;;) {
    // The blanks between attributes, skipped where they lie, and the common name="value" read
    // straight away.
    if (!pStream.InSecondUnit()) {
      const char* const d = pStream.TextData();
      const char* const end = d + pStream.TextSize();
      const char* const p = skipBlanks(d + pStream.Offset(), end);
      pStream.SetOffset(p - d);
      if (packing && p < end && kTokens.token[static_cast<uint8_t>(*p)] && packPlainAttribute(pStream))
        continue;
    }
    if (!pStream.EnsureDecoded(pStream.Offset())) {
      endOfTag();
      return false;
    }
    const int64_t mark = pStream.Offset();
    const char16_t c = readChar(pStream);
    switch (c) {
    case u'>':
      endOfTag();
      return true;
    case u'?':
      if (pNode->kind() != qxDocument && pNode->kind() != qxStylesheet)
        fail(pStream, "invalid charater \"?\" - only allowed for xml header tag");
      endOfTag();
      expectChar(pStream, u'>', "invalid charater - \">\" expected behind \"?\"");
      return true;
    case u'/':
      // An empty-element end would leave the declaration without its content: the rest of the
      // text would silently be dropped.
      if (pNode->kind() == qxDocument || pNode->kind() == qxStylesheet)
        fail(pStream, "invalid character \"/\" - xml header must end with \"?>\"");
      pNode->setClosed(true);
      endOfTag();
      expectChar(pStream, u'>', "\">\" expected behind \"/\"");
      return false;
    case 0:
      fail(pStream, "unexpected end of data (#0)");
    case kEndMark:
      fail(pStream, "unexpected end of data (#$FFFF)");
    default:
      break;
    }
    if (isBlank(c))
      continue;

    pStream.SetOffset(mark);
    if (packing) {
      if (packPlainAttribute(pStream))
        continue;
      // Anything but name="value" is read as nodes, with the messages that go with it: the
      // attributes packed so far become nodes first, so that the order and replacement rules of
      // the dictionary hold for the whole tag. Their declarations are not noted as in scope: a
      // later attribute of the tag may still replace one (a declaration of p and an attribute p
      // share a key), so the prefixes are looked up in the dictionary instead.
      flushPackedAttributes(pElement, false);
      pElement->dictionary();
      for (const detail::TQx_XmlName* name : FPrefixedAttributes)
        prefixed.emplace_back(name->prefix, name->local);
      packing = false;
    }
    readQualifiedName(pStream, prefix, local);
    if (local.empty()) {
      if (prefix.empty())
        fail(pStream, "missing attribute name - invalid character found");
      throw EQx_XmlParseError::CreateFmt(this, &pStream, "incomplete namespace declaration \"%s\" for attribute name",
                                         std::string(textOf(pStream, prefix)));
    }
    const std::string_view prefixText = textOf(pStream, prefix);
    if (prefixText == "xmlns") {
      if (!pElement)
        throw EQx_XmlParseError::CreateFmt(this, &pStream, "failed to define namespace in none element node \"%s\"",
                                           pNode->getQualifiedName());
      parseNamespaceValue(pStream, TQx_XmlNamespace::Create(this, pElement, textOf(pStream, local)));
      continue;
    }
    std::unique_ptr<TQx_XmlNode> keep;
    TQx_XmlNode* attribute;
    if (FonCreateNode) {
      const std::string prefixCopy(prefixText);
      const std::string localCopy(textOf(pStream, local));
      if (std::unique_ptr<TQx_XmlNode> hooked = callHook(pStream, pNode, prefixCopy, localCopy, qxAttribute))
        attribute = placeNode(std::move(hooked), keep);
      else {
        attribute = placeNode(std::make_unique<TQx_XmlAttribute>(this, pNode, prefixCopy, localCopy), keep);
        parseNodeValue(pStream, attribute, true, "attribute");
      }
    } else {
      auto created = std::make_unique<TQx_XmlAttribute>(this, pNode, prefixText, textOf(pStream, local));
      if (pElement)
        attribute = pElement->addAttribute(std::move(created));
      else
        attribute = placeNode(std::move(created), keep);
      parseNodeValue(pStream, attribute, true, "attribute");
    }
    // Checked once the tag is read, like the packed attributes: what counts is the tag as it ends,
    // after an attribute of a declaration's key (a declaration of p and an attribute p share one)
    // may have replaced the declaration, so that a tree that loads can always be read back.
    const std::string& attributePrefix = attribute->namespace_();
    if (!attributePrefix.empty() && !isXmlPrefix(attributePrefix))
      prefixed.emplace_back(attributePrefix, attribute->name());
  }
}

// Names repeat: most are found in the small cache here, in line, and only the others go to the
// table.
[[gnu::always_inline]] inline const detail::TQx_XmlName& TQx_XmlDocument::internName(std::string_view pQualified,
                                                                                    size_t pColon, const char* pTextEnd)
{
  const size_t length = pQualified.size();
  if (length > sizeof(TNameCacheSlot::bytes))
    return internNameInTable(pQualified, pColon);
  // The name's bytes as two words. Read sixteen bytes at once where the text holds them (a copy
  // of a variable length would be read back through memory, slowly), and mask what lies behind.
  uint64_t bytes[2] = {0, 0};
  if (pQualified.data() + 16 <= pTextEnd) {
    std::memcpy(&bytes[0], pQualified.data(), 8);
    std::memcpy(&bytes[1], pQualified.data() + 8, 8);
    if (length < 8) {
      bytes[0] &= (uint64_t(1) << (8 * length)) - 1;
      bytes[1] = 0;
    } else if (length < 16) {
      bytes[1] &= (uint64_t(1) << (8 * (length - 8))) - 1;
    }
  } else {
    for (size_t i = 0; i < length; ++i)
      bytes[i / 8] |= uint64_t(static_cast<uint8_t>(pQualified[i])) << (8 * (i % 8));
  }
  static_assert(std::endian::native == std::endian::little, "the masks above keep the first bytes of a word");
  TNameCacheSlot& slot = nameCacheSlot(bytes[0], bytes[1], length);
  if (slot.name && slot.bytes[0] == bytes[0] && slot.bytes[1] == bytes[1] && slot.length == length) [[likely]]
    return *slot.name;
  const detail::TQx_XmlName& name = internNameInTable(pQualified, pColon);
  slot = TNameCacheSlot{{bytes[0], bytes[1]}, length, &name};
  return name;
}

const detail::TQx_XmlName& TQx_XmlDocument::internNameInTable(std::string_view pQualified, size_t pColon)
{
  if (pColon == std::string_view::npos)
    return FNames.intern(std::string_view(), pQualified);
  return FNames.intern(pQualified.substr(0, pColon), pQualified.substr(pColon + 1));
}

bool TQx_XmlDocument::packPlainAttribute(TQx_StreamReader& pStream)
{
  if (pStream.InSecondUnit())
    return false;
  pStream.DecodeAll();
  const char* const text = pStream.TextData();
  const char* p = text + pStream.Offset();
  if (!packAttributeAt(p, text + pStream.TextSize()))
    return false;
  pStream.SetOffset(p - text);
  return true;
}

// The image of packed attributes keeps room for a whole block behind every entry, so that short
// values are copied in blocks of this size where the text has as many bytes behind them.
constexpr size_t kPackedCopyBlock = 32;

[[gnu::always_inline]] inline size_t TQx_XmlDocument::writePackedEntry(char* pOut, const detail::TQx_XmlName& pName,
                                                                      bool pIsNamespace, const char* pValue,
                                                                      size_t pLength, bool pDecode,
                                                                      const char* pReadable)
{
  // The decoded value is never longer than the text.
  size_t written = pLength;
  if (pDecode)
    written = decodeInto(pOut + TQx_XmlElement::PackedEntryHead, pValue, pLength);
  else if (pLength <= kPackedCopyBlock && static_cast<size_t>(pReadable - pValue) >= kPackedCopyBlock)
    std::memcpy(pOut + TQx_XmlElement::PackedEntryHead, pValue, kPackedCopyBlock); // a fixed length: no library call
  else
    std::memcpy(pOut + TQx_XmlElement::PackedEntryHead, pValue, pLength);
  return TQx_XmlElement::finishPackedEntry(pOut, pName, pIsNamespace, written);
}

[[gnu::always_inline]] inline void TQx_XmlDocument::storePackedAttribute(const detail::TQx_XmlName& name,
                                                                         bool isNamespace, const char* value,
                                                                         size_t length, bool decode,
                                                                         const char* readable)
{
  const size_t entry = FPackSize;
  const size_t need = entry + detail::QxPackedEntrySize(length) + kPackedCopyBlock;
  if (FPackImage.size() < need)
    FPackImage.resize(std::max(need, 2 * FPackImage.size()));
  FPackSize += writePackedEntry(FPackImage.data() + entry, name, isNamespace, value, length, decode, readable);
  const TAttributeSlot slot{&name, isNamespace, entry};

  // A name given twice keeps its first place and takes the later value, as the dictionary does.
  if (FAttributeSeen.size() <= name.id)
    FAttributeSeen.resize(FNames.size());
  auto& seen = FAttributeSeen[name.id];
  if (seen.first == FStartTag) {
    FAttributeSlots[seen.second] = slot;
    FPackRepeated = true;
  } else {
    seen = {FStartTag, static_cast<uint32_t>(FAttributeSlots.size())};
    FAttributeSlots.push_back(slot);
  }
  if (!isNamespace && !name.prefix.empty() && !isXmlPrefix(name.prefix))
    FPrefixedAttributes.push_back(&name);
}

// name="value" at p: packed, with p moved behind it. Anything else is left to the character-wise
// reading, which gives the errors: false then, p unchanged.
bool TQx_XmlDocument::packAttributeAt(const char*& pCursor, const char* pEnd)
{
  const char* const p = pCursor;
  TPlainAttribute found;
  if (!readPlainAttribute(p, pEnd, found))
    return false; // unclosed, or beyond what a packed entry records: read as a node
  // A namespace declaration is keyed by its prefix alone, as its node would be.
  const std::string_view qualified(p, static_cast<size_t>(found.localEnd - p));
  const bool prefixed = found.localEnd != found.nameEnd;
  const bool isNamespace = prefixed && qualified.starts_with("xmlns:");
  const detail::TQx_XmlName& name =
      isNamespace ? FNames.intern(std::string_view(), qualified.substr(6))
                  : internName(qualified, prefixed ? static_cast<size_t>(found.nameEnd - p) : std::string_view::npos,
                               pEnd);
  storePackedAttribute(name, isNamespace, found.value, found.length, found.decode, pEnd);
  pCursor = found.value + found.length + 1;
  return true;
}

void TQx_XmlDocument::finishPackedTag(TQx_StreamReader& pStream, TQx_XmlElement* pElement)
{
  flushPackedAttributes(pElement, true);
  checkPackedPrefixes(pStream, pElement);
}

void TQx_XmlDocument::checkPackedPrefixes(TQx_StreamReader& pStream, TQx_XmlElement* pElement)
{
  // A prefix found in the list of declared ones stays declared as long as the list does not change.
  for (const detail::TQx_XmlName* name : FPrefixedAttributes) {
    if (name->declaredIn == FScopeVersion)
      continue;
    if (declaredInScope(name->prefix))
      name->declaredIn = FScopeVersion;
    else if (!pElement->defined(name->prefix))
      throw EQx_XmlParseError::CreateFmt(this, &pStream, "namespace \"%s\" not defined for attribute \"%s\"",
                                         name->prefix, name->local);
  }
}

void TQx_XmlDocument::flushPackedAttributes(TQx_XmlElement* pElement, bool pDeclare)
{
  if (FAttributeSlots.empty())
    return;
  // The xml declaration's prefixes stay out of scope of the content (see TQx_XmlElement::defined).
  if (pDeclare && pElement->kind() != qxDocument)
    for (const TAttributeSlot& slot : FAttributeSlots)
      if (slot.isNamespace) {
        FDeclared.emplace_back(slot.name, FDepth);
        ++FScopeVersion;
      }
  std::string_view image(FPackImage.data(), FPackSize);
  if (FPackRepeated) {
    // Only the last value of a repeated name stays, in the place of its first.
    FPackRebuild.clear();
    for (const TAttributeSlot& slot : FAttributeSlots)
      FPackRebuild.append(TQx_XmlElement::packedEntry(image, slot.entry));
    image = FPackRebuild;
  }
  pElement->setPackedAttributes(image, static_cast<uint32_t>(FAttributeSlots.size()));
  FAttributeSlots.clear();
  FPackSize = 0;
  FPackRepeated = false;
  ++FStartTag; // the names packed so far are forgotten
}

// The common closing tag, the element's own name followed by ">", compared with the text where
// it lies. Anything else is left to the token-wise reading, which gives the errors: false then,
// and the cursor is not moved.
bool TQx_XmlDocument::readOwnClosingTag(TQx_StreamReader& pStream, const TQx_XmlNode& pNode)
{
  const detail::TQx_XmlName& name = pNode.nameEntry();
  const int64_t start = pStream.Offset();
  const size_t length = (name.prefix.empty() ? 0 : name.prefix.size() + 1) + name.local.size();
  if (pStream.InSecondUnit() || !pStream.EnsureDecoded(start + static_cast<int64_t>(length)))
    return false;
  const char* p = pStream.TextData() + start;
  // Names are short: compared byte by byte in line rather than through a library call.
  const auto same = [](const char* a, const std::string& b) {
    for (size_t i = 0; i < b.size(); ++i)
      if (a[i] != b[i])
        return false;
    return true;
  };
  if (!name.prefix.empty()) {
    if (!same(p, name.prefix) || p[name.prefix.size()] != ':')
      return false;
    p += name.prefix.size() + 1;
  }
  if (!same(p, name.local) || p[name.local.size()] != '>')
    return false;
  pStream.SetOffset(start + static_cast<int64_t>(length) + 1);
  return true;
}

bool TQx_XmlDocument::parseTag(TQx_StreamReader& pStream, TQx_XmlNode* pNode)
{
  return parseTagIn(pStream, pNode, dynamic_cast<TQx_XmlElement*>(pNode));
}

bool TQx_XmlDocument::parseTagIn(TQx_StreamReader& pStream, TQx_XmlNode* pNode, TQx_XmlElement* pElement)
{
  ++Fnode_count;
  const int64_t mark = pStream.Offset();
  const char16_t c = readChar(pStream);
  switch (c) {
  case u'/': {
    if (!pElement)
      fail(pStream, "parent node is not a xml element");
    if (readOwnClosingTag(pStream, *pNode)) {
      pNode->setClosed(true);
      return true;
    }
    TTextRange prefix;
    TTextRange local;
    readQualifiedName(pStream, prefix, local);
    if (!pNode->equals(textOf(pStream, prefix), textOf(pStream, local)))
      throw EQx_XmlParseError::CreateFmt(this, &pStream, "failed to close tag \"%s\" - closing tag \"%s\" found instead",
                                         pNode->name(), std::string(textOf(pStream, local)));
    // White space may stand between the name and the ">".
    char16_t end;
    do
      end = readChar(pStream);
    while (isBlank(end));
    if (end != u'>')
      throw EQx_XmlParseError::CreateFmt(this, &pStream, "invalid character in closing tag %s", pNode->name());
    pNode->setClosed(true);
    return true;
  }
  case 0:
    return false;
  case u'!': {
    const char16_t second = readChar(pStream);
    if (second == u'-') {
      if (readChar(pStream) != u'-')
        fail(pStream, "\"<!--\" expected for valid comment, but \"<!-\" found");
      parseSpecial(pStream, pNode, pElement, qxComment);
    } else if (second == u'[') {
      const std::string token = readToken(pStream);
      const char16_t next = readChar(pStream);
      if (token != "CDATA")
        fail(pStream, "invalid character - \"CDATA[\" expected behind \"<![\"");
      if (next != u'[')
        fail(pStream, "invalid character - \"[\" expected behind \"<![CDATA\"");
      parseSpecial(pStream, pNode, pElement, qxData);
    } else if (second == u'D' || second == u'd') {
      std::string word(1, 'D');
      word += readToken(pStream);
      if (UpperCase(word) != "DOCTYPE")
        fail(pStream, "\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found");
      parseSpecial(pStream, pNode, pElement, qxDocType);
    } else {
      // Any other "<!" construct creates nothing; its text is read as content up to its ">",
      // which is an error.
      FInUnknownMarkup = true;
    }
    return false;
  }
  case u'?':
    return parseDeclaration(pStream, pNode, pElement);
  case kEndMark:
    return false;
  default:
    pStream.SetOffset(mark);
    return parseElement(pStream, pNode, pElement);
  }
}

void TQx_XmlDocument::applyDeclaredEncoding(TQx_StreamReader& pStream, TQx_XmlNode* pDeclaration)
{
  const auto* declaration = dynamic_cast<TQx_XmlElement*>(pDeclaration);
  std::string_view encoding;
  if (declaration && declaration->findAttributeText("encoding", encoding) &&
      !pStream.UseDeclaredEncoding(encoding))
    throw EQx_XmlParseError::CreateFmt(this, &pStream, "unsupported encoding \"%s\"", std::string(encoding));
}

bool TQx_XmlDocument::parseDeclaration(TQx_StreamReader& pStream, TQx_XmlNode* pNode, TQx_XmlElement* pElement)
{
  const std::string token = readToken(pStream);
  if (pStream.Current() == u':')
    fail(pStream, "namespace declaration not allowed for xml core node");
  if (token.empty())
    fail(pStream, "xml header expected");
  // The declaration becomes the root; any other processing instruction is a node of the content it
  // stands in, its text kept as written. (A stylesheet instruction that opens a text without a
  // declaration is no exception: read as the root, its pseudo-attributes would have to be
  // attributes, so that a repeated or valueless one, or free text, would be lost or refused, and
  // markup before it would be written after it.)
  if (token != "xml") {
    parseProcessingInstruction(pStream, pNode, pElement, token);
    return false;
  }
  if (Froot)
    fail(pStream, "xml header already exist");
  const TQx_XmlNodeKind kind = qxDocument;
  Froot = callHook(pStream, pNode, std::string(), token, kind);
  if (!Froot) {
    Froot = std::make_unique<TQx_XmlElement>(this, nullptr, "", token);
    Froot->setKind(kind);
  }
  adoptPending();
  TQx_XmlNode* root = Froot.get();
  auto* rootElement = dynamic_cast<TQx_XmlElement*>(root);
  if (parseAttributesOf(pStream, root, rootElement)) {
    if (kind == qxDocument)
      applyDeclaredEncoding(pStream, root);
    parseContentOf(pStream, root, rootElement);
  }
  return true;
}

void TQx_XmlDocument::parseProcessingInstruction(TQx_StreamReader& pStream, TQx_XmlNode* pNode,
                                                 TQx_XmlElement* pElement, const std::string& pTarget)
{
  std::unique_ptr<TQx_XmlNode> keep;
  TQx_XmlNode* node = makeMarkupNode(pStream, pNode, pElement, pTarget, qxStylesheet, keep);
  // The instruction's text, as written, begins behind the blanks that follow the target.
  int64_t start = pStream.Offset();
  while (pStream.EnsureDecoded(start) && isBlank(byteAt(pStream, start)))
    ++start;
  pStream.SetOffset(start);
  storeText(node, textOf(pStream, readUntilRange(pStream, "?>")));
  expectChar(pStream, u'?', "invalid character found - \"?\" expected");
  expectChar(pStream, u'>', "invalid character found - \">\" expected");
  node->setClosed(true);
}

bool TQx_XmlDocument::parseElement(TQx_StreamReader& pStream, TQx_XmlNode* pNode, TQx_XmlElement* pElement)
{
  TTextRange prefixRange;
  TTextRange localRange;
  readQualifiedName(pStream, prefixRange, localRange);
  if (localRange.empty()) {
    if (prefixRange.empty())
      fail(pStream, "invalid char in tag name");
    throw EQx_XmlParseError::CreateFmt(this, &pStream, "incomplete namespace declaration \"%s\" for tag name",
                                       std::string(textOf(pStream, prefixRange)));
  }
  // The name's entry outlives the decoding of the element's content, which may move the text.
  const bool contiguous = prefixRange.empty() || localRange.begin == prefixRange.end + 1;
  const char* const textEnd = pStream.TextData() + pStream.TextSize();
  const detail::TQx_XmlName& name =
      !contiguous ? FNames.intern(textOf(pStream, prefixRange), textOf(pStream, localRange))
      : prefixRange.empty()
          ? internName(textOf(pStream, localRange), std::string_view::npos, textEnd)
          : internName(textOf(pStream, TTextRange{prefixRange.begin, localRange.end}),
                       static_cast<size_t>(prefixRange.end - prefixRange.begin), textEnd);
  const std::string& prefix = name.prefix;
  const std::string& local = name.local;

  // The declaration is optional: a document element at the top level of a text without one gets
  // the same root a declaration would have given, and the rest of the text becomes its content.
  bool synthesized = false;
  if (!pNode) {
    if (Froot)
      fail(pStream, "xml header already exist");
    Froot = callHook(pStream, nullptr, std::string(), "xml", qxDocument);
    if (!Froot) {
      Froot = std::make_unique<TQx_XmlElement>(this, nullptr, "", "xml");
      Froot->setKind(qxDocument);
    }
    adoptPending();
    pNode = Froot.get();
    pElement = dynamic_cast<TQx_XmlElement*>(pNode);
    synthesized = true;
  }

  TDepthGuard depth(FDepth);
  if (FDepth > MaxNestingDepth)
    throw EQx_XmlParseError::CreateFmt(this, &pStream, "elements nested deeper than %d levels", MaxNestingDepth);

  std::unique_ptr<TQx_XmlNode> keep;
  TQx_XmlNode* element;
  TQx_XmlElement* asElement;
  if (std::unique_ptr<TQx_XmlNode> hooked = callHook(pStream, pNode, prefix, local, qxDefault)) {
    element = placeNode(std::move(hooked), keep);
    asElement = dynamic_cast<TQx_XmlElement*>(element);
  } else {
    asElement = placeElement(std::make_unique<TQx_XmlElement>(this, pNode, name), pElement, keep);
    element = asElement;
  }

  if (parseAttributesOf(pStream, element, asElement))
    parseContentOf(pStream, element, asElement);
  // A child list a hook's nodes grew one by one has its final length: the heap takes back the rest.
  if (FonCreateNode && asElement && asElement->FNodes)
    asElement->FNodes->FItems.shrink_to_fit();
  endElement(pStream, element, name);

  if (!synthesized)
    return false;
  parseContentOf(pStream, Froot.get(), pElement);
  return true;
}

void TQx_XmlDocument::endElement(TQx_StreamReader& pStream, TQx_XmlNode* pElement, const detail::TQx_XmlName& pName)
{
  // Tested after the content, so a declaration on the element itself counts. A prefix found in
  // the list of declared ones stays declared as long as the list does not change.
  const std::string& prefix = pName.prefix;
  if (!prefix.empty() && pName.declaredIn != FScopeVersion) {
    if (isXmlPrefix(prefix) || declaredInScope(prefix))
      pName.declaredIn = FScopeVersion;
    else if (!pElement->defined(prefix))
      throw EQx_XmlParseError::CreateFmt(this, &pStream, "namespace \"%s\" not defined for tag \"%s\"", prefix,
                                         pName.local);
  }
  if (!pElement->closed())
    throw EQx_XmlParseError::CreateFmt(this, &pStream, "tag \"%s\" not closed", pElement->getQualifiedName());
  // The element's declarations go out of scope.
  while (!FDeclared.empty() && FDeclared.back().second >= FDepth) {
    FDeclared.pop_back();
    ++FScopeVersion;
  }
}

// The end of a DOCTYPE: the first ">" outside quoted literals and outside the internal subset,
// which may hold declarations with ">" in their literals, comments and processing instructions.
int64_t TQx_XmlDocument::findDoctypeEnd(TQx_StreamReader& pStream)
{
  int64_t i = pStream.Offset();
  bool subset = false;
  const auto startsWith = [&pStream](int64_t at, std::string_view text) {
    for (size_t k = 0; k < text.size(); ++k)
      if (!pStream.EnsureDecoded(at + static_cast<int64_t>(k)) ||
          pStream.TextData()[at + static_cast<int64_t>(k)] != text[k])
        return false;
    return true;
  };
  while (pStream.EnsureDecoded(i)) {
    const char c = pStream.TextData()[i];
    if (c == '>' && !subset)
      return i;
    if (c == '"' || c == '\'') {
      const int64_t close = scanReader(pStream, i + 1, [c](const char* p, size_t n) { return findByte(p, n, c); });
      if (close >= pStream.TextSize())
        return close;
      i = close + 1;
      continue;
    }
    if (subset && c == '<' && startsWith(i, "<!--")) {
      i = findText(pStream, i + 4, "-->") + 3;
      continue;
    }
    if (subset && c == '<' && startsWith(i, "<?")) {
      i = findText(pStream, i + 2, "?>") + 2;
      continue;
    }
    if (c == '[')
      subset = true;
    else if (c == ']')
      subset = false;
    ++i;
  }
  return pStream.TextSize();
}

void TQx_XmlDocument::parseSpecial(TQx_StreamReader& pStream, TQx_XmlNode* pNode, TQx_XmlElement* pElement,
                                   TQx_XmlNodeKind pKind)
{
  const char* name = pKind == qxComment ? "COMMENT" : pKind == qxData ? "CDATA" : "DOCTYPE";
  std::unique_ptr<TQx_XmlNode> keep;
  TQx_XmlNode* node = makeMarkupNode(pStream, pNode, pElement, name, pKind, keep);
  switch (pKind) {
  case qxComment:
    storeText(node, textOf(pStream, readUntilRange(pStream, "-->")));
    expectChar(pStream, u'-', "invalid character found - \"-\" expected");
    expectChar(pStream, u'-', "invalid character found - \"-\" expected");
    expectChar(pStream, u'>', "invalid character found - \">\" expected");
    break;
  case qxData:
    storeText(node, textOf(pStream, readUntilRange(pStream, "]]>")));
    expectChar(pStream, u']', "invalid character found - \"]\" expected");
    expectChar(pStream, u']', "invalid character found - \"]\" expected");
    expectChar(pStream, u'>', "invalid character found - \">\" expected");
    break;
  default: {
    // Kept as written, internal subset included.
    const int64_t start = pStream.Offset();
    const int64_t end = findDoctypeEnd(pStream);
    storeText(node, std::string_view(pStream.TextData() + start, static_cast<size_t>(end - start)));
    pStream.SetOffset(end);
    expectChar(pStream, u'>', "invalid character found - \">\" expected");
    break;
  }
  }
  node->setClosed(true);
}

void TQx_XmlDocument::readTextRun(TQx_StreamReader& pStream, bool pStopAtGreater)
{
  const int64_t start = pStream.Offset();
  const int64_t end = findTextRunEnd(pStream, start, pStopAtGreater);
  const char* d = pStream.TextData();
  int64_t first = start;
  int64_t last = std::min(end, pStream.TextSize());
  while (first < last && static_cast<uint8_t>(d[first]) <= 32)
    ++first;
  while (last > first && static_cast<uint8_t>(d[last - 1]) <= 32)
    --last;
  if (last > first)
    FTextRuns.push_back(
        TTextRun{first, last, std::memchr(d + first, '&', static_cast<size_t>(last - first)) != nullptr});
  pStream.SetOffset(std::max(start, end));
}

void TQx_XmlDocument::finishText(TQx_StreamReader& pStream, TQx_XmlElement* pElement, size_t pFirstRun)
{
  if (FTextRuns.size() <= pFirstRun)
    return;
  // Decoded once the element is read, so that its text is stored at its final length.
  const char* d = pStream.TextData();
  if (FTextRuns.size() == pFirstRun + 1 && pElement->rawText().empty()) {
    const TTextRun& run = FTextRuns.back();
    const std::string_view text(d + run.begin, static_cast<size_t>(run.end - run.begin));
    if (!run.decode) {
      FTextRuns.pop_back();
      pElement->setParsedText(text);
      return;
    }
  }
  size_t capacity = 0; // decoding never lengthens a run
  for (size_t i = pFirstRun; i < FTextRuns.size(); ++i)
    capacity += static_cast<size_t>(FTextRuns[i].end - FTextRuns[i].begin);
  if (pElement->rawText().empty() && capacity <= detail::TQx_XmlValue::kLargestReserved) {
    // Decoded straight into the element's record.
    char* const out = pElement->FValue.reserveCompact(capacity);
    char* o = out;
    for (size_t i = pFirstRun; i < FTextRuns.size(); ++i) {
      const TTextRun& run = FTextRuns[i];
      const size_t length = static_cast<size_t>(run.end - run.begin);
      if (run.decode) {
        o += decodeInto(o, d + run.begin, length);
      } else {
        detail::QxCopyBytes(o, d + run.begin, length);
        o += length;
      }
    }
    FTextRuns.resize(pFirstRun);
    pElement->FValue.settleCompact(static_cast<size_t>(o - out));
    return;
  }
  FText.clear();
  for (size_t i = pFirstRun; i < FTextRuns.size(); ++i) {
    const TTextRun& run = FTextRuns[i];
    if (run.decode)
      appendDecoded(FText, d + run.begin, static_cast<size_t>(run.end - run.begin));
    else
      FText.append(d + run.begin, static_cast<size_t>(run.end - run.begin));
  }
  FTextRuns.resize(pFirstRun);
  if (pElement->rawText().empty())
    pElement->setParsedText(FText);
  else
    pElement->rawValue().append(FText);
}

void TQx_XmlDocument::parseContent(TQx_StreamReader& pStream, TQx_XmlNode* pNode)
{
  parseContentOf(pStream, pNode, dynamic_cast<TQx_XmlElement*>(pNode));
}

void TQx_XmlDocument::parseContentOf(TQx_StreamReader& pStream, TQx_XmlNode* pNode, TQx_XmlElement* pElement)
{
  if (!FonCreateNode && pElement && !pStream.InSecondUnit() && pStream.Offset() >= 0) {
    pStream.DecodeAll();
    if (pStream.Offset() <= pStream.TextSize()) {
      parseContentFast(pStream, pElement);
      return;
    }
  }
  // A ">" is text inside an element; outside every element, or in what an unknown "<!" construct
  // leaves, it is an error.
  const bool topLevel = pNode == nullptr || pNode == Froot.get();
  const size_t firstRun = FTextRuns.size();
  // Without a hook nobody sees the tree while it is read: the children wait on a stack and enter
  // their element's list at once when its content is read, so that the list is made at its length.
  TQx_XmlElement* const outer = FCollecting;
  const size_t firstChild = FChildren.size();
  const bool collect = !FonCreateNode && pElement;
  if (collect)
    FCollecting = pElement;
  for (;;) {
    // The blanks between tags (line breaks and indentation), skipped where they lie.
    if (!pStream.InSecondUnit()) {
      const char* const d = pStream.TextData();
      pStream.SetOffset(skipBlanks(d + pStream.Offset(), d + pStream.TextSize()) - d);
    }
    const int64_t mark = pStream.Offset();
    const char16_t c = readChar(pStream);
    if (c == u'<') {
      FInUnknownMarkup = false;
      if (parseTagIn(pStream, pNode, pElement))
        break;
      continue;
    }
    if (c == u'>' && (topLevel || FInUnknownMarkup))
      fail(pStream, "invalid character \">\" found");
    if (c == 0 || c == kEndMark)
      break;
    if (isBlank(c))
      continue;
    if (pNode && pNode->closed())
      fail(pStream, "invalid character found");
    if (!pElement)
      fail(pStream, "node values only allowed for element nodes");
    pStream.SetOffset(mark);
    readTextRun(pStream, topLevel || FInUnknownMarkup);
  }
  FCollecting = outer;
  if (collect)
    enterChildren(pElement, firstChild);
  if (pElement)
    finishText(pStream, pElement, firstRun);
}

// The content of an element and of every element in it, without a hook, read in one pass over
// the whole decoded text: a cursor walks the bytes, the open elements wait on a stack (no call per
// element), and plain markup (start tags of name="value" pairs, the element's own closing tag, text
// runs, comments, CDATA sections and instructions in their plain spelling) is read here. Everything
// else (DOCTYPEs, unusual spellings and every error) goes to the character-wise operations above,
// which leave the reader where they stop; the cursor takes it up from there. The reader's cursor is
// kept as it would stand after reading the same characters one by one, so that every message
// quotes the same position.
void TQx_XmlDocument::parseContentFast(TQx_StreamReader& pStream, TQx_XmlElement* pElement)
{
  const char* base = pStream.TextData();
  const char* end = base + pStream.TextSize();
  const char* p = base + pStream.Offset();
  // Past its end the reader counts the reads that found nothing: so many steps beyond it.
  int64_t beyond = 0;
  const auto moveReader = [&](const char* at) { pStream.SetOffset(at - base); };
  const auto takeReader = [&] {
    base = pStream.TextData();
    end = base + pStream.TextSize();
    const int64_t at = pStream.Offset();
    beyond = std::max<int64_t>(0, at - pStream.TextSize());
    p = beyond > 0 ? end : base + at;
  };
  // The character-wise reading of the markup behind the "<" at `at`.
  const auto delegateTag = [&](const char* at, TQx_XmlElement* element) {
    moveReader(at);
    FCollecting = element;
    const bool closed = parseTagIn(pStream, element, element);
    takeReader();
    return closed;
  };

  // The end of an element: checked in full only when it has a prefix not yet found declared in
  // the present scope, is not closed (which raises) or takes declarations out of scope; otherwise
  // there is nothing to do.
  const auto endOf = [&](TQx_XmlElement* AElement, const detail::TQx_XmlName& AName) {
    if ((!AName.prefix.empty() && AName.declaredIn != FScopeVersion) || !AElement->closed() ||
        (!FDeclared.empty() && FDeclared.back().second >= FDepth))
      endElement(pStream, AElement, AName);
  };

  const size_t outermost = FOpen.size();
  TQx_XmlElement* const outerCollecting = FCollecting;
  FOpen.push_back(TOpenElement{pElement, FTextRuns.size(), FChildren.size()});
  TQx_XmlElement* element = pElement;
  // A ">" is text inside an element; in the root's own content, or in what an unknown "<!"
  // construct leaves, it is an error.
  bool topLevel = element == Froot.get();
  // The name expected at the next start tag, compared where it lies: only another name is
  // scanned and looked up, and then noted in `guessSlot` for the next time. Guesses are kept in
  // this document's own name entries only (an element given to the parser may name itself).
  const detail::TQx_XmlName* noGuess = nullptr;
  const detail::TQx_XmlName& outerName = pElement->nameEntry();
  const bool ownName = outerName.document == this;
  const detail::TQx_XmlName* guess = ownName ? outerName.firstChild : nullptr;
  const detail::TQx_XmlName** guessSlot = ownName ? &outerName.firstChild : &noGuess;
  for (;;) {
    bool ended = false; // the content of `element` is read
    p = skipBlanks(p, end);
    if (p >= end) {
      pStream.SetOffset((end - base) + beyond + 1);
      ++beyond;
      ended = true;
    } else if (*p == '<') {
      FInUnknownMarkup = false;
      const char* const q = p + 1;
      if (q < end && *q == '/') {
        // The element's own closing tag, compared where it lies; anything else, errors included,
        // is read character-wise.
        const std::string& name = element->nameEntry().qualified;
        const size_t length = name.size();
        const char* const r = q + 1;
        if (static_cast<size_t>(end - r) > length && sameBytes(r, name.data(), length) && r[length] == '>') {
          ++Fnode_count;
          element->setClosed(true);
          p = r + length + 1;
          moveReader(p);
          ended = true;
        } else {
          ended = delegateTag(q, element);
        }
      } else if (q < end && isNameByte(*q)) {
        // A start tag: the name, then its attributes.
        const char* n = q;
        const detail::TQx_XmlName* found = nullptr;
        if (guess) {
          const std::string& spelled = guess->qualified;
          const size_t length = spelled.size();
          if (static_cast<size_t>(end - q) > length && sameBytes(q, spelled.data(), length) &&
              !isNameByte(q[length]) && q[length] != ':') {
            found = guess;
            n = q + length;
          }
        }
        bool plain = true;
        if (!found) {
          n = skipName(q, end);
          size_t colon = std::string_view::npos;
          if (n < end && *n == ':') {
            colon = static_cast<size_t>(n - q);
            plain = n + 1 < end && isNameByte(n[1]);
            n = skipName(n + 1, end);
          }
          if (plain) {
            found = &internName(std::string_view(q, static_cast<size_t>(n - q)), colon, end);
            *guessSlot = found;
          }
        }
        if (!plain) {
          ended = delegateTag(q, element);
        } else {
          ++Fnode_count;
          const detail::TQx_XmlName& name = *found;
          if (++FDepth > MaxNestingDepth) {
            moveReader(n);
            throw EQx_XmlParseError::CreateFmt(this, &pStream, "elements nested deeper than %d levels",
                                               MaxNestingDepth);
          }
          FChildren.push_back(std::make_unique<TQx_XmlElement>(this, element, name));
          TQx_XmlElement* const child = FChildren.back().get();
          p = n;
          // Most start tags have no attributes: told at once, without the call.
          int content;
          if (p < end && *p == '>') {
            ++p;
            content = 1;
          } else if (end - p > 1 && p[0] == '/' && p[1] == '>') {
            child->setClosed(true);
            p += 2;
            moveReader(p);
            content = 0;
          } else {
            content = packStartTag(pStream, child, p, end);
          }
          if (content < 0) {
            moveReader(n);
            FCollecting = element;
            content = parseAttributesOf(pStream, child, child) ? 1 : 0;
            takeReader();
          }
          if (content > 0) {
            FOpen.push_back(TOpenElement{child, FTextRuns.size(), FChildren.size()});
            element = child;
            topLevel = false;
            guess = name.firstChild;
            guessSlot = &name.firstChild;
          } else {
            endOf(child, name);
            --FDepth;
            guess = name.follower;
            guessSlot = &name.follower;
          }
        }
      } else if (const char* const past = readContentMarkup(q, end, element)) {
        // A comment, CDATA section or instruction in its plain spelling, read where it lies.
        p = past;
      } else {
        ended = delegateTag(q, element);
      }
    } else if (*p == '>' && (topLevel || FInUnknownMarkup)) {
      moveReader(p + 1);
      fail(pStream, "invalid character \">\" found");
    } else if (*p == 0) {
      moveReader(++p);
      ended = true;
    } else if (end - p > 2 && p[0] == '\xEF' && p[1] == '\xBF' && p[2] == '\xBF') {
      // U+FFFF, which the reader gives at the end of its text, ends the content like the end.
      p += 3;
      moveReader(p);
      ended = true;
    } else {
      if (element->closed()) {
        moveReader(p);
        pStream.Read();
        fail(pStream, "invalid character found");
      }
      // A text run: up to the next markup, character 0 or U+FFFF (a ">" too where it is an error),
      // noted trimmed.
      const bool stopAtGreater = topLevel || FInUnknownMarkup;
      const char* stop = p;
      bool reference = false;
      for (;;) {
        stop += findTextStop(stop, static_cast<size_t>(end - stop), stopAtGreater, &reference);
        if (stop >= end || *stop != '\xEF' || (end - stop > 2 && stop[1] == '\xBF' && stop[2] == '\xBF'))
          break;
        ++stop;
      }
      const char* first = p;
      const char* last = stop;
      while (first < last && static_cast<uint8_t>(*first) <= 32)
        ++first;
      while (last > first && static_cast<uint8_t>(last[-1]) <= 32)
        --last;
      if (last > first)
        FTextRuns.push_back(TTextRun{first - base, last - base, reference});
      p = stop;
    }
    if (!ended)
      continue;

    // The element's content is read: its children enter its list at once, at their final number.
    // (Field by field: a copy of the whole entry would be read back through memory, slowly.)
    const size_t firstChild = FOpen.back().firstChild;
    const size_t firstRun = FOpen.back().firstRun;
    FOpen.pop_back();
    // Most elements have neither children nor text, or one piece of text to copy as it stands:
    // no call for them.
    if (FChildren.size() > firstChild)
      enterChildren(element, firstChild);
    if (FTextRuns.size() == firstRun + 1 && !FTextRuns.back().decode && element->FValue.unset()) {
      const TTextRun& run = FTextRuns.back();
      element->FValue.assignCompact(std::string_view(base + run.begin, static_cast<size_t>(run.end - run.begin)));
      FTextRuns.pop_back();
    } else if (FTextRuns.size() > firstRun) {
      finishText(pStream, element, firstRun);
    }
    if (FOpen.size() == outermost) {
      FCollecting = outerCollecting;
      return;
    }
    const detail::TQx_XmlName& endedName = element->nameEntry();
    endOf(element, endedName);
    --FDepth;
    guess = endedName.follower;
    guessSlot = &endedName.follower;
    element = FOpen.back().element;
    topLevel = element == Froot.get();
  }
}

int TQx_XmlDocument::packStartTag(TQx_StreamReader& pStream, TQx_XmlElement* pElement, const char*& pCursor,
                                  const char* pEnd)
{
  // (The caller tells a tag without attributes, most of them, before the call; the loop below
  // reads it as well.)
  const char* p = pCursor;
  // The entries go one after the other into the image, in the order of the text: a tag with a
  // namespace declaration or a name given twice, where the order and the keys need the slots of
  // the general reading, is left to it (which reads the tag again from its start), so that a
  // plain tag needs neither slots nor the table of names seen.
  //
  // The image is written straight into the free bytes of the arena's block, behind room for the
  // block's header, and kept there as the element's block once the tag ends (nothing else takes
  // node memory meanwhile); when it outgrows them it moves to FPackImage and is copied at the end.
  size_t size = 0;
  uint32_t count = 0;
  uint64_t seen = 0; // the numbers of the names packed, modulo 64: most tags are told apart here
  FPrefixedAttributes.clear();
  bool inArena = FArena.freeRoom() > TQx_XmlElement::PackedHeader;
  char* image = inArena ? FArena.freeBegin() + TQx_XmlElement::PackedHeader : FPackImage.data();
  size_t room = inArena ? FArena.freeRoom() - TQx_XmlElement::PackedHeader : FPackImage.size();
  for (;;) {
    p = skipBlanks(p, pEnd);
    if (p >= pEnd)
      return -1;
    if (*p == '>' || *p == '/') {
      const bool empty = *p == '/';
      if (empty) {
        if (pEnd - p < 2 || p[1] != '>')
          return -1;
        pElement->setClosed(true);
      }
      pStream.SetOffset(p + 1 - pStream.TextData());
      if (count != 0 && inArena) {
        FArena.keepWritten(TQx_XmlElement::PackedHeader + size);
        pElement->adoptPackedAttributes(image - TQx_XmlElement::PackedHeader, TQx_XmlElement::PackedHeader + size,
                                        count);
      } else if (count != 0) {
        pElement->setPackedAttributes(std::string_view(image, size), count);
      }
      if (!FPrefixedAttributes.empty())
        checkPackedPrefixes(pStream, pElement);
      pCursor = p + (empty ? 2 : 1);
      if (empty)
        pStream.SetOffset(pCursor - pStream.TextData());
      return empty ? 0 : 1;
    }
    // The attribute's name and value.
    const detail::TQx_XmlName* name = nullptr;
    const char* value;
    size_t length;
    bool decode = false;
    const char* next; // behind the value's closing quote
#if defined(__SSE2__)
    // The common shape, name="value" with a name of at most fifteen bytes that is in the name
    // cache, read from the 32 bytes at p: the first '"' opens the value, the second ends it unless a
    // reference comes first. The name is told by the cache alone: its entries are well-formed names
    // (at most one colon, with a prefix and a local name around it), so that the text that equals
    // one needs no other test. The value's end is found from those bytes alone, without waiting for
    // the name's end, and so is the next attribute's start. Anything else, and a name not in the
    // cache, is read by the general steps below.
    if (pEnd - p >= 64) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i rest = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      const auto bitsOf = [&](char c) {
        const __m128i wanted = _mm_set1_epi8(c);
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))) |
               (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(rest, wanted))) << 16);
      };
      const uint32_t quotes = bitsOf('"');
      const size_t nameLength = static_cast<size_t>(std::countr_zero(quotes)) - 1; // 31 when there is none
      if (nameLength - 1 < 15 && p[nameLength] == '=') {
        // The slot internName looks in.
        const __m128i key =
            _mm_and_si128(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeepFirst + 16 - nameLength)));
        const auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(key));
        const auto high = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(key, key)));
        const TNameCacheSlot& slot = nameCacheSlot(low, high, nameLength);
        // (An empty slot's length, 0, is no name's.)
        if (slot.bytes[0] == low && slot.bytes[1] == high && slot.length == nameLength) [[likely]] {
          name = slot.name;
          // A namespace declaration is read the general way.
          if (name->prefix.size() == 5 && name->prefix == "xmlns")
            return -1;
          value = p + nameLength + 2;
          const uint32_t closing = quotes & (quotes - 1);
          const uint32_t references = bitsOf('&'); // none in the name: all of them behind the opening quote
          size_t close;
          if (closing != 0) {
            close = static_cast<size_t>(std::countr_zero(closing));
            decode = (references & ((closing & (0u - closing)) - 1)) != 0;
          } else {
            // Longer values are searched on from there.
            close = 32 + findValueEnd(p + 32, static_cast<size_t>(pEnd - p) - 32, '"', decode);
            decode = decode || references != 0;
          }
          length = close - nameLength - 2;
          if (p + close >= pEnd || length > UINT32_MAX / 2)
            return -1;
          next = p + close + 1;
        }
      }
    }
#endif
    if (!name) {
      TPlainAttribute found;
      if (!readPlainAttribute(p, pEnd, found))
        return -1;
      const bool prefixed = found.localEnd != found.nameEnd;
      const size_t prefixLength = static_cast<size_t>(found.nameEnd - p);
      if (prefixed && prefixLength == 5 && sameBytes(p, "xmlns", 5))
        return -1;
      name = &internName(std::string_view(p, static_cast<size_t>(found.localEnd - p)),
                         prefixed ? prefixLength : std::string_view::npos, pEnd);
      value = found.value;
      length = found.length;
      decode = found.decode;
      next = value + length + 1;
    }
    // A name whose bit is taken is looked for among the entries; past 64 entries, where the bits
    // no longer tell names apart and the look-ups would add up to the square of the count, the
    // tag is left to the general reading, whose table of names seen costs one look-up each.
    const uint64_t bit = uint64_t(1) << (name->id & 63);
    if ((seen & bit) && (count >= 64 || packedHoldsName(std::string_view(image, size), name->id)))
      return -1;
    seen |= bit;
    if (const size_t need = size + detail::QxPackedEntrySize(length) + kPackedCopyBlock; need > room) {
      if (FPackImage.size() < need)
        FPackImage.resize(std::max(need, 2 * FPackImage.size()));
      if (inArena)
        std::memcpy(FPackImage.data(), image, size);
      inArena = false;
      image = FPackImage.data();
      room = FPackImage.size();
    }
    size += writePackedEntry(image + size, *name, false, value, length, decode, pEnd);
    ++count;
    // Its prefix is checked at the tag's end, unless found declared in the list as it stands (no
    // declaration changes it here).
    if (!name->prefix.empty() && !isXmlPrefix(name->prefix) && name->declaredIn != FScopeVersion)
      FPrefixedAttributes.push_back(name);
    p = next;
  }
}

void TQx_XmlDocument::enterChildren(TQx_XmlElement* pElement, size_t pFirstChild)
{
  if (FChildren.size() <= pFirstChild)
    return;
  const auto first = FChildren.begin() + static_cast<ptrdiff_t>(pFirstChild);
  if (!pElement->FNodes) {
    // The usual case: a new list, made at its length from the range at once.
    pElement->FNodes = std::make_unique<TQx_XmlNodes>();
    pElement->FNodes->FItems =
        TQx_XmlNodes::TList(std::make_move_iterator(first), std::make_move_iterator(FChildren.end()));
  } else {
    auto& items = pElement->FNodes->FItems;
    items.insert(items.end(), std::make_move_iterator(first), std::make_move_iterator(FChildren.end()));
  }
  FChildren.erase(first, FChildren.end());
}

bool TQx_XmlDocument::declaredInScope(std::string_view pPrefix) const
{
  for (auto it = FDeclared.rbegin(); it != FDeclared.rend(); ++it) {
    const std::string& declared = it->first->local;
    if (declared.size() == pPrefix.size() && sameBytes(declared.data(), pPrefix.data(), pPrefix.size()))
      return true;
  }
  return false;
}

namespace {

// The first place from p on where the terminator t (two or three bytes) stands whole before end,
// or end. Comments and CDATA sections can be long (listings, scripts) and hold the terminator's
// bytes one by one: sixteen places are tested a step by their first and last bytes at once, the
// middle byte only where both agree.
inline const char* findTerminator(const char* p, const char* end, std::string_view t)
{
  const size_t n = static_cast<size_t>(end - p);
  const size_t last = t.size() - 1;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(t[0]);
  const __m128i final = _mm_set1_epi8(t[last]);
  for (; i + 16 + last <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + last));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(both)); mask != 0; mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(std::countr_zero(mask));
      if (last < 2 || p[at + 1] == t[1])
        return p + at;
    }
  }
#endif
  // The rest (or all of it without SSE2): the last byte looked for, the others compared behind it.
  while (i + last < n) {
    const void* hit = std::memchr(p + i + last, t[last], n - i - last);
    if (!hit)
      return end;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - p) - last;
    if (p[at] == t[0] && (last < 2 || p[at + 1] == t[1]))
      return p + at;
    i = at + 1;
  }
  return end;
}

} // namespace

// What the character-wise reading makes of a comment ("<!--"), a CDATA section ("<![CDATA[") or a
// processing instruction ("<?" and a target), made here where the text lies: an element of the
// construct's kind named "COMMENT", "CDATA" or after the target, holding the text as written (an
// instruction's from behind the blanks after its target) up to the first terminator, closed,
// counted, and entered among pElement's children in its place. A CDATA section stays a node of its
// own, apart from the element's text. Any other spelling, an instruction named "xml" or with a
// prefix, and a construct that never ends are left to the character-wise reading (nullptr, with
// nothing done), so that they keep its results and messages.
const char* TQx_XmlDocument::readContentMarkup(const char* pAt, const char* pEnd, TQx_XmlElement* pElement)
{
  // The fixed names, sixteen bytes long so that the name cache may read them as a word pair.
  static constexpr char kCommentName[16] = "COMMENT";
  static constexpr char kDataName[16] = "CDATA";
  const size_t available = static_cast<size_t>(pEnd - pAt);
  const char* text = nullptr;
  const char* close = nullptr;
  const char* past = nullptr;
  // The text from pFrom up to the first terminator; false when none comes.
  const auto textUntil = [&](const char* pFrom, std::string_view pTerminator) {
    text = pFrom;
    close = findTerminator(pFrom, pEnd, pTerminator);
    if (close == pEnd)
      return false;
    past = close + pTerminator.size();
    return true;
  };
  const detail::TQx_XmlName* name;
  TQx_XmlNodeKind kind;
  if (available >= 3 && pAt[0] == '!' && pAt[1] == '-' && pAt[2] == '-') {
    if (!textUntil(pAt + 3, "-->"))
      return nullptr;
    name = &internName(std::string_view(kCommentName, 7), std::string_view::npos, kCommentName + 16);
    kind = qxComment;
  } else if (available >= 8 && std::memcmp(pAt, "![CDATA[", 8) == 0) {
    if (!textUntil(pAt + 8, "]]>"))
      return nullptr;
    name = &internName(std::string_view(kDataName, 5), std::string_view::npos, kDataName + 16);
    kind = qxData;
  } else if (available >= 2 && pAt[0] == '?' && isNameByte(pAt[1])) {
    const char* const target = pAt + 1;
    const char* const t = skipName(target, pEnd);
    const size_t length = static_cast<size_t>(t - target);
    if (t >= pEnd || *t == ':' || (length == 3 && std::memcmp(target, "xml", 3) == 0))
      return nullptr;
    if (!textUntil(skipBlanks(t, pEnd), "?>"))
      return nullptr;
    name = &internName(std::string_view(target, length), std::string_view::npos, pEnd);
    kind = qxStylesheet;
  } else {
    return nullptr;
  }
  ++Fnode_count;
  FChildren.push_back(std::make_unique<TQx_XmlElement>(this, pElement, *name));
  TQx_XmlElement* const node = FChildren.back().get();
  node->setKind(kind);
  node->setParsedText(std::string_view(text, static_cast<size_t>(close - text)));
  node->setClosed(true);
  return past;
}
