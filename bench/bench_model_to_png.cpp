// A model file to a picture, the whole road the program takes to show an imported model: import
// the file into a package, build the scene model, draw one 1280x720 frame off screen through a
// viewport and its renderer and write it as a PNG, shown on the model viewer's stage
// (Quelmar.Viewport.Stage: upright, fitted, framed and lit as the viewer shows it, without the
// floor). Timed as a whole process beside another viewer writing
// the same picture (see bench/model_to_png.sh; bench/side_by_side.sh pairs the pictures of a folder
// of models); run as a Google Benchmark program (no arguments, as tools/bench does) it times the
// same road inside the process on a generated 1,000,000-triangle PLY and on 100,000 triangles in 40
// materials.
//
//   bench_model_to_png --generate FILE.ply   writes the 1,000,000-triangle grid
//   bench_model_to_png --generate-materials FILE.obj   writes 100,000 triangles in 40 materials (and
//                                                      FILE.mtl)
//   bench_model_to_png --generate-patches FILE.obj N   writes 40 patches drawn with N materials
//                                                     of one kind (FILE.mtl beside it)
//   bench_model_to_png FILE OUT.png [--phases]  the road, once (with the seconds of each phase)
//   bench_model_to_png FILE OUT.png --at SECONDS  the same, the model's animation played to SECONDS
//                                                 (framed as at rest, as the viewer frames it)
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchContext.h"
#include "lib/animation/Quelmar.Animation.h"
#include "lib/animation/Quelmar.AnimationManager.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/loaders/collada/Quelmar.DAE.Loader.h"
#include "lib/loaders/fbx/Quelmar.FBX.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/loaders/simple/Quelmar.Babylon.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/loaders/simple/Quelmar.PLY.Loader.h"
#include "lib/loaders/simple/Quelmar.STL.Loader.h"
#include "lib/loaders/x3d/Quelmar.X3D.Loader.h"
#include "lib/materials/Quelmar.Material.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/scene/Quelmar.Model.h"
#include "lib/scene/Quelmar.Viewport.Stage.h"
#include "lib/scene/Quelmar.Viewport.h"
#include "platform/Threading.h"

namespace {

constexpr int Width = 1280, Height = 720;
constexpr int GridX = 1000, GridY = 500; // 1000 x 500 quads: 1,000,000 triangles

// A wavy grid facing +Z (its triangles counter-clockwise seen from there, where both viewers put the
// eye: the file's front) as a binary little-endian PLY, positions
// only, as scanners and exporters write.
void WriteGrid(const std::string& APath)
{
  std::vector<float> p;
  p.reserve(size_t(GridX + 1) * (GridY + 1) * 3);
  for (int y = 0; y <= GridY; ++y)
    for (int x = 0; x <= GridX; ++x) {
      const float fx = float(x) / GridX, fy = float(y) / GridY;
      p.insert(p.end(), {2 * fx - 1, fy - 0.5f, 0.1f * std::sin(fx * 20) * std::cos(fy * 20)});
    }
  const int side = GridX + 1;
  std::ofstream f(APath, std::ios::binary);
  f << "ply\nformat binary_little_endian 1.0\ncomment grid\nelement vertex " << p.size() / 3
    << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << 2 * GridX * GridY
    << "\nproperty list uchar int vertex_indices\nend_header\n";
  f.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size() * sizeof(float)));
  std::vector<char> faces(size_t(2) * GridX * GridY * 13);
  char* out = faces.data();
  for (int y = 0; y < GridY; ++y)
    for (int x = 0; x < GridX; ++x) {
      const int a = y * side + x, b = a + 1, c = a + side, d = c + 1;
      const int tri[6] = {a, b, c, b, d, c};
      for (int k = 0; k < 2; ++k) {
        *out++ = 3;
        std::memcpy(out, &tri[3 * k], 12);
        out += 12;
      }
    }
  f.write(faces.data(), std::streamsize(faces.size()));
}

// Forty patches of 50 x 50 quads side by side in an OBJ, facing -Z (the eye of both viewers), patch i drawn with material i % AMaterials
// of AMaterials plain diffuse colours in the MTL beside it: the same geometry whatever the number of
// materials, so the first frame's cost of many materials of one kind shows apart from the rest.
void WriteMaterialPatches(const std::string& APath, int AMaterials)
{
  constexpr int Patches = 40, Side = 50;
  const std::filesystem::path obj(APath);
  std::filesystem::path mtl = obj;
  mtl.replace_extension(".mtl");
  std::ofstream m(mtl);
  for (int i = 0; i < AMaterials; ++i)
    m << "newmtl m" << i << "\nKd " << (i % 5) / 4.0 << ' ' << (i / 5 % 4) / 3.0 << ' ' << (i / 20) / 1.0 << "\n";
  std::ofstream f(obj);
  f << "mtllib " << mtl.filename().string() << '\n';
  int base = 1;
  for (int p = 0; p < Patches; ++p) {
    // Eight units across: a model much smaller than that sits inside the near plane of this
    // program's framing.
    const float x0 = float(p % 8) * 2 - 8, y0 = float(p / 8) * 2 - 5;
    for (int y = 0; y <= Side; ++y)
      for (int x = 0; x <= Side; ++x)
        f << "v " << x0 + 1.92f * float(x) / Side << ' ' << y0 + 1.92f * float(y) / Side << " 0\n";
    f << "g patch" << p << "\nusemtl m" << p % AMaterials << '\n';
    for (int y = 0; y < Side; ++y)
      for (int x = 0; x < Side; ++x) {
        const int a = base + y * (Side + 1) + x, b = a + 1, c = a + Side + 1, d = c + 1;
        f << "f " << a << ' ' << c << ' ' << d << ' ' << b << '\n';
      }
    base += (Side + 1) * (Side + 1);
  }
}

// 40 materials over 100,000 triangles: a wavy sheet facing +Z as an OBJ with positions, normals
// and texture coordinates, cut into 40 bands of 2,500 triangles, each band a group with a material
// of its own colour in the material library beside it (AOBJ's name with ".mtl").
constexpr int MaterialCount = 40, SheetX = 250, SheetY = 200; // 250 x 200 quads: 100,000 triangles
void WriteMaterialSheet(const std::string& AOBJ)
{
  const std::filesystem::path obj(AOBJ);
  std::filesystem::path mtl = obj;
  mtl.replace_extension(".mtl");
  std::ofstream m(mtl);
  for (int k = 0; k < MaterialCount; ++k) {
    // Colours around the hue circle.
    const double h = 6.0 * k / MaterialCount, x = 1 - std::fabs(std::fmod(h, 2.0) - 1);
    const double rgb[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
    const double* c = rgb[int(h) % 6];
    m << "newmtl band" << k << "\nKa 0.1 0.1 0.1\nKd " << c[0] << ' ' << c[1] << ' ' << c[2]
      << "\nKs 0.2 0.2 0.2\nNs 20\nillum 2\n\n";
  }
  std::ofstream f(obj);
  f << "# " << 2 * SheetX * SheetY << " triangles in " << MaterialCount << " materials\nmtllib "
    << mtl.filename().string() << "\n";
  char line[128];
  const auto z = [](double x, double y) { return 0.1 * std::sin(x * 12) * std::cos(y * 12); };
  for (int y = 0; y <= SheetY; ++y)
    for (int x = 0; x <= SheetX; ++x) {
      const double fx = 2.0 * x / SheetX - 1, fy = 1.6 * y / SheetY - 0.8;
      std::snprintf(line, sizeof(line), "v %.6f %.6f %.6f\n", fx, fy, z(fx, fy));
      f << line;
    }
  for (int y = 0; y <= SheetY; ++y)
    for (int x = 0; x <= SheetX; ++x) {
      const double fx = 2.0 * x / SheetX - 1, fy = 1.6 * y / SheetY - 0.8, e = 1e-4;
      const double dx = (z(fx + e, fy) - z(fx - e, fy)) / (2 * e), dy = (z(fx, fy + e) - z(fx, fy - e)) / (2 * e);
      const double l = std::sqrt(dx * dx + dy * dy + 1);
      std::snprintf(line, sizeof(line), "vn %.5f %.5f %.5f\n", -dx / l, -dy / l, 1 / l);
      f << line;
    }
  for (int y = 0; y <= SheetY; ++y)
    for (int x = 0; x <= SheetX; ++x) {
      std::snprintf(line, sizeof(line), "vt %.5f %.5f\n", double(x) / SheetX, double(y) / SheetY);
      f << line;
    }
  const int rowsPerBand = SheetY / MaterialCount, side = SheetX + 1;
  for (int y = 0; y < SheetY; ++y) {
    if (y % rowsPerBand == 0)
      f << "g band" << y / rowsPerBand << "\nusemtl band" << y / rowsPerBand << '\n';
    for (int x = 0; x < SheetX; ++x) {
      const int a = y * side + x + 1, b = a + 1, c = a + side, d = c + 1;
      // Counter-clockwise seen from +Z: the file's front faces the viewer.
      std::snprintf(line, sizeof(line), "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b,
                    b, c, c, c, b, b, b, d, d, d, c, c, c);
      f << line;
    }
  }
}

// The framework as start-up wires it, for the parts this road needs.
struct TFramework {
  TFramework()
  {
    RegisterVaultrixClasses();
    RegisterMaterialClasses();
    SetQuelmarMeshMaterialFactory(&TQuelmarMaterial::CreateMaterial);
    RegisterOBJLoader();
    RegisterSTLLoader();
    RegisterPLYLoader();
    RegisterGLTFLoader();
    RegisterBabylonLoader();
    RegisterFBXLoader();
    RegisterX3DLoaders();
    RegisterDAELoader();
    RegisterAnimationClasses();
    RegisterAnimationLayer();
  }
  ~TFramework()
  {
    UnregisterAnimationLayer();
    UnRegisterAnimationClasses();
    SetQuelmarMeshMaterialFactory(nullptr);
    UnregisterMaterialClasses();
    FreeLoaderRegistry();
    UnregisterVaultrixClasses();
  }
};

// The program's Qt application (the viewport is a widget), offscreen unless the caller chose a
// platform.
QApplication& Application()
{
  static int argc = 1;
  static char name[] = "bench_model_to_png";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return std::make_unique<QApplication>(argc, argv).release(); // lives until the process ends
  }();
  return *app;
}

// Seconds since the previous mark, printed with the phase's name when phases are asked for.
struct TPhases {
  bool Print = false;
  std::chrono::steady_clock::time_point Last = std::chrono::steady_clock::now();
  void Mark(const char* AName)
  {
    const auto now = std::chrono::steady_clock::now();
    if (Print)
      std::fprintf(stderr, "%-10s %8.3f s\n", AName, std::chrono::duration<double>(now - Last).count());
    Last = now;
  }
};
TPhases Phases;

// Imports APath into a package, builds the model, draws one frame framed on the model through a
// viewport as the model viewer does (opaque objects, then translucent ones blended, composed) and
// writes it to AOut (with AAt >= 0: the model's animation played to AAt seconds). Returns the number
// of meshes drawn.
int FileToPng(const std::string& APath, const std::string& AOut, float AAt = -1)
{
  Application();
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("bench");

  TComponent owner(nullptr);
  auto* viewport = TComponent::Create<TQuelmarViewport>(&owner);
  viewport->SetManualRendering(true);
  viewport->SetUseFixedFrameRate(false);
  viewport->SetColor(0xFF202020);
  viewport->SetSize(Width, Height);
  Phases.Mark("context");

  // The stage the model viewer shows a model on: upright, fitted, framed and lit the same way.
  TQuelmarModelStage stage(&owner, viewport);
  viewport->SetCamera(stage.Camera());
  viewport->SetUsingDesignCamera(false);
  TLoadedModelDef def = TQuelmarLoader::LoadUndefinedModelDefFromFile(package, APath);
  Phases.Mark("import");
  auto* model = TComponent::Create<TQuelmarModel>(&owner);
  model->LoadFromDefinition(std::move(def));
  stage.Show(*model);
  Phases.Mark("build");
  stage.Frame(model->GetAbsoluteBoundingBox(), float(Width) / Height);
  TThread::ProcessQueue(); // the meshes' GPU buffers

  if (AAt >= 0) {
    TQuelmarAnimationManager* manager = model->AnimationManager();
    TQuelmarAnimation* animation =
        manager && manager->Current() ? manager->PlayAnimation(manager->Current()->Id()) : nullptr;
    if (!animation)
      throw Exception("the model has no animation to play");
    for (TPropertyKeyAnimation* track : animation->Skeleton()->Interpolators())
      track->ResetCaching();
    animation->Skeleton()->ProcessAnimationRemote(0, AAt);
    // Skinning runs as the humanoid is drawn, after the meshes: the pose shows in the next frame.
    viewport->RenderManual();
  }
  viewport->RenderManual();
  const TBitmap* picture = viewport->FrameBitmap();
  if (picture == nullptr)
    throw Exception("the frame could not be drawn");
  int drawn = 0;
  std::function<void(TFmxObject&)> count = [&](TFmxObject& AObject) {
    if (TControl3D* control = AObject.AsControl3D(); control != nullptr && control->Visible())
      ++drawn;
    for (int i = 0; i < AObject.ChildrenCount(); ++i)
      count(*AObject.Children(i));
  };
  count(*model);
  Phases.Mark("draw");
  picture->SaveToFile(AOut);
  Phases.Mark("png");
  owner.DestroyComponents();
  return drawn;
}

// The road on a generated model, timed inside the process.
void FileToPngOn(benchmark::State& state, const char* AName, void (*AWrite)(const std::string&))
{
  if (!bench::ContextReady()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  char name[] = "/tmp/qv-bench-model-XXXXXX";
  const std::filesystem::path folder = mkdtemp(name);
  const std::string model = (folder / AName).string(), png = (folder / "model.png").string();
  AWrite(model);
  TFramework framework;
  for (auto _ : state)
    benchmark::DoNotOptimize(FileToPng(model, png));
  std::filesystem::remove_all(folder);
}

void BM_FileToPng(benchmark::State& state)
{
  FileToPngOn(state, "grid.ply", WriteGrid);
  state.counters["triangles"] = 2.0 * GridX * GridY;
}
BENCHMARK(BM_FileToPng)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FileToPngMaterials(benchmark::State& state)
{
  FileToPngOn(state, "sheet.obj", WriteMaterialSheet);
  state.counters["triangles"] = 2.0 * SheetX * SheetY;
  state.counters["materials"] = MaterialCount;
}
BENCHMARK(BM_FileToPngMaterials)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
  if (argc == 3 && std::strcmp(argv[1], "--generate") == 0) {
    WriteGrid(argv[2]);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--generate-patches") == 0) {
    WriteMaterialPatches(argv[2], std::max(1, std::atoi(argv[3])));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--generate-materials") == 0) {
    WriteMaterialSheet(argv[2]);
    return 0;
  }
  const bool at = argc == 5 && std::strcmp(argv[3], "--at") == 0;
  if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "--phases") == 0) || at) && argv[1][0] != '-') {
    Phases.Print = argc == 4;
    try {
      if (!bench::ContextReady()) {
        std::fprintf(stderr, "no OpenGL context\n");
        return 1;
      }
      Phases.Mark("start");
      TFramework framework;
      FileToPng(argv[1], argv[2], at ? std::strtof(argv[4], nullptr) : -1);
      return 0;
    } catch (const Exception& e) {
      std::fprintf(stderr, "%s\n", e.Message().c_str());
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
