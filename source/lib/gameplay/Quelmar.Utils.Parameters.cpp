/*
 * Keeps named values of mixed types and converts them to and from JSON without losing which record
 * type a value had. Writing sends each entry through ValueToJSON, and reading picks a converter by
 * the kind of the JSON value. Records go both ways through one table of forms, which turns a
 * record into a flat list of numbers and back, so a further record type needs an entry there and
 * no new branch.
 */
#include "lib/gameplay/Quelmar.Utils.Parameters.h"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "lib/gameplay/Quelmar.Utils.Gameplay.h"
#include "platform/Exceptions.h"
#include "platform/Threading.h"
#include "platform/Types3D.h"

namespace {

// One record type of the JSON form: its class name, how many numbers it takes, and how its
// fields map to and from those numbers (in the order the form lists them).
struct TRecordForm {
  // Has to equal the type name given to FromRecord in Read, because ValueToJSON finds the form by
  // the value's type name and RecordFromJSON by this text.
  std::string_view ClassName;
  // May not exceed 16, the size of the number buffers in ValueToJSON and RecordFromJSON.
  size_t Count;
  // Fills the first Count places of ANumbers and must leave none of them unset when it returns
  // true.
  bool (*Write)(const TValue& AValue, float* ANumbers); // false when the value is not of the type
  // Expects at least Count numbers; the caller checks that. The form of TPoint raises EInvalidCast
  // for a number that does not fit 32 bits.
  TValue (*Read)(const double* ANumbers);
};

template <class T>
bool Fields(const TValue& AValue, T& ARecord)
{
  return AValue.TryAsType<T>(ARecord);
}

// Rounds to the nearest integer, halves to even, as the platform's Round does.
int32_t RoundToInt(double AValue)
{
  // With the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
  const double r = std::nearbyint(AValue);
  // The range test is written in the negative so that NaN, for which both comparisons are false,
  // is refused as well. It has to precede the cast, which is undefined for a double outside the
  // range of int32_t.
  if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()))
    throw EInvalidCast("Invalid class typecast");
  return static_cast<int32_t>(r);
}

// JSON numbers arrive as doubles while the records take single precision, so 0.1 comes back as the
// nearest float.
float F(double AValue)
{
  return static_cast<float>(AValue);
}

const std::array<TRecordForm, 8> RecordForms = {{
    {"TPoint", 2,
     [](const TValue& v, float* n) {
       TPoint p;
       if (!Fields(v, p))
         return false;
       n[0] = static_cast<float>(p.X), n[1] = static_cast<float>(p.Y);
       return true;
     },
     [](const double* n) { return TValue::FromRecord(TPoint(RoundToInt(n[0]), RoundToInt(n[1])), "TPoint"); }},
    {"TPointF", 2,
     [](const TValue& v, float* n) {
       TPointF p;
       if (!Fields(v, p))
         return false;
       n[0] = p.X, n[1] = p.Y;
       return true;
     },
     [](const double* n) { return TValue::FromRecord(TPointF(F(n[0]), F(n[1])), "TPointF"); }},
    {"TPoint3D", 3,
     [](const TValue& v, float* n) {
       TPoint3D p;
       if (!Fields(v, p))
         return false;
       n[0] = p.X, n[1] = p.Y, n[2] = p.Z;
       return true;
     },
     [](const double* n) { return TValue::FromRecord(TPoint3D(F(n[0]), F(n[1]), F(n[2])), "TPoint3D"); }},
    {"TVector3D", 4,
     [](const TValue& v, float* n) {
       TVector3D p;
       if (!Fields(v, p))
         return false;
       n[0] = p.X, n[1] = p.Y, n[2] = p.Z, n[3] = p.W;
       return true;
     },
     [](const double* n) {
       return TValue::FromRecord(TVector3D(F(n[0]), F(n[1]), F(n[2]), F(n[3])), "TVector3D");
     }},
    {"TQuaternion3D", 4,
     [](const TValue& v, float* n) {
       TQuaternion3D q;
       if (!Fields(v, q))
         return false;
       n[0] = q.X, n[1] = q.Y, n[2] = q.Z, n[3] = q.W;
       return true;
     },
     [](const double* n) {
       return TValue::FromRecord(TQuaternion3D(F(n[0]), F(n[1]), F(n[2]), F(n[3])), "TQuaternion3D");
     }},
    {"TMatrix", 9,
     [](const TValue& v, float* n) {
       TMatrix m;
       if (!Fields(v, m))
         return false;
       // Nine numbers in steps of the first index: number 5 is element (1, 2). Read uses the same
       // formula, and the two must stay alike.
       for (int i = 0; i < 9; ++i)
         n[i] = m(i / 3, i % 3);
       return true;
     },
     [](const double* n) {
       TMatrix m;
       for (int i = 0; i < 9; ++i)
         m(i / 3, i % 3) = F(n[i]);
       return TValue::FromRecord(m, "TMatrix");
     }},
    {"TMatrix3D", 16,
     [](const TValue& v, float* n) {
       TMatrix3D m;
       if (!Fields(v, m))
         return false;
       for (int i = 0; i < 16; ++i)
         n[i] = m.Element(i);
       return true;
     },
     [](const double* n) {
       TMatrix3D m;
       for (int i = 0; i < 16; ++i)
         m.Element(i) = F(n[i]);
       return TValue::FromRecord(m, "TMatrix3D");
     }},
    {"TAlphaColorF", 4,
     [](const TValue& v, float* n) {
       TAlphaColorF c;
       if (!Fields(v, c))
         return false;
       n[0] = c.R, n[1] = c.G, n[2] = c.B, n[3] = c.A;
       return true;
     },
     [](const double* n) { return TValue::FromRecord(TAlphaColorF(F(n[0]), F(n[1]), F(n[2]), F(n[3])), "TAlphaColorF"); }},
}};

// The match is exact. The result points into the constant table, so it stays valid and is not to
// be freed.
const TRecordForm* FindRecordForm(std::string_view AClassName)
{
  for (const TRecordForm& form : RecordForms)
    if (form.ClassName == AClassName)
      return &form;
  return nullptr;
}

TJSONValue ValueToJSON(const TValue& AValue, TJSONAllocator& AAlloc)
{
  switch (AValue.Kind()) {
  case tkInteger:
  case tkInt64:
    // Read as unsigned, since the upper half of the UInt64 range does not fit the signed 64-bit
    // integer used for the other types.
    if (AValue.TypeName() == "UInt64")
      return TJSONValue(AValue.AsType<uint64_t>());
    return TJSONValue(static_cast<int64_t>(AValue.AsInt64()));
  case tkEnumeration:
    // Boolean is an enumeration by kind, so it is singled out by name to become true or false
    // instead of 1 or 0.
    if (AValue.TypeName() == "Boolean")
      return TJSONValue(AValue.AsBoolean());
    return TJSONValue(static_cast<int64_t>(AValue.AsOrdinal()));
  case tkFloat:
    return TJSONValue(AValue.AsExtended());
  case tkRecord:
  case tkMRecord:
    // A record type without a form, or a value its Write refuses, falls through to null; the entry
    // keeps its name but loses its value.
    if (const TRecordForm* form = FindRecordForm(AValue.TypeName())) {
      float numbers[16];
      if (form->Write(AValue, numbers)) {
        TJSONValue object(rapidjson::kObjectType);
        JSONAddString(object, "Class", form->ClassName, AAlloc);
        TJSONValue array(rapidjson::kArrayType);
        for (size_t i = 0; i < form->Count; ++i)
          array.PushBack(TJSONValue(static_cast<double>(numbers[i])), AAlloc);
        JSONAddMember(object, "FloatArrayValue", std::move(array), AAlloc);
        return object;
      }
    }
    return TJSONValue();
  default: {
    // Characters and strings of every kind; sets, objects, methods, arrays and the empty value
    // have no JSON form here: null.
    std::string text;
    if (!AValue.IsEmpty() && AValue.TryAsType(text))
      return JSONString(text, AAlloc);
    return TJSONValue();
  }
  }
}

// The narrowest type that holds the number wins: 5 gives an Integer, 3000000000 an Int64,
// 10000000000000000000 a UInt64, while 5.0 stays a Double. The last line is reached just by
// integers too large for Int64.
TValue NumberFromJSON(const TJSONValue& ANumber)
{
  // RapidJSON keeps a number with a point or an exponent as a double, so the text decides.
  if (ANumber.IsDouble())
    return TValue::FromDouble(ANumber.GetDouble());
  if (ANumber.IsInt())
    return TValue::FromInteger(ANumber.GetInt());
  if (ANumber.IsInt64())
    return TValue::FromInt64(ANumber.GetInt64());
  return TValue::From(ANumber.GetUint64());
}

TValue RecordFromJSON(const TJSONValue& AObject)
{
  const TJSONValue* className = FindJSONMember(AObject, "Class");
  const TJSONValue* numbers = FindJSONMember(AObject, "FloatArrayValue");
  if (!className || !className->IsString() || !numbers || !numbers->IsArray())
    return TValue();
  // An unknown class is given up before its numbers are looked at, so a non-number in that array
  // raises nothing.
  const TRecordForm* form = FindRecordForm(std::string_view(className->GetString(), className->GetStringLength()));
  if (!form)
    return TValue();
  double values[16] = {};
  size_t count = 0;
  for (const TJSONValue& n : numbers->GetArray()) {
    if (!n.IsNumber())
      throw EInvalidCast("Invalid class typecast");
    // Surplus numbers are counted but not stored, which keeps the buffer from overflowing. For
    // TPoint, [1, 2, 3] gives (1, 2), while [1] gives the empty value below.
    if (count < form->Count)
      values[count] = n.GetDouble();
    ++count;
  }
  // A record with numbers missing would be a silently wrong value: it stays empty.
  if (count < form->Count)
    return TValue();
  return form->Read(values);
}

} // namespace

TValue TQuelmarParametersMap::Value(const std::string& AName) const
{
  // An absent name and a name stored with the empty value give the same result; use Find to tell
  // them apart.
  const TValue* value = Find(AName);
  return value ? *value : TValue();
}

void TQuelmarParametersMap::Assign(const TQuelmarParametersMap* ASource)
{
  TMonitorGuard guard(this);
  // Checked before Clear, which would otherwise empty the source too.
  if (ASource == this)
    return;
  // The monitor held is that of this map alone, so the caller has to keep ASource unchanged during
  // the copy.
  Clear();
  if (ASource)
    for (const auto& [name, value] : *ASource)
      AddOrSetValue(name, value);
}

std::unique_ptr<TJSONDocument> TQuelmarParametersMap::ToJSON() const
{
  return KeyValuesToJSON(*this, ValueToJSON);
}

void TQuelmarParametersMap::FromJSON(const TJSONValue* AData)
{
  Clear();
  ReadJSONKeyValues(AData, [this](std::string key, const TJSONValue& value) {
    // Stays empty for null and arrays. The entry is added all the same, so the parameters after it
    // keep their position in the order.
    TValue typed;
    if (value.IsNumber())
      typed = NumberFromJSON(value);
    else if (value.IsBool())
      typed = TValue::FromBoolean(value.GetBool());
    else if (value.IsObject())
      typed = RecordFromJSON(value);
    else if (value.IsString())
      typed = TValue(std::string(value.GetString(), value.GetStringLength()));
    AddOrSetValue(key, std::move(typed));
  });
}
