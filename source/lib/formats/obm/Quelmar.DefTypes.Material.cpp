#include "lib/formats/obm/Quelmar.DefTypes.Material.h"

#include <algorithm>

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

// ---- wrap modes ---------------------------------------------------------------------------------

std::string TextureWrapToString(TQuelmarTextureWrap AWrap)
{
  switch (AWrap) {
  case TQuelmarTextureWrap::ClampToEdge:
    return "clamp_to_edge";
  case TQuelmarTextureWrap::ClampToBorder:
    return "clamp_to_border";
  case TQuelmarTextureWrap::Repeated:
    return "repeat";
  case TQuelmarTextureWrap::MirroredRepeat:
    return "mirrored_repeat";
  case TQuelmarTextureWrap::Clamp:
    break;
  }
  return "clamp";
}

TQuelmarTextureWrap StringToTextureWrap(std::string_view AText)
{
  const std::string text = LowerCase(Trim(AText));
  if (text == "clamp")
    return TQuelmarTextureWrap::Clamp;
  if (text == "clamp_to_edge")
    return TQuelmarTextureWrap::ClampToEdge;
  if (text == "clamp_to_border")
    return TQuelmarTextureWrap::ClampToBorder;
  if (text == "repeat")
    return TQuelmarTextureWrap::Repeated;
  if (text == "mirrored_repeat")
    return TQuelmarTextureWrap::MirroredRepeat;
  return TQuelmarTextureWrap::ClampToEdge;
}

// ---- TMaterialDef -------------------------------------------------------------------------------

TMaterialDef::TMaterialDef(TModelDef* AModel, std::string_view AId) : FModel(AModel)
{
  Id = AId;
}

TMaterialDef::~TMaterialDef()
{
  // A sub-material leaves the model's lookup table before it goes.
  if (FModel && !FListedAs.empty())
    FModel->Materials().RemoveReference(FListedAs, this);
}

int64_t TMaterialDef::GetSize() const
{
  int64_t size = TCustomDef::GetSize() - int64_t(sizeof(TCustomDef)) + int64_t(sizeof(*this));
  if (FTextures) {
    size += int64_t(sizeof(TTextureList));
    for (const auto& texture : *FTextures)
      size += texture->GetSize();
  }
  if (FShaders) {
    size += int64_t(sizeof(TShaderList));
    for (const auto& shader : *FShaders)
      size += shader->GetSize();
  }
  if (FMaterials) {
    size += int64_t(sizeof(TMaterialList));
    for (const auto& material : *FMaterials)
      size += material->GetSize();
  }
  return size;
}

TJSONValue TMaterialDef::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object = TCustomDef::ToJSON(AAllocator);
  JSONAddString(object, "Model", FModel ? FModel->Id.str() : std::string(), AAllocator);
  JSONAddInt(object, "Kind", static_cast<int>(Kind), AAllocator);
  if (Kind == TMaterialDefKind::mkCustom) {
    JSONAddInt(object, "ShadingModel", static_cast<int>(ShadingModel), AAllocator);
    JSONAddBool(object, "UseTexturing", UseTexturing, AAllocator);
    JSONAddBool(object, "UseTexture0", UseTexture0, AAllocator);
    JSONAddBool(object, "UseLighting", UseLighting, AAllocator);
    JSONAddBool(object, "UseVertexColor", UseVertexColor, AAllocator);
    JSONAddBool(object, "UseSpecular", UseSpecular, AAllocator);
  } else if (UseVertexColor) {
    // A reader's request that the vertices' colours show (written only then: files without it
    // stay as they were).
    JSONAddBool(object, "UseVertexColor", true, AAllocator);
  }
  JSONAddBool(object, "UseOpacity", UseOpacity, AAllocator);
  JSONAddFloat(object, "Opacity", Opacity, AAllocator);
  JSONAddString(object, "Diffuse", ColorFToStr(Diffuse), AAllocator);
  JSONAddString(object, "Ambient", ColorFToStr(Ambient), AAllocator);
  JSONAddString(object, "Emissive", ColorFToStr(Emissive), AAllocator);
  JSONAddString(object, "Specular", ColorFToStr(Specular), AAllocator);
  JSONAddFloat(object, "SpecPow", SpecPow, AAllocator);
  JSONAddBool(object, "UseClipping", UseClipping, AAllocator);
  JSONAddString(object, "Clipping", ColorFToStr(Clipping), AAllocator);
  if (FTextures)
    JSONAddMember(object, "Textures", JSONArrayOf(*FTextures, AAllocator), AAllocator);
  if (FShaders)
    JSONAddMember(object, "Shaders", JSONArrayOf(*FShaders, AAllocator), AAllocator);
  if (FMaterials)
    JSONAddMember(object, "Materials", JSONArrayOf(*FMaterials, AAllocator), AAllocator);
  return object;
}

void TMaterialDef::FromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  TCustomDef::FromJSON(AModel, AValue);
  Kind = static_cast<TMaterialDefKind>(ReadJSONInt(AValue, "Kind", 0));
  if (Kind == TMaterialDefKind::mkCustom) {
    ShadingModel = static_cast<TQuelmarShadingModel>(ReadJSONInt(AValue, "ShadingModel", 0));
    UseTexturing = ReadJSONBool(AValue, "UseTexturing", false);
    UseTexture0 = ReadJSONBool(AValue, "UseTexture0", false);
    UseLighting = ReadJSONBool(AValue, "UseLighting", false);
    UseVertexColor = ReadJSONBool(AValue, "UseVertexColor", false);
    UseSpecular = ReadJSONBool(AValue, "UseSpecular", false);
  } else {
    UseVertexColor = ReadJSONBool(AValue, "UseVertexColor", false);
  }
  UseOpacity = ReadJSONBool(AValue, "UseOpacity", false);
  Opacity = static_cast<float>(ReadJSONFloat(AValue, "Opacity", 1));
  Diffuse = ReadJSONColorF(AValue, "Diffuse", Diffuse);
  Ambient = ReadJSONColorF(AValue, "Ambient", Ambient);
  Emissive = ReadJSONColorF(AValue, "Emissive", Emissive);
  Specular = ReadJSONColorF(AValue, "Specular", Specular);
  SpecPow = static_cast<float>(ReadJSONFloat(AValue, "SpecPow", SpecPow));
  Clipping = ReadJSONColorF(AValue, "Clipping", Clipping);
  UseClipping = HasJSONKey(AValue, "UseClipping") ? ReadJSONBool(AValue, "UseClipping", false) : Clipping.A > 0;

  if (const TJSONValue* textures = ReadJSONArray(AValue, "Textures")) {
    if (!FTextures)
      FTextures = std::make_unique<TTextureList>();
    FTextures->reserve(FTextures->size() + textures->Size());
    for (const TJSONValue& element : textures->GetArray()) {
      auto texture = std::make_unique<TTextureDef>(this);
      texture->FromJSON(AModel, CheckJSONObject(element));
      FTextures->push_back(std::move(texture));
    }
  }
  if (const TJSONValue* shaders = ReadJSONArray(AValue, "Shaders")) {
    if (!FShaders)
      FShaders = std::make_unique<TShaderList>();
    for (const TJSONValue& element : shaders->GetArray()) {
      auto shader = std::make_unique<TShaderDef>();
      shader->FromJSON(AModel, CheckJSONObject(element));
      FShaders->push_back(std::move(shader));
    }
  }
  if (const TJSONValue* materials = ReadJSONArray(AValue, "Materials")) {
    // The layers being read on this thread, counted down the tree.
    static thread_local int level = 0;
    const TDefTreeReadLevel below(level, "layered materials");
    for (const TJSONValue& element : materials->GetArray()) {
      auto material = std::make_unique<TMaterialDef>(FModel);
      material->FromJSON(AModel, CheckJSONObject(element));
      AddLayeredMaterial(std::move(material));
    }
  }
}

TTextureDef* TMaterialDef::AddTexture(std::unique_ptr<TTextureDef> ATexDef)
{
  if (!FTextures)
    FTextures = std::make_unique<TTextureList>();
  TTextureDef* texture = ATexDef.get();
  FTextures->push_back(std::move(ATexDef));
  return texture;
}

TTextureDef* TMaterialDef::AddTexture(TColorChannelDef AChannel, TQuelmarTextureAsset* AAsset)
{
  return AddTexture(std::make_unique<TTextureDef>(this, AChannel, AAsset));
}

TTextureDef* TMaterialDef::AddTexture(TColorChannelDef AChannel, TTextureAssetOwner AAsset)
{
  return AddTexture(std::make_unique<TTextureDef>(this, AChannel, std::move(AAsset)));
}

TTextureDef* TMaterialDef::GetTexture(TColorChannelDef AChannel) const
{
  if (FTextures)
    for (const auto& texture : *FTextures)
      if (texture->Channel == AChannel)
        return texture.get();
  return nullptr;
}

TShaderDef* TMaterialDef::AddShader(std::unique_ptr<TShaderDef> AShader)
{
  if (!FShaders)
    FShaders = std::make_unique<TShaderList>();
  TShaderDef* shader = AShader.get();
  FShaders->push_back(std::move(AShader));
  return shader;
}

TMaterialDef* TMaterialDef::AddLayeredMaterial(std::unique_ptr<TMaterialDef> AMaterial)
{
  if (Kind != TMaterialDefKind::mkLayered)
    throw Exception("cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at first to "
                    "\"TMaterialDefKind.Layered\"");
  if (!AMaterial)
    return nullptr;
  // Listed in the model for the lookups by id, owned by this list alone.
  if (AMaterial->FModel && !AMaterial->Id.empty() && AMaterial->FListedAs.empty()) {
    AMaterial->FModel->Materials().AddReference(AMaterial->Id, AMaterial.get());
    AMaterial->FListedAs = AMaterial->Id;
  }
  AMaterial->FLayeredMaterial = this;
  if (!FMaterials)
    FMaterials = std::make_unique<TMaterialList>();
  TMaterialDef* material = AMaterial.get();
  FMaterials->push_back(std::move(AMaterial));
  return material;
}

void TMaterialDef::ClearLayeredMaterials()
{
  FMaterials.reset();
}

// ---- TTextureDef --------------------------------------------------------------------------------

namespace {

// Paths stored by the other platform use '\'.
std::string NativePath(std::string_view APath)
{
  std::string path(APath);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The texture groups hold texture assets; anything else there is a damaged package.
TQuelmarTextureAsset* AsTextureAsset(TQuelmarAsset* AAsset)
{
  TQuelmarTextureAsset* texture = PackageLink().AsTextureAsset(AAsset);
  if (!texture)
    throw EInvalidCast("Invalid class typecast");
  return texture;
}

} // namespace

TTextureDef::TTextureDef(TMaterialDef* AMaterial, TColorChannelDef AChannel, TQuelmarTextureAsset* AAsset)
    : Channel(AChannel), FMaterial(AMaterial)
{
  SetAssetRef(AAsset);
}

TTextureDef::TTextureDef(TMaterialDef* AMaterial, TColorChannelDef AChannel,
                         TTextureAssetOwner AAsset)
    : Channel(AChannel), FMaterial(AMaterial)
{
  AdoptAsset(std::move(AAsset));
}

TTextureDef::~TTextureDef()
{
  // The reference only goes; an asset the model lists stays listed.
  FAssetRef = nullptr;
}

int64_t TTextureDef::GetSize() const
{
  return TCustomDef::GetSize() - int64_t(sizeof(TCustomDef)) + int64_t(sizeof(*this));
}

TQuelmarAssetsPackage* TTextureDef::GetAssetsPackage() const
{
  if (!FMaterial)
    throw Exception("failed to get package - material of TTextureDef not assigned");
  const TModelDef* model = FMaterial->Model();
  return model ? model->Package : nullptr;
}

void TTextureDef::SetAssetRef(TQuelmarTextureAsset* AAsset)
{
  FAssetRef = AAsset;
  FIsAssetOwner = false;
  if (FOwnedAsset.get() != AAsset)
    FOwnedAsset.reset();
  if (AAsset && FMaterial)
    if (TModelDef* model = FMaterial->Model())
      model->RegisterTextureAsset(AAsset);
}

void TTextureDef::AdoptAsset(TTextureAssetOwner AAsset)
{
  if (!AAsset) {
    SetAssetRef(nullptr);
    return;
  }
  PackageLink().SetTextureIsStandalone(*AAsset, true);
  TModelDef* model = FMaterial ? FMaterial->Model() : nullptr;
  if (model) {
    FOwnedAsset.reset();
    FAssetRef = model->AdoptTextureAsset(std::move(AAsset));
  } else {
    FOwnedAsset = std::move(AAsset);
    FAssetRef = FOwnedAsset.get();
  }
  FIsAssetOwner = true;
}

TJSONValue TTextureDef::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object = TCustomDef::ToJSON(AAllocator);
  JSONAddInt(object, "Channel", static_cast<int>(Channel), AAllocator);
  JSONAddString(object, "Flipping", TextureFlippingsToStr(Flipping), AAllocator);
  JSONAddString(object, "WrapS", TextureWrapToString(WrapS), AAllocator);
  JSONAddString(object, "WrapT", TextureWrapToString(WrapT), AAllocator);
  if (FAssetRef) {
    const std::unique_ptr<TJSONDocument> descriptor = PackageLink().TextureToJSON(*FAssetRef);
    JSONAddMember(object, "Asset", JSONCopy(*descriptor, AAllocator), AAllocator);
  } else {
    JSONAddNull(object, "Asset", AAllocator);
  }
  return object;
}

void TTextureDef::FromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  TCustomDef::FromJSON(AModel, AValue);
  Channel = static_cast<TColorChannelDef>(ReadJSONInt(AValue, "Channel", 0));
  Flipping = StrToTextureFlippings(ReadJSONString(AValue, "Flipping", ""));
  const std::string wrapS = ReadJSONString(AValue, "WrapS", "");
  if (!wrapS.empty())
    WrapS = StringToTextureWrap(wrapS);
  const std::string wrapT = ReadJSONString(AValue, "WrapT", "");
  if (!wrapT.empty())
    WrapT = StringToTextureWrap(wrapT);
  const TJSONValue* asset = FindJSONMember(AValue, "Asset");
  if (asset && asset->IsObject())
    ResolveAsset(AModel, *asset);
}

namespace {

// The picture a texture slot names, looked for beside the model file only: a model file names its
// textures relative to itself, and one written on another machine may name any path there (an
// absolute one, a drive, "..") that must not reach into this machine's folders, nor into the
// working folder. Empty when no such file is there; the slot's asset then has no picture but what
// its package may hold.
std::string PictureBesideModel(const TModelDef* AModel, const std::string& AName)
{
  if (!AModel || AName.empty())
    return {};
  const std::string folder = ExtractFilePath(NativePath(AModel->Filename));
  if (folder.empty())
    return {};
  return ResolveModelFile(folder, AName);
}

} // namespace

void TTextureDef::ResolveAsset(TModelDef*, const TJSONValue& AAsset)
{
  if (!HasJSONKey(AAsset, "Type"))
    throw Exception("failed to load asset - type not set");
  const std::string type = ReadJSONText(AAsset, "Type", "");
  if (type != "Quelmar.Vaultrix.TQuelmarTextureAsset" && type != "TQuelmarTextureAsset")
    throw Exception(Format("TextureDef contains a not compatible asset: %s", type));
  const TGUID id = ReadJSONGUID(AAsset, "Id", TGUID());
  TQuelmarAssetsPackage* package = GetAssetsPackage();
  TModelDef* model = FMaterial->Model();
  IPackageLink& link = PackageLink();

  if (package) {
    // Inside a package the asset is found by GUID among the model asset's textures (or the
    // package's texture group without a model asset); a missing one is made there and imported.
    TQuelmarAsset* owner = model ? model->Asset : nullptr;
    if (TQuelmarAsset* found = link.FindOwnerTexture(*package, owner, id)) {
      SetAssetRef(AsTextureAsset(found));
      return;
    }
    // A model read from its package whose picture the package lacks keeps the slot and shows no
    // picture: opening a package reads nothing but the package.
    if (link.ReadsFromArchive(owner)) {
      TQuelmarTextureAsset* texture = AsTextureAsset(link.AddOwnerTexture(*package, owner, id));
      SetAssetRef(texture);
      link.TextureFromJSON(*texture, AAsset);
      return;
    }
    // A model file brings into its package the pictures found beside it, each an asset holding its
    // picture (the model imports it: TModelDef::ImportSlotPicture). One that is not there makes no
    // asset, which would be stored with nothing to show: the slot stays without a picture, as a
    // reader leaves out a texture file that is missing.
    TTextureAssetOwner named = link.NewTextureAsset();
    link.TextureFromJSON(*named, AAsset);
    const std::string path = PictureBesideModel(model, link.TextureFilename(*named));
    if (path.empty()) {
      Log::d(Format("texture \"%s\" not found beside the model", link.TextureFilename(*named)));
      return;
    }
    TQuelmarTextureAsset* texture = AsTextureAsset(link.AddOwnerTexture(*package, owner, id));
    SetAssetRef(texture);
    link.TextureFromJSON(*texture, AAsset);
    model->ImportSlotPicture(*texture, path);
    return;
  }

  // Outside a package slots naming the same picture share one asset through the model's list.
  TTextureAssetOwner fresh = link.NewTextureAsset();
  link.TextureFromJSON(*fresh, AAsset);
  if (TQuelmarTextureAsset* found = model ? model->TryGetTextureAsset(link.AsAsset(fresh.get())) : nullptr) {
    FOwnedAsset.reset();
    FIsAssetOwner = false;
    FAssetRef = found;
    return;
  }
  TQuelmarTextureAsset* texture = fresh.get();
  AdoptAsset(std::move(fresh));
  const std::string path = PictureBesideModel(model, link.TextureFilename(*texture));
  if (!path.empty())
    link.ImportTextureFromPath(*texture, path);
}

TAssetBitmapInstance TTextureDef::GetAssetBitmapInstance(bool ADoClone)
{
  TAssetBitmapInstance result;
  if (!FAssetRef)
    return result;
  // A picture adopted from a bitmap cache is shared with the cache's owner: never flip it.
  IPackageLink& link = PackageLink();
  if (link.TextureCached(*FAssetRef) && link.TextureIsStandalone(*FAssetRef))
    ADoClone = true;
  TBitmap* source = link.TextureBitmap(*FAssetRef);
  if (!source)
    return result;
  if (ADoClone) {
    result.Owned = std::make_unique<TBitmap>();
    result.Owned->Assign(source);
    if (Flipping.Contains(TTextureFlipping::Vertical))
      result.Owned->FlipVertical();
    if (Flipping.Contains(TTextureFlipping::Horizontal))
      result.Owned->FlipHorizontal();
    result.Bitmap = result.Owned.get();
    return result;
  }
  // The shared bitmap keeps the flips applied so far; only the difference is flipped now.
  if (Flipping.Contains(TTextureFlipping::Vertical) != FFlipState.Contains(TTextureFlipping::Vertical)) {
    source->FlipVertical();
    if (Flipping.Contains(TTextureFlipping::Vertical))
      FFlipState.Include(TTextureFlipping::Vertical);
    else
      FFlipState.Exclude(TTextureFlipping::Vertical);
  }
  if (Flipping.Contains(TTextureFlipping::Horizontal) != FFlipState.Contains(TTextureFlipping::Horizontal)) {
    source->FlipHorizontal();
    if (Flipping.Contains(TTextureFlipping::Horizontal))
      FFlipState.Include(TTextureFlipping::Horizontal);
    else
      FFlipState.Exclude(TTextureFlipping::Horizontal);
  }
  result.Bitmap = source;
  return result;
}

// ---- TMaterialRefDef ----------------------------------------------------------------------------

TJSONValue TMaterialRefDef::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object = TCustomDef::ToJSON(AAllocator);
  if (Reference)
    JSONAddString(object, "Reference", Reference->Id, AAllocator);
  return object;
}

bool TMaterialRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONValue&)
{
  if (!Reference && AModel)
    Reference = AModel->FindMaterialById(Id);
  return true;
}
