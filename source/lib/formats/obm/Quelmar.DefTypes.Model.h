#pragma once
// The root of a model definition: itself a mesh definition whose sub-meshes are the model's
// meshes, with the model's materials, lights, cameras, humanoids, controllers, animations, meta
// data and texture assets, the lookups by id over all of them, and the root JSON reader and writer.
//
// Ownership: the model owns its materials, lights, cameras, humanoids, controllers, animations and
// meta data, and (through the mesh) its sub-meshes; of its texture assets it owns only those that
// belong to no package group (they were handed over with AdoptTextureAsset). Everything else
// between definitions is a plain reference, resolved by id.
//
// Lookups by id go through hash tables (see TDefList), so reading a model of thousands of
// definitions stays linear.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Animation.h"
#include "lib/formats/obm/Quelmar.DefTypes.LoadOptions.h"
#include "lib/formats/obm/Quelmar.DefTypes.Material.h"
#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/formats/obm/Quelmar.DefTypes.Meta.h"
#include "lib/formats/obm/Quelmar.DefTypes.Skeleton.h"
#include "lib/formats/obm/Quelmar.DefTypes.Transform.h"
#include "platform/Generics.h"

class TQuelmarAsset;
class TQuelmarAssetsPackage;
class TQuelmarTextureAsset;

// The model's materials by id, in the order they were added. A top-level material is owned here; a
// sub-material of a layered material is listed under its id for the lookups, and owned by its
// layered material.
class TMaterialDictionary {
public:
  struct TEntry {
    TMaterialDef* Material = nullptr;
    std::unique_ptr<TMaterialDef> Owned;
  };

  int Count() const { return FItems.Count(); }
  // Takes the material; an id present already raises EDuplicateKeyError "Duplicates not allowed"
  // (the material is then freed).
  TMaterialDef* Add(const std::string& AId, std::unique_ptr<TMaterialDef> AMaterial);
  // Lists a sub-material without taking it; the same duplicate rule.
  void AddReference(const std::string& AId, TMaterialDef* AMaterial);
  // Unlists the sub-material when the id still lists it.
  void RemoveReference(const std::string& AId, const TMaterialDef* AMaterial);
  // Removes the id; a material owned here is freed.
  void Remove(const std::string& AId);
  void Clear() { FItems.Clear(); }
  TMaterialDef* Find(std::string_view AId) const;

  // (id, entry) pairs in order.
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  TOrderedDictionary<std::string, TEntry> FItems;
};

class TModelDef : public TMeshDef {
public:
  // The format readers make their models through this constructor (no owner) and set Filename,
  // Asset and the bitmap cache before filling them.
  explicit TModelDef(TMeshDef* AOwner = nullptr, TQuelmarAssetsPackage* APackage = nullptr);
  ~TModelDef() override;
  // How many model definitions exist in the process: what a closed package or a freed preview
  // leaves behind shows here.
  static int64_t Alive() { return FAlive.load(std::memory_order_relaxed); }

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TModelDef"; }
  TModelDef* AsModelDef() override { return this; }
  int64_t GetSize() const override;

  // The mesh object ("Type", "Id", the transform and mesh members, "Meshes"), then
  // "Filename" (URL-encoded), "Materials" (the top-level ones; layers travel inside their layered
  // material), "Lights", "Cameras", "Humanoids", "Controllers", "Animations" (each only when its
  // list exists) and "MetaData".
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // With the big arrays of every mesh as runs (see TCustomMeshDef).
  TJSONValue ToJSON(TJSONAllocator& AAllocator, TJSONNumberRuns* ARuns) const;
  using TMeshDef::FromJSON;
  // Reads the whole tree from the root object, then runs the second pass that resolves references
  // by id. Definitions read before a failure stay in the model.
  virtual void FromJSON(const TJSONValue& AValue);

  // Raises "failed to write model - meshes nested deeper than 2048 levels" (or joints, or layered
  // materials) when a tree of the model is deeper than a definition may be (MaxDefTreeDepth), so
  // that no model is stored in a form its reader refuses. Counted without recursion.
  void CheckTreeDepth() const;

  // The definitions whose second pass is pending, while FromJSON runs; none otherwise.
  TLateResolveList* LateResolveList() const { return FLateResolveList.get(); }

  // ---- materials ----
  TMaterialDictionary& Materials() { return FMaterials; }
  const TMaterialDictionary& Materials() const { return FMaterials; }
  // Raises EDuplicateKeyError for an id present already (the material is then freed).
  TMaterialDef* AddMaterial(const std::string& AId, std::unique_ptr<TMaterialDef> AMaterial);
  TMaterialDef* GetMaterial(std::string_view AId) const { return FMaterials.Find(AId); }
  TMaterialDef* FindMaterialById(std::string_view AId) const { return FMaterials.Find(AId); }

  // ---- lights and cameras (each list absent until its first element) ----
  const TDefList<TLightDef>* Lights() const { return FLights.get(); }
  const TDefList<TCameraDef>* Cameras() const { return FCameras.get(); }
  TLightDef* AddLight(std::unique_ptr<TLightDef> ALight);
  TCameraDef* AddCamera(std::unique_ptr<TCameraDef> ACamera);
  // None without the list or outside 0 .. Count - 1.
  TLightDef* GetLight(int32_t AIndex) const { return FLights ? FLights->Get(AIndex) : nullptr; }
  TCameraDef* GetCamera(int32_t AIndex) const { return FCameras ? FCameras->Get(AIndex) : nullptr; }
  TLightDef* FindLightById(std::string_view AId) const { return FLights ? FLights->FindById(AId) : nullptr; }
  TCameraDef* FindCameraById(std::string_view AId) const { return FCameras ? FCameras->FindById(AId) : nullptr; }

  // ---- skeletons ----
  const TDefList<THumanoidDef>* Humanoids() const { return FHumanoids.get(); }
  const TDefList<TControllerDef>* Controllers() const { return FControllers.get(); }
  // Appends unless the humanoid is listed already.
  THumanoidDef* AddHumanoid(std::unique_ptr<THumanoidDef> AHumanoid);
  // The joint's own humanoid; else the first humanoid whose root is the joint; none for none.
  THumanoidDef* GetHumanoidBySkeleton(const TJointDef* ASkeletonJoint) const;
  // None for an empty id.
  THumanoidDef* FindHumanoidById(std::string_view AId) const;
  // Appends and tells the controller its position.
  TControllerDef* AddController(std::unique_ptr<TControllerDef> AController);
  // The first controller whose Id, or "#" and its Id, equals AName ignoring ASCII case. Without a
  // match "controller with id \"%s\" not found" when AThrowException, else none.
  virtual TControllerDef* FindControllerById(std::string_view AName, bool AThrowException) const;
  // The first controller of the mesh. Without one "controller for mesh \"%s\" not found" (the
  // mesh's Id) when AThrowException, else none.
  virtual TControllerDef* FindControllerByMesh(const TMeshDef* AMesh, bool AThrowException) const;
  // The joint in the first humanoid, in order, that has one of that Id.
  virtual TJointDef* FindJointById(std::string_view AName) const;

  // ---- animations ----
  const TDefList<TAnimationDef>* Animations() const { return FAnimations.get(); }
  TAnimationDef* AddAnimation(std::unique_ptr<TAnimationDef> AAnimation);
  // A new animation of this model with that Id, appended.
  TAnimationDef* AddEmptyAnimation(std::string_view AId);
  virtual TAnimationDef* FindAnimationById(std::string_view AName) const;
  // Bakes the animations named in ASelected (all when it is empty) that are not cached yet into
  // stored frames, played on the scene model AModel (one made for the bake when none), and logs
  // "Caching %d animations: elapsed time %n ms". A failing bake propagates (nothing is logged).
  void CacheAnimations(std::span<const std::string> ASelected, TAnimationCachingFlags AFlags, TComponent* AModel);
  // The caching step after a scene model was built from this definition: with caching flags and a
  // current animation that is not cached yet, every animation not cached yet is baked. True when
  // it ran.
  bool CacheAnimationsAfterLoad(TAnimationCachingFlags AFlags, TComponent* AModel);

  // The first definition of that Id, asked in this order: the model itself (exact), its direct
  // sub-meshes (FindMeshById), lights, cameras, animations, controllers, humanoids, joints.
  virtual TCustomDef* FindDefById(std::string_view AId) const;
  // The mesh a controller or an animation stage names: a direct sub-mesh (FindMeshById), else one
  // further down the tree, else the model itself for its own id; none raises "mesh with id \"%s\"
  // not found".
  TMeshDef* FindAnyMeshById(std::string_view AId) const;

  // ---- texture assets ----
  // The texture assets the model's texture slots refer to, in the order they were listed.
  const std::vector<TQuelmarTextureAsset*>& TextureAssets() const { return FTextureAssets; }
  // The listed asset that stands for AAsset: the same object; else one whose OriginalFilename
  // equals AAsset's once both are normalised ('/' as '\', doubled '\' single); else one whose file
  // name part equals AAsset's. None when AAsset is no texture asset.
  TQuelmarTextureAsset* TryGetTextureAsset(const TQuelmarAsset* AAsset) const;
  // The same three tests without normalising: same object, equal OriginalFilename, equal Filename.
  bool TextureAssetExists(const TQuelmarAsset* AAsset) const;
  // Lists an asset owned elsewhere (a package group frees it) unless TextureAssetExists.
  void RegisterTextureAsset(TQuelmarTextureAsset* AAsset);
  // Takes a group-less asset: marked standalone, listed (unconditionally) and freed with the model.
  TQuelmarTextureAsset* AdoptTextureAsset(TTextureAssetOwner AAsset);
  // Frees the assets the model owns and empties the list.
  void ClearTextureAssets();
  // Imports the picture file APath, found beside the model, into AAsset, a texture asset of the
  // model's package that a texture slot made (TTextureDef::FromJSON): at once, except while
  // FromJSON reads the materials. Then the pictures are imported once every material is read, in
  // the slots' order, and the running import's memory bound is fixed first from all their files
  // (IPackageLink::FixImportBound): its verdict does not depend on the order of the slots.
  void ImportSlotPicture(TQuelmarTextureAsset& AAsset, const std::string& APath);

  // ---- bitmap cache ----
  // Empties the cache and fills it with one referencing entry per listed asset (its bitmap under
  // its OriginalFilename). Nothing for none.
  void RequestBitmapCache(TQuelmarBitmapCache* ACache);
  // Turns every entry into a free-standing cached texture asset of this model. An owning entry
  // hands its bitmap over and then refers to it; a referencing entry's bitmap belongs to someone
  // else, so the asset gets a copy. Nothing for none.
  void ApplyBitmapCache(TQuelmarBitmapCache* ACache);

  // ---- geometry: these run on the direct sub-meshes only ----
  void CalcFaceNormals(bool APropagateFaceNormalsToVertices) override;
  void CalcSmoothNormals(TMeshDefCalculateNormalMethod AMethod, float AWeldEpsilon) override;
  void CalcTangentBinormals() override;

  TModelMetaDef* MetaData() const { return FMetaData.get(); }

  // The package the model belongs to (not owned), or none.
  TQuelmarAssetsPackage* Package = nullptr;
  // The model asset holding this definition (not owned), or none.
  TQuelmarAsset* Asset = nullptr;
  // The path of the file the model was read from.
  std::string Filename;
  // The animation to start with; one of Animations, or none.
  TAnimationDef* CurrentAnimation = nullptr;

private:
  struct TSlotPicture {
    TQuelmarTextureAsset* Asset;
    std::string Path;
  };
  // Imports the pictures the slots named while the materials were read (ImportSlotPicture).
  void ImportSlotPictures();

  static inline std::atomic<int64_t> FAlive{0};
  std::unique_ptr<TLateResolveList> FLateResolveList;
  // The pictures the slots read so far import, while FromJSON reads the materials; none otherwise.
  std::unique_ptr<std::vector<TSlotPicture>> FSlotPictures;
  std::unique_ptr<TModelMetaDef> FMetaData;
  TMaterialDictionary FMaterials;
  std::vector<TQuelmarTextureAsset*> FTextureAssets;
  std::vector<TTextureAssetOwner> FOwnedTextureAssets;
  std::unique_ptr<TDefList<TLightDef>> FLights;
  std::unique_ptr<TDefList<TCameraDef>> FCameras;
  std::unique_ptr<TDefList<THumanoidDef>> FHumanoids;
  std::unique_ptr<TDefList<TControllerDef>> FControllers;
  std::unique_ptr<TDefList<TAnimationDef>> FAnimations;
};
