#include "platform/MeshData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/Exceptions.h"

namespace {

constexpr TVertexFormats kDefFormat{TVertexFormat::Vertex,    TVertexFormat::Normal,   TVertexFormat::ColorF0,
                                    TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent};

void ExpectPoint(const TPoint3D& actual, const TPoint3D& expected, float eps = 1e-6f)
{
  EXPECT_NEAR(actual.X, expected.X, eps);
  EXPECT_NEAR(actual.Y, expected.Y, eps);
  EXPECT_NEAR(actual.Z, expected.Z, eps);
}

// Two triangles: (0,0,0) (1,0,0) (0,1,0) and, sharing the edge 1-2, (1,0,0) (1,1,0) (0,1,0) lifted at
// vertex 3 so that the two faces have different normals.
void MakeFold(TMeshData& AData)
{
  TVertexBuffer& vb = AData.VertexBuffer();
  vb.SetLength(4);
  vb.SetVertex(0, {0, 0, 0});
  vb.SetVertex(1, {1, 0, 0});
  vb.SetVertex(2, {0, 1, 0});
  vb.SetVertex(3, {1, 1, 1});
  TIndexBuffer& ib = AData.IndexBuffer();
  ib.SetLength(6);
  const uint32_t idx[] = {0, 1, 2, 1, 3, 2};
  for (int i = 0; i < 6; ++i)
    ib.SetIndex(i, idx[i]);
}

} // namespace

TEST(VertexBuffer, LayoutFollowsEnumerationOrder)
{
  TVertexBuffer all(TVertexFormats::FromBits(0xFFFF), 1);
  EXPECT_EQ(all.VertexSize(), 12 + 12 + 4 * 4 + 4 * 16 + 4 * 8 + 12 + 12);
  int expected = 0;
  for (int m = 0; m < VertexFormatCount; ++m) {
    EXPECT_EQ(all.AttributeOffset(TVertexFormat(m)), expected) << VertexFormatNames[m];
    expected += VertexFormatSize(TVertexFormat(m));
  }

  TVertexBuffer def(kDefFormat, 2);
  EXPECT_EQ(def.VertexSize(), 72);
  EXPECT_EQ(def.AttributeOffset(TVertexFormat::ColorF0), 24);
  EXPECT_EQ(def.AttributeOffset(TVertexFormat::TexCoord0), 40);
  EXPECT_EQ(def.AttributeOffset(TVertexFormat::BiNormal), 48);
  EXPECT_EQ(def.AttributeOffset(TVertexFormat::Tangent), 60);
  EXPECT_EQ(def.AttributeOffset(TVertexFormat::Color0), -1);
  EXPECT_EQ(def.Size(), 144);

  // The position is the first 12 bytes of every vertex.
  def.SetVertex(1, {1.5f, -2, 3});
  float raw[3];
  std::memcpy(raw, def.Buffer() + 72, 12);
  EXPECT_EQ(raw[0], 1.5f);
  EXPECT_EQ(raw[1], -2.0f);
  EXPECT_EQ(raw[2], 3.0f);
}

TEST(VertexBuffer, TypedAccessRoundTrips)
{
  TVertexBuffer vb(TVertexFormats::FromBits(0xFFFF), 3);
  vb.SetNormal(2, {0, 1, 0});
  vb.SetBiNormal(2, {1, 0, 0});
  vb.SetTangent(2, {0, 0, 1});
  vb.SetTexCoord(3, 2, {0.25f, 0.75f});
  vb.SetColorF(1, 2, {0.1f, 0.2f, 0.3f, 0.4f});
  EXPECT_EQ(vb.GetNormal(2), TPoint3D(0, 1, 0));
  EXPECT_EQ(vb.GetBiNormal(2), TPoint3D(1, 0, 0));
  EXPECT_EQ(vb.GetTangent(2), TPoint3D(0, 0, 1));
  EXPECT_EQ(vb.GetTexCoord(3, 2), TPointF(0.25f, 0.75f));
  EXPECT_EQ(vb.GetColorF(1, 2), TAlphaColorF(0.1f, 0.2f, 0.3f, 0.4f));
  // Other vertices and sets stay zero.
  EXPECT_EQ(vb.GetTexCoord(2, 2), TPointF());
  EXPECT_EQ(vb.GetNormal(0), TPoint3D());
}

TEST(VertexBuffer, ColourSetterPrefersTheFloatChannel)
{
  // With ColorF0 the 32-bit colour becomes four floats, each byte / 255.
  TVertexBuffer withFloat({TVertexFormat::Vertex, TVertexFormat::Color0, TVertexFormat::ColorF0}, 1);
  withFloat.SetColor(0, 0, 0x80FF4000);
  const TAlphaColorF f = withFloat.GetColorF(0, 0);
  EXPECT_FLOAT_EQ(f.R, 1.0f);
  EXPECT_FLOAT_EQ(f.G, 64 / 255.0f);
  EXPECT_FLOAT_EQ(f.B, 0.0f);
  EXPECT_FLOAT_EQ(f.A, 128 / 255.0f);
  uint32_t color0;
  std::memcpy(&color0, withFloat.VertexPtr(0) + withFloat.AttributeOffset(TVertexFormat::Color0), 4);
  EXPECT_EQ(color0, 0u) << "the 32-bit channel is left alone when the float one exists";
  EXPECT_EQ(withFloat.GetColor(0, 0), 0x80FF4000u);

  // Without it the 32-bit channel holds the colour, bytes B, G, R, A in memory.
  TVertexBuffer packed({TVertexFormat::Vertex, TVertexFormat::Color2}, 1);
  packed.SetColor(2, 0, 0x80FF4010);
  const uint8_t* bytes = packed.VertexPtr(0) + packed.AttributeOffset(TVertexFormat::Color2);
  EXPECT_EQ(bytes[0], 0x10);
  EXPECT_EQ(bytes[1], 0x40);
  EXPECT_EQ(bytes[2], 0xFF);
  EXPECT_EQ(bytes[3], 0x80);
  packed.SetColorF(2, 0, {1, 0, 0, 1});
  EXPECT_EQ(packed.GetColor(2, 0), 0xFFFF0000u);

  // A channel the format lacks reads zero and ignores writes.
  packed.SetColor(1, 0, 0xFFFFFFFF);
  EXPECT_EQ(packed.GetColor(1, 0), 0u);
  packed.SetNormal(0, {1, 2, 3});
  EXPECT_EQ(packed.GetNormal(0), TPoint3D());
}

TEST(VertexBuffer, PositionsOutsideRaise)
{
  TVertexBuffer vb(kDefFormat, 2);
  for (int32_t bad : {-1, 2, 1000}) {
    EXPECT_THROW(vb.GetVertex(bad), EArgumentOutOfRangeException) << bad;
    EXPECT_THROW(vb.SetNormal(bad, {}), EArgumentOutOfRangeException) << bad;
    EXPECT_THROW(vb.GetTexCoord(0, bad), EArgumentOutOfRangeException) << bad;
    EXPECT_THROW(vb.SetColor(0, bad, 0), EArgumentOutOfRangeException) << bad;
  }
  EXPECT_THROW(vb.SetLength(-1), EArgumentOutOfRangeException);
  TIndexBuffer ib(3);
  EXPECT_THROW(ib.GetIndex(3), EArgumentOutOfRangeException);
  EXPECT_THROW(ib.SetIndex(-1, 0), EArgumentOutOfRangeException);
}

TEST(VertexBuffer, ResizeAndFormatChangeKeepContent)
{
  TVertexBuffer vb(kDefFormat, 2);
  vb.SetVertex(1, {1, 2, 3});
  vb.SetTexCoord(0, 1, {0.5f, 0.25f});
  vb.SetLength(4);
  EXPECT_EQ(vb.GetVertex(1), TPoint3D(1, 2, 3));
  EXPECT_EQ(vb.GetVertex(3), TPoint3D());
  vb.SetLength(2);
  EXPECT_EQ(vb.GetVertex(1), TPoint3D(1, 2, 3));

  vb.SetFormat({TVertexFormat::Vertex, TVertexFormat::TexCoord0, TVertexFormat::TexCoord1});
  EXPECT_EQ(vb.VertexSize(), 28);
  EXPECT_EQ(vb.Length(), 2);
  EXPECT_EQ(vb.GetVertex(1), TPoint3D(1, 2, 3));
  EXPECT_EQ(vb.GetTexCoord(0, 1), TPointF(0.5f, 0.25f));
  EXPECT_EQ(vb.GetTexCoord(1, 1), TPointF());

  TVertexBuffer copy(kDefFormat);
  copy.Assign(vb);
  EXPECT_EQ(copy.Format(), vb.Format());
  EXPECT_EQ(copy.Length(), 2);
  vb.SetVertex(1, {9, 9, 9});
  EXPECT_EQ(copy.GetVertex(1), TPoint3D(1, 2, 3)) << "Assign copies";
}

TEST(IndexBuffer, FormatsAndConversion)
{
  TIndexBuffer ib(2, TIndexFormat::UInt16);
  EXPECT_EQ(ib.Size(), 4);
  ib.SetIndex(0, 0x12345);
  EXPECT_EQ(ib.GetIndex(0), 0x2345u) << "the 16-bit format keeps the low 16 bits";
  ib.SetFormat(TIndexFormat::UInt32);
  EXPECT_EQ(ib.Size(), 8);
  EXPECT_EQ(ib.GetIndex(0), 0x2345u);
  ib.SetIndex(1, 70000);
  TIndexBuffer copy;
  copy.Assign(ib);
  EXPECT_EQ(copy.Format(), TIndexFormat::UInt32);
  EXPECT_EQ(copy.GetIndex(1), 70000u);
  ib.SetLength(3);
  EXPECT_EQ(ib.GetIndex(1), 70000u);
  EXPECT_EQ(ib.GetIndex(2), 0u);
}

// Growing zeroes the new vertices and indices even where the memory is reused (a buffer shrunk
// and grown again keeps its memory), and a copy holds exactly the source's bytes; only the
// ForOverwrite buffers leave their bytes to their writer.
TEST(VertexBuffer, GrowingZeroesWhatTheForOverwriteBuffersLeaveUnset)
{
  TVertexBuffer vb(kDefFormat, 3);
  vb.SetVertex(2, {4, 5, 6});
  vb.SetColorF(0, 2, {1, 1, 1, 1});
  const uint8_t* storage = vb.Buffer();
  vb.SetLength(1);
  vb.SetLength(3);
  EXPECT_EQ(vb.Buffer(), storage) << "shrinking keeps the memory";
  EXPECT_EQ(vb.GetVertex(2), TPoint3D());
  EXPECT_EQ(vb.GetColorF(0, 2), TAlphaColorF());
  vb.SetLength(7); // past the memory: the content moves, the new vertices are zero
  EXPECT_EQ(std::count(vb.Buffer(), vb.Buffer() + vb.Size(), uint8_t(0)), vb.Size());

  TVertexBuffer filled = TVertexBuffer::ForOverwrite(kDefFormat, 5);
  EXPECT_EQ(filled.Format(), kDefFormat);
  EXPECT_EQ(filled.Length(), 5);
  EXPECT_EQ(filled.Size(), 5 * 72);
  ASSERT_NE(filled.Buffer(), nullptr);
  std::fill_n(filled.Buffer(), filled.Size(), uint8_t(0xAB));
  filled.SetLength(6);
  EXPECT_EQ(filled.VertexPtr(4)[71], 0xAB);
  EXPECT_EQ(std::count(filled.VertexPtr(5), filled.VertexPtr(5) + 72, uint8_t(0)), 72);
  EXPECT_EQ(TVertexBuffer::ForOverwrite(kDefFormat, 0).Buffer(), nullptr);
  EXPECT_THROW(TVertexBuffer::ForOverwrite(kDefFormat, -1), EArgumentOutOfRangeException);

  // Assign over a larger buffer: the copy has the source's length and bytes, nothing of its own.
  TVertexBuffer small(kDefFormat, 1);
  small.SetVertex(0, {1, 2, 3});
  filled.Assign(small);
  EXPECT_EQ(filled.Length(), 1);
  EXPECT_EQ(filled.Size(), 72);
  EXPECT_EQ(std::memcmp(filled.Buffer(), small.Buffer(), 72), 0);
  filled.SetLength(2);
  EXPECT_EQ(filled.GetVertex(1), TPoint3D());

  TIndexBuffer ib = TIndexBuffer::ForOverwrite(4, TIndexFormat::UInt16);
  EXPECT_EQ(ib.Format(), TIndexFormat::UInt16);
  EXPECT_EQ(ib.Size(), 8);
  for (int i = 0; i < 4; ++i)
    ib.SetIndex(i, 0xFFFF);
  ib.SetLength(2);
  ib.SetLength(4);
  EXPECT_EQ(ib.GetIndex(1), 0xFFFFu);
  EXPECT_EQ(ib.GetIndex(3), 0u);
  EXPECT_THROW(TIndexBuffer::ForOverwrite(-1), EArgumentOutOfRangeException);
}

// Moving hands the storage over (the same memory, nothing copied) and leaves the source empty in
// its format; moving onto itself keeps the buffer.
TEST(VertexBuffer, MovesHandTheStorageOver)
{
  TVertexBuffer vb({TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 1000);
  vb.SetVertex(999, {1, 2, 3});
  const uint8_t* storage = vb.Buffer();
  TVertexBuffer moved(std::move(vb));
  EXPECT_EQ(moved.Buffer(), storage);
  EXPECT_EQ(moved.Length(), 1000);
  EXPECT_EQ(moved.GetVertex(999), TPoint3D(1, 2, 3));
  EXPECT_EQ(vb.Length(), 0);
  EXPECT_EQ(vb.Buffer(), nullptr);
  EXPECT_EQ(vb.Format(), moved.Format());
  EXPECT_THROW(vb.GetVertex(0), EArgumentOutOfRangeException);

  TMeshData data; // another format: the assignment brings the buffer's own
  data.VertexBuffer() = std::move(moved);
  EXPECT_EQ(data.VertexBuffer().Buffer(), storage);
  EXPECT_EQ(data.VertexBuffer().VertexSize(), 20);
  EXPECT_EQ(data.VertexBuffer().AttributeOffset(TVertexFormat::TexCoord0), 12);
  TVertexBuffer& self = data.VertexBuffer();
  TVertexBuffer& alias = self; // a move onto itself, written so that the compilers do not warn of it
  self = std::move(alias);
  EXPECT_EQ(self.Buffer(), storage);
  EXPECT_EQ(self.Length(), 1000);

  TIndexBuffer ib(600, TIndexFormat::UInt16);
  ib.SetIndex(599, 77);
  const uint8_t* indices = ib.Buffer();
  TIndexBuffer taken(std::move(ib));
  EXPECT_EQ(taken.Buffer(), indices);
  EXPECT_EQ(taken.GetIndex(599), 77u);
  EXPECT_EQ(ib.Length(), 0);
  EXPECT_EQ(ib.Format(), TIndexFormat::UInt16);
  data.IndexBuffer() = std::move(taken);
  EXPECT_EQ(data.IndexBuffer().Buffer(), indices);
  EXPECT_EQ(data.IndexBuffer().Format(), TIndexFormat::UInt16);
}

// The grid against a plain search of all points: random points on a coarse lattice (many equal
// or close), points that are not finite, and positions far outside, where neighbouring cells can
// share a key; every point within the distance is visited once, cell by cell in ascending order.
TEST(WeldGrid, FindsWhatTheAllPairsSearchFinds)
{
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> lattice(0, 6);
  std::vector<TPoint3D> points;
  for (int i = 0; i < 400; ++i)
    points.emplace_back(lattice(rng) * 0.25f + (i % 5 == 0 ? 0.0007f : 0.0f), lattice(rng) * 0.5f,
                        lattice(rng) * 0.125f);
  points[7].Y = std::numeric_limits<float>::quiet_NaN();
  points[8].Z = std::numeric_limits<float>::infinity();
  std::vector<TPoint3D> queries(points.begin(), points.end());
  queries.emplace_back(1e30f, 0.0f, 0.0f);
  queries.emplace_back(0.0f, -3e9f, 1.0f);
  queries.emplace_back(float(1 << 21) * 0.125f, 0.5f, 0.5f); // wraps onto the points' keys
  for (float epsilon : {0.001f, 0.0f, 0.3f, -1.0f}) {
    const TWeldGrid grid(points, epsilon);
    for (const TPoint3D& q : queries) {
      std::vector<int32_t> expected, visited;
      for (size_t i = 0; i < points.size(); ++i) {
        const double dx = double(points[i].X) - q.X, dy = double(points[i].Y) - q.Y, dz = double(points[i].Z) - q.Z;
        if (static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz)) <= epsilon)
          expected.push_back(int32_t(i));
      }
      grid.ForEachNear(q, [&](int32_t i) { visited.push_back(i); });
      std::vector<int32_t> sorted = visited;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(sorted, expected) << "eps " << epsilon << " at " << q.X << " " << q.Y << " " << q.Z;
    }
  }
}

TEST(MeshData, FaceNormalsAndPropagation)
{
  TMeshData data(kDefFormat);
  MakeFold(data);
  data.CalcFaceNormals(false);
  ASSERT_EQ(data.FaceNormals().size(), 2u);
  ExpectPoint(data.FaceNormals()[0], {0, 0, -1});
  EXPECT_EQ(data.VertexBuffer().GetNormal(0), TPoint3D()) << "not propagated";
  data.CalcFaceNormals(true);
  ExpectPoint(data.VertexBuffer().GetNormal(0), {0, 0, -1});
  // Vertices 1 and 2 are shared: they keep the normal of the last triangle.
  ExpectPoint(data.VertexBuffer().GetNormal(1), data.FaceNormals()[1]);

  data.IndexBuffer().SetIndex(4, 9);
  EXPECT_THROW(data.CalcFaceNormals(true), EArgumentOutOfRangeException);
}

TEST(MeshData, ATriangleOfNoAreaWritesNoNormalToItsCorners)
{
  // The fold, then triangles of no area through its shared corners (a polygon split along a spike,
  // or along corners that touch): the corners keep the last triangle's normal that faces a way.
  TMeshData data(kDefFormat);
  MakeFold(data);
  TIndexBuffer& ib = data.IndexBuffer();
  ib.SetLength(12);
  const uint32_t flat[] = {2, 1, 1, 1, 2, 2};
  for (int i = 0; i < 6; ++i)
    ib.SetIndex(6 + i, flat[i]);
  data.CalcFaceNormals(true);
  ASSERT_EQ(data.FaceNormals().size(), 4u);
  EXPECT_EQ(data.FaceNormals()[2], TPoint3D());
  EXPECT_EQ(data.FaceNormals()[3], TPoint3D());
  for (const int32_t v : {1, 2})
    ExpectPoint(data.VertexBuffer().GetNormal(v), data.FaceNormals()[1]);
  ExpectPoint(data.VertexBuffer().GetNormal(0), data.FaceNormals()[0]);
}

TEST(MeshData, SmoothNormalsFastestSharesIndicesOnly)
{
  TMeshData data(kDefFormat);
  MakeFold(data);
  data.CalcSmoothNormals(TCalculateNormalMethod::Fastest, 0.001f);
  const TPoint3D n0 = data.FaceNormals()[0], n1 = data.FaceNormals()[1];
  ExpectPoint(data.VertexBuffer().GetNormal(0), n0);
  ExpectPoint(data.VertexBuffer().GetNormal(3), n1);
  ExpectPoint(data.VertexBuffer().GetNormal(1), (n0 + n1).Normalize());
  ExpectPoint(data.VertexBuffer().GetNormal(2), (n0 + n1).Normalize());
}

TEST(MeshData, SmoothNormalsDefaultWeldsCoincidentPositions)
{
  // Two triangles that own their vertices: vertices 1/4 and 2/5 coincide.
  TMeshData data(kDefFormat);
  TVertexBuffer& vb = data.VertexBuffer();
  vb.SetLength(6);
  const TPoint3D pos[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}};
  for (int i = 0; i < 6; ++i)
    vb.SetVertex(i, pos[i]);
  data.IndexBuffer().SetLength(6);
  const uint32_t idx[] = {0, 1, 2, 4, 3, 5};
  for (int i = 0; i < 6; ++i)
    data.IndexBuffer().SetIndex(i, idx[i]);

  data.CalcSmoothNormals(TCalculateNormalMethod::Fastest, 0.001f);
  ExpectPoint(vb.GetNormal(1), data.FaceNormals()[0]);

  data.CalcSmoothNormals(TCalculateNormalMethod::Default, 0.001f);
  const TPoint3D both = (data.FaceNormals()[0] + data.FaceNormals()[1]).Normalize();
  ExpectPoint(vb.GetNormal(1), both);
  ExpectPoint(vb.GetNormal(4), both);
  ExpectPoint(vb.GetNormal(0), data.FaceNormals()[0]);

  // A weld distance below the gap keeps nearby vertices apart.
  vb.SetVertex(4, {1.01f, 0, 0});
  data.CalcSmoothNormals(TCalculateNormalMethod::Default, 0.001f);
  ExpectPoint(vb.GetNormal(1), data.FaceNormals()[0]);
  data.CalcSmoothNormals(TCalculateNormalMethod::Slowest, 0.05f);
  ExpectPoint(vb.GetNormal(1), (data.FaceNormals()[0] + data.FaceNormals()[1]).Normalize());
}

TEST(MeshData, TangentsFollowTheTextureAxes)
{
  // A quad in the XY plane whose texture coordinates run along X and Y.
  TMeshData data(kDefFormat);
  TVertexBuffer& vb = data.VertexBuffer();
  vb.SetLength(4);
  const TPoint3D pos[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    vb.SetVertex(i, pos[i]);
    vb.SetTexCoord(0, i, {pos[i].X, pos[i].Y});
    vb.SetNormal(i, {0, 0, 1});
  }
  data.IndexBuffer().SetLength(6);
  const uint32_t idx[] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i)
    data.IndexBuffer().SetIndex(i, idx[i]);
  data.CalcTangentBinormals();
  for (int i = 0; i < 4; ++i) {
    ExpectPoint(vb.GetTangent(i), {1, 0, 0});
    ExpectPoint(vb.GetBiNormal(i), {0, 1, 0});
  }
}

TEST(MeshData, BoundingBoxIsCachedUntilInvalidated)
{
  TMeshData data(kDefFormat);
  EXPECT_EQ(data.GetBoundingBox(), TBoundingBox());
  MakeFold(data);
  data.BoundingBoxNeedsUpdate();
  EXPECT_EQ(data.GetBoundingBox(), TBoundingBox(0, 0, 0, 1, 1, 1));
  data.VertexBuffer().SetVertex(0, {-5, 0, 0});
  EXPECT_EQ(data.GetBoundingBox().Left, 0.0f) << "cached";
  data.BoundingBoxNeedsUpdate();
  EXPECT_EQ(data.GetBoundingBox().Left, -5.0f);
}

TEST(MeshData, RayCastFindsTheNearestTriangle)
{
  TMeshData data(kDefFormat);
  TVertexBuffer& vb = data.VertexBuffer();
  vb.SetLength(6);
  for (int layer = 0; layer < 2; ++layer) {
    const float z = layer == 0 ? 1.0f : 2.0f;
    vb.SetVertex(3 * layer, {-1, -1, z});
    vb.SetVertex(3 * layer + 1, {1, -1, z});
    vb.SetVertex(3 * layer + 2, {0, 1, z});
  }
  data.IndexBuffer().SetLength(6);
  for (int i = 0; i < 6; ++i)
    data.IndexBuffer().SetIndex(i, uint32_t(i));
  TPoint3D hit;
  ASSERT_TRUE(data.RayCastIntersect({0, 0, 10}, {0, 0, -1}, hit));
  ExpectPoint(hit, {0, 0, 2});
  ASSERT_TRUE(data.RayCastIntersect({0, 0, -10}, {0, 0, 1}, hit));
  ExpectPoint(hit, {0, 0, 1});
  EXPECT_FALSE(data.RayCastIntersect({5, 5, 10}, {0, 0, -1}, hit));
  EXPECT_FALSE(data.RayCastIntersect({0, 0, 0.5f}, {0, 0, -1}, hit)) << "behind the start";
  // A triangle with an index outside the vertices is skipped, not read.
  data.IndexBuffer().SetIndex(5, 99);
  ASSERT_TRUE(data.RayCastIntersect({0, 0, 10}, {0, 0, -1}, hit));
  ExpectPoint(hit, {0, 0, 1});
}

TEST(MeshData, SharedVertexBufferAndAssign)
{
  TMeshData parent(kDefFormat), group(kDefFormat);
  MakeFold(parent);
  TVertexBuffer* own = &group.VertexBuffer();
  group.ShareVertexBuffer(&parent.VertexBuffer());
  EXPECT_TRUE(group.SharesVertexBuffer());
  EXPECT_EQ(group.VertexBuffer().Length(), 4);
  group.ShareVertexBuffer(nullptr);
  EXPECT_EQ(&group.VertexBuffer(), own);
  EXPECT_FALSE(group.SharesVertexBuffer());

  parent.CalcFaceNormals(false);
  TMeshData copy;
  copy.Assign(parent);
  EXPECT_EQ(copy.VertexBuffer().Format(), kDefFormat);
  EXPECT_EQ(copy.VertexBuffer().Length(), 4);
  EXPECT_EQ(copy.IndexBuffer().Length(), 6);
  EXPECT_EQ(copy.FaceNormals().size(), 2u);
  copy.Clear();
  EXPECT_EQ(copy.VertexBuffer().Length(), 0);
  EXPECT_EQ(copy.IndexBuffer().Length(), 0);
  EXPECT_EQ(parent.VertexBuffer().Length(), 4);
}
