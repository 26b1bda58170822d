// BSON: golden bytes of the writer, the token stream of the reader, its refusal of malformed and
// truncated data, and documents written and read back.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/formats/Quelmar.BSON.Writer.h"
#include "lib/formats/Quelmar.JSON.BSON.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Parses JSON text and returns the BSON the writer makes of it. A parse failure is reported with
// the text but does not stop the helper, since EXPECT_TRUE goes on. The bytes are taken while the
// writer is still alive, so WriteJsonObject itself must have brought the whole document to the
// stream.
Bytes WriteDocument(const char* AJson)
{
  TJSONDocument doc;
  EXPECT_TRUE(ParseJSONText(AJson, doc)) << AJson;
  TBytesStream stream;
  TQuelmarBSONWriter writer(stream);
  writer.WriteJsonObject(doc);
  return stream.Bytes();
}

// Joins byte runs in the order given, so that an expected document can mix literal bytes with the
// output of DoubleBytes.
Bytes Cat(std::initializer_list<Bytes> AParts)
{
  Bytes all;
  for (const Bytes& p : AParts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Copies the double as it lies in memory. BSON stores doubles little-endian, so the expected bytes
// match on a little-endian host.
Bytes DoubleBytes(double AValue)
{
  Bytes b(8);
  std::memcpy(b.data(), &AValue, 8);
  return b;
}

// Reads the whole token stream as "Token[:value]" words.
std::vector<std::string> Tokens(const Bytes& ABytes, bool ARootAsArray = false)
{
  TBytesStream stream(ABytes);
  TBsonReader reader(stream, ARootAsArray);
  std::vector<std::string> words;
  // Reads until the reader reports the end. An exception from the reader passes through to the
  // caller, which the tests of malformed data rely on.
  while (reader.Read()) {
    std::string word(JsonTokenName(reader.TokenType()));
    // Tokens without a case here, such as Bytes, Null or StartObject, appear as their bare name. A
    // test that cares about the content of a binary value has to check it in another way.
    switch (reader.TokenType()) {
    case TJsonToken::PropertyName:
    case TJsonToken::String:
      word += ":" + reader.StringValue();
      break;
    case TJsonToken::Float:
      word += ":" + FloatToStr(reader.FloatValue());
      break;
    case TJsonToken::Integer:
    case TJsonToken::Date:
      word += ":" + IntToStr(reader.IntegerValue());
      break;
    case TJsonToken::Boolean:
      word += reader.BooleanValue() ? ":true" : ":false";
      break;
    default:
      break;
    }
    words.push_back(word);
  }
  return words;
}

// Reads one BSON document and gives its JSON text, which lets tests compare whole documents as
// strings. Numbers come back as doubles, and a whole one prints without a fraction, as in "a":1.
std::string RoundTrip(const Bytes& ABytes)
{
  TBytesStream stream(ABytes);
  TJSONDocument doc;
  EXPECT_TRUE(ReadBsonToJSON(stream, doc));
  return JSONToText(doc);
}

TEST(BsonWriterTest, GoldenBytes)
{
  // The smallest document is its own four-byte size, here 5, and a zero terminator. The size
  // counts itself and the terminator. For {"a": 1} below that gives 4 + 1 type + 2 name + 8 double
  // + 1 = 16, or 0x10.
  EXPECT_EQ(WriteDocument("{}"), (Bytes{0x05, 0, 0, 0, 0}));
  // Every JSON number is a double.
  EXPECT_EQ(WriteDocument(R"({"a": 1})"), Cat({{0x10, 0, 0, 0, 0x01, 'a', 0}, DoubleBytes(1.0), {0}}));
  // Array elements are named by their index.
  EXPECT_EQ(WriteDocument(R"({"x": [true, null]})"),
            (Bytes{0x14, 0, 0, 0, 0x04, 'x', 0, 0x0C, 0, 0, 0, 0x08, '0', 0, 1, 0x0A, '1', 0, 0, 0}));
  EXPECT_EQ(WriteDocument(R"({"s": "h\u00e9", "e": ""})"),
            (Bytes{0x18, 0, 0, 0, 0x02, 's', 0, 4, 0, 0, 0, 'h', 0xC3, 0xA9, 0, 0x02, 'e', 0, 1, 0, 0, 0, 0, 0}));
}

TEST(BsonWriterTest, TypedValuesOfTheTokenWriter)
{
  TBytesStream stream;
  {
    // The writer lives in its own block, so it is gone before the stream's bytes are examined.
    TBsonWriter w(stream);
    w.WriteStartObject();
    w.WritePropertyName("i");
    w.WriteValue(int32_t(-2));
    w.WritePropertyName("u");
    // BSON's 32-bit integer is signed, so 0xFFFFFFFF reads back as -1 in the token list below.
    w.WriteValue(uint32_t(0xFFFFFFFF)); // keeps its bit pattern
    w.WritePropertyName("l");
    w.WriteValue(int64_t(1) << 40);
    w.WritePropertyName("c");
    w.WriteValue('z');
    w.WritePropertyName("d");
    w.WriteDateTime(EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 678));
    w.WritePropertyName("g");
    w.WriteValue(StringToGUID("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"));
    w.WriteEndObject();
  }
  const Bytes& b = stream.Bytes();
  // The GUID: subtype 4 and its fields little-endian.
  const Bytes guid{16, 0, 0, 0, 4, 0x3D, 0x2C, 0x1B, 0x0A, 0x5F, 0x4E, 0x71, 0x60,
                   0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9};
  // Tokens shows a binary value only as "Bytes", so the GUID is searched for in the raw output.
  // Its first three fields are reversed, 0A1B2C3D becoming 3D 2C 1B 0A, while the last eight bytes
  // keep the order of the text.
  EXPECT_NE(std::search(b.begin(), b.end(), guid.begin(), guid.end()), b.end());
  // 2020-01-02 03:04:05.678 UTC without its milliseconds.
  EXPECT_EQ(Tokens(b), (std::vector<std::string>{"StartObject", "PropertyName:i", "Integer:-2", "PropertyName:u",
                                                  "Integer:-1", "PropertyName:l", "Integer:1099511627776",
                                                  "PropertyName:c", "String:z", "PropertyName:d", "Date:1577934245",
                                                  "PropertyName:g", "Bytes", "EndObject"}));
}

// One writer takes all the refused calls and is then used to finish a document, so a refusal must
// leave its state as it was.
TEST(BsonWriterTest, RefusesWhatBsonCannotExpress)
{
  TBytesStream stream;
  TBsonWriter w(stream);
  EXPECT_THROW(w.WriteValue(1.0), EJsonWriterException); // no value outside a document
  w.WriteStartObject();
  EXPECT_THROW(w.WriteComment("c"), EJsonWriterException);
  EXPECT_THROW(w.WriteStartConstructor("Date"), EJsonWriterException);
  EXPECT_THROW(w.WriteRaw("{}"), EJsonWriterException);
  EXPECT_THROW(w.WriteRawValue("1"), EJsonWriterException);
  EXPECT_THROW(w.WriteValue(true), EJsonWriterException); // no name for it
  // Names are stored zero-terminated without a length, so an embedded zero would end the name
  // early. The explicit length 3 keeps that zero in the std::string.
  EXPECT_THROW(w.WritePropertyName(std::string("a\0b", 3)), EJsonWriterException);
  w.WritePropertyName("arr");
  w.WriteStartArray();
  // Inside an array the writer makes the names itself from the index, so a name from the caller is
  // refused. The container must also be closed by the call of its own kind, hence the refusal of
  // WriteEndObject on the next line.
  EXPECT_THROW(w.WritePropertyName("x"), EJsonWriterException);
  EXPECT_THROW(w.WriteEndObject(), EJsonWriterException);
  w.WriteEndArray();
  w.WriteEndObject();
}

TEST(BsonWriterTest, FlushLeavesACompleteDocumentAndWritingGoesOn)
{
  TBytesStream stream;
  TBsonWriter w(stream);
  w.WriteStartObject();
  w.WritePropertyName("a");
  w.WriteValue(1.0);
  w.WritePropertyName("n");
  w.WriteStartArray();
  w.WriteValue(true);
  w.WriteEndArray();
  w.WritePropertyName("b");
  // Flushes at an awkward moment: the root is open and the name "b" has no value yet. The stream
  // must still hold a readable document, so the pending name reads as null and the root is already
  // sized and terminated.
  w.Flush();
  EXPECT_EQ(RoundTrip(stream.Bytes()), R"({"a":1,"n":[true],"b":null})");
  // Continues after the flush. The value must take the place of the provisional null and
  // terminator; otherwise "b" would stay null or appear twice.
  w.WriteValue(2.5);
  w.WriteEndObject();
  // No flush precedes this read and the writer is still alive, so ending the root object must by
  // itself bring the finished document to the stream.
  TBytesStream final(stream.Bytes());
  TJSONDocument doc;
  ASSERT_TRUE(ReadBsonToJSON(final, doc));
  EXPECT_EQ(JSONToText(doc), R"({"a":1,"n":[true],"b":2.5})");
}

TEST(BsonWriterTest, CloseEndsOpenContainers)
{
  TBytesStream stream;
  {
    TBsonWriter w(stream);
    w.WriteStartObject();
    w.WritePropertyName("a");
    w.WriteStartArray();
    w.WriteValue(int32_t(1));
    // Both the array and the root are open here. Close has to end them from the inside out, which
    // yields the same document as explicit end calls.
    w.Close();
  }
  EXPECT_EQ(RoundTrip(stream.Bytes()), R"({"a":[1]})");
}

TEST(BsonWriterTest, WritesAtTheStreamPositionAndPatchesLargeDocuments)
{
  // A document larger than the writer's staging buffer: its sizes are patched in the stream.
  TJSONDocument doc(rapidjson::kObjectType);
  auto& a = doc.GetAllocator();
  TJSONValue values(rapidjson::kArrayType);
  // Multiples of 0.25 are exact in binary, so the text comparison below does not depend on
  // rounding.
  for (int i = 0; i < 100000; ++i)
    values.PushBack(TJSONValue(i * 0.25), a);
  JSONAddMember(doc, "Vertices", std::move(values), a);
  JSONAddString(doc, "Tail", std::string(300000, 'x'), a);

  TBytesStream stream;
  // Three foreign bytes come before the document. A writer that patched sizes at offsets counted
  // from the start of the stream, and not from where the document began, would overwrite them and
  // leave a wrong size.
  stream.WriteBuffer("abc", 3);
  TQuelmarBSONWriter writer(stream);
  writer.WriteJsonObject(doc);
  stream.SetPosition(3);
  TJSONDocument back;
  ASSERT_TRUE(ReadBsonToJSON(stream, back));
  EXPECT_EQ(JSONToText(back), JSONToText(doc));
  // The root size sits at offset 3 and must cover everything after the prefix, so it equals the
  // stream size less 3.
  int32_t size;
  std::memcpy(&size, stream.Bytes().data() + 3, 4);
  EXPECT_EQ(size, stream.Size() - 3);
}

TEST(BsonRoundTripTest, DocumentsComeBackEqual)
{
  // Chosen for awkward cases: the name "Type" occurs twice and both members must survive in order,
  // and one string holds a zero character, which a value may contain because its length is stored.
  const char* docs[] = {
      R"({})",
      R"({"Type":"Quelmar.DefTypes.TModelDef","Id":"m","Type":"again","Count":3,"Scale":0.5,)"
      R"("Flags":[true,false,null],"Empty":[],"Nested":{"a":{"b":[[1],[2.25,{"c":"\u00e4\u0000z"}]]}},)"
      R"("Neg":-1E20,"Text":"a\/b\\c"})",
  };
  for (const char* json : docs) {
    TJSONDocument doc;
    ASSERT_TRUE(ParseJSONText(json, doc));
    // The expected text comes from the parsed document and not from the literal, so differences of
    // spelling, such as an escaped slash, do not count.
    EXPECT_EQ(RoundTrip(WriteDocument(json)), JSONToText(doc)) << json;
  }
}

TEST(BsonReaderTest, TokenStream)
{
  const Bytes bytes = WriteDocument(R"({"a":[1,"x"],"b":{}})");
  EXPECT_EQ(Tokens(bytes), (std::vector<std::string>{"StartObject", "PropertyName:a", "StartArray", "Float:1",
                                                      "String:x", "EndArray", "PropertyName:b", "StartObject",
                                                      "EndObject", "EndObject"}));
  // With the root read as an array, the element names are left out of the token stream and only
  // the values appear.
  EXPECT_EQ(Tokens(WriteDocument(R"({"a":1})"), true),
            (std::vector<std::string>{"StartArray", "Float:1", "EndArray"}));
}

// No bytes at all is not an error: the read returns false. A stream with even one byte of a
// document is a truncated one and raises, which is why the truncation test starts its cuts at 1.
TEST(BsonReaderTest, EmptyStreamHoldsNoDocument)
{
  TBytesStream stream;
  TJSONDocument doc;
  EXPECT_FALSE(ReadBsonToJSON(stream, doc));
}

TEST(BsonReaderTest, NonZeroTerminatorRaises)
{
  Bytes bytes = WriteDocument(R"({"a":1})");
  // The last byte is the root's terminator, while the size field stays correct, so only the
  // terminator check can catch this.
  bytes.back() = 1;
  EXPECT_THROW(Tokens(bytes), EJsonReaderException);
}

TEST(BsonReaderTest, EveryTruncationRaises)
{
  // Between elements, inside a name, inside a string, inside a size field: a cut document must
  // never read as a shorter valid one.
  const Bytes bytes = WriteDocument(R"({"a":1,"s":"hello","o":{"b":[true]},"z":null})");
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    const Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    TBytesStream stream(part);
    TJSONDocument doc;
    EXPECT_THROW(ReadBsonToJSON(stream, doc), EJsonReaderException) << "cut at " << cut;
  }
}

struct BadCase {
  const char* What;
  Bytes Data;
};

TEST(BsonReaderTest, MalformedSizesAndTypesRaise)
{
  // Each entry breaks one rule. In "name without end" the only zero after the name is the
  // document's terminator, so the name would swallow it. In "element overruns" the root claims 9
  // bytes, but its double ends at 4 + 3 + 8 = 15; the bytes are there, so only the check against
  // the declared size refuses it. The order matters, as one entry is picked by index below.
  const BadCase cases[] = {
      {"root size below 5", {4, 0, 0, 0, 0}},
      {"huge string length", {0x10, 0, 0, 0, 0x02, 's', 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0, 0, 0, 0}},
      {"zero string length", {0x0D, 0, 0, 0, 0x02, 's', 0, 0, 0, 0, 0, 0, 0}},
      {"child larger than parent", {0x0D, 0, 0, 0, 0x03, 'o', 0, 0x40, 0, 0, 0, 0, 0}},
      {"negative binary length", {0x0E, 0, 0, 0, 0x05, 'b', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}},
      {"decimal128", {0x18, 0, 0, 0, 0x13, 'd', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"name without end", {0x08, 0, 0, 0, 0x0A, 'n', 'n', 0}},
      {"element overruns", {0x09, 0, 0, 0, 0x01, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(Tokens(c.Data), EJsonReaderException) << c.What;
    TJSONDocument doc;
    // The same data goes through the overload that reads from memory, so both ways of reading must
    // refuse it.
    EXPECT_THROW(ReadBsonToJSON(c.Data.data(), c.Data.size(), doc), EJsonReaderException) << c.What;
  }
  // Reading into a document also wants a string's last byte to be its terminator.
  const Bytes unterminated{0x0E, 0, 0, 0, 0x02, 's', 0, 2, 0, 0, 0, 'a', 'b', 0};
  TJSONDocument doc;
  // The sizes agree here, 4 + 3 + 4 + 2 + 1 = 14, so the only fault is that the string's second
  // byte is 'b' and not zero.
  EXPECT_THROW(ReadBsonToJSON(unterminated.data(), unterminated.size(), doc), EJsonReaderException);

  try {
    // Index 5 is the decimal128 entry. The loop above has already required it to raise, so this
    // block checks the message alone.
    Tokens(cases[5].Data);
  } catch (const EJsonReaderException& e) {
    EXPECT_EQ(e.Message(), "Unsupported BSON element type 0x13");
  }
}

TEST(BsonReaderTest, NestingDepthIsBounded)
{
  // Nested documents built inside out, deeper than any reader walk may recurse.
  Bytes doc{5, 0, 0, 0, 0};
  // Each turn wraps the document in another one and adds 8 bytes: 4 for the size, 1 for the type,
  // 2 for the name "o" and 1 for the terminator. The innermost document counts as well, so the
  // result is MaxJSONNestingDepth + 1 levels deep.
  for (int i = 0; i < MaxJSONNestingDepth; ++i) {
    Bytes outer{0, 0, 0, 0, 0x03, 'o', 0};
    outer.insert(outer.end(), doc.begin(), doc.end());
    outer.push_back(0);
    const auto size = static_cast<uint32_t>(outer.size());
    // The size can be filled in only now, when the inner document and the terminator are in place.
    // The copy relies on a little-endian host.
    std::memcpy(outer.data(), &size, 4);
    doc = std::move(outer);
  }
  EXPECT_THROW(Tokens(doc), EJsonReaderException);
  TJSONDocument json;
  EXPECT_THROW(ReadBsonToJSON(doc.data(), doc.size(), json), EJsonReaderException);
}

TEST(BsonReaderTest, OtherTypesAsTokensButNotIntoDocuments)
{
  TJsonOid oid;
  oid.Bytes[11] = 7;
  const uint8_t data[] = {1, 2, 3};
  TBytesStream stream;
  {
    TBsonWriter w(stream);
    w.WriteStartObject();
    w.WritePropertyName("oid");
    w.WriteValue(oid);
    w.WritePropertyName("re");
    w.WriteValue(TJsonRegEx{"^a", "i"});
    w.WritePropertyName("ref");
    w.WriteValue(TJsonDBRef{"coll", oid});
    w.WritePropertyName("code");
    w.WriteCode("f()");
    w.WritePropertyName("scope");
    w.WriteValue(TJsonCodeWScope{"g(x)", {{"x", "1"}, {"y", "two"}}});
    w.WritePropertyName("old");
    w.WriteValue(std::span<const uint8_t>(data), TJsonBinaryType::BinaryOld);
    w.WritePropertyName("u");
    w.WriteUndefined();
    w.WritePropertyName("min");
    w.WriteMinKey();
    w.WritePropertyName("max");
    w.WriteMaxKey();
    w.WriteEndObject();
  }
  TBytesStream in(stream.Bytes());
  TBsonReader r(in);
  // Steps over one name and its value, leaving the reader on the value so that its typed accessor
  // can be used directly afterwards. An ASSERT in here returns from the lambda only; the test
  // itself goes on.
  const auto next = [&](TJsonToken AToken) {
    ASSERT_TRUE(r.Read());
    ASSERT_EQ(r.TokenType(), TJsonToken::PropertyName);
    ASSERT_TRUE(r.Read());
    EXPECT_EQ(r.TokenType(), AToken) << JsonTokenName(r.TokenType());
  };
  ASSERT_TRUE(r.Read());
  next(TJsonToken::Oid);
  EXPECT_EQ(r.OidValue(), oid);
  next(TJsonToken::RegEx);
  EXPECT_EQ(r.RegExValue().Expression, "^a");
  EXPECT_EQ(r.RegExValue().Options, "i");
  next(TJsonToken::DBRef);
  EXPECT_EQ(r.DBRefValue().Ref, "coll");
  EXPECT_EQ(r.DBRefValue().Id, oid);
  // Code without a scope has no token of its own and arrives as a plain String, unlike code with
  // scope below.
  next(TJsonToken::String);
  EXPECT_EQ(r.StringValue(), "f()");
  next(TJsonToken::CodeWScope);
  EXPECT_EQ(r.CodeWScopeValue().Code, "g(x)");
  EXPECT_EQ(r.CodeWScopeValue().Scope, (std::vector<std::pair<std::string, std::string>>{{"x", "1"}, {"y", "two"}}));
  next(TJsonToken::Bytes);
  EXPECT_EQ(r.BytesValue(), (Bytes{1, 2, 3}));
  EXPECT_EQ(r.BinaryType(), TJsonBinaryType::BinaryOld);
  next(TJsonToken::Undefined);
  next(TJsonToken::MinKey);
  next(TJsonToken::MaxKey);
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.TokenType(), TJsonToken::EndObject);
  // Once the root has ended, Read reports the end of the data by returning false.
  EXPECT_FALSE(r.Read());

  // A JSON document has no place for an object id.
  TBytesStream again(stream.Bytes());
  TJSONDocument doc;
  EXPECT_THROW(ReadBsonToJSON(again, doc), EJsonReaderException);
}

TEST(BsonReaderTest, ScopeEntriesMustBePrimitive)
{
  // {"s": code "c" with scope {"d": {}}}
  const Bytes bytes{0x22, 0, 0, 0, 0x0F, 's', 0, 0x1A, 0, 0, 0, 2, 0, 0, 0, 'c', 0,
                    0x0D, 0, 0, 0, 0x03, 'd', 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  try {
    Tokens(bytes);
    FAIL() << "a document in a scope was accepted";
  } catch (const EJsonReaderException& e) {
    // The message names the offending token, which shows that the scope is refused at the nested
    // document itself and not for some later reason.
    EXPECT_EQ(e.Message(), "Unexpected token StartObject while reading code with scope");
  }
}

TEST(BsonReaderTest, SkipPassesOverValues)
{
  const Bytes bytes = WriteDocument(R"({"s":"long text","o":{"x":[1,2]},"n":3})");
  TBytesStream stream(bytes);
  TBsonReader r(stream);
  ASSERT_TRUE(r.Read()); // StartObject
  ASSERT_TRUE(r.Read()); // s
  // Called on a name, Skip passes over the value belonging to it. The reader stands on the String
  // token, but the text is not kept, so StringValue is empty.
  r.Skip();
  EXPECT_EQ(r.TokenType(), TJsonToken::String);
  EXPECT_EQ(r.StringValue(), "");
  ASSERT_TRUE(r.Read()); // o
  EXPECT_EQ(r.StringValue(), "o");
  // For a container, Skip runs to its matching end, inner array included. Depth 1 means that only
  // the root is still open, and the next Read gives the name "n".
  r.Skip();
  EXPECT_EQ(r.TokenType(), TJsonToken::EndObject);
  EXPECT_EQ(r.Depth(), 1);
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.StringValue(), "n");
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.FloatValue(), 3);
  // Rewind makes the same reader start again from the beginning of the document.
  r.Rewind();
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.TokenType(), TJsonToken::StartObject);
}

TEST(QuelmarBsonWriterTest, RawValuesAndBalancedFailure)
{
  TJSONDocument doc;
  ASSERT_TRUE(ParseJSONText(R"([{"a":1},[2],3,"s",true,null])", doc));
  TBytesStream stream;
  TQuelmarBSONWriter w(stream);
  try {
    w.WriteRawJsonValue(doc[0]);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "raw bson for json-object not supported");
  }
  try {
    w.WriteRawJsonValue(doc[1]);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "raw bson for json-array not supported");
  }
  // Raw values carry neither type byte nor name and need no open document. The result below holds
  // 8 bytes for 3, a length, text and terminator for "s", and one byte for true; null adds
  // nothing. The two refused containers must have left no bytes either.
  w.WriteRawJsonValue(doc[2]);
  w.WriteRawJsonValue(doc[3]);
  w.WriteRawJsonValue(doc[4]);
  w.WriteRawJsonValue(doc[5]);
  w.Flush();
  EXPECT_EQ(stream.Bytes(), Cat({DoubleBytes(3), {2, 0, 0, 0, 's', 0}, {1}}));

  // A name BSON cannot hold fails deep inside; the containers already started are ended.
  TJSONDocument bad;
  ASSERT_TRUE(ParseJSONText(R"({"a":{"b":{"c\u0000d":1}}})", bad));
  TBytesStream out;
  TQuelmarBSONWriter w2(out);
  EXPECT_THROW(w2.WriteJsonObject(bad), EJsonWriterException);
  // Depth 0 shows that the exception did not leave the writer inside the three objects it had
  // begun.
  EXPECT_EQ(w2.Depth(), 0);
  // The root of doc is an array, which WriteJsonObject refuses.
  EXPECT_THROW(w2.WriteJsonObject(doc), EInvalidCast);

  TBytesStream out3;
  TQuelmarBSONWriter w3(out3);
  w3.WriteStartObject();
  w3.WritePropertyName("n");
  try {
    w3.RawNumber("abc", 3, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "failed to read number value");
  }
  // The name "n" is still waiting for a value after the failed number. A new name replaces it, so
  // the finished document holds "m" alone.
  w3.WritePropertyName("m");
  w3.RawNumber("12.5", 4, false);
  w3.WriteEndObject();
  EXPECT_EQ(RoundTrip(out3.Bytes()), R"({"m":12.5})");
}


// Gives its bytes a few at a time, as an inflater or a file read in blocks may.
class TChunkedSource final : public TJSONByteSource {
public:
  // Keeps a reference to the data and not a copy, so the vector must outlive the source.
  TChunkedSource(const Bytes& AData, size_t AChunk) : FData(AData), FChunk(AChunk) {}
  size_t Read(uint8_t* AData, size_t ACount) override
  {
    // Returns at most one chunk even when more is asked for, so a caller must be ready for short
    // reads. At the end of the data the last term is 0, and a result of 0 signals the end.
    const size_t n = std::min({ACount, FChunk, FData.size() - FAt});
    std::memcpy(AData, FData.data() + FAt, n);
    FAt += n;
    return n;
  }

private:
  const Bytes& FData;
  size_t FChunk;
  size_t FAt = 0;
};

TEST(WindowedInputTest, DocumentsReadThroughASmallWindowEqualThoseInMemory)
{
  // Names and strings longer than the window, and every element straddling its edge somewhere as
  // the chunk size varies: the window grows and moves on without losing a byte.
  const std::string longName(150, 'n');
  const std::string json = R"({"a":[1,2.5,-3,{"x":"y"}],")" + longName + R"(":"v",)" + R"("s":")" +
                           std::string(300, 's') + R"(","o":{"deep":{")" + longName + R"(2":[true,null,1E300]}},"z":0})";
  TJSONDocument expected;
  ASSERT_TRUE(ParseJSONText(json, expected));
  const std::string expectedText = JSONToText(expected);
  const Bytes bson = WriteDocument(json.c_str());
  const Bytes text(json.begin(), json.end());
  // The sizes run from a single byte at a time to chunks larger than the 64-byte window, so the
  // limit on a read is sometimes the source and sometimes the window.
  for (size_t chunk : {size_t(1), size_t(3), size_t(7), size_t(64), size_t(1000)}) {
    {
      TChunkedSource source(bson, chunk);
      TJSONInput input(source, 64);
      TJSONDocument doc;
      // This overload returns the number of bytes the document took, which must be all of them,
      // and EndsAt confirms that nothing follows.
      EXPECT_EQ(ReadBsonToJSON(input, doc), bson.size()) << "chunk " << chunk;
      EXPECT_TRUE(input.EndsAt(bson.size()));
      EXPECT_EQ(JSONToText(doc), expectedText) << "BSON, chunk " << chunk;
    }
    {
      TChunkedSource source(text, chunk);
      TJSONInput input(source, 64);
      TJSONDocument doc;
      EXPECT_TRUE(ReadJSONText(input, doc)) << "chunk " << chunk;
      EXPECT_EQ(JSONToText(doc), expectedText) << "JSON text, chunk " << chunk;
    }
  }
  // Cut anywhere, data read through the window raise or refuse as data in memory do.
  for (size_t cut = 1; cut < bson.size(); cut += 5) {
    const Bytes part(bson.begin(), bson.begin() + static_cast<std::ptrdiff_t>(cut));
    TChunkedSource source(part, 7);
    TJSONInput input(source, 64);
    TJSONDocument doc;
    EXPECT_THROW(ReadBsonToJSON(input, doc), EJsonReaderException) << "cut at " << cut;
  }
  // The root is an object, so every proper prefix of the text lacks its closing brace and is
  // invalid. Unlike the BSON reader, the text reader reports this by returning false, and it
  // leaves the document null and not half filled.
  for (size_t cut = 1; cut < text.size(); cut += 5) {
    const Bytes part(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cut));
    TChunkedSource source(part, 7);
    TJSONInput input(source, 64);
    TJSONDocument doc;
    EXPECT_FALSE(ReadJSONText(input, doc)) << "cut at " << cut;
    EXPECT_TRUE(doc.IsNull());
  }
}

} // namespace
