/*
 * Builds material sources from a model's material definitions and registers the source classes. A
 * request with a resolved reference, or with none, first looks under the owner for a source
 * already made from the same definition. Otherwise MakeMaterial picks the class by the
 * definition's kind and fills in colours, pictures and switches; CreateMaterial turns on vertex
 * colours afterwards, and layered definitions come back to it for each layer. A source made here
 * is owned by the component passed in and carries its definition in TagObject, which the search
 * compares. The registration functions work on one shared set of class descriptions.
 */
#include "lib/materials/Quelmar.Material.h"

#include <array>
#include <cmath>

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/materials/Quelmar.Material.Blinn.h"
#include "lib/materials/Quelmar.Material.BumpMap.h"
#include "lib/materials/Quelmar.Material.Grid.h"
#include "lib/materials/Quelmar.Material.Lambert.h"
#include "lib/materials/Quelmar.Material.Layered.h"
#include "lib/materials/Quelmar.Material.NormalMap.h"
#include "lib/materials/Quelmar.Material.Phong.h"
#include "lib/materials/Quelmar.Material.VertexColor.h"
#include "platform/ClassRegistry.h"
#include "platform/DuplicationFields.h"

namespace {

// The picture of a channel's slot. The result is kept while the source copies the picture: for a
// texture adopted from a bitmap cache the slot hands out a copy that the result owns, and a bare
// pointer into it would be freed before it is read.
TAssetBitmapInstance BitmapOf(const TMaterialDef& ADef, TColorChannelDef AChannel)
{
  TTextureDef* texture = ADef.GetTexture(AChannel);
  return texture != nullptr ? texture->GetAssetBitmapInstance(false) : TAssetBitmapInstance{};
}

// With AWithEmissive false the source keeps the emissive colour it already has; the other values
// are overwritten.
void ApplyColours(TQuelmarDefaultMaterialSource& ASource, const TMaterialDef& ADef, bool AWithEmissive)
{
  ASource.SetUseColorClipping(ADef.UseClipping);
  ASource.SetClippingColorF(ADef.Clipping);
  ASource.SetDiffuseF(ADef.Diffuse);
  ASource.SetAmbientF(ADef.Ambient);
  if (AWithEmissive)
    ASource.SetEmissiveF(ADef.Emissive);
  ASource.SetSpecularF(ADef.Specular);
  ASource.SetShininess(TQuelmarMaterial::ShininessOf(ADef.SpecPow));
}

// Texture 0 from the diffuse channel; without one, no texturing.
void ApplyDiffuseTexture(TQuelmarDefaultMaterialSource& ASource, const TMaterialDef& ADef)
{
  if (const TAssetBitmapInstance diffuse = BitmapOf(ADef, TColorChannelDef::Diffuse); diffuse.Bitmap) {
    ASource.SetUseTexturing(true);
    ASource.SetUseTexture0(true);
    ASource.SetTexture(diffuse.Bitmap);
    ASource.UpdateDefaultBitmaps();
  } else {
    ASource.SetUseTexturing(false);
    ASource.SetUseTexture0(false);
  }
}

template <class T>
T* MakeSource(TComponent* AOwner, TMaterialDef* ADef)
{
  T* source = TComponent::Create<T>(AOwner);
  // FindMaterial recognises a source by this tag; without it a later request would not find the
  // source and would make another.
  source->TagObject = ADef;
  return source;
}

} // namespace

float TQuelmarMaterial::ShininessOf(float ASpecPow)
{
  // In double, so that the product is the exact one of the stored single (0.123 gives 13, 10.2
  // gives 11) and does not round onto an integer in single precision.
  const double power = double(ASpecPow);
  // Below 1 the power counts as a share of 100, from 1 up it is the shininess itself, and both are
  // rounded up: 0.5 gives 50, 0 gives 0, 1 gives 1.
  return float(power < 1.0 ? std::ceil(power * 100.0) : std::ceil(power));
}

TMaterialDef& TQuelmarMaterial::DefaultMaterialDef()
{
  // Belongs to no model and is never changed: every source made from it shares it.
  static TMaterialDef fallback(nullptr, "default");
  return fallback;
}

bool TQuelmarMaterial::ShowsVertexColours(const TMaterialDef& ADef, bool AVertexColours)
{
  // A vertex-colour definition shows them whatever the vertices are said to have. A layered one
  // answers false because each layer is decided on its own when CreateMaterial makes its source.
  switch (ADef.Kind) {
  case TMaterialDefKind::mkVertexColor: return true;
  case TMaterialDefKind::mkLayered: return false;
  default: return ADef.UseVertexColor && AVertexColours;
  }
}

TMaterialSource* TQuelmarMaterial::FindMaterial(TComponent* AOwner, const TMaterialDef* ADef, bool AVertexColours)
{
  if (AOwner == nullptr)
    return nullptr;
  for (int i = 0; i < AOwner->ComponentCount(); ++i) {
    TComponent* component = AOwner->Components(i);
    if (auto* source = dynamic_cast<TMaterialSource*>(component); source != nullptr && source->TagObject == ADef) {
      // One definition may have two sources: for vertices with colours and for vertices without.
      auto* shaded = dynamic_cast<TQuelmarDefaultMaterialSource*>(source);
      // The source must also agree on vertex colours. Say a Lambert definition with UseVertexColor
      // has a source made with AVertexColours true: a search with false compares true with false
      // and goes on, so the caller makes a second source. Sources outside the default family, such
      // as layered ones, match on the tag alone.
      if (shaded == nullptr || ADef == nullptr || shaded->UseVertexColor() == ShowsVertexColours(*ADef, AVertexColours))
        return source;
    }
    if (TMaterialSource* found = FindMaterial(component, ADef, AVertexColours))
      return found;
  }
  return nullptr;
}

TMaterialSource* TQuelmarMaterial::CreateMaterial(TComponent* AOwner, TModelDef* AModel, const TMaterialRefDef* ADef)
{
  return CreateMaterial(AOwner, AModel, ADef, true);
}

TMaterialSource* TQuelmarMaterial::CreateMaterial(TComponent* AOwner, TModelDef* AModel, const TMaterialRefDef* ADef,
                                                  bool AVertexColours)
{
  if (AModel == nullptr)
    return nullptr;
  if (ADef == nullptr) {
    // A missing reference still gives a material. Such requests share one definition object, so
    // the search can find the source made for an earlier one under this owner.
    TMaterialDef& fallback = DefaultMaterialDef();
    if (TMaterialSource* existing = FindMaterial(AOwner, &fallback, AVertexColours))
      return existing;
    return CreateMaterial(AOwner, &fallback, AVertexColours);
  }
  TMaterialDef* definition = ADef->Reference;
  if (definition != nullptr) {
    if (TMaterialSource* existing = FindMaterial(AOwner, definition, AVertexColours))
      return existing;
  } else {
    // An unresolved reference is looked up in the model by its id; an id the model does not know
    // gives nullptr.
    definition = AModel->GetMaterial(ADef->Id.str());
    if (definition == nullptr)
      return nullptr;
  }
  return CreateMaterial(AOwner, definition, AVertexColours);
}

TMaterialSource* TQuelmarMaterial::CreateMaterial(TComponent* AOwner, TMaterialDef* ADef)
{
  return CreateMaterial(AOwner, ADef, true);
}

TMaterialSource* TQuelmarMaterial::CreateMaterial(TComponent* AOwner, TMaterialDef* ADef, bool AVertexColours)
{
  // MakeMaterial gives nullptr for a missing definition or owner. The cast is then null as well
  // and the condition stops there, before it reads the definition.
  TMaterialSource* source = MakeMaterial(AOwner, ADef, AVertexColours);
  // Vertex colours multiply the material's colour and texture, for every kind that samples them.
  if (auto* shaded = dynamic_cast<TQuelmarDefaultMaterialSource*>(source);
      shaded != nullptr && ShowsVertexColours(*ADef, AVertexColours) && !shaded->UseVertexColor())
    shaded->SetUseVertexColor(true);
  return source;
}

TMaterialSource* TQuelmarMaterial::MakeMaterial(TComponent* AOwner, TMaterialDef* ADef, bool AVertexColours)
{
  // A source is a component its owner frees; without an owner nothing would.
  if (ADef == nullptr || AOwner == nullptr)
    return nullptr;
  const TMaterialDef& def = *ADef;
  switch (def.Kind) {
  case TMaterialDefKind::mkColor: {
    auto* source = MakeSource<TQuelmarLambertMaterialSource>(AOwner, ADef);
    source->SetUseTexturing(false);
    source->SetUseTexture0(false);
    // Not the last word: CreateMaterial turns it on again when the definition and the vertices ask
    // for it.
    source->SetUseVertexColor(false);
    source->SetUseLighting(true);
    ApplyColours(*source, def, true);
    return source;
  }
  case TMaterialDefKind::mkLambert:
  case TMaterialDefKind::mkPhong:
  case TMaterialDefKind::mkBlinnPhong: {
    TQuelmarDefaultMaterialSource* source = nullptr;
    if (def.Kind == TMaterialDefKind::mkLambert)
      source = MakeSource<TQuelmarLambertMaterialSource>(AOwner, ADef);
    else if (def.Kind == TMaterialDefKind::mkPhong)
      source = MakeSource<TQuelmarPhongMaterialSource>(AOwner, ADef);
    else
      source = MakeSource<TQuelmarBlinnMaterialSource>(AOwner, ADef);
    source->SetUseLighting(true);
    ApplyColours(*source, def, true);
    ApplyDiffuseTexture(*source, def);
    return source;
  }
  case TMaterialDefKind::mkNormalMap:
  case TMaterialDefKind::mkBumpMap: {
    // Chooses the class here and guards the cast to the bump-map source further down. One pointer
    // serves both because the bump-map source derives from the normal-map one.
    const bool bump = def.Kind == TMaterialDefKind::mkBumpMap;
    TQuelmarNormalMapMaterialSource* source =
        bump ? MakeSource<TQuelmarBumpMapMaterialSource>(AOwner, ADef)
             : MakeSource<TQuelmarNormalMapMaterialSource>(AOwner, ADef);
    source->SetUseTexturing(true);
    source->SetUseLighting(true);
    // The normal-map source keeps its own emissive colour.
    ApplyColours(*source, def, bump);
    if (const TAssetBitmapInstance diffuse = BitmapOf(def, TColorChannelDef::Diffuse); diffuse.Bitmap) {
      source->SetUseTexture0(true);
      source->SetTexture(diffuse.Bitmap);
    } else if (bump) {
      // Without a diffuse picture a bump map drops texturing altogether, while a normal map turns
      // off texture 0 only and keeps texturing on.
      source->SetUseTexturing(false);
    } else {
      source->SetUseTexture0(false);
    }
    if (const TAssetBitmapInstance normal = BitmapOf(def, TColorChannelDef::Normal); normal.Bitmap)
      source->SetNormalMap(normal.Bitmap);
    if (bump)
      if (const TAssetBitmapInstance specular = BitmapOf(def, TColorChannelDef::Specular); specular.Bitmap)
        static_cast<TQuelmarBumpMapMaterialSource*>(source)->SetSpecularMap(specular.Bitmap);
    source->UpdateDefaultBitmaps();
    return source;
  }
  case TMaterialDefKind::mkLayered: {
    auto* source = MakeSource<TQuelmarLayeredMaterialSource>(AOwner, ADef);
    // The layers are made through CreateMaterial with the same owner, so each is a component
    // beside this source, tagged with its own definition and with its own choice of vertex
    // colours. No list gives a source without layers.
    if (const TMaterialDef::TMaterialList* layers = def.Materials())
      for (const std::unique_ptr<TMaterialDef>& layer : *layers)
        source->AddLayer({}, CreateMaterial(AOwner, layer.get(), AVertexColours));
    return source;
  }
  case TMaterialDefKind::mkVertexColor: {
    auto* source = MakeSource<TQuelmarVertexColorMaterialSource>(AOwner, ADef);
    source->SetUseTexturing(false);
    source->SetUseTexture0(false);
    source->SetUseVertexColor(true);
    source->SetUseLighting(true);
    ApplyColours(*source, def, true);
    return source;
  }
  case TMaterialDefKind::mkCustom: {
    auto* source = MakeSource<TQuelmarDefaultMaterialSource>(AOwner, ADef);
    source->SetShadingModel(def.ShadingModel);
    source->SetUseTexturing(def.UseTexturing);
    source->SetUseTexture0(def.UseTexture0);
    source->SetUseLighting(def.UseLighting);
    source->SetUseVertexColor(ShowsVertexColours(def, AVertexColours));
    source->SetUseSpecular(def.UseSpecular);
    ApplyColours(*source, def, true);
    // ApplyDiffuseTexture turns both texture switches on for a picture and off without one.
    // Calling it only when there is a picture keeps the definition's own switches in the other
    // case.
    if (BitmapOf(def, TColorChannelDef::Diffuse).Bitmap != nullptr)
      ApplyDiffuseTexture(*source, def);
    return source;
  }
  case TMaterialDefKind::mkDefault:
  default: {
    auto* source = MakeSource<TQuelmarLambertMaterialSource>(AOwner, ADef);
    if (const TAssetBitmapInstance diffuse = BitmapOf(def, TColorChannelDef::Diffuse); diffuse.Bitmap) {
      source->SetUseTexturing(true);
      source->SetUseTexture0(true);
      source->SetUseLighting(true);
      source->SetUseVertexColor(false);
      // With a picture the definition's emissive colour is left out; the branch without one
      // applies it.
      ApplyColours(*source, def, false);
      source->SetTexture(diffuse.Bitmap);
    } else {
      source->SetUseLighting(true);
      source->SetUseVertexColor(false);
      source->SetUseTexturing(false);
      source->SetUseTexture0(false);
      ApplyColours(*source, def, true);
    }
    return source;
  }
  }
}

// ------------------------------------------------------------------------------ registration

namespace {

// Describes the source classes for the registry. A description is given the address of its
// parent's, so parents are declared first: Default before its variants, NormalMap before BumpMap.
// Those addresses lie inside the object and a copy would still refer to the original, so use the
// one instance from MaterialClasses.
struct TMaterialClasses {
  TMetaClass Default{"Quelmar.Material.Default.TQuelmarDefaultMaterialSource", &TMaterialSource::StaticClass(),
                     TClassOf<TQuelmarDefaultMaterialSource>()};
  TMetaClass VertexColor{"Quelmar.Material.VertexColor.TQuelmarVertexColorMaterialSource", &Default,
                         TClassOf<TQuelmarVertexColorMaterialSource>()};
  TMetaClass Lambert{"Quelmar.Material.Lambert.TQuelmarLambertMaterialSource", &Default,
                     TClassOf<TQuelmarLambertMaterialSource>()};
  TMetaClass Phong{"Quelmar.Material.Phong.TQuelmarPhongMaterialSource", &Default,
                   TClassOf<TQuelmarPhongMaterialSource>()};
  TMetaClass Blinn{"Quelmar.Material.Blinn.TQuelmarBlinnMaterialSource", &Default,
                   TClassOf<TQuelmarBlinnMaterialSource>()};
  TMetaClass NormalMap{"Quelmar.Material.NormalMap.TQuelmarNormalMapMaterialSource", &Default,
                       TClassOf<TQuelmarNormalMapMaterialSource>()};
  TMetaClass BumpMap{"Quelmar.Material.BumpMap.TQuelmarBumpMapMaterialSource", &NormalMap,
                     TClassOf<TQuelmarBumpMapMaterialSource>()};
  TMetaClass Grid{"Quelmar.Material.Grid.TQuelmarGridMaterialSource", &Default,
                  TClassOf<TQuelmarGridMaterialSource>()};
  // Not streamed with forms (not registered), but copied like the others.
  TMetaClass Layered{"Quelmar.Material.Layered.TQuelmarLayeredMaterialSource", &TMaterialSource::StaticClass(),
                     TClassOf<TQuelmarLayeredMaterialSource>()};

  std::array<const TMetaClass*, 8> All() const
  {
    // Default comes first and NormalMap before BumpMap, so a class is registered after its parent.
    // Another streamed class needs an entry here and a larger array.
    return {&Default, &VertexColor, &Lambert, &Phong, &Blinn, &NormalMap, &BumpMap, &Grid};
  }
};

const TMaterialClasses& MaterialClasses()
{
  // Made on the first call and kept, so unregistering passes the same objects that were
  // registered.
  static const TMaterialClasses classes;
  return classes;
}

} // namespace

void RegisterMaterialClasses()
{
  const TMaterialClasses& classes = MaterialClasses();
  for (const TMetaClass* meta : classes.All())
    RegisterClass(*meta);
  // The variants keep their settings in the default source's fields.
  RegisterDuplicationFields(classes.Default, TQuelmarDefaultMaterialSource::DuplicationFields());
  // These two have field lists of their own; Layered descends straight from the base source, so
  // the default source's list does not cover it.
  RegisterDuplicationFields(classes.Grid, TQuelmarGridMaterialSource::DuplicationFields());
  RegisterDuplicationFields(classes.Layered, TQuelmarLayeredMaterialSource::DuplicationFields());
}

void UnregisterMaterialClasses()
{
  const TMaterialClasses& classes = MaterialClasses();
  // The field lists go before the classes, in the reverse order of their registration.
  UnRegisterDuplicationFields(classes.Layered);
  UnRegisterDuplicationFields(classes.Grid);
  UnRegisterDuplicationFields(classes.Default);
  for (const TMetaClass* meta : classes.All())
    UnRegisterClass(*meta);
}
