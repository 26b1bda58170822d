/*
 * Draws a tree of 3D controls through a renderer into a bitmap and paints that bitmap with Qt.
 * Invalidate marks a frame as wanted; either Paint renders it, or the tick of the fixed-rate timer
 * does and then paints. Render guards a frame and RenderFrame runs it: lights, list of controls,
 * Pre passes, main pass, Post passes, copy to the bitmap. The renderer normally comes with the
 * first valid size in ResizeStep, so Context() may be null before that. FLock is entered again by
 * nested calls on the same thread, so it has to be re-entrant.
 */
#include "lib/scene/Quelmar.Viewport.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/context/Quelmar.Context.GLES.Windows.h"
#include "lib/scene/Quelmar.Control.h"
#include "lib/scene/Quelmar.SkyBox.h"
#include "lib/scene/Quelmar.Utils.Timer.h"
#include "lib/scene/Quelmar.Viewport.Helpers.h"
#include "lib/utils/Quelmar.Utils.Geometry.h"
#include "platform/Animations.h"
#include "platform/Exceptions.h"
#include "platform/Filters.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

// Worn as Tag by the three objects of the design camera rig, so that ChildAdded does not take a
// rig camera for the camera of the scene.
constexpr intptr_t RigTag = 0xFFFE;

// Undoes a flag on every way out of a scope.
class TFlagScope {
public:
  // The destructor writes false, not the earlier value, so two scopes on one flag must not nest:
  // the inner one would clear it for the outer. The callers test FDrawing before they open a scope
  // on it.
  explicit TFlagScope(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
  ~TFlagScope() { FFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

private:
  bool& FFlag;
};

// Holds a critical section for a scope and leaves it on a return or an exception as well. Scopes
// on the viewport's FLock nest, for example Render around BuildRenderingList.
class TLockScope {
public:
  explicit TLockScope(TCriticalSection& ALock) : FLock(ALock) { FLock.Enter(); }
  ~TLockScope() { FLock.Leave(); }
  TLockScope(const TLockScope&) = delete;
  TLockScope& operator=(const TLockScope&) = delete;

private:
  TCriticalSection& FLock;
};

// Splits a colour laid out as 0xAARRGGBB into fractions in the order red, green, blue, alpha:
// 0xFF804000 becomes about (0.502, 0.251, 0, 1).
TAlphaColorF ColorF(TAlphaColor AColor)
{
  return TAlphaColorF(float((AColor >> 16) & 0xFF) / 255.0f, float((AColor >> 8) & 0xFF) / 255.0f,
                      float(AColor & 0xFF) / 255.0f, float((AColor >> 24) & 0xFF) / 255.0f);
}

} // namespace

// ----------------------------------------------------------------------- TQuelmarRenderingHelper

namespace TQuelmarRenderingHelper {

// Controls of these classes pass Renderable without a frustum test and add nothing to the scene's
// bounds, so a large sky box does not stretch them.
bool IsAlwaysRendered(const TControl3D* ACtrl)
{
  return TLight::StaticClass().IsInstance(ACtrl) || TDummy::StaticClass().IsInstance(ACtrl) ||
         TCamera::StaticClass().IsInstance(ACtrl) || TQuelmarSkyBox::StaticClass().IsInstance(ACtrl);
}

TBoundingBox AbsoluteBox(TControl3D* ACtrl)
{
  if (auto* control = dynamic_cast<TQuelmarControl*>(ACtrl))
    return control->GetAbsoluteBoundingBox();
  // Other controls get a box centred on their local origin, carried into the scene by the absolute
  // matrix: a size of 2 x 4 x 6 gives (-1, -2, -3) to (1, 2, 3) before the transform.
  const float w = ACtrl->Width() / 2, h = ACtrl->Height() / 2, d = ACtrl->Depth() / 2;
  return TransformBoundingBox(TBoundingBox(-w, -h, -d, w, h, d), ACtrl->AbsoluteMatrix());
}

namespace {

// While designing, a hidden control still counts as shown unless it is locked.
bool Shown(const TControl3D* ACtrl, TComponentState AComponentState)
{
  return ACtrl->Visible() || (AComponentState.Contains(csDesigning) && !ACtrl->Locked());
}

// A box shrunk to a point (the bounds a list draw starts from) adds nothing to a union: the
// bounds of a scene away from the origin must not reach out to the origin.
bool IsPointBox(const TBoundingBox& ABox)
{
  // All three extents have to vanish: a flat plane with depth 0 is no point and still counts for
  // the bounds.
  constexpr float Epsilon = 0.0001f;
  return std::fabs(ABox.Right - ABox.Left) <= Epsilon && std::fabs(ABox.Bottom - ABox.Top) <= Epsilon &&
         std::fabs(ABox.Far - ABox.Near) <= Epsilon;
}

// With the bounds still at their zero start, a box from 10 to 12 gives 10 to 12, where a plain
// union would give 0 to 12. If both are points, the bounds stay as they were.
TBoundingBox Unite(const TBoundingBox& ABounds, const TBoundingBox& ABox)
{
  if (IsPointBox(ABox))
    return ABounds;
  if (IsPointBox(ABounds))
    return ABox;
  return ABounds.Union(ABox);
}

} // namespace

// Answers whether a control is to be drawn and, as a side effect, grows ASceneBounds by the box of
// a control it accepts. Rejected and always rendered controls leave the bounds alone.
bool Renderable(TControl3D* ACtrl, const TQuelmarFrustum& AFrustum, TComponentState AComponentState,
                TBoundingBox& ASceneBounds, bool AFrustumCulling, bool ACheckVisibility)
{
  if (ACtrl == nullptr)
    return false;
  if (ACheckVisibility && !Shown(ACtrl, AComponentState))
    return false;
  if (IsAlwaysRendered(ACtrl))
    return true;
  const TBoundingBox box = AbsoluteBox(ACtrl);
  // A TQuelmarControl skips the frustum test while designing, with culling switched off, or when
  // its own FrustumCullingCheck says no. Controls of other classes go on to the test below
  // whatever AFrustumCulling says.
  if (auto* control = dynamic_cast<TQuelmarControl*>(ACtrl))
    if (AComponentState.Contains(csDesigning) || !AFrustumCulling || !control->FrustumCullingCheck()) {
      ASceneBounds = Unite(ASceneBounds, box);
      return true;
    }
  if (!AFrustum.IsAABBInFrustum(box))
    return false;
  ASceneBounds = Unite(ASceneBounds, box);
  return true;
}

// Grows the bounds without a frustum test, so controls outside the view count as well, unlike in
// Renderable.
void UpdateSceneBounds(TControl3D* ACtrl, TComponentState AComponentState, TBoundingBox& ASceneBounds)
{
  if (ACtrl == nullptr || !Shown(ACtrl, AComponentState) || IsAlwaysRendered(ACtrl))
    return;
  ASceneBounds = Unite(ASceneBounds, AbsoluteBox(ACtrl));
}

} // namespace TQuelmarRenderingHelper

// ------------------------------------------------------------------------------ TQuelmarViewport

TQuelmarViewport::TQuelmarViewport(TComponent* AOwner, QWidget* AParentWidget) : TControl(AOwner, AParentWidget)
{
  TContextManager::RegisterContext(&TContextOpenGLWindows::MetaClass(), true);
  // A throw here unwinds the finished TControl part; the destructor of the viewport does not run,
  // so nothing that it would have to release may be made before this check.
  if (AOwner == nullptr)
    throw Exception("owner component not set");
  // A resize caused by this finds no FFixedInterval and is turned back in ResizeStep.
  SetSize(100, 100);
}

// Runs once the object is complete. FFixedInterval is made near the end because ResizeStep takes
// its presence as the sign that the viewport is ready for a renderer.
void TQuelmarViewport::AfterConstruction()
{
  TControl::AfterConstruction();
  // Shader compile errors raise while the viewport shown is being designed.
  const bool designing = ComponentState().Contains(csDesigning);
  DesignTimeMode = designing;
  // The rig: the outer dummy, the target inside it, the camera looking at the target. Owned by
  // the viewport (the children of the owner list) and shown as its children.
  FDesignPosition.OnChange = [this](TPosition3D& APosition) {
    // The dummy does not exist yet when this handler is set, and Notification clears the pointer
    // when the dummy is removed.
    if (FDesignCameraX != nullptr)
      FDesignCameraX->Position().SetPoint(APosition.Point());
  };
  FDesignRotationAngle.OnChange = [this](TPosition3D& AAngle) {
    if (FDesignCameraX != nullptr) {
      // The reset comes first, so that the new angles count from no rotation instead of from the
      // turn before.
      FDesignCameraX->ResetRotationAngle();
      FDesignCameraX->RotationAngle().SetPoint(AAngle.Point());
    }
  };
  FDesignCameraZ = TComponent::Create<TDummy>(this);
  FDesignCameraZ->Tag = RigTag;
  FDesignCameraZ->SetLocked(true);
  FDesignCameraZ->SetParent(this);
  FDesignCameraX = TComponent::Create<TDummy>(this);
  FDesignCameraX->SetName("DesignCameraTarget");
  FDesignCameraX->Tag = RigTag;
  FDesignCameraX->SetParent(FDesignCameraZ);
  FDesignCameraX->SetLocked(true);
  // The handlers above pass on later changes; the values the settings hold at this moment are
  // copied by hand.
  FDesignCameraX->Position().SetPoint(FDesignPosition.Point());
  FDesignCameraX->RotationAngle().SetPoint(FDesignRotationAngle.Point());
  // In edit mode ObjectAtPoint3D names this dummy as the target of the mouse, and these three
  // handlers lead the events back to the viewport.
  FDesignCameraX->OnMouseDown = [this](TObject*, TMouseButton AButton, TShiftState AShift, float AX, float AY,
                                       const TVector3D&, const TVector3D&) { DesignMouseDown(AButton, AShift, AX, AY); };
  FDesignCameraX->OnMouseMove = [this](TObject*, TShiftState AShift, float AX, float AY, const TVector3D&,
                                       const TVector3D&) { DesignMouseMove(AShift, AX, AY); };
  FDesignCameraX->OnMouseUp = [this](TObject*, TMouseButton AButton, TShiftState AShift, float AX, float AY,
                                     const TVector3D&, const TVector3D&) { DesignMouseUp(AButton, AShift, AX, AY); };
  FDesignCamera = TComponent::Create<TCamera>(this);
  FDesignCamera->Tag = RigTag;
  FDesignCamera->SetParent(FDesignCameraX);
  FDesignCamera->SetLocked(true);
  FDesignCamera->SetTarget(FDesignCameraX);
  // Y points down, so this is 5 units above the target and 20 in front of it, a view tilted down
  // by about 14 degrees. ResetDesignCamera returns to the same place.
  FDesignCamera->Position().SetPoint({0, -5, -20});
  for (TControl3D* rig : {static_cast<TControl3D*>(FDesignCameraZ), static_cast<TControl3D*>(FDesignCameraX),
                          static_cast<TControl3D*>(FDesignCamera)})
    rig->SetHitTest(false);

  if (designing) {
    // The fixed-rate timer is not started while designing, so a plain timer asks for a repaint
    // four times a second instead.
    FDesignTimer = std::make_unique<TTimer>();
    FDesignTimer->SetInterval(250);
    FDesignTimer->SetOnTimer([this] {
      if (ParentedVisible())
        Invalidate();
    });
  }

  // Called before the timer exists, so it just sets FFrameRateStep (1000 / 60 = 16 ms), which the
  // timer is given two lines below.
  SetFixedFrameRate(60);
  FFixedInterval = std::make_unique<TQuelmarTimer>();
  FFixedInterval->SetInterval(FFrameRateStep);
  FFixedInterval->SetOnTimer([this](TQuelmarTimer*) { DoFixedFrameTimer(); });
  FTimerService = &GetTimerService();
  Invalidate();
}

TQuelmarViewport::~TQuelmarViewport()
{
  // Set before anything is released: Invalidate, DoRemoveObject and RebuildRenderingList test it,
  // so the leaving children neither refill the rendering list nor wake the timer.
  FDestroying = true;
  // Marked before the renderers go: their composite controllers then only forget the viewport
  // instead of calling back into one half torn down.
  Destroying();
  // No tick reaches the viewport from here on: a tick waiting for the main thread finds the timer
  // cancelled (the timer itself waits for its thread here, or after the tick in progress).
  TQuelmarTimer::Dispose(std::move(FFixedInterval));
  FDesignTimer.reset();
  // Pass controllers outlive the viewport or not: none keeps pointing at it.
  for (TQuelmarRenderPassController* controller : std::vector(FRenderPasses))
    if (controller->Viewport() == this)
      controller->SetViewport(nullptr);
  FRenderPasses.clear();
  // The children leave while the viewport is whole, so lights can still tell it.
  DeleteChildren();
  // These lists hold plain pointers to objects that may have gone with the children.
  FRenderingList.clear();
  // A plain pointer that may name the renderer freed on the next line, so it is cleared first.
  FCurrentRenderer = nullptr;
  FRenderer.reset();
  FBitmap.reset();
  FLights.clear();
}

const TMetaClass& TQuelmarViewport::StaticClass()
{
  // Built at the first call, so the record of the parent class exists by then, whatever the order
  // in which source files are initialised.
  static const TMetaClass meta("TQuelmarViewport", &TControl::StaticClass(), TClassOf<TQuelmarViewport>());
  return meta;
}

// ---- renderer

void TQuelmarViewport::RecreateRenderer()
{
  // Forgotten only when it names the renderer about to be freed; a renderer of a pass stays
  // current until the switch at the end.
  if (FCurrentRenderer == FRenderer.get())
    FCurrentRenderer = nullptr;
  FRenderer.reset();
  if (FRendererType != TRendererType::ForwardRenderer && FRendererType != TRendererType::LegacyRenderer)
    throw Exception("unsupported renderer type set");
  // Formed from the viewport's address, so successive renderers of one viewport bear the same id;
  // the old one is freed before the new one is made.
  const std::string id = "Viewport@" + std::to_string(reinterpret_cast<uintptr_t>(this));
  FRenderer = TRenderer::Create(FRendererType, id, this, {});
  // A new renderer knows nothing of the viewport's look, so colour, fog, lights and saturation are
  // sent again from the fields that keep them.
  FRenderer->SetColor(ColorF(FFill));
  ApplyFogToRendererContext();
  ApplyLightsToRendererContext();
  if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer.get()))
    composite->SetSaturation(FSaturation);
  SetCurrentRenderer(FRenderer.get());
}

void TQuelmarViewport::SetRendererType(TRendererType AValue)
{
  FRendererType = AValue;
  RecreateRenderer();
}

// Falls back to the main renderer when none is set, which is what ResizeStep relies on when it
// clears the pointer. The result is null while there is no renderer, so callers test it.
TRenderer* TQuelmarViewport::CurrentRenderer() const
{
  if (FCurrentRenderer == nullptr)
    FCurrentRenderer = FRenderer.get();
  return FCurrentRenderer;
}

void TQuelmarViewport::SetCurrentRenderer(TRenderer* ARenderer)
{
  if (FCurrentRenderer == ARenderer)
    return;
  // A renderer other than the main one, such as that of a pass, takes over the main context's
  // state if it has a context of its own; with a shared context there is nothing to copy.
  const bool toMain = ARenderer != nullptr && ARenderer == FRenderer.get();
  // Taken over before the switch: should setting a state raise, the viewport still draws through
  // the renderer it had.
  if (!toMain && ARenderer != nullptr && FRenderer != nullptr && ARenderer->SharedContext() != nullptr &&
      FRenderer->SharedContext() != nullptr && ARenderer->SharedContext() != FRenderer->SharedContext())
    ARenderer->SharedContext()->SetStateFromContext(*FRenderer->SharedContext());
  FCurrentRenderer = ARenderer;
  // Coming back to the main renderer, its light list is filled again from FLights instead of being
  // copied from another context.
  if (toMain)
    ApplyLightsToRendererContext();
  UpdateFog();
}

// Follows the current renderer, so within one frame it can name the context of a pass and later
// that of the main scene. Code that needs the main context asks FRenderer.
TContext3D* TQuelmarViewport::Context() const
{
  TRenderer* renderer = CurrentRenderer();
  return renderer != nullptr ? renderer->SharedContext() : nullptr;
}

// Pixels of the render target per unit of the viewport. Picks multiply by it and WorldToScreen
// divides by it: with a scale of 1.5 a viewport 200 wide is rendered 300 pixels wide.
float TQuelmarViewport::ViewportScale() const
{
  return FHighRes ? SceneScale() : 1.0f;
}

void TQuelmarViewport::SetHighRes(bool AValue)
{
  if (FHighRes != AValue) {
    FHighRes = AValue;
    // The scale decides the pixel size, so the renderer's targets and the bitmap have to be sized
    // again.
    ResizeStep();
  }
}

// ---- look

void TQuelmarViewport::SetColor(TAlphaColor AValue)
{
  if (FFill == AValue)
    return;
  FFill = AValue;
  if (FRenderer)
    FRenderer->SetColor(ColorF(FFill));
  NeedRender();
}

void TQuelmarViewport::SetFog(bool AValue)
{
  FFog.Enabled = AValue;
  UpdateFog();
}

void TQuelmarViewport::SetFogMode(uint8_t AValue)
{
  FFog.Mode = AValue;
  UpdateFog();
}

void TQuelmarViewport::SetFogDensity(float AValue)
{
  FFog.Density = AValue;
  UpdateFog();
}

void TQuelmarViewport::SetFogStart(float AValue)
{
  FFog.FogStart = AValue;
  UpdateFog();
}

void TQuelmarViewport::SetFogEnd(float AValue)
{
  FFog.FogEnd = AValue;
  UpdateFog();
}

void TQuelmarViewport::SetFogColor(const TAlphaColorF& AValue)
{
  FFog.Color = AValue;
  UpdateFog();
}

// The value is kept even when the renderer is no composite one; RecreateRenderer hands it to the
// next renderer that is.
void TQuelmarViewport::SetSaturation(const TPoint3D& AValue)
{
  FSaturation = AValue;
  if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer.get()))
    composite->SetSaturation(FSaturation);
}

float TQuelmarViewport::SaturationValue(int AIndex) const
{
  return AIndex == 0 ? FSaturation.X : AIndex == 1 ? FSaturation.Y : FSaturation.Z;
}

void TQuelmarViewport::SetSaturationValue(int AIndex, float AValue)
{
  // Changes one channel of a copy and hands the whole over, so that the renderer hears of it.
  // Index 0 is X, 1 is Y and any other index is Z, as in SaturationValue.
  TPoint3D s = FSaturation;
  (AIndex == 0 ? s.X : AIndex == 1 ? s.Y : s.Z) = AValue;
  SetSaturation(s);
}

// Read from the context rather than from a field: true when smooth targets exist and blending is
// enabled for target 0.
bool TQuelmarViewport::Smooth() const
{
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(Context());
  return gl != nullptr && !gl->SmoothTargets().IsEmpty() && gl->GetBlendingByIndex(0).Enabled;
}

void TQuelmarViewport::SetSmooth(bool)
{
  if (auto* gl = dynamic_cast<TCustomContextOpenGL*>(Context()))
    gl->SetSmoothMode(TSmoothSetting::Create());
}

// Writes the fog to the current context and, if that is another one, to the main renderer's too;
// otherwise a change made while a pass's renderer is current would not reach the main scene.
void TQuelmarViewport::UpdateFog()
{
  TContext3D* context = Context();
  ApplyFogToContext(context);
  if (FRenderer != nullptr && FRenderer->SharedContext() != nullptr && FRenderer->SharedContext() != context)
    ApplyFogToContext(FRenderer->SharedContext());
}

void TQuelmarViewport::ApplyFogToContext(TContext3D* AContext)
{
  if (auto* gl = dynamic_cast<TCustomContextOpenGL*>(AContext))
    gl->Fog = FFog;
}

void TQuelmarViewport::ApplyFogToRendererContext()
{
  if (FRenderer != nullptr && FRenderer->SharedContext() != nullptr)
    ApplyFogToContext(FRenderer->SharedContext());
}

// Refills the context's list from FLights with descriptions taken at this moment. RenderFrame
// calls it for each frame, which is how a light that moved or changed colour gets into the next
// picture.
void TQuelmarViewport::ApplyLightsToContext(TContext3D* AContext)
{
  if (AContext == nullptr)
    return;
  std::vector<TLightDescription>& lights = AContext->Lights();
  lights.clear();
  for (TLight* light : FLights)
    lights.push_back(light->LightDescription());
}

void TQuelmarViewport::ApplyLightsToRendererContext()
{
  if (FRenderer != nullptr)
    ApplyLightsToContext(FRenderer->SharedContext());
}

// ---- cameras

void TQuelmarViewport::SetCamera(TCamera* ACamera)
{
  if (FCamera == ACamera)
    return;
  // The free notification goes along with the pointer: it makes Notification clear FCamera when
  // the camera is destroyed, and the old camera must stop reporting here.
  if (FCamera != nullptr)
    FCamera->RemoveFreeNotification(this);
  FCamera = ACamera;
  if (FCamera != nullptr)
    FCamera->FreeNotification(this);
  // While the design camera is in use the scene camera is not what is seen, so changing it asks
  // for no frame.
  if (Context() != nullptr && !FUsingDesignCamera && !ComponentState().Contains(csDesigning))
    NeedRender();
}

void TQuelmarViewport::SetUsingDesignCamera(bool AValue)
{
  if (FUsingDesignCamera == AValue)
    return;
  FUsingDesignCamera = AValue;
  if (Context() != nullptr)
    NeedRender();
}

// The design camera stands in when no scene camera is set, in edit mode and while designing. The
// result can be null once the rig has been removed, so callers have a fallback.
TCamera* TQuelmarViewport::CurrentCamera() const
{
  if (FCamera == nullptr || FUsingDesignCamera || ComponentState().Contains(csDesigning))
    return FDesignCamera;
  return FCamera;
}

float TQuelmarViewport::CameraAngleOfView() const
{
  const TCamera* camera = CurrentCamera();
  return camera != nullptr ? camera->AngleOfView() : 45.0f;
}

void TQuelmarViewport::Notification(TComponent* AComponent, TOperation Operation)
{
  TControl::Notification(AComponent, Operation);
  if (Operation != opRemove)
    return;
  // The viewport holds plain pointers to the cameras and dummies; each is dropped here when its
  // component goes, and the code that uses them tests for null.
  if (AComponent == FCamera)
    FCamera = nullptr;
  if (AComponent == FDesignCamera)
    FDesignCamera = nullptr;
  if (AComponent == FDesignCameraX)
    FDesignCameraX = nullptr;
  if (AComponent == FDesignCameraZ)
    FDesignCameraZ = nullptr;
  if (auto* controller = dynamic_cast<TQuelmarRenderPassController*>(AComponent)) {
    TLockScope lock(FLock);
    std::erase(FRenderPasses, controller);
  }
}

// ---- lights

TLight* TQuelmarViewport::GetLight(int AIndex)
{
  if (AIndex < 0 || AIndex >= static_cast<int>(FLights.size()))
    throw EListError(Format("List index out of bounds (%d)", AIndex));
  return FLights[static_cast<size_t>(AIndex)];
}

void TQuelmarViewport::AddLight(TLight* ALight)
{
  FLights.push_back(ALight);
}

void TQuelmarViewport::RemoveLight(TLight* ALight)
{
  // Rendering walks FLights under the same lock, so a light cannot leave in the middle of a frame
  // drawn on another thread.
  TLockScope lock(FLock);
  std::erase(FLights, ALight);
}

void TQuelmarViewport::NeedRender()
{
  Invalidate();
}

void TQuelmarViewport::Invalidate()
{
  // Set before the timer is woken: a tick that finds no frame wanted and no animation running
  // sends the timer back to rest.
  FFrameWanted = true;
  // A timer paused for want of anything to draw goes on (one that never ran waits for the first
  // paint, as it always did).
  if (FUseFixedFrameRate && FFixedInterval && FFixedInterval->Started() && !FDestroying &&
      !ComponentState().Contains(csDesigning) && !FFixedInterval->Active())
    FFixedInterval->SetActive(true);
  TControl::Invalidate();
}

// ---- tree

void TQuelmarViewport::ChildAdded(TFmxObject* AObject)
{
  if (TControl3D* control = AObject->AsControl3D()) {
    if (control->Viewport() != this)
      control->SetNewViewport(this);
    RebuildRenderingList();
    // While designing, a camera dropped directly into the viewport becomes its scene camera at
    // once.
    if (ComponentState().Contains(csDesigning))
      if (auto* camera = dynamic_cast<TCamera*>(control); camera != nullptr && camera->Tag != RigTag)
        SetCamera(camera);
  }
}

void TQuelmarViewport::DoAddObject(TFmxObject* AObject)
{
  // The base class goes first, so that the child is among the children when ChildAdded rebuilds
  // the rendering list from them.
  TControl::DoAddObject(AObject);
  ChildAdded(AObject);
}

void TQuelmarViewport::DoInsertObject(int AIndex, TFmxObject* AObject)
{
  TControl::DoInsertObject(AIndex, AObject);
  ChildAdded(AObject);
}

void TQuelmarViewport::DoRemoveObject(TFmxObject* AObject)
{
  TControl::DoRemoveObject(AObject);
  // A child being destroyed is only a TFmxObject by now: it leaves the list by its address.
  {
    // The rebuild below returns early when no child is left or the viewport is being destroyed;
    // without this erase the last child would stay in the list as a dangling pointer.
    TLockScope lock(FLock);
    std::erase_if(FRenderingList, [AObject](TControl3D* c) { return static_cast<TFmxObject*>(c) == AObject; });
  }
  // The control's subtree leaves the view through its own ParentChanged.
  RebuildRenderingList();
  if (!FDestroying)
    Invalidate();
}

// Lists the visible tree for a frame or a pick, not just the direct children. The result holds
// plain pointers, so RenderFrame and RayCastIntersect build it afresh before they use it.
void TQuelmarViewport::BuildRenderingList()
{
  TLockScope lock(FLock);
  FRenderingList.clear();
  // Pre-order with an explicit stack (deep trees never exhaust the call stack); an invisible
  // object is listed, its descendants are not.
  std::vector<TFmxObject*>& pending = FListWork;
  // The work list is a member, so it keeps its memory from one frame to the next.
  pending.clear();
  // The stack gives back the last entry first, so the children just pushed are reversed: A, B, C
  // are stored as C, B, A and come off as A, B, C, parents before children.
  auto pushChildren = [&pending](const TFmxObject* AParent) {
    const size_t first = pending.size();
    AParent->ForEachChild([&pending](TFmxObject* AChild) { pending.push_back(AChild); });
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  };
  pushChildren(this);
  while (!pending.empty()) {
    TFmxObject* object = pending.back();
    pending.pop_back();
    TControl3D* control = object->AsControl3D();
    // An object that is no 3D control is left out together with what hangs below it.
    if (control == nullptr)
      continue;
    FRenderingList.push_back(control);
    control->ClearRenderingList();
    if (control->Visible())
      pushChildren(control);
  }
}

// Takes just the direct children, a stand-by list between frames. Without children, or while the
// viewport is destroyed, it returns with the list untouched.
void TQuelmarViewport::RebuildRenderingList()
{
  TLockScope lock(FLock);
  if (ChildrenCount() == 0 || FDestroying)
    return;
  FRenderingList.clear();
  ForEachChild([this](TFmxObject* AChild) {
    if (TControl3D* control = AChild->AsControl3D())
      FRenderingList.push_back(control);
  });
}

void TQuelmarViewport::RenderRenderList(const TRenderContext*)
{
  DrawList(TListMode::All);
}

void TQuelmarViewport::RenderRenderListByMode(bool AOpaque)
{
  DrawList(AOpaque ? TListMode::Opaque : TListMode::Translucent);
}

// Draws the controls of the list that fit AMode through the current context. Passes and the phases
// of the main scene both end here, so view, frustum and bounds are taken anew on each call.
void TQuelmarViewport::DrawList(TListMode AMode)
{
  TLockScope lock(FLock);
  if (FRenderingList.empty())
    return;
  TContext3D* context = Context();
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(context);
  // The context gets the bounds gathered by the draw before this one, since those of this draw are
  // complete only after its loop. In a translucent phase that follows an opaque one they cover the
  // opaque controls.
  if (gl != nullptr)
    gl->SetSceneBoundary(FSceneBounds);
  // The zero box is the empty start that Unite replaces by the first real box.
  FSceneBounds = TBoundingBox(0, 0, 0, 0, 0, 0);
  if (context != nullptr) {
    const TMatrix3D view = context->CurrentCameraMatrix();
    // The eye of the view in use: the scene camera's position would cull the design camera's
    // (or a pass camera's) view wrongly.
    FFrustum = TQuelmarFrustum::Create(context->CurrentProjectionMatrix(), view, view.EyePosition());
    // Materials bound what they draw by the frustum's box cut with the scene's.
    if (gl != nullptr)
      gl->SetFrustum(FFrustum);
  }
  // While a controller's pass renders, the controls it ignores are left out (a shadow caster
  // that must not shadow itself, a mirror that must not reflect itself).
  const TQuelmarRenderPassController* passController = nullptr;
  if (gl != nullptr)
    if (auto* pass = dynamic_cast<TRenderPassRecord*>(gl->CurrentPass()))
      passController = pass->Controller();
  const TComponentState state = ComponentState();
  // By position: a drawing step may shorten the list.
  for (size_t i = 0; i < FRenderingList.size(); ++i) {
    TControl3D* control = FRenderingList[i];
    // Skipped before Renderable is asked, so a control of the other phase does not enter the
    // bounds of this one.
    if (AMode != TListMode::All && control->Opaque() != (AMode == TListMode::Opaque))
      continue;
    if (passController != nullptr && passController->IsControlIgnored(control))
      continue;
    if (TQuelmarRenderingHelper::Renderable(control, FFrustum, state, FSceneBounds, FFrustumCulling, true))
      control->RenderInternal();
  }
}

// ---- passes

void TQuelmarViewport::AddRenderPass(TQuelmarRenderPassController* AController)
{
  {
    TLockScope lock(FLock);
    // A controller already listed is not added again, which keeps the free notification at one per
    // entry.
    if (std::find(FRenderPasses.begin(), FRenderPasses.end(), AController) == FRenderPasses.end()) {
      FRenderPasses.push_back(AController);
      AController->FreeNotification(this);
    }
  }
  // Brings the passes of the listed controllers up to date, also when this one was listed before.
  UpdateRenderPasses();
}

void TQuelmarViewport::RemoveRenderPass(TQuelmarRenderPassController* AController)
{
  TLockScope lock(FLock);
  // The notification is taken back only for a controller that was in the list, the counterpart of
  // AddRenderPass.
  if (std::erase(FRenderPasses, AController) > 0)
    AController->RemoveFreeNotification(this);
}

void TQuelmarViewport::UpdateRenderPassesOnResize()
{
  TLockScope lock(FLock);
  // Walks a copy, so a controller may add or remove itself during the call without upsetting the
  // loop.
  for (TQuelmarRenderPassController* controller : std::vector(FRenderPasses))
    controller->UpdateOnResize();
}

void TQuelmarViewport::UpdateRenderPasses()
{
  TLockScope lock(FLock);
  for (TQuelmarRenderPassController* controller : std::vector(FRenderPasses))
    controller->UpdateRenderPass();
}

// ---- the frame

void TQuelmarViewport::RenderScenePhases(const TRenderContext* ARenderContext)
{
  // The renderer current now, not necessarily the main one: a pass that calls back through its
  // TRenderContext draws with its own renderer.
  TRenderer* renderer = CurrentRenderer();
  if (renderer == nullptr)
    return;
  // False from Begin skips the phase. End is called only after a Begin that returned true, and
  // then on an exception too, so that the renderer is not left in an open phase.
  if (renderer->BeginOpaqueRendering()) {
    try {
      RenderRenderListByMode(true);
    } catch (...) {
      renderer->EndOpaqueRendering();
      throw;
    }
    renderer->EndOpaqueRendering();
  }
  // Translucent controls come second, because they blend with the opaque ones already drawn behind
  // them.
  if (renderer->BeginTranslucentRendering()) {
    try {
      RenderRenderListByMode(false);
    } catch (...) {
      renderer->EndTranslucentRendering();
      throw;
    }
    renderer->EndTranslucentRendering();
  }
  if (auto* composite = dynamic_cast<TCompositeRenderer*>(renderer))
    composite->Composite(ARenderContext);
}

// Checks that a frame can be drawn and keeps the lock for its whole length, so that the lists
// guarded by it stay put; RenderFrame does the work.
void TQuelmarViewport::Render()
{
  if (Context() == nullptr) {
    Log::d("rendering aborted - context not assigned");
    return;
  }
  if (FLockRendering)
    return;
  TLockScope lock(FLock);
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(Context());
  if (gl == nullptr)
    return;
  // A context without passes, such as that of a renderer just made, has the controllers set up
  // theirs before the frame.
  if (gl->RenderPassTable() == nullptr || static_cast<TRenderPasses*>(gl->RenderPassTable())->Count() == 0)
    UpdateRenderPasses();
  // Passes and materials may change the global blending, so it is put back after the frame,
  // whether it succeeds or raises.
  const TBlendSetting blending = gl->GetGlobalBlending();
  try {
    RenderFrame();
  } catch (...) {
    gl->SetGlobalBlending(blending);
    throw;
  }
  gl->SetGlobalBlending(blending);
}

void TQuelmarViewport::RenderFrame()
{
  TContext3D* context = Context();
  // Render has already tested the type with a dynamic_cast; RenderFrame relies on that and on
  // FRenderer being there.
  auto* gl = static_cast<TCustomContextOpenGL*>(context);
  const double start = FTimerService->GetTick();
  ApplyLightsToContext(context);
  gl->ResetRenderPasses();
  // Passes get two ways to draw the scene: in phases with compositing, or the whole list in one
  // go.
  TRenderContext frame(context, this, [this](const TRenderContext* ARenderContext) { RenderScenePhases(ARenderContext); },
                       [this](const TRenderContext* ARenderContext) { RenderRenderList(ARenderContext); });
  // Built before the Pre passes, as they draw from the same list.
  BuildRenderingList();
  TCamera* camera = CurrentCamera();
  const TMatrix3D cameraMatrix = camera != nullptr ? camera->CameraMatrix() : TMatrix3D::Identity();
  const float angleOfView = camera != nullptr ? camera->AngleOfView() : 45.0f;
  gl->SetOriginalCameraMatrix(cameraMatrix);
  if (TRenderPasses* passes = TRenderPasses::Of(context))
    passes->Run(TRenderPassType::Pre, &frame);
  // A Pre pass may have left its own renderer current; the main scene has to go to the main one.
  SetCurrentRenderer(FRenderer.get());
  FRenderer->BeginMainRenderPass(cameraMatrix, angleOfView);
  try {
    RenderScenePhases(&frame);
  } catch (...) {
    // The main pass is closed before the exception goes on, so that the next frame can begin one.
    FRenderer->EndMainRenderPass();
    throw;
  }
  FRenderer->EndMainRenderPass();
  if (TRenderPasses* passes = TRenderPasses::Of(FRenderer->SharedContext()))
    passes->Run(TRenderPassType::Post, &frame);
  const double finish = FTimerService->GetTick();
  FRenderTime += finish - start;
  ++FRenderCycles;
  // FFPS is what the render time alone would allow, averaged over at least 50 ms of rendering.
  // With frames of 15 ms the sum passes 0.05 s at the fourth: 0.06 / 4 is 15 ms, and 1000 / 15
  // gives about 66.7.
  if (FRenderTime >= 0.05) {
    FFPS = 1000.0 / ((FRenderTime / FRenderCycles) * 1000.0);
    FRenderCycles = 0;
    FRenderTime = 0;
  }
  // The picture of the renderer current now (the last Post pass's, when there is one).
  if (FBitmap != nullptr) {
    // Asked for again because a Post pass may have switched the renderer. The copy comes after the
    // finish stamp, so its time goes into FLastReadBackTime and not into FFPS.
    TContext3D* last = Context();
    last->CopyToBitmap(FBitmap.get(), TRect(0, 0, FBitmap->Width(), FBitmap->Height()));
    FHasFrame = true;
    FLastReadBackTime = FTimerService->GetTick() - finish;
  }
  ++FFrameCount;
}

void TQuelmarViewport::RenderManual()
{
  // Tells Paint that this paint comes from here, so that it renders although FManualRendering is
  // set.
  TFlagScope manual(FDoManualRender);
  QWidget* widget = Widget();
  if (widget != nullptr && widget->isVisible()) {
    PaintNow();
    return;
  }
  // Not on screen: Qt paints nothing, so the frame is rendered here.
  if (FDrawing || FLockRendering)
    return;
  TFlagScope drawing(FDrawing);
  Render();
}

void TQuelmarViewport::SetUseFixedFrameRate(bool AValue)
{
  FUseFixedFrameRate = AValue;
  // Switching off pauses the timer, and Paint renders again by itself. Before AfterConstruction
  // there is no timer; the first paint then starts it if the flag is set.
  if (FFixedInterval && !ComponentState().Contains(csDesigning))
    FFixedInterval->SetActive(AValue);
}

void TQuelmarViewport::SetFixedFrameRate(int32_t AValue)
{
  if (AValue < 1)
    throw EArgumentOutOfRangeException(Format("Invalid fixed frame rate (%d): at least 1 frame per second", AValue));
  FFixedFrameRate = AValue;
  // Whole milliseconds, rounded down: 60 gives 16 ms, a little more than 60 ticks a second. Above
  // 1000 the step is 0, which the timer takes as a tick on every pass of its loop.
  FFrameRateStep = 1000 / AValue;
  if (FFixedInterval)
    FFixedInterval->SetInterval(FFrameRateStep);
}

double TQuelmarViewport::FPS() const
{
  if (Context() == nullptr)
    return 0;
  // With a fixed rate this is the number of ticks delivered per second; otherwise it is the rate
  // worked out from render times in RenderFrame.
  if (FUseFixedFrameRate && FFixedInterval)
    return FFixedInterval->FPS();
  return FFPS;
}

void TQuelmarViewport::DoFixedFrameTimer()
{
  // No event processing here: a nested event loop could free the viewport inside its own tick.
  if (FDestroying || ComponentState().Contains(csDestroying))
    return;
  // Nothing is drawn for a viewport nobody can see (a hidden page of the program), nor when the
  // picture cannot have changed: no frame was asked for and no animation runs. The timer rests
  // then; a request for a frame, or the next paint, starts it again.
  const bool animating = TAnimationThread::Instance().Count() > 0;
  // FFrameWanted is left as it is here: a frame asked for while the viewport is hidden stays owed,
  // and the next paint wakes the timer for it.
  if (!ParentedVisible() || !WidgetShowing() || (!FFrameWanted && !animating)) {
    FFixedInterval->SetActive(false);
    return;
  }
  TFlagScope fixed(FFixedRendering);
  // A tick that lands inside a frame being drawn is dropped and leaves FFrameWanted set for a
  // later one.
  if (FDrawing)
    return;
  {
    // Asked for again while the frame is drawn, another frame follows.
    FFrameWanted = false;
    TFlagScope drawing(FDrawing);
    Render();
  }
  if (!FDestroying)
    PaintNow();
}

void TQuelmarViewport::DrawFrame(QPainter& ACanvas)
{
  const QRectF target(0, 0, Width(), Height());
  if (FBitmap == nullptr || !FHasFrame) {
    // Nothing rendered yet: the background colour.
    ACanvas.fillRect(target, QColor::fromRgba(FFill));
    return;
  }
  // The image is stretched from its pixel size to the viewport's own units, for example 300 pixels
  // into 200 units at a scale of 1.5.
  ACanvas.setOpacity(Opacity());
  ACanvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
  ACanvas.drawImage(target, FBitmap->Image());
}

void TQuelmarViewport::Paint(QPainter& ACanvas)
{
  if (!ParentedVisible())
    return;
  const bool designing = ComponentState().Contains(csDesigning);
  if (FUseFixedFrameRate && !designing && FFixedInterval) {
    // The timer starts with the first paint; from then on the ticks render and paints only show.
    // A paint wakes a resting timer only for a frame still owed (one asked for while the
    // viewport could not be seen).
    if (!FFixedInterval->Started() || (FFrameWanted && !FFixedInterval->Active()))
      FFixedInterval->SetActive(true);
  } else if (!(FManualRendering && !FDoManualRender && !designing) && !FDrawing && !FLockRendering) {
    // Reached without a fixed rate or while designing. Manual rendering suppresses it unless
    // RenderManual asked for the paint or the viewport is being designed; a paint that arrives
    // during a frame just shows the last picture.
    TFlagScope drawing(FDrawing);
    Render();
  }
  DrawFrame(ACanvas);
  // Over the picture, where the designer sees it.
  if (designing)
    DrawDesignBorder(ACanvas);
  if (FEditMode)
    DrawEditOverlay(ACanvas);
}

void TQuelmarViewport::Resize()
{
  TControl::Resize();
  ResizeStep();
}

void TQuelmarViewport::ResizeStep()
{
  if (FDestroying || FFixedInterval == nullptr)
    return; // not constructed yet (the first size is taken after construction)
  const float scale = ViewportScale();
  const int32_t width = static_cast<int32_t>(std::lround(Width() * scale));
  const int32_t height = static_cast<int32_t>(std::lround(Height() * scale));
  // A side that rounds to 0 has no render target; the renderer and bitmap of the last valid size
  // stay.
  if (width < 1 || height < 1) {
    Log::d(Format("ERROR: Illegal viewport resize(%d, %d)", width, height));
    return;
  }
  // A pass's renderer may be current; once cleared, CurrentRenderer falls back to the main one,
  // which is the one being resized.
  FCurrentRenderer = nullptr;
  // The first valid size makes the renderer, unless SetRendererType did so earlier.
  if (!FRenderer)
    RecreateRenderer();
  FRenderer->Resize(TPoint(width, height), scale);
  ApplyLightsToRendererContext();
  ApplyFogToContext(FRenderer->SharedContext());
  FRenderer->Apply();
  FBitmap = std::make_unique<TBitmap>(width, height);
  FBitmap->Clear(0);
  // The new bitmap is blank, so DrawFrame fills with the background colour until a frame has been
  // copied into it.
  FHasFrame = false;
  UpdateRenderPassesOnResize();
  ResetFilterContext();
  Invalidate();
}

void TQuelmarViewport::ResetFilterContext()
{
  TRenderer* renderer = CurrentRenderer();
  const TTexture* composite = renderer != nullptr ? renderer->CompositeTexture() : nullptr;
  TFilterManager::ResetContexts();
  // The filters work at the size of the composite texture; without one they get 0 x 0.
  TFilterManager::ResizeContext(composite != nullptr ? composite->Width() : 0,
                                composite != nullptr ? composite->Height() : 0);
}

// ---- input

TControl3D* TQuelmarViewport::PickChildren(const TPointF& APoint, bool AVisibleOnly, TVector3D& ARayPos,
                                           TVector3D& ARayDir)
{
  if (Context() == nullptr)
    return nullptr;
  const float scale = ViewportScale();
  const TPointF point(APoint.X * scale, APoint.Y * scale);
  const bool designing = ComponentState().Contains(csDesigning);
  // The distance to beat in this pick. An object reports a hit only when it is nearer than the
  // last one, so each later find replaces result and the nearest remains.
  TPickingState::GlobalDistance = 65535;
  TControl3D* result = nullptr;
  // Controls in screen projection go first, and a hit among them ends the search, however near a
  // control of the camera view may be.
  for (TProjection projection : {TProjection::Screen, TProjection::Camera}) {
    TPickingState::GlobalProjection = projection;
    // From the last child to the first: of two hits at the same distance, the child added later
    // wins.
    for (int i = ChildrenCount() - 1; i >= 0; --i) {
      TControl3D* child = Children(i)->AsControl3D();
      // Hidden children can be hit only while designing, and not when the caller wants visible
      // ones only.
      if (child == nullptr || (!child->Visible() && (AVisibleOnly || !designing)))
        continue;
      TVector3D rayPos, rayDir;
      TPoint3D hit;
      if (TControl3D* found = child->ObjectAtPoint(point, rayPos, rayDir, hit)) {
        result = found;
        // Written only on a hit; after a miss the caller's ray is unchanged.
        ARayPos = rayPos;
        ARayDir = rayDir;
      }
    }
    if (result != nullptr)
      break;
  }
  return result;
}

TControl3D* TQuelmarViewport::ObjectAtPoint3D(const TPointF& APoint, TVector3D& ARayPos, TVector3D& ARayDir)
{
  // In edit mode the viewport takes no hits: the mouse moves the rig.
  if (FEditMode)
    return FDesignCameraX != nullptr && RayAtPoint(APoint, ARayPos, ARayDir) ? FDesignCameraX : nullptr;
  // The event goes to the object hit or the nearest object above it that listens.
  for (TControl3D* c = PickChildren(APoint, false, ARayPos, ARayDir); c != nullptr; c = c->ParentControl3D())
    if (c->HasMouseHandlers())
      return c;
  return nullptr;
}

// Gives the camera ray through a point without testing any object, so it succeeds wherever there
// is a context.
bool TQuelmarViewport::RayAtPoint(const TPointF& APoint, TVector3D& ARayPos, TVector3D& ARayDir)
{
  TContext3D* context = Context();
  if (context == nullptr)
    return false;
  const float scale = ViewportScale();
  context->Pick(APoint.X * scale, APoint.Y * scale, TProjection::Camera, ARayPos, ARayDir);
  return true;
}

// ---- edit mode

void TQuelmarViewport::SwapEditModeState()
{
  // FEditMode still holds the mode being left: when it is set, the stored handlers, camera choice
  // and culling come back; otherwise they are put away.
  if (FEditMode) {
    OnMouseDown = std::exchange(FStoredOnMouseDown, nullptr);
    OnMouseUp = std::exchange(FStoredOnMouseUp, nullptr);
    OnMouseMove = std::exchange(FStoredOnMouseMove, nullptr);
    OnMouseWheel = std::exchange(FStoredOnMouseWheel, nullptr);
    SetUsingDesignCamera(FStoredUsingDesignCamera);
    FFrustumCulling = FStoredFrustumCulling;
  } else {
    // Both values are stored before they are overridden. In edit mode the design camera looks at
    // the scene, nothing is culled, and the program's own mouse handlers are out of the way of the
    // drag.
    FStoredUsingDesignCamera = FUsingDesignCamera;
    FStoredFrustumCulling = FFrustumCulling;
    SetUsingDesignCamera(true);
    FFrustumCulling = false;
    FStoredOnMouseDown = std::exchange(OnMouseDown, nullptr);
    FStoredOnMouseUp = std::exchange(OnMouseUp, nullptr);
    FStoredOnMouseMove = std::exchange(OnMouseMove, nullptr);
    FStoredOnMouseWheel = std::exchange(OnMouseWheel, nullptr);
  }
}

void TQuelmarViewport::Loaded()
{
  TControl::Loaded();
  // Objects read from a stream are in the tree only now, so the locks are applied to them here.
  ApplyEditModeLocks();
}

void TQuelmarViewport::SetEditMode(bool AValue)
{
  // Decides by the old FEditMode, so it has to run before the new value is assigned.
  SwapEditModeState();
  FEditMode = AValue;
  ApplyEditModeLocks();
  Invalidate();
}

void TQuelmarViewport::ToggleEditMode()
{
  SetEditMode(!FEditMode);
  Invalidate();
}

void TQuelmarViewport::ApplyEditModeLocks()
{
  // Walks the whole tree with an explicit stack, 2D controls included, and below hidden objects
  // too.
  std::vector<TFmxObject*> pending = ChildrenList();
  while (!pending.empty()) {
    TFmxObject* object = pending.back();
    pending.pop_back();
    if (TControl3D* control = object->AsControl3D())
      control->SetDesignLocked(FEditMode);
    else if (auto* control2D = dynamic_cast<TControl*>(object))
      control2D->SetLocked(FEditMode);
    object->ForEachChild([&pending](TFmxObject* AChild) { pending.push_back(AChild); });
  }
  // The rig's locks run opposite to those of the scene: in edit mode the scene is locked and the
  // rig is free. This comes after the walk, which has met the rig as well.
  for (TControl3D* rig : {static_cast<TControl3D*>(FDesignCameraZ), static_cast<TControl3D*>(FDesignCameraX),
                          static_cast<TControl3D*>(FDesignCamera)})
    if (rig != nullptr) {
      rig->SetLocked(!FEditMode);
      // The rig is picked only in edit mode: its target sits at the centre of the scene and would
      // otherwise take the hits meant for what is drawn there.
      rig->SetHitTest(FEditMode);
    }
}

void TQuelmarViewport::ResetDesignCamera()
{
  if (!FEditMode || FDesignCameraX == nullptr || FDesignCameraZ == nullptr || FDesignCamera == nullptr)
    return;
  try {
    // The outer dummy first: the inner one hangs in it, so its absolute position holds only once
    // the outer one has come to rest.
    for (TDummy* dummy : {FDesignCameraZ, FDesignCameraX}) {
      dummy->SetAbsolutePosition({0, 0, 0});
      dummy->ResetRotationAngle();
      dummy->RotationAngle().SetPoint({0, 0, 0});
    }
    FDesignCamera->ResetRotationAngle();
    FDesignCamera->RotationAngle().SetPoint({0, 0, 0});
    FDesignCamera->Position().SetPoint({0, -5, -20});
    // The rig's settings follow, so the next drag starts from the reset rig.
    FDesignPosition.SetPointNoChange(FDesignCameraX->Position().Point());
    // Set quietly, because the dummies are already in place and the change handler would write to
    // them a second time.
    FDesignRotationAngle.SetPointNoChange({0, 0, 0});
  } catch (...) {
    // Part of the rig may have moved before the failure, so the picture is refreshed all the same.
    Invalidate();
    throw;
  }
  Invalidate();
}

void TQuelmarViewport::DesignMouseDown(TMouseButton, TShiftState AShift, float AX, float AY)
{
  FDTIsMouseDown = true;
  FDTMouseState = AShift;
  FDTMousePos = TPointF(AX, AY);
}

void TQuelmarViewport::DesignMouseUp(TMouseButton, TShiftState, float AX, float AY)
{
  FDTIsMouseDown = false;
  FDTMouseState = {};
  FDTMousePos = TPointF(AX, AY);
}

void TQuelmarViewport::DesignMouseMove(TShiftState AShift, float AX, float AY)
{
  FDTMouseState = AShift;
  // Dragging needs Shift and a button held: the left one moves the rig, the right one turns it.
  if (FDTIsMouseDown && AShift.Contains(TShiftFlag::ssShift) && FDesignCameraX != nullptr && FDesignCamera != nullptr) {
    const TPointF delta(AX - FDTMousePos.X, AY - FDTMousePos.Y);
    if (AShift.Contains(TShiftFlag::ssLeft)) {
      // From the camera towards its target, the direction in which the view looks.
      const TPoint3D dir = (FDesignCameraX->AbsolutePosition() - FDesignCamera->AbsolutePosition()).Normalize();
      const float length = std::sqrt(delta.X * delta.X + delta.Y * delta.Y);
      // Reduced to length 1, so each mouse move shifts the rig by the same step however far the
      // pointer went. A move of no distance gives (0, 0) instead of a division by zero.
      const TPointF d = length > 0 ? TPointF(delta.X / length, delta.Y / length) : TPointF(0, 0);
      const TPoint3D left = FDesignCameraX->AbsoluteRight() * -1.0f;
      const TPoint3D v = (dir * d.Y + left * d.X).Normalize();
      // The step is 0.25 units. A drag straight to the right has d = (1, 0), so v is left and the
      // rig goes 0.25 to the right; a drag straight down moves it 0.25 back, away from the target.
      // The change handler of FDesignPosition moves the dummy.
      FDesignPosition.SetPoint(FDesignPosition.Point() + v * -0.25f);
      Invalidate();
    } else if (AShift.Contains(TShiftFlag::ssRight)) {
      // One pixel sideways is one degree about Y: a drag of 10 pixels turns the rig by 10 degrees.
      FDesignRotationAngle.SetPoint(FDesignRotationAngle.Point() + TPoint3D(0, delta.X, 0));
      Invalidate();
    }
  }
  // Stored on each move, dragging or not, so that the next delta covers one step alone and a drag
  // does not begin with a jump.
  FDTMousePos = TPointF(AX, AY);
}

void TQuelmarViewport::DrawEditOverlay(QPainter& ACanvas)
{
  const QColor yellow = QColor::fromRgba(0xFFFFFF00);
  ACanvas.save();
  ACanvas.setOpacity(1.0);
  ACanvas.setPen(QPen(yellow, 3));
  ACanvas.setBrush(Qt::NoBrush);
  // The pen is 3 wide and centred on the line, so an inset of 1.5 keeps the whole border inside
  // the viewport.
  ACanvas.drawRect(QRectF(1.5, 1.5, Width() - 3, Height() - 3));
  // The position shown is that of the camera, the rotation that of the dummy it hangs on.
  const TPoint3D pos = FDesignCamera != nullptr ? FDesignCamera->AbsolutePosition() : TPoint3D();
  const TPoint3D rot = FDesignCameraX != nullptr ? FDesignCameraX->RotationAngle().Point() : TPoint3D();
  const std::string text = Format("Pos=(%n, %n, %n), Rotation=(%n, %n, %n)", double(pos.X), double(pos.Y),
                                  double(pos.Z), double(rot.X), double(rot.Y), double(rot.Z));
  ACanvas.setOpacity(0.5);
  ACanvas.drawText(QRectF(0, 0, Width(), Height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                   QString::fromStdString(text));
  ACanvas.restore();
}

// ---- picking

TFmxObject* TQuelmarViewport::ObjectAtPoint(const TPointF& APoint)
{
  TVector3D rayPos, rayDir;
  if (TControl3D* found = PickChildren(APoint, false, rayPos, rayDir))
    return found;
  // The right and bottom edges are outside: a viewport 100 wide takes 0 up to just below 100.
  // Where no child is hit, the viewport itself is the answer, except in edit mode.
  const bool inside = APoint.X >= 0 && APoint.Y >= 0 && APoint.X < Width() && APoint.Y < Height();
  return inside && !FEditMode && HitTest() && Visible() ? this : nullptr;
}

TFmxObject* TQuelmarViewport::FindTarget(const TPointF& APoint)
{
  TVector3D rayPos, rayDir;
  // Differs from ObjectAtPoint in asking for visible children only, so a hidden one is no target
  // even while designing.
  if (TControl3D* found = PickChildren(APoint, true, rayPos, rayDir))
    return found;
  const bool inside = APoint.X >= 0 && APoint.Y >= 0 && APoint.X < Width() && APoint.Y < Height();
  return inside && !FEditMode && HitTest() && Visible() ? this : nullptr;
}

TControl3D* TQuelmarViewport::RayCastIntersect(const TPointF& APoint)
{
  TLockScope lock(FLock);
  if (Context() == nullptr)
    return nullptr;
  // The list as the tree stands now: an object freed below a child since the last frame must not
  // be met.
  BuildRenderingList();
  const float scale = ViewportScale();
  const TPointF point(APoint.X * scale, APoint.Y * scale);
  // The box of the view as the last draw left it; it saves the ray test for controls that lie
  // outside it.
  const TBoundingBox view = FFrustum.ToBoundingBox();
  // A fresh pick: the state an earlier pick left (its nearest distance) would hide every object
  // at or behind the one it found.
  TPickingState::GlobalDistance = 65535;
  TPickingState::GlobalProjection = TProjection::Camera;
  const bool designing = ComponentState().Contains(csDesigning);
  // Two boxes overlap when they do so on all three axes; boxes that merely touch count.
  auto overlaps = [&view](const TBoundingBox& ABox) {
    return ABox.Left <= view.Right && ABox.Right >= view.Left && ABox.Top <= view.Bottom && ABox.Bottom >= view.Top &&
           ABox.Near <= view.Far && ABox.Far >= view.Near;
  };
  for (size_t i = 0; i < FRenderingList.size(); ++i) {
    TControl3D* control = FRenderingList[i];
    // Left out are controls that take no hits or have no mouse handlers, and hidden ones, except
    // unlocked hidden ones while designing.
    if ((!control->Visible() && (!designing || control->Locked())) || !control->HitTest() ||
        !control->HasMouseHandlers())
      continue;
    if (!TQuelmarRenderingHelper::IsAlwaysRendered(control) && !overlaps(TQuelmarRenderingHelper::AbsoluteBox(control)))
      continue;
    TVector3D rayPos, rayDir;
    TPoint3D hit;
    // The first control in list order with a hit in itself or below it ends the search; others are
    // not compared by distance. The control of the list is returned, not the object hit below it.
    if (TQuelmarControl3DHelper::RayCastChildren(*control, point, rayPos, rayDir, hit) != nullptr) {
      // Asking has an effect: the control found gets a mouse move, with the point in units of the
      // viewport and not in pixels.
      if (control->OnMouseMove)
        control->OnMouseMove(control, {}, APoint.X, APoint.Y, rayPos, rayDir);
      return control;
    }
  }
  return nullptr;
}

TPoint3D TQuelmarViewport::ScreenToWorld(const TPointF& APoint2D)
{
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(Context());
  TCamera* camera = CurrentCamera();
  // Without an OpenGL context or a camera there is nothing to project with, so the point comes
  // back with Z = 0.
  if (gl == nullptr || camera == nullptr)
    return TPoint3D(APoint2D.X, APoint2D.Y, 0);
  const float scale = ViewportScale();
  return gl->ScreenToWorld(TPointF(APoint2D.X * scale, APoint2D.Y * scale), camera->Projection());
}

TPointF TQuelmarViewport::WorldToScreen(const TPoint3D& APoint3D)
{
  TContext3D* context = Context();
  TCamera* camera = CurrentCamera();
  if (context == nullptr || camera == nullptr)
    return TPointF(APoint3D.X, APoint3D.Y);
  const float scale = ViewportScale();
  const TPoint3D p = context->WorldToScreen(camera->Projection(), APoint3D);
  // The context answers in pixels of the render target; with a scale of 2, pixel (300, 100) is the
  // point (150, 50) of the viewport.
  return TPointF(p.X / scale, p.Y / scale);
}

std::unique_ptr<TBitmap> TQuelmarViewport::MakeScreenshot()
{
  TLockScope lock(FLock);
  // The scale of the screen, used even when HighRes is off; the last frame is then enlarged to it.
  const float scale = SceneScale();
  // The picture fits into the largest bitmap the canvas takes, shrunk when larger.
  constexpr double MaxSide = 16384;
  double w = Width() * scale, h = Height() * scale;
  if (w > MaxSide || h > MaxSide) {
    // One factor for both sides keeps the proportions: 20000 x 10000 gives 0.8192 and thus 16384 x
    // 8192.
    const double fit = std::min(MaxSide / w, MaxSide / h);
    w *= fit;
    h *= fit;
  }
  auto shot = std::make_unique<TBitmap>(static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
  shot->SetBitmapScale(scale);
  shot->Clear(0);
  // Shows the last frame copied and renders none; before the first frame the picture stays
  // cleared.
  if (FBitmap != nullptr && FHasFrame && shot->Width() > 0 && shot->Height() > 0) {
    QImage image = shot->Image();
    {
      // The painter lives in a scope of its own, so that it has finished with the image before
      // SetImage takes it.
      QPainter painter(&image);
      painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
      painter.drawImage(QRectF(0, 0, image.width(), image.height()), FBitmap->Image());
    }
    shot->SetImage(image);
  }
  return shot;
}
