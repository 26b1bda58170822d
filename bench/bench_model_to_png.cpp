// A model file to a picture, the whole road the program takes to show an imported model: import
// the file into a package, build the scene model, draw one 1280x720 frame off screen and write it as
// a PNG. Timed as a whole process beside another viewer writing the same picture (see
// bench/model_to_png.sh); run as a Google Benchmark program (no arguments, as tools/bench does) it
// times the same road inside the process on a generated 1,000,000-triangle PLY.
//
//   bench_model_to_png --generate FILE.ply   writes the 1,000,000-triangle grid
//   bench_model_to_png FILE OUT.png [--phases]  the road, once (with the seconds of each phase)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchContext.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/loaders/simple/Quelmar.PLY.Loader.h"
#include "lib/loaders/simple/Quelmar.STL.Loader.h"
#include "lib/loaders/x3d/Quelmar.X3D.Loader.h"
#include "lib/materials/Quelmar.Material.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/scene/Quelmar.Model.h"

namespace {

constexpr int Width = 1280, Height = 720;
constexpr int GridX = 1000, GridY = 500; // 1000 x 500 quads: 1,000,000 triangles

// A wavy grid facing -Z (where both viewers put the eye) as a binary little-endian PLY, positions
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
      const int tri[6] = {a, c, b, b, c, d};
      for (int k = 0; k < 2; ++k) {
        *out++ = 3;
        std::memcpy(out, &tri[3 * k], 12);
        out += 12;
      }
    }
  f.write(faces.data(), std::streamsize(faces.size()));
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
    RegisterX3DLoaders();
  }
  ~TFramework()
  {
    SetQuelmarMeshMaterialFactory(nullptr);
    UnregisterMaterialClasses();
    FreeLoaderRegistry();
    UnregisterVaultrixClasses();
  }
};

// A viewport object at the top of the drawn tree: it hands the controls their context.
class TOffscreenViewport : public TFmxObject, public IViewport3D {
public:
  explicit TOffscreenViewport(TContext3D* AContext) : TFmxObject(nullptr), FContext(AContext) {}
  ~TOffscreenViewport() override { DeleteChildren(); }
  TFmxObject* GetObject() override { return this; }
  TContext3D* GetContext() override { return FContext; }
  TCamera* GetCamera() override { return nullptr; }
  void SetCamera(TCamera*) override {}
  TCamera* GetCurrentCamera() override { return nullptr; }
  bool GetUsingDesignCamera() override { return false; }
  float GetViewportScale() override { return 1; }
  int GetLightCount() override { return 0; }
  TLight* GetLight(int) override { return nullptr; }
  void AddLight(TLight*) override {}
  void RemoveLight(TLight*) override {}
  TPointF ScreenToLocal(const TPointF& APoint) override { return APoint; }
  TPointF LocalToScreen(const TPointF& APoint) override { return APoint; }
  void NeedRender() override {}

private:
  TContext3D* FContext;
};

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

// Imports APath into a package, builds the model, draws one frame framed on the model and writes
// it to AOut. Returns the number of meshes drawn.
int FileToPng(const std::string& APath, const std::string& AOut)
{
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("bench");

  TTexture target;
  target.SetSize(Width, Height);
  target.SetPixelFormat(TPixelFormat::BGRA);
  target.SetStyle({TTextureStyle::RenderTarget});
  std::unique_ptr<TContext3D> context = TContextManager::CreateFromTexture(&target, TMultisample::None, true);
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(context.get());
  if (gl == nullptr)
    throw Exception("no OpenGL context");
  TOffscreenViewport viewport(context.get());
  TComponent owner(nullptr);
  Phases.Mark("context");

  TLoadedModelDef def = TQuelmarLoader::LoadUndefinedModelDefFromFile(package, APath);
  Phases.Mark("import");
  auto* model = TComponent::Create<TQuelmarModel>(&owner);
  model->SetParent(&viewport);
  model->LoadFromDefinition(std::move(def));
  Phases.Mark("build");

  // Framed like a viewer's first view: the eye in front of the box's centre, far enough back for
  // the whole box to fit the vertical angle of view.
  TBoundingBox box;
  bool first = true;
  for (TQuelmarMesh* mesh : model->Meshes()) {
    const TBoundingBox b = mesh->GetAbsoluteBoundingBox();
    box = first ? b : box.Union(b);
    first = false;
  }
  const TPoint3D centre((box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2, (box.Near + box.Far) / 2);
  const float radius = std::max(0.001f, TPoint3D(box.Right - box.Left, box.Bottom - box.Top, box.Far - box.Near).Length() / 2);
  auto* camera = TComponent::Create<TCamera>(&owner);
  camera->SetParent(&viewport);
  auto* aim = TComponent::Create<TDummy>(&owner);
  aim->SetParent(&viewport);
  aim->Position().SetPoint(centre);
  camera->Position().SetPoint(centre + TPoint3D(0, -radius, -2.5f * radius));
  camera->SetTarget(aim);
  TLightDescription light;
  light.Direction = (centre - camera->Position().Point()).Normalize();
  context->Lights() = {light};

  context->SetCameraMatrix(camera->CameraMatrix());
  if (!gl->BeginSceneRendering())
    throw Exception("the frame could not begin");
  context->SetContextState(TContextState::csZTestOn);
  context->Clear(0xFF202020);
  int drawn = 0;
  std::function<void(TFmxObject&)> draw = [&](TFmxObject& AObject) {
    if (TControl3D* control = AObject.AsControl3D(); control != nullptr && control->Visible()) {
      control->RenderInternal();
      ++drawn;
    }
    for (int i = 0; i < AObject.ChildrenCount(); ++i)
      draw(*AObject.Children(i));
  };
  draw(*model);
  gl->EndSceneRendering();
  TBitmap picture(Width, Height);
  context->CopyToBitmap(&picture, TRect(0, 0, Width, Height));
  Phases.Mark("draw");
  picture.SaveToFile(AOut);
  Phases.Mark("png");
  viewport.DeleteChildren();
  owner.DestroyComponents();
  return drawn;
}

void BM_FileToPng(benchmark::State& state)
{
  if (!bench::ContextReady()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  char name[] = "/tmp/qv-bench-model-XXXXXX";
  const std::filesystem::path folder = mkdtemp(name);
  const std::string ply = (folder / "grid.ply").string(), png = (folder / "grid.png").string();
  WriteGrid(ply);
  TFramework framework;
  for (auto _ : state)
    benchmark::DoNotOptimize(FileToPng(ply, png));
  state.counters["triangles"] = 2.0 * GridX * GridY;
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FileToPng)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
  if (argc == 3 && std::strcmp(argv[1], "--generate") == 0) {
    WriteGrid(argv[2]);
    return 0;
  }
  if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "--phases") == 0)) && argv[1][0] != '-') {
    Phases.Print = argc == 4;
    try {
      if (!bench::ContextReady()) {
        std::fprintf(stderr, "no OpenGL context\n");
        return 1;
      }
      Phases.Mark("start");
      TFramework framework;
      FileToPng(argv[1], argv[2]);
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
