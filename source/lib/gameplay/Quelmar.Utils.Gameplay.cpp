/*
 * Holds the conversions and XML helpers shared by the gameplay code. Several come in pairs that
 * must stay in step: PositionToStr with StrToPosition, ParamValueToText with ParamTextToValue, and
 * AddCDataSection with ReadCDataSections. Changing the text that one side writes means changing
 * what the other accepts. Malformed positions and missing attributes give defaults instead of
 * errors.
 */
#include "lib/gameplay/Quelmar.Utils.Gameplay.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "lib/xml/Quelmar.Xml.Document.h"
#include "platform/Components.h"
#include "lib/xml/Quelmar.Xml.Node.h"
#include "platform/SysUtils.h"

int32_t GameplayRandom(int32_t ARange)
{
  // Also catches negative ranges, which the unsigned cast below would turn into enormous ones.
  if (ARange <= 1)
    return 0;
  return int32_t(RandomBelow(uint64_t(ARange)));
}

std::string RandomIdentifier(std::string_view APrefix, char ASeparator)
{
  std::string id(APrefix);
  id += ASeparator;
  // The number is not padded and not checked against identifiers in use, so two calls can return
  // the same one; a caller that needs uniqueness must test for it.
  id += IntToStr(GameplayRandom(10000));
  return id;
}

std::string PositionToStr(const TPointF& APosition)
{
  return FloatToStr(APosition.X) + ";" + FloatToStr(APosition.Y);
}

TPointF StrToPosition(std::string_view AText)
{
  const size_t split = AText.find(';');
  // Rejects both a missing and a second separator: "5" and "1;2;3" each give (0, 0).
  if (split == std::string_view::npos || AText.find(';', split + 1) != std::string_view::npos)
    return {};
  float x = 0, y = 0;
  // The halves fail separately, so "abc;2" gives (0, 2). Resetting to 0 keeps the result
  // independent of what a failed conversion left behind.
  if (!TryStrToFloat(AText.substr(0, split), x))
    x = 0;
  if (!TryStrToFloat(AText.substr(split + 1), y))
    y = 0;
  return {x, y};
}

bool ReadRawAttribute(const TQx_XmlElement* ANode, std::string_view AName, std::string& AValue)
{
  // A nullptr node counts as one without the attribute.
  const TQx_XmlAttribute* attr = ANode ? ANode->findAttribute(AName) : nullptr;
  if (!attr) {
    AValue.clear();
    return false;
  }
  AValue = attr->getRawValue();
  return true;
}

std::string RawAttribute(const TQx_XmlElement* ANode, std::string_view AName)
{
  std::string text;
  // An absent attribute and an empty one look alike here; ReadRawAttribute tells them apart.
  ReadRawAttribute(ANode, AName, text);
  return text;
}

TQx_XmlElement* AddXmlElement(TQx_XmlElement* AParent, std::string_view AName)
{
  // AParent must not be nullptr, as the new element takes its document from it.
  return TQx_XmlElement::Create(AParent->document(), AParent, "", AName);
}

namespace {

bool IsDigit(char c)
{
  return c >= '0' && c <= '9';
}

} // namespace

TValue ParamTextToValue(std::string_view AText)
{
  if (AText.empty())
    return TValue();
  const char first = AText[0];
  // Only text starting like a number is tried as one, so words such as "Infinity" stay text.
  if (first == '+' || first == '-' || first == '.' || IsDigit(first)) {
    const std::string_view digits = (first == '+' || first == '-') ? AText.substr(1) : AText;
    // Whole numbers are tried first so that "12" becomes an Integer and not a Double.
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), IsDigit)) {
      // from_chars takes no '+': read the digits and apply the sign.
      const std::string_view signedText = first == '+' ? digits : AText;
      int64_t v = 0;
      const auto r = std::from_chars(signedText.data(), signedText.data() + signedText.size(), v);
      // Digits too long for 64 bits fail here and go on to the float conversion below.
      if (r.ec == std::errc() && r.ptr == signedText.data() + signedText.size()) {
        // "2147483647" still gives an Integer; "2147483648", one more, gives an Int64.
        if (v >= INT32_MIN && v <= INT32_MAX)
          return TValue::FromInteger(static_cast<int32_t>(v));
        return TValue::FromInt64(v);
      }
    }
    double d = 0;
    if (TryStrToFloat(AText, d))
      return TValue::FromDouble(d);
    // Text that merely starts like a number, such as "3 apples", is kept whole.
    return TValue(std::string(AText));
  }
  // A cheap test ahead of the full comparisons; "Tea" passes it, matches neither word and ends as
  // text.
  if (first == 'T' || first == 't' || first == 'F' || first == 'f') {
    if (SameText(AText, "True"))
      return TValue::FromBoolean(true);
    if (SameText(AText, "False"))
      return TValue::FromBoolean(false);
  }
  return TValue(std::string(AText));
}

std::string ParamValueToText(const TValue& AValue)
{
  if (AValue.IsEmpty())
    return std::string();
  // Date-times are of the float kind too, so they are excluded here and take their standard text
  // instead of a bare number.
  if (AValue.Kind() == tkFloat && !AValue.IsDateTime())
    return FloatToStr(AValue.AsExtended());
  return AValue.ToString();
}

TQx_XmlElement* AddCDataSection(TQx_XmlElement* AParent, std::string_view AText)
{
  TQx_XmlElement* section = AddXmlElement(AParent, "CDATA");
  // The kind is what makes this a CDATA section, and ReadCDataSections looks for the kind, not the
  // name.
  section->setKind(qxData);
  section->setRawValue(std::string(AText));
  return section;
}

bool ReadCDataSections(const TQx_XmlElement* ANode, std::string& AText)
{
  // Cleared first so that nothing old remains when no section exists. An empty section still
  // returns true, with empty text.
  AText.clear();
  bool found = false;
  if (const TQx_XmlNodes* children = ANode->nodes())
    for (const TQx_XmlElement* child : *children)
      if (child->kind() == qxData) {
        AText += child->getRawValue();
        found = true;
      }
  return found;
}

TQx_XmlElement* CreateXmlDeclaration(TQx_XmlDocument& ADocument, bool AStandalone)
{
  // Has no parent because it becomes the root; until setRoot takes it over, the unique_ptr frees
  // it if a step throws.
  auto declaration = std::make_unique<TQx_XmlElement>(&ADocument, nullptr, "", "xml");
  declaration->setKind(qxDocument);
  declaration->setAttributeRaw("version", "1.0");
  declaration->setAttributeRaw("encoding", "UTF-8");
  if (AStandalone)
    declaration->setAttributeRaw("standalone", "yes");
  // Taken before the move, which leaves declaration empty.
  TQx_XmlElement* root = declaration.get();
  ADocument.setRoot(std::move(declaration));
  return root;
}

void ReadJSONKeyValues(const TJSONValue* AData, const std::function<void(std::string AKey, const TJSONValue& AValue)>& AEntry)
{
  const TJSONValue* values = AData ? FindJSONMember(*AData, "Values") : nullptr;
  if (!values || !values->IsArray())
    return;
  // Entries are reported in array order, repeated keys included, so the callback decides which one
  // wins. Passing the key's length keeps a key with a zero character in it whole.
  for (const TJSONValue& entry : values->GetArray()) {
    const TJSONValue* key = FindJSONMember(entry, "Key");
    const TJSONValue* value = FindJSONMember(entry, "Value");
    // The document holds decoded text: escapes such as \n and \" arrive as the characters, so a
    // map written as JSON reads back holding every character it held. Taking the escaped form
    // instead would turn each line break into a backslash and an n and drop single quotes, a little
    // more text lost with every round trip.
    if (key && key->IsString() && value)
      AEntry(std::string(key->GetString(), key->GetStringLength()), *value);
  }
}

void AssignCollection(TCollection& ATarget, const TCollection* ASource)
{
  // Handles nullptr here instead of passing it to Assign.
  if (ASource)
    ATarget.Assign(ASource);
  else
    ATarget.Clear();
}
