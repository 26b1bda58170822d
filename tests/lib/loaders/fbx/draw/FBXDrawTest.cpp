// Blender's skinned cylinder imported into a package and drawn on the shared GL context as it plays:
// standing straight at the start of its take, bent over towards its front near the end, as Blender
// shows the same frames. (QV_TEST_PICTURES names a folder to keep the pictures in.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "GLTestSupport.h"
#include "lib/animation/Quelmar.Animation.h"
#include "lib/animation/Quelmar.AnimationManager.h"
#include "lib/animation/Quelmar.HAnim.Humanoid.h"
#include "lib/loaders/fbx/Quelmar.FBX.Loader.h"
#include "lib/materials/Quelmar.Material.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/scene/Quelmar.Model.h"
#include "platform/Scene3DTestSupport.h"
#include "platform/Threading.h"

namespace {

using gltest::GLTest;
using scenetest::TTestViewport;

constexpr TAlphaColor Black = 0xFF000000;
constexpr int Size = 160;

class FBXDrawTest : public GLTest {
protected:
  void SetUp() override
  {
    GLTest::SetUp();
    SetQuelmarMeshMaterialFactory(&TQuelmarMaterial::CreateMaterial);
    RegisterVaultrixClasses();
    RegisterFBXLoader();
    RegisterAnimationClasses();
    RegisterAnimationLayer();
    Texture = gltest::MakeTargetTexture(Size, Size);
    Context = TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, true);
    Viewport.Context = Context.get();
    TLightDescription light;
    light.Direction = TPoint3D(-1, 0.4f, 0).Normalize();
    Context->Lights() = {light};
    // The eye on the model's right (+X), level with its middle, sees the model from the side; the
    // test asks the context where a point of the scene lands.
    Target = TComponent::Create<TDummy>(&Owner);
    Target->SetParent(&Viewport);
    Target->Position().SetPoint({0, -150, 0});
    Camera = TComponent::Create<TCamera>(&Owner);
    Camera->SetParent(&Viewport);
    Camera->Position().SetPoint({900, -150, 0});
    Camera->SetTarget(Target);
  }
  void TearDown() override
  {
    TThread::ProcessQueue();
    Viewport.DeleteChildren();
    Owner.DestroyComponents();
    Vaultrix.reset();
    UnregisterAnimationLayer();
    UnRegisterAnimationClasses();
    FreeLoaderRegistry();
    SetQuelmarMeshMaterialFactory(nullptr);
    GLTest::TearDown();
  }

  std::unique_ptr<TBitmap> Draw(TQuelmarModel& AModel, const std::string& AName)
  {
    TThread::ProcessQueue(); // GPU buffers are made on the main thread's queue
    auto picture = gltest::DrawTree(*Context, AModel, Camera->CameraMatrix(), Black, Size, Size);
    if (const char* folder = std::getenv("QV_TEST_PICTURES"))
      picture->SaveToFile(std::string(folder) + "/" + AName);
    return picture;
  }
  // Whether the model covers the pixel a point of the scene is drawn at, or any of its neighbours.
  bool Covers(const TBitmap& APicture, const TPoint3D& APoint)
  {
    Context->SetCameraMatrix(Camera->CameraMatrix());
    const TPoint3D p = Context->WorldToScreen(TProjection::Camera, APoint);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (APicture.Pixel(std::clamp(int(p.X) + dx, 0, Size - 1), std::clamp(int(p.Y) + dy, 0, Size - 1)) != Black)
          return true;
    return false;
  }

  std::unique_ptr<TTexture> Texture;
  std::unique_ptr<TContext3D> Context;
  TTestViewport Viewport{nullptr};
  TComponent Owner{nullptr};
  std::unique_ptr<TQuelmarVaultrix> Vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TDummy* Target = nullptr;
  TCamera* Camera = nullptr;
};

} // namespace

// The cylinder is 300 units tall (Blender's 3 metres in centimetres) on the scene's origin. At the
// start it stands straight: its top's centre (scene (0, -280, 0), -Y being up) is drawn, nothing
// stands in front of it. At frame 9 both upper bones have turned by 58.5 degrees: the top has come
// down over the front, to about (0, -107, -174), and the place of the straight top is empty.
TEST_F(FBXDrawTest, BlendersCylinderBendsAsItPlays)
{
  TQuelmarAssetsPackage* package = Vaultrix->AddEmptyPackage("models");
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->SetParent(&Viewport);
  model->LoadFromFile(package, std::string(QV_FBX_BLENDER_FIXTURES) + "/skinned_cylinder.fbx");
  ASSERT_NE(model->ModelDef(), nullptr);
  model->RotationAngle().SetX(180);
  TQuelmarAnimation* animation = model->AnimationManager()->PlayAnimation("Rig|Bend");
  ASSERT_NE(animation, nullptr);
  for (TPropertyKeyAnimation* track : animation->Skeleton()->Interpolators())
    track->ResetCaching();
  const TPoint3D straightTop{0, -280, 0}, bentTop{0, -107, -174};

  animation->Skeleton()->ProcessAnimationRemote(0, 0);
  const auto start = Draw(*model, "fbx-cylinder-start.png");
  EXPECT_TRUE(Covers(*start, straightTop));
  EXPECT_FALSE(Covers(*start, bentTop));

  animation->Skeleton()->ProcessAnimationRemote(0, 8 / 24.0f);
  const auto bent = Draw(*model, "fbx-cylinder-frame9.png");
  EXPECT_FALSE(Covers(*bent, straightTop));
  EXPECT_TRUE(Covers(*bent, bentTop));
  // The foot stays where it stood.
  EXPECT_TRUE(Covers(*start, {0, -10, 0}));
  EXPECT_TRUE(Covers(*bent, {0, -10, 0}));
}
