#include "lib/loaders/Quelmar.Loader.h"

#include <algorithm>

#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "platform/SysUtils.h"

namespace {

// The stream of a load by the options' open format; AEntry names the operation in the message.
std::unique_ptr<TStream> OpenSourceStream(const TQuelmarLoadOptions& AOptions, const char* AEntry)
{
  switch (AOptions.FileInfo.OpenFormat) {
  case TQuelmarFileOpenFormat::fofLocal:
    // Read only, shared: a read-only or busy file imports as well.
    return std::make_unique<TFileStream>(AOptions.FileInfo.PathOrUID, fmOpenRead | fmShareDenyNone);
  case TQuelmarFileOpenFormat::fofDownload:
    return std::make_unique<TMemoryStream>();
  }
  throw Exception(std::string(AEntry) + " : open format not supported");
}

// The model asset a class-level load is for: the options' Asset when it is a model asset, else the
// package's asset of the path, found in the group its extension chooses.
//
// The package is searched as it is in memory. It is not read again from its file first when it
// holds no archive reference: packages load their file as soon as they are named, and re-reading
// one under a running import would free the groups the import works in.
TQuelmarModelAsset* FindOptionsModelAsset(const TQuelmarLoadOptions& AOptions)
{
  if (!AOptions.Asset && !AOptions.Package)
    return nullptr;
  IPackageLink& link = PackageLink();
  if (TQuelmarModelAsset* asset = link.AsModelAsset(AOptions.Asset))
    return asset;
  if (AOptions.Package)
    return link.AsModelAsset(link.FindAsset(*AOptions.Package, AOptions.FileInfo.PathOrUID));
  return nullptr;
}

} // namespace

// ---- TQuelmarLoader ----------------------------------------------------------------------------

TQuelmarLoader::TQuelmarLoader(std::string AModelIdPrefix) : FModelIdPrefix(std::move(AModelIdPrefix)) {}

TQuelmarLoader::~TQuelmarLoader() = default;

std::string TQuelmarLoader::NextModelId()
{
  return FModelIdPrefix + std::to_string(++FModelCounter);
}

std::unique_ptr<TModelDef> TQuelmarLoader::CreateModelDef(TQuelmarAssetsPackage* APackage)
{
  return std::make_unique<TModelDef>(nullptr, APackage);
}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoader::OpenModelSource(TStream* AStream,
                                                                               const TQuelmarLoadOptions& AOptions)
{
  class TStreamSource final : public TModelSource {
  public:
    TStreamSource(TQuelmarLoader& ALoader, TStream* AStream, const TQuelmarLoadOptions& AOptions)
        : FLoader(ALoader), FStream(AStream), FOptions(AOptions)
    {
    }
    void Read(TModelDef& ADef) override { FLoader.ReadModelDef(FStream, FOptions, ADef); }

  private:
    TQuelmarLoader& FLoader;
    TStream* FStream;
    const TQuelmarLoadOptions& FOptions;
  };
  return std::make_unique<TStreamSource>(*this, AStream, AOptions);
}

void TQuelmarLoader::ReadModelDef(TStream*, const TQuelmarLoadOptions&, TModelDef&)
{
  throw EInvalidOperation("Abstract Error");
}

TLoadedModelDef TQuelmarLoader::LoadModelDefFromStream(TStream* AStream, const TQuelmarLoadOptions& AOptions)
{
  TQuelmarAssetsPackage* package = AOptions.Package;
  IPackageLink* link = package ? &PackageLink() : nullptr;
  const bool models = package && link->HasModelGroup(*package);
  TQuelmarModelAsset* asset = nullptr;
  if (package) {
    asset = link->AsModelAsset(AOptions.Asset);
    if (!asset && models)
      asset = link->AsModelAsset(link->FindModelAssetByFilename(*package, AOptions.FileInfo.PathOrUID));
  }
  if (asset && link->AssetModel(*asset))
    return TLoadedModelDef::Held(link->AssetModel(*asset));

  std::unique_ptr<TModelSource> source = OpenModelSource(AStream, AOptions);
  std::unique_ptr<TModelDef> def = CreateModelDef(package);
  def->ApplyBitmapCache(AOptions.BitmapCache);
  // The asset this load adds, if any: a failed load takes it out again.
  TQuelmarAsset* added = nullptr;
  try {
    if (package && !asset && models) {
      added = link->AddModelAsset(*package, AOptions.FileInfo.PathOrUID);
      asset = link->AsModelAsset(added);
    }
    def->Asset = asset ? link->AsAsset(asset) : nullptr;
    def->Filename = AOptions.FileInfo.PathOrUID;
    def->Id = NextModelId();
    source->Read(*def);
    if (!package)
      return TLoadedModelDef::Owned(std::move(def));
    def->Package = package;
  } catch (...) {
    // The half-read definition first: it may refer to what the asset holds.
    def.reset();
    if (added)
      link->RemoveModelAsset(*package, added);
    throw;
  }
  // Without a model group to hold it, the caller keeps the definition.
  if (!asset)
    return TLoadedModelDef::Owned(std::move(def));
  TModelDef* held = def.get();
  link->SetAssetModel(*asset, std::move(def));
  return TLoadedModelDef::Held(held);
}

TLoadedModelDef TQuelmarLoader::LoadModelDefFromFile(const TQuelmarLoadOptions& AOptions)
{
  std::unique_ptr<TStream> stream = OpenSourceStream(AOptions, "TQuelmarLoader.LoadModelDefFromFile");
  return LoadModelDefFromStream(stream.get(), AOptions);
}

TLoadedModelDef TQuelmarLoader::LoadModelDefFromStream(TStream* AStream, TQuelmarAssetsPackage* APackage,
                                                       const std::string& APath)
{
  return LoadModelDefFromStream(AStream, TQuelmarLoadOptions::Create(APath, APackage, nullptr));
}

TLoadedModelDef TQuelmarLoader::LoadModelDefFromFile(TQuelmarAssetsPackage* APackage, const std::string& AFilename)
{
  return LoadModelDefFromFile(TQuelmarLoadOptions::Create(AFilename, APackage, nullptr));
}

std::unique_ptr<TAnimationDef> TQuelmarLoader::LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename)
{
  TFileStream stream(AFilename, fmOpenRead | fmShareDenyNone);
  return LoadAnimationDefFromStream(AModel, &stream, AFilename);
}

std::unique_ptr<TAnimationDef> TQuelmarLoader::LoadAnimationDefFromStream(TModelDef*, TStream*, const std::string&)
{
  return nullptr;
}

// ---- class-level entries -----------------------------------------------------------------------

TQuelmarLoader* TQuelmarLoader::GetLoaderByExtension(std::string_view AExt)
{
  if (AExt.empty())
    return nullptr;
  return GetLoaderRegistry().Find(AnsiLowerCase(AExt));
}

TLoadedModelDef TQuelmarLoader::LoadUndefinedModelDefFromFile(TQuelmarAssetsPackage* APackage,
                                                              const std::string& AFilename)
{
  return LoadUndefinedModelDefFromFile(TQuelmarLoadOptions::Create(AFilename, APackage, nullptr));
}

TLoadedModelDef TQuelmarLoader::LoadUndefinedModelDefFromFile(const TQuelmarLoadOptions& AOptions)
{
  std::unique_ptr<TStream> stream = OpenSourceStream(AOptions, "TQuelmarLoader.LoadUndefinedModelDefFromFile");
  return LoadUndefinedModelDefFromStream(stream.get(), AOptions);
}

TLoadedModelDef TQuelmarLoader::LoadUndefinedModelDefFromStream(TStream* AStream, TQuelmarAssetsPackage* APackage,
                                                                const std::string& APath, const std::string& AExt)
{
  return LoadUndefinedModelDefFromStream(AStream, TQuelmarLoadOptions::Create(APath, AExt, APackage, nullptr));
}

TLoadedModelDef TQuelmarLoader::LoadUndefinedModelDefFromStream(TStream* AStream, const TQuelmarLoadOptions& AOptions)
{
  TQuelmarModelAsset* asset = FindOptionsModelAsset(AOptions);
  if (asset && PackageLink().AssetModel(*asset))
    return TLoadedModelDef::Held(PackageLink().AssetModel(*asset));
  const std::string ext = AOptions.GetExtension();
  TQuelmarLoader* loader = GetLoaderByExtension(ext);
  if (!loader)
    throw EQuelmarLoaderException(Format("model format not supported: %s - check if unit is included \"Quelmar%s.Loader",
                                         AOptions.FileInfo.PathOrUID, ext));
  TQuelmarLoadOptions options = AOptions;
  options.FileInfo.Ext = ext;
  TLoadedModelDef result = loader->LoadModelDefFromStream(AStream, options);
  // A definition nobody holds goes to the asset the load is for; one another asset holds stays
  // there (one owner).
  if (asset && result.IsOwned() && !PackageLink().AssetModel(*asset)) {
    TModelDef* def = result.get();
    PackageLink().SetAssetModel(*asset, result.Release());
    return TLoadedModelDef::Held(def);
  }
  return result;
}

std::unique_ptr<TAnimationDef> TQuelmarLoader::LoadUndefinedAnimationDefFromFile(TModelDef* AModel,
                                                                                 const std::string& AFilename)
{
  TQuelmarLoader* loader = GetLoaderByExtension(ExtractFileExt(AFilename));
  if (!loader)
    throw EQuelmarLoaderException(Format("model format not supported: %s", AFilename));
  return loader->LoadAnimationDefFromFile(AModel, AFilename);
}

std::unique_ptr<TAnimationDef> TQuelmarLoader::LoadUndefinedAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                                                   const std::string& AFileName)
{
  const std::string modelFile = AModel ? AModel->Filename : std::string();
  TQuelmarLoader* loader = GetLoaderByExtension(ExtractFileExt(modelFile));
  if (!loader)
    throw EQuelmarLoaderException(Format("model format not supported: %s", modelFile));
  return loader->LoadAnimationDefFromStream(AModel, AStream, AFileName);
}

void TQuelmarLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                     const std::vector<TTriangleIndex>& AIndices)
{
  if (!ADef || !ACache || AVertices.empty())
    return;
  ADef->AddVertices(std::span<const TVertexData>(AVertices), 0, static_cast<int32_t>(AVertices.size()));
  ADef->AddIndices(std::span<const TTriangleIndex>(AIndices), 0, static_cast<int32_t>(AIndices.size()), 0);
  TMaterialDef* material = ACache->DoOnCreateDefaultMaterial(ADef);
  ACache->DoOnCreateMaterialRef(ADef, material);
}

void TQuelmarLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache)
{
  if (ADef && ACache)
    LoadDefFromData(ADef, ACache, ACache->Vertices(), ACache->Indices());
}

// ---- TQuelmarLoaderRegistry --------------------------------------------------------------------

TQuelmarLoaderRegistry::~TQuelmarLoaderRegistry()
{
  Clear();
}

TQuelmarLoader* TQuelmarLoaderRegistry::Add(std::initializer_list<std::string_view> AExtensions,
                                            std::unique_ptr<TQuelmarLoader> ALoader)
{
  if (!ALoader)
    return nullptr;
  std::vector<std::string> keys;
  for (std::string_view extension : AExtensions) {
    std::string key = AnsiLowerCase(extension);
    if (FKeys.ContainsKey(key) || std::find(keys.begin(), keys.end(), key) != keys.end())
      throw EDuplicateKeyError("Duplicates not allowed");
    keys.push_back(std::move(key));
  }
  TQuelmarLoader* loader = ALoader.get();
  FLoaders.push_back(std::move(ALoader));
  for (const std::string& key : keys)
    FKeys.Add(key, loader);
  return loader;
}

TQuelmarLoader* TQuelmarLoaderRegistry::Find(std::string_view AKey) const
{
  TQuelmarLoader* const* found = FKeys.Find(std::string(AKey));
  return found ? *found : nullptr;
}

std::vector<std::string> TQuelmarLoaderRegistry::Keys() const
{
  return FKeys.Keys();
}

void TQuelmarLoaderRegistry::Remove(std::string_view AKey)
{
  TQuelmarLoader* loader = Find(AKey);
  if (!loader)
    return;
  for (const std::string& key : FKeys.Keys())
    if (*FKeys.Find(key) == loader)
      FKeys.Remove(key);
  const auto it = std::find_if(FLoaders.begin(), FLoaders.end(), [&](const auto& owned) { return owned.get() == loader; });
  FLoaders.erase(it);
}

void TQuelmarLoaderRegistry::Clear()
{
  FKeys.Clear();
  while (!FLoaders.empty())
    FLoaders.pop_back();
}

TQuelmarLoaderRegistry& GetLoaderRegistry()
{
  static TQuelmarLoaderRegistry registry;
  return registry;
}

void FreeLoaderRegistry()
{
  GetLoaderRegistry().Clear();
}
