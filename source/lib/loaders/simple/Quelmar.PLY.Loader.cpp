#include "lib/loaders/simple/Quelmar.PLY.Loader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "lib/utils/Quelmar.Utils.Polygons.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/ProcessMemory.h"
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
  throw Exception(Format("unknown datatype %s", QuoteFileText(AWord)));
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
  throw Exception("unexpected token \"" + QuoteFileText(AWord) + "\"");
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
    AValue = Decode(AType);
    FAt += size;
    return true;
  }
  // False when the body cannot hold ACount items: the record is cut.
  bool Holds(int64_t ACount, TPLYDataType AType) const
  {
    return ACount <= static_cast<int64_t>(FEnd - FAt) / TypeSizes[static_cast<int>(AType)];
  }
  size_t Remaining() const { return static_cast<size_t>(FEnd - FAt); }

private:
  // The value at FAt. Every path gives a value: the header reader makes only the types below, and
  // the optimiser cannot know that an enumeration holds no other.
  double Decode(TPLYDataType AType) const
  {
    switch (AType) {
    case TPLYDataType::plyChar:
    case TPLYDataType::plyInt8: return static_cast<int8_t>(*FAt);
    case TPLYDataType::plyUChar:
    case TPLYDataType::plyUInt8: return *FAt;
    case TPLYDataType::plyShort:
    case TPLYDataType::plyInt16: return LoadValue<int16_t>(FAt, FSwap);
    case TPLYDataType::plyUShort:
    case TPLYDataType::plyUInt16: return LoadValue<uint16_t>(FAt, FSwap);
    case TPLYDataType::plyInt:
    case TPLYDataType::plyInt32: return LoadValue<int32_t>(FAt, FSwap);
    case TPLYDataType::plyUInt:
    case TPLYDataType::plyUInt32: return LoadValue<uint32_t>(FAt, FSwap);
    case TPLYDataType::plyFloat:
    case TPLYDataType::plyFloat32: return LoadValue<float>(FAt, FSwap);
    case TPLYDataType::plyDouble:
    case TPLYDataType::plyFloat64: return LoadValue<double>(FAt, FSwap);
    }
    return 0;
  }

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
    // The last word of a cut text may be a number cut short ("-", "1e"): the record is cut.
    if (FAt == FText.size() && !TryParseLoaderFloat(word, AValue))
      return false;
    AValue = ParseLoaderNumber(word);
    return true;
  }
  // Every item needs at least one character and a blank.
  bool Holds(int64_t ACount, TPLYDataType) const { return ACount <= static_cast<int64_t>(FText.size() - FAt); }
  size_t Remaining() const { return FText.size() - FAt; }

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

// What a corner's vertex holds: the position, the colour, 1 when the corner has a texture
// coordinate, and that coordinate.
using TPLYWelder = TVertexWelder<10>;
using TPLYVertex = TPLYWelder::TRecord;

// The faces of a body, split into triangles and welded as they are read.
class TPLYFaces {
public:
  explicit TPLYFaces(const TVertexCache& ACache)
      : FPositions(ACache.PositionSource()), FColors(*ACache.GetColorSourceArray(0)),
        FWelder(FPositions.size(), FPositions.size())
  {
  }

  // Room for ATriangles more triangles, reserved before a face element is read (as much of it as
  // a buffer can hold: whether the faces need it shows when they are read).
  void Reserve(size_t ATriangles)
  {
    const size_t wanted = std::min(FUsed + 3 * std::min<size_t>(ATriangles, MaxIndices), MaxIndices);
    if (wanted > static_cast<size_t>(FIndices.Length()))
      FIndices.SetLength(static_cast<int32_t>(wanted));
  }

  // The triangles of a face (TPolygonSplitter), each (A, B, C) as (A, C, B): the fan
  // (V0, V(i+1), Vi) for a convex face. Its vertices are numbered in that order as they are first met.
  void Add(const TRecord& AFace)
  {
    const size_t n = AFace.VertexIndices.size();
    if (n < 3)
      return;
    const size_t needed = FUsed + 3 * (n - 2);
    if (needed > static_cast<size_t>(FIndices.Length())) {
      if (needed > MaxIndices)
        MakeTriangleIndices(needed / 3); // raises "too many triangles"
      FIndices.SetLength(static_cast<int32_t>(std::min(std::max(needed, 2 * FUsed), MaxIndices)));
    }
    // A position outside the records is refused below, when its corner is made.
    FSplitter.Split(n, [&](size_t k) {
      const int32_t p = AFace.VertexIndices[k];
      return p >= 0 && static_cast<size_t>(p) < FPositions.size() ? FPositions[static_cast<size_t>(p)]
                                                                    : TPolygonSplitter::NoPoint;
    });
    uint32_t* at = reinterpret_cast<uint32_t*>(FIndices.Buffer()) + FUsed;
    for (size_t t = 0; t + 2 < n; ++t) {
      // Each corner is made again for each triangle it is in: one that equals nothing (not finite)
      // gives each triangle a vertex of its own.
      const auto [a, b, c] = FSplitter.Triangle(t);
      *at++ = Vertex(AFace, a);
      *at++ = Vertex(AFace, c);
      *at++ = Vertex(AFace, b);
    }
    FUsed += 3 * (n - 2);
  }

  void MoveInto(TPLYCache& ACache)
  {
    FIndices.SetLength(static_cast<int32_t>(FUsed));
    ACache.SetMesh(MakeVertices(), std::move(FIndices));
  }

private:
  // The most indices a buffer holds, whole triangles.
  static constexpr size_t MaxIndices = size_t(INT32_MAX / 3) * 3;
  static constexpr size_t LookAhead = 16;

  // The vertex of a corner that takes the colour of its vertex record and no texture coordinate.
  TPLYVertex PlainVertex(size_t APosition) const
  {
    const TPoint3D& xyz = FPositions[APosition];
    const TAlphaColorF c = APosition < FColors.size() ? FColors[APosition] : TAlphaColorF(0, 0, 0, 1);
    return {xyz.X, xyz.Y, xyz.Z, c.R, c.G, c.B, c.A, 0, 0, 0};
  }

  uint32_t Vertex(const TRecord& AFace, size_t k)
  {
    const int32_t p = AFace.VertexIndices[k];
    if (p < 0 || static_cast<size_t>(p) >= FPositions.size())
      throw Exception(Format("invalid index for vertex position coordinate: %d < %d", p,
                             static_cast<int64_t>(FPositions.size())));
    const size_t position = static_cast<size_t>(p);
    const bool textured = 2 * k + 1 < AFace.TexCoords.size();
    if (!textured && AFace.Colors.empty()) {
      // The corner is its vertex record's: every use of the record makes the same vertex.
      if (FVertexOf.size() <= position)
        FVertexOf.resize(FPositions.size(), -1);
      if (FVertexOf[position] >= 0)
        return static_cast<uint32_t>(FVertexOf[position]);
      // Faces mostly meet their vertices in about the order the file lists them: the table slot of
      // a record further on is asked for now, so that its miss is over when that record is met.
      const size_t ahead = position + LookAhead;
      if (ahead < FVertexOf.size() && FVertexOf[ahead] < 0)
        FWelder.Prefetch(TPLYWelder::Hash(PlainVertex(ahead)));
      const TPLYVertex vertex = PlainVertex(position);
      const uint32_t made = FWelder.Add(vertex);
      if (TPLYWelder::Finite(vertex))
        FVertexOf[position] = static_cast<int32_t>(made);
      return made;
    }
    TPLYVertex vertex = PlainVertex(position);
    if (!AFace.Colors.empty()) {
      // Three values per corner, or one colour for the whole face; missing values are 0.
      const size_t from = AFace.Colors.size() >= 3 * AFace.VertexIndices.size() ? 3 * k : 0;
      for (size_t i = 0; i < 3; ++i)
        vertex[3 + i] = from + i < AFace.Colors.size() ? AFace.Colors[from + i] : 0.0f;
      vertex[6] = 1;
    }
    if (textured) {
      vertex[7] = 1;
      vertex[8] = AFace.TexCoords[2 * k];
      vertex[9] = AFace.TexCoords[2 * k + 1];
    }
    return FWelder.Add(vertex);
  }

  // Positions and colours; texture coordinates when the first vertex has one (as for every reader,
  // the first vertex decides), the others then reading (0, 0).
  TVertexBuffer MakeVertices() const
  {
    const std::vector<TPLYVertex>& vertices = FWelder.Records();
    TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal,
                          TVertexFormat::Tangent, TVertexFormat::ColorF0};
    const bool textured = !vertices.empty() && vertices[0][7] != 0;
    if (textured)
      format.Include(TVertexFormat::TexCoord0);
    TVertexBuffer buffer(format, static_cast<int32_t>(vertices.size()));
    if (vertices.empty())
      return buffer;
    const size_t position = static_cast<size_t>(buffer.AttributeOffset(TVertexFormat::Vertex));
    const size_t color = static_cast<size_t>(buffer.AttributeOffset(TVertexFormat::ColorF0));
    const size_t texCoord = textured ? static_cast<size_t>(buffer.AttributeOffset(TVertexFormat::TexCoord0)) : 0;
    const size_t stride = static_cast<size_t>(buffer.VertexSize());
    // The buffer starts zeroed: normals (still to be computed), binormals and tangents stay so.
    uint8_t* at = buffer.Buffer();
    for (const TPLYVertex& v : vertices) {
      std::memcpy(at + position, v.data(), 12);
      // Colours are kept as their 32-bit form gives them, as the vertex buffer stores every colour.
      const TAlphaColorF c = TAlphaColorF::Create(TAlphaColorF(v[3], v[4], v[5], v[6]).ToAlphaColor());
      std::memcpy(at + color, &c, sizeof c);
      if (textured && v[7] != 0)
        std::memcpy(at + texCoord, v.data() + 8, 8);
      at += stride;
    }
    return buffer;
  }

  const std::vector<TPoint3D>& FPositions;
  const std::vector<TAlphaColorF>& FColors;
  TPLYWelder FWelder;
  // The vertex of each position whose corners take the position's own colour and no texture
  // coordinate, -1 until made: such a corner needs no record built and no table look-up.
  std::vector<int32_t> FVertexOf;
  TIndexBuffer FIndices;
  size_t FUsed = 0;
  TPolygonSplitter FSplitter;
};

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

// The fewest bytes (binary) or characters (ascii) one record of AElement takes: a list has at
// least one item in a binary body and none in an ascii one, where every number takes a character
// and a blank.
size_t SmallestRecord(const TPLYElement& AElement, bool ABinary)
{
  size_t size = 0;
  for (const TPLYElementProperty& property : AElement.Properties) {
    if (!ABinary)
      size += 2;
    else if (property.ListType == TPLYListType::plyAtom)
      size += TypeSizes[static_cast<int>(property.DataType)];
    else
      size += TypeSizes[static_cast<int>(property.IndexType)] + TypeSizes[static_cast<int>(property.DataType)];
  }
  return std::max<size_t>(size, 1);
}

// A body that ends before an element has all the records its header declares is a cut file: what
// it still holds is not the model (a face section cut short is a model with holes), so it is
// refused, naming the element and how many of its records the file holds.
[[noreturn]] void RefuseCut(std::string_view AFile, const TPLYElement& AElement, int64_t ARead)
{
  const auto records = [](int64_t ACount) {
    return CountText(static_cast<uint64_t>(ACount)) + (ACount == 1 ? " record" : " records");
  };
  throw EReadError("PLY file \"" + std::string(AFile) + "\" is truncated: element \"" + QuoteFileText(AElement.Name) +
                   "\" declares " + records(AElement.Count) + ", but the file holds " + CountText(uint64_t(ARead)));
}

// Reads the elements in order, each to the count its header declares (a body that ends before is
// refused); the faces go to AFaces, made when the first face element begins.
template <class TValues>
void ReadElements(TValues& AValues, const TPLYHeader& AHeader, TPLYCache& ACache, std::optional<TPLYFaces>& AFaces,
                  std::string_view AFile)
{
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
    if (element._Type == TPLYElementType::plyFace) {
      if (!AFaces)
        AFaces.emplace(ACache);
      // A triangle a face, for as many faces as the rest of the body can hold (the count alone is
      // not trusted with memory).
      AFaces->Reserve(static_cast<size_t>(std::min<uint64_t>(
          static_cast<uint64_t>(element.Count), AValues.Remaining() / SmallestRecord(element, TValues::Binary))));
    }
    for (int64_t i = 0; i < element.Count; ++i) {
      record.Position = TPoint3D(0, 0, 0);
      record.Color = startColor;
      record.VertexIndices.clear();
      record.TexCoords.clear();
      record.Colors.clear();
      if (!ReadRecord(AValues, element, record))
        RefuseCut(AFile, element, i);
      if (element._Type == TPLYElementType::plyVertex) {
        ACache.AddPositionSource(record.Position);
        try {
          ACache.AddColorSource(0, record.Color);
        } catch (const EDataOutOfMemory&) {
          if (hasColor)
            throw;
          // The colours are the reader's own, one for each position of a file that gives none: the
          // part a user can find in the file is its positions.
          throw EDataOutOfMemory(
              Format("its vertex table of %d positions", int64_t(ACache.PositionSource().size())));
        }
      } else if (element._Type == TPLYElementType::plyFace) {
        AFaces->Add(record);
      }
    }
  }
}

template <class TValues>
void ReadBody(TValues& AValues, const TPLYHeader& AHeader, TPLYCache& ACache, std::string_view AFile)
{
  CheckLists(AHeader, TValues::Binary);
  std::optional<TPLYFaces> faces;
  ReadElements(AValues, AHeader, ACache, faces, AFile);
  if (faces)
    faces->MoveInto(ACache);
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
        throw Exception("unexpected text fileformat \"" + QuoteFileText(format) + "\"");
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
        throw Exception("invalid number string found: \"" + QuoteFileText(countText) + "\"");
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

void TQuelmarLoaderPLY::ReadAsciiBody(std::string_view ABody, const TPLYHeader& AHeader, TPLYCache& ACache,
                                      std::string_view AFile)
{
  if (ABody.starts_with("\xEF\xBB\xBF"))
    ABody.remove_prefix(3);
  TAsciiValues values(ABody);
  ReadBody(values, AHeader, ACache, AFile);
}

void TQuelmarLoaderPLY::ReadBinaryBody(const uint8_t* ABody, size_t ASize, const TPLYHeader& AHeader,
                                       TPLYCache& ACache, std::string_view AFile)
{
  TBinaryValues values(ABody, ASize, AHeader.Format == TPLYFormat::PLY_binary_big_endian);
  ReadBody(values, AHeader, ACache, AFile);
}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderPLY::OpenModelSource(TStream* AStream,
                                                                                 const TQuelmarLoadOptions& AOptions)
{
  const TLoaderBytes bytes(AStream);
  TPLYHeader header;
  const size_t body = ReadHeader(bytes.Text(), header);
  auto cache = std::make_unique<TPLYCache>();
  const std::string& file = AOptions.FileInfo.PathOrUID;
  if (header.Format == TPLYFormat::PLY_ascii)
    ReadAsciiBody(bytes.Text().substr(body), header, *cache, file);
  else
    ReadBinaryBody(bytes.Data() + body, bytes.Size() - body, header, *cache, file);
  if (!cache->HasTriangles()) {
    // A point cloud, or edges only: nothing here makes a surface.
    uint64_t edges = 0;
    for (const TPLYElement& element : header.Elements)
      if (element._Type == TPLYElementType::plyEdge)
        edges += static_cast<uint64_t>(std::max<int64_t>(element.Count, 0));
    throw Exception(NoFacesMessage({{edges, "edges"}, {cache->PositionSource().size(), "points"}}));
  }
  return std::make_unique<TSingleMeshSource>(std::move(cache));
}

void RegisterPLYLoader()
{
  TQuelmarLoaderRegistry& registry = GetLoaderRegistry();
  if (!registry.ContainsKey(".ply"))
    registry.Add(".ply", std::make_unique<TQuelmarLoaderPLY>());
}
