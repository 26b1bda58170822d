/*
 * Converts quaternions to and from the four-component types, builds them from matrices and blends
 * them for animation keys. QuaternionFromMatrix passes its result through QuaternionNormalize,
 * which relies on QuaternionLength, while QuaternionSlerp goes through the vector conversion to
 * reach the homogeneous points it measures its angle on. No state is kept between calls, so they
 * may come in any order.
 */
#include "lib/utils/Quelmar.Utils.Quaternions.h"

#include <cmath>

namespace {

// Rounds a double result to single in one step, so the sums inside an expression keep double
// precision.
inline float F(double v) { return static_cast<float>(v); }

constexpr float kTraceThreshold = 1e-40f;  // a denormal single: the trace branch for any positive trace
constexpr float kLengthThreshold = 1e-30f;
constexpr double kSlerpThreshold = 0.001;

} // namespace

TQuaternion Vector3DToQuaternion(const TVector3D& AVector) { return {AVector.X, AVector.Y, AVector.Z, AVector.W}; }

TVector3D QuaternionToVector3D(const TQuaternion& AQuaternion)
{
  return {AQuaternion.X, AQuaternion.Y, AQuaternion.Z, AQuaternion.W};
}

TQuaternion3D QuaternionToQuaternion3D(const TQuaternion& AQuaternion)
{
  return {AQuaternion.X, AQuaternion.Y, AQuaternion.Z, AQuaternion.W};
}

TQuaternion QuaternionIdentity() { return {0, 0, 0, 1}; }

float QuaternionLength(const TQuaternion& q)
{
  return F(std::sqrt(double(q.X) * q.X + double(q.Y) * q.Y + double(q.Z) * q.Z + double(q.W) * q.W));
}

TQuaternion QuaternionNormalize(const TQuaternion& q)
{
  const float len = QuaternionLength(q);
  // Written as a negated test so that a NaN length also gives the identity.
  if (!(len > kLengthThreshold))
    return QuaternionIdentity();
  const float inv = 1.0f / len;
  return {q.X * inv, q.Y * inv, q.Z * inv, q.W * inv};
}

TQuaternion QuaternionFromMatrix(const TMatrix3D& m)
{
  const float trace = F(double(m.m11) + m.m22 + m.m33);
  TQuaternion q;
  if (trace > kTraceThreshold) {
    // Here s is 1 / (4W). For the identity matrix the trace is 3, s is 0.5 / 2 = 0.25 and W is
    // 0.25 / 0.25 = 1.
    const float s = F(0.5 / std::sqrt(double(trace) + 1));
    q.X = F((double(m.m32) - m.m23) * s);
    q.Y = F((double(m.m13) - m.m31) * s);
    q.Z = F((double(m.m21) - m.m12) * s);
    q.W = F(0.25 / s);
  } else if (m.m11 > m.m22 && m.m11 > m.m33) {
    // Without a positive trace W may be near 0, so the largest diagonal element picks the divisor:
    // s is 4X here. For the diagonal (1, -1, -1) s is 2 * 2 = 4, giving X = 1 and the rest 0.
    const float s = F(2 * std::sqrt(1.0 + m.m11 - m.m22 - m.m33));
    q.X = F(0.25 * s);
    q.Y = F((double(m.m12) + m.m21) / s);
    q.Z = F((double(m.m13) + m.m31) / s);
    q.W = F((double(m.m32) - m.m23) / s);
  } else if (m.m22 > m.m33) {
    const float s = F(2 * std::sqrt(1.0 + m.m22 - m.m11 - m.m33));
    q.X = F((double(m.m12) + m.m21) / s);
    q.Y = F(0.25 * s);
    q.Z = F((double(m.m23) + m.m32) / s);
    q.W = F((double(m.m13) - m.m31) / s);
  } else {
    const float s = F(2 * std::sqrt(1.0 + m.m33 - m.m11 - m.m22));
    q.X = F((double(m.m13) + m.m31) / s);
    q.Y = F((double(m.m23) + m.m32) / s);
    q.Z = F(0.25 * s);
    q.W = F((double(m.m21) - m.m12) / s);
  }
  return QuaternionNormalize(q);
}

TQuaternion QuaternionSlerp(float AT, const TQuaternion& AFrom, const TQuaternion& ATo)
{
  const TPoint3D a = QuaternionToVector3D(AFrom).ToPoint3D();
  const TPoint3D b = QuaternionToVector3D(ATo).ToPoint3D();
  float c = F(double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z);
  double sign = 1;
  if (c < 0) {
    sign = -1;
    c = -c;
  }
  // The points need not have unit length, so c may exceed 1, outside the domain of acos. A c of 3
  // becomes 1, the angle 0, and the blend linear; NaN ends there too.
  if (!(c < 1))
    c = 1;
  const double angle = std::acos(double(c));
  const float sn = F(std::sin(angle));
  double w0, w1;
  if (sn > kSlerpThreshold) {
    w0 = sign * std::sin((1.0 - AT) * angle) / sn;
    w1 = std::sin(double(AT) * angle) / sn;
  } else {
    w0 = 1.0 - AT;
    w1 = AT;
  }
  // The weights apply to the keys' raw components, W included, not to the divided points.
  return {F(w0 * AFrom.X + w1 * ATo.X), F(w0 * AFrom.Y + w1 * ATo.Y), F(w0 * AFrom.Z + w1 * ATo.Z),
          F(w0 * AFrom.W + w1 * ATo.W)};
}
