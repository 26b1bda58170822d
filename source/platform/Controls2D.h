#pragma once
// The class library's 2D control over a Qt widget: TControl is an object of the tree (so 3D
// controls can be its children) whose picture and input are those of one QWidget.
//
// - Painting: the widget's paint event runs Paint with a QPainter on the widget; Invalidate asks
//   for a paint later, PaintNow paints at once (QWidget::repaint). QWidget::grab paints through
//   the same Paint, so tests and the program see one picture.
// - Size: Width and Height are the widget's size in device-independent pixels; a new size runs
//   Resize (also before the widget is shown, when Qt would deliver its resize event only later).
//   SceneScale is the widget's device pixel ratio; a change of it seen at a paint runs
//   ScaleChanged.
// - Input from 2D to 3D: a press asks the control for the 3D control at the point
//   (ObjectAtPoint3D). One with 3D mouse handlers gets the press with the ray through the point
//   and captures the mouse: the moves and the release go to it until the button is up. Otherwise
//   the 2D handlers run (OnMouseDown, OnMouseMove, OnMouseUp, OnMouseWheel; the wheel delta is 120
//   per notch).
//
// The control owns its widget and frees it; a widget freed first by a Qt parent leaves the
// control without one (Widget() is nullptr, Invalidate and PaintNow do nothing). Main thread only.
#include <cstdint>
#include <functional>

#include "platform/Controls3D.h"
#include "platform/ObjectTree.h"
#include "platform/Types3D.h"

class QPainter;
class QWidget;
class TControlWidget;

using TMouseEvent = std::function<void(TObject* ASender, TMouseButton AButton, TShiftState AShift, float AX, float AY)>;
using TMouseMoveEvent = std::function<void(TObject* ASender, TShiftState AShift, float AX, float AY)>;
using TMouseWheelEvent = std::function<void(TObject* ASender, TShiftState AShift, int AWheelDelta, bool& AHandled)>;
using TNotifyEvent = std::function<void(TObject* ASender)>;

// The colour of the frame a control shows while it is designed: a half-transparent grey.
inline constexpr uint32_t DesignBorderColor = 0xA0909090;

class TControl : public TFmxObject {
public:
  // AParentWidget, when given, becomes the widget's Qt parent.
  explicit TControl(TComponent* AOwner, QWidget* AParentWidget = nullptr);
  ~TControl() override;

  static const TMetaClass& StaticClass();

  // The widget showing the control, nullptr once a Qt parent freed it.
  QWidget* Widget() const;

  float Width() const { return FWidth; }
  float Height() const { return FHeight; }
  void SetSize(float AWidth, float AHeight);
  void SetWidth(float AValue) { SetSize(AValue, FHeight); }
  void SetHeight(float AValue) { SetSize(FWidth, AValue); }
  // The control's local rectangle (0, 0, Width, Height).
  TRectF LocalRect() const { return TRectF(0, 0, FWidth, FHeight); }

  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue);
  // Visible, and so is every 2D control above it.
  bool ParentedVisible() const;
  // Whether a picture painted now can be seen: the widget is on screen, or it is a window of its
  // own that was never shown (painted only through grab or render: tests, tools). False for a
  // widget inside a hidden window or page.
  bool WidgetShowing() const;
  float Opacity() const { return FOpacity; }
  void SetOpacity(float AValue);
  bool HitTest() const { return FHitTest; }
  void SetHitTest(bool AValue) { FHitTest = AValue; }
  bool Locked() const { return FLocked; }
  void SetLocked(bool AValue) { FLocked = AValue; }
  // The device pixel ratio of the widget's screen (1 without a widget).
  float SceneScale() const;

  // A paint later (the widget's update).
  virtual void Invalidate();
  // Paints at once (the widget's repaint).
  void PaintNow();

  // The 3D control captured by a press, nullptr when none.
  TControl3D* Captured() const { return FCaptured; }

  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;
  TNotifyEvent OnResize;

  void Notification(TComponent* AComponent, TOperation Operation) override;

  // The input as the widget hands it over (also for tests that script the mouse).
  void HandleMouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY);
  void HandleMouseMove(TShiftState AShift, float AX, float AY);
  void HandleMouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY);
  void HandleMouseWheel(TShiftState AShift, int AWheelDelta);

protected:
  friend class TControlWidget;
  // The control's picture; the base paints nothing.
  virtual void Paint(QPainter& ACanvas) {}
  // The dashed grey frame a control shows while it is designed: around the local rectangle, inset
  // by half a pixel so that the line covers the outermost pixels.
  void DrawDesignBorder(QPainter& ACanvas) const;
  // The size changed (Width and Height hold the new one); the base runs OnResize.
  virtual void Resize();
  virtual void ScaleChanged() {}
  // The 3D control at a point of the control with 3D mouse handlers, and the ray through the
  // point; nullptr when there is none (the base: never).
  virtual TControl3D* ObjectAtPoint3D(const TPointF& APoint, TVector3D& ARayPos, TVector3D& ARayDir);
  // The ray through a point for a captured control's moves and release; False when there is none.
  virtual bool RayAtPoint(const TPointF& APoint, TVector3D& ARayPos, TVector3D& ARayDir);
  // The 2D steps: they run the handlers.
  virtual void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY);
  virtual void MouseMove(TShiftState AShift, float AX, float AY);
  virtual void MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY);
  virtual void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled);

private:
  void WidgetResized(float AWidth, float AHeight);
  void WidgetGone() { FWidget = nullptr; }
  void ReleaseWidget();
  void CheckScale();
  void Capture(TControl3D* AControl);

  TControlWidget* FWidget = nullptr;
  float FWidth = 0, FHeight = 0;
  float FOpacity = 1;
  float FLastScale = 0;
  bool FVisible = true;
  bool FHidWidget = false; // SetVisible(false) hid the widget
  bool FHitTest = true;
  bool FLocked = false;
  TControl3D* FCaptured = nullptr;
};

// The platform's clock service: seconds from a monotonic clock.
class IFMXTimerService {
public:
  virtual ~IFMXTimerService() = default;
  virtual double GetTick() = 0;
};

// The process's timer service; raises ENotSupportedException naming "IFMXTimerService" when
// none is installed. SetTimerService replaces it (nullptr removes it) and returns the one it
// replaced; the default reads the platform clock (GetTimeStamp).
IFMXTimerService& GetTimerService();
IFMXTimerService* SetTimerService(IFMXTimerService* AService);
