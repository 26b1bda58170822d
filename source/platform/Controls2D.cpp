/*
 * Ties a control of the object tree to one Qt widget and holds the replaceable clock service. Qt
 * events enter through TControlWidget, which turns buttons and modifiers into the library's own
 * types and calls the control; the control then hands the mouse to a 3D control or runs its 2D
 * steps. Control and widget point at each other, and whichever goes first clears the other's
 * pointer. Sizes set by code and sizes reported by Qt meet in WidgetResized, which runs Resize
 * only for a real change.
 */
#include "platform/Controls2D.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Threading.h"

// The widget hands its events to its control and tells it when it goes.
class TControlWidget : public QWidget {
public:
  TControlWidget(TControl* AControl, QWidget* AParent) : QWidget(AParent), FControl(AControl)
  {
    // Qt no longer clears the background before a paint, so Paint has to cover the whole widget or
    // old pixels stay.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
  }
  ~TControlWidget() override
  {
    // Null after Detach: the control is then deleting the widget itself and needs no call back.
    if (FControl != nullptr)
      FControl->WidgetGone();
  }
  void Detach() { FControl = nullptr; }

protected:
  void paintEvent(QPaintEvent*) override
  {
    if (FControl == nullptr)
      return;
    FControl->CheckScale();
    if (FControl == nullptr)
      return;
    QPainter painter(this);
    FControl->Paint(painter);
  }
  void resizeEvent(QResizeEvent*) override
  {
    if (FControl != nullptr)
      FControl->WidgetResized(static_cast<float>(width()), static_cast<float>(height()));
  }
  void mousePressEvent(QMouseEvent* AEvent) override
  {
    if (FControl != nullptr)
      FControl->HandleMouseDown(ButtonOf(AEvent->button()), ShiftOf(AEvent->modifiers(), AEvent->buttons()),
                                float(AEvent->position().x()), float(AEvent->position().y()));
  }
  void mouseMoveEvent(QMouseEvent* AEvent) override
  {
    if (FControl != nullptr)
      FControl->HandleMouseMove(ShiftOf(AEvent->modifiers(), AEvent->buttons()), float(AEvent->position().x()),
                                float(AEvent->position().y()));
  }
  void mouseReleaseEvent(QMouseEvent* AEvent) override
  {
    if (FControl != nullptr)
      FControl->HandleMouseUp(ButtonOf(AEvent->button()), ShiftOf(AEvent->modifiers(), AEvent->buttons()),
                              float(AEvent->position().x()), float(AEvent->position().y()));
  }
  void wheelEvent(QWheelEvent* AEvent) override
  {
    if (FControl != nullptr)
      FControl->HandleMouseWheel(ShiftOf(AEvent->modifiers(), AEvent->buttons()), AEvent->angleDelta().y());
  }

private:
  static TMouseButton ButtonOf(Qt::MouseButton AButton)
  {
    switch (AButton) {
    case Qt::RightButton:
      return TMouseButton::mbRight;
    case Qt::MiddleButton:
      return TMouseButton::mbMiddle;
    // Every other button counts as the left one.
    default:
      return TMouseButton::mbLeft;
    }
  }
  // AButtons holds the buttons still down: in a release event Qt leaves out the one just let go,
  // so a plain left release arrives without ssLeft.
  static TShiftState ShiftOf(Qt::KeyboardModifiers AModifiers, Qt::MouseButtons AButtons)
  {
    TShiftState s;
    if (AModifiers & Qt::ShiftModifier)
      s.Include(TShiftFlag::ssShift);
    if (AModifiers & Qt::AltModifier)
      s.Include(TShiftFlag::ssAlt);
    if (AModifiers & Qt::ControlModifier)
      s.Include(TShiftFlag::ssCtrl);
    if (AButtons & Qt::LeftButton)
      s.Include(TShiftFlag::ssLeft);
    if (AButtons & Qt::RightButton)
      s.Include(TShiftFlag::ssRight);
    if (AButtons & Qt::MiddleButton)
      s.Include(TShiftFlag::ssMiddle);
    return s;
  }

  TControl* FControl;
};

// ----------------------------------------------------------------------------------------- TControl

TControl::TControl(TComponent* AOwner, QWidget* AParentWidget) : TFmxObject(AOwner)
{
  // Owned by the control; a Qt parent that goes first frees it and the widget says so.
  FWidget = std::make_unique<TControlWidget>(this, AParentWidget).release();
}

TControl::~TControl()
{
  ReleaseWidget();
}

void TControl::ReleaseWidget()
{
  if (FWidget != nullptr) {
    std::unique_ptr<TControlWidget> widget(FWidget);
    FWidget = nullptr;
    // Detached before the unique_ptr deletes the widget at the end of the block; otherwise the
    // widget's destructor would call WidgetGone on a control that may be half destroyed.
    widget->Detach();
  }
}

const TMetaClass& TControl::StaticClass()
{
  static const TMetaClass meta("FMX.Controls.TControl", &TFmxObject::StaticClass(), TClassOf<TControl>());
  return meta;
}

QWidget* TControl::Widget() const
{
  return FWidget;
}

void TControl::SetSize(float AWidth, float AHeight)
{
  AWidth = std::max(AWidth, 0.0f);
  AHeight = std::max(AHeight, 0.0f);
  // The widget goes first: when shown, it answers at once with its rounded size through
  // resizeEvent, and the call below then stores the exact one. A width of 100.4 gives a widget of
  // 100 and a Width of 100.4.
  if (FWidget != nullptr)
    FWidget->resize(static_cast<int>(std::lround(AWidth)), static_cast<int>(std::lround(AHeight)));
  // A hidden widget gets its resize event only when shown: the control follows at once.
  WidgetResized(AWidth, AHeight);
}

void TControl::WidgetResized(float AWidth, float AHeight)
{
  // Ends the echo: a resize event that repeats a size already set through SetSize must not run
  // Resize again.
  if (AWidth == FWidth && AHeight == FHeight)
    return;
  FWidth = AWidth;
  FHeight = AHeight;
  Resize();
}

void TControl::Resize()
{
  if (OnResize)
    OnResize(this);
}

void TControl::SetVisible(bool AValue)
{
  if (FVisible == AValue)
    return;
  FVisible = AValue;
  // The widget follows only when it is on screen, or was hidden here.
  if (FWidget != nullptr) {
    // Only a hide done here is undone by a later show. A control switched off and on before its
    // window appears leaves FHidWidget false, so the window does not pop up early.
    if (!AValue && FWidget->isVisible()) {
      FWidget->hide();
      FHidWidget = true;
    } else if (AValue && FHidWidget) {
      FWidget->show();
      FHidWidget = false;
    }
  }
  Invalidate();
}

bool TControl::ParentedVisible() const
{
  for (const TFmxObject* o = this; o != nullptr; o = o->Parent())
    if (const auto* c = dynamic_cast<const TControl*>(o); c != nullptr && !c->FVisible)
      return false;
  return true;
}

bool TControl::WidgetShowing() const
{
  if (FWidget == nullptr || FWidget->isVisible())
    return true;
  // Qt sets this attribute at the first explicit show or hide, so a window without it was never
  // shown.
  return FWidget->isWindow() && !FWidget->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

void TControl::SetOpacity(float AValue)
{
  AValue = std::clamp(AValue, 0.0f, 1.0f);
  if (FOpacity != AValue) {
    FOpacity = AValue;
    Invalidate();
  }
}

void TControl::CheckScale()
{
  // The widget moved to a screen of another pixel ratio since the last paint.
  const float scale = SceneScale();
  // Zero means not painted yet: the first paint only records the ratio. Going from 1 to 2 later
  // counts as a change.
  const bool changed = FLastScale != 0 && FLastScale != scale;
  // Stored before ScaleChanged, so that a paint it causes does not report the same change again.
  FLastScale = scale;
  if (changed)
    ScaleChanged();
}

float TControl::SceneScale() const
{
  return FWidget != nullptr ? static_cast<float>(FWidget->devicePixelRatioF()) : 1.0f;
}

void TControl::Invalidate()
{
  if (FWidget != nullptr)
    FWidget->update();
}

void TControl::DrawDesignBorder(QPainter& ACanvas) const
{
  ACanvas.save();
  ACanvas.setOpacity(1.0);
  ACanvas.setRenderHint(QPainter::Antialiasing, false);
  // fromRgba keeps the alpha byte; the QColor constructor for a QRgb would make the frame opaque.
  QPen pen(QColor::fromRgba(DesignBorderColor), 1.0, Qt::DashLine);
  pen.setCosmetic(true);
  ACanvas.setPen(pen);
  ACanvas.setBrush(Qt::NoBrush);
  ACanvas.drawRect(QRectF(0.5, 0.5, FWidth - 1.0, FHeight - 1.0));
  ACanvas.restore();
}

void TControl::PaintNow()
{
  if (FWidget != nullptr)
    FWidget->repaint();
}

void TControl::Notification(TComponent* AComponent, TOperation Operation)
{
  TFmxObject::Notification(AComponent, Operation);
  // The captured control is being freed; the next move or release must not reach it.
  if (Operation == opRemove && AComponent == FCaptured)
    FCaptured = nullptr;
}

void TControl::Capture(TControl3D* AControl)
{
  if (FCaptured == AControl)
    return;
  if (FCaptured != nullptr)
    FCaptured->RemoveFreeNotification(this);
  FCaptured = AControl;
  if (FCaptured != nullptr)
    FCaptured->FreeNotification(this);
}

TControl3D* TControl::ObjectAtPoint3D(const TPointF&, TVector3D&, TVector3D&)
{
  return nullptr;
}

bool TControl::RayAtPoint(const TPointF&, TVector3D&, TVector3D&)
{
  return false;
}

void TControl::HandleMouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
  TVector3D rayPos, rayDir;
  // A second button pressed during a capture stays with the captured control; only the ray is
  // computed anew. Without a ray the press falls through to the 2D step.
  TControl3D* target = FCaptured;
  if (target == nullptr)
    target = ObjectAtPoint3D(TPointF(AX, AY), rayPos, rayDir);
  else if (!RayAtPoint(TPointF(AX, AY), rayPos, rayDir))
    target = nullptr;
  if (target != nullptr && target->HasMouseHandlers()) {
    // Captured before the handler runs: if the handler frees the target, Notification clears
    // FCaptured. A target with only OnMouseUp is captured too, so it gets the release.
    Capture(target);
    if (target->OnMouseDown)
      target->OnMouseDown(target, AButton, AShift, AX, AY, rayPos, rayDir);
    return;
  }
  MouseDown(AButton, AShift, AX, AY);
}

void TControl::HandleMouseMove(TShiftState AShift, float AX, float AY)
{
  TVector3D rayPos, rayDir;
  // A capture keeps the 2D step silent, even when the control has no move handler or the point no
  // ray.
  if (FCaptured != nullptr) {
    if (FCaptured->OnMouseMove && RayAtPoint(TPointF(AX, AY), rayPos, rayDir))
      FCaptured->OnMouseMove(FCaptured, AShift, AX, AY, rayPos, rayDir);
    return;
  }
  MouseMove(AShift, AX, AY);
}

void TControl::HandleMouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
  if (TControl3D* target = FCaptured) {
    TVector3D rayPos, rayDir;
    // The release ends the capture before the handler runs, which may free the control.
    Capture(nullptr);
    if (target->OnMouseUp && RayAtPoint(TPointF(AX, AY), rayPos, rayDir))
      target->OnMouseUp(target, AButton, AShift, AX, AY, rayPos, rayDir);
    return;
  }
  MouseUp(AButton, AShift, AX, AY);
}

// The wheel ignores the capture and goes to the 2D step.
void TControl::HandleMouseWheel(TShiftState AShift, int AWheelDelta)
{
  bool handled = false;
  MouseWheel(AShift, AWheelDelta, handled);
}

void TControl::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
  if (OnMouseDown)
    OnMouseDown(this, AButton, AShift, AX, AY);
}

void TControl::MouseMove(TShiftState AShift, float AX, float AY)
{
  if (OnMouseMove)
    OnMouseMove(this, AShift, AX, AY);
}

void TControl::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
  if (OnMouseUp)
    OnMouseUp(this, AButton, AShift, AX, AY);
}

void TControl::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled)
{
  if (OnMouseWheel)
    OnMouseWheel(this, AShift, AWheelDelta, AHandled);
}

// ------------------------------------------------------------------------------------ timer service

namespace {

class TClockTimerService : public IFMXTimerService {
public:
  // Ticks become seconds. The cast comes first so that the fraction survives: 1500 ticks at 1000
  // per second give 1.5, not 1.
  double GetTick() override { return static_cast<double>(GetTimeStamp()) / TStopwatch::Frequency; }
};

TClockTimerService GClockService;
// Not owned: whoever installs a service keeps it alive until it is replaced.
IFMXTimerService* GTimerService = &GClockService;

} // namespace

IFMXTimerService& GetTimerService()
{
  if (GTimerService == nullptr)
    throw ENotSupportedException("Unsupported platform service: IFMXTimerService");
  return *GTimerService;
}

IFMXTimerService* SetTimerService(IFMXTimerService* AService)
{
  return std::exchange(GTimerService, AService);
}
