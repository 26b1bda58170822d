/*
 * Pairs a material with the source that creates it; both keep the default behaviour except for the
 * material's initial settings and the class the source instantiates.
 */
#pragma once
// Lambert shading (no specular term) of texture 0.
#include <memory>

#include "lib/materials/Quelmar.Material.Default.h"

class TQuelmarLambertMaterial : public TQuelmarDefaultMaterial {
public:
  using TQuelmarDefaultMaterial::TQuelmarDefaultMaterial;

protected:
  void DoInitialize() override;
};

class TQuelmarLambertMaterialSource : public TQuelmarDefaultMaterialSource {
public:
  using TQuelmarDefaultMaterialSource::TQuelmarDefaultMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
};
