// De-duplicating the corners of 1,000,000 triangles in random order: the vertex cache every model
// reader goes through, beside meshoptimizer's vertex remap over the same corners written out as an
// unindexed vertex stream (position, normal, texture coordinate; 32 bytes a vertex).
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.VertexCache.h"

namespace {

// Must stay at or below 2 x 708 x 708 = 1,002,528, the triangles the grid yields. Above that, the
// resize in TInput would pad the list with {0, 0, 0} triangles.
constexpr size_t TriangleCount = 1000000;

// Eight floats leave no padding. This matters because meshoptimizer compares vertices as raw
// bytes, so stray padding could make equal corners look different.
struct TStreamVertex {
  float Position[3];
  float Normal[3];
  float TexCoord[2];
};

// A wavy grid of 708 x 708 quads (about 500,000 distinct vertices), its triangles shuffled and each
// one's corners rotated by a random amount, so that the corners arrive in no useful order.
struct TInput {
  std::vector<float> Positions, Normals, TexCoords;
  std::vector<std::array<int32_t, 3>> Triangles;
  // One entry per triangle corner, 3,000,000 in all, with shared grid vertices repeated.
  std::vector<TStreamVertex> Stream;

  TInput()
  {
    constexpr int n = 708;
    constexpr int side = n + 1;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const float fx = float(x) / n, fy = float(y) / n;
        const float h = 0.05f * std::sin(fx * 20) * std::cos(fy * 20);
        Positions.insert(Positions.end(), {fx, h, fy});
        // The unnormalised normal is (-dh/dx, 1, -dh/dy). The height's factor 0.05 times the inner
        // derivative 20 is 1, so no scale shows up here.
        const float nx = -std::cos(fx * 20) * std::cos(fy * 20), nz = std::sin(fx * 20) * std::sin(fy * 20);
        const float len = std::sqrt(nx * nx + 1 + nz * nz);
        Normals.insert(Normals.end(), {nx / len, 1 / len, nz / len});
        TexCoords.insert(TexCoords.end(), {fx, fy});
      }
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // Row-major numbering with 709 vertices a row: the first quad has a = 0, b = 1, c = 709, d
        // = 710 and gives {0, 709, 1} and {1, 709, 710}, which share the edge b-c.
        const int32_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
        Triangles.push_back({a, c, b});
        Triangles.push_back({b, c, d});
      }
    std::mt19937 rng(42);
    std::shuffle(Triangles.begin(), Triangles.end(), rng);
    // Cut after the shuffle, so the 2,528 dropped triangles are scattered over the grid instead of
    // leaving a hole at its end.
    Triangles.resize(TriangleCount);
    // Rotation changes which corner comes first but keeps the winding: {0, 709, 1} rotated by 1
    // becomes {709, 1, 0}.
    for (auto& t : Triangles)
      std::rotate(t.begin(), t.begin() + std::uniform_int_distribution<int>(0, 2)(rng), t.end());
    Stream.reserve(3 * Triangles.size());
    for (const auto& t : Triangles)
      for (int32_t i : t)
        Stream.push_back({{Positions[3 * size_t(i)], Positions[3 * size_t(i) + 1], Positions[3 * size_t(i) + 2]},
                          {Normals[3 * size_t(i)], Normals[3 * size_t(i) + 1], Normals[3 * size_t(i) + 2]},
                          {TexCoords[2 * size_t(i)], TexCoords[2 * size_t(i) + 1]}});
  }
};

// Built on the first call and then shared, so the benchmarks work on identical corners. Each calls
// it before its timed loop, which keeps the construction out of the figures.
const TInput& Input()
{
  static const TInput input;
  return input;
}

void BM_VertexCache_AddTriangle(benchmark::State& state)
{
  const TInput& input = Input();
  TVertexCache cache;
  cache.SetPositionSource(input.Positions);
  cache.SetNormalSource(input.Normals);
  cache.SetTextureSource(0, input.TexCoords, false, 2);
  TTriangleID triangle;
  // These fields are the same for every corner, so they are set once; the timed loop writes only
  // the three indices.
  for (TVertexID& corner : triangle) {
    corner.Textures.Count = 1;
    corner.Binormal = -1;
    corner.Tangent = -1;
  }
  for (auto _ : state) {
    cache.ClearVirtualData();
    // Each AddTriangle call returns the offset the next one takes, so the calls form a chain that
    // starts again at 0 in every pass.
    int32_t offset = 0;
    for (const auto& t : input.Triangles) {
      for (int j = 0; j < 3; ++j) {
        TVertexID& corner = triangle[size_t(j)];
        // The three source arrays run parallel, one entry per grid vertex, so a single index
        // serves them all and two corners are equal exactly when their grid vertices are.
        corner.Position = corner.Normal = corner.Textures.Indices[0] = t[size_t(j)];
      }
      // CCW keeps the corners' lookup order equal to their stream order.
      offset = cache.AddTriangle(offset, triangle, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
    }
    benchmark::DoNotOptimize(cache.Indices().data());
  }
  state.counters["unique"] = double(cache.Vertices().size());
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(TriangleCount));
}
BENCHMARK(BM_VertexCache_AddTriangle)->Unit(benchmark::kMillisecond);

void BM_Meshopt_GenerateVertexRemap(benchmark::State& state)
{
  const TInput& input = Input();
  std::vector<unsigned int> remap(input.Stream.size());
  size_t unique = 0;
  for (auto _ : state) {
    // With no index buffer the stream's own order is the index order, so index count and vertex
    // count are both the stream's size. Grid vertices differ in position, so bytewise comparison
    // finds the same duplicates as comparing indices.
    unique = meshopt_generateVertexRemap(remap.data(), nullptr, input.Stream.size(), input.Stream.data(),
                                         input.Stream.size(), sizeof(TStreamVertex));
    benchmark::DoNotOptimize(remap.data());
  }
  state.counters["unique"] = double(unique);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(TriangleCount));
}
BENCHMARK(BM_Meshopt_GenerateVertexRemap)->Unit(benchmark::kMillisecond);

// The remap plus what the cache also hands back: the unique vertices and the index buffer.
void BM_Meshopt_RemapWithBuffers(benchmark::State& state)
{
  const TInput& input = Input();
  std::vector<unsigned int> remap(input.Stream.size());
  std::vector<unsigned int> indices(input.Stream.size());
  std::vector<TStreamVertex> vertices;
  for (auto _ : state) {
    const size_t unique = meshopt_generateVertexRemap(remap.data(), nullptr, input.Stream.size(), input.Stream.data(),
                                                      input.Stream.size(), sizeof(TStreamVertex));
    // The count is the same in every pass, so only the first one has to allocate here.
    vertices.resize(unique);
    meshopt_remapVertexBuffer(vertices.data(), input.Stream.data(), input.Stream.size(), sizeof(TStreamVertex),
                              remap.data());
    // A null source means corner i is index i, so the result is one remapped index per corner.
    meshopt_remapIndexBuffer(indices.data(), nullptr, input.Stream.size(), remap.data());
    benchmark::DoNotOptimize(indices.data());
  }
  state.counters["unique"] = double(vertices.size());
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(TriangleCount));
}
BENCHMARK(BM_Meshopt_RemapWithBuffers)->Unit(benchmark::kMillisecond);

} // namespace
