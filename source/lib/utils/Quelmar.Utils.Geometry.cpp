/*
 * Implements boxes, planes, segments and triangles with their ray, overlap and closest-point
 * tests, and a hierarchy that speeds up such queries on a triangle mesh. TBVHGeometry::Create
 * copies the mesh into triangles, BVHBuildAccelerator splits them into octants and then prepares a
 * ray index per leaf, and a raycast hands the tree to TRayQuery for the nearest hit. Box queries
 * walk the same nodes breadth first. The tree, the cached ray data and the leaf lists refer to
 * triangles by index, so after a change of the triangles the accelerator has to be released and
 * built again.
 */
#include "lib/utils/Quelmar.Utils.Geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <numeric>
#include <utility>

#include "lib/utils/Quelmar.Utils.Vectors.h"
#include "platform/Exceptions.h"

namespace {

// Sums and products are formed in double and rounded to float once, here. The quick rejections
// below promise the same result as the full tests, which holds as long as both round at the same
// places.
inline float F(double v) { return static_cast<float>(v); }

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kMaxSingle = 3.4028235e38f;
// An absolute bound. TPlane::Contains compares it with a distance, TLine::Contains with a squared
// distance, where 1e-8 stands for 0.0001 units.
constexpr float kContainsTolerance = 1e-8f;
constexpr float kParallelTolerance = 1e-8f;
constexpr float kParallelSlabDir = 0.00001f;  // stands in for a zero direction in the oriented slab test

// Start + Dir * t with one rounding per component: every hit point of the module is formed this way.
inline TPoint3D MulAdd(const TPoint3D& s, const TPoint3D& d, float t)
{
  return {F(s.X + double(d.X) * t), F(s.Y + double(d.Y) * t), F(s.Z + double(d.Z) * t)};
}

// Point3DDot, inlined for the hot loops (the same arithmetic, so the same results).
inline float Dot(const TPoint3D& a, const TPoint3D& b)
{
  return F(double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z);
}

// Point3DCross, inlined for the hierarchy's build (the same arithmetic, so the same axes).
inline TPoint3D Cross(const TPoint3D& a, const TPoint3D& b)
{
  return {F(double(a.Y) * b.Z - double(a.Z) * b.Y), F(double(a.Z) * b.X - double(a.X) * b.Z),
          F(double(a.X) * b.Y - double(a.Y) * b.X)};
}

// The slab test of an axis-aligned box: the hit decision and the two distances, shared by the box
// raycasts and the hierarchy's traversal so that both agree on which boxes a ray touches.
struct TSlab {
  // TMin may be negative while Hit is true: the ray then starts inside the box and TMax is where
  // it leaves.
  bool Hit;
  float TMin, TMax;
};

// Intersects the ray's parameter ranges between the three pairs of faces. For the box
// (0,0,0)..(2,2,2), start (-1,1,1) and direction (1,0,0), X gives 1 and 3 while Y and Z are
// parallel and within range, so TMin is 1 and TMax 3. From (1,1,1) the same direction gives -1 and
// 1.
TSlab SlabTest(const TAABB& box, const TPoint3D& start, const TPoint3D& dir)
{
  const float mn[3] = {box.Min.X, box.Min.Y, box.Min.Z}, mx[3] = {box.Max.X, box.Max.Y, box.Max.Z};
  const float s[3] = {start.X, start.Y, start.Z}, d[3] = {dir.X, dir.Y, dir.Z};
  float tmin = -kInfinity, tmax = kInfinity;
  for (int k = 0; k < 3; ++k) {
    // Dividing by zero would give NaN for a start exactly on a face, so the start alone decides
    // here. The inverted range returned on a miss also fails the separate check in TAABB::Raycast.
    if (d[k] == 0) {
      // Parallel to this pair of faces: either always within the slab or never.
      if (s[k] < mn[k] || s[k] > mx[k])
        return {false, kInfinity, -kInfinity};
      continue;
    }
    const float t1 = F((double(mn[k]) - s[k]) / d[k]), t2 = F((double(mx[k]) - s[k]) / d[k]);
    // The two quotients come in either order, depending on the sign of the direction, hence the
    // inner min and max.
    tmin = std::max(tmin, std::min(t1, t2));
    tmax = std::min(tmax, std::max(t1, t2));
  }
  return {!(tmax < 0) && !(tmin > tmax), tmin, tmax};
}

// The interval of a box on an axis. The corner with the per-component smaller (larger) products is the
// minimum (maximum) over the eight corners, and rounding is monotonic, so this equals projecting every
// corner.
TInterval BoxInterval(const TAABB& box, const TPoint3D& a)
{
  // For the axis (1,-1,0) and the box (0,0,0)..(2,3,1) the X products are 0 and 2, the Y products
  // 0 and -3 and the Z products 0, so the interval is -3 to 2.
  const double x0 = double(a.X) * box.Min.X, x1 = double(a.X) * box.Max.X;
  const double y0 = double(a.Y) * box.Min.Y, y1 = double(a.Y) * box.Max.Y;
  const double z0 = double(a.Z) * box.Min.Z, z1 = double(a.Z) * box.Max.Z;
  return {F(std::min(x0, x1) + std::min(y0, y1) + std::min(z0, z1)),
          F(std::max(x0, x1) + std::max(y0, y1) + std::max(z0, z1))};
}

TInterval PointsInterval(std::span<const TPoint3D> points, const TPoint3D& axis)
{
  // The first point seeds both ends, so the span must not be empty.
  TInterval r{Dot(axis, points[0]), Dot(axis, points[0])};
  for (const TPoint3D& p : points.subspan(1)) {
    const float v = Dot(axis, p);
    r.Min = std::min(r.Min, v);
    r.Max = std::max(r.Max, v);
  }
  return r;
}

// Closed intervals: 0..1 and 1..2 overlap. Shapes that merely touch therefore intersect, and a
// triangle lying on the face between two octants is listed in both.
inline bool Overlap(const TInterval& a, const TInterval& b) { return a.Max >= b.Min && b.Max >= a.Min; }

// OverlapOnAxisAABBTriangle with the corners at hand: the same products and roundings.
inline bool OverlapOnAxis(const TAABB& box, const TTriangle& t, const TPoint3D& axis)
{
  const float a = Dot(axis, t.A), b = Dot(axis, t.B), c = Dot(axis, t.C);
  return Overlap(BoxInterval(box, axis), {std::min(std::min(a, b), c), std::max(std::max(a, b), c)});
}

// Per coordinate, the smallest and the largest value of three points.
struct TCoordinateRange {
  float Min[3], Max[3];
};

// Box callers pass Max twice to fill the third point, which also puts swapped corners in order.
TCoordinateRange CoordinateRange(const TPoint3D& a, const TPoint3D& b, const TPoint3D& c)
{
  return {{std::min({a.X, b.X, c.X}), std::min({a.Y, b.Y, c.Y}), std::min({a.Z, b.Z, c.Z})},
          {std::max({a.X, b.X, c.X}), std::max({a.Y, b.Y, c.Y}), std::max({a.Z, b.Z, c.Z})}};
}

// The 13-axis separating-axis test of a triangle against an axis-aligned box. On the three coordinate
// axes a projection is the coordinate itself, so those are compared directly (the same values, without
// the dot products); they reject most pairs while a hierarchy is built. A triangle inside the box
// passes every axis (each product of a corner lies between those of the box's bounds, and rounding is
// monotonic), so it needs no further test: most triangles of a mesh are inside the octant they touch.
bool TriangleTouchesBox(const TTriangle& t, const TAABB& box)
{
  const TCoordinateRange b = CoordinateRange(box.Min, box.Max, box.Max);
  const float tx[3][3] = {{t.A.X, t.B.X, t.C.X}, {t.A.Y, t.B.Y, t.C.Y}, {t.A.Z, t.B.Z, t.C.Z}};
  const TCoordinateRange tr = CoordinateRange(t.A, t.B, t.C);
  // Stays true while each corner passes on each axis; one failing value makes the remaining ten
  // axes necessary.
  bool inside = true;
  for (int k = 0; k < 3; ++k) {
    if (!(b.Max[k] >= tr.Min[k] && tr.Max[k] >= b.Min[k]))
      return false;
    // Each corner on its own (a NaN must not pass), within finite bounds (where 0 * inf would be NaN).
    for (float v : tx[k])
      inside = inside && v >= b.Min[k] && v <= b.Max[k];
    inside = inside && std::isfinite(b.Min[k]) && std::isfinite(b.Max[k]);
  }
  if (inside)
    return true;
  const TPoint3D f[3] = {t.B - t.A, t.C - t.B, t.A - t.C};
  // The axis is left unnormalised: a longer axis stretches both intervals by the same factor and
  // changes no decision.
  if (!OverlapOnAxis(box, t, Cross(f[0], f[1])))
    return false;
  static const TPoint3D u[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // A triangle edge parallel to a box axis gives a zero cross product. For a finite box both
  // intervals are then 0..0 and overlap, so such an axis separates nothing.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (!OverlapOnAxis(box, t, Cross(u[i], f[j])))
        return false;
  return true;
}

// Ray-independent parts of the triangle ray test.
detail::TTriangleRayData PrepareRayData(const TTriangle& t)
{
  // Each V is an edge minus its projection on the side opposite the edge's first corner, so it is
  // the height from that corner, and Den is the height squared. For A (0,0,0), B (2,0,0), C
  // (0,2,0), V[0] is (2,0,0) - (1,-1,0) = (1,1,0) and Den[0] is 2. The normal and D satisfy n.p =
  // D on the plane, the sign RaycastPrepared reads.
  detail::TTriangleRayData r;
  const TPlane plane = t.ToPlane();
  r.N = plane.Normal;
  r.D = plane.Distance;
  const TPoint3D ab = t.B - t.A, ac = t.C - t.A, bc = t.C - t.B, cb = t.B - t.C, ca = t.A - t.C;
  r.V[0] = ab - Point3DProject(ab, cb);
  r.Den[0] = Dot(r.V[0], ab);
  r.V[1] = bc - Point3DProject(bc, ac);
  r.Den[1] = Dot(r.V[1], bc);
  r.V[2] = ca - Point3DProject(ca, ab);
  r.Den[2] = Dot(r.V[2], ca);
  return r;
}

TPoint3D BarycentricOf(const TTriangle& t, const detail::TTriangleRayData& r, const TPoint3D& p)
{
  // Each weight falls from 1 at its corner to 0 on the opposite side and is computed on its own.
  // In the example at PrepareRayData the point (1,0,0) has the A weight 1 - 1/2 = 0.5, and (1,1,0)
  // on the side BC has 1 - 2/2 = 0. The heights lie in the triangle's plane, so a point off the
  // plane gets the weights of its projection.
  return {F(1 - double(Dot(r.V[0], p - t.A)) / r.Den[0]), F(1 - double(Dot(r.V[1], p - t.B)) / r.Den[1]),
          F(1 - double(Dot(r.V[2], p - t.C)) / r.Den[2])};
}

inline bool InUnit(float v) { return v >= 0 && v <= 1; }

// The plane test of TPlane::Raycast with the triangle's plane (n.p = d), then the barycentric test of
// the hit point. Returns -2 when the plane is missed (the plane's own result is -1), -1 when the point
// lies outside, otherwise the distance; q receives the hit point.
float RaycastPrepared(const TTriangle& t, const detail::TTriangleRayData& r, const TRaycastData& ray, TPoint3D& q)
{
  // Negative means that the ray runs against the normal. The negated comparison turns away
  // parallel rays, rays reaching the back face and NaN alike, so triangles are hit from one side.
  const float nd = Dot(ray.Dir, r.N);
  if (!(nd < 0))
    return -2;
  // The result counts in lengths of Dir, not in units. For the plane z = 0 with normal (0,0,1),
  // start (0,0,5) and direction (0,0,-2) it is -5 / -2 = 2.5.
  const float dist = F((double(r.D) - Dot(ray.Start, r.N)) / nd);
  if (!(dist >= 0))
    return -2;
  q = MulAdd(ray.Start, ray.Dir, dist);
  const TPoint3D b = BarycentricOf(t, r, q);
  // A NaN weight, as from a triangle without area, fails InUnit and counts as outside.
  return InUnit(b.X) && InUnit(b.Y) && InUnit(b.Z) ? dist : -1;
}

std::array<TPoint3D, 8> ObbCorners(const TOBB& box)
{
  // Size holds half extents, so a corner is the centre plus or minus each scaled axis. GetEdges
  // addresses the corners by their place in this list, where 0 is the +++ corner and 4 the ---
  // one; a new order needs new edge pairs.
  const TPoint3D& c = box.Position;
  const TPoint3D x = box.Orientation.ex * box.Size.X, y = box.Orientation.ey * box.Size.Y,
                 z = box.Orientation.ez * box.Size.Z;
  return {c + x + y + z, c - x + y + z, c + x - y + z, c + x + y - z,
          c - x - y - z, c + x - y - z, c - x + y - z, c - x - y + z};
}

} // namespace

// ----------------------------------------------------------------------------------------- free routines

float ClampSingle(float AValue, float AMin, float AMax)
{
  // The lower bound is checked first and wins if both are exceeded. NaN fails both comparisons and
  // is returned as it came.
  if (AMin > AValue)
    return AMin;
  if (AValue > AMax)
    return AMax;
  return AValue;
}

bool RelativeEqual(float A, float B)
{
  // Near zero this is an absolute tolerance of 1e-8. Neighbouring floats of size 1 or more differ
  // by more than the scaled tolerance, so for them the test amounts to plain equality. Callers
  // mostly ask whether a value is as good as zero.
  const double a = A, b = B;
  return std::fabs(a - b) <= 1e-8 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

bool AABBOverlaps(const TAABB& A, const TAABB& B)
{
  // Two boxes are apart when a strict gap exists on some axis; sharing a face, an edge or a corner
  // counts as overlap.
  return !(B.Min.X > A.Max.X || A.Min.X > B.Max.X || B.Min.Y > A.Max.Y || A.Min.Y > B.Max.Y || B.Min.Z > A.Max.Z ||
           A.Min.Z > B.Max.Z);
}

TAABB AABBUnion(const TAABB& A, const TAABB& B) { return {Point3DMin(A.Min, B.Min), Point3DMax(A.Max, B.Max)}; }

TPoint3D Point3DProject(const TPoint3D& A, const TPoint3D& B)
{
  // The part of A that runs along B, so (2,0,0) on (2,-2,0) gives (1,-1,0). B needs a length: 0 /
  // 0 is NaN. Triangles with coinciding corners can get here through PrepareRayData, and IsSliver
  // then keeps them among the unbounded entries.
  return B * F(double(Point3DDot(A, B)) / Point3DLengthSq(B));
}

std::vector<TPoint3D> BoundingBoxCorners(const TBoundingBox& b)
{
  return {{b.Left, b.Bottom, b.Near}, {b.Right, b.Bottom, b.Near}, {b.Right, b.Top, b.Near},
          {b.Left, b.Top, b.Near},    {b.Left, b.Bottom, b.Far},   {b.Right, b.Bottom, b.Far},
          {b.Right, b.Top, b.Far},    {b.Left, b.Top, b.Far}};
}

TBoundingBox TransformBoundingBox(const TBoundingBox& ABox, const TMatrix3D& AMatrix)
{
  // In place: every drawn object's culling box comes through here at every frame.
  const TBoundingBox& b = ABox;
  std::array<TPoint3D, 8> corners = {{{b.Left, b.Bottom, b.Near}, {b.Right, b.Bottom, b.Near},
                                      {b.Right, b.Top, b.Near}, {b.Left, b.Top, b.Near},
                                      {b.Left, b.Bottom, b.Far}, {b.Right, b.Bottom, b.Far},
                                      {b.Right, b.Top, b.Far}, {b.Left, b.Top, b.Far}}};
  // After a rotation any corner can be an extreme, so the eight are moved and bounded anew. The
  // result encloses the object but may be looser: a box of half size 1 turned 45 degrees about Z
  // gets the half width 1.414 in X and Y.
  for (TPoint3D& p : corners)
    p = p * AMatrix;
  return TBoundingBox::Create(corners).Normalize();
}

TInterval TriangleInterval(const TTriangle& ATriangle, const TPoint3D& AAxis)
{
  const TPoint3D pts[3] = {ATriangle.A, ATriangle.B, ATriangle.C};
  return PointsInterval(pts, AAxis);
}

TInterval AABBInterval(const TAABB& ABox, const TPoint3D& AAxis) { return BoxInterval(ABox, AAxis); }

TInterval OBBInterval(const TOBB& ABox, const TPoint3D& AAxis)
{
  const auto corners = ObbCorners(ABox);
  return PointsInterval(corners, AAxis);
}

bool OverlapOnAxisAABBTriangle(const TAABB& ABox, const TTriangle& ATriangle, const TPoint3D& AAxis)
{
  return Overlap(AABBInterval(ABox, AAxis), TriangleInterval(ATriangle, AAxis));
}

bool OverlapOnAxisOBBTriangle(const TOBB& ABox, const TTriangle& ATriangle, const TPoint3D& AAxis)
{
  return Overlap(OBBInterval(ABox, AAxis), TriangleInterval(ATriangle, AAxis));
}

bool OverlapOnAxisTriangles(const TTriangle& T1, const TTriangle& T2, const TPoint3D& AAxis)
{
  return Overlap(TriangleInterval(T1, AAxis), TriangleInterval(T2, AAxis));
}

// ------------------------------------------------------------------------------------- TRaycastData

void TRaycastData::_Set(const TPoint3D& StartPoint, const TPoint3D& Direction, float EndPointTime)
{
  Start = StartPoint;
  Dir = Direction;
  T = EndPointTime;
}

// Reads Toi, which _Set leaves alone; the end time passed to _Set is kept in T and has no part in
// this.
TPoint3D TRaycastData::GetImpactPoint() const { return MulAdd(Start, Dir, Toi); }

// --------------------------------------------------------------------------------------------- TAABB

TAABB TAABB::Create(float X, float Y, float Z)
{
  // Takes full sizes and centres the box on the origin: (2,4,6) gives (-1,-2,-3)..(1,2,3).
  const TPoint3D h(F(X / 2.0), F(Y / 2.0), F(Z / 2.0));
  return {-h, h};
}

TAABB TAABB::CreateFromOrigin(const TPoint3D& AOrigin, const TPoint3D& ASize, const TPoint3D& AOffset)
{
  // AOrigin is the Min corner before the offset, not the centre, and ASize the full size.
  return {AOrigin + AOffset, AOrigin + ASize + AOffset};
}

TAABB TAABB::FromMinMax(const TPoint3D& AMin, const TPoint3D& AMax) { return {AMin, AMax}; }

TAABB TAABB::FromBoundingBox(const TBoundingBox& ABox) { return {ABox.MinCorner(), ABox.MaxCorner()}; }

bool TAABB::Contains(const TAABB& o) const
{
  // The bounds are inclusive, so a box contains itself.
  return o.Min.X >= Min.X && o.Min.Y >= Min.Y && o.Min.Z >= Min.Z && o.Max.X <= Max.X && o.Max.Y <= Max.Y &&
         o.Max.Z <= Max.Z;
}

bool TAABB::Contains(const TPoint3D& p) const
{
  return Min.X <= p.X && p.X <= Max.X && Min.Y <= p.Y && p.Y <= Max.Y && Min.Z <= p.Z && p.Z <= Max.Z;
}

float TAABB::SurfaceArea() const
{
  // Each product is one face of a pair. Sides of 1, 2 and 3 give 2 * (2 + 3 + 6) = 22.
  const double dx = double(Max.X) - Min.X, dy = double(Max.Y) - Min.Y, dz = double(Max.Z) - Min.Z;
  return F(2 * (dx * dy + dx * dz + dy * dz));
}

float TAABB::Raycast(const TRaycastData& ARay) const
{
  const TSlab s = SlabTest(*this, ARay.Start, ARay.Dir);
  // A miss is -1, which callers recognise by its sign, since a hit is 0 or more.
  if (s.TMax < 0 || s.TMin > s.TMax)
    return -1;
  // With the start inside, the entry lies behind the ray and the exit is returned instead.
  return s.TMin < 0 ? s.TMax : s.TMin;
}

bool TAABB::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const
{
  // The result is filled on a miss as well, with T = -1 and Hit false. TBVHNode::Raycast uses the
  // return value to decide whether its triangles are searched at all.
  const float t = Raycast(ARay);
  ARes.T = t;
  if (t < 0) {
    ARes.Normal = {};
    ARes.Hit = false;
    ARes.Point = {};
    return false;
  }
  ARes.Normal = ARay.Normal;
  ARes.Hit = true;
  ARes.Point = MulAdd(ARay.Start, ARay.Dir, t);
  return true;
}

TAABB TAABB::Combine(const TAABB& B) const { return AABBUnion(*this, B); }

// Gives the centre as long as Min does not exceed Max: GetSize takes absolute values, so with
// swapped corners the half size would be added to the wrong end.
TPoint3D TAABB::GetPosition() const { return Min + GetExtent(); }

TPoint3D TAABB::GetSize() const { return Point3DAbs(Max - Min); }

TPoint3D TAABB::GetExtent() const { return GetSize() * 0.5f; }

void TAABB::GetCorners(TCornerArray& p) const
{
  // The index is a bit pattern, bit 0 for Max.X, bit 1 for Max.Y and bit 2 for Max.Z, so corner 5
  // is (Max.X, Min.Y, Max.Z). The face table in GetPlanes relies on it.
  p = {TPoint3D{Min.X, Min.Y, Min.Z}, TPoint3D{Max.X, Min.Y, Min.Z}, TPoint3D{Min.X, Max.Y, Min.Z},
       TPoint3D{Max.X, Max.Y, Min.Z}, TPoint3D{Min.X, Min.Y, Max.Z}, TPoint3D{Max.X, Min.Y, Max.Z},
       TPoint3D{Min.X, Max.Y, Max.Z}, TPoint3D{Max.X, Max.Y, Max.Z}};
}

void TAABB::GetPlanes(std::vector<TVector3D>& APlanes) const
{
  // Three corners per face; the winding gives the normals (0,0,-1) for both Z faces, (0,1,0) for both
  // Y faces and (-1,0,0) for both X faces, so they are not all outward.
  static constexpr int kFaces[6][3] = {{3, 1, 0}, {7, 5, 4}, {1, 0, 4}, {3, 2, 6}, {3, 1, 5}, {2, 0, 4}};
  TCornerArray c;
  GetCorners(c);
  APlanes.resize(6);
  for (int i = 0; i < 6; ++i)
    APlanes[i] = TPlane::Create(c[kFaces[i][0]], c[kFaces[i][1]], c[kFaces[i][2]]).ToVector3D();
}

void TAABB::Transform(const TPoint3D& APos, const TMat3&)
{
  Min += APos;
  Max += APos;
}

TAABB TAABB::Inflate(float AFactor) const
{
  // AFactor is a distance added on every side, not a scale, so each dimension grows by twice its
  // value. A negative one shrinks the box and turns it inside out once it exceeds half a side.
  const TPoint3D f(AFactor, AFactor, AFactor);
  return {Min - f, Max + f};
}

namespace {

// Of the box's centre and its corners, the first point whose distance to APos beats all before
// it: the closest with std::less, the farthest with std::greater.
template <class FBetter>
void PickCentreOrCorner(const TAABB& ABox, const TPoint3D& APos, TPoint3D& APt, float& ADistance, FBetter ABetter)
{
  TCornerArray c;
  ABox.GetCorners(c);
  APt = ABox.GetPosition();
  ADistance = APt.Distance(APos);
  // The comparison is strict in both uses, so on a tie the earlier candidate stays, the centre
  // before any corner.
  for (const TPoint3D& p : c) {
    const float d = p.Distance(APos);
    if (ABetter(d, ADistance))
      APt = p, ADistance = d;
  }
}

} // namespace

void TAABB::GetClosestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const
{
  PickCentreOrCorner(*this, APos, APt, ADistance, std::less<float>());
}

void TAABB::GetFarestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const
{
  PickCentreOrCorner(*this, APos, APt, ADistance, std::greater<float>());
}

TPoint3D TAABB::GetVertexP(const TPoint3D& n) const
{
  // The corner farthest along n: (1,-1,0) gives (Max.X, Min.Y, Max.Z). A zero component selects
  // Max here and Min in GetVertexN, so the two stay opposite corners.
  return {n.X >= 0 ? Max.X : Min.X, n.Y >= 0 ? Max.Y : Min.Y, n.Z >= 0 ? Max.Z : Min.Z};
}

TPoint3D TAABB::GetVertexN(const TPoint3D& n) const
{
  return {n.X >= 0 ? Min.X : Max.X, n.Y >= 0 ? Min.Y : Max.Y, n.Z >= 0 ? Min.Z : Max.Z};
}

// -------------------------------------------------------------------------------------------- TPlane

TPlane TPlane::CreateEmpty(int) { return {}; }

TPlane TPlane::Create(const TPoint3D& ANormal, float ADistance) { return {ANormal, ADistance}; }

TPlane TPlane::Create(const TPoint3D& ANormal, const TPoint3D& APoint)
{
  return {Point3DNormalize(ANormal), -Dot(APoint, ANormal)};
}

TPlane TPlane::Create(const TPoint3D& P1, const TPoint3D& P2, const TPoint3D& P3)
{
  // The normal follows the right-hand rule through P1, P2, P3, so swapping two points flips it.
  // Distance is stored as -n.P1, which makes n.p + Distance zero on the plane. Points on one line
  // have no normal.
  const TPoint3D n = Point3DNormalize(Point3DCross(P2 - P1, P3 - P1));
  return {n, -Dot(P1, n)};
}

TPlane TPlane::Create(const TVector3D& AVector) { return {AVector.ToPoint3D(), AVector.W}; }

bool TPlane::Contains(const TPoint3D& p) const
{
  // Reads the plane as n.p = Distance, the form that TTriangle::ToPlane stores.
  const double s = double(Normal.X) * p.X + double(Normal.Y) * p.Y + double(Normal.Z) * p.Z - Distance;
  return std::fabs(s) < kContainsTolerance;
}

TPoint3D TPlane::ClosestPoint(const TPoint3D& p) const
{
  // Moves p along the normal by its distance from the plane n.p = Distance, which needs a unit
  // normal. With the normal (0,0,1) and Distance 3, the point (1,2,5) moves by 2 to (1,2,3).
  return p - Normal * F(double(Dot(Normal, p)) - Distance);
}

bool TPlane::IntersectsWith(const TOBB& AOBB) const
{
  const TMat3& o = AOBB.Orientation;
  // r is the half width of the box as seen along the normal. The plane cuts the box when the
  // centre is no farther from it than that; touching counts.
  const double r = double(AOBB.Size.X) * std::fabs(Dot(Normal, o.ex)) +
                   double(AOBB.Size.Y) * std::fabs(Dot(Normal, o.ey)) +
                   double(AOBB.Size.Z) * std::fabs(Dot(Normal, o.ez));
  return std::fabs(double(Dot(Normal, AOBB.Position)) - Distance) <= F(r);
}

bool TPlane::IntersectsWith(const TAABB& AAABB) const
{
  const TPoint3D e = AAABB.GetExtent();
  // The same test with the coordinate axes as box axes: half extents (1,2,3) and the normal
  // (0,1,0) give r = 2.
  const double r = double(e.X) * std::fabs(Normal.X) + double(e.Y) * std::fabs(Normal.Y) +
                   double(e.Z) * std::fabs(Normal.Z);
  return std::fabs(double(Dot(Normal, AAABB.GetPosition())) - Distance) <= F(r);
}

bool TPlane::IntersectsWith(const TPlane& APlane) const
{
  return Point3DLengthSq(Point3DCross(Normal, APlane.Normal)) < kParallelTolerance;
}

// Reads the plane as n.p + Distance = 0, the form stored by the factory that takes three points.
float TPlane::SignedDistance(const TPoint3D& APoint) const { return F(double(Dot(Normal, APoint)) + Distance); }

float TPlane::Raycast(const TRaycastData& ray) const
{
  // A ray hits when it runs against the normal; one along the plane or coming from behind returns
  // -1. The plane is read as n.p = Distance, and t counts in lengths of Dir. A start on the plane
  // gives 0, which is a hit.
  const float nd = Dot(ray.Dir, Normal);
  if (!(nd < 0))
    return -1;
  const float t = F((double(Distance) - Dot(ray.Start, Normal)) / nd);
  return t >= 0 ? t : -1;
}

bool TPlane::Raycast(const TRaycastData& ray, PRaycastResult AResult) const
{
  // Cleared before the test, so after a miss the caller finds no remains of an earlier hit. The
  // pointer may be null when just the answer matters.
  if (AResult)
    *AResult = {};
  const float t = Raycast(ray);
  if (t < 0)
    return false;
  if (AResult) {
    AResult->T = t;
    AResult->Hit = true;
    AResult->Point = MulAdd(ray.Start, ray.Dir, t);
    AResult->Normal = Point3DNormalize(Normal);
  }
  return true;
}

TVector3D TPlane::ToVector3D() const { return {Normal.X, Normal.Y, Normal.Z, Distance}; }

// ---------------------------------------------------------------------------------------------- TOBB

TOBB TOBB::Create(float AWidth, float AHeight, float ADepth)
{
  // Takes full sizes and stores half of them: (2,4,6) becomes Size (1,2,3). The overloads with
  // ASize store it as it is, so they expect the halves.
  return Create(TPoint3D(F(AWidth / 2.0), F(AHeight / 2.0), F(ADepth / 2.0)), TPoint3D());
}

TOBB TOBB::Create(const TPoint3D& ASize, const TPoint3D& APosition) { return Create(ASize, APosition, TMat3::Identity()); }

TOBB TOBB::Create(const TPoint3D& ASize, const TPoint3D& APosition, const TMat3& AOrientation)
{
  TOBB b;
  b.Size = ASize;
  b.Position = APosition;
  b.Orientation = AOrientation;
  return b;
}

TPoint3D& TOBB::GetAxis(int AIndex) { return Orientation.GetAxisPtr(AIndex); }

const TPoint3D& TOBB::GetAxis(int AIndex) const { return Orientation.GetAxisPtr(AIndex); }

bool TOBB::Contains(const TPoint3D& APoint) const
{
  // The dot products turn the point into coordinates along the box's own axes, where the test is a
  // plain range check against the half sizes. That needs axes of unit length.
  const TPoint3D v = APoint - Position;
  const float s[3] = {Size.X, Size.Y, Size.Z};
  for (int k = 0; k < 3; ++k) {
    const float d = Dot(v, GetAxis(k));
    if (d < -s[k] || d > s[k])
      return false;
  }
  return true;
}

void TOBB::GetCorners(std::vector<TPoint3D>& AVertices) const
{
  const auto c = ObbCorners(*this);
  AVertices.assign(c.begin(), c.end());
}

std::vector<TEdge> TOBB::GetEdges() const
{
  // Each pair names two corners of ObbCorners that differ along one axis: 5 is (+,-,-) and 3 is
  // (+,+,-), an edge along Y. The first four lie on the -Z side, the next four on the +Z side, and
  // the last four join them.
  static constexpr int kEdges[12][2] = {{4, 5}, {5, 3}, {3, 6}, {6, 4}, {7, 2}, {2, 0},
                                        {0, 1}, {1, 7}, {2, 5}, {7, 4}, {0, 3}, {1, 6}};
  const auto c = ObbCorners(*this);
  std::vector<TEdge> edges(12);
  for (int i = 0; i < 12; ++i)
    edges[i] = {c[kEdges[i][0]], c[kEdges[i][1]]};
  return edges;
}

TAABB TOBB::GetAABB() const
{
  // Starts inside out, so the first corner sets both ends.
  TAABB r{{kMaxSingle, kMaxSingle, kMaxSingle}, {-kMaxSingle, -kMaxSingle, -kMaxSingle}};
  for (const TPoint3D& p : ObbCorners(*this)) {
    r.Min = Point3DMin(r.Min, p);
    r.Max = Point3DMax(r.Max, p);
  }
  return r;
}

TPoint3D TOBB::ClosestPoint(const TPoint3D& APoint) const
{
  TPoint3D result = Position;
  const TPoint3D v = APoint - Position;
  const float s[3] = {Size.X, Size.Y, Size.Z};
  for (int k = 0; k < 3; ++k) {
    // Clamping the coordinate along each box axis moves an outside point to the nearest face, edge
    // or corner and leaves an inside point where it is. For half sizes of 1 around the origin,
    // (3,0.5,0) becomes (1,0.5,0).
    const float t = ClampSingle(Dot(v, GetAxis(k)), -s[k], s[k]);
    result += GetAxis(k) * t;
  }
  return result;
}

float TOBB::Raycast(const TRaycastData& ARay) const { return Raycast(ARay, nullptr); }

float TOBB::Raycast(const TRaycastData& ARay, PRaycastResult AResult) const
{
  if (AResult)
    *AResult = {};
  const TPoint3D p = Position - ARay.Start;
  const float s[3] = {Size.X, Size.Y, Size.Z};
  float f[3], e[3], t[6];
  for (int i = 0; i < 3; ++i) {
    // f is the ray's speed along a box axis and e the way to the centre along it, so in the box's
    // frame this becomes the slab test of an axis-aligned box.
    f[i] = Dot(GetAxis(i), ARay.Dir);
    e[i] = Dot(GetAxis(i), p);
  }
  for (int i = 0; i < 3; ++i) {
    if (RelativeEqual(f[i], 0)) {
      // Parallel to this pair of faces: outside the slab is a miss, inside it never limits the ray.
      if (-double(e[i]) - s[i] > 0 || -double(e[i]) + s[i] < 0)
        return -1;
      f[i] = kParallelSlabDir;
    }
    t[2 * i] = F((double(e[i]) + s[i]) / f[i]);
    t[2 * i + 1] = F((double(e[i]) - s[i]) / f[i]);
  }
  const float tmin = std::max({std::min(t[0], t[1]), std::min(t[2], t[3]), std::min(t[4], t[5])});
  const float tmax = std::min({std::max(t[0], t[1]), std::max(t[2], t[3]), std::max(t[4], t[5])});
  if (tmax < 0 || tmin > tmax)
    return -1;
  // A start inside the box reports the exit, as TAABB::Raycast does.
  const float hit = tmin < 0 ? tmax : tmin;
  if (AResult) {
    AResult->T = hit;
    AResult->Hit = true;
    AResult->Point = MulAdd(ARay.Start, ARay.Dir, hit);
    AResult->Normal = Point3DDelta(AResult->Point, Position);
  }
  return hit;
}

// ---------------------------------------------------------------------------------------------- TLine

TLine TLine::Create(int) { return {}; }

TLine TLine::Create(const TPoint3D& A, const TPoint3D& B) { return {A, B}; }

TLine TLine::Create(const TEdge& AEdge) { return {AEdge.Start, AEdge.Stop}; }

bool TLine::Contains(const TPoint3D& p) const { return Point3DLengthSq(ClosestPoint(p) - p) < kContainsTolerance; }

TPoint3D TLine::ClosestPoint(const TPoint3D& p) const
{
  const TPoint3D d = Stop - Start;
  const float dd = Dot(d, d);
  // A segment of zero length has no direction; t = 0 makes its single point the answer.
  float t = dd == 0 ? 0 : F(double(Dot(p - Start, d)) / dd);
  // Limits t to the segment, and the negated form also turns NaN into 0. For (0,0,0) to (4,0,0)
  // and p = (5,3,0), t is 20 / 16 = 1.25, which becomes 1 and gives the end (4,0,0).
  if (!(t > 0))
    t = 0;
  if (!(t < 1))
    t = 1;
  return MulAdd(Start, d, t);
}

bool TLine::SphereLinetest(const TPoint3D& APos, float ARadius) const
{
  // Comparing squares avoids the root. A segment that just touches the sphere counts.
  return double(ARadius) * ARadius >= Point3DLengthSq(APos - ClosestPoint(APos));
}

namespace {
// The ray from a segment's start along its unit direction, and the test that the hit lies on it.
TRaycastData SegmentRay(const TLine& l)
{
  TRaycastData r;
  // The direction has unit length, so the returned t is a distance that WithinSegment can compare
  // with the segment's length.
  r._Set(l.Start, l.GetDirection(false), l.Length());
  return r;
}
// The sign has to be checked before squaring: a miss is -1, whose square 1 would fit into any
// segment of length 1 or more.
bool WithinSegment(const TLine& l, float t) { return t >= 0 && double(l.LengthSq()) >= double(t) * t; }
} // namespace

bool TLine::AABBLinetest(const TAABB& AABB) const { return WithinSegment(*this, AABB.Raycast(SegmentRay(*this))); }

bool TLine::OBBLinetest(const TOBB& OBB) const { return WithinSegment(*this, OBB.Raycast(SegmentRay(*this))); }

bool TLine::OBBLinetest(const TOBB& OBB, PRaycastResult AResult) const
{
  return WithinSegment(*this, OBB.Raycast(SegmentRay(*this), AResult));
}

bool TLine::TriangleLinetest(const TTriangle* triangle) const
{
  // The triangle is hit from its front, so a segment running along its normal reports nothing even
  // when it passes through. The pointer must not be null.
  return WithinSegment(*this, triangle->Raycast(SegmentRay(*this)));
}

float TLine::Length() const { return Start.Distance(Stop); }

float TLine::LengthSq() const { return Point3DLengthSq(Start - Stop); }

TPoint3D TLine::GetDirection(bool AInverse) const
{
  return AInverse ? Point3DNormalize(Start - Stop) : Point3DNormalize(Stop - Start);
}

// ------------------------------------------------------------------------------------------ TTriangle

TTriangle TTriangle::Create(int) { return {}; }

TTriangle TTriangle::Create(const TPoint3D& APoint1, const TPoint3D& APoint2, const TPoint3D& APoint3)
{
  return {APoint1, APoint2, APoint3};
}

TPoint3D& TTriangle::Points(int AIndex)
{
  if (AIndex < 0 || AIndex > 2)
    throw EArgumentOutOfRangeException("TTriangle point index out of range");
  return AIndex == 0 ? A : AIndex == 1 ? B : C;
}

// Shares the range check and the selection with the other overload; casting const away is harmless
// because the result is handed out as const again.
const TPoint3D& TTriangle::Points(int AIndex) const { return const_cast<TTriangle*>(this)->Points(AIndex); }

float& TTriangle::Values(int AIndex)
{
  if (AIndex < 0 || AIndex > 8)
    throw EArgumentOutOfRangeException("TTriangle value index out of range");
  // The nine coordinates are numbered corner by corner: index 5 is corner 5 / 3 = 1 and component
  // 5 % 3 = 2, so B.Z.
  TPoint3D& p = Points(AIndex / 3);
  return AIndex % 3 == 0 ? p.X : AIndex % 3 == 1 ? p.Y : p.Z;
}

float TTriangle::Values(int AIndex) const { return const_cast<TTriangle*>(this)->Values(AIndex); }

bool TTriangle::Contains(const TPoint3D& p) const
{
  // With the corners taken relative to p, the three cross products point the same way when p is
  // inside. One turning against the first puts p outside. A product of 0 passes, so the border
  // belongs to the triangle. The point is expected in the triangle's plane; ClosestPoint projects
  // it there first.
  const TPoint3D a = A - p, b = B - p, c = C - p;
  const TPoint3D u = Point3DCross(b, c), v = Point3DCross(c, a), w = Point3DCross(a, b);
  return !(Dot(u, v) < 0 || Dot(u, w) < 0);
}

TPlane TTriangle::ToPlane() const
{
  const TPoint3D n = Point3DNormalize(Point3DCross(B - A, C - A));
  // Stores n.A, so points of the plane satisfy n.p = Distance, which the plane's ClosestPoint and
  // Raycast read. The order A, B, C decides the side the normal points to and with it the side
  // rays can hit.
  return {n, Dot(n, A)};
}

TAABB TTriangle::ToAABB() const
{
  return TAABB::FromMinMax(Point3DMin(Point3DMin(A, B), C), Point3DMax(Point3DMax(A, B), C));
}

TLine TTriangle::GetLine(int AIndex, bool AInverse) const
{
  TLine l;
  switch (AIndex) {
  case 0: l = {A, B}; break;
  case 1: l = {B, C}; break;
  case 2: l = {C, A}; break;
  // Any other index yields a default line instead of an exception, unlike Points and Values.
  default: return {};
  }
  if (AInverse)
    std::swap(l.Start, l.Stop);
  return l;
}

TPoint3D TTriangle::ClosestPoint(const TPoint3D& p) const
{
  // If the projection on the plane falls inside, it is the nearest point. Otherwise the nearest
  // point lies on the border, and the three sides are compared.
  const TPoint3D q = ToPlane().ClosestPoint(p);
  if (Contains(q))
    return q;
  const TPoint3D c1 = TLine::Create(A, B).ClosestPoint(p), c2 = TLine::Create(B, C).ClosestPoint(p),
                 c3 = TLine::Create(C, A).ClosestPoint(p);
  const float m1 = Point3DLengthSq(p - c1), m2 = Point3DLengthSq(p - c2), m3 = Point3DLengthSq(p - c3);
  // The nearest of the three; on a tie the earlier edge. Beyond a corner two edges tie on that corner,
  // and a strict comparison would fall through to the third edge's point.
  if (m1 <= m2 && m1 <= m3)
    return c1;
  if (m2 <= m3)
    return c2;
  return c3;
}

TPoint3D TTriangle::ClosestPoint2(const TPoint3D& pSource) const
{
  // Writes the point as A + s * e0 + t * e1 and minimises its squared distance to pSource. For A
  // (0,0,0), B (2,0,0), C (0,2,0) and the source (0.5,0.5,3), a = c = 4, b = 0 and d = e = -1, so
  // det is 16 and s and t are both 4. Dividing by det gives 0.25 each and the point (0.5,0.5,0).
  const TPoint3D e0 = B - A, e1 = C - A, v = A - pSource;
  const double a = Dot(e0, e0), b = Dot(e0, e1), c = Dot(e1, e1), d = Dot(e0, v), e = Dot(e1, v);
  const float det = F(a * c - b * b);
  float s = F(b * e - c * d), t = F(b * d - a * e);
  auto clamp01 = [](double x) { return ClampSingle(F(x), 0, 1); };
  // s and t are still multiplied by det here, so the side BC is the line s + t = det. The signs
  // and this sum select one of seven regions: the inside, three sides and three corners.
  if (double(s) + t < det) {
    if (s < 0 && t < 0) {
      // In the corner region at A the sign of d tells whether moving along AB brings the point
      // closer; if not, AC is tried, and the clamp falls back to A itself.
      if (d < 0)
        s = clamp01(-d / a), t = 0;
      else
        s = 0, t = clamp01(-e / c);
    } else if (s < 0) {
      s = 0, t = clamp01(-e / c);
    } else if (t < 0) {
      s = clamp01(-d / a), t = 0;
    } else {
      s = F(double(s) / det), t = F(double(t) / det);
    }
  } else {
    // The squared length of BC. Beyond that side the minimum is sought along s + t = 1, where
    // clamping s to 0 or 1 ends at C or B.
    const double denom = a - 2 * b + c;
    if (s < 0) {
      if (c + e > b + d)
        s = clamp01((c + e - b - d) / denom), t = F(1.0 - s);
      else
        s = 0, t = clamp01(-e / c);
    } else if (t < 0) {
      if (a + d > b + e)
        s = clamp01((c + e - b - d) / denom), t = F(1.0 - s);
      else
        s = clamp01(-d / a), t = 0;
    } else {
      s = clamp01((c + e - b - d) / denom), t = F(1.0 - s);
    }
  }
  return {F(A.X + double(e0.X) * s + double(e1.X) * t), F(A.Y + double(e0.Y) * s + double(e1.Y) * t),
          F(A.Z + double(e0.Z) * s + double(e1.Z) * t)};
}

void TTriangle::Transform(const TPoint3D& APos, const TMat3& ARot)
{
  // Points are row vectors multiplied from the left, so the rotation acts first and the
  // translation after it. The other order would swing the offset around the origin.
  Transform(ARot.ToMatrix3D() * TMatrix3D::CreateTranslation(APos));
}

void TTriangle::Transform(const TMatrix3D& AMat)
{
  // Ray data prepared from the old corners does not follow, so a triangle inside a geometry has to
  // be moved before its accelerator is built.
  A = A * AMat;
  B = B * AMat;
  C = C * AMat;
}

bool TTriangle::IntersectsWith(const TAABB& AABB) const { return TriangleTouchesBox(*this, AABB); }

bool TTriangle::IntersectsWith(const TOBB& OBB) const
{
  const auto corners = ObbCorners(OBB);
  const TPoint3D f[3] = {B - A, C - B, A - C};
  const TPoint3D u[3] = {OBB.Orientation.ex, OBB.Orientation.ey, OBB.Orientation.ez};
  // The box corners are computed once and projected on up to 13 axes: the three box axes, the
  // triangle's normal and the nine cross products of box axes and edges. The first axis with a gap
  // proves the shapes apart.
  auto overlaps = [&](const TPoint3D& axis) {
    return Overlap(PointsInterval(corners, axis), TriangleInterval(*this, axis));
  };
  for (const TPoint3D& axis : u)
    if (!overlaps(axis))
      return false;
  if (!overlaps(Point3DCross(f[0], f[1])))
    return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (!overlaps(Point3DCross(u[i], f[j])))
        return false;
  return true;
}

bool TTriangle::IntersectsWith(const TTriangle& ATriangle) const
{
  const TPoint3D f[3] = {B - A, C - B, A - C};
  const TPoint3D g[3] = {ATriangle.B - ATriangle.A, ATriangle.C - ATriangle.B, ATriangle.A - ATriangle.C};
  // The two normals are tried first, then the nine products of edge pairs. A zero product from
  // parallel edges projects both triangles to 0..0 and separates nothing.
  if (!OverlapOnAxisTriangles(*this, ATriangle, Point3DCross(f[0], f[1])))
    return false;
  if (!OverlapOnAxisTriangles(*this, ATriangle, Point3DCross(g[0], g[1])))
    return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (!OverlapOnAxisTriangles(*this, ATriangle, Point3DCross(g[i], f[j])))
        return false;
  return true;
}

bool TTriangle::IntersectsWithRobust(const TTriangle& o) const
{
  auto passes = [&](const TPoint3D& axis) {
    // An axis of nearly zero length counts as passed, because its direction is mostly rounding and
    // a gap on it would prove nothing.
    return OverlapOnAxisTriangles(*this, o, axis) || RelativeEqual(Point3DLengthSq(axis), 0);
  };
  if (!passes(SatCrossEdge(A, B, B, C)) || !passes(SatCrossEdge(o.A, o.B, o.B, o.C)))
    return false;
  const TPoint3D other[3][2] = {{o.A, o.B}, {o.B, o.C}, {o.C, o.A}};
  const TPoint3D mine[3][2] = {{A, B}, {B, C}, {C, A}};
  for (const auto& pq : other)
    for (const auto& rs : mine)
      if (!passes(SatCrossEdge(pq[0], pq[1], rs[0], rs[1])))
        return false;
  return true;
}

TPoint3D TTriangle::SatCrossEdge(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C, const TPoint3D& D)
{
  const TPoint3D ab = A - B, cd = C - D;
  // Takes two edges, AB and CD. For the parallel edges (0,0,0)-(1,0,0) and (0,1,0)-(1,1,0) the
  // product is zero, n becomes (0,0,-1) and the axis (0,-1,0), which runs from one edge to the
  // other and can still show a gap.
  TPoint3D r = Point3DCross(ab, cd);
  if (!RelativeEqual(Point3DLengthSq(r), 0))
    return r;
  // Parallel edges: an axis perpendicular to ab within the plane of the two edges.
  const TPoint3D n = Point3DCross(ab, C - A);
  r = Point3DCross(ab, n);
  if (!RelativeEqual(Point3DLengthSq(r), 0))
    return r;
  // Both edges lie on one line, so no axis follows from them; the caller lets a zero axis pass.
  return {};
}

// Prepares the triangle's heights again at each call; the hierarchy caches them in RayData for
// that reason.
TPoint3D TTriangle::Barycentric(const TPoint3D& p) const { return BarycentricOf(*this, PrepareRayData(*this), p); }

TPoint3D TTriangle::Center() const
{
  return {F((double(A.X) + B.X + C.X) / 3), F((double(A.Y) + B.Y + C.Y) / 3), F((double(A.Z) + B.Z + C.Z) / 3)};
}

float TTriangle::Raycast(const TRaycastData& ARay) const
{
  TPoint3D q;
  const float t = RaycastPrepared(*this, PrepareRayData(*this), ARay, q);
  // Folds the two kinds of miss, -2 for the plane and -1 for the triangle, into -1.
  return t < 0 ? -1 : t;
}

bool TTriangle::Raycast(const TRaycastData& ARay, PRaycastResult AResult) const
{
  if (AResult)
    *AResult = {};
  const detail::TTriangleRayData data = PrepareRayData(*this);
  TPoint3D q;
  const float t = RaycastPrepared(*this, data, ARay, q);
  if (t < 0)
    return false;
  if (AResult) {
    AResult->T = t;
    AResult->Hit = true;
    AResult->Point = q;
    AResult->Normal = data.N;
  }
  return true;
}

bool TTriangle::Raycast(const TOBB& OBB, std::vector<TRaycastResult>& AResult) const
{
  // Three triangle edges and twelve box edges bring at most one hit each, so 15 slots suffice; the
  // list is cut to the number used at the end.
  AResult.assign(15, TRaycastResult());
  size_t i = 0;
  TRaycastResult r;
  auto cast = [](const TPoint3D& from, const TPoint3D& dir, auto&& test) {
    TRaycastData ray;
    ray._Set(from, dir, 0);
    return test(ray);
  };
  for (int j = 0; j < 3; ++j) {
    const TLine line = GetLine(j, false);
    const float len = line.Length();
    auto boxHit = [&](const TRaycastData& ray) { return OBB.Raycast(ray, &r) > 0 && r.Hit && len >= r.T; };
    // Each edge is cast from its start and, if that finds nothing, from its end. The first success
    // stops the pair, and its T counts from the end it was cast from.
    if (cast(line.Start, line.GetDirection(false), boxHit) || cast(line.Stop, line.GetDirection(true), boxHit))
      AResult[i++] = r;
  }
  const TPlane plane = ToPlane();
  for (const TEdge& edge : OBB.GetEdges()) {
    const TLine line = TLine::Create(edge);
    const float len = line.Length();
    // The plane answers rays that run against its normal, so an edge crossing the other way is
    // found by the cast from its far end.
    auto planeHit = [&](const TRaycastData& ray) { return plane.Raycast(ray, &r) && r.Hit && len > r.T; };
    if (cast(line.Start, line.GetDirection(false), planeHit) || cast(line.Stop, line.GetDirection(true), planeHit))
      AResult[i++] = r;
  }
  AResult.resize(i);
  return i > 0;
}

bool TTriangle::Raycast(const TTriangle& ATriangle, std::vector<TRaycastResult>& AResult) const
{
  AResult.assign(15, TRaycastResult());
  size_t i = 0;
  TRaycastResult r;
  for (int j = 0; j < 3; ++j) {
    const TLine line = ATriangle.GetLine(j, false);
    const float len = line.Length();
    // Casts the edges of ATriangle against this triangle. Being hit from the front side, it may
    // miss a cast from an edge's start and catch the one from its end. T must not exceed the edge
    // length, since the ray itself has no end.
    auto hits = [&](const TPoint3D& from, const TPoint3D& dir) {
      TRaycastData ray;
      ray._Set(from, dir, 0);
      return Raycast(ray, &r) && r.Hit && len >= r.T;
    };
    if (hits(line.Start, line.GetDirection(false)) || hits(line.Stop, line.GetDirection(true)))
      AResult[i++] = r;
  }
  AResult.resize(i);
  return i > 0;
}

// ------------------------------------------------------------------------- bounding-volume hierarchy

namespace {

// BVHNodeSplit lowers the depth before testing it: the root splits at 3, then 2, then 1, and 0
// stops. That makes up to 8 * 8 * 8 = 512 leaves.
constexpr int32_t kBuildDepth = 4;  // the root and two more levels split: leaves three levels down
// Three bits per digit, so 21 digits take 63 bits.
constexpr int kKeyLevels = 21;      // octal digits of a node path in a 64-bit key

// Octant signs of the eight children.
constexpr int kOctant[8][3] = {{-1, 1, -1}, {1, 1, -1}, {-1, 1, 1}, {1, 1, 1},
                               {-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}};

// ------------------------------------------------------------------ ray index of a built hierarchy

constexpr uint32_t kLeafTreeBucket = 8;  // entries per node of a leaf's tree, at most

// Whether a triangle is too thin for its hit points to be bounded: its barycentric test then carries
// rounding errors far above the margin below and may accept points well outside it.
bool IsSliver(const TTriangle& t, const detail::TTriangleRayData& r)
{
  // Den holds squared heights and longest a squared side, so the ratio 1e-4 asks for a smallest
  // height above a hundredth of the longest side. With sides near 1 and a height of 0.005 the
  // value is 0.000025, a sliver. The negation also counts a NaN comparison as a sliver.
  const float longest = std::max({Point3DLengthSq(t.B - t.A), Point3DLengthSq(t.C - t.B), Point3DLengthSq(t.A - t.C)});
  return !(std::min({r.Den[0], r.Den[1], r.Den[2]}) > 1e-4f * longest);
}

// Where the hit points a triangle's test accepts can lie: its bounds grown by a margin well above the
// rounding of the barycentric test (and of forming the hit point) for a triangle that is no sliver.
TAABB HitBounds(const TTriangle& t)
{
  const TAABB b = t.ToAABB();
  // Float rounding grows with the size of the coordinates, so the margin does too, and the 1 keeps
  // a minimum near the origin. Coordinates up to 9 give 0.0002 * 10 = 0.002.
  const float extent = std::max({std::fabs(b.Min.X), std::fabs(b.Min.Y), std::fabs(b.Min.Z), std::fabs(b.Max.X),
                                 std::fabs(b.Max.Y), std::fabs(b.Max.Z)});
  const float m = 2e-4f * (1 + extent);
  return {b.Min - TPoint3D(m, m, m), b.Max + TPoint3D(m, m, m)};
}

// Neutral in a union: the other box comes back unchanged, so bounds can be gathered starting from
// it.
constexpr TAABB kEmptyBox{{kInfinity, kInfinity, kInfinity}, {-kInfinity, -kInfinity, -kInfinity}};
// Marks content whose hit points cannot be bounded. One such box makes the union of its parents
// unbounded too, so the search does not cull the path to it by distance.
constexpr TAABB kUnboundedBox{{-kInfinity, -kInfinity, -kInfinity}, {kInfinity, kInfinity, kInfinity}};

// A subtree of a leaf's tree as its parent sees it.
struct TLeafTreeChild {
  float Min[3], Max[3];
  // With Count above 0, Ref is the first of Count entries; with Count 0, Ref is the index of a
  // tree node.
  uint32_t Ref, Count;
};

// Splits entries [first, first + count) at the median of their centres along the widest spread of
// centres, recursively, appending the nodes to tree. Depth stays below log2(count) + 1.
TLeafTreeChild BuildLeafTree(std::vector<detail::TLeafEntry>& entries, std::vector<detail::TLeafTreeNode>& tree,
                             uint32_t first, uint32_t count)
{
  TLeafTreeChild r{{kInfinity, kInfinity, kInfinity}, {-kInfinity, -kInfinity, -kInfinity}, first, count};
  float cmn[3] = {kInfinity, kInfinity, kInfinity}, cmx[3] = {-kInfinity, -kInfinity, -kInfinity};
  for (uint32_t i = first; i < first + count; ++i) {
    const detail::TLeafEntry& e = entries[i];
    const float lo[3] = {e.Min.X, e.Min.Y, e.Min.Z}, hi[3] = {e.Max.X, e.Max.Y, e.Max.Z};
    for (int k = 0; k < 3; ++k) {
      r.Min[k] = std::min(r.Min[k], lo[k]);
      r.Max[k] = std::max(r.Max[k], hi[k]);
      // Leaving out the halving changes no comparison, since it would scale each centre alike.
      const float c = lo[k] + hi[k];  // twice the centre
      cmn[k] = std::min(cmn[k], c);
      cmx[k] = std::max(cmx[k], c);
    }
  }
  // A small range stays a bucket: r already holds its first entry and count, and no node is made.
  if (count <= kLeafTreeBucket)
    return r;
  const float spread[3] = {cmx[0] - cmn[0], cmx[1] - cmn[1], cmx[2] - cmn[2]};
  float TPoint3D::*axis = spread[0] >= spread[1] && spread[0] >= spread[2] ? &TPoint3D::X
                          : spread[1] >= spread[2]                        ? &TPoint3D::Y
                                                                          : &TPoint3D::Z;
  // Halving by number, not by position, ends the recursion even when many centres coincide. 20
  // entries become 10 and 10, then four buckets of 5.
  const uint32_t half = count / 2;
  // Puts the smaller centres in front of the middle without sorting fully, so both halves stay
  // contiguous ranges. The list order is lost here, which is why each entry carries its Position.
  std::nth_element(entries.begin() + first, entries.begin() + first + half, entries.begin() + first + count,
                   [axis](const detail::TLeafEntry& a, const detail::TLeafEntry& b) {
                     return a.Min.*axis + a.Max.*axis < b.Min.*axis + b.Max.*axis;
                   });
  // The node's place is reserved before the recursion, so the root gets index 0, where VisitLeaf
  // starts.
  const uint32_t at = static_cast<uint32_t>(tree.size());
  tree.emplace_back();
  const TLeafTreeChild sub[2] = {BuildLeafTree(entries, tree, first, half),
                                 BuildLeafTree(entries, tree, first + half, count - half)};
  // Taken after the recursion: the calls append to the vector and may move its storage, while the
  // index stays valid.
  detail::TLeafTreeNode& node = tree[at];
  for (int c = 0; c < 2; ++c) {
    std::copy(sub[c].Min, sub[c].Min + 3, node.Min[c]);
    std::copy(sub[c].Max, sub[c].Max + 3, node.Max[c]);
    node.Ref[c] = sub[c].Ref;
    node.Count[c] = sub[c].Count;
  }
  r.Ref = at;
  r.Count = 0;
  return r;
}

void BuildLeafIndex(TBVHNode& leaf, const TBVHGeometry& g)
{
  detail::TRayIndex& ix = leaf.RayIndex;
  const int32_t count = std::min<int32_t>(leaf.NumTriangles, static_cast<int32_t>(leaf.Triangles.size()));
  std::vector<detail::TLeafEntry> bounded;
  bounded.reserve(count);
  ix.Entries.reserve(count);
  for (int32_t pos = 0; pos < count; ++pos) {
    const int32_t index = leaf.Triangles[pos];
    // A skipped index leaves fewer entries than listed triangles, and VisitLeaf then goes through
    // the plain list instead of the index.
    if (index < 0 || index >= static_cast<int32_t>(g.Triangles.size()))
      continue;  // never hit by the search either
    const detail::TTriangleRayData& r = g.RayData[index];
    const TTriangle& t = g.Triangles[index];
    detail::TLeafEntry e{{r.N.X, r.N.Y, r.N.Z, r.D}, {}, {}, pos, index};
    // Slivers are put in front with infinite bounds, so neither the position check in Try nor the
    // leaf's tree can drop them.
    if (IsSliver(t, r)) {
      e.Min = kUnboundedBox.Min, e.Max = kUnboundedBox.Max;
      ix.Entries.push_back(e);
    } else {
      const TAABB b = HitBounds(t);
      e.Min = b.Min, e.Max = b.Max;
      bounded.push_back(e);
    }
  }
  // Must be read before the bounded entries are appended: it marks where the slivers end.
  ix.NumUnbounded = static_cast<int32_t>(ix.Entries.size());
  ix.Content = ix.NumUnbounded > 0 ? kUnboundedBox : kEmptyBox;
  if (bounded.empty())
    return;
  // The tree refers to entries by their place in the whole list, so building starts behind the
  // slivers.
  const uint32_t first = static_cast<uint32_t>(ix.Entries.size());
  ix.Entries.insert(ix.Entries.end(), bounded.begin(), bounded.end());
  ix.Tree.reserve(2 * (bounded.size() / kLeafTreeBucket) + 1);
  // With at most eight bounded entries no node is appended; the empty tree tells VisitLeaf to try
  // the entries one by one.
  const TLeafTreeChild root = BuildLeafTree(ix.Entries, ix.Tree, first, static_cast<uint32_t>(bounded.size()));
  ix.Content = AABBUnion(ix.Content, {{root.Min[0], root.Min[1], root.Min[2]}, {root.Max[0], root.Max[1], root.Max[2]}});
}

// Fills the ray index of a freshly split subtree; a node's content is the union of its children's.
void BuildRayIndex(TBVHNode& node, const TBVHGeometry& g)
{
  // RayData has to be filled before this runs, because the leaf entries copy their planes from it.
  // Children come first, since a parent's content is made from theirs.
  node.RayIndex = {};
  if (node.Children.empty()) {
    BuildLeafIndex(node, g);
    return;
  }
  TAABB content = kEmptyBox;
  for (TBVHNode& c : node.Children) {
    BuildRayIndex(c, g);
    content = AABBUnion(content, c.RayIndex.Content);
  }
  node.RayIndex.Content = content;
}

void Repoint(TBVHNode& node, TBVHGeometry* g)
{
  // Nodes keep a plain pointer to their geometry. When the geometry moves to a new address, the
  // whole tree has to be told.
  node.Geometry = g;
  for (TBVHNode& c : node.Children)
    Repoint(c, g);
}

// The nearest-hit search. It enters every node whose box the ray touches, as the plain search in
// child order does, but skips a node when the content below it (see TRayIndex) begins beyond the best
// hit so far, and within a leaf walks the leaf's tree the same way. Nothing that could equal or beat
// the best hit is skipped: the content bounds hold every acceptable hit point with a margin, box
// distances are formed in double precision, and the comparison allows for the rounding between a ray
// parameter and the distance of a rounded hit point. Candidates are ranked by distance, then by their
// place in child order (node path, then place in the leaf's list), which is exactly "the first found
// wins" of a search in child order, whatever order they are found in.
class TRayQuery {
public:
  TRayQuery(const TBVHGeometry& g, const TRaycastData& ray) : FGeometry(g), FRay(ray)
  {
    // The cache is trusted if it has one record per triangle; otherwise Consider prepares each
    // triangle as it comes.
    FUseCache = g.RayData.size() == g.Triangles.size();
    // Dir may have any length. This factor turns a ray parameter into a distance that can be
    // compared with FBestDistance.
    FDirLength = std::sqrt(double(ray.Dir.X) * ray.Dir.X + double(ray.Dir.Y) * ray.Dir.Y + double(ray.Dir.Z) * ray.Dir.Z);
    // Start coordinates far from the origin round more coarsely, so the comparison margin grows
    // with them.
    FScale = 1 + std::max({std::fabs(ray.Start.X), std::fabs(ray.Start.Y), std::fabs(ray.Start.Z)});
    const float s[3] = {ray.Start.X, ray.Start.Y, ray.Start.Z}, d[3] = {ray.Dir.X, ray.Dir.Y, ray.Dir.Z};
    for (int k = 0; k < 3; ++k) {
      FStart[k] = s[k];
      FParallel[k] = d[k] == 0;
      // The 0 for a parallel axis is a filler; Enters takes its other branch there.
      FInvDir[k] = FParallel[k] ? 0 : 1 / double(d[k]);
    }
  }

  void Search(const TBVHNode& node) { Visit(node, 0, 0); }

  bool Found() const { return FFound; }
  const TRaycastResult& Best() const { return FBest; }

private:
  // The node's box was hit; its children are entered in order of where their content begins.
  void Visit(const TBVHNode& node, uint64_t key, int level)
  {
    if (node.Children.empty()) {
      VisitLeaf(node, key);
      return;
    }
    struct Entry {
      double Distance;
      int Child;
    } order[8];
    int n = 0;
    for (int k = 0; k < static_cast<int>(node.Children.size()) && k < 8; ++k) {
      const TBVHNode& child = node.Children[k];
      double distance = 0;
      // The child's own box must be touched, as in a plain search, and the content box then gives
      // the distance for ordering. Content reaches past the octant when a triangle sticks out of
      // it.
      if (!SlabTest(child.Bounds, FRay.Start, FRay.Dir).Hit || !Enters(child.RayIndex.Content, distance))
        continue;
      int j = n++;
      // An insertion sort of at most eight entries. The strict comparison keeps children at equal
      // distance in child order.
      for (; j > 0 && order[j - 1].Distance > distance; --j)
        order[j] = order[j - 1];
      order[j] = {distance, k};
    }
    // The root's child takes the highest three bits: level 0 shifts by 60, level 1 by 57.
    // Comparing two keys as numbers thus compares the paths from the root down, the same as child
    // order.
    const int shift = 3 * (kKeyLevels - 1 - std::min(level, kKeyLevels - 1));
    // The list is sorted, so once a child begins beyond the best hit the rest do too. The best hit
    // may improve during the loop, which is why the check is repeated.
    for (int i = 0; i < n && !Beyond(order[i].Distance); ++i)
      Visit(node.Children[order[i].Child], key | (uint64_t(order[i].Child) << shift), level + 1);
  }

  void VisitLeaf(const TBVHNode& node, uint64_t key)
  {
    const detail::TRayIndex& ix = node.RayIndex;
    if (!FUseCache || ix.Entries.size() != node.Triangles.size()) {
      // No index (a node split by hand): every listed triangle in order.
      const int32_t count = std::min<int32_t>(node.NumTriangles, static_cast<int32_t>(node.Triangles.size()));
      for (int32_t pos = 0; pos < count; ++pos)
        Consider(node.Triangles[pos], key, pos);
      return;
    }
    if (ix.Tree.empty()) {
      for (const detail::TLeafEntry& e : ix.Entries)
        Try(e, key);
      return;
    }
    // Slivers are not in the tree and are tried first; a hit found here already shortens the walk
    // below.
    for (int32_t i = 0; i < ix.NumUnbounded; ++i)
      Try(ix.Entries[i], key);
    struct Pending {
      double Distance;
      uint32_t Ref, Count;
    } stack[64];  // the tree is balanced: its depth stays below 32
    int top = 0;
    stack[top++] = {0, 0, 0};  // the root, whose box is the leaf's content
    while (top > 0) {
      const Pending p = stack[--top];
      // Checked again on popping: a hit found since the push may have put this box out of reach.
      if (Beyond(p.Distance))
        continue;
      // A range of entries rather than a node, see TLeafTreeChild.
      if (p.Count > 0) {
        for (uint32_t i = p.Ref; i < p.Ref + p.Count; ++i)
          Try(ix.Entries[i], key);
        continue;
      }
      const detail::TLeafTreeNode& n = ix.Tree[p.Ref];
      double d0 = 0, d1 = 0;
      const bool in0 = Enters(n.Min[0], n.Max[0], d0), in1 = Enters(n.Min[1], n.Max[1], d1);
      // The nearer child goes on top.
      if (in0 && in1 && d0 <= d1) {
        stack[top++] = {d1, n.Ref[1], n.Count[1]};
        stack[top++] = {d0, n.Ref[0], n.Count[0]};
      } else {
        if (in0)
          stack[top++] = {d0, n.Ref[0], n.Count[0]};
        if (in1)
          stack[top++] = {d1, n.Ref[1], n.Count[1]};
      }
    }
  }

  // Where the ray (t >= 0) enters a box, in double precision; false when it misses the box.
  bool Enters(const float* mn, const float* mx, double& distance) const
  {
    // Starting at 0 limits the test to the ray's forward part. A start inside the box gives the
    // distance 0, and a box behind the start ends with tmax below tmin.
    double tmin = 0, tmax = kInfinity;
    for (int k = 0; k < 3; ++k) {
      if (FParallel[k]) {
        if (FStart[k] < mn[k] || FStart[k] > mx[k])
          return false;
        continue;
      }
      const double t1 = (mn[k] - FStart[k]) * FInvDir[k], t2 = (mx[k] - FStart[k]) * FInvDir[k];
      tmin = std::max(tmin, std::min(t1, t2));
      tmax = std::min(tmax, std::max(t1, t2));
    }
    distance = tmin;
    return !(tmin > tmax);
  }

  bool Enters(const TAABB& box, double& distance) const
  {
    const float mn[3] = {box.Min.X, box.Min.Y, box.Min.Z}, mx[3] = {box.Max.X, box.Max.Y, box.Max.Z};
    return Enters(mn, mx, distance);
  }


  // Whether everything from this ray parameter on lies clearly beyond the best hit.
  bool Beyond(double t) const { return FFound && t * FDirLength > FBestDistance + Margin(); }

  // The plane part of the triangle test from the compact entry (the same arithmetic as the full test,
  // so it rejects nothing the full test accepts): facing away, behind the start, clearly beyond the
  // best hit, or the plane's hit point outside where the triangle's hits can lie.
  void Try(const detail::TLeafEntry& e, uint64_t key)
  {
    const TVector3D& plane = e.Plane;
    const float nd = F(double(FRay.Dir.X) * plane.X + double(FRay.Dir.Y) * plane.Y + double(FRay.Dir.Z) * plane.Z);
    if (!(nd < 0))
      return;
    const float sn = F(double(FRay.Start.X) * plane.X + double(FRay.Start.Y) * plane.Y + double(FRay.Start.Z) * plane.Z);
    const float t = F((double(plane.W) - sn) / nd);
    if (!(t >= 0) || Beyond(t))
      return;
    const TPoint3D q = MulAdd(FRay.Start, FRay.Dir, t);
    // Drops a plane hit that cannot lie in the triangle before the costlier barycentric test. The
    // bounds contain the margin of HitBounds, so a point accepted by the full test is not lost.
    if (q.X >= e.Min.X && q.X <= e.Max.X && q.Y >= e.Min.Y && q.Y <= e.Max.Y && q.Z >= e.Min.Z && q.Z <= e.Max.Z)
      Consider(e.Index, key, e.Position);
  }

  void Consider(int32_t index, uint64_t key, int32_t pos)
  {
    if (index < 0 || index >= static_cast<int32_t>(FGeometry.Triangles.size()))
      return;
    const TTriangle& tri = FGeometry.Triangles[index];
    detail::TTriangleRayData local;
    // Refers to the cached record, or to a local one that is filled just when no cache can be
    // used.
    const detail::TTriangleRayData& data = FUseCache ? FGeometry.RayData[index] : (local = PrepareRayData(tri));
    TPoint3D q;
    const float t = RaycastPrepared(tri, data, FRay, q);
    if (t < 0)
      return;
    // Candidates are ranked by the distance of the rounded hit point, not by t; Beyond allows for
    // the difference through its margin.
    const float d = q.Distance(FRay.Start);
    // Turns away infinite and NaN distances, which could not be ranked.
    if (!(d < kInfinity))
      return;
    // On equal distance the smaller key wins, then the smaller position. A triangle that spans
    // several octants is met more than once at the same distance; the result keeps the place that
    // comes first in child order.
    if (FFound && (d > FBestDistance || (d == FBestDistance && !(key < FBestKey || (key == FBestKey && pos < FBestPos)))))
      return;
    FFound = true;
    FBestDistance = d;
    FBestKey = key;
    FBestPos = pos;
    FBest = {t, data.N, true, q};
  }

  // Covers the rounding between a distance along the ray and the distance of a rounded hit point.
  double Margin() const { return 1e-5 * (FScale + FBestDistance); }

  const TBVHGeometry& FGeometry;
  const TRaycastData& FRay;
  bool FUseCache = false;
  double FStart[3];
  double FInvDir[3];
  bool FParallel[3];
  double FDirLength = 1;
  double FScale = 1;
  bool FFound = false;
  float FBestDistance = kInfinity;
  uint64_t FBestKey = 0;
  int32_t FBestPos = 0;
  TRaycastResult FBest;
};

// Copies bytes, so the buffer needs no alignment. The position is not checked here; Create stays
// below Count.
uint32_t ReadIndex(const TBVHIndexSource& s, int32_t position)
{
  if (s.Is32Bit) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(s.Data) + size_t(position) * 4, 4);
    return v;
  }
  uint16_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(s.Data) + size_t(position) * 2, 2);
  return v;
}

TPoint3D ReadPosition(const TBVHVertexSource& s, uint32_t index)
{
  // An index that points past the vertices throws instead of reading foreign memory. Count was
  // checked to be non-negative before, so the cast keeps its value.
  if (index >= static_cast<uint32_t>(s.Count))
    throw EArgumentOutOfRangeException("Argument out of range");
  float v[3];
  // The position is the first 12 bytes of a vertex; Stride skips whatever else a vertex carries.
  // The offset is computed in size_t, so a large mesh does not overflow 32 bits.
  std::memcpy(v, static_cast<const uint8_t*>(s.Data) + size_t(index) * size_t(s.Stride), sizeof v);
  return {v[0], v[1], v[2]};
}

int32_t CheckedCount(size_t n)
{
  // The sources count in 32-bit signed numbers; a larger span is refused rather than cut short.
  if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EArgumentOutOfRangeException("Argument out of range");
  return static_cast<int32_t>(n);
}

} // namespace

TBVHNode TBVHNode::Create(TBVHGeometry* AGeometry)
{
  TBVHNode n;
  n.Geometry = AGeometry;
  return n;
}

bool TBVHNode::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const
{
  // The box test writes into ARes as well. If the triangles are missed afterwards, ARes keeps the
  // box's T and point with Hit false, so callers must go by Hit or the return value.
  if (!Bounds.Raycast(ARay, ARes))
    return false;
  ARes.Hit = false;
  if (!Geometry)
    return false;
  TRayQuery query(*Geometry, ARay);
  query.Search(*this);
  if (query.Found())
    ARes = query.Best();
  return query.Found();
}

bool TBVHNode::IntersectsWith(const TAABB& A) const { return AABBOverlaps(Bounds, A); }

bool TBVHNode::IntersectsWith(const TAABB& A, const TBVHNode*& ANode) const
{
  ANode = nullptr;
  if (!AABBOverlaps(Bounds, A))
    return false;
  ANode = this;
  // Follows the first overlapping child at each level and reports the deepest node reached. Boxes
  // alone are compared, so the node need not hold a triangle that touches A.
  for (const TBVHNode& child : Children) {
    const TBVHNode* sub = nullptr;
    if (child.IntersectsWith(A, sub)) {
      ANode = sub;
      break;
    }
  }
  return true;
}

TBVHGeometry::TBVHGeometry(TBVHGeometry&& other) noexcept
    : Accelerator(std::move(other.Accelerator)), NumTriangles(other.NumTriangles),
      Triangles(std::move(other.Triangles)), RayData(std::move(other.RayData))
{
  // The moved-from geometry is left empty, and the nodes taken over still point at its old address
  // until Repoint corrects them.
  other.NumTriangles = 0;
  if (Accelerator)
    Repoint(*Accelerator, this);
}

TBVHGeometry& TBVHGeometry::operator=(TBVHGeometry&& other) noexcept
{
  if (this != &other) {
    // Assigning the pointer frees the tree this geometry had before; the self-check above keeps an
    // object from emptying itself.
    Accelerator = std::move(other.Accelerator);
    NumTriangles = std::exchange(other.NumTriangles, 0);
    Triangles = std::move(other.Triangles);
    RayData = std::move(other.RayData);
    if (Accelerator)
      Repoint(*Accelerator, this);
  }
  return *this;
}

TBVHGeometry::~TBVHGeometry() = default;

TBVHGeometry TBVHGeometry::Create(int) { return TBVHGeometry(); }

TBVHGeometry TBVHGeometry::Create(const TBVHVertexSource* AVertexSource, const TBVHIndexSource* AIndexSource,
                                  const TMatrix3D& ALocal)
{
  TBVHGeometry g;
  // Missing sources or fewer than three indices give an empty geometry, while malformed vertex
  // data throws.
  if (!AVertexSource || !AIndexSource || !AIndexSource->Data || AIndexSource->Count < 3)
    return g;
  const TBVHVertexSource& vs = *AVertexSource;
  if (vs.Count < 0 || (vs.Count > 0 && (!vs.Data || vs.Stride < static_cast<int32_t>(sizeof(TPoint3D)))))
    throw EArgumentOutOfRangeException("Argument out of range");
  // One or two left-over indices are ignored: 8 indices make 2 triangles.
  const int32_t n = AIndexSource->Count / 3;
  g.Triangles.resize(n);
  const bool identity = ALocal.IsIdentity();
  for (int32_t i = 0; i < n; ++i) {
    TTriangle& t = g.Triangles[i];
    // The corners are read backwards: the indices 0, 1, 2 give A = vertex 2, B = vertex 1, C =
    // vertex 0. This turns the normal to the other side, and ray tests accept hits from the
    // normal's side, so the order decides which face of the mesh can be hit.
    t.A = ReadPosition(vs, ReadIndex(*AIndexSource, 3 * i + 2));
    t.B = ReadPosition(vs, ReadIndex(*AIndexSource, 3 * i + 1));
    t.C = ReadPosition(vs, ReadIndex(*AIndexSource, 3 * i));
    if (!identity)
      t.Transform(ALocal);
  }
  g.NumTriangles = n;
  return g;
}

TBVHGeometry TBVHGeometry::Create(std::span<const TPoint3D> APositions, std::span<const uint32_t> AIndices,
                                  const TMatrix3D& ALocal)
{
  // The sources only borrow the spans for this call; the triangles made from them are copies, so
  // the caller may free its arrays afterwards.
  const TBVHVertexSource vs{APositions.data(), CheckedCount(APositions.size()), sizeof(TPoint3D)};
  const TBVHIndexSource is{AIndices.data(), CheckedCount(AIndices.size()), true};
  return Create(&vs, &is, ALocal);
}

TBVHGeometry TBVHGeometry::Create(std::span<const TPoint3D> APositions, std::span<const uint16_t> AIndices,
                                  const TMatrix3D& ALocal)
{
  const TBVHVertexSource vs{APositions.data(), CheckedCount(APositions.size()), sizeof(TPoint3D)};
  const TBVHIndexSource is{AIndices.data(), CheckedCount(AIndices.size()), false};
  return Create(&vs, &is, ALocal);
}

bool TBVHGeometry::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const
{
  // Ray queries need the accelerator and report a miss without it, whereas the box queries below
  // fall back to testing the triangles one by one.
  if (!Accelerator) {
    ARes = {};
    return false;
  }
  return Accelerator->Raycast(ARay, ARes);
}

bool TBVHGeometry::IntersectsWith(const TAABB& A) const
{
  const TBVHNode* node = nullptr;
  return BVHIntersectsAABB(this, A, node);
}

bool TBVHGeometry::IntersectsWith(const TAABB& A, const TBVHNode*& ANode) const
{
  return BVHIntersectsAABB(this, A, ANode);
}

void BVHBuildAccelerator(TBVHGeometry* AGeometry)
{
  // An existing accelerator is kept, even if the triangles have changed since;
  // BVHReleaseAccelerator makes way for a new one.
  if (!AGeometry || AGeometry->Accelerator)
    return;
  const int32_t n = std::min<int32_t>(AGeometry->NumTriangles, static_cast<int32_t>(AGeometry->Triangles.size()));
  if (n <= 0)
    return;
  const std::vector<TTriangle>& tris = AGeometry->Triangles;
  // Seeded from a real corner, so the bounds do not take in the origin by accident.
  TPoint3D mn = tris[0].A, mx = tris[0].A;
  for (int32_t i = 0; i < n; ++i)
    for (const TPoint3D* p : {&tris[i].A, &tris[i].B, &tris[i].C}) {
      mn = Point3DMin(mn, *p);
      mx = Point3DMax(mx, *p);
    }
  auto root = std::make_unique<TBVHNode>(TBVHNode::Create(AGeometry));
  root->Bounds = TAABB::FromMinMax(mn, mx);
  root->NumTriangles = n;
  root->Triangles.resize(n);
  // The root lists the triangles as 0, 1, 2 and so on; the splits pass these numbers down in the
  // same order, which defines the tie-break of the search.
  std::iota(root->Triangles.begin(), root->Triangles.end(), 0);
  // Sized by the whole triangle vector, even if NumTriangles is smaller, because TRayQuery accepts
  // the cache when both sizes agree.
  AGeometry->RayData.resize(tris.size());
  for (size_t i = 0; i < tris.size(); ++i)
    AGeometry->RayData[i] = PrepareRayData(tris[i]);
  // Ownership passes to the geometry on the next line, so the node is reached through this pointer
  // from then on.
  TBVHNode* rootNode = root.get();
  AGeometry->Accelerator = std::move(root);
  BVHNodeSplit(rootNode, AGeometry, kBuildDepth);
  // Has to come last: splitting resets the ray indexes and moves the triangles down, so the leaf
  // lists are final only now.
  BuildRayIndex(*rootNode, *AGeometry);
}

void BVHNodeSplit(TBVHNode* ANode, TBVHGeometry* AGeometry, int32_t ADepth)
{
  // A depth that is already exhausted splits nothing (a start at 0 or below would never end).
  if (!ANode || !AGeometry || --ADepth <= 0)
    return;
  // An empty node gets no children and remains an empty leaf. Children that are already there are
  // kept and filled.
  if (ANode->Children.empty() && ANode->NumTriangles > 0) {
    const TPoint3D c = ANode->Bounds.GetPosition();
    const TPoint3D h = ANode->Bounds.GetSize() * 0.5f;
    ANode->Children.resize(8);
    for (int k = 0; k < 8; ++k) {
      // For the node (0,0,0)..(2,2,2) the centre is (1,1,1) and octant 0, with signs (-1,1,-1),
      // has the corner (0,2,0). The child box is then (0,1,0)..(1,2,1).
      const TPoint3D corner = c + TPoint3D(kOctant[k][0] * h.X, kOctant[k][1] * h.Y, kOctant[k][2] * h.Z);
      ANode->Children[k].Bounds = TAABB::FromMinMax(Point3DMin(c, corner), Point3DMax(c, corner));
    }
  }
  if (!ANode->Children.empty() && ANode->NumTriangles > 0) {
    // One pass over the triangles, each compared with every child's box on the coordinate axes
    // (the first test of TriangleTouchesBox) before the full test: every child list still receives
    // its triangles in the node's order.
    const int32_t count = std::min<int32_t>(ANode->NumTriangles, static_cast<int32_t>(ANode->Triangles.size()));
    std::vector<TCoordinateRange> boxes;
    for (TBVHNode& child : ANode->Children) {
      // Children were created without a geometry and inherit the node's.
      child.Geometry = ANode->Geometry;
      boxes.push_back(CoordinateRange(child.Bounds.Min, child.Bounds.Max, child.Bounds.Max));
    }
    for (int32_t i = 0; i < count; ++i) {
      const int32_t index = ANode->Triangles[i];
      const TTriangle& t = AGeometry->Triangles[index];
      const TCoordinateRange tr = CoordinateRange(t.A, t.B, t.C);
      for (size_t k = 0; k < boxes.size(); ++k) {
        const TCoordinateRange& b = boxes[k];
        bool apart = false;
        for (int a = 0; a < 3; ++a)
          apart = apart || !(b.Max[a] >= tr.Min[a] && tr.Max[a] >= b.Min[a]);
        // A triangle goes to each child it touches, so one that crosses the centre is stored
        // several times and the children's counts can add up to more than the node's.
        if (!apart && TriangleTouchesBox(t, ANode->Children[k].Bounds))
          ANode->Children[k].Triangles.push_back(index);
      }
    }
    for (TBVHNode& child : ANode->Children) {
      child.Triangles.shrink_to_fit();
      child.NumTriangles = static_cast<int32_t>(child.Triangles.size());
    }
  }
  // The triangles now live in the children. Emptying the node keeps queries from testing them
  // twice, and an index built for the old list would no longer fit.
  ANode->NumTriangles = 0;
  ANode->Triangles = {};
  ANode->RayIndex = {};
  for (TBVHNode& child : ANode->Children)
    BVHNodeSplit(&child, AGeometry, ADepth);
}

void BVHNodeClear(TBVHNode* ANode)
{
  if (!ANode)
    return;
  // Works from the leaves up and leaves Bounds and Geometry as they are, so a cleared node still
  // knows its box.
  for (TBVHNode& child : ANode->Children)
    BVHNodeClear(&child);
  ANode->Children = {};
  ANode->Triangles = {};
  ANode->RayIndex = {};
  ANode->NumTriangles = 0;
}

void BVHReleaseAccelerator(std::unique_ptr<TBVHNode>& ANode)
{
  if (!ANode)
    return;
  // The cached ray data belongs to the geometry's own tree and goes with it; releasing a detached
  // node leaves the cache alone. The triangles stay, so the accelerator can be built again.
  if (ANode->Geometry && ANode->Geometry->Accelerator.get() == ANode.get())
    ANode->Geometry->RayData = {};
  BVHNodeClear(ANode.get());
  ANode.reset();
}

bool BVHIntersectsAABB(const TBVHGeometry* AGeometry, const TAABB& A, const TBVHNode*& ANode)
{
  ANode = nullptr;
  if (!AGeometry)
    return false;
  const std::vector<TTriangle>& tris = AGeometry->Triangles;
  // Without a tree the triangles are tested in turn, and a hit returns true with ANode still null,
  // so callers must not take a node for granted.
  if (!AGeometry->Accelerator) {
    const int32_t n = std::min<int32_t>(AGeometry->NumTriangles, static_cast<int32_t>(tris.size()));
    for (int32_t i = 0; i < n; ++i)
      if (tris[i].IntersectsWith(A))
        return true;
    return false;
  }
  // Breadth first from the root, whose own box is not tested. The first node with a touching
  // triangle ends the search.
  std::deque<const TBVHNode*> queue{AGeometry->Accelerator.get()};
  while (!queue.empty()) {
    const TBVHNode* node = queue.front();
    queue.pop_front();
    const int32_t count = std::min<int32_t>(node->NumTriangles, static_cast<int32_t>(node->Triangles.size()));
    for (int32_t i = 0; i < count; ++i) {
      const int32_t index = node->Triangles[i];
      if (index >= 0 && index < static_cast<int32_t>(tris.size()) && tris[index].IntersectsWith(A)) {
        ANode = node;
        return true;
      }
    }
    // Children are queued from last to first, so among nodes of equal depth the one with the
    // higher child number is looked at first. This decides which node is reported when several
    // would do.
    for (auto it = node->Children.rbegin(); it != node->Children.rend(); ++it)
      if (AABBOverlaps(it->Bounds, A))
        queue.push_back(&*it);
  }
  return false;
}
