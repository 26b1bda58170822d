// Scene controls drawn on the shared GL context through a camera: the picture read back shows the
// drawing aids where the absolute matrices, the view matrix and the projection put them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "GLTestSupport.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/scene/Quelmar.Group.h"
#include "platform/Scene3DTestSupport.h"

namespace {

using gltest::GLTest;
using scenetest::TTestViewport;

constexpr TAlphaColor Black = 0xFF000000;
constexpr TAlphaColor Yellow = 0xFFFFFF00;
constexpr TAlphaColor Red = 0xFFFF0000;
constexpr int Size = 96;

// A group that draws the edges of its block in yellow and a red line along its +X half-axis.
class TWireBox : public TQuelmarGroup {
public:
  using TQuelmarGroup::TQuelmarGroup;
  void Render() override
  {
    TQuelmarGroup::Render();
    Context()->DrawCube({0, 0, 0}, {Width(), Height(), Depth()}, AbsoluteOpacity(), Yellow);
    Context()->DrawLine({0, 0, 0}, {Width() / 2, 0, 0}, AbsoluteOpacity(), Red);
  }
};

// Whether AColor shows within one pixel of (AX, AY): a line's pixels may fall either side of it.
bool Near(const TBitmap& APicture, float AX, float AY, TAlphaColor AColor)
{
  const int cx = static_cast<int>(std::floor(AX)), cy = static_cast<int>(std::floor(AY));
  for (int y = cy - 1; y <= cy + 1; ++y)
    for (int x = cx - 1; x <= cx + 1; ++x)
      if (x >= 0 && y >= 0 && x < APicture.Width() && y < APicture.Height() && APicture.Pixel(x, y) == AColor)
        return true;
  return false;
}

} // namespace

TEST_F(GLTest, AWireBoxShowsWhereItsMatricesAndTheCameraPutIt)
{
  std::unique_ptr<TTexture> texture = gltest::MakeTargetTexture(Size, Size);
  std::unique_ptr<TContext3D> context = TContextManager::CreateFromTexture(texture.get(), TMultisample::None, true);
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(context.get());
  ASSERT_NE(gl, nullptr);

  TTestViewport viewport(nullptr);
  viewport.Context = context.get();
  TComponent owner(nullptr);
  auto* camera = TComponent::Create<TCamera>(&owner);
  camera->SetParent(&viewport);
  camera->Position().SetPoint({0, 0, -10});
  auto* target = TComponent::Create<TDummy>(&owner);
  target->SetParent(&viewport);
  camera->SetTarget(target);

  // A 2 x 2 x 2 block under a parent moved right by 1, itself turned 30 degrees about Z.
  auto* parent = TComponent::Create<TQuelmarGroup>(&owner);
  parent->SetParent(&viewport);
  parent->Position().SetPoint({1, 0, 0});
  auto* box = TComponent::Create<TWireBox>(&owner);
  box->SetParent(parent);
  box->SetWidth(2);
  box->SetHeight(2);
  box->SetDepth(2);
  box->RotationAngle().SetZ(30);

  context->SetCameraMatrix(camera->CameraMatrix());
  ASSERT_TRUE(gl->BeginSceneRendering());
  context->SetContextState(TContextState::csZTestOff);
  context->Clear(Black);
  box->RenderInternal();
  gl->EndSceneRendering();
  TBitmap picture(Size, Size);
  context->CopyToBitmap(&picture, TRect(0, 0, Size, Size));

  // Every edge of the front face (z = -1) shows at its middle and near its ends, and the red
  // half-axis from the centre to the middle of the right face.
  const TMatrix3D& m = box->AbsoluteMatrix();
  auto screen = [&](const TPoint3D& ALocal) { return context->WorldToScreen(TProjection::Camera, ALocal * m); };
  const TPoint3D corners[4] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};
  for (int i = 0; i < 4; ++i) {
    const TPoint3D a = corners[i], b = corners[(i + 1) % 4];
    for (float t : {0.25f, 0.5f, 0.75f}) {
      const TPoint3D p = screen(a + (b - a) * t);
      EXPECT_TRUE(Near(picture, p.X, p.Y, Yellow)) << "edge " << i << " at " << t << ": (" << p.X << ", " << p.Y << ")";
    }
  }
  const TPoint3D axis = screen({0.5f, 0, 0});
  EXPECT_TRUE(Near(picture, axis.X, axis.Y, Red)) << "(" << axis.X << ", " << axis.Y << ")";
  // Between the edges the background shows: the face is not filled.
  const TPoint3D inside = screen({-0.5f, 0.5f, -1});
  EXPECT_EQ(picture.Pixel(static_cast<int>(inside.X), static_cast<int>(inside.Y)), Black);
  EXPECT_EQ(picture.Pixel(0, 0), Black);
  EXPECT_EQ(picture.Pixel(Size - 1, Size - 1), Black);
  // The box stands right of the middle of the picture (the camera looks at the origin), and the
  // turn takes +X towards +Y, which points down the picture: its upper right corner lies lower
  // than its upper left one.
  EXPECT_GT(screen({0, 0, 0}).X, Size / 2.0f + 1);
  EXPECT_GT(screen(corners[1]).Y, screen(corners[0]).Y + 1);
  viewport.DeleteChildren();
}
