#include "app/Quelmar.UI.Control3DTools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "lib/animation/Quelmar.AnimationManager.h"
#include "lib/scene/Quelmar.Model.h"
#include "platform/Controls3D.h"
#include "platform/QtChildren.h"
#include "platform/SysUtils.h"

namespace {

// The settings of one transform group's three boxes.
struct TBoxRange {
  double Step;
  double Minimum;
  double Maximum;
};

constexpr TBoxRange ScalingRange{0.01, 0, 1000};
constexpr TBoxRange RotationRange{0.25, -360, 360};
constexpr TBoxRange PositionRange{0.1, -1000, 1000};

// A group box titled ATitle with three labelled number boxes, X, Y and Z, one under the other: side
// by side, three boxes wide enough for their widest value ("-1000.000") would make the side panel
// take most of the view at the window's default size.
QGroupBox* NewTransformGroup(QWidget* AParent, const char* AName, const char* ATitle, const TBoxRange& ARange,
                             QDoubleSpinBox* (&ABoxes)[3])
{
  auto* group = NewChild<QGroupBox>(QString::fromLatin1(ATitle), AParent);
  group->setObjectName(QString::fromLatin1(AName));
  auto* rows = NewChild<QGridLayout>(group);
  rows->setContentsMargins(8, 4, 8, 4);
  rows->setColumnStretch(1, 1);
  static const char* const Axes[3] = {"X", "Y", "Z"};
  for (int i = 0; i < 3; ++i) {
    auto* label = NewChild<QLabel>(QString::fromLatin1(Axes[i]), group);
    auto* box = NewChild<QDoubleSpinBox>(group);
    box->setDecimals(3);
    box->setSingleStep(ARange.Step);
    box->setRange(ARange.Minimum, ARange.Maximum);
    label->setBuddy(box);
    rows->addWidget(label, i, 0);
    rows->addWidget(box, i, 1);
    ABoxes[i] = box;
  }
  return group;
}

TPoint3D ValuesOf(QDoubleSpinBox* const (&ABoxes)[3])
{
  return {static_cast<float>(ABoxes[0]->value()), static_cast<float>(ABoxes[1]->value()),
          static_cast<float>(ABoxes[2]->value())};
}

void Show(QDoubleSpinBox* const (&ABoxes)[3], const TPoint3D& AValue)
{
  ABoxes[0]->setValue(AValue.X);
  ABoxes[1]->setValue(AValue.Y);
  ABoxes[2]->setValue(AValue.Z);
}

// The lines of the wrap mode list, in the order of TMeshWrapMode.
int WrapModeLine(TMeshWrapMode AMode)
{
  switch (AMode) {
  case TMeshWrapMode::Fit:
    return 1;
  case TMeshWrapMode::Stretch:
    return 2;
  case TMeshWrapMode::Resize:
    return 3;
  default:
    return 0;
  }
}

TMeshWrapMode WrapModeOfLine(int ALine)
{
  switch (ALine) {
  case 1:
    return TMeshWrapMode::Fit;
  case 2:
    return TMeshWrapMode::Stretch;
  case 3:
    return TMeshWrapMode::Resize;
  default:
    return TMeshWrapMode::Original;
  }
}

// The design camera's target is a dummy of the viewport's own: edits go to the viewport, which
// keeps the target in step with its design position and angle.
constexpr const char* DesignCameraTargetName = "DesignCameraTarget";

} // namespace

TQuelmarControl3DToolsFrame::TQuelmarControl3DToolsFrame(TUIServices& AUI, QWidget* AParent)
    : QWidget(AParent), FUI(AUI)
{
  auto* column = NewChild<QVBoxLayout>(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  FComponents = NewChild<QComboBox>(this);
  FComponents->setObjectName(QStringLiteral("Section0"));
  FComponents->setEnabled(false);
  column->addWidget(FComponents);

  FGrpTransform = NewChild<QWidget>(this);
  auto* transform = NewChild<QVBoxLayout>(FGrpTransform);
  transform->setContentsMargins(0, 0, 0, 0);
  FGrpPosition = NewTransformGroup(FGrpTransform, "Section1", "Position", PositionRange, FPosEdt);
  FGrpRotation = NewTransformGroup(FGrpTransform, "Section2", "Rotation", RotationRange, FRotEdt);
  FGrpScaling = NewTransformGroup(FGrpTransform, "Section3", "Scaling", ScalingRange, FSclEdt);
  transform->addWidget(FGrpPosition);
  transform->addWidget(FGrpRotation);
  transform->addWidget(FGrpScaling);
  column->addWidget(FGrpTransform);

  FGrpAnimation = NewChild<QGroupBox>(QStringLiteral("Animation"), this);
  FGrpAnimation->setObjectName(QStringLiteral("Section5"));
  auto* animation = NewChild<QVBoxLayout>(FGrpAnimation);
  FAnimationBox = NewChild<QComboBox>(FGrpAnimation);
  animation->addWidget(FAnimationBox);
  column->addWidget(FGrpAnimation);

  FWrapModeSelect = NewChild<QComboBox>(this);
  FWrapModeSelect->setObjectName(QStringLiteral("Section4"));
  FWrapModeSelect->addItems({QStringLiteral("Original"), QStringLiteral("Fit"), QStringLiteral("Stretch"),
                             QStringLiteral("Resize")});
  FWrapModeSelect->setCurrentIndex(1);
  column->addWidget(FWrapModeSelect);

  FGrpFunctions = NewChild<QGroupBox>(QStringLiteral("Functions"), this);
  FGrpFunctions->setObjectName(QStringLiteral("Section6"));
  auto* functions = NewChild<QVBoxLayout>(FGrpFunctions);
  FBtnCalcSmoothNormals = NewChild<QPushButton>(QStringLiteral("Compute Smooth Normals"), FGrpFunctions);
  FBtnCalcFaceNormals = NewChild<QPushButton>(QStringLiteral("Compute FaceNormals"), FGrpFunctions);
  FBtnCalcBiTangents = NewChild<QPushButton>(QStringLiteral("Compute Tangents and Binormals"), FGrpFunctions);
  functions->addWidget(FBtnCalcSmoothNormals);
  functions->addWidget(FBtnCalcFaceNormals);
  functions->addWidget(FBtnCalcBiTangents);
  column->addWidget(FGrpFunctions);

  FGrpAnalyze = NewChild<QGroupBox>(QStringLiteral("Analyze"), this);
  FGrpAnalyze->setObjectName(QStringLiteral("Section7"));
  auto* analyze = NewChild<QVBoxLayout>(FGrpAnalyze);
  FChkBx_Wireframe = NewChild<QCheckBox>(QStringLiteral("Wireframe"), FGrpAnalyze);
  FChkBx_Normals = NewChild<QCheckBox>(QStringLiteral("Normals"), FGrpAnalyze);
  FChkBx_Adjust = NewChild<QCheckBox>(QStringLiteral("Adjust"), FGrpAnalyze);
  analyze->addWidget(FChkBx_Wireframe);
  analyze->addWidget(FChkBx_Normals);
  analyze->addWidget(FChkBx_Adjust);
  column->addWidget(FGrpAnalyze);
  column->addStretch(1);

  ConnectBoxes(FPosEdt, &TQuelmarControl3DToolsFrame::PositionChange);
  ConnectBoxes(FRotEdt, &TQuelmarControl3DToolsFrame::RotationChange);
  ConnectBoxes(FSclEdt, &TQuelmarControl3DToolsFrame::ScaleChange);
  ConnectGuarded(FUI, FWrapModeSelect, &QComboBox::currentIndexChanged, this,
                 [this](int AIndex) { WrapModeChange(AIndex); });
  ConnectGuarded(FUI, FAnimationBox, &QComboBox::currentIndexChanged, this,
                 [this](int AIndex) { AnimationChange(AIndex); });
  ConnectGuarded(FUI, FBtnCalcSmoothNormals, &QPushButton::clicked, this,
                 [this](bool) { RunMeshFunction(FBtnCalcSmoothNormals, TMeshFunction::SmoothNormals); });
  ConnectGuarded(FUI, FBtnCalcFaceNormals, &QPushButton::clicked, this,
                 [this](bool) { RunMeshFunction(FBtnCalcFaceNormals, TMeshFunction::FaceNormals); });
  ConnectGuarded(FUI, FBtnCalcBiTangents, &QPushButton::clicked, this,
                 [this](bool) { RunMeshFunction(FBtnCalcBiTangents, TMeshFunction::TangentsAndBinormals); });
  ConnectGuarded(FUI, FChkBx_Wireframe, &QCheckBox::toggled, this, [this](bool AOn) { WireframeChange(AOn); });
  ConnectGuarded(FUI, FChkBx_Normals, &QCheckBox::toggled, this, [this](bool AOn) { NormalsChange(AOn); });
  ConnectGuarded(FUI, FChkBx_Adjust, &QCheckBox::toggled, this, [this](bool) {
    AdjustHeight();
    DoUpdate();
  });
  // Checked once its handler is attached; nothing is active yet, so nothing moves.
  FChkBx_Adjust->setChecked(true);
  EnableModelTools(false);
}

void TQuelmarControl3DToolsFrame::ConnectBoxes(QDoubleSpinBox* const (&ABoxes)[3],
                                              void (TQuelmarControl3DToolsFrame::*AHandler)())
{
  for (QDoubleSpinBox* box : ABoxes)
    ConnectGuarded(FUI, box, &QDoubleSpinBox::valueChanged, this, [this, AHandler](double) { (this->*AHandler)(); });
}

TQuelmarModel* TQuelmarControl3DToolsFrame::ActiveModel() const
{
  return dynamic_cast<TQuelmarModel*>(FActiveControl);
}

void TQuelmarControl3DToolsFrame::SetActiveControl(TControl3D* AValue)
{
  FActiveControl = AValue;
  UpdateActiveControl();
}

// ----------------------------------------------------------------------------------------- the list

void TQuelmarControl3DToolsFrame::AddComponents(std::span<TComponent* const> AComponents)
{
  std::vector<TControl3D*> controls;
  for (TComponent* component : AComponents)
    if (auto* control = dynamic_cast<TControl3D*>(component))
      controls.push_back(control);
  Refill(std::move(controls), true);
}

void TQuelmarControl3DToolsFrame::AddControls(std::span<TControl3D* const> AControls)
{
  Refill({AControls.begin(), AControls.end()}, false);
}

void TQuelmarControl3DToolsFrame::Refill(std::vector<TControl3D*> AControls, bool ASelectFirst)
{
  SetActiveControl(nullptr);
  {
    // The list is refilled without its handler: only the choice below activates a control.
    const QSignalBlocker quiet(FComponents);
    FComponents->clear();
    FControls.clear();
    FComponents->setEnabled(false);
    std::erase(AControls, nullptr);
    if (AControls.empty())
      return;
    FControls = std::move(AControls);
    for (TControl3D* control : FControls)
      FComponents->addItem(ToQString(Format("%s (%s)", control->Name(), control->ClassName())));
    FComponents->setCurrentIndex(ASelectFirst ? 0 : -1);
  }
  SetActiveControl(FControls.front());
  QObject::disconnect(FComponents, &QComboBox::currentIndexChanged, this, nullptr);
  ConnectGuarded(FUI, FComponents, &QComboBox::currentIndexChanged, this,
                 [this](int AIndex) { ComponentsChange(AIndex); });
  FComponents->setEnabled(true);
}

void TQuelmarControl3DToolsFrame::ComponentsChange(int AIndex)
{
  if (AIndex >= 0 && AIndex < static_cast<int>(FControls.size()))
    SetActiveControl(FControls[static_cast<size_t>(AIndex)]);
}

// ------------------------------------------------------------------------------------- show / reset

void TQuelmarControl3DToolsFrame::Reset()
{
  // Showing values never edits a control: the handlers stay quiet while the boxes are filled.
  const QSignalBlocker q0(FComponents), q1(FWrapModeSelect), q2(FAnimationBox), q3(FChkBx_Wireframe),
      q4(FChkBx_Normals);
  FComponents->setCurrentIndex(-1);
  for (int i = 0; i < 3; ++i) {
    const QSignalBlocker p(FPosEdt[i]), r(FRotEdt[i]), s(FSclEdt[i]);
    FPosEdt[i]->setValue(0);
    FRotEdt[i]->setValue(0);
    FSclEdt[i]->setValue(1);
  }
  FWrapModeSelect->setCurrentIndex(1);
  FAnimationBox->setCurrentIndex(-1);
  FChkBx_Wireframe->setChecked(false);
  FChkBx_Normals->setChecked(false);
}

void TQuelmarControl3DToolsFrame::EnableModelTools(bool AEnabled)
{
  for (QWidget* widget : std::initializer_list<QWidget*>{FAnimationBox, FWrapModeSelect, FChkBx_Normals,
                                                         FChkBx_Wireframe, FBtnCalcSmoothNormals,
                                                         FBtnCalcFaceNormals, FBtnCalcBiTangents})
    widget->setEnabled(AEnabled);
}

void TQuelmarControl3DToolsFrame::UpdateActiveControl()
{
  if (!FActiveControl) {
    Reset();
    EnableModelTools(false);
    return;
  }
  // A control shown with "Adjust" checked stands on the floor from the start, as after any edit.
  if (FChkBx_Adjust->isChecked())
    AdjustHeight();
  {
    const QSignalBlocker q0(FPosEdt[0]), q1(FPosEdt[1]), q2(FPosEdt[2]), q3(FRotEdt[0]), q4(FRotEdt[1]),
        q5(FRotEdt[2]), q6(FSclEdt[0]), q7(FSclEdt[1]), q8(FSclEdt[2]), q9(FAnimationBox), q10(FWrapModeSelect);
    Show(FPosEdt, FActiveControl->Position().Point());
    Show(FRotEdt, FActiveControl->RotationAngle().Point());
    Show(FSclEdt, FActiveControl->Scale().Point());
    FAnimationBox->clear();
    TQuelmarModel* model = ActiveModel();
    if (model) {
      FWrapModeSelect->setCurrentIndex(WrapModeLine(model->WrapMode()));
      // One line per animation in the manager's order: its name shown, its id kept with the line
      // (the name is made a valid, unique component name, so it need not be the id).
      if (TQuelmarAnimationManager* manager = TQuelmarAnimationManager::Of(model))
        for (const auto& [id, animation] : manager->Animations())
          FAnimationBox->addItem(ToQString(animation->Name()), ToQString(id));
      FAnimationBox->setCurrentIndex(-1);
    }
    EnableModelTools(model != nullptr);
  }
}

// ------------------------------------------------------------------------------------------ editing

void TQuelmarControl3DToolsFrame::PositionChange()
{
  if (!FActiveControl)
    return;
  const TPoint3D p = ValuesOf(FPosEdt);
  if (FActiveControl->Name() != DesignCameraTargetName)
    FActiveControl->Position().SetPoint(p);
  if (IViewport3D* viewport = FActiveControl->Viewport())
    viewport->NeedRender();
  AdjustHeight();
  DoUpdate();
}

void TQuelmarControl3DToolsFrame::RotationChange()
{
  if (!FActiveControl)
    return;
  const TPoint3D p = ValuesOf(FRotEdt);
  if (FActiveControl->Name() != DesignCameraTargetName) {
    FActiveControl->ResetRotationAngle();
    FActiveControl->RotationAngle().SetPoint(p);
  }
  if (IViewport3D* viewport = FActiveControl->Viewport())
    viewport->NeedRender();
  AdjustHeight();
  DoUpdate();
}

void TQuelmarControl3DToolsFrame::ScaleChange()
{
  if (!FActiveControl)
    return;
  FActiveControl->Scale().SetPoint(ValuesOf(FSclEdt));
  AdjustHeight();
  DoUpdate();
}

void TQuelmarControl3DToolsFrame::AdjustHeight()
{
  if (!FActiveControl)
    return;
  TPosition3D& position = FActiveControl->Position();
  if (!FChkBx_Adjust->isChecked()) {
    position.SetY(0);
    return;
  }
  if (auto* control = dynamic_cast<TQuelmarControl*>(FActiveControl); control && ActiveModel()) {
    // The lowest point of the model (the largest Y, the axis pointing down) goes onto the floor.
    // For geometry centred on its origin, as every wrap mode but Original fits it, this is minus
    // half the box's height; a model whose origin sits elsewhere (at its feet, say) stands on the
    // floor all the same. The lift is worked out in the scene and made in the model's parent,
    // whose axes may be turned (a stage's upright holder points its Y up).
    const TBoundingBox box = control->GetAbsoluteBoundingBox();
    if (box.Width() == 0 && box.Height() == 0 && box.Depth() == 0) {
      position.SetY(0);
    } else {
      TVector3D lift(0, -box.Bottom, 0, 0);
      if (const TControl3D* parent = FActiveControl->ParentControl3D())
        lift = parent->AbsoluteToLocalVector(lift);
      position.SetPoint(position.Point() + lift.Truncate());
    }
  } else {
    position.SetY(-FActiveControl->Height() / 2);
  }
}

void TQuelmarControl3DToolsFrame::DoUpdate()
{
  if (!FActiveControl)
    return;
  if (OnUpdateControl3D)
    OnUpdateControl3D(this, FActiveControl);
  if (OnUpdate)
    OnUpdate(this);
}

void TQuelmarControl3DToolsFrame::WrapModeChange(int AIndex)
{
  TQuelmarModel* model = ActiveModel();
  if (!model)
    return;
  model->SetWrapMode(WrapModeOfLine(AIndex));
  // The fitted box changed its size: the floor follows.
  AdjustHeight();
  DoUpdate();
}

void TQuelmarControl3DToolsFrame::AnimationChange(int AIndex)
{
  TQuelmarModel* model = ActiveModel();
  if (!model || AIndex < 0)
    return;
  TQuelmarAnimationManager* manager = TQuelmarAnimationManager::Of(model);
  if (!manager)
    return;
  // By the id kept with the line: the shown name is the component's, made unique, not the id.
  manager->PlayAnimation(FAnimationBox->itemData(AIndex).toString().toStdString());
  DoUpdate();
}

void TQuelmarControl3DToolsFrame::WireframeChange(bool AChecked)
{
  TQuelmarModel* model = ActiveModel();
  if (!model)
    return;
  model->SetWireframe(AChecked); // and repaints
}

void TQuelmarControl3DToolsFrame::NormalsChange(bool AChecked)
{
  TQuelmarModel* model = ActiveModel();
  if (!model)
    return;
  model->SetShowNormals(AChecked); // and repaints
}

void TQuelmarControl3DToolsFrame::RunMeshFunction(QPushButton* AButton, TMeshFunction AFunction)
{
  TQuelmarModel* model = ActiveModel();
  if (!model)
    return;
  // The pressed button shows disabled while the meshes are computed. Only painting runs in
  // between: a click that reached the panel now would act on meshes half done.
  AButton->setEnabled(false);
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  struct TEnableAgain {
    QPushButton* Button;
    ~TEnableAgain()
    {
      Button->setEnabled(true);
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
  } enableAgain{AButton};
  // Every mesh of the model, the sub-meshes of its sub-meshes too: a file's groups hang below its
  // first mesh, and the functions are meant for all that is shown.
  std::vector<TQuelmarMesh*> meshes = model->Meshes();
  for (size_t i = 0; i < meshes.size(); ++i) {
    const std::vector<TQuelmarMesh*> below = meshes[i]->Meshes();
    meshes.insert(meshes.end(), below.begin(), below.end());
  }
  for (TQuelmarMesh* mesh : meshes) {
    // A mesh drawing its definition's GPU buffers takes a copy of its own here, which the function
    // changes; the definition, and so the stored model, stays as it was.
    TMeshData& data = mesh->EditableMeshData();
    switch (AFunction) {
    case TMeshFunction::SmoothNormals:
      // Smoothed across every vertex at the same place (within the threshold), not only across
      // shared vertices: a mesh shown flat keeps a vertex per face at each corner, which smoothing
      // by shared vertices alone would leave as flat as it was.
      data.CalcSmoothNormals(TCalculateNormalMethod::Default, 0.001f);
      break;
    case TMeshFunction::FaceNormals:
      data.CalcFaceNormals(true);
      break;
    case TMeshFunction::TangentsAndBinormals:
      data.CalcTangentBinormals();
      break;
    }
  }
  model->Repaint();
}
