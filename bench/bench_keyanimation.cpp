// One fixed step of a point key animation over N scene controls (1,000 to 100,000 elements): each
// element's resolved "Position.Point" is written, which rebuilds the control's local matrix. Beside
// it the least work the same frame needs in an engine's flat arrays: glm::mix of the two key values
// per element and the translation put into a flat array of matrices.
//
// The time per element should stay flat from 1,000 to 100,000 elements (linear cost), and the
// allocation counter (allocations per iteration) shows that a step allocates nothing. Between the
// two, the same positions written straight into the controls: the share of the controls' own
// matrix and change bookkeeping.
#include <benchmark/benchmark.h>

#include "AllocationCounter.h"

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/glm.hpp>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "lib/animation/Quelmar.Animation.h"
#include "platform/Controls3D.h"

namespace {

void BM_PointKeyAnimationStep(benchmark::State& AState)
{
  RegisterAnimationClasses();
  const auto count = static_cast<int>(AState.range(0));
  TComponent owner(nullptr);
  auto* animation = TComponent::Create<TPoint3DKeyAnimation>(&owner);
  animation->SetDuration(1);
  animation->SetLoop(true);
  TPoint3DKey* first = animation->AddKey(0);
  TPoint3DKey* last = animation->AddKey(1);
  for (int i = 0; i < count; ++i) {
    auto* control = TComponent::Create<TDummy>(&owner);
    animation->AddElement(control);
    first->SetValue(control, {static_cast<float>(i), 0, 0});
    last->SetValue(control, {0, static_cast<float>(i), 1});
  }
  animation->ResetCaching();
  animation->ProcessCachingTick(0, 1.0f / 60); // resolves every path once
  const int64_t before = GAllocations.load();
  for (auto _ : AState)
    animation->ProcessCachingTick(0, 1.0f / 60);
  AState.counters["allocs/iter"] =
      benchmark::Counter(static_cast<double>(GAllocations.load() - before) / static_cast<double>(AState.iterations()));
  AState.counters["ns/element"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                                                      benchmark::Counter::kInvert);
}

// The controls' own share of a step: the same positions written directly, without the animation.
void BM_SetPositionsDirectly(benchmark::State& AState)
{
  const auto count = static_cast<int>(AState.range(0));
  TComponent owner(nullptr);
  std::vector<TDummy*> controls;
  for (int i = 0; i < count; ++i)
    controls.push_back(TComponent::Create<TDummy>(&owner));
  float t = 0;
  for (auto _ : AState) {
    t += 1.0f / 60;
    if (t > 1)
      t = 0;
    for (int i = 0; i < count; ++i)
      controls[static_cast<size_t>(i)]->Position().SetPoint({i * (1 - t), i * t, t});
  }
  AState.counters["ns/element"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                                                      benchmark::Counter::kInvert);
}

void BM_FlatArrayStep_glm(benchmark::State& AState)
{
  const auto count = static_cast<size_t>(AState.range(0));
  std::vector<glm::vec3> first(count), last(count);
  std::vector<glm::mat4> matrices(count, glm::mat4(1.0f));
  for (size_t i = 0; i < count; ++i) {
    first[i] = {static_cast<float>(i), 0, 0};
    last[i] = {0, static_cast<float>(i), 1};
  }
  float t = 0;
  for (auto _ : AState) {
    t += 1.0f / 60;
    if (t > 1)
      t = 0;
    for (size_t i = 0; i < count; ++i)
      matrices[i][3] = glm::vec4(glm::mix(first[i], last[i], t), 1.0f);
    benchmark::DoNotOptimize(matrices.data());
    benchmark::ClobberMemory();
  }
  AState.counters["ns/element"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                                                      benchmark::Counter::kInvert);
}

BENCHMARK(BM_PointKeyAnimationStep)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetPositionsDirectly)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlatArrayStep_glm)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace
