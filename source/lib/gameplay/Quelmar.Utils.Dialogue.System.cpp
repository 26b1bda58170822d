/*
 * Holds a tree of dialogues, items, events and characters and plays it. The host starts a dialogue
 * and then an item; from there display timers, answers, skips and redirect events move the
 * dialogue's current item along, mostly through StartItem, which stops the old item before it
 * starts the new one. Objects find their dialogue and system by walking up through the collections
 * that own them, and report progress through the system's handlers. Character references and the
 * current and paused items are plain pointers, which the collections' Notify methods clear when
 * their targets are extracted. Copying runs through Clone and AssignTo, which add to the target
 * and leave the run state behind.
 */
#include "lib/gameplay/Quelmar.Utils.Dialogue.System.h"

#include <algorithm>
#include <mutex>

#include "lib/gameplay/Quelmar.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Quelmar.Utils.Dialogue.Writer.h"
#include "lib/gameplay/Quelmar.Utils.Gameplay.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

// The interval a display timer is made with; Start sets the item's own.
constexpr uint32_t IdleTimerInterval = 3600000;

// Marked noreturn so that callers can use their pointer after the null test without another return
// path.
[[noreturn]] void InvalidCast()
{
  throw EInvalidCast("Invalid class typecast");
}

// Used in constructor errors, where the collection may be null.
std::string CollectionClassName(const TCollection* ACollection)
{
  return ACollection ? ACollection->ClassName() : std::string("nil");
}

// The text of a language map for the system's language, else "*", else "en-us".
std::string CurrentText(const TQuelmarLanguageMap& AMap, const TQuelmarDialogueSystem* ASystem)
{
  // An entry that exists but is empty counts as found. With "*" = "Hi" and "en-us" = "Hello", a
  // system set to a language missing from the map gives "Hi". Without a system the first code
  // tried is already that of language 0. The result is empty when none of the codes is present.
  for (const std::string& code : {ASystem ? ASystem->LanguageName() : LanguageIdToName(0), std::string("*"),
                                  LanguageIdToName(0)})
    if (const std::string* text = AMap.Find(code))
      return *text;
  return std::string();
}

// The published properties of the dialogue's own classes, so that events can set them on the
// items, events and characters they address. Registered the first time an event needs them.
void RegisterDialogueRttiTypes()
{
  // Custom is declared first because the other three take its address as their parent type, and
  // members are built in order of declaration.
  struct TTypes {
    TQuelmarRttiType Custom = TQuelmarRttiType::Of<TQuelmarDialogueCustomItem>("TQuelmarDialogueCustomItem");
    TQuelmarRttiType Item = TQuelmarRttiType::Of<TQuelmarDialogueItem>("TQuelmarDialogueItem", &Custom);
    TQuelmarRttiType Event = TQuelmarRttiType::Of<TQuelmarDialogueItemEvent>("TQuelmarDialogueItemEvent", &Custom);
    TQuelmarRttiType Character =
        TQuelmarRttiType::Of<TQuelmarDialogueCharacter>("TQuelmarDialogueCharacter", &Custom);
    TTypes()
    {
      Custom.AddProperty("Ident", &TQuelmarDialogueCustomItem::SetIdent)
          .AddProperty("Enabled", &TQuelmarDialogueCustomItem::SetEnabled);
      Item.AddProperty("DisplayName", &TQuelmarDialogueItem::SetDisplayName)
          .AddProperty("Character", &TQuelmarDialogueItem::SetCharacter)
          .AddProperty("Reference", &TQuelmarDialogueItem::SetReference)
          .AddProperty("DisplayTime", &TQuelmarDialogueItem::SetDisplayTime);
      Event.AddProperty("OwnerEvent", &TQuelmarDialogueItemEvent::SetOwnerEvent)
          .AddProperty("Scope", &TQuelmarDialogueItemEvent::SetScope)
          .AddProperty("Iterations", &TQuelmarDialogueItemEvent::SetIterations);
      Character.AddProperty("Name", &TQuelmarDialogueCharacter::SetName);
      // Registered after the properties have been added, with the parent type ahead of the types
      // that refer to it.
      for (const TQuelmarRttiType* type : {&Custom, &Item, &Event, &Character})
        RegisterRttiType(*type);
    }
  };
  // A function-local static is built once, even with several threads calling, and keeps the type
  // objects in place until the program ends. Later calls cost next to nothing.
  static const TTypes types;
}

// Calls AHandler(args...) when it is set.
template <class F, class... A>
void Fire(const F& AHandler, A&&... AArgs)
{
  // Arguments are forwarded, so a variable passed by name reaches the handler as a reference and
  // can be changed by it; Execute relies on this for its handled flag.
  if (AHandler)
    AHandler(std::forward<A>(AArgs)...);
}

} // namespace

// =============================================================================================
// Collections

TQuelmarDialogueSystemCollection::TQuelmarDialogueSystemCollection(TPersistent* AOwner, TCollectionItemClass AItemClass)
    : TOwnedCollection(AOwner, std::move(AItemClass))
{
}

// The strict form: raises when the owner is not a dialogue system. FindDialogueSystem gives null
// instead and is the one to use where a dialogue may stand alone.
TQuelmarDialogueSystem* TQuelmarDialogueSystemCollection::DialogueSystem() const
{
  auto* system = dynamic_cast<TQuelmarDialogueSystem*>(Owner());
  if (!system)
    InvalidCast();
  return system;
}

TQuelmarDialogueSystem* TQuelmarDialogueSystemCollection::FindDialogueSystem() const
{
  return dynamic_cast<TQuelmarDialogueSystem*>(Owner());
}

TQuelmarDialogueCollection::TQuelmarDialogueCollection(TQuelmarDialogueSystem* AOwner)
    : TQuelmarDialogueSystemCollection(AOwner, CollectionItemClassOf<TQuelmarDialogue>())
{
}

// The cast holds because the constructor fixes the item class of the collection; the other Items
// methods rest on the same rule.
TQuelmarDialogue* TQuelmarDialogueCollection::Items(int AIndex) const
{
  return static_cast<TQuelmarDialogue*>(TCollection::Items(AIndex));
}

TQuelmarDialogueCustomCollection::TQuelmarDialogueCustomCollection(TPersistent* AOwner, TCollectionItemClass AItemClass)
    : TQuelmarDialogueSystemCollection(AOwner, std::move(AItemClass))
{
}

TQuelmarDialogue* TQuelmarDialogueCustomCollection::Dialogue() const
{
  TQuelmarDialogue* dialogue = FindDialogue();
  if (!dialogue)
    InvalidCast();
  return dialogue;
}

TQuelmarDialogue* TQuelmarDialogueCustomCollection::FindDialogue() const
{
  return dynamic_cast<TQuelmarDialogue*>(Owner());
}

TQuelmarDialogueSystem* TQuelmarDialogueCustomCollection::DialogueSystem() const
{
  return Dialogue()->DialogueSystem();
}

TQuelmarDialogueSystem* TQuelmarDialogueCustomCollection::FindDialogueSystem() const
{
  // Climbs two levels: from this collection to the dialogue that owns it, then to the collection
  // holding that dialogue, whose owner is the system. A gap at either level gives null.
  const TQuelmarDialogue* dialogue = FindDialogue();
  const auto* collection = dialogue ? dynamic_cast<const TQuelmarDialogueSystemCollection*>(dialogue->Collection()) : nullptr;
  return collection ? collection->FindDialogueSystem() : nullptr;
}

TQuelmarDialogueCharacterCollection::TQuelmarDialogueCharacterCollection(TQuelmarDialogue* AOwner)
    : TQuelmarDialogueCustomCollection(AOwner, CollectionItemClassOf<TQuelmarDialogueCharacter>())
{
}

TQuelmarDialogueCharacter* TQuelmarDialogueCharacterCollection::Items(int AIndex) const
{
  return static_cast<TQuelmarDialogueCharacter*>(TCollection::Items(AIndex));
}

void TQuelmarDialogueCharacterCollection::Notify(TCollectionItem* Item, TCollectionItemNotification Action)
{
  TQuelmarDialogueCustomCollection::Notify(Item, Action);
  if (Action != TCollectionItemNotification::cnExtracting)
    return;
  // The pointer is just compared with stored references, not read. Inside a system the references
  // of all its dialogues are cleared; a dialogue without a system clears its own.
  const auto* character = static_cast<const TQuelmarDialogueCharacter*>(Item);
  if (TQuelmarDialogueSystem* system = FindDialogueSystem())
    system->UnrefCharacter(character);
  else if (TQuelmarDialogue* dialogue = FindDialogue())
    dialogue->UnrefCharacter(character);
}

TQuelmarDialogueItemCollection::TQuelmarDialogueItemCollection(TQuelmarDialogueCustomItem* AOwner)
    : TQuelmarDialogueCustomCollection(AOwner, CollectionItemClassOf<TQuelmarDialogueItem>())
{
}

TQuelmarDialogueItem* TQuelmarDialogueItemCollection::Items(int AIndex) const
{
  return static_cast<TQuelmarDialogueItem*>(TCollection::Items(AIndex));
}

TQuelmarDialogue* TQuelmarDialogueItemCollection::FindDialogue() const
{
  // The owner is either the dialogue itself or an item. For an item the search goes on in the
  // collection that holds it, so it climbs one level per step until it meets the dialogue.
  if (auto* dialogue = dynamic_cast<TQuelmarDialogue*>(Owner()))
    return dialogue;
  if (auto* item = dynamic_cast<TQuelmarDialogueItem*>(Owner()))
    return item->Dialogue();
  return nullptr;
}

TQuelmarDialogue* TQuelmarDialogueItemCollection::Dialogue() const
{
  TQuelmarDialogue* dialogue = FindDialogue();
  if (!dialogue)
    throw Exception("invalid owner of TQuelmarDialogueItem - GetDialogue() failed");
  return dialogue;
}

TQuelmarDialogueSystem* TQuelmarDialogueItemCollection::DialogueSystem() const
{
  TQuelmarDialogueSystem* system = FindDialogueSystem();
  if (!system)
    throw Exception("invalid owner of TQuelmarDialogueItem - GetDialogueSystem() failed");
  return system;
}

TQuelmarDialogueCustomItem* TQuelmarDialogueItemCollection::Parent() const
{
  // A dialogue for top-level items, another item for nested ones.
  return dynamic_cast<TQuelmarDialogueCustomItem*>(Owner());
}

void TQuelmarDialogueItemCollection::Notify(TCollectionItem* Item, TCollectionItemNotification Action)
{
  TQuelmarDialogueCustomCollection::Notify(Item, Action);
  if (Action != TCollectionItemNotification::cnExtracting)
    return;
  // Done on extraction so that the dialogue does not keep a current or paused item that has left
  // its tree.
  if (TQuelmarDialogue* dialogue = FindDialogue())
    dialogue->ForgetItem(static_cast<const TQuelmarDialogueItem*>(Item));
}

TQuelmarDialogueItemEventCollection::TQuelmarDialogueItemEventCollection(TQuelmarDialogueItem* AOwner)
    : TQuelmarDialogueCustomCollection(AOwner, CollectionItemClassOf<TQuelmarDialogueItemEvent>())
{
}

TQuelmarDialogueItemEvent* TQuelmarDialogueItemEventCollection::Items(int AIndex) const
{
  return static_cast<TQuelmarDialogueItemEvent*>(TCollection::Items(AIndex));
}

TQuelmarDialogueItem* TQuelmarDialogueItemEventCollection::DialogueItem() const
{
  return dynamic_cast<TQuelmarDialogueItem*>(Owner());
}

TQuelmarDialogue* TQuelmarDialogueItemEventCollection::FindDialogue() const
{
  // An event collection hangs below an item, so the dialogue is found through that item's own
  // position in the tree.
  const TQuelmarDialogueItem* item = DialogueItem();
  return item ? item->Dialogue() : nullptr;
}

TQuelmarDialogue* TQuelmarDialogueItemEventCollection::Dialogue() const
{
  TQuelmarDialogue* dialogue = FindDialogue();
  if (!dialogue)
    InvalidCast();
  return dialogue;
}

// =============================================================================================
// TQuelmarDialogueCustomItem

TQuelmarDialogueCustomItem::TQuelmarDialogueCustomItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

const std::string& TQuelmarDialogueCustomItem::Ident() const
{
  // The identifier is made on first reading and then kept, so later calls return the same text.
  // The flag, not an empty string, tells whether one was set: an identifier set to "" stays empty.
  if (!FIdentSet) {
    FIdent = RandomIdentifier(ClassName());
    FIdentSet = true;
  }
  return FIdent;
}

void TQuelmarDialogueCustomItem::SetIdent(const std::string& AValue)
{
  FIdent = AValue;
  FIdentSet = true;
}

TQuelmarDialogueSystem* TQuelmarDialogueCustomItem::DialogueSystem() const
{
  // Null when the object is in no dialogue collection, but an exception when the collection has no
  // system above it. FindSystem gives null in both cases, which is why the playing code uses it.
  const auto* collection = dynamic_cast<const TQuelmarDialogueSystemCollection*>(Collection());
  return collection ? collection->DialogueSystem() : nullptr;
}

TQuelmarDialogueSystem* TQuelmarDialogueCustomItem::FindSystem() const
{
  const auto* collection = dynamic_cast<const TQuelmarDialogueSystemCollection*>(Collection());
  return collection ? collection->FindDialogueSystem() : nullptr;
}

void TQuelmarDialogueCustomItem::AssignTo(TPersistent* Dest) const
{
  auto* target = dynamic_cast<TQuelmarDialogueCustomItem*>(Dest);
  if (!target) {
    TCollectionItem::AssignTo(Dest);
    return;
  }
  // Read through Ident() so that a source without an identifier gets one now and both objects end
  // up with the same. The copy therefore shares its identifier with the source, and searches by
  // identifier return whichever comes first.
  target->SetIdent(Ident());
  target->FEnabled = FEnabled;
  target->FUIElement = FUIElement;
  target->FPosition = FPosition;
}

void TQuelmarDialogueCustomItem::GetDefinedProperties(TQuelmarDefinedProperties& AList) const
{
  AList.emplace_back("Position", "(" + FloatToStr(FPosition.X) + "," + FloatToStr(FPosition.Y) + ")");
}

bool TQuelmarDialogueCustomItem::SetDefinedProperty(std::string_view AName, std::string_view AText)
{
  if (AName != "Position")
    return false;
  // Pieces between the characters ",()": "(1.5,2)" gives "", "1.5", "2", "".
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // The loop runs one step past the last character to close the final piece. For "(1.5,2)" the
  // cuts fall at 0, 4, 6 and the end at 7, giving the pieces of lengths 0, 3, 1 and 0.
  for (size_t i = 0; i <= AText.size(); ++i)
    if (i == AText.size() || AText[i] == ',' || AText[i] == '(' || AText[i] == ')') {
      pieces.push_back(AText.substr(start, i - start));
      start = i + 1;
    }
  float x, y;
  // Both numbers must parse before the position changes. "1.5,2" without brackets yields two
  // pieces and is ignored, though the call still returns true because the property name was
  // recognised.
  if (pieces.size() >= 3 && TryStrToFloat(pieces[1], x) && TryStrToFloat(pieces[2], y))
    FPosition = {x, y};
  return true;
}

// =============================================================================================
// TQuelmarDialogueParameterizedItem

void TQuelmarDialogueParameterizedItem::AssignTo(TPersistent* Dest) const
{
  TQuelmarDialogueCustomItem::AssignTo(Dest);
  // Parameters are merged: equal names are overwritten, and other names already in the target
  // stay.
  if (auto* target = dynamic_cast<TQuelmarDialogueParameterizedItem*>(Dest))
    for (const auto& [name, value] : FParameters)
      target->FParameters.AddOrSetValue(name, value);
}

void TQuelmarDialogueParameterizedItem::GetDefinedProperties(TQuelmarDefinedProperties& AList) const
{
  TQuelmarDialogueCustomItem::GetDefinedProperties(AList);
  AList.emplace_back("ParameterMap", MapToJSONText(FParameters));
}

bool TQuelmarDialogueParameterizedItem::SetDefinedProperty(std::string_view AName, std::string_view AText)
{
  // Names not known here go on to the base class, so a false result means that no class in the
  // chain knows the property.
  if (AName != "ParameterMap")
    return TQuelmarDialogueCustomItem::SetDefinedProperty(AName, AText);
  MapFromJSONText(FParameters, AText);
  return true;
}

// =============================================================================================
// TQuelmarDialogueParentItem

TQuelmarDialogueParentItem::TQuelmarDialogueParentItem(TCollection* ACollection)
    : TQuelmarDialogueParameterizedItem(ACollection)
{
  // A null collection fails this cast too and is reported as "nil". The test comes before the
  // child collection is made, since finding the dialogue later depends on the type of the holding
  // collection.
  if (!dynamic_cast<TQuelmarDialogueSystemCollection*>(ACollection))
    throw Exception(Format("invalid collection type - TQuelmarDialogueSystemCollection expected, but %s found",
                           CollectionClassName(ACollection)));
  FItems = std::make_unique<TQuelmarDialogueItemCollection>(this);
}

TQuelmarDialogueParentItem::~TQuelmarDialogueParentItem() = default;

void TQuelmarDialogueParentItem::SetItems(const TQuelmarDialogueItemCollection* AValue)
{
  AssignCollection(*FItems, AValue);
}

TQuelmarDialogueItems TQuelmarDialogueParentItem::GetAvailableItems() const
{
  // Direct children only, as a list of borrowed pointers taken at this moment; enabling or
  // disabling a child later does not change it.
  TQuelmarDialogueItems items;
  for (int i = 0; i < FItems->Count(); ++i)
    if (FItems->Items(i)->Enabled())
      items.push_back(FItems->Items(i));
  return items;
}

TQuelmarDialogueItem* TQuelmarDialogueParentItem::FindItem(std::string_view AId) const
{
  // The object itself is tested first, then its children in order, each with its whole subtree, so
  // the first match in document order wins. Disabled items are found as well. A dialogue is not an
  // item, so its own identifier never matches.
  if (auto* self = dynamic_cast<const TQuelmarDialogueItem*>(this); self && self->Ident() == AId)
    return const_cast<TQuelmarDialogueItem*>(self);
  for (int i = 0; i < FItems->Count(); ++i)
    if (TQuelmarDialogueItem* found = FItems->Items(i)->FindItem(AId))
      return found;
  return nullptr;
}

int TQuelmarDialogueParentItem::FindItemIndex(std::string_view AId) const
{
  // Unlike FindItem this looks at direct children only, because the index counts within this
  // collection.
  for (int i = 0; i < FItems->Count(); ++i)
    if (FItems->Items(i)->Ident() == AId)
      return i;
  return -1;
}

void TQuelmarDialogueParentItem::ClearItems()
{
  FItems->Clear();
}

void TQuelmarDialogueParentItem::UnrefCharacter(const TQuelmarDialogueCharacter* ACharacter)
{
  for (int i = 0; i < FItems->Count(); ++i) {
    TQuelmarDialogueItem* child = FItems->Items(i);
    // Without the test for null, each item with an unresolved reference would match a null
    // argument and lose its character name. The name is cleared along with the pointer, as
    // CharacterRef would otherwise look the same character up again.
    if (child->FCharacterRef == ACharacter && ACharacter) {
      child->FCharacterRef = nullptr;
      child->FCharacter.clear();
    }
  }
  for (int i = 0; i < FItems->Count(); ++i)
    FItems->Items(i)->UnrefCharacter(ACharacter);
}

void TQuelmarDialogueParentItem::AssignTo(TPersistent* Dest) const
{
  TQuelmarDialogueParameterizedItem::AssignTo(Dest);
  if (auto* target = dynamic_cast<TQuelmarDialogueParentItem*>(Dest))
    for (int i = 0; i < FItems->Count(); ++i)
      FItems->Items(i)->Clone(target->FItems.get());
}

// =============================================================================================
// TQuelmarDialogueItem

TQuelmarDialogueItem::TQuelmarDialogueItem(TCollection* ACollection) : TQuelmarDialogueParentItem(ACollection)
{
  // Narrower than the base class's test: the system's own collection of dialogues passes there but
  // is refused here, so an item cannot stand beside dialogues.
  if (!dynamic_cast<TQuelmarDialogueCustomCollection*>(ACollection))
    throw Exception(Format("invalid collection type - TQuelmarDialogueCustomCollection expected, but %s found",
                           CollectionClassName(ACollection)));
  FEvents = std::make_unique<TQuelmarDialogueItemEventCollection>(this);
  FExecTimer = std::make_unique<TTimer>();
  FExecTimer->SetEnabled(false);
  FExecTimer->SetInterval(IdleTimerInterval);
  // The callback holds a bare pointer to this item, which is why the item owns the timer and the
  // destructor ends it first.
  FExecTimer->SetOnTimer([this] { DoExecTimer(); });
}

TQuelmarDialogueItem::~TQuelmarDialogueItem()
{
  // Runs before the events and child items are destroyed, so the timer cannot call into an item
  // that is partly gone.
  FExecTimer->SetEnabled(false);
  FExecTimer.reset();
}

std::string TQuelmarDialogueItem::GetDisplayName() const
{
  // Three sources in order: the item's own name, the name of its character, then the base class's
  // default.
  if (!FDisplayName.empty())
    return FDisplayName;
  if (const TQuelmarDialogueCharacter* character = CharacterRef(); character && !character->Name().empty())
    return character->Name();
  return TQuelmarDialogueParentItem::GetDisplayName();
}

void TQuelmarDialogueItem::SetDisplayName(const std::string& AValue)
{
  FDisplayName = AValue;
  TQuelmarDialogueParentItem::SetDisplayName(AValue);
}

void TQuelmarDialogueItem::SetCharacter(const std::string& AValue)
{
  FCharacter = AValue;
  // Dropped first, since CharacterRef returns a cached pointer without comparing it with the new
  // name. A name that matches nothing is no error: the text stays and later calls try again.
  FCharacterRef = nullptr;
  if (!FCharacter.empty())
    CharacterRef();
}

TQuelmarDialogueCharacter* TQuelmarDialogueItem::CharacterRef() const
{
  // Looked up on demand and cached. An identifier takes precedence over a name: for "anna" a
  // character with that identifier wins even if an earlier one is named "anna". Extraction of the
  // character resets the cache through UnrefCharacter.
  if (!FCharacterRef && !FCharacter.empty())
    if (const TQuelmarDialogue* dialogue = Dialogue()) {
      FCharacterRef = dialogue->FindCharacterById(FCharacter);
      if (!FCharacterRef)
        FCharacterRef = dialogue->FindCharacterByName(FCharacter);
    }
  return FCharacterRef;
}

void TQuelmarDialogueItem::SetCharacterRef(TQuelmarDialogueCharacter* AValue)
{
  FCharacterRef = AValue;
  // The identifier is stored beside the pointer, so copies, which drop the pointer, can find the
  // matching character again.
  FCharacter = AValue ? AValue->Ident() : std::string();
}

void TQuelmarDialogueItem::SetEvents(const TQuelmarDialogueItemEventCollection* AValue)
{
  AssignCollection(*FEvents, AValue);
}

TQuelmarDialogueParentItem* TQuelmarDialogueItem::Parent() const
{
  // The dialogue for a top-level item, the enclosing item for a nested one, and null outside an
  // item collection.
  const auto* collection = dynamic_cast<const TQuelmarDialogueItemCollection*>(Collection());
  return collection ? dynamic_cast<TQuelmarDialogueParentItem*>(collection->Parent()) : nullptr;
}

TQuelmarDialogue* TQuelmarDialogueItem::Dialogue() const
{
  const auto* collection = dynamic_cast<const TQuelmarDialogueItemCollection*>(Collection());
  return collection ? collection->FindDialogue() : nullptr;
}

TQuelmarDialogueItemEvents TQuelmarDialogueItem::GetAvailableEvents(TQuelmarDialogueEventTrigger ATrigger) const
{
  TQuelmarDialogueItemEvents events;
  for (int i = 0; i < FEvents->Count(); ++i) {
    TQuelmarDialogueItemEvent* event = FEvents->Items(i);
    // Events for other triggers and disabled ones are left out; the order is that of the
    // collection.
    if (event->Enabled() && event->Trigger() == ATrigger)
      events.push_back(event);
  }
  return events;
}

TQuelmarDialogueItemEvent* TQuelmarDialogueItem::FindEventById(std::string_view AId) const
{
  for (int i = 0; i < FEvents->Count(); ++i)
    if (FEvents->Items(i)->Ident() == AId)
      return FEvents->Items(i);
  return nullptr;
}

std::string TQuelmarDialogueItem::GetCurrentText() const
{
  return CurrentText(FText, FindSystem());
}

void TQuelmarDialogueItem::Start()
{
  // A running item is not started twice: its timer and its OnBegin events are left alone until
  // Stop has run.
  if (FStarted)
    return;
  FStarted = true;
  // StartItem has already filled this in. The line serves an item started directly, and does not
  // displace a current item.
  if (TQuelmarDialogue* dialogue = Dialogue(); dialogue && !dialogue->FCurrentItem)
    dialogue->FCurrentItem = this;
  if (TQuelmarDialogueSystem* system = FindSystem())
    Fire(system->OnBeginDialogueItem, this, GetAvailableItems());
  // The timer is set before the OnBegin events run. A redirect among those events may stop this
  // item, and Stop then turns off the timer; set afterwards, it would run on for a stopped item.
  FExecTimer->SetEnabled(false);
  if (FDisplayTime > 0) {
    // Milliseconds, so a display time of 2500 ends the item after two and a half seconds. Zero or
    // less means no time limit.
    FExecTimer->SetInterval(static_cast<uint32_t>(FDisplayTime));
    FExecTimer->SetOnTimer([this] { DoExecTimer(); });
    FExecTimer->SetEnabled(true);
    if (TQuelmarDialogueSystem* system = FindSystem())
      Fire(system->OnBeginItemTimeout, this, FDisplayTime);
  }
  ExecuteEvents(TQuelmarDialogueEventTrigger::OnBegin);
}

void TQuelmarDialogueItem::Stop(bool ADeep)
{
  if (ADeep)
    for (int i = 0; i < Items()->Count(); ++i)
      Items()->Items(i)->Stop(true);
  // Done before the test of the started flag, so Stop silences the timer of an item that is not
  // running as well.
  FExecTimer->SetEnabled(false);
  if (!FStarted)
    return;
  // Cleared before the events and handlers run: a call of Stop from one of them returns early
  // instead of ending the item twice.
  FStarted = false;
  ExecuteEvents(TQuelmarDialogueEventTrigger::OnEnd);
  StopEvents();
  if (TQuelmarDialogueSystem* system = FindSystem())
    Fire(system->OnEndDialogueItem, this);
  // The end of a narrative line ends the dialogue. This item is stopped already, so the dialogue's
  // deep stop passes over it.
  if (FKind == TQuelmarDialogueItemKind::Flow && Items()->Count() == 0)
    if (TQuelmarDialogue* dialogue = Dialogue())
      dialogue->Stop();
}

void TQuelmarDialogueItem::StopItems(TQuelmarDialogueItemKind AKind)
{
  // Direct children of one kind, stopped without their own subtrees; SelectItem uses it to end the
  // answers of a question.
  for (int i = 0; i < Items()->Count(); ++i) {
    TQuelmarDialogueItem* child = Items()->Items(i);
    if (child->Enabled() && child->Kind() == AKind)
      child->Stop(false);
  }
}

void TQuelmarDialogueItem::StopEvents()
{
  TQuelmarDialogueSystem* system = FindSystem();
  if (!system || !system->OnEndDialogueItemEvent)
    return;
  // Reports the end of the enabled events whatever their trigger, whether or not they have run,
  // and passes null in place of a scope object.
  for (int i = 0; i < FEvents->Count(); ++i)
    if (FEvents->Items(i)->Enabled())
      system->OnEndDialogueItemEvent(FEvents->Items(i), nullptr);
}

void TQuelmarDialogueItem::ExecuteEvents(TQuelmarDialogueEventTrigger ATrigger)
{
  // The list is fixed before the first event runs. An event enabled by an earlier one waits for
  // the next trigger, while one disabled meanwhile is turned away by the test in Execute.
  for (TQuelmarDialogueItemEvent* event : GetAvailableEvents(ATrigger))
    event->Execute();
}

void TQuelmarDialogueItem::DoExecTimer()
{
  // A timer repeats until it is disabled, so this makes it fire once per start. The handler and
  // the OnTimeout events come before the step that depends on the item's kind.
  FExecTimer->SetEnabled(false);
  if (TQuelmarDialogueSystem* system = FindSystem())
    Fire(system->OnEndItemTimeout, this);
  ExecuteEvents(TQuelmarDialogueEventTrigger::OnTimeout);
  TQuelmarDialogue* dialogue = Dialogue();
  switch (FKind) {
  case TQuelmarDialogueItemKind::Question:
    Stop(false);
    break;
  case TQuelmarDialogueItemKind::Flow: {
    // The first enabled child follows. If this item is the current one of a started dialogue,
    // StartItem already stops it and the Stop below returns early; otherwise that Stop ends it.
    const TQuelmarDialogueItems children = GetAvailableItems();
    if (!children.empty() && dialogue)
      dialogue->StartItem(children.front());
    Stop(false);
    break;
  }
  case TQuelmarDialogueItemKind::Reference:
    // Moves on to the referenced item; an unknown identifier is passed over without an exception.
    if (dialogue)
      if (TQuelmarDialogueItem* target = dialogue->FindItem(FReference))
        dialogue->StartItem(target);
    break;
  default:
    break;
  }
}

TQuelmarDialogueCustomItem* TQuelmarDialogueItem::Clone(TCollection* ACollection) const
{
  // Names the concrete class, so that cloning through a base pointer still yields an item.
  return CloneInto<TQuelmarDialogueItem>(ACollection);
}

void TQuelmarDialogueItem::AssignTo(TPersistent* Dest) const
{
  TQuelmarDialogueParentItem::AssignTo(Dest);
  auto* target = dynamic_cast<TQuelmarDialogueItem*>(Dest);
  if (!target)
    return;
  target->FKind = FKind;
  target->FDisplayName = FDisplayName;
  target->FReference = FReference;
  target->FDisplayTime = FDisplayTime;
  // Copied without the setter, which would start a lookup at once. When a whole dialogue is
  // copied, its characters are added after its items, so the lookup has to wait until the copy is
  // complete. The started flag and timer are not copied.
  target->FCharacter = FCharacter;
  target->FCharacterRef = nullptr; // resolved again where the copy lives
  for (int i = 0; i < FEvents->Count(); ++i)
    FEvents->Items(i)->Clone(target->FEvents.get());
  for (const auto& [code, text] : FText)
    target->FText.AddOrSetValue(code, text);
}

void TQuelmarDialogueItem::GetDefinedProperties(TQuelmarDefinedProperties& AList) const
{
  TQuelmarDialogueParentItem::GetDefinedProperties(AList);
  AList.emplace_back("TextMap", MapToJSONText(FText));
}

bool TQuelmarDialogueItem::SetDefinedProperty(std::string_view AName, std::string_view AText)
{
  if (AName != "TextMap")
    return TQuelmarDialogueParentItem::SetDefinedProperty(AName, AText);
  // Text maps travel as one JSON property, next to the position and parameters handled by the base
  // classes.
  MapFromJSONText(FText, AText);
  return true;
}

// =============================================================================================
// TQuelmarDialogueItemEvent

TQuelmarDialogueItemEvent::TQuelmarDialogueItemEvent(TCollection* ACollection)
    : TQuelmarDialogueParameterizedItem(ACollection)
{
}

TQuelmarDialogueItem* TQuelmarDialogueItemEvent::DialogueItem() const
{
  const auto* collection = dynamic_cast<const TQuelmarDialogueItemEventCollection*>(Collection());
  return collection ? collection->DialogueItem() : nullptr;
}

std::string TQuelmarDialogueItemEvent::GetCurrentData() const
{
  return CurrentText(FData, FindSystem());
}

TObject* TQuelmarDialogueItemEvent::GetScopeObject() const
{
  auto* self = const_cast<TQuelmarDialogueItemEvent*>(this);
  if (FScope.empty())
    return self;
  // The keywords "ui" and "self" match in any letter case and take precedence over items and
  // variables of the same name. Other scopes are searched with their exact spelling, first as an
  // item of this dialogue, then as a system variable; null means that nothing was found.
  const std::string lower = AnsiLowerCase(FScope);
  const TQuelmarDialogueItem* item = DialogueItem();
  if (lower == "ui")
    return item ? item->UIElement() : nullptr;
  if (lower == "self")
    return self;
  if (const TQuelmarDialogue* dialogue = item ? item->Dialogue() : nullptr)
    if (TQuelmarDialogueItem* found = dialogue->FindItem(FScope))
      return found;
  const TQuelmarDialogueSystem* system = FindSystem();
  return system ? system->GetVariable(FScope) : nullptr;
}

void TQuelmarDialogueItemEvent::Execute()
{
  if (!Enabled())
    return;
  TObject* scope = GetScopeObject();
  bool handled = false;
  // The handler is told even when the event will not act this time. Setting handled to true
  // suppresses the built-in action below, and a null scope is passed on as it is.
  if (TQuelmarDialogueSystem* system = FindSystem())
    Fire(system->OnBeginDialogueItemEvent, this, scope, handled);
  // With Iterations 3, calls 1 and 2 count but do nothing, and call 3 and later ones act. Calls
  // the handler took over count too. Start and Stop leave the count alone, so it goes on when the
  // item is played again.
  if (FIterations > 0) {
    ++FIterationCount;
    // The event acts from its Iterations-th trigger on.
    if (FIterationCount < FIterations)
      handled = true;
  }
  if (handled)
    return;

  TQuelmarDialogueItem* item = DialogueItem();
  switch (FKind) {
  case TQuelmarDialogueEventKind::Method: {
    const TQuelmarDialogueParameters& params = Parameters();
    // Both parameters must be present, but they do not pick the method: its name is the event's
    // data for the current language, and the values of the whole parameter map become the
    // arguments.
    if (!item || !scope || !params.ContainsKey("property") || !params.ContainsKey("value"))
      return;
    const std::string method = GetCurrentData();
    if (method.empty())
      return;
    // Must come before the call, since the scope may be one of the dialogue's own objects.
    RegisterDialogueRttiTypes();
    const std::vector<TValue> arguments = params.Values();
    // A failed call is logged and swallowed, so the remaining events of the item still run.
    try {
      InvokeObjectMethod(scope, method, arguments);
    } catch (const Exception& e) {
      Log::d("failure in event.execute(method) on calling method: \"" + method + "\" - " + e.Message());
    }
    break;
  }
  case TQuelmarDialogueEventKind::ObjProperty: {
    if (!item || !scope || Parameters().IsEmpty())
      return;
    // The first parameter alone is used, its name being the property and its value the new value.
    // The test for an empty map above makes reading it valid.
    const auto& [name, value] = *Parameters().begin();
    RegisterDialogueRttiTypes();
    try {
      SetObjectProperty(scope, name, value);
    } catch (const Exception& e) {
      Log::d("failure in event.execute(method) on setting property: \"" + name + "\" - " + e.Message());
    }
    break;
  }
  case TQuelmarDialogueEventKind::Redirect: {
    TQuelmarDialogue* dialogue = item ? item->Dialogue() : nullptr;
    if (!dialogue)
      return;
    // The event's data is the identifier of the target; an unknown one does nothing. StartItem
    // stops the current item, often the one this event belongs to, and the loop in ExecuteEvents
    // then carries on with that item's remaining events.
    if (TQuelmarDialogueItem* target = dialogue->FindItem(GetCurrentData()))
      dialogue->StartItem(target);
    break;
  }
  default:
    // Texts, media, timers and the rest: the host acts on the notification.
    break;
  }
}

TQuelmarDialogueCustomItem* TQuelmarDialogueItemEvent::Clone(TCollection* ACollection) const
{
  return CloneInto<TQuelmarDialogueItemEvent>(ACollection);
}

void TQuelmarDialogueItemEvent::AssignTo(TPersistent* Dest) const
{
  TQuelmarDialogueParameterizedItem::AssignTo(Dest);
  auto* target = dynamic_cast<TQuelmarDialogueItemEvent*>(Dest);
  if (!target)
    return;
  target->FOwnerEvent = FOwnerEvent;
  target->FKind = FKind;
  target->FTrigger = FTrigger;
  target->FScope = FScope;
  target->FIterations = FIterations;
  // The count is copied as well, so a copy made after two of three triggers acts on its next one.
  target->FIterationCount = FIterationCount;
  for (const auto& [code, text] : FData)
    target->FData.AddOrSetValue(code, text);
}

void TQuelmarDialogueItemEvent::GetDefinedProperties(TQuelmarDefinedProperties& AList) const
{
  TQuelmarDialogueParameterizedItem::GetDefinedProperties(AList);
  AList.emplace_back("DataMap", MapToJSONText(FData));
}

bool TQuelmarDialogueItemEvent::SetDefinedProperty(std::string_view AName, std::string_view AText)
{
  if (AName != "DataMap")
    return TQuelmarDialogueParameterizedItem::SetDefinedProperty(AName, AText);
  MapFromJSONText(FData, AText);
  return true;
}

// =============================================================================================
// TQuelmarDialogueCharacter

TQuelmarDialogueCustomItem* TQuelmarDialogueCharacter::Clone(TCollection* ACollection) const
{
  return CloneInto<TQuelmarDialogueCharacter>(ACollection);
}

void TQuelmarDialogueCharacter::AssignTo(TPersistent* Dest) const
{
  // Parameters and common fields are copied by the base classes; the name is what a character
  // adds.
  TQuelmarDialogueParameterizedItem::AssignTo(Dest);
  if (auto* target = dynamic_cast<TQuelmarDialogueCharacter*>(Dest))
    target->FName = FName;
}

// =============================================================================================
// TQuelmarDialogue

TQuelmarDialogue::TQuelmarDialogue(TCollection* ACollection)
    : TQuelmarDialogueParentItem(ACollection), FCharacters(std::make_unique<TQuelmarDialogueCharacterCollection>(this))
{
}

TQuelmarDialogue::~TQuelmarDialogue() = default;

void TQuelmarDialogue::SetCharacters(const TQuelmarDialogueCharacterCollection* AValue)
{
  AssignCollection(*FCharacters, AValue);
}

void TQuelmarDialogue::Start()
{
  // Starting an empty dialogue leaves it not started and tells the host nothing. Otherwise the
  // enabled top-level items go to the handler, and no item begins here: that takes a call of
  // StartItem.
  FStarted = false;
  FPaused = false;
  if (Items()->Count() == 0)
    return;
  FStarted = true;
  if (TQuelmarDialogueSystem* system = FindSystem())
    Fire(system->OnStartDialogue, this, GetAvailableItems());
}

void TQuelmarDialogue::Stop()
{
  // Goes through the whole tree, which also silences timers of items that are not current. A
  // childless narrative line that ends here calls this method again; the inner call clears
  // FStarted, so the stop is reported once.
  for (int i = 0; i < Items()->Count(); ++i)
    Items()->Items(i)->Stop(true);
  if (FStarted)
    if (TQuelmarDialogueSystem* system = FindSystem())
      Fire(system->OnStopDialogue, this);
  FStarted = false;
  FPaused = false;
  FCurrentItem = nullptr;
}

void TQuelmarDialogue::Pause()
{
  if (!FStarted)
    return;
  // The method toggles: a second call resumes. The handler is told about pausing, not about
  // resuming.
  if (FPaused) {
    // Resuming: each timer runs its full interval again.
    const TQuelmarDialogueItems paused = std::exchange(FPausedItems, {});
    for (TQuelmarDialogueItem* item : paused)
      item->ExecTimer().SetEnabled(true);
    FPaused = false;
    return;
  }
  FPaused = true;
  FPausedItems.clear();
  // Answers can have timers of their own while their question is shown. Only timers that are
  // running are noted, so resuming does not start one that was off.
  if (FCurrentItem && FCurrentItem->Kind() == TQuelmarDialogueItemKind::Question)
    for (TQuelmarDialogueItem* answer : FCurrentItem->GetAvailableItems())
      if (answer->ExecTimer().Enabled()) {
        FPausedItems.push_back(answer);
        answer->ExecTimer().SetEnabled(false);
      }
  if (FCurrentItem && FCurrentItem->ExecTimer().Enabled()) {
    FCurrentItem->ExecTimer().SetEnabled(false);
    FPausedItems.push_back(FCurrentItem);
  }
  if (TQuelmarDialogueSystem* system = FindSystem())
    Fire(system->OnPauseDialogue, this);
}

void TQuelmarDialogue::Skip(bool ASingleSkip)
{
  if (!FStarted || !FCurrentItem || FCurrentItem->Kind() != TQuelmarDialogueItemKind::Flow)
    return;
  TQuelmarDialogueItem* begin = FCurrentItem;
  // Flow items passed over are never started, so their events do not run.
  for (TQuelmarDialogueItem* walk = begin;;) {
    // For narrative lines A and B followed by question C, a single skip from A starts B, and a
    // full skip starts C. If the chain ends without an enabled child, the dialogue stops.
    const TQuelmarDialogueItems children = walk->GetAvailableItems();
    if (children.empty()) {
      Stop();
      break;
    }
    TQuelmarDialogueItem* child = children.front();
    if (ASingleSkip || child->Kind() != TQuelmarDialogueItemKind::Flow) {
      StartItem(child);
      break;
    }
    walk = child;
  }
  // After a stop the current item is null, so the handler receives null as the place reached.
  if (TQuelmarDialogueSystem* system = FindSystem())
    Fire(system->OnSkippedDialogue, this, begin, FCurrentItem);
}

void TQuelmarDialogue::StartItem(TQuelmarDialogueItem* AItem)
{
  if (!AItem)
    throw Exception("invalid dialogue item - empty");
  if (AItem->Dialogue() != this)
    throw Exception("invalid dialogue item - not belonging to this dialogue");
  // One step is followed here. A target that is itself a reference is started as it is, and its
  // timer leads on from there. The target comes from this dialogue's own tree, so the ownership
  // test need not be repeated.
  if (AItem->Kind() == TQuelmarDialogueItemKind::Reference) {
    AItem = FindItem(AItem->Reference());
    if (!AItem)
      throw Exception("invalid dialogue item - reference not found");
  }
  // Starting the current item again changes nothing and sends no notification, even when it was
  // reached through a reference.
  if (AItem == FCurrentItem)
    return;
  if (FStarted && FCurrentItem) {
    FCurrentItem->Stop(false);
    FCurrentItem = nullptr;
  }
  // Set before Start, so that handlers and OnBegin events already see the new item as the current
  // one.
  FCurrentItem = AItem;
  AItem->Start();
  // Start may have redirected to another item or stopped the dialogue, so the current item is read
  // afresh and may be null. Skipping is offered for narrative lines alone, matching the test in
  // Skip.
  if (TQuelmarDialogueSystem* system = FindSystem())
    Fire(system->OnSkipAvailability, this, FCurrentItem,
         FCurrentItem && FCurrentItem->Kind() == TQuelmarDialogueItemKind::Flow);
}

void TQuelmarDialogue::SelectItem(TQuelmarDialogueItem* AItem)
{
  if (!AItem || AItem->Kind() != TQuelmarDialogueItemKind::Answer)
    return;
  // Ends the timers of the rival answers, so that none runs out after the choice. The question
  // itself is stopped by StartItem when it is current. An answer placed directly under the
  // dialogue has no question, and this step is skipped.
  if (auto* question = dynamic_cast<TQuelmarDialogueItem*>(AItem->Parent()))
    question->StopItems(TQuelmarDialogueItemKind::Answer);
  const TQuelmarDialogueItems children = AItem->GetAvailableItems();
  // The first enabled child continues the dialogue; an answer without one ends it.
  if (!children.empty())
    StartItem(children.front());
  else
    Stop();
}

TQuelmarDialogueCharacter* TQuelmarDialogue::FindCharacterById(std::string_view AId) const
{
  // Exact comparison, first match. CharacterRef tries this before the search by name.
  for (int i = 0; i < FCharacters->Count(); ++i)
    if (FCharacters->Items(i)->Ident() == AId)
      return FCharacters->Items(i);
  return nullptr;
}

TQuelmarDialogueCharacter* TQuelmarDialogue::FindCharacterByName(std::string_view AName) const
{
  for (int i = 0; i < FCharacters->Count(); ++i)
    if (FCharacters->Items(i)->Name() == AName)
      return FCharacters->Items(i);
  return nullptr;
}

void TQuelmarDialogue::ForgetItem(const TQuelmarDialogueItem* AItem)
{
  // Climbs from the given item towards the dialogue and reports whether it meets AItem. Removing a
  // question thus also drops a current answer beneath it, without searching the removed subtree.
  auto within = [AItem](const TQuelmarDialogueItem* item) {
    for (const TQuelmarDialogueCustomItem* walk = item; walk;) {
      if (walk == AItem)
        return true;
      const auto* asItem = dynamic_cast<const TQuelmarDialogueItem*>(walk);
      walk = asItem ? asItem->Parent() : nullptr;
    }
    return false;
  };
  if (FCurrentItem && within(FCurrentItem))
    FCurrentItem = nullptr;
  std::erase_if(FPausedItems, within);
}

TQuelmarDialogueCustomItem* TQuelmarDialogue::Clone(TCollection* ACollection) const
{
  return CloneInto<TQuelmarDialogue>(ACollection);
}

void TQuelmarDialogue::AssignTo(TPersistent* Dest) const
{
  TQuelmarDialogueParentItem::AssignTo(Dest);
  auto* target = dynamic_cast<TQuelmarDialogue*>(Dest);
  if (!target)
    return;
  // The target's playing state refers to its former course, so it is reset without stop
  // notifications; the source's state is not taken over.
  target->FCurrentItem = nullptr;
  target->FStarted = false;
  target->FPaused = false;
  target->FPausedItems.clear();
  // Characters follow the items copied above. That works because copied items hold a name and no
  // pointer, and look the character up when asked.
  for (int i = 0; i < FCharacters->Count(); ++i)
    FCharacters->Items(i)->Clone(target->FCharacters.get());
}

// =============================================================================================
// TQuelmarDialogueSystem

TQuelmarDialogueSystem::TQuelmarDialogueSystem(TComponent* AOwner)
    : TComponent(AOwner), FId(RandomIdentifier("TQuelmarDialogueSystem")),
      FDialogues(std::make_unique<TQuelmarDialogueCollection>(this))
{
}

TQuelmarDialogueSystem::~TQuelmarDialogueSystem()
{
  FDialogues.reset();
}

void TQuelmarDialogueSystem::SetDialogues(const TQuelmarDialogueCollection* AValue)
{
  AssignCollection(*FDialogues, AValue);
}

TQuelmarDialogue* TQuelmarDialogueSystem::FindDialogue(std::string_view AId) const
{
  // First match wins, as loading can append dialogues whose identifiers are already in use.
  for (int i = 0; i < FDialogues->Count(); ++i)
    if (FDialogues->Items(i)->Ident() == AId)
      return FDialogues->Items(i);
  return nullptr;
}

void TQuelmarDialogueSystem::AddVariable(const std::string& AName, TObject* AObject)
{
  // Stores the bare pointer under the name, replacing an earlier entry. Events reach the object
  // through their scope, so it has to stay alive until the variable is removed.
  FVariables.AddOrSetValue(AName, AObject);
}

void TQuelmarDialogueSystem::RemoveVariable(const std::string& AName)
{
  FVariables.Remove(AName);
}

TObject* TQuelmarDialogueSystem::GetVariable(const std::string& AName) const
{
  // Find returns the address of the stored pointer, so an unknown name and a variable holding null
  // both give null.
  TObject* const* object = FVariables.Find(AName);
  return object ? *object : nullptr;
}

void TQuelmarDialogueSystem::LoadFromStream(TStream& AStream)
{
  // Adds to the dialogues already present. To replace them, call ClearDialogues first.
  TQuelmarDialogueReader().AddFromStream(AStream, this);
}

void TQuelmarDialogueSystem::LoadFromFile(const std::string& AFileName)
{
  TQuelmarDialogueReader().AddFromFile(AFileName, this);
}

void TQuelmarDialogueSystem::SaveToStream(TStream& AStream)
{
  TQuelmarDialogueWriter().SaveToStream(this, &AStream);
}

void TQuelmarDialogueSystem::SaveToFile(const std::string& AFileName)
{
  TQuelmarDialogueWriter().SaveToFile(this, AFileName);
}

void TQuelmarDialogueSystem::ClearVariables()
{
  FVariables.Clear();
}

void TQuelmarDialogueSystem::ClearDialogues()
{
  FDialogues->Clear();
}

void TQuelmarDialogueSystem::ClearAll()
{
  // The id becomes empty rather than a new random one. Language and handlers are kept.
  FId.clear();
  ClearDialogues();
  ClearVariables();
}

void TQuelmarDialogueSystem::UnrefCharacter(const TQuelmarDialogueCharacter* ACharacter)
{
  // Covers every dialogue, since SetCharacterRef accepts a character without checking which
  // dialogue it belongs to.
  for (int i = 0; i < FDialogues->Count(); ++i)
    FDialogues->Items(i)->UnrefCharacter(ACharacter);
}

TQuelmarDialogueSystem* TQuelmarDialogueSystem::Clone(TComponent* AOwner) const
{
  // This form gives the copy to AOwner and returns a borrowed pointer; the form without an
  // argument hands ownership to the caller.
  auto* copy = TComponent::Create<TQuelmarDialogueSystem>(AOwner);
  copy->Assign(this);
  return copy;
}

std::unique_ptr<TQuelmarDialogueSystem> TQuelmarDialogueSystem::Clone() const
{
  auto copy = TComponent::CreateUnowned<TQuelmarDialogueSystem>();
  copy->Assign(this);
  return copy;
}

void TQuelmarDialogueSystem::AssignTo(TPersistent* Dest) const
{
  auto* target = dynamic_cast<TQuelmarDialogueSystem*>(Dest);
  if (!target) {
    TComponent::AssignTo(Dest);
    return;
  }
  target->FId = FId;
  target->FLanguage = FLanguage;
  for (int i = 0; i < FDialogues->Count(); ++i)
    FDialogues->Items(i)->Clone(target->FDialogues.get());
  // The copy refers to the same objects as the source, so both systems depend on their lifetime.
  for (const auto& [name, object] : FVariables)
    target->FVariables.AddOrSetValue(name, object);
  // Handlers are copied too: playing the copy notifies the same host code, which can tell the two
  // apart by the objects it is passed.
  target->OnBeginDialogueItemEvent = OnBeginDialogueItemEvent;
  target->OnEndDialogueItemEvent = OnEndDialogueItemEvent;
  target->OnBeginDialogueItem = OnBeginDialogueItem;
  target->OnEndDialogueItem = OnEndDialogueItem;
  target->OnStartDialogue = OnStartDialogue;
  target->OnStopDialogue = OnStopDialogue;
  target->OnPauseDialogue = OnPauseDialogue;
  target->OnSkippedDialogue = OnSkippedDialogue;
  target->OnSkipAvailability = OnSkipAvailability;
  target->OnBeginItemTimeout = OnBeginItemTimeout;
  target->OnEndItemTimeout = OnEndItemTimeout;
}
