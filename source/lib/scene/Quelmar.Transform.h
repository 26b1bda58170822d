#pragma once
// A scene node that carries nothing but its transformation: the local matrix can be set whole,
// from a matrix or from a transformation definition, and the rotation read and written as a
// quaternion. The skeleton's joints derive from it.
#include "lib/scene/Quelmar.Control.h"

class TQuelmarTransform : public TQuelmarControl {
public:
  // Takes no part in hit testing.
  explicit TQuelmarTransform(TComponent* AOwner);

  static const TMetaClass& StaticClass();

  // The quaternion (X, Y, Z, W) of RotationAngle in the order EulerXYZ.
  TVector3D Rotation() const;
  // The quaternion becomes AValue as it stands (not normalised), RotationAngle its Euler angles
  // (EulerXYZ) without notification, and the local matrix is rebuilt from Scale, the quaternion
  // and Position (TQuelmarControl3DHelper::RebuildLocalMatrix).
  void SetRotation(const TVector3D& AValue);
  // RotationAngle, set with notification like any control's.
  TPoint3D Angles() const { return RotationAngle().Point(); }
  void SetAngles(const TPoint3D& AValue) { RotationAngle().SetPoint(AValue); }
  const TMatrix3D& TransformMatrix() const { return LocalMatrix(); }
  void SetTransformMatrix(const TMatrix3D& AValue) { SetLocalTransformMatrix(AValue); }

  // The local matrix becomes AMatrix; Position, Scale, the quaternion and RotationAngle are taken
  // from it without notification, the absolute matrices below follow and the control repaints.
  virtual void SetLocalTransformMatrix(const TMatrix3D& AMatrix);
  // ADef must be a TTransformDef ("unexpected definition - no transformdef submitted" otherwise,
  // changing nothing): it becomes Def and its Transform the local matrix.
  void LoadFromDefinition(TCustomDef* ADef) override;
};

void RegisterQuelmarTransformClass();
void UnregisterQuelmarTransformClass();
