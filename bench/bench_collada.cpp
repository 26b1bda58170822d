// Importing a generated 1,000,000-triangle COLLADA file into a package: a wavy grid of 1000 x 500
// quads written as an exporter writes a mesh (positions, normals and texture coordinates in float
// arrays, one triangles element whose inputs have offsets of their own, a node instancing the
// geometry with its material). Ours builds the whole model definition in a new package (one mesh
// of de-duplicated vertices, its material and its model asset); assimp, in the same run, builds its
// scene with triangulation and vertex joining, so that both sides end with indexed unique vertices.
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchLoaders.h"
#include "lib/loaders/collada/Quelmar.DAE.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"

namespace {


constexpr int GridX = 1000;
constexpr int GridY = 500; // 1000 x 500 quads: 1,000,000 triangles, 501,501 positions

struct TFile {
  std::filesystem::path Folder;
  std::string Path;

  TFile()
  {
    char name[] = "/tmp/qv-bench-collada-XXXXXX";
    Folder = mkdtemp(name);
    Path = (Folder / "grid.dae").string();
    const int side = GridX + 1;
    const size_t vertices = size_t(side) * (GridY + 1);
    FILE* f = std::fopen(Path.c_str(), "w");
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
                    "version=\"1.4.1\">\n  <asset><unit name=\"meter\" meter=\"1\"/><up_axis>Y_UP</up_axis></asset>\n");
    std::fprintf(f, "  <library_effects><effect id=\"paint-effect\"><profile_COMMON><technique sid=\"common\"><lambert>"
                    "<diffuse><color>0.8 0.6 0.4 1</color></diffuse></lambert></technique></profile_COMMON></effect>"
                    "</library_effects>\n  <library_materials><material id=\"paint\"><instance_effect url=\"#paint-effect\"/>"
                    "</material></library_materials>\n");
    std::fprintf(f, "  <library_geometries>\n    <geometry id=\"grid\" name=\"grid\">\n      <mesh>\n");
    // Positions and texture coordinates per grid point; two normals, alternating per triangle.
    std::fprintf(f, "        <source id=\"grid-positions\">\n          <float_array id=\"grid-positions-array\" count=\"%zu\">",
                 vertices * 3);
    for (int y = 0; y <= GridY; ++y)
      for (int x = 0; x <= GridX; ++x) {
        const float fx = float(x) / GridX, fy = float(y) / GridY;
        std::fprintf(f, "%.6g %.6g %.6g ", fx, 0.05f * std::sin(fx * 20) * std::cos(fy * 20), fy);
      }
    std::fprintf(f, "</float_array>\n          <technique_common><accessor source=\"#grid-positions-array\" count=\"%zu\" "
                    "stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" "
                    "type=\"float\"/></accessor></technique_common>\n        </source>\n",
                 vertices);
    std::fprintf(f, "        <source id=\"grid-normals\">\n          <float_array id=\"grid-normals-array\" count=\"6\">0 1 0 0 "
                    "0.995 0.0998</float_array>\n          <technique_common><accessor source=\"#grid-normals-array\" count=\"2\" "
                    "stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" "
                    "type=\"float\"/></accessor></technique_common>\n        </source>\n");
    std::fprintf(f, "        <source id=\"grid-map\">\n          <float_array id=\"grid-map-array\" count=\"%zu\">", vertices * 2);
    for (int y = 0; y <= GridY; ++y)
      for (int x = 0; x <= GridX; ++x)
        std::fprintf(f, "%.6g %.6g ", float(x) / GridX, float(y) / GridY);
    std::fprintf(f, "</float_array>\n          <technique_common><accessor source=\"#grid-map-array\" count=\"%zu\" stride=\"2\">"
                    "<param name=\"S\" type=\"float\"/><param name=\"T\" type=\"float\"/></accessor></technique_common>\n"
                    "        </source>\n",
                 vertices);
    std::fprintf(f, "        <vertices id=\"grid-vertices\"><input semantic=\"POSITION\" source=\"#grid-positions\"/></vertices>\n");
    std::fprintf(f, "        <triangles material=\"paint-material\" count=\"%d\">\n          <input semantic=\"VERTEX\" "
                    "source=\"#grid-vertices\" offset=\"0\"/>\n          <input semantic=\"NORMAL\" source=\"#grid-normals\" "
                    "offset=\"1\"/>\n          <input semantic=\"TEXCOORD\" source=\"#grid-map\" offset=\"2\" set=\"0\"/>\n          <p>",
                 2 * GridX * GridY);
    for (int y = 0; y < GridY; ++y)
      for (int x = 0; x < GridX; ++x) {
        const int a = y * side + x, b = a + 1, c = a + side, d = c + 1;
        std::fprintf(f, "%d 0 %d %d 0 %d %d 0 %d %d 1 %d %d 1 %d %d 1 %d ", a, a, c, c, b, b, b, b, c, c, d, d);
      }
    std::fprintf(f, "</p>\n        </triangles>\n      </mesh>\n    </geometry>\n  </library_geometries>\n");
    std::fprintf(f, "  <library_visual_scenes><visual_scene id=\"Scene\"><node id=\"grid-node\" name=\"grid\"><matrix sid=\"transform\">"
                    "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix><instance_geometry url=\"#grid\"><bind_material><technique_common>"
                    "<instance_material symbol=\"paint-material\" target=\"#paint\"/></technique_common></bind_material>"
                    "</instance_geometry></node></visual_scene></library_visual_scenes>\n  <scene><instance_visual_scene "
                    "url=\"#Scene\"/></scene>\n</COLLADA>\n");
    std::fclose(f);
  }
  ~TFile() { std::filesystem::remove_all(Folder); }
};

const TFile& File()
{
  benchloaders::KeepFreedMemory();
  static TFile file;
  return file;
}

void BM_COLLADA_Quelmar(benchmark::State& state)
{
  RegisterVaultrixClasses();
  benchloaders::OursIntoPackage<TQuelmarLoaderDAE>(state, File().Path); // written before the clock runs
}

void BM_COLLADA_Assimp(benchmark::State& state)
{
  benchloaders::AssimpRead(state, File().Path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
}

} // namespace

BENCHMARK(BM_COLLADA_Quelmar)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_COLLADA_Assimp)->Unit(benchmark::kMillisecond)->MinTime(2);
