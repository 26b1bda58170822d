/*
 * Turns animation definitions into running key animations on a scene model, and keeps a registry
 * per model that plays, switches and frees them. Loading creates a key animation for each
 * recognised track whose target is found, attaches it to that control and hands it to a master
 * clock, whose time later selects a baked frame. Managers enter themselves in a static index keyed
 * by mesh, through which SetSource and frame baking reach them from a model. Components may be
 * freed before those that point at them, so both classes clear their pointers in Notification.
 * RegisterAnimationLayer connects all this to class registration, deep copying and baking.
 */
#include "lib/animation/Quelmar.AnimationManager.h"
#include "lib/animation/Quelmar.Animation.ModelLayer.h"

#include <cmath>
#include <unordered_map>

#include "lib/animation/Quelmar.HAnim.Humanoid.h"
#include "lib/animation/Quelmar.HAnim.Joint.h"
#include "lib/animation/Quelmar.HAnim.Segment.h"
#include "lib/formats/obm/Quelmar.DefTypes.Cache.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/scene/Quelmar.Mesh.h"
#include "lib/scene/Quelmar.Model.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"
#include "platform/Animations.h"
#include "platform/ClassRegistry.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"
#include "platform/Threading.h"

namespace {

// Scene model -> its manager, so that skinning and drawing find it in O(1) on every frame.
std::unordered_map<const TComponent*, TQuelmarAnimationManager*>& ManagerIndex()
{
  // A function-local static is built on first use, so the index exists even if a manager is
  // created while other static objects are still being initialised.
  static std::unordered_map<const TComponent*, TQuelmarAnimationManager*> index;
  return index;
}

// Null passes through as null, so callers can treat "no parent" as a normal case, while an object
// of the wrong kind raises EInvalidCast. AsBakeModel below answers null in both cases.
TQuelmarMesh* AsModel(TFmxObject* AObject)
{
  if (AObject == nullptr)
    return nullptr;
  auto* mesh = dynamic_cast<TQuelmarMesh*>(AObject);
  if (mesh == nullptr || !mesh->IsModel())
    throw EInvalidCast("Invalid class typecast");
  return mesh;
}

} // namespace

// ---- TQuelmarAnimation --------------------------------------------------------------------------

TQuelmarAnimation::TQuelmarAnimation(TComponent* AOwner) : TFmxObject(AOwner)
{
  // The animation owns its clock, yet the clock can still be freed earlier; Notification then
  // clears FSkeleton, which is why most methods test it before use.
  FSkeleton = TComponent::Create<TSkeletonKeyAnimation>(this);
}

TQuelmarAnimation::~TQuelmarAnimation()
{
  // Withdraws from the manager's notification list so that a manager freed later does not notify a
  // destroyed animation. When the manager's own destructor frees the animation through Clear, the
  // manager's base part is still intact and this call is valid.
  if (FManager != nullptr)
    FManager->RemoveFreeNotification(this);
}

const TMetaClass& TQuelmarAnimation::StaticClass()
{
  static const TMetaClass meta("Quelmar.Animation.TQuelmarAnimation", &TFmxObject::StaticClass(),
                               TClassOf<TQuelmarAnimation>());
  return meta;
}

const TDuplicationFields& TQuelmarAnimation::DuplicationFields()
{
  // The definition (and its baked frames) is shared. The clock is the copy's own, made by its
  // constructor: it takes the source clock's settings, place and running state once the key
  // animations it drives are copied.
  static const TDuplicationFields fields{
      {
          QV_DUP_OBJECT(TQuelmarAnimation, Shared, "FDef", S.FDef, C.FDef = static_cast<TAnimationDef*>(V)),
          QV_DUP_OBJECT(TQuelmarAnimation, Reference, "FManager", S.FManager,
                        C.FManager = dynamic_cast<TQuelmarAnimationManager*>(V);
                        if (C.FManager != nullptr) C.FManager->FreeNotification(&C)),
          QV_DUP_OBJECT(TQuelmarAnimation, Reference, "FSkeleton", S.FSkeleton, (void)V),
          QV_DUP_VALUE(TQuelmarAnimation, "FDuration", C.FDuration = S.FDuration),
          QV_DUP_VALUE(TQuelmarAnimation, "FFrameCount", C.FFrameCount = S.FFrameCount),
          QV_DUP_VALUE(TQuelmarAnimation, "FFrameRate", C.FFrameRate = S.FFrameRate),
          QV_DUP_VALUE(TQuelmarAnimation, "FFixedCacheFrame", C.FFixedCacheFrame = S.FFixedCacheFrame),
          QV_DUP_VALUE(TQuelmarAnimation, "FUseTransform", C.FUseTransform = S.FUseTransform),
          QV_DUP_VALUE(TQuelmarAnimation, "FTransformMatrix", C.FTransformMatrix = S.FTransformMatrix),
      },
      [](TObject* AClone, TObject* ASource, TDuplicationContext& ADuplicator) {
        // Runs after the field list. The FSkeleton entry above discards the copied reference on
        // purpose: assigning it would make the copy drive the source's clock, so the settings are
        // transferred into the clone's own clock here.
        auto& clone = *static_cast<TQuelmarAnimation*>(AClone);
        const auto& source = *static_cast<TQuelmarAnimation*>(ASource);
        if (clone.FSkeleton == nullptr || source.FSkeleton == nullptr)
          return;
        ADuplicator.CopyFieldsOf(clone.FSkeleton, source.FSkeleton);
        // The source clock's parent is normally the model it was loaded on. Redirect maps it to
        // the parent that the copied clock should have.
        if (TFmxObject* parent = source.FSkeleton->Parent())
          clone.FSkeleton->SetParent(ADuplicator.Redirect(parent));
      }};
  return fields;
}

// Asks for no free notification, because AManager owns the animation and destroys it along with
// itself. The caller still has to register it with AddAnimation or SetAnimation.
TQuelmarAnimation* TQuelmarAnimation::CreateEx(TQuelmarAnimationManager* AManager)
{
  if (AManager == nullptr)
    throw EArgumentNilException("animation manager expected");
  auto* animation = TComponent::Create<TQuelmarAnimation>(AManager);
  animation->FManager = AManager;
  return animation;
}

std::string TQuelmarAnimation::Id() const
{
  return FDef != nullptr ? FDef->Id.str() : std::string();
}

void TQuelmarAnimation::SetManager(TQuelmarAnimationManager* AManager)
{
  if (AManager == FManager)
    return;
  const std::string id = Id();
  if (FManager != nullptr) {
    // The entry is taken out only when it names this very animation; another animation registered
    // under the same id stays. Extracting rather than replacing matters, since SetAnimation would
    // free the entry it displaces, which here is this object.
    if (FManager->GetAnimation(id) == this)
      FManager->ExtractAnimation(id);
    FManager->RemoveFreeNotification(this);
  }
  FManager = AManager;
  if (FManager != nullptr) {
    // Needed because the new manager need not own this animation: without it FManager would keep
    // pointing at a manager that was freed first.
    FManager->FreeNotification(this);
    FManager->SetAnimation(id, this);
  }
}

bool TQuelmarAnimation::IsRunning() const
{
  return FSkeleton != nullptr && FSkeleton->Running();
}

bool TQuelmarAnimation::IsPaused() const
{
  return FSkeleton != nullptr && FSkeleton->Pause();
}

TQuelmarMesh* TQuelmarAnimation::ParentModel() const
{
  return AsModel(Parent());
}

// Creates one key animation of the given kind. The animation owns it, the target control is its
// parent, and the clock gets it as an interpolator and so drives it. TKind must offer
// SetPropertyName, AddElement and LoadFromInterpolatorDef.
template <class TKind>
void TQuelmarAnimation::Attach(TQuelmarControl* ATarget, TCustomDef* AInterpolator, const std::string& APath)
{
  auto* animation = TComponent::Create<TKind>(this);
  // An empty path leaves the property name that the kind sets up itself, as for tracks whose
  // definition is not a TCustomInterpolatorDef and therefore yields no path.
  if (!APath.empty())
    animation->SetPropertyName(APath);
  animation->SetParent(ATarget);
  FSkeleton->AddInterpolator(animation);
  animation->AddElement(ATarget, true);
  animation->LoadFromInterpolatorDef(AInterpolator);
}

// Walks stages and their tracks, choosing the key animation class from the track's dynamic type; a
// track of another type is skipped silently. Key animations from an earlier call are not removed
// here, so calling it again adds a second set to the clock.
void TQuelmarAnimation::LoadFromAnimationDef(TAnimationDef* ADef)
{
  if (ADef == nullptr)
    return;
  // Set before the parent is checked, so that Id and the component name work for an animation that
  // has no model yet.
  FDef = ADef;
  SetName(GetUniqueComponentName(this, ADef->Id.str()));
  TQuelmarMesh* model = ParentModel();
  if (model == nullptr)
    return;
  for (const auto& stage : ADef->Stages()) {
    if (stage == nullptr)
      continue;
    TCustomDef* reference = stage->Reference();
    const std::string referenceId = reference != nullptr ? reference->Id.str() : std::string();
    // The control a track animates: found by name (by definition for whole transformations).
    const auto byName = [&](const char* AUnset, const char* AMissing) -> TQuelmarControl* {
      // The two message templates take different arguments: AUnset is filled with the stage's id,
      // because there is no reference to name, and AMissing with the id that was searched for.
      if (reference == nullptr)
        throw Exception(Format(AUnset, stage->Id.str()));
      auto* target = dynamic_cast<TQuelmarControl*>(model->FindControlByDeepSearch(referenceId));
      if (target == nullptr)
        throw Exception(Format(AMissing, referenceId));
      return target;
    };
    for (const auto& track : stage->Interpolators()) {
      TCustomDef* def = track.get();
      const auto* custom = dynamic_cast<const TCustomInterpolatorDef*>(def);
      const std::string path = custom != nullptr ? custom->Path : std::string();
      if (dynamic_cast<TTransformationInterpolatorDef*>(def) != nullptr) {
        if (reference == nullptr)
          throw Exception(Format("transformation interpolator definition %s reference not set", stage->Id.str()));
        auto* target = dynamic_cast<TQuelmarControl*>(model->FindControlByDefDeepSearch(reference));
        // A missing target is tolerated for transformation tracks only: the track is logged and
        // the rest of the animation still plays. The other kinds go through byName, which throws
        // and so ends the load.
        if (target == nullptr) {
          Log::d(Format("%s interpolator - target %s not found", Name(), referenceId));
          continue;
        }
        Attach<TTransformationKeyAnimation>(target, def, path);
      } else if (dynamic_cast<TPoint3DInterpolatorDef*>(def) != nullptr) {
        Attach<TPoint3DKeyAnimation>(
            byName("point3d interpolator definition %s reference not set", "position interpolator - target %s not found"),
            def, path);
      } else if (dynamic_cast<TVector3DInterpolatorDef*>(def) != nullptr) {
        Attach<TVector3DKeyAnimation>(byName("vector3D interpolator definition %s reference not set",
                                             "orientation interpolator - target %s not found"),
                                      def, path);
      } else if (dynamic_cast<TQuaternion3DInterpolatorDef*>(def) != nullptr) {
        Attach<TQuaternion3DKeyAnimation>(byName("Quaternion3D interpolator definition %s reference not set",
                                                 "orientation interpolator - target %s not found"),
                                          def, path);
      } else if (dynamic_cast<TMeshInterpolatorDef*>(def) != nullptr) {
        Attach<TCoordinateKeyAnimation>(
            byName("mesh interpolator definition %s reference not set", "vertex interpolator - target %s not found"),
            def, path);
      }
    }
  }
  FDuration = ADef->GetDurationInSeconds();
  FFrameRate = 60;
  // Derived from the two fields set just above, so the order matters. SetFixedCacheFrame and
  // GetCurrentCachedFrame both rely on this count.
  FFrameCount = TAnimationDef::FrameCountAt(FDuration, FFrameRate);
  if (FSkeleton != nullptr) {
    // The clock hangs below the model itself, while the key animations hang below the controls
    // they change.
    FSkeleton->SetParent(model);
    FSkeleton->SetDuration(static_cast<float>(FDuration));
  }
}

void TQuelmarAnimation::Start()
{
  // The clock can be gone before its animation (a scene cleared child by child).
  if (FSkeleton != nullptr)
    FSkeleton->SetEnabled(true);
  // Writes the field directly, so the previous animation keeps running. Code that wants it stopped
  // has to call SetCurrent before Start, as the manager's PlayAnimation does; after Start,
  // SetCurrent would find this animation already current and stop nothing.
  if (FManager != nullptr)
    FManager->FCurrent = this;
}

// The manager's current animation is left unchanged, so PlayAnimation with the same id finds it
// again and restarts it.
void TQuelmarAnimation::Stop()
{
  if (FSkeleton != nullptr)
    FSkeleton->SetEnabled(false);
}

void TQuelmarAnimation::Reset()
{
  if (FSkeleton != nullptr)
    FSkeleton->Reset();
}

void TQuelmarAnimation::SetSpeed(float ASpeed)
{
  if (FSkeleton != nullptr)
    FSkeleton->SetSpeed(ASpeed);
}

void TQuelmarAnimation::SetFixedCacheFrame(int32_t AFrameNr)
{
  // With 120 frames, 119 is kept, 120 becomes 0, and -1 passes through and returns control to the
  // clock.
  FFixedCacheFrame = AFrameNr >= FFrameCount ? 0 : AFrameNr;
}

IMeshBufferObject* TQuelmarAnimation::GetCurrentCachedFrame(const TMeshDef* AMeshDef) const
{
  // Null means there is no baked frame to show: during destruction, without a mesh definition,
  // clock or animation definition, or while the clock is not running. A fixed frame does not lift
  // the last condition.
  if (ComponentState().Contains(csDestroying) || AMeshDef == nullptr || FSkeleton == nullptr ||
      !FSkeleton->Running() || FDef == nullptr)
    return nullptr;
  // The frame the clock's time gives, halves to the even frame.
  const int32_t frame = FFixedCacheFrame >= 0
                            ? FFixedCacheFrame
                            : static_cast<int32_t>(std::nearbyint(double(FFrameCount) * FSkeleton->TransitionTime()));
  return FDef->GetNextCacheFrame(AMeshDef, frame);
}

// Each failed check logs and returns without throwing. A definition can be loaded this way only
// once, as the first test refuses an animation that already has one.
void TQuelmarAnimation::SetSource(const std::string& AValue)
{
  if (FDef != nullptr) {
    Log::d(Format("<WARNING> Existing TQuelmarAnimation \"%s\" cannot be replaced with \"%s\"", Id(), AValue));
    return;
  }
  TQuelmarMesh* model = ParentModel();
  if (model == nullptr) {
    Log::d(Format("<WARNING> Owner of TQuelmarAnimation \"%s\" not a TQuelmarModel", AValue));
    return;
  }
  TQuelmarAnimationManager* manager = TQuelmarAnimationManager::Of(model);
  if (manager == nullptr) {
    Log::d(Format("<WARNING> Missing AnimationManager in TQuelmarModel \"%s\"", AValue));
    return;
  }
  if (manager->GetAnimation(AValue) != nullptr) {
    Log::d(Format("<WARNING> Animation \"%s\" already exists in TQuelmarModel", AValue));
    return;
  }
  if (FManager == nullptr) {
    FManager = manager;
    FManager->FreeNotification(this);
  }
  // Registers under the requested name before the file is read, because Id is still empty at this
  // point. If reading fails, the entry stays, without a definition behind it.
  FManager->SetAnimation(AValue, this);
  auto* modelDef = dynamic_cast<TModelDef*>(model->Def());
  if (modelDef == nullptr) {
    Log::d(Format("<WARNING> TQuelmarModel definition of animation \"%s\" not assigned", AValue));
    return;
  }
  // Beside the model's file; a model without a file name has no folder to add (never the root).
  const std::string folder = ExtractFilePath(modelDef->Filename);
  // With a model in folder "models/" and AValue "walk", the path is "models/walk". AValue is used
  // as given; no extension is added.
  const std::string path = (folder.empty() ? std::string() : IncludeTrailingPathDelimiter(folder)) + AValue;
  try {
    std::unique_ptr<TAnimationDef> loaded = TQuelmarLoader::LoadUndefinedAnimationDefFromFile(modelDef, path);
    // The model definition owns what was read, as it owns its other animations.
    TAnimationDef* def = loaded ? modelDef->AddAnimation(std::move(loaded)) : nullptr;
    LoadFromAnimationDef(def);
  } catch (const std::exception&) {
    // Load errors stop here, including those thrown by LoadFromAnimationDef for a track without a
    // target, so setting the source does not interrupt its caller.
    Log::d(Format("<ERROR> failed to auto-load TQuelmarAnimation \"%s\" from \"%s\"", AValue, path));
  }
}

void TQuelmarAnimation::Notification(TComponent* AComponent, TOperation AOperation)
{
  TFmxObject::Notification(AComponent, AOperation);
  if (AOperation != opRemove)
    return;
  if (AComponent == FSkeleton)
    FSkeleton = nullptr;
  if (AComponent == FManager)
    FManager = nullptr;
}

// ---- TQuelmarAnimationManager -------------------------------------------------------------------

TQuelmarAnimationManager::TQuelmarAnimationManager(TComponent* AOwner) : TComponent(AOwner)
{
  if (AOwner != nullptr) {
    FMesh = dynamic_cast<TQuelmarMesh*>(AOwner);
    if (FMesh == nullptr)
      throw EInvalidCast("Invalid class typecast");
    // A second manager made for the same mesh takes over the entry. The destructor therefore
    // erases the entry only if it still names the manager being destroyed.
    ManagerIndex().insert_or_assign(FMesh, this);
  }
}

TQuelmarAnimationManager::~TQuelmarAnimationManager()
{
  auto& index = ManagerIndex();
  if (auto it = index.find(FMesh); it != index.end() && it->second == this)
    index.erase(it);
  // Clear is virtual, but called from a destructor it runs this class's version, not an override
  // in a derived class.
  Clear();
}

const TMetaClass& TQuelmarAnimationManager::StaticClass()
{
  static const TMetaClass meta("Quelmar.Animation.TQuelmarAnimationManager", &TComponent::StaticClass(),
                               TClassOf<TQuelmarAnimationManager>());
  return meta;
}

const TDuplicationFields& TQuelmarAnimationManager::DuplicationFields()
{
  // The copy's constructor bound it to its owner (the model's copy). Its registry names the
  // copies of the source's animations, never the source's own (the registry frees what it names).
  static const TDuplicationFields fields{
      {
          QV_DUP_VALUE(TQuelmarAnimationManager, "SubComponent",
                       C.SetSubComponent(S.ComponentStyle().Contains(csSubComponent))),
      },
      nullptr,
      [](TObject* AClone, TObject* ASource, TDuplicationContext& ADuplicator) {
        auto& clone = *static_cast<TQuelmarAnimationManager*>(AClone);
        const auto& source = *static_cast<TQuelmarAnimationManager*>(ASource);
        // TreeCopyOf yields null for an animation without a counterpart in the copied tree; such
        // entries are left out, so the copy may hold fewer animations than the source.
        for (const auto& [id, animation] : source.FAnimations)
          if (auto* copy = ADuplicator.TreeCopyOf(animation))
            clone.AddAnimation(id, copy);
        clone.FCurrent = ADuplicator.TreeCopyOf(source.FCurrent);
      }};
  return fields;
}

TQuelmarAnimationManager* TQuelmarAnimationManager::Of(const TComponent* AModel)
{
  const auto& index = ManagerIndex();
  auto it = index.find(AModel);
  return it != index.end() ? it->second : nullptr;
}

// Not const, since asking can select the first registered animation. It does not start it.
TQuelmarAnimation* TQuelmarAnimationManager::Current()
{
  if (FCurrent == nullptr)
    FCurrent = GetFirstAnimation();
  return FCurrent;
}

void TQuelmarAnimationManager::SetCurrent(TQuelmarAnimation* AValue)
{
  if (FCurrent != nullptr && FCurrent != AValue)
    FCurrent->Stop();
  FCurrent = AValue;
}

// Goes through Current, so merely reading the name can make the first animation current.
std::string TQuelmarAnimationManager::CurrentAnimationName()
{
  TQuelmarAnimation* current = Current();
  return current != nullptr ? current->Id() : std::string();
}

TQuelmarAnimation* TQuelmarAnimationManager::GetAnimation(const std::string& AId) const
{
  TQuelmarAnimation* const* found = FAnimations.Find(AId);
  return found != nullptr ? *found : nullptr;
}

TQuelmarAnimation* TQuelmarAnimationManager::GetAnimation(const TAnimationDef* ADef) const
{
  return ADef != nullptr ? GetAnimation(ADef->Id.str()) : nullptr;
}

TQuelmarAnimation* TQuelmarAnimationManager::AddAnimation(const std::string& AId, TQuelmarAnimation* AAnimation)
{
  if (TQuelmarAnimation* existing = GetAnimation(AId))
    return existing;
  FAnimations.Add(AId, AAnimation);
  // An animation owned by this manager reports its removal anyway; one owned elsewhere has to be
  // asked, or its entry would outlive it.
  if (AAnimation != nullptr && AAnimation->Owner() != this)
    AAnimation->FreeNotification(this);
  return nullptr;
}

void TQuelmarAnimationManager::SetAnimation(const std::string& AId, TQuelmarAnimation* AAnimation)
{
  TQuelmarAnimation* previous = GetAnimation(AId);
  if (previous == AAnimation)
    return;
  // The new value is stored before the old animation is freed, because FreeAnimation spares
  // whatever the registry still names.
  FAnimations.AddOrSetValue(AId, AAnimation);
  if (AAnimation != nullptr && AAnimation->Owner() != this)
    AAnimation->FreeNotification(this);
  FreeAnimation(previous);
}

void TQuelmarAnimationManager::ExtractAnimation(const std::string& AId)
{
  if (TQuelmarAnimation* animation = GetAnimation(AId)) {
    FAnimations.Remove(AId);
    if (FCurrent == animation)
      FCurrent = nullptr;
  }
}

void TQuelmarAnimationManager::FreeAnimation(TQuelmarAnimation* AAnimation)
{
  if (AAnimation == nullptr)
    return;
  // Happens before the registry scan, so the current slot is emptied even when the animation
  // survives under another id.
  if (FCurrent == AAnimation)
    FCurrent = nullptr;
  // An animation is a component: its owner frees it (one registered twice is freed once).
  for (auto& [id, animation] : FAnimations)
    if (animation == AAnimation)
      return;
  // An animation without an owner is only dropped from the registry and not destroyed.
  if (AAnimation->Owner() != nullptr)
    AAnimation->Free();
}

void TQuelmarAnimationManager::Clear()
{
  FCurrent = nullptr;
  // Starts again from the first entry each time, because freeing an animation can re-enter
  // Notification and remove further entries. The pair is a copy and outlives Remove, which has to
  // come first or FreeAnimation would see the animation as still registered.
  while (!FAnimations.IsEmpty()) {
    auto [id, animation] = *FAnimations.begin();
    FAnimations.Remove(id);
    FreeAnimation(animation);
  }
}

TQuelmarAnimation* TQuelmarAnimationManager::PlayAnimation(const std::string& AId)
{
  // With nothing current this selects the first animation, so an unknown id returns null but may
  // leave that first animation current, though not started.
  TQuelmarAnimation* current = Current();
  if (current != nullptr && current->Id() == AId) {
    if (!current->IsRunning()) {
      // Disabling first ensures that Start really switches the clock on, even if it stayed enabled
      // after its run ended.
      current->Stop();
      current->Start();
    }
    return current;
  }
  TQuelmarAnimation* animation = GetAnimation(AId);
  if (animation == nullptr)
    return nullptr;
  SetCurrent(animation);
  animation->Start();
  return animation;
}

TQuelmarAnimation* TQuelmarAnimationManager::PlayAnimation(TQuelmarAnimation* AAnim)
{
  if (AAnim == nullptr)
    return nullptr;
  if (AAnim == FCurrent) {
    if (!AAnim->IsRunning()) {
      AAnim->Stop();
      AAnim->Start();
    }
    return AAnim;
  }
  SetCurrent(AAnim);
  AAnim->Start();
  return AAnim;
}

TQuelmarAnimation* TQuelmarAnimationManager::GetFirstAnimation() const
{
  return FAnimations.IsEmpty() ? nullptr : FAnimations.begin()->second;
}

TQuelmarAnimation* TQuelmarAnimationManager::GetLastAnimation() const
{
  return FAnimations.IsEmpty() ? nullptr : std::prev(FAnimations.end())->second;
}

// Reads FCurrent rather than Current, so with nothing current the first animation plays, not the
// second. With A, B, C registered and C current, A follows. A current animation that is not in the
// registry gives null.
TQuelmarAnimation* TQuelmarAnimationManager::PlayNextAnimation()
{
  if (FCurrent == nullptr)
    return PlayAnimation(GetFirstAnimation());
  for (auto it = FAnimations.begin(); it != FAnimations.end(); ++it)
    if (it->second == FCurrent) {
      auto next = std::next(it);
      return PlayAnimation(next != FAnimations.end() ? next->second : GetFirstAnimation());
    }
  return nullptr;
}

TQuelmarAnimation* TQuelmarAnimationManager::PlayPreviousAnimation()
{
  if (FCurrent == nullptr)
    return PlayAnimation(GetLastAnimation());
  for (auto it = FAnimations.begin(); it != FAnimations.end(); ++it)
    if (it->second == FCurrent)
      return PlayAnimation(it != FAnimations.begin() ? std::prev(it)->second : GetLastAnimation());
  return nullptr;
}

bool TQuelmarAnimationManager::ForceStep(double AMinDeltaTime)
{
  // Shared by all callers, since the step covers the whole animation thread and not one model.
  static double lastTick = 0;
  const double tick = static_cast<double>(TThread::GetTickCount64()) / 1000.0;
  // Ticks are milliseconds turned into seconds: with a minimum of 0.02 and a last step at 12.5, a
  // call at 12.51 is refused and one at 12.53 steps.
  if (std::fabs(tick - lastTick) < AMinDeltaTime)
    return false;
  TAnimationThread::Instance().StepAnimations(tick);
  lastTick = tick;
  return true;
}

void TQuelmarAnimationManager::Notification(TComponent* AComponent, TOperation AOperation)
{
  TComponent::Notification(AComponent, AOperation);
  if (AOperation != opRemove)
    return;
  // An animation freed by its owner leaves the registry and the current slot.
  if (AComponent == FCurrent)
    FCurrent = nullptr;
  // Scans to the end because one animation may be registered under several ids. The id is copied
  // and the iterator advanced before Remove, which destroys the entry they refer to.
  for (auto it = FAnimations.begin(); it != FAnimations.end();) {
    if (it->second == AComponent) {
      const std::string id = it->first;
      ++it;
      FAnimations.Remove(id);
    } else {
      ++it;
    }
  }
}

// ---- frame baking's view of a scene model ---------------------------------------------------------

namespace {

// Lets frame baking drive a scene model without knowing its classes. The TObject handles come from
// FindAnimation, and the static casts below depend on getting those same objects back.
class TSceneModelBake : public IAnimationBakeScene {
public:
  explicit TSceneModelBake(TQuelmarMesh* AModel) : FModel(AModel) {}
  // A scene model made for the bake and freed with this view.
  explicit TSceneModelBake(std::unique_ptr<TQuelmarModel> AModel) : FModel(AModel.get()), FOwned(std::move(AModel)) {}

  void ForEachMesh(const std::function<void(TMeshDef*, TVertexBuffer&, TIndexBuffer&)>& AVisit) override
  {
    // A lambda cannot name itself, so it receives itself as a parameter to recurse. A mesh is
    // visited before its sub-meshes, and the definition passed is null when the mesh's own is not
    // a TMeshDef.
    const auto walk = [&](auto& self, TQuelmarMesh* AMesh) -> void {
      // The geometry the mesh draws: its copy, or its definition's when it draws those buffers.
      AVisit(dynamic_cast<TMeshDef*>(AMesh->Def()), AMesh->GeometryVertices(), AMesh->GeometryIndices());
      for (TQuelmarMesh* sub : AMesh->Meshes())
        self(self, sub);
    };
    walk(walk, FModel);
  }
  TObject* FindAnimation(const TAnimationDef* ADef) override
  {
    TQuelmarAnimationManager* manager = TQuelmarAnimationManager::Of(FModel);
    return manager != nullptr ? manager->GetAnimation(ADef) : nullptr;
  }
  void StartAnimation(TObject* AAnimation) override { static_cast<TQuelmarAnimation*>(AAnimation)->Start(); }
  void StopAnimation(TObject* AAnimation) override { static_cast<TQuelmarAnimation*>(AAnimation)->Stop(); }
  void ResetKeys(TObject* AAnimation) override
  {
    if (TSkeletonKeyAnimation* clock = static_cast<TQuelmarAnimation*>(AAnimation)->Skeleton())
      for (TPropertyKeyAnimation* key : clock->Interpolators())
        if (key != nullptr)
          key->ResetCaching();
  }
  void Step(TObject* AAnimation, float ATime, float ADeltaTime) override
  {
    // Advances the clock to the time the baker chooses instead of waiting for the animation
    // thread.
    if (TSkeletonKeyAnimation* clock = static_cast<TQuelmarAnimation*>(AAnimation)->Skeleton())
      clock->ProcessAnimationRemote(ATime, ADeltaTime);
  }
  void Skin(const TMeshVertexBuffers& ABuffers) override
  {
    // Humanoids are looked up among the components the model owns, and each one skins into the
    // buffers passed in.
    for (int i = 0; i < FModel->ComponentCount(); ++i)
      if (auto* humanoid = dynamic_cast<TQuelmarHAnimHumanoid*>(FModel->Components(i)))
        humanoid->AnimateSkin(&ABuffers);
  }

private:
  // Has to stay declared before FOwned: members are initialised in this order, and the owning
  // constructor reads the pointer before moving it away.
  TQuelmarMesh* FModel;
  std::unique_ptr<TQuelmarModel> FOwned;
};

TQuelmarMesh* AsBakeModel(TComponent* AModel)
{
  auto* model = dynamic_cast<TQuelmarMesh*>(AModel);
  return model != nullptr && model->IsModel() ? model : nullptr;
}

} // namespace

void RegisterAnimationLayer()
{
  RegisterClasses({&TQuelmarAnimation::StaticClass(), &TQuelmarAnimationManager::StaticClass()});
  RegisterQuelmarHAnimJointClass();
  RegisterQuelmarHAnimSegmentClass();
  RegisterQuelmarHAnimHumanoidClass();
  RegisterAnimationDuplicationFields();
  SetModelAnimationLayer(&SceneModelAnimationLayer());
  // Without a scene model the factory builds a temporary one from the definition, and the view
  // owns it. A component that is not a model gives null.
  SetAnimationBakeSceneFactory([](TModelDef* ADef, TComponent* AModel) -> std::unique_ptr<IAnimationBakeScene> {
    if (AModel == nullptr) {
      std::unique_ptr<TQuelmarModel> model = TComponent::CreateUnowned<TQuelmarModel>();
      model->LoadFromDefinition(static_cast<TCustomDef*>(ADef));
      return std::make_unique<TSceneModelBake>(std::move(model));
    }
    TQuelmarMesh* model = AsBakeModel(AModel);
    return model != nullptr ? std::make_unique<TSceneModelBake>(model) : nullptr;
  });
}

void UnregisterAnimationLayer()
{
  // Undoes the registration in reverse order, removing the bake factory and the layer before the
  // classes they work with.
  SetAnimationBakeSceneFactory(nullptr);
  SetModelAnimationLayer(nullptr);
  UnregisterAnimationDuplicationFields();
  UnregisterQuelmarHAnimHumanoidClass();
  UnregisterQuelmarHAnimSegmentClass();
  UnregisterQuelmarHAnimJointClass();
  UnRegisterClass(TQuelmarAnimationManager::StaticClass());
  UnRegisterClass(TQuelmarAnimation::StaticClass());
}
