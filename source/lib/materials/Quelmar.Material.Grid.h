#pragma once
// The grid material: the default material with three loose uniforms (thickness, tiling, grid
// colour) and a function that mixes grid lines into the fragment's albedo by its first texture
// coordinate. The model viewer puts one grid source on the ground plane of its preview.
#include <memory>

#include "lib/materials/Quelmar.Material.Default.h"

// "float saturate(float value)" and "vec3 GridSurf(in vec3 p_BaseColor, in vec2 p_TexCoord)".
class TQuelmarGLSLGridFuncNode : public TQuelmarDeclarationNode {
public:
  using TQuelmarDeclarationNode::TQuelmarDeclarationNode;
  void WriteTo(std::string& AOut) const override;
};

// "  o_Albedo.rgb = GridSurf(o_Albedo.rgb, vars.v_TexCoord0.xy);" and an empty line.
class TQuelmarGLSLGridColorNode : public TQuelmarGLSLGetBaseColorNode {
public:
  using TQuelmarGLSLGetBaseColorNode::TQuelmarGLSLGetBaseColorNode;
  void WriteTo(std::string& AOut) const override;
};

class TQuelmarGridMaterial : public TQuelmarDefaultMaterial {
public:
  using TQuelmarDefaultMaterial::TQuelmarDefaultMaterial;

  float Thickness() const { return FThickness; }
  void SetThickness(float AValue) { FThickness = AValue; }
  const TPointF& Tiling() const { return FTiling; }
  void SetTiling(const TPointF& AValue) { FTiling = AValue; }
  const TAlphaColorF& GridColor() const { return FGridColor; }
  void SetGridColor(const TAlphaColorF& AValue) { FGridColor = AValue; }

  // How far the grid's depths are pushed back while it draws (GL's polygon offset): by this many
  // times its depth slope, and this many of the depth buffer's smallest steps.
  static constexpr float DepthOffsetFactor = 1;
  static constexpr float DepthOffsetUnits = 1;

protected:
  void DoInitialize() override;
  void DoCreateFragmentShaderNode() override;
  void DoBuildFragmentShader() override;
  void DoApply(TContext3D& AContext) override;
  void DoReset(TContext3D& AContext) override;

private:
  float FThickness = 0.025f;
  TPointF FTiling{512.0f, 512.0f};
  TAlphaColorF FGridColor;
};

class TQuelmarGridMaterialSource : public TQuelmarDefaultMaterialSource {
public:
  using TQuelmarDefaultMaterialSource::TQuelmarDefaultMaterialSource;

  TQuelmarGridMaterial* GridMaterial() { return static_cast<TQuelmarGridMaterial*>(Material()); }
  float Thickness() { return GridMaterial()->Thickness(); }
  void SetThickness(float AValue) { GridMaterial()->SetThickness(AValue); }
  TPointF Tiling() { return GridMaterial()->Tiling(); }
  void SetTiling(const TPointF& AValue) { GridMaterial()->SetTiling(AValue); }
  TAlphaColor GridColor() { return GridMaterial()->GridColor().ToAlphaColor(); }
  void SetGridColor(TAlphaColor AValue) { GridMaterial()->SetGridColor(TAlphaColorF::Create(AValue)); }

  // The inherited set-up, then one regeneration so that the first text holds the grid.
  void AfterConstruction() override;

  // The fields a deep copy takes over beside the default source's (platform/DuplicationFields.h).
  static const TDuplicationFields& DuplicationFields();

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
};
