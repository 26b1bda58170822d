#pragma once
// The XML toolkit's node model.
//
// Every text value is kept as written between the quotes or tags (after the predefined entities
// are decoded) and is read and written through a typed value whose text form uses the owning
// document's invariant number format. One element class serves every kind of markup that can
// stand in a child list (element, declaration, DOCTYPE, CDATA section, comment), told apart by
// `kind`; attributes and namespace declarations are separate node classes held in dictionaries of
// their element. The root of a parsed document is the xml declaration node.
//
// Ownership: an element owns its children and its attribute nodes (namespace declaration nodes
// included); the namespace dictionary only refers to declaration nodes that the attribute
// dictionary owns. The document owns the root and so the whole tree.
//
// Node classes are created through class references (`TQx_XmlNodeClass`), so that a reader can
// map tag names to classes of its own: `New` makes a node that nobody owns yet, `Create` makes
// one and enters it in its parent element.
//
// Storage. Real documents are mostly small elements with a few attributes, so what one element
// costs decides a load's speed and memory. These choices keep an element at 48 bytes and a parsed
// document within about twice the size of its text:
// - names are kept once per document (`detail::TQx_XmlName`, in the document's name table) and a
//   node refers to its entry, which also names the document, so a name costs a pointer, not two
//   strings, and the node needs no document pointer of its own;
// - the attributes an element is parsed with are packed into one block (names by number, values
//   as bytes) and become TQx_XmlAttribute nodes only when a caller asks for them as nodes
//   (`attributes`, `findAttribute`, any change); the text getters, `defined` and the writer read
//   the packed form directly;
// - the text the parser gives a node is kept compactly (see detail::TQx_XmlValue); it becomes a
//   std::string the node owns when a caller asks for a reference to one (`getRawValue`,
//   `rawValue`) or sets the value;
// - the kind and the closed flag ride in the low bits of the parent's and the name's addresses.
// So a node refers to its document's name table: like its typed values, which use the document's
// format, it must not outlive its document. A node made without a document owns its name.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/ClassRegistry.h"
#include "platform/Components.h"
#include "platform/Value.h"

class TQx_XmlDocument;
class TQx_XmlNode;
class TQx_XmlElement;
class TQx_XmlAttribute;
class TQx_XmlNamespace;
class TQx_StreamWriter;

// The stored value of each kind is its position (0 to 7).
enum TQx_XmlNodeKind : uint8_t {
  qxDefault,    // an element
  qxDocument,   // the xml declaration; the root of every parsed document
  qxDocType,    // a DOCTYPE declaration
  qxStylesheet, // a processing instruction: an xml-stylesheet instruction standing in the
                // declaration's place, or any instruction in the tree (named after its target)
  qxData,       // a CDATA section
  qxComment,    // a comment
  qxAttribute,  // an attribute
  qxNamespace   // a namespace declaration (an attribute with the prefix "xmlns")
};

// ---------------------------------------------------------------------------------------------
// Class references

// The descriptor of a node class: identity for the lookups by class and the virtual constructor
// the parser and readers create nodes through.
class TQx_XmlNodeMetaClass : public TMetaClass {
public:
  using TNodeFactory = std::unique_ptr<TQx_XmlNode> (*)(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent,
                                                        std::string_view pNamespace, std::string_view pName);

  // T needs a public constructor (TQx_XmlDocument*, TQx_XmlNode*, std::string_view, std::string_view)
  // unless it is abstract.
  template <class T>
  TQx_XmlNodeMetaClass(std::string_view AQualifiedName, const TQx_XmlNodeMetaClass* AParent, TClassOf<T>)
      : TMetaClass(AQualifiedName, AParent, typeid(T), {},
                   [](const TObject* o) { return dynamic_cast<const T*>(o) != nullptr; }),
        FNew(MakeNew<T>())
  {
    static_assert(alignof(T) <= 8, "node memory aligns objects to 8 bytes (see QxNodeAllocate)");
  }

  // A new node of this class with its four fields set, entered nowhere: the caller owns it.
  // Raises EInvalidOperation for an abstract class.
  std::unique_ptr<TQx_XmlNode> New(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent, std::string_view pNamespace,
                                   std::string_view pName) const;
  // A new node entered in pParent (as a child, an attribute or a namespace declaration by its
  // class), which owns it. pParent must be a TQx_XmlElement (EInvalidOperation otherwise).
  TQx_XmlNode* Create(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent, std::string_view pNamespace,
                      std::string_view pName) const;
  const TQx_XmlNodeMetaClass* NodeClassParent() const
  {
    return static_cast<const TQx_XmlNodeMetaClass*>(ClassParent());
  }

private:
  template <class T>
  static TNodeFactory MakeNew()
  {
    if constexpr (std::is_abstract_v<T>)
      return nullptr;
    else
      return [](TQx_XmlDocument* d, TQx_XmlNode* p, std::string_view ns, std::string_view n)
                 -> std::unique_ptr<TQx_XmlNode> { return std::make_unique<T>(d, p, ns, n); };
  }
  TNodeFactory FNew;
};

// A class reference to TQx_XmlNode or a descendant.
using TQx_XmlNodeClass = const TQx_XmlNodeMetaClass*;

// Defines T::Class() for a node class; use once per class in its source file, e.g.
// QX_XML_NODE_CLASS(TMyNode, "My.Unit.TMyNode", TQx_XmlElement).
#define QX_XML_NODE_CLASS(T, QualifiedName, Parent)                                                            \
  TQx_XmlNodeClass T::Class()                                                                                  \
  {                                                                                                            \
    static const TQx_XmlNodeMetaClass meta(QualifiedName, Parent::Class(), TClassOf<T>());                     \
    return &meta;                                                                                              \
  }

// ---------------------------------------------------------------------------------------------
// Node memory

namespace detail {

// Nodes and their containers are cut from blocks of 16 KiB in the order they are made, so that a
// tree of a hundred thousand small nodes costs a few hundred heap calls, not a hundred thousand,
// and lies together in memory; a block no larger keeps the unused end of a document's last block
// small beside the document. Objects larger than a kilobyte come from the heap. Objects are
// aligned to 8 bytes, not the 16 of the heap: nothing in a node needs more, and the padding would
// cost a document a tenth of its size. A node class must therefore not need more than 8 (a class
// reference checks its class when it is compiled).
//
// The blocks come from one of two places. What the parser makes while a document loads comes from
// the document's own arena (TQx_NodeArena, made current by TQx_NodeArenaScope): releasing one of
// those objects does nothing, and the arena's blocks go back to the heap together with the
// document, whose tree is then released without visiting most of its nodes one by one (a node
// never outlives its document, see the storage note above). Everything else comes from blocks
// shared by the nodes a thread makes; such a block goes back to the heap when the last object in
// it is released.
//
// Under AddressSanitizer every node outside an arena is a heap object of its own, so that a stray
// access to a released or neighbouring node is caught.
#if defined(__SANITIZE_ADDRESS__)
#define QX_XML_HEAP_NODES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_XML_HEAP_NODES 1
#endif
#endif
inline void* QxNodeAllocate(size_t size);
void QxNodeRelease(void* p, size_t size) noexcept;
// Every allocation but the arena's common one (see QxNodeAllocate).
void* QxNodeAllocateSlow(size_t size);
// Objects larger than this come from the heap.
constexpr size_t kQxLargestPooled = 1024;

// Copies n bytes, writing none beyond out + n. The pieces of text between references and the
// runs of mixed content are mostly a few dozen bytes: copied in line with overlapping words, which
// spares a library call and its dispatch on the length for each.
inline void QxCopyBytes(char* out, const char* in, size_t n)
{
  if (n > 32) {
    std::memcpy(out, in, n);
  } else if (n >= 16) {
    uint64_t a[2], b[2];
    std::memcpy(a, in, 16);
    std::memcpy(b, in + n - 16, 16);
    std::memcpy(out, a, 16);
    std::memcpy(out + n - 16, b, 16);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, in, 8);
    std::memcpy(&b, in + n - 8, 8);
    std::memcpy(out, &a, 8);
    std::memcpy(out + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, in, 4);
    std::memcpy(&b, in + n - 4, 4);
    std::memcpy(out, &a, 4);
    std::memcpy(out + n - 4, &b, 4);
  } else {
    for (size_t i = 0; i < n; ++i)
      out[i] = in[i];
  }
}

// Counts every node allocation and release that is not an arena's business (on any thread): a
// tree of arena nodes owns nothing outside its arena as long as the count has not moved since it
// was loaded (see TQx_NodeArena::releaseWhole).
uint64_t QxNodeMemoryEpoch() noexcept;
// Counts a node entered in an element outside a load: it may own memory of its own, made before
// the tree was loaded, even when entering it allocates nothing.
void QxNoteNodeEntered() noexcept;

class TQx_NodeArena {
public:
  TQx_NodeArena() = default;
  ~TQx_NodeArena();
  TQx_NodeArena(const TQx_NodeArena&) = delete;
  TQx_NodeArena& operator=(const TQx_NodeArena&) = delete;
  // size bytes from the arena's current block (or the heap for a large object).
  void* allocate(size_t size);
  // The common case, in line: a small object (up to kQxLargestPooled bytes) cut from the current
  // block; nullptr when the block has no room left.
  void* allocateInBlock(size_t size)
  {
    size = (size + 7) & ~size_t(7);
    if (size > static_cast<size_t>(FEnd - FNext))
      return nullptr;
    void* p = FNext;
    FNext += size;
    return p;
  }
  // True when the object of this size at p lies in one of the arena's blocks, so that releasing it
  // is the arena's business.
  bool holds(const void* p, size_t size) const;
  // Objects too large for a block are the tree's own (released through it, one by one); the arena
  // only notes those made since a mark, so that a tree left whole can go without a walk.
  size_t largeMark() const { return FLarge.size(); }
  // Those noted before the mark are no tree's any more.
  void forgetLargeBefore(size_t mark)
  {
    FLarge.erase(FLarge.begin(), FLarge.begin() + static_cast<ptrdiff_t>(std::min(mark, FLarge.size())));
  }
  // Releases a tree that owns nothing outside the arena (nothing happened to node memory since it
  // was loaded) without visiting it: its blocks go with the arena, its large objects go here.
  void releaseWhole(std::unique_ptr<TQx_XmlNode> root);
  // The free bytes of the current block, for a small object whose size is known only once it is
  // written (the packed attributes of a start tag): it is written at freeBegin(), within
  // freeRoom() bytes, then kept with keepWritten. The object must be written and kept before
  // anything else is cut from the arena. No room under AddressSanitizer, where free bytes stay
  // poisoned until they are handed out.
  char* freeBegin() const { return FNext; }
  size_t freeRoom() const
  {
#if defined(QX_XML_HEAP_NODES)
    return 0;
#else
    return std::min(static_cast<size_t>(FEnd - FNext), kQxLargestPooled);
#endif
  }
  // The first size bytes at freeBegin() become an object of the arena, as if allocateInBlock had
  // given them.
  void keepWritten(size_t size) { FNext += (size + 7) & ~size_t(7); }

private:
  struct TBlockRelease {
    void operator()(void* block) const noexcept;
  };
  std::vector<std::unique_ptr<void, TBlockRelease>> FBlocks;
  std::vector<void*> FLarge;
  char* FNext = nullptr;
  char* FEnd = nullptr;
};

// The arena current on this thread (see TQx_NodeArenaScope), or none.
extern thread_local constinit TQx_NodeArena* tQxCurrentArena;

// A parser makes tens of thousands of small objects per megabyte: most of them are cut from the
// current arena's block here, without a call.
inline void* QxNodeAllocate(size_t size)
{
#if !defined(QX_XML_HEAP_NODES)
  if (TQx_NodeArena* arena = tQxCurrentArena; arena && size <= kQxLargestPooled)
    if (void* p = arena->allocateInBlock(size))
      return p;
#endif
  return QxNodeAllocateSlow(size);
}

// While it lives, node memory asked for on this thread comes from the arena. Only for code that
// makes nothing but the arena owner's nodes (the parser without a node-creation hook).
class TQx_NodeArenaScope {
public:
  explicit TQx_NodeArenaScope(TQx_NodeArena* arena);
  ~TQx_NodeArenaScope();
  TQx_NodeArenaScope(const TQx_NodeArenaScope&) = delete;
  TQx_NodeArenaScope& operator=(const TQx_NodeArenaScope&) = delete;

private:
  TQx_NodeArena* FPrevious;
};

// Releases a tree whose nodes the arena may hold: plain elements of the arena are not destroyed
// one by one (their memory goes with the arena); only what they own elsewhere (text turned into
// strings, attribute dictionaries, nodes of other classes or from elsewhere) is released.
void QxReleaseTree(std::unique_ptr<TQx_XmlNode> root, const TQx_NodeArena& arena);

// The same memory for the arrays of the containers of an element.
template <class T>
struct TQx_NodeAllocator {
  using value_type = T;
  TQx_NodeAllocator() = default;
  template <class U>
  TQx_NodeAllocator(const TQx_NodeAllocator<U>&) noexcept
  {
  }
  T* allocate(size_t n) { return static_cast<T*>(QxNodeAllocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { QxNodeRelease(p, n * sizeof(T)); }
  friend bool operator==(const TQx_NodeAllocator&, const TQx_NodeAllocator&) { return true; }
};

// A node name: prefix (empty when none) and local name, with its number in the table that holds it.
struct TQx_XmlName {
  std::string prefix;
  std::string local;
  uint32_t id = 0;
  uint32_t hash = 0;
  // The document whose table holds the entry, which is the document of every node named by it
  // (so that a node need not keep a pointer of its own); nullptr for a node's own name.
  TQx_XmlDocument* document = nullptr;
  // "prefix:local", or the local name alone: what a closing tag spells, compared in one piece.
  std::string qualified;
  // What the parser saw last, as a guess at what comes next (names follow each other in the same
  // order again and again): the name that came first in an element of this name, and the one
  // that followed an element of this name. Only guesses, checked before use.
  mutable const TQx_XmlName* firstChild = nullptr;
  mutable const TQx_XmlName* follower = nullptr;
  // The state of the parser's declared prefixes (TQx_XmlDocument::FScopeVersion) in which this
  // name's prefix was last found declared: an element of the name needs no new look-up in it.
  mutable uint64_t declaredIn = 0;
};

// The names of one document, each kept once: nodes refer to their entries, packed attributes to
// their numbers. Entries never move or go away while the table lives.
class TQx_XmlNameTable {
public:
  explicit TQx_XmlNameTable(TQx_XmlDocument* document) : FDocument(document) {}
  TQx_XmlNameTable(const TQx_XmlNameTable&) = delete;
  TQx_XmlNameTable& operator=(const TQx_XmlNameTable&) = delete;
  const TQx_XmlName& intern(std::string_view prefix, std::string_view local);
  // nullptr when the name was never entered.
  const TQx_XmlName* find(std::string_view prefix, std::string_view local) const;
  // The entry for a qualified name as the dictionaries key it: "p:n" is prefix p and local name n.
  const TQx_XmlName* findKey(std::string_view key) const;
  const TQx_XmlName& byId(uint32_t id) const { return FNames[id]; }
  size_t size() const { return FNames.size(); }

private:
  static size_t hashOf(std::string_view prefix, std::string_view local);
  void grow();
  TQx_XmlDocument* FDocument;
  std::deque<TQx_XmlName> FNames;
  std::vector<uint32_t> FSlots; // open addressing: id + 1, 0 for a free slot; a power of two long
};

// A node's raw value: empty, compact text as the parser stores it (up to seven bytes in the word
// itself, longer text as a 32-bit length and the bytes in one block of node memory), or a
// std::string the node owns (in node memory as well). Compact text turns into the string on the
// first request for a reference; a const request may do so too, as the text itself stays.
class TQx_XmlValue {
public:
  TQx_XmlValue() = default;
  ~TQx_XmlValue() { reset(); }
  TQx_XmlValue(const TQx_XmlValue&) = delete;
  TQx_XmlValue& operator=(const TQx_XmlValue&) = delete;

  bool empty() const { return view().empty(); }
  // True for a value never given any text (cheaper than empty(), which also finds an empty string).
  bool unset() const { return FBits == 0; }
  std::string_view view() const
  {
    switch (FBits & kTagMask) {
    case kRecord: {
      const auto* record = reinterpret_cast<const uint32_t*>(FBits & ~kTagMask);
      return std::string_view(reinterpret_cast<const char*>(record + 1), record[0]);
    }
    case kInline:
      // The low byte holds the tag and the length, the bytes above it the text.
      return std::string_view(reinterpret_cast<const char*>(&FBits) + 1, (FBits >> 2) & 7);
    default:
      return FBits ? std::string_view(*reinterpret_cast<const std::string*>(FBits)) : std::string_view();
    }
  }
  const std::string& string() const;
  std::string& string();
  void assign(std::string text);
  // Stores a copy of the text in the compact form. In line: the parser stores most element texts
  // this way, one short text at a time.
  void assignCompact(std::string_view text)
  {
    static_assert(std::endian::native == std::endian::little && sizeof(uintptr_t) == 8,
                  "short text is kept in the bytes above the tag of a 64-bit word");
    reset();
    if (text.empty())
      return;
    if (text.size() <= 7) {
      FBits = inlineBits(text.data(), text.size());
      return;
    }
    if (text.size() > UINT32_MAX) {
      assign(std::string(text));
      return;
    }
    auto* record = static_cast<uint32_t*>(QxNodeAllocate(recordSize(text.size())));
    record[0] = static_cast<uint32_t>(text.size());
    QxCopyBytes(reinterpret_cast<char*>(record + 1), text.data(), text.size());
    FBits = reinterpret_cast<uintptr_t>(record) | kRecord;
  }
  // Compact text written in place: reserveCompact gives room for up to capacity bytes (at most
  // kLargestReserved, a size node memory pools), settleCompact then records the length written.
  // A text decoded from several runs goes to its record without a copy in between.
  static constexpr size_t kLargestReserved = 1024 - sizeof(uint32_t);
  char* reserveCompact(size_t capacity)
  {
    // Node memory releases an object by its size only to tell a pooled object from a large one:
    // a record reserved and settled shorter stays on the pooled side of that line.
    static_assert(kLargestReserved + sizeof(uint32_t) <= kQxLargestPooled, "reserved records are pooled");
    if (capacity == 0 || capacity > kLargestReserved)
      throwOutOfRange();
    reset();
    auto* record = static_cast<uint32_t*>(QxNodeAllocate(recordSize(capacity)));
    record[0] = static_cast<uint32_t>(capacity);
    FBits = reinterpret_cast<uintptr_t>(record) | kRecord;
    return reinterpret_cast<char*>(record + 1);
  }
  void settleCompact(size_t length)
  {
    auto* record = reinterpret_cast<uint32_t*>(FBits & ~kTagMask);
    if (length > record[0])
      throwOutOfRange();
    if (length > 7) {
      record[0] = static_cast<uint32_t>(length);
      return;
    }
    // As short as the text assignCompact keeps in the word itself: kept the same way.
    FBits = length > 0 ? inlineBits(reinterpret_cast<const char*>(record + 1), length) : 0;
    QxNodeRelease(record, recordSize(record[0]));
  }
  void reset()
  {
    // Text in the word (and no text) owns nothing: nothing to release, no call.
    if ((FBits & kTagMask) != kInline && FBits != 0)
      releaseOwned();
    FBits = 0;
  }

private:
  void releaseOwned();
  [[noreturn]] static void throwOutOfRange();
  // The node memory of a record of compact text: its length, then its bytes.
  static constexpr size_t recordSize(size_t length) { return sizeof(uint32_t) + length; }
  // The word of a text of 1 to 7 bytes kept in it: its bytes gathered with two overlapping loads
  // (no copy of a variable length, which would be a library call).
  static uintptr_t inlineBits(const char* text, size_t length)
  {
    uint64_t bytes;
    if (length >= 4) {
      uint32_t head, tail;
      std::memcpy(&head, text, 4);
      std::memcpy(&tail, text + length - 4, 4);
      bytes = head | (uint64_t(tail) << (8 * (length - 4)));
    } else if (length >= 2) {
      uint16_t head, tail;
      std::memcpy(&head, text, 2);
      std::memcpy(&tail, text + length - 2, 2);
      bytes = head | (uint64_t(tail) << (8 * (length - 2)));
    } else {
      bytes = static_cast<uint8_t>(text[0]);
    }
    return (bytes << 8) | (uintptr_t(length) << 2) | kInline;
  }
  static constexpr uintptr_t kRecord = 1; // low bits 01: the address of a length and the bytes
  static constexpr uintptr_t kInline = 2; // low bits 10: the text in the word
  static constexpr uintptr_t kTagMask = 3;
  bool isString() const { return FBits != 0 && (FBits & kTagMask) == 0; }
  mutable uintptr_t FBits = 0;
  friend void QxReleaseTree(std::unique_ptr<TQx_XmlNode>, const TQx_NodeArena&);
};

// The size of an entry of packed attributes (see TQx_XmlElement) whose value has this length.
constexpr size_t kPackedEntryHead = 2 * sizeof(uint32_t);
// The header of a block of packed attributes: its size in bytes and the number of entries.
constexpr size_t kPackedHeader = 2 * sizeof(uint32_t);
inline size_t QxPackedEntrySize(size_t length)
{
  return kPackedEntryHead + ((length + 3) & ~size_t(3));
}

} // namespace detail

#define QX_XML_POOLED                                                                                          \
  static void* operator new(size_t size) { return detail::QxNodeAllocate(size); }                              \
  static void operator delete(void* p, size_t size) noexcept { detail::QxNodeRelease(p, size); }

// ---------------------------------------------------------------------------------------------
// TQx_XmlNode

class TQx_XmlNode : public TPersistent {
  static_assert(alignof(detail::TQx_XmlName) >= 2, "the closed flag lives in the low bit of the name's address");

public:
  QX_XML_POOLED
  TQx_XmlNode(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent, std::string_view pNamespace, std::string_view pName);
  // With a name already entered in pDocument's name table (the parser's way; in line, as the
  // parser makes one per element).
  TQx_XmlNode(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent, const detail::TQx_XmlName& pName)
  {
    setParent(pParent);
    setNameEntry(&pName);
    (void)pDocument; // the entry names its document
  }
  ~TQx_XmlNode() override;
  TQx_XmlNode(const TQx_XmlNode&) = delete;
  TQx_XmlNode& operator=(const TQx_XmlNode&) = delete;

  static TQx_XmlNodeClass Class();

  // Enters a free node in its parent element, which takes it over (children for elements, the
  // attribute dictionary for attributes, both dictionaries for namespace declarations); returns
  // the node. Raises EInvalidOperation when the parent is not a TQx_XmlElement.
  static TQx_XmlNode* Attach(std::unique_ptr<TQx_XmlNode> pNode);

  TQx_XmlDocument* document() const { return nameEntry().document; }
  TQx_XmlNode* parent() const { return reinterpret_cast<TQx_XmlNode*>(FParentAndKind & ~kLowBits); }
  void setParent(TQx_XmlNode* value) { FParentAndKind = reinterpret_cast<uintptr_t>(value) | (FParentAndKind & kLowBits); }
  TQx_XmlNodeKind kind() const { return static_cast<TQx_XmlNodeKind>(FParentAndKind & kLowBits); }
  void setKind(TQx_XmlNodeKind value) { FParentAndKind = (FParentAndKind & ~kLowBits) | (value & kLowBits); }
  // The namespace prefix; empty when the name has none.
  const std::string& namespace_() const { return nameEntry().prefix; }
  // Renaming an attribute re-keys it in its element's dictionary.
  void setNamespace(std::string_view value);
  // The local name.
  const std::string& name() const { return nameEntry().local; }
  void setName(std::string_view value);
  bool closed() const { return (FNameAndClosed & 1) != 0; }
  void setClosed(bool value) { FNameAndClosed = (FNameAndClosed & ~uintptr_t(1)) | (value ? 1 : 0); }

  // The typed value: the document's StringToValue of the raw text; the setter stores the value's
  // text form (integers in decimal, Booleans as "True"/"False", floating point in the general
  // invariant form with up to 15 significant digits, a Single widened to double first).
  TValue value() const { return getValue(); }
  void setValue(const TValue& pValue) { setValueImpl(pValue); }
  virtual TValue getValue() const;
  virtual void setValueImpl(const TValue& pValue);

  // The text without any conversion.
  virtual const std::string& getRawValue() const { return FValue.string(); }
  virtual void setRawValue(std::string pValue) { FValue.assign(std::move(pValue)); }
  // Direct access to the stored text, for scanners that append to it or read it without a copy.
  std::string& rawValue() { return FValue.string(); }
  const std::string& rawValue() const { return FValue.string(); }
  // The stored text as a view, without turning compact text into a std::string: what the writer
  // and the typed readers of attributes use.
  std::string_view rawText() const { return FValue.view(); }

  // "prefix:name", or the local name alone without a prefix.
  virtual std::string getQualifiedName() const;
  // Both the prefix and the local name equal (case-sensitive).
  bool equals(std::string_view pNamespace, std::string_view pName) const
  {
    return nameEntry().prefix == pNamespace && nameEntry().local == pName;
  }
  // The entry of the name in its document's name table (or the node's own).
  const detail::TQx_XmlName& nameEntry() const
  {
    return *reinterpret_cast<const detail::TQx_XmlName*>(FNameAndClosed & ~uintptr_t(1));
  }
  // Whether the prefix is declared where the node stands; the parent's answer, false without one.
  virtual bool defined(std::string_view pNamespace) const;

  virtual void toStream(TQx_StreamWriter& pStream) = 0;

protected:
  // How a node of this class is entered in its parent element; called by Attach.
  virtual void enterInto(TQx_XmlElement& pParent, std::unique_ptr<TQx_XmlNode> pSelf) = 0;
  friend class TQx_XmlElement;

  // Enters a value the parser read (compact text).
  void setParsedText(std::string_view pText) { FValue.assignCompact(pText); }
  friend class TQx_XmlDocument;

  // Four fields in two words, as elements are most of a document and this keeps one at 48 bytes:
  // the parent's address with the kind (0 to 7) in its three low bits, free since nodes are 8-byte
  // aligned; the name entry's address with the closed flag in its low bit.
  static constexpr uintptr_t kLowBits = 7;
  uintptr_t FParentAndKind = 0;
  uintptr_t FNameAndClosed = 0;
  detail::TQx_XmlValue FValue;

private:
  void setNameEntry(const detail::TQx_XmlName* pName)
  {
    FNameAndClosed = reinterpret_cast<uintptr_t>(pName) | (FNameAndClosed & 1);
  }
  friend void detail::QxReleaseTree(std::unique_ptr<TQx_XmlNode>, const detail::TQx_NodeArena&);
  // A node made without a document owns its name entry.
  bool ownsName() const { return (FNameAndClosed & ~uintptr_t(1)) != 0 && nameEntry().document == nullptr; }
  void rename(TQx_XmlDocument* pDocument, std::string_view pNamespace, std::string_view pName);
  void releaseOwnName();
};

// ---------------------------------------------------------------------------------------------
// Containers of an element

// The child list: elements in document order, owned. The parser makes it at its final length
// (see TQx_XmlDocument::parseContentOf), so its array comes from node memory like the nodes.
class TQx_XmlNodes {
  using TList = std::vector<std::unique_ptr<TQx_XmlElement>, detail::TQx_NodeAllocator<std::unique_ptr<TQx_XmlElement>>>;

public:
  QX_XML_POOLED
  class iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TQx_XmlElement*;
    using difference_type = std::ptrdiff_t;
    using pointer = TQx_XmlElement* const*;
    using reference = TQx_XmlElement*;
    iterator() = default;
    explicit iterator(TList::const_iterator it) : FIt(it) {}
    TQx_XmlElement* operator*() const { return FIt->get(); }
    iterator& operator++()
    {
      ++FIt;
      return *this;
    }
    iterator operator++(int)
    {
      iterator old = *this;
      ++FIt;
      return old;
    }
    bool operator==(const iterator& o) const { return FIt == o.FIt; }

  private:
    TList::const_iterator FIt;
  };

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  bool IsEmpty() const { return FItems.empty(); }
  // EArgumentOutOfRangeException outside 0..Count-1.
  TQx_XmlElement* Items(int32_t index) const;
  TQx_XmlElement* operator[](int32_t index) const { return Items(index); }
  TQx_XmlElement* First() const { return FItems.empty() ? nullptr : FItems.front().get(); }
  TQx_XmlElement* Last() const { return FItems.empty() ? nullptr : FItems.back().get(); }
  int32_t IndexOf(const TQx_XmlNode* node) const;
  iterator begin() const { return iterator(FItems.begin()); }
  iterator end() const { return iterator(FItems.end()); }

private:
  friend class TQx_XmlElement;
  friend class TQx_XmlDocument;
  friend void detail::QxReleaseTree(std::unique_ptr<TQx_XmlNode>, const detail::TQx_NodeArena&);
  TList FItems;
};

// The namespace dictionary of an element: declaration nodes keyed by prefix, not owned.
class TQx_XmlNamespaces {
  using TList = std::vector<std::pair<std::string, TQx_XmlNamespace*>,
                            detail::TQx_NodeAllocator<std::pair<std::string, TQx_XmlNamespace*>>>;

public:
  QX_XML_POOLED
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TQx_XmlNamespace* Find(std::string_view prefix) const;
  bool ContainsKey(std::string_view prefix) const { return Find(prefix) != nullptr; }
  TList::const_iterator begin() const { return FItems.begin(); }
  TList::const_iterator end() const { return FItems.end(); }

private:
  friend class TQx_XmlElement;
  TList FItems;
};

// The attribute dictionary of an element: owned attribute nodes (namespace declarations included)
// keyed by qualified name, enumerated in the order the keys were first added. The key is the
// node's own qualified name (renaming an entered node re-keys it), so no name is stored twice.
class TQx_XmlAttributes {
  using TList = std::vector<std::unique_ptr<TQx_XmlAttribute>, detail::TQx_NodeAllocator<std::unique_ptr<TQx_XmlAttribute>>>;

public:
  QX_XML_POOLED
  class iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TQx_XmlAttribute*;
    using difference_type = std::ptrdiff_t;
    using pointer = TQx_XmlAttribute* const*;
    using reference = TQx_XmlAttribute*;
    iterator() = default;
    explicit iterator(TList::const_iterator it) : FIt(it) {}
    TQx_XmlAttribute* operator*() const { return FIt->get(); }
    // The entry's key: the node's qualified name.
    std::string key() const;
    iterator& operator++()
    {
      ++FIt;
      return *this;
    }
    iterator operator++(int)
    {
      iterator old = *this;
      ++FIt;
      return old;
    }
    bool operator==(const iterator& o) const { return FIt == o.FIt; }

  private:
    TList::const_iterator FIt;
  };

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // The node under the key, or nullptr.
  TQx_XmlAttribute* Find(std::string_view key) const;
  bool ContainsKey(std::string_view key) const { return Find(key) != nullptr; }
  bool TryGetValue(std::string_view key, TQx_XmlAttribute*& value) const
  {
    value = Find(key);
    return value != nullptr;
  }
  // EKeyNotFoundError when the key is absent.
  TQx_XmlAttribute* Items(std::string_view key) const;
  iterator begin() const { return iterator(FItems.begin()); }
  iterator end() const { return iterator(FItems.end()); }

private:
  friend class TQx_XmlElement;
  ptrdiff_t IndexOf(std::string_view key) const;
  ptrdiff_t IndexOf(std::string_view prefix, std::string_view name) const;
  // Enters the node under its qualified name; a different node already under it is returned (the
  // caller releases it).
  std::unique_ptr<TQx_XmlAttribute> Put(std::unique_ptr<TQx_XmlAttribute> node);
  std::unique_ptr<TQx_XmlAttribute> Take(std::string_view key);
  void Reindex();

  // Hashes names of either string type, so that lookups by a view do not copy it.
  struct TKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>()(key); }
  };

  TList FItems;
  // Built once an element carries many attributes, so that lookups stay constant-time.
  using TIndex = std::unordered_map<std::string, size_t, TKeyHash, std::equal_to<>>;
  std::unique_ptr<TIndex> FIndex;
  static constexpr size_t IndexThreshold = 8;
  // The element's namespace dictionary lives here, beside the nodes it refers to: declarations
  // are attributes, so an element without attributes has none, and an element need not carry a
  // pointer for the few that declare one.
  std::unique_ptr<TQx_XmlNamespaces> FNamespaces;
};

// ---------------------------------------------------------------------------------------------
// TQx_XmlElement

class TQx_XmlElement : public TQx_XmlNode {
public:
  TQx_XmlElement(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent, std::string_view pNamespace,
                 std::string_view pName);
  TQx_XmlElement(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent, const detail::TQx_XmlName& pName)
      : TQx_XmlNode(pDocument, pParent, pName)
  {
    setKind(qxDefault);
  }
  // Releases the children, then the attribute nodes, then the namespace dictionary.
  ~TQx_XmlElement() override;

  static TQx_XmlNodeClass Class();

  // A new element entered as the last child of pParent, which owns it. A free element (a root) is
  // made with std::make_unique or a class reference's New.
  static TQx_XmlElement* Create(TQx_XmlDocument* pDocument, TQx_XmlElement* pParent, std::string_view pNamespace,
                                std::string_view pName);

  // nullptr until the first child is added, and again after clear.
  TQx_XmlNodes* nodes() const { return FNodes.get(); }
  // nullptr until the first attribute is added, and again after clearAttributes. Attributes read
  // by the parser become nodes here (see the storage note at the top).
  TQx_XmlAttributes* attributes() const { return dictionary(); }
  TQx_XmlNamespaces* namespaces() const;

  // True when this element declares the prefix, else the parent's answer.
  bool defined(std::string_view pNamespace) const override;
  // Writes the node by its kind: an element with its attributes, text and children; the
  // declaration with version, encoding (always "UTF-8", the encoding written) and standalone; a
  // processing instruction with its text; a comment, CDATA section or DOCTYPE with its text. An
  // attribute or namespace kind raises EQx_XmlStoringError "invalid node kind".
  void toStream(TQx_StreamWriter& pStream) override;

  // ---- children ----
  // Appends the node (its parent field is left as it is) and returns it.
  virtual TQx_XmlElement* add(std::unique_ptr<TQx_XmlElement> pNode);
  // Takes the node out of the child list and releases it; does nothing for a node not listed.
  virtual void remove(TQx_XmlElement* pNode);
  // Releases every child and the list itself.
  virtual void clear();
  // The first child with this local name (case-sensitive, prefix ignored), or nullptr.
  virtual TQx_XmlElement* find(std::string_view pTagname) const;
  // The first child that is of pClass or a class derived from it, or nullptr.
  virtual TQx_XmlElement* find(TQx_XmlNodeClass pClass) const;

  // ---- attributes ----
  // Enters the node under its qualified name; a different node already there is released.
  virtual TQx_XmlAttribute* addAttribute(std::unique_ptr<TQx_XmlAttribute> pAttr);
  // Looks the name up exactly as passed; when absent creates an attribute with an empty prefix
  // and pAttr as its name (which may hold a colon); then sets its typed value.
  virtual TQx_XmlAttribute* addAttribute(std::string_view pAttr, const TValue& pValue);
  TQx_XmlAttribute* addAttribute(std::string_view pAttr, std::string_view pValue);
  TQx_XmlAttribute* addAttribute(std::string_view pAttr, const char* pValue)
  {
    return addAttribute(pAttr, std::string_view(pValue));
  }
  TQx_XmlAttribute* addAttribute(std::string_view pAttr, const std::string& pValue)
  {
    return addAttribute(pAttr, std::string_view(pValue));
  }
  TQx_XmlAttribute* addAttribute(std::string_view pAttr, int32_t pValue);
  TQx_XmlAttribute* addAttribute(std::string_view pAttr, int64_t pValue);
  TQx_XmlAttribute* addAttribute(std::string_view pAttr, bool pValue);
  TQx_XmlAttribute* addAttribute(std::string_view pAttr, double pValue);
  TQx_XmlAttribute* addAttribute(std::string_view pAttr, float pValue);
  // Other integer types (unsigned, size_t, ...) store their decimal digits too.
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, int32_t> &&
             !std::is_same_v<T, int64_t> && !std::is_same_v<T, char>)
  TQx_XmlAttribute* addAttribute(std::string_view pAttr, T pValue)
  {
    if constexpr (std::is_signed_v<T>)
      return addAttribute(pAttr, static_cast<int64_t>(pValue));
    else
      return addAttributeUnsigned(pAttr, static_cast<uint64_t>(pValue));
  }

  // Each returns true when the attribute is present. An attribute present with an empty value
  // gives the empty value, empty text, 0 or false without error. The text, Integer, Boolean and
  // Single forms raise EInvalidCast when the stored text reads as another type; the Double form
  // never raises: it also reads text (retrying with ',' taken as '.') and returns false, leaving
  // pValue as it was, when no number comes out.
  virtual bool getAttribute(std::string_view pAttr, TValue& pValue) const;
  virtual bool getAttribute(std::string_view pAttr, std::string& pValue) const;
  virtual bool getAttribute(std::string_view pAttr, int32_t& pValue) const;
  virtual bool getAttribute(std::string_view pAttr, bool& pValue) const;
  virtual bool getAttribute(std::string_view pAttr, double& pValue) const;
  virtual bool getAttribute(std::string_view pAttr, float& pValue) const;
  // Takes the entry out of the dictionary and hands the node to the caller (dropping the result
  // releases it); nullptr when the node is not entered here.
  virtual std::unique_ptr<TQx_XmlAttribute> removeAttribute(TQx_XmlAttribute* pAttr);
  // Releases every attribute node (and so every namespace declaration) and the dictionaries.
  virtual void clearAttributes();

  // ---- namespaces ----
  // Enters a declaration node under its prefix; the node must be owned by this element's
  // attribute dictionary.
  virtual void addNamespace(TQx_XmlNamespace* pNamespace);
  virtual void removeNamespace(TQx_XmlNamespace* pNamespace);
  virtual void clearNamespaces();
  TQx_XmlNamespace* getNamespace(std::string_view pIndex) const;

  // ---- attribute text ----
  // The typed value turned back into text, or empty text when absent: text unchanged, an integer
  // in decimal ("007" gives "7"), a Boolean as "True"/"False", a decimal in the document's format.
  std::string getAttribute(std::string_view pIndex) const;
  // Sets the typed value to the document's StringToValue of the text, so "1.0" is stored as "1",
  // "007" as "7" and "true" as "True". A new name "p:n" gets the prefix p and local name n; a name
  // with nothing behind its first colon raises EQx_XmlParseError
  // "invalid attribute name - incomplete namespace declaration".
  void setAttribute(std::string_view pIndex, std::string_view pValue);
  // The stored text, or empty text when absent.
  std::string getAttributeRaw(std::string_view pIndex) const;
  // As setAttribute, storing the text unchanged.
  void setAttributeRaw(std::string_view pIndex, std::string_view pValue);
  // The attribute node under the qualified name, or nullptr.
  TQx_XmlAttribute* findAttribute(std::string_view pIndex) const
  {
    TQx_XmlAttributes* attributes = dictionary();
    return attributes ? attributes->Find(pIndex) : nullptr;
  }
  // The stored text of the attribute under the qualified name, without making its node; false
  // when absent. The view is valid until the element's attributes change.
  bool findAttributeText(std::string_view pIndex, std::string_view& pValue) const;

  // The nearest ancestor element (starting with the parent) that is of pClass, or whose local
  // name is pTagName; nullptr when the walk meets a node that is not an element first.
  TQx_XmlElement* searchUpwardsForNode(TQx_XmlNodeClass pClass) const;
  TQx_XmlElement* searchUpwardsForNode(std::string_view pTagName) const;

protected:
  void enterInto(TQx_XmlElement& pParent, std::unique_ptr<TQx_XmlNode> pSelf) override;

private:
  friend class TQx_XmlNode;
  friend class TQx_XmlDocument;
  friend void detail::QxReleaseTree(std::unique_ptr<TQx_XmlNode>, const detail::TQx_NodeArena&);
  TQx_XmlAttribute* addAttributeUnsigned(std::string_view pAttr, uint64_t pValue);
  // A node of the attribute dictionary was renamed.
  void attributeRenamed();
  TQx_XmlAttribute* attributeForSet(std::string_view pIndex);
  void forgetNamespace(const TQx_XmlAttribute* pNode);
  void writeStartTagAttributes(TQx_StreamWriter& pStream);

  // ---- packed attributes ----
  // A parser writes the attributes of a start tag one entry after the other into a scratch image
  // of the packed form (see Quelmar.Xml.Node.cpp), names by number (declarations of a prefix p by
  // the name p, as their nodes are keyed), and gives it to the element in one copy.
  // An entry is a head of two words (key, value length), the value's bytes and zeros up to a
  // multiple of four: the parser puts the value at out + PackedEntryHead, then has the rest
  // written (four bytes behind the value must be writable); the entry's size is returned.
  static constexpr size_t PackedEntryHead = detail::kPackedEntryHead;
  static size_t finishPackedEntry(char* pOut, const detail::TQx_XmlName& pName, bool pIsNamespace, size_t pLength)
  {
    const uint32_t head[2] = {(pName.id << 1) | (pIsNamespace ? 1u : 0u), static_cast<uint32_t>(pLength)};
    std::memcpy(pOut, head, sizeof head);
    const size_t size = detail::QxPackedEntrySize(pLength);
    // At most three bytes of padding, written as one word of zeros whatever their number: a branch
    // on the value's length modulo four is mispredicted on most entries. The caller leaves room for
    // the word behind the value; what lies past the entry is overwritten by the next one.
    static constexpr uint32_t zeros = 0;
    std::memcpy(pOut + PackedEntryHead + pLength, &zeros, sizeof zeros);
    return size;
  }
  // The whole entry at pEntry (head, value and padding), as it is copied.
  static std::string_view packedEntry(std::string_view pImage, size_t pEntry);
  // Gives an element without attributes the image of pCount entries.
  void setPackedAttributes(std::string_view pImage, uint32_t pCount);
  // The same for a whole packed block (header and entries) the parser wrote in node memory in
  // place: the header (two words, the block's size and the number of entries) is written here.
  static constexpr size_t PackedHeader = detail::kPackedHeader;
  void adoptPackedAttributes(char* pBlock, size_t pSize, uint32_t pCount)
  {
    const uint32_t header[2] = {static_cast<uint32_t>(pSize), pCount};
    std::memcpy(pBlock, header, sizeof header);
    FAttributes = reinterpret_cast<uintptr_t>(pBlock) | 1;
  }
  const uint32_t* packed() const
  {
    return (FAttributes & 1) ? reinterpret_cast<const uint32_t*>(FAttributes & ~uintptr_t(1)) : nullptr;
  }
  // The dictionary of nodes, made from the packed form when that is what the element holds.
  TQx_XmlAttributes* dictionary() const
  {
    return (FAttributes & 1) ? unpack() : reinterpret_cast<TQx_XmlAttributes*>(FAttributes);
  }
  TQx_XmlAttributes* unpack() const;
  // The node under the key when the attributes are nodes already (nullptr while packed).
  const TQx_XmlAttribute* unpackedNode(std::string_view pIndex) const;
  // The typed value of an attribute, from its packed text or its node; false when absent.
  bool typedAttribute(std::string_view pAttr, TValue& pValue) const;
  // The dictionary, made when there is none.
  TQx_XmlAttributes& ensureDictionary();
  void releaseAttributes() const;

  std::unique_ptr<TQx_XmlNodes> FNodes;
  // None (0), the packed block (its address with the low bit set) or the owned dictionary. Mutable:
  // making the nodes of a packed block changes no attribute.
  mutable uintptr_t FAttributes = 0;
};

// ---------------------------------------------------------------------------------------------
// TQx_XmlAttribute, TQx_XmlNamespace

class TQx_XmlAttribute : public TQx_XmlNode {
public:
  TQx_XmlAttribute(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent, std::string_view pNamespace,
                   std::string_view pName);
  static TQx_XmlNodeClass Class();
  // A new attribute entered in pParent's attribute dictionary.
  static TQx_XmlAttribute* Create(TQx_XmlDocument* pDocument, TQx_XmlElement* pParent, std::string_view pNamespace,
                                  std::string_view pName);

  bool defined(std::string_view pNamespace) const override;
  // ' name="value"' with the value's '&', '<' and '"' escaped.
  void toStream(TQx_StreamWriter& pStream) override;

protected:
  void enterInto(TQx_XmlElement& pParent, std::unique_ptr<TQx_XmlNode> pSelf) override;
};

// A namespace declaration: an empty prefix, the declared prefix as name (so the qualified name is
// the prefix alone) and the namespace text as value. Entered in both dictionaries of its element.
class TQx_XmlNamespace : public TQx_XmlAttribute {
public:
  TQx_XmlNamespace(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent, std::string_view pNamespace,
                   std::string_view pName);
  static TQx_XmlNodeClass Class();
  static TQx_XmlNamespace* Create(TQx_XmlDocument* pDocument, TQx_XmlElement* pParent, std::string_view pName);

  // True when its own name is the prefix.
  bool defined(std::string_view pNamespace) const override;
  void toStream(TQx_StreamWriter& pStream) override;

protected:
  void enterInto(TQx_XmlElement& pParent, std::unique_ptr<TQx_XmlNode> pSelf) override;
};

// Creates a node of class T (constructor as for class references) and enters it in pParent.
template <class T>
T* QxCreateNode(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent, std::string_view pNamespace, std::string_view pName)
{
  return static_cast<T*>(TQx_XmlNode::Attach(std::make_unique<T>(pDocument, pParent, pNamespace, pName)));
}
