#pragma once
// What the model-reader benchmarks share: the allocator settings every side runs under, the
// counts of what a definition holds, and the two sides' reading rounds.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <string>

#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"

namespace benchloaders {

// Freed memory stays with the program, for every reader alike: otherwise each round pays the
// host's page faults for its large buffers again, which drowns the comparison. Once per process.
inline void KeepFreedMemory()
{
  static const bool settled = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
  }();
  (void)settled;
}

// Vertices and triangles of every mesh of a definition.
inline void CountDef(const TMeshDef* AMesh, double& AVertices, double& ATriangles)
{
  if (AMesh->VertexSource())
    AVertices += AMesh->VertexSource()->Length();
  if (AMesh->IndexSource())
    ATriangles += AMesh->IndexSource()->Length() / 3;
  if (AMesh->Meshes())
    for (const auto& mesh : *AMesh->Meshes())
      CountDef(mesh.get(), AVertices, ATriangles);
}

// Whether a side reads the file once before the clock runs. The first read in a process pays for
// growing the heap (page faults on every new page, and a heap cut into pieces), several times what
// a read costs later; where a case takes only one or two rounds, that would be most of its time.
enum class TWarmUp { No, Yes };

// Our reader into a new package each round (a package that holds the model hands it back without
// reading it again). The caller registers the package classes.
template <class TLoader>
void OursIntoPackage(benchmark::State& state, const std::string& APath, TWarmUp AWarmUp = TWarmUp::No)
{
  TLoader loader;
  double vertices = 0, triangles = 0;
  const auto round = [&] {
    auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("models");
    TLoadedModelDef def = loader.LoadModelDefFromFile(package, APath);
    vertices = triangles = 0;
    CountDef(def.get(), vertices, triangles);
  };
  if (AWarmUp == TWarmUp::Yes)
    round();
  for (auto _ : state)
    round();
  state.counters["vertices"] = vertices;
  state.counters["triangles"] = triangles;
}

// The peer: assimp's importer with the post-processing steps given, counting what it gives.
inline void AssimpRead(benchmark::State& state, const std::string& APath, unsigned AFlags,
                       TWarmUp AWarmUp = TWarmUp::No)
{
  double vertices = 0, triangles = 0;
  const auto round = [&] {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(APath, AFlags);
    if (!scene) {
      state.SkipWithError(importer.GetErrorString());
      return false;
    }
    vertices = triangles = 0;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
      vertices += scene->mMeshes[i]->mNumVertices;
      triangles += scene->mMeshes[i]->mNumFaces;
    }
    return true;
  };
  if (AWarmUp == TWarmUp::Yes && !round())
    return;
  for (auto _ : state)
    if (!round())
      return;
  state.counters["vertices"] = vertices;
  state.counters["triangles"] = triangles;
}

} // namespace benchloaders
