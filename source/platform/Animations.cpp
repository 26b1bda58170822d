/*
 * Moves running animations along a shared clock and turns their time into shaped frames. Start
 * sets up a run and lists the animation with TAnimationThread; a timer then calls StepAnimations,
 * which measures the time since the last step and hands it to ProcessTick of the listed
 * animations. ProcessTick counts down the delay, moves FTime, loops, turns or ends the run, and
 * calls ProcessAnimation, whose overrides can read the shaped position from NormalizedTime.
 * FThreadSlot ties the two sides together: it is the index in the thread's list, or -1 when not
 * listed, and must change together with that list.
 */
#include "platform/Animations.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/Controls3D.h"
#include "platform/Threading.h"
#include "platform/Timers.h"

// ------------------------------------------------------------------------------------- easing

namespace {

// Four parabolas joined end to end, each shifted so that its lowest point lies inside its own
// stretch. They meet without a jump: at t = 1/2.75 the first gives 1 and the second gives 0.25 +
// 0.75 = 1. At t = 1 the last gives 0.015625 + 0.984375 = 1.
float BounceOut(float t)
{
  if (t < 1 / 2.75f)
    return 7.5625f * t * t;
  if (t < 2 / 2.75f) {
    t -= 1.5f / 2.75f;
    return 7.5625f * t * t + 0.75f;
  }
  if (t < 2.5f / 2.75f) {
    t -= 2.25f / 2.75f;
    return 7.5625f * t * t + 0.9375f;
  }
  t -= 2.625f / 2.75f;
  return 7.5625f * t * t + 0.984375f;
}

// The start-shaped curve of each kind over 0..1; the end-shaped and two-sided curves are built
// from it, so every kind meets 0 at 0 and 1 at 1 exactly.
float EaseIn(TInterpolationType AKind, float t)
{
  constexpr float pi = std::numbers::pi_v<float>;
  switch (AKind) {
  case TInterpolationType::Linear: return t;
  case TInterpolationType::Quadratic: return t * t;
  case TInterpolationType::Cubic: return t * t * t;
  case TInterpolationType::Quartic: return t * t * t * t;
  case TInterpolationType::Quintic: return t * t * t * t * t;
  case TInterpolationType::Sinusoidal: return 1 - std::cos(t * pi / 2);
  // The formula alone gives 2^-10, about 0.001, at t = 0, so the start is set to 0 by hand.
  case TInterpolationType::Exponential: return t <= 0 ? 0.0f : std::pow(2.0f, 10 * (t - 1));
  // The max keeps a t slightly above 1 from taking the root of a negative number, which would give
  // NaN.
  case TInterpolationType::Circular: return 1 - std::sqrt(std::max(0.0f, 1 - t * t));
  case TInterpolationType::Elastic: {
    // At t = 0 the sine term is small but not 0, so both ends are returned directly.
    if (t <= 0 || t >= 1)
      return t <= 0 ? 0.0f : 1.0f;
    constexpr float p = 0.3f;
    const float u = t - 1;
    return -(std::pow(2.0f, 10 * u) * std::sin((u - p / 4) * 2 * pi / p));
  }
  // Dips below 0 before it rises: t = 0.5 gives about -0.088. Users of the result must accept
  // values outside 0..1.
  case TInterpolationType::Back: {
    constexpr float s = 1.70158f;
    return t * t * ((s + 1) * t - s);
  }
  case TInterpolationType::Bounce: return 1 - BounceOut(1 - t);
  }
  return t;
}

} // namespace

float InterpolateValue(float AT, TInterpolationType AInterpolation, TAnimationType AType)
{
  if (AInterpolation == TInterpolationType::Linear)
    return AT;
  switch (AType) {
  case TAnimationType::In: return EaseIn(AInterpolation, AT);
  // The start shape turned by half a circle: Quadratic at 0.25 gives 1 - 0.75 * 0.75 = 0.4375.
  case TAnimationType::Out: return 1 - EaseIn(AInterpolation, 1 - AT);
  case TAnimationType::InOut:
    // Each half runs the whole curve at half height: Quadratic gives 0.125 at 0.25 and 0.875 at
    // 0.75.
    return AT < 0.5f ? EaseIn(AInterpolation, 2 * AT) / 2 : 1 - EaseIn(AInterpolation, 2 - 2 * AT) / 2;
  }
  return AT;
}

// ---------------------------------------------------------------------------------- TAnimation

TAnimation::TAnimation(TComponent* AOwner) : TFmxObject(AOwner) {}

TAnimation::~TAnimation()
{
  // The list holds plain pointers, so a listed animation must leave it here. The slot test also
  // keeps Instance() from being called after the thread was destroyed at exit, since its
  // destructor sets the slots to -1.
  if (FThreadSlot >= 0)
    TAnimationThread::Instance().Remove(this);
}

const TMetaClass& TAnimation::StaticClass()
{
  static const TMetaClass meta("FMX.Types.TAnimation", &TFmxObject::StaticClass(), TClassOf<TAnimation>());
  return meta;
}

void TAnimation::SetEnabled(bool AValue)
{
  if (FEnabled == AValue)
    return;
  // A run that ends by itself leaves FEnabled true; it has to be cleared before setting it can
  // start another run.
  FEnabled = AValue;
  if (ComponentState().Contains(csLoading) || ComponentState().Contains(csDesigning))
    return;
  if (FEnabled)
    Start();
  else
    Stop();
}

float TAnimation::NormalizedTime() const
{
  // With Duration 0.2 and FTime 0.05, Quadratic In gives 0.25 * 0.25 = 0.0625. The duration test
  // also prevents a division by zero.
  if (FDuration > 0 && FDelayTime <= 0)
    return InterpolateValue(FTime / FDuration, FInterpolation, FAnimationType);
  return 0;
}

bool TAnimation::ParentHidden() const
{
  const TControl3D* control = Parent() != nullptr ? Parent()->AsControl3D() : nullptr;
  return control != nullptr && !control->Visible();
}

void TAnimation::DoProcess()
{
  if (OnProcess)
    OnProcess(this);
}

void TAnimation::DoFinish()
{
  if (OnFinish)
    OnFinish(this);
}

void TAnimation::Start()
{
  if (!FLoop)
    FTickCount = 0;
  // Saved only when not running: an auto-reverse run that is restarted on its way back has
  // FInverse already turned, and saving that would lose the direction it was given.
  if (FAutoReverse && !FRunning)
    FSavedInverse = FInverse;
  if (std::fabs(FDuration) < 0.001f) {
    // Too short to run: show the last frame at once.
    FDelayTime = 0;
    FTime = FInverse ? 0 : FDuration;
    FirstFrame();
    ProcessAnimation();
    DoProcess();
    FRunning = false;
    DoFinish();
    return;
  }
  FDelayTime = FDelay;
  FRunning = true;
  FTime = FInverse ? FDuration : 0;
  // With a delay, ProcessTick makes these three calls once the delay has run out.
  if (FDelay == 0) {
    FirstFrame();
    ProcessAnimation();
    DoProcess();
  }
  // Add ignores an animation that is already listed, so restarting a run does not tick it twice.
  TAnimationThread::Instance().Add(this);
}

void TAnimation::StopAtCurrent()
{
  if (!FRunning)
    return;
  TAnimationThread::Instance().Remove(this);
  if (FAutoReverse)
    FInverse = FSavedInverse;
  FPause = false;
  FRunning = false;
}

void TAnimation::Stop()
{
  if (!FRunning)
    return;
  TAnimationThread::Instance().Remove(this);
  if (FAutoReverse)
    FInverse = FSavedInverse;
  // FInverse is restored first, so the original direction picks the last frame: an auto-reverse
  // run begun forward stops at FDuration even on its way back.
  FTime = FInverse ? 0 : FDuration;
  ProcessAnimation();
  DoProcess();
  FPause = false;
  // Cleared before DoFinish, so that an OnFinish handler that calls Start begins a fresh run and
  // is listed again.
  FRunning = false;
  DoFinish();
}

void TAnimation::ProcessTick(float ATime, float ADeltaTime)
{
  (void)ATime;
  if (ComponentState().Contains(csDestroying) || ComponentState().Contains(csDesigning))
    return;
  // Comes before the pause test, so a paused animation of a hidden control ends too. Stop clears
  // FRunning, and the next test then leaves.
  if (ParentHidden())
    Stop();
  if (!FRunning || FPause)
    return;
  if (FDelay > 0 && FDelayTime != 0) {
    if (FDelayTime > 0) {
      FDelayTime -= ADeltaTime;
      // Time beyond the delay is dropped: with 0.01 s left and a tick of 0.016 s the run begins at
      // 0, not at 0.006.
      if (FDelayTime <= 0) {
        FDelayTime = 0;
        FTime = FInverse ? FDuration : 0;
        FirstFrame();
        ProcessAnimation();
        DoProcess();
      }
    }
    return;
  }
  FTime += FInverse ? -ADeltaTime : ADeltaTime;
  // Overshoot is cut off: at 0.19 of 0.2, a tick of 0.016 lands on 0.2. A plain loop goes straight
  // back to 0, so its frame at FDuration is not computed.
  if (FTime >= FDuration) {
    FTime = FDuration;
    if (FLoop) {
      if (FAutoReverse)
        FInverse = true;
      else
        FTime = 0;
    } else if (FAutoReverse && FTickCount == 0) {
      // The count lets a non-looping run turn at the first end it reaches and finish at the
      // second.
      ++FTickCount;
      FInverse = true;
    } else
      FRunning = false;
  } else if (FTime <= 0) {
    FTime = 0;
    if (FLoop) {
      if (FAutoReverse)
        FInverse = false;
      else
        FTime = FDuration;
    } else if (FAutoReverse && FTickCount == 0) {
      ++FTickCount;
      FInverse = false;
    } else
      FRunning = false;
  }
  ProcessAnimation();
  DoProcess();
  // The final frame has been computed by now with the turned direction. Leaving the list before
  // DoFinish lets the handler start the animation again.
  if (!FRunning) {
    if (FAutoReverse)
      FInverse = FSavedInverse;
    TAnimationThread::Instance().Remove(this);
    DoFinish();
  }
}

// ----------------------------------------------------------------------- TCustomPropertyAnimation

const TMetaClass& TCustomPropertyAnimation::StaticClass()
{
  static const TMetaClass meta("FMX.Ani.TCustomPropertyAnimation", &TAnimation::StaticClass(),
                               TClassOf<TCustomPropertyAnimation>());
  return meta;
}

void TCustomPropertyAnimation::SetPropertyName(const std::string& AValue)
{
  if (AValue == FPropertyName)
    return;
  // Must precede the assignment: FPath is a view into FPropertyName and would point at replaced
  // text.
  ClearResolved();
  FPropertyName = AValue;
}

void TCustomPropertyAnimation::ClearResolved()
{
  FInstance = nullptr;
  FRttiProperty = nullptr;
  FPath = {};
}

bool TCustomPropertyAnimation::FindProperty()
{
  if (FInstance != nullptr && FRttiProperty != nullptr)
    return true;
  ClearResolved();
  if (Parent() == nullptr || FPropertyName.empty())
    return false;
  std::string_view last;
  const bool found = ResolvePropertyPath(Parent(), FPropertyName, FInstance, FRttiProperty, &last);
  FPath = last;
  return found;
}

void TCustomPropertyAnimation::Start()
{
  // The result is not checked: without a property the run still keeps its time and raises its
  // events.
  FindProperty();
  TAnimation::Start();
}

void TCustomPropertyAnimation::ParentChanged()
{
  TAnimation::ParentChanged();
  // The resolved object was reached through the old parent, so the next FindProperty must search
  // again.
  ClearResolved();
}

// ------------------------------------------------------------------------- TAnimationThread

TAnimationThread& TAnimationThread::Instance()
{
  static TAnimationThread thread;
  return thread;
}

TAnimationThread::TAnimationThread()
{
  // The timers' schedule must outlive this object (its timer leaves the schedule when it goes):
  // made first, it is destroyed after it at exit.
  (void)TTimer::RunningTimers();
  FTimer = std::make_unique<TTimer>();
  FTimer->SetEnabled(false);
  // Integer division gives 16 ms. The exact rate does not set the speed, because steps use
  // measured time.
  FTimer->SetInterval(1000 / StepsPerSecond);
  FTimer->SetOnTimer([this] { StepAnimations(); });
}

TAnimationThread::~TAnimationThread()
{
  for (TAnimation* a : FList)
    if (a != nullptr)
      a->FThreadSlot = -1;
}

void TAnimationThread::Add(TAnimation* AAnimation)
{
  if (AAnimation == nullptr || AAnimation->FThreadSlot >= 0)
    return;
  AAnimation->FThreadSlot = static_cast<int32_t>(FList.size());
  FList.push_back(AAnimation);
  ++FCount;
  // FCount leaves out holes, so this also holds when the list emptied and refilled within one
  // step. FTime = -1 keeps the idle time from being counted as a tick.
  if (FCount == 1) {
    FTime = -1;
    FTimer->SetEnabled(true);
  }
}

void TAnimationThread::Remove(TAnimation* AAnimation)
{
  if (AAnimation == nullptr || AAnimation->FThreadSlot < 0)
    return;
  const auto slot = static_cast<size_t>(AAnimation->FThreadSlot);
  AAnimation->FThreadSlot = -1;
  --FCount;
  if (FWalking > 0) {
    // The step in progress walks the list by position: leave a hole, closed after the step.
    FList[slot] = nullptr;
  } else {
    // Outside a step the order does not matter: the last one takes the place.
    if (slot + 1 < FList.size()) {
      // Removing A from A, B, C moves C to slot 0 and leaves C, B; the moved entry's slot must
      // follow.
      FList[slot] = FList.back();
      FList[slot]->FThreadSlot = static_cast<int32_t>(slot);
    }
    FList.pop_back();
  }
  if (FCount == 0)
    FTimer->SetEnabled(false);
}

void TAnimationThread::Compact()
{
  // Closes the holes left during a step, keeping the order; O(n) once per step that had any.
  size_t out = 0;
  for (TAnimation* a : FList)
    if (a != nullptr) {
      a->FThreadSlot = static_cast<int32_t>(out);
      // out never passes the entry being read, so the list can be rewritten in place: A, hole, B
      // becomes A, B with B at slot 1.
      FList[out++] = a;
    }
  FList.resize(out);
}

void TAnimationThread::StepAnimations()
{
  // Kept as a double until the difference is taken: after ten days (864000 s) neighbouring float
  // values lie 0.0625 s apart, more than a 0.016 s tick.
  StepAnimations(static_cast<double>(TThread::GetTickCount64()) / 1000.0);
}

void TAnimationThread::StepAnimations(double ATime)
{
  // The first step after the list was empty only sets the clock, and a clock that did not move
  // ticks nothing: a tick of 0 at the start of a run would count as reaching its start and send a
  // looping animation to its end.
  const double delta = FTime < 0 ? 0 : ATime - FTime;
  FTime = ATime;
  if (delta <= 0)
    return;
  // While this is above 0, Remove leaves holes instead of moving entries, so the index below keeps
  // its meaning.
  ++FWalking;
  try {
    for (size_t i = FList.size(); i-- > 0;) {
      // Animations that start during the step were appended beyond the walk; those that left
      // are nullptr.
      if (i < FList.size() && FList[i] != nullptr)
        FList[i]->ProcessTick(static_cast<float>(ATime), static_cast<float>(delta));
    }
  } catch (...) {
    // A handler's exception must not leave the count raised, or later removals would go on leaving
    // holes outside a step.
    --FWalking;
    Compact();
    throw;
  }
  --FWalking;
  // The two numbers differ exactly when the step left holes.
  if (static_cast<int>(FList.size()) != FCount)
    Compact();
}
