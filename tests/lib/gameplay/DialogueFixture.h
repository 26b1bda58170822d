/*
 * Builds one in-memory dialogue system through the model's setters and hands it to the caller as a
 * unique_ptr. AddItem appends a child to a dialogue or to another item and gives it an identifier
 * and a kind; BuildDialogueSystem uses it for the item tree and adds dialogues, characters and
 * events through their collections. The raw pointers taken on the way point into those
 * collections, so they are good only while the system lives.
 */
#pragma once
// A dialogue system built in code with one of everything the dialogue file holds: characters with
// parameters, items of every kind nested, texts in two languages holding markup, typed parameters,
// events and disabled objects. The file tests read it back; the fuzz seeds are written from it.
#include <cstdint>
#include <memory>
#include <string>

#include "lib/gameplay/Quelmar.Utils.Dialogue.System.h"

namespace gametest {

inline TQuelmarDialogueItem* AddItem(TQuelmarDialogueParentItem* AParent, const std::string& AId,
                                     TQuelmarDialogueItemKind AKind)
{
  auto* item = static_cast<TQuelmarDialogueItem*>(AParent->Items()->Add());
  item->SetIdent(AId);
  item->SetKind(AKind);
  return item;
}

inline std::unique_ptr<TQuelmarDialogueSystem> BuildDialogueSystem()
{
  auto system = TComponent::CreateUnowned<TQuelmarDialogueSystem>();
  system->SetId("007");
  system->SetLanguage(2);
  auto* dialogue = static_cast<TQuelmarDialogue*>(system->Dialogues()->Add());
  dialogue->SetIdent("intro & <more>");
  // Both coordinates are exact in binary floating point, so a reader can compare them for
  // equality.
  dialogue->SetPosition({12.5f, -0.25f});
  auto* bob = static_cast<TQuelmarDialogueCharacter*>(dialogue->Characters()->Add());
  // Read as a number this would become 42 and no longer match the question's character.
  bob->SetIdent("0042");
  bob->SetName("Bob \"the\" builder");
  bob->AddParameter("age", TValue::FromInteger(40));
  auto* mute = static_cast<TQuelmarDialogueCharacter*>(dialogue->Characters()->Add());
  mute->SetIdent("mute");
  mute->SetEnabled(false);

  TQuelmarDialogueItem* question = AddItem(dialogue, "007", TQuelmarDialogueItemKind::Question);
  question->SetCharacter("0042");
  question->SetDisplayTime(2000);
  question->Text().AddOrSetValue("en-us", "Who's <there> & \"why\" ]]> now?");
  question->Text().AddOrSetValue("de-de", "Wer ist da?");
  question->AddParameter("float", TValue::FromDouble(2.5));
  // Fixed notation with six decimals would turn this into 0.000000.
  question->AddParameter("tiny", TValue::FromDouble(1.5e-7));
  question->AddParameter("int", TValue::FromInteger(-3));
  // Beyond the 32-bit maximum of 2147483647, so a narrowing reader loses it.
  question->AddParameter("big", TValue::FromInt64(INT64_C(12345678901)));
  question->AddParameter("flag", TValue::FromBoolean(true));
  question->AddParameter("text", TValue::FromString("a & b < c"));
  question->AddParameter("empty", TValue());
  auto* event = static_cast<TQuelmarDialogueItemEvent*>(question->Events()->Add());
  event->SetIdent("e1");
  event->SetOwnerEvent("OnClick");
  event->SetKind(TQuelmarDialogueEventKind::ObjProperty);
  event->SetTrigger(TQuelmarDialogueEventTrigger::OnTimeout);
  event->SetScope("ui");
  event->SetIterations(3);
  event->Data().AddOrSetValue("*", "Caption");
  event->AddParameter("Caption", TValue::FromString("Hi"));
  auto* quiet = static_cast<TQuelmarDialogueItemEvent*>(question->Events()->Add());
  quiet->SetIdent("e2");
  quiet->SetEnabled(false);
  TQuelmarDialogueItem* yes = AddItem(question, "yes", TQuelmarDialogueItemKind::Answer);
  yes->SetDisplayName("  Yes!  ");
  // Points back to the question two levels up, so following references from here runs in a circle.
  AddItem(yes, "ref", TQuelmarDialogueItemKind::Reference)->SetReference("007");
  TQuelmarDialogueItem* no = AddItem(question, "no", TQuelmarDialogueItemKind::Answer);
  no->SetEnabled(false);
  // An empty identifier, and a coordinate beyond the 64-bit integer range of about 9.2e18.
  AddItem(dialogue, "", TQuelmarDialogueItemKind::None)->SetPosition({1e20f, 0});
  return system;
}

} // namespace gametest
