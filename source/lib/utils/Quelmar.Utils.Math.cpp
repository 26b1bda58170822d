/*
 * Converts rotations between matrices, quaternions and Euler angles, with the float helpers this
 * needs. Every Euler conversion goes through the 3x3 rotation matrix: a quaternion becomes one
 * before its angles are read, and angles are built into one before a quaternion is made. Angles
 * are wrapped into one turn on the way in and brought within half a turn of zero on the way out,
 * while the rotation order only selects, through a table, which angle goes where. Nothing here
 * keeps state, so calls may come in any order.
 */
#include "lib/utils/Quelmar.Utils.Math.h"

#include <algorithm>
#include <cmath>

#include "platform/Exceptions.h"

namespace {

// Marks the places where a result worked out in double is rounded to single, so that a sum loses
// precision once and not at each term.
inline float F(double v) { return static_cast<float>(v); }

constexpr float kNearlyZero = 1e-7f;
constexpr float kMatrixZero = 0.0001f;
constexpr float kGimbal = 1e-40f;          // a denormal single: only +-1 exactly is the gimbal case
constexpr float kInv360 = 0.0027777778f;   // 1/360 as a single: a multiplication, not a division
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr float kHalfPi = 1.5707964f;
constexpr double kPi = 3.141592653589793;

const char* const kUnsupportedOrder = "unknown or spheric rotation is not supported";

void CheckOrder(TUnifyInterpolatorOption AOrder)
{
  // The order becomes an index into six-row tables, so an ordinal above 5, for instance one read
  // from a damaged file, has to stop here.
  if (static_cast<unsigned>(AOrder) > static_cast<unsigned>(TUnifyInterpolatorOption::EulerXZY))
    throw Exception(kUnsupportedOrder);
}

} // namespace

// ------------------------------------------------------------------------------------------ TSize3D

int32_t& TSize3D::Data(int AIndex)
{
  if (AIndex < 0 || AIndex > 2)
    throw EArgumentOutOfRangeException("TSize3D index out of range");
  return AIndex == 0 ? Width : AIndex == 1 ? Height : Depth;
}

// Shares the range check of the writable overload; the cast does no harm because the element is
// only read and returned by value.
int32_t TSize3D::Data(int AIndex) const { return const_cast<TSize3D*>(this)->Data(AIndex); }

TPoint3D TSize3D::ToPoint3D() const { return {F(Width), F(Height), F(Depth)}; }

TVector3D TSize3D::ToVector3D() const { return {F(Width), F(Height), F(Depth), 0}; }

// ------------------------------------------------------------------------------------------ scalars

bool IsNearlyZero(float AValue) { return std::fabs(AValue) < kNearlyZero; }

bool IsNearlyZeroEps(float AValue, float AEpsilon)
{
  // With an epsilon of 0 the strict comparison below would reject even an exact zero.
  if (AEpsilon == 0)
    return AValue == 0;
  return std::fabs(AValue) < AEpsilon;
}

bool Point3DIsNearlyZero(const TPoint3D& APoint, float AEpsilon)
{
  return IsNearlyZeroEps(APoint.X, AEpsilon) && IsNearlyZeroEps(APoint.Y, AEpsilon) &&
         IsNearlyZeroEps(APoint.Z, AEpsilon);
}

bool Vector3DIsNearlyZero(const TVector3D& AVector, bool AIncludeW)
{
  return IsNearlyZero(AVector.X) && IsNearlyZero(AVector.Y) && IsNearlyZero(AVector.Z) &&
         (!AIncludeW || IsNearlyZero(AVector.W));
}

int32_t ClampInt(int32_t AValue, int32_t AMin, int32_t AMax) { return std::min(std::max(AValue, AMin), AMax); }

// The products are formed in double, so small components are not lost beside large ones before the
// final rounding.
float Point3DLengthSquared(const TPoint3D& p) { return F(double(p.X) * p.X + double(p.Y) * p.Y + double(p.Z) * p.Z); }

float Vector3DLengthSquared(const TVector3D& v) { return F(double(v.X) * v.X + double(v.Y) * v.Y + double(v.Z) * v.Z); }

float WrapValue(float AValue, float AMin, float AMax)
{
  const float range = F(double(AMax) - AMin);
  // An empty range would be a division by zero below.
  if (range == 0)
    return AMin;
  const float d = F(double(AValue) - AMin);
  // Floor, unlike truncation, also lifts values below AMin: -90 in 0 to 360 gives floor(-0.25) =
  // -1, so one range is added and the result is 270.
  return F(d - std::floor(double(d) / range) * range + AMin);
}

float NormalizeAngle180(float AAngle)
{
  // Truncation drops whole turns and keeps the sign, leaving less than one turn, so a single
  // correction is enough: 270 stays 270 here and then becomes -90, while 540 leaves 180, which is
  // kept.
  float r = F(AAngle - std::trunc(double(AAngle) * kInv360) * 360);
  if (r > 180)
    r = F(double(r) - 360);
  else if (r < -180)
    r = F(double(r) + 360);
  return r;
}

int32_t CeilPowerOf(int32_t AValue, int32_t ABase)
{
  if (ABase < 2)
    throw EArgumentOutOfRangeException("CeilPowerOf needs a base of at least 2");
  // Also keeps zero and negative values away from the logarithm.
  if (AValue <= 1)
    return 1;
  // Rounding the quotient to single absorbs the noise of the two logarithms: for 125 and base 5
  // the double quotient can land a hair above 3, which the ceiling would turn into 4. For 100 and
  // base 2 it is about 6.64, so the exponent is 7 and the result 128.
  const float n = F(std::log(double(AValue)) / std::log(double(ABase)));
  return static_cast<int32_t>(std::ceil(std::pow(double(ABase), std::ceil(double(n)))));
}

// ---------------------------------------------------------------------------------------- matrices

bool MatrixIsZero(const TMatrix3D& AMatrix)
{
  // Written as a negated comparison so that a NaN element makes the matrix count as not zero.
  for (int i = 0; i < 16; ++i)
    if (!(std::fabs(AMatrix.Element(i)) <= kMatrixZero))
      return false;
  return true;
}

TMatrix Matrix3DToMatrix(const TMatrix3D& AMatrix) { return AMatrix.ToMatrix(); }

TMatrix3D MatrixToMatrix3D(const TMatrix& m)
{
  // Starting from the identity leaves no translation and a fourth row and column that do not
  // disturb a transform.
  TMatrix3D r = TMatrix3D::Identity();
  r.m11 = m.m11, r.m12 = m.m12, r.m13 = m.m13;
  r.m21 = m.m21, r.m22 = m.m22, r.m23 = m.m23;
  r.m31 = m.m31, r.m32 = m.m32, r.m33 = m.m33;
  return r;
}

TPoint3D GetMatrixTranslation(const TMatrix3D& m) { return {m.m41, m.m42, m.m43}; }

TPoint3D GetMatrixScale(const TMatrix3D& m) { return {m.Row(0).Length(), m.Row(1).Length(), m.Row(2).Length()}; }

TQuaternion3D GetMatrixRotation(const TMatrix3D& AMatrix)
{
  // Multiplying by the inverse scaling from the left divides each row by its own length, which
  // takes the scale out before the quaternion is formed.
  const TMatrix3D r = TMatrix3D::CreateScaling(GetMatrixScale(AMatrix)).Inverse() * AMatrix;
  return TQuaternion3D::Create(r);
}

TPoint3D MatrixForwardVector(const TMatrix3D& m) { return {-m.m13, -m.m23, -m.m33}; }

void CameraBasisFromViewMatrix(const TMatrix3D& AView, TPoint3D& APosition, TPoint3D& ADirection, TPoint3D& AUp,
                               TPoint3D& ARight)
{
  APosition = AView.EyePosition();
  ADirection = MatrixForwardVector(AView);
  AUp = AView.Row(1).ToPoint3D();
  if (Point3DIsNearlyZero(AUp, kNearlyZero))
    AUp = {0, -1, 0};
  // The up vector taken so far is only a starting direction. The right vector is made
  // perpendicular to it and to the view direction, then up is rebuilt from those two; swapping the
  // steps would leave up not perpendicular to the view.
  ARight = AUp.CrossProduct(ADirection).Normalize();
  AUp = ADirection.CrossProduct(ARight).Normalize();
}

TQuaternion3D MatrixToQuaternion3D(const TMatrix& AMatrix) { return TQuaternion3D::Create(MatrixToMatrix3D(AMatrix)); }

TMatrix Quaternion3DToMatrix(const TQuaternion3D& AQuaternion) { return AQuaternion.ToMatrix3D().ToMatrix(); }

// ---------------------------------------------------------------------------------------- Euler angles

TPoint3D RotationMatrixToEuler(const TMatrix& m, TUnifyInterpolatorOption AOrder)
{
  double r[3];
  if (std::fabs(double(m.m13) + 1) < kGimbal) {
    r[0] = 0, r[1] = kHalfPi, r[2] = std::atan2(double(m.m21), double(m.m31));
  } else if (std::fabs(double(m.m13) - 1) < kGimbal) {
    r[0] = 0, r[1] = -kHalfPi, r[2] = std::atan2(-double(m.m21), -double(m.m31));
  } else {
    // Two solutions of the same matrix; the one with the smaller angles wins, the second on a tie.
    const double t1 = -std::asin(double(m.m13)), t2 = kPi - t1;
    // Works out the three angles for one solution t and returns the sum of their squares. The
    // cosines of t1 and t2 have opposite signs, which puts the other two angles half a turn apart.
    // For the identity, t1 gives three zeros and t2 three angles of size pi, so t1 is taken.
    auto candidate = [&m](double t, double out[3]) {
      const double c = std::cos(t);
      out[0] = t;
      out[1] = std::atan2(m.m23 / c, m.m33 / c);
      out[2] = std::atan2(m.m12 / c, m.m11 / c);
      return out[0] * out[0] + out[1] * out[1] + out[2] * out[2];
    };
    double c1[3], c2[3];
    const double l1 = candidate(t1, c1), l2 = candidate(t2, c2);
    std::copy_n(l1 < l2 ? c1 : c2, 3, r);
  }
  float d[3];
  for (int i = 0; i < 3; ++i)
    d[i] = F(r[i] * kRadToDeg);
  // Has to come before the table lookup, which would otherwise read outside its six rows.
  CheckOrder(AOrder);
  // Which raw angle lands in X, Y and Z, per order.
  static constexpr int kPick[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
  // For EulerYXZ the row is {1, 0, 2}: X receives d[1], Y receives d[0] and Z receives d[2].
  const int* pick = kPick[static_cast<int>(AOrder)];
  return {NormalizeAngle180(d[pick[0]]), NormalizeAngle180(d[pick[1]]), NormalizeAngle180(d[pick[2]])};
}

TMatrix EulerToRotationMatrix(const TPoint3D& AAngles, TUnifyInterpolatorOption AOrder)
{
  // Whole turns do not change a rotation, so each angle is first reduced to [0, 360): -90 enters
  // the sine and cosine as 270 degrees.
  const float a[3] = {F(WrapValue(AAngles.X, 0, 360) * kDegToRad), F(WrapValue(AAngles.Y, 0, 360) * kDegToRad),
                      F(WrapValue(AAngles.Z, 0, 360) * kDegToRad)};
  CheckOrder(AOrder);
  // Which of ax, ay, az is yaw, pitch and roll, per order.
  static constexpr int kYawPitchRoll[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
  // For EulerZXY the row is {2, 0, 1}: yaw comes from AAngles.Z, pitch from AAngles.X and roll
  // from AAngles.Y.
  const int* ypr = kYawPitchRoll[static_cast<int>(AOrder)];
  return TMatrix3D::CreateRotationYawPitchRoll(a[ypr[0]], a[ypr[1]], a[ypr[2]]).ToMatrix();
}

TPoint3D Quaternion3DToEuler(const TQuaternion3D& AQuaternion, TUnifyInterpolatorOption AOrder)
{
  // A quaternion and its negation give the same matrix and therefore the same angles.
  return RotationMatrixToEuler(Quaternion3DToMatrix(AQuaternion), AOrder);
}

TQuaternion3D EulerToQuaternion3D(const TPoint3D& AAngles, TUnifyInterpolatorOption AOrder)
{
  return MatrixToQuaternion3D(EulerToRotationMatrix(AAngles, AOrder));
}
