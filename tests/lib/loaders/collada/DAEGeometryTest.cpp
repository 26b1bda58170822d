// Geometries: the inputs of a primitive and the tuple they index (shared offsets, separate ones,
// attributes given by the vertices element), concave faces, the three kinds of primitive and how
// several make sub-meshes, texture coordinate and colour sets, what the mesh computes when the file
// leaves it out, and lists that do not hold what their counts say.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ConcaveFaces.h"
#include "lib/loaders/collada/DAETestSupport.h"
#include "platform/SysUtils.h"

namespace {

using daetest::Corners;
using daetest::Document;
using daetest::Geometry;
using daetest::Input;
using daetest::Library;
using daetest::Source;
using daetest::TCorner;
using qvtest::MessageOf;

// A unit square in the XY plane facing +Z, as two triangles (0 1 2) and (0 2 3).
const std::string Positions = Source("P", "0 0 0  1 0 0  1 1 0  0 1 0", {"X", "Y", "Z"});
const std::string UVs = Source("T", "0 0  1 0  1 1  0 1", {"S", "T"});

class DAEGeometryTest : public daetest::TDAEFixture {
protected:
  // The mesh of the one geometry "G" of the document.
  const TMeshDef& Mesh(const std::string& AMesh)
  {
    FDef = Load(Document(Library("geometries", Geometry("G", AMesh))));
    const TMeshDef* mesh = FDef->FindMeshById("G", false);
    EXPECT_NE(mesh, nullptr);
    return *mesh;
  }
  std::string Failure(const std::string& AMesh)
  {
    return MessageOf<Exception>([&] { Load(Document(Library("geometries", Geometry("G", AMesh)))); });
  }

  TLoadedModelDef FDef;
};

// What every way of writing the square below must give: its corners with their normal and texture
// coordinates (the v of the file turned, as the pictures are not flipped), each triangle's
// winding reversed for the scene's mirrored axes.
const std::vector<TCorner> Square = {
    {{0, 0, 0}, {0, 0, 1}, {0, 1}}, {{1, 1, 0}, {0, 0, 1}, {1, 0}}, {{1, 0, 0}, {0, 0, 1}, {1, 1}},
    {{0, 0, 0}, {0, 0, 1}, {0, 1}}, {{0, 1, 0}, {0, 0, 1}, {0, 0}}, {{1, 1, 0}, {0, 0, 1}, {1, 0}},
};

} // namespace

// The tuple is as wide as the largest offset and one; each input reads its own entry of it.
// Attributes given by the vertices element are read at VERTEX's entry, wherever that is.
TEST_F(DAEGeometryTest, InputsWithSharedAndSeparateOffsets)
{
  const std::string oneNormal = Source("N", "0 0 1", {"X", "Y", "Z"});
  const std::string fourNormals = Source("N", "0 0 1  0 0 1  0 0 1  0 0 1", {"X", "Y", "Z"});
  const struct {
    const char* Case;
    std::string Mesh;
  } cases[] = {
      {"separate offsets",
       Positions + oneNormal + UVs + "<vertices id=\"V\">" + Input("POSITION", "P") + "</vertices><triangles count=\"2\">" +
           Input("VERTEX", "V", 0) + Input("NORMAL", "N", 1) + Input("TEXCOORD", "T", 2, 0) +
           "<p>0 0 0 1 0 1 2 0 2  0 0 0 2 0 2 3 0 3</p></triangles>"},
      {"shared offset",
       Positions + fourNormals + UVs + "<vertices id=\"V\">" + Input("POSITION", "P") + "</vertices><triangles count=\"2\">" +
           Input("VERTEX", "V", 0) + Input("NORMAL", "N", 0) + Input("TEXCOORD", "T", 0, 0) + "<p>0 1 2 0 2 3</p></triangles>"},
      {"all in vertices",
       Positions + fourNormals + UVs + "<vertices id=\"V\">" + Input("POSITION", "P") + Input("NORMAL", "N") +
           Input("TEXCOORD", "T") + "</vertices><triangles count=\"2\">" + Input("VERTEX", "V", 0) +
           "<p>0 1 2 0 2 3</p></triangles>"},
      {"vertex at the second offset",
       Positions + fourNormals + UVs + "<vertices id=\"V\">" + Input("POSITION", "P") + Input("NORMAL", "N") +
           "</vertices><triangles count=\"2\">" + Input("TEXCOORD", "T", 0, 0) + Input("VERTEX", "V", 1) +
           "<p>0 0 1 1 2 2  0 0 2 2 3 3</p></triangles>"},
      // An input the reader does not use still widens the tuple.
      {"unused entry",
       Positions + oneNormal + UVs + "<vertices id=\"V\">" + Input("POSITION", "P") + "</vertices><triangles count=\"2\">" +
           Input("VERTEX", "V", 0) + Input("NORMAL", "Gone", 1) + Input("NORMAL", "N", 2) + Input("TEXCOORD", "T", 3, 0) +
           "<p>0 7 0 0 1 7 0 1 2 7 0 2  0 7 0 0 2 7 0 2 3 7 0 3</p></triangles>"},
      {"polylist",
       Positions + oneNormal + UVs + "<vertices id=\"V\">" + Input("POSITION", "P") + "</vertices><polylist count=\"1\">" +
           Input("VERTEX", "V", 0) + Input("NORMAL", "N", 1) + Input("TEXCOORD", "T", 2, 0) +
           "<vcount>4</vcount><p>0 0 0 1 0 1 2 0 2 3 0 3</p></polylist>"},
      {"polygons",
       Positions + oneNormal + UVs + "<vertices id=\"V\">" + Input("POSITION", "P") + "</vertices><polygons count=\"1\">" +
           Input("VERTEX", "V", 0) + Input("NORMAL", "N", 1) + Input("TEXCOORD", "T", 2, 0) +
           "<p>0 0 0 1 0 1 2 0 2 3 0 3</p></polygons>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Corners(Mesh(c.Mesh)), Square) << c.Case;
}

// A concave face of a polylist or polygons element is split along its outline: the L, the fan
// around its first corner a pentagon, its positions read from corners two indices wide.
TEST_F(DAEGeometryTest, AConcaveFaceIsSplitAlongItsOutline)
{
  std::string numbers;
  for (const TPoint3D& p : concavetest::L)
    numbers += Format("%g %g %g  ", double(p.X), double(p.Y), double(p.Z));
  const std::string head = Source("P", numbers, {"X", "Y", "Z"}) + Source("N", "0 0 1", {"X", "Y", "Z"}) +
                           "<vertices id=\"V\">" + Input("POSITION", "P") + "</vertices>";
  const std::string inputs = Input("VERTEX", "V", 0) + Input("NORMAL", "N", 1);
  const std::string corners = "<p>0 0 1 0 2 0 3 0 4 0 5 0</p>";
  for (const std::string& primitive :
       {"<polylist count=\"1\">" + inputs + "<vcount>6</vcount>" + corners + "</polylist>",
        "<polygons count=\"1\">" + inputs + corners + "</polygons>"}) {
    SCOPED_TRACE(primitive);
    std::vector<TPoint3D> triangles;
    for (const TCorner& corner : Corners(Mesh(head + primitive)))
      triangles.push_back(corner.Position);
    concavetest::ExpectSplitAlongOutline(triangles, concavetest::L, true);
  }
}

// The faces of concavetest::AreaFaces (touching themselves within rounding, a spike reaching in,
// corners given twice or close together), flat and turned in space, of a polylist or polygons
// element: the area once, no triangle turned.
TEST_F(DAEGeometryTest, FacesTouchingThemselvesHoldingASpikeOrHidingATurnCoverTheirArea)
{
  for (const concavetest::TAreaFace& face : concavetest::AreaFaces()) {
    std::string numbers;
    for (const TPoint3D& p : face.Corners)
      numbers += Format("%.9g %.9g %.9g  ", double(p.X), double(p.Y), double(p.Z));
    const std::string head =
        Source("P", numbers, {"X", "Y", "Z"}) + "<vertices id=\"V\">" + Input("POSITION", "P") + "</vertices>";
    const size_t n = face.Corners.size();
    const std::string corners = "<p>" + concavetest::CornerNumbers(n) + "</p>";
    for (const std::string& primitive :
         {"<polylist count=\"1\">" + Input("VERTEX", "V", 0) + "<vcount>" + std::to_string(n) + "</vcount>" + corners +
              "</polylist>",
          "<polygons count=\"1\">" + Input("VERTEX", "V", 0) + corners + "</polygons>"}) {
      SCOPED_TRACE(testing::Message() << face.Name << ": " << primitive);
      std::vector<TPoint3D> triangles;
      for (const TCorner& corner : Corners(Mesh(head + primitive)))
        triangles.push_back(corner.Position);
      concavetest::ExpectCovers(triangles, face, true);
    }
  }
}

// Lists written over many lines, indented with tabs, read as on one line.
TEST_F(DAEGeometryTest, ListsOverSeveralLines)
{
  const std::string mesh =
      Source("P", "\n\t\t0 0 0\n\t\t1 0 0\r\n\t\t1 1 0\n\t\t0 1 0\n\t", {"X", "Y", "Z"}) +
      Source("N", " 0\n0\n1 ", {"X", "Y", "Z"}) + UVs + "<vertices id=\"V\">" + Input("POSITION", "P") +
      "</vertices><triangles count=\"2\">" + Input("VERTEX", "V", 0) + Input("NORMAL", "N", 1) + Input("TEXCOORD", "T", 2, 0) +
      "<p>\n\t0 0 0  1 0 1\n\t2 0 2\n\n\t0 0 0\t2 0 2\t3 0 3\n</p></triangles>";
  EXPECT_EQ(Corners(Mesh(mesh)), Square);
}

// Every primitive element of a geometry is read, whatever its kind, each into a sub-mesh of its
// own with its material symbol; a geometry of one primitive holds the faces itself.
TEST_F(DAEGeometryTest, PrimitivesOfEveryKindAndTheirSubMeshes)
{
  const std::string head = Positions + "<vertices id=\"V\">" + Input("POSITION", "P") + "</vertices>";
  const std::string vertex = Input("VERTEX", "V", 0);
  const TMeshDef& mesh = Mesh(head + "<triangles count=\"1\" material=\"Red\">" + vertex + "<p>0 1 2</p></triangles>" +
                              "<polylist count=\"2\" material=\"Green\">" + vertex + "<vcount>4 3</vcount><p>0 1 2 3 0 2 3</p></polylist>" +
                              "<lines count=\"1\">" + vertex + "<p>0 1</p></lines>" +
                              "<polygons count=\"2\" material=\"Blue\">" + vertex + "<p>0 1 2 3</p><ph><p>0 1 2</p><h>0 1 3</h></ph></polygons>");
  EXPECT_EQ(mesh.VertexSource(), nullptr);
  ASSERT_NE(mesh.Meshes(), nullptr);
  ASSERT_EQ(mesh.Meshes()->size(), 3u);
  const struct {
    const char* Id;
    const char* Symbol;
    int Triangles;
  } subs[] = {{"G_0", "Red", 1}, {"G_1", "Green", 3}, {"G_2", "Blue", 3}};
  for (size_t i = 0; i < 3; ++i) {
    const TMeshDef& sub = *(*mesh.Meshes())[i];
    EXPECT_EQ(sub.Id.str(), subs[i].Id);
    EXPECT_EQ(dynamic_cast<const TDAEMesh&>(sub).Symbol, subs[i].Symbol);
    EXPECT_EQ(sub.IndexSource()->Length(), 3 * subs[i].Triangles) << subs[i].Id;
  }
  // A pentagon is three triangles.
  const TMeshDef& pentagon = Mesh(Source("P", "0 0 0  2 0 0  3 1 0  1 2 0  -1 1 0", {"X", "Y", "Z"}) +
                                  "<vertices id=\"V\">" + Input("POSITION", "P") + "</vertices><polygons count=\"1\">" + vertex +
                                  "<p>0 1 2 3 4</p></polygons>");
  EXPECT_EQ(pentagon.IndexSource()->Length(), 9);
  EXPECT_EQ(pentagon.Meshes(), nullptr);
}

// Texture coordinate sets take the vertex's slots in the order of their numbers, so a file whose
// only set is 1 has it where the materials look. The params' names change nothing: S and T, U and
// V or none at all read alike. Colours of three numbers are opaque.
TEST_F(DAEGeometryTest, TextureSetsAndColours)
{
  const std::string head = Positions + "<vertices id=\"V\">" + Input("POSITION", "P") + "</vertices>";
  for (const char* params : {"S T", "U V", "S T P"}) {
    const std::vector<std::string> names = params == std::string("S T P") ? std::vector<std::string>{"S", "T", "P"}
                                           : params == std::string("U V") ? std::vector<std::string>{"U", "V"}
                                                                          : std::vector<std::string>{"S", "T"};
    const std::string numbers = names.size() == 3 ? "0 0 0  1 0 0  1 1 0  0 1 0" : "0 0  1 0  1 1  0 1";
    const TMeshDef& mesh = Mesh(head + Source("T", numbers, names) + "<triangles count=\"1\">" + Input("VERTEX", "V", 0) +
                                Input("TEXCOORD", "T", 1, 1) + "<p>0 0 1 1 2 2</p></triangles>");
    const TVertexBuffer& vertices = *mesh.VertexSource();
    ASSERT_TRUE(vertices.HasFormat(TVertexFormat::TexCoord0)) << params;
    EXPECT_FALSE(vertices.HasFormat(TVertexFormat::TexCoord1)) << params;
    for (int32_t i = 0; i < vertices.Length(); ++i) {
      const TPoint3D p = vertices.GetVertex(i);
      EXPECT_EQ(vertices.GetTexCoord(0, i), TPointF(p.X, 1 - p.Y)) << params;
    }
  }
  // Two sets, the second written first; colours of three numbers and of four.
  const TMeshDef& mesh = Mesh(head + UVs + Source("U", "5 5  6 5  6 6  5 6", {"S", "T"}) +
                              Source("C", "1 0 0  0 1 0  0 0 1  1 1 1", {"R", "G", "B"}) +
                              Source("A", "1 0 0 0.5  0 1 0 0.5  0 0 1 0.5  1 1 1 0.5", {"R", "G", "B", "A"}) +
                              "<triangles count=\"1\">" + Input("VERTEX", "V", 0) + Input("TEXCOORD", "U", 2, 7) +
                              Input("TEXCOORD", "T", 1, 3) + Input("COLOR", "C", 0, 0) + Input("COLOR", "A", 0, 1) +
                              "<p>0 0 0 1 1 1 2 2 2</p></triangles>");
  const TVertexBuffer& vertices = *mesh.VertexSource();
  ASSERT_TRUE(vertices.HasFormat(TVertexFormat::TexCoord1));
  ASSERT_TRUE(vertices.HasFormat(TVertexFormat::ColorF1));
  for (int32_t i = 0; i < vertices.Length(); ++i) {
    const TPoint3D p = vertices.GetVertex(i);
    EXPECT_EQ(vertices.GetTexCoord(0, i), TPointF(p.X, 1 - p.Y));
    EXPECT_EQ(vertices.GetTexCoord(1, i), TPointF(p.X + 5, 1 - (p.Y + 5)));
    EXPECT_EQ(vertices.GetColorF(0, i).A, 1.0f);
    EXPECT_NEAR(vertices.GetColorF(1, i).A, 0.5f, 1.0f / 255);
  }
}

// A mesh whose file gives no normals gets smooth ones, whatever kind of primitive holds it; a
// tool's texture-space tangents stand for the tangents.
TEST_F(DAEGeometryTest, MissingNormalsAreComputedAndTextureTangentsRead)
{
  const std::string head = Positions + "<vertices id=\"V\">" + Input("POSITION", "P") + "</vertices>";
  for (const std::string& primitive :
       {"<triangles count=\"2\">" + Input("VERTEX", "V", 0) + "<p>0 1 2 0 2 3</p></triangles>",
        "<polylist count=\"1\">" + Input("VERTEX", "V", 0) + "<vcount>4</vcount><p>0 1 2 3</p></polylist>",
        "<polygons count=\"1\">" + Input("VERTEX", "V", 0) + "<p>0 1 2 3</p></polygons>"}) {
    const TMeshDef& mesh = Mesh(head + primitive);
    for (int32_t i = 0; i < mesh.VertexSource()->Length(); ++i) {
      const TPoint3D normal = mesh.VertexSource()->GetNormal(i);
      EXPECT_NEAR(std::abs(normal.Z), 1, 1e-5) << primitive;
    }
  }
  const TMeshDef& mesh = Mesh(head + Source("N", "0 0 1", {"X", "Y", "Z"}) + Source("A", "1 0 0", {"X", "Y", "Z"}) +
                              Source("B", "0 1 0", {"X", "Y", "Z"}) + "<triangles count=\"1\">" + Input("VERTEX", "V", 0) +
                              Input("NORMAL", "N", 1) + Input("TEXTANGENT", "A", 1, 0) + Input("TEXBINORMAL", "B", 1, 0) +
                              "<p>0 0 1 0 2 0</p></triangles>");
  EXPECT_EQ(mesh.VertexSource()->GetTangent(0), (TPoint3D{1, 0, 0}));
  EXPECT_EQ(mesh.VertexSource()->GetBiNormal(0), (TPoint3D{0, 1, 0}));
}

// Lists shorter than their counts say, counts and offsets that are missing or no numbers, and
// inputs the reader does not know: the import fails with a message naming the element; nothing is
// read past the end of a list.
TEST_F(DAEGeometryTest, ListsThatDoNotHoldWhatTheCountsSay)
{
  const std::string head = Positions + "<vertices id=\"V\">" + Input("POSITION", "P") + "</vertices>";
  const std::string vertex = Input("VERTEX", "V", 0);
  const std::string normal = Source("N", "0 0 1", {"X", "Y", "Z"});
  const struct {
    std::string Mesh;
    const char* Message;
  } cases[] = {
      {head + "<triangles count=\"3\">" + vertex + "<p>0 1 2 0 2 3</p></triangles>",
       "triangles of geometry \"G\": p holds 6 indices, 9 needed"},
      {head + normal + "<triangles count=\"2\">" + vertex + Input("NORMAL", "N", 1) + "<p>0 0 1 0 2 0 0 0 2 0 3</p></triangles>",
       "triangles of geometry \"G\": p holds 11 indices, 12 needed"},
      // The vcount that lies: its corners add up to more than p gives.
      {head + "<polylist count=\"2\">" + vertex + "<vcount>4 4</vcount><p>0 1 2 3 0 2 3</p></polylist>",
       "polylist of geometry \"G\": p holds 7 indices, 8 needed"},
      {head + "<polylist count=\"3\">" + vertex + "<vcount>3 3</vcount><p>0 1 2 0 2 3</p></polylist>",
       "polylist of geometry \"G\": vcount holds 2 entries, 3 needed"},
      {head + "<polylist count=\"1\">" + vertex + "<vcount>-3</vcount><p>0 1 2</p></polylist>",
       "polylist of geometry \"G\": vcount entry 0 is negative"},
      {head + "<polylist count=\"1\">" + vertex + "<vcount>2147483647</vcount><p>0 1 2</p></polylist>",
       "polylist of geometry \"G\": p holds 3 indices, 2147483647 needed"},
      {head + normal + "<polygons count=\"1\">" + vertex + Input("NORMAL", "N", 1) + "<p>0 0 1 0 2</p></polygons>",
       "polygons of geometry \"G\": a p holds 5 indices, not a whole number of 2-index corners"},
      {head + "<triangles>" + vertex + "<p>0 1 2</p></triangles>",
       "triangles of geometry \"G\": '' is not a valid integer value"},
      {head + "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#V\"/><p>0 1 2</p></triangles>",
       "input \"VERTEX\" of triangles of geometry \"G\": '' is not a valid integer value"},
      {head + "<triangles count=\"1\">" + vertex + "<p>0 1 two</p></triangles>", "'two' is not a valid integer value"},
      {head + "<triangles count=\"1\">" + vertex + "<p>0 1 4</p></triangles>",
       "invalid index for vertex position coordinate: 4 < 4"},
      {head + "<triangles count=\"1\">" + vertex + Input("TEXBINORMALS", "P", 0) + "<p>0 1 2</p></triangles>",
       "unsupported input semantic type <TEXBINORMALS>"},
      {head + "<triangles count=\"1\">" + Input("NORMAL", "P", 0) + "<p>0 1 2</p></triangles>",
       "triangles of geometry \"G\" has no VERTEX input"},
      {"<vertices id=\"V\">" + Input("POSITION", "P") + "</vertices><triangles count=\"1\">" + vertex + "<p>0 1 2</p></triangles>",
       "triangles of geometry \"G\": its positions are not among the geometry's sources"},
      {head + "<triangles count=\"1\">" + Input("VERTEX", "V", 70000) + "<p>0 1 2</p></triangles>",
       "input \"VERTEX\" of triangles of geometry \"G\": offset 70000 out of range"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Failure(c.Mesh), c.Message) << c.Mesh;
  // More indices than the count asks for are passed by.
  EXPECT_EQ(Mesh(head + "<triangles count=\"1\">" + vertex + "<p>0 1 2 0 2 3</p></triangles>").IndexSource()->Length(), 3);
}

// A file whose geometry yields no face is refused, saying what it holds instead, as an OBJ without
// faces is; so is a file that holds nothing at all. Imported into a package, it leaves no asset.
// A file without geometry keeps what else it holds (a light, say).
TEST_F(DAEGeometryTest, AFileThatYieldsNoFaceIsRefused)
{
  const std::string head = Positions + "<vertices id=\"V\">" + Input("POSITION", "P") + "</vertices>";
  const std::string vertex = Input("VERTEX", "V", 0);
  const struct {
    std::string Libraries;
    const char* Message;
  } cases[] = {
      {Library("geometries", Geometry("G", head + "<tristrips count=\"2\">" + vertex + "<p>0 1 2 3</p><p>3 2 0</p></tristrips>")),
       "no faces: the file holds 2 triangle strips and 4 points"},
      {Library("geometries", Geometry("G", head + "<trifans count=\"1\">" + vertex + "<p>0 1 2 3</p></trifans>" +
                                               "<lines count=\"2\">" + vertex + "<p>0 1 1 2</p></lines>" +
                                               "<linestrips>" + vertex + "<p>0 1 2</p></linestrips>")),
       "no faces: the file holds 1 triangle fan, 2 lines, 1 line strip and 4 points"},
      {Library("geometries", Geometry("G", head + "<triangles count=\"0\">" + vertex + "<p></p></triangles>")) +
           Library("lights", "<light id=\"Lamp\"><technique_common><point/></technique_common></light>"),
       "no faces: the file holds 4 points"},
      {"", "no faces: the file holds no geometry"},
  };
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("models");
  for (const auto& c : cases) {
    const std::string path = Write("strips.dae", Document(c.Libraries));
    EXPECT_EQ(MessageOf<Exception>([&] { Loader.LoadModelDefFromFile(package, path); }), c.Message) << c.Libraries;
    EXPECT_EQ(package->GetGroup(0)->Assets().Count(), 0);
  }
  EXPECT_NE(Load(Document(Library("lights", "<light id=\"Lamp\"><technique_common><point/></technique_common></light>")))
                ->FindLightById("Lamp"),
            nullptr);
}
