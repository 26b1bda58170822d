#include "lib/xml/Quelmar.Xml.Writer.h"

#include <algorithm>
#include <bit>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The set of characters one kind of text escapes: three of '&', '<', '>' and '"'.
struct TEscapeSet {
  char a;
  char b;
  char c;
  bool contains(char ch) const { return ch == a || ch == b || ch == c; }
};

constexpr TEscapeSet kTextEscapes{'&', '<', '>'};
constexpr TEscapeSet kAttributeEscapes{'&', '<', '"'};

// The index of the first character of the set in p[0..n), or n. Values are long runs without any
// of them (number lists), so sixteen bytes are tested per step.
size_t findEscape(const char* p, size_t n, TEscapeSet set)
{
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi8(set.a);
  const __m128i b = _mm_set1_epi8(set.b);
  const __m128i c = _mm_set1_epi8(set.c);
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, a), _mm_cmpeq_epi8(bytes, b)), _mm_cmpeq_epi8(bytes, c));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0)
      return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i)
    if (set.contains(p[i]))
      return i;
  return n;
}

std::string_view entityOf(char c)
{
  switch (c) {
  case '&':
    return "&amp;";
  case '<':
    return "&lt;";
  case '>':
    return "&gt;";
  default:
    return "&quot;";
  }
}

// Appends text with the characters of the set replaced by their entity references; the runs
// between them are appended whole.
void appendEscaped(std::string& out, std::string_view text, TEscapeSet set)
{
  const char* p = text.data();
  size_t n = text.size();
  for (;;) {
    const size_t run = findEscape(p, n, set);
    out.append(p, run);
    if (run == n)
      return;
    out.append(entityOf(p[run]));
    p += run + 1;
    n -= run + 1;
  }
}

} // namespace

TQx_StreamWriter::TQx_StreamWriter(TStream* pStream, bool pBeautify) : fBeautified(pBeautify), fStream(pStream) {}

void TQx_StreamWriter::write(std::string_view pData, bool pIndent)
{
  if (pIndent)
    fText.append(fIndent);
  fText.append(pData);
}

void TQx_StreamWriter::writeText(std::string_view pData)
{
  // A text run loses the characters up to U+0020 at both of its ends when it is read: there they
  // are written as character references, which survive.
  const auto control = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  size_t first = 0;
  while (first < pData.size() && control(pData[first]))
    writeCharacterReference(pData[first++]);
  size_t last = pData.size();
  while (last > first && control(pData[last - 1]))
    --last;
  appendEscaped(fText, pData.substr(first, last - first), kTextEscapes);
  for (size_t i = last; i < pData.size(); ++i)
    writeCharacterReference(pData[i]);
}

void TQx_StreamWriter::writeCharacterReference(char pChar)
{
  fText.append("&#");
  fText.append(std::to_string(static_cast<unsigned char>(pChar)));
  fText.push_back(';');
}

void TQx_StreamWriter::writeAttributeValue(std::string_view pData)
{
  appendEscaped(fText, pData, kAttributeEscapes);
}

void TQx_StreamWriter::writeCData(std::string_view pData)
{
  // "a]]>b" becomes "a]]" + "]]><![CDATA[" + ">b": the first section ends after "]]", the second
  // begins with ">".
  size_t start = 0;
  for (;;) {
    const size_t hit = pData.find("]]>", start);
    if (hit == std::string_view::npos) {
      fText.append(pData.substr(start));
      return;
    }
    fText.append(pData.substr(start, hit + 2 - start));
    fText.append("]]><![CDATA[");
    start = hit + 2;
  }
}

void TQx_StreamWriter::indent()
{
  if (fBeautified)
    fIndent.push_back('\t');
}

void TQx_StreamWriter::outdent()
{
  if (fBeautified && !fIndent.empty())
    fIndent.pop_back();
}

void TQx_StreamWriter::flush()
{
  if (!fStream)
    return;
  fStream->SetPosition(0);
  const char* data = fText.data();
  int64_t left = static_cast<int64_t>(fText.size());
  while (left > 0) {
    const int64_t piece = std::min<int64_t>(left, TStream::CopyChunkSize);
    fStream->WriteBuffer(data, piece);
    data += piece;
    left -= piece;
  }
  fStream->SetSize(static_cast<int64_t>(fText.size()));
  fStream->SetPosition(static_cast<int64_t>(fText.size()));
}
