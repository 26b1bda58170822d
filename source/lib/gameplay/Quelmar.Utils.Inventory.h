#pragma once
// The inventory: what a player can own and make in a game. Item templates are the kinds of
// things that exist, groups share limits among templates, collected items are what the player
// holds (with quantities), manufacturers are recipes that turn ingredients into result items over
// time (upgrades and downgrades included), and visual items are the pictures of each item in
// three levels of detail plus a model file. Stored in the inventory file (".iff", XML, root
// element "inventory").
//
// Limits: a template's MaxQuantity, lowered to its group's where the group sets one (0 or less:
// no limit), bounds what may be held; a collection that would go beyond it is refused. Weights
// are kept, never enforced.
//
// Manufacturing consumes the ingredients at once and delivers the results after the
// manufacturer's TimeNeeded, counted down by a 100 ms main-thread timer (platform/Timers.h; tests
// move the clock and call TTimer::ProcessTimers). A finished process is freed right after its
// last tick; one that needed no time is freed on the next run of the main-thread queue, so the
// caller can still look at what Manufacture returned. When the results cannot be taken in at the
// end, nothing is produced and the ingredients come back.
//
// Ownership: the inventory owns its collections and everything in them; a manufacturer owns its
// processes, a process the items it consumed. What Remove... and Drop... take out is handed to the
// caller. One re-entrant lock per inventory guards its operations (the inventory's monitor), so
// nested calls cannot deadlock.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/gameplay/Quelmar.Utils.Gameplay.h"
#include "lib/gameplay/Quelmar.Utils.Language.h"
#include "lib/gameplay/Quelmar.Utils.Parameters.h"
#include "platform/Bitmap.h"
#include "platform/Components.h"
#include "platform/Generics.h"
#include "platform/Streams.h"
#include "platform/Timers.h"
#include "platform/Types3D.h"
#include "platform/Value.h"

class TQx_XmlDocument;
class TQx_XmlElement;
class TQuelmarInventory;
class TQuelmarInventoryItemTemplate;
class TQuelmarInventoryCollectable;
class TQuelmarInventoryGroup;
class TQuelmarInventoryManufacturer;
class TQuelmarInventoryManufacturingProcess;
class TQuelmarInventoryVisualItem;
class TQuelmarInventoryLoadingCache;

enum class TQuelmarInventoryCollectState { None, Allowed, Collected, QuantityExceeded, Disabled, NotFound, Missing };
enum class TManufacturingProcessKind { NewItem, Upgrading, Downgrading };
enum TManufacturingNotificationType { mntStarted, mntPaused, mntAborted, mntCompleted, mntProcessing };

using TQuelmarInventoryCollectables = std::vector<TQuelmarInventoryCollectable*>;
using TQuelmarInventoryCounts = TOrderedDictionary<std::string, int32_t>;

using TOnInventoryItemNotify =
    std::function<void(TQuelmarInventory* AInventory, TQuelmarInventoryCollectable* AItem, TCollectionNotification AAction)>;
using TOnAddManufacturing = std::function<void(TQuelmarInventory* AInventory, TQuelmarInventoryManufacturingProcess* AProcess)>;
using TOnLoadResource = std::function<void(TQuelmarInventory* AInventory, int32_t AResIdx, const std::string& AResource,
                                           TQuelmarInventoryVisualItem* AItem, TBitmap& ADestBitmap)>;
using TOnManufacturingNotify = std::function<void(TQuelmarInventoryManufacturer* AManufacturer,
                                                  TQuelmarInventoryManufacturingProcess* AProcess,
                                                  TManufacturingNotificationType AType)>;
using TOnManufacturingProduced = std::function<void(TQuelmarInventoryManufacturer* AManufacturer,
                                                    TQuelmarInventoryManufacturingProcess* AProcess,
                                                    TQuelmarInventoryCollectable* AItem)>;

// ---------------------------------------------------------------------------------------------
// Supporting types

// A language map whose XML form has no wrapper: the "lang" elements stand in the parent.
class TQuelmarInventoryLanguageMap : public TQuelmarLanguageMap {
public:
  using TQuelmarLanguageMap::FromXml;
  using TQuelmarLanguageMap::ToXml;
  void ToXml(TQx_XmlElement* AParent) const { ToXml("", false, AParent); }
};

// Parameters as "param" elements (attribute "id", the value as text).
class TQuelmarInventoryParameters : public TQuelmarParametersMap {
public:
  void ToXml(TQx_XmlElement* AParent) const;
  // Empties the map and reads every child "param" with an "id".
  void FromXml(const TQx_XmlElement* ANode);
};

// A template and a quantity: an ingredient, a dependency or a result of a recipe.
class TQuelmarInventoryIngredient : public TObject {
public:
  TQuelmarInventoryIngredient(TQuelmarInventoryItemTemplate* ATemplate, int32_t AQuantity)
      : FTemplate(ATemplate), FQuantity(AQuantity)
  {
  }
  TQuelmarInventoryItemTemplate* Template() const { return FTemplate; }
  void SetTemplate(TQuelmarInventoryItemTemplate* AValue) { FTemplate = AValue; }
  int32_t Quantity() const { return FQuantity; }
  void SetQuantity(int32_t AValue) { FQuantity = AValue; }

  // An "in" element with "template" (when set) and "quantity".
  virtual TQx_XmlElement* ToXml(TQx_XmlElement* AParent) const;
  virtual void FromXml(const TQx_XmlElement* ANode, TQuelmarInventoryLoadingCache* ACache);

private:
  TQuelmarInventoryItemTemplate* FTemplate;
  int32_t FQuantity;
};

// An owning list of entries; clearing or destroying it destroys them.
class TQuelmarInventoryCustomIngredientList : public TObject {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TQuelmarInventoryIngredient* Items(int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)).get(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  TQuelmarInventoryIngredient* Add(TQuelmarInventoryItemTemplate* ATemplate, int32_t AQuantity);
  // Destroys every entry of the template.
  void Remove(const TQuelmarInventoryItemTemplate* ATemplate);
  void Clear() { FItems.clear(); }
  // New entries with the same templates and quantities (nullptr empties the list).
  void Assign(const TQuelmarInventoryCustomIngredientList* ASource);
  void ToXml(TQx_XmlElement* AParent) const;
  // Appends one entry per element child, whatever its name (the list is not cleared).
  void FromXml(const TQx_XmlElement* ANode, TQuelmarInventoryLoadingCache* ACache);

private:
  std::vector<std::unique_ptr<TQuelmarInventoryIngredient>> FItems;
};

class TQuelmarInventoryIngredientList : public TQuelmarInventoryCustomIngredientList {};
class TQuelmarInventoryDependencyList : public TQuelmarInventoryCustomIngredientList {};
class TQuelmarInventoryResultItemList : public TQuelmarInventoryCustomIngredientList {};

// ---------------------------------------------------------------------------------------------
// Collections

class TQuelmarInventoryCustomCollection : public TOwnedCollection {
public:
  TQuelmarInventoryCustomCollection(TQuelmarInventory* AOwner, TCollectionItemClass AItemClass);
  TQuelmarInventory* Inventory() const;
  void ToXml(TQx_XmlElement* AParent) const;
  // Destroys the items, then appends one item per element child of ANode (whatever its name) read
  // from it; nullptr only clears.
  void FromXml(const TQx_XmlElement* ANode, TQuelmarInventoryLoadingCache* ACache);
};

class TQuelmarInventoryItemCollection : public TQuelmarInventoryCustomCollection {
public:
  explicit TQuelmarInventoryItemCollection(TQuelmarInventory* AOwner);
  TQuelmarInventoryItemTemplate* Items(int AIndex) const;
};

class TQuelmarInventoryCollectablesCollection : public TQuelmarInventoryCustomCollection {
public:
  explicit TQuelmarInventoryCollectablesCollection(TQuelmarInventory* AOwner);
  TQuelmarInventoryCollectable* Items(int AIndex) const;
  TQuelmarInventoryCollectables ToArray() const;
};

class TQuelmarInventoryGroupCollection : public TQuelmarInventoryCustomCollection {
public:
  explicit TQuelmarInventoryGroupCollection(TQuelmarInventory* AOwner);
  TQuelmarInventoryGroup* Items(int AIndex) const;
};

class TQuelmarInventoryManufacturerCollection : public TQuelmarInventoryCustomCollection {
public:
  explicit TQuelmarInventoryManufacturerCollection(TQuelmarInventory* AOwner);
  TQuelmarInventoryManufacturer* Items(int AIndex) const;
};

// ---------------------------------------------------------------------------------------------
// Items

class TQuelmarInventoryCustomItem : public TCollectionItem {
public:
  explicit TQuelmarInventoryCustomItem(TCollection* ACollection);

  const std::string& Id() const { return FId; }
  void SetId(const std::string& AValue) { FId = AValue; }
  TQuelmarInventoryLanguageMap& Name() { return FName; }
  const TQuelmarInventoryLanguageMap& Name() const { return FName; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  // Free host data; not stored in files.
  const TValue& Data() const { return FData; }
  void SetData(const TValue& AValue) { FData = AValue; }
  // The inventory of the owning collection, or nullptr.
  TQuelmarInventory* Inventory() const;

  // The name in the inventory's language, or empty (no other language is tried).
  virtual std::string GetCurrentName() const;
  // The element name in the file.
  virtual std::string GetIdentifier() const = 0;
  // Appends the element with "id", "enabled" and "name"; subclasses add theirs.
  virtual TQx_XmlElement* ToXml(TQx_XmlElement* AParent) const;
  virtual void FromXml(const TQx_XmlElement* ANode, TQuelmarInventoryLoadingCache* ACache);
  // Copies Id, the names, Enabled and Data; a source of another kind raises EConvertError.
  void Assign(const TPersistent* Source) override;

  // The extra form properties: "NameMap", the JSON text of the names.
  virtual void GetDefinedProperties(TQuelmarDefinedProperties& AList) const;
  virtual bool SetDefinedProperty(std::string_view AName, std::string_view AText);

private:
  std::string FId;
  TQuelmarInventoryLanguageMap FName;
  bool FEnabled = true;
  TValue FData;
};

class TQuelmarInventoryItem : public TQuelmarInventoryCustomItem {
public:
  using TQuelmarInventoryCustomItem::TQuelmarInventoryCustomItem;

  TQuelmarInventoryParameters& Parameters() { return FParameters; }
  const TQuelmarInventoryParameters& Parameters() const { return FParameters; }
  // Replaces every pair with the given ones.
  virtual void SetParameters(const TQuelmarInventoryParameters* AValue) { FParameters.Assign(AValue); }

  std::string GetIdentifier() const override { return "item"; }
  void Assign(const TPersistent* Source) override;
  // Adds "ParameterMap", the JSON text of the parameters.
  void GetDefinedProperties(TQuelmarDefinedProperties& AList) const override;
  bool SetDefinedProperty(std::string_view AName, std::string_view AText) override;

private:
  TQuelmarInventoryParameters FParameters;
};

class TQuelmarInventoryItemTemplate : public TQuelmarInventoryItem {
public:
  using TQuelmarInventoryItem::TQuelmarInventoryItem;

  TQuelmarInventoryGroup* Group() const { return FGroup; }
  void SetGroup(TQuelmarInventoryGroup* AValue) { FGroup = AValue; }
  // How many may be held; 0 or less: no limit.
  int32_t MaxQuantity() const { return FMaxQuantity; }
  void SetMaxQuantity(int32_t AValue) { FMaxQuantity = AValue; }
  float Weight() const { return FWeight; }
  void SetWeight(float AValue) { FWeight = AValue; }
  float MaxWeight() const { return FMaxWeight; }
  void SetMaxWeight(float AValue) { FMaxWeight = AValue; }
  // Pooled: all pieces share one collected item whose quantity grows; else one item per piece.
  bool IsPooled() const { return FIsPooled; }
  void SetIsPooled(bool AValue) { FIsPooled = AValue; }
  // Templates and quantities the player must hold to collect this template.
  TQuelmarInventoryDependencyList& Dependency() { return FDependency; }
  const TQuelmarInventoryDependencyList& Dependency() const { return FDependency; }
  virtual void SetDependency(const TQuelmarInventoryDependencyList* AValue) { FDependency.Assign(AValue); }
  TQuelmarInventoryItemTemplate* UpgradeItem() const { return FUpgradeItem; }
  void SetUpgradeItem(TQuelmarInventoryItemTemplate* AValue) { FUpgradeItem = AValue; }
  TQuelmarInventoryItemTemplate* DowngradeItem() const { return FDowngradeItem; }
  void SetDowngradeItem(TQuelmarInventoryItemTemplate* AValue) { FDowngradeItem = AValue; }
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t AValue) { FImageIndex = AValue; }

  // Collects one piece: the collected item, or nullptr when that was refused.
  virtual TQuelmarInventoryCollectable* Build();
  // Appends an entry (no check); by id: nullptr for an unknown id.
  virtual TQuelmarInventoryIngredient* AddDependency(std::string_view ATemplateId, int32_t AQuantity);
  virtual TQuelmarInventoryIngredient* AddDependency(TQuelmarInventoryItemTemplate* ATemplate, int32_t AQuantity);
  // Destroys every entry of the template.
  virtual void RemoveDependency(std::string_view ATemplateId);
  virtual void RemoveDependency(const TQuelmarInventoryItemTemplate* ATemplate);
  virtual void ClearDependencies();

  std::string GetIdentifier() const override { return "template"; }
  TQx_XmlElement* ToXml(TQx_XmlElement* AParent) const override;
  void FromXml(const TQx_XmlElement* ANode, TQuelmarInventoryLoadingCache* ACache) override;
  void Assign(const TPersistent* Source) override;

private:
  TQuelmarInventoryGroup* FGroup = nullptr;
  int32_t FMaxQuantity = 10;
  float FWeight = 0.5f;
  float FMaxWeight = 5.0f;
  bool FIsPooled = true;
  TQuelmarInventoryDependencyList FDependency;
  TQuelmarInventoryItemTemplate* FUpgradeItem = nullptr;
  TQuelmarInventoryItemTemplate* FDowngradeItem = nullptr;
  int32_t FImageIndex = -1;
};

class TQuelmarInventoryCollectable : public TQuelmarInventoryItem {
public:
  using TQuelmarInventoryItem::TQuelmarInventoryItem;

  TQuelmarInventoryItemTemplate* Template() const { return FTemplate; }
  void SetTemplate(TQuelmarInventoryItemTemplate* AValue) { FTemplate = AValue; }
  int32_t Quantity() const { return FQuantity; }
  void SetQuantity(int32_t AValue) { FQuantity = AValue; }
  float Weight() const { return FWeight; }
  void SetWeight(float AValue) { FWeight = AValue; }

  // The template's UpgradeItem / DowngradeItem is set and enabled.
  virtual bool IsUpgradable() const;
  virtual bool IsDowngradable() const;
  // Its own name, else its template's.
  std::string GetCurrentName() const override;

  std::string GetIdentifier() const override { return "collectable"; }
  TQx_XmlElement* ToXml(TQx_XmlElement* AParent) const override;
  void FromXml(const TQx_XmlElement* ANode, TQuelmarInventoryLoadingCache* ACache) override;
  void Assign(const TPersistent* Source) override;

private:
  TQuelmarInventoryItemTemplate* FTemplate = nullptr;
  int32_t FQuantity = 1;
  float FWeight = 0;
};

class TQuelmarInventoryGroup : public TQuelmarInventoryCustomItem {
public:
  using TQuelmarInventoryCustomItem::TQuelmarInventoryCustomItem;

  int32_t MaxQuantity() const { return FMaxQuantity; }
  void SetMaxQuantity(int32_t AValue) { FMaxQuantity = AValue; }
  float MaxWeight() const { return FMaxWeight; }
  void SetMaxWeight(float AValue) { FMaxWeight = AValue; }
  // The number of collected items (not quantities) whose template is in the group.
  virtual int CountCollectables() const;

  std::string GetIdentifier() const override { return "group"; }
  TQx_XmlElement* ToXml(TQx_XmlElement* AParent) const override;
  void FromXml(const TQx_XmlElement* ANode, TQuelmarInventoryLoadingCache* ACache) override;
  void Assign(const TPersistent* Source) override;

private:
  int32_t FMaxQuantity = 0;
  float FMaxWeight = 0;
};

class TQuelmarInventoryManufacturer : public TQuelmarInventoryCustomItem {
public:
  explicit TQuelmarInventoryManufacturer(TCollection* ACollection);
  // Destroys the running processes first (they report mntAborted).
  ~TQuelmarInventoryManufacturer() override;

  TQuelmarInventoryIngredientList& Ingredients() { return FIngredients; }
  const TQuelmarInventoryIngredientList& Ingredients() const { return FIngredients; }
  virtual void SetIngredients(const TQuelmarInventoryIngredientList* AValue) { FIngredients.Assign(AValue); }
  TQuelmarInventoryDependencyList& Dependency() { return FDependency; }
  const TQuelmarInventoryDependencyList& Dependency() const { return FDependency; }
  virtual void SetDependency(const TQuelmarInventoryDependencyList* AValue) { FDependency.Assign(AValue); }
  TQuelmarInventoryResultItemList& ResultItems() { return FResultItems; }
  const TQuelmarInventoryResultItemList& ResultItems() const { return FResultItems; }
  virtual void SetResultItems(const TQuelmarInventoryResultItemList* AValue) { FResultItems.Assign(AValue); }
  // Copied to every process it starts; not stored in files.
  TManufacturingProcessKind Kind() const { return FKind; }
  void SetKind(TManufacturingProcessKind AValue) { FKind = AValue; }
  int32_t TimeNeeded() const { return FTimeNeeded; }
  void SetTimeNeeded(int32_t AValue) { FTimeNeeded = AValue; }
  // The running processes, in order of starting.
  int ProcessCount() const { return static_cast<int>(FProcesses.size()); }
  TQuelmarInventoryManufacturingProcess* Processes(int AIndex) const { return FProcesses.at(static_cast<size_t>(AIndex)).get(); }

  // Destroys the process; during the process's own timer tick, right after the tick.
  virtual void RemoveProcess(TQuelmarInventoryManufacturingProcess* AProcess);
  // Every dependency entry is met by the collected items (an empty list is).
  virtual bool CheckDependency() const;
  // Template id to the summed quantity of the ingredient entries.
  TQuelmarInventoryCounts CountIngredients() const;
  // Template id to the summed quantity of the given items.
  static TQuelmarInventoryCounts CountItems(const TQuelmarInventoryCollectables& AItemList);
  // The dependencies are met, and the items hold at least every ingredient.
  virtual bool Verify(const TQuelmarInventoryCollectables& AItemList) const;
  // Appends an entry when the template is set and the quantity positive (nullptr otherwise).
  virtual TQuelmarInventoryIngredient* AddIngredient(std::string_view ATemplateId, int32_t AQuantity);
  virtual TQuelmarInventoryIngredient* AddIngredient(TQuelmarInventoryItemTemplate* ATemplate, int32_t AQuantity);
  virtual void RemoveIngredient(std::string_view ATemplateId);
  virtual void RemoveIngredient(const TQuelmarInventoryItemTemplate* ATemplate);
  virtual TQuelmarInventoryIngredient* AddDependency(std::string_view ATemplateId, int32_t AQuantity);
  virtual TQuelmarInventoryIngredient* AddDependency(TQuelmarInventoryItemTemplate* ATemplate, int32_t AQuantity);
  virtual void RemoveDependency(std::string_view ATemplateId);
  virtual void RemoveDependency(const TQuelmarInventoryItemTemplate* ATemplate);
  virtual TQuelmarInventoryIngredient* AddResultItem(std::string_view ATemplateId, int32_t AQuantity);
  virtual TQuelmarInventoryIngredient* AddResultItem(TQuelmarInventoryItemTemplate* ATemplate, int32_t AQuantity);
  virtual void RemoveResultItem(std::string_view ATemplateId);
  virtual void RemoveResultItem(const TQuelmarInventoryItemTemplate* ATemplate);
  virtual void ClearIngredients();
  virtual void ClearDependencies();
  virtual void ClearResultItems();
  // True when every result, with the summed quantity per template, may be collected now.
  virtual bool CanProduce() const;
  // Collects the result items, each entry with its whole quantity; nothing at all when CanProduce
  // is false. Returns the collected items in result order.
  virtual TQuelmarInventoryCollectables Produce();
  // Creates a process of Kind, reports it (OnAddManufacturing), starts it with the items and
  // returns it.
  virtual TQuelmarInventoryManufacturingProcess* Start(const TQuelmarInventoryCollectables& AItemList);
  // "forge: iron(2) + wood(1) => (sword(1))".
  virtual std::string GetDescriptionString() const;

  std::string GetIdentifier() const override { return "manufacturer"; }
  TQx_XmlElement* ToXml(TQx_XmlElement* AParent) const override;
  void FromXml(const TQx_XmlElement* ANode, TQuelmarInventoryLoadingCache* ACache) override;
  // The three lists, Kind, TimeNeeded and the handlers; the target's running processes go.
  void Assign(const TPersistent* Source) override;

  TOnManufacturingNotify OnNotify;
  TOnManufacturingProduced OnProduced;

private:
  friend class TQuelmarInventory;
  friend class TQuelmarInventoryManufacturingProcess;
  void ClearProcesses();
  // Frees a finished process that needed no time on the next run of the main-thread queue.
  void RemoveProcessLater(TQuelmarInventoryManufacturingProcess* AProcess);
  void Notify(TQuelmarInventoryManufacturingProcess* AProcess, TManufacturingNotificationType AType);

  TQuelmarInventoryIngredientList FIngredients;
  TQuelmarInventoryDependencyList FDependency;
  TQuelmarInventoryResultItemList FResultItems;
  TManufacturingProcessKind FKind = TManufacturingProcessKind::NewItem;
  int32_t FTimeNeeded = 3000;
  std::vector<std::unique_ptr<TQuelmarInventoryManufacturingProcess>> FProcesses;
  uint64_t FNextSerial = 1;
  // Lets a queued removal know whether the manufacturer still exists.
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};

class TQuelmarInventoryManufacturingProcess : public TObject {
public:
  static constexpr uint32_t TickInterval = 100; // ms

  TQuelmarInventoryManufacturingProcess(TQuelmarInventoryManufacturer* AManufacturer, TManufacturingProcessKind AKind);
  // A process still running or paused is aborted (mntAborted); the items it consumed go with it.
  ~TQuelmarInventoryManufacturingProcess() override;

  TQuelmarInventoryManufacturer* Manufacturer() const { return FManufacturer; }
  TManufacturingProcessKind Kind() const { return FKind; }
  // Milliseconds counted so far while time remains; 0 before the first tick and once done.
  int32_t Progress() const;
  // The remaining-time counter.
  int32_t Remaining() const { return FRemaining; }
  bool Running() const { return FTimer && FTimer->Enabled(); }
  bool Finished() const { return FState == TState::Completed || FState == TState::Aborted; }
  // The items taken out of the inventory, destroyed with the process.
  const TQuelmarInventoryCollectablesCollection* ConsumedItems() const { return FConsumed.get(); }

  // Consumes the ingredients from the items and starts counting down TimeNeeded (nothing while
  // it runs already); without time needed it completes at once.
  virtual void Start(const TQuelmarInventoryCollectables& AItemList);
  // Stops or resumes the countdown (mntPaused both ways).
  virtual void Pause();
  // Stops the process (mntAborted, unless it had finished); the consumed items are not given
  // back. With ADestroyOnFinish the manufacturer frees it.
  virtual void Abort(bool ADestroyOnFinish);
  // Stops the countdown and produces the results (mntCompleted, then OnProduced per item); when
  // they cannot be taken in, gives the consumed ingredients back instead (mntAborted).
  virtual void Complete();
  // The 100 ms tick.
  void DoManufacturingTimer();

private:
  friend class TQuelmarInventoryManufacturer;
  friend class TQuelmarInventory;
  enum class TState { Created, Running, Paused, Completed, Aborted };

  void ConsumeIngredients(const TQuelmarInventoryCollectables& AItemList);
  void GiveBackIngredients();
  // Forgets what it consumed of a template that leaves the inventory.
  void ForgetTemplate(const TQuelmarInventoryItemTemplate* ATemplate);
  void ReleaseTimer();

  TQuelmarInventoryManufacturer* FManufacturer;
  TManufacturingProcessKind FKind;
  TState FState = TState::Created;
  int32_t FRemaining = 0;
  int32_t FTimeNeeded = 0;
  bool FInTick = false;
  bool FRemoveAfterTick = false;
  uint64_t FSerial = 0;
  std::unique_ptr<TTimer> FTimer;
  std::unique_ptr<TQuelmarInventoryCollectablesCollection> FConsumed;
  // Quantities taken from pooled items that stayed in the inventory.
  std::vector<std::pair<TQuelmarInventoryItemTemplate*, int32_t>> FConsumedQuantities;
};

// ---------------------------------------------------------------------------------------------
// Visual items and image lists

class TQuelmarInventoryVisualItem : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;

  std::string GetDisplayName() const override { return FDisplayName; }
  void SetDisplayName(const std::string& AValue) override;
  // The resource paths by index: 0 to 2 the pictures of the three levels, 3 the model file;
  // other indices read empty and write nothing.
  std::string GetResource(int AIndex) const;
  void SetResource(int AIndex, const std::string& AValue);
  const std::string& ImageLOD0() const { return FResources[0]; }
  const std::string& ImageLOD1() const { return FResources[1]; }
  const std::string& ImageLOD2() const { return FResources[2]; }
  const std::string& ModelFile() const { return FResources[3]; }

  void Assign(const TPersistent* Source) override;
  virtual TQx_XmlElement* ToXml(TQx_XmlElement* AParent) const;
  virtual void FromXml(const TQx_XmlElement* ANode);

private:
  std::string FDisplayName;
  std::array<std::string, 4> FResources;
};

class TQuelmarInventoryVisualItemCollection : public TOwnedCollection {
public:
  explicit TQuelmarInventoryVisualItemCollection(TQuelmarInventory* AOwner);
  TQuelmarInventoryVisualItem* Items(int AIndex) const;
  // The picture sizes of the three levels; while level 0 is (0, 0) they read (24, 24), (64, 64)
  // and (128, 128).
  TPoint GetImageLODSize(int AIndex) const;
  void SetImageLODSize(int AIndex, const TPoint& AValue);
  TPoint ImageLOD0Size() const { return GetImageLODSize(0); }
  TPoint ImageLOD1Size() const { return GetImageLODSize(1); }
  TPoint ImageLOD2Size() const { return GetImageLODSize(2); }
  void Exchange(int AIdx1, int AIdx2);
  void ToXml(TQx_XmlElement* AParent) const;
  // Clears, then one visual item per element child.
  void FromXml(const TQx_XmlElement* ANode);

private:
  mutable std::array<TPoint, 3> FSizes{};
};

// The pictures of one level: one per visual item, in visual-item order, named after it.
class TQuelmarInventoryImageList {
public:
  int Count() const { return static_cast<int>(FImages.size()); }
  const std::string& Name(int AIndex) const { return FImages.at(static_cast<size_t>(AIndex))->Name; }
  const TBitmap& Bitmap(int AIndex) const { return FImages.at(static_cast<size_t>(AIndex))->Bitmap; }
  TBitmap& Add(const std::string& AName, int AWidth, int AHeight);

private:
  struct TImage {
    std::string Name;
    TBitmap Bitmap;
  };
  std::vector<std::unique_ptr<TImage>> FImages;
};

// ---------------------------------------------------------------------------------------------
// Loading

// References to templates that appear later in the file, resolved at its end.
class TQuelmarInventoryLoadingCache : public TObject {
public:
  explicit TQuelmarInventoryLoadingCache(TQuelmarInventory* AInventory) : FInventory(AInventory) {}
  TQuelmarInventory* Inventory() const { return FInventory; }
  // A collected item or an ingredient whose template is named by AId.
  void AddReference(TObject* AObject, const std::string& AId);
  void AddUpgrade(TQuelmarInventoryItemTemplate* ATemplate, const std::string& AId);
  void AddDowngrade(TQuelmarInventoryItemTemplate* ATemplate, const std::string& AId);
  // Sets every reference whose template exists now; the others stay nullptr. Raises "not
  // supported anymore to resolve template class in manufacturer" for a manufacturer.
  virtual void Resolve();

private:
  TQuelmarInventory* FInventory;
  std::vector<std::pair<TObject*, std::string>> FReferences;
  std::vector<std::pair<TQuelmarInventoryItemTemplate*, std::string>> FUpgrade;
  std::vector<std::pair<TQuelmarInventoryItemTemplate*, std::string>> FDowngrade;
};

// ---------------------------------------------------------------------------------------------
// The inventory

class TQuelmarInventory : public TComponent {
public:
  // Holds an inventory's lock (its re-entrant monitor) for its scope; nothing for nullptr.
  class TLock {
  public:
    explicit TLock(const TQuelmarInventory* AInventory);
    ~TLock();
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

  private:
    const TQuelmarInventory* FInventory;
  };

  explicit TQuelmarInventory(TComponent* AOwner);
  // Destroys the manufacturers (and their processes), the collected items, the templates, the
  // groups, the visual items and the image lists, in that order.
  ~TQuelmarInventory() override;

  TQuelmarInventoryItemCollection* ItemTemplates() const { return FItemTemplates.get(); }
  TQuelmarInventoryGroupCollection* Groups() const { return FGroups.get(); }
  TQuelmarInventoryManufacturerCollection* Manufacturers() const { return FManufacturers.get(); }
  TQuelmarInventoryCollectablesCollection* CollectedItems() const { return FCollectedItems.get(); }
  TQuelmarInventoryVisualItemCollection* VisualItems() const { return FVisualItems.get(); }
  // Copy the given collection's items (visual items also mark the image lists modified).
  void SetItemTemplates(const TQuelmarInventoryItemCollection* AValue);
  void SetGroups(const TQuelmarInventoryGroupCollection* AValue);
  void SetManufacturers(const TQuelmarInventoryManufacturerCollection* AValue);
  void SetCollectedItems(const TQuelmarInventoryCollectablesCollection* AValue);
  void SetVisualItems(const TQuelmarInventoryVisualItemCollection* AValue);
  int32_t Language() const { return FLanguage; }
  void SetLanguage(int32_t AValue) { FLanguage = AValue; }
  // Set by LoadFromFile and by a loaded file's "path"; pictures are looked up beside it.
  const std::string& FileName() const { return FFileName; }
  std::string GetCurrentLanguageName() const { return LanguageIdToName(FLanguage); }

  // ---- image lists ----
  // The list of a level (0, 1, 2), rebuilt when it was modified.
  TQuelmarInventoryImageList* GetImageList(int AIndex);
  TQuelmarInventoryImageList* ImageListLOD0() { return GetImageList(0); }
  TQuelmarInventoryImageList* ImageListLOD1() { return GetImageList(1); }
  TQuelmarInventoryImageList* ImageListLOD2() { return GetImageList(2); }
  void SetImageListsModified();
  void UnsetImageListsModified();
  void SetImageListModified(int AIndex);
  void UnsetImageListModified(int AIndex);
  bool ImageListModified(int AIndex) const;
  // Appends a visual item (moved to AIndex when that is 0 or more) and returns it.
  TQuelmarInventoryVisualItem* AddVisualItem(int AIndex, const std::string& AName, const std::string& ALOD0,
                                             const std::string& ALOD1, const std::string& ALOD2,
                                             const std::string& AModelFile);
  void RemoveVisualItem(const std::string& AName);
  void ClearVisualItems();
  TQuelmarInventoryVisualItem* GetVisualItemByName(std::string_view AName) const;

  // ---- lists ----
  TQuelmarInventoryItemTemplate* AddItemTemplate(const std::string& ATemplateId);
  TQuelmarInventoryGroup* AddGroup(const std::string& AGroupId);
  TQuelmarInventoryManufacturer* AddManufacturer(const std::string& AManId);
  // Drops (and frees) the template's collected items, removes its entries from every recipe and
  // dependency list, clears the upgrade and downgrade links to it, and hands the template over.
  std::unique_ptr<TQuelmarInventoryItemTemplate> RemoveItemTemplate(std::string_view ATemplateId);
  std::unique_ptr<TQuelmarInventoryItemTemplate> RemoveItemTemplate(TQuelmarInventoryItemTemplate* ATemplate);
  // Clears Group on its templates and hands the group over.
  std::unique_ptr<TQuelmarInventoryGroup> RemoveGroup(std::string_view AGroupId);
  std::unique_ptr<TQuelmarInventoryGroup> RemoveGroup(TQuelmarInventoryGroup* AGroup);
  std::unique_ptr<TQuelmarInventoryManufacturer> RemoveManufacturer(std::string_view AManId);
  std::unique_ptr<TQuelmarInventoryManufacturer> RemoveManufacturer(TQuelmarInventoryManufacturer* AMan);
  // Destroys everything but Language and FileName.
  void Clear();
  TQuelmarInventoryItemTemplate* FindItemTemplate(std::string_view ATemplateId) const;
  TQuelmarInventoryGroup* FindGroup(std::string_view AGroupId) const;
  TQuelmarInventoryManufacturer* FindManufacturer(std::string_view AId) const;
  TQuelmarInventoryCollectables FindCollectedItems(std::string_view AId) const;
  TQuelmarInventoryCollectables FindCollectedItems(const TQuelmarInventoryItemTemplate* ATemplate) const;
  TQuelmarInventoryCollectable* FindFirstCollectedItem(std::string_view AId) const;
  TQuelmarInventoryCollectable* FindFirstCollectedItem(const TQuelmarInventoryItemTemplate* ATemplate) const;

  // ---- collecting ----
  // Whether ACount pieces may be collected now: NotFound, Disabled (template or its group),
  // QuantityExceeded (the quantity held plus ACount would go beyond the limit), Missing (a
  // dependency is not met) or Allowed.
  TQuelmarInventoryCollectState IsCollectable(const TQuelmarInventoryItemTemplate* ATemplate, int32_t ACount) const;
  TQuelmarInventoryCollectState IsCollectable(std::string_view ATemplateId, int32_t ACount) const;
  // The collected item (a pooled template's existing one grown, else a new one), or nullptr with
  // the refusal in AState.
  TQuelmarInventoryCollectable* Collect(TQuelmarInventoryItemTemplate* ATemplate, int32_t ACount,
                                        TQuelmarInventoryCollectState& AState);
  TQuelmarInventoryCollectable* Collect(TQuelmarInventoryItemTemplate* ATemplate, TQuelmarInventoryCollectState& AState);
  TQuelmarInventoryCollectable* Collect(std::string_view ATemplateId);
  // Lowers a pooled item's quantity by ACount, or (not pooled, ACount -1, or nothing left) takes
  // the item out and hands it over.
  std::unique_ptr<TQuelmarInventoryCollectable> DropCollectedItem(TQuelmarInventoryCollectable* AItem, int32_t ACount);
  // Takes out the first item of the template, or all of them, and hands them over.
  std::vector<std::unique_ptr<TQuelmarInventoryCollectable>> DropCollectedItem(
      const TQuelmarInventoryItemTemplate* ATemplate, bool ADropAll);
  std::vector<std::unique_ptr<TQuelmarInventoryCollectable>> DropCollectedItem(std::string_view ATemplateId,
                                                                                bool ADropAll);

  // ---- manufacturing ----
  // The first enabled manufacturer whose recipe the items satisfy, or nullptr.
  TQuelmarInventoryManufacturer* GetSuitableManufacturer(const TQuelmarInventoryCollectables& AItemList) const;
  // All of them, in order (empty when none).
  std::vector<TQuelmarInventoryManufacturer*> GetSuitableManufacturers(
      const TQuelmarInventoryCollectables& AItemList) const;
  TQuelmarInventoryManufacturingProcess* Manufacture(const TQuelmarInventoryCollectables& AItemList);
  // nullptr unless the manufacturer is set and enabled, the list not empty and satisfying it.
  TQuelmarInventoryManufacturingProcess* Manufacture(TQuelmarInventoryManufacturer* AManufacturer,
                                                     const TQuelmarInventoryCollectables& AItemList);
  // Starts the manufacturer (set, list not empty) without checking the recipe.
  virtual TQuelmarInventoryManufacturingProcess* DoManufacture(TQuelmarInventoryManufacturer* AManufacturer,
                                                               const TQuelmarInventoryCollectables& AItemList);
  // Through the template's "<id>-Upgrade" / "<id>-Downgrade" manufacturer, made on first use;
  // nullptr unless the item's template has an enabled UpgradeItem / DowngradeItem.
  TQuelmarInventoryManufacturingProcess* Upgrade(TQuelmarInventoryCollectable* AItem);
  TQuelmarInventoryManufacturingProcess* Downgrade(TQuelmarInventoryCollectable* AItem);

  // ---- files ----
  void SaveToStream(TStream& AStream);
  // FileName is not changed; a file that cannot be written as a whole is left as it was.
  void SaveToFile(const std::string& AFilename);
  // Clears the inventory, then reads the file. Raises "missing "inventory" tag in xml", the
  // toolkit's parse errors and conversion errors of attribute values.
  void LoadFromStream(TStream& AStream);
  // Sets FileName, then reads the file.
  void LoadFromFile(const std::string& AFilename);
  // A new inventory owned by AOwner (the same owner, for a copy beside this one), holding what
  // this one's file holds; handlers are not copied.
  TQuelmarInventory* Clone(TComponent* AOwner) const;
  // The same without an owner.
  std::unique_ptr<TQuelmarInventory> Clone() const;

  TOnInventoryItemNotify OnItemNotify;
  TOnAddManufacturing OnAddManufacturing;
  TOnLoadResource OnLoadResource;

private:
  friend class TQuelmarInventoryManufacturer;
  friend class TQuelmarInventoryManufacturingProcess;
  void NotifyItem(TQuelmarInventoryCollectable* AItem, TCollectionNotification AAction);
  // Appends a collected item of the template holding AQuantity pieces and reports it (cnAdded).
  TQuelmarInventoryCollectable* AddCollectedItem(TQuelmarInventoryItemTemplate* ATemplate, int32_t AQuantity);
  // The limit of a template (0 or less: none) and the quantity of it held.
  static int32_t LimitOf(const TQuelmarInventoryItemTemplate* ATemplate);
  int32_t QuantityHeld(const TQuelmarInventoryItemTemplate* ATemplate) const;
  int32_t QuantityOf(const TQuelmarInventoryItemTemplate* ATemplate) const;
  TQuelmarInventoryManufacturingProcess* Regrade(TQuelmarInventoryCollectable* AItem, bool AUp);
  std::unique_ptr<TQuelmarInventoryCollectable> TakeCollectedItem(TQuelmarInventoryCollectable* AItem);
  void BuildDocument(TQx_XmlDocument& ADocument) const;
  void CopyInto(TQuelmarInventory& ATarget) const;

  std::unique_ptr<TQuelmarInventoryItemCollection> FItemTemplates;
  std::unique_ptr<TQuelmarInventoryGroupCollection> FGroups;
  std::unique_ptr<TQuelmarInventoryManufacturerCollection> FManufacturers;
  std::unique_ptr<TQuelmarInventoryCollectablesCollection> FCollectedItems;
  std::unique_ptr<TQuelmarInventoryVisualItemCollection> FVisualItems;
  std::array<std::unique_ptr<TQuelmarInventoryImageList>, 3> FImageLists;
  std::array<bool, 3> FImageListModified{true, true, true};
  int32_t FLanguage = 0;
  std::string FFileName;
};
