#pragma once
// The stage a model is shown on: the model viewer's, and that of every picture made of a model
// file (bench/bench_model_to_png). Everything that decides how a shown model looks from where it
// is first seen lives here, once.
//
// Up is up. The scene's Y axis points down, while model files put +Y up (glTF by definition; OBJ,
// PLY, STL and Babylon files as the common exporters write them). Definitions keep the file's
// coordinates; a shown model hangs in the stage's upright holder, which is turned 180 degrees
// about X: the file's +Y points up and its +Z (its front) faces the camera, as other viewers show
// the file by default, and +X is to the right. The turn is a rotation, not a mirror, so windings
// and the faces culled as back faces stay what the file means. The holder also scales: one unit of
// the model (a fitted model is one unit across) is ModelSize units of the stage, so that the
// camera, whose near plane lies one unit before it, has room to come close.
//
// The camera sits on a pivot and looks at it from the front, a little from above (the floor stays
// a floor, not a line). Framing puts the pivot at the centre of the model's box and the camera at
// the distance at which the box's bounding sphere just fits the view's height, as other viewers
// frame a file; zooming stops before the camera's near plane reaches that sphere.
//
// The lights turn with the camera: a key light a little from above and from the left and a weaker
// fill light from below and from the right shine from the camera, so that whatever side the user
// looks at, the faces turned towards the camera are lit and the shading still shows the shape; a
// weak back light shines from behind the model, a little from above, towards the camera. A
// double-sided face seen from behind needs no light of its own: the materials light it as its front.
#include "platform/Controls3D.h"

class TQuelmarMesh;

class TQuelmarModelStage {
public:
  // One unit of the model (a fitted model's size) in units of the stage.
  static constexpr float ModelSize = 4;
  // Degrees the view looks down on the stage (as the design camera does: 5 units up at 20 away).
  static const float Elevation;
  // The camera's distance before any model is framed.
  static constexpr float DefaultDistance = 10;
  // The camera's near plane: nothing nearer than this is drawn.
  static constexpr float NearPlane = 1;

  // Builds the holder, the pivot with its camera and the lights below AParent (a viewport), owned
  // by AOwner (which frees them).
  TQuelmarModelStage(TComponent* AOwner, TFmxObject* AParent);

  // The holder a shown model hangs in.
  TDummy* Upright() const { return FUpright; }
  TDummy* Pivot() const { return FPivot; }
  TCamera* Camera() const { return FCamera; }
  // The key light, the fill light and the back light.
  TLight* Light() const { return FLight; }
  TLight* Fill() const { return FFill; }
  TLight* Back() const { return FBack; }

  // Shows a built model on the stage: it hangs in the upright holder and fits into one unit of the
  // model (wrap mode Fit, which reaches the meshes the model has now).
  void Show(TQuelmarMesh& AModel) const;

  // Looks at a box of the scene (a model's absolute box) from the front: the pivot at its centre,
  // turned to face front, the camera at the framing distance of the box in a view of AAspect
  // (width / height; a view narrower than high fits the box's width). An empty or inverted box
  // frames the stage's origin at the default distance.
  void Frame(const TBoundingBox& ABox, float AAspect);
  // The closest the camera may come to the pivot (its distance, positive).
  float NearestDistance() const { return FNearest; }

  // The distance at which a sphere of ARadius just fits a view of AAngleOfView degrees (vertical)
  // and AAspect (width / height).
  static float FramingDistance(float ARadius, float AAngleOfView, float AAspect);

private:
  TDummy* FUpright = nullptr;
  TDummy* FPivot = nullptr;
  TCamera* FCamera = nullptr;
  TLight* FLight = nullptr;
  TLight* FFill = nullptr;
  TLight* FBack = nullptr;
  float FNearest = 0.5f;
};
