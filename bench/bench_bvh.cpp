// The picking hierarchy over a 1,000,000-triangle terrain: building it, casting 100,000 rays down
// onto it and 10,000 rays skimming it, beside a brute-force search over every triangle (on fewer
// rays: it is far slower).
// Compare the per-ray times in the "per_ray" counters.
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/utils/Quelmar.Utils.Geometry.h"

namespace {

constexpr int kCellsX = 1000, kCellsZ = 500;  // two triangles per cell: 1,000,000 triangles
constexpr int kRays = 100000;
constexpr int kBruteForceRays = 200;

struct TMesh {
  std::vector<TPoint3D> Positions;
  std::vector<uint32_t> Indices;
};

// A rolling height field 100 x 50 units, triangles facing up.
const TMesh& Terrain()
{
  static const TMesh mesh = [] {
    TMesh m;
    m.Positions.reserve(size_t(kCellsX + 1) * (kCellsZ + 1));
    for (int z = 0; z <= kCellsZ; ++z)
      for (int x = 0; x <= kCellsX; ++x) {
        const float fx = x * 0.1f, fz = z * 0.1f;
        m.Positions.push_back({fx, 2 * std::sin(fx * 0.3f) * std::cos(fz * 0.4f) + 0.3f * std::sin(fx * 3 + fz), fz});
      }
    m.Indices.reserve(size_t(kCellsX) * kCellsZ * 6);
    for (int z = 0; z < kCellsZ; ++z)
      for (int x = 0; x < kCellsX; ++x) {
        const uint32_t i = uint32_t(z * (kCellsX + 1) + x), right = i + 1, down = i + kCellsX + 1;
        // The geometry reverses the winding: these become counter-clockwise seen from above, so
        // their normals face the rays coming down.
        m.Indices.insert(m.Indices.end(), {i, right, down, right, down + 1, down});
      }
    return m;
  }();
  return mesh;
}

// Rays from above the terrain towards random points on it, at varying slants.
std::vector<TRaycastData> Rays(int count)
{
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> x(0, 100), z(0, 50), slant(-1, 1);
  std::vector<TRaycastData> rays(count);
  for (TRaycastData& r : rays) {
    const TPoint3D target(x(rng), 0, z(rng));
    const TPoint3D start = target + TPoint3D(slant(rng) * 20, 30, slant(rng) * 20);
    r._Set(start, (target - start).Normalize(), 1000);
  }
  return rays;
}

// Rays skimming the terrain from its edge: long paths through many leaves before the hit (or none).
std::vector<TRaycastData> GrazingRays(int count)
{
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> z(0, 50), drop(0.02f, 0.1f), side(-0.3f, 0.3f);
  std::vector<TRaycastData> rays(count);
  for (TRaycastData& r : rays) {
    const TPoint3D start(-1, 3, z(rng));
    r._Set(start, TPoint3D(1, -drop(rng), side(rng)).Normalize(), 1000);
  }
  return rays;
}

TBVHGeometry& BuiltGeometry()
{
  static TBVHGeometry g = [] {
    const TMesh& m = Terrain();
    TBVHGeometry geometry = TBVHGeometry::Create(m.Positions, m.Indices, TMatrix3D::Identity());
    BVHBuildAccelerator(&geometry);
    return geometry;
  }();
  return g;
}

void BM_BVHBuild(benchmark::State& state)
{
  const TMesh& m = Terrain();
  for (auto _ : state) {
    TBVHGeometry g = TBVHGeometry::Create(m.Positions, m.Indices, TMatrix3D::Identity());
    BVHBuildAccelerator(&g);
    benchmark::DoNotOptimize(g.Accelerator.get());
  }
  state.counters["triangles"] = double(m.Indices.size() / 3);
}
BENCHMARK(BM_BVHBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BVHRaycast(benchmark::State& state)
{
  const TBVHGeometry& g = BuiltGeometry();
  const std::vector<TRaycastData> rays = Rays(kRays);
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const TRaycastData& r : rays) {
      TRaycastResult res;
      hits += g.Raycast(r, res);
    }
  }
  state.counters["rays"] = kRays;
  state.counters["hits"] = double(hits);
  state.counters["per_ray"] = benchmark::Counter(double(kRays), benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_BVHRaycast)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BVHRaycastGrazing(benchmark::State& state)
{
  const TBVHGeometry& g = BuiltGeometry();
  const std::vector<TRaycastData> rays = GrazingRays(kRays / 10);
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const TRaycastData& r : rays) {
      TRaycastResult res;
      hits += g.Raycast(r, res);
    }
  }
  state.counters["rays"] = kRays / 10;
  state.counters["hits"] = double(hits);
  state.counters["per_ray"] = benchmark::Counter(double(kRays / 10), benchmark::Counter::kIsIterationInvariantRate |
                                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_BVHRaycastGrazing)->Unit(benchmark::kMillisecond)->Iterations(1);

// Every triangle, nearest hit kept: what picking costs without the hierarchy.
void BM_BruteForceRaycast(benchmark::State& state)
{
  const TBVHGeometry& g = BuiltGeometry();
  const std::vector<TRaycastData> rays = Rays(kBruteForceRays);
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const TRaycastData& r : rays) {
      float best = INFINITY;
      for (const TTriangle& t : g.Triangles) {
        TRaycastResult res;
        if (t.Raycast(r, &res)) {
          const float d = res.Point.Distance(r.Start);
          if (d < best)
            best = d;
        }
      }
      hits += best < INFINITY;
    }
  }
  state.counters["rays"] = kBruteForceRays;
  state.counters["hits"] = double(hits);
  state.counters["per_ray"] = benchmark::Counter(double(kBruteForceRays), benchmark::Counter::kIsIterationInvariantRate |
                                                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_BruteForceRaycast)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
