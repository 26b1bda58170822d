#include "lib/loaders/simple/Quelmar.Babylon.Loader.h"

#include "lib/loaders/gltf/Quelmar.GLTF.Model.h"
#include "lib/loaders/simple/Quelmar.Babylon.Model.h"
#include "platform/SysUtils.h"

namespace {

class TBabylonSource final : public TQuelmarLoader::TModelSource {
public:
  explicit TBabylonSource(std::string APath) : FPath(std::move(APath)) {}
  TJSONDocument& Document() { return FDocument; }
  void Read(TModelDef& ADef) override { static_cast<TBabylonModel&>(ADef).LoadFromDocument(FDocument, FPath); }

private:
  std::string FPath;
  TJSONDocument FDocument;
};

} // namespace

TQuelmarLoaderBabylon::TQuelmarLoaderBabylon() : TQuelmarLoader("BabylonModel") {}

std::unique_ptr<TModelDef> TQuelmarLoaderBabylon::CreateModelDef(TQuelmarAssetsPackage* APackage)
{
  return std::make_unique<TBabylonModel>(nullptr, APackage);
}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderBabylon::OpenModelSource(TStream* AStream,
                                                                                      const TQuelmarLoadOptions& AOptions)
{
  const std::string& path = AOptions.FileInfo.PathOrUID;
  auto source = std::make_unique<TBabylonSource>(path);
  ReadModelJSONDocument(*AStream, source->Document(), Format("failed to read babylon json file \"%s\"", path));
  return source;
}

void RegisterBabylonLoader()
{
  if (!GetLoaderRegistry().ContainsKey(".babylon"))
    GetLoaderRegistry().Add(".babylon", std::make_unique<TQuelmarLoaderBabylon>());
}
