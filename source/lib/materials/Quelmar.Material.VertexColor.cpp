#include "lib/materials/Quelmar.Material.VertexColor.h"

namespace {

// Vertex colours replace texture 0; the material is lit.
void ForceDefines(TQuelmarNodeBuilder& ABuilder)
{
  ABuilder.AddDefine("USE_VERTEXCOLOR");
  ABuilder.AddDefine("LIGHTING");
  ABuilder.RemoveDefine("USE_TEXTURE");
  ABuilder.RemoveDefine("USE_TEXTURE0");
}

} // namespace

void TQuelmarVertexColorMaterial::DoInitialize()
{
  TQuelmarDefaultMaterial::DoInitialize();
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(false);
  SetUseTexture0(false);
  SetUseVertexColor(true);
}

// The defines are forced before the text is built, so that the text and the defines agree (a text
// built first would sample texture 0 without its sampler being declared).
void TQuelmarVertexColorMaterial::DoBuildVertexShader()
{
  ForceDefines(*FVSNode);
  TQuelmarDefaultMaterial::DoBuildVertexShader();
}

void TQuelmarVertexColorMaterial::DoBuildFragmentShader()
{
  ForceDefines(*FFSNode);
  TQuelmarDefaultMaterial::DoBuildFragmentShader();
}

std::unique_ptr<TMaterial> TQuelmarVertexColorMaterialSource::CreateMaterial()
{
  return std::make_unique<TQuelmarVertexColorMaterial>(this);
}
