// The weights of a skin seen per vertex: the joint records the CPU skinning reads, the
// normalisation and check of the weights, and weight maps for inspection.
//
// A skin stores its weights per joint (each linked reference lists vertex indices and weights); a
// vertex's weights are scattered over all references. The passes here walk the references in order
// and add each weight into its vertex's slot of flat per-vertex arrays, which gives every vertex
// its sum in exactly the order the weights come in (references in order, each one's indices in
// order), so that the work grows with the number of weights, not with vertices times weights, and
// nothing is allocated per vertex.
#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

// The vertices a pass visits, as visited in visiting order: with a vertex index map its keys (source
// indices) in the map's order, otherwise every vertex.
struct TVertexSlots {
  const TVertexIndexMap* Map;
  int32_t VertexCount;

  int32_t Count() const { return Map ? static_cast<int32_t>(Map->Count()) : VertexCount; }
  // The slot of a weight's vertex index, -1 for an index no visited vertex has.
  int32_t Of(int32_t AIndex) const
  {
    if (AIndex < 0)
      return -1;
    if (Map)
      return Map->IndexOfKey(static_cast<uint32_t>(AIndex));
    return AIndex < VertexCount ? AIndex : -1;
  }
  int32_t Vertex(int32_t ASlot) const { return Map ? static_cast<int32_t>(Map->KeyAt(static_cast<size_t>(ASlot))) : ASlot; }
};

// Calls AVisit(slot, weight) for every weight of a visited vertex: the references in order, each
// one's pairs in order (an index without its weight takes no part).
template <class F>
void ForEachWeight(const TDefList<TJointRefDef>& AReferences, const TVertexSlots& ASlots, F&& AVisit)
{
  for (const auto& reference : AReferences) {
    const size_t pairs = std::min(reference->Indices.size(), reference->Weights.size());
    const int32_t* indices = reference->Indices.data();
    float* weights = reference->Weights.data();
    for (size_t p = 0; p < pairs; ++p)
      if (const int32_t slot = ASlots.Of(indices[p]); slot >= 0)
        AVisit(slot, weights[p]);
  }
}

// Every visited vertex's sum, added in single precision in the order the weights come in, and how
// many weights it has (counted up to 255).
void SumWeights(const TDefList<TJointRefDef>& AReferences, const TVertexSlots& ASlots, std::vector<float>& ASums,
                std::vector<uint8_t>* ACounts)
{
  ASums.assign(static_cast<size_t>(ASlots.Count()), 0.0f);
  if (ACounts)
    ACounts->assign(static_cast<size_t>(ASlots.Count()), 0);
  ForEachWeight(AReferences, ASlots, [&](int32_t ASlot, float& AWeight) {
    ASums[static_cast<size_t>(ASlot)] += AWeight;
    if (ACounts && (*ACounts)[static_cast<size_t>(ASlot)] < 255)
      ++(*ACounts)[static_cast<size_t>(ASlot)];
  });
}

bool IsOne(float ASum, float ATolerance)
{
  const double tolerance = ATolerance == 0 ? 1e-12 : double(ATolerance);
  return std::fabs(std::fabs(double(ASum)) - 1.0) <= tolerance;
}

const TVertexIndexMap* MapOf(const TMeshDef& AMesh)
{
  const TVertexIndexMap* map = AMesh.VertexIndexMap();
  return map && map->Count() > 0 ? map : nullptr;
}

} // namespace

std::unique_ptr<TVertexJointsList> TSkinDef::GenerateVertexJoints(const TMatrix3D&, TMeshDef* AMeshDef)
{
  TMeshDef* mesh = AMeshDef ? AMeshDef : Mesh();
  if (!mesh)
    throw Exception("missing mesh definition");
  const TVertexBuffer* vertices = mesh->VertexSource();
  if (!vertices || !mesh->IndexSource())
    return nullptr;
  // The positions exactly as the mesh holds them: the bind shape is the skinning's to apply.
  auto list = std::make_unique<TVertexJointsList>(Controller(), vertices->Length());
  for (int32_t i = 0; i < vertices->Length(); ++i)
    list->GetItemPtr(i)->Position = vertices->GetVertex(i);
  return list;
}

void TSkinDef::ApplyVertexJointsRelation(TVertexJointsList* AVertices)
{
  if (!Controller() || !AVertices)
    return;
  const int32_t count = AVertices->Count();
  for (const auto& reference : FLinkedJoints) {
    TMeshDef* mesh = reference->Mesh();
    if (!mesh) {
      ::Log::d(Format("TSkinDef.ApplyVertexJointsRelation - mesh not set for reference-joint %s",
                      reference->Joint() ? reference->Joint()->Id.str() : std::string()));
      return;
    }
    const TVertexIndexMap* map = MapOf(*mesh);
    const size_t pairs = std::min(reference->Indices.size(), reference->Weights.size());
    for (size_t j = 0; j < pairs; ++j) {
      const int32_t index = reference->Indices[j];
      const float weight = reference->Weights[j];
      if (!map) {
        if (index < 0 || index >= count)
          throw Exception(Format("TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (%d / %d",
                                 static_cast<int64_t>(j), count));
        AVertices->GetItemPtr(index)->Add(reference->Joint(), weight);
      } else if (index >= 0) {
        // Cache vertices the list does not hold are passed over.
        for (uint32_t vertex : map->Values(static_cast<uint32_t>(index)))
          if (vertex < static_cast<uint32_t>(count))
            AVertices->GetItemPtr(static_cast<int32_t>(vertex))->Add(reference->Joint(), weight);
      }
    }
  }
}

void TSkinDef::NormalizeJointVertexWeights(float AWeightTolerance)
{
  TMeshDef* mesh = Mesh();
  const TVertexBuffer* vertices = mesh ? mesh->VertexSource() : nullptr;
  if (!vertices || vertices->Length() < 1 || FSkeletons.empty() || FLinkedJoints.empty())
    return;
  const TVertexSlots visited{MapOf(*mesh), vertices->Length()};
  const int32_t slotCount = visited.Count();
  std::vector<float> sums;
  std::vector<uint8_t> counts;
  SumWeights(FLinkedJoints, visited, sums, &counts);

  // What each vertex's weights add up to once divided by its sum, for the vertices that need it.
  std::vector<float> scaled(static_cast<size_t>(slotCount), 0.0f);
  std::vector<uint8_t> needs(static_cast<size_t>(slotCount), 0);
  bool any = false;
  for (int32_t s = 0; s < slotCount; ++s)
    if (!IsOne(sums[static_cast<size_t>(s)], AWeightTolerance)) {
      needs[static_cast<size_t>(s)] = 1;
      any = true;
    }
  if (any)
    ForEachWeight(FLinkedJoints, visited, [&](int32_t ASlot, float& AWeight) {
      const size_t slot = static_cast<size_t>(ASlot);
      if (needs[slot])
        scaled[slot] += static_cast<float>(double(AWeight) / std::fabs(double(sums[slot])));
    });

  // The first vertex, in visiting order, that cannot be brought to 1: more than 16 weights (no
  // vertex takes more joints), none at all, or a sum still off after dividing.
  int32_t failed = slotCount;
  for (int32_t s = 0; s < slotCount && failed == slotCount; ++s) {
    const size_t slot = static_cast<size_t>(s);
    if (counts[slot] > TVertexJoints::MaxJoints ||
        (needs[slot] && (sums[slot] == 0 || !IsOne(scaled[slot], AWeightTolerance))))
      failed = s;
  }
  // The vertices before it keep their new weights.
  if (any)
    ForEachWeight(FLinkedJoints, visited, [&](int32_t ASlot, float& AWeight) {
      const size_t slot = static_cast<size_t>(ASlot);
      if (ASlot < failed && needs[slot])
        AWeight = static_cast<float>(double(AWeight) / std::fabs(double(sums[slot])));
    });
  if (failed < slotCount)
    throw Exception(
        Format("TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex %d", visited.Vertex(failed)));
}

int32_t TSkinDef::CheckMeshVerticesToBeAttachedCorrectly(float AWeightTolerance)
{
  TMeshDef* mesh = Mesh();
  if (!mesh)
    return 3;
  const TVertexBuffer* vertices = mesh->VertexSource();
  if (!vertices || vertices->Length() < 1)
    return 4;
  if (FSkeletons.empty())
    return 5;
  if (FLinkedJoints.empty())
    return 6;
  try {
    const TVertexIndexMap* map = MapOf(*mesh);
    const int32_t count = vertices->Length();
    const TVertexSlots visited{map, count};
    std::vector<float> sums;
    SumWeights(FLinkedJoints, visited, sums, nullptr);
    std::vector<bool> attached(map ? static_cast<size_t>(count) : 0, false);
    int32_t result = 0;
    for (int32_t s = 0; s < visited.Count(); ++s) {
      if (map)
        for (uint32_t cached : map->ValuesAt(static_cast<size_t>(s)))
          if (cached < static_cast<uint32_t>(count)) // indices the mesh does not hold are ignored
            attached[cached] = true;
      const float sum = sums[static_cast<size_t>(s)];
      result = IsOne(sum, AWeightTolerance) ? 0 : 2;
      if (result == 2)
        ::Log::d(Format("vertex #%d - invalid weight = %n (error = %d)", visited.Vertex(s), double(sum), 2));
    }
    for (size_t v = 0; v < attached.size(); ++v)
      if (!attached[v])
        ::Log::d(Format("vertex #%d - not attached to any joint (error = %d)", static_cast<int64_t>(v), 1));
    return result;
  } catch (const std::exception& e) {
    const auto* error = dynamic_cast<const Exception*>(&e);
    ::Log::d(Format("TSkinDef.CheckMeshVerticesToBeAttachedCorrectly(): unexpected exception for vertex - %s",
                    error ? error->Message() : std::string(e.what())));
    return -1;
  }
}

void TSkinDef::DrawJointWeights(const TJointRefDef* AJointRef, TBitmap* ABitmap) const
{
  if (!AJointRef || !ABitmap)
    return;
  ABitmap->Clear(0xFF000000u);
  const TMeshDef* mesh = Mesh();
  const TVertexBuffer* vertices = mesh ? mesh->VertexSource() : nullptr;
  if (!vertices || ABitmap->IsEmpty())
    return; // no mesh, nothing to draw
  TBitmapData data;
  if (!ABitmap->Map(TMapAccess::ReadWrite, data))
    return;
  struct TUnmap {
    TBitmap& Bitmap;
    TBitmapData& Data;
    ~TUnmap() { Bitmap.Unmap(Data); }
  } unmap{*ABitmap, data};
  const int32_t width = data.Width;
  const int32_t height = data.Height;
  const size_t pairs = std::min(AJointRef->Indices.size(), AJointRef->Weights.size());
  for (size_t i = 0; i < pairs; ++i) {
    const int32_t vertex = AJointRef->Indices[i];
    // Raises EArgumentOutOfRangeException for a vertex the mesh does not hold.
    const TPointF uv = vertices->GetTexCoord(0, vertex);
    // To the nearest pixel (halves to the even one), kept inside the bitmap; the numbers may come
    // from a file, so no value of theirs is converted unchecked.
    const int32_t x = std::clamp(ClampToInt32(std::nearbyint(double(uv.X) * width)), 0, width - 1);
    const int32_t y = std::clamp(ClampToInt32(std::nearbyint(double(uv.Y) * height)), 0, height - 1);
    TAlphaColorRec pixel(data.GetPixel(x, y));
    pixel.R = static_cast<uint8_t>(pixel.R + ClampToInt32(std::floor(double(AJointRef->Weights[i]) * 255)));
    data.SetPixel(x, y, pixel.Color());
  }
}

void TSkinDef::SaveJointWeightMaps(const std::string& APath, int32_t ASize) const
{
  if (FLinkedJoints.empty())
    return;
  static constexpr int32_t Sizes[] = {16, 32, 128, 256, 512, 1024, 2048, 4096};
  const int32_t size = std::find(std::begin(Sizes), std::end(Sizes), ASize) != std::end(Sizes) ? ASize : 256;
  TBitmap bitmap(size, size);
  for (const auto& reference : FLinkedJoints) {
    DrawJointWeights(reference.get(), &bitmap);
    // The Id comes from a file: it names a file in APath and never a path elsewhere.
    std::string name = reference->Id;
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\' || c == ':'; }, '_');
    if (name.empty() || name == "." || name == "..")
      name = "_" + name;
    bitmap.SaveToFile(IncludeTrailingPathDelimiter(APath) + name + ".jpg");
  }
}
