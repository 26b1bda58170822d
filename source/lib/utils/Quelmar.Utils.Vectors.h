#pragma once
// Free routines on TPoint3D used by the geometry records, the bounding-volume hierarchy and the
// bounding boxes of mesh definitions. Sums and products are formed in double and rounded on return.
#include "platform/Types3D.h"

// A row of the platform 3x3 matrix as a point: (X, Y, W).
TPoint3D VectorToPoint3D(const TVector& AVector);
float Point3DDot(const TPoint3D& A, const TPoint3D& B);
TPoint3D Point3DCross(const TPoint3D& A, const TPoint3D& B);
float Point3DLength(const TPoint3D& A);
float Point3DLengthSq(const TPoint3D& A);
// The zero vector stays zero.
TPoint3D Point3DNormalize(const TPoint3D& A);
// Unit vector from AFrom towards ATo.
TPoint3D Point3DDelta(const TPoint3D& AFrom, const TPoint3D& ATo);
TPoint3D Point3DAbs(const TPoint3D& A);
// Per component A's value when it is smaller (larger) than B's, otherwise B's: equal values and NaN
// take B's.
TPoint3D Point3DMin(const TPoint3D& A, const TPoint3D& B);
TPoint3D Point3DMax(const TPoint3D& A, const TPoint3D& B);
