// FBX skeletons, skins and animation stacks as definitions: the joint trees become humanoids, skins
// controllers with their weights and inverse bind matrices, takes animations whose curves merge by
// axis; further animation files join a loaded model.
#include <algorithm>
#include <cmath>
#include <map>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/loaders/fbx/FBXRigFixture.h"
#include "lib/loaders/fbx/Quelmar.FBX.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/Streams.h"

namespace {

using namespace fbxtest;
using qvtest::MessageOf;

std::unique_ptr<TFBXModel> LoadBytes(const TBytes& ABytes)
{
  auto model = std::make_unique<TFBXModel>();
  TBytesStream stream(ABytes);
  model->LoadFromStream(stream, std::make_unique<TFBXCache>());
  return model;
}

std::string BlenderFile(const std::string& AName)
{
  const char* folder = std::getenv("QV_TEST_DATA");
  return std::string(folder ? folder : ".") + "/blender/" + AName;
}

TBytes FileBytes(const std::string& APath)
{
  std::ifstream file(APath, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void ExpectNear(const TMatrix3D& AActual, const TMatrix3D& AExpected, float ATolerance = 1e-5f)
{
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(AActual[i], AExpected[i], ATolerance) << "element " << i;
}

void ExpectNear(const TPoint3D& AActual, const TPoint3D& AExpected, float ATolerance = 1e-4f)
{
  EXPECT_NEAR(AActual.X, AExpected.X, ATolerance);
  EXPECT_NEAR(AActual.Y, AExpected.Y, ATolerance);
  EXPECT_NEAR(AActual.Z, AExpected.Z, ATolerance);
}

// The joint's parent id, "" for a root.
std::string ParentOf(const TJointDef& AJoint)
{
  return AJoint.Parent() ? AJoint.Parent()->Id.str() : std::string();
}

// The one matrix track of a stage.
const TTransformationInterpolatorDef& MatrixTrack(const TAnimationStageDef& AStage)
{
  const TTransformationInterpolatorDef* found = nullptr;
  for (const auto& track : AStage.Interpolators()) {
    EXPECT_EQ(dynamic_cast<const TPoint3DInterpolatorDef*>(track.get()), nullptr) << "point tracks are merged";
    if (auto* matrix = dynamic_cast<const TTransformationInterpolatorDef*>(track.get()))
      found = matrix;
  }
  EXPECT_NE(found, nullptr);
  return *found;
}

// The weight of each joint on control point APoint, by joint id.
std::map<std::string, float> WeightsOf(const TSkinDef& ASkin, int32_t APoint)
{
  std::map<std::string, float> weights;
  for (const auto& reference : ASkin.LinkedJoints())
    for (size_t i = 0; i < reference->Indices.size(); ++i)
      if (reference->Indices[i] == APoint)
        weights[reference->Id.str()] += reference->Weights[i];
  return weights;
}

} // namespace

// The written rig: one humanoid from the root Null, the skin as controller BodyDeformer with the
// root's reference and one per cluster, and the take as one stage per animated joint.
TEST(FBXSkins, TheRigBecomesAHumanoidAControllerAndAnAnimation)
{
  const auto model = LoadBytes(RigBytes());
  ASSERT_NE(model->Humanoids(), nullptr);
  ASSERT_EQ(model->Humanoids()->size(), 1u);
  const THumanoidDef& humanoid = *(*model->Humanoids())[0];
  EXPECT_EQ(humanoid.Id.str(), "Armature_0");
  ASSERT_NE(humanoid.Root(), nullptr);
  EXPECT_EQ(humanoid.Root()->Id.str(), "Hips");
  const TJointDef* lower = humanoid.FindJointById("Lower");
  const TJointDef* upper = humanoid.FindJointById("Upper");
  ASSERT_TRUE(lower && upper);
  EXPECT_EQ(ParentOf(*lower), "Hips");
  EXPECT_EQ(ParentOf(*upper), "Lower");
  ExpectNear(upper->Transform, TMatrix3D::CreateTranslation(TPoint3D(0, 1, 0)));
  // The root Null is also the group mesh it always was.
  EXPECT_NE(model->FindNestedMeshById("Hips_Group"), nullptr);

  ASSERT_NE(model->Controllers(), nullptr);
  ASSERT_EQ(model->Controllers()->size(), 1u);
  const TControllerDef& controller = *(*model->Controllers())[0];
  EXPECT_EQ(controller.Id.str(), "BodyDeformer");
  EXPECT_EQ(controller.Mesh, model->FindNestedMeshById("Body"));
  ASSERT_EQ(humanoid.Controllers().size(), 1u);
  EXPECT_EQ(humanoid.Controllers()[0], &controller);
  const TSkinDef& skin = *controller.Skin();
  EXPECT_EQ(skin.Id.str(), "BodyDeformerSkin");
  EXPECT_EQ(skin.LinkedJointsToString(), "Hips, Lower, Upper");
  ASSERT_EQ(skin.Skeletons().size(), 1u);
  EXPECT_EQ(skin.Skeletons()[0]->Joint(), humanoid.Root());
  // Bind poses: the root undoes the mesh's transform, a cluster's "Transform" is its joint's
  // inverse bind matrix ("Lower" has none written: the identity).
  ASSERT_EQ(skin.BindPoses.size(), 3u);
  ExpectNear(skin.BindPoses[0], controller.Mesh->Transform.Inverse());
  ExpectNear(skin.BindPoses[1], TMatrix3D::Identity());
  ExpectNear(skin.BindPoses[2], TMatrix3D::CreateTranslation(TPoint3D(0, -1, 0)));
  const auto* upperRef = dynamic_cast<const TFBXJointRefDef*>(skin.GetJointRef("Upper"));
  ASSERT_NE(upperRef, nullptr);
  EXPECT_TRUE(upperRef->IsInvBindMatrixAvailable());
  ExpectNear(upperRef->InvBindMatrix(), TMatrix3D::CreateTranslation(TPoint3D(0, -1, 0)));
  ExpectNear(upperRef->FBXTransformLink, TMatrix3D::CreateTranslation(TPoint3D(0, 1, 0)));
  ExpectNear(upperRef->FBXTransformAssociateModel, TMatrix3D::Identity());
  // Weights per control point (the 64-bit "Indexes" of Upper read as they are).
  using TWeights = std::map<std::string, float>;
  EXPECT_EQ(WeightsOf(skin, 0), (TWeights{{"Lower", 1}}));
  EXPECT_EQ(WeightsOf(skin, 3), (TWeights{{"Lower", 0.5f}, {"Upper", 0.5f}}));
  EXPECT_EQ(WeightsOf(skin, 5), (TWeights{{"Upper", 1}}));

  ASSERT_NE(model->Animations(), nullptr);
  ASSERT_EQ(model->Animations()->size(), 1u);
  const TAnimationDef& take = *(*model->Animations())[0];
  EXPECT_EQ(take.Id.str(), "Take 001");
  EXPECT_EQ(model->CurrentAnimation, &take);
  ASSERT_EQ(take.Stages().size(), 1u);
  const TAnimationStageDef& stage = *take.Stages()[0];
  EXPECT_EQ(stage.Id.str(), "Upper");
  EXPECT_EQ(stage.Reference(), upper);
  EXPECT_TRUE(stage.KeyUnifyAbsolute);
  EXPECT_NEAR(take.GetDurationInSeconds(), 2.0, 1e-6);
}

// Upper's keys: the translation keeps the curve node's Z (0.25) that no curve gives, and the
// rotation curve, whose keys lie at 0.5 s and 1.5 s, holds its first value before them and its last
// after them: the take starts unturned and ends turned by 90 degrees.
TEST(FBXSkins, CurvesMergeByAxisAndHoldTheirEnds)
{
  const auto model = LoadBytes(RigBytes());
  const TTransformationInterpolatorDef& track = MatrixTrack(*(*model->Animations())[0]->Stages()[0]);
  EXPECT_NEAR(track.Duration, 2.0f, 1e-6);
  const auto& keys = track.Keys();
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(keys.front().Key, 0.0f);
  EXPECT_EQ(keys.back().Key, 1.0f);
  const TMatrix3D turned = FBXRotation(TPoint3D(0, 0, 90)) * TMatrix3D::CreateTranslation(TPoint3D(0, 1, 0.25f));
  ExpectNear(keys.front().Value, TMatrix3D::CreateTranslation(TPoint3D(0, 1, 0.25f)));
  ExpectNear(keys.back().Value, turned);
  for (const auto& key : keys) {
    SCOPED_TRACE(key.Key);
    const TPoint3D translation(key.Value.m41, key.Value.m42, key.Value.m43);
    ExpectNear(translation, TPoint3D(0, 1, 0.25f));
    // Half way through the curve's span, half way round; keys stay close enough to blend.
    if (std::fabs(key.Key * 2 - 1) < 1e-6)
      ExpectNear(key.Value, FBXRotation(TPoint3D(0, 0, 45)) * TMatrix3D::CreateTranslation(TPoint3D(0, 1, 0.25f)));
  }
}

// A turn far past any angle a file means (or past the range of int) still imports: the keys put
// between far-apart rotations stay bounded.
TEST(FBXSkins, AHugeTurnKeepsTheTrackBounded)
{
  for (const float turn : {1e30f, 6.2e25f, std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(turn);
    TRigOptions options;
    options.Turn = {0, turn};
    const auto model = LoadBytes(RigBytes(options));
    const TTransformationInterpolatorDef& track = MatrixTrack(*(*model->Animations())[0]->Stages()[0]);
    EXPECT_GE(track.Keys().size(), 4u);
    EXPECT_LE(track.Keys().size(), 4u + 64u);
  }
}

// The curve records merge on one time line: every time of any axis, each axis read where it is
// (the line between its keys, its end values outside them), an axis without keys keeping the
// curve node's value.
TEST(FBXSkins, PointKeysMergeOnOneTimeLine)
{
  const auto curve = [](std::vector<double> ASeconds, std::vector<float> AValues) {
    TCurveKeys keys;
    for (double seconds : ASeconds)
      keys.Times.push_back(int64_t(std::llround(seconds * double(RigSecond))));
    keys.Values = std::move(AValues);
    keys.Present = true;
    keys.Normalize();
    return keys;
  };
  struct TCase {
    const char* Name;
    T3DPointInterpolatorKeys Keys;
    std::vector<float> Times;
    std::vector<TPoint3D> Points;
  };
  std::vector<TCase> cases;
  {
    TCase& c = cases.emplace_back(TCase{"merge", {}, {0, 1, 2}, {{0, 0, 1}, {10, 2, 1}, {20, 4, 1}}});
    c.Keys.Point[0] = curve({0, 1, 2}, {0, 10, 20});
    c.Keys.Point[1] = curve({0, 2}, {0, 4});
    c.Keys.Point[2] = curve({0, 2}, {1, 1});
  }
  {
    TCase& c = cases.emplace_back(TCase{"missing axis", {}, {0, 1}, {{1, 2, 7}, {3, 4, 7}}});
    c.Keys.Default = TPoint3D(0, 0, 7);
    c.Keys.Point[0] = curve({0, 1}, {1, 3});
    c.Keys.Point[1] = curve({0, 1}, {2, 4});
  }
  {
    TCase& c = cases.emplace_back(TCase{"ends held", {}, {0, 1, 2}, {{0, 5, 0}, {10, 5, 0}, {10, 6, 0}}});
    c.Keys.Point[0] = curve({0, 1}, {0, 10});
    c.Keys.Point[1] = curve({1, 2}, {5, 6});
    c.Keys.Point[1].Times.push_back(3 * RigSecond); // a time without a value is not a key
  }
  {
    TCase& c = cases.emplace_back(TCase{"shifted to 0", {}, {0, 1}, {{2, 0, 0}, {4, 0, 0}}});
    c.Keys.Point[0] = curve({-1, 0}, {2, 4});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<float> times;
    std::vector<TPoint3D> points;
    std::vector<TInterpolationType> types;
    ASSERT_TRUE(c.Keys.Unify(times, points, types));
    ASSERT_EQ(times.size(), c.Times.size());
    for (size_t i = 0; i < times.size(); ++i) {
      EXPECT_NEAR(times[i], c.Times[i], 1e-6) << i;
      ExpectNear(points[i], c.Points[i], 1e-5f);
    }
  }
  // The interpolation of the first axis with keys stands for the point.
  T3DPointInterpolatorKeys cubic;
  cubic.Point[1] = curve({0, 1}, {0, 1});
  cubic.Point[1]._Type = TInterpolationType::Cubic;
  cubic.Point[2] = curve({0, 1}, {0, 1});
  {
    std::vector<float> times;
    std::vector<TPoint3D> points;
    std::vector<TInterpolationType> types;
    ASSERT_TRUE(cubic.Unify(times, points, types));
    EXPECT_EQ(types, std::vector<TInterpolationType>(2, TInterpolationType::Cubic));
  }
  T3DPointInterpolatorKeys none;
  std::vector<float> times;
  std::vector<TPoint3D> points;
  std::vector<TInterpolationType> types;
  EXPECT_FALSE(none.Unify(times, points, types));
}

// Key times anywhere in the 64-bit range: the translation's X and Y curves get the times given (in
// any order; equal keys are one), and the curves move to start at 0 together, unless their times
// lie further apart than the range holds. The take lasts until its last key: the translation's, or
// the rotation's at 1.5 s.
TEST(FBXSkins, KeyTimesAtTheEndsOfTheRange)
{
  constexpr int64_t Min = std::numeric_limits<int64_t>::min();
  constexpr int64_t Max = std::numeric_limits<int64_t>::max();
  const double MaxSeconds = double(Max) / double(RigSecond);
  struct TCase {
    std::vector<int64_t> Times;
    double Duration; // in seconds; the message when negative
  };
  const TCase cases[] = {
      {{Min, Min}, 1.5},
      {{Max, Max}, MaxSeconds},
      {{Min, -1}, MaxSeconds},
      {{Max, 0}, MaxSeconds},
      {{-RigSecond, RigSecond}, 2.0},
      {{-1, Min + 1, Min + 1}, MaxSeconds},
      {{Min, 0}, -1},
      {{-1, Max}, -1},
      {{Max, Min}, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Times));
    std::vector<TNode> file = RigFile();
    for (TNode& object : file[1].Children) {
      const int64_t id = LoadLE<int64_t>(object.Props[0].Payload.data());
      if (id != 53 && id != 54)
        continue;
      for (TNode& child : object.Children)
        if (child.Name == "KeyTime")
          child.Props = {Longs(c.Times)};
        else if (child.Name == "KeyValueFloat")
          child.Props = {Floats(std::vector<float>(c.Times.size(), id == 53 ? 0.0f : 1.0f))};
    }
    if (c.Duration < 0) {
      EXPECT_EQ(MessageOf<Exception>([&] { LoadBytes(TWriter().Write(file)); }), "time values out of range");
      continue;
    }
    const auto model = LoadBytes(TWriter().Write(file));
    ASSERT_EQ(model->Animations()->size(), 1u);
    EXPECT_NEAR((*model->Animations())[0]->GetDurationInSeconds(), c.Duration, c.Duration * 1e-6);
  }
  // A single curve that starts at the lowest time there is.
  TCurveKeys keys;
  keys.Times = {0, Min, Max};
  keys.Values = {1, 2, 3};
  EXPECT_EQ(MessageOf<Exception>([&] { keys.Normalize(); }), "time values out of range");
  keys.Times = {-1, Min};
  keys.Values = {1, 2};
  keys.Normalize();
  EXPECT_EQ(keys.Times, (std::vector<int64_t>{0, Max}));
  EXPECT_EQ(keys.Values, (std::vector<float>{2, 1}));
  // Read between keys as far apart as the range allows.
  float value = 0;
  ASSERT_TRUE(keys.ValueAt(Max / 2, value));
  EXPECT_NEAR(value, 1.5f, 1e-6f);
}

// Names: an unnamed skin takes a numbered controller id, a second skin of a taken name the id with
// "_1" (logged); a second take of a taken name the stack's id appended.
TEST(FBXSkins, ControllerAndAnimationIdsStayUnique)
{
  const auto ids = [](const TModelDef& AModel) {
    std::vector<std::string> result;
    for (const auto& controller : *AModel.Controllers())
      result.push_back(controller->Id.str());
    return result;
  };
  EXPECT_EQ(ids(*LoadBytes(RigBytes({.SkinName = ""}))), std::vector<std::string>{"Controller1Deformer"});

  // Two copies of the rig's skin in one file: the second clusters' bones are the same joints.
  std::vector<TNode> file = RigFile();
  TNode& objects = file[1];
  TNode& links = file[2];
  TNode skin = Object("Deformer", 60, "Body", "Deformer", "Skin");
  objects.Add(std::move(skin));
  TNode cluster = Object("Deformer", 61, "Lower", "SubDeformer", "Cluster");
  cluster.Add("Indexes", {Ints({0})});
  cluster.Add("Weights", {Doubles({1})});
  objects.Add(std::move(cluster));
  links.Add(Connection("OO", 60, 11));
  links.Add(Connection("OO", 61, 60));
  links.Add(Connection("OO", 21, 61));
  TLogCapture log;
  const auto model = LoadBytes(TWriter().Write(file));
  EXPECT_EQ(ids(*model), (std::vector<std::string>{"BodyDeformer", "BodyDeformer_1"}));
  const std::vector<std::string> lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "controller \"BodyDeformer\" already exists - renaming to \"BodyDeformer_1\""),
            lines.end());

  // A take whose name the model holds already.
  std::vector<TNode> twice = RigFile();
  std::vector<TNode> second = RigFile({.StackId = 45, .WithMesh = false});
  for (TNode& node : second[1].Children)
    if (node.Name == "AnimationStack" || node.Name == "AnimationLayer" || node.Name.starts_with("AnimationCurve")) {
      // Fresh ids for the second take's objects.
      const int64_t id = LoadLE<int64_t>(node.Props[0].Payload.data()) + 100;
      node.Props[0] = L(id);
      twice[1].Children.push_back(node);
    }
  for (TNode& link : second[2].Children) {
    const int64_t child = LoadLE<int64_t>(link.Props[1].Payload.data());
    const int64_t parent = LoadLE<int64_t>(link.Props[2].Payload.data());
    if (child >= 40 && child < 60) {
      link.Props[1] = L(child + 100);
      if (parent >= 40 && parent < 60)
        link.Props[2] = L(parent + 100);
      twice[2].Children.push_back(link);
    }
  }
  const auto both = LoadBytes(TWriter().Write(twice));
  ASSERT_EQ(both->Animations()->size(), 2u);
  EXPECT_EQ((*both->Animations())[0]->Id.str(), "Take 001");
  EXPECT_EQ((*both->Animations())[1]->Id.str(), "Take 001_145");
}

// What the cluster and curve readers refuse, with the messages that end the import.
TEST(FBXSkins, DamagedSkinsAndCurvesEndTheImport)
{
  struct TCase {
    const char* Node;     // the object whose child is replaced
    const char* Child;
    TProp Value;
    const char* Message;
  };
  const TCase cases[] = {
      {"Upper", "Weights", Ints({1}), "invalid data type in \"Weights\" property of deformer"},
      {"Upper", "Indexes", Doubles({1}), "invalid data type in \"Indexes\" property of deformer"},
      {"Upper", "Transform", Ints({1}), "invalid data type in \"Transform\" property of deformer"},
      {"Upper", "TransformLink", Doubles({1, 2}), "\"TransformLink\" property of deformer holds 2 numbers, 16 expected"},
      {"", "KeyTime", Floats({0, 1}), "invalid data type in \"KeyTime\" property of AnimationCurve"},
      {"", "KeyValueFloat", Ints({0, 1}), "invalid data type in \"KeyValueFloat\" property of AnimationCurve"},
      {"", "KeyAttrFlags", Floats({1}), "invalid data type in \"KeyAttrFlags\" property of AnimationCurve"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    std::vector<TNode> file = RigFile();
    for (TNode& object : file[1].Children) {
      const std::string name(reinterpret_cast<const char*>(object.Props[1].Payload.data()) + 4,
                             object.Props[1].Payload.size() - 4);
      if (!name.starts_with(std::string(c.Node) + std::string("\0", 1)) || object.Name == "Model")
        continue;
      for (TNode& child : object.Children)
        if (child.Name == c.Child)
          child.Props = {c.Value};
      bool present = false;
      for (TNode& child : object.Children)
        present = present || child.Name == c.Child;
      if (!present)
        object.Add(c.Child, {c.Value});
      break;
    }
    EXPECT_EQ(MessageOf<Exception>([&] { LoadBytes(TWriter().Write(file)); }), c.Message);
  }
  // A skin whose geometry belongs to no mesh.
  std::vector<TNode> file = RigFile();
  std::erase_if(file[2].Children, [](const TNode& ALink) {
    return LoadLE<int64_t>(ALink.Props[1].Payload.data()) == 11 && LoadLE<int64_t>(ALink.Props[2].Payload.data()) == 10;
  });
  EXPECT_EQ(MessageOf<Exception>([&] { LoadBytes(TWriter().Write(file)); }), "mesh not found for deformer Body");
  // A cluster whose bone is no joint.
  file = RigFile();
  std::erase_if(file[2].Children, [](const TNode& ALink) {
    return LoadLE<int64_t>(ALink.Props[1].Payload.data()) == 22 && LoadLE<int64_t>(ALink.Props[2].Payload.data()) == 32;
  });
  EXPECT_EQ(MessageOf<Exception>([&] { LoadBytes(TWriter().Write(file)); }), "deformer joint id not found");
}

// Blender's skinned cylinder: the armature object is the root Null of Armature_0 with its three
// bones, the skin is the controller RigDeformer with one reference per bone carrying the weights
// Blender wrote, and the take "Rig|Bend" animates the bones over Blender's ten frames.
TEST(FBXSkins, BlendersSkinnedCylinder)
{
  const auto model = LoadBytes(FileBytes(BlenderFile("skinned_cylinder.fbx")));
  ASSERT_NE(model->Humanoids(), nullptr);
  ASSERT_EQ(model->Humanoids()->size(), 1u);
  const THumanoidDef& humanoid = *(*model->Humanoids())[0];
  EXPECT_EQ(humanoid.Id.str(), "Armature_0");
  EXPECT_EQ(humanoid.Root()->Id.str(), "Rig");
  // Blender counted three bones.
  EXPECT_EQ(humanoid.Root()->JointsCount(), 3);
  EXPECT_EQ(ParentOf(*humanoid.FindJointById("Lower")), "Rig");
  EXPECT_EQ(ParentOf(*humanoid.FindJointById("Middle")), "Lower");
  EXPECT_EQ(ParentOf(*humanoid.FindJointById("Upper")), "Middle");

  const TControllerDef& controller = *(*model->Controllers())[0];
  EXPECT_EQ(controller.Id.str(), "RigDeformer");
  EXPECT_EQ(controller.Mesh->Id.str(), "Body");
  const TSkinDef& skin = *controller.Skin();
  EXPECT_EQ(skin.LinkedJointsToString(), "Rig, Lower, Middle, Upper");
  // A bone's bind pose takes the mesh's space into the bone's: the bone's bind transform after the
  // mesh's own is the identity.
  for (const char* bone : {"Lower", "Middle", "Upper"}) {
    SCOPED_TRACE(bone);
    const TJointRefDef* reference = skin.GetJointRef(bone);
    ASSERT_NE(reference, nullptr);
    ASSERT_TRUE(reference->IsInvBindMatrixAvailable());
    TMatrix3D global = TMatrix3D::Identity();
    for (const TJointDef* joint = humanoid.FindJointById(bone); joint; joint = joint->Parent())
      global = global * joint->Transform;
    ExpectNear(reference->InvBindMatrix() * global, controller.Mesh->Transform, 1e-3f);
  }
  // Every one of the 48 control points is moved, its weights adding up to 1 as Blender wrote them
  // (within the 1% the normalisation leaves); the bottom ring goes with Lower, the top with Upper.
  for (int32_t point = 0; point < 48; ++point) {
    SCOPED_TRACE(point);
    float sum = 0;
    for (const auto& [joint, weight] : WeightsOf(skin, point))
      sum += weight;
    EXPECT_NEAR(sum, 1.0f, 0.01f);
  }
  EXPECT_GT(WeightsOf(skin, 0)["Lower"], 0.95f);
  EXPECT_GT(WeightsOf(skin, 47)["Upper"], 0.95f);

  ASSERT_NE(model->Animations(), nullptr);
  ASSERT_EQ(model->Animations()->size(), 1u);
  const TAnimationDef& bend = *(*model->Animations())[0];
  EXPECT_EQ(bend.Id.str(), "Rig|Bend");
  // Ten frames at 24 per second: the last at 9/24 s.
  EXPECT_NEAR(bend.GetDurationInSeconds(), 9.0 / 24, 1e-4);
  // Middle ends turned by 60 degrees about its own X, in place.
  const TAnimationStageDef* middle = bend.FindStageById("Middle");
  ASSERT_NE(middle, nullptr);
  const TTransformationInterpolatorDef& track = MatrixTrack(*middle);
  ExpectNear(track.Keys().back().Value,
             FBXRotation(TPoint3D(60, 0, 0)) * humanoid.FindJointById("Middle")->Transform, 1e-4f);
}

// Takes move joints only. Blender's cube that moves and turns by itself (no armature) has a take
// of its object's curves: it is not offered, since it would show one still frame; the cube stands
// where its rest pose puts it. The same take beside a bone's curves plays the bone.
TEST(FBXSkins, ATakeThatMovesNoJointIsNotOffered)
{
  TLogCapture log;
  const auto model = LoadBytes(FileBytes(BlenderFile("object_anim.fbx")));
  EXPECT_TRUE(model->Animations() == nullptr || model->Animations()->empty());
  EXPECT_EQ(model->CurrentAnimation, nullptr);
  EXPECT_NE(std::find(log.Lines().begin(), log.Lines().end(), "take \"Mover|MoverAction\" moves no joint - not imported"),
            log.Lines().end());
  ASSERT_NE(model->FindNestedMeshById("Mover"), nullptr);

  // The written rig with a curve node on its mesh model as well: the bone's curves make the take.
  TRigOptions options;
  options.MeshCurves = true;
  const auto rig = LoadBytes(RigBytes(options));
  ASSERT_NE(rig->Animations(), nullptr);
  ASSERT_EQ(rig->Animations()->size(), 1u);
  EXPECT_EQ((*rig->Animations())[0]->FindStageById("Body"), nullptr);
}

// Further animation files: the loader reads the first take of each file the options name that
// exists, named after the file; missing files are passed over; a second read of the same file is
// told apart by the take's id; a model another loader made cannot take FBX animations.
TEST(FBXSkins, FurtherAnimationFilesJoinTheModel)
{
  RegisterVaultrixClasses();
  RegisterFBXLoader();
  qvtest::TempDir dir;
  const std::string hero = dir.file("hero.fbx"), walk = dir.file("walk.fbx"), run = dir.file("run.fbx");
  const auto save = [](const std::string& APath, const TBytes& ABytes) {
    std::ofstream(APath, std::ios::binary).write(reinterpret_cast<const char*>(ABytes.data()), std::streamsize(ABytes.size()));
  };
  save(hero, RigBytes());
  // The animation files carry the rig's joints (by name) and a take each.
  save(walk, RigBytes({.StackName = "Walk", .WithMesh = false}));
  save(run, RigBytes({.StackName = "Run", .StackId = 46, .WithMesh = false}));

  TQuelmarLoadOptions options = TQuelmarLoadOptions::Create(hero, nullptr, nullptr);
  options.ImportAnimations = true;
  options.AdditionalAnimations = {walk, dir.file("missing.fbx"), run};
  TLoadedModelDef loaded = TQuelmarLoader::LoadUndefinedModelDefFromFile(options);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->Id.str().starts_with("FBXModel"));
  std::vector<std::string> ids;
  for (const auto& animation : *loaded->Animations())
    ids.push_back(animation->Id.str());
  EXPECT_EQ(ids, (std::vector<std::string>{"Take 001", "walk.fbx", "run.fbx"}));
  // Each further take moves the same joint the main one does.
  EXPECT_EQ((*loaded->Animations())[1]->Stages()[0]->Reference(), loaded->FindJointById("Upper"));

  options.ImportAnimations = false;
  TLoadedModelDef plain = TQuelmarLoader::LoadUndefinedModelDefFromFile(options);
  EXPECT_EQ(plain->Animations()->size(), 1u);

  // Post-loading: the file's name, then the name and the take's id.
  std::unique_ptr<TAnimationDef> first = TQuelmarLoader::LoadUndefinedAnimationDefFromFile(plain.get(), walk);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Id.str(), "walk.fbx");
  plain->AddAnimation(std::move(first));
  std::unique_ptr<TAnimationDef> again = TQuelmarLoader::LoadUndefinedAnimationDefFromFile(plain.get(), walk);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Id.str(), "walk.fbx_40");

  TModelDef other;
  EXPECT_EQ(MessageOf<Exception>([&] { TQuelmarLoader::LoadUndefinedAnimationDefFromFile(&other, walk); }),
            "failed to post-load animation - model cache not assigned");
  FreeLoaderRegistry();
}

// Skeleton roots: every Null or LimbNode without a Null or LimbNode parent starts a humanoid, in
// file order; a LimbNode under a mesh starts its own, standing where the mesh puts it. A joint name
// another humanoid uses already is told apart.
TEST(FBXSkins, EachRootStartsAHumanoid)
{
  std::vector<TNode> file = RigFile({.WithMesh = false, .WithAnimation = false});
  TNode& objects = file[1];
  TNode& links = file[2];
  objects.Add(RigModel(70, "Prop", "LimbNode", {0, 0, 3}));
  objects.Add(RigModel(71, "Stand", "Mesh", {0, 2, 0}));
  objects.Add(RigModel(72, "Handle", "LimbNode", {1, 0, 0}));
  objects.Add(RigModel(73, "Lower", "LimbNode"));
  links.Add(Connection("OO", 70, 0));
  links.Add(Connection("OO", 71, 0));
  links.Add(Connection("OO", 72, 71));
  links.Add(Connection("OO", 73, 72));
  TLogCapture log;
  const auto model = LoadBytes(TWriter().Write(file));
  std::vector<std::string> roots;
  for (const auto& humanoid : *model->Humanoids())
    roots.push_back(humanoid->Id.str() + ":" + humanoid->Root()->Id.str());
  EXPECT_EQ(roots, (std::vector<std::string>{"Armature_0:Hips", "Armature_1:Prop", "Armature_2:Handle"}));
  const THumanoidDef& handle = *(*model->Humanoids())[2];
  ExpectNear(handle.Root()->Transform, TMatrix3D::CreateTranslation(TPoint3D(1, 2, 0)));
  ASSERT_NE(handle.Root()->Joints(), nullptr);
  EXPECT_EQ(handle.Root()->Joints()->Keys(), std::vector<std::string>{"Lower_1"});
  const std::vector<std::string> lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "joint \"Lower\" already exists - renaming to \"Lower_1\""), lines.end());
}

// A curve's "KeyAttrFlags" give its keys' interpolation (0x4 Linear before 0x8 Cubic, else Linear);
// its "KeyVer" says whether the stage's keys count as absolute (even) or not (odd).
TEST(FBXSkins, KeyFlagsAndVersionOfACurve)
{
  const struct {
    int32_t Flags;
    int32_t KeyVer;
    TInterpolationType Interpolation;
    bool Absolute;
  } cases[] = {{0x0104, 4008, TInterpolationType::Linear, true},
               {0x0108, 4009, TInterpolationType::Cubic, false},
               {0x0002, 4008, TInterpolationType::Linear, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Flags);
    std::vector<TNode> file = RigFile();
    for (TNode& object : file[1].Children)
      if (object.Name == "AnimationCurve" && LoadLE<int64_t>(object.Props[0].Payload.data()) == 51)
        for (TNode& child : object.Children) {
          if (child.Name == "KeyAttrFlags")
            child.Props = {Ints({c.Flags})};
          if (child.Name == "KeyVer")
            child.Props = {I(c.KeyVer)};
        }
    const auto model = LoadBytes(TWriter().Write(file));
    // The curve node read once more into a stage of its own, before its tracks are merged.
    TAnimationDef animation(model.get());
    auto made = std::make_unique<TAnimationStageDef>(&animation);
    made->Id = "Upper";
    made->SetReference(model->FindJointById("Upper"));
    TAnimationStageDef* stage = animation.AddStage(std::move(made));
    model->LoadVectorCurves(model->Cache()->NodeByHash(50), *model->Cache(), stage);
    EXPECT_EQ(stage->KeyUnifyAbsolute, c.Absolute);
    const auto* track = dynamic_cast<const TPoint3DInterpolatorDef*>(stage->FindInterpolatorById("Upper_RotationAngle.Point"));
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->Path, "RotationAngle.Point");
    ASSERT_EQ(track->KeyCount(), 2);
    EXPECT_EQ(track->Keys()[0].Interpolation, c.Interpolation);
    ExpectNear(track->Keys()[1].Value, TPoint3D(0, 0, 90));
  }
}
