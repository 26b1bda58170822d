#include "lib/loaders/simple/Quelmar.STL.Loader.h"

#include <bit>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace {

constexpr size_t HeaderSize = 80;
constexpr size_t BodyStart = 84;
constexpr size_t RecordSize = 50;

uint32_t LoadU32LE(const uint8_t* AAt)
{
  uint32_t value;
  std::memcpy(&value, AAt, 4);
  if constexpr (std::endian::native == std::endian::big)
    value = __builtin_bswap32(value);
  return value;
}

TPoint3D LoadPointLE(const uint8_t* AAt)
{
  float v[3];
  if constexpr (std::endian::native == std::endian::big) {
    for (int i = 0; i < 3; ++i) {
      const uint32_t bits = LoadU32LE(AAt + 4 * i);
      std::memcpy(&v[i], &bits, 4);
    }
  } else {
    std::memcpy(v, AAt, 12);
  }
  return TPoint3D(v[0], v[1], v[2]);
}

bool StartsWordIgnoringCase(std::string_view AText, size_t AAt, std::string_view AWord)
{
  if (AText.size() - AAt < AWord.size())
    return false;
  for (size_t i = 0; i < AWord.size(); ++i)
    if (AsciiLower(AText[AAt + i]) != AWord[i])
      return false;
  return true;
}

// The words of an ASCII file: runs of characters above the blank.
class TWordReader {
public:
  explicit TWordReader(std::string_view AText) : FText(AText) {}

  std::string_view Next() { return NextLoaderWord(FText, FAt); }
  float Number() { return static_cast<float>(ParseLoaderNumber(Next())); }
  TPoint3D Point()
  {
    const float x = Number();
    const float y = Number();
    return TPoint3D(x, y, Number());
  }
  // Names run to the end of their line, blanks included.
  void SkipLine()
  {
    while (FAt < FText.size() && FText[FAt] != '\n' && FText[FAt] != '\r')
      ++FAt;
  }

private:
  std::string_view FText;
  size_t FAt = 0;
};

bool SameWord(std::string_view AWord, std::string_view AKeyword)
{
  return AWord.size() == AKeyword.size() && StartsWordIgnoringCase(AWord, 0, AKeyword);
}

TVertexID Corner(int32_t APosition, int32_t ANormal, int32_t AColor)
{
  TVertexID id;
  id.Position = APosition;
  id.Normal = ANormal;
  if (AColor >= 0) {
    id.Colors.Count = 1;
    id.Colors.Indices[0] = AColor;
  }
  return id;
}

} // namespace

TMaterialDef* TSTLCache::DoOnCreateDefaultMaterial(TMeshDef* AMesh)
{
  TMaterialDef* material = AddDefaultMaterial(AMesh);
  if (material) {
    material->Kind = TMaterialDefKind::mkColor;
    material->Diffuse = TAlphaColorF(211 / 255.0f, 211 / 255.0f, 211 / 255.0f, 1);
  }
  return material;
}

TQuelmarLoaderSTL::TQuelmarLoaderSTL() : TQuelmarLoader("STLModel") {}

bool TQuelmarLoaderSTL::IsBinary(const uint8_t* AData, size_t ASize, size_t& ABodyStart)
{
  ABodyStart = 0;
  // A count that matches the size exactly is the surest sign, whatever the header says.
  if (ASize >= BodyStart && BodyStart + uint64_t(LoadU32LE(AData + HeaderSize)) * RecordSize == ASize)
    return true;
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const size_t scanEnd = std::min(ASize, HeaderSize);
  for (; at < scanEnd; ++at) {
    const char c = text[at];
    if (c == 8 || c == 9 || c == 10 || c == 13 || c == 32)
      continue;
    if (at + 5 <= scanEnd && StartsWordIgnoringCase(text, at, "solid"))
      break;
    if (AsciiLower(c) == 's')
      continue;
    return true;
  }
  if (at >= scanEnd)
    return true;
  const size_t after = at + 5;
  const std::string_view probe = text.substr(after, 1024);
  for (size_t i = 0; i + 5 <= probe.size(); ++i)
    if (StartsWordIgnoringCase(probe, i, "facet")) {
      ABodyStart = after;
      return false;
    }
  return true;
}

void TQuelmarLoaderSTL::ReadBinary(const uint8_t* AData, size_t ASize, TVertexCache& ACache)
{
  if (ASize < BodyStart)
    throw EReadError("Stream read error");
  const uint32_t count = LoadU32LE(AData + HeaderSize);
  // The count is a signed number in the format; one that the file cannot hold is refused before
  // anything is made from it.
  if (count > uint32_t(INT32_MAX) || uint64_t(count) * RecordSize > ASize - BodyStart)
    throw EReadError("Stream read error");
  if (count == 0)
    return;
  // The file holds every triangle (checked above); facets rarely share a normal, so the vertices
  // come close to three per triangle.
  ACache.Indices().reserve(count);
  ACache.Vertices().reserve(size_t(3) * count);
  // Every corner of a binary file has the same grey colour: one entry serves them all.
  const int32_t grey = ACache.AddColorSource(0, TAlphaColorF(0.5f, 0.5f, 0.5f, 1));
  TTriangleID triangle;
  const uint8_t* record = AData + BodyStart;
  for (uint32_t i = 0; i < count; ++i, record += RecordSize) {
    const int32_t normal = ACache.AddNormalSource(LoadPointLE(record));
    for (int k = 0; k < 3; ++k)
      triangle[k] = Corner(ACache.AddPositionSource(LoadPointLE(record + 12 + 12 * k)), normal, grey);
    ACache.AddTriangle(0, triangle, ACache.Vertices(), ACache.Indices(), TVertexOrder::CCW);
  }
}

void TQuelmarLoaderSTL::ReadAscii(std::string_view AText, TVertexCache& ACache)
{
  TWordReader words(AText);
  // The solid's name is the rest of the line, blanks and all.
  words.SkipLine();
  TTriangleID triangle;
  int corners = 0;
  int32_t normal = -1;
  for (;;) {
    const std::string_view word = words.Next();
    if (word.empty())
      return;
    switch (AsciiLower(word[0])) {
    case 'f':
      if (!SameWord(word, "facet"))
        throw Exception("unknown token: " + std::string(word));
      corners = 0;
      normal = -1;
      break;
    case 'n':
      if (!SameWord(word, "normal"))
        throw Exception("unknown token: " + std::string(word));
      normal = ACache.AddNormalSource(words.Point());
      break;
    case 'o': {
      if (!SameWord(word, "outer"))
        throw Exception("unknown token: " + std::string(word));
      const std::string_view loop = words.Next();
      if (!SameWord(loop, "loop"))
        throw Exception("unknown token: " + std::string(loop));
      break;
    }
    case 'v':
      if (corners == 3)
        throw Exception("invalid number of vertices for triangle");
      triangle[corners++] = Corner(ACache.AddPositionSource(words.Point()), 0, -1);
      break;
    case 'e':
      if (SameWord(word, "endfacet")) {
        if (corners != 3)
          throw Exception("invalid number of vertices for triangle");
        for (TVertexID& corner : triangle)
          corner.Normal = normal;
        ACache.AddTriangle(0, triangle, ACache.Vertices(), ACache.Indices(), TVertexOrder::CCW);
        corners = 0;
      } else if (SameWord(word, "endsolid")) {
        words.SkipLine();
      } else if (!SameWord(word, "endloop")) {
        throw Exception("unknown token: " + std::string(word));
      }
      break;
    case 's':
      // The next solid of the file.
      if (!SameWord(word, "solid"))
        return;
      words.SkipLine();
      break;
    default:
      return;
    }
  }
}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderSTL::OpenModelSource(TStream* AStream,
                                                                                 const TQuelmarLoadOptions&)
{
  const TLoaderBytes bytes(AStream);
  auto cache = std::make_unique<TSTLCache>();
  size_t bodyStart = 0;
  if (IsBinary(bytes.Data(), bytes.Size(), bodyStart))
    ReadBinary(bytes.Data(), bytes.Size(), *cache);
  else
    ReadAscii(bytes.Text().substr(bodyStart), *cache);
  return std::make_unique<TSingleMeshSource>(std::move(cache));
}

void RegisterSTLLoader()
{
  TQuelmarLoaderRegistry& registry = GetLoaderRegistry();
  if (!registry.ContainsKey(".stl"))
    registry.Add(".stl", std::make_unique<TQuelmarLoaderSTL>());
}
