#include "lib/scene/Quelmar.Mesh.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>

#include "lib/context/Quelmar.Context.Buffers.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/formats/obm/Quelmar.DefTypes.Material.h"
#include "lib/formats/obm/Quelmar.DefTypes.Skeleton.h"
#include "lib/scene/Quelmar.Viewport.Helpers.h"
#include "lib/utils/Quelmar.Utils.Geometry.h"
#include "platform/Threading.h"

namespace {

// Position, normal, float colour, texture coordinate, binormal and tangent: 72 bytes a vertex.
constexpr TVertexFormats MeshVertexFormat{TVertexFormat::Vertex,    TVertexFormat::Normal,
                                          TVertexFormat::ColorF0,   TVertexFormat::TexCoord0,
                                          TVertexFormat::BiNormal,  TVertexFormat::Tangent};

TQuelmarMeshMaterialFactory MaterialFactory = nullptr;

// Runs AStep; an error of the Exception family comes out as a plain Exception whose message is
// APrefix followed by the error's. The text is made only then: drawing allocates nothing.
template <class F>
void Wrapped(std::string_view APrefix, F&& AStep)
{
  try {
    AStep();
  } catch (const Exception& e) {
    throw Exception(std::string(APrefix) + e.Message());
  }
}

bool IsInverted(const TBoundingBox& ABox)
{
  return ABox.Left > ABox.Right || ABox.Top > ABox.Bottom || ABox.Near > ABox.Far;
}

// The box of no geometry at all: inverted, so that uniting it with a box gives that box.
constexpr float Far = std::numeric_limits<float>::max();
constexpr TBoundingBox NoBox(Far, Far, Far, -Far, -Far, -Far);

// ABox moved by AMatrix (the box around its eight corners moved); no box stays none.
TBoundingBox Placed(const TBoundingBox& ABox, const TMatrix3D& AMatrix)
{
  return IsInverted(ABox) ? ABox : TransformBoundingBox(ABox, AMatrix);
}

TBoundingBox Unite(const TBoundingBox& A, const TBoundingBox& B)
{
  if (IsInverted(A))
    return B;
  return IsInverted(B) ? A : A.Union(B);
}

// Stamps of unwrapped boxes: one counter for all meshes, so that no two boxes ever carry the same.
uint64_t NextShapeStamp()
{
  static uint64_t stamp = 0;
  return ++stamp;
}

// The box around the positions of AVertices (the all-zero box without any).
TBoundingBox PositionsBox(const TVertexBuffer& AVertices)
{
  if (AVertices.Length() == 0)
    return TBoundingBox();
  TPoint3D lo = AVertices.GetVertex(0), hi = lo;
  for (int32_t i = 1; i < AVertices.Length(); ++i) {
    const TPoint3D p = AVertices.GetVertex(i);
    lo = TPoint3D(std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z));
    hi = TPoint3D(std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z));
  }
  return TBoundingBox::Create(lo, hi);
}

} // namespace

void SetQuelmarMeshMaterialFactory(TQuelmarMeshMaterialFactory AFactory)
{
  MaterialFactory = AFactory;
}

// ---------------------------------------------------------------------------------------------
// TQuelmarMesh

TQuelmarMesh::TQuelmarMesh(TComponent* AOwner)
    : TQuelmarControl(AOwner), FData(std::make_unique<TMeshData>(MeshVertexFormat)), FUnwrappedStamp(NextShapeStamp())
{
  // A bound handler, not a lambda: a copy of the mesh sees it is bound to the source and binds it
  // to itself.
  OnRender = TBoundHandler<TQuelmarMesh, &TQuelmarMesh::RenderWireframeAndNormals>{this};
}

TQuelmarMesh::~TQuelmarMesh()
{
  ReleaseDefinitionBuffers();
  // Owned sub-meshes go while this mesh is whole: vertex groups draw from its vertex buffer.
  DestroyComponents();
  if (FListedIn != nullptr)
    FListedIn->UnlistMesh(this);
  // Sub-meshes owned elsewhere stay; none of them keeps this mesh or the definition it frees.
  if (FOwnedDef)
    ForgetDefinition(FOwnedDef.get());
  while (TQuelmarMesh* mesh = FMeshes.PopLast())
    mesh->FListedIn = nullptr;
  if (FMaterialSource != nullptr)
    RemoveFreeNotification(FMaterialSource);
  if (FModel != nullptr)
    RemoveFreeNotification(FModel);
}

const TMetaClass& TQuelmarMesh::StaticClass()
{
  static const TMetaClass meta("Quelmar.Mesh.TQuelmarMesh", &TQuelmarControl::StaticClass(),
                               TClassOf<TQuelmarMesh>());
  return meta;
}

// ---- definition

void TQuelmarMesh::SetDef(TCustomDef* ADef)
{
  if (ADef == Def())
    return;
  ReleaseDefinitionBuffers();
  TQuelmarControl::SetDef(ADef);
  GeometryChanged();
}

void TQuelmarMesh::ReleaseDefinitionBuffers()
{
  if (const std::shared_ptr<TCustomMeshDef* const> used = std::move(FBuffersUsed))
    if (TCustomMeshDef* def = *used)
      def->RemoveStaticUser();
  FBuffersUsed.reset();
}

void TQuelmarMesh::SetOwnedDefinition(std::unique_ptr<TMeshDef> ADef)
{
  if (FOwnedDef) {
    ForgetDefinition(FOwnedDef.get());
    FOwnedDef.reset();
  }
  FOwnedDef = std::move(ADef);
  SetDef(FOwnedDef.get());
}

void TQuelmarMesh::ForgetDefinition(const TMeshDef* ADef)
{
  // The definition and every sub-definition below it, once; then every mesh below this one that
  // was built from one of them forgets it.
  std::unordered_set<const TCustomDef*> defs;
  std::vector<const TMeshDef*> pending{ADef};
  while (!pending.empty()) {
    const TMeshDef* def = pending.back();
    pending.pop_back();
    defs.insert(def);
    if (const TMeshDefList* subs = def->Meshes())
      for (const auto& sub : *subs)
        pending.push_back(sub.get());
  }
  std::vector<TQuelmarMesh*> meshes{this};
  while (!meshes.empty()) {
    TQuelmarMesh* mesh = meshes.back();
    meshes.pop_back();
    if (defs.contains(mesh->Def()))
      mesh->SetDef(nullptr);
    mesh->ForEachMesh([&](TQuelmarMesh* AMesh) { meshes.push_back(AMesh); });
  }
}

TQuelmarMesh* TQuelmarMesh::CreateSubMesh(TMeshDef* ADef)
{
  if (dynamic_cast<TVertexGroupDef*>(ADef) != nullptr)
    return TComponent::Create<TQuelmarVertexGroup>(this);
  return TComponent::Create<TQuelmarMesh>(this);
}

void TQuelmarMesh::LoadFromDefinition(TCustomDef* ADef)
{
  if (ADef == nullptr)
    return;
  Wrapped("TQuelmarMesh.LoadFromDefinition(): ", [&] {
    auto* def = dynamic_cast<TMeshDef*>(ADef);
    if (def == nullptr)
      throw Exception("unexpected definition - no meshdef submitted");
    SetDef(def);
    if (QualifiedName().empty())
      SetQualifiedName(def->Id);
    SetName(def->GetQualifiedComponentName());
    def->IncCopyCount();
    // A mesh of a model draws the definition from its GPU buffers unless the model moves the
    // vertices on the CPU: no copy is made then. Every other mesh copies what is not static.
    TQuelmarMesh* model = def->Model() != nullptr ? Model() : nullptr;
    const TMeshGeometryPlace place =
        model != nullptr && model->IsModel() ? model->GeometryPlace(def) : TMeshGeometryPlace::AsDefined;
    if (place == TMeshGeometryPlace::GPU && FBuffersUsed == nullptr) {
      def->AddStaticUser();
      FBuffersUsed = def->LifeAnchor();
    }
    if (!def->IsStatic() || place == TMeshGeometryPlace::CPU)
      ApplyDefinitionToMeshData(def, *FData);
    TQuelmarControl3DHelper::ApplyTransformMatrix(*this, def->Transform, true, true, true, false);
    // The boxes of the meshes above place this one by its local matrix.
    ShapeChanged(true);
    if (const TMeshDefList* subs = def->Meshes()) {
      for (size_t i = 0; i < subs->size(); ++i) {
        TMeshDef* sub = (*subs)[i];
        TQuelmarMesh* mesh = CreateSubMesh(sub);
        mesh->SetParent(this);
        ListMesh(mesh);
        mesh->LoadFromDefinition(sub);
      }
    }
    // A vertex group draws its owner's vertices, which its definition hands out as its own.
    const TVertexBuffer* vertices = def->VertexSource();
    const bool colours = vertices != nullptr && (vertices->HasFormat(TVertexFormat::ColorF0) ||
                                                 vertices->HasFormat(TVertexFormat::Color0));
    if (TMaterialRefDef* material = def->Material()) {
      if (MaterialFactory != nullptr) {
        TThread::Synchronize([&] {
          if (TMaterialSource* source = MaterialFactory(this, def->Model(), material, colours))
            SetMaterialSource(source);
        });
      }
      if (material->Reference != nullptr && material->Reference->UseOpacity) {
        SetOpaque(false);
        SetOpacity(material->Reference->Opacity);
      }
    } else if (MaterialFactory != nullptr && def->Model() != nullptr && def->VertexSource() != nullptr &&
               def->VertexSource()->Length() > 0) {
      // Faces the file gave no material (an OBJ's faces before any group or material) draw with
      // the default material, as the faces of a group without one do: drawn without any, they
      // would bypass every transformation.
      TThread::Synchronize([&] {
        if (TMaterialSource* source = MaterialFactory(this, def->Model(), nullptr, colours))
          SetMaterialSource(source);
      });
    }
  });
}

void TQuelmarMesh::ApplyDefinitionToMeshData(TMeshDef* ADef, TMeshData& AData)
{
  if (ADef != nullptr)
    ADef->ApplyToMeshData(&AData);
  GeometryChanged();
}

bool TQuelmarMesh::DrawsDefinitionBuffers() const
{
  const auto* def = dynamic_cast<const TMeshDef*>(Def());
  return def != nullptr && def->IsStatic() && FData->VertexBuffer().Length() == 0;
}

TMeshData& TQuelmarMesh::EditableMeshData()
{
  if (FBuffersUsed != nullptr) {
    // The copy is taken while the definition's data are drawn, then the use is let go.
    if (auto* def = dynamic_cast<TMeshDef*>(Def()); def != nullptr && DrawsDefinitionBuffers())
      ApplyDefinitionToMeshData(def, *FData);
    ReleaseDefinitionBuffers();
  }
  return *FData;
}

const TVertexBuffer& TQuelmarMesh::GeometryVertices() const
{
  if (DrawsDefinitionBuffers())
    if (const TVertexBuffer* vertices = static_cast<const TMeshDef*>(Def())->VertexSource())
      return *vertices;
  return FData->VertexBuffer();
}

const TIndexBuffer& TQuelmarMesh::GeometryIndices() const
{
  if (DrawsDefinitionBuffers())
    if (const TIndexBuffer* indices = static_cast<const TMeshDef*>(Def())->IndexSource())
      return *indices;
  return FData->IndexBuffer();
}

TVertexBuffer& TQuelmarMesh::GeometryVertices()
{
  return const_cast<TVertexBuffer&>(std::as_const(*this).GeometryVertices());
}

TIndexBuffer& TQuelmarMesh::GeometryIndices()
{
  return const_cast<TIndexBuffer&>(std::as_const(*this).GeometryIndices());
}

void TQuelmarMesh::GeometryChanged()
{
  FGeometryBoxValid = false;
  ShapeChanged(true);
}

void TQuelmarMesh::ShapeChanged(bool AUnwrapped)
{
  FMatrixValid = false;
  // Up the meshes that list this one: their boxes unite it. One already stale had its own
  // listers marked then, so the walk ends there.
  for (TQuelmarMesh* mesh = this; mesh != nullptr; mesh = mesh->FListedIn) {
    const bool stale = !mesh->FBoxValid && (!AUnwrapped || !mesh->FUnwrappedValid);
    mesh->FBoxValid = false;
    if (AUnwrapped) {
      mesh->FUnwrappedValid = false;
      mesh->FUnwrappedStamp = NextShapeStamp();
    }
    if (stale && mesh != this)
      break;
  }
}

void TQuelmarMesh::NotifyParentChanged(TFmxObject* AParent)
{
  TQuelmarControl::NotifyParentChanged(AParent);
  GeometryChanged();
}

bool TQuelmarMesh::IsStatic() const
{
  const auto* def = dynamic_cast<const TMeshDef*>(Def());
  return def != nullptr && def->IsStatic();
}

void TQuelmarMesh::SetIsStatic(bool AValue)
{
  auto* def = dynamic_cast<TMeshDef*>(Def());
  if (def == nullptr)
    return;
  const bool was = def->IsStatic();
  def->TCustomMeshDef::SetIsStatic(AValue);
  GeometryChanged();
  if (AValue) {
    // The box is needed while drawing from the GPU; take it while the data is here.
    FData->BoundingBoxNeedsUpdate();
    FData->GetBoundingBox();
    NotifyParentChanged(Parent());
    FData->VertexBuffer().SetLength(0);
    FData->IndexBuffer().SetLength(0);
  } else if (was) {
    ApplyDefinitionToMeshData(def, *FData);
  }
  ForEachMesh([&](TQuelmarMesh* AMesh) { AMesh->SetIsStatic(AValue); });
}

std::vector<TPoint3D> TQuelmarMesh::Coordinates() const
{
  const TVertexBuffer& vertices = FData->VertexBuffer();
  std::vector<TPoint3D> points(static_cast<size_t>(vertices.Length()));
  for (int32_t i = 0; i < vertices.Length(); ++i)
    points[static_cast<size_t>(i)] = vertices.GetVertex(i);
  return points;
}

void TQuelmarMesh::SetCoordinates(std::span<const TPoint3D> AValue)
{
  const auto* def = dynamic_cast<const TMeshDef*>(Def());
  if (def == nullptr)
    return;
  TVertexBuffer& vertices = EditableMeshData().VertexBuffer();
  const TVertexIndexMap* map = def->VertexIndexMap();
  std::vector<uint32_t> copies;
  for (size_t k = 0; k < AValue.size(); ++k) {
    if (map != nullptr && map->TryGetValue(static_cast<uint32_t>(k), copies)) {
      for (uint32_t v : copies)
        vertices.SetVertex(static_cast<int32_t>(v), AValue[k]);
    } else {
      vertices.SetVertex(static_cast<int32_t>(k), AValue[k]);
    }
  }
  if (!AValue.empty()) {
    FData->BoundingBoxNeedsUpdate();
    GeometryChanged();
    Repaint();
  }
}

void TQuelmarMesh::SetVertices(std::span<const std::pair<uint32_t, TVertexData>> AValue)
{
  TVertexBuffer& vertices = EditableMeshData().VertexBuffer();
  for (const auto& [index, data] : AValue) {
    if (index >= static_cast<uint32_t>(vertices.Length()))
      throw Exception("failed to set vertices in mesh - invalid index");
    vertices.SetVertex(static_cast<int32_t>(index), data.Position);
  }
  if (!AValue.empty()) {
    FData->BoundingBoxNeedsUpdate();
    GeometryChanged();
    Repaint();
  }
}

// ---- skin weights

void TQuelmarMesh::GenerateVertexJoints(TControllerDef* AController, const TMatrix3D& ABindShapeMatrix)
{
  if (FVertexJoints || AController == nullptr || AController->Skin() == nullptr)
    return;
  FVertexJoints = AController->Skin()->GenerateVertexJoints(ABindShapeMatrix, dynamic_cast<TMeshDef*>(Def()));
}

void TQuelmarMesh::ClearVertexJoints()
{
  FVertexJoints.reset();
}

// ---- look and propagation

void TQuelmarMesh::SetWrapMode(TMeshWrapMode AValue)
{
  FWrapMode = AValue;
  ShapeChanged(false);
  Repaint();
  ForEachMesh([&](TQuelmarMesh* AMesh) { AMesh->SetWrapMode(AValue); });
}

void TQuelmarMesh::SetMaterialSource(TMaterialSource* AValue)
{
  if (AValue == FMaterialSource)
    return;
  if (FMaterialSource != nullptr)
    RemoveFreeNotification(FMaterialSource);
  FMaterialSource = AValue;
  if (FMaterialSource != nullptr)
    FreeNotification(FMaterialSource);
  Repaint();
}

void TQuelmarMesh::ApplyMaterialSource(TMaterialSource* ASource)
{
  SetMaterialSource(ASource);
  ForEachMesh([&](TQuelmarMesh* AMesh) { AMesh->ApplyMaterialSource(ASource); });
}

void TQuelmarMesh::SetTwoSide(bool AValue)
{
  TControl3D::SetTwoSide(AValue);
  ForEachMesh([&](TQuelmarMesh* AMesh) { AMesh->SetTwoSide(AValue); });
}

void TQuelmarMesh::SetVisibility(bool AValue)
{
  SetVisible(AValue);
  ForEachMesh([&](TQuelmarMesh* AMesh) { AMesh->SetVisibility(AValue); });
}

void TQuelmarMesh::SetHitTestValue(bool AValue)
{
  SetHitTest(AValue);
  ForEachMesh([&](TQuelmarMesh* AMesh) { AMesh->SetHitTestValue(AValue); });
}

void TQuelmarMesh::SetFrustumCullingCheck(bool AValue)
{
  TQuelmarControl::SetFrustumCullingCheck(AValue);
  ForEachMesh([&](TQuelmarMesh* AMesh) { AMesh->SetFrustumCullingCheck(AValue); });
}

void TQuelmarMesh::SetOpacityValue(float AValue)
{
  if (AValue > 1.0f) {
    SetOpaque(true);
    SetOpacity(1.0f);
  } else {
    // 1 itself counts as translucent: the viewport draws the mesh in its translucent phase.
    SetOpaque(false);
    SetOpacity(AValue);
  }
  ForEachMesh([&](TQuelmarMesh* AMesh) { AMesh->SetOpacityValue(AValue); });
}

// ---- sub-meshes and model

void TQuelmarMesh::ListMesh(TQuelmarMesh* AMesh)
{
  if (AMesh->FListedIn == this)
    return;
  if (AMesh->FListedIn != nullptr)
    AMesh->FListedIn->UnlistMesh(AMesh);
  FMeshes.Add(AMesh);
  AMesh->FListedIn = this;
  ShapeChanged(true);
}

void TQuelmarMesh::UnlistMesh(TQuelmarMesh* AMesh)
{
  if (FMeshes.Remove(AMesh)) {
    AMesh->FListedIn = nullptr;
    ShapeChanged(true);
  }
}

void TQuelmarMesh::AddToParentMeshes()
{
  if (auto* parent = dynamic_cast<TQuelmarMesh*>(ParentControl3D()))
    parent->ListMesh(this);
}

void TQuelmarMesh::RemoveFromParentMeshes()
{
  if (auto* parent = dynamic_cast<TQuelmarMesh*>(ParentControl3D()))
    parent->UnlistMesh(this);
}

// A mesh that becomes a child is a sub-mesh of this one, as one that leaves is no more: the child
// joins this mesh's list (this mesh's own place in its parent's list is its parent's business).
void TQuelmarMesh::ListChildMesh(TFmxObject* AObject)
{
  if (auto* mesh = dynamic_cast<TQuelmarMesh*>(AObject->AsControl3D()))
    ListMesh(mesh);
}

void TQuelmarMesh::AfterChildrenChanged()
{
  if (TQuelmarFmxObjectHelper::GetParentViewport(*this) != nullptr) {
    RecalcAbsolute();
    Repaint();
  }
}

void TQuelmarMesh::DoAddObject(TFmxObject* AObject)
{
  Wrapped("TQuelmarMesh.DoAddObject(): ", [&] {
    TQuelmarControl::DoAddObject(AObject);
    AfterChildrenChanged();
    ListChildMesh(AObject);
  });
}

void TQuelmarMesh::DoInsertObject(int AIndex, TFmxObject* AObject)
{
  Wrapped("TQuelmarMesh.DoInsertObject(): ", [&] {
    TQuelmarControl::DoInsertObject(AIndex, AObject);
    AfterChildrenChanged();
    ListChildMesh(AObject);
  });
}

void TQuelmarMesh::DoRemoveObject(TFmxObject* AObject)
{
  Wrapped("TQuelmarMesh.DoRemoveObject(): ", [&] {
    // The child that leaves is no sub-mesh of this one any more (one being destroyed has taken
    // itself out already). Whatever leaves, this mesh stays where it is listed.
    if (auto* mesh = dynamic_cast<TQuelmarMesh*>(AObject->AsControl3D()))
      UnlistMesh(mesh);
    TQuelmarControl::DoRemoveObject(AObject);
    AfterChildrenChanged();
  });
}

TQuelmarMesh* TQuelmarMesh::Model()
{
  if (FModel != nullptr)
    return FModel;
  TQuelmarMesh* found = nullptr;
  if (auto* parent = dynamic_cast<TQuelmarMesh*>(ParentControl3D()))
    found = parent->IsModel() ? parent : parent->Model();
  if (found != nullptr)
    SetModel(found);
  return found;
}

void TQuelmarMesh::SetModel(TQuelmarMesh* AValue)
{
  if (AValue == FModel)
    return;
  if (FModel != nullptr)
    RemoveFreeNotification(FModel);
  FModel = AValue;
  if (FModel != nullptr)
    FreeNotification(FModel);
}

void TQuelmarMesh::Notification(TComponent* AComponent, TOperation AOperation)
{
  if (AOperation == opRemove && AComponent != nullptr) {
    if (AComponent == FMaterialSource)
      FMaterialSource = nullptr;
    if (AComponent == FModel)
      FModel = nullptr;
  }
  TQuelmarControl::Notification(AComponent, AOperation);
}

// ---- instances

const TMatrix3D& TQuelmarMesh::GetInstance(int AIndex) const
{
  if (AIndex < 0 || AIndex >= InstanceCount())
    throw Exception("failed to get instance transformation - invalid instance index");
  return FInstances[static_cast<size_t>(AIndex)];
}

void TQuelmarMesh::SetInstance(int AIndex, const TMatrix3D& AValue)
{
  if (AIndex < 0 || AIndex >= InstanceCount())
    throw Exception("failed to set instance transformation - invalid instance index");
  FInstances[static_cast<size_t>(AIndex)] = AValue;
}

int TQuelmarMesh::AddInstance(const TMatrix3D& ATransform)
{
  FInstances.push_back(ATransform);
  return InstanceCount() - 1;
}

bool TQuelmarMesh::DeleteInstance(int AIndex)
{
  // Entry 0 is where every draw puts the mesh's own matrix: without it no draw could run.
  if (AIndex <= 0 || AIndex >= InstanceCount())
    return false;
  FInstances.erase(FInstances.begin() + AIndex);
  return true;
}

// ---- boxes and picking

TBoundingBox TQuelmarMesh::OwnGeometryBox() const
{
  if (!FGeometryBoxValid) {
    // The definition's vertices as the definition holds them: a skin or an edited copy moves the
    // mesh data, not the box a fitted model is framed by.
    const auto* def = dynamic_cast<const TMeshDef*>(Def());
    const TVertexBuffer* vertices = def != nullptr ? def->VertexSource() : nullptr;
    if (vertices == nullptr || vertices->Length() == 0)
      vertices = &FData->VertexBuffer();
    FGeometryBox = vertices->Length() > 0 ? PositionsBox(*vertices) : NoBox;
    FGeometryBoxValid = true;
  }
  return FGeometryBox;
}

TBoundingBox TQuelmarMesh::ReferenceBox() const
{
  const auto* def = dynamic_cast<const TMeshDef*>(Def());
  if (def != nullptr && def->IsStaticByOwnSetting()) {
    const TBoundingBox box = def->GetBoundingBox();
    return box.Offset({0, box.Height() / 2, 0});
  }
  // The geometry's own box, wherever it lives: a mesh drawing its definition's GPU buffers is
  // fitted exactly as the same mesh holding a copy.
  if (FData->VertexBuffer().Length() == 0 && DrawsDefinitionBuffers()) {
    const TBoundingBox box = OwnGeometryBox();
    return IsInverted(box) ? TBoundingBox() : box;
  }
  return FData->GetBoundingBox();
}

TMatrix3D TQuelmarMesh::GetMeshMatrix() const
{
  if (FWrapMode == TMeshWrapMode::Fit) {
    const TMatrix3D& fit = TreeFitMatrix();
    if (FMatrixValid && FMatrixFitStamp == FFitStamp)
      return FMatrix;
    FMatrix = fit;
    FMatrixFitStamp = FFitStamp;
  } else {
    if (FMatrixValid && FMatrixFitStamp == 0)
      return FMatrix;
    FMatrix = ComputeMeshMatrix();
    FMatrixFitStamp = 0;
  }
  FMatrixValid = true;
  // The box is made with the matrix.
  FBoxValid = false;
  return FMatrix;
}

const TMatrix3D& TQuelmarMesh::TreeFitMatrix() const
{
  const auto* parent = dynamic_cast<const TQuelmarMesh*>(ParentControl3D());
  if (parent == nullptr) {
    // The top of the tree fits the box of the whole tree, in its own space, into its own size.
    if (FFitValid && FFitParent == nullptr && FFitSource == FUnwrappedStamp)
      return FFit;
    FFit = FitInto(UnwrappedBox(), {Width(), Height(), Depth()});
    FFitSource = FUnwrappedStamp;
  } else {
    // Below it, the same matrix taken into this mesh's space through its local matrix (the
    // geometry is drawn by the fit, then by the local matrix): the tree keeps its shape, and
    // a mesh placed, turned or scaled by its definition stays where its parents put it.
    const TMatrix3D& above = parent->TreeFitMatrix();
    if (FFitValid && FFitParent == parent && FFitSource == parent->FFitStamp && FFitLocal == LocalMatrix())
      return FFit;
    FFitLocal = LocalMatrix();
    FFit = FFitLocal * above * FFitLocal.Inverse();
    FFitSource = parent->FFitStamp;
  }
  FFitParent = parent;
  FFitValid = true;
  FFitStamp = NextShapeStamp();
  return FFit;
}

TMatrix3D TQuelmarMesh::FitInto(const TBoundingBox& ABox, const TPoint3D& ASize)
{
  if (IsInverted(ABox))
    return TMatrix3D::Identity();
  const TBoundingBox target(-ASize.X / 2, -ASize.Y / 2, -ASize.Z / 2, ASize.X / 2, ASize.Y / 2, ASize.Z / 2);
  float ratio = 1;
  const TBoundingBox fitted = ABox.FitInto(target, ratio);
  const float s = 1 / ratio;
  if (!std::isfinite(s))
    return TMatrix3D::Identity();
  return TMatrix3D::CreateTranslation(-ABox.MinCorner()) * TMatrix3D::CreateScaling({s, s, s}) *
         TMatrix3D::CreateTranslation(fitted.MinCorner());
}

TMatrix3D TQuelmarMesh::ComputeMeshMatrix() const
{
  try {
    if (FWrapMode == TMeshWrapMode::Resize)
      return TMatrix3D::Identity();
    TBoundingBox box = ReferenceBox();
    if (IsInverted(box))
      return TMatrix3D::Identity();
    switch (FWrapMode) {
    case TMeshWrapMode::Original:
      return TMatrix3D::CreateScaling({Width(), Height(), Depth()});
    case TMeshWrapMode::Stretch: {
      const float extent[3] = {box.Right - box.Left, box.Bottom - box.Top, box.Far - box.Near};
      const float size[3] = {Width(), Height(), Depth()};
      float s[3] = {1, 1, 1};
      for (int i = 0; i < 3; ++i)
        if (extent[i] > 1e-4f)
          s[i] = size[i] / extent[i];
      return TMatrix3D::CreateTranslation(-box.MinCorner()) * TMatrix3D::CreateScaling({s[0], s[1], s[2]}) *
             TMatrix3D::CreateTranslation({-Width() / 2, -Height() / 2, -Depth() / 2});
    }
    default:
      return TMatrix3D::Identity();
    }
  } catch (const Exception&) {
    return TMatrix3D::Identity();
  }
}

TMatrix3D TQuelmarMesh::PlacementIn(const TQuelmarMesh& AMesh) const
{
  // A sub-mesh hangs below the mesh that lists it; one listed elsewhere is taken as it stands.
  return ParentControl3D() == &AMesh ? LocalMatrix() : TMatrix3D::Identity();
}

// Each mesh's own box is placed into this mesh's space by the whole way down to it at once, not
// united level by level: the box around a turned box is larger than the box, and a tree of turned
// meshes would otherwise grow its box at every level.
template <class F>
void TQuelmarMesh::ForEachBelow(const TMatrix3D& APlace, F&& AVisit) const
{
  AVisit(*this, APlace);
  ForEachMesh([&](const TQuelmarMesh* AMesh) { AMesh->ForEachBelow(AMesh->PlacementIn(*this) * APlace, AVisit); });
}

TBoundingBox TQuelmarMesh::WrappedBox() const
{
  GetMeshMatrix();
  if (FBoxValid)
    return FBox;
  TBoundingBox box = NoBox;
  ForEachBelow(TMatrix3D::Identity(), [&](const TQuelmarMesh& AMesh, const TMatrix3D& APlace) {
    box = Unite(box, Placed(AMesh.OwnGeometryBox(), AMesh.GetMeshMatrix() * APlace));
  });
  FBox = box;
  FBoxValid = true;
  return box;
}

TBoundingBox TQuelmarMesh::UnwrappedBox() const
{
  if (FUnwrappedValid)
    return FUnwrapped;
  TBoundingBox box = NoBox;
  ForEachBelow(TMatrix3D::Identity(), [&](const TQuelmarMesh& AMesh, const TMatrix3D& APlace) {
    box = Unite(box, Placed(AMesh.OwnGeometryBox(), APlace));
  });
  FUnwrapped = box;
  FUnwrappedValid = true;
  return box;
}

TBoundingBox TQuelmarMesh::GetBoundingBox() const
{
  const TBoundingBox box = WrappedBox();
  return IsInverted(box) ? TBoundingBox() : box;
}

TBoundingBox TQuelmarMesh::GetUnwrappedBoundingBox() const
{
  const TBoundingBox box = UnwrappedBox();
  return IsInverted(box) ? TBoundingBox() : box;
}

bool TQuelmarMesh::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection,
                                    TPoint3D& ANormal)
{
  AIntersection = {0, 0, 0};
  ANormal = {0, -1, 0};
  double best = 1000000.0;
  bool hit = false;
  ForEachMesh([&](TQuelmarMesh* AMesh) {
    if (!AMesh->HitTest())
      return;
    TPoint3D point, normal;
    if (AMesh->RayCastIntersect(ARayPos, ARayDir, point, normal) && point.Distance(ARayPos) < best) {
      AIntersection = point;
      ANormal = normal;
      best = point.Distance(ARayPos);
      hit = true;
    }
  });
  if (Def() != nullptr) {
    auto* def = dynamic_cast<TMeshDef*>(Def());
    if (def == nullptr)
      return hit;
    TPoint3D point, normal;
    if (def->RayCastIntersect(ARayPos, ARayDir, GetMeshMatrix() * AbsoluteMatrix(), point, normal) &&
        point.Distance(ARayPos) < best) {
      AIntersection = point;
      ANormal = normal;
      hit = true;
    }
    return hit;
  }
  TPoint3D point;
  if (FData->RayCastIntersect(ARayPos, ARayDir, point)) {
    AIntersection = point;
    ANormal = (ARayPos - point).Normalize();
    hit = true;
  }
  return hit;
}

bool TQuelmarMesh::DoRayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection)
{
  // The platform hands a local ray and takes a local hit; the mesh's test works in scene space.
  const TPoint3D pos = LocalToAbsolute3D(ARayPos);
  const TPoint3D dir = (LocalToAbsoluteVector(TVector3D(ARayDir, 0)).Truncate()).Normalize();
  TPoint3D hit, normal;
  if (!RayCastIntersect(pos, dir, hit, normal))
    return false;
  AIntersection = AbsoluteToLocal3D(hit);
  return true;
}

// ---- normals and tangents

void TQuelmarMesh::ComputeTangentsAndBinormals()
{
  Wrapped("TQuelmarMesh.ComputeTangentsAndBinormals() - ", [&] {
    TVertexBuffer& vb = FData->VertexBuffer();
    const TIndexBuffer& ib = FData->IndexBuffer();
    const int32_t count = vb.Length();
    for (int32_t i = 0; i + 2 < ib.Length(); i += 3) {
      const uint32_t a = ib.GetIndex(i), b = ib.GetIndex(i + 1), c = ib.GetIndex(i + 2);
      if (a >= static_cast<uint32_t>(count) || b >= static_cast<uint32_t>(count) || c >= static_cast<uint32_t>(count))
        throw EAbort("invalid vertex index (" + std::to_string(a) + "," + std::to_string(b) + "," +
                     std::to_string(c) + ") / (" + std::to_string(count) + "," + std::to_string(count) + "," +
                     std::to_string(count) + ")");
      const auto ia = static_cast<int32_t>(a), ib_ = static_cast<int32_t>(b), ic = static_cast<int32_t>(c);
      const TPoint3D pa = vb.GetVertex(ia);
      const TPoint3D e1 = vb.GetVertex(ib_) - pa, e2 = vb.GetVertex(ic) - pa;
      const TPointF ta = vb.GetTexCoord(0, ia);
      const TPointF t1 = vb.GetTexCoord(0, ib_) - ta, t2 = vb.GetTexCoord(0, ic) - ta;
      float det = t1.X * t2.Y - t2.X * t1.Y;
      if (det == 0)
        det = 1;
      const float r = 1 / det;
      const TPoint3D tangent = ((e1 * t2.Y - e2 * t1.Y) * r).Normalize();
      const TPoint3D binormal = ((e2 * t1.X - e1 * t2.X) * r).Normalize();
      for (int32_t v : {ia, ib_, ic}) {
        vb.SetTangent(v, tangent);
        vb.SetBiNormal(v, binormal);
      }
    }
  });
}

void TQuelmarMesh::ComputeAllNormalsAndTangents()
{
  if (auto* def = dynamic_cast<TMeshDef*>(Def())) {
    def->CalcFaceNormals(true);
    def->CalcTangentBinormals();
  }
  FData->CalcFaceNormals(true);
  FData->CalcTangentBinormals();
  ForEachMesh([](TQuelmarMesh* AMesh) { AMesh->ComputeAllNormalsAndTangents(); });
}

// ---- drawing

void TQuelmarMesh::Render()
{
  if (ComponentState().Contains(csDesigning)) {
    if (TContext3D* context = Context()) {
      const TBoundingBox box = GetBoundingBox();
      const TPoint3D centre((box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2, (box.Near + box.Far) / 2);
      const TPoint3D size(box.Right - box.Left, box.Bottom - box.Top, box.Far - box.Near);
      context->DrawCube(centre, size, 1.0f, 0xFF6495ED);
    }
  }
  Wrapped("TQuelmarMesh.Render(): ", [&] {
    TContext3D* context = Context();
    if (context == nullptr)
      return;
    auto* def = dynamic_cast<TMeshDef*>(Def());
    if (def == nullptr || def->RenderByVertexGroups())
      return;
    auto* gl = dynamic_cast<TCustomContextOpenGL*>(context);
    // The GPU source of the next draw: the current animation's cached frame of this definition,
    // else a static definition's own buffers (also while the animation has no frame to give:
    // a static mesh's CPU data is empty, so drawing it would show nothing).
    IMeshBufferObject* source = nullptr;
    TQuelmarMesh* model = def->Model() != nullptr ? Model() : nullptr;
    if (model != nullptr && model->IsModel())
      model->CurrentAnimationFrame(def, source);
    // A mesh that holds a CPU copy (vertices moved on the CPU) draws the copy.
    if (source == nullptr && DrawsDefinitionBuffers() && gl != nullptr)
      source = def->AcquireBufferObject();
    if (gl != nullptr && source != nullptr) {
      gl->SetCurrentCache(dynamic_cast<TMeshBufferObject*>(source));
      // The draw reads the GPU buffers with the layout of the (empty) CPU buffer: it must be the
      // definition's, which a file may give any vertex format.
      const TVertexBuffer* layout = def->VertexSource();
      TVertexBuffer& own = FData->VertexBuffer();
      if (layout != nullptr && own.Length() == 0 && own.Format() != layout->Format())
        own.SetFormat(layout->Format());
    }
    TQuelmarControl::Render();
    if (IsModel())
      return;
    try {
      switch (def->FaceOrientation()) {
      case TFaceOrientation::FrontFace:
        context->SetContextState(TContextState::csFrontFace);
        break;
      case TFaceOrientation::BackFace:
        context->SetContextState(TContextState::csBackFace);
        break;
      case TFaceOrientation::TwoFace:
        context->SetContextState(TContextState::csAllFace);
        break;
      }
      context->SetMatrix(GetMeshMatrix() * AbsoluteMatrix());
      TMaterial* material = TMaterialSource::ValidMaterial(FMaterialSource);
      FInstances[0] = context->CurrentMatrix();
      if (gl != nullptr)
        gl->SetInstances(InstanceCount(), FInstances.data());
      context->DrawTriangles(FData->VertexBuffer(), FData->IndexBuffer(), material, AbsoluteOpacity());
    } catch (const Exception& e) {
      throw Exception("failed to render object \"" + Name() + "\" : " + e.Message());
    }
  });
}

void TQuelmarMesh::RenderWireframeAndNormals(TObject* ASender, TContext3D* AContext)
{
  TQuelmarMesh* model = Model();
  if (model == nullptr || !model->IsModel() || AContext == nullptr)
    return;
  // From the vertices the mesh draws: a mesh drawing its definition's buffers has no copy.
  if (model->Wireframe()) {
    if (TMaterial* material = model->WireframeMaterial())
      AContext->DrawLines(GeometryVertices(), GeometryIndices(), material, 1.0f);
  }
  if (model->ShowNormals()) {
    TMaterial* material = model->NormalsMaterial();
    const TVertexBuffer& vb = GeometryVertices();
    const int32_t count = vb.Length();
    if (material == nullptr || count == 0 || !vb.HasFormat(TVertexFormat::Normal) || count > std::numeric_limits<int32_t>::max() / 2)
      return;
    if (!FNormalLines) {
      FNormalLines = std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex});
      FNormalLineIndices = std::make_unique<TIndexBuffer>(0, TIndexFormat::UInt32);
    }
    if (FNormalLineIndices->Length() != 2 * count) {
      FNormalLines->SetLength(2 * count);
      FNormalLineIndices->SetLength(2 * count);
      for (int32_t i = 0; i < 2 * count; ++i)
        FNormalLineIndices->SetIndex(i, static_cast<uint32_t>(i));
    }
    const float length = model->NormalsLength();
    for (int32_t i = 0; i < count; ++i) {
      const TPoint3D p = vb.GetVertex(i);
      FNormalLines->SetVertex(2 * i, p);
      FNormalLines->SetVertex(2 * i + 1, p + vb.GetNormal(i) * length);
    }
    AContext->DrawLines(*FNormalLines, *FNormalLineIndices, material, 1.0f);
  }
}

void TQuelmarMesh::DefineProperties(TFiler& AFiler)
{
  TQuelmarControl::DefineProperties(AFiler);
  static constexpr const char* Names[] = {"Original", "Fit", "Stretch", "Resize"};
  AFiler.DefineProperty(
      "WrapMode",
      [this](TReader& AReader) {
        const std::string name = AReader.ReadIdent();
        for (size_t i = 0; i < std::size(Names); ++i)
          if (name == Names[i]) {
            SetWrapMode(static_cast<TMeshWrapMode>(i));
            return;
          }
        throw EReadError("Invalid property value");
      },
      [this](TWriter& AWriter) { AWriter.WriteIdent(Names[static_cast<size_t>(FWrapMode)]); }, true);
}

const TDuplicationFields& TQuelmarMesh::DuplicationFields()
{
  // Meshes fill as the copies list themselves; FModel is found again through the copy's parents.
  static const TDuplicationFields fields{{
      // A definition the source owns (and frees) is never shared: a copy that made its own (cubes,
      // planes) keeps it, any other one owns a copy of the source's, sub-definitions included (the
      // copies of the sub-meshes take those), static on the GPU when the source's is.
      TDuplicationField{"FOwnedDef", TDuplicationFieldKind::Value,
                        [](TObject* AClone, TObject* ASource, TDuplicationContext& ADuplicator) {
                          auto& C = *static_cast<TQuelmarMesh*>(AClone);
                          const auto& S = *static_cast<TQuelmarMesh*>(ASource);
                          if (C.FOwnedDef) {
                            C.SetDef(C.FOwnedDef.get());
                          } else if (S.FOwnedDef && S.Def() == S.FOwnedDef.get()) {
                            C.SetOwnedDefinition(DuplicateMeshDefinition(*S.FOwnedDef, ADuplicator));
                            if (S.IsStatic()) {
                              // The box is taken from the data before the data goes to the GPU.
                              C.ApplyDefinitionToMeshData(C.FOwnedDef.get(), *C.FData);
                              C.SetIsStatic(true);
                              C.FOwnedDef->SetIsStatic(true);
                            }
                          }
                        }},
      QV_DUP_VALUE(TQuelmarMesh, "FData",
                   if (!C.IsStatic() && !dynamic_cast<TQuelmarVertexGroup*>(&S)) C.FData->Assign(*S.FData)),
      // A copy drawing the same definition's GPU buffers holds a use of them, as its source does.
      QV_DUP_VALUE(TQuelmarMesh, "FBuffersUsed",
                   if (S.FBuffersUsed != nullptr && *S.FBuffersUsed != nullptr && C.FBuffersUsed == nullptr &&
                       C.Def() == *S.FBuffersUsed) {
                     (*S.FBuffersUsed)->AddStaticUser();
                     C.FBuffersUsed = S.FBuffersUsed;
                   }),
      // The skin weights refer to the shared definitions only.
      QV_DUP_VALUE(TQuelmarMesh, "FVertexJoints",
                   if (S.FVertexJoints) C.FVertexJoints = std::make_unique<TVertexJointsList>(*S.FVertexJoints)),
      QV_DUP_VALUE(TQuelmarMesh, "FInstances", C.FInstances = S.FInstances),
      QV_DUP_VALUE(TQuelmarMesh, "FWrapMode", C.FWrapMode = S.FWrapMode),
      QV_DUP_OBJECT(TQuelmarMesh, Reference, "FMaterialSource", S.FMaterialSource,
                    C.SetMaterialSource(dynamic_cast<TMaterialSource*>(V))),
      QV_DUP_VALUE(TQuelmarMesh, "FReferencedName", C.FReferencedName = S.FReferencedName),
      QV_DUP_OBJECT(TQuelmarMesh, TreeReference, "FListedIn", S.FListedIn,
                    if (auto* mesh = dynamic_cast<TQuelmarMesh*>(V)) mesh->ListMesh(&C)),
      TDuplicationField{"OnRender", TDuplicationFieldKind::Event,
                        [](TObject* AClone, TObject* ASource, TDuplicationContext& ADuplicator) {
                          RebindEvent<TQuelmarMesh, &TQuelmarMesh::RenderWireframeAndNormals>(
                              static_cast<TQuelmarMesh*>(AClone)->OnRender,
                              static_cast<TQuelmarMesh*>(ASource)->OnRender, ADuplicator);
                        }},
  },
      // A vertex group draws its parent's vertices: the copy shares those of its parent's copy.
      [](TObject* AClone, TObject*, TDuplicationContext&) {
        auto* group = dynamic_cast<TQuelmarVertexGroup*>(static_cast<TQuelmarMesh*>(AClone));
        auto* def = group != nullptr ? dynamic_cast<TMeshDef*>(group->Def()) : nullptr;
        if (def != nullptr && !group->IsStatic() && dynamic_cast<TQuelmarMesh*>(group->Parent()) != nullptr)
          group->ApplyDefinitionToMeshData(def, group->MeshData());
      }};
  return fields;
}

void RegisterQuelmarMeshClass()
{
  RegisterClass(TQuelmarMesh::StaticClass());
}

void UnregisterQuelmarMeshClass()
{
  UnRegisterClass(TQuelmarMesh::StaticClass());
}

// ---------------------------------------------------------------------------------------------
// TQuelmarVertexGroup

TQuelmarVertexGroup::~TQuelmarVertexGroup()
{
  MeshData().ShareVertexBuffer(nullptr);
}

const TMetaClass& TQuelmarVertexGroup::StaticClass()
{
  static const TMetaClass meta("Quelmar.Mesh.TQuelmarVertexGroup", &TQuelmarMesh::StaticClass(),
                               TClassOf<TQuelmarVertexGroup>());
  return meta;
}

void TQuelmarVertexGroup::ApplyDefinitionToMeshData(TMeshDef* ADef, TMeshData& AData)
{
  TQuelmarMesh::ApplyDefinitionToMeshData(ADef, AData);
  auto* parent = dynamic_cast<TQuelmarMesh*>(ParentControl3D());
  if (parent == nullptr)
    throw Exception("vertex group without parent mesh");
  AData.ShareVertexBuffer(&parent->MeshData().VertexBuffer());
  FSharedWith = parent;
}

void TQuelmarVertexGroup::ParentChanged()
{
  TQuelmarMesh::ParentChanged();
  if (FSharedWith != nullptr && Parent() != FSharedWith) {
    MeshData().ShareVertexBuffer(nullptr);
    FSharedWith = nullptr;
  }
}
