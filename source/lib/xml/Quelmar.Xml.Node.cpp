#include "lib/xml/Quelmar.Xml.Node.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>
#include <typeinfo>
#include <mutex>
#include <unordered_map>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#if !defined(ASAN_POISON_MEMORY_REGION)
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "lib/xml/Quelmar.Xml.Document.h"
#include "lib/xml/Quelmar.Xml.Writer.h"
#include "platform/SysUtils.h"
#include "platform/ThreadEnd.h"

namespace {

const TFormatSettings& formatOf(const TQx_XmlDocument* document)
{
  return document ? document->format() : TFormatSettings::Invariant();
}

bool isDigit(char c)
{
  return c >= '0' && c <= '9';
}

[[noreturn]] void invalidCast()
{
  throw EInvalidCast("Invalid class typecast");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Node memory

namespace {

constexpr size_t kBlockSize = size_t(1) << 14;
constexpr size_t kBlockHeader = 64;
constexpr size_t kLargestPooled = detail::kQxLargestPooled;

// Eight-byte steps: nothing in node memory needs more alignment, and most objects are small.
size_t pooledSize(size_t size)
{
  return (size + 7) & ~size_t(7);
}

uintptr_t blockAddressOf(const void* p)
{
  return reinterpret_cast<uintptr_t>(p) & ~(uintptr_t(kBlockSize) - 1);
}

} // namespace

// The arena a thread's node memory comes from while one is current.
thread_local constinit detail::TQx_NodeArena* detail::tQxCurrentArena = nullptr;

namespace {

#if defined(QX_XML_HEAP_NODES)

// Under AddressSanitizer (see QX_XML_HEAP_NODES) arena objects are kept apart by poisoned gaps and
// poisoned again when released. The blocks of arenas are listed here, as a heap object's address
// says nothing about where it came from.
constexpr size_t kArenaGap = 16;

std::mutex gArenaBlocksLock;
std::unordered_map<uintptr_t, const detail::TQx_NodeArena*> gArenaBlocks;

const detail::TQx_NodeArena* arenaOf(const void* p)
{
  const std::lock_guard<std::mutex> lock(gArenaBlocksLock);
  const auto it = gArenaBlocks.find(blockAddressOf(p));
  return it == gArenaBlocks.end() ? nullptr : it->second;
}

#else

constexpr size_t kArenaGap = 0;

// What a block counts while it is being filled, so that releases alone never bring it to zero.
constexpr int64_t kFilling = int64_t(1) << 40;

// The head of a block: the arena it belongs to, or for a block shared by a thread's nodes the
// objects handed out and not yet released (plus kFilling while filled).
struct TBlock {
  std::atomic<int64_t> live{kFilling};
  const detail::TQx_NodeArena* arena = nullptr;
};

TBlock* blockOf(const void* p)
{
  return reinterpret_cast<TBlock*>(blockAddressOf(p));
}

const detail::TQx_NodeArena* arenaOf(const void* p)
{
  return blockOf(p)->arena;
}

// Takes n from the block's count and returns the block to the heap when that was the last.
void settle(TBlock* block, int64_t n)
{
  if (block->live.fetch_sub(n, std::memory_order_acq_rel) == n) {
    block->~TBlock();
    ::operator delete(static_cast<void*>(block), std::align_val_t(kBlockSize));
  }
}

// The block a thread cuts objects from. Releasing may happen on any thread: only the count is
// shared, and it is atomic.
struct TFiller {
  TBlock* block = nullptr;
  char* next = nullptr;
  char* end = nullptr;
  int64_t handedOut = 0;

  void retire()
  {
    if (block)
      settle(block, kFilling - handedOut);
    block = nullptr;
    next = end = nullptr;
  }
  void start()
  {
    void* memory = ::operator new(kBlockSize, std::align_val_t(kBlockSize));
    block = new (memory) TBlock();
    next = static_cast<char*>(memory) + kBlockHeader;
    end = static_cast<char*>(memory) + kBlockSize;
    handedOut = 0;
  }
};

// Releases are counted per thread and settled with their block once a release falls in another
// block, or the thread ends: the count is shared (a tree may be released on another thread than
// the one that made it), and releasing a tree object by object would otherwise pay for one
// atomic operation per object. A block thus goes back to the heap at the next release elsewhere.
struct TPendingRelease {
  TBlock* block = nullptr;
  int64_t count = 0;
  void flush()
  {
    if (block)
      settle(block, count);
    block = nullptr;
    count = 0;
  }
  void add(TBlock* b)
  {
    if (b != block) {
      flush();
      block = b;
    }
    ++count;
  }
};

// A thread's block and its pending releases, settled when the thread ends: trivially destructible,
// as a thread_local with a destructor is noted by the C library in memory it may not find
// (platform/ThreadEnd.h).
struct TThreadNodes {
  TFiller filler;
  TPendingRelease pending;
};

constinit thread_local TThreadNodes tNodes;

void SettleThreadNodes(void* AState) noexcept
{
  auto* nodes = static_cast<TThreadNodes*>(AState);
  nodes->pending.flush();
  nodes->filler.retire();
}

TThreadEndCall gThreadNodesEnd(SettleThreadNodes);

#endif

} // namespace

namespace {
std::atomic<uint64_t> gNodeMemoryEpoch{0};
inline void nodeMemoryEvent()
{
  gNodeMemoryEpoch.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

uint64_t detail::QxNodeMemoryEpoch() noexcept
{
  return gNodeMemoryEpoch.load(std::memory_order_relaxed);
}

void detail::QxNoteNodeEntered() noexcept
{
  if (!detail::tQxCurrentArena)
    nodeMemoryEvent();
}

namespace {
// A node has come to own memory the arena does not hold (a string's characters, an attribute
// dictionary with its index and keys): counted even while a load fills an arena, so that the tree
// it belongs to is released node by node rather than with the arena's blocks.
inline void noteOwnedElsewhere() noexcept
{
  nodeMemoryEvent();
}
} // namespace

void* detail::QxNodeAllocateSlow(size_t size)
{
  if (TQx_NodeArena* arena = detail::tQxCurrentArena)
    return arena->allocate(size);
  nodeMemoryEvent();
#if defined(QX_XML_HEAP_NODES)
  return ::operator new(size);
#else
  size = pooledSize(size);
  if (size > kLargestPooled)
    return ::operator new(size);
  TFiller& filler = tNodes.filler;
  if (static_cast<size_t>(filler.end - filler.next) < size) {
    filler.retire();
    filler.start();
    gThreadNodesEnd.Note(&tNodes);
  }
  void* p = filler.next;
  filler.next += size;
  ++filler.handedOut;
  return p;
#endif
}

void detail::QxNodeRelease(void* p, size_t size) noexcept
{
  if (!p)
    return;
  if (pooledSize(size) > kLargestPooled) {
    nodeMemoryEvent();
    ::operator delete(p);
    return;
  }
#if defined(QX_XML_HEAP_NODES)
  if (arenaOf(p)) {
    ASAN_POISON_MEMORY_REGION(p, size);
    return;
  }
  nodeMemoryEvent();
  ::operator delete(p);
#else
  // An arena's memory goes back with its arena.
  TBlock* block = blockOf(p);
  if (!block->arena) {
    nodeMemoryEvent();
    if (tNodes.pending.block != block)
      gThreadNodesEnd.Note(&tNodes);
    tNodes.pending.add(block);
  }
#endif
}

void detail::TQx_NodeArena::TBlockRelease::operator()(void* block) const noexcept
{
#if defined(QX_XML_HEAP_NODES)
  {
    const std::lock_guard<std::mutex> lock(gArenaBlocksLock);
    gArenaBlocks.erase(reinterpret_cast<uintptr_t>(block));
  }
  ASAN_UNPOISON_MEMORY_REGION(block, kBlockSize);
#else
  static_cast<TBlock*>(block)->~TBlock();
#endif
  ::operator delete(block, std::align_val_t(kBlockSize));
}

detail::TQx_NodeArena::~TQx_NodeArena() = default;

namespace {
// Room for one more entry before the memory it will note is taken, so that noting it cannot fail
// and leak it; the room grows by half as much again each time (a reserve of exactly one more
// would copy the whole list on every block).
template <class TList>
void reserveOneMore(TList& list)
{
  if (list.size() == list.capacity())
    list.reserve(std::max<size_t>(16, list.capacity() + list.capacity() / 2));
}
} // namespace

void* detail::TQx_NodeArena::allocate(size_t size)
{
  size = pooledSize(size);
  if (size > kLargestPooled) {
    reserveOneMore(FLarge);
    FLarge.push_back(::operator new(size));
    return FLarge.back();
  }
  if (static_cast<size_t>(FEnd - FNext) < size + kArenaGap) {
    reserveOneMore(FBlocks);
    void* memory = ::operator new(kBlockSize, std::align_val_t(kBlockSize));
    FBlocks.emplace_back(memory);
#if defined(QX_XML_HEAP_NODES)
    {
      const std::lock_guard<std::mutex> lock(gArenaBlocksLock);
      gArenaBlocks[reinterpret_cast<uintptr_t>(memory)] = this;
    }
    ASAN_POISON_MEMORY_REGION(memory, kBlockSize);
#else
    new (memory) TBlock();
    static_cast<TBlock*>(memory)->arena = this;
#endif
    FNext = static_cast<char*>(memory) + kBlockHeader;
    FEnd = static_cast<char*>(memory) + kBlockSize;
  }
  void* p = FNext;
  FNext += size + kArenaGap;
  ASAN_UNPOISON_MEMORY_REGION(p, size);
  return p;
}

void detail::TQx_NodeArena::releaseWhole(std::unique_ptr<TQx_XmlNode> root)
{
  // The nodes' memory is the arena's: none of them is destroyed.
  static_cast<void>(root.release());
  for (void* p : FLarge)
    ::operator delete(p);
  FLarge.clear();
}

bool detail::TQx_NodeArena::holds(const void* p, size_t size) const
{
  return p && pooledSize(size) <= kLargestPooled && arenaOf(p) == this;
}

detail::TQx_NodeArenaScope::TQx_NodeArenaScope(TQx_NodeArena* arena) : FPrevious(detail::tQxCurrentArena)
{
  detail::tQxCurrentArena = arena;
}

detail::TQx_NodeArenaScope::~TQx_NodeArenaScope()
{
  detail::tQxCurrentArena = FPrevious;
}

// ---------------------------------------------------------------------------------------------
// Names

size_t detail::TQx_XmlNameTable::hashOf(std::string_view prefix, std::string_view local)
{
  // FNV-1a: names are short, and a multiply a byte is cheaper than setting up a wider hash.
  uint64_t h = 1469598103934665603ull;
  for (const char c : prefix)
    h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  h = (h ^ uint8_t(':')) * 1099511628211ull;
  for (const char c : local)
    h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  return static_cast<size_t>(h ^ (h >> 29));
}

const detail::TQx_XmlName* detail::TQx_XmlNameTable::find(std::string_view prefix, std::string_view local) const
{
  if (FSlots.empty())
    return nullptr;
  const size_t mask = FSlots.size() - 1;
  const size_t hash = hashOf(prefix, local);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t slot = FSlots[i];
    if (slot == 0)
      return nullptr;
    const TQx_XmlName& name = FNames[slot - 1];
    if (name.hash == static_cast<uint32_t>(hash) && name.local == local && name.prefix == prefix)
      return &name;
  }
}

const detail::TQx_XmlName* detail::TQx_XmlNameTable::findKey(std::string_view key) const
{
  const size_t colon = key.find(':');
  if (colon == std::string_view::npos)
    return find(std::string_view(), key);
  return find(key.substr(0, colon), key.substr(colon + 1));
}

const detail::TQx_XmlName& detail::TQx_XmlNameTable::intern(std::string_view prefix, std::string_view local)
{
  if (const TQx_XmlName* known = find(prefix, local))
    return *known;
  // At most half full, so that a search meets a free slot soon.
  if ((FNames.size() + 1) * 2 > FSlots.size())
    grow();
  TQx_XmlName& name = FNames.emplace_back();
  name.prefix = prefix;
  name.local = local;
  name.qualified = prefix.empty() ? std::string(local) : std::string(prefix) + ':' + std::string(local);
  name.id = static_cast<uint32_t>(FNames.size() - 1);
  name.document = FDocument;
  const size_t hash = hashOf(prefix, local);
  name.hash = static_cast<uint32_t>(hash);
  const size_t mask = FSlots.size() - 1;
  size_t i = hash & mask;
  while (FSlots[i] != 0)
    i = (i + 1) & mask;
  FSlots[i] = name.id + 1;
  return name;
}

void detail::TQx_XmlNameTable::grow()
{
  FSlots.assign(std::max<size_t>(64, FSlots.size() * 2), 0);
  const size_t mask = FSlots.size() - 1;
  for (const TQx_XmlName& name : FNames) {
    size_t i = hashOf(name.prefix, name.local) & mask; // the full hash, not the stored 32 bits
    while (FSlots[i] != 0)
      i = (i + 1) & mask;
    FSlots[i] = name.id + 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Values


const std::string& detail::TQx_XmlValue::string() const
{
  static const std::string empty;
  if (FBits == 0)
    return empty;
  if (!isString()) {
    // Turned into a string once; the text stays the same.
    const std::string_view text = view();
    void* memory = QxNodeAllocate(sizeof(std::string));
    auto* owned = new (memory) std::string(text);
    noteOwnedElsewhere();
    if ((FBits & kTagMask) == kRecord)
      QxNodeRelease(reinterpret_cast<void*>(FBits & ~kTagMask), recordSize(text.size()));
    FBits = reinterpret_cast<uintptr_t>(owned);
  }
  return *reinterpret_cast<const std::string*>(FBits);
}

std::string& detail::TQx_XmlValue::string()
{
  if (FBits == 0) {
    void* memory = QxNodeAllocate(sizeof(std::string));
    FBits = reinterpret_cast<uintptr_t>(new (memory) std::string());
    noteOwnedElsewhere();
  } else if (!isString()) {
    static_cast<const TQx_XmlValue*>(this)->string();
  }
  return *reinterpret_cast<std::string*>(FBits);
}

void detail::TQx_XmlValue::assign(std::string text)
{
  if (isString()) {
    *reinterpret_cast<std::string*>(FBits) = std::move(text);
    return;
  }
  reset();
  if (text.empty())
    return;
  void* memory = QxNodeAllocate(sizeof(std::string));
  FBits = reinterpret_cast<uintptr_t>(new (memory) std::string(std::move(text)));
  noteOwnedElsewhere();
}

void detail::TQx_XmlValue::throwOutOfRange()
{
  throw EArgumentOutOfRangeException("Argument out of range");
}

void detail::TQx_XmlValue::releaseOwned()
{
  if ((FBits & kTagMask) == kRecord) {
    const auto* record = reinterpret_cast<const uint32_t*>(FBits & ~kTagMask);
    QxNodeRelease(reinterpret_cast<void*>(FBits & ~kTagMask), recordSize(record[0]));
  } else if (isString()) {
    auto* owned = reinterpret_cast<std::string*>(FBits);
    owned->~basic_string();
    QxNodeRelease(owned, sizeof(std::string));
  }
  FBits = 0;
}

// ---------------------------------------------------------------------------------------------
// Releasing a tree

namespace {

// A plain element of the arena, whose destructor can be skipped once what it owns elsewhere is
// released: a node of another class may own anything, and a node's own name is its own.
bool inArena(const TQx_XmlNode* node, const detail::TQx_NodeArena& arena)
{
  return typeid(*node) == typeid(TQx_XmlElement) && arena.holds(node, sizeof(TQx_XmlElement));
}

} // namespace

void detail::QxReleaseTree(std::unique_ptr<TQx_XmlNode> root, const TQx_NodeArena& arena)
{
  if (!root || !inArena(root.get(), arena) || root->ownsName())
    return;
  // Depth first with a stack of our own: a tree edited after loading may be deeper than the
  // parser allows.
  std::vector<TQx_XmlElement*> stack{static_cast<TQx_XmlElement*>(root.release())};
  while (!stack.empty()) {
    TQx_XmlElement* element = stack.back();
    stack.pop_back();
    // Text read as a string, or compact text from elsewhere, is released the usual way.
    const uintptr_t bits = element->FValue.FBits;
    if ((bits & TQx_XmlValue::kTagMask) == TQx_XmlValue::kRecord) {
      const auto* record = reinterpret_cast<const uint32_t*>(bits & ~TQx_XmlValue::kTagMask);
      if (!arena.holds(record, sizeof(uint32_t) + record[0]))
        element->FValue.reset();
    } else if (element->FValue.isString()) {
      element->FValue.reset();
    }
    if (const uint32_t* block = element->packed()) {
      if (!arena.holds(block, block[0]))
        element->releaseAttributes();
    } else if (element->FAttributes) {
      element->releaseAttributes();
    }
    if (element->FNodes) {
      // Children the arena holds are taken out of the list; the list then releases the rest.
      for (std::unique_ptr<TQx_XmlElement>& child : element->FNodes->FItems)
        if (child && inArena(child.get(), arena) && !child->ownsName())
          stack.push_back(child.release());
      element->FNodes.reset();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Class references

std::unique_ptr<TQx_XmlNode> TQx_XmlNodeMetaClass::New(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent,
                                                       std::string_view pNamespace, std::string_view pName) const
{
  if (!FNew)
    throw EInvalidOperation("Cannot create an instance of the abstract class " + ClassName());
  return FNew(pDocument, pParent, pNamespace, pName);
}

TQx_XmlNode* TQx_XmlNodeMetaClass::Create(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent,
                                         std::string_view pNamespace, std::string_view pName) const
{
  return TQx_XmlNode::Attach(New(pDocument, pParent, pNamespace, pName));
}

TQx_XmlNodeClass TQx_XmlNode::Class()
{
  static const TQx_XmlNodeMetaClass meta("Quelmar.Xml.Node.TQx_XmlNode", nullptr, TClassOf<TQx_XmlNode>());
  return &meta;
}

QX_XML_NODE_CLASS(TQx_XmlElement, "Quelmar.Xml.Node.TQx_XmlElement", TQx_XmlNode)
QX_XML_NODE_CLASS(TQx_XmlAttribute, "Quelmar.Xml.Node.TQx_XmlAttribute", TQx_XmlNode)
QX_XML_NODE_CLASS(TQx_XmlNamespace, "Quelmar.Xml.Node.TQx_XmlNamespace", TQx_XmlAttribute)

// ---------------------------------------------------------------------------------------------
// Typed values

TValue TQx_XmlDocument::StringToValue(std::string_view pData) const
{
  if (pData.empty())
    return TValue();
  const char first = pData[0];
  if (first == '+' || first == '-' || first == '.' || isDigit(first)) {
    // Sign, digits, at most one point, an optional exponent; nothing else, no blanks.
    const std::string_view body = (first == '+' || first == '-') ? pData.substr(1) : pData;
    if (pData.find('.') == std::string_view::npos) {
      if (body.empty() || !std::all_of(body.begin(), body.end(), isDigit))
        return TValue(std::string(pData));
      int64_t v = 0;
      const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
      if (r.ec != std::errc() || (first == '-' ? -v : v) < INT32_MIN || (first == '-' ? -v : v) > INT32_MAX)
        return TValue(std::string(pData));
      return TValue::FromInteger(static_cast<int32_t>(first == '-' ? -v : v));
    }
    size_t i = 0;
    size_t digits = 0;
    while (i < body.size() && isDigit(body[i]))
      ++i, ++digits;
    if (i < body.size() && body[i] == Fformat.DecimalSeparator)
      ++i;
    while (i < body.size() && isDigit(body[i]))
      ++i, ++digits;
    if (digits > 0 && i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      size_t j = i + 1;
      if (j < body.size() && (body[j] == '+' || body[j] == '-'))
        ++j;
      const size_t expStart = j;
      while (j < body.size() && isDigit(body[j]))
        ++j;
      if (j > expStart)
        i = j;
    }
    double v = 0;
    if (digits > 0 && i == body.size() && TryStrToFloat(pData, v, Fformat))
      return TValue::FromExtended(v);
    return TValue(std::string(pData));
  }
  if (first == 'T' || first == 't' || first == 'F' || first == 'f') {
    if (SameText(pData, "True"))
      return TValue::FromBoolean(true);
    if (SameText(pData, "False"))
      return TValue::FromBoolean(false);
  }
  return TValue(std::string(pData));
}

std::string TQx_XmlDocument::ValueToString(const TValue& pValue) const
{
  if (pValue.IsEmpty())
    return std::string();
  // Floating point in the document's own format (never the process locale); date-times, integers,
  // Booleans, texts and enumerations by their standard text.
  if (pValue.Kind() == tkFloat && !pValue.IsDateTime())
    return FloatToStr(pValue.AsExtended(), Fformat);
  return pValue.ToString();
}

namespace {

// The conversions above, for nodes made without a document.
const TQx_XmlDocument& conversionsOf(const TQx_XmlDocument* document)
{
  static const TQx_XmlDocument invariant;
  return document ? *document : invariant;
}

bool isBoolean(const TValue& v)
{
  return v.Kind() == tkEnumeration && v.TypeName() == "Boolean";
}

bool isText(const TValue& v)
{
  switch (v.Kind()) {
  case tkString:
  case tkLString:
  case tkWString:
  case tkUString:
  case tkChar:
  case tkWChar:
    return true;
  default:
    return false;
  }
}

bool isInteger(const TValue& v)
{
  return v.Kind() == tkInteger || v.Kind() == tkInt64;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TQx_XmlNode

TQx_XmlNode::TQx_XmlNode(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent, std::string_view pNamespace,
                         std::string_view pName)
{
  static_assert(alignof(TQx_XmlNode) >= 8, "the kind lives in the three low bits of the parent's address");
  setParent(pParent);
  rename(pDocument, pNamespace, pName);
}

TQx_XmlNode::~TQx_XmlNode()
{
  releaseOwnName();
}

// The name word holds an entry of its own as an owner would: taken from a unique_ptr when set and
// given back to one when released.
void TQx_XmlNode::releaseOwnName()
{
  if (ownsName())
    std::unique_ptr<const detail::TQx_XmlName>(&nameEntry()).reset();
}

void TQx_XmlNode::rename(TQx_XmlDocument* pDocument, std::string_view pNamespace, std::string_view pName)
{
  std::unique_ptr<detail::TQx_XmlName> own;
  const detail::TQx_XmlName* entry;
  if (pDocument) {
    entry = &pDocument->names().intern(pNamespace, pName);
  } else {
    own = std::make_unique<detail::TQx_XmlName>(
        detail::TQx_XmlName{std::string(pNamespace), std::string(pName), 0, 0, nullptr,
                            pNamespace.empty() ? std::string(pName)
                                               : std::string(pNamespace) + ':' + std::string(pName)});
    entry = own.get();
  }
  releaseOwnName();
  setNameEntry(own ? own.release() : entry);
}

TQx_XmlNode* TQx_XmlNode::Attach(std::unique_ptr<TQx_XmlNode> pNode)
{
  if (!pNode)
    return nullptr;
  auto* parent = dynamic_cast<TQx_XmlElement*>(pNode->parent());
  if (!parent)
    throw EInvalidOperation("An XML node can only be entered in a parent element");
  TQx_XmlNode* node = pNode.get();
  node->enterInto(*parent, std::move(pNode));
  return node;
}

TValue TQx_XmlNode::getValue() const
{
  return conversionsOf(document()).StringToValue(getRawValue());
}

void TQx_XmlNode::setValueImpl(const TValue& pValue)
{
  setRawValue(conversionsOf(document()).ValueToString(pValue));
}

std::string TQx_XmlNode::getQualifiedName() const
{
  const detail::TQx_XmlName& entry = nameEntry();
  if (entry.prefix.empty())
    return entry.local;
  std::string name;
  name.reserve(entry.prefix.size() + 1 + entry.local.size());
  name.append(entry.prefix).append(1, ':').append(entry.local);
  return name;
}

void TQx_XmlNode::setNamespace(std::string_view value)
{
  // Copied first: the view may refer to the entry being replaced.
  const std::string local = nameEntry().local;
  rename(document(), value, local);
  if (auto* element = dynamic_cast<TQx_XmlElement*>(parent()); element && dynamic_cast<TQx_XmlAttribute*>(this))
    element->attributeRenamed();
}

void TQx_XmlNode::setName(std::string_view value)
{
  const std::string prefix = nameEntry().prefix;
  rename(document(), prefix, std::string(value));
  if (auto* element = dynamic_cast<TQx_XmlElement*>(parent()); element && dynamic_cast<TQx_XmlAttribute*>(this))
    element->attributeRenamed();
}

bool TQx_XmlNode::defined(std::string_view pNamespace) const
{
  return parent() ? parent()->defined(pNamespace) : false;
}

// ---------------------------------------------------------------------------------------------
// Containers

TQx_XmlElement* TQx_XmlNodes::Items(int32_t index) const
{
  if (index < 0 || index >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return FItems[static_cast<size_t>(index)].get();
}

int32_t TQx_XmlNodes::IndexOf(const TQx_XmlNode* node) const
{
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == node)
      return static_cast<int32_t>(i);
  return -1;
}

namespace {

// Whether a node's qualified name is prefix:name (or name alone for an empty prefix).
bool hasName(const TQx_XmlNode& node, std::string_view prefix, std::string_view name)
{
  return node.name() == name && node.namespace_() == prefix;
}

// Splits a qualified name as the nodes store it: the prefix is what stands before the first colon
// when the node has one; a node without a prefix may still carry a colon in its name.
bool hasKey(const TQx_XmlNode& node, std::string_view key)
{
  const std::string& prefix = node.namespace_();
  if (prefix.empty())
    return node.name() == key;
  return key.size() == prefix.size() + 1 + node.name().size() && key.starts_with(prefix) &&
         key[prefix.size()] == ':' && key.substr(prefix.size() + 1) == node.name();
}

} // namespace

std::string TQx_XmlAttributes::iterator::key() const
{
  return (*FIt)->getQualifiedName();
}

ptrdiff_t TQx_XmlAttributes::IndexOf(std::string_view key) const
{
  if (FIndex) {
    const auto it = FIndex->find(key);
    return it == FIndex->end() ? -1 : static_cast<ptrdiff_t>(it->second);
  }
  for (size_t i = 0; i < FItems.size(); ++i)
    if (hasKey(*FItems[i], key))
      return static_cast<ptrdiff_t>(i);
  return -1;
}

ptrdiff_t TQx_XmlAttributes::IndexOf(std::string_view prefix, std::string_view name) const
{
  if (FIndex) {
    if (prefix.empty())
      return IndexOf(name);
    std::string key;
    key.reserve(prefix.size() + 1 + name.size());
    key.append(prefix).append(1, ':').append(name);
    return IndexOf(key);
  }
  for (size_t i = 0; i < FItems.size(); ++i)
    if (hasName(*FItems[i], prefix, name))
      return static_cast<ptrdiff_t>(i);
  return -1;
}

TQx_XmlAttribute* TQx_XmlAttributes::Find(std::string_view key) const
{
  const ptrdiff_t i = IndexOf(key);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

TQx_XmlAttribute* TQx_XmlAttributes::Items(std::string_view key) const
{
  TQx_XmlAttribute* node = Find(key);
  if (!node)
    throw EKeyNotFoundError("Item not found");
  return node;
}

std::unique_ptr<TQx_XmlAttribute> TQx_XmlAttributes::Put(std::unique_ptr<TQx_XmlAttribute> node)
{
  detail::QxNoteNodeEntered();
  const ptrdiff_t i = IndexOf(node->namespace_(), node->name());
  if (i >= 0) {
    std::unique_ptr<TQx_XmlAttribute> old = std::move(FItems[static_cast<size_t>(i)]);
    FItems[static_cast<size_t>(i)] = std::move(node);
    return old;
  }
  if (FItems.empty())
    FItems.reserve(4); // most elements carry a few attributes: one allocation instead of three
  FItems.push_back(std::move(node));
  if (FIndex)
    FIndex->emplace(FItems.back()->getQualifiedName(), FItems.size() - 1);
  else if (FItems.size() > IndexThreshold)
    Reindex();
  return nullptr;
}

std::unique_ptr<TQx_XmlAttribute> TQx_XmlAttributes::Take(std::string_view key)
{
  const ptrdiff_t i = IndexOf(key);
  if (i < 0)
    return nullptr;
  std::unique_ptr<TQx_XmlAttribute> node = std::move(FItems[static_cast<size_t>(i)]);
  FItems.erase(FItems.begin() + i);
  FIndex.reset();
  if (FItems.size() > IndexThreshold)
    Reindex();
  return node;
}

void TQx_XmlAttributes::Reindex()
{
  FIndex = std::make_unique<TIndex>();
  FIndex->reserve(FItems.size() * 2);
  for (size_t i = 0; i < FItems.size(); ++i)
    FIndex->emplace(FItems[i]->getQualifiedName(), i);
}

TQx_XmlNamespace* TQx_XmlNamespaces::Find(std::string_view prefix) const
{
  for (const auto& [key, node] : FItems)
    if (key == prefix)
      return node;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TQx_XmlElement

TQx_XmlElement::TQx_XmlElement(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent, std::string_view pNamespace,
                               std::string_view pName)
    : TQx_XmlNode(pDocument, pParent, pNamespace, pName)
{
  setKind(qxDefault);
}

TQx_XmlElement::~TQx_XmlElement()
{
  clear();
  clearAttributes();
}

TQx_XmlElement* TQx_XmlElement::Create(TQx_XmlDocument* pDocument, TQx_XmlElement* pParent,
                                       std::string_view pNamespace, std::string_view pName)
{
  return QxCreateNode<TQx_XmlElement>(pDocument, pParent, pNamespace, pName);
}

void TQx_XmlElement::enterInto(TQx_XmlElement& pParent, std::unique_ptr<TQx_XmlNode> pSelf)
{
  pParent.add(std::unique_ptr<TQx_XmlElement>(static_cast<TQx_XmlElement*>(pSelf.release())));
}

namespace {

// The packed attributes of an element: a header of two 32-bit words (the block's size in bytes and
// the number of attributes), then per attribute a key (the name's number in the document's name
// table times two, plus one for a namespace declaration), the value's length and its bytes,
// padded to four.

struct TPackedEntry {
  uint32_t key;
  std::string_view value;
  uint32_t nameId() const { return key >> 1; }
  bool isNamespace() const { return (key & 1) != 0; }
};

template <class F>
void forEachPacked(const uint32_t* block, F f)
{
  const auto* p = reinterpret_cast<const char*>(block) + detail::kPackedHeader;
  for (uint32_t i = 0, n = block[1]; i < n; ++i) {
    uint32_t head[2];
    std::memcpy(head, p, sizeof head);
    if (!f(TPackedEntry{head[0], std::string_view(p + sizeof head, head[1])}))
      return;
    p += detail::QxPackedEntrySize(head[1]);
  }
}

// The entry under a dictionary key (a namespace declaration is keyed by its prefix alone).
bool findPacked(const uint32_t* block, const TQx_XmlDocument* document, std::string_view key, TPackedEntry& found)
{
  const detail::TQx_XmlName* name = document->names().findKey(key);
  if (!name)
    return false;
  bool hit = false;
  forEachPacked(block, [&](const TPackedEntry& e) {
    if (e.nameId() != name->id)
      return true;
    found = e;
    hit = true;
    return false;
  });
  return hit;
}

} // namespace

bool TQx_XmlElement::defined(std::string_view pNamespace) const
{
  if (const uint32_t* block = packed()) {
    bool declared = false;
    forEachPacked(block, [&](const TPackedEntry& e) {
      declared = e.isNamespace() && document()->names().byId(e.nameId()).local == pNamespace;
      return !declared;
    });
    if (declared)
      return true;
  } else if (const auto* attributes = reinterpret_cast<const TQx_XmlAttributes*>(FAttributes)) {
    if (attributes->FNamespaces && attributes->FNamespaces->ContainsKey(pNamespace))
      return true;
  }
  // A prefix declared in the xml declaration binds nothing for the content: the declaration writes
  // back its version, encoding and standalone only, so content that used it could not be read again.
  const TQx_XmlNode* above = parent();
  return above && above->kind() != qxDocument ? above->defined(pNamespace) : false;
}

std::string_view TQx_XmlElement::packedEntry(std::string_view pImage, size_t pEntry)
{
  uint32_t length;
  std::memcpy(&length, pImage.data() + pEntry + sizeof(uint32_t), sizeof length);
  return pImage.substr(pEntry, detail::QxPackedEntrySize(length));
}

void TQx_XmlElement::setPackedAttributes(std::string_view pImage, uint32_t pCount)
{
  if (FAttributes)
    releaseAttributes();
  if (pCount == 0)
    return;
  const size_t size = PackedHeader + pImage.size();
  if (size > UINT32_MAX)
    throw EArgumentOutOfRangeException("Argument out of range");
  auto* block = static_cast<uint32_t*>(detail::QxNodeAllocate(size));
  block[0] = static_cast<uint32_t>(size);
  block[1] = pCount;
  detail::QxCopyBytes(reinterpret_cast<char*>(block + 2), pImage.data(), pImage.size());
  FAttributes = reinterpret_cast<uintptr_t>(block) | 1;
}

TQx_XmlAttributes* TQx_XmlElement::unpack() const
{
  const uint32_t* block = packed();
  auto attributes = std::make_unique<TQx_XmlAttributes>();
  noteOwnedElsewhere();
  auto* self = const_cast<TQx_XmlElement*>(this);
  const detail::TQx_XmlNameTable& names = document()->names();
  attributes->FItems.reserve(block[1]);
  forEachPacked(block, [&](const TPackedEntry& e) {
    const detail::TQx_XmlName& name = names.byId(e.nameId());
    std::unique_ptr<TQx_XmlAttribute> node;
    if (e.isNamespace())
      node = std::make_unique<TQx_XmlNamespace>(document(), self, "", name.local);
    else
      node = std::make_unique<TQx_XmlAttribute>(document(), self, name.prefix, name.local);
    node->setRawValue(std::string(e.value));
    if (e.isNamespace()) {
      if (!attributes->FNamespaces)
        attributes->FNamespaces = std::make_unique<TQx_XmlNamespaces>();
      attributes->FNamespaces->FItems.emplace_back(name.local, static_cast<TQx_XmlNamespace*>(node.get()));
    }
    // The parser packs each key once.
    attributes->FItems.push_back(std::move(node));
    return true;
  });
  if (attributes->FItems.size() > TQx_XmlAttributes::IndexThreshold)
    attributes->Reindex();
  detail::QxNodeRelease(const_cast<uint32_t*>(block), block[0]);
  FAttributes = reinterpret_cast<uintptr_t>(attributes.release());
  return reinterpret_cast<TQx_XmlAttributes*>(FAttributes);
}

TQx_XmlAttributes& TQx_XmlElement::ensureDictionary()
{
  if (TQx_XmlAttributes* attributes = dictionary())
    return *attributes;
  // The word owns the dictionary: taken from a unique_ptr here, given back to one when released.
  FAttributes = reinterpret_cast<uintptr_t>(std::make_unique<TQx_XmlAttributes>().release());
  noteOwnedElsewhere();
  return *reinterpret_cast<TQx_XmlAttributes*>(FAttributes);
}

void TQx_XmlElement::releaseAttributes() const
{
  if (const uint32_t* block = packed())
    detail::QxNodeRelease(const_cast<uint32_t*>(block), block[0]);
  else
    std::unique_ptr<TQx_XmlAttributes>(reinterpret_cast<TQx_XmlAttributes*>(FAttributes)).reset();
  FAttributes = 0;
}

bool TQx_XmlElement::findAttributeText(std::string_view pIndex, std::string_view& pValue) const
{
  if (const uint32_t* block = packed()) {
    TPackedEntry entry;
    if (!findPacked(block, document(), pIndex, entry))
      return false;
    pValue = entry.value;
    return true;
  }
  const TQx_XmlAttribute* node = unpackedNode(pIndex);
  if (!node)
    return false;
  pValue = node->rawText();
  return true;
}

const TQx_XmlAttribute* TQx_XmlElement::unpackedNode(std::string_view pIndex) const
{
  const auto* attributes = packed() ? nullptr : reinterpret_cast<const TQx_XmlAttributes*>(FAttributes);
  return attributes ? attributes->Find(pIndex) : nullptr;
}

bool TQx_XmlElement::typedAttribute(std::string_view pAttr, TValue& pValue) const
{
  if (packed()) {
    std::string_view text;
    if (!findAttributeText(pAttr, text))
      return false;
    pValue = conversionsOf(document()).StringToValue(text);
    return true;
  }
  const TQx_XmlAttribute* node = unpackedNode(pAttr);
  if (!node)
    return false;
  pValue = node->getValue();
  return true;
}

TQx_XmlElement* TQx_XmlElement::add(std::unique_ptr<TQx_XmlElement> pNode)
{
  if (!pNode)
    return nullptr;
  detail::QxNoteNodeEntered();
  if (!FNodes)
    FNodes = std::make_unique<TQx_XmlNodes>();
  FNodes->FItems.push_back(std::move(pNode));
  return FNodes->FItems.back().get();
}

void TQx_XmlElement::remove(TQx_XmlElement* pNode)
{
  if (!FNodes)
    return;
  const int32_t i = FNodes->IndexOf(pNode);
  if (i >= 0)
    FNodes->FItems.erase(FNodes->FItems.begin() + i);
}

void TQx_XmlElement::clear()
{
  FNodes.reset();
}

TQx_XmlElement* TQx_XmlElement::find(std::string_view pTagname) const
{
  if (FNodes)
    for (TQx_XmlElement* child : *FNodes)
      if (child->name() == pTagname)
        return child;
  return nullptr;
}

TQx_XmlElement* TQx_XmlElement::find(TQx_XmlNodeClass pClass) const
{
  if (FNodes && pClass)
    for (TQx_XmlElement* child : *FNodes)
      if (pClass->IsInstance(child))
        return child;
  return nullptr;
}

TQx_XmlElement* TQx_XmlElement::searchUpwardsForNode(TQx_XmlNodeClass pClass) const
{
  for (TQx_XmlNode* node = parent(); node;) {
    auto* element = dynamic_cast<TQx_XmlElement*>(node);
    if (pClass && pClass->IsInstance(node))
      return element;
    if (!element)
      return nullptr;
    node = element->parent();
  }
  return nullptr;
}

TQx_XmlElement* TQx_XmlElement::searchUpwardsForNode(std::string_view pTagName) const
{
  for (TQx_XmlNode* node = parent(); node;) {
    auto* element = dynamic_cast<TQx_XmlElement*>(node);
    if (node->name() == pTagName)
      return element;
    if (!element)
      return nullptr;
    node = element->parent();
  }
  return nullptr;
}

// ---- attributes ----

void TQx_XmlElement::attributeRenamed()
{
  // Small dictionaries compare the nodes' own names; only the index of a large one holds keys.
  TQx_XmlAttributes* attributes = dictionary();
  if (attributes && attributes->FIndex)
    attributes->Reindex();
}

// Drops the namespace entry that refers to a declaration node leaving the attribute dictionary,
// so that the namespace dictionary never refers to a released node.
void TQx_XmlElement::forgetNamespace(const TQx_XmlAttribute* pNode)
{
  TQx_XmlAttributes* attributes = dictionary();
  if (!attributes || !attributes->FNamespaces || !pNode)
    return;
  auto& items = attributes->FNamespaces->FItems;
  items.erase(std::remove_if(items.begin(), items.end(), [pNode](const auto& e) { return e.second == pNode; }),
              items.end());
}

TQx_XmlAttribute* TQx_XmlElement::addAttribute(std::unique_ptr<TQx_XmlAttribute> pAttr)
{
  if (!pAttr)
    return nullptr;
  TQx_XmlAttribute* node = pAttr.get();
  std::unique_ptr<TQx_XmlAttribute> old = ensureDictionary().Put(std::move(pAttr));
  forgetNamespace(old.get());
  return node;
}

TQx_XmlAttribute* TQx_XmlElement::addAttribute(std::string_view pAttr, const TValue& pValue)
{
  TQx_XmlAttribute* node = ensureDictionary().Find(pAttr);
  if (!node)
    node = TQx_XmlAttribute::Create(document(), this, "", pAttr);
  node->setValue(pValue);
  return node;
}

TQx_XmlAttribute* TQx_XmlElement::addAttribute(std::string_view pAttr, std::string_view pValue)
{
  return addAttribute(pAttr, TValue::FromString(std::string(pValue)));
}

TQx_XmlAttribute* TQx_XmlElement::addAttribute(std::string_view pAttr, int32_t pValue)
{
  return addAttribute(pAttr, TValue::FromInteger(pValue));
}

TQx_XmlAttribute* TQx_XmlElement::addAttribute(std::string_view pAttr, int64_t pValue)
{
  return addAttribute(pAttr, TValue::FromInt64(pValue));
}

TQx_XmlAttribute* TQx_XmlElement::addAttributeUnsigned(std::string_view pAttr, uint64_t pValue)
{
  return addAttribute(pAttr, TValue::From(pValue));
}

TQx_XmlAttribute* TQx_XmlElement::addAttribute(std::string_view pAttr, bool pValue)
{
  return addAttribute(pAttr, TValue::FromBoolean(pValue));
}

TQx_XmlAttribute* TQx_XmlElement::addAttribute(std::string_view pAttr, double pValue)
{
  return addAttribute(pAttr, TValue::FromDouble(pValue));
}

TQx_XmlAttribute* TQx_XmlElement::addAttribute(std::string_view pAttr, float pValue)
{
  return addAttribute(pAttr, TValue::FromSingle(pValue));
}

namespace {

// The rule the typed attribute readers share: an absent attribute reads as the type's zero and
// false, an empty value as zero and true, and a value of a kind the type does not take raises
// EInvalidCast rather than being converted by guesswork.
template <class T, class FAccepts, class FConvert>
bool readTypedAttribute(bool present, const TValue& v, T& out, FAccepts accepts, FConvert convert)
{
  out = T();
  if (!present)
    return false;
  if (v.IsEmpty())
    return true;
  if (!accepts(v))
    invalidCast();
  out = convert(v);
  return true;
}

} // namespace

bool TQx_XmlElement::getAttribute(std::string_view pAttr, TValue& pValue) const
{
  if (typedAttribute(pAttr, pValue))
    return true;
  pValue = TValue();
  return false;
}

bool TQx_XmlElement::getAttribute(std::string_view pAttr, std::string& pValue) const
{
  TValue v;
  const bool present = typedAttribute(pAttr, v);
  return readTypedAttribute(present, v, pValue, isText, [](const TValue& x) { return x.AsString(); });
}

bool TQx_XmlElement::getAttribute(std::string_view pAttr, int32_t& pValue) const
{
  TValue v;
  const bool present = typedAttribute(pAttr, v);
  return readTypedAttribute(present, v, pValue, isInteger, [](const TValue& x) { return x.AsInteger(); });
}

bool TQx_XmlElement::getAttribute(std::string_view pAttr, bool& pValue) const
{
  TValue v;
  const bool present = typedAttribute(pAttr, v);
  return readTypedAttribute(present, v, pValue, isBoolean, [](const TValue& x) { return x.AsBoolean(); });
}

bool TQx_XmlElement::getAttribute(std::string_view pAttr, double& pValue) const
{
  TValue v;
  if (!typedAttribute(pAttr, v)) {
    pValue = 0;
    return false;
  }
  if (isInteger(v) || (v.Kind() == tkFloat && !v.IsDateTime())) {
    pValue = v.AsExtended();
    return true;
  }
  if (isText(v)) {
    const std::string text = v.AsString();
    const TFormatSettings& format = formatOf(document());
    double number;
    if (TryStrToFloat(text, number, format)) {
      pValue = number;
      return true;
    }
    // Numbers written with a decimal comma still read.
    std::string dotted = text;
    std::replace(dotted.begin(), dotted.end(), ',', '.');
    if (TryStrToFloat(dotted, number, TFormatSettings::Invariant())) {
      pValue = number;
      return true;
    }
  }
  return false;
}

bool TQx_XmlElement::getAttribute(std::string_view pAttr, float& pValue) const
{
  TValue v;
  const bool present = typedAttribute(pAttr, v);
  // The typed value of a number without a point ("1E20", as a Single of that size is written) or
  // of a whole number beyond 32 bits is text; it still reads as the number it spells in the
  // document's format. Other text ("1,5", words) and Booleans raise.
  const TFormatSettings& format = formatOf(document());
  const auto number = [&format](const TValue& x, double& d) {
    return isText(x) && TryStrToFloat(x.AsString(), d, format);
  };
  return readTypedAttribute(
      present, v, pValue,
      [&number](const TValue& x) {
        double d;
        return isInteger(x) || (x.Kind() == tkFloat && !x.IsDateTime()) || number(x, d);
      },
      [&number](const TValue& x) {
        double d = 0;
        if (number(x, d))
          return static_cast<float>(d);
        return static_cast<float>(x.AsExtended());
      });
}

std::unique_ptr<TQx_XmlAttribute> TQx_XmlElement::removeAttribute(TQx_XmlAttribute* pAttr)
{
  TQx_XmlAttributes* attributes = dictionary();
  if (!attributes || !pAttr)
    return nullptr;
  const std::string key = pAttr->getQualifiedName();
  if (attributes->Find(key) != pAttr)
    return nullptr;
  forgetNamespace(pAttr);
  return attributes->Take(key);
}

void TQx_XmlElement::clearAttributes()
{
  // The namespace dictionary, which refers to nodes owned here, goes with it.
  releaseAttributes();
}

std::string TQx_XmlElement::getAttribute(std::string_view pIndex) const
{
  TValue v;
  if (!typedAttribute(pIndex, v))
    return std::string();
  return conversionsOf(document()).ValueToString(v);
}

TQx_XmlAttribute* TQx_XmlElement::attributeForSet(std::string_view pIndex)
{
  if (TQx_XmlAttribute* node = ensureDictionary().Find(pIndex))
    return node;
  std::string_view prefix;
  std::string_view local = pIndex;
  const size_t colon = pIndex.find(':');
  if (colon != std::string_view::npos) {
    prefix = pIndex.substr(0, colon);
    local = pIndex.substr(colon + 1);
    local = local.substr(0, local.find(':'));
    if (local.empty())
      throw EQx_XmlParseError(document(), nullptr, "invalid attribute name - incomplete namespace declaration");
  }
  return TQx_XmlAttribute::Create(document(), this, prefix, local);
}

void TQx_XmlElement::setAttribute(std::string_view pIndex, std::string_view pValue)
{
  TQx_XmlAttribute* node = attributeForSet(pIndex);
  node->setValue(conversionsOf(document()).StringToValue(pValue));
}

std::string TQx_XmlElement::getAttributeRaw(std::string_view pIndex) const
{
  std::string_view text;
  if (packed())
    return findAttributeText(pIndex, text) ? std::string(text) : std::string();
  // A node's text through its own getter, which a derived class may answer.
  const TQx_XmlAttribute* node = findAttribute(pIndex);
  return node ? node->getRawValue() : std::string();
}

void TQx_XmlElement::setAttributeRaw(std::string_view pIndex, std::string_view pValue)
{
  attributeForSet(pIndex)->setRawValue(std::string(pValue));
}

// ---- namespaces ----

TQx_XmlNamespaces* TQx_XmlElement::namespaces() const
{
  TQx_XmlAttributes* attributes = dictionary();
  return attributes ? attributes->FNamespaces.get() : nullptr;
}

void TQx_XmlElement::addNamespace(TQx_XmlNamespace* pNamespace)
{
  if (!pNamespace)
    return;
  TQx_XmlAttributes& attributes = ensureDictionary();
  if (!attributes.FNamespaces)
    attributes.FNamespaces = std::make_unique<TQx_XmlNamespaces>();
  std::string key = pNamespace->getQualifiedName();
  for (auto& entry : attributes.FNamespaces->FItems)
    if (entry.first == key) {
      entry.second = pNamespace;
      return;
    }
  attributes.FNamespaces->FItems.emplace_back(std::move(key), pNamespace);
}

void TQx_XmlElement::removeNamespace(TQx_XmlNamespace* pNamespace)
{
  TQx_XmlNamespaces* namespaces = this->namespaces();
  if (!namespaces || !pNamespace)
    return;
  const std::string key = pNamespace->getQualifiedName();
  auto& items = namespaces->FItems;
  items.erase(std::remove_if(items.begin(), items.end(), [&key](const auto& e) { return e.first == key; }),
              items.end());
}

void TQx_XmlElement::clearNamespaces()
{
  if (TQx_XmlAttributes* attributes = dictionary())
    attributes->FNamespaces.reset();
}

TQx_XmlNamespace* TQx_XmlElement::getNamespace(std::string_view pIndex) const
{
  const TQx_XmlNamespaces* namespaces = this->namespaces();
  return namespaces ? namespaces->Find(pIndex) : nullptr;
}

// ---- writing ----

namespace {

void writeQualifiedName(TQx_StreamWriter& pStream, const detail::TQx_XmlName& pName)
{
  if (!pName.prefix.empty()) {
    pStream.write(pName.prefix);
    pStream.write(":");
  }
  pStream.write(pName.local);
}

} // namespace

void TQx_XmlElement::writeStartTagAttributes(TQx_StreamWriter& pStream)
{
  if (kind() == qxDocument) {
    // The declaration carries these three only, in this order, with their defaults when absent.
    // Its attributes are read as nodes (one element): a namespace declaration keyed "version"
    // writes itself as such.
    static constexpr std::string_view names[3] = {"version", "encoding", "standalone"};
    static constexpr std::string_view defaults[3] = {"1.0", "UTF-8", "yes"};
    for (int i = 0; i < 3; ++i) {
      TQx_XmlAttribute* attr = findAttribute(names[i]);
      // The text is written in UTF-8 whatever encoding the document was read from: declaring
      // another one would make every reader misread it.
      if (attr && i == 1 && !SameText(attr->getRawValue(), "UTF-8") && !SameText(attr->getRawValue(), "UTF8"))
        attr = nullptr;
      if (attr) {
        attr->toStream(pStream);
      } else {
        pStream.write(" ");
        pStream.write(names[i]);
        pStream.write("=\"");
        pStream.write(defaults[i]);
        pStream.write("\"");
      }
    }
    return;
  }
  if (const uint32_t* block = packed()) {
    // As the nodes would write themselves (TQx_XmlAttribute and TQx_XmlNamespace::toStream).
    const detail::TQx_XmlNameTable& table = document()->names();
    forEachPacked(block, [&](const TPackedEntry& e) {
      const detail::TQx_XmlName& name = table.byId(e.nameId());
      pStream.write(e.isNamespace() ? " xmlns:" : " ");
      writeQualifiedName(pStream, name);
      pStream.write("=\"");
      pStream.writeAttributeValue(e.value);
      pStream.write("\"");
      return true;
    });
    return;
  }
  if (TQx_XmlAttributes* attributes = dictionary())
    for (TQx_XmlAttribute* attr : *attributes)
      attr->toStream(pStream);
}

void TQx_XmlElement::toStream(TQx_StreamWriter& pStream)
{
  const bool beautified = pStream.beautified();
  switch (kind()) {
  case qxDefault:
    pStream.write("<", beautified);
    break;
  case qxDocument:
  case qxStylesheet:
    pStream.write("<?", beautified);
    break;
  case qxData:
    pStream.write("<![CDATA[", beautified);
    break;
  case qxComment:
    pStream.write("<!--", beautified);
    break;
  case qxDocType:
    pStream.write("<!DOCTYPE", beautified);
    break;
  default:
    throw EQx_XmlStoringError(document(), &pStream, "invalid node kind");
  }
  // A comment, CDATA section or DOCTYPE carries no name in the text: writing the parser's
  // "COMMENT", "CDATA" or "DOCTYPE" would change the text on every round trip.
  if (kind() != qxData && kind() != qxComment && kind() != qxDocType) {
    writeQualifiedName(pStream, nameEntry());
    writeStartTagAttributes(pStream);
  }

  const std::string_view value = rawText();
  switch (kind()) {
  case qxDefault:
    if ((FNodes && !FNodes->IsEmpty()) || !value.empty()) {
      pStream.write(">");
      pStream.writeText(value);
      if (FNodes) {
        if (beautified)
          pStream.crlf();
        pStream.indent();
        for (TQx_XmlElement* child : *FNodes)
          child->toStream(pStream);
        pStream.outdent();
      }
      pStream.write("</", beautified && FNodes);
      writeQualifiedName(pStream, nameEntry());
      pStream.write(">");
    } else {
      pStream.write(" />");
    }
    if (beautified)
      pStream.crlf();
    break;
  case qxDocument:
  case qxStylesheet:
    // A processing instruction in the tree keeps its text as its value. The root's value is the
    // text found outside every element, which has no place in a document and is not written.
    if (kind() == qxStylesheet && parent() && !value.empty()) {
      pStream.write(" ");
      pStream.write(value);
    }
    pStream.write("?>");
    if (beautified)
      pStream.crlf();
    if (FNodes)
      for (TQx_XmlElement* child : *FNodes)
        child->toStream(pStream);
    break;
  case qxData:
    pStream.writeCData(value);
    pStream.write("]]>");
    if (beautified)
      pStream.crlf();
    break;
  case qxDocType:
    // The text as read begins with the blank behind the word DOCTYPE; one made in code may not.
    if (!value.empty() && static_cast<unsigned char>(value[0]) > 32)
      pStream.write(" ");
    pStream.write(value);
    pStream.write(">");
    if (beautified)
      pStream.crlf();
    break;
  default: // qxComment
    pStream.write(value);
    pStream.write("-->");
    if (beautified)
      pStream.crlf();
    break;
  }
}

// ---------------------------------------------------------------------------------------------
// TQx_XmlAttribute, TQx_XmlNamespace

TQx_XmlAttribute::TQx_XmlAttribute(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent, std::string_view pNamespace,
                                   std::string_view pName)
    : TQx_XmlNode(pDocument, pParent, pNamespace, pName)
{
  setKind(qxAttribute);
}

TQx_XmlAttribute* TQx_XmlAttribute::Create(TQx_XmlDocument* pDocument, TQx_XmlElement* pParent,
                                           std::string_view pNamespace, std::string_view pName)
{
  return QxCreateNode<TQx_XmlAttribute>(pDocument, pParent, pNamespace, pName);
}

void TQx_XmlAttribute::enterInto(TQx_XmlElement& pParent, std::unique_ptr<TQx_XmlNode> pSelf)
{
  pParent.addAttribute(std::unique_ptr<TQx_XmlAttribute>(static_cast<TQx_XmlAttribute*>(pSelf.release())));
}

bool TQx_XmlAttribute::defined(std::string_view pNamespace) const
{
  return parent() ? parent()->defined(pNamespace) : false;
}

void TQx_XmlAttribute::toStream(TQx_StreamWriter& pStream)
{
  pStream.write(" ");
  pStream.write(getQualifiedName());
  pStream.write("=\"");
  pStream.writeAttributeValue(getRawValue());
  pStream.write("\"");
}

TQx_XmlNamespace::TQx_XmlNamespace(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent, std::string_view pNamespace,
                                   std::string_view pName)
    : TQx_XmlAttribute(pDocument, pParent, pNamespace, pName)
{
  setKind(qxNamespace);
}

TQx_XmlNamespace* TQx_XmlNamespace::Create(TQx_XmlDocument* pDocument, TQx_XmlElement* pParent, std::string_view pName)
{
  return QxCreateNode<TQx_XmlNamespace>(pDocument, pParent, "", pName);
}

void TQx_XmlNamespace::enterInto(TQx_XmlElement& pParent, std::unique_ptr<TQx_XmlNode> pSelf)
{
  TQx_XmlAttribute::enterInto(pParent, std::move(pSelf));
  pParent.addNamespace(this);
}

bool TQx_XmlNamespace::defined(std::string_view pNamespace) const
{
  return name() == pNamespace;
}

void TQx_XmlNamespace::toStream(TQx_StreamWriter& pStream)
{
  // The declared prefix is the node's name; the "xmlns:" in front is what makes it a declaration
  // when the text is read again.
  pStream.write(" xmlns:");
  pStream.write(getQualifiedName());
  pStream.write("=\"");
  pStream.writeAttributeValue(getRawValue());
  pStream.write("\"");
}
