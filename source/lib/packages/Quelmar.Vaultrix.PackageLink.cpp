/*
 * Passes each call made through the link interface on to the asset, group or package object that
 * comes with it, so callers can work with textures, models and packages without those classes'
 * definitions. Assets travel as base pointers and are narrowed with dynamic_cast, so a caller
 * learns an asset's kind from a null or non-null answer. Textures are looked up in the owning
 * asset's subgroup when an owner is given, and in the package's own texture group otherwise.
 * Models are looked up in the package's model group alone.
 */
#include "lib/packages/Quelmar.Vaultrix.PackageLink.h"

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Bitmap.h"

namespace {

class TVaultrixPackageLink final : public IPackageLink {
public:
  // ---- texture assets
  TTextureAssetOwner NewTextureAsset() override
  {
    // The deleter is created here, where the asset class is complete, so whoever holds the owner
    // can destroy the asset without seeing its definition.
    return TTextureAssetOwner(new TQuelmarTextureAsset(nullptr),
                              TTextureAssetDelete([](TQuelmarTextureAsset* AAsset) { delete AAsset; }));
  }
  TQuelmarTextureAsset* AsTextureAsset(TQuelmarAsset* AAsset) override
  {
    // Null comes back both for a null asset and for an asset of another kind.
    return dynamic_cast<TQuelmarTextureAsset*>(AAsset);
  }
  const TQuelmarTextureAsset* AsTextureAsset(const TQuelmarAsset* AAsset) override
  {
    return dynamic_cast<const TQuelmarTextureAsset*>(AAsset);
  }
  // The conversion to the base class needs the full class definition, which callers may lack; null
  // stays null.
  TQuelmarAsset* AsAsset(TQuelmarTextureAsset* AAsset) override { return AAsset; }
  std::string TextureFilename(const TQuelmarTextureAsset& AAsset) override { return AAsset.Filename(); }
  std::string TextureOriginalFilename(const TQuelmarTextureAsset& AAsset) override { return AAsset.OriginalFilename(); }
  TBitmap* TextureBitmap(TQuelmarTextureAsset& AAsset) override { return AAsset.GetBitmap(); }
  bool TextureCached(const TQuelmarTextureAsset& AAsset) override { return AAsset.Cached(); }
  bool TextureIsStandalone(const TQuelmarTextureAsset& AAsset) override { return AAsset.IsStandalone(); }
  void SetTextureIsStandalone(TQuelmarTextureAsset& AAsset, bool AValue) override { AAsset.SetIsStandalone(AValue); }
  std::unique_ptr<TJSONDocument> TextureToJSON(const TQuelmarTextureAsset& AAsset) override { return AAsset.ToJSON(); }
  void TextureFromJSON(TQuelmarTextureAsset& AAsset, const TJSONValue& AObject) override { AAsset.FromJSON(AObject); }
  void ImportTextureFromFile(TQuelmarTextureAsset& AAsset, const std::string& APath) override
  {
    AAsset.ImportFromFile(APath);
  }
  void ImportTextureFromPath(TQuelmarTextureAsset& AAsset, const std::string& APath) override
  {
    // Takes the stream route with no stream, so the path is all the asset is given to work from.
    AAsset.ImportFromStream(APath, nullptr);
  }
  void ImportTextureFromCachedBitmap(TQuelmarTextureAsset& AAsset, const std::string& AFilename,
                                     std::unique_ptr<TBitmap> ABitmap) override
  {
    // Ownership of the bitmap passes on to the asset's import; the caller gave it up on making the
    // call.
    AAsset.ImportFromCachedBitmap(AFilename, std::move(ABitmap));
  }

  // ---- the texture group of a model asset
  TQuelmarAsset* FindOwnerTexture(TQuelmarAssetsPackage& APackage, TQuelmarAsset* AOwner, const TGUID& AId) override
  {
    return APackage.GetOwnerAssetFromId(AOwner, TextureGroup, AId);
  }
  TQuelmarAsset* AddOwnerTexture(TQuelmarAssetsPackage& APackage, TQuelmarAsset* AOwner, const TGUID& AId) override
  {
    TQuelmarAssetsGroup* group = AOwner ? AOwner->GetSubGroup(TextureGroup) : APackage.GetGroup(TextureGroup);
    return group->AddEmptyAsset(AId);
  }
  TQuelmarTextureAsset* GetOwnerTextureFromFile(TQuelmarAssetsPackage& APackage, TQuelmarAsset* AOwner,
                                                const std::string& APath) override
  {
    TQuelmarAssetsGroup* group = AOwner ? AOwner->GetSubGroup(TextureGroup) : APackage.GetGroup(TextureGroup);
    // Without a group the package's own lookup gets the owner and the path. Either way the answer
    // is narrowed, so an asset that is not a texture is reported as null.
    if (!group)
      return dynamic_cast<TQuelmarTextureAsset*>(APackage.GetOwnerAssetFromFile(AOwner, TextureGroup, APath));
    return dynamic_cast<TQuelmarTextureAsset*>(group->GetTextureFromFile(APath));
  }
  TQuelmarTextureAsset* FindOwnerTextureByFilename(TQuelmarAssetsPackage& APackage, TQuelmarAsset* AOwner,
                                                   std::string_view AName) override
  {
    TQuelmarAssetsGroup* group = AOwner ? AOwner->GetSubGroup(TextureGroup) : APackage.GetGroup(TextureGroup);
    // An empty name is refused up front, since it would otherwise equal the file name of a texture
    // that has none.
    if (!group || AName.empty())
      return nullptr;
    // An exact match wins over one that differs only in case, wherever it stands. With "Wood.PNG"
    // before "wood.png" in the group, asking for "wood.png" remembers the first and returns the
    // second; asking for "WOOD.png" runs to the end and returns the first.
    TQuelmarTextureAsset* anyCase = nullptr;
    for (const auto& [id, asset] : group->Assets()) {
      auto* texture = dynamic_cast<TQuelmarTextureAsset*>(asset.get());
      if (!texture)
        continue;
      if (texture->Filename() == AName)
        return texture;
      // Only the first such match is kept, so the group's iteration order decides between several.
      if (!anyCase && SameText(texture->Filename(), AName))
        anyCase = texture;
    }
    return anyCase;
  }
  std::unique_ptr<ITexturesAhead> PrepareTextures(TQuelmarAssetsPackage& APackage, TQuelmarAsset* AOwner,
                                                  const std::vector<std::string>& APaths) override
  {
    return APackage.PrepareTextures(AOwner, APaths);
  }
  void FixImportBound(TQuelmarAssetsPackage& APackage, const std::vector<std::string>& APaths) override
  {
    APackage.FixImportBound(APaths);
  }

  // ---- model assets
  TQuelmarModelAsset* AsModelAsset(TQuelmarAsset* AAsset) override { return dynamic_cast<TQuelmarModelAsset*>(AAsset); }
  TQuelmarAsset* AsAsset(TQuelmarModelAsset* AAsset) override { return AAsset; }
  TQuelmarAsset* FindAsset(TQuelmarAssetsPackage& APackage, std::string_view APath) override
  {
    return APackage.FindAsset(APath);
  }
  // Lets a caller tell a package without a model group from one that lacks the asset:
  // FindModelAssetByFilename answers null for both.
  bool HasModelGroup(TQuelmarAssetsPackage& APackage) override { return APackage.GetGroup(ModelGroup) != nullptr; }
  TQuelmarAsset* FindModelAssetByFilename(TQuelmarAssetsPackage& APackage, std::string_view APath) override
  {
    TQuelmarAssetsGroup* models = APackage.GetGroup(ModelGroup);
    return models ? models->FindAssetByFilename(APath) : nullptr;
  }
  TQuelmarAsset* AddModelAsset(TQuelmarAssetsPackage& APackage, const std::string& APath) override
  {
    TQuelmarAssetsGroup* models = APackage.GetGroup(ModelGroup);
    return models ? models->AddEmptyAsset(APath) : nullptr;
  }
  void RemoveModelAsset(TQuelmarAssetsPackage& APackage, TQuelmarAsset* AAsset) override
  {
    // Both tests come before the id is read, so a missing group or a null asset makes the call do
    // nothing.
    if (TQuelmarAssetsGroup* models = APackage.GetGroup(ModelGroup); models && AAsset)
      models->DiscardFailedImport(AAsset->Id());
  }
  bool ReadsFromArchive(const TQuelmarAsset* AAsset) override
  {
    const auto* model = dynamic_cast<const TQuelmarModelAsset*>(AAsset);
    // False for null and for assets that are not models, so callers may ask about any asset.
    return model && model->ReadingFromArchive();
  }
  TModelDef* AssetModel(const TQuelmarModelAsset& AAsset) override { return AAsset.Model(); }
  void SetAssetModel(TQuelmarModelAsset& AAsset, std::unique_ptr<TModelDef> AModel) override
  {
    // The asset takes over the model definition; a pointer obtained earlier from AssetModel should
    // not be relied on after this.
    AAsset.SetModel(std::move(AModel));
  }

  // ---- the package manager component
  TComponent* AsComponent(TQuelmarVaultrix* AVaultrix) override { return AVaultrix; }
  TQuelmarAssetsPackage* GetPackage(TQuelmarVaultrix& AVaultrix, std::string_view ADescription) override
  {
    return AVaultrix.GetPackage(ADescription);
  }

private:
  // The package's groups by index: models first, then textures.
  static constexpr int ModelGroup = 0;
  // The same index is passed to GetGroup on a package and to GetSubGroup on an owning asset, so
  // textures must sit at index 1 in both.
  static constexpr int TextureGroup = 1;
};

} // namespace

IPackageLink& VaultrixPackageLink()
{
  // Built on the first call, which C++ makes thread-safe, so it does not depend on the order in
  // which other files' statics are initialised. Callers share this one object and must not delete
  // it.
  static TVaultrixPackageLink link;
  return link;
}
