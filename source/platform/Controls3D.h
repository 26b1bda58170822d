#pragma once
// The class library's 3D controls: TControl3D (placement, size, look, drawing and picking of one
// object of a 3D scene), the plain kinds TDummy, TCamera and TLight, TPosition3D (the three
// values of a position, scale or rotation with a change event) and IViewport3D (what a control
// asks of the view it is shown in).
//
// Conventions of the scene, shared by everything drawn in it:
// - Points are row vectors (p' = p * M) and Y points down, as on the screen: a camera looks along
//   its local +Z axis with its local -Y axis up.
// - The local matrix is S(Scale) * T(-RotationCenter) * R * T(RotationCenter) * T(Position): scale,
//   rotation about the rotation centre, then translation. R is the rotation of the control's
//   quaternion.
// - RotationAngle holds degrees about X, then Y, then Z (R = Rx * Ry * Rz). Changing it builds the
//   quaternion from all three angles anew, so the rotation never depends on the order or number of
//   earlier changes. The quaternion can also be set directly (SetQuaternion, for matrices taken
//   apart); RotationAngle is then whatever the caller stores, without notification.
// - The absolute matrix is the local matrix times the parent's absolute matrix (the parent's when
//   the parent is a 3D control). Changing a control marks the absolute matrices of its subtree
//   stale and stops where they are stale already; a stale matrix is recomputed when it is asked for,
//   along with the stale ones above it. One change thus costs at most the size of the subtree below
//   the control, however large the scene, and many changes between two reads cost little more
//   than one. The same holds for the absolute opacity.
#include <cstdint>
#include <functional>
#include <limits>

#include "platform/Components.h"
#include "platform/Context3D.h"
#include "platform/ObjectTree.h"
#include "platform/Types3D.h"

class TCamera;
class TLight;

// ------------------------------------------------------------------------------------ mouse input

enum class TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
enum class TShiftFlag : uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle };
using TShiftState = TEnumSet<TShiftFlag>;

// -------------------------------------------------------------------------------------- TPosition3D

// X, Y and Z of a position, a scale, a rotation or a rotation centre. Setting a value that differs
// from the current one calls OnChange.
class TPosition3D : public TPersistent {
public:
  explicit TPosition3D(const TPoint3D& AValue = {}) : FPoint(AValue) {}

  float X() const { return FPoint.X; }
  float Y() const { return FPoint.Y; }
  float Z() const { return FPoint.Z; }
  void SetX(float AValue) { SetPoint({AValue, FPoint.Y, FPoint.Z}); }
  void SetY(float AValue) { SetPoint({FPoint.X, AValue, FPoint.Z}); }
  void SetZ(float AValue) { SetPoint({FPoint.X, FPoint.Y, AValue}); }
  const TPoint3D& Point() const { return FPoint; }
  void SetPoint(const TPoint3D& AValue);
  // Stores the point without calling OnChange.
  void SetPointNoChange(const TPoint3D& AValue) { FPoint = AValue; }
  // From another TPosition3D (with OnChange when the point differs).
  void Assign(const TPersistent* ASource) override;

  std::function<void(TPosition3D&)> OnChange;

private:
  TPoint3D FPoint;
};

// ------------------------------------------------------------------------------------- IViewport3D

// The view a 3D control is shown in: the object at the top of the control's tree, its context,
// cameras and lights. A control finds its viewport through its parents (the first parent that is
// no 3D control and implements this interface).
class IViewport3D {
public:
  virtual ~IViewport3D() = default;

  virtual TFmxObject* GetObject() = 0;
  virtual TContext3D* GetContext() = 0;
  // The camera the user chose (none: the viewport's own).
  virtual TCamera* GetCamera() = 0;
  virtual void SetCamera(TCamera* ACamera) = 0;
  // The camera the view is drawn through now.
  virtual TCamera* GetCurrentCamera() = 0;
  virtual bool GetUsingDesignCamera() = 0;
  virtual float GetViewportScale() = 0;
  virtual int GetLightCount() = 0;
  virtual TLight* GetLight(int AIndex) = 0;
  // Lights tell their viewport when they come and go.
  virtual void AddLight(TLight* ALight) = 0;
  virtual void RemoveLight(TLight* ALight) = 0;
  virtual TPointF ScreenToLocal(const TPointF& APoint) = 0;
  virtual TPointF LocalToScreen(const TPointF& APoint) = 0;
  // Something shown changed: the view draws a new frame.
  virtual void NeedRender() = 0;
};

// The process's picking state: the viewport sets both before it asks its controls for the object
// at a point, and every control that is hit nearer than GlobalDistance takes its place. Main
// thread only.
struct TPickingState {
  static inline float GlobalDistance = std::numeric_limits<float>::max();
  static inline TProjection GlobalProjection = TProjection::Camera;
};

// ---------------------------------------------------------------------------------------- TControl3D

using TRenderEvent = std::function<void(TObject* ASender, TContext3D* AContext)>;
// Mouse events of a 3D control: the point in the viewport and the ray through it (scene space).
using TMouseEvent3D = std::function<void(TObject* ASender, TMouseButton AButton, TShiftState AShift, float AX,
                                         float AY, const TVector3D& ARayPos, const TVector3D& ARayDir)>;
using TMouseMoveEvent3D = std::function<void(TObject* ASender, TShiftState AShift, float AX, float AY,
                                             const TVector3D& ARayPos, const TVector3D& ARayDir)>;

class TControl3D : public TFmxObject {
public:
  explicit TControl3D(TComponent* AOwner);
  ~TControl3D() override;

  static const TMetaClass& StaticClass();

  TControl3D* AsControl3D() override { return this; }
  const TControl3D* AsControl3D() const override { return this; }
  // The parent when it is a 3D control.
  TControl3D* ParentControl3D() const;

  // ---- placement
  TPosition3D& Position() { return FPosition; }
  const TPosition3D& Position() const { return FPosition; }
  TPosition3D& Scale() { return FScale; }
  const TPosition3D& Scale() const { return FScale; }
  TPosition3D& RotationAngle() { return FRotationAngle; }
  const TPosition3D& RotationAngle() const { return FRotationAngle; }
  TPosition3D& RotationCenter() { return FRotationCenter; }
  const TPosition3D& RotationCenter() const { return FRotationCenter; }
  const TQuaternion3D& Quaternion() const { return FQuaternion; }
  // Stores the rotation without rebuilding any matrix (MatrixChanged does).
  void SetQuaternion(const TQuaternion3D& AValue) { FQuaternion = AValue; }
  // No rotation: the quaternion is the identity and RotationAngle (0, 0, 0); the matrix follows.
  void ResetRotationAngle();

  const TMatrix3D& LocalMatrix() const { return FLocalMatrix; }
  // Takes AValue as the local matrix as it stands (Position, Scale and the rotation are left
  // alone); the absolute matrices below follow.
  void SetLocalMatrix(const TMatrix3D& AValue);
  // Rebuilds the local matrix from Scale, the quaternion, RotationCenter and Position, marks the
  // absolute matrices of the subtree stale and repaints. Runs whenever one of them changes.
  virtual void MatrixChanged();
  // Marks the absolute matrices of this control and of every 3D control below it stale.
  void RecalcAbsolute();

  const TMatrix3D& AbsoluteMatrix() const;
  const TMatrix3D& InvertAbsoluteMatrix() const;
  TPoint3D AbsolutePosition() const;
  // Moves the control so that its origin lies at AValue in scene space.
  void SetAbsolutePosition(const TPoint3D& AValue);
  // The control's axes in scene space, normalised: +Z (where it looks), -Y (up), +X (right).
  TPoint3D AbsoluteDirection() const;
  TPoint3D AbsoluteUp() const;
  TPoint3D AbsoluteRight() const;
  TPoint3D LocalToAbsolute3D(const TPoint3D& APoint) const;
  TPoint3D AbsoluteToLocal3D(const TPoint3D& APoint) const;
  // The whole vector through the (inverse) absolute matrix.
  TVector3D LocalToAbsoluteVector(const TVector3D& AVector) const;
  TVector3D AbsoluteToLocalVector(const TVector3D& AVector) const;
  // A direction (W taken as 0) into local space, normalised.
  TVector3D AbsoluteToLocalDirection(const TVector3D& ADirection) const;

  // ---- size: the block (-Width/2..Width/2, ...) a control fills; changing it runs Resize3D.
  float Width() const { return FWidth; }
  float Height() const { return FHeight; }
  float Depth() const { return FDepth; }
  virtual void SetWidth(float AValue);
  virtual void SetHeight(float AValue);
  virtual void SetDepth(float AValue);

  // Stored in a component stream: Position, Scale and RotationAngle in their text form (as
  // "Position.Point" and so on), Width, Height, Depth, Opacity, Visible and HitTest.
  void DefineProperties(TFiler& AFiler) override;

  // ---- look
  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue);
  float Opacity() const { return FOpacity; }
  void SetOpacity(float AValue);
  // Opacity times the parent's absolute opacity.
  float AbsoluteOpacity() const;
  bool Opaque() const { return FOpaque; }
  void SetOpaque(bool AValue) { FOpaque = AValue; }
  bool ZWrite() const { return FZWrite; }
  void SetZWrite(bool AValue);
  bool TwoSide() const { return FTwoSide; }
  void SetTwoSide(bool AValue);
  TProjection Projection() const { return FProjection; }
  void SetProjection(TProjection AValue);
  bool HitTest() const { return FHitTest; }
  void SetHitTest(bool AValue) { FHitTest = AValue; }
  bool Locked() const { return FLocked; }
  void SetLocked(bool AValue) { FLocked = AValue; }
  // Set on every control of a viewport in edit mode: the scene is not to be changed meanwhile.
  bool DesignLocked() const { return FDesignLocked; }
  void SetDesignLocked(bool AValue) { FDesignLocked = AValue; }

  // ---- mouse: a viewport sends a press on the control to these handlers (with the ray of the
  // press) when any of them is set, and then the moves and the release until the button is up.
  TMouseEvent3D OnMouseDown;
  TMouseEvent3D OnMouseUp;
  TMouseMoveEvent3D OnMouseMove;
  bool HasMouseHandlers() const { return OnMouseDown || OnMouseUp || OnMouseMove; }

  // ---- view
  IViewport3D* Viewport() const { return FViewport; }
  // Takes a new viewport (the tree below follows through ParentChanged); lights register here.
  virtual void SetNewViewport(IViewport3D* AViewport) { FViewport = AViewport; }
  // The context the control draws on: its temporary context, else its viewport's.
  TContext3D* Context() const;
  TContext3D* TempContext() const { return FTempContext; }
  void SetTempContext(TContext3D* AContext) { FTempContext = AContext; }
  // Asks the viewport for a new frame (not inside an update bracket).
  void Repaint();
  // Brackets a batch of changes (animation frames): Repaint does nothing until the last EndUpdate.
  void BeginUpdate() { ++FUpdating; }
  void EndUpdate() { FUpdating = FUpdating > 0 ? FUpdating - 1 : 0; }
  bool IsUpdating() const { return FUpdating > 0; }

  // ---- drawing
  // Draws the control and its children on Context(): sets the absolute matrix and the states of
  // the control (depth writing, faces, projection), runs Render, RenderChildren, then OnRender.
  // Nothing happens without a context.
  void RenderInternal();
  // A viewport that draws its whole tree from one flat list calls this on every control of the
  // list: RenderInternal then draws the control alone, never its children a second time.
  void ClearRenderingList() { FChildrenListed = true; }
  // The control's own drawing; the base draws nothing.
  virtual void Render() {}
  TRenderEvent OnRender;

  // ---- picking
  // The visible control at a point of the viewport (children first, last child first, a later
  // answer replacing an earlier one; then this control itself, when no child answered): a hit
  // counts when it lies nearer than TPickingState::GlobalDistance, which it then becomes. The ray
  // and the hit (scene space) of the control found are handed back; without one they stay as
  // they were.
  TControl3D* ObjectAtPoint(const TPointF& APoint);
  TControl3D* ObjectAtPoint(const TPointF& APoint, TVector3D& ARayPos, TVector3D& ARayDir, TPoint3D& AIntersection);
  // A ray in local space against the control; the hit is handed back in scene space.
  bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection);
  bool CheckHitTest(bool AHitTest) const { return AHitTest; }

protected:
  // Draws the visible 3D children in order.
  virtual void RenderChildren();
  // Width, Height or Depth changed.
  virtual void Resize3D() {}
  // The local ray test behind RayCastIntersect (local hit point): the block of the control.
  virtual bool DoRayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection);
  // The absolute matrices and opacities follow the new parent; the viewport too.
  void ParentChanged() override;

private:
  friend class TProxyObject;
  enum : uint8_t { AbsoluteStale = 1, InverseStale = 2, OpacityStale = 4 };
  void RotationChanged();
  // Sets AFlag on this control and every 3D control below, down to those that have it already.
  void MarkSubtree(uint8_t AFlag);
  void UpdateAbsolute() const;
  void UpdateOpacity() const;
  void AssignViewportToSubtree(IViewport3D* AViewport);

  TPosition3D FPosition;
  TPosition3D FScale{{1, 1, 1}};
  TPosition3D FRotationAngle;
  TPosition3D FRotationCenter;
  TQuaternion3D FQuaternion;
  TMatrix3D FLocalMatrix = TMatrix3D::Identity();
  mutable TMatrix3D FAbsoluteMatrix = TMatrix3D::Identity();
  mutable TMatrix3D FInvAbsoluteMatrix = TMatrix3D::Identity();
  mutable float FAbsoluteOpacity = 1;
  mutable uint8_t FStale = 0;
  float FWidth = 1, FHeight = 1, FDepth = 1;
  float FOpacity = 1;
  bool FVisible = true;
  bool FOpaque = false;
  bool FZWrite = true;
  bool FTwoSide = false;
  bool FHitTest = true;
  bool FLocked = false;
  bool FDesignLocked = false;
  bool FChildrenListed = false;
  TProjection FProjection = TProjection::Camera;
  IViewport3D* FViewport = nullptr;
  TContext3D* FTempContext = nullptr;
  int FUpdating = 0;
};

// ------------------------------------------------------------------------------------------ TDummy

// A control that draws nothing: a node that groups and moves its children.
class TDummy : public TControl3D {
public:
  explicit TDummy(TComponent* AOwner) : TControl3D(AOwner) {}
  static const TMetaClass& StaticClass();
};

// ------------------------------------------------------------------------------------ TProxyObject

// Draws another control (its source object, with everything below it) where the proxy stands: the
// proxy's absolute matrix takes the place of the source's for the draw, so the proxy shows the
// source as it is at every frame without copying it. A source that is freed leaves the proxy
// empty; a proxy met again while it draws (a source that holds its own proxy) draws nothing.
class TProxyObject : public TControl3D {
public:
  explicit TProxyObject(TComponent* AOwner) : TControl3D(AOwner) {}
  ~TProxyObject() override;
  static const TMetaClass& StaticClass();

  TControl3D* SourceObject() const { return FSourceObject; }
  void SetSourceObject(TControl3D* AValue);

  void Render() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  TControl3D* FSourceObject = nullptr;
  bool FDrawing = false;
};

// ----------------------------------------------------------------------------------------- TCamera

class TCamera : public TControl3D {
public:
  explicit TCamera(TComponent* AOwner);
  static const TMetaClass& StaticClass();

  // The control the camera looks at, none to look along its own +Z axis. A target that is freed
  // is dropped.
  TControl3D* Target() const { return FTarget; }
  void SetTarget(TControl3D* AValue);
  // The vertical angle of view in degrees.
  float AngleOfView() const { return FAngleOfView; }
  void SetAngleOfView(float AValue);
  // The view matrix (row vectors, right-handed, looking down the view's -Z): from the camera's
  // absolute position towards its target, or along its absolute direction, with its absolute up
  // (the camera's -Y axis) as up. A target straight above or below the camera takes the camera's
  // direction as up instead; a target at the camera's own position is ignored.
  TMatrix3D CameraMatrix() const;

  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  TControl3D* FTarget = nullptr;
  float FAngleOfView = 45;
};

// ------------------------------------------------------------------------------------------ TLight

class TLight : public TControl3D {
public:
  explicit TLight(TComponent* AOwner) : TControl3D(AOwner) {}
  ~TLight() override;
  static const TMetaClass& StaticClass();

  TLightType LightType() const { return FLightType; }
  void SetLightType(TLightType AValue);
  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor AValue);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue);
  // Degrees; 180 lights every direction.
  float SpotCutOff() const { return FSpotCutOff; }
  void SetSpotCutOff(float AValue);
  float SpotExponent() const { return FSpotExponent; }
  void SetSpotExponent(float AValue);
  // What the context is told of the light: its settings, absolute position and direction.
  TLightDescription LightDescription() const;

  // Leaves the old viewport's lights and joins the new one's.
  void SetNewViewport(IViewport3D* AViewport) override;

private:
  TLightType FLightType = TLightType::Directional;
  TAlphaColor FColor = TAlphaColors::White;
  bool FEnabled = true;
  float FSpotCutOff = 180;
  float FSpotExponent = 0;
};
