#pragma once
// The matrices a scene pass renders with: its view (the camera it looks through), its projection,
// the texture matrix (view x projection, what a material reading the pass's picture projects
// with) and the constant bias that takes clip space -1..1 to texture space 0..1. Each of the
// depth, shadow, blur, reflection, refraction and environment passes derives from this class and
// replaces the view or the projection.
//
// Both matrices are computed when marked for recalculation: every iteration begin and end marks the
// view, a size change the projection.
#include <memory>

#include "lib/render/Quelmar.Controller.h"
#include "lib/render/Quelmar.Renderer.h"

class TCamera;

class TQuelmarMatrixRenderPass : public TQuelmarRenderPassController {
public:
  using TQuelmarRenderPassController::TQuelmarRenderPassController;

  // Rows (0.5, 0, 0, 0), (0, 0.5, 0, 0), (0, 0, 0.5, 0), (0.5, 0.5, 0.5, 1).
  static const TMatrix3D& BiasMatrix();

  const TMatrix3D& ViewMatrix() const { return FViewMatrix; }
  const TMatrix3D& ProjMatrix() const { return FProjMatrix; }
  const TMatrix3D& TextureMatrix() const { return FTextureMatrix; }
  // With the renderer's context; the identity without a renderer.
  TMatrix3D GetViewMatrix();
  TMatrix3D GetProjectionMatrix();
  // The camera the pass looks through: the viewport camera's view, else the renderer context's
  // camera matrix, else AContext's, else the identity.
  virtual TMatrix3D GetViewMatrix(TContext3D* AContext);
  // With OverwriteViewportSize the perspective of the viewport camera's angle of view over the
  // pass's own size (near 1, far 1000), else the renderer context's projection.
  virtual TMatrix3D GetProjectionMatrix(TContext3D* AContext);
  // The texture matrix, times the bias when AUseBias.
  virtual TMatrix3D GetTextureMatrix(TContext3D* AContext, bool AUseBias);

  void MarkViewForRecalculation() { FRecalcView = true; }
  void MarkProjectionForRecalculation() { FRecalcProjection = true; }
  // Sets the size and marks both matrices for recalculation.
  void SetPassSize(TPoint AValue);
  void UpdateOnResize() override;

  // The viewport's current camera when the viewport is a scene view (nullptr otherwise).
  TCamera* ViewportCurrentCamera() const;

protected:
  void SetupDefaults() override;
  void DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass) override;
  void DoOnRenderPassEnd(int32_t ACount, TRenderPassRecord* APass) override;
  // The renderer is made with the composite texture MakeCompositeTexture returns (the renderer's
  // default one for nullptr), then given PassRenderTargets when that is not empty.
  void CreateRenderer() override;
  virtual std::unique_ptr<TTexture> MakeCompositeTexture(TPoint, float) { return nullptr; }
  virtual TRenderTargets PassRenderTargets() const { return {}; }
  // The angle of view of the viewport's current camera (45 without a viewport).
  float ViewportAngleOfView() const;

  TMatrix3D FViewMatrix = TMatrix3D::Identity();
  TMatrix3D FProjMatrix = TMatrix3D::Identity();
  TMatrix3D FTextureMatrix = TMatrix3D::Identity();
  bool FRecalcView = true;
  bool FRecalcProjection = true;
};

// The perspective the passes share: vertical angle in degrees, near 1, far 1000.
TMatrix3D PassPerspective(float AAngleOfView, float AAspect);
