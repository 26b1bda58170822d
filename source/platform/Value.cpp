/*
 * Builds tagged values and converts them back with checks. Each factory sets a kind, a type name
 * and one member of a union, so a reader has to test the kind before it touches the payload. The
 * Try functions report a mismatch by returning false, and the As shorthands reach them through
 * AsType, which turns that false into EInvalidCast. Text for characters, Booleans and known
 * enumeration members is fixed at construction, and ToString later returns it as stored.
 */
#include "platform/Value.h"

#include "platform/SysUtils.h"

#include <cstdio>

TValue TValue::MakeOrdinal(TTypeKind kind, std::string_view typeName, int64_t v)
{
  TValue r;
  r.FKind = kind;
  r.FTypeName = typeName;
  r.FInt = v;
  return r;
}

TValue TValue::MakeFloat(std::string_view typeName, double v)
{
  TValue r;
  r.FKind = tkFloat;
  r.FTypeName = typeName;
  r.FFloat = v;
  return r;
}

void TValue::InvalidCast()
{
  throw EInvalidCast("Invalid class typecast");
}

TValue TValue::FromBoolean(bool v)
{
  TValue r = MakeOrdinal(tkEnumeration, "Boolean", v ? 1 : 0);
  r.FText = v ? "True" : "False";
  return r;
}

TValue TValue::FromString(std::string v)
{
  TValue r;
  r.FKind = tkUString;
  r.FTypeName = "string";
  r.FText = std::move(v);
  return r;
}

TValue TValue::FromChar(char16_t v)
{
  // The value is held twice: the UTF-16 unit in FInt serves AsChar, and the UTF-8 text serves
  // AsString and ToString.
  TValue r = MakeOrdinal(tkWChar, "Char", v);
  r.FText = Utf16ToUtf8(std::u16string_view(&v, 1));
  return r;
}

TValue TValue::FromOrdinal(const TEnumTypeInfo& AType, int64_t AOrdinal)
{
  TValue r = MakeOrdinal(tkEnumeration, AType.Name, AOrdinal);
  // Only the address is kept, so the type info must outlive the value and its copies.
  r.FEnum = &AType;
  // The sign is tested before the unsigned cast. With three names, ordinal 7 leaves FText empty
  // and ToString gives "7".
  if (AOrdinal >= 0 && static_cast<uint64_t>(AOrdinal) < AType.Names.size())
    r.FText = AType.Names[static_cast<size_t>(AOrdinal)];
  return r;
}

TValue TValue::FromEnumeration(std::string_view ATypeName, int64_t AOrdinal, std::string_view AName)
{
  TValue r = MakeOrdinal(tkEnumeration, ATypeName, AOrdinal);
  r.FText = AName;
  return r;
}

TValue TValue::FromObject(TObject* v)
{
  TValue r;
  r.FKind = tkClass;
  // A null object still has kind tkClass, so IsEmpty is false for it although ToString prints
  // "(empty)".
  r.FTypeName = v ? v->ClassName() : std::string("TObject");
  r.FObject = v;
  return r;
}

bool TValue::IsOrdinal() const
{
  return FKind == tkInteger || FKind == tkInt64 || FKind == tkEnumeration || FKind == tkChar || FKind == tkWChar;
}

// Integers convert to integers (range checked by the caller); nothing else does.
bool TValue::TryInt64(int64_t& out) const
{
  if (FKind != tkInteger && FKind != tkInt64)
    return false;
  out = FInt;
  return true;
}

// Floats convert between precisions; integers convert to floats.
bool TValue::TryFloat(double& out) const
{
  if (FKind == tkFloat) {
    out = FFloat;
    return true;
  }
  if (FKind == tkInteger || FKind == tkInt64) {
    // UInt64 values are stored as their bit pattern: 2^64-1 sits in FInt as -1 and would become
    // -1.0 without the unsigned cast.
    out = FTypeName == "UInt64" ? static_cast<double>(static_cast<uint64_t>(FInt)) : static_cast<double>(FInt);
    return true;
  }
  return false;
}

bool TValue::TryString(std::string& out) const
{
  // Enumerations are refused even though their name is in FText.
  if (FKind != tkUString && FKind != tkString && FKind != tkLString && FKind != tkWString && FKind != tkChar &&
      FKind != tkWChar)
    return false;
  out = FText;
  return true;
}

bool TValue::TryBoolean(bool& out) const
{
  if (FKind != tkEnumeration || FTypeName != "Boolean")
    return false;
  out = FInt != 0;
  return true;
}

std::string TValue::AsString() const
{
  return AsType<std::string>();
}

int32_t TValue::AsInteger() const
{
  // An Int64 value outside the 32-bit range, such as 3000000000, raises EInvalidCast instead of
  // being truncated.
  return AsType<int32_t>();
}

int64_t TValue::AsInt64() const
{
  return AsType<int64_t>();
}

double TValue::AsExtended() const
{
  return AsType<double>();
}

bool TValue::AsBoolean() const
{
  return AsType<bool>();
}

int64_t TValue::AsOrdinal() const
{
  if (IsEmpty())
    return 0;
  // Accepts Booleans, characters and enumeration members, which AsInt64 rejects.
  if (!IsOrdinal())
    InvalidCast();
  return FInt;
}

TObject* TValue::AsObject() const
{
  if (IsEmpty())
    return nullptr;
  if (FKind != tkClass)
    InvalidCast();
  return FObject;
}

char16_t TValue::AsChar() const
{
  return AsType<char16_t>();
}

std::string TValue::ToString() const
{
  switch (FKind) {
  case tkUnknown:
    return "(empty)";
  case tkInteger:
  case tkInt64:
    return FTypeName == "UInt64" ? UIntToStr(static_cast<uint64_t>(FInt)) : IntToStr(FInt);
  case tkEnumeration:
    return FText.empty() ? IntToStr(FInt) : FText;
  case tkFloat:
    return IsDateTime() ? DateTimeToStr(FFloat) : FloatToStr(FFloat);
  case tkChar:
  case tkWChar:
  case tkString:
  case tkLString:
  case tkWString:
  case tkUString:
    return FText;
  case tkClass: {
    if (FObject == nullptr)
      return "(empty)";
    char address[2 + 16 + 1];
    std::snprintf(address, sizeof address, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(FObject)));
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on the chained operator+ form.
    std::string text = "(";
    // ClassName is called on the stored pointer, so the object must still be alive here.
    text.append(FObject->ClassName()).append(" @ ").append(address).append(")");
    return text;
  }
  case tkRecord:
  case tkMRecord:
    return "(record)";
  case tkArray:
  case tkDynArray:
    return "(array)";
  default:
    return "(" + FTypeName + ")";
  }
}
