#pragma once
// The XML toolkit's document: owns the node tree, converts typed values, parses text into nodes
// and writes nodes back as text.
//
// The parser is a small, forgiving reader of the XML the system meets (X3D model files, the
// gameplay components' dialogue, inventory and skill files, and what other tools write), not a
// validating XML processor:
// - the five predefined entities and numeric character references are decoded in attribute
//   values and element text; any other '&' stays as written; comments, CDATA sections, processing
//   instructions and DOCTYPEs (internal subset included) stay exactly as written;
// - names consist only of ASCII letters, digits, '_', '-' and '.';
// - the xml declaration becomes the root and everything else at the top level of the text becomes
//   its children, markup before the document element included; a text without a declaration gets
//   the same root (an element "xml" of kind qxDocument);
// - a processing instruction other than the declaration (xml-stylesheet included, wherever it
//   stands) is a node of kind qxStylesheet named after its target, holding its text as value;
// - every node before and after the document element is kept in its place and written back as
//   read;
// - an element's text is the concatenation of its text runs, each trimmed; a ">" in it is text;
// - the "xml" prefix is bound by definition; a prefix may be declared anywhere in the start tag;
// - the encoding comes from a byte-order mark, else from the declaration (an 8-bit or multi-byte
//   encoding the system can convert; "unsupported encoding" otherwise), else UTF-8.
// The text is scanned as UTF-8 bytes. Every error raises EQx_XmlParseError whose message ends with
// the file name and the reader's position in UTF-16 units: `... ["file.xml" at 17]`.
//
// Derived documents take part through the node-creation hook (`onCreateNode`) and may call the
// protected parsing operations (notably parseAttributeValue) from it.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/xml/Quelmar.Xml.Node.h"
#include "lib/xml/Quelmar.Xml.Parser.h"
#include "lib/xml/Quelmar.Xml.Writer.h"
#include "platform/ClassRegistry.h"
#include "platform/Components.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "platform/Value.h"

// ---------------------------------------------------------------------------------------------
// Exceptions

// A parse error: "<message> [\"<filename>\" at <position>]", the position being the reader's
// cursor (0 without a reader), the file name the document's (empty without a document).
class EQx_XmlParseError : public Exception {
public:
  EQx_XmlParseError(const TQx_XmlDocument* pDocument, const TQx_StreamReader* pStream, std::string_view pMessage);
  template <typename... Args>
  static EQx_XmlParseError CreateFmt(const TQx_XmlDocument* pDocument, const TQx_StreamReader* pStream,
                                     std::string_view pMessage, const Args&... pArgs)
  {
    return EQx_XmlParseError(pDocument, pStream, Format(pMessage, pArgs...));
  }
};

// A storing error; the same message form with the position always 0.
class EQx_XmlStoringError : public Exception {
public:
  EQx_XmlStoringError(const TQx_XmlDocument* pDocument, const TQx_StreamWriter* pStream, std::string_view pMessage);
  template <typename... Args>
  static EQx_XmlStoringError CreateFmt(const TQx_XmlDocument* pDocument, const TQx_StreamWriter* pStream,
                                       std::string_view pMessage, const Args&... pArgs)
  {
    return EQx_XmlStoringError(pDocument, pStream, Format(pMessage, pArgs...));
  }
};

// ---------------------------------------------------------------------------------------------
// The node-creation hook

// Called by the parser before it creates a node for a construct. pStream stands right behind the
// name or opening marker just read; pCurrent is the node whose content or start tag is being
// parsed (nullptr at the top level of a text). The hook either leaves pNode empty (the parser
// then creates a TQx_XmlElement, or a TQx_XmlAttribute for attributes, and sets its kind) or
// stores a free node it made, usually through a class reference's New with pCurrent as parent.
// The parser enters that node in its parent element (it becomes the root for qxDocument) and
// keeps the kind the hook gave it. For qxAttribute the hook must also read the value, by calling
// the document's parseAttributeValue with the reader and the node. An exception from the hook
// ends the load.
//
// | construct                | pNamespace, pName           | pKind                      |
// | element start tag        | prefix, local name          | qxDefault                  |
// | attribute                | prefix, local name          | qxAttribute                |
// | declaration              | "", "xml"                   | qxDocument                 |
// | other instruction        | "", its target              | qxStylesheet               |
// | comment, CDATA, DOCTYPE  | "", "COMMENT"/"CDATA"/"DOCTYPE" | qxComment/qxData/qxDocType |
// A text without a declaration asks for its root (pCurrent nullptr, "", "xml", qxDocument) right
// after the name of its document element has been read, then for that element. Nodes the hook
// makes for markup before the root (pCurrent nullptr) become the root's first children.
using TQx_OnCreateNode =
    std::function<void(TQx_XmlDocument* pSender, TQx_StreamReader* pStream, TQx_XmlNode* pCurrent,
                       const std::string& pNamespace, const std::string& pName, TQx_XmlNodeKind pKind,
                       std::unique_ptr<TQx_XmlNode>& pNode)>;

// ---------------------------------------------------------------------------------------------
// TQx_XmlDocument

class TQx_XmlDocument : public TPersistent {
public:
  // Elements nested deeper than this end the load with an error instead of exhausting the stack.
  static constexpr int32_t MaxNestingDepth = 1000;

  TQx_XmlDocument();
  ~TQx_XmlDocument() override;
  TQx_XmlDocument(const TQx_XmlDocument&) = delete;
  TQx_XmlDocument& operator=(const TQx_XmlDocument&) = delete;

  // ---- loading: each fills root; a failed load releases what it created and leaves root as it
  // was before (empty when the load created it) ----
  // Reads from the start of the stream (byte-order mark detection, UTF-8 by default).
  virtual void loadFromStream(TStream& pStream);
  virtual void loadFromString(std::string_view pData);
  virtual void loadFromBytes(const TBytes& pData);
  // Sets filename, then parses the file.
  virtual void loadFromFile(const std::string& pFilename);

  // ---- saving: UTF-8 without a byte-order mark; beautified means one construct per line, a tab
  // per level and CR LF line ends ----
  // Writes the text from the start of the stream and cuts the stream behind it. Does nothing
  // without a root. On an error (EQx_XmlStoringError "invalid node kind") the stream is untouched.
  virtual void saveToStream(TStream& pStream, bool pBeautify = true);
  virtual std::string saveToString(bool pBeautify = true);
  virtual TBytes saveToBytes(bool pBeautify = true);
  // Sets filename and writes the file, replacing one that exists. Without a root the file is left
  // empty; when writing the tree fails, an existing file is left as it was.
  virtual void saveToFile(const std::string& pFilename, bool pBeautify = true);

  // The typed value of a text: empty -> the empty value; a text beginning with a sign, '.' or a
  // digit -> an Integer when it has no '.' and is a 32-bit integer, a decimal (Extended) when it
  // has a '.' and reads as a number in the document's format, else text; "True"/"False" in any
  // letter case -> a Boolean; anything else -> text.
  TValue StringToValue(std::string_view pData) const;
  // The text form the setter of a node's typed value stores.
  std::string ValueToString(const TValue& pValue) const;

  int32_t token_buffer_size() const { return Ftoken_buffer_size; }
  // Raised to 1 when smaller.
  void setToken_buffer_size(int32_t value) { Ftoken_buffer_size = value < 1 ? 1 : value; }
  const TFormatSettings& format() const { return Fformat; }
  void setFormat(const TFormatSettings& value) { Fformat = value; }
  const std::string& filename() const { return Ffilename; }
  void setFilename(std::string_view value) { Ffilename = value; }
  // Every markup construct the parser began (closing tags included); never reset.
  int32_t node_count() const { return Fnode_count; }
  TQx_XmlNode* root() const { return Froot.get(); }
  // The root as an element (nullptr when there is none or it is of another class).
  TQx_XmlElement* rootElement() const;
  // Replaces (and releases) the root.
  void setRoot(std::unique_ptr<TQx_XmlNode> value)
  {
    FLoadedRoot = nullptr;
    Froot = std::move(value);
  }
  std::unique_ptr<TQx_XmlNode> takeRoot()
  {
    FLoadedRoot = nullptr;
    return std::move(Froot);
  }
  const TQx_OnCreateNode& onCreateNode() const { return FonCreateNode; }
  void setOnCreateNode(TQx_OnCreateNode value) { FonCreateNode = std::move(value); }

  // The document element: the first child of the root that is of kind qxDefault, or nullptr.
  TQx_XmlElement* documentElement() const;

  // The names of the document's nodes, each kept once (see the storage note of the node model).
  detail::TQx_XmlNameTable& names() { return FNames; }
  const detail::TQx_XmlNameTable& names() const { return FNames; }

protected:
  // ---- text reading; the reader's cursor is left as described ----
  // Skips blanks; the run of name characters (ASCII letters, digits, '_', '-', '.'); empty at a
  // character 0 or the end. The cursor is left right behind the name.
  std::string readToken(TQx_StreamReader& pStream);
  // The text up to the terminator (cursor left on its first character); empty, with the cursor at
  // the end, when it never comes.
  std::string readUntil(TQx_StreamReader& pStream, std::u16string_view pTerminator);
  // The text up to the first character of the set (cursor left on it); an empty set stops at
  // character 0, '<', '>' and the end. Without a stop character the rest is taken whole.
  std::string readUntilChars(TQx_StreamReader& pStream, std::u16string_view pChars);
  // Skips blanks, expects one of the quote characters and returns the text up to the same quote
  // (cursor left behind it). Empty at a character 0 or without the closing quote.
  std::string readQuotedValue(TQx_StreamReader& pStream, std::u16string_view pQuotes);
  // Read what follows an attribute name: blanks, then "=" and a quoted value (which becomes the
  // node's value, entities decoded), or "/" or ">" (stepped back over; the value stays empty).
  void parseNamespaceValue(TQx_StreamReader& pStream, TQx_XmlNode* pNode);
  void parseAttributeValue(TQx_StreamReader& pStream, TQx_XmlNode* pNode);

  // ---- structure ----
  // The attributes of a start tag: true when it ended with ">" (or "?>" for the declaration), so
  // that content follows; false after "/>" or at the end of the text.
  bool parseAttributes(TQx_StreamReader& pStream, TQx_XmlNode* pNode);
  // Called right behind a "<": true when it read the closing tag of pNode (or the declaration,
  // whose content it parsed to the end).
  bool parseTag(TQx_StreamReader& pStream, TQx_XmlNode* pNode);
  // The content loop: texts, tags and the closing tag of pNode (nullptr at the top level).
  void parseContent(TQx_StreamReader& pStream, TQx_XmlNode* pNode);

private:
  // A stretch of the reader's text by byte offsets, which stay valid while more text is decoded.
  struct TTextRange {
    int64_t begin = 0;
    int64_t end = 0;
    bool empty() const { return end <= begin; }
  };
  std::string_view textOf(const TQx_StreamReader& pStream, TTextRange pRange) const;
  TTextRange readTokenRange(TQx_StreamReader& pStream);
  void readQualifiedName(TQx_StreamReader& pStream, TTextRange& pPrefix, TTextRange& pLocal);
  std::unique_ptr<TQx_XmlNode> callHook(TQx_StreamReader& pStream, TQx_XmlNode* pCurrent, const std::string& pNamespace,
                                        const std::string& pName, TQx_XmlNodeKind pKind);
  // Enters a node the hook made in its parent element. A node without a parent stands at the top
  // of the text before the document's root exists: it waits in FPending for the root.
  TQx_XmlNode* placeNode(std::unique_ptr<TQx_XmlNode> pNode, std::unique_ptr<TQx_XmlNode>& pKeep);
  // Enters a node the parser made under pParent (nullptr at the top of the text).
  TQx_XmlElement* placeElement(std::unique_ptr<TQx_XmlElement> pNode, TQx_XmlElement* pParent,
                               std::unique_ptr<TQx_XmlNode>& pKeep);
  // A comment, CDATA section, DOCTYPE or processing instruction: the hook's node, else an element
  // of that kind, entered under pNode.
  TQx_XmlNode* makeMarkupNode(TQx_StreamReader& pStream, TQx_XmlNode* pNode, TQx_XmlElement* pElement,
                              const std::string& pName, TQx_XmlNodeKind pKind, std::unique_ptr<TQx_XmlNode>& pKeep);
  // Makes the new root the parent of the nodes that stood before it.
  void adoptPending();
  void readQuotedInto(TQx_StreamReader& pStream, std::string& pOut);
  // The two value readers above: pAssignable says whether pNode is of the kind that takes a value,
  // pKind ("namespace" or "attribute") names it in the messages.
  void parseNodeValue(TQx_StreamReader& pStream, TQx_XmlNode* pNode, bool pAssignable, const char* pKind);
  // The internal forms of the structure operations carry pNode as an element too (nullptr when it
  // is none), so that the type is tested once per node rather than once per text run.
  bool parseAttributesOf(TQx_StreamReader& pStream, TQx_XmlNode* pNode, TQx_XmlElement* pElement);
  bool parseTagIn(TQx_StreamReader& pStream, TQx_XmlNode* pNode, TQx_XmlElement* pElement);
  void parseContentOf(TQx_StreamReader& pStream, TQx_XmlNode* pNode, TQx_XmlElement* pElement);
  // Notes the trimmed text run at the cursor for the element being read; finishText gives the
  // element the runs noted since pFirstRun, decoded, once its content is read.
  void readTextRun(TQx_StreamReader& pStream, bool pStopAtGreater);
  void finishText(TQx_StreamReader& pStream, TQx_XmlElement* pElement, size_t pFirstRun);
  // Reads name="value" at the cursor into the packed attributes being collected; false, with the
  // cursor where it was, for anything else, which the character-wise reading then handles.
  bool packPlainAttribute(TQx_StreamReader& pStream);
  bool packAttributeAt(const char*& pCursor, const char* pEnd);
  // Adds an entry to the packed attributes being collected; the value is decoded when asked.
  // pReadable: the end of the readable bytes behind the value (short values are copied in whole
  // blocks of 32 bytes where they may be read).
  void storePackedAttribute(const detail::TQx_XmlName& pName, bool pIsNamespace, const char* pValue, size_t pLength,
                            bool pDecode, const char* pReadable);
  // The end of a start tag whose attributes were packed: the element takes them, and the prefixes
  // of its attributes must be declared by then.
  void finishPackedTag(TQx_StreamReader& pStream, TQx_XmlElement* pElement);
  // The checks once an element's content is read (its prefix declared, its closing tag found); its
  // declarations go out of scope.
  void endElement(TQx_StreamReader& pStream, TQx_XmlNode* pElement, const detail::TQx_XmlName& pName);
  // The content of an element without a hook, in one pass over the whole text (see the source).
  void parseContentFast(TQx_StreamReader& pStream, TQx_XmlElement* pElement);
  // The attributes of a start tag at p in the plain form (name="value" pairs, then ">" or "/>"):
  // 1 when content follows, 0 after "/>", -1 for anything else (nothing is kept then).
  int packStartTag(TQx_StreamReader& pStream, TQx_XmlElement* pElement, const char*& p, const char* pEnd);
  bool readOwnClosingTag(TQx_StreamReader& pStream, const TQx_XmlNode& pNode);
  // Gives the element the packed attributes collected for its start tag; with pDeclare, the
  // prefixes they declare are noted as in scope (see FDeclared).
  void flushPackedAttributes(TQx_XmlElement* pElement, bool pDeclare);
  static size_t estimateText(const TQx_XmlNode& pNode, size_t pDepth);
  bool parseDeclaration(TQx_StreamReader& pStream, TQx_XmlNode* pNode, TQx_XmlElement* pElement);
  void parseProcessingInstruction(TQx_StreamReader& pStream, TQx_XmlNode* pNode, TQx_XmlElement* pElement,
                                  const std::string& pTarget);
  bool parseElement(TQx_StreamReader& pStream, TQx_XmlNode* pNode, TQx_XmlElement* pElement);
  void parseSpecial(TQx_StreamReader& pStream, TQx_XmlNode* pNode, TQx_XmlElement* pElement, TQx_XmlNodeKind pKind);
  void skipUnknownMarkup(TQx_StreamReader& pStream);
  std::string readUntilText(TQx_StreamReader& pStream, std::string_view pTerminator);
  TTextRange readUntilRange(TQx_StreamReader& pStream, std::string_view pTerminator);
  // Gives a node the text of a comment, CDATA section, DOCTYPE or instruction.
  void storeText(TQx_XmlNode* pNode, std::string_view pText);
  int64_t findDoctypeEnd(TQx_StreamReader& pStream);
  void applyDeclaredEncoding(TQx_StreamReader& pStream, TQx_XmlNode* pDeclaration);
  // The text the save operations write (empty without a root).
  std::string renderText(bool pBeautify);
  void expectChar(TQx_StreamReader& pStream, char16_t pChar, const char* pMessage);
  [[noreturn]] void fail(TQx_StreamReader& pStream, std::string_view pMessage) const;
  // Writes the packed entry of an attribute at pOut, which has room for it and a block of 32 bytes
  // behind it; returns the entry's size (see storePackedAttribute for pReadable).
  static size_t writePackedEntry(char* pOut, const detail::TQx_XmlName& pName, bool pIsNamespace, const char* pValue,
                                 size_t pLength, bool pDecode, const char* pReadable);
  // The prefixes of the attributes just packed (FPrefixedAttributes) must be declared by the end
  // of their tag.
  void checkPackedPrefixes(TQx_StreamReader& pStream, TQx_XmlElement* pElement);
  // A comment, CDATA section or processing instruction in element content at pAt (behind its "<"),
  // read in its plain spelling into the node the character-wise reading makes, which enters
  // pElement's children being collected: the place behind it, or nullptr (nothing done) for any
  // other spelling and for every error, which the character-wise reading then handles.
  const char* readContentMarkup(const char* pAt, const char* pEnd, TQx_XmlElement* pElement);

  int32_t Ftoken_buffer_size = 16;
  TFormatSettings Fformat;
  std::string Ffilename;
  int32_t Fnode_count = 0;
  // The memory of the nodes the parser makes (see the node model's note on node memory), and the
  // names of all nodes: both declared before the tree, so that they outlive every node.
  detail::TQx_NodeArena FArena;
  detail::TQx_XmlNameTable FNames{this};
  std::unique_ptr<TQx_XmlNode> Froot;
  // The root as a load without a hook left it, and the node memory epoch then: while both hold,
  // the tree owns nothing outside the arena and goes with it unvisited.
  TQx_XmlNode* FLoadedRoot = nullptr;
  uint64_t FLoadedEpoch = 0;
  TQx_OnCreateNode FonCreateNode;
  int32_t FDepth = 0;
  // Comments, DOCTYPEs and processing instructions read before the root exists.
  std::vector<std::unique_ptr<TQx_XmlElement>> FPending;
  // An unknown "<!" construct is open: its text runs to the next ">", which is then an error.
  bool FInUnknownMarkup = false;

  // Scratch of a load, kept from element to element so that reading one allocates nothing but
  // its node and its packed attributes and text.
  // The text runs of the elements being read, innermost last; decode tells whether a run may hold
  // a reference ("&").
  struct TTextRun {
    int64_t begin;
    int64_t end;
    bool decode;
  };
  std::vector<TTextRun> FTextRuns;
  std::string FText;                 // a text being decoded
  struct TAttributeSlot {
    const detail::TQx_XmlName* name;
    bool isNamespace;
    size_t entry; // the offset of its entry in FPackImage
  };
  std::vector<TAttributeSlot> FAttributeSlots; // the start tag being read
  // The packed form of the start tag's attributes, entry by entry as they are read; a name given
  // twice adds an entry and the image is made again in the slots' order (FPackRepeated).
  std::string FPackImage; // its first FPackSize bytes
  size_t FPackSize = 0;
  std::string FPackRebuild;
  bool FPackRepeated = false;
  // Per name number: the start tag (by FStartTag) in which the name was last packed and its slot,
  // so that a name given twice replaces its value in constant time.
  std::vector<std::pair<uint64_t, uint32_t>> FAttributeSeen;
  uint64_t FStartTag = 0;
  std::vector<const detail::TQx_XmlName*> FPrefixedAttributes; // prefixes to check at the tag's end
  // Children read but not yet entered in their element (see parseContentOf); FCollecting is the
  // element whose content is being read without a hook.
  std::vector<std::unique_ptr<TQx_XmlElement>> FChildren;
  // The elements open in parseContentFast, outermost first. (FCollecting is the innermost of them
  // whenever the character-wise reading runs, and is set only then.)
  struct TOpenElement {
    TQx_XmlElement* element;
    size_t firstRun;   // its first text run in FTextRuns
    size_t firstChild; // its first child in FChildren
  };
  std::vector<TOpenElement> FOpen;
  // The children collected from pFirstChild on enter their element's list at once, at their
  // final number.
  void enterChildren(TQx_XmlElement* pElement, size_t pFirstChild);
  TQx_XmlElement* FCollecting = nullptr;
  // The namespace declarations packed for the elements being read (prefix entry and depth): a
  // prefix found here is declared without walking up the tree. Declarations read as nodes are
  // not listed; a prefix not found here is looked up the usual way.
  std::vector<std::pair<const detail::TQx_XmlName*, int32_t>> FDeclared;
  bool declaredInScope(std::string_view pPrefix) const;
  // Changes whenever FDeclared does (see TQx_XmlName::declaredIn); never 0.
  uint64_t FScopeVersion = 1;
  // Names met recently, by their bytes: most names are at most sixteen bytes long and a document
  // uses few, so a name is usually found by comparing two words instead of hashing it and
  // comparing strings. Entries refer to the name table, which only grows.
  struct TNameCacheSlot {
    uint64_t bytes[2] = {0, 0};
    size_t length = 0;
    const detail::TQx_XmlName* name = nullptr;
  };
  std::array<TNameCacheSlot, 256> FNameCache{};
  // The slot of a name of length bytes whose bytes, zeros behind them, are the words low, high.
  TNameCacheSlot& nameCacheSlot(uint64_t low, uint64_t high, size_t length)
  {
    return FNameCache[((low ^ (high * 31) ^ length) * 0x9E3779B97F4A7C15ull) >> 56];
  }
  // The entry of a qualified name as it stands in the text ("p:n" or "n"; colon at its position,
  // or npos), which ends at pTextEnd.
  const detail::TQx_XmlName& internName(std::string_view pQualified, size_t pColon, const char* pTextEnd);
  // The same from the name table, past the cache.
  const detail::TQx_XmlName& internNameInTable(std::string_view pQualified, size_t pColon);
};
