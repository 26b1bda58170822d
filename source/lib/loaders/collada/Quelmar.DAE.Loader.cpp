#include "lib/loaders/collada/Quelmar.DAE.Loader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Log.h"
#include "platform/NetEncoding.h"
#include "platform/SysUtils.h"
#include "platform/ZLib.h"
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
int FindManifestRoot(TZipFile& AZip, TInflateBudget& ABudget)
{
  const int manifest = FindEntry(AZip, "manifest.xml");
  if (manifest < 0)
    return -1;
  TMemoryStream text;
  AZip.Read(manifest, text, &ABudget);
  UsePugiHeap();
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.Memory(), static_cast<size_t>(text.Size()));
  RaiseIfOutOfMemory(parsed);
  if (!parsed)
    return -1;
  std::string root = TNetEncoding::URL.Decode(TrimView(document.child("dae_root").child_value()), false);
  root = root.substr(0, root.find('#'));
  std::replace(root.begin(), root.end(), '\\', '/');
  while (root.starts_with("./"))
    root.erase(0, 2);
  return root.empty() ? -1 : FindEntry(AZip, root);
}

// The entry holding the document (see the header).
int FindDocumentEntry(TZipFile& AZip, TInflateBudget& ABudget, const std::string& AFileName)
{
  if (const int named = FindEntry(AZip, ".dae"); named >= 0)
    return named;
  if (const int root = FindManifestRoot(AZip, ABudget); root >= 0)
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
    throw EZipException(Format("zip archive %s holds no COLLADA document (.dae)", DAEFileLabel(AFileName)));
  if (tie)
    throw EZipException(
        Format("zip archive %s holds several COLLADA documents (.dae) and no manifest naming one", DAEFileLabel(AFileName)));
  return found;
}

bool HoldsFaces(const TMeshDefList* AMeshes)
{
  if (AMeshes)
    for (const auto& mesh : *AMeshes)
      if ((mesh->IndexSource() && mesh->IndexSource()->Length() > 0) || HoldsFaces(mesh->Meshes()))
        return true;
  return false;
}

template <class T>
bool Holds(const T* AList)
{
  return AList && !AList->empty();
}

// A file whose geometry yields no face is refused, and so is one that yields nothing at all: a
// model that shows nothing would go into the package as if the file had been imported. A file
// without any geometry keeps what else it holds (materials, images, lights, cameras, nodes,
// skeletons, animations).
void RefuseWithoutFaces(const TDAEModel& AModel)
{
  if (HoldsFaces(AModel.Meshes()))
    return;
  const TDAEGeometryCounts& counts = AModel.GeometryCounts();
  if (counts.Geometries == 0 &&
      (AModel.Materials().Count() > 0 || !AModel.Images().empty() || !AModel.Nodes().empty() || Holds(AModel.Lights()) ||
       Holds(AModel.Cameras()) || Holds(AModel.Humanoids()) || Holds(AModel.Animations())))
    return;
  throw Exception(NoFacesMessage({{counts.TriangleStrips, "triangle strips"},
                                  {counts.TriangleFans, "triangle fans"},
                                  {counts.Lines, "lines"},
                                  {counts.LineStrips, "line strips"},
                                  {counts.Points, "points"}}));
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
    RefuseWithoutFaces(static_cast<TDAEModel&>(ADef));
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

TInflateBudget DAEInflateBudget(const std::string& AFileName, uint64_t ACompressed)
{
  return TInflateBudget::ForInput(AFileName.empty() ? std::string("zipped COLLADA document")
                                                    : Format("zipped COLLADA document %s", DAEFileLabel(AFileName)),
                                  ACompressed);
}

std::unique_ptr<TDAEDocument> OpenDAEDocument(TStream& AStream, const std::string& AFileName, TInflateBudget* ABudget)
{
  const int64_t size = AStream.Size();
  if (size == 0)
    throw EReadError(Format("Stream read error: %s is empty", DAEFileLabel(AFileName)));
  if (size < MinimumFileSize)
    throw EReadError(Format("Stream read error: %s holds %d bytes, too few for a COLLADA document",
                            DAEFileLabel(AFileName), size));
  if (!IsZipArchive(AStream))
    return LoadCOLLADAFromStream(AStream, AFileName);

  // Everything the archive inflates (a manifest, the document) takes from one budget, and so does
  // the tree the document's text is parsed into: a few kilobytes of archive never cost gigabytes.
  TInflateBudget own = DAEInflateBudget(AFileName, static_cast<uint64_t>(size));
  TInflateBudget& budget = ABudget ? *ABudget : own;
  TZipFile zip;
  // The zip layer names the entry, not the file: the message says which file it was.
  const auto named = [&](const EZipException& AError) {
    return EZipException(Format("zip archive %s: %s", DAEFileLabel(AFileName), AError.Message()));
  };
  try {
    zip.Open(AStream, zmRead);
  } catch (const EZipException& e) {
    throw named(e);
  }
  const int index = FindDocumentEntry(zip, budget, AFileName);
  // An entry that says it is larger than the budget allows is refused before a byte is inflated;
  // one that says less cannot give more (the zip layer stops at its declared size).
  const uint64_t declared = zip.FileInfo(index).UncompressedSize;
  if (declared > budget.Left())
    budget.Refuse();
  TDAEText text(static_cast<size_t>(declared));
  try {
    zip.Read(index, text, &budget);
  } catch (const EZipException& e) {
    throw named(e);
  }
  zip.Close();
  if (DAETreeBytes(text.View()) > budget.Left())
    throw EInflateBoundError(Format("%s refused - its text and XML tree would take more than %d bytes, the most for "
                                    "its %d compressed bytes",
                                    budget.What(), budget.Limit(), size));
  auto document = std::make_unique<TDAEDocument>();
  document->Load(text, AFileName);
  return document;
}

TQuelmarLoaderDAE::TQuelmarLoaderDAE() : TQuelmarLoader("DAEModel") {}

std::unique_ptr<TModelDef> TQuelmarLoaderDAE::CreateModelDef(TQuelmarAssetsPackage* APackage)
{
  return std::make_unique<TDAEModel>(nullptr, APackage);
}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderDAE::OpenModelSource(TStream* AStream,
                                                                                 const TQuelmarLoadOptions& AOptions)
{
  return std::make_unique<TDAEModelSource>(*this, OpenDAEDocument(*AStream, AOptions.FileInfo.PathOrUID), AOptions);
}

std::unique_ptr<TAnimationDef> TQuelmarLoaderDAE::LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                                             const std::string& AFileName)
{
  if (!AModel || !AStream)
    return nullptr;
  const std::unique_ptr<TDAEDocument> document = OpenDAEDocument(*AStream, AFileName);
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
