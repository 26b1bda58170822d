// Animations: matrix channels of joints as tracks of their own keys, channels on the numbers of
// translate and rotate elements put together per node, meshes moved by the nodes above them, key
// times and interpolation names, the animation whose last key time is 0, channels that do not fit,
// and the animations of further files (the loader's entry and the options' list).
#include <cmath>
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
using daetest::InstanceGeometry;
using daetest::Library;
using daetest::Node;
using daetest::Scene;
using daetest::Source;
using daetest::Transformed;
using qvtest::MessageOf;

const std::string Triangle =
    Library("geometries", Geometry("G", Source("P", "0 0 0  1 0 0  0 1 0", {"X", "Y", "Z"}) + "<vertices id=\"V\">" +
                                            Input("POSITION", "P") + "</vertices><triangles count=\"1\">" +
                                            Input("VERTEX", "V", 0) + "<p>0 1 2</p></triangles>"));

// One animation element "AId" with a channel on ATarget: key times, values (AStride numbers a key)
// and, when given, interpolation names.
std::string Animation(const std::string& AId, const std::string& ATarget, const std::string& ATimes,
                      const std::string& AValues, int AStride, const std::string& AInterpolations = "")
{
  std::string text = "<animation id=\"" + AId + "\"><source id=\"" + AId + "-in\"><float_array>" + ATimes +
                     "</float_array></source><source id=\"" + AId + "-out\"><float_array>" + AValues +
                     "</float_array><technique_common><accessor stride=\"" + std::to_string(AStride) +
                     "\"/></technique_common></source>";
  std::string inputs = Input("INPUT", AId + "-in") + Input("OUTPUT", AId + "-out");
  if (!AInterpolations.empty()) {
    text += "<source id=\"" + AId + "-kind\"><Name_array>" + AInterpolations + "</Name_array></source>";
    inputs += Input("INTERPOLATION", AId + "-kind");
  }
  return text + "<sampler id=\"" + AId + "-sampler\">" + inputs + "</sampler><channel source=\"#" + AId +
         "-sampler\" target=\"" + ATarget + "\"/></animation>";
}

// A column-vector translation matrix as the file writes it.
std::string Moved(float AX, float AY, float AZ)
{
  return Format("1 0 0 %g 0 1 0 %g 0 0 1 %g 0 0 0 1 ", double(AX), double(AY), double(AZ));
}

// Armature (a node 5 up) > Root (JOINT) > Tip (JOINT, 1 along X), each with one matrix element.
const std::string Skeleton = Scene(Node(
    "Armature", "<matrix sid=\"transform\">" + Moved(0, 0, 5) + "</matrix>" +
                    Node("Root", "<matrix sid=\"transform\">" + Moved(0, 0, 0) + "</matrix>" +
                                     Node("Tip", "<matrix sid=\"transform\">" + Moved(1, 0, 0) + "</matrix>", " type=\"JOINT\""),
                         " type=\"JOINT\"")));

class DAEAnimationsTest : public daetest::TDAEFixture {
protected:
  // The file's animation (named after the file), which the test expects there.
  const TAnimationDef& Animated(const std::string& ALibraries, const std::string& AName = "walk.dae")
  {
    FDef = Load(Document(ALibraries), AName);
    EXPECT_NE(FDef->Animations(), nullptr);
    EXPECT_EQ(FDef->CurrentAnimation, FDef->FindAnimationById(AName));
    return *FDef->FindAnimationById(AName);
  }
  static const TTransformationInterpolatorDef& Track(const TAnimationStageDef& AStage, size_t AIndex = 0)
  {
    return dynamic_cast<const TTransformationInterpolatorDef&>(*AStage.Interpolators()[AIndex]);
  }
  static std::vector<float> Times(const TTransformationInterpolatorDef& ATrack)
  {
    std::vector<float> times;
    for (const auto& key : ATrack.Keys())
      times.push_back(key.Key);
    return times;
  }

  TLoadedModelDef FDef;
};

} // namespace

// A joint animated by a matrix channel: a stage on its joint with the channel's keys as they are,
// in the framework's convention; key times become fractions of the last one, which is the track's
// duration. The root's keys stand in the nodes above it.
TEST_F(DAEAnimationsTest, MatrixChannelsOfJoints)
{
  const std::string animations = Library(
      "animations", Animation("tip-move", "Tip/transform", "0 1 2", Moved(1, 0, 0) + Moved(1, 2, 0) + Moved(1, 4, 0), 16) +
                        Animation("root-move", "Root/transform", "0.5 1", Moved(0, 0, 0) + Moved(3, 0, 0), 16));
  const TAnimationDef& walk = Animated(Skeleton + animations);
  ASSERT_EQ(walk.Stages().size(), 2u);
  const TAnimationStageDef& tip = *walk.FindStageById("tip-move");
  EXPECT_EQ(tip.Reference(), FDef->FindJointById("Tip"));
  ASSERT_EQ(tip.Interpolators().size(), 1u);
  const TTransformationInterpolatorDef& track = Track(tip);
  EXPECT_EQ(track.Id.str(), "tip-move_Interpolator_0");
  EXPECT_EQ(track.Path, "TransformMatrix");
  EXPECT_EQ(track.Duration, 2);
  EXPECT_EQ(Times(track), (std::vector<float>{0, 0.5f, 1}));
  ExpectNear(Transformed({0, 0, 0}, track.Keys()[1].Value), {1, 2, 0});
  const TTransformationInterpolatorDef& root = Track(*walk.FindStageById("root-move"));
  EXPECT_EQ(Times(root), (std::vector<float>{0.5f, 1}));
  ExpectNear(Transformed({0, 0, 0}, root.Keys()[1].Value), {3, 0, 5});
  EXPECT_EQ(walk.GetDurationInSeconds(), 2);
  EXPECT_EQ(walk.FrameCount(), 120);
}

// A track whose last key time is 0 keeps its times and lasts 0 seconds; nothing is divided by it.
TEST_F(DAEAnimationsTest, AnAnimationWhoseLastKeyTimeIsZero)
{
  const TAnimationDef& pose =
      Animated(Skeleton + Library("animations", Animation("pose", "Tip/transform", "0", Moved(1, 1, 0), 16) +
                                                    Animation("stuck", "Root/transform", "0 0", Moved(2, 0, 0) + Moved(3, 0, 0), 16)));
  const TTransformationInterpolatorDef& track = Track(*pose.FindStageById("pose"));
  EXPECT_EQ(track.Duration, 0);
  EXPECT_EQ(Times(track), std::vector<float>{0});
  ExpectNear(Transformed({0, 0, 0}, track.Keys()[0].Value), {1, 1, 0});
  EXPECT_EQ(Times(Track(*pose.FindStageById("stuck"))), (std::vector<float>{0, 0}));
  EXPECT_EQ(pose.GetDurationInSeconds(), 0);
}

// Interpolation names are words of a list on any number of lines; the known easings keep their
// number, the format's own curves blend linearly, and STEP holds its value up to the next key.
TEST_F(DAEAnimationsTest, InterpolationNames)
{
  const TAnimationDef& walk = Animated(
      Skeleton + Library("animations", Animation("tip", "Tip/transform", "0 1 2 3",
                                                 Moved(1, 0, 0) + Moved(1, 1, 0) + Moved(1, 2, 0) + Moved(1, 3, 0), 16,
                                                 "\n   QUADRATIC\n   BEZIER  STEP\tLINEAR\n")));
  const TTransformationInterpolatorDef& track = Track(*walk.FindStageById("tip"));
  EXPECT_EQ(Times(track), (std::vector<float>{0, 1 / 3.0f, 2 / 3.0f, 1, 1}));
  std::vector<TInterpolationType> kinds;
  std::vector<float> heights;
  for (const auto& key : track.Keys()) {
    kinds.push_back(key.Interpolation);
    heights.push_back(Transformed({0, 0, 0}, key.Value).Y);
  }
  EXPECT_EQ(kinds, (std::vector<TInterpolationType>{TInterpolationType::Quadratic, TInterpolationType::Linear,
                                                    TInterpolationType::Linear, TInterpolationType::Linear,
                                                    TInterpolationType::Linear}));
  // The step's value (2) stays until the last key's time.
  EXPECT_EQ(heights, (std::vector<float>{0, 1, 2, 2, 3}));
}

// Channels on the numbers of translate and rotate elements: the node's transformation is put
// together from its elements at every key time of its channels, and every mesh below the node
// moves with it, relative to the model.
TEST_F(DAEAnimationsTest, ChannelsOnElementsMoveTheMeshesBelow)
{
  const std::string scene = Scene(Node(
      "Car", "<translate sid=\"location\">0 0 0</translate><rotate sid=\"rotationZ\">0 0 1 0</rotate>" +
                 Node("Wheel", "<translate>1 0 0</translate>" + InstanceGeometry("G"))));
  const std::string animations =
      Library("animations", Animation("drive", "Car/location.X", "0 2", "0 10", 1) +
                                Animation("turn", "Car/rotationZ.ANGLE", "1", "90", 1) +
                                "<animation><animation><animation>" +
                                Animation("lift", "Car/location(2)", "0 2", "0 4", 1) + "</animation></animation></animation>");
  const TAnimationDef& drive = Animated(Triangle + scene + animations);
  ASSERT_EQ(drive.Stages().size(), 1u);
  const TAnimationStageDef& stage = *drive.Stages()[0];
  EXPECT_EQ(stage.Id.str(), "drive");
  EXPECT_EQ(stage.Reference(), FDef->FindMeshById("G", true));
  const TTransformationInterpolatorDef& track = Track(stage);
  EXPECT_EQ(track.Duration, 2);
  ASSERT_EQ(Times(track), (std::vector<float>{0, 0.5f, 1}));
  // At 1 s the car is 5 along X and 2 up, turned a quarter: the wheel (1 along the car's X) is at
  // (5, 1, 2); before the turn's key the car is turned by it already (a single key holds).
  ExpectNear(Transformed({0, 0, 0}, track.Keys()[0].Value), {0, 1, 0});
  ExpectNear(Transformed({0, 0, 0}, track.Keys()[1].Value), {5, 1, 2});
  ExpectNear(Transformed({0, 0, 0}, track.Keys()[2].Value), {10, 1, 4});
}

// Channels that name no node fail the import; channels whose element, member or sampler is not
// there, or whose values do not fit the element, are passed by with a log line.
TEST_F(DAEAnimationsTest, ChannelsThatDoNotFit)
{
  const std::string base = Skeleton + Triangle;
  EXPECT_EQ(MessageOf<EDAEError>([&] {
              Load(Document(base + Library("animations", Animation("a", "Nobody/transform", "0 1", Moved(0, 0, 0) + Moved(1, 0, 0), 16))));
            }),
            "Mesh-ID Nobody nicht gefunden. Datei ist beschädigt.");
  EXPECT_EQ(MessageOf<Exception>([&] { Load(Document(base + Library("animations", Animation("a", "Tip/transform", "0 1", "", 16)))); }),
            "failed to add multiple interpolator keys - array length differs");
  EXPECT_EQ(MessageOf<Exception>([&] {
              Load(Document(base + Library("animations", Animation("a", "Tip/transform", "1 0", Moved(0, 0, 0) + Moved(1, 0, 0), 16))));
            }),
            "channel \"Tip/transform\": its key times go back");
  EXPECT_EQ(MessageOf<Exception>([&] {
              Load(Document(base + Library("animations", Animation("a", "Tip/transform", "0 nan", Moved(0, 0, 0) + Moved(1, 0, 0), 16))));
            }),
            "channel \"Tip/transform\": a key time is not finite");

  TLogCapture log;
  const std::string passed =
      Animation("a", "Tip/rotate", "0 1", "0 1", 1) + Animation("b", "Tip/transform.Q", "0 1", "0 1", 1) +
      Animation("c", "Tip/transform", "0 1", "0 1 2 3 4 5", 3) +
      "<animation id=\"d\"><channel source=\"#none\" target=\"Tip/transform\"/></animation>";
  TLoadedModelDef def = Load(Document(base + Library("animations", passed)), "walk.dae");
  EXPECT_EQ(def->Animations(), nullptr);
  EXPECT_EQ(def->CurrentAnimation, nullptr);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "DAE file import: channel \"Tip/rotate\" names no transformation of its node",
                             "DAE file import: channel \"Tip/transform.Q\" names a member the reader does not know",
                             "DAE file import: channel \"Tip/transform\" gives 3 numbers per key for 16",
                             "DAE file import: channel \"Tip/transform\" has no sampler",
                         }));
  // Without animations asked for, none is read.
  TQuelmarLoadOptions options = TQuelmarLoadOptions::Create(Dir.file("walk.dae"), nullptr, nullptr);
  options.ImportAnimations = false;
  EXPECT_EQ(LoadWith(Document(base + Library("animations", Animation("a", "Tip/transform", "0 1", Moved(0, 0, 0) + Moved(1, 0, 0), 16))),
                     options)
                ->Animations(),
            nullptr);
}

// The animations of a further file go onto the model's joints and meshes by their nodes' ids: as a
// new animation named after the file, through the loader or through the options' list (a file
// that fails there is logged and passed by). A model read from another format cannot take them.
TEST_F(DAEAnimationsTest, AnimationsOfFurtherFiles)
{
  const std::string wave = Write("wave.dae", Document(Library("animations", Animation("w", "Tip/transform", "0 1",
                                                                                      Moved(1, 0, 0) + Moved(1, 3, 0), 16))));
  TLoadedModelDef def = Load(Document(Skeleton));
  std::unique_ptr<TAnimationDef> added = Loader.LoadAnimationDefFromFile(def.get(), wave);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->Id.str(), "wave.dae");
  EXPECT_EQ(added->Model(), def.get());
  ASSERT_EQ(added->Stages().size(), 1u);
  EXPECT_EQ(added->Stages()[0]->Reference(), def->FindJointById("Tip"));
  def->AddAnimation(std::move(added));
  EXPECT_EQ(Loader.LoadAnimationDefFromFile(def.get(), wave)->Id.str(), "wave.dae_2");
  // A file without animations brings none; one aimed at nodes the model lacks fails.
  EXPECT_EQ(Loader.LoadAnimationDefFromFile(def.get(), Write("still.dae", Document(""))), nullptr);
  const std::string stray = Write("stray.dae", Document(Library("animations", Animation("s", "Elsewhere/transform", "0 1",
                                                                                        Moved(0, 0, 0) + Moved(1, 0, 0), 16))));
  EXPECT_EQ(MessageOf<EDAEError>([&] { Loader.LoadAnimationDefFromFile(def.get(), stray); }),
            "Mesh-ID Elsewhere nicht gefunden. Datei ist beschädigt.");

  TModelDef other;
  EXPECT_EQ(MessageOf<Exception>([&] { Loader.LoadAnimationDefFromFile(&other, wave); }),
            "TQuelmarLoaderDAE.LoadAnimationDefFromStream() failed - TModelDef is not compatible with TDAEModel\r\n"
            "\r\n"
            "WARNING #1: In case you are working with an embedded model,\r\n"
            "you need to setup a model file with all animations before embedding into your project!\r\n"
            "\r\n"
            "WARNING #2: It is not allowed to apply a DAE animation file onto another fileformat!");
  EXPECT_EQ(Loader.LoadAnimationDefFromFile(nullptr, wave), nullptr);

  TQuelmarLoadOptions options = TQuelmarLoadOptions::Create(Dir.file("rig.dae"), nullptr, nullptr);
  const std::string gone = Dir.file("gone.dae");
  options.AdditionalAnimations = {wave, gone, stray};
  TLogCapture log;
  TLoadedModelDef rig = LoadWith(Document(Skeleton), options);
  ASSERT_NE(rig->Animations(), nullptr);
  ASSERT_EQ(rig->Animations()->size(), 1u);
  EXPECT_EQ(rig->CurrentAnimation, rig->FindAnimationById("wave.dae"));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"failed to load animation from file implicitly:\r\x13" + gone,
                                                   "failed to load animation from file implicitly:\r\x13" + stray}));
}
