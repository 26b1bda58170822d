#pragma once
// The package layer as the model definitions, the model loaders and the scene reach it.
//
// Packages, their groups and their assets live in the highest layer of the framework; the layers
// below refer to those objects by pointer only (a model definition's Package and Asset, a texture
// slot's asset, the load options' Package and Asset) and never see their classes. Whatever they
// need of them goes through the one IPackageLink the package layer implements and installs at
// start-up (RegisterVaultrixClasses installs it, UnregisterVaultrixClasses removes it), as the
// animation layer installs the bake's view of scene models.
//
// Rules for the implementation: every call runs on the caller's thread and does exactly what the
// named operation of the asset or package does (same notifications, same messages); a pointer
// handed in is never none unless the entry says so; nothing is cached between calls.
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/formats/Quelmar.JSON.h"
#include "platform/SysUtils.h"

class TBitmap;
class TComponent;
class TModelDef;
class TQuelmarAsset;
class TQuelmarAssetsPackage;
class TQuelmarModelAsset;
class TQuelmarTextureAsset;
class TQuelmarVaultrix;

// Frees a texture asset that belongs to no group. The function is taken where the asset's class is
// known: from the package layer when it makes the asset, or from the standard deleter of a
// std::unique_ptr made with std::make_unique (a caller handing its asset, of the class or of a
// subclass, to a texture slot), whose delete is then compiled where the asset was made.
class TTextureAssetDelete {
public:
  TTextureAssetDelete() = default;
  explicit TTextureAssetDelete(void (*AFree)(TQuelmarTextureAsset*)) : FFree(AFree) {}
  template <class TAsset>
    requires std::is_convertible_v<TAsset*, TQuelmarTextureAsset*>
  TTextureAssetDelete(std::default_delete<TAsset>) // NOLINT: converts as the standard deleter does
      : FFree([](TQuelmarTextureAsset* AAsset) { std::default_delete<TAsset>()(static_cast<TAsset*>(AAsset)); })
  {
  }
  void operator()(TQuelmarTextureAsset* AAsset) const
  {
    if (AAsset != nullptr && FFree != nullptr)
      FFree(AAsset);
  }

private:
  void (*FFree)(TQuelmarTextureAsset*) = nullptr;
};

// A texture asset of no group with its one owner.
using TTextureAssetOwner = std::unique_ptr<TQuelmarTextureAsset, TTextureAssetDelete>;

// Textures a package prepares ahead for a model import (IPackageLink::PrepareTextures): held by the
// loader while it imports its textures; dropping it waits for the pictures under way and throws
// away what no import took.
class ITexturesAhead {
public:
  virtual ~ITexturesAhead() = default;
};

class IPackageLink {
public:
  virtual ~IPackageLink() = default;

  // ---- texture assets
  // A new texture asset of no group.
  virtual TTextureAssetOwner NewTextureAsset() = 0;
  // The asset as a texture asset; none for none and for an asset of another class.
  virtual TQuelmarTextureAsset* AsTextureAsset(TQuelmarAsset* AAsset) = 0;
  virtual const TQuelmarTextureAsset* AsTextureAsset(const TQuelmarAsset* AAsset) = 0;
  // The texture asset as an asset.
  virtual TQuelmarAsset* AsAsset(TQuelmarTextureAsset* AAsset) = 0;
  virtual std::string TextureFilename(const TQuelmarTextureAsset& AAsset) = 0;
  virtual std::string TextureOriginalFilename(const TQuelmarTextureAsset& AAsset) = 0;
  // The decoded picture (the asset's GetBitmap): owned by the asset, none when it has none.
  virtual TBitmap* TextureBitmap(TQuelmarTextureAsset& AAsset) = 0;
  virtual bool TextureCached(const TQuelmarTextureAsset& AAsset) = 0;
  virtual bool TextureIsStandalone(const TQuelmarTextureAsset& AAsset) = 0;
  virtual void SetTextureIsStandalone(TQuelmarTextureAsset& AAsset, bool AValue) = 0;
  // The asset's descriptor, and the asset read from one.
  virtual std::unique_ptr<TJSONDocument> TextureToJSON(const TQuelmarTextureAsset& AAsset) = 0;
  virtual void TextureFromJSON(TQuelmarTextureAsset& AAsset, const TJSONValue& AObject) = 0;
  // The asset's imports: of a file, of a path without stream (decoded when first needed), of a
  // picture decoded already.
  virtual void ImportTextureFromFile(TQuelmarTextureAsset& AAsset, const std::string& APath) = 0;
  virtual void ImportTextureFromPath(TQuelmarTextureAsset& AAsset, const std::string& APath) = 0;
  virtual void ImportTextureFromCachedBitmap(TQuelmarTextureAsset& AAsset, const std::string& AFilename,
                                             std::unique_ptr<TBitmap> ABitmap) = 0;

  // ---- the texture group of a model asset (AOwner; none: the package's texture group)
  // The package's GetOwnerAssetFromId for the texture group.
  virtual TQuelmarAsset* FindOwnerTexture(TQuelmarAssetsPackage& APackage, TQuelmarAsset* AOwner, const TGUID& AId) = 0;
  // An empty asset of that GUID added to the texture group.
  virtual TQuelmarAsset* AddOwnerTexture(TQuelmarAssetsPackage& APackage, TQuelmarAsset* AOwner, const TGUID& AId) = 0;
  // The texture group's asset of the picture file APath (GetTextureFromFile: the asset of that file,
  // else the file imported under its name or, where another file's asset bears it, a numbered
  // one), as a texture asset: none when the asset it gives is none or of another class.
  virtual TQuelmarTextureAsset* GetOwnerTextureFromFile(TQuelmarAssetsPackage& APackage, TQuelmarAsset* AOwner,
                                                        const std::string& APath) = 0;
  // The texture asset of that texture group whose file name is AName, exactly, else ignoring ASCII
  // letter case (the first in the group's order); none when there is none. Nothing is imported.
  virtual TQuelmarTextureAsset* FindOwnerTextureByFilename(TQuelmarAssetsPackage& APackage, TQuelmarAsset* AOwner,
                                                           std::string_view AName) = 0;
  // The texture files the loader is about to import with GetOwnerTextureFromFile, in that order:
  // their pictures are read, decoded and encoded ahead on threads of the package layer while the
  // import goes on, and each import takes its own when it comes to it, so the package and every
  // failure are what importing them one after another gives. The work lasts as long as the
  // handle. Paths whose asset the group holds already are passed over. The import's bound is
  // fixed from the files as FixImportBound fixes it.
  virtual std::unique_ptr<ITexturesAhead> PrepareTextures(TQuelmarAssetsPackage& APackage, TQuelmarAsset* AOwner,
                                                          const std::vector<std::string>& APaths) = 0;
  // Every texture file the loader will import with GetOwnerTextureFromFile (as it will name them),
  // or an OBM definition's slots with ImportTextureFromFile, before it imports the first: the
  // running import's memory bound is fixed from their sizes (one look at each file, each file
  // counted once however many names reach it, a missing one nothing), so its verdict does not
  // depend on the order its textures come in. Nothing without an import running; a loader that
  // prepares its textures ahead (PrepareTextures) has done it already.
  virtual void FixImportBound(TQuelmarAssetsPackage& APackage, const std::vector<std::string>& APaths) = 0;

  // ---- model assets
  // The asset as a model asset; none for none and for an asset of another class.
  virtual TQuelmarModelAsset* AsModelAsset(TQuelmarAsset* AAsset) = 0;
  virtual TQuelmarAsset* AsAsset(TQuelmarModelAsset* AAsset) = 0;
  // The package's asset of the path (FindAsset), in whatever group.
  virtual TQuelmarAsset* FindAsset(TQuelmarAssetsPackage& APackage, std::string_view APath) = 0;
  // True when the package has a model group (group 0).
  virtual bool HasModelGroup(TQuelmarAssetsPackage& APackage) = 0;
  // The model group's asset of that file name (FindAssetByFilename); none without group.
  virtual TQuelmarAsset* FindModelAssetByFilename(TQuelmarAssetsPackage& APackage, std::string_view APath) = 0;
  // An empty asset for the path added to the model group; none without group.
  virtual TQuelmarAsset* AddModelAsset(TQuelmarAssetsPackage& APackage, const std::string& APath) = 0;
  // Takes an asset AddModelAsset added out of the model group again (with the group's notifications),
  // with whatever the failed import wrote into the archive for it.
  virtual void RemoveModelAsset(TQuelmarAssetsPackage& APackage, TQuelmarAsset* AAsset) = 0;
  // True while the asset (a model asset) reads its definition from its package's archive: the
  // definition's references are then in the package or nowhere, and no file is read for them.
  virtual bool ReadsFromArchive(const TQuelmarAsset* AAsset) = 0;
  // The definition the model asset holds, or none; and the asset taking one over.
  virtual TModelDef* AssetModel(const TQuelmarModelAsset& AAsset) = 0;
  virtual void SetAssetModel(TQuelmarModelAsset& AAsset, std::unique_ptr<TModelDef> AModel) = 0;

  // ---- the package manager component
  virtual TComponent* AsComponent(TQuelmarVaultrix* AVaultrix) = 0;
  // The manager's package of that description, or none.
  virtual TQuelmarAssetsPackage* GetPackage(TQuelmarVaultrix& AVaultrix, std::string_view ADescription) = 0;
};

// Installs the link (none removes it); the caller keeps it alive while it is installed.
void SetPackageLink(IPackageLink* ALink);
// True while a link is installed.
bool HasPackageLink();
// The installed link; raises "failed to reach the package layer - none installed" without one.
IPackageLink& PackageLink();
