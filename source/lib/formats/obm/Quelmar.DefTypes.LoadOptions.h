#pragma once
// What a model reader is told: the source (TQuelmarFileInfo), where the result goes (package and
// model asset), what to import, which further animation files to add, how to cache animations,
// which decoded texture bitmaps to reuse and how large a texture may be (TQuelmarLoadOptions); and
// the cache of decoded texture bitmaps a scene model keeps between two definitions
// (TQuelmarBitmapCache).
//
// The options record is a plain value; the package layer keeps and copies it, so the record and
// its operations live in this header alone.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Components.h"
#include "platform/Generics.h"
#include "platform/Types3D.h"

class TBitmap;
class TObject;
class TQuelmarAsset;
class TQuelmarAssetsPackage;
class TQuelmarBitmapCache;

enum class TQuelmarFileOpenFormat : uint8_t { fofLocal = 0, fofDownload = 1 };

// The source of a model.
struct TQuelmarFileInfo {
  // The file's path, or for a stream the name that stands for it (the model's Filename, the model
  // asset's name and texture paths derive from it).
  std::string PathOrUID;
  // The extension with its dot, when it is to override the one of PathOrUID; empty otherwise.
  std::string Ext;
  TQuelmarFileOpenFormat OpenFormat = TQuelmarFileOpenFormat::fofLocal;
  // A download source; the system never fills these.
  std::string URL;
  std::string Username;
  std::string Password;
  std::string ClientId;
  std::string ClientSecret;
};

// VertexPosition bakes only the vertex positions of every animation frame, Compressed stores the
// frames zlib-compressed; AllAttributes is the dialog's choice for whole vertex buffers.
enum class TAnimationCachingFlag : uint8_t { AllAttributes = 0, Compressed = 1, VertexPosition = 2 };
using TAnimationCachingFlags = TSet<TAnimationCachingFlag>;

// A status notification from a reader (the reader is the argument).
using TQuelmarLoadingStatus = std::function<void(TObject* ALoader)>;

struct TQuelmarLoadOptions {
  TQuelmarFileInfo FileInfo;
  // The package that receives the model asset and its textures, or none.
  TQuelmarAssetsPackage* Package = nullptr;
  // The model asset to fill, or none (the readers then find or add one in the package).
  TQuelmarAsset* Asset = nullptr;
  // The caller has searched Package's model group for the file's asset and found none: the load
  // adds the asset without searching again (with Asset set, Asset is the one).
  bool AssetSearched = false;
  bool ImportLights = false;
  bool ImportCameras = false;
  bool ImportAnimations = false;
  // Further animation files whose animations a reader adds to the model.
  std::vector<std::string> AdditionalAnimations;
  // Empty for no caching; otherwise how the reader bakes the model's animations after reading.
  TAnimationCachingFlags Caching;
  TQuelmarLoadingStatus OnStatus;
  // Where a reader unpacks files; empty by default.
  std::string ExtractDirectory;
  // Decoded bitmaps to reuse (not owned), or none.
  TQuelmarBitmapCache* BitmapCache = nullptr;
  // The largest texture in pixels (width, height) the user allows; (0, 0) is unlimited, and a
  // zero coordinate leaves that direction unlimited.
  TPoint TextureLimits;

  // Every field zero or empty, then the path, package and asset, and lights, cameras and animations
  // imported.
  static TQuelmarLoadOptions Create(std::string_view APathOrUID, TQuelmarAssetsPackage* APackage, TQuelmarAsset* AAsset)
  {
    TQuelmarLoadOptions options;
    options.FileInfo.PathOrUID = APathOrUID;
    options.Package = APackage;
    options.Asset = AAsset;
    options.ImportLights = true;
    options.ImportCameras = true;
    options.ImportAnimations = true;
    return options;
  }
  // The same with an extension that overrides the path's.
  static TQuelmarLoadOptions Create(std::string_view APathOrUID, std::string_view AExt, TQuelmarAssetsPackage* APackage,
                                    TQuelmarAsset* AAsset)
  {
    TQuelmarLoadOptions options = Create(APathOrUID, APackage, AAsset);
    options.FileInfo.Ext = AExt;
    return options;
  }
  static TQuelmarLoadOptions Create(std::string_view APathOrUID, TAnimationCachingFlags ACaching,
                                    TQuelmarAssetsPackage* APackage, TQuelmarAsset* AAsset)
  {
    TQuelmarLoadOptions options = Create(APathOrUID, APackage, AAsset);
    options.Caching = ACaching;
    return options;
  }
  static TQuelmarLoadOptions Create(std::string_view APathOrUID, TAnimationCachingFlags ACaching,
                                    TQuelmarLoadingStatus AOnStatus, TQuelmarAssetsPackage* APackage,
                                    TQuelmarAsset* AAsset)
  {
    TQuelmarLoadOptions options = Create(APathOrUID, ACaching, APackage, AAsset);
    options.OnStatus = std::move(AOnStatus);
    return options;
  }

  // FileInfo.Ext when set; else the extension of PathOrUID (from its last '.', when that comes
  // after the last folder delimiter '/' or '\' or the drive colon), in its own letter case; empty
  // otherwise.
  std::string GetExtension() const
  {
    if (!FileInfo.Ext.empty())
      return FileInfo.Ext;
    const std::string& path = FileInfo.PathOrUID;
    const size_t dot = path.rfind('.');
    const size_t delimiter = path.find_last_of("/\\:");
    if (dot == std::string::npos || (delimiter != std::string::npos && dot < delimiter))
      return {};
    return path.substr(dot);
  }
};

// ---- bitmap cache ------------------------------------------------------------------------------

// One decoded texture. The entry either owns its bitmap (written by copy, freed with the entry) or
// refers to a bitmap that belongs to someone else (IsOnlyRef), which it never writes or frees.
class TQuelmarBitmapCacheEntry : public TCollectionItem {
public:
  // An owning entry with a new empty bitmap.
  explicit TQuelmarBitmapCacheEntry(TCollection* ACollection);
  ~TQuelmarBitmapCacheEntry() override;

  // The file the bitmap was decoded from (the texture asset's OriginalFilename).
  const std::string& Filename() const { return FFilename; }
  void SetFilename(const std::string& AValue) { FFilename = AValue; }
  bool IsOnlyRef() const { return FIsOnlyRef; }
  TBitmap* Bitmap() const { return FBitmap; }
  // Copies the content into the entry's own bitmap; a referencing entry ignores it.
  void SetBitmap(const TBitmap* AValue);
  // The entry refers to AReference from now on (its own bitmap is freed) under AFilename.
  void SetBitmapReference(const std::string& AFilename, TBitmap* AReference);
  // Hands the entry's own bitmap to the caller; the entry keeps referring to it. None for a
  // referencing entry, whose bitmap is not the entry's to give.
  std::unique_ptr<TBitmap> ReleaseBitmap();

  // Stored in a component stream as "Filename" and "Bitmap" (a PNG file); read back, the entry
  // owns its bitmap.
  void DefineProperties(TFiler& AFiler) override;

protected:
  // Only into another entry: its bitmap receives a copy of this one's content (not the name).
  void AssignTo(TPersistent* ADest) const override;

private:
  std::string FFilename;
  bool FIsOnlyRef = false;
  std::unique_ptr<TBitmap> FOwned;
  TBitmap* FBitmap = nullptr;
};

class TQuelmarBitmapCache : public TOwnedCollection {
public:
  explicit TQuelmarBitmapCache(TPersistent* AOwner = nullptr);

  TQuelmarBitmapCacheEntry* Add() { return TCollection::Add<TQuelmarBitmapCacheEntry>(); }
  TQuelmarBitmapCacheEntry* Items(int AIndex) const;
  // The first entry named exactly AFilename; failing that the first whose file-name part (after the
  // last '/', '\' or ':') equals AFilename's, compared with letter case; none otherwise.
  TQuelmarBitmapCacheEntry* FindBitmap(std::string_view AFilename) const;
};
