/*
 * Geometry for 2D and 3D points, vectors, matrices, quaternions, boxes and colours, computed in
 * double and rounded to float when a result is stored. Matrices follow the row-vector convention:
 * a point stands left of the matrix, translation sits in the fourth row, and in a product the left
 * operand acts first. Rotation builders, the quaternion conversions and the look-at and projection
 * matrices share that convention, so a sign changed in one breaks its agreement with the others.
 * Degenerate input mostly yields a fixed fallback, such as a zero vector or the identity, while a
 * bad index throws.
 */
#include "platform/Types3D.h"

#include <algorithm>
#include <cmath>

#include "platform/Exceptions.h"

namespace {

// Compared with the determinant while it is still a double. A 4x4 scaling by 1e-10 on three axes
// has determinant 1e-30 and is still inverted; by 1e-14 it has 1e-42 and counts as singular.
constexpr double kSingularDeterminant = 1e-40;  // below this a matrix counts as singular
constexpr float kHomogeneousW = 0.0001f;        // |W| at or below this: the vector is a direction

// The single place where a double result is narrowed, so that intermediate sums and products do
// not lose float precision.
inline float F(double v) { return static_cast<float>(v); }

// The cells of the two matrix types in row order, so that indexed access stays standard C++ while the
// elements keep their names.
constexpr float TMatrix3D::* kCells4[16] = {
    &TMatrix3D::m11, &TMatrix3D::m12, &TMatrix3D::m13, &TMatrix3D::m14, &TMatrix3D::m21, &TMatrix3D::m22,
    &TMatrix3D::m23, &TMatrix3D::m24, &TMatrix3D::m31, &TMatrix3D::m32, &TMatrix3D::m33, &TMatrix3D::m34,
    &TMatrix3D::m41, &TMatrix3D::m42, &TMatrix3D::m43, &TMatrix3D::m44};
constexpr float TMatrix::* kCells3[9] = {&TMatrix::m11, &TMatrix::m12, &TMatrix::m13, &TMatrix::m21, &TMatrix::m22,
                                         &TMatrix::m23, &TMatrix::m31, &TMatrix::m32, &TMatrix::m33};

// Runs before a member-pointer table or component is picked, because reading past those tables
// would be undefined behaviour. Negative indexes are refused too.
void CheckIndex(int index, int count, const char* what)
{
  if (index < 0 || index >= count)
    throw EArgumentOutOfRangeException(std::string(what) + " index out of range");
}

// A 4x4 matrix in double for the determinant and the inverse.
struct D4 {
  double a[4][4];
  explicit D4(const TMatrix3D& m)
  {
    // The flat index splits into row and column: i = 6 gives a[1][2], which is m23.
    for (int i = 0; i < 16; ++i)
      a[i / 4][i % 4] = m.*kCells4[i];
  }
};

// Cofactor expansion of a 4x4 through its 2x2 minors of the upper and lower row pairs.
struct Minors {
  // The s values come from rows 0 and 1, the c values from rows 2 and 3. The digit names the
  // column pair in both: 0 is columns 0 and 1, 1 is 0 and 2, 2 is 0 and 3, 3 is 1 and 2, 4 is 1
  // and 3, 5 is 2 and 3.
  double s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5;
  explicit Minors(const D4& d)
  {
    const auto& a = d.a;
    s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
  }
  // Each upper minor meets the lower minor of the two other columns, hence s0 with c5 and s1 with
  // c4. The signs follow the column permutation; for the identity only s0 * c5 = 1 remains.
  double Determinant() const { return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0; }
};

} // namespace

// ---------------------------------------------------------------------------------------------- 2D

float TPointF::Length() const { return F(std::sqrt(double(X) * X + double(Y) * Y)); }
float TPointF::Distance(const TPointF& o) const { return (*this - o).Length(); }
float TPointF::DotProduct(const TPointF& o) const { return F(double(X) * o.X + double(Y) * o.Y); }
// A zero vector stays zero instead of dividing by zero. Squares of floats neither overflow nor
// underflow in double, so very long and very short vectors keep their direction.
TPointF TPointF::Normalize() const
{
  const double len = std::sqrt(double(X) * X + double(Y) * Y);
  if (len == 0)
    return {};
  return {F(X / len), F(Y / len)};
}

// The sum is taken in double so that two large edges cannot overflow float before the halving.
TPointF TRectF::CenterPoint() const { return {F((double(Left) + Right) / 2), F((double(Top) + Bottom) / 2)}; }
bool TRectF::IsEmpty() const { return Right <= Left || Bottom <= Top; }
// Half-open: the left and top edges belong to the rectangle, the right and bottom ones do not, so
// a point on the shared edge of two adjoining rectangles lies in just one of them.
bool TRectF::Contains(const TPointF& p) const { return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom; }
TRectF TRectF::Normalize() const
{
  return {std::min(Left, Right), std::min(Top, Bottom), std::max(Left, Right), std::max(Top, Bottom)};
}
void TRectF::Offset(float dx, float dy)
{
  Left += dx;
  Right += dx;
  Top += dy;
  Bottom += dy;
}
// Scales this rectangle by one factor to fit the target and centres it there; a smaller one is
// enlarged. ratio receives the divisor: 200x100 into a 100x100 target at the origin gives ratio 2
// and the result (0, 25, 100, 75).
TRectF TRectF::FitInto(const TRectF& target, float& ratio) const
{
  // The larger of the two side ratios wins, since the smaller would let the other side stick out.
  // A target side that is not positive is left out of the choice.
  double r = 0;
  if (target.Width() > 0)
    r = std::max(r, double(Width()) / target.Width());
  if (target.Height() > 0)
    r = std::max(r, double(Height()) / target.Height());
  // Reached when the target has no positive side or this rectangle has no size; a ratio of 1 keeps
  // the divisions below defined and the size unchanged.
  if (!(r > 0))
    r = 1;
  ratio = F(r);
  const double w = Width() / r, h = Height() / r;
  const TPointF c = target.CenterPoint();
  return {F(c.X - w / 2), F(c.Y - h / 2), F(c.X + w / 2), F(c.Y + h / 2)};
}

// ----------------------------------------------------------------------------------------- TPoint3D

float TPoint3D::Length() const { return F(std::sqrt(double(X) * X + double(Y) * Y + double(Z) * Z)); }
float TPoint3D::Distance(const TPoint3D& o) const
{
  const double dx = double(X) - o.X, dy = double(Y) - o.Y, dz = double(Z) - o.Z;
  return F(std::sqrt(dx * dx + dy * dy + dz * dz));
}
float TPoint3D::DotProduct(const TPoint3D& o) const { return F(double(X) * o.X + double(Y) * o.Y + double(Z) * o.Z); }
TPoint3D TPoint3D::CrossProduct(const TPoint3D& o) const
{
  return {F(double(Y) * o.Z - double(Z) * o.Y), F(double(Z) * o.X - double(X) * o.Z),
          F(double(X) * o.Y - double(Y) * o.X)};
}
// As in 2D, the zero vector is returned for zero length; callers that build axes from the result
// must expect that.
TPoint3D TPoint3D::Normalize() const
{
  const double len = std::sqrt(double(X) * X + double(Y) * Y + double(Z) * Z);
  if (len == 0)
    return {};
  return {F(X / len), F(Y / len), F(Z / len)};
}
float& TPoint3D::operator[](int i)
{
  CheckIndex(i, 3, "TPoint3D");
  return i == 0 ? X : i == 1 ? Y : Z;
}
float TPoint3D::operator[](int i) const
{
  CheckIndex(i, 3, "TPoint3D");
  return i == 0 ? X : i == 1 ? Y : Z;
}
TPoint3D operator+(const TPoint3D& a, const TPoint3D& b)
{
  return {F(double(a.X) + b.X), F(double(a.Y) + b.Y), F(double(a.Z) + b.Z)};
}
TPoint3D operator-(const TPoint3D& a, const TPoint3D& b)
{
  return {F(double(a.X) - b.X), F(double(a.Y) - b.Y), F(double(a.Z) - b.Z)};
}
TPoint3D operator*(const TPoint3D& a, float f) { return {F(double(a.X) * f), F(double(a.Y) * f), F(double(a.Z) * f)}; }
TPoint3D operator/(const TPoint3D& a, float f) { return {F(double(a.X) / f), F(double(a.Y) / f), F(double(a.Z) / f)}; }
// Treats the point as having W = 1, so the translation row is added. The fourth column is ignored
// and nothing is divided by W; a perspective matrix needs the TVector3D operator followed by
// ToPoint3D.
TPoint3D operator*(const TPoint3D& p, const TMatrix3D& m)
{
  const double x = p.X, y = p.Y, z = p.Z;
  return {F(x * m.m11 + y * m.m21 + z * m.m31 + m.m41), F(x * m.m12 + y * m.m22 + z * m.m32 + m.m42),
          F(x * m.m13 + y * m.m23 + z * m.m33 + m.m43)};
}

// ---------------------------------------------------------------------------------------- TVector3D

float TVector3D::Length() const
{
  return F(std::sqrt(double(X) * X + double(Y) * Y + double(Z) * Z + double(W) * W));
}
// W counts towards the length here, unlike in DotProduct, so a vector with W = 1 does not end up
// with a unit XYZ part.
TVector3D TVector3D::Normalize() const
{
  const double len = std::sqrt(double(X) * X + double(Y) * Y + double(Z) * Z + double(W) * W);
  if (len == 0)
    return {0, 0, 0, 0};
  return {F(X / len), F(Y / len), F(Z / len), F(W / len)};
}
// Only X, Y and Z take part; W is left out, so the dot product of a vector with itself is not the
// square of Length() unless W is 0.
float TVector3D::DotProduct(const TVector3D& o) const
{
  return F(double(X) * o.X + double(Y) * o.Y + double(Z) * o.Z);
}
// The product is defined for three components, so W is dropped from both operands and set to 1 in
// the result.
TVector3D TVector3D::CrossProduct(const TVector3D& o) const
{
  return TVector3D(Truncate().CrossProduct(o.Truncate()), 1.0f);
}
// Performs the perspective divide: (2, 4, 6, 2) becomes (1, 2, 3). With W near zero the components
// are returned undivided, which avoids huge or infinite coordinates.
TPoint3D TVector3D::ToPoint3D() const
{
  if (std::fabs(W) <= kHomogeneousW)
    return {X, Y, Z};
  return {F(double(X) / W), F(double(Y) / W), F(double(Z) / W)};
}
float& TVector3D::operator[](int i)
{
  CheckIndex(i, 4, "TVector3D");
  return i == 0 ? X : i == 1 ? Y : i == 2 ? Z : W;
}
float TVector3D::operator[](int i) const
{
  CheckIndex(i, 4, "TVector3D");
  return i == 0 ? X : i == 1 ? Y : i == 2 ? Z : W;
}
TVector3D operator+(const TVector3D& a, const TVector3D& b)
{
  return {F(double(a.X) + b.X), F(double(a.Y) + b.Y), F(double(a.Z) + b.Z), F(double(a.W) + b.W)};
}
TVector3D operator-(const TVector3D& a, const TVector3D& b)
{
  return {F(double(a.X) - b.X), F(double(a.Y) - b.Y), F(double(a.Z) - b.Z), F(double(a.W) - b.W)};
}
TVector3D operator*(const TVector3D& a, float f)
{
  return {F(double(a.X) * f), F(double(a.Y) * f), F(double(a.Z) * f), F(double(a.W) * f)};
}
// The full four-component product: W scales the translation row, so a direction with W = 0 is
// rotated but not moved.
TVector3D operator*(const TVector3D& v, const TMatrix3D& m)
{
  const double x = v.X, y = v.Y, z = v.Z, w = v.W;
  return {F(x * m.m11 + y * m.m21 + z * m.m31 + w * m.m41), F(x * m.m12 + y * m.m22 + z * m.m32 + w * m.m42),
          F(x * m.m13 + y * m.m23 + z * m.m33 + w * m.m43), F(x * m.m14 + y * m.m24 + z * m.m34 + w * m.m44)};
}

// ------------------------------------------------------------------------------------------ TMatrix

TMatrix TMatrix::Identity() { return Create(1, 0, 0, 0, 1, 0, 0, 0, 1); }
TMatrix TMatrix::Create(float a11, float a12, float a13, float a21, float a22, float a23, float a31, float a32,
                        float a33)
{
  TMatrix m;
  m.m11 = a11, m.m12 = a12, m.m13 = a13;
  m.m21 = a21, m.m22 = a22, m.m23 = a23;
  m.m31 = a31, m.m32 = a32, m.m33 = a33;
  return m;
}
// The third column travels in the W member of TVector, here and in SetRow.
TVector TMatrix::Row(int index) const
{
  CheckIndex(index, 3, "TMatrix row");
  return {(*this)(index, 0), (*this)(index, 1), (*this)(index, 2)};
}
void TMatrix::SetRow(int index, const TVector& row)
{
  CheckIndex(index, 3, "TMatrix row");
  (*this)(index, 0) = row.X;
  (*this)(index, 1) = row.Y;
  (*this)(index, 2) = row.W;
}
// Row and column are checked separately, because a bad column can still give a valid flat index:
// (0, 4) would otherwise reach m22.
float& TMatrix::operator()(int row, int col)
{
  CheckIndex(row, 3, "TMatrix row");
  CheckIndex(col, 3, "TMatrix column");
  return this->*kCells3[row * 3 + col];
}
float TMatrix::operator()(int row, int col) const
{
  CheckIndex(row, 3, "TMatrix row");
  CheckIndex(col, 3, "TMatrix column");
  return this->*kCells3[row * 3 + col];
}
float TMatrix::Determinant() const
{
  return F(double(m11) * (double(m22) * m33 - double(m23) * m32) - double(m12) * (double(m21) * m33 - double(m23) * m31) +
           double(m13) * (double(m21) * m32 - double(m22) * m31));
}
TMatrix TMatrix::Transpose() const { return Create(m11, m21, m31, m12, m22, m32, m13, m23, m33); }
// Divides the transposed cofactors by the determinant. A singular matrix yields the identity, so
// the result alone does not tell the caller that no inverse exists.
TMatrix TMatrix::Inverse() const
{
  // Recomputed in double instead of calling Determinant(), whose result is already rounded to
  // float.
  const double det = double(m11) * (double(m22) * m33 - double(m23) * m32) -
                     double(m12) * (double(m21) * m33 - double(m23) * m31) +
                     double(m13) * (double(m21) * m32 - double(m22) * m31);
  if (std::fabs(det) < kSingularDeterminant)
    return Identity();
  const double k = 1.0 / det;
  return Create(F((double(m22) * m33 - double(m23) * m32) * k), F((double(m13) * m32 - double(m12) * m33) * k),
                F((double(m12) * m23 - double(m13) * m22) * k), F((double(m23) * m31 - double(m21) * m33) * k),
                F((double(m11) * m33 - double(m13) * m31) * k), F((double(m13) * m21 - double(m11) * m23) * k),
                F((double(m21) * m32 - double(m22) * m31) * k), F((double(m12) * m31 - double(m11) * m32) * k),
                F((double(m11) * m22 - double(m12) * m21) * k));
}
// Applying the result to a row vector equals applying a first and then b. The product is built in
// a separate matrix, so an operand may also be the target of the assignment.
TMatrix operator*(const TMatrix& a, const TMatrix& b)
{
  TMatrix r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k)
        s += double(a.*kCells3[i * 3 + k]) * (b.*kCells3[k * 3 + j]);
      r.*kCells3[i * 3 + j] = F(s);
    }
  return r;
}

// ---------------------------------------------------------------------------------------- TMatrix3D

TMatrix3D TMatrix3D::Identity()
{
  // Only the diagonal is set; this and the other builders that start from a plain TMatrix3D rely
  // on its cells starting at zero.
  TMatrix3D m;
  m.m11 = m.m22 = m.m33 = m.m44 = 1;
  return m;
}
// The values are in row order, so the translation is at indexes 12 to 14. Data laid out by columns
// has to be transposed.
TMatrix3D TMatrix3D::Create(std::span<const float, 16> values)
{
  TMatrix3D m;
  for (int i = 0; i < 16; ++i)
    m.*kCells4[i] = values[i];
  return m;
}
TMatrix3D TMatrix3D::Create(float a11, float a12, float a13, float a14, float a21, float a22, float a23, float a24,
                            float a31, float a32, float a33, float a34, float a41, float a42, float a43, float a44)
{
  const float v[16] = {a11, a12, a13, a14, a21, a22, a23, a24, a31, a32, a33, a34, a41, a42, a43, a44};
  return Create(std::span<const float, 16>(v));
}
TMatrix3D TMatrix3D::Create(const TVector3D& r0, const TVector3D& r1, const TVector3D& r2, const TVector3D& r3)
{
  TMatrix3D m;
  m.SetRow(0, r0);
  m.SetRow(1, r1);
  m.SetRow(2, r2);
  m.SetRow(3, r3);
  return m;
}
TMatrix3D TMatrix3D::CreateTranslation(const TPoint3D& t)
{
  TMatrix3D m = Identity();
  m.m41 = t.X;
  m.m42 = t.Y;
  m.m43 = t.Z;
  return m;
}
TMatrix3D TMatrix3D::CreateScaling(const TPoint3D& s)
{
  TMatrix3D m;
  m.m11 = s.X;
  m.m22 = s.Y;
  m.m33 = s.Z;
  m.m44 = 1;
  return m;
}
// Rotation by an angle in radians about an axis through the origin. The axis may have any length
// except zero, as it is normalized first.
TMatrix3D TMatrix3D::CreateRotation(const TPoint3D& axis, float angle)
{
  const TPoint3D n = axis.Normalize();
  const double x = n.X, y = n.Y, z = n.Z;
  const double s = std::sin(double(angle)), c = std::cos(double(angle)), t = 1 - c;
  TMatrix3D m = Identity();
  // The s terms carry the signs for row vectors; with the axis (0, 0, 1) the cells reduce to those
  // of CreateRotationZ.
  m.m11 = F(t * x * x + c), m.m12 = F(t * x * y + s * z), m.m13 = F(t * x * z - s * y);
  m.m21 = F(t * x * y - s * z), m.m22 = F(t * y * y + c), m.m23 = F(t * y * z + s * x);
  m.m31 = F(t * x * z + s * y), m.m32 = F(t * y * z - s * x), m.m33 = F(t * z * z + c);
  return m;
}
// A positive angle turns Y towards Z: at 90 degrees (0, 1, 0) becomes row two, (0, 0, 1).
TMatrix3D TMatrix3D::CreateRotationX(float angle)
{
  const float s = F(std::sin(double(angle))), c = F(std::cos(double(angle)));
  TMatrix3D m = Identity();
  m.m22 = c, m.m23 = s, m.m32 = -s, m.m33 = c;
  return m;
}
// A positive angle turns Z towards X, which puts the minus sign in m13 and not in m31 as the
// pattern of the X and Z rotations might suggest.
TMatrix3D TMatrix3D::CreateRotationY(float angle)
{
  const float s = F(std::sin(double(angle))), c = F(std::cos(double(angle)));
  TMatrix3D m = Identity();
  m.m11 = c, m.m13 = -s, m.m31 = s, m.m33 = c;
  return m;
}
// A positive angle turns X towards Y: at 90 degrees (1, 0, 0) becomes (0, 1, 0).
TMatrix3D TMatrix3D::CreateRotationZ(float angle)
{
  const float s = F(std::sin(double(angle))), c = F(std::cos(double(angle)));
  TMatrix3D m = Identity();
  m.m11 = c, m.m12 = s, m.m21 = -s, m.m22 = c;
  return m;
}
// Equals CreateRotationY(roll) * CreateRotationX(pitch) * CreateRotationZ(-yaw), multiplied out:
// roll acts first and yaw last. Yaw turns about Z in the negative sense, roll is about Y.
TMatrix3D TMatrix3D::CreateRotationYawPitchRoll(float yaw, float pitch, float roll)
{
  const double sy = std::sin(double(yaw)), cy = std::cos(double(yaw));
  const double sp = std::sin(double(pitch)), cp = std::cos(double(pitch));
  const double sr = std::sin(double(roll)), cr = std::cos(double(roll));
  TMatrix3D m = Identity();
  m.m11 = F(cr * cy + sp * sr * sy), m.m12 = F(cy * sp * sr - cr * sy), m.m13 = F(-cp * sr);
  m.m21 = F(cp * sy), m.m22 = F(cp * cy), m.m23 = F(sp);
  m.m31 = F(cy * sr - cr * sp * sy), m.m32 = F(-cr * cy * sp - sr * sy), m.m33 = F(cp * cr);
  return m;
}
TMatrix3D TMatrix3D::CreateLookAtRH(const TPoint3D& eye, const TPoint3D& target, const TPoint3D& up)
{
  return CreateLookAtDirRH(eye, target - eye, up);
}
// Builds a view matrix from world to camera space. dir may have any length, but must not be zero
// or parallel to up: the cross product would then vanish and leave zero axes.
TMatrix3D TMatrix3D::CreateLookAtDirRH(const TPoint3D& eye, const TPoint3D& dir, const TPoint3D& up)
{
  // The camera looks down its negative Z axis.
  const TPoint3D zAxis = (-dir).Normalize();
  const TPoint3D xAxis = up.CrossProduct(zAxis).Normalize();
  // Needs no normalizing, as both factors have unit length and are perpendicular.
  const TPoint3D yAxis = zAxis.CrossProduct(xAxis);
  TMatrix3D m = Identity();
  // The axes go into the columns, which is the inverse of the camera's own rotation.
  m.m11 = xAxis.X, m.m12 = yAxis.X, m.m13 = zAxis.X;
  m.m21 = xAxis.Y, m.m22 = yAxis.Y, m.m23 = zAxis.Y;
  m.m31 = xAxis.Z, m.m32 = yAxis.Z, m.m33 = zAxis.Z;
  // Moves the eye to the origin, measured along the camera axes. For the eye (0, 0, 5) looking at
  // the origin with Y up, m43 is -5, so the origin lands five units ahead on negative Z.
  m.m41 = -xAxis.DotProduct(eye);
  m.m42 = -yAxis.DotProduct(eye);
  m.m43 = -zAxis.DotProduct(eye);
  return m;
}
// fovY is the full vertical angle in radians. aspect, zNear and the difference between zNear and
// zFar must not be zero. Depth maps to -1 at the near plane and 1 at the far plane.
TMatrix3D TMatrix3D::CreatePerspectiveFovRH(float fovY, float aspect, float zNear, float zFar)
{
  const double yScale = 1.0 / std::tan(double(fovY) / 2);
  const double n = zNear, f = zFar;
  TMatrix3D m;
  m.m11 = F(yScale / aspect);
  m.m22 = F(yScale);
  m.m33 = F((f + n) / (n - f));
  // Puts -z into W, so the later divide shrinks distant points; m44 stays zero for this. With near
  // 1 and far 3, m33 is -2 and m43 is -3: z = -3 gives 6 - 3 = 3 over W = 3, that is 1.
  m.m34 = -1;
  m.m43 = F(2 * f * n / (n - f));
  return m;
}
float& TMatrix3D::operator()(int row, int col)
{
  CheckIndex(row, 4, "TMatrix3D row");
  CheckIndex(col, 4, "TMatrix3D column");
  return this->*kCells4[row * 4 + col];
}
float TMatrix3D::operator()(int row, int col) const
{
  CheckIndex(row, 4, "TMatrix3D row");
  CheckIndex(col, 4, "TMatrix3D column");
  return this->*kCells4[row * 4 + col];
}
float& TMatrix3D::Element(int index)
{
  CheckIndex(index, 16, "TMatrix3D element");
  return this->*kCells4[index];
}
float TMatrix3D::Element(int index) const
{
  CheckIndex(index, 16, "TMatrix3D element");
  return this->*kCells4[index];
}
TVector3D TMatrix3D::Row(int index) const
{
  CheckIndex(index, 4, "TMatrix3D row");
  return {this->*kCells4[index * 4], this->*kCells4[index * 4 + 1], this->*kCells4[index * 4 + 2],
          this->*kCells4[index * 4 + 3]};
}
void TMatrix3D::SetRow(int index, const TVector3D& row)
{
  CheckIndex(index, 4, "TMatrix3D row");
  this->*kCells4[index * 4] = row.X;
  this->*kCells4[index * 4 + 1] = row.Y;
  this->*kCells4[index * 4 + 2] = row.Z;
  this->*kCells4[index * 4 + 3] = row.W;
}
float TMatrix3D::Determinant() const { return F(Minors(D4(*this)).Determinant()); }
TMatrix3D TMatrix3D::Transpose() const
{
  return Create(m11, m21, m31, m41, m12, m22, m32, m42, m13, m23, m33, m43, m14, m24, m34, m44);
}
// Follows the same rule as the 3x3 inverse: the identity comes back for a singular matrix.
TMatrix3D TMatrix3D::Inverse() const
{
  const D4 d(*this);
  const Minors s(d);
  const double det = s.Determinant();
  if (std::fabs(det) < kSingularDeterminant)
    return Identity();
  const double k = 1.0 / det;
  // The list below is already transposed: its second cell uses row 0 of a, not row 1. Translation
  // by 5 along X shows the path: c1 becomes -5, and the thirteenth cell, m41 of the result, is
  // a[1][1] * c1 = -5.
  const auto& a = d.a;
  // The adjugate (transposed cofactors) from the 2x2 minors, scaled by 1/det.
  const double r[16] = {
      (a[1][1] * s.c5 - a[1][2] * s.c4 + a[1][3] * s.c3) * k,
      (-a[0][1] * s.c5 + a[0][2] * s.c4 - a[0][3] * s.c3) * k,
      (a[3][1] * s.s5 - a[3][2] * s.s4 + a[3][3] * s.s3) * k,
      (-a[2][1] * s.s5 + a[2][2] * s.s4 - a[2][3] * s.s3) * k,
      (-a[1][0] * s.c5 + a[1][2] * s.c2 - a[1][3] * s.c1) * k,
      (a[0][0] * s.c5 - a[0][2] * s.c2 + a[0][3] * s.c1) * k,
      (-a[3][0] * s.s5 + a[3][2] * s.s2 - a[3][3] * s.s1) * k,
      (a[2][0] * s.s5 - a[2][2] * s.s2 + a[2][3] * s.s1) * k,
      (a[1][0] * s.c4 - a[1][1] * s.c2 + a[1][3] * s.c0) * k,
      (-a[0][0] * s.c4 + a[0][1] * s.c2 - a[0][3] * s.c0) * k,
      (a[3][0] * s.s4 - a[3][1] * s.s2 + a[3][3] * s.s0) * k,
      (-a[2][0] * s.s4 + a[2][1] * s.s2 - a[2][3] * s.s0) * k,
      (-a[1][0] * s.c3 + a[1][1] * s.c1 - a[1][2] * s.c0) * k,
      (a[0][0] * s.c3 - a[0][1] * s.c1 + a[0][2] * s.c0) * k,
      (-a[3][0] * s.s3 + a[3][1] * s.s1 - a[3][2] * s.s0) * k,
      (a[2][0] * s.s3 - a[2][1] * s.s1 + a[2][2] * s.s0) * k,
  };
  TMatrix3D m;
  for (int i = 0; i < 16; ++i)
    m.*kCells4[i] = F(r[i]);
  return m;
}
// Recovers the eye from a view matrix by multiplying the negated translation with the transposed
// rotation. That replaces an inverse only while the upper 3x3 part is a pure rotation; with
// scaling in it the position comes out wrong.
TPoint3D TMatrix3D::EyePosition() const
{
  return {F(-(double(m11) * m41 + double(m12) * m42 + double(m13) * m43)),
          F(-(double(m21) * m41 + double(m22) * m42 + double(m23) * m43)),
          F(-(double(m31) * m41 + double(m32) * m42 + double(m33) * m43))};
}
TMatrix TMatrix3D::ToMatrix() const { return TMatrix::Create(m11, m12, m13, m21, m22, m23, m31, m32, m33); }
bool TMatrix3D::IsIdentity() const { return *this == Identity(); }
TMatrix3D operator*(const TMatrix3D& a, const TMatrix3D& b)
{
  TMatrix3D r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k)
        s += double(a.*kCells4[i * 4 + k]) * (b.*kCells4[k * 4 + j]);
      r.*kCells4[i * 4 + j] = F(s);
    }
  return r;
}

// ------------------------------------------------------------------------------------ TQuaternion3D

TQuaternion3D TQuaternion3D::Create(const TPoint3D& axis, float angle)
{
  // The axis is brought to unit length and the angle halved, so 90 degrees about Z gives about (0,
  // 0, 0.7071, 0.7071).
  const TPoint3D n = axis.Normalize();
  const double h = double(angle) / 2, s = std::sin(h);
  return {F(n.X * s), F(n.Y * s), F(n.Z * s), F(std::cos(h))};
}
TQuaternion3D TQuaternion3D::Create(float yaw, float pitch, float roll)
{
  // Goes through the matrix so that the order and signs of the three angles are defined in one
  // place.
  return Create(TMatrix3D::CreateRotationYawPitchRoll(yaw, pitch, roll));
}
// Reads the upper 3x3 part only and expects a rotation without scaling. Translation is ignored,
// and the result has unit length.
TQuaternion3D TQuaternion3D::Create(const TMatrix3D& m)
{
  // The branch with the largest diagonal term keeps the square root away from zero. In the row-vector
  // convention m23 - m32 = 4xw, m31 - m13 = 4yw and m12 - m21 = 4zw.
  const double m11 = m.m11, m12 = m.m12, m13 = m.m13, m21 = m.m21, m22 = m.m22, m23 = m.m23, m31 = m.m31,
               m32 = m.m32, m33 = m.m33;
  const double trace = m11 + m22 + m33;
  double x, y, z, w;
  if (trace > 0) {
    // For a rotation trace + 1 is 4ww, so s is 1 / (4w) and w comes back as 0.25 / s. The identity
    // has trace 3, s = 0.25 and w = 1.
    const double s = 0.5 / std::sqrt(trace + 1);
    x = (m23 - m32) * s;
    y = (m31 - m13) * s;
    z = (m12 - m21) * s;
    w = 0.25 / s;
  } else if (m11 > m22 && m11 > m33) {
    // Here s is 4x, taken from the diagonal. A half turn about X has the diagonal 1, -1, -1, so s
    // = 4 and x = 1, while w is 0 and could not have served as divisor.
    const double s = 2 * std::sqrt(1 + m11 - m22 - m33);
    x = 0.25 * s;
    y = (m12 + m21) / s;
    z = (m13 + m31) / s;
    w = (m23 - m32) / s;
  } else if (m22 > m33) {
    // A tie between m11 and m22 arrives here too. The half turn about the diagonal of X and Y has
    // m11 = m22 = 0 and m33 = -1; y and x both come out as about 0.7071.
    const double s = 2 * std::sqrt(1 + m22 - m11 - m33);
    x = (m12 + m21) / s;
    y = 0.25 * s;
    z = (m23 + m32) / s;
    w = (m31 - m13) / s;
  } else {
    const double s = 2 * std::sqrt(1 + m33 - m11 - m22);
    x = (m13 + m31) / s;
    y = (m23 + m32) / s;
    z = 0.25 * s;
    w = (m12 - m21) / s;
  }
  const double len = std::sqrt(x * x + y * y + z * z + w * w);
  // Written as a negation so that a NaN length, which fails any comparison, also ends in the
  // identity.
  if (!(len > 1e-30))
    return Identity();
  return {F(x / len), F(y / len), F(z / len), F(w / len)};
}
float TQuaternion3D::Length() const
{
  return F(std::sqrt(double(X) * X + double(Y) * Y + double(Z) * Z + double(W) * W));
}
// A quaternion without usable length becomes the identity, meaning no rotation, whereas the vector
// types return zero.
TQuaternion3D TQuaternion3D::Normalize() const
{
  const double len = std::sqrt(double(X) * X + double(Y) * Y + double(Z) * Z + double(W) * W);
  if (!(len > 1e-30))
    return Identity();
  return {F(X / len), F(Y / len), F(Z / len), F(W / len)};
}
TMatrix3D TQuaternion3D::ToMatrix3D() const
{
  // The formulas below hold for unit length only; normalizing first keeps scaling out of the
  // matrix even after a chain of products has drifted.
  const TQuaternion3D q = Normalize();
  const double x = q.X, y = q.Y, z = q.Z, w = q.W;
  TMatrix3D m = TMatrix3D::Identity();
  m.m11 = F(1 - 2 * (y * y + z * z)), m.m12 = F(2 * (x * y + z * w)), m.m13 = F(2 * (x * z - y * w));
  m.m21 = F(2 * (x * y - z * w)), m.m22 = F(1 - 2 * (x * x + z * z)), m.m23 = F(2 * (y * z + x * w));
  m.m31 = F(2 * (x * z + y * w)), m.m32 = F(2 * (y * z - x * w)), m.m33 = F(1 - 2 * (x * x + y * y));
  return m;
}
TQuaternion3D operator*(const TQuaternion3D& a, const TQuaternion3D& b)
{
  // Hamilton product b (x) a: with row vectors the left operand acts first.
  const double ax = a.X, ay = a.Y, az = a.Z, aw = a.W, bx = b.X, by = b.Y, bz = b.Z, bw = b.W;
  // The result stands for a followed by b, in step with the matrix product a * b. It is not
  // normalized, so its length is the product of both lengths.
  return {F(bw * ax + bx * aw + by * az - bz * ay), F(bw * ay - bx * az + by * aw + bz * ax),
          F(bw * az + bx * ay - by * ax + bz * aw), F(bw * aw - bx * ax - by * ay - bz * az)};
}

// ------------------------------------------------------------------------------------- TBoundingBox

TBoundingBox TBoundingBox::Create(std::span<const TPoint3D> points)
{
  if (points.empty())
    return {};
  // Starts from the first point, not from a zero box, which would pull the origin in: points at 5
  // and 7 must give 5 to 7, not 0 to 7.
  TBoundingBox b(points[0].X, points[0].Y, points[0].Z, points[0].X, points[0].Y, points[0].Z);
  for (const TPoint3D& p : points.subspan(1)) {
    b.Left = std::min(b.Left, p.X), b.Top = std::min(b.Top, p.Y), b.Near = std::min(b.Near, p.Z);
    b.Right = std::max(b.Right, p.X), b.Bottom = std::max(b.Bottom, p.Y), b.Far = std::max(b.Far, p.Z);
  }
  return b;
}
TPoint3D TBoundingBox::CenterPoint() const
{
  return {F((double(Left) + Right) / 2), F((double(Top) + Bottom) / 2), F((double(Near) + Far) / 2)};
}
// One axis no longer than epsilon is enough, so a flat box is empty even if its other sides are
// large. Reversed edges give a negative size and count as empty as well.
bool TBoundingBox::IsEmpty(float epsilon) const
{
  return double(Right) - Left <= epsilon || double(Bottom) - Top <= epsilon || double(Far) - Near <= epsilon;
}
TBoundingBox TBoundingBox::Normalize() const
{
  return {std::min(Left, Right), std::min(Top, Bottom), std::min(Near, Far),
          std::max(Left, Right), std::max(Top, Bottom), std::max(Near, Far)};
}
// Expects edges in order, see Normalize. An empty box gets no special treatment: its coordinates
// widen the result like those of any other.
TBoundingBox TBoundingBox::Union(const TBoundingBox& o) const
{
  return {std::min(Left, o.Left),   std::min(Top, o.Top),       std::min(Near, o.Near),
          std::max(Right, o.Right), std::max(Bottom, o.Bottom), std::max(Far, o.Far)};
}
// The edges are inclusive, so boxes that only touch do intersect.
bool TBoundingBox::IntersectsWith(const TBoundingBox& o) const
{
  return Left <= o.Right && o.Left <= Right && Top <= o.Bottom && o.Top <= Bottom && Near <= o.Far && o.Near <= Far;
}
// Boxes that touch give a flat box: 0 to 2 and 2 to 4 share 2 to 2. Boxes that are apart give a
// default one, because the min and max below would produce reversed edges.
TBoundingBox TBoundingBox::Intersect(const TBoundingBox& o) const
{
  if (!IntersectsWith(o))
    return {};
  return {std::max(Left, o.Left),   std::max(Top, o.Top),       std::max(Near, o.Near),
          std::min(Right, o.Right), std::min(Bottom, o.Bottom), std::min(Far, o.Far)};
}
// The far edges are included here, in contrast to TRectF::Contains.
bool TBoundingBox::Contains(const TPoint3D& p) const
{
  return p.X >= Left && p.X <= Right && p.Y >= Top && p.Y <= Bottom && p.Z >= Near && p.Z <= Far;
}
TBoundingBox TBoundingBox::Offset(const TPoint3D& d) const
{
  return {F(double(Left) + d.X),  F(double(Top) + d.Y),    F(double(Near) + d.Z),
          F(double(Right) + d.X), F(double(Bottom) + d.Y), F(double(Far) + d.Z)};
}
// The 3D form of TRectF::FitInto, with depth as a third candidate. A 4x2x1 box in a 2x2x2 target
// has the ratios 2, 1 and 0.5, so it is divided by 2 and becomes 2x1x0.5.
TBoundingBox TBoundingBox::FitInto(const TBoundingBox& target, float& ratio) const
{
  double r = 0;
  if (target.Width() > 0)
    r = std::max(r, double(Width()) / target.Width());
  if (target.Height() > 0)
    r = std::max(r, double(Height()) / target.Height());
  if (target.Depth() > 0)
    r = std::max(r, double(Depth()) / target.Depth());
  if (!(r > 0))
    r = 1;
  ratio = F(r);
  const double w = Width() / r, h = Height() / r, d = Depth() / r;
  const TPoint3D c = target.CenterPoint();
  return {F(c.X - w / 2), F(c.Y - h / 2), F(c.Z - d / 2), F(c.X + w / 2), F(c.Y + h / 2), F(c.Z + d / 2)};
}

// ------------------------------------------------------------------------------------------ colours

TAlphaColorF TAlphaColorF::Create(TAlphaColor c)
{
  const TAlphaColorRec r(c);
  return {F(r.R / 255.0), F(r.G / 255.0), F(r.B / 255.0), F(r.A / 255.0)};
}
TAlphaColor TAlphaColorF::ToAlphaColor() const
{
  auto byte = [](float v) -> TAlphaColor {
    const double c = std::clamp(double(v), 0.0, 1.0);  // NaN compares false and clamps to 0 below
    // The NaN test must precede the cast, since converting NaN to an integer is undefined.
    // Rounding to nearest, where plain truncation could lose a step, lets a colour made by Create
    // return to the same bytes.
    return v != v ? 0 : static_cast<TAlphaColor>(std::nearbyint(c * 255));
  };
  // Alpha takes the top byte, then red, green and blue: opaque red packs to FFFF0000 in
  // hexadecimal. The clamp keeps each part within eight bits, so none spills into its neighbour.
  return (byte(A) << 24) | (byte(R) << 16) | (byte(G) << 8) | byte(B);
}
