/*
 * Gives each renderer an off-screen context built around a composite texture, and runs the opaque
 * and translucent phases of a frame in it. The legacy renderer draws both phases into that one
 * texture. The composite renderer draws albedo, alpha, position and normals into separate
 * channels, and Composite then joins them into the composite texture. Initialize makes the context
 * only; Apply attaches the targets and must come before the phases, which run opaque, translucent,
 * composite. A change of size or scale rebuilds context, textures and targets together, so raw
 * pointers taken from them last only until then.
 */
#include "lib/render/Quelmar.Renderer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

#include "lib/context/Quelmar.Context.Platform.h"
#include "lib/render/Quelmar.Controller.Passes.Deferred.Composite.h"
#include "platform/Exceptions.h"

namespace {

using PF = TPixelFormatEx;
using DT = TQuelmarTextureDataType;
using RT = TRenderTarget;
using BF = TBlendFactor;

// Rounds by the current floating-point mode, which by default sends halves to the even neighbour:
// 799.6 gives 800, 2.5 gives 2 and 3.5 gives 4.
int32_t RoundToInt(double AValue)
{
  return static_cast<int32_t>(std::nearbyint(AValue));
}

// Nearest filtering matters for channels that hold data: a read returns one stored texel, while
// linear filtering would mix the positions or normals of neighbouring surfaces at an edge.
std::unique_ptr<TQuelmarTexture> MakeChannel(TPoint ASize, float AScale, PF AComponents, PF AFormat, DT AType)
{
  auto texture = std::make_unique<TQuelmarTexture>();
  texture->SetStyle({TTextureStyle::RenderTarget});
  texture->SetComponents(AComponents);
  texture->SetFormat(AFormat);
  texture->SetDataType(AType);
  texture->SetPixelFormat(static_cast<TPixelFormat>(AComponents)); // a texture without one is never made
  texture->SetMinFilter(TTextureFilter::Nearest);
  texture->SetMagFilter(TTextureFilter::Nearest);
  texture->SetTextureScale(AScale);
  texture->SetSize(ASize.X, ASize.Y);
  return texture;
}

// A renderer may be freed or rebuilt in the middle of a frame (its controller freed by a handler):
// its framebuffers unbind as they detach and go, which must not take the frame's own binding with
// them. A binding of a framebuffer that went is gone anyway.
class TKeepFramebufferBinding {
public:
  // Without a current GL context neither the constructor nor the destructor makes a GL call, so a
  // renderer can also be freed then.
  TKeepFramebufferBinding() : FCurrent(GLContextIsCurrent())
  {
    if (FCurrent) {
      // Draw and read framebuffers are separate bindings in GL and may differ, so each is saved
      // and put back by itself.
      glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &FBound[0]);
      glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &FBound[1]);
    }
  }
  ~TKeepFramebufferBinding()
  {
    if (!FCurrent)
      return;
    // A saved name may have been deleted in between, and binding a deleted name is an error in
    // core GL. If 7 was bound and has gone, 0 is bound instead; a saved 0 also ends as 0.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, glIsFramebuffer(static_cast<GLuint>(FBound[0])) ? FBound[0] : 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, glIsFramebuffer(static_cast<GLuint>(FBound[1])) ? FBound[1] : 0);
  }
  // A copy would restore the same bindings a second time, at a moment when the frame may have
  // moved on.
  TKeepFramebufferBinding(const TKeepFramebufferBinding&) = delete;
  TKeepFramebufferBinding& operator=(const TKeepFramebufferBinding&) = delete;

private:
  bool FCurrent;
  // Index 0 is the draw binding, index 1 the read binding.
  GLint FBound[2] = {0, 0};
};

} // namespace

// ---------------------------------------------------------------------------------------- TRenderer

TRenderer::TRenderer(std::string AId, TComponent* AOwner, TRendererFlags AFlags,
                     TOnRendererCreateCompositeTexture AEvent)
    : FId(std::move(AId)), FFlags(AFlags), FOwner(AOwner), FOnCreateCompositeTexture(std::move(AEvent))
{
}

TRenderer::~TRenderer()
{
  // The derived parts are gone by now, so only the context and composite texture are left to free.
  // After a composite renderer's destructor both are already null and this does nothing.
  ReleaseContext();
}

std::unique_ptr<TRenderer> TRenderer::Create(TRendererType AType, const std::string& AId, TComponent* AOwner,
                                             TRendererFlags AFlags, TOnRendererCreateCompositeTexture AEvent)
{
  std::unique_ptr<TRenderer> renderer;
  if (AType == TRendererType::LegacyRenderer)
    renderer.reset(new TLegacyRenderer(AId, AOwner, AFlags, std::move(AEvent)));
  else
    renderer.reset(new TForwardRenderer(AId, AOwner, AFlags, std::move(AEvent)));
  // Initialize runs on the finished object: a virtual call from the base constructor would stop at
  // the base's version.
  renderer->Initialize();
  return renderer;
}

void TRenderer::Initialize()
{
  // The owner decides the first size. An owner that is neither a viewport nor a controller, or is
  // null, leaves the renderer without a context until a later resize.
  if (auto* viewport = dynamic_cast<IRenderPassViewport*>(FOwner)) {
    FSize = TPoint(RoundToInt(viewport->ViewportWidth()), RoundToInt(viewport->ViewportHeight()));
    FScale = viewport->ViewportScale();
    CreateOffscreenContext();
  } else if (auto* controller = dynamic_cast<TQuelmarRenderPassController*>(FOwner)) {
    FSize = controller->ViewportSize();
    FScale = controller->ViewportScale();
    CreateOffscreenContext();
  }
}

void TRenderer::SetSize(TPoint AValue)
{
  if (AValue != FSize)
    DoResize(AValue, FScale);
}

void TRenderer::SetScale(float AValue)
{
  if (AValue != FScale)
    DoResize(FSize, AValue);
}

void TRenderer::DoResize(TPoint ASize, float AScale)
{
  // Compares with the live context, not with FSize and FScale, so a renderer that has no context
  // goes on to build one.
  if (FSharedContext && FSharedContext->Width() == ASize.X && FSharedContext->Height() == ASize.Y &&
      FSharedContext->Scale() == AScale)
    return;
  // The new values are stored first because the composite texture and the channels are sized from
  // these fields. The context comes before the targets, as creating it drops the existing targets.
  FSize = ASize;
  FScale = AScale;
  CreateOffscreenContext();
  CreateRenderTargets();
}

void TRenderer::ReleaseContext()
{
  // Both are tested because a zero size leaves a composite texture without a context.
  if (!FSharedContext && !FCompositeTexture)
    return;
  const TKeepFramebufferBinding keep;
  // The context was created from the composite texture, so it goes first and the texture outlives
  // its user.
  FSharedContext.reset();
  FCompositeTexture.reset();
}

void TRenderer::CreateOffscreenContext()
{
  {
    // The guard ends with this inner block, so the old binding is back before the new context is
    // created. Targets go before the context because detaching the channels needs its
    // framebuffers.
    const TKeepFramebufferBinding keep;
    DestroyRenderTargets(false);
    ReleaseContext();
  }
  TTexture* texture = CreateCompositeTexture();
  if (texture == nullptr || texture->IsEmpty())
    return; // a size of zero makes no context
  FSharedContext = TContextManager::CreateFromTexture(texture, FMultisample, true);
}

// The event has the first say; without a handler, or when it returns null, a BGRA texture of 8
// bits per channel is made. The result is only borrowed: FCompositeTexture owns it.
TTexture* TRenderer::CreateCompositeTexture()
{
  FCompositeTexture.reset();
  if (FOnCreateCompositeTexture)
    FCompositeTexture = FOnCreateCompositeTexture(this, FSize, FScale);
  if (!FCompositeTexture) {
    auto texture = std::make_unique<TQuelmarTexture>();
    texture->SetStyle({TTextureStyle::RenderTarget});
    texture->SetComponents(PF::RGBA8);
    texture->SetFormat(PF::BGRA);
    texture->SetDataType(DT::dtUnsignedByte);
    texture->SetPixelFormat(TPixelFormat::BGRA);
    texture->SetMinFilter(TTextureFilter::Nearest);
    texture->SetMagFilter(TTextureFilter::Nearest);
    texture->SetTextureScale(FScale);
    texture->SetSize(FSize.X, FSize.Y);
    FCompositeTexture = std::move(texture);
  }
  return FCompositeTexture.get();
}

void TRenderer::CreateRenderTargets()
{
  // The base has no targets to make and only clears old ones; the composite renderer calls this
  // first and then builds its own.
  DestroyRenderTargets(false);
}

TFrameBufferObject* TRenderer::DefaultFrameBuf() const
{
  TCustomContextOpenGL* gl = GLContext();
  return gl != nullptr ? gl->DefaultFrameBuf() : nullptr;
}

TFrameBufferObject* TRenderer::TranslucentBuf() const
{
  TCustomContextOpenGL* gl = GLContext();
  return gl != nullptr ? gl->TranslucentBuf() : nullptr;
}

void TRenderer::Apply()
{
  TCustomContextOpenGL* gl = GLContext();
  if (gl == nullptr)
    return;
  // Attaching may first create missing channels, so the depth buffer is linked once both
  // framebuffers have their colour textures.
  AttachRenderTargets();
  gl->LinkDepthBufferToTranslucentBuffer();
}

void TRenderer::Reset()
{
  TCustomContextOpenGL* gl = GLContext();
  if (gl == nullptr)
    return;
  if (gl->DefaultFrameBuf() != nullptr)
    gl->DefaultFrameBuf()->Reset();
  if (gl->TranslucentBuf() != nullptr)
    gl->TranslucentBuf()->Reset();
}

void TRenderer::BeginMainRenderPass(const TMatrix3D& ACamera, float AAngleOfView)
{
  TCustomContextOpenGL* gl = GLContext();
  if (gl == nullptr)
    return;
  // When the scene does not begin, the context keeps its old state and camera.
  if (!gl->BeginSceneRendering())
    return;
  // A scissor rectangle left on would clip both drawing and clearing to a part of the target.
  gl->SetContextState(TContextState::csScissorOff);
  gl->SetCameraMatrix(ACamera);
  gl->SetCameraAngleOfView(AAngleOfView);
}

// Shared start of the phases that draw into the default buffer. The state is set even when the
// scene fails to begin; the caller only gets the result.
bool TRenderer::BeginOpaqueScene(TCustomContextOpenGL& AGL)
{
  // Equal depth passes, so a surface drawn again at the same depth still shows; GL_LESS would
  // reject it.
  glDepthFunc(GL_LEQUAL);
  AGL.BindDefaultBuffer();
  // Depth clears obey the write mask too, and the callers clear after this.
  AGL.SetContextState(TContextState::csZWriteOn);
  AGL.SetContextState(TContextState::csZTestOn);
  AGL.SetContextState(TContextState::csFrontFace);
  const bool result = AGL.BeginSceneRendering();
  // Opaque colours must replace what is there. A caller that wants blending has to enable it after
  // this call, as the legacy translucent phase does.
  AGL.DisableBlendingBuffers();
  return result;
}

void TRenderer::EndDefaultBufferScene()
{
  TCustomContextOpenGL* gl = GLContext();
  if (gl == nullptr)
    return;
  gl->UnbindDefaultBuffer();
  gl->EndSceneRendering();
}

void TRenderer::EndMainRenderPass()
{
  if (TCustomContextOpenGL* gl = GLContext())
    gl->EndSceneRendering();
}

// ---------------------------------------------------------------------------------- TLegacyRenderer

void TLegacyRenderer::Initialize()
{
  TRenderer::Initialize();
  FRenderTargets = TRenderTargets{RT::Color_0};
}

bool TLegacyRenderer::BeginOpaqueRendering()
{
  TCustomContextOpenGL* gl = GLContext();
  if (gl == nullptr)
    return false;
  const bool result = BeginOpaqueScene(*gl);
  // Depth joins a copy for the clear only; FRenderTargets keeps just the colour target that the
  // Prepare calls of both phases need.
  TRenderTargets targets = FRenderTargets;
  targets.Include(RT::Depth);
  if (TFrameBufferObject* fbo = gl->DefaultFrameBuf()) {
    fbo->Clear(targets, FColor, 1.0f, 0, false);
    gl->AttachTextureToDefaultBuffer(FCompositeTexture.get(), RT::Color_0);
    fbo->Prepare(FRenderTargets);
  }
  return result;
}

void TLegacyRenderer::EndOpaqueRendering()
{
  EndDefaultBufferScene();
}

bool TLegacyRenderer::BeginTranslucentRendering()
{
  TCustomContextOpenGL* gl = GLContext();
  if (gl == nullptr)
    return false;
  gl->SetTranslucentRendering(true);
  const bool result = BeginOpaqueScene(*gl);
  // Must follow BeginOpaqueScene, which turns blending off. The default buffer is not cleared
  // here, so translucent objects blend over the opaque picture.
  gl->EnableBlendingBuffers();
  // Each colour becomes s + d (1 - s): 0.5 drawn over 0.4 gives 0.5 + 0.4 * 0.5 = 0.7, and inputs
  // within 0..1 never give more than 1.
  gl->SetBlendingByIndex(0, TBlendSetting::Create(true, TBlendEquationFunc::befAdd, BF::bfOne, BF::bfOneMinusSrcColor,
                                                  BF::bfOne, BF::bfOneMinusSrcAlpha));
  if (TFrameBufferObject* fbo = gl->DefaultFrameBuf())
    fbo->Prepare(FRenderTargets);
  return result;
}

void TLegacyRenderer::EndTranslucentRendering()
{
  EndDefaultBufferScene();
  if (TCustomContextOpenGL* gl = GLContext())
    gl->SetTranslucentRendering(false);
}

// ------------------------------------------------------------------------------- TCompositeRenderer

TCompositeRenderer::~TCompositeRenderer()
{
  // The channels belong to this class, so they must go here, before the base destructor runs. The
  // guard spans both steps, and the targets go first because they are detached through the context
  // that ReleaseContext frees.
  const TKeepFramebufferBinding keep;
  DestroyRenderTargets(true);
  ReleaseContext();
}

void TCompositeRenderer::Initialize()
{
  TRenderer::Initialize();
  FTranslucentDistance = 10.0f;
  // The order matches AttachRenderTargets: albedo, alpha, position, normals.
  FRenderTargets = TRenderTargets{RT::Color_0, RT::Color_1, RT::Color_2, RT::Color_3};
}

void TCompositeRenderer::CreateOffscreenContext()
{
  TRenderer::CreateOffscreenContext();
  // Every rebuild makes a new context that knows nothing of the distance, so it is handed over
  // again each time.
  if (TCustomContextOpenGL* gl = GLContext())
    gl->SetTranslucentDistance(FTranslucentDistance);
}

void TCompositeRenderer::SetTranslucentDistance(float AValue)
{
  // Kept within 1..10000: 0 becomes 1 and 20000 becomes 10000. The value is stored even without a
  // context, for the next one created.
  FTranslucentDistance = std::clamp(AValue, 1.0f, 10000.0f);
  if (TCustomContextOpenGL* gl = GLContext())
    gl->SetTranslucentDistance(FTranslucentDistance);
}

void TCompositeRenderer::SetSaturation(const TPoint3D& AValue)
{
  // Stored as well as passed on, because CreateRenderTargets makes a new composite controller and
  // gives it this value.
  FSaturation = AValue;
  if (FDeferredCompositeCtrl)
    FDeferredCompositeCtrl->SetSaturation(AValue);
}

void TCompositeRenderer::CreateRenderTargets()
{
  TRenderer::CreateRenderTargets();
  if (!FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) {
    // The address keeps the id apart from every other renderer's with the same id.
    const std::string id = FId + "_DeferredComposite_" + std::to_string(reinterpret_cast<uintptr_t>(this));
    FDeferredCompositeCtrl = TComponent::CreateUnowned<TQuelmarRenderPassDeferredComposite>(id);
    // The renderer owns the controller, while the controller only points back at it, so the two do
    // not free each other.
    FDeferredCompositeCtrl->SetRenderer(this);
    FDeferredCompositeCtrl->SetSaturation(FSaturation);
    // The viewport is the owner itself or the one its owning controller is linked to; it may stay
    // null.
    IRenderPassViewport* viewport = dynamic_cast<IRenderPassViewport*>(FOwner);
    if (viewport == nullptr)
      if (auto* controller = dynamic_cast<TQuelmarRenderPassController*>(FOwner))
        viewport = controller->Viewport();
    // The plain size setter of a controller also resizes its renderer, which here is the very
    // renderer whose targets are being built.
    FDeferredCompositeCtrl->SetViewportSizeAndScaleWithoutResize(viewport, FSize, FScale);
  }
  if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets))
    return;
  FAlbedoTexture = MakeChannel(FSize, FScale, PF::RGBA8, PF::BGRA, DT::dtUnsignedByte);
  // Translucent colours are summed, and half floats hold sums above 1: 0.8 + 0.7 stays 1.5, where
  // 8-bit channels would clamp it to 1.
  FTranslucentAlbedoTexture = MakeChannel(FSize, FScale, PF::RGBA16F, PF::BGRA, DT::dtHalfFloat);
  FAlphaTexture = MakeChannel(FSize, FScale, PF::R16F, PF::Alpha, DT::dtHalfFloat);
  FPositionTexture = MakeChannel(FSize, FScale, PF::RGBA16F, PF::BGRA, DT::dtHalfFloat);
  // A read beyond the border repeats the edge texel instead of taking a position from the opposite
  // side of the picture.
  FPositionTexture->SetWrapS(TQuelmarTextureWrap::ClampToEdge);
  FPositionTexture->SetWrapT(TQuelmarTextureWrap::ClampToEdge);
  FNormalsTexture = MakeChannel(FSize, FScale, PF::RGB16F, PF::BGR, DT::dtHalfFloat);
}

// AFinal is set by the destructor alone and skips the call to the viewport. Otherwise the
// composite controller leaves the viewport's pass list before it is freed.
void TCompositeRenderer::DestroyRenderTargets(bool AFinal)
{
  // The pass record was made by the controller for the current context, so it goes before both;
  // Composite makes another when needed.
  FCompositePass.reset();
  if (FDeferredCompositeCtrl && !AFinal)
    if (IRenderPassViewport* viewport = FDeferredCompositeCtrl->LiveViewport())
      viewport->RemoveRenderPass(FDeferredCompositeCtrl.get());
  FDeferredCompositeCtrl.reset();
  // The framebuffers forget the channels before the channels go.
  if (TCustomContextOpenGL* gl = GLContext()) {
    // Alpha, position and normals are attached to both framebuffers, so each texture is detached
    // from both.
    for (TFrameBufferObject* fbo : {gl->DefaultFrameBuf(), gl->TranslucentBuf()})
      if (fbo != nullptr)
        for (TTexture* texture : {static_cast<TTexture*>(FNormalsTexture.get()), static_cast<TTexture*>(FPositionTexture.get()),
                                  static_cast<TTexture*>(FAlphaTexture.get()), static_cast<TTexture*>(FAlbedoTexture.get()),
                                  static_cast<TTexture*>(FTranslucentAlbedoTexture.get())})
          if (texture != nullptr)
            fbo->DetachTexture(texture);
  }
  FNormalsTexture.reset();
  FPositionTexture.reset();
  FAlphaTexture.reset();
  FAlbedoTexture.reset();
  FTranslucentAlbedoTexture.reset();
}

bool TCompositeRenderer::BeginOpaqueRendering()
{
  TCustomContextOpenGL* gl = GLContext();
  if (gl == nullptr)
    return false;
  // Composite leaves the composite texture at Color_0. Without putting albedo back, the next
  // frame's opaque scene would be drawn into the final picture instead of the channel.
  gl->AttachTextureToDefaultBuffer(FAlbedoTexture.get(), RT::Color_0);
  const bool result = BeginOpaqueScene(*gl);
  if (TFrameBufferObject* fbo = gl->DefaultFrameBuf()) {
    // A clear addresses draw buffer k, which is colour target k only once the targets are the
    // draw buffers: the composite pass of the frame before left the composite texture alone
    // there, and the position and normal channels would keep that frame's values where nothing
    // is drawn now.
    fbo->Prepare(FRenderTargets);
    TRenderTargets targets = FRenderTargets;
    targets.Include(RT::Depth);
    // Depth 1 is the far end of the default range, so with GL_LEQUAL the first fragment at a pixel
    // passes.
    fbo->Clear(targets, FColor, 1.0f, 0, false);
    // The clear above also wrote the background colour into position and normals, where it would
    // read as real data; zeros replace it.
    fbo->Clear(RT::Color_2, TAlphaColorF{0, 0, 0, 0}, 1.0f, 0, false);
    fbo->Clear(RT::Color_3, TAlphaColorF{0, 0, 0, 0}, 1.0f, 0, false);
  }
  return result;
}

void TCompositeRenderer::EndOpaqueRendering()
{
  EndDefaultBufferScene();
}

bool TCompositeRenderer::BeginTranslucentRendering()
{
  TCustomContextOpenGL* gl = GLContext();
  if (gl == nullptr)
    return false;
  gl->SetTranslucentRendering(true);
  glDepthFunc(GL_LEQUAL);
  TFrameBufferObject* fbo = gl->TranslucentBuf();
  if (fbo != nullptr) {
    fbo->Bind(gl);
    // As in the opaque phase: the targets are the draw buffers before they are cleared (a new
    // framebuffer draws to its first colour target alone).
    fbo->Prepare(FRenderTargets);
    // Only albedo and alpha start from zero. Position and normals are the same textures the opaque
    // phase filled, and clearing them would lose its values. Alpha is shared too, so from here on
    // it holds translucent coverage only.
    fbo->Clear(RT::Color_0, TAlphaColorF{0, 0, 0, 0}, 1.0f, 0, false);
    fbo->Clear(RT::Color_1, TAlphaColorF{0, 0, 0, 0}, 1.0f, 0, false);
  }
  const bool result = gl->BeginSceneRendering();
  gl->SetMemoryBarrierBit();
  gl->EnableBlendingBuffers();
  // Plain sums do not depend on drawing order: 0.3 then 0.5 gives 0.8, as does 0.5 then 0.3.
  const TBlendSetting additive = TBlendSetting::Create(true, TBlendEquationFunc::befAdd, BF::bfOne, BF::bfOne);
  gl->SetBlendingByIndex(0, additive);
  // Coverage: a + d (1 - a) = 1 - (1 - a)(1 - d), the same in any order.
  gl->SetBlendingByIndex(1, TBlendSetting::Create(true, TBlendEquationFunc::befAdd, BF::bfOne,
                                                  BF::bfOneMinusSrcColor, BF::bfOne, BF::bfOneMinusSrcAlpha));
  // Position and normals add to what the opaque phase stored, so an output of zero leaves those
  // values unchanged.
  gl->SetBlendingByIndex(2, additive);
  gl->SetBlendingByIndex(3, additive);
  return result;
}

void TCompositeRenderer::EndTranslucentRendering()
{
  TCustomContextOpenGL* gl = GLContext();
  if (gl == nullptr)
    return;
  gl->EndSceneRendering();
  if (TFrameBufferObject* fbo = gl->TranslucentBuf())
    fbo->Unbind(gl);
  gl->SetTranslucentRendering(false);
  gl->FetchMemoryBarrierBit();
  // The call without an index turns blending off for every draw buffer, so none of the four
  // settings made at the begin reaches later draws.
  glDisable(GL_BLEND);
}

void TCompositeRenderer::Composite(const TRenderContext* ARenderContext)
{
  TCustomContextOpenGL* gl = GLContext();
  if (gl == nullptr)
    return;
  // The record is made at the first composite and reused until the targets are destroyed. A
  // renderer without a composite controller, as under IgnoreCompositeCtrl, throws here.
  if (!FCompositePass) {
    if (!FDeferredCompositeCtrl)
      throw Exception("renderer do not contain composite render-pass");
    FCompositePass = FDeferredCompositeCtrl->CreateRenderPassInstance(gl);
  }
  // Takes albedo off Color_0 so the pass can read it: sampling a texture while drawing into it
  // gives undefined results in GL.
  gl->AttachTextureToDefaultBuffer(FCompositeTexture.get(), RT::Color_0);
  // The channels are passed anew each time because a resize replaces them; this renderer keeps
  // ownership.
  FDeferredCompositeCtrl->SetAlbedo(FAlbedoTexture.get());
  FDeferredCompositeCtrl->SetTranslucentAlbedo(FTranslucentAlbedoTexture.get());
  FDeferredCompositeCtrl->SetAlpha(FAlphaTexture.get());
  FDeferredCompositeCtrl->SetPosition(FPositionTexture.get());
  FDeferredCompositeCtrl->SetNormals(FNormalsTexture.get());
  ExecuteRenderPass(FCompositePass.get(), ARenderContext);
}

// --------------------------------------------------------------------------------- TForwardRenderer

void TForwardRenderer::AttachRenderTargets()
{
  if (!FSharedContext)
    CreateOffscreenContext();
  TCustomContextOpenGL* gl = GLContext();
  if (gl == nullptr)
    return;
  // Initialize makes no channels, so the first Apply creates them here; after a resize DoResize
  // has already done so.
  if (!FAlphaTexture || !FAlbedoTexture || !FTranslucentAlbedoTexture)
    CreateRenderTargets();
  // With both flags there are neither channels nor a composite pass, so both phases draw straight
  // into the composite texture.
  if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets) && FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) {
    gl->AttachTextureToDefaultBuffer(FCompositeTexture.get(), RT::Color_0);
    gl->AttachTextureToTranslucentBuffer(FCompositeTexture.get(), RT::Color_0);
    return;
  }
  gl->AttachTextureToDefaultBuffer(FAlbedoTexture.get(), RT::Color_0);
  gl->AttachTextureToDefaultBuffer(FAlphaTexture.get(), RT::Color_1);
  gl->AttachTextureToDefaultBuffer(FPositionTexture.get(), RT::Color_2);
  gl->AttachTextureToDefaultBuffer(FNormalsTexture.get(), RT::Color_3);
  // Only Color_0 differs between the two framebuffers, which keeps opaque and translucent colour
  // apart until Composite; the other three channels are shared.
  gl->AttachTextureToTranslucentBuffer(FTranslucentAlbedoTexture.get(), RT::Color_0);
  gl->AttachTextureToTranslucentBuffer(FAlphaTexture.get(), RT::Color_1);
  gl->AttachTextureToTranslucentBuffer(FPositionTexture.get(), RT::Color_2);
  gl->AttachTextureToTranslucentBuffer(FNormalsTexture.get(), RT::Color_3);
}
