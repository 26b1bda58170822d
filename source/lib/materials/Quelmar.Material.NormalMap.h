#pragma once
// Blinn-Phong shading of texture 0 with a normal map and a displacement map (vertex shader).
#include <memory>

#include "lib/materials/Quelmar.Material.Default.h"

class TQuelmarNormalMapMaterial : public TQuelmarDefaultMaterial {
public:
  using TQuelmarDefaultMaterial::TQuelmarDefaultMaterial;

protected:
  void DoInitialize() override;
  void DoCreateVertexShaderNode() override;
  void DoCreateFragmentShaderNode() override;
};

class TQuelmarNormalMapMaterialSource : public TQuelmarDefaultMaterialSource {
public:
  using TQuelmarDefaultMaterialSource::TQuelmarDefaultMaterialSource;

  // The components of the material's displacement (X, Y, Z scale, W strength) by index 0..3; any
  // other index addresses W. Writing one keeps the others and regenerates nothing.
  float GetDisplacementComponent(int32_t AIndex);
  void SetDisplacementComponent(int32_t AIndex, float AValue);
  float DisplacementX() { return GetDisplacementComponent(0); }
  void SetDisplacementX(float AValue) { SetDisplacementComponent(0, AValue); }
  float DisplacementY() { return GetDisplacementComponent(1); }
  void SetDisplacementY(float AValue) { SetDisplacementComponent(1, AValue); }
  float DisplacementZ() { return GetDisplacementComponent(2); }
  void SetDisplacementZ(float AValue) { SetDisplacementComponent(2, AValue); }
  float DisplacementDir() { return GetDisplacementComponent(3); }
  void SetDisplacementDir(float AValue) { SetDisplacementComponent(3, AValue); }

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
};
