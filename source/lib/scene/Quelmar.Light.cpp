/*
 * Fills a platform light from a model's light definition and lists the fields a deep copy takes
 * over. Loading copies values through the setters, so later changes to the definition reach the
 * light only when it is loaded again. The loaded definition is held by plain pointer and must
 * outlive its use through Def().
 */
#include "lib/scene/Quelmar.Light.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"

#include "lib/scene/Quelmar.Control.h"
#include "lib/utils/Quelmar.Utils.Math.h"

// FSelfDef is declared before FDef, so it already exists when FDef takes its pointer; keep that
// member order.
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
  // FSelfDef is not released here, and the destructor never frees the loaded definition.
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

const TDuplicationFields& TQuelmarLight::DuplicationFields()
{
  // For a light still on its own definition the entry yields null, and the null test leaves the
  // copy on its own FSelfDef. Handing over the source's pointer would dangle once the source is
  // freed.
  static const TDuplicationFields fields{{
      // A light's own definition stays its own; a loaded one is shared.
      QV_DUP_OBJECT(TQuelmarLight, Shared, "FDef", S.FDef == S.FSelfDef.get() ? nullptr : S.FDef,
                    if (V != nullptr) C.FDef = static_cast<TLightDef*>(V)),
      QV_DUP_VALUE(TQuelmarLight, "FAmbient", C.SetAmbient(S.FAmbient)),
      QV_DUP_VALUE(TQuelmarLight, "FSpecular", C.SetSpecular(S.FSpecular)),
      QV_DUP_VALUE(TQuelmarLight, "FIntensity", C.SetIntensity(S.FIntensity)),
      QV_DUP_VALUE(TQuelmarLight, "FConstantAttenuation", C.SetConstantAttenuation(S.FConstantAttenuation)),
      QV_DUP_VALUE(TQuelmarLight, "FLinearAttenuation", C.SetLinearAttenuation(S.FLinearAttenuation)),
      QV_DUP_VALUE(TQuelmarLight, "FQuadraticAttenuation", C.SetQuadraticAttenuation(S.FQuadraticAttenuation)),
  }};
  return fields;
}

void RegisterQuelmarLightClass()
{
  RegisterClass(TQuelmarLight::StaticClass());
}

void UnregisterQuelmarLightClass()
{
  UnRegisterClass(TQuelmarLight::StaticClass());
}
