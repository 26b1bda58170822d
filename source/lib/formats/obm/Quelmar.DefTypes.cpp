/*
 * Holds the shared base of the model definitions: reading and writing their JSON members, the id
 * lookup table and the list for the second reading pass. While a tree is read, FromJSON fills
 * definitions through the ReadJSON helpers, and TLateResolveList keeps those whose references
 * wait, with a pointer to their JSON object. ResolveAll then visits the waiting ones in order.
 * Each Id holds a pointer to the table of its collection, so assigning an Id marks that table
 * stale. A stale table must be Reset and filed again before Find is used.
 */
#include "lib/formats/obm/Quelmar.DefTypes.h"

#include <cmath>

#include "platform/Exceptions.h"

// ---- the depth of hierarchies -------------------------------------------------------------------

TDefTreeReadLevel::TDefTreeReadLevel(int& ALevel, const char* AWhat) : FLevel(ALevel)
{
  // Checked before the increment: a constructor that throws runs no destructor, so FLevel must
  // still be unchanged at that point. At MaxDefTreeDepth - 1 one more level is accepted, at
  // MaxDefTreeDepth none.
  if (FLevel >= MaxDefTreeDepth)
    throw Exception(Format("failed to read model - %s nested deeper than %d levels", AWhat, MaxDefTreeDepth));
  ++FLevel;
}

// ---- TCustomDef -------------------------------------------------------------------------------

std::string TCustomDef::ClassName() const
{
  const std::string qualified = QualifiedClassName();
  // A generic name such as "TRefDef<Quelmar.DefTypes.TMaterialDef>" keeps its argument whole.
  const size_t bracket = qualified.find('<');
  // The search runs backwards from the bracket, so dots inside the argument are not seen.
  // "Quelmar.DefTypes.TRefDef<Quelmar.DefTypes.TMaterialDef>" gives
  // "TRefDef<Quelmar.DefTypes.TMaterialDef>"; a name without a bracket is searched from its end.
  const size_t dot = qualified.rfind('.', bracket == std::string::npos ? std::string::npos : bracket);
  return dot == std::string::npos ? qualified : qualified.substr(dot + 1);
}

int64_t TCustomDef::GetSize() const
{
  // sizeof does not follow the dynamic type, so fields added by a subclass are not counted here.
  return static_cast<int64_t>(sizeof(TCustomDef)) + StringByteSize(Id);
}

TQuelmarAssetsPackage* TCustomDef::GetAssetsPackage() const
{
  throw Exception(Format("TODO: override TCustomDef.GetAssetsPackage() in %s", ClassName()));
}

TJSONValue TCustomDef::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object(rapidjson::kObjectType);
  // The virtual name is written, so a subclass's object carries its own type although the base
  // writes the member.
  JSONAddString(object, "Type", QualifiedClassName(), AAllocator);
  JSONAddString(object, "Id", Id, AAllocator);
  return object;
}

void TCustomDef::FromJSON(TModelDef*, const TJSONValue& AValue)
{
  // Assigning goes through TDefId, which marks the holding collection's table stale. A numeric
  // member 7 becomes the Id "7".
  Id = ReadJSONString(AValue, "Id", Id);
}

bool TCustomDef::LateResolveFromJSON(TModelDef*, const TJSONValue&)
{
  return true;
}

// ---- member readers ---------------------------------------------------------------------------

std::string TCustomDef::ReadJSONText(const TJSONValue& AValue, std::string_view AKey, std::string_view ADefault)
{
  const TJSONValue* member = FindJSONMember(AValue, AKey);
  return member ? JSONValueToText(*member) : std::string(ADefault);
}

std::string TCustomDef::ReadJSONString(const TJSONValue& AValue, std::string_view AKey, std::string_view ADefault)
{
  // The decoded text: reading back what the writer escaped must give the original string, or a
  // backslash would double on every save.
  const TJSONValue* member = FindJSONMember(AValue, AKey);
  // The explicit length keeps text that follows an embedded NUL character.
  if (member && member->IsString())
    return std::string(member->GetString(), member->GetStringLength());
  if (member && member->IsNumber())
    return JSONNumberToText(*member);
  return std::string(ADefault);
}

double TCustomDef::ReadJSONFloat(const TJSONValue& AValue, std::string_view AKey, double ADefault)
{
  const TJSONValue* member = FindJSONMember(AValue, AKey);
  return member && member->IsNumber() ? member->GetDouble() : ADefault;
}

int32_t TCustomDef::ReadJSONInt(const TJSONValue& AValue, std::string_view AKey, int32_t ADefault)
{
  const TJSONValue* member = FindJSONMember(AValue, AKey);
  if (!member || !member->IsNumber())
    return ADefault;
  if (member->IsInt())
    return member->GetInt();
  // RapidJSON answers IsDouble only for numbers stored as doubles, so wider integers stop here and
  // are not rounded.
  if (!member->IsDouble())
    return ADefault; // an integer beyond 32 bits
  const double d = member->GetDouble();
  // The range is tested before the cast because converting a double outside it is undefined. 5.0
  // gives 5, 5.5 gives the default, and NaN fails the comparisons and gives the default too.
  if (d >= -2147483648.0 && d <= 2147483647.0 && std::trunc(d) == d)
    return static_cast<int32_t>(d);
  return ADefault;
}

bool TCustomDef::ReadJSONBool(const TJSONValue& AValue, std::string_view AKey, bool ADefault)
{
  const TJSONValue* member = FindJSONMember(AValue, AKey);
  return member && member->IsBool() ? member->GetBool() : ADefault;
}

TPoint3D TCustomDef::ReadJSONPoint3D(const TJSONValue& AValue, std::string_view AKey, const TPoint3D& ADefault)
{
  // Arrays and objects read as empty text and so also give the default, while a JSON null reads as
  // "null" and goes to the converter. The matrix, colour and GUID readers work the same way.
  const std::string text = ReadJSONText(AValue, AKey, "");
  return text.empty() ? ADefault : StrToPoint3D(text);
}

TMatrix3D TCustomDef::ReadJSONMatrix3D(const TJSONValue& AValue, std::string_view AKey, const TMatrix3D& ADefault)
{
  const std::string text = ReadJSONText(AValue, AKey, "");
  return text.empty() ? ADefault : StrToMatrix3D(text);
}

TAlphaColorF TCustomDef::ReadJSONColorF(const TJSONValue& AValue, std::string_view AKey, const TAlphaColorF& ADefault)
{
  const std::string text = ReadJSONText(AValue, AKey, "");
  return text.empty() ? ADefault : StrToColorF(text);
}

TGUID TCustomDef::ReadJSONGUID(const TJSONValue& AValue, std::string_view AKey, const TGUID& ADefault)
{
  const std::string text = ReadJSONText(AValue, AKey, "");
  return text.empty() ? ADefault : StringToGUID(text);
}

bool TCustomDef::HasJSONKey(const TJSONValue& AValue, std::string_view AKey)
{
  return FindJSONMember(AValue, AKey) != nullptr;
}

bool TCustomDef::IsJSONValueOf(const TJSONValue& AValue, std::string_view AKey, TJSONValueClass AClass)
{
  const TJSONValue* member = FindJSONMember(AValue, AKey);
  return member && IsJSONValueOfClass(*member, AClass);
}

const TJSONValue* TCustomDef::ReadJSONArray(const TJSONValue& AValue, std::string_view AKey)
{
  const TJSONValue* member = FindJSONMember(AValue, AKey);
  // A missing member passes through as a null pointer that the caller must test. A member that is
  // present but holds JSON null is not an array and raises.
  if (member && !member->IsArray())
    throw EInvalidCast("Invalid class typecast");
  return member;
}

const TJSONValue* TCustomDef::ReadJSONObject(const TJSONValue& AValue, std::string_view AKey)
{
  const TJSONValue* member = FindJSONMember(AValue, AKey);
  if (member && !member->IsObject())
    throw EInvalidCast("Invalid class typecast");
  return member;
}

const TJSONValue& TCustomDef::CheckJSONObject(const TJSONValue& AValue)
{
  if (!AValue.IsObject())
    throw EInvalidCast("Invalid class typecast");
  return AValue;
}

// ---- TLateResolveList -------------------------------------------------------------------------

void TLateResolveList::Add(TCustomDef* ADef, const TJSONValue& AValue)
{
  // The index stores the position that the push_back below will fill. Checking first leaves the
  // entries untouched when the definition is a duplicate.
  if (!FIndex.emplace(ADef, FEntries.size()).second)
    throw EDuplicateKeyError("Duplicates not allowed");
  FEntries.push_back({ADef, &AValue});
}

void TLateResolveList::AddOrSetValue(TCustomDef* ADef, const TJSONValue& AValue)
{
  // For a definition already listed, emplace changes nothing and returns its existing position, so
  // the entry keeps its place in the resolving order and only its object is replaced.
  const auto [it, added] = FIndex.emplace(ADef, FEntries.size());
  if (added)
    FEntries.push_back({ADef, &AValue});
  else
    FEntries[it->second].Value = &AValue;
}

void TLateResolveList::AddOwned(std::unique_ptr<TCustomDef> ADef, const TJSONValue& AValue)
{
  // The raw pointer has to be taken before the move, which leaves ADef null.
  Add(ADef.get(), AValue);
  FOwned.push_back(std::move(ADef));
}

void TLateResolveList::Clear()
{
  // The entries and the index go before the owned definitions, so neither still points at a
  // definition while it is being freed.
  FEntries.clear();
  FIndex.clear();
  FOwned.clear();
}

void TLateResolveList::ResolveAll(TModelDef* AModel)
{
  // By index: a definition may register further ones while it resolves.
  for (size_t i = 0; i < FEntries.size(); ++i) {
    // Copied, not referenced: an entry added during the call can make the vector reallocate, which
    // would leave a reference dangling.
    const TEntry entry = FEntries[i];
    entry.Def->LateResolveFromJSON(AModel, *entry.Value);
  }
}

// ---- TDefId and TDefIdIndex -------------------------------------------------------------------

TDefId& TDefId::Assign(std::string&& AValue)
{
  // The cast selects the assignment of std::string. Without it the overload of TDefId would be
  // chosen, which calls Assign again without end.
  static_cast<std::string&>(*this) = std::move(AValue);
  if (FIndex)
    FIndex->Invalidate();
  return *this;
}

TDefIdIndex::TDefIdIndex(bool AIgnoreCase)
    : FIgnoreCase(AIgnoreCase), FKeys(0, THash{AIgnoreCase}, TEqual{AIgnoreCase})
{
}

void TDefIdIndex::Join(TCustomDef& ADef)
{
  TDefIdIndex*& index = ADef.Id.FIndex;
  // The earlier table may still have this definition filed, so it has to be refilled before it
  // answers again. Joining does not file the definition here; that is a separate call to File.
  if (index && index != this)
    index->Invalidate();
  index = this;
}

void TDefIdIndex::Leave(TCustomDef& ADef)
{
  if (ADef.Id.FIndex == this)
    ADef.Id.FIndex = nullptr;
  // Stale even though only one member left: its key is still filed and the positions of the
  // members behind it have shifted.
  FStale = true;
}

bool TDefIdIndex::Holds(const TCustomDef& ADef) const
{
  return ADef.Id.FIndex == this;
}

void TDefIdIndex::Reset()
{
  FKeys.clear();
  FStale = false;
}

void TDefIdIndex::File(TCustomDef& ADef, int32_t APosition)
{
  // try_emplace leaves an existing key alone, so filing in list order makes the first of several
  // equal Ids win. The key is a copy of the text, which is why a later change of the Id does not
  // reach it and the table must be rebuilt.
  FKeys.try_emplace(ADef.Id.str(), TEntry{&ADef, APosition});
}

const TDefIdIndex::TEntry* TDefIdIndex::Find(std::string_view AKey) const
{
  // The hash and the comparison are both transparent, so the view is looked up without building a
  // string.
  const auto it = FKeys.find(AKey);
  return it == FKeys.end() ? nullptr : &it->second;
}

size_t TDefIdIndex::THash::operator()(std::string_view AKey) const noexcept
{
  // FNV-1a over the bytes, folded to lower case for the case-insensitive tables.
  uint64_t h = 1469598103934665603ull;
  // Keys that TEqual calls equal must hash alike, so both take the same IgnoreCase setting. If
  // only the comparison ignored case, "Mesh" and "mesh" could land in different buckets and be
  // missed.
  for (char c : AKey)
    h = (h ^ static_cast<unsigned char>(IgnoreCase ? AsciiLower(c) : c)) * 1099511628211ull;
  return static_cast<size_t>(h);
}

bool TDefIdIndex::TEqual::operator()(std::string_view A, std::string_view B) const noexcept
{
  return IgnoreCase ? SameText(A, B) : A == B;
}
