/*
 * Extends the default material with a procedural grid. The shader-node overrides splice a GridSurf
 * function, three uniforms and one call to it into the generated fragment text;
 * DoBuildFragmentShader registers variables for those uniforms, and DoApply sends their values
 * whenever the material is applied. The two WriteTo texts, the declarations and the variable names
 * must therefore agree. DoApply and DoReset also form a pair around drawing, switching a polygon
 * offset on and off in an OpenGL context.
 */
#include "lib/materials/Quelmar.Material.Grid.h"

#include <bit>

#include "lib/context/Quelmar.Context.GLES.h"
#include "platform/DuplicationFields.h"
#include "platform/Shaders.h"

void TQuelmarGLSLGridFuncNode::WriteTo(std::string& AOut) const
{
  // step() gives 0 within _Thickness of a cell's lower edges and 1 elsewhere, so the lines keep
  // the base colour and the cell interiors take the grid colour. The weight is the smaller
  // fraction of the untiled coordinate: with tiling 512, (0.501, 0.3) falls at (0.512, 0.6) in its
  // cell, the mask is 1 and the result is 70% base, 30% grid colour.
  AOut += "float saturate(float value){\r\n"
          "  return clamp(value, 0.0, 1.0);\r\n"
          "}\r\n"
          "\r\n"
          "vec3 GridSurf(in vec3 p_BaseColor, in vec2 p_TexCoord){\r\n"
          "  vec2 l_UV = mod(p_TexCoord * _Tiling.xy, vec2(1.0, 1.0));\r\n"
          "  float l_Mask = min(step(_Thickness, l_UV.x), step(_Thickness, l_UV.y));\r\n"
          "  vec2 l_Fract = abs(fract(p_TexCoord));\r\n"
          "  return mix(p_BaseColor, _GridColor.rgb, l_Mask * min(l_Fract.x, l_Fract.y));\r\n"
          "}\r\n"
          "\r\n";
}

void TQuelmarGLSLGridColorNode::WriteTo(std::string& AOut) const
{
  AOut += "  o_Albedo.rgb = GridSurf(o_Albedo.rgb, vars.v_TexCoord0.xy);\r\n\r\n";
}

void TQuelmarGridMaterial::DoInitialize()
{
  TQuelmarDefaultMaterial::DoInitialize();
  // The diffuse colour by its exact single-precision bits (0.335294, 0.392156, 0.443137, 1).
  const TAlphaColorF diffuse(std::bit_cast<float>(0x3EABABA8u), std::bit_cast<float>(0x3EC8C8ACu),
                             std::bit_cast<float>(0x3EE2E2DAu), std::bit_cast<float>(0x3F800000u));
  SetDiffuse(diffuse);
  // Half the diffuse colour, so red becomes about 0.1676. Alpha is halved to 0.5 as well, but
  // GridSurf reads only rgb.
  FGridColor = TAlphaColorF(diffuse.R * 0.5f, diffuse.G * 0.5f, diffuse.B * 0.5f, diffuse.A * 0.5f);
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexture0(false);
  SetUseTexturing(false);
}

void TQuelmarGridMaterial::DoCreateFragmentShaderNode()
{
  TQuelmarDefaultMaterial::DoCreateFragmentShaderNode();
  using T = TQuelmarShaderNodeVariableType;
  auto* uniforms = FFSNode->Globals()->Uniforms()->AddNew<TQuelmarGLSLUniformsNode>();
  // The GLSL names carry a leading underscore; DoBuildFragmentShader and DoApply name the same
  // variables without it.
  uniforms->AddDeclaration("_Thickness", T::stFloat);
  uniforms->AddDeclaration("_Tiling", T::stVec2);
  uniforms->AddDeclaration("_GridColor", T::stVec4);
  FFSNode->Globals()->Functions()->AddNew<TQuelmarGLSLGridFuncNode>();
  TQuelmarSurfaceShaderNode* surface = FFSNode->SurfaceShader();
  if (surface == nullptr)
    return;
  // The grid call reads and rewrites o_Albedo.rgb, so it goes directly after the node that outputs
  // the colour: output at 3 means insertion at 4. When no such node is found, it goes first.
  const int32_t output = surface->IndexOf<TQuelmarGLSLFragColorOutputNode>();
  surface->Insert(output >= 0 ? output + 1 : 0, std::make_unique<TQuelmarGLSLGridColorNode>(FFSNode.get()));
}

void TQuelmarGridMaterial::DoBuildFragmentShader()
{
  TQuelmarDefaultMaterial::DoBuildFragmentShader();
  // Indices continue from where the inherited build stopped: starting at 10, the three take 10, 11
  // and 12, and FFSVarIndex ends at 13 for whatever is appended next.
  FFSShaderSource.Variables.emplace_back("Thickness", TContextShaderVariableKind::Float, FFSVarIndex, 1);
  FFSShaderSource.Variables.emplace_back("Tiling", TContextShaderVariableKind::Float2, FFSVarIndex + 1, 1);
  FFSShaderSource.Variables.emplace_back("GridColor", TContextShaderVariableKind::Vector, FFSVarIndex + 2, 1);
  FFSVarIndex += 3;
}

void TQuelmarGridMaterial::DoApply(TContext3D& AContext)
{
  TQuelmarDefaultMaterial::DoApply(AContext);
  // The setters only store their values, so a change shows from the next apply on, without
  // regenerating the shader.
  AContext.SetShaderVariable("Thickness", TVector3D(FThickness, 0, 0, 0));
  AContext.SetShaderVariable("Tiling", TVector3D(FTiling.X, FTiling.Y, 0, 0));
  AContext.SetShaderVariable("GridColor", TVector3D(FGridColor.R, FGridColor.G, FGridColor.B, FGridColor.A));
  // The grid lies behind whatever lies on it: a model standing on the floor has faces in the
  // floor's plane (a flat model all of them), whose depths would round against the floor's
  // differently from pixel to pixel. Pushed back by its depth slope and one step of the depth
  // buffer while it draws, the floor never wins such a tie and still hides what is below it.
  if (auto* gl = dynamic_cast<TCustomContextOpenGL*>(&AContext))
    gl->SetPolygonOffsetFill(TPolygonOffsetFill::pofOffsetFillOn, DepthOffsetFactor, DepthOffsetUnits);
}

void TQuelmarGridMaterial::DoReset(TContext3D& AContext)
{
  // The offset is context state: left on, it would push back whatever is drawn next too.
  if (auto* gl = dynamic_cast<TCustomContextOpenGL*>(&AContext))
    gl->SetPolygonOffsetFill(TPolygonOffsetFill::pofOffsetFillOff, 0, 0);
  TQuelmarDefaultMaterial::DoReset(AContext);
}

void TQuelmarGridMaterialSource::AfterConstruction()
{
  TQuelmarDefaultMaterialSource::AfterConstruction();
  DefaultMaterial()->DoChange();
}

std::unique_ptr<TMaterial> TQuelmarGridMaterialSource::CreateMaterial()
{
  // GridMaterial() casts the source's material without a check, so this must return a
  // TQuelmarGridMaterial or a descendant.
  return std::make_unique<TQuelmarGridMaterial>(this);
}

const TDuplicationFields& TQuelmarGridMaterialSource::DuplicationFields()
{
  using T = TQuelmarGridMaterialSource;
  // Built once, on the first call. The grid colour is copied from material to material as floats,
  // avoiding the conversion to TAlphaColor and back in the source's own accessors.
  static const TDuplicationFields fields{{
      QV_DUP_VALUE(T, "Thickness", C.SetThickness(S.Thickness())),
      QV_DUP_VALUE(T, "Tiling", C.SetTiling(S.Tiling())),
      QV_DUP_VALUE(T, "GridColor", C.GridMaterial()->SetGridColor(S.GridMaterial()->GridColor())),
  }};
  return fields;
}
