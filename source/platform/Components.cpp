#include "platform/Components.h"

#include <QString>

#include <algorithm>
#include <mutex>

namespace {

std::string ListIndexError(int Index)
{
  return "List index out of bounds (" + std::to_string(Index) + ")";
}

bool SameTextAscii(std::string_view a, std::string_view b)
{
  return TCaseInsensitiveEqual()(a, b);
}

// The owner a TComponent constructor on this thread may accept (see TComponentCreationScope).
thread_local TComponent* tSanctionedOwner = nullptr;

struct TGlobalComponents {
  std::mutex Lock;
  std::vector<TComponent*> List;
};

TGlobalComponents& GlobalComponents()
{
  static TGlobalComponents g;
  return g;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TPersistent

void TPersistent::Assign(const TPersistent* Source)
{
  if (Source == nullptr)
    AssignError(nullptr);
  Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) const
{
  Dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* Source) const
{
  const std::string sourceName = Source ? Source->ClassName() : std::string("nil");
  throw EConvertError("Cannot assign a " + sourceName + " to a " + ClassName());
}

// ---------------------------------------------------------------------------------------------
// TComponent

TComponentCreationScope::TComponentCreationScope(TComponent* AOwner) : FPrevious(tSanctionedOwner)
{
  tSanctionedOwner = AOwner;
}

TComponentCreationScope::~TComponentCreationScope()
{
  tSanctionedOwner = FPrevious;
}

TComponent::TComponent(TComponent* AOwner)
{
  if (AOwner != nullptr) {
    // An owned component must come from TComponent::Create, which then hands it to the owner;
    // anything else would leave two parties believing they free it.
    if (tSanctionedOwner != AOwner)
      throw EInvalidOperation("A component with an owner is made with TComponent::Create");
    tSanctionedOwner = nullptr;
    FOwner = AOwner;
  }
}

TComponent::~TComponent()
{
  Destroying();
  RemoveFreeNotifications();
  DestroyComponents();
  if (FOwner != nullptr) {
    // Only a constructor that failed after recording its owner gets here with one: the owner
    // never held this object, or (a raw delete of an owned object) must let go without freeing.
    int i = FOwner->IndexOfOwned(this);
    if (i >= 0)
      (void)FOwner->TakeOwned(i, true).release();
    FOwner = nullptr;
  }
  UnRegisterGlobalComponent(this);
}

const TMetaClass& TComponent::StaticClass()
{
  static const TMetaClass meta("System.Classes.TComponent", nullptr, TClassOf<TComponent>());
  return meta;
}

TComponent* TComponent::CreateComponent(const TMetaClass& AClass, TComponent* AOwner)
{
  if (AOwner == nullptr)
    throw EArgumentNilException("TComponent::CreateComponent needs an owner; use the class's Create");
  if (!AClass.CanCreate())
    throw EInvalidOperation("Cannot create an instance of the abstract class " + AClass.ClassName());
  std::unique_ptr<TObject> object;
  {
    TComponentCreationScope scope(AOwner);
    object = AClass.Factory()(AOwner);
  }
  auto* component = dynamic_cast<TComponent*>(object.get());
  if (component == nullptr)
    throw EInvalidCast("Invalid class typecast");
  (void)object.release();
  AOwner->AdoptComponent(std::unique_ptr<TComponent>(component));
  FinishConstruction(component);
  return component;
}

void TComponent::FinishConstruction(TComponent* AComponent)
{
  try {
    AComponent->AfterConstruction();
  } catch (...) {
    // As with a failing constructor, the half-made component goes away.
    if (AComponent->FOwner != nullptr)
      AComponent->Free();
    throw;
  }
}

TComponent* TComponent::Components(int Index) const
{
  if (Index < 0 || Index >= ComponentCount())
    throw EListError(ListIndexError(Index));
  return FComponents[static_cast<size_t>(Index)].get();
}

std::vector<TComponent*> TComponent::ComponentList() const
{
  std::vector<TComponent*> list;
  list.reserve(FComponents.size());
  for (const auto& c : FComponents)
    list.push_back(c.get());
  return list;
}

int TComponent::IndexOfOwned(const TComponent* AComponent) const
{
  for (size_t i = 0; i < FComponents.size(); ++i)
    if (FComponents[i].get() == AComponent)
      return static_cast<int>(i);
  return -1;
}

int TComponent::ComponentIndex() const
{
  return FOwner ? FOwner->IndexOfOwned(this) : -1;
}

void TComponent::SetComponentIndex(int Value)
{
  if (FOwner == nullptr)
    return;
  int current = FOwner->IndexOfOwned(this);
  if (current < 0)
    return;
  auto& list = FOwner->FComponents;
  const int last = static_cast<int>(list.size()) - 1;
  Value = std::clamp(Value, 0, last);
  if (Value == current)
    return;
  std::unique_ptr<TComponent> self = std::move(list[static_cast<size_t>(current)]);
  list.erase(list.begin() + current);
  list.insert(list.begin() + Value, std::move(self));
}

bool IsValidIdent(std::string_view Name)
{
  if (Name.empty())
    return false;
  const QString text = QString::fromUtf8(Name.data(), static_cast<qsizetype>(Name.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const bool ok = c == u'_' || c.isLetter() || (i > 0 && c.isDigit());
    if (!ok)
      return false;
  }
  return true;
}

void TComponent::SetName(const std::string& NewName)
{
  if (FName == NewName)
    return;
  if (!NewName.empty() && !IsValidIdent(NewName))
    throw EComponentError("'" + NewName + "' is not a valid component name");
  if (FOwner != nullptr)
    FOwner->ValidateRename(this, FName, NewName);
  else
    ValidateRename(nullptr, FName, NewName);
  FName = NewName;
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& CurName, const std::string& NewName)
{
  if (AComponent != nullptr && !SameTextAscii(CurName, NewName) && AComponent->FOwner == this) {
    TComponent* other = FindComponent(NewName);
    if (other != nullptr && other != AComponent)
      throw EComponentError("A component named " + NewName + " already exists");
  }
}

TComponent* TComponent::FindComponent(std::string_view AName) const
{
  if (AName.empty())
    return nullptr;
  for (const auto& c : FComponents)
    if (SameTextAscii(c->FName, AName))
      return c.get();
  return nullptr;
}

void TComponent::AdoptComponent(std::unique_ptr<TComponent> AComponent)
{
  if (!AComponent)
    throw EArgumentNilException("AComponent");
  TComponent* c = AComponent.get();
  ValidateInsert(c);
  if (!c->FName.empty() && FindComponent(c->FName) != nullptr)
    throw EComponentError("A component named " + c->FName + " already exists");
  FComponents.push_back(std::move(AComponent));
  c->FOwner = this;
  if (FComponentState.Contains(csDesigning))
    c->SetDesigning(true);
  Notification(c, opInsert);
}

void TComponent::InsertComponent(TComponent* AComponent)
{
  if (AComponent == nullptr)
    throw EArgumentNilException("AComponent");
  if (AComponent->FOwner == this)
    return;
  if (AComponent->FOwner == nullptr)
    throw EInvalidOperation("A component without an owner is inserted as a unique_ptr");
  ValidateInsert(AComponent);
  if (!AComponent->FName.empty() && FindComponent(AComponent->FName) != nullptr)
    throw EComponentError("A component named " + AComponent->FName + " already exists");
  AdoptComponent(AComponent->FOwner->RemoveComponent(AComponent));
}

std::unique_ptr<TComponent> TComponent::TakeOwned(int Index, bool Notify)
{
  TComponent* c = FComponents[static_cast<size_t>(Index)].get();
  if (Notify) {
    Notification(c, opRemove);
    // The notification may have reshuffled the list: find the component again.
    Index = IndexOfOwned(c);
    if (Index < 0)
      return nullptr;
  }
  std::unique_ptr<TComponent> owned = std::move(FComponents[static_cast<size_t>(Index)]);
  FComponents.erase(FComponents.begin() + Index);
  owned->FOwner = nullptr;
  return owned;
}

std::unique_ptr<TComponent> TComponent::RemoveComponent(TComponent* AComponent)
{
  int i = IndexOfOwned(AComponent);
  if (i < 0)
    throw EInvalidOperation("Component is not owned by this component");
  return TakeOwned(i, true);
}

void TComponent::DestroyComponents()
{
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back().get();
    // Subscribers hear of it while the component is still whole.
    c->Destroying();
    c->RemoveFreeNotifications();
    int last = IndexOfOwned(c);
    if (last < 0)
      continue; // a subscriber took it out meanwhile
    // Components that asked to hear of others going are removed with notification, so their
    // siblings learn of it too.
    std::unique_ptr<TComponent> owned = TakeOwned(last, c->FComponentState.Contains(csFreeNotification));
    owned.reset();
  }
}

void TComponent::Free()
{
  if (FOwner == nullptr)
    throw EInvalidOperation("Free is for owned components; an unowned one is freed by its holder");
  // The order of the destructor, but while this object is still whole: subscribers first, then
  // the owner and its components.
  Destroying();
  RemoveFreeNotifications();
  std::unique_ptr<TComponent> self = FOwner->RemoveComponent(this);
  self.reset(); // this object is gone from here on
}

void TComponent::FreeNotification(TComponent* AComponent)
{
  if (AComponent == nullptr || AComponent == this)
    return;
  if (FOwner == nullptr || AComponent->FOwner != FOwner) {
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
      FFreeNotifies.push_back(AComponent);
      AComponent->FreeNotification(this);
    }
  }
  FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveNotification(TComponent* AComponent)
{
  std::erase(FFreeNotifies, AComponent);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent)
{
  if (AComponent == nullptr)
    return;
  RemoveNotification(AComponent);
  AComponent->RemoveNotification(this);
}

void TComponent::RemoveFreeNotifications()
{
  while (!FFreeNotifies.empty()) {
    TComponent* subscriber = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    subscriber->RemoveNotification(this);
    subscriber->Notification(this, opRemove);
  }
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation)
{
  if (Operation == opRemove && AComponent != nullptr)
    RemoveFreeNotification(AComponent);
  // Walk backwards and re-clamp: a component told of a removal may free others.
  int i = static_cast<int>(FComponents.size()) - 1;
  while (i >= 0) {
    FComponents[static_cast<size_t>(i)]->Notification(AComponent, Operation);
    --i;
    const int count = static_cast<int>(FComponents.size());
    if (i >= count)
      i = count - 1;
  }
}

void TComponent::SetSubComponent(bool IsSubComponent)
{
  if (IsSubComponent)
    FComponentStyle.Include(csSubComponent);
  else
    FComponentStyle.Exclude(csSubComponent);
}

void TComponent::SetDesigning(bool Value, bool SetChildren)
{
  if (Value)
    FComponentState.Include(csDesigning);
  else
    FComponentState.Exclude(csDesigning);
  if (SetChildren)
    for (const auto& c : FComponents)
      c->SetDesigning(Value, true);
}

void TComponent::Loading()
{
  FComponentState.Include(csLoading);
}

void TComponent::Loaded()
{
  FComponentState.Exclude(csLoading);
}

void TComponent::Destroying()
{
  if (FComponentState.Contains(csDestroying))
    return;
  FComponentState.Include(csDestroying);
  for (const auto& c : FComponents)
    c->Destroying();
}

void RegisterGlobalComponent(TComponent* AComponent)
{
  TGlobalComponents& g = GlobalComponents();
  std::lock_guard<std::mutex> lock(g.Lock);
  if (std::find(g.List.begin(), g.List.end(), AComponent) == g.List.end())
    g.List.push_back(AComponent);
}

void UnRegisterGlobalComponent(TComponent* AComponent)
{
  TGlobalComponents& g = GlobalComponents();
  std::lock_guard<std::mutex> lock(g.Lock);
  std::erase(g.List, AComponent);
}

TComponent* FindGlobalComponent(std::string_view Name)
{
  TGlobalComponents& g = GlobalComponents();
  std::lock_guard<std::mutex> lock(g.Lock);
  for (TComponent* c : g.List)
    if (SameTextAscii(c->Name(), Name))
      return c;
  return nullptr;
}

bool IsUniqueGlobalComponentName(std::string_view Name)
{
  return FindGlobalComponent(Name) == nullptr;
}

// ---------------------------------------------------------------------------------------------
// TCollectionItem

TCollectionItem::TCollectionItem(TCollection* ACollection) : FCollection(ACollection)
{
  if (ACollection != nullptr)
    FID = ACollection->FNextID++;
}

TCollectionItem::~TCollectionItem() = default;

int TCollectionItem::Index() const
{
  return FCollection ? FCollection->IndexOf(this) : -1;
}

void TCollectionItem::SetIndex(int Value)
{
  const int current = Index();
  if (current < 0 || current == Value)
    return;
  auto& items = FCollection->FItems;
  if (Value < 0 || Value >= static_cast<int>(items.size()))
    TCollection::IndexError(Value);
  std::unique_ptr<TCollectionItem> self = std::move(items[static_cast<size_t>(current)]);
  items.erase(items.begin() + current);
  items.insert(items.begin() + Value, std::move(self));
  Changed(true);
}

std::string TCollectionItem::GetDisplayName() const
{
  return ClassName();
}

void TCollectionItem::SetDisplayName(const std::string&)
{
  Changed(false);
}

void TCollectionItem::Free()
{
  if (FCollection == nullptr)
    throw EInvalidOperation("Free is for items held by a collection");
  const int i = Index();
  if (i >= 0)
    FCollection->Delete(i);
}

void TCollectionItem::Changed(bool AllItems)
{
  if (FCollection != nullptr && FCollection->FUpdateCount == 0 && Index() >= 0)
    FCollection->Update(AllItems ? nullptr : this);
}

TPersistent* TCollectionItem::GetOwner() const
{
  return FCollection;
}

// ---------------------------------------------------------------------------------------------
// TCollection

TCollection::TCollection(TCollectionItemClass AItemClass, TPersistent* AOwner)
    : FItemClass(std::move(AItemClass)), FOwner(AOwner)
{
  if (!FItemClass)
    throw EArgumentNilException("ItemClass");
}

TCollection::~TCollection()
{
  // No Update calls from a collection on its way out.
  FUpdateCount = 1;
  Clear();
}

void TCollection::IndexError(int Index)
{
  throw EListError(ListIndexError(Index));
}

int TCollection::IndexOf(const TCollectionItem* Item) const
{
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == Item)
      return static_cast<int>(i);
  return -1;
}

TCollectionItem* TCollection::AddAt(int Index, std::unique_ptr<TCollectionItem> item)
{
  if (!item)
    throw EInvalidOperation("The item class made no item");
  if (item->FCollection != nullptr && item->FCollection != this)
    throw EInvalidOperation("The item belongs to another collection");
  item->FCollection = this;
  if (item->FID < 0)
    item->FID = FNextID++;
  TCollectionItem* raw = item.get();
  FItems.insert(FItems.begin() + Index, std::move(item));
  Notify(raw, TCollectionItemNotification::cnAdded);
  Changed();
  return raw;
}

TCollectionItem* TCollection::Add()
{
  return AddAt(Count(), FItemClass(this));
}

TCollectionItem* TCollection::InsertItem(std::unique_ptr<TCollectionItem> Item)
{
  return AddAt(Count(), std::move(Item));
}

TCollectionItem* TCollection::Insert(int Index)
{
  if (Index < 0 || Index > Count())
    IndexError(Index);
  return AddAt(Index, FItemClass(this));
}

void TCollection::Delete(int Index)
{
  if (Index < 0 || Index >= Count())
    IndexError(Index);
  TCollectionItem* item = FItems[static_cast<size_t>(Index)].get();
  Notify(item, TCollectionItemNotification::cnDeleting);
  Notify(item, TCollectionItemNotification::cnExtracting);
  // Find it again: the notifications may have moved it.
  const int i = IndexOf(item);
  if (i < 0)
    return;
  std::unique_ptr<TCollectionItem> owned = std::move(FItems[static_cast<size_t>(i)]);
  FItems.erase(FItems.begin() + i);
  owned->FCollection = nullptr;
  Changed();
  owned.reset();
}

std::unique_ptr<TCollectionItem> TCollection::Extract(TCollectionItem* Item)
{
  if (IndexOf(Item) < 0)
    return nullptr;
  Notify(Item, TCollectionItemNotification::cnExtracting);
  // Find it again: the notification may have moved or deleted it.
  const int i = IndexOf(Item);
  if (i < 0)
    return nullptr;
  std::unique_ptr<TCollectionItem> owned = std::move(FItems[static_cast<size_t>(i)]);
  FItems.erase(FItems.begin() + i);
  owned->FCollection = nullptr;
  owned->FID = -1;
  Changed();
  return owned;
}

void TCollection::Clear()
{
  if (FItems.empty())
    return;
  BeginUpdate();
  try {
    while (!FItems.empty()) {
      TCollectionItem* item = FItems.back().get();
      Notify(item, TCollectionItemNotification::cnExtracting);
      const int i = IndexOf(item);
      if (i < 0)
        continue;
      std::unique_ptr<TCollectionItem> owned = std::move(FItems[static_cast<size_t>(i)]);
      FItems.erase(FItems.begin() + i);
      owned->FCollection = nullptr;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TCollectionItem* TCollection::Items(int Index) const
{
  if (Index < 0 || Index >= Count())
    IndexError(Index);
  return FItems[static_cast<size_t>(Index)].get();
}

void TCollection::SetItem(int Index, const TCollectionItem* Value)
{
  Items(Index)->Assign(Value);
}

TCollectionItem* TCollection::FindItemID(int ID) const
{
  for (const auto& item : FItems)
    if (item->FID == ID)
      return item.get();
  return nullptr;
}

void TCollection::BeginUpdate()
{
  ++FUpdateCount;
}

void TCollection::EndUpdate()
{
  if (FUpdateCount > 0)
    --FUpdateCount;
  Changed();
}

void TCollection::Changed()
{
  if (FUpdateCount == 0)
    Update(nullptr);
}

void TCollection::Assign(const TPersistent* Source)
{
  const auto* source = dynamic_cast<const TCollection*>(Source);
  if (source == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  if (source == this)
    return;
  BeginUpdate();
  try {
    Clear();
    for (const auto& item : source->FItems)
      Add()->Assign(item.get());
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}
