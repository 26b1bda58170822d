// The images, effects and materials of TDAEModel (see Quelmar.DAE.Model.h).
#include <algorithm>
#include <iterator>
#include <utility>

#include "lib/formats/obm/Quelmar.DefTypes.ModelFiles.h"
#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "lib/loaders/collada/Quelmar.DAE.Model.h"
#include "lib/loaders/simple/Quelmar.Loader.Simple.h"
#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "platform/Log.h"
#include "platform/NetEncoding.h"
#include "platform/SysUtils.h"

namespace {

// The file an image names, as a path relative to the model's folder: percent escapes decoded
// ('+' stays '+'), and a file URI's scheme and the slashes of its empty host dropped
// ("file:///C:/maps/a.png" keeps "/C:/maps/a.png", which the lookup then treats as absolute).
std::string ImageReference(std::string_view AText)
{
  std::string path = TNetEncoding::URL.Decode(TrimView(AText), false);
  if (StartsText("file:", path)) {
    path.erase(0, 5);
    if (path.starts_with("//"))
      path.erase(0, 2);
  }
  return path;
}

// The file an image element names, as ImageReference gives it (later documents put it in a ref
// element).
std::string ImageReferenceOf(TDAEElement AImage)
{
  const TDAEElement from = AImage.Child("init_from");
  return ImageReference(from.Child("ref") ? from.Child("ref").Text() : from.Text());
}

// The opacity of a shading element's transparent colour and transparency factor: with the
// colour's alpha for opaque="A_ONE" (the default) and "A_ZERO", with its luminance for "RGB_ZERO"
// and "RGB_ONE" (the ZERO modes count the colour as transparency). A missing colour or factor
// counts as opaque white and 1.
float OpacityOf(TDAEElement AShading)
{
  const TDAEElement transparent = AShading.Child("transparent");
  const std::vector<float> factors = ParseSingleArray(AShading.Child("transparency").Child("float").Text());
  const float factor = factors.empty() ? 1.0f : factors[0];
  std::vector<float> colour = ParseSingleArray(transparent.Child("color").Text());
  if (colour.size() < 4)
    colour = {1, 1, 1, 1};
  const std::string_view mode = transparent.Attr("opaque");
  const float luminance = 0.212671f * colour[0] + 0.715160f * colour[1] + 0.072169f * colour[2];
  if (mode == "RGB_ZERO")
    return 1 - luminance * factor;
  if (mode == "RGB_ONE")
    return luminance * factor;
  if (mode == "A_ZERO")
    return 1 - colour[3] * factor;
  return colour[3] * factor;
}

// The material kind an effect's technique asks for by its sid.
TMaterialDefKind KindOfTechnique(std::string_view ASid)
{
  if (SameText(ASid, "common"))
    return TMaterialDefKind::mkDefault;
  if (SameText(ASid, "lambert"))
    return TMaterialDefKind::mkLambert;
  if (SameText(ASid, "blinn"))
    return TMaterialDefKind::mkBlinnPhong;
  // "standard", "phong" and every other name.
  return TMaterialDefKind::mkPhong;
}

// The sampler of that sid, or none.
const TDAESurface* FindParameter(const std::vector<TDAESurface>& AParameters, std::string_view AId)
{
  for (const TDAESurface& parameter : AParameters)
    if (SameText(parameter.FID, AId))
      return &parameter;
  return nullptr;
}

// The surfaces and samplers declared by the newparam elements of one scope, in order.
void CollectParameters(TDAEElement AScope, std::vector<TDAESurface>& ASurfaces, std::vector<TDAESurface>& ASamplers)
{
  for (TDAEElement parameter : AScope.Children("newparam")) {
    const std::string sid(parameter.Attr("sid"));
    for (TDAEElement child : parameter.Elements()) {
      if (child.Name() == "surface") {
        ASurfaces.push_back({sid, std::string(child.LastChild("init_from").Text())});
      } else if (child.Name() == "sampler2D") {
        // A sampler samples a surface by its sid, or (in the later form of the format) names the
        // image itself; the url's "#" goes, as the image's lookup has no use for it.
        std::string source(child.Child("source").Text());
        if (source.empty()) {
          source = child.Child("instance_image").Attr("url");
          if (source.starts_with('#'))
            source.erase(0, 1);
        }
        ASamplers.push_back({sid, std::move(source)});
      }
    }
  }
}

} // namespace

// ---- images -------------------------------------------------------------------------------------

void TDAEModel::ReadImageLibrary(TDAEElement ALibrary)
{
  std::vector<TDAEElement> images;
  std::vector<std::string> files; // each image's, empty where it has none
  for (TDAEElement image : ALibrary.Children("image")) {
    images.push_back(image);
    files.push_back(FindImageFile(image));
  }
  if (Package) {
    std::vector<std::string> paths;
    std::copy_if(files.begin(), files.end(), std::back_inserter(paths),
                 [](const std::string& APath) { return !APath.empty(); });
    if (!paths.empty())
      PackageLink().FixImportBound(*Package, paths);
  }
  for (size_t i = 0; i < images.size(); ++i) {
    std::unique_ptr<TDAETexture> texture = ReadImage(images[i], files[i]);
    if (!texture)
      continue;
    TDAETexture* entry = texture.get();
    FImageList.push_back(std::move(texture));
    for (const std::string& key : {entry->Id(), entry->Id() + "-sampler", entry->Name(), entry->Name() + "-sampler"})
      if (!key.empty() && key != "-sampler")
        FImageKeys.emplace(LowerCase(key), entry);
  }
}

std::string TDAEModel::FindImageFile(TDAEElement AImage) const
{
  if (ReadsFromPackage(*this))
    return {};
  const std::string reference = ImageReferenceOf(AImage);
  // A model that came without a path has no folder: nothing beside it can be found.
  std::string path = Filename.empty() ? std::string() : ResolveModelFile(ExtractFilePath(Filename), reference);
  if (path.empty())
    Log::d(Format("DAE file import: image \"%s\" not found: \"%s\"", DAEQuote(AImage.Attr("id")), DAEQuote(reference)));
  return path;
}

std::unique_ptr<TDAETexture> TDAEModel::ReadImage(TDAEElement AImage, const std::string& APath)
{
  const std::string id(AImage.Attr("id"));
  if (ReadsFromPackage(*this)) {
    // A package reads only itself: the picture is the model asset's texture of that name.
    const std::string reference = ImageReferenceOf(AImage);
    TQuelmarTextureAsset* packaged = FindPackagedTexture(*this, {reference});
    if (!packaged) {
      Log::d(Format("DAE file import: image \"%s\" not found in the package: \"%s\"", DAEQuote(id), DAEQuote(reference)));
      return nullptr;
    }
    return std::make_unique<TDAETexture>(id, std::string(AImage.Attr("name")), packaged, nullptr);
  }
  if (APath.empty())
    return nullptr;
  if (Package) {
    TQuelmarTextureAsset* asset = PackageLink().GetOwnerTextureFromFile(*Package, Asset, APath);
    if (!asset)
      throw Exception(Format("texture \"%s\" not found", DAEQuote(APath)));
    return std::make_unique<TDAETexture>(id, std::string(AImage.Attr("name")), asset, nullptr);
  }
  TTextureAssetOwner asset = PackageLink().NewTextureAsset();
  PackageLink().ImportTextureFromFile(*asset, APath);
  return std::make_unique<TDAETexture>(id, std::string(AImage.Attr("name")), nullptr, std::move(asset));
}

TDAETexture* TDAEModel::FindImage(std::string_view AKey) const
{
  if (AKey.empty())
    return nullptr;
  const auto found = FImageKeys.find(LowerCase(AKey));
  return found != FImageKeys.end() ? found->second : nullptr;
}

// ---- effects ------------------------------------------------------------------------------------

void TDAEModel::ReadEffectLibrary(TDAEElement ALibrary)
{
  for (TDAEElement element : ALibrary.Children("effect")) {
    FEffects.push_back(ReadEffect(element));
    FEffectIds.emplace(LowerCase(FEffects.back()->Id), FEffects.back().get());
  }
}

std::unique_ptr<TDAEEffect> TDAEModel::ReadEffect(TDAEElement AEffect)
{
  auto effect = std::make_unique<TDAEEffect>();
  effect->Id = "#" + std::string(AEffect.Attr("id"));
  const TDAEElement profile = AEffect.Child("profile_COMMON");
  // Parameters may stand on the effect for all its profiles, or on the profile.
  std::vector<TDAESurface> surfaces;
  std::vector<TDAESurface> samplers;
  CollectParameters(AEffect, surfaces, samplers);
  CollectParameters(profile, surfaces, samplers);
  for (TDAESurface& sampler : samplers)
    if (const TDAESurface* surface = FindParameter(surfaces, sampler.FSource))
      sampler.FSource = surface->FSource;
    else if (!FindImage(sampler.FSource))
      sampler.FSource.clear();

  effect->Map(TDAEPhongMapMode::Ambient).Color = {0.5f, 0.5f, 0.5f, 1};
  effect->Map(TDAEPhongMapMode::Diffuse).Color = {1, 1, 1, 1};
  effect->Map(TDAEPhongMapMode::Specular).Color = {0.25f, 0.25f, 0.25f, 1};
  const TDAEElement technique = profile.Child("technique");
  const TMaterialDefKind named = KindOfTechnique(technique.Attr("sid"));
  effect->Kind = named;
  if (!technique.HasElements())
    return effect;
  // A technique named "common" takes its kind from the shading element it holds.
  const struct {
    const char* Name;
    TMaterialDefKind Kind;
    bool Specular;
  } shadings[] = {{"lambert", TMaterialDefKind::mkLambert, false},
                  {"blinn", TMaterialDefKind::mkBlinnPhong, true},
                  {"phong", TMaterialDefKind::mkPhong, true}};
  for (const auto& shading : shadings) {
    const TDAEElement element = technique.Child(shading.Name);
    if (named == TMaterialDefKind::mkDefault && element.HasElements())
      effect->Kind = shading.Kind;
    ReadColorOrTexture(effect->Map(TDAEPhongMapMode::Ambient), element.Child("ambient"), samplers);
    ReadColorOrTexture(effect->Map(TDAEPhongMapMode::Diffuse), element.Child("diffuse"), samplers);
    if (shading.Specular)
      ReadColorOrTexture(effect->Map(TDAEPhongMapMode::Specular), element.Child("specular"), samplers);
    if (element.Child("transparent") || element.Child("transparency"))
      effect->Opacity = OpacityOf(element);
  }
  // Bump and displacement maps live in the tools' own techniques, under the technique or the
  // profile; "bump" is the name most tools write.
  for (TDAEElement scope : {technique, profile})
    for (TDAEElement extra : scope.Children("extra"))
      for (TDAEElement own : extra.Children("technique")) {
        ReadColorOrTexture(effect->Map(TDAEPhongMapMode::Displacement), own.Child("displacement"), samplers);
        ReadColorOrTexture(effect->Map(TDAEPhongMapMode::Displacement), own.Child("bump"), samplers);
      }
  return effect;
}

void TDAEModel::ReadColorOrTexture(TDAEMapEntry& AEntry, TDAEElement AElement,
                                   const std::vector<TDAESurface>& ASamplers) const
{
  if (!AEntry.Texture) {
    // A texture names a sampler of the effect; tools that write no parameters name the image.
    const std::string_view name = AElement.Child("texture").Attr("texture");
    const TDAESurface* sampler = FindParameter(ASamplers, name);
    AEntry.Texture = FindImage(sampler ? std::string_view(sampler->FSource) : name);
  }
  const std::vector<float> color = ParseSingleArray(AElement.Child("color").Text());
  if (color.size() >= 4)
    AEntry.Color = {color[0], color[1], color[2], color[3]};
}

TDAEEffect& TDAEModel::FindEffect(std::string_view AUrl) const
{
  const auto found = FEffectIds.find(LowerCase(AUrl));
  if (found == FEffectIds.end())
    throw EDAEError(Format("Effekt-ID %s nicht gefunden. Datei ist beschädigt.", DAEQuote(AUrl)));
  return *found->second;
}

// ---- materials ----------------------------------------------------------------------------------

void TDAEModel::ReadMaterialLibrary(TDAEElement ALibrary)
{
  for (TDAEElement material : ALibrary.Children("material"))
    ReadMaterial(material);
}

TMaterialDef* TDAEModel::ReadMaterial(TDAEElement AMaterial)
{
  const std::string id(AMaterial.Attr("id"));
  if (id.empty()) {
    Log::d(Format("DAE file import: material \"%s\" without id skipped", DAEQuote(AMaterial.Attr("name"))));
    return nullptr;
  }
  const TDAEEffect& effect = FindEffect(AMaterial.Child("instance_effect").Attr("url"));
  TMaterialDef* material = AddMaterial(id, std::make_unique<TMaterialDef>(this, id));
  material->Kind = effect.Kind;
  material->Diffuse = effect.Map(TDAEPhongMapMode::Diffuse).Color;
  material->Ambient = effect.Map(TDAEPhongMapMode::Ambient).Color;
  material->Emissive = effect.Map(TDAEPhongMapMode::Emission).Color;
  material->Specular = effect.Map(TDAEPhongMapMode::Specular).Color;
  // Nothing at all would show of a surface that lets everything through: tools that write a
  // transparency of 0 without a colour mean an opaque one.
  if (effect.Opacity > 0.001f && effect.Opacity < 0.999f) {
    material->UseOpacity = true;
    material->Opacity = effect.Opacity;
  }
  const auto addTexture = [&](TDAEPhongMapMode AMode, TColorChannelDef AChannel) {
    TDAETexture* texture = effect.Map(AMode).Texture;
    if (!texture)
      return;
    if (!texture->Asset())
      throw Exception("asset not assigned - failed to add texture def to material");
    // The first slot on a texture the reader made hands it to the model; the others refer to it.
    TTextureAssetOwner owned = texture->TakeOwnedAsset();
    TTextureDef* slot = owned ? material->AddTexture(AChannel, std::move(owned))
                              : material->AddTexture(AChannel, texture->Asset());
    slot->Flipping = TTextureFlippings();
  };
  addTexture(TDAEPhongMapMode::Diffuse, TColorChannelDef::Diffuse);
  addTexture(TDAEPhongMapMode::Ambient, TColorChannelDef::Ambient);
  addTexture(TDAEPhongMapMode::Emission, TColorChannelDef::Emissive);
  addTexture(TDAEPhongMapMode::Specular, TColorChannelDef::Specular);
  if (effect.Map(TDAEPhongMapMode::Displacement).Texture) {
    material->Kind = effect.Map(TDAEPhongMapMode::Specular).Texture ? TMaterialDefKind::mkBumpMap
                                                                     : TMaterialDefKind::mkNormalMap;
    addTexture(TDAEPhongMapMode::Displacement, TColorChannelDef::Normal);
  }
  return material;
}
