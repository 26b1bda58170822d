#pragma once
// The internal pass of the composite renderers: one full-screen rectangle that merges the albedo
// channel with the weighted translucent accumulation and its coverage into the composite texture,
// applying the three saturation factors (opaque, translucent average, result; 0.001 or less
// changes nothing). It draws through the composite renderer's own context and is never entered in
// a pass table.
#include <string>

#include "lib/render/Quelmar.Controller.h"

class TDeferredCompositeMaterialSource;

class TDeferredCompositeMaterial : public TQuelmarRenderPassMaterial {
public:
  explicit TDeferredCompositeMaterial(TQuelmarRenderPassMaterialSource* ASource) : TQuelmarRenderPassMaterial(ASource) {}

  TTexture* AlbedoTexture() const { return FAlbedoTexture; }
  TTexture* TranslucentAlbedoTexture() const { return FTranslucentAlbedoTexture; }
  TTexture* AlphaTexture() const { return FAlphaTexture; }
  TTexture* PositionTexture() const { return FPositionTexture; }
  TTexture* NormalsTexture() const { return FNormalsTexture; }
  virtual void SetAlbedoTexture(TTexture* AValue) { SetTexture(FAlbedoTexture, AValue); }
  virtual void SetTranslucentAlbedoTexture(TTexture* AValue) { SetTexture(FTranslucentAlbedoTexture, AValue); }
  virtual void SetAlphaTexture(TTexture* AValue) { SetTexture(FAlphaTexture, AValue); }
  virtual void SetPositionTexture(TTexture* AValue) { SetTexture(FPositionTexture, AValue); }
  virtual void SetNormalsTexture(TTexture* AValue) { SetTexture(FNormalsTexture, AValue); }
  TPoint3D Saturation{0, 0, 0};

  static const char* VertexShaderText();
  static const char* PixelShaderText();

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& AContext) override;
  // The apply sets its matrix itself, from the owner pass.
  std::string DoGetMaterialProperty(TProperty) const override { return {}; }

private:
  void SetTexture(TTexture*& AField, TTexture* AValue);

  TTexture* FAlbedoTexture = nullptr;   // the five textures belong to the renderer
  TTexture* FTranslucentAlbedoTexture = nullptr;
  TTexture* FAlphaTexture = nullptr;
  TTexture* FPositionTexture = nullptr;
  TTexture* FNormalsTexture = nullptr;
};

class TDeferredCompositeMaterialSource : public TQuelmarRenderPassMaterialSource {
public:
  using TQuelmarRenderPassMaterialSource::TQuelmarRenderPassMaterialSource;
  void UpdateInputTexture() override {}
  TDeferredCompositeMaterial* CompositeMaterial() { return static_cast<TDeferredCompositeMaterial*>(Material()); }

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TDeferredCompositeMaterial>(this); }
};

class TQuelmarRenderPassDeferredComposite : public TQuelmarRenderPassController {
public:
  using TQuelmarRenderPassController::TQuelmarRenderPassController;
  ~TQuelmarRenderPassDeferredComposite() override;

  bool IsInternalRenderPass() const override { return true; }

  TTexture* Albedo() { return Material()->AlbedoTexture(); }
  void SetAlbedo(TTexture* AValue) { Material()->SetAlbedoTexture(AValue); }
  TTexture* TranslucentAlbedo() { return Material()->TranslucentAlbedoTexture(); }
  void SetTranslucentAlbedo(TTexture* AValue) { Material()->SetTranslucentAlbedoTexture(AValue); }
  TTexture* Alpha() { return Material()->AlphaTexture(); }
  void SetAlpha(TTexture* AValue) { Material()->SetAlphaTexture(AValue); }
  TTexture* Position() { return Material()->PositionTexture(); }
  void SetPosition(TTexture* AValue) { Material()->SetPositionTexture(AValue); }
  TTexture* Normals() { return Material()->NormalsTexture(); }
  void SetNormals(TTexture* AValue) { Material()->SetNormalsTexture(AValue); }
  TPoint3D Saturation() { return Material()->Saturation; }
  void SetSaturation(const TPoint3D& AValue) { Material()->Saturation = AValue; }

  // The output is the composite renderer's own composite texture.
  TTexture* GetOutputTexture() const override;

protected:
  void SetupDefaults() override;
  void CreateRenderer() override {}
  void DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass) override;

private:
  TDeferredCompositeMaterial* Material();
  std::unique_ptr<TDeferredCompositeMaterialSource> FSource;
};
