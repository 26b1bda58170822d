// The 3D tools panel: what it shows of the active control, how each box and switch edits it, the
// "Adjust" switch that keeps a control on the floor, the list of controls and the mesh functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QPushButton>

#include "AppTestSupport.h"
#include "app/Quelmar.UI.Control3DTools.h"
#include "lib/scene/Quelmar.Model.h"
#include "platform/Controls3D.h"

namespace {

// Two triangles spanning X -1..1, Y ATop..ABottom (Y points down), Z 0..1, each vertex with the
// normal (0, 0, 1) that no face of theirs has.
void FillGeometry(TMeshData& AData, float ATop, float ABottom)
{
  TVertexBuffer vertices(TMeshData::DefaultVertexFormat, 4);
  const TPoint3D corners[4] = {{-1, ATop, 0}, {1, ATop, 0}, {1, ABottom, 1}, {-1, ABottom, 1}};
  for (int i = 0; i < 4; ++i) {
    vertices.SetVertex(i, corners[i]);
    vertices.SetNormal(i, {0, 0, 1});
  }
  TIndexBuffer indices(6);
  const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i)
    indices.SetIndex(i, quad[i]);
  AData.AssignBuffers(&vertices, &indices);
  AData.BoundingBoxNeedsUpdate();
}

class Control3DTools : public ::testing::Test {
protected:
  Control3DTools()
  {
    Tools.OnUpdateControl3D = [this](TQuelmarControl3DToolsFrame* ASender, TControl3D* AControl) {
      EXPECT_EQ(ASender, &Tools);
      Updates.push_back("control " + AControl->Name());
    };
    Tools.OnUpdate = [this](TQuelmarControl3DToolsFrame*) { Updates.push_back("frame"); };
  }

  TQuelmarModel* NewModel(const std::string& AName, float ATop = -1, float ABottom = 1)
  {
    auto* model = TComponent::Create<TQuelmarModel>(&Owner);
    model->SetName(AName);
    FillGeometry(model->MeshData(), ATop, ABottom);
    return model;
  }

  apptest::TScriptedUI UI;
  TComponent Owner{nullptr};
  TQuelmarControl3DToolsFrame Tools{UI, nullptr};
  std::vector<std::string> Updates;
};

std::vector<bool> ModelToolsEnabled(const TQuelmarControl3DToolsFrame& ATools)
{
  return {ATools.AnimationBox()->isEnabled(),  ATools.WrapModeSelect()->isEnabled(),
          ATools.NormalsBox()->isEnabled(),    ATools.WireframeBox()->isEnabled(),
          ATools.CalcSmoothNormalsButton()->isEnabled(), ATools.CalcFaceNormalsButton()->isEnabled(),
          ATools.CalcBiTangentsButton()->isEnabled()};
}

} // namespace

TEST_F(Control3DTools, StartsEmptyAndEveryHandlerWaitsForAnActiveControl)
{
  EXPECT_EQ(Tools.ActiveControl(), nullptr);
  EXPECT_FALSE(Tools.Components()->isEnabled());
  EXPECT_TRUE(Tools.AdjustBox()->isChecked());
  EXPECT_EQ(Tools.WrapModeSelect()->currentText(), "Fit");
  EXPECT_EQ(Tools.WrapModeSelect()->count(), 4);
  EXPECT_EQ(ModelToolsEnabled(Tools), std::vector<bool>(7, false));
  EXPECT_EQ(Tools.PositionGroup()->title(), "Position");
  EXPECT_EQ(Tools.RotationGroup()->title(), "Rotation");
  EXPECT_EQ(Tools.ScalingGroup()->title(), "Scaling");

  // Nothing is edited and nobody is told while no control is active.
  Tools.PositionBox(0)->setValue(3);
  Tools.RotationBox(1)->setValue(30);
  Tools.ScaleBox(2)->setValue(2);
  Tools.AdjustBox()->setChecked(false);
  Tools.WrapModeSelect()->setCurrentIndex(2);
  EXPECT_TRUE(Updates.empty());
  EXPECT_TRUE(UI.Messages.empty());
}

TEST_F(Control3DTools, BoxesEditTheActiveControlAndTellBothListeners)
{
  auto* dummy = TComponent::Create<TDummy>(&Owner);
  dummy->SetName("Pivot");
  dummy->Position().SetPoint({1, 2, 3});
  dummy->RotationAngle().SetPoint({10, 20, 30});
  dummy->Scale().SetPoint({2, 2, 2});
  Tools.AdjustBox()->setChecked(false);
  Tools.SetActiveControl(dummy);

  // With "Adjust" clear, showing a control edits nothing: its values reach the boxes as they are.
  EXPECT_TRUE(Updates.empty());
  EXPECT_EQ(dummy->Position().Point(), TPoint3D(1, 2, 3));
  EXPECT_DOUBLE_EQ(Tools.PositionBox(2)->value(), 3);
  EXPECT_DOUBLE_EQ(Tools.RotationBox(1)->value(), 20);
  EXPECT_DOUBLE_EQ(Tools.ScaleBox(0)->value(), 2);
  EXPECT_EQ(ModelToolsEnabled(Tools), std::vector<bool>(7, false)); // no model

  Tools.PositionBox(0)->setValue(-4);
  // "Adjust" is clear: the origin goes onto the floor plane whatever the Y box says.
  EXPECT_EQ(dummy->Position().Point(), TPoint3D(-4, 0, 3));
  EXPECT_EQ(Updates, (std::vector<std::string>{"control Pivot", "frame"}));

  Tools.RotationBox(2)->setValue(90);
  EXPECT_EQ(dummy->RotationAngle().Point(), TPoint3D(10, 20, 90));
  // The rotation is built anew from the three angles, never on top of the old one.
  TDummy fresh(nullptr);
  fresh.RotationAngle().SetPoint({10, 20, 90});
  EXPECT_EQ(dummy->Quaternion(), fresh.Quaternion());

  Tools.ScaleBox(1)->setValue(0.5);
  EXPECT_EQ(dummy->Scale().Point(), TPoint3D(2, 0.5f, 2));
  EXPECT_EQ(Updates.size(), 6u);
}

TEST_F(Control3DTools, AdjustPutsTheControlOnTheFloor)
{
  struct TRow {
    const char* Case;
    float Top, Bottom; // the model's geometry (Y points down)
    bool Adjust;
    float ExpectedY;
  };
  const TRow rows[] = {
      {"centred geometry stands on the floor", -1, 1, true, -1},
      {"geometry with its origin at the feet stands on the floor", -2, 0, true, 0},
      {"Adjust clear puts the origin on the floor", -1, 1, false, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    TQuelmarModel* model = NewModel("Model", row.Top, row.Bottom);
    Tools.AdjustBox()->setChecked(row.Adjust);
    Tools.SetActiveControl(model);
    // Shown with "Adjust" checked, the model stands on the floor at once, and the box says so.
    EXPECT_FLOAT_EQ(model->Position().Y(), row.Adjust ? row.ExpectedY : 0);
    EXPECT_FLOAT_EQ(static_cast<float>(Tools.PositionBox(1)->value()), model->Position().Y());
    Tools.PositionBox(1)->setValue(5); // the Y box never decides Y by itself
    EXPECT_FLOAT_EQ(model->Position().Y(), row.ExpectedY);
    // A second edit keeps it there.
    Tools.PositionBox(0)->setValue(Tools.PositionBox(0)->value() + 1);
    EXPECT_FLOAT_EQ(model->Position().Y(), row.ExpectedY);
    Tools.SetActiveControl(nullptr);
  }

  // Any other control: half its block's height above the floor.
  auto* dummy = TComponent::Create<TDummy>(&Owner);
  dummy->SetHeight(3);
  Tools.AdjustBox()->setChecked(true);
  Tools.SetActiveControl(dummy);
  Tools.PositionBox(1)->setValue(7);
  EXPECT_FLOAT_EQ(dummy->Position().Y(), -1.5f);
  // Switching "Adjust" off puts the origin on the floor at once.
  Tools.AdjustBox()->setChecked(false);
  EXPECT_FLOAT_EQ(dummy->Position().Y(), 0);
}

TEST_F(Control3DTools, AdjustStandsAModelHeldUpsideDownOnTheFloorAsTheSceneShowsIt)
{
  // A stage's upright holder: turned 180 degrees about X (its Y points up) and scaled. The model
  // in it is lifted in the holder's own axes, so that its lowest point in the scene meets the floor.
  auto* holder = TComponent::Create<TDummy>(&Owner);
  holder->RotationAngle().SetX(180);
  holder->Scale().SetPoint({4, 4, 4});
  TQuelmarModel* model = NewModel("Model", -1, 1);
  model->SetParent(holder);
  Tools.AdjustBox()->setChecked(true);
  Tools.SetActiveControl(model);
  EXPECT_NEAR(model->GetAbsoluteBoundingBox().Bottom, 0, 1e-4f);
  EXPECT_NEAR(model->GetAbsoluteBoundingBox().Top, -8, 1e-4f);
  // Up in the holder is +Y: the model rose by one of its units.
  EXPECT_NEAR(model->Position().Y(), 1, 1e-5f);
  EXPECT_NEAR(model->Position().X(), 0, 1e-5f);
  EXPECT_NEAR(model->Position().Z(), 0, 1e-5f);
  Tools.ScaleBox(1)->setValue(2);
  EXPECT_NEAR(model->GetAbsoluteBoundingBox().Bottom, 0, 1e-4f);
}

TEST_F(Control3DTools, ModelsShowTheirWrapModeAndDisplaySwitches)
{
  TQuelmarModel* model = NewModel("Model");
  model->SetWrapMode(TMeshWrapMode::Stretch);
  Tools.SetActiveControl(model);
  EXPECT_EQ(ModelToolsEnabled(Tools), std::vector<bool>(7, true));
  EXPECT_EQ(Tools.WrapModeSelect()->currentText(), "Stretch");
  EXPECT_TRUE(Updates.empty());

  const TMeshWrapMode modes[4] = {TMeshWrapMode::Original, TMeshWrapMode::Fit, TMeshWrapMode::Stretch,
                                  TMeshWrapMode::Resize};
  for (int line : {3, 0, 1}) {
    Updates.clear();
    Tools.WrapModeSelect()->setCurrentIndex(line);
    EXPECT_EQ(model->WrapMode(), modes[line]);
    EXPECT_EQ(Updates, (std::vector<std::string>{"control Model", "frame"}));
  }

  // The display switches reach the model.
  Tools.WireframeBox()->setChecked(true);
  Tools.NormalsBox()->setChecked(true);
  EXPECT_TRUE(model->Wireframe());
  EXPECT_TRUE(model->ShowNormals());
  Tools.WireframeBox()->setChecked(false);
  EXPECT_FALSE(model->Wireframe());
  EXPECT_TRUE(model->ShowNormals());

  // Without an active control the boxes go back to their defaults and the model tools off.
  Tools.SetActiveControl(nullptr);
  EXPECT_EQ(ModelToolsEnabled(Tools), std::vector<bool>(7, false));
  EXPECT_EQ(Tools.WrapModeSelect()->currentText(), "Fit");
  EXPECT_DOUBLE_EQ(Tools.ScaleBox(1)->value(), 1);
  EXPECT_DOUBLE_EQ(Tools.PositionBox(0)->value(), 0);
}

TEST_F(Control3DTools, TheListOffersTheThreeDControlsOnly)
{
  TComponent plain(nullptr);
  plain.SetName("Plain");
  auto* first = TComponent::Create<TDummy>(&Owner);
  first->SetName("Pivot");
  TQuelmarModel* model = NewModel("Robot");

  // Nothing three-dimensional: empty, disabled, nothing active.
  TComponent* none[] = {&plain};
  Tools.AddComponents(none);
  EXPECT_EQ(Tools.Components()->count(), 0);
  EXPECT_FALSE(Tools.Components()->isEnabled());
  EXPECT_EQ(Tools.ActiveControl(), nullptr);

  TComponent* mixed[] = {&plain, first, model};
  Tools.AddComponents(mixed);
  ASSERT_EQ(Tools.Components()->count(), 2);
  EXPECT_EQ(Tools.Components()->itemText(0), "Pivot (TDummy)");
  EXPECT_EQ(Tools.Components()->itemText(1).toStdString(), "Robot (" + model->ClassName() + ")");
  EXPECT_TRUE(Tools.Components()->isEnabled());
  EXPECT_EQ(Tools.Components()->currentIndex(), 0);
  EXPECT_EQ(Tools.ActiveControl(), first);
  Tools.Components()->setCurrentIndex(1);
  EXPECT_EQ(Tools.ActiveControl(), model);

  // Controls given directly: the first is active, no line is chosen.
  TControl3D* controls[] = {model, first};
  Tools.AddControls(controls);
  EXPECT_EQ(Tools.Components()->count(), 2);
  EXPECT_EQ(Tools.Components()->currentIndex(), -1);
  EXPECT_EQ(Tools.ActiveControl(), model);
  Tools.Components()->setCurrentIndex(1);
  EXPECT_EQ(Tools.ActiveControl(), first);
}

TEST_F(Control3DTools, MeshFunctionsComputeTheSubMeshesOfTheModel)
{
  TQuelmarModel* model = NewModel("Model");
  auto* part = TComponent::Create<TQuelmarMesh>(model);
  part->SetParent(model);
  part->AddToParentMeshes();
  ASSERT_EQ(model->Meshes(), std::vector<TQuelmarMesh*>{part});
  FillGeometry(part->MeshData(), 0, 1);
  // A group of a file hangs below the model's first mesh: it is computed as well.
  auto* group = TComponent::Create<TQuelmarMesh>(part);
  group->SetParent(part);
  group->AddToParentMeshes();
  FillGeometry(group->MeshData(), 0, 1);
  Tools.SetActiveControl(model);

  // The quad leans back: its faces look along -Y and -Z, not along the +Z the vertices claim.
  Tools.CalcFaceNormalsButton()->click();
  for (TQuelmarMesh* mesh : {part, group}) {
    const TVertexBuffer& vertices = mesh->MeshData().VertexBuffer();
    for (int i = 0; i < 4; ++i) {
      const TPoint3D n = vertices.GetNormal(i);
      EXPECT_NEAR(n.Z, -0.7071f, 1e-4f) << i;
      EXPECT_NEAR(n.Y, 0.7071f, 1e-4f) << i;
    }
  }
  EXPECT_TRUE(Tools.CalcFaceNormalsButton()->isEnabled());

  // Smoothed across every vertex at the same place: two vertices of one corner (a mesh shown flat
  // keeps one per face) get one normal.
  FillGeometry(part->MeshData(), 0, 1);
  FillGeometry(group->MeshData(), 0, 1);
  Tools.CalcSmoothNormalsButton()->click();
  EXPECT_NEAR(part->MeshData().VertexBuffer().GetNormal(0).Z, -0.7071f, 1e-4f);
  EXPECT_NEAR(group->MeshData().VertexBuffer().GetNormal(2).Z, -0.7071f, 1e-4f);
  EXPECT_TRUE(Tools.CalcSmoothNormalsButton()->isEnabled());
  // The model's own geometry is not one of its sub-meshes.
  EXPECT_FLOAT_EQ(model->MeshData().VertexBuffer().GetNormal(0).Z, 1);
  EXPECT_TRUE(UI.Messages.empty());
}
