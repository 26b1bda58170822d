#pragma once
// Animations of a model definition.
#include <string>

#include "lib/formats/obm/Quelmar.DefTypes.h"

class TModelDef;

class TAnimationDef : public TCustomDef {
public:
  explicit TAnimationDef(TModelDef* AModel = nullptr) : FModel(AModel) {}

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TAnimationDef"; }
  TModelDef* Model() const { return FModel; }

private:
  TModelDef* FModel;
};
