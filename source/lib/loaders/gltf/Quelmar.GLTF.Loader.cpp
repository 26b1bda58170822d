#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"

#include "lib/loaders/gltf/Quelmar.GLTF.Model.h"
#include "platform/SysUtils.h"

namespace {

class TGLTFSource final : public TQuelmarLoader::TModelSource {
public:
  explicit TGLTFSource(std::string APath) : FPath(std::move(APath)) {}
  TJSONDocument& Document() { return FDocument; }
  void Read(TModelDef& ADef) override { static_cast<TGLTFModel&>(ADef).LoadFromDocument(FDocument, FPath); }

private:
  std::string FPath;
  TJSONDocument FDocument;
};

} // namespace

TQuelmarLoaderGLTF::TQuelmarLoaderGLTF() : TQuelmarLoader("GLTFModel") {}

std::unique_ptr<TModelDef> TQuelmarLoaderGLTF::CreateModelDef(TQuelmarAssetsPackage* APackage)
{
  return std::make_unique<TGLTFModel>(nullptr, APackage);
}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderGLTF::OpenModelSource(TStream* AStream,
                                                                                   const TQuelmarLoadOptions& AOptions)
{
  const std::string& path = AOptions.FileInfo.PathOrUID;
  auto source = std::make_unique<TGLTFSource>(path);
  ReadModelJSONDocument(*AStream, source->Document(), Format("failed to read gltf json file \"%s\"", path));
  return source;
}

void RegisterGLTFLoader()
{
  if (!GetLoaderRegistry().ContainsKey(".gltf"))
    GetLoaderRegistry().Add(".gltf", std::make_unique<TQuelmarLoaderGLTF>());
}
