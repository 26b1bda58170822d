// Fuzz target of the XML toolkit: any input either loads or ends in EQx_XmlParseError, never in a
// crash or a sanitizer report. What loads saves without error, the saved text loads again, and
// saving that gives the same text: the writer writes every tree the reader makes, in a form the
// reader takes back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/xml/Quelmar.Xml.Document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  TQx_XmlDocument doc;
  try {
    doc.loadFromBytes(TBytes(data, data + size));
  } catch (const EQx_XmlParseError&) {
    return 0;
  }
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
