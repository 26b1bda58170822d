#pragma once
// Text rules the gameplay files share: random default identifiers, the "x;y" position text, the
// typed text of parameter elements, attribute texts read as written, CDATA sections and the xml
// declaration a file starts with, the JSON form of the maps, and the setters of collection
// properties. Numbers are always written and read in the invariant en-US form.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/formats/Quelmar.JSON.h"
#include "platform/Types3D.h"
#include "platform/Value.h"

class TCollection;
class TQx_XmlDocument;
class TQx_XmlElement;

// The extra text properties a stored form carries beside the published ones: name and text.
using TQuelmarDefinedProperties = std::vector<std::pair<std::string, std::string>>;

// A random integer from 0 to ARange - 1 (thread-safe).
int32_t GameplayRandom(int32_t ARange);
// APrefix, ASeparator and a random number from 0 to 9999 ("TQuelmarDialogueItem_731").
std::string RandomIdentifier(std::string_view APrefix, char ASeparator = '_');

// X and Y in the general float text, joined by ";" ("1.5;2").
std::string PositionToStr(const TPointF& APosition);
// The reverse: exactly two pieces around ";", each a float in the invariant form (a piece that
// does not read gives 0); any other text gives (0, 0).
TPointF StrToPosition(std::string_view AText);

// The attribute's text exactly as the file holds it (entities decoded), without the toolkit's
// typed reconversion that would turn "007" into "7"; false, leaving AValue empty, when absent.
bool ReadRawAttribute(const TQx_XmlElement* ANode, std::string_view AName, std::string& AValue);
// The same text, empty when the attribute is absent.
std::string RawAttribute(const TQx_XmlElement* ANode, std::string_view AName);
// Appends an element named AName (no prefix) to AParent and returns it.
TQx_XmlElement* AddXmlElement(TQx_XmlElement* AParent, std::string_view AName);

// The typed value of a parameter element's text: empty text gives the empty value; a decimal
// integer an Integer (an Int64 beyond 32 bits); a number with a point or an exponent in the
// invariant form a Double; "True"/"False" in any letter case a Boolean; anything else the text.
TValue ParamTextToValue(std::string_view AText);
// The text a parameter element holds for a value: floats in the invariant general form, the
// empty value as empty text, everything else its standard text.
std::string ParamValueToText(const TValue& AValue);

// Appends a CDATA section holding AText to AParent.
TQx_XmlElement* AddCDataSection(TQx_XmlElement* AParent, std::string_view AText);
// The content of ANode's CDATA sections, joined in order (the writer splits a text holding "]]>"
// across two sections); false when ANode has none.
bool ReadCDataSections(const TQx_XmlElement* ANode, std::string& AText);

// Gives ADocument its root, the xml declaration with version "1.0" and encoding "UTF-8" (and
// standalone "yes" when asked), and returns it.
TQx_XmlElement* CreateXmlDeclaration(TQx_XmlDocument& ADocument, bool AStandalone);

// The JSON form of the language and parameter maps: {"Values": [{"Key": key, "Value": value}, ...]},
// one entry per pair in the map's order, each value made by AValueToJSON(value, allocator).
template <class Map, class F>
std::unique_ptr<TJSONDocument> KeyValuesToJSON(const Map& AMap, F&& AValueToJSON)
{
  auto doc = std::make_unique<TJSONDocument>(rapidjson::kObjectType);
  TJSONAllocator& alloc = doc->GetAllocator();
  TJSONValue values(rapidjson::kArrayType);
  for (const auto& [key, value] : AMap) {
    TJSONValue entry(rapidjson::kObjectType);
    JSONAddString(entry, "Key", key, alloc);
    JSONAddMember(entry, "Value", AValueToJSON(value, alloc), alloc);
    values.PushBack(entry, alloc);
  }
  JSONAddMember(*doc, "Values", std::move(values), alloc);
  return doc;
}
// Calls AEntry(key, value) for every element of "Values" that is an object with a string "Key" and
// a "Value"; anything else is passed over.
void ReadJSONKeyValues(const TJSONValue* AData, const std::function<void(std::string AKey, const TJSONValue& AValue)>& AEntry);

// A map's JSON form as text (the form a stored component keeps it in), and read back from text;
// text that is no JSON empties the map.
template <class Map>
std::string MapToJSONText(const Map& AMap)
{
  return JSONToText(*AMap.ToJSON());
}
template <class Map>
void MapFromJSONText(Map& AMap, std::string_view AText)
{
  TJSONDocument doc;
  AMap.FromJSON(ParseJSONText(AText, doc) ? &doc : nullptr);
}

// The setter of a collection property: ATarget takes copies of ASource's items (nullptr empties it).
void AssignCollection(TCollection& ATarget, const TCollection* ASource);
