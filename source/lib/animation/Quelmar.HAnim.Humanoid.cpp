/*
 * Deforms the vertices of a model's skinned meshes on the CPU so that they follow a tree of
 * joints. Loading builds the tree from a definition, gives the joints slot numbers, writes the
 * skin weights into the meshes' vertex records and has the joints work out their inverse bind
 * matrices. A pass of AnimateSkin then lets the joints refresh their offset matrices before it
 * writes new positions from one flat table per mesh. The tables hold slot numbers instead of
 * joints, so a slot keeps its number and is only emptied when its joint is freed. The humanoid has
 * to be parented to the model before it is loaded.
 */
#include "lib/animation/Quelmar.HAnim.Humanoid.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "lib/animation/Quelmar.AnimationManager.h"
#include "lib/animation/Quelmar.HAnim.Joint.h"
#include "lib/formats/obm/Quelmar.DefTypes.Skeleton.h"
#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "lib/scene/Quelmar.Mesh.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"
#include "platform/ClassRegistry.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

// fetch_add returns the value before the addition, so the numbers run 0, 1, 2 and so on. Being
// atomic, it gives different numbers to humanoids made on different threads.
std::atomic<int32_t> HumanoidCounter{0};

// Compares bit for bit, without a tolerance. A matrix that is off by rounding, or holds -0 for 0,
// counts as not identity; AnimateSkin then just does the multiplication it could have saved.
bool IsIdentity(const TMatrix3D& M)
{
  const TMatrix3D I = TMatrix3D::Identity();
  return std::memcmp(&M, &I, sizeof M) == 0;
}

} // namespace

TQuelmarHAnimHumanoid::TQuelmarHAnimHumanoid(TComponent* AOwner)
    : TQuelmarTransform(AOwner), HumanoidIndex(HumanoidCounter.fetch_add(1))
{
  SetFrustumCullingCheck(false);
}

TQuelmarHAnimHumanoid::~TQuelmarHAnimHumanoid()
{
  // The meshes belong to others and can outlive the humanoid, so the registrations made by AddMesh
  // are taken back here.
  for (TQuelmarMesh* mesh : FMeshes)
    if (mesh != nullptr)
      mesh->RemoveFreeNotification(this);
}

const TMetaClass& TQuelmarHAnimHumanoid::StaticClass()
{
  static const TMetaClass meta("Quelmar.HAnim.Humanoid.TQuelmarHAnimHumanoid", &TQuelmarTransform::StaticClass(),
                               TClassOf<TQuelmarHAnimHumanoid>());
  return meta;
}

const TDuplicationFields& TQuelmarHAnimHumanoid::DuplicationFields()
{
  // The copy keeps its own HumanoidIndex. Its roots and joint slots are the copies of the source's
  // joints; the meshes it skins are the copies of the source's (a mesh outside the copied tree
  // stays); skin tables are built again on the first pass.
  static const TDuplicationFields fields{
      {
          QV_DUP_VALUE(TQuelmarHAnimHumanoid, "FJointMap", C.FJointMap = S.FJointMap),
      },
      nullptr,
      [](TObject* AClone, TObject* ASource, TDuplicationContext& ADuplicator) {
        auto& clone = *static_cast<TQuelmarHAnimHumanoid*>(AClone);
        const auto& source = *static_cast<TQuelmarHAnimHumanoid*>(ASource);
        for (TQuelmarHAnimJoint* root : source.FSkeletons)
          if (auto* copy = ADuplicator.TreeCopyOf(root))
            clone.FSkeletons.push_back(copy);
        // The slot list is rebuilt in the source's order because FJointMap was copied with its
        // numbers unchanged.
        clone.FJointSlots.clear();
        for (TQuelmarHAnimJoint* joint : source.FJointSlots) {
          TQuelmarHAnimJoint* copy = ADuplicator.TreeCopyOf(joint);
          // Pushed even when the joint has no copy: leaving out slot 2 would move slot 3 to 2 and
          // make the copied map point at the wrong joints.
          clone.FJointSlots.push_back(copy);
          if (copy != nullptr)
            copy->FreeNotification(&clone);
        }
        for (TQuelmarMesh* mesh : source.FMeshes)
          if (mesh != nullptr)
            clone.AddMesh(ADuplicator.Redirect(mesh));
      }};
  return fields;
}

// Asks the roots only, while the setter reaches the whole tree. A deeper joint switched on by
// itself does not make this true.
bool TQuelmarHAnimHumanoid::ShowJoints() const
{
  for (TQuelmarHAnimJoint* root : FSkeletons)
    if (root->ShowJoint())
      return true;
  return false;
}

void TQuelmarHAnimHumanoid::SetShowJoints(bool AValue)
{
  for (TQuelmarHAnimJoint* root : FSkeletons)
    root->SetShowJoint(AValue);
}

TAlphaColor TQuelmarHAnimHumanoid::JointsRenderColor() const
{
  return FSkeletons.empty() ? TAlphaColor(0xFFFFFFFF) : FSkeletons.front()->JointRenderColor();
}

void TQuelmarHAnimHumanoid::SetJointsRenderColor(TAlphaColor AValue)
{
  for (TQuelmarHAnimJoint* root : FSkeletons)
    root->SetJointRenderColor(AValue);
}

// The first joint linked for a definition wins; later calls for it change nothing. The new slot is
// the list's size before the push, so with three joints linked the next one gets slot 3.
void TQuelmarHAnimHumanoid::LinkJoint(const TJointDef* ADef, TQuelmarHAnimJoint* AJoint)
{
  if (FJointMap.contains(ADef))
    return;
  FJointMap.emplace(ADef, static_cast<uint32_t>(FJointSlots.size()));
  FJointSlots.push_back(AJoint);
  // A deeper joint is owned by its parent joint and not by the humanoid, so this registration is
  // what lets Notification empty its slot when it is freed.
  if (AJoint != nullptr)
    AJoint->FreeNotification(this);
}

// Null means either that the definition was never linked or that its joint has been freed since.
TQuelmarHAnimJoint* TQuelmarHAnimHumanoid::FindJoint(const TJointDef* ADef) const
{
  auto it = FJointMap.find(ADef);
  return it != FJointMap.end() ? FJointSlots[it->second] : nullptr;
}

TQuelmarMesh* TQuelmarHAnimHumanoid::Model() const
{
  auto* model = dynamic_cast<TQuelmarMesh*>(Parent());
  return model != nullptr && model->IsModel() ? model : nullptr;
}

// Null without a model as parent; AnimateSkin then skins without asking for any animation state.
TQuelmarAnimationManager* TQuelmarHAnimHumanoid::Manager() const
{
  TQuelmarMesh* model = Model();
  return model != nullptr ? TQuelmarAnimationManager::Of(model) : nullptr;
}

void TQuelmarHAnimHumanoid::LoadFromDefinition(TCustomDef* ADef)
{
  auto* humanoid = dynamic_cast<THumanoidDef*>(ADef);
  // The cast gives null both for no definition and for one of another type. Only the second is an
  // error; the first goes on to the other overload, which does nothing.
  if (ADef != nullptr && humanoid == nullptr)
    throw EInvalidCast("Invalid class typecast");
  LoadFromDefinition(humanoid);
}

// FMeshes and FTables are parallel lists, so each push here needs its partner. The table starts
// empty and TableOf fills it on the first pass.
void TQuelmarHAnimHumanoid::AddMesh(TQuelmarMesh* AMesh)
{
  FMeshes.push_back(AMesh);
  FTables.emplace_back();
  AMesh->FreeNotification(this);
}

// The steps depend on each other: the joints must exist before weights can be handed out, and
// their local bind matrices, set while they load, are needed for the inverse bind matrices. The
// check for the model comes after the transform and name have been taken over, so those stay
// changed when it throws.
void TQuelmarHAnimHumanoid::LoadFromDefinition(THumanoidDef* ADef)
{
  if (ADef == nullptr)
    return;
  TQuelmarTransform::LoadFromDefinition(ADef);
  if (QualifiedName().empty())
    SetQualifiedName(ADef->Id.str());
  SetName(ToValidIdentifier(ADef->Id.str()));
  TQuelmarMesh* model = Model();
  if (model == nullptr)
    throw EInvalidCast("Invalid class typecast");
  for (TControllerDef* controller : ADef->Controllers()) {
    if (controller == nullptr || controller->Skin() == nullptr)
      continue;
    // The roots of this controller: one per skeleton reference, shared with earlier controllers.
    std::vector<TQuelmarHAnimJoint*> roots;
    for (TJointRefDef* reference : controller->Skin()->Skeletons()) {
      TJointDef* rootDef = reference != nullptr ? reference->Joint() : nullptr;
      TQuelmarHAnimJoint* root = nullptr;
      // Controllers often refer to the same skeleton. Reusing the root by its definition keeps one
      // joint tree, with one set of matrices per controller inside each joint.
      for (TQuelmarHAnimJoint* existing : FSkeletons)
        if (existing->Def() == rootDef) {
          root = existing;
          break;
        }
      if (root == nullptr) {
        root = TComponent::Create<TQuelmarHAnimJoint>(this);
        // The parent must be set before loading: the joint finds this humanoid by climbing its
        // parents, and links its children to it while it loads.
        root->SetParent(this);
        root->LoadFromDefinition(rootDef);
        // The root is linked after its tree has loaded, so children get lower slots than their
        // parents. For a chain of root, A and B, B gets slot 0, A slot 1 and the root slot 2.
        LinkJoint(rootDef, root);
        FSkeletons.push_back(root);
      }
      roots.push_back(root);
    }
    const std::string meshId = controller->Mesh != nullptr ? controller->Mesh->Id.str() : std::string();
    auto* mesh = dynamic_cast<TQuelmarMesh*>(model->FindControlByDeepSearch(meshId));
    if (mesh == nullptr)
      throw Exception(Format("failed to link mesh to humanoid - mesh %s not found", meshId));
    // A mesh without sub-meshes, or with vertices of its own, is skinned itself. Otherwise it is
    // only a container and its sub-meshes are linked one by one.
    if (mesh->MeshCount() == 0 || mesh->MeshData().VertexBuffer().Length() > 0) {
      AddMesh(mesh);
      // The joints add their weights to the vertex records, so a list that exists already must not
      // be filled again; its influences would be entered twice.
      if (!mesh->VertexJointsExist()) {
        mesh->GenerateVertexJoints(controller, TMatrix3D::Identity());
        for (TQuelmarHAnimJoint* root : roots)
          root->ApplyJointInfoToHumanoid(controller, mesh->VertexJoints(), nullptr);
        CalculateInverseBindTransformMatrix(controller);
      }
    } else {
      for (TQuelmarMesh* sub : mesh->Meshes()) {
        AddMesh(sub);
        if (!sub->VertexJointsExist()) {
          sub->GenerateVertexJoints(controller, TMatrix3D::Identity());
          // Passing the sub-mesh's own definition makes the joints translate their vertex indices
          // with that sub-mesh's index map, not with the one of the mesh their reference names.
          for (TQuelmarHAnimJoint* root : roots)
            root->ApplyJointInfoToHumanoid(controller, sub->VertexJoints(), dynamic_cast<TMeshDef*>(sub->Def()));
        }
      }
      CalculateInverseBindTransformMatrix(controller);
    }
  }
}

void TQuelmarHAnimHumanoid::CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl)
{
  for (TQuelmarHAnimJoint* root : FSkeletons)
    root->CalculateInverseBindTransformMatrix(ACtrl, TMatrix3D::Identity());
}

void TQuelmarHAnimHumanoid::PrepareSkinAnimation()
{
  for (TQuelmarHAnimJoint* root : FSkeletons)
    root->PrepareSkinAnimation();
}

void TQuelmarHAnimHumanoid::PrepareSkinAnimationStep(const TControllerDef* ACtrl)
{
  if (ACtrl == nullptr)
    return;
  // The mesh's inverse transform is the same for every joint: computed once per pass.
  const TMeshDef* mesh = ACtrl->Skin() != nullptr ? ACtrl->Skin()->Mesh() : nullptr;
  const TMatrix3D inverseMesh = mesh != nullptr ? mesh->Transform.Inverse() : TMatrix3D::Identity();
  for (TQuelmarHAnimJoint* root : FSkeletons)
    root->PrepareSkinAnimationStep(ACtrl, inverseMesh);
}

// A table is reused while the list has the same address and length. Weights and positions must
// therefore be final before the first pass, because a change to them alone does not cause a
// rebuild.
TQuelmarHAnimHumanoid::TSkinTable& TQuelmarHAnimHumanoid::TableOf(size_t AMeshIndex, const TVertexJointsList& AList)
{
  TSkinTable& table = FTables[AMeshIndex];
  if (table.Source == &AList && table.Count == AList.Count())
    return table;
  // Built once per list: the records hold joint definitions, looked up here instead of once per
  // vertex and joint on every pass.
  const int32_t count = AList.Count();
  // Built aside and moved in at the end, so a joint without a slot throws and leaves the previous
  // table as it was.
  TSkinTable built;
  built.Source = &AList;
  built.Count = count;
  built.ControllerIndex = AList.Controller() != nullptr ? AList.Controller()->Index() : -1;
  built.Positions.resize(size_t(count) * 3);
  // One entry more than there are vertices, so that First[j + 1] exists for the last vertex too.
  // Vertices with 2, 0 and 3 influences give 0, 2, 2, 5.
  built.First.resize(size_t(count) + 1);
  built.Remainders.resize(size_t(count));
  for (int32_t j = 0; j < count; ++j) {
    const TVertexJoints& v = *const_cast<TVertexJointsList&>(AList).GetItemPtr(j);
    built.Positions[size_t(j) * 3] = v.Position.X;
    built.Positions[size_t(j) * 3 + 1] = v.Position.Y;
    built.Positions[size_t(j) * 3 + 2] = v.Position.Z;
    built.First[size_t(j)] = static_cast<uint32_t>(built.Slots.size());
    float sum = 0;
    for (int i = 0; i < v.JointsCount; ++i) {
      auto it = FJointMap.find(v.JointsArray[i]);
      if (it == FJointMap.end())
        throw EKeyNotFoundError(detail::SGenericItemNotFound);
      sum += v.WeightsArray[i];
      built.Slots.push_back(it->second);
      built.Weights.push_back(v.WeightsArray[i]);
    }
    built.Remainders[size_t(j)] = 1.0f - sum;
  }
  built.First[size_t(count)] = static_cast<uint32_t>(built.Slots.size());
  table = std::move(built);
  return table;
}

// Gathers the offset matrices first and then runs over the flat arrays. The caller must have
// refreshed the joints' offsets for this table's controller, since this method only reads them.
void TQuelmarHAnimHumanoid::SkinMesh(const TSkinTable& ATable, TVertexBuffer& ATarget, const TMatrix3D* ATransform)
{
  // An empty buffer (a static mesh draws from its GPU copy) has nothing to receive.
  if (ATarget.Length() == 0)
    return;
  // Offset matrices of this table's controller, one per joint slot; a freed joint adds nothing.
  const int controller = ATable.ControllerIndex;
  // FOffsets is a member so that its storage is reused; it grows only when joints have been linked
  // since the last call.
  FOffsets.resize(FJointSlots.size());
  for (size_t s = 0; s < FJointSlots.size(); ++s) {
    const TQuelmarHAnimJoint* joint = FJointSlots[s];
    if (joint == nullptr)
      FOffsets[s] = TMatrix3D{};
    else
      FOffsets[s] = controller >= 0 && controller < MaxSkinControllers ? joint->CurrentOffsetMatrixAt(controller)
                                                                       : TMatrix3D::Identity();
  }
  const int32_t count = ATable.Count;
  const int32_t fit = std::min(count, ATarget.Length());
  uint8_t* out = ATarget.Buffer();
  const size_t stride = size_t(ATarget.VertexSize());
  const float* pos = ATable.Positions.data();
  const uint32_t* first = ATable.First.data();
  const uint32_t* jointSlots = ATable.Slots.data();
  const float* weights = ATable.Weights.data();
  const float* remainders = ATable.Remainders.data();
  const TMatrix3D* offsets = FOffsets.data();
  for (int32_t j = 0; j < fit; ++j) {
    const float x = pos[size_t(j) * 3], y = pos[size_t(j) * 3 + 1], z = pos[size_t(j) * 3 + 2];
    float ax = 0, ay = 0, az = 0, aw = 0;
    for (uint32_t k = first[j], end = first[j + 1]; k < end; ++k) {
      const TMatrix3D& m = offsets[jointSlots[k]];
      const float w = weights[k];
      // Positions are row vectors with 1 as fourth component, which is why the translation comes
      // from m41, m42 and m43.
      ax += (x * m.m11 + y * m.m21 + z * m.m31 + m.m41) * w;
      ay += (x * m.m12 + y * m.m22 + z * m.m32 + m.m42) * w;
      az += (x * m.m13 + y * m.m23 + z * m.m33 + m.m43) * w;
      aw += (x * m.m14 + y * m.m24 + z * m.m34 + m.m44) * w;
    }
    // A vertex without influences has aw = 0 and a remainder of 1, so it skips the division and
    // keeps its bind position. With two weights of 0.5 and one joint freed, aw is 0.5 for an
    // affine matrix, and dividing by it lets the vertex follow the remaining joint fully.
    if (std::fabs(aw) > 0.0001f) {
      const float inv = 1.0f / aw;
      ax *= inv;
      ay *= inv;
      az *= inv;
    }
    const float r = remainders[j];
    float p[3] = {x * r + ax, y * r + ay, z * r + az};
    if (ATransform != nullptr) {
      const TMatrix3D& t = *ATransform;
      // Copied first, because each line below overwrites a component that the next ones still
      // need.
      const float px = p[0], py = p[1], pz = p[2];
      p[0] = px * t.m11 + py * t.m21 + pz * t.m31 + t.m41;
      p[1] = px * t.m12 + py * t.m22 + pz * t.m32 + t.m42;
      p[2] = px * t.m13 + py * t.m23 + pz * t.m33 + t.m43;
    }
    // The position is the first member of every vertex, and all of a position-only buffer's.
    std::memcpy(out + size_t(j) * stride, p, sizeof p);
  }
  if (fit < count)
    throw EArgumentOutOfRangeException("Argument out of range");
}

void TQuelmarHAnimHumanoid::AnimateSkin(const TMeshVertexBuffers* AMeshBuffers)
{
  TQuelmarAnimation* current = nullptr;
  if (TQuelmarAnimationManager* manager = Manager()) {
    current = manager->Current();
    if (current != nullptr && current->Def() != nullptr) {
      const TAnimationDef* def = current->Def();
      // A cacheable animation is skinned live until its baked frames are ready, whether it runs or
      // not. One that is not cacheable is skinned only while it runs.
      if (def->IsCacheable()) {
        if (def->BufferingState == TAnimationBufferingState::Ready)
          return;
      } else if (!current->IsRunning()) {
        return;
      }
    }
  }
  if (FMeshes.empty())
    return;
  // The offsets of all controllers are brought up to date before any mesh is skinned, as the
  // meshes below can belong to different controllers.
  if (auto* def = dynamic_cast<THumanoidDef*>(Def()))
    for (TControllerDef* controller : def->Controllers())
      PrepareSkinAnimationStep(controller);
  const TMatrix3D* transform = nullptr;
  if (current != nullptr && current->UseTransform() && !IsIdentity(current->TransformMatrix()))
    transform = &current->TransformMatrix();
  for (size_t i = 0; i < FMeshes.size(); ++i) {
    TQuelmarMesh* mesh = FMeshes[i];
    if (mesh == nullptr || !mesh->VertexJointsExist())
      continue;
    TVertexBuffer* target = &mesh->MeshData().VertexBuffer();
    // A bake passes buffers keyed by mesh definition. A mesh without an entry still writes to its
    // own buffer.
    if (AMeshBuffers != nullptr)
      if (auto it = AMeshBuffers->find(dynamic_cast<TMeshDef*>(mesh->Def())); it != AMeshBuffers->end())
        target = it->second.get();
    const TSkinTable& table = TableOf(i, *mesh->VertexJoints());
    SkinMesh(table, *target, transform);
  }
}

void TQuelmarHAnimHumanoid::Render()
{
  TQuelmarTransform::Render();
  AnimateSkin(nullptr);
}

void TQuelmarHAnimHumanoid::DebugOut() const
{
  Log::d(Format("Humanoid::%s", QualifiedName()));
  for (TQuelmarHAnimJoint* root : FSkeletons)
    root->DebugOut("    ");
}

// Removal works differently per list: roots and meshes drop out, while a joint slot is set to
// null, because FJointMap and the skin tables refer to slots by number.
void TQuelmarHAnimHumanoid::Notification(TComponent* AComponent, TOperation AOperation)
{
  TQuelmarTransform::Notification(AComponent, AOperation);
  if (AOperation != opRemove)
    return;
  std::erase(FSkeletons, AComponent);
  for (auto& joint : FJointSlots)
    if (joint == AComponent)
      joint = nullptr;
  for (size_t i = 0; i < FMeshes.size(); ++i)
    if (FMeshes[i] == AComponent) {
      FMeshes.erase(FMeshes.begin() + std::ptrdiff_t(i));
      // The table leaves with its mesh; otherwise the later meshes would be paired with their
      // neighbours' tables.
      FTables.erase(FTables.begin() + std::ptrdiff_t(i));
      // Looks at the same position again, which now holds the next mesh. At position 0 the
      // unsigned index wraps round and the loop's increment brings it back to 0.
      --i;
    }
}

void RegisterQuelmarHAnimHumanoidClass()
{
  // StaticClass returns the same static object on every call, so unregistering hands over exactly
  // what was registered here.
  RegisterClass(TQuelmarHAnimHumanoid::StaticClass());
}

void UnregisterQuelmarHAnimHumanoidClass()
{
  UnRegisterClass(TQuelmarHAnimHumanoid::StaticClass());
}
