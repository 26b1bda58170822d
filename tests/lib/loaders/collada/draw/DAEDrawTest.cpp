// COLLADA files Blender wrote, imported into a package and drawn on the shared GL context beside the
// same models Blender wrote as OBJ and glTF: the COLLADA file says Z is up, the OBJ and glTF files
// have Y up, and all come out of their readers with Y up, so that turned alike they cover the same
// pixels, show the same colours on the same faces, and the textured cube shows its picture the
// same way round; the skinned cylinder stands and bends as its glTF twin does. (QV_TEST_PICTURES
// names a folder to keep the pictures in.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GLTestSupport.h"
#include "lib/animation/Quelmar.Animation.h"
#include "lib/animation/Quelmar.AnimationManager.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/formats/obm/Quelmar.DefTypes.Meta.h"
#include "lib/loaders/collada/Quelmar.DAE.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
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

std::string Fixture(const std::string& AName)
{
  return std::string(QV_DAE_BLENDER_FIXTURES) + "/" + AName;
}

int Channel(TAlphaColor AColor, int AShift) { return int((AColor >> AShift) & 0xFF); }
int Brightness(TAlphaColor AColor) { return Channel(AColor, 16) + Channel(AColor, 8) + Channel(AColor, 0); }

// Which of red, green and blue clearly dominates the pixel; "black" for black, else "mixed".
std::string Hue(TAlphaColor AColor)
{
  const int r = Channel(AColor, 16), g = Channel(AColor, 8), b = Channel(AColor, 0);
  if (r < 16 && g < 16 && b < 16)
    return "black";
  if (r > 3 * g && r > 3 * b)
    return "red";
  if (g > 3 * r && g > 3 * b)
    return "green";
  if (b > 3 * r && b > 3 * g)
    return "blue";
  return "mixed";
}

class DAEDrawTest : public GLTest {
protected:
  void SetUp() override
  {
    GLTest::SetUp();
    SetQuelmarMeshMaterialFactory(&TQuelmarMaterial::CreateMaterial);
    RegisterVaultrixClasses();
    RegisterDAELoader();
    RegisterOBJLoader();
    RegisterGLTFLoader();
    RegisterAnimationClasses();
    RegisterAnimationLayer();
    Texture = gltest::MakeTargetTexture(Size, Size);
    Context = TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, true);
    Viewport.Context = Context.get();
    // Lit from the eye's side.
    TLightDescription light;
    light.Direction = TPoint3D(0, 0.4f, 1).Normalize();
    Context->Lights() = {light};
    // The eye above and in front, looking at the origin: the top and the front of a model show.
    Target = TComponent::Create<TDummy>(&Owner);
    Target->SetParent(&Viewport);
    Camera = TComponent::Create<TCamera>(&Owner);
    Camera->SetParent(&Viewport);
    Camera->Position().SetPoint({0, -3.5f, -6});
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

  // The file imported into a package and placed as the viewer's model stage shows it: every model
  // comes with +Y up (a file whose up axis is Z is turned by its reader) and the scene's Y points
  // down, so the model is turned half round X, whatever its file.
  TQuelmarModel* Place(const std::string& AFile)
  {
    TQuelmarAssetsPackage* package = Vaultrix->AddEmptyPackage("models" + std::to_string(++FPackages));
    auto* model = TComponent::Create<TQuelmarModel>(&Owner);
    model->SetParent(&Viewport);
    model->LoadFromFile(package, Fixture(AFile));
    EXPECT_NE(model->ModelDef(), nullptr) << AFile;
    model->RotationAngle().SetX(180);
    return model;
  }
  std::unique_ptr<TBitmap> Picture(const std::string& AFile)
  {
    TQuelmarModel* model = Place(AFile);
    auto picture = Draw(*model, "");
    model->SetVisible(false);
    return picture;
  }
  // The model drawn as it stands (kept as AName in QV_TEST_PICTURES when given).
  std::unique_ptr<TBitmap> Draw(TQuelmarModel& AModel, const std::string& AName)
  {
    TThread::ProcessQueue(); // GPU buffers are made on the main thread's queue
    auto* gl = dynamic_cast<TCustomContextOpenGL*>(Context.get());
    Context->SetCameraMatrix(Camera->CameraMatrix());
    EXPECT_TRUE(gl->BeginSceneRendering());
    Context->SetContextState(TContextState::csZTestOn);
    Context->SetContextState(TContextState::csAlphaBlendOff);
    Context->Clear(Black);
    std::function<void(TFmxObject&)> draw = [&](TFmxObject& AObject) {
      if (TControl3D* control = AObject.AsControl3D())
        control->RenderInternal();
      for (int i = 0; i < AObject.ChildrenCount(); ++i)
        draw(*AObject.Children(i));
    };
    draw(AModel);
    gl->EndSceneRendering();
    auto picture = std::make_unique<TBitmap>(Size, Size);
    Context->CopyToBitmap(picture.get(), TRect(0, 0, Size, Size));
    if (const char* folder = std::getenv("QV_TEST_PICTURES"); folder && !AName.empty())
      picture->SaveToFile(std::string(folder) + "/" + AName);
    return picture;
  }
  // The mean brightness of the pixels a picture covers.
  static int MeanBrightness(const TBitmap& APicture)
  {
    int64_t sum = 0, covered = 0;
    for (int y = 0; y < Size; ++y)
      for (int x = 0; x < Size; ++x)
        if (APicture.Pixel(x, y) != Black) {
          sum += Brightness(APicture.Pixel(x, y));
          ++covered;
        }
    return covered > 0 ? int(sum / covered) : 0;
  }
  // The pixel a point of the scene (the models stand upright, the scene's -Y up) is drawn at.
  TAlphaColor At(const TBitmap& APicture, const TPoint3D& APoint)
  {
    Context->SetCameraMatrix(Camera->CameraMatrix());
    const TPoint3D p = Context->WorldToScreen(TProjection::Camera, APoint);
    return APicture.Pixel(std::clamp(int(p.X), 0, Size - 1), std::clamp(int(p.Y), 0, Size - 1));
  }
  // The pixels that one picture covers and the other does not.
  static int CoverageDiffers(const TBitmap& A, const TBitmap& B, int& ACovered)
  {
    int differing = 0;
    ACovered = 0;
    for (int y = 0; y < Size; ++y)
      for (int x = 0; x < Size; ++x) {
        const bool a = A.Pixel(x, y) != Black, b = B.Pixel(x, y) != Black;
        ACovered += a ? 1 : 0;
        differing += a != b ? 1 : 0;
      }
    return differing;
  }

  std::unique_ptr<TTexture> Texture;
  std::unique_ptr<TContext3D> Context;
  TTestViewport Viewport{nullptr};
  TComponent Owner{nullptr};
  std::unique_ptr<TQuelmarVaultrix> Vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TDummy* Target = nullptr;
  TCamera* Camera = nullptr;

private:
  int FPackages = 0;
};

} // namespace

// The cube of three materials: the same outline, blue on top and green in front in both files.
TEST_F(DAEDrawTest, ThreeMaterialsStandUprightAsFromOBJ)
{
  const auto dae = Picture("three_materials.dae");
  const auto obj = Picture("three_materials.obj");
  int covered = 0;
  const int differing = CoverageDiffers(*dae, *obj, covered);
  EXPECT_LT(differing, covered / 50);
  EXPECT_GT(covered, Size * Size / 10);
  // The scene's -Y is up: the top face is at y = -1, the front face at z = -1.
  const TPoint3D top{0, -1, 0}, front{0, 0, -1};
  EXPECT_EQ(Hue(At(*dae, top)), "blue");
  EXPECT_EQ(Hue(At(*obj, top)), "blue");
  EXPECT_EQ(Hue(At(*dae, front)), "green");
  EXPECT_EQ(Hue(At(*obj, front)), "green");
  // The top is drawn above the front.
  EXPECT_LT(Context->WorldToScreen(TProjection::Camera, top).Y, Context->WorldToScreen(TProjection::Camera, front).Y);
}

// The textured cube: the same outline, and the picture on its faces the same way round: the
// points of the front face in the same order of brightness in both files (the materials' own
// colours differ, the picture's pattern does not); its top edge darker than its bottom, as other
// viewers show the file.
TEST_F(DAEDrawTest, TheTexturedCubeShowsItsPictureAsFromOBJ)
{
  const auto dae = Picture("textured_cube.dae");
  const auto obj = Picture("textured_cube.obj");
  int covered = 0;
  const int differing = CoverageDiffers(*dae, *obj, covered);
  EXPECT_LT(differing, covered / 50);
  EXPECT_GT(covered, Size * Size / 10);
  std::vector<TPoint3D> points;
  for (float y : {-0.8f, -0.3f, 0.3f, 0.8f})
    for (float x : {-0.8f, 0.0f, 0.8f})
      points.push_back({x, y, -1});
  std::vector<int> daeOrder(points.size()), objOrder(points.size());
  for (size_t i = 0; i < points.size(); ++i)
    daeOrder[i] = objOrder[i] = int(i);
  std::stable_sort(daeOrder.begin(), daeOrder.end(),
                   [&](int a, int b) { return Brightness(At(*dae, points[a])) < Brightness(At(*dae, points[b])); });
  std::stable_sort(objOrder.begin(), objOrder.end(),
                   [&](int a, int b) { return Brightness(At(*obj, points[a])) < Brightness(At(*obj, points[b])); });
  EXPECT_EQ(daeOrder, objOrder);
  EXPECT_LT(Brightness(At(*dae, {0, -0.8f, -1})) + 60, Brightness(At(*dae, {0, 0.8f, -1})));
  for (const TPoint3D& point : points)
    EXPECT_NE(Hue(At(*dae, point)), "black");
}

// Blender's skinned cylinder, 3 units tall on the origin, Z up in its COLLADA file, seen from its
// right (+X) level with its middle: at rest it stands upright, its top's centre (scene (0, -2.8, 0),
// -Y being up) drawn and the place where it would lie empty; played to its last frame (both upper
// bones turned by 60 degrees) its top has come down over its front, to about (0, -1, -1.7). At rest
// and bent it covers the pixels its glTF twin covers, lit about as brightly.
TEST_F(DAEDrawTest, TheSkinnedCylinderStandsAndBendsAsItsGLTFTwin)
{
  Target->Position().SetPoint({0, -1.5f, 0});
  Camera->Position().SetPoint({6, -1.5f, 0});
  // Lit from the eye's side.
  TLightDescription light;
  light.Direction = TPoint3D(-1, 0.4f, 0).Normalize();
  Context->Lights() = {light};
  struct TShown {
    std::unique_ptr<TBitmap> Rest, Bent;
  };
  const auto show = [&](const std::string& AFile) {
    TQuelmarModel* model = Place(AFile);
    TShown shown;
    shown.Rest = Draw(*model, AFile + "-rest.png");
    TQuelmarAnimationManager& manager = *model->AnimationManager();
    TQuelmarAnimation* animation = manager.Current() ? manager.PlayAnimation(manager.Current()->Id()) : nullptr;
    EXPECT_NE(animation, nullptr) << AFile;
    if (animation) {
      for (TPropertyKeyAnimation* track : animation->Skeleton()->Interpolators())
        track->ResetCaching();
      // Short of the end by a hair: a step of the whole duration would loop back to the start.
      animation->Skeleton()->ProcessAnimationRemote(0, 0.999f * float(animation->Duration()));
    }
    // The humanoid skins the meshes as it is drawn, after them: the pose shows from the next frame.
    Draw(*model, "");
    shown.Bent = Draw(*model, AFile + "-bent.png");
    model->SetVisible(false);
    return shown;
  };
  const TShown dae = show("skinned_cylinder.dae");
  const TShown gltf = show("skinned_cylinder.gltf");
  const TPoint3D foot{0, -0.2f, 0}, middle{0, -1.5f, 0}, straightTop{0, -2.8f, 0}, lying{0, -0.1f, -2}, bentTop{0, -1, -1.6f};
  for (const TBitmap* rest : {dae.Rest.get(), gltf.Rest.get()}) {
    for (const TPoint3D& point : {foot, middle, straightTop})
      EXPECT_NE(At(*rest, point), Black);
    EXPECT_EQ(At(*rest, lying), Black);
    EXPECT_EQ(At(*rest, bentTop), Black);
  }
  for (const TBitmap* bent : {dae.Bent.get(), gltf.Bent.get()}) {
    EXPECT_NE(At(*bent, foot), Black);
    EXPECT_NE(At(*bent, bentTop), Black);
    EXPECT_EQ(At(*bent, straightTop), Black);
  }
  int covered = 0;
  const int restDiffers = CoverageDiffers(*dae.Rest, *gltf.Rest, covered);
  EXPECT_LT(restDiffers, covered / 20);
  EXPECT_GT(covered, Size * Size / 50);
  const int bentDiffers = CoverageDiffers(*dae.Bent, *gltf.Bent, covered);
  EXPECT_LT(bentDiffers, covered / 20);
  for (const auto& [ours, twin] : {std::pair{dae.Rest.get(), gltf.Rest.get()}, std::pair{dae.Bent.get(), gltf.Bent.get()}}) {
    EXPECT_GT(MeanBrightness(*ours), 120);
    EXPECT_NEAR(MeanBrightness(*ours), MeanBrightness(*twin), 90);
  }
}
