#pragma once
// The 3D tools: a side panel that edits one 3D control, the active control. Every control gets
// position, rotation and scale boxes; a scene model also its wrap mode, the animation to play,
// wireframe and normals display and three mesh functions (smooth normals, face normals, tangents
// and binormals). "Adjust" keeps the control standing on the floor plane (Y = 0, the scene's Y
// axis pointing down). A list of controls lets the user choose the active one.
//
// The panel refers to the controls it edits, it never owns them: whoever frees the active control
// sets ActiveControl to none first. Handlers run inside RunGuarded, so a failing edit shows its
// message and the panel goes on.
#include <functional>
#include <span>
#include <vector>

#include <QWidget>

#include "app/UIServices.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QPushButton;
class TComponent;
class TControl3D;
class TQuelmarModel;

class TQuelmarControl3DToolsFrame : public QWidget {
  Q_OBJECT
public:
  TQuelmarControl3DToolsFrame(TUIServices& AUI, QWidget* AParent);

  TControl3D* ActiveControl() const { return FActiveControl; }
  // Stores the control and shows it (UpdateActiveControl).
  void SetActiveControl(TControl3D* AValue);

  // Fired after every edit of the active control: first OnUpdateControl3D with the control, then
  // OnUpdate.
  std::function<void(TQuelmarControl3DToolsFrame* ASender)> OnUpdate;
  std::function<void(TQuelmarControl3DToolsFrame* ASender, TControl3D* AControl)> OnUpdateControl3D;

  // Offers the 3D controls among AComponents in the list and makes the first one active; without
  // any the list stays empty and disabled and nothing is active.
  void AddComponents(std::span<TComponent* const> AComponents);
  // Offers every control in the list, makes the first one active and selects no line.
  void AddControls(std::span<TControl3D* const> AControls);
  // Empty boxes: no line of the list, position and rotation 0, scale 1, wrap mode "Fit", no
  // animation, "Wireframe" and "Normals" clear.
  void Reset();
  // Fills the boxes from the active control; for a model also the wrap mode and its animations,
  // and enables what only a model has. Without an active control, Reset.
  void UpdateActiveControl();

  // The parts, for the model viewer and for tests.
  QComboBox* Components() const { return FComponents; }
  QGroupBox* PositionGroup() const { return FGrpPosition; }
  QGroupBox* RotationGroup() const { return FGrpRotation; }
  QGroupBox* ScalingGroup() const { return FGrpScaling; }
  // Index 0, 1, 2 for X, Y, Z.
  QDoubleSpinBox* PositionBox(int AIndex) const { return FPosEdt[AIndex]; }
  QDoubleSpinBox* RotationBox(int AIndex) const { return FRotEdt[AIndex]; }
  QDoubleSpinBox* ScaleBox(int AIndex) const { return FSclEdt[AIndex]; }
  QComboBox* AnimationBox() const { return FAnimationBox; }
  QComboBox* WrapModeSelect() const { return FWrapModeSelect; }
  QPushButton* CalcSmoothNormalsButton() const { return FBtnCalcSmoothNormals; }
  QPushButton* CalcFaceNormalsButton() const { return FBtnCalcFaceNormals; }
  QPushButton* CalcBiTangentsButton() const { return FBtnCalcBiTangents; }
  QCheckBox* WireframeBox() const { return FChkBx_Wireframe; }
  QCheckBox* NormalsBox() const { return FChkBx_Normals; }
  QCheckBox* AdjustBox() const { return FChkBx_Adjust; }

private:
  // The active control when it is a scene model, else none.
  TQuelmarModel* ActiveModel() const;
  void Refill(std::vector<TControl3D*> AControls, bool ASelectFirst);
  void ComponentsChange(int AIndex);
  void PositionChange();
  void RotationChange();
  void ScaleChange();
  // Puts the active control on the floor (Adjust checked) or its origin on it.
  void AdjustHeight();
  void DoUpdate();
  void WrapModeChange(int AIndex);
  void AnimationChange(int AIndex);
  void WireframeChange(bool AChecked);
  void NormalsChange(bool AChecked);
  enum class TMeshFunction { SmoothNormals, FaceNormals, TangentsAndBinormals };
  void RunMeshFunction(QPushButton* AButton, TMeshFunction AFunction);
  // Enables or disables what only a model has.
  void EnableModelTools(bool AEnabled);
  void ConnectBoxes(QDoubleSpinBox* const (&ABoxes)[3], void (TQuelmarControl3DToolsFrame::*AHandler)());

  TUIServices& FUI;
  QComboBox* FComponents;
  QWidget* FGrpTransform;
  QGroupBox* FGrpPosition;
  QDoubleSpinBox* FPosEdt[3];
  QGroupBox* FGrpRotation;
  QDoubleSpinBox* FRotEdt[3];
  QGroupBox* FGrpScaling;
  QDoubleSpinBox* FSclEdt[3];
  QGroupBox* FGrpAnimation;
  QComboBox* FAnimationBox;
  QGroupBox* FGrpFunctions;
  QComboBox* FWrapModeSelect;
  QCheckBox* FChkBx_Wireframe;
  QPushButton* FBtnCalcSmoothNormals;
  QPushButton* FBtnCalcFaceNormals;
  QPushButton* FBtnCalcBiTangents;
  QGroupBox* FGrpAnalyze;
  QCheckBox* FChkBx_Normals;
  QCheckBox* FChkBx_Adjust;
  TControl3D* FActiveControl = nullptr;
  std::vector<TControl3D*> FControls;
};
