/*
 * Checks how faces given as tuples of source indices become a vertex list, a triangle list and a
 * map from position index to vertices. Sources are filled first; a tuple is then resolved into a
 * vertex record, and a record with the same hash that also compares equal to an earlier one reuses
 * that vertex. The lists are passed in by the caller while the cache keeps the lookup state and
 * the map, so the two must be cleared together. Later tests pin down the record's hash, comparison
 * and JSON form, and run the cache beside a plain reference implementation over the same random
 * faces.
 */
#include "lib/formats/obm/Quelmar.DefTypes.VertexCache.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <unordered_map>

#include "common/ConcaveFaces.h"
#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "platform/Exceptions.h"

namespace {

// Builds a tuple in which -1 means that the attribute is absent. The lists must fit the fixed
// arrays, 32 texture and 4 colour sets; the smoothing group keeps its default and is set by the
// tests that need it.
TVertexID Tuple(int32_t APosition, int32_t ANormal = -1, std::initializer_list<int32_t> ATextures = {},
                std::initializer_list<int32_t> AColors = {}, int32_t ATangent = -1, int32_t ABinormal = -1)
{
  TVertexID id;
  id.Position = APosition;
  id.Normal = ANormal;
  id.Tangent = ATangent;
  id.Binormal = ABinormal;
  for (int32_t t : ATextures)
    id.Textures.Indices[id.Textures.Count++] = t;
  for (int32_t c : AColors)
    id.Colors.Indices[id.Colors.Count++] = c;
  return id;
}

// A cache with four positions of a unit square and two normals.
class VertexCacheFixture : public ::testing::Test {
protected:
  // Runs before each test on a new fixture. Positions 0 to 3 go round the square, normal 0 points
  // up the z axis and normal 1 down; the tests rely on these numbers.
  void SetUp() override
  {
    for (TPoint3D p : {TPoint3D(0, 0, 0), TPoint3D(1, 0, 0), TPoint3D(1, 1, 0), TPoint3D(0, 1, 0)})
      Cache.AddPositionSource(p);
    Cache.AddNormalSource(TPoint3D(0, 0, 1));
    Cache.AddNormalSource(TPoint3D(0, 0, -1));
  }

  // Vertices made from position index AKey, in the order they were first recorded.
  std::vector<uint32_t> MapOf(uint32_t AKey) const { return Cache.IndexMap().Values(AKey).ToVector(); }

  TVertexCache Cache;
};

// Compares corner by corner, so the same three vertices with another starting corner or turn do
// not pass.
void ExpectTriangle(const TTriangleIndex& actual, uint32_t a, uint32_t b, uint32_t c)
{
  EXPECT_EQ(actual[0], a);
  EXPECT_EQ(actual[1], b);
  EXPECT_EQ(actual[2], c);
}

} // namespace

// Two triangles sharing an edge need four vertices, not six. The first argument is a running index
// count, and the result is that count plus the three indices added.
TEST_F(VertexCacheFixture, SharedTupleGivesOneVertex)
{
  auto& v = Cache.Vertices();
  auto& t = Cache.Indices();
  EXPECT_EQ(Cache.AddTriangle(0, {Tuple(0, 0), Tuple(1, 0), Tuple(2, 0)}, v, t, TVertexOrder::CCW), 3);
  EXPECT_EQ(Cache.AddTriangle(3, {Tuple(0, 0), Tuple(2, 0), Tuple(3, 0)}, v, t, TVertexOrder::CCW), 6);
  ASSERT_EQ(v.size(), 4u);
  ASSERT_EQ(t.size(), 2u);
  // CCW looks corners up as T0, T2, T1: vertices 0 (p0), 1 (p2), 2 (p1); then p3 is new.
  ExpectTriangle(t[0], 0, 1, 2);
  // The lookup order here is p0, p3, p2: p0 is vertex 0, p3 is new as vertex 3, and p2 is found
  // again as vertex 1.
  ExpectTriangle(t[1], 0, 3, 1);
  EXPECT_EQ(MapOf(0), std::vector<uint32_t>{0});
  EXPECT_EQ(MapOf(2), std::vector<uint32_t>{1});
}

// A position with two normals must be split. The first triangle makes vertices 0 to 2; with the
// other normal the corners are looked up as p0, p1, p2 and become 3 to 5, so position 0 maps to 0
// and 3.
TEST_F(VertexCacheFixture, TwoNormalsGiveTwoVerticesInOrder)
{
  auto& v = Cache.Vertices();
  auto& t = Cache.Indices();
  Cache.AddTriangle(0, {Tuple(0, 0), Tuple(1, 0), Tuple(2, 0)}, v, t, TVertexOrder::CCW);
  Cache.AddTriangle(3, {Tuple(0, 1), Tuple(2, 1), Tuple(1, 1)}, v, t, TVertexOrder::CCW);
  EXPECT_EQ(v.size(), 6u);
  EXPECT_EQ(MapOf(0), (std::vector<uint32_t>{0, 3}));
  EXPECT_EQ(v[3].Normal, TPoint3D(0, 0, -1));
}

// The winding decides both the order in which new vertices are numbered and the order of a
// triangle's corners. CW starts at the second corner and CCW at the first.
TEST_F(VertexCacheFixture, WindingsAndTheQuadFan)
{
  struct TCase {
    TVertexOrder Order;
    uint32_t FirstPosition;  // the position of the vertex added first
    std::array<uint32_t, 3> Positions;  // positions of the appended triangle's corners
  };
  for (const TCase& c : {TCase{TVertexOrder::CW, 1, {1, 2, 0}}, TCase{TVertexOrder::CCW, 0, {0, 2, 1}}}) {
    TVertexCache cache;
    for (int i = 0; i < 3; ++i)
      cache.AddPositionSource(TPoint3D(float(i), 0, 0));
    auto& v = cache.Vertices();
    auto& t = cache.Indices();
    EXPECT_EQ(cache.AddTriangle(10, {Tuple(0), Tuple(1), Tuple(2)}, v, t, c.Order), 13);
    // X of a position equals its index, so a vertex's X tells which position it came from.
    EXPECT_EQ(v[0].Position.X, float(c.FirstPosition));
    for (int j = 0; j < 3; ++j)
      EXPECT_EQ(v[t[0][size_t(j)]].Position.X, float(c.Positions[size_t(j)]));
  }

  auto& v = Cache.Vertices();
  auto& t = Cache.Indices();
  const TPolygonID quad = {Tuple(0), Tuple(1), Tuple(2), Tuple(3)};
  // A quad gives two triangles, hence 4 + 2 * 3 = 10.
  EXPECT_EQ(Cache.AddPolygon(4, quad, v, t, TVertexOrder::CW), 10);
  ASSERT_EQ(t.size(), 2u);
  // (b, c, a) then (c, d, a): vertices are numbered in lookup order b, c, a, d.
  ExpectTriangle(t[0], 0, 1, 2);
  ExpectTriangle(t[1], 1, 3, 2);
  // Two corners make no triangle, so the count comes back unchanged and nothing is appended.
  EXPECT_EQ(Cache.AddPolygon(4, TPolygonID{Tuple(0), Tuple(1)}, v, t, TVertexOrder::CW), 4);
  // An order outside the enumeration also adds nothing and returns the count it was given.
  EXPECT_EQ(Cache.AddTriangle(4, {Tuple(0), Tuple(1), Tuple(2)}, v, t, TVertexOrder(7)), 4);
  EXPECT_EQ(t.size(), 2u);
}

// A fan around one corner of a concave outline would leave the shape, so the triangles are
// compared with the outline instead of with fixed indices.
TEST(VertexCache, AConcavePolygonIsSplitAlongItsOutline)
{
  // The L, the fan around its first corner a pentagon, in either order: CCW turns each triangle
  // round as AddTriangle does, CW keeps the polygon's turn. A position outside the source is
  // refused as in any polygon.
  for (const TVertexOrder order : {TVertexOrder::CCW, TVertexOrder::CW}) {
    TVertexCache cache;
    TPolygonID polygon;
    for (const TPoint3D& p : concavetest::L)
      polygon.push_back(Tuple(cache.AddPositionSource(p)));
    auto& v = cache.Vertices();
    auto& t = cache.Indices();
    // Six corners split into four triangles, so the count goes from 3 to 3 + 12 = 15.
    EXPECT_EQ(cache.AddPolygon(3, polygon, v, t, order), 15);
    std::vector<TPoint3D> triangles;
    for (const TTriangleIndex& triangle : t)
      for (const uint32_t corner : triangle)
        triangles.push_back(v[corner].Position);
    concavetest::ExpectSplitAlongOutline(triangles, concavetest::L, order == TVertexOrder::CCW);
    // Only six positions exist, so index 9 must be reported with both numbers in the message.
    polygon[4].Position = 9;
    try {
      cache.AddPolygon(0, polygon, v, t, order);
      ADD_FAILURE() << "a position outside the source is refused";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), "invalid index for vertex position coordinate: 9 < 6");
    }
  }
}

// A missing attribute gives a default value plus a flag asking for it to be calculated later. A
// missing binormal has no flag of its own, and a normal index past the end counts as missing.
TEST_F(VertexCacheFixture, FlagsAndDefaultsForMissingAttributes)
{
  Cache.AddTextureSource(0, TPointF(0.5f, 0.5f), false);
  Cache.AddColorSource(0, TAlphaColorF(1, 0, 0, 1));
  struct TCase {
    const char* Name;
    TVertexID Id;
    TVertexDataFlags Flags;
  };
  const TCase cases[] = {
      {"no texture set", Tuple(0, 0, {}, {}, -1), {TVertexDataFlag::CalcTexCoords, TVertexDataFlag::CalcTangents}},
      {"normal -1", Tuple(0, -1, {0}), {TVertexDataFlag::CalcNormals, TVertexDataFlag::CalcTangents}},
      {"normal past the end", Tuple(0, 5, {0}), {TVertexDataFlag::CalcNormals, TVertexDataFlag::CalcTangents}},
      {"binormal -1 sets no flag", Tuple(0, 0, {0}, {}, -1, -1), {TVertexDataFlag::CalcTangents}},
  };
  for (const TCase& c : cases) {
    const TVertexData d = Cache.GetVertex(c.Id);
    EXPECT_EQ(d.Flags, c.Flags) << c.Name;
    EXPECT_EQ(d.Binormal, TPoint3D()) << c.Name;
  }
  EXPECT_TRUE(Cache.GetVertex(Tuple(0, 0, {})).TexCoords.empty());
  EXPECT_EQ(Cache.GetVertex(Tuple(0, -1)).Normal, TPoint3D());

  // Bad indices keep their slot, so that later sets do not move down: set 0 resolves, while -1 and
  // 9 become zero coordinates and the list still has three entries.
  const TVertexData d = Cache.GetVertex(Tuple(0, 0, {0, -1, 9}, {0, 4}));
  ASSERT_EQ(d.TexCoords.size(), 3u);
  EXPECT_EQ(d.TexCoords[0], TPointF(0.5f, 0.5f));
  EXPECT_EQ(d.TexCoords[1], TPointF());
  EXPECT_EQ(d.TexCoords[2], TPointF());
  ASSERT_EQ(d.Colors.size(), 2u);
  EXPECT_EQ(d.Colors[0], TAlphaColorF(1, 0, 0, 1));
  EXPECT_EQ(d.Colors[1], TAlphaColorF(0, 0, 0, 1)) << "a colour past its set is opaque black";
}

// Positions have no default: a bad index throws. A triangle and its map entries are written only
// once all three corners are resolved, but vertices already added by earlier corners stay in the
// list.
TEST_F(VertexCacheFixture, PositionIndexErrorKeepsEarlierCorners)
{
  // Replaces the four positions of the fixture with three, so the error must report 3 as the
  // limit.
  Cache.SetPositionSource(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0});
  auto& v = Cache.Vertices();
  auto& t = Cache.Indices();
  try {
    // CW resolves T1, T2, T0: T1 and T2 are fine, T0 points past the three positions.
    Cache.AddTriangle(0, {Tuple(5), Tuple(1), Tuple(2)}, v, t, TVertexOrder::CW);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "invalid index for vertex position coordinate: 5 < 3");
  }
  // T1 and T2 were added before T0 failed, hence two vertices but no triangle and no map entry.
  EXPECT_EQ(v.size(), 2u);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(Cache.IndexMap().Count(), 0u);
  EXPECT_THROW(Cache.GetVertex(Tuple(-1)), Exception);

  Cache.AddBinormalSource(TPoint3D(0, 1, 0));
  // With one binormal in the source, index 1 is past the end and throws, as tangent index 3 does
  // below; a normal past the end only sets a flag.
  EXPECT_THROW(Cache.GetVertex(Tuple(0, -1, {}, {}, -1, 1)), EArgumentOutOfRangeException);
  Cache.AddTangentSource(TPoint3D(1, 0, 0));
  EXPECT_THROW(Cache.GetVertex(Tuple(0, -1, {}, {}, 3)), EArgumentOutOfRangeException);
}

// Adding returns the index of the last entry appended, which a reader can put into its tuples.
TEST_F(VertexCacheFixture, SourceOperations)
{
  // The flag turns the vertical coordinate round: 1 - 0.2 = 0.8. Without it, 0.2 is stored as
  // given.
  EXPECT_EQ(Cache.AddTextureSource(2, std::vector<float>{0.25f, 0.2f}, true), 0);
  EXPECT_EQ((*Cache.GetTextureSourceArray(2))[0], TPointF(0.25f, 0.8f));
  EXPECT_EQ(Cache.AddTextureSource(2, TPointF(0.25f, 0.2f), false), 1);
  EXPECT_EQ((*Cache.GetTextureSourceArray(2))[1], TPointF(0.25f, 0.2f));

  // The last argument is the number of floats per entry. With 3, the third value of each group,
  // here 9, is skipped.
  Cache.SetTextureSource(1, std::vector<float>{0, 1, 9, 2, 3, 9, 4, 5, 9}, false, 3);
  EXPECT_EQ(*Cache.GetTextureSourceArray(1), (std::vector<TPointF>{{0, 1}, {2, 3}, {4, 5}}));
  // A colour takes four floats; the 5 and 6 left over do not make another one and are dropped.
  Cache.SetColorSource(3, std::vector<float>{1, 2, 3, 4, 5, 6});
  EXPECT_EQ(*Cache.GetColorSourceArray(3), std::vector<TAlphaColorF>{TAlphaColorF(1, 2, 3, 4)});

  // With nothing to add there is no last index, so the result is -1.
  EXPECT_EQ(Cache.AddTangentSource(std::span<const TVector3D>()), -1);
  const TVector3D vectors[] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  // Two vectors were added, so the last index is 1. The fourth component is dropped, not divided
  // by.
  EXPECT_EQ(Cache.AddTangentSource(vectors), 1);
  EXPECT_EQ(Cache.TangentSource()[1], TPoint3D(5, 6, 7));

  // Seven floats give two normals and the single 7 is dropped. The first becomes (0, 0, 3) by the
  // translation and then has its length set to 1.
  Cache.SetNormalSource(std::vector<float>{0, 0, 2, 1, 2, 3, 7}, TMatrix3D::CreateTranslation({0, 0, 1}));
  ASSERT_EQ(Cache.NormalSource().size(), 2u);
  EXPECT_EQ(Cache.NormalSource()[0], TPoint3D(0, 0, 1)) << "translated, then normalised";

  // Asking for a set out of range gives null, whereas adding to one throws. A set in range that
  // was not filled still gives a list.
  EXPECT_EQ(Cache.GetTextureSourceArray(32), nullptr);
  EXPECT_EQ(Cache.GetTextureSourceArray(-1), nullptr);
  EXPECT_EQ(Cache.GetColorSourceArray(4), nullptr);
  EXPECT_NE(Cache.GetColorSourceArray(0), nullptr);
}

// Set numbers, strides, array lengths and tuple counts are checked before use, because the sets
// and the tuple's index lists have fixed sizes.
TEST_F(VertexCacheFixture, RejectsSetsCountsAndShortArraysOutsideItsArrays)
{
  const std::vector<float> two = {1, 2};
  EXPECT_THROW(Cache.AddTextureSource(32, TPointF(), false), EArgumentOutOfRangeException);
  EXPECT_THROW(Cache.AddTextureSource(-1, TPointF(), false), EArgumentOutOfRangeException);
  EXPECT_THROW(Cache.SetTextureSource(40, two, false, 2), EArgumentOutOfRangeException);
  // One float per entry cannot hold a coordinate pair.
  EXPECT_THROW(Cache.SetTextureSource(0, two, false, 1), EArgumentOutOfRangeException);
  EXPECT_THROW(Cache.AddColorSource(4, TAlphaColorF()), EArgumentOutOfRangeException);
  EXPECT_THROW(Cache.SetColorSource(-2, two), EArgumentOutOfRangeException);
  EXPECT_THROW(Cache.AddPositionSource(std::span<const float>(two)), EArgumentException);
  EXPECT_THROW(Cache.AddTextureSource(0, std::span<const float>(two.data(), 1), false), EArgumentException);
  EXPECT_THROW(Cache.AddColorSource(0, std::span<const float>(two)), EArgumentException);

  TVertexID tooManyTextures = Tuple(0);
  // Only the count is changed, to one more than the 32 sets; the index array itself keeps its
  // size.
  tooManyTextures.Textures.Count = 33;
  TVertexID negativeColors = Tuple(0);
  negativeColors.Colors.Count = -1;
  TVertexID tooManyColors = Tuple(0);
  tooManyColors.Colors.Count = 5;
  auto& v = Cache.Vertices();
  auto& t = Cache.Indices();
  for (const TVertexID& bad : {tooManyTextures, negativeColors, tooManyColors}) {
    EXPECT_THROW(Cache.GetVertex(bad), EArgumentOutOfRangeException);
    // The bad tuple is the corner that CCW resolves first, so the vertex list must still be empty
    // afterwards.
    EXPECT_THROW(Cache.AddTriangle(0, {bad, Tuple(1), Tuple(2)}, v, t, TVertexOrder::CCW), EArgumentOutOfRangeException);
    // The hash of such a tuple reads only the arrays it has.
    EXPECT_NO_THROW(bad.GetHash());
  }
  EXPECT_TRUE(v.empty());
  EXPECT_TRUE(t.empty());
}

// The hash is compared before the tolerances, so tolerance merges nothing whose bytes differ.
// Positions 0.00005 apart are equal within 0.0001 and yet remain two vertices.
TEST_F(VertexCacheFixture, NearlyEqualPositionsStaySeparate)
{
  Cache.SetPositionSource(std::vector<float>{0, 0, 0, 0.00005f, 0, 0, 1, 0, 0, 0, 1, 0});
  const TVertexData a = Cache.GetVertex(Tuple(0, 0));
  const TVertexData b = Cache.GetVertex(Tuple(1, 0));
  EXPECT_TRUE(a.Equals(b));
  EXPECT_NE(a.GetHash(), b.GetHash());
  auto& v = Cache.Vertices();
  auto& t = Cache.Indices();
  Cache.AddTriangle(0, {Tuple(0, 0), Tuple(2, 0), Tuple(3, 0)}, v, t, TVertexOrder::CCW);
  Cache.AddTriangle(3, {Tuple(1, 0), Tuple(2, 0), Tuple(3, 0)}, v, t, TVertexOrder::CCW);
  // The first triangle makes three vertices; the second reuses two of them and adds one for
  // position 1.
  EXPECT_EQ(v.size(), 4u);

  // Equal values at two different position indices do merge: the records decide, not the tuples.
  Cache.AddPositionSource(TPoint3D(1, 0, 0));
  // Position 4 repeats the value of position 2, so its record has the same hash and compares
  // equal; no vertex is added.
  Cache.AddTriangle(6, {Tuple(4, 0), Tuple(2, 0), Tuple(3, 0)}, v, t, TVertexOrder::CCW);
  EXPECT_EQ(v.size(), 4u);
  // CCW stores the second corner last, so t[0][2] is the vertex of position 2, now shared by
  // position 4. Both map keys lead to it.
  EXPECT_EQ(t[2][0], t[0][2]);
  EXPECT_EQ(MapOf(4), std::vector<uint32_t>{t[0][2]});
}

// The map keeps keys in the order they first appear and, under a key, vertices in the order they
// were added. Code that walks it by position depends on that order, so it must not be sorted.
TEST(VertexIndexMap, AddIndexAssignAndOrder)
{
  TVertexIndexMap map;
  map.AddIndex(5, 7);
  // The same pair twice is stored once; a later repeat also leaves the order as it was, giving 7,
  // 3 below.
  map.AddIndex(5, 7);
  EXPECT_EQ(map.Values(5).ToVector(), std::vector<uint32_t>{7});
  map.AddIndex(2, 1);
  map.AddIndex(5, 3);
  map.AddIndex(5, 7);
  // The largest key is an ordinary one, so the table cannot use it to mark an empty slot.
  map.AddIndex(0xFFFFFFFF, 4);
  EXPECT_EQ(map.Values(5).ToVector(), (std::vector<uint32_t>{7, 3}));
  ASSERT_EQ(map.Count(), 3u);
  EXPECT_EQ(map.KeyAt(0), 5u);
  EXPECT_EQ(map.KeyAt(1), 2u);
  EXPECT_EQ(map.KeyAt(2), 0xFFFFFFFFu);
  EXPECT_TRUE(map.Values(9).empty());
  std::vector<uint32_t> values;
  EXPECT_FALSE(map.TryGetValue(9, values));
  EXPECT_TRUE(map.TryGetValue(2, values));
  EXPECT_EQ(values, std::vector<uint32_t>{1});

  TVertexIndexMap copy;
  copy.AddIndex(100, 100);
  // Assign replaces what was there, so key 100 is gone afterwards.
  copy.Assign(&map);
  EXPECT_FALSE(copy.ContainsKey(100));
  EXPECT_EQ(copy.ValuesAt(0).ToVector(), (std::vector<uint32_t>{7, 3}));
  map.AddIndex(5, 8);
  EXPECT_EQ(copy.Values(5).size(), 2u) << "Assign copies";
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Count(), 0u);

  // Many keys: the table grows and keeps every list.
  for (uint32_t k = 0; k < 5000; ++k)
    for (uint32_t j = 0; j < 3; ++j)
      copy.AddIndex(k * 7919u, k + j % 2);
  // For j = 0, 1, 2 the added values are k, k + 1 and k again, so each list ends up with two
  // entries.
  EXPECT_EQ(copy.Count(), 5000u);
  EXPECT_EQ(copy.Values(4321u * 7919u).ToVector(), (std::vector<uint32_t>{4321, 4322}));
}

// Fixes the hash to a CRC-32 over 104 bytes, because vertices merge only when their hashes agree:
// another layout would change which vertices merge.
TEST(VertexData, HashIsTheCrcOfTheFixedLayout)
{
  // The layout written byte by byte, independently of how the record stores its numbers.
  std::vector<uint8_t> bytes(104, 0);
  // Writes the lowest byte first, whatever the byte order of the machine running the test.
  const auto put = [&](size_t AAt, uint32_t AValue) {
    for (int i = 0; i < 4; ++i)
      bytes[AAt + size_t(i)] = uint8_t(AValue >> (8 * i));
  };
  // Writes the bit patterns of the floats one after another from AAt on, four bytes apart.
  const auto putFloats = [&](size_t AAt, std::initializer_list<float> AValues) {
    for (float f : AValues) {
      put(AAt, std::bit_cast<uint32_t>(f));
      AAt += 4;
    }
  };
  // Reads the buffer as it is at the moment of the call, so all fields must be written before it.
  const auto crc = [&] {
    uLong c = crc32(0L, Z_NULL, 0);
    return uint64_t(crc32(c, bytes.data(), uInt(bytes.size())));
  };

  TVertexData d;
  d.Position = {1, 2, 3};
  d.Normal = {0, 0, 1};
  d.Binormal = {0, 1, 0};
  d.Tangent = {1, 0, 0.5f};
  d.TexCoords = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}};
  d.Colors = {{0.25f, 0.5f, 0.75f, 1}};
  d.SmoothGroup = -7;
  d.Flags = {TVertexDataFlag::CalcTangents, TVertexDataFlag::CalcTexCoords};
  // Position, normal, binormal and tangent take 12 bytes each, which puts the texture coordinates
  // at byte 48.
  putFloats(0, {1, 2, 3, 0, 0, 1, 0, 1, 0, 1, 0, 0.5f});
  putFloats(48, {0.1f, 0.2f, 0.3f, 0.4f});  // only the first two coordinates count
  putFloats(64, {0.25f, 0.5f, 0.75f, 1});
  put(80, uint32_t(-7));
  // The two flags are the bits 2 and 4, so the set is stored as 6; CalcNormals is bit 1, as the
  // second layout shows.
  put(84, 6);
  EXPECT_EQ(d.GetHash(), crc());

  TVertexData empty;
  empty.SmoothGroup = 3;
  empty.Flags = {TVertexDataFlag::CalcNormals};
  std::fill(bytes.begin(), bytes.end(), 0);
  // Lists that are empty leave no gap: without coordinates and colours the smoothing group moves
  // from byte 80 to 48 and the flags from 84 to 52. The rest stays zero and is still hashed.
  put(48, 3);
  put(52, 1);
  EXPECT_EQ(empty.GetHash(), crc());
  EXPECT_LT(empty.GetHash(), uint64_t(1) << 32);
}

// Positions use an absolute limit and texture coordinates one relative to their size. Each step
// starts again from a copy of a, so only one difference is tested at a time.
TEST(VertexData, EqualsTolerances)
{
  TVertexData a;
  a.TexCoords = {{1000, 0}};
  a.Colors = {{0.5f, 0.5f, 0.5f, 1}};
  TVertexData b = a;
  EXPECT_TRUE(a.Equals(b));
  // The limit itself still counts as equal, while 0.00011 just below does not.
  b.Position.Z = 0.0001f;
  EXPECT_TRUE(a.Equals(b));
  b.Position.Z = 0.00011f;
  EXPECT_FALSE(a.Equals(b));
  b = a;
  // At 1000 the limit is 1000 * 1.25e-6 = 0.00125, so a difference of 0.001 passes and the 0.01
  // below does not.
  b.TexCoords[0].X = 1000.001f;  // within 1.25e-6 of the magnitude
  EXPECT_TRUE(a.Equals(b));
  b.TexCoords[0].X = 1000.01f;
  EXPECT_FALSE(a.Equals(b));
  b = a;
  b.TexCoords[0].Y = 1e-30f;
  EXPECT_FALSE(a.Equals(b)) << "zero compares with an absolute 6.25e-37";
  b = a;
  // Colours are compared more strictly than positions: 0.00002 would pass there but not here.
  b.Colors[0].G += 0.00002f;
  EXPECT_FALSE(a.Equals(b));
  b = a;
  b.Colors.push_back({});
  EXPECT_FALSE(a.Equals(b));
  b = a;
  b.Flags.Include(TVertexDataFlag::CalcNormals);
  EXPECT_FALSE(a.Equals(b));
}

// Vectors are written with seven decimals and colours with four, so values needing more digits do
// not come back exactly. The flags are not part of the text.
TEST(VertexData, JSONRoundTripAndMessages)
{
  TJSONDocument doc;
  TVertexData d;
  d.Position = {1, -2, 0.5f};
  d.Normal = {0, 0, 1};
  d.TexCoords = {{0.25f, 0.75f}};
  d.Colors = {{1, 0.5f, 0, 1}};
  d.SmoothGroup = 4;
  d.Flags = {TVertexDataFlag::CalcNormals};
  TJSONValue json = d.ToJSON(doc.GetAllocator());
  EXPECT_EQ(JSONToText(json),
            "{\"Position\":\"1.0000000 -2.0000000 0.5000000\",\"Normal\":\"0.0000000 0.0000000 1.0000000\","
            "\"Binormal\":\"0.0000000 0.0000000 0.0000000\",\"Tangent\":\"0.0000000 0.0000000 0.0000000\","
            "\"TexCoords\":[\"0.2500000 0.7500000\"],\"Colors\":[\"1.0000 0.5000 0.0000 1.0000\"],\"SmoothGroup\":4}");
  TVertexData back;
  // Set to something other than the source's flags, so that a reader touching them would be
  // noticed.
  back.Flags = {TVertexDataFlag::CalcTexCoords};
  back.FromJSON(json);
  EXPECT_EQ(back.Position, d.Position);
  EXPECT_EQ(back.TexCoords, d.TexCoords);
  EXPECT_EQ(back.Colors, d.Colors);
  EXPECT_EQ(back.SmoothGroup, 4);
  EXPECT_EQ(back.Flags, TVertexDataFlags{TVertexDataFlag::CalcTexCoords}) << "flags are not read";

  struct TCase {
    const char* Json;
    const char* Message;
  };
  // Fields are checked in a fixed order, and each case supplies one more than the last to reach
  // the next message. Empty text is enough for a vector to count as present; a smoothing group
  // written as text is refused.
  const TCase cases[] = {
      {"{}", "failed to load vertexdata from json - position not found"},
      {"{\"Position\":\"1 2 3\"}", "failed to load vertexdata from json - normal not found"},
      {"{\"Position\":\"\",\"Normal\":\"\"}", "failed to load vertexdata from json - binormal not found"},
      {"{\"Position\":\"\",\"Normal\":\"\",\"Binormal\":\"\"}", "failed to load vertexdata from json - tangent not found"},
      {"{\"Position\":\"\",\"Normal\":\"\",\"Binormal\":\"\",\"Tangent\":\"\"}",
       "failed to load vertexdata from json - smoothgroup not found"},
      {"{\"Position\":\"\",\"Normal\":\"\",\"Binormal\":\"\",\"Tangent\":\"\",\"SmoothGroup\":\"1\"}",
       "failed to load vertexdata from json - smoothgroup contains invalid value"},
  };
  for (const TCase& c : cases) {
    TJSONDocument input;
    ASSERT_TRUE(ParseJSONText(c.Json, input)) << c.Json;
    try {
      TVertexData r;
      r.FromJSON(input);
      ADD_FAILURE() << "no error for " << c.Json;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  TJSONDocument wrongKind;
  ASSERT_TRUE(ParseJSONText(
      "{\"Position\":\"\",\"Normal\":\"\",\"Binormal\":\"\",\"Tangent\":\"\",\"TexCoords\":\"0 0\",\"SmoothGroup\":1}",
      wrongKind));
  TVertexData r;
  // "TexCoords" may be left out, but if present it must be an array; text gives a cast error
  // rather than one of the messages above.
  EXPECT_THROW(r.FromJSON(wrongKind), EInvalidCast);
  // BSON brings numbers back as doubles.
  TJSONDocument asDouble;
  ASSERT_TRUE(ParseJSONText("{\"Position\":\"\",\"Normal\":\"\",\"Binormal\":\"\",\"Tangent\":\"\",\"SmoothGroup\":3.0}",
                            asDouble));
  r.FromJSON(asDouble);
  EXPECT_EQ(r.SmoothGroup, 3);
  EXPECT_TRUE(r.TexCoords.empty());
}

// Letter case does not change the hash, and empty text gives 0.
TEST(VertexID, TextHash)
{
  EXPECT_EQ(VertexIDTextHash("abc"), 3212384u);
  EXPECT_EQ(VertexIDTextHash("ABC"), 3212384u);
  EXPECT_EQ(VertexIDTextHash(""), 0u);
  TVertexID id = Tuple(1, 2, {5, 6}, {}, 4, 3);
  // The order is position, normal, binormal, tangent, smoothing group, textures, colours. Binormal
  // 3 comes before tangent 4, although the helper takes them the other way round.
  EXPECT_EQ(id.HashText(), "1;2;3;4;0;5;6;");
  EXPECT_EQ(id.GetHash(), VertexIDTextHash("1;2;3;4;0;5;6;"));
  id.Colors.Count = 1;
  id.Colors.Indices[0] = -1;
  // An index of -1 is written out like any other, so a tuple with an absent colour differs from
  // one with no colour set.
  EXPECT_EQ(id.HashText(), "1;2;3;4;0;5;6;-1;");
}

// ---- the tuple table against the plain record-hash algorithm ------------------------------------

namespace {

// Every corner resolved, hashed and compared, as the records define it.
struct TReferenceCache {
  std::vector<TVertexData> Vertices;
  std::vector<TTriangleIndex> Indices;
  // Vertex indices by record hash. Different records may share a hash, so a bucket is searched
  // with Equals.
  std::unordered_map<uint64_t, std::vector<uint32_t>> Hashes;
  // A plain list of pairs instead of a hash map, because the order in which keys first appear is
  // compared too.
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> Map;

  // Returns the first vertex of the same hash that compares equal, or appends the record. Records
  // with different hashes are not compared, even if they are within tolerance.
  uint32_t Lookup(const TVertexData& R)
  {
    auto& bucket = Hashes[R.GetHash()];
    for (uint32_t q : bucket)
      if (R.Equals(Vertices[q]))
        return q;
    Vertices.push_back(R);
    bucket.push_back(uint32_t(Vertices.size() - 1));
    return bucket.back();
  }
  // Adds a vertex under its position index once, keeping the order of first use for both keys and
  // values.
  void Record(uint32_t AKey, uint32_t AValue)
  {
    for (auto& [key, values] : Map)
      if (key == AKey) {
        if (std::find(values.begin(), values.end(), AValue) == values.end())
          values.push_back(AValue);
        return;
      }
    Map.push_back({AKey, {AValue}});
  }
  // Expects the corners in lookup order, not in face order, so callers must rearrange them for the
  // winding. Three separate statements fix the order in which new vertices are numbered, and the
  // map is written only after all three.
  void Add(const TVertexCache& ACache, const TVertexID& A, const TVertexID& B, const TVertexID& C)
  {
    const uint32_t a = Lookup(ACache.GetVertex(A));
    const uint32_t b = Lookup(ACache.GetVertex(B));
    const uint32_t c = Lookup(ACache.GetVertex(C));
    Indices.push_back({a, b, c});
    Record(uint32_t(A.Position), a);
    Record(uint32_t(B.Position), b);
    Record(uint32_t(C.Position), c);
  }
};

// Compares lists, triangles and map including their order. Vertices are compared by hash, which
// stands for their exact bytes. The first mismatch ends the function, which keeps the later index
// accesses in range.
void ExpectSameState(const TVertexCache& ACache, const TReferenceCache& ARef, const std::vector<TVertexData>& AVertices,
                     const std::vector<TTriangleIndex>& AIndices)
{
  ASSERT_EQ(AVertices.size(), ARef.Vertices.size());
  for (size_t i = 0; i < AVertices.size(); ++i)
    ASSERT_EQ(AVertices[i].GetHash(), ARef.Vertices[i].GetHash()) << "vertex " << i;
  ASSERT_EQ(AIndices, ARef.Indices);
  ASSERT_EQ(ACache.IndexMap().Count(), ARef.Map.size());
  for (size_t i = 0; i < ARef.Map.size(); ++i) {
    ASSERT_EQ(ACache.IndexMap().KeyAt(i), ARef.Map[i].first);
    ASSERT_EQ(ACache.IndexMap().ValuesAt(i).ToVector(), ARef.Map[i].second);
  }
}

} // namespace

TEST(VertexCacheTupleTable, AgreesWithTheRecordHashAlgorithm)
{
  // A fixed seed repeats the same faces on every run with the same library, so a failure can be
  // reproduced.
  std::mt19937 rng(12345);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  TVertexCache cache;
  // Few distinct values, so that many position indices hold equal points.
  for (int i = 0; i < 60; ++i)
    cache.AddPositionSource(TPoint3D(float(pick(0, 3)), float(pick(0, 3)), 0));
  // This is position index 60, the highest one the tuples pick. Whatever the record comparison
  // makes of a value that is not a number, the cache must make of it too.
  cache.AddPositionSource(TPoint3D(std::numeric_limits<float>::quiet_NaN(), 0, 0));
  for (int i = 0; i < 4; ++i)
    cache.AddNormalSource(TPoint3D(0, 0, float(pick(-1, 1))));
  for (int i = 0; i < 10; ++i)
    cache.AddTextureSource(0, TPointF(float(pick(0, 2)) / 2, 0), false);
  cache.AddColorSource(1, TAlphaColorF(1, 1, 1, 1));

  std::vector<TVertexData> vertices;
  std::vector<TTriangleIndex> indices;
  TReferenceCache ref;
  // Index ranges go past the ends of the sources on purpose: normals up to 6 with four present,
  // and textures up to 12 with ten present. Such tuples resolve to defaults until the sources have
  // grown.
  const auto randomTuple = [&] {
    TVertexID id = Tuple(pick(0, 60), pick(-1, 6), {}, {}, pick(-1, 0));
    id.Textures.Count = int8_t(pick(0, 2));
    for (int i = 0; i < id.Textures.Count; ++i)
      id.Textures.Indices[i] = pick(-1, 12);
    id.Colors.Count = int8_t(pick(0, 2));
    for (int i = 0; i < id.Colors.Count; ++i)
      id.Colors.Indices[i] = pick(-1, 2);
    id.SmoothGroup = pick(0, 1);
    return id;
  };
  // Corners come from a pool, so that most of them repeat a tuple seen before.
  std::vector<TVertexID> pool;
  for (int i = 0; i < 300; ++i)
    pool.push_back(randomTuple());
  const auto pooled = [&] { return pool[size_t(pick(0, 299))]; };
  for (int step = 0; step < 4000; ++step) {
    const TVertexID a = pooled(), b = pooled(), c = pooled();
    if (pick(0, 1) == 0) {
      cache.AddTriangle(0, {a, b, c}, vertices, indices, TVertexOrder::CCW);
      // CCW looks up first, third, second. The reference resolves through the same cache and must
      // do so before the sources grow below, or the two would see different records.
      ref.Add(cache, a, c, b);
    } else {
      const TVertexID polygon[] = {a, b, c};
      cache.AddPolygon(0, polygon, vertices, indices, TVertexOrder::CW);
      // The polygon path with three corners and CW looks up second, third, first.
      ref.Add(cache, b, c, a);
    }
    // Sources grow while faces are added (tuples pointing past an end change meaning), and the
    // index map is emptied behind the cache's back once.
    if (step % 250 == 0)
      cache.AddNormalSource(TPoint3D(0, float(pick(-1, 1)), 0));
    // Growth changes old tuples: normal index 4 is missing at step 0 and real from step 1 on, and
    // 5 follows after step 250. A vertex remembered for such a tuple must not be used any more.
    if (step % 333 == 0)
      cache.AddTextureSource(0, TPointF(0.5f, 0.5f), false);
    if (step % 700 == 0)
      cache.AddTangentSource(TPoint3D(1, 0, 0));
    if (step == 2101) {
      // Only the map is emptied; the vertices and their lookup go on. Corners found again must
      // therefore be entered into the map anew, as the reference does.
      cache.IndexMap().Clear();
      ref.Map.clear();
    }
    if (step % 500 == 0)
      ExpectSameState(cache, ref, vertices, indices);
  }
  ExpectSameState(cache, ref, vertices, indices);

  // A second vertex list: the cache starts over for it after ClearMaps, as it must.
  std::vector<TVertexData> otherVertices;
  std::vector<TTriangleIndex> otherIndices;
  // Remembered vertex numbers refer to the first list and would be wrong for the new one, so this
  // must come before the first face. The sources stay.
  cache.ClearMaps();
  TReferenceCache other;
  for (int step = 0; step < 300; ++step) {
    // Drawn directly instead of from the pool, so most tuples are new to the cache.
    const TVertexID a = randomTuple(), b = randomTuple(), c = randomTuple();
    cache.AddTriangle(0, {a, b, c}, otherVertices, otherIndices, TVertexOrder::CW);
    other.Add(cache, b, c, a);
  }
  ExpectSameState(cache, other, otherVertices, otherIndices);
}

TEST(VertexCacheTupleTable, LongTuplesAreComparedWhole)
{
  // Large indices make tuples longer than a table slot holds; two that differ only in their last
  // texture index must stay two vertices, and each must find its own vertex again.
  TVertexCache cache;
  cache.SetPositionSource(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0});
  cache.SetTextureSource(0, std::vector<float>{0, 0, 1, 1}, false, 2);
  // The huge normal, tangent and binormal indices only make the tuple long. Those sources are
  // empty here, and the indices then give defaults instead of the error that a filled tangent or
  // binormal source raises.
  const auto longTuple = [](int32_t APosition, int32_t ATexture) {
    TVertexID id = Tuple(APosition, 1000000000, {ATexture}, {}, 1000000000, 1000000000);
    id.SmoothGroup = 2000000000;
    return id;
  };
  auto& v = cache.Vertices();
  auto& t = cache.Indices();
  // The first round creates the vertices and the second must find them again: 2 * 3 = 6 vertices
  // but 4 triangles, the last two repeating the first two.
  for (int round = 0; round < 2; ++round) {
    cache.AddTriangle(0, {longTuple(0, 0), longTuple(1, 0), longTuple(2, 0)}, v, t, TVertexOrder::CCW);
    cache.AddTriangle(0, {longTuple(0, 1), longTuple(1, 1), longTuple(2, 1)}, v, t, TVertexOrder::CCW);
  }
  ASSERT_EQ(v.size(), 6u);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[2], t[0]);
  EXPECT_EQ(t[3], t[1]);
  EXPECT_NE(t[0], t[1]);
  // Position 0 has one vertex per texture index: 0 from the first triangle and 3 from the second.
  EXPECT_EQ(cache.IndexMap().Values(0).ToVector(), (std::vector<uint32_t>{0, 3}));
  EXPECT_EQ(v[3].TexCoords[0], TPointF(1, 1));
  EXPECT_EQ(v[0].SmoothGroup, 2000000000);
}

TEST(VertexCacheTupleTable, ClearVirtualDataStartsTheNextMeshOverTheSameSources)
{
  TVertexCache cache;
  cache.SetPositionSource(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0});
  for (int mesh = 0; mesh < 2; ++mesh) {
    cache.AddTriangle(0, {Tuple(0), Tuple(1), Tuple(2)}, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
    // Repeating a face adds no vertex, but the triangle itself is kept a second time: only
    // vertices are merged.
    cache.AddTriangle(3, {Tuple(0), Tuple(1), Tuple(2)}, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
    EXPECT_EQ(cache.Vertices().size(), 3u);
    EXPECT_EQ(cache.Indices().size(), 2u);
    EXPECT_EQ(cache.IndexMap().Count(), 3u);
    // Empties the results and the lookup together and keeps the sources, so the second pass must
    // give the same counts as the first.
    cache.ClearVirtualData();
    EXPECT_TRUE(cache.Vertices().empty());
    EXPECT_EQ(cache.IndexMap().Count(), 0u);
    EXPECT_EQ(cache.PositionSource().size(), 3u);
  }
  cache.ClearAll();
  EXPECT_TRUE(cache.PositionSource().empty());
}

// The base class creates no materials: it gives back the reference the mesh already has, or null
// if the mesh, its reference or the material is missing. Callers must therefore be ready for null.
TEST(VertexCacheHooks, BaseBehaviour)
{
  TVertexCache cache;
  TMeshDef mesh;
  TMaterialDef material;
  EXPECT_EQ(cache.DoOnCreateDefaultMaterial(&mesh), nullptr);
  EXPECT_EQ(cache.DoOnCreateMaterialRef(&mesh, &material), nullptr) << "the mesh has no reference yet";
  mesh.SetMaterialReference(&material);
  EXPECT_EQ(cache.DoOnCreateMaterialRef(&mesh, &material), mesh.Material());
  EXPECT_EQ(cache.DoOnCreateMaterialRef(&mesh, nullptr), nullptr);
  EXPECT_EQ(cache.DoOnCreateMaterialRef(nullptr, &material), nullptr);
  EXPECT_FALSE(cache.UseBuffersAsArray());
  EXPECT_FALSE(cache.Destroyed());
}
