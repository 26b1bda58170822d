#pragma once
// The model container our SketchUp library reads: a small binary file of its own in place of the
// vendor's ".skp" format, which only the vendor's library reads. The reader checks every offset,
// count and reference before anything is trusted; the writer is what the tests (and anyone who
// wants a file for the importer) build models with.
//
// Layout, all numbers little-endian (u32/i32 32-bit, f64 IEEE double):
//
//   header   magic "QVSKPMDL" (8 bytes), version u32 (1), table count u32 (11), then per table
//            its offset u32 (from the file's start) and its record count u32
//   tables   in this order, records of a fixed size each:
//     0 strings      1 byte   UTF-8 text that names point into as (offset u32, length u32)
//     1 pixels       1 byte   RGBA bytes that textures point into
//     2 textures    20 bytes  name (8), width u32, height u32, pixel offset u32 (width x height x
//                             4 bytes from there, rows from the top)
//     3 materials   32 bytes  name (8), type u8 (0 colour, 1 textured, 2 tinted texture), use
//                             opacity u8, owner type u8, 0 u8, colour R G B A (4 x u8), opacity
//                             f64, texture i32 (-1 none), 0 u32
//     4 points      40 bytes  x, y, z, s, t as f64: a loop's corner and its texture coordinates
//     5 loops        8 bytes  first point u32, point count u32 (at least 3)
//     6 faces       12 bytes  first loop u32, loop count u32 (the outer loop, then the holes),
//                             front material i32 (-1 unpainted)
//     7 entities    24 bytes  first face, face count, first group, group count, first instance,
//                             instance count (u32 each); list 0 is the model's own
//     8 groups     144 bytes  name (8), entities u32, material i32 (-1 unpainted), transform
//                             16 x f64 (row-vector matrix, translation in values 12 to 14)
//     9 definitions 12 bytes  name (8), entities u32
//    10 instances  136 bytes  definition u32, material i32, transform 16 x f64
//
// A file is refused when a table or a name, picture, range or reference reaches past what it
// points into, when a number is not finite, when a name is no UTF-8, or when groups and components
// contain themselves (the entities lists must form no cycle).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvskp {

inline constexpr char kMagic[8] = {'Q', 'V', 'S', 'K', 'P', 'M', 'D', 'L'};
inline constexpr uint32_t kVersion = 1;

enum TTable : uint32_t { tStrings, tPixels, tTextures, tMaterials, tPoints, tLoops, tFaces, tEntities, tGroups, tDefinitions, tInstances, TableCount };
inline constexpr std::array<uint32_t, TableCount> kRecordSizes = {1, 1, 20, 32, 40, 8, 12, 24, 144, 12, 136};
inline constexpr uint32_t kHeaderSize = 16 + TableCount * 8;

using TTransform = std::array<double, 16>;
inline constexpr TTransform kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The kinds of the objects the library hands out handles to: the first member of each, so a
// handle of the wrong kind is refused.
enum class TKind : uint32_t { Model = 0x51564b31, Entities, Face, Group, Definition, Instance, Material, Texture };

struct TObject {
  explicit TObject(TKind AKind) : Kind(AKind) {}
  TKind Kind;
};

struct TTexture : TObject {
  TTexture() : TObject(TKind::Texture) {}
  std::string Name;
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint8_t> Rgba;
};

struct TMaterial : TObject {
  TMaterial() : TObject(TKind::Material) {}
  std::string Name;
  uint8_t Type = 0;
  bool UseOpacity = false;
  uint8_t OwnerType = 0;
  std::array<uint8_t, 4> Color{};
  double Opacity = 1;
  int32_t Texture = -1;
};

struct TPoint {
  double X = 0, Y = 0, Z = 0, S = 0, T = 0;
};

struct TLoop {
  uint32_t First = 0;
  uint32_t Count = 0;
};

struct TFace : TObject {
  TFace() : TObject(TKind::Face) {}
  uint32_t FirstLoop = 0;
  uint32_t LoopCount = 0;
  int32_t Material = -1;
};

struct TEntities : TObject {
  TEntities() : TObject(TKind::Entities) {}
  uint32_t FirstFace = 0, FaceCount = 0;
  uint32_t FirstGroup = 0, GroupCount = 0;
  uint32_t FirstInstance = 0, InstanceCount = 0;
};

struct TGroup : TObject {
  TGroup() : TObject(TKind::Group) {}
  std::string Name;
  uint32_t Entities = 0;
  int32_t Material = -1;
  TTransform Transform = kIdentity;
};

struct TDefinition : TObject {
  TDefinition() : TObject(TKind::Definition) {}
  std::string Name;
  uint32_t Entities = 0;
};

struct TInstance : TObject {
  TInstance() : TObject(TKind::Instance) {}
  uint32_t Definition = 0;
  int32_t Material = -1;
  TTransform Transform = kIdentity;
};

// A whole model as read; the library's handles point at its records, which never move.
struct TContainer : TObject {
  TContainer() : TObject(TKind::Model) {}
  std::vector<TTexture> Textures;
  std::vector<TMaterial> Materials;
  std::vector<TPoint> Points;
  std::vector<TLoop> Loops;
  std::vector<TFace> Faces;
  std::vector<TEntities> Entities;
  std::vector<TGroup> Groups;
  std::vector<TDefinition> Definitions;
  std::vector<TInstance> Instances;
};

enum class TReadResult { Ok, Malformed, NewerVersion };

// Reads and checks a whole file image into AContainer (left partly filled on failure).
TReadResult ReadContainer(std::span<const uint8_t> ABytes, TContainer& AContainer);

// Builds a container. Lists, groups, components and their instances are added in any order;
// indices are those the Add calls return.
class TContainerWriter {
public:
  // The model's own entities list.
  static constexpr uint32_t ModelEntities = 0;

  struct TVertex {
    double X = 0, Y = 0, Z = 0;
    double S = 0, T = 0;
  };
  using TLoopPoints = std::vector<TVertex>;

  TContainerWriter();

  // ARgba: AWidth x AHeight x 4 bytes, rows from the top.
  uint32_t AddTexture(std::string_view AName, uint32_t AWidth, uint32_t AHeight, std::span<const uint8_t> ARgba);
  // AColor: R, G, B, A. AType: 0 colour, 1 textured, 2 tinted texture.
  uint32_t AddMaterial(std::string_view AName, std::array<uint8_t, 4> AColor, uint8_t AType = 0, int32_t ATexture = -1,
                       bool AUseOpacity = false, double AOpacity = 1.0);
  // A face of list AEntities: the outer loop first, then its holes.
  void AddFace(uint32_t AEntities, std::vector<TLoopPoints> ALoops, int32_t AMaterial = -1);
  // A group in list AEntities; returns the group's own entities list.
  uint32_t AddGroup(uint32_t AEntities, std::string_view AName, const TTransform& ATransform = kIdentity,
                    int32_t AMaterial = -1);
  // A component; returns its index. DefinitionEntities gives its entities list.
  uint32_t AddDefinition(std::string_view AName);
  uint32_t DefinitionEntities(uint32_t ADefinition) const { return FDefinitions.at(ADefinition).Entities; }
  void AddInstance(uint32_t AEntities, uint32_t ADefinition, const TTransform& ATransform = kIdentity,
                   int32_t AMaterial = -1);

  std::vector<uint8_t> Bytes() const;
  // False when the file cannot be written.
  bool Save(const std::string& APath) const;

private:
  struct TListContent {
    std::vector<std::pair<std::vector<TLoopPoints>, int32_t>> Faces;
    std::vector<uint32_t> Groups;    // into FGroups
    std::vector<uint32_t> Instances; // into FInstances
  };
  struct TGroupRecord {
    std::string Name;
    uint32_t Entities;
    int32_t Material;
    TTransform Transform;
  };
  struct TInstanceRecord {
    uint32_t Definition;
    int32_t Material;
    TTransform Transform;
  };
  struct TTextureRecord {
    std::string Name;
    uint32_t Width, Height;
    std::vector<uint8_t> Rgba;
  };
  struct TMaterialRecord {
    std::string Name;
    std::array<uint8_t, 4> Color;
    uint8_t Type;
    int32_t Texture;
    bool UseOpacity;
    double Opacity;
  };

  uint32_t NewList();

  std::vector<TTextureRecord> FTextures;
  std::vector<TMaterialRecord> FMaterials;
  std::vector<TListContent> FLists;
  std::vector<TGroupRecord> FGroups;
  std::vector<TDefinition> FDefinitions;
  std::vector<TInstanceRecord> FInstances;
};

} // namespace qvskp
