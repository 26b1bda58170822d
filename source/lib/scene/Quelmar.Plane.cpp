/*
 * Builds a flat grid in the XY plane as two layers of vertices, one for each side, and keeps it in
 * step with the subdivision counts. Both public setters pass through one private setter that
 * clamps the counts, tests the buffer sizes and only then stores them, so a rebuild finds a grid
 * that fits. A rebuild writes points, then triangles, then tangents, and last hands the result to
 * the mesh definition.
 */
#include "lib/scene/Quelmar.Plane.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"

#include <algorithm>
#include <string>

#include "lib/scene/Quelmar.Cube.h"
#include "lib/scene/Quelmar.MeshBuilder.h"

TQuelmarPlane::TQuelmarPlane(TComponent* AOwner) : TQuelmarMesh(AOwner)
{
  // The definition has to be in place before the first rebuild: RebuildMesh stores the geometry
  // only when Def() is a TMeshDef.
  SetOwnedDefinition(std::make_unique<TMeshDef>(nullptr));
  RebuildMesh();
}

const TMetaClass& TQuelmarPlane::StaticClass()
{
  static const TMetaClass meta("Quelmar.Plane.TQuelmarPlane", &TQuelmarMesh::StaticClass(),
                               TClassOf<TQuelmarPlane>());
  return meta;
}

bool TQuelmarPlane::GeometryCounts(int64_t AW, int64_t AH, int32_t& AVertices, int32_t& AIndices)
{
  if (AW < 1 || AH < 1 || AW > INT32_MAX || AH > INT32_MAX)
    return false;
  const uint64_t points = (uint64_t(AW) + 1) * (uint64_t(AH) + 1);
  const uint64_t quads = uint64_t(AW) * uint64_t(AH);
  // The quad limit is tested first, because twelve times the largest product (near 2^62) would
  // overflow 64 bits while 12 * 2^40 does not. A 1 x 1 plane has 4 points and 1 quad, which gives
  // 8 vertices and 12 indices.
  if (quads > (uint64_t(1) << 40) || !scenemesh::CountsFit(points * 2, quads * 12))
    return false;
  AVertices = static_cast<int32_t>(points * 2);
  AIndices = static_cast<int32_t>(quads * 12);
  return true;
}

void TQuelmarPlane::SetSubdivisions(int AW, int AH)
{
  AW = std::max(AW, 1);
  AH = std::max(AH, 1);
  if (AW == FSubdivisionsWidth && AH == FSubdivisionsHeight)
    return;
  int32_t vertices = 0, indices = 0;
  if (!GeometryCounts(AW, AH, vertices, indices))
    throw Exception("TQuelmarPlane: too many subdivisions (" + std::to_string(AW) + " x " + std::to_string(AH) + ")");
  FSubdivisionsWidth = AW;
  FSubdivisionsHeight = AH;
  RebuildMesh();
}

void TQuelmarPlane::SetSubdivisionsWidth(int AValue)
{
  SetSubdivisions(AValue, FSubdivisionsHeight);
}

void TQuelmarPlane::SetSubdivisionsHeight(int AValue)
{
  SetSubdivisions(FSubdivisionsWidth, AValue);
}

void TQuelmarPlane::RebuildMesh()
{
  const int w = FSubdivisionsWidth, h = FSubdivisionsHeight;
  int32_t vertexCount = 0, indexCount = 0;
  if (!GeometryCounts(w, h, vertexCount, indexCount))
    return;
  TMeshData& data = MeshData();
  TVertexBuffer& vb = data.VertexBuffer();
  TIndexBuffer& ib = data.IndexBuffer();
  vb.SetLength(vertexCount);
  ib.SetLength(indexCount);
  // Vertices below a have the normal -Z, those from a on repeat the same points with +Z. Sharing
  // them is impossible, as a vertex holds one normal.
  const int32_t a = vertexCount / 2;
  scenemesh::TVertexWriter out(vb);
  // Both sides get the same points; the colour is zero (the plane has none of its own).
  const TAlphaColorF none(0, 0, 0, 0);
  for (int c = 0; c <= h; ++c)
    for (int k = 0; k <= w; ++k) {
      const int32_t i = k + c * (w + 1);
      const float u = static_cast<float>(double(k) / w), v = static_cast<float>(double(c) / h);
      const TPoint3D p(static_cast<float>(double(k) / w - 0.5), static_cast<float>(double(c) / h - 0.5), 0);
      out.Put(i, p, {0, 0, -1}, none, {u, v});
      out.Put(a + i, p, {0, 0, 1}, none, {u, v});
    }
  const int32_t b = indexCount / 2;
  for (int c = 0; c < h; ++c)
    for (int k = 0; k < w; ++k) {
      // In a 2 x 1 grid (a = 6, b = 12) the quad k = 1, c = 0 has e = 6 and the corners 1, 2, 4,
      // 5. Its front is 1 2 4, 4 2 5 at indices 6 to 11; its back is 7 10 8, 10 11 8 at 18 to 23,
      // wound the other way round.
      const int32_t e = 6 * (k + c * w);
      const auto p00 = static_cast<uint32_t>(k + c * (w + 1)), p01 = p00 + 1;
      const auto p10 = static_cast<uint32_t>(k + (c + 1) * (w + 1)), p11 = p10 + 1;
      const uint32_t front[6] = {p00, p01, p10, p10, p01, p11};
      const auto s = static_cast<uint32_t>(a);
      const uint32_t back[6] = {s + p00, s + p10, s + p01, s + p10, s + p11, s + p01};
      for (int n = 0; n < 6; ++n) {
        ib.SetIndex(e + n, front[n]);
        ib.SetIndex(b + e + n, back[n]);
      }
    }
  data.BoundingBoxNeedsUpdate();
  GeometryChanged();
  // Tangents come before the store below, so that the definition receives complete vertices.
  ComputeTangentsAndBinormals();
  if (auto* def = dynamic_cast<TMeshDef*>(Def()))
    StoreMeshInDefinition(*this, *def);
}

void TQuelmarPlane::Resize3D()
{
  RecalcAbsolute();
  TQuelmarMesh::Resize3D();
}

const TDuplicationFields& TQuelmarPlane::DuplicationFields()
{
  static const TDuplicationFields fields{{
      // The copy's constructor made its own definition; the setter rebuilds it to the source's grid.
      QV_DUP_VALUE(TQuelmarPlane, "Subdivisions", C.SetSubdivisions(S.FSubdivisionsWidth, S.FSubdivisionsHeight)),
  }};
  return fields;
}

void RegisterQuelmarPlaneClass()
{
  RegisterClass(TQuelmarPlane::StaticClass());
}

void UnregisterQuelmarPlaneClass()
{
  UnRegisterClass(TQuelmarPlane::StaticClass());
}
