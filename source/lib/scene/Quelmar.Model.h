#pragma once
// The root scene object of one loaded model (TQuelmarModel): it turns a model definition into a
// tree of scene objects below itself (cameras, lights, meshes and vertex groups), binds to a
// package and a source file, keeps its definition as an OBM stream when it loaded a file of its
// own, and holds what its meshes ask of a model (wireframe material, normals display, named
// interpolators).
//
// Ownership. A definition held by a package's model asset belongs to that asset and is only
// referred to. A definition the model is handed (LoadFromDefinition with a std::unique_ptr, or a
// load without package) is owned by the model and freed after every object built from it. A plain
// pointer handed to LoadFromDefinition stays its caller's. Building never changes the definition
// beyond its copy count: lights and cameras keep definitions of their own, so a model built again
// and again leaves its definition as it was.
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.LoadOptions.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/scene/Quelmar.Mesh.h"
#include "platform/Generics.h"
#include "platform/Streams.h"

class TPropertyKeyAnimation;
class TQuelmarAnimation;
class TQuelmarAnimationManager;
class TQuelmarAssetsPackage;
class TQuelmarCamera;
class TQuelmarHAnimHumanoid;
class TQuelmarLight;
class TQuelmarVaultrix;

class TQuelmarModel : public TQuelmarMesh {
public:
  // Named interpolators, in the order they were added; not owned.
  using TInterpolators = TOrderedDictionary<std::string, TPropertyKeyAnimation*>;

  explicit TQuelmarModel(TComponent* AOwner);
  ~TQuelmarModel() override;

  static const TMetaClass& StaticClass();
  // The fields a deep copy takes over (see Quelmar.Utils.Duplication.h).
  static const TDuplicationFields& DuplicationFields();

  // ---- building
  // Builds the scene below the model from a model definition, which stays the caller's (or its
  // package's): cameras, then lights (each moved below the top-level 3D control their definition's
  // owner names, when there is one), then meshes. An empty QualifiedName becomes the definition's
  // Id, an empty name its component name (made free among the siblings). The model is not cleared
  // first: building twice makes a second set of objects. Nothing for none; a definition that is no
  // model raises "TQuelmarModel.LoadFromDefinition(): unexpected definition - no modeldef submitted".
  void LoadFromDefinition(TCustomDef* ADef) override;
  // Clears the model, takes the definition (freed after everything built from it) and builds it.
  void LoadFromDefinition(std::unique_ptr<TModelDef> ADef);
  // A load's definition: a held one is referred to, an owned one taken.
  void LoadFromDefinition(TLoadedModelDef ADef);
  // Forgets the definition (everything built from it first), frees every object below and every
  // owned component, then makes the helpers again. An owned definition is freed last.
  virtual void Clear();
  // The model definition in use, or none.
  TModelDef* ModelDef() const { return dynamic_cast<TModelDef*>(Def()); }
  TModelMetaDef* MetaData() const;

  // ---- loading through the loader registry (the model is cleared first)
  void LoadFromFile(TQuelmarAssetsPackage* APackage, const std::string& AFilename, TAnimationCachingFlags ACaching = {});
  void LoadFromFile(const TQuelmarLoadOptions& AOptions);
  void LoadFromStream(TQuelmarAssetsPackage* APackage, TStream* AStream, const std::string& APath,
                      TAnimationCachingFlags ACaching = {});
  void LoadFromStream(TStream* AStream, const TQuelmarLoadOptions& AOptions);
  // A new model owned by AOwner (not none), loaded; a load that fails frees it again and raises.
  static TQuelmarModel* LoadNewModelFromFile(TComponent* AOwner, TQuelmarAssetsPackage* APackage,
                                             const std::string& AFilename, TAnimationCachingFlags ACaching = {});
  static TQuelmarModel* LoadNewModelFromFile(TComponent* AOwner, const TQuelmarLoadOptions& AOptions);
  static TQuelmarModel* LoadNewModelFromStream(TComponent* AOwner, TQuelmarAssetsPackage* APackage, TStream* AStream,
                                               const std::string& APath, TAnimationCachingFlags ACaching = {});
  static TQuelmarModel* LoadNewModelFromStream(TComponent* AOwner, TStream* AStream, const TQuelmarLoadOptions& AOptions);
  // A new model owned by AOwner built from the definition (which stays its caller's).
  static TQuelmarModel* LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef);

  // ---- adding animations of further files
  // Reads an animation of the file for the model's definition through the loader of the file's
  // extension ("model format not supported: <file>" without one), adds it to the definition and
  // to the animation manager (made when the model has none) and returns the new animation; none
  // when the model has no definition or the file brings no animation. With caching flags an
  // animation not baked yet is baked for this model. An animation that cannot be read or built
  // joins neither the definition nor the manager.
  TQuelmarAnimation* AddAnimationFromFile(const std::string& AFilename, TAnimationCachingFlags ACaching = {});
  // The same from a stream, read by the loader of the definition's own file; AFileName names it.
  TQuelmarAnimation* AddAnimationFromStream(TStream* AStream, const std::string& AFileName,
                                            TAnimationCachingFlags ACaching = {});

  // ---- package and source
  TQuelmarVaultrix* Vaultrix() const { return FVaultrix; }
  // Setting none after a manager: manager, package name and package are forgotten and the model
  // cleared. Otherwise the package is looked up again and the source reloaded from it (or the
  // model cleared when there is no package).
  virtual void SetVaultrix(TQuelmarVaultrix* AValue);
  const std::string& PackageName() const { return FPackageName; }
  // The package is looked up again by its description; then reload or clear as SetVaultrix.
  virtual void SetPackageName(const std::string& AValue);
  // The definition's package, else the manager's package of PackageName, else none.
  virtual TQuelmarAssetsPackage* Package();
  const std::string& Source() const { return FSource; }
  // Clears the model and loads the source: with a package name from that package's asset of the
  // name (errors reach the caller); without one from the binary copy when it holds one for this
  // source, else from the file (a failure is logged as "Failed to load model data: <message>"),
  // after which the definition is kept as a binary copy ("Failed to store model data in binary
  // storage: <message>" when that fails).
  virtual void SetSource(const std::string& AValue);

  // ---- binary copy: the definition as a zipped BSON OBM stream, its textures in a bitmap cache
  // Empty while there is none.
  TMemoryStream* BinaryData() const { return FBinaryData.get(); }
  TQuelmarBitmapCache* TextureCache() const { return FTextureCache.get(); }
  // Copies the stream (from its start; its position is kept) as the binary copy, then rebuilds
  // from it when the model has a source.
  virtual void SetBinaryData(TStream* AStream);
  // Clears the model and builds it from the binary copy (textures from the cache).
  virtual void LoadFromBinaryData();
  // Writes the definition into the binary copy and its textures into the cache (errors raise).
  void UpdateBinaryData();

  // ---- form storage
  // Stored in a component stream after the mesh's properties: PackageName, Source, then the
  // texture cache ("TextureCache", a collection of file names and pictures) and the binary copy
  // ("BinaryData", copied in blocks of 1 MiB), each when the model holds one. Read back, the source
  // loads nothing (the model is loading) and the binary copy rebuilds the model with the cache's
  // textures, without the source file. A binary copy that does not load leaves the model empty,
  // without copy and cache, and its error goes on.
  void DefineProperties(TFiler& AFiler) override;

  // ---- what the meshes ask of their model
  bool IsModel() const override { return true; }
  // Every mesh of the definition draws from its GPU buffers except those whose vertices the model
  // moves on the CPU: skinned meshes and the meshes below them, meshes with morph-target tracks,
  // and vertex groups with the meshes whose vertices they draw.
  TMeshGeometryPlace GeometryPlace(const TMeshDef* ADef) const override;
  // The current animation's baked frame of ADef while it plays (none otherwise).
  bool CurrentAnimationFrame(const TMeshDef* ADef, IMeshBufferObject*& AFrame) override;
  // The registry of the model's animations, made when a definition with humanoids or animations
  // is built (and emptied, not made again, when the next one is); none before.
  TQuelmarAnimationManager* AnimationManager() const;
  bool Wireframe() const override { return FWireframe; }
  void SetWireframe(bool AValue);
  TMaterial* WireframeMaterial() override;
  TMaterialSource* WireframeMaterialSource() const { return FWireframeMat.get(); }
  // Takes the source (none drops it; EnsureWireframeMaterial makes the yellow one again).
  void SetWireframeMaterialSource(std::unique_ptr<TMaterialSource> AValue);
  bool ShowNormals() const override { return FShowNormals; }
  // Switched on, the normals are drawn a tenth of the model's size long (its raw geometry's box,
  // as the meshes draw them before fitting), so they show whatever units the file uses.
  void SetShowNormals(bool AValue);
  TAlphaColor NormalsColor() const override { return FNormalsColor; }
  void SetNormalsColor(TAlphaColor AValue);
  float NormalsLength() const override { return FNormalsLength; }
  TMaterial* NormalsMaterial() override;
  // The joints of the model's humanoids: read from the first owned humanoid (False and 0 without
  // one), written to every owned humanoid.
  bool ShowJoints() const;
  void SetShowJoints(bool AValue);
  TAlphaColor JointsColor() const;
  void SetJointsColor(TAlphaColor AValue);
  TQuelmarHAnimHumanoid* GetFirstHumanoid() const;

  // ---- interpolators
  const TInterpolators& Interpolators() const { return FInterpolators; }
  // A taken name raises "interpolator <name> already exists in <QualifiedName>" and changes
  // nothing. An interpolator that is freed leaves the dictionary.
  void AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator);
  TPropertyKeyAnimation* FindInterpolator(const std::string& AName) const;
  // The first, in order, whose definition is ADef; none for none.
  TPropertyKeyAnimation* FindInterpolatorByDef(const TCustomDef* ADef) const;

  // Interpolators first, then the controls.
  TComponent* FindControlByDeepSearch(const std::string& AName) override;
  TComponent* FindControlByDefDeepSearch(const TCustomDef* ADef) override;
  void FindControlsByDeepSearch(const std::string& AName, TQuelmarControlMatches* AResult) override;

  // The owned-component tree (ACompHierarchy) or the object tree with absolute matrices, to the
  // debug log.
  void DebugOut(bool ACompHierarchy);

  void Notification(TComponent* AComponent, TOperation AOperation) override;

protected:
  // The yellow colour material when there is none.
  void EnsureWireframeMaterial();
  void CreateModelHelpers();

private:
  // Every mesh reachable through Meshes, sub-meshes before their mesh, then the model, forget
  // their definitions.
  void UnlinkDefinition();
  // The humanoids (after the meshes they skin) and the animations of ADef, by the animation layer
  // (Quelmar.Model.AnimationLayer.h).
  void BuildAnimations(TModelDef& ADef);
  // The meshes of ADef whose vertices the model moves on the CPU (see GeometryPlace).
  void CollectVerticesOnCPU(const TModelDef& ADef);
  // Builds the animation of a definition read for the model, then hands the definition to the
  // model's definition and the animation to the manager; none for none.
  TQuelmarAnimation* AddAnimationFromDef(std::unique_ptr<TAnimationDef> ADef, TAnimationCachingFlags ACaching);
  // Builds the OBM options of a package load of the source.
  void LoadSourceFromPackage();
  void LoadSourceFromFile();
  void StoreBinaryData();
  void ForgetPackage() { FPackage = nullptr; }
  // Empties the interpolators; forgets one that is freed.
  void DropInterpolators();
  void ForgetInterpolator(const TComponent* AComponent);
  // The interpolator as the component it is (the animation layer told when it was added).
  TComponent* InterpolatorComponent(const TPropertyKeyAnimation* AInterpolator) const;

  bool FWireframe = false;
  std::unique_ptr<TMaterialSource> FWireframeMat;
  bool FShowNormals = false;
  TAlphaColor FNormalsColor = 0xFFFF0000;
  float FNormalsLength = 0.25f;
  std::unique_ptr<TMaterialSource> FNormalsMat; // made when first drawn
  TInterpolators FInterpolators;
  std::unordered_map<const TPropertyKeyAnimation*, TComponent*> FInterpolatorComponents;
  TQuelmarVaultrix* FVaultrix = nullptr;
  TComponent* FVaultrixComponent = nullptr; // the manager as the component it is (the package link told)
  TQuelmarAssetsPackage* FPackage = nullptr;
  std::string FPackageName;
  std::string FSource;
  std::unique_ptr<TMemoryStream> FBinaryData;
  std::unique_ptr<TQuelmarBitmapCache> FTextureCache;
  // Shared with the model's copies, which draw from the same definition: it goes with the last.
  std::shared_ptr<TModelDef> FOwnedDef;
  std::unordered_set<const TMeshDef*> FVerticesOnCPU;
};

void RegisterQuelmarModelClasses();
void UnregisterQuelmarModelClasses();
