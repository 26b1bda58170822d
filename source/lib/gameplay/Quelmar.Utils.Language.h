#pragma once
// Multilingual texts of the gameplay files: a map from a language code ("en-us") to the text in
// that language, with the XML form the dialogue, inventory and skill files embed and a JSON form
// for a map stored as one value; and the fixed table through which the gameplay components store
// their current language as a number.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/formats/Quelmar.JSON.h"
#include "platform/ClassRegistry.h"
#include "platform/Generics.h"

class TQx_XmlElement;

// The language id of a code of the table ("en-us" 0, "en-uk" 1, "de-de" 2, "de-at" 3, "de-ch" 4),
// compared exactly; 0 for any other code.
int32_t LanguageNameToId(std::string_view ACode);
// The code of a language id; "en-us" for an id the table does not have.
std::string LanguageIdToName(int32_t AId);

// Language code to text; codes compare case-sensitively and enumerate in the order they were
// added. The map's object monitor guards its XML reading and writing and Assign.
class TQuelmarLanguageMap : public TObject, public TOrderedDictionary<std::string, std::string> {
public:

  // The text of a code, or empty text when the map has none.
  std::string Text(const std::string& ACode) const;

  // Reads the XML form. An element with children is a list: the map is emptied and every child
  // "lang" with an "id" gives one entry, its text being its CDATA content (sections split to
  // carry "]]>" are joined again) or, without children, its own text. An element without
  // children is a single entry keyed by its "id" (else "lang") attribute, added to what the map
  // holds, unless it is an empty wrapper (type="multilingual"), which empties the map. Nothing is
  // raised for unusable input.
  virtual void FromXml(const TQx_XmlElement* ANode);
  // Writes one "lang" element per entry, the text in a CDATA section, into a new wrapper element
  // ATagName (type="multilingual") under AParent when ACreateTag is set, else straight into
  // AParent. Returns the element written into.
  virtual TQx_XmlElement* ToXml(std::string_view ATagName, bool ACreateTag, TQx_XmlElement* AParent) const;
  // Empties the map, then copies every entry of ASrc (nullptr leaves it empty).
  virtual void Assign(const TQuelmarLanguageMap* ASrc);

  // {"Values": [{"Key": code, "Value": text}, ...]}; the caller owns the document.
  std::unique_ptr<TJSONDocument> ToJSON() const;
  // Empties the map and reads that form; elements that are not objects with a string "Key" and a
  // string "Value" are skipped. nullptr only empties.
  void FromJSON(const TJSONValue* AData);
};
