#pragma once
// Skeletal animation of a model definition: humanoids (a tree of joints under a root joint) and the
// skin controllers that deform meshes with them.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/formats/obm/Quelmar.DefTypes.Transform.h"

class TMeshDef;
class TModelDef;
class THumanoidDef;

// The skin controller of one mesh.
class TControllerDef : public TCustomDef {
public:
  explicit TControllerDef(TMeshDef* AMesh = nullptr) : Mesh(AMesh) {}

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TControllerDef"; }
  // The position in the model's controller list; -1 until the model lists it.
  int32_t Index() const { return FIndex; }

  // The skinned mesh (not owned).
  TMeshDef* Mesh;

private:
  friend class TModelDef;
  int32_t FIndex = -1;
};

// One joint of a humanoid's tree.
class TJointDef : public TTransformDef {
public:
  explicit TJointDef(THumanoidDef* AHumanoid = nullptr);

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TJointDef"; }
  THumanoidDef* Humanoid() const;
};

// One skeleton.
class THumanoidDef : public TTransformDef {
public:
  explicit THumanoidDef(TModelDef* AModel = nullptr);

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.THumanoidDef"; }
  TJointDef* Root() const { return nullptr; }
  TJointDef* FindJointById(std::string_view) const { return nullptr; }
};
