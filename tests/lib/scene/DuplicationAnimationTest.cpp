// Deep copies of models that own a skeleton and animations (the two-joint arm of the animation
// tests): the copy has its own manager, animations, clocks, key animations, humanoid and joints,
// all linked among themselves; a copy made while the source plays runs on from the same frame;
// the copy outlives its source (AddressSanitizer). Also: a copy that fails partway leaves nothing
// behind, and a model's wireframe material and texture cache are copied.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ArmFixture.h"
#include "common/TestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/scene/Quelmar.Camera.h"
#include "lib/scene/Quelmar.Group.h"
#include "lib/scene/Quelmar.Model.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"
#include "platform/Materials.h"
#include "platform/Threading.h"

namespace {

using qvtest::MessageOf;

class ModelDuplication : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterAnimationClasses();
    RegisterAnimationLayer();
    RegisterVaultrixClasses();
  }
  void TearDown() override
  {
    Owner.DestroyComponents();
    TThread::ProcessQueue();
    UnregisterAnimationLayer();
    UnRegisterAnimationClasses();
  }

  template <class T>
  static T* ChildOf(TFmxObject& AObject)
  {
    for (int i = 0; i < AObject.ChildrenCount(); ++i)
      if (auto* child = dynamic_cast<T*>(AObject.Children(i)))
        return child;
    return nullptr;
  }
  static std::vector<TPoint3D> Positions(TQuelmarModel& AModel)
  {
    auto* arm = dynamic_cast<TQuelmarMesh*>(AModel.FindControlByDeepSearch("arm"));
    std::vector<TPoint3D> result;
    if (arm == nullptr)
      return result;
    const TVertexBuffer& vb = arm->MeshData().VertexBuffer();
    for (int32_t i = 0; i < vb.Length(); ++i)
      result.push_back(vb.GetVertex(i));
    return result;
  }
  // One step of the model's playing clock, then the skin follows the joints.
  static void Step(TQuelmarModel& AModel, float ADelta)
  {
    AModel.AnimationManager()->GetAnimation("wave")->Skeleton()->ProcessTick(0, ADelta);
    ChildOf<TQuelmarHAnimHumanoid>(AModel)->AnimateSkin(nullptr);
  }

  armtest::TArmDef Arm;
  TComponent Owner{nullptr};
};

} // namespace

TEST_F(ModelDuplication, ASkinnedAnimatedModelIsCopiedWholeAndLinkedAmongItsCopies)
{
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->LoadFromDefinition(Arm.Def.get());
  TQuelmarAnimation* wave = model->AnimationManager()->GetAnimation("wave");
  auto* humanoid = ChildOf<TQuelmarHAnimHumanoid>(*model);
  ASSERT_TRUE(wave && humanoid);
  model->AddInterpolator("elbow-track", wave->Skeleton()->Interpolators()[0]);

  auto* copy = dynamic_cast<TQuelmarModel*>(model->Duplicate(&Owner));
  ASSERT_NE(copy, nullptr);
  // The manager: the copy's own, naming the copy of the animation.
  TQuelmarAnimationManager* manager = copy->AnimationManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_NE(manager, model->AnimationManager());
  EXPECT_EQ(manager->Owner(), copy);
  EXPECT_EQ(manager->Mesh(), copy);
  EXPECT_EQ(model->AnimationManager()->GetAnimation("wave"), wave);
  TQuelmarAnimation* copyWave = manager->GetAnimation("wave");
  ASSERT_NE(copyWave, nullptr);
  EXPECT_NE(copyWave, wave);
  EXPECT_EQ(copyWave->Owner(), manager);
  EXPECT_EQ(copyWave->Manager(), manager);
  EXPECT_EQ(copyWave->Parent(), copy);
  EXPECT_EQ(copyWave->Def(), Arm.Wave);
  EXPECT_EQ(copyWave->FrameCount(), wave->FrameCount());

  // The humanoid: its own joints, skinning the copy's mesh.
  auto* copyHumanoid = ChildOf<TQuelmarHAnimHumanoid>(*copy);
  ASSERT_NE(copyHumanoid, nullptr);
  EXPECT_NE(copyHumanoid, humanoid);
  EXPECT_NE(copyHumanoid->HumanoidIndex, humanoid->HumanoidIndex);
  auto* copyArm = dynamic_cast<TQuelmarMesh*>(copy->FindControlByDeepSearch("arm"));
  ASSERT_NE(copyArm, nullptr);
  EXPECT_NE(copyArm, model->FindControlByDeepSearch("arm"));
  EXPECT_EQ(copyHumanoid->Meshes(), std::vector<TQuelmarMesh*>{copyArm});
  EXPECT_TRUE(copyArm->VertexJointsExist());
  ASSERT_EQ(copyHumanoid->Skeletons().size(), 1u);
  TQuelmarHAnimJoint* root = copyHumanoid->Skeletons()[0];
  EXPECT_EQ(root->Owner(), copyHumanoid);
  EXPECT_EQ(root->Parent(), copyHumanoid);
  EXPECT_EQ(copyHumanoid->FindJoint(Arm.Shoulder), root);
  TQuelmarHAnimJoint* elbow = copyHumanoid->FindJoint(Arm.Elbow);
  ASSERT_NE(elbow, nullptr);
  EXPECT_NE(elbow, humanoid->FindJoint(Arm.Elbow));
  EXPECT_EQ(root->Joints(), std::vector<TQuelmarHAnimJoint*>{elbow});
  EXPECT_EQ(elbow->Humanoid(), copyHumanoid);
  EXPECT_EQ(elbow->GetInverseBindTransform(Arm.Controller),
            humanoid->FindJoint(Arm.Elbow)->GetInverseBindTransform(Arm.Controller));

  // The clock: its own, driving the copy of the key animation on the copy's elbow.
  TSkeletonKeyAnimation* clock = copyWave->Skeleton();
  ASSERT_NE(clock, nullptr);
  EXPECT_NE(clock, wave->Skeleton());
  EXPECT_EQ(clock->Parent(), copy);
  EXPECT_EQ(clock->Duration(), wave->Skeleton()->Duration());
  ASSERT_EQ(clock->Interpolators().size(), 1u);
  auto* track = dynamic_cast<TTransformationKeyAnimation*>(clock->Interpolators()[0]);
  ASSERT_NE(track, nullptr);
  auto* sourceTrack = static_cast<TTransformationKeyAnimation*>(wave->Skeleton()->Interpolators()[0]);
  EXPECT_NE(track, sourceTrack);
  EXPECT_EQ(track->Owner(), copyWave);
  EXPECT_EQ(track->Parent(), elbow);
  EXPECT_EQ(track->PropertyName(), "TransformMatrix");
  EXPECT_EQ(track->Def(), sourceTrack->Def());
  ASSERT_EQ(track->Elements().Count(), 1);
  EXPECT_TRUE(track->Elements().ContainsKey(elbow));
  ASSERT_EQ(track->Keys().Count(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(track->Key(i)->Key(), sourceTrack->Key(i)->Key());
    EXPECT_EQ(track->Key(i)->GetValue(elbow), sourceTrack->Key(i)->GetValue(humanoid->FindJoint(Arm.Elbow)));
    EXPECT_FALSE(track->Key(i)->HasValue(humanoid->FindJoint(Arm.Elbow)));
  }
  EXPECT_EQ(copy->FindInterpolator("elbow-track"), track);
  EXPECT_FALSE(copyWave->IsRunning()); // the source did not play

  // Standing alone: the copy plays after the source is gone.
  model->Free();
  copyWave->Start();
  Step(*copy, 0.5f);
  const std::vector<TPoint3D> half = Positions(*copy);
  ASSERT_EQ(half.size(), 4u);
  EXPECT_NEAR(half[2].X, 1.5f, 1e-5); // bound to the elbow alone, half way through its turn
  EXPECT_NEAR(half[2].Y, 0.5f, 1e-5);
  copy->Free();
}

TEST_F(ModelDuplication, ACopyOfAPlayingModelRunsOnFromTheSameFrame)
{
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->LoadFromDefinition(Arm.Def.get());
  TQuelmarAnimation* wave = model->AnimationManager()->GetAnimation("wave");
  wave->Start();
  Step(*model, 0.25f);
  const std::vector<TPoint3D> bind{{0.5f, 0, 0}, {1.5f, 0, 0}, {2, 0, 0}, {2, 0, 0}};
  ASSERT_NE(Positions(*model), bind);

  auto* copy = dynamic_cast<TQuelmarModel*>(model->Duplicate(&Owner));
  ASSERT_NE(copy, nullptr);
  TQuelmarAnimation* copyWave = copy->AnimationManager()->GetAnimation("wave");
  EXPECT_TRUE(copyWave->IsRunning());
  EXPECT_EQ(copy->AnimationManager()->Current(), copyWave);
  EXPECT_EQ(copyWave->Skeleton()->CurrentTime(), wave->Skeleton()->CurrentTime());
  EXPECT_EQ(Positions(*copy), Positions(*model));
  // Both step alike; the source's frames never reach the copy (nor the other way round).
  for (float delta : {0.25f, 0.125f}) {
    Step(*model, delta);
    EXPECT_NE(Positions(*copy), Positions(*model));
    Step(*copy, delta);
    EXPECT_EQ(Positions(*copy), Positions(*model));
  }
  // Stopping the source leaves the copy playing.
  wave->Stop();
  EXPECT_TRUE(copyWave->IsRunning());
  model->Free();
  Step(*copy, 0.125f);
  EXPECT_TRUE(copyWave->IsRunning());
}

namespace {

// A component of no class the scene knows: no descriptor, no field table.
class TOutsider : public TComponent {
public:
  using TComponent::TComponent;
};

} // namespace

TEST_F(ModelDuplication, ACopyThatFailsPartwayLeavesNothingBehind)
{
  // A group whose last mesh owns a component of a class outside the scene: every object before it
  // is copied when the copy fails.
  auto* group = TComponent::Create<TQuelmarGroup>(&Owner);
  auto* first = TComponent::Create<TQuelmarMesh>(group);
  auto* camera = TComponent::Create<TQuelmarCamera>(group);
  auto* last = TComponent::Create<TQuelmarMesh>(group);
  for (TFmxObject* child : std::vector<TFmxObject*>{first, camera, last})
    child->SetParent(group);
  first->SetQualifiedName("First");
  camera->SetTarget(first);
  auto* outsider = TComponent::Create<TOutsider>(last);

  TQuelmarDuplicator duplicator;
  EXPECT_EQ(MessageOf<EInvalidOperation>([&] { duplicator.Duplicate(group, &Owner); }),
            "TOutsider cannot be duplicated");
  EXPECT_EQ(Owner.ComponentCount(), 1);
  EXPECT_EQ(group->ComponentCount(), 3);
  EXPECT_EQ(last->ComponentCount(), 1);
  EXPECT_EQ(group->ChildrenCount(), 3);
  EXPECT_EQ(camera->Target(), first);
  EXPECT_EQ(group->Controls().Find("First"), first);
  EXPECT_EQ(duplicator.CopyOf(group), nullptr);

  // The same duplicator copies once the outsider is gone.
  outsider->Free();
  auto* copy = dynamic_cast<TQuelmarGroup*>(duplicator.Duplicate(group, &Owner));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Owner.ComponentCount(), 2);
  EXPECT_EQ(copy->ComponentCount(), 3);
}

TEST_F(ModelDuplication, AModelsWireframeMaterialAndTextureCacheAreCopies)
{
  auto def = std::make_unique<TModelDef>();
  def->Id = "Poster";
  TMeshDef* mesh = def->AddMesh(std::make_unique<TMeshDef>(def.get()));
  mesh->Id = "Sheet";
  auto material = std::make_unique<TMaterialDef>(def.get(), "paint");
  material->Kind = TMaterialDefKind::mkDefault;
  auto bitmap = std::make_unique<TBitmap>(4, 2);
  bitmap->Clear(0xFF3366CC);
  auto asset = std::make_unique<TQuelmarTextureAsset>(nullptr);
  asset->ImportFromCachedBitmap("sheet.png", std::move(bitmap));
  material->AddTexture(TColorChannelDef::Diffuse, std::move(asset));
  mesh->SetMaterialReference(def->AddMaterial("paint", std::move(material)));

  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->LoadFromDefinition(std::move(def));
  model->SetWireframeMaterialSource(std::make_unique<TColorMaterialSource>(nullptr, 0xFF00FFFF));
  model->UpdateBinaryData();
  ASSERT_NE(model->TextureCache(), nullptr);
  ASSERT_GE(model->TextureCache()->Count(), 1);

  auto* copy = dynamic_cast<TQuelmarModel*>(model->Duplicate(&Owner));
  ASSERT_NE(copy, nullptr);
  auto* wireframe = dynamic_cast<TColorMaterialSource*>(copy->WireframeMaterialSource());
  ASSERT_NE(wireframe, nullptr);
  EXPECT_NE(wireframe, model->WireframeMaterialSource());
  EXPECT_EQ(wireframe->Color(), TAlphaColor(0xFF00FFFF));
  const TQuelmarBitmapCache* cache = copy->TextureCache();
  ASSERT_NE(cache, nullptr);
  EXPECT_NE(cache, model->TextureCache());
  ASSERT_EQ(cache->Count(), model->TextureCache()->Count());
  for (int i = 0; i < cache->Count(); ++i) {
    const TQuelmarBitmapCacheEntry* source = model->TextureCache()->Items(i);
    const TQuelmarBitmapCacheEntry* entry = cache->Items(i);
    EXPECT_EQ(entry->Filename(), source->Filename());
    EXPECT_EQ(entry->IsOnlyRef(), source->IsOnlyRef());
    if (!source->IsOnlyRef()) {
      EXPECT_NE(entry->Bitmap(), source->Bitmap());
    }
  }

  // The copy's own: used after the source is gone, then freed (AddressSanitizer).
  model->Free();
  EXPECT_EQ(wireframe->Color(), TAlphaColor(0xFF00FFFF));
  const TBitmap* texture = cache->Items(0)->Bitmap();
  ASSERT_NE(texture, nullptr);
  ASSERT_EQ(texture->Width(), 4);
  EXPECT_EQ(texture->Pixel(3, 1), TAlphaColor(0xFF3366CC));
  copy->Free();
}
