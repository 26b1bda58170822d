/*
 * Turns face corners, given as tuples of indices into source arrays, into a list of distinct
 * vertex records and a list of triangles. A corner is first sought in a tuple table, reached by
 * its position and keyed by its other indices; on a miss the tuple is resolved to a full record,
 * hashed, and matched with an equal record in the vertex list or appended to it. An index map
 * notes which vertices came from which source position. Generation numbers empty the big tables
 * cheaply, and a remembered tuple counts only for the vertex list and index map state it was made
 * with. Once the faces are in, CalcNormals fills in missing normals and splits vertices at
 * creases, keeping triangles and index map in step.
 */
#include "lib/formats/obm/Quelmar.DefTypes.VertexCache.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "platform/Exceptions.h"
#include "platform/MeshData.h"
#include "platform/Prefetch.h"
#include "platform/ProcessMemory.h"
#include "platform/SysUtils.h"

static_assert(std::endian::native == std::endian::little, "the record hash lays its numbers out little-endian");

namespace {

void AppendInt(std::string& AText, int64_t AValue)
{
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room and its error code needs no test.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, AValue);
  AText.append(buffer, result.ptr);
}

bool PointsNear(const TPoint3D& a, const TPoint3D& b)
{
  return std::fabs(double(a.X) - b.X) <= 0.0001 && std::fabs(double(a.Y) - b.Y) <= 0.0001 &&
         std::fabs(double(a.Z) - b.Z) <= 0.0001;
}

// The platform's relative tolerance for the components of 2D points.
bool SameCoordinate(float a, float b)
{
  // The tolerance follows the larger magnitude: 0.00000125 at 1.0 but 0.000125 at 100. A
  // coordinate of exactly 0 therefore matches only another zero, since 1e-9 against 0 allows a
  // difference of just 1.25e-15.
  const double tolerance = std::max(std::fabs(double(a)), std::fabs(double(b))) * 1.25e-6;
  return std::fabs(double(a) - b) <= (tolerance == 0 ? 6.25e-37 : tolerance);
}

// Unlike the texture coordinates, colours use one absolute tolerance per channel, with alpha held
// to the same limit as the others.
bool ColorsNear(const TAlphaColorF& a, const TAlphaColorF& b)
{
  constexpr double eps = 1.5259e-05;
  return std::fabs(double(a.R) - b.R) <= eps && std::fabs(double(a.G) - b.G) <= eps &&
         std::fabs(double(a.B) - b.B) <= eps && std::fabs(double(a.A) - b.A) <= eps;
}

void CheckTextureSet(int AIndex)
{
  if (AIndex < 0 || AIndex >= TVertexCache::TextureSetCount)
    throw EArgumentOutOfRangeException(Format("invalid texture coordinate set %d (0 to 31 allowed)", AIndex));
}

void CheckColorSet(int AIndex)
{
  if (AIndex < 0 || AIndex >= TVertexCache::ColorSetCount)
    throw EArgumentOutOfRangeException(Format("invalid color set %d (0 to 3 allowed)", AIndex));
}

// Must run before PointOf or direct indexing of a span, neither of which tests its length. Surplus
// values are accepted and ignored, so a caller may pass a longer row.
void CheckValues(std::span<const float> ASource, size_t ANeeded, const char* AWhat)
{
  if (ASource.size() < ANeeded)
    throw EArgumentException(Format("%s needs %d values, %d given", AWhat, int64_t(ANeeded), int64_t(ASource.size())));
}

TPoint3D PointOf(std::span<const float> ASource) { return {ASource[0], ASource[1], ASource[2]}; }

// Appends AValue to a table of the file's vertex data (AWhat names its entries) and gives its index.
// A table grows by doubling as far as its file says: the growth is what may find no memory, and
// the import refused for it names the table.
template <class T>
int32_t Append(std::vector<T>& ATable, const T& AValue, const char* AWhat)
{
  // With capacity to spare, push_back allocates nothing and needs no guard. At a full table of
  // 1000 entries of 12 bytes the request announced is 24000 bytes; the lower bound of 1 covers the
  // empty table.
  if (ATable.size() < ATable.capacity())
    ATable.push_back(AValue);
  else
    AllocateForData(
        uint64_t(std::max<size_t>(2 * ATable.size(), 1)) * sizeof(T), [&] { ATable.push_back(AValue); },
        [&] { return Format("its vertex table of %d %s", int64_t(ATable.size()), AWhat); });
  return static_cast<int32_t>(ATable.size() - 1);
}

void SetTriples(std::vector<TPoint3D>& ATarget, std::span<const float> ASource)
{
  // One or two values left over at the end are dropped: 7 numbers give 2 points. The old contents
  // go, but the vector keeps its storage for the next mesh.
  ATarget.clear();
  ATarget.reserve(ASource.size() / 3);
  for (size_t k = 0; k + 3 <= ASource.size(); k += 3)
    ATarget.emplace_back(ASource[k], ASource[k + 1], ASource[k + 2]);
}

// Writes a signed number in one to five bytes and returns the place behind it; the caller provides
// the room. The sign is folded into the lowest bit, so small negative numbers stay short: 0, -1,
// 1, -2 become 0, 1, 2, 3. Then seven bits go out per byte, lowest first, with the top bit set
// while more follow: 300 becomes 600 and is written as D8 04.
inline uint8_t* PutVarint(uint8_t* AAt, int32_t AValue)
{
  uint32_t v = (static_cast<uint32_t>(AValue) << 1) ^ static_cast<uint32_t>(AValue >> 31);
  while (v >= 0x80) {
    *AAt++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *AAt++ = static_cast<uint8_t>(v);
  return AAt;
}

// CRC-32 (the zlib/PNG polynomial, reflected) eight bytes a step: every record and face corner
// that misses the tuple table is hashed, and zlib's general routine takes its slow path on buffers
// this short. The result is the same number zlib computes.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrcTables()
{
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  // Table k holds the effect of a byte that still has k zero bytes behind it. Each table is the
  // previous one pushed through one more zero byte, so table k - 1 must be complete for the entry
  // before table k reads it.
  for (uint32_t i = 0; i < 256; ++i)
    for (size_t k = 1; k < 8; ++k)
      t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
constexpr std::array<std::array<uint32_t, 256>, 8> CrcTables = MakeCrcTables();

// The length is counted in blocks of eight bytes, so the data must be a whole number of blocks;
// there is no path for a remainder.
uint32_t Crc32Blocks(const uint8_t* AData, size_t ABlocks)
{
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t b = 0; b < ABlocks; ++b, AData += 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, AData, 4);
    std::memcpy(&hi, AData + 4, 4);
    // On a little-endian machine the low byte of lo is the first in memory, the one the running
    // value has to be mixed into. It has seven bytes of the block behind it and so goes through
    // table 7, while the last byte, at the top of hi, goes through table 0.
    lo ^= crc;
    crc = CrcTables[7][lo & 0xFF] ^ CrcTables[6][(lo >> 8) & 0xFF] ^ CrcTables[5][(lo >> 16) & 0xFF] ^
          CrcTables[4][lo >> 24] ^ CrcTables[3][hi & 0xFF] ^ CrcTables[2][(hi >> 8) & 0xFF] ^
          CrcTables[1][(hi >> 16) & 0xFF] ^ CrcTables[0][hi >> 24];
  }
  return ~crc;
}


// Tables that outgrew this are released rather than cleared when a mesh is done, so that one big
// mesh does not make every following small one pay for clearing its tables.
constexpr size_t KeepTableSlots = size_t(1) << 16;

} // namespace

// ---- TVertexID ----------------------------------------------------------------------------------

std::string TVertexID::HashText() const
{
  // Position 5, normal 2, no binormal or tangent (-1), group 0 and one texture index 7 give
  // "5;2;-1;-1;0;7;". The two counts are not written, so a lone colour index 7 in place of the
  // texture index gives the same text: equal text does not prove equal tuples.
  std::string text;
  text.reserve(64);
  for (int32_t v : {Position, Normal, Binormal, Tangent, SmoothGroup}) {
    AppendInt(text, v);
    text += ';';
  }
  // Counts beyond the index arrays are cut to them: the hash must never read past the record.
  const int textures = std::clamp<int>(Textures.Count, 0, TVertexIDTextures::Capacity);
  for (int i = 0; i < textures; ++i) {
    AppendInt(text, Textures.Indices[i]);
    text += ';';
  }
  const int colors = std::clamp<int>(Colors.Count, 0, TVertexIDColors::Capacity);
  for (int i = 0; i < colors; ++i) {
    AppendInt(text, Colors.Indices[i]);
    text += ';';
  }
  return text;
}

uint64_t TVertexID::GetHash() const
{
  return VertexIDTextHash(HashText());
}

uint64_t VertexIDTextHash(std::string_view AText)
{
  // Works on UTF-16 units with only A-Z folded to lower case. Each unit is mixed in before the
  // shift, so order matters: for "1;" the value goes 49, 1568, then 1568 xor 59 = 1563, and ends
  // at 50016.
  uint64_t h = 0;
  for (char16_t unit : Utf8ToUtf16(AText)) {
    uint64_t c = unit;
    if (unit >= u'A' && unit <= u'Z')
      c |= 0x20;
    h ^= c;
    h = (h >> 27) | (h << 5);
  }
  return h;
}

// ---- TVertexData --------------------------------------------------------------------------------

TJSONValue TVertexData::ToJSON(TJSONAllocator& AAllocator) const
{
  // Coordinates are stored as text with seven decimals, so reading them back may round. Flags are
  // not written, and empty texture or colour lists are left out, which FromJSON reads as empty
  // again.
  TJSONValue object(rapidjson::kObjectType);
  JSONAddString(object, "Position", Point3DToStr(Position, ' '), AAllocator);
  JSONAddString(object, "Normal", Point3DToStr(Normal, ' '), AAllocator);
  JSONAddString(object, "Binormal", Point3DToStr(Binormal, ' '), AAllocator);
  JSONAddString(object, "Tangent", Point3DToStr(Tangent, ' '), AAllocator);
  if (!TexCoords.empty()) {
    TJSONValue array(rapidjson::kArrayType);
    for (const TPointF& p : TexCoords)
      array.PushBack(JSONString(PointFToStr(p, ' '), AAllocator), AAllocator);
    JSONAddMember(object, "TexCoords", std::move(array), AAllocator);
  }
  if (!Colors.empty()) {
    TJSONValue array(rapidjson::kArrayType);
    for (const TAlphaColorF& c : Colors)
      array.PushBack(JSONString(ColorFToStr(c, true, ' '), AAllocator), AAllocator);
    JSONAddMember(object, "Colors", std::move(array), AAllocator);
  }
  JSONAddInt(object, "SmoothGroup", SmoothGroup, AAllocator);
  return object;
}

// Members are assigned as they are found, so an exception part way leaves the record with some new
// and some old values. Flags are left as they were. A number that cannot be parsed inside a text
// becomes 0 rather than an error.
void TVertexData::FromJSON(const TJSONValue& AValue)
{
  struct TPointMember {
    const char* Name;
    const char* Missing;
    TPoint3D* Target;
  };
  const TPointMember points[] = {
      {"Position", "failed to load vertexdata from json - position not found", &Position},
      {"Normal", "failed to load vertexdata from json - normal not found", &Normal},
      {"Binormal", "failed to load vertexdata from json - binormal not found", &Binormal},
      {"Tangent", "failed to load vertexdata from json - tangent not found", &Tangent},
  };
  for (const TPointMember& m : points) {
    const TJSONValue* member = FindJSONMember(AValue, m.Name);
    if (!member)
      throw Exception(m.Missing);
    *m.Target = StrToPoint3D(JSONValueToText(*member));
  }

  const auto readArray = [&](const char* AName, auto& ATarget, auto AConvert) {
    const TJSONValue* member = FindJSONMember(AValue, AName);
    // A missing list is normal, because ToJSON omits empty ones, and it must clear whatever the
    // record held before. A member that is present but no array is refused.
    if (!member) {
      ATarget.clear();
      return;
    }
    if (!member->IsArray())
      throw EInvalidCast("Invalid class typecast");
    ATarget.resize(member->Size());
    for (rapidjson::SizeType i = 0; i < member->Size(); ++i)
      ATarget[i] = AConvert(JSONValueToText((*member)[i]));
  };
  readArray("TexCoords", TexCoords, [](const std::string& t) { return StrToPointF(t); });
  readArray("Colors", Colors, [](const std::string& t) { return StrToColorF(t); });

  // Required, unlike the two lists. An integer or a whole-valued double such as 3.0 is taken,
  // while 3.5 or a text is refused; the magnitude is tested before the cast because converting a
  // double beyond the 32-bit range is undefined.
  const TJSONValue* group = FindJSONMember(AValue, "SmoothGroup");
  if (!group)
    throw Exception("failed to load vertexdata from json - smoothgroup not found");
  // BSON stores every number as a double: a whole-valued double is an integer here.
  if (group->IsInt())
    SmoothGroup = group->GetInt();
  else if (group->IsNumber() && std::trunc(group->GetDouble()) == group->GetDouble() &&
           std::fabs(group->GetDouble()) <= 2147483647.0)
    SmoothGroup = static_cast<int32_t>(group->GetDouble());
  else
    throw Exception("failed to load vertexdata from json - smoothgroup contains invalid value");
}

uint64_t TVertexData::GetHash() const
{
  // The size is the largest layout: 48 bytes of points, 2 texture coordinates of 8, 2 colours of
  // 16, then group and flags of 4 each, 104 in all. Shorter records leave zeros at the end, so 13
  // blocks are hashed whatever the counts.
  uint8_t buffer[104] = {};
  std::memcpy(buffer, &Position, 12);
  std::memcpy(buffer + 12, &Normal, 12);
  std::memcpy(buffer + 24, &Binormal, 12);
  std::memcpy(buffer + 36, &Tangent, 12);
  size_t at = 48;
  // Only the first two texture coordinates and colours enter the hash; differences further on are
  // left to Equals. As LookupData compares only records with the same hash, two positions that
  // differ in their last bit usually stay two vertices although Equals would accept them.
  const size_t textures = std::min<size_t>(TexCoords.size(), 2);
  for (size_t i = 0; i < textures; ++i, at += 8)
    std::memcpy(buffer + at, &TexCoords[i], 8);
  const size_t colors = std::min<size_t>(Colors.size(), 2);
  for (size_t i = 0; i < colors; ++i, at += 16)
    std::memcpy(buffer + at, &Colors[i], 16);
  std::memcpy(buffer + at, &SmoothGroup, 4);
  const uint32_t flags = Flags.Bits();
  std::memcpy(buffer + at + 4, &flags, 4);
  static_assert(sizeof buffer % 8 == 0);
  return Crc32Blocks(buffer, sizeof buffer / 8);
}

// Group, flags and the list sizes must agree exactly, the numbers within their tolerances. The
// size test also keeps the loops below inside both records' lists. Closeness is not transitive, so
// this cannot be used to sort records into classes.
bool TVertexData::Equals(const TVertexData& V) const
{
  if (SmoothGroup != V.SmoothGroup || Flags != V.Flags || TexCoords.size() != V.TexCoords.size() ||
      Colors.size() != V.Colors.size())
    return false;
  if (!PointsNear(Position, V.Position) || !PointsNear(Normal, V.Normal) || !PointsNear(Binormal, V.Binormal) ||
      !PointsNear(Tangent, V.Tangent))
    return false;
  for (size_t i = 0; i < TexCoords.size(); ++i)
    if (!SameCoordinate(TexCoords[i].X, V.TexCoords[i].X) || !SameCoordinate(TexCoords[i].Y, V.TexCoords[i].Y))
      return false;
  for (size_t i = 0; i < Colors.size(); ++i)
    if (!ColorsNear(Colors[i], V.Colors[i]))
      return false;
  return true;
}

// ---- TVertexIndexMap ----------------------------------------------------------------------------

namespace {
// The mask must be a power of two minus one, which Grow ensures. The multiplication spreads
// neighbouring keys, and the shift brings upper bits down because the mask keeps only the low
// ones.
inline size_t KeySlot(uint32_t AKey, size_t AMask)
{
  uint32_t h = AKey * 0x9E3779B1u;
  h ^= h >> 15;
  return h & AMask;
}
} // namespace

// Gives the place of the key in FEntries, or -1. The probe wraps round the table and has no other
// end than a hit or an empty slot; it terminates because AddIndex keeps at least half of the slots
// empty.
int32_t TVertexIndexMap::Find(uint32_t AKey) const
{
  if (FSlots.empty())
    return -1;
  const size_t mask = FSlots.size() - 1;
  for (size_t i = KeySlot(AKey, mask);; i = (i + 1) & mask) {
    const int32_t e = FSlots[i];
    if (e < 0 || FEntries[static_cast<size_t>(e)].Key == AKey)
      return e;
  }
}

void TVertexIndexMap::Prefetch(uint32_t AKey) const
{
  if (!FSlots.empty())
    ::Prefetch(&FSlots[KeySlot(AKey, FSlots.size() - 1)]);
}

void TVertexIndexMap::Grow()
{
  const size_t size = std::max<size_t>(64, FSlots.size() * 2);
  // Slots hold only entry numbers, so they can be thrown away and rebuilt from FEntries. The
  // entries themselves do not move, which keeps the numbers used by ValuesAt valid, and as their
  // keys are distinct the first empty slot will do.
  FSlots.assign(size, -1);
  const size_t mask = size - 1;
  for (size_t e = 0; e < FEntries.size(); ++e) {
    size_t i = KeySlot(FEntries[e].Key, mask);
    while (FSlots[i] >= 0)
      i = (i + 1) & mask;
    FSlots[i] = static_cast<int32_t>(e);
  }
}

void TVertexIndexMap::AddIndex(uint32_t AOriginal, uint32_t ACurrent)
{
  // Tested before the probe, so that an empty slot is sure to exist, even for a map without slots
  // yet. With 64 slots 32 keys fit; the next call grows the table to 128.
  if ((FEntries.size() + 1) * 2 > FSlots.size())
    Grow();
  const size_t mask = FSlots.size() - 1;
  size_t i = KeySlot(AOriginal, mask);
  while (FSlots[i] >= 0 && FEntries[static_cast<size_t>(FSlots[i])].Key != AOriginal)
    i = (i + 1) & mask;
  // The number the new node will get, valid for both branches below as long as nothing is appended
  // to FNodes first.
  const int32_t node = static_cast<int32_t>(FNodes.size());
  if (FSlots[i] < 0) {
    FSlots[i] = static_cast<int32_t>(FEntries.size());
    FEntries.push_back({AOriginal, node, node, 1});
    FNodes.push_back({ACurrent, -1});
    return;
  }
  TEntry& entry = FEntries[static_cast<size_t>(FSlots[i])];
  // The newest value is the likeliest repeat; the walk covers the rest (lists are short: one
  // vertex per distinct normal, texture coordinate, ... at that position).
  if (FNodes[static_cast<size_t>(entry.Tail)].Value == ACurrent)
    return;
  for (int32_t n = entry.Head; n >= 0; n = FNodes[static_cast<size_t>(n)].Next)
    if (FNodes[static_cast<size_t>(n)].Value == ACurrent)
      return;
  // Values stay in the order they were added, because the new node goes behind the tail. Links are
  // numbers rather than pointers, as this append may move the whole node storage.
  FNodes.push_back({ACurrent, -1});
  FNodes[static_cast<size_t>(entry.Tail)].Next = node;
  entry.Tail = node;
  ++entry.Count;
}

void TVertexIndexMap::Assign(const TVertexIndexMap* AMap)
{
  // Clearing first would destroy the source when a map is assigned to itself.
  if (AMap == this)
    return;
  // Also advances this map's epoch, which is deliberately not taken from AMap: a cache that
  // remembered pairs of the old contents has to notice the change. A null map simply leaves this
  // one empty.
  Clear();
  if (AMap) {
    FEntries = AMap->FEntries;
    FNodes = AMap->FNodes;
    FSlots = AMap->FSlots;
  }
}

void TVertexIndexMap::Clear()
{
  FEntries.clear();
  FNodes.clear();
  if (FSlots.size() > KeepTableSlots)
    std::vector<int32_t>().swap(FSlots);
  else
    std::fill(FSlots.begin(), FSlots.end(), -1);
  // A remembered tuple skips AddIndex, which is right only while its pair is still in the map. The
  // new epoch makes BeginFace forget such tuples.
  ++FEpoch;
}

TVertexIndexMap::TValues TVertexIndexMap::Values(uint32_t AKey) const
{
  const int32_t e = Find(AKey);
  if (e < 0)
    return {};
  const TEntry& entry = FEntries[static_cast<size_t>(e)];
  // The result is given a pointer into FNodes, so it should not be used after a further AddIndex,
  // which may move that storage.
  return {FNodes.data(), entry.Head, entry.Count};
}

// AIndex counts the keys in the order they were first added; at() raises std::out_of_range beyond
// the last one.
TVertexIndexMap::TValues TVertexIndexMap::ValuesAt(size_t AIndex) const
{
  const TEntry& entry = FEntries.at(AIndex);
  return {FNodes.data(), entry.Head, entry.Count};
}

// AValues is left untouched when the key is absent, and replaced, not extended, when it is
// present.
bool TVertexIndexMap::TryGetValue(uint32_t AKey, std::vector<uint32_t>& AValues) const
{
  const int32_t e = Find(AKey);
  if (e < 0)
    return false;
  AValues = Values(AKey).ToVector();
  return true;
}

// ---- TVertexCache: life cycle and hooks ---------------------------------------------------------

TVertexCache::TVertexCache() = default;

TVertexCache::~TVertexCache()
{
  FDestroyed = true;
}

void TVertexCache::ClearAll()
{
  FPositionSource.clear();
  FNormalSource.clear();
  FBiNormalSource.clear();
  FTangentSource.clear();
  for (auto& set : FTextureSource)
    set.clear();
  for (auto& set : FColorSource)
    set.clear();
  ClearMaps();
  FVertices.clear();
  FIndices.clear();
}

void TVertexCache::ClearMaps()
{
  FIndexMap.Clear();
  if (FDataSlots.size() > KeepTableSlots) {
    std::vector<TDataSlot>().swap(FDataSlots);
    FDataGeneration = 1;
  } else if (++FDataGeneration == 0) {
    // Slots are live only if they carry the current generation, so raising it empties the table
    // without touching it. When the counter wraps to 0 the old marks must be wiped, or a slot left
    // from long ago would come alive again; 0 itself stays reserved for slots never filled.
    for (TDataSlot& s : FDataSlots)
      s.Generation = 0;
    FDataGeneration = 1;
  }
  // FDataNext links vertices by number and belongs to the slots just emptied, so it has to go with
  // them.
  FDataLive = 0;
  FDataNext.clear();
  if (FTupleHeads.size() > KeepTableSlots) {
    std::vector<TTupleSlot>().swap(FTupleHeads);
    std::vector<TTupleSlot>().swap(FTupleOverflow);
    std::vector<uint8_t>().swap(FTupleKeyBytes);
  }
  // Needed on both paths, as tuples name vertices of the mesh that is now finished. It also
  // rewinds the overflow list and the long-key bytes, which the heads refer to by offset.
  InvalidateTuples();
}

// Keeps the sources, so more faces can be built from the same arrays. The tables go together with
// the lists because they name vertices by their place in them.
void TVertexCache::ClearVirtualData()
{
  ClearMaps();
  FVertices.clear();
  FIndices.clear();
}

void TVertexCache::DoOnCreateSubMesh(TMeshDef*, TMeshDef*) {}

TMaterialDef* TVertexCache::DoOnCreateDefaultMaterial(TMeshDef*)
{
  return nullptr;
}

// AMaterial is only tested for presence here; the result is the mesh's own Material(), or null
// when either argument is null.
TMaterialRefDef* TVertexCache::DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial)
{
  return AMesh && AMaterial ? AMesh->Material() : nullptr;
}

// ---- sources ------------------------------------------------------------------------------------

std::vector<TPointF>& TVertexCache::TextureSet(int AIndex)
{
  // Raises for a bad set number, whereas GetTextureSourceArray answers null. Writing through the
  // reference does not reset remembered tuples, so AddTextureSource and SetTextureSource do that
  // themselves.
  CheckTextureSet(AIndex);
  return FTextureSource[static_cast<size_t>(AIndex)];
}

std::vector<TAlphaColorF>& TVertexCache::ColorSet(int AIndex)
{
  CheckColorSet(AIndex);
  return FColorSource[static_cast<size_t>(AIndex)];
}

const std::vector<TPointF>* TVertexCache::GetTextureSourceArray(int AIndex) const
{
  return AIndex >= 0 && AIndex < TextureSetCount ? &FTextureSource[static_cast<size_t>(AIndex)] : nullptr;
}

const std::vector<TAlphaColorF>* TVertexCache::GetColorSourceArray(int AIndex) const
{
  return AIndex >= 0 && AIndex < ColorSetCount ? &FColorSource[static_cast<size_t>(AIndex)] : nullptr;
}

int32_t TVertexCache::AddPositionSource(std::span<const float> ASource)
{
  CheckValues(ASource, 3, "a position");
  return AddPositionSource(PointOf(ASource));
}

int32_t TVertexCache::AddPositionSource(const TPoint3D& ASource)
{
  // Equal positions are not merged here: each call makes an entry, and likeness is judged only
  // when whole records are compared. The returned number is what a tuple's Position refers to, so
  // it must match the order in which the file counts its positions. The other single-value adders
  // work the same way.
  SourceGrew();
  return Append(FPositionSource, ASource, "positions");
}

int32_t TVertexCache::AddNormalSource(std::span<const float> ASource)
{
  CheckValues(ASource, 3, "a normal");
  return AddNormalSource(PointOf(ASource));
}

int32_t TVertexCache::AddNormalSource(const TPoint3D& ASource)
{
  SourceGrew();
  return Append(FNormalSource, ASource, "normals");
}

int32_t TVertexCache::AddBinormalSource(std::span<const float> ASource)
{
  CheckValues(ASource, 3, "a binormal");
  return AddBinormalSource(PointOf(ASource));
}

int32_t TVertexCache::AddBinormalSource(const TPoint3D& ASource)
{
  SourceGrew();
  return Append(FBiNormalSource, ASource, "binormals");
}

int32_t TVertexCache::AddTangentSource(std::span<const float> ASource)
{
  CheckValues(ASource, 3, "a tangent");
  return AddTangentSource(PointOf(ASource));
}

int32_t TVertexCache::AddTangentSource(const TPoint3D& ASource)
{
  SourceGrew();
  return Append(FTangentSource, ASource, "tangents");
}

int32_t TVertexCache::AddTangentSource(std::span<const TVector3D> ASource)
{
  SourceGrew();
  for (const TVector3D& v : ASource)
    FTangentSource.emplace_back(v.X, v.Y, v.Z);
  // The number of the last tangent added, not the first. For an empty span it is -1, which a tuple
  // reads as having no tangent.
  return ASource.empty() ? -1 : static_cast<int32_t>(FTangentSource.size() - 1);
}

int32_t TVertexCache::AddTextureSource(int AIndex, std::span<const float> ASource, bool AConvertToUV)
{
  CheckValues(ASource, 2, "a texture coordinate");
  return AddTextureSource(AIndex, TPointF(ASource[0], ASource[1]), AConvertToUV);
}

int32_t TVertexCache::AddTextureSource(int AIndex, const TPointF& ASource, bool AConvertToUV)
{
  // Fetched first, so a bad set number raises before anything changes. With AConvertToUV the
  // vertical coordinate is mirrored, 0.25 becoming 0.75.
  std::vector<TPointF>& set = TextureSet(AIndex);
  SourceGrew();
  return Append(set, TPointF(ASource.X, AConvertToUV ? 1.0f - ASource.Y : ASource.Y), "texture coordinates");
}

int32_t TVertexCache::AddColorSource(int AIndex, std::span<const float> ASource)
{
  CheckValues(ASource, 4, "a color");
  return AddColorSource(AIndex, TAlphaColorF(ASource[0], ASource[1], ASource[2], ASource[3]));
}

int32_t TVertexCache::AddColorSource(int AIndex, const TAlphaColorF& ASource)
{
  std::vector<TAlphaColorF>& set = ColorSet(AIndex);
  SourceGrew();
  return Append(set, ASource, "colours");
}

void TVertexCache::SetPositionSource(std::span<const float> ASource)
{
  // Replacing a source can change what every index in it means, so the remembered tuples go
  // unconditionally, unlike on an append, where SourceGrew may keep them.
  InvalidateTuples();
  SetTriples(FPositionSource, ASource);
}

void TVertexCache::SetNormalSource(std::span<const float> ASource)
{
  InvalidateTuples();
  SetTriples(FNormalSource, ASource);
}

void TVertexCache::SetNormalSource(std::span<const float> ASource, const TMatrix3D& ATransform)
{
  InvalidateTuples();
  SetTriples(FNormalSource, ASource);
  // Renormalised after the transform because a matrix with scaling would change the length.
  for (TPoint3D& n : FNormalSource)
    n = (n * ATransform).Normalize();
}

void TVertexCache::SetBiNormalSource(std::span<const float> ASource)
{
  InvalidateTuples();
  SetTriples(FBiNormalSource, ASource);
}

void TVertexCache::SetTangentSource(std::span<const float> ASource)
{
  InvalidateTuples();
  SetTriples(FTangentSource, ASource);
}

void TVertexCache::SetTextureSource(int AIndex, std::span<const float> ASource, bool AConvertToUV, int AStride)
{
  std::vector<TPointF>& set = TextureSet(AIndex);
  // A stride of at least 2 is needed because the loop reads two values per step, and a stride of 0
  // would never advance.
  if (AStride < 2)
    throw EArgumentOutOfRangeException(Format("invalid texture coordinate stride %d (at least 2 needed)", AStride));
  InvalidateTuples();
  set.clear();
  const size_t stride = static_cast<size_t>(AStride);
  set.reserve(ASource.size() / stride);
  // Only complete strides count: 8 values at stride 3 give 2 coordinates, although the last two
  // would have made another pair.
  for (size_t b = 0; b + stride <= ASource.size(); b += stride)
    set.emplace_back(ASource[b], AConvertToUV ? 1.0f - ASource[b + 1] : ASource[b + 1]);
}

void TVertexCache::SetColorSource(int AIndex, std::span<const float> ASource)
{
  std::vector<TAlphaColorF>& set = ColorSet(AIndex);
  InvalidateTuples();
  set.clear();
  set.reserve(ASource.size() / 4);
  for (size_t k = 0; k + 4 <= ASource.size(); k += 4)
    set.emplace_back(ASource[k], ASource[k + 1], ASource[k + 2], ASource[k + 3]);
}

// ---- resolving tuples ---------------------------------------------------------------------------

void TVertexCache::CheckCounts(const TVertexID& AVertex) const
{
  // The counts index fixed arrays both in the tuple and in this cache, so they have to be checked
  // before a loop runs to them or a result list is sized by them.
  if (AVertex.Textures.Count < 0 || AVertex.Textures.Count > TVertexIDTextures::Capacity)
    throw EArgumentOutOfRangeException(
        Format("invalid texture coordinate count %d (0 to 32 allowed)", int(AVertex.Textures.Count)));
  if (AVertex.Colors.Count < 0 || AVertex.Colors.Count > TVertexIDColors::Capacity)
    throw EArgumentOutOfRangeException(Format("invalid color count %d (0 to 4 allowed)", int(AVertex.Colors.Count)));
}

TVertexData TVertexCache::GetVertex(const TVertexID& AVertex) const
{
  TVertexData result;
  ResolveVertex(AVertex, result);
  return result;
}

void TVertexCache::ResolveVertex(const TVertexID& AVertex, TVertexData& AResult) const
{
  // The position is the one index that must be valid, since a vertex without a place cannot be
  // made up. It and the counts are checked before AResult is touched.
  const int32_t p = AVertex.Position;
  if (p < 0 || static_cast<size_t>(p) >= FPositionSource.size())
    throw Exception(Format("invalid index for vertex position coordinate: %d < %d", p,
                           static_cast<int64_t>(FPositionSource.size())));
  CheckCounts(AVertex);

  // AddFace passes scratch records that still hold an earlier corner, so each field has to be set
  // here on both branches, defaults included.
  AResult.Flags = {};
  AResult.Position = FPositionSource[static_cast<size_t>(p)];
  AResult.SmoothGroup = AVertex.SmoothGroup;

  const int textures = AVertex.Textures.Count;
  AResult.TexCoords.resize(static_cast<size_t>(textures));
  // The flag tells of a tuple without texture indices. An index outside its set, negative or too
  // large, gives the default point but does not set the flag.
  if (textures < 1)
    AResult.Flags.Include(TVertexDataFlag::CalcTexCoords);
  for (int i = 0; i < textures; ++i) {
    const std::vector<TPointF>& set = FTextureSource[static_cast<size_t>(i)];
    const int32_t t = AVertex.Textures.Indices[i];
    AResult.TexCoords[static_cast<size_t>(i)] =
        t < 0 || static_cast<size_t>(t) >= set.size() ? TPointF() : set[static_cast<size_t>(t)];
  }

  const int32_t n = AVertex.Normal;
  // Too large an index counts as a missing normal rather than an error. The flag and the zero
  // vector are what CalcNormals later looks for.
  if (n < 0 || static_cast<size_t>(n) >= FNormalSource.size()) {
    AResult.Flags.Include(TVertexDataFlag::CalcNormals);
    AResult.Normal = {};
  } else {
    AResult.Normal = FNormalSource[static_cast<size_t>(n)];
  }

  const int32_t b = AVertex.Binormal;
  // An index is ignored while there are no binormals at all, but once some exist an index past
  // their end raises. No flag records a missing binormal, unlike the tangent below, which
  // otherwise follows the same rule.
  if (b < 0 || FBiNormalSource.empty()) {
    AResult.Binormal = {};
  } else {
    if (static_cast<size_t>(b) >= FBiNormalSource.size())
      detail::RaiseMeshIndexOutOfRange(b, static_cast<int64_t>(FBiNormalSource.size()));
    AResult.Binormal = FBiNormalSource[static_cast<size_t>(b)];
  }

  const int32_t t = AVertex.Tangent;
  if (t < 0 || FTangentSource.empty()) {
    AResult.Tangent = {};
    AResult.Flags.Include(TVertexDataFlag::CalcTangents);
  } else {
    if (static_cast<size_t>(t) >= FTangentSource.size())
      detail::RaiseMeshIndexOutOfRange(t, static_cast<int64_t>(FTangentSource.size()));
    AResult.Tangent = FTangentSource[static_cast<size_t>(t)];
  }

  const int colors = AVertex.Colors.Count;
  AResult.Colors.resize(static_cast<size_t>(colors));
  // A missing or out-of-range colour becomes opaque black, without a flag.
  for (int i = 0; i < colors; ++i) {
    const std::vector<TAlphaColorF>& set = FColorSource[static_cast<size_t>(i)];
    const int32_t c = AVertex.Colors.Indices[i];
    AResult.Colors[static_cast<size_t>(i)] =
        c < 0 || static_cast<size_t>(c) >= set.size() ? TAlphaColorF(0, 0, 0, 1) : set[static_cast<size_t>(c)];
  }
}

bool TVertexCache::DependsOnGrowth(const TVertexID& AVertex) const
{
  const auto beyond = [](int32_t AIndex, size_t ASize) { return AIndex >= 0 && static_cast<size_t>(AIndex) >= ASize; };
  // Tells whether an append could make the tuple resolve differently. With 5 normals, index 5 is
  // missing now but valid after the next one is added; a negative index never changes. Binormals
  // and tangents matter only while their source is empty, because an index past the end of a
  // filled one raises and is never remembered.
  if (beyond(AVertex.Normal, FNormalSource.size()) || (AVertex.Binormal >= 0 && FBiNormalSource.empty()) ||
      (AVertex.Tangent >= 0 && FTangentSource.empty()))
    return true;
  for (int i = 0; i < AVertex.Textures.Count; ++i)
    if (beyond(AVertex.Textures.Indices[i], FTextureSource[static_cast<size_t>(i)].size()))
      return true;
  for (int i = 0; i < AVertex.Colors.Count; ++i)
    if (beyond(AVertex.Colors.Indices[i], FColorSource[static_cast<size_t>(i)].size()))
      return true;
  return false;
}

// ---- the tuple table ----------------------------------------------------------------------------

void TVertexCache::MakeKey(const TVertexID& AVertex, TTupleKey& AKey) const
{
  // The position is left out, as it selects the slot. Normal 2, binormal and tangent -1, group 0
  // and one texture index 7 give the bytes 04 01 01 00 01 00 0E. The counts stand before the
  // lists, so the same numbers divided differently between textures and colours give different
  // keys.
  CheckCounts(AVertex);
  const int textures = AVertex.Textures.Count;
  const int colors = AVertex.Colors.Count;
  // The inline comparison reads the padding up to InlineKeyBytes.
  std::memset(AKey.Bytes, 0, InlineKeyBytes);
  uint8_t* at = AKey.Bytes;
  at = PutVarint(at, AVertex.Normal);
  at = PutVarint(at, AVertex.Binormal);
  at = PutVarint(at, AVertex.Tangent);
  at = PutVarint(at, AVertex.SmoothGroup);
  *at++ = static_cast<uint8_t>(textures);
  *at++ = static_cast<uint8_t>(colors);
  for (int i = 0; i < textures; ++i)
    at = PutVarint(at, AVertex.Textures.Indices[i]);
  for (int i = 0; i < colors; ++i)
    at = PutVarint(at, AVertex.Colors.Indices[i]);
  AKey.Length = static_cast<uint32_t>(at - AKey.Bytes);
}

bool TVertexCache::TupleMatches(const TTupleSlot& ASlot, const TTupleKey& AKey) const
{
  // Equal lengths must be established first: they decide whether Key holds the bytes themselves or
  // an offset, and they bound the comparison of long keys. Short keys are zero-padded on both
  // sides, so a compare of fixed size is enough.
  if (ASlot.Length != AKey.Length)
    return false;
  if (AKey.Length <= InlineKeyBytes)
    return std::memcmp(ASlot.Key, AKey.Bytes, InlineKeyBytes) == 0;
  // A long key does not fit in the slot, whose first four bytes then hold its offset in
  // FTupleKeyBytes. An offset survives growth of that vector, a pointer would not.
  uint32_t offset;
  std::memcpy(&offset, ASlot.Key, 4);
  return std::memcmp(FTupleKeyBytes.data() + offset, AKey.Bytes, AKey.Length) == 0;
}

int64_t TVertexCache::FindTuple(int32_t APosition, const TTupleKey& AKey) const
{
  if (APosition < 0 || static_cast<size_t>(APosition) >= FTupleHeads.size())
    return -1;
  const TTupleSlot* slot = &FTupleHeads[static_cast<size_t>(APosition)];
  // A head from an older generation is empty, and its Next points into an overflow list that has
  // since been cleared, so it must not be followed.
  if (slot->Generation != FTupleGeneration)
    return -1;
  while (!TupleMatches(*slot, AKey)) {
    if (slot->Next < 0)
      return -1;
    slot = &FTupleOverflow[static_cast<size_t>(slot->Next)];
  }
  return slot->Vertex;
}

void TVertexCache::InsertTuple(int32_t APosition, const TTupleKey& AKey, uint32_t AVertex)
{
  TTupleSlot entry{};
  entry.Generation = FTupleGeneration;
  entry.Vertex = AVertex;
  entry.Next = -1;
  // The longest key is 4 numbers of 5 bytes, 2 counts and 36 indices of 5 bytes, 202 bytes in all,
  // so one byte holds the length.
  entry.Length = static_cast<uint8_t>(AKey.Length);
  if (AKey.Length <= InlineKeyBytes) {
    std::memcpy(entry.Key, AKey.Bytes, InlineKeyBytes);
  } else {
    const uint32_t offset = static_cast<uint32_t>(FTupleKeyBytes.size());
    std::memcpy(entry.Key, &offset, 4);
    FTupleKeyBytes.insert(FTupleKeyBytes.end(), AKey.Bytes, AKey.Bytes + AKey.Length);
  }
  // Resolution succeeded, so the position lies inside the position source.
  if (FTupleHeads.size() < FPositionSource.size())
    FTupleHeads.resize(std::max(FPositionSource.size(), 2 * FTupleHeads.size()), TTupleSlot{});
  // Taken only after the resize above, which may move the heads.
  TTupleSlot& head = FTupleHeads[static_cast<size_t>(APosition)];
  if (head.Generation != FTupleGeneration) {
    head = entry;
    return;
  }
  // A tuple met twice within one face is remembered once; one whose vertex was beyond the list
  // (the caller shortened it) now names the vertex found for it.
  for (TTupleSlot* slot = &head;; slot = &FTupleOverflow[static_cast<size_t>(slot->Next)]) {
    if (TupleMatches(*slot, AKey)) {
      slot->Vertex = AVertex;
      return;
    }
    if (slot->Next < 0)
      break;
  }
  // The newcomer is linked in directly behind the head, so the head never moves and the chain
  // needs no tail. The link is the number the entry gets from the append that follows.
  entry.Next = head.Next;
  head.Next = static_cast<int32_t>(FTupleOverflow.size());
  FTupleOverflow.push_back(entry);
}

void TVertexCache::InvalidateTuples()
{
  // Bumping the generation empties every slot at once, however big the table.
  if (++FTupleGeneration == 0) {
    // As with the record table, a wrapped counter would revive old slots, so their marks are wiped
    // and counting restarts at 1.
    for (TTupleSlot& s : FTupleHeads)
      s.Generation = 0;
    FTupleGeneration = 1;
  }
  FTupleOverflow.clear();
  FTupleKeyBytes.clear();
  FTuplesDependOnGrowth = false;
  // With no owner, the next BeginFace binds the table afresh to the vertex list it is given.
  FTupleOwner = nullptr;
}

void TVertexCache::SourceGrew()
{
  // Appending leaves every index that was inside its source pointing at the same element; only
  // tuples that pointed past an end may now resolve differently.
  if (FTuplesDependOnGrowth)
    InvalidateTuples();
}

// ---- the record table ---------------------------------------------------------------------------

void TVertexCache::PrefetchData(uint32_t AHash) const
{
  if (!FDataSlots.empty())
    Prefetch(&FDataSlots[AHash & (FDataSlots.size() - 1)]);
}

uint32_t TVertexCache::LookupData(const TVertexData& ARecord, uint32_t AHash, std::vector<TVertexData>& AVertices)
{
  // Keeps the table at most half full, so the probes below meet a free slot. Slots are counted per
  // distinct hash, not per vertex: 512 hashes fit the first 1024 slots, and the next lookup
  // doubles them.
  if ((FDataLive + 1) * size_t(2) > FDataSlots.size()) {
    const size_t size = std::max<size_t>(1024, FDataSlots.size() * 2);
    std::vector<TDataSlot> old;
    old.swap(FDataSlots);
    FDataSlots.assign(size, TDataSlot{0, 0, -1, -1});
    for (const TDataSlot& slot : old) {
      // Slots of finished meshes are dropped here rather than carried over. The stored hash is
      // enough to place the live ones; no record is read again.
      if (slot.Generation != FDataGeneration)
        continue;
      size_t i = slot.Hash & (size - 1);
      while (FDataSlots[i].Generation == FDataGeneration)
        i = (i + 1) & (size - 1);
      FDataSlots[i] = slot;
    }
  }
  const size_t mask = FDataSlots.size() - 1;
  size_t i = AHash & mask;
  // Stops at the slot of this hash or at the first free one. One slot serves all vertices with the
  // same hash, chained through FDataNext.
  while (FDataSlots[i].Generation == FDataGeneration && FDataSlots[i].Hash != AHash)
    i = (i + 1) & mask;
  TDataSlot& slot = FDataSlots[i];
  const bool known = slot.Generation == FDataGeneration;
  if (known) {
    // The hash only narrows the search and Equals decides. Candidates are read from the list
    // passed in, and numbers beyond its end are skipped, so a list the caller shortened is not
    // overrun.
    for (int32_t q = slot.Head; q >= 0; q = FDataNext[static_cast<size_t>(q)])
      if (static_cast<size_t>(q) < AVertices.size() && ARecord.Equals(AVertices[static_cast<size_t>(q)]))
        return static_cast<uint32_t>(q);
  }
  const int32_t q = static_cast<int32_t>(AVertices.size());
  AVertices.push_back(ARecord);
  // The chain array is indexed by vertex number, so it must also span vertices that were put in
  // the list without passing through here; they get -1, no successor.
  if (FDataNext.size() <= static_cast<size_t>(q))
    FDataNext.resize(static_cast<size_t>(q) + 1, -1);
  if (known) {
    FDataNext[static_cast<size_t>(slot.Tail)] = q;
    slot.Tail = q;
  } else {
    slot = {AHash, FDataGeneration, q, q};
    ++FDataLive;
  }
  return static_cast<uint32_t>(q);
}

// ---- faces --------------------------------------------------------------------------------------

void TVertexCache::PrefetchSources(const TVertexID& AVertex) const
{
  // The bounds test comes before the address is formed, as bad indices are dealt with later, when
  // the corner is resolved. These fetches are hints and do not change a result.
  const auto fetch = [](const auto& ASource, int32_t AIndex) {
    if (AIndex >= 0 && static_cast<size_t>(AIndex) < ASource.size())
      Prefetch(ASource.data() + AIndex);
  };
  fetch(FPositionSource, AVertex.Position);
  fetch(FNormalSource, AVertex.Normal);
  if (AVertex.Textures.Count > 0)
    fetch(FTextureSource[0], AVertex.Textures.Indices[0]);
  FIndexMap.Prefetch(static_cast<uint32_t>(AVertex.Position));
}

void TVertexCache::BeginFace(const std::vector<TVertexData>& AVertices)
{
  // Tuples hold places in one particular vertex list and stand for pairs already in the index map.
  // Another list, or a map cleared since, makes them wrong.
  if (FTupleOwner != &AVertices || FTupleIndexMapEpoch != FIndexMap.Epoch()) {
    InvalidateTuples();
    FTupleOwner = &AVertices;
    FTupleIndexMapEpoch = FIndexMap.Epoch();
  }
}

void TVertexCache::AddFace(const TVertexID* const* AOrder, std::vector<TVertexData>& AVertices,
                           std::vector<TTriangleIndex>& AIndices)
{
  // The corners' table slots are fetched together, so that their cache misses overlap instead of
  // following one another.
  for (int c = 0; c < 3; ++c) {
    const int32_t p = AOrder[c]->Position;
    if (p >= 0 && static_cast<size_t>(p) < FTupleHeads.size())
      Prefetch(&FTupleHeads[static_cast<size_t>(p)]);
  }
  TTupleKey keys[3];
  uint32_t vertex[3];
  bool known[3] = {};
  for (int c = 0; c < 3; ++c)
    MakeKey(*AOrder[c], keys[c]);
  for (int c = 0; c < 3; ++c) {
    const int64_t found = FindTuple(AOrder[c]->Position, keys[c]);
    // A remembered vertex beyond the end of the list means the caller shortened it; the corner is
    // then treated as new.
    if (found >= 0 && static_cast<size_t>(found) < AVertices.size()) {
      vertex[c] = static_cast<uint32_t>(found);
      known[c] = true;
    } else {
      // A corner met for the first time reads its sources and gets an index-map entry.
      PrefetchSources(*AOrder[c]);
    }
  }

  // New corners: their records are built and hashed first, so that the record table's misses
  // overlap too; then they are looked up in corner order. A corner that fails to resolve leaves
  // the corners before it in AVertices, as a corner-by-corner lookup would.
  uint32_t hash[3] = {};
  // Counts the corners dealt with, so the handler below knows which scratch records and hashes are
  // filled.
  int resolved = 0;
  try {
    for (; resolved < 3; ++resolved) {
      if (known[resolved])
        continue;
      ResolveVertex(*AOrder[resolved], FScratch[resolved]);
      hash[resolved] = static_cast<uint32_t>(FScratch[resolved].GetHash());
      PrefetchData(hash[resolved]);
    }
  } catch (...) {
    for (int c = 0; c < resolved; ++c)
      if (!known[c])
        LookupData(FScratch[c], hash[c], AVertices);
    // No triangle and no index-map pair has been added at this point, so a failed face leaves at
    // most some unused vertices behind.
    throw;
  }
  // Corner order decides the numbering of new vertices. Two like corners of one new face still
  // share a vertex: both were resolved, but the second lookup finds the record the first has just
  // appended.
  for (int c = 0; c < 3; ++c)
    if (!known[c])
      vertex[c] = LookupData(FScratch[c], hash[c], AVertices);

  AIndices.push_back({vertex[0], vertex[1], vertex[2]});
  for (int c = 0; c < 3; ++c) {
    if (known[c])
      continue;
    FIndexMap.AddIndex(static_cast<uint32_t>(AOrder[c]->Position), vertex[c]);
    // Remembered only now, after the pair is in the index map: a remembered tuple skips it. A
    // record holding NaN equals nothing, not even itself, so every use of its tuple makes a new
    // vertex: such tuples are not remembered.
    if (FScratch[c].Equals(FScratch[c])) {
      InsertTuple(AOrder[c]->Position, keys[c], vertex[c]);
      // A single remembered tuple that points past a source is enough for the next append to drop
      // the whole table, so the flag is only gathered here and reset by InvalidateTuples.
      FTuplesDependOnGrowth |= DependsOnGrowth(*AOrder[c]);
    }
  }
}

int32_t TVertexCache::AddTriangle(int32_t AIndexOffset, const TTriangleID& ATriangle,
                                  std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices,
                                  TVertexOrder AVertexOrder)
{
  const TVertexID* order[3];
  switch (AVertexOrder) {
  // CW emits corners 1, 2, 0, the given winding merely started elsewhere; CCW emits 0, 2, 1, the
  // reversed winding. Another value adds nothing and returns the offset unchanged.
  case TVertexOrder::CW:
    order[0] = &ATriangle[1], order[1] = &ATriangle[2], order[2] = &ATriangle[0];
    break;
  case TVertexOrder::CCW:
    order[0] = &ATriangle[0], order[1] = &ATriangle[2], order[2] = &ATriangle[1];
    break;
  default:
    return AIndexOffset;
  }
  BeginFace(AVertices);
  AddFace(order, AVertices, AIndices);
  // The offset counts indices, not triangles, hence 3 per face.
  return AIndexOffset + 3;
}

int32_t TVertexCache::AddPolygon(int32_t AIndexOffset, std::span<const TVertexID> APolygon,
                                 std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices,
                                 TVertexOrder AVertexOrder)
{
  if (APolygon.size() < 3 || (AVertexOrder != TVertexOrder::CW && AVertexOrder != TVertexOrder::CCW))
    return AIndexOffset;
  // A position outside the source is refused when its corner is resolved.
  FSplitter.Split(APolygon.size(), [&](size_t k) {
    // The splitter needs a point for every corner, so a bad position is stood in for by NoPoint
    // instead of being read past the end of the source.
    const int32_t p = APolygon[k].Position;
    return p >= 0 && static_cast<size_t>(p) < FPositionSource.size() ? FPositionSource[static_cast<size_t>(p)]
                                                                        : TPolygonSplitter::NoPoint;
  });
  BeginFace(AVertices);
  // A polygon of n corners gives n - 2 triangles: 5 corners add 3 triangles and move the offset by
  // 9. If a later triangle raises, those before it stay in the lists.
  for (size_t t = 0; t + 2 < APolygon.size(); ++t) {
    const auto [a, b, c] = FSplitter.Triangle(t);
    const TVertexID* order[3];
    if (AVertexOrder == TVertexOrder::CW)
      order[0] = &APolygon[b], order[1] = &APolygon[c], order[2] = &APolygon[a];
    else
      order[0] = &APolygon[a], order[1] = &APolygon[c], order[2] = &APolygon[b];
    AddFace(order, AVertices, AIndices);
    AIndexOffset += 3;
  }
  return AIndexOffset;
}

// ---- normals a file did not give ----------------------------------------------------------------

namespace {

struct TNormalSum {
  double X = 0, Y = 0, Z = 0;
  TPoint3D Normalized() const
  {
    const double length = std::sqrt(X * X + Y * Y + Z * Z);
    // Written as a negated comparison so that a NaN length is caught along with 0; both give the
    // zero vector, which callers treat as having no direction.
    if (!(length > 0))
      return {0, 0, 0};
    return {static_cast<float>(X / length), static_cast<float>(Y / length), static_cast<float>(Z / length)};
  }
};

// (Pb - Pa) x (Pb - Pc), in double: twice the triangle's area long.
TNormalSum FaceCross(const TPoint3D& APa, const TPoint3D& APb, const TPoint3D& APc)
{
  // For Pa (1,0,0), Pb (0,0,0) and Pc (0,1,0) the result is (0,0,1). Swapping two corners turns
  // the sign round, so the order in AIndices decides which side a computed normal faces.
  const double ux = double(APb.X) - APa.X, uy = double(APb.Y) - APa.Y, uz = double(APb.Z) - APa.Z;
  const double vx = double(APb.X) - APc.X, vy = double(APb.Y) - APc.Y, vz = double(APb.Z) - APc.Z;
  return {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
}

// Faces that meet at less than this angle (10 degrees) share a vertex and its normal: the edge
// between them shows no crease. A cube's or a pyramid's faces keep vertices of their own; a dense
// surface without normals (a scan) stays one smooth surface instead of growing a vertex per face
// and corner.
const float CreaseCosine = static_cast<float>(std::cos(10.0 * 3.14159265358979323846 / 180.0));

// A position of one smoothing group: the faces of the group meeting there are averaged.
struct TGroupPoint {
  int32_t Group;
  // The coordinates as float bit patterns, so positions meet only when they are exactly equal;
  // there is no tolerance here.
  uint32_t X, Y, Z;
  friend bool operator==(const TGroupPoint&, const TGroupPoint&) = default;
};
struct TGroupPointHash {
  size_t operator()(const TGroupPoint& AKey) const
  {
    uint64_t h = (uint64_t(AKey.X) | uint64_t(AKey.Y) << 32) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ AKey.Z ^ (uint64_t(uint32_t(AKey.Group)) << 17)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(h ^ (h >> 32));
  }
};
TGroupPoint GroupPointOf(const TPoint3D& APosition, int32_t AGroup)
{
  // +0 and -0 are one position.
  return {AGroup, std::bit_cast<uint32_t>(APosition.X + 0.0f), std::bit_cast<uint32_t>(APosition.Y + 0.0f),
          std::bit_cast<uint32_t>(APosition.Z + 0.0f)};
}

} // namespace

// APositions, and AGroups unless it is empty, must cover as many vertices as ALacking. AIndices is
// rewritten in place where a face moves to a copy. Normals holds the given vertices first and then
// the copies, so entry n + k belongs to the copy of vertex Copies[k], and the caller must append
// the copies in that order.
TMissingNormals ComputeMissingNormals(TPositionView APositions, std::span<const uint8_t> ALacking,
                                      std::span<const int32_t> AGroups, std::span<uint32_t> AIndices)
{
  const size_t n = ALacking.size();
  TMissingNormals result;
  result.Normals.assign(n, TPoint3D(0, 0, 0));
  const auto groupOf = [&](uint32_t AVertex) { return AGroups.empty() ? 0 : AGroups[AVertex]; };
  const auto lacking = [&](uint32_t AVertex) { return AVertex < n && ALacking[AVertex] != 0; };
  const size_t triangles = AIndices.size() / 3;

  // Smoothing groups: the faces of a group summed per position, area-weighted.
  bool grouped = false;
  // Looks for one vertex that needs the grouped pass, so that meshes without groups do not pay for
  // the hash map.
  for (size_t v = 0; v < n && !grouped; ++v)
    grouped = ALacking[v] != 0 && groupOf(uint32_t(v)) != 0;
  if (grouped) {
    std::unordered_map<TGroupPoint, TNormalSum, TGroupPointHash> sums;
    for (size_t t = 0; t < triangles; ++t) {
      const uint32_t* corner = &AIndices[3 * t];
      if (corner[0] >= n || corner[1] >= n || corner[2] >= n)
        continue;
      const TNormalSum cross = FaceCross(APositions[corner[0]], APositions[corner[1]], APositions[corner[2]]);
      for (int k = 0; k < 3; ++k)
        if (lacking(corner[k]) && groupOf(corner[k]) != 0) {
          // The unscaled cross product is added, so large faces weigh more. The sum belongs to the
          // position and group, not to the vertex: two vertices split by different texture
          // coordinates get the same normal, and no seam shows between them.
          TNormalSum& sum = sums[GroupPointOf(APositions[corner[k]], groupOf(corner[k]))];
          sum.X += cross.X;
          sum.Y += cross.Y;
          sum.Z += cross.Z;
        }
    }
    // A vertex that no usable face touches finds a fresh zero sum here and ends with a zero
    // normal.
    for (size_t v = 0; v < n; ++v)
      if (ALacking[v] != 0 && groupOf(uint32_t(v)) != 0)
        result.Normals[v] = sums[GroupPointOf(APositions[v], groupOf(uint32_t(v)))].Normalized();
  }

  // Group 0: per face. A vertex takes the direction of the first face that reaches it (its seed);
  // a face that bends away from the seed by more than the crease takes (or makes) the copy whose
  // seed it follows, along the chain of copies. Each vertex ends with the area-weighted mean of
  // its faces, which for faces in one plane is their normal.
  std::vector<TPoint3D> seeds(n);
  // seeds, sums, nextCopy and seeded are indexed by the same vertex number and must grow together
  // when a copy is made.
  std::vector<TNormalSum> sums(n);
  std::vector<int32_t> nextCopy(n, -1);
  std::vector<uint8_t> seeded(n, 0);
  for (size_t t = 0; t < triangles; ++t) {
    uint32_t* corner = &AIndices[3 * t];
    if (corner[0] >= n || corner[1] >= n || corner[2] >= n)
      continue;
    const TNormalSum cross = FaceCross(APositions[corner[0]], APositions[corner[1]], APositions[corner[2]]);
    const TPoint3D face = cross.Normalized();
    // A triangle without area has no direction to compare or to seed with; its indices stay as
    // they are.
    if (face.IsZero())
      continue;
    for (int k = 0; k < 3; ++k) {
      const uint32_t original = corner[k];
      if (!lacking(original) || groupOf(original) != 0)
        continue;
      uint32_t v = original;
      // Take a cube with 8 shared vertices: at one corner the first face seeds vertex 0, the
      // second is 90 degrees off and makes copy 8, and the third fails against 0 and then 8 and
      // makes copy 9. The chain is then 0, 8, 9, and a further face is tested along it in that
      // order.
      for (;;) {
        if (!seeded[v]) {
          seeded[v] = 1;
          seeds[v] = face;
          break;
        }
        // Compared with the seed and not with the running mean, so a gently curving surface cannot
        // drag a vertex's reference direction along. The outcome does depend on the order of the
        // triangles.
        if (seeds[v].DotProduct(face) >= CreaseCosine)
          break;
        if (nextCopy[v] < 0) {
          // Read before the appends below: the present size is the number the copy will have in
          // all four arrays.
          const auto copy = static_cast<uint32_t>(seeds.size());
          nextCopy[v] = static_cast<int32_t>(copy);
          nextCopy.push_back(-1);
          seeded.push_back(1);
          seeds.push_back(face);
          sums.emplace_back();
          result.Copies.push_back(original);
          v = copy;
          break;
        }
        v = static_cast<uint32_t>(nextCopy[v]);
      }
      sums[v].X += cross.X;
      sums[v].Y += cross.Y;
      sums[v].Z += cross.Z;
      // Redirects this corner alone; other faces keep the vertex they settled on. The original
      // number was read beforehand, so the chain is entered from its start.
      corner[k] = v;
    }
  }
  result.Normals.resize(sums.size());
  // Only seeded vertices are written, which preserves the grouped normals computed earlier and the
  // zeros of vertices that needed nothing.
  for (size_t v = 0; v < sums.size(); ++v)
    if (seeded[v])
      result.Normals[v] = sums[v].Normalized();
  return result;
}

// Gives each copy every key its original is listed under, so a later change to a source position
// also reaches the copies. Copy k has the vertex number AFirstCopy + k.
void TVertexIndexMap::AddCopies(std::span<const uint32_t> ACopies, uint32_t AFirstCopy)
{
  if (ACopies.empty() || FEntries.empty())
    return;
  // The keys of each original, gathered once.
  std::unordered_map<uint32_t, std::vector<uint32_t>> keysOf;
  // Entering the originals first lets the walk over the whole map store keys for these vertices
  // only.
  for (const uint32_t original : ACopies)
    keysOf.try_emplace(original);
  for (const TEntry& entry : FEntries)
    for (const uint32_t v : TValues(FNodes.data(), entry.Head, entry.Count))
      if (const auto found = keysOf.find(v); found != keysOf.end())
        found->second.push_back(entry.Key);
  // Kept apart from the walk above because AddIndex appends to FNodes, which may move the storage
  // being walked.
  for (size_t k = 0; k < ACopies.size(); ++k)
    for (const uint32_t key : keysOf[ACopies[k]])
      AddIndex(key, AFirstCopy + static_cast<uint32_t>(k));
}

bool TVertexCache::CalcNormals(std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices,
                               TVertexIndexMap* AMap)
{
  const size_t n = AVertices.size();
  std::vector<uint8_t> lacking(n);
  bool any = false;
  for (size_t v = 0; v < n; ++v) {
    const TVertexData& vertex = AVertices[v];
    // A zero normal counts as missing even without the flag, for instance one that a file itself
    // gave as zero.
    lacking[v] = vertex.Flags.Contains(TVertexDataFlag::CalcNormals) || vertex.Normal.IsZero() ? 1 : 0;
    any |= lacking[v] != 0;
  }
  if (!any)
    return false;
  std::vector<TPoint3D> positions(n);
  std::vector<int32_t> groups(n);
  for (size_t v = 0; v < n; ++v) {
    positions[v] = AVertices[v].Position;
    groups[v] = AVertices[v].SmoothGroup;
  }
  // The triangle list is viewed as one flat run of three 32-bit numbers per triangle, so corners
  // are redirected directly in AIndices. This needs TTriangleIndex to consist of exactly those
  // three numbers.
  const TMissingNormals normals =
      ComputeMissingNormals({reinterpret_cast<const uint8_t*>(positions.data()), sizeof(TPoint3D)}, lacking, groups,
                            std::span<uint32_t>(reinterpret_cast<uint32_t*>(AIndices.data()), 3 * AIndices.size()));
  // Reserved before the loop, which copies elements of the very vector it appends to. The copies
  // take over everything from their original; normal and flag are corrected below.
  AVertices.reserve(n + normals.Copies.size());
  for (const uint32_t source : normals.Copies)
    AVertices.push_back(AVertices[source]);
  if (AMap)
    AMap->AddCopies(normals.Copies, static_cast<uint32_t>(n));
  // The test for copies must come first, as lacking has only n entries. Vertices that came with a
  // normal are not changed.
  for (size_t v = 0; v < AVertices.size(); ++v)
    if (v >= n || lacking[v] != 0) {
      AVertices[v].Normal = normals.Normals[v];
      // Removed even where no face gave a direction and the normal stayed zero; such a vertex is
      // picked up again by the zero test on a later call.
      AVertices[v].Flags.Exclude(TVertexDataFlag::CalcNormals);
    }
  return true;
}
