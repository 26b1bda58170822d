#pragma once
// The base of every definition that sits in the scene hierarchy (a local transformation and a
// reference to the definition that owns it: a mesh, the model, a joint), and the two plain scene
// definitions built on it, lights and cameras.
#include <cstdint>
#include <string>

#include "lib/formats/obm/Quelmar.DefTypes.h"
#include "platform/Context3D.h"
#include "platform/Types3D.h"

class TModelDef;

class TTransformDef : public TCustomDef {
public:
  TTransformDef() = default;

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TTransformDef"; }

  // The owning definition (not owned); none for a root.
  TCustomDef* Owner() const { return FOwner; }
  // Sets the owner and remembers its Id (empty for none), which the file form stores.
  void SetOwner(TCustomDef* AOwner);
  // The owner's Id, kept also while the owner is not resolved yet.
  const std::string& OwnerId() const { return FOwnerId; }

  // Appends "Owner" (the owner's Id, or null without owner) and "Transform" (16 numbers, row by
  // row).
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // Without an owner, "Owner" names it: the model's FindDefById resolves it now when it can (the
  // Id is kept either way). An owner set already stays, and "Owner" is not read. A missing or
  // empty "Transform" keeps the current matrix.
  void FromJSON(TModelDef* AModel, const TJSONValue& AValue) override;

  // The local transformation (row-vector convention, translation in the fourth row).
  TMatrix3D Transform = TMatrix3D::Identity();

protected:
  std::string FOwnerId;
  TCustomDef* FOwner = nullptr;
};

// The base of lights and cameras: the model they belong to, a component name for the scene, and
// the owner resolved in the second reading pass when the first could not.
class TSceneObjectDef : public TTransformDef {
public:
  // The owner when it is the model, the owner's model when it is a mesh, none otherwise.
  TModelDef* Model() const;
  // The Id as an identifier for the scene's component; "<APrefix>_<n>" for an empty Id, n a number
  // that no other living definition has.
  std::string QualifiedComponentName(const char* APrefix) const;
  // An owner still missing is looked up by its stored Id; true.
  bool LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AValue) override;

protected:
  TSceneObjectDef();

private:
  uint64_t FSerial;
};

// A light. Creating one does not add it to its model: hand it to TModelDef::AddLight, which then
// owns it.
class TLightDef : public TSceneObjectDef {
public:
  explicit TLightDef(TTransformDef* AOwner = nullptr);

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TLightDef"; }
  int64_t GetSize() const override;
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // "LightType" exactly "Directional" or "Spot" selects that kind, anything else a point light;
  // every other member missing keeps its value. The owner the light was created with stays, unless
  // "Owner" is null: a light stored without owner reads back without one.
  void FromJSON(TModelDef* AModel, const TJSONValue& AValue) override;
  std::string GetQualifiedComponentName() const { return QualifiedComponentName("Light"); }

  TLightType LightType = TLightType::Point;
  TPoint3D Direction{0, 1, 0};
  TAlphaColorF Diffuse{1, 1, 1, 1};
  TAlphaColorF Ambient{0, 0, 0, 1};
  TAlphaColorF Specular{1, 1, 1, 1};
  float Intensity = 100;
  float ConstantAttenuation = 1;
  float LinearAttenuation = 0;
  float QuadraticAttenuation = 0;
  float SpotCutOff = 180;
  float SpotExponent = 0;
};

enum class TCameraType : uint8_t { PerspectiveCamera, OrthographicCamera };

// A camera. Creating one does not add it to its model: hand it to TModelDef::AddCamera, which then
// owns it.
class TCameraDef : public TSceneObjectDef {
public:
  explicit TCameraDef(TTransformDef* AOwner = nullptr);

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TCameraDef"; }
  int64_t GetSize() const override;
  // The object carries "Type" twice: the class name, then "Orthographic" or "Perspective".
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // The stored "Owner" always wins over the owner the camera was created with; it is resolved in
  // the second pass, so it may name any definition of the model. The last "Type" member exactly
  // "Orthographic" selects the orthographic projection.
  void FromJSON(TModelDef* AModel, const TJSONValue& AValue) override;
  std::string GetQualifiedComponentName() const { return QualifiedComponentName("Camera"); }

  // The projection (the definition's "_Type").
  TCameraType CameraType = TCameraType::PerspectiveCamera;
  // The name of the scene object the camera looks at.
  std::string Target;
  float FOV = 45;
  // The Single nearest to 1.777778 (not the one nearest to 16/9).
  float AspectRatio = 1.777778f;
  float NearPlane = 1;
  float FarPlane = 1000;
};
