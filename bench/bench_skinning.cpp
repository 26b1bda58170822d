// CPU skinning of one 100,000-vertex mesh with 60 joints and 4 weights per vertex, per frame: the
// humanoid's AnimateSkin (offset matrices of every joint brought up to date, then the vertex loop
// over the mesh's flat table, positions written into the interleaved vertex buffer) beside the
// floor, a plain loop over the same data in flat arrays (4 joint slots and 4 weights per vertex, 60
// matrices, the same formula and the same output buffer). Then baking an animation of 300 frames
// of that mesh (key step, skinning and the copy of each frame's positions into its frame object).
//
// Allocations per iteration are reported: a skinning pass allocates nothing.
#include <benchmark/benchmark.h>

#include "AllocationCounter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/animation/Quelmar.Animation.h"
#include "lib/animation/Quelmar.AnimationManager.h"
#include "lib/animation/Quelmar.HAnim.Humanoid.h"
#include "lib/animation/Quelmar.HAnim.Joint.h"
#include "lib/formats/obm/Quelmar.DefTypes.Cache.h"
#include "lib/formats/obm/Quelmar.DefTypes.MeshBuffer.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/scene/Quelmar.Mesh.h"
#include "platform/Threading.h"

namespace {

constexpr int32_t VertexCount = 100000;
constexpr int JointCount = 60;
constexpr int WeightsPerVertex = 4;

class TBenchModel : public TQuelmarMesh {
public:
  using TQuelmarMesh::TQuelmarMesh;
  bool IsModel() const override { return true; }
};

// A frame object standing in for a GPU upload: it copies what it is given into memory it keeps.
class TCopyBuffer : public IMeshBufferObject {
public:
  TPrimitivesKind PrimitiveKind() const override { return TPrimitivesKind::Triangles; }
  void SetPrimitiveKind(TPrimitivesKind) override {}
  IMeshBufferObject* StaticBuffer() const override { return nullptr; }
  void SetStaticBuffer(IMeshBufferObject*) override {}
  void PushData(TMeshBufferComponent, const void* AData, int64_t ASize) override
  {
    FData.resize(size_t(ASize));
    std::memcpy(FData.data(), AData, size_t(ASize));
  }
  void AssignBufferObject(IMeshBufferObject&) override {}
  void ClearAssignedBufferObject() override {}

private:
  std::vector<uint8_t> FData;
};

// Vertex v is weighted to joints (v + k * 17) mod 60, k = 0..3, with weights 0.4, 0.3, 0.2, 0.1.
int JointOf(int32_t AVertex, int AK)
{
  return int((AVertex + AK * 17) % JointCount);
}
constexpr float Weights[WeightsPerVertex] = {0.4f, 0.3f, 0.2f, 0.1f};

// A chain of 60 joints, each one unit along X from its parent, skinning a strip of vertices; an
// animation of 5 s (300 frames) that bends the root.
struct TRig {
  std::unique_ptr<TModelDef> Def = std::make_unique<TModelDef>();
  TMeshDef* Mesh = nullptr;
  THumanoidDef* Humanoid = nullptr;
  std::vector<TJointDef*> Joints;

  TRig()
  {
    Def->Id = "rig";
    Mesh = Def->AddMesh(std::make_unique<TMeshDef>(Def.get()));
    Mesh->Id = "skin";
    const TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0};
    TVertexBuffer vb(format, VertexCount);
    for (int32_t i = 0; i < VertexCount; ++i) {
      vb.SetVertex(i, {float(i) * (float(JointCount) / VertexCount), float(i % 7) * 0.1f, 0});
      vb.SetNormal(i, {0, 0, 1});
    }
    Mesh->SetVertexFormat(format);
    Mesh->SetVertices(&vb);
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i + 2 < uint32_t(VertexCount); i += 3)
      indices.insert(indices.end(), {i, i + 1, i + 2});
    Mesh->AddIndices(indices, 0, int32_t(indices.size()), 0);

    Humanoid = Def->AddHumanoid(std::make_unique<THumanoidDef>(Def.get()));
    TJointDef* parent = Humanoid->SetRoot(std::make_unique<TJointDef>(Humanoid));
    parent->Id = "j0";
    Joints.push_back(parent);
    for (int j = 1; j < JointCount; ++j) {
      auto joint = std::make_unique<TJointDef>(Humanoid);
      char id[16]; // formatted, not concatenated: GCC 12 gives a false -Wrestrict on "j" + string
      std::snprintf(id, sizeof id, "j%d", j);
      joint->Id = id;
      joint->SetParent(parent);
      joint->Transform = TMatrix3D::CreateTranslation({1, 0, 0});
      parent = parent->AddJoint(std::move(joint));
      Joints.push_back(parent);
    }
    TControllerDef* controller = Def->AddController(std::make_unique<TControllerDef>(Mesh));
    controller->Id = "c";
    TSkinDef* skin = controller->SetSkin(std::make_unique<TSkinDef>());
    skin->AddSkeleton(std::make_unique<TJointRefDef>(Joints[0], controller, true));
    std::vector<TJointRefDef*> refs;
    for (TJointDef* joint : Joints)
      refs.push_back(skin->LinkJoint(joint));
    for (int32_t v = 0; v < VertexCount; ++v)
      for (int k = 0; k < WeightsPerVertex; ++k) {
        refs[size_t(JointOf(v, k))]->Indices.push_back(v);
        refs[size_t(JointOf(v, k))]->Weights.push_back(Weights[k]);
      }
    Humanoid->AddController(controller);

    TAnimationDef* bend = Def->AddEmptyAnimation("bend");
    auto stage = std::make_unique<TAnimationStageDef>(bend);
    stage->Id = "root";
    stage->SetReference(Joints[0]);
    auto track = std::make_unique<TTransformationInterpolatorDef>(stage.get());
    track->Duration = 5;
    track->Path = "TransformMatrix";
    track->AddKey(0, TMatrix3D::Identity(), TInterpolationType::Linear);
    track->AddKey(1, TMatrix3D::CreateRotationZ(0.5f), TInterpolationType::Linear);
    stage->AddInterpolator(std::move(track));
    bend->AddStage(std::move(stage));
  }
};

struct TScene {
  TComponent Owner{nullptr};
  TBenchModel* Model = nullptr;
  TQuelmarAnimationManager* Manager = nullptr;
  TQuelmarHAnimHumanoid* Humanoid = nullptr;
  TQuelmarMesh* Skin = nullptr;

  TScene(TModelDef& ADef, bool AAnimations)
  {
    Model = TComponent::Create<TBenchModel>(&Owner);
    Model->LoadFromDefinition(&ADef);
    Manager = TComponent::Create<TQuelmarAnimationManager>(Model);
    Humanoid = TComponent::Create<TQuelmarHAnimHumanoid>(Model);
    Humanoid->SetParent(Model);
    Humanoid->LoadFromDefinition((*ADef.Humanoids())[0]);
    if (AAnimations)
      for (const auto& animation : *ADef.Animations()) {
        TQuelmarAnimation* scene = TQuelmarAnimation::CreateEx(Manager);
        scene->SetParent(Model);
        Manager->AddAnimation(animation->Id.str(), scene);
        scene->LoadFromAnimationDef(animation.get());
      }
    Skin = Model->Meshes()[0];
  }
};

void Setup()
{
  static const bool done = [] {
    RegisterAnimationClasses();
    RegisterAnimationLayer();
    return true;
  }();
  (void)done;
}

void BM_AnimateSkin(benchmark::State& AState)
{
  Setup();
  TRig rig;
  TScene scene(*rig.Def, false);
  // A pose: each joint turned a little about Z.
  std::vector<TQuelmarHAnimJoint*> joints;
  for (TJointDef* def : rig.Joints) {
    TQuelmarHAnimJoint* joint = scene.Humanoid->FindJoint(def);
    joint->SetTransformMatrix(TMatrix3D::CreateRotationZ(0.01f) * def->Transform);
  }
  scene.Humanoid->AnimateSkin(nullptr); // builds the mesh's table once
  const int64_t before = GAllocations.load();
  for (auto _ : AState) {
    scene.Humanoid->AnimateSkin(nullptr);
    benchmark::DoNotOptimize(scene.Skin->MeshData().VertexBuffer().Buffer());
  }
  AState.counters["allocs/iter"] =
      benchmark::Counter(double(GAllocations.load() - before) / double(AState.iterations()));
  AState.counters["ns/vertex"] =
      benchmark::Counter(double(VertexCount), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor: the same formula over the same data in fixed-size flat arrays.
void BM_PlainSkinningLoop(benchmark::State& AState)
{
  std::vector<float> positions(size_t(VertexCount) * 3);
  std::vector<uint32_t> jointSlots(size_t(VertexCount) * WeightsPerVertex);
  std::vector<float> weights(size_t(VertexCount) * WeightsPerVertex);
  for (int32_t v = 0; v < VertexCount; ++v) {
    positions[size_t(v) * 3] = float(v) * (float(JointCount) / VertexCount);
    positions[size_t(v) * 3 + 1] = float(v % 7) * 0.1f;
    positions[size_t(v) * 3 + 2] = 0;
    for (int k = 0; k < WeightsPerVertex; ++k) {
      jointSlots[size_t(v) * WeightsPerVertex + size_t(k)] = uint32_t(JointOf(v, k));
      weights[size_t(v) * WeightsPerVertex + size_t(k)] = Weights[k];
    }
  }
  std::vector<TMatrix3D> matrices(JointCount);
  for (int j = 0; j < JointCount; ++j)
    matrices[size_t(j)] = TMatrix3D::CreateRotationZ(0.01f * float(j)) * TMatrix3D::CreateTranslation({float(j), 0, 0});
  TVertexBuffer out({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, VertexCount);
  const size_t stride = size_t(out.VertexSize());
  for (auto _ : AState) {
    uint8_t* dst = out.Buffer();
    for (int32_t v = 0; v < VertexCount; ++v) {
      const float x = positions[size_t(v) * 3], y = positions[size_t(v) * 3 + 1], z = positions[size_t(v) * 3 + 2];
      float ax = 0, ay = 0, az = 0, aw = 0;
      for (int k = 0; k < WeightsPerVertex; ++k) {
        const TMatrix3D& m = matrices[jointSlots[size_t(v) * WeightsPerVertex + size_t(k)]];
        const float w = weights[size_t(v) * WeightsPerVertex + size_t(k)];
        ax += (x * m.m11 + y * m.m21 + z * m.m31 + m.m41) * w;
        ay += (x * m.m12 + y * m.m22 + z * m.m32 + m.m42) * w;
        az += (x * m.m13 + y * m.m23 + z * m.m33 + m.m43) * w;
        aw += (x * m.m14 + y * m.m24 + z * m.m34 + m.m44) * w;
      }
      if (std::fabs(aw) > 0.0001f) {
        const float inv = 1.0f / aw;
        ax *= inv;
        ay *= inv;
        az *= inv;
      }
      const float p[3] = {ax, ay, az};
      std::memcpy(dst + size_t(v) * stride, p, sizeof p);
    }
    benchmark::DoNotOptimize(out.Buffer());
  }
  AState.counters["ns/vertex"] =
      benchmark::Counter(double(VertexCount), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Baking the 300 frames of the animation, positions only (the frame objects copy each frame).
void BM_Bake300Frames(benchmark::State& AState)
{
  Setup();
  SetMeshBufferObjectFactory([](IMeshBufferObject*) { return std::make_unique<TCopyBuffer>(); });
  for (auto _ : AState) {
    AState.PauseTiming();
    auto rig = std::make_unique<TRig>();
    auto scene = std::make_unique<TScene>(*rig->Def, true);
    AState.ResumeTiming();
    rig->Def->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition}, scene->Model);
    AState.PauseTiming();
    if (rig->Def->Animations()->Get(0)->FrameCount() != 300)
      AState.SkipWithError("expected 300 frames");
    scene.reset();
    rig.reset();
    TThread::ProcessQueue();
    AState.ResumeTiming();
  }
  SetMeshBufferObjectFactory({});
  AState.counters["ms/frame"] = benchmark::Counter(300.0, benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_AnimateSkin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSkinningLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bake300Frames)->Unit(benchmark::kMillisecond)->Iterations(3);
