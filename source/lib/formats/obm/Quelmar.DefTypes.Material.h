#pragma once
// Materials as the meshes see them: a material definition identified by its Id, and the reference
// of a mesh to its material, whose own Id is the id of the material it names.
//
// The material's colours, switches and texture slots, and the JSON forms, join these classes with
// the material definitions; the meshes only need the identity and the reference.
#include <string>
#include <string_view>

#include "lib/formats/obm/Quelmar.DefTypes.h"

class TModelDef;

class TMaterialDef : public TCustomDef {
public:
  explicit TMaterialDef(TModelDef* AModel = nullptr, std::string_view AId = {}) : FModel(AModel) { Id = AId; }

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TMaterialDef"; }
  TModelDef* Model() const { return FModel; }

private:
  TModelDef* FModel;
};

// A reference by id to a definition of class T; Reference is the resolved object (not owned), none
// until it is resolved.
template <class T>
class TRefDef : public TCustomDef {
public:
  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TRefDef<Quelmar.DefTypes.TMaterialDef>"; }

  T* Reference = nullptr;
};

class TMaterialRefDef : public TRefDef<TMaterialDef> {
public:
  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TMaterialRefDef"; }
  int64_t GetSize() const override { return TCustomDef::GetSize() - int64_t(sizeof(TCustomDef)) + int64_t(sizeof(*this)); }
};
