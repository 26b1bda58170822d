/*
 * Turns a parsed XML tree into live dialogue objects. The load calls make a fresh system and hand
 * it to AddFromStream, which parses the stream, finds the "dialogues" element and adds one
 * dialogue per "dialogue" child. From there ReadItem descends recursively, adding each object to
 * its parent's collection first and filling it afterwards, so an exception leaves the objects
 * added so far in place. Optional attributes go through a setter when they hold text; otherwise
 * the object keeps its default.
 */
#include "lib/gameplay/Quelmar.Utils.Dialogue.Reader.h"

#include "lib/gameplay/Quelmar.Utils.Dialogue.System.h"
#include "lib/gameplay/Quelmar.Utils.Gameplay.h"
#include "lib/xml/Quelmar.Xml.Document.h"
#include "lib/xml/Quelmar.Xml.Node.h"
#include "platform/SysUtils.h"

namespace {

// The child elements of ANode named exactly AName, in order.
template <class F>
void ForEachChild(const TQx_XmlElement* ANode, std::string_view AName, F&& AVisit)
{
  // An element without children may have no node list at all, hence the null test. Only direct
  // children are visited, so a nested "item" is left to the recursion in ReadItem.
  if (const TQx_XmlNodes* children = ANode->nodes())
    for (const TQx_XmlElement* child : *children)
      if (child->kind() == qxDefault && child->name() == AName)
        AVisit(child);
}

// "id", "enabled" and "position", which dialogues, characters, items and events share.
void ReadCommon(const TQx_XmlElement* ANode, TQuelmarDialogueCustomItem* AItem)
{
  // Set even when the text is empty: that marks the identifier as set, so Ident() will not make up
  // a random one.
  AItem->SetIdent(RawAttribute(ANode, "id"));
  // "true" in any letter case enables the object; other text, such as "1" or "yes", disables it.
  if (const std::string enabled = RawAttribute(ANode, "enabled"); !enabled.empty())
    AItem->SetEnabled(AnsiLowerCase(enabled) == "true");
  if (const std::string position = RawAttribute(ANode, "position"); !position.empty())
    AItem->SetPosition(StrToPosition(position));
}

// An integer attribute when it holds a valid integer.
bool ReadInteger(const TQx_XmlElement* ANode, std::string_view AName, int32_t& AValue)
{
  const std::string text = RawAttribute(ANode, AName);
  // False for empty or malformed text, and the callers then skip the setter.
  return !text.empty() && TryStrToInt(text, AValue);
}

} // namespace

std::unique_ptr<TQuelmarDialogueSystem> TQuelmarDialogueReader::LoadFromStream(TStream& AStream)
{
  // Held by a smart pointer from the start, so a half-filled system is freed when reading raises.
  auto system = TComponent::CreateUnowned<TQuelmarDialogueSystem>();
  AddFromStream(AStream, system.get());
  return system;
}

std::unique_ptr<TQuelmarDialogueSystem> TQuelmarDialogueReader::LoadFromFile(const std::string& AFileName)
{
  TFileStream file(AFileName, fmOpenRead | fmShareDenyWrite);
  return LoadFromStream(file);
}

void TQuelmarDialogueReader::AddFromFile(const std::string& AFileName, TQuelmarDialogueSystem* ASystem)
{
  TFileStream file(AFileName, fmOpenRead | fmShareDenyWrite);
  AddFromStream(file, ASystem);
}

void TQuelmarDialogueReader::AddFromStream(TStream& AStream, TQuelmarDialogueSystem* ASystem)
{
  // Tested before the stream is touched, so a null system leaves the stream position alone.
  if (!ASystem)
    return;
  TQx_XmlDocument document;
  document.loadFromStream(AStream);
  const TQx_XmlElement* root = document.rootElement();
  if (root && root->name() == "xml") {
    // A root named "xml" is accepted as a wrapper, and its first "dialogues" child is used.
    // Without such a child root becomes null and the test below raises.
    const TQx_XmlElement* found = nullptr;
    ForEachChild(root, "dialogues", [&](const TQx_XmlElement* child) {
      if (!found)
        found = child;
    });
    root = found;
  }
  if (!root || root->name() != "dialogues")
    throw EQuelmarDialogueReaderException("invalid xml structure - \"dialogues\" tag expected");

  // Id and language are replaced before the test for child nodes, so a file with an empty
  // "dialogues" element has already changed both when the exception is raised.
  ASystem->SetId(RawAttribute(root, "id"));
  ASystem->SetLanguage(LanguageNameToId(RawAttribute(root, "default-lang")));
  if (!root->nodes() || root->nodes()->IsEmpty())
    throw EQuelmarDialogueReaderException("invalid xml structure - no child nodes inside of \"dialogues\" tag");

  ForEachChild(root, "dialogue", [&](const TQx_XmlElement* node) {
    auto* dialogue = static_cast<TQuelmarDialogue*>(ASystem->Dialogues()->Add());
    ReadCommon(node, dialogue);
    // Characters come before items because SetCharacter looks its character up at once; this order
    // lets the lookup succeed during loading.
    if (const TQx_XmlElement* characters = node->find("characters"))
      ForEachChild(characters, "character", [&](const TQx_XmlElement* element) {
        auto* character = static_cast<TQuelmarDialogueCharacter*>(dialogue->Characters()->Add());
        ReadCommon(element, character);
        if (const std::string name = RawAttribute(element, "name"); !name.empty())
          character->SetName(Trim(name));
        ForEachChild(element, "params", [&](const TQx_XmlElement* params) { ReadParams(params, character); });
      });
    if (const TQx_XmlElement* items = node->find("items"))
      ForEachChild(items, "item", [&](const TQx_XmlElement* element) { ReadItem(element, dialogue); });
  });
}

void TQuelmarDialogueReader::ReadItem(const TQx_XmlElement* ANode, TQuelmarDialogueParentItem* AParent)
{
  if (!dynamic_cast<TQuelmarDialogue*>(AParent) && !dynamic_cast<TQuelmarDialogueItem*>(AParent))
    throw EQuelmarDialogueReaderException("failed to read dialogue file - invalid parent component in dialog item " +
                                          RawAttribute(ANode, "id"));
  auto* item = static_cast<TQuelmarDialogueItem*>(AParent->Items()->Add());
  item->SetIdent(RawAttribute(ANode, "id"));
  item->SetKind(StrToDialogueItemKind(RawAttribute(ANode, "kind")));
  ReadCommon(ANode, item);
  if (const std::string character = RawAttribute(ANode, "character"); !character.empty())
    item->SetCharacter(Trim(character));
  if (const std::string name = RawAttribute(ANode, "display-name"); !name.empty())
    item->SetDisplayName(Trim(name));
  // Depends on SetKind above: a "ref" attribute on an item of another kind is ignored.
  if (item->Kind() == TQuelmarDialogueItemKind::Reference)
    if (const std::string reference = RawAttribute(ANode, "ref"); !reference.empty())
      item->SetReference(Trim(reference));
  if (int32_t time; ReadInteger(ANode, "display-time", time))
    item->SetDisplayTime(time);

  if (!ANode->nodes())
    return;
  // Children are handled in file order, and a nested "items" calls ReadItem with this item as the
  // parent, so the tree is built depth first.
  for (const TQx_XmlElement* child : *ANode->nodes()) {
    if (child->kind() != qxDefault)
      continue;
    if (child->name() == "text")
      item->Text().FromXml(child);
    else if (child->name() == "params")
      ReadParams(child, item);
    else if (child->name() == "events")
      ForEachChild(child, "event", [&](const TQx_XmlElement* element) { ReadEvent(element, item); });
    else if (child->name() == "items")
      ForEachChild(child, "item", [&](const TQx_XmlElement* element) { ReadItem(element, item); });
  }
}

void TQuelmarDialogueReader::ReadEvent(const TQx_XmlElement* ANode, TQuelmarDialogueItem* AItem)
{
  auto* event = static_cast<TQuelmarDialogueItemEvent*>(AItem->Events()->Add());
  ReadCommon(ANode, event);
  if (const std::string owner = RawAttribute(ANode, "owner"); !owner.empty())
    event->SetOwnerEvent(owner);
  // Kind, trigger and scope are set without a test for empty text, unlike the optional attributes
  // around them.
  event->SetKind(StrToDialogueEventKind(RawAttribute(ANode, "kind")));
  event->SetTrigger(StrToDialogueEventTrigger(RawAttribute(ANode, "trigger")));
  event->SetScope(RawAttribute(ANode, "scope"));
  if (int32_t iterations; ReadInteger(ANode, "iterations", iterations))
    event->SetIterations(iterations);
  if (!ANode->nodes())
    return;
  for (const TQx_XmlElement* child : *ANode->nodes()) {
    if (child->kind() != qxDefault)
      continue;
    if (child->name() == "data")
      event->Data().FromXml(child);
    else if (child->name() == "params")
      ReadParams(child, event);
  }
}

void TQuelmarDialogueReader::ReadParams(const TQx_XmlElement* ANode, TQuelmarDialogueParameterizedItem* AItem)
{
  ForEachChild(ANode, "param", [&](const TQx_XmlElement* param) {
    AItem->AddParameter(RawAttribute(param, "name"), ParamTextToValue(param->getRawValue()));
  });
}
