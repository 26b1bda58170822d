#include "app/Quelmar.UI.ModelViewer.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QWidget>

#include "app/Quelmar.UI.Control3DTools.h"
#include "app/Quelmar.Utils.Dialogs.h"
#include "lib/materials/Quelmar.Material.Grid.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/scene/Quelmar.Model.h"
#include "lib/scene/Quelmar.Plane.h"
#include "lib/scene/Quelmar.Viewport.h"
#include "lib/scene/Quelmar.Viewport.Stage.h"
#include "platform/Controls3D.h"
#include "platform/QtChildren.h"
#include "platform/SysUtils.h"

// ------------------------------------------------------------------------------------- navigation

void TModelViewerNavigation::MouseDown(const TPointF& APosition)
{
  FMove = true;
  FLatest = APosition;
}

bool TModelViewerNavigation::MouseMove(bool ALeftButton, const TPointF& APosition)
{
  if (!FMove)
    return false;
  const float turn = APosition.X - FLatest.X;
  FLatest = APosition;
  if (!ALeftButton || turn == 0)
    return false;
  FPivot.RotationAngle().SetY(FPivot.RotationAngle().Y() + turn);
  return true;
}

bool TModelViewerNavigation::MouseWheel(int ADelta)
{
  if (ADelta == 0)
    return false;
  TPosition3D& position = FCamera.Position();
  const float z = ADelta < 0 ? position.Z() - ZoomStep : std::min(position.Z() + ZoomStep, -FNearest);
  if (z == position.Z())
    return false;
  position.SetZ(z);
  return true;
}

// ------------------------------------------------------------------------------------------ frame

namespace {

// The frame's size at creation; the side panel takes a quarter of the width.
constexpr int FrameWidth = 640, FrameHeight = 480;
constexpr int SidePanelWidth = FrameWidth / 4;

} // namespace

TModelViewerFrame::TModelViewerFrame(TUIServices& AUI, QWidget* AParent)
    : QWidget(AParent), FUI(AUI), FStage(TComponent::CreateUnowned<TComponent>())
{
  resize(FrameWidth, FrameHeight);
  auto* layout = NewChild<QHBoxLayout>(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FSplitter1 = NewChild<QSplitter>(Qt::Horizontal, this);
  FSplitter1->setHandleWidth(8);
  layout->addWidget(FSplitter1);

  // The view fills what the side panel leaves; it and the stage belong to the stage's owner.
  FViewport = TComponent::Create<TQuelmarViewport>(FStage.get(), FSplitter1);
  FSplitter1->addWidget(FViewport->Widget());

  // The side panel scrolls when the window is too short for all of the tools.
  auto* editor = NewChild<QScrollArea>(FSplitter1);
  editor->setWidgetResizable(true);
  editor->setFrameShape(QFrame::NoFrame);
  FModelEditor = editor;
  FCtrl3DFrame = NewChild<TQuelmarControl3DToolsFrame>(FUI, editor);
  editor->setWidget(FCtrl3DFrame);
  // Every edit shows at once, as the user made it: the view is not framed anew for it.
  FCtrl3DFrame->OnUpdate = [this](TQuelmarControl3DToolsFrame*) {
    FFramed = false;
    FViewport->Invalidate();
  };
  FSplitter1->addWidget(editor);
  FSplitter1->setCollapsible(0, false);
  FSplitter1->setStretchFactor(0, 1);
  FSplitter1->setStretchFactor(1, 0);
  // The side panel is never narrower than its tools with the scroll bar beside them: narrower, the
  // fields and the button labels would hide behind a horizontal scroll bar. The view takes what the
  // window gives beyond that; dragged further, the panel closes.
  const int toolsWidth =
      FCtrl3DFrame->minimumSizeHint().width() + editor->verticalScrollBar()->sizeHint().width();
  editor->setMinimumWidth(toolsWidth);
  const int panelWidth = std::max(SidePanelWidth, toolsWidth);
  FSplitter1->setSizes({FrameWidth - panelWidth, panelWidth});

  BuildStage();
}

void TModelViewerFrame::BuildStage()
{
  // The stage every shown model stands on: the upright holder, the camera on its pivot, the
  // lights that turn with the camera.
  FModelStage = std::make_unique<TQuelmarModelStage>(FViewport, FViewport);
  FCameraDummy = FModelStage->Pivot();
  FCamera = FModelStage->Camera();
  FLight = FModelStage->Light();
  // The view is drawn through the camera the mouse moves (the viewport's own design camera
  // would stand still while the pivot turns).
  FViewport->SetCamera(FCamera);
  FViewport->SetUsingDesignCamera(false);
  FNavigation = std::make_unique<TModelViewerNavigation>(*FCameraDummy, *FCamera);

  FPlane = TComponent::Create<TQuelmarPlane>(FViewport);
  FPlane->SetParent(FViewport);
  FPlane->SetHitTestValue(false);
  FPlane->SetWidth(1000);
  FPlane->SetHeight(1000);
  FPlane->SetFrustumCullingCheck(false);
  FPlane->RotationAngle().SetX(-90); // flat in the X-Z plane
  FPlaneMat = TComponent::Create<TQuelmarGridMaterialSource>(FPlane);
  FPlane->SetMaterialSource(FPlaneMat);

  FViewport->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, float AX, float AY) {
    FNavigation->MouseDown({AX, AY});
  };
  FViewport->OnMouseMove = [this](TObject*, TShiftState AShift, float AX, float AY) {
    if (FNavigation->MouseMove(AShift.Contains(TShiftFlag::ssLeft), {AX, AY})) {
      FFramed = false;
      FViewport->Invalidate();
    }
  };
  FViewport->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, float, float) { FNavigation->MouseUp(); };
  FViewport->OnMouseWheel = [this](TObject*, TShiftState, int ADelta, bool& AHandled) {
    if (FNavigation->MouseWheel(ADelta)) {
      FFramed = false;
      FViewport->Invalidate();
    }
    AHandled = true;
  };
  // A model is framed for the view's shape: the first preview frames it before the view has its
  // place in the window, and the window may change. Until the user moves the view or edits the
  // model, it stays framed.
  FViewport->OnResize = [this](TObject*) {
    if (FModel && FFramed)
      FrameModel();
  };
}

TModelViewerFrame::~TModelViewerFrame()
{
  FCtrl3DFrame->SetActiveControl(nullptr);
  FreeModel();
  FCurrentVaultrix = nullptr;
  FCurrentPackage = nullptr;
  // The viewport and its stage go before the widgets: its widget leaves the splitter first.
  FStage.reset();
}

void TModelViewerFrame::FreeModel()
{
  TQuelmarModel* model = std::exchange(FModel, nullptr);
  if (model && FOwnsModel)
    model->Free();
}

void TModelViewerFrame::ActivateModel()
{
  if (FModel && FCtrl3DFrame)
    FCtrl3DFrame->SetActiveControl(FModel);
}

void TModelViewerFrame::Clear()
{
  FCtrl3DFrame->SetActiveControl(nullptr);
  FreeModel();
  FCurrentVaultrix = nullptr;
  FCurrentPackage = nullptr;
}

void TModelViewerFrame::Unset()
{
  Clear();
}

void TModelViewerFrame::LinkVaultrixPackage(TQuelmarVaultrix* AManager, TQuelmarAssetsPackage* APackage)
{
  Unset();
  FCurrentVaultrix = AManager;
  FCurrentPackage = APackage;
}

void TModelViewerFrame::LinkToModel(TQuelmarModel* AValue)
{
  Unset();
  FModel = AValue;
  FOwnsModel = false;
  if (!AValue)
    return;
  FCurrentVaultrix = AValue->Vaultrix();
  FCurrentPackage = AValue->Package();
  ActivateModel();
}

void TModelViewerFrame::SetModel(TQuelmarModel* AValue)
{
  FreeModel();
  FCtrl3DFrame->Reset();
  if (!AValue) {
    Unset();
    return;
  }
  TQuelmarAssetsPackage* package = nullptr;
  if (TModelDef* def = AValue->ModelDef())
    package = def->Package;
  LinkVaultrixPackage(package ? package->GetManager() : nullptr, package);
  FModel = AValue;
  SetUpModel();
  FrameModel();
}

void TModelViewerFrame::SetUpModel()
{
  FModelStage->Show(*FModel);
  FModel->SetHitTestValue(false);
  FModel->SetFrustumCullingCheck(false);
}

void TModelViewerFrame::FrameModel()
{
  const float aspect = FViewport->Height() > 0 ? FViewport->Width() / FViewport->Height() : 1.0f;
  FModelStage->Frame(FModel ? FModel->GetAbsoluteBoundingBox() : TBoundingBox(), aspect);
  FNavigation->SetNearestDistance(FModelStage->NearestDistance());
  FFramed = true;
  FViewport->Invalidate();
}

void TModelViewerFrame::LoadModel(TQuelmarModelAsset* AAsset, bool AIsTemporary)
{
  try {
    FCtrl3DFrame->SetActiveControl(nullptr);
    FreeModel();
    FCtrl3DFrame->Reset();
    if (!AAsset)
      return;
    TQuelmarAssetsPackage* package = AAsset->Group() ? AAsset->Group()->GetPackage() : nullptr;
    LinkVaultrixPackage(package ? package->GetManager() : nullptr, package);
    FModel = TComponent::Create<TQuelmarModel>(FViewport);
    // Owned from the first moment: a model that fails half-built goes with the next load.
    FOwnsModel = AIsTemporary;
    FModel->SetParent(FModelStage->Upright());
    FModel->LoadFromDefinition(AAsset->Model());
    SetUpModel();
    // The tools stand the model on the floor ("Adjust"), then the view frames it as it stands.
    ActivateModel();
    FrameModel();
  } catch (const std::exception& e) {
    TProgressForm::ShowMessage(
        FUI, Format("Failed to load model from asset: %s\r\n\r\nERROR: %s", AAsset->Filename(), ExceptionMessage(e)));
  }
}

void TModelViewerFrame::LoadModel(const std::string& AFilename, bool AIsTemporary)
{
  try {
    FCtrl3DFrame->SetActiveControl(nullptr);
    FreeModel();
    FCtrl3DFrame->Reset();
    TQuelmarAssetsPackage* package = FCurrentPackage;
    LinkVaultrixPackage(package ? package->GetManager() : nullptr, package);
    FModel = TQuelmarModel::LoadNewModelFromFile(FViewport, package, AFilename);
    FOwnsModel = AIsTemporary;
    SetUpModel();
    ActivateModel();
    FrameModel();
  } catch (const std::exception& e) {
    TProgressForm::ShowMessage(
        FUI, Format("Failed to load model from file: %s\r\n\r\nERROR: %s", AFilename, ExceptionMessage(e)));
  }
}

TQuelmarAnimation* TModelViewerFrame::AddAnimationToModel(const std::string& AFilename)
{
  if (!FModel)
    return nullptr;
  TQuelmarAnimation* animation = FModel->AddAnimationFromFile(AFilename);
  // The animation joined the definition its model asset holds: the next save writes the asset.
  if (animation && FModel->ModelDef() && FModel->ModelDef()->Asset)
    FModel->ModelDef()->Asset->SetModified();
  // The tools fill their list again from the manager, which now holds the new animation.
  ActivateModel();
  return animation;
}
