// The definition base: JSON members written and read, the member readers, and the second pass.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/formats/obm/Quelmar.DefTypes.h"
#include "platform/Exceptions.h"

namespace {

// Exposes the protected readers and records the second pass.
class TProbeDef : public TCustomDef {
public:
  using TCustomDef::HasJSONKey;
  using TCustomDef::IsJSONValueOf;
  using TCustomDef::ReadJSONBool;
  using TCustomDef::ReadJSONColorF;
  using TCustomDef::ReadJSONFloat;
  using TCustomDef::ReadJSONGUID;
  using TCustomDef::ReadJSONInt;
  using TCustomDef::ReadJSONMatrix3D;
  using TCustomDef::ReadJSONPoint3D;
  using TCustomDef::ReadJSONString;
  using TCustomDef::ReadJSONText;

  // ToJSON writes this text as "Type", and ClassName is cut from it, so the exact JSON text and
  // the package error message both depend on it.
  std::string QualifiedClassName() const override { return "Quelmar.Test.TProbeDef"; }
  // Logs the definition's own Id with the "Id" of the JSON value it was registered with, so an
  // entry such as "a:first" shows both the order of the pass and that each value reached its own
  // definition.
  bool LateResolveFromJSON(TModelDef*, const TJSONValue& AValue) override
  {
    // Log is dereferenced unchecked: a probe that takes part in a second pass needs it set
    // beforehand.
    Log->push_back(Id + ":" + ReadJSONString(AValue, "Id", "?"));
    // The hook runs after the entry is logged, so whatever it registers shows up later in the log.
    if (OnResolve)
      OnResolve();
    return true;
  }

  // Not owned; the vector has to live until the pass has ended.
  std::vector<std::string>* Log = nullptr;
  std::function<void()> OnResolve;
};

// The type argument holds dots of its own, so a class name cut at the last dot would come out as
// "TMaterialDef>".
class TGenericNameDef : public TCustomDef {
public:
  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TRefDef<Quelmar.DefTypes.TMaterialDef>"; }
};

TJSONDocument Parse(const char* AText)
{
  TJSONDocument doc;
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed parse is
  // reported and the test goes on with the document as the parser left it.
  EXPECT_TRUE(ParseJSONText(AText, doc)) << AText;
  return doc;
}

// Values written with ".0" parse as doubles, the kind BSON gives back for every number. "big" lies
// beyond 32 bits, "min" is exactly the lowest 32-bit integer, and "e" is present but empty.
const char* const Members = R"({
  "s": "a\/b \\ \"q\" \u00e4",
  "n": 1200.0, "i": 7, "d": 2.5, "big": 5000000000, "min": -2147483648.0, "neg": -3,
  "t": true, "f": false, "z": null, "arr": [1], "obj": {},
  "dup": "first", "dup": "second",
  "p": "1 2 3", "c": "0.5 0.5 0.5 1", "e": "",
  "g": "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", "badg": "{nope}"
})";

TEST(JSONReadersTest, ReadJSONStringDecodesAndWritesNumbersAsText)
{
  const TJSONDocument doc = Parse(Members);
  EXPECT_EQ(TProbeDef::ReadJSONString(doc, "s", "-"), "a/b \\ \"q\" \xC3\xA4");
  EXPECT_EQ(TProbeDef::ReadJSONString(doc, "n", "-"), "1200"); // a whole double as BSON reads it back
  EXPECT_EQ(TProbeDef::ReadJSONString(doc, "d", "-"), "2.5");
  EXPECT_EQ(TProbeDef::ReadJSONString(doc, "i", "-"), "7");
  // Booleans, null, arrays and objects count as no string here and give the default, just as a
  // missing name does.
  for (const char* other : {"t", "z", "arr", "obj", "missing"})
    EXPECT_EQ(TProbeDef::ReadJSONString(doc, other, "-"), "-") << other;
  // Of two members with the same name the first one wins.
  EXPECT_EQ(TProbeDef::ReadJSONString(doc, "dup", "-"), "first");
}

TEST(JSONReadersTest, ReadJSONTextGivesEveryScalarAsText)
{
  const TJSONDocument doc = Parse(Members);
  EXPECT_EQ(TProbeDef::ReadJSONText(doc, "t", "-"), "true");
  EXPECT_EQ(TProbeDef::ReadJSONText(doc, "f", "-"), "false");
  EXPECT_EQ(TProbeDef::ReadJSONText(doc, "z", "-"), "null");
  EXPECT_EQ(TProbeDef::ReadJSONText(doc, "neg", "-"), "-3");
  // An array is present but has no scalar text, so the result is empty; the default is kept for a
  // missing name.
  EXPECT_EQ(TProbeDef::ReadJSONText(doc, "arr", "-"), "");
  EXPECT_EQ(TProbeDef::ReadJSONText(doc, "missing", "-"), "-");
}

TEST(JSONReadersTest, NumbersAndBooleans)
{
  const TJSONDocument doc = Parse(Members);
  EXPECT_EQ(TProbeDef::ReadJSONFloat(doc, "i", -1), 7);
  EXPECT_EQ(TProbeDef::ReadJSONFloat(doc, "d", -1), 2.5);
  EXPECT_EQ(TProbeDef::ReadJSONFloat(doc, "s", -1), -1);
  EXPECT_EQ(TProbeDef::ReadJSONFloat(doc, "missing", -1), -1);

  struct IntCase {
    const char* Key;
    int32_t Expected;
  };
  // -1 stands for a refused value and is expected of no accepted one. 1200.0 and -2147483648.0 are
  // whole and fit 32 bits; 2.5 has a fraction, and 5000000000 exceeds 2147483647.
  const IntCase ints[] = {
      {"i", 7}, {"n", 1200}, {"min", INT32_MIN}, {"neg", -3}, // whole doubles count as integers
      {"d", -1}, {"big", -1}, {"t", -1}, {"s", -1}, {"missing", -1},
  };
  for (const auto& c : ints)
    EXPECT_EQ(TProbeDef::ReadJSONInt(doc, c.Key, -1), c.Expected) << c.Key;

  // Here and in the next line the default is the opposite of the stored value, so a reader that
  // merely returned its default would fail.
  EXPECT_TRUE(TProbeDef::ReadJSONBool(doc, "t", false));
  EXPECT_FALSE(TProbeDef::ReadJSONBool(doc, "f", true));
  EXPECT_TRUE(TProbeDef::ReadJSONBool(doc, "i", true));   // a number is not a Boolean
  EXPECT_FALSE(TProbeDef::ReadJSONBool(doc, "s", false)); // nor is a string
}

TEST(JSONReadersTest, ValueTextMembers)
{
  const TJSONDocument doc = Parse(Members);
  const TPoint3D dp(9, 9, 9);
  EXPECT_EQ(TProbeDef::ReadJSONPoint3D(doc, "p", dp), TPoint3D(1, 2, 3));
  // Empty text counts as no value and gives the default, whereas StrToPoint3D itself turns it into
  // 0 0 0.
  EXPECT_EQ(TProbeDef::ReadJSONPoint3D(doc, "e", dp), dp);
  EXPECT_EQ(TProbeDef::ReadJSONPoint3D(doc, "missing", dp), dp);
  EXPECT_EQ(TProbeDef::ReadJSONColorF(doc, "c", {}), TAlphaColorF(0.5f, 0.5f, 0.5f, 1));
  const TMatrix3D dm = TMatrix3D::CreateTranslation({1, 2, 3});
  EXPECT_EQ(TProbeDef::ReadJSONMatrix3D(doc, "e", dm), dm);
  // Three numbers fill the first row from m11 on, so the third lands in m13, which is 0 in the
  // default translation.
  EXPECT_EQ(TProbeDef::ReadJSONMatrix3D(doc, "p", dm).m13, 3);

  const TGUID g = TProbeDef::ReadJSONGUID(doc, "g", TGUID());
  EXPECT_EQ(GUIDToString(g), "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  EXPECT_TRUE(TProbeDef::ReadJSONGUID(doc, "missing", TGUID()).IsEmpty());
  // Malformed GUID text raises instead of falling back to the default, which covers the missing
  // member.
  EXPECT_THROW(TProbeDef::ReadJSONGUID(doc, "badg", TGUID()), EConvertError);
}

TEST(JSONReadersTest, KeysAndValueClasses)
{
  const TJSONDocument doc = Parse(Members);
  // A member whose value is null still exists; names are compared with their case.
  EXPECT_TRUE(TProbeDef::HasJSONKey(doc, "z"));
  EXPECT_FALSE(TProbeDef::HasJSONKey(doc, "Z"));
  struct Case {
    const char* Key;
    TJSONValueClass Class;
    bool Expected;
  };
  // The classes overlap: Bool takes true and, by its meaning, is wider than True, which refuses
  // false. Value fits the object too, but a missing name fits not even Value.
  const Case cases[] = {
      {"n", TJSONValueClass::String, true}, // a number is also a string
      {"n", TJSONValueClass::Number, true},  {"s", TJSONValueClass::Number, false},
      {"t", TJSONValueClass::Bool, true},    {"t", TJSONValueClass::True, true},
      {"f", TJSONValueClass::True, false},   {"z", TJSONValueClass::Null, true},
      {"arr", TJSONValueClass::Array, true}, {"obj", TJSONValueClass::Object, true},
      {"obj", TJSONValueClass::Value, true}, {"missing", TJSONValueClass::Value, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TProbeDef::IsJSONValueOf(doc, c.Key, c.Class), c.Expected) << c.Key;
}

TEST(JSONReadersTest, ValueThatIsNoObjectReadsDefaults)
{
  // The root is an array, and RapidJSON's member lookup asserts on anything but an object, so the
  // readers have to check the kind before they search.
  const TJSONDocument doc = Parse("[1, 2]");
  EXPECT_EQ(TProbeDef::ReadJSONString(doc, "Id", "d"), "d");
  EXPECT_EQ(TProbeDef::ReadJSONInt(doc, "Id", 4), 4);
  EXPECT_FALSE(TProbeDef::HasJSONKey(doc, "Id"));
}

TEST(CustomDefTest, WritesTypeAndIdAndReadsIdBack)
{
  TJSONDocument doc;
  TProbeDef def;
  def.Id = "box-1";
  // The value's memory belongs to the allocator of doc, which must therefore outlive json.
  const TJSONValue json = def.ToJSON(doc.GetAllocator());
  // Comparing the whole text fixes the member order as well: "Type" comes before "Id".
  EXPECT_EQ(JSONToText(json), R"({"Type":"Quelmar.Test.TProbeDef","Id":"box-1"})");

  TCustomDef plain;
  EXPECT_EQ(JSONToText(plain.ToJSON(doc.GetAllocator())), R"({"Type":"Quelmar.DefTypes.TCustomDef","Id":""})");

  TProbeDef other;
  other.Id = "keep";
  // Without an "Id" member the old Id stays, and the foreign "Type" is no obstacle to reading.
  other.FromJSON(nullptr, Parse(R"({"Type":"x"})"));
  EXPECT_EQ(other.Id, "keep");
  other.FromJSON(nullptr, json);
  EXPECT_EQ(other.Id, "box-1");
}

TEST(CustomDefTest, EscapedIdsSurviveRepeatedRoundTrips)
{
  const std::string id = "C:\\models\\a/b \"q\"\t\xC3\xA4";
  TProbeDef def;
  def.Id = id;
  // The same definition is written and read three times, so an escape undone incompletely would
  // pile up: one backslash left as two would be four after the next round.
  for (int round = 0; round < 3; ++round) {
    TJSONDocument doc;
    const std::string text = JSONToText(def.ToJSON(doc.GetAllocator()));
    TJSONDocument back;
    ASSERT_TRUE(ParseJSONText(text, back)) << text;
    def.FromJSON(nullptr, back);
    EXPECT_EQ(def.Id, id) << "round " << round << ": " << text;
  }
}

TEST(CustomDefTest, NamesSizeAndMissingPackage)
{
  TProbeDef def;
  EXPECT_EQ(def.ClassName(), "TProbeDef");
  EXPECT_EQ(TGenericNameDef().ClassName(), "TRefDef<Quelmar.DefTypes.TMaterialDef>");
  // Just the growth is checked, not the size itself: "abc" adds three UTF-16 units of two bytes,
  // hence 6.
  const int64_t empty = def.GetSize();
  def.Id = "abc";
  EXPECT_EQ(def.GetSize(), empty + 6);
  try {
    def.GetAssetsPackage();
    FAIL() << "no package expected";
  } catch (const Exception& e) {
    // The message names the derived class through ClassName, although the base method raises it.
    EXPECT_EQ(e.Message(), "TODO: override TCustomDef.GetAssetsPackage() in TProbeDef");
  }
  // The base has nothing to resolve and reports success, even with no model and a null value.
  EXPECT_TRUE(TCustomDef().LateResolveFromJSON(nullptr, TJSONValue()));
}

TEST(LateResolveListTest, SecondPassRunsOncePerEntryInOrderIncludingLateAdditions)
{
  // The list keeps the addresses of these elements, so the document is declared first and outlives
  // it.
  const TJSONDocument doc = Parse(R"([{"Id":"first"}, {"Id":"second"}, {"Id":"third"}])");
  std::vector<std::string> log;
  TProbeDef a, b, c;
  a.Id = "a";
  b.Id = "b";
  c.Id = "c";
  for (TProbeDef* d : {&a, &b, &c})
    d->Log = &log;

  TLateResolveList list;
  list.Add(&a, doc[0]);
  list.Add(&b, doc[1]);
  // The list grows while ResolveAll walks it, so the walk must survive a reallocation and look at
  // the count again to reach c.
  b.OnResolve = [&] { list.Add(&c, doc[2]); }; // registered while the pass runs
  // The refused Add leaves the first entry alone: the log below still shows "a:first".
  EXPECT_THROW(list.Add(&a, doc[2]), EDuplicateKeyError);
  list.ResolveAll(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:first", "b:second", "c:third"}));

  // The value of an existing key is replaced in place: a stays at index 0 and the count stays 3,
  // which also shows that the entries remain after the pass.
  list.AddOrSetValue(&a, doc[1]);
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ(list[0].Value, &doc[1]);
}

TEST(LateResolveListTest, OwnedEntriesAndScopeAreFreedAfterTheReader)
{
  // Counts its living instances in a variable of the test, which must outlive every instance
  // because the destructor writes to it.
  struct TCounted : TCustomDef {
    explicit TCounted(int& ALive) : Live(ALive) { ++Live; }
    ~TCounted() override { --Live; }
    int& Live;
  };
  int live = 0;
  const TJSONDocument doc = Parse("{}");
  std::unique_ptr<TLateResolveList> modelList;
  try {
    // The scope creates the list in the empty pointer, and its destructor clears the pointer
    // again.
    TLateResolveScope scope(modelList);
    modelList->AddOwned(std::make_unique<TCounted>(live), doc);
    EXPECT_EQ(live, 1);
    // Unwinding destroys the scope before the handler runs, so the list and the definition it owns
    // are gone although the reader never finished.
    throw Exception("reader failed");
  } catch (const Exception&) {
  }
  EXPECT_EQ(modelList, nullptr);
  EXPECT_EQ(live, 0);
}

} // namespace
