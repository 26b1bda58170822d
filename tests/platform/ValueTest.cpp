/*
 * Checks a variant value that remembers the type it was made from and converts only where that
 * type allows. Values go in through constructors or From-style factories, are inspected by kind,
 * type name and text, and come out through As conversions, where a mismatch raises EInvalidCast.
 * An empty value is the exception and yields the default of each type tried here. Most tests are
 * tables whose rows pair a value with its expected outcome, and the refusals go through one shared
 * helper.
 */
#include <gtest/gtest.h>

#include "platform/Components.h"
#include "platform/SysUtils.h"
#include "platform/Types3D.h"
#include "platform/Value.h"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

enum class TInterp { Linear, Quadratic, Cubic };
// Indexed by the enumerator's ordinal, so the order must follow TInterp: ordinal 2 reads as
// "Cubic". An ordinal past the end, such as 7, has no name and prints as a number.
constexpr std::array<std::string_view, 3> kInterpNames{"Linear", "Quadratic", "Cubic"};
const TEnumTypeInfo kInterpInfo{"TInterp", kInterpNames};
// The argument's value is unused; its type alone selects the overload that supplies the names for
// TInterp.
const TEnumTypeInfo& GetEnumTypeInfo(TInterp)
{
  return kInterpInfo;
}

// Has no GetEnumTypeInfo overload here, so it covers enumerations without registered names; the
// type name is still expected to be "TPlain".
enum class TPlain { A, B };

// Returns false when f finishes normally. Any other exception type passes through and fails the
// test, and a wrong message is reported although the result is still true.
bool RaisesInvalidCast(const std::function<void()>& f)
{
  try {
    f();
  } catch (const EInvalidCast& e) {
    EXPECT_EQ(e.Message(), "Invalid class typecast");
    return true;
  }
  return false;
}

} // namespace

TEST(Value, EmptyConvertsToEveryDefault)
{
  TValue v;
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_EQ(v.Kind(), tkUnknown);
  EXPECT_EQ(v.ToString(), "(empty)");
  EXPECT_EQ(v.AsInteger(), 0);
  EXPECT_EQ(v.AsInt64(), 0);
  EXPECT_EQ(v.AsExtended(), 0.0);
  EXPECT_EQ(v.AsString(), "");
  EXPECT_FALSE(v.AsBoolean());
  EXPECT_EQ(v.AsObject(), nullptr);
  EXPECT_EQ(v.AsType<TPoint3D>().X, 0.0f);
  // By default an empty value counts as any type, in line with its conversions giving defaults.
  // Passing false asks whether the value really holds that type.
  EXPECT_TRUE(v.IsType<int32_t>());
  EXPECT_FALSE(v.IsType<int32_t>(false));
  EXPECT_TRUE(TValue::Empty().IsEmpty());
}

TEST(Value, KindsAndTypeNames)
{
  struct {
    TValue value;
    TTypeKind kind;
    const char* typeName;
  } cases[] = {
      {TValue(int32_t(5)), tkInteger, "Integer"},
      {TValue(int64_t(5)), tkInt64, "Int64"},
      {TValue::From(int16_t(-3)), tkInteger, "SmallInt"},
      {TValue::From(uint8_t(3)), tkInteger, "Byte"},
      {TValue::From(uint64_t(3)), tkInt64, "UInt64"},
      {TValue(true), tkEnumeration, "Boolean"},
      {TValue(1.5f), tkFloat, "Single"},
      {TValue(1.5), tkFloat, "Double"},
      {TValue::FromExtended(1.5), tkFloat, "Extended"},
      {TValue::FromDateTime(45000.5), tkFloat, "TDateTime"},
      {TValue("text"), tkUString, "string"},
      {TValue::FromChar(u'x'), tkWChar, "Char"},
      {TValue::From(TInterp::Cubic), tkEnumeration, "TInterp"},
      {TValue::From(TPoint3D(1, 2, 3)), tkRecord, "TPoint3D"},
      {TValue::From(std::vector<int32_t>{1, 2}), tkDynArray, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.Kind(), c.kind) << c.typeName;
    // An empty expected name skips the check; the dynamic array row uses this.
    if (*c.typeName) {
      EXPECT_EQ(c.value.TypeName(), c.typeName);
    }
    EXPECT_FALSE(c.value.IsEmpty());
  }
  // Kind is tkFloat for both, so IsDateTime is what tells a date from a plain Double.
  EXPECT_TRUE(TValue::FromDateTime(1).IsDateTime());
  EXPECT_FALSE(TValue(1.0).IsDateTime());
}

TEST(Value, StandardText)
{
  // A Single is widened to double before printing, so 0.1f shows its own rounding error at 15
  // significant digits. The largest uint64_t must not print as -1, and a null object reads as
  // empty.
  struct {
    TValue value;
    std::string text;
  } cases[] = {
      {TValue(int32_t(-42)), "-42"},
      {TValue(int64_t(9000000000)), "9000000000"},
      {TValue::From(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {TValue(true), "True"},
      {TValue(false), "False"},
      {TValue(0.5), "0.5"},
      {TValue(2.0), "2"},
      {TValue(0.1f), "0.100000001490116"},
      {TValue("unchanged ; text"), "unchanged ; text"},
      {TValue::FromChar(u'\u00e9'), "\u00e9"},
      {TValue::From(TInterp::Quadratic), "Quadratic"},
      {TValue::FromOrdinal(kInterpInfo, 7), "7"}, // beyond the names: the ordinal
      {TValue::FromEnumeration("TAlign", 2, "Client"), "Client"},
      {TValue::From(TPoint3D(1, 2, 3)), "(record)"},
      {TValue::From(std::vector<float>{1}), "(array)"},
      {TValue::FromObject(nullptr), "(empty)"},
      {TValue::FromDateTime(EncodeDate(2024, 3, 9)), DateTimeToStr(EncodeDate(2024, 3, 9))},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.value.ToString(), c.text);
}

TEST(Value, CheckedConversions)
{
  // Each row: a value and which conversions succeed.
  struct {
    // Integers widen to floating point, but 7.0 is not turned back into an integer even though it
    // is whole. Digits in a string are not parsed, and a Boolean is neither a number nor text.
    const char* what;
    TValue value;
    bool toInt32, toInt64, toFloat, toString, toBool;
  } cases[] = {
      {"int32", TValue(int32_t(7)), true, true, true, false, false},
      {"small int64", TValue(int64_t(7)), true, true, true, false, false},
      {"big int64", TValue(int64_t(5000000000)), false, true, true, false, false},
      {"double", TValue(7.0), false, false, true, false, false},
      {"single", TValue(7.0f), false, false, true, false, false},
      {"string of digits", TValue("7"), false, false, false, true, false},
      {"Boolean", TValue(true), false, false, false, false, true},
      {"enumeration", TValue::From(TInterp::Linear), false, false, false, false, false},
      {"char", TValue::FromChar(u'7'), false, false, false, true, false},
      {"record", TValue::From(TPoint3D()), false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TValue& v = c.value;
    // The helper reports a refusal, so its result is negated to compare with the table's
    // "succeeds" columns.
    EXPECT_EQ(!RaisesInvalidCast([&] { v.AsInteger(); }), c.toInt32);
    EXPECT_EQ(!RaisesInvalidCast([&] { v.AsInt64(); }), c.toInt64);
    EXPECT_EQ(!RaisesInvalidCast([&] { v.AsExtended(); }), c.toFloat);
    EXPECT_EQ(!RaisesInvalidCast([&] { v.AsSingle(); }), c.toFloat);
    EXPECT_EQ(!RaisesInvalidCast([&] { v.AsString(); }), c.toString);
    EXPECT_EQ(!RaisesInvalidCast([&] { v.AsBoolean(); }), c.toBool);
    // IsType must agree with the conversion, so it depends on the content too: an Int64 of 7
    // counts as int32_t, while 5000000000 does not fit and is refused.
    EXPECT_EQ(v.IsType<int32_t>(), c.toInt32);
    EXPECT_EQ(v.IsType<std::string>(), c.toString);
  }
  EXPECT_EQ(TValue(int64_t(-5)).AsInteger(), -5);
  EXPECT_EQ(TValue(int32_t(3)).AsExtended(), 3.0);
  EXPECT_EQ(TValue(0.1).AsSingle(), 0.1f);
  EXPECT_EQ(TValue("abc").AsString(), "abc");
  EXPECT_EQ(TValue::FromChar(u'Z').AsString(), "Z");
  EXPECT_EQ(TValue::FromChar(u'Z').AsChar(), u'Z');
  EXPECT_TRUE(TValue(true).AsBoolean());
  // Narrow integer targets are range checked.
  EXPECT_EQ(TValue(int32_t(200)).AsType<uint8_t>(), 200);
  // 300 is above 255 and must be refused, not wrapped to 44; likewise -1 must not become 65535.
  EXPECT_TRUE(RaisesInvalidCast([] { TValue(int32_t(300)).AsType<uint8_t>(); }));
  EXPECT_TRUE(RaisesInvalidCast([] { TValue(int32_t(-1)).AsType<uint16_t>(); }));
}

TEST(Value, OrdinalsAndEnumerations)
{
  EXPECT_EQ(TValue::From(TInterp::Cubic).AsOrdinal(), 2);
  EXPECT_EQ(TValue(true).AsOrdinal(), 1);
  EXPECT_EQ(TValue(int32_t(9)).AsOrdinal(), 9);
  EXPECT_EQ(TValue::FromChar(u'A').AsOrdinal(), 65);
  // Ordinals come from integers, characters, Booleans and enumerations; a float has none, even
  // when its value is whole.
  EXPECT_TRUE(RaisesInvalidCast([] { TValue(1.0).AsOrdinal(); }));
  EXPECT_EQ(TValue::From(TInterp::Cubic).AsType<TInterp>(), TInterp::Cubic);
  // Another enumeration, or a Boolean, is not a TInterp.
  EXPECT_TRUE(RaisesInvalidCast([] { TValue::From(TPlain::B).AsType<TInterp>(); }));
  // True has ordinal 1, which would be a valid TInterp, so the refusal must come from the type and
  // not from a range check.
  EXPECT_TRUE(RaisesInvalidCast([] { TValue(true).AsType<TInterp>(); }));
  EXPECT_EQ(TValue::From(TPlain::B).AsType<TPlain>(), TPlain::B);
  EXPECT_EQ(TValue::From(TPlain::B).TypeName(), "TPlain");
}

TEST(Value, RecordsKeepTheirTypeAndContent)
{
  TValue p = TValue::From(TPoint3D(1, 2, 3));
  TPoint3D back = p.AsType<TPoint3D>();
  EXPECT_EQ(back.X, 1.0f);
  EXPECT_EQ(back.Z, 3.0f);
  EXPECT_TRUE(p.IsType<TPoint3D>());
  EXPECT_FALSE(p.IsType<TPointF>());
  // TVector3D also begins with X, Y and Z, yet a record is given back only as the exact type it
  // was stored as.
  EXPECT_TRUE(RaisesInvalidCast([&] { p.AsType<TVector3D>(); }));
  TValue copy = p; // a copy holds its own record
  EXPECT_EQ(copy.AsType<TPoint3D>().Y, 2.0f);
  // The given name is only a label for TypeName; reading the record back still goes by its C++
  // type.
  TValue named = TValue::FromRecord(TPoint(3, -4), "TPoint");
  EXPECT_EQ(named.TypeName(), "TPoint");
  EXPECT_EQ(named.AsType<TPoint>().Y, -4);
  TValue bytes = TValue::From(std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(bytes.AsType<std::vector<uint8_t>>().size(), 3u);
}

TEST(Value, ObjectsConvertToTheirClassOrABase)
{
  // Declared before the value that points to it, so it outlives that value.
  TComponent component(nullptr);
  TValue v = TValue::From(&component);
  EXPECT_EQ(v.Kind(), tkClass);
  EXPECT_EQ(v.TypeName(), "TComponent");
  EXPECT_EQ(v.AsObject(), &component);
  // Conversion follows the object's class chain: a TComponent passes as its base TPersistent, and
  // the unrelated TCollection is refused.
  EXPECT_EQ(v.AsType<TPersistent*>(), &component);
  EXPECT_TRUE(RaisesInvalidCast([&] { v.AsType<TCollection*>(); }));
  EXPECT_TRUE(RaisesInvalidCast([] { TValue(int32_t(1)).AsObject(); }));
  // Only the start of the text is compared, because the object's address follows and changes from
  // run to run. rfind with position 0 can match only at the very beginning.
  EXPECT_EQ(v.ToString().rfind("(TComponent @ ", 0), 0u);
}
