#pragma once
// A small quaternion of its own (X, Y, Z, then the real part W) with construction from a rotation
// matrix, normalisation and the slerp blend shared by the rotation, vector and transformation keys of
// animations. Same layout as TVector3D and TQuaternion3D: conversions are plain copies.
#include "platform/Types3D.h"

struct TQuaternion {
  float X = 0, Y = 0, Z = 0, W = 0;
  friend constexpr bool operator==(const TQuaternion&, const TQuaternion&) = default;
};

TQuaternion Vector3DToQuaternion(const TVector3D& AVector);
TVector3D QuaternionToVector3D(const TQuaternion& AQuaternion);
TQuaternion3D QuaternionToQuaternion3D(const TQuaternion& AQuaternion);
TQuaternion QuaternionIdentity();  // (0, 0, 0, 1)
float QuaternionLength(const TQuaternion& AQuaternion);
// Multiplied by 1/length when the length exceeds 1e-30, otherwise the identity.
TQuaternion QuaternionNormalize(const TQuaternion& AQuaternion);
// Unit quaternion of the upper-left 3x3, by the trace or the largest diagonal element. The
// off-diagonal differences are taken as (m32 - m23, m13 - m31, m21 - m12), so for a row-vector
// rotation matrix this is the conjugate of TQuaternion3D::Create; the key interpolators transpose the
// rotation matrix they build from the blend to match.
TQuaternion QuaternionFromMatrix(const TMatrix3D& AMatrix);
// Blend of two keys. The "angle" between them comes from the dot product of their homogeneous points
// (X, Y, Z divided by W unless |W| <= 0.0001), because vector and position keys share this routine
// with rotations; when the sine of that angle is not above 0.001 the blend is linear (and the sign
// flip is not applied). The result is not normalised.
TQuaternion QuaternionSlerp(float AT, const TQuaternion& AFrom, const TQuaternion& ATo);
