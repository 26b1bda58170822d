// Controllers and skins: the joints a skin names and the vertices and weights each gets (inputs at
// any offset, lists on several lines), a joint name the scene lacks, inverse bind matrices and the
// bind shape matrix in the framework's convention, skeletons and the humanoids that drive a
// controller, morph controllers, and weights that do not fit their lists.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/loaders/collada/DAETestSupport.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

using daetest::Document;
using daetest::ExpectNear;
using daetest::Geometry;
using daetest::Input;
using daetest::Library;
using daetest::Node;
using daetest::Scene;
using daetest::Source;
using daetest::Transformed;
using qvtest::MessageOf;

// What a skin of the rig below says.
struct TSkinText {
  std::string Names = "Lower Upper";
  // The inverse bind matrices as the file writes them (column vectors): Lower at the origin, Upper
  // one unit up.
  std::string InverseBinds = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1  1 0 0 0 0 1 0 0 0 0 1 -1 0 0 0 1";
  std::string BindShape = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";
  std::string Weights = "1 0.5 0.5 1";
  std::string WeightCount = "4";
  // Vertex 0 on Lower, vertex 1 half and half, vertex 2 on Upper.
  std::string Inputs = Input("JOINT", "Skin-joints", 0) + Input("WEIGHT", "Skin-weights", 1);
  std::string VCount = "1 2 1";
  std::string V = "0 0  0 1 1 2  1 3";
  std::string Skeleton = "<skeleton>#Lower</skeleton>";
  std::string Controller = "#Skin";
};

// A triangle "Col" skinned to the joints Lower (at z = 1, below the node Armature at z = 1) and
// Upper (one unit above Lower).
std::string Rig(const TSkinText& ASkin)
{
  const std::string geometry = Geometry("Col", Source("P", "0 0 0  1 0 1  0 0 2", {"X", "Y", "Z"}) + "<vertices id=\"V\">" +
                                                   Input("POSITION", "P") + "</vertices><triangles count=\"1\">" +
                                                   Input("VERTEX", "V", 0) + "<p>0 1 2</p></triangles>");
  const std::string controller =
      "<controller id=\"Skin\" name=\"Rig\"><skin source=\"#Col\"><bind_shape_matrix>" + ASkin.BindShape +
      "</bind_shape_matrix><source id=\"Skin-joints\"><Name_array count=\"2\">" + ASkin.Names +
      "</Name_array></source><source id=\"Skin-poses\"><float_array count=\"32\">" + ASkin.InverseBinds +
      "</float_array></source><source id=\"Skin-weights\"><float_array count=\"" + ASkin.WeightCount + "\">" + ASkin.Weights +
      "</float_array></source><joints>" + Input("JOINT", "Skin-joints") + Input("INV_BIND_MATRIX", "Skin-poses") +
      "</joints><vertex_weights count=\"3\">" + ASkin.Inputs + "<vcount>" + ASkin.VCount + "</vcount><v>" + ASkin.V +
      "</v></vertex_weights></skin></controller>";
  const std::string joint = " type=\"JOINT\"";
  const std::string scene =
      Node("Armature", "<translate>0 0 1</translate>" +
                           Node("Lower", Node("Upper", "<translate>0 0 1</translate>", joint), joint)) +
      Node("Body", "<instance_controller url=\"" + ASkin.Controller + "\">" + ASkin.Skeleton + "</instance_controller>");
  return Document(Library("geometries", geometry) + Library("controllers", controller) + Scene(scene));
}

class DAESkinsTest : public daetest::TDAEFixture {
protected:
  // The one controller of the rig.
  const TControllerDef& Controller(const TSkinText& ASkin)
  {
    FDef = Load(Rig(ASkin));
    EXPECT_NE(FDef->Controllers(), nullptr);
    return *(*FDef->Controllers())[0];
  }
  static std::vector<int32_t> Indices(const TSkinDef& ASkin, size_t AJoint) { return ASkin.LinkedJoints()[AJoint]->Indices; }
  static std::vector<float> Weights(const TSkinDef& ASkin, size_t AJoint) { return ASkin.LinkedJoints()[AJoint]->Weights; }

  TLoadedModelDef FDef;
};

} // namespace

// Each joint of the skin keeps the vertices it moves with their weights; the joint and weight
// entries are found at their inputs' offsets, whichever comes first; -1 leaves a share of the
// vertex where it is bound.
TEST_F(DAESkinsTest, JointsWithTheirVerticesAndWeights)
{
  const TControllerDef& controller = Controller({});
  EXPECT_EQ(controller.Id.str(), "Skin");
  EXPECT_EQ(controller.Mesh, FDef->FindMeshById("Col", true));
  const TSkinDef& skin = *controller.Skin();
  EXPECT_EQ(skin.Id.str(), "#Col_skin");
  ASSERT_EQ(skin.LinkedJoints().size(), 2u);
  EXPECT_EQ(skin.LinkedJoints()[0]->Joint(), FDef->FindJointById("Lower"));
  EXPECT_EQ(skin.LinkedJoints()[1]->Joint(), FDef->FindJointById("Upper"));
  EXPECT_EQ(Indices(skin, 0), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Weights(skin, 0), (std::vector<float>{1, 0.5f}));
  EXPECT_EQ(Indices(skin, 1), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Weights(skin, 1), (std::vector<float>{0.5f, 1}));

  TSkinText swapped;
  swapped.Inputs = Input("WEIGHT", "Skin-weights", 0) + Input("JOINT", "Skin-joints", 2) + Input("EXTRA", "Skin-x", 1);
  swapped.V = "0 9 0   1 9 0  2 9 1   3 9 1";
  swapped.Weights = "1 0.5 0.5 1";
  const TSkinDef& other = *Controller(swapped).Skin();
  EXPECT_EQ(Indices(other, 0), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Weights(other, 1), (std::vector<float>{0.5f, 1}));

  TSkinText shared;
  shared.VCount = "1 2 1";
  shared.V = "0 0  -1 1 1 2  1 3";
  const TSkinDef& partly = *Controller(shared).Skin();
  EXPECT_EQ(Indices(partly, 0), (std::vector<int32_t>{0}));
  EXPECT_EQ(Indices(partly, 1), (std::vector<int32_t>{1, 2}));
}

// A name list written on several lines, indented, gives its names and nothing between them.
TEST_F(DAESkinsTest, JointNamesOnSeveralLines)
{
  TSkinText skin;
  skin.Names = "\n        Lower\n        Upper\n      ";
  const TSkinDef& def = *Controller(skin).Skin();
  ASSERT_EQ(def.LinkedJoints().size(), 2u);
  EXPECT_EQ(def.LinkedJoints()[1]->Id.str(), "Upper");
  EXPECT_EQ(Weights(def, 1), (std::vector<float>{0.5f, 1}));
}

// A joint name the scene lacks goes with its weights: the joints after it keep their own vertices,
// weights and inverse bind matrices. A second such name fails the import.
TEST_F(DAESkinsTest, ASkinWithADroppedJoint)
{
  TSkinText skin;
  skin.Names = "Lower Ghost Upper";
  skin.InverseBinds = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1  1 0 0 0 0 1 0 0 0 0 1 -9 0 0 0 1  1 0 0 0 0 1 0 0 0 0 1 -1 0 0 0 1";
  skin.V = "0 0  0 1 2 2  2 3";
  TLogCapture log;
  const TControllerDef& controller = Controller(skin);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"DAE file import: skin #Col_skin failed to find joint with id Ghost"});
  const TSkinDef& def = *controller.Skin();
  ASSERT_EQ(def.LinkedJoints().size(), 2u);
  const TJointRefDef& upper = *def.LinkedJoints()[1];
  EXPECT_EQ(upper.Id.str(), "Upper");
  EXPECT_EQ(upper.LinkIndex(), 1);
  EXPECT_EQ(upper.Indices, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(upper.Weights, (std::vector<float>{0.5f, 1}));
  // Upper's own inverse bind matrix, not Ghost's.
  ASSERT_TRUE(upper.IsInvBindMatrixAvailable());
  ExpectNear(Transformed({0, 0, 2}, upper.InvBindMatrix()), {0, 0, 1});
  ASSERT_EQ(def.BindPoses.size(), 2u);
  EXPECT_EQ(def.BindPoses[1], upper.InvBindMatrix());

  skin.Names = "Lower Ghost Phantom";
  EXPECT_EQ(MessageOf<Exception>([&] { Load(Rig(skin)); }), "DAE file import: skin #Col_skin failed to find joint with id Phantom");
}

// The file's matrices are column-vector ones: a bind shape that raises the mesh by 3 puts it 3 up
// and is folded into every inverse bind matrix, so skinning takes a vertex through the bind shape
// first, then the joint's inverse bind matrix.
TEST_F(DAESkinsTest, BindShapeAndInverseBindMatrices)
{
  TSkinText skin;
  skin.BindShape = "1 0 0 0 0 1 0 0 0 0 1 3 0 0 0 1";
  const TControllerDef& controller = Controller(skin);
  ExpectNear(Transformed({0, 0, 0}, controller.Mesh->Transform), {0, 0, 3});
  const TSkinDef& def = *controller.Skin();
  EXPECT_TRUE(def.BindShapeMatrixIsIdentity());
  ExpectNear(Transformed({0, 0, 2}, def.LinkedJoints()[1]->InvBindMatrix()), {0, 0, 4});
  ExpectNear(Transformed({0, 0, 2}, def.LinkedJoints()[0]->InvBindMatrix()), {0, 0, 5});
}

// The skeleton element names the root of the humanoid that drives the controller; one that names
// the node holding the skeleton finds the first joint below it; without one, the humanoids of the
// skin's joints drive it.
TEST_F(DAESkinsTest, SkeletonsAndHumanoids)
{
  for (const char* skeleton : {"<skeleton>#Lower</skeleton>", "<skeleton>#Upper</skeleton>", "<skeleton>#Armature</skeleton>", ""}) {
    SCOPED_TRACE(skeleton);
    TSkinText text;
    text.Skeleton = skeleton;
    const TControllerDef& controller = Controller(text);
    const TSkinDef& skin = *controller.Skin();
    const TJointDef* lower = FDef->FindJointById("Lower");
    ASSERT_EQ(skin.Skeletons().size(), 1u);
    EXPECT_EQ(skin.Skeletons()[0]->Joint(), lower);
    EXPECT_EQ(skin.Skeletons()[0], skin.LinkedJoints()[0]);
    EXPECT_EQ(lower->Humanoid()->Controllers(), std::vector<TControllerDef*>{(*FDef->Controllers())[0]});
  }
  TSkinText text;
  text.Skeleton = "<skeleton>#Body</skeleton>";
  EXPECT_EQ(MessageOf<Exception>([&] { Load(Rig(text)); }), "failed to find skeleton joint: Body");
  text.Skeleton = "<skeleton>#Nobody</skeleton>";
  EXPECT_EQ(MessageOf<EDAEError>([&] { Load(Rig(text)); }), "Mesh-ID #Nobody nicht gefunden. Datei ist beschädigt.");
}

// Weights whose lists do not hold what their counts and indices say fail with a message naming
// the controller; nothing is read outside a list.
TEST_F(DAESkinsTest, WeightsThatDoNotFitTheirLists)
{
  const struct {
    const char* Case;
    TSkinText Skin;
    const char* Message;
  } cases[] = {
      {"short v", [] { TSkinText s; s.V = "0 0 0 1 1 2"; return s; }(), "vertex_weights of controller \"Skin\": v holds 6 indices, 8 needed"},
      {"joint index", [] { TSkinText s; s.V = "0 0 0 1 2 2 1 3"; return s; }(),
       "vertex_weights of controller \"Skin\": joint index 2 outside the 2 joints"},
      {"weight index", [] { TSkinText s; s.V = "0 0 0 1 1 4 1 3"; return s; }(),
       "vertex_weights of controller \"Skin\": weight index 4 outside the 4 weights"},
      {"negative vcount", [] { TSkinText s; s.VCount = "1 -2 1"; return s; }(),
       "vertex_weights of controller \"Skin\": vcount holds the negative count -2"},
      {"weight count", [] { TSkinText s; s.WeightCount = "10"; s.Weights = "1 0.5 0.5 1 1 1 1 1 1"; return s; }(),
       "float_array value of \"#Skin-weights\" contains not the correct number of elements (9 found, but 10 expected)"},
      {"no joints", [] { TSkinText s; s.Names = " "; return s; }(), "failed to read joint-vertex-weight list - joints not defined"},
      {"no controller", [] { TSkinText s; s.Controller = "#Nope"; return s; }(),
       "failed to load controller instance - controller template #Nope not found"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf<Exception>([&] { Load(Rig(c.Skin)); }), c.Message) << c.Case;
}

// A morph controller shows its base mesh where it is instanced (its targets are not read); a skin
// of a morph skins the morph's base mesh. One controller instanced twice is read once.
TEST_F(DAESkinsTest, MorphControllersAndControllersInstancedTwice)
{
  std::string text = Rig({});
  const std::string morph = "<controller id=\"Shapes\"><morph source=\"#Col\" method=\"NORMALIZED\"/></controller>";
  text.replace(text.find("<controller id=\"Skin\""), 0, morph);
  text.replace(text.find("<skin source=\"#Col\""), 19, "<skin source=\"#Shapes\"");
  text.replace(text.find("</visual_scene>"), 0,
               Node("Face", "<translate>5 0 0</translate><instance_controller url=\"#Shapes\"/>") +
                   Node("Twin", "<instance_controller url=\"#Skin\"><skeleton>#Lower</skeleton></instance_controller>"));
  TLoadedModelDef def = Load(text);
  ASSERT_EQ(def->Controllers()->size(), 1u);
  EXPECT_EQ((*def->Controllers())[0]->Mesh, def->FindMeshById("Col", true));
  EXPECT_EQ(def->FindJointById("Lower")->Humanoid()->Controllers().size(), 1u);
  // The morph's base mesh is placed where the morph is instanced, as a copy: the skin moves the
  // mesh itself.
  ExpectNear(Transformed({0, 0, 0}, def->FindMeshById("Col_2", true)->Transform), {5, 0, 0});
  ExpectNear(Transformed({0, 0, 0}, def->FindMeshById("Col", true)->Transform), {0, 0, 0});
}
