// Normals a file did not give: the faces' own (a vertex copied for each direction where faces bend
// by 10 degrees or more), the mean of the faces of a smoothing group at a position, and the same on
// a vertex list (by the records' flags) and on a mesh definition's buffers (by zero normals).
#include "lib/formats/obm/Quelmar.DefTypes.VertexCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"

namespace {

// A quad given counter-clockwise seen from outside (as files give faces) as the readers store it:
// two triangles of the framework's winding, (v0, v2, v1) and (v0, v3, v2).
void AddQuad(std::vector<uint32_t>& AIndices, uint32_t A, uint32_t B, uint32_t C, uint32_t D)
{
  AIndices.insert(AIndices.end(), {A, C, B, A, D, C});
}

// The cube -1..1 with its eight corners shared by the faces.
struct TCube {
  std::vector<TPoint3D> Positions;
  std::vector<uint32_t> Indices;
  TCube()
  {
    for (int i = 0; i < 8; ++i)
      Positions.emplace_back(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f);
    AddQuad(Indices, 0, 2, 3, 1); // -Z
    AddQuad(Indices, 4, 5, 7, 6); // +Z
    AddQuad(Indices, 0, 1, 5, 4); // -Y
    AddQuad(Indices, 2, 6, 7, 3); // +Y
    AddQuad(Indices, 0, 4, 6, 2); // -X
    AddQuad(Indices, 1, 3, 7, 5); // +X
  }
};

TPositionView ViewOf(const std::vector<TPoint3D>& APositions)
{
  return {reinterpret_cast<const uint8_t*>(APositions.data()), sizeof(TPoint3D)};
}

bool Near(const TPoint3D& A, const TPoint3D& B, float ATolerance = 1e-5f)
{
  return std::fabs(A.X - B.X) <= ATolerance && std::fabs(A.Y - B.Y) <= ATolerance && std::fabs(A.Z - B.Z) <= ATolerance;
}

// The outward normal of a triangle of the cube: its centre's largest axis.
TPoint3D Outward(const std::vector<TPoint3D>& APositions, const uint32_t* ACorners)
{
  TPoint3D c(0, 0, 0);
  for (int k = 0; k < 3; ++k)
    c = c + APositions[ACorners[k]];
  const float ax = std::fabs(c.X), ay = std::fabs(c.Y), az = std::fabs(c.Z);
  if (ax >= ay && ax >= az)
    return {c.X > 0 ? 1.0f : -1.0f, 0, 0};
  if (ay >= az)
    return {0, c.Y > 0 ? 1.0f : -1.0f, 0};
  return {0, 0, c.Z > 0 ? 1.0f : -1.0f};
}

} // namespace

TEST(MissingNormals, ACubesFacesEachGetVerticesOfTheirOwnWithTheOutwardNormal)
{
  TCube cube;
  const std::vector<uint8_t> lacking(8, 1);
  const TMissingNormals result = ComputeMissingNormals(ViewOf(cube.Positions), lacking, {}, cube.Indices);
  // Three faces meet at each corner: two copies of every corner, 24 vertices, one per face corner.
  ASSERT_EQ(result.Copies.size(), 16u);
  ASSERT_EQ(result.Normals.size(), 24u);
  std::vector<TPoint3D> positions = cube.Positions;
  for (uint32_t original : result.Copies)
    positions.push_back(cube.Positions[original]);
  std::vector<int> uses(24, 0);
  for (size_t t = 0; t < cube.Indices.size(); t += 3) {
    const TPoint3D outward = Outward(positions, &cube.Indices[t]);
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = cube.Indices[t + k];
      ASSERT_LT(v, 24u);
      ++uses[v];
      EXPECT_TRUE(Near(result.Normals[v], outward)) << "triangle " << t / 3 << " corner " << k;
    }
  }
  // The two triangles of a face share its diagonal: every vertex serves one face only.
  for (int v = 0; v < 24; ++v)
    EXPECT_TRUE(uses[size_t(v)] == 1 || uses[size_t(v)] == 2) << v;
}

TEST(MissingNormals, FacesBentByLessThanTenDegreesShareTheirVerticesAndMoreDoNot)
{
  struct TRow {
    double Degrees;
    size_t Copies;
  };
  // Two triangles hinged on the edge (0, 1) along X: the second one bent down by the angle.
  for (const TRow row : {TRow{0, 0}, TRow{5, 0}, TRow{9.5, 0}, TRow{10.5, 2}, TRow{90, 2}}) {
    SCOPED_TRACE(row.Degrees);
    const double a = row.Degrees * 3.14159265358979323846 / 180;
    const std::vector<TPoint3D> positions{{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0},
                                          {0.5f, float(-std::cos(a)), float(-std::sin(a))}};
    std::vector<uint32_t> indices{0, 2, 1, 0, 1, 3};
    const std::vector<uint8_t> lacking(4, 1);
    const TMissingNormals result = ComputeMissingNormals(ViewOf(positions), lacking, {}, indices);
    EXPECT_EQ(result.Copies.size(), row.Copies);
    // Shared, the hinge's vertices take the mean of both faces; each face's own corner its face's.
    const TPoint3D first(0, 0, 1);
    EXPECT_TRUE(Near(result.Normals[2], first));
    if (row.Copies == 0)
      EXPECT_TRUE(Near(result.Normals[0], result.Normals[1]));
    else
      EXPECT_TRUE(Near(result.Normals[0], first));
  }
}

TEST(MissingNormals, ASmoothingGroupAveragesItsFacesAtAPositionAcrossVertices)
{
  // Two faces at right angles that meet at (0, 0, 0) and (1, 0, 0), each with vertices of its own
  // there (different texture coordinates, say); group 1 smooths them, group 0 keeps them flat.
  const std::vector<TPoint3D> positions{{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0.5f, 0, 1}};
  for (int group : {0, 1}) {
    SCOPED_TRACE(group);
    std::vector<uint32_t> indices{0, 2, 1, 3, 4, 5};
    const std::vector<int32_t> groups(6, group);
    const std::vector<uint8_t> lacking(6, 1);
    const TMissingNormals result = ComputeMissingNormals(ViewOf(positions), lacking, groups, indices);
    EXPECT_TRUE(result.Copies.empty());
    const TPoint3D wall(0, 0, 1), floor(0, 1, 0);
    if (group == 0) {
      EXPECT_TRUE(Near(result.Normals[0], wall));
      EXPECT_TRUE(Near(result.Normals[3], floor));
    } else {
      const float h = std::sqrt(0.5f);
      for (uint32_t v : {0u, 1u, 3u, 4u})
        EXPECT_TRUE(Near(result.Normals[v], TPoint3D(0, h, h))) << v;
      // A position only one face reaches keeps that face's normal.
      EXPECT_TRUE(Near(result.Normals[2], wall));
      EXPECT_TRUE(Near(result.Normals[5], floor));
    }
  }
}

TEST(MissingNormals, VerticesWithNormalsDegenerateTrianglesAndStrayIndicesAreLeftAlone)
{
  const std::vector<TPoint3D> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 2}};
  // The first triangle is fine, the second has no area, the third names a vertex that is not there.
  std::vector<uint32_t> indices{0, 2, 1, 3, 3, 3, 0, 9, 1};
  const std::vector<uint8_t> lacking{1, 0, 1, 1};
  const TMissingNormals result = ComputeMissingNormals(ViewOf(positions), lacking, {}, indices);
  EXPECT_TRUE(result.Copies.empty());
  EXPECT_TRUE(Near(result.Normals[0], {0, 0, 1}));
  EXPECT_TRUE(Near(result.Normals[1], {0, 0, 0})); // has its own
  EXPECT_TRUE(Near(result.Normals[3], {0, 0, 0})); // no face gave a direction
  EXPECT_EQ(indices, (std::vector<uint32_t>{0, 2, 1, 3, 3, 3, 0, 9, 1}));
}

TEST(MissingNormals, AVertexListGetsTheFlaggedNormalsByGroupAndItsIndexMapTheCopies)
{
  std::vector<TVertexData> vertices(8);
  TCube cube;
  for (size_t v = 0; v < 8; ++v) {
    vertices[v].Position = cube.Positions[v];
    vertices[v].Flags.Include(TVertexDataFlag::CalcNormals);
  }
  // Corner 7 has a normal of its own; nothing changes it.
  vertices[7].Flags.Exclude(TVertexDataFlag::CalcNormals);
  vertices[7].Normal = {0, 1, 0};
  std::vector<TTriangleIndex> triangles;
  for (size_t t = 0; t < cube.Indices.size(); t += 3)
    triangles.push_back({cube.Indices[t], cube.Indices[t + 1], cube.Indices[t + 2]});
  TVertexIndexMap map;
  for (uint32_t v = 0; v < 8; ++v)
    map.AddIndex(100 + v, v);

  ASSERT_TRUE(TVertexCache::CalcNormals(vertices, triangles, &map));
  EXPECT_EQ(vertices.size(), 8u + 2u * 7u);
  for (size_t v = 0; v < vertices.size(); ++v) {
    EXPECT_FALSE(vertices[v].Flags.Contains(TVertexDataFlag::CalcNormals)) << v;
    EXPECT_FLOAT_EQ(vertices[v].Normal.Length(), 1.0f) << v;
  }
  EXPECT_TRUE(Near(vertices[7].Normal, {0, 1, 0}));
  // Every copy is listed under its original's source position, after it.
  for (uint32_t v = 0; v < 7; ++v) {
    const std::vector<uint32_t> listed = map.Values(100 + v).ToVector();
    ASSERT_EQ(listed.size(), 3u) << v;
    EXPECT_EQ(listed[0], v);
    for (size_t k = 1; k < 3; ++k)
      EXPECT_EQ(vertices[listed[k]].Position, vertices[v].Position);
  }
  // A list without flags is left as it is.
  EXPECT_FALSE(TVertexCache::CalcNormals(vertices, triangles, &map));
}

TEST(MissingNormals, AMeshDefinitionComputesItsZeroNormalsAndWidensIndicesThatOutgrowSixteenBits)
{
  // An accordion: a strip folded at right angles at every rung, so every inner vertex serves two
  // faces of other directions and is copied; 40,002 vertices become more than 65,536.
  constexpr int Rungs = 20000;
  TMeshDef mesh(nullptr);
  TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, 2 * (Rungs + 1));
  for (int r = 0; r <= Rungs; ++r) {
    const float y = float(r % 2), z = float(r);
    vertices.SetVertex(2 * r, {0, y, z});
    vertices.SetVertex(2 * r + 1, {1, y, z});
  }
  TIndexBuffer indices(6 * Rungs, TIndexFormat::UInt16);
  for (int r = 0; r < Rungs; ++r) {
    const uint32_t a = uint32_t(2 * r), b = a + 1, c = a + 3, d = a + 2;
    const uint32_t quad[6] = {a, c, b, a, d, c};
    for (int k = 0; k < 6; ++k)
      indices.SetIndex(6 * r + k, quad[k]);
  }
  mesh.SetVertices(std::move(vertices));
  mesh.SetIndices(std::move(indices));
  auto map = std::make_unique<TVertexIndexMap>();
  map->AddIndex(0, 2);
  mesh.AddVertexIndexMap(map.get());

  ASSERT_TRUE(mesh.CalcMissingNormals());
  const TVertexBuffer& vb = *mesh.VertexSource();
  const TIndexBuffer& ib = *mesh.IndexSource();
  EXPECT_GT(vb.Length(), 65536);
  EXPECT_EQ(ib.Format(), TIndexFormat::UInt32);
  EXPECT_EQ(mesh.IndexFormat(), TIndexFormat::UInt32);
  for (int32_t i = 0; i < ib.Length(); i += 3) {
    const TPoint3D n = vb.GetNormal(int32_t(ib.GetIndex(i)));
    // Each rung's face slopes by 45 degrees, up or down: its normal lies between Y and Z.
    EXPECT_EQ(n.X, 0.0f) << i;
    EXPECT_NEAR(std::fabs(n.Y), std::sqrt(0.5f), 1e-5f) << i;
    EXPECT_NEAR(std::fabs(n.Z), std::sqrt(0.5f), 1e-5f) << i;
    for (int k = 1; k < 3; ++k)
      EXPECT_EQ(vb.GetNormal(int32_t(ib.GetIndex(i + k))), n) << i;
  }
  // Vertex 2 serves two rungs: its copy is listed beside it.
  EXPECT_EQ(mesh.VertexIndexMap()->Values(0).size(), 2u);
  // Normals there now: nothing more to do.
  EXPECT_FALSE(mesh.CalcMissingNormals());
}
