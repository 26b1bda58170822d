#include "lib/xml/Quelmar.Xml.Document.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char16_t kEndMark = 0xFFFF; // what a 16-bit character holds when the reader has no more

inline bool isBlank(char16_t c)
{
  return c == 8 || c == 9 || c == 10 || c == 13 || c == 32;
}

struct TTokenTable {
  bool token[128] = {};
  constexpr TTokenTable()
  {
    for (int c = 'A'; c <= 'Z'; ++c)
      token[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
      token[c] = true;
    for (int c = '0'; c <= '9'; ++c)
      token[c] = true;
    token[static_cast<int>('_')] = token[static_cast<int>('-')] = token[static_cast<int>('.')] = true;
  }
};
constexpr TTokenTable kTokens;

inline bool isTokenChar(char16_t c)
{
  return c < 128 && kTokens.token[c];
}

inline char16_t readChar(TQx_StreamReader& r)
{
  return static_cast<char16_t>(r.Read());
}

// The index of the first unit equal to c in p[0..n), or n. Long attribute values (number lists of
// model files) make this the parser's busiest scan: eight units per step with SSE2, else four
// with the zero-lane test on a 64-bit word.
size_t findUnit(const char16_t* p, size_t n, char16_t c)
{
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi16(static_cast<short>(c));
  for (; i + 8 <= n; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(units, pattern));
    if (hits != 0)
      return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(hits))) / 2;
  }
#else
  constexpr uint64_t ones = 0x0001000100010001ull;
  constexpr uint64_t highs = 0x8000800080008000ull;
  const uint64_t pattern = ones * c;
  for (; i + 4 <= n; i += 4) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    const uint64_t x = word ^ pattern;
    if ((x - ones) & ~x & highs)
      break;
  }
#endif
  for (; i < n; ++i)
    if (p[i] == c)
      return i;
  return n;
}

// As findUnit, from index `from` of the reader's text, decoding as needed.
int64_t findInReader(TQx_StreamReader& r, int64_t from, char16_t c)
{
  int64_t i = from;
  for (;;) {
    const std::u16string_view d = r.Decoded();
    const int64_t n = static_cast<int64_t>(d.size());
    if (i < n) {
      const size_t hit = findUnit(d.data() + i, static_cast<size_t>(n - i), c);
      if (hit < static_cast<size_t>(n - i))
        return i + static_cast<int64_t>(hit);
      i = n;
    }
    if (!r.DecodeNextChunk())
      return i;
  }
}

// The index of the first character from `from` on for which stop holds, decoding as needed; the
// end of the text when there is none.
template <class Stop>
int64_t scanTo(TQx_StreamReader& r, int64_t from, Stop stop)
{
  int64_t i = from;
  for (;;) {
    const std::u16string_view d = r.Decoded();
    const int64_t n = static_cast<int64_t>(d.size());
    const char16_t* p = d.data();
    for (; i < n; ++i)
      if (stop(p[i]))
        return i;
    if (!r.DecodeNextChunk())
      return i;
  }
}

// Writes UTF-16 text as UTF-8 into o, which has room for it; an unpaired surrogate becomes U+FFFD.
// Returns the end of what it wrote.
char* writeUtf8(char* o, const char16_t* p, size_t n)
{
  for (size_t i = 0; i < n; ++i) {
    char32_t c = p[i];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
        ++i;
        *o++ = static_cast<char>(0xF0 | (c >> 18));
        *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
        continue;
      }
      c = 0xFFFD;
    }
    if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return o;
}

// Narrows the run of ASCII units at the start of p[0..n) into o and returns its length. Names,
// numbers and markup are ASCII, so this carries nearly all text; blocks of sixteen units are
// tested and packed at once.
size_t narrowAscii(const char16_t* p, size_t n, char* o)
{
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i nonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8));
    const __m128i high = _mm_and_si128(_mm_or_si128(a, b), nonAscii);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, zero)) != 0xFFFF)
      break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < n && p[i] < 0x80; ++i)
    o[i] = static_cast<char>(p[i]);
  return i;
}

// Appends UTF-16 text as UTF-8. The text is converted in pieces into a buffer on the stack and
// appended from there, so the target is written once and never cleared or measured first.
void appendUtf8(std::string& out, const char16_t* p, size_t n)
{
  constexpr size_t piece = 1024;
  char buffer[piece * 3]; // three bytes per unit at most (a surrogate pair takes four for two)
  if (out.capacity() - out.size() < n)
    out.reserve(std::max(out.size() + n, 2 * out.capacity())); // geometric, as repeated runs append
  while (n > 0) {
    size_t take = std::min(n, piece);
    // A surrogate pair is never split between two pieces.
    if (take < n && p[take - 1] >= 0xD800 && p[take - 1] <= 0xDBFF)
      --take;
    const size_t ascii = narrowAscii(p, take, buffer);
    const char* end = ascii == take ? buffer + take : writeUtf8(buffer + ascii, p + ascii, take - ascii);
    out.append(buffer, static_cast<size_t>(end - buffer));
    p += take;
    n -= take;
  }
}

// Reads the entity reference at p[0] == '&' (n characters available). On success stores the code
// point and the length of the reference including '&' and ';'.
bool readEntity(const char16_t* p, size_t n, char32_t& cp, size_t& length)
{
  // The longest form worth reading: "&#x10FFFF;" and "&#1114111;" (padded with zeros up to a bound).
  constexpr size_t maxLength = 12;
  size_t semi = 1;
  while (semi < n && semi < maxLength && p[semi] != u';')
    ++semi;
  if (semi >= n || p[semi] != u';' || semi < 2)
    return false;
  const std::u16string_view name(p + 1, semi - 1);
  length = semi + 1;
  if (name == u"amp")
    cp = '&';
  else if (name == u"lt")
    cp = '<';
  else if (name == u"gt")
    cp = '>';
  else if (name == u"quot")
    cp = '"';
  else if (name == u"apos")
    cp = '\'';
  else if (name[0] == u'#') {
    const bool hex = name.size() > 1 && (name[1] == u'x' || name[1] == u'X');
    const size_t first = hex ? 2 : 1;
    if (first >= name.size())
      return false;
    const int base = hex ? 16 : 10;
    char32_t value = 0;
    for (size_t i = first; i < name.size(); ++i) {
      const char16_t c = name[i];
      const int digit = c < 0x80 ? HexDigitValue(static_cast<char>(c)) : -1;
      if (digit < 0 || digit >= base)
        return false;
      value = value * static_cast<char32_t>(base) + static_cast<char32_t>(digit);
      if (value > 0x10FFFF)
        return false;
    }
    // Code points XML cannot carry stay as written.
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF))
      return false;
    cp = value;
  } else
    return false;
  return true;
}

// Appends UTF-16 text as UTF-8 with the predefined entities and character references decoded;
// any other '&' is kept as written.
void appendDecoded(std::string& out, const char16_t* p, size_t n)
{
  size_t start = 0;
  for (size_t i = findUnit(p, n, u'&'); i < n; i = i + 1 + findUnit(p + i + 1, n - i - 1, u'&')) {
    char32_t cp;
    size_t length;
    if (!readEntity(p + i, n - i, cp, length))
      continue;
    appendUtf8(out, p + start, i - start);
    AppendUtf8(out, cp);
    i += length - 1;
    start = i + 1;
  }
  appendUtf8(out, p + start, n - start);
}

std::string narrow(std::u16string_view s)
{
  std::string out;
  appendUtf8(out, s.data(), s.size());
  return out;
}

// A read-only stream over bytes the caller keeps alive, so that loading text does not copy it.
class TBorrowedMemoryStream : public TCustomMemoryStream {
public:
  TBorrowedMemoryStream(const void* data, size_t size)
  {
    SetPointer(static_cast<uint8_t*>(const_cast<void*>(data)), static_cast<int64_t>(size));
  }
  int64_t Write(const void*, int64_t) override { return 0; }
};

// Keeps the nesting depth of the element being parsed.
struct TDepthGuard {
  int32_t& depth;
  explicit TDepthGuard(int32_t& d) : depth(d) { ++depth; }
  ~TDepthGuard() { --depth; }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Exceptions

namespace {
std::string positionedMessage(std::string_view message, const TQx_XmlDocument* document, int64_t position)
{
  std::string text(message);
  text += " [\"";
  if (document)
    text += document->filename();
  text += "\" at ";
  text += IntToStr(position);
  text += ']';
  return text;
}
} // namespace

EQx_XmlParseError::EQx_XmlParseError(const TQx_XmlDocument* pDocument, const TQx_StreamReader* pStream,
                                     std::string_view pMessage)
    : Exception(positionedMessage(pMessage, pDocument, pStream ? pStream->position() : 0))
{
}

EQx_XmlStoringError::EQx_XmlStoringError(const TQx_XmlDocument* pDocument, const TQx_StreamWriter*,
                                         std::string_view pMessage)
    : Exception(positionedMessage(pMessage, pDocument, 0))
{
}

// ---------------------------------------------------------------------------------------------
// Document

TQx_XmlDocument::TQx_XmlDocument() = default;

TQx_XmlDocument::~TQx_XmlDocument() = default;

TQx_XmlElement* TQx_XmlDocument::rootElement() const
{
  return dynamic_cast<TQx_XmlElement*>(Froot.get());
}

TQx_XmlElement* TQx_XmlDocument::documentElement() const
{
  const TQx_XmlElement* root = rootElement();
  if (!root || !root->nodes())
    return nullptr;
  for (TQx_XmlElement* child : *root->nodes())
    if (child->kind() == qxDefault)
      return child;
  return nullptr;
}

void TQx_XmlDocument::fail(TQx_StreamReader& pStream, std::string_view pMessage) const
{
  throw EQx_XmlParseError(this, &pStream, pMessage);
}

// ---- loading ----

void TQx_XmlDocument::loadFromStream(TStream& pStream)
{
  TQx_StreamReader reader(&pStream, TTextEncoding::Utf8, true, TQx_StreamReader::DefaultBufferSize);
  pStream.SetPosition(0);
  const bool hadRoot = Froot != nullptr;
  FDepth = 0;
  try {
    parseContent(reader, nullptr);
  } catch (...) {
    // The tree of a failed load goes; a tree loaded earlier is never touched by a later load.
    if (!hadRoot)
      Froot.reset();
    throw;
  }
}

void TQx_XmlDocument::loadFromString(std::string_view pData)
{
  TBorrowedMemoryStream stream(pData.data(), pData.size());
  loadFromStream(stream);
}

void TQx_XmlDocument::loadFromBytes(const TBytes& pData)
{
  TBorrowedMemoryStream stream(pData.data(), pData.size());
  loadFromStream(stream);
}

void TQx_XmlDocument::loadFromFile(const std::string& pFilename)
{
  TFileStream stream(pFilename, fmOpenRead | fmShareDenyNone);
  Ffilename = pFilename;
  loadFromStream(stream);
}

// ---- saving ----

namespace {

// About the length of the text a tree writes: names twice, values, the markup around them and a
// line of indentation per node. Reserving it up front spares a large save the copies and the
// fresh pages of a doubling text; it is only a hint, escapes may make the text a little longer.
size_t estimateText(const TQx_XmlNode& pNode, size_t pDepth)
{
  constexpr size_t markup = 12; // "<", "</", ">", " />", line breaks
  size_t size = 2 * (pNode.namespace_().size() + pNode.name().size()) + pNode.getRawValue().size() + markup +
                2 * pDepth;
  const auto* element = dynamic_cast<const TQx_XmlElement*>(&pNode);
  if (!element)
    return size;
  if (const TQx_XmlAttributes* attributes = element->attributes())
    for (const TQx_XmlAttribute* attribute : *attributes)
      size += attribute->namespace_().size() + attribute->name().size() + attribute->getRawValue().size() + 10;
  if (const TQx_XmlNodes* children = element->nodes())
    for (const TQx_XmlElement* child : *children)
      size += estimateText(*child, pDepth + 1);
  return size;
}

// Writes the tree into the writer, which has room reserved for it.
void writeTree(TQx_XmlNode& pRoot, TQx_StreamWriter& pWriter)
{
  const size_t estimate = estimateText(pRoot, 0);
  pWriter.reserve(estimate + estimate / 16);
  pRoot.toStream(pWriter);
}

} // namespace

void TQx_XmlDocument::saveToStream(TStream& pStream, bool pBeautify)
{
  if (!Froot)
    return;
  TQx_StreamWriter writer(&pStream, pBeautify);
  writeTree(*Froot, writer);
  writer.flush();
}

std::string TQx_XmlDocument::renderText(bool pBeautify)
{
  if (!Froot)
    return std::string();
  TQx_StreamWriter writer(nullptr, pBeautify);
  writeTree(*Froot, writer);
  return writer.takeText();
}

std::string TQx_XmlDocument::saveToString(bool pBeautify)
{
  return renderText(pBeautify);
}

TBytes TQx_XmlDocument::saveToBytes(bool pBeautify)
{
  const std::string text = renderText(pBeautify);
  return TBytes(text.begin(), text.end());
}

void TQx_XmlDocument::saveToFile(const std::string& pFilename, bool pBeautify)
{
  Ffilename = pFilename;
  // The text is complete before the file is replaced, so a tree that cannot be written leaves an
  // existing file as it was.
  const std::string text = renderText(pBeautify);
  TFileStream file(pFilename, fmCreate);
  file.WriteBuffer(std::string_view(text));
}

// ---- text reading ----

std::string TQx_XmlDocument::readToken(TQx_StreamReader& pStream)
{
  char16_t c;
  do
    c = readChar(pStream);
  while (isBlank(c));
  if (c == 0 || c == kEndMark)
    return std::string();
  if (!isTokenChar(c))
    fail(pStream, "invalid character for token");
  pStream.revert(1);
  const int64_t start = pStream.position();
  const int64_t end = scanTo(pStream, start, [](char16_t ch) { return !isTokenChar(ch); });
  const std::u16string_view d = pStream.Decoded();
  std::string token(static_cast<size_t>(end - start), '\0');
  for (int64_t i = start; i < end; ++i)
    token[static_cast<size_t>(i - start)] = static_cast<char>(d[static_cast<size_t>(i)]);
  pStream.setPosition(end);
  return token;
}

std::string TQx_XmlDocument::readUntil(TQx_StreamReader& pStream, std::u16string_view pTerminator)
{
  const int64_t start = pStream.position();
  if (pTerminator.empty())
    return std::string();
  int64_t i = start;
  for (;;) {
    i = findInReader(pStream, i, pTerminator[0]);
    if (!pStream.EnsureDecoded(i)) {
      pStream.setPosition(std::max<int64_t>(start, static_cast<int64_t>(pStream.Decoded().size())));
      return std::string();
    }
    size_t k = 1;
    while (k < pTerminator.size() && pStream.EnsureDecoded(i + static_cast<int64_t>(k)) &&
           pStream.Decoded()[static_cast<size_t>(i) + k] == pTerminator[k])
      ++k;
    if (k == pTerminator.size()) {
      std::string text = narrow(pStream.Decoded().substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      pStream.setPosition(i);
      return text;
    }
    ++i;
  }
}

std::string TQx_XmlDocument::readUntilChars(TQx_StreamReader& pStream, std::u16string_view pChars)
{
  const int64_t start = pStream.position();
  int64_t end;
  if (pChars.empty())
    end = scanTo(pStream, start,
                 [](char16_t ch) { return ch == 0 || ch == u'<' || ch == u'>' || ch == kEndMark; });
  else
    end = scanTo(pStream, start, [pChars](char16_t ch) { return pChars.find(ch) != std::u16string_view::npos; });
  std::string text;
  if (end > start)
    text = narrow(pStream.Decoded().substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  pStream.setPosition(std::max(start, end));
  return text;
}

std::string TQx_XmlDocument::readQuotedValue(TQx_StreamReader& pStream, std::u16string_view pQuotes)
{
  char16_t c;
  do
    c = readChar(pStream);
  while (isBlank(c));
  if (c == 0)
    return std::string();
  if (pQuotes.find(c) == std::u16string_view::npos)
    fail(pStream, "invalid character");
  const int64_t start = pStream.position();
  const int64_t end = findInReader(pStream, start, c);
  if (!pStream.EnsureDecoded(end)) {
    pStream.setPosition(std::max(start, end));
    return std::string();
  }
  std::string text = narrow(pStream.Decoded().substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  pStream.setPosition(end + 1);
  return text;
}

// readQuotedValue with the double and the single quote, decoding entity references on the way.
void TQx_XmlDocument::readQuotedInto(TQx_StreamReader& pStream, std::string& pOut)
{
  pOut.clear();
  char16_t c;
  do
    c = readChar(pStream);
  while (isBlank(c));
  if (c == 0)
    return;
  if (c != u'"' && c != u'\'')
    fail(pStream, "invalid character");
  const int64_t start = pStream.position();
  const int64_t end = findInReader(pStream, start, c);
  if (!pStream.EnsureDecoded(end)) {
    pStream.setPosition(std::max(start, end));
    return;
  }
  const std::u16string_view d = pStream.Decoded();
  appendDecoded(pOut, d.data() + start, static_cast<size_t>(end - start));
  pStream.setPosition(end + 1);
}

void TQx_XmlDocument::parseNamespaceValue(TQx_StreamReader& pStream, TQx_XmlNode* pNode)
{
  parseNodeValue(pStream, pNode, dynamic_cast<TQx_XmlNamespace*>(pNode) != nullptr, "namespace");
}

void TQx_XmlDocument::parseAttributeValue(TQx_StreamReader& pStream, TQx_XmlNode* pNode)
{
  parseNodeValue(pStream, pNode, dynamic_cast<TQx_XmlAttribute*>(pNode) != nullptr, "attribute");
}

void TQx_XmlDocument::parseNodeValue(TQx_StreamReader& pStream, TQx_XmlNode* pNode, bool pAssignable,
                                     const char* pKind)
{
  const auto name = [pNode] { return pNode ? pNode->getQualifiedName() : std::string(); };
  while (pStream.EnsureDecoded(pStream.position())) {
    const char16_t c = readChar(pStream);
    if (isBlank(c))
      continue;
    switch (c) {
    case u'/':
    case u'>':
      pStream.revert(1);
      return;
    case u'=': {
      if (!pAssignable)
        throw EQx_XmlParseError::CreateFmt(this, &pStream, "invalid character for assigning value to %s \"%s\"",
                                           pKind, name());
      std::string value;
      readQuotedInto(pStream, value);
      pNode->setRawValue(std::move(value));
      return;
    }
    case 0:
      fail(pStream, "unexpected end of data (#0)");
    case kEndMark:
      fail(pStream, "unexpected end of data (#$FFFF)");
    default:
      throw EQx_XmlParseError::CreateFmt(this, &pStream, "invalid character while parsing %s \"%s\"", pKind,
                                         name());
    }
  }
}

// ---- structure ----

void TQx_XmlDocument::readQualifiedName(TQx_StreamReader& pStream, std::string& pPrefix, std::string& pLocal)
{
  std::string token = readToken(pStream);
  if (pStream.Current() == u':') {
    pPrefix = std::move(token);
    pStream.forward(1);
    pLocal = readToken(pStream);
  } else {
    pPrefix.clear();
    pLocal = std::move(token);
  }
}

std::unique_ptr<TQx_XmlNode> TQx_XmlDocument::callHook(TQx_StreamReader& pStream, TQx_XmlNode* pCurrent,
                                                      const std::string& pNamespace, const std::string& pName,
                                                      TQx_XmlNodeKind pKind)
{
  std::unique_ptr<TQx_XmlNode> node;
  if (FonCreateNode)
    FonCreateNode(this, &pStream, pCurrent, pNamespace, pName, pKind, node);
  return node;
}

// Enters a new node in its parent element; a node without one (markup before the document's
// root) is kept by the caller only while it is parsed.
TQx_XmlNode* TQx_XmlDocument::placeNode(std::unique_ptr<TQx_XmlNode> pNode, std::unique_ptr<TQx_XmlNode>& pKeep)
{
  if (dynamic_cast<TQx_XmlElement*>(pNode->parent()))
    return TQx_XmlNode::Attach(std::move(pNode));
  pKeep = std::move(pNode);
  return pKeep.get();
}

void TQx_XmlDocument::expectChar(TQx_StreamReader& pStream, char16_t pChar, const char* pMessage)
{
  if (readChar(pStream) != pChar)
    fail(pStream, pMessage);
}

bool TQx_XmlDocument::parseAttributes(TQx_StreamReader& pStream, TQx_XmlNode* pNode)
{
  std::string prefix;
  std::string local;
  for (;;) {
    if (!pStream.EnsureDecoded(pStream.position()))
      return false;
    const char16_t c = readChar(pStream);
    switch (c) {
    case u'>':
      return true;
    case u'?':
      if (pNode->kind() != qxDocument && pNode->kind() != qxStylesheet)
        fail(pStream, "invalid charater \"?\" - only allowed for xml header tag");
      expectChar(pStream, u'>', "invalid charater - \">\" expected behind \"?\"");
      return true;
    case u'/':
      // An empty-element end would leave the declaration without its content: the rest of the
      // text would silently be dropped.
      if (pNode->kind() == qxDocument || pNode->kind() == qxStylesheet)
        fail(pStream, "invalid character \"/\" - xml header must end with \"?>\"");
      pNode->setClosed(true);
      expectChar(pStream, u'>', "\">\" expected behind \"/\"");
      return false;
    case 0:
      fail(pStream, "unexpected end of data (#0)");
    case kEndMark:
      fail(pStream, "unexpected end of data (#$FFFF)");
    default:
      break;
    }
    if (isBlank(c))
      continue;

    pStream.revert(1);
    readQualifiedName(pStream, prefix, local);
    if (local.empty()) {
      if (prefix.empty())
        fail(pStream, "missing attribute name - invalid character found");
      throw EQx_XmlParseError::CreateFmt(this, &pStream, "incomplete namespace declaration \"%s\" for attribute name",
                                         prefix);
    }
    if (prefix == "xmlns") {
      auto* element = dynamic_cast<TQx_XmlElement*>(pNode);
      if (!element)
        throw EQx_XmlParseError::CreateFmt(this, &pStream, "failed to define namespace in none element node \"%s\"",
                                           pNode->getQualifiedName());
      parseNamespaceValue(pStream, TQx_XmlNamespace::Create(this, element, local));
      continue;
    }
    std::unique_ptr<TQx_XmlNode> keep;
    TQx_XmlNode* attribute;
    if (std::unique_ptr<TQx_XmlNode> hooked = callHook(pStream, pNode, prefix, local, qxAttribute)) {
      attribute = placeNode(std::move(hooked), keep);
    } else {
      attribute = placeNode(std::make_unique<TQx_XmlAttribute>(this, pNode, prefix, local), keep);
      parseAttributeValue(pStream, attribute);
    }
    if (!prefix.empty() && !attribute->defined(prefix))
      throw EQx_XmlParseError::CreateFmt(this, &pStream, "namespace \"%s\" not defined for attribute \"%s\"", prefix,
                                         local);
  }
}

bool TQx_XmlDocument::parseTag(TQx_StreamReader& pStream, TQx_XmlNode* pNode)
{
  ++Fnode_count;
  const char16_t c = readChar(pStream);
  switch (c) {
  case u'/': {
    if (!dynamic_cast<TQx_XmlElement*>(pNode))
      fail(pStream, "parent node is not a xml element");
    std::string prefix;
    std::string local;
    readQualifiedName(pStream, prefix, local);
    if (!pNode->equals(prefix, local))
      throw EQx_XmlParseError::CreateFmt(this, &pStream, "failed to close tag \"%s\" - closing tag \"%s\" found instead",
                                         pNode->name(), local);
    if (readChar(pStream) != u'>')
      throw EQx_XmlParseError::CreateFmt(this, &pStream, "invalid character in closing tag %s", local);
    pNode->setClosed(true);
    return true;
  }
  case 0:
    return false;
  case u'!': {
    const char16_t second = readChar(pStream);
    if (second == u'-') {
      if (readChar(pStream) != u'-')
        fail(pStream, "\"<!--\" expected for valid comment, but \"<!-\" found");
      parseSpecial(pStream, pNode, qxComment);
    } else if (second == u'[') {
      const std::string token = readToken(pStream);
      const char16_t next = readChar(pStream);
      if (token != "CDATA")
        fail(pStream, "invalid character - \"CDATA[\" expected behind \"<![\"");
      if (next != u'[')
        fail(pStream, "invalid character - \"[\" expected behind \"<![CDATA\"");
      parseSpecial(pStream, pNode, qxData);
    } else if (second == u'D' || second == u'd') {
      std::string word(1, 'D');
      word += readToken(pStream);
      if (UpperCase(word) != "DOCTYPE")
        fail(pStream, "\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found");
      parseSpecial(pStream, pNode, qxDocType);
    }
    // Any other "<!" construct creates nothing; its text is read as content.
    return false;
  }
  case u'?':
    return parseDeclaration(pStream, pNode);
  case kEndMark:
    return false;
  default:
    pStream.revert(1);
    return parseElement(pStream, pNode);
  }
}

bool TQx_XmlDocument::parseDeclaration(TQx_StreamReader& pStream, TQx_XmlNode* pNode)
{
  const std::string token = readToken(pStream);
  if (pStream.Current() == u':')
    fail(pStream, "namespace declaration not allowed for xml core node");
  if (token != "xml" && token != "xml-stylesheet")
    fail(pStream, "xml header expected");
  if (Froot)
    fail(pStream, "xml header already exist");
  const TQx_XmlNodeKind kind = token == "xml-stylesheet" ? qxStylesheet : qxDocument;
  Froot = callHook(pStream, pNode, std::string(), token, kind);
  if (!Froot) {
    Froot = std::make_unique<TQx_XmlElement>(this, nullptr, "", token);
    Froot->setKind(kind);
  }
  TQx_XmlNode* root = Froot.get();
  if (parseAttributes(pStream, root))
    parseContent(pStream, root);
  return true;
}

bool TQx_XmlDocument::parseElement(TQx_StreamReader& pStream, TQx_XmlNode* pNode)
{
  std::string prefix;
  std::string local;
  readQualifiedName(pStream, prefix, local);
  if (local.empty()) {
    if (prefix.empty())
      fail(pStream, "invalid char in tag name");
    throw EQx_XmlParseError::CreateFmt(this, &pStream, "incomplete namespace declaration \"%s\" for tag name", prefix);
  }

  // The declaration is optional: a document element at the top level of a text without one gets
  // the same root a declaration would have given, and the rest of the text becomes its content.
  TQx_XmlNode* synthesizedRoot = nullptr;
  if (!pNode) {
    if (Froot)
      fail(pStream, "xml header already exist");
    Froot = callHook(pStream, nullptr, std::string(), "xml", qxDocument);
    if (!Froot) {
      Froot = std::make_unique<TQx_XmlElement>(this, nullptr, "", "xml");
      Froot->setKind(qxDocument);
    }
    synthesizedRoot = pNode = Froot.get();
  }

  TDepthGuard depth(FDepth);
  if (FDepth > MaxNestingDepth)
    throw EQx_XmlParseError::CreateFmt(this, &pStream, "elements nested deeper than %d levels", MaxNestingDepth);

  std::unique_ptr<TQx_XmlNode> keep;
  TQx_XmlNode* element;
  if (std::unique_ptr<TQx_XmlNode> hooked = callHook(pStream, pNode, prefix, local, qxDefault))
    element = placeNode(std::move(hooked), keep);
  else
    element = placeNode(std::make_unique<TQx_XmlElement>(this, pNode, prefix, local), keep);

  if (parseAttributes(pStream, element))
    parseContent(pStream, element);
  // Tested after the content, so a declaration on the element itself counts.
  if (!prefix.empty() && !element->defined(prefix))
    throw EQx_XmlParseError::CreateFmt(this, &pStream, "namespace \"%s\" not defined for tag \"%s\"", prefix, local);
  if (!element->closed())
    throw EQx_XmlParseError::CreateFmt(this, &pStream, "tag \"%s\" not closed", element->getQualifiedName());

  if (!synthesizedRoot)
    return false;
  parseContent(pStream, synthesizedRoot);
  return true;
}

void TQx_XmlDocument::parseSpecial(TQx_StreamReader& pStream, TQx_XmlNode* pNode, TQx_XmlNodeKind pKind)
{
  const char* name = pKind == qxComment ? "COMMENT" : pKind == qxData ? "CDATA" : "DOCTYPE";
  std::unique_ptr<TQx_XmlNode> keep;
  TQx_XmlNode* node;
  if (std::unique_ptr<TQx_XmlNode> hooked = callHook(pStream, pNode, std::string(), name, pKind)) {
    node = placeNode(std::move(hooked), keep);
  } else {
    auto created = std::make_unique<TQx_XmlElement>(this, pNode, "", name);
    created->setKind(pKind);
    node = placeNode(std::move(created), keep);
  }
  switch (pKind) {
  case qxComment:
    node->setRawValue(readUntil(pStream, u"-->"));
    expectChar(pStream, u'-', "invalid character found - \"-\" expected");
    expectChar(pStream, u'-', "invalid character found - \"-\" expected");
    expectChar(pStream, u'>', "invalid character found - \">\" expected");
    break;
  case qxData:
    node->setRawValue(readUntil(pStream, u"]]>"));
    expectChar(pStream, u']', "invalid character found - \"]\" expected");
    expectChar(pStream, u']', "invalid character found - \"]\" expected");
    expectChar(pStream, u'>', "invalid character found - \">\" expected");
    break;
  default:
    node->setRawValue(readUntilChars(pStream, u">"));
    expectChar(pStream, u'>', "invalid character found - \">\" expected");
    break;
  }
  node->setClosed(true);
}

void TQx_XmlDocument::readTextRun(TQx_StreamReader& pStream, TQx_XmlNode* pNode)
{
  const int64_t start = pStream.position();
  const int64_t end =
      scanTo(pStream, start, [](char16_t ch) { return ch == 0 || ch == u'<' || ch == u'>' || ch == kEndMark; });
  const std::u16string_view d = pStream.Decoded();
  int64_t first = start;
  int64_t last = std::min<int64_t>(end, static_cast<int64_t>(d.size()));
  while (first < last && d[static_cast<size_t>(first)] <= 32)
    ++first;
  while (last > first && d[static_cast<size_t>(last - 1)] <= 32)
    --last;
  if (last > first)
    appendDecoded(pNode->rawValue(), d.data() + first, static_cast<size_t>(last - first));
  pStream.setPosition(std::max(start, end));
}

void TQx_XmlDocument::parseContent(TQx_StreamReader& pStream, TQx_XmlNode* pNode)
{
  for (;;) {
    const char16_t c = readChar(pStream);
    if (c == u'<') {
      if (parseTag(pStream, pNode))
        return;
      continue;
    }
    if (c == u'>')
      fail(pStream, "invalid character \">\" found");
    if (c == 0 || c == kEndMark)
      return;
    if (isBlank(c))
      continue;
    if (pNode && pNode->closed())
      fail(pStream, "invalid character found");
    if (!dynamic_cast<TQx_XmlElement*>(pNode))
      fail(pStream, "node values only allowed for element nodes");
    pStream.revert(1);
    readTextRun(pStream, pNode);
  }
}
