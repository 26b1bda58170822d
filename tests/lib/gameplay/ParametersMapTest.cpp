// The parameters map's JSON form: every value kind, records, and entries that do not fit.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "common/TestSupport.h"
#include "lib/formats/Quelmar.JSON.h"
#include "lib/gameplay/Quelmar.Utils.Parameters.h"
#include "platform/Generics.h"
#include "platform/Types3D.h"

namespace {

// Used for its ordinals: Blue is written as 2.
enum class TColour { Red, Green, Blue };

// A record type the map has no JSON form for, so it is written as null.
struct TSize {
  int32_t cx = 0, cy = 0;
};

// Writes the map as JSON text and reads it back into a new map.
TQuelmarParametersMap RoundTrip(const TQuelmarParametersMap& AMap, std::string* AText = nullptr)
{
  const std::string text = JSONToText(*AMap.ToJSON());
  if (AText)
    *AText = text;
  TJSONDocument doc;
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a failed parse
  // the read still runs.
  EXPECT_TRUE(ParseJSONText(text, doc)) << text;
  TQuelmarParametersMap back;
  back.FromJSON(&doc);
  return back;
}

TQuelmarParametersMap Read(const char* AJson)
{
  TJSONDocument doc;
  EXPECT_TRUE(ParseJSONText(AJson, doc)) << AJson;
  TQuelmarParametersMap map;
  map.FromJSON(&doc);
  // The document ends with this function, so the map returned must hold values of its own.
  return map;
}

} // namespace

// Each value is written alone and compared as exact text. The int64 is one beyond 2^53 in size and
// the unsigned value is 2^64 - 1, so a detour through double would change the digits. A double
// that is whole, like 2.0, is written without a point. Values with no JSON form keep their key and
// get null.
TEST(ParametersMap, ValuesAndTheirJsonText)
{
  // Declared before the rows, as one of them holds its address.
  TObject object;
  const struct {
    TValue value;
    const char* json;
  } rows[] = {
      {TValue::FromInteger(-7), "-7"},
      {TValue::FromInt64(INT64_C(-9007199254740993)), "-9007199254740993"},
      {TValue::From(UINT64_C(18446744073709551615)), "18446744073709551615"},
      {TValue::FromDouble(3.5), "3.5"},
      {TValue::FromDouble(2.0), "2"},
      {TValue::FromDouble(1.5e-7), "1.5E-7"},
      {TValue::FromDouble(-2.5e20), "-2.5E20"},
      {TValue::FromBoolean(true), "true"},
      {TValue::FromString("a \"q\" \\ \n é"), "\"a \\\"q\\\" \\\\ \\n é\""},
      {TValue::FromChar(u'x'), "\"x\""},
      {TValue::From(TColour::Blue), "2"},
      {TValue::From(TPoint(3, -4)), R"({"Class":"TPoint","FloatArrayValue":[3,-4]})"},
      {TValue::From(TPointF(1.5f, -0.25f)), R"({"Class":"TPointF","FloatArrayValue":[1.5,-0.25]})"},
      {TValue::From(TSize{1, 2}), "null"},
      {TValue::FromObject(&object), "null"},
      {TValue::From(TSet<TColour>{TColour::Red}), "null"},
      {TValue(), "null"},
  };
  for (const auto& row : rows) {
    TQuelmarParametersMap map;
    map.AddOrSetValue("p", row.value);
    EXPECT_EQ(JSONToText(*map.ToJSON()), std::string(R"({"Values":[{"Key":"p","Value":)") + row.json + "}]}")
        << row.json;
  }
}

// Writes one map with many kinds of value and reads it back. JSON stores no type names for plain
// numbers, so the reader chooses by form and size: INT32_MIN still fits an Integer, while 2^40
// becomes an Int64. Records carry their class name and return as the same type.
TEST(ParametersMap, RoundTripKeepsTypes)
{
  TQuelmarParametersMap map;
  map.AddOrSetValue("int", TValue::FromInteger(INT32_MIN));
  map.AddOrSetValue("int64", TValue::FromInt64(INT64_C(1) << 40));
  map.AddOrSetValue("int64min", TValue::FromInt64(std::numeric_limits<int64_t>::min()));
  map.AddOrSetValue("double", TValue::FromDouble(3.5));
  map.AddOrSetValue("tiny", TValue::FromDouble(1.5e-7));
  map.AddOrSetValue("huge", TValue::FromDouble(1e20));
  map.AddOrSetValue("bool", TValue::FromBoolean(false));
  map.AddOrSetValue("text", TValue::FromString("line\nbreak \"and\" quotes"));
  map.AddOrSetValue("point", TValue::From(TPoint(3, -4)));
  map.AddOrSetValue("point3d", TValue::From(TPoint3D(1, 2, 3)));
  map.AddOrSetValue("vector", TValue::From(TVector3D(1, 2, 3, 0)));
  // Fractions such as 0.125 are exact in binary, so the comparison needs no tolerance.
  map.AddOrSetValue("quat", TValue::From(TQuaternion3D(0.5f, 0.25f, 0.125f, 0.75f)));
  map.AddOrSetValue("matrix", TValue::From(TMatrix::Create(1, 2, 3, 4, 5, 6, 7, 8, 9)));
  map.AddOrSetValue("matrix3d", TValue::From(TMatrix3D::Create(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)));
  map.AddOrSetValue("colour", TValue::From(TAlphaColorF(0.5f, 0.25f, 1, 0.125f)));

  const TQuelmarParametersMap back = RoundTrip(map);
  // Compares the order of the keys too, and stops here if one is missing, since the lookups below
  // depend on them.
  ASSERT_EQ(back.Keys(), map.Keys());
  EXPECT_EQ(back.Value("int").TypeName(), "Integer");
  EXPECT_EQ(back.Value("int").AsInteger(), INT32_MIN);
  EXPECT_EQ(back.Value("int64").Kind(), tkInt64);
  EXPECT_EQ(back.Value("int64").AsInt64(), INT64_C(1) << 40);
  EXPECT_EQ(back.Value("int64min").AsInt64(), std::numeric_limits<int64_t>::min());
  for (const char* name : {"double", "tiny", "huge"}) {
    EXPECT_EQ(back.Value(name).Kind(), tkFloat) << name;
    // Compared exactly: the text must carry enough digits to give back the same double.
    EXPECT_EQ(back.Value(name).AsDouble(), map.Value(name).AsDouble()) << name;
  }
  EXPECT_EQ(back.Value("bool").TypeName(), "Boolean");
  EXPECT_FALSE(back.Value("bool").AsBoolean());
  EXPECT_EQ(back.Value("text").AsString(), "line\nbreak \"and\" quotes");
  EXPECT_EQ(back.Value("point").AsType<TPoint>(), TPoint(3, -4));
  EXPECT_EQ(back.Value("point3d").AsType<TPoint3D>(), TPoint3D(1, 2, 3));
  EXPECT_EQ(back.Value("vector").AsType<TVector3D>(), TVector3D(1, 2, 3, 0));
  EXPECT_EQ(back.Value("quat").AsType<TQuaternion3D>(), TQuaternion3D(0.5f, 0.25f, 0.125f, 0.75f));
  EXPECT_EQ(back.Value("matrix").AsType<TMatrix>(), map.Value("matrix").AsType<TMatrix>());
  EXPECT_EQ(back.Value("matrix3d").AsType<TMatrix3D>(), map.Value("matrix3d").AsType<TMatrix3D>());
  EXPECT_EQ(back.Value("colour").AsType<TAlphaColorF>(), TAlphaColorF(0.5f, 0.25f, 1, 0.125f));
}

TEST(ParametersMap, ANumberWithoutPointOrExponentReadsAsAnInteger)
{
  TQuelmarParametersMap map;
  // Shows the type lost on the way: the double 2.0 is written as 2 and reads back as an Integer.
  map.AddOrSetValue("two", TValue::FromDouble(2.0));
  EXPECT_EQ(RoundTrip(map).Value("two").TypeName(), "Integer");
  // The same rule on text written by hand. 2.0 has a point and 1e3 an exponent, so both are floats
  // even though they are whole. 4294967296 is 2^32, too large for 32 bits, and becomes an Int64.
  const TQuelmarParametersMap read = Read(R"({"Values":[{"Key":"a","Value":2.0},{"Key":"b","Value":1e3},)"
                                          R"({"Key":"c","Value":4294967296},{"Key":"d","Value":12}]})");
  EXPECT_EQ(read.Value("a").Kind(), tkFloat);
  EXPECT_EQ(read.Value("b").Kind(), tkFloat);
  EXPECT_EQ(read.Value("b").AsDouble(), 1000.0);
  EXPECT_EQ(read.Value("c").Kind(), tkInt64);
  EXPECT_EQ(read.Value("c").AsInt64(), INT64_C(4294967296));
  EXPECT_EQ(read.Value("d").TypeName(), "Integer");
}

TEST(ParametersMap, RecordsRoundHalvesToEvenAndNeedTheirNumbers)
{
  const TQuelmarParametersMap map =
      Read(R"({"Values":[{"Key":"p","Value":{"Class":"TPoint","FloatArrayValue":[2.5,-3.5]}},)"
           R"({"Key":"short","Value":{"Class":"TPoint3D","FloatArrayValue":[1,2]}},)"
           R"({"Key":"unknown","Value":{"Class":"TSize","FloatArrayValue":[1,2]}},)"
           R"({"Key":"noarray","Value":{"Class":"TPoint"}},)"
           R"({"Key":"extra","Value":{"Class":"TPointF","FloatArrayValue":[1,2,3]}}]})");
  // Halves go to the even neighbour: 2.5 becomes 2 and -3.5 becomes -4. Rounding away from zero
  // would give 3 for the first.
  EXPECT_EQ(map.Value("p").AsType<TPoint>(), TPoint(2, -4));
  // Two numbers where three are needed, a class that is not known, and no array at all: each keeps
  // its key with an empty value instead of being skipped.
  for (const char* name : {"short", "unknown", "noarray"}) {
    ASSERT_TRUE(map.ContainsKey(name)) << name;
    EXPECT_TRUE(map.Value(name).IsEmpty()) << name;
  }
  // Numbers beyond those the record needs are ignored.
  EXPECT_EQ(map.Value("extra").AsType<TPointF>(), TPointF(1, 2));
}

TEST(ParametersMap, EntriesThatDoNotFit)
{
  const TQuelmarParametersMap map =
      Read(R"({"Values":[7,{"Key":"missing"},{"Key":"null","Value":null},{"Key":"array","Value":[1]},)"
           R"({"Key":3,"Value":1},{"Value":2},{"Key":"dup","Value":1},{"Key":"dup","Value":"two"}]})");
  // Skipped are the bare number, the entry without a value, the numeric key and the entry without
  // a key. A null or an array as value still keeps its key, but with nothing in it.
  EXPECT_EQ(map.Keys(), (std::vector<std::string>{"null", "array", "dup"}));
  EXPECT_TRUE(map.Value("null").IsEmpty());
  EXPECT_TRUE(map.Value("array").IsEmpty());
  // The later duplicate wins, even though it changes the value from a number to a string.
  EXPECT_EQ(map.Value("dup").AsString(), "two");

  TJSONDocument doc;
  ASSERT_TRUE(ParseJSONText(R"({"Values":[{"Key":"first","Value":1},)"
                            R"({"Key":"bad","Value":{"Class":"TPointF","FloatArrayValue":[1,"x"]}},)"
                            R"({"Key":"after","Value":2}]})",
                            doc));
  TQuelmarParametersMap partial;
  // A text among a record's numbers raises an exception instead of leaving an empty value. Reading
  // stops there: "first" is already in the map, while "bad" and "after" never get in.
  EXPECT_EQ(qvtest::MessageOf<EInvalidCast>([&] { partial.FromJSON(&doc); }), "Invalid class typecast");
  EXPECT_EQ(partial.Keys(), (std::vector<std::string>{"first"}));
}

TEST(ParametersMap, AssignCopiesAllPairs)
{
  TQuelmarParametersMap a, b;
  a.AddOrSetValue("x", TValue::FromInteger(1));
  a.AddOrSetValue("y", TValue::FromString("two"));
  b.AddOrSetValue("z", TValue::FromBoolean(true));
  b.Assign(&a);
  // The target's own "z" is gone, and the copied keys keep the source's order.
  EXPECT_EQ(b.Keys(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(b.Value("y").AsString(), "two");
  // A null source leaves an empty map.
  b.Assign(nullptr);
  EXPECT_TRUE(b.IsEmpty());
}
