/*
 * Reads and writes the part of a scene definition that places it in the hierarchy, and the lights
 * and cameras built on it. Each ToJSON and FromJSON runs its base version first and then adds or
 * reads its own members. An owner is held both as a pointer and as an Id, so a reference to a
 * definition that does not exist yet survives the first reading pass. LateResolveFromJSON then
 * turns a remaining Id into a pointer, which cameras rely on because their FromJSON clears the
 * pointer on purpose.
 */
#include "lib/formats/obm/Quelmar.DefTypes.Transform.h"

#include <atomic>

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "platform/SysUtils.h"

// ---- TTransformDef ----------------------------------------------------------------------------

void TTransformDef::SetOwner(TCustomDef* AOwner)
{
  FOwner = AOwner;
  // The Id is copied as text at this moment, so a later change of the owner's Id is not followed
  // here.
  FOwnerId = AOwner ? AOwner->Id.str() : std::string();
}

TJSONValue TTransformDef::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object = TCustomDef::ToJSON(AAllocator);
  // The Id comes from the owner itself and not from FOwnerId, so an Id changed after SetOwner is
  // written in its present form.
  if (FOwner)
    JSONAddString(object, "Owner", FOwner->Id, AAllocator);
  else
    JSONAddNull(object, "Owner", AAllocator);
  JSONAddString(object, "Transform", Matrix3DToStr(Transform), AAllocator);
  return object;
}

void TTransformDef::FromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  TCustomDef::FromJSON(AModel, AValue);
  // An owner set before reading, for example by a constructor, wins here. TCameraDef::FromJSON
  // overrides this rule afterwards.
  if (!FOwner) {
    FOwnerId = ReadJSONString(AValue, "Owner", "");
    if (!FOwnerId.empty() && AModel)
      FOwner = AModel->FindDefById(FOwnerId);
  } else if (FOwnerId.empty()) {
    // The owner had an empty Id when it was set; the Id it bears by now is taken over.
    FOwnerId = FOwner->Id;
  }
  Transform = ReadJSONMatrix3D(AValue, "Transform", Transform);
}

// ---- TSceneObjectDef --------------------------------------------------------------------------

namespace {

// Shared by lights and cameras and atomic, so definitions constructed on different threads draw
// different numbers. The increment comes before the read, so the first serial is 1.
std::atomic<uint64_t> GSceneObjectSerial{0};

} // namespace

TSceneObjectDef::TSceneObjectDef() : FSerial(++GSceneObjectSerial) {}

TModelDef* TSceneObjectDef::Model() const
{
  // The cast also gives null for a missing owner, and for one that is no mesh, such as a joint;
  // both end without a model.
  auto* mesh = dynamic_cast<TMeshDef*>(FOwner);
  if (!mesh)
    return nullptr;
  if (TModelDef* model = mesh->AsModelDef())
    return model;
  return mesh->Model();
}

std::string TSceneObjectDef::QualifiedComponentName(const char* APrefix) const
{
  // Every character of the Id yields at least one character, so only an empty Id reaches the
  // fallback. "my lamp" becomes "my_lamp", while an empty Id with serial 7 and prefix "Light"
  // becomes "Light_7".
  std::string name = ToValidIdentifier(Id);
  if (name.empty())
    name = Format("%s_%d", APrefix, FSerial);
  return name;
}

bool TSceneObjectDef::LateResolveFromJSON(TModelDef* AModel, const TJSONValue&)
{
  // Does nothing once an owner is set, so calling it again does no harm. An Id that FindDefById
  // does not find leaves the owner null, and the result is still true.
  if (!FOwnerId.empty() && !FOwner && AModel)
    FOwner = AModel->FindDefById(FOwnerId);
  return true;
}

// ---- TLightDef --------------------------------------------------------------------------------

namespace {

const char* LightTypeText(TLightType AType)
{
  switch (AType) {
  case TLightType::Directional:
    return "Directional";
  case TLightType::Spot:
    return "Spot";
  case TLightType::Point:
    break;
  }
  return "Point";
}

} // namespace

TLightDef::TLightDef(TTransformDef* AOwner)
{
  SetOwner(AOwner);
}

int64_t TLightDef::GetSize() const
{
  // A TLightDef already contains its TCustomDef part, so the base's sizeof is taken off before the
  // full sizeof is added; otherwise that part would count twice.
  return TCustomDef::GetSize() - int64_t(sizeof(TCustomDef)) + int64_t(sizeof(*this));
}

TJSONValue TLightDef::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object = TTransformDef::ToJSON(AAllocator);
  JSONAddString(object, "LightType", LightTypeText(LightType), AAllocator);
  JSONAddString(object, "Direction", Point3DToStr(Direction), AAllocator);
  JSONAddString(object, "Diffuse", ColorFToStr(Diffuse), AAllocator);
  JSONAddString(object, "Ambient", ColorFToStr(Ambient), AAllocator);
  JSONAddString(object, "Specular", ColorFToStr(Specular), AAllocator);
  JSONAddFloat(object, "Intensity", Intensity, AAllocator);
  JSONAddFloat(object, "ConstantAttenuation", ConstantAttenuation, AAllocator);
  JSONAddFloat(object, "LinearAttenuation", LinearAttenuation, AAllocator);
  JSONAddFloat(object, "QuadraticAttenuation", QuadraticAttenuation, AAllocator);
  JSONAddFloat(object, "SpotCutOff", SpotCutOff, AAllocator);
  JSONAddFloat(object, "SpotExponent", SpotExponent, AAllocator);
  return object;
}

void TLightDef::FromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  TTransformDef::FromJSON(AModel, AValue);
  // A light keeps the model it is read into as its owner; one written without owner (as the
  // readers make them) reads back without, so that what was stored comes back as it was.
  if (const TJSONValue* owner = FindJSONMember(AValue, "Owner"); owner && owner->IsNull())
    SetOwner(nullptr);
  const std::string type = ReadJSONString(AValue, "LightType", "");
  // The comparison is case-sensitive, so "spot" gives a point light. A missing "LightType" does so
  // too: unlike the members below, it does not fall back to the current value.
  LightType = type == "Directional" ? TLightType::Directional : type == "Spot" ? TLightType::Spot : TLightType::Point;
  Direction = ReadJSONPoint3D(AValue, "Direction", Direction);
  Diffuse = ReadJSONColorF(AValue, "Diffuse", Diffuse);
  Ambient = ReadJSONColorF(AValue, "Ambient", Ambient);
  Specular = ReadJSONColorF(AValue, "Specular", Specular);
  Intensity = static_cast<float>(ReadJSONFloat(AValue, "Intensity", Intensity));
  ConstantAttenuation = static_cast<float>(ReadJSONFloat(AValue, "ConstantAttenuation", ConstantAttenuation));
  LinearAttenuation = static_cast<float>(ReadJSONFloat(AValue, "LinearAttenuation", LinearAttenuation));
  QuadraticAttenuation = static_cast<float>(ReadJSONFloat(AValue, "QuadraticAttenuation", QuadraticAttenuation));
  SpotCutOff = static_cast<float>(ReadJSONFloat(AValue, "SpotCutOff", SpotCutOff));
  SpotExponent = static_cast<float>(ReadJSONFloat(AValue, "SpotExponent", SpotExponent));
}

// ---- TCameraDef -------------------------------------------------------------------------------

TCameraDef::TCameraDef(TTransformDef* AOwner)
{
  SetOwner(AOwner);
}

int64_t TCameraDef::GetSize() const
{
  return TCustomDef::GetSize() - int64_t(sizeof(TCustomDef)) + int64_t(sizeof(*this));
}

TJSONValue TCameraDef::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object = TTransformDef::ToJSON(AAllocator);
  // This second "Type" must come after the one the base call has written, because FromJSON takes
  // the last one as the projection.
  JSONAddString(object, "Type", CameraType == TCameraType::OrthographicCamera ? "Orthographic" : "Perspective",
                AAllocator);
  JSONAddString(object, "Target", Target, AAllocator);
  JSONAddFloat(object, "FOV", FOV, AAllocator);
  JSONAddFloat(object, "AspectRatio", AspectRatio, AAllocator);
  JSONAddFloat(object, "NearPlane", NearPlane, AAllocator);
  JSONAddFloat(object, "FarPlane", FarPlane, AAllocator);
  return object;
}

void TCameraDef::FromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  TTransformDef::FromJSON(AModel, AValue);
  // The stored owner replaces the one the camera was made with, resolved once the whole model
  // exists (it may be a joint, which is read after the cameras).
  FOwnerId = ReadJSONString(AValue, "Owner", "");
  // Drops even an owner the base call has just resolved. LateResolveFromJSON looks up only while
  // FOwner is null, so a pointer kept here would block the stored Id. Until that pass has run,
  // Model() returns null.
  FOwner = nullptr;
  // The projection is the second "Type" member; the first is the class name.
  const TJSONValue* lastType = nullptr;
  // The loop runs to the end without a break, so a later "Type" replaces an earlier one. If only
  // the class name is there, it differs from "Orthographic" and the camera becomes a perspective
  // one.
  if (AValue.IsObject())
    for (auto it = AValue.MemberBegin(); it != AValue.MemberEnd(); ++it)
      if (std::string_view(it->name.GetString(), it->name.GetStringLength()) == "Type")
        lastType = &it->value;
  const bool orthographic = lastType && lastType->IsString() &&
                            std::string_view(lastType->GetString(), lastType->GetStringLength()) == "Orthographic";
  CameraType = orthographic ? TCameraType::OrthographicCamera : TCameraType::PerspectiveCamera;
  Target = ReadJSONString(AValue, "Target", Target);
  FOV = static_cast<float>(ReadJSONFloat(AValue, "FOV", FOV));
  AspectRatio = static_cast<float>(ReadJSONFloat(AValue, "AspectRatio", AspectRatio));
  NearPlane = static_cast<float>(ReadJSONFloat(AValue, "NearPlane", NearPlane));
  FarPlane = static_cast<float>(ReadJSONFloat(AValue, "FarPlane", FarPlane));
}
