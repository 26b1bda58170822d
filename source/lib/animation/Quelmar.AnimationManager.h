#pragma once
// Named animations of a scene model (TQuelmarAnimation) and the model's registry of them
// (TQuelmarAnimationManager).
//
// An animation turns one animation definition into key animations attached to the model's scene
// objects (one per track, found by the stage's reference), all driven by one master clock
// (TSkeletonKeyAnimation); starting the animation enables the clock, which the platform's animation
// thread then ticks. While it plays, a mesh asks it for its baked frame (GetCurrentCachedFrame),
// picked by the clock's normalised time.
//
// The manager keeps the animations of one model by id (case-sensitive, in the order registered)
// with a current animation and play, next and previous operations. Registered animations are the
// registry's: removing, replacing or clearing an entry frees the animation.
//
// The layer is reached from the scene model (which creates the manager, the animations and the
// humanoids), from the model viewer (PlayAnimation) and from frame baking, which this module
// serves through RegisterAnimationBakeScene.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/animation/Quelmar.Animation.h"
#include "platform/Generics.h"
#include "platform/ObjectTree.h"
#include "platform/Types3D.h"

class TAnimationDef;
class TMeshDef;
class IMeshBufferObject;
class TQuelmarMesh;
class TQuelmarAnimationManager;
class TQuelmarControl;
struct TDuplicationFields;

class TQuelmarAnimation : public TFmxObject {
public:
  // Fixed cache frame -1, identity transform, no manager; the master clock is made and owned.
  explicit TQuelmarAnimation(TComponent* AOwner);
  ~TQuelmarAnimation() override;
  static const TMetaClass& StaticClass();
  // The fields a deep copy takes over (see Quelmar.Utils.Duplication.h).
  static const TDuplicationFields& DuplicationFields();
  // An animation owned by AManager with AManager as its manager; it is not registered.
  static TQuelmarAnimation* CreateEx(TQuelmarAnimationManager* AManager);

  TAnimationDef* Def() const { return FDef; }
  // The definition's id; empty without one.
  std::string Id() const;
  TSkeletonKeyAnimation* Skeleton() const { return FSkeleton; }
  TQuelmarAnimationManager* Manager() const { return FManager; }
  // Takes the animation out of the previous manager's registry (not freeing it) and registers it
  // with the new one under its id (add or replace).
  void SetManager(TQuelmarAnimationManager* AManager);
  int32_t FrameCount() const { return FFrameCount; }
  int32_t FrameRate() const { return FFrameRate; }
  double Duration() const { return FDuration; }
  bool UseTransform() const { return FUseTransform; }
  void SetUseTransform(bool AValue) { FUseTransform = AValue; }
  const TMatrix3D& TransformMatrix() const { return FTransformMatrix; }
  void SetTransformMatrix(const TMatrix3D& AValue) { FTransformMatrix = AValue; }
  bool IsRunning() const;
  bool IsPaused() const;

  // Builds the key animations of ADef on the parent model's scene objects (see the source);
  // nothing for none. The parent must be a scene model (EInvalidCast otherwise); without a parent
  // only Def and the name are set.
  virtual void LoadFromAnimationDef(TAnimationDef* ADef);
  // Enables the clock and becomes its manager's current animation (the previous one is not
  // stopped).
  virtual void Start();
  virtual void Stop();
  virtual void Reset();
  void SetSpeed(float ASpeed);
  // The shown frame: AFrameNr (0 when AFrameNr >= FrameCount) instead of the one the time gives;
  // a negative number follows the time again.
  void SetFixedCacheFrame(int32_t AFrameNr);
  void UnsetFixedCacheFrame() { FFixedCacheFrame = -1; }
  int32_t FixedCacheFrame() const { return FFixedCacheFrame; }
  // While the clock runs: the baked frame of AMeshDef at the clock's time (or the fixed frame).
  IMeshBufferObject* GetCurrentCachedFrame(const TMeshDef* AMeshDef) const;

  // The definition's id; writing loads the animation file of that name beside the model's file
  // (problems are logged, see the source).
  std::string Source() const { return Id(); }
  void SetSource(const std::string& AValue);

  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  // The parent as a scene model; none without a parent, EInvalidCast for another class.
  TQuelmarMesh* ParentModel() const;
  template <class TKind>
  void Attach(TQuelmarControl* ATarget, TCustomDef* AInterpolator, const std::string& APath);

  TAnimationDef* FDef = nullptr;
  TQuelmarAnimationManager* FManager = nullptr;
  TSkeletonKeyAnimation* FSkeleton = nullptr;
  double FDuration = 0;
  int32_t FFrameCount = 0;
  int32_t FFrameRate = 0;
  int32_t FFixedCacheFrame = -1;
  bool FUseTransform = false;
  TMatrix3D FTransformMatrix = TMatrix3D::Identity();
};

class TQuelmarAnimationManager : public TComponent {
public:
  using TAnimations = TOrderedDictionary<std::string, TQuelmarAnimation*>;

  // Mesh is AOwner when it is a scene mesh, none for none; another owner raises EInvalidCast.
  explicit TQuelmarAnimationManager(TComponent* AOwner);
  ~TQuelmarAnimationManager() override;
  static const TMetaClass& StaticClass();
  // The fields a deep copy takes over (see Quelmar.Utils.Duplication.h).
  static const TDuplicationFields& DuplicationFields();
  // The manager of a scene model (the one made with the model as owner), or none.
  static TQuelmarAnimationManager* Of(const TComponent* AModel);

  TQuelmarMesh* Mesh() const { return FMesh; }
  void SetMesh(TQuelmarMesh* AValue) { FMesh = AValue; }
  const TAnimations& Animations() const { return FAnimations; }

  // The current animation; the first one becomes current when there is none.
  TQuelmarAnimation* Current();
  // Stops the current animation when it differs, then AValue (none allowed) becomes current.
  void SetCurrent(TQuelmarAnimation* AValue);
  std::string CurrentAnimationName();
  void SetCurrentAnimationName(const std::string& AValue) { PlayAnimation(AValue); }

  TQuelmarAnimation* GetAnimation(const std::string& AId) const;
  TQuelmarAnimation* GetAnimation(const TAnimationDef* ADef) const;
  // The animation already registered under AId (nothing changes); otherwise AAnimation is
  // registered and none returned.
  TQuelmarAnimation* AddAnimation(const std::string& AId, TQuelmarAnimation* AAnimation);
  // Registers under AId, freeing an animation registered there before.
  void SetAnimation(const std::string& AId, TQuelmarAnimation* AAnimation);
  // Takes the entry out without freeing the animation.
  void ExtractAnimation(const std::string& AId);
  // Drops Current and frees every registered animation.
  virtual void Clear();

  // Plays the animation of that id: the current one restarts only when it has stopped; another
  // one becomes current (stopping the previous) and starts. None for an unknown id.
  TQuelmarAnimation* PlayAnimation(const std::string& AId);
  TQuelmarAnimation* PlayAnimation(TQuelmarAnimation* AAnim);
  TQuelmarAnimation* GetFirstAnimation() const;
  TQuelmarAnimation* GetLastAnimation() const;
  // The following (preceding) animation in registry order, wrapping at the ends.
  TQuelmarAnimation* PlayNextAnimation();
  TQuelmarAnimation* PlayPreviousAnimation();

  // Steps every running platform animation now, unless less than AMinDeltaTime seconds passed since
  // the last forced step (False then).
  static bool ForceStep(double AMinDeltaTime);

  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  friend class TQuelmarAnimation; // Start makes itself current without stopping the previous one
  void FreeAnimation(TQuelmarAnimation* AAnimation);

  TQuelmarMesh* FMesh = nullptr;
  TQuelmarAnimation* FCurrent = nullptr;
  TAnimations FAnimations;
};

// Registers the classes of this layer (animations, manager, joints, segments, humanoids) with
// their deep-copy fields, and installs the frame baking's view of scene models and the scene
// model's animation layer (Quelmar.Model.AnimationLayer.h); the Un form undoes all of it.
void RegisterAnimationLayer();
void UnregisterAnimationLayer();
