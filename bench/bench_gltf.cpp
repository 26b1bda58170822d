// Importing a glTF document of 1,000,000 triangles (a wavy grid with positions, normals, texture
// coordinates and 32-bit indices), with its buffer as an external file and as a base64 data uri:
// our reader, which builds the whole model definition (one indexed mesh with interleaved vertices,
// its bounding box and its material), beside tinygltf, which parses the document and reads or
// decodes the buffer only, and assimp, which builds its scene, in the same run.
#include <benchmark/benchmark.h>
#include <tiny_gltf.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "platform/NetEncoding.h"

namespace {

struct TFiles {
  std::filesystem::path Dir;
  std::string External;
  std::string Embedded;
  size_t Triangles = 0;

  TFiles()
  {
    Dir = std::filesystem::temp_directory_path() / ("qv_bench_gltf_" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
    constexpr int n = 708;
    constexpr int side = n + 1;
    std::vector<float> positions, normals, uvs;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const float fx = float(x) / n, fy = float(y) / n;
        positions.insert(positions.end(), {fx, 0.05f * std::sin(fx * 20) * std::cos(fy * 20), fy});
        const float nx = -std::cos(fx * 20) * std::cos(fy * 20), nz = std::sin(fx * 20) * std::sin(fy * 20);
        const float len = std::sqrt(nx * nx + 1 + nz * nz);
        normals.insert(normals.end(), {nx / len, 1 / len, nz / len});
        uvs.insert(uvs.end(), {fx, fy});
      }
    std::vector<uint32_t> indices;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const uint32_t a = uint32_t(y * side + x), b = a + 1, c = a + side, d = c + 1;
        indices.insert(indices.end(), {a, c, b, b, c, d});
      }
    Triangles = indices.size() / 3;
    std::string bin;
    const auto append = [&](const void* AData, size_t ASize) {
      const size_t offset = bin.size();
      bin.append(static_cast<const char*>(AData), ASize);
      return offset;
    };
    const size_t pOffset = append(positions.data(), positions.size() * 4);
    const size_t nOffset = append(normals.data(), normals.size() * 4);
    const size_t uOffset = append(uvs.data(), uvs.size() * 4);
    const size_t iOffset = append(indices.data(), indices.size() * 4);
    const size_t vertices = positions.size() / 3;
    const auto document = [&](const std::string& AURI) {
      const auto view = [&](size_t AOffset, size_t ASize) {
        return "{\"buffer\":0,\"byteOffset\":" + std::to_string(AOffset) + ",\"byteLength\":" + std::to_string(ASize) + "}";
      };
      return "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
             "\"nodes\":[{\"name\":\"Grid\",\"mesh\":0}],"
             "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1,\"TEXCOORD_0\":2},\"indices\":3}]}],"
             "\"buffers\":[{\"byteLength\":" +
             std::to_string(bin.size()) + ",\"uri\":\"" + AURI + "\"}],\"bufferViews\":[" + view(pOffset, positions.size() * 4) +
             "," + view(nOffset, normals.size() * 4) + "," + view(uOffset, uvs.size() * 4) + "," +
             view(iOffset, indices.size() * 4) + "],\"accessors\":[" +
             "{\"bufferView\":0,\"componentType\":5126,\"count\":" + std::to_string(vertices) +
             ",\"type\":\"VEC3\",\"min\":[0,-1,0],\"max\":[1,1,1]}," +
             "{\"bufferView\":1,\"componentType\":5126,\"count\":" + std::to_string(vertices) + ",\"type\":\"VEC3\"}," +
             "{\"bufferView\":2,\"componentType\":5126,\"count\":" + std::to_string(vertices) + ",\"type\":\"VEC2\"}," +
             "{\"bufferView\":3,\"componentType\":5125,\"count\":" + std::to_string(indices.size()) + ",\"type\":\"SCALAR\"}]}";
    };
    std::ofstream((Dir / "grid.bin").string(), std::ios::binary) << bin;
    External = (Dir / "grid.gltf").string();
    std::ofstream(External, std::ios::binary) << document("grid.bin");
    Embedded = (Dir / "grid64.gltf").string();
    std::ofstream(Embedded, std::ios::binary)
        << document("data:application/octet-stream;base64," +
                    TNetEncoding::Base64String.EncodeBytesToString(
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bin.data()), bin.size())));
  }
  ~TFiles() { std::filesystem::remove_all(Dir); }
};

const TFiles& Files()
{
  // Freed memory stays with the program, for every reader alike: otherwise each round pays the
  // host's page faults for its large buffers again, which drowns the comparison.
  static const bool settled = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
  }();
  (void)settled;
  static TFiles files;
  return files;
}

const std::string& Path(const benchmark::State& AState)
{
  return AState.range(0) == 0 ? Files().External : Files().Embedded;
}

void Label(benchmark::State& AState)
{
  AState.SetLabel(AState.range(0) == 0 ? "external buffer" : "base64 buffer");
  AState.counters["triangles"] = double(Files().Triangles);
}

void BM_Quelmar(benchmark::State& AState)
{
  const std::string& path = Path(AState);
  TQuelmarLoaderGLTF loader;
  for (auto _ : AState) {
    TLoadedModelDef def = loader.LoadModelDefFromFile(nullptr, path);
    const TMeshDef* grid = def->FindNestedMeshById("Grid");
    if (!grid || grid->IndexSource()->Length() != int32_t(3 * Files().Triangles))
      AState.SkipWithError("wrong model");
    benchmark::DoNotOptimize(def.get());
  }
  Label(AState);
}

void BM_TinyGLTF(benchmark::State& AState)
{
  const std::string& path = Path(AState);
  for (auto _ : AState) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string error, warning;
    if (!loader.LoadASCIIFromFile(&model, &error, &warning, path) || model.accessors.size() != 4)
      AState.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(model.buffers.data());
  }
  Label(AState);
}

void BM_Assimp(benchmark::State& AState)
{
  const std::string& path = Path(AState);
  for (auto _ : AState) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene || scene->mNumMeshes != 1 || scene->mMeshes[0]->mNumFaces != Files().Triangles)
      AState.SkipWithError(importer.GetErrorString());
    benchmark::DoNotOptimize(scene);
  }
  Label(AState);
}

} // namespace

// Our reader copies a large primitive's triangles on a second thread while it writes the
// vertices: the readers are compared on elapsed time, and the CPU column counts every thread of
// the process.
BENCHMARK(BM_Quelmar)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TinyGLTF)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Assimp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime()->UseRealTime();
