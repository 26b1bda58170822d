// Rays, axis-aligned and oriented boxes, planes, segments and triangles.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "lib/utils/Quelmar.Utils.Geometry.h"
#include "platform/Exceptions.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The direction is passed on exactly as given, so a case whose expected value is a distance has to
// supply a unit vector itself, as the diagonal box case does with Normalize.
TRaycastData Ray(TPoint3D start, TPoint3D dir)
{
  TRaycastData r;
  r._Set(start, dir, 1000);
  return r;
}

// The tolerance applies to each coordinate separately, so a failure names the coordinate that is
// off rather than a combined distance.
void ExpectPointNear(const TPoint3D& a, const TPoint3D& b, float tol = 1e-6f)
{
  EXPECT_NEAR(a.X, b.X, tol);
  EXPECT_NEAR(a.Y, b.Y, tol);
  EXPECT_NEAR(a.Z, b.Z, tol);
}

// Shared by the box and triangle tests and const, so a test that wants to move it must work on a
// copy.
const TAABB kUnit = TAABB::FromMinMax({0, 0, 0}, {1, 1, 1});

} // namespace

// ------------------------------------------------------------------------------------------- TAABB

TEST(AABB, ShapeAndCorners)
{
  // This creator takes full edge lengths and centres the box on the origin, so 2 becomes -1..1.
  // GetSize returns those full edges again, while GetExtent returns half of them.
  const TAABB b = TAABB::Create(2, 4, 6);
  EXPECT_EQ(b.Min, TPoint3D(-1, -2, -3));
  EXPECT_EQ(b.Max, TPoint3D(1, 2, 3));
  EXPECT_EQ(b.GetPosition(), TPoint3D(0, 0, 0));
  EXPECT_EQ(b.GetExtent(), TPoint3D(1, 2, 3));
  EXPECT_EQ(b.GetSize(), TPoint3D(2, 4, 6));
  // Twice the sum of the three face areas: 2 * (2*4 + 4*6 + 2*6) = 88.
  EXPECT_FLOAT_EQ(b.SurfaceArea(), 88);
  // The third argument shifts the origin before the size is added: Min is (1, 1, 1) + (0, 0, 1) =
  // (1, 1, 2), and Max is that plus 2 on each axis.
  EXPECT_EQ(TAABB::CreateFromOrigin({1, 1, 1}, {2, 2, 2}, {0, 0, 1}), TAABB::FromMinMax({1, 1, 2}, {3, 3, 4}));
  EXPECT_EQ(TAABB::FromBoundingBox(TBoundingBox(1, 2, 3, 4, 5, 6)), TAABB::FromMinMax({1, 2, 3}, {4, 5, 6}));
  // Both bounds are inclusive: X = 1 lies on Max and Y = 0 on Min. That is also why a box contains
  // itself further down.
  EXPECT_TRUE(kUnit.Contains(TPoint3D(1, 0, 0.5f)));
  EXPECT_FALSE(kUnit.Contains(TPoint3D(1.01f, 0, 0.5f)));
  EXPECT_TRUE(kUnit.Contains(kUnit));
  EXPECT_FALSE(kUnit.Contains(kUnit.Inflate(0.1f)));
  // The amount is added on both sides of every axis, so an edge of 1 grows to 3.
  EXPECT_EQ(kUnit.Inflate(1), TAABB::FromMinMax({-1, -1, -1}, {2, 2, 2}));
  EXPECT_TRUE(AABBOverlaps(kUnit, TAABB::FromMinMax({1, 1, 1}, {2, 2, 2})));  // touching faces
  // A gap of 0.01 on X alone is enough to separate the boxes, although they overlap on Y and Z.
  EXPECT_FALSE(AABBOverlaps(kUnit, TAABB::FromMinMax({1.01f, 0, 0}, {2, 2, 2})));
  EXPECT_EQ(kUnit.Combine(TAABB::FromMinMax({-1, 0.5f, 0}, {0.5f, 3, 0.5f})), TAABB::FromMinMax({-1, 0, 0}, {1, 3, 1}));

  TCornerArray c;
  TAABB::FromMinMax({1, 2, 3}, {4, 5, 6}).GetCorners(c);
  // The index works as a bit mask: bit 0 selects Max on X, bit 1 on Y and bit 2 on Z. Corner 5 is
  // binary 101, hence (Max.X, Min.Y, Max.Z) = (4, 2, 6).
  EXPECT_EQ(c[0], TPoint3D(1, 2, 3));
  EXPECT_EQ(c[1], TPoint3D(4, 2, 3));
  EXPECT_EQ(c[2], TPoint3D(1, 5, 3));
  EXPECT_EQ(c[5], TPoint3D(4, 2, 6));
  EXPECT_EQ(c[7], TPoint3D(4, 5, 6));

  // Transform changes the box in place, so it runs on a copy of the shared constant.
  TAABB moved = kUnit;
  moved.Transform({1, 2, 3}, TMat3::Identity());
  EXPECT_EQ(moved, TAABB::FromMinMax({1, 2, 3}, {2, 3, 4}));
  // GetVertexP picks the corner farthest along the direction and GetVertexN the opposite one. A
  // zero component counts as positive, which is why Z is 1 here and 0 in the next check.
  EXPECT_EQ(kUnit.GetVertexP({1, -1, 0}), TPoint3D(1, 0, 1));
  EXPECT_EQ(kUnit.GetVertexN({1, -1, 0}), TPoint3D(0, 1, 0));
}

TEST(AABB, PlanesOfTheFaces)
{
  // The list starts with a stray element, so the size check of 6 proves that GetPlanes replaces
  // old content instead of appending to it.
  std::vector<TVector3D> planes{TVector3D(9, 9, 9, 9)};
  TAABB::FromMinMax({-1, -2, -3}, {1, 2, 3}).GetPlanes(planes);
  ASSERT_EQ(planes.size(), 6u);
  // (normal, d) with n.p + d = 0 on the face.
  const TVector3D expected[6] = {{0, 0, -1, -3}, {0, 0, -1, 3}, {0, 1, 0, 2},
                                 {0, 1, 0, -2},  {-1, 0, 0, 1}, {-1, 0, 0, -1}};
  // The two faces of a pair share one normal, so the normals do not all point outward. With (0, 0,
  // -1), d = -3 gives z = -3 and d = 3 gives z = 3, so callers must rely on this order and sign.
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(planes[i].X, expected[i].X, 1e-6f) << i;
    EXPECT_NEAR(planes[i].Y, expected[i].Y, 1e-6f) << i;
    EXPECT_NEAR(planes[i].Z, expected[i].Z, 1e-6f) << i;
    EXPECT_NEAR(planes[i].W, expected[i].W, 1e-6f) << i;
  }
}

TEST(AABB, RayCases)
{
  struct Case {
    const char* name;
    TPoint3D start, dir;
    // The expected distance along the ray, or -1 for a miss.
    float t;
  };
  // The diagonal ray enters at the corner (0, 0, 0), sqrt(3) from its start. In the zero-component
  // cases the start alone decides: Y = 1 lies on the inclusive bound and hits, Y = 1.5 misses.
  const Case cases[] = {
      {"hit from outside", {-2, 0.5f, 0.5f}, {1, 0, 0}, 2},
      {"inside: exit distance", {0.5f, 0.5f, 0.5f}, {1, 0, 0}, 0.5f},
      {"pointing away", {-2, 0.5f, 0.5f}, {-1, 0, 0}, -1},
      {"passing beside", {-2, 2, 0.5f}, {1, 0, 0}, -1},
      {"diagonal", {-1, -1, -1}, TPoint3D(1, 1, 1).Normalize(), std::sqrt(3.0f)},
      {"along a face (zero components)", {-1, 1, 0.5f}, {1, 0, 0}, 1},
      {"parallel outside the slab", {-1, 1.5f, 0.5f}, {1, 0, 0}, -1},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(kUnit.Raycast(Ray(c.start, c.dir)), c.t, 1e-6f) << c.name;

  TRaycastData ray = Ray({-2, 0.5f, 0.5f}, {1, 0, 0});
  // An arbitrary value that no face of the box could produce, so finding it in the result shows
  // where the normal came from.
  ray.Normal = {7, 8, 9};
  TRaycastResult res;
  EXPECT_TRUE(kUnit.Raycast(ray, res));
  EXPECT_EQ(res, (TRaycastResult{2, {7, 8, 9}, true, {0, 0.5f, 0.5f}}));  // the ray's own normal
  ray.Dir = {-1, 0, 0};
  // The result still holds the previous hit, so the comparison that follows shows that a miss
  // resets every field and sets T to -1.
  EXPECT_FALSE(kUnit.Raycast(ray, res));
  EXPECT_EQ(res, (TRaycastResult{-1, {}, false, {}}));

  // The impact point is the start plus the direction times Toi: Y goes from 0.5 to 0.5 + 1 * 2 =
  // 2.5.
  ray.Toi = 2;
  ray.Dir = {0, 1, 0};
  EXPECT_EQ(ray.GetImpactPoint(), TPoint3D(-2, 2.5f, 0.5f));
  // Setting a new ray leaves Toi and Normal as they were. Code that reuses a ray must assign them
  // itself, because the box raycast copies the ray's normal into its result.
  ray._Set({1, 1, 1}, {0, 0, 1}, 3);
  EXPECT_EQ(ray.Toi, 2);  // kept
  EXPECT_EQ(ray.Normal, TPoint3D(7, 8, 9));
}

TEST(AABB, ClosestAndFarthest)
{
  TPoint3D pt;
  float d = 0;
  // Each coordinate is clamped to the box, giving (1, 1, 0). The leftovers 0.2, 0.3 and 0.1 make
  // the distance sqrt(0.14), about 0.374.
  kUnit.GetClosestPointAndDistance({1.2f, 1.3f, -0.1f}, pt, d);
  EXPECT_EQ(pt, TPoint3D(1, 1, 0));
  EXPECT_NEAR(d, std::sqrt(0.04f + 0.09f + 0.01f), 1e-6f);
  // A point inside is its own closest point, at distance 0; it is not pushed out to the nearest
  // face.
  kUnit.GetClosestPointAndDistance({0.5f, 0.5f, 0.5f}, pt, d);
  EXPECT_EQ(pt, TPoint3D(0.5f, 0.5f, 0.5f));
  EXPECT_EQ(d, 0);
  // The farthest point is a corner, taking on each axis the bound farther from the query: 0 for X
  // = 1.2, 0 for Y = 1.3 and 1 for Z = -0.1.
  kUnit.GetFarestPointAndDistance({1.2f, 1.3f, -0.1f}, pt, d);
  EXPECT_EQ(pt, TPoint3D(0, 0, 1));
}

TEST(AABB, BoundingBoxCornersAndTransform)
{
  const TBoundingBox box(1, 2, 3, 4, 5, 6);
  // The corner order differs from TAABB::GetCorners, where index 0 is the minimum corner. Here it
  // has the larger Y, so indices must not be carried from one to the other.
  const std::vector<TPoint3D> c = BoundingBoxCorners(box);
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c[0], TPoint3D(1, 5, 3));  // (Left, Bottom, Near)
  EXPECT_EQ(c[2], TPoint3D(4, 2, 3));  // (Right, Top, Near)
  EXPECT_EQ(c[7], TPoint3D(1, 2, 6));  // (Left, Top, Far)
  // 90 degrees about Y swaps the X and Z extents.
  const TBoundingBox r = TransformBoundingBox(TBoundingBox(0, 0, 0, 2, 1, 6), TMatrix3D::CreateRotationY(kPi / 2));
  // The result is an axis-aligned box fitted around the turned one, so 2 x 1 x 6 becomes 6 x 1 x
  // 2. The tolerance is needed because the cosine of a float quarter turn is not exactly zero.
  EXPECT_NEAR(r.Width(), 6, 1e-5f);
  EXPECT_NEAR(r.Height(), 1, 1e-5f);
  EXPECT_NEAR(r.Depth(), 2, 1e-5f);
  const TBoundingBox t = TransformBoundingBox(box, TMatrix3D::CreateTranslation({1, 1, 1}));
  EXPECT_EQ(t, TBoundingBox(2, 3, 4, 5, 6, 7));
}

// ------------------------------------------------------------------------------------------- TPlane

TEST(Plane, ConstructionConventions)
{
  // This overload stores the negated dot product, -(2 * 5) = -10, while Normal is scaled to unit
  // length.
  const TPlane p = TPlane::Create(TPoint3D(0, 0, 2), TPoint3D(0, 0, 5));
  EXPECT_EQ(p.Normal, TPoint3D(0, 0, 1));
  EXPECT_EQ(p.Distance, -10);  // the unnormalised normal enters d
  // The normal follows the winding: (1, 0, 0) x (0, 1, 0) = (0, 0, 1). Swapping two of the points
  // would flip it, and with it the sign of SignedDistance.
  const TPlane q = TPlane::Create(TPoint3D(0, 0, 0), TPoint3D(1, 0, 0), TPoint3D(0, 1, 0));
  EXPECT_EQ(q.Normal, TPoint3D(0, 0, 1));
  EXPECT_EQ(q.Distance, 0);
  EXPECT_EQ(q.SignedDistance({0, 0, 3}), 3);
  // Only the normal is divided, 4 / 2 = 2; Distance takes W unchanged and the normal is not
  // brought to unit length. The W = 0 case below keeps the normal as given.
  const TPlane h = TPlane::Create(TVector3D(0, 0, 4, 2));  // divided by W
  EXPECT_EQ(h.Normal, TPoint3D(0, 0, 2));
  EXPECT_EQ(h.Distance, 2);
  EXPECT_EQ(TPlane::Create(TVector3D(0, 1, 0, 0)).Normal, TPoint3D(0, 1, 0));
  EXPECT_EQ(q.ToVector3D(), TVector3D(0, 0, 1, 0));
  EXPECT_EQ(TPlane::CreateEmpty(0).Distance, 0);
}

TEST(Plane, RaycastAndQueries)
{
  const TPlane ground = TPlane::Create(TPoint3D(0, 0, 1), 0.0f);  // n.p = d
  EXPECT_EQ(ground.Raycast(Ray({0, 0, -5}, {0, 0, 1})), -1);  // leaves from behind
  // A plane is hit only from the side its normal points to, by a ray travelling against that
  // normal. The same ground plane gives -1 to a ray coming up from Z = -5.
  EXPECT_EQ(ground.Raycast(Ray({0, 0, 5}, {0, 0, -1})), 5);
  EXPECT_EQ(ground.Raycast(Ray({0, 0, 5}, {1, 0, 0})), -1);  // parallel
  EXPECT_EQ(ground.Raycast(Ray({0, 0, -5}, {0, 0, -1})), -1);  // behind the start
  // Filled with values that differ from the defaults, so a miss that left the result untouched
  // would be noticed.
  TRaycastResult res{9, {9, 9, 9}, true, {9, 9, 9}};
  EXPECT_FALSE(ground.Raycast(Ray({0, 0, -5}, {0, 0, 1}), &res));
  EXPECT_EQ(res, TRaycastResult());  // cleared
  // From Z = 5 down to 1.5 is 3.5. The hit reports the unit normal (0, 0, 1), not the (0, 0, 2)
  // passed in.
  const TPlane raised = TPlane::Create(TPoint3D(0, 0, 2), 3.0f);  // unnormalised: n.p = 3 at z = 1.5
  EXPECT_TRUE(raised.Raycast(Ray({1, 2, 5}, {0, 0, -1}), &res));
  EXPECT_EQ(res, (TRaycastResult{3.5f, {0, 0, 1}, true, {1, 2, 1.5f}}));
  // The result pointer is optional; with null the call still returns whether the ray hit.
  EXPECT_TRUE(raised.Raycast(Ray({1, 2, 5}, {0, 0, -1}), nullptr));

  EXPECT_EQ(ground.ClosestPoint({3, 4, 5}), TPoint3D(3, 4, 0));
  // Contains is two-sided: points behind the plane are not on it.
  EXPECT_TRUE(ground.Contains({3, 4, 0}));
  EXPECT_FALSE(ground.Contains({3, 4, -1}));
  EXPECT_FALSE(ground.Contains({3, 4, 1}));
  // With n.p = d and a unit normal, Distance is the plane's height, so Z = 5 lies on it and the
  // origin's level does not.
  const TPlane five = TPlane::Create(TPoint3D(0, 0, 1), 5.0f);
  EXPECT_TRUE(five.Contains({1, 1, 5}));
  EXPECT_FALSE(five.Contains({1, 1, 0}));

  EXPECT_TRUE(ground.IntersectsWith(TPlane::Create(TPoint3D(0, 0, -1), 4.0f)));  // parallel normals
  EXPECT_FALSE(ground.IntersectsWith(TPlane::Create(TPoint3D(1, 0, 0), 4.0f)));
}

TEST(Plane, IntersectsBoxesWithHalfExtents)
{
  const TPlane p = TPlane::Create(TPoint3D(0, 0, 1), 0.0f);
  struct Case {
    float centreZ;
    bool hit;
  };
  // A box of edge 2 (half extent 1) crosses z = 0 only while its centre lies within 1 of it.
  for (const Case& c : {Case{0, true}, Case{0.9f, true}, Case{1, true}, Case{1.5f, false}, Case{-1.9f, false}}) {
    // The same box is tested in axis-aligned and oriented form and both must agree. Touching
    // counts: centre 1 spans Z 0..2 and hits, centre 1.5 spans 0.5..2.5 and misses.
    const TAABB box = TAABB::FromMinMax({-1, -1, c.centreZ - 1}, {1, 1, c.centreZ + 1});
    EXPECT_EQ(p.IntersectsWith(box), c.hit) << "AABB centre " << c.centreZ;
    EXPECT_EQ(p.IntersectsWith(TOBB::Create(TPoint3D(1, 1, 1), TPoint3D(0, 0, c.centreZ))), c.hit)
        << "OBB centre " << c.centreZ;
  }
  // A box turned 45 degrees about X reaches sqrt(2) along Z.
  TMat3 rot;
  rot._Set(TPoint3D(1, 0, 0), kPi / 4);
  // The half diagonal is about 1.4142. A centre at 1.4 puts the lowest edge at -0.014, across the
  // plane, while 1.42 leaves it at +0.006.
  EXPECT_TRUE(p.IntersectsWith(TOBB::Create(TPoint3D(1, 1, 1), TPoint3D(0, 0, 1.4f), rot)));
  EXPECT_FALSE(p.IntersectsWith(TOBB::Create(TPoint3D(1, 1, 1), TPoint3D(0, 0, 1.42f), rot)));
}

// --------------------------------------------------------------------------------------------- TOBB

TEST(OBB, CreationCornersAndQueries)
{
  // The creators build the box they are given, with identity orientation.
  const TOBB a = TOBB::Create(2, 4, 6);
  // Size holds half extents, although this creator is given the full edges 2, 4 and 6.
  EXPECT_EQ(a.Size, TPoint3D(1, 2, 3));
  EXPECT_EQ(a.Position, TPoint3D(0, 0, 0));
  EXPECT_EQ(a.Orientation, TMat3::Identity());
  // This creator takes half extents as they are, followed by the centre, so the same numbers
  // describe a box twice as large as in the three-number form.
  const TOBB b = TOBB::Create(TPoint3D(1, 2, 3), TPoint3D(4, 5, 6));
  EXPECT_EQ(b.Size, TPoint3D(1, 2, 3));
  EXPECT_EQ(b.Position, TPoint3D(4, 5, 6));
  EXPECT_EQ(b.Orientation, TMat3::Identity());

  std::vector<TPoint3D> c;
  b.GetCorners(c);
  ASSERT_EQ(c.size(), 8u);
  // Numbering starts at the maximum corner, position plus Size, unlike the axis-aligned box, which
  // starts at the minimum.
  EXPECT_EQ(c[0], TPoint3D(5, 7, 9));
  EXPECT_EQ(c[1], TPoint3D(3, 7, 9));
  EXPECT_EQ(c[3], TPoint3D(5, 7, 3));
  EXPECT_EQ(c[4], TPoint3D(3, 3, 3));
  EXPECT_EQ(c[7], TPoint3D(3, 3, 9));
  const std::vector<TEdge> edges = b.GetEdges();
  ASSERT_EQ(edges.size(), 12u);
  // Edges are checked against corner numbers, so the two orders must change together. The length
  // loop below catches a wrong pairing: a diagonal across the 2 x 4 face would measure about 4.47.
  EXPECT_EQ(edges[0].Start, c[4]);
  EXPECT_EQ(edges[0].Stop, c[5]);
  EXPECT_EQ(edges[11].Start, c[1]);
  EXPECT_EQ(edges[11].Stop, c[6]);
  for (const TEdge& e : edges)  // every edge runs along one axis with the full edge length
    EXPECT_TRUE(TLine::Create(e).Length() == 2 || TLine::Create(e).Length() == 4 || TLine::Create(e).Length() == 6);
  EXPECT_EQ(b.GetAABB(), TAABB::FromMinMax({3, 3, 3}, {5, 7, 9}));
  EXPECT_TRUE(b.Contains({5, 7, 9}));
  EXPECT_FALSE(b.Contains({5.01f, 7, 9}));
  // The offset from the centre is clamped to Size per axis: X 10 becomes 5, Y stays 5 and Z 0
  // becomes 3.
  EXPECT_EQ(b.ClosestPoint({10, 5, 0}), TPoint3D(5, 5, 3));
  EXPECT_EQ(b.ClosestPoint({4, 5, 6}), TPoint3D(4, 5, 6));

  // A rotated box: 45 degrees about Z; the corner along its local X reaches sqrt(2).
  TMat3 rot;
  // The rotation is given as an axis and an angle in radians.
  rot._Set(TPoint3D(0, 0, 1), kPi / 4);
  const TOBB r = TOBB::Create(TPoint3D(1, 1, 1), TPoint3D(), rot);
  // In the box's own axes this point is about (0.99, -0.99, 0), inside the half extent of 1. The
  // point (1, 1, 0) lies 1.414 along one local axis and is outside. An unturned box would answer
  // the other way round in both cases.
  EXPECT_TRUE(r.Contains({1.4f, 0, 0}));
  EXPECT_FALSE(r.Contains({1, 1, 0}));
  EXPECT_NEAR(r.GetAABB().Max.X, std::sqrt(2.0f), 1e-6f);
  // Valid axis indices are 0 to 2; anything else trips an assertion.
  EXPECT_THROW(r.GetAxis(3), EAssertionFailed);
  // GetAxis returns a reference into the box's own Orientation, so it must not outlive the box.
  EXPECT_EQ(&r.GetAxis(1), &r.Orientation.ey);
}

TEST(OBB, RayCases)
{
  const TOBB unit = TOBB::Create(TPoint3D(1, 1, 1), TPoint3D());
  TRaycastResult res{9, {}, false, {}};
  // With a result pointer this raycast still returns the distance, whereas the plane and triangle
  // forms return a bool. A miss is -1, which would read as true in a condition.
  EXPECT_FLOAT_EQ(unit.Raycast(Ray({-5, 0, 0}, {1, 0, 0}), &res), 4);
  EXPECT_EQ(res, (TRaycastResult{4, {1, 0, 0}, true, {-1, 0, 0}}));  // normal towards the centre
  // Parallel to a face pair and outside that slab: -1 without dividing.
  EXPECT_EQ(unit.Raycast(Ray({-5, 2, 0}, {1, 0, 0}), &res), -1);
  EXPECT_EQ(res, TRaycastResult());
  EXPECT_FLOAT_EQ(unit.Raycast(Ray({0, 0, 0}, {0, 1, 0})), 1);  // inside: exit
  EXPECT_EQ(unit.Raycast(Ray({-5, 0, 0}, {-1, 0, 0})), -1);
  TMat3 rot;
  rot._Set(TPoint3D(0, 0, 1), kPi / 4);
  const TOBB turned = TOBB::Create(TPoint3D(1, 1, 1), TPoint3D(), rot);
  // The turned box points a corner edge at the ray, sqrt(2) from the centre, so the hit comes at
  // about 3.586 instead of 4.
  EXPECT_NEAR(turned.Raycast(Ray({-5, 0, 0}, {1, 0, 0})), 5 - std::sqrt(2.0f), 1e-5f);
}

// -------------------------------------------------------------------------------------------- TLine

TEST(Line, ClosestPointAndTests)
{
  const TLine l = TLine::Create(TPoint3D(0, 0, 0), TPoint3D(2, 0, 0));
  EXPECT_EQ(l.ClosestPoint({5, 1, 0}), TPoint3D(2, 0, 0));   // beyond Stop
  EXPECT_EQ(l.ClosestPoint({-5, 1, 0}), TPoint3D(0, 0, 0));  // before Start
  EXPECT_EQ(l.ClosestPoint({1, 3, 0}), TPoint3D(1, 0, 0));
  // A segment of zero length has no direction to project on, so its single point is the answer.
  EXPECT_EQ(TLine::Create(TPoint3D(1, 1, 1), TPoint3D(1, 1, 1)).ClosestPoint({5, 5, 5}), TPoint3D(1, 1, 1));
  EXPECT_TRUE(l.Contains({1.5f, 0, 0}));
  EXPECT_FALSE(l.Contains({2.5f, 0, 0}));
  // The sphere just touches the segment at distance 1, which counts as a hit.
  EXPECT_TRUE(l.SphereLinetest({1, 1, 0}, 1));
  EXPECT_FALSE(l.SphereLinetest({1, 1.01f, 0}, 1));
  EXPECT_FLOAT_EQ(l.Length(), 2);
  EXPECT_FLOAT_EQ(l.LengthSq(), 4);
  // Passing true reverses the direction, from Stop to Start, and the length of 2 is normalised
  // away.
  EXPECT_EQ(l.GetDirection(true), TPoint3D(-1, 0, 0));

  const TAABB box = TAABB::FromMinMax({1.5f, -1, -1}, {3, 1, 1});
  EXPECT_TRUE(l.AABBLinetest(box));
  EXPECT_FALSE(TLine::Create(TPoint3D(0, 0, 0), TPoint3D(1, 0, 0)).AABBLinetest(box));  // stops short
  const TOBB obb = TOBB::Create(TPoint3D(0.5f, 1, 1), TPoint3D(2, 0, 0));
  EXPECT_TRUE(l.OBBLinetest(obb));
  TRaycastResult res;
  EXPECT_TRUE(l.OBBLinetest(obb, &res));
  // T is a distance from Start, not a fraction of the segment, which would be 0.75 here.
  EXPECT_FLOAT_EQ(res.T, 1.5f);
  EXPECT_FALSE(TLine::Create(TPoint3D(0, 0, 0), TPoint3D(1, 0, 0)).OBBLinetest(obb));
  // A triangle facing the segment (its normal against the direction).
  const TTriangle t = TTriangle::Create({1, -1, -1}, {1, -1, 1}, {1, 1, 0});
  EXPECT_TRUE(l.TriangleLinetest(&t));
  // The triangle lies in the plane X = 1, so a segment ending at 0.5 stops before reaching it,
  // although an endless ray would hit.
  EXPECT_FALSE(TLine::Create(TPoint3D(0, 0, 0), TPoint3D(0.5f, 0, 0)).TriangleLinetest(&t));
  const TLine e = TLine::Create(TEdge{{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(e.Stop, TPoint3D(4, 5, 6));
  EXPECT_EQ(TLine::Create(0).Start, TPoint3D());
}

// ---------------------------------------------------------------------------------------- TTriangle

TEST(Triangle, BasicsAndMendedCentre)
{
  TTriangle t = TTriangle::Create({0, 0, 0}, {3, 0, 0}, {0, 3, 0});
  EXPECT_EQ(t.Center(), TPoint3D(1, 1, 0));  // the centroid
  EXPECT_EQ(TTriangle::Create({1, 2, 3}, {4, 5, 6}, {7, 8, 9}).Center(), TPoint3D(4, 5, 6));
  EXPECT_TRUE(t.Contains({1, 1, 0.5f}));  // above the triangle: the plane distance is not tested
  // The point lies in the plane but past the edge BC, where x + y = 3.
  EXPECT_FALSE(t.Contains({2, 2, 0}));
  const TPlane p = t.ToPlane();
  EXPECT_EQ(p.Normal, TPoint3D(0, 0, 1));
  EXPECT_EQ(TTriangle::Create({0, 0, 2}, {1, 0, 2}, {0, 1, 2}).ToPlane().Distance, 2);  // n.p = d
  EXPECT_EQ(t.ToAABB(), TAABB::FromMinMax({0, 0, 0}, {3, 3, 0}));
  EXPECT_EQ(t.GetLine(1, false).Start, TPoint3D(3, 0, 0));
  EXPECT_EQ(t.GetLine(2, true).Start, TPoint3D(0, 0, 0));
  EXPECT_EQ(t.GetLine(3, false).Start, TPoint3D());
  EXPECT_EQ(t.GetLine(3, false).Stop, TPoint3D());
  EXPECT_EQ(t.Points(2), TPoint3D(0, 3, 0));
  // Values numbers the nine coordinates point by point: 3 is B.X and 8 is C.Z. It returns a
  // reference, so the assignment below changes the triangle itself.
  EXPECT_EQ(t.Values(3), 3);
  t.Values(8) = 4;
  EXPECT_EQ(t.C.Z, 4);
  EXPECT_THROW(t.Values(9), EArgumentOutOfRangeException);
  EXPECT_THROW(t.Points(3), EArgumentOutOfRangeException);
}

TEST(Triangle, ClosestPoints)
{
  const TTriangle t = TTriangle::Create({0, 0, 0}, {4, 0, 0}, {0, 4, 0});
  struct Case {
    TPoint3D p, expected;
  };
  const Case cases[] = {
      {{1, 1, 3}, {1, 1, 0}},     // above the inside
      {{2, -3, 0}, {2, 0, 0}},    // below edge AB
      {{-2, -2, 1}, {0, 0, 0}},   // beyond corner A
      {{4, 4, 0}, {2, 2, 0}},     // beyond edge BC
      {{-1, 2, -1}, {0, 2, 0}},   // beside edge CA
      {{9, -1, 0}, {4, 0, 0}},    // beyond corner B: two edges tie, both give B
    {{-1, 9, 0}, {0, 4, 0}},    // beyond corner C: edges BC and CA tie
    {{-3, -1, 0}, {0, 0, 0}},   // beyond corner A: edges CA and AB tie
  };
  // Two separate methods answer the same question and must agree on every region of the triangle.
  // For (4, 4, 0), the perpendicular onto x + y = 4 ends at (2, 2, 0).
  for (const Case& c : cases) {
    ExpectPointNear(t.ClosestPoint(c.p), c.expected, 1e-5f);
    ExpectPointNear(t.ClosestPoint2(c.p), c.expected, 1e-5f);
  }
}

TEST(Triangle, BoxIntersection)
{
  const TAABB box = kUnit;
  const TTriangle top = TTriangle::Create({0, 0, 1}, {1, 0, 1}, {0, 1, 1});
  EXPECT_TRUE(top.IntersectsWith(box));  // lies in the top face
  // Transform works in place, so the triangle in the top face is copied first and then lifted to Z
  // = 2, clear of the box.
  TTriangle above = top;
  above.Transform(TMatrix3D::CreateTranslation({0, 0, 1}));
  EXPECT_FALSE(above.IntersectsWith(box));
  // A large triangle slicing through the box with no corner inside it.
  EXPECT_TRUE(TTriangle::Create({-5, -5, 0.5f}, {10, -5, 0.5f}, {-5, 10, 0.5f}).IntersectsWith(box));
  // Overlapping on all three coordinate axes, separated only by an edge cross axis (x + y = 2.1).
  EXPECT_FALSE(TTriangle::Create({2.1f, 0, 0.5f}, {0, 2.1f, 0.5f}, {2.1f, 2.1f, 0.5f}).IntersectsWith(box));
  // On the axis (1, 1, 0) the box covers 0..2. This triangle covers 1.9..4.2 and overlaps, while
  // the previous one begins at 2.1 and is separated.
  EXPECT_TRUE(TTriangle::Create({1.9f, 0, 0.5f}, {0, 1.9f, 0.5f}, {2.1f, 2.1f, 0.5f}).IntersectsWith(box));

  // Oriented boxes: the same box as OBB gives the same answers; a turned box reaches farther.
  const TOBB obb = TOBB::Create(TPoint3D(0.5f, 0.5f, 0.5f), TPoint3D(0.5f, 0.5f, 0.5f));
  EXPECT_TRUE(top.IntersectsWith(obb));
  EXPECT_FALSE(above.IntersectsWith(obb));
  TMat3 rot;
  rot._Set(TPoint3D(1, 0, 0), kPi / 4);
  const TOBB turned = TOBB::Create(TPoint3D(0.5f, 0.5f, 0.5f), TPoint3D(0.5f, 0.5f, 0.5f), rot);
  // Turned by 45 degrees, the box reaches 0.5 + 0.5 * sqrt(2), about 1.207, so it meets a triangle
  // at Z = 1.1 that the upright box misses.
  const TTriangle justAbove = TTriangle::Create({0, 0, 1.1f}, {1, 0, 1.1f}, {0, 1, 1.1f});
  EXPECT_FALSE(justAbove.IntersectsWith(obb));
  EXPECT_TRUE(justAbove.IntersectsWith(turned));

  // Interval helpers.
  const TInterval i = AABBInterval(box, {1, 1, 0});
  // The axis is not normalised, so the interval holds plain dot products: the corners give x + y
  // from 0 to 2. Intervals can be compared only when made with the same axis vector.
  EXPECT_EQ(i.Min, 0);
  EXPECT_EQ(i.Max, 2);
  const TInterval o = OBBInterval(obb, {1, 1, 0});
  EXPECT_EQ(o.Min, 0);
  EXPECT_EQ(o.Max, 2);
  const TInterval ti = TriangleInterval(top, {0, 0, 1});
  // A flat shape projects to a single value, so Min equal to Max is a valid interval and must not
  // be taken for empty.
  EXPECT_EQ(ti.Min, 1);
  EXPECT_EQ(ti.Max, 1);
}

TEST(Triangle, TriangleIntersection)
{
  const TTriangle a = TTriangle::Create({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
  struct Case {
    const char* name;
    TTriangle b;
    bool hit;
  };
  // The last case has corners on both sides of the plane of the first triangle, but x + y is 6
  // throughout while the first ends at 2. Crossing the plane is therefore not enough to count as a
  // hit.
  const Case cases[] = {
      {"piercing", TTriangle::Create({0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {1.5f, 0.2f, 0}), true},
      {"above", TTriangle::Create({0, 0, 1}, {2, 0, 1}, {0, 2, 1}), false},
      {"beside, crossing the plane", TTriangle::Create({3, 3, -1}, {3, 3, 1}, {4, 2, 0}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(a.IntersectsWith(c.b), c.hit) << c.name;
    EXPECT_EQ(a.IntersectsWithRobust(c.b), c.hit) << c.name;
  }
  // Coplanar overlapping triangles: every cross-product axis is zero, so nothing separates them; the
  // robust form builds in-plane axes and still finds them overlapping, and separated when apart.
  const TTriangle coplanar = TTriangle::Create({0.5f, 0.5f, 0}, {3, 0.5f, 0}, {0.5f, 3, 0});
  EXPECT_TRUE(a.IntersectsWith(coplanar));
  EXPECT_TRUE(a.IntersectsWithRobust(coplanar));
  EXPECT_FALSE(a.IntersectsWithRobust(TTriangle::Create({5, 5, 0}, {7, 5, 0}, {5, 7, 0})));

  // The arguments are two edges given as start and end points, and the axis is the cross product
  // of their directions.
  EXPECT_EQ(TTriangle::SatCrossEdge({0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}), TPoint3D(0, 0, 1));
  // Parallel edges: an axis within their common plane, perpendicular to them.
  const TPoint3D inPlane = TTriangle::SatCrossEdge({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0});
  EXPECT_EQ(inPlane.X, 0);
  EXPECT_EQ(inPlane.Z, 0);
  // Y must merely be non-zero, because the sign and length of a separating axis do not affect the
  // outcome.
  EXPECT_NE(inPlane.Y, 0);
  EXPECT_EQ(TTriangle::SatCrossEdge({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}), TPoint3D());  // collinear
}

TEST(Triangle, RaycastAndBarycentric)
{
  // Counter-clockwise seen from +Z: the normal points to +Z, so rays travelling down hit.
  const TTriangle t = TTriangle::Create({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
  // The weights belong to A, B and C in that order and add up to 1: 0.5 * A + 0.25 * (2, 0, 0) +
  // 0.25 * (0, 2, 0) gives the point back.
  const TPoint3D bc = t.Barycentric({0.5f, 0.5f, 0});
  EXPECT_NEAR(bc.X, 0.5f, 1e-6f);
  EXPECT_NEAR(bc.Y, 0.25f, 1e-6f);
  EXPECT_NEAR(bc.Z, 0.25f, 1e-6f);
  struct Case {
    const char* name;
    TPoint3D start, dir;
    float t;
  };
  // Edges and corners belong to the triangle. The outside point has x + y = 3, beyond the edge at
  // x + y = 2.
  const Case cases[] = {
      {"inside", {0.5f, 0.5f, 3}, {0, 0, -1}, 3},
      {"on the edge", {1, 0, 3}, {0, 0, -1}, 3},
      {"on a corner", {2, 0, 3}, {0, 0, -1}, 3},
      {"outside", {1.5f, 1.5f, 3}, {0, 0, -1}, -1},
      {"from behind", {0.5f, 0.5f, -3}, {0, 0, 1}, -1},
      {"pointing away", {0.5f, 0.5f, 3}, {0, 0, 1}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(t.Raycast(Ray(c.start, c.dir)), c.t) << c.name;
    // Filled anew for every case with non-default values, so a miss passes only if the raycast
    // clears the result.
    TRaycastResult res{5, {5, 5, 5}, true, {5, 5, 5}};
    EXPECT_EQ(t.Raycast(Ray(c.start, c.dir), &res), c.t >= 0) << c.name;
    if (c.t >= 0)
      EXPECT_EQ(res, (TRaycastResult{c.t, {0, 0, 1}, true, {c.start.X, c.start.Y, 0}})) << c.name;
    else
      EXPECT_EQ(res, TRaycastResult()) << c.name;
  }
  EXPECT_TRUE(t.Raycast(Ray({0.5f, 0.5f, 3}, {0, 0, -1}), nullptr));
}

TEST(Triangle, ContactRays)
{
  // A triangle through the middle of a unit box: its three edges leave the box, and the four box
  // edges along Z cross its plane.
  const TOBB box = TOBB::Create(TPoint3D(1, 1, 1), TPoint3D());
  // At Y = 1 this triangle spans X from -1 to 1, and at Y = -1 from -2 to 2. All four box edges
  // along Z therefore meet it, two of them exactly on its sides.
  const TTriangle t = TTriangle::Create({-3, -3, 0}, {3, -3, 0}, {0, 3, 0});
  std::vector<TRaycastResult> contacts;
  EXPECT_TRUE(t.Raycast(box, contacts));
  // Three triangle edges and twelve box edges can each add at most one contact.
  ASSERT_LE(contacts.size(), 15u);
  int onPlane = 0;
  for (const TRaycastResult& r : contacts) {
    EXPECT_TRUE(r.Hit);
    onPlane += std::fabs(r.Point.Z) < 1e-6f;
  }
  EXPECT_GE(onPlane, 4);
  const TTriangle far = TTriangle::Create({10, 10, 10}, {11, 10, 10}, {10, 11, 10});
  // The list still holds the earlier contacts, so finding it empty afterwards shows that it is
  // cleared even when nothing is hit.
  EXPECT_FALSE(far.Raycast(box, contacts));
  EXPECT_TRUE(contacts.empty());

  // Edges of a small triangle piercing this one.
  const TTriangle pierce = TTriangle::Create({0, 0, 1}, {0, 0, -1}, {0.5f, 0, 1});
  // The first edge passes through at the origin and the second crosses Z = 0 at X = 0.25, while
  // the third stays at Z = 1. Any contact must therefore lie on Z = 0.
  EXPECT_TRUE(t.Raycast(pierce, contacts));
  ASSERT_FALSE(contacts.empty());
  for (const TRaycastResult& r : contacts)
    EXPECT_NEAR(r.Point.Z, 0, 1e-6f);
  EXPECT_FALSE(t.Raycast(far, contacts));
}
