#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/Controls3D.h"
#include "platform/Scene3DTestSupport.h"

namespace {

using scenetest::MatrixNear;
using scenetest::PointNear;
using scenetest::TRecordingContext;
using scenetest::TTestViewport;

struct TPlacement {
  const char* Name;
  TPoint3D Scale, Angles, Center, Position;
  // Where the control's local points land in its parent's space.
  std::vector<std::pair<TPoint3D, TPoint3D>> Maps;
};

} // namespace

TEST(Position3D, ChangesAreReportedOnlyWhenTheValueChanges)
{
  TPosition3D p({1, 2, 3});
  int changes = 0;
  p.OnChange = [&](TPosition3D&) { ++changes; };
  p.SetX(1);
  p.SetPoint({1, 2, 3});
  EXPECT_EQ(changes, 0);
  p.SetY(5);
  p.SetPointNoChange({7, 7, 7});
  EXPECT_EQ(changes, 1);
  TPosition3D other({0, 0, 1});
  p.Assign(&other);
  EXPECT_EQ(p.Point(), TPoint3D(0, 0, 1));
  EXPECT_EQ(changes, 2);
}

// Scale, then rotation about the rotation centre, then translation; rotations X, then Y, then Z.
TEST(Control3D, LocalMatrixComposesScaleRotationAboutTheCentreAndTranslation)
{
  const std::vector<TPlacement> table = {
      {"identity", {1, 1, 1}, {}, {}, {}, {{{1, 2, 3}, {1, 2, 3}}}},
      {"translation", {1, 1, 1}, {}, {}, {4, -5, 6}, {{{1, 0, 0}, {5, -5, 6}}}},
      {"scale", {2, 3, 4}, {}, {}, {}, {{{1, 1, 1}, {2, 3, 4}}}},
      // Counter-clockwise looking down each axis towards the origin.
      {"x 90", {1, 1, 1}, {90, 0, 0}, {}, {}, {{{0, 1, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, -1, 0}}}},
      {"y 90", {1, 1, 1}, {0, 90, 0}, {}, {}, {{{0, 0, 1}, {1, 0, 0}}, {{1, 0, 0}, {0, 0, -1}}}},
      {"z 90", {1, 1, 1}, {0, 0, 90}, {}, {}, {{{1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {-1, 0, 0}}}},
      // X first: Y goes to Z, which the turn about Y takes on to X.
      {"x then y", {1, 1, 1}, {90, 90, 0}, {}, {}, {{{0, 1, 0}, {1, 0, 0}}}},
      // (1,0,0) scaled to (2,0,0), less the centre (1,0,0), turned to (0,1,0), plus the centre
      // and the position.
      {"all", {2, 1, 1}, {0, 0, 90}, {1, 0, 0}, {0, 0, 5}, {{{1, 0, 0}, {1, 1, 5}}, {{0, 0, 0}, {1, -1, 5}}}},
  };
  for (const TPlacement& row : table) {
    SCOPED_TRACE(row.Name);
    auto c = TComponent::CreateUnowned<TDummy>();
    c->Scale().SetPoint(row.Scale);
    c->RotationAngle().SetPoint(row.Angles);
    c->RotationCenter().SetPoint(row.Center);
    c->Position().SetPoint(row.Position);
    for (const auto& [local, expected] : row.Maps)
      EXPECT_TRUE(PointNear(c->LocalToAbsolute3D(local), expected));
    EXPECT_TRUE(MatrixNear(c->AbsoluteMatrix(), c->LocalMatrix()));
  }
}

TEST(Control3D, TheRotationFollowsTheAnglesWhateverTheOrderOfChanges)
{
  auto a = TComponent::CreateUnowned<TDummy>();
  auto b = TComponent::CreateUnowned<TDummy>();
  a->RotationAngle().SetPoint({30, 45, 60});
  b->RotationAngle().SetZ(60);
  b->RotationAngle().SetX(30);
  b->RotationAngle().SetY(10);
  b->RotationAngle().SetY(45);
  EXPECT_TRUE(MatrixNear(a->LocalMatrix(), b->LocalMatrix()));
  b->ResetRotationAngle();
  EXPECT_EQ(b->RotationAngle().Point(), TPoint3D());
  EXPECT_TRUE(MatrixNear(b->LocalMatrix(), TMatrix3D::Identity()));
}

TEST(Control3D, ChildrenFollowEveryChangeAbove)
{
  TComponent owner(nullptr);
  auto* parent = TComponent::Create<TDummy>(&owner);
  auto* child = TComponent::Create<TDummy>(&owner);
  auto* grandchild = TComponent::Create<TDummy>(&owner);
  child->SetParent(parent);
  grandchild->SetParent(child);
  parent->RotationAngle().SetZ(90);
  parent->Position().SetPoint({10, 0, 0});
  child->Position().SetPoint({1, 0, 0});
  // The child's (1,0,0) turns to (0,1,0) under the parent, then moves by (10,0,0).
  EXPECT_TRUE(PointNear(child->AbsolutePosition(), {10, 1, 0}));
  EXPECT_TRUE(MatrixNear(child->AbsoluteMatrix(), child->LocalMatrix() * parent->AbsoluteMatrix()));
  EXPECT_TRUE(PointNear(grandchild->AbsolutePosition(), {10, 1, 0}));

  // A change at the top after the matrices below were read reaches all of them.
  parent->Position().SetY(-3);
  EXPECT_TRUE(PointNear(grandchild->AbsolutePosition(), {10, -2, 0}));
  // (1,0,0) of the grandchild is (2,0,0) in the parent: scaled to (4,0,0), turned, moved.
  parent->Scale().SetPoint({2, 2, 2});
  EXPECT_TRUE(PointNear(grandchild->LocalToAbsolute3D({1, 0, 0}), {10, 4 - 3, 0}));
  EXPECT_TRUE(PointNear(grandchild->AbsoluteToLocal3D({10, 4 - 3, 0}), {1, 0, 0}));

  // Moving the child out of the tree leaves it (and what hangs below it) in its own space.
  child->SetParent(nullptr);
  EXPECT_TRUE(PointNear(grandchild->AbsolutePosition(), {1, 0, 0}));
  child->SetParent(parent);
  EXPECT_TRUE(PointNear(grandchild->AbsolutePosition(), {10, 2 - 3, 0}));

  // Setting the absolute position of a child of a turned parent.
  grandchild->SetAbsolutePosition({0, 0, 0});
  EXPECT_TRUE(PointNear(grandchild->AbsolutePosition(), {0, 0, 0}));
}

TEST(Control3D, OpacityMultipliesDownTheTree)
{
  TComponent owner(nullptr);
  auto* parent = TComponent::Create<TDummy>(&owner);
  auto* child = TComponent::Create<TDummy>(&owner);
  child->SetParent(parent);
  child->SetOpacity(0.5f);
  EXPECT_FLOAT_EQ(child->AbsoluteOpacity(), 0.5f);
  parent->SetOpacity(0.5f);
  EXPECT_FLOAT_EQ(child->AbsoluteOpacity(), 0.25f);
  child->SetOpacity(7); // clamped
  EXPECT_FLOAT_EQ(child->AbsoluteOpacity(), 0.5f);
  child->SetParent(nullptr);
  EXPECT_FLOAT_EQ(child->AbsoluteOpacity(), 1.0f);
}

TEST(Camera, ViewMatrixLooksAlongTheCameraOrAtItsTarget)
{
  TComponent owner(nullptr);
  auto* camera = TComponent::Create<TCamera>(&owner);
  camera->Position().SetPoint({0, 0, -10});
  // Along +Z with -Y up: view x is world x, view y world -y, and the view looks down its -Z.
  EXPECT_TRUE(MatrixNear(camera->CameraMatrix(), TMatrix3D::Create(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, -10, 1)));
  EXPECT_TRUE(PointNear(TPoint3D(0, 0, 0) * camera->CameraMatrix(), {0, 0, -10}));

  auto* target = TComponent::Create<TDummy>(&owner);
  target->Position().SetPoint({10, 0, -10});
  camera->SetTarget(target);
  const TMatrix3D atTarget = TMatrix3D::Create(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, -10, 0, 0, 1);
  EXPECT_TRUE(MatrixNear(camera->CameraMatrix(), atTarget));
  EXPECT_TRUE(PointNear(target->AbsolutePosition() * camera->CameraMatrix(), {0, 0, -10}));

  // Straight above: the camera's own direction serves as up.
  target->Position().SetPoint({0, -15, -10});
  const TMatrix3D above = camera->CameraMatrix();
  EXPECT_TRUE(PointNear(target->AbsolutePosition() * above, {0, 0, -15}));
  for (int i = 0; i < 16; ++i)
    EXPECT_TRUE(std::isfinite(above[i]));

  // A freed target is dropped.
  target->Free();
  EXPECT_EQ(camera->Target(), nullptr);
  EXPECT_TRUE(MatrixNear(camera->CameraMatrix(), TMatrix3D::Create(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, -10, 1)));
}

TEST(Control3D, ControlsFindTheirViewportAndLightsRegisterThere)
{
  auto viewport = std::make_unique<TTestViewport>(nullptr);
  TRecordingContext context;
  viewport->Context = &context;
  TComponent owner(nullptr);
  auto* group = TComponent::Create<TDummy>(&owner);
  auto* light = TComponent::Create<TLight>(&owner);
  auto* other = TComponent::Create<TLight>(&owner);
  light->SetParent(group);
  EXPECT_EQ(light->Viewport(), nullptr);
  group->SetParent(viewport.get());
  EXPECT_EQ(light->Viewport(), viewport.get());
  EXPECT_EQ(light->Context(), &context);
  EXPECT_EQ(viewport->Lights, (std::vector<TLight*>{light}));
  other->SetParent(group);
  EXPECT_EQ(viewport->Lights, (std::vector<TLight*>{light, other}));

  const int frames = viewport->Frames;
  light->Position().SetX(3);
  EXPECT_GT(viewport->Frames, frames);

  group->SetParent(nullptr); // both lights leave with the group
  EXPECT_TRUE(viewport->Lights.empty());
  EXPECT_EQ(light->Context(), nullptr);
  group->SetParent(viewport.get());
  other->Free();
  EXPECT_EQ(viewport->Lights, (std::vector<TLight*>{light}));

  // A temporary context wins over the viewport's.
  TRecordingContext temporary;
  light->SetTempContext(&temporary);
  EXPECT_EQ(light->Context(), &temporary);

  // The viewport goes first: the light leaves it while it is whole.
  viewport.reset();
  EXPECT_EQ(light->Viewport(), nullptr);
  EXPECT_EQ(group->Parent(), nullptr);
}

TEST(Light, DescriptionCarriesTheAbsolutePlacement)
{
  TComponent owner(nullptr);
  auto* parent = TComponent::Create<TDummy>(&owner);
  auto* light = TComponent::Create<TLight>(&owner);
  light->SetParent(parent);
  parent->Position().SetPoint({1, 2, 3});
  light->RotationAngle().SetY(90); // +Z turns to +X
  light->SetLightType(TLightType::Spot);
  light->SetSpotCutOff(30);
  light->SetColor(TAlphaColors::Red);
  const TLightDescription d = light->LightDescription();
  EXPECT_TRUE(PointNear(d.Position, {1, 2, 3}));
  EXPECT_TRUE(PointNear(d.Direction, {1, 0, 0}));
  EXPECT_EQ(d.LightType, TLightType::Spot);
  EXPECT_EQ(d.SpotCutOff, 30);
  EXPECT_EQ(d.Color, TAlphaColors::Red);
  EXPECT_TRUE(d.Enabled);
}

namespace {

// Logs its own drawing step and what the draw set before it.
class TDrawLogger : public TDummy {
public:
  TDrawLogger(TComponent* AOwner, std::string AName, std::vector<std::string>* ALog)
      : TDummy(AOwner), FLabel(std::move(AName)), FLog(ALog)
  {
  }
  void Render() override
  {
    // Whole numbers: std::to_string of a float follows the locale's decimal point.
    FLog->push_back("render " + FLabel + " at " + std::to_string(std::lround(Context()->CurrentMatrix().m41)));
  }
  std::string FLabel;
  std::vector<std::string>* FLog;
};

} // namespace

TEST(Control3D, RenderInternalDrawsTheControlThenItsVisibleChildrenThenTheEvent)
{
  auto viewport = std::make_unique<TTestViewport>(nullptr);
  TRecordingContext context;
  viewport->Context = &context;
  std::vector<std::string> log;
  TComponent owner(nullptr);
  auto* root = TComponent::Create<TDrawLogger>(&owner, "root", &log);
  auto* a = TComponent::Create<TDrawLogger>(&owner, "a", &log);
  auto* hidden = TComponent::Create<TDrawLogger>(&owner, "hidden", &log);
  root->SetParent(viewport.get());
  a->SetParent(root);
  hidden->SetParent(root);
  hidden->SetVisible(false);
  root->Position().SetX(1);
  a->Position().SetX(2);
  a->SetTwoSide(true);
  a->SetZWrite(false);
  root->OnRender = [&](TObject*, TContext3D* AContext) { log.push_back(AContext == &context ? "event" : "?"); };
  root->RenderInternal();
  EXPECT_EQ(log, (std::vector<std::string>{"render root at 1", "render a at 3", "event"}));
  using S = TContextState;
  EXPECT_EQ(context.States, (std::vector<S>{S::cs3DScene, S::csZWriteOn, S::csFrontFace, S::cs3DScene,
                                           S::csZWriteOff, S::csAllFace}));
  viewport.reset();
}

TEST(Control3D, PickingTakesTheNearestHitWhateverTheOrderOfTheChildren)
{
  for (bool nearFirst : {true, false}) {
    SCOPED_TRACE(nearFirst);
    auto viewport = std::make_unique<TTestViewport>(nullptr);
    TRecordingContext context;
    viewport->Context = &context;
    TComponent owner(nullptr);
    auto* root = TComponent::Create<TDummy>(&owner);
    root->SetParent(viewport.get());
    root->SetHitTest(false);
    auto* nearBox = TComponent::Create<TDummy>(&owner);
    auto* farBox = TComponent::Create<TDummy>(&owner);
    for (TDummy* box : nearFirst ? std::vector<TDummy*>{nearBox, farBox} : std::vector<TDummy*>{farBox, nearBox}) {
      box->SetParent(root);
      box->SetProjection(TProjection::Screen);
      box->SetWidth(2);
      box->SetHeight(2);
      box->SetDepth(2);
    }
    nearBox->Position().SetPoint({5, 5, 0});
    farBox->Position().SetPoint({5, 5, 10});
    TPickingState::GlobalProjection = TProjection::Screen;
    TPickingState::GlobalDistance = std::numeric_limits<float>::max();
    TVector3D rayPos, rayDir;
    TPoint3D hit;
    EXPECT_EQ(root->ObjectAtPoint({5.5f, 4.5f}, rayPos, rayDir, hit), nearBox);
    // The screen ray starts at z = -1 and meets the near box's front face there.
    EXPECT_TRUE(PointNear(hit, {5.5f, 4.5f, -1}));
    EXPECT_FLOAT_EQ(TPickingState::GlobalDistance, 0);

    TPickingState::GlobalDistance = std::numeric_limits<float>::max();
    EXPECT_EQ(root->ObjectAtPoint({20, 20}), nullptr);
    nearBox->SetVisible(false);
    EXPECT_EQ(root->ObjectAtPoint({5, 5}), farBox);
    TPickingState::GlobalProjection = TProjection::Camera;
    viewport.reset();
  }
}

TEST(Context3D, DrawingAidsAndWorldToScreen)
{
  TRecordingContext context;
  context.SetSize(200, 100);
  context.DrawCube({0, 0, 0}, {1, 2, 3}, 1, TAlphaColors::Yellow);
  context.DrawLine({0, 0, 0}, {1, 1, 1}, 1, TAlphaColors::Red);
  // Lines (kind 1): eight corners joined by twelve edges, then one line.
  EXPECT_EQ(context.Draws, (std::vector<std::string>{"1:8:24", "1:2:2"}));

  // A point straight ahead of a camera lands in the middle of the screen; Pick goes back there.
  TComponent owner(nullptr);
  auto* camera = TComponent::Create<TCamera>(&owner);
  camera->Position().SetPoint({0, 0, -10});
  context.SetCameraMatrix(camera->CameraMatrix());
  const TPoint3D middle = context.WorldToScreen(TProjection::Camera, {0, 0, 0});
  EXPECT_NEAR(middle.X, 100, 1e-3);
  EXPECT_NEAR(middle.Y, 50, 1e-3);
  EXPECT_GT(middle.Z, 0);
  EXPECT_LT(middle.Z, 1);
  // Y points down on the screen as in the scene.
  EXPECT_GT(context.WorldToScreen(TProjection::Camera, {0, 1, 0}).Y, 50);
  TVector3D rayPos, rayDir;
  const TPoint3D corner = context.WorldToScreen(TProjection::Camera, {2, 1, 0});
  context.Pick(corner.X, corner.Y, TProjection::Camera, rayPos, rayDir);
  // The ray from there passes through the point again.
  const TPoint3D toPoint = TPoint3D(2, 1, 0) - rayPos.Truncate();
  EXPECT_NEAR(toPoint.Normalize().DotProduct(rayDir.Truncate()), 1.0f, 1e-4);
  EXPECT_EQ(context.WorldToScreen(TProjection::Screen, {3, 4, 5}), TPoint3D(3, 4, 5));
}
