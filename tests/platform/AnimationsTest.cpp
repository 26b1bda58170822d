// The platform's animations: easing curves, a run's time through delay, loop and auto-reverse,
// stopping, and the animation thread's steps.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Animations.h"
#include "platform/Controls3D.h"

namespace {

TEST(InterpolateValue, EveryKindMeetsItsEndsAndShapesTheMiddle)
{
  for (int kind = 0; kind <= static_cast<int>(TInterpolationType::Bounce); ++kind)
    for (TAnimationType type : {TAnimationType::In, TAnimationType::Out, TAnimationType::InOut}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " type " << static_cast<int>(type));
      const auto k = static_cast<TInterpolationType>(kind);
      EXPECT_EQ(InterpolateValue(0, k, type), 0.0f);
      EXPECT_EQ(InterpolateValue(1, k, type), 1.0f);
    }
  EXPECT_EQ(InterpolateValue(0.3f, TInterpolationType::Linear, TAnimationType::Out), 0.3f);
  EXPECT_FLOAT_EQ(InterpolateValue(0.5f, TInterpolationType::Quadratic, TAnimationType::In), 0.25f);
  EXPECT_FLOAT_EQ(InterpolateValue(0.5f, TInterpolationType::Quadratic, TAnimationType::Out), 0.75f);
  EXPECT_FLOAT_EQ(InterpolateValue(0.25f, TInterpolationType::Cubic, TAnimationType::InOut), 0.0625f);
  EXPECT_LT(InterpolateValue(0.2f, TInterpolationType::Back, TAnimationType::In), 0.0f); // backs up first
}

// Records the normalised time of every frame.
class TRecordingAnimation : public TAnimation {
public:
  using TAnimation::TAnimation;
  std::vector<float> Frames;
  int FirstFrames = 0;

protected:
  void FirstFrame() override { ++FirstFrames; }
  void ProcessAnimation() override { Frames.push_back(NormalizedTime()); }
};

struct RunCase {
  bool loop, autoReverse;
  std::vector<float> frames; // after Start's first frame, one per tick of 0.25 s over a 1 s run
  bool runningAfter;
};

TEST(Animation, RunsLoopsAndTurnsByFixedSteps)
{
  const RunCase cases[] = {
      {false, false, {0.25f, 0.5f, 0.75f, 1.0f}, false},
      {true, false, {0.25f, 0.5f, 0.75f, 0.0f, 0.25f, 0.5f}, true},
      {false, true, {0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f}, false},
      {true, true, {0.5f, 1.0f, 0.5f, 0.0f, 0.5f}, true},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "loop " << c.loop << " autoreverse " << c.autoReverse);
    TComponent owner(nullptr);
    auto* a = TComponent::Create<TRecordingAnimation>(&owner);
    a->SetDuration(1);
    a->SetLoop(c.loop);
    a->SetAutoReverse(c.autoReverse);
    int finished = 0;
    a->OnFinish = [&](TObject*) { ++finished; };
    a->Start();
    ASSERT_EQ(a->Frames, std::vector<float>{0.0f});
    const float step = c.loop && c.autoReverse ? 0.5f : 0.25f;
    for (size_t i = 0; i < c.frames.size(); ++i)
      a->ProcessTick(0, step);
    a->Frames.erase(a->Frames.begin());
    EXPECT_EQ(a->Frames, c.frames);
    EXPECT_EQ(a->Running(), c.runningAfter);
    EXPECT_EQ(finished, c.runningAfter ? 0 : 1);
    EXPECT_FALSE(a->Inverse()); // a finished auto-reverse run leaves Inverse as it found it
    a->Stop();
  }
}

TEST(Animation, DelayHoldsTheStartThenRunsTheFirstFrame)
{
  TComponent owner(nullptr);
  auto* a = TComponent::Create<TRecordingAnimation>(&owner);
  a->SetDuration(1);
  a->SetDelay(0.5f);
  a->Start();
  EXPECT_TRUE(a->Frames.empty());
  a->ProcessTick(0, 0.25f);
  EXPECT_EQ(a->NormalizedTime(), 0.0f);
  EXPECT_EQ(a->FirstFrames, 0);
  a->ProcessTick(0, 0.25f); // the delay is over: first frame at the start
  EXPECT_EQ(a->FirstFrames, 1);
  EXPECT_EQ(a->Frames, std::vector<float>{0.0f});
  a->ProcessTick(0, 0.25f);
  EXPECT_EQ(a->Frames.back(), 0.25f);
  a->Stop(); // to the last frame
  EXPECT_EQ(a->Frames.back(), 1.0f);
  EXPECT_FALSE(a->Running());
}

TEST(Animation, AHiddenParentStopsTheRun)
{
  TComponent owner(nullptr);
  auto* parent = TComponent::Create<TDummy>(&owner);
  auto* a = TComponent::Create<TRecordingAnimation>(&owner);
  a->SetParent(parent);
  a->SetDuration(1);
  a->SetEnabled(true);
  EXPECT_TRUE(a->Running());
  parent->SetVisible(false);
  a->ProcessTick(0, 0.1f);
  EXPECT_FALSE(a->Running());
}

TEST(AnimationThread, StepsRunningAnimationsAndSurvivesStopsDuringAStep)
{
  TComponent owner(nullptr);
  auto& thread = TAnimationThread::Instance();
  const int before = thread.Count();
  auto* a = TComponent::Create<TRecordingAnimation>(&owner);
  auto* b = TComponent::Create<TRecordingAnimation>(&owner);
  for (auto* x : {a, b}) {
    x->SetDuration(10);
    x->SetLoop(true);
  }
  a->Start();
  b->Start();
  EXPECT_EQ(thread.Count(), before + 2);
  thread.StepAnimations(100.0);  // the first step only sets the clock
  thread.StepAnimations(101.0);
  EXPECT_EQ(a->CurrentTime(), 1.0f);
  EXPECT_EQ(b->CurrentTime(), 1.0f);
  // b stops a during the step (b is stepped first, the last added): a is not stepped again.
  b->OnProcess = [a](TObject*) { a->StopAtCurrent(); };
  thread.StepAnimations(102.0);
  EXPECT_EQ(b->CurrentTime(), 2.0f);
  EXPECT_EQ(a->CurrentTime(), 1.0f);
  EXPECT_EQ(thread.Count(), before + 1);
  b->OnProcess = nullptr;
  b->StopAtCurrent();
  EXPECT_EQ(thread.Count(), before);
  // A freed running animation leaves the list.
  auto* c = TComponent::Create<TRecordingAnimation>(&owner);
  c->SetDuration(1);
  c->Start();
  EXPECT_EQ(thread.Count(), before + 1);
  c->Free();
  EXPECT_EQ(thread.Count(), before);
}

} // namespace
