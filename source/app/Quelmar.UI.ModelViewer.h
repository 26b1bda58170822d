#pragma once
// The model viewer: the 3D preview of the package browser. A viewport with a fixed stage (a camera
// on a pivot, the lights that turn with it, a large grid floor) shows one model at a time; the 3D
// tools at its right edge edit the shown model.
//
// The stage is the framework's model stage (lib/scene/Quelmar.Viewport.Stage.h), which the
// pictures made of model files share: a shown model hangs in its upright holder, so a file's +Y
// is up and its front faces the camera, and every model shown is framed anew (the pivot at the
// centre of its box, the camera at the distance at which it fills about half of the view's
// height), whatever the zoom on the model before; it is framed again when the view changes its
// shape, until the user turns or zooms the view or edits the model with the tools.
//
// Navigation with the mouse over the view: a drag with the left button turns the pivot, and with
// it the camera, about the vertical axis (one degree per pixel); the wheel moves the camera
// towards the pivot or away from it, half a unit per notch, and stops before its near plane cuts
// into the shown model. The view is drawn through that very camera, so every move shows at once.
#include <memory>
#include <string>

#include <QWidget>

#include "app/UIServices.h"
#include "platform/Types3D.h"

class QSplitter;
class TCamera;
class TComponent;
class TDummy;
class TLight;
class TQuelmarAnimation;
class TQuelmarAssetsPackage;
class TQuelmarControl3DToolsFrame;
class TQuelmarGridMaterialSource;
class TQuelmarModel;
class TQuelmarModelAsset;
class TQuelmarModelStage;
class TQuelmarPlane;
class TQuelmarVaultrix;
class TQuelmarViewport;

// The viewer's mouse navigation over the pivot and the camera on it. The frame forwards the
// viewport's mouse events here; nothing is owned.
class TModelViewerNavigation {
public:
  // One wheel notch moves the camera this far along its axis.
  static constexpr float ZoomStep = 0.5f;
  // The camera stops this far before the pivot unless told otherwise: past it, it would turn round
  // and show the scene from behind, mirrored.
  static constexpr float DefaultNearestDistance = 0.5f;

  TModelViewerNavigation(TDummy& APivot, TCamera& ACamera) : FPivot(APivot), FCamera(ACamera) {}

  // How close to the pivot the wheel may bring the camera (a positive distance).
  float NearestDistance() const { return FNearest; }
  void SetNearestDistance(float AValue) { FNearest = AValue; }

  // Any button: a drag starts at APosition.
  void MouseDown(const TPointF& APosition);
  // True when the view changed. Only while a button is down: with the left one held the pivot
  // turns by the horizontal movement; the position is remembered whatever the button.
  bool MouseMove(bool ALeftButton, const TPointF& APosition);
  void MouseUp() { FMove = false; }
  // True when the view changed: towards the pivot for a positive delta (the wheel turned away from
  // the user), away from it for a negative one; a delta of 0 (a sideways scroll) does nothing.
  bool MouseWheel(int ADelta);

  bool Moving() const { return FMove; }
  const TPointF& Latest() const { return FLatest; }

private:
  TDummy& FPivot;
  TCamera& FCamera;
  float FNearest = DefaultNearestDistance;
  bool FMove = false;
  TPointF FLatest;
};

class TModelViewerFrame : public QWidget {
  Q_OBJECT
public:
  TModelViewerFrame(TUIServices& AUI, QWidget* AParent);
  // Lets the model go (freed when the viewer owns it); the stage goes with the viewport.
  ~TModelViewerFrame() override;

  TQuelmarViewport* Viewport() const { return FViewport; }
  QWidget* ModelEditor() const { return FModelEditor; }
  QSplitter* Splitter() const { return FSplitter1; }
  TQuelmarControl3DToolsFrame* Tools() const { return FCtrl3DFrame; }
  TDummy* CameraDummy() const { return FCameraDummy; }
  TCamera* Camera() const { return FCamera; }
  TLight* Light() const { return FLight; }
  const TQuelmarModelStage& ModelStage() const { return *FModelStage; }
  TModelViewerNavigation& Navigation() { return *FNavigation; }

  TQuelmarVaultrix* CurrentVaultrix() const { return FCurrentVaultrix; }
  TQuelmarAssetsPackage* CurrentPackage() const { return FCurrentPackage; }

  // The shown model, or none.
  virtual TQuelmarModel* GetModel() const { return FModel; }
  // Shows a model made elsewhere: it joins the stage and the tools, its package becomes the
  // current one. The viewer owns it when the model it replaces was its own (a model given here
  // is the caller's otherwise: LinkToModel says so plainly).
  virtual void SetModel(TQuelmarModel* AValue);
  // Frees the model when the viewer owns it; no model is shown afterwards.
  virtual void FreeModel();
  // Hands the shown model to the tools.
  virtual void ActivateModel();
  // The tools edit nothing, the model goes, manager and package are forgotten.
  virtual void Clear();
  virtual void Unset();
  // Unset, then remember the two.
  virtual void LinkVaultrixPackage(TQuelmarVaultrix* AManager, TQuelmarAssetsPackage* APackage);
  // Shows AModel, which stays the caller's.
  void LinkToModel(TQuelmarModel* AValue);
  bool IsModelAvailable() const { return FModel != nullptr; }

  // Shows the model of a file through the loader registry, in the current package.
  virtual void LoadModel(const std::string& AFilename, bool AIsTemporary);
  // Shows a model asset's definition (none: the view stays empty). With AIsTemporary the viewer
  // owns the model and frees it with the next Clear, Unset or load. A failure is shown in a
  // message box, never raised.
  virtual void LoadModel(TQuelmarModelAsset* AAsset, bool AIsTemporary);
  // Adds the animation of a further file to the shown model (no baking) and lists it in the tools;
  // returns it, none without a model or when the file brings none. Errors reach the caller.
  TQuelmarAnimation* AddAnimationToModel(const std::string& AFilename);

private:
  void BuildStage();
  // The settings every shown model gets: on the stage, fitted, framed.
  void SetUpModel();
  // The view looks at the shown model from the front, framed (the stage's origin without one).
  void FrameModel();

  TUIServices& FUI;
  // Owns the viewport, which owns the stage and every model it shows (a Qt widget owns no
  // components).
  std::unique_ptr<TComponent> FStage;
  TQuelmarViewport* FViewport = nullptr;
  std::unique_ptr<TQuelmarModelStage> FModelStage;
  TDummy* FCameraDummy = nullptr;
  TCamera* FCamera = nullptr;
  TLight* FLight = nullptr;
  TQuelmarPlane* FPlane = nullptr;
  TQuelmarGridMaterialSource* FPlaneMat = nullptr;
  std::unique_ptr<TModelViewerNavigation> FNavigation;
  TQuelmarVaultrix* FCurrentVaultrix = nullptr;
  TQuelmarAssetsPackage* FCurrentPackage = nullptr;
  TQuelmarModel* FModel = nullptr;
  bool FOwnsModel = false;
  // The view shows the model as framing left it (no drag, wheel or tool edit since): a new shape
  // of the view frames it again.
  bool FFramed = false;
  QWidget* FModelEditor = nullptr;
  QSplitter* FSplitter1 = nullptr;
  TQuelmarControl3DToolsFrame* FCtrl3DFrame = nullptr;
};
