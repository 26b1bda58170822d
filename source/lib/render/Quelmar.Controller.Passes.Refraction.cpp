/*
 * Renders the scene from the viewport's view with everything on one side of a surface plane cut
 * away. The start of an iteration sets the context states, then the clip plane, then the matrices,
 * and the end removes the plane and restores front-face drawing. An exception in that preparation
 * is caught, so the iteration still goes on to render. Materials get the bias alone as texture
 * matrix, while the product of view and projection is kept in FTextureMatrix.
 */
#include "lib/render/Quelmar.Controller.Passes.Refraction.h"

#include <exception>

#include "lib/context/Quelmar.Context.Types.h"
#include "platform/DuplicationFields.h"
#include "platform/Filer.h"
#include "platform/Log.h"

// The base defaults come first so that the type and method set here win. A repeated call also puts
// the surface and clipping settings back to their defaults.
void TQuelmarRenderPassRefraction::SetupDefaults()
{
  TQuelmarRenderPassController::SetupDefaults();
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  ClippingEnabled = true;
  SurfacePosition = TPoint3D(0, 0, 0);
  SurfaceNormal = TPoint3D(0, 1, 0);
  SurfaceCutOff = 0.0f;
}

TTexture* TQuelmarRenderPassRefraction::OutputDepthTexture() const
{
  // The cast gives null both for a missing renderer and for one that is not a composite renderer,
  // so callers must expect null in either case.
  auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer);
  return composite != nullptr ? composite->PositionTexture() : nullptr;
}

TMatrix3D TQuelmarRenderPassRefraction::GetTextureMatrix(TContext3D*, bool) const
{
  // Coordinates already in clip space need just the step from -1..1 to 0..1, so neither view nor
  // projection takes part.
  return BiasMatrix();
}

void TQuelmarRenderPassRefraction::SetupMatrices()
{
  TCustomContextOpenGL* context = RendererContext();
  if (context == nullptr)
    return;
  // The qualified calls bypass virtual dispatch, so an override of these getters in a derived pass
  // has no effect here.
  FProjMatrix = TQuelmarRenderPassController::GetProjectionMatrix(context);
  FViewMatrix = TQuelmarRenderPassController::GetViewMatrix(context);
  context->SetCameraMatrix(FViewMatrix);
  context->SetCameraAngleOfView(ViewportAngleOfView());
  FTextureMatrix = FViewMatrix * FProjMatrix;
}

void TQuelmarRenderPassRefraction::DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass)
{
  // Runs outside the try block, so an exception from the base still reaches the caller.
  TQuelmarRenderPassController::DoOnRenderPass(ACount, APass);
  TCustomContextOpenGL* context = RendererContext();
  if (context == nullptr)
    return;
  // A message box here would stop every frame while holding the frame's locks: the failure is
  // logged once and the pass renders with what it has.
  try {
    // The states are set explicitly because an earlier pass may have left depth, colour writing or
    // scissoring in another state.
    context->SetContextState(TContextState::csZWriteOn);
    context->SetContextState(TContextState::csZTestOn);
    context->SetContextState(TContextState::csColorWriteOn);
    context->SetContextState(TContextState::csScissorOff);
    context->SetContextState(TContextState::csFrontFace);
    if (ClippingEnabled)
      context->ActivateClipPlane(
          0, TPlaneF::Create(SurfaceNormal, -SurfacePosition.DotProduct(SurfaceNormal) + SurfaceCutOff));
    else
      context->DeactivateClipPlane(0);
    SetupMatrices();
    // Reached only when all the steps above succeeded, so a failure after a good iteration is
    // logged again.
    FFailureLogged = false;
  } catch (const std::exception& e) {
    if (!FFailureLogged)
      Log::d(std::string("TQuelmarRenderPassRefraction.DoOnRenderPass: ") + e.what());
    FFailureLogged = true;
  }
}

void TQuelmarRenderPassRefraction::DoOnRenderPassEnd(int32_t ACount, TRenderPassRecord* APass)
{
  TQuelmarRenderPassController::DoOnRenderPassEnd(ACount, APass);
  if (TCustomContextOpenGL* context = RendererContext()) {
    // The plane must not stay active, or it would also cut the rendering that follows this pass.
    if (ClippingEnabled)
      context->DeactivateClipPlane(0);
    context->SetContextState(TContextState::csFrontFace);
  }
}

void TQuelmarRenderPassRefraction::DefineProperties(TFiler& AFiler)
{
  TQuelmarRenderPassController::DefineProperties(AFiler);
  AFiler.DefineProperty(
      "ClippingEnabled", [this](TReader& AReader) { ClippingEnabled = AReader.ReadBoolean(); },
      [this](TWriter& AWriter) { AWriter.WriteBoolean(ClippingEnabled); }, true);
  DefinePoint3DProperty(AFiler, "SurfacePositionPoint", SurfacePosition);
  DefinePoint3DProperty(AFiler, "SurfaceNormalVector", SurfaceNormal);
  AFiler.DefineProperty(
      "SurfaceCutOff", [this](TReader& AReader) { SurfaceCutOff = AReader.ReadSingle(); },
      [this](TWriter& AWriter) { AWriter.WriteSingle(SurfaceCutOff); }, true);
}

const TMetaClass& TQuelmarRenderPassRefraction::StaticClass()
{
  static const TMetaClass meta("Quelmar.Controller.Passes.Refraction.TQuelmarRenderPassRefraction",
                               &TQuelmarRenderPassController::StaticClass(), TClassOf<TQuelmarRenderPassRefraction>());
  return meta;
}

const TDuplicationFields& TQuelmarRenderPassRefraction::DuplicationFields()
{
  using T = TQuelmarRenderPassRefraction;
  // The surface settings are plain values without side effects, so copying them does not depend on
  // the order of the entries.
  static const TDuplicationFields fields{{
      QV_DUP_VALUE(T, "ClippingEnabled", C.ClippingEnabled = S.ClippingEnabled),
      QV_DUP_VALUE(T, "SurfacePosition", C.SurfacePosition = S.SurfacePosition),
      QV_DUP_VALUE(T, "SurfaceNormal", C.SurfaceNormal = S.SurfaceNormal),
      QV_DUP_VALUE(T, "SurfaceCutOff", C.SurfaceCutOff = S.SurfaceCutOff),
  }};
  return fields;
}
