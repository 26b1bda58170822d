/*
 * Renders the scene as seen in a plane mirror. Each iteration copies the followed camera into a
 * private pass camera, puts that camera into the viewport, sets the clip plane and then computes
 * the mirrored view. GetViewMatrix moves the pass camera to the mirrored eye, so the copy has to
 * come before it. The end of the iteration gives the viewport its camera back and removes the clip
 * plane, so begin and end must be paired.
 */
#include "lib/render/Quelmar.Controller.Passes.Reflection.h"

#include <cmath>

#include "lib/context/Quelmar.Context.Types.h"
#include "platform/Controls3D.h"
#include "platform/DuplicationFields.h"
#include "platform/Filer.h"

TQuelmarRenderPassReflection::TQuelmarRenderPassReflection(TComponent* AOwner, std::string AId)
    : TQuelmarRenderPassController(AOwner, std::move(AId))
{
}

TQuelmarRenderPassReflection::~TQuelmarRenderPassReflection()
{
  // Withdraws the free notification, so that the camera does not later notify a destroyed pass.
  SetCamera(nullptr);
}

void TQuelmarRenderPassReflection::SetupDefaults()
{
  // Created once and kept over repeated calls. It has no component owner, so the unique_ptr alone
  // frees it.
  if (!FPassCamera)
    FPassCamera = TComponent::CreateUnowned<TCamera>();
  TQuelmarRenderPassController::SetupDefaults();
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  MirrorPosition = TPoint3D(0, 0, 0);
  MirrorNormal = TPoint3D(0, -1, 0);
  MirrorSize = 10.0f;
  FAngleOfView = 45.0f;
}

// The notification is moved from the old camera to the new one, which lets Notification clear the
// pointer when the camera is freed. The pass does not own this camera.
void TQuelmarRenderPassReflection::SetCamera(TCamera* AValue)
{
  if (FCamera == AValue)
    return;
  if (FCamera != nullptr)
    FCamera->RemoveFreeNotification(this);
  FCamera = AValue;
  if (FCamera != nullptr)
    FCamera->FreeNotification(this);
}

void TQuelmarRenderPassReflection::Notification(TComponent* AComponent, TOperation AOperation)
{
  TQuelmarRenderPassController::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent != nullptr && AComponent == FCamera)
    FCamera = nullptr;
}

// With the default mirror, an eye at (0, -10, -10) looking along (0, 1, 1) meets the plane at the
// origin, about 14.14 away. The reflected direction is about (0, -0.71, 0.71), and going back
// along it from the hit gives the mirrored eye (0, 10, -10). A MirrorSize of 10 then gives an
// angle of about 38.9 degrees.
bool TQuelmarRenderPassReflection::ComputeMirroredCamera(const TPoint3D& AEye, const TPoint3D& ADirection,
                                                         TPoint3D& AMirroredEye, TPoint3D& ATarget,
                                                         float& AAngleOfView) const
{
  // Where the view meets the mirror plane (the mirror's point when it runs parallel to it).
  TPoint3D hit = MirrorPosition;
  const TPoint3D direction = ADirection.Normalize();
  const float along = direction.DotProduct(MirrorNormal);
  if (along != 0.0f) {
    // MirrorNormal need not have unit length here, since its length appears in both the numerator
    // and the divisor and cancels out.
    const float t = (MirrorPosition - AEye).DotProduct(MirrorNormal) / along;
    // A negative t means that the plane lies behind the view direction; the mirror's own point is
    // then kept as the hit.
    if (t >= 0.0f)
      hit = AEye + direction * t;
  }
  TPoint3D v = hit - AEye;
  const float distance = v.Length();
  v = v.Normalize();
  // Points into the mirror, so an eye in front of it has a positive dot product with the direction
  // to the hit.
  const TPoint3D n = -MirrorNormal.Normalize();
  if (n.DotProduct(v) <= 0.0f || distance <= 0.0f)
    return false; // the eye is not in front of the mirror
  const TPoint3D r = v + n * (-2.0f * v.DotProduct(n));
  // Going back by the same distance keeps the path length from eye to mirror unchanged.
  AMirroredEye = hit - r * distance;
  ATarget = hit;
  // The angle spans MirrorSize seen from that distance, so it widens as the eye comes closer. The
  // check above keeps the distance above zero for this division.
  AAngleOfView = float(2.0 * std::atan((MirrorSize / 2.0) / distance) * 180.0 / 3.14159265358979323846);
  return true;
}

TMatrix3D TQuelmarRenderPassReflection::GetViewMatrix(TContext3D* AContext)
{
  if (!FRecalcView)
    return FViewMatrix;
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(AContext);
  const TMatrix3D original = gl != nullptr ? gl->OriginalCameraMatrix() : TMatrix3D::Identity();
  const TMatrix3D flip = TMatrix3D::CreateScaling(TPoint3D(1, -1, 1));
  if (!FPassCamera) {
    FViewMatrix = flip * original;
    FAngleOfView = ViewportAngleOfView();
    FRecalcView = false;
    return FViewMatrix;
  }
  const TPoint3D eye = FPassCamera->AbsolutePosition();
  // A camera with a target looks at it whatever its own rotation is. The difference needs no unit
  // length, because ComputeMirroredCamera normalizes it.
  const TPoint3D direction = FPassCamera->Target() != nullptr ? FPassCamera->Target()->AbsolutePosition() - eye
                                                               : FPassCamera->AbsoluteDirection();
  TPoint3D mirroredEye, target;
  float angle = 0;
  if (ComputeMirroredCamera(eye, direction, mirroredEye, target, angle)) {
    FAngleOfView = angle;
    FViewMatrix = TMatrix3D::CreateLookAtRH(mirroredEye, target, TPoint3D(0, 1, 0));
    // The pass camera moves to the mirrored eye; a failed mirror leaves it where it was.
    TMatrix3D placed = FPassCamera->LocalMatrix();
    // Only the translation row is replaced; the rotation and scale of the pass camera stay as they
    // were.
    placed.m41 = mirroredEye.X;
    placed.m42 = mirroredEye.Y;
    placed.m43 = mirroredEye.Z;
    FPassCamera->SetLocalMatrix(placed);
  } else {
    FViewMatrix = original * flip;
    FAngleOfView = ViewportAngleOfView();
  }
  // Cleared, so that asking twice in one iteration never mirrors the mirrored eye again.
  FRecalcView = false;
  return FViewMatrix;
}

void TQuelmarRenderPassReflection::SetupMatrices(TContext3D* AContext)
{
  FViewMatrix = GetViewMatrix(AContext);
  if (AContext == nullptr)
    return;
  AContext->SetCameraMatrix(FViewMatrix);
  // Set before the projection is read back, so that the projection can reflect the mirror's angle.
  // GetProjectionMatrix later hands out this stored result.
  AContext->SetCameraAngleOfView(FAngleOfView);
  // The texture matrix projects with what the picture is rendered with: the mirror's angle of view.
  FProjMatrix = AContext->CurrentProjectionMatrix();
  FTextureMatrix = FViewMatrix * FProjMatrix;
}

void TQuelmarRenderPassReflection::DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass)
{
  TQuelmarRenderPassController::DoOnRenderPass(ACount, APass);
  TCustomContextOpenGL* context = RendererContext();
  if (context == nullptr)
    return;
  auto* scene = dynamic_cast<IViewport3D*>(FViewport);
  // The adopted camera stays in FCamera, so later iterations follow it until it is freed or
  // another one is set.
  if (scene != nullptr && FCamera == nullptr)
    SetCamera(scene->GetCurrentCamera());
  if (FCamera != nullptr && FCamera != FPassCamera.get()) {
    // Renewing the copy each time undoes the move to the mirrored eye from the previous iteration;
    // without it the reflection would start from an already mirrored place. The test above avoids
    // copying the pass camera onto itself.
    FPassCamera->SetLocalMatrix(FCamera->AbsoluteMatrix());
    FPassCamera->SetAngleOfView(FCamera->AngleOfView());
    FPassCamera->SetTarget(FCamera->Target());
    // While the pass runs, the viewport looks through the pass camera.
    if (scene != nullptr) {
      FViewportCamera = scene->GetCamera();
      scene->SetCamera(FPassCamera.get());
      // The flag, not the saved pointer, tells the end of the iteration to restore, so a saved
      // null camera is put back as well.
      FCameraSwitched = true;
    }
  }
  context->SetCameraMatrix(FPassCamera->CameraMatrix());
  context->SetCameraAngleOfView(FPassCamera->AngleOfView());
  context->SetContextState(TContextState::csZWriteOff);
  context->SetContextState(TContextState::csZTestOff);
  context->SetContextState(TContextState::csBackFace);
  // The plane equation is normal * point + d = 0. For a mirror at (0, 2, 0) with normal (0, -1,
  // 0), d is 2, and a point at height 2 gives -2 + 2 = 0.
  context->ActivateClipPlane(0, TPlaneF::Create(MirrorNormal, -MirrorPosition.DotProduct(MirrorNormal)));
  SetupMatrices(context);
}

void TQuelmarRenderPassReflection::DoOnRenderPassEnd(int32_t ACount, TRenderPassRecord* APass)
{
  // The clip plane and the viewport camera are restored before the base ends the iteration, so
  // what follows no longer sees the mirrored setup.
  if (TCustomContextOpenGL* context = RendererContext()) {
    context->DeactivateClipPlane(0);
    context->SetContextState(TContextState::csFrontFace);
    if (FCameraSwitched) {
      if (auto* scene = dynamic_cast<IViewport3D*>(FViewport))
        scene->SetCamera(FViewportCamera);
      FCameraSwitched = false;
    }
  }
  TQuelmarRenderPassController::DoOnRenderPassEnd(ACount, APass);
}

void TQuelmarRenderPassReflection::DefineProperties(TFiler& AFiler)
{
  TQuelmarRenderPassController::DefineProperties(AFiler);
  DefinePoint3DProperty(AFiler, "MirrorPositionPoint", MirrorPosition);
  DefinePoint3DProperty(AFiler, "MirrorNormalVector", MirrorNormal);
  AFiler.DefineProperty(
      "MirrorSize", [this](TReader& AReader) { MirrorSize = AReader.ReadSingle(); },
      [this](TWriter& AWriter) { AWriter.WriteSingle(MirrorSize); }, true);
}

const TMetaClass& TQuelmarRenderPassReflection::StaticClass()
{
  static const TMetaClass meta("Quelmar.Controller.Passes.Reflection.TQuelmarRenderPassReflection",
                               &TQuelmarRenderPassController::StaticClass(), TClassOf<TQuelmarRenderPassReflection>());
  return meta;
}

const TDuplicationFields& TQuelmarRenderPassReflection::DuplicationFields()
{
  using T = TQuelmarRenderPassReflection;
  static const TDuplicationFields fields{{
      QV_DUP_OBJECT(T, Reference, "FCamera", S.FCamera, C.SetCamera(dynamic_cast<TCamera*>(V))),
      QV_DUP_VALUE(T, "MirrorPosition", C.MirrorPosition = S.MirrorPosition),
      QV_DUP_VALUE(T, "MirrorNormal", C.MirrorNormal = S.MirrorNormal),
      QV_DUP_VALUE(T, "MirrorSize", C.MirrorSize = S.MirrorSize),
  }};
  return fields;
}
