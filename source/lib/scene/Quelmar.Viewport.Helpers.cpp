/*
 * Rebuilds or replaces the local matrix of a 3D control, casts pick rays into it and climbs the
 * parent chain of an object. Both matrix functions end in SetLocalMatrix and turn back when the
 * control's state holds csDestroying; the other functions do not look at that state.
 */
#include "lib/scene/Quelmar.Viewport.Helpers.h"

#include <cmath>

#include "lib/utils/Quelmar.Utils.Math.h"

namespace {

bool Destroying(const TComponent& AComponent)
{
  return AComponent.ComponentState().Contains(csDestroying);
}

} // namespace

namespace TQuelmarControl3DHelper {

void RebuildLocalMatrix(TControl3D& AControl)
{
  if (Destroying(AControl))
    return;
  const TPoint3D& s = AControl.Scale().Point();
  const TPoint3D& p = AControl.Position().Point();
  TMatrix3D m = TMatrix3D::Identity();
  if (std::fabs(s.X - 1) > 0.0001f || std::fabs(s.Y - 1) > 0.0001f || std::fabs(s.Z - 1) > 0.0001f)
    m = m * TMatrix3D::CreateScaling(s);
  // Factors are appended on the right, so a point is scaled, then turned, then moved; with the
  // last two swapped the control would swing about its parent's origin.
  m = m * AControl.Quaternion().ToMatrix3D();
  if (std::fabs(p.X) > 0.001f || std::fabs(p.Y) > 0.001f || std::fabs(p.Z) > 0.001f)
    m = m * TMatrix3D::CreateTranslation(p);
  AControl.SetLocalMatrix(m);
  AControl.Repaint();
}

void ApplyTransformMatrix(TControl3D& AControl, const TMatrix3D& AMatrix, bool APosition, bool AScale,
                          bool ARotation, bool ARepaint)
{
  if (Destroying(AControl))
    return;
  // A part not asked for keeps its old property value while the matrix moves on, so a later
  // RebuildLocalMatrix would bring the old value back.
  if (APosition)
    AControl.Position().SetPointNoChange(GetMatrixTranslation(AMatrix));
  if (AScale)
    AControl.Scale().SetPointNoChange(GetMatrixScale(AMatrix));
  if (ARotation) {
    const TQuaternion3D q = GetMatrixRotation(AMatrix);
    AControl.SetQuaternion(q);
    AControl.RotationAngle().SetPointNoChange(Quaternion3DToEuler(q, TUnifyInterpolatorOption::EulerXYZ));
  } else {
    AControl.SetQuaternion(TQuaternion3D::Identity());
    AControl.RotationAngle().SetPointNoChange({});
  }
  AControl.SetLocalMatrix(AMatrix);
  if (ARepaint)
    AControl.Repaint();
}

TControl3D* RayCastChildren(TControl3D& AControl, const TPointF& APoint, TVector3D& ARayPos, TVector3D& ARayDir,
                            TPoint3D& AIntersection)
{
  return AControl.ObjectAtPoint(APoint, ARayPos, ARayDir, AIntersection);
}

void RefreshMatrix(TControl3D& AControl)
{
  AControl.MatrixChanged();
}

} // namespace TQuelmarControl3DHelper

namespace TQuelmarFmxObjectHelper {

TFmxObject* SearchUpwardsForComponent(const TFmxObject& AObject, const TMetaClass& AClass)
{
  // The walk starts at the parent, so AObject itself is not a candidate.
  for (TFmxObject* p = AObject.Parent(); p != nullptr; p = p->Parent())
    if (AClass.IsInstance(p))
      return p;
  return nullptr;
}

IViewport3D* GetParentViewport(const TFmxObject& AObject)
{
  for (TFmxObject* p = AObject.Parent(); p != nullptr; p = p->Parent())
    if (auto* viewport = dynamic_cast<IViewport3D*>(p))
      return viewport;
  return nullptr;
}

void UnsetParentRaw(TFmxObject& AObject)
{
  AObject.ResetParentRaw();
}

} // namespace TQuelmarFmxObjectHelper
