#include "lib/scene/Quelmar.Light.h"

#include "lib/scene/Quelmar.Control.h"
#include "lib/utils/Quelmar.Utils.Math.h"

TQuelmarLight::TQuelmarLight(TComponent* AOwner)
    : TLight(AOwner), FSelfDef(std::make_unique<TLightDef>()), FDef(FSelfDef.get())
{
}

TQuelmarLight::~TQuelmarLight() = default;

const TMetaClass& TQuelmarLight::StaticClass()
{
  static const TMetaClass meta("Quelmar.Light.TQuelmarLight", &TLight::StaticClass(), TClassOf<TQuelmarLight>());
  return meta;
}

void TQuelmarLight::LoadFromDefinition(TLightDef* ADef)
{
  if (ADef == nullptr)
    return;
  FDef = ADef;
  // Two definitions may sanitise to one identifier; the second light then gets a free name
  // instead of failing the whole model.
  if (Name().empty())
    SetName(CollisionFreeComponentName(*this, ADef->GetQualifiedComponentName()));
  SetLightType(ADef->LightType);
  SetColor(ADef->Diffuse.ToAlphaColor());
  SetAmbient(ADef->Ambient);
  SetSpecular(ADef->Specular);
  SetIntensity(ADef->Intensity);
  SetConstantAttenuation(ADef->ConstantAttenuation);
  SetLinearAttenuation(ADef->LinearAttenuation);
  SetQuadraticAttenuation(ADef->QuadraticAttenuation);
  Position().SetPoint(GetMatrixTranslation(ADef->Transform));
  RotationAngle().SetPoint(ADef->Direction);
}

void RegisterQuelmarLightClass()
{
  RegisterClass(TQuelmarLight::StaticClass());
}

void UnregisterQuelmarLightClass()
{
  UnRegisterClass(TQuelmarLight::StaticClass());
}
