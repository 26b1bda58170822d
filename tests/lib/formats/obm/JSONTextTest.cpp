// JSON text: the number writer, string escaping, the indented form and the parser's limits; documents
// built with packed number arrays.
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "lib/formats/Quelmar.JSON.h"
#include "platform/Allocation.h"
#include "platform/Exceptions.h"

namespace {

TEST(JSONTextTest, NumberTextIsInvariantGeneralForm)
{
  TJSONDocument doc(rapidjson::kObjectType);
  auto& a = doc.GetAllocator();
  JSONAddFloat(doc, "half", 0.5, a);
  JSONAddFloat(doc, "one", 1.0, a);
  JSONAddFloat(doc, "single", static_cast<double>(0.1f), a);
  JSONAddInt(doc, "int", -3, a);
  JSONAddFloat(doc, "big", 1e20, a);
  JSONAddFloat(doc, "tiny", 1.5e-7, a);
  JSONAddMember(doc, "u64", TJSONValue(uint64_t(12345678901234567890u)), a);
  EXPECT_EQ(JSONToText(doc), R"({"half":0.5,"one":1,"single":0.100000001490116,"int":-3,"big":1E20,)"
                             R"("tiny":1.5E-7,"u64":12345678901234567890})");
}

TEST(JSONTextTest, NumbersReadBackWithFullPrecision)
{
  TJSONDocument doc;
  ASSERT_TRUE(ParseJSONText(R"([0.1, 0.100000001490116, 1E20, 1200.0, 7])", doc));
  EXPECT_EQ(doc[0].GetDouble(), 0.1);
  EXPECT_EQ(static_cast<float>(doc[1].GetDouble()), 0.1f);
  EXPECT_EQ(doc[2].GetDouble(), 1e20);
  EXPECT_TRUE(doc[3].IsDouble());
  EXPECT_TRUE(doc[4].IsInt());
  EXPECT_EQ(JSONToText(doc), "[0.1,0.100000001490116,1E20,1200,7]");
}

TEST(JSONTextTest, NumbersReadCorrectlyRoundedIntoRapidJsonKinds)
{
  enum TKind { Uint, Int, Uint64, Int64, Double };
  struct Case {
    const char* Text;
    TKind Kind;
    double Value;
  } cases[] = {
      // A zero with an exponent far out once went through undefined behaviour in the parser.
      {"0e300", Double, 0.0},
      {"-0.0E-400", Double, -0.0},
      {"0.000e37", Double, 0.0},
      {"1e-400", Double, 0.0},
      {"-0.00001e-330", Double, -0.0},
      {"9e308", Double, HUGE_VAL},
      {"-0.9e309", Double, -HUGE_VAL},
      {"2.5e-324", Double, 4.9406564584124654e-324},
      {"1.7976931348623157e308", Double, 1.7976931348623157e308},
      {"0.1", Double, 0.1},
      {"2.2250738585072011e-308", Double, 2.2250738585072011e-308},
      {"123456789012345678901234567890", Double, 1.2345678901234568e29},
      {"-0", Int, 0},
      {"4294967295", Uint, 4294967295.0},
      {"4294967296", Uint64, 4294967296.0},
      {"18446744073709551615", Uint64, 18446744073709551615.0},
      {"18446744073709551616", Double, 18446744073709551616.0},
      {"-2147483648", Int, -2147483648.0},
      {"-2147483649", Int64, -2147483649.0},
      {"-9223372036854775808", Int64, -9223372036854775808.0},
      {"-9223372036854775809", Double, -9223372036854775809.0},
      {"-Infinity", Double, -HUGE_VAL},
      {"Inf", Double, HUGE_VAL},
      // Past what the reader's own arithmetic gets exact: more digits, more places, exponents.
      {"0.1000000000000000055511151231257827", Double, 0.1},
      {"9007199254740993.0", Double, 9007199254740992.0},
      {"0.0000000000000000000000001", Double, 1e-25},
      {"1.7976931348623158e308", Double, 1.7976931348623157e308},
      {"1.7976931348623159e308", Double, HUGE_VAL},
      {"4.35E-7", Double, 4.35e-7},
  };
  for (const Case& c : cases) {
    TJSONDocument doc;
    ASSERT_TRUE(ParseJSONText(std::string("[") + c.Text + "]", doc)) << c.Text;
    const TJSONValue& v = doc[0];
    const TKind kind = v.IsDouble() ? Double : v.IsInt() ? Int : v.IsUint() ? Uint : v.IsUint64() ? Uint64 : Int64;
    EXPECT_EQ(kind, c.Kind) << c.Text;
    EXPECT_EQ(v.GetDouble(), c.Value) << c.Text;
    EXPECT_EQ(std::signbit(v.GetDouble()), std::signbit(c.Value)) << c.Text;
  }
  // Random numbers of every length and scale read as std::from_chars reads them.
  std::mt19937 rng(11);
  std::string text = "[";
  std::vector<std::string> numbers;
  for (int i = 0; i < 20000; ++i) {
    std::string number = rng() % 4 == 0 ? "-" : "";
    const int digits = 1 + int(rng() % 20), point = 1 + int(rng() % digits); // digits before the point
    for (int d = 0; d < digits; ++d) {
      if (d == point)
        number += '.';
      number += char('0' + (d == 0 && point > 1 ? 1 + rng() % 9 : rng() % 10)); // JSON has no leading zeros
    }
    if (rng() % 3 == 0)
      number += "E" + std::to_string(int(rng() % 80) - 40);
    numbers.push_back(number);
    text += (i ? "," : "") + number;
  }
  TJSONDocument doc;
  ASSERT_TRUE(ParseJSONText(text + "]", doc));
  for (size_t i = 0; i < numbers.size(); ++i) {
    double expected = 0;
    std::from_chars(numbers[i].data(), numbers[i].data() + numbers[i].size(), expected);
    ASSERT_EQ(doc[rapidjson::SizeType(i)].GetDouble(), expected) << numbers[i];
  }
  ASSERT_TRUE(ParseJSONText("[NaN, -NaN]", doc));
  EXPECT_TRUE(std::isnan(doc[0].GetDouble()) && std::isnan(doc[1].GetDouble()));
  // Exponents too large for any double stay refused by the reader.
  EXPECT_FALSE(ParseJSONText("[0e999]", doc));
  EXPECT_FALSE(ParseJSONText("[1e400]", doc));
}

TEST(JSONTextTest, NanAndInfinitiesStayReadable)
{
  TJSONDocument doc(rapidjson::kArrayType);
  doc.PushBack(TJSONValue(std::nan("")), doc.GetAllocator());
  doc.PushBack(TJSONValue(INFINITY), doc.GetAllocator());
  doc.PushBack(TJSONValue(-INFINITY), doc.GetAllocator());
  const std::string text = JSONToText(doc);
  EXPECT_EQ(text, "[NaN,Infinity,-Infinity]");
  TJSONDocument back;
  ASSERT_TRUE(ParseJSONText(text, back));
  EXPECT_TRUE(std::isnan(back[0].GetDouble()));
  EXPECT_EQ(back[2].GetDouble(), -INFINITY);
}

// The shortest Single text decides where nine digits are needed without reading the text back
// through std::from_chars or asking std::nextafter: over the edges of the float range, values
// about powers of ten and a spread of bit patterns, it writes what that definition gives.
TEST(JSONTextTest, ShortestSingleTextFollowsItsDefinition)
{
  const auto reference = [](float AValue) {
    char buf[64];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, AValue);
    double read = 0;
    std::from_chars(buf, r.ptr, read);
    const double value = AValue;
    const double up = std::nextafter(AValue, INFINITY), down = std::nextafter(AValue, -INFINITY);
    const double above = std::isinf(up) ? value + (value - down) : up;
    const double below = std::isinf(down) ? value - (above - value) : down;
    const double margin = (above - below) * 0x1p-21;
    if (std::fabs(read - (value + above) / 2) <= margin || std::fabs(read - (value + below) / 2) <= margin)
      r = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::general, 9);
    return std::string(buf, r.ptr);
  };
  std::vector<float> values{0.0f, -0.0f, 1e-45f, -1e-45f, 1.1754942e-38f, 1.17549435e-38f, 3.4028235e38f,
                            -3.4028235e38f, 7.038531e-26f, 0.1f, 8.589973e9f, 1e10f, 16777218.0f, 123456792.0f};
  for (int power = -45; power <= 38; ++power) {
    const float ten = std::pow(10.0f, float(power));
    values.insert(values.end(), {ten, std::nextafter(ten, 0.0f), std::nextafter(ten, INFINITY), -ten});
  }
  std::mt19937 random(11);
  while (values.size() < 100000) {
    const uint32_t bits = random();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value))
      values.push_back(value);
  }
  int nineDigits = 0;
  for (float value : values) {
    char buf[64];
    const std::string text(buf, SingleToText(buf, buf + sizeof buf, value));
    const std::string expected = reference(value);
    ASSERT_EQ(text, expected) << value;
    nineDigits += text != std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
  }
  EXPECT_GT(nineDigits, 0); // 7.038531e-26 at least
}

TEST(JSONTextTest, StringEscapes)
{
  TJSONDocument doc(rapidjson::kArrayType);
  const std::string text = std::string("/ \" \\ \n \t \x01 \xC3\xA4 \xF0\x9F\x98\x80 ") + '\0';
  doc.PushBack(JSONString(text, doc.GetAllocator()), doc.GetAllocator());
  EXPECT_EQ(JSONToText(doc), R"(["\/ \" \\ \n \t \u0001 )" "\xC3\xA4 \xF0\x9F\x98\x80" R"( \u0000"])");
  TJSONTextOptions ascii;
  ascii.EscapeNonAscii = true;
  ascii.EscapeSlash = false;
  EXPECT_EQ(JSONToText(doc, ascii), R"(["/ \" \\ \n \t \u0001 \u00E4 \uD83D\uDE00 \u0000"])");

  TJSONDocument back;
  ASSERT_TRUE(ParseJSONText(JSONToText(doc, ascii), back));
  EXPECT_EQ(std::string(back[0].GetString(), back[0].GetStringLength()), text);
}

TEST(JSONTextTest, DuplicateNamesAreKeptInOrder)
{
  TJSONDocument doc;
  ASSERT_TRUE(ParseJSONText(R"({"Type":"a","x":1,"Type":"b"})", doc));
  EXPECT_EQ(JSONToText(doc), R"({"Type":"a","x":1,"Type":"b"})");
  EXPECT_STREQ(FindJSONMember(doc, "Type")->GetString(), "a");
  EXPECT_EQ(FindJSONMember(doc, "type"), nullptr);
}

TEST(JSONTextTest, BeautifyGoldenText)
{
  TJSONDocument doc;
  ASSERT_TRUE(ParseJSONText(R"({"a":[1,2],"b":{}})", doc));
  EXPECT_EQ(BeautifyJSON(doc), "{\r\n"
                               "    \"a\": [\r\n"
                               "        1,\r\n"
                               "        2\r\n"
                               "    ],\r\n"
                               "    \"b\": {}\r\n"
                               "}");
  ASSERT_TRUE(ParseJSONText(R"({"p":"a/b","e":[],"o":{"x":0.5}})", doc));
  EXPECT_EQ(BeautifyJSON(doc), "{\r\n    \"p\": \"a/b\",\r\n    \"e\": [],\r\n    \"o\": {\r\n"
                               "        \"x\": 0.5\r\n    }\r\n}");
  ASSERT_TRUE(ParseJSONText("{}", doc));
  EXPECT_EQ(BeautifyJSON(doc), "{}");
}

TEST(JSONTextTest, ParserRefusesBadTextWithoutRaising)
{
  TJSONDocument doc;
  for (const char* bad : {"{", "", "{} x", "{\"a\":}", "[1,]"}) {
    EXPECT_FALSE(ParseJSONText(bad, doc)) << bad;
    EXPECT_TRUE(doc.IsNull());
  }
  EXPECT_TRUE(ParseJSONText("  {\"a\":1}\r\n", doc));
}

TEST(JSONTextTest, InPlaceParsingReadsAsCopyingAndKeepsStringsWhereTheyLie)
{
  // Numbers whose text decides their value (read again after escaped strings rewrote the text
  // before them), escapes, depth and the errors come out as the copying parser gives them.
  const std::string cases[] = {
      R"({"a\"b":"x\\y\u00e4\ud83d\ude00","n":[0e300,1e-400,0.1000000000000000055511151231257827,9e308,-0,7,18446744073709551615]})",
      R"(["\/\n",{"k":"\t","v":1.5e10},Infinity,-Infinity,"a"])",
      R"(["\"",0.1000000000000000055511151231257827,9007199254740993.0,2.5e-324,1.7976931348623158e308,4.35E-7,)"
      R"(0.0000000000000000000000001,123456789012345678901234567890,2.2250738585072011e-308,-0.0E-400])",
      "  {\"a\":1}\r\n",
      std::string("{\"a\":1}") + '\0' + "x",
      std::string(MaxJSONNestingDepth, '[') + std::string(MaxJSONNestingDepth, ']'),
      std::string(MaxJSONNestingDepth + 1, '[') + std::string(MaxJSONNestingDepth + 1, ']'),
      "{\"a\" 1}", "[1,]", "{} x", "", "\"open",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    TJSONDocument copied, inPlace;
    TJSONParseError copiedError, inPlaceError;
    const bool ok = ParseJSONText(text, copied, copiedError);
    std::string buffer = text;
    EXPECT_EQ(ParseJSONTextInPlace(std::span<char>(buffer.data(), buffer.size() + 1), inPlace, inPlaceError), ok);
    EXPECT_EQ(inPlaceError.Message, copiedError.Message);
    EXPECT_EQ(inPlaceError.TooDeep, copiedError.TooDeep);
    EXPECT_EQ(inPlace.IsNull(), copied.IsNull());
    // Values compare exactly (the text form would round doubles to 15 digits).
    EXPECT_TRUE(inPlace == copied);
  }

  std::string text = "{\"uri\":\"data:;base64," + std::string(1 << 20, 'A') + "\"}";
  TJSONDocument doc;
  ASSERT_TRUE(ParseJSONTextInPlace(std::span<char>(text.data(), text.size() + 1), doc));
  const TJSONValue& uri = doc["uri"];
  EXPECT_EQ(uri.GetStringLength(), 13u + (1u << 20));
  EXPECT_GE(uri.GetString(), text.data());
  EXPECT_LT(uri.GetString(), text.data() + text.size());

  // Text without its NUL is not read past its end.
  TJSONParseError error;
  std::string unterminated = "[1]";
  EXPECT_FALSE(ParseJSONTextInPlace(std::span<char>(unterminated.data(), unterminated.size()), doc, error));
  EXPECT_TRUE(doc.IsNull());
  EXPECT_EQ(error.Message, "JSON text to read in place must end with a NUL");
}

TEST(JSONTextTest, NestingDepthIsBounded)
{
  TJSONDocument doc;
  const auto nested = [](int ADepth) { return std::string(ADepth, '[') + std::string(ADepth, ']'); };
  EXPECT_TRUE(ParseJSONText(nested(MaxJSONNestingDepth), doc));
  EXPECT_FALSE(ParseJSONText(nested(MaxJSONNestingDepth + 1), doc));
  EXPECT_FALSE(ParseJSONText(std::string(1000000, '['), doc));
}

TEST(JSONTextTest, FailuresSayWhyAndWhere)
{
  // Depth is told apart from bad text: deep text may be well formed, it is only not read. The byte
  // named is the bracket that opens level 1025.
  struct Case {
    std::string Text;
    bool TooDeep;
    size_t Offset;
    std::string Message;
  } cases[] = {
      {"[1,]", false, 3, "invalid JSON at byte 3: Invalid value."},
      {"{\"a\" 1}", false, 5, "invalid JSON at byte 5: Missing a colon after a name of object member."},
      {"{} x", false, 3, "invalid JSON at byte 3: The document root must not be followed by other values."},
      {"", false, 0, "invalid JSON at byte 0: The document is empty."},
      {std::string(1025, '[') + std::string(1025, ']'), true, 1024, "JSON nested deeper than 1024 levels at byte 1024"},
      {"{\"a\":" + std::string(2000000, '['), true, 1028, "JSON nested deeper than 1024 levels at byte 1028"},
  };
  for (const Case& c : cases) {
    TJSONDocument doc;
    TJSONParseError error;
    error.Message = "stale";
    EXPECT_FALSE(ParseJSONText(c.Text, doc, error)) << c.Message;
    EXPECT_TRUE(doc.IsNull());
    EXPECT_EQ(error.TooDeep, c.TooDeep) << c.Message;
    EXPECT_EQ(error.Offset, c.Offset) << c.Message;
    EXPECT_EQ(error.Message, c.Message);
  }
  TJSONDocument doc;
  TJSONParseError error{true, 9, "stale"};
  EXPECT_TRUE(ParseJSONText("[[1]]", doc, error));
  EXPECT_EQ(error.Message, "");
  EXPECT_FALSE(error.TooDeep);
}

} // namespace

// ---- documents built with a packing rule ---------------------------------------------------------

namespace {

// Packs the arrays named "p" anywhere, and every array inside an object named "all".
int PackRule(int AParentScope, std::string_view AKey)
{
  if (AParentScope == 1)
    return JSONPackedScope;
  if (AKey == "all")
    return 1;
  return AKey == "p" ? JSONPackedScope : JSONRootScope;
}

TJSONDocument Build(std::string_view AText)
{
  TJSONDocument doc;
  struct Generator {
    std::string_view Text;
    bool operator()(TJSONDocument& ADocument)
    {
      rapidjson::MemoryStream stream(Text.data(), Text.size());
      rapidjson::Reader reader;
      TJSONDocumentBuilder builder(ADocument, &PackRule);
      return !reader.Parse<rapidjson::kParseNanAndInfFlag>(stream, builder).IsError();
    }
  } generator{AText};
  doc.Populate(generator);
  return doc;
}

std::vector<double> Numbers(const TJSONValue& AValue)
{
  const TJSONNumberArray numbers(AValue);
  std::vector<double> result;
  numbers.Visit([&](auto number) {
    for (size_t i = 0; i < numbers.Size(); ++i)
      result.push_back(number(i));
  });
  return result;
}

} // namespace

TEST(JSONPackingTest, NumberArraysOfTheRuleArePackedAndReadAsArrays)
{
  const TJSONDocument doc = Build(R"({"p":[1,-2.5,3e2,NaN],"q":[1,2],"o":{"p":[4]},"all":{"x":[5,6],"y":{"z":[7]}},
                                      "l":[{"p":[8]}, [9]]})");
  ASSERT_TRUE(doc.IsObject());
  // Packed: the rule's arrays, in any object; the member names around them are kept.
  for (const TJSONValue* packed : {&doc["p"], &doc["o"]["p"], &doc["all"]["x"], &doc["l"][0]["p"]})
    EXPECT_TRUE(TJSONNumberArray::IsPacked(*packed));
  const std::vector<double> p = Numbers(doc["p"]);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[1], -2.5);
  EXPECT_EQ(p[2], 300);
  EXPECT_TRUE(std::isnan(p[3]));
  EXPECT_EQ(Numbers(doc["all"]["x"]), (std::vector<double>{5, 6}));
  // Numbers that are no floats exactly keep their double values, those before them included.
  const TJSONDocument wide = Build(R"({"p":[1, 2.5, 0.1, 16777217, -0.0, 1e300]})");
  ASSERT_TRUE(TJSONNumberArray::IsPacked(wide["p"]));
  const std::vector<double> w = Numbers(wide["p"]);
  EXPECT_EQ(w, (std::vector<double>{1, 2.5, 0.1, 16777217, 0.0, 1e300}));
  EXPECT_TRUE(std::signbit(w[4]));
  // Plain: arrays the rule does not name, and an object inside a packing scope with its arrays.
  EXPECT_TRUE(doc["q"].IsArray());
  EXPECT_TRUE(doc["all"]["y"]["z"].IsArray());
  EXPECT_TRUE(doc["l"][1].IsArray());
  EXPECT_EQ(Numbers(doc["q"]), (std::vector<double>{1, 2}));
  EXPECT_FALSE(TJSONNumberArray::IsArray(doc["o"]));
  EXPECT_THROW(TJSONNumberArray{doc["o"]}, EInvalidCast);
}

TEST(JSONPackingTest, AnArrayHoldingAnythingButNumbersStaysPlainAndWhole)
{
  const TJSONDocument doc = Build(R"({"p":[1,2,"three",4,[5],{"six":6},null,true],"e":{"p":[]}})");
  ASSERT_TRUE(doc.IsObject());
  const TJSONValue& p = doc["p"];
  ASSERT_TRUE(p.IsArray());
  ASSERT_EQ(p.Size(), 8u);
  EXPECT_EQ(p[0].GetDouble(), 1);
  EXPECT_EQ(p[1].GetDouble(), 2);
  EXPECT_STREQ(p[2].GetString(), "three");
  EXPECT_EQ(p[3].GetInt(), 4);
  EXPECT_TRUE(p[4].IsArray());
  EXPECT_EQ(p[5]["six"].GetInt(), 6);
  EXPECT_TRUE(p[6].IsNull());
  EXPECT_TRUE(p[7].IsTrue());
  // Reading it as numbers meets the text.
  EXPECT_THROW(Numbers(p), EInvalidCast);
  // An empty array stays an array.
  EXPECT_TRUE(doc["e"]["p"].IsArray());
  EXPECT_EQ(Numbers(doc["e"]["p"]).size(), 0u);
}

TEST(JSONPackingTest, NestingDeeperThanTheLimitEndsTheBuild)
{
  const std::string deep = std::string(MaxJSONNestingDepth, '[') + std::string(MaxJSONNestingDepth, ']');
  EXPECT_TRUE(Build(deep).IsArray());
  EXPECT_TRUE(Build("[" + deep + "]").IsNull());
}

// A document's pool, its parse stack and its reader's stack that find no memory raise
// std::bad_alloc, whichever of their blocks it is: RapidJSON's own heap gave a null block, which the
// parse wrote its next number through. Every block they take, failed in turn.
TEST(JSONTextTest, ADocumentThatFindsNoMemoryRaisesWhereverItAllocates)
{
  std::string text = "{\"numbers\":[";
  for (int i = 0; i < 20000; ++i)
    text += (i ? "," : "") + std::to_string(i);
  text += "],\"names\":[";
  for (int i = 0; i < 2000; ++i)
    text += std::string(i ? "," : "") + "\"name" + std::to_string(i) + "\"";
  text += "]}";
  const auto work = [&] {
    TJSONDocument document;
    if (!ParseJSONText(text, document))
      return false;
    // And one built in code, its strings copied into the pool.
    TJSONDocument built(rapidjson::kObjectType);
    for (int i = 0; i < 2000; ++i)
      JSONAddString(built, "key" + std::to_string(i), "value", built.GetAllocator());
    return document["numbers"].Size() == 20000 && built.MemberCount() == 2000;
  };
  uint64_t blocks = 0;
  {
    TAllocationFailure counting;
    ASSERT_TRUE(work());
    blocks = counting.Counted();
  }
  ASSERT_GT(blocks, 3u);
  for (uint64_t n = 1; n <= blocks; ++n) {
    TAllocationFailure failure(n);
    EXPECT_THROW(work(), std::bad_alloc) << "block " << n << " of " << blocks;
  }
}

// A deep copy into another document reads as the original, outlives it, and takes every block it
// needs from the target's heap: each of them failed ends the copy with std::bad_alloc (RapidJSON's
// own copy takes its stack from the C library and writes through a null block).
TEST(JSONTextTest, ACopyIntoAnotherDocumentTakesAllItsMemoryFromThatDocumentsHeap)
{
  const std::string text = R"({"Type":"T","Id":"{0A1B2C3D-4E5F-6071-8293-000000000000}","Filename":"wood.png",)"
                           R"("Rows":[[1,2,3],{"a":[true,false,null]},"a text longer than a short string's room"]})";
  TJSONDocument target;
  target.SetObject();
  {
    TJSONDocument source;
    ASSERT_TRUE(ParseJSONText(text, source));
    TJSONValue copy = JSONCopy(source, target.GetAllocator());
    JSONAddMember(target, "Asset", std::move(copy), target.GetAllocator());
  }
  EXPECT_EQ(JSONToText(target), "{\"Asset\":" + text + "}");

  TJSONDocument source;
  ASSERT_TRUE(ParseJSONText(text, source));
  uint64_t blocks = 0;
  {
    TJSONDocument into;
    TAllocationFailure counting;
    (void)JSONCopy(source, into.GetAllocator());
    blocks = counting.Counted();
  }
  ASSERT_GT(blocks, 0u);
  for (uint64_t n = 1; n <= blocks; ++n) {
    TJSONDocument into;
    TAllocationFailure failure(n);
    EXPECT_THROW((void)JSONCopy(source, into.GetAllocator()), std::bad_alloc) << n;
  }
}
