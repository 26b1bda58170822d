#pragma once
// Skeletons of an FBX file as the reader finds them: a tree of joints (TFBXJoint) per root Null or
// LimbNode model, each joint holding the Skin and Cluster deformers connected to it, and the
// skeleton record (TFBXSkeleton) that ties a tree to the humanoid made from it. The records live in
// the reader's cache; the humanoids, joints, controllers and skins they lead to belong to the model
// definition.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Skeleton.h"
#include "platform/Types3D.h"

class TFBXNode;

struct TFBXJoint {
  TFBXNode* Node = nullptr;
  std::vector<TFBXNode*> Deformers; // the Skin and Cluster nodes connected to the joint's model
  std::string Name;                 // the model's name with its class, as stored
  TFBXJoint* Parent = nullptr;
  std::vector<std::unique_ptr<TFBXJoint>> Joints; // the children in the order found
  TJointDef* Def = nullptr;                       // the joint definition made for it

  TFBXJoint(TFBXNode* ALimbNode, TFBXNode* ADeformerNode);
  // Appends unless the joint is a direct child already; returns the child held.
  TFBXJoint* AddJoint(std::unique_ptr<TFBXJoint> AJoint);
  bool JointExists(const TFBXJoint* AJoint) const;
  // The joint of that model in this subtree, depth first (this joint first).
  TFBXJoint* FindJoint(const TFBXNode* ANode);
  // Appends a deformer (none is ignored).
  void AddDeformer(TFBXNode* ADeformer);
  // Whether this joint itself holds the deformer.
  bool HoldsDeformer(const TFBXNode* ADeformer) const;
  // Whether this joint or a descendant holds it.
  bool DeformerExists(const TFBXNode* ADeformer) const { return DeepFindDeformer(ADeformer) != nullptr; }
  // The first joint of this subtree (this one, then the children depth first) holding the deformer.
  const TFBXJoint* DeepFindDeformer(const TFBXNode* ADeformer) const;
  // Orders the direct children by their models' ids, ascending.
  void Sort();
  // Logs the tree, each level indented four spaces further.
  void Print(const std::string& ATab) const;
};
using PFBXJoint = TFBXJoint*;

struct TFBXSkeleton {
  int32_t Index = 0; // its position in the cache's list
  THumanoidDef* Humanoid = nullptr;
  std::unique_ptr<TFBXJoint> Root;
  TMatrix3D Transform = TMatrix3D::Identity(); // the root's transform
  // The models already in the tree: a model connected under two parents, or under itself, is
  // taken once.
  std::unordered_set<const TFBXNode*> Members;

  explicit TFBXSkeleton(int32_t AIndex) : Index(AIndex) {}
  TFBXJoint* FindJoint(const TFBXNode* ANode) const { return Root ? Root->FindJoint(ANode) : nullptr; }
  bool IsCached(const TFBXNode* ANode) const { return Members.contains(ANode); }
  void Sort()
  {
    if (Root)
      Root->Sort();
  }
  void Print() const
  {
    if (Root)
      Root->Print("");
  }
  // "Armature_<Index>", the humanoid's id.
  std::string ArmatureName() const;
};
using PFBXSkeleton = TFBXSkeleton*;

// A joint's link into an FBX skin, with the cluster's three matrices as the file stores them (each
// the identity until read): "Transform" (from the mesh's space at binding into the joint's, the
// inverse bind matrix), "TransformLink" (the joint's world transform at binding) and
// "TransformAssociateModel". It is stored as a plain joint reference.
class TFBXJointRefDef : public TJointRefDef {
public:
  TFBXJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)
      : TJointRefDef(AJoint, AController, AIsStandalone)
  {
  }
  // Makes the skin's bind pose at this reference's position its inverse bind matrix.
  void LinkSubJoints(TControllerDef* ACtrl);

  TMatrix3D FBXTransform = TMatrix3D::Identity();
  TMatrix3D FBXTransformLink = TMatrix3D::Identity();
  TMatrix3D FBXTransformAssociateModel = TMatrix3D::Identity();
};
