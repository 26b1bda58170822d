/*
 * The material changes only its initialisation, and its source only which material it creates; all
 * else, constructors included, is inherited from the default pair.
 */
#pragma once
// Blinn-Phong shading of texture 0, shininess 50.
#include <memory>

#include "lib/materials/Quelmar.Material.Default.h"

class TQuelmarBlinnMaterial : public TQuelmarDefaultMaterial {
public:
  using TQuelmarDefaultMaterial::TQuelmarDefaultMaterial;

protected:
  void DoInitialize() override;
};

class TQuelmarBlinnMaterialSource : public TQuelmarDefaultMaterialSource {
public:
  using TQuelmarDefaultMaterialSource::TQuelmarDefaultMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
};
