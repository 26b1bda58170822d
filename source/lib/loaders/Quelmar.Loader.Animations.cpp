#include "lib/loaders/Quelmar.Loader.Animations.h"

#include "lib/formats/obm/Quelmar.DefTypes.Skeleton.h"
#include "lib/formats/Quelmar.JSON.h"
#include "lib/utils/Quelmar.Utils.UniqueNames.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

std::string FreeAnimationId(const TModelDef& AModel, const std::string& AFileName)
{
  const auto* animations = AModel.Animations();
  std::string id = ExtractFileName(AFileName);
  if (id.empty())
    id = Format("Animation%d", int64_t(animations ? animations->size() : 0) + 1);
  // One name a call: nothing to remember between calls (the model's animations may change).
  return TUniqueNames::Numbered(2, [&AModel](const std::string& AId) { return AModel.FindAnimationById(AId) != nullptr; })
      .FirstFree(id);
}

std::unique_ptr<TAnimationDef> AdoptFirstAnimation(TModelDef& AModel, const TModelDef& ASource,
                                                   const std::string& AFileName)
{
  const auto* animations = ASource.Animations();
  if (!animations || animations->empty())
    return nullptr;
  const TAnimationDef& source = *(*animations)[0];
  // Every joint the animation moves must exist in the model before anything is built.
  for (const auto& stage : source.Stages())
    if (const auto* joint = dynamic_cast<const TJointDef*>(stage->Reference()))
      if (!AModel.FindJointById(joint->Id))
        throw Exception(Format("failed to resolve animation stage target reference for #%s", joint->Id.str()));

  // The file form names each stage's target by its id, which the reading side looks up among the
  // model's joints: written from the source and read for the model, every track is copied as it
  // is (the form is the in-memory tree, so no number goes through text).
  TJSONDocument document;
  const TJSONValue form = source.ToJSON(document.GetAllocator());
  auto result = std::make_unique<TAnimationDef>(&AModel);
  result->FromJSON(&AModel, form);
  result->Id = FreeAnimationId(AModel, AFileName);
  result->SetFrameRate(source.FrameRate());
  result->PrepareAnimationData();
  return result;
}
