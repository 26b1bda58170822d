// Two loops of skinned animation definitions, each beside the plain work an engine would do:
//
// - Sampling: a 60-joint skeleton's merged matrix tracks (120 keys each) sampled for 10,000
//   frames through ComputeInterpolatedKey, which decomposes both enclosing key matrices per sample.
//   Beside it glm sampling the same keys stored already decomposed (translation, rotation, scale),
//   with glm::mix and glm::slerp and composing the matrix: the least work a sampler can do.
// - Normalising the weights of 1,000,000 vertices, four joints each, spread over 60 linked joints
//   (the skin's layout: per joint, the vertices it moves). Beside it the least work that layout
//   allows (a sum pass and a scale pass without any check), and the same weights stored per vertex,
//   four in a row, normalised in place.
//
// The allocation counter (allocations per iteration) shows that neither loop allocates per key or
// per vertex.
#include <benchmark/benchmark.h>

#include "AllocationCounter.h"

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"

namespace {

constexpr int JointCount = 60;
constexpr int KeyCount = 120;
constexpr int FrameCount = 10000;
constexpr int32_t VertexCount = 1000000;
constexpr int WeightsPerVertex = 4;

// ---- sampling ---------------------------------------------------------------------------------

struct TDecomposedKey {
  float Time;
  glm::vec3 Translation;
  glm::quat Rotation;
  glm::vec3 Scale;
};

struct TSkeletonTracks {
  TAnimationStageDef Stage;
  std::vector<std::unique_ptr<TTransformationInterpolatorDef>> Tracks;
  std::vector<std::vector<TDecomposedKey>> Decomposed;

  TSkeletonTracks()
  {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> angle(-1.5f, 1.5f), offset(-1, 1), scale(0.8f, 1.2f);
    for (int j = 0; j < JointCount; ++j) {
      auto track = std::make_unique<TTransformationInterpolatorDef>(&Stage);
      std::vector<TDecomposedKey> decomposed;
      for (int k = 0; k < KeyCount; ++k) {
        const float time = float(k) / (KeyCount - 1);
        const TPoint3D axis = TPoint3D(offset(rng), offset(rng), offset(rng) + 2).Normalize();
        const float turn = angle(rng);
        const TPoint3D t(offset(rng), offset(rng), offset(rng));
        const float s = scale(rng);
        track->AddKey(time,
                      TMatrix3D::CreateScaling({s, s, s}) * TMatrix3D::CreateRotation(axis, turn) *
                          TMatrix3D::CreateTranslation(t),
                      TInterpolationType::Linear);
        decomposed.push_back({time, {t.X, t.Y, t.Z}, glm::angleAxis(turn, glm::vec3(axis.X, axis.Y, axis.Z)), {s, s, s}});
      }
      Tracks.push_back(std::move(track));
      Decomposed.push_back(std::move(decomposed));
    }
  }
};

const TSkeletonTracks& Skeleton()
{
  static const TSkeletonTracks skeleton;
  return skeleton;
}

void BM_SampleMergedTracks(benchmark::State& state)
{
  const TSkeletonTracks& skeleton = Skeleton();
  int64_t allocations = 0;
  for (auto _ : state) {
    const int64_t before = GAllocations;
    float checksum = 0;
    for (int f = 0; f < FrameCount; ++f) {
      const float delta = float(f) / (FrameCount - 1);
      for (const auto& track : skeleton.Tracks) {
        float key;
        TInterpolationType kind;
        TMatrix3D value;
        track->ComputeInterpolatedKey(delta, key, kind, value);
        checksum += value.m41;
      }
    }
    benchmark::DoNotOptimize(checksum);
    allocations += GAllocations - before;
  }
  state.counters["samples"] = double(FrameCount) * JointCount;
  state.counters["allocations/iteration"] = double(allocations) / double(state.iterations());
}

void BM_SampleDecomposedKeys_glm(benchmark::State& state)
{
  const TSkeletonTracks& skeleton = Skeleton();
  for (auto _ : state) {
    float checksum = 0;
    for (int f = 0; f < FrameCount; ++f) {
      const float delta = float(f) / (FrameCount - 1);
      for (const auto& keys : skeleton.Decomposed) {
        // The same key search: the first pair that encloses the time.
        size_t i = 0;
        while (i + 2 < keys.size() && !(delta >= keys[i].Time && keys[i + 1].Time >= delta))
          ++i;
        const TDecomposedKey& a = keys[i];
        const TDecomposedKey& b = keys[i + 1];
        const float t = (delta - a.Time) / (b.Time - a.Time);
        glm::mat4 m = glm::mat4_cast(glm::slerp(a.Rotation, b.Rotation, t));
        m[3] = glm::vec4(glm::mix(a.Translation, b.Translation, t), 1);
        m = m * glm::scale(glm::mat4(1), glm::mix(a.Scale, b.Scale, t));
        checksum += m[3][0];
      }
    }
    benchmark::DoNotOptimize(checksum);
  }
  state.counters["samples"] = double(FrameCount) * JointCount;
}

// ---- weight normalisation ---------------------------------------------------------------------

struct TSkinnedMesh {
  TModelDef Model;
  TSkinDef* Skin;
  std::vector<std::vector<float>> Original; // per joint
  std::vector<float> PerVertex;              // four per vertex
  std::vector<float> PerVertexOriginal;

  TSkinnedMesh()
  {
    TMeshDef* mesh = Model.AddMesh(std::make_unique<TMeshDef>(&Model));
    TVertexBuffer vertices({TVertexFormat::Vertex}, VertexCount);
    mesh->SetVertices(&vertices);
    mesh->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
    THumanoidDef* humanoid = Model.AddHumanoid(std::make_unique<THumanoidDef>(&Model));
    TJointDef* root = humanoid->SetRoot(std::make_unique<TJointDef>(humanoid));
    root->Id = "j0";
    TControllerDef* controller = Model.AddController(std::make_unique<TControllerDef>(mesh));
    Skin = controller->SetSkin(std::make_unique<TSkinDef>());
    Skin->AddSkeleton(std::make_unique<TJointRefDef>(root, controller, true));
    std::vector<TJointRefDef*> refs{Skin->LinkJoint(root)};
    for (int j = 1; j < JointCount; ++j) {
      auto joint = std::make_unique<TJointDef>(humanoid);
      joint->Id = Format("j%d", j);
      joint->SetParent(root);
      refs.push_back(Skin->LinkJoint(root->AddJoint(std::move(joint))));
    }
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> weight(0.05f, 1);
    PerVertex.resize(size_t(VertexCount) * WeightsPerVertex);
    for (int32_t v = 0; v < VertexCount; ++v) {
      const int first = int(rng() % (JointCount - WeightsPerVertex));
      for (int w = 0; w < WeightsPerVertex; ++w) {
        const float value = weight(rng);
        refs[size_t(first + w)]->Indices.push_back(v);
        refs[size_t(first + w)]->Weights.push_back(value);
        PerVertex[size_t(v) * WeightsPerVertex + size_t(w)] = value;
      }
    }
    for (TJointRefDef* ref : refs)
      Original.push_back(ref->Weights);
    PerVertexOriginal = PerVertex;
  }

  void Restore()
  {
    for (size_t j = 0; j < Original.size(); ++j)
      std::copy(Original[j].begin(), Original[j].end(), Skin->LinkedJoints()[j]->Weights.begin());
    PerVertex = PerVertexOriginal;
  }
};

TSkinnedMesh& Skinned()
{
  static TSkinnedMesh skinned;
  return skinned;
}

void BM_NormalizeSkinWeights(benchmark::State& state)
{
  TSkinnedMesh& skinned = Skinned();
  int64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    skinned.Restore();
    state.ResumeTiming();
    const int64_t before = GAllocations;
    skinned.Skin->NormalizeJointVertexWeights(0.0001f);
    allocations += GAllocations - before;
  }
  state.counters["vertices"] = VertexCount;
  state.counters["allocations/iteration"] = double(allocations) / double(state.iterations());
}

// The same per-joint layout normalised by the least work it allows: one pass adding each vertex's
// sum, one dividing the weights of the vertices that need it; no checks.
void BM_NormalizeSkinLayout_plain(benchmark::State& state)
{
  TSkinnedMesh& skinned = Skinned();
  std::vector<float> sums(VertexCount);
  for (auto _ : state) {
    state.PauseTiming();
    skinned.Restore();
    state.ResumeTiming();
    std::fill(sums.begin(), sums.end(), 0.0f);
    for (const auto& ref : skinned.Skin->LinkedJoints())
      for (size_t p = 0; p < ref->Indices.size(); ++p)
        sums[size_t(ref->Indices[p])] += ref->Weights[p];
    for (const auto& ref : skinned.Skin->LinkedJoints())
      for (size_t p = 0; p < ref->Indices.size(); ++p) {
        const float sum = sums[size_t(ref->Indices[p])];
        if (std::fabs(std::fabs(sum) - 1) > 0.0001f)
          ref->Weights[p] = float(double(ref->Weights[p]) / std::fabs(sum));
      }
    benchmark::DoNotOptimize(sums.data());
  }
  state.counters["vertices"] = VertexCount;
}

// The weights stored per vertex instead, four in a row: what the layout itself costs.
void BM_NormalizePerVertexWeights_plain(benchmark::State& state)
{
  TSkinnedMesh& skinned = Skinned();
  for (auto _ : state) {
    state.PauseTiming();
    skinned.Restore();
    state.ResumeTiming();
    float* w = skinned.PerVertex.data();
    for (int32_t v = 0; v < VertexCount; ++v, w += WeightsPerVertex) {
      const float sum = w[0] + w[1] + w[2] + w[3];
      if (std::fabs(std::fabs(sum) - 1) > 0.0001f)
        for (int i = 0; i < WeightsPerVertex; ++i)
          w[i] = float(double(w[i]) / std::fabs(sum));
    }
    benchmark::DoNotOptimize(skinned.PerVertex.data());
  }
  state.counters["vertices"] = VertexCount;
}

} // namespace

BENCHMARK(BM_SampleMergedTracks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleDecomposedKeys_glm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizeSkinWeights)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizeSkinLayout_plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizePerVertexWeights_plain)->Unit(benchmark::kMillisecond);
