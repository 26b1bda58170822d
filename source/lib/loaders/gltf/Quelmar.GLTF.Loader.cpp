#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"

#include "lib/loaders/Quelmar.Loader.Animations.h"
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

std::unique_ptr<TAnimationDef> TQuelmarLoaderGLTF::LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                                              const std::string& AFileName)
{
  if (!AModel || !AStream)
    return nullptr;
  // The whole file is read as a model of its own (no package): its skins give the joints their
  // names, which the animation's stages are matched by.
  TGLTFModel source;
  // The reader names the animation's stages after the model: here after the file.
  source.Id = ExtractFileName(AFileName);
  source.LoadFromStream(*AStream, AFileName);
  return AdoptFirstAnimation(*AModel, source, AFileName);
}

void RegisterGLTFLoader()
{
  if (!GetLoaderRegistry().ContainsKey(".gltf"))
    GetLoaderRegistry().Add(".gltf", std::make_unique<TQuelmarLoaderGLTF>());
}
