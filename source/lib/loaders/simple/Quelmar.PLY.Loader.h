#pragma once
// The PLY reader: polygon files in the encodings ascii, binary_little_endian and
// binary_big_endian, into a model of one mesh.
//
// The header is read line by line into a TPLYHeader; then the body's elements are read in header
// order, each record property by property in header order, whatever the properties' types. Vertex
// records give a position and a colour each (the n-th vertex record is position n and colour n);
// face records give polygons of any size, split by TPolygonSplitter with each triangle turned round
// (the fan (V0, V(i+1), Vi) for a convex face), with per-corner texture coordinates when the face
// has a "texcoord" list. Edge, material and other elements are read over (and logged once per
// element). Every element must have the records its header declares: a body that ends before (a cut
// file) is refused, whichever element it ends in. The whole file is read before the load frame makes
// a definition, so a damaged file fails before the package changes.
//
// Only the property names below are understood; any other property (normals, alpha, quality, ...
// that exporters add) is read over, keeping each record in step, and logged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/loaders/simple/Quelmar.Loader.Simple.h"

enum class TPLYFormat : uint8_t { PLY_ascii, PLY_binary_big_endian, PLY_binary_little_endian };
enum class TPLYElementType : uint8_t { plyVertex, plyFace, plyEdge, plyMaterial, plyCustom };
enum class TPLYListType : uint8_t { plyAtom, plyList };
enum class TPLYUnit : uint8_t { plyMillimeter, plyCentimeter, plyMeter, plyInch };
enum class TPLYDataType : uint8_t {
  plyChar, plyUChar, plyShort, plyUShort, plyInt, plyUInt, plyFloat, plyDouble,
  plyInt8, plyUInt8, plyInt16, plyUInt16, plyInt32, plyUInt32, plyFloat32, plyFloat64
};
// "x", "y", "z", "confidence", "red", "green", "blue", "vertex1", "vertex2", "vertex_index" and
// "vertex_indices", "texcoord", "rgb".
enum class TPLYElementPropertyKind : uint8_t {
  plyPosX, plyPosY, plyPosZ, plyConfidence, plyCRed, plyCGreen, plyCBlue, plyEdgeVertex1, plyEdgeVertex2,
  plyVertexIndex, plyTexCoord, plyRGB,
  plyOther // a property this reader does not use (normals, alpha, quality, ...): read over
};

struct TPLYElementProperty {
  TPLYListType ListType = TPLYListType::plyAtom;
  TPLYDataType IndexType = TPLYDataType::plyInt32; // the type of a list's count
  TPLYDataType DataType = TPLYDataType::plyFloat;  // the value's, or the list items' type
  TPLYElementPropertyKind Kind = TPLYElementPropertyKind::plyPosX;
};

struct TPLYElement {
  TPLYElementType _Type = TPLYElementType::plyCustom;
  std::string Name;
  int64_t Count = 0;
  std::vector<TPLYElementProperty> Properties;
};

struct TPLYHeader {
  TPLYFormat Format = TPLYFormat::PLY_ascii;
  float TextFormatVersion = 0;
  // Meter after an "obj_info unit = meter" line; it scales nothing.
  TPLYUnit _Unit = TPLYUnit::plyMillimeter;
  std::vector<std::string> Comments;
  std::vector<std::string> ObjInfo;
  std::vector<TPLYElement> Elements;
};

class TPLYCache : public TSingleMeshCache {
public:
  // "default", mkVertexColor.
  TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh) override;
};

class TQuelmarLoaderPLY : public TQuelmarLoader {
public:
  TQuelmarLoaderPLY();

  // Reads the header from the start of the file and returns the offset of the body. Raises
  // "invalid PLY text file format - missing \"ply\" header" when the first word is not ply,
  // "unexpected text fileformat \"<word>\"", "unknown datatype <word>", "unknown element property
  // kind : <name>", "unexpected token \"<word>\"" for a line the header does not know (a property
  // before any element included), "invalid PLY text file format - missing \"end_header\"" when the
  // header has no end, and "invalid number string found: \"<text>\"" for a count or version that
  // does not read.
  static size_t ReadHeader(std::string_view AText, TPLYHeader& AHeader);
  // Read every element of the header from the body: the vertex records into the cache's position
  // and colour sources, the faces into the cache's mesh (TSingleMeshCache::SetMesh). A body that
  // ends before an element's last record raises EReadError naming AFile: "PLY file \"<file>\" is
  // truncated: element \"face\" declares 12 records, but the file holds 11".
  static void ReadAsciiBody(std::string_view ABody, const TPLYHeader& AHeader, TPLYCache& ACache,
                            std::string_view AFile);
  static void ReadBinaryBody(const uint8_t* ABody, size_t ASize, const TPLYHeader& AHeader, TPLYCache& ACache,
                             std::string_view AFile);

protected:
  std::unique_ptr<TModelSource> OpenModelSource(TStream* AStream, const TQuelmarLoadOptions& AOptions) override;
};

// Registers one PLY loader under ".ply" when none is registered there.
void RegisterPLYLoader();
