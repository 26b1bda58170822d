// Importing a generated 1,000,000-triangle X3D file into a package: a wavy grid of 1000 x 500 quads
// written as one IndexedFaceSet of triangles (coordinates and texture coordinates, a crease angle
// so that the normals are smoothed over the faces that share a coordinate), inside a Transform
// with a material, as exporters write a mesh. Ours builds the whole model definition in a new
// package (one mesh of shared vertices with computed normals, its material and its model asset);
// assimp, in the same run, builds its scene with vertex joining and normal generation, so that both
// sides end with indexed vertices carrying normals.
//
// Instances: one small Shape (a quad with its material) placed again by USE 2,000, 20,000 and
// 100,000 times, each in a Transform of its own, as exporters write a repeated part. Every
// instance becomes a mesh of its own with a name of its own (part, part_2, part_3, ...): the time
// per instance ("per_instance") must stay about the same from the smallest file to the largest.
// assimp reads the same files in the same run. Each side reads a file once before its clock runs
// (see TWarmUp): the largest file takes a round or two, and a process's first read pays for
// growing the heap.
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "BenchLoaders.h"
#include "lib/loaders/x3d/Quelmar.X3D.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"

namespace {


constexpr int GridX = 1000;
constexpr int GridY = 500; // 1000 x 500 quads: 1,000,000 triangles, 501,501 coordinates

// A file in a folder of its own below /tmp, written before any clock runs and removed with it.
struct TBenchFile {
  std::filesystem::path Folder;
  std::string Path;

  explicit TBenchFile(const char* AName)
  {
    char name[] = "/tmp/qv-bench-x3d-XXXXXX";
    Folder = mkdtemp(name);
    Path = (Folder / AName).string();
  }
  ~TBenchFile() { std::filesystem::remove_all(Folder); }
};

struct TFile : TBenchFile {
  TFile() : TBenchFile("grid.x3d")
  {
    const int side = GridX + 1;
    FILE* f = std::fopen(Path.c_str(), "w");
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE X3D PUBLIC \"ISO//Web3D//DTD X3D 3.0//EN\" "
                    "\"http://www.web3d.org/specifications/x3d-3.0.dtd\">\n<X3D version=\"3.0\" profile=\"Immersive\">\n"
                    "<Scene>\n<Transform DEF=\"grid_TRANSFORM\" translation=\"0 0 0\">\n<Shape DEF=\"grid\">\n"
                    "<Appearance><Material DEF=\"paint\" diffuseColor=\"0.8 0.6 0.4\"/></Appearance>\n"
                    "<IndexedFaceSet solid=\"false\" creaseAngle=\"1.5\" coordIndex=\"");
    for (int y = 0; y < GridY; ++y)
      for (int x = 0; x < GridX; ++x) {
        const int a = y * side + x, b = a + 1, c = a + side, d = c + 1;
        std::fprintf(f, "%d %d %d -1 %d %d %d -1 ", a, b, c, b, d, c);
      }
    std::fprintf(f, "\">\n<Coordinate DEF=\"grid_coords\" point=\"");
    for (int y = 0; y <= GridY; ++y)
      for (int x = 0; x <= GridX; ++x) {
        const float fx = float(x) / GridX, fy = float(y) / GridY;
        std::fprintf(f, "%.6g %.6g %.6g ", fx, fy, 0.05f * std::sin(fx * 20) * std::cos(fy * 20));
      }
    std::fprintf(f, "\"/>\n<TextureCoordinate point=\"");
    for (int y = 0; y <= GridY; ++y)
      for (int x = 0; x <= GridX; ++x)
        std::fprintf(f, "%.6g %.6g ", float(x) / GridX, float(y) / GridY);
    std::fprintf(f, "\"/>\n</IndexedFaceSet>\n</Shape>\n</Transform>\n</Scene>\n</X3D>\n");
    std::fclose(f);
  }
};

const TFile& File()
{
  benchloaders::KeepFreedMemory();
  static TFile file;
  return file;
}

void BM_X3D_Quelmar(benchmark::State& state)
{
  RegisterVaultrixClasses();
  benchloaders::OursIntoPackage<TQuelmarLoaderX3D>(state, File().Path); // written before the clock runs
}

void BM_X3D_Assimp(benchmark::State& state)
{
  benchloaders::AssimpRead(state, File().Path,
                           aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_GenSmoothNormals);
}

// The instance files, one per count.
struct TInstancesFile : TBenchFile {
  explicit TInstancesFile(int ACount) : TBenchFile("instances.x3d")
  {
    // The part in its own place, then each instance in a transform of its own on a grid.
    const std::string part = "<Shape DEF=\"part\"><Appearance><Material DEF=\"paint\" diffuseColor=\"0.8 0.6 0.4\"/>"
                             "</Appearance><IndexedFaceSet coordIndex=\"0 1 2 -1 0 2 3 -1\">"
                             "<Coordinate point=\"0 0 0 1 0 0 1 1 0 0 1 0\"/></IndexedFaceSet></Shape>";
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<X3D version=\"3.0\" profile=\"Immersive\"><Scene>\n<Transform>" + part + "</Transform>\n";
    for (int i = 1; i <= ACount; ++i)
      text += "<Transform translation=\"" + std::to_string((i % 400) * 2) + " " + std::to_string((i / 400) * 2) +
              " 0\"><Shape USE=\"part\"/></Transform>\n";
    text += "</Scene></X3D>\n";
    std::ofstream(Path) << text;
  }
};

const std::string& InstancesFile(int ACount)
{
  benchloaders::KeepFreedMemory();
  static std::map<int, std::unique_ptr<TInstancesFile>> files;
  std::unique_ptr<TInstancesFile>& file = files[ACount];
  if (!file)
    file = std::make_unique<TInstancesFile>(ACount);
  return file->Path;
}

// The time of a round divided by the instances it placed.
void CountPerInstance(benchmark::State& state)
{
  state.counters["per_instance"] = benchmark::Counter(
      double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_X3D_Instances_Quelmar(benchmark::State& state)
{
  RegisterVaultrixClasses();
  const std::string& path = InstancesFile(int(state.range(0)));
  benchloaders::OursIntoPackage<TQuelmarLoaderX3D>(state, path, benchloaders::TWarmUp::Yes);
  CountPerInstance(state);
}

void BM_X3D_Instances_Assimp(benchmark::State& state)
{
  const std::string& path = InstancesFile(int(state.range(0)));
  benchloaders::AssimpRead(state, path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices,
                           benchloaders::TWarmUp::Yes);
  CountPerInstance(state);
}

} // namespace

BENCHMARK(BM_X3D_Quelmar)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_X3D_Assimp)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_X3D_Instances_Quelmar)->Arg(2000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_X3D_Instances_Assimp)->Arg(2000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2);
