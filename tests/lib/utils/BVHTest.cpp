// The bounding-volume hierarchy: construction from buffers, the octree shape, and nearest hits that
// agree with a brute-force search.
#include <cmath>
#include <random>
#include <functional>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "lib/utils/Quelmar.Utils.Geometry.h"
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
  int hits = 0;
  for (int i = 0; i < 2000; ++i) {
    const TPoint3D start = TPoint3D(where(rng), where(rng), where(rng)) * 1.5f;
    TPoint3D d(dir(rng), dir(rng), dir(rng));
    if (i % 10 == 0)
      d = (TPoint3D(where(rng), where(rng), where(rng)) * 0.2f - start);  // aim at the middle
    if (i % 7 == 0)
      d = g.Triangles[rng() % g.Triangles.size()].B - start;  // at a corner, where slivers meet others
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
    hits += e && a;
  }
  EXPECT_GT(hits, 300);  // the comparison covered many hits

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
  // A ridge along Z at x = 0 (the centre of the root box): flat triangles on the left, a slope of
  // normal (-0.6, 0.8, 0) on the right. Rays onto the ridge line hit a left and a right triangle at
  // exactly the same distance with different normals, and the ridge triangles sit in leaves on both
  // sides, so the order of the search decides which is reported.
  std::vector<TPoint3D> pos;
  std::vector<uint32_t> idx;
  auto quad = [&](TPoint3D a, TPoint3D b, TPoint3D c, TPoint3D d) {  // counter-clockwise from above
    const uint32_t base = static_cast<uint32_t>(pos.size());
    pos.insert(pos.end(), {a, b, c, d});
    // The geometry reverses each index triple.
    idx.insert(idx.end(), {base + 2, base + 1, base, base + 3, base + 2, base});
  };
  for (int z = -8; z < 8; ++z)
    for (int x = -4; x < 4; ++x) {
      auto h = [](int px) { return px > 0 ? 0.75f * px : 0.0f; };
      quad({float(x), h(x), float(z + 1)}, {float(x + 1), h(x + 1), float(z + 1)}, {float(x + 1), h(x + 1), float(z)},
           {float(x), h(x), float(z)});
    }
  TBVHGeometry g = TBVHGeometry::Create(pos, idx, TMatrix3D::Identity());
  BVHBuildAccelerator(&g);
  int ties = 0, compared = 0;
  for (int i = 0; i <= 64; ++i) {
    for (const TPoint3D& dir : {TPoint3D(0, -1, 0), TPoint3D(0.6f, -0.8f, 0), TPoint3D(-0.6f, -0.8f, 0.1f)}) {
      const TPoint3D onRidge(0, 0, -8 + i * 0.25f);
      const TRaycastData ray = Ray(onRidge - dir * 5, dir.Normalize());
      TRaycastResult expected, actual;
      const bool e = ChildOrderSearch(g, *g.Accelerator, ray, expected);
      ASSERT_EQ(g.Raycast(ray, actual), e) << i;
      EXPECT_EQ(actual, expected) << i;
      ++compared;
      // Count the rays where distinct normals lie at the nearest distance.
      float best = INFINITY;
      std::set<std::tuple<float, float, float>> normals;
      for (const TTriangle& t : g.Triangles) {
        TRaycastResult r;
        if (!t.Raycast(ray, &r))
          continue;
        const float d = r.Point.Distance(ray.Start);
        if (d < best)
          best = d, normals.clear();
        if (d == best)
          normals.insert({r.Normal.X, r.Normal.Y, r.Normal.Z});
      }
      ties += normals.size() > 1;
    }
  }
  EXPECT_GT(ties, 10) << "of " << compared;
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
  // vertices, where up to six triangles of different normals are hit at the same distance, and at
  // random points; the mesh sits away from the origin so that the rounding grows.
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
  std::uniform_int_distribution<size_t> vertex(0, pos.size() - 1);
  std::uniform_real_distribution<float> slant(-1, 1), along(0, 32);
  int ties = 0, hits = 0;
  for (int i = 0; i < 600; ++i) {
    const TPoint3D target = i % 6 == 5 ? TPoint3D(300 + along(rng), 1, -200 + along(rng)) : pos[vertex(rng)];
    const TPoint3D dir = i % 2 ? TPoint3D(slant(rng), -1, slant(rng)).Normalize() : TPoint3D(0, -1, 0);
    const TRaycastData ray = Ray(target - dir * 10, dir);
    TRaycastResult expected, actual;
    const bool e = ChildOrderSearch(g, *g.Accelerator, ray, expected);
    ASSERT_EQ(g.Raycast(ray, actual), e) << i;
    EXPECT_EQ(actual, expected) << i;
    if (!e)
      continue;
    ++hits;
    // Distinct normals at the nearest distance, among the triangles around the hit.
    const TAABB around = TAABB::FromMinMax(expected.Point, expected.Point).Inflate(0.01f);
    float best = INFINITY;
    std::set<std::tuple<float, float, float>> normals;
    for (const TTriangle& t : g.Triangles) {
      TRaycastResult r;
      if (!AABBOverlaps(t.ToAABB(), around) || !t.Raycast(ray, &r))
        continue;
      const float d = r.Point.Distance(ray.Start);
      if (d < best)
        best = d, normals.clear();
      if (d == best)
        normals.insert({r.Normal.X, r.Normal.Y, r.Normal.Z});
    }
    ties += normals.size() > 1;
  }
  EXPECT_GT(hits, 550);
  EXPECT_GT(ties, 5);
}
