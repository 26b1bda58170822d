// COLLADA models on the scene: the skinned column Blender wrote plays, and its vertices stand where
// the bones put them (computed by hand, as Blender reported them too); the animation of a further
// file joins a loaded model and plays.
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/animation/Quelmar.Animation.h"
#include "lib/animation/Quelmar.AnimationManager.h"
#include "lib/animation/Quelmar.HAnim.Humanoid.h"
#include "lib/loaders/collada/DAETestSupport.h"
#include "lib/loaders/collada/Quelmar.DAE.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/scene/Quelmar.Model.h"
#include "platform/Threading.h"

namespace {

std::string Fixture(const std::string& AName)
{
  return std::string(QV_DAE_BLENDER_FIXTURES) + "/" + AName;
}

class DAEPlaybackTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    RegisterDAELoader();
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

  static TQuelmarHAnimHumanoid* HumanoidOf(TQuelmarModel& AModel)
  {
    for (int i = 0; i < AModel.ComponentCount(); ++i)
      if (auto* humanoid = dynamic_cast<TQuelmarHAnimHumanoid*>(AModel.Components(i)))
        return humanoid;
    return nullptr;
  }
  // Steps the animation's clock by ADelta seconds, as a bake does, and skins the meshes.
  static void Step(TQuelmarAnimation& AAnimation, TQuelmarHAnimHumanoid& AHumanoid, float ADelta)
  {
    AAnimation.Skeleton()->ProcessAnimationRemote(0, ADelta);
    AHumanoid.AnimateSkin(nullptr);
  }

  TComponent Owner{nullptr};
  qvtest::TempDir Dir;
};

using daetest::ZUp;

// Where a vertex of the column goes when Upper has turned by ADegrees about X around its head
// (0, 0, 1): the bottom ring stays, the top ring turns with Upper, the middle ring goes half way
// (linear blend of its two joints).
TPoint3D Expected(const TPoint3D& ABind, double ADegrees)
{
  const double a = ADegrees * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
  const double y = ABind.Y, z = ABind.Z - 1;
  const TPoint3D turned{ABind.X, float(y * c - z * s), float(y * s + z * c + 1)};
  if (ABind.Z < 0.5f)
    return ABind;
  if (ABind.Z > 1.5f)
    return turned;
  return (ABind + turned) * 0.5f;
}

} // namespace

// The column plays: at 13/24 s (frame 13, Upper turned 45 degrees) and at 1 s (frame 24, 86.25
// degrees) every vertex of the skinned mesh stands where the bones put it. The mesh holds the
// file's numbers and stands turned up with the model (the file's Z up becomes Y up), at rest as
// while it plays.
TEST_F(DAEPlaybackTest, TheSkinnedColumnPlays)
{
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->LoadFromFile(nullptr, Fixture("skinned_column.dae"));
  TQuelmarAnimationManager* manager = model->AnimationManager();
  ASSERT_NE(manager, nullptr);
  TQuelmarAnimation* animation = manager->PlayAnimation("skinned_column.dae");
  ASSERT_NE(animation, nullptr);
  EXPECT_TRUE(animation->IsRunning());
  TQuelmarHAnimHumanoid* humanoid = HumanoidOf(*model);
  ASSERT_NE(humanoid, nullptr);
  ASSERT_EQ(humanoid->Meshes().size(), 1u);
  TQuelmarMesh& column = *humanoid->Meshes()[0];
  const TMeshDef& def = *dynamic_cast<TMeshDef*>(column.Def());
  const TVertexBuffer& bind = *def.VertexSource();
  const TVertexBuffer& drawn = column.MeshData().VertexBuffer();
  ASSERT_EQ(drawn.Length(), bind.Length());
  ASSERT_GE(drawn.Length(), 12);
  for (int32_t i = 0; i < bind.Length(); ++i)
    daetest::ExpectNear(daetest::Transformed(bind.GetVertex(i), def.Transform), ZUp(bind.GetVertex(i)));

  for (TPropertyKeyAnimation* track : animation->Skeleton()->Interpolators())
    track->ResetCaching();
  const struct {
    float Delta;
    double Degrees;
  } steps[] = {{13 / 24.0f, 45}, {11 / 24.0f, 86.25}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Degrees);
    Step(*animation, *humanoid, step.Delta);
    for (int32_t i = 0; i < drawn.Length(); ++i) {
      // The file's Z is up; the model holds the column with Y up.
      const TPoint3D expected = ZUp(Expected(bind.GetVertex(i), step.Degrees));
      const TPoint3D actual = daetest::Transformed(drawn.GetVertex(i), def.Transform);
      EXPECT_NEAR(actual.X, expected.X, 1e-3) << i;
      EXPECT_NEAR(actual.Y, expected.Y, 1e-3) << i;
      EXPECT_NEAR(actual.Z, expected.Z, 1e-3) << i;
    }
  }
}

namespace {

// A number of Blender's report, written with a decimal point whatever the process's locale (std::stof
// reads the locale's).
float Number(const std::string& AText)
{
  float value = 0;
  EXPECT_EQ(std::from_chars(AText.data(), AText.data() + AText.size(), value).ec, std::errc()) << AText;
  return value;
}

} // namespace

// The hand's formula gives what Blender reported of its own column at the same frames.
TEST_F(DAEPlaybackTest, TheHandComputedPlacesAreBlenders)
{
  std::ifstream report(Fixture("blender-report.txt"));
  std::map<int, std::vector<TPoint3D>> frames;
  const std::regex line(R"(frame (\d+) time [0-9.]+: (.*))");
  const std::regex point(R"(\((-?[0-9.]+),(-?[0-9.]+),(-?[0-9.]+)\))");
  for (std::string text; std::getline(report, text);) {
    std::smatch match;
    if (!std::regex_match(text, match, line))
      continue;
    std::vector<TPoint3D>& points = frames[std::stoi(match[1])];
    const std::string list = match[2];
    for (auto it = std::sregex_iterator(list.begin(), list.end(), point); it != std::sregex_iterator(); ++it)
      points.push_back({Number((*it)[1]), Number((*it)[2]), Number((*it)[3])});
  }
  ASSERT_EQ(frames.size(), 4u);
  for (const auto& [frame, points] : frames) {
    ASSERT_EQ(points.size(), 12u) << frame;
    for (size_t i = 0; i < 12; ++i) {
      const TPoint3D expected = Expected(frames.at(1)[i], 3.75 * (frame - 1));
      EXPECT_NEAR(points[i].X, expected.X, 1e-4) << frame << " " << i;
      EXPECT_NEAR(points[i].Y, expected.Y, 1e-4) << frame << " " << i;
      EXPECT_NEAR(points[i].Z, expected.Z, 1e-4) << frame << " " << i;
    }
  }
}

// The animation of a further file joins the model that is shown and plays on its joints.
TEST_F(DAEPlaybackTest, AFurtherFilesAnimationJoinsAndPlays)
{
  // The column's file without its animation, and the animation alone in a file of its own.
  std::ifstream in(Fixture("skinned_column.dae"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t from = text.find("<library_animations>"), to = text.find("</library_animations>") + 21;
  const std::string still = Dir.file("still.dae"), wave = Dir.file("wave.dae");
  std::ofstream(still) << text.substr(0, from) + text.substr(to);
  std::ofstream(wave) << text.substr(0, text.find("<library_effects")) + text.substr(from, to - from) + "</COLLADA>";

  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->LoadFromFile(nullptr, still);
  ASSERT_EQ(model->ModelDef()->Animations(), nullptr);
  TQuelmarAnimation* animation = model->AddAnimationFromFile(wave);
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->Id(), "wave.dae");
  ASSERT_EQ(animation->Skeleton()->Interpolators().size(), 1u);
  EXPECT_EQ(animation->Skeleton()->Interpolators()[0]->Parent(),
            model->FindControlByDefDeepSearch(model->ModelDef()->FindJointById("Upper")));
  EXPECT_EQ(model->AnimationManager()->PlayAnimation("wave.dae"), animation);
  TQuelmarHAnimHumanoid* humanoid = HumanoidOf(*model);
  ASSERT_NE(humanoid, nullptr);
  for (TPropertyKeyAnimation* track : animation->Skeleton()->Interpolators())
    track->ResetCaching();
  Step(*animation, *humanoid, 13 / 24.0f);
  TQuelmarMesh& column = *humanoid->Meshes()[0];
  const TVertexBuffer& bind = *dynamic_cast<TMeshDef*>(column.Def())->VertexSource();
  const TMatrix3D& place = dynamic_cast<TMeshDef*>(column.Def())->Transform;
  for (int32_t i = 0; i < bind.Length(); ++i)
    EXPECT_NEAR(daetest::Transformed(column.MeshData().VertexBuffer().GetVertex(i), place).Z,
                ZUp(Expected(bind.GetVertex(i), 45)).Z, 1e-3)
        << i;
}
