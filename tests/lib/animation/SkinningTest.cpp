// Joints, humanoids and CPU skinning on a two-joint arm built in code: the skinned positions
// against hand-computed blends, the per-controller matrices, linking errors.
#include <gtest/gtest.h>

#include <string>

#include "ArmFixture.h"
#include "lib/formats/obm/Quelmar.DefTypes.Skeleton.h"
#include "platform/Exceptions.h"
#include "platform/Threading.h"

namespace {

using namespace armtest;

class Skinning : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterAnimationClasses();
    RegisterAnimationLayer();
  }
  void TearDown() override
  {
    TThread::ProcessQueue();
    UnregisterAnimationLayer();
    UnRegisterAnimationClasses();
  }

  static void ExpectNear(const TPoint3D& AActual, const TPoint3D& AExpected, const char* AWhat)
  {
    EXPECT_NEAR(AActual.X, AExpected.X, 1e-5) << AWhat;
    EXPECT_NEAR(AActual.Y, AExpected.Y, 1e-5) << AWhat;
    EXPECT_NEAR(AActual.Z, AExpected.Z, 1e-5) << AWhat;
  }

  std::string Message(const std::function<void()>& AAction)
  {
    try {
      AAction();
    } catch (const Exception& e) {
      return e.Message();
    }
    return "(no exception)";
  }
};

TEST_F(Skinning, ArmAtThreeTimesMatchesHandComputedBlends)
{
  TArmDef arm;
  TArmScene scene(*arm.Def);
  ASSERT_NE(scene.Arm, nullptr);
  ASSERT_NE(scene.Humanoid, nullptr);
  EXPECT_EQ(scene.Humanoid->Meshes(), std::vector<TQuelmarMesh*>{scene.Arm});
  ASSERT_EQ(scene.Humanoid->Skeletons().size(), 1u);
  TQuelmarHAnimJoint* elbow = scene.Humanoid->FindJoint(arm.Elbow);
  ASSERT_NE(elbow, nullptr);
  EXPECT_EQ(scene.Humanoid->Skeletons()[0]->FindJoint(arm.Elbow), elbow);
  EXPECT_EQ(elbow->FindJoint(arm.Elbow), nullptr); // only descendants are searched
  EXPECT_TRUE(scene.Humanoid->Skeletons()[0]->IsSkeletonRoot());
  EXPECT_FALSE(elbow->IsSkeletonRoot());

  ASSERT_NE(scene.Manager->PlayAnimation("wave"), nullptr);
  scene.Reset();
  // Fractions 0, 0.5 and 1 of the elbow's quarter turn (the last step runs past the end: held).
  const float fractions[] = {0.0f, 0.5f, 1.0f};
  const float steps[] = {0.0f, 0.5f, 0.75f};
  for (int i = 0; i < 3; ++i) {
    if (steps[i] > 0)
      scene.Step(steps[i]);
    scene.Humanoid->AnimateSkin(nullptr);
    const float f = fractions[i];
    const std::vector<TPoint3D> p = scene.Positions();
    ASSERT_EQ(p.size(), 4u);
    ExpectNear(p[0], {0.5f, 0, 0}, "shoulder only");
    ExpectNear(p[1], {1.5f - 0.25f * f, 0.25f * f, 0}, "half and half");
    ExpectNear(p[2], {2 - f, f, 0}, "elbow only");
    // One joint of weight 0.5: the joint's part is normalised by the weight found, the other half
    // stays at the bind position.
    ExpectNear(p[3], {3 - f, f, 0}, "elbow at 0.5 alone");
    // A vertex weighted to one joint follows it exactly: its place in the elbow's bind space,
    // carried by the elbow's current transform.
    ExpectNear(p[2], TPoint3D{1, 0, 0} * elbow->GetSkeletonTransformMatrix(), "follows the elbow");
  }
}

TEST_F(Skinning, AnimationTransformAndSkippingRules)
{
  TArmDef arm;
  TArmScene scene(*arm.Def);
  TQuelmarAnimation* wave = scene.Wave();
  // Not cacheable and not running: the meshes stay where they are.
  scene.Humanoid->AnimateSkin(nullptr);
  ExpectNear(scene.Positions()[3], {2, 0, 0}, "untouched");
  wave->Start();
  wave->SetUseTransform(true);
  wave->SetTransformMatrix(TMatrix3D::CreateTranslation({0, 0, 5}));
  scene.Reset();
  scene.Humanoid->AnimateSkin(nullptr);
  ExpectNear(scene.Positions()[2], {2, 0, 5}, "final transform");
  wave->Stop();
  scene.Step(0.5f);
  scene.Humanoid->AnimateSkin(nullptr);
  ExpectNear(scene.Positions()[2], {2, 0, 5}, "stopped: last skinned positions stay");
}

TEST_F(Skinning, ModelWithoutAnimationsSkinsOnEveryPass)
{
  TArmDef arm;
  arm.Def->CurrentAnimation = nullptr;
  TArmScene scene(*arm.Def);
  scene.Manager->Clear();
  TQuelmarHAnimJoint* elbow = scene.Humanoid->FindJoint(arm.Elbow);
  elbow->SetTransformMatrix(QuarterTurnZ() * TMatrix3D::CreateTranslation({1, 0, 0}));
  scene.Humanoid->AnimateSkin(nullptr);
  ExpectNear(scene.Positions()[2], {1, 1, 0}, "skinned without animation");
}

TEST_F(Skinning, JointMatricesPerController)
{
  TArmDef arm;
  TArmScene scene(*arm.Def);
  TQuelmarHAnimJoint* elbow = scene.Humanoid->FindJoint(arm.Elbow);
  // Local bind transforms come from the definition; the inverse bind transform from the tree.
  EXPECT_EQ(elbow->GetLocalBindTransform(arm.Controller), arm.Elbow->Transform);
  ExpectNear(TPoint3D{1, 0, 0} * elbow->GetInverseBindTransform(arm.Controller), {0, 0, 0}, "inverse bind");
  // Index 16: identity when read, an error when stored.
  const TMatrix3D scale = TMatrix3D::CreateScaling({2, 2, 2});
  for (int i = 0; i < 16; ++i)
    arm.Def->AddController(std::make_unique<TControllerDef>(arm.Mesh));
  TControllerDef* seventeenth = (*arm.Def->Controllers())[16];
  ASSERT_EQ(seventeenth->Index(), 16);
  EXPECT_EQ(elbow->GetCurrentOffsetMatrix(seventeenth), TMatrix3D::Identity());
  EXPECT_EQ(Message([&] { elbow->SetLocalBindTransformMatrix(seventeenth, scale); }),
            "invalid controller index to set LocalBindTransform in HAnim joint - max. 16 controllers allowed");
  EXPECT_EQ(Message([&] { elbow->PrepareSkinAnimationStep(seventeenth); }),
            "invalid controller index to set CurrentOffsetMatrix in HAnim joint - max. 16 controllers allowed");
  // An inverse bind matrix of the skin holds while the bind shape matrix is the identity.
  TJointRefDef* ref = arm.Controller->GetJointRef(arm.Elbow);
  ref->SetInvBindMatrix(scale);
  scene.Humanoid->CalculateInverseBindTransformMatrix(arm.Controller);
  EXPECT_EQ(elbow->GetInverseBindTransform(arm.Controller), scale);
  arm.Controller->Skin()->BindShapeMatrix = TMatrix3D::CreateTranslation({0, 1, 0});
  scene.Humanoid->CalculateInverseBindTransformMatrix(arm.Controller);
  ExpectNear(TPoint3D{1, 0, 0} * elbow->GetInverseBindTransform(arm.Controller), {0, 0, 0}, "derived again");
  // ShowJoint and the colour reach the whole tree.
  scene.Humanoid->SetShowJoints(true);
  EXPECT_TRUE(elbow->ShowJoint());
  scene.Humanoid->SetJointsRenderColor(0xFF00FF00);
  EXPECT_EQ(elbow->JointRenderColor(), 0xFF00FF00u);
  EXPECT_EQ(scene.Humanoid->JointsRenderColor(), 0xFF00FF00u);
}

TEST_F(Skinning, LinkingErrors)
{
  {
    TArmDef arm;
    TMeshDef ghost;
    ghost.Id = "ghost";
    arm.Controller->Mesh = &ghost;
    TComponent owner(nullptr);
    auto* model = TComponent::Create<TTestModel>(&owner);
    model->LoadFromDefinition(arm.Def.get());
    auto* humanoid = TComponent::Create<TQuelmarHAnimHumanoid>(model);
    humanoid->SetParent(model);
    EXPECT_EQ(Message([&] { humanoid->LoadFromDefinition(arm.Humanoid); }),
              "failed to link mesh to humanoid - mesh ghost not found");
    arm.Controller->Mesh = arm.Mesh;
  }
  {
    // A weight for a vertex the mesh does not have.
    TArmDef arm;
    arm.Controller->GetJointRef(arm.Elbow)->Indices = {1, 2, 5};
    TComponent owner(nullptr);
    auto* model = TComponent::Create<TTestModel>(&owner);
    model->LoadFromDefinition(arm.Def.get());
    auto* humanoid = TComponent::Create<TQuelmarHAnimHumanoid>(model);
    humanoid->SetParent(model);
    EXPECT_EQ(Message([&] { humanoid->LoadFromDefinition(arm.Humanoid); }), "invalid index on TVertexJointsList (5 / 4");
  }
  TComponent owner(nullptr);
  auto* joint = TComponent::Create<TQuelmarHAnimJoint>(&owner);
  EXPECT_EQ(Message([&] { joint->LoadFromDefinition(static_cast<TJointDef*>(nullptr)); }),
            "failed to load joint instance - definition missing");
}

TEST_F(Skinning, TargetBufferTooSmallRaisesAfterWhatFits)
{
  TArmDef arm;
  TArmScene scene(*arm.Def);
  scene.Wave()->Start();
  TMeshVertexBuffers buffers;
  auto small = std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex}, 2);
  TVertexBuffer* target = small.get();
  buffers.emplace(arm.Mesh, std::move(small));
  EXPECT_THROW(scene.Humanoid->AnimateSkin(&buffers), EArgumentOutOfRangeException);
  ExpectNear(target->GetVertex(1), {1.5f, 0, 0}, "written before the end");
}

} // namespace
