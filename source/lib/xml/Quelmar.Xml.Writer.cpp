#include "lib/xml/Quelmar.Xml.Writer.h"

#include <algorithm>

namespace {

// Appends text with the characters marked in `special` replaced by their entity references; runs
// without a special character are appended in one piece.
void appendEscaped(std::string& out, std::string_view text, const bool (&special)[256])
{
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  for (; p != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!special[c])
      continue;
    out.append(run, static_cast<size_t>(p - run));
    switch (c) {
    case '&':
      out.append("&amp;");
      break;
    case '<':
      out.append("&lt;");
      break;
    case '>':
      out.append("&gt;");
      break;
    default:
      out.append("&quot;");
      break;
    }
    run = p + 1;
  }
  out.append(run, static_cast<size_t>(end - run));
}

struct TEscapeTables {
  bool text[256] = {};
  bool attribute[256] = {};
  constexpr TEscapeTables()
  {
    text[static_cast<unsigned char>('&')] = text[static_cast<unsigned char>('<')] = true;
    text[static_cast<unsigned char>('>')] = true;
    attribute[static_cast<unsigned char>('&')] = attribute[static_cast<unsigned char>('<')] = true;
    attribute[static_cast<unsigned char>('"')] = true;
  }
};
constexpr TEscapeTables kEscape;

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
  appendEscaped(fText, pData, kEscape.text);
}

void TQx_StreamWriter::writeAttributeValue(std::string_view pData)
{
  appendEscaped(fText, pData, kEscape.attribute);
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
