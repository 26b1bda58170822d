// FBX models on the scene: the skinned rig written in code and Blender's skinned cylinder play, their
// vertices standing where the bones put them (worked out by hand); the animation of a further file
// joins a shown model and plays; a take that moves no bone is not offered.
#include <cmath>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/animation/Quelmar.Animation.h"
#include "lib/animation/Quelmar.AnimationManager.h"
#include "lib/animation/Quelmar.HAnim.Humanoid.h"
#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/loaders/fbx/FBXRigFixture.h"
#include "lib/loaders/fbx/Quelmar.FBX.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/scene/Quelmar.Model.h"
#include "platform/Threading.h"

namespace {

using namespace fbxtest;

std::string BlenderFile(const std::string& AName)
{
  return std::string(QV_FBX_BLENDER_FIXTURES) + "/" + AName;
}

class FBXPlaybackTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    RegisterFBXLoader();
    RegisterAnimationClasses();
    RegisterAnimationLayer();
  }
  void TearDown() override
  {
    TThread::ProcessQueue();
    UnregisterAnimationLayer();
    UnRegisterAnimationClasses();
    FreeLoaderRegistry();
  }

  std::string Save(const std::string& AName, const TBytes& ABytes)
  {
    const std::string path = Dir.file(AName);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(ABytes.data()), std::streamsize(ABytes.size()));
    return path;
  }
  static TQuelmarHAnimHumanoid* HumanoidOf(TQuelmarModel& AModel)
  {
    for (int i = 0; i < AModel.ComponentCount(); ++i)
      if (auto* humanoid = dynamic_cast<TQuelmarHAnimHumanoid*>(AModel.Components(i)))
        return humanoid;
    return nullptr;
  }
  // Starts the animation from its beginning.
  static void Rewind(TQuelmarAnimation& AAnimation)
  {
    for (TPropertyKeyAnimation* track : AAnimation.Skeleton()->Interpolators())
      track->ResetCaching();
  }
  // Steps the animation's clock by ADelta seconds, as a bake does, and skins the meshes.
  static void Step(TQuelmarAnimation& AAnimation, TQuelmarHAnimHumanoid& AHumanoid, float ADelta)
  {
    AAnimation.Skeleton()->ProcessAnimationRemote(0, ADelta);
    AHumanoid.AnimateSkin(nullptr);
  }
  // Every drawn vertex of the humanoid's one mesh against AExpected of its bind place.
  template <class F>
  static void ExpectSkinned(TQuelmarHAnimHumanoid& AHumanoid, F&& AExpected, float ATolerance = 1e-3f)
  {
    ASSERT_EQ(AHumanoid.Meshes().size(), 1u);
    TQuelmarMesh& mesh = *AHumanoid.Meshes()[0];
    const TVertexBuffer& bind = *dynamic_cast<TMeshDef*>(mesh.Def())->VertexSource();
    const TVertexBuffer& drawn = mesh.MeshData().VertexBuffer();
    ASSERT_EQ(drawn.Length(), bind.Length());
    for (int32_t i = 0; i < drawn.Length(); ++i) {
      const TPoint3D expected = AExpected(bind.GetVertex(i));
      const TPoint3D actual = drawn.GetVertex(i);
      EXPECT_NEAR(actual.X, expected.X, ATolerance) << i;
      EXPECT_NEAR(actual.Y, expected.Y, ATolerance) << i;
      EXPECT_NEAR(actual.Z, expected.Z, ATolerance) << i;
    }
  }

  TComponent Owner{nullptr};
  qvtest::TempDir Dir;
};

} // namespace

// The rig plays: at 5/6 s Upper has turned by 30 degrees about Z, at 11/6 s (past its last key,
// held) by 90; the middle row goes half way with it, the bottom row stays.
TEST_F(FBXPlaybackTest, TheRigPlays)
{
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->LoadFromFile(nullptr, Save("rig.fbx", RigBytes()));
  TQuelmarAnimation* animation = model->AnimationManager()->PlayAnimation("Take 001");
  ASSERT_NE(animation, nullptr);
  TQuelmarHAnimHumanoid* humanoid = HumanoidOf(*model);
  ASSERT_NE(humanoid, nullptr);
  Rewind(*animation);
  const struct {
    float Delta;
    double Degrees;
  } steps[] = {{5 / 6.0f, 30}, {1.0f, 90}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Degrees);
    Step(*animation, *humanoid, step.Delta);
    ExpectSkinned(*humanoid, [&](const TPoint3D& ABind) { return RigExpected(ABind, step.Degrees); });
  }
}

// Blender's cube that moves by itself, without bones: its take moves no joint, so the model offers
// no animation to play (rather than one that shows a still frame).
TEST_F(FBXPlaybackTest, AnObjectsOwnTakeIsNotOffered)
{
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->LoadFromFile(nullptr, BlenderFile("object_anim.fbx"));
  // A model without animations gets no manager at all.
  TQuelmarAnimationManager* manager = model->AnimationManager();
  if (manager != nullptr) {
    EXPECT_EQ(manager->Animations().Count(), 0);
    EXPECT_EQ(manager->PlayAnimation("Mover|MoverAction"), nullptr);
  }
  ASSERT_NE(model->FindControlByDeepSearch("Mover"), nullptr);
}

// Blender's cylinder: four rings of twelve points one unit apart along the bones, in the mesh's own
// space as Blender holds them (Z up). At frame 5 Middle and Upper have each turned by 30 degrees
// about X at their heads, at frame 9 by 58.52 (the value Blender baked): the bottom ring stays with
// Lower, the top ring turns
// with both, and a ring on a joint goes half way between the two bones it joins, as Blender's
// weights say (within their 1%).
TEST_F(FBXPlaybackTest, BlendersCylinderBends)
{
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->LoadFromFile(nullptr, BlenderFile("skinned_cylinder.fbx"));
  TQuelmarAnimation* animation = model->AnimationManager()->PlayAnimation("Rig|Bend");
  ASSERT_NE(animation, nullptr);
  TQuelmarHAnimHumanoid* humanoid = HumanoidOf(*model);
  ASSERT_NE(humanoid, nullptr);
  Rewind(*animation);
  const auto expected = [&](const TPoint3D& ABind, double ADegrees) {
    const double a = ADegrees * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
    // The point turned by the bones whose heads lie at heights 1 .. ATurns, the upper one first.
    const auto turned = [&](int ATurns) {
      TPoint3D q = ABind;
      for (int head = ATurns; head >= 1; --head) {
        const double y = q.Y, z = q.Z - head;
        q = {q.X, float(y * c - z * s), float(y * s + z * c + head)};
      }
      return q;
    };
    const int ring = int(std::lround(ABind.Z));
    return ring == 0 ? ABind : ring == 3 ? turned(2) : (turned(ring - 1) + turned(ring)) * 0.5f;
  };
  const struct {
    float Delta;
    double Degrees;
  } steps[] = {{4 / 24.0f, 30}, {4 / 24.0f, 58.52}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Degrees);
    Step(*animation, *humanoid, step.Delta);
    ExpectSkinned(*humanoid, [&](const TPoint3D& ABind) { return expected(ABind, step.Degrees); }, 0.03f);
  }
}

// A further file's take joins the model that is shown and plays on its joints.
TEST_F(FBXPlaybackTest, AFurtherFilesAnimationJoinsAndPlays)
{
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->LoadFromFile(nullptr, Save("still.fbx", RigBytes({.WithAnimation = false})));
  ASSERT_EQ(model->ModelDef()->Animations(), nullptr);
  TQuelmarAnimation* animation = model->AddAnimationFromFile(Save("walk.fbx", RigBytes({.WithMesh = false})));
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->Id(), "walk.fbx");
  EXPECT_EQ(model->AnimationManager()->PlayAnimation("walk.fbx"), animation);
  TQuelmarHAnimHumanoid* humanoid = HumanoidOf(*model);
  ASSERT_NE(humanoid, nullptr);
  Rewind(*animation);
  Step(*animation, *humanoid, 1.8f);
  ExpectSkinned(*humanoid, [](const TPoint3D& ABind) { return RigExpected(ABind, 90); });

  // A missing file says so.
  EXPECT_FALSE(qvtest::MessageOf<Exception>([&] { model->AddAnimationFromFile(Dir.file("missing.fbx")); }).empty());
}
