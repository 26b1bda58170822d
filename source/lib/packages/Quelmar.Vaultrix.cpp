#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/packages/Quelmar.Vaultrix.PackageLink.h"
#include "lib/packages/Quelmar.Vaultrix.TexturesAhead.h"
#include "lib/formats/Quelmar.Imaging.DDS.h"
#include "lib/formats/Quelmar.Imaging.h"
#include "lib/formats/Quelmar.Imaging.Import.h"
#include "lib/formats/Quelmar.Imaging.TGA.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/formats/obm/Quelmar.OBM.Exporter.h"
#include "lib/gameplay/Quelmar.Utils.Dialogue.System.h"
#include "lib/gameplay/Quelmar.Utils.Inventory.h"
#include "lib/gameplay/Quelmar.Utils.Skills.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/utils/Quelmar.Utils.UniqueNames.h"

#include "platform/IOUtils.h"
#include "platform/Log.h"
#include "platform/NetEncoding.h"
#include "platform/ProcessMemory.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

namespace {

constexpr const char* SDescriptorVersion = "1.2";
constexpr std::string_view SGroupJSON = "group.json";
constexpr std::string_view SAssetJSON = "asset.json";
constexpr const char* SModule = "Quelmar.Vaultrix.";

// Sets a flag of an asset's while it lives and puts back what it held, however the scope ends.
class TFlagHeld {
public:
  explicit TFlagHeld(bool& AFlag) : FFlag(AFlag), FWas(std::exchange(AFlag, true)) {}
  ~TFlagHeld() { FFlag = FWas; }
  TFlagHeld(const TFlagHeld&) = delete;
  TFlagHeld& operator=(const TFlagHeld&) = delete;

private:
  bool& FFlag;
  bool FWas;
};

// ---------------------------------------------------------------------------------------------
// Group look-ups, shared by a package's groups and an asset's sub-groups (both a group collection
// that may not exist yet). A linear walk: a collection holds about ten groups.

TQuelmarAssetsGroup* GroupAt(const TQuelmarAssetsGroupCollection* AGroups, int AIndex)
{
  if (!AGroups || AIndex < 0 || AIndex >= AGroups->Count())
    return nullptr;
  return AGroups->Items(AIndex);
}

int GroupIndexOfName(const TQuelmarAssetsGroupCollection* AGroups, std::string_view AName)
{
  for (int i = 0; AGroups && i < AGroups->Count(); ++i)
    if (AGroups->Items(i)->GetDisplayName() == AName)
      return i;
  return -1;
}

int GroupIndexOf(const TQuelmarAssetsGroupCollection* AGroups, const TQuelmarAssetsGroup* AGroup)
{
  for (int i = 0; AGroups && i < AGroups->Count(); ++i)
    if (AGroups->Items(i) == AGroup)
      return i;
  return -1;
}

// The first group whose asset class takes files of that extension (any case).
TQuelmarAssetsGroup* GroupForExtension(const TQuelmarAssetsGroupCollection* AGroups, std::string_view AExtension)
{
  if (!AGroups)
    return nullptr;
  const std::string extension = AnsiLowerCase(AExtension);
  for (int i = 0; i < AGroups->Count(); ++i) {
    TQuelmarAssetsGroup* group = AGroups->Items(i);
    if (group->AssetClass() && group->AssetClass()->IsExtensionSupported(extension))
      return group;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Descriptor text

// The descriptor's text form, pure ASCII: compact, '/' escaped, every character above U+007F as
// \uXXXX (surrogate pairs beyond U+FFFF).
constexpr TJSONTextOptions SDescriptorText{.Indented = false,
                                           .EscapeSlash = true,
                                           .EscapeNonAscii = true,
                                           .ShortestNumbers = false,
                                           .DoublesUnderKey = {},
                                           .ExpectedSize = 0};

// The parsed object, or nullptr for text that is no JSON object (such a descriptor is passed over,
// as one naming no registered class is). Text nested deeper than the reader takes is refused: it
// may well be a descriptor, and passing it over would silently drop its group or asset.
std::unique_ptr<TJSONDocument> ParseDescriptor(std::string_view text, const std::string& entry)
{
  auto doc = std::make_unique<TJSONDocument>();
  TJSONParseError error;
  if (!ParseJSONText(text, *doc, error)) {
    if (error.TooDeep)
      throw EQuelmarAssetsException(Format("failed to read descriptor \"%s\" - %s", entry, error.Message));
    return nullptr;
  }
  if (!doc->IsObject())
    return nullptr;
  return doc;
}

// The first member of that name, or nullptr.
const TJSONValue* Member(const TJSONValue& object, const char* name) { return FindJSONMember(object, name); }

// A member's value as text: strings as they are, anything else in its JSON form.
std::string ValueText(const TJSONValue& value)
{
  if (value.IsString())
    return std::string(value.GetString(), value.GetStringLength());
  return DescriptorToText(value);
}

// A descriptor's "Filename" member as the file name it stands for (written URL-encoded).
std::string DescriptorFilename(const TJSONValue& value) { return TNetEncoding::URL.Decode(ValueText(value)); }

void AddStringMember(TJSONDocument& doc, const char* name, std::string_view value)
{
  JSONAddString(doc, name, value, doc.GetAllocator());
}

std::unique_ptr<TJSONDocument> NewObject()
{
  auto doc = std::make_unique<TJSONDocument>();
  doc->SetObject();
  return doc;
}

// ---------------------------------------------------------------------------------------------
// Archive entries

std::string ReadEntryText(TQuelmarArchiveReference& archive, const std::string& name, TInflateBudget* budget)
{
  TBytesStream data;
  archive.ReadToStream(name, &data, budget);
  const TBytes& bytes = data.Bytes();
  return std::string(bytes.begin(), bytes.end());
}

// The bound of what the package of the group (or of the group collection) reads from its archive,
// or none.
TInflateBudget* PackageBudget(const TQuelmarAssetsGroup* group)
{
  const TQuelmarAssetsPackage* package = group ? group->GetPackage() : nullptr;
  return package ? package->InflateBudget() : nullptr;
}

TInflateBudget* PackageBudget(const TQuelmarAssetsGroupCollection* groups)
{
  const TQuelmarAssetsPackage* package = groups ? groups->GetPackage() : nullptr;
  return package ? package->InflateBudget() : nullptr;
}

// A whole package may inflate to 100 times its size, and to 256 MiB whatever its size: many
// entries of a small package, each within its own bound, must not add up to gigabytes.
constexpr uint64_t PackageInflateFloor = uint64_t(256) << 20;

// Every write of an entry is a deletion followed by an addition: the zip layer never replaces.
void WriteEntry(TQuelmarArchiveReference& archive, const std::string& name, TStream& data,
                TZipDeflateLevel level = TZipDeflateLevel::BySize)
{
  archive.DeleteFile(name);
  data.SetPosition(0);
  archive.AddFromStream(data, name, level);
  data.SetPosition(0);
}

void WriteDescriptor(TQuelmarArchiveReference& archive, const std::string& name, const TJSONValue& object)
{
  TStringStream text(DescriptorToText(object));
  WriteEntry(archive, name, text);
}

// Entry names and archive paths split at both delimiters; empty parts are kept.
void SplitPath(std::string_view path, std::vector<std::string_view>& parts)
{
  parts.clear();
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
}

std::vector<std::string_view> SplitPath(std::string_view path)
{
  std::vector<std::string_view> parts;
  SplitPath(path, parts);
  return parts;
}

std::string JoinParts(const std::vector<std::string_view>& parts, size_t count)
{
  std::string joined;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0)
      joined += '/';
    joined.append(parts[i]);
  }
  return joined;
}

// The entry names of an archive, read once for a whole load: every existence test of the load is
// then a hash lookup instead of another pass over the zip directory, and the entries below an
// asset (its sub-groups and their assets) are found through an index instead of a scan of every
// name per asset.
class TArchiveListing {
public:
  explicit TArchiveListing(TQuelmarArchiveReference& archive) : FNames(archive.GetFileNames())
  {
    FIndex.reserve(FNames.size());
    for (uint32_t i = 0; i < FNames.size(); ++i) {
      const std::string& name = FNames[i];
      FIndex.insert(name);
      // Every text before a delimiter with at least two parts after it can be the path of an
      // asset this entry lies in a sub-group of.
      for (size_t at = name.find_first_of("/\\"); at != std::string::npos; at = name.find_first_of("/\\", at + 1))
        if (name.find_first_of("/\\", at + 1) != std::string::npos)
          FBelow.emplace_back(std::string_view(name).substr(0, at), i);
    }
    std::sort(FBelow.begin(), FBelow.end());
  }
  const std::vector<std::string>& Names() const { return FNames; }
  bool Has(std::string_view name) const { return FIndex.count(name) != 0; }
  // The entries (by index, in archive order) whose name is the path, a delimiter and at least two
  // more parts.
  template <class F> void ForEachBelow(std::string_view path, F&& visit) const
  {
    auto it = std::lower_bound(FBelow.begin(), FBelow.end(), std::make_pair(path, uint32_t{0}));
    for (; it != FBelow.end() && it->first == path; ++it)
      visit(FNames[it->second]);
  }
  // The last parts of the entries whose name is the path, a delimiter and one more part. Indexed
  // at the first call: only a load that leaves something out asks.
  template <class F> void ForEachIn(std::string_view path, F&& visit) const
  {
    if (!FIn) {
      FIn.emplace();
      for (uint32_t i = 0; i < FNames.size(); ++i)
        if (const size_t at = FNames[i].find_last_of("/\\"); at != std::string::npos)
          FIn->emplace_back(std::string_view(FNames[i]).substr(0, at), i);
      std::sort(FIn->begin(), FIn->end());
    }
    auto it = std::lower_bound(FIn->begin(), FIn->end(), std::make_pair(path, uint32_t{0}));
    for (; it != FIn->end() && it->first == path; ++it)
      visit(std::string_view(FNames[it->second]).substr(path.size() + 1));
  }

private:
  std::vector<std::string> FNames;
  std::unordered_set<std::string_view> FIndex; // views into FNames, which never changes
  std::vector<std::pair<std::string_view, uint32_t>> FBelow;
  mutable std::optional<std::vector<std::pair<std::string_view, uint32_t>>> FIn;
};

// The group of a collection stored under that folder of the archive (normally the group's name).
TQuelmarAssetsGroup* GroupByFolder(const TQuelmarAssetsGroupCollection* groups, std::string_view folder)
{
  if (!groups)
    return nullptr;
  for (int i = 0; i < groups->Count(); ++i)
    if (groups->Items(i)->ArchiveFolder() == folder)
      return groups->Items(i);
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Loading groups and assets

TQuelmarAssetsGroup* LoadGroup(TQuelmarAssetsGroupCollection* collection, TQuelmarArchiveReference* archive,
                               const std::string& path, const TArchiveListing* listing)
{
  if (!archive || !collection)
    return nullptr;
  const std::string jsonPath = TQuelmarAssetsGroup::GetJSONPath(path);
  if (listing ? !listing->Has(jsonPath) : !archive->FileExists(jsonPath))
    return nullptr;
  std::unique_ptr<TJSONDocument> doc =
      ParseDescriptor(ReadEntryText(*archive, jsonPath, PackageBudget(collection)), jsonPath);
  if (!doc)
    return nullptr;
  const TJSONValue* className = Member(*doc, "AssetClass");
  TQuelmarAssetClass assetClass = className ? FindAssetClass(ValueText(*className)) : nullptr;
  if (!assetClass)
    return nullptr;
  TQuelmarAssetsGroup* group = TQuelmarAssetsGroup::CreateForAsset(collection, assetClass);
  try {
    group->FromJSON(*doc);
    // The folder stays the group's place in the archive whatever "Descr" names it: saved under
    // its name instead, its assets would join the group of that name, which may be of another class.
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? path : path.substr(slash + 1);
    if (group->GetDisplayName() != folder)
      group->SetArchiveFolder(folder);
  } catch (...) {
    // A descriptor the load rejects leaves no half-read group behind.
    collection->Delete(group->Index());
    throw;
  }
  return group;
}

// Groups read from descriptors during one scan, by folder name (also the folders that gave none),
// so that a folder whose descriptor names the group otherwise is read once, not once per entry.
class TLoadedGroups {
public:
  bool Find(std::string_view folder, TQuelmarAssetsGroup*& group) const
  {
    for (const auto& [name, g] : FItems)
      if (name == folder) {
        group = g;
        return true;
      }
    return false;
  }
  void Add(std::string_view folder, TQuelmarAssetsGroup* group) { FItems.emplace_back(std::string(folder), group); }

private:
  std::vector<std::pair<std::string, TQuelmarAssetsGroup*>> FItems;
};

// Where a package load notes the entries that failed to read; none makes every failure raise.
using TFailures = std::vector<TQuelmarLoadFailure>*;

// Runs one part of a load (a group or an asset with what lies below it): a failure raises without
// AFailures, and is otherwise noted with the archive path and name of what failed, the load going
// on with the rest. Want of memory says nothing of the entries: it refuses the whole load (the
// opening names the package), never leaving out a part that is whole; a model's reader refuses its
// file for it as it refuses an import, which here is the opening's want.
template <class F>
void LoadPart(TFailures AFailures, const std::string& APath, const std::string& AName, F&& ALoad)
{
  if (!AFailures) {
    ALoad();
    return;
  }
  try {
    ALoad();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const EOutOfMemory&) {
    throw std::bad_alloc();
  } catch (const std::exception& e) {
    AFailures->push_back({APath, AName, e.what()});
  }
}

TQuelmarAsset* LoadAsset(TQuelmarArchiveReference* archive, TQuelmarAssetsGroup* group, const std::string& assetPath,
                         const TArchiveListing& listing, TFailures failures);

// A group of a folder that is no standard group's, from its descriptor. One that fails to read is
// noted (none is made), so that its assets are passed over.
TQuelmarAssetsGroup* LoadGroupPart(TQuelmarAssetsGroupCollection* collection, TQuelmarArchiveReference* archive,
                                   const std::string& path, const TArchiveListing* listing, TFailures failures)
{
  TQuelmarAssetsGroup* group = nullptr;
  LoadPart(failures, path, std::string(), [&] { group = LoadGroup(collection, archive, path, listing); });
  return group;
}

// The sub-assets of an asset: every descriptor SUB/{GUID}/asset.json directly below it. Deeper
// descriptors belong to the sub-assets and are read by their own scan.
void LoadSubAssets(TQuelmarArchiveReference* archive, TQuelmarAsset* asset, const std::string& assetPath,
                   const TArchiveListing& listing, TFailures failures)
{
  const size_t n = SplitPath(assetPath).size();
  TLoadedGroups loaded;
  std::vector<std::string_view> parts;
  listing.ForEachBelow(assetPath, [&](const std::string& name) {
    SplitPath(name, parts);
    const std::string_view sub = parts[n];
    TQuelmarAssetsGroup* subGroup = GroupByFolder(asset->SubGroups(), sub);
    if (!subGroup && !loaded.Find(sub, subGroup)) {
      const std::string subPath = assetPath + "/" + std::string(sub);
      subGroup = LoadGroupPart(asset->SubGroups(), archive, subPath, &listing, failures);
      if (subGroup)
        subGroup->SetOwnerAsset(asset);
      loaded.Add(sub, subGroup);
    }
    if (subGroup && parts.size() == n + 3 && parts.back() == SAssetJSON)
      LoadAsset(archive, subGroup, JoinParts(parts, parts.size() - 1), listing, failures);
  });
}

// An asset the load leaves out keeps its file names in its group (one asset per name, loaded or
// not): the one its descriptor gives, and those of the data entries in its folder.
void NoteLeftOut(TQuelmarAssetsGroup& group, const std::string& assetPath, const std::string& descriptorName,
                 const TArchiveListing& listing)
{
  group.NoteLeftOut(descriptorName, assetPath);
  listing.ForEachIn(assetPath, [&](std::string_view AName) {
    if (AName != SAssetJSON)
      group.NoteLeftOut(std::string(AName), assetPath);
  });
}

// The asset of a descriptor, with its data and its sub-assets. With a list of failures, an asset
// whose descriptor or data fail to read is left out of its group (its entries stay in the archive
// as they are) and noted; its sub-assets are left out with it.
TQuelmarAsset* LoadAsset(TQuelmarArchiveReference* archive, TQuelmarAssetsGroup* group, const std::string& assetPath,
                         const TArchiveListing& listing, TFailures failures)
{
  if (!archive || !group)
    return nullptr;
  TQuelmarAsset* result = nullptr;
  const std::string jsonPath = TQuelmarAsset::GetJSONPath(assetPath);
  if (!listing.Has(jsonPath))
    return nullptr;
  std::string name;
  std::string descriptorName; // the descriptor's, whether or not an asset came of it
  std::optional<TGUID> added;
  size_t ownNoted = failures ? failures->size() : 0;
  bool subAssetsLoaded = false;
  bool passedOver = false;
  LoadPart(failures, assetPath, std::string(), [&] {
    std::unique_ptr<TJSONDocument> doc =
        ParseDescriptor(ReadEntryText(*archive, jsonPath, PackageBudget(group)), jsonPath);
    if (const TJSONValue* filename = doc ? Member(*doc, "Filename") : nullptr)
      descriptorName = DescriptorFilename(*filename);
    const TJSONValue* type = doc ? Member(*doc, "Type") : nullptr;
    TQuelmarAssetClass assetClass = type ? FindAssetClass(ValueText(*type)) : nullptr;
    // An abstract class cannot stand for an asset: such a descriptor is passed over like an
    // unregistered one.
    if (!assetClass || !assetClass->CanCreateAsset()) {
      passedOver = true;
      return;
    }
    std::unique_ptr<TQuelmarAsset> asset = assetClass->CreateAsset(group);
    asset->FromJSON(*doc);
    name = asset->Filename();
    TQuelmarAsset* fresh = asset.get();
    const TGUID id = asset->Id();
    if (!group->AddAsset(std::move(asset))) {
      result = group->GetAssetFromId(id);
      return;
    }
    added = id;
    // The sub-assets before the data: a model's texture slots name the textures of its TEXTURE
    // sub-group, which must stand when the definition is read. A sub-asset that fails is noted on
    // its own and does not take its owner with it.
    LoadSubAssets(archive, fresh, assetPath, listing, failures);
    subAssetsLoaded = true;
    ownNoted = failures ? failures->size() : 0;
    fresh->LoadDataFromArchive(archive, assetPath);
    fresh->SetModified(false);
    result = fresh;
  });
  if (failures && failures->size() > ownNoted) {
    // The note gets the asset's name when its descriptor gave one; the asset goes again, with its
    // sub-assets.
    failures->back().Name = name;
    if (added)
      group->Assets().Remove(*added);
    NoteLeftOut(*group, assetPath, descriptorName, listing);
    return nullptr;
  }
  if (passedOver)
    NoteLeftOut(*group, assetPath, descriptorName, listing);
  if (result && !subAssetsLoaded)
    LoadSubAssets(archive, result, assetPath, listing, failures);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Files

bool IsValidExtension(std::string_view extension) { return extension.size() >= 2 && extension[0] == '.'; }

std::string DataEntryName(const std::string& assetPath, const std::string& filename)
{
  return assetPath + "/" + ExtractFileName(filename);
}

// ---------------------------------------------------------------------------------------------
// Path placeholders

bool DefaultWriteProbe(const std::string& folder) { return TQuelmarAssetsPackage::ProbeWriteAccess(folder); }

TQuelmarAssetsPackage::TWriteProbe GWriteProbe = &DefaultWriteProbe;

} // namespace

std::string DescriptorToText(const TJSONValue& AValue) { return JSONToText(AValue, SDescriptorText); }

// =============================================================================================
// Asset class references

bool TQuelmarAssetMetaClass::IsExtensionSupported(std::string_view AExtension) const
{
  return std::find(FExtensions.begin(), FExtensions.end(), AExtension) != FExtensions.end();
}

std::unique_ptr<TQuelmarAsset> TQuelmarAssetMetaClass::CreateAsset(TQuelmarAssetsGroup* AGroup) const
{
  if (!FFactory)
    throw EInvalidOperation("Cannot create an instance of the abstract class " + ClassName());
  return FFactory(AGroup);
}

TQuelmarAsset* TQuelmarAssetMetaClass::ImportFromFile(TQuelmarAssetsGroup* AGroup, const std::string& APath) const
{
  // Shared with other readers and writers, so read-only and busy files import; closed on return.
  TFileStream file(APath, fmOpenRead | fmShareDenyNone);
  return ImportFromStream(AGroup, APath, &file);
}

TQuelmarAsset* TQuelmarAssetMetaClass::ImportFromStream(TQuelmarAssetsGroup*, const std::string&, TStream*) const
{
  throw EInvalidOperation("Abstract Error");
}

TQuelmarAsset* TQuelmarAssetMetaClass::LoadFromArchive(TQuelmarArchiveReference* AArchive, TQuelmarAssetsGroup* AGroup,
                                                       const std::string& AAssetPath)
{
  if (!AArchive)
    return nullptr;
  TQuelmarArchiveSession session(*AArchive);
  const TArchiveListing listing(*AArchive);
  TQuelmarAsset* asset = LoadAsset(AArchive, AGroup, AAssetPath, listing, nullptr);
  session.Close();
  return asset;
}

TQuelmarAssetClass TQuelmarAssetMetaClass::GetSupportedAssetClass(std::string_view AExtension)
{
  for (TQuelmarAssetClass assetClass : StandardClasses())
    if (assetClass->IsExtensionSupported(AExtension))
      return assetClass;
  return nullptr;
}

const std::array<TQuelmarAssetClass, 10>& TQuelmarAssetMetaClass::StandardClasses()
{
  static const std::array<TQuelmarAssetClass, 10> classes{
      &TQuelmarModelAsset::StaticClass(),    &TQuelmarTextureAsset::StaticClass(), &TQuelmarAudioAsset::StaticClass(),
      &TQuelmarVideoAsset::StaticClass(),    &TQuelmarMiscAsset::StaticClass(),    &TQuelmarDialogueAsset::StaticClass(),
      &TQuelmarInventoryAsset::StaticClass(), &TQuelmarScriptAsset::StaticClass(), &TQuelmarPrefabAsset::StaticClass(),
      &TQuelmarSkillsAsset::StaticClass()};
  return classes;
}

TQuelmarAsset* TQuelmarTextureAssetMetaClass::ImportFromFile(TQuelmarAssetsGroup* AGroup, const std::string& APath) const
{
  // The file is read when the bitmap is first needed, not here; the asset's import refuses a name
  // that leads to no picture file (TQuelmarTextureAsset::ImportFromSource).
  return ImportFromStream(AGroup, APath, nullptr);
}

TQuelmarAsset* TQuelmarTextureAssetMetaClass::ImportFromStream(TQuelmarAssetsGroup* AGroup, const std::string& APath,
                                                               TStream* AStream) const
{
  if (!AGroup)
    return nullptr;
  std::unique_ptr<TQuelmarAsset> asset = CreateAsset(AGroup);
  asset->ImportFromStream(APath, AStream);
  return AGroup->AdoptAsset(std::move(asset));
}

TQuelmarAsset* TQuelmarStreamAssetMetaClass::ImportFromStream(TQuelmarAssetsGroup* AGroup, const std::string& APath,
                                                              TStream* AStream) const
{
  if (!AGroup || !AStream)
    return nullptr;
  std::unique_ptr<TQuelmarAsset> asset = CreateAsset(AGroup);
  asset->ImportFromStream(APath, AStream);
  return AGroup->AdoptAsset(std::move(asset));
}

namespace {

// The options of a model file imported into the package: the user's load options while they are
// active (the choices made before the first import apply to every import), plain ones otherwise;
// the loader puts the model into this package and makes its asset itself.
TQuelmarLoadOptions ImportOptions(TQuelmarAssetsPackage* APackage, const std::string& APath)
{
  if (!APackage)
    return TQuelmarLoadOptions::Create(APath, "", nullptr, nullptr);
  TQuelmarLoadOptions options = APackage->GetLoadOptions(APath, "", nullptr);
  options.Package = APackage;
  options.Asset = nullptr;
  return options;
}

// The pictures a model import decodes stay with their assets until it ends: they are held under one
// bound for the whole import, which the package keeps while it runs (an import within an import
// keeps the outer one's).
class TImportBoundHeld {
public:
  explicit TImportBoundHeld(TQuelmarAssetsPackage* APackage)
  {
    if (APackage && !APackage->ImportBound()) {
      FPackage = APackage;
      FBound.emplace(TQuelmarAssetsPackage::ImportBoundFloor());
      APackage->SetImportBound(&*FBound);
    }
  }
  ~TImportBoundHeld()
  {
    if (FPackage) {
      TQuelmarAssetsPackage::NoteImportMemory(*FBound);
      FPackage->SetImportBound(nullptr);
    }
  }
  TImportBoundHeld(const TImportBoundHeld&) = delete;
  TImportBoundHeld& operator=(const TImportBoundHeld&) = delete;

private:
  TQuelmarAssetsPackage* FPackage = nullptr;
  std::optional<TMemoryBound> FBound;
};

} // namespace

TQuelmarAsset* TQuelmarModelAssetMetaClass::ImportFromStream(TQuelmarAssetsGroup* AGroup, const std::string& APath,
                                                             TStream* AStream) const
{
  return Import(AGroup, APath, AStream, false);
}

TQuelmarAsset* TQuelmarModelAssetMetaClass::ImportNewFromFile(TQuelmarAssetsGroup* AGroup, const std::string& APath) const
{
  TFileStream file(APath, fmOpenRead | fmShareDenyNone);
  return Import(AGroup, APath, &file, true);
}

TQuelmarAsset* TQuelmarModelAssetMetaClass::Import(TQuelmarAssetsGroup* AGroup, const std::string& APath,
                                                   TStream* AStream, bool ASearched) const
{
  TQuelmarAssetsPackage* package = AGroup ? AGroup->GetPackage() : nullptr;
  TQuelmarLoadOptions options = ImportOptions(package, APath);
  // The loader adds the asset to the package's group 0: the caller's search counts only there.
  options.AssetSearched = ASearched && package && AGroup == package->GetGroup(0);
  const TImportBoundHeld bound(package);
  // The definition lands in the model asset the loader finds or adds in the package's group 0; one
  // handed back to the caller (no package) has no place here and is freed.
  TLoadedModelDef def = TQuelmarLoader::LoadUndefinedModelDefFromStream(AStream, options);
  // The asset that holds the definition is the one the loader found or made: no search for it.
  TQuelmarAsset* asset = !def.IsOwned() && def ? static_cast<TQuelmarAsset*>(def->Asset) : nullptr;
  if (asset && asset->Group() != AGroup)
    asset = nullptr;
  if (!asset && !ASearched && AGroup)
    asset = AGroup->FindAssetByFilename(APath);
  if (!asset)
    throw Exception(Format("autocreated asset not found for %s", APath));
  if (package) {
    // The definition written out may find no memory, as its reading may: the file is refused by name
    // once the asset and its definition are gone.
    ImportingFile(APath, [&] {
      try {
        asset->SaveToArchive(package->GetArchive(), AGroup->GetArchivePath());
      } catch (...) {
        // A model that cannot be stored (so that it reads back) is no asset of the package.
        AGroup->DiscardFailedImport(asset->Id());
        throw;
      }
    });
  }
  return asset;
}

namespace {

std::vector<const TMetaClass*> VaultrixClasses()
{
  return {&TQuelmarAsset::StaticClass(),          &TQuelmarTextureAsset::StaticClass(),
          &TQuelmarModelAsset::StaticClass(),     &TQuelmarStreamAsset::StaticClass(),
          &TQuelmarAudioAsset::StaticClass(),     &TQuelmarVideoAsset::StaticClass(),
          &TQuelmarMiscAsset::StaticClass(),      &TQuelmarDialogueAsset::StaticClass(),
          &TQuelmarInventoryAsset::StaticClass(), &TQuelmarScriptAsset::StaticClass(),
          &TQuelmarPrefabAsset::StaticClass(),    &TQuelmarSkillsAsset::StaticClass()};
}

} // namespace

void RegisterVaultrixClasses()
{
  for (const TMetaClass* assetClass : VaultrixClasses())
    RegisterClass(*assetClass);
  SetPackageLink(&VaultrixPackageLink());
}

void UnregisterVaultrixClasses()
{
  SetPackageLink(nullptr);
  for (const TMetaClass* assetClass : VaultrixClasses())
    UnRegisterClass(*assetClass);
}

TQuelmarAssetClass FindAssetClass(std::string_view AQualifiedName)
{
  const TMetaClass* found = GetClass(AQualifiedName);
  // The registry also answers plain names; descriptors must name the class with its module.
  if (!found || !SameText(found->QualifiedClassName(), AQualifiedName))
    return nullptr;
  const auto* assetClass = dynamic_cast<const TQuelmarAssetMetaClass*>(found);
  if (!assetClass || !assetClass->InheritsFrom(TQuelmarAsset::StaticClass()))
    return nullptr;
  return assetClass;
}

// =============================================================================================
// TQuelmarAssetDictionary

TQuelmarAsset* TQuelmarAssetDictionary::Find(const TGUID& AKey) const
{
  const std::unique_ptr<TQuelmarAsset>* found = FItems.Find(AKey);
  return found ? found->get() : nullptr;
}

TQuelmarAsset* TQuelmarAssetDictionary::Add(const TGUID& AKey, std::unique_ptr<TQuelmarAsset> AAsset)
{
  if (!AAsset)
    return FItems.Add(AKey, nullptr).get();
  // An asset is in the dictionary only once it is wholly in it: its place by name is made before it
  // enters, so that running out of memory for either leaves it out (freed with AAsset), never in
  // the dictionary without its name, where a later save would write it.
  AAsset->FAddedAt = FAdded;
  const TNameSlot named = ReserveName(AAsset->Filename());
  TQuelmarAsset* asset = nullptr;
  try {
    asset = FItems.Add(AKey, std::move(AAsset)).get();
  } catch (...) {
    if (named && (*named)->second.empty())
      FByName.erase(*named);
    throw;
  }
  ++FAdded;
  if (named)
    Place((*named)->second, *asset);
  return asset;
}

void TQuelmarAssetDictionary::Remove(const TGUID& AKey)
{
  if (!FItems.ContainsKey(AKey))
    return;
  std::pair<TGUID, std::unique_ptr<TQuelmarAsset>> removed = FItems.ExtractPair(AKey);
  // Out of the index before the handler, which may free the asset.
  if (removed.second)
    Unname(*removed.second, removed.second->Filename());
  if (OnValueRemoved)
    OnValueRemoved(removed.second);
}

TQuelmarAsset* TQuelmarAssetDictionary::FindByFilename(const std::string& AName) const
{
  const auto it = FByName.find(AName);
  return it == FByName.end() ? nullptr : it->second.front();
}

void TQuelmarAssetDictionary::Rename(TQuelmarAsset& AAsset, std::string AName)
{
  // Whatever takes memory comes first: a rename that finds none leaves the asset as it was.
  const TNameSlot named = ReserveName(AName);
  Unname(AAsset, AAsset.FFilename);
  AAsset.FFilename = std::move(AName);
  if (named)
    Place((*named)->second, AAsset);
}

TQuelmarAssetDictionary::TNameSlot TQuelmarAssetDictionary::ReserveName(const std::string& AName)
{
  // An asset made empty, to be named by what reads it next, is found by no name.
  if (AName.empty())
    return std::nullopt;
  const auto [it, made] = FByName.try_emplace(AName);
  try {
    it->second.reserve(it->second.size() + 1);
  } catch (...) {
    if (made)
      FByName.erase(it);
    throw;
  }
  return it;
}

void TQuelmarAssetDictionary::Place(std::vector<TQuelmarAsset*>& ANamed, TQuelmarAsset& AAsset) noexcept
{
  // In the order of addition, so that the first of a name is the first in the dictionary whatever
  // renaming happened since. The room was reserved: nothing is allocated.
  if (ANamed.empty() || ANamed.back()->FAddedAt < AAsset.FAddedAt) {
    ANamed.push_back(&AAsset);
    return;
  }
  const auto at = std::find_if(ANamed.begin(), ANamed.end(),
                               [&](const TQuelmarAsset* AOther) { return AOther->FAddedAt > AAsset.FAddedAt; });
  ANamed.insert(at, &AAsset);
}

void TQuelmarAssetDictionary::Unname(const TQuelmarAsset& AAsset, const std::string& AName)
{
  const auto it = FByName.find(AName);
  if (it == FByName.end())
    return;
  std::vector<TQuelmarAsset*>& named = it->second;
  std::erase(named, &AAsset);
  if (named.empty())
    FByName.erase(it);
}

void TQuelmarAssetDictionary::Clear()
{
  // First to last, taking no list of the keys: a package is closed, and a refused import cleaned
  // up, when memory may not be there.
  while (FItems.begin() != FItems.end()) {
    const TGUID key = FItems.begin()->first;
    Remove(key);
  }
}

std::vector<TQuelmarAsset*> TQuelmarAssetDictionary::Values() const
{
  std::vector<TQuelmarAsset*> values;
  values.reserve(static_cast<size_t>(FItems.Count()));
  for (const auto& [key, asset] : FItems)
    values.push_back(asset.get());
  return values;
}

// =============================================================================================
// TQuelmarAsset

TQuelmarAsset::TQuelmarAsset(TQuelmarAssetsGroup* AGroup)
    : FGroup(AGroup), FSubGroups(std::make_unique<TQuelmarAssetsGroupCollection>(this)), FId(TGUID::NewGuid())
{
}

TQuelmarAsset::~TQuelmarAsset() = default;

const TQuelmarAssetMetaClass& TQuelmarAsset::StaticClass()
{
  static const TQuelmarAssetMetaClass meta("Quelmar.Vaultrix.TQuelmarAsset", &TObjectClass(), TClassOf<TQuelmarAsset>(),
                                           -1, "", {});
  return meta;
}

void TQuelmarAsset::SetFilename(const std::string& AValue)
{
  if (AValue == FFilename)
    return;
  // An asset not in a group yet (one being made) is only named.
  if (!FGroup || FGroup->GetAssetFromId(FId) != this) {
    FFilename = AValue;
    return;
  }
  // One added without a name (a texture a reader names once it has read it) is named by the work
  // that made it, which answers for running out of memory.
  if (FFilename.empty()) {
    FGroup->Assets().Rename(*this, AValue);
    return;
  }
  // An asset of a group is found there by its name: the group learns the new one. Whatever takes
  // memory comes before the asset changes.
  const auto rename = [&] {
    std::string former = FFormerName.empty() ? FFilename : std::string();
    FGroup->Assets().Rename(*this, AValue);
    if (!former.empty())
      FFormerName = std::move(former);
    if (FFormerName == FFilename)
      FFormerName.clear(); // named back: the entry is the asset's again
    FModified = true;
  };
  TQuelmarAssetsPackage* package = FGroup->GetPackage();
  if (!package || !package->HasArchive()) {
    rename();
    return;
  }
  WorkingOnFile(package->GetArchive()->Id(), [&] { return "rename \"" + FFilename + "\" in"; }, rename);
}

std::string TQuelmarAsset::GetArchivePath() const
{
  const std::string guid = GUIDToString(FId);
  return FGroup ? FGroup->GetArchivePath() + "/" + guid : guid;
}

std::string TQuelmarAsset::GetJSONPath(std::string_view AAssetPath)
{
  std::string path(AAssetPath);
  path += '/';
  path += SAssetJSON;
  return path;
}

void TQuelmarAsset::SaveToArchive(TQuelmarArchiveReference* AArchive, const std::string& AGroupPath)
{
  if (!AArchive)
    return;
  TQuelmarArchiveSession session(*AArchive);
  SaveDescriptorToArchive(AArchive, AGroupPath);
  DropFormerEntry(*AArchive, GetArchivePath());
  session.Close();
  MarkSaved(AArchive);
}

void TQuelmarAsset::SaveDescriptorToArchive(TQuelmarArchiveReference* AArchive, const std::string& AGroupPath)
{
  TQuelmarArchiveSession session(*AArchive);
  // The group's descriptor first. Only the descriptor: the group's other assets are written by
  // their own imports or by the next package save, and this one is being written now (writing the
  // whole group here would export a new model twice).
  if (FGroup && !AArchive->FileExists(TQuelmarAssetsGroup::GetJSONPath(AGroupPath)))
    FGroup->SaveDescriptorToArchive(AArchive);
  const std::string jsonPath = GetJSONPath(GetArchivePath());
  std::unique_ptr<TJSONDocument> doc = ToJSON();
  AddStringMember(*doc, "path", jsonPath);
  WriteDescriptor(*AArchive, jsonPath, *doc);
  for (int i = 0; i < FSubGroups->Count(); ++i)
    FSubGroups->Items(i)->SaveToArchive(AArchive);
  session.Close();
}

void TQuelmarAsset::SaveChangesToArchive(TQuelmarArchiveReference* AArchive, const std::string& AGroupPath)
{
  if (!AArchive)
    return;
  if (FModified || !AArchive->FileExists(GetJSONPath(GetArchivePath()))) {
    SaveToArchive(AArchive, AGroupPath);
    return;
  }
  for (int i = 0; i < FSubGroups->Count(); ++i)
    FSubGroups->Items(i)->SaveToArchive(AArchive);
}

void TQuelmarAsset::MarkSaved(const TQuelmarArchiveReference* AArchive)
{
  TQuelmarAssetsPackage* package = FGroup ? FGroup->GetPackage() : nullptr;
  if (package && package->HasArchive() && package->GetArchive() == AArchive) {
    package->KeepSaveMarks(*this);
    FModified = false;
    FFormerName.clear();
  }
}

void TQuelmarAsset::RestoreSaveMarks(TSaveMarks& AMarks) noexcept
{
  FModified = AMarks.Modified;
  FFormerName.swap(AMarks.FormerName);
}

void TQuelmarAsset::DropFormerEntry(TQuelmarArchiveReference& AArchive, const std::string& AAssetPath) const
{
  if (!FFormerName.empty())
    AArchive.DeleteFile(DataEntryName(AAssetPath, FFormerName));
}

void TQuelmarAsset::ImportFromFile(const std::string& APath)
{
  TFileStream file(APath, fmOpenRead | fmShareDenyNone);
  ImportFromStream(APath, &file);
}

int64_t TQuelmarAsset::GetSize() const
{
  return static_cast<int64_t>(sizeof(*this)) + 2 * static_cast<int64_t>(Utf16Length(FFilename));
}

std::unique_ptr<TJSONDocument> TQuelmarAsset::ToJSON() const
{
  std::unique_ptr<TJSONDocument> doc = NewObject();
  AddStringMember(*doc, "Type", GetAssetClass().QualifiedClassName());
  AddStringMember(*doc, "Id", GUIDToString(FId));
  AddStringMember(*doc, "Version", SDescriptorVersion);
  AddStringMember(*doc, "Filename", TNetEncoding::URL.Encode(FFilename));
  AddStringMember(*doc, "Extension", FExtension);
  return doc;
}

void TQuelmarAsset::FromJSON(const TJSONValue& AObject)
{
  const TJSONValue* id = Member(AObject, "Id");
  if (!id)
    throw Exception("failed to load asset - id not set");
  FId = StringToGUID(ValueText(*id));
  if (const TJSONValue* filename = Member(AObject, "Filename"))
    SetFilename(DescriptorFilename(*filename));
  if (const TJSONValue* extension = Member(AObject, "Extension"))
    FExtension = ValueText(*extension);
}

TQuelmarAssetsGroup* TQuelmarAsset::AddSubGroup(TQuelmarAssetClass AClass)
{
  if (!FSubGroups || !AClass)
    return nullptr;
  if (TQuelmarAssetsGroup* existing = GetSubGroup(AClass->GetGroupDescr()))
    return existing;
  TQuelmarAssetsGroup* group = TQuelmarAssetsGroup::CreateForAsset(FSubGroups.get(), AClass);
  group->SetOwnerAsset(this);
  group->SetDisplayName(AClass->GetGroupDescr());
  return group;
}

void TQuelmarAsset::RemoveSubGroup(int AIndex)
{
  // Sub-groups come and go without notification, as AddSubGroup makes them.
  if (GetSubGroup(AIndex))
    FSubGroups->Delete(AIndex);
}

void TQuelmarAsset::RemoveSubGroup(const std::string& AName) { RemoveSubGroup(GetSubGroupIndex(AName)); }

void TQuelmarAsset::ClearSubGroup(int AIndex)
{
  if (TQuelmarAssetsGroup* group = GetSubGroup(AIndex))
    group->Clear(false);
}

TQuelmarAssetsGroup* TQuelmarAsset::GetSubGroup(int AIndex) const { return GroupAt(FSubGroups.get(), AIndex); }

TQuelmarAssetsGroup* TQuelmarAsset::GetSubGroup(std::string_view AName) const { return GetSubGroup(GetSubGroupIndex(AName)); }

int TQuelmarAsset::GetSubGroupIndex(std::string_view AName) const { return GroupIndexOfName(FSubGroups.get(), AName); }

int TQuelmarAsset::GetSubGroupIndex(const TQuelmarAssetsGroup* AGroup) const { return GroupIndexOf(FSubGroups.get(), AGroup); }

TQuelmarAssetsGroup* TQuelmarAsset::GetSubGroupByExtension(std::string_view AExtension) const
{
  return GroupForExtension(FSubGroups.get(), AExtension);
}

TQuelmarAsset* TQuelmarAsset::FindSubAsset(std::string_view APath) const
{
  TQuelmarAssetsGroup* group = GetSubGroupByExtension(ExtractFileExt(APath));
  return group ? group->FindAssetByFilename(APath) : nullptr;
}

TQuelmarAsset* TQuelmarAsset::AddSubAssetFromFile(const std::string& APath)
{
  const std::string extension = AnsiLowerCase(ExtractFileExt(APath));
  TQuelmarAssetsGroup* group = GetSubGroupByExtension(extension);
  if (!group) {
    TQuelmarAssetClass assetClass = TQuelmarAssetMetaClass::GetSupportedAssetClass(extension);
    if (!assetClass)
      throw EQuelmarAssetsException(Format("no valid asset subgroup for this media type found: %s [\"%s\"]", APath, extension));
    group = AddSubGroup(assetClass);
    if (!group)
      throw EQuelmarAssetsException(Format("no valid asset subgroup for this media type added: %s [\"%s\"]", APath, extension));
  }
  return group->GetAssetFromFile(APath);
}

namespace {

[[noreturn]] void InvalidGroup(int index, std::string_view what)
{
  throw EQuelmarAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", index, what));
}

} // namespace

TQuelmarAsset* TQuelmarAsset::GetSubAssetFromId(int AIndex, const TGUID& AId)
{
  TQuelmarAssetsGroup* group = GetSubGroup(AIndex);
  if (!group)
    InvalidGroup(AIndex, GUIDToString(AId));
  return group->GetAssetFromId(AId);
}

TQuelmarAsset* TQuelmarAsset::GetSubAssetFromFile(int AIndex, const std::string& APath)
{
  TQuelmarAssetsGroup* group = GetSubGroup(AIndex);
  if (!group)
    InvalidGroup(AIndex, APath);
  return group->GetAssetFromFile(APath);
}

TQuelmarAsset* TQuelmarAsset::GetSubAssetFromStream(int AIndex, const std::string& AFilename, TStream* AStream)
{
  TQuelmarAssetsGroup* group = GetSubGroup(AIndex);
  if (!group)
    InvalidGroup(AIndex, AFilename);
  return group->GetAssetFromStream(AFilename, AStream);
}

std::string TQuelmarAsset::Log(const std::string& AIndent) const
{
  std::string text = Format("%s%s (%s)", AIndent, FFilename, FExtension) + "\r\n";
  const std::string inner = AIndent + AIndent;
  for (int i = 0; i < FSubGroups->Count(); ++i)
    text += FSubGroups->Items(i)->Log(inner);
  return text;
}

// =============================================================================================
// TQuelmarTextureAsset

TQuelmarTextureAsset::TQuelmarTextureAsset(TQuelmarAssetsGroup* AGroup) : TQuelmarAsset(AGroup) {}

TQuelmarTextureAsset::~TQuelmarTextureAsset() = default;

const TQuelmarAssetMetaClass& TQuelmarTextureAsset::StaticClass()
{
  static const TQuelmarTextureAssetMetaClass meta(
      "Quelmar.Vaultrix.TQuelmarTextureAsset", &TQuelmarAsset::StaticClass(), TClassOf<TQuelmarTextureAsset>(), 1,
      "TEXTURE", {".bmp", ".jpg", ".jpeg", ".dds", ".gif", ".png", ".tif", ".tiff", ".tga"});
  return meta;
}

void TQuelmarTextureAsset::ImportFromStream(const std::string& APath, TStream*)
{
  ImportFromSource(APath, ExtractFileName(APath), nullptr);
}

bool TQuelmarTextureAsset::ImportedFrom(const std::string& APath, const TFileState* AState) const
{
  if (FSourceKnown && AState)
    return FSourceDevice == AState->Device && FSourceInode == AState->Inode;
  return FOriginalFilename == APath;
}

void TQuelmarTextureAsset::ImportFromSource(const std::string& APath, const std::string& AName, const TFileState* AState)
{
  if (APath.empty())
    throw EQuelmarAssetsException("Vaultrix.TextureAsset - filename empty");
  // A texture of a package is its picture: a name that leads to no file, or to what is no file at
  // all (a folder, a pipe, a device), is refused now, as what it is, before the asset is anything
  // of its group, so that none is stored with nothing to show. The file is read when the bitmap is
  // first needed, found as GetBitmap finds it (its name in any ASCII letter case).
  if (Group() && ResolveRegularFile(APath).empty()) {
    const std::string found = FindPathIgnoringCase(APath);
    RequireRegularFile(found.empty() ? APath : found);
  }
  FOriginalFilename = APath;
  FImportedFromSource = true;
  FSourceKnown = AState != nullptr;
  FSourceDevice = AState ? AState->Device : 0;
  FSourceInode = AState ? AState->Inode : 0;
  SetFilename(AName);
  if (Group()) {
    // The descriptor goes out before the bitmap is decoded (which fills Extension), so a fresh
    // texture's descriptor carries an empty "Extension".
    if (TQuelmarAssetsPackage* package = Group()->GetPackage()) {
      TQuelmarArchiveReference* archive = package->GetArchive();
      if (!archive->FileExists(GetJSONPath(GetArchivePath())))
        SaveToArchive(archive, Group()->GetArchivePath());
    }
  } else if (Extension().empty()) {
    SetExtension(ExtractFileExt(APath));
  }
}

TBitmap* TQuelmarTextureAsset::GetBitmap()
{
  if (Extension().empty())
    SetExtension(ExtractFileExt(Filename()));
  if (!IsValidExtension(Extension()))
    throw EQuelmarAssetsException("Vaultrix.TextureAsset exception - invalid file extension");
  if (Cached() && FCachedBitmap && !FCachedBitmap->IsEmpty())
    return FCachedBitmap.get();
  if (Group()) {
    if (TQuelmarAssetsPackage* package = Group()->GetPackage()) {
      TQuelmarArchiveReference* archive = package->GetArchive();
      if (archive->FileExists(GetArchivePath() + "/" + StoredName())) {
        if (std::unique_ptr<TBitmap> bitmap = LoadBitmapFromArchive(archive)) {
          ApplyTextureLimits(*bitmap);
          FCachedBitmap = std::move(bitmap);
          SetCached(true);
          return FCachedBitmap.get();
        }
      }
    }
  }
  const auto logMissing = [this] {
    ::Log::d(Format("failed to load texture %s (\"%s\") [%s]", FOriginalFilename, Filename(), GUIDToString(Id())));
  };
  if (!FImportedFromSource) {
    // Read from a package, or adopted from a bitmap cache: without its data entry there is nothing
    // to show, whatever file of that name this machine may hold.
    logMissing();
    return nullptr;
  }
  std::string source = ResolveRegularFile(FOriginalFilename);
  if (source.empty()) {
    logMissing();
    // The file may have travelled with the package: try its bare name in the current folder.
    source = ResolveRegularFile(ExtractFileName(FOriginalFilename));
    if (source.empty()) {
      logMissing();
      return nullptr;
    }
  }
  std::unique_ptr<TBitmap> bitmap = DecodeSourceFile(source);
  ApplyTextureLimits(*bitmap);
  FCachedBitmap = std::move(bitmap);
  SetCached(true);
  return FCachedBitmap.get();
}

TPoint TQuelmarTextureAsset::TextureLimits() const
{
  TQuelmarAssetsPackage* package = Group() ? Group()->GetPackage() : nullptr;
  if (!package || !package->UserLoadOptionsActive())
    return {};
  return package->UserLoadOptions().TextureLimits;
}

void TQuelmarTextureAsset::ApplyTextureLimits(TBitmap& ABitmap) const { LimitSize(ABitmap, TextureLimits()); }

void TQuelmarTextureAsset::LimitSize(TBitmap& ABitmap, TPoint ALimits)
{
  if (ABitmap.IsEmpty())
    return;
  const int width = ABitmap.Width();
  const int height = ABitmap.Height();
  // A zero coordinate leaves that direction free; the scale keeps the picture's proportions.
  double scale = 1.0;
  if (ALimits.X > 0 && width > ALimits.X)
    scale = std::min(scale, double(ALimits.X) / width);
  if (ALimits.Y > 0 && height > ALimits.Y)
    scale = std::min(scale, double(ALimits.Y) / height);
  if (scale >= 1.0)
    return;
  const int newWidth = std::max(1, std::min(ALimits.X > 0 ? ALimits.X : width, int(std::lround(width * scale))));
  const int newHeight = std::max(1, std::min(ALimits.Y > 0 ? ALimits.Y : height, int(std::lround(height * scale))));
  // Through the framework's resampling: the bitmap's B, G, R, A pixels are A8R8G8B8 as they lie.
  TImageData image;
  TImageDataGuard guard(image);
  if (!CreateImageData(width, height, fmtA8R8G8B8, image))
    return;
  TBitmapData data;
  if (!ABitmap.Map(TMapAccess::Read, data))
    return;
  for (int y = 0; y < height; ++y)
    std::memcpy(static_cast<uint8_t*>(image.Bits) + size_t(y) * size_t(width) * 4, data.GetScanline(y),
                size_t(width) * 4);
  ABitmap.Unmap(data);
  if (ResizeImageData(image, newWidth, newHeight, rfBilinear))
    ConvertImageToBitmap(image, ABitmap);
}

namespace {

// In a handler of std::bad_alloc met while a model's import took its texture APath: the model is
// refused naming the texture as the part that found no memory, and what of it was allocated where
// that is known ("its texture "<path>", a picture of 8192 x 8192 pixels").
[[noreturn]] void RaiseTextureOutOfMemory(const std::string& APath)
{
  std::string part = Format("its texture \"%s\"", APath);
  try {
    throw;
  } catch (const EDataOutOfMemory& e) {
    part += ", " + e.Part();
  } catch (...) {
  }
  throw EDataOutOfMemory(part);
}

// DDS and TGA files are decoded by the framework's image formats: a format object for this one decode
// reads every image of the file, and the first (the first mipmap level, face or slice) becomes the
// bitmap. Failures name the file the bytes came from.
void DecodeImagingFile(const std::string& path, const std::string& extension, TStream& data, TBitmap& bitmap)
{
  std::unique_ptr<TImageFileFormat> format;
  if (extension == ".dds")
    format = std::make_unique<TDDSFileFormat>();
  else
    format = std::make_unique<TTargaFileFormat>();
  TDynImageDataArray images;
  struct TRelease {
    TDynImageDataArray& Images;
    ~TRelease() { ReleaseImageArray(Images); }
  } release{images};
  // A file whose pixel layout the format does not know loads nothing: there is no first image.
  if (!format->LoadFromStream(data, path, images, false))
    throw EImagingError("The file \"" + path + "\" holds no image the \"" + format->Name() + "\" format can read.");
  ConvertImageToBitmap(images[0], bitmap);
}

} // namespace

std::unique_ptr<TBitmap> TQuelmarTextureAsset::DecodeFile(const std::string& APath, const std::string& AExtension,
                                                          TTextureCharge* ACharge)
{
  static const std::array<std::string_view, 7> platformCodecs{".bmp", ".gif", ".jpg", ".jpeg", ".png", ".tif", ".tiff"};
  const bool imagingFormat = AExtension == ".dds" || AExtension == ".tga";
  if (!imagingFormat && std::find(platformCodecs.begin(), platformCodecs.end(), AExtension) == platformCodecs.end())
    throw EQuelmarAssetsException(Format("Vaultrix.TextureAsset - unsupported file format \"%s\"", AExtension));
  try {
    // The file's bytes are taken from the import's bound before they are read (what it holds is
    // what it measures now: a file still growing is cut off at MaxPictureFileSize all the same).
    if (ACharge) {
      TFileState state;
      ACharge->TakeFile(FileStateOf(APath, state) ? std::min<uint64_t>(state.Size, MaxPictureFileSize + 1) : 0);
    }
    // Measured before it is read: a file larger than any picture may be is refused by its size, not
    // read whole first (a model may name any file as its texture).
    TMemoryStream data;
    if (!ReadRegularFile(APath, data, MaxPictureFileSize, [&](uint64_t ASize) { RefuseOversizedEncoding(ASize, APath); }))
      throw EFOpenError("Cannot open file \"" + APath + "\". Not a regular file");
    auto bitmap = std::make_unique<TBitmap>();
    std::optional<TPictureMemoryScope> claims;
    if (ACharge)
      claims.emplace(*ACharge);
    if (imagingFormat)
      DecodeImagingFile(APath, AExtension, data, *bitmap);
    else
      // Decoded where the bytes lie: no second copy of a picture file of up to 2 GiB.
      bitmap->LoadFromBytes(data.Memory(), static_cast<size_t>(data.Size()), APath);
    data.Clear();
    if (ACharge) {
      ACharge->DoneReading();
      // The framework's readers claim nothing while they decode: their picture is claimed now.
      if (!ACharge->Claimed())
        ACharge->Claim(APath, bitmap->Width(), bitmap->Height(), uint64_t(bitmap->Width()) * uint64_t(bitmap->Height()) * 4);
    }
    return bitmap;
  } catch (const std::bad_alloc&) {
    // Ahead of its turn a texture that finds no memory is left to its turn; a picture decoded for
    // no model's import passes the failure on as it is.
    if (!ACharge || !ACharge->Turn())
      throw;
    RaiseTextureOutOfMemory(APath);
  }
}

std::unique_ptr<TBitmap> TQuelmarTextureAsset::DecodeSourceFile(const std::string& APath)
{
  SetExtension(AnsiLowerCase(Extension()));
  // A model import may have had the picture prepared ahead: decoded (or failed) as here.
  TQuelmarAssetsPackage* package = Group() ? Group()->GetPackage() : nullptr;
  if (TQuelmarTexturesAhead* ahead = package ? package->TexturesAhead() : nullptr) {
    if (std::unique_ptr<TPreparedTexture> prepared = ahead->TakeFor(FOriginalFilename, APath, Extension(), TextureLimits())) {
      if (prepared->DecodeError)
        std::rethrow_exception(prepared->DecodeError);
      std::unique_ptr<TBitmap> bitmap = std::move(prepared->Bitmap);
      // Its PNG is kept for the archive entry SaveToArchive is about to write, and only then.
      if (FWritingEntry)
        FPrepared = std::move(prepared);
      return bitmap;
    }
  }
  TMemoryBound* bound = package ? package->ImportBound() : nullptr;
  if (!bound)
    return DecodeFile(APath, Extension());
  // In the import's turn: the picture stays the import's, scaled as the asset keeps it.
  TTextureCharge charge(*bound, true, APath);
  std::unique_ptr<TBitmap> bitmap = DecodeFile(APath, Extension(), &charge);
  ApplyTextureLimits(*bitmap);
  charge.Resize(uint64_t(bitmap->Width()) * uint64_t(bitmap->Height()) * 4);
  charge.Keep();
  return bitmap;
}

std::unique_ptr<TBitmap> TQuelmarTextureAsset::LoadBitmapFromArchive(TQuelmarArchiveReference* AArchive)
{
  if (!AArchive)
    return nullptr;
  const std::string entry = DataEntryName(GetArchivePath(), StoredName());
  if (!AArchive->FileExists(entry))
    return nullptr;
  TMemoryStream data;
  AArchive->ReadToStream(entry, &data, PackageBudget(Group()));
  auto bitmap = std::make_unique<TBitmap>();
  // A failure names the package entry, which is where the bytes came from.
  bitmap->LoadFromStream(data, entry);
  return bitmap;
}

void TQuelmarTextureAsset::LoadDataFromArchive(TQuelmarArchiveReference* AArchive, const std::string& AAssetPath)
{
  if (!AArchive)
    return;
  // A texture without its data entry has no bitmap, and opens so; an entry that could never be
  // read leaves the asset out now, named, rather than an empty picture later.
  const std::string entry = DataEntryName(AAssetPath, Filename());
  if (AArchive->FileExists(entry))
    AArchive->CheckReadable(entry, PackageBudget(Group()));
}

void TQuelmarTextureAsset::ImportFromCachedBitmap(const std::string& AFilename, std::unique_ptr<TBitmap> ABitmap)
{
  if (AFilename.empty())
    throw EQuelmarAssetsException("Vaultrix.TextureAsset - filename empty");
  FOriginalFilename = AFilename;
  FImportedFromSource = false;
  SetFilename(ExtractFileName(AFilename));
  SetExtension(ExtractFileExt(AFilename));
  SetCached(true);
  SetIsStandalone(true);
  FCachedBitmap = std::move(ABitmap);
}

void TQuelmarTextureAsset::SaveToArchive(TQuelmarArchiveReference* AArchive, const std::string& AGroupPath)
{
  if (!AArchive)
    return;
  // The descriptor and the picture are one change.
  TQuelmarArchiveSession session(*AArchive);
  // Stored textures are never re-encoded: an existing data entry means nothing is written at all.
  const std::string entry = DataEntryName(GetArchivePath(), Filename());
  if (FormerName().empty() && AArchive->FileExists(entry)) {
    session.Close();
    MarkSaved(AArchive);
    return;
  }
  SaveDescriptorToArchive(AArchive, AGroupPath);
  // Nor is a renamed one: its bytes move to the new name as they lie, neither decoded nor encoded
  // again (an entry another writer stored as its file came, a DDS say, stays what it was, where a
  // picture made of it would be a PNG, or nothing for bytes the picture readers do not decode).
  if (!FormerName().empty()) {
    const std::string former = DataEntryName(GetArchivePath(), FormerName());
    if (AArchive->FileExists(former)) {
      TMemoryStream data;
      AArchive->ReadToStream(former, &data, PackageBudget(Group()));
      WriteEntry(*AArchive, entry, data);
      DropFormerEntry(*AArchive, GetArchivePath());
      session.Close();
      MarkSaved(AArchive);
      return;
    }
  }
  FPrepared.reset();
  TBitmap* bitmap = nullptr;
  {
    const TFlagHeld writing(FWritingEntry);
    bitmap = GetBitmap();
  }
  if (bitmap) {
    // A PNG is deflated already: its entry stays a deflate entry, of stored blocks.
    TBytes encoded;
    try {
      encoded = EncodeBitmap(*bitmap);
    } catch (const std::bad_alloc&) {
      const TQuelmarAssetsPackage* package = Group() ? Group()->GetPackage() : nullptr;
      if (!package || !package->ImportBound())
        throw;
      RaiseTextureOutOfMemory(FOriginalFilename);
    }
    TBytesStream png(std::move(encoded));
    WriteEntry(*AArchive, entry, png, TZipDeflateLevel::StoredBlocks);
  }
  session.Close();
  MarkSaved(AArchive);
}

TBytes TQuelmarTextureAsset::EncodeBitmap(TBitmap& ABitmap)
{
  std::unique_ptr<TPreparedTexture> prepared = std::move(FPrepared);
  // The prepared PNG is this bitmap's only while the bitmap is the one prepared with it.
  if (!prepared || &ABitmap != FCachedBitmap.get())
    return ABitmap.SaveToBytes(".png");
  if (prepared->EncodeError)
    std::rethrow_exception(prepared->EncodeError);
  return std::move(prepared->Png);
}

std::unique_ptr<TJSONDocument> TQuelmarTextureAsset::ToJSON() const
{
  std::unique_ptr<TJSONDocument> doc = TQuelmarAsset::ToJSON();
  AddStringMember(*doc, "OriginalFilename", TNetEncoding::URL.Encode(FOriginalFilename));
  return doc;
}

void TQuelmarTextureAsset::FromJSON(const TJSONValue& AObject)
{
  TQuelmarAsset::FromJSON(AObject);
  if (const TJSONValue* original = Member(AObject, "OriginalFilename"))
    FOriginalFilename = TNetEncoding::URL.Decode(ValueText(*original));
  FImportedFromSource = false;
  // A fresh texture's descriptor went out before its picture was decoded, which gives the
  // extension (from the file name, lower-cased): the asset read back takes it the same way, so
  // that it stands as the imported one did.
  if (Extension().empty())
    SetExtension(AnsiLowerCase(ExtractFileExt(Filename())));
}

// =============================================================================================
// TQuelmarModelAsset

TQuelmarModelAsset::TQuelmarModelAsset(TQuelmarAssetsGroup* AGroup) : TQuelmarAsset(AGroup)
{
  for (TQuelmarAssetClass assetClass : TQuelmarAssetMetaClass::StandardClasses())
    AddSubGroup(assetClass);
}

// The definition goes before the sub-groups, whose textures its slots refer to.
TQuelmarModelAsset::~TQuelmarModelAsset() = default;

const TQuelmarAssetMetaClass& TQuelmarModelAsset::StaticClass()
{
  static const TQuelmarModelAssetMetaClass meta(
      "Quelmar.Vaultrix.TQuelmarModelAsset", &TQuelmarAsset::StaticClass(), TClassOf<TQuelmarModelAsset>(), 0, "MODEL",
      {".obj", ".obm", ".dae", ".stl", ".x3d", ".x3dvz", ".x3dz", ".fbx", ".gltf", ".babylon", ".ply", ".skp"});
  return meta;
}

void TQuelmarModelAsset::SetModel(std::unique_ptr<TModelDef> AModel)
{
  FModel = std::move(AModel);
  if (FModel)
    FModel->Asset = this;
  SetModified();
}

void TQuelmarModelAsset::SaveToArchive(TQuelmarArchiveReference* AArchive, const std::string& AGroupPath)
{
  SetExtension(".obm");
  if (!AArchive)
    return;
  // The descriptor and the model file are one change. The file is made before anything is written:
  // a definition that cannot be written leaves the archive as it was. Its text is deflated as it
  // is written (beside the writer, for a large one), so it is never held whole.
  TZipDeflatedContent obm;
  if (FModel) {
    TQuelmarOBMExporter exporter;
    exporter.SetFormat(TQuelmarOBMFormat::JSONFormat);
    exporter.SetOptions({});
    exporter.SaveToStream(*FModel, obm);
    obm.Finish();
  }
  TQuelmarArchiveSession session(*AArchive);
  SaveDescriptorToArchive(AArchive, AGroupPath);
  if (FModel) {
    const std::string assetPath = AGroupPath + "/" + GUIDToString(Id());
    const std::string entry = DataEntryName(assetPath, Filename());
    AArchive->DeleteFile(entry);
    AArchive->AddDeflated(obm, entry);
    DropFormerEntry(*AArchive, assetPath);
  }
  session.Close();
  MarkSaved(AArchive);
}

void TQuelmarModelAsset::LoadDataFromArchive(TQuelmarArchiveReference* AArchive, const std::string& AAssetPath)
{
  if (!AArchive)
    return;
  const std::string entry = DataEntryName(AAssetPath, Filename());
  // Saved without a definition, the asset has no data entry: it loads without one.
  if (!AArchive->FileExists(entry))
    return;
  TMemoryStream data;
  AArchive->ReadToStream(entry, &data, PackageBudget(Group()));
  FModel.reset();
  TQuelmarLoadOptions options = GetLoadOptions();
  // The data are this asset's whatever the user's options name: the definition comes here, read as
  // the file the asset names (by its name alone), and it takes no further animation files the user
  // chose for imports: a package reads only itself.
  options.Asset = this;
  options.FileInfo.PathOrUID = ExtractFileName(Filename());
  options.FileInfo.Ext = Extension();
  options.AdditionalAnimations.clear();
  // While the definition is read, its texture slots find their pictures in this asset's texture
  // sub-group, loaded before; nothing of the disk is read for them.
  const TFlagHeld reading(FReadingFromArchive);
  TLoadedModelDef def = TQuelmarLoader::LoadUndefinedModelDefFromStream(&data, options);
  if (def.IsOwned())
    SetModel(def.Release());
  if (FModel)
    FModel->Package = Group() ? Group()->GetPackage() : nullptr;
}

TQuelmarLoadOptions TQuelmarModelAsset::GetLoadOptions() const
{
  TQuelmarAssetsPackage* package = Group() ? Group()->GetPackage() : nullptr;
  auto* self = const_cast<TQuelmarModelAsset*>(this);
  if (package)
    return package->GetLoadOptions(Filename(), Extension(), self);
  return TQuelmarLoadOptions::Create(Filename(), Extension(), nullptr, self);
}

void TQuelmarModelAsset::ImportFromStream(const std::string& APath, TStream* AStream)
{
  if (APath.empty())
    throw EQuelmarAssetsException("Vaultrix.TextureAsset - filename empty");
  const std::string extension = AnsiLowerCase(ExtractFileExt(APath));
  if (!IsValidExtension(extension))
    throw EQuelmarAssetsException("Vaultrix.TextureAsset exception - invalid file extension");
  SetFilename(ExtractFileName(APath));
  SetExtension(extension);
  TQuelmarAssetsPackage* package = Group() ? Group()->GetPackage() : nullptr;
  const TImportBoundHeld bound(package);
  TLoadedModelDef def = TQuelmarLoader::LoadUndefinedModelDefFromStream(AStream, ImportOptions(package, APath));
  // One owner: a definition the loader gave to the package's model asset stays with that asset.
  if (def.IsOwned())
    SetModel(def.Release());
  if (package)
    ImportingFile(APath, [&] { SaveToArchive(package->GetArchive(), Group()->GetArchivePath()); });
}

int64_t TQuelmarModelAsset::GetSize() const
{
  return TQuelmarAsset::GetSize() + (FModel ? FModel->GetSize() : 0);
}

// =============================================================================================
// TQuelmarStreamAsset and its kinds

TQuelmarStreamAsset::TQuelmarStreamAsset(TQuelmarAssetsGroup* AGroup)
    : TQuelmarAsset(AGroup), FStream(std::make_unique<TMemoryStream>())
{
}

const TQuelmarAssetMetaClass& TQuelmarStreamAsset::StaticClass()
{
  static const TQuelmarStreamAssetMetaClass meta("Quelmar.Vaultrix.TQuelmarStreamAsset", &TQuelmarAsset::StaticClass(),
                                                 TClassOf<TQuelmarStreamAsset>(), -1, "", {});
  return meta;
}

void TQuelmarStreamAsset::ImportFromStream(const std::string& APath, TStream* AStream)
{
  if (APath.empty())
    throw EQuelmarAssetsException("Vaultrix.AudioAsset - filename empty");
  std::string extension = ExtractFileExt(APath);
  if (!IsValidExtension(extension))
    throw EQuelmarAssetsException("Vaultrix.AudioAsset exception - invalid file extension");
  extension = AnsiLowerCase(extension);
  if (!GetAssetClass().IsExtensionSupported(extension))
    throw EQuelmarAssetsException(Format("Vaultrix.AudioAsset - unsupported file format \"%s\"", extension));
  SetFilename(ExtractFileName(APath));
  SetExtension(extension);
  FStream->Clear();
  FStored = false;
  if (AStream) {
    const int64_t size = AStream->Size();
    if (size > 0)
      FStream->CopyFrom(*AStream, size);
  }
  FStream->SetPosition(0);
  SetCached(true);
  SetModified();
  if (Group())
    if (TQuelmarAssetsPackage* package = Group()->GetPackage())
      SaveToArchive(package->GetArchive(), Group()->GetArchivePath());
}

TMemoryStream& TQuelmarStreamAsset::Stream()
{
  ReadStoredBytes();
  return *FStream;
}

const TMemoryStream& TQuelmarStreamAsset::Stream() const
{
  ReadStoredBytes();
  return *FStream;
}

void TQuelmarStreamAsset::ReadStoredBytes() const
{
  if (!FStored)
    return;
  TQuelmarAssetsPackage* package = Group() ? Group()->GetPackage() : nullptr;
  if (!package)
    return;
  // Straight into the asset's stream: a failure leaves it empty, and the bytes stored.
  FStream->Clear();
  try {
    package->GetArchive()->ReadToStream(FStoredEntry, FStream.get(), package->InflateBudget());
  } catch (...) {
    FStream->Clear();
    throw;
  }
  FStored = false;
}

void TQuelmarStreamAsset::SaveToArchive(TQuelmarArchiveReference* AArchive, const std::string& AGroupPath)
{
  if (!AArchive)
    return;
  // What is written is read first: a failure to read leaves the archive as it was.
  ReadStoredBytes();
  // The descriptor and the data are one change: a crash or a full disk leaves both or neither.
  TQuelmarArchiveSession session(*AArchive);
  SaveDescriptorToArchive(AArchive, AGroupPath);
  const std::string assetPath = AGroupPath + "/" + GUIDToString(Id());
  WriteEntry(*AArchive, DataEntryName(assetPath, Filename()), *FStream);
  DropFormerEntry(*AArchive, assetPath);
  session.Close();
  MarkSaved(AArchive);
}

void TQuelmarStreamAsset::LoadDataFromArchive(TQuelmarArchiveReference* AArchive, const std::string& AAssetPath)
{
  if (!AArchive)
    return;
  // Opening a package reads what the package needs, and an asset's bytes are not among it: they
  // are read when first asked for. What can be known without reading them is checked now.
  const std::string entry = DataEntryName(AAssetPath, Filename());
  FStoredSize = AArchive->CheckReadable(entry, PackageBudget(Group()));
  FStream->Clear();
  FStoredEntry = entry;
  FStored = true;
}

int64_t TQuelmarStreamAsset::GetSize() const
{
  return TQuelmarAsset::GetSize() + (FStored ? static_cast<int64_t>(FStoredSize) : FStream->Size());
}

namespace {

template <class T>
const TQuelmarAssetMetaClass& StreamKind(const char* name, int groupId, const char* groupDescr,
                                         std::vector<std::string> extensions)
{
  static const TQuelmarStreamAssetMetaClass meta(std::string(SModule) + name, &TQuelmarStreamAsset::StaticClass(),
                                                 TClassOf<T>(), groupId, groupDescr, std::move(extensions));
  return meta;
}

} // namespace

const TQuelmarAssetMetaClass& TQuelmarAudioAsset::StaticClass()
{
  return StreamKind<TQuelmarAudioAsset>(
      "TQuelmarAudioAsset", 2, "AUDIO",
      {".aiff", ".asf", ".asx", ".dls", ".flac", ".fsb", ".it", ".m3u", ".midi", ".mod", ".mp2", ".mp3", ".ogg", ".pls",
       ".s3m", ".vag", ".wav", ".wax", ".wma", ".xm", ".xma"});
}

const TQuelmarAssetMetaClass& TQuelmarVideoAsset::StaticClass()
{
  return StreamKind<TQuelmarVideoAsset>("TQuelmarVideoAsset", 3, "VIDEO", {".mp4", ".mpg", ".mpeg"});
}

const TQuelmarAssetMetaClass& TQuelmarMiscAsset::StaticClass()
{
  return StreamKind<TQuelmarMiscAsset>("TQuelmarMiscAsset", 4, "MISC", {".txt", ".json", ".xml", ".pdf"});
}

const TQuelmarAssetMetaClass& TQuelmarDialogueAsset::StaticClass()
{
  return StreamKind<TQuelmarDialogueAsset>("TQuelmarDialogueAsset", 5, "DIALOGUE", {".dlg", ".dia"});
}

const TQuelmarAssetMetaClass& TQuelmarInventoryAsset::StaticClass()
{
  return StreamKind<TQuelmarInventoryAsset>("TQuelmarInventoryAsset", 6, "INVENTORY", {".iff"});
}

const TQuelmarAssetMetaClass& TQuelmarScriptAsset::StaticClass()
{
  return StreamKind<TQuelmarScriptAsset>("TQuelmarScriptAsset", 7, "SCRIPT", {".pas"});
}

const TQuelmarAssetMetaClass& TQuelmarPrefabAsset::StaticClass()
{
  return StreamKind<TQuelmarPrefabAsset>("TQuelmarPrefabAsset", 8, "PREFAB", {".prefab", ".prefabz"});
}

const TQuelmarAssetMetaClass& TQuelmarSkillsAsset::StaticClass()
{
  return StreamKind<TQuelmarSkillsAsset>("TQuelmarSkillsAsset", 9, "SKILLS", {".ssf"});
}

namespace {

// The gameplay component of a dialogue, inventory or skills asset: the one held, else a new one
// read from the asset's bytes (rewound), else nullptr for an asset without bytes.
template <class T>
T* GameplayComponent(std::unique_ptr<T>& AHeld, TMemoryStream& AStream)
{
  if (AHeld || AStream.Size() == 0)
    return AHeld.get();
  std::unique_ptr<T> component = TComponent::CreateUnowned<T>();
  AStream.SetPosition(0);
  component->LoadFromStream(AStream);
  AHeld = std::move(component);
  return AHeld.get();
}

} // namespace

TQuelmarDialogueAsset::TQuelmarDialogueAsset(TQuelmarAssetsGroup* AGroup) : TQuelmarStreamAsset(AGroup) {}

TQuelmarDialogueAsset::~TQuelmarDialogueAsset() = default;

TQuelmarDialogueSystem* TQuelmarDialogueAsset::DialogueSystem()
{
  return GameplayComponent(FDialogueSystem, Stream());
}

TQuelmarInventoryAsset::TQuelmarInventoryAsset(TQuelmarAssetsGroup* AGroup) : TQuelmarStreamAsset(AGroup) {}

TQuelmarInventoryAsset::~TQuelmarInventoryAsset() = default;

TQuelmarInventory* TQuelmarInventoryAsset::Inventory()
{
  return GameplayComponent(FInventory, Stream());
}

TQuelmarSkillsAsset::TQuelmarSkillsAsset(TQuelmarAssetsGroup* AGroup) : TQuelmarStreamAsset(AGroup) {}

TQuelmarSkillsAsset::~TQuelmarSkillsAsset() = default;

TQuelmarSkillSystem* TQuelmarSkillsAsset::SkillSystem()
{
  return GameplayComponent(FSkillSystem, Stream());
}

// =============================================================================================
// TQuelmarAssetsGroupCollection

TQuelmarAssetsGroupCollection::TQuelmarAssetsGroupCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, CollectionItemClassOf<TQuelmarAssetsGroup>())
{
}

TQuelmarAssetsGroup* TQuelmarAssetsGroupCollection::Items(int AIndex) const
{
  return static_cast<TQuelmarAssetsGroup*>(TCollection::Items(AIndex));
}

TQuelmarAssetsPackage* TQuelmarAssetsGroupCollection::GetPackage() const
{
  TPersistent* owner = Owner();
  if (auto* package = dynamic_cast<TQuelmarAssetsPackage*>(owner))
    return package;
  if (auto* asset = dynamic_cast<TQuelmarAsset*>(owner)) {
    if (!asset->Group())
      throw Exception("Unexpected group collection owner. Asset owner set, but group not assigned");
    return asset->Group()->GetPackage();
  }
  if (!owner)
    throw Exception("Unexpected group collection owner. Only package or asset allowed, but not assigned");
  throw Exception(Format("Unexpected group collection owner. Only package or asset allowed, but %s found", owner->ClassName()));
}

// =============================================================================================
// TQuelmarAssetsGroup

TQuelmarAssetsGroup::TQuelmarAssetsGroup(TCollection* ACollection)
    : TCollectionItem(ACollection), FAssets(std::make_unique<TQuelmarAssetDictionary>())
{
  FAssets->OnValueRemoved = [this](std::unique_ptr<TQuelmarAsset>& asset) { AssetsValueNotify(asset); };
}

TQuelmarAssetsGroup::~TQuelmarAssetsGroup()
{
  // A group on its way out tells nobody: the package's handlers may belong to objects already gone.
  FAssets->OnValueRemoved = nullptr;
  FAssets->Clear();
}

TQuelmarAssetsGroup* TQuelmarAssetsGroup::CreateForAsset(TQuelmarAssetsGroupCollection* ACollection, TQuelmarAssetClass AClass)
{
  auto* group = ACollection->Add<TQuelmarAssetsGroup>();
  group->Initialize(AClass);
  return group;
}

void TQuelmarAssetsGroup::Initialize(TQuelmarAssetClass AClass)
{
  FAssetClass = AClass;
  if (!FAssets) {
    FAssets = std::make_unique<TQuelmarAssetDictionary>();
    FAssets->OnValueRemoved = [this](std::unique_ptr<TQuelmarAsset>& asset) { AssetsValueNotify(asset); };
  }
}

void TQuelmarAssetsGroup::Assign(const TPersistent* Source)
{
  const auto* source = dynamic_cast<const TQuelmarAssetsGroup*>(Source);
  if (!source) {
    TCollectionItem::Assign(Source);
    return;
  }
  ModifyBefore(TQuelmarPackageEvent::GroupAssign, this);
  FDescr = source->FDescr;
  FArchiveFolder = source->FArchiveFolder;
  FOwnerAsset = source->FOwnerAsset;
  FAssetClass = source->FAssetClass;
  ModifyBefore(TQuelmarPackageEvent::AssetClear, FAssets.get());
  FAssets->Clear();
  ModifyAfter(TQuelmarPackageEvent::AssetClear, FAssets.get());
  ModifyAfter(TQuelmarPackageEvent::GroupAssign, this);
}

TQuelmarAssetsPackage* TQuelmarAssetsGroup::GetPackage() const
{
  const auto* collection = dynamic_cast<const TQuelmarAssetsGroupCollection*>(Collection());
  return collection ? collection->GetPackage() : nullptr;
}

int TQuelmarAssetsGroup::GetGroupIndex() const
{
  TQuelmarAssetsPackage* package = GetPackage();
  return package ? package->GetGroupIndex(FDescr) : -1;
}

std::string TQuelmarAssetsGroup::GetAssetClassName()
{
  if (!FAssetClass) {
    const int index = GetGroupIndex();
    if (index < 0 || index > 9)
      return TQuelmarAsset::StaticClass().ClassName();
    FAssetClass = TQuelmarAssetMetaClass::StandardClasses()[static_cast<size_t>(index)];
  }
  return FAssetClass->ClassName();
}

void TQuelmarAssetsGroup::SetAssetClassName(const std::string& AName)
{
  const TMetaClass* found = GetClass(AName);
  if (!found) {
    FAssetClass = &TQuelmarAsset::StaticClass();
    return;
  }
  const auto* assetClass = dynamic_cast<const TQuelmarAssetMetaClass*>(found);
  if (assetClass && assetClass->InheritsFrom(TQuelmarAsset::StaticClass()))
    FAssetClass = assetClass;
}

std::string TQuelmarAssetsGroup::GetArchivePath() const
{
  const std::string& folder = ArchiveFolder();
  return FOwnerAsset ? FOwnerAsset->GetArchivePath() + "/" + folder : folder;
}

std::string TQuelmarAssetsGroup::GetJSONPath(std::string_view AGroupPath)
{
  std::string path(AGroupPath);
  path += '/';
  path += SGroupJSON;
  return path;
}

void TQuelmarAssetsGroup::SaveToArchive(TQuelmarArchiveReference* AArchive)
{
  if (!AArchive)
    return;
  TQuelmarArchiveSession session(*AArchive);
  const std::string path = GetArchivePath();
  if (!AArchive->FileExists(GetJSONPath(path)))
    SaveDescriptorToArchive(AArchive);
  for (const auto& [id, asset] : *FAssets)
    asset->SaveChangesToArchive(AArchive, path);
  session.Close();
}

void TQuelmarAssetsGroup::SaveDescriptorToArchive(TQuelmarArchiveReference* AArchive)
{
  if (!AArchive)
    return;
  const std::string jsonPath = GetJSONPath(GetArchivePath());
  std::unique_ptr<TJSONDocument> doc = ToJSON();
  AddStringMember(*doc, "path", jsonPath);
  WriteDescriptor(*AArchive, jsonPath, *doc);
}

TQuelmarAssetsGroup* TQuelmarAssetsGroup::LoadFromArchive(TQuelmarAssetsGroupCollection* ACollection,
                                                          TQuelmarArchiveReference* AArchive, const std::string& APath)
{
  return LoadGroup(ACollection, AArchive, APath, nullptr);
}

TQuelmarAsset* TQuelmarAssetsGroup::FindAssetByFilename(std::string_view APath) const
{
  return FAssets->FindByFilename(ExtractFileName(APath));
}

void TQuelmarAssetsGroup::NoteLeftOut(const std::string& AName, const std::string& AAssetPath)
{
  if (!AName.empty())
    FLeftOut.try_emplace(AName, AAssetPath);
}

const std::string* TQuelmarAssetsGroup::LeftOutPath(const std::string& AName) const
{
  const auto it = FLeftOut.find(AName);
  return it == FLeftOut.end() ? nullptr : &it->second;
}

void TQuelmarAssetsGroup::RefuseLeftOutName(std::string_view APath) const
{
  const std::string name = ExtractFileName(APath);
  if (const std::string* path = LeftOutPath(name))
    throw EQuelmarAssetsException(
        Format("failed to add asset \"%s\" - the package holds an asset of that name that did not load (%s)", name, *path));
}

TQuelmarAsset* TQuelmarAssetsGroup::GetAssetFromFile(const std::string& APath)
{
  if (TQuelmarAsset* existing = FindAssetByFilename(APath))
    return existing;
  return ImportAssetFromFile(APath);
}

namespace {

// A refused import into a path where no package was leaves no file there: the empty archive made
// for the package goes, once the import is taken back (nothing when the archive is open still, or
// holds anything, or was there before the package).
void LeaveNoFileOfRefusedImport(TQuelmarArchiveReference& AArchive) noexcept
{
  try {
    AArchive.RemoveIfNewAndEmpty();
  } catch (...) {
    // The import's own error is on its way; the empty archive stays, as a package set up there.
  }
}

// An import is one change of its package's archive: what it writes (the asset's descriptor and
// data, a model's textures and their descriptors, a group's descriptor written first) stands once
// it has succeeded, and a refused import leaves the archive as it was when the import began, the
// file byte for byte. The assets a refused import made in memory go with the error (never adopted,
// or discarded by the loader or by Commit), so nothing of it shows, then or after a reopen.
// A package that has no archive yet makes it at the import's first write, as before: a refusal
// found before anything is written then makes no archive at all.
// An import the archive cannot take without ZIP64 (past 65,535 entries or 4 GiB) is refused naming
// the package and the file: EZipTooLarge 'Package "<package>" cannot take "<file>": Zip archive too
// large: ...'.
template <class TWork>
decltype(auto) TakingFile(TQuelmarAssetsGroup& AGroup, const std::string& AFile, TWork&& AWork)
{
  try {
    return std::forward<TWork>(AWork)();
  } catch (const EZipTooLarge& e) {
    TQuelmarAssetsPackage* package = AGroup.GetPackage();
    const std::string name = package && package->HasArchive() ? package->GetArchive()->Id() : std::string();
    throw EZipTooLarge("Package \"" + name + "\" cannot take \"" + AFile + "\": " + e.Message());
  }
}

class TImportChange {
public:
  explicit TImportChange(TQuelmarAssetsGroup& AGroup)
  {
    if (TQuelmarAssetsPackage* package = AGroup.GetPackage(); package && package->HasArchive()) {
      FArchive = package->GetArchive();
      FSession.emplace(*FArchive);
    }
  }
  ~TImportChange()
  {
    if (!FArchive || FCommitted)
      return;
    FSession.reset();
    LeaveNoFileOfRefusedImport(*FArchive);
  }
  TImportChange(const TImportChange&) = delete;
  TImportChange& operator=(const TImportChange&) = delete;
  // Writes the import's entries; the asset, already in its group, leaves it when that fails.
  void Commit(TQuelmarAsset* AAsset)
  {
    if (!FSession)
      return;
    try {
      FSession->Close();
    } catch (...) {
      if (AAsset && AAsset->Group())
        AAsset->Group()->DiscardFailedImport(AAsset->Id());
      throw;
    }
    FCommitted = true;
  }

private:
  TQuelmarArchiveReference* FArchive = nullptr;
  std::optional<TQuelmarArchiveSession> FSession;
  bool FCommitted = false;
};

} // namespace

TQuelmarAsset* TQuelmarAssetsGroup::ImportAssetFromFile(const std::string& APath)
{
  if (!FAssetClass)
    return nullptr;
  RefuseLeftOutName(APath);
  ModifyBefore(TQuelmarPackageEvent::AssetAdd, nullptr);
  // Any allocation of the import may find no memory: the file is refused by name, its change undone.
  TQuelmarAsset* asset = ImportingFile(APath, [&] {
    return TakingFile(*this, APath, [&] {
      TImportChange change(*this);
      TQuelmarAsset* imported = FAssetClass->ImportNewFromFile(this, APath);
      change.Commit(imported);
      return imported;
    });
  });
  ModifyAfter(TQuelmarPackageEvent::AssetAdd, asset);
  return asset;
}

TQuelmarAsset* TQuelmarAssetsGroup::GetTextureFromFile(const std::string& APath)
{
  if (FAssetClass != &TQuelmarTextureAsset::StaticClass())
    return GetAssetFromFile(APath);
  const std::string name = ExtractFileName(APath);
  const std::string extension = ExtractFileExt(name);
  const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
  TFileState state;
  const TFileState* file = FileStateOf(APath, state) ? &state : nullptr;
  // One walk: the asset of that file.
  for (const auto& [id, asset] : *FAssets) {
    const auto* texture = dynamic_cast<const TQuelmarTextureAsset*>(asset.get());
    if (texture && texture->ImportedFrom(APath, file))
      return asset.get();
  }
  // The first picture of a name is known by its file as every later one is: the same file named
  // again through a link, or through a folder that links, finds it. A picture the load left out is
  // of no file known here, and keeps its name. Names are looked up in the group's index.
  const auto taken = [&](const std::string& AName) { return FAssets->FindByFilename(AName) || LeftOutPath(AName); };
  std::string stored = name;
  if (taken(name)) {
    TUniqueNames unique =
        TUniqueNames::Numbered(2, [&](const std::string& ACandidate) { return taken(ACandidate + extension); });
    stored = unique.FirstFree(stem) + extension;
  }
  ModifyBefore(TQuelmarPackageEvent::AssetAdd, nullptr);
  TImportChange change(*this);
  std::unique_ptr<TQuelmarAsset> created = FAssetClass->CreateAsset(this);
  static_cast<TQuelmarTextureAsset&>(*created).ImportFromSource(APath, stored, file);
  if (stored != name)
    ::Log::d(Format("texture %s stored as \"%s\": \"%s\" is another picture's", APath, stored, name));
  TQuelmarAsset* asset = AdoptAsset(std::move(created));
  change.Commit(asset);
  ModifyAfter(TQuelmarPackageEvent::AssetAdd, asset);
  return asset;
}

TQuelmarAsset* TQuelmarAssetsGroup::GetAssetFromStream(const std::string& AFilename, TStream* AStream)
{
  if (TQuelmarAsset* existing = FindAssetByFilename(AFilename))
    return existing;
  if (!FAssetClass)
    return nullptr;
  RefuseLeftOutName(AFilename);
  ModifyBefore(TQuelmarPackageEvent::AssetAdd, nullptr);
  TQuelmarAsset* asset = ImportingFile(AFilename, [&] {
    return TakingFile(*this, AFilename, [&] {
      TImportChange change(*this);
      std::unique_ptr<TQuelmarAsset> created = FAssetClass->CreateAsset(this);
      created->ImportFromStream(AFilename, AStream);
      change.Commit(nullptr);
      return AdoptAsset(std::move(created));
    });
  });
  ModifyAfter(TQuelmarPackageEvent::AssetAdd, asset);
  return asset;
}

bool TQuelmarAssetsGroup::AddAsset(std::unique_ptr<TQuelmarAsset> AAsset)
{
  if (!AAsset)
    return false;
  if (&AAsset->GetAssetClass() != FAssetClass)
    throw EQuelmarAssetsException(Format("failed to add existing asset - invalid group class %s <> %s",
                                         FAssetClass ? FAssetClass->QualifiedClassName() : std::string(),
                                         AAsset->GetAssetClass().QualifiedClassName()));
  const TGUID id = AAsset->Id();
  if (FAssets->ContainsKey(id)) {
    ::Log::d(Format("asset \"%s\" already exists in group \"%s\" - could be an asset loaded implicitly by another "
                    "asset (maybe a texture autoloaded by a model)",
                    AAsset->Filename(), FDescr));
    return false;
  }
  ModifyBefore(TQuelmarPackageEvent::AssetAdd, AAsset.get());
  TQuelmarAsset* asset = FAssets->Add(id, std::move(AAsset));
  ModifyAfter(TQuelmarPackageEvent::AssetAdd, asset);
  return true;
}

TQuelmarAsset* TQuelmarAssetsGroup::AddEmptyAsset(const std::string& APath)
{
  if (!FAssetClass)
    return nullptr;
  RefuseLeftOutName(APath);
  ModifyBefore(TQuelmarPackageEvent::AssetAdd, nullptr);
  std::unique_ptr<TQuelmarAsset> created = FAssetClass->CreateAsset(this);
  created->SetFilename(ExtractFileName(APath));
  TQuelmarAsset* asset = AdoptAsset(std::move(created));
  ModifyAfter(TQuelmarPackageEvent::AssetAdd, asset);
  return asset;
}

TQuelmarAsset* TQuelmarAssetsGroup::AddEmptyAsset(const TGUID& AId)
{
  if (!FAssetClass)
    return nullptr;
  ModifyBefore(TQuelmarPackageEvent::AssetAdd, nullptr);
  std::unique_ptr<TQuelmarAsset> created = FAssetClass->CreateAsset(this);
  created->SetId(AId);
  TQuelmarAsset* asset = AdoptAsset(std::move(created));
  ModifyAfter(TQuelmarPackageEvent::AssetAdd, asset);
  return asset;
}

TQuelmarAsset* TQuelmarAssetsGroup::AdoptAsset(std::unique_ptr<TQuelmarAsset> AAsset)
{
  const TGUID id = AAsset->Id();
  return FAssets->Add(id, std::move(AAsset));
}

namespace {

void AppendGroupEntries(const TQuelmarAssetsGroup& AGroup, std::vector<std::string>& ANames);

// The archive entries of an asset: its sub-groups' entries, then its descriptor and its data.
void AppendAssetEntries(const TQuelmarAsset& AAsset, std::vector<std::string>& ANames)
{
  const TQuelmarAssetsGroupCollection* subGroups = AAsset.SubGroups();
  for (int i = 0; i < subGroups->Count(); ++i)
    AppendGroupEntries(*subGroups->Items(i), ANames);
  const std::string assetPath = AAsset.GetArchivePath();
  ANames.push_back(TQuelmarAsset::GetJSONPath(assetPath));
  ANames.push_back(DataEntryName(assetPath, AAsset.Filename()));
  if (!AAsset.FormerName().empty())
    ANames.push_back(DataEntryName(assetPath, AAsset.FormerName()));
}

// The archive entries of a group: its assets' entries, then its descriptor.
void AppendGroupEntries(const TQuelmarAssetsGroup& AGroup, std::vector<std::string>& ANames)
{
  for (const auto& [id, asset] : AGroup.Assets())
    AppendAssetEntries(*asset, ANames);
  ANames.push_back(TQuelmarAssetsGroup::GetJSONPath(AGroup.GetArchivePath()));
}

// Deletes what AAppend names from the archive in one change, written before it returns. Every
// name is made before the first deletion, so that a failure anywhere leaves the archive as it was
// (a missing entry is passed over).
template <class TAppend>
void DeleteEntries(TQuelmarArchiveReference& AArchive, TAppend&& AAppend)
{
  std::vector<std::string> names;
  AAppend(names);
  TQuelmarArchiveSession change(AArchive);
  for (const std::string& name : names)
    AArchive.DeleteFile(name);
  change.Close();
}

// The archive reference a group's package holds, or none: a package that holds none has nothing
// stored to delete, and none is made for it.
TQuelmarArchiveReference* HeldArchive(const TQuelmarAssetsGroup& AGroup)
{
  TQuelmarAssetsPackage* package = AGroup.GetPackage();
  return package && package->HasArchive() ? package->GetArchive() : nullptr;
}

} // namespace

void TQuelmarAssetsGroup::DiscardAsset(const TGUID& AId)
{
  TQuelmarAsset* asset = FAssets->Find(AId);
  if (!asset)
    return;
  // One change, written before the asset leaves memory: a refused one leaves both as they were,
  // and once it is written nothing is left that may fail.
  if (TQuelmarArchiveReference* archive = HeldArchive(*this))
    WorkingOnFile(
        archive->Id(),
        [&] { return "discard \"" + (asset->Filename().empty() ? asset->GetArchivePath() : asset->Filename()) + "\" from"; },
        [&] { DeleteEntries(*archive, [&](std::vector<std::string>& ANames) { AppendAssetEntries(*asset, ANames); }); });
  FAssets->Remove(AId);
}

void TQuelmarAssetsGroup::DiscardFailedImport(const TGUID& AId)
{
  TQuelmarAsset* asset = FAssets->Find(AId);
  if (!asset)
    return;
  if (TQuelmarArchiveReference* archive = HeldArchive(*this)) {
    // The error on its way is the import's: a change that fails here leaves the archive as it was
    // (and an import's own change, open around this one, is undone with it).
    try {
      DeleteEntries(*archive, [&](std::vector<std::string>& ANames) { AppendAssetEntries(*asset, ANames); });
    } catch (const std::exception&) {
    }
  }
  FAssets->Remove(AId);
}

void TQuelmarAssetsGroup::Clear(bool ADeleteInArchive)
{
  ModifyBefore(TQuelmarPackageEvent::GroupClear, this);
  TQuelmarArchiveReference* archive = ADeleteInArchive ? HeldArchive(*this) : nullptr;
  // Everything of the group leaves the archive in one change, written before anything goes in
  // memory: a refused one leaves both as they were, and once it is written nothing is left that
  // may fail (the sub-groups go from memory alone, their entries gone with the group's).
  if (archive)
    WorkingOnFile(
        archive->Id(), [&] { return "clear the group \"" + GetArchivePath() + "\" of"; },
        [&] { DeleteEntries(*archive, [&](std::vector<std::string>& ANames) { AppendGroupEntries(*this, ANames); }); });
  Forget(archive != nullptr);
}

void TQuelmarAssetsGroup::Forget(bool ASubGroups)
{
  // Each sub-group is cleared as the group is, with its notifications; the assets are walked in
  // place, since a list of them would take memory.
  if (ASubGroups)
    for (const auto& [id, asset] : *FAssets) {
      TQuelmarAssetsGroupCollection* subGroups = asset->SubGroups();
      for (int i = 0; i < subGroups->Count(); ++i) {
        TQuelmarAssetsGroup* subGroup = subGroups->Items(i);
        subGroup->ModifyBefore(TQuelmarPackageEvent::GroupClear, subGroup);
        subGroup->Forget(true);
      }
      subGroups->Clear();
    }
  ModifyBefore(TQuelmarPackageEvent::AssetClear, FAssets.get());
  FAssets->Clear();
  ModifyAfter(TQuelmarPackageEvent::AssetClear, FAssets.get());
  ModifyAfter(TQuelmarPackageEvent::GroupClear, this);
}

void TQuelmarAssetsGroup::AssetsValueNotify(std::unique_ptr<TQuelmarAsset>& AAsset)
{
  ModifyBefore(TQuelmarPackageEvent::AssetRemove, AAsset.get());
  AAsset.reset();
  ModifyAfter(TQuelmarPackageEvent::AssetRemove, nullptr);
}

int64_t TQuelmarAssetsGroup::GetSize() const
{
  int64_t size = static_cast<int64_t>(sizeof(*this) + sizeof(TQuelmarAssetDictionary));
  for (const auto& [id, asset] : *FAssets)
    size += 16 + asset->GetSize();
  return size;
}

std::unique_ptr<TJSONDocument> TQuelmarAssetsGroup::ToJSON() const
{
  std::unique_ptr<TJSONDocument> doc = NewObject();
  JSONAddInt(*doc, "Id", ID(), doc->GetAllocator());
  AddStringMember(*doc, "Descr", FDescr);
  AddStringMember(*doc, "Version", SDescriptorVersion);
  if (FAssetClass)
    AddStringMember(*doc, "AssetClass", FAssetClass->QualifiedClassName());
  return doc;
}

void TQuelmarAssetsGroup::FromJSON(const TJSONValue& AObject)
{
  if (!Member(AObject, "Id"))
    throw EQuelmarAssetsException("failed to read group from json - missing \"Id\" field");
  if (const TJSONValue* descr = Member(AObject, "Descr"))
    FDescr = ValueText(*descr);
}

std::string TQuelmarAssetsGroup::Log(const std::string& AIndent)
{
  std::string text = Format("%s%s (%s)", AIndent, FDescr, GetAssetClassName()) + "\r\n";
  const std::string inner = AIndent + AIndent;
  for (TQuelmarAsset* asset : FAssets->Values())
    text += asset->Log(inner);
  return text;
}

void TQuelmarAssetsGroup::ModifyBefore(TQuelmarPackageEvent AEvent, TObject* AItem) const
{
  if (TQuelmarAssetsPackage* package = GetPackage())
    package->ModifyBefore(AEvent, AItem);
}

void TQuelmarAssetsGroup::ModifyAfter(TQuelmarPackageEvent AEvent, TObject* AItem) const
{
  if (TQuelmarAssetsPackage* package = GetPackage())
    package->ModifyAfter(AEvent, AItem);
}

// =============================================================================================
// TQuelmarAssetsPackageCollection

TQuelmarAssetsPackageCollection::TQuelmarAssetsPackageCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, CollectionItemClassOf<TQuelmarAssetsPackage>())
{
}

TQuelmarAssetsPackage* TQuelmarAssetsPackageCollection::Items(int AIndex) const
{
  return static_cast<TQuelmarAssetsPackage*>(TCollection::Items(AIndex));
}

TQuelmarVaultrix* TQuelmarAssetsPackageCollection::GetManager() const { return dynamic_cast<TQuelmarVaultrix*>(Owner()); }

// =============================================================================================
// TQuelmarAssetsPackage

TQuelmarAssetsPackage::TQuelmarAssetsPackage(TCollection* ACollection) : TCollectionItem(ACollection) { Initialize(); }

TQuelmarAssetsPackage::~TQuelmarAssetsPackage()
{
  Close();
  FGroups.reset();
}

void TQuelmarAssetsPackage::Assign(const TPersistent* Source)
{
  auto* item = const_cast<TPersistent*>(Source);
  ModifyBefore(TQuelmarPackageEvent::PackageAssign, item);
  const auto* source = dynamic_cast<const TQuelmarAssetsPackage*>(Source);
  if (!source) {
    TCollectionItem::Assign(Source);
    return;
  }
  FGUID = source->FGUID;
  FDescr = source->FDescr;
  SetGroups(source->FGroups.get());
  ModifyAfter(TQuelmarPackageEvent::PackageAssign, item);
}

void TQuelmarAssetsPackage::SetDisplayName(const std::string& Value)
{
  ModifyBefore(TQuelmarPackageEvent::PackageName, this);
  FDescr = Value;
  ModifyAfter(TQuelmarPackageEvent::PackageName, this);
}

TQuelmarVaultrix* TQuelmarAssetsPackage::GetManager() const
{
  const auto* collection = dynamic_cast<const TQuelmarAssetsPackageCollection*>(Collection());
  return collection ? collection->GetManager() : nullptr;
}

void TQuelmarAssetsPackage::SetGroups(const TQuelmarAssetsGroupCollection* AGroups)
{
  ModifyBefore(TQuelmarPackageEvent::GroupAssign, FGroups.get());
  if (!FGroups)
    Initialize();
  if (AGroups && AGroups != FGroups.get())
    FGroups->Assign(AGroups);
  ModifyAfter(TQuelmarPackageEvent::GroupAssign, FGroups.get());
}

TQuelmarArchiveReferences& TQuelmarAssetsPackage::Registry(const char* AContext) const
{
  TQuelmarVaultrix* manager = GetManager();
  if (!manager)
    throw Exception(std::string("missing vaultrix reference in package") + AContext);
  if (!manager->ArchiveReferences())
    throw Exception(std::string("missing archive references in vaultrix") + AContext);
  return *manager->ArchiveReferences();
}

TQuelmarArchiveReference* TQuelmarAssetsPackage::GetArchive()
{
  if (FArchive)
    return FArchive;
  TQuelmarArchiveReferences& registry = Registry("");
  // The reference names the file itself: a stored name with placeholders would otherwise open a
  // file literally called "{DOCS}...".
  FArchive = FFilename.empty() ? registry.CreateArchiveInMemory(FDescr) : registry.CreateArchiveByFilename(ExpandPath(FFilename));
  return FArchive;
}

void TQuelmarAssetsPackage::Close()
{
  if (!FArchive)
    return;
  // DecRef may free the reference: drop our pointer first.
  TQuelmarArchiveReference* archive = std::exchange(FArchive, nullptr);
  archive->DecRef();
}

void TQuelmarAssetsPackage::Initialize()
{
  ModifyBefore(TQuelmarPackageEvent::PackageInitialize, this);
  if (!FGroups) {
    FGUID = TGUID::NewGuid();
    FGroups = std::make_unique<TQuelmarAssetsGroupCollection>(this);
  }
  for (TQuelmarAssetClass assetClass : TQuelmarAssetMetaClass::StandardClasses())
    AddGroup(assetClass);
  ModifyAfter(TQuelmarPackageEvent::PackageInitialize, this);
}

TQuelmarAssetsGroup* TQuelmarAssetsPackage::AddGroup(TQuelmarAssetClass AClass)
{
  ModifyBefore(TQuelmarPackageEvent::GroupAdd, nullptr);
  if (!FGroups || !AClass)
    return nullptr;
  if (TQuelmarAssetsGroup* existing = GetGroup(AClass->GetGroupDescr()))
    return existing;
  TQuelmarAssetsGroup* group = TQuelmarAssetsGroup::CreateForAsset(FGroups.get(), AClass);
  group->SetDisplayName(AClass->GetGroupDescr());
  ModifyAfter(TQuelmarPackageEvent::GroupAdd, group);
  return group;
}

void TQuelmarAssetsPackage::RemoveGroup(int AIndex)
{
  ModifyBefore(TQuelmarPackageEvent::GroupRemove, nullptr);
  if (TQuelmarAssetsGroup* group = GetGroup(AIndex)) {
    group->Clear(false);
    FGroups->Delete(group->Index());
  }
  ModifyAfter(TQuelmarPackageEvent::GroupRemove, nullptr);
}

void TQuelmarAssetsPackage::RemoveGroup(const std::string& AName) { RemoveGroup(GetGroupIndex(AName)); }

void TQuelmarAssetsPackage::ClearGroup(int AIndex, bool ADeleteInArchive)
{
  if (TQuelmarAssetsGroup* group = GetGroup(AIndex))
    group->Clear(ADeleteInArchive);
}

TQuelmarAssetsGroup* TQuelmarAssetsPackage::GetGroup(int AIndex) const { return GroupAt(FGroups.get(), AIndex); }

TQuelmarAssetsGroup* TQuelmarAssetsPackage::GetGroup(std::string_view AName) const { return GetGroup(GetGroupIndex(AName)); }

int TQuelmarAssetsPackage::GetGroupIndex(std::string_view AName) const { return GroupIndexOfName(FGroups.get(), AName); }

int TQuelmarAssetsPackage::GetGroupIndex(const TQuelmarAssetsGroup* AGroup) const { return GroupIndexOf(FGroups.get(), AGroup); }

TQuelmarAssetsGroup* TQuelmarAssetsPackage::GetGroupByExtension(std::string_view AExtension) const
{
  return GroupForExtension(FGroups.get(), AExtension);
}

void TQuelmarAssetsPackage::FreeGroups()
{
  if (!FGroups)
    return;
  // Last first, as the collection frees its items; each group announces its clearing while the
  // package can still be reached from it.
  while (FGroups->Count() > 0) {
    const int last = FGroups->Count() - 1;
    FGroups->Items(last)->Clear(false);
    FGroups->Delete(last);
  }
}

void TQuelmarAssetsPackage::Clear(bool ADeleteInArchive)
{
  ModifyBefore(TQuelmarPackageEvent::PackageClear, this);
  // One change, written before the groups go: every entry goes, or (refused) none; a refusal for
  // want of memory names the package.
  if (ADeleteInArchive && FArchive)
    WorkingOnFile(FArchive->Id(), [] { return "clear"; }, [&] {
      DeleteEntries(*FArchive, [&](std::vector<std::string>& ANames) {
        ANames = FArchive->GetFileNames();
        std::reverse(ANames.begin(), ANames.end());
      });
    });
  FreeGroups();
  ModifyAfter(TQuelmarPackageEvent::PackageClear, this);
}

void TQuelmarAssetsPackage::LoadFromFile(const std::string& APath)
{
  ModifyBefore(TQuelmarPackageEvent::PackageLoad, this);
  // An opening that finds no memory is refused naming the package file.
  OpeningFile(APath, [&] {
    Close();
    Clear(false);
    // A stored name with placeholders that still names this file stays as it is.
    if (ExpandPath(FFilename) != APath)
      FFilename = APath;
    FArchive = Registry(" on loading from file").CreateArchiveByFilename(APath);
    // What loads is the package's view of the file: a change another program makes to the file
    // afterwards refuses the package's changes until it is loaded anew.
    FArchive->GuardPackageView();
    try {
      Initialize();
      LoadAssetsFromArchive();
    } catch (...) {
      // An opening refused where there was no file leaves none: the empty archive the reference
      // made for it goes (nothing when another package shares the reference).
      if (FArchive->RefCount() == 1)
        LeaveNoFileOfRefusedImport(*FArchive);
      throw;
    }
  });
  ModifyAfter(TQuelmarPackageEvent::PackageLoad, this);
}

void TQuelmarAssetsPackage::LoadFromStream(TStream& AStream)
{
  ModifyBefore(TQuelmarPackageEvent::PackageLoad, this);
  // An opening that finds no memory is refused naming the package.
  OpeningFile(FDescr, [&] {
    Close();
    Clear(false);
    FArchive = Registry(" on loading from stream").CreateArchiveByStream(FDescr, &AStream);
    Initialize();
    LoadAssetsFromArchive();
  });
  ModifyAfter(TQuelmarPackageEvent::PackageLoad, this);
}

void TQuelmarAssetsPackage::LoadAssetsFromArchive()
{
  FLoadFailures.clear();
  FRecoveryNotice.clear();
  if (!FArchive)
    return;
  // One open archive for the whole load; nothing is written. An entry that fails to read costs
  // its asset (or its group), not the package: the rest loads, and the failures are noted.
  TQuelmarArchiveSession session(*FArchive);
  FRecoveryNotice = FArchive->TakeRecoveryNotice();
  const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(FArchive->Stream()->Size(), 0));
  FInflateBudget = std::make_unique<TInflateBudget>(
      Format("package \"%s\" (all its entries together)", FDescr), InflateBoundFor(size, PackageInflateFloor), size);
  const TArchiveListing listing(*FArchive);
  TLoadedGroups loaded;
  std::vector<std::string_view> parts;
  for (const std::string& name : listing.Names()) {
    SplitPath(name, parts);
    TQuelmarAssetsGroup* group = GroupByFolder(FGroups.get(), parts[0]);
    if (!group && !loaded.Find(parts[0], group)) {
      group = LoadGroupPart(FGroups.get(), FArchive, std::string(parts[0]), &listing, &FLoadFailures);
      loaded.Add(parts[0], group);
    }
    if (group && parts.size() == 3 && parts[2] == SAssetJSON)
      LoadAsset(FArchive, group, JoinParts(parts, 2), listing, &FLoadFailures);
  }
  session.Close();
}

void TQuelmarAssetsPackage::SaveToFile(const std::string& APath)
{
  // A save that finds no memory is refused naming the file written, the package's in place; the
  // archive is as it was (the change undone, a copy never put in place), and so is what the
  // assets know of it.
  const auto what = [&] {
    return HasArchive() && SameFile(APath, FArchive->Id()) ? std::string("save")
                                                             : "save \"" + (HasArchive() ? FArchive->Id() : FDescr) + "\" into";
  };
  WorkingOnFile(APath, what, [&] {
    // The marks of the assets the save writes into the package's own archive, as they were before
    // it (KeepSaveMarks), given back should the save be refused: its change is undone.
    std::vector<TQuelmarAsset::TSaveMarks> marks;
    struct TKeeping {
      std::vector<TQuelmarAsset::TSaveMarks>*& Field;
      std::vector<TQuelmarAsset::TSaveMarks>* Before;
      ~TKeeping() { Field = Before; }
    } keeping{FSaveMarks, std::exchange(FSaveMarks, &marks)};
    try {
      // A package that never made its archive takes it now, so the copy is a valid (maybe empty)
      // package rather than nothing at all.
      GetArchive()->SaveToFile(this, APath);
    } catch (...) {
      // Last first: an asset written twice gets the marks it had before the first.
      for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark)
        mark->Asset->RestoreSaveMarks(*mark);
      throw;
    }
  });
}

void TQuelmarAssetsPackage::KeepSaveMarks(TQuelmarAsset& AAsset)
{
  if (FSaveMarks)
    FSaveMarks->push_back(AAsset.SaveMarks());
}

void TQuelmarAssetsPackage::SaveToStream(TStream& AStream) { GetArchive()->SaveToStream(this, AStream); }

void TQuelmarAssetsPackage::SaveGroupsToArchive(TQuelmarArchiveReference& AArchive)
{
  if (!FGroups)
    return;
  for (int i = 0; i < FGroups->Count(); ++i)
    FGroups->Items(i)->SaveToArchive(&AArchive);
}

void TQuelmarAssetsPackage::Refresh()
{
  if (FFilename.empty())
    return;
  const std::string name = FFilename;
  SetFilename(name);
}

void TQuelmarAssetsPackage::SetUserLoadOptions(const TQuelmarLoadOptions& AOptions)
{
  FUserOptions = AOptions;
  FUserOptionsSet = true;
}

void TQuelmarAssetsPackage::UnsetUserLoadOptions()
{
  FUserOptionsSet = false;
  FUserOptions = TQuelmarLoadOptions();
}

TQuelmarLoadOptions TQuelmarAssetsPackage::GetLoadOptions(const std::string& APath, const std::string& AExt,
                                                          TQuelmarAsset* AAsset)
{
  // The options are the file's import begun (the program asks for them before it imports, to show
  // them): an allocation they find no memory for refuses the file by name, as the import would.
  return ImportingFile(APath, [&] {
    if (!FUserOptionsSet)
      return TQuelmarLoadOptions::Create(APath, AExt, this, AAsset);
    TQuelmarLoadOptions options = FUserOptions;
    if (options.FileInfo.PathOrUID.empty())
      options.FileInfo.PathOrUID = APath;
    if (options.FileInfo.Ext.empty())
      options.FileInfo.Ext = AExt;
    return options;
  });
}

void TQuelmarAssetsPackage::SetFilename(const std::string& AValue)
{
  FFilename = AValue;
  if (FFilename.empty())
    return;
  const std::string realPath = ExpandPath(FFilename);
  // A bare file name lies in the current folder, and that is the folder to probe.
  std::string folder = ExtractFilePath(realPath);
  if (folder.empty())
    folder = "./";
  // A folder that does not exist yet has nothing to probe: the name is only stored.
  const bool folderExists = DirectoryExists(folder);
  if (folderExists) {
    bool writable = false;
    try {
      writable = GWriteProbe(folder);
    } catch (...) {
      writable = false;
    }
    if (!writable) {
      FFilename.clear();
      throw Exception("Failed to read/write package - missing write-access in folder: " + folder);
    }
  }
  if (!GetManager())
    return;
  // An existing file is loaded; a new one in an existing folder becomes an empty archive.
  if (FileExists(realPath) || folderExists)
    LoadFromFile(realPath);
}

TQuelmarAsset* TQuelmarAssetsPackage::FindAsset(std::string_view APath) const
{
  TQuelmarAssetsGroup* group = GetGroupByExtension(ExtractFileExt(APath));
  return group ? group->FindAssetByFilename(APath) : nullptr;
}

TQuelmarAsset* TQuelmarAssetsPackage::FindAssetByArchivePath(std::string_view APath) const
{
  const std::vector<std::string_view> parts = SplitPath(APath);
  TQuelmarAsset* container = nullptr; // none: the package itself
  for (size_t at = 0; at < parts.size(); at += 2) {
    TQuelmarAssetsGroup* group = GroupByFolder(container ? container->SubGroups() : FGroups.get(), parts[at]);
    if (!group || parts.size() - at < 3)
      return nullptr;
    TQuelmarAsset* asset = group->GetAssetFromId(StringToGUID(parts[at + 1]));
    if (!asset || parts.size() - at == 3)
      return asset;
    container = asset;
  }
  return nullptr;
}

TQuelmarAsset* TQuelmarAssetsPackage::AddAssetFromFile(const std::string& APath)
{
  // The group the file's kind needs is part of its import, and may find no memory as well.
  return ImportingFile(APath, [&]() -> TQuelmarAsset* {
    try {
      TQuelmarAssetsGroup* group = GroupForFile(APath);
      return group ? group->GetAssetFromFile(APath) : nullptr;
    } catch (...) {
      // Refused before any group took the file (no group takes its kind) as in the group's import:
      // it leaves no file where there was none.
      if (FArchive)
        LeaveNoFileOfRefusedImport(*FArchive);
      throw;
    }
  });
}

TQuelmarAssetsGroup* TQuelmarAssetsPackage::GroupForFile(const std::string& APath)
{
  if (!FGroups)
    return nullptr;
  const std::string extension = AnsiLowerCase(ExtractFileExt(APath));
  TQuelmarAssetsGroup* group = GetGroupByExtension(extension);
  if (!group) {
    TQuelmarAssetClass assetClass = TQuelmarAssetMetaClass::GetSupportedAssetClass(extension);
    if (!assetClass)
      throw EQuelmarAssetsException(Format("no valid asset group for this media type found: %s [\"%s\"]", APath, extension));
    AddGroup(assetClass);
    group = GetGroupByExtension(extension);
    if (!group)
      throw EQuelmarAssetsException(Format("no valid asset group for this media type added: %s [\"%s\"]", APath, extension));
  }
  return group;
}

TQuelmarAsset* TQuelmarAssetsPackage::GetAssetFromId(int AGroupIndex, const TGUID& AId)
{
  TQuelmarAssetsGroup* group = GetGroup(AGroupIndex);
  if (!group)
    InvalidGroup(AGroupIndex, GUIDToString(AId));
  return group->GetAssetFromId(AId);
}

TQuelmarAsset* TQuelmarAssetsPackage::GetAssetFromFile(int AGroupIndex, const std::string& APath)
{
  TQuelmarAssetsGroup* group = GetGroup(AGroupIndex);
  if (!group)
    InvalidGroup(AGroupIndex, APath);
  return group->GetAssetFromFile(APath);
}

TQuelmarAsset* TQuelmarAssetsPackage::GetAssetFromStream(int AGroupIndex, const std::string& AFilename, TStream* AStream)
{
  TQuelmarAssetsGroup* group = GetGroup(AGroupIndex);
  if (!group)
    InvalidGroup(AGroupIndex, AFilename);
  return group->GetAssetFromStream(AFilename, AStream);
}

TQuelmarAsset* TQuelmarAssetsPackage::GetOwnerAssetFromId(TQuelmarAsset* AOwner, int AIndex, const TGUID& AId)
{
  return AOwner ? AOwner->GetSubAssetFromId(AIndex, AId) : GetAssetFromId(AIndex, AId);
}

TQuelmarAsset* TQuelmarAssetsPackage::GetOwnerAssetFromFile(TQuelmarAsset* AOwner, int AIndex, const std::string& APath)
{
  return AOwner ? AOwner->GetSubAssetFromFile(AIndex, APath) : GetAssetFromFile(AIndex, APath);
}

namespace {

// How many threads prepare textures ahead; -1: the processor's, at most 4.
std::atomic<int> GTextureThreads{-1};

unsigned TextureThreads()
{
  const int set = GTextureThreads.load();
  if (set >= 0)
    return unsigned(set);
  // A few pictures at a time: each thread holds a picture's file, bitmap and PNG at once.
  constexpr unsigned MostThreads = 4;
  return std::min(MostThreads, std::thread::hardware_concurrency());
}

} // namespace

int TQuelmarAssetsPackage::SetTextureThreads(int AThreads) { return GTextureThreads.exchange(std::max(AThreads, -1)); }

namespace {

// The floor of a model import's bound: an import may hold 1 GiB of pictures (four 8192 x 8192
// ones) whatever its files' size, more only as 100 times the texture files it read.
std::atomic<uint64_t> GImportBoundFloor{uint64_t(1) << 30};
std::mutex GImportFiguresLock;
TQuelmarAssetsPackage::TImportMemoryFigures GLastImportFigures;

} // namespace

uint64_t TQuelmarAssetsPackage::SetImportBoundFloor(uint64_t ABytes) { return GImportBoundFloor.exchange(ABytes); }

uint64_t TQuelmarAssetsPackage::ImportBoundFloor() { return GImportBoundFloor.load(); }

TQuelmarAssetsPackage::TImportMemoryFigures TQuelmarAssetsPackage::LastImportMemory()
{
  std::lock_guard lock(GImportFiguresLock);
  return GLastImportFigures;
}

void TQuelmarAssetsPackage::NoteImportMemory(const TMemoryBound& ABound)
{
  std::lock_guard lock(GImportFiguresLock);
  GLastImportFigures = {ABound.Limit(), ABound.MostHeld()};
}

void TQuelmarAssetsPackage::FixImportBound(const std::vector<std::string>& APaths)
{
  if (!FImportBound)
    return;
  // Each file once, however many names reach it; one as large as no picture may be counts as one
  // just past that, as its reading does.
  struct TFileKey {
    uint64_t Device, Inode;
    bool operator==(const TFileKey&) const = default;
  };
  struct TFileKeyHash {
    size_t operator()(const TFileKey& AKey) const
    {
      return std::hash<uint64_t>()(AKey.Inode * 0x9E3779B97F4A7C15ull ^ AKey.Device);
    }
  };
  // A path the loader names again (materials sharing a picture) is not looked at again.
  std::unordered_set<std::string_view> named;
  std::unordered_set<TFileKey, TFileKeyHash> seen;
  named.reserve(APaths.size());
  seen.reserve(APaths.size());
  uint64_t bytes = 0;
  for (const std::string& path : APaths) {
    TFileState state;
    if (named.insert(path).second && FileStateOf(path, state) && seen.insert({state.Device, state.Inode}).second)
      bytes += std::min<uint64_t>(state.Size, MaxPictureFileSize + 1);
  }
  FImportBound->FixFiles(bytes);
}

std::unique_ptr<ITexturesAhead> TQuelmarAssetsPackage::PrepareTextures(TQuelmarAsset* AOwner,
                                                                      const std::vector<std::string>& APaths)
{
  // The import's verdicts do not depend on the order its textures come in: its bound is fixed from
  // every file named before the first picture is decoded, whether or not it is prepared ahead.
  FixImportBound(APaths);
  constexpr int TextureGroup = 1;
  TQuelmarAssetsGroup* group = AOwner ? AOwner->GetSubGroup(TextureGroup) : GetGroup(TextureGroup);
  if (!group)
    return nullptr;
  // What the import will import: the first file of each name the group does not hold yet.
  std::vector<std::string> paths;
  std::unordered_set<std::string> names;
  for (const std::string& path : APaths) {
    std::string name = ExtractFileName(path);
    if (!group->FindAssetByFilename(name) && names.insert(std::move(name)).second)
      paths.push_back(path);
  }
  const unsigned threads = TextureThreads();
  if (paths.empty() || threads == 0)
    return nullptr;
  const TPoint limits = UserLoadOptionsActive() ? UserLoadOptions().TextureLimits : TPoint();
  return std::make_unique<TQuelmarTexturesAhead>(std::move(paths), limits, int(threads), FTexturesAhead, FImportBound);
}

TQuelmarAsset* TQuelmarAssetsPackage::GetOwnerAssetFromStream(TQuelmarAsset* AOwner, int AIndex,
                                                              const std::string& AFilename, TStream* AStream)
{
  return AOwner ? AOwner->GetSubAssetFromStream(AIndex, AFilename, AStream) : GetAssetFromStream(AIndex, AFilename, AStream);
}

int64_t TQuelmarAssetsPackage::GetSize() const
{
  int64_t size = static_cast<int64_t>(sizeof(*this));
  if (FGroups) {
    size += static_cast<int64_t>(sizeof(TQuelmarAssetsGroupCollection));
    for (int i = 0; i < FGroups->Count(); ++i)
      size += FGroups->Items(i)->GetSize();
  }
  return size;
}

std::string TQuelmarAssetsPackage::Log() const
{
  std::string text = Format("%s (%s)", FDescr, FFilename) + "\r\n";
  if (FGroups)
    for (int i = 0; i < FGroups->Count(); ++i)
      text += FGroups->Items(i)->Log("    ");
  return text;
}

namespace {

// The folder a placeholder token stands for, in any ASCII letter case; nothing for a token that is
// none of ours. Only ASCII letters fold: Unicode's case mapping would take "{DOCſ}" (long s) and
// "{LıB}" (dotless i) for "{DOCS}" and "{LIB}", though a file system sees other names in them.
std::optional<std::string> PlaceholderFolder(std::string_view AToken)
{
  const std::string token = UpperCase(AToken);
  if (token == "{HOME}" || token == "{DOWNLOADS}")
    return UserDataFolder();
  if (token == "{ASSETS}")
    return UserDataFolder() + "assets/";
  if (token == "{DOCS}")
    return DocumentsFolder();
  if (token == "{LIB}")
    return ProgramFolder();
  if (token == "{PUBLIC}" || token == "{SHARED_DOWNLOADS}")
    return SharedDataFolder();
  if (token == "{SHARED_DOCS}")
    return PublicShareFolder();
  return std::nullopt;
}

} // namespace

std::string TQuelmarAssetsPackage::ExpandPathVariable(std::string_view AToken)
{
  // A brace is an ordinary character of a file name: what is not a placeholder names a real folder
  // or file, and any other spelling of it would name another one on a case-sensitive file system.
  std::optional<std::string> folder = PlaceholderFolder(AToken);
  return folder ? std::move(*folder) : std::string(AToken);
}

std::string TQuelmarAssetsPackage::ExpandPath(std::string_view APath)
{
  std::string result;
  result.reserve(APath.size());
  size_t at = 0;
  while (at < APath.size()) {
    const size_t open = APath.find('{', at);
    if (open == std::string_view::npos) {
      result.append(APath.substr(at));
      break;
    }
    result.append(APath.substr(at, open - at));
    // A placeholder runs to the next '}' and holds no '{': at a '{' before the '}', or with no '}'
    // at all, this brace is part of a name, and the scan goes on behind it, each character once.
    const size_t next = APath.find_first_of("{}", open + 1);
    if (next != std::string_view::npos && APath[next] == '}') {
      const std::string_view token = APath.substr(open, next + 1 - open);
      // A token that is none of ours stays as written, braces and letter case alike.
      const std::optional<std::string> folder = PlaceholderFolder(token);
      result.append(folder ? std::string_view(*folder) : token);
      at = next + 1;
      continue;
    }
    result += '{';
    at = open + 1;
  }
  return NormalizePathDelimiters(result);
}

std::string TQuelmarAssetsPackage::NormalizePathDelimiters(std::string_view APath)
{
  std::string path(APath);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool TQuelmarAssetsPackage::ProbeWriteAccess(const std::string& AFolder)
{
  return ProbeFileCreation(IncludeTrailingPathDelimiter(AFolder) + "chk.tmp");
}

TQuelmarAssetsPackage::TWriteProbe TQuelmarAssetsPackage::SetWriteProbe(TWriteProbe AProbe)
{
  return std::exchange(GWriteProbe, AProbe ? AProbe : &DefaultWriteProbe);
}

void TQuelmarAssetsPackage::ModifyBefore(TQuelmarPackageEvent AEvent, TObject* AItem)
{
  if (OnModifyBefore)
    OnModifyBefore(this, AEvent, AItem);
}

void TQuelmarAssetsPackage::ModifyAfter(TQuelmarPackageEvent AEvent, TObject* AItem)
{
  if (OnModifyAfter)
    OnModifyAfter(this, AEvent, AItem);
}

// =============================================================================================
// TQuelmarVaultrix

TQuelmarVaultrix::TQuelmarVaultrix(TComponent* AOwner)
    : TComponent(AOwner), FArchiveReferences(std::make_unique<TQuelmarArchiveReferences>(this)),
      FPackages(std::make_unique<TQuelmarAssetsPackageCollection>(this))
{
}

TQuelmarVaultrix::~TQuelmarVaultrix()
{
  // The packages release their archive references into the registry, so they go first.
  if (FPackages) {
    FPackages->Clear();
    FPackages.reset();
  }
  FArchiveReferences.reset();
}

void TQuelmarVaultrix::SetPackages(const TQuelmarAssetsPackageCollection* AValue)
{
  if (FPackages && AValue)
    FPackages->Assign(AValue);
}

TQuelmarAssetsPackage* TQuelmarVaultrix::AddEmptyPackage(const std::string& ADescription)
{
  if (!FPackages)
    return nullptr;
  auto* package = FPackages->Add<TQuelmarAssetsPackage>();
  package->SetDisplayName(ADescription);
  package->Initialize();
  return package;
}

int TQuelmarVaultrix::GetPackageIndex(const TGUID& AId) const
{
  if (!FPackages)
    return -1;
  for (int i = 0; i < FPackages->Count(); ++i)
    if (FPackages->Items(i)->GUID() == AId)
      return i;
  return -1;
}

int TQuelmarVaultrix::GetPackageIndex(std::string_view ADescription) const
{
  if (!FPackages)
    return -1;
  for (int i = 0; i < FPackages->Count(); ++i)
    if (FPackages->Items(i)->GetDisplayName() == ADescription)
      return i;
  return -1;
}

TQuelmarAssetsPackage* TQuelmarVaultrix::GetPackage(const TGUID& AId) const
{
  const int index = GetPackageIndex(AId);
  return index < 0 ? nullptr : FPackages->Items(index);
}

TQuelmarAssetsPackage* TQuelmarVaultrix::GetPackage(std::string_view ADescription) const
{
  const int index = GetPackageIndex(ADescription);
  return index < 0 ? nullptr : FPackages->Items(index);
}

void TQuelmarVaultrix::RemovePackage(const TGUID& AId)
{
  const int index = GetPackageIndex(AId);
  if (index >= 0)
    FPackages->Delete(index);
}

void TQuelmarVaultrix::RemovePackage(std::string_view ADescription)
{
  const int index = GetPackageIndex(ADescription);
  if (index >= 0)
    FPackages->Delete(index);
}

TQuelmarAssetsPackage* TQuelmarVaultrix::LoadPackageFromFile(const std::string& APath)
{
  // An opening that finds no memory is refused naming the package file.
  return OpeningFile(APath, [&]() -> TQuelmarAssetsPackage* {
    TQuelmarAssetsPackage* package = AddEmptyPackage(ExtractFileName(APath));
    if (!package)
      return nullptr;
    try {
      package->LoadFromFile(APath);
    } catch (...) {
      // A package that failed to load is no package of the manager's: no look-up may find it half
      // loaded, and its archive reference goes with it.
      FPackages->Delete(package->Index());
      throw;
    }
    return package;
  });
}

int64_t TQuelmarVaultrix::GetSize() const
{
  if (!FPackages)
    return 0;
  int64_t size = static_cast<int64_t>(sizeof(*this) + sizeof(TQuelmarAssetsPackageCollection));
  for (int i = 0; i < FPackages->Count(); ++i)
    size += FPackages->Items(i)->GetSize();
  return size;
}

void TQuelmarVaultrix::ClearPackages()
{
  if (FPackages)
    FPackages->Clear();
}

void TQuelmarVaultrix::Refresh()
{
  if (!FPackages)
    return;
  for (int i = 0; i < FPackages->Count(); ++i)
    FPackages->Items(i)->Refresh();
}
