// The viewport's frame: a generated cube of 1,002,252 triangles (static GPU buffers, lit default
// material) in a 1280 x 720 viewport, 200 frames a run, each rendered through the main pass,
// read back into the frame bitmap and painted as the widget paints it (into an image, Qt's
// offscreen platform). Reported: frames per second, and the shares of the frame time spent in the
// read-back and in the paint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "BenchContext.h"
#include "lib/materials/Quelmar.Material.Default.h"
#include "lib/scene/Quelmar.Cube.h"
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

} // namespace
