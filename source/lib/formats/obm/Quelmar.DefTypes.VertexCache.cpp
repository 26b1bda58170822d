#include "lib/formats/obm/Quelmar.DefTypes.VertexCache.h"

#include <bit>
#include <charconv>
#include <cmath>

#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "platform/Exceptions.h"
#include "platform/MeshData.h"
#include "platform/SysUtils.h"
#include "platform/ZLib.h"

static_assert(std::endian::native == std::endian::little, "the record hash lays its numbers out little-endian");

namespace {

void AppendInt(std::string& AText, int64_t AValue)
{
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
  const double tolerance = std::max(std::fabs(double(a)), std::fabs(double(b))) * 1.25e-6;
  return std::fabs(double(a) - b) <= (tolerance == 0 ? 6.25e-37 : tolerance);
}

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

void CheckValues(std::span<const float> ASource, size_t ANeeded, const char* AWhat)
{
  if (ASource.size() < ANeeded)
    throw EArgumentException(Format("%s needs %d values, %d given", AWhat, int64_t(ANeeded), int64_t(ASource.size())));
}

TPoint3D PointOf(std::span<const float> ASource) { return {ASource[0], ASource[1], ASource[2]}; }

int32_t Append(std::vector<TPoint3D>& ASource, const TPoint3D& AValue)
{
  ASource.push_back(AValue);
  return static_cast<int32_t>(ASource.size() - 1);
}

void SetTriples(std::vector<TPoint3D>& ATarget, std::span<const float> ASource)
{
  ATarget.clear();
  ATarget.reserve(ASource.size() / 3);
  for (size_t k = 0; k + 3 <= ASource.size(); k += 3)
    ATarget.emplace_back(ASource[k], ASource[k + 1], ASource[k + 2]);
}

// A 64-bit mix of the key words; cheap enough to run on every corner.
uint64_t HashWords(const int32_t* AWords, uint32_t ALength)
{
  uint64_t h = 0x9E3779B97F4A7C15ull ^ ALength;
  for (uint32_t i = 0; i < ALength; ++i) {
    h = (h ^ static_cast<uint32_t>(AWords[i])) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 29;
  return h;
}

// Tables that outgrew this are released rather than cleared when a mesh is done, so that one big
// mesh does not make every following small one pay for clearing its tables.
constexpr size_t KeepTableSlots = size_t(1) << 16;

} // namespace

// ---- TVertexID ----------------------------------------------------------------------------------

std::string TVertexID::HashText() const
{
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
  uint8_t buffer[104] = {};
  std::memcpy(buffer, &Position, 12);
  std::memcpy(buffer + 12, &Normal, 12);
  std::memcpy(buffer + 24, &Binormal, 12);
  std::memcpy(buffer + 36, &Tangent, 12);
  size_t at = 48;
  const size_t textures = std::min<size_t>(TexCoords.size(), 2);
  for (size_t i = 0; i < textures; ++i, at += 8)
    std::memcpy(buffer + at, &TexCoords[i], 8);
  const size_t colors = std::min<size_t>(Colors.size(), 2);
  for (size_t i = 0; i < colors; ++i, at += 16)
    std::memcpy(buffer + at, &Colors[i], 16);
  std::memcpy(buffer + at, &SmoothGroup, 4);
  const uint32_t flags = Flags.Bits();
  std::memcpy(buffer + at + 4, &flags, 4);
  return Crc32(0, buffer, sizeof buffer);
}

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
inline size_t KeySlot(uint32_t AKey, size_t AMask)
{
  uint32_t h = AKey * 0x9E3779B1u;
  h ^= h >> 15;
  return h & AMask;
}
} // namespace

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

void TVertexIndexMap::Grow()
{
  const size_t size = std::max<size_t>(64, FSlots.size() * 2);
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
  if ((FEntries.size() + 1) * 2 > FSlots.size())
    Grow();
  const size_t mask = FSlots.size() - 1;
  size_t i = KeySlot(AOriginal, mask);
  while (FSlots[i] >= 0 && FEntries[static_cast<size_t>(FSlots[i])].Key != AOriginal)
    i = (i + 1) & mask;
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
  FNodes.push_back({ACurrent, -1});
  FNodes[static_cast<size_t>(entry.Tail)].Next = node;
  entry.Tail = node;
  ++entry.Count;
}

void TVertexIndexMap::Assign(const TVertexIndexMap* AMap)
{
  if (AMap == this)
    return;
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
  ++FEpoch;
}

TVertexIndexMap::TValues TVertexIndexMap::Values(uint32_t AKey) const
{
  const int32_t e = Find(AKey);
  if (e < 0)
    return {};
  const TEntry& entry = FEntries[static_cast<size_t>(e)];
  return {FNodes.data(), entry.Head, entry.Count};
}

TVertexIndexMap::TValues TVertexIndexMap::ValuesAt(size_t AIndex) const
{
  const TEntry& entry = FEntries.at(AIndex);
  return {FNodes.data(), entry.Head, entry.Count};
}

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
    for (TDataSlot& s : FDataSlots)
      s.Generation = 0;
    FDataGeneration = 1;
  }
  FDataLive = 0;
  FDataNext.clear();
  if (FTupleSlots.size() > KeepTableSlots) {
    std::vector<TTupleSlot>().swap(FTupleSlots);
    std::vector<int32_t>().swap(FTupleKeys);
  }
  InvalidateTuples();
}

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

TMaterialRefDef* TVertexCache::DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial)
{
  return AMesh && AMaterial ? AMesh->Material() : nullptr;
}

// ---- sources ------------------------------------------------------------------------------------

std::vector<TPointF>& TVertexCache::TextureSet(int AIndex)
{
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
  SourceGrew();
  return Append(FPositionSource, ASource);
}

int32_t TVertexCache::AddNormalSource(std::span<const float> ASource)
{
  CheckValues(ASource, 3, "a normal");
  return AddNormalSource(PointOf(ASource));
}

int32_t TVertexCache::AddNormalSource(const TPoint3D& ASource)
{
  SourceGrew();
  return Append(FNormalSource, ASource);
}

int32_t TVertexCache::AddBinormalSource(std::span<const float> ASource)
{
  CheckValues(ASource, 3, "a binormal");
  return AddBinormalSource(PointOf(ASource));
}

int32_t TVertexCache::AddBinormalSource(const TPoint3D& ASource)
{
  SourceGrew();
  return Append(FBiNormalSource, ASource);
}

int32_t TVertexCache::AddTangentSource(std::span<const float> ASource)
{
  CheckValues(ASource, 3, "a tangent");
  return AddTangentSource(PointOf(ASource));
}

int32_t TVertexCache::AddTangentSource(const TPoint3D& ASource)
{
  SourceGrew();
  return Append(FTangentSource, ASource);
}

int32_t TVertexCache::AddTangentSource(std::span<const TVector3D> ASource)
{
  SourceGrew();
  for (const TVector3D& v : ASource)
    FTangentSource.emplace_back(v.X, v.Y, v.Z);
  return ASource.empty() ? -1 : static_cast<int32_t>(FTangentSource.size() - 1);
}

int32_t TVertexCache::AddTextureSource(int AIndex, std::span<const float> ASource, bool AConvertToUV)
{
  CheckValues(ASource, 2, "a texture coordinate");
  return AddTextureSource(AIndex, TPointF(ASource[0], ASource[1]), AConvertToUV);
}

int32_t TVertexCache::AddTextureSource(int AIndex, const TPointF& ASource, bool AConvertToUV)
{
  std::vector<TPointF>& set = TextureSet(AIndex);
  SourceGrew();
  set.emplace_back(ASource.X, AConvertToUV ? 1.0f - ASource.Y : ASource.Y);
  return static_cast<int32_t>(set.size() - 1);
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
  set.push_back(ASource);
  return static_cast<int32_t>(set.size() - 1);
}

void TVertexCache::SetPositionSource(std::span<const float> ASource)
{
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
  if (AStride < 2)
    throw EArgumentOutOfRangeException(Format("invalid texture coordinate stride %d (at least 2 needed)", AStride));
  InvalidateTuples();
  set.clear();
  const size_t stride = static_cast<size_t>(AStride);
  set.reserve(ASource.size() / stride);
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
  const int32_t p = AVertex.Position;
  if (p < 0 || static_cast<size_t>(p) >= FPositionSource.size())
    throw Exception(Format("invalid index for vertex position coordinate: %d < %d", p,
                           static_cast<int64_t>(FPositionSource.size())));
  CheckCounts(AVertex);

  AResult.Flags = {};
  AResult.Position = FPositionSource[static_cast<size_t>(p)];
  AResult.SmoothGroup = AVertex.SmoothGroup;

  const int textures = AVertex.Textures.Count;
  AResult.TexCoords.resize(static_cast<size_t>(textures));
  if (textures < 1)
    AResult.Flags.Include(TVertexDataFlag::CalcTexCoords);
  for (int i = 0; i < textures; ++i) {
    const std::vector<TPointF>& set = FTextureSource[static_cast<size_t>(i)];
    const int32_t t = AVertex.Textures.Indices[i];
    AResult.TexCoords[static_cast<size_t>(i)] =
        t < 0 || static_cast<size_t>(t) >= set.size() ? TPointF() : set[static_cast<size_t>(t)];
  }

  const int32_t n = AVertex.Normal;
  if (n < 0 || static_cast<size_t>(n) >= FNormalSource.size()) {
    AResult.Flags.Include(TVertexDataFlag::CalcNormals);
    AResult.Normal = {};
  } else {
    AResult.Normal = FNormalSource[static_cast<size_t>(n)];
  }

  const int32_t b = AVertex.Binormal;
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
  CheckCounts(AVertex);
  const int textures = AVertex.Textures.Count;
  const int colors = AVertex.Colors.Count;
  int32_t* w = AKey.Words;
  w[0] = AVertex.Position;
  w[1] = AVertex.Normal;
  w[2] = AVertex.Binormal;
  w[3] = AVertex.Tangent;
  w[4] = AVertex.SmoothGroup;
  w[5] = textures | (colors << 8);
  std::memcpy(w + 6, AVertex.Textures.Indices, sizeof(int32_t) * static_cast<size_t>(textures));
  std::memcpy(w + 6 + textures, AVertex.Colors.Indices, sizeof(int32_t) * static_cast<size_t>(colors));
  AKey.Length = static_cast<uint32_t>(6 + textures + colors);
  AKey.Hash = HashWords(w, AKey.Length);
}

uint32_t TVertexCache::FindTupleSlot(const TTupleKey& AKey) const
{
  const uint32_t mask = static_cast<uint32_t>(FTupleSlots.size() - 1);
  const uint32_t hash = static_cast<uint32_t>(AKey.Hash);
  for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
    const TTupleSlot& slot = FTupleSlots[i];
    if (slot.Generation != FTupleGeneration)
      return i;
    if (slot.Hash == hash) {
      const int32_t* stored = FTupleKeys.data() + slot.KeyOffset;
      // The sixth word holds both counts, so equal first words mean equal lengths.
      if (std::memcmp(stored, AKey.Words, 6 * sizeof(int32_t)) == 0 &&
          std::memcmp(stored + 6, AKey.Words + 6, (AKey.Length - 6) * sizeof(int32_t)) == 0)
        return i;
    }
  }
}

void TVertexCache::GrowTuples()
{
  const size_t size = std::max<size_t>(1024, FTupleSlots.size() * 2);
  std::vector<TTupleSlot> old;
  old.swap(FTupleSlots);
  FTupleSlots.assign(size, TTupleSlot{0, 0, 0, 0});
  const uint32_t mask = static_cast<uint32_t>(size - 1);
  for (const TTupleSlot& slot : old) {
    if (slot.Generation != FTupleGeneration)
      continue;
    uint32_t i = slot.Hash & mask;
    while (FTupleSlots[i].Generation == FTupleGeneration)
      i = (i + 1) & mask;
    FTupleSlots[i] = slot;
  }
}

void TVertexCache::InsertTuple(const TTupleKey& AKey, uint32_t AVertex)
{
  if ((FTupleLive + 1) * size_t(2) > FTupleSlots.size())
    GrowTuples();
  const uint32_t i = FindTupleSlot(AKey);
  TTupleSlot& slot = FTupleSlots[i];
  if (slot.Generation == FTupleGeneration) {
    slot.Vertex = AVertex;
    return;
  }
  slot = {static_cast<uint32_t>(AKey.Hash), FTupleGeneration, static_cast<uint32_t>(FTupleKeys.size()), AVertex};
  FTupleKeys.insert(FTupleKeys.end(), AKey.Words, AKey.Words + AKey.Length);
  ++FTupleLive;
}

void TVertexCache::InvalidateTuples()
{
  // Bumping the generation empties every slot at once, however big the table.
  if (++FTupleGeneration == 0) {
    for (TTupleSlot& s : FTupleSlots)
      s.Generation = 0;
    FTupleGeneration = 1;
  }
  FTupleLive = 0;
  FTupleKeys.clear();
  FTuplesDependOnGrowth = false;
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

uint32_t TVertexCache::LookupData(const TVertexData& ARecord, std::vector<TVertexData>& AVertices)
{
  const uint32_t hash = static_cast<uint32_t>(ARecord.GetHash());
  if ((FDataLive + 1) * size_t(2) > FDataSlots.size()) {
    const size_t size = std::max<size_t>(1024, FDataSlots.size() * 2);
    std::vector<TDataSlot> old;
    old.swap(FDataSlots);
    FDataSlots.assign(size, TDataSlot{0, 0, -1, -1});
    for (const TDataSlot& slot : old) {
      if (slot.Generation != FDataGeneration)
        continue;
      size_t i = slot.Hash & (size - 1);
      while (FDataSlots[i].Generation == FDataGeneration)
        i = (i + 1) & (size - 1);
      FDataSlots[i] = slot;
    }
  }
  const size_t mask = FDataSlots.size() - 1;
  size_t i = hash & mask;
  while (FDataSlots[i].Generation == FDataGeneration && FDataSlots[i].Hash != hash)
    i = (i + 1) & mask;
  TDataSlot& slot = FDataSlots[i];
  const bool known = slot.Generation == FDataGeneration;
  if (known) {
    for (int32_t q = slot.Head; q >= 0; q = FDataNext[static_cast<size_t>(q)])
      if (static_cast<size_t>(q) < AVertices.size() && ARecord.Equals(AVertices[static_cast<size_t>(q)]))
        return static_cast<uint32_t>(q);
  }
  const int32_t q = static_cast<int32_t>(AVertices.size());
  AVertices.push_back(ARecord);
  if (FDataNext.size() <= static_cast<size_t>(q))
    FDataNext.resize(static_cast<size_t>(q) + 1, -1);
  if (known) {
    FDataNext[static_cast<size_t>(slot.Tail)] = q;
    slot.Tail = q;
  } else {
    slot = {hash, FDataGeneration, q, q};
    ++FDataLive;
  }
  return static_cast<uint32_t>(q);
}

// ---- faces --------------------------------------------------------------------------------------

void TVertexCache::BeginFace(const std::vector<TVertexData>& AVertices)
{
  if (FTupleOwner != &AVertices || FTupleIndexMapEpoch != FIndexMap.Epoch()) {
    InvalidateTuples();
    FTupleOwner = &AVertices;
    FTupleIndexMapEpoch = FIndexMap.Epoch();
  }
  if (FTupleSlots.empty())
    GrowTuples();
}

void TVertexCache::AddFace(const TVertexID* const* AOrder, std::vector<TVertexData>& AVertices,
                           std::vector<TTriangleIndex>& AIndices)
{
  TTupleKey keys[3];
  uint32_t vertex[3];
  bool known[3] = {}, cacheable[3] = {}, growth[3] = {};
  for (int c = 0; c < 3; ++c) {
    const TVertexID& id = *AOrder[c];
    MakeKey(id, keys[c]);
    const TTupleSlot& slot = FTupleSlots[FindTupleSlot(keys[c])];
    if (slot.Generation == FTupleGeneration && slot.Vertex < AVertices.size()) {
      vertex[c] = slot.Vertex;
      known[c] = true;
      continue;
    }
    ResolveVertex(id, FScratch);
    vertex[c] = LookupData(FScratch, AVertices);
    // A record holding NaN equals nothing, not even itself, so every use of its tuple makes a new
    // vertex: such tuples must not be remembered.
    cacheable[c] = FScratch.Equals(FScratch);
    growth[c] = DependsOnGrowth(id);
  }
  AIndices.push_back({vertex[0], vertex[1], vertex[2]});
  for (int c = 0; c < 3; ++c) {
    if (known[c])
      continue;
    FIndexMap.AddIndex(static_cast<uint32_t>(AOrder[c]->Position), vertex[c]);
    // Remembered only now, after the pair is in the index map: a remembered tuple may skip it.
    if (cacheable[c]) {
      InsertTuple(keys[c], vertex[c]);
      FTuplesDependOnGrowth |= growth[c];
    }
  }
}

int32_t TVertexCache::AddTriangle(int32_t AIndexOffset, const TTriangleID& ATriangle,
                                  std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices,
                                  TVertexOrder AVertexOrder)
{
  const TVertexID* order[3];
  switch (AVertexOrder) {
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
  return AIndexOffset + 3;
}

int32_t TVertexCache::AddPolygon(int32_t AIndexOffset, std::span<const TVertexID> APolygon,
                                 std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices,
                                 TVertexOrder AVertexOrder)
{
  if (APolygon.size() < 3 || (AVertexOrder != TVertexOrder::CW && AVertexOrder != TVertexOrder::CCW))
    return AIndexOffset;
  BeginFace(AVertices);
  for (size_t k = 1; k + 1 < APolygon.size(); ++k) {
    const TVertexID* order[3];
    if (AVertexOrder == TVertexOrder::CW)
      order[0] = &APolygon[k], order[1] = &APolygon[k + 1], order[2] = &APolygon[0];
    else
      order[0] = &APolygon[0], order[1] = &APolygon[k + 1], order[2] = &APolygon[k];
    AddFace(order, AVertices, AIndices);
    AIndexOffset += 3;
  }
  return AIndexOffset;
}
