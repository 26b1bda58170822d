// Fuzz target of the XML toolkit: any input either loads or ends in EQx_XmlParseError, never in a
// crash, a leak or a sanitizer report. What loads saves without error, the saved text loads again,
// and saving that gives the same text: the writer writes every tree the reader makes, in a form the
// reader takes back unchanged.
//
// The same bytes are also read the two other ways the parser has, which must come to the same end
// (the same text saved, or the same message): through a stream the reader cannot read in place, so
// that the text is decoded chunk by chunk and may move while it is scanned, and with a node hook,
// which makes every attribute a node instead of packing the attributes of a start tag.
//
// Every document is loaded, saved and released before the next one is made. A tree released just
// as it was loaded goes with its document's node memory in bulk, without a visit, and only while no
// other node memory moved in between (see the node model): documents alive side by side would send
// every release down the node-by-node road and hide a fault of the bulk one, a leak among them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_repeatable.h"
#include "lib/xml/Quelmar.Xml.Document.h"

namespace {

// A memory stream of a class the document does not read in place.
class TChunkedStream : public TBytesStream {
public:
  using TBytesStream::TBytesStream;
};

enum class TRead { InPlace, Chunked, Hooked };

struct TOutcome {
  std::string error; // the parse error's message; empty when the text loaded
  bool rooted = false;
  std::string compact;
  std::string beautified;
  bool operator==(const TOutcome&) const = default;
};

TOutcome load(std::string_view data, TRead how)
{
  TQx_XmlDocument doc;
  if (how == TRead::Hooked)
    doc.setOnCreateNode([](TQx_XmlDocument*, TQx_StreamReader*, TQx_XmlNode*, const std::string&, const std::string&,
                           TQx_XmlNodeKind, std::unique_ptr<TQx_XmlNode>&) {});
  TOutcome outcome;
  try {
    if (how == TRead::Chunked) {
      TChunkedStream stream(TBytes(data.begin(), data.end()));
      doc.loadFromStream(stream);
    } else {
      doc.loadFromString(data);
    }
  } catch (const EQx_XmlParseError& e) {
    outcome.error = e.Message();
    return outcome;
  }
  outcome.rooted = doc.root() != nullptr;
  outcome.compact = doc.saveToString(false);
  outcome.beautified = doc.saveToString(true);
  return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  RepeatableInput();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TOutcome inPlace = load(text, TRead::InPlace);
  if (load(text, TRead::Chunked) != inPlace)
    std::abort(); // reading chunk by chunk gave another tree or another error
  if (load(text, TRead::Hooked) != inPlace)
    std::abort(); // attributes read as nodes gave another tree or another error

  if (!inPlace.rooted)
    return 0;
  for (const bool beautified : {false, true}) {
    const std::string& saved = beautified ? inPlace.beautified : inPlace.compact;
    const TOutcome again = load(saved, TRead::InPlace);
    if (!again.error.empty())
      std::abort(); // the reader refused what the writer wrote
    if ((beautified ? again.beautified : again.compact) != saved)
      std::abort(); // a second round changed the text
  }
  return 0;
}
