// Importing a generated 1,000,000-triangle model from its file to a definition: OBJ (positions,
// texture coordinates and normals shared by index, as modelling tools write them; once as
// triangles, once as the 500,000 quads they pair into, each found convex and split), binary and
// ASCII STL (numbers as CAD exporters print them, each facet with the normal of its plane) and
// binary little-endian PLY. The peers in the same run: tinyobjloader for OBJ (it parses into flat
// arrays and builds no definition and no de-duplicated vertices) and assimp for every file, with
// triangulation and vertex joining, so that both sides end with indexed unique vertices.
//
// Then the program's road for the same mesh as binary STL and as binary PLY: the file imported
// into a new package file, its model written into the archive, each the best of three, beside
// `assimp export FILE out.glb` of the same files, all in one run.
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <tiny_obj_loader.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchLoaders.h"
#include "WholeRuns.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/loaders/simple/Quelmar.PLY.Loader.h"
#include "lib/loaders/simple/Quelmar.STL.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Components.h"

namespace {

using benchloaders::CountDef;

constexpr int GridX = 1000;
constexpr int GridY = 500; // 1000 x 500 quads: 1,000,000 triangles, 501,501 positions

struct TFiles {
  std::filesystem::path Folder;
  std::string Obj, ObjQuads, Stl, StlAscii, Ply;

  TFiles()
  {
    // In memory where there is room (/dev/shm), so that the disk's noise stays out of the imports.
    std::string name = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/qv-bench-simple-XXXXXX"
                                                                  : "/tmp/qv-bench-simple-XXXXXX";
    Folder = mkdtemp(name.data());
    Obj = (Folder / "grid.obj").string();
    ObjQuads = (Folder / "grid_quads.obj").string();
    Stl = (Folder / "grid.stl").string();
    StlAscii = (Folder / "grid_ascii.stl").string();
    Ply = (Folder / "grid.ply").string();

    std::vector<float> p;
    for (int y = 0; y <= GridY; ++y)
      for (int x = 0; x <= GridX; ++x) {
        const float fx = float(x) / GridX, fy = float(y) / GridY;
        p.insert(p.end(), {fx, 0.05f * std::sin(fx * 20) * std::cos(fy * 20), fy});
      }
    std::vector<int> t;
    const int side = GridX + 1;
    for (int y = 0; y < GridY; ++y)
      for (int x = 0; x < GridX; ++x) {
        const int a = y * side + x, b = a + 1, c = a + side, d = c + 1;
        t.insert(t.end(), {a, c, b, b, c, d});
      }
    const size_t vertices = p.size() / 3, triangles = t.size() / 3;

    // The grid's positions and texture coordinates, as both OBJ files begin.
    const auto writeVertices = [&](FILE* f) {
      std::fprintf(f, "# grid\no grid\n");
      for (size_t i = 0; i < vertices; ++i)
        std::fprintf(f, "v %.6f %.6f %.6f\n", p[3 * i], p[3 * i + 1], p[3 * i + 2]);
      for (size_t i = 0; i < vertices; ++i)
        std::fprintf(f, "vt %.6f %.6f\n", p[3 * i], p[3 * i + 2]);
    };
    {
      FILE* f = std::fopen(Obj.c_str(), "w");
      writeVertices(f);
      std::fprintf(f, "vn 0.0000 1.0000 0.0000\nvn 0.0000 0.9950 0.0998\n");
      std::fprintf(f, "g grid\ns off\n");
      for (size_t i = 0; i < triangles; ++i) {
        const int n = 1 + int(i & 1);
        std::fprintf(f, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", t[3 * i] + 1, t[3 * i] + 1, n, t[3 * i + 1] + 1,
                     t[3 * i + 1] + 1, n, t[3 * i + 2] + 1, t[3 * i + 2] + 1, n);
      }
      std::fclose(f);
    }
    {
      // The same grid as quads, as modelling tools write it: every face is found convex before it
      // is split.
      FILE* f = std::fopen(ObjQuads.c_str(), "w");
      writeVertices(f);
      std::fprintf(f, "vn 0.0000 1.0000 0.0000\ng grid\ns off\n");
      for (size_t i = 0; i < triangles; i += 2) {
        const int a = t[3 * i] + 1, c = t[3 * i + 1] + 1, b = t[3 * i + 2] + 1, d = t[3 * i + 5] + 1;
        std::fprintf(f, "f %d/%d/1 %d/%d/1 %d/%d/1 %d/%d/1\n", a, a, c, c, d, d, b, b);
      }
      std::fclose(f);
    }
    // Each facet's normal, of its plane, as exporters write them: on the wavy grid no two agree.
    std::vector<float> normals(3 * triangles);
    for (size_t i = 0; i < triangles; ++i) {
      const float* a = &p[3 * size_t(t[3 * i])];
      const float* b = &p[3 * size_t(t[3 * i + 1])];
      const float* c = &p[3 * size_t(t[3 * i + 2])];
      const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (int k = 0; k < 3; ++k)
        normals[3 * i + size_t(k)] = length > 0 ? n[k] / length : 0;
    }
    {
      std::ofstream f(Stl, std::ios::binary);
      char header[80] = "solid grid (binary)";
      f.write(header, 80);
      const uint32_t count = uint32_t(triangles);
      f.write(reinterpret_cast<const char*>(&count), 4);
      for (size_t i = 0; i < triangles; ++i) {
        float record[12] = {normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]};
        for (int k = 0; k < 3; ++k)
          for (int c = 0; c < 3; ++c)
            record[3 + 3 * k + c] = p[3 * t[3 * i + k] + c];
        f.write(reinterpret_cast<const char*>(record), sizeof record);
        f.write("\0\0", 2);
      }
    }
    {
      FILE* f = std::fopen(StlAscii.c_str(), "w");
      std::fprintf(f, "solid grid\n");
      for (size_t i = 0; i < triangles; ++i) {
        std::fprintf(f, "  facet normal %e %e %e\n    outer loop\n", normals[3 * i], normals[3 * i + 1],
                     normals[3 * i + 2]);
        for (int k = 0; k < 3; ++k) {
          const float* v = &p[3 * size_t(t[3 * i + k])];
          std::fprintf(f, "      vertex %e %e %e\n", v[0], v[1], v[2]);
        }
        std::fprintf(f, "    endloop\n  endfacet\n");
      }
      std::fprintf(f, "endsolid grid\n");
      std::fclose(f);
    }
    {
      std::ofstream f(Ply, std::ios::binary);
      f << "ply\nformat binary_little_endian 1.0\ncomment grid\nelement vertex " << vertices
        << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << triangles
        << "\nproperty list uchar int vertex_indices\nend_header\n";
      f.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size() * sizeof(float)));
      for (size_t i = 0; i < triangles; ++i) {
        f.put(3);
        f.write(reinterpret_cast<const char*>(&t[3 * i]), 12);
      }
    }
  }
  ~TFiles() { std::filesystem::remove_all(Folder); }
};

const TFiles& Files()
{
  benchloaders::KeepFreedMemory();
  static TFiles files;
  return files;
}

using wholeruns::Best;
using wholeruns::Clock;
using wholeruns::Seconds;

// The program's import: a new package file, the model read and written into the archive at once.
double ImportIntoPackage(const std::string& source, const std::string& package)
{
  std::filesystem::remove(package);
  auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  const auto start = Clock::now();
  TQuelmarAssetsPackage* p = manager->LoadPackageFromFile(package);
  p->Initialize();
  if (!p->AddAssetFromFile(source))
    return 0;
  const double seconds = Seconds(Clock::now() - start);
  std::filesystem::remove(package);
  return seconds;
}

double AssimpExport(const std::string& source) { return wholeruns::AssimpExport(source, Files().Folder); }

template <class TLoader>
void Ours(benchmark::State& state, const std::string& APath)
{
  TLoader loader;
  double vertices = 0, triangles = 0;
  for (auto _ : state) {
    std::unique_ptr<TModelDef> def = loader.LoadModelDefFromFile(nullptr, APath).Release();
    vertices = triangles = 0;
    CountDef(def.get(), vertices, triangles);
  }
  state.counters["vertices"] = vertices;
  state.counters["triangles"] = triangles;
}

void Assimp(benchmark::State& state, const std::string& APath)
{
  benchloaders::AssimpRead(state, APath, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
}

void BM_OBJ_Quelmar(benchmark::State& state) { Ours<TQuelmarLoaderOBJ>(state, Files().Obj); }
void BM_OBJ_Assimp(benchmark::State& state) { Assimp(state, Files().Obj); }
void BM_OBJ_TinyObjLoader(benchmark::State& state)
{
  double triangles = 0;
  for (auto _ : state) {
    tinyobj::ObjReader reader;
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    if (!reader.ParseFromFile(Files().Obj, config)) {
      state.SkipWithError(reader.Error().c_str());
      return;
    }
    triangles = 0;
    for (const auto& shape : reader.GetShapes())
      triangles += double(shape.mesh.num_face_vertices.size());
  }
  state.counters["triangles"] = triangles;
}
void BM_OBJQuads_Quelmar(benchmark::State& state) { Ours<TQuelmarLoaderOBJ>(state, Files().ObjQuads); }
void BM_OBJQuads_Assimp(benchmark::State& state) { Assimp(state, Files().ObjQuads); }
void BM_STL_Quelmar(benchmark::State& state) { Ours<TQuelmarLoaderSTL>(state, Files().Stl); }
void BM_STL_Assimp(benchmark::State& state) { Assimp(state, Files().Stl); }
void BM_STLAscii_Quelmar(benchmark::State& state) { Ours<TQuelmarLoaderSTL>(state, Files().StlAscii); }
void BM_STLAscii_Assimp(benchmark::State& state) { Assimp(state, Files().StlAscii); }
void BM_PLY_Quelmar(benchmark::State& state) { Ours<TQuelmarLoaderPLY>(state, Files().Ply); }
void BM_PLY_Assimp(benchmark::State& state) { Assimp(state, Files().Ply); }

// The same mesh imported into a package as binary STL and as binary PLY, and exported by assimp
// from each file (0 when the assimp command is missing: `apt-get install assimp-utils`).
void BM_ImportIntoPackage_STLBesidePLY(benchmark::State& state)
{
  static const bool registered = [] {
    RegisterVaultrixClasses();
    RegisterSTLLoader();
    RegisterPLYLoader();
    return true;
  }();
  (void)registered;
  const std::string package = (Files().Folder / "imported.zip").string();
  double stl = 0, ply = 0, stlPeer = 0, plyPeer = 0;
  for (auto _ : state) {
    stl = Best(3, [&] { return ImportIntoPackage(Files().Stl, package); });
    ply = Best(3, [&] { return ImportIntoPackage(Files().Ply, package); });
    stlPeer = Best(3, [&] { return AssimpExport(Files().Stl); });
    plyPeer = Best(3, [&] { return AssimpExport(Files().Ply); });
    state.SetIterationTime(stl);
  }
  state.counters["stl_s"] = stl;
  state.counters["ply_s"] = ply;
  state.counters["stl_vs_ply"] = ply > 0 ? stl / ply : 0;
  state.counters["assimp_export_stl_s"] = stlPeer;
  state.counters["assimp_export_ply_s"] = plyPeer;
}

BENCHMARK(BM_OBJ_Quelmar)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OBJ_TinyObjLoader)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OBJ_Assimp)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OBJQuads_Quelmar)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OBJQuads_Assimp)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_STL_Quelmar)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_STL_Assimp)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_STLAscii_Quelmar)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_STLAscii_Assimp)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PLY_Quelmar)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PLY_Assimp)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ImportIntoPackage_STLBesidePLY)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
