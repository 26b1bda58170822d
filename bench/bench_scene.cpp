// The scene tree at scale.
//
// Move the root: a tree of 10,000 scene controls (a root, 100 groups of 99 leaves) is built; the
// root is then moved 1,000 times and every absolute matrix is read after each move. Beside it, in
// the same iteration, the same products (local matrix times the parent's absolute matrix, top
// down) computed over flat arrays, the least work any tree can do for this: "ratio" is scene /
// flat. "build_ns" is the time per control to create, name, parent and place it.
//
// One change: scenes of 1,000, 10,000 and 100,000 controls (groups of 10 leaves under one root);
// one group is moved and the matrices of its 10 leaves are read, 10,000 times over different
// groups. "per_change_ns" must stay flat across the three sizes: a change costs its subtree, not
// the scene.
#include <benchmark/benchmark.h>

#include <chrono>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include "lib/scene/Quelmar.Group.h"

namespace {

using Clock = std::chrono::steady_clock;

double Nanos(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

// Every iteration frees all it made; keep the freed memory so that the next one does not pay
// fresh page faults.
const bool KeepFreedMemory = [] {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  return true;
}();

struct TScene {
  std::unique_ptr<TComponent> Owner = std::make_unique<TComponent>(nullptr);
  TQuelmarGroup* Root = nullptr;
  std::vector<TQuelmarGroup*> Groups;
  std::vector<TQuelmarGroup*> Leaves;
};

TScene BuildScene(int AGroups, int ALeavesPerGroup)
{
  TScene scene;
  scene.Root = TComponent::Create<TQuelmarGroup>(scene.Owner.get());
  scene.Root->SetName("Root");
  scene.Groups.reserve(static_cast<size_t>(AGroups));
  scene.Leaves.reserve(static_cast<size_t>(AGroups) * static_cast<size_t>(ALeavesPerGroup));
  for (int g = 0; g < AGroups; ++g) {
    auto* group = TComponent::Create<TQuelmarGroup>(scene.Owner.get());
    group->SetName("Group" + std::to_string(g));
    group->SetParent(scene.Root);
    group->SetQualifiedName(group->Name());
    group->Position().SetPoint({static_cast<float>(g), 0, 0});
    group->RotationAngle().SetZ(static_cast<float>(g % 360));
    scene.Groups.push_back(group);
    for (int l = 0; l < ALeavesPerGroup; ++l) {
      auto* leaf = TComponent::Create<TQuelmarGroup>(scene.Owner.get());
      leaf->SetName("Leaf" + std::to_string(g) + "_" + std::to_string(l));
      leaf->SetParent(group);
      leaf->SetQualifiedName(leaf->Name());
      leaf->Position().SetPoint({0, static_cast<float>(l), 1});
      leaf->Scale().SetPoint({1, 2, 1});
      scene.Leaves.push_back(leaf);
    }
  }
  return scene;
}

void BM_MoveRootReadAll(benchmark::State& state)
{
  constexpr int Groups = 100, LeavesPerGroup = 99, Moves = 1000;
  double build = 0, scene = 0, flat = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    TScene s = BuildScene(Groups, LeavesPerGroup);
    auto t1 = Clock::now();
    build += Nanos(t1 - t0);

    float sum = 0;
    t0 = Clock::now();
    for (int i = 0; i < Moves; ++i) {
      s.Root->Position().SetX(static_cast<float>(i));
      sum += s.Root->AbsoluteMatrix().m41;
      for (TQuelmarGroup* g : s.Groups)
        sum += g->AbsoluteMatrix().m41;
      for (TQuelmarGroup* l : s.Leaves)
        sum += l->AbsoluteMatrix().m41;
    }
    t1 = Clock::now();
    scene += Nanos(t1 - t0);
    benchmark::DoNotOptimize(sum);

    // The same products over flat arrays, parents before children.
    std::vector<TMatrix3D> local, absolute(static_cast<size_t>(1 + Groups + Groups * LeavesPerGroup));
    std::vector<int> parent;
    local.push_back(s.Root->LocalMatrix());
    parent.push_back(-1);
    for (TQuelmarGroup* g : s.Groups) {
      local.push_back(g->LocalMatrix());
      parent.push_back(0);
    }
    for (size_t l = 0; l < s.Leaves.size(); ++l) {
      local.push_back(s.Leaves[l]->LocalMatrix());
      parent.push_back(1 + static_cast<int>(l) / LeavesPerGroup);
    }
    t0 = Clock::now();
    for (int i = 0; i < Moves; ++i) {
      local[0] = TMatrix3D::CreateTranslation({static_cast<float>(i), 0, 0});
      absolute[0] = local[0];
      sum += absolute[0].m41;
      for (size_t n = 1; n < local.size(); ++n) {
        absolute[n] = local[n] * absolute[static_cast<size_t>(parent[n])];
        sum += absolute[n].m41;
      }
    }
    t1 = Clock::now();
    flat += Nanos(t1 - t0);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(absolute.data());
  }
  const double iterations = static_cast<double>(state.iterations());
  const double controls = 1 + Groups + Groups * LeavesPerGroup;
  state.counters["build_ns"] = build / iterations / controls;
  state.counters["scene_ns_per_matrix"] = scene / iterations / (controls * Moves);
  state.counters["flat_ns_per_matrix"] = flat / iterations / (controls * Moves);
  state.counters["ratio"] = scene / flat;
}
BENCHMARK(BM_MoveRootReadAll)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OneChange(benchmark::State& state)
{
  constexpr int LeavesPerGroup = 10, Changes = 10000;
  const int groups = static_cast<int>(state.range(0)) / (LeavesPerGroup + 1);
  TScene s = BuildScene(groups, LeavesPerGroup);
  // Every matrix read once: the changes below start from a scene that is up to date.
  for (TQuelmarGroup* l : s.Leaves)
    benchmark::DoNotOptimize(l->AbsoluteMatrix());
  double changes = 0;
  float sum = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < Changes; ++i) {
      // Groups far apart, so that no change finds its subtree in the cache of the last one.
      const size_t g = (static_cast<size_t>(i) * 7919u) % static_cast<size_t>(groups);
      s.Groups[g]->Position().SetY(static_cast<float>(i));
      for (int l = 0; l < LeavesPerGroup; ++l)
        sum += s.Leaves[g * LeavesPerGroup + static_cast<size_t>(l)]->AbsoluteMatrix().m42;
    }
    changes += Nanos(Clock::now() - t0);
  }
  benchmark::DoNotOptimize(sum);
  state.counters["per_change_ns"] = changes / static_cast<double>(state.iterations()) / Changes;
}
BENCHMARK(BM_OneChange)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
