#pragma once
// Animations of one model file put onto the model of another: the road by which a format whose
// files carry whole skeletons (glTF) adds the animation of a further file to a model that is
// loaded already. The further file is read as a model of its own; its first animation is then
// rebuilt for the loaded model, each stage aimed at the loaded model's joint of the same id (the
// joint's name in the file), so the two files must name their joints alike.
#include <memory>
#include <string>

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"

// The id of an animation AFileName adds to AModel: the file name part of AFileName, or
// "Animation<n>" (n the count of AModel's animations plus one) when that is empty; an id AModel
// uses already gets "_2", "_3" ... appended, so the new animation never hides another.
std::string FreeAnimationId(const TModelDef& AModel, const std::string& AFileName);

// The first animation of ASource rebuilt for AModel (which does not take it: the caller hands it
// to AModel's AddAnimation); none when ASource has no animation. Its id is FreeAnimationId's. A
// stage aimed at a joint AModel does not have raises "failed to resolve animation stage
// target reference for #<joint id>"; a stage without target keeps none.
std::unique_ptr<TAnimationDef> AdoptFirstAnimation(TModelDef& AModel, const TModelDef& ASource,
                                                   const std::string& AFileName);
