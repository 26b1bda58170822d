#include "lib/loaders/fbx/Quelmar.FBX.Loader.h"

#include "lib/loaders/fbx/Quelmar.FBX.Cache.h"
#include "lib/loaders/fbx/Quelmar.FBX.Model.h"

TQuelmarLoaderFBX::TQuelmarLoaderFBX() : TQuelmarLoader("FBXModel") {}

std::unique_ptr<TModelDef> TQuelmarLoaderFBX::CreateModelDef(TQuelmarAssetsPackage* APackage)
{
  return std::make_unique<TFBXModel>(nullptr, APackage);
}

void TQuelmarLoaderFBX::ReadModelDef(TStream* AStream, const TQuelmarLoadOptions& AOptions, TModelDef& ADef)
{
  static_cast<TFBXModel&>(ADef).LoadFromStream(*AStream, std::make_unique<TFBXCache>());
}

void RegisterFBXLoader()
{
  if (!GetLoaderRegistry().ContainsKey(".fbx"))
    GetLoaderRegistry().Add(".fbx", std::make_unique<TQuelmarLoaderFBX>());
}
