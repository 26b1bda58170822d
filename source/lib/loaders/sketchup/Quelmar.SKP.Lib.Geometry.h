#pragma once
// The geometry records of the SketchUp library: points and vectors as three doubles, and a
// transformation as sixteen doubles.
#include "platform/Types3D.h"

struct TSUPoint3D {
  double x = 0;
  double y = 0;
  double z = 0;

  TPoint3D ToPoint3D() const { return TPoint3D(float(x), float(y), float(z)); }
  TPointF ToPointF() const { return TPointF(float(x), float(y)); }
};

struct TSUVector3D {
  double x = 0;
  double y = 0;
  double z = 0;

  TPoint3D ToPoint3D() const { return TPoint3D(float(x), float(y), float(z)); }
};

// Sixteen values in the storage order m11, m12, m13, m14, m21, ... m44: a row-vector matrix, the
// translation in values 12, 13 and 14, as the framework's matrices are.
struct TSUTransformation {
  double values[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  TMatrix3D ToMatrix3D() const
  {
    float m[16];
    for (int i = 0; i < 16; ++i)
      m[i] = float(values[i]);
    return TMatrix3D::Create(std::span<const float, 16>(m));
  }
};

static_assert(sizeof(TSUPoint3D) == 24 && sizeof(TSUVector3D) == 24 && sizeof(TSUTransformation) == 128);
