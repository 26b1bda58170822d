#pragma once
// TValue: the run-time library's typed value. It holds nothing (empty), an integer (32 or 64
// bits, plus the smaller integer types), a character, a string, a Boolean, an enumeration member
// (ordinal and name), a floating-point number (Single, Double, Extended, or a date-time), an
// object reference, or any copyable record or array (by its C++ type; TypeName() is the type's
// name, "TPoint3D" for ::TPoint3D).
//
// Conversions are checked: AsType<T> and the As... shorthands convert where the platform does
// (integers to wider integers and to floats, floats between precisions, a character to a string,
// an object to a base class) and raise EInvalidCast "Invalid class typecast" otherwise. An empty
// value converts to every type's default (0, "", False, nullptr). ToString gives the standard
// text: "(empty)", decimal integers, "True"/"False", enumeration names, floats in the invariant
// general form, date-times as DateTimeToStr, strings unchanged.
#include "platform/ClassRegistry.h"
#include "platform/Exceptions.h"

#include <any>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

enum TTypeKind : uint8_t {
  tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass, tkMethod, tkWChar,
  tkLString, tkWString, tkVariant, tkArray, tkRecord, tkInterface, tkInt64, tkDynArray, tkUString,
  tkClassRef, tkPointer, tkProcedure, tkMRecord
};

// An enumeration type as TValue sees it: its name and its members' names in ordinal order.
// Instances are long-lived (usually a static per enumeration).
struct TEnumTypeInfo {
  std::string_view Name;
  std::span<const std::string_view> Names;
};

// Opt-in: declare `const TEnumTypeInfo& GetEnumTypeInfo(MyEnum)` next to an enumeration and
// TValue::From / AsType know its name and members' names.
template <class E>
concept HasEnumTypeInfo = requires(E e) {
  { GetEnumTypeInfo(e) } -> std::convertible_to<const TEnumTypeInfo&>;
};

class TValue {
public:
  TValue() = default;
  TValue(int32_t v) { *this = FromInteger(v); }
  TValue(int64_t v) { *this = FromInt64(v); }
  TValue(bool v) { *this = FromBoolean(v); }
  TValue(float v) { *this = FromSingle(v); }
  TValue(double v) { *this = FromDouble(v); }
  TValue(const char* v) { *this = FromString(v ? std::string(v) : std::string()); }
  TValue(std::string v) { *this = FromString(std::move(v)); }
  TValue(std::string_view v) { *this = FromString(std::string(v)); }

  static TValue Empty() { return TValue(); }
  static TValue FromInteger(int32_t v) { return MakeOrdinal(tkInteger, "Integer", v); }
  static TValue FromInt64(int64_t v) { return MakeOrdinal(tkInt64, "Int64", v); }
  static TValue FromBoolean(bool v);
  static TValue FromSingle(float v) { return MakeFloat("Single", v); }
  static TValue FromDouble(double v) { return MakeFloat("Double", v); }
  static TValue FromExtended(double v) { return MakeFloat("Extended", v); }
  static TValue FromDateTime(double v) { return MakeFloat("TDateTime", v); }
  static TValue FromString(std::string v);
  static TValue FromChar(char16_t v);
  // A member of an enumeration; the name comes from the type info (empty beyond its range).
  static TValue FromOrdinal(const TEnumTypeInfo& AType, int64_t AOrdinal);
  // A member of an enumeration known only by its names here.
  static TValue FromEnumeration(std::string_view ATypeName, int64_t AOrdinal, std::string_view AName);
  static TValue FromObject(TObject* v);
  // Any copyable record or array, tagged with its type name (default: the C++ class name).
  template <class T>
  static TValue FromRecord(const T& v, std::string_view ATypeName = {});
  // The value of a C++ object by its type: integers, floats, bool, strings, enumerations,
  // TObject pointers, std::vector (tkDynArray), anything else copyable as a record.
  template <class T>
  static TValue From(const T& v);

  TTypeKind Kind() const { return FKind; }
  const std::string& TypeName() const { return FTypeName; }
  bool IsEmpty() const { return FKind == tkUnknown; }
  bool IsObject() const { return FKind == tkClass; }
  bool IsOrdinal() const;
  bool IsDateTime() const { return FKind == tkFloat && FTypeName == "TDateTime"; }

  // Checked conversion (see above).
  template <class T>
  T AsType() const;
  template <class T>
  bool TryAsType(T& result) const;
  // True when AsType<T> would succeed (an empty value counts as any type unless told otherwise).
  template <class T>
  bool IsType(bool EmptyAsAnyType = true) const
  {
    if (IsEmpty())
      return EmptyAsAnyType;
    T unused{};
    return TryAsType(unused);
  }

  std::string AsString() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsExtended() const;
  float AsSingle() const { return AsType<float>(); }
  double AsDouble() const { return AsExtended(); }
  bool AsBoolean() const;
  int64_t AsOrdinal() const;
  TObject* AsObject() const;
  char16_t AsChar() const;

  std::string ToString() const;

private:
  static TValue MakeOrdinal(TTypeKind kind, std::string_view typeName, int64_t v);
  static TValue MakeFloat(std::string_view typeName, double v);
  [[noreturn]] static void InvalidCast();

  bool TryInt64(int64_t& out) const;
  bool TryFloat(double& out) const;
  bool TryString(std::string& out) const;
  bool TryBoolean(bool& out) const;

  TTypeKind FKind = tkUnknown;
  std::string FTypeName;
  union {
    int64_t FInt = 0; // ordinals, Booleans, characters
    double FFloat;
    TObject* FObject;
  };
  std::string FText;  // strings, characters, enumeration names
  std::any FRecord;   // records and arrays
  const TEnumTypeInfo* FEnum = nullptr;
};

// ---------------------------------------------------------------------------------------------
// templates

namespace detail {

template <class T>
struct TIsVector : std::false_type {};
template <class T, class A>
struct TIsVector<std::vector<T, A>> : std::true_type {};

template <class T>
constexpr std::string_view IntegerTypeName()
{
  if constexpr (std::is_same_v<T, int8_t>)
    return "ShortInt";
  else if constexpr (std::is_same_v<T, uint8_t>)
    return "Byte";
  else if constexpr (std::is_same_v<T, int16_t>)
    return "SmallInt";
  else if constexpr (std::is_same_v<T, uint16_t>)
    return "Word";
  else if constexpr (std::is_same_v<T, int32_t>)
    return "Integer";
  else if constexpr (std::is_same_v<T, uint32_t>)
    return "Cardinal";
  else if constexpr (std::is_same_v<T, uint64_t>)
    return "UInt64";
  else
    return "Int64";
}

} // namespace detail

template <class T>
TValue TValue::FromRecord(const T& v, std::string_view ATypeName)
{
  TValue r;
  r.FKind = detail::TIsVector<T>::value ? tkDynArray : tkRecord;
  r.FTypeName = ATypeName.empty() ? TypeDisplayName(typeid(T)) : std::string(ATypeName);
  r.FRecord = v;
  return r;
}

template <class T>
TValue TValue::From(const T& v)
{
  if constexpr (std::is_same_v<T, bool>)
    return FromBoolean(v);
  else if constexpr (std::is_same_v<T, char16_t>)
    return FromChar(v);
  else if constexpr (std::is_integral_v<T>) {
    static_assert(!std::is_same_v<T, char>, "a char is ambiguous here: use FromString or FromChar");
    if constexpr (sizeof(T) < 8)
      return MakeOrdinal(tkInteger, detail::IntegerTypeName<T>(), static_cast<int64_t>(v));
    else
      return MakeOrdinal(tkInt64, detail::IntegerTypeName<T>(), static_cast<int64_t>(v));
  } else if constexpr (std::is_same_v<T, float>)
    return FromSingle(v);
  else if constexpr (std::is_same_v<T, double>)
    return FromDouble(v);
  else if constexpr (std::is_same_v<T, long double>)
    return FromExtended(static_cast<double>(v));
  else if constexpr (std::is_convertible_v<const T&, std::string_view>)
    return FromString(std::string(std::string_view(v)));
  else if constexpr (std::is_enum_v<T>) {
    if constexpr (HasEnumTypeInfo<T>)
      return FromOrdinal(GetEnumTypeInfo(v), static_cast<int64_t>(v));
    else
      return FromEnumeration(TypeDisplayName(typeid(T)), static_cast<int64_t>(v), {});
  } else if constexpr (std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<T>>>)
    return FromObject(const_cast<TObject*>(static_cast<const TObject*>(v)));
  else
    return FromRecord(v);
}

template <class T>
bool TValue::TryAsType(T& result) const
{
  if (IsEmpty()) {
    result = T{};
    return true;
  }
  if constexpr (std::is_same_v<T, bool>) {
    return TryBoolean(result);
  } else if constexpr (std::is_same_v<T, char16_t>) {
    if (FKind != tkWChar)
      return false;
    result = static_cast<char16_t>(FInt);
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    int64_t v;
    if (!TryInt64(v))
      return false;
    if constexpr (std::is_same_v<T, uint64_t>) {
      result = static_cast<uint64_t>(v); // the bits of an Int64 or UInt64 value
      return true;
    } else {
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) || v > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return false;
      result = static_cast<T>(v);
      return true;
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    double v;
    if (!TryFloat(v))
      return false;
    result = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return TryString(result);
  } else if constexpr (std::is_enum_v<T>) {
    if (FKind != tkEnumeration || FTypeName == "Boolean")
      return false;
    if constexpr (HasEnumTypeInfo<T>) {
      if (FTypeName != GetEnumTypeInfo(T{}).Name)
        return false;
    } else if (FTypeName != TypeDisplayName(typeid(T))) {
      return false;
    }
    result = static_cast<T>(FInt);
    return true;
  } else if constexpr (std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<T>>>) {
    if (FKind != tkClass)
      return false;
    if (FObject == nullptr) {
      result = nullptr;
      return true;
    }
    auto* typed = dynamic_cast<T>(FObject);
    if (typed == nullptr)
      return false;
    result = typed;
    return true;
  } else {
    const T* stored = std::any_cast<T>(&FRecord);
    if (stored == nullptr)
      return false;
    result = *stored;
    return true;
  }
}

template <class T>
T TValue::AsType() const
{
  T result{};
  if (!TryAsType(result))
    InvalidCast();
  return result;
}
