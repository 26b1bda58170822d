#include "lib/loaders/collada/Quelmar.DAE.Loader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Log.h"
#include "platform/NetEncoding.h"
#include "platform/SysUtils.h"
#include "platform/Zip.h"

namespace {

// The shortest file that is taken for a model at all.
constexpr int64_t MinimumFileSize = 24;

bool IsZipArchive(TStream& AStream)
{
  char signature[4];
  AStream.Seek(0, soBeginning);
  AStream.ReadBuffer(signature, sizeof signature);
  AStream.Seek(0, soBeginning);
  return std::memcmp(signature, "PK\3\4", sizeof signature) == 0;
}

// The entry of that name ignoring letter case, or -1.
int FindEntry(const TZipFile& AZip, std::string_view AName)
{
  for (int i = 0; i < AZip.FileCount(); ++i)
    if (SameText(AZip.FileName(i), AName))
      return i;
  return -1;
}

// The document an archive's manifest names as its root ("./scene.dae", a fragment allowed), or -1.
int FindManifestRoot(TZipFile& AZip)
{
  const int manifest = FindEntry(AZip, "manifest.xml");
  if (manifest < 0)
    return -1;
  TMemoryStream text;
  AZip.Read(manifest, text);
  pugi::xml_document document;
  if (!document.load_buffer(text.Memory(), static_cast<size_t>(text.Size())))
    return -1;
  std::string root = TNetEncoding::URL.Decode(TrimView(document.child("dae_root").child_value()), false);
  root = root.substr(0, root.find('#'));
  std::replace(root.begin(), root.end(), '\\', '/');
  while (root.starts_with("./"))
    root.erase(0, 2);
  return root.empty() ? -1 : FindEntry(AZip, root);
}

// The entry holding the document (see the header).
int FindDocumentEntry(TZipFile& AZip)
{
  if (const int named = FindEntry(AZip, ".dae"); named >= 0)
    return named;
  if (const int root = FindManifestRoot(AZip); root >= 0)
    return root;
  int found = -1;
  size_t foundDepth = 0;
  bool tie = false;
  for (int i = 0; i < AZip.FileCount(); ++i) {
    const std::string_view name = AZip.FileName(i);
    if (!EndsText(".dae", name))
      continue;
    const size_t depth = static_cast<size_t>(std::count(name.begin(), name.end(), '/'));
    if (found < 0 || depth < foundDepth) {
      found = i;
      foundDepth = depth;
      tie = false;
    } else if (depth == foundDepth) {
      tie = true;
    }
  }
  if (found < 0)
    throw EZipException("zip archive holds no COLLADA document (.dae)");
  if (tie)
    throw EZipException("zip archive holds several COLLADA documents (.dae) and no manifest naming one");
  return found;
}

// The parsed document and the options, between the opening and the filling of the definition.
class TDAEModelSource final : public TQuelmarLoader::TModelSource {
public:
  TDAEModelSource(TQuelmarLoader& ALoader, std::unique_ptr<TDAEDocument> ADocument, const TQuelmarLoadOptions& AOptions)
      : FLoader(ALoader), FDocument(std::move(ADocument)), FOptions(AOptions)
  {
  }
  void Read(TModelDef& ADef) override
  {
    // A COLLADA definition has no id of its own: the frame's counted one goes.
    ADef.Id.clear();
    static_cast<TDAEModel&>(ADef).LoadFromDocument(*FDocument, FOptions.FileInfo.PathOrUID, FOptions);
    FDocument.reset();
    for (const std::string& file : FOptions.AdditionalAnimations) {
      try {
        if (std::unique_ptr<TAnimationDef> animation = FLoader.LoadAnimationDefFromFile(&ADef, file)) {
          TAnimationDef* added = ADef.AddAnimation(std::move(animation));
          if (!ADef.CurrentAnimation)
            ADef.CurrentAnimation = added;
        }
      } catch (const std::exception&) {
        Log::d(Format("failed to load animation from file implicitly:\r\x13%s", file));
      }
    }
  }

private:
  TQuelmarLoader& FLoader;
  std::unique_ptr<TDAEDocument> FDocument;
  const TQuelmarLoadOptions& FOptions;
};

} // namespace

std::unique_ptr<TDAEDocument> OpenDAEDocument(TStream& AStream)
{
  if (AStream.Size() < MinimumFileSize)
    throw EReadError("Stream read error");
  if (!IsZipArchive(AStream))
    return LoadCOLLADAFromStream(AStream);
  TZipFile zip;
  zip.Open(AStream, zmRead);
  TMemoryStream entry;
  zip.Read(FindDocumentEntry(zip), entry);
  zip.Close();
  return LoadCOLLADAFromStream(entry);
}

TQuelmarLoaderDAE::TQuelmarLoaderDAE() : TQuelmarLoader("DAEModel") {}

std::unique_ptr<TModelDef> TQuelmarLoaderDAE::CreateModelDef(TQuelmarAssetsPackage* APackage)
{
  return std::make_unique<TDAEModel>(nullptr, APackage);
}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderDAE::OpenModelSource(TStream* AStream,
                                                                                 const TQuelmarLoadOptions& AOptions)
{
  return std::make_unique<TDAEModelSource>(*this, OpenDAEDocument(*AStream), AOptions);
}

std::unique_ptr<TAnimationDef> TQuelmarLoaderDAE::LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                                             const std::string& AFileName)
{
  if (!AModel || !AStream)
    return nullptr;
  const std::unique_ptr<TDAEDocument> document = OpenDAEDocument(*AStream);
  auto* model = dynamic_cast<TDAEModel*>(AModel);
  if (!model)
    throw Exception(Format("TQuelmarLoaderDAE.LoadAnimationDefFromStream() failed - %s is not compatible with TDAEModel\r\n"
                           "\r\n"
                           "WARNING #1: In case you are working with an embedded model,\r\n"
                           "you need to setup a model file with all animations before embedding into your project!\r\n"
                           "\r\n"
                           "WARNING #2: It is not allowed to apply a DAE animation file onto another fileformat!",
                           AModel->ClassName()));
  return model->AddAnimationFromDocument(*document, AFileName);
}

void RegisterDAELoader()
{
  if (!GetLoaderRegistry().ContainsKey(".dae"))
    GetLoaderRegistry().Add(".dae", std::make_unique<TQuelmarLoaderDAE>());
}
