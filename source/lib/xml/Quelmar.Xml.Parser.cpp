#include "lib/xml/Quelmar.Xml.Parser.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QX_UTF8_X86 1
#endif

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/TextDecoder.h"

namespace {

constexpr char kReplacement[3] = {'\xEF', '\xBF', '\xBD'}; // U+FFFD in UTF-8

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

constexpr Utf8Lead computeUtf8Lead(int b)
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

// By table: text in other scripts than Latin checks a lead byte every two or three bytes.
struct Utf8LeadTable {
  Utf8Lead lead[256] = {};
  constexpr Utf8LeadTable()
  {
    for (int b = 0; b < 256; ++b)
      lead[b] = computeUtf8Lead(b);
  }
};
constexpr Utf8LeadTable kUtf8Leads;

inline Utf8Lead utf8Lead(uint8_t b)
{
  return kUtf8Leads.lead[b];
}

// The length of the character a lead byte of valid UTF-8 starts.
inline size_t charLength(uint8_t lead)
{
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The code point of the valid UTF-8 character at p.
char32_t decodeChar(const char* s, size_t& length)
{
  const auto* p = reinterpret_cast<const uint8_t*>(s);
  length = charLength(p[0]);
  switch (length) {
  case 1:
    return p[0];
  case 2:
    return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
  case 3:
    return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  default:
    return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
           (p[3] & 0x3F);
  }
}

// Copies the run of ASCII bytes at the start of p[0..count) to out and returns its length. Markup
// and number lists are almost all ASCII, so this carries nearly every byte of a typical document:
// sixteen bytes per step, one test for the whole block.
size_t copyAscii(const uint8_t* p, size_t count, char* out)
{
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(bytes) != 0)
      break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
  }
#endif
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ull)
      break;
    std::memcpy(out + i, &word, 8);
  }
  for (; i < count && p[i] < 0x80; ++i)
    out[i] = static_cast<char>(p[i]);
  return i;
}

#if defined(QX_UTF8_X86)
// Validation many bytes a step, for text in other scripts than Latin, where checking character by
// character costs more than the parse: each byte is classified by table lookups of its own high
// nibble and of the high and low nibbles of the byte before it, which together flag every wrong
// pair (a lead without its continuation, a stray continuation, overlong forms, surrogates, code
// points beyond U+10FFFF); third and fourth bytes are required where a lead two or three back asks
// for them. The checks return a character boundary before which all is valid: the scalar check
// takes up the rest, finds an error's exact place and handles a character cut by the end.
namespace utf8simd {
constexpr uint8_t kTooShort = 1 << 0;  // a lead followed by no continuation
constexpr uint8_t kTooLong = 1 << 1;   // a continuation after an ASCII byte
constexpr uint8_t kOverlong3 = 1 << 2; // E0 followed by 80..9F
constexpr uint8_t kTooLarge = 1 << 3;  // F4 followed by 90..BF, or F5..FF
constexpr uint8_t kSurrogate = 1 << 4; // ED followed by A0..BF
constexpr uint8_t kOverlong2 = 1 << 5; // C0 or C1
constexpr uint8_t kTooLarge1000 = 1 << 6;
constexpr uint8_t kOverlong4 = 1 << 6; // F0 followed by 80..8F
constexpr uint8_t kTwoConts = 1 << 7;  // a continuation after a continuation (right only as 3rd or 4th byte)
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// The three lookup tables, by high nibble of the byte before, low nibble of the byte before and
// high nibble of the byte itself; a pair is wrong where all three share a bit.
alignas(16) constexpr uint8_t kByte1High[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts, kTwoConts,
    kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
alignas(16) constexpr uint8_t kByte1Low[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000};
alignas(16) constexpr uint8_t kByte2High[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort};
// A character cut by a block's end: its last byte a lead, or a lead of three or four bytes one or
// two before it. Bytes above these limits in the block's last three places mark one.
alignas(32) constexpr uint8_t kIncompleteMax[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1};

// Everything before i was found valid but for a character the last block may have cut: back to
// its lead, at most three bytes back.
size_t backToLead(const uint8_t* p, size_t i)
{
  if (i == 0)
    return 0;
  size_t lead = i - 1;
  while (lead > 0 && i - lead < 3 && (p[lead] & 0xC0) == 0x80)
    --lead;
  return p[lead] >= 0xC0 ? lead : i;
}
} // namespace utf8simd

// The errors of one block of sixteen bytes, given the block before it (nonzero where wrong).
__attribute__((target("ssse3"), always_inline)) inline __m128i utf8ErrorsSsse3(__m128i input, __m128i previous)
{
  using namespace utf8simd;
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
  const __m128i special = _mm_and_si128(
      _mm_and_si128(_mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(kByte1High)),
                                     _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                    _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(kByte1Low)),
                                     _mm_and_si128(prev1, nibble))),
      _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(kByte2High)),
                       _mm_and_si128(_mm_srli_epi16(input, 4), nibble)));
  const __m128i third = _mm_subs_epu8(_mm_alignr_epi8(input, previous, 14), _mm_set1_epi8(0xE0 - 0x80));
  const __m128i fourth = _mm_subs_epu8(_mm_alignr_epi8(input, previous, 13), _mm_set1_epi8(0xF0 - 0x80));
  const __m128i required = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(required, special);
}

// Sixteen bytes a step, the errors of four steps tested at once: one test and branch per 64 bytes
// rather than one per step keeps text in other scripts, where the ASCII shortcut rarely holds, in
// a straight line.
__attribute__((target("ssse3"))) size_t validUtf8PrefixSsse3(const uint8_t* p, size_t count)
{
  using namespace utf8simd;
  const __m128i incompleteMax = _mm_load_si128(reinterpret_cast<const __m128i*>(kIncompleteMax + 16));
  __m128i previous = _mm_setzero_si128();
  __m128i incomplete = _mm_setzero_si128(); // where the last block cut a character
  size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const auto* v = reinterpret_cast<const __m128i*>(p + i);
    const __m128i a = _mm_loadu_si128(v);
    const __m128i b = _mm_loadu_si128(v + 1);
    const __m128i c = _mm_loadu_si128(v + 2);
    const __m128i d = _mm_loadu_si128(v + 3);
    __m128i error;
    // ASCII (markup, most text) needs no lookups: wrong only after a cut character.
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) {
      error = incomplete;
    } else {
      error = _mm_or_si128(_mm_or_si128(utf8ErrorsSsse3(a, previous), utf8ErrorsSsse3(b, a)),
                           _mm_or_si128(utf8ErrorsSsse3(c, b), utf8ErrorsSsse3(d, c)));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) != 0xFFFF)
      break;
    incomplete = _mm_subs_epu8(d, incompleteMax);
    previous = d;
  }
  // The last blocks, or those of the 64 bytes that held an error: what stays for the scalar check
  // is less than sixteen bytes before the error or the end.
  for (; i + 16 <= count; i += 16) {
    const __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i error = _mm_movemask_epi8(input) == 0 ? incomplete : utf8ErrorsSsse3(input, previous);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) != 0xFFFF)
      break;
    incomplete = _mm_subs_epu8(input, incompleteMax);
    previous = input;
  }
  return backToLead(p, i);
}

// A lookup table in both halves, as the byte shuffle looks up within each half.
__attribute__((target("avx2"), always_inline)) inline __m256i broadcastTable(const uint8_t* t)
{
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}

// The errors of one block of 32 bytes, given the block before it.
__attribute__((target("avx2"), always_inline)) inline __m256i utf8ErrorsAvx2(__m256i input, __m256i previous)
{
  using namespace utf8simd;
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  // The shifts by one to three bytes reach across the two halves through the previous block's
  // upper half beside this block's lower half.
  const __m256i joined = _mm256_permute2x128_si256(previous, input, 0x21);
  const __m256i prev1 = _mm256_alignr_epi8(input, joined, 15);
  const __m256i special = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(broadcastTable(kByte1High), _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                       _mm256_shuffle_epi8(broadcastTable(kByte1Low), _mm256_and_si256(prev1, nibble))),
      _mm256_shuffle_epi8(broadcastTable(kByte2High), _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble)));
  const __m256i third = _mm256_subs_epu8(_mm256_alignr_epi8(input, joined, 14), _mm256_set1_epi8(0xE0 - 0x80));
  const __m256i fourth = _mm256_subs_epu8(_mm256_alignr_epi8(input, joined, 13), _mm256_set1_epi8(0xF0 - 0x80));
  const __m256i required =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(required, special);
}

// 32 bytes a step, the errors of two steps tested at once (as with sixteen bytes).
__attribute__((target("avx2"))) size_t validUtf8PrefixAvx2(const uint8_t* p, size_t count)
{
  using namespace utf8simd;
  const __m256i incompleteMax = _mm256_load_si256(reinterpret_cast<const __m256i*>(kIncompleteMax));
  __m256i previous = _mm256_setzero_si256();
  __m256i incomplete = _mm256_setzero_si256(); // where the last block cut a character
  size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    // ASCII (markup, most text) needs no lookups: wrong only after a cut character.
    const __m256i error = _mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0
                              ? incomplete
                              : _mm256_or_si256(utf8ErrorsAvx2(a, previous), utf8ErrorsAvx2(b, a));
    if (!_mm256_testz_si256(error, error))
      break;
    incomplete = _mm256_subs_epu8(b, incompleteMax);
    previous = b;
  }
  // One more block of 32 bytes, at the end or before an error.
  if (i + 32 <= count) {
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i error = _mm256_movemask_epi8(input) == 0 ? incomplete : utf8ErrorsAvx2(input, previous);
    if (_mm256_testz_si256(error, error))
      i += 32;
  }
  return backToLead(p, i);
}
#endif

using ValidUtf8Prefix = size_t (*)(const uint8_t* p, size_t count);

// The vector check of a kind, or of the next narrower kind the processor has; none without.
ValidUtf8Prefix validUtf8PrefixFor([[maybe_unused]] detail::TQx_Utf8Check kind)
{
#if defined(QX_UTF8_X86)
  if (kind >= detail::TQx_Utf8Check::Avx2 && __builtin_cpu_supports("avx2"))
    return validUtf8PrefixAvx2;
  if (kind >= detail::TQx_Utf8Check::Ssse3 && __builtin_cpu_supports("ssse3"))
    return validUtf8PrefixSsse3;
#endif
  return nullptr;
}

// The vector check in use: by default the widest the processor has.
std::atomic<ValidUtf8Prefix>& vectorUtf8Check()
{
  static std::atomic<ValidUtf8Prefix> check{validUtf8PrefixFor(detail::TQx_Utf8Check::Best)};
  return check;
}

// Checks and copies UTF-8 into out (room for three bytes per input byte) and returns the bytes
// written. Invalid sequences become U+FFFD, one per maximal invalid subpart, so the text kept is
// always valid UTF-8. A valid but incomplete sequence at the end is left undecoded unless final;
// consumed tells how many bytes were used.
size_t decodeUtf8(const uint8_t* p, size_t count, bool final, char* out, size_t& consumed)
{
  size_t i = 0;
  char* o = out;
  const auto vector = vectorUtf8Check().load(std::memory_order_relaxed);
  while (i < count) {
    if (count - i >= 64 && vector) {
      const size_t valid = vector(p + i, count - i);
      std::memcpy(o, p + i, valid);
      o += valid;
      i += valid;
    }
    const size_t ascii = copyAscii(p + i, count - i, o);
    o += ascii;
    i += ascii;
    if (i >= count)
      break;
    const Utf8Lead lead = utf8Lead(p[i]);
    if (lead.length == 0) {
      o = std::copy(kReplacement, kReplacement + 3, o);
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
      o = std::copy(kReplacement, kReplacement + 3, o);
      i += k;
      continue;
    }
    std::memcpy(o, p + i, lead.length);
    o += lead.length;
    i += lead.length;
  }
  consumed = i;
  return static_cast<size_t>(o - out);
}

// The length of the valid UTF-8 at the start of p[0..count): whole characters only. invalid tells
// that it ends at a sequence that is not UTF-8 (an incomplete one at the end counts when final).
size_t checkUtf8(const uint8_t* p, size_t count, bool final, bool& invalid)
{
  invalid = false;
  size_t i = 0;
  const auto vector = vectorUtf8Check().load(std::memory_order_relaxed);
  if (count >= 64 && vector)
    i = vector(p, count);
  while (i < count) {
#if defined(__SSE2__)
    // ASCII runs (markup, most text) 64 bytes a step: one test of four loads taken together.
    while (i + 64 <= count) {
      const auto* v = reinterpret_cast<const __m128i*>(p + i);
      const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                       _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
      if (_mm_movemask_epi8(any) != 0)
        break;
      i += 64;
    }
    while (i + 16 <= count &&
           _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) == 0)
      i += 16;
#endif
    if (i >= count)
      break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const Utf8Lead lead = utf8Lead(p[i]);
    // Whole characters of two and three bytes, most of the text of other scripts, in one step.
    if (lead.length == 2 && i + 1 < count && (p[i + 1] & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    if (lead.length == 3 && i + 2 < count && p[i + 1] >= lead.lo && p[i + 1] <= lead.hi && (p[i + 2] & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    if (lead.length == 0) {
      invalid = true;
      return i;
    }
    if (i + lead.length > count) {
      // Cut by the end: wrong bytes so far make it invalid, else it waits for more.
      for (size_t k = 1; i + k < count; ++k)
        if (p[i + k] < (k == 1 ? lead.lo : 0x80) || p[i + k] > (k == 1 ? lead.hi : 0xBF)) {
          invalid = true;
          return i;
        }
      invalid = final;
      return i;
    }
    for (size_t k = 1; k < lead.length; ++k)
      if (p[i + k] < (k == 1 ? lead.lo : 0x80) || p[i + k] > (k == 1 ? lead.hi : 0xBF)) {
        invalid = true;
        return i;
      }
    i += lead.length;
  }
  return i;
}

// UTF-16 to UTF-8 (room for three bytes per unit); an unpaired surrogate becomes U+FFFD. A high
// surrogate or an odd byte at the end waits for the next chunk unless final.
size_t decodeUtf16(const uint8_t* p, size_t count, bool littleEndian, bool final, char* out, size_t& consumed)
{
  const auto unit = [p, littleEndian](size_t i) {
    return littleEndian ? static_cast<char16_t>(p[i] | (p[i + 1] << 8))
                        : static_cast<char16_t>((p[i] << 8) | p[i + 1]);
  };
  char* o = out;
  size_t i = 0;
  while (i + 2 <= count) {
    const char16_t u = unit(i);
    if (u < 0x80) {
      *o++ = static_cast<char>(u);
      i += 2;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 4 > count && !final)
        break;
      if (i + 4 <= count) {
        const char16_t v = unit(i + 2);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          o = detail::QxPutUtf8(o, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (v - 0xDC00));
          i += 4;
          continue;
        }
      }
      o = std::copy(kReplacement, kReplacement + 3, o);
      i += 2;
      continue;
    }
    o = (u >= 0xDC00 && u <= 0xDFFF) ? std::copy(kReplacement, kReplacement + 3, o) : detail::QxPutUtf8(o, u);
    i += 2;
  }
  if (final && i < count) {
    o = std::copy(kReplacement, kReplacement + 3, o);
    i = count;
  }
  consumed = i;
  return static_cast<size_t>(o - out);
}

// Windows-1252 to UTF-8 (room for three bytes per byte).
size_t decodeCp1252(const uint8_t* p, size_t count, char* out)
{
  char* o = out;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = p[i];
    o = detail::QxPutUtf8(o, (b >= 0x80 && b < 0xA0) ? char32_t(kCp1252High[b - 0x80]) : char32_t(b));
  }
  return static_cast<size_t>(o - out);
}

// UTF-16 units of valid UTF-8 text: one per byte that starts a character, and one more for each
// four-byte character. Eight bytes are counted at a time.
int64_t countUnits(const uint8_t* p, size_t n)
{
  constexpr uint64_t highs = 0x8080808080808080ull;
  int64_t units = static_cast<int64_t>(n);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // Bit 7 of each byte after a shift by k holds that byte's bit 7 - k, so no lane spills over.
    const uint64_t continuation = w & ~(w << 1) & highs;    // 10xxxxxx
    const uint64_t fourByte = w & (w << 1) & (w << 2) & (w << 3) & highs; // 1111xxxx
    units -= std::popcount(continuation);
    units += std::popcount(fourByte);
  }
  for (; i < n; ++i) {
    if ((p[i] & 0xC0) == 0x80)
      --units;
    else if (p[i] >= 0xF0)
      ++units;
  }
  return units;
}

constexpr size_t kHugePage = size_t(2) << 20;

std::string asciiUpper(std::string_view s)
{
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return out;
}

} // namespace

detail::TQx_Utf8Check detail::UseUtf8Check(TQx_Utf8Check kind)
{
  const ValidUtf8Prefix check = validUtf8PrefixFor(kind);
  vectorUtf8Check().store(check, std::memory_order_relaxed);
#if defined(QX_UTF8_X86)
  if (check == validUtf8PrefixAvx2)
    return TQx_Utf8Check::Avx2;
  if (check == validUtf8PrefixSsse3)
    return TQx_Utf8Check::Ssse3;
#endif
  return TQx_Utf8Check::Scalar;
}

// ---------------------------------------------------------------------------------------------
// The text buffer

void detail::TQx_TextBuffer::release()
{
  if (FData) {
    if (FHugeAligned)
      ::operator delete(FData, std::align_val_t(kHugePage));
    else
      ::operator delete(FData);
  }
  FData = nullptr;
  FSize = FCapacity = 0;
  FHugeAligned = false;
}

void detail::TQx_TextBuffer::reserve(size_t capacity)
{
  if (capacity <= FCapacity)
    return;
  // Blocks of several huge pages are aligned to them and offered to the kernel as huge-page
  // candidates; it is only advice, without huge pages the block works as well.
  const bool huge = capacity >= 2 * kHugePage;
  const size_t bytes = huge ? (capacity + kHugePage - 1) / kHugePage * kHugePage : capacity;
  char* grown = static_cast<char*>(huge ? ::operator new(bytes, std::align_val_t(kHugePage)) : ::operator new(bytes));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (huge)
    madvise(grown, bytes, MADV_HUGEPAGE);
#endif
  if (FSize > 0)
    std::memcpy(grown, FData, FSize);
  const size_t size = FSize;
  release();
  FData = grown;
  FSize = size;
  FCapacity = bytes;
  FHugeAligned = huge;
}

// ---------------------------------------------------------------------------------------------
// Construction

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
  FEncodingFixed = !detectBOM || encoding == TTextEncoding::Ansi;
  FBufferSize = std::max(bufferSize, MinBufferSize);
  FInternalIndex = 0;
  FLowHalf = false;
  FNoDataInStream = false;
}

void TQx_StreamReader::Close()
{
  FOwnedStream.reset();
  FStream = nullptr;
  FNoDataInStream = true;
  FBufferedData.release();
  FInPlace = false;
  syncText();
  TBytes().swap(FChunk);
  FCarry = 0;
  FCountedBytes = FCountedUnits = 0;
}

void TQx_StreamReader::DiscardBufferedData()
{
  FInternalIndex = 0;
  FLowHalf = false;
  if (FInPlace) {
    // The stream's position goes where the text read in place ends, as a copying read leaves it.
    FStream->SetPosition(FTextStart + FTextLength);
    FInPlace = false;
  }
  FBufferedData.clear();
  syncText();
  FCarry = 0;
  FNoDataInStream = FStream == nullptr;
  FCountedBytes = FCountedUnits = 0;
}

std::string TQx_StreamReader::CurrentEncodingName() const
{
  if (FDecoder)
    return FDecoder->Name();
  switch (FEncoding) {
  case TTextEncoding::Utf16LE:
    return "UTF-16LE";
  case TTextEncoding::Utf16BE:
    return "UTF-16BE";
  case TTextEncoding::Ansi:
    return "windows-1252";
  default:
    return "UTF-8";
  }
}

// ---------------------------------------------------------------------------------------------
// The character interface, in UTF-16 units

int32_t TQx_StreamReader::unitAt(int64_t offset, bool lowHalf) const
{
  if (offset < 0 || offset >= FTextLength)
    return -1;
  size_t length;
  const char32_t cp = decodeChar(FText + offset, length);
  if (cp < 0x10000)
    return static_cast<int32_t>(cp);
  return lowHalf ? static_cast<int32_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))
                 : static_cast<int32_t>(0xD800 + ((cp - 0x10000) >> 10));
}

void TQx_StreamReader::stepForward(int64_t& offset, bool& lowHalf, bool decode)
{
  if (lowHalf) {
    lowHalf = false;
    offset += 4;
    return;
  }
  if (decode && offset >= 0)
    EnsureDecoded(offset);
  if (offset < 0 || offset >= FTextLength) {
    ++offset;
    return;
  }
  const size_t length = charLength(static_cast<uint8_t>(FText[offset]));
  if (length == 4)
    lowHalf = true;
  else
    offset += static_cast<int64_t>(length);
}

bool TQx_StreamReader::IsDataToBuffer(int64_t pCount, int64_t pOffset)
{
  int64_t i = FInternalIndex;
  if (pOffset >= 1)
    i += pOffset;
  if (i + pCount < FTextLength)
    return false;
  // The stream's size says nothing here: decoded text may be longer than its bytes.
  return FStream && !FNoDataInStream;
}

bool TQx_StreamReader::EndOfStream()
{
  if (FTextLength == 0)
    loadChunk();
  return FNoDataInStream && FTextLength == 0;
}

int32_t TQx_StreamReader::Peek()
{
  if (EndOfStream())
    return -1;
  if (IsDataToBuffer(1, 1))
    loadChunk();
  int64_t offset = FInternalIndex;
  bool lowHalf = FLowHalf;
  stepForward(offset, lowHalf, false);
  return unitAt(offset, lowHalf);
}

int32_t TQx_StreamReader::ReadSlow()
{
  if (EndOfStream())
    return -1;
  if (IsDataToBuffer(1, 0))
    loadChunk();
  const int32_t c = unitAt(FInternalIndex, FLowHalf);
  stepForward(FInternalIndex, FLowHalf, false);
  return c;
}

int32_t TQx_StreamReader::Read(std::u16string& Buffer, int32_t Index, int32_t Count)
{
  if (Index < 0 || Count < 0 || static_cast<size_t>(Index) + static_cast<size_t>(Count) > Buffer.size())
    throw EArgumentOutOfRangeException("Argument out of range");
  if (EndOfStream())
    return -1;
  int32_t n = 0;
  while (n < Count && FInternalIndex >= 0) {
    if (FInternalIndex >= FTextLength && !loadChunk())
      break;
    Buffer[static_cast<size_t>(Index + n)] = static_cast<char16_t>(unitAt(FInternalIndex, FLowHalf));
    stepForward(FInternalIndex, FLowHalf, false);
    ++n;
  }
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
  std::string line;
  if (FInternalIndex < 0)
    SetOffset(0);
  if (FLowHalf) {
    // The cursor stands on the second half of a surrogate pair: alone, that half is no character.
    line.append(kReplacement, 3);
    SetOffset(FInternalIndex + 4);
  }
  int64_t i = FInternalIndex;
  while (EnsureDecoded(i)) {
    const char c = FText[i];
    if (c == '\r' || c == '\n') {
      line.append(FText + FInternalIndex, static_cast<size_t>(i - FInternalIndex));
      ++i;
      if (c == '\r' && EnsureDecoded(i) && FText[i] == '\n')
        ++i;
      FInternalIndex = i;
      return line;
    }
    ++i;
  }
  return line + ReadToEnd();
}

std::string TQx_StreamReader::ReadToEnd()
{
  while (loadChunk()) {
  }
  std::string rest;
  if (FInternalIndex < 0)
    SetOffset(0);
  if (FLowHalf) {
    rest.append(kReplacement, 3);
    SetOffset(FInternalIndex + 4);
  }
  const int64_t size = FTextLength;
  if (FInternalIndex < size)
    rest.append(FText + FInternalIndex, static_cast<size_t>(size - FInternalIndex));
  FInternalIndex = std::max(FInternalIndex, size);
  return rest;
}

void TQx_StreamReader::revert(int64_t pCount)
{
  const int64_t size = FTextLength;
  while (pCount > 0) {
    if (FLowHalf) {
      FLowHalf = false;
      --pCount;
    } else if (FInternalIndex > size || FInternalIndex <= 0) {
      // Outside the text every unit is one step.
      const int64_t steps = FInternalIndex > size ? std::min(pCount, FInternalIndex - size) : pCount;
      FInternalIndex -= steps;
      pCount -= steps;
    } else {
      int64_t k = FInternalIndex - 1;
      while (k > 0 && (static_cast<uint8_t>(FText[k]) & 0xC0) == 0x80)
        --k;
      FInternalIndex = k;
      FLowHalf = charLength(static_cast<uint8_t>(FText[k])) == 4;
      --pCount;
    }
  }
  if (FInternalIndex < 0)
    throw Exception("invalid internal index revert");
}

void TQx_StreamReader::forward(int64_t pCount)
{
  for (; pCount > 0; --pCount)
    stepForward(FInternalIndex, FLowHalf, true);
  if (FTextLength == 0 || IsDataToBuffer(1, 0))
    loadChunk();
}

int64_t TQx_StreamReader::UnitsBefore(int64_t offset) const
{
  offset = std::clamp<int64_t>(offset, 0, FTextLength);
  const auto* p = reinterpret_cast<const uint8_t*>(FText);
  if (offset < FCountedBytes) {
    // Counting back from the last position is as good as counting from the start when it is near.
    if (offset < FCountedBytes / 2) {
      FCountedBytes = FCountedUnits = 0;
    } else {
      FCountedUnits -= countUnits(p + offset, static_cast<size_t>(FCountedBytes - offset));
      FCountedBytes = offset;
      return FCountedUnits;
    }
  }
  FCountedUnits += countUnits(p + FCountedBytes, static_cast<size_t>(offset - FCountedBytes));
  FCountedBytes = offset;
  return FCountedUnits;
}

int64_t TQx_StreamReader::position() const
{
  if (FInternalIndex < 0)
    return FInternalIndex;
  const int64_t size = FTextLength;
  const int64_t within = std::min(FInternalIndex, size);
  return UnitsBefore(within) + (FInternalIndex - within) + (FLowHalf ? 1 : 0);
}

void TQx_StreamReader::setPosition(int64_t value)
{
  SetOffset(0);
  if (value < 0) {
    FInternalIndex = value;
    return;
  }
  // Walks the text from its start, decoding as far as it needs.
  for (int64_t n = value; n > 0; --n)
    stepForward(FInternalIndex, FLowHalf, true);
}

// ---------------------------------------------------------------------------------------------
// Decoding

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
    if (utf8Mark || leMark || beMark)
      FEncodingFixed = true;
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
  if (FDecoder) {
    // A multi-byte encoding may stop early for room; the rest goes in further rounds, until what
    // is left is the start of a character cut by the chunk's end.
    consumed = 0;
    for (size_t room = 3 * count + 16;; room = 4 * (count - consumed) + 16) {
      size_t used = 0;
      char* out = FBufferedData.extend(room);
      FBufferedData.commit(FDecoder->Decode(data + consumed, count - consumed, final, out, room, used));
      consumed += used;
      if (used == 0 || consumed == count)
        return;
    }
  }
  // Three bytes of UTF-8 per input byte are the most any of these encodings yields (a replaced
  // byte of broken UTF-8, a code-page byte above U+07FF).
  char* out = FBufferedData.extend(3 * count + 16);
  size_t written = 0;
  switch (FEncoding) {
  case TTextEncoding::Utf8:
    written = decodeUtf8(data, count, final, out, consumed);
    break;
  case TTextEncoding::Utf16LE:
  case TTextEncoding::Utf16BE:
    written = decodeUtf16(data, count, FEncoding == TTextEncoding::Utf16LE, final, out, consumed);
    break;
  case TTextEncoding::Ansi:
    written = decodeCp1252(data, count, out);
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
  if (FInPlace)
    return checkInPlaceChunk();
  if (FFirstChunk && FMayReadInPlace && FEncoding == TTextEncoding::Utf8) {
    auto* memory = dynamic_cast<TCustomMemoryStream*>(FStream);
    const int64_t position = memory ? memory->Position() : 0;
    const int64_t size = memory ? memory->Size() : 0;
    const uint8_t* bytes = memory ? memory->Memory() + std::min(position, size) : nullptr;
    const bool wideMark = FDetectBOM && size - position >= 2 &&
                          ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
    if (memory && position <= size && !wideMark) {
      FFirstChunk = false;
      FTextStart = position + static_cast<int64_t>(skipPreamble(bytes, static_cast<size_t>(size - position)));
      FInPlace = true;
      FInPlaceSize = size - FTextStart;
      FText = reinterpret_cast<const char*>(memory->Memory() + FTextStart);
      FTextLength = 0;
      return checkInPlaceChunk();
    }
  }
  const size_t want = static_cast<size_t>(FBufferSize);
  if (FChunk.size() < FCarry + want)
    FChunk.resize(FCarry + want);
  const int64_t startPosition = FFirstChunk ? FStream->Position() : 0;
  const int64_t got = FStream->Read(FChunk.data() + FCarry, static_cast<int64_t>(want));
  const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
  if (n < want)
    FNoDataInStream = true;
  size_t total = FCarry + n;
  size_t skip = 0;
  if (FFirstChunk) {
    FFirstChunk = false;
    skip = skipPreamble(FChunk.data(), total);
    FTextStart = startPosition + static_cast<int64_t>(skip);
    // The whole text is kept, so reserving for the rest of the stream up front saves the copies of
    // repeated growth on large documents (UTF-8 text stays as long as it is).
    const int64_t remaining = FStream->Size() - FStream->Position() + static_cast<int64_t>(total);
    if (remaining > 0 && remaining < (int64_t(1) << 40))
      FBufferedData.reserve(static_cast<size_t>(remaining) + 3 * want + 16);
  }
  const size_t before = FBufferedData.size();
  size_t consumed = 0;
  decode(FChunk.data() + skip, total - skip, FNoDataInStream, consumed);
  syncText();
  FCarry = total - skip - consumed;
  if (FCarry > 0)
    std::memmove(FChunk.data(), FChunk.data() + skip + consumed, FCarry);
  return FBufferedData.size() > before || !FNoDataInStream;
}

// Reading in place, a chunk is only checked: the text grows by the next FBufferSize bytes (to the
// end of the character the chunk cuts). Bytes that are not valid UTF-8 end reading in place: the
// text so far is copied and the rest decoded as from any stream, which mends them.
bool TQx_StreamReader::checkInPlaceChunk()
{
  const auto* base = reinterpret_cast<const uint8_t*>(FText);
  const int64_t from = FTextLength;
  if (from >= FInPlaceSize) {
    FNoDataInStream = true;
    return false;
  }
  int64_t to = FCheckWhole ? FInPlaceSize : std::min(FInPlaceSize, from + FBufferSize);
  bool invalid = false;
  size_t valid = checkUtf8(base + from, static_cast<size_t>(to - from), to == FInPlaceSize, invalid);
  if (!invalid && from + static_cast<int64_t>(valid) < to) {
    to = std::min(FInPlaceSize, to + 3); // the rest of the cut character
    valid = checkUtf8(base + from, static_cast<size_t>(to - from), to == FInPlaceSize, invalid);
  }
  FTextLength = from + static_cast<int64_t>(valid);
  if (invalid) {
    leaveInPlace(FTextLength);
    return loadChunk() || FTextLength > from;
  }
  if (FTextLength == FInPlaceSize)
    FNoDataInStream = true;
  return FTextLength > from || !FNoDataInStream;
}

void TQx_StreamReader::leaveInPlace(int64_t pKeep)
{
  FBufferedData.clear();
  FBufferedData.reserve(static_cast<size_t>(FInPlaceSize) + 3 * static_cast<size_t>(FBufferSize) + 16);
  std::memcpy(FBufferedData.extend(static_cast<size_t>(pKeep)), FText, static_cast<size_t>(pKeep));
  FBufferedData.commit(static_cast<size_t>(pKeep));
  FInPlace = false;
  syncText();
  FStream->SetPosition(FTextStart + pKeep);
  FCarry = 0;
  FNoDataInStream = false;
}

void TQx_StreamReader::DecodeAll()
{
  FCheckWhole = true;
  while (loadChunk()) {
  }
  FCheckWhole = false;
}

void TQx_StreamReader::ReadInPlace()
{
  FMayReadInPlace = true;
}

bool TQx_StreamReader::UseDeclaredEncoding(std::string_view pName)
{
  const std::string name = asciiUpper(pName);
  if (name == "UTF-8" || name == "UTF8" || name == "US-ASCII" || name == "ASCII")
    return true;
  if (name.starts_with("UTF-16") || name.starts_with("UTF-32") || name.starts_with("UTF16") ||
      name.starts_with("UTF32") || name.starts_with("UCS-") || name.starts_with("ISO-10646-UCS") ||
      name == "UNICODE")
    return true;
  std::unique_ptr<TTextDecoder> decoder = TTextDecoder::Open(pName);
  if (!decoder)
    return false;
  if (FEncodingFixed || FEncoding != TTextEncoding::Utf8 || !FStream || FFirstChunk || FLowHalf ||
      FInternalIndex < 0 || FInternalIndex > FTextLength)
    return true;
  for (int64_t i = 0; i < FInternalIndex; ++i)
    if (static_cast<uint8_t>(FText[i]) >= 0x80)
      return true;
  // The text before the cursor is ASCII, one byte per byte of the stream: decode again from the
  // stream byte behind it.
  if (FInPlace) {
    leaveInPlace(FInternalIndex);
  } else {
    FStream->SetPosition(FTextStart + FInternalIndex);
    FBufferedData.truncate(static_cast<size_t>(FInternalIndex));
    syncText();
  }
  FCarry = 0;
  FNoDataInStream = false;
  FCountedBytes = FCountedUnits = 0;
  FDecoder = std::move(decoder);
  FEncodingFixed = true;
  loadChunk();
  return true;
}
