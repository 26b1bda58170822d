/*
 * Configures the default material for lit, textured Blinn-Phong shading with specular highlights.
 */
#include "lib/materials/Quelmar.Material.Blinn.h"

void TQuelmarBlinnMaterial::DoInitialize()
{
  // Runs first so the inherited setup cannot overwrite the values below.
  TQuelmarDefaultMaterial::DoInitialize();
  FImage.Data.ShadingModel = int32_t(TQuelmarShadingModel::smBlinnPhong);
  SetShininess(50.0f);
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

std::unique_ptr<TMaterial> TQuelmarBlinnMaterialSource::CreateMaterial()
{
  return std::make_unique<TQuelmarBlinnMaterial>(this);
}
