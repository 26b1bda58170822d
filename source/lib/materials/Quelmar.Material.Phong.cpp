/*
 * Turns the default material into a Phong one, with lighting, specular and texture 0 on, and has
 * the source create it.
 */
#include "lib/materials/Quelmar.Material.Phong.h"

void TQuelmarPhongMaterial::DoInitialize()
{
  TQuelmarDefaultMaterial::DoInitialize();
  FImage.Data.ShadingModel = int32_t(TQuelmarShadingModel::smPhong);
  SetShininess(50.0f);
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

std::unique_ptr<TMaterial> TQuelmarPhongMaterialSource::CreateMaterial()
{
  return std::make_unique<TQuelmarPhongMaterial>(this);
}
