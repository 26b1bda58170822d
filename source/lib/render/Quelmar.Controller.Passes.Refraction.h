#pragma once
// The refraction pass: the scene once more before the main pass, from the viewport camera with
// the scene's own materials, clipped at a surface plane (unless ClippingEnabled is off), into a
// forward renderer with all its channels. The default material reads the picture and, as
// "DepthTexture", the renderer's position channel.
//
// A failure while an iteration is prepared is logged (once until an iteration succeeds again) and
// the frame goes on.
#include "lib/render/Quelmar.Controller.h"
#include "lib/render/Quelmar.Renderer.h"

class TQuelmarRenderPassRefraction : public TQuelmarRenderPassController {
public:
  using TQuelmarRenderPassController::TQuelmarRenderPassController;

  static const TMetaClass& StaticClass();
  static const TDuplicationFields& DuplicationFields();

  bool ClippingEnabled = true;
  TPoint3D SurfacePosition{0, 0, 0};
  TPoint3D SurfaceNormal{0, 1, 0};
  float SurfaceCutOff = 0.0f;

  // The position channel of the renderer (nullptr without one).
  virtual TTexture* OutputDepthTexture() const;
  virtual void SetupMatrices();
  // The bias alone, whatever is asked.
  TMatrix3D GetTextureMatrix(TContext3D* AContext, bool AUseBias) const override;

  // Stored in a component stream: ClippingEnabled, the surface point and normal in their text form
  // ("SurfacePositionPoint", "SurfaceNormalVector") and SurfaceCutOff.
  void DefineProperties(TFiler& AFiler) override;

protected:
  void SetupDefaults() override;
  void DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass) override;
  void DoOnRenderPassEnd(int32_t ACount, TRenderPassRecord* APass) override;

private:
  bool FFailureLogged = false;
};
