// Skeleton definitions: joint trees, humanoids, controllers and skins with their file form and
// errors, lookups, and bind poses.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "DefTestSupport.h"
#include "platform/Log.h"

using namespace deftest;

namespace {

// A model with one mesh "m" and a humanoid whose root "hips" has the children "spine" (with
// "head") and "leg".
const char* const RigJson = R"({"Id":"model","Meshes":[{"Id":"m"}],"Humanoids":[{"Id":"rig","Root":{"Id":"hips",
  "Joints":[{"Id":"spine","Joints":[{"Id":"head"}]},{"Id":"leg"},{"Id":"spine","Joints":[{"Id":"lost"}]}]}}]})";

// Builds the text of RigJson plus one controller "c" that binds ASkin to mesh "m". ASkin goes in
// unquoted, so it must be a complete JSON value; the closing text ends the controller, the array
// and the model.
std::string SkinnedModel(const std::string& ASkin)
{
  std::string json = RigJson;
  // Drops the model's closing brace so that another member can follow. This works only while
  // RigJson ends in that brace, with no white space after it.
  json.pop_back();
  return json + R"(,"Controllers":[{"Id":"c","Mesh":"m","Skin":)" + ASkin + "}]}";
}

} // namespace

// Numbers run depth first from 1 at the root: hips 1, spine 2, head 3, leg 4. The refused second
// "spine" uses up no number.
TEST(JointTreeTest, NumbersInReadingOrderDescendantsAndDuplicateIds)
{
  TModelDef model;
  model.FromJSON(Parse(RigJson));
  const THumanoidDef* rig = model.FindHumanoidById("rig");
  ASSERT_NE(rig, nullptr);
  const TJointDef* hips = rig->Root();
  EXPECT_EQ(hips->HumanoidIndex(), 1);
  EXPECT_EQ(model.FindJointById("spine")->HumanoidIndex(), 2);
  EXPECT_EQ(model.FindJointById("head")->HumanoidIndex(), 3);
  EXPECT_EQ(model.FindJointById("leg")->HumanoidIndex(), 4);
  // Joints of all depths below hips count, but not hips itself: spine, head and leg make 3, though
  // only two are direct children.
  EXPECT_EQ(hips->JointsCount(), 3); // the second "spine" was refused with its child
  EXPECT_EQ(model.FindJointById("lost"), nullptr);
  EXPECT_EQ(model.FindJointById("head")->Parent(), model.FindJointById("spine"));
  EXPECT_EQ(model.FindJointById("head")->Model(), &model);
  EXPECT_EQ(hips->FindJointById("hips"), nullptr); // a joint's own search starts below it
  EXPECT_EQ(hips->FindJointById("head")->Id, "head");
  EXPECT_EQ(THumanoidDef().Id, "default");

  // Global transformations chain from the root down.
  TJointDef* head = model.FindJointById("head");
  model.FindJointById("hips")->Transform = TMatrix3D::CreateTranslation({0, 1, 0});
  model.FindJointById("spine")->Transform = TMatrix3D::CreateScaling({2, 2, 2});
  head->Transform = TMatrix3D::CreateTranslation({0, 1, 0});
  // All three matrices are needed for this result: a step of 1, doubled to 2, and another step of
  // 1 give y = 3. Without the scaling it would be 2.
  EXPECT_EQ(TPoint3D(0, 0, 0) * head->EvaluateGlobalTransformation(), TPoint3D(0, 3, 0));
}

// Builds a tree by hand and changes it between lookups, so an answer remembered from an earlier
// search would show up as a stale one.
TEST(JointTreeTest, LookupsFollowTheTreeAndIdChanges)
{
  THumanoidDef rig;
  TJointDef* root = rig.SetRoot(std::make_unique<TJointDef>(&rig));
  root->Id = "root";
  // The id is set before AddJoint because the parent uses it as the key for its direct children.
  // The returned raw pointer stays usable after the move, since the tree now owns the joint; a
  // refused joint gives null.
  const auto add = [&](TJointDef* AParent, const char* AId) {
    auto joint = std::make_unique<TJointDef>(&rig);
    joint->Id = AId;
    return AParent->AddJoint(std::move(joint)); // which sets the parent
  };
  TJointDef* a = add(root, "a");
  TJointDef* deepX = add(a, "x");
  TJointDef* b = add(root, "b");
  // The same id is accepted here because it stands under another parent; only siblings may not
  // share one, as the last check of the test shows.
  add(b, "x");
  EXPECT_EQ(rig.FindJointById("x"), deepX); // depth first: the first branch wins
  EXPECT_EQ(rig.FindJointById("root"), root);
  // Renaming the first "x" must uncover the one under b, which the earlier lookup had passed over.
  deepX->Id = "y";
  EXPECT_EQ(rig.FindJointById("x")->Parent(), b);
  EXPECT_EQ(rig.FindJointById("y"), deepX);
  TJointDef* late = add(deepX, "late");
  EXPECT_EQ(rig.FindJointById("late"), late);
  EXPECT_EQ(add(root, "a"), nullptr); // the id is a key of root already
}

// Reads one skin holding all parts at once and follows the links it makes: controller to mesh,
// references to joints, and skeleton joints back to their humanoid.
TEST(SkinTest, ReadsLinkedJointsSkeletonsAndBindPoses)
{
  TModelDef model;
  model.FromJSON(Parse(SkinnedModel(R"({"Id":"sk","Skeleton":"hips","Skeletons":["spine",7],
    "LinkedJoints":[{"Joint":"head","Id":"head","Weights":"0.5 0.25","Indices":"3 4","InvBindMatAvail":true,
      "InvBindMatrix":"1 0 0 0 0 1 0 0 0 0 1 0 0 -2 0 1"},{"Joint":"leg","LowerLimit":"-1","UpperLimit":"1 2"}],
    "BindShapeMatrix":"2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1","BindPoses":["1 0 0 0 0 1 0 0 0 0 1 0 0 2 0 1"]})")));
  TControllerDef* controller = model.FindControllerById("c", true);
  TSkinDef* skin = controller->Skin();
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin->Controller(), controller);
  EXPECT_EQ(skin->Mesh(), model.FindMeshById("m", true));
  EXPECT_EQ(skin->LinkedJointsToString(), "head, leg");
  const TJointRefDef* head = controller->GetJointRef("head");
  ASSERT_NE(head, nullptr);
  // The link index is the position in "LinkedJoints", so head is 0 and leg is 1. Bind poses are
  // matched to references by the same position.
  EXPECT_EQ(head->LinkIndex(), 0);
  EXPECT_EQ(head->Weights, (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(head->Indices, (std::vector<int32_t>{3, 4}));
  EXPECT_TRUE(head->IsInvBindMatrixAvailable());
  // The sixteen numbers fill the matrix row by row, so the -2 in fourteenth place lands in row 4,
  // column 2.
  EXPECT_EQ(head->InvBindMatrix().m42, -2);
  // The two limits are read as separate lists and need not match in length: leg has one lower and
  // two upper values.
  EXPECT_EQ(skin->GetJointRef(model.FindJointById("leg"))->UpperLimit, (std::vector<float>{1, 2}));
  EXPECT_EQ(skin->GetJointIndex(model.FindJointById("leg")), 1);
  EXPECT_EQ(skin->GetJointIndex("leg"), 1);
  EXPECT_EQ(skin->GetJointIndex("nope"), -1);
  // The singular "Skeleton" first, then the array's strings.
  ASSERT_EQ(skin->Skeletons().size(), 2u);
  // The array's number 7 is passed over without an error, which leaves hips and spine as the two
  // entries.
  EXPECT_EQ(skin->Skeletons()[0]->Joint(), model.FindJointById("hips"));
  EXPECT_TRUE(skin->Skeletons()[0]->IsStandalone());
  // Being linked is not enough to be a skeleton root: head is in "LinkedJoints" but is not named
  // as a skeleton, so the next check is false.
  EXPECT_TRUE(skin->Skeletons()[0]->IsSkeletonRoot(skin));
  EXPECT_FALSE(head->IsSkeletonRoot(skin));
  EXPECT_FALSE(skin->BindShapeMatrixIsIdentity());
  ASSERT_EQ(skin->BindPoses.size(), 1u);
  // Reading the controller made the humanoid of its skeleton joints drive it, once.
  EXPECT_EQ(model.FindHumanoidById("rig")->Controllers(), std::vector<TControllerDef*>{controller});
  EXPECT_EQ(model.FindHumanoidById("rig")->FindControllerByMesh(skin->Mesh()), controller);
  EXPECT_TRUE(SameText(TextOf(*skin), TextOf(*skin))); // stable
}

// The text of the inner error follows a prefix with the skin's id, so a user can tell which skin
// of a model failed. The cases cover unknown joints, wrong value kinds and a string where the pose
// array belongs.
TEST(SkinTest, EveryReadingFailureNamesTheSkin)
{
  struct Case {
    const char* Skin;
    const char* Message;
  };
  const Case cases[] = {
      {R"({"Id":"sk","LinkedJoints":[{"Joint":"j"}]})", "failed to load skin definition sk - joint j not found in model"},
      {R"({"Id":"sk","LinkedJoints":[7]})", "failed to load skin definition sk - invalid json value"},
      {R"({"Id":"sk","LinkedJoints":[{"Joint":null}]})",
       "failed to load skin definition sk - invalid json value for \"Joint\""},
      {R"({"Id":"sk","Skeleton":"nobody"})", "failed to load skin definition sk - skeleton joint nobody not found in model"},
      {R"({"Id":"sk","Skeletons":["hips","nobody"]})",
       "failed to load skin definition sk - skeleton joint nobody not found in model"},
      {R"({"Id":"sk","BindPoses":"1 0"})", "failed to load skin definition sk - Invalid class typecast"},
  };
  for (const Case& c : cases) {
    // A new model for each case keeps whatever was read before one failure out of the next case.
    TModelDef model;
    ExpectError<Exception>([&] { model.FromJSON(Parse(SkinnedModel(c.Skin))); }, c.Message);
  }
  // A skin without a controller has no mesh and so no model in which to look up joints. Its id is
  // set by hand because this JSON has none and the message needs it.
  TSkinDef loose;
  loose.Id = "sk";
  ExpectError<Exception>([&] { loose.FromJSON(nullptr, Parse(R"({"LinkedJoints":[{"Joint":"j"}]})")); },
                         "failed to load skin definition sk - model not assigned in controller-mesh");
  // A humanoid naming a controller the model does not have fails in the second pass.
  TModelDef model;
  ExpectError<Exception>([&] { model.FromJSON(Parse(R"({"Humanoids":[{"Id":"h","Controllers":["x"]}]})")); },
                         "controller with id \"x\" not found");
}

// Pose i belongs to linked reference i. Two joints are linked but only one pose is stored, so b is
// the joint without one.
TEST(SkinTest, BindPosesByPositionWithMissingOnesTreatedAsNone)
{
  THumanoidDef rig;
  TJointDef* a = rig.SetRoot(std::make_unique<TJointDef>(&rig));
  a->Id = "a";
  auto b = std::make_unique<TJointDef>(&rig);
  b->Id = "b";
  b->Transform = TMatrix3D::CreateTranslation({0, 3, 0});
  TJointDef* bJoint = a->AddJoint(std::move(b));
  TControllerDef controller;
  TSkinDef* skin = controller.SetSkin(std::make_unique<TSkinDef>());
  TJointRefDef* refA = skin->LinkJoint(a);
  TJointRefDef* refB = skin->LinkJoint(bJoint);
  // Linking a joint a second time returns the reference it already has, so b still gets index 1.
  EXPECT_EQ(skin->LinkJoint(a), refA);
  EXPECT_EQ(refB->LinkIndex(), 1);

  skin->BindPoses.push_back(TMatrix3D::CreateTranslation({0, 1, 0}));
  // The argument is the highest index that must exist, not a length: index 0 is there already, so
  // nothing grows.
  skin->AdjustBindPosesArrayLength(0);
  EXPECT_EQ(skin->BindPoses.size(), 1u);
  TLogCapture log;
  skin->ApplyBindPoses();
  EXPECT_TRUE(refA->IsInvBindMatrixAvailable());
  // The pose is taken over as it stands, not inverted: its translation by 1 shows as +1.
  EXPECT_EQ(refA->InvBindMatrix().m42, 1);
  // The skin holds no bind pose for b: no pose is read past the end.
  EXPECT_FALSE(refB->IsInvBindMatrixAvailable());
  EXPECT_EQ(refB->InvBindMatrix(), TMatrix3D::Identity());
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"failed to apply bind pose - no bind pose for joint b"});

  std::vector<TMatrix3D> transforms;
  // The scaling tells the order of the steps apart. Scaling first leaves the origin in place and
  // the result for a is y = -1; scaling last would double it to -2.
  skin->GetSkeletonJointTransformations(transforms, TMatrix3D::CreateScaling({2, 2, 2}));
  ASSERT_EQ(transforms.size(), 2u);
  // The given transformation first, then the joint's pose.
  EXPECT_EQ(TPoint3D(0, 0, 0) * transforms[0], TPoint3D(0, -1, 0));
  // What remains is b's own translation by 3 under a root that does not move; scaling last would
  // give 6.
  EXPECT_EQ(TPoint3D(0, 0, 0) * transforms[1], TPoint3D(0, 3, 0)); // b's pose missing: the identity

  // Index 4 needs five entries, and the added ones are default matrices.
  skin->AdjustBindPosesArrayLength(4);
  EXPECT_EQ(skin->BindPoses.size(), 5u);
  EXPECT_EQ(skin->BindPoses[4], TMatrix3D());
  // This call takes a length, unlike the adjusting one, which then leaves all six entries because
  // it does not shrink the array.
  skin->SetBindPosesArrayLength(6);
  skin->AdjustBindPosesArrayLength(4);
  EXPECT_EQ(skin->BindPoses.size(), 6u);

  // A reference the skin does not link only logs, and keeps its matrix.
  TJointRefDef stray(a, &controller, false);
  // Its joint a is linked, but through refA; this reference itself is not in the skin's list.
  stray.Id = "stray";
  stray.SetInvBindMatrix(TMatrix3D::CreateScaling({5, 5, 5}));
  log.Clear();
  stray.ApplyBindPose(skin);
  EXPECT_EQ(stray.InvBindMatrix().m11, 5);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"failed to apply bind pose - joint stray in linked list not found"});
  // Without a skin the reference ends up with no matrix available, whereas the unlinked case above
  // kept its matrix.
  stray.ApplyBindPose(nullptr);
  EXPECT_FALSE(stray.IsInvBindMatrixAvailable());
  ExpectError<Exception>([&] { stray.IsSkeletonRoot(nullptr); }, "humanoid parameter expected - parameter is empty");
  ExpectError<Exception>([&] { skin->CalculateInverseBindTransformMatrix(TMatrix3D::Identity()); },
                         "TODO: not working yet!");
  EXPECT_EQ(TControllerDef().GetJointRef(a), nullptr); // no skin, no reference
}

// Weights and indices are parallel lists and are resized together. Clearing sets them to zeros and
// also empties the limits; adjusting keeps the old values and fills up with zeros, so 0.5 survives
// the step from 3 to 4.
TEST(SkinTest, WeightArraysResize)
{
  TJointRefDef reference(nullptr, nullptr, false);
  reference.LowerLimit = {1};
  reference.ClearWeightsAndIndices(3);
  EXPECT_EQ(reference.Weights, (std::vector<float>{0, 0, 0}));
  EXPECT_TRUE(reference.LowerLimit.empty());
  reference.Weights[0] = 0.5f;
  reference.AdjustLengthOfWeightsAndIndices(4);
  EXPECT_EQ(reference.Weights, (std::vector<float>{0.5f, 0, 0, 0}));
  EXPECT_EQ(reference.Indices.size(), 4u);
}
