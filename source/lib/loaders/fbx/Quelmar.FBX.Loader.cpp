/*
 * Connects the FBX model definition to the general loader interface. ReadModelDef fills a model
 * and a new cache from the main stream, then reads further animation files into that same cache;
 * LoadAnimationDefFromStream does the latter for a model loaded earlier.
 */
#include "lib/loaders/fbx/Quelmar.FBX.Loader.h"

#include "lib/loaders/fbx/Quelmar.FBX.Cache.h"
#include "lib/loaders/fbx/Quelmar.FBX.Model.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

TQuelmarLoaderFBX::TQuelmarLoaderFBX() : TQuelmarLoader("FBXModel") {}

std::unique_ptr<TModelDef> TQuelmarLoaderFBX::CreateModelDef(TQuelmarAssetsPackage* APackage)
{
  return std::make_unique<TFBXModel>(nullptr, APackage);
}

void TQuelmarLoaderFBX::ReadModelDef(TStream* AStream, const TQuelmarLoadOptions& AOptions, TModelDef& ADef)
{
  // The cast is unchecked: ADef has to be a TFBXModel, as CreateModelDef makes it.
  auto& model = static_cast<TFBXModel&>(ADef);
  model.LoadFromStream(*AStream, std::make_unique<TFBXCache>());
  if (!AOptions.ImportAnimations)
    return;
  for (const std::string& file : AOptions.AdditionalAnimations) {
    if (!FileExists(file))
      continue;
    TFileStream stream(file, fmOpenRead | fmShareDenyNone);
    // No animation comes back when none of the file's stacks moves a joint; the file then adds
    // nothing.
    if (std::unique_ptr<TAnimationDef> animation = model.AddAnimationFromStream(stream, file, *model.Cache())) {
      TAnimationDef* added = model.AddAnimation(std::move(animation));
      if (model.CurrentAnimation == nullptr)
        model.CurrentAnimation = added;
    }
  }
}

std::unique_ptr<TAnimationDef> TQuelmarLoaderFBX::LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                                            const std::string& AFileName)
{
  // A null AModel also ends in the exception, since the cast then gives nullptr.
  auto* model = dynamic_cast<TFBXModel*>(AModel);
  if (model == nullptr || model->Cache() == nullptr)
    throw Exception("failed to post-load animation - model cache not assigned");
  if (AStream == nullptr)
    return nullptr;
  return model->AddAnimationFromStream(*AStream, AFileName, *model->Cache());
}

void RegisterFBXLoader()
{
  if (!GetLoaderRegistry().ContainsKey(".fbx"))
    GetLoaderRegistry().Add(".fbx", std::make_unique<TQuelmarLoaderFBX>());
}
