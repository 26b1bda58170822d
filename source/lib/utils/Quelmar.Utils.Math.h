#pragma once
// Scalar helpers, conversions between the 4x4 and 3x3 matrices, decomposition of transformation
// matrices, the camera basis of a view matrix, and the conversions between rotation matrices,
// quaternions and Euler angles in the six rotation orders. Pure functions without state; Euler angles
// are degrees, everything else radians.
#include <cstdint>

#include "platform/Types3D.h"

// The rotation order of every Euler-angle conversion; the ordinals are stored in files. The model
// definitions re-export this type rather than declaring their own.
enum class TUnifyInterpolatorOption : uint8_t {
  EulerXYZ = 0,
  EulerYXZ = 1,
  EulerZXY = 2,
  EulerZYX = 3,
  EulerYZX = 4,
  EulerXZY = 5,
};

// Three integers with the names Width/Height/Depth, also read as X/Y/Z and as Data[0..2].
struct TSize3D {
  int32_t Width = 0, Height = 0, Depth = 0;

  static TSize3D Create(int32_t AX, int32_t AY, int32_t AZ) { return {AX, AY, AZ}; }
  static TSize3D Create(int32_t AVal) { return {AVal, AVal, AVal}; }
  int32_t& X() { return Width; }
  int32_t& Y() { return Height; }
  int32_t& Z() { return Depth; }
  int32_t X() const { return Width; }
  int32_t Y() const { return Height; }
  int32_t Z() const { return Depth; }
  int32_t& Data(int AIndex);
  int32_t Data(int AIndex) const;
  TPoint3D ToPoint3D() const;
  TVector3D ToVector3D() const;  // W = 0
  friend constexpr bool operator==(const TSize3D&, const TSize3D&) = default;
};

// ------------------------------------------------------------------------------------------ scalars

bool IsNearlyZero(float AValue);                    // |AValue| < 1e-7
bool IsNearlyZeroEps(float AValue, float AEpsilon);  // epsilon 0: exactly zero
bool Point3DIsNearlyZero(const TPoint3D& APoint, float AEpsilon);
bool Vector3DIsNearlyZero(const TVector3D& AVector, bool AIncludeW);
int32_t ClampInt(int32_t AValue, int32_t AMin, int32_t AMax);  // AMin > AMax gives AMax
float Point3DLengthSquared(const TPoint3D& APoint);
float Vector3DLengthSquared(const TVector3D& AVector);  // W ignored
// AValue wrapped into [AMin, AMax). An empty range (AMin = AMax) has nothing to wrap into and gives AMin.
float WrapValue(float AValue, float AMin, float AMax);
// Degrees into [-180, 180]; 180 and -180 stay as they are.
float NormalizeAngle180(float AAngle);
// The smallest integer power of ABase not below AValue (100, 2 -> 128). Values below 1 give 1 (the
// zeroth power); a base below 2 has no such power and raises EArgumentOutOfRangeException.
int32_t CeilPowerOf(int32_t AValue, int32_t ABase);

// ---------------------------------------------------------------------------------------- matrices

bool MatrixIsZero(const TMatrix3D& AMatrix);  // every element within 0.0001 of zero
TMatrix Matrix3DToMatrix(const TMatrix3D& AMatrix);
TMatrix3D MatrixToMatrix3D(const TMatrix& AMatrix);
TPoint3D GetMatrixTranslation(const TMatrix3D& AMatrix);
// Lengths of the first three rows taken as four-component vectors.
TPoint3D GetMatrixScale(const TMatrix3D& AMatrix);
TQuaternion3D GetMatrixRotation(const TMatrix3D& AMatrix);
TPoint3D MatrixForwardVector(const TMatrix3D& AMatrix);  // (-m13, -m23, -m33)
void CameraBasisFromViewMatrix(const TMatrix3D& AView, TPoint3D& APosition, TPoint3D& ADirection, TPoint3D& AUp,
                               TPoint3D& ARight);
TQuaternion3D MatrixToQuaternion3D(const TMatrix& AMatrix);
TMatrix Quaternion3DToMatrix(const TQuaternion3D& AQuaternion);

// ---------------------------------------------------------------------------------------- Euler angles
// An order outside the six raises Exception("unknown or spheric rotation is not supported").

TPoint3D RotationMatrixToEuler(const TMatrix& AMatrix, TUnifyInterpolatorOption AOrder);
TMatrix EulerToRotationMatrix(const TPoint3D& AAngles, TUnifyInterpolatorOption AOrder);
TPoint3D Quaternion3DToEuler(const TQuaternion3D& AQuaternion, TUnifyInterpolatorOption AOrder);
TQuaternion3D EulerToQuaternion3D(const TPoint3D& AAngles, TUnifyInterpolatorOption AOrder);
