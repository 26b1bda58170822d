#pragma once
// FBX files as model definitions. A file is read in two stages: first the whole structure into a
// node tree held by the import's cache (ReadStructure), with the objects registered by id, their
// connections entered (LoadConnections) and the property templates taken (LoadDefinitions); then
// the scene is built from the tree alone, never from the stream (LoadFromStream does both).
//
// Binary FBX of versions 7100 to 7700 is read. A text FBX is refused at its first bytes ("... is a
// text (ASCII) FBX file, which is not read: only binary FBX files are"), a binary one of another
// version at the header with "version %d of FBX format not supported (only v7.1 - v7.7)".
//
// The scene: every "Material" object becomes a material "<name>Mat", every "Model" object of type
// Mesh a mesh named like it and every Null an empty mesh "<name>_Group", each placed under the mesh
// of the model it is connected to (at any depth), with the transform its properties give: FBX
// composes translation, rotation offset and pivot, pre-rotation, rotation, inverted post-rotation,
// scaling offset and pivot and scaling; the geometric transform moves the node's own geometry only,
// so it is baked into that geometry's vertices and its children never inherit it. The file's axis
// system (GlobalSettings) is turned to +Y up on the top-level meshes; a file that is +Y up already
// keeps its coordinates.
//
// A geometry's polygons become triangles through the vertex cache, with its normals, binormals,
// tangents, first UV set and first colour set in every mapping and reference mode; every index of
// the file is checked before it is used, and an index that leads nowhere leaves that attribute out
// of the corner instead of reading past an array. With several materials the mesh gets one vertex
// group per material in use. Texture files are looked for only under the model file's folder.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Animation.h"
#include "lib/formats/obm/Quelmar.DefTypes.Material.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/loaders/fbx/Quelmar.FBX.Cache.h"
#include "lib/loaders/fbx/Quelmar.FBX.Connections.h"
#include "lib/loaders/fbx/Quelmar.FBX.Nodes.h"
#include "lib/loaders/fbx/Quelmar.FBX.Skeleton.h"
#include "lib/utils/Quelmar.Utils.UniqueNames.h"
#include "platform/InterpolationType.h"
#include "platform/Streams.h"

class TMaterialDef;

// FBX key times count this many units per second.
inline constexpr double FBXTicksPerSecond = 46186158000.0;

// The keys of one axis curve: the connection's place in the file, one interpolation for the whole
// curve, the key times in file units and the values.
struct TCurveKeys {
  int64_t Index = 0;
  TInterpolationType _Type = TInterpolationType::Linear;
  std::vector<int64_t> Times;
  std::vector<float> Values;
  bool Present = false; // a curve was read for this axis

  // Keys a value exists for: the shorter of the two lists.
  size_t KeyCount() const { return std::min(Times.size(), Values.size()); }
  // Orders the keys by time (values move with their times), when there are as many values as times.
  void Sort();
  // Sort, then, when the first time is negative, shifts every time so that the curve starts at 0.
  void Normalize();
  // When a time of the curves is negative, shifts every time of all of them by the same amount, so
  // that the earliest is 0 and the curves stay in step; raises "time values out of range" when the
  // latest would then pass the largest time there is.
  static void ShiftToZero(std::span<TCurveKeys> ACurves);
  // The curve's value at ATime: between two keys the line through them, before the first key the
  // first value, after the last the last value. False for a curve without keys.
  bool ValueAt(int64_t ATime, float& AValue) const;
};

// The three axis curves of one curve node, kept by axis (X, Y, Z) whatever order the file connects
// them in, with the curve node's own values, which an axis without a curve keeps.
struct T3DPointInterpolatorKeys {
  TCurveKeys Point[3];
  int64_t KeyVer = 0;
  TPoint3D Default;

  // Every time of any axis, ascending and once, each with the point whose components are the axes'
  // values at that time (see TCurveKeys::ValueAt; Default for an axis without keys) and the
  // interpolation of the first axis with keys. Times are in seconds from the start of the curves;
  // a time below 0 raises "negative time values not supported". False when no axis has keys.
  bool Unify(std::vector<float>& AKeys, std::vector<TPoint3D>& AValues, std::vector<TInterpolationType>& ATypes) const;
};

enum class TFBXAxis : uint8_t { axisX, axisY, axisZ };
enum class TFBXInheritType : uint8_t { eInheritUndef, eInheritRrSs, eInheritRSrs, eInheritRrs };
enum class TFBXMappingInformationType : uint8_t { ByPolygon, ByPolygonVertex, ByVertex, ByEdge, AllSame };
enum class TFBXReferenceInformationType : uint8_t { Direct, IndexToDirect };

// The rotation the framework's Euler routine gives (EulerToRotationMatrix, order EulerXYZ) turned
// into the FBX frame: the upper 3x3 is rearranged and partly negated, the fourth row and column are
// copied. SwapFBXAxes of that routine's matrix for FBX angles (x, y, z) is the FBX rotation: x about
// X first, then y about Y, then z about Z.
TMatrix3D SwapFBXAxes(const TMatrix3D& AMatrix);
// The FBX rotation of Euler angles in degrees, X then Y then Z (row vectors).
TMatrix3D FBXRotation(const TPoint3D& AAngles);

// "MappingInformationType" of a layer element: "ByPolygon", "ByPolygonVertex", "ByVertex" or
// "ByVertice", "ByEdge", "AllSame"; ByPolygonVertex for any other text, for a node without exactly
// one property and for none.
TFBXMappingInformationType ParseMappingInformationType(const TFBXNode* ANode);
// "ReferenceInformationType": "IndexToDirect" or "Index"; Direct for anything else and for none.
TFBXReferenceInformationType ParseReferenceInformationType(const TFBXNode* ANode);

// The transform properties of a model node: its own "P" entries (names compared ignoring case, the
// first one of a name counts), else its template's, else the defaults (scalings 1, the rest 0).
// The template's limits clamp translation, rotation and scaling when it switches them on
// ("TranslationActive" and "TranslationMinX" ... "ScalingMaxZ").
struct TFBXTransformValues {
  TPoint3D LclTranslation, LclRotation, LclScaling{1, 1, 1};
  TPoint3D GeometricTranslation, GeometricRotation, GeometricScaling{1, 1, 1};
  TVector3D PreRotation{0, 0, 0, 0}, PostRotation{0, 0, 0, 0};
  TVector3D RotationOffset{0, 0, 0, 0}, RotationPivot{0, 0, 0, 0};
  TVector3D ScalingOffset{0, 0, 0, 0}, ScalingPivot{0, 0, 0, 0};
  TFBXInheritType InheritType = TFBXInheritType::eInheritUndef;

  // A value of the wrong kind raises EInvalidCast; "InheritType" other than 0, 1 or 2 raises
  // "unknown inherit type set in node property"; a template value that is no point or vector
  // "invalid datatype for predefined value %s".
  static TFBXTransformValues Read(const TFBXNode& ANode);
};

// A material tied to the mesh model being converted: the connection's place in the file, the
// material node, its name and its definition (none when the node made none).
struct TFBXMaterialNode {
  int64_t Index = 0;
  TFBXNode* Node = nullptr;
  std::string Name;
  TMaterialDef* Def = nullptr;
};

class TFBXModel : public TModelDef {
public:
  explicit TFBXModel(TMeshDef* AOwner = nullptr, TQuelmarAssetsPackage* APackage = nullptr);
  ~TFBXModel() override;

  // ---- the scene ----
  // Converts a main FBX file: the structure into ACache, which the definition keeps from then on,
  // the global settings, the connections, the templates, then the materials and models of
  // "Objects". Texture files are looked for beside Filename. A file without "Connections" raises
  // "failed to find \"Connections\" node in file structure", one without "Objects" "failed to find
  // \"Objects\" node in file structure (1)".
  void LoadFromStream(TStream& AStream, std::unique_ptr<TFBXCache> ACache);
  // The reader state of the file, none before LoadFromStream.
  TFBXCache* Cache() const { return FCache.get(); }

  // The global settings as the file states them (defaults: up Y, front Z, coordinate X, each with
  // the sign -1; unit scales 1; ambient black; time fields 0, frame rate -1, current marker -1).
  TFBXAxis UpAxis() const { return FUpAxis; }
  int8_t UpAxisSign() const { return FUpAxisSign; }
  TFBXAxis FrontAxis() const { return FFrontAxis; }
  int8_t FrontAxisSign() const { return FFrontAxisSign; }
  TFBXAxis CoordAxis() const { return FCoordAxis; }
  int8_t CoordAxisSign() const { return FCoordAxisSign; }
  TFBXAxis OriginalUpAxis() const { return FOriginalUpAxis; }
  int8_t OriginalUpAxisSign() const { return FOriginalUpAxisSign; }
  double UnitScaleFactor() const { return FUnitScaleFactor; }
  double OriginalUnitScaleFactor() const { return FOriginalUnitScaleFactor; }
  const TAlphaColorF& DiffuseColor() const { return FDiffuseColor; }
  const TAlphaColorF& AmbientColor() const { return FAmbientColor; }
  const std::string& DefaultCamera() const { return FDefaultCamera; }
  int32_t TimeMode() const { return FTimeMode; }
  int32_t TimeProtocol() const { return FTimeProtocol; }
  int32_t SnapOnFrameMode() const { return FSnapOnFrameMode; }
  int64_t TimeSpanStart() const { return FTimeSpanStart; }
  int64_t TimeSpanStop() const { return FTimeSpanStop; }
  double CustomFrameRate() const { return FCustomFrameRate; }
  const std::string& TimeMarker() const { return FTimeMarker; }
  int32_t CurrentTimeMarker() const { return FCurrentTimeMarker; }
  // The rotation that turns the file's axes into +Y up, +Z front, +X right (row vectors): the
  // identity for a file that says nothing of its axes, names an axis twice or would be mirrored.
  TMatrix3D AxisConversion() const;

  // The first (last) top-level node of the cache with exactly that name, or none.
  TFBXNode* FindFirstNode(std::string_view AName) const;
  TFBXNode* FindLastNode(std::string_view AName) const;

  void LoadGlobalSettings();
  // The materials of "Objects", then its models.
  void LoadObjects(TFBXNode* AObjects);
  void LoadModels(TFBXNode* AObjects);
  // Converts a Mesh or Null model (other types are left out) after the model it is connected
  // under; a model already converted is left as it is. A model whose name another one took
  // already logs "mesh %s already loaded - ignored" and is left out. Returns the mesh, or none.
  TMeshDef* LoadModelFromNode(TFBXNode* ANode);
  // The node's own transform (without its geometric transform) and the signs of its scaling.
  void ComputeModelTransform(TFBXNode* ANode, TMatrix3D& AMatrix, TPoint3D& AScaleSigns);
  // The node's geometric transform: what its geometry is moved by, in the node's frame.
  TMatrix3D ComputeGeometricTransform(TFBXNode* ANode);

  // ---- skeletons and skins ----
  // A skeleton for every Null or LimbNode model without a Null or LimbNode parent, in file order,
  // each made a humanoid "Armature_<n>"; then every Skin deformer becomes a controller with its skin.
  void LoadSkeletons(TFBXNode* AObjects, TFBXCache& ACache);
  // The joint of ANode with its subtree of Null and LimbNode models (Mesh models end a branch),
  // appended under AParent; none for a model already in the skeleton. Trees deeper than
  // MaxFBXJointDepth raise "joint hierarchy of \"%s\" deeper than %d levels".
  PFBXJoint BuildJointTree(TFBXNode* ANode, TFBXCache& ACache, TFBXSkeleton& ASkeleton, PFBXJoint AParent,
                           int ADepth = 0);
  void CreateHumanoid(TFBXSkeleton& ASkeleton);
  // A Skin deformer: the controller "<name>Deformer" of the mesh its geometry belongs to, its skin
  // "<name>DeformerSkin" with one joint reference per cluster (vertex indices, weights and the
  // cluster's "Transform" as inverse bind matrix), driven by the humanoid of the clusters' joints.
  void LoadDeformerFromNode(TFBXNode* ANode, TFBXCache& ACache);
  void LoadClusterFromNode(std::span<TFBXNode* const> AClusters, TControllerDef& AController);
  // The Null or LimbNode model a model is connected under, or none.
  static TFBXNode* ParentJointModel(const TFBXCache& ACache, TFBXNode* ANode);
  // The joint definition made for a model of the main file, or none.
  TJointDef* JointOfNode(const TFBXNode* ANode) const;

  // ---- animation ----
  // The animation of one stack, not yet added to the model: its id is the stack's name (the
  // separately read file's name while one is read), "_<object id>" appended while the model has an
  // animation of that id. One stage per animated joint, its curve nodes merged into one matrix track
  // (see UnifyStage); curves of models that are no joints are not read. None for a node with fewer
  // than three properties, and for a stack that moves no joint (logged "take \"%s\" moves no joint
  // - not imported").
  std::unique_ptr<TAnimationDef> LoadAnimationStackFromNode(TFBXNode* AStack, TFBXCache& ACache);
  void LoadAnimationLayer(TFBXNode* ALayer, TFBXCache& ACache, TAnimationDef& AAnimation);
  void LoadCurveNodeFromNode(TFBXNode* ACurveNode, TFBXCache& ACache, TAnimationDef& AAnimation);
  void LoadVectorCurves(TFBXNode* ACurveNode, TFBXCache& ACache, TAnimationStageDef* AStage);
  // The first stack of AObjects that gives an animation.
  std::unique_ptr<TAnimationDef> FindAnimationStack(TFBXNode* AObjects, TFBXCache& ACache);
  // Reads a further FBX file of the main file's version into the cache and converts its first
  // animation stack, matched to the joints by their models' names; none when it has no usable
  // stack. The caller adds the animation to the model.
  std::unique_ptr<TAnimationDef> AddAnimationFromStream(TStream& AStream, const std::string& AFileName,
                                                        TFBXCache& ACache);
  // Replaces the stage's "Position.Point", "RotationAngle.Point" and "Scale.Point" tracks by one
  // matrix track of the joint's local transform: at every key time of any of them (segments that
  // turn far get keys between), the model's whole FBX transform with the animated values in place
  // of its own; the keys hold their end values, and every track of the animation spans AEnd
  // seconds. A root joint's keys carry its parents and the file's axes, as its transform does.
  void UnifyStage(TAnimationStageDef& AStage, TFBXNode* AModelNode, float AEnd);

  // A texture file a material names, on a channel of it.
  struct TNamedTexture {
    TMaterialDef* Material;
    TColorChannelDef Channel;
    std::string Path;
  };
  // Every "Material" child of AObjects. Their textures' files are all named before the first
  // picture is decoded: an import into a package fixes its memory bound from them first, so that
  // its verdict does not hang on the order the materials name them in.
  void LoadMaterials(TFBXNode* AObjects);
  // The material of the node, its textures' files added to ATextures; none for one of a name met
  // before.
  TMaterialDef* LoadMaterialFromNode(TFBXNode* ANode, std::vector<TNamedTexture>& ATextures);
  // The first texture of a layered texture.
  void LoadMaterialTextures(TMaterialDef& AMaterial, TFBXNode* ALayered, std::vector<TNamedTexture>& ATextures);
  // A texture's file on the channel the connection's property names, added to ATextures; nothing
  // for an unlisted property or a file found nowhere under the model's folder. A model read from
  // its package takes the model asset's texture of one of the names at once instead, or none
  // (Quelmar.DefTypes.ModelFiles.h).
  void LoadTextureFromNode(TMaterialDef& AMaterial, TFBXNode* ATexture, std::string_view APropertyName,
                           std::vector<TNamedTexture>& ATextures);
  // The material's kind and specular use as its textures make them.
  static void FinishMaterial(TMaterialDef& AMaterial);
  // The names the texture gives its file: its "Media" name, then its "RelativeFilename".
  static std::vector<std::string> TextureFileNames(const TFBXNode& ATexture);
  // Where the texture's file lies: each of its names in turn, taken relative to the model's folder,
  // as a bare file name there, or in its "textures" folder. Empty when none exists.
  std::string FindTextureFile(const TFBXNode& ATexture) const;

  // The mesh's vertices and triangles from the geometry node, its material and, with several
  // materials, one vertex group per material in use. AGeometric moves the geometry (the identity
  // for none); AMirrored marks a mesh whose world transform mirrors it.
  void LoadGeometryFromNode(TFBXNode* AGeometry, TMeshDef& AMesh, const TMatrix3D& AGeometric, bool AMirrored);

  // ---- the structure ----
  // Reads the whole stream (offsets in a file are positions in the stream) into ACache, from the
  // header at the stream's position: the top-level nodes up to the null record that closes their
  // list, which must be there (a file without it was cut short); what follows it (the footer) is
  // not read. The main file (ASeparated false) sets the
  // cache's header and root and logs "\"<magic>\", Version: <n>", and for 7500, 7600 and 7700
  // "FBX format v7.<n> detected - Entering experimental mode". A separately read animation file
  // must have the main file's version ("failed to load separated file - versions are not equal").
  // The first top-level node is registered under the id 0 (an animation file's under the smallest
  // free id from 1 on). AConnections and AObjects become the cache's last top-level "Connections"
  // and "Objects" nodes, or none.
  //
  // A cut or inconsistent file raises "truncated or damaged FBX file: ..." naming what did not fit
  // and where; an unknown property type "invalid typecode found: %d"; damaged compressed arrays the
  // zlib error ("zlib error: ..."), or EReadError when they inflate to less than their length. The
  // nodes read before a failure stay in the cache.
  void ReadStructure(TStream& AStream, TFBXCache& ACache, bool ASeparated, TFBXNode*& AConnections,
                     TFBXNode*& AObjects);

  // ---- connections and templates ----
  // Enters every record of the "Connections" node between two registered objects (others are
  // dropped silently): with AddOrReplaceConnection when AReplace, else AddConnection. A record needs
  // at least three properties (fewer: skipped): the kind "OO", "OP" or "PP" as a string, the two ids
  // as 64-bit integers, and for OP and PP a fourth, the property name, as a string. A wrong type
  // raises "invalid datatype for connection-property \"kind\"" ("node.1", "node.2",
  // "propertyname"), another kind "unknown connection type: %s", a missing property name
  // EArgumentOutOfRangeException "Argument out of range".
  void LoadConnections(TFBXNode* AConnections, TFBXCache& ACache, bool AReplace);
  // A template for every "ObjectType" child of the "Definitions" node, in file order.
  void LoadDefinitions(TFBXNode* ADefinitions, TFBXCache& ACache);
  // A template with the object type's name as Id, the class of its "PropertyTemplate" as TypeCode,
  // and the values of that template's "P" entries by name; a name met twice raises
  // EDuplicateKeyError "Duplicates not allowed".
  void LoadPropertyTemplate(TFBXNode* AObjectType, TFBXCache& ACache);
  // The first template whose Id is exactly AName, or none.
  TFBXDefinition* FindDefinition(std::string_view AName) const;
  const std::vector<std::unique_ptr<TFBXDefinition>>& Definitions() const { return FDefinitions; }

private:
  struct TMeshEntry {
    TMeshDef* Mesh = nullptr; // none while converting, and for a model left out
    bool Mirrored = false;    // the world transform mirrors
    bool Converting = false;  // its parents are being converted
  };
  // The node's transform with the values given (ComputeModelTransform of values).
  TMatrix3D ComposeTransform(const TFBXTransformValues& AValues) const;
  // The transforms of the models above ANode, and the file's axes.
  TMatrix3D ParentChainTransform(TFBXNode* ANode);
  // The mesh of a node once converted; the node's state while it is converted (a loop of parents).
  TMeshEntry* ConvertedModel(TFBXNode* ANode);
  // The model the node is connected under: a Mesh or Null model, or any other model type.
  static TFBXNode* ParentModel(const TFBXCache& ACache, TFBXNode* ANode);
  // The materials tied to the model, in the order of their connection records.
  void CollectMaterials(TFBXNode* AModel);
  TMaterialDef* DefaultMaterial(const std::string& AId);
  void AttachTexture(TMaterialDef& AMaterial, TColorChannelDef AChannel, const std::string& APath);

  std::unique_ptr<TFBXCache> FCache;
  TFBXAxis FUpAxis = TFBXAxis::axisY;
  int8_t FUpAxisSign = -1;
  TFBXAxis FFrontAxis = TFBXAxis::axisZ;
  int8_t FFrontAxisSign = -1;
  TFBXAxis FCoordAxis = TFBXAxis::axisX;
  int8_t FCoordAxisSign = -1;
  TFBXAxis FOriginalUpAxis = TFBXAxis::axisY;
  int8_t FOriginalUpAxisSign = -1;
  bool FAxesStated = false; // the file named its up, front and coordinate axes
  double FUnitScaleFactor = 1.0;
  double FOriginalUnitScaleFactor = 1.0;
  TAlphaColorF FDiffuseColor{211 / 255.0f, 211 / 255.0f, 211 / 255.0f, 1};
  TAlphaColorF FAmbientColor{0, 0, 0, 1};
  std::string FDefaultCamera;
  int32_t FTimeMode = 0;
  int32_t FTimeProtocol = 0;
  int32_t FSnapOnFrameMode = 0;
  int64_t FTimeSpanStart = 0;
  int64_t FTimeSpanStop = 0;
  double FCustomFrameRate = -1.0;
  std::string FTimeMarker;
  int32_t FCurrentTimeMarker = -1;
  std::vector<std::unique_ptr<TFBXDefinition>> FDefinitions;

  // ---- conversion state ----
  std::unordered_map<const TFBXNode*, TMeshEntry> FConverted;
  std::unordered_set<std::string> FMeshIds; // ids of the meshes made, lower-cased
  std::vector<TFBXMaterialNode> FMaterialMap;
  TMatrix3D FAxisConversion = TMatrix3D::Identity();
  // Texture files already made into assets of no package, by path: later materials share them.
  std::unordered_map<std::string, TQuelmarTextureAsset*> FTextures;
  // The joints made for the main file's models.
  std::unordered_map<const TFBXNode*, TJointDef*> FJointsByNode;
  // The ids of the joints made: a second joint of a name is numbered (see CreateHumanoid).
  TUniqueNames FJointIds = TUniqueNames::Numbered(1);
  // Controller ids not yet in the model's list; a name the list holds is numbered.
  TUniqueNames FControllerIds =
      TUniqueNames::Numbered(1, [this](const std::string& AId) { return FindControllerById(AId, false) != nullptr; });
  // The model each stage of the stack being converted animates.
  std::unordered_map<const TAnimationStageDef*, TFBXNode*> FStageNodes;
};

// Joint trees deeper than this are refused: real skeletons nest a few dozen levels, and the
// skeleton's walks recurse once per level.
inline constexpr int MaxFBXJointDepth = 512;
