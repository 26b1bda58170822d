/*
 * Places, draws and picks the controls of a 3D tree. A change of position, scale, rotation or its
 * centre rebuilds the local matrix and marks the subtree stale; absolute matrices, their inverses
 * and opacities are computed only when read, starting from the nearest ancestor that is up to
 * date. Drawing goes from parent to children through RenderInternal, and picking walks the same
 * tree with one shared nearest distance. ParentChanged hands the viewport down, and Repaint works
 * only through it. A proxy lends its place to another control, a camera yields a view matrix and a
 * light registers with its viewport.
 */
#include "platform/Controls3D.h"
#include "platform/Filer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double DegToRad = 3.14159265358979323846 / 180.0;

// Work lists of the tree walks. Walks never call out to code that could start another walk on
// the same list before it is done, but each keeps to the part above where it started anyway.
std::vector<const TControl3D*>& WalkList()
{
  thread_local std::vector<const TControl3D*> list;
  return list;
}

TVector3D Direction(const TVector3D& AVector)
{
  // W is 0, so a later product with a matrix leaves the translation out.
  return TVector3D(AVector.Truncate().Normalize(), 0);
}

// The setters of what only the picture shows: a new value is stored and the control repainted;
// the same value changes nothing.
template <class T>
void SetAndRepaint(TControl3D& AControl, T& AField, const T& AValue)
{
  if (AValue == AField)
    return;
  AField = AValue;
  AControl.Repaint();
}

} // namespace

// -------------------------------------------------------------------------------------- TPosition3D

void TPosition3D::SetPoint(const TPoint3D& AValue)
{
  if (AValue == FPoint)
    return;
  FPoint = AValue;
  if (OnChange)
    OnChange(*this);
}

void TPosition3D::Assign(const TPersistent* ASource)
{
  if (const auto* source = dynamic_cast<const TPosition3D*>(ASource)) {
    SetPoint(source->FPoint);
    return;
  }
  TPersistent::Assign(ASource);
}

// ---------------------------------------------------------------------------------------- TControl3D

TControl3D::TControl3D(TComponent* AOwner) : TFmxObject(AOwner)
{
  // These three parts feed the matrix directly; the angles go through RotationChanged, which has
  // to rebuild the quaternion first.
  FPosition.OnChange = [this](TPosition3D&) { MatrixChanged(); };
  FScale.OnChange = [this](TPosition3D&) { MatrixChanged(); };
  FRotationCenter.OnChange = [this](TPosition3D&) { MatrixChanged(); };
  FRotationAngle.OnChange = [this](TPosition3D&) { RotationChanged(); };
}

TControl3D::~TControl3D() = default;

void TControl3D::DefineProperties(TFiler& AFiler)
{
  TFmxObject::DefineProperties(AFiler);
  const auto point = [&AFiler](const char* AName, TPosition3D& APosition) {
    AFiler.DefineProperty(
        AName,
        [&APosition](TReader& AReader) {
          TPoint3D value = APosition.Point();
          ReadPoint3DField(value, AReader);
          APosition.SetPoint(value);
        },
        [&APosition](TWriter& AWriter) { WritePoint3DField(APosition.Point(), AWriter); }, true);
  };
  point("Position.Point", FPosition);
  point("Scale.Point", FScale);
  point("RotationAngle.Point", FRotationAngle);
  // The value to write is taken now, when the properties are defined. Reading goes through the
  // setter, so a loaded Opacity of 1.5 is clamped to 1.
  const auto single = [&AFiler](const char* AName, float AValue, auto ASet) {
    AFiler.DefineProperty(
        AName, [ASet](TReader& AReader) { ASet(AReader.ReadSingle()); },
        [AValue](TWriter& AWriter) { AWriter.WriteSingle(AValue); }, true);
  };
  single("Width", FWidth, [this](float AValue) { SetWidth(AValue); });
  single("Height", FHeight, [this](float AValue) { SetHeight(AValue); });
  single("Depth", FDepth, [this](float AValue) { SetDepth(AValue); });
  single("Opacity", FOpacity, [this](float AValue) { SetOpacity(AValue); });
  AFiler.DefineProperty(
      "Visible", [this](TReader& AReader) { SetVisible(AReader.ReadBoolean()); },
      [this](TWriter& AWriter) { AWriter.WriteBoolean(FVisible); }, true);
  AFiler.DefineProperty(
      "HitTest", [this](TReader& AReader) { SetHitTest(AReader.ReadBoolean()); },
      [this](TWriter& AWriter) { AWriter.WriteBoolean(FHitTest); }, true);
}

const TMetaClass& TControl3D::StaticClass()
{
  static const TMetaClass meta("FMX.Controls3D.TControl3D", &TFmxObject::StaticClass(), TClassOf<TControl3D>());
  return meta;
}

// Null for a control whose parent is a viewport or another object that is no 3D control: its local
// matrix is then its absolute one.
TControl3D* TControl3D::ParentControl3D() const
{
  return Parent() != nullptr ? Parent()->AsControl3D() : nullptr;
}

// ---- placement

void TControl3D::RotationChanged()
{
  // The quaternion is rebuilt from all three angles, in the order X, Y, Z, so a change of one
  // angle never adds to an earlier turn. An angle of zero would turn nothing and is skipped.
  const TPoint3D& a = FRotationAngle.Point();
  TQuaternion3D q;
  if (a.X != 0)
    q = q * TQuaternion3D::Create({1, 0, 0}, static_cast<float>(a.X * DegToRad));
  if (a.Y != 0)
    q = q * TQuaternion3D::Create({0, 1, 0}, static_cast<float>(a.Y * DegToRad));
  if (a.Z != 0)
    q = q * TQuaternion3D::Create({0, 0, 1}, static_cast<float>(a.Z * DegToRad));
  FQuaternion = q;
  MatrixChanged();
}

void TControl3D::ResetRotationAngle()
{
  FQuaternion = TQuaternion3D::Identity();
  // Set without OnChange, which would run RotationChanged and so MatrixChanged a second time.
  FRotationAngle.SetPointNoChange({});
  MatrixChanged();
}

void TControl3D::SetLocalMatrix(const TMatrix3D& AValue)
{
  // Position, scale and angles stay as they were, so the next change of one of them builds the
  // matrix anew and drops this one.
  FLocalMatrix = AValue;
  RecalcAbsolute();
}

void TControl3D::MatrixChanged()
{
  // S * T(-C) * R * T(C) * T(P) without the four products: the rows of R scaled, and the
  // translation C - C*R + P.
  const TMatrix3D r = FQuaternion.ToMatrix3D();
  const TPoint3D& s = FScale.Point();
  const TPoint3D& c = FRotationCenter.Point();
  const TPoint3D& p = FPosition.Point();
  TMatrix3D m = TMatrix3D::Identity();
  const float scale[3] = {s.X, s.Y, s.Z};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      m(row, col) = static_cast<float>(double(scale[row]) * r(row, col));
  // The centre stays in place under the rotation. With C = (1, 0, 0), P = 0 and a half turn about
  // Z, row 0 of R is (-1, 0, 0), turned is -1 and the X translation 1 + 1 = 2: the origin swings
  // around 1 from 0 to 2.
  for (int col = 0; col < 3; ++col) {
    const double turned = double(c.X) * r(0, col) + double(c.Y) * r(1, col) + double(c.Z) * r(2, col);
    m(3, col) = static_cast<float>(double(c[col]) - turned + double(p[col]));
  }
  FLocalMatrix = m;
  RecalcAbsolute();
  Repaint();
}

void TControl3D::RecalcAbsolute()
{
  MarkSubtree(AbsoluteStale);
}

// Marks this control and the 3D controls below it without computing anything. With two flags
// joined, as from ParentChanged, the walk stops only at a control that has both.
void TControl3D::MarkSubtree(uint8_t AFlag)
{
  // A control whose value is stale has stale values all the way down (values are recomputed
  // from the top), so the walk stops wherever it meets the flag already set.
  if ((FStale & AFlag) == AFlag)
    return;
  auto& list = WalkList();
  const size_t base = list.size();
  list.push_back(this);
  while (list.size() > base) {
    const TControl3D* c = list.back();
    list.pop_back();
    c->FStale |= AFlag;
    c->ForEachChild([&](TFmxObject* AChild) {
      const TControl3D* child = AChild->AsControl3D();
      if (child != nullptr && (child->FStale & AFlag) != AFlag)
        list.push_back(child);
    });
  }
}

void TControl3D::UpdateAbsolute() const
{
  // The stale controls from here up to the first one that is up to date (whose ancestors are all
  // up to date), then their matrices from the top down.
  auto& chain = WalkList();
  const size_t base = chain.size();
  const TControl3D* c = this;
  do {
    chain.push_back(c);
    c = c->ParentControl3D();
  } while (c != nullptr && (c->FStale & AbsoluteStale) != 0);
  // Each matrix needs its parent's finished one. With A over B over C and only A up to date, the
  // chain from C is C, B, and going backwards computes B before C.
  for (size_t i = chain.size(); i-- > base;) {
    const TControl3D* n = chain[i];
    const TControl3D* parent = n->ParentControl3D();
    n->FAbsoluteMatrix = parent != nullptr ? n->FLocalMatrix * parent->FAbsoluteMatrix : n->FLocalMatrix;
    // The matrix is fresh now, but an inverse computed earlier belongs to the old one.
    n->FStale = static_cast<uint8_t>((n->FStale & ~AbsoluteStale) | InverseStale);
  }
  chain.resize(base);
}

const TMatrix3D& TControl3D::AbsoluteMatrix() const
{
  if ((FStale & AbsoluteStale) != 0)
    UpdateAbsolute();
  return FAbsoluteMatrix;
}

const TMatrix3D& TControl3D::InvertAbsoluteMatrix() const
{
  // Read first: refreshing the matrix sets InverseStale, so testing the flag before it could
  // return the inverse of the old matrix.
  const TMatrix3D& absolute = AbsoluteMatrix();
  if ((FStale & InverseStale) != 0) {
    FInvAbsoluteMatrix = absolute.Inverse();
    FStale = static_cast<uint8_t>(FStale & ~InverseStale);
  }
  return FInvAbsoluteMatrix;
}

TPoint3D TControl3D::AbsolutePosition() const
{
  const TMatrix3D& m = AbsoluteMatrix();
  return {m.m41, m.m42, m.m43};
}

void TControl3D::SetAbsolutePosition(const TPoint3D& AValue)
{
  // The local origin lands on the translation row C - C*R + P of the local matrix.
  const TControl3D* parent = ParentControl3D();
  const TPoint3D target = parent != nullptr ? parent->AbsoluteToLocal3D(AValue) : AValue;
  const TPoint3D origin(FLocalMatrix.m41, FLocalMatrix.m42, FLocalMatrix.m43);
  // Position moves by the gap between the target and the present origin, which allows for the
  // shift the rotation centre causes. With Position 0, an origin at 2 and a target of 5, Position
  // becomes 3 and the origin lands on 5.
  FPosition.SetPoint(FPosition.Point() + (target - origin));
}

TPoint3D TControl3D::AbsoluteDirection() const
{
  return AbsoluteMatrix().Row(2).Truncate().Normalize();
}

TPoint3D TControl3D::AbsoluteUp() const
{
  // Up is against the local Y axis, so Y points down here; CameraMatrix uses the same rule.
  return (-AbsoluteMatrix().Row(1).Truncate()).Normalize();
}

TPoint3D TControl3D::AbsoluteRight() const
{
  return AbsoluteMatrix().Row(0).Truncate().Normalize();
}

TPoint3D TControl3D::LocalToAbsolute3D(const TPoint3D& APoint) const
{
  return APoint * AbsoluteMatrix();
}

TPoint3D TControl3D::AbsoluteToLocal3D(const TPoint3D& APoint) const
{
  return APoint * InvertAbsoluteMatrix();
}

TVector3D TControl3D::LocalToAbsoluteVector(const TVector3D& AVector) const
{
  return AVector * AbsoluteMatrix();
}

TVector3D TControl3D::AbsoluteToLocalVector(const TVector3D& AVector) const
{
  return AVector * InvertAbsoluteMatrix();
}

TVector3D TControl3D::AbsoluteToLocalDirection(const TVector3D& ADirection) const
{
  return Direction(TVector3D(ADirection.Truncate(), 0) * InvertAbsoluteMatrix());
}

// ---- size and look

void TControl3D::SetWidth(float AValue)
{
  if (AValue == FWidth)
    return;
  FWidth = AValue;
  Resize3D();
  Repaint();
}

void TControl3D::SetHeight(float AValue)
{
  if (AValue == FHeight)
    return;
  FHeight = AValue;
  Resize3D();
  Repaint();
}

void TControl3D::SetDepth(float AValue)
{
  if (AValue == FDepth)
    return;
  FDepth = AValue;
  Resize3D();
  Repaint();
}

void TControl3D::SetVisible(bool AValue) { SetAndRepaint(*this, FVisible, AValue); }

void TControl3D::SetOpacity(float AValue)
{
  // Clamped before the comparison, so setting 1.5 on an opaque control changes nothing.
  AValue = std::clamp(AValue, 0.0f, 1.0f);
  if (AValue == FOpacity)
    return;
  FOpacity = AValue;
  MarkSubtree(OpacityStale);
  Repaint();
}

void TControl3D::UpdateOpacity() const
{
  auto& chain = WalkList();
  const size_t base = chain.size();
  const TControl3D* c = this;
  do {
    chain.push_back(c);
    c = c->ParentControl3D();
  } while (c != nullptr && (c->FStale & OpacityStale) != 0);
  for (size_t i = chain.size(); i-- > base;) {
    const TControl3D* n = chain[i];
    const TControl3D* parent = n->ParentControl3D();
    n->FAbsoluteOpacity = parent != nullptr ? n->FOpacity * parent->FAbsoluteOpacity : n->FOpacity;
    n->FStale = static_cast<uint8_t>(n->FStale & ~OpacityStale);
  }
  chain.resize(base);
}

float TControl3D::AbsoluteOpacity() const
{
  if ((FStale & OpacityStale) != 0)
    UpdateOpacity();
  return FAbsoluteOpacity;
}

void TControl3D::SetZWrite(bool AValue) { SetAndRepaint(*this, FZWrite, AValue); }

void TControl3D::SetTwoSide(bool AValue) { SetAndRepaint(*this, FTwoSide, AValue); }

void TControl3D::SetProjection(TProjection AValue) { SetAndRepaint(*this, FProjection, AValue); }

// ---- view

TContext3D* TControl3D::Context() const
{
  // A context lent by a proxy for its draw comes before the viewport's.
  if (FTempContext != nullptr)
    return FTempContext;
  return FViewport != nullptr ? FViewport->GetContext() : nullptr;
}

void TControl3D::Repaint()
{
  // While FUpdating is not zero the request is dropped here, not stored.
  if (FViewport != nullptr && FUpdating == 0)
    FViewport->NeedRender();
}

void TControl3D::ParentChanged()
{
  TFmxObject* parent = Parent();
  IViewport3D* viewport = nullptr;
  if (parent != nullptr) {
    // A 3D parent passes on its own viewport; any other parent has to be the viewport itself, or
    // the control ends up without one.
    if (const TControl3D* parent3D = parent->AsControl3D())
      viewport = parent3D->FViewport;
    else
      viewport = dynamic_cast<IViewport3D*>(parent);
  }
  MarkSubtree(AbsoluteStale | OpacityStale);
  if (viewport != FViewport) {
    // The view the control leaves draws without it.
    Repaint();
    AssignViewportToSubtree(viewport);
  }
  Repaint();
}

void TControl3D::AssignViewportToSubtree(IViewport3D* AViewport)
{
  // SetNewViewport may reach out (a light registers), so the walk keeps its own list.
  std::vector<TControl3D*> pending{this};
  while (!pending.empty()) {
    TControl3D* c = pending.back();
    pending.pop_back();
    if (c->FViewport != AViewport)
      c->SetNewViewport(AViewport);
    c->ForEachChild([&](TFmxObject* AChild) {
      if (TControl3D* child = AChild->AsControl3D())
        pending.push_back(child);
    });
  }
}

// ---- drawing

void TControl3D::RenderInternal()
{
  TContext3D* context = Context();
  if (context == nullptr)
    return;
  // Matrix and states are all set anew for each control, as the one drawn before may have left
  // others on the context.
  context->SetMatrix(AbsoluteMatrix());
  context->SetContextState(FProjection == TProjection::Camera ? TContextState::cs3DScene : TContextState::cs2DScene);
  context->SetContextState(FZWrite ? TContextState::csZWriteOn : TContextState::csZWriteOff);
  context->SetContextState(FTwoSide ? TContextState::csAllFace : TContextState::csFrontFace);
  Render();
  RenderChildren();
  // By now the children drawn above have put their own matrix and states on the context.
  if (OnRender)
    OnRender(this, context);
}

void TControl3D::RenderChildren()
{
  if (FChildrenListed)
    return;
  // By position, so that a drawing step that changes the tree cannot leave the walk dangling.
  for (int i = 0; i < ChildrenCount(); ++i) {
    TControl3D* child = Children(i)->AsControl3D();
    if (child != nullptr && child->Visible())
      child->RenderInternal();
  }
}

// ---- picking

TControl3D* TControl3D::ObjectAtPoint(const TPointF& APoint)
{
  TVector3D rayPos, rayDir;
  TPoint3D intersection;
  return ObjectAtPoint(APoint, rayPos, rayDir, intersection);
}

TControl3D* TControl3D::ObjectAtPoint(const TPointF& APoint, TVector3D& ARayPos, TVector3D& ARayDir,
                                      TPoint3D& AIntersection)
{
  if (!FVisible)
    return nullptr;
  // The ray and hit are handed back only for the control that wins: a farther candidate tested
  // later must not overwrite them.
  TControl3D* result = nullptr;
  // The last child is tested first, and an equal distance does not replace a hit. Of two children
  // both 3 away, index 1 is tested first and wins; index 0 is then refused.
  for (int i = ChildrenCount() - 1; i >= 0; --i) {
    // The count is read again in case a child's test has shortened the list.
    if (i >= ChildrenCount())
      continue;
    TControl3D* child = Children(i)->AsControl3D();
    if (child == nullptr || !child->Visible())
      continue;
    TVector3D rayPos, rayDir;
    TPoint3D intersection;
    if (TControl3D* hit = child->ObjectAtPoint(APoint, rayPos, rayDir, intersection)) {
      result = hit;
      ARayPos = rayPos;
      ARayDir = rayDir;
      AIntersection = intersection;
    }
  }
  if (result != nullptr)
    return result;
  TContext3D* context = Context();
  // Only controls of the projection being picked take part; the caller chooses it through
  // TPickingState.
  if (context == nullptr || FProjection != TPickingState::GlobalProjection || !CheckHitTest(FHitTest))
    return nullptr;
  const TPointF local = FViewport != nullptr ? FViewport->ScreenToLocal(APoint) : APoint;
  TVector3D rayPos, rayDir;
  context->Pick(local.X, local.Y, FProjection, rayPos, rayDir);
  // The test runs in local space, where the block is aligned with the axes however the control is
  // turned.
  const TVector3D localPos = AbsoluteToLocalVector(rayPos);
  const TVector3D localDir = AbsoluteToLocalDirection(rayDir);
  TPoint3D intersection;
  if (!RayCastIntersect(localPos.Truncate(), localDir.Truncate(), intersection))
    return nullptr;
  // Distances are measured in absolute space, so controls of different scale can be compared: from
  // the camera for the Camera projection, from the start of the ray otherwise.
  TPoint3D from = rayPos.Truncate();
  if (FProjection == TProjection::Camera) {
    TCamera* camera = FViewport != nullptr ? FViewport->GetCurrentCamera() : nullptr;
    if (camera == nullptr)
      return nullptr;
    from = camera->AbsolutePosition();
  }
  const float distance = intersection.Distance(from);
  if (distance >= TPickingState::GlobalDistance)
    return nullptr;
  // From here on only a nearer hit counts. Nothing in this method raises the distance again, so
  // the caller has to set it before each pick.
  TPickingState::GlobalDistance = distance;
  ARayPos = rayPos;
  ARayDir = rayDir;
  AIntersection = intersection;
  return this;
}

// Takes a ray in local space and returns the hit in absolute space. On a miss AIntersection is
// left untouched.
bool TControl3D::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection)
{
  TPoint3D local;
  if (!DoRayCastIntersect(ARayPos, ARayDir, local))
    return false;
  AIntersection = LocalToAbsolute3D(local);
  return true;
}

bool TControl3D::DoRayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection)
{
  // Slabs of the block: the entry point when the block lies ahead, the exit point when the ray
  // starts inside it.
  const double half[3] = {FWidth / 2.0, FHeight / 2.0, FDepth / 2.0};
  // The ray is in the block between the last entry and the first exit over the three axes. For a
  // cube of size 1 and a ray from Z = -5 along +Z, the Z faces give 4.5 and 5.5, so the hit is at
  // Z = -0.5. From the centre they give -0.5 and 0.5, and the exit at 0.5 is taken.
  double tNear = -std::numeric_limits<double>::infinity(), tFar = std::numeric_limits<double>::infinity();
  for (int axis = 0; axis < 3; ++axis) {
    const double p = ARayPos[axis], d = ARayDir[axis];
    // A ray parallel to this pair of faces is between them for its whole length or not at all; it
    // sets no limit on t, and a division by zero is avoided.
    if (d == 0) {
      if (p < -half[axis] || p > half[axis])
        return false;
      continue;
    }
    double t1 = (-half[axis] - p) / d, t2 = (half[axis] - p) / d;
    if (t1 > t2)
      std::swap(t1, t2);
    tNear = std::max(tNear, t1);
    tFar = std::min(tFar, t2);
    if (tNear > tFar)
      return false;
  }
  if (tFar < 0)
    return false;
  const double t = tNear >= 0 ? tNear : tFar;
  AIntersection = {static_cast<float>(ARayPos.X + t * ARayDir.X), static_cast<float>(ARayPos.Y + t * ARayDir.Y),
                   static_cast<float>(ARayPos.Z + t * ARayDir.Z)};
  return true;
}

// ------------------------------------------------------------------------------------------ TDummy

const TMetaClass& TDummy::StaticClass()
{
  static const TMetaClass meta("FMX.Objects3D.TDummy", &TControl3D::StaticClass(), TClassOf<TDummy>());
  return meta;
}

// ------------------------------------------------------------------------------------ TProxyObject

TProxyObject::~TProxyObject()
{
  if (FSourceObject != nullptr)
    FSourceObject->RemoveFreeNotification(this);
}

const TMetaClass& TProxyObject::StaticClass()
{
  static const TMetaClass meta("FMX.Objects3D.TProxyObject", &TControl3D::StaticClass(), TClassOf<TProxyObject>());
  return meta;
}

void TProxyObject::SetSourceObject(TControl3D* AValue)
{
  if (AValue == FSourceObject)
    return;
  // The source is not owned: the free notification lets Notification clear the pointer when the
  // source goes.
  if (FSourceObject != nullptr)
    FSourceObject->RemoveFreeNotification(this);
  FSourceObject = AValue;
  if (FSourceObject != nullptr)
    FSourceObject->FreeNotification(this);
  Repaint();
}

void TProxyObject::Notification(TComponent* AComponent, TOperation AOperation)
{
  TControl3D::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FSourceObject)
    FSourceObject = nullptr;
}

void TProxyObject::Render()
{
  TContext3D* context = Context();
  // FDrawing stops endless recursion when the proxy lies inside the subtree it shows, or when two
  // proxies show each other.
  if (FSourceObject == nullptr || FDrawing || context == nullptr)
    return;
  FDrawing = true;
  TControl3D& source = *FSourceObject;
  // The source takes the proxy's place for this draw: its absolute matrix is the proxy's, and the
  // matrices below it are recomputed from that one.
  source.FAbsoluteMatrix = AbsoluteMatrix();
  // The source now counts as up to date, so the walk up from its children ends here and does not
  // reach its real parent. Its inverse has to be recomputed from the lent matrix.
  source.FStale = static_cast<uint8_t>((source.FStale & ~AbsoluteStale) | InverseStale);
  source.ForEachChild([](TFmxObject* AChild) {
    if (TControl3D* child = AChild->AsControl3D())
      child->MarkSubtree(AbsoluteStale);
  });
  // Every visible control of the subtree draws itself alone on the proxy's context (whether or not
  // its viewport flattened the tree), then gets its own settings back.
  struct TSaved {
    TControl3D* Control;
    TContext3D* TempContext;
    bool ChildrenListed;
  };
  std::vector<TSaved> saved;
  // The source itself is drawn even when hidden; only the controls below it are tested for
  // Visible.
  std::vector<TControl3D*> pending{&source};
  // Puts contexts and flags back, then marks the source stale so that its own place is computed
  // again at the next read. It also runs after an exception, which would otherwise leave the
  // subtree bound to the proxy's context.
  const auto restore = [&] {
    for (const TSaved& s : saved) {
      s.Control->FTempContext = s.TempContext;
      s.Control->FChildrenListed = s.ChildrenListed;
    }
    source.RecalcAbsolute();
    FDrawing = false;
  };
  try {
    while (!pending.empty()) {
      TControl3D* control = pending.back();
      pending.pop_back();
      saved.push_back({control, control->FTempContext, control->FChildrenListed});
      control->FTempContext = context;
      control->FChildrenListed = true;
      control->RenderInternal();
      // Pushed from last to first because the list is taken from its end: children A and B go in
      // as B, A and are drawn as A, B, the order of RenderChildren.
      for (int i = control->ChildrenCount(); i-- > 0;)
        if (TControl3D* child = control->Children(i)->AsControl3D(); child != nullptr && child->Visible())
          pending.push_back(child);
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// ----------------------------------------------------------------------------------------- TCamera

TCamera::TCamera(TComponent* AOwner) : TControl3D(AOwner) {}

const TMetaClass& TCamera::StaticClass()
{
  static const TMetaClass meta("FMX.Controls3D.TCamera", &TControl3D::StaticClass(), TClassOf<TCamera>());
  return meta;
}

void TCamera::SetTarget(TControl3D* AValue)
{
  if (AValue == FTarget)
    return;
  if (FTarget != nullptr)
    RemoveFreeNotification(FTarget);
  FTarget = AValue;
  if (FTarget != nullptr)
    FreeNotification(FTarget);
  Repaint();
}

void TCamera::SetAngleOfView(float AValue) { SetAndRepaint(*this, FAngleOfView, AValue); }

void TCamera::Notification(TComponent* AComponent, TOperation Operation)
{
  if (Operation == opRemove && AComponent != nullptr && AComponent == FTarget)
    FTarget = nullptr;
  TControl3D::Notification(AComponent, Operation);
}

TMatrix3D TCamera::CameraMatrix() const
{
  const TMatrix3D& absolute = AbsoluteMatrix();
  const TPoint3D eye(absolute.m41, absolute.m42, absolute.m43);
  const TPoint3D forward = absolute.Row(2).Truncate().Normalize();
  TPoint3D up = (-absolute.Row(1).Truncate()).Normalize();
  TPoint3D direction = forward;
  if (FTarget != nullptr) {
    const TPoint3D toTarget = FTarget->AbsolutePosition() - eye;
    // A target at the eye gives no direction, so the camera's own one stays.
    if (!toTarget.Normalize().IsZero()) {
      // Up and direction are unit vectors, so the length tested below is the sine of the angle
      // between them. For an unturned camera up is (0, -1, 0); a target straight above gives 0,
      // and up becomes (0, 0, 1).
      direction = toTarget.Normalize();
      // Looking straight along the up axis leaves no sideways axis: the camera's own direction
      // (at right angles to its up) serves as up then.
      if (up.CrossProduct(direction).Length() < 1e-6f)
        up = forward;
    }
  }
  return TMatrix3D::CreateLookAtDirRH(eye, direction, up);
}

// ------------------------------------------------------------------------------------------ TLight

TLight::~TLight()
{
  // The viewport was given this pointer by AddLight and must not keep it past the light's life.
  if (IViewport3D* viewport = Viewport()) {
    try {
      viewport->RemoveLight(this);
    } catch (...) {
      // A destructor must not raise.
    }
  }
}

const TMetaClass& TLight::StaticClass()
{
  static const TMetaClass meta("FMX.Controls3D.TLight", &TControl3D::StaticClass(), TClassOf<TLight>());
  return meta;
}

void TLight::SetLightType(TLightType AValue) { SetAndRepaint(*this, FLightType, AValue); }

void TLight::SetColor(TAlphaColor AValue) { SetAndRepaint(*this, FColor, AValue); }

void TLight::SetEnabled(bool AValue) { SetAndRepaint(*this, FEnabled, AValue); }

void TLight::SetSpotCutOff(float AValue) { SetAndRepaint(*this, FSpotCutOff, AValue); }

void TLight::SetSpotExponent(float AValue) { SetAndRepaint(*this, FSpotExponent, AValue); }

TLightDescription TLight::LightDescription() const
{
  TLightDescription d;
  d.Enabled = FEnabled;
  d.Color = FColor;
  d.LightType = FLightType;
  d.SpotCutOff = FSpotCutOff;
  d.SpotExponent = FSpotExponent;
  // Read through the lazy absolute matrix, so a light moved along with its parent reports its
  // present place.
  d.Position = AbsolutePosition();
  d.Direction = AbsoluteDirection();
  return d;
}

void TLight::SetNewViewport(IViewport3D* AViewport)
{
  IViewport3D* old = Viewport();
  // Also keeps a light from registering twice with the same viewport.
  if (AViewport == old)
    return;
  if (old != nullptr)
    old->RemoveLight(this);
  // The light leaves the old viewport first, then changes over and registers last, so that
  // AddLight meets a light that already belongs to the new viewport.
  TControl3D::SetNewViewport(AViewport);
  if (AViewport != nullptr)
    AViewport->AddLight(this);
}
