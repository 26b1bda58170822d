#pragma once
// The platform's materials. A material sets up a context for drawing (shaders and their
// variables); a material source is the component that scenes hold and that makes its material.
// TColorMaterialSource draws in one colour with shaders of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Components.h"
#include "platform/Context3D.h"
#include "platform/Types3D.h"

class TContextShader;

class TMaterial {
public:
  // The matrices a draw hands to the material's shaders, by the variable names it gives.
  enum class TProperty { ModelViewProjection, ModelView, ModelViewInverseTranspose };

  TMaterial() = default;
  virtual ~TMaterial() = default;
  TMaterial(const TMaterial&) = delete;
  TMaterial& operator=(const TMaterial&) = delete;

  // Runs DoInitialize once (materials are made, then initialised: see DESIGN's construction rule).
  void Initialize();
  bool Initialized() const { return FInitialized; }

  void Apply(TContext3D& AContext);
  void Reset(TContext3D& AContext) { DoReset(AContext); }
  // The shader variable that takes the matrix; empty when the material's shaders take none.
  std::string GetMaterialProperty(TProperty AProperty) const { return DoGetMaterialProperty(AProperty); }

  bool Modified() const { return FModified; }
  std::function<void(TMaterial&)> OnChange;

protected:
  virtual void DoInitialize() {}
  virtual void DoApply(TContext3D& AContext) {}
  virtual void DoReset(TContext3D& AContext) {}
  // A setting changed: marks the material modified and tells OnChange.
  virtual void DoChange();
  virtual std::string DoGetMaterialProperty(TProperty AProperty) const { return {}; }

  bool FModified = false;

private:
  bool FInitialized = false;
};

// A material with a vertex and a pixel shader, which its apply makes current.
class TCustomMaterial : public TMaterial {
public:
  TContextShader* VertexShader() const { return FVertexShader; }
  TContextShader* PixelShader() const { return FPixelShader; }

protected:
  void DoApply(TContext3D& AContext) override;
  // "MVPMatrix" for the model-view-projection matrix.
  std::string DoGetMaterialProperty(TProperty AProperty) const override;

  TContextShader* FVertexShader = nullptr;   // not owned (the shader manager or the material family)
  TContextShader* FPixelShader = nullptr;
};

// One colour, its alpha multiplied by the draw's opacity; premultiplied, as the default blending
// (one, one minus source alpha) expects.
class TColorMaterial : public TCustomMaterial {
public:
  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor AValue);

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& AContext) override;

private:
  TAlphaColor FColor = TAlphaColors::Red;
};

// The component that makes a material and tells its users when it changed.
class TMaterialSource : public TComponent {
public:
  explicit TMaterialSource(TComponent* AOwner) : TComponent(AOwner) {}
  ~TMaterialSource() override;

  static const TMetaClass& StaticClass();

  // The material, made (and initialised) on first request.
  TMaterial* Material();
  bool HasMaterial() const { return FMaterial != nullptr; }
  // The source's material, or nullptr without a source.
  static TMaterial* ValidMaterial(TMaterialSource* ASource) { return ASource != nullptr ? ASource->Material() : nullptr; }

  // Users hear of changes of the material's settings; a key removes its listener again.
  void AddChangeListener(const void* AKey, std::function<void(TMaterialSource&)> AListener);
  void RemoveChangeListener(const void* AKey);

protected:
  virtual std::unique_ptr<TMaterial> CreateMaterial() = 0;
  // Tells every listener.
  void Changed();

private:
  std::unique_ptr<TMaterial> FMaterial;
  std::vector<std::pair<const void*, std::function<void(TMaterialSource&)>>> FListeners;
};

class TColorMaterialSource : public TMaterialSource {
public:
  explicit TColorMaterialSource(TComponent* AOwner, TAlphaColor AColor = TAlphaColors::Red)
      : TMaterialSource(AOwner), FColor(AColor)
  {
  }

  static const TMetaClass& StaticClass();

  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor AValue);

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;

private:
  TAlphaColor FColor;
};
