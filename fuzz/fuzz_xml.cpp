// Fuzz target of the XML toolkit: any input either loads or ends in EQx_XmlParseError, never in a
// crash or a sanitizer report. What loads saves without error, the saved text loads again, and
// saving that gives the same text: the writer writes every tree the reader makes, in a form the
// reader takes back unchanged.
//
// The same bytes are also read the two other ways the parser has, which must come to the same end
// (the same text saved, or the same message): through a stream the reader cannot read in place, so
// that the text is decoded chunk by chunk and may move while it is scanned, and with a node hook,
// which makes every attribute a node instead of packing the attributes of a start tag.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "lib/xml/Quelmar.Xml.Document.h"

namespace {

// A memory stream of a class the document does not read in place.
class TChunkedStream : public TBytesStream {
public:
  using TBytesStream::TBytesStream;
};

// The text saved (not beautified), or the message of the parse error.
std::string outcome(TQx_XmlDocument& doc, const std::uint8_t* data, std::size_t size, bool chunked)
{
  try {
    if (chunked) {
      TChunkedStream stream(TBytes(data, data + size));
      doc.loadFromStream(stream);
    } else {
      doc.loadFromBytes(TBytes(data, data + size));
    }
  } catch (const EQx_XmlParseError& e) {
    return "error: " + e.Message();
  }
  return doc.saveToString(false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  TQx_XmlDocument doc;
  const std::string inPlace = outcome(doc, data, size, false);

  TQx_XmlDocument chunked;
  if (outcome(chunked, data, size, true) != inPlace)
    std::abort(); // reading chunk by chunk gave another tree or another error

  TQx_XmlDocument hooked;
  hooked.setOnCreateNode([](TQx_XmlDocument*, TQx_StreamReader*, TQx_XmlNode*, const std::string&,
                            const std::string&, TQx_XmlNodeKind, std::unique_ptr<TQx_XmlNode>&) {});
  if (outcome(hooked, data, size, false) != inPlace)
    std::abort(); // attributes read as nodes gave another tree or another error

  if (!doc.root())
    return 0;
  for (bool beautify : {false, true}) {
    const std::string saved = doc.saveToString(beautify);
    TQx_XmlDocument again;
    try {
      again.loadFromString(saved);
    } catch (const EQx_XmlParseError&) {
      std::abort(); // the reader refused what the writer wrote
    }
    if (again.saveToString(beautify) != saved)
      std::abort(); // a second round changed the text
  }
  return 0;
}
