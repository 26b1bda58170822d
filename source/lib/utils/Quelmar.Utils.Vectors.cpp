/*
 * Computes dot products, lengths and per-component results here, and leaves cross product,
 * normalizing and subtraction to TPoint3D's own operations.
 */
#include "lib/utils/Quelmar.Utils.Vectors.h"

#include <cmath>

TPoint3D VectorToPoint3D(const TVector& AVector) { return {AVector.X, AVector.Y, AVector.W}; }

float Point3DDot(const TPoint3D& A, const TPoint3D& B)
{
  return static_cast<float>(double(A.X) * B.X + double(A.Y) * B.Y + double(A.Z) * B.Z);
}

TPoint3D Point3DCross(const TPoint3D& A, const TPoint3D& B) { return A.CrossProduct(B); }

float Point3DLength(const TPoint3D& A)
{
  // Squaring in double keeps large components in range: 1e20 squared is 1e40, too big for float,
  // yet the root 1e20 fits.
  return static_cast<float>(std::sqrt(double(A.X) * A.X + double(A.Y) * A.Y + double(A.Z) * A.Z));
}

float Point3DLengthSq(const TPoint3D& A)
{
  return static_cast<float>(double(A.X) * A.X + double(A.Y) * A.Y + double(A.Z) * A.Z);
}

TPoint3D Point3DNormalize(const TPoint3D& A) { return A.Normalize(); }

// Equal points give a zero difference, so the result is zero, not a unit vector.
TPoint3D Point3DDelta(const TPoint3D& AFrom, const TPoint3D& ATo) { return Point3DNormalize(ATo - AFrom); }

TPoint3D Point3DAbs(const TPoint3D& A) { return {std::fabs(A.X), std::fabs(A.Y), std::fabs(A.Z)}; }

TPoint3D Point3DMin(const TPoint3D& A, const TPoint3D& B)
{
  // Components are picked separately: (1, 5, 0) and (2, 3, 0) give (1, 3, 0), which is neither
  // input.
  return {A.X < B.X ? A.X : B.X, A.Y < B.Y ? A.Y : B.Y, A.Z < B.Z ? A.Z : B.Z};
}

TPoint3D Point3DMax(const TPoint3D& A, const TPoint3D& B)
{
  return {A.X > B.X ? A.X : B.X, A.Y > B.Y ? A.Y : B.Y, A.Z > B.Z ? A.Z : B.Z};
}
