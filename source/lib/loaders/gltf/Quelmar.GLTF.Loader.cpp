#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"

#include "lib/loaders/gltf/Quelmar.GLTF.Model.h"
#include "platform/SysUtils.h"

TQuelmarLoaderGLTF::TQuelmarLoaderGLTF() : TQuelmarLoader("GLTFModel") {}

std::unique_ptr<TModelDef> TQuelmarLoaderGLTF::CreateModelDef(TQuelmarAssetsPackage* APackage)
{
  return std::make_unique<TGLTFModel>(nullptr, APackage);
}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderGLTF::OpenModelSource(TStream* AStream,
                                                                                   const TQuelmarLoadOptions& AOptions)
{
  const std::string& path = AOptions.FileInfo.PathOrUID;
  return std::make_unique<TJSONModelSource<TGLTFModel>>(*AStream, path,
                                                        Format("failed to read gltf json file \"%s\"", path));
}

void RegisterGLTFLoader()
{
  if (!GetLoaderRegistry().ContainsKey(".gltf"))
    GetLoaderRegistry().Add(".gltf", std::make_unique<TQuelmarLoaderGLTF>());
}
