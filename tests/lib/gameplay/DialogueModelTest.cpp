// The dialogue model: collections and their rules, defaults, lookups, characters, copying.
#include <gtest/gtest.h>

#include <regex>

#include "common/TestSupport.h"
#include "lib/gameplay/Quelmar.Utils.Dialogue.System.h"
#include "platform/Exceptions.h"

using qvtest::MessageOf;

namespace {

// Gives each test a fresh system holding one empty dialogue. System has to stay declared before
// Dialogue, because members are initialised in declaration order and Dialogue is added through
// System. Dialogue is a plain pointer into the system's collection and dangles once that
// collection is cleared.
class DialogueModelTest : public ::testing::Test {
protected:
  std::unique_ptr<TQuelmarDialogueSystem> System = TComponent::CreateUnowned<TQuelmarDialogueSystem>();
  TQuelmarDialogue* Dialogue = static_cast<TQuelmarDialogue*>(System->Dialogues()->Add());

  TQuelmarDialogueItem* AddItem(TQuelmarDialogueParentItem* AParent, const std::string& AId,
                                TQuelmarDialogueItemKind AKind = TQuelmarDialogueItemKind::Flow)
  {
    auto* item = static_cast<TQuelmarDialogueItem*>(AParent->Items()->Add());
    item->SetIdent(AId);
    item->SetKind(AKind);
    return item;
  }
  TQuelmarDialogueCharacter* AddCharacter(const std::string& AId, const std::string& AName)
  {
    auto* character = static_cast<TQuelmarDialogueCharacter*>(Dialogue->Characters()->Add());
    character->SetIdent(AId);
    character->SetName(AName);
    return character;
  }
};

} // namespace

TEST(DialogueTypes, KindsAndTriggersAsText)
{
  using K = TQuelmarDialogueItemKind;
  // Matching ignores case but needs the whole word: "QUESTION" is accepted, while the prefix
  // "ques" and the empty text both give None.
  const struct {
    const char* text;
    K kind;
  } kinds[] = {{"question", K::Question}, {"QUESTION", K::Question}, {"Answer", K::Answer}, {"flow", K::Flow},
               {"reference", K::Reference}, {"none", K::None}, {"ques", K::None}, {"", K::None}};
  for (const auto& row : kinds)
    EXPECT_EQ(StrToDialogueItemKind(row.text), row.kind) << row.text;
  EXPECT_EQ(DialogueItemKindToStr(K::Reference), "reference");
  // A value outside the enumeration still has to produce a text, the same one as None.
  EXPECT_EQ(DialogueItemKindToStr(static_cast<K>(17)), "none");

  using E = TQuelmarDialogueEventKind;
  EXPECT_EQ(StrToDialogueEventKind("Property"), E::ObjProperty);
  EXPECT_EQ(StrToDialogueEventKind("REDIRECT"), E::Redirect);
  EXPECT_EQ(StrToDialogueEventKind("misc"), E::Misc);
  // Unknown text gives Misc, just as "misc" does, so the two cannot be told apart after parsing.
  EXPECT_EQ(StrToDialogueEventKind("sound"), E::Misc);
  EXPECT_EQ(DialogueEventKindToStr(E::ObjProperty), "property");
  EXPECT_EQ(DialogueEventKindToStr(E::Timer), "timer");

  using T = TQuelmarDialogueEventTrigger;
  EXPECT_EQ(StrToDialogueEventTrigger("onBegin"), T::OnBegin);
  EXPECT_EQ(StrToDialogueEventTrigger("ONTIMEOUT"), T::OnTimeout);
  // Empty text parses to Undefined, which is not the trigger a new event starts with; that one is
  // OnBegin.
  EXPECT_EQ(StrToDialogueEventTrigger(""), T::Undefined);
  EXPECT_EQ(DialogueEventTriggerToStr(T::OnEnd), "onEnd");
  EXPECT_EQ(DialogueEventTriggerToStr(static_cast<T>(9)), "undefined");
}

TEST_F(DialogueModelTest, NewObjectsAndTheirDefaults)
{
  // Just the shape of a generated identifier is checked: TQuelmarDialogueItem_7 would pass and
  // TQuelmarDialogueItem_12345 would not. Tests that look objects up by a fixed text therefore set
  // their own identifiers.
  EXPECT_TRUE(std::regex_match(System->Id(), std::regex("TQuelmarDialogueSystem_[0-9]{1,4}")));
  EXPECT_TRUE(std::regex_match(Dialogue->Ident(), std::regex("TQuelmarDialogue_[0-9]{1,4}")));
  auto* item = static_cast<TQuelmarDialogueItem*>(Dialogue->Items()->Add());
  EXPECT_TRUE(std::regex_match(item->Ident(), std::regex("TQuelmarDialogueItem_[0-9]{1,4}")));
  EXPECT_EQ(item->Kind(), TQuelmarDialogueItemKind::Flow);
  EXPECT_TRUE(item->Enabled());
  EXPECT_EQ(item->DisplayTime(), 0);
  EXPECT_FALSE(item->ExecTimer().Enabled());
  // The timer is idle at this point; its interval of 3600000 ms is one hour.
  EXPECT_EQ(item->ExecTimer().Interval(), 3600000u);
  // With neither a display name nor a character, the class name is what remains to show.
  EXPECT_EQ(item->DisplayName(), "TQuelmarDialogueItem");
  EXPECT_EQ(item->Parent(), Dialogue);
  EXPECT_EQ(item->Dialogue(), Dialogue);
  EXPECT_EQ(item->DialogueSystem(), System.get());
  auto* event = static_cast<TQuelmarDialogueItemEvent*>(item->Events()->Add());
  EXPECT_EQ(event->Kind(), TQuelmarDialogueEventKind::Misc);
  EXPECT_EQ(event->Trigger(), TQuelmarDialogueEventTrigger::OnBegin);
  EXPECT_EQ(event->Iterations(), 0);
  EXPECT_EQ(event->DialogueItem(), item);
  EXPECT_EQ(System->Language(), 0);
  EXPECT_EQ(System->LanguageName(), "en-us");
  System->SetLanguage(12);
  // The name is the same as for language 0, so it does not tell which number is set.
  EXPECT_EQ(System->LanguageName(), "en-us");
}

TEST_F(DialogueModelTest, CollectionsTakeOnlyTheirKindOfItem)
{
  // A general collection told to create dialogue items. The item refuses it while being added, and
  // the message names both the type it needs and the one it got.
  TOwnedCollection plain(nullptr, CollectionItemClassOf<TQuelmarDialogueItem>());
  EXPECT_EQ(MessageOf<Exception>([&] { plain.Add(); }),
            "invalid collection type - TQuelmarDialogueSystemCollection expected, but TOwnedCollection found");
  // The dialogue collection passes the check that stopped the plain one, then fails a narrower
  // one, because a dialogue item does not belong directly under a system.
  EXPECT_EQ(MessageOf<Exception>([&] { System->Dialogues()->AddItem<TQuelmarDialogueItem>(); }),
            "invalid collection type - TQuelmarDialogueCustomCollection expected, but TQuelmarDialogueCollection found");
  // The refused item leaves nothing behind: the fixture's own dialogue is still the single entry.
  EXPECT_EQ(System->Dialogues()->Count(), 1);

  // An item collection outside a dialogue cannot name its dialogue or system.
  TQuelmarDialogueItemCollection loose(nullptr);
  EXPECT_EQ(MessageOf<Exception>([&] { loose.Dialogue(); }),
            "invalid owner of TQuelmarDialogueItem - GetDialogue() failed");
  EXPECT_EQ(MessageOf<Exception>([&] { loose.DialogueSystem(); }),
            "invalid owner of TQuelmarDialogueItem - GetDialogueSystem() failed");
  // With a null owner this lookup ends in the platform's cast error, not in a message of the
  // model's own as above.
  EXPECT_EQ(MessageOf<EInvalidCast>([&] { TQuelmarDialogueCollection(nullptr).DialogueSystem(); }),
            "Invalid class typecast");
}

TEST_F(DialogueModelTest, LookupsWalkTheTreeInOrder)
{
  // The tree is a > b > x beside c > x. The two items named x show which branch a search enters
  // first.
  TQuelmarDialogueItem* a = AddItem(Dialogue, "a");
  TQuelmarDialogueItem* b = AddItem(a, "b");
  TQuelmarDialogueItem* c = AddItem(Dialogue, "c");
  TQuelmarDialogueItem* deep = AddItem(b, "x");
  TQuelmarDialogueItem* later = AddItem(c, "x");
  // Disabling c matters to GetAvailableItems further down; FindItem and FindItemIndex go on
  // finding it and its child.
  c->SetEnabled(false);
  EXPECT_EQ(Dialogue->FindItem("x"), deep); // pre-order: a's subtree first
  EXPECT_EQ(c->FindItem("x"), later);
  EXPECT_EQ(b->FindItem("b"), b); // the item itself before its children
  EXPECT_EQ(Dialogue->FindItem("missing"), nullptr);
  // The index covers direct children alone: c is second and gives 1, while b sits below a and
  // gives -1.
  EXPECT_EQ(Dialogue->FindItemIndex("c"), 1);
  EXPECT_EQ(Dialogue->FindItemIndex("b"), -1);
  // Enabled direct children only, so c is left out for being disabled and b for being nested.
  EXPECT_EQ(Dialogue->GetAvailableItems(), TQuelmarDialogueItems{a});
  EXPECT_EQ(deep->Dialogue(), Dialogue);
  EXPECT_EQ(deep->Parent(), b);
  EXPECT_EQ(System->FindDialogue(Dialogue->Ident()), Dialogue);

  auto* e1 = static_cast<TQuelmarDialogueItemEvent*>(a->Events()->Add());
  auto* e2 = static_cast<TQuelmarDialogueItemEvent*>(a->Events()->Add());
  auto* e3 = static_cast<TQuelmarDialogueItemEvent*>(a->Events()->Add());
  // e1 keeps the default OnBegin trigger. So does e3, but it gets disabled, which leaves e1 alone
  // in the OnBegin list.
  e1->SetIdent("e");
  e2->SetTrigger(TQuelmarDialogueEventTrigger::OnEnd);
  e3->SetEnabled(false);
  EXPECT_EQ(a->GetAvailableEvents(TQuelmarDialogueEventTrigger::OnBegin), TQuelmarDialogueItemEvents{e1});
  EXPECT_EQ(a->GetAvailableEvents(TQuelmarDialogueEventTrigger::OnEnd), TQuelmarDialogueItemEvents{e2});
  EXPECT_EQ(a->FindEventById("e"), e1);
  EXPECT_EQ(a->FindEventById("f"), nullptr);
}

TEST_F(DialogueModelTest, TextsFallBackToStarThenEnglish)
{
  TQuelmarDialogueItem* item = AddItem(Dialogue, "i");
  System->SetLanguage(LanguageNameToId("de-de"));
  item->Text().AddOrSetValue("en-us", "Hello");
  // The language is German and has no text yet. With both others present the star entry wins over
  // English.
  item->Text().AddOrSetValue("*", "Any");
  EXPECT_EQ(item->GetCurrentText(), "Any");
  item->Text().AddOrSetValue("de-de", "Hallo");
  EXPECT_EQ(item->GetCurrentText(), "Hallo");
  // Taking away the two entries that come first leaves English as the last resort; after Clear the
  // result is an empty string and not an error.
  item->Text().Remove("*");
  item->Text().Remove("de-de");
  EXPECT_EQ(item->GetCurrentText(), "Hello");
  item->Text().Clear();
  EXPECT_EQ(item->GetCurrentText(), "");

  auto* event = static_cast<TQuelmarDialogueItemEvent*>(item->Events()->Add());
  // Event data goes through the same fallback: the language is still German, and the English entry
  // is found.
  event->Data().AddOrSetValue("en-us", "method");
  EXPECT_EQ(event->GetCurrentData(), "method");
}

TEST_F(DialogueModelTest, CharactersResolveByIdentifierFirstAndAreForgottenWhenFreed)
{
  TQuelmarDialogueCharacter* byId = AddCharacter("bob", "Robert");
  // This name equals the other character's identifier, so "bob" matches both and the order of the
  // lookup decides.
  TQuelmarDialogueCharacter* byName = AddCharacter("c2", "bob");
  TQuelmarDialogueItem* item = AddItem(Dialogue, "i");
  TQuelmarDialogueItem* nested = AddItem(AddItem(item, "j"), "k");
  item->SetCharacter("bob");
  EXPECT_EQ(item->CharacterRef(), byId);
  EXPECT_EQ(item->DisplayName(), "Robert"); // no own name: the character's
  item->SetDisplayName("Narrator");
  EXPECT_EQ(item->DisplayName(), "Narrator");
  nested->SetCharacterRef(byName);
  // The reference is stored as the identifier. Had the name "bob" been stored, it would resolve to
  // the other character.
  EXPECT_EQ(nested->Character(), "c2");

  // Freeing a character empties Character on every item that refers to it, nested ones included.
  Dialogue->Characters()->Delete(1);
  EXPECT_EQ(nested->Character(), "");
  EXPECT_EQ(nested->CharacterRef(), nullptr);
  // The item refers to the remaining character, so its text must survive the first deletion.
  EXPECT_EQ(item->CharacterRef(), byId);
  Dialogue->Characters()->Delete(0);
  EXPECT_EQ(item->Character(), "");
  // The item's own display name does not depend on the character and stays.
  EXPECT_EQ(item->DisplayName(), "Narrator");

  // A name no character has stays as text, resolved when one turns up.
  item->SetCharacter("eve");
  EXPECT_EQ(item->CharacterRef(), nullptr);
  TQuelmarDialogueCharacter* eve = AddCharacter("c3", "eve");
  EXPECT_EQ(item->CharacterRef(), eve);
}

TEST_F(DialogueModelTest, CopiesAreDeepAndFreshAtRunTime)
{
  // Stands for an object of the host program. The system and the item hold its address, and the
  // copy is expected to hold the same address, not a duplicate.
  TObject host;
  System->AddVariable("door", &host);
  System->SetLanguage(3);
  System->OnStopDialogue = [](TQuelmarDialogue*) {};
  TQuelmarDialogueCharacter* bob = AddCharacter("bob", "Bob");
  bob->AddParameter("age", TValue::FromInteger(40));
  TQuelmarDialogueItem* q = AddItem(Dialogue, "q", TQuelmarDialogueItemKind::Question);
  q->SetCharacter("bob");
  q->SetDisplayTime(500);
  q->Text().AddOrSetValue("en-us", "Why?");
  q->SetUIElement(&host);
  AddItem(q, "a", TQuelmarDialogueItemKind::Answer);
  auto* event = static_cast<TQuelmarDialogueItemEvent*>(q->Events()->Add());
  event->SetIterations(2);
  event->Data().AddOrSetValue("*", "x");
  // Gives the original a current item and a started flag, so that the copy can be shown to carry
  // neither.
  Dialogue->StartItem(q);

  std::unique_ptr<TQuelmarDialogueSystem> copy = System->Clone();
  // The copy takes over the identifier and does not generate a new one.
  EXPECT_EQ(copy->Id(), System->Id());
  EXPECT_EQ(copy->Language(), 3);
  EXPECT_EQ(copy->GetVariable("door"), &host);
  EXPECT_TRUE(static_cast<bool>(copy->OnStopDialogue));
  ASSERT_EQ(copy->Dialogues()->Count(), 1);
  TQuelmarDialogue* d = copy->Dialogues()->Items(0);
  // Run state stays behind: the copy has no current item, and neither its dialogue nor its
  // question is started.
  EXPECT_EQ(d->CurrentItem(), nullptr);
  EXPECT_FALSE(d->Started());
  ASSERT_EQ(d->Characters()->Count(), 1);
  EXPECT_EQ(d->Characters()->Items(0)->GetParameter("age").AsInteger(), 40);
  TQuelmarDialogueItem* q2 = d->FindItem("q");
  ASSERT_NE(q2, nullptr);
  // Same identifier but another object, which is what makes the copy deep.
  EXPECT_NE(q2, q);
  EXPECT_FALSE(q2->Started());
  EXPECT_EQ(q2->Kind(), TQuelmarDialogueItemKind::Question);
  EXPECT_EQ(q2->DisplayTime(), 500);
  EXPECT_EQ(q2->UIElement(), &host);
  EXPECT_EQ(q2->CharacterRef(), d->Characters()->Items(0)); // resolved in the copy's own dialogue
  EXPECT_EQ(q2->Text().Text("en-us"), "Why?");
  ASSERT_NE(d->FindItem("a"), nullptr);
  EXPECT_EQ(q2->Events()->Items(0)->Iterations(), 2);
  EXPECT_EQ(q2->Events()->Items(0)->Data().Text("*"), "x");

  // This overload returns a raw pointer because the given owner holds the copy; the test does not
  // delete it.
  TComponent owner(nullptr);
  TQuelmarDialogueSystem* owned = System->Clone(&owner);
  EXPECT_EQ(owned->Owner(), &owner);
  EXPECT_EQ(owned->Dialogues()->Count(), 1);

  // Empties the identifier, the dialogues and the variables but keeps the language. Pointers taken
  // from the system earlier, the fixture's Dialogue among them, must not be used after this.
  System->ClearAll();
  EXPECT_EQ(System->Id(), "");
  EXPECT_EQ(System->Dialogues()->Count(), 0);
  EXPECT_TRUE(System->Variables().IsEmpty());
  EXPECT_EQ(System->Language(), 3);
}

TEST_F(DialogueModelTest, FormPropertiesRoundTrip)
{
  TQuelmarDialogueItem* item = AddItem(Dialogue, "i");
  item->SetPosition({12.5f, -7});
  item->AddParameter("n", TValue::FromInteger(3));
  item->Text().AddOrSetValue("en-us", "line\nbreak");
  TQuelmarDefinedProperties props;
  item->GetDefinedProperties(props);
  // The order is part of the expectation: Position, then parameters, then texts. The identifier
  // and kind set by AddItem are not in the list.
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0], (std::pair<std::string, std::string>{"Position", "(12.5,-7)"}));
  EXPECT_EQ(props[1].first, "ParameterMap");
  // In this raw literal the backslash and the n are two characters: the line break in the text has
  // to come out escaped in the JSON.
  EXPECT_EQ(props[2], (std::pair<std::string, std::string>{"TextMap",
                                                           R"({"Values":[{"Key":"en-us","Value":"line\nbreak"}]})"}));

  TQuelmarDialogueItem* other = AddItem(Dialogue, "o");
  // Feeding the pairs to a fresh item must rebuild the same state, which the next checks confirm
  // field by field.
  for (const auto& [name, text] : props)
    EXPECT_TRUE(other->SetDefinedProperty(name, text));
  EXPECT_EQ(other->Position(), TPointF(12.5f, -7));
  EXPECT_EQ(other->GetParameter("n").AsInteger(), 3);
  EXPECT_EQ(other->Text().Text("en-us"), "line\nbreak");
  // The result tells whether the name is known, not whether the text could be read. An unreadable
  // position returns true and leaves the old value, while DataMap is no property of an item and
  // returns false.
  EXPECT_TRUE(other->SetDefinedProperty("Position", "garbage"));
  EXPECT_EQ(other->Position(), TPointF(12.5f, -7));
  EXPECT_FALSE(other->SetDefinedProperty("DataMap", "{}"));
}
