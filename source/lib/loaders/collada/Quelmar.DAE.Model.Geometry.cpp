// The geometries of TDAEModel (see Quelmar.DAE.Model.h): meshes made of triangles, polylist and
// polygons elements.
//
// A primitive's faces are lists of index tuples. Every input of the primitive reads the tuple
// entry at its offset, so the tuple is as wide as the largest offset plus one, whatever the inputs
// are. VERTEX stands for all the inputs of the mesh's vertices element, read at VERTEX's offset. An
// input of the primitive takes precedence over one of the vertices element for the same attribute.
// Texture coordinate and colour sets take the vertex's slots in the order of their set numbers
// (a file whose only texture coordinates are set 1 has them in the first slot, where the materials
// look). Texture coordinates are read with their origin at the bottom of the picture, as the
// format has them, whatever their params are named.
//
// The number sources go to a vertex cache once per geometry (again only when a primitive binds
// other sources); every corner is a tuple of source indices that the cache turns into unique
// vertices. Before a primitive is read, its lists are checked against its counts, so no index is
// read past the end of a list: a list that is too short raises an error naming the primitive and
// the geometry.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "lib/formats/obm/Quelmar.DefTypes.VertexCache.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/collada/Quelmar.DAE.Model.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

// A tuple entry beyond this offset is taken for a broken file rather than a wide tuple.
constexpr int64_t MaxInputOffset = 1 << 16;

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

// ---- the reader of one geometry -----------------------------------------------------------------

class TDAEModel::TGeometryReader {
public:
  TGeometryReader(TDAEElement AGeometry, TDAEMesh& AMesh)
      : FMeshElement(AGeometry.Child("mesh")), FMesh(AMesh)
  {
    FCache.SetUseBuffersAsArray(true);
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
    }
    std::vector<TDAEElement> primitives;
    for (TDAEElement element : FMeshElement.Elements()) {
      const std::string_view name = element.Name();
      if (name == "triangles" || name == "polylist" || name == "polygons")
        primitives.push_back(element);
      else if (name == "lines" || name == "linestrips" || name == "trifans" || name == "tristrips")
        Log::d(Format("DAE file import: %s of geometry \"%s\" skipped", name, DAEQuote(FMesh.Id.str())));
    }
    const bool split = primitives.size() > 1;
    for (size_t i = 0; i < primitives.size(); ++i)
      ReadPrimitive(primitives[i], int64_t(i), split);
  }

private:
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
        const size_t capacity = mode == TSourceMode::TexCoord ? TVertexIDTextures::Capacity : TVertexIDColors::Capacity;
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

  // The cache's sources for these inputs (kept when the previous primitive bound the same ones).
  void BindSources(const std::vector<TInputSlot>& AInputs)
  {
    std::vector<std::pair<TSourceMode, const TDAEVertexSource*>> binding;
    for (const TInputSlot& input : AInputs)
      binding.emplace_back(input.Mode, input.Source);
    if (FBound && binding == FBinding) {
      FCache.ClearVirtualData();
      return;
    }
    FCache.ClearAll();
    FBinding = std::move(binding);
    FBound = true;
    for (const TInputSlot& input : AInputs) {
      const TDAEVertexSource& source = *input.Source;
      switch (input.Mode) {
      case TSourceMode::Vertex: FCache.SetPositionSource(source.Packed(3)); break;
      case TSourceMode::Normal: FCache.SetNormalSource(source.Packed(3)); break;
      case TSourceMode::BiNormal: FCache.SetBiNormalSource(source.Packed(3)); break;
      case TSourceMode::Tangent: FCache.SetTangentSource(source.Packed(3)); break;
      // Texture coordinates have their origin at the bottom of the picture; the materials take
      // their pictures unflipped.
      case TSourceMode::TexCoord: FCache.SetTextureSource(input.Slot, source.Packed(2), true, 2); break;
      // Colours of three numbers are opaque.
      case TSourceMode::Color: FCache.SetColorSource(input.Slot, source.Packed(4, 1.0f)); break;
      }
    }
  }

  // The corner at tuple ATuple of the faces' list.
  TVertexID Corner(const int32_t* ATuple) const
  {
    TVertexID id;
    id.Normal = id.Binormal = id.Tangent = id.SmoothGroup = -1;
    for (const TInputSlot& input : FInputs) {
      const int32_t value = ATuple[input.Offset];
      switch (input.Mode) {
      case TSourceMode::Vertex: id.Position = value; break;
      case TSourceMode::Normal: id.Normal = value; break;
      case TSourceMode::BiNormal: id.Binormal = value; break;
      case TSourceMode::Tangent: id.Tangent = value; break;
      case TSourceMode::TexCoord:
        id.Textures.Indices[input.Slot] = value;
        id.Textures.Count = int8_t(std::max<int>(id.Textures.Count, input.Slot + 1));
        break;
      case TSourceMode::Color:
        id.Colors.Indices[input.Slot] = value;
        id.Colors.Count = int8_t(std::max<int>(id.Colors.Count, input.Slot + 1));
        break;
      }
    }
    return id;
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

  void ReadPrimitive(TDAEElement APrimitive, int64_t AIndex, bool ASplit)
  {
    int32_t width = 1;
    FInputs = ReadInputs(APrimitive, width);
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
    BindSources(FInputs);
    std::vector<TVertexData>& vertices = FCache.Vertices();
    std::vector<TTriangleIndex>& triangles = FCache.Indices();

    const std::string_view kind = APrimitive.Name();
    FIndices.clear();
    if (kind == "triangles") {
      const int64_t count = Count(APrimitive);
      DAEIntegers(APrimitive.Child("p").Text(), FIndices);
      CheckLength(APrimitive, "p", FIndices.size(), SaturatedProduct(count, 3 * int64_t(width)));
      triangles.reserve(size_t(count));
      int32_t offset = 0;
      for (int64_t f = 0; f < count; ++f) {
        const int32_t* tuple = FIndices.data() + f * 3 * width;
        const TTriangleID corners{Corner(tuple), Corner(tuple + width), Corner(tuple + 2 * width)};
        offset = FCache.AddTriangle(offset, corners, vertices, triangles, TVertexOrder::CCW);
      }
    } else if (kind == "polylist") {
      const int64_t count = Count(APrimitive);
      const std::vector<int32_t> sizes = DAEIntegers(APrimitive.Child("vcount").Text());
      if (int64_t(sizes.size()) < count)
        throw Exception(Format("%s: vcount holds %d entries, %d needed", Where(APrimitive), int64_t(sizes.size()), count));
      for (size_t f = 0; f < size_t(count); ++f)
        if (sizes[f] < 0)
          throw Exception(Format("%s: vcount entry %d is negative", Where(APrimitive), int64_t(f)));
      DAEIntegers(APrimitive.Child("p").Text(), FIndices);
      CheckLength(APrimitive, "p", FIndices.size(), SaturatedProduct(Sum(sizes, size_t(count)), width));
      const int32_t* tuple = FIndices.data();
      for (size_t f = 0; f < size_t(count); ++f)
        tuple = AddPolygon(tuple, sizes[f], width);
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
        AddPolygon(FIndices.data(), int32_t(FIndices.size() / size_t(width)), width);
      }
    }

    TQuelmarLoader::LoadDefFromData(target, &FCache);
    target->AddVertexIndexMap(&FCache.IndexMap());
    // What the file leaves out, the mesh computes.
    if (!vertices.empty()) {
      const TVertexDataFlags flags = vertices.front().Flags;
      if (flags.Contains(TVertexDataFlag::CalcNormals))
        target->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f);
      if (flags.Contains(TVertexDataFlag::CalcTangents))
        target->CalcTangentBinormals();
      if (flags.Contains(TVertexDataFlag::CalcTexCoords))
        target->CalcTextureCoordinates();
    }
  }

  // One polygon of ACorners tuples from ATuple on, as a fan; the tuple after it.
  const int32_t* AddPolygon(const int32_t* ATuple, int32_t ACorners, int32_t AWidth)
  {
    if (ACorners >= 3) {
      FPolygon.clear();
      for (int32_t c = 0; c < ACorners; ++c)
        FPolygon.push_back(Corner(ATuple + int64_t(c) * AWidth));
      FCache.AddPolygon(0, FPolygon, FCache.Vertices(), FCache.Indices(), TVertexOrder::CCW);
    }
    return ATuple + int64_t(ACorners) * AWidth;
  }

  TDAEElement FMeshElement;
  TDAEMesh& FMesh;
  std::vector<TDAEVertexSource> FSources;
  std::vector<TInputSlot> FVertexInputs;
  std::vector<TInputSlot> FInputs;
  TVertexCache FCache;
  bool FBound = false;
  std::vector<std::pair<TSourceMode, const TDAEVertexSource*>> FBinding;
  std::vector<int32_t> FIndices;
  TPolygonID FPolygon;
};

// ---- TDAEModel ----------------------------------------------------------------------------------

void TDAEModel::ReadGeometryLibrary(TDAEElement ALibrary)
{
  for (TDAEElement geometry : ALibrary.Children("geometry"))
    ReadGeometry(geometry);
}

TDAEMesh* TDAEModel::ReadGeometry(TDAEElement AGeometry)
{
  auto mesh = std::make_unique<TDAEMesh>(this);
  mesh->Id = AGeometry.Attr("id");
  mesh->Name = AGeometry.Attr("name");
  auto* added = static_cast<TDAEMesh*>(AddMesh(std::move(mesh)));
  TGeometryReader(AGeometry, *added).Read();
  return added;
}

TDAEMesh* TDAEModel::FindDAEMesh(std::string_view AName, bool AThrowException) const
{
  return dynamic_cast<TDAEMesh*>(FindMeshById(AName, AThrowException));
}
