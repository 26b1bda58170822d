#pragma once
// The framework's light (TQuelmarLight): the platform light with the values a model definition
// carries (ambient and specular colours, intensity, attenuation), loaded from a light definition.
//
// A light always owns a definition of its own, made with it and freed with it, and shows it as Def
// until LoadFromDefinition takes another: building a light from a model never adds anything to
// that model's definition, however often the model is built.
#include <memory>
#include <string>

#include "lib/formats/obm/Quelmar.DefTypes.Transform.h"
#include "platform/Controls3D.h"

struct TDuplicationFields;

class TQuelmarLight : public TLight {
public:
  explicit TQuelmarLight(TComponent* AOwner);
  ~TQuelmarLight() override;

  static const TMetaClass& StaticClass();
  // The fields a deep copy takes over (see Quelmar.Utils.Duplication.h).
  static const TDuplicationFields& DuplicationFields();

  // The definition in use: the light's own one until LoadFromDefinition; never none.
  TLightDef* Def() const { return FDef; }

  const TAlphaColorF& Ambient() const { return FAmbient; }
  virtual void SetAmbient(const TAlphaColorF& AValue) { FAmbient = AValue; }
  const TAlphaColorF& Specular() const { return FSpecular; }
  virtual void SetSpecular(const TAlphaColorF& AValue) { FSpecular = AValue; }
  float Intensity() const { return FIntensity; }
  void SetIntensity(float AValue) { FIntensity = AValue; }
  float ConstantAttenuation() const { return FConstantAttenuation; }
  virtual void SetConstantAttenuation(float AValue) { FConstantAttenuation = AValue; }
  float LinearAttenuation() const { return FLinearAttenuation; }
  virtual void SetLinearAttenuation(float AValue) { FLinearAttenuation = AValue; }
  float QuadraticAttenuation() const { return FQuadraticAttenuation; }
  virtual void SetQuadraticAttenuation(float AValue) { FQuadraticAttenuation = AValue; }

  // Takes the definition's kind, colours, intensity and attenuation, its translation as position
  // and its Direction as rotation angles (spot cut-off and exponent stay the light's). A light
  // without a name takes the definition's component name, made free among its siblings first.
  // Nothing for none.
  virtual void LoadFromDefinition(TLightDef* ADef);

private:
  std::unique_ptr<TLightDef> FSelfDef;
  TLightDef* FDef = nullptr;
  TAlphaColorF FAmbient{0, 0, 0, 1};
  TAlphaColorF FSpecular{1, 1, 1, 1};
  float FIntensity = 0;
  float FConstantAttenuation = 1;
  float FLinearAttenuation = 0;
  float FQuadraticAttenuation = 0;
};

void RegisterQuelmarLightClass();
void UnregisterQuelmarLightClass();
