/*
 * Caches a pass's view and projection behind two flags, so that repeated requests within an
 * iteration give the same matrix. A getter recomputes only while its flag is set, and then takes
 * its source from the viewport, the renderer's context or the given context. The flags are raised
 * at the start and end of an iteration and on size changes. The renderer is also made here, with
 * hooks through which a derived pass supplies its composite texture and render targets.
 */
#include "lib/render/Quelmar.Controller.Passes.Matrices.h"

#include "platform/Controls3D.h"
#include "platform/Exceptions.h"

TMatrix3D PassPerspective(float AAngleOfView, float AAspect)
{
  // The factor is pi / 180, so 90 degrees becomes about 1.5708 radians.
  return TMatrix3D::CreatePerspectiveFovRH(AAngleOfView * 0.017453292519943295f, AAspect, 1.0f, 1000.0f);
}

const TMatrix3D& TQuelmarMatrixRenderPass::BiasMatrix()
{
  // The offset sits in the last row because points are row vectors. A clip coordinate of -1 gives
  // -1 * 0.5 + 0.5 = 0, and 1 gives 1; depth is mapped the same way.
  static const TMatrix3D bias =
      TMatrix3D::Create(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1.0f);
  return bias;
}

void TQuelmarMatrixRenderPass::SetupDefaults()
{
  TQuelmarRenderPassController::SetupDefaults();
  FRecalcView = true;
  FRecalcProjection = true;
  FTextureMatrix = TMatrix3D::Identity();
}

void TQuelmarMatrixRenderPass::CreateRenderer()
{
  // Without a viewport nothing is created and an existing renderer is left alone.
  if (FViewport == nullptr)
    return;
  if (FRendererType != TRendererType::ForwardRenderer && FRendererType != TRendererType::LegacyRenderer)
    throw Exception("renderer type not supported in render-pass " + FId);
  // The type is checked before this, so an unsupported one throws while the old renderer still
  // exists.
  FreeOwnedRenderer();
  FOwnedRenderer = TRenderer::Create(FRendererType, FId, this, FRendererFlags,
                                     [this](TObject*, TPoint ASize, float AScale) {
                                       // The callback captures this pass, so the renderer must not
                                       // call it after the pass is gone.
                                       return MakeCompositeTexture(ASize, AScale);
                                     });
  FRenderer = FOwnedRenderer.get();
  const TRenderTargets targets = PassRenderTargets();
  if (!targets.IsEmpty())
    FRenderer->SetRenderTargets(targets);
}

TCamera* TQuelmarMatrixRenderPass::ViewportCurrentCamera() const
{
  auto* scene = dynamic_cast<IViewport3D*>(FViewport);
  return scene != nullptr ? scene->GetCurrentCamera() : nullptr;
}

float TQuelmarMatrixRenderPass::ViewportAngleOfView() const
{
  return FViewport != nullptr ? FViewport->CameraAngleOfView() : 45.0f;
}

TMatrix3D TQuelmarMatrixRenderPass::GetViewMatrix()
{
  return RendererContext() != nullptr ? GetViewMatrix(RendererContext()) : TMatrix3D::Identity();
}

TMatrix3D TQuelmarMatrixRenderPass::GetProjectionMatrix()
{
  return RendererContext() != nullptr ? GetProjectionMatrix(RendererContext()) : TMatrix3D::Identity();
}

TMatrix3D TQuelmarMatrixRenderPass::GetViewMatrix(TContext3D* AContext)
{
  // The first source that exists wins. Even the identity fallback is cached, and it stays until
  // the view is marked again.
  if (FRecalcView) {
    if (TCamera* camera = ViewportCurrentCamera())
      FViewMatrix = camera->CameraMatrix();
    else if (RendererContext() != nullptr)
      FViewMatrix = RendererContext()->CurrentCameraMatrix();
    else if (AContext != nullptr)
      FViewMatrix = AContext->CurrentCameraMatrix();
    else
      FViewMatrix = TMatrix3D::Identity();
    FRecalcView = false;
  }
  return FViewMatrix;
}

TMatrix3D TQuelmarMatrixRenderPass::GetProjectionMatrix(TContext3D*)
{
  if (FRecalcProjection) {
    if (FOverwriteViewportSize) {
      // A size of 512 x 256 gives aspect 2. A height of 0 falls back to 1 instead of dividing by
      // zero.
      const float aspect = FViewportSize.Y != 0 ? float(FViewportSize.X) / float(FViewportSize.Y) : 1.0f;
      FProjMatrix = PassPerspective(ViewportAngleOfView(), aspect);
      FRecalcProjection = false;
    } else if (TCustomContextOpenGL* context = RendererContext()) {
      FProjMatrix = context->CurrentProjectionMatrix();
      // Cleared only where a projection was really obtained. With neither a size of its own nor a
      // context, the old matrix is returned and the next call tries again.
      FRecalcProjection = false;
    }
  }
  return FProjMatrix;
}

TMatrix3D TQuelmarMatrixRenderPass::GetTextureMatrix(TContext3D*, bool AUseBias)
{
  return AUseBias ? FTextureMatrix * BiasMatrix() : FTextureMatrix;
}

void TQuelmarMatrixRenderPass::SetPassSize(TPoint AValue)
{
  FRecalcView = true;
  FRecalcProjection = true;
  if (FViewportScale == 0.0f)
    FViewportScale = 1.0f; // a size of its own is kept when the pass joins a viewport
  SetViewportSize(AValue);
}

void TQuelmarMatrixRenderPass::UpdateOnResize()
{
  // Both flags are raised before the base handles the resize, so a matrix requested during it is
  // already computed afresh.
  FRecalcView = true;
  FRecalcProjection = true;
  TQuelmarRenderPassController::UpdateOnResize();
}

void TQuelmarMatrixRenderPass::DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass)
{
  // Marked before the base runs, so the camera may have moved since the last iteration without a
  // stale view being used.
  FRecalcView = true;
  TQuelmarRenderPassController::DoOnRenderPass(ACount, APass);
}

void TQuelmarMatrixRenderPass::DoOnRenderPassEnd(int32_t ACount, TRenderPassRecord* APass)
{
  TQuelmarRenderPassController::DoOnRenderPassEnd(ACount, APass);
  // Marked after the base has finished, so a view requested during the end of the iteration does
  // not stay cached for the next one.
  FRecalcView = true;
}
