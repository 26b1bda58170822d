#pragma once
// COLLADA documents as the model reader sees them: pugixml's tree behind a thin, read-only view of
// elements, their attributes and their text.
//
// The reader asks for the elements it uses by their schema names and never checks whether an
// optional one is there: an element the document lacks answers as an empty one (no children, no
// attributes, empty text), so "asset/contributor/authoring_tool" of a file without asset is simply
// empty. Names are compared case-sensitively, as XML does. Nothing is bound to a schema version:
// COLLADA 1.4.1 and 1.5 documents read through the same view, and the reader decides where the
// two differ.
//
// Text is the element's character data with leading and trailing blanks removed; entities are
// decoded and line ends normalised. Documents in UTF-16 or UTF-32, with or without a
// byte-order mark, and Latin-1 ones (by their declaration) are read as UTF-8.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

// The text is no well-formed XML.
QV_DECLARE_EXCEPTION(EDAEDocumentError, Exception);

class TDAEElement;

// The child elements of one element in document order: all of them, or those of one name.
class TDAEElementRange {
public:
  class iterator {
  public:
    using value_type = TDAEElement;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(pugi::xml_node ANode, const char* AName) : FNode(ANode), FName(AName) {}
    TDAEElement operator*() const;
    iterator& operator++();
    iterator operator++(int)
    {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& AOther) const { return FNode == AOther.FNode; }

  private:
    pugi::xml_node FNode;
    const char* FName = nullptr; // none: every element
  };

  TDAEElementRange(pugi::xml_node AFirst, const char* AName) : FFirst(AFirst), FName(AName) {}
  iterator begin() const { return {FFirst, FName}; }
  iterator end() const { return {}; }
  bool Empty() const { return !FFirst; }
  // Counted by walking the elements.
  size_t Count() const;
  // Raises EListError "List index out of bounds (<index>)" past the last element.
  TDAEElement operator[](size_t AIndex) const;

private:
  pugi::xml_node FFirst;
  const char* FName;
};

// One element of the document, or none (every accessor then answers as for an empty element).
class TDAEElement {
public:
  TDAEElement() = default;
  explicit TDAEElement(pugi::xml_node ANode) : FNode(ANode) {}

  bool Exists() const { return static_cast<bool>(FNode); }
  explicit operator bool() const { return Exists(); }
  std::string_view Name() const { return FNode.name(); }

  // The first child element of that name.
  TDAEElement Child(const char* AName) const { return TDAEElement(FNode.child(AName)); }
  // The last child element of that name.
  TDAEElement LastChild(const char* AName) const;
  // The first child element of any name.
  TDAEElement FirstElement() const;
  TDAEElementRange Children(const char* AName) const { return {FNode.child(AName), AName}; }
  TDAEElementRange Elements() const { return {FirstElement().FNode, nullptr}; }
  bool HasElements() const { return FirstElement().Exists(); }

  // The attribute's text; empty when it is missing.
  std::string_view Attr(const char* AName) const { return FNode.attribute(AName).value(); }
  bool HasAttr(const char* AName) const { return static_cast<bool>(FNode.attribute(AName)); }
  // The element's text (its first run of character data or CDATA), without leading and trailing
  // blanks and line ends.
  std::string_view Text() const { return TrimView(FNode.child_value()); }

  pugi::xml_node Node() const { return FNode; }

private:
  pugi::xml_node FNode;
};

inline TDAEElement TDAEElementRange::iterator::operator*() const
{
  return TDAEElement(FNode);
}

// The text of a document as it is put together (an archive entry inflated into it), written into
// memory that the document takes over and parses where it lies: a large document is never copied.
// It takes at most the capacity it was made with; a write beyond raises EWriteError.
class TDAEText final : public TStream {
public:
  explicit TDAEText(size_t ACapacity);
  ~TDAEText() override;
  TDAEText(const TDAEText&) = delete;
  TDAEText& operator=(const TDAEText&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FSize); }
  // The bytes written so far (none once a document has taken them).
  std::string_view View() const { return {FData, FSize}; }

private:
  friend class TDAEDocument;
  char* FData;
  size_t FCapacity;
  size_t FSize = 0;
  size_t FPosition = 0;
};

// About how many bytes the parsed tree of the text takes beside the text itself: a node for every
// tag and for every run of text between tags, a record for every attribute. An upper bound for
// the tree pugixml builds, found in one pass over the text, before anything is parsed.
uint64_t DAETreeBytes(std::string_view AText);

// A parsed document. Its elements live as long as it does.
class TDAEDocument {
public:
  TDAEDocument() = default;
  TDAEDocument(const TDAEDocument&) = delete;
  TDAEDocument& operator=(const TDAEDocument&) = delete;

  // Parses ASize bytes of XML. Raises EDAEDocumentError 'XML parse error in <file>: <what> at byte
  // <offset>' for text that is not well-formed, and EInvalidCast 'not a COLLADA document: the
  // document element of <file> is "<name>"' when the root is no COLLADA element. AFileName names
  // the file in the messages (its name without folder, quoted; "the file" when empty).
  void Parse(const void* AData, size_t ASize, const std::string& AFileName = {});
  // Parses what the stream holds from its first byte to its end, as Parse does.
  void Load(TStream& AStream, const std::string& AFileName = {});
  // Parses the text in place, as Parse does; AText is empty afterwards.
  void Load(TDAEText& AText, const std::string& AFileName = {});
  // The COLLADA element.
  TDAEElement Root() const { return TDAEElement(FDocument.document_element()); }

private:
  pugi::xml_document FDocument;
};

// pugixml takes its memory through the heap's hooks (platform/Allocation.h) from the first call on;
// every parse of the reader calls it first. A parse that found no memory raises std::bad_alloc
// (RaiseIfOutOfMemory), as any failed allocation does: it is no fault of the text.
void UsePugiHeap();
void RaiseIfOutOfMemory(const pugi::xml_parse_result& AResult);

// The document in the file.
std::unique_ptr<TDAEDocument> LoadCOLLADA(const std::string& AFileName);
// The document the stream holds from its first byte to its end; AFileName names it in messages.
std::unique_ptr<TDAEDocument> LoadCOLLADAFromStream(TStream& AStream, const std::string& AFileName = {});

// How a message names a file: its name without folder, quoted ("the file" for none).
std::string DAEFileLabel(const std::string& APath);

// AText for a message: at most 80 characters of it, with "..." when it was longer.
std::string DAEQuote(std::string_view AText);

// ---- lists in element text ----------------------------------------------------------------------
// Words of a list are separated by runs of white space (blanks, tabs and line ends alike), so a list
// may be written on as many lines as its writer likes.

// The integers of a list (p, vcount, v), appended to AResult. A word that is no 32-bit integer
// raises EConvertError "'<word>' is not a valid integer value".
void DAEIntegers(std::string_view AText, std::vector<int32_t>& AResult);
std::vector<int32_t> DAEIntegers(std::string_view AText);
// The words of a name list (Name_array, IDREF_array, the interpolation names).
std::vector<std::string> DAENames(std::string_view AText);
// An integer attribute or text that must be there: a missing or malformed one raises EConvertError
// "<AWhat>: '<text>' is not a valid integer value".
int64_t DAERequiredInteger(std::string_view AText, bool APresent, std::string_view AWhat);
