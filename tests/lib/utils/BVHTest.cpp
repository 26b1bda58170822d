// The bounding-volume hierarchy: construction from buffers, the octree shape, and nearest hits that
// agree with a brute-force search.
#include <array>
#include <cmath>
#include <random>
#include <functional>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "lib/utils/Quelmar.Utils.Geometry.h"
#include "lib/utils/Quelmar.Utils.Vectors.h"
#include "platform/Exceptions.h"

namespace {

TRaycastData Ray(TPoint3D start, TPoint3D dir)
{
  TRaycastData r;
  r._Set(start, dir, 1000);
  return r;
}

// The nearest hit by plain search over every triangle, first found on equal distances; ANearest
// receives that triangle's index.
bool BruteForce(const TBVHGeometry& g, const TRaycastData& ray, TRaycastResult& best, size_t& ANearest)
{
  float bestDistance = INFINITY;
  bool hit = false;
  for (size_t i = 0; i < g.Triangles.size(); ++i) {
    TRaycastResult r;
    if (!g.Triangles[i].Raycast(ray, &r))
      continue;
    const float d = r.Point.Distance(ray.Start);
    if (d < bestDistance) {
      best = r;
      bestDistance = d;
      hit = true;
      ANearest = i;
    }
  }
  return hit;
}

// Nearly a line: the barycentric test of such a triangle may accept points far beside it, outside
// every leaf that lists it, where the hierarchy rightly does not look.
bool IsThin(const TTriangle& t)
{
  const float longest = std::max({(t.B - t.A).Length(), (t.C - t.B).Length(), (t.A - t.C).Length()});
  return (t.B - t.A).CrossProduct(t.C - t.A).Length() < 1e-3f * longest * longest;
}

// The search in child order, written out plainly: the reference for which of several equally near
// hits is reported.
bool ChildOrderSearch(const TBVHGeometry& g, const TBVHNode& node, const TRaycastData& ray, TRaycastResult& res)
{
  if (!node.Bounds.Raycast(ray, res))
    return false;
  res.Hit = false;
  float best = INFINITY;
  if (!node.Children.empty()) {
    bool result = false;
    for (const TBVHNode& child : node.Children) {
      TRaycastResult r;
      if (ChildOrderSearch(g, child, ray, r)) {
        const float d = r.Point.Distance(ray.Start);
        if (best > d)
          res = r, result = true, best = d;
      }
    }
    return result;
  }
  for (int32_t index : node.Triangles) {
    TRaycastResult r;
    if (g.Triangles[index].Raycast(ray, &r)) {
      const float d = r.Point.Distance(ray.Start);
      if (best > d)
        res = r, best = d;
    }
  }
  return res.Hit;
}

// The normals of the triangles hit at the nearest distance, by plain search over every triangle
// (or those touching ANear, when the caller knows the nearest hit lies inside it and nothing
// outside it can come nearer): more than one means the ray meets faces of different orientation at
// exactly the same distance, where only the order of the search decides which one is reported.
std::set<std::tuple<float, float, float>> NormalsAtNearest(const TBVHGeometry& g, const TRaycastData& ray,
                                                           const TAABB* ANear = nullptr)
{
  float best = INFINITY;
  std::set<std::tuple<float, float, float>> normals;
  for (const TTriangle& t : g.Triangles) {
    TRaycastResult r;
    if ((ANear && !AABBOverlaps(t.ToAABB(), *ANear)) || !t.Raycast(ray, &r))
      continue;
    const float d = r.Point.Distance(ray.Start);
    if (d < best)
      best = d, normals.clear();
    if (d == best)
      normals.insert({r.Normal.X, r.Normal.Y, r.Normal.Z});
  }
  return normals;
}

// Appends a quad (corners in order around it) as two triangles facing along AFacing.
void AddQuad(std::vector<TPoint3D>& pos, std::vector<uint32_t>& idx, std::array<TPoint3D, 4> c, const TPoint3D& AFacing)
{
  // The geometry reverses each index triple: triangle (0, 1, 2) faces along (c1 - c0) x (c2 - c0).
  if ((c[1] - c[0]).CrossProduct(c[2] - c[0]).DotProduct(AFacing) < 0)
    std::swap(c[1], c[3]);
  const uint32_t base = static_cast<uint32_t>(pos.size());
  pos.insert(pos.end(), c.begin(), c.end());
  idx.insert(idx.end(), {base + 2, base + 1, base, base + 3, base + 2, base});
}

// A ray from AStart through APoint.
TRaycastData RayThrough(const TPoint3D& AStart, const TPoint3D& APoint) { return Ray(AStart, (APoint - AStart).Normalize()); }

void CollectLeaves(const TBVHNode& n, int depth, std::vector<std::pair<const TBVHNode*, int>>& out)
{
  if (n.Children.empty())
    out.push_back({&n, depth});
  for (const TBVHNode& c : n.Children)
    CollectLeaves(c, depth + 1, out);
}

} // namespace

TEST(BVHGeometry, CreateFromBuffers)
{
  const TPoint3D pos[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 2}};
  const uint32_t idx[] = {0, 1, 2, 1, 3, 2, 4};  // seven indices: the last is ignored
  const TBVHGeometry g = TBVHGeometry::Create(pos, idx, TMatrix3D::Identity());
  EXPECT_EQ(g.NumTriangles, 2);
  ASSERT_EQ(g.Triangles.size(), 2u);
  // Triangle i holds the vertices of indices 3i+2, 3i+1, 3i: the winding reversed.
  EXPECT_EQ(g.Triangles[1].A, pos[2]);
  EXPECT_EQ(g.Triangles[1].B, pos[3]);
  EXPECT_EQ(g.Triangles[1].C, pos[1]);
  EXPECT_EQ(g.Accelerator, nullptr);

  // The local transformation is applied; 16-bit indices and an interleaved stride work the same.
  const uint16_t idx16[] = {0, 1, 2};
  const TBVHGeometry moved = TBVHGeometry::Create(pos, idx16, TMatrix3D::CreateTranslation({0, 0, 5}));
  EXPECT_EQ(moved.Triangles[0].A, TPoint3D(0, 1, 5));
  struct Vertex {
    float x, y, z, u, v;
  };
  const Vertex interleaved[] = {{0, 0, 0, 9, 9}, {1, 0, 0, 9, 9}, {0, 1, 0, 9, 9}};
  const TBVHVertexSource vs{interleaved, 3, sizeof(Vertex)};
  const TBVHIndexSource is{idx16, 3, false};
  const TBVHGeometry strided = TBVHGeometry::Create(&vs, &is, TMatrix3D::Identity());
  EXPECT_EQ(strided.Triangles[0].A, TPoint3D(0, 1, 0));
  EXPECT_EQ(strided.Triangles[0].C, TPoint3D(0, 0, 0));

  // Missing buffers or fewer than three indices: an empty geometry.
  EXPECT_EQ(TBVHGeometry::Create(nullptr, &is, TMatrix3D::Identity()).NumTriangles, 0);
  EXPECT_EQ(TBVHGeometry::Create(&vs, nullptr, TMatrix3D::Identity()).NumTriangles, 0);
  EXPECT_EQ(TBVHGeometry::Create(pos, std::span<const uint32_t>(idx, 2), TMatrix3D::Identity()).NumTriangles, 0);
  EXPECT_EQ(TBVHGeometry::Create(0).NumTriangles, 0);

  // A vertex index outside the vertices raises; so does a stride too small for a position.
  const uint32_t bad[] = {0, 1, 5};
  EXPECT_THROW(TBVHGeometry::Create(pos, bad, TMatrix3D::Identity()), EArgumentOutOfRangeException);
  const TBVHVertexSource narrow{interleaved, 3, 8};
  EXPECT_THROW(TBVHGeometry::Create(&narrow, &is, TMatrix3D::Identity()), EArgumentOutOfRangeException);
}

TEST(BVH, OctreeShape)
{
  // Four triangles: one crossing the centre of the whole set, three in far corners.
  const TPoint3D pos[] = {{-1, -1, -1}, {-0.9f, -1, -1}, {-1, -0.9f, -1}, {1, 1, 1},    {0.9f, 1, 1},
                          {1, 0.9f, 1}, {-0.5f, 0, 0},   {0.5f, 0, 0},    {0, 0.5f, 0}, {1, -1, 1},
                          {0.9f, -1, 1}, {1, -0.9f, 1}};
  const uint32_t idx[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  TBVHGeometry g = TBVHGeometry::Create(pos, idx, TMatrix3D::Identity());
  BVHBuildAccelerator(&g);
  ASSERT_NE(g.Accelerator, nullptr);
  const TBVHNode& root = *g.Accelerator;
  EXPECT_EQ(root.Bounds, TAABB::FromMinMax({-1, -1, -1}, {1, 1, 1}));
  EXPECT_TRUE(root.Triangles.empty());
  EXPECT_EQ(root.NumTriangles, 0);
  ASSERT_EQ(root.Children.size(), 8u);
  // Child 0 is the (-X, +Y, -Z) octant.
  EXPECT_EQ(root.Children[0].Bounds, TAABB::FromMinMax({-1, 0, -1}, {0, 1, 0}));
  EXPECT_EQ(root.Children[7].Bounds, TAABB::FromMinMax({0, -1, 0}, {1, 0, 1}));

  std::vector<std::pair<const TBVHNode*, int>> leaves;
  CollectLeaves(root, 0, leaves);
  std::multiset<int32_t> listed;
  for (const auto& [leaf, depth] : leaves) {
    if (leaf->NumTriangles > 0)
      EXPECT_EQ(depth, 3);  // triangles live only in leaves three levels down
    else
      EXPECT_TRUE(leaf->Children.empty());  // empty space is never split
    EXPECT_EQ(leaf->NumTriangles, static_cast<int32_t>(leaf->Triangles.size()));
    listed.insert(leaf->Triangles.begin(), leaf->Triangles.end());
  }
  for (int32_t i = 0; i < 4; ++i)
    EXPECT_GE(listed.count(i), 1u) << i;
  EXPECT_GT(listed.count(2), 1u);  // the centre triangle sits in several leaves
  EXPECT_EQ(listed.count(0), 1u);

  // A second build does nothing; release and build again.
  const TBVHNode* first = g.Accelerator.get();
  BVHBuildAccelerator(&g);
  EXPECT_EQ(g.Accelerator.get(), first);
  BVHReleaseAccelerator(g.Accelerator);
  EXPECT_EQ(g.Accelerator, nullptr);
  BVHReleaseAccelerator(g.Accelerator);  // nothing to release
  BVHBuildAccelerator(&g);
  EXPECT_NE(g.Accelerator, nullptr);

  // The geometry can move with its hierarchy.
  TBVHGeometry moved = std::move(g);
  EXPECT_EQ(moved.Accelerator->Geometry, &moved);
  EXPECT_EQ(moved.Accelerator->Children[0].Geometry, &moved);
}

TEST(BVH, SingleTriangleSplitsOnlyOccupiedOctants)
{
  const TPoint3D pos[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}};
  const uint32_t idx[] = {0, 1, 2};
  TBVHGeometry g = TBVHGeometry::Create(pos, idx, TMatrix3D::Identity());
  BVHBuildAccelerator(&g);
  std::vector<std::pair<const TBVHNode*, int>> leaves;
  CollectLeaves(*g.Accelerator, 0, leaves);
  size_t occupied = 0;
  for (const auto& [leaf, depth] : leaves) {
    EXPECT_LE(depth, 3);
    if (leaf->NumTriangles > 0) {
      EXPECT_EQ(depth, 3);
      ++occupied;
    }
  }
  EXPECT_GE(occupied, 1u);
  // Every inner node leads to triangles: children without triangles were not split further.
  std::function<int(const TBVHNode&)> count = [&](const TBVHNode& n) {
    int total = n.NumTriangles;
    for (const TBVHNode& c : n.Children)
      total += count(c);
    if (!n.Children.empty()) {
      EXPECT_GT(total, 0);
    }
    return total;
  };
  count(*g.Accelerator);
  EXPECT_LT(leaves.size(), 512u);

  // A split asked for with an exhausted depth does nothing (instead of splitting without end).
  TBVHNode node = TBVHNode::Create(&g);
  node.Bounds = g.Accelerator->Bounds;
  node.Triangles = {0};
  node.NumTriangles = 1;
  BVHNodeSplit(&node, &g, 0);
  EXPECT_TRUE(node.Children.empty());
  EXPECT_EQ(node.NumTriangles, 1);
  BVHNodeSplit(&node, &g, 2);  // one level
  ASSERT_EQ(node.Children.size(), 8u);
  EXPECT_EQ(node.NumTriangles, 0);
  for (const TBVHNode& c : node.Children)
    EXPECT_TRUE(c.Children.empty());
}

TEST(BVH, NearestHitAndMisses)
{
  // Two parallel triangles facing +Z at z = 0 and z = 2.
  const TPoint3D pos[] = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}, {-1, -1, 2}, {1, -1, 2}, {0, 1, 2}};
  const uint32_t idx[] = {2, 1, 0, 5, 4, 3};  // reversed winding: stored counter-clockwise
  TBVHGeometry g = TBVHGeometry::Create(pos, idx, TMatrix3D::Identity());
  TRaycastResult res{1, {1, 1, 1}, true, {1, 1, 1}};
  // Without a build: no hit and a cleared result.
  EXPECT_FALSE(g.Raycast(Ray({0, 0, 5}, {0, 0, -1}), res));
  EXPECT_EQ(res, TRaycastResult());
  BVHBuildAccelerator(&g);
  EXPECT_TRUE(g.Raycast(Ray({0, 0, 5}, {0, 0, -1}), res));
  EXPECT_FLOAT_EQ(res.T, 3);
  EXPECT_EQ(res.Point, TPoint3D(0, 0, 2));  // the nearer one, although it lies in later children
  EXPECT_EQ(res.Normal, TPoint3D(0, 0, 1));
  // Missing the root box: the box-miss result.
  EXPECT_FALSE(g.Raycast(Ray({5, 5, 5}, {0, 0, -1}), res));
  EXPECT_EQ(res.T, -1);
  EXPECT_FALSE(res.Hit);
  // Through the box but past the triangles: no hit.
  EXPECT_FALSE(g.Raycast(Ray({0.9f, 0.9f, 5}, {0, 0, -1}), res));
  EXPECT_FALSE(res.Hit);
}

TEST(BVH, AgreesWithBruteForceOnARandomSoup)
{
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<float> where(-10, 10), size(-1.5f, 1.5f);
  std::vector<TPoint3D> pos;
  std::vector<uint32_t> idx;
  for (uint32_t i = 0; i < 3000; ++i) {
    const TPoint3D c(where(rng), where(rng), where(rng));
    for (int k = 0; k < 3; ++k) {
      pos.push_back(c + TPoint3D(size(rng), size(rng), size(rng)));
      idx.push_back(3 * i + k);
    }
  }
  // A few large triangles that cross many octants.
  for (uint32_t i = 0; i < 20; ++i) {
    const uint32_t base = static_cast<uint32_t>(pos.size());
    for (int k = 0; k < 3; ++k)
      pos.push_back(TPoint3D(where(rng), where(rng), where(rng)));
    idx.insert(idx.end(), {base, base + 1, base + 2});
  }
  // Slivers and degenerate triangles, whose barycentric test is least exact.
  std::uniform_real_distribution<float> tiny(-1e-4f, 1e-4f);
  for (uint32_t i = 0; i < 200; ++i) {
    const uint32_t base = static_cast<uint32_t>(pos.size());
    const TPoint3D a(where(rng), where(rng), where(rng)), b(where(rng), where(rng), where(rng));
    const TPoint3D mid = (a + b) * 0.5f + TPoint3D(tiny(rng), tiny(rng), tiny(rng)) * float(i % 4);
    pos.insert(pos.end(), {a, b, i % 10 == 0 ? a : mid});
    idx.insert(idx.end(), {base, base + 1, base + 2});
  }
  TBVHGeometry g = TBVHGeometry::Create(pos, idx, TMatrix3D::CreateRotationY(0.3f));
  BVHBuildAccelerator(&g);

  std::uniform_real_distribution<float> dir(-1, 1);
  for (int i = 0; i < 2000; ++i) {
    TPoint3D start = TPoint3D(where(rng), where(rng), where(rng)) * 1.5f;
    TPoint3D d(dir(rng), dir(rng), dir(rng));
    if (i % 10 == 0)
      d = (TPoint3D(where(rng), where(rng), where(rng)) * 0.2f - start);  // aim at the middle
    if (i % 7 == 0)
      d = g.Triangles[rng() % g.Triangles.size()].B - start;  // at a corner, where slivers meet others
    // Every fifth ray comes straight down onto the middle of a sound triangle, from its front: it
    // hits, whatever the rounding, so the comparison always covers hits.
    const bool sure = i % 5 == 4;
    if (sure) {
      const TTriangle* t = &g.Triangles[rng() % g.Triangles.size()];
      while (IsThin(*t))
        t = &g.Triangles[rng() % g.Triangles.size()];
      const TPoint3D normal = t->ToPlane().Normal;
      start = t->Center() + normal * 3;
      d = -normal;
    }
    const TRaycastData ray = Ray(start, d.Normalize());
    TRaycastResult expected{}, actual{}, reference{};
    size_t nearest = 0;
    const bool e = BruteForce(g, ray, expected, nearest);
    const bool a = g.Raycast(ray, actual);
    ASSERT_EQ(a, ChildOrderSearch(g, *g.Accelerator, ray, reference)) << "ray " << i;
    EXPECT_EQ(actual, reference) << "ray " << i;
    if (e && !(actual == expected)) {
      EXPECT_TRUE(IsThin(g.Triangles[nearest])) << "ray " << i;
    }
    if (sure) {
      ASSERT_TRUE(e) << "ray " << i;
      ASSERT_TRUE(a) << "ray " << i;
    }
  }

  // Rays along the lines of the slivers, whose tests accept points beside them: such a hit may lie
  // outside every leaf that lists the sliver, and still counts wherever the ray crosses one of them.
  std::uniform_real_distribution<float> along(-0.5f, 1.5f);
  for (size_t i = g.Triangles.size() - 200; i < g.Triangles.size(); ++i) {
    const TTriangle& t = g.Triangles[i];
    for (int k = 0; k < 5; ++k) {
      const TPoint3D target = t.A + (t.B - t.A) * along(rng);
      const TPoint3D start = TPoint3D(where(rng), where(rng), where(rng)) * 1.5f;
      const TRaycastData ray = Ray(start, (target - start).Normalize());
      TRaycastResult actual{}, reference{};
      ASSERT_EQ(g.Raycast(ray, actual), ChildOrderSearch(g, *g.Accelerator, ray, reference)) << i << " " << k;
      EXPECT_EQ(actual, reference) << i << " " << k;
    }
  }
}

TEST(BVH, EquallyNearHitsRankInChildOrder)
{
  // A step along Z at x = 0 (the centre of the root box): a floor at y = 0 on the left, reaching a
  // little under the riser, a riser facing -X from below the floor up to y = 1, and the upper floor
  // on the right. Rays from the left onto the crease line, at 45 degrees down, meet the floor and
  // the riser at exactly the same distance with different normals: every value on the way is exact
  // (axis-aligned normals, coordinates of few bits, a direction with |X| = |Y|), so the tie holds
  // in every build. The crease triangles sit in leaves on both sides, so the order of the search
  // decides which is reported.
  constexpr float kUnder = 0.125f;
  std::vector<TPoint3D> pos;
  std::vector<uint32_t> idx;
  for (int z = -8; z < 8; ++z) {
    const float z0 = float(z), z1 = float(z + 1);
    for (int x = -4; x < 0; ++x) {
      const float x1 = x == -1 ? kUnder : float(x + 1);
      AddQuad(pos, idx, {TPoint3D(float(x), 0, z0), {x1, 0, z0}, {x1, 0, z1}, {float(x), 0, z1}}, {0, 1, 0});
      AddQuad(pos, idx, {TPoint3D(float(x + 4), 1, z0), {float(x + 5), 1, z0}, {float(x + 5), 1, z1}, {float(x + 4), 1, z1}},
              {0, 1, 0});
    }
    AddQuad(pos, idx, {TPoint3D(0, -kUnder, z0), {0, 1, z0}, {0, 1, z1}, {0, -kUnder, z1}}, {-1, 0, 0});
  }
  TBVHGeometry g = TBVHGeometry::Create(pos, idx, TMatrix3D::Identity());
  BVHBuildAccelerator(&g);
  // Crease points between the quads' seams (a seam point may be refused by both of its triangles).
  for (int i = 0; i < 32; ++i) {
    for (const float slant : {0.0f, 0.5f, -0.5f}) {
      const TPoint3D onCrease(0, 0, -7.75f + float(i) * 0.5f);
      const TRaycastData ray = RayThrough(onCrease + TPoint3D(-0.5f, 0.5f, -0.5f * slant), onCrease);
      SCOPED_TRACE(std::to_string(i) + " slant " + std::to_string(slant));
      ASSERT_EQ(NormalsAtNearest(g, ray).size(), 2u);
      TRaycastResult expected, actual;
      ASSERT_TRUE(ChildOrderSearch(g, *g.Accelerator, ray, expected));
      ASSERT_TRUE(g.Raycast(ray, actual));
      EXPECT_EQ(actual, expected);
    }
  }
}

TEST(BVH, BoxQueries)
{
  const TPoint3D pos[] = {{-1, -1, -1}, {-0.9f, -1, -1}, {-1, -0.9f, -1}, {1, 1, 1}, {0.9f, 1, 1}, {1, 0.9f, 1}};
  const uint32_t idx[] = {0, 1, 2, 3, 4, 5};
  TBVHGeometry g = TBVHGeometry::Create(pos, idx, TMatrix3D::Identity());
  const TAABB nearCorner = TAABB::FromMinMax({0.8f, 0.8f, 0.8f}, {1.2f, 1.2f, 1.2f});
  const TAABB empty = TAABB::FromMinMax({-0.1f, -0.1f, -0.1f}, {0.1f, 0.1f, 0.1f});
  const TBVHNode dummy;
  const TBVHNode* node = &dummy;
  // Without a build every triangle is tested and no node is named.
  EXPECT_TRUE(BVHIntersectsAABB(&g, nearCorner, node));
  EXPECT_EQ(node, nullptr);
  EXPECT_FALSE(g.IntersectsWith(empty));
  BVHBuildAccelerator(&g);
  EXPECT_TRUE(g.IntersectsWith(nearCorner, node));
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->Children.empty());
  EXPECT_EQ(node->Triangles, std::vector<int32_t>{1});
  EXPECT_FALSE(g.IntersectsWith(empty, node));  // boxes overlap, no triangle touches it
  EXPECT_EQ(node, nullptr);
  EXPECT_FALSE(BVHIntersectsAABB(nullptr, empty, node));

  // Descent by boxes alone stops at the first overlapping child path.
  EXPECT_TRUE(g.Accelerator->IntersectsWith(empty));
  EXPECT_TRUE(g.Accelerator->IntersectsWith(empty, node));
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(AABBOverlaps(node->Bounds, empty));
  EXPECT_FALSE(g.Accelerator->IntersectsWith(TAABB::FromMinMax({5, 5, 5}, {6, 6, 6}), node));
  EXPECT_EQ(node, nullptr);
}

TEST(BVH, DenseLeavesAgreeWithChildOrderSearch)
{
  // A creased height field of 64 x 64 cells (hundreds of triangles per leaf), rays aimed at grid
  // vertices, where up to six triangles of different normals are hit at nearly or exactly the same
  // distance, and at the middles of triangles; the mesh sits away from the origin so that the
  // rounding grows. Which of those rays hit and tie depends on rounding, so only agreement is
  // asserted for them; a ray onto a triangle's middle must hit in every build.
  constexpr int kCells = 64;
  std::vector<TPoint3D> pos;
  std::vector<uint32_t> idx;
  auto height = [](int x, int z) { return 0.25f * float(std::abs(x % 12 - 6) + std::abs(z % 9 - 4)); };
  for (int z = 0; z <= kCells; ++z)
    for (int x = 0; x <= kCells; ++x)
      pos.push_back(TPoint3D(float(x) * 0.5f + 300, height(x, z), float(z) * 0.5f - 200));
  for (int z = 0; z < kCells; ++z)
    for (int x = 0; x < kCells; ++x) {
      const uint32_t i = uint32_t(z * (kCells + 1) + x), right = i + 1, down = i + kCells + 1;
      idx.insert(idx.end(), {i, right, down, right, down + 1, down});
    }
  TBVHGeometry g = TBVHGeometry::Create(pos, idx, TMatrix3D::Identity());
  BVHBuildAccelerator(&g);

  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> vertex(0, pos.size() - 1), triangle(0, g.Triangles.size() - 1);
  std::uniform_real_distribution<float> slant(-1, 1);
  for (int i = 0; i < 600; ++i) {
    // The slope is at most 27 degrees and a ray at most 55 degrees off the vertical: a ray onto a
    // triangle's middle meets it from the front.
    const bool middle = i % 6 == 5;
    const TPoint3D target = middle ? g.Triangles[triangle(rng)].Center() : pos[vertex(rng)];
    const TPoint3D dir = i % 2 ? TPoint3D(slant(rng), -1, slant(rng)).Normalize() : TPoint3D(0, -1, 0);
    const TRaycastData ray = Ray(target - dir * 10, dir);
    TRaycastResult expected, actual;
    const bool e = ChildOrderSearch(g, *g.Accelerator, ray, expected);
    ASSERT_EQ(g.Raycast(ray, actual), e) << i;
    EXPECT_EQ(actual, expected) << i;
    if (middle) {
      ASSERT_TRUE(e) << i;
    }
  }
}

TEST(BVH, DenseLeavesRankExactTiesInChildOrder)
{
  // Terraces of 48 x 48 cells away from the origin: each cell a floor, and a riser between cells of
  // different heights facing the lower one. Floors reach a little beyond their cell (under the
  // risers) and risers a little below the lower floor, so that a crease point lies well inside a
  // floor triangle and a riser triangle. A ray onto a crease from the lower side at 45 degrees
  // meets both at exactly the same distance with different normals: the normals are axis-aligned
  // and every coordinate has few bits, so nothing on the way rounds and the tie holds in every
  // build. Hundreds of triangles share a leaf, where the order of the search decides which is
  // reported.
  constexpr int kCells = 48;
  constexpr float kCell = 0.5f, kOver = 0.125f, kRise = 0.25f;
  auto height = [](int x, int z) { return 0.5f * float((x / 4 + z / 3) % 4); };
  auto cellX = [](int x) { return 300 + float(x) * kCell; };
  auto cellZ = [](int z) { return -200 + float(z) * kCell; };
  std::vector<TPoint3D> pos;
  std::vector<uint32_t> idx;
  // Crease points with the way down to them from the lower side (its X or Z part, and Y).
  std::vector<std::pair<TPoint3D, TPoint3D>> creases;
  for (int z = 0; z < kCells; ++z)
    for (int x = 0; x < kCells; ++x) {
      const float h = height(x, z), x0 = cellX(x) - kOver, x1 = cellX(x + 1) + kOver, z0 = cellZ(z) - kOver,
                  z1 = cellZ(z + 1) + kOver;
      AddQuad(pos, idx, {TPoint3D(x0, h, z0), {x1, h, z0}, {x1, h, z1}, {x0, h, z1}}, {0, 1, 0});
      if (x + 1 < kCells && height(x + 1, z) != h) {
        const float other = height(x + 1, z), low = std::min(h, other) - kOver, high = std::max(h, other);
        const float X = cellX(x + 1), side = other > h ? -1.0f : 1.0f;  // the lower cell's side
        AddQuad(pos, idx, {TPoint3D(X, low, z0), {X, high, z0}, {X, high, z1}, {X, low, z1}}, {side, 0, 0});
        creases.push_back({TPoint3D(X, std::min(h, other), cellZ(z) + kCell / 2), TPoint3D(side * kRise, kRise, 0)});
      }
      if (z + 1 < kCells && height(x, z + 1) != h) {
        const float other = height(x, z + 1), low = std::min(h, other) - kOver, high = std::max(h, other);
        const float Z = cellZ(z + 1), side = other > h ? -1.0f : 1.0f;
        AddQuad(pos, idx, {TPoint3D(x0, low, Z), {x1, low, Z}, {x1, high, Z}, {x0, high, Z}}, {0, 0, side});
        creases.push_back({TPoint3D(cellX(x) + kCell / 2, std::min(h, other), Z), TPoint3D(0, kRise, side * kRise)});
      }
    }
  TBVHGeometry g = TBVHGeometry::Create(pos, idx, TMatrix3D::Identity());
  BVHBuildAccelerator(&g);
  ASSERT_GT(creases.size(), 1000u);

  for (size_t i = 0; i < creases.size(); ++i) {
    const auto& [point, back] = creases[i];
    // Straight across the crease, and slanted along it by half as much.
    const TPoint3D along = back.X != 0 ? TPoint3D(0, 0, kRise / 2) : TPoint3D(kRise / 2, 0, 0);
    const TPoint3D start = point + back + (i % 2 ? along : TPoint3D());
    const TRaycastData ray = RayThrough(start, point);
    // Only what touches the way from the start to the crease can be hit before it.
    const TAABB way = TAABB::FromMinMax(Point3DMin(start, point), Point3DMax(start, point)).Inflate(0.01f);
    ASSERT_EQ(NormalsAtNearest(g, ray, &way).size(), 2u) << i;
    TRaycastResult expected, actual;
    ASSERT_TRUE(ChildOrderSearch(g, *g.Accelerator, ray, expected)) << i;
    ASSERT_TRUE(g.Raycast(ray, actual)) << i;
    EXPECT_EQ(actual, expected) << i;
  }
}
