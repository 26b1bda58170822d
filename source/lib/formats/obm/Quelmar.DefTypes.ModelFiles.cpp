#include "lib/formats/obm/Quelmar.DefTypes.ModelFiles.h"

#include "lib/formats/obm/Quelmar.DefTypes.LoadOptions.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "platform/Exceptions.h"
#include "platform/IOUtils.h"
#include "platform/SysUtils.h"

namespace {

bool AssetReadsFromPackage(const TQuelmarAsset* AAsset)
{
  return AAsset && HasPackageLink() && PackageLink().ReadsFromArchive(AAsset);
}

} // namespace

// Whatever package the options name: the asset's reading decides, so that no options can turn a
// package's model into one that reads the disk.
bool ReadsFromPackage(const TQuelmarLoadOptions& AOptions)
{
  return AssetReadsFromPackage(AOptions.Asset);
}

bool ReadsFromPackage(const TModelDef& AModel)
{
  return AssetReadsFromPackage(AModel.Asset);
}

TQuelmarTextureAsset* FindPackagedTexture(const TModelDef& AModel, const std::vector<std::string>& ANames)
{
  if (!ReadsFromPackage(AModel) || !AModel.Package)
    return nullptr;
  for (const std::string& name : ANames) {
    const std::string file = ModelFileName(name);
    if (file.empty())
      continue;
    if (TQuelmarTextureAsset* found = PackageLink().FindOwnerTextureByFilename(*AModel.Package, AModel.Asset, file))
      return found;
  }
  return nullptr;
}

void RefuseOversizedNamedFile(std::string_view AKind, const std::string& APath, uint64_t ASize)
{
  if (ASize > MaxNamedFileSize)
    throw EFOpenError(Format("%s \"%s\" refused: its %d bytes are more than a %s may have", std::string(AKind), APath,
                             int64_t(ASize), std::string(AKind)));
}

void ReadNamedFile(std::string_view AKind, const std::string& APath, TMemoryStream& AOut)
{
  const auto refuse = [&](uint64_t ASize) { RefuseOversizedNamedFile(AKind, APath, ASize); };
  if (ReadRegularFile(APath, AOut, MaxNamedFileSize, refuse))
    return;
  // Why it cannot be read, as every file stream says it (a named pipe, a folder, no permission).
  RefuseIfNotRegularFile(APath);
  TFileStream opened(APath, fmOpenRead | fmShareDenyNone);
  throw EReadError("Stream read error");
}
