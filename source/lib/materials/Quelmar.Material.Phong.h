/*
 * Declares a default material that differs only in its initial values, and the source that creates
 * it; constructors and the rest are inherited.
 */
#pragma once
// Phong shading of texture 0, shininess 50.
#include <memory>

#include "lib/materials/Quelmar.Material.Default.h"

class TQuelmarPhongMaterial : public TQuelmarDefaultMaterial {
public:
  using TQuelmarDefaultMaterial::TQuelmarDefaultMaterial;

protected:
  void DoInitialize() override;
};

class TQuelmarPhongMaterialSource : public TQuelmarDefaultMaterialSource {
public:
  using TQuelmarDefaultMaterialSource::TQuelmarDefaultMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
};
