#pragma once
// The root of one skinned character (TQuelmarHAnimHumanoid): it builds the skeleton (joints) from a
// humanoid definition, links the skinned meshes of its model, hands the skin weights to their
// vertices and deforms those vertices on the CPU (AnimateSkin), into the meshes' own vertex buffers
// (live preview) or into the position buffers of a frame bake.
//
// The vertex formula, per vertex with bind position v and joints i of weight w_i:
//   acc = sum of w_i * ((v, 1) x CurrentOffsetMatrix_i)   (four components)
//   p   = v * (1 - sum of w_i) + acc.xyz / acc.w           (acc.xyz as it is when |acc.w| <= 1e-4)
// so weights that add up to less than 1 leave the rest of the vertex at its bind position.
//
// Cost. Skinning is per-frame work: each linked mesh gets, once, a flat table of its vertices
// (bind positions, joint slots and weights, packed per vertex), and each pass gathers the joints'
// offset matrices into one array indexed by slot; the loop then reads only those arrays and writes
// the positions in place. Nothing is allocated per vertex or per pass.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Cache.h"
#include "lib/scene/Quelmar.Transform.h"

class THumanoidDef;
class TJointDef;
class TControllerDef;
class TVertexJointsList;
class TQuelmarMesh;
class TQuelmarHAnimJoint;
class TQuelmarAnimationManager;
struct TDuplicationFields;

class TQuelmarHAnimHumanoid : public TQuelmarTransform {
public:
  explicit TQuelmarHAnimHumanoid(TComponent* AOwner);
  ~TQuelmarHAnimHumanoid() override;
  static const TMetaClass& StaticClass();
  // The fields a deep copy takes over (see Quelmar.Utils.Duplication.h).
  static const TDuplicationFields& DuplicationFields();

  // The root joints in creation order (owned as components).
  const std::vector<TQuelmarHAnimJoint*>& Skeletons() const { return FSkeletons; }
  // The skinned meshes (or sub-meshes) in linking order (not owned; a freed one leaves).
  const std::vector<TQuelmarMesh*>& Meshes() const { return FMeshes; }
  // A number from a process-wide counter, one per humanoid made.
  int32_t HumanoidIndex;

  // True when any root shows itself; writing sets every root (and so the whole tree).
  bool ShowJoints() const;
  void SetShowJoints(bool AValue);
  // The first root's colour ($FFFFFFFF without a root); writing sets every root.
  TAlphaColor JointsRenderColor() const;
  void SetJointsRenderColor(TAlphaColor AValue);

  // Records AJoint for ADef unless ADef has one already.
  void LinkJoint(const TJointDef* ADef, TQuelmarHAnimJoint* AJoint);
  TQuelmarHAnimJoint* FindJoint(const TJointDef* ADef) const;

  // Builds the skeleton and links the meshes (see the source). The parent must be the scene model
  // holding the meshes (EInvalidCast otherwise); a controller's mesh the model lacks raises
  // "failed to link mesh to humanoid - mesh %s not found".
  virtual void LoadFromDefinition(THumanoidDef* ADef);
  void LoadFromDefinition(TCustomDef* ADef) override;
  void CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl);
  void PrepareSkinAnimation();
  void PrepareSkinAnimationStep(const TControllerDef* ACtrl);
  // Skins every linked mesh, into AMeshBuffers' entry of its definition when there is one, else
  // into its own vertex buffer; skipped while the current animation plays from baked frames (or,
  // not cacheable, is not running). A target buffer with fewer vertices than the mesh raises
  // EArgumentOutOfRangeException after the vertices that fit are written.
  void AnimateSkin(const TMeshVertexBuffers* AMeshBuffers);
  // The inherited render, then AnimateSkin(none).
  void Render() override;
  void DebugOut() const;

  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  // One linked mesh's vertices as flat arrays, built from its vertex-joints list on first use.
  struct TSkinTable {
    const TVertexJointsList* Source = nullptr;
    int32_t Count = 0;
    int ControllerIndex = -1;
    std::vector<float> Positions;  // x, y, z per vertex
    std::vector<uint32_t> First;   // vertex j's influences: First[j] .. First[j + 1] - 1
    std::vector<uint32_t> Slots;   // joint slot per influence
    std::vector<float> Weights;    // weight per influence
    std::vector<float> Remainders; // 1 - the sum of the vertex's weights
  };
  TQuelmarMesh* Model() const;
  TQuelmarAnimationManager* Manager() const;
  void AddMesh(TQuelmarMesh* AMesh);
  TSkinTable& TableOf(size_t AMeshIndex, const TVertexJointsList& AList);
  void SkinMesh(const TSkinTable& ATable, TVertexBuffer& ATarget, const TMatrix3D* ATransform);

  std::vector<TQuelmarHAnimJoint*> FSkeletons;
  std::vector<TQuelmarMesh*> FMeshes;
  std::vector<TSkinTable> FTables; // by position in FMeshes
  std::unordered_map<const TJointDef*, uint32_t> FJointMap; // definition -> slot
  std::vector<TQuelmarHAnimJoint*> FJointSlots;             // slot -> joint (none once freed)
  std::vector<TMatrix3D> FOffsets;                          // slot -> offset matrix of one pass
};

void RegisterQuelmarHAnimHumanoidClass();
void UnregisterQuelmarHAnimHumanoidClass();
