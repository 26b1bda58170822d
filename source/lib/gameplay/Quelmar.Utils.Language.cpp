/*
 * Maps language codes to texts and moves such maps between memory, XML and JSON. A reader starts
 * with FromXml or FromJSON, which fill the inherited ordered dictionary, and ToXml and ToJSON
 * write the same entries back. The two free functions translate between a code and its number
 * through one table, so the order of that table is part of any data that stores the number.
 */
#include "lib/gameplay/Quelmar.Utils.Language.h"

#include <array>

#include "lib/gameplay/Quelmar.Utils.Gameplay.h"
#include "lib/xml/Quelmar.Xml.Document.h"
#include "lib/xml/Quelmar.Xml.Node.h"
#include "platform/Threading.h"

namespace {

// The language code table; an id is the position of its code.
constexpr std::array<std::string_view, 5> LanguageIds = {"en-us", "en-uk", "de-de", "de-at", "de-ch"};

} // namespace

// An unknown code and "en-us" both give 0, so the result cannot tell a caller whether the code was
// found; "de-at" gives 3, "fr-fr" gives 0.
int32_t LanguageNameToId(std::string_view ACode)
{
  for (size_t i = 0; i < LanguageIds.size(); ++i)
    if (LanguageIds[i] == ACode)
      return static_cast<int32_t>(i);
  return 0;
}

std::string LanguageIdToName(int32_t AId)
{
  // Ids 0 to 4 are in the table; -1 and 5 both end in "en-us".
  if (AId < 0 || static_cast<size_t>(AId) >= LanguageIds.size())
    return std::string(LanguageIds[0]);
  return std::string(LanguageIds[static_cast<size_t>(AId)]);
}

// ---------------------------------------------------------------------------------------------
// TQuelmarLanguageMap

std::string TQuelmarLanguageMap::Text(const std::string& ACode) const
{
  // There is no fallback to another language: a map with just "en-us" gives empty text for
  // "de-de".
  const std::string* text = Find(ACode);
  return text ? *text : std::string();
}

void TQuelmarLanguageMap::FromXml(const TQx_XmlElement* ANode)
{
  if (!ANode)
    return;
  TMonitorGuard guard(this);
  const TQx_XmlNodes* children = ANode->nodes();
  // A wrapper written for an empty map is a list too: it empties the map.
  const bool isList = (children && !children->IsEmpty()) || ANode->getAttributeRaw("type") == "multilingual";
  if (isList) {
    Clear();
    if (!children)
      return;
    std::string id, text;
    // Where two children carry the same id, the later text replaces the earlier one.
    for (const TQx_XmlElement* child : *children) {
      if (child->kind() != qxDefault || child->name() != "lang" || !ReadRawAttribute(child, "id", id))
        continue;
      if (child->nodes() && !child->nodes()->IsEmpty()) {
        // Only CDATA carries the text; a comment alone adds nothing.
        if (ReadCDataSections(child, text))
          AddOrSetValue(id, text);
      } else {
        AddOrSetValue(id, child->getRawValue());
      }
    }
    return;
  }
  // A single entry: the element itself, keyed by "id", else "lang".
  std::string key;
  // The "lang" attribute is looked at only when there is no "id"; with neither, the map stays as
  // it was.
  if (ReadRawAttribute(ANode, "id", key) || ReadRawAttribute(ANode, "lang", key))
    AddOrSetValue(key, ANode->getRawValue());
}

TQx_XmlElement* TQuelmarLanguageMap::ToXml(std::string_view ATagName, bool ACreateTag, TQx_XmlElement* AParent) const
{
  if (!AParent)
    return nullptr;
  TMonitorGuard guard(this);
  TQx_XmlElement* target = AParent;
  if (ACreateTag) {
    target = TQx_XmlElement::Create(AParent->document(), AParent, "", ATagName);
    target->setAttributeRaw("type", "multilingual");
  }
  // With ACreateTag set, the wrapper exists even when this loop has nothing to write, and FromXml
  // reads such a wrapper as an empty map.
  for (const auto& [code, text] : *this) {
    TQx_XmlElement* lang = TQx_XmlElement::Create(AParent->document(), target, "", "lang");
    lang->setAttributeRaw("id", code);
    AddCDataSection(lang, text);
  }
  return target;
}

void TQuelmarLanguageMap::Assign(const TQuelmarLanguageMap* ASrc)
{
  TMonitorGuard guard(this);
  // Must come before Clear, or assigning a map to itself would lose its entries.
  if (ASrc == this)
    return;
  Clear();
  if (ASrc)
    for (const auto& [code, text] : *ASrc)
      AddOrSetValue(code, text);
}

std::unique_ptr<TJSONDocument> TQuelmarLanguageMap::ToJSON() const
{
  return KeyValuesToJSON(*this, [](const std::string& text, TJSONAllocator& alloc) { return JSONString(text, alloc); });
}

void TQuelmarLanguageMap::FromJSON(const TJSONValue* AData)
{
  Clear();
  // A value that is not a string is left out rather than stored as empty text. The explicit length
  // keeps text that contains a zero character whole.
  ReadJSONKeyValues(AData, [this](std::string key, const TJSONValue& value) {
    if (value.IsString())
      AddOrSetValue(key, std::string(value.GetString(), value.GetStringLength()));
  });
}
