#pragma once
// The depth pass: the render list once, before the main pass, with a depth material in place of
// every mesh's own, into a one-channel half-float texture of its own renderer. The shadow-map and
// variance-shadow-map passes derive from it and look from a light.
//
// The depth written is chosen by TDepthMethod: the window depth 0..1 (dmDefault), the clip-space
// z not divided by w (dmMVPPosZ), or the view-space z (dmModelViewPosZ).
#include <cstdint>
#include <memory>

#include "lib/render/Quelmar.Controller.h"
#include "lib/render/Quelmar.Renderer.h"

class TLight;
class TContextShader;
class TCustomDepthMaterialSource;

enum class TDepthMethod : uint8_t { dmDefault, dmMVPPosZ, dmModelViewPosZ };

class TCustomDepthMaterial : public TQuelmarRenderPassMaterial {
public:
  explicit TCustomDepthMaterial(TQuelmarRenderPassMaterialSource* ASource) : TQuelmarRenderPassMaterial(ASource) {}
  TDepthMethod DepthMethod = TDepthMethod::dmDefault;

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& AContext) override;
  // The apply sets the matrix itself, from the owner pass.
  std::string DoGetMaterialProperty(TProperty) const override { return {}; }
  void SetOwnerMatrix(TCustomContextOpenGL& AContext);

  TContextShader* FModelViewVertexShader = nullptr; // owned by the shader manager
  TContextShader* FClipSpaceVertexShader = nullptr;
  TContextShader* FPositionPixelShader = nullptr;
};

class TCustomDepthMaterialSource : public TQuelmarRenderPassMaterialSource {
public:
  using TQuelmarRenderPassMaterialSource::TQuelmarRenderPassMaterialSource;
  TDepthMethod DepthMethod() { return DepthMaterial()->DepthMethod; }
  void SetDepthMethod(TDepthMethod AValue) { DepthMaterial()->DepthMethod = AValue; }
  void UpdateInputTexture() override {}
  TCustomDepthMaterial* DepthMaterial() { return static_cast<TCustomDepthMaterial*>(Material()); }

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TCustomDepthMaterial>(this); }
};

// The shadow passes' sources name the light they look from.
class TLightDepthMaterialSource : public TCustomDepthMaterialSource {
public:
  using TCustomDepthMaterialSource::TCustomDepthMaterialSource;
  TLight* Light() const { return FLight; }
  void SetLight(TLight* AValue) { FLight = AValue; }

private:
  TLight* FLight = nullptr;
};

class TQuelmarRenderPassCustomDepth : public TQuelmarRenderPassController {
public:
  TQuelmarRenderPassCustomDepth(TComponent* AOwner, std::string AId = {})
      : TQuelmarRenderPassController(AOwner, std::move(AId))
  {
  }
  ~TQuelmarRenderPassCustomDepth() override;

  static const TMetaClass& StaticClass();
  static const TDuplicationFields& DuplicationFields();

  TAlphaColor DefaultColor = 0xFF000000;
  float DefaultDepth = 1.0f;
  TDepthMethod DepthMethod() const;
  void SetDepthMethod(TDepthMethod AValue);
  TPoint MapSize() const { return ViewportSize(); }
  void SetMapSize(TPoint AValue) { SetPassSize(AValue); }
  TCustomDepthMaterialSource* DepthSource() const { return FSource.get(); }

  // V := the view, P := the projection, texture matrix := V x P; AContext looks through V.
  virtual void SetupMatrices(TContext3D* AContext);

protected:
  void SetupDefaults() override;
  TQuelmarRenderPassMaterialSource* CreateMaterialSource() override;
  virtual std::unique_ptr<TCustomDepthMaterialSource> MakeDepthSource();
  std::unique_ptr<TTexture> DoCreateCompositeTexture(TObject* ASender, TPoint ASize, float AScale) override;
  // The renderer draws into its first colour target only (the depth map).
  void CreateRenderer() override;
  // One channel (R16F); the variance pass stores two.
  virtual bool TwoChannels() const { return false; }
  void DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass) override;
  void DoOnRenderPassEnd(int32_t ACount, TRenderPassRecord* APass) override;
  // Clears the target and looks through the pass's matrices.
  void PrepareIteration();

  std::unique_ptr<TCustomDepthMaterialSource> FSource;
};

// The base of the two shadow passes: the depth seen from a light. A light that is freed is
// forgotten. A shadow pass reads no other pass, so it ignores an input pass.
class TQuelmarRenderPassLightDepth : public TQuelmarRenderPassCustomDepth {
public:
  using TQuelmarRenderPassCustomDepth::TQuelmarRenderPassCustomDepth;

  static const TMetaClass& StaticClass();
  // The light: the copy of a light copied along, else the same one.
  static const TDuplicationFields& DuplicationFields();

  TLight* Light() const;
  void SetLight(TLight* AValue);
  void SetInputPass(TQuelmarRenderPassController*) {}

  // The view from the light; raises NoLightMessage without one.
  TMatrix3D GetViewMatrix(TContext3D* AContext) override;

protected:
  void SetupDefaults() override;
  virtual const char* NoLightMessage() const = 0;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
};

// The vertex shader that hands the clip-space position on (the variance pass's as well).
const char* DepthClipSpaceVertexShaderText();

// The view from a light: along its direction for a directional or spot light, towards the origin
// for any other. Up is (0, -1, 0) unless the view runs along that axis, where (0, 0, 1) serves.
// Without a light, outside design time, AMessage is raised; at design time the identity is used.
TMatrix3D LightViewMatrix(const TLight* ALight, const char* AMessage);
