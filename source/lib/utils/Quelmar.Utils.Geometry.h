#pragma once
// Collision and picking geometry: rays and hit results, axis-aligned and oriented boxes, line segments,
// planes, triangles with their separating-axis tests, and an octree-shaped bounding-volume hierarchy
// over a triangle soup.
//
// Single precision; sums and products are formed in double and rounded when stored. Ray tests return
// the hit distance along the ray or -1 for a miss. Operations taking a PRaycastResult accept nullptr;
// when one is given it is cleared before it is filled.
//
// Plane sign conventions differ between operations (kept because callers rely on each):
// TPlane::Create(P1, P2, P3), SignedDistance and ToVector3D use n.p + d = 0; Raycast, ClosestPoint,
// Contains, IntersectsWith and TTriangle::ToPlane use n.p = d.
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "lib/utils/Quelmar.Utils.Matrices.h"
#include "platform/Types3D.h"

struct TRaycastData {
  TPoint3D Start;
  TPoint3D Dir;  // callers pass a unit direction
  float T = 0;   // end time given by the caller (not a search limit)
  float Toi = 0;  // time of impact
  TPoint3D Normal;  // carried with the ray and copied into box hit results

  // Sets Start, Dir and T; Toi and Normal keep their values.
  void _Set(const TPoint3D& StartPoint, const TPoint3D& Direction, float EndPointTime);
  TPoint3D GetImpactPoint() const;  // Start + Dir * Toi
};

struct TRaycastResult {
  float T = 0;
  TPoint3D Normal;
  bool Hit = false;
  TPoint3D Point;
  friend constexpr bool operator==(const TRaycastResult&, const TRaycastResult&) = default;
};
using PRaycastResult = TRaycastResult*;

struct TEdge {
  TPoint3D Start, Stop;
};

struct TOBB;
struct TPlane;

using TCornerArray = std::array<TPoint3D, 8>;

struct TAABB {
  TPoint3D Min, Max;  // no operation reorders the two corners

  static TAABB Create(float X, float Y, float Z);  // size (X, Y, Z) centred on the origin
  static TAABB CreateFromOrigin(const TPoint3D& AOrigin, const TPoint3D& ASize, const TPoint3D& AOffset);
  static TAABB FromMinMax(const TPoint3D& AMin, const TPoint3D& AMax);
  static TAABB FromBoundingBox(const TBoundingBox& ABox);  // (Left, Top, Near) .. (Right, Bottom, Far)

  bool Contains(const TAABB& Other) const;  // inclusive
  bool Contains(const TPoint3D& Point) const;  // inclusive
  float SurfaceArea() const;
  // Slab test: the entry distance, the exit distance when the start lies inside, -1 on a miss. A zero
  // direction component treats that axis as unbounded when the start lies within the slab (and as a
  // miss otherwise) instead of dividing by zero.
  float Raycast(const TRaycastData& ARay) const;
  // On a hit the result carries the ray's own Normal (not a face normal).
  bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
  TAABB Combine(const TAABB& B) const;
  TPoint3D GetPosition() const;  // the centre
  TPoint3D GetSize() const;  // full edge lengths
  TPoint3D GetExtent() const;  // half edge lengths
  // X varies fastest, then Y, then Z.
  void GetCorners(TCornerArray& APoints) const;
  // Six planes (n, d) through the faces; see the source for which way each normal points.
  void GetPlanes(std::vector<TVector3D>& APlanes) const;
  // Moves the box by APos; the rotation does not change an axis-aligned box.
  void Transform(const TPoint3D& APos, const TMat3& ARot);
  TAABB Inflate(float AFactor) const;
  // Of the centre and the eight corners, the nearest (farthest) to APos; the earlier one on ties.
  void GetClosestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const;
  void GetFarestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const;
  TPoint3D GetVertexP(const TPoint3D& ANormal) const;
  TPoint3D GetVertexN(const TPoint3D& ANormal) const;
  friend constexpr bool operator==(const TAABB&, const TAABB&) = default;
};

struct TPlane {
  TPoint3D Normal;
  float Distance = 0;

  static TPlane CreateEmpty(int ADummy);
  static TPlane Create(const TPoint3D& ANormal, float ADistance);
  // n = the normalised ANormal; d = -(APoint . ANormal) with ANormal as passed.
  static TPlane Create(const TPoint3D& ANormal, const TPoint3D& APoint);
  static TPlane Create(const TPoint3D& P1, const TPoint3D& P2, const TPoint3D& P3);
  static TPlane Create(const TVector3D& AVector);  // n from the homogeneous point, d = W

  // |n.p - d| < 1e-8: points on either side of the plane are rejected.
  bool Contains(const TPoint3D& p) const;
  TPoint3D ClosestPoint(const TPoint3D& p) const;
  bool IntersectsWith(const TOBB& AOBB) const;
  // With the box's half extents: |n.centre - d| <= e.X|n.X| + e.Y|n.Y| + e.Z|n.Z|.
  bool IntersectsWith(const TAABB& AAABB) const;
  // True when the two normals are parallel (|m x k|^2 < 1e-8).
  bool IntersectsWith(const TPlane& APlane) const;
  float SignedDistance(const TPoint3D& APoint) const;  // n.p + d
  // Only rays running against the normal hit (n.p = d); -1 on a miss.
  float Raycast(const TRaycastData& ray) const;
  bool Raycast(const TRaycastData& ray, PRaycastResult AResult) const;
  TVector3D ToVector3D() const;  // (n, d)
};

struct TOBB {
  TPoint3D Position;  // centre
  TPoint3D Size;  // half extents along the local axes
  TMat3 Orientation;  // local axes as the rows ex, ey, ez

  // A box of the given full edge lengths at the origin, identity orientation.
  static TOBB Create(float AWidth, float AHeight, float ADepth);
  // Half extents ASize at APosition, identity orientation.
  static TOBB Create(const TPoint3D& ASize, const TPoint3D& APosition);
  static TOBB Create(const TPoint3D& ASize, const TPoint3D& APosition, const TMat3& AOrientation);

  TPoint3D& GetAxis(int AIndex);
  const TPoint3D& GetAxis(int AIndex) const;
  bool Contains(const TPoint3D& APoint) const;
  void GetCorners(std::vector<TPoint3D>& AVertices) const;  // o0 .. o7
  std::vector<TEdge> GetEdges() const;
  TAABB GetAABB() const;
  TPoint3D ClosestPoint(const TPoint3D& APoint) const;
  float Raycast(const TRaycastData& ARay) const;
  // On a hit the normal points from the hit point towards the centre.
  float Raycast(const TRaycastData& ARay, PRaycastResult AResult) const;
};

struct TTriangle;
using PTriangle = TTriangle*;

struct TLine {
  TPoint3D Start, Stop;

  static TLine Create(int ADummy);
  static TLine Create(const TPoint3D& A, const TPoint3D& B);
  static TLine Create(const TEdge& AEdge);

  bool Contains(const TPoint3D& p) const;
  // Clamped to the segment; a zero-length segment gives Start.
  TPoint3D ClosestPoint(const TPoint3D& p) const;
  bool SphereLinetest(const TPoint3D& APos, float ARadius) const;
  bool AABBLinetest(const TAABB& AABB) const;
  bool OBBLinetest(const TOBB& OBB) const;
  bool OBBLinetest(const TOBB& OBB, PRaycastResult AResult) const;
  bool TriangleLinetest(const TTriangle* triangle) const;
  float Length() const;
  float LengthSq() const;
  TPoint3D GetDirection(bool AInverse) const;
};

// Separating-axis helpers.
struct TInterval {
  float Min = 0, Max = 0;
};

struct TTriangle {
  TPoint3D A, B, C;

  static TTriangle Create(int ADummy);
  static TTriangle Create(const TPoint3D& APoint1, const TPoint3D& APoint2, const TPoint3D& APoint3);

  // The corners as an array (0..2) and the nine singles as an array (0..8).
  TPoint3D& Points(int AIndex);
  const TPoint3D& Points(int AIndex) const;
  float& Values(int AIndex);
  float Values(int AIndex) const;

  // Whether p projects into the triangle (the distance from the plane is not tested).
  bool Contains(const TPoint3D& p) const;
  TPlane ToPlane() const;  // n = normalised (B-A) x (C-A), Distance = n.A
  TAABB ToAABB() const;
  TLine GetLine(int AIndex, bool AInverse) const;  // 0: AB, 1: BC, 2: CA; other indices a zero line
  TPoint3D ClosestPoint(const TPoint3D& p) const;
  TPoint3D ClosestPoint2(const TPoint3D& pSource) const;
  void Transform(const TPoint3D& APos, const TMat3& ARot);  // rotation first, then translation
  void Transform(const TMatrix3D& AMat);
  bool IntersectsWith(const TAABB& AABB) const;  // 13-axis separating-axis test
  bool IntersectsWith(const TOBB& OBB) const;
  bool IntersectsWith(const TTriangle& ATriangle) const;  // 11 axes
  bool IntersectsWithRobust(const TTriangle& ATriangle) const;
  static TPoint3D SatCrossEdge(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C, const TPoint3D& D);
  TPoint3D Barycentric(const TPoint3D& p) const;
  TPoint3D Center() const;  // the centroid
  float Raycast(const TRaycastData& ARay) const;
  bool Raycast(const TRaycastData& ARay, PRaycastResult AResult) const;
  // Contact points with a box: the triangle's edges cast at the box, then the box's edges at the
  // triangle's plane; at most 15 entries.
  bool Raycast(const TOBB& OBB, std::vector<TRaycastResult>& AResult) const;
  bool Raycast(const TTriangle& ATriangle, std::vector<TRaycastResult>& AResult) const;
};

float ClampSingle(float AValue, float AMin, float AMax);
bool RelativeEqual(float A, float B);  // |A - B| <= 1e-8 * max(1, |A|, |B|)
bool AABBOverlaps(const TAABB& A, const TAABB& B);  // touching boxes overlap
TAABB AABBUnion(const TAABB& A, const TAABB& B);
TPoint3D Point3DProject(const TPoint3D& A, const TPoint3D& B);  // projection of A onto B
std::vector<TPoint3D> BoundingBoxCorners(const TBoundingBox& ABox);
TBoundingBox TransformBoundingBox(const TBoundingBox& ABox, const TMatrix3D& AMatrix);

TInterval TriangleInterval(const TTriangle& ATriangle, const TPoint3D& AAxis);
TInterval AABBInterval(const TAABB& ABox, const TPoint3D& AAxis);
TInterval OBBInterval(const TOBB& ABox, const TPoint3D& AAxis);
bool OverlapOnAxisAABBTriangle(const TAABB& ABox, const TTriangle& ATriangle, const TPoint3D& AAxis);
bool OverlapOnAxisOBBTriangle(const TOBB& ABox, const TTriangle& ATriangle, const TPoint3D& AAxis);
bool OverlapOnAxisTriangles(const TTriangle& T1, const TTriangle& T2, const TPoint3D& AAxis);

// ------------------------------------------------------------------------- bounding-volume hierarchy
//
// A fixed-depth octree over the triangles of one geometry: every split divides a node's box into its
// eight octants and a triangle goes to every octant it touches. Triangles live in the leaves only.
// Ray queries return the nearest hit by distance from the ray start; among equal distances the one
// found first in child order 0..7 (and list order within a leaf) wins.

struct TBVHGeometry;

namespace detail {
// One triangle of a leaf in the ray search's compact form.
struct TLeafEntry {
  TVector3D Plane;  // (n, d) with n.p = d
  TPoint3D Min, Max;  // where the triangle's accepted hit points can lie: its bounds with a margin
  int32_t Position = 0;  // place in the leaf's Triangles (ranks equally near hits)
  int32_t Index = 0;  // the triangle
};

// A node of the small binary hierarchy over a leaf's entries, one cache line: the boxes of its two
// children, each either another node (Count 0, Ref its index) or Count entries from Ref on.
struct alignas(64) TLeafTreeNode {
  float Min[2][3], Max[2][3];
  uint32_t Ref[2] = {0, 0}, Count[2] = {0, 0};
};

// What the ray search keeps beside a node's own fields, filled by the build. Content bounds every
// hit point any triangle below the node can yield (it may reach beyond the node's box, since a
// triangle is listed wherever it touches); the search skips nodes whose content begins beyond the
// best hit. A leaf also keeps its entries: first the unbounded ones (slivers, whose barycentric test
// is too inexact to bound), then the rest in the order of its tree (rooted at Tree[0]; no tree when
// they are few).
struct TRayIndex {
  static constexpr float kUnbounded = std::numeric_limits<float>::infinity();
  TAABB Content{{-kUnbounded, -kUnbounded, -kUnbounded}, {kUnbounded, kUnbounded, kUnbounded}};
  std::vector<TLeafEntry> Entries;
  std::vector<TLeafTreeNode> Tree;
  int32_t NumUnbounded = 0;
};
} // namespace detail

struct TBVHNode {
  TBVHGeometry* Geometry = nullptr;  // not owned
  TAABB Bounds;
  std::vector<TBVHNode> Children;  // empty, or eight in octant order
  int32_t NumTriangles = 0;
  std::vector<int32_t> Triangles;  // indices into the geometry's Triangles
  // Filled by the build for the ray search; a node split or filled by hand has none and is searched
  // plainly.
  detail::TRayIndex RayIndex;

  static TBVHNode Create(TBVHGeometry* AGeometry);
  bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
  bool IntersectsWith(const TAABB& A) const;  // the node box overlaps A
  // Descent by boxes only: the deepest node along the first overlapping children.
  bool IntersectsWith(const TAABB& A, const TBVHNode*& ANode) const;
};
using PBVHNode = TBVHNode*;

// Where a geometry reads its triangle corners from: Count vertices whose positions are the three
// floats at Data + i * Stride bytes (the layout of an interleaved vertex buffer whose first element is
// the position).
struct TBVHVertexSource {
  const void* Data = nullptr;
  int32_t Count = 0;
  int32_t Stride = sizeof(TPoint3D);
};

// Count indices of 16 or 32 bits.
struct TBVHIndexSource {
  const void* Data = nullptr;
  int32_t Count = 0;
  bool Is32Bit = true;
};

namespace detail {
// Ray-independent parts of the triangle ray test, kept per triangle by a built hierarchy so that each
// candidate costs a few dot products. Same arithmetic as TTriangle::Raycast, so results are identical.
struct TTriangleRayData {
  TPoint3D N;  // plane normal
  float D = 0;  // plane distance (n.p = d)
  TPoint3D V[3];  // edge-perpendicular vectors of the barycentric test
  float Den[3] = {0, 0, 0};
};
} // namespace detail

struct TBVHGeometry {
  std::unique_ptr<TBVHNode> Accelerator;  // nullptr until built; release with BVHReleaseAccelerator
  int32_t NumTriangles = 0;
  std::vector<TTriangle> Triangles;  // in the geometry's local space after the transformation
  std::vector<detail::TTriangleRayData> RayData;  // filled by the build, cleared by the release

  TBVHGeometry() = default;
  TBVHGeometry(const TBVHGeometry&) = delete;
  TBVHGeometry& operator=(const TBVHGeometry&) = delete;
  // Moving keeps a built hierarchy pointing at its geometry.
  TBVHGeometry(TBVHGeometry&& other) noexcept;
  TBVHGeometry& operator=(TBVHGeometry&& other) noexcept;
  ~TBVHGeometry();

  static TBVHGeometry Create(int ADummy);
  // Triangle i holds the positions of indices 3i+2, 3i+1, 3i (the winding reversed), each multiplied
  // by ALocal. A missing source or fewer than 3 indices give an empty geometry; a remainder of one or
  // two indices is ignored. An index outside the vertices (or a vertex source whose stride cannot hold
  // a position) raises EArgumentOutOfRangeException.
  static TBVHGeometry Create(const TBVHVertexSource* AVertexSource, const TBVHIndexSource* AIndexSource,
                             const TMatrix3D& ALocal);
  static TBVHGeometry Create(std::span<const TPoint3D> APositions, std::span<const uint32_t> AIndices,
                             const TMatrix3D& ALocal);
  static TBVHGeometry Create(std::span<const TPoint3D> APositions, std::span<const uint16_t> AIndices,
                             const TMatrix3D& ALocal);

  // Without a built hierarchy: false with ARes cleared (the triangles are not searched).
  bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
  bool IntersectsWith(const TAABB& A) const;
  bool IntersectsWith(const TAABB& A, const TBVHNode*& ANode) const;
};
using PBVHGeometry = TBVHGeometry*;

// Builds the root over all triangles and splits it three levels deep. Nothing happens without a
// geometry, with a hierarchy already built, or without triangles.
void BVHBuildAccelerator(TBVHGeometry* AGeometry);
void BVHNodeSplit(TBVHNode* ANode, TBVHGeometry* AGeometry, int32_t ADepth);
void BVHNodeClear(TBVHNode* ANode);
// Frees the hierarchy (nothing for none) so that a new build is possible.
void BVHReleaseAccelerator(std::unique_ptr<TBVHNode>& ANode);
// Breadth-first: the first node holding a triangle that touches A. Without a hierarchy every triangle
// is tested and ANode stays nullptr.
bool BVHIntersectsAABB(const TBVHGeometry* AGeometry, const TAABB& A, const TBVHNode*& ANode);
