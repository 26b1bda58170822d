#pragma once
// Renderers: one off-screen OpenGL context with the textures it renders into, and the set-up of
// that context for the phases of a frame (main pass, opaque objects, translucent objects, and for
// the composite kinds the composition).
//
// The composite kinds draw opaque objects into an albedo channel and translucent objects with
// weighted blended order-independent transparency: buffer 0 of the translucent framebuffer sums
// colour times weight and the weights, buffer 1 (the alpha channel) the coverage
// 1 - product(1 - alpha); the internal composite pass resolves them over the albedo. The
// translucent framebuffer shares the opaque phase's depth, so an opaque object in front hides a
// translucent one behind it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/context/Quelmar.Context.Buffers.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/context/Quelmar.Context.Texturing.h"
#include "lib/render/Quelmar.Context.Rendering.h"
#include "lib/render/Quelmar.Controller.h"

class TQuelmarRenderPassDeferredComposite;

// Makes the composite texture in place of the renderer's default one (size, scale); the renderer
// owns what it returns. Returning nullptr leaves the default.
using TOnRendererCreateCompositeTexture = std::function<std::unique_ptr<TTexture>(TObject* ASender, TPoint ASize, float AScale)>;

class TRenderer : public TObject {
public:
  ~TRenderer() override;
  TRenderer(const TRenderer&) = delete;
  TRenderer& operator=(const TRenderer&) = delete;

  // A renderer of the kind, made and set up (the virtual steps of construction run on the final
  // class). AOwner is the viewport (an IRenderPassViewport), a render-pass controller, or nullptr.
  static std::unique_ptr<TRenderer> Create(TRendererType AType, const std::string& AId, TComponent* AOwner,
                                           TRendererFlags AFlags, TOnRendererCreateCompositeTexture AEvent = {});

  const std::string& Id() const { return FId; }
  TRendererFlags Flags() const { return FFlags; }
  TContext3D* SharedContext() const { return FSharedContext.get(); }
  TCustomContextOpenGL* GLContext() const { return dynamic_cast<TCustomContextOpenGL*>(FSharedContext.get()); }
  TTexture* CompositeTexture() const { return FCompositeTexture.get(); }
  TComponent* Owner() const { return FOwner; }
  TRenderTargets RenderTargets() const { return FRenderTargets; }
  void SetRenderTargets(TRenderTargets AValue) { FRenderTargets = AValue; }
  TPoint Size() const { return FSize; }
  virtual void SetSize(TPoint AValue);
  float Scale() const { return FScale; }
  virtual void SetScale(float AValue);
  TAlphaColorF Color() const { return FColor; }
  void SetColor(const TAlphaColorF& AValue) { FColor = AValue; }
  TFrameBufferObject* DefaultFrameBuf() const;
  TFrameBufferObject* TranslucentBuf() const;

  void Resize(TPoint ASize, float AScale) { DoResize(ASize, AScale); }
  virtual void Apply();
  virtual void Reset();

  virtual void BeginMainRenderPass(const TMatrix3D& ACamera, float AAngleOfView);
  virtual void EndMainRenderPass();
  virtual bool BeginOpaqueRendering() = 0;
  virtual void EndOpaqueRendering() = 0;
  virtual bool BeginTranslucentRendering() = 0;
  virtual void EndTranslucentRendering() = 0;

protected:
  TRenderer(std::string AId, TComponent* AOwner, TRendererFlags AFlags, TOnRendererCreateCompositeTexture AEvent);
  // The second phase of construction: size from the owner and the context.
  virtual void Initialize();

  virtual void DoResize(TPoint ASize, float AScale);
  virtual void CreateOffscreenContext();
  virtual TTexture* CreateCompositeTexture();
  virtual void CreateRenderTargets();
  virtual void DestroyRenderTargets(bool AFinal) {}
  virtual void AttachRenderTargets() {}
  void ReleaseContext();
  // The start every phase drawing into the default framebuffer shares: depth tested (less or
  // equal) and written, front faces, the default framebuffer bound, the scene begun, blending off.
  bool BeginOpaqueScene(TCustomContextOpenGL& AGL);
  // Unbinds the default framebuffer and ends the scene.
  void EndDefaultBufferScene();

  std::string FId;
  TRendererFlags FFlags;
  TMultisample FMultisample = TMultisample::TwoSamples;
  std::unique_ptr<TTexture> FCompositeTexture;
  std::unique_ptr<TContext3D> FSharedContext;   // after the texture it renders into: freed first
  TRenderTargets FRenderTargets{TRenderTarget::Color_0};
  TComponent* FOwner;
  TPoint FSize{64, 64};
  float FScale = 1.0f;
  TAlphaColorF FColor{0, 0, 0, 0};
  TOnRendererCreateCompositeTexture FOnCreateCompositeTexture;
};

// Everything straight into one colour target; translucent objects blend into the same picture.
class TLegacyRenderer : public TRenderer {
public:
  bool BeginOpaqueRendering() override;
  void EndOpaqueRendering() override;
  bool BeginTranslucentRendering() override;
  void EndTranslucentRendering() override;

protected:
  friend class TRenderer;
  using TRenderer::TRenderer;
  void Initialize() override;
};

class TCompositeRenderer : public TRenderer {
public:
  ~TCompositeRenderer() override;

  TTexture* AlbedoTexture() const { return FAlbedoTexture.get(); }
  TTexture* TranslucentAlbedoTexture() const { return FTranslucentAlbedoTexture.get(); }
  TTexture* AlphaTexture() const { return FAlphaTexture.get(); }
  TTexture* PositionTexture() const { return FPositionTexture.get(); }
  TTexture* NormalsTexture() const { return FNormalsTexture.get(); }
  TQuelmarRenderPassDeferredComposite* DeferredCompositeCtrl() const { return FDeferredCompositeCtrl.get(); }

  float TranslucentDistance() const { return FTranslucentDistance; }
  // Clamped to 1 .. 10000; copied into the context.
  void SetTranslucentDistance(float AValue);
  TPoint3D Saturation() const { return FSaturation; }
  void SetSaturation(const TPoint3D& AValue);

  bool BeginOpaqueRendering() override;
  void EndOpaqueRendering() override;
  bool BeginTranslucentRendering() override;
  void EndTranslucentRendering() override;
  // Merges the channels into the composite texture with the internal composite pass. Raises
  // "renderer do not contain composite render-pass" without a composition controller.
  virtual void Composite(const TRenderContext* ARenderContext);

protected:
  friend class TRenderer;
  using TRenderer::TRenderer;
  void Initialize() override;
  void CreateOffscreenContext() override;
  void CreateRenderTargets() override;
  void DestroyRenderTargets(bool AFinal) override;

  std::unique_ptr<TQuelmarTexture> FAlbedoTexture, FTranslucentAlbedoTexture, FAlphaTexture, FPositionTexture,
      FNormalsTexture;
  std::unique_ptr<TQuelmarRenderPassDeferredComposite> FDeferredCompositeCtrl;
  std::unique_ptr<TRenderPassRecord> FCompositePass;
  float FTranslucentDistance = 0.0f;
  TPoint3D FSaturation{0, 0, 0};
};

// The composite renderer that attaches its channel textures to the context's framebuffers: the
// kind used by default.
class TForwardRenderer : public TCompositeRenderer {
protected:
  friend class TRenderer;
  using TCompositeRenderer::TCompositeRenderer;
  void AttachRenderTargets() override;
};
