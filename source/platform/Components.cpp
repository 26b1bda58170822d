/*
 * Implements the ownership tree of components, their names and removal notices, and ordered
 * collections of items. A component made for an owner is built under a creation scope, adopted by
 * the owner, which announces it, and only then gets its AfterConstruction. Freeing one flags it as
 * going, tells its subscribers, has the owner announce the removal and let go of it, and then
 * destroys it. Notices can themselves move or remove things, so the removal code looks components
 * and items up again after sending them. Only the list of global components is guarded by a mutex.
 */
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

// The list does not own its components; the destructor of a component still registered takes it
// out.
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
  // The source gets its turn here: a destination that does not know the source's class ends up in
  // this method, and the source's AssignTo may know how to fill it. The base AssignTo gives up
  // with an error naming both classes.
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
  // The previous owner is kept in the scope object, so scopes nest: a constructor may create owned
  // components of its own and the outer state comes back afterwards.
  tSanctionedOwner = AOwner;
}

TComponentCreationScope::~TComponentCreationScope()
{
  // Runs also when the constructor threw, so no stale permission is left for the next component
  // made on this thread.
  tSanctionedOwner = FPrevious;
}

TComponent::TComponent(TComponent* AOwner)
{
  if (AOwner != nullptr) {
    // An owned component must come from TComponent::Create, which then hands it to the owner;
    // anything else would leave two parties believing they free it.
    if (tSanctionedOwner != AOwner)
      throw EInvalidOperation("A component with an owner is made with TComponent::Create");
    // The permission serves one component only. Another one built inside this constructor, even
    // for the same owner, needs a scope of its own. From here until AdoptComponent runs, FOwner is
    // set but the owner does not yet list this component, which is why other methods ask Owns as
    // well.
    tSanctionedOwner = nullptr;
    FOwner = AOwner;
  }
}

TComponent::~TComponent()
{
  // After Free these first two steps find nothing left to do. They matter for a component
  // destroyed by its holder, whose subscribers must hear of it before its own components go.
  Destroying();
  RemoveFreeNotifications();
  DestroyComponents();
  if (FOwner != nullptr) {
    // Only a constructor that failed after recording its owner gets here with one: the owner
    // never held this object, or (a raw delete of an owned object) must let go without freeing.
    if (FOwner->Owns(this))
      (void)FOwner->TakeOwned(this, true).release();
    FOwner = nullptr;
  }
  if (FRegisteredGlobal)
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
    // The scope covers the constructor alone and ends before adoption sends its notices.
    TComponentCreationScope scope(AOwner);
    object = AClass.Factory()(AOwner);
  }
  // The unique_ptr keeps the object until the cast has succeeded, so an object of a wrong class is
  // freed by the exception.
  auto* component = dynamic_cast<TComponent*>(object.get());
  if (component == nullptr)
    throw EInvalidCast("Invalid class typecast");
  (void)object.release();
  AOwner->AdoptComponent(std::unique_ptr<TComponent>(component));
  // Comes after adoption, so AfterConstruction already sees the component in its owner's list.
  FinishConstruction(component);
  return component;
}

void TComponent::FinishConstruction(TComponent* AComponent)
{
  // An unowned component is not freed here, since Free would refuse it; its holder does that as
  // the exception passes.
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
  return FOwned->List.At(Index);
}

std::vector<TComponent*> TComponent::ComponentList() const
{
  // A copy, so the caller may add or remove components while walking it. It does not keep the
  // components alive.
  return FOwned ? FOwned->List.ToVector() : std::vector<TComponent*>();
}

int TComponent::IndexOfOwned(const TComponent* AComponent) const
{
  return Owns(AComponent) ? FOwned->List.IndexOf(AComponent) : -1;
}

int TComponent::ComponentIndex() const
{
  return FOwner ? FOwner->IndexOfOwned(this) : -1;
}

void TComponent::SetComponentIndex(int Value)
{
  if (FOwner == nullptr)
    return;
  const int current = FOwner->IndexOfOwned(this);
  if (current < 0)
    return;
  const int last = FOwner->ComponentCount() - 1;
  // Out-of-range positions move to the nearest end: with four components, 9 becomes 3 and -2
  // becomes 0. A component its owner does not list yet has returned above.
  Value = std::clamp(Value, 0, last);
  if (Value != current)
    FOwner->FOwned->List.Move(this, Value);
}

bool IsValidIdent(std::string_view Name)
{
  if (Name.empty())
    return false;
  // ASCII names (nearly all) are judged without a conversion: among ASCII characters only the
  // Latin letters are letters and only 0-9 are digits.
  if (std::all_of(Name.begin(), Name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // A digit is accepted from the second character on, so _a1 passes while 1a and a.b do not.
    for (size_t i = 0; i < Name.size(); ++i) {
      const char c = Name[i];
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
      if (!letter && !(i > 0 && c >= '0' && c <= '9'))
        return false;
    }
    return true;
  }
  // The test goes by UTF-16 units. A character stored as a surrogate pair is refused, because
  // neither half counts as a letter.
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
  // The comparison is exact, so a change of letter case alone still goes through and is stored.
  if (FName == NewName)
    return;
  if (!NewName.empty() && !IsValidIdent(NewName))
    throw EComponentError("'" + NewName + "' is not a valid component name");
  // The owner judges the name, as it knows the siblings. Without an owner the component asks
  // itself and passes nullptr, for which the base check does nothing. Both checks come before any
  // change, so a refused name leaves the old one in place.
  if (FOwner != nullptr)
    FOwner->ValidateRename(this, FName, NewName);
  else
    ValidateRename(nullptr, FName, NewName);
  // The owner's name index holds the component under its name: out under the old, in under the
  // new. Room is made first, so that nothing fails half-way.
  TNames* names = FOwner != nullptr && FOwner->Owns(this) ? &FOwner->FOwned->Names : nullptr;
  if (names != nullptr) {
    names->ReserveOneMore();
    if (!FName.empty())
      names->Remove(this);
  }
  // The old entry has to be out of the index before the name and hash change, and the new hash
  // must be set before Add. Empty names are not indexed.
  FName = NewName;
  FNameHash = TNames::Hash(FName);
  if (names != nullptr && !FName.empty())
    names->Add(this);
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& CurName, const std::string& NewName)
{
  // A rename from Button1 to BUTTON1 skips the search, since names are compared without regard to
  // case and the component would only find itself.
  if (AComponent != nullptr && !SameTextAscii(CurName, NewName) && AComponent->FOwner == this) {
    TComponent* other = FindComponent(NewName);
    if (other != nullptr && other != AComponent)
      throw EComponentError("A component named " + NewName + " already exists");
  }
}

TComponent* TComponent::FindComponent(std::string_view AName) const
{
  if (!FOwned)
    return nullptr;
  // Names are unique per owner unless an override of ValidateRename allowed otherwise; then the
  // first in order answers.
  return FOwned->Names.Find(AName, [this](const TComponent* a, const TComponent* b) {
    return FOwned->List.IndexOf(a) < FOwned->List.IndexOf(b);
  });
}

// Takes ownership at the call: if a check raises, the component is freed with the parameter. All
// checks come before the first change to the owner.
void TComponent::AdoptComponent(std::unique_ptr<TComponent> AComponent)
{
  if (!AComponent)
    throw EArgumentNilException("AComponent");
  TComponent* c = AComponent.get();
  ValidateInsert(c);
  if (!c->FName.empty() && FindComponent(c->FName) != nullptr)
    throw EComponentError("A component named " + c->FName + " already exists");
  if (!FOwned)
    FOwned = std::make_unique<TOwned>();
  // Room in the name index is made before the list grows, so that a failure here leaves the
  // component out of both rather than in one.
  FOwned->Names.ReserveOneMore();
  const bool listens = c->Listens();
  FOwned->List.PushBack(std::move(AComponent), listens);
  c->FOwner = this;
  if (!c->FName.empty())
    FOwned->Names.Add(c);
  if (listens)
    UpdateListening();
  if (FComponentState.Contains(csDesigning))
    c->SetDesigning(true);
  // Sent last, when the list, the name index and the owner pointer agree.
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
  // AdoptComponent makes the same checks, but by then the component has left its old owner and a
  // failure would destroy it. Checking first leaves it where it is.
  ValidateInsert(AComponent);
  if (!AComponent->FName.empty() && FindComponent(AComponent->FName) != nullptr)
    throw EComponentError("A component named " + AComponent->FName + " already exists");
  // If a removal notice takes the component elsewhere, RemoveComponent returns null and
  // AdoptComponent raises.
  AdoptComponent(AComponent->FOwner->RemoveComponent(AComponent));
}

// The caller must have made sure that this component owns AComponent. With Notify the result can
// be null, when someone told of the removal has already taken it.
std::unique_ptr<TComponent> TComponent::TakeOwned(TComponent* AComponent, bool Notify)
{
  if (Notify) {
    Notification(AComponent, opRemove);
    // The notification may have taken the component away already.
    if (!Owns(AComponent))
      return nullptr;
  }
  if (!AComponent->FName.empty())
    FOwned->Names.Remove(AComponent);
  // Read before the removal, because the mark belongs to the list entry. Losing a listening
  // component may mean that this one no longer needs to listen, and so on up the owners.
  const bool listened = FOwned->List.IsMarked(AComponent);
  std::unique_ptr<TComponent> owned = FOwned->List.Remove(AComponent);
  owned->FOwner = nullptr;
  if (listened)
    UpdateListening();
  return owned;
}

std::unique_ptr<TComponent> TComponent::RemoveComponent(TComponent* AComponent)
{
  if (AComponent == nullptr || !Owns(AComponent))
    throw EInvalidOperation("Component is not owned by this component");
  return TakeOwned(AComponent, true);
}

void TComponent::DestroyComponents()
{
  while (FOwned && !FOwned->List.Empty()) {
    // Goes from the last component to the first and asks for the last one afresh each time, since
    // the notices below may change the list.
    TComponent* c = FOwned->List.Back();
    // Subscribers hear of it while the component is still whole.
    c->Destroying();
    c->RemoveFreeNotifications();
    if (!Owns(c))
      continue; // a subscriber took it out meanwhile
    // Components that asked to hear of others going are removed with notification, so their
    // siblings learn of it too.
    std::unique_ptr<TComponent> owned = TakeOwned(c, c->FComponentState.Contains(csFreeNotification));
    // The component is destroyed only after it has left the list and the name index, so neither
    // refers to it while its destructor runs.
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
  // The owner has let go before the object is destroyed, so the destructor finds no owner and does
  // not try to leave it again.
  std::unique_ptr<TComponent> self = FOwner->RemoveComponent(this);
  self.reset(); // this object is gone from here on
}

void TComponent::UpdateListening()
{
  // The mark in an owner's list records whether notices need to go down to that component. A
  // change can alter the answer for each owner above, so the walk goes upwards and stops at the
  // first mark that is already right, as nothing above it changes then.
  for (TComponent* c = this; c->FOwner != nullptr && c->FOwner->Owns(c); c = c->FOwner) {
    auto& list = c->FOwner->FOwned->List;
    const bool listens = c->Listens();
    if (list.IsMarked(c) == listens)
      break;
    list.SetMarked(c, listens);
  }
}

void TComponent::FreeNotification(TComponent* AComponent)
{
  if (AComponent == nullptr || AComponent == this)
    return;
  // Components of one owner need no mutual entries, as the owner's removal notice reaches them.
  // Others subscribe to each other: A adds B, B adds A, and the call back to A finds B present and
  // ends the recursion. In both cases the flag makes DestroyComponents send that notice.
  if (FOwner == nullptr || AComponent->FOwner != FOwner) {
    if (FFreeNotifies.Add(AComponent)) {
      UpdateListening();
      AComponent->FreeNotification(this);
    }
  }
  FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveNotification(TComponent* AComponent)
{
  if (FFreeNotifies.Remove(AComponent))
    UpdateListening();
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
  // Each subscriber is taken off before it is told, and forgets this component first, so whatever
  // it does in its Notification cannot upset the loop or lead back here.
  while (TComponent* subscriber = FFreeNotifies.PopLast()) {
    subscriber->RemoveNotification(this);
    subscriber->Notification(this, opRemove);
  }
  UpdateListening();
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation)
{
  // Drops both halves of the subscription, so neither side keeps a pointer to a component on its
  // way out.
  if (Operation == opRemove && AComponent != nullptr)
    RemoveFreeNotification(AComponent);
  // Walk backwards and re-clamp: a component told of a removal may free others. Components that
  // do not listen are passed over; their Notification would do nothing.
  if (!FOwned)
    return;
  const auto& list = FOwned->List;
  int i = list.Count() - 1;
  while ((i = list.LastMarkedAtOrBefore(i)) >= 0) {
    list.At(i)->Notification(AComponent, Operation);
    // If the component at 5 of six frees three others, three are left and the walk goes on at
    // min(4, 2) = 2 instead of past the end.
    i = std::min(i - 1, list.Count() - 1);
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
  if (SetChildren && FOwned)
    FOwned->List.ForEach([Value](TComponent* c) { c->SetDesigning(Value, true); });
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
  // The flag makes repeated calls cheap and ends the descent early. The whole owned tree is
  // flagged before any part of it is freed, so each component can tell that its surroundings are
  // going.
  if (FComponentState.Contains(csDestroying))
    return;
  FComponentState.Include(csDestroying);
  if (FOwned)
    FOwned->List.ForEach([](TComponent* c) { c->Destroying(); });
}

void RegisterGlobalComponent(TComponent* AComponent)
{
  TGlobalComponents& g = GlobalComponents();
  std::lock_guard<std::mutex> lock(g.Lock);
  // The flag keeps a component from being listed twice and tells its destructor whether there is
  // an entry to remove.
  if (!AComponent->FRegisteredGlobal) {
    g.List.push_back(AComponent);
    AComponent->FRegisteredGlobal = true;
  }
}

void UnRegisterGlobalComponent(TComponent* AComponent)
{
  TGlobalComponents& g = GlobalComponents();
  std::lock_guard<std::mutex> lock(g.Lock);
  if (AComponent->FRegisteredGlobal) {
    std::erase(g.List, AComponent);
    AComponent->FRegisteredGlobal = false;
  }
}

TComponent* FindGlobalComponent(std::string_view Name)
{
  TGlobalComponents& g = GlobalComponents();
  std::lock_guard<std::mutex> lock(g.Lock);
  // The first registered component of that name answers. The lock covers the search, not the use
  // of the result, so the caller must know that the component lives on.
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
  // Only the number is taken here. The item joins the list later, in AddAt; until then its Index
  // is -1 and Changed stays silent.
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
  // Value is the final position: in A, B, C, D, moving A from 0 to 2 first leaves B, C, D and then
  // gives B, C, A, D. Unlike SetComponentIndex, a position out of range raises an error.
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
  // This destroys the item, so nothing may touch it afterwards.
  if (i >= 0)
    FCollection->Delete(i);
}

void TCollectionItem::Changed(bool AllItems)
{
  // Reports nothing while an update is open or before the item is in the list. A null item passed
  // to Update stands for a change to the whole collection.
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
  // Index is not checked here; the callers pass a valid one, where Count() means the end.
  if (!item)
    throw EInvalidOperation("The item class made no item");
  if (item->FCollection != nullptr && item->FCollection != this)
    throw EInvalidOperation("The item belongs to another collection");
  item->FCollection = this;
  // An item built for this collection already has its number. One that was made alone, or
  // extracted earlier, gets the next free one now.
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
  // Checked before the item is made, so a bad index uses up no ID.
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
  // The item is out of the list but still alive during the update, and is destroyed once the
  // collection is settled.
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
  // Without this the item would bring its old number along, which could clash with an ID in the
  // next collection.
  owned->FID = -1;
  Changed();
  return owned;
}

void TCollection::Clear()
{
  if (FItems.empty())
    return;
  // Groups all removals into a single Update at the end. Items leave from the back, and are
  // announced as extracted only, without the deleting notice that Delete sends.
  BeginUpdate();
  try {
    while (!FItems.empty()) {
      TCollectionItem* item = FItems.back().get();
      Notify(item, TCollectionItemNotification::cnExtracting);
      // Still last unless the notification moved it: no scan of the whole list per item.
      const int i = FItems.back().get() == item ? Count() - 1 : IndexOf(item);
      if (i < 0)
        continue;
      std::unique_ptr<TCollectionItem> owned = std::move(FItems[static_cast<size_t>(i)]);
      FItems.erase(FItems.begin() + i);
      owned->FCollection = nullptr;
    }
  } catch (...) {
    // Closes the update on failure too; otherwise the count would stay raised and the collection
    // would never report a change again.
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
  // Copies the content into the item already there; the item object itself is not replaced.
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
  // Nested updates report once: going from 2 to 1 is silent, and going from 1 to 0 calls Update.
  // The count does not go below 0.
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
  // Null also ends up here, and the base method raises for it. For another class, the base method
  // lets the source try its AssignTo.
  if (source == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  // Clearing first would empty the source as well.
  if (source == this)
    return;
  // Clear opens a nested update, so the whole copy leads to one Update. The new items come from
  // this collection's own item class and get new IDs. If copying one fails, those made so far
  // stay.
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
