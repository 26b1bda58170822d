// The X3D document and geometry: what real files hold around the scene, DEF/USE, transforms,
// face and triangle sets with and without normals and colours, concave faces, materials and
// textures.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "X3DTestSupport.h"
#include "common/ConcaveFaces.h"
#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.Material.h"
#include "lib/loaders/x3d/Quelmar.X3D.Shape.h"
#include "lib/packages/PackageTestSupport.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

using namespace x3dtest;
using qvtest::MessageOf;

const std::string Quad = "<Coordinate DEF='Q' point='0 0 0, 1 0 0, 1 1 0, 0 1 0'/>";

TEST(X3DDocument, ReadsWhatRealFilesHoldAroundTheScene)
{
  // A DOCTYPE with an internal subset, namespace and profile attributes, comments everywhere,
  // numbers split by commas and blanks over several lines, unknown nodes around a shape.
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE X3D PUBLIC \"ISO//Web3D//DTD X3D 3.2//EN\" \"x3d-3.2.dtd\" [\n"
      "  <!ENTITY % x3d 'X3D'> <!-- inside the subset -->\n]>\n"
      "<!-- before the root -->\n"
      "<X3D profile='Interchange' version='3.2' xmlns:xsd='http://www.w3.org/2001/XMLSchema-instance'"
      " xsd:noNamespaceSchemaLocation='http://www.web3d.org/specifications/x3d-3.2.xsd'>\n"
      "<head><meta name='generator' content='test'/><!-- in the head --></head>\n"
      "<Scene><!-- in the scene -->\n"
      "<WorldInfo DEF='info' title='t'/><Viewpoint DEF='v' position='0 0 10'/>\n"
      "<Switch whichChoice='0'><Collision>\n"
      "<Shape DEF='S'><IndexedFaceSet coordIndex='0 1 2 3 -1'>\n"
      "<!-- in a face set --><Coordinate point='0 0 0,\n 1 0 0 , 1,1,0\n\t0 1 0'/></IndexedFaceSet></Shape>\n"
      "</Collision></Switch></Scene></X3D>\n";
  auto model = Convert(text);
  ASSERT_EQ(model->Meshes()->size(), 1u);
  const TMeshDef* mesh = Mesh(*model, 0);
  EXPECT_EQ(mesh->Id, "S");
  EXPECT_EQ(Triangles(mesh), 2);
  EXPECT_EQ(Vertices(mesh), 4);
  EXPECT_EQ(model->Id, "");
  const TVertexBuffer* v = mesh->VertexSource();
  float sum = 0;
  for (int32_t i = 0; i < v->Length(); ++i)
    sum += v->GetVertex(i).X + 10 * v->GetVertex(i).Y;
  EXPECT_EQ(sum, 22.0f); // (0,0), (1,0), (1,1), (0,1)
}

TEST(X3DDocument, TagsMatchInAnyCaseButTheSceneOnlyByItsName)
{
  TQuelmarX3DDocument doc;
  doc.loadFromString(File("<TRANSFORM DEF='a'/><transform DEF='b'/><group DEF='g'/>"));
  EXPECT_TRUE(dynamic_cast<TQuelmarX3DTransform*>(doc.FindByAttribute("TRANSFORM", "DEF", "a")));
  EXPECT_TRUE(dynamic_cast<TQuelmarX3DTransform*>(doc.FindByAttribute("transform", "DEF", "b")));
  EXPECT_TRUE(dynamic_cast<TQuelmarX3DGroup*>(doc.FindByAttribute("DEF", "g")));
  EXPECT_EQ(doc.GetAllNodesByTag("Shape").size(), 0u);
  EXPECT_EQ(doc.GetAllNodesByTag("transform").size(), 1u);
  EXPECT_NE(doc.Scene(), nullptr);

  TQuelmarX3DDocument lower;
  lower.loadFromString("<X3D><scene><Shape/></scene></X3D>");
  EXPECT_EQ(lower.Scene(), nullptr); // such a file is refused (X3DRefusals)
}

// A DEF borne by nodes of several tags: a USE finds the first node of its own tag, a route end
// the first node of any tag, and a node named later by the conversion is found under its new name
// only.
TEST(X3DDocument, DefsSharedByNodesOfOtherTags)
{
  TQuelmarX3DDocument doc;
  doc.loadFromString(File("<Group DEF='x'/><Transform DEF='x'/><Shape DEF='x'/><Shape DEF='x'/><Shape DEF='y'/>"));
  const auto shapes = doc.GetAllNodesByTag("Shape");
  EXPECT_EQ(doc.FindByDEF("Shape", "x"), shapes[0]);
  EXPECT_EQ(doc.FindByDEF("Transform", "x"), doc.GetAllNodesByTag("Transform")[0]);
  EXPECT_EQ(doc.FindByDEF("", "x"), doc.GetAllNodesByTag("Group")[0]);
  EXPECT_EQ(doc.FindByDEF("Material", "x"), nullptr);
  shapes[0]->SetDEF("z");
  EXPECT_EQ(doc.FindByDEF("Shape", "x"), shapes[1]);
  EXPECT_EQ(doc.FindByDEF("Shape", "z"), shapes[0]);
  EXPECT_EQ(doc.FindByDEF("", "z"), shapes[0]);
}

TEST(X3DDocument, OtherXmlDocumentsKeepPlainElements)
{
  TQuelmarX3DDocument x3d;
  x3d.loadFromString(File("<Group/>"));
  TQx_XmlDocument plain;
  plain.loadFromString("<a><Transform/></a>");
  const auto& transform = *plain.documentElement()->find("Transform");
  EXPECT_EQ(typeid(transform), typeid(TQx_XmlElement));
}

TEST(X3DNodes, TypedAttributes)
{
  TQuelmarX3DDocument doc;
  doc.loadFromString(File("<Material DEF='m1'/><Material DEF='m2' diffuseColor='1 0 0' transparency='0.25'/>"
                          "<Material DEF='m3' diffuseColor='1,0,0,0.5' shininess='0.3'/>"
                          "<Sphere DEF='s'/><Transform DEF='t' rotation='0 1 0 1.5708' center='1 2 3'/>"));
  auto* m1 = dynamic_cast<TQuelmarX3DMaterial*>(doc.FindByDEF("Material", "m1"));
  auto* m2 = dynamic_cast<TQuelmarX3DMaterial*>(doc.FindByDEF("Material", "m2"));
  auto* m3 = dynamic_cast<TQuelmarX3DMaterial*>(doc.FindByDEF("Material", "m3"));
  ASSERT_TRUE(m1 && m2 && m3);
  EXPECT_EQ(m1->DiffuseColor.A, 0.0f);
  EXPECT_EQ(m1->Shininess, 0.0f);
  EXPECT_EQ(m2->DiffuseColor.R, 1.0f);
  EXPECT_EQ(m2->DiffuseColor.A, 1.0f);
  EXPECT_EQ(m2->Transparency, 0.25f);
  EXPECT_EQ(m3->DiffuseColor.A, 0.5f);
  EXPECT_FLOAT_EQ(m3->Shininess, 0.3f);
  auto* sphere = dynamic_cast<TQuelmarX3DSphere*>(doc.FindByDEF("Sphere", "s"));
  ASSERT_TRUE(sphere);
  EXPECT_EQ(sphere->Radius(), 1.0f);
  EXPECT_EQ(sphere->Subdivision().X, 24);
  sphere->SetSubdivision(TPoint::Create(8, 16));
  EXPECT_EQ(sphere->getAttributeRaw("subdivision"), "8, 16");
  // Counts past the range of int stop at its ends; what is no number counts as none.
  sphere->setAttributeRaw("subdivision", "1e20 -inf");
  EXPECT_EQ(sphere->Subdivision().X, 2147483647);
  EXPECT_EQ(sphere->Subdivision().Y, -2147483647 - 1);
  sphere->setAttributeRaw("subdivision", "nan 7.5");
  EXPECT_EQ(sphere->Subdivision().X, 0);
  EXPECT_EQ(sphere->Subdivision().Y, 7);
  // 90 degrees about Y takes +X to -Z; the centre takes no part.
  auto* t = dynamic_cast<TQuelmarX3DTransform*>(doc.FindByDEF("Transform", "t"));
  ASSERT_TRUE(t);
  const TPoint3D p = TPoint3D(1, 0, 0) * t->GetTransformation();
  EXPECT_NEAR(p.X, 0, 1e-4);
  EXPECT_NEAR(p.Z, -1, 1e-4);

  // A Boolean or number that does not read as one ends the parse.
  TQuelmarX3DDocument bad;
  EXPECT_THROW(bad.loadFromString(File("<Material shininess='abc'/>")), EInvalidCast);
}

TEST(X3DNodes, NestedTransformsMultiplyInnerFirst)
{
  auto model = Convert(File("<Transform translation='10 0 0'><Transform scale='2 2 2' rotation='0 0 1 1.5707963'>"
                            "<Shape DEF='S'><IndexedFaceSet coordIndex='0 1 2'>" + Quad +
                            "</IndexedFaceSet></Shape></Transform></Transform>"));
  const TMeshDef* mesh = Mesh(*model, 0);
  ASSERT_TRUE(mesh);
  // (1, 0, 0) scaled to (2, 0, 0), turned to (0, 2, 0), moved to (10, 2, 0).
  const TPoint3D p = TPoint3D(1, 0, 0) * mesh->Transform;
  EXPECT_NEAR(p.X, 10, 1e-4);
  EXPECT_NEAR(p.Y, 2, 1e-4);
  EXPECT_NEAR(p.Z, 0, 1e-4);
}

TEST(X3DGeometry, DefUseSharesCoordinatesAndMaterials)
{
  auto model = Convert(File(
      "<Shape DEF='A'><Appearance><Material DEF='M1' diffuseColor='0 0 1'/></Appearance>"
      "<IndexedFaceSet coordIndex='0 1 2 -1'>" + Quad + "</IndexedFaceSet></Shape>"
      "<Shape DEF='B'><Appearance><Material USE='M1'/></Appearance>"
      "<IndexedFaceSet coordIndex='0 2 3 -1'><Coordinate USE='Q'/></IndexedFaceSet></Shape>"));
  ASSERT_EQ(model->Meshes()->size(), 2u);
  const TMeshDef* b = Mesh(*model, 1);
  EXPECT_EQ(Triangles(b), 1);
  EXPECT_EQ(b->VertexSource()->GetVertex(1).X + b->VertexSource()->GetVertex(2).X, 1.0f);
  EXPECT_EQ(model->Materials().Count(), 1);
  ASSERT_TRUE(b->Material());
  EXPECT_EQ(b->Material()->Id, "M1");
  EXPECT_EQ(b->Material()->Reference, Mesh(*model, 0)->Material()->Reference);
  EXPECT_EQ(b->Material()->Reference->Diffuse.B, 1.0f);
}

// A grouping node or shape that USEs another places it once more where the USE stands: a mesh of
// its own under the transforms above the USE (a used transform keeps its own), the material shared.
TEST(X3DGeometry, UsePlacesTransformsGroupsAndShapesAgain)
{
  auto model = Convert(File(
      "<Transform DEF='T' translation='1 0 0'><Group DEF='G'><Shape DEF='S'>"
      "<Appearance><Material DEF='M' diffuseColor='1 0 0'/></Appearance>"
      "<IndexedFaceSet coordIndex='0 1 2 -1'>" + Quad + "</IndexedFaceSet></Shape></Group></Transform>"
      "<Transform translation='0 5 0'><Transform USE='T'/></Transform>"
      "<Transform translation='0 0 7'><Shape USE='S'/></Transform>"
      "<Transform translation='3 0 0' scale='2 2 2'><Switch><Group USE='G'/></Switch></Transform>"));
  ASSERT_EQ(model->Meshes()->size(), 4u);
  struct TPlace {
    const char* id;
    TPoint3D origin;
  };
  const TPlace places[] = {{"S", {1, 0, 0}}, {"S_2", {1, 5, 0}}, {"S_3", {0, 0, 7}}, {"S_4", {3, 0, 0}}};
  for (size_t i = 0; i < 4; ++i) {
    const TMeshDef* mesh = Mesh(*model, int(i));
    SCOPED_TRACE(places[i].id);
    EXPECT_EQ(mesh->Id, places[i].id);
    EXPECT_EQ(Triangles(mesh), 1);
    const TPoint3D origin = TPoint3D(0, 0, 0) * mesh->Transform;
    EXPECT_NEAR(origin.X, places[i].origin.X, 1e-5);
    EXPECT_NEAR(origin.Y, places[i].origin.Y, 1e-5);
    EXPECT_NEAR(origin.Z, places[i].origin.Z, 1e-5);
    EXPECT_EQ(mesh->Material()->Reference, Mesh(*model, 0)->Material()->Reference);
  }
  // The group placed inside the scaled transform is scaled with it.
  EXPECT_NEAR((TPoint3D(1, 0, 0) * Mesh(*model, 3)->Transform).X, 5, 1e-5);
  EXPECT_EQ(model->Materials().Count(), 1);
}

// The names a model stores: instances number their meshes after the shape's DEF, passing over
// names the file gives itself; a shape in its own place keeps its DEF even when taken; a material
// DEF the model lists already gets "_1" appended until it is free (a DEF that looks suffixed
// included); a shape without DEF is numbered once and its instances after that name.
TEST(X3DGeometry, InstancesAndRepeatedDefsKeepTheirNames)
{
  const std::string triangle = "<IndexedFaceSet coordIndex='0 1 2 -1'><Coordinate USE='Q'/></IndexedFaceSet>";
  auto material = [](const char* ADef) {
    return std::string("<Appearance><Material DEF='") + ADef + "' diffuseColor='1 0 0'/></Appearance>";
  };
  auto model = Convert(File(
      "<Transform DEF='T'><Shape DEF='S'>" + material("M") + "<IndexedFaceSet coordIndex='0 1 2 -1'>" + Quad +
      "</IndexedFaceSet></Shape></Transform>"
      "<Shape DEF='S_3'>" + material("M") + triangle + "</Shape>"
      "<Transform USE='T'/><Shape USE='S'/><Group><Shape USE='S'/></Group>"
      "<Transform translation='1 0 0'><Transform USE='T'/></Transform><Shape USE='S'/>"
      "<Shape DEF='S'>" + material("M") + triangle + "</Shape>"
      "<Shape USE='S'/>"
      "<Shape DEF='R'>" + material("M_1") + triangle + "</Shape>"
      "<Group DEF='G'><Shape>" + triangle + "</Shape></Group><Group USE='G'/><Group USE='G'/>"));
  const std::string unnamed = "X3D_Mesh_" + std::to_string(TQuelmarX3DShape::MeshCounter.load());
  struct TName {
    std::string mesh;
    const char* material;
  };
  const TName names[] = {{"S", "M"},     {"S_3", "M_1"}, {"S_2", "M"},   {"S_4", "M"},
                         {"S_5", "M"},   {"S_6", "M"},   {"S_7", "M"},   {"S", "M_1_1"},
                         {"S_8", "M"},   {"R", "M_1_1_1"}, {unnamed, ""}, {unnamed + "_2", ""},
                         {unnamed + "_3", ""}};
  ASSERT_EQ(model->Meshes()->size(), std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    const TMeshDef* mesh = Mesh(*model, int(i));
    SCOPED_TRACE(i);
    EXPECT_EQ(mesh->Id, names[i].mesh);
    EXPECT_EQ(mesh->Material() ? mesh->Material()->Id.str() : std::string(), names[i].material);
  }
  EXPECT_EQ(model->Materials().Count(), 4);
}

// An appearance outside a shape (below a Switch, say) makes no material, and nothing is left
// behind (the leak checker watches the test).
TEST(X3DGeometry, AnAppearanceOutsideAShapeGivesNothing)
{
  auto model = Convert(File("<Switch><Appearance><Material DEF='M' diffuseColor='1 0 0'/></Appearance></Switch>"
                            "<Collision><Appearance><Material/></Appearance></Collision>"));
  EXPECT_EQ(model->Materials().Count(), 0);
  EXPECT_FALSE(model->Meshes() && model->Meshes()->size() > 0);
}

TEST(X3DGeometry, ShapesWithoutDefAreNumberedAndKeepTheirName)
{
  TQuelmarX3DDocument doc;
  doc.loadFromString(File("<Shape><Box size='1 1 1'/><Appearance><Material transparency='0.25'/></Appearance></Shape>"));
  TModelDef model;
  doc.FillModelDefinition(model, nullptr);
  const TMeshDef* mesh = Mesh(model, 0);
  ASSERT_TRUE(mesh);
  const int n = TQuelmarX3DShape::MeshCounter.load();
  EXPECT_EQ(mesh->Id, "X3D_Mesh_" + std::to_string(n));
  EXPECT_EQ(doc.GetAllNodesByTag("Shape")[0]->DEF(), mesh->Id);
  // A box makes no vertices but keeps its material.
  EXPECT_EQ(Vertices(mesh), 0);
  ASSERT_TRUE(mesh->Material() && mesh->Material()->Reference);
  EXPECT_FLOAT_EQ(mesh->Material()->Reference->Diffuse.A, 0.75f);
}

struct TSetCase {
  const char* name;
  std::string geometry;
  int triangles;
  int vertices;
  bool colors;
  TPoint3D firstNormal;
};

class X3DSets : public ::testing::TestWithParam<TSetCase> {};

TEST_P(X3DSets, MakeTheMesh)
{
  const TSetCase& c = GetParam();
  auto model = Convert(File("<Shape DEF='S'>" + c.geometry + "</Shape>"));
  const TMeshDef* mesh = Mesh(*model, 0);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(Triangles(mesh), c.triangles);
  EXPECT_EQ(Vertices(mesh), c.vertices);
  const TVertexBuffer* v = mesh->VertexSource();
  EXPECT_EQ(v->HasFormat(TVertexFormat::ColorF0), c.colors);
  const TPoint3D n = v->GetNormal(0);
  EXPECT_NEAR(n.X, c.firstNormal.X, 1e-4);
  EXPECT_NEAR(n.Y, c.firstNormal.Y, 1e-4);
  EXPECT_NEAR(n.Z, c.firstNormal.Z, 1e-4);
  // Every coordinate used has its vertex in the index map.
  ASSERT_TRUE(mesh->VertexIndexMap());
  EXPECT_EQ(mesh->VertexIndexMap()->Count(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, X3DSets,
    ::testing::Values(
        // No normals: computed per face, facing +Z for the counter-clockwise quad.
        TSetCase{"FaceSetComputedNormals", "<IndexedFaceSet coordIndex='0 1 2 3 -1'>" + Quad + "</IndexedFaceSet>", 2,
                 4, false, TPoint3D(0, 0, 1)},
        // Normals per vertex, taken by the coordinate index.
        TSetCase{"FaceSetNormals",
                 "<IndexedFaceSet coordIndex='0 1 2 3'>" + Quad +
                     "<Normal vector='1 0 0, 0 1 0, 0 0 1, 0 0 -1'/></IndexedFaceSet>",
                 2, 4, false, TPoint3D(1, 0, 0)},
        TSetCase{"FaceSetColours",
                 "<IndexedFaceSet coordIndex='0 1 2 3 -1'>" + Quad +
                     "<Color color='1 0 0, 0 1 0, 0 0 1, 1 1 1'/></IndexedFaceSet>",
                 2, 4, true, TPoint3D(0, 0, 1)},
        TSetCase{"TriangleSetNormalsColours",
                 "<IndexedTriangleSet index='0 1 2 0 2 3'>" + Quad +
                     "<Normal vector='0 0 1, 0 0 1, 0 0 1, 0 0 1'/><Color color='1 0 0, 0 1 0, 0 0 1, 1 1 1'/>"
                     "</IndexedTriangleSet>",
                 2, 4, true, TPoint3D(0, 0, 1)}),
    [](const ::testing::TestParamInfo<TSetCase>& info) { return std::string(info.param.name); });

// A geometry that is not solid is drawn from both sides; solid is X3D's default, so only the file's
// solid="false" makes a mesh two-sided, for face and triangle sets alike and for every placement of
// the shape.
TEST(X3DGeometry, OnlyAGeometryThatIsNotSolidShowsBothSides)
{
  struct TRow {
    const char* Solid;
    TFaceOrientation Orientation;
  };
  for (const TRow row : {TRow{"", TFaceOrientation::FrontFace}, TRow{" solid='true'", TFaceOrientation::FrontFace},
                         TRow{" solid='false'", TFaceOrientation::TwoFace}}) {
    SCOPED_TRACE(row.Solid);
    auto model = Convert(File(std::string("<Shape DEF='F'><IndexedFaceSet coordIndex='0 1 2 -1'") + row.Solid + ">" +
                              Quad + "</IndexedFaceSet></Shape><Transform translation='2 0 0'><Shape USE='F'/></Transform>"
                              "<Shape><IndexedTriangleSet index='0 1 2'" + row.Solid + "><Coordinate USE='Q'/>"
                              "</IndexedTriangleSet></Shape>"));
    ASSERT_EQ(model->Meshes()->size(), 3u);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(int(Mesh(*model, i)->FaceOrientation()), int(row.Orientation)) << Mesh(*model, i)->Id;
  }
}

// Faces a file winds clockwise (ccw='false') are turned round as they are read: the same triangle
// wound the other way with ccw='false' gives the same mesh, its computed normal facing the same way.
TEST(X3DGeometry, ClockwiseFacesAreTurnedRound)
{
  for (const char* set : {"IndexedFaceSet coordIndex", "IndexedTriangleSet index"}) {
    SCOPED_TRACE(set);
    const std::string element = std::string(set).substr(0, std::string(set).find(' '));
    const auto triangle = [&](const char* AIndices, const char* AWinding) {
      return Convert(File(std::string("<Shape><") + set + "='" + AIndices + "'" + AWinding + ">" + Quad + "</" +
                          element + "></Shape>"));
    };
    const auto counter = triangle("0 1 2", ""), clockwise = triangle("0 2 1", " ccw='false'");
    const TMeshDef* a = Mesh(*counter, 0);
    const TMeshDef* b = Mesh(*clockwise, 0);
    ASSERT_EQ(Triangles(a), 1);
    ASSERT_EQ(Triangles(b), 1);
    // The corners in the same turning order (the first may differ), and the normal towards +Z.
    std::vector<TPoint3D> ca, cb;
    for (int k = 0; k < 3; ++k) {
      ca.push_back(a->VertexSource()->GetVertex(int32_t(a->IndexSource()->GetIndex(k))));
      cb.push_back(b->VertexSource()->GetVertex(int32_t(b->IndexSource()->GetIndex(k))));
    }
    const auto rotated = std::find(cb.begin(), cb.end(), ca[0]);
    ASSERT_NE(rotated, cb.end());
    std::rotate(cb.begin(), rotated, cb.end());
    EXPECT_EQ(ca, cb);
    for (const TMeshDef* mesh : {a, b}) {
      const TPoint3D n = mesh->VertexSource()->GetNormal(0);
      EXPECT_NEAR(n.Z, 1, 1e-5);
    }
  }
}

TEST(X3DGeometry, FacesTouchingThemselvesHoldingASpikeOrHidingATurnCoverTheirArea)
{
  // The faces of concavetest::AreaFaces (touching themselves within rounding, a spike reaching in,
  // corners given twice or close together), flat and turned in space: the area once, no triangle
  // turned.
  for (const concavetest::TAreaFace& face : concavetest::AreaFaces()) {
    SCOPED_TRACE(face.Name);
    std::string points;
    for (const TPoint3D& p : face.Corners)
      points += Format("%.9g %.9g %.9g, ", double(p.X), double(p.Y), double(p.Z));
    const auto model = Convert(File("<Shape><IndexedFaceSet coordIndex='" + concavetest::CornerNumbers(face.Corners.size()) +
                                    "-1'><Coordinate point='" + points + "'/></IndexedFaceSet></Shape>"));
    const TMeshDef* mesh = Mesh(*model, 0);
    std::vector<TPoint3D> triangles;
    for (int32_t i = 0; i < mesh->IndexSource()->Length(); ++i)
      triangles.push_back(mesh->VertexSource()->GetVertex(int32_t(mesh->IndexSource()->GetIndex(i))));
    concavetest::ExpectCovers(triangles, face, true);
  }
}

TEST(X3DGeometry, AConcaveFaceIsSplitAlongItsOutline)
{
  // The L, the fan around its first corner a pentagon, written counter-clockwise, and clockwise
  // with ccw="false": its front faces +Z either way.
  std::string points;
  for (const TPoint3D& p : concavetest::L)
    points += Format("%g %g %g, ", double(p.X), double(p.Y), double(p.Z));
  for (const auto& [indices, winding] :
       {std::pair{"0 1 2 3 4 5 -1", ""}, std::pair{"0 5 4 3 2 1 -1", " ccw='false'"}}) {
    SCOPED_TRACE(indices);
    const auto model = Convert(File(std::string("<Shape><IndexedFaceSet coordIndex='") + indices + "'" + winding +
                                    "><Coordinate point='" + points + "'/></IndexedFaceSet></Shape>"));
    const TMeshDef* mesh = Mesh(*model, 0);
    std::vector<TPoint3D> triangles;
    for (int32_t i = 0; i < mesh->IndexSource()->Length(); ++i)
      triangles.push_back(mesh->VertexSource()->GetVertex(int32_t(mesh->IndexSource()->GetIndex(i))));
    concavetest::ExpectSplitAlongOutline(triangles, concavetest::L, true);
    EXPECT_NEAR(mesh->VertexSource()->GetNormal(0).Z, 1, 1e-5);
  }
  // A corner naming no coordinate is refused as in any face.
  EXPECT_EQ(MessageOf<Exception>([&] {
              Convert(File("<Shape><IndexedFaceSet coordIndex='0 1 2 3 9 5'><Coordinate point='" + points +
                           "'/></IndexedFaceSet></Shape>"));
            }),
            "invalid index for vertex position coordinate: 9 < 6");
}

TEST(X3DGeometry, ColoursAndTextureCoordinatesReachTheVertices)
{
  auto model = Convert(File("<Shape><IndexedFaceSet coordIndex='0 1 2 -1' texCoordIndex='2 1 0 -1'>" + Quad +
                            "<Color color='1 0 0, 0 1 0, 0 0 1, 1 1 1'/>"
                            "<TextureCoordinate point='0 0, 0.5 0, 1 1'/></IndexedFaceSet></Shape>"));
  const TVertexBuffer* v = Mesh(*model, 0)->VertexSource();
  ASSERT_TRUE(v->HasFormat(TVertexFormat::TexCoord0));
  for (int32_t i = 0; i < v->Length(); ++i) {
    const TPoint3D p = v->GetVertex(i);
    const TAlphaColorF c = v->GetColorF(0, i);
    const TPointF uv = v->GetTexCoord(0, i);
    if (p.X == 0 && p.Y == 0) {
      EXPECT_EQ(c.R, 1.0f);
      EXPECT_EQ(uv.X, 1.0f); // the texture index, not the coordinate's
    } else if (p.X == 1 && p.Y == 1) {
      EXPECT_EQ(c.B, 1.0f);
      EXPECT_EQ(uv.X, 0.0f);
    }
  }
  // Without texCoordIndex the coordinate index picks the texture coordinates.
  auto plain = Convert(File("<Shape><IndexedFaceSet coordIndex='0 1 2'>" + Quad +
                            "<TextureCoordinate point='0 0, 0.5 0, 1 1'/></IndexedFaceSet></Shape>"));
  const TVertexBuffer* w = Mesh(*plain, 0)->VertexSource();
  for (int32_t i = 0; i < w->Length(); ++i)
    EXPECT_EQ(w->GetTexCoord(0, i).X, w->GetVertex(i).X == 1 && w->GetVertex(i).Y == 0 ? 0.5f : w->GetVertex(i).X);
}

TEST(X3DGeometry, EveryIndexIsCheckedBeforeUse)
{
  EXPECT_EQ(MessageOf<Exception>([] {
              Convert(File("<Shape><IndexedFaceSet coordIndex='0 1 7'>" + Quad + "</IndexedFaceSet></Shape>"));
            }),
            "invalid index for vertex position coordinate: 7 < 4");
  EXPECT_EQ(MessageOf<Exception>([] {
              Convert(File("<Shape><IndexedTriangleSet index='0 -2 1'>" + Quad + "</IndexedTriangleSet></Shape>"));
            }),
            "invalid index for vertex position coordinate: -2 < 4");
  // Normal, colour and texture indices past their lists read as nothing; short faces are skipped.
  auto model = Convert(File("<Shape><IndexedFaceSet coordIndex='0 1 -1 0 1 2 -1' texCoordIndex='9 9 9 9 9 9'>" +
                            Quad + "<Normal vector='0 0 1'/><TextureCoordinate point='1 1'/>"
                            "<Color color='1 0 0'/></IndexedFaceSet></Shape>"));
  EXPECT_EQ(Triangles(Mesh(*model, 0)), 1);
  // A set without a coordinate node makes an empty mesh.
  auto empty = Convert(File("<Shape><IndexedFaceSet coordIndex='0 1 2'/></Shape>"));
  EXPECT_EQ(Vertices(Mesh(*empty, 0)), 0);
}

TEST(X3DGeometry, ShapeBelowAJointFails)
{
  EXPECT_EQ(MessageOf<Exception>([] {
              Convert(File("<HAnimHumanoid DEF='h'><HAnimJoint DEF='j'><Shape/></HAnimJoint></HAnimHumanoid>"));
            }),
            "parent definition not TMeshDef");
}

class X3DTextures : public ::testing::Test {
protected:
  void SetUp() override { RegisterVaultrixClasses(); }
  qvtest::TempDir FDir;
};

TEST_F(X3DTextures, AreFoundInTheModelsFolderOnly)
{
  pkgtest::WriteFile(FDir.file("models/tex/wood.png"), pkgtest::PictureBytes(".png"));
  pkgtest::WriteFile(FDir.file("secret.png"), pkgtest::PictureBytes(".png"));
  const std::string shape = "<Shape DEF='S'><Appearance><ImageTexture url='%s'/></Appearance>"
                            "<IndexedFaceSet coordIndex='0 1 2'>" + Quad + "</IndexedFaceSet></Shape>";
  auto load = [&](const std::string& url) {
    return Convert(File(Format(shape, url)), FDir.file("models/model.x3d"));
  };
  auto model = load("\"missing.png\" \"tex/wood.png\" \"http://example.com/wood.png\"");
  const TMaterialDef* material = Mesh(*model, 0)->Material()->Reference;
  ASSERT_TRUE(material);
  EXPECT_EQ(material->Kind, TMaterialDefKind::mkDefault);
  EXPECT_NE(material->GetTexture(TColorChannelDef::Diffuse), nullptr);
  // Names that climb out of the folder or are absolute do not reach files there.
  for (const std::string& url : std::vector<std::string>{"\"../secret.png\"", "\"" + FDir.file("secret.png") + "\"", "\"gone.png\""}) {
    auto other = load(url);
    EXPECT_EQ(Mesh(*other, 0)->Material()->Reference->GetTexture(TColorChannelDef::Diffuse), nullptr) << url;
  }
  // A picture embedded as a data url is not read, and the log says so rather than that it is missing.
  TLogCapture log;
  const std::string embedded = "data:image/png;base64," + std::string(100, 'A');
  auto inline_ = load("\"" + embedded + "\"");
  EXPECT_EQ(Mesh(*inline_, 0)->Material()->Reference->GetTexture(TColorChannelDef::Diffuse), nullptr);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"X3D file import: image texture \"" + embedded.substr(0, 80) +
                                                  "...\" is embedded in the file - embedded images are not read"});
}

TEST_F(X3DTextures, ImportIntoAPackageFromAReadOnlyFolder)
{
  FreeLoaderRegistry();
  RegisterX3DLoaders();
  std::unique_ptr<TQuelmarVaultrix> vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("models");
  pkgtest::WriteFile(FDir.file("in/wood.png"), pkgtest::PictureBytes(".png"));
  const std::string text = File("<Shape DEF='S'><Appearance><ImageTexture url='\"wood.png\"'/></Appearance>"
                                "<IndexedFaceSet coordIndex='0 1 2'>" + Quad + "</IndexedFaceSet></Shape>");
  pkgtest::WriteFile(FDir.file("in/plain.x3d"), text);
  pkgtest::WriteFile(FDir.file("in/packed.x3dz"), Compress(text, ZWindowGZip));
  pkgtest::WriteFile(FDir.file("in/packed2.x3dvz"), Compress(text, ZWindowZLib));
  // The import runs in a folder nobody may write to: nothing is written beside reading.
  const std::filesystem::path work = FDir.path() / "work";
  std::filesystem::create_directories(work);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::permissions(work, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  std::filesystem::current_path(work);
  for (const char* name : {"in/plain.x3d", "in/packed.x3dz", "in/packed2.x3dvz"}) {
    TLoadedModelDef loaded = TQuelmarLoader::LoadUndefinedModelDefFromFile(package, FDir.file(name));
    ASSERT_TRUE(loaded) << name;
    EXPECT_FALSE(loaded.IsOwned());
    EXPECT_EQ(Triangles(Mesh(*loaded, 0)), 1) << name;
    EXPECT_NE(Mesh(*loaded, 0)->Material()->Reference->GetTexture(TColorChannelDef::Diffuse), nullptr) << name;
  }
  std::filesystem::current_path(before);
  std::filesystem::permissions(work, std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::is_empty(work));
  EXPECT_EQ(package->GetGroup(0)->Assets().Count(), 3);

  // A gzip file under the zlib extension fails in the inflater, and the package stays as it was.
  pkgtest::WriteFile(FDir.file("in/swapped.x3dvz"), Compress(text, ZWindowGZip));
  EXPECT_THROW(TQuelmarLoader::LoadUndefinedModelDefFromFile(package, FDir.file("in/swapped.x3dvz")), EZlibError);
  pkgtest::WriteFile(FDir.file("in/broken.x3d"), "<X3D><Scene><Shape></X3D>");
  EXPECT_THROW(TQuelmarLoader::LoadUndefinedModelDefFromFile(package, FDir.file("in/broken.x3d")), Exception);
  EXPECT_EQ(package->GetGroup(0)->Assets().Count(), 3);
  FreeLoaderRegistry();
}

} // namespace

namespace {

// The files Blender's exporter wrote from the scenes of blender/make_scenes.py, with the counts
// Blender reports for them (blender/counts.txt).
struct TBlenderCase {
  const char* file;
  size_t meshes;
  int triangles;
  int materials;
};

class X3DBlenderFiles : public ::testing::TestWithParam<TBlenderCase> {};

void CountTriangles(const TMeshDef* AMesh, int& ATriangles)
{
  ATriangles += Triangles(AMesh);
  if (AMesh->Meshes())
    for (const auto& mesh : *AMesh->Meshes())
      CountTriangles(mesh.get(), ATriangles);
}

TEST_P(X3DBlenderFiles, ImportWithBlendersCounts)
{
  const TBlenderCase& c = GetParam();
  const std::string path = std::string(std::getenv("QV_TEST_DATA")) + "/blender/" + c.file;
  TQuelmarLoaderX3D loader;
  std::unique_ptr<TModelDef> model = loader.LoadModelDefFromFile(nullptr, path).Release();
  ASSERT_TRUE(model->Meshes());
  EXPECT_EQ(model->Meshes()->size(), c.meshes);
  int triangles = 0;
  CountTriangles(model.get(), triangles);
  EXPECT_EQ(triangles, c.triangles);
  EXPECT_EQ(model->Materials().Count(), c.materials);
  // Blender's Z-up scene comes as X3D's Y-up: every mesh lies at or above the ground (y >= 0).
  for (const auto& mesh : *model->Meshes()) {
    const TVertexBuffer* v = mesh->VertexSource();
    ASSERT_TRUE(v);
    for (int32_t i = 0; i < v->Length(); ++i)
      EXPECT_GT((v->GetVertex(i) * mesh->Transform).Y, -1e-4) << mesh->Id;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, X3DBlenderFiles,
                         ::testing::Values(TBlenderCase{"cube.x3d", 1, 12, 1}, TBlenderCase{"multi_material.x3d", 3, 6, 3},
                                           TBlenderCase{"hierarchy.x3d", 3, 68, 3},
                                           // The second of the pair is a USE of the first's mesh.
                                           TBlenderCase{"pair.x3d", 2, 20, 1}),
                         [](const ::testing::TestParamInfo<TBlenderCase>& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

} // namespace
