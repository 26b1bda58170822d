#pragma once
// TMat3: a 3x3 single-precision matrix stored as three row vectors. It is the orientation of an
// oriented box and the rotation of the rotate-and-translate transforms of boxes and triangles.
// Vectors are rows: v * M = v.X * ex + v.Y * ey + v.Z * ez.
#include "platform/Types3D.h"

struct TMat3 {
  TPoint3D ex;  // first row (a, b, c)
  TPoint3D ey;  // second row (d, e, f)
  TPoint3D ez;  // third row (g, h, i)

  // The zero matrix (the argument only selects this form).
  static TMat3 Create(int ADummy);
  static TMat3 Create(float a, float b, float c, float d, float e, float f, float g, float h, float i);
  static TMat3 Create(const TPoint3D& _x, const TPoint3D& _y, const TPoint3D& _z);
  static TMat3 Create(const TMatrix& AMatrix);
  static TMat3 Identity() { return Create(1, 0, 0, 0, 1, 0, 0, 0, 1); }

  void _Set(float a, float b, float c, float d, float e, float f, float g, float h, float i);
  // Rotation by angle (radians) about the axis as given (not normalised).
  void _Set(const TPoint3D& axis, float angle);
  void SetRows(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z);

  TPoint3D Column0() const { return {ex.X, ey.X, ez.X}; }
  TPoint3D Column1() const { return {ex.Y, ey.Y, ez.Y}; }
  TPoint3D Column2() const { return {ex.Z, ey.Z, ez.Z}; }

  // Columns of the inverse are the cross products of the rows scaled by 1/det. A singular matrix (a
  // determinant of zero, or one so small that its reciprocal is not a finite single) gives the
  // identity, as the platform's matrices do, instead of infinities.
  TMat3 Inverse() const;
  TMatrix ToMatrix() const;
  // Identity 4x4 whose upper-left 3x3 holds the rows.
  TMatrix3D ToMatrix3D() const;

  // Row 0, 1 or 2 for in-place reading and writing; any other index fails an assertion.
  TPoint3D& GetAxisPtr(int AIndex);
  const TPoint3D& GetAxisPtr(int AIndex) const;

  TMat3() = default;
  TMat3(const TMatrix& AMatrix) : TMat3(Create(AMatrix)) {}
  operator TMatrix() const { return ToMatrix(); }

  friend constexpr bool operator==(const TMat3&, const TMat3&) = default;
};

// Both orders give the row-vector product v * M.
TPoint3D operator*(const TMat3& M, const TPoint3D& v);
TPoint3D operator*(const TPoint3D& v, const TMat3& M);
// M * N is the matrix whose rows are N.ex * M, N.ey * M, N.ez * M (conventionally the product N.M).
TMat3 operator*(const TMat3& M, const TMat3& N);
TMat3 operator*(const TMat3& M, float AFactor);
TMat3 operator+(const TMat3& M, const TMat3& N);
TMat3 operator-(const TMat3& M, const TMat3& N);
