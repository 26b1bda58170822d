#pragma once
// The model viewer: the 3D preview of the package browser. A viewport with a fixed stage (a camera
// on a pivot, a point light, a large grid floor) shows one model at a time; the 3D tools at its
// right edge edit the shown model.
//
// Navigation with the mouse over the view: a drag with the left button turns the pivot, and with
// it the camera, about the vertical axis (one degree per pixel); the wheel moves the camera
// towards the pivot or away from it, half a unit per notch. The view is drawn through that very
// camera, so every move shows at once.
#include "platform/Types3D.h"

class TCamera;
class TDummy;

// The viewer's mouse navigation over the pivot and the camera on it. The frame forwards the
// viewport's mouse events here; nothing is owned.
class TModelViewerNavigation {
public:
  // One wheel notch moves the camera this far along its axis.
  static constexpr float ZoomStep = 0.5f;
  // The camera stops this far before the pivot: past it, it would turn round and show the scene
  // from behind, mirrored.
  static constexpr float NearestDistance = 0.5f;

  TModelViewerNavigation(TDummy& APivot, TCamera& ACamera) : FPivot(APivot), FCamera(ACamera) {}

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
  bool FMove = false;
  TPointF FLatest;
};
