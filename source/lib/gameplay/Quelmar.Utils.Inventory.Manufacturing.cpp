// What a game does with an inventory at play time: collecting and dropping items, finding the
// recipes the player's items satisfy, and running manufacturing processes.
#include "lib/gameplay/Quelmar.Utils.Inventory.h"

#include <algorithm>

#include "platform/Threading.h"

namespace {

// Entries without a template, such as those whose id is still unresolved after loading, are left
// out. Two entries of 2 wood and 1 iron read "wood(2) + iron(1)", and an empty list gives an empty
// text.
std::string EntryList(const TQuelmarInventoryCustomIngredientList& AList)
{
  std::string text;
  for (const auto& entry : AList) {
    if (!entry->Template())
      continue;
    // Tested on the text rather than on the position, so that a skipped first entry leaves no
    // leading plus sign.
    if (!text.empty())
      text += " + ";
    text += entry->Template()->Id() + "(" + IntToStr(entry->Quantity()) + ")";
  }
  return text;
}

} // namespace

// =============================================================================================
// Collecting

void TQuelmarInventory::NotifyItem(TQuelmarInventoryCollectable* AItem, TCollectionNotification AAction)
{
  // The handler runs in the caller's thread, and the callers here hold the inventory lock. A
  // handler that blocks on another thread needing this inventory would therefore deadlock.
  if (OnItemNotify)
    OnItemNotify(this, AItem, AAction);
}

// The tighter of the template's and its group's limit, where a group limit of 0 does not count. A
// template limit of 10 in a group limited to 5 gives 5. IsCollectable reads a result of 0 as no
// limit.
int32_t TQuelmarInventory::LimitOf(const TQuelmarInventoryItemTemplate* ATemplate)
{
  int32_t limit = ATemplate->MaxQuantity();
  if (const TQuelmarInventoryGroup* group = ATemplate->Group(); group && group->MaxQuantity() != 0)
    limit = std::min(limit, group->MaxQuantity());
  return limit;
}

// Collect lets a pooled template grow in its first collected item, so that item's quantity is the
// answer. Unpooled pieces are separate items and have to be summed. ATemplate must not be null.
int32_t TQuelmarInventory::QuantityHeld(const TQuelmarInventoryItemTemplate* ATemplate) const
{
  if (ATemplate->IsPooled()) {
    const TQuelmarInventoryCollectable* item = FindFirstCollectedItem(ATemplate);
    return item ? item->Quantity() : 0;
  }
  return QuantityOf(ATemplate);
}

// Summed in 64 bits and then clamped, so that large stacks cannot wrap to a negative amount: two
// items of 2,000,000,000 give 2,147,483,647. It takes no lock of its own; callers hold it.
int32_t TQuelmarInventory::QuantityOf(const TQuelmarInventoryItemTemplate* ATemplate) const
{
  int64_t sum = 0;
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Template() == ATemplate)
      sum += FCollectedItems->Items(i)->Quantity();
  return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

// A pure check that changes nothing. The first rule that fails decides the state, so a disabled
// template reports Disabled even when its limit is reached as well. The lock is taken again by
// callers that already hold it, so it has to be re-entrant.
TQuelmarInventoryCollectState TQuelmarInventory::IsCollectable(const TQuelmarInventoryItemTemplate* ATemplate,
                                                               int32_t ACount) const
{
  using S = TQuelmarInventoryCollectState;
  TLock lock(this);
  if (!ATemplate)
    return S::NotFound;
  if (!ATemplate->Enabled() || (ATemplate->Group() && !ATemplate->Group()->Enabled()))
    return S::Disabled;
  // The whole count must fit: a limit holds however many pieces arrive at once.
  const int32_t limit = LimitOf(ATemplate);
  // Held in 64 bits so that adding ACount cannot overflow. With a limit of 10 and 8 held, 2 more
  // pass and 3 more are refused. The separate test of held against limit also refuses a count of 0
  // once the limit is reached.
  const int64_t held = QuantityHeld(ATemplate);
  if (limit > 0 && (held >= limit || held + ACount > limit))
    return S::QuantityExceeded;
  // Dependencies must be in the inventory but are not used up. Each entry is compared on its own,
  // and an entry without a template is passed over.
  for (const auto& entry : ATemplate->Dependency())
    if (entry->Template() && QuantityOf(entry->Template()) < entry->Quantity())
      return S::Missing;
  return S::Allowed;
}

// The lock spans lookup and check, so the template cannot be removed by another thread between the
// two.
TQuelmarInventoryCollectState TQuelmarInventory::IsCollectable(std::string_view ATemplateId, int32_t ACount) const
{
  TLock lock(this);
  const TQuelmarInventoryItemTemplate* found = FindItemTemplate(ATemplateId);
  return found ? IsCollectable(found, ACount) : TQuelmarInventoryCollectState::NotFound;
}

// AState tells why nothing was collected whenever null is returned. On success the pointer is
// borrowed: the inventory's list owns the item, and for a pooled template it may be an item that
// was there before.
TQuelmarInventoryCollectable* TQuelmarInventory::Collect(TQuelmarInventoryItemTemplate* ATemplate, int32_t ACount,
                                                         TQuelmarInventoryCollectState& AState)
{
  TLock lock(this);
  AState = TQuelmarInventoryCollectState::None;
  if (!ATemplate) {
    AState = TQuelmarInventoryCollectState::NotFound;
    return nullptr;
  }
  // Check and change happen under one lock. Otherwise two threads could both be granted the last
  // free place.
  AState = IsCollectable(ATemplate, ACount);
  if (AState != TQuelmarInventoryCollectState::Allowed)
    return nullptr;
  // An unpooled template gets a new item on each call, and that one item carries the whole ACount
  // as its quantity. A pooled one gets a new item just when none is held yet.
  TQuelmarInventoryCollectable* item = ATemplate->IsPooled() ? FindFirstCollectedItem(ATemplate) : nullptr;
  if (item) {
    // A pooled item that only grows is no news to the host.
    item->SetQuantity(item->Quantity() + ACount);
  } else {
    item = AddCollectedItem(ATemplate, ACount);
  }
  AState = TQuelmarInventoryCollectState::Collected;
  return item;
}

// Adds without looking at limits or dependencies. Collect has checked them beforehand, and
// GiveBackIngredients returns what the inventory held before.
TQuelmarInventoryCollectable* TQuelmarInventory::AddCollectedItem(TQuelmarInventoryItemTemplate* ATemplate,
                                                                  int32_t AQuantity)
{
  auto* item = static_cast<TQuelmarInventoryCollectable*>(FCollectedItems->Add());
  item->SetTemplate(ATemplate);
  // The item takes over the template's id, which is what lets the searches by id find collected
  // items.
  item->SetId(ATemplate->Id());
  item->SetQuantity(AQuantity);
  item->SetWeight(ATemplate->Weight());
  // Sent last, so that the handler sees a complete item that is already in the list.
  NotifyItem(item, TCollectionNotification::cnAdded);
  return item;
}

TQuelmarInventoryCollectable* TQuelmarInventory::Collect(TQuelmarInventoryItemTemplate* ATemplate,
                                                         TQuelmarInventoryCollectState& AState)
{
  return Collect(ATemplate, 1, AState);
}

// For callers that don't need the reason: the state is dropped and every refusal is a null. An
// unknown id arrives in the other overload as a null template and ends the same way.
TQuelmarInventoryCollectable* TQuelmarInventory::Collect(std::string_view ATemplateId)
{
  TLock lock(this);
  TQuelmarInventoryCollectState state;
  return Collect(FindItemTemplate(ATemplateId), 1, state);
}

// Moves ownership from the list to the caller without a notification; the callers send theirs
// beforehand. AItem must be in the collected list. The pointer is released and wrapped again
// because a unique_ptr to the base does not convert to one of the derived type.
std::unique_ptr<TQuelmarInventoryCollectable> TQuelmarInventory::TakeCollectedItem(TQuelmarInventoryCollectable* AItem)
{
  std::unique_ptr<TCollectionItem> item = FCollectedItems->Extract(AItem);
  return std::unique_ptr<TQuelmarInventoryCollectable>(static_cast<TQuelmarInventoryCollectable*>(item.release()));
}

// ACount of -1 drops the item whole. A pool of 10 that drops 3 keeps 7, reports cnExtracted and
// returns null, so null does not mean that the drop failed. When nothing remains in the pool, the
// item itself leaves the list. For an unpooled item ACount has no influence.
std::unique_ptr<TQuelmarInventoryCollectable> TQuelmarInventory::DropCollectedItem(TQuelmarInventoryCollectable* AItem,
                                                                                   int32_t ACount)
{
  TLock lock(this);
  // Refuses items that are not in this inventory's list, for example one that a manufacturing
  // process has consumed and now holds in its own list.
  if (!AItem || AItem->Collection() != FCollectedItems.get())
    return nullptr;
  const bool pooled = AItem->Template() && AItem->Template()->IsPooled();
  if (pooled && ACount != -1) {
    AItem->SetQuantity(AItem->Quantity() - ACount);
    if (AItem->Quantity() > 0) {
      NotifyItem(AItem, TCollectionNotification::cnExtracted);
      return nullptr;
    }
  }
  // Reported while the item is still in the list, so the handler can look at it in its place.
  NotifyItem(AItem, TCollectionNotification::cnRemoved);
  return TakeCollectedItem(AItem);
}

std::vector<std::unique_ptr<TQuelmarInventoryCollectable>> TQuelmarInventory::DropCollectedItem(
    const TQuelmarInventoryItemTemplate* ATemplate, bool ADropAll)
{
  TLock lock(this);
  std::vector<std::unique_ptr<TQuelmarInventoryCollectable>> dropped;
  // A snapshot, since taking items out shifts the indices of the live list. A null template finds
  // nothing, so nothing is dropped.
  const TQuelmarInventoryCollectables items = FindCollectedItems(ATemplate);
  // The first one, or all of them.
  const size_t count = ADropAll ? items.size() : std::min<size_t>(items.size(), 1);
  dropped.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    NotifyItem(items[i], TCollectionNotification::cnRemoved);
    dropped.push_back(TakeCollectedItem(items[i]));
  }
  return dropped;
}

// The result is empty both for an unknown id and for a known template of which nothing is held.
// Pooled items come out whole here, whatever their quantity.
std::vector<std::unique_ptr<TQuelmarInventoryCollectable>> TQuelmarInventory::DropCollectedItem(
    std::string_view ATemplateId, bool ADropAll)
{
  TLock lock(this);
  const TQuelmarInventoryItemTemplate* found = FindItemTemplate(ATemplateId);
  if (!found)
    return {};
  return DropCollectedItem(found, ADropAll);
}

// =============================================================================================
// Finding and running recipes

TQuelmarInventoryManufacturer* TQuelmarInventory::GetSuitableManufacturer(
    const TQuelmarInventoryCollectables& AItemList) const
{
  TLock lock(this);
  // The first match in list order wins, so when two recipes accept the same items, the position of
  // the manufacturers decides which one runs.
  for (int i = 0; i < FManufacturers->Count(); ++i) {
    TQuelmarInventoryManufacturer* manufacturer = FManufacturers->Items(i);
    if (manufacturer->Enabled() && manufacturer->Verify(AItemList))
      return manufacturer;
  }
  return nullptr;
}

std::vector<TQuelmarInventoryManufacturer*> TQuelmarInventory::GetSuitableManufacturers(
    const TQuelmarInventoryCollectables& AItemList) const
{
  TLock lock(this);
  std::vector<TQuelmarInventoryManufacturer*> found;
  for (int i = 0; i < FManufacturers->Count(); ++i) {
    TQuelmarInventoryManufacturer* manufacturer = FManufacturers->Items(i);
    if (manufacturer->Enabled() && manufacturer->Verify(AItemList))
      found.push_back(manufacturer);
  }
  return found;
}

// Start is reached without a second check because GetSuitableManufacturer has just verified the
// list under the same lock. The returned process belongs to its manufacturer, and one that needs
// no time is freed on a later run of the main-thread queue.
TQuelmarInventoryManufacturingProcess* TQuelmarInventory::Manufacture(const TQuelmarInventoryCollectables& AItemList)
{
  TLock lock(this);
  TQuelmarInventoryManufacturer* manufacturer = GetSuitableManufacturer(AItemList);
  return manufacturer ? DoManufacture(manufacturer, AItemList) : nullptr;
}

TQuelmarInventoryManufacturingProcess* TQuelmarInventory::Manufacture(TQuelmarInventoryManufacturer* AManufacturer,
                                                                      const TQuelmarInventoryCollectables& AItemList)
{
  TLock lock(this);
  // The manufacturer was chosen by the caller, so everything the search would have tested is
  // tested here: that it is enabled and that the items satisfy it.
  if (!AManufacturer || AItemList.empty() || !AManufacturer->Enabled() || !AManufacturer->Verify(AItemList))
    return nullptr;
  return AManufacturer->Start(AItemList);
}

// Tests neither Enabled nor Verify. Call it with a manufacturer and items that have already been
// matched.
TQuelmarInventoryManufacturingProcess* TQuelmarInventory::DoManufacture(TQuelmarInventoryManufacturer* AManufacturer,
                                                                        const TQuelmarInventoryCollectables& AItemList)
{
  TLock lock(this);
  if (!AManufacturer || AItemList.empty())
    return nullptr;
  return AManufacturer->Start(AItemList);
}

TQuelmarInventoryManufacturingProcess* TQuelmarInventory::Upgrade(TQuelmarInventoryCollectable* AItem)
{
  return Regrade(AItem, true);
}

TQuelmarInventoryManufacturingProcess* TQuelmarInventory::Downgrade(TQuelmarInventoryCollectable* AItem)
{
  return Regrade(AItem, false);
}

// Runs a grade change as an ordinary recipe: one piece of the item's template in, one piece of the
// linked template out. Timing, notifications and the return of the ingredient when the result does
// not fit are thus those of any other process.
TQuelmarInventoryManufacturingProcess* TQuelmarInventory::Regrade(TQuelmarInventoryCollectable* AItem, bool AUp)
{
  // This test also guarantees that the template and the linked target exist, which the lines below
  // rely on without asking again.
  if (!AItem || !(AUp ? AItem->IsUpgradable() : AItem->IsDowngradable()))
    return nullptr;
  TLock lock(this);
  TQuelmarInventoryItemTemplate* from = AItem->Template();
  // The id is the key by which a later call finds the recipe again: template "sword" leads to
  // "sword-Upgrade" or "sword-Downgrade". A manufacturer the host added under such an id would be
  // used instead.
  const std::string id = from->Id() + (AUp ? "-Upgrade" : "-Downgrade");
  TQuelmarInventoryManufacturer* manufacturer = FindManufacturer(id);
  if (!manufacturer) {
    // Made once per template and kept (it is saved with the inventory).
    manufacturer = AddManufacturer(id);
    // Has to be set before Start, which hands the kind to the new process.
    manufacturer->SetKind(AUp ? TManufacturingProcessKind::Upgrading : TManufacturingProcessKind::Downgrading);
    manufacturer->AddIngredient(from, 1);
    manufacturer->AddResultItem(AUp ? from->UpgradeItem() : from->DowngradeItem(), 1);
  }
  return manufacturer->Start({AItem});
}

// =============================================================================================
// TQuelmarInventoryManufacturer

TQuelmarInventoryManufacturer::TQuelmarInventoryManufacturer(TCollection* ACollection)
    : TQuelmarInventoryCustomItem(ACollection)
{
}

TQuelmarInventoryManufacturer::~TQuelmarInventoryManufacturer()
{
  // Done in the destructor's body, while the manufacturer's members still exist: a running process
  // calls back into Notify when it is freed.
  ClearProcesses();
}

void TQuelmarInventoryManufacturer::ClearProcesses()
{
  // Out of the list first: a handler that hears of an abort sees the list without them.
  auto processes = std::move(FProcesses);
  // A moved-from vector is valid but its content is unspecified; clearing it makes it empty for
  // certain.
  FProcesses.clear();
  // Running and paused processes report mntAborted from their destructors here. What they consumed
  // is freed with them and does not return to the inventory.
  processes.clear();
}

void TQuelmarInventoryManufacturer::Notify(TQuelmarInventoryManufacturingProcess* AProcess,
                                           TManufacturingNotificationType AType)
{
  if (OnNotify)
    OnNotify(this, AProcess, AType);
}

// The pointer is just compared until it is found in the list, so a process that was removed
// earlier does no harm.
void TQuelmarInventoryManufacturer::RemoveProcess(TQuelmarInventoryManufacturingProcess* AProcess)
{
  TQuelmarInventory::TLock lock(Inventory());
  auto it = std::find_if(FProcesses.begin(), FProcesses.end(), [AProcess](const auto& p) { return p.get() == AProcess; });
  if (it == FProcesses.end())
    return;
  if (AProcess->FInTick) {
    // Its tick is still running: the tick frees it when it is done.
    AProcess->FRemoveAfterTick = true;
    return;
  }
  // Taken out of the list before it dies, so that a handler hearing of the abort does not meet a
  // list in the middle of an erase. The local is destroyed before the lock is released.
  std::unique_ptr<TQuelmarInventoryManufacturingProcess> process = std::move(*it);
  FProcesses.erase(it);
}

// The queued call carries a serial number and not the pointer: the process may be gone by then and
// its address in use by another. The weak pointer to FAlive expires with the manufacturer, so the
// manufacturer is not touched once it has been destroyed.
void TQuelmarInventoryManufacturer::RemoveProcessLater(TQuelmarInventoryManufacturingProcess* AProcess)
{
  const uint64_t serial = AProcess->FSerial;
  TThread::ForceQueue([alive = std::weak_ptr<int>(FAlive), this, serial] {
    if (alive.expired())
      return;
    for (const auto& process : FProcesses)
      if (process->FSerial == serial) {
        RemoveProcess(process.get());
        // Has to leave the loop at once, because RemoveProcess has changed the list being walked.
        return;
      }
  });
}

// Dependencies must be held but are not consumed. A manufacturer outside an inventory counts as
// holding 0 of everything, so an entry asking for 1 fails there. TLock accepts the null inventory
// of that case.
bool TQuelmarInventoryManufacturer::CheckDependency() const
{
  const TQuelmarInventory* inventory = Inventory();
  TQuelmarInventory::TLock lock(inventory);
  for (const auto& entry : FDependency)
    if (entry->Template() && (inventory ? inventory->QuantityOf(entry->Template()) : 0) < entry->Quantity())
      return false;
  return true;
}

// Adds up entries of the same template, so 2 wood and 3 wood become a need of 5. Keyed by template
// id, to be compared with CountItems.
TQuelmarInventoryCounts TQuelmarInventoryManufacturer::CountIngredients() const
{
  TQuelmarInventoryCounts counts;
  for (const auto& entry : FIngredients)
    if (entry->Template()) {
      // Both branches give a reference into the map, so the addition below changes the stored
      // count.
      int32_t& count = counts.ContainsKey(entry->Template()->Id()) ? counts.Items(entry->Template()->Id())
                                                                   : counts.Add(entry->Template()->Id(), 0);
      count += entry->Quantity();
    }
  return counts;
}

TQuelmarInventoryCounts TQuelmarInventoryManufacturer::CountItems(const TQuelmarInventoryCollectables& AItemList)
{
  TQuelmarInventoryCounts counts;
  for (const TQuelmarInventoryCollectable* item : AItemList)
    if (item && item->Template()) {
      const std::string& id = item->Template()->Id();
      int32_t& count = counts.ContainsKey(id) ? counts.Items(id) : counts.Add(id, 0);
      count += item->Quantity();
    }
  return counts;
}

// Compares totals per template id: a need of 5 wood is met by items of 3 and 2, and items the
// recipe does not ask for don't matter. Whether the manufacturer is enabled and whether the
// results will fit is not looked at here; callers and Complete do that.
bool TQuelmarInventoryManufacturer::Verify(const TQuelmarInventoryCollectables& AItemList) const
{
  TQuelmarInventory::TLock lock(Inventory());
  if (!CheckDependency())
    return false;
  const TQuelmarInventoryCounts need = CountIngredients();
  // Without this a recipe with no ingredients would accept any list.
  if (need.IsEmpty())
    return false;
  const TQuelmarInventoryCounts have = CountItems(AItemList);
  if (have.IsEmpty())
    return false;
  for (const auto& [id, count] : need) {
    const int32_t* held = have.Find(id);
    if (!held || *held < count)
      return false;
  }
  return true;
}

namespace {

TQuelmarInventoryItemTemplate* TemplateById(const TQuelmarInventoryManufacturer* AManufacturer, std::string_view AId)
{
  const TQuelmarInventory* inventory = AManufacturer->Inventory();
  return inventory ? inventory->FindItemTemplate(AId) : nullptr;
}

// The gate for all three recipe lists: a null template or a quantity below 1 adds no entry and
// gives null.
TQuelmarInventoryIngredient* AddEntry(TQuelmarInventoryCustomIngredientList& AList,
                                      TQuelmarInventoryItemTemplate* ATemplate, int32_t AQuantity)
{
  return ATemplate && AQuantity > 0 ? AList.Add(ATemplate, AQuantity) : nullptr;
}

} // namespace

// An unknown id becomes a null template, which AddEntry refuses, so the caller sees null and the
// recipe is unchanged. The dependency and result versions work the same way.
TQuelmarInventoryIngredient* TQuelmarInventoryManufacturer::AddIngredient(std::string_view ATemplateId, int32_t AQuantity)
{
  return AddIngredient(TemplateById(this, ATemplateId), AQuantity);
}

TQuelmarInventoryIngredient* TQuelmarInventoryManufacturer::AddIngredient(TQuelmarInventoryItemTemplate* ATemplate,
                                                                          int32_t AQuantity)
{
  TQuelmarInventory::TLock lock(Inventory());
  return AddEntry(FIngredients, ATemplate, AQuantity);
}

void TQuelmarInventoryManufacturer::RemoveIngredient(std::string_view ATemplateId)
{
  // An unknown id must stop here. A null handed to the list's Remove would match the entries whose
  // template is unresolved and delete those.
  if (const TQuelmarInventoryItemTemplate* found = TemplateById(this, ATemplateId))
    RemoveIngredient(found);
}

// Removes every entry of the template, not just the first. A process that is already running has
// consumed its share and is not affected.
void TQuelmarInventoryManufacturer::RemoveIngredient(const TQuelmarInventoryItemTemplate* ATemplate)
{
  TQuelmarInventory::TLock lock(Inventory());
  FIngredients.Remove(ATemplate);
}

TQuelmarInventoryIngredient* TQuelmarInventoryManufacturer::AddDependency(std::string_view ATemplateId, int32_t AQuantity)
{
  return AddDependency(TemplateById(this, ATemplateId), AQuantity);
}

TQuelmarInventoryIngredient* TQuelmarInventoryManufacturer::AddDependency(TQuelmarInventoryItemTemplate* ATemplate,
                                                                          int32_t AQuantity)
{
  TQuelmarInventory::TLock lock(Inventory());
  return AddEntry(FDependency, ATemplate, AQuantity);
}

void TQuelmarInventoryManufacturer::RemoveDependency(std::string_view ATemplateId)
{
  if (const TQuelmarInventoryItemTemplate* found = TemplateById(this, ATemplateId))
    RemoveDependency(found);
}

void TQuelmarInventoryManufacturer::RemoveDependency(const TQuelmarInventoryItemTemplate* ATemplate)
{
  TQuelmarInventory::TLock lock(Inventory());
  FDependency.Remove(ATemplate);
}

TQuelmarInventoryIngredient* TQuelmarInventoryManufacturer::AddResultItem(std::string_view ATemplateId, int32_t AQuantity)
{
  return AddResultItem(TemplateById(this, ATemplateId), AQuantity);
}

TQuelmarInventoryIngredient* TQuelmarInventoryManufacturer::AddResultItem(TQuelmarInventoryItemTemplate* ATemplate,
                                                                          int32_t AQuantity)
{
  TQuelmarInventory::TLock lock(Inventory());
  return AddEntry(FResultItems, ATemplate, AQuantity);
}

void TQuelmarInventoryManufacturer::RemoveResultItem(std::string_view ATemplateId)
{
  if (const TQuelmarInventoryItemTemplate* found = TemplateById(this, ATemplateId))
    RemoveResultItem(found);
}

void TQuelmarInventoryManufacturer::RemoveResultItem(const TQuelmarInventoryItemTemplate* ATemplate)
{
  TQuelmarInventory::TLock lock(Inventory());
  FResultItems.Remove(ATemplate);
}

// With no ingredients left, Verify refuses every list until new ones are added.
void TQuelmarInventoryManufacturer::ClearIngredients()
{
  TQuelmarInventory::TLock lock(Inventory());
  FIngredients.Clear();
}

void TQuelmarInventoryManufacturer::ClearDependencies()
{
  TQuelmarInventory::TLock lock(Inventory());
  FDependency.Clear();
}

// Results are read when a process completes, not when it starts. Emptying them while one runs lets
// it complete with nothing produced.
void TQuelmarInventoryManufacturer::ClearResultItems()
{
  TQuelmarInventory::TLock lock(Inventory());
  FResultItems.Clear();
}

// Tells whether all results fit at once. Two entries of 3 potions against a limit of 5 would each
// pass alone, but their total of 6 is refused. Without an inventory any result with a template
// makes this false, while an empty result list gives true.
bool TQuelmarInventoryManufacturer::CanProduce() const
{
  const TQuelmarInventory* inventory = Inventory();
  TQuelmarInventory::TLock lock(inventory);
  // The same template may stand in several entries: its pieces must fit together.
  std::vector<std::pair<const TQuelmarInventoryItemTemplate*, int64_t>> totals;
  for (const auto& entry : FResultItems) {
    if (!entry->Template())
      continue;
    auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return t.first == entry->Template(); });
    if (it == totals.end())
      totals.emplace_back(entry->Template(), entry->Quantity());
    else
      it->second += entry->Quantity();
  }
  // The total is capped before it is narrowed, since a wrapped, negative count would slip under
  // the limit.
  for (const auto& [item, count] : totals)
    if (!inventory ||
        inventory->IsCollectable(item, static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX))) !=
            TQuelmarInventoryCollectState::Allowed)
      return false;
  return true;
}

// Starts nothing unless CanProduce agrees under the same lock. The returned items belong to the
// inventory. When two entries grow the same pool, that item is listed twice, so the host hears of
// it twice through OnProduced.
TQuelmarInventoryCollectables TQuelmarInventoryManufacturer::Produce()
{
  TQuelmarInventory* inventory = Inventory();
  TQuelmarInventory::TLock lock(inventory);
  TQuelmarInventoryCollectables produced;
  if (!inventory || !CanProduce())
    return produced;
  for (const auto& entry : FResultItems) {
    if (!entry->Template())
      continue;
    TQuelmarInventoryCollectState state;
    if (TQuelmarInventoryCollectable* item = inventory->Collect(entry->Template(), entry->Quantity(), state))
      produced.push_back(item);
  }
  return produced;
}

// The process is put into the list before it starts, because a recipe that needs no time asks for
// its own removal during Start. OnAddManufacturing fires before any ingredient is consumed and
// before the first process notification.
TQuelmarInventoryManufacturingProcess* TQuelmarInventoryManufacturer::Start(const TQuelmarInventoryCollectables& AItemList)
{
  TQuelmarInventory* inventory = Inventory();
  TQuelmarInventory::TLock lock(inventory);
  auto process = std::make_unique<TQuelmarInventoryManufacturingProcess>(this, FKind);
  process->FSerial = FNextSerial++;
  // Fetched before the move into the list, after which the local pointer is null.
  TQuelmarInventoryManufacturingProcess* started = process.get();
  FProcesses.push_back(std::move(process));
  if (inventory && inventory->OnAddManufacturing)
    inventory->OnAddManufacturing(inventory, started);
  started->Start(AItemList);
  return started;
}

// A recipe "plank" that turns 2 wood into 4 plank reads "plank: wood(2) => (plank(4))".
// Dependencies are not shown.
std::string TQuelmarInventoryManufacturer::GetDescriptionString() const
{
  return Id() + ": " + EntryList(FIngredients) + " => (" + EntryList(FResultItems) + ")";
}

void TQuelmarInventoryManufacturer::Assign(const TPersistent* Source)
{
  if (const auto* source = dynamic_cast<const TQuelmarInventoryManufacturer*>(Source)) {
    FIngredients.Assign(&source->FIngredients);
    FDependency.Assign(&source->FDependency);
    FResultItems.Assign(&source->FResultItems);
    FKind = source->FKind;
    FTimeNeeded = source->FTimeNeeded;
    // Processes of the old recipe are aborted before the handler below is replaced, so the old
    // handler is the one that hears of it.
    ClearProcesses();
    OnNotify = source->OnNotify;
    OnProduced = source->OnProduced;
  }
  TQuelmarInventoryCustomItem::Assign(Source);
}

// =============================================================================================
// TQuelmarInventoryManufacturingProcess

TQuelmarInventoryManufacturingProcess::TQuelmarInventoryManufacturingProcess(TQuelmarInventoryManufacturer* AManufacturer,
                                                                             TManufacturingProcessKind AKind)
    : FManufacturer(AManufacturer), FKind(AKind),
      FConsumed(std::make_unique<TQuelmarInventoryCollectablesCollection>(AManufacturer ? AManufacturer->Inventory()
                                                                                        : nullptr))
{
}

TQuelmarInventoryManufacturingProcess::~TQuelmarInventoryManufacturingProcess()
{
  // Freed while it still ran: that is an abort. A finished process ends silently.
  if (FState == TState::Running || FState == TState::Paused) {
    ReleaseTimer();
    // Time and state are set before the notification, so the handler sees a process that is
    // already aborted. The consumed items still exist at that moment.
    FRemaining = 0;
    FState = TState::Aborted;
    if (FManufacturer)
      FManufacturer->Notify(this, mntAborted);
  }
  FConsumed.reset();
}

// Time elapsed so far: with 3000 needed and 1000 remaining it is 2000. FRemaining can drop below 0
// after the last tick, and then 0 is returned.
int32_t TQuelmarInventoryManufacturingProcess::Progress() const
{
  return FRemaining > 0 ? FTimeNeeded - FRemaining : 0;
}

void TQuelmarInventoryManufacturingProcess::ReleaseTimer()
{
  // Safe inside the timer's own tick: the timer touches nothing of itself after its handler.
  FTimer.reset();
}

// With a time needed, the process is set going and the ticks of its timer finish it. Without one,
// everything happens in this call, and mntStarted is not sent: the host hears of the completion or
// the abort.
void TQuelmarInventoryManufacturingProcess::Start(const TQuelmarInventoryCollectables& AItemList)
{
  TQuelmarInventory::TLock lock(FManufacturer->Inventory());
  FTimeNeeded = FManufacturer->TimeNeeded();
  if (FTimeNeeded > 0) {
    if (Running())
      return;
    FRemaining = FTimeNeeded;
    if (!FTimer) {
      FTimer = std::make_unique<TTimer>();
      // Kept off until the ingredients are consumed and enabled below, so that no tick meets a
      // process that is half set up.
      FTimer->SetEnabled(false);
      FTimer->SetInterval(TickInterval);
      FTimer->SetOnTimer([this] { DoManufacturingTimer(); });
    }
    ConsumeIngredients(AItemList);
    FTimer->SetEnabled(true);
    FState = TState::Running;
    FManufacturer->Notify(this, mntStarted);
    return;
  }
  ConsumeIngredients(AItemList);
  Complete();
  // Finished at once: freed on the next run of the main-thread queue, so that the caller can
  // still look at the process it was handed.
  FManufacturer->RemoveProcessLater(this);
}

// Walks the items and works down what is still needed. With 5 wood needed and pools of 3 and 4,
// the first pool is taken whole, which leaves 2. The second is reduced to 2 and the amount taken
// is noted in FConsumedQuantities. Whole items move to FConsumed, so they can come back unchanged.
void TQuelmarInventoryManufacturingProcess::ConsumeIngredients(const TQuelmarInventoryCollectables& AItemList)
{
  TQuelmarInventory* inventory = FManufacturer->Inventory();
  if (!inventory)
    return;
  TQuelmarInventoryCounts need = FManufacturer->CountIngredients();
  for (TQuelmarInventoryCollectable* item : AItemList) {
    // Only what the inventory holds can be consumed (an item listed twice counts once).
    if (!item || !item->Template() || item->Collection() != inventory->CollectedItems())
      continue;
    // Points into the map, so the subtractions below carry over to the next item. Once an item has
    // been moved to FConsumed, its Collection differs, and a second mention of it in the list is
    // skipped above.
    int32_t* needed = need.Find(item->Template()->Id());
    if (!needed || *needed <= 0)
      continue;
    if (item->Template()->IsPooled()) {
      // Strictly less: a pool of exactly the needed amount is taken whole, so none with a quantity
      // of 0 stays behind.
      if (*needed < item->Quantity()) {
        item->SetQuantity(item->Quantity() - *needed);
        FConsumedQuantities.emplace_back(item->Template(), *needed);
        *needed = 0;
        inventory->NotifyItem(item, TCollectionNotification::cnExtracted);
        continue;
      }
      *needed -= item->Quantity();
    } else {
      *needed -= 1;
    }
    inventory->NotifyItem(item, TCollectionNotification::cnRemoved);
    FConsumed->InsertItem(inventory->TakeCollectedItem(item));
  }
}

// The reverse of ConsumeIngredients. Limits are not tested, because refusing here would lose what
// the player handed in.
void TQuelmarInventoryManufacturingProcess::GiveBackIngredients()
{
  TQuelmarInventory* inventory = FManufacturer->Inventory();
  if (!inventory)
    return;
  // Each pass takes the first item out of FConsumed, by deleting or by moving it, which is what
  // ends the loop.
  while (FConsumed->Count() > 0) {
    TQuelmarInventoryCollectable* item = FConsumed->Items(0);
    const TQuelmarInventoryItemTemplate* from = item->Template();
    TQuelmarInventoryCollectable* pool = from && from->IsPooled() ? inventory->FindFirstCollectedItem(from) : nullptr;
    if (pool) {
      // The quantity joins the pool the inventory has now, and the consumed item is freed. Putting
      // it back beside the pool would split the stock, and QuantityHeld reads just the first item.
      pool->SetQuantity(pool->Quantity() + item->Quantity());
      FConsumed->Delete(0);
    } else {
      inventory->CollectedItems()->InsertItem(FConsumed->Extract(item));
      inventory->NotifyItem(item, TCollectionNotification::cnAdded);
    }
  }
  // The list is emptied before anything is returned, so a second call, also one made from a
  // handler, gives nothing back twice. The pool may have been dropped while the process ran; then
  // a new item is made.
  for (const auto& [from, count] : std::exchange(FConsumedQuantities, {})) {
    if (TQuelmarInventoryCollectable* pool = inventory->FindFirstCollectedItem(from))
      pool->SetQuantity(pool->Quantity() + count);
    else
      inventory->AddCollectedItem(from, count);
  }
}

// Called when a template is removed from the inventory. The process would otherwise keep pointers
// to a template the caller may free. What was consumed of it is given up and will not be returned.
void TQuelmarInventoryManufacturingProcess::ForgetTemplate(const TQuelmarInventoryItemTemplate* ATemplate)
{
  // Backwards, so that a deletion does not shift the items still to be looked at.
  for (int i = FConsumed->Count() - 1; i >= 0; --i)
    if (FConsumed->Items(i)->Template() == ATemplate)
      FConsumed->Delete(i);
  std::erase_if(FConsumedQuantities, [ATemplate](const auto& entry) { return entry.first == ATemplate; });
}

// A switch: the first call pauses, the next one resumes. Without a timer, that is before the start
// or after the end, it does nothing. Both directions send mntPaused, and the handler tells them
// apart by the state, which is set first.
void TQuelmarInventoryManufacturingProcess::Pause()
{
  if (!FTimer)
    return;
  const bool resume = !FTimer->Enabled();
  FTimer->SetEnabled(resume);
  FState = resume ? TState::Running : TState::Paused;
  FManufacturer->Notify(this, mntPaused);
}

// Stops the process without returning the ingredients. If it has already finished, no second
// notification is sent. With ADestroyOnFinish false it stays in its manufacturer's list. With
// true, the process may be gone on return.
void TQuelmarInventoryManufacturingProcess::Abort(bool ADestroyOnFinish)
{
  {
    TQuelmarInventory::TLock lock(FManufacturer->Inventory());
    const bool real = !Finished();
    ReleaseTimer();
    FRemaining = 0;
    if (real) {
      FState = TState::Aborted;
      FManufacturer->Notify(this, mntAborted);
    }
  }
  if (ADestroyOnFinish)
    FManufacturer->RemoveProcess(this); // frees this process, unless its tick is running
}

void TQuelmarInventoryManufacturingProcess::Complete()
{
  TQuelmarInventory::TLock lock(FManufacturer->Inventory());
  // A second call must not produce the results again.
  if (Finished())
    return;
  ReleaseTimer();
  FRemaining = 0;
  // Results that cannot be taken in now would leave the player with nothing for the ingredients
  // consumed: they come back instead, and the process counts as aborted.
  if (!FManufacturer->CanProduce()) {
    GiveBackIngredients();
    FState = TState::Aborted;
    FManufacturer->Notify(this, mntAborted);
    return;
  }
  // Set before producing, so that an Abort from a handler called on the way finds the process
  // finished. mntCompleted then comes before the OnProduced call for each item.
  FState = TState::Completed;
  const TQuelmarInventoryCollectables produced = FManufacturer->Produce();
  FManufacturer->Notify(this, mntCompleted);
  if (FManufacturer->OnProduced)
    for (TQuelmarInventoryCollectable* item : produced)
      FManufacturer->OnProduced(FManufacturer, this, item);
}

// Reports progress while time remains and completes on the tick that finds none. If the interval
// were 1000 and the time 3000, three ticks would send mntProcessing and the fourth would complete.
void TQuelmarInventoryManufacturingProcess::DoManufacturingTimer()
{
  // A handler that runs a message loop can let the timer fire again inside its own tick; that
  // nested tick is dropped.
  if (FInTick)
    return;
  TQuelmarInventoryManufacturer* manufacturer = FManufacturer;
  bool finished = false;
  FInTick = true;
  try {
    TQuelmarInventory::TLock lock(manufacturer->Inventory());
    if (FRemaining > 0) {
      manufacturer->Notify(this, mntProcessing);
    } else {
      // Set before Complete, so that the process is also removed when Complete or one of its
      // handlers throws.
      finished = true;
      Complete();
    }
    FRemaining -= static_cast<int32_t>(TickInterval);
  } catch (...) {
    // Must be cleared before RemoveProcess, which would otherwise merely mark the process again
    // and leave it in the list.
    FInTick = false;
    if (finished || FRemoveAfterTick)
      manufacturer->RemoveProcess(this);
    throw;
  }
  FInTick = false;
  // Freed only now that the tick is done with it; nothing of it is touched afterwards.
  if (finished || FRemoveAfterTick)
    manufacturer->RemoveProcess(this);
}
