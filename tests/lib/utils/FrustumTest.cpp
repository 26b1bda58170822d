// The view frustum: corners, planes and culling of the camera at the origin looking along +Z.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "lib/utils/Quelmar.Context.Frustum.h"
#include "platform/Exceptions.h"

namespace {

// FOV 90, ratio 1, near 1, far 10; up (0, 1, 0), right (1, 0, 0): right x up = dir.
TQuelmarFrustum Example()
{
  return TQuelmarFrustum::Create(90, 1, 1, 10, TPoint3D(0, 0, 0), TPoint3D(0, 0, 1), TPoint3D(0, 1, 0),
                                 TPoint3D(1, 0, 0));
}

void ExpectPlane(const TVector3D& p, const TVector3D& e)
{
  EXPECT_NEAR(p.X, e.X, 1e-6f);
  EXPECT_NEAR(p.Y, e.Y, 1e-6f);
  EXPECT_NEAR(p.Z, e.Z, 1e-6f);
  EXPECT_NEAR(p.W, e.W, 1e-4f);
}

} // namespace

TEST(Frustum, CornersAndPlanesOfTheExample)
{
  const TQuelmarFrustum f = Example();
  EXPECT_EQ(f.FNearH, 1);
  EXPECT_EQ(f.FFarW, 10);
  const TPoint3D corners[8] = {{-10, 10, 10}, {10, 10, 10}, {-10, -10, 10}, {10, -10, 10},
                               {-1, 1, 1},    {1, 1, 1},    {-1, -1, 1},    {1, -1, 1}};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(f.FCorners[i], corners[i]) << i;
  const float h = std::sqrt(0.5f);
  // top, bottom, left, right, near, far: all normals point out of the volume.
  ExpectPlane(f.FPlanes[0], {0, h, -h, 0});
  ExpectPlane(f.FPlanes[1], {0, -h, -h, 0});
  ExpectPlane(f.FPlanes[2], {-h, 0, -h, 0});
  ExpectPlane(f.FPlanes[3], {h, 0, -h, 0});
  ExpectPlane(f.FPlanes[4], {0, 0, -1, 1});
  ExpectPlane(f.FPlanes[5], {0, 0, 1, -10});
  EXPECT_EQ(f.ToBoundingBox(), TBoundingBox(-10, -10, 1, 10, 10, 10));
}

TEST(Frustum, BoxClasses)
{
  const TQuelmarFrustum f = Example();
  struct Case {
    const char* name;
    TBoundingBox box;
    bool accepted;
  };
  const Case cases[] = {
      {"inside", {-1, -1, 4, 1, 1, 6}, true},
      {"crossing the near plane", {-0.5f, -0.5f, 0.5f, 0.5f, 0.5f, 1.5f}, true},
      {"beyond the far plane", {-1, -1, 20, 1, 1, 21}, false},
      {"touching the far plane from outside", {-1, -1, 10, 1, 1, 11}, true},
      {"beside the left plane", {-30, -1, 4, -20, 1, 6}, false},
      {"behind the camera", {-1, -1, -6, 1, 1, -4}, false},
      {"around the whole volume", {-50, -50, -50, 50, 50, 50}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f.IsAABBInFrustum(c.box), c.accepted) << c.name;
}

TEST(Frustum, PointSphereAndCubeAcceptTheInside)
{
  const TQuelmarFrustum f = Example();
  struct Case {
    const char* name;
    TPoint3D p;
    bool inside;
  };
  const Case points[] = {
      {"centre of the volume", {0, 0, 5}, true},
      {"on the near plane", {0, 0, 1}, true},
      {"before the near plane", {0, 0, 0.5f}, false},
      {"beyond the far plane", {0, 0, 11}, false},
      {"beside", {8, 0, 5}, false},
  };
  for (const Case& c : points) {
    EXPECT_EQ(f.IsPointInFrustum(c.p), c.inside) << c.name;
    EXPECT_EQ(f.IsSphereInFrustum(c.p, 0), c.inside) << c.name;
    EXPECT_EQ(f.IsCubeInFrustum(c.p, 0), c.inside) << c.name;
  }
  // Reaching in from outside.
  EXPECT_TRUE(f.IsSphereInFrustum({0, 0, 11}, 1.5f));
  EXPECT_FALSE(f.IsSphereInFrustum({0, 0, 12}, 1.5f));
  EXPECT_TRUE(f.IsCubeInFrustum({0, 0, 11}, 1.5f));
  EXPECT_FALSE(f.IsCubeInFrustum({0, 0, 12}, 1.5f));
  EXPECT_TRUE(f.IsCubeInFrustum({0, 0, 0}, 2));  // straddles the near plane
}

TEST(Frustum, FromMatrices)
{
  // Field of view and ratio from m22 and m11.
  // A perspective matrix for near 1 and far 10: m33 = (f + n)/(n - f), m43 = 2fn/(n - f).
  TMatrix3D p;
  p.m11 = 1, p.m22 = 1, p.m33 = -11.0f / 9, p.m34 = -1, p.m43 = -20.0f / 9;
  const TQuelmarFrustum a = TQuelmarFrustum::Create(p, TPoint3D(), TPoint3D(0, 0, 1), TPoint3D(0, 1, 0), TPoint3D(1, 0, 0));
  EXPECT_NEAR(a.FFOV, 90, 1e-4f);
  EXPECT_EQ(a.FRatio, 1);
  EXPECT_NEAR(a.FNearD, 1, 1e-6f);
  EXPECT_NEAR(a.FFarD, 10, 1e-4f);
  for (int i = 0; i < 6; ++i)
    ExpectPlane(a.FPlanes[i], Example().FPlanes[i]);

  // From a view matrix: the camera at (0, 0, 5) looking at the origin; the frustum reaches from
  // z = 4 to z = -5 and contains the origin, not a point behind the camera.
  const TMatrix3D view = TMatrix3D::CreateLookAtRH({0, 0, 5}, {0, 0, 0}, {0, 1, 0});
  TQuelmarFrustum v;
  v.Calculate(p, view);
  EXPECT_NEAR(v.FPos.Z, 5, 1e-6f);
  EXPECT_TRUE(v.IsPointInFrustum({0, 0, 0}));
  EXPECT_TRUE(v.IsAABBInFrustum(TBoundingBox(-1, -1, -1, 1, 1, 1)));
  EXPECT_FALSE(v.IsPointInFrustum({0, 0, 6}));
  EXPECT_FALSE(v.IsAABBInFrustum(TBoundingBox(-1, -1, 6, 1, 1, 7)));
  const TQuelmarFrustum w = TQuelmarFrustum::Create(p, view, TPoint3D(0, 0, 5));
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(w.FCorners[i], v.FCorners[i]);

  TQuelmarFrustum n = Example();
  n.FPlanes[2] = TVector3D(0, 3, 4, 10);
  n.Normalize(2);
  EXPECT_EQ(n.FPlanes[2], TVector3D(0, 0.6f, 0.8f, 2));
  EXPECT_THROW(n.Normalize(6), EArgumentOutOfRangeException);
}
