#pragma once
// One joint of a skeleton (TQuelmarHAnimJoint): a transform node that the key animations move and
// that keeps, per skin controller (at most 16, by the controller's Index), the three matrices CPU
// skinning needs: the local bind transform (the joint definition's transform), the inverse bind
// transform (from the skin's inverse bind matrix, or from the bind transforms down the tree) and the
// current offset matrix (inverse bind x the joint's current transform relative to its humanoid x
// the inverse of the skinned mesh's transform), which a vertex is multiplied by.
//
// Matrices act on row vectors (point x matrix), so A x B applies A first. A joint tree is built
// from the joint definitions of a humanoid; every joint is a component owned by its parent joint
// (the roots by the humanoid), and Joints lists the children without owning them.
#include <array>
#include <string>
#include <vector>

#include "lib/scene/Quelmar.Transform.h"
#include "platform/Types3D.h"

class TControllerDef;
class TJointDef;
class TMeshDef;
class TVertexJointsList;
class TContext3D;
class TQuelmarHAnimHumanoid;
struct TDuplicationFields;

constexpr int MaxSkinControllers = 16;
using TQuelmarHAnimJointLocalTransform = std::array<TMatrix3D, MaxSkinControllers>;

class TQuelmarHAnimJoint : public TQuelmarTransform {
public:
  explicit TQuelmarHAnimJoint(TComponent* AOwner);
  ~TQuelmarHAnimJoint() override;
  static const TMetaClass& StaticClass();
  // The fields a deep copy takes over (see Quelmar.Utils.Duplication.h).
  static const TDuplicationFields& DuplicationFields();

  // Set once the joint was built from a joint definition.
  bool Skinned() const { return FSkinned; }
  bool ShowJoint() const { return FShowJoint; }
  // Here and down the whole subtree.
  void SetShowJoint(bool AValue);
  TAlphaColor JointRenderColor() const { return FJointRenderColor; }
  void SetJointRenderColor(TAlphaColor AValue);
  const TPoint3D& JointRenderSize() const { return FJointRenderSize; }
  void SetJointRenderSize(const TPoint3D& AValue) { FJointRenderSize = AValue; }
  // The child joints in the order added (not owned).
  const std::vector<TQuelmarHAnimJoint*>& Joints() const { return FJoints; }

  // The humanoid above, reached through joints only; none when the chain meets anything else.
  TQuelmarHAnimHumanoid* Humanoid() const;
  bool IsSkeletonRoot() const;

  // The matrices at the controller's Index; the identity outside 0..15.
  TMatrix3D GetLocalBindTransform(const TControllerDef* AIndex) const;
  TMatrix3D GetInverseBindTransform(const TControllerDef* AIndex) const;
  TMatrix3D GetCurrentOffsetMatrix(const TControllerDef* AIndex) const;
  const TMatrix3D& CurrentOffsetMatrixAt(int AIndex) const { return FCurrentOffsetMatrix[size_t(AIndex)]; }
  // Outside 0..15 raises "invalid controller index to set LocalBindTransform in HAnim joint - max.
  // 16 controllers allowed".
  virtual void SetLocalBindTransformMatrix(const TControllerDef* ACtrl, const TMatrix3D& AMatrix);

  // Appends AJoint unless listed. ClearJoints forgets the list (the joints stay).
  void AddJoint(TQuelmarHAnimJoint* AJoint);
  void ClearJoints() { FJoints.clear(); }
  // Depth first, children in order, each before its descendants: the first whose definition is
  // ADef (the joint itself is not tested).
  TQuelmarHAnimJoint* FindJoint(const TJointDef* ADef) const;
  // The joint's current transform relative to its humanoid (which it must have).
  TMatrix3D GetSkeletonTransformMatrix() const;

  // Builds the joint and its subtree from ADef ("failed to load joint instance - definition
  // missing" for none): children are owned, listed and linked with the humanoid; the local bind
  // transform of every controller of the humanoid definition becomes ADef's transform.
  virtual void LoadFromDefinition(TJointDef* ADef);
  void LoadFromDefinition(TCustomDef* ADef) override;
  // The inverse bind transforms of ACtrl down the tree (see the source).
  void CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl, const TMatrix3D& AParentBindTransform);
  // The current offset matrices of ACtrl down the tree.
  void PrepareSkinAnimationStep(const TControllerDef* ACtrl);
  // The same with the inverse of the skinned mesh's transform already computed (once per pass).
  void PrepareSkinAnimationStep(const TControllerDef* ACtrl, const TMatrix3D& AInverseMeshTransform);
  void PrepareSkinAnimation();
  // Adds this joint's weights of ACtrl's skin to the vertex records, then the children's (see the
  // source).
  void ApplyJointInfoToHumanoid(const TControllerDef* ACtrl, TVertexJointsList* AVertices, TMeshDef* AMeshDef);
  void DebugOut(const std::string& ATab) const;

  void Render() override;
  virtual void RenderJoint(TContext3D* AContext);
  // A child joint that goes leaves Joints.
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  TJointDef* JointDef() const;
  static void CheckIndex(int AIndex, const char* AWhat);

  TQuelmarHAnimJointLocalTransform FLocalBindTransform;
  TQuelmarHAnimJointLocalTransform FInverseBindTransform;
  TQuelmarHAnimJointLocalTransform FCurrentOffsetMatrix;
  bool FSkinned = false;
  bool FShowJoint = false;
  TAlphaColor FJointRenderColor = 0xFFFF0000;
  TPoint3D FJointRenderSize{0.25f, 0.25f, 0.25f};
  std::vector<TQuelmarHAnimJoint*> FJoints;
};

void RegisterQuelmarHAnimJointClass();
void UnregisterQuelmarHAnimJointClass();
