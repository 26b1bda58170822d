/*
 * Keeps a definition's free-form tags and converts them to and from members of its JSON object.
 * SetTag is the one gate through which FromJSON and the typed setters store a value, so the
 * dictionary holds just integers, strings, floating-point numbers and Booleans. ToJSON picks a
 * writer by that kind, while FromJSON takes the kind from the JSON type and, for numbers, from
 * their text.
 */
#include "lib/formats/obm/Quelmar.DefTypes.Meta.h"

#include <cmath>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace {

// The kinds of value a tag may hold.
enum class TTagKind { Integer, String, Float, Bool, Other };

TTagKind TagKind(const TValue& AValue)
{
  switch (AValue.Kind()) {
  case tkInteger:
  case tkInt64:
    return TTagKind::Integer;
  case tkChar:
  case tkWChar:
  case tkString:
  case tkLString:
  case tkWString:
  case tkUString:
    return TTagKind::String;
  case tkFloat:
    return TTagKind::Float;
  case tkEnumeration:
    // A Boolean is an enumeration to TValue, so its type name is what tells it from other
    // enumerations, which are refused.
    return AValue.TypeName() == "Boolean" ? TTagKind::Bool : TTagKind::Other;
  default:
    return TTagKind::Other;
  }
}

} // namespace

TValue TMetaDef::GetTag(std::string_view AName) const
{
  const TValue* tag = FTags.Find(std::string(AName));
  return tag ? *tag : TValue();
}

void TMetaDef::SetTag(std::string_view AName, const TValue& AValue)
{
  // Checked before the store, so a refused value leaves an existing tag of that name as it was.
  if (TagKind(AValue) == TTagKind::Other)
    throw Exception("TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
  FTags.AddOrSetValue(std::string(AName), AValue);
}

TJSONValue TMetaDef::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object = TCustomDef::ToJSON(AAllocator);
  for (const auto& [name, value] : FTags) {
    switch (TagKind(value)) {
    // The cast to unsigned writes a UInt64 whose AsInt64 is -1 as 18446744073709551615.
    case TTagKind::Integer:
      // The full 64 bits: a count cut to 32 bits would come back as another number.
      if (value.TypeName() == "UInt64")
        JSONAddMember(object, name, TJSONValue(static_cast<uint64_t>(value.AsInt64())), AAllocator);
      else
        JSONAddInt(object, name, value.AsInt64(), AAllocator);
      break;
    case TTagKind::String:
      JSONAddString(object, name, value.AsString(), AAllocator);
      break;
    case TTagKind::Bool:
      JSONAddBool(object, name, value.AsBoolean(), AAllocator);
      break;
    case TTagKind::Float:
      JSONAddFloat(object, name, value.AsExtended(), AAllocator);
      break;
    case TTagKind::Other:
      break;
    }
  }
  return object;
}

void TMetaDef::FromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  // Cleared before the object check below, so a value that is no object leaves no tags.
  Clear();
  TCustomDef::FromJSON(AModel, AValue);
  if (!AValue.IsObject())
    return;
  for (auto it = AValue.MemberBegin(); it != AValue.MemberEnd(); ++it) {
    std::string_view name(it->name.GetString(), it->name.GetStringLength());
    // Strips one pair of quotes. The length test keeps a lone quote character, which is both front
    // and back, from being cut.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
      name = name.substr(1, name.size() - 2);
    // Names that become equal after trimming share one tag, and the later member wins.
    const std::string key = Trim(name);
    const TJSONValue& value = it->value;
    if (value.IsNumber()) {
      // The number as its text reads: an exponent marks a floating-point number as surely as a
      // decimal point does, so a float written as 1E-5 comes back as a float.
      const std::string text = JSONNumberToText(value);
      // Infinity and NaN bypass the text test. Otherwise 12 becomes an integer, 12.0 and 1E5
      // floating-point numbers.
      if (value.IsDouble() && !std::isfinite(value.GetDouble()))
        SetTag(key, TValue::FromDouble(value.GetDouble()));
      else if (text.find_first_of(".,eE") != std::string::npos)
        SetTag(key, TValue::FromDouble(StrToFloat(text, InvariantFormatSettings)));
      else
        SetTag(key, TValue::FromInt64(StrToInt64(text)));
    } else if (value.IsBool()) {
      SetTag(key, TValue::FromBoolean(value.GetBool()));
    } else if (value.IsString()) {
      SetTag(key, TValue::FromString(std::string(value.GetString(), value.GetStringLength())));
    }
  }
}
