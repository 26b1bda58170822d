// The viewport's frame: a generated cube of 1,002,252 triangles (static GPU buffers, lit default
// material) in a 1280 x 720 viewport, 200 frames a run, each rendered through the main pass,
// read back into the frame bitmap and painted as the widget paints it (into an image, Qt's
// offscreen platform). Reported: frames per second, and the shares of the frame time spent in the
// read-back and in the paint.
//
// Fit mode: one mesh whose definition holds N sub-meshes (small quads), every mesh wrapped in Fit
// mode (each sub-mesh fitted into the box of its parent's whole tree), N = 1,000 and 10,000. The
// time of a frame should grow linearly with N: compare t(10,000) / t(1,000) with 10.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchContext.h"
#include "lib/materials/Quelmar.Material.Default.h"
#include "lib/scene/Quelmar.Cube.h"
#include "lib/scene/Quelmar.Mesh.h"
#include "lib/scene/Quelmar.Viewport.h"

namespace {

QApplication& Application()
{
  static int argc = 1;
  static char name[] = "bench_viewport";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return std::make_unique<QApplication>(argc, argv).release(); // lives until the process ends
  }();
  return *app;
}

void BM_ViewportFrame1MTriangles(benchmark::State& state)
{
  Application();
  if (!bench::ContextReady()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  constexpr int Frames = 200;
  TComponent owner(nullptr);
  auto material = TComponent::CreateUnowned<TQuelmarDefaultMaterialSource>();
  material->SetUseLighting(true);
  material->SetColor(0xFFC0C0C0);
  auto* viewport = TComponent::Create<TQuelmarViewport>(&owner);
  viewport->SetManualRendering(true);
  viewport->SetUseFixedFrameRate(false);
  viewport->SetSize(1280, 720);
  auto* light = TComponent::Create<TLight>(&owner);
  light->SetParent(viewport);
  auto* cube = TComponent::Create<TQuelmarCube>(&owner);
  // 289 quads a side: 6 x 289^2 quads, 1,002,252 triangles.
  cube->SetSubdivisionsWidth(289);
  cube->SetSubdivisionsHeight(289);
  cube->SetSubdivisionsDepth(289);
  cube->SetWidth(8);
  cube->SetHeight(8);
  cube->SetDepth(8);
  cube->RotationAngle().SetPoint({30, 40, 0});
  cube->SetMaterialSource(material.get());
  cube->SetParent(viewport);
  TThread::ProcessQueue(); // the cube's GPU buffers
  QImage painted(1280, 720, QImage::Format_ARGB32_Premultiplied);
  viewport->RenderManual(); // shaders compiled, buffers made

  double readBack = 0, paint = 0, total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Frames; ++i) {
      viewport->RenderManual();
      readBack += viewport->LastReadBackTime();
      const auto paintStart = std::chrono::steady_clock::now();
      viewport->Widget()->render(&painted);
      paint += std::chrono::duration<double>(std::chrono::steady_clock::now() - paintStart).count();
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["fps"] = benchmark::Counter(double(Frames) * double(state.iterations()) / total);
  state.counters["readback_share"] = benchmark::Counter(readBack / total);
  state.counters["paint_share"] = benchmark::Counter(paint / total);
  state.counters["readback_ms"] = benchmark::Counter(readBack * 1000.0 / (double(Frames) * double(state.iterations())));
  cube->SetMaterialSource(nullptr);
  owner.DestroyComponents();
}
BENCHMARK(BM_ViewportFrame1MTriangles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A quad at (AX, AY) facing the eye.
std::unique_ptr<TMeshDef> QuadDef(int AIndex, float AX, float AY)
{
  auto def = std::make_unique<TMeshDef>(nullptr);
  def->Id = "quad" + std::to_string(AIndex);
  TVertexBuffer vertices(TMeshData::DefaultVertexFormat, 4);
  const TPoint3D corners[4] = {{AX, AY, 0}, {AX + 0.8f, AY, 0}, {AX + 0.8f, AY + 0.8f, 0}, {AX, AY + 0.8f, 0}};
  for (int i = 0; i < 4; ++i) {
    vertices.SetVertex(i, corners[i]);
    vertices.SetNormal(i, {0, 0, -1});
  }
  TIndexBuffer indices(6);
  const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i)
    indices.SetIndex(i, quad[i]);
  TMeshData data;
  data.AssignBuffers(&vertices, &indices);
  def->ApplyFromMeshData(&data);
  return def;
}

void BM_ViewportFrameFitMeshes(benchmark::State& state)
{
  Application();
  if (!bench::ContextReady()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  const int count = int(state.range(0));
  constexpr int Frames = 20;
  TComponent owner(nullptr);
  auto material = TComponent::CreateUnowned<TQuelmarDefaultMaterialSource>();
  material->SetColor(0xFFC0C0C0);
  auto* viewport = TComponent::Create<TQuelmarViewport>(&owner);
  viewport->SetManualRendering(true);
  viewport->SetUseFixedFrameRate(false);
  viewport->SetSize(640, 360);
  auto def = QuadDef(0, 0, 0);
  const int side = int(std::ceil(std::sqrt(double(count))));
  for (int i = 0; i < count; ++i)
    def->AddMesh(QuadDef(i + 1, float(i % side), float(i / side)));
  auto* mesh = TComponent::Create<TQuelmarMesh>(&owner);
  mesh->SetOwnedDefinition(std::move(def));
  mesh->LoadFromDefinition(mesh->Def());
  mesh->SetWrapMode(TMeshWrapMode::Fit);
  mesh->SetMaterialSource(material.get());
  for (TQuelmarMesh* sub : mesh->Meshes()) {
    sub->SetWrapMode(TMeshWrapMode::Fit);
    sub->SetMaterialSource(material.get());
  }
  mesh->SetWidth(8);
  mesh->SetHeight(8);
  mesh->SetParent(viewport);
  TThread::ProcessQueue();
  viewport->RenderManual();

  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Frames; ++i)
      viewport->RenderManual();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["frame_ms"] = benchmark::Counter(total * 1000.0 / (double(Frames) * double(state.iterations())));
  for (TQuelmarMesh* sub : mesh->Meshes())
    sub->SetMaterialSource(nullptr);
  mesh->SetMaterialSource(nullptr);
  owner.DestroyComponents();
}
BENCHMARK(BM_ViewportFrameFitMeshes)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
