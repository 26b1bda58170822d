/*
 * Gives the default material normal mapping with displacement: the switches go on at
 * initialisation, and the defines go onto each shader builder as soon as it exists. The source
 * creates that material and reaches the displacement one component at a time.
 */
#include "lib/materials/Quelmar.Material.NormalMap.h"

namespace {

// Set when the builders are made, before the first text; no property owns them.
void AddNormalMapDefines(TQuelmarNodeBuilder& ABuilder)
{
  for (const char* define : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP"})
    ABuilder.AddDefine(define);
}

} // namespace

void TQuelmarNormalMapMaterial::DoInitialize()
{
  TQuelmarDefaultMaterial::DoInitialize();
  SetShadingModel(TQuelmarShadingModel::smBlinnPhong);
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

void TQuelmarNormalMapMaterial::DoCreateVertexShaderNode()
{
  // The base class has to make the builder first, because the next line dereferences FVSNode.
  TQuelmarDefaultMaterial::DoCreateVertexShaderNode();
  AddNormalMapDefines(*FVSNode);
}

void TQuelmarNormalMapMaterial::DoCreateFragmentShaderNode()
{
  TQuelmarDefaultMaterial::DoCreateFragmentShaderNode();
  AddNormalMapDefines(*FFSNode);
}

float TQuelmarNormalMapMaterialSource::GetDisplacementComponent(int32_t AIndex)
{
  const TVector3D d = Displacement();
  switch (AIndex) {
  case 0: return d.X;
  case 1: return d.Y;
  case 2: return d.Z;
  default: return d.W;
  }
}

void TQuelmarNormalMapMaterialSource::SetDisplacementComponent(int32_t AIndex, float AValue)
{
  // Read, change one component, write back whole: index 1 with 0.5 turns (1, 2, 3, 4) into (1,
  // 0.5, 3, 4).
  TVector3D d = Displacement();
  switch (AIndex) {
  case 0: d.X = AValue; break;
  case 1: d.Y = AValue; break;
  case 2: d.Z = AValue; break;
  default: d.W = AValue; break;
  }
  SetDisplacement(d);
}

std::unique_ptr<TMaterial> TQuelmarNormalMapMaterialSource::CreateMaterial()
{
  return std::make_unique<TQuelmarNormalMapMaterial>(this);
}
