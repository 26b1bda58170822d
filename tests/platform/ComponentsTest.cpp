/*
 * Checks how components own, name, order and notify one another, then how persistents copy
 * themselves and how collections number, hold and report items. Probe classes write destructions,
 * notifications and collection events to logs of strings, and comparing a whole log checks the
 * order of events as well as their occurrence. A typical test builds its objects, clears the log
 * to drop the set-up entries, performs one operation and compares. Raw pointers to owned objects
 * are good only until the object or its owner is freed, so the tests read names and indexes before
 * that point.
 */
#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/Components.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using qvtest::MessageOf;

// A component that records its destruction and every notification it receives.
class TProbe : public TComponent {
public:
  // The log is borrowed and must outlive the probe, which still writes to it from its destructor;
  // tests therefore declare the log before the components. A null log makes a silent probe.
  TProbe(TComponent* AOwner, std::string tag, std::vector<std::string>* log)
      : TComponent(AOwner), FTag(std::move(tag)), FLog(log)
  {
    // Naming in the constructor comes before the insertion is announced, so the log reads "owner
    // +a". A component named after Create is announced with an empty name.
    SetName(FTag);
  }
  ~TProbe() override
  {
    if (FLog)
      FLog->push_back("free " + FTag);
  }
  void Notification(TComponent* AComponent, TOperation Operation) override
  {
    // A component's news about itself is left out, so the logs show only what it hears of others.
    if (FLog && AComponent != this) {
      // Only the name: the component may be in its destructor already.
      FLog->push_back(FTag + (Operation == opInsert ? " +" : " -") + AComponent->Name() +
                      (AComponent->ComponentState().Contains(csDestroying) ? " (destroying)" : ""));
    }
    // The entry is written before the base call, so a component's own line precedes those of
    // components the base call passes the notification to.
    TComponent::Notification(AComponent, Operation);
  }
  std::string FTag;
  std::vector<std::string>* FLog;
};

} // namespace

TEST(Components, OwnerFreesItsComponentsLastFirstAndOnlyOnce)
{
  std::vector<std::string> log;
  {
    // Leaving the inner block destroys this owner, which logs nothing itself. Its list is emptied
    // from the back, so b goes first and takes c with it, and a follows.
    auto owner = std::make_unique<TProbe>(nullptr, "owner", nullptr);
    TProbe* a = TComponent::Create<TProbe>(owner.get(), "a", &log);
    TProbe* b = TComponent::Create<TProbe>(owner.get(), "b", &log);
    TProbe* c = TComponent::Create<TProbe>(b, "c", &log); // owned by b
    EXPECT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->Components(0), a);
    EXPECT_EQ(owner->Components(1), b);
    EXPECT_EQ(c->Owner(), b);
    EXPECT_EQ(b->ComponentIndex(), 1);
    log.clear();
  }
  // b's own destructor runs before b frees what it owns.
  EXPECT_EQ(log, (std::vector<std::string>{"free b", "free c", "free a"}));
}

TEST(Components, CreationNotifiesTheOwnersComponents)
{
  std::vector<std::string> log;
  auto owner = std::make_unique<TProbe>(nullptr, "owner", &log);
  TComponent::Create<TProbe>(owner.get(), "a", &log);
  TComponent::Create<TProbe>(owner.get(), "b", &log);
  // The owner hears of each insertion, and passes it on to what it owns (last first).
  EXPECT_EQ(log, (std::vector<std::string>{"owner +a", "owner +b", "a +b"}));
}

TEST(Components, FreeRemovesFromOwnerAndTellsSiblingsWhileDestroying)
{
  std::vector<std::string> log;
  auto owner = std::make_unique<TProbe>(nullptr, "owner", &log);
  TProbe* a = TComponent::Create<TProbe>(owner.get(), "a", &log);
  TProbe* b = TComponent::Create<TProbe>(owner.get(), "b", &log);
  log.clear();
  // Free announces the removal before the destructor starts: owner and sibling are told first, and
  // "free a" is the last entry. At that time a already carries csDestroying.
  a->Free();
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Components(0), b);
  EXPECT_EQ(log, (std::vector<std::string>{"owner -a (destroying)", "b -a (destroying)", "free a"}));
  // The unique_ptr still holds this owner, so a Free that went through would lead to a second
  // deletion later.
  EXPECT_EQ(MessageOf<EInvalidOperation>([&] { owner->Free(); }),
            "Free is for owned components; an unowned one is freed by its holder");
}

TEST(Components, OwnedConstructionOutsideCreateRaises)
{
  TComponent owner(nullptr);
  // Here the unique_ptr would hold a component that the owner also means to free, so the
  // constructor refuses an owner unless Create is at work.
  EXPECT_EQ(MessageOf<EInvalidOperation>([&] { auto c = std::make_unique<TComponent>(&owner); }),
            "A component with an owner is made with TComponent::Create");
  EXPECT_EQ(owner.ComponentCount(), 0);
  // Create needs an owner; CreateUnowned is the way to make a component without one.
  EXPECT_THROW(TComponent::Create<TComponent>(nullptr), EArgumentNilException);
}

namespace {
// Makes two owned sub-components, then fails: everything made so far must go exactly once.
class TFailingComponent : public TComponent {
public:
  TFailingComponent(TComponent* AOwner, std::vector<std::string>* log) : TComponent(AOwner)
  {
    EXPECT_EQ(Owner(), AOwner); // the constructor sees its owner
    TComponent::Create<TProbe>(this, "sub1", log);
    TComponent::Create<TProbe>(this, "sub2", log);
    // As the constructor throws, this class's own destructor does not run, but the finished
    // TComponent base is still destroyed, and that frees the two sub-components.
    throw EInvalidOperation("constructor failed");
  }
};
} // namespace

TEST(Components, FailedConstructorLeavesOwnerUntouchedAndFreesSubComponents)
{
  std::vector<std::string> log;
  TProbe owner(nullptr, "owner", nullptr);
  EXPECT_THROW(TComponent::Create<TFailingComponent>(&owner, &log), EInvalidOperation);
  EXPECT_EQ(owner.ComponentCount(), 0);
  // sub1 hears sub2 arrive, then both go, last first. A repeated "free" entry would mean a
  // sub-component was deleted twice.
  EXPECT_EQ(log, (std::vector<std::string>{"sub1 +sub2", "free sub2", "free sub1"}));
  // The creation permit was not left behind for the next constructor on this thread.
  EXPECT_THROW(std::make_unique<TComponent>(&owner), EInvalidOperation);
}

TEST(Components, NamesAreIdentifiersUniqueWithinTheOwnerIgnoringCase)
{
  TComponent owner(nullptr);
  TComponent* a = TComponent::Create<TComponent>(&owner);
  TComponent* b = TComponent::Create<TComponent>(&owner);

  // Letters beyond ASCII are accepted ("Größe") but a symbol such as the euro sign is not. A digit
  // may stand anywhere except in first place.
  struct {
    const char* name;
    bool valid;
  } cases[] = {{"Button1", true}, {"_x", true}, {"x_1_", true}, {"Größe", true}, {"1Button", false},
               {"my name", false}, {"a-b", false}, {"a.b", false}, {"x€", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidIdent(c.name), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_EQ(MessageOf<EComponentError>([&] { a->SetName(c.name); }),
                std::string("'") + c.name + "' is not a valid component name");
    }
  }
  a->SetName("Camera");
  // The clash is found although only the case differs, and the message quotes the requested
  // spelling. The check comes before the change, so b keeps its empty name.
  EXPECT_EQ(MessageOf<EComponentError>([&] { b->SetName("CAMERA"); }), "A component named CAMERA already exists");
  EXPECT_EQ(b->Name(), "");
  a->SetName("camera"); // a change of case of its own name is no clash
  EXPECT_EQ(owner.FindComponent("CaMeRa"), a);
  // b has an empty name at this point, yet searching for an empty name finds nothing.
  EXPECT_EQ(owner.FindComponent(""), nullptr);
  b->SetName(""); // empty names never clash
  a->SetName("");
  // Clearing a name must also remove it from lookup, or the old name would still lead to a.
  EXPECT_EQ(owner.FindComponent("camera"), nullptr);

  // Components without owner check the identifier only.
  TComponent lone1(nullptr), lone2(nullptr);
  lone1.SetName("Same");
  lone2.SetName("Same");
  EXPECT_EQ(lone2.Name(), "Same");
}

TEST(Components, IndexOutOfRangeRaisesTheListError)
{
  TComponent owner(nullptr);
  TComponent::Create<TComponent>(&owner);
  // With one component, 0 is the only valid index. A negative index is reported with its sign, not
  // as a large unsigned number.
  EXPECT_EQ(MessageOf<EListError>([&] { owner.Components(1); }), "List index out of bounds (1)");
  EXPECT_EQ(MessageOf<EListError>([&] { owner.Components(-1); }), "List index out of bounds (-1)");
}

TEST(Components, InsertAndRemoveMoveOwnership)
{
  TComponent first(nullptr), second(nullptr);
  TComponent* a = TComponent::Create<TComponent>(&first);
  a->SetName("Shared");
  TComponent* clash = TComponent::Create<TComponent>(&second);
  // Differs from "Shared" in case only, which is enough to block a's move into second.
  clash->SetName("shared");

  // A clash leaves the component where it was.
  EXPECT_EQ(MessageOf<EComponentError>([&] { second.InsertComponent(a); }), "A component named Shared already exists");
  EXPECT_EQ(a->Owner(), &first);
  EXPECT_EQ(first.ComponentCount(), 1);

  clash->SetName("Other");
  // Inserting by plain pointer moves an owned component: it leaves first and joins second in one
  // call, so there is no moment when the caller has to hold it.
  second.InsertComponent(a);
  EXPECT_EQ(a->Owner(), &second);
  EXPECT_EQ(first.ComponentCount(), 0);
  EXPECT_EQ(second.ComponentCount(), 2);

  // Removal hands ownership to the caller. The pointer a stays usable because taken now keeps the
  // component alive.
  std::unique_ptr<TComponent> taken = second.RemoveComponent(a);
  EXPECT_EQ(taken.get(), a);
  EXPECT_EQ(a->Owner(), nullptr);
  EXPECT_EQ(a->ComponentIndex(), -1);
  // taken still holds a, so accepting the plain pointer would give the component two holders.
  // Moving the unique_ptr in, as below, leaves just one.
  EXPECT_EQ(MessageOf<EInvalidOperation>([&] { first.InsertComponent(a); }),
            "A component without an owner is inserted as a unique_ptr");
  EXPECT_EQ(first.InsertComponent(std::move(taken)), a);
  EXPECT_EQ(a->Owner(), &first);

  // An unowned component with a clashing name is refused and freed with its unique_ptr.
  auto dup = std::make_unique<TComponent>(nullptr);
  dup->SetName("Shared");
  EXPECT_THROW(first.InsertComponent(std::move(dup)), EComponentError);
  EXPECT_EQ(first.ComponentCount(), 1);
}

TEST(Components, SetComponentIndexReorders)
{
  TComponent owner(nullptr);
  TComponent* a = TComponent::Create<TComponent>(&owner);
  TComponent* b = TComponent::Create<TComponent>(&owner);
  TComponent* c = TComponent::Create<TComponent>(&owner);
  // The component is taken out and put back at the new place, and the others close up: a, b, c
  // becomes c, a, b.
  c->SetComponentIndex(0);
  EXPECT_EQ(owner.ComponentList(), (std::vector<TComponent*>{c, a, b}));
  // An index past the end is no error here, unlike for collection items, whose SetIndex raises
  // EListError.
  c->SetComponentIndex(99); // clamped to the end
  EXPECT_EQ(owner.ComponentList(), (std::vector<TComponent*>{a, b, c}));
}

TEST(Components, FreeNotificationReachesComponentsOfOtherOwners)
{
  std::vector<std::string> log;
  TProbe ownerX(nullptr, "X", nullptr), ownerY(nullptr, "Y", nullptr);
  TProbe* a = TComponent::Create<TProbe>(&ownerX, "a", &log);
  TProbe* b = TComponent::Create<TProbe>(&ownerY, "b", &log);
  TProbe* c = TComponent::Create<TProbe>(&ownerY, "c", &log);
  // Afterwards a is told when b is freed, although a has a different owner and is not among b's
  // siblings.
  a->FreeNotification(b);
  a->FreeNotification(c);
  EXPECT_TRUE(a->ComponentState().Contains(csFreeNotification));
  a->RemoveFreeNotification(c);
  log.clear();
  // The linked component hears first, then the sibling through the owner, and b's destructor runs
  // last.
  b->Free();
  // a was told (b asked for it); c is b's sibling and hears through the owner.
  EXPECT_EQ(log, (std::vector<std::string>{"a -b (destroying)", "c -b (destroying)", "free b"}));
  log.clear();
  // No sibling is left under ownerY and the link to a was removed, so only c's own destructor
  // writes an entry.
  c->Free();
  EXPECT_EQ(log, (std::vector<std::string>{"free c"})); // the subscription was removed
}

TEST(Components, FreeNotificationIsDroppedWhenTheSubscriberGoesFirst)
{
  std::vector<std::string> log;
  auto watcher = std::make_unique<TProbe>(nullptr, "watcher", &log);
  auto watched = std::make_unique<TProbe>(nullptr, "watched", &log);
  watched->FreeNotification(watcher.get());
  // reset runs the destructor directly, without Free, so "free watcher" comes before the
  // notification. By then the TProbe part is gone, and only what TComponent holds, such as the
  // name, can still be read.
  watcher.reset(); // watched is told, and forgets it
  EXPECT_EQ(log, (std::vector<std::string>{"free watcher", "watched -watcher (destroying)"}));
  log.clear();
  watched.reset(); // must not reach the freed watcher
  EXPECT_EQ(log, (std::vector<std::string>{"free watched"}));
}

TEST(Components, StatesLoadingAndDestroying)
{
  TComponent owner(nullptr);
  TComponent* a = TComponent::Create<TComponent>(&owner);
  EXPECT_TRUE(a->ComponentState().IsEmpty());
  a->Loading();
  EXPECT_TRUE(a->ComponentState().Contains(csLoading));
  a->Loaded();
  EXPECT_FALSE(a->ComponentState().Contains(csLoading));
  // Destroying only marks the component and what it owns. Nothing is freed yet, so a can still be
  // used below.
  owner.Destroying();
  EXPECT_TRUE(owner.ComponentState().Contains(csDestroying));
  EXPECT_TRUE(a->ComponentState().Contains(csDestroying));
  a->SetSubComponent(true);
  EXPECT_TRUE(a->ComponentStyle().Contains(csSubComponent));
}

namespace {
class TNamedThing : public TComponent {
public:
  using TComponent::TComponent;
};
const TMetaClass& NamedThingClass()
{
  static const TMetaClass meta("Test.Units.TNamedThing", &TComponent::StaticClass(), TClassOf<TNamedThing>());
  return meta;
}
} // namespace

TEST(Components, CreateComponentFromAClassReference)
{
  TComponent owner(nullptr);
  // The class is chosen at run time through the descriptor, and the result joins the owner as with
  // Create.
  TComponent* made = TComponent::CreateComponent(NamedThingClass(), &owner);
  EXPECT_EQ(made->Owner(), &owner);
  EXPECT_EQ(made->ClassName(), "TNamedThing");
  EXPECT_TRUE(made->InheritsFrom(TComponent::StaticClass()));
  // Creating through the descriptor alone gives no owner, so the caller gets a unique_ptr.
  std::unique_ptr<TObject> unowned = NamedThingClass().Create();
  EXPECT_NE(dynamic_cast<TNamedThing*>(unowned.get()), nullptr);
}

TEST(Components, GlobalComponentsByName)
{
  auto form = std::make_unique<TComponent>(nullptr);
  form->SetName("MainForm");
  EXPECT_TRUE(IsUniqueGlobalComponentName("MainForm"));
  // Registering does not take ownership: form still holds the component and frees it below.
  RegisterGlobalComponent(form.get());
  EXPECT_EQ(FindGlobalComponent("mainform"), form.get());
  EXPECT_FALSE(IsUniqueGlobalComponentName("MAINFORM"));
  form.reset(); // a freed component leaves the list by itself
  EXPECT_EQ(FindGlobalComponent("MainForm"), nullptr);
}

// Thousands of components under one owner, freed in random order between renames and moves: every
// position, index and name lookup agrees with a plain list after every change.
TEST(Components, ManySiblingsKeepPositionsAndNamesWhateverTheOrderOfFreeing)
{
  // A fixed seed repeats the same run with a given standard library, so a failure can be
  // reproduced.
  std::mt19937 rng(2024);
  TComponent owner(nullptr);
  // The plain list to compare with: after each step it must hold the same components in the same
  // order as the owner.
  std::vector<TComponent*> model;
  for (int i = 0; i < 3000; ++i) {
    TComponent* c = TComponent::Create<TComponent>(&owner);
    c->SetName("Part" + std::to_string(i));
    model.push_back(c);
  }
  // The lambda returns void because ASSERT macros need that. A failed ASSERT leaves only this
  // check, and the loop below carries on.
  auto check = [&] {
    ASSERT_EQ(owner.ComponentCount(), static_cast<int>(model.size()));
    // Samples positions to keep the run short: at 3000 components the step is 1 + 15 = 16, about
    // 188 checks a round. Below 200 the step is 1 and every position is checked.
    for (size_t i = 0; i < model.size(); i += 1 + model.size() / 200) {
      ASSERT_EQ(owner.Components(static_cast<int>(i)), model[i]);
      ASSERT_EQ(model[i]->ComponentIndex(), static_cast<int>(i));
      // The upper-cased name also proves that the lookup ignores case.
      ASSERT_EQ(owner.FindComponent(AnsiUpperCase(model[i]->Name())), model[i]);
    }
  };
  int renamed = 0;
  while (!model.empty()) {
    const size_t at = std::uniform_int_distribution<size_t>(0, model.size() - 1)(rng);
    // Must be a copy, since the component may be freed before the old name is looked up again.
    const std::string name = model[at]->Name();
    // Draws 2 to 9 free a component, so about eight steps in ten shrink the list and the loop
    // comes to an end.
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
    case 0: {
      // The counter keeps new names unique, and the prefix cannot clash with any "Part" name.
      model[at]->SetName("Renamed" + std::to_string(renamed++));
      EXPECT_EQ(owner.FindComponent(name), nullptr);
      break;
    }
    case 1: {
      const size_t to = std::uniform_int_distribution<size_t>(0, model.size() - 1)(rng);
      TComponent* c = model[at];
      // The target is a position after removal, so the model erases first and inserts second. With
      // a, b, c, d, moving index 1 to 3 gives a, c, d and then a, c, d, b.
      c->SetComponentIndex(static_cast<int>(to));
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(to), c);
      break;
    }
    default:
      // Free comes before the erase because the pointer is read from the model. The dead entry
      // must then be gone before check reads the list.
      model[at]->Free();
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      EXPECT_EQ(owner.FindComponent(name), nullptr);
      break;
    }
    check();
  }
  EXPECT_EQ(owner.ComponentList(), std::vector<TComponent*>());
}

// Notification passes over components that cannot act on it, but still reaches a listener two
// levels down through a plain component, and the free-notification links of plain components.
TEST(Components, NotificationReachesListenersBelowPlainComponents)
{
  std::vector<std::string> log;
  TProbe owner(nullptr, "owner", &log);
  TComponent* middle = TComponent::Create<TComponent>(&owner);
  TProbe* deep = TComponent::Create<TProbe>(middle, "deep", &log);
  log.clear();
  // The owner hears first and passes it on through middle, which logs nothing itself, to deep.
  TComponent::Create<TProbe>(&owner, "x", &log);
  EXPECT_EQ(log, (std::vector<std::string>{"owner +x", "deep +x"}));
  // Now nothing below middle listens any more, and the next insertion must not reach the freed
  // probe.
  deep->Free();
  log.clear();
  TComponent::Create<TProbe>(&owner, "y", &log);
  EXPECT_EQ(log, (std::vector<std::string>{"owner +y", "x +y"}));

  // A plain grandchild linked to "watcher" loses the link when the watcher leaves the owner (a
  // removal tells the whole subtree), so freeing it later tells the watcher nothing.
  TComponent root(nullptr);
  TProbe* watcher = TComponent::Create<TProbe>(&root, "watcher", &log);
  TComponent* holder = TComponent::Create<TComponent>(&root);
  TComponent* first = TComponent::Create<TComponent>(holder);
  TComponent* second = TComponent::Create<TComponent>(holder);
  first->SetName("first");
  second->SetName("second");
  // The link makes watcher hear of first's end; without it a component under holder would be no
  // sibling of watcher.
  watcher->FreeNotification(first);
  watcher->FreeNotification(second);
  log.clear();
  first->Free();
  EXPECT_EQ(log, (std::vector<std::string>{"watcher -first (destroying)"}));
  // taken keeps the watcher alive after it leaves root, so a link left behind in second would show
  // up as a log entry below.
  std::unique_ptr<TComponent> taken = root.RemoveComponent(watcher);
  log.clear();
  second->Free();
  EXPECT_EQ(log, std::vector<std::string>());
}

namespace {
// Overrides Notification out of public view and is made through its class reference: both hide
// the override from Create<T>, so it must be assumed.
class TListeningThing : public TComponent {
public:
  using TComponent::TComponent;
  std::vector<std::string> Heard;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override
  {
    // The names come from TComponent, and an unnamed component leaves just the sign, "+" or "-".
    if (AComponent != this)
      Heard.push_back((Operation == opInsert ? "+" : "-") + AComponent->Name());
    TComponent::Notification(AComponent, Operation);
  }
};
const TMetaClass& ListeningThingClass()
{
  static const TMetaClass meta("Test.TListeningThing", &TComponent::StaticClass(), TClassOf<TListeningThing>());
  return meta;
}
} // namespace

TEST(Components, OverridesMadeThroughClassReferencesOrHiddenStillHearTheirSiblings)
{
  TComponent owner(nullptr);
  auto* byReference = static_cast<TListeningThing*>(TComponent::CreateComponent(ListeningThingClass(), &owner));
  TListeningThing* byCreate = TComponent::Create<TListeningThing>(&owner);
  TComponent* plain = TComponent::Create<TComponent>(&owner);
  plain->SetName("Plain");
  plain->Free();
  // byReference was there first and hears both later arrivals, still unnamed, as "+". byCreate
  // came second and hears only plain arrive. The removal carries the name given in between.
  EXPECT_EQ(byReference->Heard, (std::vector<std::string>{"+", "+", "-Plain"}));
  EXPECT_EQ(byCreate->Heard, (std::vector<std::string>{"+", "-Plain"}));
}

// ---------------------------------------------------------------------------------------------
// TPersistent

namespace {
class TColourBox : public TPersistent {
public:
  int Colour = 0;
  void Assign(const TPersistent* Source) override
  {
    if (const auto* box = dynamic_cast<const TColourBox*>(Source)) {
      Colour = box->Colour;
      return;
    }
    // For a foreign source the base turns the request round and calls the source's AssignTo. If
    // that cannot help either, EConvertError is raised.
    TPersistent::Assign(Source);
  }
};
class TPaint : public TPersistent {
public:
  int Value = 7;

protected:
  // TPaint knows how to put itself into a TColourBox, not the other way round.
  void AssignTo(TPersistent* Dest) const override
  {
    if (auto* box = dynamic_cast<TColourBox*>(Dest)) {
      box->Colour = Value;
      return;
    }
    TPersistent::AssignTo(Dest);
  }
};
class TShape : public TPersistent {};
} // namespace

TEST(Persistent, AssignCopiesOrRaisesTheCannotAssignError)
{
  TColourBox a, b;
  b.Colour = 3;
  a.Assign(&b);
  EXPECT_EQ(a.Colour, 3);
  TPaint paint;
  // TColourBox does not know TPaint, so the base calls paint.AssignTo, which writes its Value of 7
  // into Colour.
  a.Assign(&paint); // through the source's AssignTo
  EXPECT_EQ(a.Colour, 7);
  TShape shape;
  EXPECT_EQ(MessageOf<EConvertError>([&] { a.Assign(&shape); }), "Cannot assign a TShape to a TColourBox");
  EXPECT_EQ(MessageOf<EConvertError>([&] { shape.Assign(&paint); }), "Cannot assign a TPaint to a TShape");
  // dynamic_cast of a null pointer gives null, so a missing source takes the same path as an
  // unknown type and is named "nil".
  EXPECT_EQ(MessageOf<EConvertError>([&] { a.Assign(nullptr); }), "Cannot assign a nil to a TColourBox");
}

// ---------------------------------------------------------------------------------------------
// TCollection

namespace {
class TKeyItem : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  float Key = 0;
  std::string Caption;
  void Assign(const TPersistent* Source) override
  {
    if (const auto* k = dynamic_cast<const TKeyItem*>(Source)) {
      Key = k->Key;
      Caption = k->Caption;
      // Reports the change of this item. While a whole collection is being assigned the report is
      // held back and merged into one closing "update all".
      Changed(false);
      return;
    }
    TCollectionItem::Assign(Source);
  }
  std::string GetDisplayName() const override { return Caption.empty() ? TCollectionItem::GetDisplayName() : Caption; }
  void SetDisplayName(const std::string& Value) override
  {
    Caption = Value;
    // The base call sends the update, so Caption must be set before it for a listener to see the
    // new name.
    TCollectionItem::SetDisplayName(Value);
  }
};

// Records Update and Notify calls.
class TKeys : public TCollection {
public:
  explicit TKeys(TPersistent* AOwner = nullptr) : TCollection(CollectionItemClassOf<TKeyItem>(), AOwner) {}
  std::vector<std::string> Log;

protected:
  // A null item means that the collection as a whole changed, not a single item.
  void Update(TCollectionItem* Item) override { Log.push_back(Item ? "update " + std::to_string(Item->ID()) : "update all"); }
  void Notify(TCollectionItem* Item, TCollectionItemNotification Action) override
  {
    // Indexed by the enum's numeric value, so the order of these words must match the order of the
    // enumerators.
    static const char* names[] = {"added", "extracting", "deleting"};
    Log.push_back(std::string(names[static_cast<int>(Action)]) + " " + std::to_string(Item->ID()));
  }
};
} // namespace

TEST(Collection, IdsCountUpOverTheCollectionsLife)
{
  TKeys keys;
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(keys.Add()->ID(), i);
  keys.Clear();
  EXPECT_EQ(keys.Count(), 0);
  // Clear empties the list but does not reset the counter: ten items used 0 to 9, so the next is
  // 10.
  EXPECT_EQ(keys.Add()->ID(), 10); // never reused
  EXPECT_EQ(keys.NextID(), 11);
  EXPECT_EQ(keys.FindItemID(10), keys.Items(0));
  EXPECT_EQ(keys.FindItemID(3), nullptr);
}

TEST(Collection, AddInsertDeleteKeepOrderAndNotify)
{
  TKeys keys;
  TKeyItem* a = keys.Add<TKeyItem>();
  TKeyItem* b = keys.Add<TKeyItem>();
  // IDs follow creation and not position: after this insert the order is a, c, b with the IDs 0,
  // 2, 1.
  TCollectionItem* c = keys.Insert(1);
  EXPECT_EQ(keys.Items(0), a);
  EXPECT_EQ(keys.Items(1), c);
  EXPECT_EQ(keys.Items(2), b);
  EXPECT_EQ(c->Index(), 1);
  EXPECT_EQ(c->Collection(), &keys);
  keys.Log.clear();
  // Deleting reports twice, first while the item is still in place and then as it leaves, followed
  // by one update. The rest move up, so b goes from index 2 to 1.
  keys.Delete(0);
  EXPECT_EQ(keys.Log, (std::vector<std::string>{"deleting 0", "extracting 0", "update all"}));
  EXPECT_EQ(keys.Count(), 2);
  EXPECT_EQ(b->Index(), 1);
  b->SetIndex(0);
  EXPECT_EQ(keys.Items(0), b);
  // Freeing an item directly also takes it out of its collection, so no dead entry stays behind.
  b->Free();
  EXPECT_EQ(keys.Count(), 1);
  EXPECT_EQ(keys.Items(0), c);
}

TEST(Collection, RangeErrorsChangeNothing)
{
  TKeys keys;
  keys.Add();
  EXPECT_EQ(MessageOf<EListError>([&] { keys.Items(1); }), "List index out of bounds (1)");
  EXPECT_EQ(MessageOf<EListError>([&] { keys.Delete(-1); }), "List index out of bounds (-1)");
  // With one item, 0 and 1 are valid places to insert, so 2 is the first refused.
  EXPECT_EQ(MessageOf<EListError>([&] { keys.Insert(2); }), "List index out of bounds (2)");
  // Moving is stricter than inserting: the item must land on an existing position, so 1 is out of
  // range here although Insert(1) works.
  EXPECT_EQ(MessageOf<EListError>([&] { keys.Items(0)->SetIndex(1); }), "List index out of bounds (1)");
  EXPECT_EQ(keys.Count(), 1);
  EXPECT_EQ(keys.NextID(), 1); // the refused insert made no item
  keys.Insert(1);             // the end is a valid insert position
  EXPECT_EQ(keys.Count(), 2);
}

TEST(Collection, DisplayNameDefaultsToTheClassName)
{
  TKeys keys;
  TKeyItem* k = keys.Add<TKeyItem>();
  EXPECT_EQ(k->DisplayName(), "TKeyItem");
  keys.Log.clear();
  k->SetDisplayName("Start");
  EXPECT_EQ(k->DisplayName(), "Start");
  EXPECT_EQ(keys.Log, (std::vector<std::string>{"update 0"}));
}

TEST(Collection, AssignCopiesItemByItemWithNewIds)
{
  TKeys source, target;
  for (int i = 0; i < 3; ++i) {
    auto* k = source.Add<TKeyItem>();
    k->Key = i * 0.5f;
    k->Caption = "k" + std::to_string(i);
  }
  // These two use up the IDs 0 and 1, so the three copies are numbered 2 to 4.
  target.Add();
  target.Add();
  target.Log.clear();
  target.Assign(&source);
  ASSERT_EQ(target.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    auto* k = static_cast<TKeyItem*>(target.Items(i));
    EXPECT_EQ(k->Key, i * 0.5f);
    EXPECT_EQ(k->Caption, "k" + std::to_string(i));
    EXPECT_EQ(k->ID(), 2 + i);
  }
  // One Update for the whole assignment, after the clear (last first) and the adds.
  EXPECT_EQ(target.Log, (std::vector<std::string>{"extracting 1", "extracting 0", "added 2", "added 3", "added 4",
                                                  "update all"}));
  TColourBox box;
  EXPECT_EQ(MessageOf<EConvertError>([&] { target.Assign(&box); }), "Cannot assign a TColourBox to a TKeys");
  EXPECT_EQ(MessageOf<EConvertError>([&] { target.Items(0)->Assign(&box); }),
            "Cannot assign a TColourBox to a TKeyItem");
}

TEST(Collection, UpdatesWaitForEndUpdate)
{
  TKeys keys;
  // Only Update is held back; Notify still reports each item as it is added.
  keys.BeginUpdate();
  keys.Add();
  keys.Add();
  EXPECT_EQ(keys.Log, (std::vector<std::string>{"added 0", "added 1"}));
  keys.EndUpdate();
  EXPECT_EQ(keys.Log.back(), "update all");
}

namespace {
class TTaggedItem : public TKeyItem {
public:
  TTaggedItem(TCollection* ACollection, std::string tag) : TKeyItem(ACollection) { Caption = std::move(tag); }
};
} // namespace

TEST(Collection, ItemsWithMoreConstructorArgumentsAndItemsMadeElsewhere)
{
  TKeys keys, other;
  keys.Add();
  // The extra argument goes to the item's constructor after the collection, which AddItem supplies
  // itself.
  TTaggedItem* tagged = keys.AddItem<TTaggedItem>("tagged");
  EXPECT_EQ(tagged->DisplayName(), "tagged");
  EXPECT_EQ(tagged->ID(), 1);
  EXPECT_EQ(tagged->Index(), 1);
  auto loose = std::make_unique<TKeyItem>(nullptr); // made for no collection: numbered on arrival
  EXPECT_EQ(loose->Index(), -1);
  EXPECT_EQ(keys.InsertItem(std::move(loose))->ID(), 2);
  // This item already names other as its collection, so keys refuses it and keeps its three items.
  auto foreign = std::make_unique<TKeyItem>(&other);
  EXPECT_EQ(MessageOf<EInvalidOperation>([&] { keys.InsertItem(std::move(foreign)); }),
            "The item belongs to another collection");
  EXPECT_EQ(keys.Count(), 3);
  EXPECT_EQ(other.Count(), 0);
}

TEST(Collection, ExtractHandsTheItemOverWithoutFreeingIt)
{
  TKeys keys, other;
  TKeyItem* a = keys.Add<TKeyItem>();
  TKeyItem* b = keys.Add<TKeyItem>();
  a->Caption = "kept";
  keys.Log.clear();
  // The log has no "deleting" entry, which is how a listener can tell an item handed over from one
  // about to be freed.
  std::unique_ptr<TCollectionItem> taken = keys.Extract(a);
  ASSERT_EQ(taken.get(), a);
  EXPECT_EQ(keys.Log, (std::vector<std::string>{"extracting 0", "update all"}));
  EXPECT_EQ(keys.Count(), 1);
  EXPECT_EQ(keys.Items(0), b);
  EXPECT_EQ(a->Collection(), nullptr);
  EXPECT_EQ(a->Index(), -1);
  // a is alive in taken but no longer in keys, so the answer is null and not an error. The same
  // goes for b, which other does not hold.
  EXPECT_EQ(keys.Extract(a), nullptr); // no longer held
  EXPECT_EQ(other.Extract(b), nullptr);
  // It can join another collection, where it is numbered anew.
  other.Add();
  // other has already given out ID 0, so a arrives as 1, while its caption comes along unchanged.
  EXPECT_EQ(other.InsertItem(std::move(taken)), a);
  EXPECT_EQ(a->ID(), 1);
  EXPECT_EQ(a->Caption, "kept");
  EXPECT_EQ(a->Collection(), &other);
}

TEST(Collection, OwnerIsTheGivenPersistent)
{
  TComponent owner(nullptr);
  TKeys keys(&owner);
  EXPECT_EQ(keys.Owner(), &owner);
  TOwnedCollection owned(&owner, CollectionItemClassOf<TKeyItem>());
  EXPECT_EQ(owned.Owner(), &owner);
  EXPECT_EQ(owned.Add()->Collection(), &owned);
}

namespace {
// Set-up that needs the most derived class runs in AfterConstruction.
class TDefaultsBase : public TComponent {
public:
  using TComponent::TComponent;
  // Called from a constructor, a virtual would reach only the class being built at that moment.
  // Here the object is complete, so SetupDefaults lands in the most derived class.
  void AfterConstruction() override { SetupDefaults(); }
  virtual void SetupDefaults() { Setting = "base"; }
  std::string Setting;
};
class TDefaultsDerived : public TDefaultsBase {
public:
  TDefaultsDerived(TComponent* AOwner, bool fail = false) : TDefaultsBase(AOwner), FFail(fail) {}
  void SetupDefaults() override
  {
    // Fails after the constructors have finished, so the component is a complete object that has
    // to be freed again.
    if (FFail)
      throw EInvalidOperation("defaults failed");
    Setting = "derived";
  }
  bool FFail;
};
const TMetaClass& DefaultsDerivedClass()
{
  // The parent is TComponent because TDefaultsBase has no descriptor of its own.
  static const TMetaClass meta("Test.TDefaultsDerived", &TComponent::StaticClass(), TClassOf<TDefaultsDerived>());
  return meta;
}
} // namespace

TEST(Components, AfterConstructionReachesTheMostDerivedClass)
{
  TComponent owner(nullptr);
  EXPECT_EQ(TComponent::Create<TDefaultsDerived>(&owner)->Setting, "derived");
  EXPECT_EQ(TComponent::CreateUnowned<TDefaultsDerived>()->Setting, "derived");
  EXPECT_EQ(static_cast<TDefaultsDerived*>(TComponent::CreateComponent(DefaultsDerivedClass(), &owner))->Setting,
            "derived");
  // Create returns a temporary unique_ptr that lives to the end of the full expression, long
  // enough for Setting to be compared.
  EXPECT_EQ(dynamic_cast<TDefaultsDerived&>(*DefaultsDerivedClass().Create()).Setting, "derived");
  // Only Create and CreateComponent added to the owner; the other two instances were unowned and
  // are already gone.
  EXPECT_EQ(owner.ComponentCount(), 2);
  // A failing AfterConstruction frees the component again.
  EXPECT_THROW(TComponent::Create<TDefaultsDerived>(&owner, true), EInvalidOperation);
  EXPECT_EQ(owner.ComponentCount(), 2);
}
