/*
 * Loads COLLADA text into a pugixml tree and supplies the element walks, list parsers and message
 * helpers used on it. A file or stream ends up in ParseOwned: a memory stream is copied by Parse,
 * another stream is read into a TDAEText whose buffer the document then takes over. Both buffers
 * come from pugixml's allocator, because the document later frees them through it, so UsePugiHeap
 * has to run before the first one is requested. Well-formedness and the root's name are checked
 * before a load returns.
 */
#include "lib/loaders/collada/Quelmar.DAE.Schema.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/Allocation.h"
#include "platform/SysUtils.h"

namespace {

// Entities decoded, line ends normalised, CDATA kept. Comments, instructions and the declaration
// are not kept: the reader never looks at them.
constexpr unsigned ParseOptions = pugi::parse_default;

void* AllocatePugi(size_t ASize) { return HeapAllocate(ASize); }
void FreePugi(void* ABlock) { HeapFree(ABlock); }

// A buffer of pugixml's own allocator, which the document takes over when it parses in place.
struct TPugiBuffer {
  // The comma expression installs the heap hooks before the allocation function is fetched. At
  // least one byte is requested, so that a null result means failure even for empty text.
  explicit TPugiBuffer(size_t ASize)
      : Data((UsePugiHeap(), static_cast<char*>(pugi::get_memory_allocation_function()(std::max<size_t>(ASize, 1)))))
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
  // After this the destructor finds null and frees nothing; the caller owns the block.
  char* Release() { return std::exchange(Data, nullptr); }

  char* Data;
};

void ParseOwned(pugi::xml_document& ADocument, char* AData, size_t ASize, const std::string& AFileName)
{
  // The document owns the buffer from here on, also when parsing fails.
  const pugi::xml_parse_result result = ADocument.load_buffer_inplace_own(AData, ASize, ParseOptions, pugi::encoding_auto);
  // An out-of-memory result also tests false, so it has to be sorted out before the check below,
  // which would blame the text.
  RaiseIfOutOfMemory(result);
  if (!result)
    throw EDAEDocumentError(Format("XML parse error in %s: %s at byte %d", DAEFileLabel(AFileName), result.description(),
                                   int64_t(result.offset)));
  const pugi::xml_node root = ADocument.document_element();
  if (std::strcmp(root.name(), "COLLADA") != 0)
    throw EInvalidCast(Format("not a COLLADA document: the document element of %s is \"%s\"", DAEFileLabel(AFileName),
                              DAEQuote(root.name())));
}

} // namespace

void UsePugiHeap()
{
  // Set once, before the reader's first block; a block pugixml took before came from malloc too,
  // which HeapFree frees alike.
  static std::once_flag installed;
  // pugixml keeps the hooks in plain globals; call_once lets concurrent first parses install them
  // once and makes the others wait until they are set.
  std::call_once(installed, [] { pugi::set_memory_management_functions(AllocatePugi, FreePugi); });
}

void RaiseIfOutOfMemory(const pugi::xml_parse_result& AResult)
{
  if (AResult.status == pugi::status_out_of_memory)
    throw std::bad_alloc();
}

// ---- elements -----------------------------------------------------------------------------------

TDAEElementRange::iterator& TDAEElementRange::iterator::operator++()
{
  FNode = FName ? FNode.next_sibling(FName) : FNode.next_sibling();
  // Without a name the siblings include text and CDATA nodes, which are stepped over. Past the
  // last element FNode is null and so equals end().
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

// Walks from the first element on each call, so an indexed loop over a long list costs quadratic
// time; iterate instead. In a range of two elements, index 2 raises.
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

TDAEText::TDAEText(size_t ACapacity) : FData(nullptr), FCapacity(ACapacity)
{
  TPugiBuffer buffer(ACapacity);
  FData = buffer.Release();
}

TDAEText::~TDAEText()
{
  if (FData)
    pugi::get_memory_deallocation_function()(FData);
}

int64_t TDAEText::Read(void* buffer, int64_t count)
{
  // A negative count reads nothing, and the inner min keeps the subtraction from wrapping when the
  // position lies past the end. With size 10 and position 8, a count of 5 gives 2 bytes; at
  // position 12 it gives 0.
  const size_t n = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(count, 0)), FSize - std::min(FPosition, FSize));
  if (n > 0)
    std::memcpy(buffer, FData + FPosition, n);
  FPosition += n;
  return static_cast<int64_t>(n);
}

int64_t TDAEText::Write(const void* buffer, int64_t count)
{
  if (count <= 0)
    return 0;
  // The position is compared with the capacity first, since the subtraction would wrap otherwise.
  // A write is all or nothing: with capacity 100 and position 90, 11 bytes raise and none is
  // stored.
  if (!FData || FPosition > FCapacity || static_cast<uint64_t>(count) > FCapacity - FPosition)
    throw EWriteError("Stream write error: the document's text passes its expected size");
  std::memcpy(FData + FPosition, buffer, static_cast<size_t>(count));
  FPosition += static_cast<size_t>(count);
  // Rewriting earlier bytes leaves the size alone; it grows only when the write ends beyond it.
  FSize = std::max(FSize, FPosition);
  return count;
}

int64_t TDAEText::Seek(int64_t offset, TSeekOrigin origin)
{
  const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? static_cast<int64_t>(FPosition) : Size();
  // A target before the start becomes 0. One past the end is kept: Read returns 0 there, and Write
  // checks it against the capacity.
  FPosition = static_cast<size_t>(std::max<int64_t>(base + offset, 0));
  return static_cast<int64_t>(FPosition);
}

uint64_t DAETreeBytes(std::string_view AText)
{
  // A tag opens an element (or closes one, or is a comment or instruction); between two tags runs
  // at most one text node, so two nodes a tag bound them. An attribute has an '=' of its own.
  constexpr uint64_t NodeBytes = sizeof(void*) * 8, AttributeBytes = sizeof(void*) * 5;
  uint64_t tags = 0, equals = 0;
  for (const char c : AText) {
    tags += c == '<';
    equals += c == '=';
  }
  // With 8-byte pointers, <a b="c">x</a> has 2 tags and 1 equals sign: 2 * 64 * 3 + 40 = 424. An
  // '=' inside text is counted too, which only raises the estimate.
  return 2 * NodeBytes * (tags + 1) + AttributeBytes * equals;
}

void TDAEDocument::Parse(const void* AData, size_t ASize, const std::string& AFileName)
{
  TPugiBuffer buffer(ASize);
  // AData may be null when there are no bytes, and memcpy must not be given a null pointer.
  if (ASize > 0)
    std::memcpy(buffer.Data, AData, ASize);
  ParseOwned(FDocument, buffer.Release(), ASize, AFileName);
}

void TDAEDocument::Load(TStream& AStream, const std::string& AFileName)
{
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&AStream)) {
    // Takes the whole memory whatever the stream's position, and leaves that position as it is.
    Parse(memory->Memory(), static_cast<size_t>(std::max<int64_t>(memory->Size(), 0)), AFileName);
    return;
  }
  // Read straight into the buffer the document parses in place: one copy of a large file.
  const size_t size = static_cast<size_t>(std::max<int64_t>(AStream.Size(), 0));
  TDAEText text(size);
  AStream.Seek(0, soBeginning);
  if (size > 0)
    AStream.ReadBuffer(text.FData, static_cast<int64_t>(size));
  // The bytes went into FData directly, past Write, so the size has to be set by hand.
  text.FSize = size;
  Load(text, AFileName);
}

void TDAEDocument::Load(TDAEText& AText, const std::string& AFileName)
{
  // The size is saved before the fields are cleared. With FData null, the text's destructor frees
  // nothing and a later Write raises.
  const size_t size = AText.FSize;
  AText.FSize = AText.FPosition = AText.FCapacity = 0;
  ParseOwned(FDocument, std::exchange(AText.FData, nullptr), size, AFileName);
}

std::unique_ptr<TDAEDocument> LoadCOLLADA(const std::string& AFileName)
{
  TFileStream stream(AFileName, fmOpenRead | fmShareDenyNone);
  return LoadCOLLADAFromStream(stream, AFileName);
}

std::unique_ptr<TDAEDocument> LoadCOLLADAFromStream(TStream& AStream, const std::string& AFileName)
{
  auto document = std::make_unique<TDAEDocument>();
  document->Load(AStream, AFileName);
  return document;
}

std::string DAEFileLabel(const std::string& APath)
{
  if (APath.empty())
    return "the file";
  return "\"" + DAEQuote(ExtractFileName(APath)) + "\"";
}

std::string DAEQuote(std::string_view AText)
{
  constexpr size_t Limit = 80;
  if (AText.size() <= Limit)
    return std::string(AText);
  // Cut before a UTF-8 continuation byte, never inside a character.
  size_t cut = Limit;
  // AText[cut] is the first byte dropped. If a two-byte character occupies bytes 79 and 80, cut
  // moves back to 79 and the whole character goes.
  while (cut > 0 && (static_cast<unsigned char>(AText[cut]) & 0xC0) == 0x80)
    --cut;
  return std::string(AText.substr(0, cut)) + "...";
}

// ---- lists --------------------------------------------------------------------------------------

namespace {

inline bool IsListBlank(char c)
{
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and would
  // count as blanks.
  return static_cast<unsigned char>(c) <= ' ';
}

[[noreturn]] void RaiseInteger(const char* AStart, const char* AEnd, const char* ALimit)
{
  // Parsing stops at the first bad character; running on to the next blank lets the message show
  // the whole word, '12x4' rather than '12'.
  while (AEnd < ALimit && !IsListBlank(*AEnd))
    ++AEnd;
  throw EConvertError(Format("'%s' is not a valid integer value", DAEQuote(std::string_view(AStart, size_t(AEnd - AStart)))));
}

} // namespace

// When a word raises, the integers before it have already been appended to AResult.
void DAEIntegers(std::string_view AText, std::vector<int32_t>& AResult)
{
  // The lists of a large mesh hold millions of words: one pass, no word copied. A word is an
  // optional sign and at most ten digits after leading zeros; anything else is no integer.
  const char* p = AText.data();
  const char* const end = p + AText.size();
  // Reserves one slot for every three characters, so 300 characters make room for 100 more
  // integers.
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
    // A character below '0' wraps to a large unsigned value, so one comparison rejects both sides.
    // A very long word may overflow value, but the digit count below refuses it.
    for (unsigned digit; p < end && (digit = unsigned(*p - '0')) < 10u; ++p)
      value = value * 10 + digit;
    // A lone sign leaves p at digits. The negative limit is one higher: -2147483648 passes,
    // 2147483648 raises.
    if (p == digits || (p < end && !IsListBlank(*p)) || p - significant > 10 ||
        value > (negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX)))
      RaiseInteger(start, p, end);
    // Negated in 64 bits, because 2147483648 has no positive int32_t form.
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
    // Each word is copied, so the names outlive the document's text. Blank text yields an empty
    // list, never an empty name.
    result.emplace_back(AText.substr(start, at - start));
  }
  return result;
}

int64_t DAERequiredInteger(std::string_view AText, bool APresent, std::string_view AWhat)
{
  int64_t value = 0;
  // An absent value fails before its text is looked at. The message quotes the text untrimmed,
  // blanks included.
  if (!APresent || !TryStrToInt64(TrimView(AText), value))
    throw EConvertError(Format("%s: '%s' is not a valid integer value", AWhat, DAEQuote(AText)));
  return value;
}
