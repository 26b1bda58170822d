/*
 * Makes ".babylon" files loadable by pairing an empty TBabylonModel, tied to the package it loads
 * for, with a source that parses the stream as JSON and fills that model.
 */
#include "lib/loaders/simple/Quelmar.Babylon.Loader.h"

#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/loaders/simple/Quelmar.Babylon.Model.h"
#include "platform/SysUtils.h"

TQuelmarLoaderBabylon::TQuelmarLoaderBabylon() : TQuelmarLoader("BabylonModel") {}

std::unique_ptr<TModelDef> TQuelmarLoaderBabylon::CreateModelDef(TQuelmarAssetsPackage* APackage)
{
  return std::make_unique<TBabylonModel>(nullptr, APackage);
}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderBabylon::OpenModelSource(TStream* AStream,
                                                                                      const TQuelmarLoadOptions& AOptions)
{
  const std::string& path = AOptions.FileInfo.PathOrUID;
  return std::make_unique<TJSONModelSource<TBabylonModel>>(*AStream, path,
                                                           Format("failed to read babylon json file \"%s\"", path));
}

void RegisterBabylonLoader()
{
  // A loader registered earlier for the extension stays in place, so a second call changes
  // nothing.
  if (!GetLoaderRegistry().ContainsKey(".babylon"))
    GetLoaderRegistry().Add(".babylon", std::make_unique<TQuelmarLoaderBabylon>());
}
