// The master clock of a model animation: its time handed to every key animation, fixed steps for
// frame caching inside the model's update bracket, speed, reset, and ticking on the animation
// thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/animation/Quelmar.Animation.h"
#include "lib/scene/Quelmar.Mesh.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"

namespace {

class SkeletonKeyAnimationTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterAnimationClasses();
    model = TComponent::Create<TQuelmarMesh>(&owner);
    joint = TComponent::Create<TDummy>(&owner);
    joint->SetParent(model);
    clock = TComponent::Create<TSkeletonKeyAnimation>(&owner);
    clock->SetParent(model);
  }
  void TearDown() override { UnRegisterAnimationClasses(); }

  // A key animation of AJoint's position from (0, 0, 0) to (ADuration, 0, 0) over ADuration s.
  TPoint3DKeyAnimation* AddMove(TDummy* AJoint, float ADuration)
  {
    auto* move = TComponent::Create<TPoint3DKeyAnimation>(&owner);
    move->SetParent(AJoint);
    move->AddElement(AJoint);
    move->SetDuration(ADuration);
    move->AddKey(0)->SetValue(AJoint, {0, 0, 0});
    move->AddKey(1)->SetValue(AJoint, {ADuration, 0, 0});
    clock->AddInterpolator(move);
    return move;
  }

  TComponent owner{nullptr};
  TQuelmarMesh* model = nullptr;
  TDummy* joint = nullptr;
  TSkeletonKeyAnimation* clock = nullptr;
};

TEST_F(SkeletonKeyAnimationTest, ConstructionAndInterpolatorList)
{
  EXPECT_TRUE(clock->Loop());
  EXPECT_EQ(clock->Duration(), 2.0f);
  EXPECT_EQ(clock->PropertyName(), "Vertices");
  EXPECT_TRUE(clock->AutoRepaint());
  EXPECT_EQ(clock->Keys().Count(), 0);
  auto* move = AddMove(joint, 1);
  EXPECT_EQ(move->RttiProperty()->Name(), "Point"); // resolved on its parent when added
  EXPECT_EQ(clock->Interpolators(), std::vector<TPropertyKeyAnimation*>{move});
  move->Free();
  EXPECT_TRUE(clock->Interpolators().empty());
}

TEST_F(SkeletonKeyAnimationTest, RemoteStepsAdvanceEveryInterpolatorByExactlyTheDelta)
{
  auto* move = AddMove(joint, 1);
  auto* other = TComponent::Create<TDummy>(&owner);
  auto* slow = AddMove(other, 2);
  clock->Reset();
  move->ResetCaching();
  slow->ResetCaching();
  bool bracketed = false;
  move->OnProcess = [&](TObject*) { bracketed = model->IsUpdating(); };
  for (int i = 0; i < 30; ++i)
    clock->ProcessAnimationRemote(0, 1.0f / 60);
  EXPECT_TRUE(bracketed);
  EXPECT_FALSE(model->IsUpdating());
  float expected = 0;
  for (int i = 0; i < 30; ++i)
    expected += 1.0f / 60;
  EXPECT_EQ(move->CurrentTime(), expected);
  EXPECT_EQ(slow->CurrentTime(), expected);
  EXPECT_EQ(joint->Position().X(), expected);
  EXPECT_EQ(clock->CurrentTime(), 0.0f); // the clock's own time does not move
  EXPECT_FALSE(clock->Running());
}

TEST_F(SkeletonKeyAnimationTest, FramesHandTheClocksTimeToEachInterpolator)
{
  auto* move = AddMove(joint, 1); // shorter than the clock's 2 s
  clock->SetCurrentTime(0.5f);
  clock->ProcessAnimation();
  EXPECT_EQ(clock->TransitionTime(), 0.25f);
  EXPECT_EQ(joint->Position().X(), 0.5f);
  clock->SetCurrentTime(1.5f); // past the interpolator's end: it holds its last key
  clock->ProcessAnimation();
  EXPECT_EQ(move->CurrentTime(), 1.5f);
  EXPECT_EQ(joint->Position().X(), 0.5f);
  // While the clock's delay is pending every interpolator sees the start.
  clock->SetDelayTime(0.1f);
  clock->SetCurrentTime(0.8f);
  clock->ProcessAnimation();
  EXPECT_EQ(clock->TransitionTime(), 0.0f);
  EXPECT_EQ(joint->Position().X(), 0.0f);
}

TEST_F(SkeletonKeyAnimationTest, SpeedScalesInterpolatorsOnly)
{
  auto* move = AddMove(joint, 1);
  clock->SetSpeed(2);
  clock->SetSpeed(2);
  EXPECT_EQ(move->Duration(), 4.0f);
  EXPECT_EQ(clock->Duration(), 2.0f);
}

TEST_F(SkeletonKeyAnimationTest, AParentThatIsNoMeshIsAnInvalidCastOnceThereIsWorkToDo)
{
  auto* lonely = TComponent::Create<TSkeletonKeyAnimation>(&owner);
  lonely->SetParent(joint);
  lonely->SetCurrentTime(1);
  lonely->ProcessAnimation(); // no interpolator: only the transition time
  EXPECT_EQ(lonely->TransitionTime(), 0.5f);
  auto* move = TComponent::Create<TPoint3DKeyAnimation>(&owner);
  move->SetParent(joint);
  lonely->AddInterpolator(move);
  try {
    lonely->ProcessAnimation();
    FAIL() << "no exception";
  } catch (const EInvalidCast& e) {
    EXPECT_STREQ(e.what(), "Invalid class typecast");
  }
  EXPECT_THROW(lonely->ProcessAnimationRemote(0, 0.1f), EInvalidCast);
  EXPECT_EQ(move->CurrentTime(), 0.0f); // not stepped
}

TEST_F(SkeletonKeyAnimationTest, AFailingStepClosesTheUpdateBracket)
{
  auto* move = AddMove(joint, 1);
  move->OnProcess = [](TObject*) { throw Exception("step failed"); };
  EXPECT_THROW(clock->ProcessAnimationRemote(0, 0.1f), Exception);
  EXPECT_FALSE(model->IsUpdating());
}

TEST_F(SkeletonKeyAnimationTest, TheAnimationThreadTicksTheClockAndTheClockMovesTheJoints)
{
  auto* move = AddMove(joint, 2);
  auto& thread = TAnimationThread::Instance();
  clock->SetEnabled(true);
  EXPECT_TRUE(clock->Running());
  EXPECT_FALSE(move->Running()); // only the clock runs
  thread.StepAnimations(10.0);
  thread.StepAnimations(10.5);
  EXPECT_EQ(clock->CurrentTime(), 0.5f);
  EXPECT_EQ(joint->Position().X(), 0.5f);
  thread.StepAnimations(12.25); // 2.25 s into a 2 s loop: back to the start
  EXPECT_EQ(clock->CurrentTime(), 0.0f);
  EXPECT_EQ(joint->Position().X(), 0.0f);
  // Reset: the clock's time, delay and tick counter to 0.
  clock->SetCurrentTime(1);
  clock->Reset();
  EXPECT_EQ(clock->CurrentTime(), 0.0f);
  clock->SetEnabled(false);
  EXPECT_FALSE(clock->Running());
  EXPECT_EQ(thread.Count(), 0);
}

TEST_F(SkeletonKeyAnimationTest, StartingUnderAHiddenModelIsLogged)
{
  model->SetVisible(false);
  TLogCapture log;
  clock->Start();
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"animation not started, because parent control not visible"});
  clock->StopAtCurrent();
}

} // namespace
