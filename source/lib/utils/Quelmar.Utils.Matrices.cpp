/*
 * Builds, inverts and combines 3x3 matrices held as three row vectors. The product of a row vector
 * and a matrix is the base operation: the matrix product applies it to each row of its right
 * operand, and the sum, difference and scaling work row by row. Conversions to the platform's
 * matrices copy the rows unchanged, so the row-vector convention carries over.
 */
#include "lib/utils/Quelmar.Utils.Matrices.h"

#include <cmath>

#include "lib/utils/Quelmar.Utils.Vectors.h"
#include "platform/Exceptions.h"

namespace {
inline float F(double v) { return static_cast<float>(v); }
} // namespace

TMat3 TMat3::Create(int) { return TMat3(); }

TMat3 TMat3::Create(float a, float b, float c, float d, float e, float f, float g, float h, float i)
{
  TMat3 m;
  m._Set(a, b, c, d, e, f, g, h, i);
  return m;
}

TMat3 TMat3::Create(const TPoint3D& _x, const TPoint3D& _y, const TPoint3D& _z)
{
  TMat3 m;
  m.SetRows(_x, _y, _z);
  return m;
}

TMat3 TMat3::Create(const TMatrix& AMatrix)
{
  return Create(VectorToPoint3D(AMatrix.Row(0)), VectorToPoint3D(AMatrix.Row(1)), VectorToPoint3D(AMatrix.Row(2)));
}

void TMat3::_Set(float a, float b, float c, float d, float e, float f, float g, float h, float i)
{
  ex = {a, b, c};
  ey = {d, e, f};
  ez = {g, h, i};
}

void TMat3::_Set(const TPoint3D& axis, float angle)
{
  // The axis-angle formula laid out for row vectors. With axis (0, 0, 1) and a quarter turn, s =
  // 1, c = 0 and t = 1, so ex = (0, 1, 0) and ey = (-1, 0, 0): the X axis turns to Y. The axis
  // must have length 1, or the rows are no longer of unit length and perpendicular.
  const double s = std::sin(double(angle)), c = std::cos(double(angle)), t = 1 - c;
  const double x = axis.X, y = axis.Y, z = axis.Z;
  // The mixed products are singles before they meet t.
  const double xy = F(x * y), yz = F(y * z), zx = F(z * x);
  ex = {F(t * x * x + c), F(t * xy + s * z), F(t * zx - s * y)};
  ey = {F(t * xy - s * z), F(t * y * y + c), F(t * yz + s * x)};
  ez = {F(t * zx + s * y), F(t * yz - s * x), F(t * z * z + c)};
}

void TMat3::SetRows(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z)
{
  ex = x;
  ey = y;
  ez = z;
}

TMat3 TMat3::Inverse() const
{
  const TPoint3D a = Point3DCross(ey, ez), b = Point3DCross(ez, ex), c = Point3DCross(ex, ey);
  // The cross product c is reused here, as the determinant is the triple product of the three
  // rows.
  const float det = Point3DDot(ez, c);
  const float k = det == 0 ? INFINITY : F(1.0 / det);
  // Catches a zero determinant, one such as 1e-40 whose reciprocal overflows a single, and NaN
  // from the input.
  if (!std::isfinite(k))
    return Identity();
  // The cross products go in as columns, hence the X parts of a, b and c in the first row.
  return Create(F(double(a.X) * k), F(double(b.X) * k), F(double(c.X) * k), F(double(a.Y) * k), F(double(b.Y) * k),
                F(double(c.Y) * k), F(double(a.Z) * k), F(double(b.Z) * k), F(double(c.Z) * k));
}

TMatrix TMat3::ToMatrix() const { return TMatrix::Create(ex.X, ex.Y, ex.Z, ey.X, ey.Y, ey.Z, ez.X, ez.Y, ez.Z); }

TMatrix3D TMat3::ToMatrix3D() const
{
  TMatrix3D m = TMatrix3D::Identity();
  m.m11 = ex.X, m.m12 = ex.Y, m.m13 = ex.Z;
  m.m21 = ey.X, m.m22 = ey.Y, m.m23 = ey.Z;
  m.m31 = ez.X, m.m32 = ez.Y, m.m33 = ez.Z;
  return m;
}

TPoint3D& TMat3::GetAxisPtr(int AIndex)
{
  // Without this check, any index other than 0 and 1 would silently select ez.
  Assert(AIndex >= 0 && AIndex <= 2, "Assertion failure");
  return AIndex == 0 ? ex : AIndex == 1 ? ey : ez;
}

const TPoint3D& TMat3::GetAxisPtr(int AIndex) const { return const_cast<TMat3*>(this)->GetAxisPtr(AIndex); }

TPoint3D operator*(const TPoint3D& v, const TMat3& M)
{
  // Widened so that each component is summed in double and rounded once.
  const double x = v.X, y = v.Y, z = v.Z;
  return {F(x * M.ex.X + y * M.ey.X + z * M.ez.X), F(x * M.ex.Y + y * M.ey.Y + z * M.ez.Y),
          F(x * M.ex.Z + y * M.ey.Z + z * M.ez.Z)};
}

TPoint3D operator*(const TMat3& M, const TPoint3D& v) { return v * M; }

// For a vector v this means v * (M * N) = (v * N) * M, so N acts first and M second; swapping the
// operands changes the transform.
TMat3 operator*(const TMat3& M, const TMat3& N) { return TMat3::Create(N.ex * M, N.ey * M, N.ez * M); }

TMat3 operator*(const TMat3& M, float AFactor) { return TMat3::Create(M.ex * AFactor, M.ey * AFactor, M.ez * AFactor); }

TMat3 operator+(const TMat3& M, const TMat3& N) { return TMat3::Create(M.ex + N.ex, M.ey + N.ey, M.ez + N.ez); }

TMat3 operator-(const TMat3& M, const TMat3& N) { return TMat3::Create(M.ex - N.ex, M.ey - N.ey, M.ez - N.ez); }
