// Animations and the manager on a scene model, and baking an animation into stored frames: frames
// equal the live skinning, compressed frames inflate to the same bytes, whole-buffer bakes play, and
// a model written to an OBM file and read again bakes the same frames.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ArmFixture.h"
#include "lib/formats/obm/Quelmar.DefTypes.Cache.h"
#include "lib/formats/obm/Quelmar.DefTypes.MeshBuffer.h"
#include "lib/formats/obm/Quelmar.OBM.Exporter.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/scene/Quelmar.Model.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/Streams.h"
#include "platform/Threading.h"

namespace {

using namespace armtest;

// A frame object that keeps what it is given.
class TRecordingBuffer : public IMeshBufferObject {
public:
  TPrimitivesKind PrimitiveKind() const override { return TPrimitivesKind::Triangles; }
  void SetPrimitiveKind(TPrimitivesKind) override {}
  IMeshBufferObject* StaticBuffer() const override { return nullptr; }
  void SetStaticBuffer(IMeshBufferObject*) override {}
  // Keeps its own copy of the bytes and replaces those of an earlier push, so Data can be compared
  // after the bake has ended.
  void PushData(TMeshBufferComponent AComponent, const void* AData, int64_t ASize) override
  {
    Component = AComponent;
    Data.assign(static_cast<const uint8_t*>(AData), static_cast<const uint8_t*>(AData) + ASize);
  }
  // Takes over the stream and inflates it at once, so Data holds plain bytes whichever way a frame
  // arrived and Compressed tells the two ways apart. The stream is rewound first because its
  // writer may have left it at the end.
  void SetCompressed(TMeshBufferComponent AComponent, std::unique_ptr<TStream> AValue) override
  {
    Component = AComponent;
    AValue->SetPosition(0);
    std::unique_ptr<TMemoryStream> plain = TAnimationFrameCompression::Decompress(*AValue);
    const auto* bytes = static_cast<const uint8_t*>(plain->Memory());
    Data.assign(bytes, bytes + plain->Size());
    Compressed = true;
  }
  void AssignBufferObject(IMeshBufferObject&) override {}
  void ClearAssignedBufferObject() override {}

  TMeshBufferComponent Component = TMeshBufferComponent::Indices;
  std::vector<uint8_t> Data;
  bool Compressed = false;
};

// Runs each test with the animation classes and layer registered and a factory that makes
// recording buffers. That factory is what lets the tests cast a baked frame back to
// TRecordingBuffer and read its bytes.
class AnimationBake : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterAnimationClasses();
    RegisterAnimationLayer();
    SetMeshBufferObjectFactory([](IMeshBufferObject*) { return std::make_unique<TRecordingBuffer>(); });
  }
  void TearDown() override
  {
    // The queue is worked off while the factory and the registrations still stand; these are then
    // undone in the reverse of SetUp's order.
    TThread::ProcessQueue();
    SetMeshBufferObjectFactory({});
    UnregisterAnimationLayer();
    UnRegisterAnimationClasses();
  }

  // The positions the live skinning gives after 1, 2, ... AFrames steps of the bake's frame time.
  static std::vector<std::vector<TPoint3D>> LiveFrames(TModelDef& ADef)
  {
    TArmScene scene(ADef);
    TAnimationDef* wave = ADef.FindAnimationById("wave");
    wave->PrepareAnimationData();
    // The step is the definition's own frame time, so live play and the bake sample the animation
    // at the same moments.
    const float step = static_cast<float>(wave->ComputeFrameTime());
    scene.Wave()->Start();
    scene.Reset();
    std::vector<std::vector<TPoint3D>> frames;
    for (int32_t k = 0; k < wave->FrameCount(); ++k) {
      // The step comes before the skinning, so entry k holds the pose after k + 1 steps: entry 0
      // is one frame time into the animation, not its start.
      scene.Step(step);
      scene.Humanoid->AnimateSkin(nullptr);
      frames.push_back(scene.Positions());
    }
    return frames;
  }
  // Vertex positions of a stored frame of AMesh: packed, or the first 12 bytes of each vertex.
  static std::vector<TPoint3D> StoredFrame(TAnimationDef* AAnimation, const TMeshDef* AMesh, int32_t AFrame,
                                           int32_t AStride)
  {
    // A missing frame, or one that is not a recording buffer, gives an empty list, which
    // ExpectFramesNear reports as a difference in size when it expects vertices.
    auto* frame = dynamic_cast<TRecordingBuffer*>(AAnimation->GetNextCacheFrame(AMesh, AFrame));
    std::vector<TPoint3D> result;
    if (frame == nullptr)
      return result;
    // With a stride of 12, 48 bytes give points at 0, 12, 24 and 36. The bound leaves out a last
    // vertex with fewer than 12 bytes.
    for (size_t at = 0; at + 12 <= frame->Data.size(); at += size_t(AStride)) {
      TPoint3D p;
      // Copied rather than cast, since the offsets in a byte vector need not be aligned for
      // floats.
      std::memcpy(&p, frame->Data.data() + at, 12);
      result.push_back(p);
    }
    return result;
  }
  // AFrame only labels the messages; a caller with no frame number passes -1.
  static void ExpectFramesNear(const std::vector<TPoint3D>& AActual, const std::vector<TPoint3D>& AExpected, int AFrame)
  {
    // A failed ASSERT returns from this helper alone, so the caller's loop goes on to the next
    // frame. It has to stop here because the loop below indexes both lists by the size of the
    // first.
    ASSERT_EQ(AActual.size(), AExpected.size()) << "frame " << AFrame;
    for (size_t i = 0; i < AActual.size(); ++i) {
      EXPECT_NEAR(AActual[i].X, AExpected[i].X, 1e-5) << "frame " << AFrame << " vertex " << i;
      EXPECT_NEAR(AActual[i].Y, AExpected[i].Y, 1e-5) << "frame " << AFrame << " vertex " << i;
      EXPECT_NEAR(AActual[i].Z, AExpected[i].Z, 1e-5) << "frame " << AFrame << " vertex " << i;
    }
  }
};

TEST_F(AnimationBake, PositionFramesEqualLiveSkinningAndPlay)
{
  // The reference poses come from a definition of their own, so playing it live cannot change the
  // state of the one that is baked.
  TArmDef live;
  const std::vector<std::vector<TPoint3D>> expected = LiveFrames(*live.Def);
  // Asserted, not just expected, because the loop below indexes expected up to 59.
  ASSERT_EQ(expected.size(), 60u);

  TArmDef arm;
  TArmScene scene(*arm.Def);
  arm.Def->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition}, scene.Model);
  EXPECT_EQ(arm.Wave->BufferingState, TAnimationBufferingState::Ready);
  EXPECT_TRUE(arm.Wave->IsCacheable());
  for (int32_t k = 0; k < 60; ++k)
    ExpectFramesNear(StoredFrame(arm.Wave, arm.Mesh, k, 12), expected[size_t(k)], k);
  // The bake leaves the animation stopped and the mesh's own vertices as they were.
  EXPECT_FALSE(scene.Wave()->IsRunning());

  // Playing: the mesh gets the baked frame of the clock's time, and skinning stands aside.
  EXPECT_EQ(scene.Wave()->GetCurrentCachedFrame(arm.Mesh), nullptr); // stopped
  // Taken while the animation is stopped. Once it plays from baked frames, AnimateSkin must leave
  // these positions unchanged, which the comparison further down checks.
  const std::vector<TPoint3D> before = scene.Positions();
  scene.Manager->PlayAnimation("wave");
  IMeshBufferObject* frame = scene.Wave()->GetCurrentCachedFrame(arm.Mesh);
  // Compares the objects themselves, not their bytes: playback hands out the stored frame, and
  // right after the start that is frame 0.
  EXPECT_EQ(frame, arm.Wave->GetNextCacheFrame(arm.Mesh, 0));
  scene.Wave()->SetFixedCacheFrame(30);
  EXPECT_EQ(scene.Wave()->GetCurrentCachedFrame(arm.Mesh), arm.Wave->GetNextCacheFrame(arm.Mesh, 30));
  // The frames run from 0 to 59, so 60 is the first number out of range and falls back to 0.
  scene.Wave()->SetFixedCacheFrame(60);
  EXPECT_EQ(scene.Wave()->FixedCacheFrame(), 0);
  scene.Humanoid->AnimateSkin(nullptr);
  ExpectFramesNear(scene.Positions(), before, -1);
  // Cached animations are not baked again.
  EXPECT_FALSE(arm.Def->CacheAnimationsAfterLoad({TAnimationCachingFlag::VertexPosition}, scene.Model));
}

TEST_F(AnimationBake, CompressedFramesInflateToTheSameBytes)
{
  // Two equal arms are baked with flags that differ in Compressed alone, so a difference in the
  // bytes can come only from the packing.
  TArmDef plainArm;
  TArmScene plainScene(*plainArm.Def);
  plainArm.Def->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition}, plainScene.Model);
  TArmDef arm;
  TArmScene scene(*arm.Def);
  arm.Def->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed}, scene.Model);
  for (int32_t k = 0; k < 60; ++k) {
    auto* packed = dynamic_cast<TRecordingBuffer*>(arm.Wave->GetNextCacheFrame(arm.Mesh, k));
    auto* plain = dynamic_cast<TRecordingBuffer*>(plainArm.Wave->GetNextCacheFrame(plainArm.Mesh, k));
    ASSERT_NE(packed, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(packed->Compressed);
    EXPECT_EQ(packed->Component, TMeshBufferComponent::Vertex);
    // SetCompressed has already inflated the packed frame, so the bytes are compared exactly,
    // without the tolerance used against live skinning.
    EXPECT_EQ(packed->Data, plain->Data) << "frame " << k;
  }
}

TEST_F(AnimationBake, WholeBufferBakeStoresFramesAndPlays)
{
  TArmDef live;
  const std::vector<std::vector<TPoint3D>> expected = LiveFrames(*live.Def);
  TArmDef arm;
  TArmScene scene(*arm.Def);
  // The stride comes from the mesh's vertex buffer because a whole-buffer frame carries the other
  // vertex attributes too. StoredFrame then reads the first 12 bytes of each vertex and skips the
  // rest; with a stride of 32, the positions would lie at 0, 32, 64 and 96.
  const int32_t stride = scene.Arm->MeshData().VertexBuffer().VertexSize();
  arm.Def->CacheAnimations({}, {TAnimationCachingFlag::AllAttributes}, scene.Model);
  EXPECT_EQ(arm.Wave->BufferingState, TAnimationBufferingState::Ready);
  for (int32_t k = 0; k < 60; ++k) {
    auto* frame = dynamic_cast<TRecordingBuffer*>(arm.Wave->GetNextCacheFrame(arm.Mesh, k));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Component, TMeshBufferComponent::All);
    // The arm has four vertices, so a frame is four strides long with nothing after them.
    EXPECT_EQ(frame->Data.size(), size_t(4 * stride));
    ExpectFramesNear(StoredFrame(arm.Wave, arm.Mesh, k, stride), expected[size_t(k)], k);
  }
  scene.Manager->PlayAnimation("wave");
  EXPECT_NE(scene.Wave()->GetCurrentCachedFrame(arm.Mesh), nullptr);
}

TEST_F(AnimationBake, NotificationsInOrder)
{
  TArmDef arm;
  arm.Wave->Stages()[0]->Interpolators()[0]->Id = "t";
  // The cast is unchecked and relies on the fixture's first interpolator being a transformation
  // one. The duration is set before the scene is made from the definition, and two frames keep the
  // list of events short.
  static_cast<TTransformationInterpolatorDef*>(arm.Wave->Stages()[0]->Interpolators()[0].get())->Duration = 0.03125f; // 1.875 frames: 2
  TArmScene scene(*arm.Def);
  std::vector<std::string> events;
  // Built by hand instead of through CacheAnimations, so that the callbacks can be set before
  // Cache runs.
  TAnimationCaching caching(nullptr, arm.Def.get(), {TAnimationCachingFlag::VertexPosition}, scene.Model);
  // A state other than the awaited one is recorded with a question mark, so the comparison of the
  // whole list fails and shows where it came.
  caching.OnBeginAnimation = [&](TAnimationDef*, TObject* AInstance, TAnimationCachingState AState) {
    EXPECT_EQ(AInstance, scene.Wave());
    events.push_back(AState == TAnimationCachingState::Started ? "begin started" : "begin ?");
  };
  caching.OnEndAnimation = [&](TAnimationDef*, TObject*, TAnimationCachingState AState) {
    events.push_back(AState == TAnimationCachingState::Finished ? "end finished" : "end ?");
  };
  caching.OnBeginFrame = [&](TAnimationDef*, TObject*, int32_t ACurrent, int32_t ATotal) {
    events.push_back("frame " + std::to_string(ACurrent) + "/" + std::to_string(ATotal));
  };
  // Records whether the buffer already counts as buffered at this moment. The expected list has no
  // "buffered" entry even for the last frame, while the flag is set once Cache has returned, so a
  // listener must not take it as set while frames are still arriving.
  caching.OnCached = [&](TAnimationDef*, TObject*, int32_t AFrame, TAnimationBuffer* ABuffer) {
    events.push_back("cached " + std::to_string(AFrame) + (ABuffer->IsBuffered ? " buffered" : ""));
  };
  caching.OnEndFrame = [&](TAnimationDef*, TObject*, int32_t ACurrent, int32_t) {
    events.push_back("end frame " + std::to_string(ACurrent));
  };
  arm.Wave->Cache(&caching);
  // Frames count from 0 and the total is the number of frames, so the last of two is announced as
  // 1/2. Each frame is begun, cached and ended before the next one begins.
  const std::vector<std::string> order{"begin started", "frame 0/2", "cached 0", "end frame 0", "frame 1/2",
                                       "cached 1", "end frame 1", "end finished"};
  EXPECT_EQ(events, order);
  EXPECT_TRUE(arm.Wave->Buffers()->at(arm.Mesh)->IsBuffered);
  // A component that is no scene model is refused.
  TComponent other(nullptr);
  try {
    // The constructor itself refuses the component, so neither a callback nor a call of Cache is
    // needed to get the message.
    TAnimationCaching refused(nullptr, arm.Def.get(), {}, &other);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "failed to cache model animations - model not a valid TQuelmarModel");
  }
}

TEST_F(AnimationBake, OBMWrittenAndReadAgainBakesTheSameFrames)
{
  TArmDef arm;
  TArmScene scene(*arm.Def);
  arm.Def->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition}, scene.Model);

  TMemoryStream file;
  TQuelmarOBMExporter exporter;
  exporter.SaveToStream(*arm.Def, file);
  // Writing leaves the position behind the last byte, so the stream is rewound for the loader to
  // read from the start.
  file.SetPosition(0);
  TQuelmarLoaderOBM loader;
  TLoadedModelDef loaded = loader.LoadModelDefFromStream(&file, TQuelmarLoadOptions::Create("arm.obm", nullptr, nullptr));
  ASSERT_TRUE(loaded);
  TAnimationDef* wave = loaded->FindAnimationById("wave");
  ASSERT_NE(wave, nullptr);
  EXPECT_FALSE(wave->IsCached()); // the cache is not part of the file
  TArmScene reloaded(*loaded);
  // The caching step of a model read with caching flags: only with a current animation.
  EXPECT_FALSE(loaded->CacheAnimationsAfterLoad({TAnimationCachingFlag::VertexPosition}, reloaded.Model));
  // The calls that must return false come before the one that bakes, because an animation already
  // cached gives false as well and would hide the reason under test. Without a current animation
  // nothing is baked, nor with one but no flags; with both the call returns true.
  loaded->CurrentAnimation = wave;
  EXPECT_FALSE(loaded->CacheAnimationsAfterLoad({}, reloaded.Model));
  EXPECT_TRUE(loaded->CacheAnimationsAfterLoad({TAnimationCachingFlag::VertexPosition}, reloaded.Model));
  // Frames are looked up by mesh definition, and the loaded model has its own, so arm.Mesh would
  // not find them. The meshes are matched by id instead.
  const TMeshDef* mesh = loaded->FindMeshById("arm", true);
  for (int32_t k = 0; k < 60; ++k)
    ExpectFramesNear(StoredFrame(wave, mesh, k, 12), StoredFrame(arm.Wave, arm.Mesh, k, 12), k);
}

TEST_F(AnimationBake, SceneModelBuildsAnimationsAndABakeMakesItsOwnModel)
{
  TArmDef arm;
  // Declared after arm and so destroyed before it, which keeps the definition alive as long as the
  // model made from it.
  TComponent owner(nullptr);
  TQuelmarModel* model = TQuelmarModel::LoadNewModelFromDef(&owner, arm.Def.get());
  TQuelmarAnimationManager* manager = model->AnimationManager();
  ASSERT_NE(manager, nullptr);
  ASSERT_NE(manager->GetAnimation("wave"), nullptr);
  EXPECT_NE(TQuelmarComponentHelper::FindComponentDeepSearchByClass(model, TQuelmarHAnimHumanoid::StaticClass()),
            nullptr);
  IMeshBufferObject* frame = nullptr;
  // The result and the frame answer different questions: true says that there is a current
  // animation, and a null frame says that it has no baked frame to show.
  EXPECT_TRUE(model->CurrentAnimationFrame(arm.Mesh, frame)); // a current animation, no frames yet
  EXPECT_EQ(frame, nullptr);
  // Without a scene model the bake plays the animation on one made for it.
  arm.Def->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition}, nullptr);
  EXPECT_EQ(arm.Wave->BufferingState, TAnimationBufferingState::Ready);
  // A stopped animation hands out no cached frame, so it has to play before the baked one can be
  // asked for.
  manager->PlayAnimation("wave");
  EXPECT_TRUE(model->CurrentAnimationFrame(arm.Mesh, frame));
  EXPECT_EQ(frame, arm.Wave->GetNextCacheFrame(arm.Mesh, 0));
}

// ---- the manager ----

// A duration from a damaged file, whose frames do not fit the count: the count stops at its range.
TEST_F(AnimationBake, ManagerFrameCountOfAHugeDuration)
{
  TArmDef arm;
  TAnimationDef* huge = arm.Def->AddEmptyAnimation("huge");
  auto stage = std::make_unique<TAnimationStageDef>(huge);
  stage->Id = "huge-stage";
  stage->SetReference(arm.Elbow);
  // The interpolator takes the stage's address while this function still owns the stage. Moving
  // the unique_ptr into the animation later does not move the stage, so the address stays good.
  auto track = std::make_unique<TTransformationInterpolatorDef>(stage.get());
  track->Duration = 1e30f;
  stage->AddInterpolator(std::move(track));
  huge->AddStage(std::move(stage));
  TArmScene scene(*arm.Def);
  // At 60 frames a second the duration gives about 6e31 frames, far above 2147483647. Converting
  // such a number straight to int32_t is undefined in C++, so the limit has to be applied before
  // the conversion.
  EXPECT_EQ(scene.Manager->GetAnimation("huge")->FrameCount(), std::numeric_limits<int32_t>::max());
}

TEST_F(AnimationBake, ManagerRegistryAndPlayOrder)
{
  TArmDef arm;
  // Added after the arm's own wave, which makes the play order wave, b, c that the steps below
  // follow.
  for (const char* id : {"b", "c"}) {
    TAnimationDef* extra = arm.Def->AddEmptyAnimation(id);
    auto stage = std::make_unique<TAnimationStageDef>(extra);
    stage->Id = std::string(id) + "-stage";
    stage->SetReference(arm.Elbow);
    auto track = std::make_unique<TTransformationInterpolatorDef>(stage.get());
    // At 60 frames a second 1.5 gives exactly 90 frames, while 1.51 gives 90.6 and counts as 91,
    // so a part of a frame is not cut off.
    track->Duration = id[0] == 'b' ? 1.5f : 1.51f;
    stage->AddInterpolator(std::move(track));
    extra->AddStage(std::move(stage));
  }
  TArmScene scene(*arm.Def);
  TQuelmarAnimationManager& manager = *scene.Manager;
  EXPECT_EQ(manager.GetAnimation("b")->FrameCount(), 90);
  EXPECT_EQ(manager.GetAnimation("c")->FrameCount(), 91);
  EXPECT_EQ(manager.GetAnimation("b")->FrameRate(), 60);
  EXPECT_EQ(TQuelmarAnimationManager::Of(scene.Model), &manager);

  // A second animation under a taken id stays unregistered (its owner keeps it).
  TQuelmarAnimation* twin = TQuelmarAnimation::CreateEx(&manager);
  // The call returns the animation that holds the id, not the one passed in, so a caller has to go
  // on with the result.
  EXPECT_EQ(manager.AddAnimation("wave", twin), manager.GetAnimation("wave"));
  EXPECT_NE(manager.GetAnimation("wave"), twin);

  EXPECT_EQ(manager.CurrentAnimationName(), "wave"); // the first becomes current
  TQuelmarAnimation* wave = manager.PlayAnimation("wave");
  EXPECT_TRUE(wave->IsRunning());
  // An unknown name gives null and leaves the current animation in place, which is why the next
  // step goes from wave to b.
  EXPECT_EQ(manager.PlayAnimation("nothing"), nullptr);
  EXPECT_EQ(manager.PlayNextAnimation(), manager.GetAnimation("b"));
  EXPECT_FALSE(wave->IsRunning()); // the previous one stops
  EXPECT_EQ(manager.PlayNextAnimation(), manager.GetAnimation("c"));
  EXPECT_EQ(manager.PlayNextAnimation(), wave); // wraps
  EXPECT_EQ(manager.PlayPreviousAnimation(), manager.GetAnimation("c")); // wraps back
  EXPECT_EQ(manager.GetFirstAnimation(), wave);
  EXPECT_EQ(manager.GetLastAnimation(), manager.GetAnimation("c"));
  // The running current one is left alone; a stopped one restarts.
  TQuelmarAnimation* c = manager.GetAnimation("c");
  // c is still current and running from PlayPreviousAnimation, as asking for the first and the
  // last animation plays nothing.
  EXPECT_EQ(manager.PlayAnimation("c"), c);
  c->Stop();
  EXPECT_EQ(manager.PlayAnimation("c"), c);
  EXPECT_TRUE(c->IsRunning());
  // SetFixedCacheFrame: the frame count and beyond show frame 0; a negative number follows time.
  c->SetFixedCacheFrame(91);
  // c has 91 frames, 0 to 90, so 91 is the first number out of range.
  EXPECT_EQ(c->FixedCacheFrame(), 0);
  c->SetFixedCacheFrame(-5);
  // A negative number is kept as given, not turned into 0 or -1.
  EXPECT_EQ(c->FixedCacheFrame(), -5);

  // An animation freed by its owner leaves the registry; Clear frees the rest.
  manager.GetAnimation("b")->Free();
  EXPECT_EQ(manager.GetAnimation("b"), nullptr);
  // From here on wave and c point to freed objects and must not be used.
  manager.Clear();
  EXPECT_EQ(manager.Animations().Count(), 0);
  EXPECT_EQ(manager.Current(), nullptr);
}

TEST_F(AnimationBake, LoadingErrorsAndForceStep)
{
  struct TCase {
    // Plain function pointers suffice because the lambdas capture nothing. Each lambda names its
    // return type, since make_unique would otherwise give a pointer to the derived class and the
    // conversion to this type would fail.
    std::unique_ptr<TCustomDef> (*Make)(TAnimationStageDef*);
    const char* Message;
  };
  const TCase cases[] = {
      {[](TAnimationStageDef* s) -> std::unique_ptr<TCustomDef> { return std::make_unique<TPoint3DInterpolatorDef>(s); },
       "point3d interpolator definition s reference not set"},
      {[](TAnimationStageDef* s) -> std::unique_ptr<TCustomDef> { return std::make_unique<TVector3DInterpolatorDef>(s); },
       "vector3D interpolator definition s reference not set"},
      {[](TAnimationStageDef* s) -> std::unique_ptr<TCustomDef> { return std::make_unique<TQuaternion3DInterpolatorDef>(s); },
       "Quaternion3D interpolator definition s reference not set"},
      {[](TAnimationStageDef* s) -> std::unique_ptr<TCustomDef> { return std::make_unique<TMeshInterpolatorDef>(s); },
       "mesh interpolator definition s reference not set"},
      {[](TAnimationStageDef* s) -> std::unique_ptr<TCustomDef> {
         return std::make_unique<TTransformationInterpolatorDef>(s);
       },
       "transformation interpolator definition s reference not set"},
  };
  TArmDef arm;
  TArmScene scene(*arm.Def);
  for (const TCase& c : cases) {
    // Made afresh for each case, with a stage and an interpolator that both lack a reference. The
    // s in the expected messages is the Id given to the stage here.
    TAnimationDef def;
    def.Id = "broken";
    auto stage = std::make_unique<TAnimationStageDef>(&def);
    stage->Id = "s";
    stage->AddInterpolator(c.Make(stage.get()));
    def.AddStage(std::move(stage));
    TQuelmarAnimation* animation = TQuelmarAnimation::CreateEx(scene.Manager);
    animation->SetParent(scene.Model);
    try {
      animation->LoadFromAnimationDef(&def);
      // ADD_FAILURE does not return, so the animation is still freed and the remaining cases still
      // run.
      ADD_FAILURE() << "no exception for " << c.Message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    // Freed before the end of the round destroys def, so the animation does not outlive the
    // definition it was given.
    animation->Free();
  }
  // A target that is not there.
  TJointDef stray;
  // This joint belongs to no model. The reference is therefore set and passes the check of the
  // cases above, and the load fails only when the target is looked up in the scene.
  stray.Id = "stray";
  TAnimationDef def;
  def.Id = "lost";
  auto stage = std::make_unique<TAnimationStageDef>(&def);
  stage->Id = "s";
  stage->SetReference(&stray);
  stage->AddInterpolator(std::make_unique<TPoint3DInterpolatorDef>(stage.get()));
  def.AddStage(std::move(stage));
  TQuelmarAnimation* animation = TQuelmarAnimation::CreateEx(scene.Manager);
  animation->SetParent(scene.Model);
  try {
    animation->LoadFromAnimationDef(&def);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "position interpolator - target stray not found");
  }

  // Auto-loading by Source reports its problems in the log and raises nothing.
  TLogCapture log;
  scene.Wave()->SetSource("other.obm");
  // Gets no parent, unlike the one after it, and so is turned down before a load. The other has
  // the model as its parent and gets as far as the failing load.
  TQuelmarAnimation* orphan = TQuelmarAnimation::CreateEx(scene.Manager);
  orphan->SetSource("orphan.obm");
  TQuelmarAnimation* missing = TQuelmarAnimation::CreateEx(scene.Manager);
  missing->SetParent(scene.Model);
  missing->SetSource("missing.xyz");
  EXPECT_EQ(scene.Manager->GetAnimation("missing.xyz"), missing); // the registration stays
  const std::vector<std::string> lines{
      "<WARNING> Existing TQuelmarAnimation \"wave\" cannot be replaced with \"other.obm\"",
      "<WARNING> Owner of TQuelmarAnimation \"orphan.obm\" not a TQuelmarModel",
      "<ERROR> failed to auto-load TQuelmarAnimation \"missing.xyz\" from \"missing.xyz\""};
  // Compares all captured lines at once, so a missing line, an extra one or a changed order fails
  // too.
  EXPECT_EQ(log.Lines(), lines);

  EXPECT_TRUE(TQuelmarAnimationManager::ForceStep(0));
  EXPECT_FALSE(TQuelmarAnimationManager::ForceStep(1e12));
}

} // namespace
