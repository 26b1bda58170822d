#pragma once
// The binary FBX node tree: the file's records as the reader understands them, the nodes and
// properties the rest of the FBX loader works on, and the reader that builds the tree.
//
// A binary FBX file is a 27-byte header and a list of node records. A record is a fixed part
// (13 bytes up to version 7400, 25 bytes from 7500 on: the absolute offset of the record's end, the
// number and byte length of its properties, the length of its name), the name, the properties
// (one type-code byte and a payload each), and nested records up to the record's end; an all-zero
// fixed part closes a list. Arrays carry a 12-byte header (element count, encoding, stored length)
// and are stored raw or as zlib streams.
//
// The tree refers into the file's bytes rather than copying them: the cache that reads a file keeps
// its image, and a node or property is a few pointers into it. A compressed array is inflated the
// first time its elements are asked for, once, and kept: arrays nothing reads (of nodes the scene
// does not use) cost only their stored bytes. Nodes, properties and child lists are allocated in
// bulk by the cache (TFBXArena) and live exactly as long as it; nothing in the tree is freed on its
// own.
//
// Nothing in a file is trusted: every end offset, length and count is checked against the bytes
// that remain in its enclosing record before it is used, so a cut or damaged file ends the read
// with an error, never with a read past the image or an allocation sized by a field. An array whose
// stored bytes could not inflate to its length (deflate gives at most 1032 bytes from one) is
// refused as it is read, and all the arrays of one file inflate within one budget
// (TFBXInflation): an array that would pass it is refused before anything of it is inflated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "lib/formats/Quelmar.JSON.h"
#include "platform/ByteOrder.h"
#include "platform/Types3D.h"
#include "platform/Value.h"
#include "platform/ZLib.h"

class TFBXCache;
class TFBXDefinition;
class TFBXNode;
struct TFBXPackedArray;

// ---- the file's records -------------------------------------------------------------------------

// The 27-byte file header: the magic text (not checked), two signature bytes (not checked) and the
// format version, little-endian.
struct TFBXHeader {
  static constexpr size_t Size = 27;
  char Kaydara[21] = {};
  uint8_t Signature[2] = {};
  uint32_t Version = 0;

  // Decodes the first Size bytes of AData.
  static TFBXHeader Decode(const uint8_t* AData);
  // The magic text up to its first zero byte.
  std::string MagicText() const;
};

// True for the versions whose records use the 13-byte fixed part (7100 to 7400); every later one
// uses the 25-byte form.
constexpr bool IsFBXSmallRecordVersion(uint32_t AVersion)
{
  return AVersion == 7100 || AVersion == 7200 || AVersion == 7300 || AVersion == 7400;
}

// The fixed part of a node record, in either layout, widened to 64 bits.
struct TFBXNodeFixedRecord {
  static constexpr size_t SmallSize = 13; // TFBXNodeFixedRecord_7400
  static constexpr size_t LargeSize = 25; // TFBXNodeFixedRecord_7500

  uint64_t EndOffset = 0;          // absolute offset of the first byte after the record
  uint64_t NumProperties = 0;      // stored, not used for reading
  uint64_t PropertyListLength = 0; // byte length of the properties
  uint8_t NameLength = 0;
  bool Large = false;              // read in the 25-byte layout

  static constexpr size_t SizeOf(bool ALarge) { return ALarge ? LargeSize : SmallSize; }
  // Decodes SizeOf(ALarge) bytes.
  static TFBXNodeFixedRecord Decode(const uint8_t* AData, bool ALarge);
  size_t Size() const { return SizeOf(Large); }
  // All four fields zero: the record that closes a list of nodes.
  bool IsNull() const { return EndOffset == 0 && NumProperties == 0 && PropertyListLength == 0 && NameLength == 0; }
};

// The 12-byte header of an array property.
struct TFBXArray {
  static constexpr size_t Size = 12;
  uint32_t ArrayLength = 0;      // number of elements
  uint32_t Encoding = 0;         // 0 raw, 1 zlib
  uint32_t CompressedLength = 0; // stored bytes when Encoding is not 0
};

// A property as read: its type code, the array header of an array, the byte length of an "S" or
// "R" payload, and the payload (for arrays the element bytes, inflated).
struct TFBXPropertyRecord {
  char TypeCode = 0;
  TFBXArray ArrayType;
  uint32_t Size = 0;
  std::span<const uint8_t> Data;
};

// The element size of an array type code ("b" 1, "i" and "f" 4, "l" and "d" 8), 0 for any other code.
constexpr size_t FBXArrayElementSize(char ATypeCode)
{
  switch (ATypeCode) {
  case 'b': return 1;
  case 'i': case 'f': return 4;
  case 'l': case 'd': return 8;
  default: return 0;
  }
}

// Text from a file as a message quotes it: at most 80 characters (then "..."), malformed UTF-8
// replaced.
std::string FBXMessageText(std::string_view AText);

// The part of an FBX object name before its first #0 or #1 character (an object's name is stored
// as its own name, #0 #1, then its class name); empty when the text is empty or starts with one.
std::string_view ExtractFBXObjectName(std::string_view AName);

// ---- properties ---------------------------------------------------------------------------------

class TFBXProperty {
public:
  TFBXNode* Node() const { return FNode; }
  char TypeCode() const { return static_cast<char>(FRecord[0]); }
  bool IsArray() const { return FBXArrayElementSize(TypeCode()) != 0; }
  // The record as read (see TFBXPropertyRecord).
  TFBXPropertyRecord Data() const;
  // The payload: a scalar's bytes, a string's or raw block's bytes, an array's elements.
  std::span<const uint8_t> Bytes() const;

  // A compressed array's record of its stream and elements, none for any other property.
  TFBXPackedArray* Packed() const;

  // The value by type code: "C" Boolean, "Y" 16-bit, "I" 32-bit and "L" 64-bit integers, "F"
  // Single, "D" Double, "S" string (the bytes read as UTF-8), "R" bytes (TBytes), and for the array
  // codes a std::vector of bool, int32_t, int64_t, float or double.
  TValue Value() const;
  // Only text (a string or character value) is taken: its UTF-8 bytes become the payload, which the
  // cache that holds the tree keeps; the type code stays. Any other kind raises "failed to modify
  // FBX property value - unsupported type".
  void SetValue(const TValue& AValue, TFBXCache& ACache);

  // ---- typed reading without a TValue (each raises EInvalidCast "Invalid class typecast" for a
  // property of another kind) ----
  // "S" or "R" bytes as they are stored.
  std::string_view Text() const;
  // "S" as UTF-8 text: malformed sequences read as U+FFFD.
  std::string AsString() const;
  // "C", "Y", "I", "L".
  int64_t AsInt64() const;
  // "F", "D", and the integer codes.
  double AsDouble() const;
  // Elements of an array ("b", "i", "l", "f", "d"); 0 for any other code.
  uint32_t ArrayLength() const;
  // The elements of a numeric array converted one by one to T (a "d" array read as float, an "l"
  // array as int32_t, as a static_cast does).
  template <class T>
  std::vector<T> GetArray() const;

  // { "TypeCode", "Size" for "S" and "R", "ArrayType" for arrays, "Data" }.
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const;

private:
  friend class TFBXNodeReader;
  TFBXProperty(TFBXNode* ANode, const uint8_t* ARecord) : FNode(ANode), FRecord(ARecord) {}
  // Where the payload starts; a compressed array is inflated here the first time (its errors and
  // the budget's refusal are raised from here).
  const uint8_t* Payload() const;
  template <class TOut, class TIn>
  void ConvertArray(std::vector<TOut>& ADest, const uint8_t* ASource) const;

  TFBXNode* FNode;
  // The record: the type code, the length or array header, the payload. A compressed array's is a
  // copy of its code and header in the cache's storage followed by the address of its
  // TFBXPackedArray; a rewritten text's is a record of its own there.
  const uint8_t* FRecord;
};

// ---- nodes --------------------------------------------------------------------------------------

enum class TFBXNodeType : uint8_t { ntUnknown, ntMesh, ntNull, ntLimbNode, ntSkin, ntCluster };

// The children of one node with one name, in file order: an entry of the node's child dictionary.
struct TFBXNodeList {
  std::string_view Name;
  std::span<TFBXNode* const> Nodes;
};

class TFBXNode {
public:
  TFBXNode* Parent() const { return FParent; }
  // The fixed part as read.
  TFBXNodeFixedRecord Data() const { return TFBXNodeFixedRecord::Decode(FRecord, FLarge); }
  // An object node: its first properties are an id, a name with its class, and a type ("L", "S", "S").
  bool IsObject() const
  {
    return FPropertyCount >= 3 && FProperties[0].TypeCode() == 'L' && FProperties[1].TypeCode() == 'S' &&
           FProperties[2].TypeCode() == 'S';
  }
  // The id of an object node, else 0.
  int64_t Id() const { return IsObject() ? FProperties[0].AsInt64() : 0; }
  std::string_view Name() const
  {
    const size_t size = TFBXNodeFixedRecord::SizeOf(FLarge);
    return {reinterpret_cast<const char*>(FRecord) + size, FRecord[size - 1]};
  }
  // The property template of the node's kind, once the scene conversion has looked it up.
  TFBXDefinition* Definition() const { return FDefinition; }
  void SetDefinition(TFBXDefinition* ADefinition) { FDefinition = ADefinition; }

  // ---- properties ----
  std::span<TFBXProperty> Properties() const { return {FProperties, FPropertyCount}; }
  int PropertyCount() const { return static_cast<int>(FPropertyCount); }
  // Property AIndex, none outside the list.
  TFBXProperty* Property(int AIndex) const
  {
    return static_cast<unsigned>(AIndex) < FPropertyCount ? &FProperties[AIndex] : nullptr;
  }

  // ---- children: a dictionary from name to the children of that name in file order, the names in
  // the order they first occur ----
  bool HasNodes() const { return FNodeCount != 0; }
  // Every child, list by list in the dictionary's order.
  std::span<TFBXNode* const> Nodes() const { return {FChildren, FNodeCount}; }
  std::span<const TFBXNodeList> NodeLists() const { return {Lists(), FListCount}; }
  // The children named AName; empty when there is none.
  std::span<TFBXNode* const> FindNodes(std::string_view AName) const;
  // The first child named AName, or none.
  TFBXNode* FindFirstNode(std::string_view AName) const
  {
    const auto nodes = FindNodes(AName);
    return nodes.empty() ? nullptr : nodes.front();
  }
  // Property AIndex of the first child named AName; none without such a child or property.
  TFBXProperty* FindNodeProperty(std::string_view AName, int AIndex) const
  {
    const TFBXNode* node = FindFirstNode(AName);
    return node ? node->Property(AIndex) : nullptr;
  }

  // ---- what an object node says of itself ----
  // The first property as text; empty without properties. A property that is no string raises
  // EInvalidCast.
  std::string NodeTypeCode() const { return PropertyText(0); }
  // The second property as text (the object's name with its class), empty with fewer than two.
  std::string NodeName() const { return PropertyText(1); }
  // From the third property: "Mesh", "Null", "LimbNode", "Skin", "Cluster"; ntUnknown for any other
  // text, a property that is no string, or fewer than three properties.
  TFBXNodeType NodeType() const;
  // The third property as text, "Mesh" given as "FbxMesh"; empty with fewer than three.
  std::string NodeTypeStr() const;
  // Always the identity: a node's transform is computed from its "P" entries by the scene conversion.
  TMatrix3D EvaluateLocalTransform() const { return TMatrix3D::Identity(); }

  // The typed value of a "P" entry (name, type name, label, flags, values...): by the type name,
  // lower-cased: "bool", "double", "enum", "int", "kstring", "ktime", "number", "short" and
  // "ulonglong" give the fifth property's own value; "color" and "colorrgb" a TAlphaColorF of the
  // fifth to seventh (alpha 1); "lcl translation", "lcl rotation", "lcl scaling" and "vector" a
  // TPoint3D; "vector3d" a TVector3D (w 1); "visibility" the fifth as Single. Empty with fewer than
  // five properties, and for an unknown type name, which is logged. A colour or vector entry with
  // fewer than seven properties raises EArgumentOutOfRangeException "Argument out of range"; values
  // that are no numbers raise EInvalidCast.
  TValue GetPropertyValue() const;
  // For a LimbNode: its first partner by an object-to-object connection that has this node as its
  // child, is named "Model" and is a LimbNode itself; none otherwise.
  TFBXNode* GetParent(const TFBXCache& ACache) const;

  // { "Name", "Properties" (null without), "Nodes" (one member per child name, null without) }.
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const;

private:
  friend class TFBXNodeReader;
  // Lists with these many names or fewer are searched one by one; more are found by name through
  // an index sorted by name.
  static constexpr uint32_t MaxScannedLists = 8;
  TFBXNode() = default;
  std::string PropertyText(int AIndex) const;
  // The children's block holds the children grouped by name, then the lists, then for nodes with
  // many lists the list indices sorted by name.
  const TFBXNodeList* Lists() const { return reinterpret_cast<const TFBXNodeList*>(FChildren + FNodeCount); }
  const uint32_t* ListsByName() const { return reinterpret_cast<const uint32_t*>(Lists() + FListCount); }

  TFBXNode* FParent = nullptr;
  const uint8_t* FRecord = nullptr; // the fixed part in the file; the name follows it
  TFBXProperty* FProperties = nullptr;
  TFBXNode* const* FChildren = nullptr;
  TFBXDefinition* FDefinition = nullptr;
  uint32_t FPropertyCount = 0;
  uint32_t FNodeCount = 0;
  uint32_t FListCount = 0;
  bool FLarge = false;
};

// ---- storage ------------------------------------------------------------------------------------

// Bulk storage of a node tree: objects with trivial destructors are carved out of large blocks,
// freed all together with the arena.
class TFBXArena {
public:
  TFBXArena() = default;
  TFBXArena(const TFBXArena&) = delete;
  TFBXArena& operator=(const TFBXArena&) = delete;

  // ASize bytes aligned to AAlign (a power of two up to 16), uninitialised.
  void* Allocate(size_t ASize, size_t AAlign);
  template <class T>
  T* AllocateArray(size_t ACount)
  {
    static_assert(std::is_trivially_destructible_v<T>);
    return static_cast<T*>(Allocate(sizeof(T) * ACount, alignof(T)));
  }
  // Takes a block of ASize bytes allocated elsewhere, to be freed with the arena.
  const uint8_t* Adopt(std::unique_ptr<uint8_t[]> ABlock, size_t ASize);
  // Bytes held: the blocks' sizes.
  size_t Capacity() const { return FCapacity; }

private:
  static constexpr size_t FirstBlockSize = 4096;
  static constexpr size_t MaxBlockSize = 1 << 20;
  std::vector<std::unique_ptr<uint8_t[]>> FBlocks;
  uint8_t* FCur = nullptr;
  uint8_t* FEnd = nullptr;
  size_t FNextBlockSize = FirstBlockSize;
  size_t FCapacity = 0;
};

// ---- compressed arrays ----------------------------------------------------------------------------

// What the compressed arrays of one file may inflate to in all, and the inflater they share. The
// bound is the one every input of the system has (InflateBoundFor: 100 times the file's size, at
// least 64 MiB): an array that would pass what is left of it is refused with the budget's message
// before any of it is inflated, so a file of N bytes never holds more than that bound of inflated
// arrays, however many it has. The zlib wrapper is read here and its deflate data inflated raw,
// so that the checksum is computed by the vectorised Adler32 rather than by zlib one byte at a time;
// its tests and messages are zlib's own.
class TFBXInflation {
public:
  // AName names the file in the refusal ("FBX file \"<name>\" (<size> bytes) refused - it inflates
  // beyond <bound> bytes"); its elements go to AArena.
  TFBXInflation(TFBXArena& AArena, std::string_view AName, uint64_t AFileSize);
  TFBXInflation(const TFBXInflation&) = delete;
  TFBXInflation& operator=(const TFBXInflation&) = delete;
  ~TFBXInflation();

  // The ASize bytes the zlib stream of ASourceSize bytes inflates to, in the arena. Damaged data
  // raise EZlibError ("zlib error: ..."), a stream that ends before ASize bytes EReadError, and an
  // array the budget cannot take EInflateBoundError.
  const uint8_t* Inflate(const uint8_t* ASource, uint32_t ASourceSize, uint64_t ASize);
  // Inflates those of AArrays (arrays of this file) that are not inflated yet side by side, one
  // per thread up to the processor's count, when together they are large enough for threads to pay
  // (InflateTogetherFrom compressed bytes): what one file's geometry reads at once. Only the arrays
  // the budget can take, in the order given, are inflated here, and the budget is charged with
  // them; an array left out, or one whose data are damaged, is inflated when it is read and raises
  // its error there.
  void InflateTogether(std::span<TFBXPackedArray* const> AArrays);
  const TInflateBudget& Budget() const { return FBudget; }

private:
  TFBXArena& FArena;
  TInflateBudget FBudget;
  std::unique_ptr<TInflater> FInflater; // made for the first array
};

// Runs AJob for 0 .. ACount - 1: side by side when ATogether (this thread and up to one more per
// processor, each taking the next job as it is done; one after another when no thread can be had),
// else one after another. Every job runs; the exception of the first failing one, in job order, is
// raised once all are done.
void RunFBXJobs(size_t ACount, const std::function<void(size_t)>& AJob, bool ATogether = true);

// Below this many compressed bytes, the arrays of one read are inflated one after another.
inline constexpr size_t InflateTogetherFrom = size_t(1) << 20;

// A compressed array as read: where its stream lies in the file, and its elements once inflated.
struct TFBXPackedArray {
  const uint8_t* Source = nullptr;
  uint32_t SourceSize = 0;
  uint64_t Size = 0;                  // the inflated bytes: ArrayLength x element size
  TFBXInflation* Inflation = nullptr; // of the file it is in
  const uint8_t* Elements = nullptr;  // none until first read

  const uint8_t* Get()
  {
    if (Elements == nullptr)
      Elements = Inflation->Inflate(Source, SourceSize, Size);
    return Elements;
  }
};

// The compressed arrays among AArrays (none and other properties are passed over) inflated ahead
// of their reads, side by side (TFBXInflation::InflateTogether, per file).
void InflateFBXArrays(std::span<const TFBXProperty* const> AArrays);

// ---- reading ------------------------------------------------------------------------------------

// Nodes deeper than this are refused: real files nest a handful of levels, and the tree's walks
// recurse once per level.
inline constexpr int MaxFBXNodeDepth = 256;

// Reads node records from one file image into ACache's storage and object registry. The image must
// outlive the cache (the cache keeps it: TFBXCache::AddImage), and so must AInflation, which the
// image's compressed arrays inflate through when they are first read. Offsets are positions in the
// image.
class TFBXNodeReader {
public:
  TFBXNodeReader(TFBXCache& ACache, std::span<const uint8_t> AImage, uint32_t AVersion, TFBXInflation& AInflation);
  ~TFBXNodeReader();
  TFBXNodeReader(const TFBXNodeReader&) = delete;
  TFBXNodeReader& operator=(const TFBXNodeReader&) = delete;

  // The position of the next top-level record.
  size_t Position() const { return FPosition; }
  void SetPosition(size_t APosition) { FPosition = APosition; }
  // Reads the top-level record at Position with its properties and nested nodes, and moves past it.
  // None for the null record that closes the top-level list (the position then stays on it).
  TFBXNode* ReadTopNode();

private:
  TFBXNode* ReadNode(size_t& AAt, size_t ALimit, TFBXNode* AParent, int ADepth);
  void ReadProperties(TFBXNode& ANode, size_t AAt, size_t AEnd);
  void ReadChildren(TFBXNode& ANode, size_t AAt, size_t AEnd, int ADepth);
  void GroupChildren(TFBXNode& ANode, size_t AFirst);
  // "truncated or damaged FBX file: <what> at offset <at> needs <n> bytes, <m> left".
  [[noreturn]] static void Truncated(const std::string& AWhat, size_t AAt, uint64_t ANeeded, size_t ALimit);

  TFBXCache& FCache;
  std::span<const uint8_t> FImage;
  TFBXInflation& FInflation;
  bool FLarge;
  size_t FPosition = 0;
  // Scratch lists reused from node to node: the properties of the node being read, the children of
  // the nodes being read (each level's run ends where the next one starts), and while one node's
  // children are grouped by name, their lists, each child's list and the lists by name.
  struct TChildList {
    std::string_view Name;
    uint32_t Count = 0;
    uint32_t First = 0;
  };
  std::vector<TFBXProperty> FPropertyScratch;
  std::vector<TFBXNode*> FChildScratch;
  std::vector<TChildList> FListScratch;
  std::vector<uint32_t> FListOfChild;
  std::unordered_map<std::string_view, uint32_t> FListIndex;
};

// ---- templates ----------------------------------------------------------------------------------

namespace detail {
// One array element as T: floats to integers saturate (NaN gives 0), everything else as static_cast.
template <class TOut, class TIn>
TOut ConvertFBXElement(TIn AValue)
{
  if constexpr (std::is_floating_point_v<TIn> && std::is_integral_v<TOut> && !std::is_same_v<TOut, bool>) {
    if (!(AValue == AValue))
      return 0;
    if (AValue <= static_cast<TIn>(std::numeric_limits<TOut>::min()))
      return std::numeric_limits<TOut>::min();
    if (AValue >= static_cast<TIn>(std::numeric_limits<TOut>::max()))
      return std::numeric_limits<TOut>::max();
  }
  return static_cast<TOut>(AValue);
}
} // namespace detail

template <class TOut, class TIn>
void TFBXProperty::ConvertArray(std::vector<TOut>& ADest, const uint8_t* ASource) const
{
  for (size_t i = 0; i < ADest.size(); ++i)
    ADest[i] = detail::ConvertFBXElement<TOut>(LoadLE<TIn>(ASource + i * sizeof(TIn)));
}

template <class T>
std::vector<T> TFBXProperty::GetArray() const
{
  if (!IsArray())
    return {};
  // The elements first: a compressed array's length is only trusted once it has inflated to it.
  const uint8_t* source = Payload();
  std::vector<T> result(ArrayLength());
  switch (TypeCode()) {
  case 'b': ConvertArray<T, uint8_t>(result, source); break;
  case 'i': ConvertArray<T, int32_t>(result, source); break;
  case 'l': ConvertArray<T, int64_t>(result, source); break;
  case 'f': ConvertArray<T, float>(result, source); break;
  case 'd': ConvertArray<T, double>(result, source); break;
  default: break;
  }
  return result;
}
