/*
 * Turns a quaternion, a whole matrix or a transformation definition into the placement of a scene
 * node. Matrices, a definition's included, pass through the virtual SetLocalTransformMatrix, so an
 * override in a derived class sees both. SetRotation takes another path: it writes quaternion and
 * angles itself and then has the matrix rebuilt.
 */
#include "lib/scene/Quelmar.Transform.h"

#include "lib/formats/obm/Quelmar.DefTypes.Transform.h"
#include "lib/scene/Quelmar.Viewport.Helpers.h"
#include "lib/utils/Quelmar.Utils.Math.h"

TQuelmarTransform::TQuelmarTransform(TComponent* AOwner) : TQuelmarControl(AOwner)
{
  SetHitTest(false);
}

const TMetaClass& TQuelmarTransform::StaticClass()
{
  static const TMetaClass meta("Quelmar.Transform.TQuelmarTransform", &TQuelmarControl::StaticClass(),
                               TClassOf<TQuelmarTransform>());
  return meta;
}

TVector3D TQuelmarTransform::Rotation() const
{
  const TQuaternion3D q = EulerToQuaternion3D(RotationAngle().Point(), TUnifyInterpolatorOption::EulerXYZ);
  return {q.X, q.Y, q.Z, q.W};
}

void TQuelmarTransform::SetRotation(const TVector3D& AValue)
{
  const TQuaternion3D q(AValue.X, AValue.Y, AValue.Z, AValue.W);
  const TPoint3D angles = Quaternion3DToEuler(q, TUnifyInterpolatorOption::EulerXYZ);
  // SetPointNoChange sends no notification, so the quaternion set here is not computed anew from
  // the Euler angles; for the same reason the matrix must be rebuilt explicitly afterwards.
  SetQuaternion(q);
  RotationAngle().SetPointNoChange(angles);
  TQuelmarControl3DHelper::RebuildLocalMatrix(*this);
}

void TQuelmarTransform::SetLocalTransformMatrix(const TMatrix3D& AMatrix)
{
  TQuelmarControl3DHelper::ApplyTransformMatrix(*this, AMatrix, true, true, true, true);
}

void TQuelmarTransform::LoadFromDefinition(TCustomDef* ADef)
{
  auto* def = dynamic_cast<TTransformDef*>(ADef);
  if (def == nullptr)
    throw Exception("unexpected definition - no transformdef submitted");
  SetDef(def);
  SetLocalTransformMatrix(def->Transform);
}

void RegisterQuelmarTransformClass()
{
  RegisterClass(TQuelmarTransform::StaticClass());
}

void UnregisterQuelmarTransformClass()
{
  UnRegisterClass(TQuelmarTransform::StaticClass());
}
