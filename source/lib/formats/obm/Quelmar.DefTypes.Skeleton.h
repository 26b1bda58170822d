#pragma once
// Skeletal animation of a model definition: humanoids (a tree of joints under a root joint), the
// skin controllers that deform meshes with them, the skins with their linked joints, bind poses and
// per-joint weights, and the per-vertex view of those weights that CPU skinning reads.
//
// Ownership: a humanoid owns its root joint, a joint its children, a controller its skin, a skin its
// linked joint references and the skeleton references it made itself. Every other link (owner,
// parent, joint, controller, mesh) is a plain reference.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Transform.h"
#include "platform/Generics.h"

class TBitmap;
class TMeshDef;
class TModelDef;
class THumanoidDef;
class TJointDef;
class TSkinDef;
class TControllerDef;
class TVertexJointsList;

// ---- joints and humanoids -----------------------------------------------------------------------

// One joint of a humanoid's tree; its Transform is relative to its parent.
class TJointDef : public TTransformDef {
public:
  using TJointDictionary = TOrderedDictionary<std::string, std::unique_ptr<TJointDef>>;

  // With a humanoid the joint takes the next number of that humanoid (the first joint gets 1).
  explicit TJointDef(THumanoidDef* AHumanoid = nullptr);
  ~TJointDef() override;

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TJointDef"; }
  int64_t GetSize() const override;
  // Appends "Parent" (its Id, or null) and "Joints" (the children, when the joint has any list).
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // Reads the transform members and the children in "Joints", made for the same humanoid (the
  // nesting gives the parents; "Parent" is not read). The inherited FromJSON reads the transform
  // members only.
  void ReadJointTree(TModelDef* AModel, const TJSONValue& AValue);

  THumanoidDef* Humanoid() const;
  void SetHumanoid(THumanoidDef* AHumanoid);
  // The humanoid's model, none without a humanoid.
  TModelDef* Model() const;
  TJointDef* Parent() const { return FParent; }
  void SetParent(TJointDef* AParent) { FParent = AParent; }
  // The children by id, in the order they were added; none until the first.
  const TJointDictionary* Joints() const { return FJoints.get(); }
  int32_t HumanoidIndex() const { return FHumanoidIndex; }

  // Adds the child under its Id and makes this joint its parent; a child whose Id is taken is
  // refused (and freed). Returns the child, or none when refused.
  TJointDef* AddJoint(std::unique_ptr<TJointDef> AJoint);
  // Depth first over the children in order: the first descendant of that Id (the joint itself is
  // not compared).
  TJointDef* FindJointById(std::string_view AId) const;
  // The number of descendants.
  int32_t JointsCount() const;
  // The parent's global transformation times the joint's own.
  TMatrix3D EvaluateGlobalTransformation() const;

private:
  friend class THumanoidDef;
  TJointDef* FParent = nullptr;
  std::unique_ptr<TJointDictionary> FJoints;
  int32_t FHumanoidIndex = 0;
};

// One skeleton.
class THumanoidDef : public TTransformDef {
public:
  // Owned by the model (hand it to TModelDef::AddHumanoid); its Id is "default".
  explicit THumanoidDef(TModelDef* AModel = nullptr);
  ~THumanoidDef() override;

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.THumanoidDef"; }
  // Appends "Root" (the root joint's object, or null) and "Controllers" (their ids).
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // The transform members and the joint tree under "Root".
  void FromJSON(TModelDef* AModel, const TJSONValue& AValue) override;
  // The controllers named in "Controllers", found by id (an unknown id raises the model's
  // "controller with id \"%s\" not found"); true.
  bool LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AValue) override;

  TModelDef* Model() const;
  void SetModel(TModelDef* AModel);
  TJointDef* Root() const { return FRoot.get(); }
  // The root joint (the old tree is freed).
  TJointDef* SetRoot(std::unique_ptr<TJointDef> ARoot);
  // The skin controllers this skeleton drives, each once.
  const std::vector<TControllerDef*>& Controllers() const { return FControllers; }
  void AddController(TControllerDef* AController);
  TControllerDef* FindControllerByMesh(const TMeshDef* AMesh) const;
  // The root when its Id matches, else the first match depth first through the tree (a table over
  // the tree answers, rebuilt after the tree or an Id in it changed).
  TJointDef* FindJointById(std::string_view AId) const;
  // Marks the lookup table stale (the tree changed).
  void JointTreeChanged() { FJointIndex.Invalidate(); }

private:
  friend class TJointDef;
  std::unique_ptr<TJointDef> FRoot;
  std::vector<TControllerDef*> FControllers;
  std::unordered_set<const TControllerDef*> FControllerSet;
  int32_t FJointsCount = 0;
  mutable TDefIdIndex FJointIndex;
};

// ---- skins ----------------------------------------------------------------------------------------

// The link of one joint into one skin: the vertices it moves with their weights, optional limits and
// the inverse bind matrix.
class TJointRefDef : public TCustomDef {
public:
  // The reference takes the joint's Id. A standalone reference is one a skin makes for a skeleton
  // root and frees itself.
  TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone);

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TJointRefDef"; }
  int64_t GetSize() const override;
  // Appends "Joint", "Controller" (their ids), "Weights", "Indices", "LowerLimit", "UpperLimit",
  // "InvBindMatrix" and "InvBindMatAvail".
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // Reads the arrays present, the inverse bind matrix and its availability ("Joint" and
  // "Controller" are the skin reader's).
  void FromJSON(TModelDef* AModel, const TJSONValue& AValue) override;

  int32_t LinkIndex() const { return FLinkIndex; }
  bool IsStandalone() const { return FIsStandalone; }
  TJointDef* Joint() const { return FJoint; }
  TControllerDef* Controller() const { return FController; }
  // The controller's mesh.
  TMeshDef* Mesh() const;
  const TMatrix3D& InvBindMatrix() const { return FInvBindMatrix; }
  // Stores the matrix and marks it available.
  void SetInvBindMatrix(const TMatrix3D& AValue)
  {
    FInvBindMatrix = AValue;
    FInvBindMatAvail = true;
  }
  bool IsInvBindMatrixAvailable() const { return FInvBindMatAvail; }

  // With a skin: the skin's bind pose at this reference's position (found by this reference's Id)
  // becomes the inverse bind matrix. Not linked, or no bind pose at that position: a debug-log
  // line, the identity and not available. Without a skin: the identity and not available.
  virtual void ApplyBindPose(TSkinDef* ASkin);
  // True when one of the skin's skeleton references has this joint; no skin raises "humanoid
  // parameter expected - parameter is empty".
  bool IsSkeletonRoot(const TSkinDef* ASkin) const;
  TMatrix3D EvaluateGlobalTransformation() const;
  // ALength zeros each, no limits.
  void ClearWeightsAndIndices(int32_t ALength);
  // Both arrays to ALength, keeping what they hold.
  void AdjustLengthOfWeightsAndIndices(int32_t ALength);

  // Pairs at equal positions: a vertex index and the weight of this joint on it.
  std::vector<float> Weights;
  std::vector<int32_t> Indices;
  std::vector<float> LowerLimit;
  std::vector<float> UpperLimit;

private:
  friend class TSkinDef;
  int32_t FLinkIndex = -1;
  bool FIsStandalone;
  TJointDef* FJoint;
  TControllerDef* FController;
  TMatrix3D FInvBindMatrix = TMatrix3D::Identity();
  bool FInvBindMatAvail = false;
};

// Makes a joint reference of some class (the format readers use subclasses of their own).
using TJointRefDefClass = std::unique_ptr<TJointRefDef> (*)(TJointDef* AJoint, TControllerDef* AController,
                                                            bool AIsStandalone);

template <class T>
TJointRefDefClass JointRefDefClassOf()
{
  return [](TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone) -> std::unique_ptr<TJointRefDef> {
    return std::make_unique<T>(AJoint, AController, AIsStandalone);
  };
}

// The skin of one controller: the joints that influence the mesh, the skeleton roots, the bind
// shape matrix and one bind pose per linked joint.
class TSkinDef : public TTransformDef {
public:
  explicit TSkinDef(TControllerDef* AController = nullptr);
  ~TSkinDef() override;

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TSkinDef"; }
  int64_t GetSize() const override;
  // Appends "Controller" (its Id), "LinkedJoints", "Skeletons" (ids), "BindShapeMatrix" and
  // "BindPoses" (one matrix text each).
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // Links the joints named in "LinkedJoints" (found in the model), makes skeleton references for
  // "Skeleton" and then "Skeletons", and reads the matrices. Any failure is raised again as "failed
  // to load skin definition <Id> - <message>".
  void FromJSON(TModelDef* AModel, const TJSONValue& AValue) override;

  TControllerDef* Controller() const;
  void SetController(TControllerDef* AController);
  // The controller's mesh (none without controller).
  TMeshDef* Mesh() const;
  void SetMesh(TMeshDef* AMesh);
  const TDefList<TJointRefDef>& LinkedJoints() const { return FLinkedJoints; }
  const std::vector<TJointRefDef*>& Skeletons() const { return FSkeletons; }
  // Appends a skeleton reference the skin then owns (it becomes standalone).
  TJointRefDef* AddSkeleton(std::unique_ptr<TJointRefDef> AReference);
  // Appends a reference owned elsewhere (a linked joint, for example).
  void AddSkeletonReference(TJointRefDef* AReference);

  // Grows the bind poses to AIndex + 1 entries (new ones all zero); never shrinks.
  void AdjustBindPosesArrayLength(int32_t AIndex);
  void SetBindPosesArrayLength(int32_t ACount);
  // Appends the reference (the skin owns it) at the next position.
  TJointRefDef* LinkJoint(std::unique_ptr<TJointRefDef> AJointRef);
  // The reference of the joint; a new one of the class (TJointRefDef by default) when the joint is
  // not linked yet.
  TJointRefDef* LinkJoint(TJointDef* AJoint, TJointRefDefClass ARefClass = nullptr);
  bool BindShapeMatrixIsIdentity() const;
  // By the joint's Id, or by the joint.
  TJointRefDef* GetJointRef(std::string_view AId) const;
  TJointRefDef* GetJointRef(const TJointDef* AJoint) const;
  // The position of the first reference whose own Id, or whose joint, matches; -1 otherwise.
  int32_t GetJointIndex(std::string_view AId) const;
  int32_t GetJointIndex(const TJointDef* AJoint) const;
  // The references' ids joined by ", ".
  std::string LinkedJointsToString() const;
  // Entry i := ATransform x (joint i's Transform x inverse of bind pose i); AJointTransfArr gets
  // one entry per linked joint. A missing bind pose counts as the identity.
  void GetSkeletonJointTransformations(std::vector<TMatrix3D>& AJointTransfArr, const TMatrix3D& ATransform) const;
  // Not available: raises "TODO: not working yet!".
  void CalculateInverseBindTransformMatrix(const TMatrix3D& ABindShapeMatrix);
  void ApplyBindPoses();

  // ---- weights (per vertex) ----
  // One cleared record per vertex of AMeshDef (the skin's mesh for none) with the vertex's
  // position; none when the mesh lacks vertices or indices. No mesh at all raises "missing mesh
  // definition". The bind shape matrix is accepted and not applied.
  std::unique_ptr<TVertexJointsList> GenerateVertexJoints(const TMatrix3D& ABindShapeMatrix, TMeshDef* AMeshDef);
  // Adds every joint influence to the records, through the mesh's vertex index map when it has one.
  void ApplyVertexJointsRelation(TVertexJointsList* AVertices);
  // Scales the weights of each vertex so that they add up to 1 (see the source).
  void NormalizeJointVertexWeights(float AWeightTolerance);
  // Checks that every vertex is attached with weights adding up to 1; findings go to the debug log.
  // 3 to 6 for a missing mesh, vertices, skeleton or linked joint; otherwise the code of the last
  // vertex examined (0 good, 2 bad sum); -1 for a failure.
  int32_t CheckMeshVerticesToBeAttachedCorrectly(float AWeightTolerance);
  // The weights of one reference drawn in texture space: red grows by each weight x 255.
  void DrawJointWeights(const TJointRefDef* AJointRef, TBitmap* ABitmap) const;
  // One "<Id>.jpg" per linked joint in the folder APath, ASize pixels square (256 unless one of 16,
  // 32, 128, 256, 512, 1024, 2048, 4096).
  void SaveJointWeightMaps(const std::string& APath, int32_t ASize) const;

  TMatrix3D BindShapeMatrix = TMatrix3D::Identity();
  // One per linked joint, by position.
  std::vector<TMatrix3D> BindPoses;

private:
  TDefList<TJointRefDef> FLinkedJoints;
  std::unordered_map<const TJointDef*, int32_t> FJointPositions;
  std::vector<TJointRefDef*> FSkeletons;
  std::vector<std::unique_ptr<TJointRefDef>> FOwnedSkeletons; // the ones the skin made or was handed
};

// ---- joint influences per vertex ------------------------------------------------------------------

// The joint influences of one vertex: at most 16 joints with their weights.
struct TVertexJoints {
  static constexpr int MaxJoints = 16;

  TPoint3D Position;
  uint8_t JointsCount = 0;
  TJointDef* JointsArray[MaxJoints] = {};
  float WeightsArray[MaxJoints] = {};

  // A cleared record (the index is not stored).
  static TVertexJoints Create(int32_t) { return TVertexJoints(); }
  void Free() { *this = TVertexJoints(); }
  // True when any of the 16 slots holds AJoint, used or not (so none counts as present while a
  // slot is free).
  bool JointExists(const TJointDef* AJoint) const;
  // Stores the joint and weight in the next slot; a joint present already keeps its first weight.
  // A seventeenth joint raises "TVertexJoints.Add(): failed to add joint for vertex - range
  // exceeded - too many joints on a single vertex".
  void Add(TJointDef* AJoint, float AWeight);
};

// One record per vertex of a skinned mesh, by vertex index; the CPU skinning reads it.
class TVertexJointsList {
public:
  // ACapacity cleared records.
  TVertexJointsList(TControllerDef* AController, int32_t ACapacity);

  TControllerDef* Controller() const { return FController; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // AIndex must lie in 0 .. Count - 1 (EArgumentOutOfRangeException otherwise).
  TVertexJoints GetItem(int32_t AIndex) const { return FItems[Checked(AIndex)]; }
  TVertexJoints* GetItemPtr(int32_t AIndex) { return &FItems[Checked(AIndex)]; }
  void SetItem(int32_t AIndex, const TVertexJoints& AValue) { FItems[Checked(AIndex)] = AValue; }
  // Empties the list.
  void Clear() { FItems.clear(); }

private:
  size_t Checked(int32_t AIndex) const;

  TControllerDef* FController;
  std::vector<TVertexJoints> FItems;
};

// ---- controllers ----------------------------------------------------------------------------------

// The skin controller of one mesh.
class TControllerDef : public TCustomDef {
public:
  explicit TControllerDef(TMeshDef* AMesh = nullptr) : Mesh(AMesh) {}
  ~TControllerDef() override;

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TControllerDef"; }
  int64_t GetSize() const override;
  // Appends "Mesh" (its Id) and "Skin" (the skin's object, or null).
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // Reads the skin; every humanoid owning one of the skin's skeleton joints then drives this
  // controller.
  void FromJSON(TModelDef* AModel, const TJSONValue& AValue) override;

  // The position in the model's controller list; -1 until the model lists it.
  int32_t Index() const { return FIndex; }
  TSkinDef* Skin() const { return FSkin.get(); }
  TSkinDef* SetSkin(std::unique_ptr<TSkinDef> ASkin);
  // The skin's references; none without a skin.
  TJointRefDef* GetJointRef(std::string_view AId) const { return FSkin ? FSkin->GetJointRef(AId) : nullptr; }
  TJointRefDef* GetJointRef(const TJointDef* AJoint) const { return FSkin ? FSkin->GetJointRef(AJoint) : nullptr; }

  // The skinned mesh (not owned).
  TMeshDef* Mesh;

private:
  friend class TModelDef;
  int32_t FIndex = -1;
  std::unique_ptr<TSkinDef> FSkin;
};
