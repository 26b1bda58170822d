/*
 * Reads the node tree of a binary FBX file and gives typed, JSON and text access to it.
 * TFBXNodeReader walks the file image, checking each size against the enclosing record before it
 * reads on, and places nodes, properties and child lists in the cache's arena. Names and stored
 * payloads stay as pointers into the image, so image and arena must outlive the nodes. Compressed
 * arrays become TFBXPackedArray entries that are inflated on first read, or several at once
 * through InflateFBXArrays; both ways draw on the one budget that TFBXInflation keeps for a file.
 */
#include "lib/loaders/fbx/Quelmar.FBX.Nodes.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include <zlib.h>

#include "lib/loaders/fbx/Quelmar.FBX.Cache.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "platform/ZLib.h"

namespace {

// Deflate turns one input byte into at most 1032 output bytes (a run of maximal matches, one bit
// each): an array claiming more than that from its stored bytes cannot be genuine.
constexpr uint64_t MaxDeflateRatio = 1032;

std::string Quoted(std::string_view AText)
{
  return FBXMessageText(AText);
}

// "<what> of node \"<name>\"", for the truncation message.
std::string OfNode(const char* AWhat, std::string_view ANode)
{
  return Format("%s of node \"%s\"", AWhat, Quoted(ANode));
}

[[noreturn]] void InvalidCast()
{
  throw EInvalidCast("Invalid class typecast");
}

// Zero means "not a scalar" as well as "unknown": ReadProperties takes it as the sign to try the
// length-prefixed and array codes next, and Data() then yields an empty span for a code nobody
// knows.
size_t ScalarSize(char ACode)
{
  switch (ACode) {
  case 'C': return 1;
  case 'Y': return 2;
  case 'I': case 'F': return 4;
  case 'D': case 'L': return 8;
  default: return 0;
  }
}

// Big-endian, unlike the numbers of the FBX records: the Adler-32 checksum that ends a zlib stream
// is stored with its high byte first.
uint32_t LoadBE32(const uint8_t* AData)
{
  return uint32_t(AData[0]) << 24 | uint32_t(AData[1]) << 16 | uint32_t(AData[2]) << 8 | AData[3];
}

// The three fields follow the type code, so seen from the start of a property record they lie at
// offsets 1 (element count), 5 (encoding) and 9 (compressed length). Packed() and ArrayLength()
// read them at those offsets directly.
TFBXArray DecodeArray(const uint8_t* AData)
{
  return {LoadLE<uint32_t>(AData), LoadLE<uint32_t>(AData + 4), LoadLE<uint32_t>(AData + 8)};
}

template <class T>
TValue ArrayValue(const TFBXProperty& AProperty)
{
  return TValue::From(AProperty.GetArray<T>());
}

// The casts pick one JSON number type per family: integers of either width go in as int64_t and
// floats as double, so a float such as 0.1f shows the digits of its widened value.
template <class T>
TJSONValue JSONArray(const TFBXProperty& AProperty, TJSONAllocator& AAllocator)
{
  TJSONValue array(rapidjson::kArrayType);
  const std::vector<T> values = AProperty.GetArray<T>();
  array.Reserve(static_cast<rapidjson::SizeType>(values.size()), AAllocator);
  for (const T value : values) {
    if constexpr (std::is_same_v<T, bool>)
      array.PushBack(TJSONValue(static_cast<bool>(value)), AAllocator);
    else if constexpr (std::is_floating_point_v<T>)
      array.PushBack(TJSONValue(static_cast<double>(value)), AAllocator);
    else
      array.PushBack(TJSONValue(static_cast<int64_t>(value)), AAllocator);
  }
  return array;
}

} // namespace

// Shortens file text for use in messages and repairs it to valid UTF-8, since a name from a
// damaged file may hold arbitrary bytes. Up to 80 bytes are kept whole; longer text gets "..."
// after the cut.
std::string FBXMessageText(std::string_view AText)
{
  constexpr size_t MaxQuoted = 80;
  if (AText.size() <= MaxQuoted)
    return MakeValidUtf8(AText);
  // Cut at a character's first byte, so the quote ends in whole characters.
  size_t cut = MaxQuoted;
  // Bytes of the form 10xxxxxx continue a character. With a three-byte character at bytes 79 to
  // 81, byte 80 is a continuation, so the cut moves back to 79 and drops the whole character.
  // Reading AText[cut] is in range because the text is longer than MaxQuoted here.
  while (cut > 0 && (static_cast<unsigned char>(AText[cut]) & 0xC0) == 0x80)
    --cut;
  return MakeValidUtf8(AText.substr(0, cut)) + "...";
}

// ---- records ------------------------------------------------------------------------------------

TFBXHeader TFBXHeader::Decode(const uint8_t* AData)
{
  // Fixed layout: 21 bytes of magic text, the signature from offset 21, then the version at 23.
  // The caller must supply at least 27 bytes, as no length is checked here.
  TFBXHeader header;
  std::memcpy(header.Kaydara, AData, sizeof header.Kaydara);
  std::memcpy(header.Signature, AData + 21, sizeof header.Signature);
  header.Version = LoadLE<uint32_t>(AData + 23);
  return header;
}

std::string TFBXHeader::MagicText() const
{
  // The length is bounded by the field, because a damaged header need not hold a terminating zero.
  return std::string(Kaydara, strnlen(Kaydara, sizeof Kaydara));
}

// Both layouts hold the same four fields, with 8-byte numbers in the large one and 4-byte numbers
// in the small one. That makes 25 or 13 bytes including the name length, and the caller must have
// checked that they are there.
TFBXNodeFixedRecord TFBXNodeFixedRecord::Decode(const uint8_t* AData, bool ALarge)
{
  TFBXNodeFixedRecord record;
  record.Large = ALarge;
  if (ALarge) {
    record.EndOffset = LoadLE<uint64_t>(AData);
    record.NumProperties = LoadLE<uint64_t>(AData + 8);
    record.PropertyListLength = LoadLE<uint64_t>(AData + 16);
    record.NameLength = AData[24];
  } else {
    record.EndOffset = LoadLE<uint32_t>(AData);
    record.NumProperties = LoadLE<uint32_t>(AData + 4);
    record.PropertyListLength = LoadLE<uint32_t>(AData + 8);
    record.NameLength = AData[12];
  }
  return record;
}

std::string_view ExtractFBXObjectName(std::string_view AName)
{
  // The set is built with an explicit length because its first character is a zero, which would
  // otherwise end the literal and leave the set empty. "Cube\0\1Model" gives "Cube"; a name with
  // neither byte is returned whole. The result is a view into AName.
  const size_t end = AName.find_first_of(std::string_view("\0\1", 2));
  return end == std::string_view::npos ? AName : AName.substr(0, end);
}

// ---- properties ---------------------------------------------------------------------------------

const uint8_t* TFBXProperty::Payload() const
{
  switch (TypeCode()) {
  case 'S':
  case 'R':
    return FRecord + 5;
  default:
    if (!IsArray())
      return FRecord + 1;
    if (TFBXPackedArray* packed = Packed())
      return packed->Get();
    return FRecord + 1 + TFBXArray::Size;
  }
}

// A nonzero encoding marks a record that ReadProperties rewrote: in place of compressed bytes, a
// pointer to the TFBXPackedArray follows the array header. Scalars, text and stored arrays give
// nullptr.
TFBXPackedArray* TFBXProperty::Packed() const
{
  if (!IsArray() || LoadLE<uint32_t>(FRecord + 5) == 0)
    return nullptr;
  TFBXPackedArray* packed;
  // Copied bytewise since the pointer follows a header of odd length in a block allocated with
  // alignment 1, so it need not be aligned.
  std::memcpy(&packed, FRecord + 1 + TFBXArray::Size, sizeof packed);
  return packed;
}

TFBXPropertyRecord TFBXProperty::Data() const
{
  TFBXPropertyRecord record;
  record.TypeCode = TypeCode();
  switch (record.TypeCode) {
  case 'S':
  case 'R':
    record.Size = LoadLE<uint32_t>(FRecord + 1);
    record.Data = {Payload(), record.Size};
    break;
  default:
    if (const size_t element = FBXArrayElementSize(record.TypeCode)) {
      record.ArrayType = DecodeArray(FRecord + 1);
      // Measured in decoded elements, not stored bytes: a packed array of 100 elements of 8 bytes
      // gives an 800-byte span whatever its CompressedLength. Payload() inflates it here if
      // needed.
      record.Data = {Payload(), size_t(record.ArrayType.ArrayLength) * element};
    } else {
      record.Data = {Payload(), ScalarSize(record.TypeCode)};
    }
  }
  return record;
}

std::span<const uint8_t> TFBXProperty::Bytes() const
{
  return Data().Data;
}

// Read from the header alone, so asking for the count does not inflate a packed array.
uint32_t TFBXProperty::ArrayLength() const
{
  return IsArray() ? LoadLE<uint32_t>(FRecord + 1) : 0;
}

// The raw bytes of a text or raw-data property, without a copy or a UTF-8 check. The view points
// into the property's current record; use AsString() where valid UTF-8 is required.
std::string_view TFBXProperty::Text() const
{
  const char code = TypeCode();
  if (code != 'S' && code != 'R')
    InvalidCast();
  return {reinterpret_cast<const char*>(FRecord + 5), LoadLE<uint32_t>(FRecord + 1)};
}

std::string TFBXProperty::AsString() const
{
  if (TypeCode() != 'S')
    InvalidCast();
  const std::string_view text = Text();
  return IsValidUtf8(text) ? std::string(text) : MakeValidUtf8(text);
}

// Accepts booleans and integers, with any nonzero boolean byte read as 1. Floating-point
// properties are refused instead of being truncated.
int64_t TFBXProperty::AsInt64() const
{
  switch (TypeCode()) {
  case 'C': return Payload()[0] != 0;
  case 'Y': return LoadLE<int16_t>(Payload());
  case 'I': return LoadLE<int32_t>(Payload());
  case 'L': return LoadLE<int64_t>(Payload());
  default: InvalidCast();
  }
}

double TFBXProperty::AsDouble() const
{
  switch (TypeCode()) {
  case 'F': return LoadLE<float>(Payload());
  case 'D': return LoadLE<double>(Payload());
  // Integers are accepted as well, since a number may be stored in either form. An 'L' value
  // beyond 2^53 in magnitude can lose its low digits in the conversion.
  case 'Y': case 'I': case 'L': return static_cast<double>(AsInt64());
  default: InvalidCast();
  }
}

// Keeps the stored type instead of widening it: an 'F' becomes a single, a 'Y' a 16-bit integer.
// An unknown code gives an empty value, where the As... methods would throw.
TValue TFBXProperty::Value() const
{
  switch (TypeCode()) {
  case 'C': return TValue::FromBoolean(Payload()[0] != 0);
  case 'Y': return TValue::From(LoadLE<int16_t>(Payload()));
  case 'I': return TValue::FromInteger(LoadLE<int32_t>(Payload()));
  case 'F': return TValue::FromSingle(LoadLE<float>(Payload()));
  case 'D': return TValue::FromDouble(LoadLE<double>(Payload()));
  case 'L': return TValue::FromInt64(LoadLE<int64_t>(Payload()));
  case 'S': return TValue::FromString(AsString());
  case 'R': {
    const std::string_view bytes = Text();
    return TValue::From(TBytes(bytes.begin(), bytes.end()));
  }
  case 'b': return ArrayValue<bool>(*this);
  case 'i': return ArrayValue<int32_t>(*this);
  case 'l': return ArrayValue<int64_t>(*this);
  case 'f': return ArrayValue<float>(*this);
  case 'd': return ArrayValue<double>(*this);
  default: return {};
  }
}

// Replaces the text of an 'S' or 'R' property and keeps its type code. The property is pointed at
// a new record and the old one is left untouched, so views taken earlier with Text() still show
// the old bytes. Each call uses further arena memory, which is not given back until the arena
// goes.
void TFBXProperty::SetValue(const TValue& AValue, TFBXCache& ACache)
{
  const TTypeKind kind = AValue.Kind();
  const bool text = kind == tkString || kind == tkUString || kind == tkLString || kind == tkWString ||
                    kind == tkChar || kind == tkWChar;
  // Only a length-prefixed payload can change its size: a number or an array keeps its own.
  const char code = TypeCode();
  if (!text || (code != 'S' && code != 'R'))
    throw Exception("failed to modify FBX property value - unsupported type");
  const std::string bytes = AValue.AsString();
  if (bytes.size() > std::numeric_limits<uint32_t>::max())
    throw Exception("failed to modify FBX property value - unsupported type");
  // A record of its own in the cache's storage: the type code, the new length, the bytes.
  auto* record = static_cast<uint8_t*>(ACache.Arena().Allocate(5 + bytes.size(), 1));
  record[0] = static_cast<uint8_t>(code);
  StoreLE<uint32_t>(record + 1, static_cast<uint32_t>(bytes.size()));
  std::memcpy(record + 5, bytes.data(), bytes.size());
  FRecord = record;
}

// Describes the record as the file holds it, then its decoded value. Encoding and CompressedLength
// remain those of the file even though "Data" lists the inflated elements, and converting a packed
// array therefore inflates it. An unknown code yields an object without "Data".
TJSONValue TFBXProperty::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object(rapidjson::kObjectType);
  const TFBXPropertyRecord record = Data();
  JSONAddString(object, "TypeCode", std::string_view(&record.TypeCode, 1), AAllocator);
  if (record.TypeCode == 'S' || record.TypeCode == 'R') {
    JSONAddInt(object, "Size", record.Size, AAllocator);
  } else if (IsArray()) {
    TJSONValue array(rapidjson::kObjectType);
    JSONAddInt(array, "ArrayLength", record.ArrayType.ArrayLength, AAllocator);
    JSONAddInt(array, "Encoding", record.ArrayType.Encoding, AAllocator);
    JSONAddInt(array, "CompressedLength", record.ArrayType.CompressedLength, AAllocator);
    JSONAddMember(object, "ArrayType", std::move(array), AAllocator);
  }
  switch (record.TypeCode) {
  case 'C': JSONAddBool(object, "Data", Payload()[0] != 0, AAllocator); break;
  case 'D': case 'F': JSONAddFloat(object, "Data", AsDouble(), AAllocator); break;
  case 'I': case 'Y': case 'L': JSONAddInt(object, "Data", AsInt64(), AAllocator); break;
  case 'S': JSONAddString(object, "Data", AsString(), AAllocator); break;
  case 'R': {
    TJSONValue bytes(rapidjson::kArrayType);
    for (const uint8_t byte : record.Data)
      bytes.PushBack(TJSONValue(static_cast<int>(byte)), AAllocator);
    JSONAddMember(object, "Data", std::move(bytes), AAllocator);
    break;
  }
  case 'b': JSONAddMember(object, "Data", JSONArray<bool>(*this, AAllocator), AAllocator); break;
  case 'i': JSONAddMember(object, "Data", JSONArray<int32_t>(*this, AAllocator), AAllocator); break;
  case 'l': JSONAddMember(object, "Data", JSONArray<int64_t>(*this, AAllocator), AAllocator); break;
  case 'f': JSONAddMember(object, "Data", JSONArray<float>(*this, AAllocator), AAllocator); break;
  case 'd': JSONAddMember(object, "Data", JSONArray<double>(*this, AAllocator), AAllocator); break;
  default: break;
  }
  return object;
}

// ---- nodes --------------------------------------------------------------------------------------

std::span<TFBXNode* const> TFBXNode::FindNodes(std::string_view AName) const
{
  const TFBXNodeList* lists = Lists();
  // The same threshold decides in GroupChildren whether the order by name is built at all. The two
  // must agree, or the binary search below would read an index that was never written.
  if (FListCount <= MaxScannedLists) {
    for (uint32_t i = 0; i < FListCount; ++i)
      if (lists[i].Name == AName)
        return lists[i].Nodes;
    return {};
  }
  // The lists themselves stay in order of first appearance; this array holds their positions
  // sorted by name, so the search compares names through it.
  const uint32_t* byName = ListsByName();
  const uint32_t* end = byName + FListCount;
  const uint32_t* at = std::lower_bound(byName, end, AName,
                                        [lists](uint32_t AList, std::string_view AKey) { return lists[AList].Name < AKey; });
  if (at != end && lists[*at].Name == AName)
    return lists[*at].Nodes;
  return {};
}

// A missing property reads as empty text, but one that exists and is not an 'S' still throws
// EInvalidCast through AsString().
std::string TFBXNode::PropertyText(int AIndex) const
{
  const TFBXProperty* property = Property(AIndex);
  return property ? property->AsString() : std::string();
}

TFBXNodeType TFBXNode::NodeType() const
{
  const TFBXProperty* property = Property(2);
  // The code is tested before Text() is called, since Text() throws for a number. A node whose
  // third property is absent or not text is thus unknown instead of an error.
  if (property == nullptr || property->TypeCode() != 'S')
    return TFBXNodeType::ntUnknown;
  const std::string_view text = property->Text();
  if (text == "Mesh")
    return TFBXNodeType::ntMesh;
  if (text == "Null")
    return TFBXNodeType::ntNull;
  if (text == "LimbNode")
    return TFBXNodeType::ntLimbNode;
  if (text == "Skin")
    return TFBXNodeType::ntSkin;
  if (text == "Cluster")
    return TFBXNodeType::ntCluster;
  return TFBXNodeType::ntUnknown;
}

std::string TFBXNode::NodeTypeStr() const
{
  std::string text = PropertyText(2);
  return text == "Mesh" ? std::string("FbxMesh") : text;
}

// Reads a node laid out as a property entry: the type name at index 1 and the values from index 4
// on. Fewer than five properties give an empty value; a type name that is not text throws.
TValue TFBXNode::GetPropertyValue() const
{
  if (FPropertyCount < 5)
    return {};
  std::string type = FProperties[1].AsString();
  // Type names are matched without regard to ASCII case, so "Lcl Translation" and "lcl
  // translation" take the same branch.
  for (char& c : type)
    c = AsciiLower(c);
  const auto component = [this](int AIndex) {
    // The check at the top ensures index 4 alone. A vector needs 4, 5 and 6, so an entry with six
    // properties passes that check and throws here at index 6.
    if (static_cast<uint32_t>(AIndex) >= FPropertyCount)
      throw EArgumentOutOfRangeException("Argument out of range");
    return static_cast<float>(FProperties[AIndex].AsDouble());
  };
  if (type == "bool" || type == "double" || type == "enum" || type == "int" || type == "kstring" ||
      type == "ktime" || type == "number" || type == "short" || type == "ulonglong")
    return FProperties[4].Value();
  if (type == "color" || type == "colorrgb")
    return TValue::From(TAlphaColorF(component(4), component(5), component(6), 1.0f));
  if (type == "lcl translation" || type == "lcl rotation" || type == "lcl scaling" || type == "vector")
    return TValue::From(TPoint3D(component(4), component(5), component(6)));
  if (type == "vector3d")
    return TValue::From(TVector3D(component(4), component(5), component(6), 1.0f));
  if (type == "visibility")
    return TValue::FromSingle(component(4));
  const std::string_view known = "bcdeiklnsuv";
  // The first letter chooses just the wording of the log message; either way the result is the
  // empty value.
  if (!type.empty() && known.find(type[0]) != std::string_view::npos)
    Log::d(Format("TFBXNode.GetPropertyValue() : unknown property type \"%s\"", Quoted(type)));
  else
    Log::d(Format("TFBXModel.LoadMaterialFromNode.GetPropertyValue() : unknown property type \"%s\"", Quoted(type)));
  return {};
}

// Recurses through the whole subtree; the depth limit in ReadNode bounds the recursion for nodes
// read from a file. Children are written grouped by name, so the order between differently named
// siblings is not kept. Missing properties or children are written as null, not as empty
// containers.
TJSONValue TFBXNode::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object(rapidjson::kObjectType);
  JSONAddString(object, "Name", MakeValidUtf8(Name()), AAllocator);
  if (FPropertyCount == 0) {
    JSONAddNull(object, "Properties", AAllocator);
  } else {
    TJSONValue properties(rapidjson::kArrayType);
    for (const TFBXProperty& property : Properties())
      properties.PushBack(property.ToJSON(AAllocator), AAllocator);
    JSONAddMember(object, "Properties", std::move(properties), AAllocator);
  }
  if (FListCount == 0) {
    JSONAddNull(object, "Nodes", AAllocator);
  } else {
    TJSONValue nodes(rapidjson::kObjectType);
    for (const TFBXNodeList& list : NodeLists()) {
      TJSONValue children(rapidjson::kArrayType);
      for (const TFBXNode* child : list.Nodes)
        children.PushBack(child->ToJSON(AAllocator), AAllocator);
      JSONAddMember(nodes, MakeValidUtf8(list.Name), std::move(children), AAllocator);
    }
    JSONAddMember(object, "Nodes", std::move(nodes), AAllocator);
  }
  return object;
}

// ---- storage ------------------------------------------------------------------------------------

void* TFBXArena::Allocate(size_t ASize, size_t AAlign)
{
  auto aligned = [AAlign](uint8_t* APointer) {
    // Rounds up to the next multiple of AAlign, which must be a power of two for the mask to work:
    // address 13 with alignment 8 gives (13 + 7) & ~7 = 16.
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(APointer) + AAlign - 1) & ~(uintptr_t(AAlign) - 1));
  };
  if (FCur != nullptr) {
    uint8_t* at = aligned(FCur);
    // Alignment can push the pointer past the block's end, so that is tested first; otherwise the
    // difference would turn into a huge unsigned size.
    if (at <= FEnd && size_t(FEnd - at) >= ASize) {
      FCur = at + ASize;
      return at;
    }
  }
  // A large request gets a block of its own and leaves the current block in use.
  if (ASize > FNextBlockSize / 4) {
    // AAlign spare bytes leave room for shifting the start to an aligned address.
    FBlocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(ASize + AAlign));
    FCapacity += ASize + AAlign;
    return aligned(FBlocks.back().get());
  }
  FBlocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(FNextBlockSize));
  FCapacity += FNextBlockSize;
  FCur = FBlocks.back().get();
  FEnd = FCur + FNextBlockSize;
  // Each shared block is twice as large as the one before, up to MaxBlockSize, which keeps the
  // number of blocks low for big files. The request was at most a quarter of the new block, so it
  // fits behind the cursor; the rest of the previous block is abandoned.
  FNextBlockSize = std::min(FNextBlockSize * 2, MaxBlockSize);
  uint8_t* at = aligned(FCur);
  FCur = at + ASize;
  return at;
}

// Takes ownership of a block filled elsewhere, which saves copying inflated arrays. The bytes do
// not move when FBlocks grows, because the vector moves the owning pointers and not the blocks.
const uint8_t* TFBXArena::Adopt(std::unique_ptr<uint8_t[]> ABlock, size_t ASize)
{
  FBlocks.push_back(std::move(ABlock));
  FCapacity += ASize;
  return FBlocks.back().get();
}

// ---- reading ------------------------------------------------------------------------------------

TFBXInflation::TFBXInflation(TFBXArena& AArena, std::string_view AName, uint64_t AFileSize)
    : FArena(AArena),
      FBudget(AName.empty() ? Format("FBX file (%d bytes)", AFileSize)
                            : Format("FBX file \"%s\" (%d bytes)", FBXMessageText(AName), AFileSize),
              InflateBoundFor(AFileSize))
{
}

TFBXInflation::~TFBXInflation() = default;

namespace {

EZlibError ZlibFailure(const char* AMessage)
{
  return EZlibError(std::string("zlib error: ") + AMessage);
}

// The zlib wrapper's first two bytes: zlib's own tests and messages.
void CheckZlibHeader(const uint8_t* ASource, uint32_t ASourceSize)
{
  if (ASourceSize < 2)
    throw ZlibFailure("unexpected end of compressed data");
  const unsigned method = ASource[0], flags = ASource[1];
  if ((method * 256 + flags) % 31 != 0)
    throw ZlibFailure("incorrect header check");
  if ((method & 0x0F) != Z_DEFLATED)
    throw ZlibFailure("unknown compression method");
  if ((method >> 4) > 7)
    throw ZlibFailure("invalid window size");
  if (flags & 0x20)
    throw ZlibFailure(zError(Z_NEED_DICT));
}

// The deflate data after the wrapper's header inflated by AInflater (fresh or reset, raw) into
// ABuffer, which holds exactly the ASize bytes the array needs, and the wrapper's checksum checked.
void InflateArray(TInflater& AInflater, const uint8_t* ASource, uint32_t ASourceSize, uint8_t* ABuffer, uint64_t ASize)
{
  // CheckZlibHeader must have run first: it rejects sources under two bytes, for which this
  // subtraction would wrap around.
  AInflater.Feed(ASource + 2, ASourceSize - 2);
  const size_t done = AInflater.Inflate(ABuffer, static_cast<size_t>(ASize));
  if (done < ASize) {
    // A stream that ends before the array is full leaves elements unread.
    if (AInflater.Ended())
      throw EReadError("Stream read error");
    throw ZlibFailure("unexpected end of compressed data");
  }
  // Full. A stream that ends here still has its end code to read, and then its checksum; whatever
  // else it holds is not wanted.
  if (!AInflater.Ended()) {
    uint8_t probe;
    // One byte of output room lets the inflater go on to the end code; the byte itself is
    // discarded.
    AInflater.Inflate(&probe, 1);
  }
  if (AInflater.Ended()) {
    const size_t left = AInflater.Pending();
    if (left < 4)
      throw ZlibFailure("unexpected end of compressed data");
    // The checksum directly follows the deflate data, and Pending() counts the input not yet
    // consumed. With a source of 100 bytes and 4 left it starts at offset 96. Bytes behind it are
    // ignored.
    if (LoadBE32(ASource + ASourceSize - left) != Adler32(1, ABuffer, static_cast<size_t>(ASize)))
      throw ZlibFailure("incorrect data check");
  }
}

} // namespace

// Inflates one array on the calling thread and returns a pointer owned by the arena. If the data
// is damaged the exception frees the buffer, and the arena is left as it was.
const uint8_t* TFBXInflation::Inflate(const uint8_t* ASource, uint32_t ASourceSize, uint64_t ASize)
{
  CheckZlibHeader(ASource, ASourceSize);
  // A genuine array inflates to exactly its length, so one longer than what the budget has left
  // would pass it: refused before its memory is asked for.
  if (ASize > FBudget.Left())
    FBudget.Refuse();
  // One inflater serves the arrays read one by one. The reset also clears whatever state an
  // earlier, failed array left in it. It was created with the budget, whereas InflateTogether
  // charges its arrays afterwards.
  if (FInflater)
    FInflater->Reset();
  else
    FInflater = std::make_unique<TInflater>(ZWindowRaw, &FBudget);
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(ASize));
  InflateArray(*FInflater, ASource, ASourceSize, buffer.get(), ASize);
  return FArena.Adopt(std::move(buffer), static_cast<size_t>(ASize));
}

void TFBXInflation::InflateTogether(std::span<TFBXPackedArray* const> AArrays)
{
  struct TJob {
    TFBXPackedArray* Array;
    std::unique_ptr<uint8_t[]> Buffer;
    bool Done = false;
  };
  // The arrays the budget can take, in the order given: only those are inflated here, so that the
  // budget is never passed; an array it cannot take is refused when it is read.
  std::vector<TJob> jobs;
  uint64_t left = FBudget.Left();
  size_t compressed = 0;
  for (TFBXPackedArray* array : AArrays) {
    // An array that does not fit is skipped without ending the search: with 100 bytes left and
    // sizes 60, 50 and 30, the first and third are taken and 10 bytes remain. Repeated pointers
    // are dropped so that two threads never work on the same array.
    if (array == nullptr || array->Elements != nullptr || array->Inflation != this || array->Size > left ||
        std::any_of(jobs.begin(), jobs.end(), [array](const TJob& AJob) { return AJob.Array == array; }))
      continue;
    left -= array->Size;
    compressed += array->SourceSize;
    jobs.push_back({array, nullptr});
  }
  // A single array or little compressed data is not worth starting threads for; such arrays stay
  // packed and are inflated when read.
  if (jobs.size() < 2 || compressed < InflateTogetherFrom)
    return;
  // Allocated before the threads start, so a job merely fills memory that is already there. The
  // jobs vector must not grow from here on, since the threads hold references into it.
  for (TJob& job : jobs)
    job.Buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(job.Array->Size));
  // The largest first, so that the threads end about together.
  std::sort(jobs.begin(), jobs.end(),
            [](const TJob& a, const TJob& b) { return a.Array->SourceSize > b.Array->SourceSize; });
  RunFBXJobs(jobs.size(), [&](size_t AIndex) {
    TJob& job = jobs[AIndex];
    const TFBXPackedArray& array = *job.Array;
    // A damaged array is left as it is: its read inflates it again and raises its error there.
    try {
      // Each job has an inflater of its own, without the budget: neither FInflater nor the budget
      // is touched from several threads.
      TInflater inflater(ZWindowRaw);
      CheckZlibHeader(array.Source, array.SourceSize);
      InflateArray(inflater, array.Source, array.SourceSize, job.Buffer.get(), array.Size);
      job.Done = true;
    } catch (const Exception&) {
    }
  });
  // Back on the calling thread with the helpers finished, so the arena and the budget need no
  // lock. Setting Elements is what marks an array as inflated; those that failed keep nullptr and
  // are not charged.
  for (TJob& job : jobs)
    if (job.Done) {
      FBudget.Take(job.Array->Size);
      job.Array->Elements = FArena.Adopt(std::move(job.Buffer), static_cast<size_t>(job.Array->Size));
    }
}

// Runs AJob for the indices 0 to ACount - 1 and returns when all have ended. The threads draw the
// next index from a shared counter, so long and short jobs balance out. AJob must be fit to run
// concurrently unless ATogether is false, when the calling thread does all of them in order.
void RunFBXJobs(size_t ACount, const std::function<void(size_t)>& AJob, bool ATogether)
{
  std::vector<std::exception_ptr> failures(ACount);
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < ACount;) {
      try {
        // An exception must not leave a helper thread, which would end the program. It is kept
        // under its job's index and the remaining jobs still run.
        AJob(i);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  {
    // The calling thread counts as one of these, so the loop below starts one fewer.
    // hardware_concurrency() may return 0 when the number is unknown, hence the lower bound of 1.
    const size_t threads = ATogether ? std::min<size_t>(ACount, std::max(1u, std::thread::hardware_concurrency())) : 1;
    std::vector<std::jthread> helpers;
    for (size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break; // no more threads to be had: the others share the jobs
      }
    }
    // The jthreads join when this block closes, which has to happen before the failures are read.
    work();
  }
  // If several jobs failed, the one with the lowest index is reported, independent of the order in
  // which the threads ended.
  for (const std::exception_ptr& failure : failures)
    if (failure)
      std::rethrow_exception(failure);
}

// Inflates the given arrays ahead of their first read. Null entries, properties that are not
// packed and arrays already inflated are passed over, so callers may hand in whatever they are
// about to need.
void InflateFBXArrays(std::span<const TFBXProperty* const> AArrays)
{
  std::vector<TFBXPackedArray*> packed;
  for (const TFBXProperty* property : AArrays)
    if (property != nullptr)
      if (TFBXPackedArray* array = property->Packed(); array != nullptr && array->Elements == nullptr)
        packed.push_back(array);
  // Arrays of one file at a time (those of a further animation file draw on its own budget).
  while (!packed.empty()) {
    TFBXInflation* inflation = packed.front()->Inflation;
    std::vector<TFBXPackedArray*> same;
    // Moves the arrays that share the front one's TFBXInflation from packed to same. The front
    // itself matches, so each round removes at least one and the loop ends.
    std::erase_if(packed, [&](TFBXPackedArray* AArray) {
      if (AArray->Inflation != inflation)
        return false;
      same.push_back(AArray);
      return true;
    });
    inflation->InflateTogether(same);
  }
}

TFBXNodeReader::TFBXNodeReader(TFBXCache& ACache, std::span<const uint8_t> AImage, uint32_t AVersion,
                               TFBXInflation& AInflation)
    : FCache(ACache), FImage(AImage), FInflation(AInflation), FLarge(!IsFBXSmallRecordVersion(AVersion))
{
}

TFBXNodeReader::~TFBXNodeReader() = default;

void TFBXNodeReader::Truncated(const std::string& AWhat, size_t AAt, uint64_t ANeeded, size_t ALimit)
{
  // The bytes left are clamped at zero, so an offset beyond the limit is not reported as an
  // enormous remainder.
  throw Exception(Format("truncated or damaged FBX file: %s at offset %d needs %d bytes, %d left", AWhat,
                         uint64_t(AAt), ANeeded, uint64_t(ALimit - std::min(AAt, ALimit))));
}

// Returns the next top-level node, or nullptr at the null record that closes the list. The
// position does not move past that record, so a further call meets it again and returns nullptr
// once more. The child scratch is cleared because a previous read that threw may have left entries
// in it.
TFBXNode* TFBXNodeReader::ReadTopNode()
{
  FPropertyScratch.clear();
  FChildScratch.clear();
  size_t at = FPosition;
  TFBXNode* node = ReadNode(at, FImage.size(), nullptr, 0);
  if (node != nullptr)
    FPosition = at;
  return node;
}

// Reads the record at AAt with its subtree and moves AAt behind it; a null record moves it too,
// but gives nullptr. AAt must not exceed ALimit, or the unsigned subtraction below would wrap.
// Since a node must end after its own header, AAt grows with each call and the loops over siblings
// come to an end.
TFBXNode* TFBXNodeReader::ReadNode(size_t& AAt, size_t ALimit, TFBXNode* AParent, int ADepth)
{
  const size_t fixedSize = TFBXNodeFixedRecord::SizeOf(FLarge);
  if (ALimit - AAt < fixedSize)
    Truncated(AParent ? OfNode("nested record", AParent->Name()) : std::string("node record"), AAt, fixedSize, ALimit);
  const uint8_t* record = FImage.data() + AAt;
  const TFBXNodeFixedRecord fixed = TFBXNodeFixedRecord::Decode(record, FLarge);
  if (fixed.IsNull()) {
    AAt += fixedSize;
    return nullptr;
  }
  if (ADepth >= MaxFBXNodeDepth)
    throw Exception(Format("FBX nodes nested deeper than %d levels at offset %d", MaxFBXNodeDepth, uint64_t(AAt)));
  const size_t nameAt = AAt + fixedSize;
  // Sizes are compared with the room left instead of being added to an offset, so a huge value
  // from the file cannot overflow past the check.
  if (ALimit - nameAt < fixed.NameLength)
    Truncated("node name", nameAt, fixed.NameLength, ALimit);
  const std::string_view name(reinterpret_cast<const char*>(record) + fixedSize, fixed.NameLength);
  const size_t propertiesAt = nameAt + fixed.NameLength;
  // The record must end inside its parent, after its own name and property list.
  if (fixed.EndOffset < propertiesAt || fixed.EndOffset > ALimit)
    throw Exception(Format("truncated or damaged FBX file: node \"%s\" at offset %d ends at offset %d, outside of %d to %d",
                           Quoted(name), uint64_t(AAt), fixed.EndOffset, uint64_t(propertiesAt), uint64_t(ALimit)));
  const size_t end = static_cast<size_t>(fixed.EndOffset);
  if (fixed.PropertyListLength > end - propertiesAt)
    Truncated(OfNode("property list", name), propertiesAt, fixed.PropertyListLength, end);

  TFBXNode* node = new (FCache.Arena().AllocateArray<TFBXNode>(1)) TFBXNode();
  node->FParent = AParent;
  node->FRecord = record;
  node->FLarge = FLarge;
  const size_t childrenAt = propertiesAt + static_cast<size_t>(fixed.PropertyListLength);
  // Properties come first: they leave the shared FPropertyScratch free again before the recursion
  // into the children, which uses it for their own.
  ReadProperties(*node, propertiesAt, childrenAt);
  ReadChildren(*node, childrenAt, end, ADepth);

  // An object node: an id and a name with its class ("L", "S", "S").
  if (node->IsObject())
    FCache.RegisterNode(node->Id(), node);
  AAt = end;
  return node;
}

// Walks the list by bytes up to AEnd; the number of properties is what this walk finds. A stored
// property refers straight to its record in the image, while a compressed array gets a small
// replacement record in the arena.
void TFBXNodeReader::ReadProperties(TFBXNode& ANode, size_t AAt, size_t AEnd)
{
  FPropertyScratch.clear();
  const uint8_t* base = FImage.data();
  while (AAt < AEnd) {
    const uint8_t* record = base + AAt;
    const size_t left = AEnd - AAt;
    const char code = static_cast<char>(record[0]);
    size_t header = 1;
    uint64_t size = ScalarSize(code);
    TFBXArray array;
    if (size == 0) {
      if (code == 'S' || code == 'R') {
        header = 5;
        if (left < header)
          Truncated(OfNode("property", ANode.Name()), AAt, header, AEnd);
        size = LoadLE<uint32_t>(record + 1);
      } else if (const size_t element = FBXArrayElementSize(code)) {
        header = 1 + TFBXArray::Size;
        if (left < header)
          Truncated(OfNode("array", ANode.Name()), AAt, header, AEnd);
        array = DecodeArray(record + 1);
        if (array.Encoding == 0)
          size = uint64_t(array.ArrayLength) * element;
        else if (array.Encoding == 1)
          size = array.CompressedLength;
        else
          throw Exception(Format("unsupported array encoding %d in FBX node \"%s\"", array.Encoding, Quoted(ANode.Name())));
      } else {
        throw Exception(Format("invalid typecode found: %d", int(record[0])));
      }
    }
    // left is at least header at this point, so the subtraction cannot wrap. After this check the
    // whole record lies within the list.
    if (left - header < size)
      Truncated(OfNode(FBXArrayElementSize(code) ? "array" : "property", ANode.Name()), AAt, header + size, AEnd);
    const uint8_t* stored = record;
    if (array.Encoding == 1) {
      const uint64_t rawSize = uint64_t(array.ArrayLength) * FBXArrayElementSize(code);
      // Checked before anything is allocated for the array. Five stored bytes can yield at most
      // 5160, so 645 elements of 8 bytes pass and 646, needing 5168, are refused.
      if (rawSize > size * MaxDeflateRatio)
        throw Exception(Format("truncated or damaged FBX file: array of %d elements in node \"%s\" cannot inflate from %d bytes",
                               array.ArrayLength, Quoted(ANode.Name()), size));
      // Inflated when first read. The code and header as read, then where the array is.
      TFBXPackedArray* packed = new (FCache.Arena().AllocateArray<TFBXPackedArray>(1)) TFBXPackedArray();
      packed->Source = record + header;
      packed->SourceSize = static_cast<uint32_t>(size);
      packed->Size = rawSize;
      packed->Inflation = &FInflation;
      // An empty array has nothing to inflate.
      if (rawSize == 0)
        packed->Elements = packed->Source;
      auto* copy = static_cast<uint8_t*>(FCache.Arena().Allocate(header + sizeof packed, 1));
      std::memcpy(copy, record, header);
      // The header keeps its nonzero encoding, which is how Packed() knows that a pointer follows
      // it and not array data.
      std::memcpy(copy + header, &packed, sizeof packed);
      stored = copy;
    }
    FPropertyScratch.push_back(TFBXProperty(&ANode, stored));
    AAt += header + static_cast<size_t>(size);
  }
  if (!FPropertyScratch.empty()) {
    TFBXProperty* properties = FCache.Arena().AllocateArray<TFBXProperty>(FPropertyScratch.size());
    // The arena's memory is raw, so the properties are constructed in place and not assigned.
    std::uninitialized_copy(FPropertyScratch.begin(), FPropertyScratch.end(), properties);
    ANode.FProperties = properties;
    ANode.FPropertyCount = static_cast<uint32_t>(FPropertyScratch.size());
  }
}

void TFBXNodeReader::ReadChildren(TFBXNode& ANode, size_t AAt, size_t AEnd, int ADepth)
{
  // FChildScratch works as a stack shared by all levels: the entries from first on are this
  // node's, those below belong to its ancestors' unfinished lists. GroupChildren shrinks it back
  // to first.
  const size_t first = FChildScratch.size();
  // A null record does not end the loop; it is stepped over, and reading goes on until AEnd.
  while (AAt < AEnd)
    if (TFBXNode* child = ReadNode(AAt, AEnd, &ANode, ADepth + 1))
      FChildScratch.push_back(child);
  if (FChildScratch.size() > first)
    GroupChildren(ANode, first);
}

// Turns the children from AFirst on into one list per name, by counting first and placing
// afterwards. Children A, B, A, C give lists A, B, C with counts 2, 1, 1 starting at 0, 2, 3, and
// are stored as A, A, B, C. The list scratch can be shared between levels because this runs after
// the recursion below the node is finished.
void TFBXNodeReader::GroupChildren(TFBXNode& ANode, size_t AFirst)
{
  // Lists with these many names or fewer are searched one by one, more through a hash table, so a
  // node with very many differently named children costs no more per child than one with few.
  constexpr size_t MaxScannedLists = TFBXNode::MaxScannedLists;
  std::vector<TChildList>& lists = FListScratch;
  std::unordered_map<std::string_view, uint32_t>& index = FListIndex;
  lists.clear();
  index.clear();
  const size_t count = FChildScratch.size() - AFirst;
  TFBXNode* const* children = FChildScratch.data() + AFirst;
  FListOfChild.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const std::string_view name = children[i]->Name();
    uint32_t list = uint32_t(lists.size());
    // Equal names often come in runs, so the last list is tried before any search.
    if (!lists.empty() && lists.back().Name == name) {
      list = uint32_t(lists.size() - 1);
    } else if (lists.size() <= MaxScannedLists) {
      for (uint32_t j = 0; j < lists.size(); ++j)
        if (lists[j].Name == name) {
          list = j;
          break;
        }
    } else {
      // Filled when the number of lists first passes the threshold. The keys are views of names in
      // the image and so stay valid while lists grows.
      if (index.empty())
        for (uint32_t j = 0; j < lists.size(); ++j)
          index.emplace(lists[j].Name, j);
      list = index.try_emplace(name, list).first->second;
    }
    if (list == lists.size()) {
      lists.push_back({name, 0, 0});
      if (!index.empty())
        index.emplace(name, list);
    }
    ++lists[list].Count;
    FListOfChild[i] = list;
  }

  // One block: the children grouped by name, the lists, and for many lists their order by name.
  const size_t listCount = lists.size();
  const bool sorted = listCount > TFBXNode::MaxScannedLists;
  // The three parts are laid end to end without padding, which this assertion allows. The node
  // stores just the start of the block and the two counts, so the order pointers, lists, name
  // order is fixed for whoever reads it.
  static_assert(alignof(TFBXNodeList) <= alignof(TFBXNode*) && sizeof(TFBXNode*) % alignof(TFBXNodeList) == 0);
  void* block = FCache.Arena().Allocate(count * sizeof(TFBXNode*) + listCount * sizeof(TFBXNodeList) +
                                            (sorted ? listCount * sizeof(uint32_t) : 0),
                                        alignof(TFBXNodeList));
  auto** nodes = static_cast<TFBXNode**>(block);
  auto* nodeLists = reinterpret_cast<TFBXNodeList*>(nodes + count);
  uint32_t at = 0;
  for (TChildList& list : lists) {
    list.First = at;
    at += list.Count;
  }
  // The spans must be built before the children are placed, because placing advances First from
  // the start of each list to its end.
  for (size_t i = 0; i < listCount; ++i)
    new (&nodeLists[i]) TFBXNodeList{lists[i].Name, {nodes + lists[i].First, lists[i].Count}};
  // Going through the children in file order keeps that order within each list.
  for (size_t i = 0; i < count; ++i)
    nodes[lists[FListOfChild[i]].First++] = children[i];
  if (sorted) {
    auto* byName = reinterpret_cast<uint32_t*>(nodeLists + listCount);
    for (uint32_t i = 0; i < listCount; ++i)
      byName[i] = i;
    std::sort(byName, byName + listCount,
              [nodeLists](uint32_t a, uint32_t b) { return nodeLists[a].Name < nodeLists[b].Name; });
  }
  ANode.FChildren = nodes;
  ANode.FNodeCount = static_cast<uint32_t>(count);
  ANode.FListCount = static_cast<uint32_t>(listCount);
  FChildScratch.resize(AFirst);
}
