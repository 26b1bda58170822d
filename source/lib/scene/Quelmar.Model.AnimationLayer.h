#pragma once
// The animation layer as a scene model reaches it.
//
// Animations, their manager, humanoid skeletons and key animations live in the layer above the
// scene. A scene model refers to their objects by pointer only (its animation manager, its first
// humanoid, its named interpolators) and builds and queries them through the one
// IModelAnimationLayer the animation layer implements and installs at start-up
// (RegisterAnimationLayer installs it, UnregisterAnimationLayer removes it).
//
// Rules for the implementation: every call runs on the main thread and does what the named
// operation of TQuelmarModel documents (Quelmar.Model.h); the model handed in is never none;
// nothing is cached between calls. Without a layer installed a scene model shows its meshes
// unanimated: it builds no animations or humanoids, has no manager, humanoid or current frame,
// and the calls that must make an animation object raise "failed to reach the animation layer -
// none installed".
#include <memory>

#include "lib/formats/obm/Quelmar.DefTypes.LoadOptions.h"
#include "platform/Types3D.h"

class IMeshBufferObject;
class TAnimationDef;
class TComponent;
class TCustomDef;
class TMeshDef;
class TModelDef;
class TPropertyKeyAnimation;
class TQuelmarAnimation;
class TQuelmarAnimationManager;
class TQuelmarHAnimHumanoid;
class TQuelmarModel;

class IModelAnimationLayer {
public:
  virtual ~IModelAnimationLayer() = default;

  // ---- animations
  // The humanoids (after the meshes they skin) and the animations of ADef, below the model; the
  // manager is made when there is none and emptied otherwise. Nothing when ADef has neither.
  virtual void BuildAnimations(TQuelmarModel& AModel, TModelDef& ADef) = 0;
  // The model's animation manager, or none.
  virtual TQuelmarAnimationManager* AnimationManager(const TQuelmarModel& AModel) = 0;
  // Builds the animation of ADef (read for the model) and hands the definition to the model's
  // definition and the animation to the manager (made when there is none); with caching flags
  // an animation not baked yet is baked. One that cannot be built joins neither.
  virtual TQuelmarAnimation* AddAnimation(TQuelmarModel& AModel, std::unique_ptr<TAnimationDef> ADef,
                                          TAnimationCachingFlags ACaching) = 0;
  // The current animation's baked frame of ADef while one plays.
  virtual bool CurrentAnimationFrame(TQuelmarModel& AModel, const TMeshDef* ADef, IMeshBufferObject*& AFrame) = 0;

  // ---- humanoids
  virtual TQuelmarHAnimHumanoid* FirstHumanoid(const TQuelmarModel& AModel) = 0;
  virtual bool ShowJoints(const TQuelmarModel& AModel) = 0;
  virtual void SetShowJoints(TQuelmarModel& AModel, bool AValue) = 0;
  virtual TAlphaColor JointsColor(const TQuelmarModel& AModel) = 0;
  virtual void SetJointsColor(TQuelmarModel& AModel, TAlphaColor AValue) = 0;

  // ---- named interpolators
  virtual TComponent* AsComponent(TPropertyKeyAnimation* AInterpolator) = 0;
  // The component as a key animation; none for none and for a component of another class.
  virtual TPropertyKeyAnimation* AsInterpolator(TComponent* AComponent) = 0;
  virtual const TCustomDef* InterpolatorDef(const TPropertyKeyAnimation& AInterpolator) = 0;
};

// Installs the layer (none removes it); the caller keeps it alive while it is installed.
void SetModelAnimationLayer(IModelAnimationLayer* ALayer);
// The installed layer, or none.
IModelAnimationLayer* ModelAnimationLayer();
// The installed layer; raises "failed to reach the animation layer - none installed" without one.
IModelAnimationLayer& RequireModelAnimationLayer();
