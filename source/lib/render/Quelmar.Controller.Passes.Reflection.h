#pragma once
// The reflection pass: the scene once more before the main pass, with the scene's own materials,
// from the camera mirrored at a mirror plane, clipped at that plane. The default material projects
// the picture onto the mirror with the pass's texture matrix times the bias.
//
// The mirrored camera looks from the eye mirrored at the plane to the point the camera looks at
// on the plane, with an angle of view that takes in MirrorSize there. When the eye is behind the
// mirror, the context's original camera mirrored by the scaling (1, -1, 1) is used and the pass
// camera stays where it was.
#include <memory>

#include "lib/render/Quelmar.Controller.h"
#include "lib/render/Quelmar.Renderer.h"

class TCamera;

class TQuelmarRenderPassReflection : public TQuelmarRenderPassController {
public:
  TQuelmarRenderPassReflection(TComponent* AOwner, std::string AId = {});
  ~TQuelmarRenderPassReflection() override;

  static const TMetaClass& StaticClass();
  // The mirror and the camera it mirrors (the copy of a camera copied along, else the same one).
  static const TDuplicationFields& DuplicationFields();

  // The camera the reflection mirrors (the viewport's current camera when none is set at the
  // first iteration); a camera that is freed is forgotten.
  TCamera* Camera() const { return FCamera; }
  void SetCamera(TCamera* AValue);
  // The camera the pass renders through (the mirrored one).
  TCamera* PassCamera() const { return FPassCamera.get(); }
  TPoint3D MirrorPosition{0, 0, 0};
  TPoint3D MirrorNormal{0, -1, 0};
  float MirrorSize = 10.0f;
  float AngleOfView() const { return FAngleOfView; }

  TMatrix3D GetViewMatrix(TContext3D* AContext) override;
  // The projection the mirrored view was rendered with.
  TMatrix3D GetProjectionMatrix(TContext3D* AContext) override { return FProjMatrix; }
  virtual void SetupMatrices(TContext3D* AContext);

  // Stored in a component stream: the mirror's point and normal in their text form
  // ("MirrorPositionPoint", "MirrorNormalVector") and MirrorSize.
  void DefineProperties(TFiler& AFiler) override;

  // The mirrored camera for eye AEye looking along ADirection: false (nothing written) when the
  // eye is not in front of the mirror.
  bool ComputeMirroredCamera(const TPoint3D& AEye, const TPoint3D& ADirection, TPoint3D& AMirroredEye,
                             TPoint3D& ATarget, float& AAngleOfView) const;

protected:
  void SetupDefaults() override;
  void DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass) override;
  void DoOnRenderPassEnd(int32_t ACount, TRenderPassRecord* APass) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  std::unique_ptr<TCamera> FPassCamera;
  TCamera* FCamera = nullptr;
  TCamera* FViewportCamera = nullptr; // the viewport's camera while the pass camera stands in
  bool FCameraSwitched = false;
  float FAngleOfView = 45.0f;
};
