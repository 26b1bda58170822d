#pragma once
// The animation layer's side of what the scene reaches above itself: the scene model's animation
// layer (Quelmar.Model.AnimationLayer.h) and the deep-copy fields of this layer's classes
// (Quelmar.Utils.Duplication.h). RegisterAnimationLayer installs both; UnregisterAnimationLayer
// removes them again.
#include "lib/scene/Quelmar.Model.AnimationLayer.h"

// The one implementation; it holds no state.
IModelAnimationLayer& SceneModelAnimationLayer();

void RegisterAnimationDuplicationFields();
void UnregisterAnimationDuplicationFields();
