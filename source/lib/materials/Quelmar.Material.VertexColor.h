#pragma once
// Vertex colours, lit, without textures. The forced defines are applied before every build, so the
// text never samples a texture its defines do not declare.
#include <memory>

#include "lib/materials/Quelmar.Material.Default.h"

class TQuelmarVertexColorMaterial : public TQuelmarDefaultMaterial {
public:
  using TQuelmarDefaultMaterial::TQuelmarDefaultMaterial;

protected:
  void DoInitialize() override;
  void DoBuildVertexShader() override;
  void DoBuildFragmentShader() override;
};

class TQuelmarVertexColorMaterialSource : public TQuelmarDefaultMaterialSource {
public:
  using TQuelmarDefaultMaterialSource::TQuelmarDefaultMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
};
