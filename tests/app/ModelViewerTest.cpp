// The model viewer: its mouse navigation over the stage's pivot and camera.
#include <gtest/gtest.h>

#include <cmath>

#include "app/Quelmar.UI.ModelViewer.h"
#include "platform/Controls3D.h"

namespace {

class ModelViewerNavigation : public ::testing::Test {
protected:
  ModelViewerNavigation()
  {
    Camera->SetParent(Pivot);
    Camera->Position().SetPoint({0, 0, -10});
    Camera->SetTarget(Pivot);
  }

  TComponent Owner{nullptr};
  TDummy* Pivot = TComponent::Create<TDummy>(&Owner);
  TCamera* Camera = TComponent::Create<TCamera>(Pivot);
  TModelViewerNavigation Navigation{*Pivot, *Camera};
};

} // namespace

TEST_F(ModelViewerNavigation, ALeftDragTurnsThePivotOneDegreePerPixel)
{
  Navigation.MouseDown({100, 50});
  EXPECT_TRUE(Navigation.Moving());
  EXPECT_TRUE(Navigation.MouseMove(true, {130, 80}));
  EXPECT_FLOAT_EQ(Pivot->RotationAngle().Y(), 30);
  EXPECT_TRUE(Navigation.MouseMove(true, {110, 0}));
  EXPECT_FLOAT_EQ(Pivot->RotationAngle().Y(), 10);
  // Vertical movement alone turns nothing.
  EXPECT_FALSE(Navigation.MouseMove(true, {110, 200}));
  EXPECT_FLOAT_EQ(Pivot->RotationAngle().Y(), 10);
  EXPECT_FLOAT_EQ(Pivot->RotationAngle().X(), 0);

  // The camera goes round with the pivot and keeps looking at it: after a quarter turn it looks
  // along the scene's X axis instead of Z.
  Navigation.MouseMove(true, {190, 200});
  EXPECT_FLOAT_EQ(Pivot->RotationAngle().Y(), 90);
  const TPoint3D eye = Camera->AbsolutePosition();
  EXPECT_NEAR(std::abs(eye.X), 10, 1e-4);
  EXPECT_NEAR(eye.Z, 0, 1e-4);

  Navigation.MouseUp();
  EXPECT_FALSE(Navigation.Moving());
  EXPECT_FALSE(Navigation.MouseMove(true, {400, 200}));
  EXPECT_FLOAT_EQ(Pivot->RotationAngle().Y(), 90);
}

TEST_F(ModelViewerNavigation, OtherButtonsTurnNothingButFollowTheMouse)
{
  Navigation.MouseDown({0, 0});
  EXPECT_FALSE(Navigation.MouseMove(false, {50, 20}));
  EXPECT_FLOAT_EQ(Pivot->RotationAngle().Y(), 0);
  EXPECT_EQ(Navigation.Latest(), TPointF(50, 20));
  // A left drag that follows counts from where the mouse was last seen.
  Navigation.MouseMove(true, {55, 20});
  EXPECT_FLOAT_EQ(Pivot->RotationAngle().Y(), 5);
}

TEST_F(ModelViewerNavigation, EachWheelNotchMovesTheCameraHalfAUnit)
{
  struct TRow {
    int Delta;
    float Z;
  };
  // Whatever the size of the delta, one event is one step; a sideways scroll (0) is none.
  for (const TRow& row : {TRow{120, -9.5f}, TRow{1, -9.0f}, TRow{-480, -9.5f}, TRow{-1, -10.0f}, TRow{0, -10.0f}}) {
    SCOPED_TRACE(row.Delta);
    EXPECT_EQ(Navigation.MouseWheel(row.Delta), row.Delta != 0);
    EXPECT_FLOAT_EQ(Camera->Position().Z(), row.Z);
  }
  // Towards the pivot the camera stops half a unit before it, never passing through.
  for (int i = 0; i < 40; ++i)
    Navigation.MouseWheel(120);
  EXPECT_FLOAT_EQ(Camera->Position().Z(), -TModelViewerNavigation::NearestDistance);
  EXPECT_FALSE(Navigation.MouseWheel(120));
  EXPECT_TRUE(Navigation.MouseWheel(-120));
  EXPECT_FLOAT_EQ(Camera->Position().Z(), -1);
}
