#pragma once
// Wavefront OBJ files and their MTL material libraries, as a model definition.
//
// Reading runs in two steps. TOBJReader takes the file's text (and the libraries it names) and
// checks it whole: positions, normals and texture coordinates into the vertex cache's sources,
// faces into the segment (group) that is current, the libraries' materials as they are defined.
// Nothing of the package is touched there, so a damaged file fails before anything changes. Then
// the model takes the result: its materials (with their texture assets, which need the package),
// and one mesh per segment under the root mesh "OBJ_1", each with its own de-duplicated vertices.
//
// What the reader accepts of real files: CR, LF and CR LF line ends, a byte-order mark, blanks and
// tabs between words, a "\" at the end of a line that continues it on the next, comments on lines
// of their own and after the numbers of a vertex or face line, negative (relative) indices, faces
// of up to 255 corners (split by TPolygonSplitter, each triangle turned round: the fan
// (V0, V(i+1), Vi) for a convex face), vertex colours after a position (read over), texture options
// before a map's file name. Curves, surfaces and the other free-form statements fail the load;
// points, lines, "maplib" and "usemap" are logged and skipped. A missing library or texture is
// logged and the model loads without it. Files a model names are looked up in the model's folder
// only (see ResolveModelFile); a library is refused by its size beyond MaxNamedFileSize before it
// is read. A model its package reads reads no library at all (Quelmar.DefTypes.ModelFiles.h): a
// package holds textures for its models, never libraries.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/loaders/simple/Quelmar.Loader.Simple.h"

// The cache of an OBJ file: its sources hold every position, normal and texture coordinate of the
// file. The model builds each segment's mesh over them with a table of its own (a corner of an
// OBJ file is three indices, so its vertex is known without building a full record) and gives the
// meshes their materials itself, so the hooks make none.
class TOBJCache : public TVertexCache {
public:
  TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef*) override { return nullptr; }
  TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef*, TMaterialDef*) override { return nullptr; }
};

// A group of faces. Material: an index into the file's materials, DefaultMaterial, or NoMaterial
// for the root segment.
struct TOBJSegment {
  static constexpr int32_t NoMaterial = -2;
  static constexpr int32_t DefaultMaterial = -1;

  std::string Name;
  int32_t Material = NoMaterial;
  // Three indices per corner (position, texture coordinate, normal; zero-based, -1 for none) and
  // the corner count of every polygon.
  std::vector<int32_t> Corners;
  std::vector<uint8_t> Counts;
};

// One statement of a material that the model replays once it exists.
struct TOBJMaterialStatement {
  enum TKind : uint8_t { Ambient, Diffuse, Specular, SpecPow, Shading, DiffuseMap, BumpMap };
  TKind Kind;
  TAlphaColorF Color;
  float Value = 0;
  std::string Name; // a map's file name as written
  std::string Path; // the file found for it, empty for none
};

struct TOBJMaterial {
  std::string Id;
  float Dissolve = 1;
  // "Tr" (one minus the dissolve), taken when there is no "d"; below 0: none.
  float Transparency = -1;
  bool HasDissolve = false;
  TAlphaColorF Transmission{0, 0, 0, 0};
  std::vector<TOBJMaterialStatement> Statements;
};

// Everything read from an OBJ file and its libraries.
struct TOBJData {
  TOBJCache Cache;
  std::vector<TOBJSegment> Segments; // the root first, then the groups in the order they appeared
  std::vector<TOBJMaterial> Materials;
};

// The statement kinds of an OBJ line, see ClassifyOBJStatement.
enum class TOBJStatement : uint8_t {
  Undefined, Position, Normal, TexCoord, Face, Group, Object, Smoothing, UseMtl, MtlLib, MapLib, UseMap, Point,
  Line, MergingGroup, Curve, Curve2D, Surface, Parm, End, Trim, Hole, SpecialCurve, SpecialPoint, Bevel, ColorInterp,
  DissolveInterp, Lod, ShadowObj, TraceObj, CTech, STech, CSType, Deg, BMat, Step, Con
};

// The kind of a line by its first words, in any letter case. A first character that begins no
// statement raises "undefined data type \"<line in lower case>\""; a known first character whose
// statements all miss gives Undefined.
TOBJStatement ClassifyOBJStatement(std::string_view ALine);

// Reads an OBJ file's text into a TOBJData. APath is the model file's path: libraries and textures
// are looked for in its folder. AFromPackage: the text comes from a package, which reads only
// itself: the libraries the text names are logged and not read, and nothing of the disk is looked at.
class TOBJReader {
public:
  TOBJReader(TOBJData& AData, std::string_view APath, bool AFromPackage = false);
  // The messages of a bad file are listed with ClassifyOBJStatement's kinds in the source; faces
  // raise "invalid polygon size %d - max. vertex count of %d per polygon exceeded", "unsupported
  // face parts size" and EConvertError for an index that is no integer.
  void Read(std::string_view AText);
  // The same from the stream's position to its end: a memory stream's bytes where they lie, any
  // other stream through a window of whole lines.
  void Read(TStream* AStream);
  // Reads an MTL library's bytes (AFileName: its name, for messages) into the data's materials.
  // Text that is no valid UTF-8 is read as Windows-1252. Raises "unexpected syntax in material
  // library: <line>" for a keyword without the words it needs, EConvertError for a number that
  // does not read, EDuplicateKeyError "Duplicates not allowed" for a material defined twice, each
  // followed by the place, " (line 4 of house.mtl)"; UTF-16 text is refused.
  void ReadMaterialLibrary(std::string_view ABytes, std::string_view AFileName);

private:
  // The lines of AText, which ends with a line end unless AFinal (a "\" on its last line then
  // continues into the next piece).
  void ReadLines(std::string_view AText, bool AFinal);
  // Checks what the lines left, once all are read.
  void Finish();
  void ProcessStatement(TOBJStatement AKind, std::string_view ALine);
  void ParseVertex(TOBJStatement AKind, std::string_view ALine);
  void ParseFace(std::string_view ALine);
  int32_t FindOrCreateSegment(std::string_view AGroupLine);
  void LoadMaterialLibrary(std::string_view ALine);
  void ReadMaterialLines(std::string_view AText, uint64_t& ALine);
  void FinishMaterial();

  TOBJData& FData;
  std::string FFolder;
  bool FFromPackage = false;
  int32_t FCurrentSegment = 0;
  int32_t FCurrentMaterial = TOBJSegment::DefaultMaterial;
  std::unordered_map<std::string, int32_t> FSegmentsByName; // lower-case name to segment
  std::unordered_map<std::string, int32_t> FMaterialsById;
  std::string FJoined; // a line continued over several lines
  bool FAfterFaces = false; // the last statement was a face
  uint64_t FLine = 0;       // the number of the line being read, from 1
  bool FPlaced = false;     // the error on its way out names its line already
  uint64_t FLines = 0;      // "l" statements, for the message of a file without faces
  // The highest position a face names past those read so far (a forward reference, checked at
  // the end), and the line of the face that names it.
  int32_t FForwardPosition = -1;
  uint64_t FForwardLine = 0;
};

class TOBJModel : public TModelDef {
public:
  // Makes the default material "obj_default_material".
  explicit TOBJModel(TMeshDef* AOwner = nullptr, TQuelmarAssetsPackage* APackage = nullptr);

  std::string QualifiedClassName() const override { return "Quelmar.OBJ.Model.TOBJModel"; }

  // Opens the file for reading only and calls LoadFromStream.
  virtual void LoadFromFile(const std::string& AFileName);
  // Reads the stream as OBJ text; APath becomes Filename and is the base of libraries and
  // textures.
  virtual void LoadFromStream(TStream* AStream, const std::string& APath);
  // Fills the model from what a reader took from a file: materials, then the meshes.
  void Build(TOBJData& AData);

  TMaterialDef* DefaultMaterial() const { return FDefaultMaterial; }

private:
  void AddTextureFile(TMaterialDef& AMaterial, TColorChannelDef AChannel, const TOBJMaterialStatement& AStatement);

  TMaterialDef* FDefaultMaterial = nullptr;
  // Without a package, the asset that the first slot of a picture brought along (the model owns
  // it), which later slots of the same picture share.
  std::unordered_map<std::string, TQuelmarTextureAsset*> FTextures;
};
