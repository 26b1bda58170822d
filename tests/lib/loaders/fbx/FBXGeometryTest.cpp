// The FBX geometry's corners joined into vertices: for geometries of every layer mapping and
// reference, with repeated, signed-zero, NaN and missing values, indices that lead nowhere and
// polygons of one to six corners, the mesh holds exactly what the vertex cache makes of the same
// polygons (the vertices in the same order, bit for bit, the same triangles, the same index map).
// A concave polygon is split along its outline.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ConcaveFaces.h"
#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/fbx/FBXTestSupport.h"
#include "platform/Log.h"
#include "platform/Streams.h"

namespace {

using namespace fbxtest;

constexpr const char* Mappings[] = {"ByPolygon", "ByPolygonVertex", "ByVertex", "AllSame"};

// One layer as written: its values (AStride numbers each), mapping, reference and index array.
struct TLayerData {
  bool Present = false;
  std::string Mapping = "ByPolygonVertex";
  bool Indexed = false;
  std::vector<double> Values;
  std::vector<int32_t> Index;
};

struct TGeometryData {
  std::vector<double> Positions;
  std::vector<int32_t> Corners;
  TLayerData Normals, Binormals, Tangents, UVs, Colors;
};

// A geometry drawn from AGenerator: values from small pools, so that many repeat.
TGeometryData RandomGeometry(std::mt19937& AGenerator)
{
  const auto pick = [&](int AFrom, int ATo) { return std::uniform_int_distribution<int>(AFrom, ATo)(AGenerator); };
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  const bool withNaN = pick(0, 4) == 0;
  const auto number = [&] {
    static constexpr double Pool[] = {0.0, -0.0, 1.0, -1.0, 0.5, 0.25, 1e-30, 3.0};
    if (withNaN && pick(0, 40) == 0)
      return NaN;
    return Pool[pick(0, 7)];
  };
  TGeometryData data;
  const int points = pick(3, 40);
  for (int i = 0; i < 3 * points; ++i)
    data.Positions.push_back(number());
  int polygons = 0;
  const int polygonCount = pick(1, 30);
  for (int p = 0; p < polygonCount; ++p, ++polygons) {
    const int size = pick(1, 6);
    for (int c = 0; c < size; ++c) {
      const int32_t point = pick(0, points - 1);
      data.Corners.push_back(c + 1 == size ? ~point : point);
    }
  }
  // Sometimes the last polygon forgets its end.
  if (pick(0, 3) == 0 && data.Corners.back() < 0)
    data.Corners.back() = ~data.Corners.back();
  const size_t corners = data.Corners.size();
  const auto layer = [&](TLayerData& ALayer, int AStride) {
    ALayer.Present = pick(0, 3) != 0;
    ALayer.Mapping = Mappings[pick(0, 3)];
    ALayer.Indexed = pick(0, 1) == 1;
    const size_t elements =
        ALayer.Mapping == "ByPolygon" ? size_t(polygons) : ALayer.Mapping == "ByVertex" ? size_t(points) : ALayer.Mapping == "AllSame" ? 1 : corners;
    // Fewer or more values than the mapping asks for, now and then.
    const size_t values = size_t(std::max<int>(0, int(ALayer.Indexed ? pick(1, 12) : elements) + pick(-2, 2)));
    for (size_t i = 0; i < values * size_t(AStride); ++i)
      ALayer.Values.push_back(number());
    if (ALayer.Indexed) {
      const int indices = std::max(0, int(elements) + pick(-1, 1));
      for (int i = 0; i < indices; ++i)
        ALayer.Index.push_back(pick(-2, int(values) + 1));
    }
  };
  layer(data.Normals, 3);
  data.Normals.Present = true;
  layer(data.Binormals, 3);
  layer(data.Tangents, 3);
  layer(data.UVs, 2);
  layer(data.Colors, 4);
  return data;
}

TNode LayerNode(const char* AElement, const char* AValues, const char* AIndex, const TLayerData& ALayer, bool ACompress)
{
  TNode node(AElement, {I(0)});
  node.Add("MappingInformationType", {S(ALayer.Mapping)});
  node.Add("ReferenceInformationType", {S(ALayer.Indexed ? "IndexToDirect" : "Direct")});
  node.Add(AValues, {Doubles(ALayer.Values, ACompress)});
  if (ALayer.Indexed)
    node.Add(AIndex, {Ints(ALayer.Index, ACompress)});
  return node;
}

TBytes File(const TGeometryData& AData, bool ACompress)
{
  TNode objects("Objects");
  TNode& geometry = objects.Add(Object("Geometry", 10, "Shape", "Geometry", "Mesh"));
  geometry.Add("Vertices", {Doubles(AData.Positions, ACompress)});
  geometry.Add("PolygonVertexIndex", {Ints(AData.Corners, ACompress)});
  geometry.Add(LayerNode("LayerElementNormal", "Normals", "NormalsIndex", AData.Normals, ACompress));
  if (AData.Binormals.Present)
    geometry.Add(LayerNode("LayerElementBinormal", "Binormals", "BinormalsIndex", AData.Binormals, ACompress));
  if (AData.Tangents.Present)
    geometry.Add(LayerNode("LayerElementTangent", "Tangents", "TangentsIndex", AData.Tangents, ACompress));
  if (AData.UVs.Present)
    geometry.Add(LayerNode("LayerElementUV", "UV", "UVIndex", AData.UVs, ACompress));
  if (AData.Colors.Present)
    geometry.Add(LayerNode("LayerElementColor", "Colors", "ColorIndex", AData.Colors, ACompress));
  objects.Add(Object("Model", 11, "Shape", "Model", "Mesh"));
  TNode connections("Connections");
  connections.Add(Connection("OO", 11, 0));
  connections.Add(Connection("OO", 10, 11));
  return TWriter().Write({objects, connections});
}

std::vector<float> Floats(const std::vector<double>& AValues)
{
  std::vector<float> result;
  for (const double value : AValues)
    result.push_back(static_cast<float>(value));
  return result;
}

// The source element of a corner, as the vertex cache is handed it: -1 where the file's indices
// lead outside the layer.
int32_t Element(const TLayerData& ALayer, size_t AStride, size_t ACorner, size_t APolygon, int32_t APosition)
{
  if (!ALayer.Present)
    return -1;
  size_t element = ACorner;
  if (ALayer.Mapping == "ByPolygon")
    element = APolygon;
  else if (ALayer.Mapping == "ByVertex")
    element = size_t(APosition);
  else if (ALayer.Mapping == "AllSame")
    element = 0;
  const size_t elements = ALayer.Values.size() / AStride;
  if (ALayer.Indexed) {
    if (element >= ALayer.Index.size())
      return -1;
    const int32_t direct = ALayer.Index[element];
    return direct >= 0 && size_t(direct) < elements ? direct : -1;
  }
  return element < elements ? int32_t(element) : -1;
}

// What the vertex cache makes of the geometry: each polygon added as its corners' tuples,
// counter-clockwise; the records moved into a mesh by the loader's pattern.
std::unique_ptr<TMeshDef> Reference(const TGeometryData& AData)
{
  TVertexCache cache;
  cache.SetPositionSource(Floats(AData.Positions));
  cache.SetNormalSource(Floats(AData.Normals.Values));
  cache.SetBiNormalSource(AData.Binormals.Present ? Floats(AData.Binormals.Values) : std::vector<float>());
  cache.SetTangentSource(AData.Tangents.Present ? Floats(AData.Tangents.Values) : std::vector<float>());
  cache.SetTextureSource(0, AData.UVs.Present ? Floats(AData.UVs.Values) : std::vector<float>(), false, 2);
  cache.SetColorSource(0, AData.Colors.Present ? Floats(AData.Colors.Values) : std::vector<float>());
  std::vector<TVertexID> polygon;
  size_t number = 0;
  for (size_t start = 0; start < AData.Corners.size(); ++number) {
    size_t end = start;
    while (end + 1 < AData.Corners.size() && AData.Corners[end] >= 0)
      ++end;
    polygon.clear();
    for (size_t corner = start; corner <= end; ++corner) {
      const int32_t position = AData.Corners[corner] < 0 ? ~AData.Corners[corner] : AData.Corners[corner];
      TVertexID& id = polygon.emplace_back();
      id.Position = position;
      id.Normal = Element(AData.Normals, 3, corner, number, position);
      id.Binormal = Element(AData.Binormals, 3, corner, number, position);
      id.Tangent = Element(AData.Tangents, 3, corner, number, position);
      if (AData.UVs.Present) {
        id.Textures.Count = 1;
        id.Textures.Indices[0] = Element(AData.UVs, 2, corner, number, position);
      }
      if (AData.Colors.Present) {
        id.Colors.Count = 1;
        id.Colors.Indices[0] = Element(AData.Colors, 4, corner, number, position);
      }
    }
    cache.AddPolygon(0, polygon, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
    start = end + 1;
  }
  auto mesh = std::make_unique<TMeshDef>(nullptr);
  TQuelmarLoader::LoadDefFromData(mesh.get(), &cache);
  mesh->AddVertexIndexMap(&cache.IndexMap());
  return mesh;
}

std::string IndexMapText(const TVertexIndexMap* AMap)
{
  std::string text;
  if (AMap != nullptr)
    for (size_t i = 0; i < AMap->Count(); ++i) {
      text += std::to_string(AMap->KeyAt(i)) + ":";
      for (const uint32_t value : AMap->ValuesAt(i))
        text += " " + std::to_string(value);
      text += "; ";
    }
  return text;
}

void ExpectSameMesh(const TMeshDef& AActual, const TMeshDef& AExpected)
{
  ASSERT_EQ(AActual.VertexSource() != nullptr, AExpected.VertexSource() != nullptr);
  if (AExpected.VertexSource() != nullptr) {
    const TVertexBuffer& actual = *AActual.VertexSource();
    const TVertexBuffer& expected = *AExpected.VertexSource();
    EXPECT_TRUE(actual.Format() == expected.Format());
    ASSERT_EQ(actual.Length(), expected.Length());
    ASSERT_EQ(actual.Size(), expected.Size());
    EXPECT_EQ(std::memcmp(actual.Buffer(), expected.Buffer(), size_t(actual.Size())), 0) << "vertex bytes differ";
  }
  ASSERT_EQ(AActual.IndexSource() != nullptr, AExpected.IndexSource() != nullptr);
  if (AExpected.IndexSource() != nullptr) {
    ASSERT_EQ(AActual.IndexSource()->Length(), AExpected.IndexSource()->Length());
    for (int32_t i = 0; i < AExpected.IndexSource()->Length(); ++i)
      ASSERT_EQ(AActual.IndexSource()->GetIndex(i), AExpected.IndexSource()->GetIndex(i)) << "index " << i;
  }
  EXPECT_EQ(IndexMapText(AActual.VertexIndexMap()), IndexMapText(AExpected.VertexIndexMap()));
}

} // namespace

TEST(FBXGeometry, CornersJoinIntoTheVerticesTheVertexCacheMakes)
{
  TLogCapture log;
  std::mt19937 generator(1234);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const TGeometryData data = RandomGeometry(generator);
    const TBytes file = File(data, round % 2 == 1);
    TFBXModel model;
    TBytesStream stream(file);
    model.LoadFromStream(stream, std::make_unique<TFBXCache>());
    const TMeshDef* mesh = model.FindNestedMeshById("Shape");
    ASSERT_NE(mesh, nullptr);
    ExpectSameMesh(*mesh, *Reference(data));
    if (HasFailure())
      break;
  }
}

TEST(FBXGeometry, AConcavePolygonIsSplitAlongItsOutline)
{
  // The L, the fan around its first corner a pentagon: the same triangles as the vertex cache's.
  TGeometryData data;
  for (const TPoint3D& p : concavetest::L)
    data.Positions.insert(data.Positions.end(), {p.X, p.Y, p.Z});
  data.Corners = {0, 1, 2, 3, 4, ~5};
  data.Normals.Present = true;
  for (int k = 0; k < 6; ++k)
    data.Normals.Values.insert(data.Normals.Values.end(), {0, 0, 1});
  const TBytes file = File(data, false);
  TFBXModel model;
  TBytesStream stream(file);
  model.LoadFromStream(stream, std::make_unique<TFBXCache>());
  const TMeshDef* mesh = model.FindNestedMeshById("Shape");
  ASSERT_NE(mesh, nullptr);
  std::vector<TPoint3D> triangles;
  for (int32_t i = 0; i < mesh->IndexSource()->Length(); ++i)
    triangles.push_back(mesh->VertexSource()->GetVertex(int32_t(mesh->IndexSource()->GetIndex(i))));
  concavetest::ExpectSplitAlongOutline(triangles, concavetest::L, true);
  ExpectSameMesh(*mesh, *Reference(data));
}

namespace {

// A grid of AQuads x AQuads quads with a normal per corner and UVs by index, numbers drawn at
// random so that its compressed arrays stay large: a corner's normal is its control point's, except
// along a seam every seventh column, where the quads on its two sides differ.
TGeometryData Grid(int AQuads)
{
  std::mt19937 generator(99);
  std::uniform_real_distribution<double> number(-1, 1);
  TGeometryData data;
  const int side = AQuads + 1;
  std::vector<double> pointNormals;
  for (int i = 0; i < side * side; ++i)
    for (int k = 0; k < 3; ++k) {
      data.Positions.push_back(number(generator));
      pointNormals.push_back(number(generator));
    }
  data.Normals.Present = data.UVs.Present = true;
  data.UVs.Indexed = true;
  for (int i = 0; i < 2 * side * side; ++i)
    data.UVs.Values.push_back(number(generator));
  for (int y = 0; y < AQuads; ++y)
    for (int x = 0; x < AQuads; ++x) {
      const int a = y * side + x, b = a + 1, c = a + side, d = c + 1;
      const int quad[] = {a, b, d, c};
      for (int k = 0; k < 4; ++k) {
        data.Corners.push_back(k == 3 ? ~quad[k] : quad[k]);
        data.UVs.Index.push_back(quad[k]);
        for (int n = 0; n < 3; ++n)
          data.Normals.Values.push_back(pointNormals[size_t(3 * quad[k] + n)] + (x % 7 == 0 ? 0.5 : 0));
      }
    }
  return data;
}

// The message reading AFile raises, "" when none.
std::string ReadMessage(const TBytes& AFile)
{
  try {
    TFBXModel model;
    TBytesStream stream(AFile);
    model.LoadFromStream(stream, std::make_unique<TFBXCache>());
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// AFile with the compressed stream of AValues changed: its last byte (the checksum's) when
// AHeader is false, else its first (the wrapper's header).
TBytes Damaged(TBytes AFile, const std::vector<double>& AValues, bool AHeader)
{
  const TProp array = Doubles(AValues, true);
  const TBytes stream(array.Payload.begin() + 12, array.Payload.end());
  const auto at = std::search(AFile.begin(), AFile.end(), stream.begin(), stream.end());
  EXPECT_NE(at, AFile.end());
  if (at != AFile.end())
    *(AHeader ? at : at + std::ptrdiff_t(stream.size()) - 1) ^= 1;
  return AFile;
}

} // namespace

TEST(FBXGeometry, ALargeGeometryReadOnThreadsJoinsAndFailsAsASmallOne)
{
  TLogCapture log;
  // 65,536 quads: 66,049 control points, 262,144 corners, arrays of megabytes compressed, past
  // every size from which the reader works on threads.
  const TGeometryData large = Grid(256), small = Grid(3);
  for (const TGeometryData* data : {&large, &small}) {
    SCOPED_TRACE(data->Corners.size());
    const TBytes file = File(*data, true);
    TFBXModel model;
    TBytesStream stream(file);
    model.LoadFromStream(stream, std::make_unique<TFBXCache>());
    const TMeshDef* mesh = model.FindNestedMeshById("Shape");
    ASSERT_NE(mesh, nullptr);
    ExpectSameMesh(*mesh, *Reference(*data));
    // A damaged array says what it says when read alone; of two, the one checked first.
    EXPECT_EQ(ReadMessage(Damaged(file, data->Normals.Values, false)), "zlib error: incorrect data check");
    EXPECT_EQ(ReadMessage(Damaged(Damaged(file, data->Normals.Values, false), data->Positions, true)),
              "zlib error: incorrect header check");
  }
}
