#pragma once
// COLLADA documents as model definitions: TDAEModel is both the definition handed to the rest of
// the system and the reader that fills it.
//
// A document's libraries are read in a fixed order, whatever their order in the file: the asset,
// lights, cameras, images, effects, materials, then geometry, nodes and visual scenes, the scene's
// completion, and animations. Only the first library of each kind counts. Lights and cameras become
// the model's light and camera definitions, images texture assets, effects the colours and textures
// the materials take, and materials the model's material definitions under their ids.
//
// The model comes out with +Y up, as from every other reader: a document whose up axis is Z (as
// Blender's are) or X is turned above its top nodes (UpTurn), so that meshes, lights, cameras, root
// joints and the animations of top nodes all stand the way round the file means; the meshes' own
// vertices keep the file's numbers. The unit changes no coordinate. Both are recorded in the meta
// data ("UpAxis", "UnitMeter").
//
// Files a document names (images) are found under the document's own folder only: relative paths,
// absolute ones from another machine, file URIs and percent-encoded names all end there (see
// ResolveModelFile); an image that is not there is left out with a log line, and the materials
// that use it keep their colours.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.LoadOptions.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/loaders/collada/Quelmar.DAE.Schema.h"
#include "lib/utils/Quelmar.Utils.UniqueNames.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

class TDAEModel;
class TQuelmarTextureAsset;

// A lookup in the document that names something the document does not hold.
QV_DECLARE_EXCEPTION(EDAEError, Exception);

// The authoring tool named in the document's asset.
enum class TDAEExporter : uint8_t { ThreeDStudioMax, Maya, Unknown };
enum class TDAEUpAxisType : uint8_t { X, Y, Z };

// The colour and texture entries of an effect.
enum class TDAEPhongMapMode : uint8_t {
  Emission,
  Ambient,
  Diffuse,
  Specular,
  Shininess,
  Reflective,
  Reflectivity,
  Transparent,
  Transparency,
  Displacement
};
inline constexpr size_t DAEPhongMapModeCount = 10;

// The meta tags the document's axis and unit are recorded under.
inline constexpr std::string_view DAEMetaUpAxis = "UpAxis";     // "X", "Y" or "Z"
inline constexpr std::string_view DAEMetaUnitMeter = "UnitMeter"; // metres per unit of the file

// The path with "." and ".." steps and doubled delimiters taken out, by its text alone: the disk is
// not looked at (links stay as written).
std::string DAECanonicalPath(const std::string& APath);

// One image of the document and the texture asset that holds it.
class TDAETexture {
public:
  // AAsset: the package's asset (not owned); AOwned: a group-less asset made for the image, which
  // the first material slot on it hands to the model.
  TDAETexture(std::string AId, std::string AName, TQuelmarTextureAsset* AAsset,
              TTextureAssetOwner AOwned);
  ~TDAETexture();

  const std::string& Id() const { return FId; }
  const std::string& Name() const { return FName; }
  TQuelmarTextureAsset* Asset() const { return FAsset; }
  // True when the reader made the asset itself (no package).
  bool IsAssetOwner() const { return FIsAssetOwner; }
  // Takes the made asset out for the first slot on it; none afterwards (and for a package's).
  TTextureAssetOwner TakeOwnedAsset();

private:
  std::string FId;
  std::string FName;
  TQuelmarTextureAsset* FAsset;
  TTextureAssetOwner FOwned;
  bool FIsAssetOwner;
};

// One colour-or-texture entry of an effect.
struct TDAEMapEntry {
  TDAETexture* Texture = nullptr;
  TAlphaColorF Color{0, 0, 0, 0};
};

// What one effect gives the materials that instance it.
class TDAEEffect {
public:
  TDAEMapEntry& Map(TDAEPhongMapMode AMode) { return FMaps[static_cast<size_t>(AMode)]; }
  const TDAEMapEntry& Map(TDAEPhongMapMode AMode) const { return FMaps[static_cast<size_t>(AMode)]; }

  // "#" and the effect's id: what a material's instance_effect names.
  std::string Id;
  TMaterialDefKind Kind = TMaterialDefKind::mkPhong;
  // From the shading element's transparent colour and transparency (1: opaque).
  float Opacity = 1;

private:
  std::array<TDAEMapEntry, DAEPhongMapModeCount> FMaps;
};

// A parameter of an effect while it is read: a surface (FID its sid, FSource the image it is made
// from) or a sampler (FID its sid, FSource first the surface it samples, then that surface's image).
struct TDAESurface {
  std::string FID;
  std::string FSource;
};

// ---- geometry -------------------------------------------------------------------------------------

// One source element of a geometry while the geometry is read: its numbers and how its accessor
// groups them (element k starts at Offset + k * Stride; Count elements are there).
struct TDAEVertexSource {
  std::string Id;
  std::vector<float> Data;
  int32_t Stride = 1;
  size_t Offset = 0;
  size_t Count = 0;
  // The name attributes of the accessor's params.
  std::vector<std::string> Params;

  // The first Width numbers of every element, packed (numbers an element lacks are AFill).
  std::vector<float> Packed(int32_t AWidth, float AFill = 0) const;
};

// The attribute an input feeds.
enum class TSourceMode : uint8_t { Vertex, Normal, BiNormal, Tangent, TexCoord, Color };

// What the geometries of a document hold besides the faces read: the primitives passed by and the
// points (positions) of all geometries, for the message of a file that yields no face.
struct TDAEGeometryCounts {
  uint64_t Geometries = 0;
  uint64_t Points = 0;
  uint64_t TriangleStrips = 0;
  uint64_t TriangleFans = 0;
  uint64_t Lines = 0;
  uint64_t LineStrips = 0;
};

// One geometry of the document, or one primitive of a geometry that has several.
class TDAEMesh : public TMeshDef {
public:
  explicit TDAEMesh(TMeshDef* AOwner) : TMeshDef(AOwner) {}
  // The geometry's name attribute ("<name>_<n>" for a primitive of several).
  std::string Name;
  // The material symbol of the primitive the mesh holds, which instances bind to a material.
  std::string Symbol;
  // Whether the file gives the primitive's tangents and texture coordinates; a mesh whose material
  // needs them computes what the file leaves out.
  bool HasTangents = true;
  bool HasTexCoords = true;
};

// ---- node tree ------------------------------------------------------------------------------------

// The transformation elements of a node, in the order the node lists them.
enum class TDAETransformKind : uint8_t { Translate, Rotate, Scale, Matrix, Lookat, Skew };

struct TDAETransformStep {
  TDAETransformKind Kind = TDAETransformKind::Translate;
  // The element's sid, by which animation channels name it.
  std::string Sid;
  // The numbers as written (a matrix row by row as the file prints it, that is column-vector form).
  std::array<float, 16> Values{};

  // How many numbers the kind takes: 3, 4, 3, 16, 9 and 7.
  static int ValueCount(TDAETransformKind AKind);
  // The element as a matrix of the framework's row-vector convention.
  TMatrix3D ToMatrix() const;
};

// The material a symbol of a geometry stands for at one instance.
struct TDAEMaterialBinding {
  std::string Symbol;
  std::string Target; // the material's id (the url without "#")
};

struct TDAEGeometryInstance {
  TDAEMesh* Mesh = nullptr;
  // False without bind_material/technique_common/instance_material: the mesh then gets the
  // model's default material.
  bool Bound = false;
  std::vector<TDAEMaterialBinding> Bindings;
};

struct TDAEControllerInstance {
  std::string Url;
  std::vector<std::string> Skeletons;
  bool Bound = false;
  std::vector<TDAEMaterialBinding> Bindings;
};

// One node of the document: its own transformation and what it instances, by reference (the model
// owns the meshes, lights, cameras and nodes). A node of type JOINT also makes a joint of a
// humanoid.
class TDAEVisualNode {
public:
  explicit TDAEVisualNode(TDAEVisualNode* AParent) : Parent(AParent) {}
  TDAEVisualNode(const TDAEVisualNode&) = delete;
  TDAEVisualNode& operator=(const TDAEVisualNode&) = delete;

  // The local transformation, and the product of the local transformations up the tree the node was
  // read in (row vectors: the node's own first).
  TMatrix3D GetTransformation() const;
  // The node itself when its id, name or sid is AIdent, else the first such node below it, depth
  // first (case-sensitive).
  TDAEVisualNode* FindChildNode(std::string_view AIdent);
  bool IsJoint() const { return Joint != nullptr; }

  std::string Id, Name, Sid;
  TDAEVisualNode* Parent;
  // The model that read the node (an external document's nodes belong to its own model).
  TDAEModel* Owner = nullptr;
  std::vector<TDAETransformStep> Steps;
  TMatrix3D Transformation = TMatrix3D::Identity();
  // The joint a JOINT node made; none for other nodes.
  TJointDef* Joint = nullptr;
  std::vector<TDAEGeometryInstance> Geometries;
  std::vector<TDAEControllerInstance> Controllers;
  // Entries may be none: a light or camera that was not imported.
  std::vector<TLightDef*> Lights;
  std::vector<TCameraDef*> Cameras;
  // The child nodes in document order.
  std::vector<TDAEVisualNode*> Children;
  std::vector<std::string> NodeUrls;
  // The nodes NodeUrls name, resolved when the scene is completed; they stand below this node as
  // well as where they were read.
  std::vector<TDAEVisualNode*> Instances;
};

// The top nodes of one visual_scene.
struct TDAEVisualScene {
  std::string Id;
  std::vector<TDAEVisualNode*> Nodes;
};

// One visit of a node while the scene is laid out: a node instanced at several places is visited
// once per place.
struct TDAEPlacedNode {
  TDAEVisualNode* Node = nullptr;
  int32_t Parent = -1; // the visit above, -1 at the top
  TMatrix3D World;     // the node's transformation at this place, relative to the model
};

// A mesh of the model placed by one node visit.
struct TDAEMeshPlacement {
  TMeshDef* Mesh = nullptr;
  int32_t Place = -1;
};

class TDAEModel : public TModelDef {
public:
  explicit TDAEModel(TMeshDef* AOwner = nullptr, TQuelmarAssetsPackage* APackage = nullptr);
  ~TDAEModel() override;

  std::string QualifiedClassName() const override { return "Quelmar.DAE.Model.TDAEModel"; }

  // ---- reading a whole document ----
  // The plain document the stream holds (see LoadFromDocument); APath stands for its file.
  virtual void LoadFromStream(TStream& AStream, const std::string& APath, const TQuelmarLoadOptions& AOpts);
  // The plain document in the file.
  virtual void LoadFromFile(const std::string& AFileName, const TQuelmarLoadOptions& AOpts);
  // Fills the definition from a parsed document: Filename := APath (the folder images and other
  // documents are found in), then the libraries in their order, the scene's completion and the
  // animations. AOpts decide whether lights, cameras and animations are read.
  void LoadFromDocument(const TDAEDocument& ADocument, const std::string& APath, const TQuelmarLoadOptions& AOpts);
  // The animations of a further document put onto this model's nodes and joints, as one new
  // animation named after the file name part of AFileName ("Animation<n>" when that is empty; an
  // id in use gets "_2", "_3" ...). The caller hands it to AddAnimation. None when the document has
  // no animation this model can play. The document's asset is read (its tool and axis replace
  // this model's); nothing else of it.
  std::unique_ptr<TAnimationDef> AddAnimationFromDocument(const TDAEDocument& ADocument, const std::string& AFileName);

  // ---- the libraries before the geometry ----
  // The authoring tool (Maya when it names Maya, 3ds Max when it names Max, else unknown; a
  // document without contributor keeps the value), the up axis ("X_UP", "Z_UP", else Y) and the
  // unit (metres per unit, 1 when missing or not a positive number).
  void ReadAsset(TDAEElement AAsset);
  // Every light in order, added to the model's lights.
  void ReadLightLibrary(TDAEElement ALibrary);
  // A directional, spot or point light (ambient and unknown kinds are point lights without
  // colour). The colour, attenuation and cone come from the light's common technique; the first
  // technique of its first extra may then set "red", "green", "blue", "energy" (the intensity),
  // "spotsize" (the cone's full angle in degrees) and "spotblend" (the cone's falloff); their
  // texts must be numbers (EConvertError).
  std::unique_ptr<TLightDef> ReadLight(TDAEElement ALight);
  void ReadCameraLibrary(TDAEElement ALibrary);
  // A perspective or orthographic camera; any other raises "unsupported camera type". The field of
  // view is vertical, as the scene's cameras take it.
  std::unique_ptr<TCameraDef> ReadCamera(TDAEElement ACamera);
  // Every image in order, each with its texture asset; an image whose file is not found under the
  // model's folder is left out (logged). Every image's file is found before the first picture is
  // decoded: an import into a package fixes its memory bound from all of them first, so that its
  // verdict does not hang on the order of the images.
  void ReadImageLibrary(TDAEElement ALibrary);
  // The file the image names under the model's folder; empty (logged) when there is none, and for
  // a model read from its package.
  std::string FindImageFile(TDAEElement AImage) const;
  // The image's texture from its file APath (FindImageFile's), or none when it has none.
  std::unique_ptr<TDAETexture> ReadImage(TDAEElement AImage, const std::string& APath);
  void ReadEffectLibrary(TDAEElement ALibrary);
  std::unique_ptr<TDAEEffect> ReadEffect(TDAEElement AEffect);
  // One colour-or-texture element into the entry: its texture (kept when the entry has one) found
  // through the effect's samplers, and its colour when the colour holds four numbers.
  void ReadColorOrTexture(TDAEMapEntry& AEntry, TDAEElement AElement, const std::vector<TDAESurface>& ASamplers) const;
  // The first image whose id or name, alone or followed by "-sampler", is AKey ignoring ASCII
  // letter case, as every name an effect or material gives; none for none.
  TDAETexture* FindImage(std::string_view AKey) const;
  // The effect of that url ("#" and the id, ignoring ASCII letter case); none raises EDAEError.
  TDAEEffect& FindEffect(std::string_view AUrl) const;
  void ReadMaterialLibrary(TDAEElement ALibrary);
  // The material, registered in the model under the material's id (a second material of an id
  // raises EDuplicateKeyError); none for a material without id, which nothing could bind.
  TMaterialDef* ReadMaterial(TDAEElement AMaterial);

  // ---- geometry ----
  // Every geometry with a mesh, in order, as a mesh of the model (see ReadGeometry). The geometries
  // that the skins of AControllers name keep, per position of the file, the vertices made from it.
  void ReadGeometryLibrary(TDAEElement ALibrary, TDAEElement AControllers = {});
  // The geometry's mesh: its triangles, polylist and polygons elements in document order, each a
  // sub-mesh "<id>_<n>" when there are several. Every face is checked against the lists that give
  // it (see the source for the messages); faces without normals get smooth ones.
  TDAEMesh* ReadGeometry(TDAEElement AGeometry);
  // The mesh of a geometry by its url ("#" and the id, or the id, ignoring ASCII letter case).
  // None raises "mesh with id \"%s\" not found" when AThrowException, else gives none.
  virtual TDAEMesh* FindDAEMesh(std::string_view AName, bool AThrowException) const;

  // ---- node tree ----
  // Every node of library_nodes (reachable through instance_node only).
  void ReadNodeLibrary(TDAEElement ALibrary);
  // The visual scene the document's scene element instantiates (the first one when it names none
  // or none that exists). Other visual scenes are passed by.
  void ReadVisualSceneLibrary(TDAEElement ALibrary, std::string_view AInstanceUrl);
  // A node and everything below it. Nodes nest at most 1024 levels deep.
  TDAEVisualNode* ReadNode(TDAEElement ANode, TDAEVisualNode* AParent, TJointDef* AParentJoint, int ADepth = 0);
  // The node of that url: "#id" or "id" among this document's nodes (ignoring ASCII letter case),
  // "file.dae#id" in the document beside this one (read once per file), or "...skeleton" without
  // its last eight characters. None raises EDAEError "Mesh-ID %s nicht gefunden. Datei ist
  // beschädigt." when ARaise, else gives none.
  TDAEVisualNode* ResolveNodeUrl(std::string_view AUrl, bool ARaise);
  // The first node, in reading order, that is or holds a node whose id, name or sid is AIdent.
  TDAEVisualNode* FindNodeByIdent(std::string_view AIdent) const;
  // Attaches the instanced nodes and lays the scene out: every geometry, light and camera a node
  // instances gets the node's place relative to the model; an instance after the first is a copy.
  void FinishScene();

  // ---- controllers and skins ----
  // The controllers the scene's nodes instance, each read once.
  void ReadControllers(TDAEElement ALibrary);

  // ---- animations ----
  // The channels of every animation element of the library (at any depth) into AAnimation, one
  // stage per animated joint or placed mesh. Channels whose target names no node raise EDAEError
  // (see ResolveNodeUrl).
  void ReadAnimationLibrary(TDAEElement ALibrary, TAnimationDef& AAnimation);

  // ---- what was read ----
  TDAEExporter Exporter() const { return FExporter; }
  TDAEUpAxisType UpAxis() const { return FUpAxis; }
  // The turn above the top nodes that stands the document's up axis along +Y (row vectors: a point
  // of a top node's frame goes to point x node x UpTurn). Z up: (x, y, z) to (x, z, -y), so that the
  // front Blender looks at (-Y) faces +Z; X up: (x, y, z) to (-y, x, z); Y up: the identity.
  TMatrix3D UpTurn() const;
  double UnitMeter() const { return FUnitMeter; }
  const std::string& UnitName() const { return FUnitName; }
  const std::vector<std::unique_ptr<TDAETexture>>& Images() const { return FImageList; }
  const std::vector<std::unique_ptr<TDAEEffect>>& Effects() const { return FEffects; }
  // Every node read, in reading order.
  const std::vector<std::unique_ptr<TDAEVisualNode>>& Nodes() const { return FAllNodes; }
  const std::vector<std::unique_ptr<TDAEVisualScene>>& Scenes() const { return FSceneList; }
  // The documents instance_node urls reached, one per file.
  const std::vector<std::unique_ptr<TDAEModel>>& ExternalModels() const { return FModels; }
  // The scene's layout (see FinishScene).
  const std::vector<TDAEPlacedNode>& Placed() const { return FPlaced; }
  const std::vector<TDAEMeshPlacement>& MeshPlacements() const { return FMeshPlacements; }
  // The material of meshes that no instance binds; none until one needs it.
  TMaterialDef* DefaultMaterial() const { return FDefaultMaterial; }
  // What the geometry library held (see TDAEGeometryCounts).
  const TDAEGeometryCounts& GeometryCounts() const { return FGeometryCounts; }

private:
  struct TPackedValues;
  struct TCornerAttribute;
  class TVertexTable;
  class TGeometryReader;
  class TSkinReader;
  class TAnimationReader;

  TDAEVisualNode* RegisterNode(std::unique_ptr<TDAEVisualNode> ANode);
  // What the file left out of a mesh that its material needs: texture coordinates for a picture,
  // tangents for a normal or bump map.
  void CompleteMeshes();
  void ApplyMaterialBinding(TMeshDef& AMesh, bool ABound, const std::vector<TDAEMaterialBinding>& ABindings);
  TDAEMesh* PlaceMesh(TDAEMesh& AMesh, int32_t APlace);
  TMeshDef* CopyMesh(const TMeshDef& ASource, TMeshDef* AOwner, const std::string& AId);
  void PlaceLight(TLightDef& ALight, const TMatrix3D& AWorld);
  void PlaceCamera(TCameraDef& ACamera, const TMatrix3D& AWorld);
  // The external document of that file, read once; AChain holds the files being read above it.
  TDAEModel* ExternalModel(const std::string& APath);

  TDAEExporter FExporter = TDAEExporter::ThreeDStudioMax;
  TDAEUpAxisType FUpAxis = TDAEUpAxisType::Y;
  double FUnitMeter = 1.0;
  std::string FUnitName = "meter";
  std::vector<std::unique_ptr<TDAETexture>> FImageList;
  std::vector<std::unique_ptr<TDAEEffect>> FEffects;
  // Lookups by lower-cased key, the first image or effect of a key winning (files of thousands of
  // materials are common: no search per material).
  std::unordered_map<std::string, TDAETexture*> FImageKeys;
  std::unordered_map<std::string, TDAEEffect*> FEffectIds;

  std::vector<std::unique_ptr<TDAEVisualNode>> FAllNodes;
  // Nodes by lower-cased id, the first of an id winning.
  std::unordered_map<std::string, TDAEVisualNode*> FNodeIds;
  std::vector<std::unique_ptr<TDAEVisualScene>> FSceneList;
  TDAEVisualScene* FActiveScene = nullptr;
  std::vector<std::unique_ptr<TDAEModel>> FModels;
  std::unordered_map<std::string, TDAEModel*> FModelFiles;
  // The files being read from the top document down to this one: a document that instances one of
  // them closes a cycle.
  std::vector<std::string> FFileChain;
  // A document read for the nodes another instances (ExternalModel): nothing it instances is shown,
  // so its images are not read.
  bool FNodesOnly = false;
  THumanoidDef* FCurrentHumanoid = nullptr;
  TMaterialDef* FDefaultMaterial = nullptr;
  std::vector<TDAEPlacedNode> FPlaced;
  std::vector<TDAEMeshPlacement> FMeshPlacements;
  // How often each geometry, light and camera was placed so far.
  std::unordered_map<const void*, int32_t> FPlacedCount;
  // The ids of the copies placed geometries get (see PlaceMesh), and of joints among siblings.
  TUniqueNames FPlacedMeshIds =
      TUniqueNames::Numbered(2, [this](const std::string& AId) { return FindMeshById(AId, false) != nullptr; });
  std::unordered_map<const TJointDef*, TUniqueNames> FSiblingJointIds;
  // The geometries skins and morphs name (lower-cased ids).
  std::unordered_set<std::string> FSkinSources;
  // The meshes skins move: a node that shows one unskinned shows a copy.
  std::unordered_set<const TMeshDef*> FSkinnedMeshes;
  size_t FCopiedVertices = 0;
  TDAEGeometryCounts FGeometryCounts;
};
