#include "lib/loaders/collada/Quelmar.DAE.Schema.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "platform/SysUtils.h"

namespace {

// Entities decoded, line ends normalised, CDATA kept. Comments, instructions and the declaration
// are not kept: the reader never looks at them.
constexpr unsigned ParseOptions = pugi::parse_default;

// A buffer of pugixml's own allocator, which the document takes over when it parses in place.
struct TPugiBuffer {
  explicit TPugiBuffer(size_t ASize)
      : Data(static_cast<char*>(pugi::get_memory_allocation_function()(std::max<size_t>(ASize, 1))))
  {
    if (!Data)
      throw std::bad_alloc();
  }
  ~TPugiBuffer()
  {
    if (Data)
      pugi::get_memory_deallocation_function()(Data);
  }
  TPugiBuffer(const TPugiBuffer&) = delete;
  TPugiBuffer& operator=(const TPugiBuffer&) = delete;
  char* Release() { return std::exchange(Data, nullptr); }

  char* Data;
};

void ParseOwned(pugi::xml_document& ADocument, TPugiBuffer& ABuffer, size_t ASize)
{
  // The document owns the buffer from here on, also when parsing fails.
  const pugi::xml_parse_result result =
      ADocument.load_buffer_inplace_own(ABuffer.Release(), ASize, ParseOptions, pugi::encoding_auto);
  if (!result)
    throw EDAEDocumentError(Format("XML parse error: %s at byte %d", result.description(), int64_t(result.offset)));
  const pugi::xml_node root = ADocument.document_element();
  if (std::strcmp(root.name(), "COLLADA") != 0)
    throw EInvalidCast(Format("not a COLLADA document: the document element is \"%s\"", DAEQuote(root.name())));
}

} // namespace

// ---- elements -----------------------------------------------------------------------------------

TDAEElementRange::iterator& TDAEElementRange::iterator::operator++()
{
  FNode = FName ? FNode.next_sibling(FName) : FNode.next_sibling();
  while (!FName && FNode && FNode.type() != pugi::node_element)
    FNode = FNode.next_sibling();
  return *this;
}

size_t TDAEElementRange::Count() const
{
  size_t count = 0;
  for (iterator it = begin(); it != end(); ++it)
    ++count;
  return count;
}

TDAEElement TDAEElementRange::operator[](size_t AIndex) const
{
  size_t index = 0;
  for (TDAEElement element : *this)
    if (index++ == AIndex)
      return element;
  throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

TDAEElement TDAEElement::LastChild(const char* AName) const
{
  pugi::xml_node last;
  for (pugi::xml_node node = FNode.child(AName); node; node = node.next_sibling(AName))
    last = node;
  return TDAEElement(last);
}

TDAEElement TDAEElement::FirstElement() const
{
  pugi::xml_node node = FNode.first_child();
  while (node && node.type() != pugi::node_element)
    node = node.next_sibling();
  return TDAEElement(node);
}

// ---- documents ----------------------------------------------------------------------------------

void TDAEDocument::Parse(const void* AData, size_t ASize)
{
  TPugiBuffer buffer(ASize);
  if (ASize > 0)
    std::memcpy(buffer.Data, AData, ASize);
  ParseOwned(FDocument, buffer, ASize);
}

void TDAEDocument::Load(TStream& AStream)
{
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&AStream)) {
    Parse(memory->Memory(), static_cast<size_t>(std::max<int64_t>(memory->Size(), 0)));
    return;
  }
  // Read straight into the buffer the document parses in place: one copy of a large file.
  const size_t size = static_cast<size_t>(std::max<int64_t>(AStream.Size(), 0));
  TPugiBuffer buffer(size);
  AStream.Seek(0, soBeginning);
  if (size > 0)
    AStream.ReadBuffer(buffer.Data, static_cast<int64_t>(size));
  ParseOwned(FDocument, buffer, size);
}

std::unique_ptr<TDAEDocument> LoadCOLLADA(const std::string& AFileName)
{
  TFileStream stream(AFileName, fmOpenRead | fmShareDenyNone);
  return LoadCOLLADAFromStream(stream);
}

std::unique_ptr<TDAEDocument> LoadCOLLADAFromStream(TStream& AStream)
{
  auto document = std::make_unique<TDAEDocument>();
  document->Load(AStream);
  return document;
}

std::string DAEQuote(std::string_view AText)
{
  constexpr size_t Limit = 80;
  if (AText.size() <= Limit)
    return std::string(AText);
  // Cut before a UTF-8 continuation byte, never inside a character.
  size_t cut = Limit;
  while (cut > 0 && (static_cast<unsigned char>(AText[cut]) & 0xC0) == 0x80)
    --cut;
  return std::string(AText.substr(0, cut)) + "...";
}

// ---- lists --------------------------------------------------------------------------------------

namespace {

inline bool IsListBlank(char c)
{
  return static_cast<unsigned char>(c) <= ' ';
}

[[noreturn]] void RaiseInteger(const char* AStart, const char* AEnd, const char* ALimit)
{
  while (AEnd < ALimit && !IsListBlank(*AEnd))
    ++AEnd;
  throw EConvertError(Format("'%s' is not a valid integer value", DAEQuote(std::string_view(AStart, size_t(AEnd - AStart)))));
}

} // namespace

void DAEIntegers(std::string_view AText, std::vector<int32_t>& AResult)
{
  // The lists of a large mesh hold millions of words: one pass, no word copied. A word is an
  // optional sign and at most ten digits after leading zeros; anything else is no integer.
  const char* p = AText.data();
  const char* const end = p + AText.size();
  AResult.reserve(AResult.size() + AText.size() / 3);
  while (true) {
    while (p < end && IsListBlank(*p))
      ++p;
    if (p == end)
      break;
    const char* start = p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
      ++p;
    const char* digits = p;
    while (p < end && *p == '0')
      ++p;
    const char* significant = p;
    uint64_t value = 0;
    for (unsigned digit; p < end && (digit = unsigned(*p - '0')) < 10u; ++p)
      value = value * 10 + digit;
    if (p == digits || (p < end && !IsListBlank(*p)) || p - significant > 10 ||
        value > (negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX)))
      RaiseInteger(start, p, end);
    AResult.push_back(negative ? int32_t(-int64_t(value)) : int32_t(value));
  }
}

std::vector<int32_t> DAEIntegers(std::string_view AText)
{
  std::vector<int32_t> result;
  DAEIntegers(AText, result);
  return result;
}

std::vector<std::string> DAENames(std::string_view AText)
{
  std::vector<std::string> result;
  size_t at = 0;
  while (true) {
    while (at < AText.size() && IsListBlank(AText[at]))
      ++at;
    if (at == AText.size())
      break;
    const size_t start = at;
    while (at < AText.size() && !IsListBlank(AText[at]))
      ++at;
    result.emplace_back(AText.substr(start, at - start));
  }
  return result;
}

int64_t DAERequiredInteger(std::string_view AText, bool APresent, std::string_view AWhat)
{
  int64_t value = 0;
  if (!APresent || !TryStrToInt64(TrimView(AText), value))
    throw EConvertError(Format("%s: '%s' is not a valid integer value", AWhat, DAEQuote(AText)));
  return value;
}
