#pragma once
// The 3D view: a 2D control (a Qt widget, platform/Controls2D.h) whose 3D children are drawn
// through the framework's renderer on the shared OpenGL context. Every frame renders off screen
// and is read back into the frame bitmap, which painting only stretches over the widget, so the
// program, QWidget::grab and the tests see the same picture.
//
// The frame loop: with UseFixedFrameRate (the default) a frame timer ticks FixedFrameRate times a
// second once the widget was first painted; a tick renders one frame on the main thread and
// repaints when the picture may have changed: something asked for a frame (Invalidate and
// NeedRender, which every change of a control, its placement, look or geometry, and every resize
// call) or an animation runs. A tick with nothing to draw pauses the timer, and the next request
// for a frame (or paint) starts it again, so a still picture costs no processor time at all.
// Without UseFixedFrameRate every paint renders (ManualRendering: only RenderManual does).
//
// A frame: the passes register with the context, the lights are handed over, the render list is
// built from the tree (one flat pre-order list; an invisible object's descendants are left out),
// the Pre passes run, then the main pass through the main renderer (opaque objects, translucent
// objects, the composite), then the Post passes; the picture of the renderer current at the end
// is copied into the frame bitmap. Objects outside the view's frustum are not drawn.
//
// Input: a press on a 3D object with 3D mouse handlers goes to it with the ray through the point
// (and the moves and release after it); anything else reaches the viewport's 2D handlers.
//
// The camera: the scene camera set as Camera, or (by default, and whenever no Camera is set) the
// design camera, which sits on a rig of two dummies: "DesignCameraTarget" (at DesignPosition,
// turned by DesignRotationAngle) and the camera at (0, -5, -20) below it, looking at it.
//
// Main thread only, except Lock/Unlock, which guard the render list, the pass list and the light
// list against use from another thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/Quelmar.Context.Types.h"
#include "lib/render/Quelmar.Controller.h"
#include "lib/render/Quelmar.Renderer.h"
#include "lib/utils/Quelmar.Context.Frustum.h"
#include "platform/Bitmap.h"
#include "platform/Controls2D.h"
#include "platform/Controls3D.h"
#include "platform/Threading.h"
#include "platform/Timers.h"

class TQuelmarTimer;

// Which objects the main pass draws, and what they add to the scene bounds.
namespace TQuelmarRenderingHelper {
// Whether ACtrl is drawn: invisible objects only at design time (and not when locked); lights,
// dummies, cameras and sky boxes always (without growing the bounds); a scene control when its
// absolute box meets the frustum, or always when culling is off (for it or for the view); any
// other 3D control when its block meets the frustum. What is drawn grows ASceneBounds.
bool Renderable(TControl3D* ACtrl, const TQuelmarFrustum& AFrustum, TComponentState AComponentState,
                TBoundingBox& ASceneBounds, bool AFrustumCulling, bool ACheckVisibility);
void UpdateSceneBounds(TControl3D* ACtrl, TComponentState AComponentState, TBoundingBox& ASceneBounds);
// The absolute box Renderable tests: a scene control's own, else the block of any 3D control.
TBoundingBox AbsoluteBox(TControl3D* ACtrl);
// Lights, dummies, cameras and sky boxes: always drawn, never part of the bounds.
bool IsAlwaysRendered(const TControl3D* ACtrl);
} // namespace TQuelmarRenderingHelper

class TQuelmarViewport : public TControl, public IViewport3D, public IRenderPassViewport {
public:
  // AOwner must be set ("owner component not set"); it frees the viewport. AParentWidget, when
  // given, becomes the widget's Qt parent.
  explicit TQuelmarViewport(TComponent* AOwner, QWidget* AParentWidget = nullptr);
  ~TQuelmarViewport() override;

  static const TMetaClass& StaticClass();
  void AfterConstruction() override;

  // ---- frame loop
  // One frame into the frame bitmap (nothing without a context: logged).
  void Render();
  // One frame, painted, also in manual mode.
  void RenderManual();
  bool UseFixedFrameRate() const { return FUseFixedFrameRate; }
  void SetUseFixedFrameRate(bool AValue);
  int32_t FixedFrameRate() const { return FFixedFrameRate; }
  // Frames per second, at least 1 (EArgumentOutOfRangeException otherwise); the tick interval is
  // 1000 div the rate in milliseconds.
  void SetFixedFrameRate(int32_t AValue);
  int32_t FrameRateStep() const { return FFrameRateStep; }
  bool ManualRendering() const { return FManualRendering; }
  void SetManualRendering(bool AValue) { FManualRendering = AValue; }
  bool LockRendering() const { return FLockRendering; }
  void SetLockRendering(bool AValue) { FLockRendering = AValue; }
  // The timer's tick rate with a fixed frame rate, else frames per second of rendering time; 0
  // without a context.
  double FPS() const;
  // Frames rendered so far.
  int64_t FrameCount() const { return FFrameCount; }
  // Seconds the last frame spent copying its picture into the frame bitmap.
  double LastReadBackTime() const { return FLastReadBackTime; }
  // The last frame (nullptr before the first resize).
  const TBitmap* FrameBitmap() const { return FBitmap.get(); }
  TQuelmarTimer* FrameTimer() const { return FFixedInterval.get(); }

  // ---- renderer
  TRendererType RendererType() const { return FRendererType; }
  void SetRendererType(TRendererType AValue);
  TRenderer* CurrentRenderer() const override;
  // Switching to a pass's renderer hands its context the render states of the main renderer's
  // context, so the pass draws in the state the frame set; switching back to the main renderer
  // hands it the lights again. Either way the fog follows.
  void SetCurrentRenderer(TRenderer* ARenderer) override;
  TRenderer* MainPassRenderer() const override { return FRenderer.get(); }
  TContext3D* Context() const override;
  bool HighRes() const { return FHighRes; }
  void SetHighRes(bool AValue);
  float ViewportScale() const override;

  // ---- look
  TAlphaColor Color() const { return FFill; }
  void SetColor(TAlphaColor AValue);
  bool Fog() const { return FFog.Enabled; }
  void SetFog(bool AValue);
  uint8_t FogMode() const { return FFog.Mode; }
  void SetFogMode(uint8_t AValue);
  float FogDensity() const { return FFog.Density; }
  void SetFogDensity(float AValue);
  float FogStart() const { return FFog.FogStart; }
  void SetFogStart(float AValue);
  float FogEnd() const { return FFog.FogEnd; }
  void SetFogEnd(float AValue);
  TAlphaColorF FogColor() const { return FFog.Color; }
  void SetFogColor(const TAlphaColorF& AValue);
  const TQuelmarFogSettings& FogSettings() const { return FFog; }
  // Saturation of the opaque, translucent and composite pictures (components 0, 1, 2).
  TPoint3D Saturation() const { return FSaturation; }
  void SetSaturation(const TPoint3D& AValue);
  float SaturationValue(int AIndex) const;
  void SetSaturationValue(int AIndex, float AValue);
  TMultisample Multisample() const { return TMultisample::TwoSamples; }
  void SetMultisample(TMultisample) {} // fixed
  bool Smooth() const;
  void SetSmooth(bool AValue);
  void UpdateFog();
  void ApplyFogToContext(TContext3D* AContext);
  void ApplyFogToRendererContext();
  void ApplyLightsToContext(TContext3D* AContext);
  void ApplyLightsToRendererContext();

  // ---- cameras
  TCamera* Camera() const { return FCamera; }
  bool UsingDesignCamera() const { return FUsingDesignCamera; }
  void SetUsingDesignCamera(bool AValue);
  // The camera the frame is drawn through: the design camera unless a Camera is set and the
  // design camera is not in use.
  TCamera* CurrentCamera() const override;
  TCamera* GetDesignCamera() const { return FDesignCamera; }
  TDummy* DesignCameraTarget() const { return FDesignCameraX; }
  TPosition3D& DesignPosition() { return FDesignPosition; }
  TPosition3D& DesignRotationAngle() { return FDesignRotationAngle; }
  bool FrustumCulling() const { return FFrustumCulling; }
  void SetFrustumCulling(bool AValue) { FFrustumCulling = AValue; }
  const TQuelmarFrustum& CurrentFrustum() const { return FFrustum; }
  const TBoundingBox& SceneBounds() const { return FSceneBounds; }

  // ---- render list and passes
  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }
  void BuildRenderingList();
  void RebuildRenderingList();
  const std::vector<TControl3D*>& RenderingList() const { return FRenderingList; }
  // Both draw the list in order, leaving out what the frustum rules out and, while a pass
  // controller's pass renders, the controls that controller ignores.
  void RenderRenderList(const TRenderContext* ARenderContext);
  void RenderRenderListByMode(bool AOpaque);
  void RenderScenePhases(const TRenderContext* ARenderContext);
  void AddRenderPass(TQuelmarRenderPassController* AController) override;
  void RemoveRenderPass(TQuelmarRenderPassController* AController) override;
  void UpdateRenderPassesOnResize();
  void UpdateRenderPasses() override;
  // Runs the resize step again (size, scale, renderer, frame bitmap, passes).
  void ForceUpdateEffects() { ResizeStep(); }
  // The platform's filter context takes the size of the current renderer's composite picture
  // (0 x 0 without one), its targets made anew: filters of the frame's size run in it. Part of
  // every resize.
  void ResetFilterContext();
  // While the viewport is designed: a timer that asks for a paint every 250 ms while the viewport
  // can be seen through all its parents, so the designed scene stays current (every paint renders
  // then). None at run time.
  const TTimer* DesignTimer() const { return FDesignTimer.get(); }

  // Asks for a new frame: the next tick draws one (the frame timer wakes for it), and the widget
  // repaints.
  void Invalidate() override;
  // Whether a frame has been asked for since the last one was drawn.
  bool FrameWanted() const { return FFrameWanted; }

  // ---- IViewport3D
  TFmxObject* GetObject() override { return this; }
  TContext3D* GetContext() override { return Context(); }
  TCamera* GetCamera() override { return FCamera; }
  void SetCamera(TCamera* ACamera) override;
  TCamera* GetCurrentCamera() override { return CurrentCamera(); }
  bool GetUsingDesignCamera() override { return FUsingDesignCamera; }
  float GetViewportScale() override { return ViewportScale(); }
  int GetLightCount() override { return static_cast<int>(FLights.size()); }
  TLight* GetLight(int AIndex) override;
  void AddLight(TLight* ALight) override;
  void RemoveLight(TLight* ALight) override;
  TPointF ScreenToLocal(const TPointF& APoint) override { return APoint; }
  TPointF LocalToScreen(const TPointF& APoint) override { return APoint; }
  void NeedRender() override;

  // ---- IRenderPassViewport
  float ViewportWidth() const override { return Width(); }
  float ViewportHeight() const override { return Height(); }
  TAlphaColor ViewportColor() const override { return FFill; }
  float CameraAngleOfView() const override;

  void Notification(TComponent* AComponent, TOperation Operation) override;
  // After reading stored settings: the edit-mode locks follow the mode read.
  void Loaded() override;

  // ---- edit mode: the design camera's rig is moved with the mouse while everything else is
  // locked. A Shift-drag with the left button moves the rig's target 0.25 units per mouse move,
  // with the right button turns it about Y by the horizontal distance in degrees. The viewport's
  // own 2D mouse handlers are set aside meanwhile, and the frame shows a yellow frame and the
  // camera's position.
  bool EditMode() const { return FEditMode; }
  // Swaps the stored state even when AValue is the current mode.
  void SetEditMode(bool AValue);
  void ToggleEditMode();
  // In edit mode only: the rig back to its start, the design camera at (0, -5, -20).
  void ResetDesignCamera();
  // Every control of the tree locked (2D) or design-locked (3D) as edit mode says; the rig free
  // to move in edit mode only.
  void ApplyEditModeLocks();

  // ---- picking (points in the viewport's coordinates)
  // The object at a point: a 3D object hit (screen-projected ones first), else the viewport
  // itself (never in edit mode), else nullptr.
  TFmxObject* ObjectAtPoint(const TPointF& APoint);
  // The same, asking visible objects only (the drop target of a drag).
  TFmxObject* FindTarget(const TPointF& APoint);
  // The first object of the last frame's render list with 3D mouse handlers that the ray through
  // the point hits (its move handler is called with the ray), nullptr when none.
  TControl3D* RayCastIntersect(const TPointF& APoint);
  // The point of the scene under a point of the viewport, and where a point of the scene shows,
  // through the camera in use (the last frame's view); both as they are without a context.
  TPoint3D ScreenToWorld(const TPointF& APoint2D);
  TPointF WorldToScreen(const TPoint3D& APoint3D);
  // The last frame as a new bitmap (cleared before the first frame); the caller owns it.
  std::unique_ptr<TBitmap> MakeScreenshot();

protected:
  void Paint(QPainter& ACanvas) override;
  void Resize() override;
  void ScaleChanged() override { ResizeStep(); }
  TControl3D* ObjectAtPoint3D(const TPointF& APoint, TVector3D& ARayPos, TVector3D& ARayDir) override;
  bool RayAtPoint(const TPointF& APoint, TVector3D& ARayPos, TVector3D& ARayDir) override;
  void DoAddObject(TFmxObject* AObject) override;
  void DoInsertObject(int AIndex, TFmxObject* AObject) override;
  void DoRemoveObject(TFmxObject* AObject) override;

private:
  enum class TListMode : uint8_t { All, Opaque, Translucent };
  void DrawList(TListMode AMode);
  void RecreateRenderer();
  void ResizeStep();
  void DoFixedFrameTimer();
  void DrawFrame(QPainter& ACanvas);
  void RenderFrame();
  void ChildAdded(TFmxObject* AObject);
  void SwapEditModeState();
  void DrawEditOverlay(QPainter& ACanvas);
  // The two picking passes (screen-projected objects, then camera-projected ones), last child
  // first; AVisibleOnly also at design time.
  TControl3D* PickChildren(const TPointF& APoint, bool AVisibleOnly, TVector3D& ARayPos, TVector3D& ARayDir);
  void DesignMouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY);
  void DesignMouseMove(TShiftState AShift, float AX, float AY);
  void DesignMouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY);

  std::unique_ptr<TBitmap> FBitmap;
  bool FHasFrame = false; // FBitmap holds a frame of its size
  TRendererType FRendererType = TRendererType::ForwardRenderer;
  std::unique_ptr<TRenderer> FRenderer;
  mutable TRenderer* FCurrentRenderer = nullptr;
  TCamera* FCamera = nullptr;
  TCamera* FDesignCamera = nullptr;
  TDummy* FDesignCameraZ = nullptr;
  TDummy* FDesignCameraX = nullptr;
  TPosition3D FDesignPosition;
  TPosition3D FDesignRotationAngle;
  TAlphaColor FFill = 0xFF000000;
  bool FUsingDesignCamera = true;
  bool FDrawing = false;
  bool FDestroying = false;
  bool FFrameWanted = true;
  std::vector<TControl3D*> FRenderingList;
  std::vector<TFmxObject*> FListWork; // the walk's stack, kept between frames (a frame allocates nothing)
  std::vector<TLight*> FLights;
  std::vector<TQuelmarRenderPassController*> FRenderPasses;
  IFMXTimerService* FTimerService = nullptr;
  double FRenderTime = 0;
  int32_t FRenderCycles = 0;
  double FFPS = 0;
  int64_t FFrameCount = 0;
  double FLastReadBackTime = 0;
  bool FUseFixedFrameRate = true;
  int32_t FFixedFrameRate = 60;
  std::unique_ptr<TQuelmarTimer> FFixedInterval;
  std::unique_ptr<TTimer> FDesignTimer;
  int32_t FFrameRateStep = 16;
  bool FFixedRendering = false;
  bool FManualRendering = false;
  bool FDoManualRender = false;
  bool FHighRes = false;
  bool FLockRendering = false;
  TCriticalSection FLock;
  TBoundingBox FSceneBounds{0, 0, 0, 0, 0, 0};
  TQuelmarFrustum FFrustum;
  bool FFrustumCulling = true;
  TQuelmarFogSettings FFog = TQuelmarFogSettings::Create(false, 2, 0.001f, 100.0f, 500.0f);
  TPoint3D FSaturation{0, 1.5f, 0};
  bool FEditMode = false;
  bool FDTIsMouseDown = false;
  TShiftState FDTMouseState;
  TPointF FDTMousePos;
  bool FStoredUsingDesignCamera = false;
  bool FStoredFrustumCulling = false;
  TMouseEvent FStoredOnMouseDown, FStoredOnMouseUp;
  TMouseMoveEvent FStoredOnMouseMove;
  TMouseWheelEvent FStoredOnMouseWheel;
};
