/*
 * Builds a unit box from six grids of quads and hands the finished geometry to a mesh definition
 * that the cube owns. New subdivision counts are clamped, checked against the buffer limits and
 * stored, then the whole mesh is rebuilt: vertices and indices go into the mesh data, tangents are
 * computed there, and StoreMeshInDefinition moves the result into the definition. After that the
 * mesh data is empty, so work that needs the vertices must run before the move.
 */
#include "lib/scene/Quelmar.Cube.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"

#include <algorithm>
#include <string>

#include "lib/scene/Quelmar.MeshBuilder.h"

namespace {

// The normal and flat colour of one face. addQuad picks the entry by its place in Faces, so that
// array's order must match the face numbers passed in RebuildMesh.
struct TFace {
  TPoint3D Normal;
  TAlphaColorF Color;
};

// Bottom, top, front, back, right, left.
constexpr TFace Faces[6] = {
    {{0, -1, 0}, {1, 0, 0, 1}}, {{0, 1, 0}, {0, 1, 0, 1}},  {{0, 0, 1}, {0, 0, 1, 1}},
    {{0, 0, -1}, {0, 1, 1, 1}}, {{1, 0, 0}, {1, 0, 1, 1}}, {{-1, 0, 0}, {1, 1, 0, 1}},
};

} // namespace

TQuelmarCube::TQuelmarCube(TComponent* AOwner) : TQuelmarMesh(AOwner)
{
  // The definition has to be in place before the rebuild, which moves the geometry into Def().
  SetOwnedDefinition(std::make_unique<TMeshDef>(nullptr));
  RebuildMesh(true);
}

const TMetaClass& TQuelmarCube::StaticClass()
{
  static const TMetaClass meta("Quelmar.Cube.TQuelmarCube", &TQuelmarMesh::StaticClass(), TClassOf<TQuelmarCube>());
  return meta;
}

bool TQuelmarCube::GeometryCounts(int64_t AW, int64_t AH, int64_t AD, int32_t& AVertices, int32_t& AIndices)
{
  if (AW < 1 || AH < 1 || AD < 1 || AW > INT32_MAX || AH > INT32_MAX || AD > INT32_MAX)
    return false;
  // Each product is below 2^62, so the sum of three fits 64 unsigned bits; each face is there
  // twice, so a face pair has 8 vertices and 12 indices per quad of its grid.
  const uint64_t grid = uint64_t(AW) * uint64_t(AH) + uint64_t(AW) * uint64_t(AD) + uint64_t(AH) * uint64_t(AD);
  // The first test keeps grid * 12 below 2^44, so neither product can wrap before CountsFit sees
  // it. A 2 x 1 x 1 cube has grid 2 + 2 + 1 = 5, giving 40 vertices and 60 indices.
  if (grid > (uint64_t(1) << 40) || !scenemesh::CountsFit(grid * 8, grid * 12))
    return false;
  AVertices = static_cast<int32_t>(grid * 8);
  AIndices = static_cast<int32_t>(grid * 12);
  return true;
}

void TQuelmarCube::SetSubdivisions(int AW, int AH, int AD)
{
  AW = std::max(AW, 1);
  AH = std::max(AH, 1);
  AD = std::max(AD, 1);
  if (AW == FSubdivisionsWidth && AH == FSubdivisionsHeight && AD == FSubdivisionsDepth)
    return;
  int32_t vertices = 0, indices = 0;
  // Checked before the fields are assigned, so a refused grid leaves the old counts and the old
  // mesh in place.
  if (!GeometryCounts(AW, AH, AD, vertices, indices))
    throw Exception("TQuelmarCube: too many subdivisions (" + std::to_string(AW) + " x " + std::to_string(AH) +
                    " x " + std::to_string(AD) + ")");
  FSubdivisionsWidth = AW;
  FSubdivisionsHeight = AH;
  FSubdivisionsDepth = AD;
  RebuildMesh(true);
}

void TQuelmarCube::SetSubdivisionsWidth(int AValue)
{
  SetSubdivisions(AValue, FSubdivisionsHeight, FSubdivisionsDepth);
}

void TQuelmarCube::SetSubdivisionsHeight(int AValue)
{
  SetSubdivisions(FSubdivisionsWidth, AValue, FSubdivisionsDepth);
}

void TQuelmarCube::SetSubdivisionsDepth(int AValue)
{
  SetSubdivisions(FSubdivisionsWidth, FSubdivisionsHeight, AValue);
}

void TQuelmarCube::RebuildMesh(bool AIsStatic)
{
  const int w = FSubdivisionsWidth, h = FSubdivisionsHeight, d = FSubdivisionsDepth;
  int32_t vertexCount = 0, indexCount = 0;
  if (!GeometryCounts(w, h, d, vertexCount, indexCount))
    return;
  TMeshData& data = MeshData();
  data.VertexBuffer().SetLength(vertexCount);
  data.IndexBuffer().SetLength(indexCount);
  scenemesh::TVertexWriter out(data.VertexBuffer());
  // Grid lines from integer counters: line i of n lies at -0.5 + i / n exactly as rounded once,
  // so every row has its n quads and neighbouring quads share their edges bit for bit.
  auto at = [](int AI, int AN) { return static_cast<float>(-0.5 + double(AI) / AN); };
  int32_t quad = 0;
  auto addQuad = [&](int AFace, const TPoint3D (&ACorners)[4], int AU, int AV) {
    const TFace& face = Faces[AFace];
    const int32_t v = quad * 4;
    // Texture coordinates are the position along axes AU and AV shifted to 0..1, so one texture
    // spans the whole face whatever its grid: -0.25 gives 0.25.
    for (int k = 0; k < 4; ++k) {
      const TPoint3D& p = ACorners[k];
      out.Put(v + k, p, face.Normal, face.Color, {p[AU] + 0.5f, p[AV] + 0.5f});
    }
    scenemesh::PutQuadIndices(data.IndexBuffer(), quad * 6, static_cast<uint32_t>(v));
    ++quad;
  };
  constexpr int X = 0, Y = 1, Z = 2;
  for (int k = 0; k < d; ++k) {
    const float z = at(k, d), z1 = at(k + 1, d);
    for (int i = 0; i < w; ++i) {
      const float x = at(i, w), x1 = at(i + 1, w);
      // On each face the corners are ordered so that the cross product of the first two edges
      // points along the face's normal; here (1, 0, 0) x (0, 0, 1) gives (0, -1, 0).
      addQuad(0, {{x, -0.5f, z}, {x1, -0.5f, z}, {x1, -0.5f, z1}, {x, -0.5f, z1}}, X, Z);
    }
    for (int i = 0; i < w; ++i) {
      const float x = at(i, w), x1 = at(i + 1, w);
      addQuad(1, {{x1, 0.5f, z1}, {x1, 0.5f, z}, {x, 0.5f, z}, {x, 0.5f, z1}}, X, Z);
    }
  }
  for (int j = 0; j < h; ++j) {
    const float y = at(j, h), y1 = at(j + 1, h);
    for (int i = 0; i < w; ++i) {
      const float x = at(i, w), x1 = at(i + 1, w);
      addQuad(2, {{x, y, 0.5f}, {x1, y, 0.5f}, {x1, y1, 0.5f}, {x, y1, 0.5f}}, X, Y);
    }
    for (int i = 0; i < w; ++i) {
      const float x = at(i, w), x1 = at(i + 1, w);
      addQuad(3, {{x1, y1, -0.5f}, {x1, y, -0.5f}, {x, y, -0.5f}, {x, y1, -0.5f}}, Y, X);
    }
  }
  for (int j = 0; j < h; ++j) {
    const float y = at(j, h), y1 = at(j + 1, h);
    for (int k = 0; k < d; ++k) {
      const float z = at(k, d), z1 = at(k + 1, d);
      addQuad(4, {{0.5f, y, z}, {0.5f, y1, z}, {0.5f, y1, z1}, {0.5f, y, z1}}, Y, Z);
    }
    for (int k = 0; k < d; ++k) {
      const float z = at(k, d), z1 = at(k + 1, d);
      addQuad(5, {{-0.5f, y, z}, {-0.5f, y, z1}, {-0.5f, y1, z1}, {-0.5f, y1, z}}, Z, Y);
    }
  }
  data.BoundingBoxNeedsUpdate();
  GeometryChanged();
  // Has to come before the static branch, which empties both buffers.
  ComputeTangentsAndBinormals();
  if (AIsStatic) {
    if (auto* def = dynamic_cast<TMeshDef*>(Def()))
      StoreMeshInDefinition(*this, *def);
  }
}

void TQuelmarCube::Resize3D()
{
  RecalcAbsolute();
  TQuelmarMesh::Resize3D();
}

void StoreMeshInDefinition(TQuelmarMesh& AMesh, TMeshDef& ADef)
{
  ADef.SetIsStatic(false);
  try {
    TMeshData& data = AMesh.MeshData();
    data.BoundingBoxNeedsUpdate();
    data.GetBoundingBox();
    AMesh.NotifyParentChanged(AMesh.Parent());
    ADef.ApplyFromMeshData(&data);
    // Reached only after the definition has copied the data, so a failed copy leaves the geometry
    // in the mesh data.
    data.VertexBuffer().SetLength(0);
    data.IndexBuffer().SetLength(0);
  } catch (...) {
    ADef.SetIsStatic(true);
    throw;
  }
  ADef.SetIsStatic(true);
}

const TDuplicationFields& TQuelmarCube::DuplicationFields()
{
  // One call sets all three counts, so a copy is rebuilt at most once, and not at all when the
  // source has the default 1 x 1 x 1 grid.
  static const TDuplicationFields fields{{
      // The copy's constructor made its own definition; the setters rebuild it to the source's grid.
      QV_DUP_VALUE(TQuelmarCube, "Subdivisions",
                   C.SetSubdivisions(S.FSubdivisionsWidth, S.FSubdivisionsHeight, S.FSubdivisionsDepth)),
  }};
  return fields;
}

void RegisterQuelmarCubeClass()
{
  RegisterClass(TQuelmarCube::StaticClass());
}

void UnregisterQuelmarCubeClass()
{
  UnRegisterClass(TQuelmarCube::StaticClass());
}
