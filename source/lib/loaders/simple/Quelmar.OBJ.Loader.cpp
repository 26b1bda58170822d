/*
 * Loads an OBJ file in two steps: OpenModelSource parses the stream into a TOBJData first, and the
 * source it returns later builds that data into the TOBJModel made by CreateModelDef.
 */
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"

#include "lib/formats/obm/Quelmar.DefTypes.ModelFiles.h"

namespace {

class TOBJSource final : public TQuelmarLoader::TModelSource {
public:
  std::unique_ptr<TOBJData> Data = std::make_unique<TOBJData>();

  // Build releases each segment's faces once they are meshed, so a source serves one Read.
  void Read(TModelDef& ADef) override
  {
    // The frame made the definition with CreateModelDef.
    static_cast<TOBJModel&>(ADef).Build(*Data);
  }
};

} // namespace

TQuelmarLoaderOBJ::TQuelmarLoaderOBJ() : TQuelmarLoader("OBJModel") {}

std::unique_ptr<TModelDef> TQuelmarLoaderOBJ::CreateModelDef(TQuelmarAssetsPackage* APackage)
{
  return std::make_unique<TOBJModel>(nullptr, APackage);
}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderOBJ::OpenModelSource(TStream* AStream,
                                                                                 const TQuelmarLoadOptions& AOptions)
{
  auto source = std::make_unique<TOBJSource>();
  // For a model from a package the reader skips mtllib lines, so usemtl finds no name and selects
  // the default material.
  TOBJReader reader(*source->Data, AOptions.FileInfo.PathOrUID, ReadsFromPackage(AOptions));
  reader.Read(AStream);
  return source;
}

void RegisterOBJLoader()
{
  TQuelmarLoaderRegistry& registry = GetLoaderRegistry();
  if (!registry.ContainsKey(".obj"))
    registry.Add(".obj", std::make_unique<TQuelmarLoaderOBJ>());
}
