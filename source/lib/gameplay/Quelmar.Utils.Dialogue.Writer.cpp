/*
 * Builds the whole XML tree of a dialogue system in memory, then saves it to a stream or a file.
 * BuildDocument writes the declaration, the root, and each dialogue with its characters and items;
 * WriteItem adds an item's events and calls itself for nested items. Elements are appended as they
 * are created, so the order of the calls is the order in the file. Many optional attributes and
 * empty groups are left out, so their absence carries meaning for whoever reads the file.
 */
#include "lib/gameplay/Quelmar.Utils.Dialogue.Writer.h"

#include "lib/gameplay/Quelmar.Utils.Dialogue.System.h"
#include "lib/gameplay/Quelmar.Utils.Gameplay.h"
#include "lib/xml/Quelmar.Xml.Document.h"
#include "lib/xml/Quelmar.Xml.Node.h"

namespace {

// "id", "position" and, for a disabled object, enabled="false".
void WriteCommon(TQx_XmlElement* AElement, const TQuelmarDialogueCustomItem* AItem)
{
  // Serves dialogues and characters; items and events write these attributes themselves, with
  // their own ones in between.
  AElement->setAttributeRaw("id", AItem->Ident());
  AElement->setAttributeRaw("position", PositionToStr(AItem->Position()));
  if (!AItem->Enabled())
    AElement->setAttributeRaw("enabled", "false");
}

void WriteParams(TQx_XmlElement* AParent, const TQuelmarDialogueParameterizedItem* AItem)
{
  // Leaves no empty "params" element behind.
  if (AItem->Parameters().IsEmpty())
    return;
  TQx_XmlElement* params = AddXmlElement(AParent, "params");
  for (const auto& [name, value] : AItem->Parameters()) {
    TQx_XmlElement* param = AddXmlElement(params, "param");
    param->setAttributeRaw("name", name);
    // Only the name and the text are stored, not the value's type, so a reader has to work the
    // type out from the text, as ParamTextToValue does.
    param->setRawValue(ParamValueToText(value));
  }
}

void WriteEvent(TQx_XmlElement* AParent, const TQuelmarDialogueItemEvent* AEvent)
{
  TQx_XmlElement* element = AddXmlElement(AParent, "event");
  element->setAttributeRaw("id", AEvent->Ident());
  // A missing "owner" means that the event names no owner event.
  if (!AEvent->OwnerEvent().empty())
    element->setAttributeRaw("owner", AEvent->OwnerEvent());
  element->setAttributeRaw("kind", DialogueEventKindToStr(AEvent->Kind()));
  element->setAttributeRaw("position", PositionToStr(AEvent->Position()));
  if (!AEvent->Enabled())
    element->setAttributeRaw("enabled", "false");
  element->setAttributeRaw("trigger", DialogueEventTriggerToStr(AEvent->Trigger()));
  if (!AEvent->Scope().empty())
    element->setAttributeRaw("scope", AEvent->Scope());
  // Zero and negative counts are not written, so they cannot be told apart in the file.
  if (AEvent->Iterations() > 0)
    element->addAttribute("iterations", AEvent->Iterations());
  // Parameters come before the data element, and both follow the attributes.
  WriteParams(element, AEvent);
  if (!AEvent->Data().IsEmpty())
    AEvent->Data().ToXml("data", true, element);
}

// Recurses once per nesting level, so the items must form a tree: an item reachable from itself
// would never finish.
void WriteItem(TQx_XmlElement* AParent, const TQuelmarDialogueItem* AItem)
{
  TQx_XmlElement* element = AddXmlElement(AParent, "item");
  element->setAttributeRaw("id", AItem->Ident());
  element->setAttributeRaw("kind", DialogueItemKindToStr(AItem->Kind()));
  element->setAttributeRaw("position", PositionToStr(AItem->Position()));
  if (!AItem->Enabled())
    element->setAttributeRaw("enabled", "false");
  // Only the item's own name: what the getter shows otherwise (the character's name, the class
  // name) would come back as the item's own.
  if (!AItem->OwnDisplayName().empty())
    element->setAttributeRaw("display-name", AItem->OwnDisplayName());
  if (!AItem->Character().empty())
    element->setAttributeRaw("character", AItem->Character());
  // Tied to the kind, not to the content: a Reference item gets "ref" even when it is empty, and a
  // reference held by an item of another kind is not saved.
  if (AItem->Kind() == TQuelmarDialogueItemKind::Reference)
    element->setAttributeRaw("ref", AItem->Reference());
  // Written only when positive; 0 and an absent attribute are the same thing here.
  if (AItem->DisplayTime() > 0)
    element->addAttribute("display-time", AItem->DisplayTime());

  WriteParams(element, AItem);
  if (!AItem->Text().IsEmpty())
    AItem->Text().ToXml("text", true, element);
  // The group element appears only when it has something to hold, and the events keep their list
  // order.
  if (AItem->Events()->Count() > 0) {
    TQx_XmlElement* events = AddXmlElement(element, "events");
    for (int i = 0; i < AItem->Events()->Count(); ++i)
      WriteEvent(events, AItem->Events()->Items(i));
  }
  // Nested items have the same form as top-level ones, so one function writes both.
  if (AItem->Items()->Count() > 0) {
    TQx_XmlElement* items = AddXmlElement(element, "items");
    for (int i = 0; i < AItem->Items()->Count(); ++i)
      WriteItem(items, AItem->Items()->Items(i));
  }
}

} // namespace

// ASystem must not be nullptr here; both save methods check it first.
void TQuelmarDialogueWriter::BuildDocument(const TQuelmarDialogueSystem* ASystem, TQx_XmlDocument& ADocument)
{
  // The declaration is the document's root node, which is why "dialogues" is added beneath it and
  // not to the document.
  TQx_XmlElement* declaration = CreateXmlDeclaration(ADocument, true);
  TQx_XmlElement* root = AddXmlElement(declaration, "dialogues");
  root->setAttributeRaw("id", ASystem->Id());
  root->setAttributeRaw("default-lang", ASystem->LanguageName());
  // The reader refuses a "dialogues" element without any child as a damaged file: a system without
  // dialogues says so in a comment, which reads back as what it is.
  if (ASystem->Dialogues()->Count() == 0) {
    // Created as an ordinary element and then switched to a comment by setKind; the name is a
    // placeholder, and the leading and trailing spaces belong to the comment's text.
    TQx_XmlElement* note = AddXmlElement(root, "COMMENT");
    note->setKind(qxComment);
    note->setRawValue(" no dialogues ");
  }
  // Dialogues are written in list order, with the characters of each one ahead of its items.
  for (int d = 0; d < ASystem->Dialogues()->Count(); ++d) {
    const TQuelmarDialogue* dialogue = ASystem->Dialogues()->Items(d);
    TQx_XmlElement* element = AddXmlElement(root, "dialogue");
    WriteCommon(element, dialogue);
    if (dialogue->Characters()->Count() > 0) {
      TQx_XmlElement* characters = AddXmlElement(element, "characters");
      for (int c = 0; c < dialogue->Characters()->Count(); ++c) {
        const TQuelmarDialogueCharacter* character = dialogue->Characters()->Items(c);
        TQx_XmlElement* node = AddXmlElement(characters, "character");
        WriteCommon(node, character);
        node->setAttributeRaw("name", character->Name());
        // Character parameters use the same "params" form as those of items and events.
        WriteParams(node, character);
      }
    }
    if (dialogue->Items()->Count() > 0) {
      TQx_XmlElement* items = AddXmlElement(element, "items");
      for (int i = 0; i < dialogue->Items()->Count(); ++i)
        WriteItem(items, dialogue->Items()->Items(i));
    }
  }
}

void TQuelmarDialogueWriter::SaveToStream(const TQuelmarDialogueSystem* ASystem, TStream* AStream)
{
  if (!ASystem || !AStream)
    return;
  TQx_XmlDocument document;
  // The tree is complete before the first byte is saved, so an exception while building leaves the
  // stream untouched.
  BuildDocument(ASystem, document);
  document.saveToStream(*AStream, true);
}

void TQuelmarDialogueWriter::SaveToFile(const TQuelmarDialogueSystem* ASystem, const std::string& AFileName)
{
  // Returns before the file is touched, so a nullptr system neither creates nor empties it.
  if (!ASystem)
    return;
  TQx_XmlDocument document;
  BuildDocument(ASystem, document);
  document.saveToFile(AFileName, true);
}
