// The FBX scene: models to meshes with their transforms and places in the tree, geometry layers to
// vertices and triangles, materials with their texture files, on small files written by the tests.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <map>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.Material.h"
#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/loaders/fbx/FBXTestSupport.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/utils/Quelmar.Utils.Math.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/Streams.h"

namespace {

using namespace fbxtest;
using qvtest::MessageOf;

// Tests compare whole log lines with this text by ==, so the "<WARNING> " prefix and the final
// exclamation mark count; a change to the loader's wording has to be made here too.
const std::string MirrorWarning =
    "<WARNING> model contains negative scaling values - import not possible - fix by ResetXForm in 3DS Max!";

// A "Properties70" node with the entries added by P.
TNode Properties() { return TNode("Properties70"); }

// A point-valued "P" entry as files write them (the type name gives the kind).
void PPoint(TNode& AProperties, std::string_view AName, std::string_view AType, TPoint3D AValue)
{
  AProperties.P(AName, AType, {D(AValue.X), D(AValue.Y), D(AValue.Z)});
}

// Cases fill this struct by position ({"ByPolygon", "Direct", {...}, {}}), so the order of its
// fields is part of how the tables below read; a new field belongs at the end.
struct TLayerSpec {
  std::string Mapping = "ByPolygonVertex";
  std::string Reference = "Direct";
  // Flat numbers, not tuples: the layer's kind decides how many make one element. The tests here
  // pass three per normal, two per UV and four per colour.
  std::vector<double> Values;
  // Positions of elements in Values, not of single numbers: index 1 of a normal layer means
  // Values[3] to Values[5].
  std::vector<int32_t> Index;
};

// A layer element ("LayerElementNormal" with "Normals" and "NormalsIndex", and so on).
TNode Layer(std::string_view AElement, std::string_view AValues, std::string_view AIndex, const TLayerSpec& ASpec)
{
  TNode layer(std::string(AElement), {I(0)});
  layer.Add("MappingInformationType", {S(ASpec.Mapping)});
  layer.Add("ReferenceInformationType", {S(ASpec.Reference)});
  layer.Add(std::string(AValues), {Doubles(ASpec.Values)});
  // An empty Index writes no index node at all, rather than an empty array, so a "Direct" layer
  // looks as it does in a real file.
  if (!ASpec.Index.empty())
    layer.Add(std::string(AIndex), {Ints(ASpec.Index)});
  return layer;
}

// Builds the "Objects" and "Connections" of a file; ids count from 100.
struct TScene {
  // Geometry and Quad return references into this vector. Adding another object may move its
  // elements, so finish with a returned node before the next Model, Geometry, Material or Texture
  // call.
  std::vector<TNode> Objects;
  // Links are written in the order they were made, and tests rely on it: MaterialStrip's material
  // i is the i-th one linked, and of a layered texture the first one linked counts.
  std::vector<TNode> Links;
  std::vector<TNode> Top; // further top-level nodes (GlobalSettings, Definitions)
  // One counter serves models, geometries, materials and textures, so an id names one object
  // whatever its kind. Starting at 100 keeps clear of 0, which stands for the scene root.
  int64_t NextId = 100;

  // A model; its "Properties70" is the returned node's first child.
  int64_t Model(std::string_view AName, std::string_view AType, TNode AProperties = Properties())
  {
    // Nothing is connected here. The caller ties the model to the root with Root or to another
    // model with Link; the loop test leaves the root out on purpose.
    const int64_t id = NextId++;
    TNode& model = Objects.emplace_back(Object("Model", id, AName, "Model", AType));
    model.Add(std::move(AProperties));
    return id;
  }
  // A geometry with the control points and polygons given and flat normals (0, 0, 1) per corner.
  TNode& Geometry(int64_t& AId, const std::vector<double>& AVertices, const std::vector<int32_t>& APolygons,
                  std::string_view AName = "Geometry")
  {
    // AId is an output: its old value is overwritten. The geometry is not tied to a model yet,
    // which lets a caller change its layers first and call Link itself; Quad does both steps.
    AId = NextId++;
    TNode& geometry = Objects.emplace_back(Object("Geometry", AId, AName, "Geometry", "Mesh"));
    geometry.Add("Vertices", {Doubles(AVertices)});
    geometry.Add("PolygonVertexIndex", {Ints(APolygons)});
    // The default mapping is one normal per polygon corner, so one is written for each entry of
    // APolygons: a quad's four indices give twelve numbers. The layer cannot be left out, as the
    // import ends with an error without it.
    TLayerSpec normals;
    for (size_t i = 0; i < APolygons.size(); ++i)
      normals.Values.insert(normals.Values.end(), {0, 0, 1});
    geometry.Add(Layer("LayerElementNormal", "Normals", "NormalsIndex", normals));
    return geometry;
  }
  // A quad geometry (corners (0,0,0), (1,0,0), (1,1,0), (0,1,0)) tied to the model.
  TNode& Quad(int64_t AModel)
  {
    int64_t id = 0;
    // FBX marks a polygon's last corner by storing the index's bitwise complement: -4 is ~3, so
    // this is one polygon over the points 0, 1, 2 and 3.
    TNode& geometry = Geometry(id, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, -4});
    Link(id, AModel);
    return geometry;
  }
  // A material needs no link to be loaded, as the tests look up unlinked ones by name plus "Mat".
  // A link to a model is what gives its mesh the material.
  int64_t Material(std::string_view AName, TNode AProperties = Properties())
  {
    const int64_t id = NextId++;
    TNode& material = Objects.emplace_back(Object("Material", id, AName, "Material", ""));
    material.Add("Version", {I(102)});
    material.Add(std::move(AProperties));
    return id;
  }
  int64_t Texture(std::string_view AName, std::string_view AMedia, std::string_view ARelative)
  {
    const int64_t id = NextId++;
    TNode& texture = Objects.emplace_back(Object("Texture", id, AName, "Texture", ""));
    texture.Add("Type", {S("TextureVideoClip")});
    // An empty AMedia or ARelative leaves the node out, so a test can offer the texture search one
    // of the two names and see which leads to a file.
    if (!AMedia.empty())
      texture.Add("Media", {ObjectName(AMedia, "Video")});
    if (!ARelative.empty())
      texture.Add("RelativeFilename", {S(ARelative)});
    return id;
  }
  void Link(int64_t AChild, int64_t AParent, std::string_view AProperty = {})
  {
    // Without a property the link is object to object ("OO"); with one it is object to property
    // ("OP") and the property's name follows, for example "DiffuseColor" to choose a texture's
    // channel.
    Links.push_back(Connection(AProperty.empty() ? "OO" : "OP", AChild, AParent, AProperty));
  }
  // The axes a file states in "GlobalSettings".
  void Axes(int AUp, int AUpSign, int AFront, int AFrontSign, int ACoord, int ACoordSign)
  {
    // Axes are numbered 0 for X, 1 for Y and 2 for Z, with signs of 1 or -1. A scene on which this
    // is not called has no "GlobalSettings" node.
    TNode settings("GlobalSettings");
    TNode& properties = settings.Add("Properties70");
    properties.P("UpAxis", "int", {I(AUp)});
    properties.P("UpAxisSign", "int", {I(AUpSign)});
    properties.P("FrontAxis", "int", {I(AFront)});
    properties.P("FrontAxisSign", "int", {I(AFrontSign)});
    properties.P("CoordAxis", "int", {I(ACoord)});
    properties.P("CoordAxisSign", "int", {I(ACoordSign)});
    Top.push_back(std::move(settings));
  }

  // Works on copies and changes nothing in the scene, so one scene can be written again. "Objects"
  // and "Connections" are added even when empty, which is why the tests of missing nodes write
  // their node lists without this method.
  TBytes File() const
  {
    std::vector<TNode> nodes = Top;
    // The scene root every object of the file hangs under.
    TNode objects("Objects");
    objects.Children = Objects;
    nodes.push_back(std::move(objects));
    TNode connections("Connections");
    connections.Children = Links;
    nodes.push_back(std::move(connections));
    return TWriter().Write(nodes);
  }
  std::unique_ptr<TFBXModel> Load(const std::string& AFilename = "") const
  {
    auto model = std::make_unique<TFBXModel>();
    // Set before loading, because textures are searched for in this file's folder. The file itself
    // need not exist, as its bytes come from the stream.
    model->Filename = AFilename;
    // Kept in a named local so that the bytes stay alive for as long as the stream that reads
    // them.
    const TBytes bytes = File();
    TBytesStream stream(bytes);
    // Each load gets a cache of its own, which the model takes over, so nothing carries over from
    // one scene to another.
    model->LoadFromStream(stream, std::make_unique<TFBXCache>());
    return model;
  }
  std::string Error() const
  {
    // Runs the whole import and hands back the message of the Exception it throws; the model is
    // dropped. Texture folders play no part, since no file name is given.
    return MessageOf<Exception>([&] { Load(); });
  }
};

// Every model under the scene root (id 0) as files tie them.
void Root(TScene& AScene, int64_t AModel)
{
  AScene.Link(AModel, 0);
}

TMeshDef* Mesh(const TModelDef& AModel, std::string_view AId)
{
  // EXPECT rather than ASSERT, since gtest's fatal checks return without a value and so fit only
  // functions that return void.
  TMeshDef* mesh = AModel.FindNestedMeshById(AId);
  EXPECT_NE(mesh, nullptr) << AId;
  return mesh;
}

void ExpectMatrixNear(const TMatrix3D& AActual, const TMatrix3D& AExpected)
{
  // The tolerance is absolute, and the element number in a failure is 4 * row + column, so 12 to
  // 14 are the translation.
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(AActual[i], AExpected[i], 1e-5) << "element " << i;
}

void ExpectPointNear(const TPoint3D& AActual, const TPoint3D& AExpected)
{
  // A quarter turn leaves rounding errors, as the cosine of pi / 2 in float is about 4e-8 and not
  // 0. The tolerance takes these in and still tells a shift of 0.0001 apart.
  EXPECT_NEAR(AActual.X, AExpected.X, 1e-5);
  EXPECT_NEAR(AActual.Y, AExpected.Y, 1e-5);
  EXPECT_NEAR(AActual.Z, AExpected.Z, 1e-5);
}

float Degrees(float ARadians)
{
  // Takes an angle in degrees and returns radians, whatever the parameter is called: 180 gives pi.
  return ARadians * 3.14159265358979f / 180;
}

// Where the mesh's transform takes the point.
TPoint3D Placed(const TMeshDef& AMesh, const TPoint3D& APoint)
{
  // Points are row vectors, so the matrix stands on the right and its fourth row is the
  // translation. Parents' transforms are not applied; WorldBoxes does that for a whole tree.
  return APoint * AMesh.Transform;
}

// The mesh's triangles as index triples.
std::vector<uint32_t> Indices(const TCustomMeshDef& AMesh)
{
  // Three entries per triangle, so callers divide the size by 3 to count triangles. A mesh without
  // an index buffer gives an empty list, not an error.
  std::vector<uint32_t> indices;
  if (const TIndexBuffer* buffer = AMesh.IndexSource())
    for (int32_t i = 0; i < buffer->Length(); ++i)
      indices.push_back(buffer->GetIndex(i));
  return indices;
}

// The first texture coordinate of the vertex at the position.
TPointF TexCoordAt(const TVertexBuffer& AVertices, const TPoint3D& APosition)
{
  // Positions are compared exactly, which works because the tests ask for coordinates such as 0
  // and 1 that pass from double to float unchanged.
  for (int32_t i = 0; i < AVertices.Length(); ++i)
    if (AVertices.GetVertex(i) == APosition)
      return AVertices.GetTexCoord(0, i);
  ADD_FAILURE() << "no vertex at the position";
  return {};
}

// ---- transforms ---------------------------------------------------------------------------------

TEST(FBXTransforms, SwapFBXAxesRearrangesTheRotationPartAndKeepsTheFourthRowAndColumn)
{
  // Sixteen different values, so each element of the result shows which element of the source it
  // came from and whether its sign was changed.
  TMatrix3D a;
  for (int i = 0; i < 16; ++i)
    a[i] = float(i + 1); // row r, column c holds 4r + c + 1
  const TMatrix3D b = SwapFBXAxes(a);
  // The first element, 11, is the source's row 2, column 2 (4 * 2 + 2 + 1). Next to it stands -3,
  // row 0, column 2 with its sign changed. The values 4, 8 and 12 and the last row 13 to 16 stay
  // in place.
  const float expected[16] = {11, -3, -7, 4, -9, 1, 5, 8, -10, 2, 6, 12, 13, 14, 15, 16};
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(b[i], expected[i]) << "element " << i;
  EXPECT_TRUE(SwapFBXAxes(TMatrix3D::Identity()).IsIdentity());
}

TEST(FBXTransforms, EulerAnglesTurnXThenYThenZAboutTheFileAxes)
{
  // Each single turn of 90 degrees takes one axis to the next: Y to Z, Z to X, X to Y. A wrong
  // sign would give the opposite axis.
  ExpectPointNear(TPoint3D(0, 1, 0) * FBXRotation({90, 0, 0}), {0, 0, 1});
  ExpectPointNear(TPoint3D(0, 0, 1) * FBXRotation({0, 90, 0}), {1, 0, 0});
  ExpectPointNear(TPoint3D(1, 0, 0) * FBXRotation({0, 0, 90}), {0, 1, 0});
  // With row vectors the leftmost matrix acts first, so this product turns about X, then Y, then
  // Z. Three different angles make any other order give another matrix, which the single turns
  // above could not show.
  ExpectMatrixNear(FBXRotation({30, 40, 50}), TMatrix3D::CreateRotationX(Degrees(30)) *
                                                  TMatrix3D::CreateRotationY(Degrees(40)) *
                                                  TMatrix3D::CreateRotationZ(Degrees(50)));
}

TEST(FBXTransforms, TranslationRotationScalingPivotsAndOffsetsComposeAsFBXDefinesThem)
{
  // Each case becomes a one-mesh file: Entries are the model's properties, Point is taken through
  // the loaded transform, and Expected is where it should land.
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, TPoint3D>> Entries;
    TPoint3D Point, Expected;
  };
  // Worked by hand: scaling first takes (1, 0, 0) to (2, 0, 0), then the turn to (0, 2, 0); the
  // other order would give (0, 1, 0). About the pivot (1, 0, 0), the point (2, 0, 0) becomes (1,
  // 0, 0), turns to (0, 1, 0) and moves back to (1, 1, 0). Pre-rotation acts after the rotation:
  // (1, 0, 0) turns about Z to (0, 1, 0), then about X to (0, 0, 1).
  const std::vector<TCase> cases = {
      {"nothing set", {}, {1, 2, 3}, {1, 2, 3}},
      {"translation", {{"Lcl Translation", {1, 2, 3}}}, {0, 0, 0}, {1, 2, 3}},
      {"rotation after scaling",
       {{"Lcl Scaling", {2, 1, 1}}, {"Lcl Rotation", {0, 0, 90}}},
       {1, 0, 0},
       {0, 2, 0}},
      {"translation after rotation",
       {{"Lcl Rotation", {0, 0, 90}}, {"Lcl Translation", {5, 0, 0}}},
       {1, 0, 0},
       {5, 1, 0}},
      {"rotation about the pivot", {{"Lcl Rotation", {0, 0, 90}}, {"RotationPivot", {1, 0, 0}}}, {2, 0, 0}, {1, 1, 0}},
      {"scaling about the pivot", {{"Lcl Scaling", {2, 2, 2}}, {"ScalingPivot", {1, 1, 1}}}, {2, 1, 1}, {3, 1, 1}},
      {"offsets", {{"RotationOffset", {0, 1, 0}}, {"ScalingOffset", {0, 0, 1}}}, {0, 0, 0}, {0, 1, 1}},
      {"pre-rotation before the rotation",
       {{"PreRotation", {90, 0, 0}}, {"Lcl Rotation", {0, 0, 90}}},
       {1, 0, 0},
       {0, 0, 1}},
      // FBX takes the post-rotation inverted: a node with only a post-rotation turns back.
      {"post-rotation inverted", {{"PostRotation", {0, 0, 90}}}, {1, 0, 0}, {0, -1, 0}},
      {"zero scaling is no scaling", {{"Lcl Scaling", {0, 0, 0}}}, {1, 2, 3}, {1, 2, 3}},
      {"pivot below epsilon ignored", {{"Lcl Rotation", {0, 0, 90}}, {"RotationPivot", {0.0001f, 0, 0}}}, {1, 0, 0}, {0, 1, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScene scene;
    TNode properties = Properties();
    for (const auto& [name, value] : c.Entries) {
      // A prefix test: rfind with position 0 can match only at the start. The "Lcl" properties
      // carry their own name as their type, while pivots, offsets and the other rotations are
      // plain vectors.
      const bool local = name.rfind("Lcl ", 0) == 0;
      PPoint(properties, name, local ? name : "Vector3D", value);
    }
    const int64_t model = scene.Model("Box", "Mesh", std::move(properties));
    Root(scene, model);
    scene.Quad(model);
    const auto def = scene.Load();
    // The tolerance decides the tiny-pivot case: had the pivot of 0.0001 been used, the point
    // would land at (0.0001, 0.9999, 0), ten times the tolerance away from (0, 1, 0).
    ExpectPointNear(Placed(*Mesh(*def, "Box"), c.Point), c.Expected);
  }
}

TEST(FBXTransforms, ATranslationAloneIsTheMatrixsFourthRow)
{
  TScene scene;
  TNode properties = Properties();
  PPoint(properties, "Lcl Translation", "Lcl Translation", {1, 2, 3});
  const int64_t model = scene.Model("Box", "Mesh", std::move(properties));
  Root(scene, model);
  scene.Quad(model);
  const auto def = scene.Load();
  // Compares the full matrix where the cases above follow one point, so a stray value in the
  // rotation part shows as well.
  ExpectMatrixNear(Mesh(*def, "Box")->Transform, TMatrix3D::CreateTranslation({1, 2, 3}));
}

TEST(FBXTransforms, NegativeScalingMirrorsTheMeshOnceAndTurnsItsFacesAround)
{
  TScene scene;
  TNode properties = Properties();
  PPoint(properties, "Lcl Scaling", "Lcl Scaling", {1, -1, 1});
  PPoint(properties, "Lcl Translation", "Lcl Translation", {0, 5, 0});
  const int64_t mirrored = scene.Model("Mirrored", "Mesh", std::move(properties));
  Root(scene, mirrored);
  scene.Quad(mirrored);
  // A child of a mirrored mesh is mirrored in the world as well; its own transform is not.
  const int64_t child = scene.Model("Child", "Mesh");
  scene.Link(child, mirrored);
  scene.Quad(child);
  const int64_t plain = scene.Model("Plain", "Mesh");
  Root(scene, plain);
  scene.Quad(plain);
  // The capture starts before the load because the warnings are logged while the file is read.
  TLogCapture log;
  const auto def = scene.Load();

  const TMeshDef* mesh = Mesh(*def, "Mirrored");
  // The mirroring stays in the transform: (1, 1, 0) scales to (1, -1, 0) and moves up by 5 to (1,
  // 4, 0). The faces are therefore turned by FaceOrientation rather than by changed vertices.
  ExpectPointNear(Placed(*mesh, {1, 1, 0}), {1, 4, 0});
  EXPECT_EQ(mesh->FaceOrientation(), TFaceOrientation::BackFace);
  EXPECT_EQ(Mesh(*def, "Child")->FaceOrientation(), TFaceOrientation::BackFace);
  EXPECT_TRUE(Mesh(*def, "Child")->Transform.IsIdentity());
  EXPECT_EQ(Mesh(*def, "Plain")->FaceOrientation(), TFaceOrientation::FrontFace);
  int warnings = 0;
  for (const std::string& line : log.Lines())
    warnings += line == MirrorWarning ? 1 : 0;
  // Two of the three meshes, Mirrored and Child, are mirrored in the world. The count catches both
  // a missing warning and a repeated one.
  EXPECT_EQ(warnings, 2);
}

TEST(FBXTransforms, GeometricTransformsMoveOnlyTheNodesOwnGeometry)
{
  TScene scene;
  TNode properties = Properties();
  // Written in any case, as exporters do, and typed as vectors.
  PPoint(properties, "GeometricTranslation", "Vector3D", {5, 0, 0});
  // The lower-case name checks that property names are found whatever their case; were it missed,
  // the corners would only be moved and not turned.
  PPoint(properties, "geometricrotation", "Vector3D", {0, 0, 90});
  PPoint(properties, "Lcl Translation", "Lcl Translation", {0, 0, 2});
  const int64_t parent = scene.Model("Parent", "Mesh", std::move(properties));
  Root(scene, parent);
  scene.Quad(parent);
  const int64_t child = scene.Model("Child", "Mesh");
  scene.Link(child, parent);
  scene.Quad(child);
  const auto def = scene.Load();

  const TMeshDef* mesh = Mesh(*def, "Parent");
  // Only "Lcl Translation" reaches the transform. The geometric part has to go into the vertices
  // instead, since in the transform it would be passed on to the child.
  ExpectMatrixNear(mesh->Transform, TMatrix3D::CreateTranslation({0, 0, 2}));
  // (1, 0, 0) turned a quarter about Z, then moved by 5 along X.
  std::vector<TPoint3D> positions = mesh->GetVertexPositions();
  ASSERT_EQ(positions.size(), 4u);
  // Rounding removes the small errors of the quarter turn, so that the exact comparison of
  // std::find can match. Corner (1, 1, 0), for example, turns to (-1, 1, 0) and moves to (4, 1,
  // 0).
  for (TPoint3D& p : positions)
    p = TPoint3D(std::round(p.X), std::round(p.Y), std::round(p.Z));
  for (const TPoint3D& corner : {TPoint3D(5, 0, 0), TPoint3D(5, 1, 0), TPoint3D(4, 1, 0), TPoint3D(4, 0, 0)})
    EXPECT_NE(std::find(positions.begin(), positions.end(), corner), positions.end()) << corner.X << " " << corner.Y;
  // The flat normals turn with the geometry (about Z they stay (0, 0, 1)).
  ExpectPointNear(mesh->VertexSource()->GetNormal(0), {0, 0, 1});
  const TMeshDef* inner = Mesh(*def, "Child");
  EXPECT_TRUE(inner->Transform.IsIdentity());
  const std::vector<TPoint3D> own = inner->GetVertexPositions();
  // The child's corner is still at (1, 0, 0), found here without rounding: the parent's geometric
  // turn and shift never touched its points.
  EXPECT_NE(std::find(own.begin(), own.end(), TPoint3D(1, 0, 0)), own.end());
}

TEST(FBXTransforms, TemplateValuesAndLimitsApplyToNodesWithoutTheirOwn)
{
  TScene scene;
  TNode definitions("Definitions");
  // An "ObjectType" for "Model" holds the template whose values stand in for properties a model
  // does not state. The references taken here are used only until the definitions are moved into
  // the scene.
  TNode& type = definitions.Add("ObjectType", {S("Model")});
  TNode& propertyTemplate = type.Add("PropertyTemplate", {S("FbxNode")});
  TNode& values = propertyTemplate.Add("Properties70");
  PPoint(values, "Lcl Translation", "Lcl Translation", {0, 0, 0});
  PPoint(values, "Lcl Scaling", "Lcl Scaling", {3, 3, 3});
  values.P("TranslationActive", "bool", {I(1)});
  values.P("TranslationMaxX", "double", {D(2)});
  scene.Top.push_back(std::move(definitions));
  TNode properties = Properties();
  PPoint(properties, "Lcl Translation", "Lcl Translation", {5, 0, 0});
  const int64_t model = scene.Model("Box", "Mesh", std::move(properties));
  Root(scene, model);
  scene.Quad(model);
  const auto def = scene.Load();
  // The template's scaling takes (1, 0, 0) to (3, 0, 0). The node's own translation of 5 replaces
  // the template's 0 but is held to the maximum of 2, which gives 5. Without the limit the result
  // would be 8, without the scaling 3.
  ExpectPointNear(Placed(*Mesh(*def, "Box"), {1, 0, 0}), {5, 0, 0});
}

TEST(FBXTransforms, TheFilesAxesTurnToYUp)
{
  struct TCase {
    const char* Name;
    int Up, UpSign, Front, FrontSign, Coord, CoordSign;
    // Up3 is a point in the file's own axes, not always the up direction: one case follows the
    // front axis instead. Expected is the same point after the turn to Y up.
    TPoint3D Up3, Expected;
  };
  // A set of axes is right-handed when Coord x Up = Front. X x Y = Z holds for the first case; for
  // Z up, X x Z = -Y explains the front sign of -1. The last case states -Z where X x Y gives Z,
  // so it is left-handed and nothing turns.
  const TCase cases[] = {
      {"Y up stays", 1, 1, 2, 1, 0, 1, {0, 1, 0}, {0, 1, 0}},
      {"Z up turns to Y", 2, 1, 1, -1, 0, 1, {0, 0, 1}, {0, 1, 0}},
      {"front -Y goes to +Z", 2, 1, 1, -1, 0, 1, {0, -1, 0}, {0, 0, 1}},
      {"X up turns to Y", 0, 1, 2, 1, 1, -1, {1, 0, 0}, {0, 1, 0}},
      {"an axis named twice is ignored", 1, 1, 1, 1, 0, 1, {0, 0, 1}, {0, 0, 1}},
      {"a left-handed system is ignored", 1, 1, 2, -1, 0, 1, {0, 0, 1}, {0, 0, 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScene scene;
    scene.Axes(c.Up, c.UpSign, c.Front, c.FrontSign, c.Coord, c.CoordSign);
    const int64_t top = scene.Model("Top", "Mesh");
    Root(scene, top);
    scene.Quad(top);
    // Only the top of the tree turns; its children keep their transforms.
    const int64_t child = scene.Model("Child", "Mesh");
    scene.Link(child, top);
    scene.Quad(child);
    const auto def = scene.Load();
    ExpectPointNear(Placed(*Mesh(*def, "Top"), c.Up3), c.Expected);
    // If the child turned as well, it would be turned twice in the world, as it already stands
    // under the turned top.
    EXPECT_TRUE(Mesh(*def, "Child")->Transform.IsIdentity());
  }
}

// ---- the tree -----------------------------------------------------------------------------------

TEST(FBXTree, EveryLevelIsPlacedUnderItsParentWhicheverComesFirst)
{
  for (const bool childrenFirst : {false, true}) {
    SCOPED_TRACE(childrenFirst ? "children first" : "parents first");
    TScene scene;
    std::vector<int64_t> ids;
    for (const char* name : {"A", "B", "C", "D"})
      ids.push_back(scene.Model(name, "Mesh"));
    // Reverses the order of the objects in the file only. The ids travel with the nodes, so the
    // links made below mean the same in both runs.
    if (childrenFirst)
      std::reverse(scene.Objects.begin(), scene.Objects.end());
    Root(scene, ids[0]);
    for (size_t i = 1; i < ids.size(); ++i)
      scene.Link(ids[i], ids[i - 1]);
    // Only the deepest model gets a geometry. A, B and C are empty meshes that still have to
    // appear, or D would have no place in the tree.
    scene.Quad(ids[3]);
    TLogCapture log;
    const auto def = scene.Load();
    ASSERT_EQ(def->Meshes()->size(), 1u);
    const TMeshDef* a = (*def->Meshes())[0];
    EXPECT_EQ(a->Id, "A");
    ASSERT_NE(a->FindMeshById("B", false), nullptr);
    const TMeshDef* c = a->FindMeshById("B", false)->FindMeshById("C", false);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->FindMeshById("D", false), nullptr);
    EXPECT_EQ(c->FindMeshById("D", false)->VertexSource()->Length(), 4);
    // A model read once through its parent and again from the object list would be reported as
    // already loaded, so the absence of that line shows that each was placed once.
    for (const std::string& line : log.Lines())
      EXPECT_EQ(line.find("already loaded"), std::string::npos) << line;
  }
}

TEST(FBXTree, NullsBecomeGroupsThatHoldTheirChildren)
{
  TScene scene;
  TNode properties = Properties();
  PPoint(properties, "Lcl Translation", "Lcl Translation", {0, 3, 0});
  const int64_t group = scene.Model("Grp", "Null", std::move(properties));
  Root(scene, group);
  const int64_t inner = scene.Model("Inner", "Null");
  scene.Link(inner, group);
  const int64_t mesh = scene.Model("Box", "Mesh");
  scene.Link(mesh, inner);
  scene.Quad(mesh);
  // A model of a type not converted passes its transform on to what hangs under it.
  TNode cameraProperties = Properties();
  PPoint(cameraProperties, "Lcl Translation", "Lcl Translation", {7, 0, 0});
  const int64_t camera = scene.Model("Cam", "Camera", std::move(cameraProperties));
  scene.Link(camera, group);
  const int64_t underCamera = scene.Model("Lens", "Mesh");
  scene.Link(underCamera, camera);
  scene.Quad(underCamera);
  const auto def = scene.Load();

  ASSERT_EQ(def->Meshes()->size(), 1u);
  const TMeshDef* grp = (*def->Meshes())[0];
  // A Null's mesh takes the model's name with "_Group" added, so lookups of a Null need the
  // suffix.
  EXPECT_EQ(grp->Id, "Grp_Group");
  // Both forms of "no vertices" are accepted: no vertex buffer at all, or an empty one.
  EXPECT_EQ(grp->VertexSource() == nullptr || grp->VertexSource()->Length() == 0, true);
  EXPECT_EQ(grp->Material(), nullptr);
  ASSERT_NE(grp->FindMeshById("Inner_Group", false), nullptr);
  EXPECT_NE(grp->FindMeshById("Inner_Group", false)->FindMeshById("Box", false), nullptr);
  const TMeshDef* lens = grp->FindMeshById("Lens", false);
  ASSERT_NE(lens, nullptr);
  // Lens has no transform of its own, so the 7 along X is the camera's. The group's 3 along Y is
  // not in it, because Grp_Group is still the parent and applies that itself.
  ExpectMatrixNear(lens->Transform, TMatrix3D::CreateTranslation({7, 0, 0}));
  EXPECT_EQ(def->FindNestedMeshById("Cam"), nullptr);
}

TEST(FBXTree, ADuplicateNameIsLeftOutAndALoopIsRefused)
{
  TScene scene;
  const int64_t first = scene.Model("Box", "Mesh");
  Root(scene, first);
  scene.Quad(first);
  // Differs from the first name in letter case alone: names are compared without regard to case,
  // and the first model keeps the place.
  const int64_t second = scene.Model("box", "Mesh");
  Root(scene, second);
  scene.Quad(second);
  TLogCapture log;
  const auto def = scene.Load();
  EXPECT_EQ(def->Meshes()->size(), 1u);
  const std::vector<std::string> lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "mesh box already loaded - ignored"), lines.end());

  TScene loop;
  const int64_t a = loop.Model("A", "Mesh");
  const int64_t b = loop.Model("B", "Null");
  // A hangs under B and B under A, with no link to the root. The import has to notice the circle
  // by itself instead of following it without end; the message names A, which stands first in the
  // file.
  loop.Link(a, b);
  loop.Link(b, a);
  EXPECT_EQ(loop.Error(), "model \"A\" is connected under itself");
}

// ---- geometry -----------------------------------------------------------------------------------

// A quad and a triangle over control points of their own (corner k on control point k) with a
// normal layer as given: the normal of each corner's vertex, in corner order.
std::vector<TPoint3D> CornerNormals(const TLayerSpec& ANormals)
{
  // Seven points used once each, so that every corner has a position of its own. That is what lets
  // the corner's vertex be found again by position, whatever order the loader gives the vertices.
  const std::vector<double> points{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0, 2, 1, 0};
  TScene scene;
  const int64_t model = scene.Model("Box", "Mesh");
  Root(scene, model);
  int64_t geometryId = 0;
  // -4 is ~3 and ends the quad; -7 is ~6 and ends the triangle.
  TNode& geometry = scene.Geometry(geometryId, points, {0, 1, 2, -4, 4, 5, -7});
  // Geometry has already added a layer of flat normals. It is removed first so that the layer
  // under test is the only one in the file.
  std::erase_if(geometry.Children, [](const TNode& ANode) { return ANode.Name == "LayerElementNormal"; });
  geometry.Add(Layer("LayerElementNormal", "Normals", "NormalsIndex", ANormals));
  scene.Link(geometryId, model);
  const auto def = scene.Load();
  const TVertexBuffer* vertices = Mesh(*def, "Box")->VertexSource();
  EXPECT_EQ(vertices->Length(), 7);
  std::vector<TPoint3D> result;
  for (size_t corner = 0; corner < 7; ++corner) {
    const TPoint3D position(static_cast<float>(points[3 * corner]), static_cast<float>(points[3 * corner + 1]),
                            static_cast<float>(points[3 * corner + 2]));
    int32_t vertex = 0;
    while (vertex < vertices->Length() && !(vertices->GetVertex(vertex) == position))
      ++vertex;
    // A corner without a vertex gives (-9, -9, -9), which matches no expected normal, so the case
    // fails at that corner and the list still has one entry per corner.
    result.push_back(vertex < vertices->Length() ? vertices->GetNormal(vertex) : TPoint3D(-9, -9, -9));
  }
  return result;
}

TEST(FBXGeometry, NormalsInEveryMappingAndReferenceMode)
{
  const TPoint3D X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
  // Both faces lie in z = 0 and wind counter-clockwise: a corner the file gives no normal gets its
  // face's, as every reader's corners without one do, rather than drawing black.
  const TPoint3D Face = Z;
  struct TCase {
    const char* Name;
    TLayerSpec Layer;
    std::vector<TPoint3D> Expected;
  };
  // The mapping picks the number to look up: the corner, the polygon or the control point.
  // "IndexToDirect" then goes through Index. In the "by vertex" case point 1 has index 1, the
  // second normal, Y. With five indices for seven corners, corner 4 still reads 1 (Y), and corners
  // 5 and 6 fall back to their face's normal.
  const std::vector<TCase> cases = {
      {"by polygon vertex, direct",
       {"ByPolygonVertex", "Direct", {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}, {}},
       {X, X, X, X, Y, Y, Y}},
      {"by polygon, direct", {"ByPolygon", "Direct", {1, 0, 0, 0, 0, 1}, {}}, {X, X, X, X, Z, Z, Z}},
      {"by vertex, index to direct",
       {"ByVertex", "IndexToDirect", {1, 0, 0, 0, 1, 0}, {0, 1, 0, 1, 1, 0, 1}},
       {X, Y, X, Y, Y, X, Y}},
      {"by vertice, as older files write it",
       {"ByVertice", "Direct", {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0}, {}},
       {X, Y, Z, X, Y, Z, X}},
      {"all same, index", {"AllSame", "Index", {1, 0, 0, 0, 0, 1}, {1}}, {Z, Z, Z, Z, Z, Z, Z}},
      {"an unknown mapping reads by polygon vertex",
       {"Sideways", "Direct", {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}, {}},
       {X, X, X, X, Y, Y, Y}},
      // Indices that lead outside the file's arrays leave the file's normal out of the corner.
      {"index array shorter than the corners",
       {"ByPolygonVertex", "IndexToDirect", {1, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}},
       {X, X, X, X, Y, Face, Face}},
      {"a negative index", {"ByPolygon", "IndexToDirect", {1, 0, 0}, {0, -1}}, {X, X, X, X, Face, Face, Face}},
      {"index past the normals", {"ByPolygon", "IndexToDirect", {1, 0, 0}, {0, 9}}, {X, X, X, X, Face, Face, Face}},
      {"fewer normals than corners", {"ByPolygonVertex", "Direct", {1, 0, 0, 1, 0, 0}, {}}, {X, X, Face, Face, Face, Face, Face}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<TPoint3D> normals = CornerNormals(c.Layer);
    // ASSERT stops here on a wrong length, as the loop below reads Expected at the same positions.
    ASSERT_EQ(normals.size(), c.Expected.size());
    for (size_t i = 0; i < normals.size(); ++i) {
      SCOPED_TRACE(i);
      ExpectPointNear(normals[i], c.Expected[i]);
    }
  }
}

TEST(FBXGeometry, PolygonsBecomeTrianglesAndEveryPositionIndexIsChecked)
{
  TScene scene;
  const int64_t model = scene.Model("Box", "Mesh");
  Root(scene, model);
  int64_t geometry = 0;
  // A pentagon, then a triangle whose end the file forgot: it ends with the array.
  scene.Geometry(geometry, {0, 0, 0, 1, 0, 0, 2, 1, 0, 1, 2, 0, 0, 1, 0}, {0, 1, 2, 3, -5, 0, 2, 4});
  scene.Link(geometry, model);
  const auto def = scene.Load();
  const TMeshDef* mesh = Mesh(*def, "Box");
  // A polygon of n corners gives n - 2 triangles: three for the pentagon and one for the triangle,
  // four in all with three indices each.
  EXPECT_EQ(Indices(*mesh).size(), 3u * 4);
  // The file has eight corners but five points. Corners that agree in position and normal share
  // one vertex.
  EXPECT_EQ(mesh->VertexSource()->Length(), 5);

  TScene bad;
  const int64_t badModel = bad.Model("Box", "Mesh");
  Root(bad, badModel);
  // -4 is ~3, but three points allow only the indices 0 to 2. The message prints the index and the
  // count, hence "3 < 3".
  bad.Geometry(geometry, {0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 1, -4});
  bad.Link(geometry, badModel);
  EXPECT_EQ(bad.Error(), "invalid index for vertex position coordinate: 3 < 3");
}

TEST(FBXGeometry, MissingOrWronglyTypedNodesEndTheImport)
{
  struct TCase {
    const char* Name;
    // Gets the geometry of a valid quad and spoils one thing in it, so the message can come from
    // nothing else.
    std::function<void(TNode&)> Damage;
    std::string Message;
  };
  // The returned function keeps AName by value because it is called after remove has returned. The
  // inner one can take it by reference, as erase_if uses it at once.
  const auto remove = [](const char* AName) {
    return [AName](TNode& AGeometry) {
      std::erase_if(AGeometry.Children, [&](const TNode& ANode) { return ANode.Name == AName; });
    };
  };
  // Replaces the array with one string and keeps the node, so the loader finds the name and has to
  // refuse the type.
  const auto retype = [](const char* AName) {
    return [AName](TNode& AGeometry) {
      for (TNode& child : AGeometry.Children)
        if (child.Name == AName)
          child.Props = {S("text")};
    };
  };
  const std::vector<TCase> cases = {
      {"no vertices", remove("Vertices"), "\"Vertices\" node in \"Geometry\" node not found"},
      {"no normals", remove("LayerElementNormal"), "\"LayerElementNormal\" node in \"Geometry\" node not found"},
      {"no polygons", remove("PolygonVertexIndex"), "\"PolygonVertexIndex\" node in \"Geometry\" node not found"},
      {"vertices as text", retype("Vertices"), "invalid data type in \"Vertices\" property"},
      {"polygons as text", retype("PolygonVertexIndex"), "invalid data type in \"PolygonVertexIndex\" property"},
      {"normals by edge",
       [](TNode& AGeometry) {
         // Children[0] is "MappingInformationType" only because Layer adds that node first;
         // reordering Layer would make this case spoil another node.
         for (TNode& child : AGeometry.Children)
           if (child.Name == "LayerElementNormal")
             child.Children[0].Props = {S("ByEdge")};
       },
       "TFBXModel.LoadGeometryFromNode(): NormalIndex.ByEdge not supported yet"},
      {"UVs by edge",
       [](TNode& AGeometry) {
         // A quad has no UV layer, so this adds one with a mapping that is refused. Unlike
         // normals, leaving UVs out is no error.
         AGeometry.Add(Layer("LayerElementUV", "UV", "UVIndex", {"ByEdge", "Direct", {0, 0}, {}}));
       },
       "TFBXModel.LoadGeometryFromNode(): UVIndex.ByEdge not supported yet"},
      {"materials as floats",
       [](TNode& AGeometry) {
         TNode& layer = AGeometry.Add("LayerElementMaterial", {I(0)});
         layer.Add("Materials", {Floats({0})});
       },
       "invalid data type in \"Materials\" property"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScene scene;
    const int64_t model = scene.Model("Box", "Mesh");
    Root(scene, model);
    // Quad's reference goes straight into Damage, before another object could move it, and the
    // geometry is already linked, so the import does reach it.
    c.Damage(scene.Quad(model));
    EXPECT_EQ(scene.Error(), c.Message);
  }
  // The nodes are written directly, since TScene::File would add the missing "Objects" node.
  TScene noObjects;
  noObjects.Top.push_back(TNode("Connections"));
  EXPECT_EQ(MessageOf<Exception>([&] {
              TFBXModel model;
              const TBytes bytes = TWriter().Write(noObjects.Top);
              TBytesStream stream(bytes);
              model.LoadFromStream(stream, std::make_unique<TFBXCache>());
            }),
            "failed to find \"Objects\" node in file structure (1)");
  EXPECT_EQ(MessageOf<Exception>([&] {
              TFBXModel model;
              const TBytes bytes = TWriter().Write({TNode("Objects")});
              TBytesStream stream(bytes);
              model.LoadFromStream(stream, std::make_unique<TFBXCache>());
            }),
            "failed to find \"Connections\" node in file structure");
}

// An array of ACount doubles, all zero, as a zlib stream: deflate's best ratio (1032 to 1), the
// shape of an array bomb.
TProp ZeroDoubles(uint32_t ACount)
{
  // Eight bytes per double: a count of 1 << 20 makes 8 MiB.
  const TBytes zeros(size_t(ACount) * 8, 0);
  const TBytes packed = ZCompressBytes(zeros.data(), zeros.size(), zcMax, ZWindowZLib);
  TProp array{'d', {}};
  // An FBX array starts with three little-endian 32-bit fields: the number of elements (not
  // bytes), the encoding, where 1 means compressed by zlib, and the length of the packed data. The
  // casts keep the second and third at that width.
  AppendLE(array.Payload, ACount);
  AppendLE(array.Payload, uint32_t(1));
  AppendLE(array.Payload, uint32_t(packed.size()));
  array.Payload.insert(array.Payload.end(), packed.begin(), packed.end());
  return array;
}

TEST(FBXGeometry, AFileWhoseArraysInflateFarBeyondItsSizeIsRefusedWithinItsBound)
{
  // 60 meshes, each with 8 MiB of control points stored in 8 KB: 480 MiB from a file of 500 KB,
  // each array well within what deflate can give. The file may inflate to 64 MiB (a hundred times
  // its size, at least that): the import stops at the array that would pass that, before
  // inflating it.
  const TProp bomb = ZeroDoubles(1 << 20);
  TScene scene;
  for (int i = 0; i < 60; ++i) {
    const int64_t model = scene.Model("Mesh" + std::to_string(i), "Mesh");
    Root(scene, model);
    for (TNode& child : scene.Quad(model).Children)
      if (child.Name == "Vertices")
        child.Props = {bomb};
  }
  const TBytes file = scene.File();
  // Below this size the lower limit of 64 MiB applies: a hundred times 600000 is 60 million bytes,
  // less than the 67108864 expected as the bound. A larger file would make the bound follow its
  // size.
  ASSERT_LT(file.size(), 600000u);
  TFBXModel model;
  // Only the last part of the path appears in the message, so the expected text holds "bomb.fbx"
  // without the folder.
  model.Filename = "/downloads/bomb.fbx";
  TBytesStream stream(file);
  // The model is declared outside the call so that its cache can still be examined after the
  // exception.
  const std::string message =
      MessageOf<EInflateBoundError>([&] { model.LoadFromStream(stream, std::make_unique<TFBXCache>()); });
  const uint64_t bound = uint64_t(64) << 20;
  EXPECT_EQ(message, "FBX file \"bomb.fbx\" (" + std::to_string(file.size()) + " bytes) refused - it inflates beyond " +
                         std::to_string(bound) + " bytes");
  // What was inflated: whole arrays up to the bound, never a byte past it.
  const TInflateBudget& budget = model.Cache()->Inflations()[0]->Budget();
  EXPECT_EQ(budget.Limit(), bound);
  // Equal, not just below: eight arrays of 8 MiB fill the 64 MiB exactly, and the ninth is turned
  // away before any of it is counted. Arrays stored uncompressed therefore add nothing to the
  // count.
  EXPECT_EQ(budget.Used(), bound);
  // The arena may hold other data besides the inflated arrays; the 4 MiB on top leave room for it
  // but not for another whole array of 8 MiB.
  EXPECT_LT(model.Cache()->Arena().Capacity(), bound + (4 << 20));

  // The same arrays in a node no step reads cost nothing: the file imports.
  TScene unread;
  const int64_t quad = unread.Model("Quad", "Mesh");
  Root(unread, quad);
  unread.Quad(quad);
  TNode& takes = unread.Top.emplace_back("Takes");
  for (int i = 0; i < 60; ++i)
    takes.Add("Take", {bomb});
  const auto def = unread.Load();
  EXPECT_EQ(Indices(*Mesh(*def, "Quad")).size(), 6u);
  // One inflated "Take" array would count 8 MiB, so a total below 1024 bytes shows that none was
  // touched.
  EXPECT_LT(def->Cache()->Inflations()[0]->Budget().Used(), 1024u);
}

TEST(FBXGeometry, UVsOfOneGeometryNeverReachTheNext)
{
  TScene scene;
  const int64_t first = scene.Model("First", "Mesh");
  Root(scene, first);
  // The mesh with UVs comes first, since only then could its values be left over for the second.
  // The layer is added in the same statement, while Quad's reference is still good.
  scene.Quad(first).Add(Layer("LayerElementUV", "UV", "UVIndex",
                              {"ByPolygonVertex", "IndexToDirect", {0.25, 0.5, 0.75, 1}, {0, 1, 1, 0}}));
  const int64_t second = scene.Model("Second", "Mesh");
  Root(scene, second);
  scene.Quad(second);
  const auto def = scene.Load();
  const TVertexBuffer* withUVs = Mesh(*def, "First")->VertexSource();
  EXPECT_EQ(TexCoordAt(*withUVs, {0, 0, 0}), TPointF(0.25f, 0.5f));
  // Corners 1 and 2 both have index 1, the pair (0.75, 1). The 1 shows that V is kept as written:
  // turned over, it would be 0.
  EXPECT_EQ(TexCoordAt(*withUVs, {1, 0, 0}), TPointF(0.75f, 1));
  EXPECT_EQ(TexCoordAt(*withUVs, {1, 1, 0}), TPointF(0.75f, 1));
  const TVertexBuffer* without = Mesh(*def, "Second")->VertexSource();
  ASSERT_EQ(without->Length(), 4);
  // Two results are right for a mesh without UVs: vertices with no texture coordinates at all, or
  // coordinates that are all zero.
  if (without->Format().Contains(TVertexFormat::TexCoord0)) {
    for (int32_t i = 0; i < without->Length(); ++i)
      EXPECT_EQ(without->GetTexCoord(0, i), TPointF(0, 0)) << i;
  }
}

TEST(FBXGeometry, ColoursByVertexBecomeTheVerticesColours)
{
  TScene scene;
  const int64_t model = scene.Model("Box", "Mesh");
  Root(scene, model);
  // Two colours of four numbers, red and green. The control points 0 to 3 have the indices 0, 1, 1
  // and 0, so points 1 and 2, at (1, 0, 0) and (1, 1, 0), are the green ones.
  scene.Quad(model).Add(Layer("LayerElementColor", "Colors", "ColorIndex",
                              {"ByVertex", "IndexToDirect", {1, 0, 0, 1, 0, 1, 0, 1}, {0, 1, 1, 0}}));
  const auto def = scene.Load();
  const TVertexBuffer* vertices = Mesh(*def, "Box")->VertexSource();
  ASSERT_EQ(vertices->Length(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    const TPoint3D p = vertices->GetVertex(i);
    const bool green = p == TPoint3D(1, 0, 0) || p == TPoint3D(1, 1, 0);
    EXPECT_EQ(vertices->GetColorF(0, i), green ? TAlphaColorF(0, 1, 0, 1) : TAlphaColorF(1, 0, 0, 1)) << i;
  }
  // The colour set multiplies the material's colour: the mesh's material asks to show it.
  EXPECT_TRUE(Mesh(*def, "Box")->Material()->Reference->UseVertexColor);
}

// ---- materials ----------------------------------------------------------------------------------

// A model with AMaterials materials M0, M1, ... and a strip of APolygons triangles whose material
// indices are AIndices under the mapping given.
std::unique_ptr<TFBXModel> MaterialStrip(int AMaterials, int APolygons, const std::vector<int32_t>& AIndices,
                                         const std::string& AMapping = "ByPolygon")
{
  TScene scene;
  const int64_t model = scene.Model("Strip", "Mesh");
  Root(scene, model);
  std::vector<double> points;
  std::vector<int32_t> polygons;
  for (int i = 0; i < APolygons; ++i) {
    // Each triangle gets three points of its own, so the polygon i always uses the points 3i to 3i
    // + 2, the last one stored as its complement (-3 for the first triangle).
    points.insert(points.end(), {double(i), 0, 0, double(i) + 1, 0, 0, double(i), 1, 0});
    polygons.insert(polygons.end(), {3 * i, 3 * i + 1, ~(3 * i + 2)});
  }
  int64_t geometry = 0;
  TNode& node = scene.Geometry(geometry, points, polygons);
  TNode& layer = node.Add("LayerElementMaterial", {I(0)});
  layer.Add("MappingInformationType", {S(AMapping)});
  layer.Add("ReferenceInformationType", {S("IndexToDirect")});
  layer.Add("Materials", {Ints(AIndices)});
  scene.Link(geometry, model);
  for (int i = 0; i < AMaterials; ++i) {
    TNode properties = Properties();
    properties.P("DiffuseColor", "Color", {D(i / 100.0), D(0.5), D(0.5)});
    // Materials are linked in rising order, so the index i in AIndices means the material "M" + i.
    scene.Link(scene.Material("M" + std::to_string(i), std::move(properties)), model);
  }
  return scene.Load();
}

// The material id of each vertex group of the mesh with its triangle count.
std::vector<std::pair<std::string, size_t>> Groups(const TMeshDef& AMesh)
{
  // One text per group, "group:material", so that a failed comparison shows both names. A mesh
  // without child meshes gives an empty list.
  std::vector<std::pair<std::string, size_t>> groups;
  if (const TMeshDefList* meshes = AMesh.Meshes())
    for (size_t i = 0; i < meshes->size(); ++i) {
      const TMeshDef* group = (*meshes)[i];
      groups.emplace_back(group->Id + ":" + (group->Material() ? group->Material()->Id.str() : ""),
                          Indices(*group).size() / 3);
    }
  return groups;
}

TEST(FBXMaterials, PolygonsJoinTheVertexGroupOfTheirMaterial)
{
  using TGroups = std::vector<std::pair<std::string, size_t>>;
  const auto def = MaterialStrip(2, 3, {0, 1, 1});
  const TMeshDef* mesh = Mesh(*def, "Strip");
  // The mesh keeps an index buffer over its whole strip, three triangles with three indices each,
  // beside those of its groups.
  EXPECT_EQ(Indices(*mesh).size(), 9u);
  EXPECT_EQ(mesh->Material()->Id.str(), "M0Mat");
  EXPECT_EQ(Groups(*mesh), (TGroups{{"Strip_VertexGroup0:M0Mat", 1}, {"Strip_VertexGroup1:M1Mat", 2}}));
  EXPECT_TRUE(mesh->RenderByVertexGroups());

  // "AllSame" gives every polygon the first index.
  EXPECT_EQ(Groups(*Mesh(*MaterialStrip(2, 3, {1}, "AllSame"), "Strip")), (TGroups{{"Strip_VertexGroup1:M1Mat", 3}}));
  // One material makes no groups.
  EXPECT_EQ(Groups(*Mesh(*MaterialStrip(1, 3, {0, 0, 0}), "Strip")), TGroups{});
}

TEST(FBXMaterials, AnIndexPastMaterialsOrPastTheModelsMaterialsIsNeverUsed)
{
  using TGroups = std::vector<std::pair<std::string, size_t>>;
  // Three polygons, two listed indices; the third polygon's is refused and takes the first
  // material, as does an index the model has no material for.
  TLogCapture log;
  // Polygon 0 has index 1, which exists. Polygon 1 has index 7 with only two materials, and
  // polygon 2 has no entry. The last two join group 0, which makes the counts 2 and 1.
  const auto def = MaterialStrip(2, 3, {1, 7});
  EXPECT_EQ(Groups(*Mesh(*def, "Strip")), (TGroups{{"Strip_VertexGroup0:M0Mat", 2}, {"Strip_VertexGroup1:M1Mat", 1}}));
  const std::vector<std::string> lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "mesh Strip: 2 polygons without a valid material index take the first material"),
            lines.end());
}

TEST(FBXMaterials, MoreThanSixtyFourMaterialsEachKeepTheirPolygons)
{
  std::vector<int32_t> indices(70);
  // The order runs backwards, polygon i taking material 69 - i, so groups numbered by first use
  // would come out in the opposite order.
  for (int i = 0; i < 70; ++i)
    indices[size_t(i)] = 69 - i;
  const auto def = MaterialStrip(70, 70, indices);
  const auto groups = Groups(*Mesh(*def, "Strip"));
  ASSERT_EQ(groups.size(), 70u);
  // Group 69 holds polygon 0. It stands last because groups are ordered by material index; a limit
  // of 64 materials would lose it or merge it with another.
  EXPECT_EQ(groups[69].first, "Strip_VertexGroup69:M69Mat");
  EXPECT_EQ(groups[69].second, 1u);
}

TEST(FBXMaterials, ColoursKindsAndTheDefaultMaterial)
{
  TScene scene;
  TNode wood = Properties();
  wood.P("DiffuseColor", "Color", {D(0.5), D(0.25), D(0)});
  wood.P("SpecularColor", "Color", {D(0), D(0), D(0)}); // black leaves the default
  wood.P("ShadingModel", "KString", {S("phong")});       // only "Phong" is Phong
  wood.P("Shininess", "Number", {D(20)});
  wood.P("", "Number", {D(1)});
  const int64_t material = scene.Material("Wood", std::move(wood));
  TNode phong = Properties();
  phong.P("ShadingModel", "KString", {S("Phong")});
  // Not linked to a model on purpose: it is still found below as "ShinyMat".
  scene.Material("Shiny", std::move(phong));
  const int64_t box = scene.Model("Box", "Mesh");
  Root(scene, box);
  scene.Quad(box);
  scene.Link(material, box);
  const int64_t bare = scene.Model("Bare", "Mesh");
  Root(scene, bare);
  scene.Quad(bare);
  const auto def = scene.Load();

  const TMaterialDef* woodMat = def->GetMaterial("WoodMat");
  ASSERT_NE(woodMat, nullptr);
  EXPECT_EQ(woodMat->Diffuse, TAlphaColorF(0.5f, 0.25f, 0, 1));
  // Compared with a fresh material rather than with fixed numbers, so the test still holds if the
  // default specular colour changes.
  EXPECT_EQ(woodMat->Specular, TMaterialDef(def.get(), "x").Specular);
  EXPECT_EQ(woodMat->Kind, TMaterialDefKind::mkDefault);
  EXPECT_EQ(woodMat->SpecPow, 20);
  EXPECT_EQ(def->GetMaterial("ShinyMat")->Kind, TMaterialDefKind::mkPhong);
  // A material that states no diffuse colour gets this light grey (211 of 255 in each channel),
  // the same as the material made for a mesh without one.
  EXPECT_EQ(def->GetMaterial("ShinyMat")->Diffuse, TAlphaColorF(211 / 255.0f, 211 / 255.0f, 211 / 255.0f, 1));
  EXPECT_EQ(Mesh(*def, "Box")->Material()->Id.str(), "WoodMat");
  // A mesh without a material gets one of its own, named "default-" plus the mesh's name. The
  // Blender test below leaves such names out when it counts materials.
  const TMaterialDef* fallback = def->GetMaterial("default-Bare");
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(Mesh(*def, "Bare")->Material()->Id.str(), "default-Bare");
  EXPECT_EQ(fallback->Diffuse, TAlphaColorF(211 / 255.0f, 211 / 255.0f, 211 / 255.0f, 1));
}

TEST(FBXMaterials, OpacityOrElseTheTransparentColourMakesAMaterialBlended)
{
  const struct {
    const char* Name;
    // Only the first number of each list is written, as both properties are single values.
    std::vector<std::pair<const char*, std::vector<double>>> Numbers; // "Opacity", "TransparencyFactor"
    std::vector<double> Transparent;                                   // "TransparentColor", when given
    // What must come out: a stated "Opacity" wins. Otherwise opacity is 1 minus colour times
    // factor: the grey case gives 1 - 0.6 * 0.5 = 0.7 and the black one 1 - 0 * 1 = 1. White gives
    // 0 and is then taken as 1, with no blending.
    bool UseOpacity;
    float Opacity;
  } cases[] = {
      // As Blender writes a material of alpha 0.5: the transparent colour is the diffuse one.
      {"Blender", {{"TransparencyFactor", {0.5}}, {"Opacity", {0.5}}}, {0.1, 0.8, 0.1}, true, 0.5f},
      {"opacity alone", {{"Opacity", {0.25}}}, {}, true, 0.25f},
      {"opaque", {{"Opacity", {1}}}, {}, false, 1},
      // Maya's opaque material: a factor of 1 over a black transparent colour.
      {"black transparent colour", {{"TransparencyFactor", {1}}}, {0, 0, 0}, false, 1},
      {"grey transparent colour", {{"TransparencyFactor", {0.5}}}, {0.6, 0.6, 0.6}, true, 0.7f},
      // Nothing of it would show: taken as opaque.
      {"white transparent colour", {{"TransparencyFactor", {1}}}, {1, 1, 1}, false, 1},
      {"nothing", {}, {}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScene scene;
    TNode properties = Properties();
    for (const auto& [name, value] : c.Numbers)
      properties.P(name, "Number", {D(value[0])});
    if (!c.Transparent.empty())
      properties.P("TransparentColor", "Color", {D(c.Transparent[0]), D(c.Transparent[1]), D(c.Transparent[2])});
    const int64_t material = scene.Material("Glass", std::move(properties));
    const int64_t box = scene.Model("Box", "Mesh");
    Root(scene, box);
    scene.Quad(box);
    scene.Link(material, box);
    const auto def = scene.Load();
    const TMaterialDef* glass = def->GetMaterial("GlassMat");
    ASSERT_NE(glass, nullptr);
    EXPECT_EQ(glass->UseOpacity, c.UseOpacity);
    EXPECT_NEAR(glass->Opacity, c.Opacity, 1e-6);
    // No colour set: the material shows its own colour.
    EXPECT_FALSE(glass->UseVertexColor);
  }
}

// Gives each test a folder with a few small pictures in known places. Found loads a scene as if it
// lay in "models" and reports which picture was taken.
class FBXTextures : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    std::filesystem::create_directories(Dir.path() / "models" / "textures");
    std::filesystem::create_directories(Dir.path() / "models" / "Sub");
    std::filesystem::create_directories(Dir.path() / "elsewhere");
    // The odd case of "Sub/Bark.PNG" tests the search on file systems that tell case apart.
    // "elsewhere/far.png" does exist, so an empty result for it means it was refused and not just
    // missing.
    for (const char* name : {"models/wood.png", "models/textures/stone.png", "models/Sub/Bark.PNG", "elsewhere/far.png"})
      TBitmap(2, 2).SaveToFile(Dir.file(name));
  }
  // The file each channel of the material with one texture on it names, found for the Media and
  // RelativeFilename values given.
  std::string Found(std::string_view AMedia, std::string_view ARelative, std::string_view AProperty = "DiffuseColor",
                    TColorChannelDef AChannel = TColorChannelDef::Diffuse)
  {
    TScene scene;
    const int64_t material = scene.Material("Wood");
    const int64_t texture = scene.Texture("Tex", AMedia, ARelative);
    scene.Link(texture, material, AProperty);
    // No "scene.fbx" is written; the name only tells the loader which folder to search. The scene
    // has no model either, as materials and their textures load without one.
    const auto def = scene.Load(Dir.file("models/scene.fbx"));
    const TTextureDef* slot = def->GetMaterial("WoodMat")->GetTexture(AChannel);
    // An empty string stands for "no texture in this channel", so a test can compare for both
    // outcomes.
    return slot ? slot->AssetRef()->OriginalFilename() : std::string();
  }

  // gtest makes a new fixture object for each test, so each one starts with a folder of its own.
  qvtest::TempDir Dir;
};

TEST_F(FBXTextures, TexturesAreFoundUnderTheModelsFolderOnly)
{
  const std::string models = Dir.file("models") + "/";
  EXPECT_EQ(Found("wood.png", ""), models + "wood.png");
  EXPECT_EQ(Found("textures/stone.png", ""), models + "textures/stone.png");
  // A Windows path: the bare name beside the model, then in its "textures" folder.
  EXPECT_EQ(Found("C:\\models\\wood.png", ""), models + "wood.png");
  // "stone.png" lies only in "textures", so this path is found by the second step, after the look
  // beside the model has failed.
  EXPECT_EQ(Found("D:\\art\\stone.png", ""), models + "textures/stone.png");
  // Any letter case, folders with '\'.
  EXPECT_EQ(Found("sub\\bark.png", ""), models + "Sub/Bark.PNG");
  // The relative name when the media name leads nowhere.
  EXPECT_EQ(Found("gone.png", "..\\models\\textures\\stone.png"), models + "textures/stone.png");
  // Never outside the model's folder.
  EXPECT_EQ(Found(Dir.file("elsewhere/far.png"), ""), "");
  // Both names lead to a real file when followed from the model's folder, so neither may be tried
  // as it stands.
  EXPECT_EQ(Found("../elsewhere/far.png", "../elsewhere/far.png"), "");
  EXPECT_EQ(Found("gone.png", "gone.png"), "");
}

TEST_F(FBXTextures, TheConnectionsPropertyChoosesTheChannel)
{
  // An empty property makes a plain object link, and such a texture goes to the diffuse channel.
  EXPECT_NE(Found("wood.png", "", "", TColorChannelDef::Diffuse), "");
  EXPECT_NE(Found("wood.png", "", "EmissiveColor", TColorChannelDef::Emissive), "");
  EXPECT_NE(Found("wood.png", "", "AmbientColor", TColorChannelDef::Ambient), "");
  EXPECT_NE(Found("wood.png", "", "Bump", TColorChannelDef::Specular), "");
  EXPECT_EQ(Found("wood.png", "", "TransparentColor", TColorChannelDef::Diffuse), "");

  TScene scene;
  const int64_t material = scene.Material("Wood");
  scene.Link(scene.Texture("Normal", "wood.png", ""), material, "NormalMap");
  scene.Link(scene.Texture("Spec", "textures/stone.png", ""), material, "SpecularColor");
  // Of a layered texture only the first texture counts.
  const int64_t layered = scene.NextId++;
  scene.Objects.push_back(Object("LayeredTexture", layered, "Layers", "LayeredTexture", ""));
  scene.Objects.back().Add("Version", {I(101)});
  scene.Link(layered, material, "DiffuseColor");
  // The chain is texture to layered texture to material. The property that names the channel is on
  // the second link, so this first one needs none.
  scene.Link(scene.Texture("First", "wood.png", ""), layered);
  scene.Link(scene.Texture("Second", "textures/stone.png", ""), layered);
  const auto def = scene.Load(Dir.file("models/scene.fbx"));
  const TMaterialDef* wood = def->GetMaterial("WoodMat");
  // A texture linked to "NormalMap" changes the material's kind, and one linked to "SpecularColor"
  // turns on its specular use; neither is stated by the material itself.
  EXPECT_EQ(wood->Kind, TMaterialDefKind::mkNormalMap);
  EXPECT_TRUE(wood->UseSpecular);
  ASSERT_NE(wood->GetTexture(TColorChannelDef::Diffuse), nullptr);
  EXPECT_EQ(wood->GetTexture(TColorChannelDef::Diffuse)->AssetRef()->OriginalFilename(), Dir.file("models/wood.png"));
  // Four pictures are linked but three count: normal, specular and the first layer as diffuse.
  EXPECT_EQ(wood->Textures()->size(), 3u);
}

TEST_F(FBXTextures, MaterialsOfOneFileShareATextureAsset)
{
  TScene scene;
  const int64_t first = scene.Material("First");
  const int64_t second = scene.Material("Second");
  scene.Link(scene.Texture("A", "wood.png", ""), first, "DiffuseColor");
  scene.Link(scene.Texture("B", "wood.png", ""), second, "DiffuseColor");
  const auto def = scene.Load(Dir.file("models/scene.fbx"));
  // The asset references themselves are compared, not their file names: two texture objects that
  // name one file must lead to one shared asset.
  EXPECT_EQ(def->GetMaterial("FirstMat")->GetTexture(TColorChannelDef::Diffuse)->AssetRef(),
            def->GetMaterial("SecondMat")->GetTexture(TColorChannelDef::Diffuse)->AssetRef());
}

} // namespace

// ---- files Blender wrote ------------------------------------------------------------------------

namespace {

std::string BlenderFolder()
{
  // The folder of test data comes from the environment; without the variable the files are looked
  // for under "blender" in the current directory.
  const char* folder = std::getenv("QV_TEST_DATA");
  return std::string(folder ? folder : ".") + "/blender/";
}

std::unique_ptr<TFBXModel> LoadBlenderFile(const std::string& AName)
{
  auto model = std::make_unique<TFBXModel>();
  // The full path, because it serves twice: the stream opens it, and the texture search starts
  // from its folder.
  model->Filename = BlenderFolder() + AName;
  TFileStream stream(model->Filename, fmOpenRead);
  model->LoadFromStream(stream, std::make_unique<TFBXCache>());
  return model;
}

// Per mesh with vertices of its own: its vertices' box in the model's space.
void WorldBoxes(const TMeshDef& AMesh, const TMatrix3D& AParent, std::map<std::string, TBoundingBox>& ABoxes)
{
  // With row vectors the mesh's own transform stands left of its parent's, so it acts first. The
  // product is handed down, which makes it the path from the mesh to the model's space.
  const TMatrix3D world = AMesh.Transform * AParent;
  // Vertex groups are child meshes too. Left in, the three groups of "three_materials.fbx" could
  // be counted as meshes of their own, where one is expected.
  if (dynamic_cast<const TVertexGroupDef*>(&AMesh) == nullptr && AMesh.VertexSource() != nullptr &&
      AMesh.VertexSource()->Length() > 0) {
    std::vector<TPoint3D> points = AMesh.GetVertexPositions();
    for (TPoint3D& point : points)
      point = point * world;
    // Boxes are kept by mesh id, so the size of the map is the number of meshes with vertices.
    ABoxes[AMesh.Id] = TBoundingBox::Create(points);
  }
  if (const TMeshDefList* meshes = AMesh.Meshes())
    for (size_t i = 0; i < meshes->size(); ++i)
      WorldBoxes(*(*meshes)[i], world, ABoxes);
}

} // namespace

TEST(FBXBlenderScenes, EachFileHasTheMeshesTrianglesAndMaterialsBlenderCounted)
{
  struct TCase {
    const char* File;
    int Meshes, Triangles, Materials;
  };
  // blender/counts.json: meshes, triangles and materials of each scene.
  const TCase cases[] = {{"textured_cube.fbx", 1, 12, 1},
                         {"three_materials.fbx", 1, 18, 3},
                         {"hierarchy.fbx", 3, 74, 0},
                         {"skinned_cylinder.fbx", 1, 92, 0},
                         {"object_anim.fbx", 1, 12, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const auto model = LoadBlenderFile(c.File);
    std::map<std::string, TBoundingBox> boxes;
    WorldBoxes(*model, TMatrix3D::Identity(), boxes);
    EXPECT_EQ(int(boxes.size()), c.Meshes);
    int triangles = 0;
    for (const auto& [id, box] : boxes)
      triangles += int(Indices(*model->FindNestedMeshById(id)).size() / 3);
    EXPECT_EQ(triangles, c.Triangles);
    int materials = 0;
    // Materials the loader made for meshes without one are left out, as Blender's counts cover
    // only those in the scene: "hierarchy.fbx" has none.
    for (const auto& [id, entry] : model->Materials())
      materials += std::string_view(id).starts_with("default-") ? 0 : 1;
    EXPECT_EQ(materials, c.Materials);
  }
  // The checker texture beside the file feeds the cube's diffuse colour; the tiles' faces go to
  // their three materials in turn.
  RegisterVaultrixClasses();
  // The classes are registered just before this, as the texture fixture does before its loads.
  const auto cube = LoadBlenderFile("textured_cube.fbx");
  const TTextureDef* checker = cube->GetMaterial("CheckerMat")->GetTexture(TColorChannelDef::Diffuse);
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(checker->AssetRef()->OriginalFilename(), BlenderFolder() + "checker.png");
  using TGroups = std::vector<std::pair<std::string, size_t>>;
  // The model lives only until the end of this statement, which is enough because Groups returns
  // copied names and counts. The 18 triangles split into 6 per colour.
  EXPECT_EQ(Groups(*LoadBlenderFile("three_materials.fbx")->FindNestedMeshById("Tiles")),
            (TGroups{{"Tiles_VertexGroup0:RedMat", 6}, {"Tiles_VertexGroup1:GreenMat", 6},
                     {"Tiles_VertexGroup2:BlueMat", 6}}));
}

// Blender's OBJ file of the same scene holds every object's vertices in the scene's space, Y up:
// the FBX tree (root turned from Blender's Z up, scaled to centimetres, non-uniform scalings under
// rotations three levels deep) puts each mesh in the same place, a hundred times as large.
TEST(FBXBlenderScenes, TheHierarchyStandsWhereBlendersOBJFilePutsIt)
{
  std::map<std::string, TBoundingBox> fbx;
  WorldBoxes(*LoadBlenderFile("hierarchy.fbx"), TMatrix3D::Identity(), fbx);
  std::map<std::string, std::vector<TPoint3D>> points;
  std::ifstream file(BlenderFolder() + "hierarchy.obj");
  std::string line, object;
  // Only "o" and "v" lines matter. The first word is compared whole, so "vn" and "vt" lines are
  // not mistaken for positions.
  while (std::getline(file, line)) {
    std::istringstream words(line);
    // The file's numbers are written with a decimal point whatever the process's locale.
    words.imbue(std::locale::classic());
    std::string kind;
    words >> kind;
    if (kind == "o") {
      // The name holds for the "v" lines that follow until the next "o" line, so the points gather
      // per object.
      words >> object;
    } else if (kind == "v") {
      TPoint3D p;
      words >> p.X >> p.Y >> p.Z;
      // The FBX tree is in centimetres, a hundred times the OBJ file's units.
      points[object].push_back(p * 100);
    }
  }
  std::map<std::string, TBoundingBox> obj;
  for (const auto& [name, corners] : points)
    obj[name] = TBoundingBox::Create(corners);
  // ASSERT on both counts, since with equal counts and each OBJ name found below, the FBX file can
  // hold no further mesh.
  ASSERT_EQ(obj.size(), 3u);
  ASSERT_EQ(fbx.size(), 3u);
  for (const auto& [name, box] : obj) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fbx.contains(name));
    // Both sides are divided by 100 again so that the tolerance of 1e-5 applies in the scene's own
    // units; on centimetres it would be a hundred times as strict.
    ExpectPointNear(fbx[name].MinCorner() / 100, box.MinCorner() / 100);
    ExpectPointNear(TPoint3D(fbx[name].Right, fbx[name].Bottom, fbx[name].Far) / 100,
                    TPoint3D(box.Right, box.Bottom, box.Far) / 100);
  }
}
