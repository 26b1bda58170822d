/*
 * Turns the default material into a textured, lit one without specular, by presetting its shading
 * model and switches at initialization.
 */
#include "lib/materials/Quelmar.Material.Lambert.h"

void TQuelmarLambertMaterial::DoInitialize()
{
  // The inherited set-up comes first, so the choices below have the last word.
  TQuelmarDefaultMaterial::DoInitialize();
  FImage.Data.ShadingModel = int32_t(TQuelmarShadingModel::smLambert);
  SetUseLighting(true);
  SetUseSpecular(false);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

std::unique_ptr<TMaterial> TQuelmarLambertMaterialSource::CreateMaterial()
{
  return std::make_unique<TQuelmarLambertMaterial>(this);
}
