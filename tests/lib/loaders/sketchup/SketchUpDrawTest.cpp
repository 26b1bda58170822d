// A SketchUp model imported through our library and drawn on the shared GL context, read back by
// pixels: a face with a hole shows the background through the hole, a textured face shows its
// picture the right way round, and a component placed twice shows twice.
// QV_TEST_PICTURES=<folder> keeps the picture as sketchup-model.png there, to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "GLTestSupport.h"
#include "SketchUpTestSupport.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/materials/Quelmar.Material.h"
#include "lib/scene/Quelmar.Model.h"
#include "platform/Scene3DTestSupport.h"

using skptest::Reversed;
using skptest::Square;
using skptest::Translation;

namespace {

constexpr TAlphaColor Black = 0xFF000000;
constexpr int Size = 160;

int Channel(TAlphaColor AColor, int AShift) { return int((AColor >> AShift) & 0xFF); }

// Which of red, green, blue and yellow clearly shows at the pixel; "black" for the background.
std::string Hue(TAlphaColor AColor)
{
  const int r = Channel(AColor, 16), g = Channel(AColor, 8), b = Channel(AColor, 0);
  if (r < 16 && g < 16 && b < 16)
    return "black";
  if (r > 4 * b && g > 4 * b && r > g / 2 && g > r / 2)
    return "yellow";
  if (r > 4 * g && r > 4 * b)
    return "red";
  if (g > 4 * r && g > 4 * b)
    return "green";
  if (b > 4 * r && b > 4 * g)
    return "blue";
  return "mixed";
}

class SketchUpDraw : public gltest::GLTest {
protected:
  void SetUp() override
  {
    GLTest::SetUp();
    RegisterVaultrixClasses();
    FreeLoaderRegistry();
    RegisterSKPLoader();
    SetQuelmarMeshMaterialFactory(&TQuelmarMaterial::CreateMaterial);
    Texture = gltest::MakeTargetTexture(Size, Size);
    Context = TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, true);
    Viewport.Context = Context.get();
    TLightDescription light;
    light.Direction = TPoint3D(0, 0, -1);
    Context->Lights() = {light};
  }
  void TearDown() override
  {
    Viewport.DeleteChildren();
    Owner.DestroyComponents();
    SetQuelmarMeshMaterialFactory(nullptr);
    FreeLoaderRegistry();
    GLTest::TearDown();
  }

  std::unique_ptr<TBitmap> Draw(TFmxObject& AModel, const TCamera& ACamera)
  {
    auto* gl = dynamic_cast<TCustomContextOpenGL*>(Context.get());
    Context->SetCameraMatrix(ACamera.CameraMatrix());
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
    return picture;
  }
  std::string At(const TBitmap& APicture, double AX, double AY)
  {
    const TPoint3D p = Context->WorldToScreen(TProjection::Camera, TPoint3D(float(AX), float(AY), 0));
    return Hue(APicture.Pixel(int(p.X), int(p.Y)));
  }

  qvtest::TempDir Dir;
  std::unique_ptr<TTexture> Texture;
  std::unique_ptr<TContext3D> Context;
  scenetest::TTestViewport Viewport{nullptr};
  TComponent Owner{nullptr};
};

TEST_F(SketchUpDraw, HolesStayOpenTexturesShowUprightComponentsShowTwice)
{
  skptest::TWriter writer;
  // Left: a red square with a square hole in its middle.
  const auto red = int32_t(writer.AddMaterial("Red", {255, 0, 0, 255}));
  writer.AddFace(skptest::TWriter::ModelEntities, {Square(-3, -1), Reversed(Square(-2.5, -1.5))}, red);
  // Right: a picture of four quarters laid on a unit square, its top row red and green, its
  // bottom row blue and yellow (rows from the top, texture coordinates t pointing up).
  const std::vector<uint8_t> quarters = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255};
  const auto picture = int32_t(writer.AddMaterial("Quarters", {255, 255, 255, 255}, 1,
                                                   int32_t(writer.AddTexture("quarters.png", 2, 2, quarters))));
  writer.AddFace(skptest::TWriter::ModelEntities, {Square(1, 3)}, picture);
  // Below: one green component placed twice.
  const auto green = int32_t(writer.AddMaterial("Green", {0, 255, 0, 255}));
  const uint32_t tile = writer.AddDefinition("Tile");
  writer.AddFace(writer.DefinitionEntities(tile), {Square(0, 1)}, green);
  writer.AddInstance(skptest::TWriter::ModelEntities, tile, Translation(-2.5, -5, 0));
  writer.AddInstance(skptest::TWriter::ModelEntities, tile, Translation(1.5, -5, 0));
  const std::string path = Dir.file("board.skp");
  ASSERT_TRUE(writer.Save(path));

  // The picture's texture coordinates run over 1..3: a unit texture repeats; over one unit square
  // of the face (1..2 x 1..2) it shows once.
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->SetParent(&Viewport);
  model->LoadFromDefinition(TQuelmarLoader::LoadUndefinedModelDefFromFile(nullptr, path).Release());
  // Looking at the faces' fronts (their normals point to +Z) from +Z, upright: +Y up on screen.
  auto* camera = TComponent::Create<TCamera>(&Owner);
  camera->SetParent(&Viewport);
  camera->Position().SetPoint({0, -1, 12});
  camera->RotationAngle().SetPoint({180, 0, 0});
  const auto shot = Draw(*model, *camera);
  if (const char* folder = std::getenv("QV_TEST_PICTURES"))
    shot->SaveToFile(std::string(folder) + "/sketchup-model.png");

  // Upright: a point higher in Y shows higher in the picture, and +X to the right.
  const TPoint3D up = Context->WorldToScreen(TProjection::Camera, {0, 1, 0});
  const TPoint3D right = Context->WorldToScreen(TProjection::Camera, {1, 0, 0});
  const TPoint3D origin = Context->WorldToScreen(TProjection::Camera, {0, 0, 0});
  ASSERT_LT(up.Y, origin.Y);
  ASSERT_GT(right.X, origin.X);

  EXPECT_EQ(At(*shot, -2, -2), "black");  // the hole
  EXPECT_EQ(At(*shot, -2.2, -1.7), "black");
  EXPECT_EQ(At(*shot, -2.75, -2), "red"); // the ring around it
  EXPECT_EQ(At(*shot, -1.25, -1.9), "red");
  EXPECT_EQ(At(*shot, -2, -1.25), "red");
  EXPECT_EQ(At(*shot, -2, -2.75), "red");
  EXPECT_EQ(At(*shot, 0, 0), "black");
  // The picture the right way round: its top row at the top of the face's unit square.
  EXPECT_EQ(At(*shot, 1.25, 1.75), "red");
  EXPECT_EQ(At(*shot, 1.75, 1.75), "green");
  EXPECT_EQ(At(*shot, 1.25, 1.25), "blue");
  EXPECT_EQ(At(*shot, 1.75, 1.25), "yellow");
  // Both tiles, where their instances put them.
  EXPECT_EQ(At(*shot, -2, -4.5), "green");
  EXPECT_EQ(At(*shot, 2, -4.5), "green");
  EXPECT_EQ(At(*shot, 0, -4.5), "black");
}

} // namespace
