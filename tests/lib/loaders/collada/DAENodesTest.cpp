// The node tree: the matrix convention (a column-vector matrix of the file against the framework's
// row vectors), every kind of transformation element in document order, geometries instanced
// several times, material binding, instance_node urls (cycles, other documents read once), joints
// and humanoids, and the lights and cameras placed by their nodes.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/formats/obm/Quelmar.DefTypes.ModelFiles.h"
#include "lib/loaders/collada/DAETestSupport.h"
#include "platform/Controls3D.h"
#include "platform/SysUtils.h"

namespace {

using daetest::Bind;
using daetest::Document;
using daetest::ExpectNear;
using daetest::Geometry;
using daetest::Input;
using daetest::InstanceGeometry;
using daetest::Library;
using daetest::Node;
using daetest::Scene;
using daetest::Source;
using daetest::Transformed;
using daetest::ZUp;
using qvtest::MessageOf;

// A triangle "G" with the material symbol "paint", and the materials Red and Blue.
const std::string TriangleGeometry = Geometry("G", Source("P", "0 0 0  1 0 0  0 1 0", {"X", "Y", "Z"}) +
                                                                     "<vertices id=\"V\">" + Input("POSITION", "P") +
                                                                     "</vertices><triangles count=\"1\" material=\"paint\">" +
                                                                     Input("VERTEX", "V", 0) + "<p>0 1 2</p></triangles>");
const std::string Triangle = Library("geometries", TriangleGeometry);
const std::string Materials =
    Library("effects", daetest::Effect("RedFx", "<technique sid=\"common\"><lambert><diffuse><color>1 0 0 1</color></diffuse>"
                                                "</lambert></technique>") +
                           daetest::Effect("BlueFx", "<technique sid=\"common\"><lambert><diffuse><color>0 0 1 1</color>"
                                                     "</diffuse></lambert></technique>")) +
    Library("materials", daetest::Material("Red", "RedFx") + daetest::Material("Blue", "BlueFx"));

class DAENodesTest : public daetest::TDAEFixture {
protected:
  static std::string Fixture(const std::string& AName) { return std::string(QV_DAE_BLENDER_FIXTURES) + "/" + AName; }
  // The transformation the triangle gets from the node "N" with the elements given.
  TMatrix3D Placed(const std::string& AElements)
  {
    FDef = Load(Document(Triangle + Scene(Node("N", AElements + InstanceGeometry("G")))));
    return FDef->FindMeshById("G", true)->Transform;
  }

  TLoadedModelDef FDef;
};

} // namespace

// The convention settled on a file Blender wrote: Root turned 30 degrees about Z and raised 1 along
// Z, Arm 2 along Root's X, Hand 1 along Arm's X. A matrix of the file is a column-vector matrix
// written row by row; read as the framework's row-vector matrix it is transposed, and each node's
// place is its own matrix times its parent's.
TEST_F(DAENodesTest, MatrixConventionOnAFileBlenderWrote)
{
  TLoadedModelDef def = Loader.LoadModelDefFromFile(nullptr, Fixture("hierarchy.dae"));
  const float c = std::cos(3.14159265f / 6), s = std::sin(3.14159265f / 6);
  // The file's Z is up: the model holds each place turned to Y up.
  const TMatrix3D arm = def->FindMeshById("Cube-mesh", true)->Transform;
  ExpectNear(Transformed({0, 0, 0}, arm), ZUp({2 * c, 2 * s, 1}));
  ExpectNear(Transformed({1, 0, 0}, arm), ZUp({3 * c, 3 * s, 1}));
  ExpectNear(Transformed({0, 1, 0}, arm), ZUp({2 * c - s, 2 * s + c, 1}));
  ExpectNear(Transformed({0, 0, 0}, def->FindMeshById("Sphere-mesh", true)->Transform), ZUp({3 * c, 3 * s, 1}));
  // The nodes keep their own transformations; the meshes stand where the whole chain puts them.
  const TDAEModel& model = Model(def);
  ASSERT_EQ(model.Scenes().size(), 1u);
  ASSERT_EQ(model.Scenes()[0]->Nodes.size(), 1u);
  const TDAEVisualNode& root = *model.Scenes()[0]->Nodes[0];
  EXPECT_EQ(root.Id, "Root");
  ExpectNear(Transformed({0, 0, 0}, root.Transformation), {0, 0, 1});
  ExpectNear(Transformed({0, 0, 0}, root.Children[0]->Transformation), {2, 0, 0});
}

// The model comes out with Y up: a Z-up or X-up document is turned above its top nodes, so that its
// meshes and root joints stand the way round the file means (the vertices and the nodes' own
// transformations keep the file's numbers).
TEST_F(DAENodesTest, TheUpAxisIsTurnedToY)
{
  const struct {
    const char* Axis;
    TPoint3D Mesh, Joint;
  } cases[] = {
      {"Y_UP", {1, 2, 3}, {1, 2, 4}},
      {"Z_UP", {1, 3, -2}, {1, 4, -2}},
      {"X_UP", {-2, 1, 3}, {-2, 1, 4}},
      {"", {1, 2, 3}, {1, 2, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Axis);
    const std::string asset = std::string("<asset><up_axis>") + c.Axis + "</up_axis></asset>";
    const std::string scene = Node("N", "<translate>1 2 3</translate>" + InstanceGeometry("G") +
                                            Node("Bone", "<translate>0 0 1</translate>", " type=\"JOINT\""));
    TLoadedModelDef def = Load(Document(Triangle + Scene(scene), asset));
    ExpectNear(Transformed({0, 0, 0}, def->FindMeshById("G", true)->Transform), c.Mesh);
    ASSERT_NE(def->Humanoids(), nullptr);
    ExpectNear(Transformed({0, 0, 0}, (*def->Humanoids())[0]->Root()->Transform), c.Joint);
    ExpectNear(Transformed({0, 0, 0}, Model(def).Scenes()[0]->Nodes[0]->Transformation), {1, 2, 3});
  }
}

// The elements of a node apply in document order, the last outermost; translations add up; a
// matrix is one element among the others.
TEST_F(DAENodesTest, TransformationElementsInDocumentOrder)
{
  const struct {
    const char* Elements;
    TPoint3D From, To;
  } cases[] = {
      {"<translate>1 2 3</translate><rotate>0 0 1 90</rotate>", {1, 0, 0}, {1, 3, 3}},
      {"<rotate>0 0 1 90</rotate><translate>1 2 3</translate>", {1, 0, 0}, {-2, 2, 3}},
      {"<translate>1 0 0</translate><translate>0 2 0</translate>", {0, 0, 0}, {1, 2, 0}},
      {"<translate>0 0 5</translate><scale>2 3 4</scale>", {1, 1, 1}, {2, 3, 9}},
      {"<matrix>1 0 0 5  0 1 0 6  0 0 1 7  0 0 0 1</matrix>", {0, 0, 0}, {5, 6, 7}},
      {"<matrix>0 -1 0 0  1 0 0 0  0 0 1 0  0 0 0 1</matrix>", {1, 0, 0}, {0, 1, 0}},
      {"<matrix>1 0 0 5  0 1 0 6  0 0 1 7  0 0 0 1</matrix><translate>1 0 0</translate>", {0, 0, 0}, {6, 6, 7}},
      {"<rotate>1 1 1 120</rotate>", {1, 0, 0}, {0, 1, 0}},
      {"<rotate>0 0 0 45</rotate>", {1, 2, 3}, {1, 2, 3}},
      {"<lookat>0 0 5  0 0 0  0 1 0</lookat>", {0, 0, -1}, {0, 0, 4}},
      {"<lookat>0 0 5  0 0 0  0 1 0</lookat>", {1, 0, 0}, {1, 0, 5}},
      {"<lookat>5 0 0  0 0 0  0 1 0</lookat>", {0, 0, -1}, {4, 0, 0}},
      {"<skew>45 0 1 0 1 0 0</skew>", {0, 1, 0}, {1, 1, 0}},
      {"<skew>45 0 1 0 1 0 0</skew>", {1, 0, 0}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Elements);
    ExpectNear(Transformed(c.From, Placed(c.Elements)), c.To);
  }
  EXPECT_EQ(MessageOf<Exception>([&] { Placed("<translate>1 2</translate>"); }),
            "translate of node \"N\" holds 2 numbers, 3 needed");
  EXPECT_EQ(MessageOf<Exception>([&] { Placed("<matrix>1 0 0 0</matrix>"); }), "matrix of node \"N\" holds 4 numbers, 16 needed");
  EXPECT_EQ(MessageOf<Exception>([&] { Placed("<scale>1 nan 1</scale>"); }), "node \"N\": its transformation is not finite");
}

// Every instance of a geometry shows: the first is the geometry's mesh, each further one a copy
// with an id of its own, its own place and its own materials. An instance that binds nothing, or
// a symbol no binding names, gets the model's one light grey default material.
TEST_F(DAENodesTest, EveryInstanceOfAGeometryShows)
{
  const std::string two = Library(
      "geometries", TriangleGeometry + Geometry("Two", Source("P", "0 0 0  1 0 0  0 1 0", {"X", "Y", "Z"}) + "<vertices id=\"V\">" +
                                        Input("POSITION", "P") + "</vertices><triangles count=\"1\" material=\"paint\">" +
                                        Input("VERTEX", "V", 0) + "<p>0 1 2</p></triangles><triangles count=\"1\" material=\"trim\">" +
                                        Input("VERTEX", "V", 0) + "<p>0 2 1</p></triangles>"));
  const std::string scene =
      Node("A", "<translate>1 0 0</translate>" + InstanceGeometry("G", Bind("paint", "Red"))) +
      Node("B", "<translate>2 0 0</translate>" + InstanceGeometry("G", Bind("PAINT", "Blue"))) +
      Node("C", "<translate>3 0 0</translate>" + InstanceGeometry("G")) +
      Node("D", InstanceGeometry("Two", Bind("paint", "Red"))) + Node("E", InstanceGeometry("Two", Bind("trim", "Blue")));
  TLoadedModelDef def = Load(Document(Materials + two + Scene(scene)));
  const struct {
    const char* Id;
    float X;
    const char* Material;
  } instances[] = {{"G", 1, "Red"}, {"G_2", 2, "Blue"}, {"G_3", 3, "default-G_3"}};
  for (const auto& instance : instances) {
    const TMeshDef* mesh = def->FindMeshById(instance.Id, false);
    ASSERT_NE(mesh, nullptr) << instance.Id;
    ExpectNear(Transformed({0, 0, 0}, mesh->Transform), {instance.X, 0, 0});
    ASSERT_NE(mesh->Material(), nullptr);
    EXPECT_EQ(mesh->Material()->Id.str(), instance.Material) << instance.Id;
    EXPECT_EQ(mesh->Material()->Reference, def->GetMaterial(instance.Material)) << instance.Id;
    EXPECT_EQ(mesh->VertexSource()->Length(), 3);
  }
  const TMaterialDef* grey = def->GetMaterial("default-G_3");
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(grey->Diffuse, (TAlphaColorF{211 / 255.0f, 211 / 255.0f, 211 / 255.0f, 1}));
  // A geometry of two primitives: the copy's primitives take the copy's id; what a node leaves
  // unbound is grey.
  const struct {
    const char* Id;
    const char* First;
    const char* Second;
  } splits[] = {{"Two", "Red", "default-G_3"}, {"Two_2", "default-G_3", "Blue"}};
  for (const auto& split : splits) {
    const TMeshDef* mesh = def->FindMeshById(split.Id, false);
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(mesh->Meshes(), nullptr);
    ASSERT_EQ(mesh->Meshes()->size(), 2u);
    EXPECT_EQ((*mesh->Meshes())[0]->Id.str(), std::string(split.Id) + "_0");
    EXPECT_EQ((*mesh->Meshes())[0]->Material()->Id.str(), split.First) << split.Id;
    EXPECT_EQ((*mesh->Meshes())[1]->Material()->Id.str(), split.Second) << split.Id;
  }
  EXPECT_EQ(Model(def).MeshPlacements().size(), 5u);
}

// The names a model stores: the n-th placement of a geometry is the first free of id_n, id_n+1,
// ... (passing over a geometry the file names G_3 itself); a sid taken among a joint's children
// is the first free of sid_2, sid_3, ..., counted per parent.
TEST_F(DAENodesTest, CopiesAndSiblingJointsKeepTheirNames)
{
  const std::string named = Geometry("G_3", Source("Q", "0 0 0  1 0 0  0 1 0", {"X", "Y", "Z"}) + "<vertices id=\"W\">" +
                                                Input("POSITION", "Q") + "</vertices><triangles count=\"1\">" +
                                                Input("VERTEX", "W", 0) + "<p>0 1 2</p></triangles>");
  std::string scene;
  const char* geometries[] = {"G", "G", "G_3", "G", "G", "G"};
  for (size_t i = 0; i < std::size(geometries); ++i)
    scene += Node("N" + std::to_string(i), "<translate>" + std::to_string(i) + " 0 0</translate>" +
                                               InstanceGeometry(geometries[i]));
  const std::string bone = "<node sid=\"Bone\" type=\"JOINT\"/>";
  const std::string joint = " type=\"JOINT\"";
  scene += Node("Hips", "<node sid=\"Bone_2\" type=\"JOINT\"/>" + bone + bone + bone + Node("Spine", bone, joint), joint);
  TLoadedModelDef def = Load(Document(Library("geometries", TriangleGeometry + named) + Scene(scene)));
  const char* ids[] = {"G", "G_2", "G_3", "G_4", "G_5", "G_6"};
  for (size_t i = 0; i < std::size(ids); ++i) {
    const TMeshDef* mesh = def->FindMeshById(ids[i], false);
    ASSERT_NE(mesh, nullptr) << ids[i];
    EXPECT_EQ(mesh->Id.str(), ids[i]);
    ExpectNear(Transformed({0, 0, 0}, mesh->Transform), {float(i), 0, 0});
  }
  const TJointDef* hips = (*def->Humanoids())[0]->Root();
  ASSERT_NE(hips->Joints(), nullptr);
  EXPECT_EQ(hips->Joints()->Keys(), (std::vector<std::string>{"Bone_2", "Bone", "Bone_3", "Bone_4", "Spine"}));
  EXPECT_EQ(hips->FindJointById("Spine")->Joints()->Keys(), std::vector<std::string>{"Bone"});
}

// instance_node: a node of library_nodes stands below every node that instances it; a node that
// instances itself, directly or through others, fails the import; a node of another document
// beside the model is read from that document, once for all its urls.
TEST_F(DAENodesTest, InstanceNodeUrlsCyclesAndOtherDocuments)
{
  const std::string arm = "<library_nodes>" + Node("arm", "<translate>0 1 0</translate>" + InstanceGeometry("G")) +
                          "</library_nodes>";
  TLoadedModelDef def = Load(Document(
      Triangle + arm +
      Scene(Node("left", "<translate>-5 0 0</translate><instance_node url=\"#arm\"/>") +
            Node("right", "<translate>5 0 0</translate><instance_node url=\"#ARM\"/>"))));
  ExpectNear(Transformed({0, 0, 0}, def->FindMeshById("G", true)->Transform), {-5, 1, 0});
  ExpectNear(Transformed({0, 0, 0}, def->FindMeshById("G_2", true)->Transform), {5, 1, 0});
  const TDAEModel& model = Model(def);
  EXPECT_EQ(model.Scenes()[0]->Nodes[0]->Instances, std::vector<TDAEVisualNode*>{model.Scenes()[0]->Nodes[1]->Instances[0]});

  const std::string cycle = "<library_nodes>" + Node("a", "<instance_node url=\"#b\"/>") +
                            Node("b", "<translate>1 0 0</translate><instance_node url=\"#a\"/>") + "</library_nodes>";
  EXPECT_EQ(MessageOf<Exception>([&] { Load(Document(cycle + Scene(Node("top", "<instance_node url=\"#a\"/>")))); }),
            "node \"a\" instances itself (instance_node)");
  EXPECT_EQ(MessageOf<Exception>([&] { Load(Document(Scene(Node("self", "<instance_node url=\"#self\"/>")))); }),
            "node \"self\" instances itself (instance_node)");
  EXPECT_EQ(MessageOf<EDAEError>([&] { Load(Document(Scene(Node("n", "<instance_node url=\"#nowhere\"/>")))); }),
            "Mesh-ID #nowhere nicht gefunden. Datei ist beschädigt.");

  // Another document: read once, however many urls name its nodes.
  Write("parts.dae", Document(Triangle + "<library_nodes>" + Node("wheel", InstanceGeometry("G")) +
                              Node("axle", "<instance_node url=\"#wheel\"/>") + "</library_nodes>"));
  TLoadedModelDef car = Load(Document(Scene(Node("front", "<instance_node url=\"parts.dae#wheel\"/>") +
                                            Node("back", "<instance_node url=\"parts.dae#wheel\"/>") +
                                            Node("rod", "<instance_node url=\"./parts.dae#axle\"/>"))),
                             "car.dae");
  const TDAEModel& carModel = Model(car);
  ASSERT_EQ(carModel.ExternalModels().size(), 1u);
  const TDAEModel* parts = carModel.ExternalModels()[0].get();
  const std::vector<TDAEVisualNode*>& top = carModel.Scenes()[0]->Nodes;
  EXPECT_EQ(top[0]->Instances[0]->Owner, parts);
  EXPECT_EQ(top[0]->Instances[0], top[1]->Instances[0]);
  EXPECT_EQ(top[2]->Instances[0]->Id, "axle");
  // What the other document's nodes instance stays in that document.
  EXPECT_EQ(car->Meshes(), nullptr);
  // Documents that instance each other's nodes.
  Write("loop.dae", Document("<library_nodes>" + Node("x", "<instance_node url=\"back.dae#y\"/>") + "</library_nodes>"));
  Write("back.dae", Document("<library_nodes>" + Node("y", "<instance_node url=\"loop.dae#x\"/>") + "</library_nodes>"));
  EXPECT_EQ(MessageOf<Exception>([&] { Load(Document(Scene(Node("n", "<instance_node url=\"loop.dae#x\"/>"))), "top.dae"); }),
            "instance_node cycle: \"back.dae\" instances nodes of \"loop.dae\", which is being read");
}

// The name a document is known by in the chain of documents being read is made from its text alone:
// a model read from a package names no file of the disk, so its opening looks at none, whatever the
// working folder holds of that name (here links that would lead elsewhere were they followed).
TEST_F(DAENodesTest, DocumentNamesAreNormalisedWithoutLookingAtTheDisk)
{
  namespace fs = std::filesystem;
  fs::create_directories(Dir.path() / "work" / "far" / "deep");
  Write("work/far/tri.dae", Document(""));
  fs::create_symlink("far/tri.dae", Dir.path() / "work" / "tri.dae");
  fs::create_symlink("far/deep", Dir.path() / "work" / "lnk");
  const fs::path before = fs::current_path();
  fs::current_path(Dir.path() / "work");
  const struct {
    std::string Path, Expected;
  } cases[] = {
      {"tri.dae", "tri.dae"},
      {"./tri.dae", "tri.dae"},
      {"lnk/../tri.dae", "tri.dae"},
      {"lnk/tri.dae", "lnk/tri.dae"},
      {"a/./b//../tri.dae", "a/tri.dae"},
      {"/models/x/../tri.dae", "/models/tri.dae"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DAECanonicalPath(c.Path), c.Expected) << c.Path;
  fs::current_path(before);
}

// Another document is read whole: one larger than a file a model names may be is refused by its
// size before a byte of it is read (a sparse file stands in for it).
TEST_F(DAENodesTest, AnotherDocumentLargerThanItsBoundIsRefusedBeforeItIsRead)
{
  const std::string huge = Write("huge.dae", Document("<library_nodes>" + Node("n", "") + "</library_nodes>"));
  std::filesystem::resize_file(huge, MaxNamedFileSize + 1);
  EXPECT_EQ(MessageOf<EFOpenError>([&] { Load(Document(Scene(Node("top", "<instance_node url=\"huge.dae#n\"/>")))); }),
            "COLLADA document \"" + huge + "\" refused: its 2147483648 bytes are more than a COLLADA document may have");
}

// JOINT nodes: the first below a node that is no joint starts a humanoid; the joints below it join
// that humanoid, each with its node's sid as id; the root joint stands where the nodes above it
// put it.
TEST_F(DAENodesTest, JointsAndHumanoids)
{
  const std::string joint = " type=\"JOINT\"";
  const std::string scene =
      Node("Armature", "<translate>0 0 2</translate>" +
                           Node("Hips", "<translate>0 1 0</translate>" +
                                            Node("Spine", "<translate>0 1 0</translate>", joint) +
                                            Node("Prop", Node("Sword", "", joint)) + Node("Leg", "", joint),
                                joint)) +
      Node("Other", "", joint) + "<node type=\"JOINT\"/>";
  TLoadedModelDef def = Load(Document(Scene(scene)));
  ASSERT_NE(def->Humanoids(), nullptr);
  ASSERT_EQ(def->Humanoids()->size(), 4u);
  const char* ids[] = {"Humanoid1", "Humanoid2", "Humanoid3", "Humanoid4"};
  const char* roots[] = {"Hips", "Sword", "Other", ""};
  for (size_t i = 0; i < 4; ++i) {
    const THumanoidDef& humanoid = *(*def->Humanoids())[i];
    EXPECT_EQ(humanoid.Id.str(), ids[i]);
    ASSERT_NE(humanoid.Root(), nullptr);
    EXPECT_EQ(humanoid.Root()->Id.str(), roots[i]);
  }
  const TJointDef* hips = (*def->Humanoids())[0]->Root();
  ExpectNear(Transformed({0, 0, 0}, hips->Transform), {0, 1, 2});
  ASSERT_NE(hips->Joints(), nullptr);
  EXPECT_EQ(hips->Joints()->Keys(), (std::vector<std::string>{"Spine", "Leg"}));
  EXPECT_EQ(hips->FindJointById("Leg")->Humanoid(), (*def->Humanoids())[0]);
  ExpectNear(Transformed({0, 0, 0}, hips->FindJointById("Spine")->Transform), {0, 1, 0});
  const TDAEModel& model = Model(def);
  EXPECT_EQ(model.FindNodeByIdent("Spine")->Joint, hips->FindJointById("Spine"));
}

// Lights shine along their node's -Z axis and cameras look along it: a light's direction and a
// camera's matrix come from the node's place, with the nodes above it; a light instanced twice is
// two lights.
TEST_F(DAENodesTest, LightsAndCamerasTakeTheirNodesPlace)
{
  const std::string lights = Library("lights", "<light id=\"Sun\"><technique_common><directional><color>1 1 1</color>"
                                               "</directional></technique_common></light>");
  const std::string cameras = Library("cameras", "<camera id=\"Eye\"><optics><technique_common><perspective><yfov>40</yfov>"
                                                 "</perspective></technique_common></optics></camera>");
  const std::string scene =
      Node("Down", "<rotate>1 0 0 -90</rotate><instance_light url=\"#Sun\"/>") +
      Node("Parent", "<translate>0 0 3</translate><rotate>0 0 1 90</rotate>" +
                         Node("Aside", "<translate>1 0 0</translate><rotate>0 1 0 -90</rotate><instance_light url=\"#Sun\"/>")) +
      Node("Camera", "<translate>0 0 5</translate><instance_camera url=\"#Eye\"/>");
  TLoadedModelDef def = Load(Document(lights + cameras + Scene(scene)));
  ASSERT_EQ(def->Lights()->size(), 2u);
  TComponent owner(nullptr);
  const struct {
    const char* Id;
    TPoint3D Position, Direction;
  } expected[] = {{"Sun", {0, 0, 0}, {0, -1, 0}}, {"Sun_2", {0, 1, 3}, {0, 1, 0}}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.Id);
    const TLightDef* light = def->FindLightById(e.Id);
    ASSERT_NE(light, nullptr);
    ExpectNear(Transformed({0, 0, 0}, light->Transform), e.Position);
    // A scene light with the definition's rotation angles shines that way.
    TDummy* probe = TComponent::Create<TDummy>(&owner);
    probe->RotationAngle().SetPoint(light->Direction);
    ExpectNear(probe->AbsoluteDirection(), e.Direction);
  }
  const TCameraDef* camera = def->FindCameraById("Eye");
  ASSERT_NE(camera, nullptr);
  ExpectNear(Transformed({0, 0, 0}, camera->Transform), {0, 0, 5});
  // The scene's cameras look along +Z with -Y up.
  ExpectNear(Transformed({0, 0, 1}, camera->Transform), {0, 0, 4});
  ExpectNear(Transformed({0, -1, 0}, camera->Transform), {0, 1, 5});
}
