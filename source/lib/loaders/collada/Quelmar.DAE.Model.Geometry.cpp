// The geometries of TDAEModel (see Quelmar.DAE.Model.h): meshes made of triangles, polylist and
// polygons elements.
//
// A primitive's faces are lists of index tuples. Every input of the primitive reads the tuple
// entry at its offset, so the tuple is as wide as the largest offset plus one, whatever the inputs
// are. VERTEX stands for all the inputs of the mesh's vertices element, read at VERTEX's offset. An
// input of the primitive takes precedence over one of the vertices element for the same attribute.
// Texture coordinate and colour sets take the vertex's slots in the order of their set numbers
// (a file whose only texture coordinates are set 1 has them in the first slot, where the materials
// look); a vertex holds four of each. Texture coordinates are read with their origin at the bottom
// of the picture, as the format has them, whatever their params are named.
//
// Vertices. Corners that name the same position and values of the same bytes for everything else
// share a vertex, in the order the corners first come (the sources' values are compared once each,
// by hashing, and a corner is found among the few vertices made from its position). What an index
// outside its source reads is what the framework's vertex cache reads: no normal (the mesh computes
// one), (0, 0) texture coordinates, an opaque black colour; a position outside its source fails
// with the cache's "invalid index for vertex position coordinate: %d < %d". Every mesh keeps, per
// position of the file, the vertices made from it, which skins go by.
//
// Before a primitive is read, its lists are checked against its counts, so no index is read past
// the end of a list: a list that is too short raises an error naming the primitive and the
// geometry.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "lib/loaders/collada/Quelmar.DAE.Model.h"
#include "lib/utils/Quelmar.Utils.Polygons.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

// A tuple entry beyond this offset is taken for a broken file rather than a wide tuple.
constexpr int64_t MaxInputOffset = 1 << 16;
// The texture coordinate and colour sets a vertex holds.
constexpr size_t MaxTextureSets = 4;
constexpr size_t MaxColorSets = 4;

// One attribute a primitive's corners read: the source and the tuple entry that indexes it.
struct TInputSlot {
  TSourceMode Mode = TSourceMode::Vertex;
  const TDAEVertexSource* Source = nullptr;
  int32_t Offset = 0;
  int64_t Set = 0;
  // Which texture or colour slot of the vertex it fills.
  int32_t Slot = 0;
};

// What an input semantic feeds; false for a semantic the reader does not know.
bool ModeOfSemantic(std::string_view ASemantic, bool AInVertices, TSourceMode& AMode)
{
  const std::string semantic = UpperCase(ASemantic);
  if (semantic == (AInVertices ? "POSITION" : "VERTEX"))
    AMode = TSourceMode::Vertex;
  else if (semantic == "NORMAL")
    AMode = TSourceMode::Normal;
  // The texture space's tangent frame, which one tool writes instead of the mesh's own.
  else if (semantic == "BINORMAL" || semantic == "TEXBINORMAL")
    AMode = TSourceMode::BiNormal;
  else if (semantic == "TANGENT" || semantic == "TEXTANGENT")
    AMode = TSourceMode::Tangent;
  else if (semantic == "TEXCOORD" || semantic == "UV")
    AMode = TSourceMode::TexCoord;
  else if (semantic == "COLOR")
    AMode = TSourceMode::Color;
  else
    return false;
  return true;
}

// A * B, or the largest value when that does not fit (never smaller than a true product).
int64_t SaturatedProduct(int64_t A, int64_t B)
{
  return A != 0 && B > INT64_MAX / A ? INT64_MAX : A * B;
}

int64_t Sum(const std::vector<int32_t>& AValues, size_t ACount)
{
  int64_t sum = 0;
  for (size_t i = 0; i < ACount; ++i)
    sum += AValues[i];
  return sum;
}

} // namespace

std::vector<float> TDAEVertexSource::Packed(int32_t AWidth, float AFill) const
{
  std::vector<float> packed(Count * size_t(AWidth), AFill);
  const size_t take = size_t(std::min(Stride, AWidth));
  for (size_t k = 0; k < Count; ++k)
    std::copy_n(Data.begin() + std::ptrdiff_t(Offset + k * size_t(Stride)), take, packed.begin() + std::ptrdiff_t(k * size_t(AWidth)));
  return packed;
}

// ---- vertices -----------------------------------------------------------------------------------

namespace {

// Class[i] := the first index whose value has the bytes of value i (AWidth floats a value).
void ValueClasses(const std::vector<float>& AValues, int AWidth, std::vector<int32_t>& AClasses)
{
  const size_t count = AValues.size() / size_t(AWidth);
  AClasses.resize(count);
  if (count == 0)
    return;
  const size_t bytes = size_t(AWidth) * sizeof(float);
  std::vector<int32_t> table(std::bit_ceil(2 * count), -1);
  const size_t mask = table.size() - 1;
  for (size_t i = 0; i < count; ++i) {
    const float* value = AValues.data() + i * size_t(AWidth);
    uint64_t h = 0;
    for (int k = 0; k < AWidth; ++k)
      h = (h ^ std::bit_cast<uint32_t>(value[k])) * 0x9E3779B97F4A7C15ull;
    for (size_t slot = (h ^ (h >> 29)) & mask;; slot = (slot + 1) & mask) {
      const int32_t found = table[slot];
      if (found < 0) {
        table[slot] = int32_t(i);
        AClasses[i] = int32_t(i);
        break;
      }
      if (std::memcmp(AValues.data() + size_t(found) * size_t(AWidth), value, bytes) == 0) {
        AClasses[i] = found;
        break;
      }
    }
  }
}

// The class of the first value of these bytes, or -1.
int32_t ClassOf(const std::vector<float>& AValues, int AWidth, std::initializer_list<float> AValue)
{
  for (size_t i = 0; i + size_t(AWidth) <= AValues.size(); i += size_t(AWidth))
    if (std::equal(AValue.begin(), AValue.end(), AValues.begin() + std::ptrdiff_t(i)))
      return int32_t(i / size_t(AWidth));
  return -1;
}

} // namespace

// The values of one source as an attribute takes them, packed, and the class of every value.
struct TDAEModel::TPackedValues {
  int Width = 3;
  std::vector<float> Values;
  std::vector<int32_t> Classes;
  // The class an index outside the values reads as: (0, 0) texture coordinates, an opaque black
  // colour (the class of an equal value of the source, else one past them); no normal is -1.
  int32_t Outside = -1;
  size_t Count() const { return Values.size() / size_t(Width); }
};

// One attribute of a primitive's corners.
struct TDAEModel::TCornerAttribute {
  TSourceMode Mode = TSourceMode::Vertex;
  int32_t Offset = 0;
  int32_t Slot = 0;
  const TPackedValues* Packed = nullptr;
  size_t Count() const { return Packed->Count(); }
};

// The unique vertices of one primitive and its triangles.
class TDAEModel::TVertexTable {
public:
  explicit TVertexTable(std::string AWhere) : FWhere(std::move(AWhere)) {}

  // AAttributes: the position first.
  void Begin(const std::vector<TCornerAttribute>* AAttributes)
  {
    FAttributes = AAttributes;
    FKeyWidth = AAttributes->size();
    // Emptied after every primitive: only a source of another size makes it anew.
    if (FHeads.size() != (*AAttributes)[0].Count())
      FHeads.assign((*AAttributes)[0].Count(), -1);
    FKeys.clear();
    FNext.clear();
    FTriangles.clear();
  }
  // The corners are an upper bound of the vertices: reserving it touches no memory that is not
  // written.
  void Reserve(size_t ATriangles, size_t ACorners)
  {
    FTriangles.reserve(3 * ATriangles);
    FKeys.reserve(ACorners * FKeyWidth);
    FNext.reserve(ACorners);
  }
  // The vertex of the corner at ATuple.
  uint32_t Find(const int32_t* ATuple)
  {
    int32_t key[4 + MaxTextureSets + MaxColorSets];
    const std::vector<TCornerAttribute>& attributes = *FAttributes;
    const int32_t position = ATuple[attributes[0].Offset];
    if (position < 0 || size_t(position) >= attributes[0].Count())
      throw Exception(Format("invalid index for vertex position coordinate: %d < %d", int64_t(position),
                             int64_t(attributes[0].Count())));
    key[0] = position;
    for (size_t a = 1; a < FKeyWidth; ++a) {
      const TCornerAttribute& attribute = attributes[a];
      const int32_t index = ATuple[attribute.Offset];
      if (index >= 0 && size_t(index) < attribute.Count())
        key[a] = attribute.Packed->Classes[size_t(index)];
      else if ((attribute.Mode == TSourceMode::BiNormal || attribute.Mode == TSourceMode::Tangent) && index >= 0)
        throw Exception(Format("%s: %s index %d outside the %d values of its source", FWhere,
                               attribute.Mode == TSourceMode::Tangent ? "tangent" : "binormal", int64_t(index),
                               int64_t(attribute.Count())));
      else
        key[a] = attribute.Packed->Outside;
    }
    int32_t& head = FHeads[size_t(position)];
    for (int32_t v = head; v >= 0; v = FNext[size_t(v)])
      if (std::equal(key, key + FKeyWidth, FKeys.begin() + std::ptrdiff_t(size_t(v) * FKeyWidth)))
        return uint32_t(v);
    const int32_t index = int32_t(FNext.size());
    FKeys.insert(FKeys.end(), key, key + FKeyWidth);
    FNext.push_back(head);
    head = index;
    return uint32_t(index);
  }
  // A face of ACount corners from ATuple on (tuples AWidth apart), its vertices found in corner
  // order, as triangles (TPolygonSplitter) with the file's winding reversed for the scene's mirrored
  // axes, each (A, B, C) as (A, C, B): the fan (V0, V2, V1), (V0, V3, V2), ... for a convex face.
  void AddFace(const int32_t* ATuple, int32_t ACount, int32_t AWidth)
  {
    if (ACount < 3)
      return;
    FFace.resize(size_t(ACount));
    for (int32_t c = 0; c < ACount; ++c)
      FFace[size_t(c)] = Find(ATuple + int64_t(c) * AWidth);
    const TCornerAttribute& positions = (*FAttributes)[0];
    FSplitter.Split(size_t(ACount), [&](size_t k) {
      const int32_t position = ATuple[int64_t(k) * AWidth + positions.Offset];
      const float* xyz = positions.Packed->Values.data() + size_t(position) * size_t(positions.Packed->Width);
      return TPoint3D(xyz[0], xyz[1], xyz[2]);
    });
    for (size_t t = 0; t + 2 < size_t(ACount); ++t) {
      const auto [a, b, c] = FSplitter.Triangle(t);
      FTriangles.insert(FTriangles.end(), {FFace[a], FFace[c], FFace[b]});
    }
  }
  size_t VertexCount() const { return FNext.size(); }

  // The vertices and triangles into the mesh, and with AIndexMap per position the vertices made
  // from it. True when the mesh has vertices without a normal of the file's.
  bool Fill(TMeshDef& AMesh, bool AIndexMap)
  {
    const std::vector<TCornerAttribute>& attributes = *FAttributes;
    const size_t count = VertexCount();
    if (count == 0)
      return false;
    if (count > size_t(INT32_MAX) || FTriangles.size() > size_t(INT32_MAX))
      throw Exception(Format("%s: too many vertices or triangles", FWhere));
    TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal, TVertexFormat::Tangent};
    for (const TCornerAttribute& attribute : attributes)
      if (attribute.Mode == TSourceMode::TexCoord)
        format.Include(TexCoordFormat(attribute.Slot));
      else if (attribute.Mode == TSourceMode::Color)
        format.Include(ColorFFormat(attribute.Slot));
    // Every byte of a vertex is written once: a million-vertex buffer is not zeroed first.
    TVertexBuffer buffer = TVertexBuffer::ForOverwrite(format, int32_t(count));
    const size_t stride = size_t(buffer.VertexSize());
    struct TTarget {
      int32_t Offset;
      size_t Bytes;
      const TPackedValues* Packed;
      bool Color;
    };
    std::vector<TTarget> targets;
    bool hasNormals = false;
    for (const TCornerAttribute& attribute : attributes) {
      const TVertexFormat member = attribute.Mode == TSourceMode::Vertex     ? TVertexFormat::Vertex
                                   : attribute.Mode == TSourceMode::Normal   ? TVertexFormat::Normal
                                   : attribute.Mode == TSourceMode::BiNormal ? TVertexFormat::BiNormal
                                   : attribute.Mode == TSourceMode::Tangent  ? TVertexFormat::Tangent
                                   : attribute.Mode == TSourceMode::TexCoord ? TexCoordFormat(attribute.Slot)
                                                                             : ColorFFormat(attribute.Slot);
      targets.push_back({buffer.AttributeOffset(member), size_t(attribute.Packed->Width) * sizeof(float), attribute.Packed,
                         attribute.Mode == TSourceMode::Color});
      hasNormals |= attribute.Mode == TSourceMode::Normal;
    }
    bool missingNormals = !hasNormals;
    uint8_t* at = buffer.Buffer();
    const int32_t* key = FKeys.data();
    for (size_t v = 0; v < count; ++v, at += stride, key += FKeyWidth) {
      std::memset(at, 0, stride);
      for (size_t a = 0; a < FKeyWidth; ++a) {
        const TTarget& target = targets[a];
        const int32_t value = key[a];
        if (value >= 0 && size_t(value) < target.Packed->Count())
          std::memcpy(at + target.Offset, target.Packed->Values.data() + size_t(value) * size_t(target.Packed->Width), target.Bytes);
        else if (target.Color)
          std::memcpy(at + target.Offset + 12, &OneAlpha, sizeof OneAlpha);
        else if (attributes[a].Mode == TSourceMode::Normal)
          missingNormals = true;
      }
    }
    TIndexBuffer indices = TIndexBuffer::ForOverwrite(int32_t(FTriangles.size()), AMesh.IndexFormat());
    for (size_t i = 0; i < FTriangles.size(); ++i)
      indices.SetIndex(int32_t(i), FTriangles[i]);
    AMesh.SetVertexFormat(format);
    AMesh.SetVertices(std::move(buffer));
    AMesh.SetIndices(std::move(indices));
    if (AIndexMap) {
      // The file's position of every vertex, which a skin's weights go by.
      AMesh.AddVertexIndexMap(nullptr);
      TVertexIndexMap& map = *AMesh.VertexIndexMap();
      for (size_t v = 0; v < count; ++v)
        map.AddIndex(uint32_t(FKeys[v * FKeyWidth]), uint32_t(v));
    }
    // The position chains are cleared through the vertices made: a primitive costs what it holds.
    for (size_t v = 0; v < count; ++v)
      FHeads[size_t(FKeys[v * FKeyWidth])] = -1;
    return missingNormals;
  }

private:
  static constexpr float OneAlpha = 1.0f;

  std::string FWhere;
  const std::vector<TCornerAttribute>* FAttributes = nullptr;
  size_t FKeyWidth = 1;
  std::vector<int32_t> FHeads; // per position: the last vertex made of it, -1 for none
  std::vector<int32_t> FKeys;  // per vertex: the position, then the class of each other attribute
  std::vector<int32_t> FNext;  // per vertex: the next vertex of the same position
  std::vector<uint32_t> FTriangles;
  std::vector<uint32_t> FFace;  // the vertices of the face being added, by corner
  TPolygonSplitter FSplitter;
};

// ---- the reader of one geometry -----------------------------------------------------------------

class TDAEModel::TGeometryReader {
public:
  // AIndexMaps: the meshes keep, per position of the file, the vertices made from it (a skin needs
  // that).
  TGeometryReader(TDAEElement AGeometry, TDAEMesh& AMesh, bool AIndexMaps, TDAEGeometryCounts& ACounts)
      : FMeshElement(AGeometry.Child("mesh")), FMesh(AMesh), FIndexMaps(AIndexMaps),
        FTable(Format("geometry \"%s\"", DAEQuote(AMesh.Id.str()))), FCounts(ACounts)
  {
  }

  void Read()
  {
    ReadSources();
    const TDAEElement vertices = FMeshElement.Child("vertices");
    for (TDAEElement input : vertices.Children("input")) {
      TSourceMode mode;
      if (!ModeOfSemantic(input.Attr("semantic"), true, mode))
        throw Exception(Format("unsupported input semantic type <%s>", DAEQuote(input.Attr("semantic"))));
      FVertexInputs.push_back({mode, FindSource(input.Attr("source")), 0, 0, 0});
      if (mode == TSourceMode::Vertex && FVertexInputs.back().Source)
        FCounts.Points += FVertexInputs.back().Source->Count;
    }
    std::vector<TDAEElement> primitives;
    for (TDAEElement element : FMeshElement.Elements()) {
      const std::string_view name = element.Name();
      if (name == "triangles" || name == "polylist" || name == "polygons")
        primitives.push_back(element);
      else if (name == "lines" || name == "linestrips" || name == "trifans" || name == "tristrips")
        Skip(element);
    }
    const bool split = primitives.size() > 1;
    for (size_t i = 0; i < primitives.size(); ++i)
      ReadPrimitive(primitives[i], int64_t(i), split);
  }

private:
  // Lines, line strips, triangle fans and strips are not read: counted for the message of a file
  // that yields no face, and logged.
  void Skip(TDAEElement APrimitive)
  {
    const std::string_view name = APrimitive.Name();
    Log::d(Format("DAE file import: %s of geometry \"%s\" skipped", name, DAEQuote(FMesh.Id.str())));
    // Their count attribute tells how many lines, strips or fans they hold; without one, each p
    // element is one (lines put all theirs into one p).
    int64_t count = 0;
    if (!TryStrToInt64(TrimView(APrimitive.Attr("count")), count) || count < 0)
      count = int64_t(APrimitive.Children("p").Count());
    uint64_t& total = name == "lines"        ? FCounts.Lines
                      : name == "linestrips" ? FCounts.LineStrips
                      : name == "trifans"    ? FCounts.TriangleFans
                                             : FCounts.TriangleStrips;
    total += uint64_t(count);
  }

  // The message prefix of a primitive: "triangles of geometry "<id>"".
  std::string Where(TDAEElement APrimitive) const
  {
    return Format("%s of geometry \"%s\"", APrimitive.Name(), DAEQuote(FMesh.Id.str()));
  }

  void ReadSources()
  {
    for (TDAEElement element : FMeshElement.Children("source")) {
      TDAEVertexSource source;
      source.Id = element.Attr("id");
      source.Data = ParseSingleArray(element.Child("float_array").Text());
      const TDAEElement accessor = element.Child("technique_common").Child("accessor");
      const std::string where = Format("accessor of source \"%s\"", DAEQuote(source.Id));
      // The format's defaults: one number per element, from the first.
      if (accessor.HasAttr("stride"))
        source.Stride = int32_t(std::clamp<int64_t>(DAERequiredInteger(accessor.Attr("stride"), true, where), -1, 1 << 20));
      if (source.Stride < 1)
        throw Exception(Format("%s: stride %s is not positive", where, DAEQuote(accessor.Attr("stride"))));
      if (accessor.HasAttr("offset"))
        source.Offset = size_t(std::clamp<int64_t>(DAERequiredInteger(accessor.Attr("offset"), true, where), 0, INT32_MAX));
      // What the numbers hold, whatever the count says.
      const size_t available = source.Data.size() > source.Offset ? (source.Data.size() - source.Offset) / size_t(source.Stride) : 0;
      source.Count = available;
      if (accessor.HasAttr("count"))
        source.Count = size_t(std::clamp<int64_t>(DAERequiredInteger(accessor.Attr("count"), true, where), 0, int64_t(available)));
      for (TDAEElement param : accessor.Children("param"))
        source.Params.emplace_back(param.Attr("name"));
      FSources.push_back(std::move(source));
    }
  }

  // The source of that url ("#id" or "id", ignoring ASCII letter case); none when there is none.
  const TDAEVertexSource* FindSource(std::string_view AUrl) const
  {
    for (const TDAEVertexSource& source : FSources)
      if (SameText(source.Id, AUrl) || (AUrl.starts_with('#') && SameText(source.Id, AUrl.substr(1))))
        return &source;
    return nullptr;
  }

  // The attributes a primitive's corners read, in their slots; the tuple width comes back in AWidth.
  std::vector<TInputSlot> ReadInputs(TDAEElement APrimitive, int32_t& AWidth)
  {
    std::vector<TInputSlot> inputs;
    int64_t width = 1;
    for (TDAEElement input : APrimitive.Children("input")) {
      const std::string where = Format("input \"%s\" of %s", DAEQuote(input.Attr("semantic")), Where(APrimitive));
      const int64_t offset = DAERequiredInteger(input.Attr("offset"), input.HasAttr("offset"), where);
      if (offset < 0 || offset > MaxInputOffset)
        throw Exception(Format("%s: offset %d out of range", where, offset));
      width = std::max(width, offset + 1);
      TSourceMode mode;
      if (!ModeOfSemantic(input.Attr("semantic"), false, mode))
        throw Exception(Format("unsupported input semantic type <%s>", DAEQuote(input.Attr("semantic"))));
      if (mode == TSourceMode::Vertex) {
        for (const TInputSlot& vertexInput : FVertexInputs) {
          TInputSlot slot = vertexInput;
          slot.Offset = int32_t(offset);
          slot.Set = -1; // before every set the primitive names
          inputs.push_back(slot);
        }
        continue;
      }
      int64_t set = 0;
      if (input.HasAttr("set"))
        set = std::max<int64_t>(0, DAERequiredInteger(input.Attr("set"), true, where));
      inputs.push_back({mode, FindSource(input.Attr("source")), int32_t(offset), set, 0});
    }
    AWidth = int32_t(width);

    // An attribute the primitive gives itself wins over the vertices element's.
    std::vector<TInputSlot> chosen;
    for (TSourceMode mode : {TSourceMode::Vertex, TSourceMode::Normal, TSourceMode::BiNormal, TSourceMode::Tangent,
                             TSourceMode::TexCoord, TSourceMode::Color}) {
      std::vector<TInputSlot> own, shared;
      for (const TInputSlot& input : inputs)
        if (input.Mode == mode)
          (input.Set < 0 ? shared : own).push_back(input);
      std::vector<TInputSlot>& taken = own.empty() ? shared : own;
      if (mode == TSourceMode::TexCoord || mode == TSourceMode::Color) {
        std::stable_sort(taken.begin(), taken.end(), [](const TInputSlot& a, const TInputSlot& b) { return a.Set < b.Set; });
        const size_t capacity = mode == TSourceMode::TexCoord ? MaxTextureSets : MaxColorSets;
        if (taken.size() > capacity) {
          Log::d(Format("DAE file import: %s: %d sets of %s, the first %d read", Where(APrimitive), int64_t(taken.size()),
                        mode == TSourceMode::TexCoord ? "texture coordinates" : "colours", int64_t(capacity)));
          taken.resize(capacity);
        }
        for (size_t i = 0; i < taken.size(); ++i)
          taken[i].Slot = int32_t(i);
      } else if (taken.size() > 1) {
        taken.resize(1);
      }
      for (const TInputSlot& input : taken) {
        if (input.Source)
          chosen.push_back(input);
        else if (mode == TSourceMode::Vertex)
          throw Exception(Format("%s: its positions are not among the geometry's sources", Where(APrimitive)));
        else
          Log::d(Format("DAE file import: %s: an input names no source of the geometry", Where(APrimitive)));
      }
    }
    if (chosen.empty() || chosen.front().Mode != TSourceMode::Vertex)
      throw Exception(Format("%s has no VERTEX input", Where(APrimitive)));
    // The slots count from the first input that has a source.
    int32_t texture = 0, color = 0;
    for (TInputSlot& input : chosen)
      if (input.Mode == TSourceMode::TexCoord)
        input.Slot = texture++;
      else if (input.Mode == TSourceMode::Color)
        input.Slot = color++;
    return chosen;
  }

  int64_t Count(TDAEElement APrimitive) const
  {
    const int64_t count = DAERequiredInteger(APrimitive.Attr("count"), APrimitive.HasAttr("count"), Where(APrimitive));
    if (count < 0)
      throw Exception(Format("%s: count %d is negative", Where(APrimitive), count));
    return count;
  }

  void CheckLength(TDAEElement APrimitive, const char* AList, size_t AHeld, int64_t ANeeded) const
  {
    if (int64_t(AHeld) < ANeeded)
      throw Exception(Format("%s: %s holds %d indices, %d needed", Where(APrimitive), AList, int64_t(AHeld), ANeeded));
  }

  // The attributes of the inputs, position first, each source packed and classed once per geometry.
  void BindAttributes(const std::vector<TInputSlot>& AInputs)
  {
    FAttributes.clear();
    for (const TInputSlot& input : AInputs) {
      const int width = input.Mode == TSourceMode::TexCoord ? 2 : input.Mode == TSourceMode::Color ? 4 : 3;
      auto [cached, added] = FPacked.try_emplace(std::make_pair(input.Source, int(input.Mode)));
      TPackedValues& values = cached->second;
      if (added) {
        values.Width = width;
        if (input.Mode == TSourceMode::TexCoord) {
          // Texture coordinates have their origin at the bottom of the picture; the materials take
          // their pictures unflipped.
          values.Values = input.Source->Packed(2);
          for (size_t i = 1; i < values.Values.size(); i += 2)
            values.Values[i] = 1 - values.Values[i];
        } else {
          // Colours of three numbers are opaque.
          values.Values = input.Source->Packed(width, input.Mode == TSourceMode::Color ? 1.0f : 0.0f);
        }
        if (input.Mode != TSourceMode::Vertex)
          ValueClasses(values.Values, width, values.Classes);
        if (input.Mode == TSourceMode::TexCoord || input.Mode == TSourceMode::Color) {
          values.Outside = input.Mode == TSourceMode::TexCoord ? ClassOf(values.Values, 2, {0, 0}) : ClassOf(values.Values, 4, {0, 0, 0, 1});
          if (values.Outside < 0)
            values.Outside = int32_t(values.Count());
        }
      }
      FAttributes.push_back({input.Mode, input.Offset, input.Slot, &values});
    }
  }

  void ReadPrimitive(TDAEElement APrimitive, int64_t AIndex, bool ASplit)
  {
    int32_t width = 1;
    const std::vector<TInputSlot> inputs = ReadInputs(APrimitive, width);
    TDAEMesh* target = &FMesh;
    if (ASplit) {
      auto sub = std::make_unique<TDAEMesh>(&FMesh);
      sub->Id = Format("%s_%d", FMesh.Id.str(), AIndex);
      sub->Name = Format("%s_%d", FMesh.Name, AIndex);
      target = static_cast<TDAEMesh*>(FMesh.AddMesh(std::move(sub)));
    }
    if (!target->Material())
      target->SetMaterial(std::make_unique<TMaterialRefDef>());
    target->Symbol = APrimitive.Attr("material");
    target->Material()->Id = target->Symbol;
    BindAttributes(inputs);
    FTable.Begin(&FAttributes);

    const std::string_view kind = APrimitive.Name();
    FIndices.clear();
    if (kind == "triangles") {
      const int64_t count = Count(APrimitive);
      DAEIntegers(APrimitive.Child("p").Text(), FIndices);
      CheckLength(APrimitive, "p", FIndices.size(), SaturatedProduct(count, 3 * int64_t(width)));
      FTable.Reserve(size_t(count), 3 * size_t(count));
      for (int64_t f = 0; f < count; ++f)
        FTable.AddFace(FIndices.data() + f * 3 * width, 3, width);
    } else if (kind == "polylist") {
      const int64_t count = Count(APrimitive);
      const std::vector<int32_t> sizes = DAEIntegers(APrimitive.Child("vcount").Text());
      if (int64_t(sizes.size()) < count)
        throw Exception(Format("%s: vcount holds %d entries, %d needed", Where(APrimitive), int64_t(sizes.size()), count));
      for (size_t f = 0; f < size_t(count); ++f)
        if (sizes[f] < 0)
          throw Exception(Format("%s: vcount entry %d is negative", Where(APrimitive), int64_t(f)));
      DAEIntegers(APrimitive.Child("p").Text(), FIndices);
      const int64_t corners = Sum(sizes, size_t(count));
      CheckLength(APrimitive, "p", FIndices.size(), SaturatedProduct(corners, width));
      FTable.Reserve(size_t(corners), size_t(corners));
      const int32_t* tuple = FIndices.data();
      for (size_t f = 0; f < size_t(count); ++f) {
        FTable.AddFace(tuple, sizes[f], width);
        tuple += int64_t(sizes[f]) * width;
      }
    } else {
      // polygons: one polygon per p, and the outline of each polygon with holes (the holes are not
      // cut out).
      std::vector<TDAEElement> outlines;
      for (TDAEElement element : APrimitive.Elements())
        if (element.Name() == "p")
          outlines.push_back(element);
        else if (element.Name() == "ph")
          outlines.push_back(element.Child("p"));
      for (TDAEElement outline : outlines) {
        FIndices.clear();
        DAEIntegers(outline.Text(), FIndices);
        if (FIndices.size() % size_t(width) != 0)
          throw Exception(Format("%s: a p holds %d indices, not a whole number of %d-index corners", Where(APrimitive),
                                 int64_t(FIndices.size()), int64_t(width)));
        FTable.AddFace(FIndices.data(), int32_t(FIndices.size() / size_t(width)), width);
      }
    }

    // What the file leaves out, the mesh computes: normals at once; tangents and texture
    // coordinates once the materials say whether they are needed.
    if (FTable.Fill(*target, FIndexMaps))
      target->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f);
    target->HasTangents = std::any_of(FAttributes.begin(), FAttributes.end(),
                                      [](const TCornerAttribute& A) { return A.Mode == TSourceMode::Tangent; });
    target->HasTexCoords = std::any_of(FAttributes.begin(), FAttributes.end(),
                                       [](const TCornerAttribute& A) { return A.Mode == TSourceMode::TexCoord; });
  }

  TDAEElement FMeshElement;
  TDAEMesh& FMesh;
  bool FIndexMaps;
  std::vector<TDAEVertexSource> FSources;
  std::vector<TInputSlot> FVertexInputs;
  std::vector<TCornerAttribute> FAttributes;
  std::map<std::pair<const TDAEVertexSource*, int>, TPackedValues> FPacked;
  TVertexTable FTable;
  TDAEGeometryCounts& FCounts;
  std::vector<int32_t> FIndices;
};

// ---- TDAEModel ----------------------------------------------------------------------------------

void TDAEModel::ReadGeometryLibrary(TDAEElement ALibrary, TDAEElement AControllers)
{
  // The geometries skins and morphs name keep their vertices' positions for the weights.
  for (TDAEElement controller : AControllers.Children("controller"))
    for (const char* kind : {"skin", "morph"}) {
      std::string_view source = controller.Child(kind).Attr("source");
      if (source.starts_with('#'))
        source.remove_prefix(1);
      if (!source.empty())
        FSkinSources.insert(LowerCase(source));
    }
  for (TDAEElement geometry : ALibrary.Children("geometry"))
    ReadGeometry(geometry);
}

TDAEMesh* TDAEModel::ReadGeometry(TDAEElement AGeometry)
{
  auto mesh = std::make_unique<TDAEMesh>(this);
  mesh->Id = AGeometry.Attr("id");
  mesh->Name = AGeometry.Attr("name");
  auto* added = static_cast<TDAEMesh*>(AddMesh(std::move(mesh)));
  ++FGeometryCounts.Geometries;
  TGeometryReader(AGeometry, *added, FSkinSources.contains(LowerCase(added->Id.str())), FGeometryCounts).Read();
  return added;
}

void TDAEModel::CompleteMeshes()
{
  std::vector<TMeshDef*> meshes;
  if (const TMeshDefList* top = Meshes())
    for (const auto& mesh : *top)
      meshes.push_back(mesh.get());
  for (size_t i = 0; i < meshes.size(); ++i) {
    if (const TMeshDefList* subs = meshes[i]->Meshes())
      for (const auto& sub : *subs)
        meshes.push_back(sub.get());
    auto* mesh = dynamic_cast<TDAEMesh*>(meshes[i]);
    const TMaterialDef* material = mesh && mesh->Material() ? mesh->Material()->Reference : nullptr;
    if (!material || !mesh->VertexSource())
      continue;
    if (!mesh->HasTexCoords && material->Textures() && !material->Textures()->empty()) {
      // Planar coordinates over the mesh's box, as the framework makes them.
      TVertexFormats format = mesh->VertexSource()->Format();
      format.Include(TVertexFormat::TexCoord0);
      mesh->VertexSource()->SetFormat(format);
      mesh->SetVertexFormat(format);
      mesh->CalcTextureCoordinates();
    }
    if (!mesh->HasTangents && (material->Kind == TMaterialDefKind::mkNormalMap || material->Kind == TMaterialDefKind::mkBumpMap))
      mesh->CalcTangentBinormals();
  }
}

TDAEMesh* TDAEModel::FindDAEMesh(std::string_view AName, bool AThrowException) const
{
  return dynamic_cast<TDAEMesh*>(FindMeshById(AName, AThrowException));
}
