#pragma once
// The dialogue system: branching conversations for a game. A system holds dialogues; a dialogue
// holds characters and a tree of items (questions, answers, narrative flow, references to other
// items); an item holds events that run when it begins, ends or times out (texts and media for
// the host, method calls and property assignments on host objects, jumps to other items). The
// host plays a dialogue through Start, StartItem, SelectItem, Skip, Pause and Stop and follows it
// through the system's notification handlers.
//
// Every object but the system is an item of an owned collection of its parent; freeing a parent
// frees its collections. Items' display timers are main-thread timers (platform/Timers.h), so a
// test drives them with SetClockForTesting and TTimer::ProcessTimers. Everything runs on the main
// thread; nothing is locked.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/gameplay/Quelmar.Utils.Dialogue.Types.h"
#include "lib/gameplay/Quelmar.Utils.Gameplay.h"
#include "lib/gameplay/Quelmar.Utils.Language.h"
#include "platform/Components.h"
#include "platform/Streams.h"
#include "platform/Timers.h"
#include "platform/Types3D.h"

class TQuelmarDialogueSystem;
class TQuelmarDialogueCustomItem;
class TQuelmarDialogueParentItem;
class TQuelmarDialogue;
class TQuelmarDialogueItem;
class TQuelmarDialogueItemEvent;
class TQuelmarDialogueCharacter;
class TQuelmarDialogueItemCollection;
class TQuelmarDialogueItemEventCollection;
class TQuelmarDialogueCharacterCollection;

using TQuelmarDialogueItems = std::vector<TQuelmarDialogueItem*>;
using TQuelmarDialogueItemEvents = std::vector<TQuelmarDialogueItemEvent*>;

// ---------------------------------------------------------------------------------------------
// Collections

// A collection of the dialogue tree; its owner is a dialogue system.
class TQuelmarDialogueSystemCollection : public TOwnedCollection {
public:
  TQuelmarDialogueSystemCollection(TPersistent* AOwner, TCollectionItemClass AItemClass);
  // The system the collection belongs to; EInvalidCast when the owner is not one.
  virtual TQuelmarDialogueSystem* DialogueSystem() const;
  // The same without raising: nullptr when the chain of owners does not end in a system.
  virtual TQuelmarDialogueSystem* FindDialogueSystem() const;
};

class TQuelmarDialogueCollection : public TQuelmarDialogueSystemCollection {
public:
  explicit TQuelmarDialogueCollection(TQuelmarDialogueSystem* AOwner);
  TQuelmarDialogue* Items(int AIndex) const;
};

// A collection owned by a dialogue (characters, items) or by something inside one.
class TQuelmarDialogueCustomCollection : public TQuelmarDialogueSystemCollection {
public:
  TQuelmarDialogueCustomCollection(TPersistent* AOwner, TCollectionItemClass AItemClass);
  // The owner as a dialogue (EInvalidCast when it is not one).
  virtual TQuelmarDialogue* Dialogue() const;
  // The same without raising.
  virtual TQuelmarDialogue* FindDialogue() const;
  TQuelmarDialogueSystem* DialogueSystem() const override;
  TQuelmarDialogueSystem* FindDialogueSystem() const override;
};

class TQuelmarDialogueCharacterCollection : public TQuelmarDialogueCustomCollection {
public:
  explicit TQuelmarDialogueCharacterCollection(TQuelmarDialogue* AOwner);
  TQuelmarDialogueCharacter* Items(int AIndex) const;

protected:
  // A character leaving its dialogue is forgotten by every item that refers to it.
  void Notify(TCollectionItem* Item, TCollectionItemNotification Action) override;
};

// The child items of a dialogue or of an item.
class TQuelmarDialogueItemCollection : public TQuelmarDialogueCustomCollection {
public:
  explicit TQuelmarDialogueItemCollection(TQuelmarDialogueCustomItem* AOwner);
  TQuelmarDialogueItem* Items(int AIndex) const;
  // The owning dialogue, or the dialogue of the owning item; raises "invalid owner of
  // TQuelmarDialogueItem - GetDialogue() failed" when there is none.
  TQuelmarDialogue* Dialogue() const override;
  TQuelmarDialogue* FindDialogue() const override;
  // That dialogue's system; raises "invalid owner of TQuelmarDialogueItem - GetDialogueSystem()
  // failed" when there is none.
  TQuelmarDialogueSystem* DialogueSystem() const override;
  // The owner (a dialogue or an item).
  virtual TQuelmarDialogueCustomItem* Parent() const;

protected:
  // An item leaving the tree is no longer the dialogue's current or paused item.
  void Notify(TCollectionItem* Item, TCollectionItemNotification Action) override;
};

class TQuelmarDialogueItemEventCollection : public TQuelmarDialogueCustomCollection {
public:
  explicit TQuelmarDialogueItemEventCollection(TQuelmarDialogueItem* AOwner);
  TQuelmarDialogueItemEvent* Items(int AIndex) const;
  virtual TQuelmarDialogueItem* DialogueItem() const;
  TQuelmarDialogue* Dialogue() const override;
  TQuelmarDialogue* FindDialogue() const override;
};

// ---------------------------------------------------------------------------------------------
// Items

class TQuelmarDialogueCustomItem : public TCollectionItem {
public:
  // A random identifier: the class name, "_" and a number from 0 to 9999.
  explicit TQuelmarDialogueCustomItem(TCollection* ACollection);

  // Made on first use, when the object's class is known.
  const std::string& Ident() const;
  void SetIdent(const std::string& AValue);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  // A host object attached to the item (the control that shows it); not owned, not stored.
  TObject* UIElement() const { return FUIElement; }
  void SetUIElement(TObject* AValue) { FUIElement = AValue; }
  // The position in a graph editor.
  const TPointF& Position() const { return FPosition; }
  void SetPosition(const TPointF& AValue) { FPosition = AValue; }
  // The system of the owning collection; nullptr outside a collection.
  TQuelmarDialogueSystem* DialogueSystem() const;

  // A new object of the same class in ACollection with this one assigned to it.
  virtual TQuelmarDialogueCustomItem* Clone(TCollection* ACollection) const = 0;

  // The extra form properties ("Position" as "(x,y)"), and reading one back (false for a name the
  // class does not define; malformed text is ignored).
  virtual void GetDefinedProperties(TQuelmarDefinedProperties& AList) const;
  virtual bool SetDefinedProperty(std::string_view AName, std::string_view AText);

protected:
  void AssignTo(TPersistent* Dest) const override;
  // The system without raising, for the notifications.
  TQuelmarDialogueSystem* FindSystem() const;

  template <class T>
  T* CloneInto(TCollection* ACollection) const
  {
    T* copy = static_cast<T*>(ACollection->InsertItem(std::make_unique<T>(ACollection)));
    copy->Assign(this);
    return copy;
  }

private:
  mutable std::string FIdent;
  mutable bool FIdentSet = false;
  bool FEnabled = true;
  TObject* FUIElement = nullptr;
  TPointF FPosition;
};

class TQuelmarDialogueParameterizedItem : public TQuelmarDialogueCustomItem {
public:
  using TQuelmarDialogueCustomItem::TQuelmarDialogueCustomItem;

  TQuelmarDialogueParameters& Parameters() { return FParameters; }
  const TQuelmarDialogueParameters& Parameters() const { return FParameters; }
  // Copies the entries.
  void SetParameters(const TQuelmarDialogueParameters* AValue) { FParameters.Assign(AValue); }
  void AddParameter(const std::string& AName, const TValue& AValue) { FParameters.AddOrSetValue(AName, AValue); }
  // The value, or the empty value for a name the item does not have.
  TValue GetParameter(const std::string& AName) const { return FParameters.Value(AName); }
  void RemoveParameter(const std::string& AName) { FParameters.Remove(AName); }

  // Adds "ParameterMap", the JSON text of the parameters.
  void GetDefinedProperties(TQuelmarDefinedProperties& AList) const override;
  bool SetDefinedProperty(std::string_view AName, std::string_view AText) override;

protected:
  void AssignTo(TPersistent* Dest) const override;

private:
  TQuelmarDialogueParameters FParameters;
};

// A dialogue or an item: something with child items.
class TQuelmarDialogueParentItem : public TQuelmarDialogueParameterizedItem {
public:
  // Raises "invalid collection type - TQuelmarDialogueSystemCollection expected, but %s found"
  // for a collection of another kind.
  explicit TQuelmarDialogueParentItem(TCollection* ACollection);
  ~TQuelmarDialogueParentItem() override;

  TQuelmarDialogueItemCollection* Items() const { return FItems.get(); }
  // Copies the given items.
  void SetItems(const TQuelmarDialogueItemCollection* AValue);

  // The enabled direct children, in order.
  TQuelmarDialogueItems GetAvailableItems() const;
  // Depth first, pre-order: this object when it is an item with that identifier, else the first
  // match among its children's subtrees; nullptr when none.
  TQuelmarDialogueItem* FindItem(std::string_view AId) const;
  // The index of the first direct child with that identifier, or -1.
  int FindItemIndex(std::string_view AId) const;
  void ClearItems();
  // Every item of the subtree that refers to ACharacter forgets it (and its Character text).
  virtual void UnrefCharacter(const TQuelmarDialogueCharacter* ACharacter);

protected:
  void AssignTo(TPersistent* Dest) const override;

private:
  std::unique_ptr<TQuelmarDialogueItemCollection> FItems;
};

class TQuelmarDialogueItem : public TQuelmarDialogueParentItem {
public:
  // Raises "invalid collection type - TQuelmarDialogueCustomCollection expected, but %s found"
  // for a collection outside a dialogue.
  explicit TQuelmarDialogueItem(TCollection* ACollection);
  // Stops and frees the display timer first.
  ~TQuelmarDialogueItem() override;

  TQuelmarDialogueItemKind Kind() const { return FKind; }
  void SetKind(TQuelmarDialogueItemKind AValue) { FKind = AValue; }
  // The item's own display name, else its character's name, else the class name.
  std::string GetDisplayName() const override;
  void SetDisplayName(const std::string& AValue) override;
  // The display name the item itself holds (possibly empty).
  const std::string& OwnDisplayName() const { return FDisplayName; }
  // The identifier or name of the speaking character; setting a text looks the character up.
  const std::string& Character() const { return FCharacter; }
  virtual void SetCharacter(const std::string& AValue);
  // The character, looked up by identifier, then by name, in the item's dialogue and kept.
  virtual TQuelmarDialogueCharacter* CharacterRef() const;
  virtual void SetCharacterRef(TQuelmarDialogueCharacter* AValue);
  // For Reference items: the identifier of the item they stand for.
  const std::string& Reference() const { return FReference; }
  void SetReference(const std::string& AValue) { FReference = AValue; }
  // Milliseconds the item stays before its display timer fires; 0 or less: no timer.
  int32_t DisplayTime() const { return FDisplayTime; }
  void SetDisplayTime(int32_t AValue) { FDisplayTime = AValue; }
  TQuelmarDialogueItemEventCollection* Events() const { return FEvents.get(); }
  void SetEvents(const TQuelmarDialogueItemEventCollection* AValue);
  TQuelmarLanguageMap& Text() { return FText; }
  const TQuelmarLanguageMap& Text() const { return FText; }

  // The dialogue or item whose Items hold this item.
  virtual TQuelmarDialogueParentItem* Parent() const;
  // The dialogue, however deep the item is nested (nullptr outside one).
  virtual TQuelmarDialogue* Dialogue() const;

  // Run time.
  bool Started() const { return FStarted; }
  TTimer& ExecTimer() const { return *FExecTimer; }
  virtual TQuelmarDialogueItemEvents GetAvailableEvents(TQuelmarDialogueEventTrigger ATrigger) const;
  virtual TQuelmarDialogueItemEvent* FindEventById(std::string_view AId) const;
  // The text in the system's language, else "*", else "en-us", else empty.
  virtual std::string GetCurrentText() const;
  virtual void Start();
  virtual void Stop(bool ADeep);
  // Stops (not deeply) every enabled direct child of that kind.
  virtual void StopItems(TQuelmarDialogueItemKind AKind);
  // Tells the host that every enabled event of the item ends.
  virtual void StopEvents();
  // Runs the enabled events with that trigger, in order.
  virtual void ExecuteEvents(TQuelmarDialogueEventTrigger ATrigger);
  // The display timer's handler.
  virtual void DoExecTimer();

  TQuelmarDialogueCustomItem* Clone(TCollection* ACollection) const override;
  // Adds "TextMap", the JSON text of Text.
  void GetDefinedProperties(TQuelmarDefinedProperties& AList) const override;
  bool SetDefinedProperty(std::string_view AName, std::string_view AText) override;

protected:
  void AssignTo(TPersistent* Dest) const override;

private:
  friend class TQuelmarDialogueParentItem;
  TQuelmarDialogueItemKind FKind = TQuelmarDialogueItemKind::Flow;
  std::string FDisplayName;
  std::string FCharacter;
  mutable TQuelmarDialogueCharacter* FCharacterRef = nullptr;
  std::string FReference;
  int32_t FDisplayTime = 0;
  std::unique_ptr<TQuelmarDialogueItemEventCollection> FEvents;
  TQuelmarLanguageMap FText;
  bool FStarted = false;
  std::unique_ptr<TTimer> FExecTimer;
};

class TQuelmarDialogueItemEvent : public TQuelmarDialogueParameterizedItem {
public:
  explicit TQuelmarDialogueItemEvent(TCollection* ACollection);

  // Free text naming the host event this event belongs to.
  const std::string& OwnerEvent() const { return FOwnerEvent; }
  void SetOwnerEvent(const std::string& AValue) { FOwnerEvent = AValue; }
  TQuelmarDialogueEventKind Kind() const { return FKind; }
  void SetKind(TQuelmarDialogueEventKind AValue) { FKind = AValue; }
  TQuelmarDialogueEventTrigger Trigger() const { return FTrigger; }
  void SetTrigger(TQuelmarDialogueEventTrigger AValue) { FTrigger = AValue; }
  // What the event acts on: empty or "self" the event, "ui" the item's UIElement, else the item of
  // that identifier or the system variable of that name.
  const std::string& Scope() const { return FScope; }
  void SetScope(const std::string& AValue) { FScope = AValue; }
  // With Iterations > 0 the event acts from its Iterations-th trigger on.
  int32_t Iterations() const { return FIterations; }
  void SetIterations(int32_t AValue) { FIterations = AValue; }
  int32_t IterationCount() const { return FIterationCount; }
  TQuelmarLanguageMap& Data() { return FData; }
  const TQuelmarLanguageMap& Data() const { return FData; }
  // The item whose Events hold this event.
  TQuelmarDialogueItem* DialogueItem() const;

  // The data in the system's language, else "*", else "en-us", else empty.
  std::string GetCurrentData() const;
  virtual TObject* GetScopeObject() const;
  virtual void Execute();

  TQuelmarDialogueCustomItem* Clone(TCollection* ACollection) const override;
  // Adds "DataMap", the JSON text of Data.
  void GetDefinedProperties(TQuelmarDefinedProperties& AList) const override;
  bool SetDefinedProperty(std::string_view AName, std::string_view AText) override;

protected:
  void AssignTo(TPersistent* Dest) const override;

private:
  std::string FOwnerEvent;
  TQuelmarDialogueEventKind FKind = TQuelmarDialogueEventKind::Misc;
  TQuelmarDialogueEventTrigger FTrigger = TQuelmarDialogueEventTrigger::OnBegin;
  std::string FScope;
  int32_t FIterations = 0;
  int32_t FIterationCount = 0;
  TQuelmarLanguageMap FData;
};

class TQuelmarDialogueCharacter : public TQuelmarDialogueParameterizedItem {
public:
  using TQuelmarDialogueParameterizedItem::TQuelmarDialogueParameterizedItem;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }

  TQuelmarDialogueCustomItem* Clone(TCollection* ACollection) const override;

protected:
  void AssignTo(TPersistent* Dest) const override;

private:
  std::string FName;
};

class TQuelmarDialogue : public TQuelmarDialogueParentItem {
public:
  explicit TQuelmarDialogue(TCollection* ACollection);
  ~TQuelmarDialogue() override;

  TQuelmarDialogueCharacterCollection* Characters() const { return FCharacters.get(); }
  void SetCharacters(const TQuelmarDialogueCharacterCollection* AValue);

  TQuelmarDialogueItem* CurrentItem() const { return FCurrentItem; }
  bool Started() const { return FStarted; }
  bool Paused() const { return FPaused; }
  // The items whose display timers Pause stopped.
  const TQuelmarDialogueItems& PausedItems() const { return FPausedItems; }

  // Starts the dialogue (when it has items) and hands the host its available items; starts none.
  virtual void Start();
  // Stops every item deeply and ends the dialogue.
  virtual void Stop();
  // Pauses the display timers, or resumes them (each with its full interval).
  virtual void Pause();
  // Advances from the current Flow item: to its first child, or with ASingleSkip false past every
  // Flow item to the first item of another kind.
  virtual void Skip(bool ASingleSkip);
  // Makes AItem (a Reference item: the item it stands for) the current item and starts it.
  virtual void StartItem(TQuelmarDialogueItem* AItem);
  // The player chose the answer AItem.
  virtual void SelectItem(TQuelmarDialogueItem* AItem);
  virtual TQuelmarDialogueCharacter* FindCharacterById(std::string_view AId) const;
  virtual TQuelmarDialogueCharacter* FindCharacterByName(std::string_view AName) const;

  TQuelmarDialogueCustomItem* Clone(TCollection* ACollection) const override;

protected:
  void AssignTo(TPersistent* Dest) const override;

private:
  friend class TQuelmarDialogueItem;
  friend class TQuelmarDialogueItemCollection;
  // An item leaving the tree: it and its subtree are no longer current or paused.
  void ForgetItem(const TQuelmarDialogueItem* AItem);

  std::unique_ptr<TQuelmarDialogueCharacterCollection> FCharacters;
  TQuelmarDialogueItem* FCurrentItem = nullptr;
  bool FStarted = false;
  bool FPaused = false;
  TQuelmarDialogueItems FPausedItems;
};

// ---------------------------------------------------------------------------------------------
// The system

using TOnBeginDialogueItemEvent = std::function<void(TQuelmarDialogueItemEvent* AEvent, TObject* AScope, bool& AHandled)>;
using TOnEndDialogueItemEvent = std::function<void(TQuelmarDialogueItemEvent* AEvent, TObject* AScope)>;
using TOnBeginDialogueItem = std::function<void(TQuelmarDialogueItem* AItem, const TQuelmarDialogueItems& AItems)>;
using TOnEndDialogueItem = std::function<void(TQuelmarDialogueItem* AItem)>;
using TOnStartDialogue = std::function<void(TQuelmarDialogue* ADialogue, const TQuelmarDialogueItems& AItems)>;
using TOnDialogueNotify = std::function<void(TQuelmarDialogue* ADialogue)>;
using TOnSkippedDialogue =
    std::function<void(TQuelmarDialogue* ADialogue, TQuelmarDialogueItem* ABeginItem, TQuelmarDialogueItem* AEndItem)>;
using TOnSkipAvailability =
    std::function<void(TQuelmarDialogue* ADialogue, TQuelmarDialogueItem* AItem, bool AIsAvailable)>;
using TOnBeginItemTimeout = std::function<void(TQuelmarDialogueItem* AItem, int32_t ATime)>;
using TOnEndItemTimeout = std::function<void(TQuelmarDialogueItem* AItem)>;

class TQuelmarDialogueSystem : public TComponent {
public:
  // Id: the class name, "_" and a random number from 0 to 9999.
  explicit TQuelmarDialogueSystem(TComponent* AOwner);
  ~TQuelmarDialogueSystem() override;

  const std::string& Id() const { return FId; }
  void SetId(const std::string& AValue) { FId = AValue; }
  // An id of the language table.
  int32_t Language() const { return FLanguage; }
  void SetLanguage(int32_t AValue) { FLanguage = AValue; }
  // The code of Language ("en-us" for an unknown id).
  std::string LanguageName() const { return LanguageIdToName(FLanguage); }
  TQuelmarDialogueCollection* Dialogues() const { return FDialogues.get(); }
  void SetDialogues(const TQuelmarDialogueCollection* AValue);
  TQuelmarDialogueVariables& Variables() { return FVariables; }
  const TQuelmarDialogueVariables& Variables() const { return FVariables; }
  void SetVariables(const TQuelmarDialogueVariables* AValue) { FVariables.Assign(AValue); }

  virtual TQuelmarDialogue* FindDialogue(std::string_view AId) const;
  virtual void AddVariable(const std::string& AName, TObject* AObject);
  virtual void RemoveVariable(const std::string& AName);
  // The object, or nullptr for an unknown name.
  virtual TObject* GetVariable(const std::string& AName) const;
  // Appends the file's dialogues (nothing is cleared) and takes its Id and Language.
  virtual void LoadFromStream(TStream& AStream);
  virtual void LoadFromFile(const std::string& AFileName);
  virtual void SaveToStream(TStream& AStream);
  virtual void SaveToFile(const std::string& AFileName);
  virtual void ClearVariables();
  virtual void ClearDialogues();
  // Empties Id, the dialogues and the variables; Language stays.
  virtual void ClearAll();
  virtual void UnrefCharacter(const TQuelmarDialogueCharacter* ACharacter);
  // A new system owned by AOwner with this one assigned to it.
  TQuelmarDialogueSystem* Clone(TComponent* AOwner) const;
  // The same without an owner.
  std::unique_ptr<TQuelmarDialogueSystem> Clone() const;

  TOnBeginDialogueItemEvent OnBeginDialogueItemEvent;
  TOnEndDialogueItemEvent OnEndDialogueItemEvent;
  TOnBeginDialogueItem OnBeginDialogueItem;
  TOnEndDialogueItem OnEndDialogueItem;
  TOnStartDialogue OnStartDialogue;
  TOnDialogueNotify OnStopDialogue;
  TOnDialogueNotify OnPauseDialogue;
  TOnSkippedDialogue OnSkippedDialogue;
  TOnSkipAvailability OnSkipAvailability;
  TOnBeginItemTimeout OnBeginItemTimeout;
  TOnEndItemTimeout OnEndItemTimeout;

protected:
  void AssignTo(TPersistent* Dest) const override;

private:
  std::string FId;
  int32_t FLanguage = 0;
  std::unique_ptr<TQuelmarDialogueCollection> FDialogues;
  TQuelmarDialogueVariables FVariables;
};
