#pragma once
// The XML toolkit's text writer. Nodes write themselves into it through their virtual toStream;
// the whole text is collected in memory and handed to the target stream in one piece by flush, so
// a save that fails half-way leaves the stream untouched.
#include <string>
#include <string_view>

#include "platform/Streams.h"

class TQx_StreamWriter {
public:
  // pStream stays the caller's. A beautified writer indents with tabs and ends lines with CR LF.
  TQx_StreamWriter(TStream* pStream, bool pBeautify);
  virtual ~TQx_StreamWriter() = default;
  TQx_StreamWriter(const TQx_StreamWriter&) = delete;
  TQx_StreamWriter& operator=(const TQx_StreamWriter&) = delete;

  bool beautified() const { return fBeautified; }
  TStream* stream() const { return fStream; }
  // The text written so far (UTF-8).
  const std::string& text() const { return fText; }
  // Moves the text out, leaving the writer empty.
  std::string takeText() { return std::move(fText); }

  // Room for this many bytes of text, so that a large save appends without regrowing.
  void reserve(size_t pBytes) { fText.reserve(pBytes); }
  // Appends the current indentation when pIndent is set, then pData as it stands.
  void write(std::string_view pData, bool pIndent = false);
  // Element text: '&', '<' and '>' become entity references, and characters up to U+0020 at
  // either end character references, so the parser reads back the same text.
  void writeText(std::string_view pData);
  // "&#N;" for a character below U+0080.
  void writeCharacterReference(char pChar);
  // An attribute value between double quotes: '&', '<' and '"' become entity references.
  void writeAttributeValue(std::string_view pData);
  // The body of a CDATA section; a "]]>" inside it is split across two sections, since no escape
  // exists there.
  void writeCData(std::string_view pData);
  void crlf() { fText.append("\r\n", 2); }
  void indent();
  void outdent();

  // Writes the text as UTF-8 without a byte-order mark from the start of the stream and cuts the
  // stream behind it, so no bytes of a longer earlier content survive. Copies in pieces of at most
  // 1 MiB; the stream is left positioned behind the text.
  void flush();

private:
  bool fBeautified;
  std::string fIndent;
  TStream* fStream;
  std::string fText;
};
