#include "lib/xml/Quelmar.Xml.Writer.h"

#include <algorithm>

namespace {

// Appends text with the characters of `special` replaced by their entity references; runs without
// a special character are appended in one piece.
void appendEscaped(std::string& out, std::string_view text, std::string_view special)
{
  size_t start = 0;
  for (;;) {
    const size_t hit = text.find_first_of(special, start);
    if (hit == std::string_view::npos) {
      out.append(text.substr(start));
      return;
    }
    out.append(text.substr(start, hit - start));
    switch (text[hit]) {
    case '&':
      out.append("&amp;");
      break;
    case '<':
      out.append("&lt;");
      break;
    case '>':
      out.append("&gt;");
      break;
    case '"':
      out.append("&quot;");
      break;
    }
    start = hit + 1;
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
  appendEscaped(fText, pData, "&<>");
}

void TQx_StreamWriter::writeAttributeValue(std::string_view pData)
{
  appendEscaped(fText, pData, "&<\"");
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
