#include "lib/loaders/simple/Quelmar.PLY.Loader.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

// ---- the header's words ------------------------------------------------------------------------

struct TTypeWord {
  std::string_view Word;
  TPLYDataType Type;
};
constexpr TTypeWord TypeWords[] = {
    {"char", TPLYDataType::plyChar},       {"uchar", TPLYDataType::plyUChar},   {"short", TPLYDataType::plyShort},
    {"ushort", TPLYDataType::plyUShort},   {"int", TPLYDataType::plyInt},       {"uint", TPLYDataType::plyUInt},
    {"float", TPLYDataType::plyFloat},     {"double", TPLYDataType::plyDouble}, {"int8", TPLYDataType::plyInt8},
    {"uint8", TPLYDataType::plyUInt8},     {"int16", TPLYDataType::plyInt16},   {"uint16", TPLYDataType::plyUInt16},
    {"int32", TPLYDataType::plyInt32},     {"uint32", TPLYDataType::plyUInt32}, {"float32", TPLYDataType::plyFloat32},
    {"float64", TPLYDataType::plyFloat64},
};

struct TKindWord {
  std::string_view Word;
  TPLYElementPropertyKind Kind;
};
constexpr TKindWord KindWords[] = {
    {"x", TPLYElementPropertyKind::plyPosX},
    {"y", TPLYElementPropertyKind::plyPosY},
    {"z", TPLYElementPropertyKind::plyPosZ},
    {"confidence", TPLYElementPropertyKind::plyConfidence},
    {"red", TPLYElementPropertyKind::plyCRed},
    {"green", TPLYElementPropertyKind::plyCGreen},
    {"blue", TPLYElementPropertyKind::plyCBlue},
    {"vertex1", TPLYElementPropertyKind::plyEdgeVertex1},
    {"vertex2", TPLYElementPropertyKind::plyEdgeVertex2},
    {"vertex_index", TPLYElementPropertyKind::plyVertexIndex},
    {"vertex_indices", TPLYElementPropertyKind::plyVertexIndex},
    {"texcoord", TPLYElementPropertyKind::plyTexCoord},
    {"rgb", TPLYElementPropertyKind::plyRGB},
};

// Size in a binary body, and whether the value is a float, per TPLYDataType.
constexpr uint8_t TypeSizes[] = {1, 1, 2, 2, 4, 4, 4, 8, 1, 1, 2, 2, 4, 4, 4, 8};

bool IsFloatType(TPLYDataType AType)
{
  return AType == TPLYDataType::plyFloat || AType == TPLYDataType::plyDouble || AType == TPLYDataType::plyFloat32 ||
         AType == TPLYDataType::plyFloat64;
}

TPLYDataType ParseType(std::string_view AWord)
{
  for (const TTypeWord& t : TypeWords)
    if (t.Word == AWord)
      return t.Type;
  throw Exception(Format("unknown datatype %s", std::string(AWord)));
}

TPLYElementPropertyKind ParseKind(std::string_view AWord)
{
  for (const TKindWord& k : KindWords)
    if (k.Word == AWord)
      return k.Kind;
  // Exporters add what they know of a vertex (normals, s/t, alpha, quality, flags); refusing those
  // would refuse most files in the wild. Their values are read over, keeping the record in step.
  Log::d("PLY property \"" + std::string(AWord) + "\" not used");
  return TPLYElementPropertyKind::plyOther;
}

// The words of one header line.
class TLineWords {
public:
  explicit TLineWords(std::string_view ALine) : FLine(ALine) {}
  std::string_view Next() { return NextLoaderWord(FLine, FAt); }
  std::string Rest() { return Trim(FLine.substr(FAt)); }

private:
  std::string_view FLine;
  size_t FAt = 0;
};

[[noreturn]] void UnexpectedToken(std::string_view AWord)
{
  throw Exception("unexpected token \"" + std::string(AWord) + "\"");
}

// ---- values of the body ------------------------------------------------------------------------

template <class T>
T LoadValue(const uint8_t* AAt, bool ASwap)
{
  T value;
  if (ASwap) {
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
      bytes[i] = AAt[sizeof(T) - 1 - i];
    std::memcpy(&value, bytes, sizeof(T));
  } else {
    std::memcpy(&value, AAt, sizeof(T));
  }
  return value;
}

// Values of a binary body: each in its size and byte order, signed types sign-extended.
class TBinaryValues {
public:
  static constexpr bool Binary = true;
  TBinaryValues(const uint8_t* AData, size_t ASize, bool ABigEndian)
      : FAt(AData), FEnd(AData + ASize), FSwap(ABigEndian != (std::endian::native == std::endian::big))
  {
  }

  // False when the body ends before the value.
  bool Read(TPLYDataType AType, double& AValue)
  {
    const size_t size = TypeSizes[static_cast<int>(AType)];
    if (static_cast<size_t>(FEnd - FAt) < size)
      return false;
    switch (AType) {
    case TPLYDataType::plyChar:
    case TPLYDataType::plyInt8: AValue = static_cast<int8_t>(*FAt); break;
    case TPLYDataType::plyUChar:
    case TPLYDataType::plyUInt8: AValue = *FAt; break;
    case TPLYDataType::plyShort:
    case TPLYDataType::plyInt16: AValue = LoadValue<int16_t>(FAt, FSwap); break;
    case TPLYDataType::plyUShort:
    case TPLYDataType::plyUInt16: AValue = LoadValue<uint16_t>(FAt, FSwap); break;
    case TPLYDataType::plyInt:
    case TPLYDataType::plyInt32: AValue = LoadValue<int32_t>(FAt, FSwap); break;
    case TPLYDataType::plyUInt:
    case TPLYDataType::plyUInt32: AValue = LoadValue<uint32_t>(FAt, FSwap); break;
    case TPLYDataType::plyFloat:
    case TPLYDataType::plyFloat32: AValue = LoadValue<float>(FAt, FSwap); break;
    case TPLYDataType::plyDouble:
    case TPLYDataType::plyFloat64: AValue = LoadValue<double>(FAt, FSwap); break;
    }
    FAt += size;
    return true;
  }
  // False when the body cannot hold ACount items: the record is cut.
  bool Holds(int64_t ACount, TPLYDataType AType) const
  {
    return ACount <= static_cast<int64_t>(FEnd - FAt) / TypeSizes[static_cast<int>(AType)];
  }

private:
  const uint8_t* FAt;
  const uint8_t* FEnd;
  bool FSwap;
};

// Values of an ascii body: blank-separated numbers, whatever the type.
class TAsciiValues {
public:
  static constexpr bool Binary = false;
  explicit TAsciiValues(std::string_view AText) : FText(AText) {}

  bool Read(TPLYDataType, double& AValue)
  {
    const std::string_view word = NextLoaderWord(FText, FAt);
    if (word.empty())
      return false;
    AValue = ParseLoaderNumber(word);
    return true;
  }
  // Every item needs at least one character and a blank.
  bool Holds(int64_t ACount, TPLYDataType) const { return ACount <= static_cast<int64_t>(FText.size() - FAt); }

private:
  std::string_view FText;
  size_t FAt = 0;
};

// What one record gives: reused from record to record, so a body costs no allocation per record.
struct TRecord {
  TPoint3D Position;
  TAlphaColorF Color;
  std::vector<int32_t> VertexIndices;
  std::vector<float> TexCoords;
  std::vector<float> Colors;
  TPolygonID Polygon;
};

int32_t ToIndex(double AValue)
{
  const double rounded = std::nearbyint(AValue);
  // An index outside the int range refers to no vertex; the cache refuses it as such.
  return rounded >= 0 && rounded <= INT32_MAX ? static_cast<int32_t>(rounded) : -1;
}

// Reads one record of AElement; false when the body ends inside it.
template <class TValues>
bool ReadRecord(TValues& AValues, const TPLYElement& AElement, TRecord& ARecord)
{
  for (const TPLYElementProperty& property : AElement.Properties) {
    double value;
    if (property.ListType == TPLYListType::plyAtom) {
      if (!AValues.Read(property.DataType, value))
        return false;
      // Integer colours count to 255, float ones to 1.
      const float color = static_cast<float>(IsFloatType(property.DataType) ? value : value / 255);
      switch (property.Kind) {
      case TPLYElementPropertyKind::plyPosX: ARecord.Position.X = static_cast<float>(value); break;
      case TPLYElementPropertyKind::plyPosY: ARecord.Position.Y = static_cast<float>(value); break;
      case TPLYElementPropertyKind::plyPosZ: ARecord.Position.Z = static_cast<float>(value); break;
      case TPLYElementPropertyKind::plyCRed: ARecord.Color.R = color; break;
      case TPLYElementPropertyKind::plyCGreen: ARecord.Color.G = color; break;
      case TPLYElementPropertyKind::plyCBlue: ARecord.Color.B = color; break;
      case TPLYElementPropertyKind::plyConfidence:
      case TPLYElementPropertyKind::plyOther:
      case TPLYElementPropertyKind::plyEdgeVertex1:
      case TPLYElementPropertyKind::plyEdgeVertex2: break;
      case TPLYElementPropertyKind::plyVertexIndex:
      case TPLYElementPropertyKind::plyTexCoord:
      case TPLYElementPropertyKind::plyRGB:
        throw Exception("property kind not supported for float value in element");
      }
      continue;
    }
    if (!AValues.Read(property.IndexType, value))
      return false;
    // A count past the int64 range (text like 1e56) stays a huge count, which no body holds;
    // converting it as it is would be undefined.
    const double rounded = std::nearbyint(value);
    const int64_t count = !(rounded >= -1.0) ? -1 : rounded >= 9.0e18 ? INT64_MAX : static_cast<int64_t>(rounded);
    if (count < (TValues::Binary ? 1 : 0))
      throw Exception(Format("Invalid element list length %d", count));
    if (!AValues.Holds(count, property.DataType))
      return false;
    std::vector<int32_t>* indices = nullptr;
    std::vector<float>* numbers = nullptr;
    if (property.Kind == TPLYElementPropertyKind::plyVertexIndex) {
      indices = &ARecord.VertexIndices;
      indices->clear();
    } else if (property.Kind == TPLYElementPropertyKind::plyTexCoord) {
      numbers = &ARecord.TexCoords;
      numbers->clear();
    } else if (property.Kind == TPLYElementPropertyKind::plyRGB) {
      numbers = &ARecord.Colors;
      numbers->clear();
    }
    // Lists of other kinds are read over, so that the properties after them stay in step.
    for (int64_t i = 0; i < count; ++i) {
      if (!AValues.Read(property.DataType, value))
        return false;
      if (indices)
        indices->push_back(ToIndex(value));
      else if (numbers)
        numbers->push_back(static_cast<float>(value));
    }
  }
  return true;
}

void AddFace(TRecord& ARecord, TVertexCache& ACache)
{
  const size_t n = ARecord.VertexIndices.size();
  if (n < 3)
    return;
  ARecord.Polygon.resize(n);
  const bool perCornerColors = ARecord.Colors.size() >= 3 * n;
  for (size_t k = 0; k < n; ++k) {
    TVertexID& corner = ARecord.Polygon[k];
    corner = TVertexID();
    corner.Position = ARecord.VertexIndices[k];
    corner.Normal = -1;
    if (2 * k + 1 < ARecord.TexCoords.size()) {
      corner.Textures.Count = 1;
      corner.Textures.Indices[0] = ACache.AddTextureSource(
          0, TPointF(ARecord.TexCoords[2 * k], ARecord.TexCoords[2 * k + 1]), false);
    }
    corner.Colors.Count = 1;
    if (ARecord.Colors.empty()) {
      corner.Colors.Indices[0] = corner.Position;
    } else {
      // Three values per corner, or one colour for the whole face.
      const size_t at = perCornerColors ? 3 * k : 0;
      auto item = [&](size_t i) { return at + i < ARecord.Colors.size() ? ARecord.Colors[at + i] : 0.0f; };
      corner.Colors.Indices[0] = ACache.AddColorSource(0, TAlphaColorF(item(0), item(1), item(2), 1));
    }
  }
  ACache.AddPolygon(0, ARecord.Polygon, ACache.Vertices(), ACache.Indices(), TVertexOrder::CCW);
}

// Lists the body cannot be read with fail before any record is read.
void CheckLists(const TPLYHeader& AHeader, bool ABinary)
{
  for (const TPLYElement& element : AHeader.Elements)
    for (const TPLYElementProperty& property : element.Properties) {
      if (property.ListType != TPLYListType::plyList || element.Count == 0)
        continue;
      if (IsFloatType(property.IndexType))
        throw Exception(ABinary ? "float values are not supported for list indices"
                                : "index type for lists not supported");
      if (ABinary && property.Kind == TPLYElementPropertyKind::plyVertexIndex && IsFloatType(property.DataType))
        throw Exception("float values are not supported for face index list");
    }
}

template <class TValues>
void ReadBody(TValues& AValues, const TPLYHeader& AHeader, TVertexCache& ACache)
{
  CheckLists(AHeader, TValues::Binary);
  TRecord record;
  for (const TPLYElement& element : AHeader.Elements) {
    bool hasColor = false;
    for (const TPLYElementProperty& property : element.Properties)
      hasColor |= property.Kind == TPLYElementPropertyKind::plyCRed ||
                  property.Kind == TPLYElementPropertyKind::plyCGreen ||
                  property.Kind == TPLYElementPropertyKind::plyCBlue;
    const TAlphaColorF startColor = hasColor ? TAlphaColorF(0, 0, 0, 1) : TAlphaColorF(0.75f, 0.75f, 0.75f, 1);
    switch (element._Type) {
    case TPLYElementType::plyEdge:
    case TPLYElementType::plyMaterial:
      if (element.Count > 0)
        Log::d("element \"" + element.Name + "\" not supported in Quelmar3D");
      break;
    case TPLYElementType::plyCustom:
      if (element.Count > 0)
        Log::d("custom elements are not supported in Quelmar3D");
      break;
    default: break;
    }
    // Records of no bytes would be made from nothing, as many as the count says.
    if (element.Properties.empty())
      continue;
    for (int64_t i = 0; i < element.Count; ++i) {
      record.Position = TPoint3D(0, 0, 0);
      record.Color = startColor;
      record.VertexIndices.clear();
      record.TexCoords.clear();
      record.Colors.clear();
      if (!ReadRecord(AValues, element, record))
        return;
      if (element._Type == TPLYElementType::plyVertex) {
        ACache.AddPositionSource(record.Position);
        ACache.AddColorSource(0, record.Color);
      } else if (element._Type == TPLYElementType::plyFace) {
        AddFace(record, ACache);
      }
    }
  }
}

} // namespace

TMaterialDef* TPLYCache::DoOnCreateDefaultMaterial(TMeshDef* AMesh)
{
  TMaterialDef* material = AddDefaultMaterial(AMesh);
  if (material)
    material->Kind = TMaterialDefKind::mkVertexColor;
  return material;
}

TQuelmarLoaderPLY::TQuelmarLoaderPLY() : TQuelmarLoader("PLYModel") {}

size_t TQuelmarLoaderPLY::ReadHeader(std::string_view AText, TPLYHeader& AHeader)
{
  AHeader = TPLYHeader();
  size_t at = 0;
  bool first = true;
  TPLYElement* element = nullptr;
  while (at < AText.size()) {
    // One line: it ends at CR, LF or CR LF.
    size_t end = at;
    while (end < AText.size() && AText[end] != '\n' && AText[end] != '\r')
      ++end;
    const std::string_view line = AText.substr(at, end - at);
    size_t next = end;
    if (next < AText.size())
      next += AText[next] == '\r' && next + 1 < AText.size() && AText[next + 1] == '\n' ? 2 : 1;
    at = next;

    TLineWords words(line);
    const std::string_view word = words.Next();
    if (first) {
      if (word != "ply")
        throw Exception("invalid PLY text file format - missing \"ply\" header");
      first = false;
      continue;
    }
    if (word.empty())
      continue;
    if (word == "comment") {
      AHeader.Comments.push_back(words.Rest());
    } else if (word == "obj_info") {
      const std::string info = words.Rest();
      AHeader.ObjInfo.push_back(info);
      const size_t equals = info.find('=');
      if (equals != std::string::npos && LowerCase(Trim(info.substr(0, equals))) == "unit" &&
          LowerCase(Trim(info.substr(equals + 1))) == "meter")
        AHeader._Unit = TPLYUnit::plyMeter;
    } else if (word == "format") {
      const std::string_view format = words.Next();
      if (format == "ascii")
        AHeader.Format = TPLYFormat::PLY_ascii;
      else if (format == "binary_big_endian")
        AHeader.Format = TPLYFormat::PLY_binary_big_endian;
      else if (format == "binary_little_endian")
        AHeader.Format = TPLYFormat::PLY_binary_little_endian;
      else
        throw Exception("unexpected text fileformat \"" + std::string(format) + "\"");
      const std::string_view version = words.Next();
      if (!version.empty())
        AHeader.TextFormatVersion = static_cast<float>(ParseLoaderNumber(version));
    } else if (word == "element") {
      TPLYElement added;
      added.Name = std::string(words.Next());
      added._Type = added.Name == "vertex" ? TPLYElementType::plyVertex
                    : added.Name == "face" ? TPLYElementType::plyFace
                    : added.Name == "edge" ? TPLYElementType::plyEdge
                    : added.Name == "material" ? TPLYElementType::plyMaterial
                                               : TPLYElementType::plyCustom;
      const std::string_view countText = words.Next();
      const double count = std::nearbyint(ParseLoaderNumber(countText));
      if (!(count >= 0 && count <= double(INT64_MAX / 2)))
        throw Exception("invalid number string found: \"" + std::string(countText) + "\"");
      added.Count = static_cast<int64_t>(count);
      AHeader.Elements.push_back(std::move(added));
      element = &AHeader.Elements.back();
    } else if (word == "property") {
      if (!element)
        UnexpectedToken(word);
      TPLYElementProperty property;
      std::string_view type = words.Next();
      if (type == "list") {
        property.ListType = TPLYListType::plyList;
        property.IndexType = ParseType(words.Next());
        type = words.Next();
      }
      property.DataType = ParseType(type);
      property.Kind = ParseKind(words.Next());
      element->Properties.push_back(property);
    } else if (word == "end_header") {
      if (AHeader.Format == TPLYFormat::PLY_ascii) {
        while (at < AText.size() && IsLoaderBlank(AText[at]))
          ++at;
      }
      return at;
    } else if (word[0] != 'o') {
      UnexpectedToken(word);
    }
  }
  if (first)
    throw Exception("invalid PLY text file format - missing \"ply\" header");
  throw Exception("invalid PLY text file format - missing \"end_header\"");
}

void TQuelmarLoaderPLY::ReadAsciiBody(std::string_view ABody, const TPLYHeader& AHeader, TVertexCache& ACache)
{
  if (ABody.starts_with("\xEF\xBB\xBF"))
    ABody.remove_prefix(3);
  TAsciiValues values(ABody);
  ReadBody(values, AHeader, ACache);
}

void TQuelmarLoaderPLY::ReadBinaryBody(const uint8_t* ABody, size_t ASize, const TPLYHeader& AHeader,
                                       TVertexCache& ACache)
{
  TBinaryValues values(ABody, ASize, AHeader.Format == TPLYFormat::PLY_binary_big_endian);
  ReadBody(values, AHeader, ACache);
}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderPLY::OpenModelSource(TStream* AStream,
                                                                                 const TQuelmarLoadOptions&)
{
  const TLoaderBytes bytes(AStream);
  TPLYHeader header;
  const size_t body = ReadHeader(bytes.Text(), header);
  auto cache = std::make_unique<TPLYCache>();
  if (header.Format == TPLYFormat::PLY_ascii)
    ReadAsciiBody(bytes.Text().substr(body), header, *cache);
  else
    ReadBinaryBody(bytes.Data() + body, bytes.Size() - body, header, *cache);
  return std::make_unique<TSingleMeshSource>(std::move(cache));
}

void RegisterPLYLoader()
{
  TQuelmarLoaderRegistry& registry = GetLoaderRegistry();
  if (!registry.ContainsKey(".ply"))
    registry.Add(".ply", std::make_unique<TQuelmarLoaderPLY>());
}
