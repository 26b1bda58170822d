#pragma once
// The normal-map material with bump mapping of texture 0 and a specular map.
#include <memory>

#include "lib/materials/Quelmar.Material.NormalMap.h"

class TQuelmarBumpMapMaterial : public TQuelmarNormalMapMaterial {
public:
  using TQuelmarNormalMapMaterial::TQuelmarNormalMapMaterial;

protected:
  void DoCreateVertexShaderNode() override;
  void DoCreateFragmentShaderNode() override;
};

class TQuelmarBumpMapMaterialSource : public TQuelmarNormalMapMaterialSource {
public:
  using TQuelmarNormalMapMaterialSource::TQuelmarNormalMapMaterialSource;

  // The bitmap of the entry "SpecularMapTexture"; nullptr while designing when it is missing, else
  // "TQuelmarBumpMapMaterialSource.GetSpecularMap not activated in material".
  TQuelmarTextureBitmap* SpecularMap();
  void SetSpecularMap(const TBitmap* AValue);

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
  // The specular map's entry first, then the default entries.
  void DoUpdateBitmapEntries() override;
};
