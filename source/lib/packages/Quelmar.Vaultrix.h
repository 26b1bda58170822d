#pragma once
// The package model: the package manager, packages, their asset groups, the asset classes with
// their JSON descriptors, all kept inside zip archives reached through archive references.
//
// A package is one zip archive. It holds ten standard groups (MODEL, TEXTURE, AUDIO, VIDEO, MISC,
// DIALOGUE, INVENTORY, SCRIPT, PREFAB, SKILLS, at those indices) plus any further group its archive
// names; each group holds assets of one asset class keyed by GUID, in insertion order; an asset may
// own sub-groups (a model keeps its textures in its own TEXTURE sub-group). Imports and descriptor
// writes go into the archive at once; saving into the archive's own file writes the groups into
// it, saving elsewhere writes them into a copy and leaves the archive as it is.
//
// Archive layout (entry names use '/'):
//   GROUP/group.json                     descriptor of a group
//   GROUP/{GUID}/asset.json              descriptor of an asset
//   GROUP/{GUID}/FILE                    the asset's data, FILE being its file name
//   GROUP/{GUID}/SUB/group.json, GROUP/{GUID}/SUB/{GUID2}/...   sub-groups and their assets
//
// Asset classes are class references here: one TQuelmarAssetMetaClass object per asset class
// carries its class-level operations (group id and name, extensions, import) and its factory. The
// twelve classes are entered into the platform's class registry by RegisterVaultrixClasses(), which
// the program and the tests call at start-up; descriptors name their classes through it.
//
// Everything here runs on the main thread; only the pictures of the textures a model import
// prepares ahead are read, decoded and encoded on threads of their own, which see no package object
// (Quelmar.Vaultrix.TexturesAhead.h). Change notifications go to the package's OnModifyBefore
// and OnModifyAfter handlers. Objects being destroyed send none: a package's Clear and RemoveGroup
// clear each group with its notifications before freeing it, sub-groups come and go silently.
#include "lib/formats/obm/Quelmar.DefTypes.LoadOptions.h"
#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "lib/formats/Quelmar.JSON.h"
#include "lib/packages/Quelmar.Vaultrix.Archive.h"
#include "platform/Bitmap.h"
#include "platform/ClassRegistry.h"
#include "platform/Components.h"
#include "platform/Exceptions.h"
#include "platform/Generics.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "platform/ZLib.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TModelDef;
class TQuelmarVaultrix;
class TQuelmarAssetsPackage;
class TQuelmarAssetsGroup;
class TQuelmarAssetsGroupCollection;
class TQuelmarAsset;
class TQuelmarAssetMetaClass;
class TQuelmarSkillSystem;
class TQuelmarTexturesAhead;
class TTextureCharge;
class TMemoryBound;
struct TPreparedTexture;
struct TFileState;
class TQuelmarDialogueSystem;
class TQuelmarInventory;

// A class reference to TQuelmarAsset or one of its descendants.
using TQuelmarAssetClass = const TQuelmarAssetMetaClass*;

// The exception of the package model. It is of the silent kind: an uncaught one shows no message,
// so callers that want the text catch it and show it.
class EQuelmarAssetsException : public EAbort {
public:
  explicit EQuelmarAssetsException(std::string message) : EAbort(std::move(message)) {}
};

// The change notifications of a package, its groups and its assets (ordinal values are stable).
enum class TQuelmarPackageEvent {
  PackageModified,   // 0, sent by nothing
  PackageInitialize, // 1
  PackageClear,      // 2
  PackageName,       // 3
  PackageLoad,       // 4
  PackageAssign,     // 5
  GroupsModified,    // 6, sent by nothing
  GroupAssign,       // 7
  GroupAdd,          // 8
  GroupRemove,       // 9
  GroupClear,        // 10
  AssetsModified,    // 11, sent by nothing
  AssetAdd,          // 12
  AssetRemove,       // 13
  AssetClear         // 14
};

// ASender: the package; AItem: the object the event concerns, or nullptr (see each operation).
using TOnPackageEvent = std::function<void(TQuelmarAssetsPackage* ASender, TQuelmarPackageEvent AEvent, TObject* AItem)>;

enum class TQuelmarLevelOfDetail { LowQuality, MediumQuality, HighQuality, ExcellentQuality };

// =============================================================================================
// Asset class references

class TQuelmarAssetMetaClass : public TMetaClass {
public:
  using TAssetFactory = std::unique_ptr<TQuelmarAsset> (*)(TQuelmarAssetsGroup* AGroup);

  // AGroupId -1, an empty group name and no extensions mark a class without a table row (the
  // abstract bases).
  template <class T>
  TQuelmarAssetMetaClass(std::string_view AQualifiedName, const TMetaClass* AParent, TClassOf<T>, int AGroupId,
                         std::string AGroupDescr, std::vector<std::string> AExtensions)
      : TMetaClass(AQualifiedName, AParent, typeid(T), {},
                   [](const TObject* o) { return dynamic_cast<const T*>(o) != nullptr; }),
        FFactory(MakeAssetFactory<T>()), FGroupId(AGroupId), FGroupDescr(std::move(AGroupDescr)),
        FExtensions(std::move(AExtensions))
  {
  }

  // The row of the asset class table (-1 without one), the group name, the supported extensions
  // (lower case, with the dot).
  int GetGroupId() const { return FGroupId; }
  const std::string& GetGroupDescr() const { return FGroupDescr; }
  const std::vector<std::string>& GetSupportedExtensions() const { return FExtensions; }
  // Exact, case-sensitive: callers lower-case the extension first.
  bool IsExtensionSupported(std::string_view AExtension) const;

  // A new asset of this class in the group (not added to it). Raises EInvalidOperation for an
  // abstract class.
  std::unique_ptr<TQuelmarAsset> CreateAsset(TQuelmarAssetsGroup* AGroup) const;
  bool CanCreateAsset() const { return FFactory != nullptr; }

  // Opens the file for reading and hands it to ImportFromStream; the file is closed afterwards,
  // whether the import succeeded or not.
  virtual TQuelmarAsset* ImportFromFile(TQuelmarAssetsGroup* AGroup, const std::string& APath) const;
  // The asset the stream became in the group (added to its dictionary without notification), or
  // nullptr. Abstract in the base.
  virtual TQuelmarAsset* ImportFromStream(TQuelmarAssetsGroup* AGroup, const std::string& APath, TStream* AStream) const;
  // ImportFromFile for a caller that has searched the group for the path's file name and found no
  // asset (the group's imports): the model class then searches no more.
  virtual TQuelmarAsset* ImportNewFromFile(TQuelmarAssetsGroup* AGroup, const std::string& APath) const
  {
    return ImportFromFile(AGroup, APath);
  }
  // Reads ASSET PATH/asset.json into the group (with its data and sub-assets): the new asset, the
  // group's asset of the same GUID when it had one, or nullptr when the descriptor is missing or
  // names no registered asset class.
  static TQuelmarAsset* LoadFromArchive(TQuelmarArchiveReference* AArchive, TQuelmarAssetsGroup* AGroup,
                                        const std::string& AAssetPath);

  // The first class of the table, in table order, that lists the extension (exact match).
  static TQuelmarAssetClass GetSupportedAssetClass(std::string_view AExtension);
  // The ten classes of the table, at their group ids.
  static const std::array<TQuelmarAssetClass, 10>& StandardClasses();

private:
  template <class T>
  static TAssetFactory MakeAssetFactory()
  {
    if constexpr (std::is_abstract_v<T>)
      return nullptr;
    else
      return [](TQuelmarAssetsGroup* AGroup) -> std::unique_ptr<TQuelmarAsset> { return std::make_unique<T>(AGroup); };
  }

  TAssetFactory FFactory;
  int FGroupId;
  std::string FGroupDescr;
  std::vector<std::string> FExtensions;
};

// The texture class: files are not opened at import; the bitmap is decoded when first needed.
class TQuelmarTextureAssetMetaClass : public TQuelmarAssetMetaClass {
public:
  using TQuelmarAssetMetaClass::TQuelmarAssetMetaClass;
  TQuelmarAsset* ImportFromFile(TQuelmarAssetsGroup* AGroup, const std::string& APath) const override;
  TQuelmarAsset* ImportFromStream(TQuelmarAssetsGroup* AGroup, const std::string& APath, TStream* AStream) const override;
};

// The byte-stream classes: the asset keeps the file's bytes.
class TQuelmarStreamAssetMetaClass : public TQuelmarAssetMetaClass {
public:
  using TQuelmarAssetMetaClass::TQuelmarAssetMetaClass;
  TQuelmarAsset* ImportFromStream(TQuelmarAssetsGroup* AGroup, const std::string& APath, TStream* AStream) const override;
};

// The model class: model files are read through the loader registry, whose loader adds the model
// asset to the package's MODEL group itself.
class TQuelmarModelAssetMetaClass : public TQuelmarAssetMetaClass {
public:
  using TQuelmarAssetMetaClass::TQuelmarAssetMetaClass;
  // Reads the stream through the loader registry (the loader of the path's extension; none raises
  // EQuelmarLoaderException), then finds the asset the loader made in the group by the file's
  // name and writes it into the archive. Raises "autocreated asset not found for <path>" when the
  // group has none (a sub-group: the loader adds its asset to the package's group 0).
  TQuelmarAsset* ImportFromStream(TQuelmarAssetsGroup* AGroup, const std::string& APath, TStream* AStream) const override;
  TQuelmarAsset* ImportNewFromFile(TQuelmarAssetsGroup* AGroup, const std::string& APath) const override;

private:
  // ASearched: the group holds no asset of the path's name (the caller looked).
  TQuelmarAsset* Import(TQuelmarAssetsGroup* AGroup, const std::string& APath, TStream* AStream, bool ASearched) const;
};

// Enters the twelve asset classes into the class registry, in this order: TQuelmarAsset,
// TQuelmarTextureAsset, TQuelmarModelAsset, TQuelmarStreamAsset, TQuelmarAudioAsset,
// TQuelmarVideoAsset, TQuelmarMiscAsset, TQuelmarDialogueAsset, TQuelmarInventoryAsset,
// TQuelmarScriptAsset, TQuelmarPrefabAsset, TQuelmarSkillsAsset, and installs the package layer's
// side of the package link through which the definitions, loaders and scene reach assets and
// packages (Quelmar.Vaultrix.PackageLink.h). Calling it again does nothing more.
void RegisterVaultrixClasses();
void UnregisterVaultrixClasses();
// The registered asset class of that qualified name ("Quelmar.Vaultrix.TQuelmarTextureAsset"), or
// nullptr (also for a registered class that is no asset class).
TQuelmarAssetClass FindAssetClass(std::string_view AQualifiedName);

// =============================================================================================
// Descriptor text

// A JSON object as descriptor text, written by the system's JSON writer: compact, members in
// order, '"' '\' '/' escaped with a backslash, \b \t \n \f \r, every other character below 32 or
// above 127 as \uXXXX (UTF-16 units, upper-case hex; malformed UTF-8 gives U+FFFD per byte).
// The text is pure ASCII. Descriptors are read by the same module's depth-limited reader.
std::string DescriptorToText(const TJSONValue& AValue);

// =============================================================================================
// Assets

// The assets of a group by GUID, in insertion order, and by file name. It owns them: a removed
// asset is handed to OnValueRemoved (which may free it between its notifications) and freed
// afterwards.
class TQuelmarAssetDictionary : public TObject {
public:
  using TRemoveNotify = std::function<void(std::unique_ptr<TQuelmarAsset>& AAsset)>;

  int Count() const { return FItems.Count(); }
  bool IsEmpty() const { return FItems.IsEmpty(); }
  bool ContainsKey(const TGUID& AKey) const { return FItems.ContainsKey(AKey); }
  // The asset under the key, or nullptr.
  TQuelmarAsset* Find(const TGUID& AKey) const;
  // Raises EDuplicateKeyError "Duplicates not allowed" (the asset is then freed).
  TQuelmarAsset* Add(const TGUID& AKey, std::unique_ptr<TQuelmarAsset> AAsset);
  void Remove(const TGUID& AKey);
  // Removes every asset, in insertion order.
  void Clear();
  std::vector<TQuelmarAsset*> Values() const;
  std::vector<TGUID> Keys() const { return FItems.Keys(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  // The first asset (in insertion order) whose file name is exactly AName, or nullptr (always for
  // an empty name): one hash lookup, whatever the number of assets.
  TQuelmarAsset* FindByFilename(const std::string& AName) const;
  // Gives an asset of the dictionary the file name AName: done whole, or (no memory) not at all.
  void Rename(TQuelmarAsset& AAsset, std::string AName);

  TRemoveNotify OnValueRemoved;

private:
  // The list of assets named AName, with room made for one more (none for an empty name, which
  // finds nothing); an error leaves the index as it was.
  using TNameSlot = std::optional<std::unordered_map<std::string, std::vector<TQuelmarAsset*>>::iterator>;
  TNameSlot ReserveName(const std::string& AName);
  // Enters the asset into the list ReserveName made room in.
  static void Place(std::vector<TQuelmarAsset*>& ANamed, TQuelmarAsset& AAsset) noexcept;
  void Unname(const TQuelmarAsset& AAsset, const std::string& AName);

  TOrderedDictionary<TGUID, std::unique_ptr<TQuelmarAsset>> FItems;
  // Assets by file name, each name's in the order they were added (almost always one).
  std::unordered_map<std::string, std::vector<TQuelmarAsset*>> FByName;
  uint64_t FAdded = 0; // how many were ever added: the place of the next
};

// The abstract asset.
class TQuelmarAsset : public TPersistent {
public:
  // Sets the group (none for a free-standing asset), makes the sub-group collection and a new GUID.
  explicit TQuelmarAsset(TQuelmarAssetsGroup* AGroup);
  ~TQuelmarAsset() override;
  TQuelmarAsset(const TQuelmarAsset&) = delete;
  TQuelmarAsset& operator=(const TQuelmarAsset&) = delete;

  static const TQuelmarAssetMetaClass& StaticClass();
  // The class reference of this object's class.
  virtual const TQuelmarAssetMetaClass& GetAssetClass() const = 0;

  TQuelmarAssetsGroup* Group() const { return FGroup; }
  TQuelmarAssetsGroupCollection* SubGroups() const { return FSubGroups.get(); }
  const TGUID& Id() const { return FId; }
  void SetId(const TGUID& AId) { FId = AId; }
  // The file name without folder. The group an asset belongs to finds it by that name. Renaming an
  // asset of a group is a change of the asset (Modified): its package's archive holds its data
  // under the former name (FormerName) until the next save, which writes them under the new one and
  // takes the former entry out. A rename that finds no memory leaves the asset as it was; in a
  // package that holds its archive it is refused naming the package: EOutOfMemory '"<package>":
  // there is no memory to rename "<file name>" in it'.
  const std::string& Filename() const { return FFilename; }
  void SetFilename(const std::string& AValue);
  // The name the asset's data entry has in its package's archive, when a rename not saved yet
  // made it another than Filename; empty otherwise.
  const std::string& FormerName() const { return FFormerName; }
  // The name of the data entry the package's archive holds for the asset: FormerName, else Filename.
  const std::string& StoredName() const { return FFormerName.empty() ? FFilename : FFormerName; }
  // What a save into the package's own archive changes of the asset (Modified, FormerName): a
  // package save keeps them as it marks the asset saved (TQuelmarAssetsPackage::KeepSaveMarks) and
  // gives them back when it is refused, so that the next save writes what this one did not.
  struct TSaveMarks {
    TQuelmarAsset* Asset;
    bool Modified;
    std::string FormerName;
  };
  TSaveMarks SaveMarks() { return {this, FModified, FFormerName}; }
  void RestoreSaveMarks(TSaveMarks& AMarks) noexcept;
  // The extension with its dot (may be empty).
  const std::string& Extension() const { return FExtension; }
  void SetExtension(const std::string& AValue) { FExtension = AValue; }
  bool Cached() const { return FCached; }
  void SetCached(bool AValue) { FCached = AValue; }
  // A free-standing asset (no group) whose holder frees it, such as a model definition's texture.
  bool IsStandalone() const { return FIsStandalone; }
  void SetIsStandalone(bool AValue) { FIsStandalone = AValue; }

  // The group's archive path, '/' and the GUID text (the GUID text alone without a group).
  virtual std::string GetArchivePath() const;
  // AAssetPath + "/asset.json".
  static std::string GetJSONPath(std::string_view AAssetPath);

  // Writes the descriptor (after the group's, when the archive lacks it) and what changed in the
  // sub-groups; the kinds add their data. Nothing without an archive. Written into its package's
  // own archive, the asset is no longer Modified.
  virtual void SaveToArchive(TQuelmarArchiveReference* AArchive, const std::string& AGroupPath);
  // What a package save writes of the asset: the whole asset when it is Modified or its descriptor
  // is missing from the archive, otherwise only what changed among its sub-assets.
  void SaveChangesToArchive(TQuelmarArchiveReference* AArchive, const std::string& AGroupPath);
  // Whether the asset changed since it was read from its package's archive or last written into
  // it. A new asset has; one read or written has not. Whatever changes the asset's content (a new
  // definition, an added animation, new bytes) sets it, so that the next save writes it.
  bool Modified() const { return FModified; }
  void SetModified(bool AValue = true) { FModified = AValue; }
  // Reads the asset's data from ASSET PATH/FILE; nothing in the base.
  virtual void LoadDataFromArchive(TQuelmarArchiveReference* AArchive, const std::string& AAssetPath) {}

  // Opens the file for reading and calls ImportFromStream(path, stream).
  void ImportFromFile(const std::string& APath);
  virtual void ImportFromStream(const std::string& APath, TStream* AStream) = 0;

  // An estimate of the memory held.
  virtual int64_t GetSize() const;
  // "Type", "Id", "Version", "Filename" (URL-encoded), "Extension".
  virtual std::unique_ptr<TJSONDocument> ToJSON() const;
  // Reads "Id" (required: Exception "failed to load asset - id not set"; text that is no GUID
  // raises EConvertError), "Filename" (URL-decoded) and "Extension" when present.
  virtual void FromJSON(const TJSONValue& AObject);

  // --- sub-groups ---
  // The sub-group named after the class's group, added when missing (no notification).
  TQuelmarAssetsGroup* AddSubGroup(TQuelmarAssetClass AClass);
  // Frees that sub-group and its assets (no notification, no archive change).
  void RemoveSubGroup(int AIndex);
  void RemoveSubGroup(const std::string& AName);
  // Clears that sub-group without touching the archive.
  void ClearSubGroup(int AIndex);
  TQuelmarAssetsGroup* GetSubGroup(int AIndex) const;
  TQuelmarAssetsGroup* GetSubGroup(std::string_view AName) const;
  int GetSubGroupIndex(std::string_view AName) const;
  int GetSubGroupIndex(const TQuelmarAssetsGroup* AGroup) const;
  TQuelmarAssetsGroup* GetSubGroupByExtension(std::string_view AExtension) const;
  TQuelmarAsset* FindSubAsset(std::string_view APath) const;
  bool SubAssetExists(std::string_view APath) const { return FindSubAsset(APath) != nullptr; }
  TQuelmarAsset* AddSubAssetFromFile(const std::string& APath);
  TQuelmarAsset* GetSubAssetFromId(int AIndex, const TGUID& AId);
  TQuelmarAsset* GetSubAssetFromFile(int AIndex, const std::string& APath);
  TQuelmarAsset* GetSubAssetFromStream(int AIndex, const std::string& AFilename, TStream* AStream);

  // "<indent><file name> (<extension>)" CR LF, then the sub-groups with the indent doubled.
  std::string Log(const std::string& AIndent) const;

protected:
  // The base part of SaveToArchive: the group's descriptor when missing, the asset's descriptor and
  // the sub-groups' changes. The kinds write their data after it and then call MarkSaved.
  void SaveDescriptorToArchive(TQuelmarArchiveReference* AArchive, const std::string& AGroupPath);
  // The asset was written completely into AArchive: when that is its package's own archive, it no
  // longer differs from it. (A copy written elsewhere leaves the package's archive as it was.)
  void MarkSaved(const TQuelmarArchiveReference* AArchive);
  // Once the data are written under the file name: the data entry of the name the asset had
  // before a rename leaves the archive (a save's copy too), as a discard would take it.
  void DropFormerEntry(TQuelmarArchiveReference& AArchive, const std::string& AAssetPath) const;

private:
  friend class TQuelmarAssetDictionary; // keeps FAddedAt

  TQuelmarAssetsGroup* FGroup;
  std::unique_ptr<TQuelmarAssetsGroupCollection> FSubGroups;
  TGUID FId;
  std::string FFilename;
  std::string FFormerName; // see FormerName
  std::string FExtension;
  uint64_t FAddedAt = 0; // the place its dictionary added it at, which orders assets of one name
  bool FCached = false;
  bool FIsStandalone = false;
  bool FModified = true;
};

// A decoded picture. Its data entry holds the bitmap encoded as PNG, whatever the file name says.
class TQuelmarTextureAsset : public TQuelmarAsset {
public:
  explicit TQuelmarTextureAsset(TQuelmarAssetsGroup* AGroup);
  ~TQuelmarTextureAsset() override;

  static const TQuelmarAssetMetaClass& StaticClass();
  const TQuelmarAssetMetaClass& GetAssetClass() const override { return StaticClass(); }

  // The path the texture was imported from, or the name it was adopted under.
  const std::string& OriginalFilename() const { return FOriginalFilename; }
  void SetOriginalFilename(const std::string& AValue) { FOriginalFilename = AValue; }
  // The decoded bitmap: held, else read from the package archive, else decoded from the source
  // file (or taken as a model import prepared it ahead from that file); nullptr (after logging)
  // when the source file is gone. The asset owns it. A decoded bitmap
  // larger than the package's active user load options allow (TextureLimits) is scaled down to
  // fit, keeping its proportions. Only a texture imported in this run reads its source file: for
  // one read from a descriptor "OriginalFilename" is a record of where the picture came from on
  // another machine, and following it would let a package pull a file of the user's disk into
  // itself on the next save. A source file of more than MaxPictureFileSize bytes (platform/Bitmap.h)
  // is refused by its size before a byte of it is read ("Loading bitmap failed (<path>): its <n>
  // bytes are more than a picture may have.").
  virtual TBitmap* GetBitmap();
  TBitmap* Bitmap() { return GetBitmap(); }
  // Decodes ASSET PATH/FILE of the archive; nullptr without archive or entry.
  virtual std::unique_ptr<TBitmap> LoadBitmapFromArchive(TQuelmarArchiveReference* AArchive);
  // The picture is decoded when first shown; a data entry the archive holds is checked now as far
  // as that needs no reading: one encrypted, compressed other than stored or deflated, or declaring
  // more than its bound raises, and the package opens without the asset.
  void LoadDataFromArchive(TQuelmarArchiveReference* AArchive, const std::string& AAssetPath) override;
  // Adopts an already decoded bitmap under the file name (a free-standing texture).
  virtual void ImportFromCachedBitmap(const std::string& AFilename, std::unique_ptr<TBitmap> ABitmap);

  void SaveToArchive(TQuelmarArchiveReference* AArchive, const std::string& AGroupPath) override;
  // Keeps the path; the stream is not read (the file is decoded when the bitmap is first needed).
  // An asset of a group refuses a path that leads to no regular file, as written or in another ASCII
  // letter case (EFOpenError "Cannot open file "<path>". No such file or directory", or the kind),
  // so that no texture of a package stands without its picture.
  void ImportFromStream(const std::string& APath, TStream* AStream) override;
  // The same for the picture file APath, named AName (the name its group gave it where an asset of
  // another file bears the file's own), remembering which file it is (AState, when known).
  void ImportFromSource(const std::string& APath, const std::string& AName, const TFileState* AState);
  // Whether the picture was imported from the file AState describes (in whatever spelling of its
  // path), or, where either file is not known, from the path APath as written.
  bool ImportedFrom(const std::string& APath, const TFileState* AState) const;
  std::unique_ptr<TJSONDocument> ToJSON() const override;
  // The base members and "OriginalFilename"; an empty "Extension" (a fresh texture's descriptor)
  // is taken from the file name, lower-cased, as decoding the picture takes it.
  void FromJSON(const TJSONValue& AObject) override;

  // Decodes the texture file at APath as its extension (lower-case, with the dot) says: the
  // platform's codecs, or the framework's DDS and TGA readers. Raises for another extension
  // ("Vaultrix.TextureAsset - unsupported file format ...") and for a file that is not there or
  // does not decode. Touches no asset: texture imports prepared ahead call it on other threads.
  // ACharge, when given, takes the file's bytes before they are read and the picture before its
  // pixels are allocated. Running out of memory in a model import's turn (ACharge's) raises
  // EDataOutOfMemory naming the texture as the part ("its texture "<path>"", and ", a picture of
  // <w> x <h> pixels" where the picture found none), so that the model is refused naming both;
  // otherwise the std::bad_alloc passes as it is.
  static std::unique_ptr<TBitmap> DecodeFile(const std::string& APath, const std::string& AExtension,
                                             TTextureCharge* ACharge = nullptr);
  // Scales the bitmap down, keeping its proportions, to fit ALimits (a coordinate of 0 leaves that
  // direction free). Touches no asset either.
  static void LimitSize(TBitmap& ABitmap, TPoint ALimits);

private:
  std::unique_ptr<TBitmap> DecodeSourceFile(const std::string& APath);
  // The package's texture limits while its user load options are active; none otherwise.
  TPoint TextureLimits() const;
  // Scales the bitmap down to the package's texture limit, when one is set.
  void ApplyTextureLimits(TBitmap& ABitmap) const;
  // The bitmap as PNG: the one prepared ahead along with it, else encoded now.
  TBytes EncodeBitmap(TBitmap& ABitmap);

  std::string FOriginalFilename;
  std::unique_ptr<TBitmap> FCachedBitmap;
  // The texture prepared ahead whose bitmap GetBitmap took last during SaveToArchive: its PNG (or
  // the failure to encode it) goes into the archive in place of an encoding of the bitmap.
  std::unique_ptr<TPreparedTexture> FPrepared;
  bool FWritingEntry = false; // SaveToArchive asks GetBitmap for the bitmap it writes
  bool FImportedFromSource = false; // OriginalFilename was given to an import in this run
  // The file imported from, as ImportFromSource found it (its device and inode).
  bool FSourceKnown = false;
  uint64_t FSourceDevice = 0, FSourceInode = 0;
};

// A model: a model definition, stored as an OBM file (compact JSON body, no options) under the
// imported file's name, with the descriptor's "Extension" ".obm". Its textures live in its TEXTURE
// sub-group.
class TQuelmarModelAsset : public TQuelmarAsset {
public:
  // Adds the ten standard sub-groups in table order.
  explicit TQuelmarModelAsset(TQuelmarAssetsGroup* AGroup);
  ~TQuelmarModelAsset() override;

  static const TQuelmarAssetMetaClass& StaticClass();
  const TQuelmarAssetMetaClass& GetAssetClass() const override { return StaticClass(); }

  // The definition the asset holds and owns, or none.
  TModelDef* Model() const { return FModel.get(); }
  // Takes the definition (freeing one held before) and links it back: its Asset is this asset.
  void SetModel(std::unique_ptr<TModelDef> AModel);

  // The descriptor, the sub-groups and, when a definition is held, the OBM file: one change of the
  // archive. Without a definition no data entry is written.
  void SaveToArchive(TQuelmarArchiveReference* AArchive, const std::string& AGroupPath) override;
  // Reads the definition from the stored OBM file through the loader registry, with this asset as
  // its target. An asset saved without a definition has no data entry and loads as an asset
  // without a definition.
  void LoadDataFromArchive(TQuelmarArchiveReference* AArchive, const std::string& AAssetPath) override;
  // The options with which the asset's definition is read: its package's GetLoadOptions for the
  // asset's file name and extension (the asset itself as target), or plain options without
  // package.
  TQuelmarLoadOptions GetLoadOptions() const;
  // Reads the file through the loader registry and, in a package, writes the asset at once. The
  // asset keeps the definition only when no other asset holds it: a loader that put it into the
  // package's model group leaves it there.
  void ImportFromStream(const std::string& APath, TStream* AStream) override;
  // The base estimate and the definition's.
  int64_t GetSize() const override;
  // True while LoadDataFromArchive reads the definition: what the definition names is in the
  // package or nowhere, never on the disk.
  bool ReadingFromArchive() const { return FReadingFromArchive; }

private:
  std::unique_ptr<TModelDef> FModel;
  bool FReadingFromArchive = false;
};

// The file's bytes, unchanged.
class TQuelmarStreamAsset : public TQuelmarAsset {
public:
  explicit TQuelmarStreamAsset(TQuelmarAssetsGroup* AGroup);

  static const TQuelmarAssetMetaClass& StaticClass();
  const TQuelmarAssetMetaClass& GetAssetClass() const override { return StaticClass(); }

  // The bytes. An asset loaded from its package's archive reads them from its data entry at the
  // first request (opening a package reads no asset's bytes), within the package's bound: a data
  // entry that cannot be read raises then (EZipException, EInflateBoundError) and the asset stays
  // unread, to be tried again.
  TMemoryStream& Stream();
  const TMemoryStream& Stream() const;
  // The bytes lie in the archive, not read yet.
  bool Stored() const { return FStored; }

  // Writes descriptor and data (reading the data first when they are still stored).
  void SaveToArchive(TQuelmarArchiveReference* AArchive, const std::string& AGroupPath) override;
  // Makes sure the data entry is there and may be read within its bounds, and leaves the bytes
  // in it: a missing entry raises the zip layer's not-found error, one declaring more than its
  // bound or the package's bound allow raises EInflateBoundError, so that the load leaves the
  // asset out with that reason.
  void LoadDataFromArchive(TQuelmarArchiveReference* AArchive, const std::string& AAssetPath) override;
  // Checks the name and extension before anything is copied, copies the stream's bytes and, in a
  // package, writes descriptor and data at once.
  void ImportFromStream(const std::string& APath, TStream* AStream) override;
  // The base estimate and the bytes (as the data entry declares them while they are stored).
  int64_t GetSize() const override;

private:
  void ReadStoredBytes() const;

  std::unique_ptr<TMemoryStream> FStream;
  mutable bool FStored = false;
  std::string FStoredEntry; // the data entry the bytes are read from
  uint64_t FStoredSize = 0; // the size it declares
};

class TQuelmarAudioAsset : public TQuelmarStreamAsset {
public:
  using TQuelmarStreamAsset::TQuelmarStreamAsset;
  static const TQuelmarAssetMetaClass& StaticClass();
  const TQuelmarAssetMetaClass& GetAssetClass() const override { return StaticClass(); }
};

class TQuelmarVideoAsset : public TQuelmarStreamAsset {
public:
  using TQuelmarStreamAsset::TQuelmarStreamAsset;
  static const TQuelmarAssetMetaClass& StaticClass();
  const TQuelmarAssetMetaClass& GetAssetClass() const override { return StaticClass(); }
};

class TQuelmarMiscAsset : public TQuelmarStreamAsset {
public:
  using TQuelmarStreamAsset::TQuelmarStreamAsset;
  static const TQuelmarAssetMetaClass& StaticClass();
  const TQuelmarAssetMetaClass& GetAssetClass() const override { return StaticClass(); }
};

// Dialogue, inventory and skill files. Each opens as its gameplay component on the first request:
// read from the asset's bytes and kept (later changes of the bytes do not rebuild it) until the
// asset is freed; nullptr while the asset holds no bytes. A malformed file raises the component's
// reading error, and nothing is kept.
class TQuelmarDialogueAsset : public TQuelmarStreamAsset {
public:
  explicit TQuelmarDialogueAsset(TQuelmarAssetsGroup* AGroup);
  ~TQuelmarDialogueAsset() override;
  static const TQuelmarAssetMetaClass& StaticClass();
  const TQuelmarAssetMetaClass& GetAssetClass() const override { return StaticClass(); }

  TQuelmarDialogueSystem* DialogueSystem();

private:
  std::unique_ptr<TQuelmarDialogueSystem> FDialogueSystem;
};

class TQuelmarInventoryAsset : public TQuelmarStreamAsset {
public:
  explicit TQuelmarInventoryAsset(TQuelmarAssetsGroup* AGroup);
  ~TQuelmarInventoryAsset() override;
  static const TQuelmarAssetMetaClass& StaticClass();
  const TQuelmarAssetMetaClass& GetAssetClass() const override { return StaticClass(); }

  TQuelmarInventory* Inventory();

private:
  std::unique_ptr<TQuelmarInventory> FInventory;
};

class TQuelmarScriptAsset : public TQuelmarStreamAsset {
public:
  using TQuelmarStreamAsset::TQuelmarStreamAsset;
  static const TQuelmarAssetMetaClass& StaticClass();
  const TQuelmarAssetMetaClass& GetAssetClass() const override { return StaticClass(); }
};

class TQuelmarPrefabAsset : public TQuelmarStreamAsset {
public:
  using TQuelmarStreamAsset::TQuelmarStreamAsset;
  static const TQuelmarAssetMetaClass& StaticClass();
  const TQuelmarAssetMetaClass& GetAssetClass() const override { return StaticClass(); }
};

class TQuelmarSkillsAsset : public TQuelmarStreamAsset {
public:
  explicit TQuelmarSkillsAsset(TQuelmarAssetsGroup* AGroup);
  ~TQuelmarSkillsAsset() override;
  static const TQuelmarAssetMetaClass& StaticClass();
  const TQuelmarAssetMetaClass& GetAssetClass() const override { return StaticClass(); }

  TQuelmarSkillSystem* SkillSystem();

private:
  std::unique_ptr<TQuelmarSkillSystem> FSkillSystem;
};

// =============================================================================================
// Groups

// The groups of a package (owner: the package) or the sub-groups of an asset (owner: the asset).
class TQuelmarAssetsGroupCollection : public TOwnedCollection {
public:
  explicit TQuelmarAssetsGroupCollection(TPersistent* AOwner);

  TQuelmarAssetsGroup* Items(int AIndex) const;
  // The owning package, or the package of the owning asset's group. Raises Exception for an owner
  // that is neither, or an asset owner without a group.
  TQuelmarAssetsPackage* GetPackage() const;
};

class TQuelmarAssetsGroup : public TCollectionItem {
public:
  // A group without asset class.
  explicit TQuelmarAssetsGroup(TCollection* ACollection);
  // Frees the assets; no notification and no archive change.
  ~TQuelmarAssetsGroup() override;

  // Adds a group of that class to the collection.
  static TQuelmarAssetsGroup* CreateForAsset(TQuelmarAssetsGroupCollection* ACollection, TQuelmarAssetClass AClass);
  void Initialize(TQuelmarAssetClass AClass);

  // From another group: name, owner asset and class; the assets are dropped, not copied.
  void Assign(const TPersistent* Source) override;
  std::string GetDisplayName() const override { return FDescr; }
  void SetDisplayName(const std::string& Value) override { FDescr = Value; }

  TQuelmarAssetsPackage* GetPackage() const;
  TQuelmarAssetsPackage* Package() const { return GetPackage(); }
  // The package's index of the group's name, -1 without package.
  int GetGroupIndex() const;
  TQuelmarAsset* OwnerAsset() const { return FOwnerAsset; }
  void SetOwnerAsset(TQuelmarAsset* AValue) { FOwnerAsset = AValue; }
  TQuelmarAssetClass AssetClass() const { return FAssetClass; }
  void SetAssetClass(TQuelmarAssetClass AValue) { FAssetClass = AValue; }
  // The plain class name; a group without class takes the table class of its index (0 to 9).
  std::string GetAssetClassName();
  void SetAssetClassName(const std::string& AName);
  TQuelmarAssetDictionary& Assets() const { return *FAssets; }

  // The folder the group is stored under: its name, or the folder it was loaded from when its
  // descriptor names it otherwise.
  const std::string& ArchiveFolder() const { return FArchiveFolder.empty() ? FDescr : FArchiveFolder; }
  void SetArchiveFolder(const std::string& AFolder) { FArchiveFolder = AFolder; }
  // The folder, or for a sub-group the owner asset's archive path, '/' and the folder.
  std::string GetArchivePath() const;
  // AGroupPath + "/group.json".
  static std::string GetJSONPath(std::string_view AGroupPath);
  // Writes what the archive lacks of the group or what changed since it was read or written:
  // group.json when the archive has none, then every asset that is Modified or has no descriptor
  // there (and the changed sub-assets of the others), in dictionary order. Unchanged entries stay
  // as they lie, so saving a large package after one change writes that change only. Nothing
  // without an archive.
  virtual void SaveToArchive(TQuelmarArchiveReference* AArchive);
  // Writes group.json (replacing one there).
  void SaveDescriptorToArchive(TQuelmarArchiveReference* AArchive);
  // Reads APath/group.json into a new group of the collection; nullptr when the entry is missing,
  // is no JSON object, or names no registered asset class.
  static TQuelmarAssetsGroup* LoadFromArchive(TQuelmarAssetsGroupCollection* ACollection,
                                              TQuelmarArchiveReference* AArchive, const std::string& APath);

  TQuelmarAsset* GetAssetFromId(const TGUID& AId) const { return FAssets->Find(AId); }
  // The first asset (in order) whose file name equals the path's file name part exactly.
  TQuelmarAsset* FindAssetByFilename(std::string_view APath) const;
  // One asset per file name: a name whose asset the package's load left out (its entries stay in
  // the archive, LoadFailures names it) is taken as well. Noted by the load, with the asset's
  // archive path; LeftOutPath gives that path for a file name, or nullptr.
  void NoteLeftOut(const std::string& AName, const std::string& AAssetPath);
  const std::string* LeftOutPath(const std::string& AName) const;
  // Raises, as every road that adds an asset does, when the path's file name is one whose asset
  // the load left out; a caller that asks the user before it imports calls it first.
  void RefuseLeftOutName(std::string_view APath) const;
  // The asset of that file name, else the file imported through the group's class between the
  // AssetAdd notifications (before: no item; after: the asset).
  TQuelmarAsset* GetAssetFromFile(const std::string& APath);
  // The import half of GetAssetFromFile, for a caller that has looked the name up already and
  // found nothing: the file imported through the group's class between the AssetAdd
  // notifications; nullptr without class. Like every road that adds an asset of a name
  // (GetAssetFromStream, AddEmptyAsset by name, GetAssetFromFile), it refuses a name whose asset
  // the load left out, reading nothing: EQuelmarAssetsException 'failed to add asset "<name>" -
  // the package holds an asset of that name that did not load (<archive path>)'.
  TQuelmarAsset* ImportAssetFromFile(const std::string& APath);
  // The texture asset of the picture file APath (a texture group's): the asset imported from that
  // file (known by its device and inode: any spelling of its path, a hard link, a symbolic link or
  // a linked folder finds it); else the file imported as GetAssetFromFile imports it, named by its
  // file name or, where an asset of another file bears that name (one the load left out too), by
  // the first of NAME_2.EXT, NAME_3.EXT, ... that none bears (TUniqueNames' numbering): texture
  // sets keep one file name per folder (wood/diffuse.png, metal/diffuse.png), each picture its own
  // asset. A path that leads to no regular file is refused as ImportFromStream refuses it, and
  // makes no asset. One walk over the group and a look at the file.
  TQuelmarAsset* GetTextureFromFile(const std::string& APath);
  TQuelmarAsset* GetAssetFromStream(const std::string& AFilename, TStream* AStream);
  // Takes an asset of exactly the group's class: false (and the asset freed) for none or for a
  // GUID already present (logged); EQuelmarAssetsException for another class.
  bool AddAsset(std::unique_ptr<TQuelmarAsset> AAsset);
  // A new, empty asset of the group's class named by the path's file name part (nullptr without
  // class); nothing is written to the archive.
  TQuelmarAsset* AddEmptyAsset(const std::string& APath);
  TQuelmarAsset* AddEmptyAsset(const TGUID& AId);
  // Takes the asset out of the group and its entries (its sub-assets' too) out of the archive, as
  // one change written before the asset leaves memory: done whole, or refused with the archive and
  // the group as they were, byte for byte. A refusal for want of memory names the package:
  // EOutOfMemory '"<package>": there is no memory to discard "<file name>" from it'.
  void DiscardAsset(const TGUID& AId);
  // Takes out an asset whose import failed, and everything it wrote into the archive so far (the
  // pictures of a model its reader fetched): the package is left as it was before the import. A
  // write that fails leaves the archive as it was; the asset goes all the same, and the error the
  // caller is about to report is the import's.
  void DiscardFailedImport(const TGUID& AId);
  // Frees every asset; when asked and the package holds an archive reference already, their
  // entries and the group's descriptor leave the archive first, in one change: done whole, or
  // refused with the archive and the group as they were. A refusal for want of memory names the
  // package: EOutOfMemory '"<package>": there is no memory to clear the group "<archive path>" of
  // it'.
  void Clear(bool ADeleteInArchive);
  void Delete() { Clear(true); }

  int64_t GetSize() const;
  // "Id", "Descr", "Version", "AssetClass" (when a class is set).
  std::unique_ptr<TJSONDocument> ToJSON() const;
  // "Id" is required (EQuelmarAssetsException); "Descr" sets the name.
  void FromJSON(const TJSONValue& AObject);
  std::string Log(const std::string& AIndent);

  // Puts an asset made by a class import into the dictionary under its GUID, without notification.
  TQuelmarAsset* AdoptAsset(std::unique_ptr<TQuelmarAsset> AAsset);
  // Sends a notification through the group's package, when it has one and the handler is set.
  void ModifyBefore(TQuelmarPackageEvent AEvent, TObject* AItem) const;
  void ModifyAfter(TQuelmarPackageEvent AEvent, TObject* AItem) const;

protected:
  // A removed asset: AssetRemove before (the asset), the asset freed, AssetRemove after (none).
  virtual void AssetsValueNotify(std::unique_ptr<TQuelmarAsset>& AAsset);

private:
  // Clear's part in memory, after GroupClear before: the assets go (with the sub-groups, each
  // cleared with its notifications, when ASubGroups), then GroupClear after. It allocates nothing:
  // it follows a change of the archive already written.
  void Forget(bool ASubGroups);

  std::string FDescr;
  std::string FArchiveFolder; // empty: the name
  TQuelmarAsset* FOwnerAsset = nullptr;
  TQuelmarAssetClass FAssetClass = nullptr;
  std::unique_ptr<TQuelmarAssetDictionary> FAssets;
  // The file names of assets the load left out, with the archive path of the first of each.
  std::unordered_map<std::string, std::string> FLeftOut;
};

// =============================================================================================
// Packages

class TQuelmarAssetsPackageCollection : public TOwnedCollection {
public:
  explicit TQuelmarAssetsPackageCollection(TPersistent* AOwner);
  TQuelmarAssetsPackage* Items(int AIndex) const;
  // The owner as manager (nullptr without one).
  virtual TQuelmarVaultrix* GetManager() const;
};

// A part of a package's archive that did not load: the archive path of the asset ("MODEL/{GUID}")
// or of the group folder it belongs to, the asset's file name when its descriptor gave one, and
// the message of the failure.
struct TQuelmarLoadFailure {
  std::string Path;
  std::string Name;
  std::string Message;
};

class TQuelmarAssetsPackage : public TCollectionItem, public IQuelmarArchivePackage {
public:
  // The item, then Initialize: ten groups and a new GUID.
  explicit TQuelmarAssetsPackage(TCollection* ACollection);
  // Closes the package and frees its groups (no notification).
  ~TQuelmarAssetsPackage() override;

  // From another package: GUID, description and groups (without their assets).
  void Assign(const TPersistent* Source) override;
  std::string GetDisplayName() const override { return FDescr; }
  // Sends PackageName before and after.
  void SetDisplayName(const std::string& Value) override;

  TQuelmarVaultrix* GetManager() const;
  const TGUID& GUID() const { return FGUID; }
  TQuelmarAssetsGroupCollection* Groups() const { return FGroups.get(); }
  void SetGroups(const TQuelmarAssetsGroupCollection* AGroups);

  // The file name as set, placeholders not expanded.
  const std::string& GetFilename() const { return FFilename; }
  const std::string& Filename() const { return FFilename; }
  // Stores the name, checks write access in its folder and (re)loads the archive; see the source.
  void SetFilename(const std::string& AValue);

  // The held archive reference, asked from the manager's registry when none is held yet.
  TQuelmarArchiveReference* GetArchive();
  bool HasArchive() const { return FArchive != nullptr; }
  // Releases the held archive reference.
  void Close();

  void Initialize();
  TQuelmarAssetsGroup* AddGroup(TQuelmarAssetClass AClass);
  void RemoveGroup(int AIndex);
  void RemoveGroup(const std::string& AName);
  void ClearGroup(int AIndex, bool ADeleteInArchive);
  TQuelmarAssetsGroup* GetGroup(int AIndex) const;
  TQuelmarAssetsGroup* GetGroup(std::string_view AName) const;
  int GetGroupIndex(std::string_view AName) const;
  int GetGroupIndex(const TQuelmarAssetsGroup* AGroup) const;
  // The first group whose class lists the (lower-cased) extension.
  TQuelmarAssetsGroup* GetGroupByExtension(std::string_view AExtension) const;

  // Empties the package (deleting every archive entry when asked, in one change written before the
  // groups go: refused for want of memory with EOutOfMemory '"<package>": there is no memory to
  // clear it', the package as it was); no groups remain until Initialize.
  void Clear(bool ADeleteInArchive);
  void Delete() { Clear(true); }
  // Replace the whole content by the archive's. An archive that cannot be read raises; an asset
  // (or a group) whose entries fail to read is left out, with its sub-assets, and noted in
  // LoadFailures, and the rest loads: one bad entry never costs the package. What is left out
  // keeps its entries in the archive as they are, and saving writes them along untouched.
  void LoadFromFile(const std::string& APath);
  void LoadFromStream(TStream& AStream);
  // What the last load left out, in archive order; empty when everything loaded.
  const std::vector<TQuelmarLoadFailure>& LoadFailures() const { return FLoadFailures; }
  // What the last load's opening of the file said of a rollback record beside it that it set
  // aside unapplied, one sentence naming both files (TZipRollbackRecord::Recover); empty when
  // there was none.
  const std::string& RecoveryNotice() const { return FRecoveryNotice; }
  // The bound of what the package reads from its archive once loaded, its entries together: 100
  // times the archive's size, at least 256 MiB, drawn on by its descriptors and models as it
  // opens and by what its assets read afterwards (their bytes, pictures). Each entry keeps its own
  // bound within it. None before the package was loaded.
  TInflateBudget* InflateBudget() const { return FInflateBudget.get(); }
  // Save every group into the archive's own file, or into a copy of the archive written at another
  // path (the archive is only read then). A package without archive reference takes one first, so
  // the copy is always a valid package. Refused for want of memory with the file as it was and the
  // assets still to be saved: EOutOfMemory '"<package>": there is no memory to save it', to another
  // path '"<path>": there is no memory to save "<package>" into it'.
  void SaveToFile(const std::string& APath);
  void SaveToStream(TStream& AStream);
  // While SaveToFile runs: notes the asset's save marks before the save marks it saved (an
  // allocation that fails raises, the marks unchanged); nothing otherwise.
  void KeepSaveMarks(TQuelmarAsset& AAsset);
  // Sets the file name again, which re-checks and reloads it.
  void Refresh();

  // --- user load options ---
  // Keeps a copy and makes it active. While active, model assets read their definitions with these
  // options, the imports into the package take them too, and every texture decoded for the
  // package keeps within their TextureLimits.
  void SetUserLoadOptions(const TQuelmarLoadOptions& AOptions);
  // Makes them inactive and empties the copy.
  void UnsetUserLoadOptions();
  bool UserLoadOptionsActive() const { return FUserOptionsSet; }
  const TQuelmarLoadOptions& UserLoadOptions() const { return FUserOptions; }
  // The options a reader gets for APath in this package: a copy of the active user options (an
  // empty path or extension there filled from APath and AExt; package and asset as they hold
  // them), otherwise plain options for APath and AExt with this package and AAsset. They begin the
  // file's import: an allocation that fails refuses the file, EOutOfMemory '"<APath>": there is no
  // memory to import it'.
  TQuelmarLoadOptions GetLoadOptions(const std::string& APath, const std::string& AExt, TQuelmarAsset* AAsset);

  TQuelmarAsset* FindAsset(std::string_view APath) const;
  bool AssetExists(std::string_view APath) const { return FindAsset(APath) != nullptr; }
  // "GROUP/{GUID}[/SUB/{GUID}...]" to the asset (the data file part may follow); nullptr when a
  // group or asset is missing. Text that is no GUID raises EConvertError.
  TQuelmarAsset* FindAssetByArchivePath(std::string_view APath) const;
  // Imports the file into the group its extension chooses (an asset of the same file name there is
  // returned unchanged).
  TQuelmarAsset* AddAssetFromFile(const std::string& APath);
  // The group AddAssetFromFile imports the file into (added when no group lists the extension);
  // raises as AddAssetFromFile does for an extension no asset class lists.
  TQuelmarAssetsGroup* GroupForFile(const std::string& APath);
  TQuelmarAsset* GetAssetFromId(int AGroupIndex, const TGUID& AId);
  TQuelmarAsset* GetAssetFromFile(int AGroupIndex, const std::string& APath);
  TQuelmarAsset* GetAssetFromStream(int AGroupIndex, const std::string& AFilename, TStream* AStream);
  TQuelmarAsset* GetOwnerAssetFromId(TQuelmarAsset* AOwner, int AIndex, const TGUID& AId);
  TQuelmarAsset* GetOwnerAssetFromFile(TQuelmarAsset* AOwner, int AIndex, const std::string& APath);
  TQuelmarAsset* GetOwnerAssetFromStream(TQuelmarAsset* AOwner, int AIndex, const std::string& AFilename, TStream* AStream);

  int64_t GetSize() const;
  // "<description> (<file name>)" CR LF, then every group with an indent of four blanks.
  std::string Log() const;

  // --- path placeholders ---
  // "{HOME}", "{ASSETS}", "{DOCS}", "{LIB}", "{PUBLIC}", "{DOWNLOADS}", "{SHARED_DOCS}",
  // "{SHARED_DOWNLOADS}" (any letter case) give a folder ending in '/'; any other token stays as
  // written.
  static std::string ExpandPathVariable(std::string_view AToken);
  // Replaces each placeholder of the path by its folder; every other character, a brace that
  // opens no placeholder and a token that is none included, stays as written.
  static std::string ExpandPath(std::string_view APath);
  // Every '\' becomes '/'.
  static std::string NormalizePathDelimiters(std::string_view APath);

  // The write-access probe: true when "chk.tmp" could be created anew in the folder (and was
  // removed again). Tests replace it to inject a failure; SetWriteProbe returns the previous one.
  using TWriteProbe = bool (*)(const std::string& AFolder);
  static bool ProbeWriteAccess(const std::string& AFolder);
  static TWriteProbe SetWriteProbe(TWriteProbe AProbe);

  // Sends a notification when the handler is set.
  void ModifyBefore(TQuelmarPackageEvent AEvent, TObject* AItem);
  void ModifyAfter(TQuelmarPackageEvent AEvent, TObject* AItem);

  // --- textures prepared ahead for a model import ---
  // The texture files a model import is about to import into AOwner's texture group (the
  // package's without owner), in that order: read, decoded and encoded ahead on other threads
  // while the import goes on (Quelmar.Vaultrix.TexturesAhead.h), until the handle is dropped. Files
  // whose name the group holds already, and later files of a name met before, are passed over (the
  // import finds their asset and imports nothing). None when there is nothing to prepare or no
  // thread to prepare it on. Either way the import's bound is fixed from the files (FixImportBound).
  std::unique_ptr<ITexturesAhead> PrepareTextures(TQuelmarAsset* AOwner, const std::vector<std::string>& APaths);
  // The textures being prepared for the import running now, or none.
  TQuelmarTexturesAhead* TexturesAhead() const { return FTexturesAhead; }
  // The bound of the model import running now, or none: the pictures it decodes, with what is
  // prepared ahead, stay within max(floor, 100 x the bytes of its texture files), and the file of
  // the texture being decoded is held beside them. Set by the model asset's import for its duration.
  // The files are those the loader names before its first texture (FixImportBound, which
  // PrepareTextures calls: one look at each file, each file counted once), else those read so far.
  TMemoryBound* ImportBound() const { return FImportBound; }
  void SetImportBound(TMemoryBound* ABound) { FImportBound = ABound; }
  // The floor of every model import's bound (1 GiB unless set); returns the one it replaces. Tests
  // set small ones.
  static uint64_t SetImportBoundFloor(uint64_t ABytes);
  static uint64_t ImportBoundFloor();
  // Tests: the bound and the most held of the last model import that ended, in this process.
  struct TImportMemoryFigures {
    uint64_t Limit = 0, MostHeld = 0;
  };
  static TImportMemoryFigures LastImportMemory();
  static void NoteImportMemory(const TMemoryBound& ABound);
  // Fixes the running import's bound from the sizes of the texture files APaths (missing ones count
  // nothing): its verdicts are then those of any order the files come in. The readers of model
  // files call it (through the package link) with the files they will import, before the first;
  // an OBM definition with the pictures of its texture slots, once every material is read.
  void FixImportBound(const std::vector<std::string>& APaths);
  // The most threads that prepare textures ahead: -1 (as the program runs) the processor's threads,
  // at most 4; 0 none, every texture done in its turn. Returns the setting it replaces. Tests
  // compare the two roads; benchmarks time them.
  static int SetTextureThreads(int AThreads);

  TOnPackageEvent OnModifyBefore;
  TOnPackageEvent OnModifyAfter;
  // A second name for OnModifyAfter.
  TOnPackageEvent& OnModify() { return OnModifyAfter; }

protected:
  void SaveGroupsToArchive(TQuelmarArchiveReference& AArchive) override;

private:
  TQuelmarArchiveReferences& Registry(const char* AContext) const;
  void LoadAssetsFromArchive();
  // Frees every group, last first, each cleared with its notifications.
  void FreeGroups();

  TQuelmarArchiveReference* FArchive = nullptr; // a counted share held from the manager's registry
  std::string FFilename;
  TGUID FGUID;
  std::string FDescr;
  std::unique_ptr<TQuelmarAssetsGroupCollection> FGroups;
  bool FUserOptionsSet = false;
  TQuelmarLoadOptions FUserOptions;
  std::vector<TQuelmarLoadFailure> FLoadFailures;
  std::string FRecoveryNotice;
  std::unique_ptr<TInflateBudget> FInflateBudget;
  TQuelmarTexturesAhead* FTexturesAhead = nullptr; // while a handle of PrepareTextures lives
  TMemoryBound* FImportBound = nullptr;            // while a model import runs
  std::vector<TQuelmarAsset::TSaveMarks>* FSaveMarks = nullptr; // while SaveToFile runs
};

// =============================================================================================
// The package manager

class TQuelmarVaultrix : public TComponent {
public:
  explicit TQuelmarVaultrix(TComponent* AOwner);
  // Frees the packages first (releasing their archive references), then the registry.
  ~TQuelmarVaultrix() override;

  TQuelmarArchiveReferences* ArchiveReferences() const { return FArchiveReferences.get(); }
  TQuelmarLevelOfDetail LOD() const { return FLOD; }
  void SetLOD(TQuelmarLevelOfDetail AValue) { FLOD = AValue; }
  TQuelmarAssetsPackageCollection* Packages() const { return FPackages.get(); }
  // Assigns the collection item by item.
  void SetPackages(const TQuelmarAssetsPackageCollection* AValue);

  // A new package named by the description.
  virtual TQuelmarAssetsPackage* AddEmptyPackage(const std::string& ADescription);
  virtual int GetPackageIndex(const TGUID& AId) const;
  virtual int GetPackageIndex(std::string_view ADescription) const;
  virtual TQuelmarAssetsPackage* GetPackage(const TGUID& AId) const;
  virtual TQuelmarAssetsPackage* GetPackage(std::string_view ADescription) const;
  virtual void RemovePackage(const TGUID& AId);
  virtual void RemovePackage(std::string_view ADescription);
  // A new package named by the path's file name part, loaded from the path (used unchanged). A
  // load that fails takes the new package out again before the error goes on: the manager is left
  // as it was.
  virtual TQuelmarAssetsPackage* LoadPackageFromFile(const std::string& APath);
  virtual int64_t GetSize() const;
  void ClearPackages();
  void Refresh();

private:
  std::unique_ptr<TQuelmarArchiveReferences> FArchiveReferences;
  TQuelmarLevelOfDetail FLOD = TQuelmarLevelOfDetail::LowQuality;
  std::unique_ptr<TQuelmarAssetsPackageCollection> FPackages;
};
