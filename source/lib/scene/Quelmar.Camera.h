#pragma once
// The framework's camera (TQuelmarCamera): the platform camera with near and far planes, loaded
// from a camera definition.
//
// A camera always owns a definition of its own, made with it and freed with it, and shows it as
// Def until LoadFromDefinition takes another: building a camera from a model never adds anything to
// that model's definition, however often the model is built.
#include <memory>
#include <string>

#include "lib/formats/obm/Quelmar.DefTypes.Transform.h"
#include "platform/Controls3D.h"

struct TDuplicationFields;

class TQuelmarCamera : public TCamera {
public:
  explicit TQuelmarCamera(TComponent* AOwner);
  ~TQuelmarCamera() override;

  static const TMetaClass& StaticClass();
  // The fields a deep copy takes over (see Quelmar.Utils.Duplication.h).
  static const TDuplicationFields& DuplicationFields();

  // The definition in use: the camera's own one until LoadFromDefinition; never none.
  TCameraDef* Def() const { return FDef; }

  // The platform's angle of view, in degrees.
  float FOV() const { return AngleOfView(); }
  void SetFOV(float AValue) { SetAngleOfView(AValue); }
  float NearPlane() const { return FNearPlane; }
  void SetNearPlane(float AValue) { FNearPlane = AValue; }
  float FarPlane() const { return FFarPlane; }
  void SetFarPlane(float AValue) { FFarPlane = AValue; }
  // Set by AssignFrom and by every rebuild of the local matrix; nothing clears it.
  bool UpdateNeeded() const { return FUpdateNeeded; }
  // The camera has no projection of its own: reading it raises an Exception with an empty message.
  TMatrix3D PerspectiveMatrix() const;

  // Takes the definition's target (the top-level component of that name, when it is a 3D
  // control; else none), angle of view, planes, and its transformation as the local matrix
  // (position, scale and rotation taken apart). A camera without a name takes the definition's
  // component name, made free among its siblings first. Nothing for none.
  virtual void LoadFromDefinition(TCameraDef* ADef);
  // Another camera's absolute position, rotation, target and angle of view; a TQuelmarCamera's
  // planes too. Any other object changes nothing.
  void AssignFrom(const TObject* ASource);
  // The viewport calls it when UpdateNeeded; it does nothing.
  virtual void Update() {}

  void MatrixChanged() override;

private:
  std::unique_ptr<TCameraDef> FSelfDef;
  TCameraDef* FDef = nullptr;
  bool FUpdateNeeded = false;
  float FNearPlane = 1.0f;
  float FFarPlane = 10000.0f;
};

void RegisterQuelmarCameraClass();
void UnregisterQuelmarCameraClass();
