/*
 * Derives a perspective view volume, eight corners and six planes, from camera parameters and
 * tests points, boxes, spheres and cubes against it. The matrix overloads first recover field of
 * view, ratio, near and far from the projection, and all of them end in the one Calculate that
 * fills the fields. The inside tests read just FPlanes, so Calculate or Create has to run first
 * and again after any change of camera. A shape is rejected when it lies wholly in front of one
 * plane, so a large shape just past an edge or corner can still be accepted.
 */
#include "lib/utils/Quelmar.Context.Frustum.h"

#include <cmath>

#include "lib/utils/Quelmar.Utils.Math.h"
#include "platform/Exceptions.h"

namespace {

inline float F(double v) { return static_cast<float>(v); }

constexpr double kHalfDegToRad = 0.008726646259971648;  // pi/360: half the angle, in radians
constexpr double kPi = 3.141592653589793;

// Three corners per plane: top, bottom, left, right, near, far.
constexpr int kPlaneCorners[6][3] = {{5, 4, 0}, {6, 7, 3}, {4, 6, 2}, {7, 5, 3}, {4, 5, 7}, {1, 0, 2}};

struct TProjectionParams {
  float FOV, Ratio, Near, Far;
};

// Inverts a projection with depth from -1 to 1. m22 = 1 gives atan(1) * 360 / pi = 90 degrees; m33
// = -2 and m43 = -3 give Near = -6 / -6 = 1 and Far = -3 * 1 / -1 = 3. Far is computed from Near,
// so the order matters.
TProjectionParams FromProjection(const TMatrix3D& p)
{
  TProjectionParams r;
  r.FOV = F(std::atan(1.0 / p.m22) * 360 / kPi);
  r.Ratio = F(double(p.m22) / p.m11);
  r.Near = F(2.0 * p.m43 / (2.0 * p.m33 - 2));
  r.Far = F((double(p.m33) - 1) * r.Near / (double(p.m33) + 1));
  return r;
}

inline double Distance(const TVector3D& plane, const TPoint3D& p)
{
  return double(plane.X) * p.X + double(plane.Y) * p.Y + double(plane.Z) * p.Z + plane.W;
}

} // namespace

TQuelmarFrustum TQuelmarFrustum::Create(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix,
                                        const TPoint3D& ACamPos)
{
  // The basis comes from the view matrix, but its eye position is dropped in favour of ACamPos.
  TPoint3D position, dir, up, right;
  CameraBasisFromViewMatrix(AViewMatrix, position, dir, up, right);
  TQuelmarFrustum f;
  f.Calculate(AProjMatrix, ACamPos, dir, up, right);
  return f;
}

TQuelmarFrustum TQuelmarFrustum::Create(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                        const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                        const TPoint3D& ARight)
{
  TQuelmarFrustum f;
  f.Calculate(AFOV, AAspectRatio, ANearDist, AFarDist, ACameraPos, ACameraDir, AUp, ARight);
  return f;
}

TQuelmarFrustum TQuelmarFrustum::Create(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos,
                                        const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight)
{
  TQuelmarFrustum f;
  f.Calculate(AProjMatrix, ACameraPos, ACameraDir, AUp, ARight);
  return f;
}

void TQuelmarFrustum::NormalizePlane(TQuelmarFrustumType& AFrustum, int ASide)
{
  if (ASide < 0 || ASide > 5)
    throw EArgumentOutOfRangeException("Frustum side out of range");
  TVector3D& p = AFrustum[ASide];
  // W is divided too, so the plane stays where it is and its distances become true lengths. The
  // normal must not be zero.
  const double len = std::sqrt(double(p.X) * p.X + double(p.Y) * p.Y + double(p.Z) * p.Z);
  p = {F(p.X / len), F(p.Y / len), F(p.Z / len), F(p.W / len)};
}

void TQuelmarFrustum::Normalize(int ASide) { NormalizePlane(FPlanes, ASide); }

void TQuelmarFrustum::Calculate(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                const TPoint3D& ARight)
{
  FFOV = AFOV;
  FRatio = AAspectRatio;
  FNearD = ANearDist;
  FFarD = AFarDist;
  FPos = ACameraPos;
  FDir = ACameraDir;
  FUp = AUp;
  FRight = ARight;
  const float tang = F(std::tan(AFOV * kHalfDegToRad));
  FNearH = F(double(FNearD) * tang);
  FNearW = F(double(FNearH) * FRatio);
  FFarH = F(double(FFarD) * tang);
  FFarW = F(double(FFarH) * FRatio);

  // FDir, FUp and FRight need unit length for the distances and half sizes to hold. At 90 degrees,
  // near 1 and ratio 2, FNearH is 1 and FNearW 2. A near distance of 0 would collapse corners 4 to
  // 7 into one point and leave the cross products without a direction.
  const TPoint3D nc = FPos + FDir * FNearD, fc = FPos + FDir * FFarD;
  const TPoint3D nUp = FUp * FNearH, nRight = FRight * FNearW, fUp = FUp * FFarH, fRight = FRight * FFarW;
  FCorners[4] = nc + nUp - nRight;
  FCorners[5] = nc + nUp + nRight;
  FCorners[6] = nc - nUp - nRight;
  FCorners[7] = nc - nUp + nRight;
  FCorners[0] = fc + fUp - fRight;
  FCorners[1] = fc + fUp + fRight;
  FCorners[2] = fc - fUp - fRight;
  FCorners[3] = fc - fUp + fRight;

  for (int i = 0; i < 6; ++i) {
    const TPoint3D& p1 = FCorners[kPlaneCorners[i][0]];
    // The order of the three corners fixes which way the normal points, and the tests depend on
    // that sign.
    const TPoint3D n =
        (FCorners[kPlaneCorners[i][1]] - p1).CrossProduct(FCorners[kPlaneCorners[i][2]] - p1).Normalize();
    FPlanes[i] = TVector3D(n.X, n.Y, n.Z, -n.DotProduct(p1));
  }
}

void TQuelmarFrustum::Calculate(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix)
{
  TPoint3D position, dir, up, right;
  CameraBasisFromViewMatrix(AViewMatrix, position, dir, up, right);
  Calculate(AProjMatrix, position, dir, up, right);
}

void TQuelmarFrustum::Calculate(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos,
                                const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight)
{
  const TProjectionParams p = FromProjection(AProjMatrix);
  Calculate(p.FOV, p.Ratio, p.Near, p.Far, ACameraPos, ACameraDir, AUp, ARight);
}

bool TQuelmarFrustum::IsPointInFrustum(const TPoint3D& APoint) const
{
  for (const TVector3D& plane : FPlanes)
    if (Distance(plane, APoint) > 0)
      return false;
  return true;
}

bool TQuelmarFrustum::IsAABBInFrustum(const TBoundingBox& ABox) const
{
  const TPoint3D mn = ABox.MinCorner(), mx = ABox.MaxCorner();
  for (const TVector3D& plane : FPlanes) {
    // The corner deepest behind the plane: when even it lies in front, the whole box is outside.
    const TPoint3D back(plane.X > 0 ? mn.X : mx.X, plane.Y > 0 ? mn.Y : mx.Y, plane.Z > 0 ? mn.Z : mx.Z);
    if (Distance(plane, back) > 0)
      return false;
  }
  // Inside and intersecting boxes are both accepted, so the front corners need no classification.
  return true;
}

bool TQuelmarFrustum::IsSphereInFrustum(const TPoint3D& ACenter, float ARadius) const
{
  // Comparing with the radius needs unit normals, which Calculate provides.
  for (const TVector3D& plane : FPlanes)
    if (Distance(plane, ACenter) > ARadius)
      return false;
  return true;
}

bool TQuelmarFrustum::IsCubeInFrustum(const TPoint3D& ACenter, float ASize) const
{
  for (const TVector3D& plane : FPlanes) {
    // The cube is rejected when its eight corners all lie in front of the same plane; one corner
    // behind or on it settles that plane.
    bool anyInside = false;
    for (int i = 0; i < 8 && !anyInside; ++i) {
      // The bits of i pick the signs: i = 5 is +X, -Y, +Z.
      const TPoint3D p(F(ACenter.X + double(i & 1 ? ASize : -ASize)), F(ACenter.Y + double(i & 2 ? ASize : -ASize)),
                       F(ACenter.Z + double(i & 4 ? ASize : -ASize)));
      anyInside = Distance(plane, p) <= 0;
    }
    if (!anyInside)
      return false;
  }
  return true;
}

TBoundingBox TQuelmarFrustum::ToBoundingBox() const { return TBoundingBox::Create(FCorners); }
