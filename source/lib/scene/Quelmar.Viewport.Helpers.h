#pragma once
// Operations the framework adds to the platform's 3D controls (TQuelmarControl3DHelper) and to
// every object of the tree (TQuelmarFmxObjectHelper).
#include "platform/Controls3D.h"
#include "platform/ObjectTree.h"

namespace TQuelmarControl3DHelper {

// The local matrix from Scale (when any component differs from 1 by more than 0.0001), the
// quaternion (not RotationAngle) and Position (when any component differs from 0 by more than
// 0.001), in that order; RotationCenter plays no part. The absolute matrices below follow and the
// control repaints. Nothing happens while the control is being destroyed.
void RebuildLocalMatrix(TControl3D& AControl);
// Takes AMatrix as the local matrix. With APosition, Position becomes its translation; with
// AScale, Scale the lengths of its first three rows; with ARotation, the quaternion its rotation
// (scale removed) and RotationAngle that rotation's Euler angles (order EulerXYZ), else the
// rotation becomes none at all. None of them notifies. Then the absolute matrices below follow
// and, with ARepaint, the control repaints. Nothing happens while the control is being destroyed.
void ApplyTransformMatrix(TControl3D& AControl, const TMatrix3D& AMatrix, bool APosition, bool AScale,
                          bool ARotation, bool ARepaint);
// The object at a point of the viewport, children first (TControl3D::ObjectAtPoint), with the ray
// of the last test and its hit.
TControl3D* RayCastChildren(TControl3D& AControl, const TPointF& APoint, TVector3D& ARayPos, TVector3D& ARayDir,
                            TPoint3D& AIntersection);
// The platform's matrix rebuild (scale, rotation about the rotation centre, translation).
void RefreshMatrix(TControl3D& AControl);

} // namespace TQuelmarControl3DHelper

namespace TQuelmarFmxObjectHelper {

// The first object above AObject (its parent, the parent's parent, ...) that is of AClass or of a
// class derived from it; nullptr at the top.
TFmxObject* SearchUpwardsForComponent(const TFmxObject& AObject, const TMetaClass& AClass);
// The viewport AObject is shown in: the first object above it that is one.
IViewport3D* GetParentViewport(const TFmxObject& AObject);
// Takes AObject out of its parent's children without telling the parent.
void UnsetParentRaw(TFmxObject& AObject);

} // namespace TQuelmarFmxObjectHelper
