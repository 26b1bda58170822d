#pragma once
// SketchUp models (".skp"), read through the SketchUp library (Quelmar.SKP.Lib.API.h), which opens
// the file by its path: the loader reads no stream.
//
// What a model becomes:
// - every material of the model a TSKPMaterialDef named after it (sanitised, see
//   TSKP::SanitizeName), a colour or a Lambert material; a textured one gets a diffuse texture slot
//   whose picture is rebuilt from the library's pixels;
// - the faces of every entities list one mesh ("<model id>_<n>"), triangulated by the library
//   with their holes left open; faces of several materials make one vertex group per material
//   ("<mesh id>_VertexGroup<k>", in the order the materials are first met);
// - a group a mesh of its own ("<parent id>_<name>_Group<n>") with the group's transform, its
//   content below it;
// - the component instances of an entities list one container ("<parent id>_Instance<n>"), each
//   instance's faces a mesh in it with the instance's transform. Groups and instances inside a
//   component follow the instance too: the instance's transform is composed into the transforms
//   of the meshes made for them in the container.
// A face shows its own material; an unpainted face the material of the nearest painted group or
// instance around it, else "skp_default_material", as the modelling program shows it.
//
// Textures pass through PNG files (exact, alpha kept) in a folder of the import's own below the
// temporary folder: the texture asset is imported from its file, as every texture is, once the
// whole model was read, so a model that fails leaves no picture behind; the folder is removed when
// the import ends, also when it fails. In a package a texture is an asset of the model asset's
// texture group, which stores its picture; without a package the texture slot holds a group-less
// asset with the decoded picture.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/sketchup/Quelmar.SKP.Lib.API.h"
#include "lib/utils/Quelmar.Utils.UniqueNames.h"

class TTemporaryFolder;

class TSKPMaterialDef : public TMaterialDef {
public:
  using TMaterialDef::TMaterialDef;
  std::string QualifiedClassName() const override { return "Quelmar.SKP.Loader.TSKPMaterialDef"; }
};

// A model file opened by the library for one import: the library is loaded and the model read
// while it lives, and both are let go when it is freed.
class TSKPFile {
public:
  // Loads the library (TSKP::Initialize) and reads the file; raises "Loading SKP model failed : <code>"
  // (see TSKP::SUResultToString) when the library cannot read it.
  explicit TSKPFile(const std::string& AFilename);
  ~TSKPFile();
  TSKPFile(const TSKPFile&) = delete;
  TSKPFile& operator=(const TSKPFile&) = delete;

  TSUModelRef Handle() const { return FHandle; }

private:
  TSKPSession FSession;
  TSUModelRef FHandle{};
};

class TSKPModel : public TModelDef {
public:
  static constexpr const char* DefaultMaterialId = "skp_default_material";
  // Groups and components nested deeper than this fail the import (the walk recurses per level).
  static constexpr int MaxNesting = 256;

  // Makes the default material "skp_default_material", which the model owns.
  explicit TSKPModel(TMeshDef* AOwner = nullptr, TQuelmarAssetsPackage* APackage = nullptr);
  ~TSKPModel() override;

  std::string QualifiedClassName() const override { return "Quelmar.SKP.Loader.TSKPModel"; }

  // Reads the file AFilename names (AStream is not read): the library is loaded for this call only.
  void LoadFromStream(TStream* AStream, const std::string& AFilename);
  // Builds the definition from a file the library has open.
  void LoadFromFile(TSKPFile& AFile);

  TSKPMaterialDef* DefaultMaterial() const { return FDefaultMaterial; }

private:
  // The entries of one faces list in the order they were met: a material and the triangles (into
  // the cache's triangle list) of the faces that show it.
  struct TMaterialEntry {
    TMaterialDef* Material;
    std::vector<TTriangleIndex> Triangles;
  };

  void LoadMaterials(TSUModelRef AModel);
  TMaterialDef* LoadMaterial(TSUMaterialRef AMaterial);
  void LoadTexture(TSUMaterialRef AMaterial, TMaterialDef* AMaterialDef);
  // The faces of AEntities as one mesh of AParent, or none when the list has no faces. Unpainted
  // faces show AInherited.
  TMeshDef* LoadFaces(TVertexCache& ACache, TMeshDef* AParent, TSUEntitiesRef AEntities, TMaterialDef* AInherited);
  // AOuter: composed into the transform of every mesh made here (an instance's, for the content of
  // its component).
  void LoadGroups(TVertexCache& ACache, TMeshDef* AParent, TSUEntitiesRef AEntities, TMaterialDef* AInherited,
                  const TMatrix3D& AOuter, int ADepth);
  void LoadInstances(TVertexCache& ACache, TMeshDef* AParent, TSUEntitiesRef AEntities, TMaterialDef* AInherited,
                     const TMatrix3D& AOuter, int ADepth);
  // The model's material of a library material: found by handle, else by name ("material reference
  // not found: %s" logged and none when there is no such material).
  TMaterialDef* FindMaterial(TSUMaterialRef AMaterial);
  // The material a drawing element is painted with, or none.
  TMaterialDef* ElementMaterial(TSUDrawingElementRef AElement);
  // "<model id>_<n>" and its like: n is AParent's number of sub-meshes plus one.
  static int32_t NextChildNumber(const TMeshDef* AParent);
  // The texture asset of a picture saved at APath, for the slot.
  void AttachTextureAsset(TTextureDef& ASlot, const std::string& APath);
  // Gives every slot read its asset; slots of one picture share one.
  void AttachTextures();

  TSUModelRef FHandle{};
  TSKPMaterialDef* FDefaultMaterial = nullptr;
  std::unordered_map<void*, TMaterialDef*> FMaterialsByHandle;
  // The pictures of this import: the slots waiting for their asset with the file each shows, the
  // file of every texture handle saved already, and the file names taken in the import's folder.
  struct TPendingTexture {
    TTextureDef* Slot;
    std::string Path;
  };
  std::vector<TPendingTexture> FPendingTextures;
  std::unordered_map<void*, std::string> FTexturePaths;
  TUniqueNames FTextureNames = TUniqueNames::Numbered(2);
  TTemporaryFolder* FTextureFolder = nullptr; // the import's own, while a file is read
  // Scratch of the face loop, kept between faces.
  std::vector<TSUPoint3D> FPoints;
  std::vector<TSUVector3D> FNormals;
  std::vector<TSUPoint3D> FSTQ;
  std::vector<size_t> FIndices;
};

class TQuelmarLoaderSKP : public TQuelmarLoader {
public:
  // Opens files by their path (no stream is handed to it for a local file).
  TQuelmarLoaderSKP();

protected:
  std::unique_ptr<TModelDef> CreateModelDef(TQuelmarAssetsPackage* APackage) override;
  // Loads the library and has it read the file before the load frame makes the definition or
  // touches the package, so a missing library or a file it cannot read changes nothing.
  std::unique_ptr<TModelSource> OpenModelSource(TStream* AStream, const TQuelmarLoadOptions& AOptions) override;
};

// Registers one SketchUp loader under ".skp" when none is registered there.
void RegisterSKPLoader();
