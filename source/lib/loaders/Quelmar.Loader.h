#pragma once
// The model loaders: the base class every format's loader derives from, the registry that maps a
// file extension to the one loader object of its format, and the class-level entries through which
// the rest of the system reads a model file without knowing its format.
//
// A new format is a subclass registered under its extensions by an explicit call in app/Startup
// (see RegisterOBMLoader); nothing registers itself. It overrides OpenModelSource or ReadModelDef,
// and CreateModelDef when its definition is a class of its own. Every load then runs through one
// frame, LoadModelDefFromStream:
//   1. the model asset the load is for: with a package, the options' Asset when it is a model
//      asset, else the asset of the package's model group (group 0) named like the file;
//   2. an asset that holds a definition already gives it back, and nothing is read;
//   3. the format opens its source (OpenModelSource): what it reads and checks there fails before
//      the package changes;
//   4. a new definition of the format (CreateModelDef) takes the bitmap cache, the path as Filename
//      and the format's next id ("<prefix><n>", counted per loader object from 1);
//   5. with a package and no asset, an empty model asset for the path joins group 0;
//   6. the source fills the definition (ReadModelDef by default);
//   7. with a package, the model asset takes the definition and owns it from then on; without one
//      the caller owns it.
// A load that fails after step 5 frees the half-read definition and takes the asset it added out
// of the group again (with the group's notifications), so a failed import leaves the package as it
// was. One that runs out of memory is refused naming the file (EOutOfMemory, platform
// ProcessMemory.h), and the part being read where the reader named it.
//
// The scene model (TQuelmarModel, lib/scene) builds its models and adds further animations through
// the definition roads here.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.LoadOptions.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/formats/obm/Quelmar.DefTypes.VertexCache.h"
#include "platform/ClassRegistry.h"
#include "platform/Exceptions.h"
#include "platform/Generics.h"
#include "platform/Streams.h"

class TQuelmarModelAsset;

// Raised only for an extension without a loader.
QV_DECLARE_EXCEPTION(EQuelmarLoaderException, Exception);

// A definition as a load hands it over: held by a model asset of the package, which owns it, or
// owned by the caller (a load without package).
class TLoadedModelDef {
public:
  TLoadedModelDef() = default;
  static TLoadedModelDef Held(TModelDef* ADef)
  {
    TLoadedModelDef result;
    result.FDef = ADef;
    return result;
  }
  static TLoadedModelDef Owned(std::unique_ptr<TModelDef> ADef)
  {
    TLoadedModelDef result;
    result.FDef = ADef.get();
    result.FOwned = std::move(ADef);
    return result;
  }

  TModelDef* get() const { return FDef; }
  TModelDef* operator->() const { return FDef; }
  TModelDef& operator*() const { return *FDef; }
  explicit operator bool() const { return FDef != nullptr; }
  // True when the caller owns the definition.
  bool IsOwned() const { return FOwned != nullptr; }
  // The definition the caller owns (the handle is empty afterwards); none for a held one.
  std::unique_ptr<TModelDef> Release()
  {
    if (FOwned)
      FDef = nullptr;
    return std::move(FOwned);
  }

private:
  TModelDef* FDef = nullptr;
  std::unique_ptr<TModelDef> FOwned;
};

class TQuelmarLoader : public TObject {
public:
  TQuelmarLoader(const TQuelmarLoader&) = delete;
  TQuelmarLoader& operator=(const TQuelmarLoader&) = delete;
  ~TQuelmarLoader() override;

  // False for a loader that opens its files by their path itself (the scene model's file loads then
  // hand it no stream).
  bool LoadFromStreamAllowed() const { return FLoadFromStreamAllowed; }
  // The prefix of the ids this loader gives its definitions ("OBMModel").
  const std::string& ModelIdPrefix() const { return FModelIdPrefix; }

  // ---- definitions ----
  // The frame above around the format's reading. AStream is at the start of the model data (an
  // empty stream for the download open format).
  virtual TLoadedModelDef LoadModelDefFromStream(TStream* AStream, const TQuelmarLoadOptions& AOptions);
  // Opens FileInfo.PathOrUID by the open format and reads it: fofLocal a file opened for reading
  // only (read-only files import), fofDownload an empty stream (nothing is fetched); any other
  // value raises "TQuelmarLoader.LoadModelDefFromFile : open format not supported".
  virtual TLoadedModelDef LoadModelDefFromFile(const TQuelmarLoadOptions& AOptions);
  // With plain options for the path and the package.
  TLoadedModelDef LoadModelDefFromStream(TStream* AStream, TQuelmarAssetsPackage* APackage, const std::string& APath);
  TLoadedModelDef LoadModelDefFromFile(TQuelmarAssetsPackage* APackage, const std::string& AFilename);

  // ---- animations (the caller owns the result) ----
  // Opens the file for reading and calls LoadAnimationDefFromStream.
  virtual std::unique_ptr<TAnimationDef> LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename);
  // None in the base: formats whose files can add animations to a model override it.
  virtual std::unique_ptr<TAnimationDef> LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                                     const std::string& AFileName);

  // ---- class-level entries ----
  // The loader of the extension, lower-cased (".OBJ" finds ".obj"); none for an unknown or empty one.
  static TQuelmarLoader* GetLoaderByExtension(std::string_view AExt);
  static TLoadedModelDef LoadUndefinedModelDefFromFile(TQuelmarAssetsPackage* APackage, const std::string& AFilename);
  // Opens the file (as LoadModelDefFromFile does, the message naming this entry) before it looks for
  // a loader, then LoadUndefinedModelDefFromStream.
  static TLoadedModelDef LoadUndefinedModelDefFromFile(const TQuelmarLoadOptions& AOptions);
  // The model asset's import: options for the path, extension (empty: the path's) and package.
  static TLoadedModelDef LoadUndefinedModelDefFromStream(TStream* AStream, TQuelmarAssetsPackage* APackage,
                                                         const std::string& APath, const std::string& AExt);
  // The model asset of the options (their Asset when it is a model asset, else the package's asset
  // of the path) gives back the definition it holds without reading anything. Otherwise the loader
  // of the options' extension reads the stream; none raises EQuelmarLoaderException
  // "model format not supported: <path> - check if unit is included \"Quelmar<ext>.Loader". A
  // definition the caller would own goes to that model asset when it holds none.
  static TLoadedModelDef LoadUndefinedModelDefFromStream(TStream* AStream, const TQuelmarLoadOptions& AOptions);
  // The loader of the file's extension ("model format not supported: %s" without one).
  static std::unique_ptr<TAnimationDef> LoadUndefinedAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename);
  // The loader of the model's own file's extension, whatever AFileName says.
  static std::unique_ptr<TAnimationDef> LoadUndefinedAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                                            const std::string& AFileName);

  // Moves a vertex cache's result into a mesh: the vertices and triangles replace the mesh's
  // buffers, then the cache's hooks make the default material and the mesh's reference to it.
  // Nothing without a mesh, a cache or vertices (an empty mesh gets no material).
  static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                              const std::vector<TTriangleIndex>& AIndices);
  // The same with the cache's own vertices and triangles.
  static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache);
  // Asks the material of every mesh under AMesh (AMesh too) whose vertices carry colours to show
  // them (UseVertexColor): for formats whose colour sets multiply the material's colour. A mesh
  // without colours that shares such a material keeps the material's colour (see the factory).
  static void ShowVertexColours(TMeshDef& AMesh);

  // What a format takes from its source for one load, before the definition and the model asset
  // exist; then it fills the new definition.
  class TModelSource {
  public:
    virtual ~TModelSource() = default;
    virtual void Read(TModelDef& ADef) = 0;
  };

protected:
  // AModelIdPrefix: the prefix of the format's ids ("OBJModel", "STLModel", ...).
  explicit TQuelmarLoader(std::string AModelIdPrefix);
  // Whether the frame computes the normals a file does not give (flat faces, creases split) after
  // reading. Formats that store a definition as it was made (OBM) answer false, so that what a
  // package holds reads back as it was written.
  virtual bool ComputesMissingNormals() const { return true; }
  // Whether the frame turns the culled side of every one-sided mesh whose placement mirrors it
  // (its transforms together have a negative determinant) after reading: a mirror reverses the
  // winding on the screen, so without the turn such a mesh would show its inside. Formats that
  // store a definition as it was made (OBM), or that mark their mirrored meshes themselves (FBX),
  // answer false.
  virtual bool TurnsMirroredMeshes() const { return true; }

  // The format's definition: a plain TModelDef in the base.
  virtual std::unique_ptr<TModelDef> CreateModelDef(TQuelmarAssetsPackage* APackage);
  // In the base, a source that reads nothing beforehand and calls ReadModelDef with the stream.
  virtual std::unique_ptr<TModelSource> OpenModelSource(TStream* AStream, const TQuelmarLoadOptions& AOptions);
  // The format's reading step. The base raises EInvalidOperation "Abstract Error".
  virtual void ReadModelDef(TStream* AStream, const TQuelmarLoadOptions& AOptions, TModelDef& ADef);
  // The prefix and the next value of the loader's counter.
  std::string NextModelId();

  bool FLoadFromStreamAllowed = true;

private:
  // The frame's steps (LoadModelDefFromStream refuses a file that runs out of memory in them).
  TLoadedModelDef LoadInFrame(TStream* AStream, const TQuelmarLoadOptions& AOptions);

  std::string FModelIdPrefix;
  std::atomic<uint32_t> FModelCounter{0};
};

// A count as messages write it, its digits grouped by commas: "1,000,000".
std::string CountText(uint64_t ACount);

// What a model file holds when it yields no triangle, as the message of a load that imports
// nothing: "no faces: the file holds 3 lines and 70,000 points". AParts are the counts and the
// plural names of what the file holds instead (a count of 1 takes the name without its final
// "s"); counts of 0 are left out, and with none left the file "holds no geometry".
struct TFileContentCount {
  uint64_t Count;
  std::string_view Things;
};
std::string NoFacesMessage(std::initializer_list<TFileContentCount> AParts);

// A piece of a model file's text as a message quotes it: at most 80 characters (whole UTF-8
// characters), the rest marked by "...", so that a message stays readable whatever the file holds
// (a line of megabytes, a whole base64 data uri).
std::string QuoteFileText(std::string_view AText);

// The loaders by extension: a dot and the lower-case extension. The registry owns the loaders; one
// loader may be filed under several extensions. It is filled at start-up (app/Startup) and read
// afterwards, on the main thread; it has no lock.
class TQuelmarLoaderRegistry {
public:
  TQuelmarLoaderRegistry() = default;
  TQuelmarLoaderRegistry(const TQuelmarLoaderRegistry&) = delete;
  TQuelmarLoaderRegistry& operator=(const TQuelmarLoaderRegistry&) = delete;
  ~TQuelmarLoaderRegistry();

  // Takes the loader and files it under every extension (lower-cased). An extension filed already
  // raises EDuplicateKeyError "Duplicates not allowed", and then nothing is filed (the loader is
  // freed): an entry is never replaced.
  TQuelmarLoader* Add(std::initializer_list<std::string_view> AExtensions, std::unique_ptr<TQuelmarLoader> ALoader);
  TQuelmarLoader* Add(std::string_view AExtension, std::unique_ptr<TQuelmarLoader> ALoader)
  {
    return Add({AExtension}, std::move(ALoader));
  }
  // The loader filed under exactly that key, or none.
  TQuelmarLoader* Find(std::string_view AKey) const;
  bool ContainsKey(std::string_view AKey) const { return Find(AKey) != nullptr; }
  // The keys in the order they were filed.
  std::vector<std::string> Keys() const;
  int Count() const { return FKeys.Count(); }
  // Frees the loader filed under the key and drops all its keys; nothing for an unknown key.
  void Remove(std::string_view AKey);
  // Frees every loader, the last registered first.
  void Clear();

private:
  std::vector<std::unique_ptr<TQuelmarLoader>> FLoaders;
  TOrderedDictionary<std::string, TQuelmarLoader*> FKeys;
};

// The process-wide registry, made on first use.
TQuelmarLoaderRegistry& GetLoaderRegistry();
// Frees every registered loader (at the end of the program); the registry starts empty again.
void FreeLoaderRegistry();
