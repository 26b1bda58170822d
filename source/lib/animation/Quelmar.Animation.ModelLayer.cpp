/*
 * Gives scene models their animations, skeleton humanoids and deep-copy support through an
 * interface of the scene layer. One stateless object serves every model: it finds humanoids by
 * walking the model's components and reaches the animations through the model's manager, which it
 * creates when needed. Animations come either all together from a model definition or one by one
 * through AddAnimation; in both cases the manager is made their owner and the model their parent.
 * The registration functions at the end list which fields a copy of each class takes over.
 */
#include "lib/animation/Quelmar.Animation.ModelLayer.h"

#include "lib/animation/Quelmar.Animation.h"
#include "lib/animation/Quelmar.AnimationManager.h"
#include "lib/animation/Quelmar.HAnim.Humanoid.h"
#include "lib/animation/Quelmar.HAnim.Joint.h"
#include "lib/animation/Quelmar.HAnim.Segment.h"
#include "lib/scene/Quelmar.Model.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"

namespace {

class TSceneModelAnimationLayer final : public IModelAnimationLayer {
public:
  // A model with neither humanoids nor animations leaves at once and gets no manager; one with
  // humanoids alone still gets an empty manager.
  void BuildAnimations(TQuelmarModel& AModel, TModelDef& ADef) override
  {
    const bool humanoids = ADef.Humanoids() != nullptr && !ADef.Humanoids()->empty();
    const bool animations = ADef.Animations() != nullptr && !ADef.Animations()->empty();
    if (!humanoids && !animations)
      return;
    if (humanoids)
      for (const auto& humanoidDef : *ADef.Humanoids()) {
        // The model becomes owner as well as parent. The ownership matters here: FirstHumanoid and
        // the joint setters find humanoids among the model's components.
        auto* humanoid = TComponent::Create<TQuelmarHAnimHumanoid>(&AModel);
        humanoid->SetParent(&AModel);
        humanoid->LoadFromDefinition(humanoidDef.get());
      }
    // Keeps to one manager per model: a later build clears the existing manager and fills it
    // again.
    TQuelmarAnimationManager* manager = AnimationManager(AModel);
    if (manager == nullptr)
      manager = EnsureAnimationManager(AModel);
    else
      manager->Clear();
    if (animations)
      for (const auto& animationDef : *ADef.Animations()) {
        TQuelmarAnimation* animation = TQuelmarAnimation::CreateEx(manager);
        animation->SetParent(&AModel);
        // An id registered already keeps its first animation; the second stays the manager's.
        manager->AddAnimation(animationDef->Id.str(), animation);
        animation->LoadFromAnimationDef(animationDef.get());
      }
  }

  TQuelmarAnimationManager* AnimationManager(const TQuelmarModel& AModel) override
  {
    return TQuelmarAnimationManager::Of(&AModel);
  }

  // Takes over the definition. When the model has no definition of its own the result is null, and
  // the one passed in is destroyed with the parameter.
  TQuelmarAnimation* AddAnimation(TQuelmarModel& AModel, std::unique_ptr<TAnimationDef> ADef,
                                  TAnimationCachingFlags ACaching) override
  {
    TModelDef* model = AModel.ModelDef();
    if (!ADef || model == nullptr)
      return nullptr;
    TQuelmarAnimationManager* manager = EnsureAnimationManager(AModel);
    TQuelmarAnimation* animation = TQuelmarAnimation::CreateEx(manager);
    animation->SetParent(&AModel);
    // Built before it joins anything: an animation whose tracks find no target goes again with its
    // definition, and neither the definition nor the manager's list shows a half-built one.
    try {
      animation->LoadFromAnimationDef(ADef.get());
    } catch (...) {
      animation->Free();
      throw;
    }
    // Moving the unique_ptr does not move the definition itself, so the address the animation was
    // loaded from stays the same. ADef is empty from here on; the pointer the model returns is
    // used instead.
    TAnimationDef* def = model->AddAnimation(std::move(ADef));
    manager->AddAnimation(def->Id.str(), animation);
    // Frames are baked only if caching was asked for and this definition has none yet; the list
    // names just the new id.
    if (!def->IsCached() && !ACaching.IsEmpty()) {
      const std::string ids[] = {def->Id.str()};
      model->CacheAnimations(ids, ACaching, &AModel);
    }
    return animation;
  }

  // The result tells only whether the model has a current animation, so AFrame needs its own
  // check. It is cleared first, and a false result therefore never leaves an older pointer in it.
  bool CurrentAnimationFrame(TQuelmarModel& AModel, const TMeshDef* ADef, IMeshBufferObject*& AFrame) override
  {
    AFrame = nullptr;
    TQuelmarAnimationManager* manager = AnimationManager(AModel);
    TQuelmarAnimation* current = manager != nullptr ? manager->Current() : nullptr;
    if (current == nullptr)
      return false;
    AFrame = current->GetCurrentCachedFrame(ADef);
    return true;
  }

  TQuelmarHAnimHumanoid* FirstHumanoid(const TQuelmarModel& AModel) override
  {
    // Components are tried in index order, so among several humanoids the one with the lowest
    // index answers for the model.
    for (int i = 0; i < AModel.ComponentCount(); ++i)
      if (auto* humanoid = dynamic_cast<TQuelmarHAnimHumanoid*>(AModel.Components(i)))
        return humanoid;
    return nullptr;
  }

  bool ShowJoints(const TQuelmarModel& AModel) override
  {
    const TQuelmarHAnimHumanoid* humanoid = FirstHumanoid(AModel);
    return humanoid != nullptr && humanoid->ShowJoints();
  }

  void SetShowJoints(TQuelmarModel& AModel, bool AValue) override
  {
    // Writes to all humanoids although ShowJoints reads only the first, which keeps them alike
    // whichever one is read. SetJointsColor does the same.
    for (int i = 0; i < AModel.ComponentCount(); ++i)
      if (auto* humanoid = dynamic_cast<TQuelmarHAnimHumanoid*>(AModel.Components(i)))
        humanoid->SetShowJoints(AValue);
  }

  TAlphaColor JointsColor(const TQuelmarModel& AModel) override
  {
    const TQuelmarHAnimHumanoid* humanoid = FirstHumanoid(AModel);
    return humanoid != nullptr ? humanoid->JointsRenderColor() : TAlphaColor(0);
  }

  void SetJointsColor(TQuelmarModel& AModel, TAlphaColor AValue) override
  {
    for (int i = 0; i < AModel.ComponentCount(); ++i)
      if (auto* humanoid = dynamic_cast<TQuelmarHAnimHumanoid*>(AModel.Components(i)))
        humanoid->SetJointsRenderColor(AValue);
  }

  TComponent* AsComponent(TPropertyKeyAnimation* AInterpolator) override { return AInterpolator; }
  // Yields null for a component of another class, so it also serves as a type test.
  TPropertyKeyAnimation* AsInterpolator(TComponent* AComponent) override
  {
    return dynamic_cast<TPropertyKeyAnimation*>(AComponent);
  }
  const TCustomDef* InterpolatorDef(const TPropertyKeyAnimation& AInterpolator) override
  {
    return AInterpolator.Def();
  }

private:
  // The manager, made with the model as its owner when there is none yet.
  TQuelmarAnimationManager* EnsureAnimationManager(TQuelmarModel& AModel)
  {
    // Looks before it creates, so that repeated calls do not pile up managers on one model.
    if (TQuelmarAnimationManager* manager = AnimationManager(AModel))
      return manager;
    auto* manager = TComponent::Create<TQuelmarAnimationManager>(&AModel);
    manager->SetSubComponent(true);
    return manager;
  }
};

} // namespace

IModelAnimationLayer& SceneModelAnimationLayer()
{
  // Made on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static TSceneModelAnimationLayer layer;
  return layer;
}

// A class registered here needs its counterpart in UnregisterAnimationDuplicationFields.
void RegisterAnimationDuplicationFields()
{
  RegisterDuplicationFields(TPropertyKeyAnimation::StaticClass(), TPropertyKeyAnimation::DuplicationFields());
  RegisterDuplicationFields(TSkeletonKeyAnimation::StaticClass(), TSkeletonKeyAnimation::DuplicationFields());
  RegisterDuplicationFields(TQuelmarAnimation::StaticClass(), TQuelmarAnimation::DuplicationFields());
  RegisterDuplicationFields(TQuelmarAnimationManager::StaticClass(), TQuelmarAnimationManager::DuplicationFields());
  RegisterDuplicationFields(TQuelmarHAnimJoint::StaticClass(), TQuelmarHAnimJoint::DuplicationFields());
  RegisterDuplicationFields(TQuelmarHAnimHumanoid::StaticClass(), TQuelmarHAnimHumanoid::DuplicationFields());
  // The descriptors of the classes without fields of their own must exist for ClassType().
  TQuelmarHAnimSegment::StaticClass();
  TPoint3DKeyAnimation::StaticClass();
  TVector3DKeyAnimation::StaticClass();
  TQuaternion3DKeyAnimation::StaticClass();
  TTransformationKeyAnimation::StaticClass();
  TCoordinateKeyAnimation::StaticClass();
}

// Removes the six field lists in the reverse of the order they were registered. The classes above
// whose descriptors were merely created have no list to remove.
void UnregisterAnimationDuplicationFields()
{
  UnRegisterDuplicationFields(TQuelmarHAnimHumanoid::StaticClass());
  UnRegisterDuplicationFields(TQuelmarHAnimJoint::StaticClass());
  UnRegisterDuplicationFields(TQuelmarAnimationManager::StaticClass());
  UnRegisterDuplicationFields(TQuelmarAnimation::StaticClass());
  UnRegisterDuplicationFields(TSkeletonKeyAnimation::StaticClass());
  UnRegisterDuplicationFields(TPropertyKeyAnimation::StaticClass());
}
