/*
 * Keeps, for each skin controller, the matrices that carry a vertex from its bind position to a
 * joint's current pose, and passes the work down the joint tree. Loading creates the child joints
 * and stores the local bind matrices; from these, or from the skin's own data, the inverse bind
 * matrices are computed once. Every skinning pass then combines them with the joint's present
 * position into the offset matrix that the humanoid reads. The matrix arrays are indexed by the
 * controller's index: reading outside the range gives identity, writing throws. A joint must hang
 * below a humanoid before a pass can run.
 */
#include "lib/animation/Quelmar.HAnim.Joint.h"

#include <algorithm>

#include "lib/animation/Quelmar.HAnim.Humanoid.h"
#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/formats/obm/Quelmar.DefTypes.Skeleton.h"
#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"
#include "platform/ClassRegistry.h"
#include "platform/Context3D.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

// Starting from identity means that a controller whose matrices were never set moves nothing.
TQuelmarHAnimJointLocalTransform IdentityTransforms()
{
  TQuelmarHAnimJointLocalTransform result;
  result.fill(TMatrix3D::Identity());
  return result;
}

// No controller becomes -1, which InRange rejects, so callers need no null test of their own
// before they use the index.
int IndexOf(const TControllerDef* ACtrl)
{
  return ACtrl != nullptr ? ACtrl->Index() : -1;
}

bool InRange(int AIndex)
{
  return AIndex >= 0 && AIndex < MaxSkinControllers;
}

} // namespace

TQuelmarHAnimJoint::TQuelmarHAnimJoint(TComponent* AOwner)
    : TQuelmarTransform(AOwner), FLocalBindTransform(IdentityTransforms()),
      FInverseBindTransform(IdentityTransforms()), FCurrentOffsetMatrix(IdentityTransforms())
{
  SetFrustumCullingCheck(false);
}

TQuelmarHAnimJoint::~TQuelmarHAnimJoint() = default;

const TDuplicationFields& TQuelmarHAnimJoint::DuplicationFields()
{
  // The matrices of every controller are values; the child list names the copies of the
  // children (owned by the joint, so copied with it).
  static const TDuplicationFields fields{
      {
          QV_DUP_VALUE(TQuelmarHAnimJoint, "FLocalBindTransform", C.FLocalBindTransform = S.FLocalBindTransform),
          QV_DUP_VALUE(TQuelmarHAnimJoint, "FInverseBindTransform", C.FInverseBindTransform = S.FInverseBindTransform),
          QV_DUP_VALUE(TQuelmarHAnimJoint, "FCurrentOffsetMatrix", C.FCurrentOffsetMatrix = S.FCurrentOffsetMatrix),
          QV_DUP_VALUE(TQuelmarHAnimJoint, "FSkinned", C.FSkinned = S.FSkinned),
          QV_DUP_VALUE(TQuelmarHAnimJoint, "FShowJoint", C.FShowJoint = S.FShowJoint),
          QV_DUP_VALUE(TQuelmarHAnimJoint, "FJointRenderColor", C.FJointRenderColor = S.FJointRenderColor),
          QV_DUP_VALUE(TQuelmarHAnimJoint, "FJointRenderSize", C.FJointRenderSize = S.FJointRenderSize),
      },
      nullptr,
      [](TObject* AClone, TObject* ASource, TDuplicationContext& ADuplicator) {
        auto& clone = *static_cast<TQuelmarHAnimJoint*>(AClone);
        // AddJoint ignores a child that is already listed, so a copy that is in the list by now is
        // not entered twice.
        for (TQuelmarHAnimJoint* child : static_cast<TQuelmarHAnimJoint*>(ASource)->FJoints)
          if (auto* copy = ADuplicator.TreeCopyOf(child))
            clone.AddJoint(copy);
      }};
  return fields;
}

const TMetaClass& TQuelmarHAnimJoint::StaticClass()
{
  static const TMetaClass meta("Quelmar.HAnim.Joint.TQuelmarHAnimJoint", &TQuelmarTransform::StaticClass(),
                               TClassOf<TQuelmarHAnimJoint>());
  return meta;
}

// Goes down through FJoints, so setting a root sets its whole tree. The same holds for the colour
// below.
void TQuelmarHAnimJoint::SetShowJoint(bool AValue)
{
  FShowJoint = AValue;
  for (TQuelmarHAnimJoint* joint : FJoints)
    joint->SetShowJoint(AValue);
}

void TQuelmarHAnimJoint::SetJointRenderColor(TAlphaColor AValue)
{
  FJointRenderColor = AValue;
  for (TQuelmarHAnimJoint* joint : FJoints)
    joint->SetJointRenderColor(AValue);
}

// Climbs over any number of parent joints and tests the first parent that is not one. The result
// is null for a joint that has no parent yet, so it depends on SetParent having been called along
// the whole chain.
TQuelmarHAnimHumanoid* TQuelmarHAnimJoint::Humanoid() const
{
  TFmxObject* parent = Parent();
  while (auto* joint = dynamic_cast<TQuelmarHAnimJoint*>(parent))
    parent = joint->Parent();
  return dynamic_cast<TQuelmarHAnimHumanoid*>(parent);
}

// Decided by the humanoid's root list and not by the parent, so a joint still being loaded is not
// a root until the humanoid has listed it.
bool TQuelmarHAnimJoint::IsSkeletonRoot() const
{
  TQuelmarHAnimHumanoid* humanoid = Humanoid();
  if (humanoid == nullptr)
    return false;
  const auto& roots = humanoid->Skeletons();
  return std::find(roots.begin(), roots.end(), this) != roots.end();
}

// This getter and the two after it return identity for a null controller or an index out of range,
// where the setters throw.
TMatrix3D TQuelmarHAnimJoint::GetLocalBindTransform(const TControllerDef* AIndex) const
{
  const int index = IndexOf(AIndex);
  return InRange(index) ? FLocalBindTransform[size_t(index)] : TMatrix3D::Identity();
}

TMatrix3D TQuelmarHAnimJoint::GetInverseBindTransform(const TControllerDef* AIndex) const
{
  const int index = IndexOf(AIndex);
  return InRange(index) ? FInverseBindTransform[size_t(index)] : TMatrix3D::Identity();
}

// Holds the state of the last PrepareSkinAnimationStep for this controller; moving the joint does
// not change it by itself.
TMatrix3D TQuelmarHAnimJoint::GetCurrentOffsetMatrix(const TControllerDef* AIndex) const
{
  const int index = IndexOf(AIndex);
  return InRange(index) ? FCurrentOffsetMatrix[size_t(index)] : TMatrix3D::Identity();
}

// Guards the writes into the fixed-size arrays. AWhat names the matrix in the message, so that the
// failing step can be told from it.
void TQuelmarHAnimJoint::CheckIndex(int AIndex, const char* AWhat)
{
  if (!InRange(AIndex))
    throw Exception(Format("invalid controller index to set %s in HAnim joint - max. 16 controllers allowed", AWhat));
}

void TQuelmarHAnimJoint::SetLocalBindTransformMatrix(const TControllerDef* ACtrl, const TMatrix3D& AMatrix)
{
  const int index = IndexOf(ACtrl);
  CheckIndex(index, "LocalBindTransform");
  FLocalBindTransform[size_t(index)] = AMatrix;
}

// Only lists the joint for the walks through the tree; parent and owner are set by whoever creates
// it. Null and repeated joints are ignored, since a joint listed twice would add its weights
// twice.
void TQuelmarHAnimJoint::AddJoint(TQuelmarHAnimJoint* AJoint)
{
  if (AJoint != nullptr && std::find(FJoints.begin(), FJoints.end(), AJoint) == FJoints.end())
    FJoints.push_back(AJoint);
}

// Searches depth first below this joint and does not test the joint itself.
TQuelmarHAnimJoint* TQuelmarHAnimJoint::FindJoint(const TJointDef* ADef) const
{
  for (TQuelmarHAnimJoint* joint : FJoints) {
    if (joint->Def() == ADef)
      return joint;
    if (TQuelmarHAnimJoint* found = joint->FindJoint(ADef))
      return found;
  }
  return nullptr;
}

TMatrix3D TQuelmarHAnimJoint::GetSkeletonTransformMatrix() const
{
  TQuelmarHAnimHumanoid* humanoid = Humanoid();
  if (humanoid == nullptr)
    throw Exception("HAnim joint without humanoid");
  // Gives the joint's pose in the humanoid's space, so moving the whole character does not bend
  // its skin. Without rotation, a joint at x = 12 under a humanoid at x = 10 gives x = 2.
  return AbsoluteMatrix() * humanoid->InvertAbsoluteMatrix();
}

TJointDef* TQuelmarHAnimJoint::JointDef() const
{
  return dynamic_cast<TJointDef*>(Def());
}

void TQuelmarHAnimJoint::LoadFromDefinition(TCustomDef* ADef)
{
  auto* joint = dynamic_cast<TJointDef*>(ADef);
  // A null definition passes this test on purpose of the order of checks: the overload below
  // reports it with its own message.
  if (ADef != nullptr && joint == nullptr)
    throw EInvalidCast("Invalid class typecast");
  LoadFromDefinition(joint);
}

// Builds the subtree from the top down, each child loading its own children before it is listed
// and linked. Unlike the humanoid, a joint does not accept a missing definition.
void TQuelmarHAnimJoint::LoadFromDefinition(TJointDef* ADef)
{
  if (ADef == nullptr)
    throw Exception("failed to load joint instance - definition missing");
  TQuelmarTransform::LoadFromDefinition(ADef);
  if (QualifiedName().empty())
    SetQualifiedName(ADef->Id.str());
  SetName(ToValidIdentifier(ADef->Id.str()));
  // PrepareSkinAnimationStep goes on to the children only when this is set.
  FSkinned = true;
  if (const TJointDef::TJointDictionary* children = ADef->Joints()) {
    TQuelmarHAnimHumanoid* humanoid = Humanoid();
    for (const auto& [id, childDef] : *children) {
      auto* child = TComponent::Create<TQuelmarHAnimJoint>(this);
      // Must come before the child loads, because the child finds the humanoid through its parents
      // and needs it to link its own children.
      child->SetParent(this);
      child->LoadFromDefinition(childDef.get());
      AddJoint(child);
      if (humanoid != nullptr)
        humanoid->LinkJoint(childDef.get(), child);
    }
  }
  // Every controller starts from the same local bind matrix, the definition's transform. A
  // controller index outside the array's range makes the load throw here.
  if (THumanoidDef* humanoidDef = ADef->Humanoid())
    for (TControllerDef* controller : humanoidDef->Controllers())
      SetLocalBindTransformMatrix(controller, ADef->Transform);
}

// Works from the root down, because a joint's bind matrix is its local one times its parent's.
// With translations only, a root at x = 2 and a child at x = 3 relative to it give the child a
// bind position of 5 and an inverse of -5.
void TQuelmarHAnimJoint::CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl,
                                                             const TMatrix3D& AParentBindTransform)
{
  if (ACtrl == nullptr)
    return;
  const int index = IndexOf(ACtrl);
  TJointDef* def = JointDef();
  TJointRefDef* ref = def != nullptr ? ACtrl->GetJointRef(def) : nullptr;
  const TSkinDef* skin = ACtrl->Skin();
  TMatrix3D bind;
  // A skin's own inverse bind matrix holds only when no bind shape matrix has to be folded in;
  // otherwise the bind transforms down the tree give it.
  if (ref != nullptr && ref->IsInvBindMatrixAvailable() &&
      ((skin != nullptr && skin->BindShapeMatrixIsIdentity()) || Humanoid() == nullptr)) {
    CheckIndex(index, "InverseBindTransform");
    FInverseBindTransform[size_t(index)] = ref->InvBindMatrix();
    // Inverted back into a bind matrix, so that children without a matrix of their own continue
    // from the pose the skin states for this joint.
    bind = ref->InvBindMatrix().Inverse();
  } else {
    bind = GetLocalBindTransform(ACtrl) * AParentBindTransform;
    CheckIndex(index, "InverseBindTransform");
    FInverseBindTransform[size_t(index)] = bind.Inverse();
  }
  // Walks the owned components instead of FJoints; loading creates each child with this joint as
  // owner, so the children are found here as well.
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* joint = dynamic_cast<TQuelmarHAnimJoint*>(Components(i)))
      joint->CalculateInverseBindTransformMatrix(ACtrl, bind);
}

// For a caller that has only the controller. The humanoid calls the other overload directly, which
// saves inverting the mesh's transform again for every root.
void TQuelmarHAnimJoint::PrepareSkinAnimationStep(const TControllerDef* ACtrl)
{
  if (ACtrl == nullptr)
    return;
  const TMeshDef* mesh = ACtrl->Skin() != nullptr ? ACtrl->Skin()->Mesh() : nullptr;
  PrepareSkinAnimationStep(ACtrl, mesh != nullptr ? mesh->Transform.Inverse() : TMatrix3D::Identity());
}

// The product reads from left to right: out of the bind pose into the joint's space, on to the
// joint's current pose, then into the mesh's space. With a mesh transform of identity, an inverse
// bind of x = -5 and the joint now at x = 7, a vertex at x = 6 goes to 1 and then to 8.
void TQuelmarHAnimJoint::PrepareSkinAnimationStep(const TControllerDef* ACtrl, const TMatrix3D& AInverseMeshTransform)
{
  const int index = IndexOf(ACtrl);
  // Throws when the joint is not below a humanoid, before any matrix has been changed.
  const TMatrix3D skeleton = GetSkeletonTransformMatrix();
  const TMatrix3D inverseBind = InRange(index) ? FInverseBindTransform[size_t(index)] : TMatrix3D::Identity();
  CheckIndex(index, "CurrentOffsetMatrix");
  FCurrentOffsetMatrix[size_t(index)] = inverseBind * skeleton * AInverseMeshTransform;
  if (FSkinned)
    for (TQuelmarHAnimJoint* joint : FJoints)
      joint->PrepareSkinAnimationStep(ACtrl, AInverseMeshTransform);
}

void TQuelmarHAnimJoint::PrepareSkinAnimation()
{
  for (TQuelmarHAnimJoint* joint : FJoints)
    joint->PrepareSkinAnimation();
}

// Adds this joint's weights to the vertices it influences, then does the same for its children. A
// joint the controller does not refer to adds nothing itself, but its children are still visited.
void TQuelmarHAnimJoint::ApplyJointInfoToHumanoid(const TControllerDef* ACtrl, TVertexJointsList* AVertices,
                                                  TMeshDef* AMeshDef)
{
  if (ACtrl == nullptr || AVertices == nullptr)
    return;
  TJointDef* def = JointDef();
  if (TJointRefDef* ref = def != nullptr ? ACtrl->GetJointRef(def) : nullptr) {
    // The caller's definition goes first, as a sub-mesh has its own index map; without one the
    // mesh of the joint reference is used.
    TMeshDef* mesh = AMeshDef != nullptr ? AMeshDef : ref->Mesh();
    if (mesh == nullptr) {
      Log::d(Format("TQuelmarHAnimJoint.ApplyJointInfoToHumanoid - mesh not set for reference-joint %s", def->Id.str()));
      return;
    }
    // The map leads from an index in the skin data to the vertices made from it. An empty map is
    // treated like none, and the indices are then used as vertex numbers directly.
    const TVertexIndexMap* map = mesh->VertexIndexMap();
    if (map != nullptr && map->Count() == 0)
      map = nullptr;
    const int32_t count = AVertices->Count();
    // Indices and weights belong together by position. If one list is longer, its surplus has no
    // partner and is ignored.
    const size_t pairs = std::min(ref->Indices.size(), ref->Weights.size());
    for (size_t i = 0; i < pairs; ++i) {
      const int32_t index = ref->Indices[i];
      const float weight = ref->Weights[i];
      if (map == nullptr) {
        // Without a map a bad index is an error; with one, negative indices and vertices beyond
        // the list are skipped silently.
        if (index < 0 || index >= count)
          throw Exception(Format("invalid index on TVertexJointsList (%d / %d", index, count));
        AVertices->GetItemPtr(index)->Add(ref->Joint(), weight);
      } else if (index >= 0) {
        // One index can stand for several vertices: if index 4 maps to vertices 7 and 12, both
        // receive the full weight.
        for (uint32_t vertex : map->Values(static_cast<uint32_t>(index)))
          if (vertex < static_cast<uint32_t>(count))
            AVertices->GetItemPtr(static_cast<int32_t>(vertex))->Add(ref->Joint(), weight);
      }
    }
  }
  for (TQuelmarHAnimJoint* joint : FJoints) {
    if (joint == nullptr)
      throw Exception("failed to ApplyJointInfoToHumanoid - joint is empty");
    joint->ApplyJointInfoToHumanoid(ACtrl, AVertices, AMeshDef);
  }
}

void TQuelmarHAnimJoint::DebugOut(const std::string& ATab) const
{
  TJointDef* def = JointDef();
  if (def != nullptr)
    if (THumanoidDef* humanoid = def->Humanoid())
      for (size_t c = 0; c < humanoid->Controllers().size(); ++c) {
        const TMatrix3D& m = def->Transform;
        const float values[16] = {m.m11, m.m12, m.m13, m.m14, m.m21, m.m22, m.m23, m.m24,
                                  m.m31, m.m32, m.m33, m.m34, m.m41, m.m42, m.m43, m.m44};
        std::string numbers;
        for (float v : values) {
          if (!numbers.empty())
            numbers += ' ';
          numbers += FormatFloat("0.0000000", v);
        }
        Log::d(ATab + QualifiedName() + "\n\r" + "Current=[" + numbers + "]");
      }
  // Each level adds four spaces, so the indentation in the log shows the shape of the tree.
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* joint = dynamic_cast<TQuelmarHAnimJoint*>(Components(i)))
      joint->DebugOut(ATab + "    ");
}

void TQuelmarHAnimJoint::Render()
{
  // A temporary context takes precedence over the regular one while it is set. RenderJoint draws
  // nothing if both are null.
  RenderJoint(TempContext() != nullptr ? TempContext() : Context());
  TQuelmarTransform::Render();
}

void TQuelmarHAnimJoint::RenderJoint(TContext3D* AContext)
{
  if (!FShowJoint || AContext == nullptr)
    return;
  const TMatrix3D saved = AContext->CurrentMatrix();
  try {
    // The positions drawn are absolute already, so the joint's own matrix would be applied a
    // second time if it stayed in force.
    AContext->SetMatrix(TMatrix3D::Identity());
    const TPoint3D position = AbsolutePosition();
    AContext->DrawCube(position, FJointRenderSize, 1.0f, FJointRenderColor);
    // A line to the parent joint, but none to (or from) a root: the root's definition has no parent,
    // and its children's parent definition has none above it.
    TJointDef* def = JointDef();
    TJointDef* parentDef = def != nullptr ? def->Parent() : nullptr;
    if (parentDef != nullptr && parentDef->Parent() != nullptr)
      if (TQuelmarHAnimHumanoid* humanoid = Humanoid())
        if (TQuelmarHAnimJoint* parentJoint = humanoid->FindJoint(parentDef))
          AContext->DrawLine(position, parentJoint->AbsolutePosition(), 1.0f, 0xFFFFFFFF);
  } catch (...) {
    // The caller's matrix has to come back on both ways out, or whatever is drawn next would use
    // the identity set above.
    AContext->SetMatrix(saved);
    throw;
  }
  AContext->SetMatrix(saved);
}

void TQuelmarHAnimJoint::Notification(TComponent* AComponent, TOperation AOperation)
{
  TQuelmarTransform::Notification(AComponent, AOperation);
  // The walks through FJoints call the children without a check, so a freed child must leave the
  // list at once.
  if (AOperation == opRemove)
    std::erase(FJoints, AComponent);
}

void RegisterQuelmarHAnimJointClass()
{
  RegisterClass(TQuelmarHAnimJoint::StaticClass());
}

void UnregisterQuelmarHAnimJointClass()
{
  UnRegisterClass(TQuelmarHAnimJoint::StaticClass());
}
