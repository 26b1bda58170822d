// Reading a 1,000,000-triangle binary FBX file whole (the node tree, connections, templates and the
// scene: the mesh's vertices joined and its triangles built, as the loader does without a package)
// beside assimp reading the same file whole without post-processing (aiImportFile with no flags,
// which builds its meshes too), each in the same run and warm: one untimed read first, so that the
// file is in the page cache and the memory a read needs is the program's already (the "faults"
// counter shows the pages a timed read still had to get). The generated file is a
// 1000 x 500 grid of quads, each split in two, laid out as modelling tools write one: control
// points, polygon corners, normals per corner, texture coordinates by index, a material, as
// zlib-compressed arrays; a second file holds the same arrays raw, as some exporters write them. A
// third file holds 100,000 objects (empty transforms with five property entries each, a tenth of
// them under a parent), the shape of a large scene: many small nodes, many connections.
//
// QV_BENCH_FBX_FILE names a further file read the same two ways (Blender's 1,000,000-triangle grid,
// say: bench/bench_fbx_grid.py writes it).
//
// The first stage alone (the file to its node tree with connections and templates) is timed too, as
// a part of the whole read; assimp has no such stage to compare with.
//
// The import: the compressed grid file imported into a package (file to model asset: the tree, the
// scene, the mesh's vertices joined and triangles built) beside assimp importing it with
// triangulation and vertex joining (aiProcess_Triangulate | aiProcess_JoinIdenticalVertices).
#include <benchmark/benchmark.h>

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "lib/loaders/fbx/FBXTestWriter.h"
#include "lib/loaders/fbx/Quelmar.FBX.Cache.h"
#include "lib/loaders/fbx/Quelmar.FBX.Loader.h"
#include "lib/loaders/fbx/Quelmar.FBX.Model.h"
#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Log.h"
#include "platform/Streams.h"

namespace {

using namespace fbxtest;

constexpr int GridX = 1000;
constexpr int GridY = 500; // 1000 x 500 quads: 1,000,000 triangles, 501,501 control points

TNode Connection(std::string_view AKind, int64_t AChild, int64_t AParent)
{
  return TNode("C", {S(AKind), L(AChild), L(AParent)});
}

std::vector<TNode> Scene(bool ACompress)
{
  std::vector<double> points, normals, uvs;
  std::vector<int32_t> corners, uvIndex;
  const int side = GridX + 1;
  for (int y = 0; y <= GridY; ++y)
    for (int x = 0; x <= GridX; ++x) {
      const double fx = double(x) / GridX, fy = double(y) / GridY;
      points.insert(points.end(), {fx, 0.05 * std::sin(fx * 20) * std::cos(fy * 20), fy});
      uvs.insert(uvs.end(), {fx, fy});
    }
  for (int y = 0; y < GridY; ++y)
    for (int x = 0; x < GridX; ++x) {
      const int a = y * side + x, b = a + 1, c = a + side, d = c + 1;
      for (const int corner : {a, c, b, b, c, d})
        uvIndex.push_back(corner);
      corners.insert(corners.end(), {a, c, ~b, b, c, ~d});
    }
  // The surface's normal at each corner, as an exporter writes smooth normals: every one differs.
  for (const int32_t corner : uvIndex) {
    const double fx = double(corner % side) / GridX, fy = double(corner / side) / GridY;
    const double dx = std::cos(fx * 20) * std::cos(fy * 20), dz = -std::sin(fx * 20) * std::sin(fy * 20);
    const double length = std::sqrt(dx * dx + 1 + dz * dz);
    normals.insert(normals.end(), {-dx / length, 1 / length, -dz / length});
  }

  std::vector<TNode> nodes;
  TNode& header = nodes.emplace_back("FBXHeaderExtension");
  header.Add("FBXHeaderVersion", {I(1003)});
  header.Add("FBXVersion", {I(7400)});
  header.Add("Creator", {S("bench")});
  TNode& settings = nodes.emplace_back("GlobalSettings");
  settings.Add("Version", {I(1000)});
  TNode& settings70 = settings.Add("Properties70");
  settings70.P("UpAxis", "int", {I(1)});
  settings70.P("UpAxisSign", "int", {I(1)});
  settings70.P("FrontAxis", "int", {I(2)});
  settings70.P("FrontAxisSign", "int", {I(1)});
  settings70.P("CoordAxis", "int", {I(0)});
  settings70.P("CoordAxisSign", "int", {I(1)});
  settings70.P("UnitScaleFactor", "double", {D(1)});
  TNode& definitions = nodes.emplace_back("Definitions");
  definitions.Add("Version", {I(100)});
  definitions.Add("Count", {I(3)});
  TNode& modelType = definitions.Add("ObjectType", {S("Model")});
  modelType.Add("Count", {I(1)});
  TNode& modelTemplate = modelType.Add("PropertyTemplate", {S("FbxNode")}).Add("Properties70");
  modelTemplate.P("Lcl Translation", "Lcl Translation", {D(0), D(0), D(0)});
  modelTemplate.P("Lcl Rotation", "Lcl Rotation", {D(0), D(0), D(0)});
  modelTemplate.P("Lcl Scaling", "Lcl Scaling", {D(1), D(1), D(1)});
  definitions.Add("ObjectType", {S("Geometry")}).Add("Count", {I(1)});
  definitions.Add("ObjectType", {S("Material")}).Add("Count", {I(1)});

  TNode& objects = nodes.emplace_back("Objects");
  TNode& geometry = objects.Add("Geometry", {L(1000), ObjectName("Grid", "Geometry"), S("Mesh")});
  geometry.Add("Vertices", {Doubles(points, ACompress)});
  geometry.Add("PolygonVertexIndex", {Ints(corners, ACompress)});
  geometry.Add("GeometryVersion", {I(124)});
  TNode& normalLayer = geometry.Add("LayerElementNormal", {I(0)});
  normalLayer.Add("Version", {I(102)});
  normalLayer.Add("Name", {S("")});
  normalLayer.Add("MappingInformationType", {S("ByPolygonVertex")});
  normalLayer.Add("ReferenceInformationType", {S("Direct")});
  normalLayer.Add("Normals", {Doubles(normals, ACompress)});
  TNode& uvLayer = geometry.Add("LayerElementUV", {I(0)});
  uvLayer.Add("Version", {I(101)});
  uvLayer.Add("Name", {S("UVMap")});
  uvLayer.Add("MappingInformationType", {S("ByPolygonVertex")});
  uvLayer.Add("ReferenceInformationType", {S("IndexToDirect")});
  uvLayer.Add("UV", {Doubles(uvs, ACompress)});
  uvLayer.Add("UVIndex", {Ints(uvIndex, ACompress)});
  TNode& materialLayer = geometry.Add("LayerElementMaterial", {I(0)});
  materialLayer.Add("Version", {I(101)});
  materialLayer.Add("Name", {S("")});
  materialLayer.Add("MappingInformationType", {S("AllSame")});
  materialLayer.Add("ReferenceInformationType", {S("IndexToDirect")});
  materialLayer.Add("Materials", {Ints({0})});
  TNode& layer = geometry.Add("Layer", {I(0)});
  layer.Add("Version", {I(100)});
  for (const char* kind : {"LayerElementNormal", "LayerElementUV", "LayerElementMaterial"}) {
    TNode& element = layer.Add("LayerElement");
    element.Add("Type", {S(kind)});
    element.Add("TypedIndex", {I(0)});
  }
  TNode& model = objects.Add("Model", {L(2000), ObjectName("Grid", "Model"), S("Mesh")});
  model.Add("Version", {I(232)});
  model.Add("Properties70").P("Lcl Translation", "Lcl Translation", {D(0), D(0), D(0)});
  model.Add("Culling", {S("CullingOff")});
  TNode& material = objects.Add("Material", {L(3000), ObjectName("Grey", "Material"), S("")});
  material.Add("Version", {I(102)});
  material.Add("ShadingModel", {S("phong")});
  material.Add("Properties70").P("DiffuseColor", "Color", {D(0.8), D(0.8), D(0.8)});

  TNode& connections = nodes.emplace_back("Connections");
  connections.Add(Connection("OO", 2000, 0));
  connections.Add(Connection("OO", 1000, 2000));
  connections.Add(Connection("OO", 3000, 2000));
  return nodes;
}

// 100,000 Null models, each with a few "P" entries, every tenth one the parent of the next nine.
std::vector<TNode> ManyObjects()
{
  constexpr int Count = 100000;
  std::vector<TNode> nodes{TNode("FBXHeaderExtension"), TNode("Objects"), TNode("Connections")};
  nodes[0].Add("FBXVersion", {I(7400)});
  TNode& objects = nodes[1];
  TNode& connections = nodes[2];
  objects.Children.reserve(Count);
  connections.Children.reserve(Count);
  for (int i = 0; i < Count; ++i) {
    const int64_t id = 1000000 + i;
    TNode& model = objects.Add("Model", {L(id), ObjectName("Node" + std::to_string(i), "Model"), S("Null")});
    model.Add("Version", {I(232)});
    TNode& properties = model.Add("Properties70");
    properties.P("Lcl Translation", "Lcl Translation", {D(i), D(0), D(1)});
    properties.P("Lcl Rotation", "Lcl Rotation", {D(0), D(i % 90), D(0)});
    properties.P("Lcl Scaling", "Lcl Scaling", {D(1), D(1), D(1)});
    properties.P("Visibility", "Visibility", {D(1)});
    properties.P("DefaultAttributeIndex", "int", {I(-1)});
    connections.Add(Connection("OO", id, i % 10 == 0 ? 0 : 1000000 + i / 10 * 10));
  }
  return nodes;
}

struct TFiles {
  std::filesystem::path Folder;
  std::string Compressed, Raw, Objects;

  TFiles()
  {
    char name[] = "/tmp/qv-bench-fbx-XXXXXX";
    Folder = mkdtemp(name);
    Compressed = (Folder / "grid.fbx").string();
    Raw = (Folder / "grid_raw.fbx").string();
    Objects = (Folder / "objects.fbx").string();
    const auto write = [](const std::string& APath, const std::vector<TNode>& ANodes) {
      const TBytes bytes = TWriter(7400).Write(ANodes);
      std::ofstream(APath, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    write(Compressed, Scene(true));
    write(Raw, Scene(false));
    write(Objects, ManyObjects());
  }
  ~TFiles() { std::filesystem::remove_all(Folder); }
};

void Settle()
{
  // Freed memory stays with the program, for every reader alike: otherwise each round pays the
  // host's page faults for its large buffers again, which drowns the comparison.
  static const bool settled = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    Log::SetCaptureHook([](const std::string&) {});
    return true;
  }();
  (void)settled;
}

const TFiles& Files()
{
  Settle();
  static TFiles files;
  return files;
}

// Pages the process has touched for the first time so far: a read that needs more memory than the
// program already holds pays for each of them.
double MinorFaults()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_minflt);
}

// Processor time of the whole process, every thread, in milliseconds: on a machine others load,
// the time a read took on the clock depends on how much of the processors its threads got; this
// does not.
double ProcessMilliseconds()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3 +
         (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e3;
}

void RegisterLoaders()
{
  static const bool registered = [] {
    RegisterVaultrixClasses();
    RegisterFBXLoader();
    return true;
  }();
  (void)registered;
}

// The first stage: the file to its node tree, with the connections entered and the templates taken.
void OursTree(benchmark::State& state, const std::string& APath)
{
  double nodes = 0, registered = 0, entered = 0, memory = 0;
  for (auto _ : state) {
    TFBXCache cache;
    TFBXModel model;
    TFileStream stream(APath, fmOpenRead);
    TFBXNode *connections, *objects;
    model.ReadStructure(stream, cache, false, connections, objects);
    model.LoadConnections(connections, cache, false);
    model.LoadDefinitions(cache.FindFirstNode("Definitions"), cache);
    nodes = double(cache.Nodes().size());
    registered = double(cache.RegisteredCount());
    entered = cache.Connections().Count();
    memory = double(cache.Arena().Capacity()) / 1e6;
  }
  state.counters["top_nodes"] = nodes;
  state.counters["objects"] = registered;
  state.counters["connections"] = entered;
  state.counters["file_MB"] = double(std::filesystem::file_size(APath)) / 1e6;
  state.counters["tree_MB"] = memory;
}

size_t CountTriangles(const TMeshDef& AMesh, size_t& AVertices)
{
  size_t triangles = 0;
  if (dynamic_cast<const TVertexGroupDef*>(&AMesh) == nullptr) {
    if (AMesh.VertexSource() != nullptr)
      AVertices += size_t(AMesh.VertexSource()->Length());
    if (AMesh.IndexSource() != nullptr)
      triangles += size_t(AMesh.IndexSource()->Length() / 3);
  }
  if (const TMeshDefList* meshes = AMesh.Meshes())
    for (size_t i = 0; i < meshes->size(); ++i)
      triangles += CountTriangles(*(*meshes)[i], AVertices);
  return triangles;
}

// The whole read, as the loader reads a file without a package: the tree and the scene.
void Ours(benchmark::State& state, const std::string& APath)
{
  RegisterLoaders();
  double vertices = 0, triangles = 0, meshes = 0;
  // One read before the timed ones, as for the peer: the file in the page cache, the memory the
  // reads use already the program's.
  TQuelmarLoader::LoadUndefinedModelDefFromFile(nullptr, APath);
  const double faults = MinorFaults(), processor = ProcessMilliseconds();
  for (auto _ : state) {
    TLoadedModelDef def = TQuelmarLoader::LoadUndefinedModelDefFromFile(nullptr, APath);
    size_t count = 0;
    triangles = double(CountTriangles(*def, count));
    vertices = double(count);
    meshes = def->Meshes() ? double(def->Meshes()->size()) : 0;
  }
  state.counters["vertices"] = vertices;
  state.counters["triangles"] = triangles;
  state.counters["meshes"] = meshes;
  state.counters["faults"] = (MinorFaults() - faults) / double(state.iterations());
  state.counters["process_ms"] = (ProcessMilliseconds() - processor) / double(state.iterations());
  state.counters["file_MB"] = double(std::filesystem::file_size(APath)) / 1e6;
}

void Assimp(benchmark::State& state, const std::string& APath)
{
  double triangles = 0, nodes = 0;
  aiReleaseImport(aiImportFile(APath.c_str(), 0));
  const double faults = MinorFaults(), processor = ProcessMilliseconds();
  for (auto _ : state) {
    const aiScene* scene = aiImportFile(APath.c_str(), 0);
    if (!scene) {
      state.SkipWithError(aiGetErrorString());
      return;
    }
    triangles = 0;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i)
      triangles += scene->mMeshes[i]->mNumFaces;
    nodes = scene->mRootNode->mNumChildren;
    aiReleaseImport(scene);
  }
  state.counters["triangles"] = triangles;
  state.counters["root_children"] = nodes;
  state.counters["faults"] = (MinorFaults() - faults) / double(state.iterations());
  state.counters["process_ms"] = (ProcessMilliseconds() - processor) / double(state.iterations());
}

void OursImport(benchmark::State& state, const std::string& APath)
{
  RegisterLoaders();
  double vertices = 0, triangles = 0;
  for (auto _ : state) {
    auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("bench");
    TLoadedModelDef def = TQuelmarLoader::LoadUndefinedModelDefFromFile(package, APath);
    const TMeshDef* grid = def->FindNestedMeshById("Grid");
    vertices = grid->VertexSource()->Length();
    triangles = grid->IndexSource()->Length() / 3;
  }
  state.counters["vertices"] = vertices;
  state.counters["triangles"] = triangles;
}

void AssimpImport(benchmark::State& state, const std::string& APath)
{
  double vertices = 0, triangles = 0;
  for (auto _ : state) {
    const aiScene* scene = aiImportFile(APath.c_str(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
    if (!scene) {
      state.SkipWithError(aiGetErrorString());
      return;
    }
    vertices = triangles = 0;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
      vertices += scene->mMeshes[i]->mNumVertices;
      triangles += scene->mMeshes[i]->mNumFaces;
    }
    aiReleaseImport(scene);
  }
  state.counters["vertices"] = vertices;
  state.counters["triangles"] = triangles;
}

void BM_FBX_Quelmar(benchmark::State& state) { Ours(state, Files().Compressed); }
void BM_FBX_Assimp(benchmark::State& state) { Assimp(state, Files().Compressed); }
void BM_FBXRaw_Quelmar(benchmark::State& state) { Ours(state, Files().Raw); }
void BM_FBXRaw_Assimp(benchmark::State& state) { Assimp(state, Files().Raw); }
void BM_FBXObjects_Quelmar(benchmark::State& state) { Ours(state, Files().Objects); }
void BM_FBXObjects_Assimp(benchmark::State& state) { Assimp(state, Files().Objects); }
void BM_FBXTree_Quelmar(benchmark::State& state) { OursTree(state, Files().Compressed); }
void BM_FBXObjectsTree_Quelmar(benchmark::State& state) { OursTree(state, Files().Objects); }

void BM_FBXImport_Quelmar(benchmark::State& state) { OursImport(state, Files().Compressed); }
void BM_FBXImport_Assimp(benchmark::State& state) { AssimpImport(state, Files().Compressed); }

BENCHMARK(BM_FBX_Quelmar)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FBX_Assimp)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FBXRaw_Quelmar)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FBXRaw_Assimp)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FBXObjects_Quelmar)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FBXObjects_Assimp)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FBXTree_Quelmar)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FBXObjectsTree_Quelmar)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FBXImport_Quelmar)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FBXImport_Assimp)->Unit(benchmark::kMillisecond)->MinTime(2);

// The further file, when one is named.
const bool FurtherFile = [] {
  const char* path = std::getenv("QV_BENCH_FBX_FILE");
  if (path == nullptr || *path == 0)
    return false;
  const std::string file = path;
  benchmark::RegisterBenchmark("BM_FBXFile_Quelmar", [file](benchmark::State& state) {
    Settle();
    Ours(state, file);
  })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2);
  benchmark::RegisterBenchmark("BM_FBXFile_Assimp", [file](benchmark::State& state) {
    Settle();
    Assimp(state, file);
  })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2);
  return true;
}();

} // namespace
