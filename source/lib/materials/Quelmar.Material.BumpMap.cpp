/*
 * Adds a specular map to the normal-map material: the material switches on the shader code for it,
 * and the source holds its bitmap.
 */
#include "lib/materials/Quelmar.Material.BumpMap.h"

#include "platform/Exceptions.h"

void TQuelmarBumpMapMaterial::DoCreateVertexShaderNode()
{
  TQuelmarNormalMapMaterial::DoCreateVertexShaderNode();
  FVSNode->AddDefine("SPECULARMAP");
}

void TQuelmarBumpMapMaterial::DoCreateFragmentShaderNode()
{
  TQuelmarNormalMapMaterial::DoCreateFragmentShaderNode();
  // With LIGHTING set too, the map's rgb is added to the specular colour, which then scales the
  // summed specular light.
  FFSNode->AddDefine("SPECULARMAP");
}

void TQuelmarBumpMapMaterialSource::DoUpdateBitmapEntries()
{
  // SpecularMap finds the entry by this exact name.
  AddBitmap("SpecularMapTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TQuelmarTextureDataType::dtUnsignedByte,
            false, true, true, TContextShaderKind::PixelShader, TQuelmarTextureKind::Texture2D);
  TQuelmarNormalMapMaterialSource::DoUpdateBitmapEntries();
}

TQuelmarTextureBitmap* TQuelmarBumpMapMaterialSource::SpecularMap()
{
  if (TQuelmarTextureBitmap* bitmap = FindBitmapByName("SpecularMapTexture"))
    return bitmap;
  if (ComponentState().Contains(csDesigning))
    return nullptr;
  throw Exception("TQuelmarBumpMapMaterialSource.GetSpecularMap not activated in material");
}

void TQuelmarBumpMapMaterialSource::SetSpecularMap(const TBitmap* AValue)
{
  // While designing, a missing entry is skipped silently; otherwise SpecularMap throws.
  if (TQuelmarTextureBitmap* bitmap = SpecularMap())
    bitmap->Assign(AValue);
}

std::unique_ptr<TMaterial> TQuelmarBumpMapMaterialSource::CreateMaterial()
{
  return std::make_unique<TQuelmarBumpMapMaterial>(this);
}
