#pragma once
// The environment pass: the scene six times, with the scene's own materials, from one point into
// the six faces of a cube map, before the main pass. The default material reflects and refracts it
// ("EnvironmentTexture"); the sky box can show it. A static environment (IsDynamic off) renders
// once and disables itself until InvalidateEnvironment or a move asks for it again.
#include <memory>

#include "lib/render/Quelmar.Controller.h"
#include "lib/render/Quelmar.Renderer.h"

class TCamera;
class TQuelmarTexture;

class TQuelmarRenderPassEnvironment : public TQuelmarRenderPassController {
public:
  TQuelmarRenderPassEnvironment(TComponent* AOwner, std::string AId = {});
  ~TQuelmarRenderPassEnvironment() override;

  static const TMetaClass& StaticClass();
  // The copy keeps the camera its constructor made, placed where the source's stands.
  static const TDuplicationFields& DuplicationFields();

  // The camera the faces are rendered through (angle of view 90, owned by the pass).
  TCamera* Camera() const { return FCamera; }
  // The side of the cube map: a power of two (a value in between goes up to the next one).
  int32_t MapSize() const { return ViewportSize().X; }
  void SetMapSize(int32_t AValue);
  // The cube map (the renderer's composite texture), nullptr without a renderer.
  TQuelmarTexture* CubeMap() const;
  bool IsDynamic = false;
  TPoint3D Position() const;
  void SetPosition(const TPoint3D& AValue);
  // Renders the six faces again in the next frame.
  void InvalidateEnvironment() { SetEnabled(true); }

  // Stored in a component stream: IsDynamic and the position in its text form ("PositionPoint").
  void DefineProperties(TFiler& AFiler) override;

  TMatrix3D GetViewMatrix(TContext3D* AContext) override;
  TMatrix3D GetProjectionMatrix(TContext3D* AContext) override;
  virtual void SetupMatrices(TContext3D* AContext);
  TTexture* GetOutputTexture() const override;

protected:
  void SetupDefaults() override;
  void CreateRenderer() override;
  std::unique_ptr<TTexture> DoCreateCompositeTexture(TObject* ASender, TPoint ASize, float AScale) override;
  void DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass) override;
  void DoOnRenderPassEnd(int32_t ACount, TRenderPassRecord* APass) override;

private:
  TCamera* FCamera = nullptr; // owned as a component
};
