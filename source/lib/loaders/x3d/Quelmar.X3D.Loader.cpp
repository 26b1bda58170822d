#include "lib/loaders/x3d/Quelmar.X3D.Loader.h"

#include "lib/loaders/x3d/Quelmar.X3D.Document.h"
#include "platform/ZLib.h"

namespace {

class TX3DSource final : public TQuelmarLoader::TModelSource {
public:
  TX3DSource(std::unique_ptr<TQuelmarX3DDocument> ADocument, TQuelmarAssetsPackage* APackage)
      : FDocument(std::move(ADocument)), FPackage(APackage)
  {
  }

  void Read(TModelDef& ADef) override
  {
    ADef.Id.clear();
    FDocument->FillModelDefinition(ADef, FPackage);
  }

private:
  std::unique_ptr<TQuelmarX3DDocument> FDocument;
  TQuelmarAssetsPackage* FPackage;
};

} // namespace

TQuelmarLoaderX3D::TQuelmarLoaderX3D() : TQuelmarLoader("X3DModel") {}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderX3D::OpenModelSource(TStream* AStream,
                                                                                 const TQuelmarLoadOptions& AOptions)
{
  auto document = std::make_unique<TQuelmarX3DDocument>();
  document->setFilename(AOptions.FileInfo.PathOrUID);
  document->loadFromStream(*AStream);
  return std::make_unique<TX3DSource>(std::move(document), AOptions.Package);
}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderX3DCompressed::OpenModelSource(
    TStream* AStream, const TQuelmarLoadOptions& AOptions)
{
  TBytesStream text;
  {
    TZDecompressionStream inflater(*AStream, FWindowBits);
    TBytes chunk(size_t(1) << 20);
    while (true) {
      const int64_t got = inflater.Read(chunk.data(), int64_t(chunk.size()));
      if (got <= 0)
        break;
      if (text.Size() + got > MaxTextSize)
        throw EZlibError("decompressed X3D text too large");
      text.Write(chunk.data(), got);
    }
  }
  text.SetPosition(0);
  return TQuelmarLoaderX3D::OpenModelSource(&text, AOptions);
}

TQuelmarLoaderX3DZ::TQuelmarLoaderX3DZ() : TQuelmarLoaderX3DCompressed(ZWindowGZip) {}

TQuelmarLoaderX3DVZ::TQuelmarLoaderX3DVZ() : TQuelmarLoaderX3DCompressed(ZWindowZLib) {}

void RegisterX3DLoaders()
{
  TQuelmarLoaderRegistry& registry = GetLoaderRegistry();
  if (!registry.ContainsKey(".x3d"))
    registry.Add(".x3d", std::make_unique<TQuelmarLoaderX3D>());
  if (!registry.ContainsKey(".x3dz"))
    registry.Add(".x3dz", std::make_unique<TQuelmarLoaderX3DZ>());
  if (!registry.ContainsKey(".x3dvz"))
    registry.Add(".x3dvz", std::make_unique<TQuelmarLoaderX3DVZ>());
}
