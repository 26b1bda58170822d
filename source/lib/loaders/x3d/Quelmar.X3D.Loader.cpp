#include "lib/loaders/x3d/Quelmar.X3D.Loader.h"

#include "lib/loaders/x3d/Quelmar.X3D.Document.h"
#include "platform/SysUtils.h"
#include "platform/ZLib.h"

#include <algorithm>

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

// Whether the first kilobytes of the stream hold a NUL byte, which no XML text does (a text in
// UTF-16 starts with its byte-order mark and parses).
bool HoldsNul(TStream& AStream)
{
  uint8_t head[4096];
  AStream.Seek(0, soBeginning);
  const int64_t n = AStream.Read(head, sizeof head);
  return n > 0 && std::find(head, head + n, uint8_t(0)) != head + n;
}

} // namespace

TQuelmarLoaderX3D::TQuelmarLoaderX3D() : TQuelmarLoader("X3DModel") {}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderX3D::OpenModelSource(TStream* AStream,
                                                                                 const TQuelmarLoadOptions& AOptions)
{
  auto document = std::make_unique<TQuelmarX3DDocument>();
  document->setFilename(AOptions.FileInfo.PathOrUID);
  document->loadFromStream(*AStream);
  if (!document->documentElement() && HoldsNul(*AStream))
    throw Exception(Format("not an X3D document: \"%s\" holds binary data, not XML text",
                           QuoteForMessage(ExtractFileName(AOptions.FileInfo.PathOrUID))));
  CheckX3DDocument(*document, ExtractFileName(AOptions.FileInfo.PathOrUID));
  return std::make_unique<TX3DSource>(std::move(document), AOptions.Package);
}

void TQuelmarLoaderX3D::CheckX3DDocument(TQuelmarX3DDocument& ADocument, const std::string& AName)
{
  // Any XML text parses to something: what holds no X3D element with a Scene is another kind of
  // file (an HTML page, a file cut to nothing) and must not turn into an empty model.
  const std::string file = "\"" + QuoteForMessage(AName) + "\"";
  const TQx_XmlElement* root = ADocument.documentElement();
  if (!root)
    throw Exception(Format("not an X3D document: %s holds no XML element", file));
  if (root->name() != "X3D")
    throw Exception(
        Format("not an X3D document: the document element of %s is \"%s\"", file, QuoteForMessage(root->name())));
  if (!ADocument.Scene())
    throw Exception(Format("not an X3D document: %s has no Scene element", file));
}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderX3DCompressed::OpenModelSource(
    TStream* AStream, const TQuelmarLoadOptions& AOptions)
{
  // The text is bounded like every inflation of outside data, and refused as the inflater passes
  // the bound, before it is parsed. The text is read in memory, where the parsed document takes a
  // few times its size, so its bound is a fifth of the one for data kept as they are.
  const int64_t compressed = std::max<int64_t>(AStream->Size() - AStream->Position(), 0);
  TInflateBudget budget("compressed X3D file \"" + QuoteForMessage(ExtractFileName(AOptions.FileInfo.PathOrUID)) + "\"",
                        InflateBoundFor(uint64_t(compressed), MinInflateBound, MaxTextRatio), uint64_t(compressed));
  TBytesStream text;
  {
    TZDecompressionStream inflater(*AStream, FWindowBits, -1, &budget);
    TBytes chunk(size_t(1) << 20);
    while (true) {
      const int64_t got = inflater.Read(chunk.data(), int64_t(chunk.size()));
      if (got <= 0)
        break;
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
