/*
 * Keeps a mesh's vertex and index buffers, mirrors them into a GPU object for static meshes, and
 * manages the tree of sub-meshes. FVertexSource and FIndexSource are the pointers the methods
 * read; they lead either to buffers the mesh owns or to ones lent through LinkMeshBuffer.
 * Replacing a buffer sets FBufferStale, and the next AcquireBufferObject uploads the data again
 * unless the buffers are linked. SetIsStatic(true) and UpdateMeshBuffer only queue the making of
 * the GPU object; a draw that comes first makes it itself, so both ways end in
 * CreateBufferObjectNow. The bounding box is cached apart from all this and stays as it is until
 * BoundingBoxChanged.
 */
#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"

#include <algorithm>

#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "lib/utils/Quelmar.Utils.Geometry.h"
#include "lib/utils/Quelmar.Utils.Vectors.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/Threading.h"

namespace {

// A range [AIndex, AIndex + ACount) that must lie inside an array of ALength elements.
void CheckRange(const char* AWhat, int32_t AIndex, int32_t ACount, size_t ALength)
{
  // The sum is taken in 64 bits: a start of 2147483647 with a count of 1 would overflow int32_t
  // and could slip past the check.
  if (AIndex < 0 || ACount < 0 || int64_t(AIndex) + ACount > static_cast<int64_t>(ALength))
    throw EArgumentOutOfRangeException(Format("%s range out of bounds (start %d, count %d, length %d)", AWhat, AIndex,
                                              ACount, static_cast<int64_t>(ALength)));
}

} // namespace

// ---- TCustomMeshDef: life cycle -----------------------------------------------------------------

TCustomMeshDef::TCustomMeshDef(TMeshDef* AOwner)
    : FVertexIndexMap(std::make_unique<TVertexIndexMap>()), FJobAnchor(std::make_shared<TCustomMeshDef*>(this))
{
  SetOwner(AOwner);
}

TCustomMeshDef::~TCustomMeshDef()
{
  // Jobs still queued for this mesh find it gone and do nothing.
  *FJobAnchor = nullptr;
  // Must come before the resets below: it detaches a borrowed GPU object from the lending mesh's
  // buffers before freeing it.
  UnlinkMeshBuffer();
  FBufferObject.reset();
  FMaterial.reset();
  FOwnedIndexSource.reset();
  FOwnedVertexSource.reset();
  FVertexIndexMap.reset();
  TTransformDef::SetOwner(nullptr);
}

TMeshDef* TCustomMeshDef::Owner() const
{
  if (!FOwner)
    return nullptr;
  // An owner of another kind raises here, whereas TMeshDef::Model treats it as the end of the
  // chain and returns none.
  auto* mesh = dynamic_cast<TMeshDef*>(FOwner);
  if (!mesh)
    throw EInvalidCast("Invalid class typecast");
  return mesh;
}

void TCustomMeshDef::SetOwner(TMeshDef* AOwner)
{
  TTransformDef::SetOwner(AOwner);
}

int64_t TCustomMeshDef::GetSize() const
{
  int64_t size = TTransformDef::GetSize();
  if (FBufferObject)
    size += static_cast<int64_t>(sizeof(*FBufferObject));
  // Counts the buffer in use, so linked buffers are included here as well as in the size of the
  // mesh that lends them.
  if (FVertexSource)
    size += static_cast<int64_t>(sizeof(TVertexBuffer)) + FVertexSource->Size();
  if (FIndexSource)
    size += static_cast<int64_t>(sizeof(TIndexBuffer)) + FIndexSource->Size();
  if (FMaterial)
    size += static_cast<int64_t>(sizeof(TMaterialRefDef));
  return size;
}

std::string TCustomMeshDef::GetQualifiedComponentName() const
{
  std::string name = GetUniqueComponentName(nullptr, Id);
  if (FCopyCount > 0)
    name += "_Copy" + IntToStr(FCopyCount);
  return name;
}

// ---- material -----------------------------------------------------------------------------------

void TCustomMeshDef::SetMaterial(std::unique_ptr<TMaterialRefDef> AValue)
{
  FMaterial = std::move(AValue);
}

void TCustomMeshDef::SetMaterialReference(TMaterialDef* AMaterial)
{
  // None does not clear an existing reference; SetMaterial with an empty pointer does that.
  if (!AMaterial)
    return;
  if (!FMaterial)
    FMaterial = std::make_unique<TMaterialRefDef>();
  FMaterial->Id = AMaterial->Id;
  FMaterial->Reference = AMaterial;
}

// ---- vertex and index data ----------------------------------------------------------------------

void TCustomMeshDef::ReplaceVertexSource(std::unique_ptr<TVertexBuffer> ABuffer)
{
  // A borrowed buffer is only let go; it stays the lending mesh's.
  FOwnedVertexSource = std::move(ABuffer);
  // The raw pointer must follow the owned one at once, since the old buffer is already freed. With
  // an empty ABuffer both become none.
  FVertexSource = FOwnedVertexSource.get();
  // Only the GPU copy is marked out of date. The cached bounding box is not touched, so a caller
  // that needs the new box calls BoundingBoxChanged.
  FBufferStale = true;
}

void TCustomMeshDef::ReplaceIndexSource(std::unique_ptr<TIndexBuffer> ABuffer)
{
  FOwnedIndexSource = std::move(ABuffer);
  FIndexSource = FOwnedIndexSource.get();
  FBufferStale = true;
}

void TCustomMeshDef::SetVertexFormatByVertexData(const TVertexData* AVertex)
{
  if (!AVertex)
    return;
  // These four attributes are included whatever the record holds. A record with 2 texture
  // coordinates and 5 colours adds TexCoord0, TexCoord1 and ColorF0 to ColorF3; the fifth colour
  // has no channel.
  TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal, TVertexFormat::Tangent};
  const int textures = static_cast<int>(std::min<size_t>(AVertex->TexCoords.size(), 4));
  for (int t = 0; t < textures; ++t)
    format.Include(TexCoordFormat(t));
  const int colors = static_cast<int>(std::min<size_t>(AVertex->Colors.size(), 4));
  for (int c = 0; c < colors; ++c)
    format.Include(ColorFFormat(c));
  FVertexFormat = format;
}

void TCustomMeshDef::CreateVertexSource(TVertexFormats AFormat)
{
  // Frees the old buffer before the new one is allocated, so the two never take up memory
  // together.
  ReplaceVertexSource(nullptr);
  FVertexFormat = AFormat;
  ReplaceVertexSource(std::make_unique<TVertexBuffer>(AFormat));
}

void TCustomMeshDef::CreateIndexSource(TIndexFormat AFormat)
{
  ReplaceIndexSource(nullptr);
  FIndexFormat = AFormat;
  ReplaceIndexSource(std::make_unique<TIndexBuffer>(0, AFormat));
}

void TCustomMeshDef::SetVertices(const TVertexBuffer* AVertices)
{
  // The copy is complete before ReplaceVertexSource frees the old buffer, so AVertices may be this
  // mesh's own buffer. FVertexFormat keeps its value even when the copy has another format.
  auto buffer = std::make_unique<TVertexBuffer>(AVertices ? AVertices->Format() : FVertexFormat);
  if (AVertices)
    buffer->Assign(*AVertices);
  ReplaceVertexSource(std::move(buffer));
}

void TCustomMeshDef::SetIndices(const TIndexBuffer* AIndices)
{
  auto buffer = std::make_unique<TIndexBuffer>(0, AIndices ? AIndices->Format() : FIndexFormat);
  if (AIndices)
    buffer->Assign(*AIndices);
  ReplaceIndexSource(std::move(buffer));
}

void TCustomMeshDef::SetVertices(TVertexBuffer&& AVertices)
{
  ReplaceVertexSource(std::make_unique<TVertexBuffer>(std::move(AVertices)));
}

void TCustomMeshDef::SetIndices(TIndexBuffer&& AIndices)
{
  ReplaceIndexSource(std::make_unique<TIndexBuffer>(std::move(AIndices)));
}

void TCustomMeshDef::AddVertices(std::span<const TVertexData> AVertices, int32_t AIndex, int32_t ACount)
{
  if (AVertices.empty()) {
    ReplaceVertexSource(nullptr);
    return;
  }
  // Checked before the format or the buffer is changed, so a range that raises leaves the mesh as
  // it was.
  CheckRange("vertex", AIndex, ACount, AVertices.size());
  // The format comes from record 0 of the whole array, not from the record at AIndex.
  SetVertexFormatByVertexData(&AVertices[0]);
  auto buffer = std::make_unique<TVertexBuffer>(FVertexFormat, ACount);
  for (int32_t k = 0; k < ACount; ++k) {
    const TVertexData& v = AVertices[static_cast<size_t>(AIndex + k)];
    buffer->SetVertex(k, v.Position);
    buffer->SetNormal(k, v.Normal);
    buffer->SetBiNormal(k, v.Binormal);
    buffer->SetTangent(k, v.Tangent);
    const int textures = static_cast<int>(std::min<size_t>(v.TexCoords.size(), 4));
    for (int t = 0; t < textures; ++t)
      buffer->SetTexCoord(t, k, v.TexCoords[static_cast<size_t>(t)]);
    // Colours go through the 32-bit form, as the platform's colour channels store them.
    const int colors = static_cast<int>(std::min<size_t>(v.Colors.size(), 4));
    for (int c = 0; c < colors; ++c)
      buffer->SetColor(c, k, v.Colors[static_cast<size_t>(c)].ToAlphaColor());
  }
  ReplaceVertexSource(std::move(buffer));
}

void TCustomMeshDef::AddIndices(std::span<const uint32_t> AIndices, int32_t AIndex, int32_t ACount, int32_t AOffset)
{
  CheckRange("index", AIndex, ACount, AIndices.size());
  auto buffer = std::make_unique<TIndexBuffer>(ACount, FIndexFormat);
  // Unsigned arithmetic wraps modulo 2^32, so a negative AOffset works too: with AOffset -4 the
  // index 10 becomes 14. An index smaller than a positive offset wraps to a huge value instead of
  // raising.
  const uint32_t offset = static_cast<uint32_t>(AOffset);
  for (int32_t k = 0; k < ACount; ++k)
    buffer->SetIndex(k, AIndices[static_cast<size_t>(AIndex + k)] - offset);
  ReplaceIndexSource(std::move(buffer));
}

void TCustomMeshDef::AddIndices(std::span<const TTriangleIndex> ATriangles, int32_t AIndex, int32_t ACount,
                                int32_t AOffset)
{
  // Comes before the range check, so a negative count gives an empty buffer here, while the
  // overload for plain indices raises.
  if (ACount <= 0) {
    ReplaceIndexSource(std::make_unique<TIndexBuffer>(0, FIndexFormat));
    return;
  }
  CheckRange("triangle", AIndex, ACount, ATriangles.size());
  // Above 715827882 triangles, 3 * ACount no longer fits in int32_t.
  if (ACount > INT32_MAX / 3)
    throw EArgumentOutOfRangeException(Format("too many triangles (%d)", ACount));
  auto buffer = std::make_unique<TIndexBuffer>(3 * ACount, FIndexFormat);
  const uint32_t offset = static_cast<uint32_t>(AOffset);
  for (int32_t t = 0; t < ACount; ++t) {
    const TTriangleIndex& triangle = ATriangles[static_cast<size_t>(AIndex + t)];
    // Triangle t fills the places 3t to 3t + 2: the third triangle (t = 2) goes to 6, 7 and 8.
    for (int j = 0; j < 3; ++j)
      buffer->SetIndex(3 * t + j, triangle[static_cast<size_t>(j)] - offset);
  }
  ReplaceIndexSource(std::move(buffer));
}

std::vector<TPoint3D> TCustomMeshDef::GetVertexPositions() const
{
  std::vector<TPoint3D> positions;
  if (!FVertexSource)
    return positions;
  positions.reserve(static_cast<size_t>(FVertexSource->Length()));
  for (int32_t i = 0; i < FVertexSource->Length(); ++i)
    positions.push_back(FVertexSource->GetVertex(i));
  return positions;
}

void TCustomMeshDef::AddVertexIndexMap(const TVertexIndexMap* AMap)
{
  if (!FVertexIndexMap)
    FVertexIndexMap = std::make_unique<TVertexIndexMap>();
  FVertexIndexMap->Assign(AMap);
}

// ---- transformation and bounding box ------------------------------------------------------------

void TCustomMeshDef::ApplyTransformation(const TMatrix3D& AMatrix)
{
  // Points are multiplied from the left (see GetBoundingBox), so AMatrix takes effect after the
  // transformation already there. The cached box still belongs to the old Transform until
  // BoundingBoxChanged.
  Transform = Transform * AMatrix;
}

TMatrix3D TCustomMeshDef::GetAbsoluteTransformation() const
{
  const TMeshDef* owner = Owner();
  return owner ? owner->GetAbsoluteTransformation() * Transform : Transform;
}

void TCustomMeshDef::BoundingBoxChanged()
{
  FBoundingBoxUpdateNeeded = true;
  GetBoundingBox();
}

TBoundingBox TCustomMeshDef::GetBoundingBox() const
{
  if (!FBoundingBoxUpdateNeeded)
    return FBoundingBox;
  // Cleared before the early return below, so the zero box of a mesh without vertices is cached as
  // well.
  FBoundingBoxUpdateNeeded = false;
  // The mesh's own buffer, not GetVertexSource: a vertex group, which has none, keeps the zero box.
  if (!FVertexSource || FVertexSource->Size() == 0) {
    FBoundingBox = TBoundingBox();
    return FBoundingBox;
  }
  // Both corners start at the first vertex, not at zero, which would pull the origin into the box:
  // x values 5 and 7 give 5 to 7, not 0 to 7. Each position is transformed before it is compared,
  // so the box also fits a rotated mesh.
  TPoint3D lo = FVertexSource->GetVertex(0) * Transform;
  TPoint3D hi = lo;
  for (int32_t i = 1; i < FVertexSource->Length(); ++i) {
    const TPoint3D p = FVertexSource->GetVertex(i) * Transform;
    lo = Point3DMin(lo, p);
    hi = Point3DMax(hi, p);
  }
  FBoundingBox = TBoundingBox::Create(lo, hi);
  return FBoundingBox;
}

// ---- GPU buffers --------------------------------------------------------------------------------

bool TCustomMeshDef::HasBufferData() const
{
  return FVertexSource && FIndexSource && FVertexSource->Length() > 0 && FIndexSource->Length() > 0;
}

void TCustomMeshDef::PushBuffers(IMeshBufferObject& AObject)
{
  // Runs before the upload because it may change the vertices in place. The stale flag is cleared
  // after it, so changes made by this step do not cause a second upload.
  CompleteShadingAttributes();
  FBufferStale = false;
  if (FVertexSource && FVertexSource->Size() > 0)
    AObject.PushData(TMeshBufferComponent::All, FVertexSource->Buffer(), FVertexSource->Size());
  if (FIndexSource && FIndexSource->Size() > 0)
    AObject.PushData(TMeshBufferComponent::Indices, FIndexSource->Buffer(), FIndexSource->Size());
}

void TCustomMeshDef::ReleaseBufferObject()
{
  // A borrowed object is detached first, so that freeing it leaves the lender's GPU buffers alone.
  // FBuffersLinked and the borrowed CPU pointers stay as they are; UnlinkMeshBuffer is what ends
  // the loan.
  if (FBufferObject && FBuffersLinked)
    FBufferObject->ClearAssignedBufferObject();
  FBufferObject.reset();
}

void TCustomMeshDef::QueueBufferRelease()
{
  if (!FBufferObject)
    return;
  if (FBuffersLinked)
    FBufferObject->ClearAssignedBufferObject();
  // The job owns the object from now on; the mesh forgets it at once, so nothing refers to an
  // object that is about to go.
  auto held = std::make_shared<std::unique_ptr<IMeshBufferObject>>(std::move(FBufferObject));
  // The shared pointer around the unique one keeps this lambda copyable; capturing the unique
  // pointer itself would not.
  TThread::ForceQueue([held] { held->reset(); });
}

void TCustomMeshDef::QueueBufferCreation(TPrimitivesKind AKind)
{
  // Kept for a draw that comes before the job: AcquireBufferObject then makes an object of the
  // same kind.
  FPendingKind = AKind;
  // The job holds its own copy of the anchor, so the cell it looks into outlives the mesh, and the
  // destructor's none can still be read there.
  std::shared_ptr<TCustomMeshDef*> anchor = FJobAnchor;
  TThread::ForceQueue([anchor, AKind] {
    if (TCustomMeshDef* mesh = *anchor)
      mesh->CreateBufferObjectNow(AKind);
  });
}

void TCustomMeshDef::CreateBufferObjectNow(TPrimitivesKind AKind)
{
  // The buffers are read now, not when the job was queued; a mesh made non-static meanwhile
  // wants no object any more, and one a draw made already needs no second.
  if (!FIsStatic || FBufferObject)
    return;
  // Without an object the mesh stays static, AcquireBufferObject returns none, and the next draw
  // tries again.
  std::unique_ptr<IMeshBufferObject> object = CreateMeshBufferObject(nullptr);
  if (!object)
    return;
  object->SetPrimitiveKind(AKind);
  // The object is filled before the mesh takes it, so an exception during the upload leaves no
  // half-filled object behind.
  PushBuffers(*object);
  object->SetStaticBuffer(object.get());
  ReleaseBufferObject();
  FBufferObject = std::move(object);
}

IMeshBufferObject* TCustomMeshDef::AcquireBufferObject()
{
  if (!FIsStatic)
    return nullptr;
  // Three cases: no object yet, so it is made now; an object of the mesh's own with changed data,
  // so it is filled again; otherwise it is returned as it is. A linked object is never filled
  // here, because its contents belong to the lending mesh.
  if (!FBufferObject)
    CreateBufferObjectNow(FPendingKind);
  else if (FBufferStale && !FBuffersLinked)
    PushBuffers(*FBufferObject);
  return FBufferObject.get();
}

void TCustomMeshDef::AddStaticUser()
{
  // The count goes up in every case, also for a mesh that is already static, so that each
  // RemoveStaticUser has its counterpart.
  if (FStaticUsers++ > 0 || FIsStatic)
    return;
  // The qualified call bypasses the override in TMeshDef: a use concerns this mesh alone, not its
  // sub-meshes.
  TCustomMeshDef::SetIsStatic(true);
  // Set after the call because SetIsStatic clears it. Without buffer data the mesh did not become
  // static, and then there is nothing to take back later.
  FStaticForUsers = FIsStatic;
}

void TCustomMeshDef::RemoveStaticUser()
{
  // The order of the tests matters: a count of 0 is never decremented, so a surplus call does
  // nothing. With two users the first call goes from 2 to 1 and stops; the second reaches 0 and
  // takes the static state back if a use had set it.
  if (FStaticUsers == 0 || --FStaticUsers > 0 || !FStaticForUsers)
    return;
  TCustomMeshDef::SetIsStatic(false);
}

void TCustomMeshDef::SetIsStatic(bool AValue)
{
  // Any call makes the state the mesh's own setting. A mesh made static by a use and then set
  // static here therefore stays static when its last user goes.
  FStaticForUsers = false;
  if (!AValue) {
    ReleaseBufferObject();
    FIsStatic = false;
    return;
  }
  // A static mesh whose object does not exist yet passes on and queues another job. That is
  // harmless, since the later job finds the object made and returns.
  if (FIsStatic && FBufferObject)
    return;
  TPrimitivesKind kind = TPrimitivesKind::Triangles;
  if (FBufferObject) {
    // Read before QueueBufferRelease, which takes the object away.
    kind = FBufferObject->PrimitiveKind();
    QueueBufferRelease();
  }
  // Without data FIsStatic is left unchanged, so a mesh that was not static remains so even after
  // SetIsStatic(true).
  if (HasBufferData()) {
    FIsStatic = true;
    QueueBufferCreation(kind);
  }
}

void TCustomMeshDef::UpdateMeshBuffer()
{
  // The kind has to be read before the release, after which only the default would be left.
  const TPrimitivesKind kind = FBufferObject ? FBufferObject->PrimitiveKind() : TPrimitivesKind::Triangles;
  ReleaseBufferObject();
  if (FIsStatic && HasBufferData())
    QueueBufferCreation(kind);
}

void TCustomMeshDef::RefreshMeshBuffer(bool ASync)
{
  if (!FIsStatic || !FBufferObject || !HasBufferData())
    return;
  if (!ASync) {
    PushBuffers(*FBufferObject);
    return;
  }
  std::shared_ptr<TCustomMeshDef*> anchor = FJobAnchor;
  TThread::ForceQueue([anchor] {
    TCustomMeshDef* mesh = *anchor;
    // Checked again when the job runs: the mesh may have been freed or made non-static since it
    // was queued.
    if (mesh && mesh->FBufferObject)
      mesh->PushBuffers(*mesh->FBufferObject);
  });
}

void TCustomMeshDef::LinkMeshBuffer(IMeshBufferObject* ABufferObject, TVertexBuffer* AVertices, TIndexBuffer* AIndices)
{
  // Ends an earlier loan first, while FBuffersLinked still tells that the present object is
  // borrowed. FBuffersLinked is then false, so ReleaseBufferObject below frees the mesh's own
  // object without detaching it.
  UnlinkMeshBuffer();
  std::unique_ptr<IMeshBufferObject> shared = CreateMeshBufferObject(nullptr);
  if (shared && ABufferObject)
    shared->AssignBufferObject(*ABufferObject);
  ReleaseBufferObject();
  FBuffersLinked = true;
  FBufferObject = std::move(shared);
  // The mesh's own buffers are freed here, so AVertices and AIndices must not be those. They are
  // kept as plain pointers and must stay alive until the link ends.
  FOwnedVertexSource.reset();
  FOwnedIndexSource.reset();
  FVertexSource = AVertices;
  FIndexSource = AIndices;
  FIsStatic = true;
}

void TCustomMeshDef::UnlinkMeshBuffer()
{
  if (!FBuffersLinked)
    return;
  if (FBufferObject) {
    FBufferObject->ClearAssignedBufferObject();
    FBufferObject.reset();
  }
  // Only borrowed pointers are dropped. If the vertices were replaced after linking, FVertexSource
  // is the mesh's own buffer and stays. FIsStatic is not changed.
  if (FVertexSource != FOwnedVertexSource.get())
    FVertexSource = nullptr;
  if (FIndexSource != FOwnedIndexSource.get())
    FIndexSource = nullptr;
  FBuffersLinked = false;
}

// ---- TMeshDef: sub-meshes -----------------------------------------------------------------------

TMeshDef::TMeshDef(TMeshDef* AOwner) : TCustomMeshDef(AOwner)
{
  // The base class starts with the flag off; setting it makes the first GetBoundingBox compute the
  // box instead of returning the initial one.
  FBoundingBoxUpdateNeeded = true;
}

TMeshDef::~TMeshDef()
{
  ReleaseOwnBVH();
  // The tree below is freed here rather than by each list in turn, which would nest one destructor
  // call per level: a mesh stays on the pending list until the meshes it held, put above it, are
  // gone, so every mesh is freed after its sub-meshes and with none left to free itself.
  if (!FMeshes)
    return;
  std::vector<std::unique_ptr<TMeshDef>> pending = FMeshes->ExtractAll();
  while (!pending.empty()) {
    TMeshDef& last = *pending.back();
    // For a mesh A holding B and C the list grows from A to A, B, C; then C, B and A are freed in
    // that order. When A is last again its own list is empty, so it is not expanded twice.
    if (last.FMeshes && !last.FMeshes->empty()) {
      // Room for its sub-meshes first. A mesh is freed when memory may not be there: without the
      // room, it is freed with its sub-meshes by the lists' own nesting.
      const size_t needed = pending.size() + last.FMeshes->size();
      if (needed > pending.capacity()) {
        try {
          // At least doubling keeps reallocations rare in large trees. With the room reserved, the
          // push_back calls below do not allocate.
          pending.reserve(std::max(needed, 2 * pending.capacity()));
        } catch (const std::bad_alloc&) {
          pending.pop_back();
          continue;
        }
      }
      for (auto& mesh : last.FMeshes->ExtractAll())
        pending.push_back(std::move(mesh));
      continue;
    }
    pending.pop_back();
  }
}

int64_t TMeshDef::GetSize() const
{
  int64_t size = TCustomMeshDef::GetSize();
  if (FMeshes) {
    size += static_cast<int64_t>(sizeof(TMeshDefList));
    for (const auto& mesh : *FMeshes)
      size += mesh->GetSize();
  }
  return size;
}

void TMeshDef::SetIsStatic(bool AValue)
{
  TCustomMeshDef::SetIsStatic(AValue);
  if (FMeshes)
    for (const auto& mesh : *FMeshes)
      mesh->SetIsStatic(AValue);
}

TModelDef* TMeshDef::Model() const
{
  // The search starts at the owner, so a model asked for its model does not answer with itself.
  TMeshDef* owner = dynamic_cast<TMeshDef*>(FOwner);
  if (!owner)
    return nullptr;
  // A model is itself a mesh: ask it first.
  if (TModelDef* model = owner->AsModelDef())
    return model;
  return owner->Model();
}

TMeshDef* TMeshDef::AddMesh(std::unique_ptr<TMeshDef> AMesh)
{
  if (!AMesh)
    return nullptr;
  if (!FMeshes)
    FMeshes = std::make_unique<TMeshDefList>(true);
  // A mesh that is ours already keeps its one entry, and the list stays its only owner.
  if (FMeshes->Contains(AMesh.get()))
    return AMesh.release();
  // Tested before the move below, after which AMesh is empty.
  if (dynamic_cast<const TVertexGroupDef*>(AMesh.get()))
    ++FVertexGroupCount;
  TMeshDef* mesh = FMeshes->Add(std::move(AMesh));
  // Follows the count alone and so overrides an earlier SetRenderByVertexGroups, also when a plain
  // mesh is added.
  FRenderByVertexGroups = FVertexGroupCount > 0;
  return mesh;
}

void TMeshDef::RemoveMesh(TMeshDef* AMesh)
{
  if (!FMeshes)
    return;
  // Contains comes first, so the cast only touches a mesh the list holds. Both tests must precede
  // Remove, which frees the mesh.
  if (FMeshes->Contains(AMesh) && dynamic_cast<const TVertexGroupDef*>(AMesh))
    --FVertexGroupCount;
  FMeshes->Remove(AMesh);
  FRenderByVertexGroups = FVertexGroupCount > 0;
}

TMeshDef* TMeshDef::FindMeshById(std::string_view AName, bool AThrowException) const
{
  if (FMeshes)
    if (TMeshDef* mesh = FindByIdOrAnchor(*FMeshes, AName))
      return mesh;
  if (AThrowException)
    throw Exception(Format("mesh with id \"%s\" not found", AName));
  return nullptr;
}

TMeshDef* TMeshDef::FindNestedMeshById(std::string_view AName) const
{
  if (!FMeshes)
    return nullptr;
  if (TMeshDef* mesh = FindByIdOrAnchor(*FMeshes, AName))
    return mesh;
  // Goes down one branch at a time: a match deep below the first sub-mesh wins over one directly
  // below the second.
  for (const auto& mesh : *FMeshes)
    if (TMeshDef* nested = mesh->FindNestedMeshById(AName))
      return nested;
  return nullptr;
}

TBoundingBox TMeshDef::GetCombinedBoundingBox() const
{
  TBoundingBox result = GetBoundingBox();
  if (FMeshes)
    for (const auto& mesh : *FMeshes) {
      const TBoundingBox sub = mesh->GetCombinedBoundingBox();
      // An empty box is replaced, not united, because its zero corners would stretch the result to
      // the origin: a mesh without vertices and a sub-mesh from 5 to 6 give 5 to 6, not 0 to 6.
      if (result.IsEmpty(0.0001f))
        result = sub;
      else if (!sub.IsEmpty(0.0001f))
        result = result.Union(sub);
    }
  return result;
}

// ---- TVertexGroupDef ----------------------------------------------------------------------------

TVertexGroupDef::TVertexGroupDef(TMeshDef* AOwner) : TMeshDef(AOwner)
{
  // The base constructors accept an owner of none, so the check has to be made here.
  if (!AOwner)
    throw EArgumentNilException("a vertex group needs the mesh whose vertices it draws");
  CreateIndexSource(AOwner->IndexFormat());
}

TVertexBuffer* TVertexGroupDef::GetVertexSource() const
{
  // The group's FVertexSource stays none unless it is given vertices itself, so HasBufferData,
  // which reads that field, is false for it. If the owner is a group too, the request passes on to
  // that group's owner.
  const TMeshDef* owner = Owner();
  return owner ? owner->GetVertexSource() : nullptr;
}

void TVertexGroupDef::ApplyToMeshData(TMeshData* AData)
{
  // The mesh data keeps its vertices and takes the group's indices.
  DirtyHackApplyMeshDataBuffers(AData, nullptr, FIndexSource);
}
