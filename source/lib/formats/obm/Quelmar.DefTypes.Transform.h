#pragma once
// The base of every definition that sits in the scene hierarchy: a local transformation and a
// reference to the definition that owns it (a mesh, the model, a joint).
//
// This is the part the mesh definitions build on; the JSON members "Owner" and "Transform" and the
// light and camera definitions join it with the transform definitions.
#include <string>

#include "lib/formats/obm/Quelmar.DefTypes.h"
#include "platform/Types3D.h"

class TTransformDef : public TCustomDef {
public:
  TTransformDef() = default;

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TTransformDef"; }

  // The owning definition (not owned); none for a root.
  TCustomDef* Owner() const { return FOwner; }
  // Sets the owner and remembers its Id (empty for none), which the file form stores.
  void SetOwner(TCustomDef* AOwner);
  // The owner's Id, kept also while the owner is not resolved yet.
  const std::string& OwnerId() const { return FOwnerId; }

  // The local transformation (row-vector convention, translation in the fourth row).
  TMatrix3D Transform = TMatrix3D::Identity();

protected:
  std::string FOwnerId;
  TCustomDef* FOwner = nullptr;
};
