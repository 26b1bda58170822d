#pragma once
// The persistence and component model of the class library: TPersistent (assignment between
// objects), TComponent (ownership, names, free notification, loading and destroying states) and
// TCollection/TCollectionItem (owned, ordered items with IDs).
//
// Ownership. An owner holds its components (std::unique_ptr) in creation order and frees them,
// last first, when it is destroyed. A component with an owner is made only through
//     TFoo* foo = TComponent::Create<TFoo>(Owner, args...);   // constructs TFoo(Owner, args...)
// and is freed by its owner, or earlier by foo->Free(), never by the caller. A component without
// an owner is an ordinary object held by whoever made it:
//     std::unique_ptr<TFoo> foo = std::make_unique<TFoo>(nullptr, args...);
// (or TComponent::CreateUnowned<TFoo>(args...), which also runs AfterConstruction).
// The constructor sees its Owner() already (so it may look at siblings); it joins the owner's
// list once it is fully constructed, then AfterConstruction runs. Constructing with an owner in
// any other way raises.
//
// Destruction runs the C++ destructor chain, so an object's own overrides (Notification among
// them) are no longer reached once its destructor has started. Free() and an owner freeing its
// components tell free-notification subscribers, the owner and the siblings while the component
// is still whole; an unowned component dropped by its unique_ptr tells its subscribers from the
// TComponent destructor (they may compare the pointer and read Name(), nothing more). An owner
// whose own Notification must see its components go calls DestroyComponents() at the start of
// its destructor.
//
// Scale. An owner may hold a great many components (a scene of 100,000 objects): creating,
// naming, finding, freeing one and asking its position cost O(1) or O(log n) whatever the number
// of its siblings. The owned components sit in an indexed list and a name index. Notification
// about a sibling reaches only the components that can act on it: those whose class overrides
// Notification, those with free-notification links, and owners of such components. Every other
// component's base Notification would do nothing, so skipping it changes nothing. Whether a class
// overrides Notification is known from T in Create<T> and CreateUnowned<T>; a component made any
// other way (a class reference, make_unique) is assumed to override it. A class that only keeps
// references to other components should ask for FreeNotification rather than override
// Notification to hear of all its siblings.
#include "platform/ClassRegistry.h"
#include "platform/Exceptions.h"
#include "platform/Generics.h"
#include "platform/IndexedList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

class TComponent;
class TCollection;
class TCollectionItem;
class TFiler;

// ---------------------------------------------------------------------------------------------
// TPersistent

class TPersistent : public TObject {
public:
  // Copies Source into this object. The base asks Source->AssignTo(this), whose base raises
  // EConvertError "Cannot assign a <source class> to a <this class>" ("nil" for no source).
  virtual void Assign(const TPersistent* Source);
  // Names the properties the object keeps in a component stream, with the procedures that write
  // and read them (Filer.h). Overrides call the base first, so ancestors' properties come first.
  virtual void DefineProperties(TFiler&) {}

protected:
  friend class TCollection;
  virtual void AssignTo(TPersistent* Dest) const;
  [[noreturn]] void AssignError(const TPersistent* Source) const;
  // The object that owns this one in the persistence tree (an item's collection, a component's
  // owner, an owned collection's owner), or nullptr.
  virtual TPersistent* GetOwner() const { return nullptr; }
};

// ---------------------------------------------------------------------------------------------
// TComponent

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag {
  csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor, csUpdating, csFixups,
  csFreeNotification, csInline, csDesignInstance
};
using TComponentState = TSet<TComponentStateFlag>;

enum TComponentStyleFlag { csInheritable, csCheckPropAvail, csSubComponent, csTransient };
using TComponentStyle = TSet<TComponentStyleFlag>;

class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // Makes a component owned by AOwner (not null): constructs T(AOwner, args...), then inserts it
  // into AOwner's components (its name checked against theirs) and returns it.
  template <class T, class... A>
  static T* Create(TComponent* AOwner, A&&... args);
  // An unowned component: constructs T(nullptr, args...) and runs its AfterConstruction.
  template <class T, class... A>
  static std::unique_ptr<T> CreateUnowned(A&&... args)
  {
    static_assert(std::is_base_of_v<TComponent, T>, "TComponent::CreateUnowned makes components");
    auto component = std::make_unique<T>(nullptr, std::forward<A>(args)...);
    component->FHearsSiblings = OverridesNotificationOf<T>();
    component->AfterConstruction();
    return component;
  }
  // Whether T overrides Notification (see "Scale" above).
  template <class T>
  static constexpr bool OverridesNotificationOf();
  // The class-reference form: a component of a registered class. With an owner the result is
  // owned by it; without one use AClass.Create() instead, which hands ownership to the caller.
  static TComponent* CreateComponent(const TMetaClass& AClass, TComponent* AOwner);

  static const TMetaClass& StaticClass();

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return FOwned ? FOwned->List.Count() : 0; }
  // Raises EListError "List index out of bounds (%d)".
  TComponent* Components(int Index) const;
  // The owned components in order (a copy, safe to walk while components come and go).
  std::vector<TComponent*> ComponentList() const;
  // Position in the owner's list, -1 without an owner.
  int ComponentIndex() const;
  void SetComponentIndex(int Value);

  const std::string& Name() const { return FName; }
  // Raises EComponentError "'%s' is not a valid component name" unless NewName is empty or an
  // identifier, and "A component named %s already exists" when another component of the same
  // owner has it (ignoring ASCII case).
  virtual void SetName(const std::string& NewName);
  // The owned component of that name (ignoring ASCII case), or nullptr.
  TComponent* FindComponent(std::string_view AName) const;

  // Takes an unowned component; raises (and frees it) on a name clash.
  template <class T>
  T* InsertComponent(std::unique_ptr<T> AComponent)
  {
    T* raw = AComponent.get();
    AdoptComponent(std::unique_ptr<TComponent>(std::move(AComponent)));
    return raw;
  }
  // Moves a component from its current owner to this one (checked first; on a name clash it
  // stays where it was). Raises EInvalidOperation for a component without an owner.
  void InsertComponent(TComponent* AComponent);
  // Takes AComponent out of this owner (after Notification(opRemove)) and hands it over.
  [[nodiscard]] std::unique_ptr<TComponent> RemoveComponent(TComponent* AComponent);
  // Frees every owned component, last first.
  void DestroyComponents();
  // Frees this owned component now; raises EInvalidOperation without an owner (its holder frees
  // it by dropping its unique_ptr).
  void Free();

  // Asks for Notification(this, opRemove) on AComponent when this one goes, and the other way
  // round. Components of the same owner hear of each other anyway.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  TComponentState ComponentState() const { return FComponentState; }
  TComponentStyle ComponentStyle() const { return FComponentStyle; }
  void SetSubComponent(bool IsSubComponent);
  void SetDesigning(bool Value, bool SetChildren = true);
  // Loading brackets the reading of stored properties: Loading() sets csLoading, Loaded()
  // clears it (overrides finish their set-up there and call the base).
  virtual void Loading();
  virtual void Loaded();
  // Sets csDestroying here and on every owned component (the destructor does it too).
  void Destroying();

  intptr_t Tag = 0;
  TObject* TagObject = nullptr;

  // Delivered to the owner and its components when a component is inserted or removed, and to
  // free-notification subscribers when a component goes. The base drops free notifications of
  // a removed component and passes the call on to every owned component.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

protected:
  virtual void ValidateRename(TComponent* AComponent, const std::string& CurName, const std::string& NewName);
  virtual void ValidateInsert(TComponent* AComponent) {}
  TPersistent* GetOwner() const override { return FOwner; }

private:
  friend class TComponentCreationScope;
  friend void RegisterGlobalComponent(TComponent* AComponent);
  friend void UnRegisterGlobalComponent(TComponent* AComponent);

  static std::string_view NameOf(const TComponent* AComponent) { return AComponent->FName; }
  // Position in the owner's list (kept by the list; -1 outside one).
  int32_t FOwnerSlot = -1;
  // The hash of FName for the owner's name index.
  size_t FNameHash = 0;
  using TNames = TNameIndex<TComponent, &TComponent::NameOf, &TComponent::FNameHash>;
  // What an owner keeps of its components, made with the first one.
  struct TOwned {
    TIndexedList<TComponent, &TComponent::FOwnerSlot, std::unique_ptr<TComponent>> List;
    TNames Names;
  };

  void AdoptComponent(std::unique_ptr<TComponent> AComponent);
  // Runs AfterConstruction of a just-adopted component; on failure frees it and raises.
  static void FinishConstruction(TComponent* AComponent);
  bool Owns(const TComponent* AComponent) const
  {
    return AComponent->FOwner == this && FOwned && FOwned->List.Contains(AComponent);
  }
  int IndexOfOwned(const TComponent* AComponent) const;
  void RemoveNotification(TComponent* AComponent);
  void RemoveFreeNotifications();
  std::unique_ptr<TComponent> TakeOwned(TComponent* AComponent, bool Notify);
  // Whether Notification about a sibling (or a component further up) can do anything here: the
  // class overrides it, free-notification links exist, or an owned component is such a listener.
  bool Listens() const
  {
    return FHearsSiblings || !FFreeNotifies.Empty() || (FOwned && FOwned->List.MarkedCount() > 0);
  }
  // Brings the owner's mark of this component (and the owners' marks above) up to date.
  void UpdateListening();

  TComponent* FOwner = nullptr;
  std::string FName;
  std::unique_ptr<TOwned> FOwned;
  TPointerSet<TComponent> FFreeNotifies;
  TComponentState FComponentState;
  TComponentStyle FComponentStyle{csInheritable};
  bool FHearsSiblings = true; // the class overrides Notification (assumed unless known)
  bool FRegisteredGlobal = false;
};

// Marks the thread's next TComponent constructor as the sanctioned owned creation. Internal to
// TComponent::Create and CreateComponent.
class TComponentCreationScope {
public:
  explicit TComponentCreationScope(TComponent* AOwner);
  ~TComponentCreationScope();
  TComponentCreationScope(const TComponentCreationScope&) = delete;
  TComponentCreationScope& operator=(const TComponentCreationScope&) = delete;

private:
  TComponent* FPrevious;
};

template <class T, class... A>
T* TComponent::Create(TComponent* AOwner, A&&... args)
{
  static_assert(std::is_base_of_v<TComponent, T>, "TComponent::Create makes components");
  if (AOwner == nullptr)
    throw EArgumentNilException("TComponent::Create needs an owner; hold an unowned component in a unique_ptr");
  std::unique_ptr<T> component;
  {
    TComponentCreationScope scope(AOwner);
    component = std::make_unique<T>(AOwner, std::forward<A>(args)...);
  }
  T* raw = component.get();
  raw->FHearsSiblings = OverridesNotificationOf<T>();
  AOwner->AdoptComponent(std::move(component));
  FinishConstruction(raw);
  return raw;
}

// When the name does not resolve to one accessible member function (hidden, overloaded), the
// answer is yes: hearing too much is only slower.
template <class T>
constexpr bool TComponent::OverridesNotificationOf()
{
  if constexpr (requires { &T::Notification; })
    return !std::is_same_v<decltype(&T::Notification), void (TComponent::*)(TComponent*, TOperation)>;
  else
    return true;
}

// True when Name is an identifier: a letter or '_' first, then letters, digits or '_' (letters
// and digits in the Unicode sense, per UTF-16 unit).
bool IsValidIdent(std::string_view Name);

// The process's top-level components (forms, data modules), for lookups by name.
void RegisterGlobalComponent(TComponent* AComponent);
void UnRegisterGlobalComponent(TComponent* AComponent);
TComponent* FindGlobalComponent(std::string_view Name);
bool IsUniqueGlobalComponentName(std::string_view Name);

// ---------------------------------------------------------------------------------------------
// TCollection / TCollectionItem

enum class TCollectionItemNotification { cnAdded, cnExtracting, cnDeleting };

// The item class of a collection: makes one item for the given collection.
using TCollectionItemClass = std::function<std::unique_ptr<TCollectionItem>(TCollection*)>;

// The item class of T, constructed as T(Collection).
template <class T>
TCollectionItemClass CollectionItemClassOf()
{
  static_assert(std::is_base_of_v<TCollectionItem, T>, "collection items derive from TCollectionItem");
  return [](TCollection* ACollection) -> std::unique_ptr<TCollectionItem> { return std::make_unique<T>(ACollection); };
}

class TCollectionItem : public TPersistent {
public:
  // The collection hands out the ID at once (it counts up over the collection's life, never
  // reused); the collection holds the item once it is fully constructed.
  explicit TCollectionItem(TCollection* ACollection);
  ~TCollectionItem() override;
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  TCollection* Collection() const { return FCollection; }
  int ID() const { return FID; }
  // Position in the collection, -1 while not held by one.
  int Index() const;
  // Moves the item within its collection; raises EListError for a position out of range.
  virtual void SetIndex(int Value);
  std::string DisplayName() const { return GetDisplayName(); }
  // The class name unless overridden.
  virtual std::string GetDisplayName() const;
  virtual void SetDisplayName(const std::string& Value);
  // Deletes this item from its collection now.
  void Free();

protected:
  // Tells the collection the item changed (AllItems: the whole collection).
  void Changed(bool AllItems);
  TPersistent* GetOwner() const override;

private:
  friend class TCollection;
  TCollection* FCollection;
  int FID = -1;
};

class TCollection : public TPersistent {
public:
  explicit TCollection(TCollectionItemClass AItemClass, TPersistent* AOwner = nullptr);
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  // A new item at the end.
  TCollectionItem* Add();
  template <class T>
  T* Add()
  {
    TCollectionItem* item = Add();
    T* typed = dynamic_cast<T*>(item);
    if (typed == nullptr)
      throw EInvalidCast("Invalid class typecast");
    return typed;
  }
  // Constructs T(this, args...) and appends it: the form for item constructors that take more
  // than the collection.
  template <class T, class... A>
  T* AddItem(A&&... args)
  {
    static_assert(std::is_base_of_v<TCollectionItem, T>, "collection items derive from TCollectionItem");
    auto item = std::make_unique<T>(this, std::forward<A>(args)...);
    T* raw = item.get();
    InsertItem(std::move(item));
    return raw;
  }
  // Appends an item made elsewhere for this collection (or for none); raises EInvalidOperation
  // for an item made for another collection.
  TCollectionItem* InsertItem(std::unique_ptr<TCollectionItem> Item);
  // A new item at Index (0..Count); raises EListError "List index out of bounds (%d)" first.
  TCollectionItem* Insert(int Index);
  // Frees the item at Index; raises EListError "List index out of bounds (%d)".
  void Delete(int Index);
  // Takes the item out without freeing it (after Notify cnExtracting) and hands it to the caller:
  // the platform's way of removing an item from its collection. The item is numbered again when
  // it joins a collection. nullptr for an item this collection does not hold.
  std::unique_ptr<TCollectionItem> Extract(TCollectionItem* Item);
  // Frees every item, last first. IDs keep counting from where they were.
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EListError "List index out of bounds (%d)".
  TCollectionItem* Items(int Index) const;
  // Items[Index].Assign(Value).
  void SetItem(int Index, const TCollectionItem* Value);
  TCollectionItem* FindItemID(int ID) const;
  int NextID() const { return FNextID; }
  const TCollectionItemClass& ItemClass() const { return FItemClass; }
  TPersistent* Owner() const { return FOwner; }

  // While updates are pending, item changes do not call Update; EndUpdate calls it once.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  // From another collection: Clear, then one new item per source item, each assigned from it.
  void Assign(const TPersistent* Source) override;

protected:
  friend class TCollectionItem;
  // Called after changes (Item: the changed item, nullptr for the whole collection).
  virtual void Update(TCollectionItem* Item) {}
  virtual void Notify(TCollectionItem* Item, TCollectionItemNotification Action) {}
  void Changed();
  TPersistent* GetOwner() const override { return FOwner; }

private:
  TCollectionItem* AddAt(int Index, std::unique_ptr<TCollectionItem> Item);
  int IndexOf(const TCollectionItem* Item) const;
  [[noreturn]] static void IndexError(int Index);

  TCollectionItemClass FItemClass;
  TPersistent* FOwner;
  std::vector<std::unique_ptr<TCollectionItem>> FItems;
  int FNextID = 0;
  int FUpdateCount = 0;
};

// A collection that names its owner (the platform keeps the two apart; here TCollection already
// takes an optional owner).
class TOwnedCollection : public TCollection {
public:
  TOwnedCollection(TPersistent* AOwner, TCollectionItemClass AItemClass) : TCollection(std::move(AItemClass), AOwner) {}
};
