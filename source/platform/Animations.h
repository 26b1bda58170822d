#pragma once
// The class library's animations: TAnimation (a run of Duration seconds over its parent, with
// delay, loop, auto-reverse, easing and the process and finish events), TCustomPropertyAnimation
// (an animation of a property of its parent named by a dotted path), the key collection TKeys with
// its items TKey, and the animation thread that ticks the running animations on the main thread.
//
// Time. An animation's running time goes from 0 to Duration (back again when inverse); its
// normalised time is that over Duration, shaped by Interpolation and AnimationType, and 0 while a
// delay is pending or when Duration is not positive. ProcessTick(time, deltaTime) advances a
// running animation by deltaTime: the same sequence of deltas gives the same frames on every run.
//
// The animation thread is the platform's single list of running animations, stepped by a
// main-thread timer (TTimer, 60 steps a second) with the platform clock in seconds. Starting and
// stopping an animation adds it to and takes it from the list in O(1).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Components.h"
#include "platform/InterpolationType.h"
#include "platform/ObjectTree.h"
#include "platform/Rtti.h"

class TTimer;

// The shaped fraction of a run: AT (0..1) through the easing AInterpolation at the end AType.
// Linear returns AT; every kind gives 0 at 0 and 1 at 1.
float InterpolateValue(float AT, TInterpolationType AInterpolation, TAnimationType AType);

using TAnimationEvent = std::function<void(TObject* ASender)>;

class TAnimation : public TFmxObject {
public:
  explicit TAnimation(TComponent* AOwner);
  ~TAnimation() override;

  static const TMetaClass& StaticClass();

  // Seconds of one run (default 0.2).
  float Duration() const { return FDuration; }
  void SetDuration(float AValue) { FDuration = AValue; }
  float Delay() const { return FDelay; }
  void SetDelay(float AValue) { FDelay = AValue; }
  bool Loop() const { return FLoop; }
  void SetLoop(bool AValue) { FLoop = AValue; }
  bool AutoReverse() const { return FAutoReverse; }
  void SetAutoReverse(bool AValue) { FAutoReverse = AValue; }
  // Runs from the end to the start.
  bool Inverse() const { return FInverse; }
  void SetInverse(bool AValue) { FInverse = AValue; }
  TInterpolationType Interpolation() const { return FInterpolation; }
  void SetInterpolation(TInterpolationType AValue) { FInterpolation = AValue; }
  TAnimationType AnimationType() const { return FAnimationType; }
  void SetAnimationType(TAnimationType AValue) { FAnimationType = AValue; }
  // Setting it starts the animation, clearing it stops it (not while loading or designing).
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue);
  bool Running() const { return FRunning; }
  bool Pause() const { return FPause; }
  void SetPause(bool AValue) { FPause = AValue; }
  // Property conditions of the parent that start the animation (kept for the caller; nothing here
  // evaluates them).
  const std::string& Trigger() const { return FTrigger; }
  void SetTrigger(const std::string& AValue) { FTrigger = AValue; }
  const std::string& TriggerInverse() const { return FTriggerInverse; }
  void SetTriggerInverse(const std::string& AValue) { FTriggerInverse = AValue; }

  // The running state: time (seconds into the run), remaining delay, and the tick counter that
  // lets a non-looping auto-reverse run turn once.
  float CurrentTime() const { return FTime; }
  void SetCurrentTime(float AValue) { FTime = AValue; }
  float DelayTime() const { return FDelayTime; }
  void SetDelayTime(float AValue) { FDelayTime = AValue; }
  int TickCount() const { return FTickCount; }
  void SetTickCount(int AValue) { FTickCount = AValue; }
  float NormalizedTime() const;

  TAnimationEvent OnProcess;
  TAnimationEvent OnFinish;

  // Starts a run from the start (the end when inverse): with no delay the first frame is computed
  // at once. A Duration under 1 ms jumps to the last frame and finishes.
  virtual void Start();
  // Ends a running animation at its last frame (the start when inverse), then OnFinish.
  virtual void Stop();
  // Ends a running animation where it is, without a last frame or OnFinish.
  void StopAtCurrent();
  // One step of a running, unpaused animation (the animation thread's tick): the delay first,
  // then the time moves by ADeltaTime; at an end the run loops, turns (auto-reverse) or stops.
  virtual void ProcessTick(float ATime, float ADeltaTime);

protected:
  // Runs when a run begins (after the delay); the base does nothing.
  virtual void FirstFrame() {}
  // Computes the frame of the current normalised time; the base does nothing.
  virtual void ProcessAnimation() {}
  void DoProcess();
  void DoFinish();
  // The parent is a 3D control that is not visible (an animation of a hidden control stops).
  bool ParentHidden() const;

private:
  friend class TAnimationThread;
  float FDuration = 0.2f;
  float FDelay = 0;
  float FTime = 0;
  float FDelayTime = 0;
  int FTickCount = 0;
  TInterpolationType FInterpolation = TInterpolationType::Linear;
  TAnimationType FAnimationType = TAnimationType::In;
  bool FLoop = false;
  bool FAutoReverse = false;
  bool FInverse = false;
  bool FSavedInverse = false;
  bool FEnabled = false;
  bool FRunning = false;
  bool FPause = false;
  std::string FTrigger;
  std::string FTriggerInverse;
  int32_t FThreadSlot = -1; // position in the animation thread's list, -1 when not in it
};

// An animation of one property of its parent, named by a dotted path ("Position.Point").
class TCustomPropertyAnimation : public TAnimation {
public:
  explicit TCustomPropertyAnimation(TComponent* AOwner) : TAnimation(AOwner) {}
  static const TMetaClass& StaticClass();

  const std::string& PropertyName() const { return FPropertyName; }
  void SetPropertyName(const std::string& AValue);
  // Resolves PropertyName on the parent (see ResolvePropertyPath): true when found. The resolved
  // object and property stay until the path or the parent changes.
  bool FindProperty();
  TObject* Instance() const { return FInstance; }
  const TRttiProperty* RttiProperty() const { return FRttiProperty; }
  // The last segment of the path once resolved ("Point" of "Position.Point").
  std::string_view Path() const { return FPath; }

  void Start() override;

protected:
  void ParentChanged() override;
  // Forgets the resolved object and property.
  void ClearResolved();

private:
  std::string FPropertyName;
  TObject* FInstance = nullptr;
  const TRttiProperty* FRttiProperty = nullptr;
  std::string_view FPath; // a view into FPropertyName
};

// ---------------------------------------------------------------------------------- keys

// One key: its time Key, normalised 0..1 over the run. Kinds of keys add their values.
class TKey : public TCollectionItem {
public:
  explicit TKey(TCollection* ACollection) : TCollectionItem(ACollection) {}
  float Key() const { return FKey; }
  void SetKey(float AValue) { FKey = AValue; }

private:
  float FKey = 0;
};

// The keys of an animation, made by the key class of the collection.
class TKeys : public TCollection {
public:
  explicit TKeys(TCollectionItemClass AItemClass, TPersistent* AOwner = nullptr)
      : TCollection(std::move(AItemClass), AOwner)
  {
  }
  TKey* Key(int AIndex) const { return static_cast<TKey*>(Items(AIndex)); }
};

// ---------------------------------------------------------------------- the animation thread

class TAnimationThread {
public:
  // The process's thread (made on first use; main thread only).
  static TAnimationThread& Instance();
  ~TAnimationThread();

  void Add(TAnimation* AAnimation);
  void Remove(TAnimation* AAnimation);
  int Count() const { return FCount; }
  // The main-thread timer that steps the list (a bake switches it off meanwhile).
  TTimer& Timer() const { return *FTimer; }
  // Ticks every listed animation once with the clock's time and the time since the last step
  // (last added first); the first step after the list was empty, and a step whose time did not
  // advance, only set the clock. Animations that start or stop others meanwhile are safe: a removed one is
  // not ticked, an added one waits for the next step.
  void StepAnimations();
  // The same with a given time (seconds), for callers that keep their own clock.
  void StepAnimations(double ATime);
  // Steps a second (the timer's rate; 60).
  static constexpr int StepsPerSecond = 60;

private:
  TAnimationThread();
  void Compact();

  std::vector<TAnimation*> FList; // nullptr where an animation left during a step
  int FCount = 0;
  int FWalking = 0;
  double FTime = -1;
  std::unique_ptr<TTimer> FTimer;
};
